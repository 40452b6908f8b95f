// Handler tables, sending to this process, the current event, suspension and
// resumption, and return ids.
#include "AppleEvents/AEInternal.h"

#include "AppleEvents/AERemote.h"
#include "AppleEvents/AEWait.h"
#include "CarbonCore/Processes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace aeinternal;

namespace {

// Routes Apple events to handlers in this process and follows each one until its reply is
// delivered. An event sent to this process or arriving from another becomes a Pending, which
// RunHandler keeps on gCurrent while a handler works on it and Complete then finishes. A handler
// may suspend its event, which puts it on gSuspended and holds Complete back until
// AEResumeTheCurrentEvent is called. The same two lists tell NextReturnID which ids are still in
// use.
struct HandlerEntry {
    AEEventClass eventClass;
    AEEventID eventID;
    AEEventHandlerUPP handler;
    SRefCon refcon;
};

std::vector<HandlerEntry> gAppHandlers;
std::vector<HandlerEntry> gSysHandlers;

std::vector<HandlerEntry>& Table(Boolean isSys) {
    return isSys ? gSysHandlers : gAppHandlers;
}

// One event in the hands of the manager: being handled, or suspended.
struct Pending {
    AppleEvent event{typeNull, nullptr}; // owned
    AppleEvent reply{typeNull, nullptr}; // owned ('null' when no reply is wanted)
    // Keeps the sender's whole mode, flags included. Events from another process leave it at the
    // default, since onComplete decides where their reply goes.
    AESendMode replyMode = kAENoReply;
    AEReturnID returnID = 0;
    // While this is set, the code that ran the handler leaves Complete to a later resumption.
    bool suspended = false;
    bool completed = false; // the reply has been produced
    // Tells Complete to dispose of the reply, as nobody is left to take it.
    bool abandoned = false; // a waiting sender gave up
    OSErr result = noErr;   // the handler's status
    // For an event from another process: where its reply goes.
    AEIncomingDoneProc onComplete;
};

// A Pending can be on both lists at once, and a waiting AESend holds it after it has left them,
// hence the shared pointers.
std::vector<std::shared_ptr<Pending>> gCurrent;   // events being handled, innermost last
std::vector<std::shared_ptr<Pending>> gSuspended; // events suspended by their handlers

AEReturnIDInUseProcPtr gReturnIDInUse = nullptr;
AEReturnID gLastReturnID = 0;

// The low two bits hold the reply mode and the rest are flags: 0x13 gives 3, kAEWaitReply.
SInt16 ReplyMode(AESendMode mode) {
    return SInt16(mode & 3);
}

bool LookUp(AEEventClass cls, AEEventID id, AEEventHandlerUPP* handler, SRefCon* refcon) {
    // The two arrays are read in pairs, from most to least specific: exact class and id, any id,
    // any class, then both wild. All four are tried in the application's table before the
    // system's, so an application wildcard wins over an exact system handler.
    const AEEventClass classes[] = {cls, cls, typeWildCard, typeWildCard};
    const AEEventID ids[] = {id, typeWildCard, id, typeWildCard};
    for (auto* table : {&gAppHandlers, &gSysHandlers}) {
        for (int k = 0; k < 4; ++k) {
            for (const auto& e : *table) {
                if (e.eventClass == classes[k] && e.eventID == ids[k]) {
                    *handler = e.handler;
                    *refcon = e.refcon;
                    return true;
                }
            }
        }
    }
    return false;
}

FourCharCode CodeAttribute(const AppleEvent& event, AEKeyword key) {
    // The status of the call is not used. Starting from 0 gives the lookup a defined value if
    // nothing is written.
    FourCharCode code = 0;
    AEGetAttributePtr(&event, key, typeType, nullptr, &code, 4, nullptr);
    return code;
}

OSErr StandardDispatch(const AppleEvent* event, AppleEvent* reply) {
    AEEventHandlerUPP handler = nullptr;
    SRefCon refcon = nullptr;
    if (!LookUp(CodeAttribute(*event, keyEventClassAttr), CodeAttribute(*event, keyEventIDAttr), &handler,
                &refcon))
        return errAEEventNotHandled;
    return handler(event, reply, refcon);
}

// Runs `dispatcher` (or the handler tables) on the pending event with it as
// the current event.
void RunHandler(const std::shared_ptr<Pending>& p, AEEventHandlerUPP dispatcher, SRefCon refcon) {
    gCurrent.push_back(p);
    // The standard dispatch ignores `refcon`, because the table entry it finds brings its own.
    OSErr err = (dispatcher == kAEUseStandardDispatch) ? StandardDispatch(&p->event, &p->reply)
                                                       : dispatcher(&p->event, &p->reply, refcon);
    // Removes the event by value, one entry for the one pushed above, so the search can't come up
    // empty.
    gCurrent.erase(std::find(gCurrent.begin(), gCurrent.end(), p));
    p->result = err;
}

void DisposePending(Pending& p) {
    AEDisposeDesc(&p.event);
    AEDisposeDesc(&p.reply);
}

// The handler has finished with the event: the reply is complete and goes to
// the sender in the way it asked for.
void Complete(const std::shared_ptr<Pending>& p) {
    // A reply without a dataHandle was never wanted. An error number the handler has already put
    // in the reply is kept.
    if (p->result != noErr && p->reply.dataHandle) {
        SInt32 code = p->result;
        if (!FindKey(p->reply.dataHandle->items, keyErrorNumber))
            AEPutParamPtr(&p->reply, keyErrorNumber, typeSInt32, &code, 4);
    }
    // Set before any callback below runs, so code reached from there sees the event as finished.
    p->completed = true;
    if (p->onComplete) {
        // The reply is disposed of right after the call, so the callback must take what it needs
        // from it before returning. It gets a null pointer when no reply was wanted.
        p->onComplete(p->reply.dataHandle ? &p->reply : nullptr, p->result);
        DisposePending(*p);
        return;
    }
    switch (ReplyMode(p->replyMode)) {
    case kAEWaitReply:
        if (p->abandoned)
            DisposePending(*p);
        else
            AEDisposeDesc(&p->event); // the waiting sender takes the reply
        break;
    case kAEQueueReply: {
        // The reply arrives as an event of its own.
        AEEventHandlerUPP handler = nullptr;
        // The answer handler is called straight from here and not through RunHandler, so the reply
        // never becomes the current event and the handler's status is dropped. With no such
        // handler installed, the reply is just disposed of.
        SRefCon refcon = nullptr;
        AppleEvent none{typeNull, nullptr};
        if (LookUp(kCoreEventClass, kAEAnswer, &handler, &refcon))
            handler(&p->reply, &none, refcon);
        DisposePending(*p);
        break;
    }
    default:
        DisposePending(*p);
        break;
    }
}

// Events are matched by dataHandle, not by content. A descriptor from AEGetTheCurrentEvent shares
// the handle and is found.
std::shared_ptr<Pending> FindSuspended(const AppleEvent* event) {
    for (const auto& p : gSuspended)
        if (p->event.dataHandle == event->dataHandle)
            return p;
    return nullptr;
}

// False has two meanings, told apart by `err`: with noErr the address belongs to another process,
// with an error it can't be used.
bool IsSelfAddress(const AEDesc& address, OSErr* err) {
    size_t size = 0;
    const UInt8* bytes = PlainBytes(address, size);
    switch (address.descriptorType) {
    case typeProcessSerialNumber: {
        ProcessSerialNumber psn{};
        if (size != sizeof psn) {
            *err = errAECorruptData;
            return false;
        }
        std::memcpy(&psn, bytes, sizeof psn);
        *err = noErr;
        // This pair stands for the current process, so no lookup is needed.
        if (psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess)
            return true;
        SInt32 pid = 0;
        // A serial number that can't be resolved to a process id counts as another process, with
        // `err` still noErr.
        return GetProcessPID(&psn, &pid) == noErr && pid == SInt32(getpid());
    }
    case typeKernelProcessID: {
        SInt32 pid = 0;
        if (size != sizeof pid) {
            *err = errAECorruptData;
            return false;
        }
        std::memcpy(&pid, bytes, sizeof pid);
        *err = noErr;
        return pid == SInt32(getpid());
    }
    case typeApplSignature:
    case typeApplicationBundleID:
        // Other programs are reached by signature or bundle id.
        *err = noErr;
        return false;
    default:
        *err = errAEUnknownAddressType;
        return false;
    }
}

bool IdReserved(AEReturnID id) {
    for (const auto* list : {&gCurrent, &gSuspended})
        for (const auto& p : *list)
            if (p->returnID == id)
                return true;
    // The installed callback is optional and adds ids that the two lists don't know about.
    return gReturnIDInUse && gReturnIDInUse(id);
}

} // namespace

