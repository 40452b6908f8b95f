#include "core/MyCooperativeWaits.h"

#include "core/MyDescriptors.h"
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// What the other side does, from a plain thread, a little after the
// waiting cooperative thread has yielded.
// kStrayWake: a descriptor wait that something else wakes first.
enum Source { kQueue, kDescriptor, kSecondDescriptor, kCondition, kNothing, kStrayWake };

struct Wait {
    Source source;
    SInt64 timeout;
    MPQueueID queue = nullptr;
    int pair[2] = {-1, -1};
    int second[2] = {-1, -1};
    std::atomic<bool> flag{false};
    OSStatus result = 1;
    SInt32 which = 0;
    void* word = nullptr;
    bool done = false;
};

void* WaitingThread(void* parameter) {
    auto* w = static_cast<Wait*>(parameter);
    CooperativeWaitSource source;
    switch (w->source) {
    case kQueue:
        source.queue = w->queue;
        break;
    case kDescriptor:
    case kStrayWake:
        source.descriptor = w->pair[0];
        source.mode = kWaitForRead;
        break;
    case kSecondDescriptor:
        source.descriptor = w->pair[0]; // nothing comes here
        source.mode = kWaitForRead;
        source.secondDescriptor = w->second[0];
        source.secondMode = kWaitForRead;
        break;
    case kCondition:
        source.condition = [](void* c) -> Boolean { return static_cast<Wait*>(c)->flag.load(); };
        source.context = w;
        break;
    case kNothing:
        source.queue = w->queue; // nothing will come
        break;
    }
    w->result = CooperativeWait(source, w->timeout, w->which);
    w->word = source.message[0];
    w->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

void MakeReady(Wait& w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    switch (w.source) {
    case kQueue:
        MPNotifyQueue(w.queue, reinterpret_cast<void*>(42), nullptr, nullptr);
        break;
    case kDescriptor:
    case kStrayWake:
        (void)!write(w.pair[1], "x", 1);
        break;
    case kSecondDescriptor:
        (void)!write(w.second[1], "x", 1);
        break;
    case kCondition:
        w.flag = true;
        WakeCooperativeThreads();
        break;
    case kNothing:
        break;
    }
}

// A session can start waiting before anything has made the application
// object (its first step runs before the main loop ever did): the wait must
// still end with the descriptor, not at its deadline. A child process of
// the first test of this program, before any test made the application
// object.
int WaitBeforeTheApplicationExists() {
    Wait w{kDescriptor, 5000000};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, w.pair) != 0)
        return 2;
    std::thread other(MakeReady, std::ref(w));
    ThreadID thread;
    if (NewThread(kCooperativeThread, WaitingThread, &w, 0, kCreateIfNeeded, nullptr, &thread) != noErr)
        return 3;
    YieldToAnyThread(); // waits at once, with no application object yet
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!w.done && std::chrono::steady_clock::now() < deadline) {
        YieldToAnyThread();
        RunCurrentEventLoop(0.005);
    }
    other.join();
    return w.done && w.result == noErr && w.which == kWaitEndedByDescriptor ? 0 : 1;
}

TEST(CooperativeWaits, ADescriptorWaitBeforeTheApplicationExistsEndsWithTheDescriptor) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "runs first, before the application object";
    EXPECT_EXIT(_exit(WaitBeforeTheApplicationExists()), testing::ExitedWithCode(0), "");
}

