#include "core/MyCooperativeWaits.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gPassPending{false};       // a pass of the main loop is asked for
std::atomic<bool> gConditionsPending{false}; // that pass looks at the waiters' conditions
std::mutex gQueueWakesLock;
std::vector<MPQueueID> gQueueWakes; // queues notified since the last pass
// Procedures to run on the next pass, in the order they were given.
std::mutex gCallsLock;
std::vector<std::pair<void (*)(void*), void*>> gCalls;

std::atomic<UInt64> gResumptions{0};
std::atomic<UInt64> gTimeOuts{0};

bool OnMainCooperativeFiber() {
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) == noErr && current == kApplicationThreadID;
}

bool OnMainOSThread() {
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) == noErr && current != kNoThreadID;
}

void ServicePass();

// Asks for one pass of the main loop; calls made before it runs come to one.
// From the loop's own thread the pass is a timer due at once: the loop looks
// at its timers before it sleeps, so nothing has to wake it, where a posted
// event would write to the loop's wake-up descriptor every time. Another
// thread posts an event, which wakes the loop.
void RequestPass() {
    if (gPassPending.exchange(true))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        gPassPending = false;
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        static QTimer* pass = [] {
            auto* timer = new QTimer;
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, [] { ServicePass(); });
            return timer;
        }();
        pass->start(0);
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { ServicePass(); }, Qt::QueuedConnection);
}

// Runs the ready threads; only the main thread may, and only from its own
// loop. A loop run by a cooperative thread (a nested one) leaves it to the
// main thread's next pass.
void YieldToReadyThreads() {
    if (OnMainCooperativeFiber())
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
    int descriptors[2] = {-1, -1};
    bool writing[2] = {false, false};
    bool ready = false; // made ready, not yet run
    SInt32 fired = 0;   // the descriptor whose readiness made it ready, 0 none
    // A descriptor it watches reported while it was ready: the one-shot
    // entry is off, and must be turned on again before it stops.
    bool disarmed = false;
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

// The descriptors of the waiting threads are watched in one epoll set, and
// the main loop watches that set's descriptor with one notifier that stays
// on: a wait costs one change of the set, not a notifier turned on and off
// (which costs the loop a wake-up of its own each time). Every entry is
// one-shot: once it has reported, it is off until a thread waits on the
// descriptor again, so the loop never spins on data that waits to be read.
// A descriptor that is closed leaves the set by itself.
struct DescriptorWatch {
    Waiter* waiter;
    SInt32 end; // kWaitEndedByDescriptor or kWaitEndedBySecondDescriptor
    bool writing;
};

int gEpoll = -1;
std::unordered_map<int, std::vector<DescriptorWatch>>& gWatches =
    *new std::unordered_map<int, std::vector<DescriptorWatch>>;

// Turns the descriptor's entry on for what its watchers wait for (off when
// none waits any more).
void ArmEntry(int descriptor) {
    auto it = gWatches.find(descriptor);
    uint32_t events = 0;
    if (it != gWatches.end())
        for (const DescriptorWatch& w : it->second)
            if (!w.waiter->ready)
                events |= w.writing ? EPOLLOUT : EPOLLIN;
    if (events == 0)
        return; // a one-shot entry that has reported is off already
    // Those made ready meanwhile are left out: they turn it on again when
    // they next stop.
    for (const DescriptorWatch& w : it->second)
        if (w.waiter->ready)
            w.waiter->disarmed = true;
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.fd = descriptor;
    if (epoll_ctl(gEpoll, EPOLL_CTL_MOD, descriptor, &event) != 0 && errno == ENOENT)
        epoll_ctl(gEpoll, EPOLL_CTL_ADD, descriptor, &event);
}

// On the main loop, when the set has something to say.
void ServiceDescriptors() {
    epoll_event events[32];
    int count;
    do {
        count = epoll_wait(gEpoll, events, 32, 0);
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[i].data.fd;
            auto it = gWatches.find(descriptor);
            if (it == gWatches.end())
                continue;
            const uint32_t got = events[i].events;
            const bool readable = got & (EPOLLIN | EPOLLPRI | EPOLLHUP | EPOLLERR | EPOLLRDHUP);
            const bool writable = got & (EPOLLOUT | EPOLLERR | EPOLLHUP);
            // MakeReady may drop a waiter (its thread is gone) and with it
            // its watches: work on a copy.
            const std::vector<DescriptorWatch> watches = it->second;
            for (const DescriptorWatch& w : watches) {
                // The entry is off now, for a waiter made ready meanwhile too.
                if (w.waiter->ready)
                    w.waiter->disarmed = true;
                if (w.waiter->ready || !(w.writing ? writable : readable))
                    continue;
                w.waiter->fired = w.end;
                MakeReady(w.waiter);
            }
            // Those still waiting for the other direction keep watching.
            ArmEntry(descriptor);
        }
    } while (count == 32);
    YieldToReadyThreads();
}

