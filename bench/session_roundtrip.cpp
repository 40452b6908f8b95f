// Request/reply steps between a session's cooperative thread and an MP task
// through two MP queues, beside the same exchange between two plain threads.
//
//   session_roundtrip [steps]
//
// The cooperative side waits with CooperativeWaitOnQueue while the main
// thread sits in its event loop with no timer running, so every step is
// carried by the wake-up alone. Prints both rates and whether the
// cooperative one reaches 10,000 steps a second.
#include "core/MyCooperativeWaits.h"
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Multiprocessing.h"
#include "Threads/Threads.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

struct Exchange {
    MPQueueID requests = nullptr;
    MPQueueID replies = nullptr;
    long steps = 0;
    long failures = 0;
    double seconds = 0;
};

// The server side: answers each request word with the word plus one; a nil
// word ends it.
OSStatus Answerer(void* parameter) {
    auto* x = static_cast<Exchange*>(parameter);
    for (;;) {
        void* word = nullptr;
        if (MPWaitOnQueue(x->requests, &word, nullptr, nullptr, kDurationForever) != noErr || word == nullptr)
            return noErr;
        MPNotifyQueue(x->replies, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(word) + 1),
                      nullptr, nullptr);
    }
}

void* SessionSide(void* parameter) {
    auto* x = static_cast<Exchange*>(parameter);
    const auto start = Clock::now();
    for (long i = 1; i <= x->steps; ++i) {
        MPNotifyQueue(x->requests, reinterpret_cast<void*>(i), nullptr, nullptr);
        void* reply = nullptr;
        if (CooperativeWaitOnQueue(x->replies, &reply, nullptr, nullptr, 5000000) != noErr ||
            reinterpret_cast<std::uintptr_t>(reply) != std::uintptr_t(i + 1))
            ++x->failures;
    }
    x->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    MPNotifyQueue(x->requests, nullptr, nullptr, nullptr);
    QuitApplicationEventLoop();
    return nullptr;
}

// The same exchange with the asking side on a plain thread that blocks.
OSStatus PlainSide(void* parameter) {
    auto* x = static_cast<Exchange*>(parameter);
    const auto start = Clock::now();
    for (long i = 1; i <= x->steps; ++i) {
        MPNotifyQueue(x->requests, reinterpret_cast<void*>(i), nullptr, nullptr);
        void* reply = nullptr;
        if (MPWaitOnQueue(x->replies, &reply, nullptr, nullptr, 5000) != noErr ||
            reinterpret_cast<std::uintptr_t>(reply) != std::uintptr_t(i + 1))
            ++x->failures;
    }
    x->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    MPNotifyQueue(x->requests, nullptr, nullptr, nullptr);
    return noErr;
}

bool Prepare(Exchange& x, long steps) {
    x.steps = steps;
    if (MPCreateQueue(&x.requests) != noErr || MPCreateQueue(&x.replies) != noErr)
        return false;
    MPTaskID task;
    return MPCreateTask(Answerer, &x, 65536, nullptr, nullptr, nullptr, 0, &task) == noErr;
}

} // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 10000;
    InstallCooperativeWake();
    RunCurrentEventLoop(kEventDurationNoWait); // makes the application object

    Exchange cooperative;
    if (!Prepare(cooperative, steps)) {
        std::fprintf(stderr, "could not make the queues or the task\n");
        return 2;
    }
    ThreadID thread;
    if (NewThread(kCooperativeThread, SessionSide, &cooperative, 0, kCreateIfNeeded, nullptr, &thread) !=
        noErr)
        return 2;
    YieldToAnyThread();
    RunApplicationEventLoop();

    Exchange plain;
    if (!Prepare(plain, steps))
        return 2;
    MPQueueID ended;
    MPCreateQueue(&ended);
    MPTaskID asker;
    MPCreateTask(PlainSide, &plain, 65536, ended, nullptr, nullptr, 0, &asker);
    MPWaitOnQueue(ended, nullptr, nullptr, nullptr, kDurationForever);

    const double coopRate = cooperative.steps / cooperative.seconds;
    const double plainRate = plain.steps / plain.seconds;
    std::printf("session fiber <-> MP task: %ld steps in %.3f s, %.0f steps/s, %ld failed\n",
                cooperative.steps, cooperative.seconds, coopRate, cooperative.failures);
    std::printf("plain thread  <-> MP task: %ld steps in %.3f s, %.0f steps/s, %ld failed\n", plain.steps,
                plain.seconds, plainRate, plain.failures);
    std::printf("target 10000 steps/s: %s\n", coopRate >= 10000 ? "met" : "NOT met");
    return cooperative.failures == 0 && plain.failures == 0 ? 0 : 1;
}
