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
// recognised by their long names; links are not followed. In a listing of
// one folder each link is asked what it leads to (STAT, as many at once as
// folders are read) and its line, written after the others, carries the
// file-type bits of its target in the mode (a plain file's when the
// target cannot be read: it is an item of its own, never a folder). One folder's lines go to the file as they
// come while the others hold theirs, each up to 256 KB, then wait for their turn: memory stays bounded
// however long a READDIR goes on. Subfolders more than 64 levels down are not listed (an unread line in the
// listing says so), nor is a path twice, and more than 100,000 folders waiting fail the listing.
//
// Names and long names are the server's: an entry whose name or long name
// holds a CR, LF or NUL would split its line into forged entries (a removal
// could then reach another item), and one longer than a path cannot be held
// whole; either is left out with a transcript line, and a line that reads
// as no entry takes its place, so that the parser counts it unread. A name
// with "/" is listed but never descended into, nor is a folder whose path
// would not fit.
//
// Everything runs on the session's cooperative thread.
#pragma once

#include "CarbonCore/FileManager.h"
#include "protocols/ssh/SFTPConnection.h"

// The most folders in flight (OPENDIR sent, lines not yet written).
inline constexpr SInt32 kSFTPFoldersInFlight = 25;
// The most bytes of lines a folder holds while another one writes.
inline constexpr size_t kSFTPHeldListingBytes = 256 * 1024;
// Subfolders deeper than this below the listed folder are not listed.
inline constexpr SInt32 kSFTPMaxListingDepth = 64;
// The most folders waiting to be listed; one more fails the listing.
inline constexpr SInt32 kSFTPMaxFoldersWaiting = 100000;
// The most links of one folder that are asked what they lead to; the
// others are listed as links whose target is not known.
inline constexpr size_t kSFTPLinksResolved = 10000;

// The most entries one folder lists, far beyond any real folder: a server
// whose READDIR never ends would otherwise fill the disk with its listing.
inline constexpr UInt32 kSFTPMaxFolderEntries = 1000000;
// The most bytes of one listing's file, whatever the folders.
inline constexpr SInt64 kSFTPMaxListingBytes = SInt64(4) << 30;

enum : OSStatus {
    // A recursive listing named more folders than it can hold.
    kSFTPListingTooLargeErr = -8003002,
    // A folder listed more entries, or a listing wrote more bytes, than
    // any real one: the server may be listing without end.
    kSFTPListingEndlessErr = -8003003,
};

// The LIST request: the session's path into its local item.
void SFTPList(SFTPSession& sftp);

// The listing itself into an open file, from its current position; the session's
// error says how it ended.
void SFTPListFolders(SFTPSession& sftp, FSIORefNum file);

// One entry's line, without its carriage return, cut at 2502 bytes.
void MakeSFTPListingLine(const SafeString& longName, const SFTPAttributes& attributes, SafeString& line);
