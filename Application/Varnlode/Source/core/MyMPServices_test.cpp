/*
 * Checks the error table, the byte buffer's growth and refusals, the queue and region wrappers,
 * and the order of shutdown. The first groups run in the test process itself. The shutdown test
 * runs in a child process, where a task waits on a queue while the registered procedures run; the
 * child prints what the probe recorded, and the parent matches that text.
 */
#include "core/MyMPServices.h"

#include "core/StartupRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(ErrnoToOSStatus, TableAndBSDNumbering) {
    struct Case {
        SInt32 error;
        OSStatus status;
    };
    // The entries down to EWOULDBLOCK have toolbox equivalents; the later ones show the offset
    // form. ERANGE, 34, is the last number that both systems share.
    const Case cases[] = {
        {EPERM, -54},
        {EACCES, -54},
        {ENOENT, -43},
        {EISDIR, -43},
        {EINTR, -3203},
        {EIO, -3204},
        {EBADF, -3153},
        {ENOMEM, -108},
        {EFAULT, -3213},
        {EEXIST, -48},
        {ENOTDIR, -120},
        {EINVAL, -3221},
        {ENOSPC, -34},
        {EPIPE, -3231},
        {EAGAIN, -3234},
        {EWOULDBLOCK, -3234},
        {0, -999900},
        {ESRCH, -999903},
        {ERANGE, -999934},
        {ETIMEDOUT, -999960},
        {ECONNREFUSED, -999961},
        {EINPROGRESS, -999936},
        {EADDRINUSE, -999948},
        {ECONNRESET, -999954},
        {ENOTEMPTY, -999966},
        {ENAMETOOLONG, -999963},
        {EHOSTUNREACH, -999965},
        {EDEADLK, -999911},
        {ENOSYS, -999978},
        {ECANCELED, -999989},
        {ENODATA, -999996},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrnoToOSStatus(c.error), c.status) << strerror(c.error);
    errno = ETIMEDOUT;
    EXPECT_EQ(GetErrno(), ETIMEDOUT);
    EXPECT_EQ(ErrnoAsOSStatus(), -999960);
}

// Walks one buffer through filling, growing, shrinking and refusal, with a quantum of 100, so that
// each step starts from the state the last one left.
TEST(MPByteBuffer, GrowsByQuantumKeepingTheBytes) {
    MPByteBuffer b{};
    ASSERT_EQ(InitMPByteBuffer(b, 100), noErr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 100u);
    std::vector<unsigned char> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(AppendToMPByteBuffer(b, bytes.data(), 100), noErr);
    void* before = b.data;
    ASSERT_EQ(SetMPByteBufferLength(b, 101), noErr);
    EXPECT_EQ(b.capacity, 200u);
    EXPECT_EQ(b.length, 101u);
    // The old block is freed only after the new one is allocated, so the two addresses must
    // differ.
    EXPECT_NE(b.data, before);
    EXPECT_EQ(std::memcmp(b.data, bytes.data(), 100), 0);
    ASSERT_EQ(SetMPByteBufferLength(b, 200), noErr);
    EXPECT_EQ(b.capacity, 200u);
    before = b.data;
    ASSERT_EQ(SetMPByteBufferLength(b, 10), noErr); // shrinking changes only the length
    EXPECT_EQ(b.capacity, 200u);
    EXPECT_EQ(b.data, before);
    ASSERT_EQ(AppendToMPByteBuffer(b, "abc", 3), noErr);
    EXPECT_EQ(std::memcmp(static_cast<char*>(b.data) + 10, "abc", 3), 0);

    // A length that would wrap or overflow the capacity is refused, and the
    // buffer is left as it was.
    EXPECT_EQ(AppendToMPByteBuffer(b, "x", 0xFFFFFFFFu), memFullErr);
    // Rounding 4294967295 up to a multiple of 100 gives 4294967300, which no longer fits in 32
    // bits.
    EXPECT_EQ(SetMPByteBufferLength(b, 0xFFFFFFFFu), memFullErr);
    // The length of 13 is the 10 bytes kept by the shrink plus the 3 of "abc"; neither refused
    // call changed it.
    EXPECT_EQ(b.length, 13u);
    EXPECT_EQ(b.capacity, 200u);
    DisposeMPByteBuffer(b);
    EXPECT_EQ(b.data, nullptr);
    DisposeMPByteBuffer(b);
}

