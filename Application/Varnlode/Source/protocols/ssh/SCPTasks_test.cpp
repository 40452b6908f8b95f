// The SCP tasks against a peer on a socket pair: the test writes the
// source's bytes ahead and plays the local file task itself.
#include "protocols/ssh/SCPTasks.h"

#include "protocols/ssh/RemoteHelperTestSupport.h"
#include "protocols/ssh/StreamTaskTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The start function passed to Receive takes only a channel and a connection, so the announced
// size travels through this global and must be set before each download.
SInt64 gCount = 0;
OSStatus StartDownload(TransferChannel* channel, SSHProcess* connection) {
    return SCPStartDownloadTask(channel, connection, gCount);
}

// The pattern repeats every 253 bytes, and neighbouring bytes differ, so a lost or shifted byte
// makes the comparison fail.
std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 % 253);
    return s;
}

class SCPTasksTest : public helpertest::RemoteHelperPairTest {
protected:
    // Puts the read limit back, because the download test shortens it and the setting would
    // otherwise carry over into later tests.
    void TearDown() override {
        SetSSHTaskReadLimitForTesting(60000000);
        RemoteHelperPairTest::TearDown();
    }
};

// A download reads exactly the record's size, in whole buffers.
TEST_F(SCPTasksTest, DownloadsReadExactlyTheAnnouncedSize) {
    const struct {
        const char* name;
        size_t size;
        size_t sent;
        bool closed;
        OSStatus status;
        std::vector<std::pair<UInt32, SInt64>> buffers;
    } cases[] = {
        {"three buffers",
         2 * kChannelBufferSize + 1,
         2 * kChannelBufferSize + 1,
         false,
         noErr,
         {{kChannelBufferSize, kChannelBufferSize},
          {kChannelBufferSize, 2 * SInt64(kChannelBufferSize)},
          {1, 2 * SInt64(kChannelBufferSize) + 1}}},
        {"nothing", 0, 0, false, noErr, {}},
        {"the source ends early", 100000, 99999, true, eofErr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        const std::string bytes = Bytes(c.size);
        // When the stream stays open, one zero byte follows the data, as an SCP source sends it.
        // The task must leave it unread, so it may not turn up in the received data.
        Feed(bytes.substr(0, c.sent) + (c.closed ? "" : std::string(1, '\0')));
        if (c.closed)
            ClosePeerWrites();
        gCount = SInt64(c.size);
        const streamtest::Received r = streamtest::Receive(helper_->connection, 0, StartDownload);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(SSHConnectionBroken(helper_->connection), c.status != noErr);
        // After a failure only the status and the broken mark are checked; the case's empty buffer
        // list is not compared.
        if (c.status != noErr)
            continue;
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.data == bytes);
        EXPECT_EQ(r.buffers, c.buffers);
        EXPECT_EQ(r.position, SInt64(c.size));
    }
    // A source that goes silent ends the wait at the limit.
    SetSSHTaskReadLimitForTesting(200000);
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    // Three of the ten announced bytes arrive and the peer stays open, so the wait ends by the
    // time limit and not by eofErr.
    Feed("abc");
    gCount = 10;
    EXPECT_EQ(streamtest::Receive(helper_->connection, 0, StartDownload).status, kWaitTimedOutErr);
    // A broken connection starts nothing.
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    MarkSSHConnectionBroken(helper_->connection);
    EXPECT_EQ(streamtest::Receive(helper_->connection, 0, StartDownload).status, kSCPBrokenErr);
}

TEST_F(SCPTasksTest, ListingsTakeTheOutputToItsEnd) {
    // Size 0 checks that a command without output still delivers an end, with no data and position
    // 0.
    for (size_t size : {size_t(0), size_t(200000)}) {
        SCOPED_TRACE(size);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        const std::string bytes = Bytes(size);
        Feed(bytes);
        // A listing has no announced size, so closing the peer's writing side is what lets the
        // task finish.
        ClosePeerWrites();
        const streamtest::Received r = streamtest::Receive(helper_->connection, 0, SCPStartListingTask);
        EXPECT_EQ(r.status, noErr);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.data == bytes);
        EXPECT_EQ(r.position, SInt64(size));
    }
}

TEST_F(SCPTasksTest, UploadsWriteEveryBufferWhole) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    std::string sent;
    // The three buffers add up to 65536 + 1 + 40000 = 105537 bytes, which the peer must read in
    // full.
    EXPECT_EQ(streamtest::Send(helper_->connection, {65536, 1, 40000}, SCPStartSendTask,
                               [&] { sent = streamtest::ReadExactly(peer_, 105537); }),
              noErr);
    // The expected pattern runs on across the buffers with a period of 251. As 65536 is no
    // multiple of 251, buffers written out of order would show.
    for (size_t i = 0; i < sent.size(); ++i)
        if (UInt8(sent[i]) != i % 251) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    // A sink that went away fails the upload and breaks the connection.
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    close(peer_);
    // The system may hand out the closed descriptor's number again, so the fixture must not keep
    // it.
    peer_ = -1;
    // Only a failure is required, not a particular code.
    EXPECT_NE(streamtest::Send(helper_->connection, {65536}, SCPStartSendTask, nullptr), noErr);
    EXPECT_TRUE(SSHConnectionBroken(helper_->connection));
}

} // namespace
