#include "CarbonCore/FileManager.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FileManagerInternal.h"
#include "CarbonCore/UTF8Append.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Interned paths, volumes and node ids

// Node ids of items other than the root are their index in the path table
// plus this, so that they never meet fsRtParID and fsRtDirID.
constexpr UInt32 kFirstNodeID = 100;
constexpr UInt32 kRefMagic = 'FSrf';

class PathTable {
public:
    UInt32 Intern(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = index_.find(path);
        if (found != index_.end())
            return found->second;
        UInt32 index = UInt32(paths_.size());
        paths_.push_back(path);
        index_.emplace(path, index);
        return index;
    }
    bool Lookup(UInt32 index, std::string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= paths_.size())
            return false;
        path = paths_[index];
        return true;
    }
    // The item at `from` (and so everything inside it) now lives at `to`:
    // the entries follow it, so references and folder ids handed out before
    // keep naming the same items.
    void Move(const std::string& from, const std::string& to) {
        std::lock_guard<std::mutex> guard(lock_);
        for (UInt32 i = 0; i < paths_.size(); ++i) {
            std::string& path = paths_[i];
            bool inside = path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                          path[from.size()] == '/';
            if (path != from && !inside)
                continue;
            auto found = index_.find(path);
            if (found != index_.end() && found->second == i)
                index_.erase(found);
            path = to + path.substr(from.size());
            index_[path] = i;
        }
    }

private:
    std::mutex lock_;
    std::deque<std::string> paths_;
    std::unordered_map<std::string, UInt32> index_;
};

PathTable& Paths() {
    static PathTable table;
    return table;
}

class VolumeTable {
public:
    FSVolumeRefNum RefNumFor(dev_t device) {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i] == device)
                return FSVolumeRefNum(-100 - SInt32(i));
        devices_.push_back(device);
        return FSVolumeRefNum(-100 - SInt32(devices_.size() - 1));
    }
    bool DeviceFor(FSVolumeRefNum refNum, dev_t& device) {
        std::lock_guard<std::mutex> guard(lock_);
        SInt32 index = -100 - SInt32(refNum);
        if (index < 0 || size_t(index) >= devices_.size())
            return false;
        device = devices_[size_t(index)];
        return true;
    }

private:
    std::mutex lock_;
    std::vector<dev_t> devices_;
};

VolumeTable& Volumes() {
    static VolumeTable table;
    return table;
}

struct RefData {
    UInt32 magic;
    UInt32 pathIndex;
    UInt64 device;
    UInt64 inode;
};
static_assert(sizeof(RefData) <= sizeof(FSRef));

void MakeRef(const std::string& path, const struct stat& st, FSRef* ref) {
    RefData data{kRefMagic, Paths().Intern(path), UInt64(st.st_dev), UInt64(st.st_ino)};
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &data, sizeof data);
}

// Files the program rewrote through a copy: (device, old inode) -> the inode
// that took its place, kept pointing at the newest one.
struct ReplacedFiles {
    std::mutex lock;
    std::map<std::pair<UInt64, UInt64>, UInt64> next;
};

ReplacedFiles& Replaced() {
    static ReplacedFiles table;
    return table;
}

bool ReplacedBy(UInt64 device, UInt64 inode, UInt64 current) {
    ReplacedFiles& r = Replaced();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.next.find({device, inode});
    return it != r.next.end() && it->second == current;
}

// The path of a reference, checked to still lead to the same item.
OSStatus ResolveRef(const FSRef* ref, std::string& path, struct stat& st) {
    if (ref == nullptr)
        return paramErr;
    RefData data;
    std::memcpy(&data, ref->hidden, sizeof data);
    if (data.magic != kRefMagic || !Paths().Lookup(data.pathIndex, path))
        return errFSBadFSRef;
    if (!fm_internal::KeptFolderLook(path, st)) {
        if (lstat(path.c_str(), &st) != 0)
            return OSStatusFromErrno(errno);
        fm_internal::KeepFolderLook(path, st);
    }
    if (UInt64(st.st_dev) != data.device ||
        (UInt64(st.st_ino) != data.inode && !ReplacedBy(data.device, data.inode, UInt64(st.st_ino))))
        return fnfErr;
    return noErr;
}

std::string ParentPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos)
        return "/";
    return path.substr(0, slash);
}

std::string LeafName(const std::string& path) {
    if (path == "/")
        return std::string();
    return path.substr(path.rfind('/') + 1);
}

UInt32 NodeIDForPath(const std::string& path) {
    if (path == "/")
        return fsRtDirID;
    return kFirstNodeID + Paths().Intern(path);
}

// ---------------------------------------------------------------------------
// Byte order of the Finder information in the sidecar

FInfo FInfoFromStored(const UInt8* b) {
    FInfo f;
    f.fdType = GetBE32(b);
    f.fdCreator = GetBE32(b + 4);
    f.fdFlags = GetBE16(b + 8);
    f.fdLocation.v = SInt16(GetBE16(b + 10));
    f.fdLocation.h = SInt16(GetBE16(b + 12));
    f.fdFldr = SInt16(GetBE16(b + 14));
    return f;
}

void StoreFInfo(const FInfo& f, UInt8* b) {
    PutBE32(b, f.fdType);
    PutBE32(b + 4, f.fdCreator);
    PutBE16(b + 8, f.fdFlags);
    PutBE16(b + 10, UInt16(f.fdLocation.v));
    PutBE16(b + 12, UInt16(f.fdLocation.h));
    PutBE16(b + 14, UInt16(f.fdFldr));
}

FXInfo FXInfoFromStored(const UInt8* b) {
    FXInfo x;
    x.fdIconID = SInt16(GetBE16(b));
    for (int i = 0; i < 3; ++i)
        x.fdReserved[i] = SInt16(GetBE16(b + 2 + 2 * i));
    x.fdScript = SInt8(b[8]);
    x.fdXFlags = SInt8(b[9]);
    x.fdComment = SInt16(GetBE16(b + 10));
    x.fdPutAway = SInt32(GetBE32(b + 12));
    return x;
}

void StoreFXInfo(const FXInfo& x, UInt8* b) {
    PutBE16(b, UInt16(x.fdIconID));
    for (int i = 0; i < 3; ++i)
        PutBE16(b + 2 + 2 * i, UInt16(x.fdReserved[i]));
    b[8] = UInt8(x.fdScript);
    b[9] = UInt8(x.fdXFlags);
    PutBE16(b + 10, UInt16(x.fdComment));
    PutBE32(b + 12, UInt32(x.fdPutAway));
}

// ---------------------------------------------------------------------------
// Sidecars

// Read-modify-write of sidecars by the threads of this process happens one at
// a time.
std::mutex& SidecarLock() {
    static std::mutex lock;
    return lock;
}

thread_local int tUnsyncedSidecars = 0;
thread_local int tOwnFolderItems = 0;
std::atomic<UInt64> gSyncedSidecarWrites{0};

// Whether the sidecar about to be written is synced, counted when it is.
bool SidecarWriteIsDurable() {
    if (tUnsyncedSidecars > 0)
        return false;
    gSyncedSidecarWrites.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool CanHaveSidecar(const std::string& path) {
    return path != "/" && AppleDoubleNameFits(path);
}

// Whether a sidecar with these contents would say nothing that its absence
// does not: no Finder information, nothing after it, an empty resource fork
// (contents read from no sidecar at all are all empty).
bool CarriesNothing(const AppleDoubleContents& contents) {
    static const UInt8 kNothing[kAppleDoubleFinderInfoSize] = {};
    return std::memcmp(contents.finderInfo, kNothing, sizeof kNothing) == 0 &&
           std::all_of(contents.finderInfoTail.begin(), contents.finderInfoTail.end(),
                       [](UInt8 byte) { return byte == 0; }) &&
           contents.resourceLength == 0;
}

// The sidecar that would carry nothing goes, as a new file gets none.
OSStatus RemoveEmptySidecar(const std::string& path, AppleDoubleKind kind) {
    if (kind != AppleDoubleKind::kSidecar)
        return noErr;
    if (unlink(AppleDoubleSidecarPath(path).c_str()) != 0 && errno != ENOENT)
        return OSStatusFromErrno(errno);
    return noErr;
}

// Opens and reads the item's sidecar. No sidecar, a foreign file at its name
// (the item then has none) or a name that cannot have one gives noErr with
// `fd` -1 and empty contents; `kind` says which.
OSStatus OpenSidecar(const std::string& path, AppleDoubleContents& contents, int& fd,
                     AppleDoubleKind* kind = nullptr) {
    contents = AppleDoubleContents();
    fd = -1;
    AppleDoubleKind found = AppleDoubleKind::kNone;
    AppleDoubleHead head;
    OSStatus err =
        CanHaveSidecar(path) ? OpenAppleDouble(AppleDoubleSidecarPath(path), found, fd, &head) : noErr;
    if (kind != nullptr)
        *kind = found;
    if (err != noErr || fd < 0)
        return err;
    err = ReadAppleDouble(fd, contents, &head);
    if (err != noErr) {
        close(fd);
        fd = -1;
    }
    return err;
}

OSStatus ReadSidecar(const std::string& path, AppleDoubleContents& contents) {
    int fd;
    OSStatus err = OpenSidecar(path, contents, fd);
    if (fd >= 0)
        close(fd);
    return err;
}

// Opens the sidecar that is about to be replaced: what sits at its name must
// be a sidecar or nothing, never a user's own file.
OSStatus OpenSidecarForUpdate(const std::string& path, AppleDoubleContents& contents, int& fd) {
    AppleDoubleKind kind;
    OSStatus err = OpenSidecar(path, contents, fd, &kind);
    if (err == noErr && kind == AppleDoubleKind::kForeign)
        return dupFNErr;
    return err;
}

bool BirthTime(const std::string& path, SInt64& seconds, SInt64& nanoseconds) {
    struct statx stx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 ||
        !(stx.stx_mask & STATX_BTIME))
        return false;
    seconds = stx.stx_btime.tv_sec;
    nanoseconds = stx.stx_btime.tv_nsec;
    return true;
}

