// Droplets: a launcher the user saves from a listing or a pane; files
// dropped on it in the file manager are uploaded to one place. On the
// desktop a droplet is a desktop entry ("<name>.desktop", executable) whose
// command runs the program as
//
//     Varnlode --droplet URL FILE...
//
// which hands the files to the running program as one 'VLCM' 'Uplo' event
// with the URL as 'dest'; the program sends itself one upload request per
// file, all held for one worker, so a thousand files make one queue of
// uploads over one connection, not a thousand connections.
//
// Without 'dest' the event is the droplet-style client's of the program's
// scripting: the files go to the front main window's place, and 'Udst'
// answers that place's display name.
//
// Main OS thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>

enum : SInt32 { kDropletsModuleCode = -3 };
enum : AEEventClass { kDropletEventClass = 'VLCM' };
enum : AEEventID { kDropletDestinationEvent = 'Udst', kDropletUploadEvent = 'Uplo' };
enum : OSStatus { kNoDropletProgramErr = -4960, kNoSuchObjectErr = -1728 };

// Writes the droplet launcher at `item` (".desktop" added to a name without
// it) for the destination URL (a coded or plain URL; the launcher keeps the
// plain form, without password). dupFNErr when the name is taken (nothing is
// written then), -4960 when the program's own executable cannot be found,
// -900027 for a URL that does not parse.
OSStatus CreateDroplet(const FileSpec& item, const SafeString& destinationURL);
// The same with the program to run named (the installed program, or the
// build's in tests).
OSStatus CreateDropletRunning(const FileSpec& item, const SafeString& destinationURL,
                              const std::string& program);

// 'VLCM' 'Uplo' for the files (paths of existing items) to the URL.
OSStatus MakeDropletUploadEvent(const AEAddressDesc& target, const std::string& url,
                                const std::vector<std::string>& files, AppleEvent& event);

// What a droplet may hand over: an existing file or folder (a FIFO, a
// device or a socket would hold an upload for ever or mean nothing).
Boolean IsDroppableItem(const std::string& path);

// The front main window's part: its upload destination (a coded URL) and
// the upload of a list of files to it. The browser windows install them;
// without them there is no main window.
struct DropletWindowProcs {
    OSStatus (*copyUploadDestination)(SafeString& url);
    OSStatus (*uploadFiles)(const AEDescList& files);
};
void SetDropletWindowProcs(const DropletWindowProcs& procs);

OSErr HandleDropletDestinationEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleDropletUploadEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

OSStatus InstallDropletEventHandlers(SInt32& moduleCode);
void RegisterDropletsStartup();
