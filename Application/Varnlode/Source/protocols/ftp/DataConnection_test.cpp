/*
 * Runs data connections over real loopback sockets: a thread started by the test plays the server
 * while the channel's task moves bytes between its socket and the channel's buffers. In downloads
 * the test body drains the channel and checks the bytes and the stream's end; in the upload it
 * fills the buffers and the thread collects what arrives. A passive test needs its listener's port
 * before it starts the connection, and channel status is read only once the tasks have ended. The
 * wait limit outlives a single test, so the tests that shorten it put the old value back.
 */
#include "protocols/ftp/DataConnection.h"

#include "core/MyDescriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Gives each test a fresh channel and owns the listener and server thread, so a test that stops
// early at a failed assertion still has them cleaned up.
class DataConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }
    void SetUp() override { ASSERT_EQ(TransferChannelCreate(channel), noErr); }
    void TearDown() override {
        // The thread is joined first because destroying a std::thread that is still joinable
        // terminates the process. The channel is disposed of only after its tasks have been
        // aborted and waited for, as they work on it.
        if (server.joinable())
            server.join();
        if (ChannelTasksRunning(channel))
            TransferChannelAbort(channel, userCanceledErr);
        WaitForTasks();
        TransferChannelDispose(channel);
        if (listener >= 0)
            close(listener);
    }

    // Polls every millisecond, up to 20000 times, so a stuck task fails the test after some 20
    // seconds instead of hanging it. A fatal assertion in a helper returns from the helper alone;
    // the calling test goes on.
    void WaitForTasks() {
        for (int i = 0; i < 20000 && ChannelTasksRunning(channel); ++i)
            usleep(1000);
        ASSERT_FALSE(ChannelTasksRunning(channel));
    }

    // A listening socket on 127.0.0.1 for the test's server side; its port.
    UInt16 Listen() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero initialisation leaves the port at 0, so bind picks a free one and getsockname is
        // needed to learn which. Connections can queue from listen onwards, even before the server
        // thread reaches accept.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t length = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    // A single write may take only part of the bytes, hence the loop. An error ends it silently;
    // the loss then shows in the test's comparison of the bytes received.
    static void WriteAll(int s, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(s, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

    // Every buffer the producer posts, up to the end of the stream; false
    // when the stream ended otherwise.
    bool Drain(std::string& data, int& buffers) {
        for (;;) {
            SInt32 kind = 0;
            ChannelBuffer* buffer = nullptr;
            ChannelGetFullBuffer(channel, kind, buffer);
            if (kind != kChannelBuffer)
                return kind == kChannelEnd;
            data.append(reinterpret_cast<char*>(buffer->data), buffer->length);
            // A buffer's endPosition counts from the start of the stream, not within the buffer:
            // the first full buffer ends at kChannelBufferSize, the second at twice that. It must
            // therefore equal all bytes gathered so far.
            EXPECT_EQ(buffer->endPosition, SInt64(data.size()));
            ++buffers;
            // Handed back only after its bytes were copied and its position checked, since the
            // producer may then fill it again.
            ChannelReleaseBuffer(channel, buffer);
        }
    }

    TransferChannel* channel = nullptr;
    // -1 means no listener is open; a test that closes it early must set this back so that
    // TearDown does not close the same number twice.
    int listener = -1;
    std::thread server;
};

// Bytes that reveal lost, repeated or swapped pieces. The i * 7 term alone repeats every 256
// bytes; i / 251 shifts it, so byte 0 is 0 while byte 256 is (1792 + 1) & 0xFF = 1.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

} // namespace

TEST_F(DataConnectionTest, APassiveDownloadOfOneBufferPostsItWholeThenTheEnd) {
    UInt16 port = Listen();
    std::string sent = Pattern(kChannelBufferSize);
    server = std::thread([&] {
        int s = accept(listener, nullptr, nullptr);
        // In two pieces, so the buffer is filled from several reads.
        WriteAll(s, sent.substr(0, 1000));
        // The pause makes it likely that the first 1000 bytes are read on their own; the reader
        // must then keep filling the same buffer, or the count below would be 2.
        usleep(20000);
        WriteAll(s, sent.substr(1000));
        close(s);
    });
    ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr);
    std::string received;
    int buffers = 0;
    EXPECT_TRUE(Drain(received, buffers));
    EXPECT_EQ(buffers, 1);
    EXPECT_TRUE(received == sent);
    WaitForTasks();
    EXPECT_EQ(ChannelStatus(channel), noErr);
}

