// File Manager on POSIX files.
//
// An `FSRef` names an existing local item. It is plain data of fixed size, so
// callers and containers copy it as bytes: it holds the item's device and
// inode and the index of the item's absolute path in a process-wide table of
// interned paths, which only ever grows. A reference whose path no longer
// leads to the same device and inode answers fnfErr.
//
// The data fork is the file itself. The resource fork and the Finder
// information live in the AppleDouble sidecar `._<name>` beside the item (see
// AppleDouble.h); a user's own file of that name is no sidecar, and the item
// then has none. An item without a sidecar has an empty resource fork and
// zero Finder information. A creation date other than the file system's
// birth time and a backup date are kept in the item's extended attributes
// "user.varnlode.creationdate" and "user.varnlode.backupdate"; on a file
// system without extended attributes they are kept only as far as the file
// system keeps them itself.
//
// Dates are seconds since 1 January 1904 UTC. Names are UTF-8 on disk; the
// Unicode name of an item is its file name as UTF-16, with any byte that is
// not part of valid UTF-8 carried as the lone surrogate U+DC00 + byte, so that
// every name converts back to the same bytes.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>
#include <vector>

struct FSSpec;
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
    kFSNodeHardLinkMask = 0x0100, // the item has more than one name
};

enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoCreateDate = 0x00000020,
    kFSCatInfoContentMod = 0x00000040,
    kFSCatInfoAttrMod = 0x00000080,
    kFSCatInfoAccessDate = 0x00000100,
    kFSCatInfoBackupDate = 0x00000200,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoValence = 0x00002000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
    kFSCatInfoGettableInfo = 0x0003FFFF,
};

// Owner, group and POSIX mode of an item.
struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess;
    UInt16 mode;
    UInt32 reserved2;
};
static_assert(sizeof(FSPermissionInfo) == 16);

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate; // the status change time; it cannot be set
    UTCDateTime accessDate;
    UTCDateTime backupDate; // kept in an extended attribute
    FSPermissionInfo permissions;
    UInt8 finderInfo[16];    // an FInfo
    UInt8 extFinderInfo[16]; // an FXInfo
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
    UInt32 valence; // a folder's number of items (sidecars not counted)
    UInt32 textEncodingHint;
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

// A reference to the existing item at `path`. Links on the way to it are
// followed; a symbolic link at the end is the item itself, as its folder
// lists it, so that deleting, renaming or retyping it never reaches its
// target (alias resolution follows it). fnfErr when there is no such item;
// `isDirectory` may be nil.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// The absolute path of the item, as a zero-terminated string.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// Any of `catalogInfo`, `outName` and `parentRef` may be nil.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSRef* parentRef);
// Sets the creation and modification dates and the Finder information named
// by `whichInfo`; other bits are ignored.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);
// FSSetCatalogInfo, and the file's type and creator made `type` and
// `creator` where they are not that already, in the same rewrite of its
// sidecar: the Finder information is read once, under the sidecar's lock,
// instead of before the call as well. `retyped` (may be nil) tells whether
// they were not, so were part of the change, also one that failed.
OSErr FSSetCatalogInfoAndType(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                              const FSCatalogInfo* catalogInfo, OSType type, OSType creator,
                              Boolean* retyped);

// FSSetCatalogInfoAndType for the file that `lockedFd` is open on and holds
// the lock of (flock), as the writer of its contents does: the file is not
// opened or locked again, and its dates are set through `lockedFd`, which
// stays open. fnfErr when the name of `ref` no longer leads to that file.
OSErr FSSetLockedFileCatalogInfoAndType(const FSRef* ref, int lockedFd, FSCatalogInfoBitmap whichInfo,
                                        const FSCatalogInfo* catalogInfo, OSType type, OSType creator,
                                        Boolean* retyped);

OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName);

// Opens a fork without changing it; the fork is named by its Unicode name
// (empty for the data fork, "RESOURCE_FORK" for the resource fork). A
// resource fork already open for writing in this process cannot be opened
// for writing again (opWrErr); one whose sidecar name holds a user's own file
// cannot be opened for writing at all (dupFNErr).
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
// Sets the modification date of the file whose data fork is open, through
// the fork, without finding the file by its name; a later write through the
// fork changes it again. paramErr for a resource fork.
OSErr FSSetForkContentModDate(FSIORefNum forkRefNum, const UTCDateTime& date);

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

