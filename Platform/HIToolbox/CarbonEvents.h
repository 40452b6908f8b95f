// The Carbon event model: reference-counted events with typed parameters,
// event targets with handler lists, the main event queue, the main event
// loop and event-loop timers.
//
// The loop is Qt's: a QCoreApplication is made on first use unless the
// program already made its own (a QApplication later), so windows and these
// events and timers share one loop. Everything except PostEventToQueue and
// the event record calls belongs to the main OS thread (the main thread and
// the cooperative threads, which run on it).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"

using EventRef = struct OpaqueEventRef*;
using EventTargetRef = struct OpaqueEventTargetRef*;
using EventHandlerRef = struct OpaqueEventHandlerRef*;
using EventHandlerCallRef = struct OpaqueEventHandlerCallRef*;
using EventQueueRef = struct OpaqueEventQueueRef*;
using EventLoopRef = struct OpaqueEventLoopRef*;
using EventLoopTimerRef = struct OpaqueEventLoopTimerRef*;

using OptionBits = UInt32;
using EventClass = UInt32;
using EventKind = UInt32;
using EventParamName = OSType;
using EventParamType = OSType;
using EventAttributes = UInt32;
using EventPriority = SInt16;

// Times and durations in seconds.
using EventTime = double;
using EventTimeout = EventTime;
using EventTimerInterval = EventTime;

constexpr EventTime kEventDurationSecond = 1.0;
constexpr EventTime kEventDurationMillisecond = kEventDurationSecond / 1000;
constexpr EventTime kEventDurationMicrosecond = kEventDurationSecond / 1000000;
constexpr EventTime kEventDurationNoWait = 0.0;
constexpr EventTime kEventDurationForever = -1.0;

enum : EventAttributes {
    kEventAttributeNone = 0,
    kEventAttributeUserEvent = 1,
};

enum : EventPriority {
    kEventPriorityLow = 0,
    kEventPriorityStandard = 1,
    kEventPriorityHigh = 2,
};

enum : OSStatus {
    eventAlreadyPostedErr = -9860,
    eventParameterNotFoundErr = -9870,
    eventNotHandledErr = -9874,
    eventLoopTimedOutErr = -9875,
    eventLoopQuitErr = -9876,
};

// Parameter types the toolbox itself knows. The CF types and events
// ('evrf') are retained by the event while it holds them and released with
// it, so an object handed over in a posted event stays valid until every
// handler has run.
enum : EventParamType {
    typeWildCard = '****',
    typeCFStringRef = 'cfst',
    typeCFTypeRef = 'cfty',
    typeCFArrayRef = 'cfar',
    typeCFMutableArrayRef = 'cfma',
    typeCFDictionaryRef = 'cfdc',
    typeCFMutableDictionaryRef = 'cfmd',
    typeSInt16 = 'shor',
    typeSInt32 = 'long',
    typeUInt32 = 'magn',
    typeSInt64 = 'comp',
    typeBoolean = 'bool',
    typeEnumeration = 'enum',
    typeType = 'type',
    typeEventRef = 'evrf',
    typeEventTargetRef = 'etrg',
};

enum : EventParamName {
    kEventParamDirectObject = '----',
};

// Seconds since the system started; the clock of event times and timers.
EventTime GetCurrentEventTime();
// The event whose handlers are running on this thread (the innermost when
// sends nest); nil outside every handler. Still the sender's: retain it to
// keep it.
EventRef GetCurrentEvent();

// Events. CreateEvent with a time of 0 stamps the event with the current time.
OSStatus CreateEvent(CFAllocatorRef allocator, EventClass eventClass, EventKind kind, EventTime when,
                     EventAttributes flags, EventRef* outEvent);
EventRef RetainEvent(EventRef event);
// The last release frees the event and releases the CF objects and events it
// holds.
void ReleaseEvent(EventRef event);
ItemCount GetEventRetainCount(EventRef event);
EventClass GetEventClass(EventRef event);
EventKind GetEventKind(EventRef event);
EventTime GetEventTime(EventRef event);
OSStatus SetEventTime(EventRef event, EventTime when);

// Stores `size` bytes of `data` under `name`, replacing what was there.
OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, ByteCount size,
                           const void* data);
// Reads the parameter `name` as `desiredType` (typeWildCard: as stored).
// Integer types ('shor', 'long', 'magn', 'comp', 'enum', 'type', 'bool') are
// coerced to one another when the value fits; any other type must match.
// `actualType` and `actualSize` (either may be nil) tell what was had; a nil
// `data` asks only for them. At most `bufferSize` bytes are copied.
// eventParameterNotFoundErr when absent, -1700 when it cannot be had in the
// desired type.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, ByteCount bufferSize, ByteCount* actualSize,
                           void* data);