namespace aeinternal {

AEReturnID NextReturnID() {
    // Ids run from 1 to 32767 and wrap; an id still waited for is skipped so
    // that a late reply or callback never reaches the wrong sender.
    AEReturnID candidate = gLastReturnID;
    // The bound lets each of the 32767 ids be tried once, so the loop ends even if all are taken.
    for (int tries = 0; tries < 32767; ++tries) {
        // Moves on by one and wraps without giving 0: 0 becomes 1, 32766 becomes 32767, and 32767
        // becomes 1.
        candidate = AEReturnID(candidate % 32767 + 1);
        if (!IdReserved(candidate))
            break;
    }
    gLastReturnID = candidate;
    return candidate;
}

void DispatchIncomingEvent(AppleEvent& event, bool wantsReply, AEIncomingDoneProc done) {
    auto p = std::make_shared<Pending>();
    p->event = event;
    // Ownership has moved to the Pending, so the caller's descriptor is cleared to keep it from
    // being disposed of twice.
    event = {typeNull, nullptr};
    p->onComplete = std::move(done);
    SInt32 rtid = 0;
    if (IsAppleEvent(p->event)) {
        p->event.dataHandle->readParams.clear();
        AEGetAttributePtr(&p->event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
    }
    p->returnID = AEReturnID(rtid);
    OSErr err = IsAppleEvent(p->event) ? OSErr(noErr) : OSErr(errAENotAppleEvent);
    // The reply carries the transaction and return ids of the request, by which the sender can
    // match the two.
    if (err == noErr && wantsReply) {
        SInt32 tran = 0;
        AEGetAttributePtr(&p->event, keyTransactionIDAttr, typeSInt32, nullptr, &tran, 4, nullptr);
        AEDesc none{typeNull, nullptr};
        err = AECreateAppleEvent(kCoreEventClass, kAEAnswer, &none, 0, tran, &p->reply);
        if (err == noErr)
            err = AEPutAttributePtr(&p->reply, keyReturnIDAttr, typeSInt32, &rtid, 4);
    }
    if (err != noErr) {
        // An event that can't be dispatched still goes through Complete, so `done` is called with
        // the error.
        p->result = err;
        Complete(p);
        return;
    }
    RunHandler(p, kAEUseStandardDispatch, nullptr);
    // A suspended event is finished by its resumption. A completed one was suspended and resumed
    // within its own handler, and a second Complete would call `onComplete` again.
    if (!p->suspended && !p->completed)
        Complete(p);
}

} // namespace aeinternal

void AESetReturnIDInUseProc(AEReturnIDInUseProcPtr proc) {
    gReturnIDInUse = proc;
}

// ---------------------------------------------------------------------------
// Handler tables

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon handlerRefcon, Boolean isSysHandler) {
    // kAEUseStandardDispatch marks a way of dispatching and is not a handler to install.
    if (!handler || handler == kAEUseStandardDispatch)
        return paramErr;
    auto& table = Table(isSysHandler);
    // Replacing in place keeps at most one entry for a class and id in each table.
    for (auto& e : table) {
        if (e.eventClass == eventClass && e.eventID == eventID) {
            e.handler = handler;
            e.refcon = handlerRefcon;
            return noErr;
        }
    }
    table.push_back({eventClass, eventID, handler, handlerRefcon});
    return noErr;
}

OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                           Boolean isSysHandler) {
    auto& table = Table(isSysHandler);
    for (auto it = table.begin(); it != table.end(); ++it) {
        // A null `handler` removes whichever one is installed. Any other value must match, so a
        // caller can't remove a handler that has since been replaced.
        if (it->eventClass == eventClass && it->eventID == eventID &&
            (handler == nullptr || it->handler == handler)) {
            table.erase(it);
            return noErr;
        }
    }
    return errAEHandlerNotFound;
}

OSErr AEGetEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP* handler,
                        SRefCon* handlerRefcon, Boolean isSysHandler) {
    // Unlike LookUp, this compares exactly: typeWildCard finds only an entry installed under
    // typeWildCard, and one table is searched.
    for (const auto& e : Table(isSysHandler)) {
        if (e.eventClass == eventClass && e.eventID == eventID) {
            if (handler)
                *handler = e.handler;
            if (handlerRefcon)
                *handlerRefcon = e.refcon;
            return noErr;
        }
    }
    return errAEHandlerNotFound;
}

// ---------------------------------------------------------------------------
// Sending

OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority,
             SInt32 timeOutInTicks, AEIdleUPP idleProc, AEFilterUPP) {
    // Comes before the checks so that their error returns leave the caller a null reply.
    if (reply)
        AEInitializeDesc(reply);
    if (!event)
        return paramErr;
    if (!IsAppleEvent(*event))
        return errAENotAppleEvent;
    const SInt16 mode = ReplyMode(sendMode);
    if (mode == 0)
        return errAEUnknownSendMode;
    if (mode == kAEWaitReply && !reply)
        return paramErr;

    AEItem* address = FindKey(event->dataHandle->attributes, keyAddressAttr);
    if (!address)
        return errAEUnknownAddressType;
    OSErr err = noErr;
    // An address in another process is handed over with the caller's full send mode. A faulty
    // address returns its own error.
    if (!IsSelfAddress(address->desc, &err))
        return err != noErr
                   ? err
                   : SendToOtherProcess(event, reply, sendMode, kAENormalPriority, timeOutInTicks, idleProc);

    auto p = std::make_shared<Pending>();
    p->replyMode = sendMode;
    // The handler gets its own copy, so that what it reads or suspends never
    // touches the sender's event.
    err = DuplicateDesc(*event, &p->event);
    if (err != noErr)
        return err;
    p->event.dataHandle->readParams.clear();
    SInt32 rtid = 0;
    AEGetAttributePtr(&p->event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
    p->returnID = AEReturnID(rtid);
    // The sender is this process, unless the event already names the one it
    // came from.
    if (!FindKey(p->event.dataHandle->attributes, keyOriginalAddressAttr)) {
        SInt32 self = SInt32(getpid());
        err = AEPutAttributePtr(&p->event, keyOriginalAddressAttr, typeKernelProcessID, &self, 4);
    }
    // Without this block the reply stays null, which is how Complete and the handler see that none
    // is wanted.
    if (err == noErr && mode != kAENoReply) {
        SInt32 tran = 0;
        AEGetAttributePtr(&p->event, keyTransactionIDAttr, typeSInt32, nullptr, &tran, 4, nullptr);
        AEDesc none{typeNull, nullptr};
        err = AECreateAppleEvent(kCoreEventClass, kAEAnswer, &none, 0, tran, &p->reply);
        if (err == noErr)
            err = AEPutAttributePtr(&p->reply, keyReturnIDAttr, typeSInt32, &rtid, 4);
    }
    if (err != noErr) {
        // The Pending already owns the copied event and perhaps a reply, so both are released
        // before returning.
        DisposePending(*p);
        return err;
    }

    // The handler runs inside this call, before AESend returns, even when no reply is wanted.
    RunHandler(p, kAEUseStandardDispatch, nullptr);
    if (!p->suspended && !p->completed)
        Complete(p);

    if (mode == kAEWaitReply) {
        // Not completed at this point means the handler suspended the event, so the wait lasts
        // until something resumes it or AEWaitUntil gives an error.
        if (!p->completed) {
            err = AEWaitUntil([&] { return p->completed; }, timeOutInTicks, idleProc);
            if (err != noErr) {
                // The event stays suspended; its reply is dropped when it comes.
                p->abandoned = true;
                return err;
            }
        }
        *reply = p->reply;
        // The caller now owns the reply, so the Pending lets go of it.
        p->reply = {typeNull, nullptr};
        return p->result;
    }
    // A suspended event has no final status yet, so sending it counts as success.
    return p->suspended ? OSErr(noErr) : p->result;
}

// ---------------------------------------------------------------------------
// Current event, suspension, resumption

OSErr AEGetTheCurrentEvent(AppleEvent* event) {
    // Gives out a descriptor that shares the pending event's data, so the caller must not dispose
    // of it. Outside any handler it is a null descriptor.
    if (!event)
        return paramErr;
    *event = gCurrent.empty() ? AppleEvent{typeNull, nullptr} : gCurrent.back()->event;
    return noErr;
}

OSErr AESuspendTheCurrentEvent(const AppleEvent* event) {
    if (!event)
        return paramErr;
    if (!IsAppleEvent(*event))
        return errAENotAppleEvent;
    // Searches from the innermost event outwards, so a nested handler can also suspend an outer
    // event that is still being handled.
    for (auto it = gCurrent.rbegin(); it != gCurrent.rend(); ++it) {
        if ((*it)->event.dataHandle == event->dataHandle) {
            if (!(*it)->suspended) {
                (*it)->suspended = true;
                // Added once however often the handler suspends. The event also stays on gCurrent
                // until its handler returns.
                gSuspended.push_back(*it);
            }
            return noErr;
        }
    }
    return errAEEventNotHandled;
}

OSErr AEResumeTheCurrentEvent(const AppleEvent* event, const AppleEvent*, AEEventHandlerUPP dispatcher,
                              SRefCon handlerRefcon) {
    if (!event)
        return paramErr;
    std::shared_ptr<Pending> p = FindSuspended(event);
    if (!p)
        return errAEEventNotHandled;
    // Taken off the list before the dispatcher runs, so that the handler can suspend the event
    // again and get a fresh entry.
    gSuspended.erase(std::find(gSuspended.begin(), gSuspended.end(), p));
    p->suspended = false;
    // With kAENoDispatch no handler sets a status, so the event completes as a success with the
    // reply as it stands.
    p->result = noErr;
    if (dispatcher != kAENoDispatch) {
        RunHandler(p, dispatcher, handlerRefcon);
        // Suspended again, it waits for another resumption; completed, it was finished by a nested
        // one. Either way Complete must not run here.
        if (p->suspended || p->completed)
            return noErr;
    }
    Complete(p);
    return noErr;
}
