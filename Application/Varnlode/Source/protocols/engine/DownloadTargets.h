// Download targets: the local item that receives a download or listing is
// chosen, and made when needed, before any data moves. An existing partial
// download is resumed, an empty folder or empty text file reused; otherwise
// a new folder or partial-download file is made under a free variant of the
// name, so that an existing complete file is never written over.
//
// The files downloads are writing are kept in a table (by volume and file
// id, which survive renames), so that two transfers never write one file and
// a drag of remote items to the desktop can hold every worker back until the
// drag is over (HoldDownloadsFlag).
//
// Names come from servers: a colon or NUL in one becomes "-", and the file
// system refuses "", "." and ".." and keeps "/" inside the name, so no name
// leads out of the downloads folder or the folder given.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/ResumeInfo.h"

// 1 while a held entry exists: a worker about to start its first item waits
// until it is 0 again. ReleaseHeldFilesInProgress clears it and wakes the
// waiting threads.
extern Boolean HoldDownloadsFlag;

// Enters the file (nothing when no file id can be made for it); a held entry
// sets HoldDownloadsFlag.
void RegisterFileInProgress(const FileSpec& file, Boolean hold);
// The entry's 0-based index; -1 when none, or when no file id can be made.
SInt32 FindFileInProgress(const FileSpec& file);
// Removes the file's entry when there is one. `known` (may be nil) is the
// file's reference as a step before made it: the entry entered with that
// very reference goes without a look at the file; else the file is not
// found by its name again unless the reference no longer leads to it.
void UnregisterPartialFile(const FileSpec& file, const FSRef* known = nullptr);
// Removes every held entry, then clears the flag.
void ReleaseHeldFilesInProgress();
UInt32 CountFilesInProgress();
// The reference the file of that name was made with here
// (CreateDownloadTarget), until a request takes the file up; false for any
// other file. Whoever uses it checks that it still leads to that file under
// that name.
Boolean MadeTargetRef(const FileSpec& file, FSRef& ref);
// The record a file was made with here (CreateDownloadTarget), for the
// first request that takes the file up: true when `ref` is that file and its
// size and modification date (as just looked at) show it as it was made,
// nothing in it but the record (a bare file: nothing at all) and its date
// the busy date. `bare` (may be nil) tells whether the file was made bare,
// its record kept only here. Later calls for the same file answer false.
Boolean TakeMadeTargetRecord(const FSRef& ref, UInt64 dataSize, const UTCDateTime& modified,
                             ResumeInfo& record, Boolean* bare = nullptr);
// Empties the table and clears the flag (start-up and shutdown).
void ResetFilesInProgress();
// A download that never started gives up its target: the file leaves the
// table, and is removed with its journal only when it is the very
// file made here (CreateDownloadTarget) that no request has taken up yet:
// a partial-download file, or a bare one that is still empty. Any other
// file stays: an earlier run's partial download is kept to be resumed, and
// a complete file or folder is not the request's.
void GiveUpUnstartedDownloadTarget(const FileSpec& file);

// Where the item of that name goes: in the given item when that is a folder
// not of the item's name, as the given item itself otherwise (a file, or the
// folder of the item's own name), else in the downloads folder. 0 when the
// target exists, -43 when it does not yet (`target` names it), or an error.
OSStatus ResolveDownloadTarget(const HFSUniStr255& name, const FileSpec* given, FileSpec& target);
// Whether the existing item may receive the transfer: an empty folder when a
// folder is wanted; for a listing an empty 'TEXT' file; else a partial
// download that is not busy and whose record can be found. Never an item in
// the table of files in progress.
Boolean CanReuseDownloadTarget(const FileSpec& target, Boolean folderWanted, SInt32 operation);
// When the status is -43, makes the folder or the file under the target's
// name or a free variant; a made or reused target enters the table. Returns
// the status. The file has the desktop's busy date; a download's (operation
// 2, not held) is empty and bare, its fresh resume record kept in the table
// for the session (TakeMadeTargetRecord), which makes it a partial-download
// file before its first byte when it is worth keeping. Any other is a
// partial-download file (creator 'Varn', type 'bzy0') holding the record.
// A bare target left empty (a run ended before its first byte) that is
// reused is entered as one made bare now.
OSStatus CreateDownloadTarget(OSStatus status, Boolean folderWanted, const SafeString& url,
                              SInt32 transferMode, SInt32 operation, Boolean hold, FileSpec& target);
// The whole preparation (resolve, reuse or make, enter without hold). A file
// made here is always a partial-download file holding its record.
OSStatus PrepareDownloadFile(FileSpec& target, const HFSUniStr255& name, Boolean folderWanted,
                             const FileSpec* given, const SafeString& url, SInt32 transferMode,
                             SInt32 operation);
