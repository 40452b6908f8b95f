#include "core/MyFileWatcher.h"

#include "HIToolbox/CarbonEvents.h"
#include "core/HandleArray.h"
#include "core/MyCFBasics.h"
#include "core/MyMPServices.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// The watcher's state. The list and the records change only on the main
// thread inside the region; the task reads them only inside it.
int gInotify = -1;
int gWake = -1; // an eventfd that ends the task's wait at shutdown
std::atomic<bool> gRunning{false};
HandleArray gWatched = nullptr; // FileWatchRecord*, from 1
MPCriticalRegionID gRegion = nullptr;
MPTaskID gTask = nullptr;
MPQueueID gTaskEnded = nullptr;

// A folder's contents are written when an entry is added, removed or
// renamed in it: a file replaced by a save through a temporary file, or
// deleted and made again, shows there while its own watch has gone.
constexpr UInt32 kFolderWriteMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// What a listing of the folder shows changes besides: a file's size when its
// writer closes it (not each write of a long download), a mode or a date.
constexpr UInt32 kFolderEntriesMask = kFolderWriteMask | IN_CLOSE_WRITE | IN_ATTRIB;

// What is watched for each change flag.
UInt32 InotifyMask(UInt32 noteFlags) {
    UInt32 mask = 0;
    if (noteFlags & NOTE_DELETE)
        mask |= IN_DELETE_SELF;
    if (noteFlags & (NOTE_WRITE | NOTE_EXTEND))
        mask |= IN_MODIFY;
    if (noteFlags & (NOTE_ATTRIB | NOTE_LINK))
        mask |= IN_ATTRIB;
    if (noteFlags & NOTE_RENAME)
        mask |= IN_MOVE_SELF;
    if (noteFlags & NOTE_ENTRIES)
        mask |= kFolderEntriesMask;
    return mask;
}

UInt32 NoteFlags(UInt32 inotifyMask) {
    UInt32 flags = 0;
    if (inotifyMask & IN_DELETE_SELF)
        flags |= NOTE_DELETE;
    if (inotifyMask & (IN_MODIFY | kFolderWriteMask))
        flags |= NOTE_WRITE;
    if (inotifyMask & IN_ATTRIB)
        flags |= NOTE_ATTRIB;
    if (inotifyMask & IN_MOVE_SELF)
        flags |= NOTE_RENAME;
    if (inotifyMask & IN_UNMOUNT)
        flags |= NOTE_REVOKE;
    if (inotifyMask & kFolderEntriesMask)
        flags |= NOTE_ENTRIES;
    return flags;
}

void PostChange(CFStringRef path, UInt32 flags) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassFileWatcher, kEventFileWatcherChanged, GetCurrentEventTime(),
                    kEventAttributeNone, &event) != noErr)
        return;
    SInt32 value = static_cast<SInt32>(flags);
    // The event holds its own reference to the path until it is handled.
    if (SetEventParameter(event, kEventParamDirectObject, typeCFStringRef, sizeof path, &path) == noErr &&
        SetEventParameter(event, kEventParamFileWatchFlags, typeSInt32, sizeof value, &value) == noErr)
        PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    ReleaseEvent(event);
}

// The reported flags that a record asking for `noteFlags` wants to hear of.
UInt32 AcceptedFlags(UInt32 noteFlags) {
    UInt32 accepted = noteFlags;
    if (noteFlags & NOTE_EXTEND)
        accepted |= NOTE_WRITE;
    if (noteFlags & NOTE_LINK)
        accepted |= NOTE_ATTRIB;
    return accepted;
}

// Copies, under the region, the paths of the records watched through `wd`
// that asked for any of `flags`, each with the flags it asked for; the main
// thread may stop watching them (and free their paths) at any time.
std::vector<std::pair<CFStringRef, UInt32>> CopyPathsOf(int wd, UInt32 flags) {
    std::vector<std::pair<CFStringRef, UInt32>> paths;
    if (MyMPEnterCriticalRegion(gRegion) != noErr)
        return paths;
    if (gWatched != nullptr) {
        for (UInt32 i = 1, n = HandleArrayCount(gWatched); i <= n; ++i) {
            FileWatchRecord* record = nullptr;
            HandleArrayGet(gWatched, i, &record);
            // Spellings of one file share one watch, which carries every
            // change any of them asked for.
            UInt32 wanted = flags & AcceptedFlags(record->noteFlags);
            if (record->descriptor == wd && wd != -1 && wanted != 0)
                if (CFStringRef copy = CopyFileWatchPath(record))
                    paths.emplace_back(copy, wanted);
        }
    }
    MyMPExitCriticalRegion(gRegion);
    return paths;
}

