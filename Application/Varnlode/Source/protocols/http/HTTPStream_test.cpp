// The HTTP stream task against a scripted peer on 127.0.0.1: the test plays
// the session (it sends the messages and reads the body buffers), the peer
// sends what servers send and what they should not.
#include "protocols/http/HTTPStream.h"

#include "core/MyDescriptors.h"
#include "core/Transcript.h"
#include "protocols/http/HTTPTestPeer.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Queue messages carry three pointer-sized words, so an integer code travels as a pointer value
// and is never dereferenced; Run turns it back with intptr_t before comparing.
void* Word(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

// What one exchange came to.
struct Exchange {
    // Read after the last queue message, so a failure in the middle of a body shows here as well
    // as one before the header.
    OSStatus status = noErr; // the channel's, at the end
    std::string header;
    std::string body;
    std::vector<UInt32> buffers; // the body buffers' sizes
    // Stays false for a response read with kHTTPBodyNone, since no end message follows one, and
    // for a body that fails part way.
    bool ended = false;          // the end message came
    int reusable = -1;           // message 14's word, -1 when none came
};

// Plays the session's side of one channel and the task on it. Run may be called repeatedly on the
// same harness, and then the requests share the task's connection as long as the task keeps it.
// The request and the body plan are members, not locals, because the queues carry only their
// addresses and the task reads them after the notify returns.
class StreamHarness {
public:
    StreamHarness() { EXPECT_EQ(TransferChannelCreate(channel_), noErr); }
    // The order matters: the abort makes the task give up, the loop gives it up to 5 seconds (1000
    // times 5 ms) to end, and only then is the channel disposed. The task works with the channel,
    // message_ and plan_, so none of them may go while it runs.
    ~StreamHarness() {
        TransferChannelAbort(channel_, -900038);
        for (int i = 0; i < 1000 && ChannelTasksRunning(channel_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(ChannelTasksRunning(channel_));
        TransferChannelDispose(channel_);
    }
    // Success means only that the task was started. Connecting, the proxy's tunnel and the TLS
    // handshake happen in the task, so their failures appear in the status of the next Run. An
    // empty proxy means a direct connection.
    OSStatus Start(const std::string& host, int port, bool tls = false, bool verify = false,
                   const std::string& proxy = {}, int proxyPort = 0) {
        return HTTPStreamCreateThroughProxy(channel_, String255(host), UInt16(port), tls, verify,
                                            String255(proxy), UInt16(proxyPort));
    }
    // Sends the request (with its body buffers first, as an upload's reader
    // would post them) and plays the session to the end of the response.
    // The body plan comes from the header unless `head` is set.
    Exchange Run(const std::string& request, bool head = false, const std::vector<std::string>& upload = {},
                 bool hasBody = false, bool chunked = false, SInt64 bodyLength = -1) {
        Exchange e;
        // Each piece fills one channel buffer, whatever its size, and must fit in it. All pieces
        // are queued before message 10 goes out, so an upload must not need more buffers than the
        // channel can lend at once.
        for (const std::string& piece : upload) {
            ChannelBuffer* buffer = nullptr;
            ChannelGetFreeBuffer(channel_, buffer);
            std::memcpy(buffer->data, piece.data(), piece.size());
            buffer->length = UInt32(piece.size());
            ChannelPostFullBuffer(channel_, buffer);
        }
        // The end message marks where the upload stops, even when there are no pieces. It follows
        // the last buffer on the same queue, so the task meets it after all the data.
        if (hasBody)
            ChannelPostEnd(channel_);
        // Cleared for each request so that nothing of the previous one remains. Reusing the member
        // is allowed because the previous Run has already waited for message 14.
        message_ = {};
        message_.hasBody = hasBody;
        message_.chunked = chunked;
        message_.bodyLength = bodyLength;
        std::memcpy(message_.text, request.data(), request.size());
        message_.textLength = SInt32(request.size());
        MPNotifyQueue(channel_->stream.commandQueue, Word(kHTTPStreamSend), &message_, nullptr);

        void* words[3] = {};
        // The wait is 20 seconds. Anything but a header message ends the exchange here, with the
        // reason taken from the channel and `reusable` left at -1.
        if (MPWaitOnQueue(channel_->stream.replyQueue, &words[0], &words[1], &words[2], 20000) != noErr ||
            intptr_t(words[0]) != kHTTPStreamHeader) {
            e.status = ChannelStatus(channel_);
            return e;
        }
        // The header is copied out before message 13 is sent. This buffer is not released here,
        // unlike the body buffers below: the task goes on with it, and it may already hold the
        // first bytes of the body after the header.
        const auto* input = static_cast<const ChannelBuffer*>(words[1]);
        e.header.assign(reinterpret_cast<const char*>(input->data), size_t(intptr_t(words[2])));
        plan_ = {kHTTPUnknownLength, 0};
        // Header names are matched without regard to case, as HTTP requires; the copy in
        // `e.header` keeps its original spelling.
        const std::string lower = Lower(e.header);
        // The searched text is 16 characters long, so the number starts at `at + 16`, and stoll
        // stops at the line's CR or LF. Without the field the length stays kHTTPUnknownLength and
        // the body runs to the end of the connection.
        if (const size_t at = lower.find("content-length: "); at != std::string::npos)
            plan_.expectedLength = std::stoll(lower.substr(at + 16));
        if (lower.find("transfer-encoding: chunked") != std::string::npos)
            plan_.flags |= kHTTPBodyChunked;
        // Set on top of any declared length: a HEAD response may announce 100 bytes and send none.
        if (head)
            plan_.flags |= kHTTPBodyNone;
        MPNotifyQueue(channel_->stream.commandQueue, Word(kHTTPStreamBodyPlan), &plan_, nullptr);
        // Skipped for a response without body, because neither a buffer nor an end message would
        // arrive and the get would have nothing to return.
        while (!head) {
            SInt32 kind;
            ChannelBuffer* buffer;
            ChannelGetFullBuffer(channel_, kind, buffer);
            // Anything that is not a buffer ends the body, but only kChannelEnd counts as a
            // complete one; a failed channel leaves `ended` false.
            if (kind != kChannelBuffer) {
                e.ended = kind == kChannelEnd;
                break;
            }
            e.body.append(reinterpret_cast<const char*>(buffer->data), buffer->length);
            e.buffers.push_back(buffer->length);
            // Buffers go back as soon as they are copied, since a body longer than the channel's
            // buffers could not continue otherwise.
            ChannelReleaseBuffer(channel_, buffer);
        }
        // Message 14 comes after the body's end. When the task fails it does not come, and
        // `reusable` stays -1, which tells a failure from a connection that is merely not reusable
        // (0).
        if (MPWaitOnQueue(channel_->stream.replyQueue, &words[0], &words[1], &words[2], 20000) == noErr &&
            intptr_t(words[0]) == kHTTPStreamComplete)
            e.reusable = int(intptr_t(words[1]));
        e.status = ChannelStatus(channel_);
        return e;
    }
    TransferChannel* Channel() { return channel_; }

private:
    static std::string Lower(std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Created by the constructor and disposed by the destructor; Channel() only lends it.
    TransferChannel* channel_ = nullptr;
    HTTPRequestMessage message_{};
    HTTPBodyPlan plan_{};
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";

class HTTPStreamTest : public ::testing::Test {
protected:
    // Keys and certificates are made once for the suite. The leaf certificate names DNS:localhost
    // and nothing else, which the test of the name check depends on.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "http-stream-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `pattern` holds the real directory only
        // after this call, and gDir is taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        gDir = pattern;
        vltest::TestCertificates certificates(gDir);
        ASSERT_TRUE(certificates.MakeAuthority());
        ASSERT_TRUE(certificates.MakeLeaf("localhost", "x", "DNS:localhost"));
        SSLInterfaceInit();
        gServerTLS = certificates.ServerContext("localhost");
    }
    static void TearDownTestSuite() {
        SSL_CTX_free(gServerTLS);
        fs::remove_all(gDir);
    }
    void SetUp() override {
        // Peers close connections while the other side may still be writing. Without this, such a
        // write could raise SIGPIPE and end the whole test program instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        // OpenSSL reads its default trust file from this variable, so a task started with `verify`
        // accepts chains from the test authority. It must be set before a harness starts.
        setenv("SSL_CERT_FILE", (gDir + "/ca.pem").c_str(), 1);
    }
    void TearDown() override {
        // Done here rather than in the tests, so that a shortened limit is put back even when an
        // assertion leaves a test early.
        SetHTTPStreamIdleLimitForTesting(0);
        DeleteTranscriptQueue();
        unsetenv("SSL_CERT_FILE");
    }
    static inline std::string gDir;
    static inline SSL_CTX* gServerTLS = nullptr;
};

// Each case: what the peer answers to one GET, and how it ends.
struct ResponseCase {
    const char* name;
    std::string reply; // written in two halves, a pause between
    bool close;        // the peer closes after the reply
    OSStatus status;
    // Compared only when the expected status is noErr.
    std::string body;
    // What Exchange::reusable must be: 1 or 0 from message 14, or -1 when the exchange fails
    // before it.
    int reusable;
};

TEST_F(HTTPStreamTest, ResponsesAreFramedByLengthChunksOrTheEndOfTheConnection) {
    const std::string big(70000, 'b');
    // The numbers sit at the edges of the rules. The chunk size "1A " is hexadecimal 26, the
    // length of the alphabet after it, and its trailing space is accepted. 8000000000000000 is 2
    // to the 63rd, the first size beyond 63 bits. 1ffffffffffffffff has 17 digits, so keeping only
    // its low 64 bits would hide the overflow. The endless header's 50,000 filler bytes exceed the
    // limit of 49,152.
    const ResponseCase cases[] = {
        {"LF LF ends a header, even split between reads", "HTTP/1.0 200 OK\nContent-Length: 5\n\nhello",
         false, noErr, "hello", 1},
        {"length 0 delivers no buffer", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, noErr,
         "", 1},
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=\"v\"\r\nhello\r\n1A \r\n"
         "abcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t\r\nX-Other: u\r\n\r\n",
         false, noErr, "helloabcdefghijklmnopqrstuvwxyz", 0},
        {"a body that ends with the connection", "HTTP/1.1 200 OK\r\n\r\n" + big, true, noErr, big, 0},
        {"a body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, eofErr,
         "hello", -1},
        {"a chunk size without digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true,
         kHTTPBadChunkErr, "", -1},
        {"a chunk size over 63 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\nx", true, kHTTPBadChunkErr,
         "", -1},
        {"a chunk size over 64 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nx", true,
         kHTTPBadChunkErr, "", -1},
        {"chunk data not followed by CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", true, kHTTPBadChunkErr,
         "", -1},
        {"a header that never ends", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(50000, 'x'), false,
         kHTTPHeaderTooLongErr, "", -1},
        {"a connection that ends inside the header", "HTTP/1.1 200 OK\r\nContent-", true,
         kHTTPHeaderTooLongErr, "", -1},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) {
            connection.ReadRequest();
            // The cut and the pause make the task meet the reply in more than one read. The
            // 70,000-byte body with its 19-byte header, for example, is cut after 35,009 bytes,
            // well inside the body.
            const size_t half = c.reply.size() / 2;
            connection.Write(c.reply.substr(0, half));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            connection.Write(c.reply.substr(half));
            // A reply that does not close is held open until the task hangs up. The body must then
            // be ended by its length or its last chunk, as no end of connection will come to help.
            if (c.close)
                connection.Close();
            else
                connection.ReadToEnd();
        });
        // Declared after the peer and so destroyed first: the task's connection closes, which lets
        // the peer's ReadToEnd return before the peer itself goes.
        StreamHarness harness;
        ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
        const Exchange e = harness.Run(kGet);
        EXPECT_EQ(e.status, c.status);
        if (c.status == noErr) {
            // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch prints a size and not 70,000
            // bytes.
            EXPECT_TRUE(e.body == c.body) << e.body.size() << " bytes";
            EXPECT_TRUE(e.ended);
        }
        EXPECT_EQ(e.reusable, c.reusable);
    }
}

TEST_F(HTTPStreamTest, ChunkedBodiesArriveInWholeBuffersWhateverTheChunks) {
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", body;
    // A little over half a buffer, so that chunks straddle the buffer boundaries: the second chunk
    // fills the first buffer and spills into the next.
    constexpr UInt32 kChunk = kChannelBufferSize / 2 + 1000;
    char size[16];
    std::snprintf(size, sizeof size, "%x\r\n", unsigned(kChunk));
    for (int i = 0; i < 5; ++i) {
        // A different letter for each chunk makes lost or reordered data visible in the
        // comparison.
        const std::string chunk(kChunk, char('a' + i));
        reply += size + chunk + "\r\n";
        body += chunk;
    }
    reply += "0\r\n\r\n";
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) {
        connection.ReadRequest();
        connection.Write(reply);
        connection.ReadToEnd();
    });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    const Exchange e = harness.Run(kGet);
    EXPECT_EQ(e.status, noErr);
    EXPECT_TRUE(e.body == body);
    // Five chunks are two and a half buffers plus 5,000 bytes, so two full buffers come first and
    // the rest in a third. Chunk boundaries must leave no trace in the sizes.
    EXPECT_EQ(e.buffers, (std::vector<UInt32>{kChannelBufferSize, kChannelBufferSize, 5 * kChunk - 2 * kChannelBufferSize}));
    EXPECT_EQ(e.reusable, 0) << "a chunked response's connection is not used again";
}