// Dates that the file system cannot keep (a creation date other than the
// birth time, a backup date) are kept in extended attributes of the item, as
// Unix seconds in decimal, since the sidecar has no room for them that Mac
// OS X would accept. A file system without extended attributes keeps only
// what it keeps itself.
constexpr char kCreationDateAttribute[] = "user.varnlode.creationdate";
constexpr char kBackupDateAttribute[] = "user.varnlode.backupdate";

// The attribute is outside input: anything but a plain number is no date.
// `text` holds the `n` bytes read (n < 0: none), with room for one more.
bool DateOfAttribute(char* text, ssize_t n, SInt64& seconds) {
    if (n <= 0)
        return false;
    text[n] = 0;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end != text + n || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
        return false;
    seconds = value;
    return true;
}

bool GetDateAttribute(const std::string& path, const char* name, SInt64& seconds) {
    char text[32];
    return DateOfAttribute(text, lgetxattr(path.c_str(), name, text, sizeof text - 1), seconds);
}

bool Unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Linux keeps no user attributes on symbolic links (EPERM): a link keeps
// such dates no more than a file system without attributes does.
bool UnsupportedAt(const std::string& path, int error) {
    struct stat st;
    return Unsupported(error) || (error == EPERM && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

OSStatus SetDateAttribute(const std::string& path, const char* name, SInt64 seconds) {
    SInt64 current;
    if (GetDateAttribute(path, name, current) && current == seconds)
        return noErr;
    std::string text = std::to_string(seconds);
    if (lsetxattr(path.c_str(), name, text.data(), text.size(), 0) == 0 || UnsupportedAt(path, errno))
        return noErr;
    return OSStatusFromErrno(errno);
}

OSStatus RemoveDateAttribute(const std::string& path, const char* name) {
    if (lremovexattr(path.c_str(), name) == 0 || errno == ENODATA || UnsupportedAt(path, errno))
        return noErr;
    return OSStatusFromErrno(errno);
}

// The same through a descriptor open on a file (never a link).
bool GetDateAttribute(int fd, const char* name, SInt64& seconds) {
    char text[32];
    return DateOfAttribute(text, fgetxattr(fd, name, text, sizeof text - 1), seconds);
}

OSStatus SetDateAttribute(int fd, const char* name, SInt64 seconds) {
    SInt64 current;
    if (GetDateAttribute(fd, name, current) && current == seconds)
        return noErr;
    std::string text = std::to_string(seconds);
    if (fsetxattr(fd, name, text.data(), text.size(), 0) == 0 || Unsupported(errno))
        return noErr;
    return OSStatusFromErrno(errno);
}

OSStatus RemoveDateAttribute(int fd, const char* name) {
    if (fremovexattr(fd, name) == 0 || errno == ENODATA || Unsupported(errno))
        return noErr;
    return OSStatusFromErrno(errno);
}

// Sidecars written before, or by other systems, may carry a File Dates entry.
// Its creation and backup dates move to the attributes before the sidecar is
// rewritten without it, unless the attributes hold newer ones.
OSStatus KeepDatesOutsideSidecar(const std::string& path, const AppleDoubleContents& contents) {
    if (!contents.hasDates)
        return noErr;
    SInt64 seconds, nanoseconds;
    if (contents.createDate != kAppleDoubleUnknownDate &&
        !GetDateAttribute(path, kCreationDateAttribute, seconds)) {
        SInt64 created = SInt64(contents.createDate) + kAppleDoubleDateEpochFromUnix;
        if (!BirthTime(path, seconds, nanoseconds) || seconds != created)
            if (OSStatus err = SetDateAttribute(path, kCreationDateAttribute, created))
                return err;
    }
    if (contents.backupDate != kAppleDoubleUnknownDate &&
        !GetDateAttribute(path, kBackupDateAttribute, seconds))
        return SetDateAttribute(path, kBackupDateAttribute,
                                SInt64(contents.backupDate) + kAppleDoubleDateEpochFromUnix);
    return noErr;
}

// ---------------------------------------------------------------------------
// Forks

constexpr char16_t kResourceForkName[] = u"RESOURCE_FORK";

struct Fork {
    std::mutex lock;
    std::string path;
    dev_t device = 0; // the item's, which its path may stop naming
    ino_t inode = 0;
    bool resource = false;
    bool writable = false;
    // The data fork: the file. A resource fork open for reading: the sidecar
    // (or -1 without one), the fork being `length` bytes at `base`. A
    // resource fork open for writing: an unnamed working copy of the fork,
    // stored in the sidecar when the fork is closed.
    int fd = -1;
    UInt64 base = 0;
    UInt64 length = 0;
    UInt64 mark = 0;
    bool dirty = false;
};

class ForkTable {
public:
    // opWrErr for a second write open of one item's resource fork: each
    // writer works on its own copy, and the last one closed would silently
    // undo the others.
    OSStatus Add(std::shared_ptr<Fork> fork, FSIORefNum& refNum) {
        std::lock_guard<std::mutex> guard(lock_);
        if (fork->resource && fork->writable)
            for (const auto& [number, open] : forks_)
                if (open->resource && open->writable && open->device == fork->device &&
                    open->inode == fork->inode)
                    return opWrErr;
        refNum = Next();
        forks_.emplace(refNum, std::move(fork));
        return noErr;
    }
    std::shared_ptr<Fork> Find(FSIORefNum refNum) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = forks_.find(refNum);
        return found == forks_.end() ? nullptr : found->second;
    }
    std::shared_ptr<Fork> Remove(FSIORefNum refNum) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = forks_.find(refNum);
        if (found == forks_.end())
            return nullptr;
        auto fork = found->second;
        forks_.erase(found);
        return fork;
    }

private:
    FSIORefNum Next() {
        while (forks_.count(next_) != 0 || next_ <= 0)
            next_ = next_ <= 0 ? 1 : next_ + 1;
        return next_++;
    }

    std::mutex lock_;
    std::map<FSIORefNum, std::shared_ptr<Fork>> forks_;
    FSIORefNum next_ = 1;
};

ForkTable& Forks() {
    static ForkTable table;
    return table;
}

OSStatus ForkSize(Fork& fork, UInt64& size) {
    if (fork.resource && !fork.writable) {
        size = fork.length;
        return noErr;
    }
    struct stat st;
    if (fstat(fork.fd, &st) != 0)
        return OSStatusFromErrno(errno);
    size = UInt64(st.st_size);
    return noErr;
}

// The position that a mode and offset name; posErr before the start.
OSStatus ForkPosition(Fork& fork, UInt16 positionMode, SInt64 offset, UInt64& position) {
    SInt64 from;
    switch (positionMode & 3) {
    case fsAtMark:
        position = fork.mark;
        return noErr;
    case fsFromStart:
        from = 0;
        break;
    case fsFromLEOF: {
        UInt64 size;
        if (OSStatus err = ForkSize(fork, size))
            return err;
        from = SInt64(size);
        break;
    }
    default:
        from = SInt64(fork.mark);
        break;
    }
    if (offset < -from)
        return posErr;
    position = UInt64(from + offset);
    return noErr;
}

