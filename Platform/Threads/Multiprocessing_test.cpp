#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"
#include "TestSupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void* Word(std::uintptr_t n) {
    return reinterpret_cast<void*>(n);
}
std::uintptr_t Num(void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(MPQueue, FifoOfThreeWordsAndImmediatePoll) {
    MPQueueID q = nullptr;
    ASSERT_EQ(MPCreateQueue(&q), noErr);
    ASSERT_EQ(MPSetQueueReserve(q, 4), noErr);
    void *a, *b, *c;
    EXPECT_EQ(MPWaitOnQueue(q, &a, &b, &c, kDurationImmediate), kMPTimeoutErr);
    // More than the reserve and the initial room, so the ring must grow in
    // the middle of a wrapped sequence without reordering.
    for (std::uintptr_t i = 1; i <= 5; ++i)
        ASSERT_EQ(MPNotifyQueue(q, Word(i), Word(i * 10), Word(i * 100)), noErr);
    ASSERT_EQ(MPWaitOnQueue(q, &a, nullptr, nullptr, kDurationForever), noErr);
    EXPECT_EQ(Num(a), 1u);
    for (std::uintptr_t i = 6; i <= 30; ++i)
        ASSERT_EQ(MPNotifyQueue(q, Word(i), Word(i * 10), Word(i * 100)), noErr);
    for (std::uintptr_t i = 2; i <= 30; ++i) {
        ASSERT_EQ(MPWaitOnQueue(q, &a, &b, &c, kDurationImmediate), noErr);
        EXPECT_EQ(Num(a), i);
        EXPECT_EQ(Num(b), i * 10);
        EXPECT_EQ(Num(c), i * 100);
    }
    EXPECT_EQ(MPWaitOnQueue(q, &a, &b, &c, 1), kMPTimeoutErr);
    EXPECT_EQ(MPDeleteQueue(q), noErr);
    EXPECT_EQ(MPNotifyQueue(q, nullptr, nullptr, nullptr), kMPInvalidIDErr);
    EXPECT_EQ(MPWaitOnQueue(q, &a, &b, &c, kDurationImmediate), kMPInvalidIDErr);
    EXPECT_EQ(MPDeleteQueue(q), kMPInvalidIDErr);
}

struct Shared {
    MPQueueID work = nullptr;
    MPQueueID done = nullptr;
    MPCriticalRegionID region = nullptr;
    long total = 0; // guarded by region
};

// Consumer: takes numbers until a zero arrives; adds each to the total,
// entering the region twice to show it is recursive for its holder.
OSStatus Consumer(void* param) {
    auto* s = static_cast<Shared*>(param);
    for (;;) {
        void* n = nullptr;
        if (MPWaitOnQueue(s->work, &n, nullptr, nullptr, kDurationForever) != noErr)
            return -1;
        if (n == nullptr)
            return noErr;
        if (MPEnterCriticalRegion(s->region, kDurationForever) != noErr)
            return -2;
        if (MPEnterCriticalRegion(s->region, kDurationImmediate) != noErr)
            return -3;
        long before = s->total;
        MPYield();
        s->total = before + static_cast<long>(Num(n));
        MPExitCriticalRegion(s->region);
        MPExitCriticalRegion(s->region);
    }
}

OSStatus Producer(void* param) {
    auto* s = static_cast<Shared*>(param);
    for (std::uintptr_t i = 1; i <= 2000; ++i)
        if (MPNotifyQueue(s->work, Word(i), nullptr, nullptr) != noErr)
            return -4;
    return noErr;
}

TEST(MPTasks, ProducersAndConsumersUnderLoad) {
    Shared s;
    ASSERT_EQ(MPCreateQueue(&s.work), noErr);
    ASSERT_EQ(MPCreateQueue(&s.done), noErr);
    ASSERT_EQ(MPCreateCriticalRegion(&s.region), noErr);
    constexpr int kProducers = 4, kConsumers = 4;
    for (int i = 0; i < kConsumers; ++i) {
        MPTaskID t = nullptr;
        ASSERT_EQ(MPCreateTask(Consumer, &s, 0, s.done, Word(1), Word(i), 0, &t), noErr);
        EXPECT_TRUE(MPTaskIsPreemptive(t));
    }
    for (int i = 0; i < kProducers; ++i) {
        MPTaskID t = nullptr;
        ASSERT_EQ(MPCreateTask(Producer, &s, 64 * 1024, s.done, Word(2), Word(i), 0, &t), noErr);
    }
    // Every producer's end arrives on the termination queue with its result.
    int producersDone = 0, consumersDone = 0;
    while (producersDone < kProducers) {
        void *kind, *index, *result;
        ASSERT_EQ(MPWaitOnQueue(s.done, &kind, &index, &result, kDurationForever), noErr);
        ASSERT_EQ(Num(kind), 2u);
        EXPECT_EQ(static_cast<OSStatus>(reinterpret_cast<std::intptr_t>(result)), noErr);
        ++producersDone;
    }
    for (int i = 0; i < kConsumers; ++i)
        ASSERT_EQ(MPNotifyQueue(s.work, nullptr, nullptr, nullptr), noErr);
    while (consumersDone < kConsumers) {
        void *kind, *index, *result;
        ASSERT_EQ(MPWaitOnQueue(s.done, &kind, &index, &result, kDurationForever), noErr);
        ASSERT_EQ(Num(kind), 1u);
        EXPECT_EQ(static_cast<OSStatus>(reinterpret_cast<std::intptr_t>(result)), noErr);
        ++consumersDone;
    }
    EXPECT_EQ(s.total, kProducers * 2000L * 2001L / 2);
    EXPECT_FALSE(MPTaskIsPreemptive(nullptr)); // the test's own thread
    MPDeleteQueue(s.work);
    MPDeleteQueue(s.done);
    MPDeleteCriticalRegion(s.region);
}

struct RegionProbe {
    MPCriticalRegionID region;
    MPQueueID done;
};

OSStatus TryRegion(void* param) {
    auto* p = static_cast<RegionProbe*>(param);
    OSStatus polled = MPEnterCriticalRegion(p->region, kDurationImmediate);
    OSStatus exitNotHeld = MPExitCriticalRegion(p->region);
    MPNotifyQueue(p->done, Word(static_cast<std::uintptr_t>(-polled)),
                  Word(static_cast<std::uintptr_t>(-exitNotHeld)), nullptr);
    // Blocks until the region is deleted under it.
    return MPEnterCriticalRegion(p->region, kDurationForever);
}

TEST(MPCriticalRegion, HeldElsewhereTimesOutAndDeletionWakesWaiters) {
    RegionProbe p{};
    ASSERT_EQ(MPCreateCriticalRegion(&p.region), noErr);
    MPQueueID ends = nullptr;
    ASSERT_EQ(MPCreateQueue(&p.done), noErr);
    ASSERT_EQ(MPCreateQueue(&ends), noErr);
    ASSERT_EQ(MPEnterCriticalRegion(p.region, kDurationForever), noErr);
    MPTaskID t = nullptr;
    ASSERT_EQ(MPCreateTask(TryRegion, &p, 0, ends, nullptr, nullptr, 0, &t), noErr);
    void *polled, *exitNotHeld;
    ASSERT_EQ(MPWaitOnQueue(p.done, &polled, &exitNotHeld, nullptr, kDurationForever), noErr);
    EXPECT_EQ(-static_cast<OSStatus>(Num(polled)), kMPTimeoutErr);
    EXPECT_EQ(-static_cast<OSStatus>(Num(exitNotHeld)), paramErr);
    ASSERT_EQ(MPDeleteCriticalRegion(p.region), noErr);
    void* result = nullptr;
    ASSERT_EQ(MPWaitOnQueue(ends, nullptr, nullptr, &result, kDurationForever), noErr);
    // Deleted while it waited, or before it came to wait: either way it ends.
    OSStatus status = static_cast<OSStatus>(reinterpret_cast<std::intptr_t>(result));
    EXPECT_TRUE(status == kMPDeletedErr || status == kMPInvalidIDErr) << status;
    EXPECT_EQ(MPExitCriticalRegion(p.region), kMPInvalidIDErr);
    MPDeleteQueue(p.done);
    MPDeleteQueue(ends);
}

OSStatus WaitForever(void* param) {
    return MPWaitOnQueue(static_cast<MPQueueID>(param), nullptr, nullptr, nullptr, kDurationForever);
}

TEST(MPQueue, DeletionWakesAWaiter) {
    MPQueueID q = nullptr, ends = nullptr;
    ASSERT_EQ(MPCreateQueue(&q), noErr);
    ASSERT_EQ(MPCreateQueue(&ends), noErr);
    MPTaskID t = nullptr;
    ASSERT_EQ(MPCreateTask(WaitForever, q, 0, ends, nullptr, nullptr, 0, &t), noErr);
    // Whether the task is already waiting or not, it must end with deletion.
    ASSERT_EQ(MPDeleteQueue(q), noErr);
    void* result = nullptr;
    ASSERT_EQ(MPWaitOnQueue(ends, nullptr, nullptr, &result, kDurationForever), noErr);
    OSStatus status = static_cast<OSStatus>(reinterpret_cast<std::intptr_t>(result));
    EXPECT_TRUE(status == kMPDeletedErr || status == kMPInvalidIDErr) << status;
    MPDeleteQueue(ends);
}

struct FiberInRegion {
    MPCriticalRegionID region;
    std::vector<std::string>* trace;
};

void* HoldAcrossYields(void* param) {
    auto* f = static_cast<FiberInRegion*>(param);
    EXPECT_EQ(MPEnterCriticalRegion(f->region, kDurationForever), noErr);
    f->trace->push_back("A in");
    YieldToAnyThread();
    YieldToAnyThread();
    f->trace->push_back("A out");
    EXPECT_EQ(MPExitCriticalRegion(f->region), noErr);
    return nullptr;
}

void* WaitForTheRegion(void* param) {
    auto* f = static_cast<FiberInRegion*>(param);
    f->trace->push_back("B wants");
    EXPECT_EQ(MPEnterCriticalRegion(f->region, kDurationForever), noErr);
    f->trace->push_back("B in");
    EXPECT_EQ(MPExitCriticalRegion(f->region), noErr);
    return nullptr;
}

TEST(MPCriticalRegion, EachCooperativeThreadHoldsItOnItsOwn) {
    std::vector<std::string> trace;
    FiberInRegion f{nullptr, &trace};
    ASSERT_EQ(MPCreateCriticalRegion(&f.region), noErr);
    ThreadID a, b;
    ASSERT_EQ(NewThread(kCooperativeThread, HoldAcrossYields, &f, 0, 0, nullptr, &a), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, WaitForTheRegion, &f, 0, 0, nullptr, &b), noErr);
    ASSERT_EQ(YieldToAnyThread(), noErr); // A enters; B finds it held and yields
    EXPECT_EQ(trace, (std::vector<std::string>{"A in", "B wants"}));
    // The main thread neither holds A's region nor can release it.
    EXPECT_EQ(MPExitCriticalRegion(f.region), paramErr);
    EXPECT_EQ(MPEnterCriticalRegion(f.region, kDurationImmediate), kMPTimeoutErr);
    // Waiting without limit yields until A and then B are done with it.
    ASSERT_EQ(MPEnterCriticalRegion(f.region, kDurationForever), noErr);
    EXPECT_EQ(trace, (std::vector<std::string>{"A in", "B wants", "A out", "B in"}));
    EXPECT_EQ(MPExitCriticalRegion(f.region), noErr);
    EXPECT_EQ(YieldToThread(b), threadNotFoundErr); // both have ended
    MPDeleteCriticalRegion(f.region);
}

