// Sending action requests: windows, menus, services, plug-ins, the editor
// support, net disks and auto-uploads never run a remote operation
// themselves; they call one of these routines, which builds the matching
// action event, sends it to the program itself and returns at once with the
// event's return id (-1 when it could not be built or sent). The caller
// keeps the id to register a completion callback, to watch the transfer or
// to cancel it. The routines also record the hosts, users, paths and listed
// URLs of the requests in the completion caches (never a password).
//
// They run on the main thread or on a cooperative thread; the handler of a
// self-sent event runs inside the send, on the sender's thread.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"
#include "model/FileInfo.h"
#include "model/ProtocolKinds.h"

// 1 only while SendActionEventToSelf is inside its send: the action-event
// handler tells the program's own requests from outside ones by it.
extern Boolean SelfSendFlag;

// A 'Varn' event of the id addressed to the program itself.
OSStatus CreateActionEvent(AppleEvent& event, AEEventID id);
// The same with 'FTPh' (when not empty), 'FTPc' (always), 'ArGU' and 'ArGp'
// (when not empty); on error the event is disposed of.
OSStatus CreateAddressedActionEvent(AppleEvent& event, AEEventID id, const SafeString& host,
                                    const SafeString& path, const SafeString& user,
                                    const SafeString& password);
// The same and 'ArPR'.
OSStatus CreateProtocolActionEvent(AppleEvent& event, AEEventID id, ProtocolKind protocol,
                                   const SafeString& host, const SafeString& path, const SafeString& user,
                                   const SafeString& password);
// Sends without waiting for a reply; a time-out (-1712) counts as sent.
OSStatus SendActionEventToSelf(const AppleEvent& event);
// Sends unless `error` holds one already (the send's result goes into it);
// the return id, or -1 on any error. The event is disposed of in every case.
SInt16 SendActionEventAndDispose(OSStatus& error, AppleEvent& event);
SInt16 SendSimpleActionRequest(AEEventID id, ProtocolKind protocol, const SafeString& host,
                               const SafeString& path, const SafeString& user, const SafeString& password);

// Requests. Transfer modes: 0 default, 1 text, 2 binary. Overwrite modes:
// 1 ask, 2 overwrite, 3 resume, 4 skip (0 none).
SInt16 SendTransferEvent(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                         const SafeString& path, const SafeString& user, const SafeString& password,
                         const FileSpec& file, SInt32 transferMode, Boolean dryRun, Boolean deleteSource);
SInt16 SendTransferRequest(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                           const SafeString& path, const SafeString& user, const SafeString& password,
                           const FileSpec& file, SInt32 transferMode, Boolean dryRun);
SInt16 SendStoreRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                        const SafeString& user, const SafeString& password, const FileSpec& file,
                        SInt32 overwriteMode);
SInt16 SendEditedFileUpload(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                            const SafeString& user, const SafeString& password, const FileSpec& file);
SInt16 SendEditRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                       const SafeString& user, const SafeString& password, const SafeString& editor);
SInt16 SendRenameRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& user, const SafeString& password, const SafeString& newName);
SInt16 SendDuplicateRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                            const SafeString& user, const SafeString& password, const SafeString& newName);
SInt16 SendCalculateSizeRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                                const SafeString& user, const SafeString& password);
SInt16 SendCreateFileRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password);
SInt16 SendMakeFolderRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password, const SafeString& location);
SInt16 SendRemoveRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& user, const SafeString& password, Boolean folder);
SInt16 SendServerCommandRequest(const SafeString& host, const SafeString& command, const SafeString& user,
                                const SafeString& password);
SInt16 SendPermissionsEvent(AEEventID id, ProtocolKind protocol, const SafeString& host,
                            const SafeString& path, const SafeString& user, const SafeString& password,
                            const SafeString& permissions);
SInt16 SendSetPermissionsRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                                 const SafeString& user, const SafeString& password,
                                 const SafeString& permissions);
SInt16 SendAutoUploadRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password, const FileSpec& changedItem,
                             const FileSpec& watchedFolder);
