/*
 * Reads and changes what the File Manager knows about files, folders and volumes, and moves data
 * through their forks. Callers name items by FileSpec, by volume and folder id, or by path; most
 * functions turn that into an FSRef, make one File Manager call and convert the answer back,
 * passing on the first error. Fork numbers from the opening functions belong to the caller, who
 * must close them, while functions that take a FileSpec and move data open and close their own. A
 * ForkLineReader must be initialized before it is positioned or read. Paths go to the system first
 * and are walked component by component only when something on the way is not a folder.
 */
#include "core/MyFileInfo.h"

#include "CarbonCore/FSRefPath.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "/a/b" gives "b". A path without a slash comes back whole, because npos + 1 is 0, and the root
// or a path ending in a slash gives an empty name.
std::string LeafName(const std::string& path) {
    return path == "/" ? std::string() : path.substr(path.rfind('/') + 1);
}

// The seconds since 1904 are a 48-bit number in two parts, and the fraction counts 1/65536 of a
// second: high 1, low 0, fraction 32768 is 4294967296.5 seconds. The subtraction moves the start
// from 1904 to that of CFAbsoluteTime.
CFAbsoluteTime AbsoluteFromUTC(const UTCDateTime& d) {
    const double seconds = double((UInt64(d.highSeconds) << 32) | d.lowSeconds) + d.fraction / 65536.0;
    return seconds - kCFAbsoluteTimeIntervalSince1904;
}

// The inverse of AbsoluteFromUTC: 4294967297.5 seconds since 1904 become high 1, low 1, fraction
// 32768.
UTCDateTime UTCFromAbsolute(CFAbsoluteTime t) {
    double seconds = t + kCFAbsoluteTimeIntervalSince1904;
    // A date before 1904 becomes the first moment of 1904. UTCDateTime has no sign, and converting
    // a negative double to an unsigned integer is undefined.
    if (seconds < 0)
        seconds = 0;
    const UInt64 whole = UInt64(seconds);
    UTCDateTime d;
    d.highSeconds = UInt16(whole >> 32);
    d.lowSeconds = UInt32(whole);
    // The remainder is at least 0 and below 1, so the product stays below 65536 and fits 16 bits.
    d.fraction = UInt16((seconds - double(whole)) * 65536.0);
    return d;
}

// Addresses the item of a FileSpec in a parameter block: its folder and its
// name as stored on disk. `name` must outlive the call that uses the block.
OSStatus AddressItem(const FileSpec& spec, CInfoPBRec& pb, Str255 name) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err != noErr)
        return err;
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoParentDirID, &info, nullptr, nullptr, nullptr);
    if (err != noErr)
        return err;
    HFileInfo& h = pb.hFileInfo;
    h.ioVRefNum = info.volume;
    // A volume's root folder has no parent folder to be looked up in, so it is addressed by its
    // own id; index -1 asks for the folder that ioDirID names and needs no name.
    if (info.parentDirID == fsRtParID) {
        h.ioDirID = SInt32(fsRtDirID);
        h.ioFDirIndex = -1;
        h.ioNamePtr = nullptr;
        return noErr;
    }
    std::string leaf = LeafName(FSRefPathString(ref));
    // The length byte of a Pascal string holds 255 at most, and `name` has room for no more.
    if (leaf.empty() || leaf.size() > 255)
        return bdNamErr;
    name[0] = UInt8(leaf.size());
    std::memcpy(name + 1, leaf.data(), leaf.size());
    h.ioNamePtr = name;
    h.ioDirID = SInt32(info.parentDirID);
    // Index 0 means the item called ioNamePtr inside the folder ioDirID.
    h.ioFDirIndex = 0;
    return noErr;
}

// Only the fields that `which` asks for are filled in, and none can be relied on after an error,
// so callers look at the status first.
OSStatus CatalogOf(const FileSpec& spec, FSCatalogInfoBitmap which, FSCatalogInfo& info) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, which, &info, nullptr, nullptr, nullptr);
    return err;
}

// Only the fields that `which` names are taken from `info`; the others may hold anything.
OSStatus SetCatalogOf(const FileSpec& spec, FSCatalogInfoBitmap which, const FSCatalogInfo& info) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSSetCatalogInfo(&ref, which, &info);
    return err;
}

// For clean-up after a step that may have failed. The second argument is evaluated in any case, so
// KeepFirst(err, MyFSCloseFork(fork)) closes the fork even when err is already set, and the
// earlier error is the one reported.
void KeepFirst(OSStatus& first, OSStatus next) {
    if (first == noErr)
        first = next;
}

// Cuts at the first zero byte, where the C functions that receive the path would stop reading
// anyway.
std::string CString(const SafeString& s) {
    std::string text = s.Str();
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// noErr when the path leads to an item, dirNFErr when something on the way
// is not a folder, fnfErr when something is missing.
OSStatus WhyPathFails(const std::string& path) {
    // Tests each folder on the way and not the last component: for "/a/b/c" it looks at "/a" and
    // "/a/b". The search starts at 1 to pass over the leading slash. If both are folders, the
    // answer is fnfErr, so this is meant for paths already known to fail.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        struct stat st;
        if (stat(path.substr(0, slash).c_str(), &st) != 0)
            return fnfErr;
        if (!S_ISDIR(st.st_mode))
            return dirNFErr;
    }
    return fnfErr;
}

// The folder id of a volume's root folder (its mount point).
OSStatus VolumeRootDirID(SInt16 volume, UInt32& dirID) {
    // With index 0 the volume is chosen by its number. `dirID` is written only on success.
    FSRef root;
    OSStatus err = FSGetVolumeInfo(volume, 0, nullptr, 0, nullptr, nullptr, &root);
    if (err != noErr)
        return err;
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&root, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    if (err == noErr)
        dirID = info.nodeID;
    return err;
}

} // namespace

// ---------------------------------------------------------------------------
// Catalog information and item tests

OSStatus FileSpecGetCatInfo(const FileSpec& spec, CInfoPBRec& pb) {
    std::memset(&pb, 0, sizeof pb);
    Str255 name;
    OSStatus err = AddressItem(spec, pb, name);
    if (err == noErr)
        err = PBGetCatInfoSync(&pb);
    // The pointer leads to the local `name`, which ends with this function, so it must not leave
    // in the caller's block.
    pb.hFileInfo.ioNamePtr = nullptr;
    return err;
}

OSStatus FileSpecSetCatInfo(const FileSpec& spec, CInfoPBRec& pb) {
    // The address is put into a copy, so the caller's block keeps its own address fields and never
    // holds a pointer to the local name. Only ioResult is carried back.
    CInfoPBRec block = pb;
    Str255 name;
    OSStatus err = AddressItem(spec, block, name);
    if (err == noErr)
        err = PBSetCatInfoSync(&block);
    pb.hFileInfo.ioResult = OSErr(err);
    return err;
}

