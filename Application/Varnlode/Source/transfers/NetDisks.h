// Net disks: local folders kept in step with a folder on a server. Each net
// disk is a bookmark of the Net Disks collection, a mirror cache inside its
// folder (which also holds its URL, its two remembered places and its
// mounted marker) and an entry of the unit's table with its state.
//
// Mounting synchronises the folder (a mirror of kind 24, 25 or 26 run by a
// worker of its own) and then moves it to its mounted place (the Desktop
// unless another place was remembered); unmounting moves it back to the
// program's net-disks folder. A folder the user chose stays where it is.
// While a net disk is mounted the resync thread (NetDiskResync.cpp) watches
// its folder and synchronises it again once a change has settled, and at
// least every so often. The synchronisation is the mirror, so it inherits
// the mirror's deletion rules: nothing is deleted after a listing that was
// not whole, and a run that would delete more than half of a side asks.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "core/ItemReferences.h"
#include "model/BookmarkRecord.h"

#include <vector>

enum : SInt32 { kNetDisksModuleCode = -79 };

// Entry states, and what GetNetDiskState adds to them.
enum : SInt32 {
    kNetDiskNoEntry = 0,
    kNetDiskUnmounted = 1,
    kNetDiskMounting = 2,
    kNetDiskMounted = 3,
    kNetDiskChecking = 4,
    kNetDiskSynchronising = 5,
    kNetDiskChangesWaiting = 6,
};

// Resync thread control.
enum : SInt32 {
    kNetDiskThreadWaiting = 0,
    kNetDiskThreadRun = 1,
    kNetDiskThreadStop = 2,
    kNetDiskThreadStopped = 3
};

extern const CFStringRef kVLNetDiskSyncDidBeginNotification;
extern const CFStringRef kVLNetDiskSyncDidEndNotification;
extern const CFStringRef kVLNetDiskBookmarkKey;
// The bookmark's key holding its entry's state (1, 2 or 3).
extern const CFStringRef kVLNetDiskStatusKey;

struct NetDiskEntry {
    CFDictionaryRef bookmark = nullptr; // retained; the entry's key, by identity
    UInt32 id = 0;
    Boolean syncing = false;
    Boolean changesSeen = false;
    Boolean staysInPlace = false;
    SInt32 state = kNetDiskUnmounted;
    SInt16 syncReturnID = -1;
    SInt16 volume = kFileSpecUnsetVolume;
    UInt32 dirID = 0;
    Boolean pending = false;
    double lastSync = 0;
    // When the outstanding synchronisation was sent: a change made while it
    // ran may not have gone with it, so a successful one counts from here.
    double syncStarted = 0;
    double lastScan = 0;
    double newestChange = 0;
    double mountedAt = 0;
    Boolean openAfterFirstSync = false;
    Boolean remountAtStart = false;
    Boolean placeRemembered = false;
    // Synchronisations that failed in a row, and the earliest moment the
    // resync thread tries again: the wait doubles with each failure, up to
    // the longest time between resyncs.
    UInt32 failures = 0;
    double retryAt = 0;
};

// --- Operations (main thread or the resync thread) ---------------------------

// Makes a net disk of a bookmark whose URL carries a net-disk code: its
// folder (the bookmark's own folder, kept in place, or a new one in the
// net-disks folder), its cache, its bookmark in the collection. The new
// bookmark (the collection's, not retained) or nil.
Boolean CreateNetDisk(CFDictionaryRef bookmark, CFDictionaryRef& netDisk);
// Unmounted: mount it; mounting or mounted: synchronise it now. The return
// id of the synchronisation, -1 when none was sent.
SInt16 ActivateNetDisk(CFDictionaryRef bookmark);
SInt16 MountNetDisk(CFDictionaryRef bookmark);
SInt16 SyncNetDiskNow(CFDictionaryRef bookmark);
void UnmountNetDisk(CFDictionaryRef bookmark, Boolean keepMarker, Boolean doNotRemember);
// Unmounts it and gives it one last check for changes not yet sent.
void UnmountNetDiskAndCheck(CFDictionaryRef bookmark);
void DeleteNetDisk(CFDictionaryRef bookmark);
SInt32 GetNetDiskState(CFDictionaryRef bookmark);
// Whether any net disk is synchronising or holds changes not yet sent (the
// question at quit asks about these).
Boolean NetDisksHaveUnsentChanges();
// The hook the net-disk mirror calls when it ends. A failure puts the next
// automatic try off (NetDiskRetryDelay); the transfers window keeps one
// failed row per net disk, its latest, and none once a synchronisation went
// well.
void NetDiskSyncCompleted(SInt16 volume, UInt32 dirID, OSStatus status);
// How long the resync thread waits before it tries again after the given
// number of failures in a row: the idle time (at least a second), doubled
// with each further failure, at most the longest time between resyncs.
double NetDiskRetryDelay(UInt32 failures);

// Opens a folder after its first synchronisation; the chosen file manager
// unless a caller (a test) sets another.
using NetDiskOpenFolderProc = OSStatus (*)(const FileSpec& folder, Boolean bringToFront);
void SetNetDiskOpenFolderProc(NetDiskOpenFolderProc proc);

// --- Life cycle ---------------------------------------------------------------

// Once the application runs: notifications and the resync thread start.
void EnableNetDisks();
OSStatus NetDisksStartup(SInt32& moduleCode);
// After the event loop: every net disk stopped (a mounted one keeps its
// marker and goes back to its unmounted place), the thread ended.
void NetDisksShutdown();
void DisposeNetDiskTable();
void RegisterNetDisksStartup();

// --- Shared with the resync thread -------------------------------------------

struct NetDiskSettings {
    double checkForTrashed = 10;
    double maximumTimeBetweenResyncs = 900;
    double minimumLocalIdleTime = 5;
    double rescanPeriod = 60;
};
const NetDiskSettings& GetNetDiskSettings();
std::vector<NetDiskEntry>& NetDiskTable();
Boolean NetDisksEnabled();
Boolean NetDisksPending();
void SetNetDisksPending(Boolean pending);
SInt32 NetDiskThreadControl();
void SetNetDiskThreadControl(SInt32 control);
// The entry's index, -1 when it has none.
SInt32 FindNetDiskByBookmark(CFDictionaryRef bookmark);
SInt32 FindNetDiskByID(UInt32 id);
// Writes the entry back into the table (found by id), sets the bookmark's
// status key and, while the unit is enabled and `notify` is set, posts the
// bookmark-changed notification.
void StoreNetDiskEntry(const NetDiskEntry& entry, Boolean notify = true);
Boolean IsNetDiskFolderInTrash(const NetDiskEntry& entry);
// The thread (NetDiskResync.cpp).
void* NetDiskSyncThread(void*);
// Wakes the thread's sleep (a flag or the control changed).
void WakeNetDiskThread();
