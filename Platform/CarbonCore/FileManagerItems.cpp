// Creating, deleting, renaming, moving and exchanging items; file ids;
// listing folders in bulk; volumes from the mount table.
#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerInternal.h"
#include "CarbonCore/FileManagerNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace fm_internal;

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos)
        return "/";
    return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    return path == "/" ? std::string() : path.substr(path.rfind('/') + 1);
}

int Rename2(const std::string& from, const std::string& to, unsigned flags) {
    return int(syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// Renames without ever replacing an item of the new name. File systems that
// cannot say so atomically get a check first.
OSStatus RenameNoReplace(const std::string& from, const std::string& to) {
    if (Rename2(from, to, RENAME_NOREPLACE) == 0)
        return noErr;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        struct stat st;
        if (lstat(to.c_str(), &st) == 0)
            return dupFNErr;
        if (rename(from.c_str(), to.c_str()) == 0)
            return noErr;
        error = errno;
    }
    if (error == EEXIST)
        return dupFNErr;
    if (error == EXDEV)
        return diffVolErr;
    return OSStatusFromErrno(error);
}

// What sits at an item's sidecar name; kNone for a name that cannot have one.
OSStatus SidecarKindOf(const std::string& path, AppleDoubleKind& kind) {
    kind = AppleDoubleKind::kNone;
    if (path == "/" || !AppleDoubleNameFits(path))
        return noErr;
    return AppleDoubleKindAt(AppleDoubleSidecarPath(path), kind);
}

bool HasSidecar(const std::string& path) {
    AppleDoubleKind kind;
    return SidecarKindOf(path, kind) == noErr && kind == AppleDoubleKind::kSidecar;
}

// Names beginning with "._" are where sidecars live.
bool IsSidecarName(const std::string& diskName) {
    return diskName.size() >= 2 && diskName[0] == '.' && diskName[1] == '_';
}

// How an item's sidecar follows it from `from` to `to`, decided before the
// item moves, so that nothing changes when the sidecar could not follow.
struct SidecarMove {
    bool carry = false;       // the item has a sidecar to take along
    bool clearOrphan = false; // a sidecar without its item waits at the new name
    bool targetFree = true;   // nothing waits at the new sidecar name
};

OSStatus PlanSidecarMove(const std::string& from, const std::string& to, SidecarMove& plan) {
    AppleDoubleKind source, target;
    if (OSStatus err = SidecarKindOf(from, source))
        return err;
    plan.carry = source == AppleDoubleKind::kSidecar;
    // A name too long to carry a sidecar would cost the item its resource
    // fork and Finder information.
    if (plan.carry && !AppleDoubleNameFits(to))
        return errFSNameTooLong;
    if (OSStatus err = SidecarKindOf(to, target))
        return err;
    // A user's own file at the new sidecar name is never replaced.
    if (plan.carry && target == AppleDoubleKind::kForeign)
        return dupFNErr;
    plan.clearOrphan = !plan.carry && target == AppleDoubleKind::kSidecar;
    plan.targetFree = target == AppleDoubleKind::kNone;
    return noErr;
}

// After the item went from `from` to `to`: takes its sidecar along, or
// clears an orphan at the new name so that the item does not adopt it. When
// the sidecar cannot follow, the item goes back and the status is returned.
OSStatus FinishSidecarMove(const std::string& from, const std::string& to, const SidecarMove& plan) {
    if (plan.clearOrphan) {
        unlink(AppleDoubleSidecarPath(to).c_str());
        return noErr;
    }
    if (!plan.carry)
        return noErr;
    const std::string oldSidecar = AppleDoubleSidecarPath(from), newSidecar = AppleDoubleSidecarPath(to);
    OSStatus err = noErr;
    if (plan.targetFree)
        err = RenameNoReplace(oldSidecar, newSidecar);
    else if (rename(oldSidecar.c_str(), newSidecar.c_str()) != 0)
        err = OSStatusFromErrno(errno);
    if (err != noErr)
        RenameNoReplace(to, from);
    return err;
}

// The item just made at `path`, a folder's path from a checked reference and
// a new name: nothing in it needs resolving.
OSErr NewItemRef(const std::string& path, FSRef& ref) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return OSErr(OSStatusFromErrno(errno));
    RefForPath(path, st, &ref);
    return noErr;
}