// The parameter list is copied; the caller keeps its own. `plugin`, when
// given, is the file system path of the plug-in the command belongs to.
SInt16 SendPluginCommandRequest(const SafeString& host, const SafeString& path, const SafeString& user,
                                const SafeString& password, CFStringRef commandID,
                                const AEDescList& parameters, CFStringRef plugin = nullptr);
// Web requests by kind: 2 'HFch', 4 'HLoF', 17 'HHed', 29 'GWeb', any other
// 'HLst'; '----' when the FileSpec is set.
SInt16 SendHTTPRequest(ProtocolKind protocol, ActionKind kind, const SafeString& host, const SafeString& path,
                       const SafeString& user, const SafeString& password, const FileSpec& file);
SInt16 SendHTTPRequestToFile(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                             const SafeString& path, const SafeString& user, const SafeString& password,
                             const FileSpec& file);
SInt16 SendHTTPRequestWithoutFile(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                                  const SafeString& path, const SafeString& user, const SafeString& password);
SInt16 SendCopyObjectEvent(const SafeString& sourceURL, const SafeString& destinationURL);
// Copies a listing entry into the folder of another URL.
SInt16 SendCopyRequest(const FileInfo& entry, const SafeString& destinationFolderURL);

// URL dispatchers: a URL with its action code becomes the matching request.
// Downloads go to the given item's folder under the URL's display name, or
// to the downloads folder; listings to a new temporary file; an upload needs
// a given item.
SInt16 SendRemoteURLCommand(const SafeString& url, const FileSpec* file);
SInt16 SendWebURLCommand(const SafeString& url, const FileSpec* file);
SInt16 SendGetWebSiteRequest(const SafeString& url, const FileSpec* file);
SInt16 SendLocalURLCommand(const SafeString& url);
SInt16 SendMirrorURLRequest(const SafeString& url, const FileSpec& localFolder, Boolean dryRun);

// The local file-command events; they go to the scripting-command queue, not
// to the action queue.
SInt16 SendFileCommandEvent(AEEventID id, const SafeString& path, const SafeString& extra,
                            const SafeString& intoFolder = String255());
SInt16 SendOpenFileCommand(const SafeString& path);
SInt16 SendListFolderFileCommand(const SafeString& path);
SInt16 SendMakeFolderFileCommand(const SafeString& path);
SInt16 SendCreateFileFileCommand(const SafeString& path);
SInt16 SendRemoveFileCommand(const SafeString& path);
SInt16 SendSetPermissionsFileCommand(const SafeString& path, UInt32 mode);
// A new name (one name, decoded) in the item's own folder.
SInt16 SendRenameFileCommand(const SafeString& path, const SafeString& newName);
// The item moved under `name` into the folder of the percent-encoded path.
SInt16 SendMoveFileCommand(const SafeString& path, const SafeString& name, const SafeString& intoFolder);
// A copy beside the item under the name (decoded), or under the first free
// name the duplicate templates make when it is empty.
SInt16 SendDuplicateFileCommand(const SafeString& path, const SafeString& newName);
SInt16 SendEditWithFileCommand(const SafeString& path, const SafeString& editor);

// The destination of a download of that name: inside the given item when it
// is a folder (the folder a bookmark's form chose to save to), else in the
// given item's folder, else (colons made "-") in the downloads folder. An
// item that does not exist yet counts as found.
OSStatus MakeDownloadFileSpec(FileSpec& spec, const FileSpec* given, const SafeString& name);
// Sends the download a partial-download file was made for again, to the
// same file; -48 while the file is busy, -302 for a record without a URL.
OSStatus ResumePartialDownloadFile(const FileSpec& file);

// The name a web site is saved under: template 15 of string table 128
// applied to the last path component (the host for none), colons made "-".
void WebPageFileName(const SafeString& path, const SafeString& host, SafeString& name);

// Records a request in the completion caches: for a listing its URL (no
// password, no code) and decoded path, then the host and the user.
void AddRequestToAutoComplete(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                              const SafeString& path, const SafeString& user, const SafeString& password);

// Registers the units the senders use (temporary files, the completion caches).
void RegisterActionRequestsStartup();
