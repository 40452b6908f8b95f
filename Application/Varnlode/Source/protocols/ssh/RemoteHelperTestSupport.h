// Test scaffolding of the remote-helper and SCP clients without ssh: the
// test holds the far end of a socket pair where ssh's standard input and
// output would be, writes the peer's bytes ahead and reads back what the
// client wrote, while the code under test runs on a cooperative thread.
#pragma once

#include "protocols/ssh/RemoteHelper.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "protocols/ssh/SSHStreams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace helpertest {

// A frame of the helper protocol: the 16-bit length, then the bytes.
inline std::string Frame(const std::string& text) {
    return std::string{char(text.size() >> 8), char(text.size() & 0xFF)} + text;
}
// A one-letter token.
inline std::string Token(char letter) {
    return std::string("\x00\x01", 2) + letter;
}

inline std::vector<OSStatus> gReports;

class RemoteHelperPairTest : public sftptest::SFTPPairTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SFTPPairTest::SetUp());
        ASSERT_EQ(InitHelperScripts(), noErr);
        gReports.clear();
        session_->kind = kProtocolVFTP;
        session_->url = "vftp://127.0.0.1/";
    }
    void TearDown() override {
        StopPeer();
        DisposeHelperScripts();
        SFTPPairTest::TearDown();
    }

    static Boolean Completion(const ProtocolReport* r) {
        if (r->status != 1)
            gReports.push_back(r->status);
        return true;
    }

    // A fresh connection and context (message number 0, no scripts defined).
    void StartPeer() {
        StopPeer();
        int s[2], e[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, e), 0);
        // Room for everything a test writes ahead.
        const int room = 4 << 20;
        setsockopt(s[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(s[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        fcntl(s[1], F_SETFL, O_NONBLOCK);
        peer_ = s[1];
        close(e[1]);
        session_->error = noErr;
        helper_ = new RemoteHelperContext;
        helper_->session = session_;
        helper_->connection = NewSSHProcessForTesting(s[0], e[0], session_->error);
        sftptest::gTranscript.clear();
        gReports.clear();
    }
    void StopPeer() {
        delete helper_; // ends the connection
        helper_ = nullptr;
        if (peer_ >= 0)
            close(peer_);
        peer_ = -1;
    }
    void Feed(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(peer_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "the peer's bytes do not fit the socket";
            done += size_t(n);
        }
    }
    void ClosePeerWrites() { shutdown(peer_, SHUT_WR); }
    // What the client wrote since the last look.
    std::string Sent() {
        std::string bytes;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(peer_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            bytes.append(chunk, size_t(n));
        }
        return bytes;
    }
    static void AddScript(const char* name, const std::string& text) {
        CFStringRef id = VFTPScriptID(name);
        CFStringRef key = CFStringCreateWithCString(
            nullptr, (std::string("com_tamvoro_varnlode_ssh_") + name).c_str(), kCFStringEncodingUTF8);
        CFDataRef data =
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
        AddHelperScript(id, key, data);
        CFRelease(data);
        CFRelease(key);
        CFRelease(id);
    }

    using sftptest::SFTPPairTest::Run;
    std::vector<OSStatus>& reports_ = gReports;
    RemoteHelperContext* helper_ = nullptr;
    int peer_ = -1;
};

} // namespace helpertest