OSErr FinishNewItem(const FSRef& ref, FSRef* newRef, FSSpec* newSpec, UInt32* newDirID) {
    if (newRef != nullptr)
        *newRef = ref;
    if (newSpec != nullptr || newDirID != nullptr) {
        FSCatalogInfo info;
        const OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, newSpec, nullptr);
        if (err != noErr)
            return OSErr(err);
        if (newDirID != nullptr)
            *newDirID = info.nodeID;
    }
    return noErr;
}

// The path of a new item `name` inside the folder at `folder`, whose status
// `st` a look has just found.
OSErr NewItemPathIn(const std::string& folder, const struct stat& st, UniCharCount nameLength,
                    const UniChar* name, std::string& path) {
    if (!S_ISDIR(st.st_mode))
        return dirNFErr;
    std::string diskName;
    if (OSErr err = FSNameToDiskName(name, nameLength, diskName))
        return err;
    if (IsSidecarName(diskName))
        return bdNamErr;
    if (diskName.size() > NAME_MAX)
        return errFSNameTooLong;
    path = Join(folder, diskName);
    return noErr;
}

// The path of a new item `name` inside the folder `parentRef`.
OSErr NewItemPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, std::string& path) {
    std::string folder;
    struct stat st;
    if (OSStatus err = PathOfRef(parentRef, folder, st))
        return OSErr(err);
    return NewItemPathIn(folder, st, nameLength, name, path);
}

// A sidecar left behind by an item of the same name that is gone would lend
// its Finder information and resource fork to the new item. A user's own
// file of that name stays.
void RemoveStaleSidecar(const std::string& path) {
    if (HasSidecar(path))
        unlink(AppleDoubleSidecarPath(path).c_str());
}

OSErr ApplyNewItemInfo(const FSRef& ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info) {
    whichInfo &= kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoPermissions | kFSCatInfoCreateDate |
                 kFSCatInfoContentMod;
    if (info == nullptr || whichInfo == 0)
        return noErr;
    return FSSetCatalogInfo(&ref, whichInfo, info);
}

// Renames or moves the item at `from` to `to`, never replacing an item, its
// sidecar with it.
OSStatus MoveWithSidecar(const std::string& from, const std::string& to) {
    SidecarGuard guard(from);
    if (OSStatus err = guard.Status())
        return err;
    SidecarMove plan;
    if (OSStatus err = PlanSidecarMove(from, to, plan))
        return err;
    if (OSStatus err = RenameNoReplace(from, to))
        return err;
    if (OSStatus err = FinishSidecarMove(from, to, plan))
        return err;
    NotePathMoved(from, to);
    return noErr;
}

// The paths of two references, each checked to still lead to its item.
OSStatus PathsOfRefs(const FSRef* ref1, std::string& path1, struct stat& st1, const FSRef* ref2,
                     std::string& path2, struct stat& st2) {
    if (OSStatus err = PathOfRef(ref1, path1, st1))
        return err;
    return PathOfRef(ref2, path2, st2);
}

// Makes the file at `path` and gives it the information of FSCreateFileUnicode.
// With `forkRefNum` the descriptor that made the file stays open as the
// file's data fork, opened as FSOpenFork does for `permissions`; without, it
// is closed. A failure leaves neither the file nor a sidecar it was given.
// A file asked for with its content date alone, kept open for writing, is
// made unnamed, dated and locked, and only then given its name (never over
// an item of that name: dupFNErr): a process killed on the way leaves the
// file with its date or no file at all, never one that shows only the
// moment it was made. -1 with errno when the file system makes no unnamed
// files (the caller makes the file by its name then); else the descriptor,
// or -2 with the status in `err`.
int CreateDatedFileAt(const std::string& path, const FSCatalogInfo& catalogInfo, OSErr& err) {
    int fd = open(ParentOf(path).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const UTCDateTime& date = catalogInfo.contentModDate;
    const timespec times[2] = {{0, UTIME_OMIT},
                               {time_t(UnixSecondsFromUTCDateTime(date)),
                                long((UInt64(date.fraction) * 1000000000ull) >> 16)}};
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (futimens(fd, times) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = OSErr(OSStatusFromErrno(errno));
    } else if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return fd;
    } else if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        // No /proc to name the file through: made by its name instead.
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    } else {
        err = OSErr(OSStatusFromErrno(errno));
    }
    close(fd);
    return -2;
}

