/*
 * Keeps the table of workers and brings action items from a list to their answers. A list handed
 * over goes to a worker in a free slot or fails as a whole; from then on the worker's itemIndex
 * parts the item being run from those queued behind it. Cancelling and abandoning search the
 * pending list first, then the slots: an unstarted item is answered and deleted on the spot, while
 * a running one is flagged and its worker woken, so that the worker ends it itself. The counts of
 * running and waiting workers set the pace of one timer, whose tick yields to their threads.
 */
#include "transfers/ActionQueue.h"

#include "CoreFoundation/CFURL.h"

#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyMemory.h"
#include "core/MyProcesses.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransfersWindow.h"

#include <new>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// Indexed by slot number, which starts at 1; element 0 stays nil, and GetWorker refuses it.
TransferActionObject* gWorkers[kWorkerSlots + 1] = {};
UInt32 gWorkerCounter = 1;
// A waiting worker is counted here as well as in gWaiting, so equal counts mean that no running
// worker has anything to do for now.
SInt32 gRunning = 0;
SInt32 gWaiting = 0;
TimerRecord gSchedulerTimer{};
SInt32 gSchedulerTicks = -1;

// A negative value stops the timer. The value is kept in either case, since WorkerSchedulerTicks
// answers from it and not from the timer.
void ArmScheduler(SInt32 ticks) {
    if (ticks < 0)
        StopTimer(gSchedulerTimer);
    else
        SetTimerNextFireTicks(gSchedulerTimer, ticks);
    gSchedulerTicks = ticks;
}

} // namespace

// The reference constant is a number carried in a pointer's place, so it must not be followed as
// an address.
ActionKind GetActionItemKind(const ActionItem& item) {
    return ActionKind(reinterpret_cast<intptr_t>(item.refcon));
}

OSStatus AppendActionItem(ActionItemList& list, const ActionItem& item) {
    if (list == nullptr) {
        OSStatus err = NewHandleArray(list, sizeof(ActionItem));
        if (err != noErr)
            return err;
    }
    return HandleArrayAppend(list, &item);
}

// Fills the caller's variable with a copy. Completing that copy leaves the list's entry as it was,
// so the caller must delete the entry or dispose of the list as well.
void GetActionItem(ActionItemList list, UInt32 n, ActionItem& item) {
    HandleArrayGet(list, n, &item);
}

namespace {

// A new worker in the first free slot, with its id; nil when no slot is
// free or there is no memory.
TransferActionObject* NewWorkerInSlot() {
    SInt32 slot = 1;
    while (slot <= kWorkerSlots && gWorkers[slot] != nullptr)
        ++slot;
    if (slot > kWorkerSlots)
        return nullptr;
    auto* worker = new (std::nothrow) TransferActionObject;
    if (worker == nullptr)
        return nullptr;
    NoteObjectCreated(worker);
    gWorkers[slot] = worker;
    if (++gWorkerCounter == 0)
        gWorkerCounter = 1;
    // Slots end at 100 and so fit in the low byte. The counter is raised before use: the first
    // worker after a reset has counter 2 and slot 1, which makes 513, and 513 % 256 gives the slot
    // back.
    worker->id = WorkerID((gWorkerCounter << 8) + UInt32(slot));
    return worker;
}

} // namespace

// The list comes by value, so failing it clears just this function's variable. On both paths the
// caller has to forget its own copy of the handle.
void NewTransferActionObject(ActionItemList list) {
    TransferActionObject* worker = NewWorkerInSlot();
    if (worker == nullptr) {
        FailActionItems(list, 1);
        return;
    }
    worker->Init(list);
}

Boolean NewHelperWorker(WorkerID lead) {
    TransferActionObject* worker = NewWorkerInSlot();
    return worker != nullptr && worker->StartAsHelper(lead);
}

// The suspended flag is what keeps an item from being answered twice. It belongs to the variable
// passed in, so a second copy of the same entry would not be stopped by it.
void CompleteActionItem(ActionItem& item, OSStatus status, void* detail) {
    if (!item.suspended)
        return;
    // The window that asked hears of the result before the sender gets its answer.
    CallRegisteredCallback(GetEventReturnID(item.event), status, detail);
    // The error text must be in the reply before the event is completed, because completing it is
    // what answers the sender.
    PutReplyErrorText(item.reply, status, String255());
    CompleteSuspendedEvent(item, status, true);
}

