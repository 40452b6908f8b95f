// The resync thread: one cooperative thread that watches every mounted net
// disk, synchronises it again once a local change has stayed untouched for
// the idle time, or when its last synchronisation is too old, unmounts a
// net disk whose folder went into the trash, and gives an unmounted net
// disk one last check for changes not yet sent.
//
// It sleeps on an inotify descriptor that watches the visible folders of
// the mounted net disks, on its own flags (pending, disabled, stop) and on
// a deadline: the next rescan, or the moment a change will have settled. A
// folder whose file system reports no changes (a network or FUSE file
// system, or one inotify refuses) is looked at on the deadline alone, and
// the transcript says so once.
#include "transfers/NetDisks.h"

#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyFileWatcher.h"
#include "core/MyFileInfo.h"
#include "core/Transcript.h"
#include "model/BookmarkRecord.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int gInotify = -1;
Boolean gWoken = false;
Boolean gSaidPolling = false;

constexpr double kUnixToAbsolute = 978307200.0;
constexpr UInt32 kResyncWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

Boolean SleepEnds(void*) {
    return gWoken || !NetDisksEnabled() || NetDisksPending() || NetDiskThreadControl() != kNetDiskThreadRun;
}

void SayPolling(const std::string& folder) {
    if (gSaidPolling)
        return;
    gSaidPolling = true;
    const std::string text = "Net disk \"" + folder +
                             "\": its file system does not report changes, so it is looked at every " +
                             std::to_string(long(GetNetDiskSettings().rescanPeriod)) + " seconds.\n";
    PostTranscriptText(text.data(), SInt32(text.size()));
}

void Watch(const std::string& folder) {
    if (gInotify < 0 || !FileSystemReportsChanges(folder.c_str())) {
        SayPolling(folder);
        return;
    }
    if (inotify_add_watch(gInotify, folder.c_str(), kResyncWatchMask) < 0)
        SayPolling(folder);
}

double AbsoluteTime(const struct timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9 - kUnixToAbsolute;
}

// The newest modification below the folder (the folder's own included, so
// that a removal or a rename counts), never a date later than now; hidden
// folders (the mirror cache among them) are not entered. Each visible folder
// is watched on the way.
double NewestModificationInFolder(double now, const NetDiskEntry& entry) {
    double newest = 2.2250738585072014e-308;
    FileSpec folder;
    String2502 top;
    if (!BookmarkGetFile(entry.bookmark, folder) || FileSpecToPath(folder, top) != noErr)
        return newest;
    std::vector<std::string> stack{top.Str()};
    struct stat own;
    if (lstat(top.Str().c_str(), &own) == 0 && AbsoluteTime(own.st_mtim) <= now)
        newest = AbsoluteTime(own.st_mtim);
    auto sliceStart = std::chrono::steady_clock::now();
    while (NetDisksEnabled() && !stack.empty()) {
        const std::string path = stack.back();
        stack.pop_back();
        Watch(path);
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            const std::string child = it->path().string();
            struct stat st;
            if (lstat(child.c_str(), &st) != 0)
                continue;
            // A hidden folder (the mirror cache's among them, which every
            // synchronisation rewrites) counts neither its own date nor
            // anything inside it.
            if (S_ISDIR(st.st_mode) && it->path().filename().string().front() == '.')
                continue;
            const double date = AbsoluteTime(st.st_mtim);
            if (date <= now && date > newest)
                newest = date;
            if (S_ISDIR(st.st_mode))
                stack.push_back(child);
        }
        if (std::chrono::steady_clock::now() - sliceStart > std::chrono::microseconds(2000)) {
            CooperativeYield();
            sliceStart = std::chrono::steady_clock::now();
        }
    }
    return newest;
}

void UpdateNetDiskTimes(NetDiskEntry& entry, double newest) {
    if (entry.lastSync > entry.lastScan)
        entry.lastScan = entry.lastSync;
    if (newest > entry.newestChange)
        entry.newestChange = newest;
    if (entry.lastSync > entry.newestChange)
        entry.newestChange = entry.lastSync;
}

// Scans the entry; false when it is gone or the unit was disabled
// meanwhile. The entry is the table's fresh copy afterwards.
Boolean ScanNetDisk(NetDiskEntry& entry) {
    const double now = CFAbsoluteTimeGetCurrent();
    const double newest = NewestModificationInFolder(now, entry);
    const SInt32 index = FindNetDiskByID(entry.id);
    if (index < 0 || !NetDisksEnabled())
        return false;
    entry = NetDiskTable()[size_t(index)];
    entry.lastScan = now;
    UpdateNetDiskTimes(entry, newest);
    entry.changesSeen = entry.lastSync < entry.newestChange;
    StoreNetDiskEntry(entry);
    return true;
}

// How long to sleep: the rescan period, or less when a change will have
// settled or a resync falls due sooner.
SInt64 SleepMicroseconds() {
    const NetDiskSettings& s = GetNetDiskSettings();
    const double now = CFAbsoluteTimeGetCurrent();
    double wait = s.rescanPeriod;
    for (const NetDiskEntry& e : NetDiskTable()) {
        if (e.state != kNetDiskMounted || e.syncing)
            continue;
        // After a failure nothing is tried before the retry's moment.
        const double earliest = e.failures > 0 ? e.retryAt - now : 0;
        const double settled = std::max(e.newestChange + s.minimumLocalIdleTime - now, earliest);
        if (e.changesSeen && settled > 0)
            wait = std::min(wait, settled);
        const double due = std::max(e.lastSync + s.maximumTimeBetweenResyncs - now, earliest);
        if (due > 0)
            wait = std::min(wait, due);
    }
    return SInt64(std::max(wait, 0.01) * 1e6) + 1000;
}

