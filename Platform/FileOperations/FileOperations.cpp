#include "FileOperations/FileOperations.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

struct OpaqueFSFileOperation {
    std::atomic<int> references{1};
    bool scheduled = false;
    bool started = false;

    std::string source, target;
    bool overwrite = false;
    FSFileOperationStatusProcPtr callback = nullptr;
    FSFileOperationClientContext context{};
    CFTimeInterval interval = 0;
    double lastReport = 0;
    EventLoopTimerRef timer = nullptr;
    std::thread worker;

    std::mutex mutex; // guards done and error
    bool done = false;
    OSStatus error = noErr;
};

namespace {

constexpr double kPollSeconds = 0.05;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Release(FSFileOperationRef op) {
    if (op && --op->references == 0) {
        if (op->worker.joinable())
            op->worker.join();
        delete op;
    }
}

std::string Leaf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

AppleDoubleKind SidecarKind(const std::string& path) {
    AppleDoubleKind kind = AppleDoubleKind::kNone;
    if (!AppleDoubleNameFits(path) || AppleDoubleKindAt(AppleDoubleSidecarPath(path), kind) != noErr)
        return AppleDoubleKind::kNone;
    return kind;
}

bool HasSidecar(const std::string& path) {
    return SidecarKind(path) == AppleDoubleKind::kSidecar;
}

int Rename2(const std::string& from, const std::string& to, unsigned flags) {
    return int(syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// Renames an item and its sidecar; the item's rename decides the answer.
OSStatus RenameWithSidecar(const std::string& from, const std::string& to) {
    bool sidecar = HasSidecar(from);
    if (rename(from.c_str(), to.c_str()) != 0)
        return OSStatusFromErrno(errno);
    if (sidecar && AppleDoubleNameFits(to))
        rename(AppleDoubleSidecarPath(from).c_str(), AppleDoubleSidecarPath(to).c_str());
    return noErr;
}

void RemoveWithSidecar(const std::string& path) {
    bool sidecar = HasSidecar(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (sidecar)
        fs::remove(AppleDoubleSidecarPath(path), ec);
}

// Hidden names in the destination folder: an item being copied in, and an
// installed item on its way out. The process and a count make them unique;
// the item's own name at the end says where an item left behind by a killed
// move belongs (see FSRecoverInterruptedMoves).
constexpr char kIncomingMark[] = ".vl-incoming-";
constexpr char kReplacedMark[] = ".vl-replaced-";

std::string HiddenName(const char* mark, const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return Folder(target) + "/" + mark + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           Leaf(target);
}

// Copies one file's bytes into a new file at `to`; 0 or the errno.
int CopyFileBytes(const std::string& from, const std::string& to, mode_t mode) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error != 0)
            break;
    }
    // The mode is kept where the volume keeps modes; FAT and many FUSE
    // volumes refuse it, and the copy is whole all the same.
    fchmod(out, mode & 07777);
    if (close(out) != 0 && error == 0)
        error = errno;
    close(in);
    return error;
}

// Copies an item whole (folders with everything in them, links as links) to
// a new item at `to`; 0 or the errno of the first failure. Anything but
// files, folders and links cannot be copied.
int CopyItem(const std::string& from, const std::string& to) {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        target.resize(size_t(n));
        return symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode))
        return CopyFileBytes(from, to, st.st_mode);
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;
    if (mkdir(to.c_str(), 0700) != 0)
        return errno;
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr)
        return errno;
    int error = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        error = CopyItem(from + "/" + entry->d_name, to + "/" + entry->d_name);
        if (error != 0)
            break;
    }
    closedir(dir);
    chmod(to.c_str(), st.st_mode & 07777);
    return error;
}

// After the items at `a` and `b` traded places, their sidecars trade too.
void ExchangeSidecars(const std::string& a, bool aHad, const std::string& b, bool bHad) {
    const std::string sa = AppleDoubleSidecarPath(a), sb = AppleDoubleSidecarPath(b);
    if (aHad && bHad)
        Rename2(sa, sb, RENAME_EXCHANGE);
    else if (aHad)
        rename(sa.c_str(), sb.c_str());
    else if (bHad)
        rename(sb.c_str(), sa.c_str());
}

