/*
 * Uploads what changes in bookmarked local folders, from one cooperative thread that shares its
 * state with the callers through `gWatcher`. Walks of the folders and inotify events both put
 * changed paths into `seen`; once a path has settled it is compared with `sent` and goes through
 * FindAutoUploadForItem, which sends a request for each bookmark that takes it. That function
 * needs no watcher, so it also serves single items from elsewhere. Startup creates the state
 * before the thread that reads it, and shutdown frees it only after the thread has reported its
 * end.
 */
#include "transfers/AutoUploads.h"

#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileWatcher.h"
#include "core/MyRegex.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/Preferences.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often a folder whose file system reports no changes is walked.
constexpr double kPollSeconds = 30.0;
// IN_ONLYDIR makes the add fail if the path is no longer a folder. Deletions and moves out are not
// asked for, since nothing here acts on them.
constexpr UInt32 kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// Tells one version of a file from another without reading it. A rewrite that keeps both the size
// and the date, to the nanosecond, counts as the same version.
struct Signature {
    off_t size;
    struct timespec modified;
    bool operator==(const Signature& o) const {
        return size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct Watcher {
    int fd = -1;
    ThreadID thread = kNoThreadID;
    bool stop = false;
    bool woken = false;
    bool walkAll = true;  // the next pass walks every watched folder
    bool polling = false; // some folder is only walked
    bool saidPolling = false;
    Clock::time_point lastWalk{};
    // Adding a watch for a folder already watched gives back the same descriptor, so repeated
    // walks overwrite entries here instead of doubling them.
    std::map<int, std::string> folders;            // watch descriptor: folder path
    std::map<std::string, Clock::time_point> seen; // changed files and when last touched
    // Filled by the first walk, by AddAutoUpload and by HandSettled; a file whose signature equals
    // its entry here is not handed on.
    std::map<std::string, Signature> sent;         // what was last handed on
};
Watcher* gWatcher = nullptr;

// Climbs the parent IDs from the item's own folder upwards. For w/a/f with w watched it tests a,
// then w, and matches. The item itself is not tested, so the caller compares it with the watched
// folder separately.
Boolean AncestorIs(const FileSpec& item, SInt16 volume, UInt32 watchedID) {
    if (item.volume != volume)
        return false;
    UInt32 dirID = item.parent;
    for (int depth = 0; depth < 2048; ++depth) {
        if (dirID == watchedID)
            return true;
        FileSpec folder;
        // A folder that is its own parent is the top, so the climb ends there; the depth limit
        // ends it should the parents form a longer loop.
        if (MakeFolderFileSpec(item.volume, dirID, folder) != noErr || folder.parent == dirID)
            return false;
        dirID = folder.parent;
    }
    return false;
}

// `polling` stays set once any folder needs it, and from then on the timed walk covers all the
// folders. Only the first such folder is named in the transcript.
void SayPolling(Watcher& w, const std::string& folder) {
    w.polling = true;
    if (w.saidPolling)
        return;
    w.saidPolling = true;
    const std::string text = "Auto upload \"" + folder +
                             "\": its file system does not report changes, so it is looked at every " +
                             std::to_string(long(kPollSeconds)) + " seconds.\n";
    PostTranscriptText(text.data(), SInt32(text.size()));
}

// Every folder of the auto uploads, watched; every file in them whose
// signature differs from the one last handed on goes to `seen` (a first
// walk only records what is there: what was there before the watcher
// started is not a change).
void WalkFolders(Watcher& w, bool record) {
    // The paths are copied out first, so the walk below, which yields to other threads, does not
    // go back to the bookmark array.
    CFArrayRef children = BookmarkGetChildren(GetAutoUploadsCollection());
    std::vector<std::string> stack;
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i) {
        FileSpec folder;
        String2502 path;
        Boolean isFolder = false;
        auto child = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
        if (BookmarkGetFile(child, folder) && IsFolder(folder, isFolder) == noErr && isFolder &&
            FileSpecToPath(folder, path) == noErr)
            stack.push_back(path.Str());
    }
    auto sliceStart = Clock::now();
    // `stop` is tested for each folder because shutdown can set it while this walk yields.
    while (!stack.empty() && !w.stop) {
        const std::string folder = stack.back();
        stack.pop_back();
        if (!FileSystemReportsChanges(folder.c_str()) || w.fd < 0) {
            SayPolling(w, folder);
        } else {
            // The watch is set before the folder is read: a file that arrives in between is then
            // reported or listed, not missed.
            const int wd = inotify_add_watch(w.fd, folder.c_str(), kWatchMask);
            if (wd >= 0)
                w.folders[wd] = folder;
            else
                SayPolling(w, folder);
        }
        // With an error code the iterator does not throw; a folder that cannot be read just ends
        // its own loop and the walk goes on.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string child = it->path().string();
            if (it->path().filename().string().front() == '.')
                continue; // hidden items never go up by themselves
            struct stat st;
            // lstat does not follow symbolic links, so a link is neither folder nor regular file
            // here and cannot lead the walk round in a circle.
            if (lstat(child.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(child);
            } else if (S_ISREG(st.st_mode)) {
                const Signature now{st.st_size, st.st_mtim};
                // For a changed file, emplace keeps the time of an entry already in `seen`, so a
                // walk does not lengthen a settle time that is running.
                auto at = w.sent.find(child);
                if (record)
                    w.sent[child] = now;
                else if (at == w.sent.end() || !(at->second == now))
                    w.seen.emplace(child, Clock::now());
            }
        }
        // After more than 2 milliseconds of work the other cooperative threads get a turn.
        if (Clock::now() - sliceStart > std::chrono::microseconds(2000)) {
            CooperativeYield();
            sliceStart = Clock::now();
        }
    }
    w.lastWalk = Clock::now();
}

// Drains the queue until read has nothing more, which relies on the descriptor being non-blocking;
// otherwise the last read would hold up every cooperative thread.
void ReadEvents(Watcher& w) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: a 16-byte header and `len` bytes of name, padded with zeros.
            // With a `len` of 16 the next record starts 32 bytes on. Moving on before the tests
            // lets each `continue` below go straight to the next record.
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (at > n)
                break;
            // Tested before the folder is looked up, because an overflow event belongs to no watch
            // and its descriptor is -1.
            if (e->mask & IN_Q_OVERFLOW) {
                w.walkAll = true; // events were lost: the walk finds their files
                continue;
            }
            auto folder = w.folders.find(e->wd);
            if (folder == w.folders.end() || e->len == 0)
                continue;
            const std::string name(e->name, strnlen(e->name, e->len));
            if (name.empty() || name.front() == '.')
                continue;
            const std::string path = folder->second + "/" + name;
            if (e->mask & IN_ISDIR) {
                // A new folder may hold files already: it is walked.
                w.walkAll = true;
                continue;
            }
            // Each event restarts the settle time, and the many events of one save leave a single
            // entry.
            w.seen[path] = Clock::now();
        }
    }
}