OSStatus FileWatcherTask(void*) {
    int inotifyFd = gInotify;
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {gWake, POLLIN, 0}};
    alignas(inotify_event) char buffer[8192];
    while (gRunning) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, 5000) <= 0 || !gRunning || (fds[1].revents & POLLIN))
            continue;
        ssize_t n = read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        // The changes read together are reported together, one event per
        // watch with every flag that fired, in the order the watches came.
        std::vector<std::pair<int, UInt32>> changes;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            UInt32 flags = NoteFlags(e->mask);
            if (flags == 0)
                continue;
            bool merged = false;
            for (auto& c : changes)
                if (c.first == e->wd) {
                    c.second |= flags;
                    merged = true;
                }
            if (!merged)
                changes.emplace_back(e->wd, flags);
        }
        for (const auto& [wd, flags] : changes) {
            for (const auto& [path, wanted] : CopyPathsOf(wd, flags)) {
                PostChange(path, wanted);
                CFRelease(path);
            }
        }
    }
    close(inotifyFd);
    return noErr;
}

void PathToPOSIX(CFStringRef path, char out[2503]) {
    SafeStr<2502> text;
    CFStringToPascalString(path, text);
    std::memcpy(out, text.Chars(), static_cast<size_t>(text.length));
    out[text.length] = 0;
}

// Whether another listed record shares the watch (hard links of one file
// share it), so that removing one record keeps the other's watch.
bool WatchShared(FileWatchRecord* record) {
    for (UInt32 i = 1, n = HandleArrayCount(gWatched); i <= n; ++i) {
        FileWatchRecord* other = nullptr;
        HandleArrayGet(gWatched, i, &other);
        if (other != record && other->descriptor == record->descriptor)
            return true;
    }
    return false;
}

} // namespace

FileWatchRecord* NewFileWatchRecord(CFStringRef path) {
    FileWatchRecord* record = nullptr;
    if (MyNewPtr(sizeof(FileWatchRecord), record) != noErr)
        return nullptr;
    record->path = path != nullptr ? CFStringCreateCopy(nullptr, path) : nullptr;
    record->descriptor = -1;
    record->noteFlags = 0;
    if (path != nullptr && gInotify != -1) {
        char posix[2503];
        PathToPOSIX(path, posix);
        // Watched for deletion until StartWatchingFile sets what it wants.
        // The file may already be watched under another spelling of its
        // path: adding to that watch keeps the changes it asked for.
        record->descriptor = inotify_add_watch(gInotify, posix, IN_DELETE_SELF | IN_MASK_ADD);
    }
    return record;
}

void DisposeFileWatchRecord(FileWatchRecord* record) {
    if (record == nullptr)
        return;
    if (record->descriptor != -1) {
        if (gInotify != -1 && (gWatched == nullptr || !WatchShared(record)))
            inotify_rm_watch(gInotify, record->descriptor);
        record->descriptor = -1;
    }
    SafeCFRelease(record->path);
    MyDisposePtr(record);
}

CFStringRef GetFileWatchPath(FileWatchRecord* record) {
    return record != nullptr ? record->path : nullptr;
}

SInt32 GetFileWatchDescriptor(FileWatchRecord* record) {
    return record != nullptr ? record->descriptor : -1;
}

CFStringRef CopyFileWatchPath(FileWatchRecord* record) {
    if (record == nullptr || record->path == nullptr)
        return nullptr;
    return CFStringCreateCopy(nullptr, record->path);
}

Boolean FindWatchedFile(CFStringRef path, UInt32& index, FileWatchRecord*& record) {
    if (gWatched == nullptr || path == nullptr)
        return false;
    for (UInt32 i = 1, n = HandleArrayCount(gWatched); i <= n; ++i) {
        FileWatchRecord* r = nullptr;
        HandleArrayGet(gWatched, i, &r);
        if (r->path != nullptr && CFEqual(r->path, path)) {
            index = i;
            record = r;
            return true;
        }
    }
    return false;
}

