#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gTrace;

struct Worker {
    std::string name;
    int rounds;
};

void* RoundRobinEntry(void* param) {
    auto* w = static_cast<Worker*>(param);
    for (int i = 0; i < w->rounds; ++i) {
        gTrace.push_back(w->name + std::to_string(i));
        YieldToAnyThread();
    }
    gTrace.push_back(w->name + "end");
    return param;
}

TEST(CooperativeThreads, RoundRobinIncludesTheMainThreadAndEndingHandsOn) {
    gTrace.clear();
    Worker a{"a", 2}, b{"b", 1};
    void *resultA = nullptr, *resultB = nullptr;
    ThreadID ta = kNoThreadID, tb = kNoThreadID;
    ASSERT_EQ(
        NewThread(kCooperativeThread, RoundRobinEntry, &a, 0, kCreateIfNeeded | kFPUNotNeeded, &resultA, &ta),
        noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, RoundRobinEntry, &b, 0x20000, 0, &resultB, &tb), noErr);
    EXPECT_NE(ta, tb);
    // Nothing runs until the main thread yields.
    EXPECT_TRUE(gTrace.empty());
    gTrace.push_back("m0");
    ASSERT_EQ(YieldToAnyThread(), noErr);
    gTrace.push_back("m1");
    ASSERT_EQ(YieldToAnyThread(), noErr);
    gTrace.push_back("m2");
    ASSERT_EQ(YieldToAnyThread(), noErr);
    // b ended after its single round and handed on to main; a goes on alone.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"m0", "a0", "b0", "m1", "a1", "bend", "m2", "aend"}));
    EXPECT_EQ(resultA, &a);
    EXPECT_EQ(resultB, &b);
    // Both are gone: yielding to one fails, and the main thread runs alone.
    EXPECT_EQ(YieldToThread(ta), threadNotFoundErr);
    EXPECT_EQ(YieldToAnyThread(), noErr);
}

struct Directed {
    ThreadID self = kNoThreadID;
    ThreadID seen = kNoThreadID;
};

void* RecordSelf(void* param) {
    auto* d = static_cast<Directed*>(param);
    GetCurrentThread(&d->seen);
    gTrace.push_back("t" + std::to_string(d->self));
    YieldToThread(kApplicationThreadID);
    gTrace.push_back("back" + std::to_string(d->self));
    return nullptr;
}

TEST(CooperativeThreads, DirectedYieldAndCurrentThread) {
    gTrace.clear();
    ThreadID main = kNoThreadID;
    ASSERT_EQ(GetCurrentThread(&main), noErr);
    EXPECT_EQ(main, kApplicationThreadID);
    Directed d1, d2;
    ASSERT_EQ(NewThread(kCooperativeThread, RecordSelf, &d1, 0, 0, nullptr, &d1.self), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, RecordSelf, &d2, 0, 0, nullptr, &d2.self), noErr);
    // Straight to the second, skipping the first; it yields straight back.
    ASSERT_EQ(YieldToThread(d2.self), noErr);
    EXPECT_EQ(d2.seen, d2.self);
    EXPECT_EQ(d1.seen, kNoThreadID);
    // Round robin goes on from main: d1, which yields straight back; then d1
    // again, which ends and hands on to d2, which ends and hands on to main.
    ASSERT_EQ(YieldToAnyThread(), noErr);
    ASSERT_EQ(YieldToAnyThread(), noErr);
    ASSERT_EQ(YieldToAnyThread(), noErr);
    std::string t1 = std::to_string(d1.self), t2 = std::to_string(d2.self);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"t" + t2, "t" + t1, "back" + t1, "back" + t2}));
    EXPECT_EQ(YieldToThread(12345), threadNotFoundErr);
}

void* StopUntilMadeReady(void* param) {
    auto* w = static_cast<Worker*>(param);
    for (int i = 0; i < w->rounds; ++i) {
        gTrace.push_back(w->name + std::to_string(i));
        EXPECT_EQ(SetThreadState(kCurrentThreadID, kStoppedThreadState, kNoThreadID), noErr);
    }
    gTrace.push_back(w->name + "end");
    return nullptr;
}