void NetDiskSleep() {
    CooperativeWaitSource source;
    source.descriptor = gInotify;
    source.mode = kWaitForRead;
    source.condition = SleepEnds;
    SInt32 which = 0;
    CooperativeWait(source, SleepMicroseconds(), which);
    gWoken = false;
    if (gInotify >= 0) {
        alignas(inotify_event) char buffer[4096];
        while (read(gInotify, buffer, sizeof buffer) > 0) {
        }
    }
}

void PendingChecks() {
    while (NetDisksEnabled() && NetDisksPending()) {
        auto& table = NetDiskTable();
        auto at = std::find_if(table.begin(), table.end(), [](const NetDiskEntry& e) { return e.pending; });
        if (at == table.end()) {
            SetNetDisksPending(false);
            return;
        }
        NetDiskEntry entry = *at;
        entry.pending = false;
        StoreNetDiskEntry(entry);
        if (entry.state != kNetDiskUnmounted || entry.syncing)
            continue;
        if (!entry.changesSeen && !ScanNetDisk(entry))
            return;
        if (entry.state == kNetDiskUnmounted && !entry.syncing && entry.changesSeen)
            SyncNetDiskNow(entry.bookmark); // the changes made before unmounting go
    }
}

void Trashed(const NetDiskEntry& entry) {
    const SInt32 index = FindNetDiskByID(entry.id);
    if (!NetDisksEnabled() || index < 0)
        return;
    const NetDiskEntry& now = NetDiskTable()[size_t(index)];
    if (now.state == kNetDiskMounted && !now.syncing)
        UnmountNetDiskAndCheck(now.bookmark);
}

void RescanPass() {
    const NetDiskSettings& s = GetNetDiskSettings();
    for (size_t i = 0; i < NetDiskTable().size(); ++i) {
        if (NetDisksPending() || !NetDisksEnabled())
            return;
        NetDiskEntry entry = NetDiskTable()[i];
        if (entry.state != kNetDiskMounted || entry.syncing)
            continue;
        UpdateNetDiskTimes(entry, entry.newestChange);
        const double now = CFAbsoluteTimeGetCurrent();
        if (entry.mountedAt + s.checkForTrashed < now && IsNetDiskFolderInTrash(entry)) {
            Trashed(entry);
            continue;
        }
        const Boolean scan =
            !entry.changesSeen ||
            (entry.newestChange + s.minimumLocalIdleTime < now &&
             (entry.newestChange > entry.lastSync || entry.lastScan + s.minimumLocalIdleTime < now));
        if (!scan)
            continue;
        if (!ScanNetDisk(entry) || NetDisksPending())
            return;
        if (IsNetDiskFolderInTrash(entry)) {
            Trashed(entry);
            continue;
        }
        const double after = CFAbsoluteTimeGetCurrent();
        // A server that failed the last try is tried again only once its
        // delay has passed: its failures would otherwise come as fast as the
        // rescans.
        if (entry.state == kNetDiskMounted && !entry.syncing &&
            !(entry.failures > 0 && after < entry.retryAt) &&
            ((entry.lastSync < entry.newestChange && entry.newestChange + s.minimumLocalIdleTime < after) ||
             entry.lastSync + s.maximumTimeBetweenResyncs < after))
            SyncNetDiskNow(entry.bookmark);
    }
}

} // namespace

void WakeNetDiskThread() {
    gWoken = true;
    WakeCooperativeThreads();
}

void* NetDiskSyncThread(void*) {
    auto waiting = [](void*) -> Boolean { return NetDiskThreadControl() != kNetDiskThreadWaiting; };
    while (NetDiskThreadControl() == kNetDiskThreadWaiting)
        CooperativeWaitUntil(waiting, nullptr, -1);
    gInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    gSaidPolling = false;
    if (NetDiskThreadControl() == kNetDiskThreadRun) {
        for (size_t i = 0; i < NetDiskTable().size(); ++i) {
            NetDiskEntry entry = NetDiskTable()[i];
            if (!entry.remountAtStart)
                continue;
            entry.remountAtStart = false;
            StoreNetDiskEntry(entry, false);
            MountNetDisk(entry.bookmark);
        }
    }
    while (NetDiskThreadControl() == kNetDiskThreadRun) {
        if (NetDisksEnabled())
            NetDiskSleep();
        else
            CooperativeWaitUntil(
                [](void*) -> Boolean {
                    return NetDisksEnabled() || NetDiskThreadControl() != kNetDiskThreadRun;
                },
                nullptr, -1);
        if (NetDiskThreadControl() != kNetDiskThreadRun)
            break;
        PendingChecks();
        if (NetDisksEnabled())
            RescanPass();
    }
    if (gInotify >= 0)
        close(gInotify);
    gInotify = -1;
    SetNetDiskThreadControl(kNetDiskThreadStopped);
    return nullptr;
}