struct TaskHolds {
    MPCriticalRegionID region = nullptr;
    MPQueueID entered = nullptr;
    MPQueueID release = nullptr;
    std::atomic<bool> released{false};
};

OSStatus HoldUntilTold(void* param) {
    auto* h = static_cast<TaskHolds*>(param);
    MPEnterCriticalRegion(h->region, kDurationForever);
    MPNotifyQueue(h->entered, nullptr, nullptr, nullptr);
    // Lets go after two seconds at the latest, so that a waiter that blocks
    // the main thread shows as a late release rather than a hang.
    MPWaitOnQueue(h->release, nullptr, nullptr, nullptr, 2000);
    h->released = true;
    MPExitCriticalRegion(h->region);
    return noErr;
}

void* EnterHeldByTask(void* param) {
    auto* h = static_cast<TaskHolds*>(param);
    EXPECT_EQ(MPEnterCriticalRegion(h->region, kDurationForever), noErr);
    EXPECT_TRUE(h->released);
    MPExitCriticalRegion(h->region);
    return nullptr;
}

TEST(MPCriticalRegion, ACooperativeThreadWaitingForATaskLetsTheMainThreadRun) {
    TaskHolds h;
    ASSERT_EQ(MPCreateCriticalRegion(&h.region), noErr);
    ASSERT_EQ(MPCreateQueue(&h.entered), noErr);
    ASSERT_EQ(MPCreateQueue(&h.release), noErr);
    MPTaskID task;
    ASSERT_EQ(MPCreateTask(HoldUntilTold, &h, 0, nullptr, nullptr, nullptr, 0, &task), noErr);
    ASSERT_EQ(MPWaitOnQueue(h.entered, nullptr, nullptr, nullptr, kDurationForever), noErr);
    ThreadID waiter;
    ASSERT_EQ(NewThread(kCooperativeThread, EnterHeldByTask, &h, 0, 0, nullptr, &waiter), noErr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(YieldToAnyThread(), noErr);
    EXPECT_FALSE(h.released) << "the main thread was held while the task kept the region";
    ASSERT_EQ(MPNotifyQueue(h.release, nullptr, nullptr, nullptr), noErr);
    while (YieldToThread(waiter) == noErr) {
    }
    EXPECT_TRUE(h.released);
    MPDeleteQueue(h.entered);
    MPDeleteQueue(h.release);
    MPDeleteCriticalRegion(h.region);
}

void* CountTurns(void* param) {
    auto* turns = static_cast<std::atomic<int>*>(param);
    for (int i = 0; i < 1000; ++i) {
        ++*turns;
        YieldToAnyThread();
    }
    return nullptr;
}

// With yields held off the main thread runs no one else: a region held by a
// task is waited for (however long the task keeps it), one held by another
// cooperative thread is refused at once, and every switch is refused.
TEST(MPCriticalRegion, WithYieldsHeldOffTheMainThreadWaitsForATaskAndRunsNoOne) {
    TaskHolds h;
    ASSERT_EQ(MPCreateCriticalRegion(&h.region), noErr);
    ASSERT_EQ(MPCreateQueue(&h.entered), noErr);
    ASSERT_EQ(MPCreateQueue(&h.release), noErr);
    std::atomic<int> turns{0};
    ThreadID counter;
    ASSERT_EQ(NewThread(kCooperativeThread, CountTurns, &turns, 0, 0, nullptr, &counter), noErr);
    MPTaskID task;
    ASSERT_EQ(MPCreateTask(HoldUntilTold, &h, 0, nullptr, nullptr, nullptr, 0, &task), noErr);
    ASSERT_EQ(MPWaitOnQueue(h.entered, nullptr, nullptr, nullptr, kDurationForever), noErr);

    HoldOffThreadYields();
    HoldOffThreadYields(); // holds nest
    ResumeThreadYields();
    EXPECT_TRUE(ThreadYieldsHeldOff());
    EXPECT_EQ(YieldToAnyThread(), threadProtocolErr);
    EXPECT_EQ(YieldToThread(counter), threadProtocolErr);
    EXPECT_EQ(SetThreadState(counter, kRunningThreadState, kNoThreadID), threadProtocolErr);
    // Another task tells it to let go a tenth of a second later: the main
    // thread waited for it and let no cooperative thread run meanwhile.
    MPTaskID teller;
    ASSERT_EQ(MPCreateTask(
                  [](void* param) -> OSStatus {
                      usleep(100000);
                      return MPNotifyQueue(static_cast<TaskHolds*>(param)->release, nullptr, nullptr,
                                           nullptr);
                  },
                  &h, 0, nullptr, nullptr, nullptr, 0, &teller),
              noErr);
    EXPECT_EQ(MPEnterCriticalRegion(h.region, kDurationForever), noErr);
    EXPECT_TRUE(h.released);
    EXPECT_EQ(turns, 0);
    EXPECT_EQ(MPExitCriticalRegion(h.region), noErr);
    ResumeThreadYields();
    EXPECT_FALSE(ThreadYieldsHeldOff());

    // A cooperative thread holding the region could only let go if the main
    // thread yielded.
    std::vector<std::string> trace;
    FiberInRegion f{h.region, &trace};
    ThreadID holder;
    ASSERT_EQ(NewThread(kCooperativeThread, HoldAcrossYields, &f, 0, 0, nullptr, &holder), noErr);
    ASSERT_EQ(YieldToThread(holder), noErr);
    ASSERT_EQ(trace, std::vector<std::string>{"A in"});
    HoldOffThreadYields();
    EXPECT_EQ(MPEnterCriticalRegion(h.region, kDurationForever), kMPTimeoutErr);
    ResumeThreadYields();
    while (YieldToThread(holder) == noErr || YieldToThread(counter) == noErr) {
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"A in", "A out"}));
    EXPECT_EQ(turns, 1000);
    MPDeleteQueue(h.entered);
    MPDeleteQueue(h.release);
    MPDeleteCriticalRegion(h.region);
}

void Fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    _exit(1);
}

// Tasks that keep using every registry while the process exits under them.
struct Churn {
    MPQueueID queue = nullptr;
    MPQueueID idle = nullptr; // never notified: a task waits on it
    MPQueueID started = nullptr;
    MPCriticalRegionID region = nullptr;
};

OSStatus ChurnUntilStopped(void* param) {
    auto* c = static_cast<Churn*>(param);
    MPNotifyQueue(c->started, nullptr, nullptr, nullptr);
    for (;;) {
        MPQueueID mine = nullptr;
        if (MPCreateQueue(&mine) == noErr)
            MPDeleteQueue(mine);
        MPTaskIsPreemptive(nullptr);
        if (MPNotifyQueue(c->queue, nullptr, nullptr, nullptr) == kMPDeletedErr)
            return kMPDeletedErr;
        MPWaitOnQueue(c->queue, nullptr, nullptr, nullptr, kDurationImmediate);
        if (MPEnterCriticalRegion(c->region, kDurationForever) == kMPDeletedErr)
            return kMPDeletedErr;
        MPExitCriticalRegion(c->region);
    }
}

OSStatus WaitIdle(void* param) {
    auto* c = static_cast<Churn*>(param);
    MPNotifyQueue(c->started, nullptr, nullptr, nullptr);
    return MPWaitOnQueue(c->idle, nullptr, nullptr, nullptr, kDurationForever);
}

