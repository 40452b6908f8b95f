// Launch Services' launching on the desktop: applications are desktop
// entries (<id>.desktop in the applications folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS, the id being the bundle identifier) or executable files;
// launching runs the entry's command with the documents, each one argument
// and never through a shell, in a process of its own that nobody waits for.
// Also the information dictionary of a running process.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/Processes.h"
#include "CoreFoundation/CoreFoundation.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LaunchServices.h"

using LSLaunchFlags = UInt32;
enum : LSLaunchFlags {
    kLSLaunchDefaults = 0x00000001,
    kLSLaunchAndPrint = 0x00000002,
    kLSLaunchAsync = 0x00010000,
    kLSLaunchStartClassic = 0x00020000,
    kLSLaunchDontAddToRecents = 0x00000100,
    kLSLaunchDontSwitch = 0x00000200,
    kLSLaunchNoParams = 0x00000800,
    kLSLaunchNewInstance = 0x00080000,
    kLSLaunchAndHide = 0x00100000,
};

// What to open and with what. With no application each document opens with
// the user's program for it. The pass-through parameters have no carrier to
// another program here: they are not delivered.
struct LSLaunchFSRefSpec {
    const FSRef* appRef;
    ItemCount numDocs;
    const FSRef* itemRefs;
    const AEDesc* passThruParams;
    LSLaunchFlags launchFlags;
    void* asyncRefCon;
};

// Finds an application by bundle identifier (its desktop entry, or the path
// of a desktop entry anywhere, ending in ".desktop") or by name
// (a desktop entry of that name, else a program of that name on PATH).
// Applications here carry no creator codes: a creator alone finds nothing
// (kLSApplicationNotFoundErr). outAppRef and outAppURL may be nil.
OSStatus LSFindApplicationForInfo(OSType inCreator, CFStringRef inBundleID, CFStringRef inName,
                                  FSRef* outAppRef, CFURLRef* outAppURL);

// The user's program for a URL scheme: the id of its desktop entry (the
// file name without ".desktop"), as xdg-mime answers it; nil when none is
// set, the scheme cannot be one, or xdg-mime cannot be run. The caller
// releases it.
CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef inURLScheme);
// The name a user sees for an item: for a desktop entry its Name in the
// user's language (else its plain Name), for anything else the item's file
// name. The caller releases the name.
OSStatus LSCopyDisplayNameForURL(CFURLRef inURL, CFStringRef* outDisplayName);

// Opens the documents with the application (or each with its own program);
// launching the application alone when there are no documents.
OSStatus LSOpenFromRefSpec(const LSLaunchFSRefSpec* inLaunchSpec, FSRef* outLaunchedRef);

// The classic launch: the application file and control flags; the new
// process's serial number comes back in launchProcessSN.
using LaunchFlags = UInt16;
enum : LaunchFlags {
    launchContinue = 0x4000,
    launchNoFileFlags = 0x0800,
    launchUseMinimum = 0x0400,
    launchDontSwitch = 0x0200,
};
struct LaunchParamBlockRec {
    UInt32 launchBlockID;
    UInt32 launchEPBLength;
    LaunchFlags launchControlFlags;
    const FSRef* launchAppRef;
    ProcessSerialNumber launchProcessSN;
    const AEDesc* launchAppParameters;
};
OSErr LaunchApplication(LaunchParamBlockRec* launchParams);

// Starts a command (the program, looked up on PATH, and its arguments, each
// one argument, never through a shell) in a process of its own that nobody
// waits for; its pid comes back when asked for. kLSApplicationNotFoundErr
// when there is no such program.
OSStatus SpawnDetached(const std::vector<std::string>& command, SInt32* launchedPid);

// The command a desktop entry runs for the documents (paths of local items,
// URLs of others): the Exec line split into arguments by its quoting rules,
// field codes filled in. kLSNotAnApplicationErr for anything that is not an
// application entry.
OSStatus LSCommandForDesktopEntry(const std::string& entryPath, const std::vector<std::string>& documents,
                                  std::vector<std::string>& command);

// Information about a running process: "CFBundleIdentifier" (when it declared
// one), "CFBundleName", "CFBundleExecutable" (its program's path), "pid",
// "FileType" and "FileCreator" (four-character texts). The caller releases
// it; nil for a process that is not there.
using ProcessInfoRecMask = UInt32;
enum : ProcessInfoRecMask { kProcessDictionaryIncludeAllInformationMask = 0xFFFFFFFF };
CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber* psn, UInt32 infoToReturn);

// The name the desktop shows for the application of the bundle identifier
// (its entry's Name); nil when there is no such entry or it has none.
CFStringRef LSCopyApplicationDisplayName(CFStringRef inBundleID);
