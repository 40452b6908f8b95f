/*
 * Tests the socket wrappers over real loopback connections and the lookups through the system's
 * resolver. Listener and NewClient supply non-blocking sockets, as the wrappers need, and each
 * test closes the descriptors it opened. The last test runs both lookups from several MP tasks at
 * once, which report through a shared counter.
 */
#include "core/MySockets.h"

#include "Threads/Multiprocessing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

const UInt32 kLoopback = htonl(INADDR_LOOPBACK);

// A non-blocking listener on 127.0.0.1 at a port the system chooses.
struct Listener {
    int fd = -1;
    UInt16 port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0 in the zeroed address, which makes bind pick a free one; getsockname
        // then tells which. It is kept in network byte order, as ConnectWithTimeout takes it.
        a.sin_addr.s_addr = kLoopback;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = a.sin_port;
        SetNonBlocking(fd);
    }
    ~Listener() { CloseDescriptor(fd); }
};

int NewClient() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    SetNonBlocking(s);
    return s;
}

TEST(Sockets, ConnectAcceptReadTimeOutDataAndEndOfFile) {
    Listener l;
    int client = NewClient();
    ASSERT_EQ(ConnectWithTimeout(client, kLoopback, l.port, -1, 5000000), noErr);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int server = -1;
    ASSERT_EQ(AcceptWithTimeout(l.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, server, -1, 5000000),
              noErr);
    EXPECT_EQ(peer.sin_addr.s_addr, kLoopback);
    EXPECT_NE(fcntl(server, F_GETFL) & O_NONBLOCK, 0); // as the listener

    char buf[16];
    SInt64 done = 0;
    // Nothing has been sent yet, so the read has to give up by its time-out, and the wait of 0 has
    // to return at once.
    EXPECT_EQ(ReadDescriptor(server, buf, sizeof buf, -1, done, -1, 20000), kWaitTimedOutErr);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, server, -1, 0), kWaitTimedOutErr);
    ASSERT_EQ(WriteDescriptorFully(client, "ping", 4, -1, -1, -1), noErr);
    ASSERT_EQ(WaitForDescriptor(kWaitForRead, server, -1, -1), noErr);
    SInt32 waiting = 0;
    ASSERT_EQ(CountReadableBytes(server, waiting), noErr);
    EXPECT_EQ(waiting, 4);
    ASSERT_EQ(ReadDescriptorFully(server, buf, 4, -1, -1, -1), noErr);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // With the data read and the other end closed, the next read meets the end of the stream and
    // reports eofErr.
    CloseDescriptor(client);
    EXPECT_EQ(ReadDescriptor(server, buf, sizeof buf, -1, done, -1, -1), eofErr);
    CloseDescriptor(server);
}

TEST(Sockets, AcceptTimesOutOrIsAborted) {
    Listener l;
    // Any value but -1 would do: it shows that a failed accept overwrites the variable.
    int accepted = 7;
    EXPECT_EQ(AcceptWithTimeout(l.fd, nullptr, nullptr, accepted, -1, 0), kWaitTimedOutErr);
    EXPECT_EQ(accepted, -1);
    int abort[2];
    ASSERT_EQ(pipe(abort), 0);
    // The byte is never read, so the pipe stays readable and the abort stays signalled.
    ASSERT_EQ(write(abort[1], "q", 1), 1);
    // A connection is waiting too, yet the abort wins.
    int client = NewClient();
    ConnectWithTimeout(client, kLoopback, l.port, -1, 5000000);
    // Proves that the listener is ready before the abort comes in; otherwise the next check would
    // not show which of the two wins.
    ASSERT_EQ(WaitForDescriptor(kWaitForAccept, l.fd, -1, -1), noErr);
    EXPECT_EQ(WaitForDescriptor(kWaitForAccept, l.fd, abort[0], -1), kWaitAbortedErr);
    CloseDescriptor(client);
    close(abort[0]);
    close(abort[1]);
}

TEST(Sockets, RefusedConnectionIsMappedWithBSDNumbering) {
    UInt16 port;
    {
        // Lives only to the end of the block: its destructor closes the socket, leaving a port
        // number nobody listens on.
        Listener gone;
        port = gone.port;
    }
    int client = NewClient();
    // The last two digits are 61, the BSD number of ECONNREFUSED; Linux itself uses 111.
    EXPECT_EQ(ConnectWithTimeout(client, kLoopback, port, -1, 5000000), -999961);
    CloseDescriptor(client);
}