// An index from 1 up picks that entry of the folder, and -1 the folder itself. `name`, when not
// nil, receives the item's name, and the block goes on pointing to it after the call, so the
// caller must keep the buffer or clear the pointer.
OSStatus GetCatInfoByIndex(SInt16 volume, UInt32 dirID, StringPtr name, SInt16 index, CInfoPBRec& pb) {
    std::memset(&pb, 0, sizeof pb);
    pb.hFileInfo.ioNamePtr = name;
    pb.hFileInfo.ioVRefNum = volume;
    // fsRtParID is the parent of root folders and not a folder that can be looked into; the root
    // folder's own id takes its place.
    pb.hFileInfo.ioDirID = SInt32(dirID == fsRtParID ? UInt32(fsRtDirID) : dirID);
    pb.hFileInfo.ioFDirIndex = index;
    return PBGetCatInfoSync(&pb);
}

// For callers who need the record but not the name. The call gets a local buffer, and the pointer
// to it is cleared before returning.
OSStatus GetFolderEntryCatInfo(SInt16 volume, UInt32 dirID, SInt16 index, CInfoPBRec& pb) {
    Str255 name;
    OSStatus err = GetCatInfoByIndex(volume, dirID, name, index, pb);
    pb.hFileInfo.ioNamePtr = nullptr;
    return err;
}

OSStatus GetFolderCatInfo(SInt16 volume, UInt32 dirID, CInfoPBRec& pb) {
    return GetCatInfoByIndex(volume, dirID, nullptr, -1, pb);
}

// Takes a block as GetFolderCatInfo fills it, after the caller has changed some fields. As in
// FileSpecSetCatInfo the address goes into a copy; with no name, the folder id alone says which
// item is meant.
OSStatus SetFolderCatInfo(SInt16 volume, UInt32 dirID, CInfoPBRec& pb) {
    CInfoPBRec block = pb;
    block.hFileInfo.ioNamePtr = nullptr;
    block.hFileInfo.ioVRefNum = volume;
    block.hFileInfo.ioDirID = SInt32(dirID == fsRtParID ? UInt32(fsRtDirID) : dirID);
    block.hFileInfo.ioFDirIndex = 0;
    OSStatus err = PBSetCatInfoSync(&block);
    pb.hFileInfo.ioResult = OSErr(err);
    return err;
}

// The attribute byte has the same place in the file and the folder form of the record, so it can
// be read before the kind of item is known.
Boolean CatInfoIsFolder(const CInfoPBRec& pb) {
    return (pb.hFileInfo.ioFlAttrib & 0x10) != 0;
}

// Works for folders too: in FInfo and in DInfo alike, eight bytes come before the Finder flags.
Boolean CatInfoIsVisible(const CInfoPBRec& pb) {
    return (pb.hFileInfo.ioFlFndrInfo.fdFlags & kFinderFlagIsInvisible) == 0;
}

// Each error counts as "not there", including one that only means the item could not be read.
Boolean FileSpecExists(const FileSpec& spec) {
    CInfoPBRec pb;
    return FileSpecGetCatInfo(spec, pb) == noErr;
}

// The tests of what an item is ask for no more than they answer: a whole
// catalog record of a folder counts its items, which reads the folder, and
// a download folder is looked at for every file that arrives in it.
OSStatus IsFolder(const FileSpec& spec, Boolean& isFolder) {
    // Set before anything can fail, so a caller who ignores the status reads "not a folder".
    isFolder = false;
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoNodeFlags, info);
    if (err == noErr)
        isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    return err;
}

OSStatus IsVisible(const FileSpec& spec, Boolean& isVisible) {
    isVisible = false;
    CInfoPBRec pb;
    OSStatus err = FileSpecGetCatInfo(spec, pb);
    if (err == noErr)
        isVisible = CatInfoIsVisible(pb);
    return err;
}

OSStatus IsPackage(const FileSpec& spec, Boolean& isPackage) {
    isPackage = false;
    CInfoPBRec pb;
    OSStatus err = FileSpecGetCatInfo(spec, pb);
    // For a plain file `err` is noErr here, so the answer is false without an error.
    if (err != noErr || !CatInfoIsFolder(pb))
        return err;
    // A folder is shown as one document when it says so in its Finder flags
    // (has-bundle) or carries one of the bundle extensions.
    if (pb.dirInfo.ioDrUsrWds.fdFlags & 0x2000) {
        isPackage = true;
        return noErr;
    }
    // Each extension is compared with its dot, so "x.mpkg" does not end in ".pkg" and needs an
    // entry of its own.
    static const char* const kExtensions[] = {".app",  ".bundle", ".framework", ".plugin",
                                              ".kext", ".pkg",    ".mpkg"};
    for (const char* ext : kExtensions)
        if (HFSUniStrEndsWith(spec.name, String31(ext))) {
            isPackage = true;
            break;
        }
    return noErr;
}

// Asks the catalog for the parent and does not take it from the spec. `dirID` keeps its value on
// failure.
OSStatus GetParentDirID(const FileSpec& spec, UInt32& dirID) {
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoParentDirID, info);
    if (err == noErr)
        dirID = info.parentDirID;
    return err;
}

OSStatus GetFolderDirID(const FileSpec& spec, UInt32& dirID) {
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoNodeFlags | kFSCatInfoNodeID, info);
    if (err != noErr)
        return err;
    // A file has a node id as well; without this test it would be handed out as the id of a
    // folder.
    if (!(info.nodeFlags & kFSNodeIsDirectoryMask))
        return dirNFErr;
    dirID = info.nodeID;
    return noErr;
}

// Goes from the id to the folder itself and back to a spec, which so holds the folder's own name
// and parent.
OSStatus MakeFolderFileSpec(SInt16 volume, UInt32 dirID, FileSpec& spec) {
    FSRef ref;
    OSStatus err = MakeFolderFSRef(volume, dirID, ref);
    if (err == noErr)
        err = FSRefToFileSpec(ref, spec);
    return err;
}

OSStatus GetFolderItemCount(SInt16 volume, UInt32 dirID, UInt32& count) {
    count = 0;
    FSRef ref;
    OSStatus err = MakeFolderFSRef(volume, dirID, ref);
    FSCatalogInfo info;
    if (err == noErr)
        err =
            FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoValence, &info, nullptr, nullptr, nullptr);
    if (err != noErr)
        return err;
    // A file is an error and not a folder with no items; `count` stays 0 in both failure cases.
    if (!(info.nodeFlags & kFSNodeIsDirectoryMask))
        return dirNFErr;
    count = info.valence;
    return noErr;
}

