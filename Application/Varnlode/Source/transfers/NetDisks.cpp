// The net-disk table and its operations. Everything here runs on the main
// thread or on the resync thread; both are cooperative, so the table needs
// no lock, but code that yields (waiting for a cache, sending an event)
// finds its entry again by bookmark or id afterwards.
#include "transfers/NetDisks.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFNumber.h"
#include "CarbonCore/Folders.h"
#include "app/FileManagers.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionQueue.h"
#include "HIToolbox/CarbonEvents.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorCache.h"
#include "windows/TransferEntry.h"
#include "windows/TransfersWindow.h"

#include <chrono>
#include <filesystem>

// Keeps one entry per net disk and carries it from mounting through synchronising to mounted and
// back to unmounted. Mounting sets the state and sends a transfer request; the finished hook then
// reports to NetDiskSyncCompleted, which records the result and, after a first success, moves the
// folder into its mounted place. Operations work on a copy of the entry and write it back with
// StoreNetDiskEntry, which also puts the state into the bookmark. NetDisksStartup has to build the
// table before other calls use it, EnableNetDisks lets the resync thread go, and NetDisksShutdown
// stops disks and thread before DisposeNetDiskTable frees the table.
const CFStringRef kVLNetDiskSyncDidBeginNotification = CFSTR("kVLNetDiskSyncDidBeginNotification");
const CFStringRef kVLNetDiskSyncDidEndNotification = CFSTR("kVLNetDiskSyncDidEndNotification");
const CFStringRef kVLNetDiskBookmarkKey = CFSTR("kVLNetDiskBookmarkKey");
const CFStringRef kVLNetDiskStatusKey = CFSTR("NetDiskStatus");

namespace {

// Null before NetDisksStartup and again after DisposeNetDiskTable. The two find functions answer
// -1 in that case, so operations that begin with a lookup do nothing.
std::vector<NetDiskEntry>* gTable = nullptr;
// The next entry's id. Ids are not reused while the counter runs, so an id still names the same
// entry after removals have shifted the indices.
UInt32 gCounter = 1;
Boolean gEnabled = false;
Boolean gNetDisksPending = false;
// True while this unit itself changes a bookmark or posts its change, so that BookmarkChanged does
// not take that for a user's edit and write the URL again.
Boolean gSuppress = false;
// Runs from waiting to run, stop and stopped. NetDisksShutdown compares with "less than stop", so
// the constants of waiting and run must stay below that of stop.
SInt32 gControl = kNetDiskThreadWaiting;
ThreadID gThread = kNoThreadID;
NetDiskSettings gSettings;
NetDiskOpenFolderProc gOpenFolder = OpenWithFileManager;
int gObserver = 0; // the address names the unit's observer

double Now() {
    return CFAbsoluteTimeGetCurrent();
}

// When the folder cannot be found the old volume and directory id stay, so a running
// synchronisation can still be matched by the place it started with.
void RefreshLocation(NetDiskEntry& entry) {
    FileSpec folder;
    UInt32 dirID = 0;
    if (BookmarkGetFile(entry.bookmark, folder) && GetFolderDirID(folder, dirID) == noErr) {
        entry.volume = folder.volume;
        entry.dirID = dirID;
    }
}

void PostSyncNotification(CFStringRef name, CFDictionaryRef bookmark) {
    const void* keys[] = {kVLNetDiskBookmarkKey};
    const void* values[] = {bookmark};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(), name, GetNetDisksCollection(),
                                         info, true);
    if (info != nullptr)
        CFRelease(info);
}

// The entry takes its own reference to the bookmark, given back in RemoveEntry or
// DisposeNetDiskTable. A folder without the created marker is one the user chose, and it is never
// moved by mounting or unmounting.
void AddNetDiskEntry(CFDictionaryRef bookmark, Boolean openAfterFirstSync, Boolean mountedAtStart) {
    NetDiskEntry entry;
    CFRetain(bookmark);
    entry.bookmark = bookmark;
    entry.id = gCounter++;
    FileSpec folder;
    if (BookmarkGetFile(bookmark, folder))
        entry.staysInPlace = !HasFolderCreatedMarker(folder);
    RefreshLocation(entry);
    // All four times start equal, so the new entry counts as having no change newer than its last
    // synchronisation until a scan finds one.
    entry.lastSync = entry.lastScan = entry.newestChange = entry.mountedAt = Now();
    entry.openAfterFirstSync = openAfterFirstSync;
    entry.remountAtStart = entry.placeRemembered = mountedAtStart;
    gTable->push_back(entry);
    // The entry is already in the table, so this call changes nothing there; it is made to write
    // the state into the bookmark and to post the change when the unit is enabled.
    StoreNetDiskEntry(gTable->back());
}