// Nothing but the wait itself gets the main loop to yield again: no timer
// of the engine runs here, so a thread whose wake-up did not reach the loop
// would sleep until the test's own limit ends the loop, unfinished.
TEST(CooperativeWaits, EachSourceWakesAWaitingThreadThroughTheMainLoop) {
    const struct {
        Source source;
        SInt64 timeout;
        OSStatus result;
        SInt32 which;
    } cases[] = {
        {kQueue, -1, noErr, kWaitEndedByQueue},
        {kDescriptor, -1, noErr, kWaitEndedByDescriptor},
        {kSecondDescriptor, -1, noErr, kWaitEndedBySecondDescriptor},
        {kCondition, -1, noErr, kWaitEndedByCondition},
        {kNothing, 50000, kWaitTimedOutErr, 0},
        {kStrayWake, -1, noErr, kWaitEndedByDescriptor},
    };
    RunCurrentEventLoop(kEventDurationNoWait); // the application object
    for (const auto& c : cases) {
        Wait w{c.source, c.timeout};
        ASSERT_EQ(MPCreateQueue(&w.queue), noErr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, w.pair), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, w.second), 0);
        ThreadID thread;
        ASSERT_EQ(NewThread(kCooperativeThread, WaitingThread, &w, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        YieldToAnyThread(); // the thread starts waiting
        if (c.source == kStrayWake) {
            // It looks, finds nothing and waits on.
            const UInt64 resumed = GetCooperativeWaitCounts().resumptions;
            WakeCooperativeThread(thread);
            RunCurrentEventLoop(kEventDurationNoWait);
            EXPECT_EQ(GetCooperativeWaitCounts().resumptions, resumed + 1);
            EXPECT_FALSE(w.done);
        }
        std::thread other(MakeReady, std::ref(w));
        RunCurrentEventLoop(10.0);
        other.join();
        EXPECT_TRUE(w.done) << c.source;
        EXPECT_EQ(w.result, c.result) << c.source;
        EXPECT_EQ(w.which, c.which) << c.source;
        if (c.source == kQueue) {
            EXPECT_EQ(w.word, reinterpret_cast<void*>(42));
        }
        if (!w.done)
            DisposeThread(thread, nullptr, false);
        for (int fd : {w.pair[0], w.pair[1], w.second[0], w.second[1]})
            close(fd);
        MPDeleteQueue(w.queue);
    }
}

TEST(CooperativeWaits, TheMainThreadBlocksInstead) {
    MPQueueID queue;
    ASSERT_EQ(MPCreateQueue(&queue), noErr);
    EXPECT_EQ(CooperativeWaitOnQueue(queue, nullptr, nullptr, nullptr, 1000), kWaitTimedOutErr);
    std::thread other([queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MPNotifyQueue(queue, reinterpret_cast<void*>(7), nullptr, nullptr);
    });
    void* word = nullptr;
    EXPECT_EQ(CooperativeWaitOnQueue(queue, &word, nullptr, nullptr, -1), noErr);
    EXPECT_EQ(word, reinterpret_cast<void*>(7));
    other.join();

    // A deleted queue ends the wait with its error, not a time-out.
    std::thread deleter([queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MPDeleteQueue(queue);
    });
    EXPECT_EQ(CooperativeWaitOnQueue(queue, nullptr, nullptr, nullptr, -1), kMPDeletedErr);
    deleter.join();

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(CooperativeWaitForDescriptor(kWaitForWrite, pair[0], 0), noErr);
    EXPECT_EQ(CooperativeWaitForDescriptor(kWaitForRead, pair[0], 1000), kWaitTimedOutErr);
    close(pair[0]);
    close(pair[1]);
}

// Threads that wait on something that does not come are not resumed by the
// wakes of others: a hundred idle waiters cost a busy one nothing.
struct Idle {
    int pair[2] = {-1, -1};
    bool done = false;
};

void* IdleWaiter(void* parameter) {
    auto* idle = static_cast<Idle*>(parameter);
    CooperativeWaitSource source;
    source.descriptor = idle->pair[0];
    source.mode = kWaitForRead;
    source.condition = [](void*) -> Boolean { return false; };
    SInt32 which;
    CooperativeWait(source, -1, which);
    idle->done = true;
    return nullptr;
}

struct Busy {
    int pair[2] = {-1, -1};
    int steps = 0;
    int done = 0;
};

