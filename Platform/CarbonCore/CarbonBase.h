// Basic types and status codes shared by every stand-in facility and by the
// programs. The numbers are the ones the classic Mac toolbox used, because
// status codes travel in files, Apple Events and transcripts unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

using UInt8 = std::uint8_t;
using SInt8 = std::int8_t;
using UInt16 = std::uint16_t;
using SInt16 = std::int16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using SInt64 = std::int64_t;

using Boolean = bool;
using OSErr = SInt16;
using OSStatus = SInt32;
using FourCharCode = UInt32;
using OSType = FourCharCode;
using ResType = FourCharCode;
using ByteCount = unsigned long;
using ItemCount = unsigned long;
using UniChar = char16_t;
using UniCharCount = unsigned long;
using Ptr = char*;
using Handle = char**;
using Size = long;

// Length-byte strings: one length byte, then up to N bytes.
using Str15 = unsigned char[16];
using Str31 = unsigned char[32];
using Str63 = unsigned char[64];
using Str255 = unsigned char[256];
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;

struct Point {
    SInt16 v;
    SInt16 h;
};

struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
};

enum : OSStatus {
    noErr = 0,
    unimpErr = -4,        // the operation is not available on this system
    ioErr = -36,          // I/O error
    bdNamErr = -37,       // bad file name
    eofErr = -39,         // end of file
    posErr = -40,         // position before the start of a fork
    tmfoErr = -42,        // too many files open
    fnfErr = -43,         // file not found
    wPrErr = -44,         // volume locked
    fLckdErr = -45,       // file locked
    vLckdErr = -46,       // volume locked by software
    fBsyErr = -47,        // file busy
    dupFNErr = -48,       // a file of that name exists
    opWrErr = -49,        // already open for writing
    paramErr = -50,       // bad parameter
    rfNumErr = -51,       // bad fork reference
    nsvErr = -35,         // no such volume
    dirFulErr = -33,      // directory full
    dskFulErr = -34,      // disk full
    permErr = -54,        // permission denied
    wrPermErr = -61,      // write permission denied
    memFullErr = -108,    // out of memory
    nilHandleErr = -109,  // nil handle
    memWZErr = -111,      // handle is free
    dirNFErr = -120,      // directory not found
    afpAccessDenied = -5000,
    userCanceledErr = -128,
    resNotFound = -192,
    resFNotFound = -193,
    errAEEventNotHandled = -1708,
    coreFoundationUnknownErr = -4960,
    errFSNotAFolder = -1407,
    errFSBadFSRef = -1401,
    errFSForkNotFound = -1409,
    errFSQuotaExceeded = -1425,
    errFSNameTooLong = -1410,
    errFSNoMoreItems = -1417,
    notAFileErr = -1302,
    fidNotFound = -1300,
    afpObjectTypeErr = -5025,
    afpItemNotFound = -5012,
};

// Four-character code from a literal of exactly four characters, for the
// rare place where a multi-character literal is not wanted.
constexpr FourCharCode FourCC(const char (&s)[5]) {
    return (FourCharCode(UInt8(s[0])) << 24) | (FourCharCode(UInt8(s[1])) << 16) |
           (FourCharCode(UInt8(s[2])) << 8) | FourCharCode(UInt8(s[3]));
}

static_assert('TEXT' == FourCC("TEXT"), "multi-character literals must be big-end first");
