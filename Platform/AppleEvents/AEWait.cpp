#include "AppleEvents/AEWait.h"

#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

#include <chrono>

namespace aeinternal {

OSErr AEWaitUntil(const std::function<bool()>& done, SInt32 timeOutInTicks, AEIdleUPP idleProc) {
    using Clock = std::chrono::steady_clock;
    const bool endless = timeOutInTicks == kNoTimeOut;
    const SInt32 ticks = timeOutInTicks == kAEDefaultTimeout ? 3600 : timeOutInTicks;
    const auto deadline = Clock::now() + std::chrono::milliseconds(SInt64(ticks) * 1000 / 60);
    while (!done()) {
        if (idleProc) {
            SInt32 sleepTime = 1;
            if (idleProc(nullptr, &sleepTime, nullptr))
                return errAEWaitCanceled;
            if (done())
                break;
        }
        if (!endless && Clock::now() >= deadline)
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

} // namespace aeinternal