// Writes a byte, waits for the answer, as many times as asked.
void* BusyWaiter(void* parameter) {
    auto* busy = static_cast<Busy*>(parameter);
    for (int i = 0; i < busy->steps; ++i) {
        if (write(busy->pair[0], "q", 1) != 1 ||
            CooperativeWaitForDescriptor(kWaitForRead, busy->pair[0], 10000000) != noErr)
            break;
        char c;
        if (read(busy->pair[0], &c, 1) != 1)
            break;
        // A wake for everyone's conditions costs the idle threads a look on
        // the main thread, not a resumption.
        WakeCooperativeThreads();
        ++busy->done;
    }
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

TEST(CooperativeWaits, AWakeResumesOnlyTheThreadsWhoseSourceIsReady) {
    RunCurrentEventLoop(kEventDurationNoWait);
    std::vector<Idle> idle(100);
    std::vector<ThreadID> threads;
    for (Idle& i : idle) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, i.pair), 0);
        ThreadID t;
        ASSERT_EQ(NewThread(kCooperativeThread, IdleWaiter, &i, 0, kCreateIfNeeded, nullptr, &t), noErr);
        threads.push_back(t);
    }
    YieldToAnyThread(); // every idle thread starts waiting
    Busy busy;
    busy.steps = 200;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, busy.pair), 0);
    std::thread echo([&busy] {
        char c;
        while (read(busy.pair[1], &c, 1) == 1)
            if (write(busy.pair[1], "a", 1) != 1)
                break;
    });
    const CooperativeWaitCounts before = GetCooperativeWaitCounts();
    ThreadID t;
    ASSERT_EQ(NewThread(kCooperativeThread, BusyWaiter, &busy, 0, kCreateIfNeeded, nullptr, &t), noErr);
    YieldToAnyThread();
    RunCurrentEventLoop(30.0);
    const CooperativeWaitCounts after = GetCooperativeWaitCounts();
    EXPECT_EQ(busy.done, 200);
    // One resumption a step for the busy thread; none for the idle ones.
    EXPECT_LE(after.resumptions - before.resumptions, UInt64(busy.done));
    EXPECT_EQ(after.timeOuts, before.timeOuts);
    for (size_t n = 0; n < idle.size(); ++n) {
        EXPECT_FALSE(idle[n].done);
        DisposeThread(threads[n], nullptr, false);
        close(idle[n].pair[0]);
        close(idle[n].pair[1]);
    }
    shutdown(busy.pair[0], SHUT_RDWR);
    echo.join();
    close(busy.pair[0]);
    close(busy.pair[1]);
}

struct Targeted {
    bool flag = false;
    OSStatus result = 1;
    int yields = 0;
};

void* WaitForFlag(void* parameter) {
    auto* t = static_cast<Targeted*>(parameter);
    t->result =
        CooperativeWaitUntil([](void* c) -> Boolean { return static_cast<Targeted*>(c)->flag; }, t, -1);
    return nullptr;
}

