// Access to a local file through a file reference: its catalog information,
// its data and resource forks, and its name as UTF-8 text.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "macbinary/SafeString.h"

void Initmyconvfilesystemutils();

// Reads the item's catalog parameter block. The block is zeroed and then
// addressed by the item's volume, parent folder and name; when the item
// cannot be addressed the block is left as it was.
OSStatus Fsxgetcatinfo(const FSRef& ref, CInfoPBRec& info);
// Writes the caller's block back to the item (Finder information and dates).
OSStatus Fsxsetcatinfo(const FSRef& ref, CInfoPBRec& info);

// Opens the data fork (`dataFork` true) or the resource fork with permission
// fsRdPerm or fsRdWrPerm; opening never shortens a fork.
OSStatus Fsxopenfork(const FSRef& ref, Boolean dataFork, SInt8 permission, FSIORefNum& forkRef);
OSStatus Fsxclosefork(FSIORefNum forkRef);
OSStatus Fsxgetforksize(FSIORefNum forkRef, SInt64& size);
// Reads / writes exactly `count` bytes at the fork's current position. A
// transfer the system calls a success but that moved fewer bytes gives
// -17012 / -17016; the system's own statuses (end of file included) pass
// through unchanged.
OSStatus Fsxread(FSIORefNum forkRef, UInt32 count, void* buffer);
OSStatus Fsxwrite(FSIORefNum forkRef, UInt32 count, const void* buffer);
// Sets the fork's length (for cutting off what lies beyond what was written).
OSStatus Fsxsetforksize(FSIORefNum forkRef, SInt64 size);

// The item's name as UTF-8 in normalization form C. A name whose UTF-8 form
// needs more than the capacity minus one bytes gives an empty name.
OSStatus Fsxgetname(const FSRef& ref, SafeString& name);