// Puts the item at `from` in place at `to`: at a free name without ever
// replacing what appeared there meanwhile, over an existing item by trading
// places with it in one step (the old item then lies at `from`). EINVAL
// tells that the file system cannot trade places.
int PutInPlace(const std::string& from, const std::string& to, bool exists) {
    if (!exists) {
        if (Rename2(from, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        struct stat st;
        if (lstat(to.c_str(), &st) == 0)
            return EEXIST;
        return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return Rename2(from, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The sidecar rules of moved items: a user's own file at the new sidecar
// name is never replaced, and a sidecar left there by an item that is gone
// is never adopted.
OSStatus CheckSidecarName(const std::string& source, const std::string& target, bool targetExists) {
    const bool carry = HasSidecar(source);
    if (carry && !AppleDoubleNameFits(target))
        return errFSNameTooLong;
    const AppleDoubleKind there = SidecarKind(target);
    if (carry && there == AppleDoubleKind::kForeign)
        return dupFNErr;
    if (!targetExists && there == AppleDoubleKind::kSidecar)
        unlink(AppleDoubleSidecarPath(target).c_str());
    return noErr;
}

// Puts the item at `from` in place at `to`, with its sidecar; an existing
// item there is replaced and removed. It trades places with the new one in
// one step; where the file system cannot do that (FAT, many FUSE and
// network volumes) it waits under a hidden name until the new one is in
// place, and comes back when that fails: the name never holds neither. 0 or
// the errno (EXDEV: `from` lies on another volume).
int PlaceItem(const std::string& from, bool fromSidecar, const std::string& to, bool exists, bool toSidecar) {
    int error = PutInPlace(from, to, exists);
    if (error == 0) {
        ExchangeSidecars(from, fromSidecar, to, toSidecar);
        if (exists)
            RemoveWithSidecar(from); // the replaced item, now where the new one was
        return 0;
    }
    if (!exists || (error != EINVAL && error != ENOSYS))
        return error;
    const std::string aside = HiddenName(kReplacedMark, to);
    if (rename(to.c_str(), aside.c_str()) != 0)
        return errno;
    const bool asideSidecar =
        toSidecar && AppleDoubleNameFits(aside) &&
        rename(AppleDoubleSidecarPath(to).c_str(), AppleDoubleSidecarPath(aside).c_str()) == 0;
    error = PutInPlace(from, to, false);
    if (error != 0) {
        rename(aside.c_str(), to.c_str());
        if (asideSidecar)
            rename(AppleDoubleSidecarPath(aside).c_str(), AppleDoubleSidecarPath(to).c_str());
        return error;
    }
    // The replaced item's sidecar, when it could not go aside with it, is
    // not the new item's.
    if (toSidecar && !asideSidecar && !fromSidecar)
        unlink(AppleDoubleSidecarPath(to).c_str());
    ExchangeSidecars(from, fromSidecar, to, false);
    RemoveWithSidecar(aside);
    return 0;
}

OSStatus StatusOfMove(int error) {
    return error == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(error);
}

// Moves the item to `target`, over an existing item when `exists`. Within a
// volume it is renamed; across volumes it is copied under a hidden name in
// the destination folder first (folders whole, links as links) and put into
// place only once whole, then the original is removed. A move killed at any
// point leaves the installed item or the new one in place, whole; what it
// left hidden is put right by FSRecoverInterruptedMoves.
OSStatus MoveItem(const std::string& source, const std::string& target, bool exists) {
    const bool sourceSidecar = HasSidecar(source), targetSidecar = exists && HasSidecar(target);
    int error = PlaceItem(source, sourceSidecar, target, exists, targetSidecar);
    if (error != EXDEV)
        return error == 0 ? OSStatus(noErr) : StatusOfMove(error);

    const std::string incoming = HiddenName(kIncomingMark, target);
    error = CopyItem(source, incoming);
    if (error == 0 && sourceSidecar && AppleDoubleNameFits(incoming))
        error = CopyItem(AppleDoubleSidecarPath(source), AppleDoubleSidecarPath(incoming));
    if (error == 0)
        error = PlaceItem(incoming, HasSidecar(incoming), target, exists, targetSidecar);
    if (error != 0) {
        RemoveWithSidecar(incoming);
        return StatusOfMove(error);
    }
    RemoveWithSidecar(source);
    return noErr;
}

OSStatus Move(const std::string& source, const std::string& target, bool overwrite) {
    struct stat info {};
    if (lstat(source.c_str(), &info) != 0)
        return OSStatusFromErrno(errno);
    if (source == target)
        return noErr;
    if (target.compare(0, source.size() + 1, source + "/") == 0)
        return paramErr; // into itself
    struct stat existing {};
    const bool exists = lstat(target.c_str(), &existing) == 0;
    if (exists && !overwrite)
        return dupFNErr;
    if (OSStatus err = CheckSidecarName(source, target, exists))
        return err;
    return MoveItem(source, target, exists);
}

void Report(FSFileOperationRef op, FSFileOperationStage stage, OSStatus error) {
    if (!op->callback)
        return;
    FSRef item{};
    const std::string& path = stage == kFSOperationStageComplete && error == noErr ? op->target : op->source;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &item, nullptr);
    op->callback(op, &item, stage, error, nullptr, op->context.info);
}

void Poll(EventLoopTimerRef, void* data) {
    auto* op = static_cast<FSFileOperationRef>(data);
    bool done;
    OSStatus error;
    {
        std::lock_guard<std::mutex> lock(op->mutex);
        done = op->done;
        error = op->error;
    }
    if (!done) {
        double now = Now();
        if (now - op->lastReport >= op->interval) {
            op->lastReport = now;
            Report(op, kFSOperationStageRunning, noErr);
        }
        return;
    }
    RemoveEventLoopTimer(op->timer);
    op->timer = nullptr;
    if (op->worker.joinable())
        op->worker.join();
    Report(op, kFSOperationStageComplete, error);
    if (op->context.release && op->context.info)
        op->context.release(op->context.info);
    Release(op); // the move's own reference
}

} // namespace

FSFileOperationRef FSFileOperationCreate(CFAllocatorRef) {
    return new OpaqueFSFileOperation;
}

OSStatus FSFileOperationScheduleWithRunLoop(FSFileOperationRef fileOp, EventLoopRef loop, CFStringRef) {
    if (!fileOp || !loop || loop != GetMainEventLoop())
        return paramErr;
    fileOp->scheduled = true;
    return noErr;
}

OSStatus FSMoveObjectAsync(FSFileOperationRef fileOp, const FSRef* source, const FSRef* destDir,
                           CFStringRef destName, UInt32 flags, FSFileOperationStatusProcPtr callback,
                           CFTimeInterval statusChangeInterval, FSFileOperationClientContext* clientContext) {
    if (!fileOp || !source || !destDir || !fileOp->scheduled || fileOp->started)
        return paramErr;
    std::string from = FSRefPathString(*source), folder = FSRefPathString(*destDir);
    if (from.empty() || folder.empty())
        return fnfErr;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return dirNFErr;
    std::string name = Leaf(from);
    if (destName) {
        char buffer[1024];
        if (!CFStringGetCString(destName, buffer, sizeof buffer, kCFStringEncodingUTF8))
            return paramErr;
        name = buffer;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return bdNamErr;
    fileOp->source = from;
    fileOp->target = (folder == "/" ? "" : folder) + "/" + name;
    fileOp->overwrite = (flags & kFSFileOperationOverwrite) != 0;
    fileOp->callback = callback;
    fileOp->interval = statusChangeInterval > 0 ? statusChangeInterval : 0;
    fileOp->lastReport = Now();
    OSStatus err =
        InstallEventLoopTimer(GetMainEventLoop(), kPollSeconds, kPollSeconds, Poll, fileOp, &fileOp->timer);
    if (err != noErr)
        return err;
    if (clientContext) {
        fileOp->context = *clientContext;
        if (fileOp->context.retain && fileOp->context.info)
            fileOp->context.info = const_cast<void*>(fileOp->context.retain(fileOp->context.info));
    }
    fileOp->started = true;
    ++fileOp->references; // held by the move until its last report
    fileOp->worker = std::thread([fileOp] {
        OSStatus result = Move(fileOp->source, fileOp->target, fileOp->overwrite);
        std::lock_guard<std::mutex> lock(fileOp->mutex);
        fileOp->error = result;
        fileOp->done = true;
    });
    return noErr;
}

void FSFileOperationRelease(FSFileOperationRef fileOp) {
    Release(fileOp);
}

OSStatus FSRecoverInterruptedMoves(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return errno == ENOENT ? OSStatus(noErr) : OSStatusFromErrno(errno);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const bool incoming = name.rfind(kIncomingMark, 0) == 0, replaced = name.rfind(kReplacedMark, 0) == 0;
        if (!incoming && !replaced)
            continue;
        // "<mark><pid>-<count>-<name>": a move of a process still running
        // is not over yet.
        const size_t at = std::strlen(incoming ? kIncomingMark : kReplacedMark);
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + at, &end, 10);
        const size_t dash = end != nullptr && *end == '-' ? name.find('-', size_t(end - name.c_str()) + 1)
                                                          : std::string::npos;
        if (dash == std::string::npos || dash + 1 >= name.size())
            continue; // not a name these moves give
        if (pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM))
            continue;
        const std::string path = folder + "/" + name, home = folder + "/" + name.substr(dash + 1);
        struct stat st;
        // A copy that never got into place goes; an installed item that was
        // being replaced comes back unless its successor arrived.
        if (incoming || lstat(home.c_str(), &st) == 0)
            RemoveWithSidecar(path);
        else
            RenameWithSidecar(path, home);
    }
    return noErr;
}
