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

// Moves the item to `target`, over an existing item when `exists`. Within a
// volume it is renamed; across volumes it is copied under a hidden name in
// the destination folder first (folders whole, links as links) and renamed
// into place only once whole, then the original is removed. An existing item
// trades places with the new one in one step and is removed after. A move
// killed at any point leaves the installed item or the new one in place,
// whole; what it left hidden is put right by FSRecoverInterruptedMoves.
OSStatus MoveItem(const std::string& source, const std::string& target, bool exists) {
    const bool sourceSidecar = HasSidecar(source), targetSidecar = exists && HasSidecar(target);
    int error = PutInPlace(source, target, exists);
    if (exists && (error == EINVAL || error == ENOSYS))
        return unimpErr;
    if (error == 0) {
        ExchangeSidecars(source, sourceSidecar, target, targetSidecar);
        if (exists)
            RemoveWithSidecar(source); // the replaced item, now where the new one was
        return noErr;
    }
    if (error != EXDEV)
        return error == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(error);

    const std::string incoming = HiddenName(kIncomingMark, target);
    std::error_code ec;
    fs::copy(source, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec && sourceSidecar && AppleDoubleNameFits(incoming))
        fs::copy_file(AppleDoubleSidecarPath(source), AppleDoubleSidecarPath(incoming), ec);
    if (ec) {
        RemoveWithSidecar(incoming);
        return OSStatusFromErrno(ec.value());
    }
    const bool incomingSidecar = HasSidecar(incoming);
    error = PutInPlace(incoming, target, exists);
    if (error != 0) {
        RemoveWithSidecar(incoming);
        if (exists && (error == EINVAL || error == ENOSYS))
            return unimpErr;
        return error == EEXIST ? OSStatus(dupFNErr) : OSStatusFromErrno(error);
    }
    ExchangeSidecars(incoming, incomingSidecar, target, targetSidecar);
    if (exists)
        RemoveWithSidecar(incoming); // the replaced item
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
    OSStatus err = MoveItem(source, target, exists);
    if (err != unimpErr)
        return err;
    // A file system that cannot trade places: the installed item waits under
    // a hidden name until the new one is in place, and comes back when the
    // move fails.
    const std::string aside = HiddenName(kReplacedMark, target);
    if (OSStatus moved = RenameWithSidecar(target, aside))
        return moved;
    err = MoveItem(source, target, false);
    if (err != noErr)
        RenameWithSidecar(aside, target);
    else
        RemoveWithSidecar(aside);
    return err;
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
