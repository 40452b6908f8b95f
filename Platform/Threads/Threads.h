// The Thread Manager's cooperative threads, as fibers on the main OS thread.
//
// The main thread and every cooperative thread run strictly one at a time and
// change hands only at a yield (or when a thread ends). Because they all run
// on the main OS thread they may touch Qt objects. Each thread gets a stack of
// at least 1 MB with an inaccessible guard of 256 KB below it (the stack of
// an ended thread, its guard kept, may serve a later one), and keeps its
// own exceptions in flight: a thread that yields inside a catch block finds
// its own exception there when it resumes. These calls work only on the main
// OS thread; MP tasks get threadProtocolErr (GetCurrentThread answers
// kNoThreadID there, so they never pass for the main thread).
//
// A thread may be stopped: round robin then passes it by until someone makes
// it ready again. A thread that waits for something stops itself, so that
// every yield of the others does not resume it only to find nothing there.
#pragma once

#include "CarbonCore/CarbonBase.h"

using ThreadID = UInt32;
using ThreadStyle = UInt32;
using ThreadOptions = UInt32;
using ThreadEntryProcPtr = void* (*)(void* threadParam);
using ThreadEntryTPP = ThreadEntryProcPtr;

inline ThreadEntryTPP NewThreadEntryUPP(ThreadEntryProcPtr proc) {
    return proc;
}
inline void DisposeThreadEntryUPP(ThreadEntryTPP) {}

enum : ThreadID {
    kNoThreadID = 0,
    kCurrentThreadID = 1,
    kApplicationThreadID = 2, // the main thread
};

using ThreadState = UInt16;
enum : ThreadState {
    kReadyThreadState = 0,   // scheduled by round robin
    kStoppedThreadState = 1, // passed by until made ready
    kRunningThreadState = 2, // the thread that runs now
};

enum : ThreadStyle {
    kCooperativeThread = 1,
    kPreemptiveThread = 2, // not offered: preemptive work is done by MP tasks
};

enum : ThreadOptions {
    kCreateIfNeeded = 2, // make the thread now rather than take one from a pool
    kFPUNotNeeded = 4,
};

enum : OSStatus {
    threadTooManyReqsErr = -617, // no memory for the thread or its stack
    threadNotFoundErr = -618,    // no such thread
    threadProtocolErr = -619,    // not allowed here (off the main OS thread, the main thread itself)
};

// Every thread's stack is at least this big; smaller requests are raised.
constexpr Size kMinimumThreadStackSize = 1024 * 1024;

// Makes a cooperative thread that runs `entry(param)` when first scheduled;
// it is placed last in the round-robin order. When the entry returns, its
// result is stored through `result` (when not nil) and the next thread runs.
OSErr NewThread(ThreadStyle style, ThreadEntryTPP entry, void* param, Size stackSize, ThreadOptions options,
                void** result, ThreadID* threadMade);
// Ends a thread; `threadResult` is stored through its result pointer. A
// thread may dispose of itself (kCurrentThreadID), which hands on to the next
// thread and never returns. The main thread cannot be disposed of.
OSErr DisposeThread(ThreadID thread, void* threadResult, Boolean recycleThread);
// Runs the next thread in round-robin order (the main thread included) and
// returns when this thread is scheduled again; at once when it is alone.
OSErr YieldToAnyThread();
// Runs the given thread next; round robin then goes on from it.
OSErr YieldToThread(ThreadID suggestedThread);
OSErr GetCurrentThread(ThreadID* currentThreadID);
// The current thread is running; others are ready or stopped. threadNotFoundErr
// for a thread that has ended or never was.
OSErr GetThreadState(ThreadID thread, ThreadState* state);
// Stopping the current thread hands on to the suggested thread when it is
// ready (kNoThreadID: the next ready one in round-robin order) and returns
// once it has been made ready and scheduled again. Another thread is made
// ready or stopped; making it running also runs it now. The main thread is
// never stopped (threadProtocolErr), and a stopped thread is not yielded to
// directly (threadProtocolErr).
OSErr SetThreadState(ThreadID thread, ThreadState newState, ThreadID suggestedThread);

// A caller on the main OS thread that must not let another cooperative thread
// run for a while (the main loop looking at the conditions of waiting
// threads; a call that touches a thread's memory, which that thread could
// free if it ran) holds yields off. Meanwhile YieldToAnyThread, YieldToThread
// and SetThreadState's switches return threadProtocolErr without running
// anyone, and MPEnterCriticalRegion waits for an MP task that holds the
// region instead of letting the cooperative threads run. Calls nest; each
// hold is resumed once. Off the main OS thread they do nothing.
void HoldOffThreadYields();
void ResumeThreadYields();
Boolean ThreadYieldsHeldOff();
