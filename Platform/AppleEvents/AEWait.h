// Waiting for the reply to an event: for a suspended handler here, or for
// another process's answer.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <chrono>
#include <functional>

namespace aeinternal {

using AEClock = std::chrono::steady_clock;

// The moment a wait of `timeOutInTicks` begun now ends: kAEDefaultTimeout is
// one minute, kNoTimeOut never ends (the latest time point).
AEClock::time_point AEDeadlineAfter(SInt32 timeOutInTicks);

// Runs the main event loop until `done` answers true (noErr), the deadline
// passes (errAETimeout) or the idle procedure asks to stop
// (errAEWaitCanceled). `done` is asked at least once, and must answer
// without waiting: the main thread and the other cooperative threads run
// between its answers.
OSErr AEWaitUntil(const std::function<bool()>& done, AEClock::time_point deadline, AEIdleUPP idleProc);
// The same for a descriptor becoming ready for `events` (POLLIN or
// POLLOUT): on the main fiber the main loop runs until the descriptor wakes
// it (not a tick later), elsewhere as AEWaitUntil.
OSErr AEWaitForDescriptor(int fd, short events, AEClock::time_point deadline, AEIdleUPP idleProc);
// The same with a time-out in ticks.
OSErr AEWaitUntil(const std::function<bool()>& done, SInt32 timeOutInTicks, AEIdleUPP idleProc);

} // namespace aeinternal