TEST(CooperativeThreads, StoppedThreadsArePassedByUntilMadeReady) {
    gTrace.clear();
    Worker s{"s", 2}, r{"r", 3};
    ThreadID ts = kNoThreadID, tr = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, StopUntilMadeReady, &s, 0, 0, nullptr, &ts), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, RoundRobinEntry, &r, 0, 0, nullptr, &tr), noErr);
    ASSERT_EQ(YieldToAnyThread(), noErr); // s stops itself and hands on to r
    ThreadState state = kReadyThreadState;
    ASSERT_EQ(GetThreadState(ts, &state), noErr);
    EXPECT_EQ(state, kStoppedThreadState);
    EXPECT_EQ(YieldToThread(ts), threadProtocolErr);
    ASSERT_EQ(YieldToAnyThread(), noErr); // only r runs
    ASSERT_EQ(SetThreadState(ts, kReadyThreadState, kNoThreadID), noErr);
    ASSERT_EQ(YieldToAnyThread(), noErr); // s again, then r
    // Runs s now; its end hands on to r, whose end hands back to main.
    ASSERT_EQ(SetThreadState(ts, kRunningThreadState, kNoThreadID), noErr);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"s0", "r0", "r1", "s1", "r2", "send", "rend"}));
    ASSERT_EQ(GetThreadState(kApplicationThreadID, &state), noErr);
    EXPECT_EQ(state, kRunningThreadState);
    EXPECT_EQ(SetThreadState(kApplicationThreadID, kStoppedThreadState, kNoThreadID), threadProtocolErr);
    EXPECT_EQ(GetThreadState(ts, &state), threadNotFoundErr);
}

void* DisposeSelf(void* param) {
    gTrace.push_back("before");
    DisposeThread(kCurrentThreadID, param, false);
    gTrace.push_back("after"); // never reached
    return nullptr;
}

void* LoopForever(void*) {
    for (;;) {
        gTrace.push_back("loop");
        YieldToAnyThread();
    }
}

TEST(CooperativeThreads, DisposeSelfOtherAndMain) {
    gTrace.clear();
    int token = 0;
    void* selfResult = nullptr;
    void* otherResult = &token;
    ThreadID self = kNoThreadID, other = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, DisposeSelf, &token, 0, 0, &selfResult, &self), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, LoopForever, nullptr, 0, 0, &otherResult, &other), noErr);
    ASSERT_EQ(YieldToThread(self), noErr);
    EXPECT_EQ(selfResult, &token);
    ASSERT_EQ(YieldToThread(other), noErr);
    ASSERT_EQ(DisposeThread(other, nullptr, false), noErr);
    EXPECT_EQ(otherResult, nullptr);
    EXPECT_EQ(YieldToAnyThread(), noErr);
    // The ending thread handed on to the next one, which yielded back to main.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"before", "loop", "loop"}));
    EXPECT_EQ(DisposeThread(kApplicationThreadID, nullptr, false), threadProtocolErr);
    EXPECT_EQ(DisposeThread(other, nullptr, false), threadNotFoundErr);
}

int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0)
        return frame[0];
    return Recurse(depth - 1) + frame[0] - static_cast<char>(depth) + 1;
}

void* DeepRecursion(void* param) {
    // About 400 KB of frames: far past the 128 KB asked for, within the
    // 1 MB every thread gets.
    *static_cast<int*>(param) = Recurse(400);
    return nullptr;
}

TEST(CooperativeThreads, SmallStackRequestIsRaisedForDeepRecursion) {
    int depth = -1;
    ThreadID t = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, DeepRecursion, &depth, 0x20000, 0, nullptr, &t), noErr);
    ASSERT_EQ(YieldToThread(t), noErr);
    EXPECT_EQ(depth, 400);
}

volatile int gNeverReached = -1;

__attribute__((noinline)) int Bottomless(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == gNeverReached)
        return 0;
    return Bottomless(depth + 1) + frame[0];
}

void* Overflow(void*) {
    Bottomless(0);
    return nullptr;
}

void* Nothing(void*) {
    return nullptr;
}

TEST(CooperativeThreadsDeathTest, OverflowHitsTheGuardPage) {
    // Running off the end of the stack must fault at once rather than write
    // over whatever lies below it: on a new stack, and on one that an ended
    // thread left.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const bool reused : {false, true}) {
        EXPECT_DEATH(
            {
                ThreadID t;
                if (reused) {
                    NewThread(kCooperativeThread, Nothing, nullptr, 0, 0, nullptr, &t);
                    YieldToThread(t);
                }
                NewThread(kCooperativeThread, Overflow, nullptr, 0, 0, nullptr, &t);
                YieldToThread(t);
            },
            "")
            << (reused ? "reused" : "new");
    }
}

// A fiber whose live stack lies right below the overflowing one's: stacks
// are mapped one after another, each below the one before.
constexpr size_t kNeighbourSize = 192 * 1024;
volatile unsigned char* gNeighbourStack = nullptr;

void* KeepLiveStack(void*) {
    volatile unsigned char stack[kNeighbourSize];
    for (size_t i = 0; i < kNeighbourSize; ++i)
        stack[i] = 0x5A;
    gNeighbourStack = stack;
    YieldToAnyThread(); // holds the stack live; never resumed
    return nullptr;
}

