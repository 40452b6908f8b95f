// The remote-helper stream tasks against a peer on a socket pair: the test
// writes the helper's stream ahead and plays the local file task itself.
#include "protocols/ssh/HelperStreamTasks.h"

#include "protocols/ssh/RemoteHelperTestSupport.h"
#include "protocols/ssh/StreamTaskTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using helpertest::Frame;
using helpertest::Token;
using streamtest::Received;

// compressBound gives the worst case to allocate; compress2 then sets `room` to the size really
// used, and the string is cut to it.
std::string Compress(const std::string& bytes) {
    uLongf room = compressBound(uLong(bytes.size()));
    std::string out(room, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &room,
                        reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 6),
              Z_OK);
    out.resize(room);
    return out;
}

// Frames of the sizes given over the bytes, the rest in one more frame.
std::string Frames(const std::string& bytes, std::vector<size_t> sizes) {
    std::string out;
    size_t at = 0;
    for (size_t size : sizes) {
        out += Frame(bytes.substr(at, size));
        at += size;
    }
    // No frame is added when the sizes cover all the bytes: an empty one would be read as the end
    // of the stream.
    if (at < bytes.size())
        out += Frame(bytes.substr(at));
    return out;
}

// Each line carries its own offset, so a block that is lost, repeated or out of order shows up in
// the comparison. The last line is cut to give exactly n bytes.
std::string Text(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "line " + std::to_string(s.size()) + " of a text that compresses well\n";
    s.resize(n);
    return s;
}

class HelperStreamTasksTest : public helpertest::RemoteHelperPairTest {
protected:
    // The receive test lowers the read limit to 200000. Setting it back here keeps that from
    // reaching later tests, even when an assertion leaves the test early.
    void TearDown() override {
        SetSSHTaskReadLimitForTesting(60000000);
        RemoteHelperPairTest::TearDown();
    }
};

TEST_F(HelperStreamTasksTest, ReceivedStreamsBecomeBuffersOrFail) {
    // Far more than kHelperInflatePost, so the receive task also has to post output in the middle
    // of an input frame.
    const std::string text = Text(300000);
    const std::string packed = Compress(text);
    // 65535 is the largest length that two bytes can state. From position 1000 the two buffers
    // must end at 1005 and 66540.
    const std::string u = std::string(5, 'a') + std::string(65535, 'b');
    const struct {
        const char* name;
        std::string stream;
        OSStatus status;
        std::string data;
        std::vector<std::pair<UInt32, SInt64>> buffers; // length, end position; empty: not checked
    } cases[] = {
        {"plain frames",
         Token('U') + Frame(u.substr(0, 5)) + Frame(u.substr(5)) + Frame(""),
         noErr,
         u,
         {{5, 1005}, {65535, 66540}}},
        {"empty", Token('U') + Frame(""), noErr, "", {}},
        {"compressed, its end inside a frame",
         Token('C') + Frames(packed, {7, packed.size() / 2, packed.size() - packed.size() / 2 - 7}) +
             Frame(""),
         noErr,
         text,
         {}},
        {"compressed, cut",
         Token('C') + Frames(packed.substr(0, packed.size() / 2), {}) + Frame(""),
         kInflateCutErr,
         "",
         {}},
        {"compressed, corrupt",
         Token('C') + Frame("\x78\x9c\xff\xff\xff\xff") + Frame(""),
         kInflateBaseErr + Z_DATA_ERROR,
         "",
         {}},
        {"an unknown letter", Token('X') + Frame(""), kHelperStreamErr, "", {}},
        {"no token", std::string("\x00\x02UU", 4), kHelperStreamErr, "", {}},
        {"cut inside a frame", Token('U') + std::string("\x00\x10", 2) + "short", eofErr, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        Feed(c.stream);
        // The task can see the end of the input only if the peer closes its side; left open, the
        // cut frame would be waited for until the read limit.
        if (c.status == eofErr)
            ClosePeerWrites();
        const Received r = streamtest::Receive(helper_->connection, 1000, HelperStreamStartReceive);
        EXPECT_EQ(r.status, c.status);
        // The connection must be marked broken exactly when the stream failed, since unread bytes
        // may be left on the socket.
        EXPECT_EQ(SSHConnectionBroken(helper_->connection), c.status != noErr);
        // After a failure the data is not compared, because buffers posted before it may already
        // have been taken.
        if (c.status != noErr)
            continue;
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.data.size(), c.data.size());
        EXPECT_TRUE(r.data == c.data);
        if (!c.buffers.empty()) {
            EXPECT_EQ(r.buffers, c.buffers);
        }
        // The start of 1000 shows that the final position is counted from the channel's start
        // position and not from 0.
        EXPECT_EQ(r.position, SInt64(1000 + c.data.size()));
    }
    // A helper that stops sending ends the wait at the limit.
    SetSSHTaskReadLimitForTesting(200000);
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    // One whole frame but no end frame, with the peer still open: the task is left waiting for the
    // next length.
    Feed(Token('U') + Frame("abc"));
    EXPECT_EQ(streamtest::Receive(helper_->connection, 0, HelperStreamStartReceive).status, kWaitTimedOutErr);
}