// Items before `first` are dropped without an answer, so they must have been completed already.
// Nothing is deleted during the walk, which keeps the numbering steady until the whole list goes.
void FailActionItems(ActionItemList& list, UInt32 first) {
    if (list == nullptr)
        return;
    for (UInt32 n = first; n <= HandleArrayCount(list); ++n) {
        ActionItem item;
        GetActionItem(list, n, item);
        // An unstarted download gives up the partial file made for it; an
        // earlier run's partial download stays to be resumed. A folder there
        // was made before the run (it made nothing yet) and stays, even when
        // empty.
        const ActionKind base = BaseActionKind(GetActionItemKind(item));
        // The base kind is compared, so a download asked for under a web or local-file kind gives
        // up its target too.
        FileSpec target;
        if ((base == kActionDN || base == kActionLI || base == kActionLD || base == kActionEW) &&
            GetFileParam(item.event, keyDirectObject, target) == noErr)
            GiveUpUnstartedDownloadTarget(target);
        CompleteActionItem(item, kNoWorkerErr, nullptr);
    }
    DisposeHandleArray(list);
    list = nullptr;
}

void CancelActionItem(SInt16 returnID) {
    if (returnID == -1)
        return;
    // The row is removed whether or not an item of that id is still found below.
    RemoveTransferEntryByID(returnID);
    ActionItemList& pending = PendingActions();
    if (pending != nullptr) {
        for (UInt32 n = 1; n <= HandleArrayCount(pending); ++n) {
            ActionItem item;
            GetActionItem(pending, n, item);
            if (GetEventReturnID(item.event) != returnID)
                continue;
            CompleteActionItem(item, userCanceledErr, nullptr);
            HandleArrayDelete(pending, n);
            return;
        }
    }
    for (SInt32 slot = 1; slot <= kWorkerSlots; ++slot) {
        TransferActionObject* worker = gWorkers[slot];
        if (worker == nullptr)
            continue;
        // A completed item's event is being answered and may be gone.
        if (worker->itemIndex > 0 && worker->item.suspended &&
            GetEventReturnID(worker->item.event) == returnID) {
            // A second cancel must not replace the status the worker already has, nor wake the
            // threads again.
            if (!worker->cancelled) {
                worker->cancelled = true;
                worker->status = userCanceledErr;
                // A worker parked in its wait notices at once.
                WakeCooperativeThreads();
            }
            // The running item is not completed here: its worker still uses the event and answers
            // it with the status just set.
            return;
        }
        if (worker->items == nullptr)
            continue;
        // Queued items start right after the running one. With itemIndex 1 and three items, 2 and
        // 3 are searched; deleting 2 moves the third into its place, and the worker takes that one
        // next.
        for (UInt32 n = worker->itemIndex + 1; n <= HandleArrayCount(worker->items); ++n) {
            ActionItem item;
            GetActionItem(worker->items, n, item);
            if (GetEventReturnID(item.event) != returnID)
                continue;
            CompleteActionItem(item, userCanceledErr, nullptr);
            HandleArrayDelete(worker->items, n);
            break;
        }
    }
}

namespace {

// An open-URL item of the sender process, still to be answered.
Boolean IsRequestOf(const ActionItem& item, SInt32 sender) {
    // The suspended test comes first so that the sender is not read from an event that was already
    // answered.
    SInt32 from = 0;
    return item.suspended && GetActionItemKind(item) == kOpenURLActionKind &&
           AEGetAttributePtr(&item.event, keyOriginalAddressAttr, typeKernelProcessID, nullptr, &from,
                             sizeof from, nullptr) == noErr &&
           from == sender;
}

// Answers and drops the list's items of the sender from `first` on.
void DropRequestsOf(ActionItemList list, UInt32 first, SInt32 sender) {
    // After a deletion n stays, because the next item has moved into its place, and the count is
    // read afresh. With the sender's items at 1 and 3, dropping 1 leaves the other at 2, where the
    // walk still meets it.
    for (UInt32 n = first; list != nullptr && n <= HandleArrayCount(list);) {
        ActionItem item;
        GetActionItem(list, n, item);
        if (!IsRequestOf(item, sender)) {
            ++n;
            continue;
        }
        CompleteActionItem(item, userCanceledErr, nullptr);
        HandleArrayDelete(list, n);
    }
}

} // namespace