// Exits while tasks run, after the stop step or not.
[[noreturn]] void ExitWithLiveTasks(bool stopFirst) {
    static Churn c;
    MPCreateQueue(&c.queue);
    MPCreateQueue(&c.idle);
    MPCreateQueue(&c.started);
    MPCreateCriticalRegion(&c.region);
    constexpr int kTasks = 4;
    for (int i = 0; i < kTasks; ++i) {
        MPTaskID t;
        if (MPCreateTask(i == 0 ? WaitIdle : ChurnUntilStopped, &c, 0, nullptr, nullptr, nullptr, 0, &t) !=
            noErr)
            _exit(5);
    }
    for (int i = 0; i < kTasks; ++i)
        MPWaitOnQueue(c.started, nullptr, nullptr, nullptr, kDurationForever);
    if (stopFirst) {
        if (MPStopAllTasks(10000) != noErr)
            _exit(6);
        MPTaskID late;
        if (MPCreateTask(WaitIdle, &c, 0, nullptr, nullptr, nullptr, 0, &late) != kMPInsufficientResourcesErr)
            _exit(7);
    }
    std::exit(0);
}

// In a child process that has no threads of its own: each run is a fork of
// it that exits with live tasks; a run that crashes, fails or hangs ends the
// series with its reason.
void ExitManyTimesWithLiveTasks(int runs) {
    for (int run = 0; run < runs; ++run) {
        pid_t pid = fork();
        if (pid < 0)
            Fail("no fork");
        if (pid == 0)
            ExitWithLiveTasks(run % 2 == 1);
        int status = 0;
        int waited = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (++waited > 20000) { // 20 s
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                std::fprintf(stderr, "run %d hung\n", run);
                _exit(1);
            }
            usleep(1000);
        }
        if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run %d ended with %s %d\n", run, WIFSIGNALED(status) ? "signal" : "status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            _exit(1);
        }
    }
    std::fprintf(stderr, "%d clean exits\n", runs);
    _exit(0);
}