// The index must be valid. Later entries move down by one, so indices held from before are stale.
void RemoveEntry(SInt32 index) {
    CFRelease((*gTable)[size_t(index)].bookmark);
    gTable->erase(gTable->begin() + index);
}

// Moves the folder into the place unless it is there; a failed move leaves
// it where it is. The bookmark follows the folder: a link to the folder's
// old place would find nothing.
void MoveFolderTo(CFDictionaryRef bookmark, const FileSpec& folder, SInt16 volume, UInt32 dirID) {
    if (folder.volume == volume && folder.parent == dirID)
        return;
    FileSpec moved;
    if (MoveToFolderUnique(folder, volume, dirID, moved) == noErr)
        BookmarkSetFile(const_cast<BookmarkRecord>(bookmark), moved);
}

// Runs after the first successful synchronisation. The second argument of the place functions
// tells the mounted place (true) from the unmounted one (false): the present place is saved as the
// unmounted one, then the folder goes to the mounted one. The entry passed in is updated and
// stored.
void MountNetDiskFolder(NetDiskEntry& entry) {
    FileSpec folder;
    if (BookmarkGetFile(entry.bookmark, folder)) {
        // A disk still marked as mounted from an earlier run already lies in its mounted place.
        // Saving that as the unmounted place would lose the place to which unmounting returns it.
        if (!entry.placeRemembered)
            SetNetDiskPlace(folder, false);
        if (!entry.staysInPlace) {
            SInt16 volume = 0;
            UInt32 dirID = 0;
            if (GetNetDiskPlace(folder, true, volume, dirID) == noErr)
                MoveFolderTo(entry.bookmark, folder, volume, dirID);
        }
        // The move may have given the bookmark a new file, so the folder is looked up again before
        // it is marked.
        if (BookmarkGetFile(entry.bookmark, folder))
            SetNetDiskMountedMarker(folder, true);
    }
    entry.remountAtStart = entry.placeRemembered = false;
    RefreshLocation(entry);
    entry.state = kNetDiskMounted;
    entry.mountedAt = Now();
    SendFinderUpdate();
    StoreNetDiskEntry(entry);
}

// An outstanding synchronisation is waited for; a mounted net disk is
// unmounted.
void StopNetDisk(SInt32 index, Boolean keepMarker) {
    // A copy, because the waiting below lets other code change or remove the table's entry; the
    // volume and directory id tested during the wait come from this copy.
    NetDiskEntry entry = (*gTable)[size_t(index)];
    if (entry.syncing) {
        ThreadID current = kNoThreadID;
        GetCurrentThread(&current);
        if (current == kApplicationThreadID) {
            // The main thread (at quit) cannot wait by yielding: the worker
            // and its session need the loop to run. The request is
            // cancelled and the loop runs until its mirror has ended (the
            // hook clears the flag), a minute at most.
            CancelActionItem(entry.syncReturnID);
            const UInt32 id = entry.id;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Both must end: the entry's flag, cleared by NetDiskSyncCompleted, and the use of the
            // cache. An entry that vanished counts as no longer synchronising.
            auto running = [&] {
                const SInt32 at = FindNetDiskByID(id);
                return (at >= 0 && (*gTable)[size_t(at)].syncing) ||
                       IsMirrorCacheInUse(entry.volume, entry.dirID);
            };
            while (running() && std::chrono::steady_clock::now() < limit)
                RunCurrentEventLoop(0.05);
        } else {
            WaitForMirrorCacheRelease(entry.volume, entry.dirID);
        }
        // Other code ran during the wait, so the index is found again by id and the entry is read
        // afresh; its state may have become mounted meanwhile.
        index = FindNetDiskByID(entry.id);
        if (index < 0)
            return;
        entry = (*gTable)[size_t(index)];
        // The flag is cleared even when the minute ran out. A disk still mounting never had its
        // folder moved, so it goes straight back to unmounted and the unmount below is skipped.
        entry.syncing = false;
        if (entry.state == kNetDiskMounting)
            entry.state = kNetDiskUnmounted;
        StoreNetDiskEntry(entry);
        PostSyncNotification(kVLNetDiskSyncDidEndNotification, entry.bookmark);
    }
    if (entry.state == kNetDiskMounted)
        UnmountNetDisk(entry.bookmark, keepMarker, false);
}

