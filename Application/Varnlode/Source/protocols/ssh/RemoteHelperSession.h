// The remote-helper session (scheme vftp): one ssh running perl with the
// init script, its home folder learnt once, then one request after another
// over that connection on the shared session body: the request the session
// was started for and every later one the engine hands it while it waits
// idle. Each operation calls one or two of the helper's scripts, each
// defined once per connection; downloads, listings and uploads move their
// data as streams through the transfer channel (HelperStreamTasks.h).
//
// A request that an E reply fails ends alone (-978102, the helper's text as
// its server message); any other failure ends the session and ssh with it.
// A download is completed only when its final reply is G and every byte
// from the offset to the announced size came.
//
// Everything runs on the session's cooperative thread.
#pragma once

#include "protocols/engine/SessionBodies.h"
#include "protocols/ssh/RemoteHelper.h"

// Phases, as the SFTP client numbers them.
enum : SInt32 {
    kVFTPPhaseConnected = 2,
    kVFTPPhaseDelete = 18,
    kVFTPPhaseMakeFolder = 20,
    kVFTPPhaseTransfer = 28,
    kVFTPPhaseRename = 38,
    kVFTPPhaseSetPermissions = 39,
    kVFTPPhaseCreateFile = 41,
    kVFTPPhaseItemKind = 42,
};

// The operations; each leaves its outcome in the session error or in the
// context's request failure.
void VFTPDownload(RemoteHelperContext& helper);
void VFTPList(RemoteHelperContext& helper);
void VFTPUpload(RemoteHelperContext& helper);
void VFTPGetItemKind(RemoteHelperContext& helper);
void VFTPCreateFile(RemoteHelperContext& helper);
void VFTPMakeFolder(RemoteHelperContext& helper);
void VFTPDelete(RemoteHelperContext& helper);
void VFTPRename(RemoteHelperContext& helper);
void VFTPSetPermissions(RemoteHelperContext& helper);
// A plug-in command: its script defined on first use, then called with the
// texts of the request's descriptor list, its output received into the
// request's local item.
void VFTPPerformCommand(RemoteHelperContext& helper);
// The call text of a plug-in command: "function('text', ...);" with each
// backslash and single quote of a text escaped by a backslash; an item
// without text is left out. Nil function: the call begins with "(".
std::string VFTPPluginCallText(CFStringRef function, const AEDesc& descriptor);
// The size of a remote file: true when it exists.
Boolean VFTPFileSize(RemoteHelperContext& helper, SInt64& size);
// The first reply of a download, "G<size>-<octal mode>": both parse whole.
Boolean ParseVFTPDownloadReply(const SafeString& reply, SInt64& size, UInt32& mode);

// The body's steps.
void VFTPSessionConnect(ProtocolSession& session);
OSStatus VFTPRunRequest(ProtocolSession& session);
void VFTPSessionDisconnect(ProtocolSession& session);

// The engine's thread body for vftp sessions, and its installation.
void* VFTPThread(void* session);
void InstallVFTPSessionBody();
