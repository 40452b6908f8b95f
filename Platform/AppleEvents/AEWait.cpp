#include "AppleEvents/AEWait.h"

#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <poll.h>

#include <memory>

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

OSErr AEWaitForDescriptor(int fd, short events, AEClock::time_point deadline, AEIdleUPP idleProc) {
    auto ready = [fd, events] {
        pollfd p{fd, events, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    };
    ThreadID current = 0;
    GetCurrentThread(&current);
    if (current != kApplicationThreadID)
        return AEWaitUntil(ready, deadline, idleProc);
    // The descriptor ends the loop's run when it becomes ready, so the wait
    // is as long as the peer takes, not a tick more.
    // The loop makes its application object the first time it runs.
    if (QCoreApplication::instance() == nullptr)
        RunCurrentEventLoop(kEventDurationNoWait);
    std::unique_ptr<QSocketNotifier> notifier;
    while (!ready()) {
        if (idleProc) {
            SInt32 sleepTime = 1;
            if (idleProc(nullptr, &sleepTime, nullptr))
                return errAEWaitCanceled;
            if (ready())
                break;
        }
        if (deadline != AEClock::time_point::max() && AEClock::now() >= deadline)
            return errAETimeout;
        if (notifier == nullptr && QCoreApplication::instance() != nullptr) {
            notifier = std::make_unique<QSocketNotifier>(fd, (events & POLLOUT) != 0 ? QSocketNotifier::Write
                                                                                     : QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated,
                             [] { QuitEventLoop(GetCurrentEventLoop()); });
        }
        RunCurrentEventLoop(kEventDurationSecond / 60);
        YieldToAnyThread();
    }
    return noErr;
}

OSErr AEWaitUntil(const std::function<bool()>& done, SInt32 timeOutInTicks, AEIdleUPP idleProc) {
    return AEWaitUntil(done, AEDeadlineAfter(timeOutInTicks), idleProc);
}

} // namespace aeinternal