// An edited net-disk bookmark: its code becomes a synchronisation code, and
// its URL goes into the folder's cache.
void BookmarkChanged(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef info) {
    if (gSuppress || info == nullptr)
        return;
    auto bookmark = static_cast<BookmarkRecord>(
        const_cast<void*>(CFDictionaryGetValue(info, kVLBookmarkNotificationBookmarkKey)));
    String2502 url;
    FileSpec folder;
    if (bookmark == nullptr || !BookmarkGetURL(bookmark, url) || !BookmarkGetFile(bookmark, folder))
        return;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    ParseURLCode(url, protocol, action, true);
    SetURLCode(url, protocol, NetDiskSyncAction(action));
    // Writing the URL can itself announce a changed bookmark; the flag keeps that announcement
    // from coming back into this function.
    gSuppress = true;
    BookmarkSetURL(bookmark, url);
    gSuppress = false;
    // NetDisksStartup copies the cache's URL over the bookmark's. Without this line an edited URL
    // would be replaced by the old one at the next start.
    SetMirrorCacheURL(folder, url);
}

} // namespace

// --- Table --------------------------------------------------------------------

std::vector<NetDiskEntry>& NetDiskTable() {
    // Dereferences the table without a test, so it may be called only between NetDisksStartup and
    // DisposeNetDiskTable.
    return *gTable;
}

const NetDiskSettings& GetNetDiskSettings() {
    return gSettings;
}

Boolean NetDisksEnabled() {
    return gEnabled;
}

Boolean NetDisksPending() {
    return gNetDisksPending;
}

void SetNetDisksPending(Boolean pending) {
    gNetDisksPending = pending;
    // The thread's sleep ends on the pending flag, but it must be made ready to look at it.
    WakeNetDiskThread();
}

SInt32 NetDiskThreadControl() {
    return gControl;
}

void SetNetDiskThreadControl(SInt32 control) {
    gControl = control;
    WakeNetDiskThread();
}

SInt32 FindNetDiskByBookmark(CFDictionaryRef bookmark) {
    if (gTable == nullptr || bookmark == nullptr)
        return -1;
    // Compares the references, not the contents: an equal copy of a bookmark is not found. That is
    // why CreateNetDisk exchanges the entry's bookmark when the collection holds a copy.
    for (size_t i = 0; i < gTable->size(); ++i)
        if ((*gTable)[i].bookmark == bookmark)
            return SInt32(i);
    return -1;
}

SInt32 FindNetDiskByID(UInt32 id) {
    if (gTable == nullptr)
        return -1;
    for (size_t i = 0; i < gTable->size(); ++i)
        if ((*gTable)[i].id == id)
            return SInt32(i);
    return -1;
}

// Replaces the whole entry, so a copy held across a yield would undo what others stored meanwhile;
// fetch it again first. An entry already removed is ignored. With notify false the state still
// goes into the bookmark, but no change is posted.
void StoreNetDiskEntry(const NetDiskEntry& entry, Boolean notify) {
    const SInt32 index = FindNetDiskByID(entry.id);
    if (index < 0)
        return;
    (*gTable)[size_t(index)] = entry;
    const SInt32 state = entry.state;
    if (CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &state)) {
        // Bookmarks are held as immutable references but must be mutable dictionaries, since the
        // state is written into them here.
        CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(entry.bookmark), kVLNetDiskStatusKey, number);
        CFRelease(number);
    }
    if (gEnabled && notify) {
        gSuppress = true;
        PostBookmarkDidChange(GetNetDisksCollection(), entry.bookmark);
        gSuppress = false;
    }
}

Boolean IsNetDiskFolderInTrash(const NetDiskEntry& entry) {
    FileSpec folder;
    if (!BookmarkGetFile(entry.bookmark, folder))
        return false;
    return IsTrashFolder(folder.volume, folder.parent);
}

