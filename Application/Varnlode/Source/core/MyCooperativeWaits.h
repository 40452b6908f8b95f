// The one wait of cooperative threads: for a descriptor, an MP queue or a
// condition that another thread signals, with a time-out.
//
// Cooperative threads run only while the main thread yields to them. A
// thread that waits here yields, and the main loop is woken the moment the
// thing it waits for may be ready (the descriptor through a socket notifier
// of the loop, the queue through its wake procedure, a condition through
// WakeCooperativeThreads), and yields to the threads at once; the time-out is
// a timer of the loop. So a request/reply step costs the wake-up, not a tick
// of the engine's timer. On the main thread itself (no one else would run
// the loop) the same wait blocks.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "Threads/Multiprocessing.h"

// What a wait watches; any mix of the three. The first that is ready ends it.
struct CooperativeWaitSource {
    int descriptor = -1; // -1: none
    SInt32 mode = 2;     // kWaitForRead, kWaitForWrite, ... of MyDescriptors
    MPQueueID queue = nullptr;
    void* message[3] = {}; // the message taken from the queue
    // Polled before every yield; true ends the wait. Threads that make it
    // true call WakeCooperativeThreads.
    Boolean (*condition)(void* context) = nullptr;
    void* context = nullptr;
};

// Which source ended the wait.
enum : SInt32 { kWaitEndedByDescriptor = 1, kWaitEndedByQueue = 2, kWaitEndedByCondition = 3 };

// 0 and `which` set when something became ready; kWaitTimedOutErr when the
// time-out (microseconds, -1 none, 0 only looks) passed first; a failure of
// the descriptor or queue (kMPDeletedErr, a mapped errno) as it came.
OSStatus CooperativeWait(CooperativeWaitSource& source, SInt64 timeoutMicroseconds, SInt32& which);

// The same for one source.
OSStatus CooperativeWaitForDescriptor(SInt32 mode, int descriptor, SInt64 timeoutMicroseconds);
OSStatus CooperativeWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3,
                                SInt64 timeoutMicroseconds);
OSStatus CooperativeWaitUntil(Boolean (*condition)(void* context), void* context, SInt64 timeoutMicroseconds);

// From any thread, MP tasks included: the main loop yields to the
// cooperative threads as soon as it can. Calls made before it gets there
// come to one yield.
void WakeCooperativeThreads();
// Installs the queue wake procedure; done on first use of a wait, and by the
// main routine at start-up.
void InstallCooperativeWake();
