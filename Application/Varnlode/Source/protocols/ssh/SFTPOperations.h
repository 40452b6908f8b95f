// The SFTP operations the session runs for one engine request each:
// download, upload, item kind, an empty file, a new folder, delete, rename
// and permissions, with the exchanges they share (OPEN, CLOSE, FSTAT, LSTAT
// and the SETSTAT that follows uploads). Each exchange sends one request
// with id 1, logs it and reads its one reply; downloads and uploads move
// their data through the session's transfer channel and the SFTP transfer
// tasks.
//
// A STATUS failure of OPEN, CLOSE, FSTAT, MKDIR, RENAME, SETSTAT (set
// permissions) or a delete ends only the request with -54000 - status: the
// connection serves the next request. A failed LSTAT is no error (the item
// is new, or answers "NONE"), and a refused SETSTAT after an upload, a new
// file or a new folder is only logged.
//
// The server's modes are hostile: only the permission bits (0777) of a
// downloaded file's mode reach the local file, and only a mode whose type is
// exactly a folder's makes an item a folder.
//
// Everything runs on the session's cooperative thread.
#pragma once

#include "protocols/ssh/SFTPConnection.h"

// Shared exchanges; none sends or reads anything once the session failed.
// OPEN: true with the handle. With create in the flags and an upload rule
// for the path, the rule's mode goes with it.
Boolean SFTPOpen(SFTPSession& sftp, const SafeString& path, UInt32 flags, SFTPHandle& handle);
// CLOSE with the id; its reply is not read here.
void SFTPClose(SFTPSession& sftp, const SFTPHandle& handle, UInt32 requestID);
// CLOSE with id 1 and its STATUS (a failure ends the request).
void SFTPCloseAndWait(SFTPSession& sftp, const SFTPHandle& handle);
// The size when the server gave one (size then true); with `mode`, the
// permissions field too (0 when the server sent none).
Boolean SFTPFstat(SFTPSession& sftp, const SFTPHandle& handle, UInt64& size, UInt32* mode = nullptr);
// The same by path, without following a symbolic link; a STATUS is only
// logged (a missing item is no error). With `modified`, the modification
// date too (seconds since 2001; NaN when the server sent none).
Boolean SFTPLstat(SFTPSession& sftp, const SafeString& path, UInt64& size, double* modified = nullptr);
// The SETSTAT after an upload (apply true), a new file or a new folder
// (apply false): times ("PreserveModTimes") and the local mode
// ("PreservePermissions") when applying, an upload rule's mode always.
// Nothing is sent when there is nothing to set.
void SFTPSetAttributes(SFTPSession& sftp, Boolean apply);

// The operations, by the request's op.
// The remote file into the local item; afterwards its mode (the permission
// bits only) and dates when "PreservePermissions" is on. An item the server
// says is no regular file (a device, a named pipe) ends the request with
// -1302 before anything is read.
void SFTPDownload(SFTPSession& sftp);
// The local item to the remote path, after the overwrite question when the
// item exists; a resumed upload writes from the remote size on without
// truncating. Then the SETSTAT of SFTPSetAttributes.
void SFTPUpload(SFTPSession& sftp);
// The session's content type becomes "FILE", "FOLDER" or "NONE".
void SFTPGetItemKind(SFTPSession& sftp);
// -48 when the item exists.
void SFTPCreateFile(SFTPSession& sftp);
void SFTPMakeFolder(SFTPSession& sftp);
// REMOVE, then RMDIR when that failed.
void SFTPDelete(SFTPSession& sftp);
// The session's path to the context's second path; -48 when an item has
// the second path already (it is never replaced).
void SFTPRename(SFTPSession& sftp);
// The mode of the session's permission text.
void SFTPSetPermissions(SFTPSession& sftp);

// The mode an upload gives its item over the remote-helper protocol and
// SCP: the default file mode, else the local item's mode (not for a new
// empty file or folder, ops 8 and 9), else a matching upload rule's.
void UploadItemMode(ProtocolSession& session, ProtocolKind kind, UInt32& mode);

// The item-kind answers.
inline constexpr const char* kSFTPKindNone = "NONE";
inline constexpr const char* kSFTPKindFile = "FILE";
inline constexpr const char* kSFTPKindFolder = "FOLDER";
