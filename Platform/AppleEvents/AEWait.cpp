#include "AppleEvents/AEWait.h"

#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

namespace aeinternal {

AEClock::time_point AEDeadlineAfter(SInt32 timeOutInTicks) {
    if (timeOutInTicks == kNoTimeOut)
        return AEClock::time_point::max();
    const SInt32 ticks = timeOutInTicks == kAEDefaultTimeout ? 3600 : timeOutInTicks;
    return AEClock::now() + std::chrono::milliseconds(SInt64(ticks) * 1000 / 60);
}

OSErr AEWaitUntil(const std::function<bool()>& done, AEClock::time_point deadline, AEIdleUPP idleProc) {
    while (!done()) {
        if (idleProc) {
            SInt32 sleepTime = 1;
            if (idleProc(nullptr, &sleepTime, nullptr))
                return errAEWaitCanceled;
            if (done())
                break;
        }
        if (deadline != AEClock::time_point::max() && AEClock::now() >= deadline)
            return errAETimeout;
        // On the main thread, one tick of the main loop (timers fire there,
        // which is where suspended events are resumed); on a cooperative
        // thread, the main thread and the other threads get their turn.
        ThreadID current = 0;
        GetCurrentThread(&current);
        if (current == kApplicationThreadID)
            RunCurrentEventLoop(kEventDurationSecond / 60);
        YieldToAnyThread();
    }
    return noErr;
}

OSErr AEWaitUntil(const std::function<bool()>& done, SInt32 timeOutInTicks, AEIdleUPP idleProc) {
    return AEWaitUntil(done, AEDeadlineAfter(timeOutInTicks), idleProc);
}

} // namespace aeinternal
