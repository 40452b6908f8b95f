/*
 * Runs the FTP command connection's reply reading and command writing against a real TCP peer on
 * the loopback interface. The fixture holds both ends: code under test works through ftp and
 * session, while each test plays the server on the raw peer socket and compares returned codes,
 * lines, wire bytes and the collected transcript. Most tests call the functions directly on the
 * test's thread. The last two start a cooperative thread and run the main event loop, which that
 * thread quits when it is done, so its result may be read only after the loop returns.
 */
#include "protocols/ftp/FTPControl.h"

#include "HIToolbox/CarbonEvents.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDiagnostics.h"
#include "protocols/engine/SessionServices.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A global because the transcript output is a plain function pointer with no context argument;
// SetUp empties it so that one test's lines don't show up in the next.
std::string gTranscript;

void Collect(const void* bytes, SInt32 length) {
    gTranscript.append(static_cast<const char*>(bytes), size_t(length));
}

// A command connection to a scripted peer in the test: what it sends is
// written in pieces, what the client sends is kept.
class FTPControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }
    // The order matters: the port is known only after bind, and ftp.session is set only once the
    // connection stands.
    void SetUp() override {
        gTranscript.clear();
        old = DebugLineOutput.exchange(Collect);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left 0, so the system picks a free one, and getsockname below reads it back
        // for the client.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t length = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        ASSERT_EQ(ControlConnectionCreate(ftp.control, String255("127.0.0.1"), ntohs(a.sin_port)), noErr);
        Boolean finished = false;
        // Polled here instead of through AwaitControlConnection, which would wait on ftp.session,
        // still null at this point. The connect can finish before accept is called because the
        // listener's backlog completes it.
        while (!finished) {
            ASSERT_EQ(ControlConnectionIsConnected(ftp.control, finished), noErr);
            usleep(1000);
        }
        peer = accept(listener, nullptr, nullptr);
        ftp.session = &session;
        session.hostName = "127.0.0.1";
    }
    void TearDown() override {
        DebugLineOutput.store(old);
        ControlConnectionDispose(ftp.control);
        close(peer);
        close(listener);
    }
    // The peer socket blocks, so a large write may not return until the client reads; such a test
    // sends from a second thread.
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Takes only what has already arrived and never waits, so callers sleep briefly first, both to
    // let bytes come and to give unwanted ones a chance to show.
    std::string Received() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            text.append(buffer, size_t(n));
        return text;
    }

    ProtocolSession session;
    FTPSession ftp;
    DebugLineProc old = nullptr;
    int listener = -1;
    int peer = -1;
};

} // namespace

// A reply closes at the first line with three digits and a space, even if its code differs from
// the opening one: 220- is closed by 221. A malformed code is no failure: 099 and 600 lie outside
// 100 to 599, and a bare 200 lacks the separator, so each returns noErr with code 500.
TEST_F(FTPControlTest, RepliesEndAtTheirClosingLineWhateverTheLineEnds) {
    struct Case {
        std::string bytes;
        SInt32 code;
        const char* last;
    } cases[] = {
        {"230-Welcome\r\nno code here\r\n230 Logged in\r\n", 230, "230 Logged in"},
        {"220-first\n220-second\r221 bye\r\n", 221, "221 bye"},
        {"2x0 odd\r\n", 500, "2x0 odd"},
        {"099 low\r\n", 500, "099 low"},
        {"600 high\r\n", 500, "600 high"},
        {"200\r\n", 500, "200"},
    };
    for (const Case& c : cases) {
        Send(c.bytes);
        SInt32 code = 0;
        String2502 line;
        EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), noErr) << c.bytes;
        EXPECT_EQ(code, c.code) << c.bytes;
        EXPECT_EQ(line.Str(), c.last) << c.bytes;
    }
    EXPECT_NE(gTranscript.find("230-Welcome\rno code here\r230 Logged in\r"), std::string::npos);
}

TEST_F(FTPControlTest, ACRLFSplitBetweenReadsIsOneLineEnd) {
    std::thread writer([&] {
        Send("200 one\r");
        // Long enough for the first reply to be read with the CR as its last byte. The LF that
        // follows must then be dropped, or it would make an empty line that reads as code 500.
        usleep(50000);
        Send("\n200 two\r\n");
    });
    SInt32 code = 0;
    String2502 line;
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), noErr);
    EXPECT_EQ(line.Str(), "200 one");
    writer.join();
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), noErr);
    EXPECT_EQ(line.Str(), "200 two");
}