TEST(MPByteBuffer, AdoptedBlockAndZeroQuantum) {
    MPByteBuffer b{};
    AdoptMPBlock(b, MPAllocateAligned(48, 0, 0), 0);
    EXPECT_EQ(b.length, 48u);
    EXPECT_EQ(b.capacity, 48u);
    // One byte past the adopted 48 needs a new block, and a quantum of 0 gives no size to round
    // to. Shrinking to 20 needs no quantum and succeeds.
    EXPECT_EQ(SetMPByteBufferLength(b, 49), paramErr);
    EXPECT_EQ(b.capacity, 48u);
    EXPECT_EQ(SetMPByteBufferLength(b, 20), noErr);
    DisposeMPByteBuffer(b);
}

TEST(MyMPWrappers, QueueReserveAndNilVariables) {
    // The values -3 and 0 take the path without a reserve, 5 the one with it; the queue must work
    // alike in both.
    for (SInt32 reserve : {-3, 0, 5}) {
        MPQueueID q = nullptr;
        ASSERT_EQ(MyMPCreateQueue(q, reserve), noErr);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(MyMPNotifyQueue(q, nullptr, nullptr, reinterpret_cast<void*>(7)), noErr);
        void* third = nullptr;
        // With no time allowed for waiting, a lost notification fails the test instead of hanging
        // it.
        EXPECT_EQ(MPWaitOnQueue(q, nullptr, nullptr, &third, kDurationImmediate), noErr);
        EXPECT_EQ(third, reinterpret_cast<void*>(7));
        EXPECT_EQ(MyMPDeleteQueue(q), noErr);
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(MyMPDeleteQueue(q), noErr); // nil does nothing
    }
    MPCriticalRegionID r = nullptr;
    ASSERT_EQ(MyMPCreateCriticalRegion(r), noErr);
    EXPECT_EQ(MyMPEnterCriticalRegion(r), noErr);
    EXPECT_EQ(MyMPExitCriticalRegion(r), noErr);
    EXPECT_EQ(MyMPDeleteCriticalRegion(r), noErr);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(MyMPDeleteCriticalRegion(r), noErr);
}

// Shared by the main thread, the task and the shutdown procedure, which takes no argument and so
// needs a global. Both results start at 1, so a step that never ran cannot pass for noErr. The
// task's result is atomic because another thread reads it.
struct ShutdownProbe {
    MPQueueID queue = nullptr;       // the task waits on it
    MPQueueID moduleQueue = nullptr; // a module's, used in its shutdown
    std::atomic<OSStatus> taskWaited{1};
    OSStatus notifiedAtModuleShutdown = 1;
};
ShutdownProbe gProbe;

OSStatus WaitOnProbeQueue(void*) {
    // Reports the end of its wait as its last act, after which it only returns.
    gProbe.taskWaited = MPWaitOnQueue(gProbe.queue, nullptr, nullptr, nullptr, kDurationForever);
    return noErr;
}

void ModuleShutdown() {
    gProbe.notifiedAtModuleShutdown = MyMPNotifyQueue(gProbe.moduleQueue, nullptr, nullptr, nullptr);
}

// In a child process: the stop comes after the other modules' shutdowns, and
// the task waiting on a queue has ended by the time shutdown returns.
void ShutDownWithAWaitingTask() {
    ResetStartupRegistry();
    // Registered before the module, as in the main routine, so its stop has to come after
    // ModuleShutdown.
    RegisterMPServices();
    RegisterStartupShutdown(nullptr, ModuleShutdown);
    SInt32 code = 0;
    // Setup failures exit with 2 or 3, so they cannot be taken for the expected exit code 0.
    if (RunStartupProcedures(code) != noErr || MyMPCreateQueue(gProbe.queue, 0) != noErr ||
        MyMPCreateQueue(gProbe.moduleQueue, 0) != noErr)
        std::exit(2);
    MPTaskID task;
    if (MPCreateTask(WaitOnProbeQueue, nullptr, 0, nullptr, nullptr, nullptr, 0, &task) != noErr)
        std::exit(3);
    RunShutdownProcedures();
    // A death test matches its pattern against stderr, so the results must go there.
    std::fprintf(stderr, "module shutdown notified: %d, task's wait: %d\n",
                 int(gProbe.notifiedAtModuleShutdown), int(gProbe.taskWaited.load()));
    std::exit(0);
}

TEST(MPServicesDeathTest, ShutdownEndsWithTheTasksStoppedAndJoined) {
    // In this style the child runs the test binary afresh instead of going on from a fork of a
    // process that may have threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(ShutDownWithAWaitingTask(), testing::ExitedWithCode(0),
                "module shutdown notified: 0, task's wait: -29295");
}

} // namespace
