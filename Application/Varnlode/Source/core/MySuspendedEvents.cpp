/*
 * Parks an Apple Event in a caller's record and later passes a copy of that record through
 * gResumeQueue to the timer procedure, which resumes it. Beside this stands an independent list of
 * waiting callbacks, gRegistry, whose per-id counts in RegisteredIDs must change together with it.
 * Each half has a start function that creates its array and a stop function that disposes of it.
 * While its array is nil, an event is resumed on the spot and a registration is reported as failed
 * through its own procedure, so neither is lost silently.
 */
#include "core/MySuspendedEvents.h"

#include "core/HandleArray.h"
#include "core/StartupRegistry.h"

#include <unordered_map>

namespace {

// Holds SuspendedEvent values, not pointers, so a caller may reuse its record as soon as it is
// queued.
HandleArray gResumeQueue = nullptr;
// Rests at "forever" and is set to fire at once when something is queued.
EventLoopTimerRef gResumeTimer = nullptr;
HandleArray gRegistry = nullptr;
// How many entries of the registry each return id has. Every event sent asks
// whether its return id is taken, and a drop of thousands of items sends as
// many events: an id without entries is answered without a search. Never
// destroyed, as the registry is not: events may still be sent during exit.
std::unordered_map<SInt16, UInt32>& RegisteredIDs() {
    static auto* ids = new std::unordered_map<SInt16, UInt32>;
    return *ids;
}

// Call it only after the entry was appended; a new id starts from a count of 0.
void CountRegistered(SInt16 id) {
    RegisteredIDs()[id]++;
}

// The id must be that of the entry at this position, counted from 1. With two entries under id 5
// the count goes from 2 to 1 and the key stays; the next deletion erases it, so the presence of a
// key means that an entry exists.
void DeleteRegistered(UInt32 index, SInt16 id) {
    HandleArrayDelete(gRegistry, index);
    auto& ids = RegisteredIDs();
    if (auto found = ids.find(id); found != ids.end() && --found->second == 0)
        ids.erase(found);
}

// Being non-zero, the interval makes the timer a repeating one, which can be set again after it
// has fired.
constexpr EventTimerInterval kOneTick = kEventDurationSecond / 60;

// The result of a completed event, in its reply; nothing when the reply
// cannot take it (an event sent without asking for one).
void PutResultIntoReply(AppleEvent* reply, SInt32 value, Boolean asDirectObject) {
    AEDesc result;
    if (AECreateDesc(typeSInt32, &value, sizeof value, &result) != noErr)
        return;
    AEPutParamDesc(reply, asDirectObject ? keyDirectObject : keyErrorNumber, &result);
    AEDisposeDesc(&result);
}

void ResumeNow(SuspendedEvent& copy) {
    AEResumeTheCurrentEvent(&copy.event, &copy.reply, copy.dispatcher, copy.refcon);
}

Boolean ReturnIDInUse(AEReturnID id) {
    return IsCallbackRegistered(id);
}

} // namespace

// ---------------------------------------------------------------------------
// Suspended events

void InitSuspendedEvent(SuspendedEvent& record) {
    record.suspended = false;
    AEInitializeDesc(&record.event);
    AEInitializeDesc(&record.reply);
    record.dispatcher = kAENoDispatch;
    record.refcon = nullptr;
}

Boolean IsSuspendedEventIdle(const SuspendedEvent& record) {
    return !record.suspended;
}

OSStatus SuspendCurrentEvent(const AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher,
                             SRefCon refcon, SuspendedEvent& record) {
    // A missing event or reply becomes a null descriptor, so the record has no field left over
    // from an earlier use.
    record.event = event ? *event : AppleEvent{typeNull, nullptr};
    record.reply = reply ? *reply : AppleEvent{typeNull, nullptr};
    record.dispatcher = dispatcher;
    record.refcon = refcon;
    OSStatus err = AESuspendTheCurrentEvent(event);
    // On failure the fields above stay filled in, but the cleared flag makes the completing
    // functions ignore them.
    record.suspended = err == noErr;
    return err;
}

void CompleteSuspendedEvent(SuspendedEvent& record, SInt32 value, Boolean asDirectObject) {
    if (!record.suspended)
        return;
    // The value has to go in before queuing: without a queue the next call resumes the event
    // immediately, and the reply would leave without it.
    PutResultIntoReply(&record.reply, value, asDirectObject);
    QueueSuspendedEventForResume(record);
}

void QueueSuspendedEventForResume(SuspendedEvent& record) {
    if (!record.suspended)
        return;
    // Cleared before anything is resumed, so a second completion, even one made during the
    // resumption, finds the record idle.
    record.suspended = false;
    SuspendedEvent copy = record;
    if (!gResumeQueue || HandleArrayAppend(gResumeQueue, &copy) != noErr) {
        // Without the queue the event would never be answered: answer it now.
        ResumeNow(copy);
        return;
    }
    // Time 0 makes the timer due on the next pass of the main loop; nothing is resumed inside this
    // call. One firing serves all events queued by then.
    if (gResumeTimer)
        SetEventLoopTimerNextFireTime(gResumeTimer, 0);
}

void ResumeQueuedEvents() {
    // Taken one at a time from the front, so that events queued while
    // others are resumed are resumed too, in order.
    while (gResumeQueue && HandleArrayCount(gResumeQueue) > 0) {
        SuspendedEvent copy;
        HandleArrayGet(gResumeQueue, 1, &copy);
        // Removed before it is resumed: resuming may run code that queues more events or comes
        // back here, and an entry still in place would be resumed twice.
        HandleArrayDelete(gResumeQueue, 1);
        ResumeNow(copy);
    }
}