// A server that holds its end of the data connection until ours has closed
// (as one that closes it lingering does) still hands over every byte, and
// the end is placed after the last of them, whatever the stream's length.
TEST_F(DataConnectionTest, AStreamWhoseServerWaitsForOurCloseArrivesWhole) {
    // The lengths sit around the buffer boundaries: an empty stream, a partial buffer, exactly
    // one, one byte more, and three full buffers with 17 bytes in a fourth.
    const size_t sizes[] = {
        0, 1, 4096, kChannelBufferSize, kChannelBufferSize + 1, 3 * kChannelBufferSize + 17};
    for (const size_t size : sizes) {
        // The first size uses the channel from SetUp. Later ones need a new channel, as the
        // previous one has already carried a stream to its end.
        if (size != sizes[0]) {
            TransferChannelDispose(channel);
            ASSERT_EQ(TransferChannelCreate(channel), noErr);
            close(listener);
            listener = -1;
        }
        UInt16 port = Listen();
        const std::string sent = Pattern(size);
        bool sawOurClose = false;
        server = std::thread([&] {
            int s = accept(listener, nullptr, nullptr);
            WriteAll(s, sent);
            // Ends only the sending direction: the client sees the end of the stream while this
            // side can still wait for the client's close.
            shutdown(s, SHUT_WR);
            // After ten seconds without a close recv returns -1 instead of 0, so sawOurClose stays
            // false and the test fails rather than hangs.
            timeval limit{10, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char byte;
            sawOurClose = recv(s, &byte, 1, 0) == 0;
            close(s);
        });
        ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr) << size;
        // Nothing is taken from the channel until the server has seen our
        // side close.
        server.join();
        EXPECT_TRUE(sawOurClose) << size;
        std::string received;
        int buffers = 0;
        EXPECT_TRUE(Drain(received, buffers)) << size;
        EXPECT_EQ(received, sent) << size;
        WaitForTasks();
        EXPECT_EQ(ChannelStatus(channel), noErr) << size;
        // Both start at values the checks below reject, so the call passes only if it really sets
        // them.
        Boolean tlsCut = true;
        SInt64 endPosition = -1;
        EXPECT_TRUE(DataConnectionEnding(channel->producer, tlsCut, endPosition)) << size;
        EXPECT_FALSE(tlsCut) << size;
        EXPECT_EQ(endPosition, SInt64(size)) << size;
    }
}

TEST_F(DataConnectionTest, AnActiveDownloadTakesOverTheListeningSocket) {
    int listening = -1;
    UInt16 port = 0;
    ASSERT_EQ(DataListen(listening, port), noErr);
    ASSERT_NE(port, 0);
    ASSERT_EQ(DataReceiveActive(channel, listening, nullptr, false), noErr);
    // The channel has taken the socket over and the caller's variable is cleared, so the test must
    // not close it.
    EXPECT_EQ(listening, -1);
    // Three full buffers and a remainder of 3392 bytes, hence the four buffers expected below.
    std::string sent = Pattern(3 * kChannelBufferSize + 3392);
    server = std::thread([&] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            WriteAll(s, sent);
        close(s);
    });
    std::string received;
    int buffers = 0;
    EXPECT_TRUE(Drain(received, buffers));
    EXPECT_EQ(buffers, 4);
    EXPECT_TRUE(received == sent);
    server.join(); // before what it reads goes
}

TEST_F(DataConnectionTest, AnActiveConnectionIsTakenOnlyFromTheServersAddress) {
    int listening = -1;
    UInt16 port = 0;
    ASSERT_EQ(DataListen(listening, port), noErr);
    // The server is 127.0.0.1; another host (127.0.0.2) reaches the announced
    // port first and offers a file of its own.
    ASSERT_EQ(DataConnectionCreate(channel, true, 0x7F000001, 0, nullptr, false, listening, channel->producer,
                                   DataReceiveTask),
              noErr);
    std::string sent = Pattern(100000);
    server = std::thread([&] {
        auto connectFrom = [&](UInt32 source) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(source);
            // Binding before connect fixes the source address the client sees; the port stays 0,
            // so the system picks one. Both callers thus reach the same listener as different
            // hosts.
            bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(s);
                return -1;
            }
            return s;
        };
        int intruder = connectFrom(0x7F000002);
        if (intruder >= 0) {
            WriteAll(intruder, "not the file");
            char c;
            // The client closes it without reading.
            EXPECT_LE(read(intruder, &c, 1), 0);
            close(intruder);
        }
        int s = connectFrom(INADDR_LOOPBACK);
        if (s >= 0)
            WriteAll(s, sent);
        close(s);
    });
    std::string received;
    int buffers = 0;
    EXPECT_TRUE(Drain(received, buffers));
    EXPECT_TRUE(received == sent);
    WaitForTasks();
    EXPECT_EQ(ChannelStatus(channel), noErr);
    server.join(); // before what it reads goes
}