OSStatus CopyBytes(int fromFd, UInt64 fromOffset, int toFd, UInt64 count) {
    std::vector<UInt8> buffer(size_t(std::min<UInt64>(count, 1 << 20)));
    UInt64 toOffset = 0;
    while (count > 0) {
        size_t chunk = size_t(std::min<UInt64>(count, buffer.size()));
        ssize_t n = pread(fromFd, buffer.data(), chunk, off_t(fromOffset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return OSStatusFromErrno(errno);
        if (n == 0)
            return ioErr; // the sidecar is shorter than its table says
        size_t done = 0;
        while (done < size_t(n)) {
            ssize_t w = pwrite(toFd, buffer.data() + done, size_t(n) - done, off_t(toOffset + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return OSStatusFromErrno(errno);
            done += size_t(w);
        }
        fromOffset += UInt64(n);
        toOffset += UInt64(n);
        count -= UInt64(n);
    }
    return noErr;
}

// Stores a written resource fork in the item's sidecar, keeping the Finder
// information as the sidecar holds it now (another process may have changed
// it since the fork was opened).
OSStatus StoreResourceFork(Fork& fork) {
    fm_internal::SidecarGuard guard(fork.path);
    if (OSStatus err = guard.Status())
        return err;
    AppleDoubleContents contents;
    int oldFd;
    AppleDoubleKind kind = AppleDoubleKind::kNone;
    OSStatus err = OpenSidecar(fork.path, contents, oldFd, &kind);
    if (err == noErr && kind == AppleDoubleKind::kForeign)
        err = dupFNErr; // the name is a user's own file
    if (oldFd >= 0)
        close(oldFd);
    // A damaged sidecar cannot be kept in part; the new one replaces it.
    if (err == ioErr)
        contents = AppleDoubleContents();
    else if (err != noErr)
        return err;
    if ((err = KeepDatesOutsideSidecar(fork.path, contents)) != noErr)
        return err;
    UInt64 size;
    if ((err = ForkSize(fork, size)) != noErr)
        return err;
    // An empty fork beside empty Finder information says nothing a missing
    // sidecar does not: a copy of a plain file stays a plain file.
    AppleDoubleContents written = contents;
    written.resourceLength = size;
    if (CarriesNothing(written))
        return RemoveEmptySidecar(fork.path, kind);
    return WriteAppleDouble(AppleDoubleSidecarPath(fork.path), contents, fork.fd, 0, size,
                            SidecarWriteIsDurable());
}

OSStatus OpenResourceForWriting(Fork& fork) {
    if (!CanHaveSidecar(fork.path))
        return errFSNameTooLong;
    if (access(fork.path.c_str(), W_OK) != 0)
        return OSStatusFromErrno(errno);
    // The fork is put together in memory until it is closed: a working file
    // on the item's own volume would be unlinked while open, which FUSE
    // volumes (a FAT one through fusefat) answer by renaming it to a hidden
    // name they then cannot stat, and leave behind.
    int fd = memfd_create("vl-fork", MFD_CLOEXEC);
    if (fd < 0)
        return OSStatusFromErrno(errno);

    fm_internal::SidecarGuard guard(fork.path);
    AppleDoubleContents contents;
    int sidecarFd = -1;
    OSStatus err = guard.Status();
    if (err == noErr)
        err = OpenSidecarForUpdate(fork.path, contents, sidecarFd);
    if (err == noErr && sidecarFd >= 0 && contents.resourceLength > 0)
        err = CopyBytes(sidecarFd, contents.resourceOffset, fd, contents.resourceLength);
    if (sidecarFd >= 0)
        close(sidecarFd);
    if (err != noErr) {
        close(fd);
        return err;
    }
    fork.fd = fd;
    return noErr;
}

} // namespace

// ---------------------------------------------------------------------------

OSStatus OSStatusFromErrno(int error) {
    switch (error) {
    case 0:
        return noErr;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return fnfErr;
    case EACCES:
        return afpAccessDenied;
    case EPERM:
        return permErr;
    case ENOSPC:
        return dskFulErr;
    case EDQUOT:
        return errFSQuotaExceeded;
    case EEXIST:
    case ENOTEMPTY:
        return dupFNErr;
    case EROFS:
        return wPrErr;
    case EISDIR:
        return notAFileErr;
    case ENAMETOOLONG:
        return errFSNameTooLong;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case EBUSY:
    case ETXTBSY:
        return fBsyErr;
    case ENOMEM:
        return memFullErr;
    case EINVAL:
        return paramErr;
    case EBADF:
        return rfNumErr;
    case ENODEV:
    case ENXIO:
        return nsvErr;
    default:
        return ioErr;
    }
}

UTCDateTime UTCDateTimeFromUnix(SInt64 seconds, SInt64 nanoseconds) {
    SInt64 mac = seconds + kMacEpochFromUnix;
    if (mac < 0)
        mac = 0;
    UTCDateTime d;
    d.highSeconds = UInt16(UInt64(mac) >> 32);
    d.lowSeconds = UInt32(UInt64(mac));
    d.fraction = UInt16((UInt64(nanoseconds) << 16) / 1000000000ull);
    return d;
}

SInt64 UnixSecondsFromUTCDateTime(const UTCDateTime& date) {
    return SInt64((UInt64(date.highSeconds) << 32) | date.lowSeconds) - kMacEpochFromUnix;
}

std::u16string UnicodeNameFromUTF8(const std::string& bytes) {
    std::u16string out;
    const auto* s = reinterpret_cast<const UInt8*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        UInt8 b = s[i];
        UInt32 cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        }
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out.push_back(char16_t(0xDC00 + b));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

std::string UTF8NameFromUnicode(const UniChar* chars, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        UInt32 c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(char(c - 0xDC00)); // a byte that was not UTF-8
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUTF8(out, c);
    }
    return out;
}

namespace {

// The path of a folder with every link in it resolved, as the system names
// the folder once open: three calls, where resolving a part at a time costs
// one for every part of the path (and paths are made into references all the
// time). False when the folder cannot be opened as one or the system does
// not say (no /proc).
bool ResolvedFolderPath(const std::string& folder, std::string& absolute) {
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link, buffer, sizeof buffer);
    close(fd);
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/')
        return false;
    absolute.assign(buffer, size_t(length));
    return true;
}

// Folders whose paths held no link when they were resolved, for the whole
// process: a download's items name the same folder one after another. Such
// a folder is taken as named by its path again after one look through it
// that finds the same folder (device and inode), in place of the three calls
// of a resolution; a path that now leads to another folder, or to none, is
// resolved again. The table is never freed, so that a thread still making a
// reference while the process exits finds it whole.
struct LinkFreeFolders {
    std::mutex lock;
    struct Entry {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::deque<Entry> entries; // the latest last
};
constexpr size_t kMostLinkFreeFolders = 8;

LinkFreeFolders& TheLinkFreeFolders() {
    static LinkFreeFolders* folders = new LinkFreeFolders;
    return *folders;
}

// Whether `path` is a folder resolved before with no link in it that the
// path still leads to; `st` is its look then.
bool IsKnownLinkFreeFolder(const std::string& path, struct stat& st) {
    LinkFreeFolders& folders = TheLinkFreeFolders();
    {
        std::lock_guard<std::mutex> guard(folders.lock);
        if (std::none_of(folders.entries.begin(), folders.entries.end(),
                         [&path](const LinkFreeFolders::Entry& entry) { return entry.path == path; }))
            return false;
    }
    const bool looked = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::lock_guard<std::mutex> guard(folders.lock);
    for (auto it = folders.entries.begin(); it != folders.entries.end(); ++it)
        if (it->path == path) {
            if (looked && it->device == st.st_dev && it->inode == st.st_ino)
                return true;
            folders.entries.erase(it);
            break;
        }
    return false;
}

void NoteLinkFreeFolder(const std::string& path) {
    struct stat st;
    if (path.empty() || path.front() != '/' || stat(path.c_str(), &st) != 0)
        return;
    LinkFreeFolders& folders = TheLinkFreeFolders();
    std::lock_guard<std::mutex> guard(folders.lock);
    for (auto it = folders.entries.begin(); it != folders.entries.end(); ++it)
        if (it->path == path) {
            folders.entries.erase(it);
            break;
        }
    if (folders.entries.size() == kMostLinkFreeFolders)
        folders.entries.pop_front();
    folders.entries.push_back({path, st.st_dev, st.st_ino});
}

} // namespace

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    if (path == nullptr || ref == nullptr)
        return paramErr;
    if (path[0] == 0)
        return fnfErr;
    // Only the folder is resolved: the last name stays as it is, so that a
    // link there is the item (a path ending in "/", "." or ".." names a
    // folder, and is resolved whole).
    const std::string text(reinterpret_cast<const char*>(path));
    const size_t slash = text.rfind('/');
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    const bool whole = leaf.empty() || leaf == "." || leaf == "..";
    const std::string folder = whole                        ? text
                               : slash == std::string::npos ? "."
                               : slash == 0                 ? "/"
                                                            : text.substr(0, slash);
    std::string absolute;
    struct stat st;
    // A folder kept from a look at it a step before is named by its
    // resolved path already.
    std::string given = folder;
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    if (fm_internal::KeptFolderLook(given, st)) {
        absolute = given;
    } else if (fm_internal::KeptResolvedFolder(given, absolute)) {
    } else if (IsKnownLinkFreeFolder(given, st)) {
        absolute = given;
        fm_internal::KeepResolvedFolder(given, absolute);
    } else if (ResolvedFolderPath(folder, absolute)) {
        fm_internal::KeepResolvedFolder(given, absolute);
        if (absolute == given)
            NoteLinkFreeFolder(absolute);
    } else {
        // Resolved a part at a time, which also tells why it failed.
        char* resolved = realpath(folder.c_str(), nullptr);
        if (resolved == nullptr)
            return OSStatusFromErrno(errno);
        absolute = resolved;
        std::free(resolved);
        if (!whole) {
            if (stat(absolute.c_str(), &st) != 0)
                return OSStatusFromErrno(errno);
            if (!S_ISDIR(st.st_mode))
                return fnfErr;
        }
    }
    if (!whole)
        absolute = absolute == "/" ? "/" + leaf : absolute + "/" + leaf;
    if (lstat(absolute.c_str(), &st) != 0)
        return OSStatusFromErrno(errno);
    fm_internal::KeepFolderLook(absolute, st);
    MakeRef(absolute, st, ref);
    if (isDirectory != nullptr)
        *isDirectory = S_ISDIR(st.st_mode);
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (path == nullptr || maxPathSize == 0)
        return paramErr;
    std::string p;
    struct stat st;
    if (OSStatus err = ResolveRef(ref, p, st))
        return err;
    if (p.size() + 1 > maxPathSize)
        return errFSNameTooLong;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info,
                       HFSUniStr255* outName, FSRef* parentRef) {
    std::string path;
    struct stat st;
    if (OSStatus err = ResolveRef(ref, path, st))
        return OSErr(err);
    return fm_internal::CatalogInfoOfLook(path, st, false, whichInfo, info, outName, parentRef);
}

OSErr fm_internal::CatalogInfoOfLook(const std::string& path, const struct stat& st, bool noSidecar,
                                     FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info, HFSUniStr255* outName,
                                     FSRef* parentRef) {
    if (outName != nullptr) {
        // The root folder is named by its volume's name, as a FileSpec of
        // the root (parent 1) names it.
        std::u16string name = UnicodeNameFromUTF8(path == "/" ? std::string("/") : LeafName(path));
        size_t n = std::min<size_t>(name.size(), 255);
        outName->length = UInt16(n);
        std::memcpy(outName->unicode, name.data(), n * sizeof(UniChar));
    }
    if (parentRef != nullptr) {
        std::string parent = ParentPath(path);
        struct stat parentStat;
        if (stat(parent.c_str(), &parentStat) != 0)
            return OSErr(OSStatusFromErrno(errno));
        MakeRef(parent, parentStat, parentRef);
    }
    if (info == nullptr)
        return noErr;

    // A sidecar that cannot be read fails the calls that ask for what only
    // it holds; dates have other homes and do without it.
    AppleDoubleContents sidecar;
    if (!noSidecar && (whichInfo & (kFSCatInfoCreateDate | kFSCatInfoBackupDate | kFSCatInfoFinderInfo |
                                    kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes)))
        if (OSStatus err = ReadSidecar(path, sidecar)) {
            if (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes))
                return OSErr(err);
            sidecar = AppleDoubleContents();
        }

    if (whichInfo & kFSCatInfoNodeFlags) {
        info->nodeFlags = S_ISDIR(st.st_mode) ? kFSNodeIsDirectoryMask : 0;
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
            info->nodeFlags |= kFSNodeHardLinkMask;
    }
    if (whichInfo & kFSCatInfoVolume)
        info->volume = Volumes().RefNumFor(st.st_dev);
    if (whichInfo & kFSCatInfoParentDirID)
        info->parentDirID = path == "/" ? UInt32(fsRtParID) : NodeIDForPath(ParentPath(path));
    if (whichInfo & kFSCatInfoNodeID)
        info->nodeID = NodeIDForPath(path);
    if (whichInfo & kFSCatInfoContentMod)
        info->contentModDate = UTCDateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (whichInfo & kFSCatInfoAttrMod)
        info->attributeModDate = UTCDateTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    if (whichInfo & kFSCatInfoAccessDate)
        info->accessDate = UTCDateTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    SInt64 kept;
    if (whichInfo & kFSCatInfoBackupDate) {
        if (GetDateAttribute(path, kBackupDateAttribute, kept))
            info->backupDate = UTCDateTimeFromUnix(kept, 0);
        else if (sidecar.hasDates && sidecar.backupDate != kAppleDoubleUnknownDate)
            info->backupDate = UTCDateTimeFromUnix(sidecar.backupDate + kAppleDoubleDateEpochFromUnix, 0);
        else
            info->backupDate = UTCDateTime{0, 0, 0};
    }
    if (whichInfo & kFSCatInfoTextEncoding)
        info->textEncodingHint = 0x08000100; // names are UTF-8 on disk
    if (whichInfo & kFSCatInfoPermissions) {
        info->permissions = FSPermissionInfo{};
        info->permissions.userID = st.st_uid;
        info->permissions.groupID = st.st_gid;
        info->permissions.mode = UInt16(st.st_mode & 0xFFFF);
        UInt8 access = 0;
        if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_SYMLINK_NOFOLLOW) == 0)
            access |= 0x02;
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0)
            access |= 0x04;
        if (st.st_uid == geteuid())
            access |= 0x80; // the user owns the item
        info->permissions.userAccess = access;
    }
    if (whichInfo & kFSCatInfoValence) {
        info->valence = 0;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            if (OSStatus err = FSListFolderNames(path, names))
                return OSErr(err);
            info->valence = UInt32(names.size());
        }
    }
    if (whichInfo & kFSCatInfoCreateDate) {
        // A creation date set here outlives what the file system can keep.
        SInt64 seconds, nanoseconds;
        if (GetDateAttribute(path, kCreationDateAttribute, kept))
            info->createDate = UTCDateTimeFromUnix(kept, 0);
        else if (sidecar.hasDates && sidecar.createDate != kAppleDoubleUnknownDate)
            info->createDate = UTCDateTimeFromUnix(sidecar.createDate + kAppleDoubleDateEpochFromUnix, 0);
        else if (BirthTime(path, seconds, nanoseconds))
            info->createDate = UTCDateTimeFromUnix(seconds, nanoseconds);
        else
            info->createDate = UTCDateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    if (whichInfo & kFSCatInfoFinderInfo) {
        FInfo f = FInfoFromStored(sidecar.finderInfo);
        std::memcpy(info->finderInfo, &f, sizeof f);
    }
    if (whichInfo & kFSCatInfoFinderXInfo) {
        FXInfo x = FXInfoFromStored(sidecar.finderInfo + 16);
        std::memcpy(info->extFinderInfo, &x, sizeof x);
    }
    if (whichInfo & kFSCatInfoDataSizes) {
        bool file = S_ISREG(st.st_mode);
        info->dataLogicalSize = file ? UInt64(st.st_size) : 0;
        info->dataPhysicalSize = file ? UInt64(st.st_blocks) * 512 : 0;
    }
    if (whichInfo & kFSCatInfoRsrcSizes) {
        info->rsrcLogicalSize = sidecar.resourceLength;
        info->rsrcPhysicalSize = (sidecar.resourceLength + 511) / 512 * 512;
    }
    return noErr;
}