void ResumeTimerProc(EventLoopTimerRef timer, void*) {
    ResumeQueuedEvents();
    // Without this the repeating timer would fire again every tick. The queue is empty by now, and
    // the next event queued sets the time again.
    SetEventLoopTimerNextFireTime(timer, kEventDurationForever);
}

// Creates just what does not exist yet, so a repeated call, or one after a partial failure, keeps
// the timer and queue already there.
OSStatus StartSuspendedEvents(SInt32& moduleCode) {
    moduleCode = kSuspendedEventsModuleCode;
    OSStatus err = noErr;
    if (!gResumeTimer)
        err = InstallEventLoopTimer(GetMainEventLoop(), kEventDurationForever, kOneTick,
                                    NewEventLoopTimerUPP(ResumeTimerProc), nullptr, &gResumeTimer);
    if (err == noErr && !gResumeQueue)
        err = NewHandleArray(gResumeQueue, sizeof(SuspendedEvent));
    return err;
}

void StopSuspendedEvents() {
    // Drained first, while the queue still exists, so that events completed shortly before the end
    // are still answered.
    ResumeQueuedEvents();
    if (gResumeTimer) {
        RemoveEventLoopTimer(gResumeTimer);
        gResumeTimer = nullptr;
    }
    DisposeHandleArray(gResumeQueue);
}

void RegisterSuspendedEvents() {
    RegisterStartupShutdown(StartSuspendedEvents, StopSuspendedEvents);
}

// ---------------------------------------------------------------------------
// Callback registry

void RegisterCallback(void* owner, SInt16 id, SInt32 data, RegisteredCallbackProc procedure, void* refcon) {
    // Stands as the result for id -1; other ids replace it below.
    OSStatus err = kCallbackNoReturnIDErr;
    if (id != -1) {
        RegisteredCallback entry{procedure, owner, refcon, id, data};
        err = gRegistry ? HandleArrayAppend(gRegistry, &entry) : OSStatus(nilHandleErr);
        if (err == noErr)
            CountRegistered(id);
    }
    // Runs inside the registering call, so the owner must be ready for its callback before it
    // registers.
    if (err != noErr && procedure)
        procedure(owner, id, err, refcon, nullptr);
}

Boolean FindRegisteredCallback(SInt16 id, RegisteredCallback& entry, UInt32& index) {
    if (!gRegistry || !RegisteredIDs().contains(id))
        return false;
    UInt32 n = HandleArrayCount(gRegistry);
    // Entries are appended at the end, so the first match is the oldest.
    for (UInt32 i = 1; i <= n; ++i) {
        RegisteredCallback candidate;
        HandleArrayGet(gRegistry, i, &candidate);
        if (candidate.id == id) {
            entry = candidate;
            index = i;
            return true;
        }
    }
    return false;
}

SInt32 CallRegisteredCallback(SInt16 id, OSStatus result, void* extra) {
    RegisteredCallback entry;
    UInt32 index = 0;
    if (!FindRegisteredCallback(id, entry, index))
        return 0;
    if (entry.procedure)
        entry.procedure(entry.owner, id, result, entry.refcon, extra);
    // The procedure may have registered or removed entries: look again.
    RegisteredCallback again;
    if (FindRegisteredCallback(id, again, index))
        DeleteRegistered(index, id);
    // Comes from the copy taken before the call, as the list may have changed since.
    return entry.data;
}

Boolean IsCallbackRegistered(SInt16 id) {
    RegisteredCallback entry;
    UInt32 index = 0;
    return FindRegisteredCallback(id, entry, index);
}

static Boolean UnregisterMatching(void* owner, bool matchRefcon, void* refcon) {
    if (!gRegistry)
        return false;
    Boolean removed = false;
    // Runs from the end so that a deletion moves only entries already looked at. An empty list
    // starts at 0 and skips the loop.
    for (UInt32 i = HandleArrayCount(gRegistry); i >= 1; --i) {
        RegisteredCallback entry;
        HandleArrayGet(gRegistry, i, &entry);
        if (entry.owner == owner && (!matchRefcon || entry.refcon == refcon)) {
            DeleteRegistered(i, entry.id);
            removed = true;
        }
    }
    return removed;
}

Boolean UnregisterCallbacksOfOwner(void* owner) {
    return UnregisterMatching(owner, false, nullptr);
}

Boolean UnregisterCallbacksOfOwnerAndRefcon(void* owner, void* refcon) {
    return UnregisterMatching(owner, true, refcon);
}

OSStatus StartCallbackRegistry(SInt32& moduleCode) {
    moduleCode = kCallbackRegistryModuleCode;
    OSStatus err = gRegistry ? OSStatus(noErr) : NewHandleArray(gRegistry, sizeof(RegisteredCallback));
    if (err == noErr)
        AESetReturnIDInUseProc(ReturnIDInUse);
    return err;
}

void StopCallbackRegistry() {
    // Withdrawn first, so that no question about an id arrives while the registry is being taken
    // down. Entries still waiting are dropped without a call to their procedures.
    AESetReturnIDInUseProc(nullptr);
    DisposeHandleArray(gRegistry);
    // Has to go with the array, or ids without entries would still count as taken into the search.
    RegisteredIDs().clear();
}

void RegisterCallbackRegistry() {
    RegisterStartupShutdown(StartCallbackRegistry, StopCallbackRegistry);
}