// On each error the answer is false, so a folder that could not be read is never reported as
// empty.
OSStatus IsFolderEmpty(const FileSpec& spec, Boolean& isEmpty) {
    isEmpty = false;
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoNodeFlags | kFSCatInfoValence, info);
    if (err != noErr)
        return err;
    if (!(info.nodeFlags & kFSNodeIsDirectoryMask))
        return dirNFErr;
    isEmpty = info.valence == 0;
    return noErr;
}

// The catalog holds the Finder information as raw bytes, and FInfo is laid over their start. For a
// folder the same bytes are a DInfo, so type and creator mean nothing there, while the flags still
// do.
OSStatus GetFinderInfo(const FileSpec& spec, FInfo& finderInfo) {
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoFinderInfo, info);
    if (err == noErr)
        std::memcpy(&finderInfo, info.finderInfo, sizeof finderInfo);
    return err;
}

// Replaces type, creator, flags and the rest together. To change a single field, read the record
// with GetFinderInfo, change it and write it back.
OSStatus SetFinderInfo(const FileSpec& spec, const FInfo& finderInfo) {
    FSCatalogInfo info{};
    std::memcpy(info.finderInfo, &finderInfo, sizeof finderInfo);
    return SetCatalogOf(spec, kFSCatInfoFinderInfo, info);
}

OSStatus GetPermissionInfo(const FileSpec& spec, PermissionInfo& permissions) {
    FSCatalogInfo info;
    OSStatus err = CatalogOf(spec, kFSCatInfoPermissions, info);
    if (err == noErr) {
        permissions.ownerID = info.permissions.userID;
        permissions.groupID = info.permissions.groupID;
        permissions.reserved1 = 0;
        permissions.userAccess = info.permissions.userAccess;
        permissions.mode = info.permissions.mode;
        permissions.reserved2 = 0;
    }
    return err;
}

OSStatus GetPermissionMode(const FileSpec& spec, UInt16& mode) {
    PermissionInfo permissions;
    OSStatus err = GetPermissionInfo(spec, permissions);
    if (err == noErr)
        mode = permissions.mode;
    return err;
}

OSStatus SetPermissionMode(const FileSpec& spec, UInt16 mode) {
    FSCatalogInfo info{};
    info.permissions.mode = mode;
    return SetCatalogOf(spec, kFSCatInfoPermissions, info);
}

// There is no status to return, so a failure shows only as the value kUnreadableDate, which
// callers must test for before they compare dates.
CFAbsoluteTime GetContentModDate(const FileSpec& spec) {
    FSCatalogInfo info;
    if (CatalogOf(spec, kFSCatInfoContentMod, info) != noErr)
        return kUnreadableDate;
    return AbsoluteFromUTC(info.contentModDate);
}

// The date goes through UTCFromAbsolute, so one before 1904 is stored as the start of 1904.
OSStatus SetContentModDate(const FileSpec& spec, CFAbsoluteTime date) {
    FSCatalogInfo info{};
    info.contentModDate = UTCFromAbsolute(date);
    return SetCatalogOf(spec, kFSCatInfoContentMod, info);
}

OSStatus SetContentModDate(const FSRef& ref, CFAbsoluteTime date) {
    FSCatalogInfo info{};
    info.contentModDate = UTCFromAbsolute(date);
    return FSSetCatalogInfo(&ref, kFSCatInfoContentMod, &info);
}

OSStatus SetForkContentModDate(FSIORefNum fork, CFAbsoluteTime date) {
    return FSSetForkContentModDate(fork, UTCFromAbsolute(date));
}

// Asks in two steps: first what files and folders share, then what belongs to the kind found.
// `item` is untouched when the first step fails, but partly filled when the second does.
OSStatus GetLocalItemInfo(const FileSpec& spec, LocalItemInfo& item) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    FSCatalogInfo info;
    if (err == noErr)
        err = FSGetCatalogInfo(
            &ref, kFSCatInfoNodeFlags | kFSCatInfoNodeID | kFSCatInfoCreateDate | kFSCatInfoContentMod, &info,
            nullptr, nullptr, nullptr);
    if (err != noErr)
        return err;
    item.creationDate = AbsoluteFromUTC(info.createDate);
    item.modificationDate = AbsoluteFromUTC(info.contentModDate);
    item.isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    if (item.isFolder) {
        // Read before the next call reuses `info`. Type and creator are set to 'fold' because a
        // folder has none of its own.
        item.directoryID = info.nodeID;
        item.creator = 'fold';
        item.type = 'fold';
        item.dataSize = 0;
        item.resourceSize = 0;
        // Only a folder's count reads the folder.
        err = FSGetCatalogInfo(&ref, kFSCatInfoValence, &info, nullptr, nullptr, nullptr);
        // When only the count fails, it is 0 and the error is returned, with the other fields
        // already valid.
        item.itemCount = err == noErr ? info.valence : 0;
        return err;
    }
    item.itemCount = 0;
    // A file has no folder id; this value marks the field as unset.
    item.directoryID = kFileSpecUnsetParent;
    err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info,
                           nullptr, nullptr, nullptr);
    // Dates and kind are already set at this point, but creator, type and sizes are not.
    if (err != noErr)
        return err;
    FInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    item.creator = finder.fdCreator;
    item.type = finder.fdType;
    item.dataSize = info.dataLogicalSize;
    item.resourceSize = info.rsrcLogicalSize;
    return noErr;
}

// ---------------------------------------------------------------------------
// Volumes and file ids

OSStatus GetVolumeRefNumByName(const SafeString& name, SInt16& volume) {
    // Walks the mounted volumes by index, from 1 until the File Manager reports an error, normally
    // nsvErr past the last one. The names are compared byte for byte in UTF-8, so case matters,
    // and of two volumes with one name the first wins.
    String255 wanted(name.View().substr(0, 255));
    HFSUniStr255 volumeName;
    for (ItemCount index = 1;; ++index) {
        FSVolumeRefNum found;
        OSStatus err =
            FSGetVolumeInfo(kFSInvalidVolumeRefNum, index, &found, 0, nullptr, &volumeName, nullptr);
        if (err != noErr)
            return err;
        if (UTF8NameFromUnicode(volumeName.unicode, volumeName.length) == wanted.View()) {
            volume = found;
            return noErr;
        }
    }
}

OSStatus GetVolumeRefNumByIndex(SInt16 index, SInt16& volume) {
    // Index 0 has another meaning for FSGetVolumeInfo: it would look at the volume number instead.
    if (index < 1)
        return nsvErr;
    FSVolumeRefNum found;
    OSStatus err =
        FSGetVolumeInfo(kFSInvalidVolumeRefNum, ItemCount(index), &found, 0, nullptr, nullptr, nullptr);
    if (err == noErr)
        volume = found;
    return err;
}