OSErr CreateFileAt(const std::string& path, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                   SInt8 permissions, FSRef& ref, FSIORefNum* forkRefNum) {
    const bool keep = forkRefNum != nullptr;
    const bool writable = (permissions & fsWrPerm) != 0;
    const int access = !keep ? O_WRONLY : writable ? O_RDWR : O_RDONLY;
    int fd = -1;
    const bool dated = keep && writable && catalogInfo != nullptr && whichInfo == kFSCatInfoContentMod;
    if (dated) {
        OSErr made = noErr;
        fd = CreateDatedFileAt(path, *catalogInfo, made);
        if (fd == -2)
            return made;
    }
    if (fd >= 0) {
        // Dated and locked before it had its name.
        struct stat st;
        OSErr err = fstat(fd, &st) == 0 ? OSErr(noErr) : OSErr(OSStatusFromErrno(errno));
        if (err == noErr) {
            RefForPath(path, st, &ref);
            RemoveStaleSidecar(path);
            err = OSErr(AdoptDataFork(path, fd, st, writable, *forkRefNum));
        }
        if (err != noErr) {
            close(fd);
            unlink(path.c_str());
        }
        return err;
    }
    fd = open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return OSErr(OSStatusFromErrno(errno));
    // The reference is to the file this call made, looked at through its
    // own descriptor.
    struct stat st;
    OSErr err = fstat(fd, &st) == 0 ? OSErr(noErr) : OSErr(OSStatusFromErrno(errno));
    if (err == noErr)
        RefForPath(path, st, &ref);
    const FSCatalogInfoBitmap finder = kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo;
    const FSCatalogInfoBitmap others = kFSCatInfoPermissions | kFSCatInfoCreateDate | kFSCatInfoContentMod;
    if (err == noErr && catalogInfo != nullptr && (whichInfo & finder) != 0 && (whichInfo & others) == 0) {
        // Only a type, a creator or flags: the sidecar is written through
        // the descriptor that made the file, with one look for what a gone
        // item of the same name may have left at its name. A kept
        // descriptor keeps the file's lock.
        err = OSErr(SetNewFileFinderInfo(path, fd, st, whichInfo, *catalogInfo, keep));
        if (!keep)
            fd = -1;
    } else {
        if (!keep) {
            close(fd);
            fd = -1;
        }
        RemoveStaleSidecar(path);
        if (err == noErr)
            err = ApplyNewItemInfo(ref, whichInfo, catalogInfo);
        // A kept descriptor holds the file's lock as the typed path's does;
        // taken only now, since the information above rewrites the sidecar
        // under that same lock.
        if (err == noErr && keep && flock(fd, LOCK_EX | LOCK_NB) != 0)
            err = errno == EWOULDBLOCK ? OSErr(fBsyErr) : OSErr(OSStatusFromErrno(errno));
    }
    if (err == noErr && keep) {
        err = OSErr(AdoptDataFork(path, fd, st, writable, *forkRefNum));
        if (err == noErr)
            fd = -1;
    }
    if (err != noErr) {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
        RemoveStaleSidecar(path);
    }
    return err;
}

} // namespace

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpec* newSpec) {
    std::string path;
    if (OSErr err = NewItemPath(parentRef, nameLength, name, path))
        return err;
    FSRef ref;
    if (OSErr err = CreateFileAt(path, whichInfo, catalogInfo, fsCurPerm, ref, nullptr))
        return err;
    return FinishNewItem(ref, newRef, newSpec, nullptr);
}

