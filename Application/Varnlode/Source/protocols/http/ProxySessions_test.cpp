// HTTP sessions through tinyproxy, chosen from the environment's proxies as
// the desktop sets them: clear requests name their whole URL to the HTTP
// proxy, TLS requests go through the HTTPS proxy's CONNECT tunnel with the
// server's own certificate checked, and hosts of no_proxy are reached
// directly. A proxy that asks for an account (tinyproxy's BasicAuth,
// apache2's forward proxy behind Digest) gets the one its variable names.
#include "protocols/engine/SystemProxies.h"
#include "core/MyDigests.h"
#include "protocols/http/HTTPSessionsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ProxySessions : public HTTPEngineTest {
protected:
    void SetUp() override {
        if (access("/usr/bin/tinyproxy", X_OK) != 0)
            GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(HTTPEngineTest::SetUp());
        InstallSystemProxies();
        top_ = vltest::MakeServedFolder("vl-proxy");
        ASSERT_FALSE(top_.empty());
        vltest::TestCertificates certificates(top_);
        ASSERT_TRUE(certificates.MakeAuthority());
        ASSERT_TRUE(certificates.MakeLeaf("localhost", "x", "DNS:localhost"));
        ASSERT_TRUE(certificates.MakeLeaf("other", "x", "DNS:other.example"));
        setenv("SSL_CERT_FILE", certificates.Path("ca.pem").c_str(), 1);
        for (const char* sub : {"/plain", "/tls", "/other"})
            mkdir((top_ + sub).c_str(), 0755);
        ASSERT_TRUE(plain_.Start(top_ + "/plain"));
        ASSERT_TRUE(tls_.Start(top_ + "/tls", certificates.Path("localhost.pem"),
                               certificates.Path("localhost.key")));
        ASSERT_TRUE(
            other_.Start(top_ + "/other", certificates.Path("other.pem"), certificates.Path("other.key")));

        ASSERT_NO_FATAL_FAILURE(StartTinyproxy(""));
        const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort_);
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
        unsetenv("no_proxy");
    }
    // tinyproxy with the configuration's extra lines, in place of the last
    // one. Every port may be tunnelled to: no ConnectPort lines.
    void StartTinyproxy(const std::string& extra) {
        vltest::StopServer(proxy_);
        std::remove((top_ + "/tinyproxy.log").c_str());
        proxyPort_ = vltest::FreePort();
        std::ofstream(top_ + "/tinyproxy.conf") << "Port " << proxyPort_ << "\nListen 127.0.0.1\nTimeout 60\n"
                                                << "LogFile \"" << top_ << "/tinyproxy.log\"\nLogLevel Info\n"
                                                << "MaxClients 20\nAllow 127.0.0.1\n"
                                                << extra;
        proxy_ = vltest::SpawnServer({"tinyproxy", "-d", "-c", top_ + "/tinyproxy.conf"});
        ASSERT_GT(proxy_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(proxyPort_));
    }
    // Both proxies at `proxy` ("scheme://account@host:port").
    static void UseProxies(const std::string& proxy) {
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
    }
    // How often the text is in the proxy's log.
    int Logged(const std::string& text) {
        const std::string log = ProxyLog();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    void TearDown() override {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
            unsetenv(name);
        vltest::StopServer(proxy_);
        vltest::StopServer(apache_);
        unsetenv("SSL_CERT_FILE");
        HTTPEngineTest::TearDown();
        if (!top_.empty())
            vltest::RemoveTree(top_);
    }
    std::string ProxyLog() { return vltest::ReadWholeFile(top_ + "/tinyproxy.log"); }

    std::string top_;
    int proxyPort_ = 0;
    pid_t proxy_ = -1;
    pid_t apache_ = -1; // a proxy of a test's own
    ScriptedHTTPServer plain_, tls_, other_;
};