TEST(Sockets, ConfigurationOptions) {
    int s = NewClient();
    ConfigureDataReceiveSocket(s);
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, &value, &len), 0);
    // At least, not equal: the default may be larger, and Linux reports twice the size that was
    // set.
    EXPECT_GE(value, 65536);
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_NE(value, 0);
    ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_TOS, &value, &len), 0);
    // IPTOS_LOWDELAY is 0x10, which is 16.
    EXPECT_EQ(value, 16);
    EXPECT_EQ(SetTCPNoDelay(s, false), 0);
    EXPECT_EQ(EnsureReceiveBufferSize(s, 1024), 0); // already larger: left alone
    CloseDescriptor(s);
    // An invalid descriptor shows that the plain setsockopt result comes back, not an OSStatus.
    EXPECT_EQ(SetTCPNoDelay(-1, true), -1);
}

TEST(HostLookups, LocalhostBothWaysAndMisses) {
    UInt32 addresses[10] = {};
    SInt32 count = -1;
    ASSERT_EQ(ResolveHostAddress(SafeStr<255>("localhost"), addresses, 10, count), noErr);
    // A system may list more addresses for localhost, so only the first one is fixed.
    ASSERT_GE(count, 1);
    EXPECT_EQ(addresses[0], kLoopback);
    ASSERT_EQ(ResolveHostAddress(SafeStr<255>("127.0.0.1"), addresses, 10, count), noErr);
    EXPECT_EQ(count, 1);
    // No room: nothing stored, which counts as no address.
    EXPECT_EQ(ResolveHostAddress(SafeStr<255>("localhost"), addresses, 0, count), kNoHostAddressErr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ResolveHostAddress(SafeStr<255>(""), addresses, 10, count), kNoHostAddressErr);
    EXPECT_EQ(count, 0);

    // Starts filled, to show that a failed lookup empties the name.
    SafeStr<255> name("junk");
    EXPECT_EQ(LookupHostName(0, name), kNoHostNameErr);
    EXPECT_TRUE(name.Empty());
    ASSERT_EQ(LookupHostName(kLoopback, name), noErr);
    EXPECT_EQ(name, "localhost");
    // Room for 4 characters: a name that is too long is cut and the lookup still succeeds.
    SafeStr<4> cut;
    ASSERT_EQ(LookupHostName(kLoopback, cut), noErr);
    EXPECT_EQ(cut, "loca");
}

// Atomic because all the tasks add to it.
std::atomic<int> gLookupFailures{0};

// Runs as an MP task and counts wrong answers instead of asserting; the test checks the total.
// Each of the 200 rounds can add up to 2, one per direction.
OSStatus LookupMany(void*) {
    for (int i = 0; i < 200; ++i) {
        UInt32 a[10];
        SInt32 n = 0;
        SafeStr<255> name;
        // a is filled only on success, so the status has to be tested before a[0] is read.
        if (ResolveHostAddress(SafeStr<255>("localhost"), a, 10, n) != noErr || a[0] != kLoopback)
            ++gLookupFailures;
        if (LookupHostName(kLoopback, name) != noErr || !(name == "localhost"))
            ++gLookupFailures;
    }
    return noErr;
}

TEST(HostLookups, ConcurrentTasksDoNotDisturbEachOther) {
    MPQueueID done = nullptr;
    ASSERT_EQ(MPCreateQueue(&done), noErr);
    constexpr int kTasks = 8;
    for (int i = 0; i < kTasks; ++i) {
        MPTaskID t;
        ASSERT_EQ(MPCreateTask(LookupMany, nullptr, 0, done, nullptr, nullptr, 0, &t), noErr);
    }
    // Each task posts to the queue when it ends. One wait per task therefore means that all 8 have
    // finished before the counter is read and the queue deleted.
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(MPWaitOnQueue(done, nullptr, nullptr, nullptr, kDurationForever), noErr);
    EXPECT_EQ(gLookupFailures.load(), 0);
    MPDeleteQueue(done);
}

} // namespace