OSErr FSCreateFileInFolder(FSVolumeRefNum volume, UInt32 dirID, UniCharCount nameLength, const UniChar* name,
                           FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, SInt8 permissions,
                           FSRef* newRef, FSIORefNum* forkRefNum) {
    std::string folder, path;
    struct stat st {};
    // The program's own folder is taken to be where its id says; when it is
    // gone (the file's name then leads nowhere), the call fails as the look
    // at the folder would have failed it.
    const bool own = InOwnFolder() && dirID != fsRtParID && dirID != fsRtDirID && PathOfNodeID(dirID, folder);
    if (own)
        st.st_mode = S_IFDIR;
    else if (OSErr err = FolderOfID(volume, dirID, folder, st))
        return err;
    if (OSErr err = NewItemPathIn(folder, st, nameLength, name, path))
        return err;
    FSRef ref;
    if (OSErr err = CreateFileAt(path, whichInfo, catalogInfo, permissions, ref, forkRefNum))
        return own && err == fnfErr ? OSErr(dirNFErr) : err;
    if (newRef != nullptr)
        *newRef = ref;
    return noErr;
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpec* newSpec, UInt32* newDirID) {
    std::string path;
    if (OSErr err = NewItemPath(parentRef, nameLength, name, path))
        return err;
    if (mkdir(path.c_str(), 0777) != 0)
        return OSErr(OSStatusFromErrno(errno));
    RemoveStaleSidecar(path);
    FSRef ref;
    OSErr err = NewItemRef(path, ref);
    if (err == noErr)
        err = ApplyNewItemInfo(ref, whichInfo, catalogInfo);
    if (err != noErr) {
        rmdir(path.c_str());
        RemoveStaleSidecar(path);
        return err;
    }
    return FinishNewItem(ref, newRef, newSpec, newDirID);
}

OSErr FSDeleteObject(const FSRef* ref) {
    std::string path;
    struct stat st;
    if (OSStatus err = PathOfRef(ref, path, st))
        return OSErr(err);
    if (path == "/")
        return fBsyErr;
    if (S_ISDIR(st.st_mode)) {
        ForgetKeptFolderLooks();
        std::vector<std::string> names;
        if (OSStatus err = FSListFolderNames(path, names))
            return OSErr(err);
        if (!names.empty())
            return fBsyErr;
        // What is left are sidecars whose items are gone.
        if (rmdir(path.c_str()) != 0) {
            if (errno != ENOTEMPTY && errno != EEXIST)
                return OSErr(OSStatusFromErrno(errno));
            if (DIR* dir = opendir(path.c_str())) {
                while (struct dirent* entry = readdir(dir)) {
                    AppleDoubleKind kind;
                    const std::string inside = Join(path, entry->d_name);
                    if (IsSidecarName(entry->d_name) && AppleDoubleKindAt(inside, kind) == noErr &&
                        kind == AppleDoubleKind::kSidecar)
                        unlink(inside.c_str());
                }
                closedir(dir);
            }
            if (rmdir(path.c_str()) != 0)
                return errno == ENOTEMPTY || errno == EEXIST ? OSErr(fBsyErr)
                                                             : OSErr(OSStatusFromErrno(errno));
        }
    } else if (unlink(path.c_str()) != 0) {
        return OSErr(OSStatusFromErrno(errno));
    }
    RemoveStaleSidecar(path);
    return noErr;
}

OSErr FSDeleteFileAndSidecar(const FSRef* ref) {
    std::string path;
    struct stat st;
    UInt64 device = 0, inode = 0;
    // In the program's own folder the name still leads to the file it was
    // made for: it is not looked at (a folder there fails the unlink).
    if (InOwnFolder() && RefIdentity(ref, path, device, inode)) {
        if (unlink(path.c_str()) != 0)
            return OSErr(OSStatusFromErrno(errno));
    } else if (OSStatus err = PathOfRef(ref, path, st)) {
        return OSErr(err);
    } else if (S_ISDIR(st.st_mode)) {
        return notAFileErr;
    } else if (unlink(path.c_str()) != 0) {
        return OSErr(OSStatusFromErrno(errno));
    }
    if (AppleDoubleNameFits(path))
        unlink(AppleDoubleSidecarPath(path).c_str());
    return noErr;
}

OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, UInt32, FSRef* newRef) {
    std::string path;
    struct stat st;
    if (OSStatus err = PathOfRef(ref, path, st))
        return OSErr(err);
    if (path == "/")
        return paramErr;
    std::string diskName;
    if (OSErr err = FSNameToDiskName(name, nameLength, diskName))
        return err;
    if (IsSidecarName(diskName))
        return bdNamErr;
    if (diskName.size() > NAME_MAX)
        return errFSNameTooLong;
    std::string target = Join(ParentOf(path), diskName);
    if (target != path)
        if (OSStatus err = MoveWithSidecar(path, target))
            return OSErr(err);
    if (newRef != nullptr)
        RefForPath(target, st, newRef);
    return noErr;
}

OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef) {
    std::string path, folder;
    struct stat st, folderStat;
    if (OSStatus err = PathOfRef(ref, path, st))
        return OSErr(err);
    if (OSStatus err = PathOfRef(destDirectory, folder, folderStat))
        return OSErr(err);
    if (!S_ISDIR(folderStat.st_mode))
        return dirNFErr;
    if (st.st_dev != folderStat.st_dev)
        return diffVolErr;
    if (path == "/" || folder == path || folder.compare(0, path.size() + 1, path + "/") == 0)
        return paramErr; // into itself
    std::string target = Join(folder, LeafOf(path));
    if (target != path)
        if (OSStatus err = MoveWithSidecar(path, target))
            return OSErr(err);
    if (newRef != nullptr)
        RefForPath(target, st, newRef);
    return noErr;
}

OSErr FSExchangeObjects(const FSRef* ref, const FSRef* destRef) {
    std::string a, b;
    struct stat sa, sb;
    if (OSStatus err = PathsOfRefs(ref, a, sa, destRef, b, sb))
        return OSErr(err);
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return notAFileErr;
    if (sa.st_dev != sb.st_dev)
        return diffVolErr;
    SidecarGuard guard(a, b);
    if (OSStatus err = guard.Status())
        return OSErr(err);
    AppleDoubleKind kindA, kindB;
    if (OSStatus err = SidecarKindOf(a, kindA))
        return OSErr(err);
    if (OSStatus err = SidecarKindOf(b, kindB))
        return OSErr(err);
    // Each sidecar must be able to take the other's name.
    const bool hasA = kindA == AppleDoubleKind::kSidecar, hasB = kindB == AppleDoubleKind::kSidecar;
    if ((hasA && !AppleDoubleNameFits(b)) || (hasB && !AppleDoubleNameFits(a)))
        return errFSNameTooLong;
    if ((hasA && kindB == AppleDoubleKind::kForeign) || (hasB && kindA == AppleDoubleKind::kForeign))
        return dupFNErr;
    if (Rename2(a, b, RENAME_EXCHANGE) != 0)
        return errno == EINVAL || errno == ENOSYS ? OSErr(unimpErr) : OSErr(OSStatusFromErrno(errno));
    // The sidecars trade places with their contents.
    OSStatus err = noErr;
    if (hasA || hasB) {
        std::string ca = AppleDoubleSidecarPath(a), cb = AppleDoubleSidecarPath(b);
        if (hasA && hasB)
            err = Rename2(ca, cb, RENAME_EXCHANGE) == 0 ? noErr : OSStatusFromErrno(errno);
        else
            err = hasA ? RenameNoReplace(ca, cb) : RenameNoReplace(cb, ca);
        if (err != noErr)
            Rename2(a, b, RENAME_EXCHANGE); // the contents go back to their sidecars
    }
    return OSErr(err);
}

