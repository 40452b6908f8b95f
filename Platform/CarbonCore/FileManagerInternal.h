// What the files of the File Manager share beyond the public calls: the path
// behind a reference, references of paths, volume numbers of devices, node
// ids of paths and the lock under which sidecars are rewritten or moved.
#pragma once

#include "CarbonCore/FileManager.h"

#include <chrono>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fm_internal {

// The path of a reference, checked to still lead to the same item.
OSStatus PathOfRef(const FSRef* ref, std::string& path, struct stat& st);
void RefForPath(const std::string& path, const struct stat& st, FSRef* ref);
// The path, device and inode a reference was made for, without a look at
// the item; false for no reference, or one whose file the program replaced
// by a rewrite (the item now has another inode).
bool RefIdentity(const FSRef* ref, std::string& path, UInt64& device, UInt64& inode);
FSVolumeRefNum VolumeForDevice(dev_t device);
bool DeviceForVolume(FSVolumeRefNum volume, dev_t& device);
UInt32 NodeIDOfPath(const std::string& path);
// The path a node id was handed out for; false for an id never handed out.
bool PathOfNodeID(UInt32 nodeID, std::string& path);
// FSGetCatalogInfo of the item at `path`, from `st`, a look at it just
// made (a reference checked against it): the item is not looked at again.
// With `noSidecar` the item is known to have no sidecar (its folder's
// listing held none), and none is opened.
OSErr CatalogInfoOfLook(const std::string& path, const struct stat& st, bool noSidecar,
                        FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info, HFSUniStr255* outName,
                        FSRef* parentRef);
// The same with the FSSpec of FSGetCatalogInfo's longer form; `ref` is the
// reference made from `path` and `st`.
OSErr CatalogInfoOfLook(const FSRef* ref, const std::string& path, const struct stat& st, bool noSidecar,
                        FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info, HFSUniStr255* outName,
                        FSSpec* fsSpec, FSRef* parentRef);
// FSListFolderNames, also telling whether the folder held any "._" name
// (a sidecar or a file of such a name): where it held none, no item of the
// listing has a sidecar.
OSStatus ListFolderNames(const std::string& folderPath, const struct stat& known,
                         std::vector<std::string>& names, bool& anySidecarNames);
// Called after the item at `from` was renamed or moved to `to`.
void NotePathMoved(const std::string& from, const std::string& to);

// While an FSKeptFolderLook lives on this thread: what the latest look at
// the folder of that path found (false: none kept), and a look at a folder
// just made, kept for the next steps (anything but a folder is not kept).
bool KeptFolderLook(const std::string& path, struct stat& st);
void KeepFolderLook(const std::string& path, const struct stat& st);
// A folder moved or deleted: no look kept before counts any more.
void ForgetKeptFolderLooks();
// The same for a folder's path as given, resolved (its links followed).
bool KeptResolvedFolder(const std::string& given, std::string& absolute);
void KeepResolvedFolder(const std::string& given, const std::string& absolute);

// Whether an FSOwnFolderItems lives on this thread.
bool InOwnFolder();

// How long a guard keeps trying for an item that another writer holds
// locked before the item counts as busy.
inline constexpr std::chrono::milliseconds kSidecarLockPatience{500};
// A guard of another process that is rewriting the item's sidecar (not a
// writer of the file itself) says so through a read lock on one byte far
// past any file's end; such a holder is done in moments, however long a
// loaded machine makes them, and is waited for this long.
inline constexpr std::chrono::seconds kSidecarWriterPatience{30};
inline constexpr off_t kSidecarWriterMark = off_t(0x7ffffffffffffffe);

// Holds the sidecars of one or two items while they are read and rewritten,
// or moved with their items: the threads of this process take turns through
// a mutex, processes through flock on each item, whose inode stays while its
// sidecar is replaced. What was read before the guard may be stale and is
// read again under it. Status() is fnfErr when an item is no longer at its
// path once it is locked, fBsyErr when another writer (this program's own
// download of the file, or another program) kept it locked throughout.
class SidecarGuard {
public:
    explicit SidecarGuard(const std::string& path, const std::string& other = std::string());
    // `known` is what a look at `path` just found (a reference checked
    // against it): the guard does not look again before it opens the item.
    SidecarGuard(const std::string& path, const struct stat& known);
    // `fd` is open on the item `known` describes (the descriptor that made
    // it): the guard locks it and closes it when done, opening nothing. With
    // `keepOpen` it is left open, and with it the lock, for its owner.
    SidecarGuard(const std::string& path, int fd, const struct stat& known, bool keepOpen = false);
    // For an item whose lock its caller holds through a descriptor of its
    // own, and whose name the caller looked at after taking it: the guard
    // only takes its turn among the threads of this process.
    enum HeldByCaller { kHeldByCaller };
    explicit SidecarGuard(HeldByCaller);
    ~SidecarGuard();
    SidecarGuard(const SidecarGuard&) = delete;
    SidecarGuard& operator=(const SidecarGuard&) = delete;
    OSStatus Status() const { return status_; }
    // The birth time of the item at `path`, when the look through the
    // descriptor the guard opened for it told it.
    bool BirthTime(SInt64& seconds, SInt64& nanoseconds) const {
        seconds = birthSeconds_;
        nanoseconds = birthNanoseconds_;
        return haveBirth_;
    }

private:
    void Take(const std::string& path, const std::string& other, const struct stat* known, int adopted = -1);

    std::unique_lock<std::mutex> lock_;
    int fds_[2] = {-1, -1};
    int kept_ = -1; // the adopted descriptor its owner keeps
    OSStatus status_ = noErr;
    bool haveBirth_ = false;
    SInt64 birthSeconds_ = 0, birthNanoseconds_ = 0;
};
// Gives the file just made at `path` (with mode 0666) the Finder information of `info` (the
// parts `whichInfo` names of kFSCatInfoFinderInfo and kFSCatInfoFinderXInfo)
// in a new sidecar. `fd`, the descriptor that made the file (`st` its status),
// is locked for it and closed, or with `keepOpen` left open and locked. A
// sidecar that an item of the same name left behind goes; a user's own file
// at the sidecar's name fails the call.
OSStatus SetNewFileFinderInfo(const std::string& path, int fd, const struct stat& st,
                              FSCatalogInfoBitmap whichInfo, const FSCatalogInfo& info,
                              bool keepOpen = false);
// The folder a volume and folder id name (id 1 counts as 2, the root),
// looked at once: its path and status. dirNFErr when it is unknown, gone or
// no folder, nsvErr when it lies on another volume (volume 0 accepts any).
OSErr FolderOfID(FSVolumeRefNum volume, UInt32 dirID, std::string& path, struct stat& st);
// Enters `fd`, open on the file at `path` (`st` its status), as an open data
// fork, which owns it from then on (closing the fork closes it) unless the
// call fails.
OSStatus AdoptDataFork(const std::string& path, int fd, const struct stat& st, bool writable,
                       FSIORefNum& refNum);
// The file id of the file at `path` (`st` its status, just looked at),
// entered for FSResolveFileID: FSCreateFileID without the look.
OSErr EnterFileID(const std::string& path, const struct stat& st, UInt32& fileID);
// The file (device, oldInode) was replaced by the program's own rewrite with
// the file newInode: references made for the old file lead to the new one.
void NoteFileReplaced(UInt64 device, UInt64 oldInode, UInt64 newInode);

} // namespace fm_internal