void StartWatchingFile(CFStringRef path, UInt32 noteFlags) {
    if (gWatched == nullptr || gRegion == nullptr)
        return; // the watcher is not started
    UInt32 index;
    FileWatchRecord* existing;
    if (FindWatchedFile(path, index, existing))
        return;
    if (gTask == nullptr) {
        gRunning = true;
        if (MyMPCreateQueue(gTaskEnded, 0) != noErr ||
            MPCreateTask(FileWatcherTask, nullptr, 0, gTaskEnded, nullptr, nullptr, 0, &gTask) != noErr) {
            gTask = nullptr;
            MyMPDeleteQueue(gTaskEnded);
        }
    }
    if (MyMPEnterCriticalRegion(gRegion) != noErr)
        return;
    FileWatchRecord* record = NewFileWatchRecord(path);
    if (record != nullptr) {
        record->noteFlags = noteFlags;
        if (HandleArrayAppend(gWatched, &record) != noErr) {
            DisposeFileWatchRecord(record);
        } else if (record->descriptor != -1) {
            // Sets the watch to the changes asked for; its result is of no
            // consequence (a file that went away meanwhile just never reports).
            // A watch shared with another listed path keeps that one's changes too.
            char posix[2503];
            PathToPOSIX(record->path, posix);
            bool shared = WatchShared(record);
            UInt32 mask = InotifyMask(noteFlags);
            struct stat st {};
            if ((noteFlags & NOTE_WRITE) && stat(posix, &st) == 0 && S_ISDIR(st.st_mode))
                mask |= kFolderWriteMask;
            if (mask != 0) {
                inotify_add_watch(gInotify, posix, mask | (shared ? IN_MASK_ADD : 0));
            } else if (!shared) {
                inotify_rm_watch(gInotify, record->descriptor);
                record->descriptor = -1;
            }
        }
    }
    MyMPExitCriticalRegion(gRegion);
}

void StopWatchingFile(CFStringRef path) {
    if (gWatched == nullptr || gRegion == nullptr)
        return;
    if (MyMPEnterCriticalRegion(gRegion) != noErr)
        return;
    UInt32 index;
    FileWatchRecord* record;
    if (FindWatchedFile(path, index, record)) {
        HandleArrayDelete(gWatched, index);
        DisposeFileWatchRecord(record);
    }
    MyMPExitCriticalRegion(gRegion);
}

OSStatus StartFileWatcher(SInt32& moduleCode) {
    moduleCode = kFileWatcherModuleCode;
    // A watcher that cannot be had is not an error: registrations and waits
    // then fail, and nothing is ever reported.
    gInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    gWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    gRunning = true;
    gRegion = nullptr;
    gTask = nullptr;
    gWatched = nullptr;
    OSStatus err = NewHandleArray(gWatched, sizeof(FileWatchRecord*));
    if (err == noErr)
        err = MyMPCreateCriticalRegion(gRegion);
    return err;
}

void StopFileWatcher() {
    if (gRegion != nullptr && MyMPEnterCriticalRegion(gRegion) == noErr) {
        gRunning = false;
        MyMPExitCriticalRegion(gRegion);
    }
    gRunning = false;
    if (gTask != nullptr) {
        UInt64 one = 1;
        (void)!write(gWake, &one, sizeof one);
        // The task may be posting a change; wait until it has ended, outside
        // the region it may need for that.
        MPWaitOnQueue(gTaskEnded, nullptr, nullptr, nullptr, kDurationForever);
        MyMPDeleteQueue(gTaskEnded);
        gTask = nullptr;
    } else if (gInotify != -1) {
        close(gInotify); // the task closes it when there is one
    }
    gInotify = -1; // closing it ended every watch
    if (gRegion != nullptr && MyMPEnterCriticalRegion(gRegion) == noErr) {
        if (gWatched != nullptr) {
            for (UInt32 i = HandleArrayCount(gWatched); i >= 1; --i) {
                FileWatchRecord* record = nullptr;
                HandleArrayGet(gWatched, i, &record);
                HandleArrayDelete(gWatched, i);
                DisposeFileWatchRecord(record);
            }
            DisposeHandleArray(gWatched);
        }
        MyMPExitCriticalRegion(gRegion);
    }
    MyMPDeleteCriticalRegion(gRegion);
    if (gWake != -1) {
        close(gWake);
        gWake = -1;
    }
}

Boolean FileSystemReportsChanges(const char* folder) {
    struct statfs fs;
    if (statfs(folder, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
        return false;
    default:
        return true;
    }
}