OSErr FSReplaceFileWith(const FSRef* original, const FSRef* replacement, FSRef* result) {
    std::string a, b;
    struct stat sa, sb;
    if (OSStatus err = PathsOfRefs(original, a, sa, replacement, b, sb))
        return OSErr(err);
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return notAFileErr;
    if (sa.st_dev != sb.st_dev)
        return diffVolErr;
    if (a == b)
        return paramErr;
    SidecarGuard guard(a, b);
    if (OSStatus err = guard.Status())
        return OSErr(err);
    AppleDoubleKind kindA, kindB;
    if (OSStatus err = SidecarKindOf(a, kindA))
        return OSErr(err);
    if (OSStatus err = SidecarKindOf(b, kindB))
        return OSErr(err);
    const bool carry = kindB == AppleDoubleKind::kSidecar;
    if (carry && !AppleDoubleNameFits(a))
        return errFSNameTooLong;
    if (carry && kindA == AppleDoubleKind::kForeign)
        return dupFNErr;
    if (rename(b.c_str(), a.c_str()) != 0)
        return OSErr(OSStatusFromErrno(errno));
    if (carry) {
        if (rename(AppleDoubleSidecarPath(b).c_str(), AppleDoubleSidecarPath(a).c_str()) != 0)
            return OSErr(OSStatusFromErrno(errno));
    } else if (kindA == AppleDoubleKind::kSidecar) {
        unlink(AppleDoubleSidecarPath(a).c_str());
    }
    if (result != nullptr)
        RefForPath(a, sb, result);
    return noErr;
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2) {
    std::string a, b;
    struct stat sa, sb;
    if (OSStatus err = PathsOfRefs(ref1, a, sa, ref2, b, sb))
        return OSErr(err);
    if (sa.st_dev != sb.st_dev)
        return diffVolErr;
    return sa.st_ino == sb.st_ino ? OSErr(noErr) : OSErr(paramErr);
}

// ---------------------------------------------------------------------------
// File ids: the low 32 bits of the inode number, found again through the
// paths this process gave ids to, each checked to still hold that inode.

namespace {

struct FileIDTable {
    std::mutex lock;
    std::map<std::pair<UInt64, UInt32>, std::string> paths; // (device, id) -> path
};

FileIDTable& FileIDs() {
    static FileIDTable table;
    return table;
}

UInt32 FileIDOf(ino_t inode) {
    UInt32 id = UInt32(UInt64(inode) ^ (UInt64(inode) >> 32));
    return id < 16 ? id + 16 : id; // clear of the reserved folder ids
}

} // namespace

namespace fm_internal {

OSErr EnterFileID(const std::string& path, const struct stat& st, UInt32& fileID) {
    if (!S_ISREG(st.st_mode))
        return notAFileErr;
    fileID = FileIDOf(st.st_ino);
    std::lock_guard<std::mutex> guard(FileIDs().lock);
    auto key = std::make_pair(UInt64(st.st_dev), fileID);
    auto found = FileIDs().paths.find(key);
    bool existed = found != FileIDs().paths.end();
    FileIDs().paths[key] = path;
    return existed ? OSErr(fidExists) : OSErr(noErr);
}

} // namespace fm_internal

OSErr FSCreateFileID(const FSRef* ref, UInt32* fileID) {
    if (fileID == nullptr)
        return paramErr;
    std::string path;
    struct stat st;
    if (OSStatus err = PathOfRef(ref, path, st))
        return OSErr(err);
    return EnterFileID(path, st, *fileID);
}

OSErr FSResolveFileID(FSVolumeRefNum volume, UInt32 fileID, FSRef* ref) {
    if (ref == nullptr)
        return paramErr;
    dev_t device;
    if (!DeviceForVolume(volume, device))
        return nsvErr;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(FileIDs().lock);
        auto found = FileIDs().paths.find(std::make_pair(UInt64(device), fileID));
        if (found == FileIDs().paths.end())
            return fidNotFoundErr;
        path = found->second;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || st.st_dev != device || FileIDOf(st.st_ino) != fileID)
        return fidNotFoundErr;
    RefForPath(path, st, ref);
    return noErr;
}

// ---------------------------------------------------------------------------
// Bulk listing

struct OpaqueFSIterator {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
    struct timespec changed; // the folder's status change time when opened
    struct timespec modified;
    // No "._" name in the folder when it was read: no item has a sidecar
    // to open (one made since changes the folder, which the caller hears).
    bool noSidecars = false;
};

