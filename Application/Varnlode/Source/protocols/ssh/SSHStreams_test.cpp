#include "protocols/ssh/SSHStreams.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/MyCooperativeWaits.h"
#include "protocols/engine/SessionServices.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// An SSHProcess whose stream is one end of a socket pair; the test plays ssh
// on the other end.
class SSHStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        int s[2], e[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, e), 0);
        peer_ = s[1];
        errorPeer_ = e[1];
        process_ = NewSSHProcessForTesting(s[0], e[0], status_);
        PacketBufferInit(buffer_);
    }
    void TearDown() override {
        EndSSHProcess(process_);
        close(peer_);
        close(errorPeer_);
        PacketBufferDispose(buffer_);
    }
    void PeerSends(const std::vector<UInt8>& bytes) {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void PeerSends(const std::string& text) { PeerSends(std::vector<UInt8>(text.begin(), text.end())); }
    std::vector<UInt8> PeerReceives() {
        std::vector<UInt8> out(4096);
        const ssize_t n = recv(peer_, out.data(), out.size(), MSG_DONTWAIT);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

    OSStatus status_ = noErr;
    SSHProcess* process_ = nullptr;
    PacketBuffer buffer_;
    int peer_ = -1, errorPeer_ = -1;
};

TEST_F(SSHStreamsTest, PacketsAreFramedWithAndWithoutID) {
    PacketPutBytes(buffer_, "abc", 3);
    ASSERT_EQ(SSHSendPacket(process_, buffer_, true, 3, 0x01020304), noErr);
    EXPECT_EQ(buffer_.length, 0u);
    EXPECT_EQ(PeerReceives(), (std::vector<UInt8>{0, 0, 0, 8, 3, 1, 2, 3, 4, 'a', 'b', 'c'}));
    PacketPutBytes(buffer_, "abc", 3);
    ASSERT_EQ(SSHSendPacket(process_, buffer_, false, 1, 0), noErr);
    EXPECT_EQ(PeerReceives(), (std::vector<UInt8>{0, 0, 0, 4, 1, 'a', 'b', 'c'}));

    PeerSends(std::vector<UInt8>{0, 0, 0, 7, 101, 0, 0, 0, 9, 'o', 'k'});
    UInt8 type = 0;
    UInt32 id = 0;
    ASSERT_EQ(SSHReceivePacket(process_, buffer_, true, type, id), noErr);
    EXPECT_EQ(type, 101);
    EXPECT_EQ(id, 9u);
    ASSERT_EQ(buffer_.length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_.data), 2), "ok");
}