void* YieldOften(void* parameter) {
    auto* t = static_cast<Targeted*>(parameter);
    for (; t->yields < 1000; ++t->yields)
        CooperativeYield();
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

// No timer runs here: the targeted wake and the yields come back through
// passes of the main loop alone.
TEST(CooperativeWaits, ATargetedWakeAndAYieldComeBackOnTheNextPassOfTheLoop) {
    RunCurrentEventLoop(kEventDurationNoWait);
    Targeted waiting;
    ThreadID waiter;
    ASSERT_EQ(NewThread(kCooperativeThread, WaitForFlag, &waiting, 0, kCreateIfNeeded, nullptr, &waiter),
              noErr);
    YieldToAnyThread();
    waiting.flag = true; // nobody is told but the thread itself
    WakeCooperativeThread(waiter);
    RunCurrentEventLoop(kEventDurationNoWait);
    EXPECT_EQ(waiting.result, noErr);

    // Made ready by a caller that yields itself, it needs no pass at all.
    Targeted readied;
    ASSERT_EQ(NewThread(kCooperativeThread, WaitForFlag, &readied, 0, kCreateIfNeeded, nullptr, &waiter),
              noErr);
    YieldToAnyThread();
    readied.flag = true;
    ReadyCooperativeThread(waiter);
    YieldToAnyThread();
    EXPECT_EQ(readied.result, noErr);

    Targeted yielding;
    ThreadID yielder;
    ASSERT_EQ(NewThread(kCooperativeThread, YieldOften, &yielding, 0, kCreateIfNeeded, nullptr, &yielder),
              noErr);
    YieldToAnyThread();
    RunCurrentEventLoop(30.0);
    EXPECT_EQ(yielding.yields, 1000);
}

struct Flagged {
    std::atomic<bool> flag{false};
    OSStatus result = 1;
    bool done = false;
};

void* ConditionWaiter(void* parameter) {
    auto* f = static_cast<Flagged*>(parameter);
    f->result = CooperativeWaitUntil([](void* c) -> Boolean { return static_cast<Flagged*>(c)->flag.load(); },
                                     f, 10000000);
    f->done = true;
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

// On the main thread a pass is asked for without an event: the calls given
// there run on the next pass in their order, and a wake reaches a thread
// that waits on its condition.
TEST(CooperativeWaits, CallsAndWakesGivenOnTheMainThreadRunOnTheNextPass) {
    RunCurrentEventLoop(kEventDurationNoWait);
    Flagged waiting;
    ThreadID t;
    ASSERT_EQ(NewThread(kCooperativeThread, ConditionWaiter, &waiting, 0, kCreateIfNeeded, nullptr, &t),
              noErr);
    YieldToAnyThread(); // it waits on its condition
    std::vector<int> order;
    CallOnMainLoop([](void* o) { static_cast<std::vector<int>*>(o)->push_back(1); }, &order);
    CallOnMainLoop([](void* o) { static_cast<std::vector<int>*>(o)->push_back(2); }, &order);
    waiting.flag = true;
    WakeCooperativeThreads();
    RunCurrentEventLoop(10.0);
    EXPECT_TRUE(waiting.done);
    EXPECT_EQ(waiting.result, noErr);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A condition that looks at memory a task guards with a region.
struct Guarded {
    MPCriticalRegionID region = nullptr;
    std::atomic<bool> taskIn{false};
    bool flag = false;
    bool stop = false;
    int turns = 0;               // of the spinning thread
    std::vector<int> seenByLoop; // its turns before and after each look from the main loop
    OSStatus result = 1;
};

Boolean GuardedFlag(void* c) {
    auto* g = static_cast<Guarded*>(c);
    ThreadID current = kNoThreadID;
    GetCurrentThread(&current);
    const bool loop = current == kApplicationThreadID;
    if (loop)
        g->seenByLoop.push_back(g->turns);
    MPEnterCriticalRegion(g->region, kDurationForever);
    const bool flag = g->flag;
    MPExitCriticalRegion(g->region);
    if (loop)
        g->seenByLoop.push_back(g->turns);
    return flag;
}

void* WaitForGuardedFlag(void* parameter) {
    auto* g = static_cast<Guarded*>(parameter);
    g->result = CooperativeWaitUntil(GuardedFlag, g, 10000000);
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

void* Spin(void* parameter) {
    auto* g = static_cast<Guarded*>(parameter);
    for (; !g->stop; ++g->turns)
        YieldToAnyThread();
    return nullptr;
}

// The main loop looks at a waiting thread's condition with no other thread
// running meanwhile, even when the condition waits for a task's region: a
// thread run then could end the waiter, or free what the condition reads.
TEST(CooperativeWaits, TheLoopLooksAtAConditionWithoutRunningAnyoneElse) {
    RunCurrentEventLoop(kEventDurationNoWait);
    Guarded g;
    ASSERT_EQ(MPCreateCriticalRegion(&g.region), noErr);
    ThreadID waiter, spinner;
    ASSERT_EQ(NewThread(kCooperativeThread, WaitForGuardedFlag, &g, 0, kCreateIfNeeded, nullptr, &waiter),
              noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, Spin, &g, 0, kCreateIfNeeded, nullptr, &spinner), noErr);
    YieldToAnyThread(); // it waits on its condition; the spinner turns
    // A task holds the region for a tenth of a second.
    std::thread holder([&g] {
        MPEnterCriticalRegion(g.region, kDurationForever);
        g.taskIn = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        MPExitCriticalRegion(g.region);
    });
    while (!g.taskIn)
        std::this_thread::yield();
    g.flag = true;
    WakeCooperativeThreads();
    RunCurrentEventLoop(10.0);
    holder.join();
    EXPECT_EQ(g.result, noErr);
    ASSERT_EQ(g.seenByLoop.size(), 2u);
    EXPECT_EQ(g.seenByLoop[0], g.seenByLoop[1]) << "the spinner ran while the loop looked";
    g.stop = true;
    while (YieldToThread(spinner) == noErr) {
    }
    MPDeleteCriticalRegion(g.region);
}

// A thread disposed of while it waits leaves nothing the loop trips over.
TEST(CooperativeWaits, AThreadDisposedOfWhileWaitingIsForgotten) {
    RunCurrentEventLoop(kEventDurationNoWait);
    Idle idle;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, idle.pair), 0);
    ThreadID t;
    ASSERT_EQ(NewThread(kCooperativeThread, IdleWaiter, &idle, 0, kCreateIfNeeded, nullptr, &t), noErr);
    YieldToAnyThread();
    ASSERT_EQ(DisposeThread(t, nullptr, false), noErr);
    close(idle.pair[0]);
    close(idle.pair[1]);
    WakeCooperativeThreads();
    WakeCooperativeThread(t);
    RunCurrentEventLoop(0.05);
    EXPECT_FALSE(idle.done);
}

} // namespace