OSErr FSOpenIterator(const FSRef* container, UInt32 iteratorFlags, FSIterator* iterator) {
    if (iterator == nullptr)
        return paramErr;
    *iterator = nullptr;
    if (iteratorFlags != kFSIterateFlat)
        return paramErr;
    auto it = std::make_unique<OpaqueFSIterator>();
    struct stat st;
    if (OSStatus err = PathOfRef(container, it->folder, st))
        return OSErr(err);
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    it->changed = st.st_ctim;
    it->modified = st.st_mtim;
    struct stat listed;
    if (stat(it->folder.c_str(), &listed) != 0)
        return OSErr(OSStatusFromErrno(errno));
    bool anySidecarNames = true;
    if (OSStatus err = ListFolderNames(it->folder, listed, it->names, anySidecarNames))
        return OSErr(err);
    it->noSidecars = !anySidecarNames;
    *iterator = it.release();
    return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
    if (iterator == nullptr)
        return paramErr;
    delete iterator;
    return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs, HFSUniStr255* names) {
    if (actualObjects != nullptr)
        *actualObjects = 0;
    if (containerChanged != nullptr)
        *containerChanged = false;
    if (iterator == nullptr)
        return paramErr;
    struct stat st;
    if (stat(iterator->folder.c_str(), &st) != 0)
        return OSErr(OSStatusFromErrno(errno));
    if (containerChanged != nullptr)
        *containerChanged = st.st_mtim.tv_sec != iterator->modified.tv_sec ||
                            st.st_mtim.tv_nsec != iterator->modified.tv_nsec ||
                            st.st_ctim.tv_sec != iterator->changed.tv_sec ||
                            st.st_ctim.tv_nsec != iterator->changed.tv_nsec;
    ItemCount done = 0;
    while (done < maximumObjects && iterator->next < iterator->names.size()) {
        std::string path = Join(iterator->folder, iterator->names[iterator->next++]);
        struct stat item;
        if (lstat(path.c_str(), &item) != 0)
            continue; // gone since the folder was read
        FSRef ref;
        RefForPath(path, item, &ref);
        if (whichInfo != kFSCatInfoNone || specs != nullptr || names != nullptr) {
            FSCatalogInfo info;
            FSCatalogInfo* target = catalogInfos ? &catalogInfos[done] : &info;
            // The look just made stands for the item: it is not looked at
            // again to check the reference made from it.
            OSErr err = CatalogInfoOfLook(&ref, path, item, iterator->noSidecars, whichInfo, target,
                                          names ? &names[done] : nullptr, specs ? &specs[done] : nullptr, nullptr);
            // A sidecar that cannot be read costs the item its Finder
            // information and resource fork, not its place in the listing.
            constexpr FSCatalogInfoBitmap kSidecarInfo =
                kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes;
            if (err != noErr && err != fnfErr && (whichInfo & kSidecarInfo)) {
                err = CatalogInfoOfLook(&ref, path, item, iterator->noSidecars, whichInfo & ~kSidecarInfo, target,
                                        names ? &names[done] : nullptr, specs ? &specs[done] : nullptr, nullptr);
                std::memset(target->finderInfo, 0, sizeof target->finderInfo);
                std::memset(target->extFinderInfo, 0, sizeof target->extFinderInfo);
                target->rsrcLogicalSize = target->rsrcPhysicalSize = 0;
            }
            if (err == fnfErr)
                continue;
            if (err != noErr)
                return err;
        }
        if (refs != nullptr)
            refs[done] = ref;
        ++done;
    }
    if (actualObjects != nullptr)
        *actualObjects = done;
    if (done == 0 && maximumObjects > 0)
        return errFSNoMoreItems;
    return noErr;
}

// ---------------------------------------------------------------------------
// Volumes

namespace {

struct Mount {
    std::string mountPoint;
    std::string fsType;
    dev_t device;
    bool readOnly;
};

// Mount points in the mount table escape blanks and backslashes as octal.
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(UInt8(s[i + 1])) &&
            std::isdigit(UInt8(s[i + 2])) && std::isdigit(UInt8(s[i + 3]))) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The mounted file systems, one per device, in mount-table order.
