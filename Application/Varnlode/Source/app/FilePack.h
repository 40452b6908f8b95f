// Two small services of the application: the reader of a simple pack of
// files with both forks and their Finder information, shipped among the
// bundle's resources and unpacked into a folder; and the default user name.
//
// The pack (all numbers big-endian): the count N (32 bits); N names, each a
// length byte and its bytes; then N entries in the same order, each a
// 48-byte header (data fork length, resource fork length, creation and
// modification dates in seconds since 1904, the Finder information, the
// extended Finder information) followed by the data fork's bytes and the
// resource fork's. A 'fold' type makes a folder. A name is a colon path
// inside the destination: "name" or ":name", ":Folder:name" inside a folder
// an earlier entry made.
//
// The pack is outside data: every count, offset and length is bounded by the
// pack's own size (eofErr when it claims more than is there), and a name
// that would leave the destination (another volume, "::", "." or "..", a
// "/", a link to elsewhere) is refused with paramErr before anything of its
// entry is written. Main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"

// Makes (or finds) the destination folder and unpacks the bundle resource
// into it; the first failure stops the run (what was unpacked stays). An
// existing item is left alone unless `overwrite` is set.
OSStatus ExtractBundlePack(const SafeString& resourceName, const FileSpec& destination, Boolean overwrite);
// The entry whose header begins at `offset` (locked pack), named `name`, in
// the folder; the offset moves past the entry.
OSStatus ExtractPackEntry(Handle pack, UInt32& offset, const SafeString& name, SInt16 volume, UInt32 dirID,
                          Boolean overwrite);
// Writes `length` bytes of the pack at `offset` to the item's fork; the
// offset always moves on by the length.
OSStatus ExtractPackFork(UInt32 length, Handle pack, UInt32& offset, const FileSpec& item, Boolean dataFork);

// System strings that name the person and the computer.
enum : SInt16 { kUserNameStringID = -16096, kComputerNameStringID = -16413 };
// The user's name as the system keeps it (the full name of the account,
// else its login name), else the computer's name, else "unnamed".
String255 GetDefaultUserName();
// The same asked the other way round: the computer's name first.
String255 GetDefaultComputerName();
void GetNameFromSystemStrings(SafeString& name, SInt16 firstID, SInt16 secondID);