namespace {

// FSSetCatalogInfo; with `typeCreator` (two codes) the file's type and creator
// too, where they differ, which `retyped` tells. With `lockedFd`, a
// descriptor open on the item that holds its lock, the item is reached
// through it.
OSErr SetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info,
                     const OSType* typeCreator, Boolean* retyped, int lockedFd = -1) {
    if (retyped != nullptr)
        *retyped = false;
    if (info == nullptr)
        return paramErr;
    std::string path;
    struct stat st;
    if (OSStatus err = ResolveRef(ref, path, st))
        return OSErr(err);
    // The lock was held before the look at the name just made, so that look
    // is the guard's: the name led to the locked file while it was locked.
    bool haveBirth = false;
    SInt64 birthSeconds = 0, birthNanoseconds = 0;
    if (lockedFd >= 0) {
        struct statx stx;
        if (statx(lockedFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0)
            return OSErr(OSStatusFromErrno(errno));
        if (makedev(stx.stx_dev_major, stx.stx_dev_minor) != st.st_dev || stx.stx_ino != st.st_ino)
            return fnfErr;
        haveBirth = (stx.stx_mask & STATX_BTIME) != 0;
        birthSeconds = stx.stx_btime.tv_sec;
        birthNanoseconds = stx.stx_btime.tv_nsec;
    }

    if (typeCreator != nullptr || (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo |
                                                kFSCatInfoCreateDate | kFSCatInfoBackupDate))) {
        std::optional<fm_internal::SidecarGuard> guard;
        if (lockedFd >= 0)
            guard.emplace(fm_internal::SidecarGuard::kHeldByCaller);
        else
            guard.emplace(path, st);
        if (OSStatus err = guard->Status())
            return OSErr(err);
        if (lockedFd < 0)
            haveBirth = guard->BirthTime(birthSeconds, birthNanoseconds);
        AppleDoubleContents contents;
        int sidecarFd;
        AppleDoubleKind kind;
        if (OSStatus err = OpenSidecar(path, contents, sidecarFd, &kind))
            return OSErr(err);
        bool changed = false;
        if (whichInfo & kFSCatInfoFinderInfo) {
            FInfo f;
            std::memcpy(&f, info->finderInfo, sizeof f);
            UInt8 stored[16];
            StoreFInfo(f, stored);
            if (std::memcmp(stored, contents.finderInfo, 16) != 0) {
                std::memcpy(contents.finderInfo, stored, 16);
                changed = true;
            }
        }
        if (whichInfo & kFSCatInfoFinderXInfo) {
            FXInfo x;
            std::memcpy(&x, info->extFinderInfo, sizeof x);
            UInt8 stored[16];
            StoreFXInfo(x, stored);
            if (std::memcmp(stored, contents.finderInfo + 16, 16) != 0) {
                std::memcpy(contents.finderInfo + 16, stored, 16);
                changed = true;
            }
        }
        if (typeCreator != nullptr) {
            FInfo f = FInfoFromStored(contents.finderInfo);
            if (f.fdType != typeCreator[0] || f.fdCreator != typeCreator[1]) {
                f.fdType = typeCreator[0];
                f.fdCreator = typeCreator[1];
                StoreFInfo(f, contents.finderInfo);
                changed = true;
                if (retyped != nullptr)
                    *retyped = true;
            }
        }
        OSStatus err = noErr;
        // An old File Dates entry would hide the dates set now: it leaves the
        // sidecar. Whenever the sidecar is rewritten without it, its dates
        // move to the attributes first.
        if ((whichInfo & (kFSCatInfoCreateDate | kFSCatInfoBackupDate)) && contents.hasDates)
            changed = true;
        if (changed)
            err = KeepDatesOutsideSidecar(path, contents);
        if (err == noErr && changed) {
            if (!CanHaveSidecar(path))
                err = errFSNameTooLong;
            else if (kind == AppleDoubleKind::kForeign)
                err = dupFNErr; // the name is a user's own file
            else if (CarriesNothing(contents))
                err = RemoveEmptySidecar(path, kind);
            else
                err = WriteAppleDouble(AppleDoubleSidecarPath(path), contents, sidecarFd,
                                       contents.resourceOffset, sidecarFd >= 0 ? contents.resourceLength : 0,
                                       SidecarWriteIsDurable(), S_ISREG(st.st_mode) ? int(st.st_mode) : -1);
        }
        // The dates last: a change whose sidecar could not be written
        // changes nothing.
        if (err == noErr && (whichInfo & kFSCatInfoCreateDate)) {
            SInt64 wanted = UnixSecondsFromUTCDateTime(info->createDate);
            const bool born = haveBirth || BirthTime(path, birthSeconds, birthNanoseconds);
            if (born && birthSeconds == wanted)
                err = lockedFd >= 0 ? RemoveDateAttribute(lockedFd, kCreationDateAttribute)
                                    : RemoveDateAttribute(path, kCreationDateAttribute);
            else
                err = lockedFd >= 0 ? SetDateAttribute(lockedFd, kCreationDateAttribute, wanted)
                                    : SetDateAttribute(path, kCreationDateAttribute, wanted);
        }
        if (err == noErr && (whichInfo & kFSCatInfoBackupDate)) {
            err = info->backupDate.highSeconds == 0 && info->backupDate.lowSeconds == 0
                      ? RemoveDateAttribute(path, kBackupDateAttribute)
                      : SetDateAttribute(path, kBackupDateAttribute,
                                         UnixSecondsFromUTCDateTime(info->backupDate));
        }
        if (sidecarFd >= 0)
            close(sidecarFd);
        if (err != noErr)
            return OSErr(err);
    }

    if (whichInfo & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = times[0];
        if (whichInfo & kFSCatInfoAccessDate) {
            times[0].tv_sec = time_t(UnixSecondsFromUTCDateTime(info->accessDate));
            times[0].tv_nsec = long((UInt64(info->accessDate.fraction) * 1000000000ull) >> 16);
        }
        if (whichInfo & kFSCatInfoContentMod) {
            times[1].tv_sec = time_t(UnixSecondsFromUTCDateTime(info->contentModDate));
            times[1].tv_nsec = long((UInt64(info->contentModDate.fraction) * 1000000000ull) >> 16);
        }
        if ((lockedFd >= 0 ? futimens(lockedFd, times)
                           : utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) != 0)
            return OSErr(OSStatusFromErrno(errno));
    }
    // Only the mode bits change; the owner and group never do. A symbolic
    // link has no mode of its own on Linux (its target's is not this item's).
    if ((whichInfo & kFSCatInfoPermissions) && !S_ISLNK(st.st_mode) &&
        (st.st_mode & 07777) != (info->permissions.mode & 07777)) {
        if (chmod(path.c_str(), mode_t(info->permissions.mode & 07777)) != 0)
            return OSErr(OSStatusFromErrno(errno));
    }
    return noErr;
}

} // namespace

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info) {
    return SetCatalogInfo(ref, whichInfo, info, nullptr, nullptr);
}