TEST_F(ProxySessions, ClearRequestsNameTheirURLAndTLSGoesThroughATunnel) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(plain_.Port());
    EXPECT_EQ(Get("hDN " + plain + "/b", "b", 1).status, noErr);
    EXPECT_EQ(Downloaded("b"), "/b");
    EXPECT_NE(ProxyLog().find("GET " + plain + "/b HTTP/1.1"), std::string::npos) << ProxyLog();

    const std::string secure = "localhost:" + std::to_string(tls_.Port());
    EXPECT_EQ(Get("gDN https://" + secure + "/c", "c", 2).status, noErr);
    EXPECT_EQ(Downloaded("c"), "/c");
    EXPECT_NE(ProxyLog().find("CONNECT " + secure + " HTTP/1.1"), std::string::npos) << ProxyLog();
    EXPECT_EQ(ProxyLog().find("GET https://"), std::string::npos)
        << "a TLS request never goes to the proxy in clear";
    EXPECT_NE(transcript_.find("GET /c HTTP/1.1"), std::string::npos);

    // Through the tunnel the server's certificate is checked as without one.
    EXPECT_EQ(Get("gDN https://localhost:" + std::to_string(other_.Port()) + "/c", "wrong", 3).status,
              kSSLCertificateNameErr);
}

TEST_F(ProxySessions, HostsOfNoProxyAreReachedDirectly) {
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_EQ(Get("hDN http://127.0.0.1:" + std::to_string(plain_.Port()) + "/b", "b", 1).status, noErr);
    EXPECT_EQ(Get("gDN https://localhost:" + std::to_string(tls_.Port()) + "/c", "c", 2).status, noErr);
    EXPECT_EQ(ProxyLog().find("Request (file descriptor"), std::string::npos) << ProxyLog();
    EXPECT_EQ(plain_.Requests().size(), 1u);
    EXPECT_EQ(tls_.Requests().size(), 1u);
}

// A proxy that asks for an account gets the one its variable names, in a
// clear request and in a tunnel's CONNECT, never in the transcript's clear
// text; without one the request fails with -407. An account it refuses is
// sent once, never again: tinyproxy refuses with a server's 401, which a
// clear request takes as the server's (no web password is at hand here) and
// a tunnel fails with.
TEST_F(ProxySessions, AProxyThatAsksForAnAccountGetsTheVariablesOne) {
    ASSERT_NO_FATAL_FAILURE(StartTinyproxy("BasicAuth proxyuser pr0xy.pass\n"));
    const std::string at = "127.0.0.1:" + std::to_string(proxyPort_);
    const std::string plain = "http://127.0.0.1:" + std::to_string(plain_.Port());
    const std::string secure = "localhost:" + std::to_string(tls_.Port());
    const struct {
        const char* account;
        OSStatus clear, tunnel;
        int asked; // times each request went to the proxy
    } cases[] = {
        {"", kHTTPProxyRefusedErr, kHTTPProxyRefusedErr, 1},
        {"proxyuser:wrong@", userCanceledErr, -401, 2},
        {"proxyuser:pr0xy%2Epass@", noErr, noErr, 2},
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        // Each case from a proxy that has not challenged yet.
        SInt32 code = 0;
        StartAuthSessions(code);
        UseProxies(std::string("http://") + c.account + at);
        const int before = Logged("GET " + plain + "/b"), tunnels = Logged("CONNECT " + secure);
        const std::string name = "b" + std::to_string(refCon);
        EXPECT_EQ(Get("hDN " + plain + "/b", name, refCon++).status, c.clear);
        EXPECT_EQ(Logged("GET " + plain + "/b") - before, c.asked) << ProxyLog();
        EXPECT_EQ(Get("gDN https://" + secure + "/c", name + "c", refCon++).status, c.tunnel);
        EXPECT_EQ(Logged("CONNECT " + secure) - tunnels, c.asked) << ProxyLog();
        if (c.clear == noErr) {
            EXPECT_EQ(Downloaded(name), "/b");
            EXPECT_EQ(Downloaded(name + "c"), "/c");
        }
    }
    // Once the proxy has challenged, a request carries the account at once.
    const int before = Logged("GET " + plain + "/b");
    EXPECT_EQ(Get("hDN " + plain + "/b", "again", refCon++).status, noErr);
    EXPECT_EQ(Logged("GET " + plain + "/b") - before, 1);
    // The transcript says that the account went, and never what it is.
    EXPECT_NE(transcript_.find("Proxy-Authorization: Basic *****"), std::string::npos) << transcript_;
    SafeStr<400> encoded;
    Base64Encode(String255("proxyuser:pr0xy.pass"), encoded);
    EXPECT_EQ(transcript_.find(encoded.Str()), std::string::npos);
    EXPECT_EQ(transcript_.find("pr0xy"), std::string::npos);
    // A proxy's 407 is no server's 401: the web password window is never asked.
    EXPECT_EQ(plain_.Requests().size(), 2u);
    EXPECT_EQ(tls_.Requests().size(), 1u);
}

