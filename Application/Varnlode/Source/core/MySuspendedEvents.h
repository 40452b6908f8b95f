// Late answers to Apple Events. A SuspendedEvent keeps an event and its reply
// suspended while a worker does the work; completing it puts the result into
// the reply and queues the event, which a main-loop timer then resumes, so
// the answer always leaves from the main loop whatever thread completed it.
//
// The callback registry holds one-shot completion procedures keyed by the
// 16-bit return id of the event they wait for; whoever finishes the work
// calls the procedure with the result.
//
// Both run on the main OS thread (the main thread and the cooperative
// threads) and take no lock; neither may be used from a preemptive task.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"

struct SuspendedEvent {
    Boolean suspended;
    AppleEvent event;
    AppleEvent reply;
    // The handler to resume with; nil (kAENoDispatch) only sends the reply.
    AEEventHandlerUPP dispatcher;
    // Given back on resumption (the transfer actions keep the action kind here).
    SRefCon refcon;
};

// Module codes of the two start-up pairs.
enum : SInt32 { kSuspendedEventsModuleCode = -101, kCallbackRegistryModuleCode = -102 };

// Not suspended, null descriptors, no dispatcher, refcon 0.
void InitSuspendedEvent(SuspendedEvent& record);
Boolean IsSuspendedEventIdle(const SuspendedEvent& record);
// Called from inside the event's handler: keeps the two descriptors (their
// values, not copies of their data), the dispatcher and the refcon, and
// suspends the event. The record is suspended exactly when the result is 0.
OSStatus SuspendCurrentEvent(const AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher,
                             SRefCon refcon, SuspendedEvent& record);
// When suspended: the value goes into the reply ('----' when asDirectObject,
// else 'errn') and the event is queued for resumption. An idle record is left
// alone, so an event is answered at most once. Any cooperative thread may
// call it.
void CompleteSuspendedEvent(SuspendedEvent& record, SInt32 value, Boolean asDirectObject);
// When suspended: clears the flag, queues a copy and fires the resume timer.
// For callers that fill the reply themselves. Any cooperative thread may call it.
void QueueSuspendedEventForResume(SuspendedEvent& record);
// Resumes every queued event in queue order, then leaves the queue empty.
void ResumeQueuedEvents();
// The resume timer's procedure.
void ResumeTimerProc(EventLoopTimerRef timer, void* userData);

OSStatus StartSuspendedEvents(SInt32& moduleCode);
void StopSuspendedEvents();
// Registers the suspended events' start-up pair.
void RegisterSuspendedEvents();

// --- Callback registry -------------------------------------------------------

using RegisteredCallbackProc = void (*)(void* owner, SInt16 id, OSStatus result, void* refcon, void* extra);

struct RegisteredCallback {
    RegisteredCallbackProc procedure;
    void* owner;
    void* refcon;
    SInt16 id;
    // Returned to whoever calls the callback, so that it learns what kind of
    // registrant took the result.
    SInt32 data;
};

enum : OSStatus { kCallbackNoReturnIDErr = -900202 }; // registration under return id -1

// Appends the entry; a failure (id -1, or no memory) is delivered at once by
// calling the procedure with (owner, id, status, refcon, nil).
void RegisterCallback(void* owner, SInt16 id, SInt32 data, RegisteredCallbackProc procedure, void* refcon);
// Calls the first entry registered under `id` once and removes it; answers
// its data word, 0 when there is none.
SInt32 CallRegisteredCallback(SInt16 id, OSStatus result, void* extra);
Boolean IsCallbackRegistered(SInt16 id);
// The first entry in registration order with that id, and its position (from 1).
Boolean FindRegisteredCallback(SInt16 id, RegisteredCallback& entry, UInt32& index);
// Removes every entry of the owner; true when any was removed. An object
// calls it when it is destroyed, so that no callback reaches a dead owner.
Boolean UnregisterCallbacksOfOwner(void* owner);
Boolean UnregisterCallbacksOfOwnerAndRefcon(void* owner, void* refcon);

OSStatus StartCallbackRegistry(SInt32& moduleCode);
void StopCallbackRegistry();
// Registers the callback registry's start-up pair.
void RegisterCallbackRegistry();