__attribute__((noinline)) int LargeFrames(int depth) {
    // Only the far end of each 64 KB frame is written, as a function with a
    // large buffer it barely uses would do.
    volatile char frame[64 * 1024 + 256];
    frame[0] = static_cast<char>(depth);
    if (depth == gNeverReached)
        return 0;
    return LargeFrames(depth + 1) + frame[0];
}

void* OverflowWithLargeFrames(void*) {
    LargeFrames(0);
    return nullptr;
}

// Runs on its own stack when the overflow faults; tells whether the
// neighbour's stack was written to before the fault.
void ReportNeighbour(int) {
    bool intact = gNeighbourStack != nullptr;
    for (size_t i = 0; intact && i < kNeighbourSize; ++i)
        intact = gNeighbourStack[i] == 0x5A;
    const char* message = intact ? "neighbour intact\n" : "neighbour overwritten\n";
    ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
    _exit(intact ? 3 : 4);
}

void OverflowNextToALiveStack() {
    static char altStack[64 * 1024];
    stack_t alt{};
    alt.ss_sp = altStack;
    alt.ss_size = sizeof altStack;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_handler = ReportNeighbour;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    ThreadID overflowing = kNoThreadID;
    ThreadID neighbour = kNoThreadID;
    NewThread(kCooperativeThread, OverflowWithLargeFrames, nullptr, 0, 0, nullptr, &overflowing);
    NewThread(kCooperativeThread, KeepLiveStack, nullptr, 0, 0, nullptr, &neighbour);
    YieldToThread(neighbour);
    YieldToThread(overflowing);
    _exit(5); // the overflow never returns
}

TEST(CooperativeThreadsDeathTest, LargeFramesFaultInTheGuardWithoutTouchingTheNextStack) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(OverflowNextToALiveStack(), testing::ExitedWithCode(3), "neighbour intact");
}

struct CatchingFiber {
    std::string name;
    std::string rethrown;
    std::string current;
};

std::string WhatOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "?";
    }
}

void* CatchAndYield(void* param) {
    auto* f = static_cast<CatchingFiber*>(param);
    try {
        throw std::runtime_error(f->name);
    } catch (const std::exception&) {
        YieldToAnyThread(); // the others catch their own meanwhile
        f->current = WhatOf(std::current_exception());
        try {
            throw;
        } catch (const std::exception& again) {
            f->rethrown = again.what();
        }
    }
    return nullptr;
}

struct YieldWhileUnwinding {
    int* uncaughtAfterYield;
    ~YieldWhileUnwinding() {
        YieldToAnyThread();
        *uncaughtAfterYield = std::uncaught_exceptions();
    }
};

void* UnwindAndYield(void* param) {
    try {
        YieldWhileUnwinding y{static_cast<int*>(param)};
        throw 7;
    } catch (int) {
    }
    return nullptr;
}

TEST(CooperativeThreads, EachThreadKeepsItsOwnExceptionsAcrossYields) {
    CatchingFiber a{"a", "", ""}, b{"b", "", ""};
    int unwinderSaw = -1;
    ThreadID ta, tb, tu;
    ASSERT_EQ(NewThread(kCooperativeThread, CatchAndYield, &a, 0, 0, nullptr, &ta), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, CatchAndYield, &b, 0, 0, nullptr, &tb), noErr);
    ASSERT_EQ(NewThread(kCooperativeThread, UnwindAndYield, &unwinderSaw, 0, 0, nullptr, &tu), noErr);
    std::string mainRethrown;
    int mainUncaught = -1;
    try {
        throw std::runtime_error("main");
    } catch (const std::exception&) {
        // a and b are inside their catch blocks, the third is unwinding.
        YieldToAnyThread();
        mainUncaught = std::uncaught_exceptions();
        YieldToAnyThread();
        try {
            throw;
        } catch (const std::exception& again) {
            mainRethrown = again.what();
        }
    }
    EXPECT_EQ(mainRethrown, "main");
    EXPECT_EQ(mainUncaught, 0);
    EXPECT_EQ(a.rethrown, "a");
    EXPECT_EQ(a.current, "a");
    EXPECT_EQ(b.rethrown, "b");
    EXPECT_EQ(b.current, "b");
    EXPECT_EQ(unwinderSaw, 1);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    EXPECT_EQ(std::current_exception(), nullptr);
    EXPECT_EQ(YieldToThread(ta), threadNotFoundErr); // all three have ended
    EXPECT_EQ(YieldToThread(tb), threadNotFoundErr);
    EXPECT_EQ(YieldToThread(tu), threadNotFoundErr);
}

// What the first thread on a stack is doing when it is done with it.
enum class LastAct { kInsideACatch, kDeepFrames, kYieldInACallback };

struct StackUse {
    LastAct act;
    std::uintptr_t firstAt = 0; // where each thread's first frame lay
    std::uintptr_t secondAt = 0;
    // What the second thread found.
    int uncaught = -1;
    bool exception = true;
    int depth = -1;
};