OSStatus RemoveEventParameter(EventRef event, EventParamName name);

// Handlers. Each target holds its handlers newest first; sending an event
// calls the first whose types include the event, and goes on to the next
// (and then to the parent target) when it answers eventNotHandledErr or
// calls CallNextEventHandler.
struct EventTypeSpec {
    EventClass eventClass;
    EventKind eventKind;
};

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef callRef, EventRef event, void* userData);
using EventHandlerUPP = EventHandlerProcPtr;
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) {
    return proc;
}
inline void DisposeEventHandlerUPP(EventHandlerUPP) {}

EventTargetRef GetApplicationEventTarget();
// The application target hears when the program becomes the desktop's
// active program and when it stops being it (once there are windows).
enum : EventClass { kEventClassApplication = 'appl' };
enum : EventKind { kEventAppActivated = 1, kEventAppDeactivated = 2 };
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, ItemCount numTypes,
                                        const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
// Safe inside the handler's own call: it is not called again.
OSStatus RemoveEventHandler(EventHandlerRef handler);
OSStatus AddEventTypesToHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list);
OSStatus RemoveEventTypesFromHandler(EventHandlerRef handler, ItemCount numTypes, const EventTypeSpec* list);
// Runs the handlers after the calling one; eventNotHandledErr when none handled it.
OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event);
// Runs the target's handlers now, on the calling thread.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
// kEventTargetDontPropagate keeps the event on the target: its parents are
// not asked when its own handlers leave it unhandled.
enum : OptionBits { kEventTargetDontPropagate = 1 };
OSStatus SendEventToEventTargetWithOptions(EventRef event, EventTargetRef target, OptionBits options);

// The main event queue. PostEventToQueue may be called from any thread,
// MP tasks included: the queue keeps a reference, and the main loop sends
// the event to its post target ('ptrg', when it names one that still
// lives) or else the application target, after the event it is handling,
// higher priorities first, in posting order within a priority.
EventQueueRef GetMainEventQueue();
// The main queue on the main OS thread; nil elsewhere.
EventQueueRef GetCurrentEventQueue();
OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority);
ItemCount GetNumEventsInQueue(EventQueueRef queue);

// The event loop.
EventLoopRef GetMainEventLoop();
// The main loop on the main OS thread; nil elsewhere (MP tasks have no loop).
EventLoopRef GetCurrentEventLoop();
// Runs until QuitApplicationEventLoop; a quit asked for before it runs
// makes it return at once. Returns at once off the main fiber.
void RunApplicationEventLoop();
// Also ends every question's loop (below) that runs, innermost first.
void QuitApplicationEventLoop();
// True from QuitApplicationEventLoop until the application loop has
// returned: no new question may wait for an answer then.
Boolean ApplicationQuitPending();
// A loop that waits for the user's answer (a modal question) registers here
// while it runs, so that the application's quit can end it: end(data) is
// called once, and the question then answers as if cancelled. Main thread
// only.
void EnterQuestionLoop(void (*end)(void*), void* data);
void LeaveQuestionLoop(void* data);
// Runs the loop (nested when called inside a handler or timer) until the
// time-out passes (eventLoopTimedOutErr) or QuitEventLoop is called for the
// current loop (eventLoopQuitErr). kEventDurationNoWait handles what is
// ready and returns; kEventDurationForever waits only for the quit. Main
// fiber only, as every nested loop: paramErr on a cooperative thread or an
// MP task.
OSStatus RunCurrentEventLoop(EventTimeout timeout);
// Ends the innermost RunCurrentEventLoop of the loop.
OSStatus QuitEventLoop(EventLoopRef loop);
// True on the main OS thread outside every cooperative thread: the only
// place a nested loop may run.
Boolean OnMainFiber();

// Event-loop timers. A first delay of kEventDurationForever installs a
// dormant timer; an interval of 0 (or less) makes it fire once per arming.
// Timers fire on the main thread between events, inside nested loops too,
// but never inside their own procedure.
using EventLoopTimerProcPtr = void (*)(EventLoopTimerRef timer, void* userData);
using EventLoopTimerUPP = EventLoopTimerProcPtr;
inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) {
    return proc;
}
inline void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer);
// Next fire after `nextFire` seconds from now (kEventDurationForever:
// dormant; 0: at the next pass of the loop). The interval is kept.
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire);
// Safe inside the timer's own procedure. paramErr for a timer already removed.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