OSStatus GetVolumeName(SInt16 volume, SafeString& name) {
    HFSUniStr255 volumeName;
    OSStatus err = FSGetVolumeInfo(volume, 0, nullptr, 0, nullptr, &volumeName, nullptr);
    if (err == noErr) {
        std::string bytes = UTF8NameFromUnicode(volumeName.unicode, volumeName.length);
        // At most 255 bytes are handed on, counted in UTF-8 and not in characters, whatever the
        // capacity of `name`.
        name.Assign(std::string_view(bytes).substr(0, 255));
    }
    return err;
}

OSStatus GetVolumeInfo(SInt16 volume, FSVolumeInfo& info) {
    return FSGetVolumeInfo(volume, 0, nullptr, 0xFFFFFFFF, &info, nullptr, nullptr);
}

OSStatus GetExtendedVolumeInfo(SInt16 volume, FSVolumeInfo& info) {
    return FSGetVolumeInfo(volume, 0, nullptr, 0xFFFFFFFF, &info, nullptr, nullptr);
}

// A size that cannot be read, or that is negative as a signed number, counts as the largest signed
// 64-bit value, so a check for enough space passes and does not block the caller. The result
// always fits an SInt64.
UInt64 GetVolumeFreeBytes(SInt16 volume) {
    FSVolumeInfo info;
    if (GetVolumeInfo(volume, info) != noErr || SInt64(info.freeBytes) < 0)
        return 0x7FFFFFFFFFFFFFFFull;
    return info.freeBytes;
}

// Unlike the free bytes, a total that cannot be read is 0; only one too large for an SInt64 is
// held at the largest value.
UInt64 GetVolumeTotalBytes(SInt16 volume) {
    FSVolumeInfo info;
    if (GetVolumeInfo(volume, info) != noErr)
        return 0;
    if (SInt64(info.totalBytes) < 0)
        return 0x7FFFFFFFFFFFFFFFull;
    return info.totalBytes;
}

// A file that already has an id answers fidExists, which is success for a caller who just wants
// the file to have one.
OSStatus CreateFileID(const FileSpec& spec, UInt32& fileID) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSCreateFileID(&ref, &fileID);
    return err == fidExists ? OSStatus(noErr) : err;
}

OSStatus ResolveFileID(SInt16 volume, UInt32 fileID, FileSpec& spec) {
    FSRef ref;
    OSStatus err = FSResolveFileID(volume, fileID, &ref);
    if (err != noErr)
        return err;
    // `classic` is never read. The call is made for its status: an item for which no FSSpec can be
    // made is refused here, before `spec` is written.
    FSSpec classic;
    err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &classic, nullptr);
    if (err == noErr)
        err = FSRefToFileSpec(ref, spec);
    return err;
}

// ---------------------------------------------------------------------------
// Aliases

Boolean IsAliasFile(const FileSpec& spec) {
    // Each failure reads as "not an alias", so false does not prove that the item exists.
    FSRef ref;
    Boolean isAlias = false, isFolder = false;
    if (FileSpecToFSRef(spec, ref) != noErr || FSIsAliasFile(&ref, &isAlias, &isFolder) != noErr)
        return false;
    return isAlias;
}

// Follows a chain of aliases to its end, without dialogs. `spec` is replaced only when it named an
// alias and the whole way succeeded; an ordinary item passes through unchanged with noErr and
// `wasAliased` false.
OSStatus ResolveAliasFileSpec(FileSpec& spec, Boolean& targetIsFolder, Boolean& wasAliased) {
    targetIsFolder = false;
    wasAliased = false;
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err =
            FSResolveAliasFileWithMountFlags(&ref, true, &targetIsFolder, &wasAliased, kResolveAliasFileNoUI);
    if (err == noErr && wasAliased) {
        // Converted into a separate variable, so a failure here leaves the caller's spec as it
        // was.
        FileSpec target;
        err = FSRefToFileSpec(ref, target);
        if (err == noErr)
            spec = target;
    }
    return err;
}

OSStatus ResolveAliasFile(FileSpec& spec) {
    Boolean isFolder, wasAliased;
    return ResolveAliasFileSpec(spec, isFolder, wasAliased);
}

// `wasChanged` reports that the File Manager brought the record in the handle up to date; a caller
// who stores aliases should then store it again. `relativeTo` may be nil, and if it is given but
// cannot be found, nothing is resolved.
OSStatus ResolveAliasRecord(const FileSpec* relativeTo, AliasHandle alias, FileSpec& target,
                            Boolean& wasChanged) {
    wasChanged = false;
    FSRef from, ref;
    if (relativeTo != nullptr)
        if (OSStatus err = FileSpecToFSRef(*relativeTo, from))
            return err;
    OSStatus err =
        FSResolveAliasWithMountFlags(relativeTo ? &from : nullptr, alias, &ref, &wasChanged, kARMNoUI);
    if (err == noErr)
        err = FSRefToFileSpec(ref, target);
    return err;
}

// On success the new handle belongs to the caller. With `relativeTo` the record also holds the way
// from that file to the target.
OSStatus NewAliasRecord(const FileSpec* relativeTo, const FileSpec& target, AliasHandle& alias) {
    alias = nullptr;
    FSRef from, ref;
    if (relativeTo != nullptr)
        if (OSStatus err = FileSpecToFSRef(*relativeTo, from))
            return err;
    OSStatus err = FileSpecToFSRef(target, ref);
    if (err == noErr)
        err = FSNewAlias(relativeTo ? &from : nullptr, &ref, &alias);
    return err;
}

// Asks for one candidate at most, and for no dialogs. Whether the record needs an update is not
// passed on.
OSStatus MatchAliasToFileSpec(AliasHandle alias, FileSpec& target) {
    FSRef candidate;
    short count = 1;
    Boolean needsUpdate = false;
    OSStatus err = FSMatchAliasBulk(nullptr, kARMSearch | kARMNoUI, alias, &count, &candidate, &needsUpdate);
    if (err == noErr)
        err = FSRefToFileSpec(candidate, target);
    return err;
}

// ---------------------------------------------------------------------------
// Forks

OSStatus OpenForkOfFSRef(const FSRef& ref, Boolean dataFork, SInt8 permission, FSIORefNum& fork) {
    // A fork is opened by its Unicode name, and the File Manager is asked for the names of the two
    // standard forks.
    HFSUniStr255 forkName;
    if (dataFork)
        FSGetDataForkName(&forkName);
    else
        FSGetResourceForkName(&forkName);
    return FSOpenFork(&ref, forkName.length, forkName.unicode, permission, &fork);
}