// A sanitizer makes every exit slow (a leak check across the live tasks, or
// a second of sleep while they go on running, to catch races at exit): fewer
// runs there, each a harder one.
#if VARNLODE_SANITIZED_BUILD
constexpr int kExitRuns = 10;
#else
constexpr int kExitRuns = 200;
#endif

TEST(MPTasksDeathTest, ExitingWithLiveTasksNeverCrashesOrHangs) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(ExitManyTimesWithLiveTasks(kExitRuns), testing::ExitedWithCode(0),
                std::to_string(kExitRuns) + " clean exits");
}

struct Stoppable {
    MPQueueID idle = nullptr;
    MPQueueID started = nullptr;
    MPCriticalRegionID region = nullptr;
    int pipe[2] = {-1, -1};
    std::atomic<OSStatus> waited{1};
    std::atomic<OSStatus> entered{1};
};

OSStatus WaitOnIdleQueue(void* param) {
    auto* s = static_cast<Stoppable*>(param);
    MPNotifyQueue(s->started, nullptr, nullptr, nullptr);
    s->waited = MPWaitOnQueue(s->idle, nullptr, nullptr, nullptr, kDurationForever);
    return noErr;
}

OSStatus WaitOnHeldRegion(void* param) {
    auto* s = static_cast<Stoppable*>(param);
    MPNotifyQueue(s->started, nullptr, nullptr, nullptr);
    s->entered = MPEnterCriticalRegion(s->region, kDurationForever);
    return noErr;
}

