// The SFTP listing: the engine's LIST request read from a remote folder, or
// with the recursive flag from the whole tree below it, into the local
// listing file that the common listing parser reads afterwards. Each entry
// becomes one SFTPListingLine: the server's long name, then " [SFTP[" size,
// uid, gid, permissions (all 32 bits, in decimal) and mtime "]]", each empty
// when the server did not send it, and a carriage return. A recursive
// listing gives each folder, in the order the folders complete, a header: a
// carriage return, "." (the listed folder) or "./" and its relative path,
// ":" and a carriage return.
//
// Up to 25 folders are read at once, each with its own request id (from 2
// on), and every reply is matched to its folder by that id. Subfolders are
// recognised by their long names; links are not followed.
//
// Names and long names are the server's: an entry whose name or long name
// holds a CR, LF or NUL would split its line into forged entries (a removal
// could then reach another item), so it is left out with a transcript line;
// a name with "/" is listed but never descended into, nor is a folder whose
// path would not fit.
//
// Everything runs on the session's cooperative thread.
#pragma once

#include "CarbonCore/FileManager.h"
#include "protocols/ssh/SFTPConnection.h"

// The most folders in flight (OPENDIR sent, CLOSE not yet answered).
inline constexpr SInt32 kSFTPFoldersInFlight = 25;

// The LIST request: the session's path into its local item.
void SFTPList(SFTPSession& sftp);

// The listing itself into an open file, from its current position; the session's
// error says how it ended.
void SFTPListFolders(SFTPSession& sftp, FSIORefNum file);

// One entry's line, without its carriage return, cut at 2502 bytes.
void MakeSFTPListingLine(const SafeString& longName, const SFTPAttributes& attributes, SafeString& line);
