// HTTP sessions through tinyproxy, chosen from the environment's proxies as
// the desktop sets them: clear requests name their whole URL to the HTTP
// proxy, TLS requests go through the HTTPS proxy's CONNECT tunnel with the
// server's own certificate checked, and hosts of no_proxy are reached
// directly.
#include "protocols/engine/SystemProxies.h"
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

        // Every port may be tunnelled to: no ConnectPort lines.
        proxyPort_ = vltest::FreePort();
        std::ofstream(top_ + "/tinyproxy.conf") << "Port " << proxyPort_ << "\nListen 127.0.0.1\nTimeout 60\n"
                                                << "LogFile \"" << top_ << "/tinyproxy.log\"\nLogLevel Info\n"
                                                << "MaxClients 20\nAllow 127.0.0.1\n";
        proxy_ = vltest::SpawnServer({"tinyproxy", "-d", "-c", top_ + "/tinyproxy.conf"});
        ASSERT_GT(proxy_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(proxyPort_));
        const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort_);
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
        unsetenv("no_proxy");
    }
    void TearDown() override {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
            unsetenv(name);
        vltest::StopServer(proxy_);
        unsetenv("SSL_CERT_FILE");
        HTTPEngineTest::TearDown();
        if (!top_.empty())
            vltest::RemoveTree(top_);
    }
    std::string ProxyLog() { return vltest::ReadWholeFile(top_ + "/tinyproxy.log"); }

    std::string top_;
    int proxyPort_ = 0;
    pid_t proxy_ = -1;
    HTTPStub plain_, tls_, other_;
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
              kSSLHandshakeErr);
}

TEST_F(ProxySessions, HostsOfNoProxyAreReachedDirectly) {
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_EQ(Get("hDN http://127.0.0.1:" + std::to_string(plain_.Port()) + "/b", "b", 1).status, noErr);
    EXPECT_EQ(Get("gDN https://localhost:" + std::to_string(tls_.Port()) + "/c", "c", 2).status, noErr);
    EXPECT_EQ(ProxyLog().find("Request (file descriptor"), std::string::npos) << ProxyLog();
    EXPECT_EQ(plain_.Requests().size(), 1u);
    EXPECT_EQ(tls_.Requests().size(), 1u);
}

} // namespace