// The same block seen for a folder: where a file has its fork lengths, a
// folder has its number of items.
struct DirInfo {
    OSErr ioResult;
    StringPtr ioNamePtr;
    FSVolumeRefNum ioVRefNum;
    SInt16 ioFRefNum;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib;
    SInt8 ioACUser;
    FInfo ioDrUsrWds;
    SInt32 ioDrDirID;
    UInt16 ioDrNmFls;
    UInt16 filler1;
    UInt32 filler2[3];
    UInt32 ioDrCrDat;
    UInt32 ioDrMdDat;
    UInt32 ioDrBkDat;
    FXInfo ioDrFndrInfo;
    SInt32 ioDrParID;
    SInt32 filler3;
};

// ioFDirIndex 0 addresses the item by ioDirID and name (an empty name: the
// folder ioDirID itself); a positive index the index-th item of the folder
// ioDirID (its name is returned in ioNamePtr when that is not nil, which
// then needs room for 255 bytes); a negative index the folder ioDirID itself.
union CInfoPBRec {
    HFileInfo hFileInfo;
    DirInfo dirInfo;
};

OSErr PBGetCatInfoSync(CInfoPBRec* paramBlock);
// Sets the Finder information (both parts) and the creation, modification
// and backup dates of the addressed item.
OSErr PBSetCatInfoSync(CInfoPBRec* paramBlock);

// UTF-8 bytes of a name and its Unicode form (see the note at the top).
std::u16string UnicodeNameFromUTF8(const std::string& bytes);
std::string UTF8NameFromUnicode(const UniChar* chars, size_t count);

// ---------------------------------------------------------------------------
// Creating, deleting, renaming, moving and exchanging items
//
// The sidecar of an item goes with it through every one of these calls; a
// call whose sidecar cannot follow (its new name holds a user's own file:
// dupFNErr) changes nothing. A sidecar left at the new name by an item that
// is gone is removed, never taken over. Names beginning with "._" are the
// sidecars' and cannot be given to an item here (bdNamErr).

enum : OSStatus {
    fidNotFoundErr = -1300, // no file of that id
    fidExists = -1301,      // the file has an id already
    diffVolErr = -1303,     // the items are on different volumes
    errFSCatalogChanged = -1304,
};

// Creates a file (or folder) called `name` inside `parentRef`. dupFNErr when
// the name is taken. `whichInfo` may ask for the Finder information and the
// permissions (mode bits) of `catalogInfo` to be set. Any output may be nil.
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpec* newSpec);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpec* newSpec, UInt32* newDirID);
// A file, also one that is open, or an empty folder (fBsyErr when it is not
// empty; sidecars without their item do not count).
OSErr FSDeleteObject(const FSRef* ref);
// A file and whatever is at its sidecar's name, which is not looked at first:
// only for a folder whose every name is the program's own, where nothing but
// the file's own sidecar can be there. notAFileErr for a folder.
OSErr FSDeleteFileAndSidecar(const FSRef* ref);
// dupFNErr when the new name is taken; `newRef` may be nil.
OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, UInt32 textEncodingHint,
                      FSRef* newRef);
// Into another folder, keeping the name. dupFNErr when the name is taken
// there, diffVolErr across volumes.
OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef);
// The two files trade their contents (both forks and Finder information);
// each name stays where it was.
OSErr FSExchangeObjects(const FSRef* ref, const FSRef* destRef);
// The file `replacement` takes the place (path and name) of the file
// `original` in one step, its sidecar with it; `original` is gone afterwards.
// A reader of the original's path sees the old file or the new one, never a
// part. diffVolErr across volumes; `result` may be nil.
OSErr FSReplaceFileWith(const FSRef* original, const FSRef* replacement, FSRef* result);
// noErr for the same item, diffVolErr on different volumes, paramErr else.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);

// File ids: the same id every time for the same file (fidExists when it had
// one), found again through the volume while the file exists.
OSErr FSCreateFileID(const FSRef* ref, UInt32* fileID);
OSErr FSResolveFileID(FSVolumeRefNum volume, UInt32 fileID, FSRef* ref);

// ---------------------------------------------------------------------------
// Forks: positions and the file of an open fork

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position);
OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
// The file whose fork is open, and whether it is the resource fork.
OSErr FSGetForkCBInfo(FSIORefNum forkRefNum, FSRef* ref, Boolean* isResourceFork);
// FSCreateFileID for the file whose fork is open, known through the fork
// without a look at its path: the id is entered under the path the fork was
// opened at, which FSResolveFileID checks when it is used.
OSErr FSCreateForkFileID(FSIORefNum forkRefNum, UInt32* fileID);