std::vector<Mount> Mounts() {
    std::vector<Mount> mounts;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint, options, field;
        fields >> id >> parent >> majorMinor >> root >> mountPoint >> options;
        while (fields >> field && field != "-") {
        }
        std::string fsType;
        fields >> fsType;
        Mount m;
        m.mountPoint = UnescapeMountField(mountPoint);
        m.fsType = fsType;
        struct stat st;
        if (stat(m.mountPoint.c_str(), &st) != 0)
            continue;
        m.device = st.st_dev;
        m.readOnly = options.compare(0, 2, "ro") == 0 && (options.size() == 2 || options[2] == ',');
        // A later mount over the same point hides the earlier one.
        auto same = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& o) {
            return o.mountPoint == m.mountPoint || o.device == m.device;
        });
        if (same != mounts.end()) {
            if (same->mountPoint == m.mountPoint)
                *same = m;
            continue;
        }
        mounts.push_back(m);
    }
    return mounts;
}

bool FindMount(dev_t device, Mount& mount) {
    for (const auto& m : Mounts())
        if (m.device == device) {
            mount = m;
            return true;
        }
    return false;
}

std::string VolumeNameOf(const std::string& mountPoint) {
    return mountPoint == "/" ? std::string("/") : LeafOf(mountPoint);
}

} // namespace

OSStatus FSVolumeRefNumForPath(const std::string& path, FSVolumeRefNum& volume) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return OSStatusFromErrno(errno);
    volume = VolumeForDevice(st.st_dev);
    return noErr;
}

OSStatus FSVolumeMountPoint(FSVolumeRefNum volume, std::string& mountPoint) {
    dev_t device;
    Mount m;
    if (!DeviceForVolume(volume, device) || !FindMount(device, m))
        return nsvErr;
    mountPoint = m.mountPoint;
    return noErr;
}

OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum* actualVolume,
                      UInt32 whichInfo, FSVolumeInfo* info, HFSUniStr255* volumeName, FSRef* rootDirectory) {
    Mount m;
    if (volume == kFSInvalidVolumeRefNum) {
        auto mounts = Mounts();
        if (volumeIndex < 1 || volumeIndex > mounts.size())
            return nsvErr;
        m = mounts[volumeIndex - 1];
    } else {
        dev_t device;
        if (!DeviceForVolume(volume, device) || !FindMount(device, m))
            return nsvErr;
    }
    if (actualVolume != nullptr)
        *actualVolume = VolumeForDevice(m.device);
    struct stat st;
    if (stat(m.mountPoint.c_str(), &st) != 0)
        return OSErr(OSStatusFromErrno(errno));
    if (rootDirectory != nullptr)
        RefForPath(m.mountPoint, st, rootDirectory);
    if (volumeName != nullptr) {
        std::u16string name = UnicodeNameFromUTF8(VolumeNameOf(m.mountPoint));
        volumeName->length = UInt16(std::min<size_t>(name.size(), 255));
        std::memcpy(volumeName->unicode, name.data(), volumeName->length * sizeof(UniChar));
    }
    if (info != nullptr && whichInfo != 0) {
        *info = FSVolumeInfo{};
        struct statvfs vfs;
        if (statvfs(m.mountPoint.c_str(), &vfs) != 0)
            return OSErr(OSStatusFromErrno(errno));
        UInt64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        info->blockSize = UInt32(std::min<UInt64>(unit, 0xFFFFFFFFu));
        info->totalBytes = UInt64(vfs.f_blocks) * unit;
        info->freeBytes = UInt64(vfs.f_bavail) * unit;
        info->totalBlocks = UInt32(std::min<UInt64>(vfs.f_blocks, 0xFFFFFFFFu));
        info->freeBlocks = UInt32(std::min<UInt64>(vfs.f_bavail, 0xFFFFFFFFu));
        info->fileCount =
            vfs.f_files >= vfs.f_ffree ? UInt32(std::min<UInt64>(vfs.f_files - vfs.f_ffree, 0xFFFFFFFFu)) : 0;
        info->createDate = UTCDateTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        info->modifyDate = UTCDateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (m.readOnly || (vfs.f_flag & ST_RDONLY))
            info->flags |= kFSVolFlagReadOnlyMask;
        info->signature = 'H+';
    }
    return noErr;
}