// Gives what to show rather than the stored state, the most urgent first: a mounted disk that has
// changes and is synchronising answers synchronising, and changes waiting once the transfer has
// ended and changes remain. The bookmark's own status value holds the plain state instead.
SInt32 GetNetDiskState(CFDictionaryRef bookmark) {
    const SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return kNetDiskNoEntry;
    const NetDiskEntry& e = (*gTable)[size_t(index)];
    if (e.syncing)
        return kNetDiskSynchronising;
    if (e.changesSeen)
        return kNetDiskChangesWaiting;
    if (e.state == kNetDiskUnmounted && e.pending)
        return kNetDiskChecking;
    return e.state;
}

Boolean NetDisksHaveUnsentChanges() {
    if (gTable == nullptr)
        return false;
    for (const NetDiskEntry& e : *gTable)
        if (e.syncing || e.changesSeen || e.pending)
            return true;
    return false;
}

void SetNetDiskOpenFolderProc(NetDiskOpenFolderProc proc) {
    gOpenFolder = proc;
}

// --- Operations -----------------------------------------------------------------

Boolean CreateNetDisk(CFDictionaryRef bookmark, CFDictionaryRef& netDisk) {
    // The result in netDisk is borrowed: the collection and the entry hold the references, and the
    // caller gets none of its own. It stays null on failure. Nothing is transferred yet;
    // ActivateNetDisk or MountNetDisk starts that.
    netDisk = nullptr;
    String2502 url;
    if (gTable == nullptr || !BookmarkGetURL(bookmark, url))
        return false;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    ParseURLCode(url, protocol, action, true);
    if (protocol == 0)
        return false;
    SetURLCode(url, protocol, NetDiskSyncAction(action));

    FileSpec folder;
    Boolean isFolder = false, made = false;
    // A bookmark that already points to an existing folder uses that folder. Otherwise, also when
    // it points to a plain file, a new one is made in the net disks' folder.
    if (!(BookmarkGetFile(bookmark, folder) && IsFolder(folder, isFolder) == noErr && isFolder)) {
        SInt16 volume = 0;
        UInt32 dirID = 0;
        if (MyFindFolder(kUserDomain, 'Ndik', true, volume, dirID) != noErr)
            return false;
        std::string name = BookmarkGetTitleString(bookmark).Str();
        // Both characters separate path components on this platform, so "a/b:c" becomes "a-b-c".
        for (char& c : name)
            if (c == ':' || c == '/')
                c = '-';
        if (name.empty() || name == "." || name == "..")
            name = "Net Disk";
        MakeFileSpec(volume, dirID, String255(name), folder);
        UInt32 madeID = 0;
        if (CreateUniqueFolder(folder, madeID) != noErr)
            return false;
        made = true;
    }
    // On failure a folder made above is removed again, or put into the trash if it cannot be
    // deleted; a folder the user had already is left alone.
    if (CreateNetDiskMirrorCache(folder, url, made) != noErr) {
        if (made && DeleteItem(folder) != noErr)
            MoveToTrash(folder);
        return false;
    }
    BookmarkRecord record = NewBookmarkRecordWithURLAndFile(url, folder);
    if (record == nullptr)
        return false;
    if (CFStringRef title = BookmarkGetTitle(bookmark)) {
        BookmarkSetTitle(record, title);
        CFRelease(title);
    }
    AddNetDiskEntry(record, true, false);
    BookmarkRecord root = GetNetDisksCollection();
    BookmarkAppendChild(root, record);
    // The collection holds its own reference now; the entry holds one too.
    CFArrayRef children = BookmarkGetChildren(root);
    // The appended child is expected to be the last one.
    CFDictionaryRef added =
        children != nullptr && CFArrayGetCount(children) > 0
            ? static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, CFArrayGetCount(children) - 1))
            : nullptr;
    if (added != record && added != nullptr) {
        // The collection keeps a copy: the entry follows the collection's.
        const SInt32 index = FindNetDiskByBookmark(record);
        // The new bookmark is retained before the old one is released, so the entry is never
        // without a valid reference. The record itself lives on until the release below.
        CFRetain(added);
        CFRelease((*gTable)[size_t(index)].bookmark);
        (*gTable)[size_t(index)].bookmark = added;
    }
    CFRelease(record);
    SaveCollections();
    PostBookmarkWasAdded(root, added);
    netDisk = added;
    return netDisk != nullptr;
}