// ---------------------------------------------------------------------------
// Listing a folder in bulk
//
// Entries are read when the iterator is opened, without sidecars and
// without "." and "..". `containerChanged` reports that the folder was
// changed since then; errFSNoMoreItems ends the listing.

using FSIterator = struct OpaqueFSIterator*;
enum : UInt32 { kFSIterateFlat = 0 };

OSErr FSOpenIterator(const FSRef* container, UInt32 iteratorFlags, FSIterator* iterator);
OSErr FSCloseIterator(FSIterator iterator);
// Any of the output arrays may be nil.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs, HFSUniStr255* names);

// Whether a name in a folder listing is a sidecar (of another entry, or left
// without its item), never shown as an item of its own: a `._` name that
// holds the AppleDouble magic.
Boolean FSIsSidecarName(const std::string& folderPath, const std::string& name);
// The names of a folder's items, sidecars left out, in name order.
OSStatus FSListFolderNames(const std::string& folderPath, std::vector<std::string>& names);
// The same, where `known` is what a look at the folder has just found (a
// stat, or an lstat that found a folder): the folder is not looked at again
// before its listing is taken from the cache.
OSStatus FSListFolderNames(const std::string& folderPath, const struct stat& known,
                           std::vector<std::string>& names);

// While one of these lives, the sidecars this thread writes are replaced as
// always (a whole new file renamed over the old one) but without waiting for
// the disk. For metadata of a passing state, such as the type of a file that
// is still being written: a crash of the system loses that file's unsynced
// data as well, and its lasting state is written afterwards, synced. Such a
// crash may leave the sidecar as it was before, or unreadable (it then reads
// as none, or as a file of the user's); a program that is killed leaves it
// whole either way.
class FSUnsyncedSidecars {
public:
    FSUnsyncedSidecars();
    ~FSUnsyncedSidecars();
    FSUnsyncedSidecars(const FSUnsyncedSidecars&) = delete;
    FSUnsyncedSidecars& operator=(const FSUnsyncedSidecars&) = delete;
};
// How many sidecars this process has written synced to the disk, for tests.
UInt64 FSSyncedSidecarWrites();

// While one of these lives, the files this thread makes (FSCreateFileInFolder)
// and deletes through references (FSDeleteFileAndSidecar) lie in a folder
// that only this program uses and keeps to itself, such as its journal
// folder, where nobody else moves, makes or replaces items: the folder is
// not looked at before a file is made in it (one that is gone fails the call
// with dirNFErr as always), what sits at a new file's sidecar name is taken
// for a sidecar left behind and replaced, a new file's name is not looked at
// again once the file is locked, and a file deleted through its reference is
// not looked at before it goes.
class FSOwnFolderItems {
public:
    FSOwnFolderItems();
    ~FSOwnFolderItems();
    FSOwnFolderItems(const FSOwnFolderItems&) = delete;
    FSOwnFolderItems& operator=(const FSOwnFolderItems&) = delete;
};

// ---------------------------------------------------------------------------
// Volumes: the mounted file systems of the mount table, each named by the
// last component of its mount point ("/" for the root file system).

enum : FSVolumeRefNum { kFSInvalidVolumeRefNum = 0 };

struct FSVolumeInfo {
    UTCDateTime createDate;
    UTCDateTime modifyDate;
    UInt32 fileCount;   // files in use (inodes), when known
    UInt32 folderCount; // not known here: 0
    UInt64 totalBytes;
    UInt64 freeBytes; // available to this user
    UInt32 blockSize;
    UInt32 totalBlocks;
    UInt32 freeBlocks;
    UInt16 flags; // 0x8000 read-only
    UInt16 signature;
    UInt16 filesystemID;
};
enum : UInt16 { kFSVolFlagReadOnlyMask = 0x8000 };

// The volume `volume`, or with kFSInvalidVolumeRefNum the volumeIndex-th
// mounted volume (from 1; nsvErr past the last). Any output may be nil.
OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum* actualVolume,
                      UInt32 whichInfo, FSVolumeInfo* info, HFSUniStr255* volumeName, FSRef* rootDirectory);
// The volume of the item at `path`, and the mount point of a volume.
OSStatus FSVolumeRefNumForPath(const std::string& path, FSVolumeRefNum& volume);
OSStatus FSVolumeMountPoint(FSVolumeRefNum volume, std::string& mountPoint);