// A server's length field is checked before anything is allocated: below the
// header after it, or above the bound, the stream fails.
TEST_F(SSHStreamsTest, ImpossiblePacketLengthsFailTheStream) {
    struct Case {
        std::vector<UInt8> header;
        bool withID;
    } cases[] = {
        {{0, 0, 0, 0, 1}, false},
        {{0, 0, 0, 4, 2, 0, 0, 0, 1}, true},
        {{0xFF, 0xFF, 0xFF, 0xF0, 2, 0, 0, 0, 1}, true},
        {{0, 4, 0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        PeerSends(c.header);
        UInt8 type = 7;
        UInt32 id = 7;
        EXPECT_EQ(SSHReceivePacket(process_, buffer_, c.withID, type, id), kSSHPacketErr) << int(c.header[3]);
        EXPECT_EQ(buffer_.capacity, 0u) << "nothing allocated";
        EXPECT_EQ(type, 0);
        EXPECT_EQ(id, 0u);
        EXPECT_TRUE(SSHProcessFailed(process_));
    }
    // The smallest valid packets: a type alone, a type and an id.
    TearDown();
    SetUp();
    PeerSends(std::vector<UInt8>{0, 0, 0, 1, 2, 0, 0, 0, 5, 3, 0, 0, 0, 1});
    UInt8 type = 0;
    UInt32 id = 0;
    EXPECT_EQ(SSHReceivePacket(process_, buffer_, false, type, id), noErr);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(SSHReceivePacket(process_, buffer_, true, type, id), noErr);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(buffer_.length, 0u);
}

TEST_F(SSHStreamsTest, CountedStrings) {
    PeerSends(std::vector<UInt8>{0, 0, 0, 3, 'a', 'b', 'c'});
    String255 s("old");
    ASSERT_EQ(SSHReadCountedString(process_, s), noErr);
    EXPECT_TRUE(s.Empty());
    ASSERT_EQ(SSHReadCountedString(process_, s), noErr);
    EXPECT_EQ(s.Str(), "abc");
    // 256 bytes claimed for a string of 255.
    PeerSends(std::vector<UInt8>{1, 0});
    EXPECT_EQ(SSHReadCountedString(process_, s), kSSHHelperStreamErr);
    EXPECT_TRUE(s.Empty());
    EXPECT_TRUE(SSHProcessFailed(process_));
}

TEST_F(SSHStreamsTest, SCPReplies) {
    std::string longLine(300, 'x');
    PeerSends(std::string("\0", 1) + "\x01warn\n" +
              "\x02"
              "bad\n" +
              "\n" + "Cfile\n" + longLine + "\n");
    struct Expected {
        SInt32 kind;
        std::string text;
    } expected[] = {{kSCPReplyOK, ""},        {kSCPReplyWarning, "warn"},
                    {kSCPReplyError, "bad"},  {kSCPReplyError, "Empty Line"},
                    {kSCPReplyText, "Cfile"}, {kSCPReplyError, longLine.substr(0, 255)}};
    for (const Expected& e : expected) {
        SInt32 kind = -1;
        String255 text;
        ASSERT_EQ(SSHReadReplyLine(process_, kind, text), noErr) << e.text;
        EXPECT_EQ(kind, e.kind) << e.text;
        EXPECT_EQ(text.Str(), e.text);
    }
    // The 256th byte was consumed with the overlong line: 44 x and the LF
    // remain, read as a text line.
    SInt32 kind = -1;
    String255 text;
    ASSERT_EQ(SSHReadReplyLine(process_, kind, text), noErr);
    EXPECT_EQ(text.Str(), std::string(44, 'x'));

    ASSERT_EQ(SSHSendString(process_, String255("C0644 5 f\n")), noErr);
    EXPECT_EQ(PeerReceives().size(), 10u);
}

// Once one family fails, every other fails at once with its own code and
// without touching the socket; a session error comes back unchanged.
TEST_F(SSHStreamsTest, AFailedStreamFailsEveryFamily) {
    close(peer_);
    peer_ = -1;
    UInt8 type;
    UInt32 id;
    EXPECT_EQ(SSHReceivePacket(process_, buffer_, false, type, id), eofErr);
    EXPECT_TRUE(SSHProcessFailed(process_));
    String255 s;
    EXPECT_EQ(SSHReadCountedString(process_, s), kSSHHelperStreamErr);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    EXPECT_EQ(SSHSendData(process_, data), kSSHHelperStreamErr);
    CFRelease(data);
    SInt32 kind;
    EXPECT_EQ(SSHReadReplyLine(process_, kind, s), kSSHSCPStreamErr);
    EXPECT_EQ(SSHSendString(process_, String255("x")), kSSHSCPStreamErr);
    PacketPutUInt32(buffer_, 1);
    EXPECT_EQ(SSHSendPacket(process_, buffer_, true, 1, 1), kSSHPacketErr);
    EXPECT_EQ(buffer_.length, 0u);
    status_ = -36;
    EXPECT_EQ(SSHReadCountedString(process_, s), -36);
}

// Writing to an ssh that has gone is an error, not a signal that ends the
// program.
TEST_F(SSHStreamsTest, WritingToAGoneSSHFails) {
    close(peer_);
    peer_ = -1;
    PacketPutBytes(buffer_, "abc", 3);
    EXPECT_NE(SSHSendPacket(process_, buffer_, true, 3, 1), noErr);
    EXPECT_TRUE(SSHProcessFailed(process_));
}

// While the stream has nothing to give, what ssh writes to its error stream
// is read, so the warning is seen even when it came before a stall.
TEST_F(SSHStreamsTest, TheErrorStreamIsDrainedWhileWaiting) {
    std::string chatter;
    for (int i = 0; i < 5000; ++i)
        chatter += "debug1: line " + std::to_string(i) + "\n";
    chatter += "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n";
    // More than the socket holds: without draining, this writer would block.
    pid_t writer = fork();
    if (writer == 0) {
        const char* p = chatter.data();
        size_t left = chatter.size();
        while (left > 0) {
            ssize_t n = write(errorPeer_, p, left);
            if (n <= 0)
                _exit(1);
            p += n;
            left -= size_t(n);
        }
        const UInt8 packet[] = {0, 0, 0, 1, 9};
        _exit(write(peer_, packet, sizeof packet) == ssize_t(sizeof packet) ? 0 : 1);
    }
    UInt8 type = 0;
    UInt32 id = 0;
    ASSERT_EQ(SSHReceivePacket(process_, buffer_, false, type, id), noErr);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(ReadSSHErrorOutput(process_), kSSHHostKeyChangedErr);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
}

// A session thread that waits on the stream notices its session's failure
// and the engine stop at once, though nothing comes on the socket.
struct StreamWait {
    SSHProcess* process;
    OSStatus result = 1;
};

void* WaitForAPacket(void* parameter) {
    auto* w = static_cast<StreamWait*>(parameter);
    PacketBuffer buffer;
    PacketBufferInit(buffer);
    UInt8 type;
    UInt32 id;
    w->result = SSHReceivePacket(w->process, buffer, false, type, id);
    PacketBufferDispose(buffer);
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

TEST(SSHStreamWaits, AStreamWaitEndsOnTheSessionsFailureOrTheEngineStop) {
    RunCurrentEventLoop(kEventDurationNoWait);
    for (bool stop : {false, true}) {
        int s[2], e[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, e), 0);
        OSStatus status = noErr;
        StreamWait w{NewSSHProcessForTesting(s[0], e[0], status)};
        ThreadID thread;
        ASSERT_EQ(NewThread(kCooperativeThread, WaitForAPacket, &w, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
        YieldToAnyThread();
        if (stop) {
            SetEngineStopFlag(true);
        } else {
            // What SetSessionError does: the word, then the thread woken.
            status = -900042;
            WakeCooperativeThread(thread);
        }
        RunCurrentEventLoop(10.0);
        SetEngineStopFlag(false);
        EXPECT_EQ(w.result, stop ? kEngineStoppedErr : -900042) << stop;
        EndSSHProcess(w.process);
        close(s[1]);
        close(e[1]);
    }
}

TEST(HelperScripts, RegistryFindsNamesInAnyCase) {
    ASSERT_EQ(InitHelperScripts(), noErr);
    CFDataRef contents = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("#!/bin/sh\n"), 10);
    AddHelperScript(CFSTR("Lister"), CFSTR("k1"), contents);
    AddHelperScript(CFSTR("lister"), CFSTR("k2"), contents);
    CFRelease(contents);
    CFDataRef found = nullptr;
    ASSERT_TRUE(GetHelperScriptData(CFSTR("LISTER"), found));
    EXPECT_EQ(CFDataGetLength(found), 10);
    CFStringRef key = CopyHelperScriptKey(CFSTR("lIsTeR"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(CFStringCompare(key, CFSTR("k1"), 0), kCFCompareEqualTo);
    CFRelease(key);
    EXPECT_EQ(CopyHelperScriptKey(CFSTR("other")), nullptr);
    EXPECT_FALSE(GetHelperScriptData(CFSTR("other"), found));
    DisposeHelperScripts();
    EXPECT_FALSE(GetHelperScriptData(CFSTR("Lister"), found));
}

} // namespace