SInt16 ActivateNetDisk(CFDictionaryRef bookmark) {
    const SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return -1;
    const SInt32 state = (*gTable)[size_t(index)].state;
    if (state == kNetDiskUnmounted)
        return MountNetDisk(bookmark);
    // Mounting is included so that a disk whose first synchronisation failed can be tried again;
    // its success then completes the mount.
    if (state == kNetDiskMounting || state == kNetDiskMounted)
        return SyncNetDiskNow(bookmark);
    return -1;
}

// Only begins the mount: the folder is moved and marked once the synchronisation has succeeded.
// Returns the transfer's id, or -1 when there is no entry, the cache is in use or no request could
// be sent.
SInt16 MountNetDisk(CFDictionaryRef bookmark) {
    const SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return -1;
    NetDiskEntry entry = (*gTable)[size_t(index)];
    RefreshLocation(entry);
    if (IsMirrorCacheInUse(entry.volume, entry.dirID))
        return -1;
    entry.state = kNetDiskMounting;
    StoreNetDiskEntry(entry);
    return SyncNetDiskNow(bookmark);
}

// Returns the transfer's id, or -1 when a synchronisation is already running, the cache is in use,
// or the URL or folder cannot be read.
SInt16 SyncNetDiskNow(CFDictionaryRef bookmark) {
    SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return -1;
    NetDiskEntry entry = (*gTable)[size_t(index)];
    RefreshLocation(entry);
    (*gTable)[size_t(index)] = entry;
    if (entry.syncing || IsMirrorCacheInUse(entry.volume, entry.dirID))
        return -1;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String2502 host, path, user, password;
    FileSpec folder;
    if (!BookmarkParseURL(entry.bookmark, protocol, action, host, path, user, password) ||
        !BookmarkGetFile(entry.bookmark, folder))
        return -1;
    // Set before sending, because sending may yield and the resync thread would otherwise start a
    // second synchronisation of the same disk.
    entry.syncing = true;
    entry.syncStarted = Now();
    StoreNetDiskEntry(entry, false);
    const SInt16 id = SendTransferRequest(protocol, NetDiskSyncAction(action), host, path, user, password,
                                          folder, 0, false);
    // Sending may have yielded: the entry is found again.
    index = FindNetDiskByID(entry.id);
    if (index < 0)
        return id;
    entry = (*gTable)[size_t(index)];
    if (id < 0) {
        // Without this the entry would count as synchronising for good, and later attempts would
        // be refused.
        entry.syncing = false;
        StoreNetDiskEntry(entry);
        return -1;
    }
    entry.syncReturnID = id;
    StoreNetDiskEntry(entry);
    PostSyncNotification(kVLNetDiskSyncDidBeginNotification, entry.bookmark);
    return id;
}

namespace {

// The transfers window's finished rows of the net disk's synchronisations
// but the one of the given id (restored rows of an earlier run included),
// that failed, or all of them: a row's URL names the disk's folder on the
// server as a synchronisation's or a listing's.
void RemoveFailedSyncRows(const NetDiskEntry& entry, SInt16 keptID) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String2502 host, path, user, password;
    if (!BookmarkParseURL(entry.bookmark, protocol, action, host, path, user, password))
        return;
    RemoveTrailingSlash(path);
    std::vector<SInt16> gone;
    for (SInt32 n = 1; n <= CountTransferRows(); ++n) {
        TransferEntry* row = GetTransferRow(n);
        const OSStatus result = GetTransferEntryResult(row);
        if (GetTransferEntryID(row) == keptID || result == noErr || result == kTransferRunning)
            continue;
        String2502 url, rowPath;
        String255 rowHost, rowUser, rowPassword;
        ProtocolKind rowProtocol = 0;
        ActionKind rowAction = 0;
        GetTransferEntryURL(row, url);
        if (!ParseURL(url, rowProtocol, rowAction, rowHost, rowPath, rowUser, rowPassword))
            continue;
        RemoveTrailingSlash(rowPath);
        const ActionKind base = BaseActionKind(rowAction);
        if (rowProtocol == protocol && (base == kActionLI || IsNetDiskAction(base)) &&
            EqualStringsIgnoringCase(rowHost, String255(host)) && rowPath == path)
            gone.push_back(GetTransferEntryID(row));
    }
    for (SInt16 id : gone)
        RemoveTransferEntryByID(id);
}

} // namespace

