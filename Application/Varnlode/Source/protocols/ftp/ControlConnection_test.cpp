/*
 * Runs the connection against real sockets on the loopback address, with the test playing the
 * server, and against a replaced name lookup. The fixture owns the connection, the listener and
 * any further sockets; the tests poll for the connect task's end, since it works on its own
 * thread. Covered are a normal exchange up to the server's close, a write made too early, a full
 * send buffer, an unknown host, and disposal while connecting or looking up a name.
 */
#include "protocols/ftp/ControlConnection.h"

#include "TestSupport/TestServers.h"
#include "core/MySockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// TearDown disposes whatever connection a test left, even after a failed ASSERT; a nil one is
// ignored.
class ControlConnectionTest : public ::testing::Test {
protected:
    // Once for the suite: sets up the TLS library and ignores SIGPIPE for the test process.
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void TearDown() override {
        ControlConnectionDispose(connection);
        if (listener >= 0)
            close(listener);
        for (int s : extra)
            close(s);
    }

    // A listening socket on 127.0.0.1; its port.
    int Listen(int backlog) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the system picks a free one; getsockname reads it back
        // below. A fixed port could clash with another program.
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, backlog), 0);
        socklen_t length = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    // Polls until the connect task has finished; its status.
    OSStatus WaitConnected() {
        Boolean finished = false;
        OSStatus status = noErr;
        // Has no time limit of its own: it relies on the connect task marking itself finished on
        // failure as well.
        while (!finished) {
            status = ControlConnectionIsConnected(connection, finished);
            if (!finished)
                usleep(1000);
        }
        return status;
    }

    // Reads until `want` bytes came or the read fails.
    OSStatus ReadSome(std::string& text, size_t want) {
        char buffer[256];
        // A read takes up to 256 bytes, so the text may end up longer than wanted. An empty read
        // is no error, only a reason to try again after a millisecond.
        while (text.size() < want) {
            SInt32 count = 0;
            OSStatus status = ControlConnectionRead(connection, buffer, sizeof buffer, count);
            if (status != noErr)
                return status;
            text.append(buffer, size_t(count));
            if (count == 0)
                usleep(1000);
        }
        return noErr;
    }

    ControlConnection* connection = nullptr;
    int listener = -1;
    // Closed in TearDown. A test that closes one itself must take it out, or a number that has
    // since been reused would be closed.
    std::vector<int> extra;
};

} // namespace

TEST_F(ControlConnectionTest, TalksToThePeerAndFailsForGoodOnceItCloses) {
    int port = Listen(4);
    ASSERT_EQ(ControlConnectionCreate(connection, String255("127.0.0.1"), UInt16(port)), noErr);
    ASSERT_EQ(WaitConnected(), noErr);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    extra.push_back(server);

    UInt32 remote = 0, local = 0;
    EXPECT_EQ(ControlConnectionRemoteAddress(connection, remote), noErr);
    EXPECT_EQ(ControlConnectionLocalAddress(connection, local), noErr);
    EXPECT_EQ(remote, 0x7F000001u);
    EXPECT_EQ(local, 0x7F000001u);
    EXPECT_FALSE(ControlConnectionIsTLS(connection));

    // Nothing there yet: an empty read, not a wait.
    char buffer[16];
    // Starts at a wrong value to show that an empty read sets it to 0.
    SInt32 count = 99;
    EXPECT_EQ(ControlConnectionRead(connection, buffer, sizeof buffer, count), noErr);
    EXPECT_EQ(count, 0);

    const char greeting[] = "220 ready\r\n";
    // The array has 12 bytes with its closing zero; only the 11 of the text are sent.
    ASSERT_EQ(write(server, greeting, sizeof greeting - 1), ssize_t(sizeof greeting - 1));
    std::string text;
    ASSERT_EQ(ReadSome(text, sizeof greeting - 1), noErr);
    EXPECT_EQ(text, greeting);
    SInt32 available = -1;
    EXPECT_EQ(ControlConnectionBytesAvailable(connection, available), noErr);
    // The greeting was read to its end, so nothing is left to count.
    EXPECT_EQ(available, 0);

    SInt32 written = 0;
    ASSERT_EQ(ControlConnectionWrite(connection, "NOOP\r\n", 6, written), noErr);
    EXPECT_EQ(written, 6);
    char received[6];
    ASSERT_EQ(read(server, received, 6), 6);
    EXPECT_EQ(std::string(received, 6), "NOOP\r\n");

    close(server);
    extra.clear();
    std::string rest;
    // The first failing read stores eofErr. The write and the status query after it must give the
    // same error without asking the socket again.
    EXPECT_EQ(ReadSome(rest, 1), eofErr);
    EXPECT_EQ(ControlConnectionWrite(connection, "NOOP\r\n", 6, written), eofErr);
    Boolean finished = false;
    EXPECT_EQ(ControlConnectionIsConnected(connection, finished), eofErr);
}