// Hands on the files that settled; the next deadline.
SInt64 HandSettled(Watcher& w) {
    const auto now = Clock::now();
    const auto settle =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kAutoUploadSettleSeconds));
    // Microseconds until the next look, at most the poll period of 30,000,000. A file touched 0.5
    // seconds ago brings it down to 1,500,000, the rest of its 2 seconds.
    SInt64 wait = SInt64(kPollSeconds * 1e6);
    // Collected first, because the second loop erases from `seen` and adds to it, which must not
    // happen while it is being iterated.
    std::vector<std::string> ready;
    for (const auto& [path, touched] : w.seen) {
        if (touched + settle <= now)
            ready.push_back(path);
        else
            wait = std::min<SInt64>(
                wait, std::chrono::duration_cast<std::chrono::microseconds>(touched + settle - now).count());
    }
    for (const std::string& path : ready) {
        w.seen.erase(path);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Written to within the settle time: it waits once more.
        const double age = double(time(nullptr)) - double(st.st_mtim.tv_sec);
        // Both times are cut to whole seconds, hence the allowance of one: with a settle time of
        // 2, an age of 0 waits again and an age of 1 goes on.
        if (age < kAutoUploadSettleSeconds - 1) {
            w.seen[path] = Clock::now();
            wait = std::min<SInt64>(wait, SInt64(kAutoUploadSettleSeconds * 1e6));
            continue;
        }
        const Signature signature{st.st_size, st.st_mtim};
        auto at = w.sent.find(path);
        if (at != w.sent.end() && at->second == signature)
            continue; // this version went up already
        // Recorded whether or not a bookmark takes the item, so this version is not offered again
        // until its size or date changes.
        w.sent[path] = signature;
        FileSpec item;
        Boolean isFolder = false;
        if (PathToFileSpec(String2502(path), item, isFolder) == noErr)
            FindAutoUploadForItem(item);
    }
    // At least a millisecond, so that the thread does not spin on a deadline about to pass.
    return std::max<SInt64>(wait, 1000);
}

