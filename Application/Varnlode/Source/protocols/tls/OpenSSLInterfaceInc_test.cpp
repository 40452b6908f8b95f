// The TLS interface against `openssl s_server` on 127.0.0.1, with
// certificates from a throw-away CA made for the run.
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include "core/MyDescriptors.h"
#include "core/Transcript.h"

#include "TestSupport/TestServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string gDir;

bool Shell(const std::string& command) {
    return std::system(("cd '" + gDir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> DrainTranscript() {
    std::vector<std::string> lines;
    void* block = nullptr;
    SInt32 count = 0;
    while (TakeTranscriptBlock(block, count)) {
        lines.emplace_back(static_cast<const char*>(block), size_t(count));
        FreeTranscriptBlock(block);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines)
        all += line;
    return all;
}

class TLSInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A folder of its own per run: builds in other trees run this test at the same time.
        std::string pattern = (fs::temp_directory_path() / "tls-ca-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        gDir = pattern;
        const std::string key = "-newkey rsa:2048 -nodes";
        auto leaf = [&](const std::string& name, const std::string& subject, const std::string& extensions) {
            std::FILE* ext = std::fopen((gDir + "/" + name + ".ext").c_str(), "w");
            std::fputs(extensions.c_str(), ext);
            std::fclose(ext);
            return Shell("openssl req " + key + " -subj " + subject + " -keyout " + name + ".key -out " +
                         name + ".csr") &&
                   Shell("openssl x509 -req -in " + name +
                         ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile " + name + ".ext -out " +
                         name + ".pem");
        };
        ASSERT_TRUE(Shell("openssl req -x509 " + key + " -subj /CN=Test-CA -keyout ca.key -out ca.pem"));
        ASSERT_TRUE(leaf("san", "/CN=x", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"));
        ASSERT_TRUE(leaf("cnonly", "/CN=localhost", "\n"));
        ASSERT_TRUE(leaf("wild", "/CN=x", "subjectAltName=DNS:*.test.example\n"));
        ASSERT_TRUE(leaf("wrong", "/CN=x", "subjectAltName=DNS:wrong.example\n"));
        ASSERT_TRUE(leaf("cnaddr", "/CN=127.0.0.1", "\n"));
        ASSERT_TRUE(leaf("cnaddrdns", "/CN=127.0.0.1", "subjectAltName=DNS:localhost\n"));
        ASSERT_TRUE(Shell("printf '[c]\\ndatabase=idx\\nnew_certs_dir=.\\nserial=ca.srl\\npolicy=p\\n[p]\\n"
                          "commonName=supplied\\n' > ca.cnf && : > idx"));
        ASSERT_TRUE(
            Shell("openssl req " + key + " -subj /CN=localhost -keyout expired.key -out expired.csr"));
        ASSERT_TRUE(
            Shell("openssl ca -batch -config ca.cnf -name c -md sha256 -cert ca.pem -keyfile ca.key -in "
                  "expired.csr -startdate 20200101000000Z -enddate 20200201000000Z -out expired.pem"));
        ASSERT_TRUE(
            Shell("openssl req -x509 " + key + " -subj /CN=localhost -keyout self.key -out self.pem"));
        // A valid certificate for the name from an authority nobody trusts.
        ASSERT_TRUE(
            Shell("openssl req -x509 " + key + " -subj /CN=Other-CA -keyout other.key -out other.pem"));
        ASSERT_TRUE(Shell("openssl req " + key + " -subj /CN=x -keyout stranger.key -out stranger.csr"));
        ASSERT_TRUE(Shell("openssl x509 -req -in stranger.csr -CA other.pem -CAkey other.key -CAcreateserial "
                          "-extfile san.ext -out stranger.pem"));
        SSLInterfaceInit();
    }
    static void TearDownTestSuite() { fs::remove_all(gDir); }

    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        setenv("SSL_CERT_FILE", (gDir + "/ca.pem").c_str(), 1);
        ASSERT_EQ(MyPipe(wakeRead_, wakeWrite_), noErr);
    }
    void TearDown() override {
        for (SSL*& c : connections_)
            SSLInterfaceFreeConnection(&c);
        for (SSL_CTX*& c : contexts_)
            SSLInterfaceFreeContext(&c);
        for (int& s : sockets_)
            CloseDescriptor(s);
        for (pid_t& p : servers_)
            vltest::StopServer(p);
        CloseDescriptor(wakeRead_);
        CloseDescriptor(wakeWrite_);
        DeleteTranscriptQueue();
        unsetenv("SSL_CERT_FILE");
    }

    // An s_server answering HTTP with `cert`; its port.
    int StartServer(const std::string& cert, std::vector<std::string> extra = {}) {
        int port = vltest::FreePort();
        std::vector<std::string> args = {"openssl", "s_server",
                                         "-quiet",  "-www",
                                         "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert",   gDir + "/" + cert + ".pem",
                                         "-key",    gDir + "/" + cert + ".key"};
        args.insert(args.end(), extra.begin(), extra.end());
        servers_.push_back(vltest::SpawnServer(args));
        EXPECT_GT(servers_.back(), 0);
        EXPECT_TRUE(vltest::WaitUntilAccepting(port));
        return port;
    }

    int Socket(int port) {
        int s = vltest::ConnectLocal(port);
        EXPECT_GE(s, 0);
        SetNonBlocking(s);
        sockets_.push_back(s);
        return s;
    }

    // Enables TLS on a fresh connection to the port; the handshake's status.
    OSStatus Open(int port, const char* host, Boolean verify, SSL*& connection) {
        SSL_CTX* context = nullptr;
        OSStatus status = SSLInterfaceEnable(Socket(port), host, verify, &context, &connection);
        if (status != noErr)
            return status;
        contexts_.push_back(context);
        connections_.push_back(connection);
        return SSLInterfaceConnectWaiting(connection, wakeRead_);
    }

    // s_server serves one connection at a time: let it go on to the next.
    static void Release(SSL* connection) { shutdown(SSL_get_fd(connection), SHUT_RDWR); }

    HostCheckResult Check(SSL* connection, const char* host) {
        UInt32 address = 0;
        if (inet_pton(AF_INET, host, &address) == 1)
            return SSLCheckHostAddress(connection, address, host);
        return SSLCheckHostName(connection, host);
    }

    // Sends a request and reads the reply to its end.
    std::string Fetch(SSL* connection, SInt32& end) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(SSLInterfaceWriteWaiting(connection, request, sizeof request - 1, wakeRead_), noErr);
        std::string reply;
        char buffer[4096];
        while ((end = SSLInterfaceReadWaiting(connection, buffer, sizeof buffer, wakeRead_)) > 0)
            reply.append(buffer, size_t(end));
        return reply;
    }

    int wakeRead_ = -1, wakeWrite_ = -1;
    std::vector<pid_t> servers_;
    std::vector<int> sockets_;
    std::vector<SSL*> connections_;
    std::vector<SSL_CTX*> contexts_;
};

TEST_F(TLSInterface, HostCheckNamesAddressesWildcardsAndChains) {
    struct Case {
        const char* cert;
        const char* host;
        HostCheckResult result;
        const char* transcript;
    } cases[] = {
        {"san", "localhost", 0, ""},
        {"san", "LOCALHOST", 0, ""},
        {"san", "127.0.0.1", 0, ""},
        {"san", "127.0.0.2", 51, "SSL Certificate name '127.0.0.1' did not match host name '127.0.0.2'"},
        // The common name "x" is not looked at beside DNS names.
        {"san", "x", 51, "SSL Certificate name 'localhost' did not match host name 'x'"},
        {"cnonly", "localhost", 0, ""},
        {"cnonly", "127.0.0.1", 51, "SSL Certificate name 'localhost' did not match host name '127.0.0.1'"},
        // An address in the common name counts only without any
        // subjectAltName: a certificate for DNS names names no address.
        {"cnaddr", "127.0.0.1", 0, ""},
        {"cnaddrdns", "127.0.0.1", 51,
         "SSL Certificate name 'localhost' did not match host name '127.0.0.1'"},
        {"wild", "a.test.example", 0, ""},
        {"wild", "a.b.test.example", 51, "did not match host name 'a.b.test.example'"},
        {"wild", "test.example", 51,
         "SSL Certificate name '*.test.example' did not match host name 'test.example'"},
        {"wrong", "localhost", 51,
         "SSL Certificate name 'wrong.example' did not match host name 'localhost'"},
        // Without verification the handshake goes through and the check
        // tells how the chain fared, before any name.
        {"expired", "localhost", 10, "SSL Certificate verify failed: certificate has expired (10)"},
        {"self", "localhost", 18, "SSL Certificate verify failed: self-signed certificate (18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host);
        SSL* connection = nullptr;
        ASSERT_EQ(Open(StartServer(c.cert), c.host, false, connection), noErr);
        DrainTranscript();
        EXPECT_EQ(Check(connection, c.host), c.result);
        std::string transcript = Joined(DrainTranscript());
        if (*c.transcript)
            EXPECT_NE(transcript.find(c.transcript), std::string::npos) << transcript;
        else
            EXPECT_EQ(transcript, "");
    }
}

TEST_F(TLSInterface, ACertificateTakenWithoutVerificationIsNotTakenSilently) {
    // The user turned verification off: the connection goes on, and the
    // transcript says why the certificate would have been refused.
    const struct {
        const char* cert;
        const char* host;
        HostCheckResult result;
        OSStatus refusal; // what it would have been with verification on
    } cases[] = {
        {"san", "127.0.0.1", 0, noErr},
        {"self", "localhost", 18, kSSLCertificateSelfSignedErr},
        {"expired", "localhost", 10, kSSLCertificateExpiredErr},
        {"wrong", "localhost", 51, kSSLCertificateNameErr},
        {"stranger", "localhost", 20, kSSLCertificateUntrustedErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        SSL* connection = nullptr;
        ASSERT_EQ(Open(StartServer(c.cert), c.host, false, connection), noErr);
        DrainTranscript();
        EXPECT_EQ(SSLCheckUnverifiedPeer(connection, c.host), c.result);
        EXPECT_EQ(SSLCertificateStatus(c.result), c.refusal);
        const std::string transcript = Joined(DrainTranscript());
        EXPECT_EQ(transcript.find("accepted without verification") != std::string::npos, c.result != 0)
            << transcript;
    }
    EXPECT_EQ(SSLCertificateStatus(kHostCheckNoCertificate), kSSLNoCertificateErr);
}

TEST_F(TLSInterface, VerificationRefusesABadChainOrAnotherNameAtTheHandshake) {
    // A valid chain for another name is refused as firmly as a bad chain:
    // the caller never gets to talk to the wrong server.
    const struct {
        const char* cert;
        const char* host;
        OSStatus status;
    } cases[] = {
        {"san", "localhost", noErr},
        {"san", "127.0.0.1", noErr},
        {"cnonly", "localhost", noErr},
        {"cnaddr", "127.0.0.1", noErr},
        {"wild", "a.test.example", noErr},
        // Each refusal says why, so the user can be told.
        {"expired", "localhost", kSSLCertificateExpiredErr},
        {"self", "localhost", kSSLCertificateSelfSignedErr},
        {"wrong", "localhost", kSSLCertificateNameErr},
        {"cnonly", "127.0.0.1", kSSLCertificateNameErr},
        {"cnaddrdns", "127.0.0.1", kSSLCertificateNameErr},
        {"wild", "a.b.test.example", kSSLCertificateNameErr},
        {"stranger", "localhost", kSSLCertificateUntrustedErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.host);
        SSL* connection = nullptr;
        DrainTranscript();
        ASSERT_EQ(Open(StartServer(c.cert), c.host, true, connection), c.status);
        std::string transcript = Joined(DrainTranscript());
        if (c.status == noErr) {
            EXPECT_EQ(Check(connection, c.host), 0);
            Release(connection);
        } else {
            EXPECT_NE(transcript.find("SSL Connect Error: "), std::string::npos) << transcript;
            // In the library's words, not only its numbers.
            EXPECT_NE(transcript.find("certificate verify failed"), std::string::npos) << transcript;
            EXPECT_NE(transcript.find("SSL Certificate verify failed: "), std::string::npos) << transcript;
        }
        vltest::StopServer(servers_.back());
    }
}

TEST_F(TLSInterface, UnreadableTrustedRootsFailOnlyWhenVerifying) {
    int port = StartServer("san");
    for (const char* file : {"/nonexistent/ca.pem", "/dev/null"}) {
        setenv("SSL_CERT_FILE", file, 1);
        SSL_CTX* context = reinterpret_cast<SSL_CTX*>(1);
        SSL* connection = reinterpret_cast<SSL*>(1);
        int s = Socket(port);
        EXPECT_EQ(SSLInterfaceEnable(s, "localhost", true, &context, &connection), kSSLCABundleErr);
        shutdown(s, SHUT_RDWR);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(connection, nullptr);
        EXPECT_EQ(Open(port, "localhost", false, connection), noErr) << file;
        // Nothing to verify against: the chain's failure, not a name's.
        HostCheckResult result = Check(connection, "localhost");
        EXPECT_NE(result, 0);
        EXPECT_NE(result, 51);
        Release(connection);
    }
    unsetenv("SSL_CERT_FILE");
    char path[1024];
    SSLTrustedRootsPath(path);
    EXPECT_STREQ(path, kSystemCABundlePath);
}

TEST_F(TLSInterface, ServerNameIsSentForNamesOnly) {
    int port = StartServer(
        "san", {"-servername", "a.test.example", "-cert2", gDir + "/wild.pem", "-key2", gDir + "/wild.key"});
    SSL* named = nullptr;
    ASSERT_EQ(Open(port, "a.test.example", true, named), noErr);
    EXPECT_EQ(SSLCheckHostName(named, "a.test.example"), 0);
    Release(named);
    // An address literal sends no name, so the server shows its default.
    SSL* address = nullptr;
    ASSERT_EQ(Open(port, "127.0.0.1", true, address), noErr);
    EXPECT_EQ(SSLCheckHostName(address, "a.test.example"), 51);
    EXPECT_EQ(Check(address, "127.0.0.1"), 0);
}

TEST_F(TLSInterface, ReadWriteAndBothKindsOfEndOfStream) {
    int port = StartServer("san");
    SSL* connection = nullptr;
    ASSERT_EQ(Open(port, "localhost", true, connection), noErr);
    char byte;
    EXPECT_EQ(SSLInterfaceRead(connection, &byte, 0), 0);
    EXPECT_EQ(SSLInterfaceWrite(connection, "", 0), noErr);
    SInt32 end = 0;
    std::string reply = Fetch(connection, end);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok", 0), 0u) << reply;
    EXPECT_EQ(end, eofErr);
    EXPECT_TRUE(SSLInterfaceCloseNotifyReceived(connection));
    EXPECT_EQ(SSLInterfaceShutdownWaiting(connection, wakeRead_), noErr);

    // A server that dies drops the socket without a close notify: still the
    // end of the stream, not a failure, and recorded as such.
    SSL* cut = nullptr;
    ASSERT_EQ(Open(port, "localhost", true, cut), noErr);
    // Let the server read the end of our handshake first: a process killed
    // with unread bytes resets the connection instead of closing it.
    usleep(300 * 1000);
    kill(-servers_.back(), SIGKILL);
    EXPECT_EQ(SSLInterfaceReadWaiting(cut, &byte, 1, wakeRead_), eofErr);
    EXPECT_FALSE(SSLInterfaceCloseNotifyReceived(cut));
    DrainTranscript();
    EXPECT_EQ(SSLInterfaceShutdown(cut), eofErr);
}

TEST_F(TLSInterface, WaitsEndWhenTheWakePipeIsWritten) {
    SSL* connection = nullptr;
    ASSERT_EQ(Open(StartServer("san"), "localhost", true, connection), noErr);
    ASSERT_EQ(write(wakeWrite_, "x", 1), 1);
    char buffer[16];
    // The server says nothing until asked.
    EXPECT_EQ(SSLInterfaceReadWaiting(connection, buffer, sizeof buffer, wakeRead_), kWaitAbortedErr);
}

TEST_F(TLSInterface, DataConnectionResumesOrShowsTheSameCertificate) {
    const std::vector<std::string> byName = {"-servername",      "a.test.example", "-cert2",
                                             gDir + "/wild.pem", "-key2",          gDir + "/wild.key",
                                             "-no_cache",        "-no_ticket"};
    struct Case {
        const char* host;
        const char* dataCert;
        std::vector<std::string> options;
        OSStatus status;
        bool reused;
    } cases[] = {
        {"localhost", "san", {}, noErr, true},
        // No resumption: the same certificate is enough, another is refused.
        {"localhost", "san", {"-no_cache", "-no_ticket"}, noErr, false},
        {"localhost", "wrong", {"-no_cache", "-no_ticket"}, kSSLHandshakeErr, false},
        // The server shows the command connection's certificate only to a
        // data connection that names the host as the command connection did.
        {"a.test.example", "san", byName, noErr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.dataCert + (c.reused ? " resumed" : " full"));
        int port = StartServer("san", c.options);
        SSL* command = nullptr;
        ASSERT_EQ(Open(port, c.host, true, command), noErr);
        // Under TLS 1.3 the resumable session arrives after the handshake.
        SInt32 end = 0;
        Fetch(command, end);
        EXPECT_EQ(SSLInterfaceShutdownWaiting(command, wakeRead_), noErr);
        SSL_SESSION* session = SSLInterfaceTakeSession(command);
        ASSERT_NE(session, nullptr);
        int dataPort = std::string(c.dataCert) == "san" ? port : StartServer(c.dataCert, c.options);
        SSL* data = nullptr;
        ASSERT_EQ(SSLInterfaceEnableFromExisting(Socket(dataPort), contexts_.back(), session, c.host, &data),
                  noErr);
        connections_.push_back(data);
        SSLInterfaceFreeSession(&session);
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(SSLInterfaceConnectWaiting(data, wakeRead_), c.status);
        EXPECT_EQ(SSL_session_reused(data) == 1, c.reused);
        EXPECT_STREQ(SSL_get_servername(data, TLSEXT_NAMETYPE_host_name), c.host);
    }
    SSL* data = reinterpret_cast<SSL*>(1);
    EXPECT_EQ(SSLInterfaceEnableFromExisting(Socket(StartServer("san")), contexts_.back(), nullptr,
                                             "localhost", &data),
              kSSLCreateErr);
    EXPECT_EQ(data, nullptr);
}

// A server may drop a data connection before its handshake (a refused RETR
// closes the port it offered); the session every later data connection
// resumes must come out of that unspoiled.
TEST_F(TLSInterface, AFailedDataHandshakeLeavesTheSessionToResume) {
    int port = StartServer("san");
    SSL* command = nullptr;
    ASSERT_EQ(Open(port, "localhost", true, command), noErr);
    SInt32 end = 0;
    Fetch(command, end);
    EXPECT_EQ(SSLInterfaceShutdownWaiting(command, wakeRead_), noErr);

    // A port that takes the connection, then ends it without a word.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof name;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&name), &length), 0);
    SSL_SESSION* session = SSLInterfaceTakeSession(command);
    ASSERT_NE(session, nullptr);
    SSL* cut = nullptr;
    ASSERT_EQ(SSLInterfaceEnableFromExisting(Socket(ntohs(name.sin_port)), contexts_.back(), session,
                                             "localhost", &cut),
              noErr);
    connections_.push_back(cut);
    SSLInterfaceFreeSession(&session);
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    shutdown(accepted, SHUT_WR);
    EXPECT_NE(SSLInterfaceConnectWaiting(cut, wakeRead_), noErr);
    close(accepted);
    close(listener);

    session = SSLInterfaceTakeSession(command);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(SSL_SESSION_is_resumable(session), 1);
    SSL* data = nullptr;
    ASSERT_EQ(SSLInterfaceEnableFromExisting(Socket(port), contexts_.back(), session, "localhost", &data),
              noErr);
    connections_.push_back(data);
    SSLInterfaceFreeSession(&session);
    EXPECT_EQ(SSLInterfaceConnectWaiting(data, wakeRead_), noErr);
    EXPECT_EQ(SSL_session_reused(data), 1);
}

} // namespace
