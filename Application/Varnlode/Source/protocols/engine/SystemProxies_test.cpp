// The system proxies as the environment gives them, and the proxy each kind
// of session takes.
#include "protocols/engine/SystemProxies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both spellings are cleared around each test, so that proxies set on the machine running the
// tests can't change the results.
const char* const kVariables[] = {"ftp_proxy",   "FTP_PROXY",   "http_proxy", "HTTP_PROXY",
                                  "https_proxy", "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

class SystemProxiesTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* name : kVariables)
            unsetenv(name);
    }
    // Clears first, so the list given is the whole proxy environment and nothing stays from an
    // earlier call in the same test.
    static void Set(const std::vector<std::pair<const char*, const char*>>& variables) {
        Clear();
        for (const auto& [name, value] : variables)
            setenv(name, value, 1);
    }
};

TEST_F(SystemProxiesTest, ExceptionsMatchTheDomainAndEveryHostInsideIt) {
    // The entries cover the "*." and "." prefixes, a space after a comma, a bare domain and a name
    // without a dot.
    Set({{"http_proxy", "proxy.example:3128"},
         {"no_proxy", "*.inner.example, .dot.example,plain.example,solo"}});
    // "notplain.example" fails because it doesn't end with ".plain.example", "Plain.example"
    // because of its capital, and "example" because a parent domain is not inside its child.
    const struct {
        const char* host;
        bool direct;
    } cases[] = {
        {"inner.example", true},
        {"a.inner.example", true},
        {"a.b.inner.example", true},
        {"dot.example", true},
        {"x.dot.example", true},
        {"plain.example:8080", true},
        {"x.plain.example", true},
        {"notplain.example", false},
        {"Plain.example", false},
        {"solo", true},
        {"other", false},
        {"example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProxyExceptionMatches(String255(c.host)), c.direct) << c.host;
    Clear();
    EXPECT_FALSE(ProxyExceptionMatches(String255("solo"))) << "no settings: no exception";
}

TEST_F(SystemProxiesTest, EachKindOfSessionTakesItsProxy) {
    // The HTTP proxy is given as a URL and is expected back as "web.example:3128", without scheme
    // or slash; the FTP proxy has no port and must come back without one.
    Set({{"http_proxy", "http://web.example:3128/"},
         {"https_proxy", "tunnel.example:8443"},
         {"ftp_proxy", "ftp.proxy.example"},
         {"no_proxy", "direct.example"}});
    // SFTP is in no proxied group, and "direct.example:443" matches the exception once its port is
    // cut off.
    const struct {
        ProtocolKind kind;
        const char* host;
        const char* proxy; // empty: none
    } cases[] = {
        {kProtocolHTTP, "h.example:80", "web.example:3128"},
        {kProtocolWebDAV, "h.example:80", "web.example:3128"},
        {kProtocolHTTPS, "h.example:443", "tunnel.example:8443"},
        {kProtocolWebDAVS, "h.example:443", "tunnel.example:8443"},
        {kProtocolS3, "s3.example:443", "tunnel.example:8443"},
        {kProtocolCloudFiles, "h.example:443", "tunnel.example:8443"},
        {kProtocolFTP, "h.example:21", "ftp.proxy.example"},
        {kProtocolSFTP, "h.example:22", ""},
        {kProtocolHTTPS, "direct.example:443", ""},
        {kProtocolFTP, "direct.example:21", ""},
    };
    for (const auto& c : cases) {
        // A fresh session for each case, so a proxy host found for one can't pass for the result
        // of the next.
        ProtocolSession s;
        s.kind = c.kind;
        s.host = c.host;
        ChooseSessionProxy(s);
        EXPECT_EQ(s.proxyHost.Str(), c.proxy) << c.kind << " " << c.host;
        // An empty proxy text starts with its terminating 0, so this expects viaProxy exactly
        // where a proxy is named.
        EXPECT_EQ(s.viaProxy, *c.proxy != 0) << c.kind << " " << c.host;
    }
    // Without https_proxy a TLS session goes direct: never to the HTTP proxy.
    unsetenv("https_proxy");
    // http_proxy is still set at this point, so a fallback to it would show up as a proxy host.
    ProtocolSession s;
    s.kind = kProtocolHTTPS;
    s.host = "h.example:443";
    ChooseSessionProxy(s);
    EXPECT_FALSE(s.viaProxy);
    EXPECT_TRUE(s.proxyHost.Empty());
}

TEST_F(SystemProxiesTest, TheFTPProxyComesWithoutAPortUnlessTheSettingsNameOne) {
    String255 host;
    // A value the function has to overwrite: it writes 0 before it looks at the settings, even
    // when it then returns false.
    UInt16 port = 99;
    EXPECT_FALSE(GetSystemFTPProxy(host, port));
    Set({{"ftp_proxy", "ftp.proxy.example"}});
    EXPECT_TRUE(GetSystemFTPProxy(host, port));
    EXPECT_EQ(host.Str(), "ftp.proxy.example");
    EXPECT_EQ(port, 0);
    Set({{"ftp_proxy", "http://web.example:3128"}});
    EXPECT_FALSE(GetSystemFTPProxy(host, port)) << "a web proxy does not speak FTP";
}

} // namespace