namespace {

// The folder of the request's 'dest' when the request says the folder was
// made for it alone; empty otherwise.
String2502 OwnFolderOf(const AppleEvent& event) {
    Boolean own = false;
    String2502 folder;
    // A request without the flag counts as one that shares its folder, so nothing of it is
    // removed.
    if (AEGetParamPtr(&event, keyActionOwnFolder, typeBoolean, nullptr, &own, sizeof own, nullptr) != noErr ||
        !own)
        return folder;
    Size size = 0;
    // The first call passes no buffer and learns just the size, which is checked before any text
    // is allocated.
    if (AEGetParamPtr(&event, keyActionDestination, typeFileURL, nullptr, nullptr, 0, &size) != noErr ||
        size <= 0 || size > Size(folder.capacity))
        return folder;
    std::string text(size_t(size), '\0');
    if (AEGetParamPtr(&event, keyActionDestination, typeFileURL, nullptr, text.data(), size, &size) != noErr)
        return folder;
    CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(size),
                                        kCFStringEncodingUTF8, nullptr);
    if (url == nullptr)
        return folder;
    char path[4096] = {};
    const Boolean made = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    CFRelease(url);
    std::string_view file(path);
    const size_t slash = file.rfind('/');
    // The parent is cut at the last slash: "/a/b/file.bin" has it at index 4 and gives "/a/b". A
    // file directly under the root has it at index 0 and gives nothing, so the root is not named
    // as a removable folder.
    if (made && slash != std::string_view::npos && slash > 0 && slash + 1 < file.size())
        folder.Assign(file.substr(0, slash));
    return folder;
}

} // namespace

void AbandonRequestOfGoneSender(SInt32 sender, SInt16 returnID) {
    // Answers and removes the first matching item from `first` on, and tells whether there was
    // one, which ends the search.
    auto dropFrom = [&](ActionItemList list, UInt32 first) {
        for (UInt32 n = first; list != nullptr && n <= HandleArrayCount(list); ++n) {
            ActionItem item;
            GetActionItem(list, n, item);
            if (!IsRequestOf(item, sender) || GetEventReturnID(item.event) != returnID)
                continue;
            // Read before completing, as the event may be gone once it is answered.
            const String2502 folder = OwnFolderOf(item.event);
            CompleteActionItem(item, userCanceledErr, nullptr);
            HandleArrayDelete(list, n);
            // Nothing was written for it yet: its folder is as the sender made it.
            if (!folder.Empty())
                rmdir(folder.Str().c_str());
            return true;
        }
        return false;
    };
    if (dropFrom(PendingActions(), 1))
        return;
    for (SInt32 slot = 1; slot <= kWorkerSlots; ++slot) {
        TransferActionObject* worker = gWorkers[slot];
        if (worker == nullptr)
            continue;
        if (dropFrom(worker->items, worker->itemIndex + 1))
            return;
        if (worker->itemIndex == 0 || !IsRequestOf(worker->item, sender) ||
            GetEventReturnID(worker->item.event) != returnID || worker->abandoned)
            continue;
        RemoveTransferEntryByID(returnID);
        worker->abandoned = true;
        worker->abandonedSender = sender;
        // Nobody waits for this worker yet, so its notice starts idle. AbandonRequestsOf may still
        // place one there if the same sender is given up later.
        InitSuspendedEvent(worker->abandonNotice);
        worker->abandonFolder = OwnFolderOf(worker->item.event);
        if (!worker->cancelled) {
            worker->cancelled = true;
            worker->status = userCanceledErr;
            WakeCooperativeThreads();
        }
        return;
    }
}

