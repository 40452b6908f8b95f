#include "CarbonCore/FileManagerNames.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerInternal.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// A name from outside as it is stored on disk; bdNamErr for names that
// would not name an item inside the folder.
OSErr DiskNameFromUTF8(std::string name, std::string& diskName) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return bdNamErr;
    for (char& c : name)
        if (c == '/')
            c = ':';
    diskName = name;
    return noErr;
}

std::string JoinToFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The item at `path`, the path of a folder taken from a reference (its links
// resolved when the reference was made, the folder itself checked since) and
// a name: nothing in it needs resolving again. References are made from a
// folder and a name all the time, for every look at an item.
OSStatus ChildRef(const std::string& path, FSRef* ref, std::string* found, struct stat* status) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return OSStatusFromErrno(errno);
    fm_internal::RefForPath(path, st, ref);
    if (found != nullptr)
        *found = path;
    if (status != nullptr)
        *status = st;
    return noErr;
}

// The item `name` inside `folder` (a reference's path); other normal forms
// of the name are tried when the spelling given is not on disk. `found` and
// `look`, when given, are the item's path and what the look at it found.
OSErr LookUpChild(const std::string& folder, const std::string& name, FSRef* ref,
                  std::string* found = nullptr, struct stat* look = nullptr) {
    OSStatus err = ChildRef(JoinToFolder(folder, name), ref, found, look);
    if (err != fnfErr)
        return OSErr(err);
    // A name in ASCII has no other normal form (most names, and every name
    // looked up before its item is made).
    if (std::all_of(name.begin(), name.end(), [](char c) { return UInt8(c) < 0x80; }))
        return fnfErr;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* forms[] = {icu::Normalizer2::getNFCInstance(status),
                                       icu::Normalizer2::getNFDInstance(status)};
    if (U_FAILURE(status))
        return fnfErr;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    for (const icu::Normalizer2* form : forms) {
        UErrorCode s = U_ZERO_ERROR;
        icu::UnicodeString normal = form->normalize(text, s);
        std::string other;
        normal.toUTF8String(other);
        if (U_FAILURE(s) || other == name)
            continue;
        err = ChildRef(JoinToFolder(folder, other), ref, found, look);
        if (err != fnfErr)
            return OSErr(err);
    }
    return fnfErr;
}

