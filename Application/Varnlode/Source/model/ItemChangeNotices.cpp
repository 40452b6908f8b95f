/*
 * Carries item-change notices from the code that posts them to the registered listeners through
 * four queues of plain records, one for each kind of notice. A Post call copies its arguments into
 * a record, appends it and fires the shared timer; the timer calls DeliverItemChangeNotices, which
 * drains the queues one after another and calls a copy of the listener list for each record. The
 * start procedure must have made the arrays and the timer before a post or an added listener can
 * succeed. Callbacks may post, add, remove or even stop the notices in mid-delivery, so the
 * draining code rereads the global arrays around each call.
 */
#include "model/ItemChangeNotices.h"

#include "core/HandleArray.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "toolkit/MyTimers.h"

#include <cstring>
#include <vector>

namespace {

struct ListenerEntry {
    ItemChangeCallbacks callbacks;
    void* object;
    UInt32 refcon;
    // Tells an entry apart from a later one of the same object, so that a
    // delivery never calls an entry removed after it began.
    UInt64 serial;
};

struct CreatedNotice {
    FileInfo info;
    String2502 url;
};
struct RemovedNotice {
    String2502 url;
};
struct ChangedNotice {
    FileInfo info;
    String2502 url;
    SInt32 changeKind;
};
struct ListingNotice {
    // While this is not null in the queue's slot, the queue owns the collection; TakeOwnership
    // clears it there once delivery starts.
    FileInfoCollection* entries;
    String2502 url;
};

HandleArray gListeners = nullptr;
HandleArray gCreated = nullptr;
HandleArray gRemoved = nullptr;
HandleArray gChanged = nullptr;
HandleArray gListings = nullptr;
TimerRecord gTimer = {nullptr, nullptr};
UInt64 gNextSerial = 1;

// The records hold fixed-capacity strings and numbers only, so they travel
// through the arrays as plain bytes.
template <class T> void ReadElement(HandleArray array, UInt32 i, T& record) {
    // T must be the type whose size the array was made with in StartItemChangeNotices; i counts
    // from 1.
    HandleArrayGet(array, i, static_cast<void*>(&record));
}

// False means that the array does not exist (before start or after stop) or could not grow; the
// record is then not queued and the timer not fired.
template <class T> Boolean Queue(HandleArray array, const T& record) {
    if (array == nullptr || HandleArrayAppend(array, &record) != noErr)
        return false;
    FireTimerNow(gTimer);
    return true;
}

void DestroyEntries(FileInfoCollection*& entries) {
    if (entries != nullptr)
        entries->Destroy();
    entries = nullptr;
}

// A copy, so that a callback can add or delete entries in gListeners without upsetting the loop
// that calls it.
std::vector<ListenerEntry> SnapshotListeners() {
    std::vector<ListenerEntry> entries;
    UInt32 n = gListeners ? HandleArrayCount(gListeners) : 0;
    entries.resize(n);
    for (UInt32 i = 1; i <= n; ++i)
        ReadElement(gListeners, i, entries[i - 1]);
    return entries;
}

// Compares serials, not objects: an object removed and added again during a delivery has a new
// serial and waits for the next notice.
bool StillRegistered(UInt64 serial) {
    UInt32 n = gListeners ? HandleArrayCount(gListeners) : 0;
    for (UInt32 i = 1; i <= n; ++i)
        if (static_cast<ListenerEntry*>(HandleArrayItem(gListeners, i))->serial == serial)
            return true;
    return false;
}

// Calls `call` for every listener registered when the notice's delivery
// began and still registered when its turn comes.
template <class Call> void ForEachListener(Call call) {
    for (const ListenerEntry& entry : SnapshotListeners())
        if (StillRegistered(entry.serial))
            call(entry);
}

// A listing's collection passes from the queue to its delivery, so that
// nothing else (a shutdown called from a listener) destroys it as well.
template <class T> void TakeOwnership(HandleArray, UInt32, T&) {}
// Overload resolution prefers this over the template for ListingNotice; the last argument serves
// only that choice, and the pointer is cleared in the array's slot, not in the caller's copy.
void TakeOwnership(HandleArray array, UInt32 i, ListingNotice&) {
    static_cast<ListingNotice*>(HandleArrayItem(array, i))->entries = nullptr;
}

// Delivers a queue's notices in order, also those that listeners post while
// it runs, then empties it.
template <class T, class Deliver> void DrainQueue(HandleArray& array, Deliver deliver) {
    // The count is read afresh on each pass to reach notices posted meanwhile, and the global is
    // tested again because a listener may have stopped the notices.
    for (UInt32 i = 1; array != nullptr && i <= HandleArrayCount(array); ++i) {
        T record;
        ReadElement(array, i, record);
        TakeOwnership(array, i, record);
        deliver(record);
    }
    if (array != nullptr)
        ClearHandleArray(array);
}

void DeliverTimerProc(EventLoopTimerRef, void*) {
    DeliverItemChangeNotices();
}

void DisposeQueues() {
    if (gListings != nullptr) {
        for (UInt32 i = 1; i <= HandleArrayCount(gListings); ++i) {
            ListingNotice notice;
            ReadElement(gListings, i, notice);
            DestroyEntries(notice.entries);
        }
    }
    for (HandleArray* array : {&gListeners, &gCreated, &gRemoved, &gChanged, &gListings})
        DisposeHandleArray(*array);
}

} // namespace

