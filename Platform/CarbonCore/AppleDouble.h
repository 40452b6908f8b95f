// The AppleDouble sidecar: the file `._<name>` beside a file that carries the
// file's Finder information, its creation date and its resource fork, since a
// POSIX file system has room for the data fork only.
//
// Version 2 of the format: a 26-byte header (magic, version, 16 filler bytes,
// entry count), a table of 12-byte entries (id, offset, length), then the
// entries' data. Every number is big-endian. Any well-formed table is read;
// what is written follows the layout that Mac OS X itself writes on foreign
// volumes: the Finder Info entry first, at offset 50 and padded to 3760 bytes,
// and the resource fork last, so that sidecars move freely between systems.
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
};

// File Dates Info entries count seconds from 1 January 2000 UTC.
inline constexpr SInt32 kAppleDoubleUnknownDate = SInt32(0x80000000);
inline constexpr SInt64 kAppleDoubleDateEpochFromUnix = 946684800;

struct AppleDoubleContents {
    // Finder information as stored: FInfo then FXInfo, big-endian fields.
    bool hasFinderInfo = false;
    UInt8 finderInfo[kAppleDoubleFinderInfoSize] = {};
    // What followed the 32 Finder Info bytes in their entry (Mac OS X keeps
    // extended attributes there, addressed by absolute offsets), and where the
    // entry started; kept verbatim when the entry is written at that offset.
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

    // Entries of other kinds (comment, icons, real name...), kept as they are.
    struct Entry {
        UInt32 id;
        std::vector<UInt8> data;
    };
    std::vector<Entry> others;
};

// The sidecar's path for the item at `path`, and whether a sidecar name can be
// made at all (a name longer than 253 bytes has no room for the "._" prefix).
std::string AppleDoubleSidecarPath(const std::string& path);
Boolean AppleDoubleNameFits(const std::string& path);

// Reads the header, the table, the Finder information, the dates and the
// other entries from the sidecar open on `fd`, and notes where the resource
// fork is. A sidecar that is not AppleDouble version 2, or whose table points
// outside the file, gives ioErr.
OSStatus ReadAppleDouble(int fd, AppleDoubleContents& out);

// Writes a whole new sidecar at `sidecarPath`: a temporary file in the same
// folder, filled, flushed and renamed over the old one, so that a reader sees
// the old sidecar or the new one, never a part. The resource fork is
// `resourceLength` bytes read from `resourceFd` starting at
// `resourceFdOffset` (resourceFd -1 when the fork is empty).
OSStatus WriteAppleDouble(const std::string& sidecarPath, const AppleDoubleContents& contents, int resourceFd,
                          UInt64 resourceFdOffset, UInt64 resourceLength);