OSStatus ReadOutsideMP(void* param) {
    auto* s = static_cast<Stoppable*>(param);
    MPNotifyQueue(s->started, nullptr, nullptr, nullptr);
    char byte;
    return read(s->pipe[0], &byte, 1) < 0 ? -1 : noErr;
}

// In a child process: the stop step wakes the tasks that wait on queues and
// regions, gives up on one blocked elsewhere, and refuses further work.
void StopTasksWithOneThatCannotStop() {
    alarm(20);
    static Stoppable s;
    MPCreateQueue(&s.idle);
    MPCreateQueue(&s.started);
    MPCreateCriticalRegion(&s.region);
    MPEnterCriticalRegion(s.region, kDurationForever);
    if (pipe(s.pipe) != 0)
        Fail("no pipe");
    for (TaskProc proc : {WaitOnIdleQueue, WaitOnHeldRegion, ReadOutsideMP}) {
        MPTaskID t;
        if (MPCreateTask(proc, &s, 0, nullptr, nullptr, nullptr, 0, &t) != noErr)
            Fail("no task");
    }
    for (int i = 0; i < 3; ++i)
        MPWaitOnQueue(s.started, nullptr, nullptr, nullptr, kDurationForever);
    if (MPStopAllTasks(500) != kMPTimeoutErr)
        Fail("the task blocked outside MP services was not reported");
    if (s.waited != kMPDeletedErr || s.entered != kMPDeletedErr)
        Fail("a waiting task was not woken");
    if (MPNotifyQueue(s.idle, nullptr, nullptr, nullptr) != kMPDeletedErr ||
        MPEnterCriticalRegion(s.region, kDurationImmediate) != kMPDeletedErr)
        Fail("queues and regions still work after the stop");
    MPTaskID late;
    if (MPCreateTask(ReadOutsideMP, &s, 0, nullptr, nullptr, nullptr, 0, &late) !=
        kMPInsufficientResourcesErr)
        Fail("a task was made after the stop");
    close(s.pipe[1]); // the one left ends now
    std::fputs("stopped\n", stderr);
    std::exit(0);
}