bool EnsureDescriptorSet() {
    if (gEpoll >= 0)
        return true;
    gEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (gEpoll < 0)
        return false;
    auto* notifier = new QSocketNotifier(gEpoll, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { ServiceDescriptors(); });
    return true;
}

void UnwatchDescriptors(Waiter* w) {
    for (int& descriptor : w->descriptors) {
        if (descriptor < 0)
            continue;
        auto it = gWatches.find(descriptor);
        if (it != gWatches.end()) {
            auto& list = it->second;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [w](const DescriptorWatch& d) { return d.waiter == w; }),
                       list.end());
            if (list.empty())
                gWatches.erase(it);
        }
        descriptor = -1;
    }
}

void WatchDescriptors(Waiter* w, const CooperativeWaitSource& source) {
    UnwatchDescriptors(w);
    if ((source.descriptor < 0 && source.secondDescriptor < 0) || !EnsureDescriptorSet())
        return;
    const int descriptors[2] = {source.descriptor, source.secondDescriptor};
    const SInt32 modes[2] = {source.mode, source.secondMode};
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] < 0)
            continue;
        w->descriptors[i] = descriptors[i];
        w->writing[i] = modes[i] == kWaitForWrite || modes[i] == kWaitForConnect;
        gWatches[descriptors[i]].push_back(
            {w, i == 0 ? kWaitEndedByDescriptor : kWaitEndedBySecondDescriptor, w->writing[i]});
        ArmEntry(descriptors[i]);
    }
}

// The main loop's side of a waiting thread's time-out: a timer of the loop.
// A waker serves one wait at a time and is kept for the next, and its timer
// is left running when the next wait's deadline is no earlier: a thread that
// waits with an hour's time-out step after step restarts no timer. A timer
// that fires early only makes a thread look once more.
class LoopWaker {
public:
    void Arm(Waiter* waiter, SInt64 timeoutMicroseconds) {
        waiter_ = waiter;
        if (timeoutMicroseconds < 0)
            return;
        if (timer_ == nullptr) {
            timer_ = new QTimer;
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Fire(); });
        }
        const SInt64 ms = std::min<SInt64>((timeoutMicroseconds + 999) / 1000, 0x7FFFFFFF);
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ms);
        if (!timer_->isActive() || timerDue_ > due) {
            timer_->start(int(ms));
            timerDue_ = due;
        }
    }
    void Disarm() { waiter_ = nullptr; }

private:
    void Fire() {
        if (waiter_ != nullptr && MakeReady(waiter_))
            YieldToReadyThreads();
    }

    QTimer* timer_ = nullptr;
    Clock::time_point timerDue_{};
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
    UnwatchDescriptors(w);
    w->waker->Disarm();
    gSpare.push_back(w->waker);
    delete w;
}

// A waiter's condition, looked at from the main loop: no other thread runs
// meanwhile, so the waiters walked and the memory the condition reads stay
// as they are (a condition that enters a region a task holds waits for the
// task instead of yielding).
bool ConditionHolds(const Waiter& w) {
    HoldOffThreadYields();
    const bool holds = w.condition(w.context);
    ResumeThreadYields();
    return holds;
}