double NetDiskRetryDelay(UInt32 failures) {
    // Doubles from the idle time up to the longest time between resyncs, and is at least a second.
    // With the defaults 5 and 900 the first failure waits 5 seconds, the second 10, the eighth
    // 640, and from the ninth on 1280 is cut to 900.
    double delay = std::max(1.0, gSettings.minimumLocalIdleTime);
    for (UInt32 n = 1; n < failures && delay < gSettings.maximumTimeBetweenResyncs; ++n)
        delay *= 2;
    return std::min(delay, std::max(1.0, gSettings.maximumTimeBetweenResyncs));
}

// Called through the finished hook for mirrors, which names the folder and not the entry. A folder
// that matches no synchronising entry is ignored.
void NetDiskSyncCompleted(SInt16 volume, UInt32 dirID, OSStatus status) {
    if (gTable == nullptr)
        return;
    SInt32 match = -1;
    for (size_t i = 0; i < gTable->size() && match < 0; ++i) {
        NetDiskEntry& e = (*gTable)[i];
        if (!e.syncing)
            continue;
        // Compared before and after refreshing, because the folder may have been moved during the
        // transfer and the caller may name either the old or the new location.
        const Boolean before = e.volume == volume && e.dirID == dirID;
        RefreshLocation(e);
        if (before || (e.volume == volume && e.dirID == dirID))
            match = SInt32(i);
    }
    if (match < 0)
        return;
    NetDiskEntry entry = (*gTable)[size_t(match)];
    entry.syncing = false;
    // The row of this synchronisation is the current one; the others of the
    // net disk's failures go (all of them once one went well).
    RemoveFailedSyncRows(entry, status == noErr ? SInt16(-1) : entry.syncReturnID);
    // A cancelled synchronisation is neither a failure nor a success: the count and the retry time
    // stay as they were.
    if (status != noErr && status != userCanceledErr) {
        entry.failures += 1;
        entry.retryAt = Now() + NetDiskRetryDelay(entry.failures);
    } else if (status == noErr) {
        entry.failures = 0;
        entry.retryAt = 0;
    }
    if (status == noErr) {
        // The start counts, not the end. If a synchronisation runs from 100 to 110 and a file
        // changes at 105, that change is newer than 100 and the next scan finds it still to be
        // sent.
        entry.lastSync = entry.syncStarted;
        entry.changesSeen = entry.newestChange > entry.lastSync;
        if (entry.state == kNetDiskMounting) {
            // Stored first so that code reached from the mount, such as observers of the change,
            // finds the finished synchronisation in the table. The entry is read again afterwards.
            StoreNetDiskEntry(entry, false);
            MountNetDiskFolder(entry);
            const SInt32 again = FindNetDiskByID(entry.id);
            if (again < 0)
                return;
            entry = (*gTable)[size_t(again)];
        }
        if (entry.openAfterFirstSync) {
            // Cleared so that the folder opens once. After a failed first try the flag remains,
            // and the first success opens it.
            entry.openAfterFirstSync = false;
            FileSpec folder;
            if (BookmarkGetFile(entry.bookmark, folder) && gOpenFolder != nullptr)
                gOpenFolder(folder, IsFrontProcess());
        }
        entry.placeRemembered = false;
    }
    StoreNetDiskEntry(entry);
    PostSyncNotification(kVLNetDiskSyncDidEndNotification, entry.bookmark);
    // The thread leaves synchronising disks out of its deadline, so it must work out its sleep
    // again now.
    WakeNetDiskThread();
}

// Does not wait for a running synchronisation; StopNetDisk does that before calling here. A disk
// whose folder cannot be found still becomes unmounted. With keepMarker the folder stays marked,
// so the next start knows that it was mounted.
void UnmountNetDisk(CFDictionaryRef bookmark, Boolean keepMarker, Boolean doNotRemember) {
    const SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return;
    NetDiskEntry entry = (*gTable)[size_t(index)];
    FileSpec folder;
    if (BookmarkGetFile(bookmark, folder)) {
        // The mounted place has to be saved before the move below takes the folder away from it.
        if (!doNotRemember)
            SetNetDiskPlace(folder, true);
        if (!keepMarker)
            SetNetDiskMountedMarker(folder, false);
        if (!entry.staysInPlace) {
            SInt16 volume = 0;
            UInt32 dirID = 0;
            if (GetNetDiskPlace(folder, false, volume, dirID) == noErr)
                MoveFolderTo(entry.bookmark, folder, volume, dirID);
        }
    }
    RefreshLocation(entry);
    entry.state = kNetDiskUnmounted;
    SendFinderUpdate();
    entry.remountAtStart = entry.placeRemembered = false;
    StoreNetDiskEntry(entry);
}