TEST_F(HTTPStreamTest, AHeadResponseHasNoBodyAndKeepsItsConnection) {
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) {
        for (int i = 0; i < 2; ++i) {
            connection.ReadRequest();
            // The first reply declares 100 bytes that never follow. A task that waited for them
            // would stall, or swallow the second reply as body.
            connection.Write(i == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        connection.ReadToEnd();
    });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    Exchange e = harness.Run("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n", true);
    EXPECT_EQ(e.status, noErr);
    EXPECT_FALSE(e.ended) << "no end message for a response without body";
    EXPECT_EQ(e.reusable, 1);
    e = harness.Run(kGet);
    EXPECT_EQ(e.body, "ok");
    EXPECT_EQ(peer.Connections(), 1) << "both on one connection";
}

TEST_F(HTTPStreamTest, ARequestOnAConnectionTheServerClosedGoesOutOnceMoreOnANewOne) {
    // The first connection serves one response and closes; the second takes
    // the request again; a third never answers, so the second try of the
    // next request fails and is reported.
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int index) {
        // An empty request means that the connection ended without one; from the third connection
        // on, requests are read but not answered.
        if (connection.ReadRequest().empty() || index >= 2)
            return;
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        if (index == 1) {
            connection.ReadRequest();
            return; // closes without an answer
        }
    });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    EXPECT_EQ(harness.Run(kGet).body, "ok");
    // The first connection is gone by now, so this request reaches the peer on the second, and the
    // caller sees an ordinary success.
    const Exchange again = harness.Run(kGet);
    EXPECT_EQ(again.status, noErr);
    EXPECT_EQ(again.body, "ok");
    EXPECT_EQ(peer.Connections(), 2);
    // The second connection closes on this request and the third does the same to the repeat,
    // which gives three connections in all and no fourth attempt.
    const Exchange failed = harness.Run(kGet);
    EXPECT_EQ(failed.status, eofErr) << "the second failure stands";
    EXPECT_EQ(peer.Connections(), 3);
}