// One pass of the main loop: threads whose queue was notified, and (after
// WakeCooperativeThreads) those whose condition now holds, are made ready;
// then the ready threads run.
void ServicePass() {
    gPassPending = false;
    // Calls given from now on wait for the next pass.
    std::vector<std::pair<void (*)(void*), void*>> calls;
    {
        std::lock_guard<std::mutex> guard(gCallsLock);
        calls.swap(gCalls);
    }
    for (const auto& [proc, context] : calls)
        proc(context);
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
            if (queued || (conditions && w->condition != nullptr && ConditionHolds(*w)))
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

constexpr short kReadReady = POLLIN | POLLRDNORM | POLLRDBAND | POLLPRI | POLLHUP | POLLERR;
constexpr short kWriteReady = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

// One look at every source: noErr and `which` when one is ready, 1 when
// none is, or a failure. Without `descriptors` only the condition and the
// queue are looked at.
OSStatus LookOnce(CooperativeWaitSource& source, SInt32& which, bool descriptors = true) {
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
    if (!descriptors)
        return 1;
    // Both descriptors in one look.
    pollfd fds[2];
    SInt32 modes[2];
    SInt32 ends[2];
    nfds_t count = 0;
    if (source.descriptor >= 0) {
        fds[count] = pollfd{source.descriptor, PollEvents(source.mode), 0};
        modes[count] = source.mode;
        ends[count++] = kWaitEndedByDescriptor;
    }
    if (source.secondDescriptor >= 0) {
        fds[count] = pollfd{source.secondDescriptor, PollEvents(source.secondMode), 0};
        modes[count] = source.secondMode;
        ends[count++] = kWaitEndedBySecondDescriptor;
    }
    if (count == 0)
        return 1;
    int ready;
    do {
        ready = poll(fds, count, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return ErrnoAsOSStatus();
    for (nfds_t i = 0; i < count; ++i) {
        const short revents = fds[i].revents;
        if (revents == 0)
            continue;
        if (revents & POLLNVAL)
            return ErrnoToOSStatus(EBADF);
        const bool writing = modes[i] == kWaitForWrite || modes[i] == kWaitForConnect;
        // A connect that only turned readable failed (as WaitForDescriptor says).
        if (!(revents & (writing ? kWriteReady : kReadReady)))
            return kWaitFailedErr;
        which = ends[i];
        return noErr;
    }
    return 1;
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
    // On the main thread the waiters are known: with none that waits on a
    // condition, a look at the conditions would find nothing to wake. A
    // thread that starts to wait later looks at its condition itself first.
    if (QCoreApplication* app = QCoreApplication::instance();
        app != nullptr && QThread::currentThread() == app->thread() &&
        std::none_of(gWaiters.begin(), gWaiters.end(),
                     [](const Waiter* w) { return !w->ready && w->condition != nullptr; }))
        return;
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

void ReadyCooperativeThread(ThreadID thread) {
    if (!OnMainCooperativeFiber()) {
        WakeCooperativeThread(thread);
        return;
    }
    for (Waiter* w : gWaiters) {
        if (w->thread == thread) {
            MakeReady(w);
            return;
        }
    }
}

void CooperativeYield() {
    if (!OnMainCooperativeFiber())
        RequestPass();
    YieldToAnyThread();
}

void CallOnMainLoop(void (*proc)(void* context), void* context) {
    if (QCoreApplication::instance() == nullptr) {
        proc(context);
        return;
    }
    // The call rides on the next pass, with every other call and wake given
    // before it runs.
    {
        std::lock_guard<std::mutex> guard(gCallsLock);
        gCalls.emplace_back(proc, context);
    }
    RequestPass();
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
    // A cooperative thread stops until woken; the main thread and MP tasks
    // block. So does a cooperative thread that waits before the application
    // object exists: nothing could watch its descriptor or time it out
    // then, and the wait would end only at its deadline.
    const bool cooperative =
        current != kNoThreadID && current != kApplicationThreadID && QCoreApplication::instance() != nullptr;
    if (cooperative && source.queue != nullptr)
        InstallCooperativeWake();
    QueueWatch watch(cooperative ? source.queue : nullptr);
    Waiter* waiter = nullptr;
    OSStatus err;
    // A caller waits for a descriptor because it has just found it not ready;
    // a waiting thread's first look leaves it to the notifier, which reports
    // it at once when it is ready after all (it is level-triggered).
    bool lookAtDescriptors = !cooperative || timeoutMicroseconds == 0;
    bool armed = false; // the waiter's entries are on and have not reported
    for (;;) {
        err = LookOnce(source, which, lookAtDescriptors);
        lookAtDescriptors = true;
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
        // Entries that have not reported are still on: a wait woken by
        // something else (its timer early, a look at the conditions) stops
        // again without changing the set or asking about its descriptors.
        if (!armed || waiter->disarmed)
            WatchDescriptors(waiter, source);
        armed = true;
        waiter->disarmed = false;
        waiter->fired = 0;
        waiter->waker->Arm(waiter, limited ? left : -1);
        SetThreadState(kCurrentThreadID, kStoppedThreadState, kNoThreadID);
        ++gResumptions;
        armed = waiter->fired == 0 && !waiter->disarmed;
        lookAtDescriptors = !armed;
        // The notifier has just seen the descriptor ready for reading or
        // writing; no need to ask the system again. A connect is looked at,
        // for it tells failure from success.
        const SInt32 mode = waiter->fired == kWaitEndedByDescriptor ? source.mode : source.secondMode;
        if (waiter->fired != 0 && mode != kWaitForConnect &&
            !(source.condition != nullptr && source.condition(source.context))) {
            which = waiter->fired;
            err = noErr;
            break;
        }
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
