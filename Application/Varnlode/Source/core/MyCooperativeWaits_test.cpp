#include "core/MyCooperativeWaits.h"

#include "core/MyDescriptors.h"
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// What the other side does, from a plain thread, a little after the
// waiting cooperative thread has yielded.
enum Source { kQueue, kDescriptor, kCondition, kNothing };

struct Wait {
    Source source;
    SInt64 timeout;
    MPQueueID queue = nullptr;
    int pair[2] = {-1, -1};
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
        source.descriptor = w->pair[0];
        source.mode = kWaitForRead;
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
        (void)!write(w.pair[1], "x", 1);
        break;
    case kCondition:
        w.flag = true;
        WakeCooperativeThreads();
        break;
    case kNothing:
        break;
    }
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
        {kCondition, -1, noErr, kWaitEndedByCondition},
        {kNothing, 50000, kWaitTimedOutErr, 0},
    };
    RunCurrentEventLoop(kEventDurationNoWait); // the application object
    for (const auto& c : cases) {
        Wait w{c.source, c.timeout};
        ASSERT_EQ(MPCreateQueue(&w.queue), noErr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, w.pair), 0);
        ThreadID thread;
        ASSERT_EQ(NewThread(kCooperativeThread, WaitingThread, &w, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        YieldToAnyThread(); // the thread starts waiting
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
        close(w.pair[0]);
        close(w.pair[1]);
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

} // namespace
