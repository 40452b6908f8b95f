// The AppleDouble sidecar: the file `._<name>` beside a file that carries the
// file's Finder information, its creation date and its resource fork, since a
// POSIX file system has room for the data fork only.
//
// Version 2 of the format: a 26-byte header (magic, version, 16 filler bytes,
// entry count), a table of 12-byte entries (id, offset, length), then the
// entries' data. Every number is big-endian. Any well-formed table is read;
// what is written is exactly the layout that Mac OS X itself writes on
// foreign volumes, since its own unpacking accepts nothing else: the filler
// "Mac OS X        ", two entries, the Finder Info entry first at offset 50
// (at least 3760 bytes, the extended attributes Mac OS X keeps after the
// Finder information included) and the resource fork last. Dates therefore
// never go into a sidecar written here (see FileManager.h).
//
// A sidecar is outside input: its table may claim anything. Reading is bound
// by the file's own size: few entries, none overlapping another or the
// table, so that no more bytes are ever copied than the file holds.
//
// The `._` names belong to the user too. Only a regular file that begins
// with the AppleDouble magic is a sidecar; anything else at that name (a
// user's own file, a symbolic link, a folder) is foreign: never read as a
// sidecar, hidden, replaced or removed.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>
#include <vector>

enum : UInt32 {
    kAppleDoubleMagic = 0x00051607,
    kAppleDoubleVersion2 = 0x00020000,
    kAppleDoubleResourceForkID = 2,
    kAppleDoubleFileDatesID = 8,
    kAppleDoubleFinderInfoID = 9,
};

enum : UInt32 {
    kAppleDoubleHeaderSize = 26,
    kAppleDoubleEntrySize = 12,
    kAppleDoubleFinderInfoSize = 32, // FInfo then FXInfo
    kAppleDoubleFinderInfoPadded = 3760,
    kAppleDoubleFileDatesSize = 16,
    // Mac OS X writes 2 entries and its kernel accepts up to 15; a table
    // of more is not a sidecar.
    kAppleDoubleMaxEntries = 15,
};

// The filler Mac OS X writes in the header.
inline constexpr char kAppleDoubleFiller[] = "Mac OS X        ";
static_assert(sizeof kAppleDoubleFiller == 16 + 1);

// File Dates Info entries count seconds from 1 January 2000 UTC.
inline constexpr SInt32 kAppleDoubleUnknownDate = SInt32(0x80000000);
inline constexpr SInt64 kAppleDoubleDateEpochFromUnix = 946684800;

struct AppleDoubleContents {
    // Finder information as stored: FInfo then FXInfo, big-endian fields.
    bool hasFinderInfo = false;
    UInt8 finderInfo[kAppleDoubleFinderInfoSize] = {};
    // What followed the 32 Finder Info bytes in their entry (Mac OS X keeps
    // its extended-attribute block, 'ATTR', there, addressed by absolute
    // offsets), and where the entry started; kept verbatim, whatever its
    // size, when the entry is written at that offset again.
    std::vector<UInt8> finderInfoTail;
    UInt32 finderInfoOffset = 0;

    bool hasDates = false;
    SInt32 createDate = kAppleDoubleUnknownDate;
    SInt32 modifyDate = kAppleDoubleUnknownDate;
    SInt32 backupDate = kAppleDoubleUnknownDate;
    SInt32 accessDate = kAppleDoubleUnknownDate;

    // Where the resource fork lies in the sidecar; length 0 when it is empty
    // or absent.
    UInt64 resourceOffset = 0;
    UInt64 resourceLength = 0;
};

// What sits at a sidecar's name.
enum class AppleDoubleKind {
    kNone,    // nothing
    kSidecar, // a regular file that begins with the AppleDouble magic
    kForeign, // anything else: not ours to read, hide, replace or remove
};

// The sidecar's path for the item at `path`, and whether a sidecar name can be
// made at all (a name longer than 253 bytes has no room for the "._" prefix).
std::string AppleDoubleSidecarPath(const std::string& path);
Boolean AppleDoubleNameFits(const std::string& path);

// The start of a sidecar as read when it was opened, and its size then: a
// sidecar without a resource fork fits it whole, so that it is read once.
struct AppleDoubleHead {
    UInt64 fileSize = 0;
    size_t length = 0;
    UInt8 bytes[4096];
};

// Looks at what sits at `sidecarPath` without following a symbolic link and
// without blocking on a special file. For a sidecar, `fd` is left open for
// reading (else -1), and `head`, when given, holds its first bytes. A name
// that cannot be looked at gives its status.
OSStatus OpenAppleDouble(const std::string& sidecarPath, AppleDoubleKind& kind, int& fd,
                         AppleDoubleHead* head = nullptr);
OSStatus AppleDoubleKindAt(const std::string& sidecarPath, AppleDoubleKind& kind);

// Two items of one name trashed with their sidecars are four entries of the
// trash, restored one by one to two places: a file could come back beside
// the other one's sidecar. Before an item and its sidecar go to the trash
// they are marked as a pair (the same random mark in the extended attribute
// `user.varnlode.pair` of both); a sidecar whose mark differs from its
// item's is then foreign to that item (OpenAppleDouble), never read as its
// fork. Where either carries no mark (a file system without extended
// attributes, a sidecar written since) nothing changes.
OSStatus AppleDoubleMarkPair(const std::string& itemPath);

// Reads the header, the table, the Finder information and the dates from the
// sidecar open on `fd`, and notes where the resource fork is. Entries of
// other kinds are passed over. A sidecar that is not AppleDouble version 2,
// has more than kAppleDoubleMaxEntries entries, or whose entries overlap,
// overlap the table or point outside the file gives ioErr. `head` is what
// OpenAppleDouble read of the same descriptor, when it was asked to.
OSStatus ReadAppleDouble(int fd, AppleDoubleContents& out, const AppleDoubleHead* head = nullptr);

// Writes a whole new sidecar at `sidecarPath` in the two-entry layout: a
// temporary file in the same folder, filled, flushed (when `durable`: synced
// to the disk, so that not even a crash of the system leaves a part) and
// renamed over the old one, so that a reader sees the old sidecar or the new
// one, never a part.
// The resource fork is `resourceLength` bytes read from `resourceFd` starting
// at `resourceFdOffset` (resourceFd -1 when the fork is empty). The dates of
// `contents` are not written. The caller makes sure that what it replaces is
// a sidecar (or nothing). `itemMode` is the mode of the item the sidecar
// belongs to when the caller has just looked at it, else -1 (it is looked
// at then), or kAppleDoubleNewItemMode for an item this process has just
// made with mode 0666: the sidecar is made with that same mode, which the
// same umask and folder defaults turn into the item's own, and is not
// changed afterwards. With `keepExisting` nothing that sits at the
// sidecar's name is replaced: the call then gives dupFNErr and leaves no
// temporary file behind.
inline constexpr int kAppleDoubleNewItemMode = -2;
OSStatus WriteAppleDouble(const std::string& sidecarPath, const AppleDoubleContents& contents, int resourceFd,
                          UInt64 resourceFdOffset, UInt64 resourceLength, bool durable, int itemMode = -1,
                          bool keepExisting = false);
