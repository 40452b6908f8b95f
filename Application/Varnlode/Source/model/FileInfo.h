// One entry of a listing (`FileInfo`): a remote or local file, folder or link
// with what a listing view shows of it and what turns it back into a URL, and
// its compact byte form (`PackedFileInfo`), which listing rows use as their
// identity and collections store.
//
// The packed form is the 44 numeric bytes of the record as they stand (native
// byte order, no padding), then the name (one length byte), the path (two
// length bytes, native order) and host, user, password, owner and group (one
// length byte each), each followed by its bytes: 52 bytes for a cleared
// record, at most 4084. It never leaves the process.
#pragma once

#include "model/ProtocolKinds.h"

#include <cstddef>
#include <limits>

struct FileInfo {
    SInt64 size;       // lowest value: missing
    double date;       // seconds since 2001; smallest normal double: missing
    UInt32 flags;      // kFileInfoLinkFlag, kFileInfoWebEntryFlag, kFileInfoDayOnlyFlag
    UInt32 extraWord;  // the link scanner's line of the link; 0 elsewhere
    double extraValue; // the link scanner's offset of the link; 0 elsewhere
    ProtocolKind protocol;
    ActionKind action;  // LI or LD: a folder; DN: a file
    UInt32 permissions; // Unix mode bits; kFileInfoNoPermissions: missing
    String255 name;
    String2502 path;
    String255 host;
    String255 user;
    String255 password;
    String255 owner;
    String255 group;
};

// GCC accepts offsetof on this layout (the strings' base class makes it
// non-standard) and the assertion is what keeps the packed form honest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(FileInfo, extraValue) == 24 && offsetof(FileInfo, permissions) == 40 &&
                  offsetof(FileInfo, name) == 44,
              "the packed form copies the numeric fields as the record lays them out");
#pragma GCC diagnostic pop

enum : UInt32 {
    kFileInfoLinkFlag = 8,     // a symbolic link
    kFileInfoWebEntryFlag = 4, // an entry the link scanner made for a web link
    kFileInfoDayOnlyFlag = 16, // the date is a day: the listing gave no time of day
    kFileInfoNoPermissions = 0x80000000,
};

constexpr SInt64 kFileInfoNoSize = std::numeric_limits<SInt64>::min();
constexpr double kFileInfoNoDate = std::numeric_limits<double>::min(); // smallest normal double

enum : UInt32 {
    kFileInfoNumericBytes = 44,
    kMinPackedFileInfoSize = 52,
    kMaxPackedFileInfoSize = 44 + 1 + 255 + 2 + 2502 + 5 * (1 + 255),
};

// Bits of CopyFileInfoFields' mask, in the record's field order.
enum : UInt32 {
    kCopySize = 1u << 0,
    kCopyDate = 1u << 1,
    kCopyFlags = 1u << 2,
    kCopyExtraWord = 1u << 3,
    kCopyExtraValue = 1u << 4,
    kCopyProtocol = 1u << 5,
    kCopyAction = 1u << 6,
    kCopyPermissions = 1u << 7,
    kCopyName = 1u << 8,
    kCopyPath = 1u << 9,
    kCopyHost = 1u << 10,
    kCopyUser = 1u << 11,
    kCopyPassword = 1u << 12,
    kCopyOwner = 1u << 13,
    kCopyGroup = 1u << 14,
    kCopyAllFields = 0x7FFF,
};

struct PackedFileInfo {
    UInt8 bytes[kMaxPackedFileInfoSize];
};

// Every byte 0, then size, date and permissions missing, strings empty.
void InitFileInfo(FileInfo& info);
// The packed form of the record; its length.
UInt32 PackFileInfo(const FileInfo& info, PackedFileInfo& packed);
// Rebuilds a record from `length` packed bytes. Lengths that run past the
// bytes or past a field's capacity give a cleared record and false.
Boolean UnpackFileInfo(const void* bytes, UInt32 length, FileInfo& info);
// Copies the fields whose mask bits are set.
void CopyFileInfoFields(UInt32 mask, const FileInfo& source, FileInfo& destination);