OSErr FSSetCatalogInfoAndType(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info,
                              OSType type, OSType creator, Boolean* retyped) {
    const OSType typeCreator[2] = {type, creator};
    return SetCatalogInfo(ref, whichInfo, info, typeCreator, retyped);
}

OSErr FSSetLockedFileCatalogInfoAndType(const FSRef* ref, int lockedFd, FSCatalogInfoBitmap whichInfo,
                                        const FSCatalogInfo* info, OSType type, OSType creator,
                                        Boolean* retyped) {
    if (retyped != nullptr)
        *retyped = false;
    if (lockedFd < 0)
        return paramErr;
    const OSType typeCreator[2] = {type, creator};
    return SetCatalogInfo(ref, whichInfo, info, typeCreator, retyped, lockedFd);
}

OSErr FSGetDataForkName(HFSUniStr255* dataForkName) {
    if (dataForkName == nullptr)
        return paramErr;
    dataForkName->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName) {
    if (resourceForkName == nullptr)
        return paramErr;
    size_t n = std::char_traits<char16_t>::length(kResourceForkName);
    resourceForkName->length = UInt16(n);
    std::memcpy(resourceForkName->unicode, kResourceForkName, n * sizeof(UniChar));
    return noErr;
}

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
    if (forkRefNum == nullptr || (forkNameLength > 0 && forkName == nullptr))
        return paramErr;
    auto fork = std::make_shared<Fork>();
    struct stat st;
    if (OSStatus err = ResolveRef(ref, fork->path, st))
        return OSErr(err);
    if (!S_ISREG(st.st_mode))
        return notAFileErr;
    fork->device = st.st_dev;
    fork->inode = st.st_ino;

    std::u16string_view name(reinterpret_cast<const char16_t*>(forkName), forkNameLength);
    if (forkNameLength == 0)
        fork->resource = false;
    else if (name == kResourceForkName)
        fork->resource = true;
    else
        return errFSForkNotFound;
    fork->writable = (permissions & fsWrPerm) != 0;

    if (!fork->resource) {
        int fd = open(fork->path.c_str(), (fork->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            return OSErr(OSStatusFromErrno(errno));
        struct stat opened;
        if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            close(fd);
            return fnfErr;
        }
        fork->fd = fd;
    } else if (fork->writable) {
        if (OSStatus err = OpenResourceForWriting(*fork))
            return OSErr(err);
    } else {
        AppleDoubleContents contents;
        if (OSStatus err = OpenSidecar(fork->path, contents, fork->fd))
            return OSErr(err);
        fork->base = contents.resourceOffset;
        fork->length = fork->fd >= 0 ? contents.resourceLength : 0;
    }
    const int fd = fork->fd;
    FSIORefNum refNum = 0;
    if (OSStatus err = Forks().Add(std::move(fork), refNum)) {
        if (fd >= 0)
            close(fd);
        return OSErr(err);
    }
    *forkRefNum = refNum;
    return noErr;
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount) {
    if (actualCount != nullptr)
        *actualCount = 0;
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (buffer == nullptr && requestCount > 0)
        return paramErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    UInt64 position;
    if (OSStatus err = ForkPosition(*fork, positionMode, positionOffset, position))
        return OSErr(err);

    UInt64 wanted = requestCount;
    UInt64 base = 0;
    if (fork->resource && !fork->writable) {
        wanted = position >= fork->length ? 0 : std::min<UInt64>(wanted, fork->length - position);
        base = fork->base;
    }
    auto* p = static_cast<UInt8*>(buffer);
    UInt64 done = 0;
    while (done < wanted && fork->fd >= 0) {
        ssize_t n = pread(fork->fd, p + done, size_t(wanted - done), off_t(base + position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fork->mark = position + done;
            if (actualCount != nullptr)
                *actualCount = ByteCount(done);
            return OSErr(OSStatusFromErrno(errno));
        }
        if (n == 0)
            break;
        done += UInt64(n);
    }
    fork->mark = position + done;
    if (actualCount != nullptr)
        *actualCount = ByteCount(done);
    return done < requestCount ? eofErr : noErr;
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount) {
    if (actualCount != nullptr)
        *actualCount = 0;
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (buffer == nullptr && requestCount > 0)
        return paramErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    if (!fork->writable)
        return wrPermErr;
    UInt64 position;
    if (OSStatus err = ForkPosition(*fork, positionMode, positionOffset, position))
        return OSErr(err);
    const auto* p = static_cast<const UInt8*>(buffer);
    UInt64 done = 0;
    OSStatus err = noErr;
    while (done < requestCount) {
        ssize_t n = pwrite(fork->fd, p + done, size_t(requestCount - done), off_t(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = OSStatusFromErrno(errno);
            break;
        }
        done += UInt64(n);
    }
    if (done > 0)
        fork->dirty = true;
    fork->mark = position + done;
    if (actualCount != nullptr)
        *actualCount = ByteCount(done);
    return OSErr(err);
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize) {
    if (forkSize == nullptr)
        return paramErr;
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    UInt64 size;
    if (OSStatus err = ForkSize(*fork, size))
        return OSErr(err);
    *forkSize = SInt64(size);
    return noErr;
}

OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    if (!fork->writable)
        return wrPermErr;
    UInt64 size;
    if (OSStatus err = ForkPosition(*fork, positionMode, positionOffset, size))
        return OSErr(err);
    if (ftruncate(fork->fd, off_t(size)) != 0)
        return OSErr(OSStatusFromErrno(errno));
    fork->dirty = true;
    if (fork->mark > size)
        fork->mark = size;
    return noErr;
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
    auto fork = Forks().Remove(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    OSStatus err = noErr;
    if (fork->resource && fork->writable && fork->dirty)
        err = StoreResourceFork(*fork);
    if (fork->fd >= 0 && close(fork->fd) != 0 && err == noErr)
        err = OSStatusFromErrno(errno);
    fork->fd = -1;
    return OSErr(err);
}

OSErr FSSetForkContentModDate(FSIORefNum forkRefNum, const UTCDateTime& date) {
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    if (fork->resource)
        return paramErr;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(UnixSecondsFromUTCDateTime(date));
    times[1].tv_nsec = long((UInt64(date.fraction) * 1000000000ull) >> 16);
    if (futimens(fork->fd, times) != 0)
        return OSErr(OSStatusFromErrno(errno));
    return noErr;
}

// ---------------------------------------------------------------------------
// Catalog parameter block

namespace {

// The folder a parameter block's ioDirID names.
OSStatus ParamBlockFolder(const HFileInfo& pb, std::string& folder) {
    UInt32 dirID = UInt32(pb.ioDirID) == fsRtParID ? UInt32(fsRtDirID) : UInt32(pb.ioDirID);
    if (dirID == fsRtDirID)
        folder = "/";
    else if (!fm_internal::PathOfNodeID(dirID, folder))
        return dirNFErr;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return dirNFErr;
    if (pb.ioVRefNum != 0 && dirID != fsRtDirID) {
        dev_t device;
        if (!Volumes().DeviceFor(pb.ioVRefNum, device) || device != st.st_dev)
            return nsvErr;
    }
    return noErr;
}

// The path of the item a parameter block addresses, and for an item found
// by index, its name.
OSStatus ParamBlockPath(const HFileInfo& pb, std::string& path, std::string* indexedName) {
    std::string folder;
    if (OSStatus err = ParamBlockFolder(pb, folder))
        return err;
    if (pb.ioFDirIndex < 0 || (pb.ioFDirIndex == 0 && (pb.ioNamePtr == nullptr || pb.ioNamePtr[0] == 0))) {
        path = folder;
        return noErr;
    }
    std::string name;
    if (pb.ioFDirIndex > 0) {
        std::vector<std::string> names;
        if (OSStatus err = FSListFolderNames(folder, names))
            return err;
        if (size_t(pb.ioFDirIndex) > names.size())
            return fnfErr;
        name = names[size_t(pb.ioFDirIndex) - 1];
        if (indexedName != nullptr)
            *indexedName = name;
    } else {
        name.assign(reinterpret_cast<const char*>(pb.ioNamePtr + 1), pb.ioNamePtr[0]);
        if (name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return bdNamErr;
    }
    path = folder == "/" ? "/" + name : folder + "/" + name;
    return noErr;
}

// The number of items in a folder for its catalog record, from one reading
// of the folder: a "._" name beside the item it belongs to is that item's
// sidecar (the item's metadata is read from it whatever it holds), so only
// a "._" name without its item is opened to tell a sidecar left behind from
// a user's own file. Asked on every look at a folder, this must not open
// every sidecar of a folder that fills up as files arrive.
OSStatus CountFolderItems(const std::string& folderPath, UInt32& count) {
    count = 0;
    DIR* dir = opendir(folderPath.c_str());
    if (dir == nullptr)
        return errno == ENOTDIR ? OSStatus(dirNFErr) : OSStatusFromErrno(errno);
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    const int error = errno;
    closedir(dir);
    if (error != 0)
        return OSStatusFromErrno(error);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const bool paired = name.size() > 2 && name[0] == '.' && name[1] == '_' &&
                            std::binary_search(names.begin(), names.end(), name.substr(2));
        if (!paired && !FSIsSidecarName(folderPath, name))
            ++count;
    }
    return noErr;
}

UInt32 Clip32(UInt64 size) {
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : UInt32(size);
}

UInt32 MacSeconds(const UTCDateTime& d) {
    UInt64 s = (UInt64(d.highSeconds) << 32) | d.lowSeconds;
    return Clip32(s);
}

UTCDateTime FromMacSeconds(UInt32 s) {
    return UTCDateTime{0, s, 0};
}

} // namespace

OSErr PBGetCatInfoSync(CInfoPBRec* paramBlock) {
    if (paramBlock == nullptr)
        return paramErr;
    HFileInfo& pb = paramBlock->hFileInfo;
    std::string path, indexedName;
    FSRef ref;
    FSCatalogInfo info;
    OSStatus err = ParamBlockPath(pb, path, &indexedName);
    if (err == noErr)
        err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref,
                               kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoParentDirID |
                                   kFSCatInfoNodeID | kFSCatInfoCreateDate | kFSCatInfoContentMod |
                                   kFSCatInfoBackupDate | kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo |
                                   kFSCatInfoDataSizes | kFSCatInfoRsrcSizes,
                               &info, nullptr, nullptr);
    UInt32 valence = 0;
    if (err == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask) != 0)
        err = CountFolderItems(path, valence);
    if (err == noErr) {
        const bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        pb.ioFlAttrib = SInt8(folder ? 0x10 : 0);
        pb.ioVRefNum = info.volume;
        std::memcpy(&pb.ioFlFndrInfo, info.finderInfo, sizeof pb.ioFlFndrInfo);
        std::memcpy(&pb.ioFlXFndrInfo, info.extFinderInfo, sizeof pb.ioFlXFndrInfo);
        pb.ioDirID = SInt32(info.nodeID);
        pb.ioFlParID = SInt32(info.parentDirID);
        pb.ioFlLgLen = Clip32(info.dataLogicalSize);
        pb.ioFlPyLen = Clip32(info.dataPhysicalSize);
        pb.ioFlRLgLen = Clip32(info.rsrcLogicalSize);
        pb.ioFlRPyLen = Clip32(info.rsrcPhysicalSize);
        pb.ioFlCrDat = MacSeconds(info.createDate);
        pb.ioFlMdDat = MacSeconds(info.contentModDate);
        pb.ioFlBkDat = MacSeconds(info.backupDate);
        pb.ioFlClpSiz = 0;
        if (folder) {
            DirInfo& dir = paramBlock->dirInfo;
            dir.ioDrNmFls = UInt16(std::min<UInt32>(valence, 0xFFFF));
            dir.filler1 = 0;
            std::memset(dir.filler2, 0, sizeof dir.filler2);
        }
        if (pb.ioFDirIndex > 0 && pb.ioNamePtr != nullptr) {
            size_t n = std::min<size_t>(indexedName.size(), 255);
            pb.ioNamePtr[0] = UInt8(n);
            std::memcpy(pb.ioNamePtr + 1, indexedName.data(), n);
        }
    }
    pb.ioResult = OSErr(err);
    return OSErr(err);
}

