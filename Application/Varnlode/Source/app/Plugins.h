// Installed plug-ins: bundle folders in the support folder "Plug-ins" whose
// Info.plist names commands that run a script of the bundle on a server
// reached over the remote-helper protocol. This module keeps the list of
// installed plug-ins and reads their Info.plist and script files; the
// remote-command action and the remote-helper client read the plug-in data
// through it.
//
// Info.plist is a dictionary: "VLPluginName" (string), "VLPluginMenu"
// (array), "VLPluginCommands" (dictionary of command identifier to command
// dictionary). A command dictionary: "VLPluginCommandName",
// "VLPluginCommandMenuTitle" (any type), "VLPluginCommandScriptName",
// "VLPluginCommandDisplayOutput" (present or not), and the simple-input
// texts "VLPluginCommandSimpleInputMessage", "...DefaultText", "...OKButton",
// "...CancelButton". A value of the wrong type counts as absent.
//
// Every reader answers nil when its bundle is nil or the value is absent;
// what it answers is the caller's to release. The list lives on the main
// thread and the cooperative threads of workers and sessions, which never
// run at the same time, so it takes no lock.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

// The content type of a plug-in bundle.
inline constexpr const char* kPluginContentType = "com.tamvoro.varnlode.plugin";

// --- Readers of a plug-in bundle ---------------------------------------------------

// The bundle's Info.plist as a dictionary; nil when it cannot be read, does
// not parse or is no dictionary.
CFDictionaryRef LoadPluginInfo(CFURLRef bundle);
CFStringRef CopyPluginName(CFURLRef bundle);
CFArrayRef CopyPluginMenu(CFURLRef bundle);
CFDictionaryRef CopyPluginCommands(CFURLRef bundle);

CFStringRef CopyPluginCommandName(CFURLRef bundle, CFStringRef command);
// The menu title (of any type), else the command's name.
CFTypeRef CopyPluginCommandMenuTitle(CFURLRef bundle, CFStringRef command);
CFStringRef CopyPluginCommandScriptName(CFURLRef bundle, CFStringRef command);
// True when the command's "VLPluginCommandDisplayOutput" says yes: a
// Boolean true, a number other than 0, or the text "YES" or "true" (any
// case). A false value asks for no window.
Boolean PluginCommandDisplaysOutput(CFURLRef bundle, CFStringRef command);
// True when the command asks for one line first (it has a
// "VLPluginCommandSimpleInputMessage" string): then the five texts are
// filled (each nil when absent), the caller releasing them. False leaves
// them as they were.
Boolean GetPluginCommandSimpleInput(CFURLRef bundle, CFStringRef command, CFStringRef& name,
                                    CFStringRef& message, CFStringRef& defaultText, CFStringRef& okTitle,
                                    CFStringRef& cancelTitle);
// The bytes of the command's script, the file of its script name in the
// bundle's "Scripts" folder; nil when the command has no script name, the
// name is no plain file name of that folder, or the file cannot be read.
// At most kPluginScriptReadLimit bytes are read: a longer script is too long
// for one message of the helper protocol anyway, and its send fails.
inline constexpr CFIndex kPluginScriptReadLimit = 65536;
CFDataRef CopyPluginCommandScript(CFURLRef bundle, CFStringRef command);
// The identifier with every "." replaced by "_": the name the script's
// function has on the server.
CFMutableStringRef CopyPluginScriptRemoteName(CFStringRef command);

// Whether the identifier may name a command: dot-separated words of ASCII
// letters, digits and "_", each beginning with a letter or "_", at least two
// of them, at most 200 bytes, and no name of the remote helper's own
// functions ("com.tamvoro.varnlode.ssh..."). The identifier becomes the name of the
// script's function on the server, beside the remote helper's own
// functions: any other text would be run there as code, or would replace
// one of the helper's functions.
Boolean IsValidPluginCommandIdentifier(CFStringRef command);

// --- The list ----------------------------------------------------------------------

// A copy of the list of plug-in bundle URLs (empty before start-up).
CFArrayRef CopyPluginList();
// The first listed bundle whose commands hold the identifier, else nil (also
// for an identifier that may not name a command). The caller releases it.
CFURLRef FindPluginForCommand(CFStringRef command);
// The plug-in a command was chosen from: the listed bundle at that file
// system path when its commands hold the identifier; with no path, the
// first that offers it (FindPluginForCommand). Nil otherwise. Two plug-ins
// may name a command alike: each runs its own script.
CFURLRef FindPluginCommand(CFStringRef bundlePath, CFStringRef command);
// The bundle's file system path, as FindPluginCommand takes it; nil for nil.
CFStringRef CopyPluginPath(CFURLRef bundle);
// Rebuilds the list: the plug-ins of the local domain's support folder, then
// those of the user's, each in the folder's order; a plug-in in both is
// listed twice.
void RescanPlugins();

// Start-up makes the list and scans the folders; shutdown releases it.
void RegisterPluginsStartup();
OSStatus PluginsStartup(SInt32& moduleCode);
void PluginsShutdown();