// The first bytes of a UTF-8 name that fit `limit`, cut between characters.
std::string CutUTF8(const std::string& s, size_t limit) {
    if (s.size() <= limit)
        return s;
    size_t n = limit;
    while (n > 0 && (UInt8(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A name too long for an FSSpec is written as the start of the name, "#",
// the item's id in hexadecimal and the name's extension, so that the FSSpec
// still leads to the item (ids: file ids for files, node ids for folders).
std::string ShortName(const std::string& name, const FSRef& ref, const FSCatalogInfo& info) {
    const bool isFolder = info.nodeFlags & kFSNodeIsDirectoryMask;
    UInt32 id = info.nodeID;
    if (!isFolder) {
        OSErr err = FSCreateFileID(&ref, &id);
        if (err != noErr && err != fidExists)
            return CutUTF8(name, 63);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%X", unsigned(id));
    std::string extension;
    size_t dot = name.rfind('.');
    if (!isFolder && dot != std::string::npos && dot > 0 && name.size() - dot <= 8)
        extension = name.substr(dot);
    std::string suffix = hex + extension;
    return CutUTF8(name, 63 - suffix.size()) + suffix;
}

// The item a shortened name stands for, when it lies in `folder`.
OSErr LookUpShortName(FSVolumeRefNum volume, const std::string& folder, const std::string& name, FSRef* ref) {
    size_t mark = name.rfind('#');
    if (mark == std::string::npos || mark + 1 >= name.size())
        return fnfErr;
    size_t end = mark + 1;
    while (end < name.size() && std::isxdigit(UInt8(name[end])))
        ++end;
    if (end == mark + 1 || (end < name.size() && name[end] != '.'))
        return fnfErr;
    const UInt32 id = UInt32(std::strtoul(name.substr(mark + 1, end - mark - 1).c_str(), nullptr, 16));
    const std::string head = name.substr(0, mark);
    FSRef found;
    if (FSResolveFileID(volume, id, &found) != noErr && FSMakeFolderRef(volume, id, &found) != noErr)
        return fnfErr;
    std::string path = FSRefPathString(found);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || (slash == 0 ? std::string("/") : path.substr(0, slash)) != folder ||
        path.compare(slash + 1, head.size(), head) != 0)
        return fnfErr;
    *ref = found;
    return noErr;
}

} // namespace

OSErr FSNameToDiskName(const UniChar* name, UniCharCount nameLength, std::string& diskName) {
    if (nameLength > 0 && !name)
        return paramErr;
    return DiskNameFromUTF8(UTF8NameFromUnicode(name, nameLength), diskName);
}

namespace {

// The folders looked at while an FSKeptFolderLook lives on the thread, the
// latest last: a few, as the steps of one item look at its folder and at
// the folder above it.
struct KeptFolder {
    UInt32 dirID = 0;
    std::string path;
    struct stat st {};
};
struct KeptFolderLooks {
    int scopes = 0;
    std::vector<KeptFolder> folders;
    // Folder paths as given, and as resolved (its links followed).
    std::vector<std::pair<std::string, std::string>> resolved;
};
constexpr size_t kMostKeptFolders = 4;
thread_local KeptFolderLooks tKeptFolders;

const KeptFolder* FindKept(UInt32 dirID) {
    if (tKeptFolders.scopes == 0)
        return nullptr;
    for (const KeptFolder& kept : tKeptFolders.folders)
        if (kept.dirID == dirID)
            return &kept;
    return nullptr;
}

void Keep(UInt32 dirID, const std::string& path, const struct stat& st) {
    if (tKeptFolders.scopes == 0)
        return;
    auto& folders = tKeptFolders.folders;
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [dirID](const KeptFolder& kept) { return kept.dirID == dirID; }),
                  folders.end());
    if (folders.size() == kMostKeptFolders)
        folders.erase(folders.begin());
    folders.push_back({dirID, path, st});
}

} // namespace

FSKeptFolderLook::FSKeptFolderLook() {
    ++tKeptFolders.scopes;
}

FSKeptFolderLook::~FSKeptFolderLook() {
    if (--tKeptFolders.scopes == 0) {
        tKeptFolders.folders.clear();
        tKeptFolders.resolved.clear();
    }
}

namespace fm_internal {

bool KeptFolderLook(const std::string& path, struct stat& st) {
    if (tKeptFolders.scopes == 0)
        return false;
    for (const KeptFolder& kept : tKeptFolders.folders)
        if (kept.path == path) {
            st = kept.st;
            return true;
        }
    return false;
}

void ForgetKeptFolderLooks() {
    tKeptFolders.folders.clear();
    tKeptFolders.resolved.clear();
}

bool KeptResolvedFolder(const std::string& given, std::string& absolute) {
    if (tKeptFolders.scopes == 0)
        return false;
    for (const auto& [text, resolved] : tKeptFolders.resolved)
        if (text == given) {
            absolute = resolved;
            return true;
        }
    return false;
}

void KeepResolvedFolder(const std::string& given, const std::string& absolute) {
    if (tKeptFolders.scopes == 0)
        return;
    auto& resolved = tKeptFolders.resolved;
    if (resolved.size() == kMostKeptFolders)
        resolved.erase(resolved.begin());
    resolved.emplace_back(given, absolute);
}

void KeepFolderLook(const std::string& path, const struct stat& st) {
    if (tKeptFolders.scopes > 0 && S_ISDIR(st.st_mode))
        Keep(NodeIDOfPath(path), path, st);
}

// Whether the volume is mounted directly in the folder: the folder is then
// the parent of the volume's root folder, though it lies on another volume.
bool HoldsMountPointOf(const std::string& folder, FSVolumeRefNum volume) {
    std::string mountPoint;
    if (FSVolumeMountPoint(volume, mountPoint) != noErr || mountPoint.size() < 2 || mountPoint.front() != '/')
        return false;
    const size_t slash = mountPoint.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : mountPoint.substr(0, slash);
    std::string given = folder;
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    return parent == given;
}

OSErr FolderOfID(FSVolumeRefNum volume, UInt32 dirID, std::string& path, struct stat& st) {
    const UInt32 id = dirID == fsRtParID ? UInt32(fsRtDirID) : dirID;
    if (const KeptFolder* kept = FindKept(id);
        kept != nullptr && (volume == 0 || fm_internal::VolumeForDevice(kept->st.st_dev) == volume)) {
        path = kept->path;
        st = kept->st;
        return noErr;
    }
    if (id == fsRtDirID)
        path.assign(1, '/');
    else if (!fm_internal::PathOfNodeID(id, path))
        return dirNFErr;
    // An id stands for the path it was handed out for, a path whose links
    // were resolved then: the folder is looked at there, not resolved again.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? OSErr(dirNFErr) : OSErr(OSStatusFromErrno(errno));
    if (!S_ISDIR(st.st_mode))
        return dirNFErr;
    // The root folder holds the mount points of the other volumes, so it
    // serves as the parent folder on every volume; so does any folder a
    // volume is mounted in, for that volume's root folder.
    if (id != fsRtDirID && volume != 0 && fm_internal::VolumeForDevice(st.st_dev) != volume &&
        !HoldsMountPointOf(path, volume))
        return nsvErr;
    Keep(id, path, st);
    return noErr;
}

} // namespace fm_internal

OSErr FSMakeFolderRef(FSVolumeRefNum volume, UInt32 dirID, FSRef* folderRef) {
    if (!folderRef)
        return paramErr;
    std::string path;
    struct stat st;
    if (OSErr err = fm_internal::FolderOfID(volume, dirID, path, st))
        return err;
    fm_internal::RefForPath(path, st, folderRef);
    return noErr;
}

namespace {

// The item of the name in the folder of the id; `path` and `st` (when given)
// receive its path and the look that found it.
OSErr LookUpInFolder(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength, const UniChar* name,
                     FSRef* newRef, std::string* path = nullptr, struct stat* st = nullptr) {
    std::string folder;
    struct stat folderLook;
    if (OSErr err = fm_internal::FolderOfID(volume, dirID, folder, folderLook))
        return err;
    std::string diskName;
    if (OSErr err = FSNameToDiskName(name, nameLength, diskName))
        return err;
    return LookUpChild(folder, diskName, newRef, path, st);
}

} // namespace

OSErr FSMakeFSRefInFolder(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength, const UniChar* name,
                          FSRef* newRef) {
    if (!newRef)
        return paramErr;
    return LookUpInFolder(volume, dirID, nameLength, name, newRef);
}

OSErr FSMakeFSRefInFolderAndInside(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength,
                                   const UniChar* name, FSRef* newRef, UInt32* folderID,
                                   UniCharCount innerLength, const UniChar* innerName, FSRef* innerRef,
                                   OSErr* innerErr) {
    if (!newRef || !folderID || !innerRef || !innerErr || (innerLength > 0 && !innerName))
        return paramErr;
    *folderID = 0;
    *innerErr = fnfErr;
    std::string path;
    struct stat st;
    if (OSErr err = LookUpInFolder(volume, dirID, nameLength, name, newRef, &path, &st))
        return err;
    if (!S_ISDIR(st.st_mode))
        return noErr;
    *folderID = fm_internal::NodeIDOfPath(path);
    Keep(*folderID, path, st);
    // What FolderOfID asks of a folder it is given, from the look just made.
    std::string diskName;
    if (!innerName)
        return noErr;
    if (volume != 0 && fm_internal::VolumeForDevice(st.st_dev) != volume)
        *innerErr = nsvErr;
    else if ((*innerErr = FSNameToDiskName(innerName, innerLength, diskName)) == noErr)
        *innerErr = LookUpChild(path, diskName, innerRef);
    return noErr;
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
    if (!source || !newRef)
        return paramErr;
    FSRef folder;
    OSErr err = FSMakeFolderRef(source->vRefNum, UInt32(source->parID), &folder);
    if (err != noErr)
        return err;
    // Parent id 1: the item is the root folder, whatever its name.
    if (UInt32(source->parID) == fsRtParID || source->name[0] == 0) {
        *newRef = folder;
        return noErr;
    }
    std::string diskName;
    err = DiskNameFromUTF8(std::string(reinterpret_cast<const char*>(source->name + 1), source->name[0]),
                           diskName);
    if (err != noErr)
        return err;
    const std::string folderPath = FSRefPathString(folder);
    err = LookUpChild(folderPath, diskName, newRef);
    // Only a name that fills the FSSpec can be a shortened one (cut between
    // characters, it may end up to three bytes short).
    if (err == fnfErr && source->name[0] >= 60)
        err = LookUpShortName(source->vRefNum, folderPath, diskName, newRef);
    return err;
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, TextEncoding,
                         FSRef* newRef) {
    if (!parentRef || !newRef)
        return paramErr;
    std::string diskName;
    OSErr err = FSNameToDiskName(name, nameLength, diskName);
    if (err != noErr)
        return err;
    std::string folder;
    struct stat st;
    if (OSStatus status = fm_internal::PathOfRef(parentRef, folder, st))
        return OSErr(status);
    if (!S_ISDIR(st.st_mode))
        return dirNFErr;
    return LookUpChild(folder, diskName, newRef);
}

namespace {

// The item's facts when the caller has just looked at it.
struct ItemLook {
    const std::string& path;
    const struct stat& st;
    bool noSidecar;
};

OSErr CatalogInfoWithSpec(const FSRef* ref, const ItemLook* look, FSCatalogInfoBitmap whichInfo,
                          FSCatalogInfo* catalogInfo, HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    FSCatalogInfo local;
    FSCatalogInfo* info = catalogInfo ? catalogInfo : &local;
    HFSUniStr255 name;
    // Only what is asked for is looked up: the parent's reference costs a
    // look at the parent folder.
    const FSCatalogInfoBitmap which =
        whichInfo | kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoParentDirID | kFSCatInfoNodeID;
    HFSUniStr255* const wantedName = outName || fsSpec ? &name : nullptr;
    OSErr err = look != nullptr ? fm_internal::CatalogInfoOfLook(look->path, look->st, look->noSidecar, which,
                                                                 info, wantedName, parentRef)
                                : FSGetCatalogInfo(ref, which, info, wantedName, parentRef);
    if (err != noErr)
        return err;

    if (outName)
        *outName = name;
    if (fsSpec) {
        std::memset(fsSpec, 0, sizeof *fsSpec);
        fsSpec->vRefNum = info->volume;
        fsSpec->parID = SInt32(info->parentDirID);
        std::string bytes = UTF8NameFromUnicode(name.unicode, name.length);
        if (bytes.size() > 63)
            bytes = ShortName(bytes, *ref, *info);
        fsSpec->name[0] = UInt8(bytes.size());
        std::memcpy(fsSpec->name + 1, bytes.data(), bytes.size());
    }
    return noErr;
}

} // namespace

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    return CatalogInfoWithSpec(ref, nullptr, whichInfo, catalogInfo, outName, fsSpec, parentRef);
}

OSErr fm_internal::CatalogInfoOfLook(const FSRef* ref, const std::string& path, const struct stat& st,
                                     bool noSidecar, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info,
                                     HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    const ItemLook look{path, st, noSidecar};
    return CatalogInfoWithSpec(ref, &look, whichInfo, info, outName, fsSpec, parentRef);
}