void UnmountNetDiskAndCheck(CFDictionaryRef bookmark) {
    UnmountNetDisk(bookmark, false, false);
    const SInt32 index = FindNetDiskByBookmark(bookmark);
    // A disk still synchronising gets no extra check here.
    if (index < 0 || (*gTable)[size_t(index)].syncing)
        return;
    NetDiskEntry entry = (*gTable)[size_t(index)];
    // Both flags are needed: the global one wakes the thread, and the entry's tells its
    // PendingChecks which disk to scan and, if changes are found, to synchronise once more.
    entry.pending = true;
    StoreNetDiskEntry(entry);
    SetNetDisksPending(true);
}

void DeleteNetDisk(CFDictionaryRef bookmark) {
    SInt32 index = FindNetDiskByBookmark(bookmark);
    if (index < 0)
        return;
    BookmarkRecord root = GetNetDisksCollection();
    // Removing the entry and the child gives up the references held there, yet the bookmark is
    // still needed for the last notification.
    CFRetain(bookmark);
    PostBookmarkWillBeDeleted(root, bookmark);
    const UInt32 id = (*gTable)[size_t(index)].id;
    StopNetDisk(index, false);
    // Stopping may wait and let other code run, so the entry is found again. The folder is also
    // looked up after this point, as unmounting may have moved it.
    index = FindNetDiskByID(id);
    FileSpec folder;
    if (index >= 0 && BookmarkGetFile(bookmark, folder)) {
        const Boolean staysInPlace = (*gTable)[size_t(index)].staysInPlace;
        FileSpec cacheFolder;
        UInt32 dirID = 0;
        if (GetFolderDirID(folder, dirID) == noErr &&
            LocateMirrorCacheFolder(folder.volume, dirID, cacheFolder) == noErr) {
            String2502 path;
            if (FileSpecToPath(cacheFolder, path) == noErr) {
                std::error_code ignored;
                std::filesystem::remove_all(path.Str(), ignored);
            }
        }
        // A folder the user chose stays where it is and loses just its mirror cache; one created
        // for the net disk goes into the trash.
        if (!staysInPlace)
            MoveToTrash(folder);
    }
    index = FindNetDiskByID(id);
    if (index >= 0)
        RemoveEntry(index);
    SendFinderUpdate();
    BookmarkRemoveChild(root, bookmark);
    SaveCollections();
    PostBookmarkWasDeleted(root, bookmark);
    CFRelease(bookmark);
}

// --- Life cycle -------------------------------------------------------------------

void EnableNetDisks() {
    gEnabled = true;
    // Starts the thread the first time; afterwards the control is no longer waiting, and enabling
    // again sets just the flag.
    if (gControl == kNetDiskThreadWaiting)
        SetNetDiskThreadControl(kNetDiskThreadRun);
}

