// The FTP operations that move data over a data connection: download (RETR,
// resumed with REST), listing (LIST), upload (STOR, or APPE when continuing
// the remote file) and creating an empty file, and what follows a transfer
// to keep dates and modes (MDTM onto the local file, MFF onto the server's).
//
// The bytes move through the session's transfer channel between a local
// file task and a data-connection task; the session's thread only starts,
// watches and ends them while it talks on the command connection. A received
// stream counts as whole only when it ended cleanly: a TLS stream cut
// without the server's close notify fails the transfer with -39 unless the
// server announced the size, every byte of it came and the server confirmed
// the transfer.
//
// Everything runs on the FTP session's cooperative thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/ftp/FTPControl.h"

// Moves to the folder to list and leaves the LIST argument as the operation
// path: "-R" for a recursive listing, a last name with "*" or "?" (or "-a")
// as a pattern in its parent, else nothing. A path that is neither a folder
// nor such a pattern fails the request with the CWD's code.
void PrepareListing(FTPSession& ftp);
// Sends the op code's command for the operation path and waits for its
// final reply (code), the channel's progress followed meanwhile; settles the
// optional commands' support. A listing answered "No files found" is empty,
// not failed.
void SendTransferCommand(FTPSession& ftp, Boolean& emptyListing, SInt32& code);
// The same in two halves, for a caller with local work to do while the
// server starts: the first sends the command (false when its path could not
// be made, which failed the request; a failed send is the session's error),
// the second waits for its final reply and does the rest.
Boolean SendTransferCommandOnly(FTPSession& ftp);
void AwaitTransferCommandReply(FTPSession& ftp, Boolean& emptyListing, SInt32& code);
// After the tasks of a download or listing have ended: fails the session
// with -39 when the received TLS stream was cut and its bytes cannot be
// shown whole (announced size, transfer code 226).
void CheckReceivedStreamEnd(FTPSession& ftp, SInt32 code);

// The operations on the shared channel transfer (SessionBodies.h). A
// server's refusal of the transfer command fails only the request; a broken
// data connection, a cut TLS stream or a failed local file ends the session.
// A download resumes a partial file with REST from its record's offset, from
// 0 when the server refuses REST (which is then not sent again in the
// session); an upload the user chose to resume is sent with APPE from the
// remote size on.
void FTPDownload(FTPSession& ftp);
void FTPList(FTPSession& ftp);
void FTPUpload(FTPSession& ftp);
// STOR of nothing; -48 when the file exists, without a data connection.
void FTPCreateFile(FTPSession& ftp);

// After a file of a folder download came whole (a file made fresh for it):
// the next file's passive command goes out ahead, its reply left for the
// next request to read (FTPSessionThread.h); in the same write goes the
// RETR of the file the request named as its next, when it is on this server
// and needs no other TYPE, so that the server has it opened and waits only
// for the data connection when the next request comes. Nothing when one is
// pending already, when a server refused one, or when the request or
// session failed; no RETR once a server refused one for coming early.
void AskPassiveAheadForNextFile(FTPSession& ftp);
// Whether the RETR sent ahead names the file of the session's request.
Boolean RetrieveAheadServes(FTPSession& ftp);
// Reads and drops the replies of what was asked ahead for a request that
// does not take it. A RETR's data connection is opened and left at once, so
// that the server ends that transfer and its final reply can be read.
void DropCommandsAhead(FTPSession& ftp);

// After every operation of the session: a download takes the remote
// modification time ("PreserveModTimes"); an upload, a new folder or a new
// empty file gets its dates and mode sent with MFF ("PreserveModTimes",
// "PreservePermissions", the upload-permission rules). A refused MFF is no
// failure.
void RunAfterTransferStep(FTPSession& ftp);
// The facts text MFF sends for the local item ("Create=...;Modify=...;"
// and "UNIX.mode=...;"); empty when there is nothing to send or the item
// cannot be read.
String255 BuildFactsText(FTPSession& ftp);