OSErr PBSetCatInfoSync(CInfoPBRec* paramBlock) {
    if (paramBlock == nullptr)
        return paramErr;
    HFileInfo& pb = paramBlock->hFileInfo;
    std::string path;
    FSRef ref;
    OSStatus err = ParamBlockPath(pb, path, nullptr);
    if (err == noErr)
        err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (err == noErr) {
        FSCatalogInfo info{};
        std::memcpy(info.finderInfo, &pb.ioFlFndrInfo, sizeof pb.ioFlFndrInfo);
        std::memcpy(info.extFinderInfo, &pb.ioFlXFndrInfo, sizeof pb.ioFlXFndrInfo);
        info.createDate = FromMacSeconds(pb.ioFlCrDat);
        info.contentModDate = FromMacSeconds(pb.ioFlMdDat);
        info.backupDate = FromMacSeconds(pb.ioFlBkDat);
        err = FSSetCatalogInfo(&ref,
                               kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate |
                                   kFSCatInfoContentMod | kFSCatInfoBackupDate,
                               &info);
    }
    pb.ioResult = OSErr(err);
    return OSErr(err);
}

// ---------------------------------------------------------------------------
// Listing names, fork positions, and what the other File Manager files share

FSUnsyncedSidecars::FSUnsyncedSidecars() {
    ++tUnsyncedSidecars;
}