// Needed before single procedures are set in a local struct; delivery takes a null pointer to mean
// that the listener does not want that kind.
void ClearItemChangeCallbacks(ItemChangeCallbacks& callbacks) {
    callbacks = ItemChangeCallbacks{nullptr, nullptr, nullptr, nullptr};
}

OSStatus AddItemChangeListener(void* object, UInt32 refcon, const ItemChangeCallbacks& callbacks) {
    if (gListeners == nullptr)
        return paramErr;
    ListenerEntry entry{callbacks, object, refcon, gNextSerial++};
    return HandleArrayAppend(gListeners, &entry);
}

void RemoveItemChangeListener(void* object) {
    if (gListeners == nullptr)
        return;
    // Runs downwards because a deletion shifts the later entries: with the object at 2 and 3,
    // deleting 3 and then 2 misses neither. An empty list starts at 0 and ends at once.
    for (UInt32 i = HandleArrayCount(gListeners); i >= 1; --i)
        if (static_cast<ListenerEntry*>(HandleArrayItem(gListeners, i))->object == object)
            HandleArrayDelete(gListeners, i);
}

Boolean AnyItemChangeListener() {
    return gListeners != nullptr && HandleArrayCount(gListeners) > 0;
}

void PostItemCreated(const SafeString& url, const FileInfo& info) {
    CreatedNotice notice{info, String2502(url)};
    Queue(gCreated, notice);
}

void PostItemRemoved(const SafeString& url) {
    RemovedNotice notice{String2502(url)};
    Queue(gRemoved, notice);
}

void PostItemChanged(const SafeString& url, SInt32 changeKind, const FileInfo& info) {
    ChangedNotice notice{info, String2502(url), changeKind};
    Queue(gChanged, notice);
}

void PostFolderListing(const SafeString& url, FileInfoCollection* entries) {
    ListingNotice notice{entries, String2502(url)};
    if (!Queue(gListings, notice))
        DestroyEntries(entries); // the notice owned it
}

void DeliverItemChangeNotices() {
    DrainQueue<CreatedNotice>(gCreated, [](const CreatedNotice& n) {
        ForEachListener([&](const ListenerEntry& e) {
            if (e.callbacks.created)
                e.callbacks.created(e.object, e.refcon, n.url, n.info);
        });
    });
    DrainQueue<RemovedNotice>(gRemoved, [](const RemovedNotice& n) {
        ForEachListener([&](const ListenerEntry& e) {
            if (e.callbacks.removed)
                e.callbacks.removed(e.object, e.refcon, n.url);
        });
    });
    DrainQueue<ChangedNotice>(gChanged, [](const ChangedNotice& n) {
        ForEachListener([&](const ListenerEntry& e) {
            if (e.callbacks.changed)
                e.callbacks.changed(e.object, e.refcon, n.url, n.changeKind, n.info);
        });
    });
    DrainQueue<ListingNotice>(gListings, [](ListingNotice& n) {
        ForEachListener([&](const ListenerEntry& e) {
            if (e.callbacks.folderListing)
                e.callbacks.folderListing(e.object, e.refcon, n.url, n.entries);
        });
        DestroyEntries(n.entries);
    });
}

OSStatus StartItemChangeNotices(SInt32& moduleCode) {
    moduleCode = kItemChangeNoticesModuleCode;
    OSStatus err = noErr;
    struct Made {
        HandleArray* array;
        UInt32 size;
    } arrays[] = {{&gListeners, sizeof(ListenerEntry)},
                  {&gCreated, sizeof(CreatedNotice)},
                  {&gRemoved, sizeof(RemovedNotice)},
                  {&gChanged, sizeof(ChangedNotice)},
                  {&gListings, sizeof(ListingNotice)}};
    // Arrays that already exist are kept, so a second start loses no listeners or notices; after
    // the first failure no more are made.
    for (const Made& m : arrays)
        if (err == noErr && *m.array == nullptr)
            err = NewHandleArray(*m.array, m.size);
    if (err != noErr) {
        DisposeQueues();
        return err;
    }
    if (gTimer.timer == nullptr)
        InstallDormantEventLoopTimer(-1, DeliverTimerProc, nullptr, gTimer);
    return gTimer.timer != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

void StopItemChangeNotices() {
    // The timer goes first, so that it cannot fire into queues being disposed.
    RemoveTimer(gTimer);
    DisposeQueues();
}

void RegisterItemChangeNotices() {
    RegisterStartupShutdown(StartItemChangeNotices, StopItemChangeNotices);
}
