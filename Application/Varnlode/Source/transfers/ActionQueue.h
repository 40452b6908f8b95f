// The action queue: between the handler that turns a received action event
// into an item and the workers that run the items.
//
// An item (ActionItem) is the suspended event of the request, its reference
// constant holding the action kind; it is open while its event is
// suspended, and completing it calls the sender's registered callback once
// and then answers the event, so an item is completed at most once. Its
// event's return id is its identity for cancelling and for the callback.
//
// At most 100 workers run at once, one per slot of the WorkerTable. Each new
// worker takes the first free slot and an id, (counter << 8) + slot, that the
// counter makes unique: a late report for a worker whose slot was taken by a
// newer one never matches it. With every slot taken a new list of items
// fails at once with -900043.
//
// The scheduler timer yields to the workers' cooperative threads every tick
// while one of them can run, every 6 ticks while all of them wait for the
// protocol engine, and not at all when there are none.
//
// Everything here runs on the main thread or on a worker's cooperative
// thread and never yields, so nothing is locked.
#pragma once

#include "core/HandleArray.h"
#include "core/MySuspendedEvents.h"
#include "model/ProtocolKinds.h"
#include "toolkit/MyTimers.h"

class TransferActionObject;

using ActionItem = SuspendedEvent;
// A list of items (HandleArray of ActionItem, numbered from 1); nil is empty.
using ActionItemList = HandleArray;
// (worker counter << 8) + slot.
using WorkerID = SInt32;

inline constexpr SInt32 kWorkerSlots = 100;

enum : OSStatus {
    kNoWorkerErr = -900043,         // no free slot, or the worker's thread could not start
    kItemNotCompletedErr = -900033, // an item ended without a result, or without a row
    kNoOperationErr = -900044,      // no operation for the item's protocol and kind
};

ActionKind GetActionItemKind(const ActionItem& item);

// Creates the list when the variable is nil, then appends a copy.
OSStatus AppendActionItem(ActionItemList& list, const ActionItem& item);
void GetActionItem(ActionItemList list, UInt32 n, ActionItem& item);
// Gives the list (which the worker then owns) to a new worker, or fails
// every item with -900043.
void NewTransferActionObject(ActionItemList list);
// Starts a helper of the lead's run in a free slot (see
// TransferActionObject::StartHelpers); false when no slot is free or its
// thread cannot start, which fails nothing: the lead runs the items itself.
Boolean NewHelperWorker(WorkerID lead);
// Calls the sender's one-shot callback with the status and the detail, then
// answers the event with the status; nothing for an item already completed.
void CompleteActionItem(ActionItem& item, OSStatus status, void* detail);
// Completes items first..count with -900043 (an unstarted download first
// gives up its target file) and disposes of the list.
void FailActionItems(ActionItemList& list, UInt32 first);
// Cancels the item of the return id wherever it is: a pending or queued one
// is completed with -128 and removed, a running one has its worker
// cancelled. -1 cancels nothing.
void CancelActionItem(SInt16 returnID);
// Gives up every open-URL request ('GURL') the sender process made that is
// not answered yet: one not started is answered -128 at once; a running one
// is cancelled and keeps nothing it fetched, and its worker completes
// `notice` (the event that gave them up) once it has let go. False when no
// request was running (`notice` is the caller's to answer then).
Boolean AbandonRequestsOf(SInt32 sender, SuspendedEvent& notice);
// The open-URL request of that return id the sender made, when the sender
// has gone (nobody hears the answer): given up as by AbandonRequestsOf, and
// the folder its 'dest' lies in goes too once empty when the request says
// the folder was made for it alone.
void AbandonRequestOfGoneSender(SInt32 sender, SInt16 returnID);
// Changes the running and waiting counts and re-arms the scheduler timer.
void AdjustWorkerCounts(SInt32 deltaRunning, SInt32 deltaWaiting);
void SchedulerTick(EventLoopTimerRef timer, void* userData);

ActionKind BaseActionKind(ActionKind kind);
Boolean IsWebActionKind(ActionKind kind);       // 1001 to 1031
Boolean IsLocalFileActionKind(ActionKind kind); // 2001 to 2031
Boolean IsAutomatorActionKind(ActionKind kind); // 3003 to 3005

// The worker in a slot (1 to 100), nil when the slot is free or outside.
TransferActionObject* GetWorker(SInt32 slot);
// The worker of an id: nil when its slot is free or holds another worker.
TransferActionObject* FindWorker(WorkerID id);
SInt32 CountWorkers();
SInt32 RunningWorkerCount();
SInt32 WaitingWorkerCount();
// The ticks the scheduler timer was last set to fire after; -1 when stopped.
SInt32 WorkerSchedulerTicks();

// Used by the queue's start-up and by the workers.
void ResetWorkerTable();
void SetWorkerSlot(SInt32 slot, TransferActionObject* worker);
void InstallWorkerScheduler();
void RemoveWorkerScheduler();