TEST_F(HelperStreamTasksTest, UploadsGoAsFramesUntilTheHelperSaysStop) {
    const struct {
        const char* name;
        std::string tokens;
        std::vector<size_t> buffers;
        OSStatus status;
        std::vector<size_t> frames; // the data frames sent, then whether the end frame went
        bool endFrame;
    } cases[] = {
        {"accepted",
         Token('G') + Token('B'),
         {40000, 15000, 65536},
         noErr,
         {10240, 10240, 10240, 9280, 15000, 10240, 10240, 10240, 10240, 10240, 14336},
         true},
        {"a failed write is only judged by the final reply",
         Token('G') + Token('F'),
         {100},
         noErr,
         {100},
         true},
        {"refused", Token('B'), {65536, 65536, 65536, 65536}, noErr, {}, false},
        {"failed before the first frame", Token('G') + Token('F'), {65536}, kHelperStreamErr, {}, false},
        {"stopped before the first frame", Token('G') + Token('B'), {65536, 65536}, noErr, {}, false},
        {"a bad answer", Token('Q'), {10}, kHelperStreamErr, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        // The closing token of a stream that ends must wait until the data
        // went, or the task would take it for an interruption.
        const bool late = c.endFrame;
        // A small socket buffer, so that a buffer's frames leave in many
        // partial writes.
        const int small = 4096;
        // Set before the send task starts, so that it covers the first write too.
        setsockopt(SSHStreamDescriptor(helper_->connection), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // A token is three bytes, so the late cases get just the opening "G" here. The others get
        // all their tokens at once, and a second one is then already waiting when the task looks
        // before its first frame.
        Feed(late ? c.tokens.substr(0, 3) : c.tokens);
        std::string sent;
        const OSStatus status = streamtest::Send(helper_->connection, c.buffers, HelperStreamStartSend, [&] {
            if (late) {
                // Every data frame and the end frame, then the closing token.
                size_t want = 2;
                // Each frame costs its data and a two-byte length, and the end frame two more
                // bytes: a single frame of 100 makes 104.
                for (size_t f : c.frames)
                    want += f + 2;
                sent = streamtest::ReadExactly(peer_, want);
                Feed(c.tokens.substr(3));
            }
        });
        if (!late)
            sent = Sent();
        EXPECT_EQ(status, c.status);
        std::vector<size_t> frames;
        std::string data;
        bool endFrame = false;
        for (size_t at = 0; at + 2 <= sent.size();) {
            // The casts to UInt8 keep bytes from 0x80 up from being sign-extended, which would
            // spoil the length.
            const size_t n = size_t(UInt8(sent[at])) << 8 | UInt8(sent[at + 1]);
            // Parsing goes on past an end frame, so that data sent after it would appear in
            // `frames` and fail the test.
            if (n == 0) {
                endFrame = true;
                at += 2;
                continue;
            }
            frames.push_back(n);
            data += sent.substr(at + 2, n);
            at += 2 + n;
        }
        // The accepted case covers both sides of the rule for the last frame: 15000 goes whole,
        // while 65536 is five frames of 10240 and a rest of 14336.
        EXPECT_EQ(frames, c.frames);
        // The local file's bytes in order (the sender fills byte i with i % 251).
        std::string expected(data.size(), '\0');
        // 10240 is not a multiple of 251, so frames in the wrong order or shifted would not match
        // the pattern.
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = char(i % 251);
        EXPECT_TRUE(data == expected);
        EXPECT_EQ(endFrame, c.endFrame);
    }
}

TEST_F(HelperStreamTasksTest, InflateWrappersReportZlibsCodes) {
    const std::string packed = Compress("hello");
    z_stream* stream = nullptr;
    ASSERT_EQ(InflateStreamInit(stream), noErr);
    UInt8 out[64];
    UInt32 produced = 0;
    // Just the two header bytes: the first read takes them in without output and returns noErr,
    // and the second can make no progress.
    InflateStreamSetInput(stream, reinterpret_cast<const UInt8*>(packed.data()), 2);
    EXPECT_EQ(InflateStreamRead(stream, out, sizeof out, produced), noErr);
    EXPECT_EQ(InflateStreamRead(stream, out, sizeof out, produced), 1); // needs more input
    EXPECT_EQ(produced, 0u);
    // Going on with the same stream shows that the result 1 did not end it.
    InflateStreamSetInput(stream, reinterpret_cast<const UInt8*>(packed.data()) + 2,
                          UInt32(packed.size() - 2));
    EXPECT_EQ(InflateStreamRead(stream, out, sizeof out, produced), eofErr);
    // The read that reports eofErr also delivers the last bytes, so `produced` counts on that
    // result too.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), "hello");
    InflateStreamEnd(stream);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(InflateStreamInit(stream), noErr);
    // These bytes are no zlib header, so the first read already fails, with -979003.
    const UInt8 junk[] = {0x12, 0x34, 0x56};
    InflateStreamSetInput(stream, junk, sizeof junk);
    EXPECT_EQ(InflateStreamRead(stream, out, sizeof out, produced), kInflateBaseErr + Z_DATA_ERROR);
    InflateStreamEnd(stream);
}

} // namespace