FSUnsyncedSidecars::~FSUnsyncedSidecars() {
    --tUnsyncedSidecars;
}

FSOwnFolderItems::FSOwnFolderItems() {
    ++tOwnFolderItems;
}

FSOwnFolderItems::~FSOwnFolderItems() {
    --tOwnFolderItems;
}

UInt64 FSSyncedSidecarWrites() {
    return gSyncedSidecarWrites.load(std::memory_order_relaxed);
}

Boolean FSIsSidecarName(const std::string& folderPath, const std::string& name) {
    if (name.size() < 2 || name[0] != '.' || name[1] != '_')
        return false;
    // Only a real sidecar (also one left without its item) is hidden; a
    // user's own file of such a name, or one that cannot be read to tell,
    // is listed like any other.
    std::string folder = folderPath == "/" ? std::string() : folderPath;
    AppleDoubleKind kind;
    return AppleDoubleKindAt(folder + "/" + name, kind) == noErr && kind == AppleDoubleKind::kSidecar;
}

namespace {

// The last few folders listed, each reused while it is unchanged: items read
// by index walk a folder one index at a time, and a download lists the folder
// of process declarations after each file while other folders are walked.
struct ListingCache {
    struct Entry {
        std::string path;
        struct timespec modified {};
        struct timespec changed {};
        std::vector<std::string> names;
        bool anySidecarNames = false;
    };
    std::mutex lock;
    Entry entries[4];
    size_t next = 0; // the slot a new folder takes, in turn
};

ListingCache& LastListings() {
    static ListingCache cache;
    return cache;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

OSStatus ListFolderNamesUncached(const std::string& folderPath, std::vector<std::string>& names,
                                 bool& anySidecarNames);

} // namespace

OSStatus FSListFolderNames(const std::string& folderPath, std::vector<std::string>& names) {
    struct stat before;
    if (stat(folderPath.c_str(), &before) != 0)
        return OSStatusFromErrno(errno);
    return FSListFolderNames(folderPath, before, names);
}

OSStatus FSListFolderNames(const std::string& folderPath, const struct stat& before,
                           std::vector<std::string>& names) {
    bool anySidecarNames = false;
    return fm_internal::ListFolderNames(folderPath, before, names, anySidecarNames);
}

OSStatus fm_internal::ListFolderNames(const std::string& folderPath, const struct stat& before,
                                      std::vector<std::string>& names, bool& anySidecarNames) {
    ListingCache& cache = LastListings();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        for (const ListingCache::Entry& entry : cache.entries)
            if (entry.path == folderPath && SameTime(entry.modified, before.st_mtim) &&
                SameTime(entry.changed, before.st_ctim)) {
                names = entry.names;
                anySidecarNames = entry.anySidecarNames;
                return noErr;
            }
    }
    if (OSStatus err = ListFolderNamesUncached(folderPath, names, anySidecarNames))
        return err;
    // Only a listing of a folder that has been still for a while is kept:
    // file system times are coarse, so a change within the same moment as
    // the last one could leave the times as they were.
    struct stat after;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (stat(folderPath.c_str(), &after) == 0 && SameTime(after.st_mtim, before.st_mtim) &&
        SameTime(after.st_ctim, before.st_ctim) && now.tv_sec - 2 > after.st_mtim.tv_sec &&
        now.tv_sec - 2 > after.st_ctim.tv_sec) {
        std::lock_guard<std::mutex> guard(cache.lock);
        ListingCache::Entry* slot = nullptr;
        for (ListingCache::Entry& entry : cache.entries)
            if (entry.path == folderPath)
                slot = &entry;
        if (slot == nullptr) {
            slot = &cache.entries[cache.next];
            cache.next = (cache.next + 1) % std::size(cache.entries);
        }
        *slot = {folderPath, before.st_mtim, before.st_ctim, names, anySidecarNames};
    }
    return noErr;
}

namespace {

OSStatus ListFolderNamesUncached(const std::string& folderPath, std::vector<std::string>& names,
                                 bool& anySidecarNames) {
    names.clear();
    anySidecarNames = false;
    DIR* dir = opendir(folderPath.c_str());
    if (dir == nullptr)
        return errno == ENOTDIR ? OSStatus(dirNFErr) : OSStatusFromErrno(errno);
    std::vector<std::string> all;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name(entry->d_name);
        if (name != "." && name != "..")
            all.push_back(std::move(name));
    }
    int error = errno;
    closedir(dir);
    if (error != 0)
        return OSStatusFromErrno(error);
    std::sort(all.begin(), all.end());
    for (auto& name : all) {
        const bool sidecarName = name.size() >= 2 && name[0] == '.' && name[1] == '_';
        anySidecarNames = anySidecarNames || sidecarName;
        if (!sidecarName || !FSIsSidecarName(folderPath, name))
            names.push_back(std::move(name));
    }
    return noErr;
}

} // namespace

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position) {
    if (position == nullptr)
        return paramErr;
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    *position = SInt64(fork->mark);
    return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard<std::mutex> guard(fork->lock);
    UInt64 position;
    if (OSStatus err = ForkPosition(*fork, positionMode, positionOffset, position))
        return OSErr(err);
    UInt64 size;
    if (OSStatus err = ForkSize(*fork, size))
        return OSErr(err);
    if (position > size)
        return eofErr;
    fork->mark = position;
    return noErr;
}

OSErr FSGetForkCBInfo(FSIORefNum forkRefNum, FSRef* ref, Boolean* isResourceFork) {
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(fork->lock);
        path = fork->path;
        if (isResourceFork != nullptr)
            *isResourceFork = fork->resource;
    }
    if (ref != nullptr)
        return OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr));
    return noErr;
}