Boolean WatcherWoken(void*) {
    return gWatcher == nullptr || gWatcher->stop || gWatcher->woken;
}

void* WatcherThread(void*) {
    Watcher& w = *gWatcher;
    WalkFolders(w, true);
    w.walkAll = false;
    while (!w.stop) {
        CooperativeWaitSource source;
        source.descriptor = w.fd;
        source.mode = kWaitForRead;
        source.condition = WatcherWoken;
        SInt32 which = 0;
        // HandSettled runs before each wait and its result is the timeout, so settled files go out
        // even when no event arrives.
        CooperativeWait(source, HandSettled(w), which);
        w.woken = false;
        if (w.stop)
            break;
        if (w.fd >= 0)
            ReadEvents(w);
        if (w.walkAll ||
            (w.polling && Clock::now() - w.lastWalk > std::chrono::seconds(long(kPollSeconds)))) {
            // Cleared before the walk, so that a request for another walk made while this one
            // yields is kept for the next pass.
            w.walkAll = false;
            WalkFolders(w, false);
        }
    }
    // Shutdown waits for this value and then deletes the watcher, so `w` must not be touched after
    // it.
    w.thread = kNoThreadID;
    return nullptr;
}

void WakeWatcher() {
    if (gWatcher == nullptr)
        return;
    gWatcher->woken = true;
    WakeCooperativeThreads();
}

// The folder of a bookmark that names an item, or nothing.
Boolean WatchedFolder(CFDictionaryRef bookmark, FileSpec& folder, UInt32& folderID) {
    Boolean isFolder = false;
    return BookmarkGetFile(bookmark, folder) && IsFolder(folder, isFolder) == noErr && isFolder &&
           GetFolderDirID(folder, folderID) == noErr;
}

} // namespace