TEST_F(ControlConnectionTest, AWriteBeforeTheConnectFailsAndDisposeEndsTheConnectAtOnce) {
    // A listener whose queue is full drops new connection requests, so the
    // connect task stays in its wait until it is woken.
    int port = Listen(0);
    // With a backlog of 0 these attempts fill the queue. They are non-blocking because some of
    // them never complete, and they stay open so that the queue remains full.
    for (int i = 0; i < 3; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(UInt16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        extra.push_back(s);
    }
    usleep(100000);
    ASSERT_EQ(ControlConnectionCreate(connection, String255("127.0.0.1"), UInt16(port)), noErr);
    usleep(100000);
    // Starts as true, so the check below proves that the call wrote it.
    Boolean finished = true;
    ASSERT_EQ(ControlConnectionIsConnected(connection, finished), noErr);
    ASSERT_FALSE(finished);
    SInt32 written = 0;
    EXPECT_EQ(ControlConnectionWrite(connection, "USER x\r\n", 8, written), kControlNotReadyErr);
    // The refused write has become the connection's permanent status, although the connect task is
    // still waiting.
    EXPECT_EQ(ControlConnectionIsConnected(connection, finished), kControlNotReadyErr);
    ControlConnectionDispose(connection);
    EXPECT_EQ(connection, nullptr);
}

TEST_F(ControlConnectionTest, APlainWriteTakesWhatFitsThenAnswersWouldBlockAndKeepsTheConnection) {
    int port = Listen(4);
    ASSERT_EQ(ControlConnectionCreate(connection, String255("127.0.0.1"), UInt16(port)), noErr);
    ASSERT_EQ(WaitConnected(), noErr);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    extra.push_back(server);

    // The server reads nothing until the client's buffers are full; the
    // writes never wait, they take what fits.
    std::string line(1000, 'x');
    OSStatus status = noErr;
    size_t sent = 0;
    SInt32 written = 0;
    // The limit, 256 MB, only ends the loop should the socket never fill up; the ASSERT after it
    // then fails.
    while (status == noErr && sent < (size_t(256) << 20)) {
        status = ControlConnectionWrite(connection, line.data(), SInt32(line.size()), written);
        sent += size_t(written);
    }
    ASSERT_EQ(status, kControlWouldBlock);
    EXPECT_EQ(written, 0);
    Boolean finished = false;
    // Would block is an answer to one call: the connection's status is still clean, so the write
    // can be repeated.
    EXPECT_EQ(ControlConnectionIsConnected(connection, finished), noErr);

    // Once the server reads, the same bytes go.
    size_t drained = 0;
    std::thread reader([&] {
        char buffer[65536];
        // Expects all that was taken before plus the one line sent again, so lost bytes would
        // leave it waiting and doubled ones would show in the count.
        while (drained < sent + line.size()) {
            ssize_t n = read(server, buffer, sizeof buffer);
            if (n <= 0)
                break;
            drained += size_t(n);
        }
    });
    size_t rest = 0;
    do {
        // Continues after the bytes already taken: if 400 of the 1000 went, the next call offers
        // 600 from offset 400.
        status = ControlConnectionWrite(connection, line.data() + rest, SInt32(line.size() - rest), written);
        rest += size_t(written);
    } while ((status == kControlWouldBlock || status == noErr) && rest < line.size());
    EXPECT_EQ(status, noErr);
    // Joined before the count is read, since the thread changes it without a lock.
    reader.join();
    EXPECT_EQ(drained, sent + line.size());
}

TEST_F(ControlConnectionTest, AHostWithoutAddressesFailsTheConnect) {
    // Names under .invalid are reserved and never resolve.
    ASSERT_EQ(ControlConnectionCreate(connection, String255("no-such-host.invalid"), 21), noErr);
    OSStatus status = WaitConnected();
    EXPECT_NE(status, noErr);
    SInt32 written = 0;
    // The write returns the lookup's error, not kControlNotReadyErr: the stored status is checked
    // first.
    EXPECT_EQ(ControlConnectionWrite(connection, "x", 1, written), status);
}

namespace {

// A name lookup that does not answer until the test lets it: what a
// resolver whose server never replies does to the connect task.
int gLookupRelease[2] = {-1, -1};
std::atomic<int> gLookupState{0}; // 1 inside the lookup, 2 returned

// Blocks until the test writes a byte to the pipe, then reports no address, so the connect task
// has nothing to try and goes straight to its end.
OSStatus LookupThatHangs(const SafeString&, UInt32*, SInt32, SInt32& count) {
    count = 0;
    gLookupState = 1;
    char byte;
    (void)!read(gLookupRelease[0], &byte, 1);
    gLookupState = 2;
    return kNoHostAddressErr;
}

} // namespace

TEST_F(ControlConnectionTest, DisposingDuringANameLookupThatNeverAnswersReturnsAtOnce) {
    ASSERT_EQ(pipe(gLookupRelease), 0);
    SetHostLookupForTesting(LookupThatHangs);
    ASSERT_EQ(ControlConnectionCreate(connection, String255("stuck.test"), 21), noErr);
    // Disposing sooner could catch the task before the lookup and would not test the case.
    while (gLookupState != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Copied beforehand: after the dispose the record belongs to the task and may vanish at any
    // time.
    const int wakeRead = connection->wakeRead;
    ControlConnectionDispose(connection);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(gLookupState, 1) << "the caller did not wait for the lookup";

    // Once the lookup returns, the task frees what is left: the record's
    // descriptors close.
    SetHostLookupForTesting(nullptr);
    ASSERT_EQ(write(gLookupRelease[1], "x", 1), 1);
    // Allows about five seconds. fcntl answers -1 once the descriptor is closed, which FreeRecord
    // does just before deleting the record.
    for (int i = 0; i < 5000 && fcntl(wakeRead, F_GETFD) != -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(fcntl(wakeRead, F_GETFD), -1);
    EXPECT_EQ(gLookupState, 2);
    // Closed only now, because the lookup was reading from this pipe until it returned.
    close(gLookupRelease[0]);
    close(gLookupRelease[1]);
}