OSStatus OpenFork(const FileSpec& spec, Boolean dataFork, SInt8 permission, FSIORefNum& fork) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = OpenForkOfFSRef(ref, dataFork, permission, fork);
    return err;
}

OSStatus OpenDataFork(const FileSpec& spec, SInt8 permission, FSIORefNum& fork) {
    return OpenFork(spec, true, permission, fork);
}

OSStatus OpenResourceFork(const FileSpec& spec, SInt8 permission, FSIORefNum& fork) {
    return OpenFork(spec, false, permission, fork);
}

OSStatus MyFSCloseFork(FSIORefNum fork) {
    return FSCloseFork(fork);
}

OSStatus MyFSGetForkSize(FSIORefNum fork, SInt64& size) {
    return FSGetForkSize(fork, &size);
}

// Measured from the start, so `size` is the new length itself and not a change to it; a smaller
// one cuts the fork.
OSStatus MyFSSetForkSize(FSIORefNum fork, SInt64 size) {
    return FSSetForkSize(fork, fsFromStart, size);
}

OSStatus MyFSGetForkPosition(FSIORefNum fork, SInt64& position) {
    return FSGetForkPosition(fork, &position);
}

OSStatus MyFSSetForkPosition(FSIORefNum fork, UInt16 positionMode, SInt64 offset) {
    return FSSetForkPosition(fork, positionMode, offset);
}

// A short read is an error even when the File Manager reports none: 7 of 10 bytes with noErr
// become kShortForkReadErr, and `actual` says that 7 bytes of the buffer are filled. Another
// error, such as eofErr, is passed on as it is.
OSStatus ReadFork(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer,
                  ByteCount& actual) {
    actual = 0;
    OSStatus err = FSReadFork(fork, positionMode, offset, count, buffer, &actual);
    if (err == noErr && actual < count)
        err = kShortForkReadErr;
    return err;
}

OSStatus ReadForkExactly(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer) {
    ByteCount actual;
    return ReadFork(fork, positionMode, offset, count, buffer, actual);
}

// The counterpart of ReadForkExactly: noErr means that all `count` bytes were written.
OSStatus WriteForkExactly(FSIORefNum fork, UInt16 positionMode, SInt64 offset, ByteCount count,
                          const void* buffer) {
    ByteCount actual = 0;
    OSStatus err = FSWriteFork(fork, positionMode, offset, count, buffer, &actual);
    if (err == noErr && actual < count)
        err = kShortForkWriteErr;
    return err;
}

// Starts at the fork's mark and moves it on, so calls one after another read consecutive pieces.
OSStatus ReadForkAtMark(FSIORefNum fork, ByteCount count, void* buffer) {
    return ReadForkExactly(fork, fsAtMark, 0, count, buffer);
}

OSStatus WriteForkAtMark(FSIORefNum fork, ByteCount count, const void* buffer) {
    return WriteForkExactly(fork, fsAtMark, 0, count, buffer);
}

// Writes the characters only, with neither a length byte in front nor an end mark, so the reader
// must know where the string stops.
OSStatus WriteStringToFork(FSIORefNum fork, const SafeString& s) {
    return WriteForkAtMark(fork, ByteCount(s.length), s.Chars());
}

// Reads the whole fork from its start, wherever the mark is. On success the handle belongs to the
// caller; an empty fork gives a handle of size 0.
OSStatus ReadOpenForkToHandle(FSIORefNum fork, Handle& h) {
    h = nullptr;
    SInt64 size;
    OSStatus err = MyFSGetForkSize(fork, size);
    if (err != noErr)
        return err;
    // A handle's size is a signed 32-bit number here. A fork of 2147483648 bytes is refused before
    // the cast below could change its size.
    if (size > 0x7FFFFFFF)
        return memFullErr;
    err = MyNewHandle(Size(size), h);
    if (err != noErr)
        return err;
    if (size > 0) {
        // The read gets the bare address of the block, which must not move until the read is over.
        HLock(h);
        err = ReadForkExactly(fork, fsFromStart, 0, ByteCount(size), *h);
        HUnlock(h);
    }
    if (err != noErr)
        MyDisposeHandle(h);
    return err;
}

OSStatus ReadForkToHandle(const FileSpec& spec, Boolean dataFork, Handle& h) {
    h = nullptr;
    FSIORefNum fork;
    OSStatus err = OpenFork(spec, dataFork, fsRdPerm, fork);
    if (err != noErr)
        return err;
    err = ReadOpenForkToHandle(fork, h);
    // The fork is closed whether or not the read succeeded, and a failed close makes the whole
    // call fail.
    KeepFirst(err, MyFSCloseFork(fork));
    if (err != noErr)
        MyDisposeHandle(h);
    return err;
}

OSStatus WriteHandleToOpenFork(FSIORefNum fork, Handle h) {
    if (h == nullptr)
        return nilHandleErr;
    // Kept so that a handle the caller had locked is still locked afterwards; a plain HUnlock
    // would undo that.
    const SInt8 state = HGetState(h);
    const Size size = GetHandleSize(h);
    // Setting the size first cuts off what a longer old content would leave behind: 10 bytes
    // written over 100 leave 10. A volume too full to grow the fork is also noticed before any
    // byte is written.
    OSStatus err = MyFSSetForkSize(fork, size);
    HLock(h);
    if (err == noErr && size > 0)
        err = WriteForkExactly(fork, fsFromStart, 0, ByteCount(size), *h);
    HSetState(h, state);
    return err;
}

OSStatus WriteHandleToFork(const FileSpec& spec, Boolean dataFork, Handle h) {
    FSIORefNum fork;
    OSStatus err = OpenFork(spec, dataFork, fsWrPerm, fork);
    if (err != noErr)
        return err;
    err = WriteHandleToOpenFork(fork, h);
    // The close is checked as well, because an error there can mean that the data did not reach
    // the file.
    KeepFirst(err, MyFSCloseFork(fork));
    return err;
}