OSErr FSCreateForkFileID(FSIORefNum forkRefNum, UInt32* fileID) {
    if (fileID == nullptr)
        return paramErr;
    auto fork = Forks().Find(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::string path;
    struct stat st {};
    {
        std::lock_guard<std::mutex> guard(fork->lock);
        path = fork->path;
        st.st_dev = fork->device;
        st.st_ino = fork->inode;
    }
    // Forks are opened only on files.
    st.st_mode = S_IFREG;
    return fm_internal::EnterFileID(path, st, *fileID);
}

namespace fm_internal {

OSStatus PathOfRef(const FSRef* ref, std::string& path, struct stat& st) {
    return ResolveRef(ref, path, st);
}

bool InOwnFolder() {
    return tOwnFolderItems > 0;
}

void RefForPath(const std::string& path, const struct stat& st, FSRef* ref) {
    MakeRef(path, st, ref);
}

bool RefIdentity(const FSRef* ref, std::string& path, UInt64& device, UInt64& inode) {
    if (ref == nullptr)
        return false;
    RefData data;
    std::memcpy(&data, ref->hidden, sizeof data);
    if (data.magic != kRefMagic || !Paths().Lookup(data.pathIndex, path))
        return false;
    {
        ReplacedFiles& r = Replaced();
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.next.count({data.device, data.inode}) != 0)
            return false;
    }
    device = data.device;
    inode = data.inode;
    return true;
}

FSVolumeRefNum VolumeForDevice(dev_t device) {
    return Volumes().RefNumFor(device);
}

bool DeviceForVolume(FSVolumeRefNum volume, dev_t& device) {
    return Volumes().DeviceFor(volume, device);
}

UInt32 NodeIDOfPath(const std::string& path) {
    return NodeIDForPath(path);
}

bool PathOfNodeID(UInt32 nodeID, std::string& path) {
    if (nodeID == fsRtDirID) {
        path = "/";
        return true;
    }
    return nodeID >= kFirstNodeID && Paths().Lookup(nodeID - kFirstNodeID, path);
}

void NotePathMoved(const std::string& from, const std::string& to) {
    ForgetKeptFolderLooks();
    if (from != to && from != "/")
        Paths().Move(from, to);
}

SidecarGuard::SidecarGuard(const std::string& path, const std::string& other) {
    Take(path, other, nullptr);
}

SidecarGuard::SidecarGuard(HeldByCaller) : lock_(SidecarLock()) {}

SidecarGuard::SidecarGuard(const std::string& path, const struct stat& known) {
    Take(path, std::string(), &known);
}

SidecarGuard::SidecarGuard(const std::string& path, int fd, const struct stat& known, bool keepOpen) {
    if (keepOpen)
        kept_ = fd;
    Take(path, std::string(), &known, fd);
}

void SidecarGuard::Take(const std::string& path, const std::string& other, const struct stat* known,
                        int adopted) {
    struct Locked {
        int fd;
        struct stat st;
        const std::string* path;
    };
    std::vector<Locked> items;
    for (const std::string* p : {&path, &other}) {
        if (p->empty())
            continue;
        struct stat st;
        if (p == &path && adopted >= 0) {
            fds_[items.size()] = adopted;
            items.push_back(Locked{adopted, *known, p});
            continue;
        }
        if (p == &path && known != nullptr) {
            st = *known;
        } else if (lstat(p->c_str(), &st) != 0) {
            status_ = OSStatusFromErrno(errno);
            return;
        }
        // Only files and folders are locked; an item that cannot be opened
        // for reading (a symbolic link among them) is guarded by the mutex
        // alone.
        int fd = -1;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            fd = open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) {
                status_ = fnfErr;
                return;
            }
        }
        // The look through the descriptor tells the item's birth time too,
        // which a change of its creation date compares with.
        struct statx stx;
        if (fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) == 0) {
            st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
            st.st_ino = stx.stx_ino;
            if (p == &path && (stx.stx_mask & STATX_BTIME)) {
                haveBirth_ = true;
                birthSeconds_ = stx.stx_btime.tv_sec;
                birthNanoseconds_ = stx.stx_btime.tv_nsec;
            }
        } else if (fd >= 0 && fstat(fd, &st) != 0) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            fds_[items.size()] = fd;
            items.push_back(Locked{fd, st, p});
        }
    }
    // Each inode once: a second flock through another descriptor of the same
    // file would wait for the first.
    std::sort(items.begin(), items.end(), [](const Locked& a, const Locked& b) {
        return std::make_pair(a.st.st_dev, a.st.st_ino) < std::make_pair(b.st.st_dev, b.st.st_ino);
    });
    std::vector<int> lockFds;
    for (size_t i = 0; i < items.size(); ++i)
        if (i == 0 || items[i].st.st_dev != items[i - 1].st.st_dev ||
            items[i].st.st_ino != items[i - 1].st.st_ino)
            lockFds.push_back(items[i].fd);

    // The lock of a file is held by whoever rewrites its sidecar, and also by
    // a writer of the file itself (a download, another program) for as long
    // as it writes. Nothing here waits for it blocked, and never while
    // holding the mutex that every other sidecar of this process needs: the
    // locks are tried all at once, given back, and tried again until a short
    // deadline, after which the item is busy.
    // Tries come often: another writer that rewrites sidecars in a loop
    // leaves the lock free only for moments between its own turns.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + kSidecarLockPatience;
    constexpr auto kPause = std::chrono::milliseconds(1);
    for (;;) {
        std::unique_lock<std::mutex> lock(SidecarLock());
        size_t taken = 0;
        while (taken < lockFds.size()) {
            if (flock(lockFds[taken], LOCK_EX | LOCK_NB) == 0)
                ++taken;
            else if (errno != EINTR)
                break;
        }
        if (taken == lockFds.size()) {
            lock_ = std::move(lock);
            // Others that find the item locked learn that a sidecar is being
            // rewritten, not the file written (a kept descriptor is such a
            // writer's); the mark goes when the descriptors close.
            for (int fd : lockFds) {
                if (fd == kept_)
                    continue;
                struct flock mark {};
                mark.l_type = F_RDLCK;
                mark.l_whence = SEEK_SET;
                mark.l_start = kSidecarWriterMark;
                mark.l_len = 1;
                fcntl(fd, F_OFD_SETLK, &mark);
            }
            break;
        }
        const int error = errno;
        // A holder that only rewrites a sidecar is waited for longer.
        if (error == EWOULDBLOCK && taken < lockFds.size()) {
            struct flock mark {};
            mark.l_type = F_WRLCK;
            mark.l_whence = SEEK_SET;
            mark.l_start = kSidecarWriterMark;
            mark.l_len = 1;
            if (fcntl(lockFds[taken], F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK)
                deadline = std::max(deadline, start + kSidecarWriterPatience);
        }
        for (size_t i = 0; i < taken; ++i)
            flock(lockFds[i], LOCK_UN);
        lock.unlock();
        if (error != EWOULDBLOCK) {
            status_ = OSStatusFromErrno(error);
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            status_ = fBsyErr;
            return;
        }
        // Woken by the deadline of the next try.
        std::this_thread::sleep_for(std::min<Clock::duration>(kPause, deadline - now));
    }
    // In the program's own folder nobody else moves or replaces the item
    // made through the adopted descriptor.
    for (const auto& item : items) {
        if (item.fd == adopted && InOwnFolder())
            continue;
        struct stat now;
        if (stat(item.path->c_str(), &now) != 0 || now.st_dev != item.st.st_dev ||
            now.st_ino != item.st.st_ino)
            status_ = fnfErr;
    }
}

SidecarGuard::~SidecarGuard() {
    for (int fd : fds_)
        if (fd >= 0 && fd != kept_)
            close(fd); // releases the flock
}

OSStatus SetNewFileFinderInfo(const std::string& path, int fd, const struct stat& st,
                              FSCatalogInfoBitmap whichInfo, const FSCatalogInfo& info, bool keepOpen) {
    // Nobody else can hold the lock of a file this young for long; the guard
    // still checks that the name leads to it once it is locked.
    SidecarGuard guard(path, fd, st, keepOpen);
    if (OSStatus err = guard.Status())
        return err;
    if (!CanHaveSidecar(path))
        return errFSNameTooLong;
    // A sidecar at the new file's sidecar name was left by an item of the
    // same name that is gone: none of it belongs to the new file.
    AppleDoubleContents contents;
    if (whichInfo & kFSCatInfoFinderInfo) {
        FInfo f;
        std::memcpy(&f, info.finderInfo, sizeof f);
        StoreFInfo(f, contents.finderInfo);
    }
    if (whichInfo & kFSCatInfoFinderXInfo) {
        FXInfo x;
        std::memcpy(&x, info.extFinderInfo, sizeof x);
        StoreFXInfo(x, contents.finderInfo + 16);
    }
    const bool nothing = CarriesNothing(contents);
    const std::string sidecarPath = AppleDoubleSidecarPath(path);
    // In the program's own folder what sits at the sidecar name can only be
    // a sidecar left behind, which the new one replaces. Elsewhere the new
    // sidecar takes a free name at once, and only a name found taken is
    // looked at: a sidecar left behind is replaced, a user's own file stays.
    const bool durable = !nothing && SidecarWriteIsDurable();
    if (!nothing && !InOwnFolder()) {
        const OSStatus err =
            WriteAppleDouble(sidecarPath, contents, -1, 0, 0, durable, kAppleDoubleNewItemMode, true);
        if (err != dupFNErr)
            return err;
    }
    AppleDoubleKind kind = AppleDoubleKind::kNone;
    if (!InOwnFolder()) {
        AppleDoubleContents found;
        int sidecarFd = -1;
        if (OSStatus err = OpenSidecar(path, found, sidecarFd, &kind))
            return err;
        if (sidecarFd >= 0)
            close(sidecarFd);
    }
    if (kind == AppleDoubleKind::kForeign)
        return dupFNErr; // the name is a user's own file
    if (nothing) {
        // A leftover that cannot go leaves the new file made all the same.
        (void)RemoveEmptySidecar(path, kind);
        return noErr;
    }
    return WriteAppleDouble(sidecarPath, contents, -1, 0, 0, durable, kAppleDoubleNewItemMode);
}

OSStatus AdoptDataFork(const std::string& path, int fd, const struct stat& st, bool writable,
                       FSIORefNum& refNum) {
    auto fork = std::make_shared<Fork>();
    fork->path = path;
    fork->device = st.st_dev;
    fork->inode = st.st_ino;
    fork->writable = writable;
    fork->fd = fd;
    return Forks().Add(std::move(fork), refNum);
}

void NoteFileReplaced(UInt64 device, UInt64 oldInode, UInt64 newInode) {
    ReplacedFiles& r = Replaced();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& [key, inode] : r.next)
        if (key.first == device && inode == oldInode)
            inode = newInode;
    r.next[{device, oldInode}] = newInode;
}

} // namespace fm_internal
