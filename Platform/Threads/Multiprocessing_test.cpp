#include "Threads/Multiprocessing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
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

} // namespace