// apache2 as a forward proxy behind Digest: the challenge is answered with
// Digest, in a clear request and in a tunnel's CONNECT.
TEST_F(ProxySessions, ADigestProxyIsAnsweredWithDigest) {
    if (access("/usr/sbin/apache2", X_OK) != 0)
        GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
    const std::string folder = top_ + "/apache";
    mkdir(folder.c_str(), 0755);
    std::string digest;
    {
        String255 hex;
        MD5HexString(hex, String255("digester:proxy place:d1gest"));
        digest = hex.Str();
    }
    vltest::WriteWholeFile(folder + "/htdigest", "digester:proxy place:" + digest + "\n");
    const int port = vltest::FreePort();
    std::ostringstream conf;
    conf << vltest::ApacheConfigHead(folder, port,
                                     {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                                      "auth_digest", "proxy", "proxy_http", "proxy_connect"})
         << "LogFormat \"%m|%U|%>s\" seen\nCustomLog logs/access.log seen\n"
         << "ProxyRequests On\nAllowCONNECT " << tls_.Port() << "\n"
         << "<Proxy \"*\">\n  AuthType Digest\n  AuthName \"proxy place\"\n  AuthDigestProvider file\n"
         << "  AuthUserFile " << vltest::ApacheQuoted(folder + "/htdigest")
         << "\n  Require valid-user\n</Proxy>\n";
    apache_ = vltest::StartApache(folder, conf.str());
    ASSERT_GT(apache_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port)) << vltest::ReadWholeFile(folder + "/logs/error.log");
    UseProxies("http://digester:d1gest@127.0.0.1:" + std::to_string(port));
    const std::string plain = "http://127.0.0.1:" + std::to_string(plain_.Port());
    EXPECT_EQ(Get("hDN " + plain + "/b", "b", 1).status, noErr);
    EXPECT_EQ(Downloaded("b"), "/b");
    EXPECT_EQ(Get("gDN https://localhost:" + std::to_string(tls_.Port()) + "/c", "c", 2).status, noErr);
    EXPECT_EQ(Downloaded("c"), "/c");
    // The second clear request carries the proxy's Digest at once.
    EXPECT_EQ(Get("hDN " + plain + "/b", "b2", 3).status, noErr);
    const std::string seen = vltest::ReadWholeFile(folder + "/logs/access.log");
    vltest::StopServer(apache_);
    EXPECT_NE(transcript_.find("Proxy-Authorization: Digest *****"), std::string::npos) << transcript_;
    EXPECT_EQ(transcript_.find("d1gest"), std::string::npos);
    int refused = 0;
    for (size_t at = seen.find("|407"); at != std::string::npos; at = seen.find("|407", at + 1))
        ++refused;
    EXPECT_EQ(refused, 2) << seen; // the first clear request and the tunnel, once each
    EXPECT_EQ(plain_.Requests().size(), 2u);
}

} // namespace
