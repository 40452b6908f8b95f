// The FTP operations that move no file data: changing directory, deleting,
// renaming, making folders, changing permissions, raw commands, asking for a
// size or a modification time, setting dates and modes with MFF, and telling
// whether a path is a file, a folder or nothing.
//
// Paths are the session's URL paths (request path, second path, operation
// path), sent in the server's form. A server's refusal ends the request (its
// requester gets minus the reply code; the session goes on) or, for the
// optional commands SIZE, MDTM and MFF, just answers false; a command a
// server refuses twice in a row of transfers is not sent again in that
// session. Only the transport ends the session here.
//
// Everything runs on the FTP session's cooperative thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/ftp/FTPControl.h"

// Sends CWD unless the path is empty or current already (code 200 then); a
// 2xx reply makes the path the current directory.
void ChangeDirectory(FTPSession& ftp, const SafeString& path, SInt32& code);
// Moves to the operation path's parent and leaves its last name as the
// operation path; a path without "/", or a parent that cannot be entered,
// changes nothing.
void ChangeToParentDirectory(FTPSession& ftp);

// DELE, and RMD when DELE is refused (run after ChangeToParentDirectory).
void DeleteRemoteItem(FTPSession& ftp);
void RenameRemoteItem(FTPSession& ftp);
void MakeRemoteFolder(FTPSession& ftp);
void SetRemotePermissions(FTPSession& ftp);
// Sends the request path as it stands: the command the user typed.
void SendRawCommand(FTPSession& ftp);

// The operation path's size; quiet leaves the SIZE support as it is when the
// server refuses (the file may simply not exist).
Boolean GetRemoteSize(FTPSession& ftp, SInt64& size, Boolean quiet);
// The same in two halves, for work of the session's own while the server
// answers: the question (false when it was not put: SIZE unsupported, a path
// no command can carry, a failed send), and the answer to a question put.
Boolean AskRemoteSize(FTPSession& ftp);
Boolean TakeRemoteSize(FTPSession& ftp, SInt64& size, Boolean quiet);
// The operation path's modification time (absolute time, GMT).
Boolean GetRemoteModificationTime(FTPSession& ftp, double& time);
// "MFF facts path": true on a 2xx reply.
Boolean SetRemoteFacts(FTPSession& ftp, const SafeString& facts);
// The request path's kind into the session's content type: "FILE" (the
// size then is the total size), "FOLDER" or "NONE".
void GetRemoteItemKind(FTPSession& ftp);

// The date as YYYYMMDDhhmmss in GMT, seconds cut, not rounded.
String255 FormatFactDate(double date);

// After a transfer command: each optional command that failed once is
// unsupported when the transfer worked (the server works, the command does
// not) and unknown again when it did not (the file may have been missing).
void SettleCommandSupport(FTPSession& ftp, SInt32 transferCode);
