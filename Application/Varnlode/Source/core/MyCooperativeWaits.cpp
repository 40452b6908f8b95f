#include "core/MyCooperativeWaits.h"

#include "core/MyDescriptors.h"
#include "core/MyProcesses.h"
#include "Threads/Threads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gWakePending{false};

// Runs every cooperative thread once; only the main thread may, and only
// from its own loop, so a thread that happens to run the loop skips it.
void YieldToWaiters() {
    ThreadID current = kNoThreadID;
    if (GetCurrentThread(&current) == noErr && current == kApplicationThreadID)
        MyYieldToAnyThread();
}

// The main loop's side of a waiting thread: a notifier for its descriptor
// and a timer for its time-out, both on the main loop. They are deleted
// later by the loop, because the wait may end from inside their own signal.
class LoopWaker {
public:
    ~LoopWaker() {
        if (notifier_ != nullptr) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
        }
        if (timer_ != nullptr) {
            timer_->stop();
            timer_->deleteLater();
        }
    }
    void WatchDescriptor(int descriptor, SInt32 mode) {
        if (notifier_ == nullptr) {
            const bool writing = mode == kWaitForWrite || mode == kWaitForConnect;
            notifier_ =
                new QSocketNotifier(descriptor, writing ? QSocketNotifier::Write : QSocketNotifier::Read);
            QSocketNotifier* n = notifier_;
            // Level-triggered: off until the thread has looked, or the loop
            // would spin while the data waits to be read.
            QObject::connect(n, &QSocketNotifier::activated, n, [n] {
                n->setEnabled(false);
                YieldToWaiters();
            });
        }
        notifier_->setEnabled(true);
    }
    void WakeAfter(SInt64 microseconds) {
        if (timer_ == nullptr) {
            timer_ = new QTimer;
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_, &QTimer::timeout, timer_, [] { YieldToWaiters(); });
        }
        const SInt64 ms = std::min<SInt64>((microseconds + 999) / 1000, 0x7FFFFFFF);
        timer_->start(int(ms));
    }

private:
    QSocketNotifier* notifier_ = nullptr;
    QTimer* timer_ = nullptr;
};

// Marks a queue watched for the length of a wait.
class QueueWatch {
public:
    explicit QueueWatch(MPQueueID queue) : queue_(queue) {
        if (queue_ != nullptr)
            MPWatchQueue(queue_, true);
    }
    ~QueueWatch() {
        if (queue_ != nullptr)
            MPWatchQueue(queue_, false);
    }

private:
    MPQueueID queue_;
};

// One look at every source: noErr and `which` when one is ready, 1 when
// none is, or a failure.
OSStatus LookOnce(CooperativeWaitSource& source, SInt32& which) {
    if (source.condition != nullptr && source.condition(source.context)) {
        which = kWaitEndedByCondition;
        return noErr;
    }
    if (source.queue != nullptr) {
        OSStatus err = MPWaitOnQueue(source.queue, &source.message[0], &source.message[1], &source.message[2],
                                     kDurationImmediate);
        if (err == noErr)
            which = kWaitEndedByQueue;
        if (err != kMPTimeoutErr)
            return err;
    }
    if (source.descriptor >= 0) {
        OSStatus err = WaitForDescriptor(source.mode, source.descriptor, -1, 0);
        if (err == noErr)
            which = kWaitEndedByDescriptor;
        if (err != kWaitTimedOutErr)
            return err;
    }
    return 1;
}

// Blocks the calling OS thread (the main thread, or a task) for at most
// `left` microseconds: on the one source when there is one, else in slices
// of a millisecond between looks.
OSStatus BlockFor(CooperativeWaitSource& source, SInt64 left, SInt32& which) {
    const int sources = (source.queue != nullptr) + (source.descriptor >= 0) + (source.condition != nullptr);
    const SInt64 wait = sources == 1 ? std::min<SInt64>(left, 0x7FFFFFFF) : std::min<SInt64>(left, 1000);
    if (source.queue != nullptr) {
        // Positive durations are milliseconds, negative microseconds.
        const Duration d = wait > 1000000 ? Duration(wait / 1000) : Duration(-wait);
        OSStatus err =
            MPWaitOnQueue(source.queue, &source.message[0], &source.message[1], &source.message[2], d);
        if (err == noErr)
            which = kWaitEndedByQueue;
        return err == kMPTimeoutErr ? OSStatus(1) : err;
    }
    if (source.descriptor >= 0) {
        OSStatus err = WaitForDescriptor(source.mode, source.descriptor, -1, SInt32(wait));
        if (err == noErr)
            which = kWaitEndedByDescriptor;
        return err == kWaitTimedOutErr ? OSStatus(1) : err;
    }
    usleep(useconds_t(wait));
    return 1;
}

} // namespace

void WakeCooperativeThreads() {
    if (gWakePending.exchange(true))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                gWakePending = false;
                YieldToWaiters();
            },
            Qt::QueuedConnection);
    else
        gWakePending = false;
}

void InstallCooperativeWake() {
    MPSetWakeProc(WakeCooperativeThreads);
}

OSStatus CooperativeWait(CooperativeWaitSource& source, SInt64 timeoutMicroseconds, SInt32& which) {
    which = 0;
    const bool limited = timeoutMicroseconds >= 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(limited ? timeoutMicroseconds : 0);
    ThreadID current = kNoThreadID;
    GetCurrentThread(&current);
    // A cooperative thread yields; the main thread and MP tasks block.
    const bool cooperative = current != kNoThreadID && current != kApplicationThreadID;
    if (cooperative && source.queue != nullptr)
        InstallCooperativeWake();
    QueueWatch watch(cooperative ? source.queue : nullptr);
    LoopWaker* waker = nullptr;
    OSStatus err;
    for (;;) {
        err = LookOnce(source, which);
        if (err != 1)
            break;
        SInt64 left = 0x7FFFFFFFFFFFLL;
        if (limited) {
            left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                err = kWaitTimedOutErr;
                break;
            }
        }
        if (!cooperative) {
            err = BlockFor(source, left, which);
            if (err != 1)
                break;
            continue;
        }
        if (waker == nullptr)
            waker = new LoopWaker;
        if (source.descriptor >= 0)
            waker->WatchDescriptor(source.descriptor, source.mode);
        if (limited)
            waker->WakeAfter(left);
        MyYieldToAnyThread();
    }
    delete waker;
    return err;
}

OSStatus CooperativeWaitForDescriptor(SInt32 mode, int descriptor, SInt64 timeoutMicroseconds) {
    CooperativeWaitSource source;
    source.descriptor = descriptor;
    source.mode = mode;
    SInt32 which;
    return CooperativeWait(source, timeoutMicroseconds, which);
}

OSStatus CooperativeWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3,
                                SInt64 timeoutMicroseconds) {
    CooperativeWaitSource source;
    source.queue = queue;
    SInt32 which;
    OSStatus err = CooperativeWait(source, timeoutMicroseconds, which);
    if (err == noErr) {
        if (param1 != nullptr)
            *param1 = source.message[0];
        if (param2 != nullptr)
            *param2 = source.message[1];
        if (param3 != nullptr)
            *param3 = source.message[2];
    }
    return err;
}

OSStatus CooperativeWaitUntil(Boolean (*condition)(void* context), void* context,
                              SInt64 timeoutMicroseconds) {
    CooperativeWaitSource source;
    source.condition = condition;
    source.context = context;
    SInt32 which;
    return CooperativeWait(source, timeoutMicroseconds, which);
}