// The roles are reversed: the test produces the buffers and the channel's task consumes them,
// sending them to a server that reads until the connection closes.
TEST_F(DataConnectionTest, AnUploadWritesEveryBufferAndFollowsItsEndPosition) {
    UInt16 port = Listen();
    std::string received;
    server = std::thread([&] {
        int s = accept(listener, nullptr, nullptr);
        char chunk[65536];
        ssize_t n;
        while ((n = read(s, chunk, sizeof chunk)) > 0)
            received.append(chunk, size_t(n));
        close(s);
    });
    channel->startPosition = 0;
    ASSERT_EQ(DataSendPassive(channel, 0x7F000001, port, nullptr, false), noErr);
    std::string sent = Pattern(150000);
    SInt64 position = 0;
    for (size_t offset = 0; offset < sent.size(); offset += kChannelBufferSize) {
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        ASSERT_NE(buffer, nullptr);
        // The last buffer carries only what is left over, so its length has to be set for each
        // buffer rather than assumed full.
        buffer->length = UInt32(std::min<size_t>(kChannelBufferSize, sent.size() - offset));
        std::memcpy(buffer->data, sent.data() + offset, buffer->length);
        position += buffer->length;
        // Counted from the start of the stream, as in a download; the sender's progress in
        // startPosition is checked against the final value, 150000, below.
        buffer->endPosition = position;
        ChannelPostFullBuffer(channel, buffer);
    }
    // Tells the sender that no more buffers follow. It can then finish and close, which in turn
    // ends the server's read loop and lets the join return.
    ChannelPostEnd(channel);
    WaitForTasks();
    server.join();
    EXPECT_EQ(ChannelStatus(channel), noErr);
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(channel->startPosition, SInt64(sent.size()));
}

TEST_F(DataConnectionTest, AbortingTheChannelEndsAWaitingReadAtOnce) {
    UInt16 port = Listen();
    std::atomic<bool> done{false};
    server = std::thread([&] {
        int s = accept(listener, nullptr, nullptr);
        while (!done)
            usleep(1000);
        close(s);
    });
    ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr);
    // Gives the task time to connect and settle into its read, so that the abort meets a read
    // already waiting for bytes the server never sends.
    usleep(50000);
    TransferChannelAbort(channel, userCanceledErr);
    WaitForTasks();
    // Set only after the tasks have ended: the server keeps its socket open until then, so its
    // close cannot be what ended the read.
    done = true;
    server.join();
    EXPECT_EQ(ChannelStatus(channel), userCanceledErr);
}

// Bytes that come slower than a buffer's worth per wait are still read
// whole; only a connection that stays silent for the whole wait fails.
TEST_F(DataConnectionTest, AStreamFailsOnlyWhenSilentForTheWholeWait) {
    struct Row {
        const char* name;
        int pieces;      // of 50 bytes, 60 ms apart
        bool closeAfter; // else the server stays silent with the socket open
        OSStatus expected;
    };
    // With the 400 ms limit set below, the first row's nine gaps of 60 ms add up to 540 ms. It
    // would fail if the limit covered the whole transfer, but passes because each silence is far
    // shorter. The second row sends 50 bytes and then exceeds the limit.
    const Row rows[] = {
        {"slow but steady, then the end", 10, true, noErr},
        {"silent after its first bytes", 1, false, kWaitTimedOutErr},
    };
    // Kept for restoring after the loop; another test expects to find the default,
    // kDataReadTimeout, in force. The limit is in microseconds.
    const SInt32 limit = DataConnectionWaitLimit();
    SetDataConnectionWaitLimit(400 * 1000);
    for (const Row& row : rows) {
        if (&row != &rows[0]) {
            // Each row on a fresh channel and listener.
            TransferChannelDispose(channel);
            ASSERT_EQ(TransferChannelCreate(channel), noErr);
            close(listener);
            listener = -1;
        }
        UInt16 port = Listen();
        const std::string sent = Pattern(size_t(row.pieces) * 50);
        std::atomic<bool> done{false};
        server = std::thread([&] {
            int s = accept(listener, nullptr, nullptr);
            for (int i = 0; i < row.pieces; ++i) {
                if (i > 0)
                    usleep(60000);
                WriteAll(s, sent.substr(size_t(i) * 50, 50));
            }
            // The silent server holds its socket until the client has given up; closing earlier
            // would end the stream normally and hide the timeout.
            while (!row.closeAfter && !done)
                usleep(1000);
            close(s);
        });
        ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr) << row.name;
        std::string received;
        int buffers = 0;
        const bool ended = Drain(received, buffers);
        WaitForTasks();
        done = true;
        server.join();
        EXPECT_EQ(ended, row.expected == noErr) << row.name;
        EXPECT_EQ(ChannelStatus(channel), row.expected) << row.name;
        if (row.expected == noErr) {
            EXPECT_EQ(received, sent) << row.name;
        }
    }
    SetDataConnectionWaitLimit(limit);
}