// One event can be completed once, so `notice` goes to the first suitable worker and `running`
// keeps it from the others. After true the caller must leave it alone.
Boolean AbandonRequestsOf(SInt32 sender, SuspendedEvent& notice) {
    DropRequestsOf(PendingActions(), 1, sender);
    Boolean running = false;
    for (SInt32 slot = 1; slot <= kWorkerSlots; ++slot) {
        TransferActionObject* worker = gWorkers[slot];
        if (worker == nullptr)
            continue;
        DropRequestsOf(worker->items, worker->itemIndex + 1, sender);
        if (worker->abandonedSender == sender) {
            // Given up already (its sender's wait ended first) and still
            // letting go: the notice is answered once that is done, not
            // before.
            if (!running && IsSuspendedEventIdle(worker->abandonNotice)) {
                worker->abandonNotice = notice;
                running = true;
            }
            continue;
        }
        if (worker->itemIndex == 0 || !IsRequestOf(worker->item, sender) || worker->abandoned)
            continue;
        worker->abandonedSender = sender;
        RemoveTransferEntryByID(GetEventReturnID(worker->item.event));
        worker->abandoned = true;
        if (!running)
            worker->abandonNotice = notice;
        running = true;
        if (!worker->cancelled) {
            worker->cancelled = true;
            worker->status = userCanceledErr;
            WakeCooperativeThreads();
        }
    }
    return running;
}

void AdjustWorkerCounts(SInt32 deltaRunning, SInt32 deltaWaiting) {
    gRunning += deltaRunning;
    gWaiting += deltaWaiting;
    // With two running, one waiting gives a tick every 1, two waiting every 6; with none running
    // the timer stops.
    if (gRunning == 0)
        ArmScheduler(-1);
    else
        ArmScheduler(gWaiting < gRunning ? 1 : 6);
}

void SchedulerTick(EventLoopTimerRef, void*) {
    MyYieldToAnyThread();
}

ActionKind BaseActionKind(ActionKind kind) {
    // This test comes first, so 3003 becomes kActionOT. Below it 1031 becomes 31 and 2005 becomes
    // 5, while 1000 and 1032 lie just outside the web range and stay.
    if (kind > 2999)
        return kActionOT;
    if (IsWebActionKind(kind))
        return kind - 1000;
    if (IsLocalFileActionKind(kind))
        return kind - 2000;
    return kind;
}

Boolean IsWebActionKind(ActionKind kind) {
    return kind > 1000 && kind < 1032;
}

Boolean IsLocalFileActionKind(ActionKind kind) {
    return kind > 2000 && kind < 2032;
}

Boolean IsAutomatorActionKind(ActionKind kind) {
    return kind >= 3003 && kind <= 3005;
}

TransferActionObject* GetWorker(SInt32 slot) {
    return slot >= 1 && slot <= kWorkerSlots ? gWorkers[slot] : nullptr;
}

TransferActionObject* FindWorker(WorkerID id) {
    // Taken as unsigned, the remainder cannot be negative even for an id whose top bit is set. It
    // may be 0 or above 100, which GetWorker turns into nil.
    const SInt32 slot = SInt32(UInt32(id) % 256);
    TransferActionObject* worker = GetWorker(slot);
    // The slot alone proves nothing: id 513 is refused once slot 1 holds worker 769.
    return worker != nullptr && worker->id == id ? worker : nullptr;
}

SInt32 CountWorkers() {
    SInt32 n = 0;
    for (SInt32 slot = 1; slot <= kWorkerSlots; ++slot)
        n += gWorkers[slot] != nullptr;
    return n;
}

SInt32 RunningWorkerCount() {
    return gRunning;
}

SInt32 WaitingWorkerCount() {
    return gWaiting;
}

SInt32 WorkerSchedulerTicks() {
    return gSchedulerTicks;
}

// Forgets the workers without deleting them and leaves the timer as it is. Ids start over, so an
// id kept from before the reset could match a new worker.
void ResetWorkerTable() {
    gWorkerCounter = 1;
    gRunning = gWaiting = 0;
    for (TransferActionObject*& worker : gWorkers)
        worker = nullptr;
}

void SetWorkerSlot(SInt32 slot, TransferActionObject* worker) {
    if (slot >= 1 && slot <= kWorkerSlots)
        gWorkers[slot] = worker;
}

void InstallWorkerScheduler() {
    // An earlier timer is removed first, so a repeated call leaves one. The new one is dormant
    // until AdjustWorkerCounts arms it.
    RemoveTimer(gSchedulerTimer);
    InstallDormantEventLoopTimer(1, SchedulerTick, nullptr, gSchedulerTimer);
    gSchedulerTicks = -1;
}

void RemoveWorkerScheduler() {
    RemoveTimer(gSchedulerTimer);
    gSchedulerTicks = -1;
}