// Reads up to `capacity` bytes at the mark, looks for a line end, then puts the mark just behind
// it. From "ab\r\ncd" the first call reads 6 bytes, returns length 2 and sets the mark to 4; the
// second returns "cd".
OSStatus ReadForkLineChars(FSIORefNum fork, UInt8* buffer, UInt32 capacity, UInt32& length) {
    length = 0;
    SInt64 start;
    OSStatus err = MyFSGetForkPosition(fork, start);
    if (err != noErr)
        return err;
    ByteCount got = 0;
    err = FSReadFork(fork, fsAtMark, 0, capacity, buffer, &got);
    // At the end of the fork the read reports eofErr even though it brought bytes; those are the
    // last line. Only a read that brings nothing is the end for the caller.
    if (err == eofErr && got > 0)
        err = noErr;
    if (err != noErr)
        return err;
    UInt32 k = 0;
    while (k < got && buffer[k] != '\r' && buffer[k] != '\n')
        ++k;
    // Without a line end in what was read, all of it is the line and the mark stays where the read
    // left it, so a line longer than the buffer comes in pieces.
    if (k < got) {
        SInt64 next = start + k + 1;
        // CR, LF and the pair CR LF each end one line; the pair is skipped as a whole.
        if (buffer[k] == '\r' && k + 1 < got && buffer[k + 1] == '\n')
            ++next;
        err = MyFSSetForkPosition(fork, fsFromStart, next);
        if (err != noErr)
            return err;
    }
    length = k;
    return noErr;
}

// Reads straight into the string's own characters. The length is set after an error too, to 0,
// since more than the line may have been read into them.
OSStatus ReadForkLine(FSIORefNum fork, SafeString& line) {
    UInt32 length = 0;
    OSStatus err = ReadForkLineChars(fork, line.Chars(), line.capacity, length);
    line.length = SInt32(length);
    return err;
}

// Reading begins at the fork's present mark. The size is taken once, so bytes added later are not
// seen. The reader does not own the fork, which must stay open as long as lines are read.
OSStatus InitForkLineReader(ForkLineReader& reader, FSIORefNum fork) {
    reader.fork = fork;
    reader.bufferStart = 0;
    reader.bufferCount = 0;
    reader.forkSize = 0;
    reader.position = 0;
    OSStatus err = MyFSGetForkSize(fork, reader.forkSize);
    KeepFirst(err, MyFSGetForkPosition(fork, reader.position));
    return err;
}

// Changes the position only; the next read finds out whether the buffer still covers it. The end
// of the fork is allowed, and reading there gives eofErr.
OSStatus SetForkLineReaderPosition(ForkLineReader& reader, SInt64 position) {
    if (position < 0 || position > reader.forkSize)
        return eofErr;
    reader.position = position;
    return noErr;
}

// Returns the next line out of a buffer that slides over the fork in steps of 4096 bytes.
// `position` is the fork offset of the next character; the buffer holds `bufferCount` bytes from
// the offset `bufferStart`. Both are separate from the fork's own mark.
OSStatus ForkLineReaderReadLine(ForkLineReader& reader, SafeString& line) {
    constexpr SInt64 kSlide = 4096;
    line.length = 0;
    if (reader.position >= reader.forkSize)
        return eofErr;
    // The position was moved out of the buffered part, or has reached its end, so nothing in the
    // buffer is of use.
    if (reader.bufferCount > 0 &&
        (reader.position < reader.bufferStart || reader.position >= reader.bufferStart + reader.bufferCount))
        reader.bufferCount = 0;
    bool fill = false;
    if (reader.bufferCount == 0) {
        // Rounded down to a multiple of 4096: position 10000 starts the buffer at 8192.
        reader.bufferStart = reader.position / kSlide * kSlide;
        fill = true;
    } else if (reader.position - reader.bufferStart >= kSlide) {
        // The first 4096 bytes lie before the position and are given up. The rest is moved down
        // with memmove, since the two areas may overlap. The position is inside the buffer here,
        // so `bufferCount` is above 4096 and the subtraction cannot wrap.
        std::memmove(reader.buffer, reader.buffer + kSlide, reader.bufferCount - kSlide);
        reader.bufferStart += kSlide;
        reader.bufferCount -= UInt32(kSlide);
        // When the buffer already reaches the end of the fork there is nothing to add.
        fill = reader.bufferStart + reader.bufferCount < reader.forkSize;
    }
    if (fill) {
        const UInt32 wanted =
            UInt32(std::min<SInt64>(reader.forkSize - reader.bufferStart, sizeof reader.buffer));
        if (wanted > reader.bufferCount) {
            // Reads only what is missing, behind the bytes kept by the slide. The offset counts
            // from the start of the fork, so other users of its mark do not disturb the reader.
            OSStatus err = ReadForkExactly(reader.fork, fsFromStart, reader.bufferStart + reader.bufferCount,
                                           wanted - reader.bufferCount, reader.buffer + reader.bufferCount);
            if (err != noErr) {
                // Drops the buffer, since its state after a failed read is unknown. The position
                // has not moved, so the next call tries the same line again.
                reader.bufferCount = 0;
                return err;
            }
            reader.bufferCount = wanted;
        }
    }
    const UInt32 from = UInt32(reader.position - reader.bufferStart);
    UInt32 k = from;
    while (k < reader.bufferCount && reader.buffer[k] != '\r' && reader.buffer[k] != '\n')
        ++k;
    // A line without an end, such as the last one, runs to the end of the buffered bytes. One that
    // fits also consumes its line end: "abc\r\n" has length 3 and consumes 5.
    UInt32 length = k - from, consumed;
    if (length <= line.capacity) {
        consumed = length;
        if (k < reader.bufferCount)
            consumed +=
                (reader.buffer[k] == '\r' && k + 1 < reader.bufferCount && reader.buffer[k + 1] == '\n') ? 2
                                                                                                         : 1;
    } else {
        // A line too long for the string is handed out in pieces and its end is not consumed yet:
        // 300 characters into a string of 255 give 255, then 45.
        length = line.capacity;
        consumed = length;
    }
    std::memcpy(line.Chars(), reader.buffer + from, length);
    line.length = SInt32(length);
    reader.position += consumed;
    return noErr;
}

namespace {

// Each read and write names its offset from the start of the fork, so the marks do not matter.
// 10000 bytes go in pieces of 4096, 4096 and 1808. An error stops the copy and leaves what was
// written before.
OSStatus CopyChunks(FSIORefNum source, FSIORefNum destination, SInt64 count, SInt64 destinationOffset,
                    Boolean convertLineEnds) {
    UInt8 chunk[4096];
    for (SInt64 offset = 0; offset < count;) {
        const ByteCount n = ByteCount(std::min<SInt64>(count - offset, sizeof chunk));
        OSStatus err = ReadForkExactly(source, fsFromStart, offset, n, chunk);
        if (err != noErr)
            return err;
        // One byte replaces one byte, so the size that the callers set in advance stays right.
        if (convertLineEnds)
            std::replace(chunk, chunk + n, UInt8('\r'), UInt8('\n'));
        err = WriteForkExactly(destination, fsFromStart, destinationOffset + offset, n, chunk);
        if (err != noErr)
            return err;
        offset += SInt64(n);
    }
    return noErr;
}

} // namespace

