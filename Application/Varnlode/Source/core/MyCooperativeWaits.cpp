#include "core/MyCooperativeWaits.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gPassPending{false};       // a pass of the main loop is posted
std::atomic<bool> gConditionsPending{false}; // that pass looks at the waiters' conditions
std::mutex gQueueWakesLock;
std::vector<MPQueueID> gQueueWakes; // queues notified since the last pass

std::atomic<UInt64> gResumptions{0};
std::atomic<UInt64> gTimeOuts{0};

bool OnMainFiber() {
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) == noErr && current == kApplicationThreadID;
}

bool OnMainOSThread() {
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) == noErr && current != kNoThreadID;
}

void ServicePass();

// Posts one pass of the main loop; calls made before it runs come to one.
void RequestPass() {
    if (gPassPending.exchange(true))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        gPassPending = false;
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { ServicePass(); }, Qt::QueuedConnection);
}

// Runs the ready threads; only the main thread may, and only from its own
// loop. A loop run by a cooperative thread (a nested one) leaves it to the
// main thread's next pass.
void YieldToReadyThreads() {
    if (OnMainFiber())
        YieldToAnyThread();
    else
        RequestPass();
}

class LoopWaker;

// A thread stopped in a wait. The record is not on the thread's stack: a
// thread disposed of while it waits leaves it behind, and the main loop
// must still be able to look at it (and drop it).
struct Waiter {
    ThreadID thread = kNoThreadID;
    MPQueueID queue = nullptr;
    Boolean (*condition)(void*) = nullptr;
    void* context = nullptr;
    bool ready = false; // made ready, not yet run
    LoopWaker* waker = nullptr;
};

// Main OS thread only. Never destroyed: a waker may still be in use by a
// thread that never ended when the program exits.
std::vector<Waiter*>& gWaiters = *new std::vector<Waiter*>;
std::vector<LoopWaker*>& gSpare = *new std::vector<LoopWaker*>; // wakers kept for the next wait

void DropWaiter(Waiter* w);

// Makes a waiting thread ready; a thread that no longer exists loses its
// record. False when it was dropped.
bool MakeReady(Waiter* w) {
    if (w->ready)
        return true;
    if (SetThreadState(w->thread, kReadyThreadState, kNoThreadID) != noErr) {
        DropWaiter(w);
        return false;
    }
    w->ready = true;
    return true;
}

// The main loop's side of a waiting thread: notifiers for its descriptors
// and a timer for its time-out, all on the main loop. A waker serves one wait
// at a time and is kept for the next, so that a thread that waits on the same
// socket again and again makes no new notifier each time.
class LoopWaker {
public:
    void Arm(Waiter* waiter, const CooperativeWaitSource& source, SInt64 timeoutMicroseconds) {
        waiter_ = waiter;
        Watch(0, source.descriptor, source.mode);
        Watch(1, source.secondDescriptor, source.secondMode);
        if (timeoutMicroseconds >= 0) {
            if (timer_ == nullptr) {
                timer_ = new QTimer;
                timer_->setSingleShot(true);
                timer_->setTimerType(Qt::PreciseTimer);
                QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Fire(); });
            }
            const SInt64 ms = std::min<SInt64>((timeoutMicroseconds + 999) / 1000, 0x7FFFFFFF);
            timer_->start(int(ms));
        } else if (timer_ != nullptr) {
            timer_->stop();
        }
    }
    void Disarm() {
        waiter_ = nullptr;
        for (Slot& slot : slots_)
            if (slot.notifier != nullptr)
                slot.notifier->setEnabled(false);
        if (timer_ != nullptr)
            timer_->stop();
    }