OSStatus NetDisksStartup(SInt32& moduleCode) {
    moduleCode = kNetDisksModuleCode;
    // While disabled, StoreNetDiskEntry posts no changes, so filling the table below stays silent.
    gSuppress = gEnabled = gNetDisksPending = false;
    const String255 host("DEFAULT");
    auto seconds = [&](const char* key, double fallback) {
        // Zero, which a missing setting is treated as, and negative values give the fallback: a
        // rescan period of 0 becomes 60 seconds.
        const SInt32 value = GetPrefInteger(host, String255(key));
        return value > 0 ? double(value) : fallback;
    };
    gSettings.checkForTrashed = seconds("NetDiskCheckForTrashed", 10);
    gSettings.maximumTimeBetweenResyncs = seconds("NetDiskMaximumTimeBetweenResyncs", 900);
    gSettings.minimumLocalIdleTime = seconds("NetDiskMinimumLocalIdleTimeBeforeResync", 5);
    gSettings.rescanPeriod = seconds("NetDiskRescanPeriod", 60);
    // Must be set before the thread is made: the yield below runs it at once, and in this state it
    // waits and does not touch the table still being filled.
    gControl = kNetDiskThreadWaiting;
    if (gTable == nullptr)
        gTable = new std::vector<NetDiskEntry>;
    SInt16 volume = 0;
    UInt32 dirID = 0;
    OSStatus err = MyFindFolder(kUserDomain, 'Ndik', true, volume, dirID);
    const OSErr made = NewThread(kCooperativeThread, NetDiskSyncThread, nullptr, 0x20000,
                                 kCreateIfNeeded | kFPUNotNeeded, nullptr, &gThread);
    // An error is kept and returned at the end, but the net disks are still loaded.
    if (err == noErr)
        err = made;
    // With no thread to report its end, the stopped state is set here, so that NetDisksShutdown
    // does not wait for one.
    if (made != noErr)
        gControl = kNetDiskThreadStopped;
    else
        YieldToThread(gThread); // it waits for EnableNetDisks from here
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &gObserver, BookmarkChanged,
                                    kVLBookmarkDidChangeNotification, GetNetDisksCollection(),
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    if (CFArrayRef children = BookmarkGetChildren(GetNetDisksCollection())) {
        for (CFIndex i = 0; i < CFArrayGetCount(children); ++i) {
            auto child = static_cast<BookmarkRecord>(const_cast<void*>(CFArrayGetValueAtIndex(children, i)));
            String2502 url, cached;
            FileSpec folder;
            Boolean marker = false;
            // A child without a URL, a folder or a readable cache gets no entry and stays in the
            // collection untouched.
            if (!BookmarkGetURL(child, url) || !BookmarkGetFile(child, folder) ||
                !GetNetDiskCacheInfo(folder, cached, marker))
                continue;
            ProtocolKind protocol = 0;
            ActionKind action = 0;
            ParseURLCode(cached, protocol, action, true);
            if (protocol == 0) {
                // A cache URL without its code takes the bookmark's.
                ParseURLCode(url, protocol, action, true);
                PrefixURLCode(cached, protocol, NetDiskSyncAction(action));
            } else {
                SetURLCode(cached, protocol, NetDiskSyncAction(action));
            }
            BookmarkSetURL(child, cached);
            AddNetDiskEntry(child, false, marker);
            // A disk left mounted is mounted again by the thread once enabled, unless the
            // preference is off; then it is put back to its unmounted place here. The last
            // argument keeps the mounted place already remembered.
            if (marker && !GetPrefBoolean(cached, String255("AutoRemountNetDisks")))
                UnmountNetDisk(child, false, true);
        }
    }
    SaveCollections();
    return err;
}

void NetDisksShutdown() {
    // Disabled first, so that the scans stop and storing entries posts no more bookmark changes
    // while the disks are taken down.
    gEnabled = false;
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetLocalCenter(), &gObserver, nullptr, nullptr);
    if (gControl < kNetDiskThreadStop)
        SetNetDiskThreadControl(kNetDiskThreadStop);
    // Takes the first entry until none is left. The id is kept because stopping may let other code
    // alter the table; if the entry has gone by then, the loop goes on with the new first one.
    while (gTable != nullptr && !gTable->empty()) {
        const UInt32 id = gTable->front().id;
        // The marker is kept, so that the next start recognises the disk as one that was mounted.
        StopNetDisk(0, true);
        const SInt32 index = FindNetDiskByID(id);
        if (index >= 0)
            RemoveEntry(index);
    }
    // The thread sees the stop request in its wait, which looks at its
    // flags again when it is made ready; it ends without yielding again.
    while (gThread != kNoThreadID && gControl != kNetDiskThreadStopped) {
        ReadyCooperativeThread(gThread);
        CooperativeYield();
    }
    gThread = kNoThreadID;
}

// Releases the bookmarks of entries still present. The null table makes a late call of the
// finished hook return at once.
void DisposeNetDiskTable() {
    gEnabled = false;
    if (gTable != nullptr) {
        for (NetDiskEntry& e : *gTable)
            CFRelease(e.bookmark);
        delete gTable;
        gTable = nullptr;
    }
}

void RegisterNetDisksStartup() {
    gCounter = 1;
    // Ties the end of a transfer to this unit; without the hook the syncing flag would not be
    // cleared on completion and mounts would never finish.
    SetNetDiskFinishedHook(NetDiskSyncCompleted);
    RegisterCollectionsStartup();
    RegisterMirrorCacheStartup();
    RegisterTransferActionsStartup();
    // The shutdown registered here just frees the table. NetDisksShutdown is a separate call and
    // must come earlier, while the event loop and the threads can still run.
    RegisterStartupShutdown(NetDisksStartup, DisposeNetDiskTable);
}