TEST_F(HTTPStreamTest, AnUploadAfterTheServerClosedTheIdleConnectionGoesOnANewOne) {
    // Servers end kept-alive connections that lie idle past a limit of
    // their own. An upload with a declared length is never sent twice, so
    // the dead connection is replaced before it is tried.
    std::atomic<bool> closed{false};
    std::string received;
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int index) {
        connection.ReadRequest();
        if (index == 0) {
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nKeep-Alive: timeout=5\r\n\r\nok");
            connection.Close();
            // Set only after the close, so that the upload starts on a connection known to be
            // closed. It is atomic because the peer's script runs on another thread than the loop
            // that polls it.
            closed = true;
            return;
        }
        // Seven bytes are the two pieces "abc" and "defg" together. They are stored before the 201
        // is written, so the string is complete once Run has seen the response.
        received = connection.ReadBytes(7);
        connection.Write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        connection.ReadToEnd();
    });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    EXPECT_EQ(harness.Run(kGet).body, "ok");
    // A limit on the polling, so that a peer that never closes fails the test instead of hanging
    // it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_TRUE(closed) << "the peer did not close its first connection";
    EXPECT_EQ(
        harness.Run("PUT /b HTTP/1.1\r\nContent-Length: 7\r\n\r\n", false, {"abc", "defg"}, true, false, 7)
            .status,
        noErr);
    EXPECT_EQ(received, "abcdefg");
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(HTTPStreamTest, UploadBodiesGoWithTheirLengthOrChunked) {
    std::string received;
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) {
        connection.ReadRequest();
        // The size line "10000" CR LF does not end this read early, because data follows it and
        // not a second CR LF; only the last chunk matches.
        received = connection.ReadUntil("0\r\n\r\n");
        connection.Write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        connection.ReadRequest();
        received += "|" + connection.ReadBytes(7);
        connection.Write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        connection.ReadToEnd();
    });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    const std::string block(65536, 'u');
    // The header line in the text and the `chunked` flag passed to Run are separate and must
    // agree: the text goes out as given, and the flag decides how the body is framed.
    const std::string put = "PUT /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    EXPECT_EQ(harness.Run(put, false, {block}, true, true).status, noErr);
    // One 65,536-byte buffer goes out as one chunk, and 65,536 is 10000 in hexadecimal.
    EXPECT_TRUE(received == "10000\r\n" + block + "\r\n0\r\n\r\n") << received.size() << " bytes";
    EXPECT_EQ(
        harness.Run("PUT /b HTTP/1.1\r\nContent-Length: 7\r\n\r\n", false, {"abc", "defg"}, true, false, 7)
            .status,
        noErr);
    EXPECT_EQ(received.substr(received.find('|')), "|abcdefg");
}