private:
    struct Slot {
        QSocketNotifier* notifier = nullptr;
        int descriptor = -1;
        QSocketNotifier::Type type = QSocketNotifier::Read;
    };

    void Watch(int index, int descriptor, SInt32 mode) {
        Slot& slot = slots_[index];
        if (descriptor < 0) {
            if (slot.notifier != nullptr)
                slot.notifier->setEnabled(false);
            return;
        }
        const bool writing = mode == kWaitForWrite || mode == kWaitForConnect;
        const QSocketNotifier::Type type = writing ? QSocketNotifier::Write : QSocketNotifier::Read;
        if (slot.notifier != nullptr && (slot.descriptor != descriptor || slot.type != type)) {
            // Perhaps inside its own signal (the loop yielded from there):
            // the loop deletes it once that has returned.
            slot.notifier->setEnabled(false);
            slot.notifier->deleteLater();
            slot.notifier = nullptr;
        }
        if (slot.notifier == nullptr) {
            slot.notifier = new QSocketNotifier(descriptor, type);
            slot.descriptor = descriptor;
            slot.type = type;
            QSocketNotifier* n = slot.notifier;
            // Level-triggered: off until the thread has looked, or the loop
            // would spin while the data waits to be read.
            QObject::connect(n, &QSocketNotifier::activated, n, [this, n] {
                n->setEnabled(false);
                Fire();
            });
        }
        slot.notifier->setEnabled(true);
    }

    void Fire() {
        if (waiter_ != nullptr && MakeReady(waiter_))
            YieldToReadyThreads();
    }

    Slot slots_[2];
    QTimer* timer_ = nullptr;
    Waiter* waiter_ = nullptr;
};

LoopWaker* TakeWaker() {
    if (gSpare.empty())
        return new LoopWaker;
    LoopWaker* waker = gSpare.back();
    gSpare.pop_back();
    return waker;
}

void DropWaiter(Waiter* w) {
    auto it = std::find(gWaiters.begin(), gWaiters.end(), w);
    if (it != gWaiters.end())
        gWaiters.erase(it);
    w->waker->Disarm();
    gSpare.push_back(w->waker);
    delete w;
}

// One pass of the main loop: threads whose queue was notified, and (after
// WakeCooperativeThreads) those whose condition now holds, are made ready;
// then the ready threads run.
void ServicePass() {
    gPassPending = false;
    const bool conditions = gConditionsPending.exchange(false);
    std::vector<MPQueueID> queues;
    {
        std::lock_guard<std::mutex> guard(gQueueWakesLock);
        queues.swap(gQueueWakes);
    }
    if (conditions || !queues.empty()) {
        // MakeReady may drop the record of a thread that is gone.
        std::vector<Waiter*> waiters = gWaiters;
        for (Waiter* w : waiters) {
            if (w->ready)
                continue;
            ThreadState state;
            if (GetThreadState(w->thread, &state) != noErr) {
                DropWaiter(w);
                continue;
            }
            const bool queued =
                w->queue != nullptr && std::find(queues.begin(), queues.end(), w->queue) != queues.end();
            if (queued || (conditions && w->condition != nullptr && w->condition(w->context)))
                MakeReady(w);
        }
    }
    YieldToReadyThreads();
}

void QueueNotified(MPQueueID queue) {
    {
        std::lock_guard<std::mutex> guard(gQueueWakesLock);
        if (std::find(gQueueWakes.begin(), gQueueWakes.end(), queue) == gQueueWakes.end())
            gQueueWakes.push_back(queue);
    }
    RequestPass();
}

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
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;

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
    const int descriptors[2] = {source.descriptor, source.secondDescriptor};
    const SInt32 modes[2] = {source.mode, source.secondMode};
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] < 0)
            continue;
        OSStatus err = WaitForDescriptor(modes[i], descriptors[i], -1, 0);
        if (err == noErr)
            which = i == 0 ? kWaitEndedByDescriptor : kWaitEndedBySecondDescriptor;
        if (err != kWaitTimedOutErr)
            return err;
    }
    return 1;
}

short PollEvents(SInt32 mode) {
    switch (mode) {
    case kWaitForConnect:
        return POLLIN | POLLOUT;
    case kWaitForWrite:
        return POLLOUT;
    default:
        return POLLIN;
    }
}