TEST_F(FTPControlTest, ALatin1LineIsReadAsLatin1AndTheHostKeepsIt) {
    // The byte E9 followed by a quote is not valid UTF-8, which makes the decoder fall back; in
    // UTF-8 the same letter is C3 A9.
    Send("257 \"/caf\xE9\"\r\n");
    SInt32 code = 0;
    String2502 line;
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), noErr);
    EXPECT_EQ(line.Str(), "257 \"/caf\xC3\xA9\"");
    EXPECT_EQ(session.textEncoding, SInt32(kCFStringEncodingISOLatin1));
}

TEST_F(FTPControlTest, ALineWithoutEndFailsPastTheLimit) {
    // This is 69632 bytes, which the socket buffers may not hold, hence the writer thread.
    std::thread writer([&] { Send(std::string(kMaxReplyLine + 4096, 'x')); });
    SInt32 code = 0;
    String2502 line;
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), kReplyLineTooLongErr);
    EXPECT_EQ(code, 500);
    writer.join();
    // Each read asks for no more than the room left up to one byte past the limit, so the buffer
    // stops at 65537 bytes and the other 4095 are never taken.
    EXPECT_LE(ftp.received.size(), kMaxReplyLine + 1);
}

TEST_F(FTPControlTest, SilenceTimesOutAndTheServersCloseEndsTheWait) {
    // Six ticks, a tenth of a second; the hour set again below ensures that the second read can
    // end early only through the close.
    ftp.replyTimeout = 6;
    SInt32 code = 0;
    String2502 line;
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), kReplyTimedOutErr);
    close(peer);
    // Keeps TearDown from closing a descriptor number that may since belong to something else.
    peer = -1;
    ftp.replyTimeout = 60 * 60;
    EXPECT_EQ(ReadFTPReply(ftp, code, line, nullptr), eofErr);
}

TEST_F(FTPControlTest, CommandsAreSentWholeAndPasswordsMaskedInTheTranscript) {
    // Lower case on purpose: the mask compares without regard to case and keeps the verb as typed,
    // while the wire gets the real argument.
    EXPECT_EQ(SendFTPCommand(ftp, String2502("pass s3cret")), noErr);
    EXPECT_EQ(SendFTPCommand(ftp, String2502("ACCT acc")), noErr);
    EXPECT_EQ(SendFTPCommand(ftp, String2502("CWD /x")), noErr);
    usleep(50000);
    EXPECT_EQ(Received(), "pass s3cret\r\nACCT acc\r\nCWD /x\r\n");
    EXPECT_EQ(gTranscript, "pass *****\rACCT *****\rCWD /x\r");
    EXPECT_EQ(session.error, noErr);

    // The explicit length 7 keeps the NUL and the b behind it; a plain C string would end at the
    // NUL.
    for (std::string bad :
         {std::string("CWD a\r\nDELE b"), std::string("CWD a\nb"), std::string("CWD a\0b", 7)}) {
        EXPECT_EQ(SendFTPCommand(ftp, String2502(bad)), paramErr);
    }
    usleep(50000);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(session.error, paramErr);
}

TEST_F(FTPControlTest, HeldCommandsGoOutInTheirOrderOnlyWhenSentAndTheHoldEndsThen) {
    HoldFTPCommands(ftp);
    EXPECT_EQ(SendFTPCommand(ftp, String2502("SIZE /a b")), noErr);
    EXPECT_EQ(SendFTPCommand(ftp, String2502("EPSV")), noErr);
    usleep(50000);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(gTranscript, "SIZE /a b\rEPSV\r");
    EXPECT_EQ(SendHeldFTPCommands(ftp), noErr);
    // Goes out without another SendHeldFTPCommands, since the previous call ended the hold.
    EXPECT_EQ(SendFTPCommand(ftp, String2502("RETR /a b")), noErr);
    usleep(50000);
    EXPECT_EQ(Received(), "SIZE /a b\r\nEPSV\r\nRETR /a b\r\n");
    // Nothing held: nothing to write.
    EXPECT_EQ(SendHeldFTPCommands(ftp), noErr);
    EXPECT_EQ(session.error, noErr);
}

