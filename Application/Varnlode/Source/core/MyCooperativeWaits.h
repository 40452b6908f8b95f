// The one wait of cooperative threads: for up to two descriptors, an MP
// queue or a condition that another thread signals, with a time-out.
//
// The rule every cooperative thread keeps: nothing sleeps without naming
// what wakes it. Cooperative threads run only while the main thread yields to
// them. A thread that waits here stops (round robin passes it by) and is made
// ready only when what it waits for may be there: its descriptors through
// one epoll set that the main loop watches, its queue through the queue's
// wake procedure, its condition when another thread calls
// WakeCooperativeThreads or WakeCooperativeThread, its time-out through a
// timer of the loop. The
// loop then yields at once, and only the threads made ready run, so a
// request/reply step costs the wake-up, not a tick of the engine's timer,
// and a hundred other waiting threads cost nothing. On the main thread itself
// (no one else would run the loop) the same wait blocks.
//
// A thread that only wants to let the others run (a long computation, a
// reader that keeps finding data) calls CooperativeYield, which has the main
// loop come back to it on its next pass. A bare yield comes back only when
// something else makes the main loop yield.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"

// What a wait watches; any mix. The first that is ready ends it.
struct CooperativeWaitSource {
    int descriptor = -1; // -1: none
    SInt32 mode = 2;     // kWaitForRead, kWaitForWrite, ... of MyDescriptors
    int secondDescriptor = -1;
    SInt32 secondMode = 2;
    MPQueueID queue = nullptr;
    void* message[3] = {}; // the message taken from the queue
    // A quick look at memory; true ends the wait. It is called on the
    // waiting thread and, after WakeCooperativeThreads, on the main thread,
    // so it must not yield. Threads that make it true call
    // WakeCooperativeThreads (or WakeCooperativeThread for the waiter).
    Boolean (*condition)(void* context) = nullptr;
    void* context = nullptr;
};

// Which source ended the wait.
enum : SInt32 {
    kWaitEndedByDescriptor = 1,
    kWaitEndedByQueue = 2,
    kWaitEndedByCondition = 3,
    kWaitEndedBySecondDescriptor = 4,
};

// 0 and `which` set when something became ready; kWaitTimedOutErr when the
// time-out (microseconds, -1 none, 0 only looks) passed first; a failure of
// a descriptor or the queue (kMPDeletedErr, a mapped errno) as it came.
OSStatus CooperativeWait(CooperativeWaitSource& source, SInt64 timeoutMicroseconds, SInt32& which);

// The same for one source.
OSStatus CooperativeWaitForDescriptor(SInt32 mode, int descriptor, SInt64 timeoutMicroseconds);
OSStatus CooperativeWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3,
                                SInt64 timeoutMicroseconds);
OSStatus CooperativeWaitUntil(Boolean (*condition)(void* context), void* context, SInt64 timeoutMicroseconds);

// From any thread, MP tasks included: on its next pass the main loop looks
// at the condition of every waiting thread, makes ready those whose
// condition holds and yields. Calls made before it gets there come to one
// pass. On the main thread, while no thread waits on a condition, it asks
// for no pass.
void WakeCooperativeThreads();
// On the main OS thread (from an MP task it is WakeCooperativeThreads): the
// thread's wait looks at its sources again on the next pass of the main
// loop. Nothing for a thread that is not waiting.
void WakeCooperativeThread(ThreadID thread);
// For a caller on the main thread's own fiber that yields to the ready
// threads before it returns to its loop: the waiting thread is made ready
// (it looks at its sources again when it runs) and no pass of the loop is
// posted for it. Elsewhere it is WakeCooperativeThread.
void ReadyCooperativeThread(ThreadID thread);
// Lets the main thread and the other ready threads run; the main loop comes
// back to this thread on its next pass. On the main thread it yields to the
// ready threads.
void CooperativeYield();
// From any thread: the procedure runs on the main thread on the next pass of
// its loop (at once when there is no loop to run it: no application object).
void CallOnMainLoop(void (*proc)(void* context), void* context);
// Installs the queue wake procedure; done on first use of a wait, and by the
// main routine at start-up.
void InstallCooperativeWake();

// What the waits have done since the process started, for tests and
// benchmarks: how often a waiting thread was resumed after it stopped, and
// how many waits ended by their time-out.
struct CooperativeWaitCounts {
    UInt64 resumptions;
    UInt64 timeOuts;
};
CooperativeWaitCounts GetCooperativeWaitCounts();