// The server can take a passive connection as soon as the call returns,
// before its task has run at all (here it is held back), so a busy machine's
// late task does not hold up the server's reply.
TEST_F(DataConnectionTest, APassiveConnectionIsBegunBeforeItsTaskRuns) {
    ChannelWorkers* workers = nullptr;
    ASSERT_EQ(ChannelWorkersCreate(workers), noErr);
    TransferChannelDispose(channel);
    ASSERT_EQ(TransferChannelCreate(channel, workers), noErr);
    // Holds back the start of the channel's task, so whatever reaches the listener below was begun
    // by the DataReceivePassive call itself.
    TransferChannelPairTaskStarts(channel);
    const UInt16 port = Listen();
    ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr);
    EXPECT_EQ(ChannelWorkersStarted(workers), 0) << "the task is held";
    pollfd waiting{listener, POLLIN, 0};
    // A listening socket polls readable once a connection is queued, so this shows the connect
    // without accepting it.
    EXPECT_EQ(poll(&waiting, 1, 5000), 1) << "a connection waits to be accepted";
    TransferChannelAbort(channel, userCanceledErr);
    WaitForTasks();
    // The channel has to go before the workers it runs on. A new one takes its place because
    // TearDown disposes of whatever channel it finds.
    TransferChannelDispose(channel);
    ASSERT_EQ(TransferChannelCreate(channel), noErr);
    ChannelWorkersDispose(workers);
}

TEST_F(DataConnectionTest, AConnectionNobodyAcceptsFailsTheChannel) {
    UInt16 port = Listen();
    // Closing the listener once its port is known leaves a port where nobody answers. Starting the
    // connection still succeeds; the failure appears in the channel's status when the task ends.
    close(listener);
    listener = -1;
    ASSERT_EQ(DataReceivePassive(channel, 0x7F000001, port, nullptr, false), noErr);
    WaitForTasks();
    EXPECT_NE(ChannelStatus(channel), noErr);
}

TEST_F(DataConnectionTest, AnActiveConnectionTheServerNeverMakesFailsAfterTheLimit) {
    int listening = -1;
    UInt16 port = 0;
    ASSERT_EQ(DataListen(listening, port), noErr);
    const SInt32 limit = DataConnectionWaitLimit();
    EXPECT_EQ(limit, kDataReadTimeout);
    SetDataConnectionWaitLimit(300 * 1000);
    // Only a stranger comes, twice: it is turned away without extending the wait.
    ASSERT_EQ(DataConnectionCreate(channel, true, 0x7F000001, 0, nullptr, false, listening, channel->producer,
                                   DataReceiveTask),
              noErr);
    server = std::thread([&] {
        // The strangers arrive at about 0 and 200 ms, both within the 300 ms limit, so the second
        // one finds the wait still running.
        for (int i = 0; i < 2; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(0x7F000002);
            bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            usleep(200 * 1000);
            close(s);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    WaitForTasks();
    const auto waited = std::chrono::steady_clock::now() - start;
    SetDataConnectionWaitLimit(limit);
    EXPECT_EQ(ChannelStatus(channel), kWaitTimedOutErr);
    // The clock starts after the connection was created, so slightly less than 300 ms may be
    // measured; the 50 ms of slack allows for that. The upper bound leaves room for a busy
    // machine.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// Asking for TLS with no command connection to base it on fails in the call itself. The listening
// socket is used up all the same and no task is started, so the caller has nothing to close or
// wait for.
TEST_F(DataConnectionTest, TLSWithoutASecuredCommandConnectionIsRefused) {
    int listening = -1;
    UInt16 port = 0;
    ASSERT_EQ(DataListen(listening, port), noErr);
    EXPECT_EQ(DataReceiveActive(channel, listening, nullptr, true), kSSLCreateErr);
    EXPECT_EQ(listening, -1);
    EXPECT_FALSE(ChannelTasksRunning(channel));
}
