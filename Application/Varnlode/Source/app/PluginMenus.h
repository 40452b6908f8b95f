// The plug-ins' place in the program: the plug-ins menu of the menu bar
// (one submenu a plug-in, built each time it opens), the plug-in command of a
// listing window's selection, the installation of a plug-in the user opens
// and the plug-ins the program ships.
//
// A command item carries its command identifier (property 'Pidt') and the
// path of its plug-in (property 'Pbnd') under the program's creator: two
// plug-ins may name a command alike, and each item runs its own plug-in's
// script. Items whose identifier may not name a command are not made.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"
#include "macbinary/SafeString.h"

enum : MenuID { kPluginsMenuID = 2000 };
enum : MenuCommand { kPluginCommand = 'Plug', kIgnoredCommand = 'Igno' };
enum : OSType { kPluginCommandIdentifierProperty = 'Pidt', kPluginBundleProperty = 'Pbnd' };
inline constexpr const char* kPluginMenuSeparator = "com.tamvoro.varnlode.separator";

// Orders two plug-ins by their names: case, width and composition ignored,
// punctuation significant, digits as numbers; a missing name compares equal.
CFComparisonResult ComparePluginsByName(CFURLRef a, CFURLRef b);
// Empties the menu and fills it from the plug-in list: for each plug-in with
// a menu, in name order, an item titled with its name ('Igno') holding its
// submenu of commands and separators.
OSStatus BuildPluginsMenu(MenuRef menu);
// The same into the menu-bar menu of ID 2000, when the bar has one.
void RebuildPluginsMenu();

// Whether the plug-ins' commands apply to the selection: a non-empty array
// of bookmarks whose URLs are all vftp.
Boolean PluginCommandsApply(CFArrayRef selectedBookmarks);
// 'Plug': enabled when the plug-ins' commands apply to the selection; true
// (handled) for 'Plug', false for other commands.
Boolean UpdatePluginCommandStatus(const HICommandExtended& command, CFArrayRef selectedBookmarks);
// 'Plug': runs the chosen item's command (result -1 when nothing was sent);
// true for 'Plug', also when the item carries no identifier.
Boolean ProcessPluginCommand(const HICommandExtended& command, const SafeString& connectionURL,
                             CFArrayRef selectedBookmarks, SInt16& result);
// Sends the command of the plug-in (its path; nil: the first that offers it)
// for the selected items of the connection's folder: their paths, percent
// escapes decoded but for an escaped "/". -1 when nothing was sent (no
// identifier, no selection, a connection URL that does not parse).
SInt16 RunPluginCommand(CFStringRef command, CFStringRef plugin, const SafeString& connectionURL,
                        CFArrayRef selectedBookmarks);

// Moves the opened plug-in into the user's plug-ins folder (asking first,
// unless `overwrite`, when one of its name is there); the list is scanned
// again once the move is done.
void InstallPlugin(CFURLRef item, Boolean overwrite);
// A user without a plug-ins folder gets the bundle's "Plug-ins" folder
// copied into the support folder; an existing folder, even empty, is left.
void InstallShippedPlugins();

// Registers the plug-in list, then this module (the shipped plug-ins, and
// the menu bar's menu, read afresh each time it opens).
void RegisterPluginMenusStartup();
OSStatus PluginMenusStartup(SInt32& moduleCode);
