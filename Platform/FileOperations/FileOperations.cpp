#include "FileOperations/FileOperations.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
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

bool HasSidecar(const std::string& path) {
    if (!AppleDoubleNameFits(path))
        return false;
    AppleDoubleKind kind = AppleDoubleKind::kNone;
    return AppleDoubleKindAt(AppleDoubleSidecarPath(path), kind) == noErr &&
           kind == AppleDoubleKind::kSidecar;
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

// Moves the item to the free name `target`: a rename within a volume; else a
// copy (folders whole, links as links) and then the original removed. A copy
// that fails leaves nothing at the target.
OSStatus MoveItem(const std::string& source, const std::string& target) {
    bool sidecar = HasSidecar(source);
    if (rename(source.c_str(), target.c_str()) == 0) {
        if (sidecar && AppleDoubleNameFits(target))
            rename(AppleDoubleSidecarPath(source).c_str(), AppleDoubleSidecarPath(target).c_str());
        return noErr;
    }
    if (errno != EXDEV)
        return OSStatusFromErrno(errno);
    std::error_code ec;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec && sidecar && AppleDoubleNameFits(target))
        fs::copy_file(AppleDoubleSidecarPath(source), AppleDoubleSidecarPath(target), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        if (AppleDoubleNameFits(target) && HasSidecar(target))
            fs::remove(AppleDoubleSidecarPath(target), ignored);
        return OSStatusFromErrno(ec.value());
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
    std::string aside;
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) {
        if (!overwrite)
            return dupFNErr;
        // The installed item waits under a hidden name until the new one is
        // in place, so a failed move can give it back.
        static std::atomic<unsigned> counter{0};
        aside = Folder(target) + "/.replaced-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
                "-" + Leaf(target);
        if (OSStatus err = RenameWithSidecar(target, aside))
            return err;
    }
    OSStatus err = MoveItem(source, target);
    if (!aside.empty()) {
        if (err != noErr)
            RenameWithSidecar(aside, target);
        else
            RemoveWithSidecar(aside);
    }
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
