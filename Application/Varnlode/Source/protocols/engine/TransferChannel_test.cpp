#include "protocols/engine/TransferChannel.h"

#include "core/MyDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <netinet/in.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Waits until the channel's tasks have all ended, at most five seconds.
bool TasksEnd(TransferChannel* channel) {
    for (int i = 0; i < 500 && ChannelTasksRunning(channel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !ChannelTasksRunning(channel);
}

// A task waiting for a free buffer that never comes: all are taken.
OSStatus WaitForFree(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    ChannelBuffer* buffer;
    ChannelGetFreeBuffer(channel, buffer);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus WaitForFull(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    SInt32 kind;
    ChannelBuffer* buffer;
    ChannelGetFullBuffer(channel, kind, buffer);
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

// A task blocked reading a socket that no one writes to.
OSStatus ReadSocket(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    char byte;
    SInt64 done = 0;
    OSStatus status = ReadDescriptor(channel->stream.descriptor, &byte, 1, -1, done, channel->wakeRead, -1);
    TransferChannelAbort(channel, status);
    ChannelCloseDescriptor(channel, channel->stream.descriptor);
    ClearEndpointTask(channel, channel->stream);
    return noErr;
}

OSStatus AcceptOne(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    OSStatus status = ChannelAccept(channel, channel->stream.descriptor);
    TransferChannelAbort(channel, status);
    ChannelCloseDescriptor(channel, channel->stream.descriptor);
    ClearEndpointTask(channel, channel->stream);
    return noErr;
}

} // namespace

TEST(TransferChannel, AnAbortWakesEveryWaitingTaskAndTheFirstStatusStays) {
    struct Case {
        const char* name;
        ChannelTaskEntry entry;
        int endpoint; // 0 producer, 1 consumer, 2 stream
        bool socketPair, listening;
    } cases[] = {
        {"producer waiting for a free buffer", WaitForFree, 0, false, false},
        {"consumer waiting for a full buffer", WaitForFull, 1, false, false},
        {"task in a socket read", ReadSocket, 2, true, false},
        {"task in accept", AcceptOne, 2, false, true},
    };
    for (const Case& c : cases) {
        TransferChannel* channel = nullptr;
        ASSERT_EQ(TransferChannelCreate(channel), noErr);
        std::vector<ChannelBuffer*> taken;
        if (c.entry == WaitForFree) {
            ChannelBuffer* b;
            while (ChannelTryGetFreeBuffer(channel, b))
                taken.push_back(b);
            EXPECT_EQ(taken.size(), size_t(kChannelBufferCount - 1));
            EXPECT_EQ(channel->status, noErr) << "an empty free queue is no failure";
        }
        int peer = -1;
        if (c.socketPair) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            channel->stream.descriptor = fds[0];
            peer = fds[1];
        }
        if (c.listening) {
            ASSERT_EQ(CreateBoundSocket(channel->stream.descriptor), noErr);
            ASSERT_EQ(listen(channel->stream.descriptor, 1), 0);
        }
        ChannelEndpoint& endpoint = c.endpoint == 0   ? channel->producer
                                    : c.endpoint == 1 ? channel->consumer
                                                      : channel->stream;
        ASSERT_EQ(StartEndpointTask(channel, endpoint, c.entry), noErr) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(ChannelTasksRunning(channel)) << c.name << ": the task waits";
        TransferChannelAbort(channel, noErr);
        EXPECT_EQ(channel->status, noErr) << "status 0 changes nothing";
        TransferChannelAbort(channel, -1234);
        TransferChannelAbort(channel, -5678);
        EXPECT_TRUE(TasksEnd(channel)) << c.name;
        EXPECT_EQ(channel->status, -1234) << c.name;
        for (ChannelBuffer* b : taken)
            MPFree(b);
        if (peer >= 0)
            close(peer);
        TransferChannelDispose(channel);
        EXPECT_EQ(channel, nullptr);
    }
}

TEST(TransferChannel, BuffersCycleThroughTheHeldSlotAndQueues) {
    TransferChannel* channel = nullptr;
    ASSERT_EQ(TransferChannelCreate(channel), noErr);
    ChannelBuffer* held = nullptr;
    ASSERT_EQ(ChannelTakeHeldBuffer(channel, held), noErr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(held) % 4096, 0u) << "aligned for direct file I/O";
    ChannelBuffer* none = reinterpret_cast<ChannelBuffer*>(1);
    EXPECT_EQ(ChannelTakeHeldBuffer(channel, none), noErr);
    EXPECT_EQ(none, nullptr) << "already taken";

    // Returned while the slot is empty, a buffer becomes the held one.
    held->length = 77;
    ChannelReleaseBuffer(channel, held);
    EXPECT_EQ(held, nullptr);
    ASSERT_EQ(ChannelTakeHeldBuffer(channel, held), noErr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->length, 0u);

    // Full buffers left in the queue are freed with the channel (the
    // sanitizer build would report a leak).
    ChannelBuffer* b;
    ChannelGetFreeBuffer(channel, b);
    ASSERT_NE(b, nullptr);
    b->length = 100;
    ChannelPostFullBuffer(channel, b);
    EXPECT_EQ(channel->inFlight, 100);
    ChannelPostEnd(channel);
    ChannelReleaseBuffer(channel, held);
    TransferChannelDispose(channel);
}

// A new channel holds one buffer; it makes another only when every one it
// made is in use, up to the channel's count, and a task that finds them all
// taken then waits for one to come back.
TEST(TransferChannel, BuffersAreMadeOnlyWhenAllMadeAreInUse) {
    TransferChannel* channel = nullptr;
    ASSERT_EQ(TransferChannelCreate(channel), noErr);
    EXPECT_EQ(channel->madeBuffers, 1u);
    ChannelBuffer* a = nullptr;
    ChannelBuffer* b = nullptr;
    ChannelGetFreeBuffer(channel, a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(channel->madeBuffers, 2u);
    ChannelReleaseBuffer(channel, a); // back to the queue: the held one is still there
    ASSERT_TRUE(ChannelTryGetFreeBuffer(channel, a));
    ASSERT_TRUE(ChannelTryGetFreeBuffer(channel, b));
    EXPECT_NE(a, b);
    EXPECT_EQ(channel->madeBuffers, 3u) << "one buffer was free: it served first";
    std::vector<ChannelBuffer*> taken{a, b};
    ChannelBuffer* more = nullptr;
    while (ChannelTryGetFreeBuffer(channel, more))
        taken.push_back(more);
    EXPECT_EQ(channel->madeBuffers, UInt32(kChannelBufferCount));
    EXPECT_EQ(taken.size(), size_t(kChannelBufferCount - 1)) << "the held one is not in the queue";
    // With every buffer out, a task waits until one is given back.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        ChannelBuffer* c = nullptr;
        ChannelGetFreeBuffer(channel, c);
        got = c != nullptr;
        ChannelReleaseBuffer(channel, c);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    for (ChannelBuffer* t : taken)
        ChannelReleaseBuffer(channel, t);
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(channel->madeBuffers, UInt32(kChannelBufferCount));
    TransferChannelDispose(channel);
}

TEST(TransferChannel, AFailedCreationLeavesNoDescriptorBehind) {
    const int before = OpenDescriptors();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    tight.rlim_cur = rlim_t(lowestFree); // no room for the wake pipe
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    TransferChannel* channel = reinterpret_cast<TransferChannel*>(1);
    EXPECT_NE(TransferChannelCreate(channel), noErr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
}

namespace {

std::atomic<SInt64> gConsumed{0};

// Moves what the channel's stream socket delivers into full buffers until
// its end.
OSStatus SocketSource(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    for (;;) {
        ChannelBuffer* buffer;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        SInt64 done = 0;
        const OSStatus status = ReadDescriptor(channel->stream.descriptor, buffer->data, kChannelBufferSize,
                                               -1, done, channel->wakeRead, -1);
        if (status == eofErr) {
            ChannelReleaseBuffer(channel, buffer);
            ChannelPostEnd(channel);
            break;
        }
        if (status != noErr) {
            ChannelReleaseBuffer(channel, buffer);
            TransferChannelAbort(channel, status);
            break;
        }
        buffer->length = UInt32(done);
        ChannelPostFullBuffer(channel, buffer);
    }
    ChannelCloseDescriptor(channel, channel->stream.descriptor);
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus CountingSink(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    for (;;) {
        SInt32 kind;
        ChannelBuffer* buffer;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind != kChannelBuffer)
            break;
        gConsumed += buffer->length;
        ChannelReleaseBuffer(channel, buffer);
    }
    ClearEndpointTask(channel, channel->consumer);
    return noErr;
}

// Waits until every worker the pool started is parked again, at most five
// seconds (as a session's next transfer comes after its local file work).
bool AllParked(const ChannelWorkers* workers) {
    for (int i = 0; i < 500 && ChannelWorkersParked(workers) != ChannelWorkersStarted(workers); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ChannelWorkersParked(workers) == ChannelWorkersStarted(workers);
}

} // namespace

TEST(TransferChannel, SuccessiveChannelsReuseTheirWorkersAndBuffersAndACancelLeavesThemUsable) {
    ChannelWorkers* workers = nullptr;
    ASSERT_EQ(ChannelWorkersCreate(workers), noErr);
    const int descriptorsBefore = OpenDescriptors();
    // Each row one transfer on a new channel of the same pool: whole, cut by
    // a cancel halfway (the source still waiting for the rest), whole again.
    // Paired rows start both tasks with one wake of a worker.
    struct Row {
        const char* name;
        bool cancel;
        bool paired;
    } rows[] = {{"first", false, false},
                {"second", false, false},
                {"cancelled", true, false},
                {"after the cancel", false, false},
                {"paired", false, true},
                {"paired and cancelled", true, true},
                {"after the paired cancel", false, true}};
    std::set<ChannelBuffer*> lastBuffers;
    ino_t lastWake = 0;
    bool lastCancelled = false;
    for (const Row& row : rows) {
        TransferChannel* channel = nullptr;
        ASSERT_EQ(TransferChannelCreate(channel, workers), noErr);
        // The wake pipe goes on too, but not the one the cancel wrote to.
        struct stat wake {};
        ASSERT_EQ(fstat(channel->wakeRead, &wake), 0);
        if (lastWake != 0) {
            EXPECT_EQ(wake.st_ino == lastWake, !lastCancelled) << row.name;
        }
        lastWake = wake.st_ino;
        lastCancelled = row.cancel;
        if (row.paired)
            TransferChannelPairTaskStarts(channel);
        // The same buffers serve every channel, the cancelled one's included.
        std::set<ChannelBuffer*> buffers;
        {
            ChannelBuffer* b = nullptr;
            ASSERT_EQ(ChannelTakeHeldBuffer(channel, b), noErr);
            std::vector<ChannelBuffer*> taken{b};
            while (ChannelTryGetFreeBuffer(channel, b))
                taken.push_back(b);
            buffers.insert(taken.begin(), taken.end());
            for (ChannelBuffer* t : taken)
                ChannelReleaseBuffer(channel, t);
        }
        EXPECT_EQ(buffers.size(), size_t(kChannelBufferCount)) << row.name;
        if (!lastBuffers.empty()) {
            EXPECT_EQ(buffers, lastBuffers) << row.name;
        }
        lastBuffers = buffers;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        channel->stream.descriptor = fds[0];
        gConsumed = 0;
        ASSERT_EQ(StartEndpointTask(channel, channel->consumer, CountingSink), noErr) << row.name;
        ASSERT_EQ(StartEndpointTask(channel, channel->producer, SocketSource), noErr) << row.name;
        std::vector<char> bytes(100000, 'x');
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        if (row.cancel) {
            for (int i = 0; i < 500 && gConsumed < SInt64(bytes.size()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ChannelTasksRunning(channel)) << "the source waits for the rest";
            TransferChannelAbort(channel, userCanceledErr);
        } else {
            close(fds[1]);
            fds[1] = -1;
        }
        EXPECT_TRUE(TasksEnd(channel)) << row.name;
        EXPECT_EQ(gConsumed.load(), SInt64(bytes.size())) << row.name;
        EXPECT_EQ(channel->status, row.cancel ? OSStatus(userCanceledErr) : OSStatus(noErr)) << row.name;
        if (fds[1] >= 0)
            close(fds[1]);
        TransferChannelDispose(channel);
        EXPECT_TRUE(AllParked(workers)) << row.name;
        EXPECT_EQ(ChannelWorkersStarted(workers), 2) << row.name << ": two threads serve every transfer";
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 2) << "only the pool's wake pipe is left";
    ChannelWorkersDispose(workers);
    EXPECT_EQ(workers, nullptr);
}

// A task held for the next start is not lost when no next start comes: an
// abort, or a wait for the tasks' end, starts it.
TEST(TransferChannel, AHeldTaskStartsAtAnAbortOrAWaitForTheTasks) {
    struct Row {
        const char* name;
        bool abort; // else the stream's end is posted and the tasks waited for
    } rows[] = {{"an abort", true}, {"a wait for the tasks", false}};
    for (const Row& row : rows) {
        ChannelWorkers* workers = nullptr;
        ASSERT_EQ(ChannelWorkersCreate(workers), noErr);
        TransferChannel* channel = nullptr;
        ASSERT_EQ(TransferChannelCreate(channel, workers), noErr);
        TransferChannelPairTaskStarts(channel);
        gConsumed = 0;
        ASSERT_EQ(StartEndpointTask(channel, channel->consumer, CountingSink), noErr) << row.name;
        EXPECT_EQ(ChannelWorkersStarted(workers), 0) << row.name << ": held, no worker woken";
        if (row.abort) {
            TransferChannelAbort(channel, userCanceledErr);
        } else {
            ChannelPostEnd(channel);
        }
        EXPECT_TRUE(TasksEnd(channel)) << row.name;
        EXPECT_EQ(ChannelWorkersStarted(workers), 1) << row.name;
        EXPECT_EQ(ChannelStatus(channel), row.abort ? OSStatus(userCanceledErr) : OSStatus(noErr))
            << row.name;
        TransferChannelDispose(channel);
        EXPECT_TRUE(AllParked(workers)) << row.name;
        ChannelWorkersDispose(workers);
    }
}

namespace {

std::atomic<std::thread::id> gProducerThread;
std::atomic<std::thread::id> gConsumerThread;
std::atomic<bool> gProducerRunning{false};
// The consumer began inside the producer's call (on its thread, before it
// returned): the producer ran it itself.
std::atomic<bool> gConsumerInline{false};

// As a data connection reads: fills each buffer before posting it, and posts
// the last one with the stream's end.
OSStatus FillingSource(void* p) {
    auto* channel = static_cast<TransferChannel*>(p);
    gProducerThread = std::this_thread::get_id();
    gProducerRunning = true;
    for (;;) {
        ChannelBuffer* buffer;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        OSStatus status = noErr;
        while (status == noErr && buffer->length < kChannelBufferSize) {
            SInt64 done = 0;
            status = ReadDescriptor(channel->stream.descriptor, buffer->data + buffer->length,
                                    kChannelBufferSize - buffer->length, -1, done, channel->wakeRead, -1);
            if (status == noErr)
                buffer->length += UInt32(done);
        }
        if (status == eofErr) {
            if (buffer->length == 0)
                ChannelReleaseBuffer(channel, buffer);
            ChannelPostLastBuffer(channel, buffer);
            break;
        }
        if (status != noErr) {
            ChannelReleaseBuffer(channel, buffer);
            TransferChannelAbort(channel, status);
            break;
        }
        ChannelPostFullBuffer(channel, buffer);
    }
    ChannelCloseDescriptor(channel, channel->stream.descriptor);
    gProducerRunning = false;
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

OSStatus RecordingSink(void* p) {
    gConsumerThread = std::this_thread::get_id();
    gConsumerInline = gConsumerThread.load() == gProducerThread.load() && gProducerRunning.load();
    return CountingSink(p);
}

} // namespace

// A consumer held for the data is run by the producer when the whole stream
// came in one buffer, started on a worker of its own for a longer stream
// (else the producer would wait in it for its own next buffer), and started
// by an abort or when it comes after the stream's end.
TEST(TransferChannel, AConsumerHeldForTheDataRunsWhereTheStreamNeedsIt) {
    struct Row {
        const char* name;
        size_t bytes;
        bool abort;          // before any data
        bool consumerLate;   // started after the whole stream was posted
        // The producer ran the consumer itself (1), or the consumer began on a
        // worker (0; under load that may be the producer's own worker once it
        // parked), either (-1).
        int inlined;
        int workers;         // threads the pool started (-1: either)
    } rows[] = {
        {"one buffer", 4096, false, false, 1, 1},
        {"empty", 0, false, false, 1, 1},
        {"several buffers", 3 * kChannelBufferSize + 100, false, false, 0, 2},
        // Which worker takes it depends on how far the producer got.
        {"an abort before the data", 0, true, false, -1, -1},
        // The producer's worker, parked again, takes the consumer.
        {"the consumer after the end", 4096, false, true, -1, 1},
    };
    for (const Row& row : rows) {
        ChannelWorkers* workers = nullptr;
        ASSERT_EQ(ChannelWorkersCreate(workers), noErr);
        TransferChannel* channel = nullptr;
        ASSERT_EQ(TransferChannelCreate(channel, workers), noErr);
        TransferChannelWakeWhenSettled(channel);
        TransferChannelStartConsumerOnData(channel);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        channel->stream.descriptor = fds[0];
        gConsumed = 0;
        gProducerThread = std::thread::id();
        gConsumerThread = std::thread::id();
        gConsumerInline = false;
        ASSERT_EQ(StartEndpointTask(channel, channel->producer, FillingSource), noErr) << row.name;
        if (!row.consumerLate) {
            ASSERT_EQ(StartEndpointTask(channel, channel->consumer, RecordingSink), noErr) << row.name;
        }
        std::thread writer([&] {
            std::vector<char> bytes(row.bytes, 'x');
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            if (!row.abort)
                shutdown(fds[1], SHUT_WR);
        });
        writer.join();
        if (row.abort)
            TransferChannelAbort(channel, userCanceledErr);
        if (row.consumerLate) {
            ASSERT_TRUE(TasksEnd(channel)) << row.name;
            ASSERT_TRUE(AllParked(workers)) << row.name;
            ASSERT_EQ(StartEndpointTask(channel, channel->consumer, RecordingSink), noErr) << row.name;
        }
        EXPECT_TRUE(TasksEnd(channel)) << row.name;
        EXPECT_EQ(gConsumed.load(), SInt64(row.abort ? 0 : row.bytes)) << row.name;
        EXPECT_EQ(ChannelStatus(channel), row.abort ? OSStatus(userCanceledErr) : OSStatus(noErr)) << row.name;
        EXPECT_NE(gConsumerThread.load(), std::thread::id()) << row.name << ": the consumer ran";
        if (row.inlined >= 0) {
            EXPECT_EQ(gConsumerInline.load(), row.inlined == 1) << row.name;
        }
        if (row.workers >= 0) {
            EXPECT_EQ(ChannelWorkersStarted(workers), row.workers) << row.name;
        }
        close(fds[1]);
        TransferChannelDispose(channel);
        EXPECT_TRUE(AllParked(workers)) << row.name;
        ChannelWorkersDispose(workers);
    }
}