TEST_F(HTTPStreamTest, AnUploadShorterThanItsDeclaredLengthFails) {
    // The peer reads and never answers or closes first, so the error can only come from the
    // sending side: the end message arrives after 5 of the 10 declared bytes.
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) { connection.ReadToEnd(); });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    EXPECT_EQ(harness.Run("PUT /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n", false, {"hello"}, true, false, 10)
                  .status,
              ioErr);
}

TEST_F(HTTPStreamTest, ASilentServerEndsTheRequestAtTheIdleLimit) {
    // 200 ms, as the limit is in microseconds. It must be set before the request whose waits it is
    // to bound.
    SetHTTPStreamIdleLimitForTesting(200 * 1000);
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) { connection.ReadToEnd(); });
    StreamHarness harness;
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port()), noErr);
    EXPECT_EQ(harness.Run(kGet).status, kWaitTimedOutErr);
}

// A server that sends its header a byte at a time, each well within the
// idle limit, still has the limit for the whole header: after interim
// replies, and in a tunnel's CONNECT reply too.
TEST_F(HTTPStreamTest, AHeaderThatTricklesInEndsAtTheIdleLimit) {
    // 400 ms against a byte every 50 ms: about eight bytes arrive within each limit, so a limit
    // that began anew with each read would never expire.
    SetHTTPStreamIdleLimitForTesting(400 * 1000);
    const struct {
        const char* name;
        bool tunnel;
        std::string before; // sent at once
    } cases[] = {
        {"status line", false, ""},
        {"after interim replies", false, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"},
        {"tunnel", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ended{false};
        vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) {
            connection.ReadRequest();
            connection.Write(c.before + "HTTP/1.1 200 OK\r\n");
            // A byte every 50 ms, for 20 s at most.
            for (int i = 0; i < 400 && !ended; ++i) {
                // These bytes extend a header line that never gets its line end, and 400 of them
                // stay far below the size limit, so only time can end the request.
                connection.Write("x");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        StreamHarness harness;
        // In the tunnel case the peer stands in for the proxy and the trickle is its reply to
        // CONNECT. TLS is never reached and nothing connects to port 443.
        ASSERT_EQ(c.tunnel ? harness.Start("localhost", 443, true, true, "127.0.0.1", peer.Port())
                           : harness.Start("127.0.0.1", peer.Port()),
                  noErr);
        // Without the limit the harness would give up waiting for the
        // header first (20 s), the trickle still going.
        EXPECT_EQ(harness.Run(kGet).status, kWaitTimedOutErr);
        // Stops the trickle, so that the peer's script ends soon and not after its full 20
        // seconds.
        ended = true;
    }
}

TEST_F(HTTPStreamTest, TLSChecksTheServersNameAndOnlyItsCloseNotifyEndsABody) {
    // Neither a length nor chunks: the end of the connection is the only end this body has, so how
    // the connection ends decides the result.
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\nwhole body";
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "with close notify" : "cut");
        vltest::ScriptedHTTPPeer peer(
            [&](vltest::PeerConnection& connection, int) {
                connection.ReadRequest();
                connection.Write(reply);
                connection.Close(notify);
            },
            gServerTLS);
        StreamHarness harness;
        ASSERT_EQ(harness.Start("localhost", peer.Port(), true, true), noErr);
        const Exchange e = harness.Run(kGet);
        // The same bytes arrive both times; without the close notify the body counts as cut short.
        EXPECT_EQ(e.status, notify ? noErr : eofErr);
        if (notify) {
            EXPECT_EQ(e.body, "whole body");
        }
    }
    // The certificate names localhost only: a valid chain for another name
    // must not do.
    vltest::ScriptedHTTPPeer peer([&](vltest::PeerConnection& connection, int) { connection.ReadToEnd(); },
                                  gServerTLS);
    StreamHarness harness;
    // The same server and certificate under its address instead of its name. Start still succeeds,
    // and the refusal shows only in Run's status.
    ASSERT_EQ(harness.Start("127.0.0.1", peer.Port(), true, true), noErr);
    EXPECT_EQ(harness.Run(kGet).status, kSSLCertificateNameErr);
}

TEST_F(HTTPStreamTest, TLSThroughAProxyGoesThroughItsTunnel) {
    std::string asked;
    std::atomic<int> answer{200};
    vltest::ScriptedHTTPPeer proxy([&](vltest::PeerConnection& connection, int) {
        asked = connection.ReadRequest();
        if (answer != 200) {
            connection.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Sent in the clear, before the handshake. No body follows this header: the next bytes on
        // the connection already belong to TLS.
        connection.Write("HTTP/1.1 200 Connection established\r\n\r\n");
        // The same peer now plays the server behind the proxy, with the certificate for localhost,
        // so the name check is made against the target host and not the proxy's address.
        if (!connection.StartTLS(gServerTLS))
            return;
        connection.ReadRequest();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        connection.ReadToEnd();
    });
    {
        StreamHarness harness;
        ASSERT_EQ(harness.Start("localhost", 443, true, true, "127.0.0.1", proxy.Port()), noErr);
        const Exchange e = harness.Run(kGet);
        EXPECT_EQ(e.status, noErr);
        EXPECT_EQ(e.body, "secret");
        // CONNECT carries the target's host and port in both places; the GET itself is seen only
        // inside TLS.
        EXPECT_EQ(asked, "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n");
    }
    // Changed after the inner scope has ended the first harness, so only the second harness's
    // connection is refused.
    answer = 403;
    StreamHarness harness;
    ASSERT_EQ(harness.Start("localhost", 443, true, true, "127.0.0.1", proxy.Port()), noErr);
    // A proxy's refusal is reported as its HTTP status, negated.
    EXPECT_EQ(harness.Run(kGet).status, -403);
}

TEST(HTTPStreamBuffers, HeaderEndsAreFoundWithoutRescanning) {
    const std::string text = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
    UInt32 position = 0, end = 0;
    const auto* data = reinterpret_cast<const UInt8*>(text.data());
    // The first 20 bytes end inside the second header line, after "A: ", so no header end is found
    // and the position moves to 20 - 4 = 16.
    EXPECT_FALSE(FindHTTPHeaderEnd(data, 20, position, end));
    EXPECT_EQ(position, 16u) << "the next scan starts four bytes before the end";
    // The second scan goes on from 16 and finds CR LF CR LF at 21, so the header, with its empty
    // line, is 25 bytes long, which is where "body" begins.
    EXPECT_TRUE(FindHTTPHeaderEnd(data, UInt32(text.size()), position, end));
    EXPECT_EQ(end, UInt32(text.find("body")));

    ChannelBuffer buffer;
    std::memcpy(buffer.data, "5;x\r\nhello", 10);
    buffer.length = 10;
    EXPECT_EQ(FindCRLF(buffer), 3);
    // Three bytes of the size line and its CR LF, which leaves the chunk's data at the front.
    ConsumeBufferBytes(buffer, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "hello");
    // Far more than the 5 bytes left: the length must become 0 and not wrap around, being
    // unsigned.
    ConsumeBufferBytes(buffer, 99);
    EXPECT_EQ(buffer.length, 0u);
}

} // namespace