// Blocks the calling OS thread (the main thread, or a task) for at most
// `left` microseconds: on a lone queue or the descriptors when those are all
// there is, else in slices of a millisecond between looks. 1 when the caller
// is to look again.
OSStatus BlockFor(CooperativeWaitSource& source, SInt64 left, SInt32& which) {
    const int descriptors = (source.descriptor >= 0) + (source.secondDescriptor >= 0);
    const bool others = source.queue != nullptr || source.condition != nullptr;
    if (source.queue != nullptr && descriptors == 0 && source.condition == nullptr) {
        const SInt64 wait = std::min<SInt64>(left, 0x7FFFFFFF);
        // Positive durations are milliseconds, negative microseconds.
        const Duration d = wait > 1000000 ? Duration(wait / 1000) : Duration(-wait);
        OSStatus err =
            MPWaitOnQueue(source.queue, &source.message[0], &source.message[1], &source.message[2], d);
        if (err == noErr)
            which = kWaitEndedByQueue;
        return err == kMPTimeoutErr ? OSStatus(1) : err;
    }
    const SInt64 wait = others ? std::min<SInt64>(left, 1000) : std::min<SInt64>(left, 0x7FFFFFFF);
    if (descriptors == 0) {
        usleep(useconds_t(wait));
        return 1;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (source.descriptor >= 0)
        fds[count++] = pollfd{source.descriptor, PollEvents(source.mode), 0};
    if (source.secondDescriptor >= 0)
        fds[count++] = pollfd{source.secondDescriptor, PollEvents(source.secondMode), 0};
    timespec limit{time_t(wait / 1000000), long(wait % 1000000) * 1000};
    if (ppoll(fds, count, &limit, nullptr) < 0 && errno != EINTR)
        return ErrnoAsOSStatus();
    return 1;
}

} // namespace

void WakeCooperativeThreads() {
    gConditionsPending = true;
    RequestPass();
}

void WakeCooperativeThread(ThreadID thread) {
    if (!OnMainOSThread()) {
        WakeCooperativeThreads();
        return;
    }
    for (Waiter* w : gWaiters) {
        if (w->thread == thread) {
            if (!MakeReady(w))
                return;
            break;
        }
    }
    RequestPass();
}

void CooperativeYield() {
    if (!OnMainFiber())
        RequestPass();
    YieldToAnyThread();
}

void CallOnMainLoop(void (*proc)(void* context), void* context) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        proc(context);
        return;
    }
    QMetaObject::invokeMethod(
        app, [proc, context] { proc(context); }, Qt::QueuedConnection);
}

void InstallCooperativeWake() {
    MPSetWakeProc(QueueNotified);
}

CooperativeWaitCounts GetCooperativeWaitCounts() {
    return {gResumptions.load(), gTimeOuts.load()};
}

OSStatus CooperativeWait(CooperativeWaitSource& source, SInt64 timeoutMicroseconds, SInt32& which) {
    which = 0;
    const bool limited = timeoutMicroseconds >= 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(limited ? timeoutMicroseconds : 0);
    ThreadID current = kNoThreadID;
    GetCurrentThread(&current);
    // A cooperative thread stops until woken; the main thread and MP tasks block.
    const bool cooperative = current != kNoThreadID && current != kApplicationThreadID;
    if (cooperative && source.queue != nullptr)
        InstallCooperativeWake();
    QueueWatch watch(cooperative ? source.queue : nullptr);
    Waiter* waiter = nullptr;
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
                ++gTimeOuts;
                break;
            }
        }
        if (!cooperative) {
            err = BlockFor(source, left, which);
            if (err != 1)
                break;
            continue;
        }
        if (waiter == nullptr) {
            waiter = new Waiter;
            waiter->thread = current;
            waiter->queue = source.queue;
            waiter->condition = source.condition;
            waiter->context = source.context;
            waiter->waker = TakeWaker();
            gWaiters.push_back(waiter);
        }
        waiter->ready = false;
        waiter->waker->Arm(waiter, source, limited ? left : -1);
        SetThreadState(kCurrentThreadID, kStoppedThreadState, kNoThreadID);
        ++gResumptions;
    }
    if (waiter != nullptr)
        DropWaiter(waiter);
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