namespace {

// A session thread that connects and then trades NOOPs with a peer, while
// the main loop runs no timer at all: every step must be carried by the
// wait's own wake-up, and none may end by a time-out.
struct RoundTrips {
    FTPSession* ftp;
    UInt16 port;
    int steps;
    int done = 0;
    // Starts as neither noErr nor an error code, so a thread that never ran can't pass. A failing
    // trip still counts in done, so both fields are checked.
    OSStatus status = 1;
};

void* TradeNoops(void* parameter) {
    auto* r = static_cast<RoundTrips*>(parameter);
    r->status = ControlConnectionCreate(r->ftp->control, String255("127.0.0.1"), r->port);
    if (r->status == noErr)
        r->status = AwaitControlConnection(*r->ftp);
    for (; r->status == noErr && r->done < r->steps; ++r->done) {
        SInt32 code = 0;
        String2502 line;
        r->status = SendFTPCommand(*r->ftp, String2502("NOOP"));
        if (r->status == noErr)
            r->status = ReadFTPReply(*r->ftp, code, line, nullptr);
        // An unexpected reply code is kept as a negative status, 500 as -500, so that the failed
        // check shows it.
        if (r->status == noErr && code != 200)
            r->status = -code;
    }
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

} // namespace

TEST_F(FTPControlTest, ASessionThreadConnectsAndTradesRepliesWithoutATimer) {
    // The fixture's connection is not used: its peer has been accepted.
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread server([this] {
        int s = accept(listener, nullptr, nullptr);
        std::string pending;
        char buffer[512];
        ssize_t n;
        // Ends when the client's side closes, so the test must dispose f2.control before it joins
        // this thread.
        while ((n = read(s, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, size_t(n));
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                pending.erase(0, end + 2);
                (void)!write(s, "200 NOOP ok\r\n", 13);
            }
        }
        close(s);
    });
    ProtocolSession s2;
    FTPSession f2;
    f2.session = &s2;
    s2.hostName = "127.0.0.1";
    DebugLineOutput.store(nullptr);
    RoundTrips r{&f2, ntohs(a.sin_port), 500};
    RunCurrentEventLoop(kEventDurationNoWait);
    ASSERT_EQ(NewThread(kCooperativeThread, TradeNoops, &r, 0, kCreateIfNeeded, nullptr, &s2.thread), noErr);
    // Taken before the new thread first runs, at the yield below, so that the connect and all 500
    // trips are covered.
    const CooperativeWaitCounts before = GetCooperativeWaitCounts();
    YieldToAnyThread();
    RunCurrentEventLoop(60.0);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(r.done, 500);
    EXPECT_EQ(GetCooperativeWaitCounts().timeOuts, before.timeOuts) << "a wait ran out: it leaned on a timer";
    ControlConnectionDispose(f2.control);
    server.join();
}

namespace {

struct Pending {
    FTPSession* ftp;
    OSStatus status = 1;
};

void* ReadOneReply(void* parameter) {
    auto* p = static_cast<Pending*>(parameter);
    SInt32 code = 0;
    String2502 line;
    p->status = ReadFTPReply(*p->ftp, code, line, nullptr);
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

} // namespace

TEST_F(FTPControlTest, ASessionErrorOrAnAbortOfItsTransferEndsAReplyWaitAtOnce) {
    // The abort comes from one of the transfer's tasks, off the main thread.
    for (const bool abortTransfer : {false, true}) {
        SCOPED_TRACE(abortTransfer ? "transfer aborted" : "session error");
        // The first pass leaves its error in the session, which would end the second pass's wait
        // before the abort could.
        session.error = noErr;
        ASSERT_EQ(TransferChannelCreate(session.channel), noErr);
        Pending p{&ftp};
        RunCurrentEventLoop(kEventDurationNoWait);
        ASSERT_EQ(
            NewThread(kCooperativeThread, ReadOneReply, &p, 0, kCreateIfNeeded, nullptr, &session.thread),
            noErr);
        YieldToAnyThread(); // waits for a reply that does not come, for an hour
        const auto start = std::chrono::steady_clock::now();
        if (abortTransfer)
            std::thread([this] { TransferChannelAbort(session.channel, -900043); }).join();
        else
            SetSessionError(session, -900042);
        RunCurrentEventLoop(10.0);
        EXPECT_EQ(p.status, abortTransfer ? -900043 : -900042);
        // The loop would give up by itself after 10 seconds; staying under 5 shows that the
        // reading thread ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        TransferChannelDispose(session.channel);
    }
}