TEST(MPTasksDeathTest, StopWakesWaitersAndReportsATaskThatDidNotEnd) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(StopTasksWithOneThatCannotStop(), testing::ExitedWithCode(0), "stopped");
}

TEST(MPAllocateAligned, AlignmentSizeClearAndNil) {
    struct Case {
        UInt8 code;
        std::uintptr_t align;
    };
    for (Case c : {Case{kMPAllocateDefaultAligned, 16}, Case{kMPAllocate8ByteAligned, 8},
                   Case{kMPAllocate32ByteAligned, 32}, Case{kMPAllocate4096ByteAligned, 4096}}) {
        void* p = MPAllocateAligned(100, c.code, kMPAllocateClearMask);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Num(p) % c.align, 0u) << int(c.code);
        EXPECT_EQ(MPGetAllocatedBlockSize(p), 100u);
        std::vector<unsigned char> zero(100, 0);
        EXPECT_EQ(std::memcmp(p, zero.data(), 100), 0);
        std::memset(p, 0xAB, 100); // the whole block is usable
        MPFree(p);
    }
    EXPECT_EQ(MPAllocateAligned(static_cast<ByteCount>(-1), 0, 0), nullptr);
    EXPECT_EQ(MPGetAllocatedBlockSize(nullptr), 0u);
    MPFree(nullptr);
}

// A big block is as usable as a small one, and freeing it gives its memory
// back to the system at once (its pages are no longer mapped), so a set of
// transfer buffers freed at a session's end does not stay resident.
TEST(MPAllocateAligned, BigBlocksGoBackToTheSystemWhenFreed) {
    const long page = sysconf(_SC_PAGESIZE);
    for (ByteCount size : {ByteCount(65536 + 16), ByteCount(1 << 20)}) {
        for (UInt8 code : {kMPAllocateDefaultAligned, kMPAllocate4096ByteAligned}) {
            auto* p = static_cast<unsigned char*>(MPAllocateAligned(size, code, kMPAllocateClearMask));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Num(p) % (code == kMPAllocateDefaultAligned ? 16 : 4096), 0u);
            EXPECT_EQ(MPGetAllocatedBlockSize(p), size);
            EXPECT_EQ(std::count(p, p + size, 0), std::ptrdiff_t(size)) << "cleared";
            std::memset(p, 0xAB, size);
            void* lastPage = reinterpret_cast<void*>((Num(p) + size - 1) / page * page);
            unsigned char resident = 0;
            ASSERT_EQ(mincore(lastPage, 1, &resident), 0);
            MPFree(p);
            EXPECT_EQ(mincore(lastPage, 1, &resident), -1) << size << " bytes still mapped after the free";
            EXPECT_EQ(errno, ENOMEM);
        }
    }
}

} // namespace