// The destination gets its final size first, which removes a longer old content and shows a lack
// of space before the copying starts.
OSStatus CopyOpenForkData(FSIORefNum source, FSIORefNum destination, Boolean convertLineEnds) {
    SInt64 size;
    OSStatus err = MyFSGetForkSize(source, size);
    if (err == noErr)
        err = MyFSSetForkSize(destination, size);
    if (err == noErr)
        err = CopyChunks(source, destination, size, 0, convertLineEnds);
    return err;
}

// `end` must be read before the fork grows, since it is where the new bytes begin: 50 bytes added
// to 100 set the size to 150 and are written from 100 on.
OSStatus AppendOpenForkData(FSIORefNum source, FSIORefNum destination, Boolean convertLineEnds) {
    SInt64 size, end;
    OSStatus err = MyFSGetForkSize(source, size);
    if (err == noErr)
        err = MyFSGetForkSize(destination, end);
    if (err == noErr)
        err = MyFSSetForkSize(destination, end + size);
    if (err == noErr)
        err = CopyChunks(source, destination, size, end, convertLineEnds);
    return err;
}

// Both forks are opened here and closed again on each way out. The destination file must exist
// already, as nothing here creates it.
OSStatus CopyForkBetweenFiles(const FileSpec& source, const FileSpec& destination, Boolean dataFork,
                              Boolean convertLineEnds) {
    FSIORefNum from, to;
    OSStatus err = OpenFork(source, dataFork, fsRdPerm, from);
    if (err != noErr)
        return err;
    err = OpenFork(destination, dataFork, fsWrPerm, to);
    if (err == noErr) {
        err = CopyOpenForkData(from, to, convertLineEnds);
        KeepFirst(err, MyFSCloseFork(to));
    }
    // The source was only read, so an error on closing it says nothing about the copy and is left
    // out of the result.
    MyFSCloseFork(from);
    return err;
}

// Both items must be found before anything is exchanged.
OSStatus ExchangeFileSpecs(const FileSpec& a, const FileSpec& b) {
    FSRef refA, refB;
    OSStatus err = FileSpecToFSRef(a, refA);
    if (err == noErr)
        err = FileSpecToFSRef(b, refB);
    if (err == noErr)
        err = FSExchangeObjects(&refA, &refB);
    return err;
}

// ---------------------------------------------------------------------------
// Paths

OSStatus PathMakeRef(const SafeString& path, FSRef& ref, Boolean& isFolder) {
    // Goes by the path up to the first zero byte and at most 2502 bytes of it.
    std::string text = CString(path).substr(0, 2502);
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(text.c_str()), &ref, &isFolder);
    // Something on the way that is not a folder (an alias file, say) is
    // told apart from a missing item.
    if (err == fnfErr && !text.empty() && text[0] == '/')
        err = WhyPathFails(text);
    return err;
}

// "~/x" becomes the user's own home folder and "/x"; "~ann/x" that of the user ann. Other paths
// are passed on as they are. The whole input is copied before the output is written, so both
// parameters may be the same string.
void ExpandTildePath(const SafeString& path, SafeString& expanded) {
    std::string text = CString(path).substr(0, 2502);
    std::string result;
    if (!text.empty() && text[0] == '~') {
        size_t slash = text.find('/');
        // The name lies between the tilde and the slash: in "~ann/x" the slash is at 4, so three
        // characters are taken from 1.
        std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? std::string() : text.substr(slash);
        std::string home;
        // For the user's own folder the environment comes first, and the password database only
        // when HOME is missing or empty.
        if (user.empty()) {
            const char* env = std::getenv("HOME");
            if (env != nullptr)
                home = env;
        }
        if (home.empty()) {
            struct passwd entry, *found = nullptr;
            // The entry's strings are stored in this buffer, so the folder is copied into `home`
            // before the buffer goes.
            std::vector<char> buffer(16384);
            if (user.empty())
                getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
            else
                getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
            if (found != nullptr && found->pw_dir != nullptr)
                home = found->pw_dir;
        }
        if (!home.empty())
            result = home + rest;
    }
    // With no home folder found, the text stays as it was, tilde included.
    if (result.empty())
        result = text;
    String2502 cut(std::string_view(result).substr(0, 2502));
    expanded.Assign(cut);
}

// The File Manager does not follow alias files in the middle of a path; PathMakeRef reports one as
// dirNFErr, and only then is the slower walk tried. A path with a missing item fails at once with
// fnfErr.
OSStatus PathToFSRef(const SafeString& path, FSRef& ref, Boolean& isFolder) {
    OSStatus err = PathMakeRef(path, ref, isFolder);
    if (err == dirNFErr)
        err = PathToFSRefWalk(path, ref, isFolder);
    return err;
}

// Goes down the path one component at a time and resolves alias files on the way. `ref` and
// `isFolder` are written only when the whole path has been walked.
OSStatus PathToFSRefWalk(const SafeString& path, FSRef& ref, Boolean& isFolder) {
    String2502 expanded;
    ExpandTildePath(path, expanded);
    const std::string text = expanded.Str();
    if (text.empty() || text == "/" || text[0] != '/' || text.back() == '/')
        return dirNFErr;

    // `end` is the slash behind the last component handled, or npos when none is left. For
    // "/a/b/c" it is 2 at first; the loop finds the next one at 4 and takes the 4 - 2 - 1 = 1
    // character between them, "b".
    size_t end = text.find('/', 1);
    String2502 first(std::string_view(text).substr(0, end));
    FSRef current;
    Boolean folder = false, wasAliased = false;
    OSStatus err = PathMakeRef(first, current, folder);
    if (err == fnfErr && end != std::string::npos)
        return dirNFErr; // missing on the way, as for every later component
    if (err == noErr)
        err = FSResolveAliasFileWithMountFlags(&current, true, &folder, &wasAliased, kResolveAliasFileNoUI);
    // At the top of each round `current` is the folder that the text before `end` leads to, with
    // aliases resolved.
    while (err == noErr && folder && end != std::string::npos) {
        size_t next = text.find('/', end + 1);
        std::string component =
            text.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        const bool last = next == std::string::npos;
        // Two slashes in a row leave an empty component.
        if (component.empty())
            return fnfErr;
        std::u16string name = UnicodeNameFromUTF8(component);
        FSRef child;
        err = FSMakeFSRefUnicode(&current, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                 kTextEncodingUnknown, &child);
        // The error tells where the gap is: dirNFErr for a folder on the way, fnfErr for the last
        // component.
        if (err == fnfErr && !last)
            return dirNFErr;
        if (err != noErr)
            return err;
        if (!last) {
            // Replaces `child` by the alias's target, so the next component is looked up there and
            // not in the alias file.
            err = FSResolveAliasFileWithMountFlags(&child, true, &folder, &wasAliased, kResolveAliasFileNoUI);
        } else {
            // The last component is not resolved: a path that ends at an alias file gives the
            // alias file itself.
            FSCatalogInfo info;
            err = FSGetCatalogInfo(&child, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
            folder = err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask);
        }
        current = child;
        end = next;
    }
    if (err != noErr)
        return err;
    if (end != std::string::npos)
        return dirNFErr; // stopped at an item that is not a folder
    ref = current;
    isFolder = folder;
    return noErr;
}