// Does not stop at the first match: with both a and a/b watched, a/b/c/deep.txt sends two
// requests. True means at least one was sent; a bookmark whose URL does not parse or whose host
// ignores the name does not count.
Boolean FindAutoUploadForItem(const FileSpec& item) {
    CFArrayRef children = BookmarkGetChildren(GetAutoUploadsCollection());
    if (children == nullptr)
        return false;
    Boolean matched = false;
    for (CFIndex i = 0; i < CFArrayGetCount(children); ++i) {
        auto bookmark = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
        FileSpec watched;
        if (!BookmarkGetFile(bookmark, watched))
            continue;
        Boolean match = FileSpecsEqual(item, watched);
        UInt32 watchedID = 0;
        Boolean isFolder = false;
        if (!match && IsFolder(watched, isFolder) == noErr && isFolder &&
            GetFolderDirID(watched, watchedID) == noErr)
            match = AncestorIs(item, watched.volume, watchedID);
        if (!match)
            continue;
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        String2502 host, path, user, password;
        if (!BookmarkParseURL(bookmark, protocol, action, host, path, user, password))
            continue;
        // An editor's temporary files and whatever else the host leaves
        // out of mirrors stay home.
        String2502 url, ignore;
        BookmarkGetURL(bookmark, url);
        GetPrefString(url, String255("IgnoreInMirrors"), ignore);
        if (!ignore.Empty()) {
            CompiledRegex regex = CompileRegex(ignore, kRegexDotAll | kRegexDollarEndOnly);
            // The pattern is tried on the item's name alone, not its path, and one that does not
            // compile leaves nothing out.
            const Boolean ignored =
                regex != nullptr && RegexExecString(regex, 0, HFSUniStrToString(item.name)) >= 0;
            SafeFreeRegex(regex);
            if (ignored)
                continue;
        }
        matched = true;
        SendAutoUploadRequest(protocol, host, path, user, password, item, watched);
    }
    return matched;
}

// `added` is read back as the last child and is not retained, so the caller must not release it.
void AddAutoUpload(CFDictionaryRef bookmark, CFDictionaryRef& added) {
    added = nullptr;
    BookmarkRecord root = GetAutoUploadsCollection();
    BookmarkAppendChild(root, bookmark);
    CFArrayRef children = BookmarkGetChildren(root);
    if (children != nullptr && CFArrayGetCount(children) > 0)
        added = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, CFArrayGetCount(children) - 1));
    if (gWatcher != nullptr) {
        // Its folder joins the watch; what is in it already stays home.
        FileSpec folder;
        UInt32 folderID = 0;
        String2502 path;
        if (WatchedFolder(added, folder, folderID) && FileSpecToPath(folder, path) == noErr) {
            std::error_code error;
            for (std::filesystem::recursive_directory_iterator it(path.Str(), error), end;
                 !error && it != end; it.increment(error)) {
                struct stat st;
                // These signatures have to be in place before the walk asked for below, which
                // would otherwise take every file already there for a change.
                if (it->is_regular_file(error) && lstat(it->path().c_str(), &st) == 0)
                    gWatcher->sent[it->path().string()] = Signature{st.st_size, st.st_mtim};
            }
        }
        gWatcher->walkAll = true;
        WakeWatcher();
    }
}

OSStatus AutoUploadsStartup(SInt32& moduleCode) {
    moduleCode = kAutoUploadsModuleCode;
    if (gWatcher != nullptr)
        return noErr;
    gWatcher = new Watcher;
    // If this fails the descriptor stays negative, and the watcher still works by walking every
    // folder on the timer.
    gWatcher->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const OSErr err = NewThread(kCooperativeThread, WatcherThread, nullptr, 0x20000,
                                kCreateIfNeeded | kFPUNotNeeded, nullptr, &gWatcher->thread);
    if (err == noErr) {
        // It starts (and watches) before control returns to the caller.
        YieldToThread(gWatcher->thread);
    } else {
        if (gWatcher->fd >= 0)
            close(gWatcher->fd);
        delete gWatcher;
        gWatcher = nullptr;
    }
    return err;
}

void AutoUploadsShutdown() {
    if (gWatcher == nullptr)
        return;
    gWatcher->stop = true;
    // The thread may be waiting or in the middle of a walk, so it is made ready and given turns
    // until it clears its ID; only then can the descriptor and the state go.
    while (gWatcher->thread != kNoThreadID) {
        ReadyCooperativeThread(gWatcher->thread);
        CooperativeYield();
    }
    if (gWatcher->fd >= 0)
        close(gWatcher->fd);
    delete gWatcher;
    gWatcher = nullptr;
}

void RegisterAutoUploadStartup() {
    RegisterCollectionsStartup();
    RegisterTransferActionsStartup();
    RegisterActionRequestsStartup();
    RegisterStartupShutdown(AutoUploadsStartup, AutoUploadsShutdown);
}