void* FirstOnTheStack(void* param) {
    auto* u = static_cast<StackUse*>(param);
    volatile char mark = 0;
    u->firstAt = reinterpret_cast<std::uintptr_t>(&mark);
    switch (u->act) {
    case LastAct::kInsideACatch:
        try {
            throw std::runtime_error("old");
        } catch (const std::exception&) {
            YieldToAnyThread();
            return nullptr; // ends inside the handler
        }
    case LastAct::kDeepFrames:
        u->depth = Recurse(600);
        break;
    case LastAct::kYieldInACallback: {
        int v[] = {3, 1, 2};
        std::sort(std::begin(v), std::end(v), [](int a, int b) {
            YieldToAnyThread(); // disposed of here, its frames never unwound
            return a < b;
        });
        break;
    }
    }
    return nullptr;
}

void* SecondOnTheStack(void* param) {
    auto* u = static_cast<StackUse*>(param);
    volatile char mark = 0;
    u->secondAt = reinterpret_cast<std::uintptr_t>(&mark);
    u->uncaught = std::uncaught_exceptions();
    u->exception = std::current_exception() != nullptr;
    u->depth = Recurse(600); // more than half the stack
    return nullptr;
}

// A thread that ends (or is disposed of) leaves its stack to the next thread
// of its size, which starts afresh on it: no exception of the old one, the
// whole depth, its own frames from the top.
TEST(CooperativeThreads, AStackLeftByAnEndedThreadServesTheNextAfresh) {
    for (const LastAct act : {LastAct::kInsideACatch, LastAct::kDeepFrames, LastAct::kYieldInACallback}) {
        SCOPED_TRACE(int(act));
        StackUse use{act};
        ThreadID first, second;
        ASSERT_EQ(NewThread(kCooperativeThread, FirstOnTheStack, &use, 0, 0, nullptr, &first), noErr);
        ASSERT_EQ(YieldToThread(first), noErr);
        if (act == LastAct::kInsideACatch)
            ASSERT_EQ(YieldToThread(first), noErr);
        if (act == LastAct::kYieldInACallback)
            ASSERT_EQ(DisposeThread(first, nullptr, false), noErr);
        ASSERT_EQ(YieldToThread(first), threadNotFoundErr);
        ASSERT_EQ(NewThread(kCooperativeThread, SecondOnTheStack, &use, 0, 0, nullptr, &second), noErr);
        ASSERT_EQ(YieldToThread(second), noErr);
        EXPECT_EQ(YieldToThread(second), threadNotFoundErr);
        EXPECT_LT(std::max(use.firstAt, use.secondAt) - std::min(use.firstAt, use.secondAt), 4096u)
            << "not the same stack";
        EXPECT_EQ(use.uncaught, 0);
        EXPECT_FALSE(use.exception);
        EXPECT_EQ(use.depth, 600);
    }
}

TEST(CooperativeThreads, RefusedArguments) {
    ThreadID t = 99;
    EXPECT_EQ(NewThread(kPreemptiveThread, RoundRobinEntry, nullptr, 0, 0, nullptr, &t), paramErr);
    EXPECT_EQ(t, kNoThreadID);
    EXPECT_EQ(NewThread(kCooperativeThread, nullptr, nullptr, 0, 0, nullptr, &t), paramErr);
    EXPECT_EQ(GetCurrentThread(nullptr), paramErr);
}

struct OffMain {
    OSErr yield = noErr;
    OSErr make = noErr;
    OSErr current = -1;
    ThreadID id = 99;
};

OSStatus FromTask(void* param) {
    auto* r = static_cast<OffMain*>(param);
    ThreadID t;
    r->yield = YieldToAnyThread();
    r->make = NewThread(kCooperativeThread, RoundRobinEntry, nullptr, 0, 0, nullptr, &t);
    r->current = GetCurrentThread(&r->id);
    return noErr;
}

TEST(CooperativeThreads, MPTasksAreNeverTheMainThread) {
    OffMain r;
    MPQueueID done = nullptr;
    ASSERT_EQ(MPCreateQueue(&done), noErr);
    MPTaskID task = nullptr;
    ASSERT_EQ(MPCreateTask(FromTask, &r, 0, done, nullptr, nullptr, 0, &task), noErr);
    ASSERT_EQ(MPWaitOnQueue(done, nullptr, nullptr, nullptr, kDurationForever), noErr);
    EXPECT_EQ(r.yield, threadProtocolErr);
    EXPECT_EQ(r.make, threadProtocolErr);
    EXPECT_EQ(r.current, noErr);
    EXPECT_EQ(r.id, kNoThreadID);
    MPDeleteQueue(done);
}

} // namespace