OSStatus PathToFileSpec(const SafeString& path, FileSpec& spec, Boolean& isFolder) {
    FSRef ref;
    OSStatus err = PathToFSRef(path, ref, isFolder);
    if (err == noErr)
        err = FSRefToFileSpec(ref, spec);
    return err;
}

// Whether the path leads to a folder is found on the way but not passed on.
OSStatus CFStringPathToFileSpec(CFStringRef path, FileSpec& spec) {
    String2502 text;
    CFStringToPascalString(path, text);
    Boolean isFolder;
    return PathToFileSpec(text, spec, isFolder);
}

OSStatus FSRefToPath(const FSRef& ref, SafeString& path) {
    // An empty text is how FSRefPathString reports failure, as each real path has at least the
    // "/".
    std::string text = FSRefPathString(ref);
    if (text.empty())
        return coreFoundationUnknownErr;
    path.Assign(text);
    return noErr;
}

// On success the caller releases the string. It is nil on each failure, including path bytes of
// which no string can be made.
OSStatus CopyFSRefPath(const FSRef& ref, CFStringRef& path) {
    path = nullptr;
    std::string text = FSRefPathString(ref);
    if (text.empty())
        return coreFoundationUnknownErr;
    path = CFStringCreateWithFileSystemRepresentation(nullptr, text.c_str());
    return path != nullptr ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}

OSStatus FileSpecToPath(const FileSpec& spec, SafeString& path) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSRefToPath(ref, path);
    return err;
}

OSStatus CopyFileSpecPath(const FileSpec& spec, CFStringRef& path) {
    path = nullptr;
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = CopyFSRefPath(ref, path);
    return err;
}

// "Disk:Folder:File" starts at the named volume; ":Folder:File" and a plain "File" start at the
// given volume and folder. Each component before the last must be an existing folder, and its id
// becomes the start for the next.
OSStatus HFSPathToFileSpec(SInt16 volume, UInt32 dirID, const SafeString& path, FileSpec& spec) {
    const std::string text = path.Str();
    // Two colons in a row mean the enclosing folder in such paths; that step is refused here.
    if (text.find("::") != std::string::npos)
        return paramErr;
    std::string rest = text;
    SInt16 vol = volume;
    UInt32 folder = dirID;
    const size_t colon = text.find(':');
    // A colon anywhere but in front makes the first component a volume name, so "Folder:File" is
    // looked up on a volume called "Folder".
    if (colon != std::string::npos && colon != 0) {
        if (colon > 255)
            return bdNamErr;
        OSStatus err = GetVolumeRefNumByName(String255(text.substr(0, colon)), vol);
        if (err == noErr)
            err = VolumeRootDirID(vol, folder);
        if (err != noErr)
            return err;
        rest = text.substr(colon + 1);
    } else if (!rest.empty() && rest[0] == ':') {
        rest.erase(0, 1);
    }
    size_t start = 0;
    for (size_t next; (next = rest.find(':', start)) != std::string::npos; start = next + 1) {
        std::string component = rest.substr(start, next - start);
        if (component.size() > 255)
            return bdNamErr;
        FileSpec step;
        OSStatus err = MakeFileSpec(vol, folder, String255(component), step);
        // Replaces the id with that of the folder just found; a file in this place ends the walk
        // with dirNFErr.
        if (err == noErr)
            err = GetFolderDirID(step, folder);
        if (err != noErr)
            return err;
    }
    std::string last = rest.substr(start);
    // A path that ends in a colon means the folder reached: "Disk:" gives the root folder of that
    // volume.
    if (last.empty())
        return MakeFolderFileSpec(vol, folder, spec);
    if (last.size() > 255)
        return bdNamErr;
    return MakeFileSpec(vol, folder, String255(last), spec);
}

// Builds the path from its end, putting the name of each enclosing folder in front. For f in
// Disk:A:B it grows from "f" over "B:f" and "A:B:f" to "Disk:A:B:f". If A is the base folder it
// stops at ":B:f", the form that HFSPathToFileSpec takes with the same volume and folder.
OSStatus FileSpecToHFSPath(const FileSpec& spec, SInt16 baseVolume, UInt32 baseDirID, SafeString& path) {
    String2502 result(HFSUniStrToString(spec.name));
    // Joined in a second string, because the text goes in front of what is there.
    auto prepend = [&result](const std::string& text) {
        String2502 joined(text);
        joined.Append(result);
        result.Assign(joined);
    };
    OSStatus err = noErr;
    if (spec.parent == fsRtParID) {
        // The item is a volume's root folder: its name is the volume's.
        String255 name;
        // When the volume's name cannot be read, the name from the spec stays.
        if (GetVolumeName(spec.volume, name) == noErr)
            result.Assign(name);
        result.Append(':');
    } else {
        UInt32 current = spec.parent;
        SInt16 volume = spec.volume;
        while (current != fsRtParID) {
            // Tested before the folder's name is added, so the base folder itself does not appear
            // in the path.
            if (volume == baseVolume && current == baseDirID) {
                prepend(":");
                break;
            }
            FSRef folder;
            FSCatalogInfo info;
            HFSUniStr255 name;
            err = MakeFolderFSRef(volume, current, folder);
            if (err == noErr)
                err = FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoParentDirID, &info, &name,
                                       nullptr, nullptr);
            if (err != noErr)
                break;
            std::string mountPoint, folderPath = FSRefPathString(folder);
            // A folder whose path is the volume's mount point is its root. The volume's name goes
            // in there and the climb ends, since the folders above the mount point belong to
            // another volume.
            if (FSVolumeMountPoint(info.volume, mountPoint) == noErr && mountPoint == folderPath) {
                String255 volumeName;
                GetVolumeName(info.volume, volumeName);
                prepend(volumeName.Str() + ":");
                break;
            }
            prepend(HFSUniStrToString(name).Str() + ":");
            // Both parts of the address come from the same record, so the next round looks for the
            // parent on the volume it belongs to.
            current = info.parentDirID;
            volume = info.volume;
        }
    }
    // Assigned after an error as well: the path then holds only the part built so far, and the
    // status says so.
    path.Assign(result);
    return err;
}
