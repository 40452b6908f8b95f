// File Manager on POSIX files.
//
// An `FSRef` names an existing local item. It is plain data of fixed size, so
// callers and containers copy it as bytes: it holds the item's device and
// inode and the index of the item's absolute path in a process-wide table of
// interned paths, which only ever grows. A reference whose path no longer
// leads to the same device and inode answers fnfErr.
//
// The data fork is the file itself. The resource fork, the Finder
// information and a creation date the file system cannot keep live in the
// AppleDouble sidecar `._<name>` beside the item (see AppleDouble.h). An item
// without a sidecar has an empty resource fork and zero Finder information.
//
// Dates are seconds since 1 January 1904 UTC. Names are UTF-8 on disk; the
// Unicode name of an item is its file name as UTF-16, with any byte that is
// not part of valid UTF-8 carried as the lone surrogate U+DC00 + byte, so that
// every name converts back to the same bytes.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>
#include <type_traits>

struct FSRef {
    UInt8 hidden[80];
};
static_assert(std::is_trivially_copyable_v<FSRef> && sizeof(FSRef) == 80);

using FSVolumeRefNum = SInt16;
using FSIORefNum = SInt32;
using FSCatalogInfoBitmap = UInt32;

struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};

// 48-bit seconds since 1 January 1904 UTC and a 1/65536-second fraction.
struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
};

// Finder information of a file, in host byte order.
struct FInfo {
    OSType fdType;
    OSType fdCreator;
    UInt16 fdFlags;
    Point fdLocation;
    SInt16 fdFldr;
};

// Extended Finder information of a file, in host byte order.
struct FXInfo {
    SInt16 fdIconID;
    SInt16 fdReserved[3];
    SInt8 fdScript;
    SInt8 fdXFlags;
    SInt16 fdComment;
    SInt32 fdPutAway;
};
static_assert(sizeof(FInfo) == 16 && sizeof(FXInfo) == 16);

enum : UInt16 {
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010,
};

enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000008,
    kFSCatInfoParentDirID = 0x00000010,
    kFSCatInfoNodeID = 0x00000020,
    kFSCatInfoCreateDate = 0x00000040,
    kFSCatInfoContentMod = 0x00000080,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
};

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UInt8 finderInfo[16];    // an FInfo
    UInt8 extFinderInfo[16]; // an FXInfo
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
};

// Fork access permissions.
enum : SInt8 {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
};

// Position modes of fork reads, writes and size changes.
enum : UInt16 {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
};

// Directory ids of the root folder and of its (imaginary) parent.
enum : UInt32 {
    fsRtParID = 1,
    fsRtDirID = 2,
};

// The status that stands for a POSIX errno value in this layer.
OSStatus OSStatusFromErrno(int error);

// Seconds since 1904 and back, for dates kept as POSIX times.
UTCDateTime UTCDateTimeFromUnix(SInt64 seconds, SInt64 nanoseconds);
SInt64 UnixSecondsFromUTCDateTime(const UTCDateTime& date);
inline constexpr SInt64 kMacEpochFromUnix = 2082844800; // 1904-01-01 to 1970-01-01

// A reference to the existing item at `path` (symbolic links followed).
// fnfErr when there is no such item; `isDirectory` may be nil.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// The absolute path of the item, as a zero-terminated string.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// Any of `catalogInfo`, `outName` and `parentRef` may be nil.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSRef* parentRef);
// Sets the creation and modification dates and the Finder information named
// by `whichInfo`; other bits are ignored.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);

OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName);

// Opens a fork without changing it; the fork is named by its Unicode name
// (empty for the data fork, "RESOURCE_FORK" for the resource fork).
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum);
// Reading beyond the end gives eofErr with the bytes that were there.
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount);
OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize);
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
// Closing a written resource fork stores it in the sidecar; a failure to do
// so is the status of the close.
OSErr FSCloseFork(FSIORefNum forkRefNum);

// The catalog parameter block: an item addressed by volume, parent folder id
// and name (a length-byte string of UTF-8 bytes, as stored on disk) with
// ioFDirIndex 0. On return ioDirID holds the item's own id and ioFlParID its
// folder's. The fork lengths are 32-bit: a fork of 4 GB or more reads as
// 0xFFFFFFFF here; FSGetCatalogInfo gives the true sizes.
struct HFileInfo {
    OSErr ioResult;
    StringPtr ioNamePtr;
    FSVolumeRefNum ioVRefNum;
    SInt16 ioFRefNum;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib; // 0x10: the item is a folder
    SInt8 ioACUser;
    FInfo ioFlFndrInfo;
    SInt32 ioDirID;
    UInt32 ioFlLgLen;
    UInt32 ioFlPyLen;
    UInt32 ioFlRLgLen;
    UInt32 ioFlRPyLen;
    UInt32 ioFlCrDat;
    UInt32 ioFlMdDat;
    UInt32 ioFlBkDat;
    FXInfo ioFlXFndrInfo;
    SInt32 ioFlParID;
    SInt32 ioFlClpSiz;
};

union CInfoPBRec {
    HFileInfo hFileInfo;
};

OSErr PBGetCatInfoSync(CInfoPBRec* paramBlock);
// Sets the Finder information (both parts) and the creation and modification
// dates of the addressed item.
OSErr PBSetCatInfoSync(CInfoPBRec* paramBlock);

// UTF-8 bytes of a name and its Unicode form (see the note at the top).
std::u16string UnicodeNameFromUTF8(const std::string& bytes);
std::string UTF8NameFromUnicode(const UniChar* chars, size_t count);
