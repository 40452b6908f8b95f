#include "SystemConfiguration/SystemConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return "<none>";
    char buffer[512];
    CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

SInt32 Number(CFDictionaryRef dict, CFStringRef key) {
    auto value = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, key));
    SInt32 n = -1;
    if (value)
        CFNumberGetValue(value, kCFNumberSInt32Type, &n);
    return n;
}

CFDictionaryRef FromTable(std::vector<const char*> entries) {
    entries.push_back(nullptr);
    return SCCreateProxiesFromEnvironment(entries.data());
}

TEST(ProxySettingsTest, NoVariablesGiveNoDictionary) {
    EXPECT_EQ(FromTable({"PATH=/bin", "http_proxyish=x"}), nullptr);
}

TEST(ProxySettingsTest, VariablesBecomeTheSystemKeys) {
    struct Case {
        std::vector<const char*> env;
        CFStringRef enable, host, port;
        SInt32 enabled;
        const char* hostText;
        SInt32 portNumber; // -1: absent
    } cases[] = {
        {{"http_proxy=http://proxy.example:3128/"},
         kSCPropNetProxiesHTTPEnable,
         kSCPropNetProxiesHTTPProxy,
         kSCPropNetProxiesHTTPPort,
         1,
         "proxy.example",
         3128},
        {{"HTTP_PROXY=upper:8080", "http_proxy=lower:8081"},
         kSCPropNetProxiesHTTPEnable,
         kSCPropNetProxiesHTTPProxy,
         kSCPropNetProxiesHTTPPort,
         1,
         "lower",
         8081},
        {{"HTTPS_PROXY=https://user:secret@secure.example"},
         kSCPropNetProxiesHTTPSEnable,
         kSCPropNetProxiesHTTPSProxy,
         kSCPropNetProxiesHTTPSPort,
         1,
         "secure.example",
         -1},
        {{"https_proxy=[::1]:9000"},
         kSCPropNetProxiesHTTPSEnable,
         kSCPropNetProxiesHTTPSProxy,
         kSCPropNetProxiesHTTPSPort,
         1,
         "::1",
         9000},
        {{"ftp_proxy=ftp://gate.example:2121"},
         kSCPropNetProxiesFTPEnable,
         kSCPropNetProxiesFTPProxy,
         kSCPropNetProxiesFTPPort,
         1,
         "gate.example",
         2121},
        {{"ftp_proxy=gate.example"},
         kSCPropNetProxiesFTPEnable,
         kSCPropNetProxiesFTPProxy,
         kSCPropNetProxiesFTPPort,
         1,
         "gate.example",
         -1},
        // An HTTP proxy cannot carry the FTP proxy's login.
        {{"ftp_proxy=http://web.example:3128"},
         kSCPropNetProxiesFTPEnable,
         kSCPropNetProxiesFTPProxy,
         kSCPropNetProxiesFTPPort,
         0,
         "<none>",
         -1},
        {{"http_proxy=", "no_proxy=x"},
         kSCPropNetProxiesHTTPEnable,
         kSCPropNetProxiesHTTPProxy,
         kSCPropNetProxiesHTTPPort,
         0,
         "<none>",
         -1},
        {{"http_proxy=p:80", "no_proxy=*"},
         kSCPropNetProxiesHTTPEnable,
         kSCPropNetProxiesHTTPProxy,
         kSCPropNetProxiesHTTPPort,
         0,
         "<none>",
         -1},
    };
    for (const auto& c : cases) {
        CFDictionaryRef dict = FromTable(c.env);
        ASSERT_NE(dict, nullptr) << c.env[0];
        EXPECT_EQ(Number(dict, c.enable), c.enabled) << c.env[0];
        EXPECT_EQ(Text(CFDictionaryGetValue(dict, c.host)), c.hostText) << c.env[0];
        EXPECT_EQ(Number(dict, c.port), c.portNumber) << c.env[0];
        EXPECT_EQ(Number(dict, kSCPropNetProxiesFTPPassive), 1);
        CFRelease(dict);
    }
}

// A web proxy's account comes with it, its escapes decoded: the last "@"
// ends it and the first ":" in it ends the user.
TEST(ProxySettingsTest, AWebProxysAccountComesUnderItsKeys) {
    const struct {
        const char* env;
        CFStringRef user, password;
        const char* userText;
        const char* passwordText;
    } cases[] = {
        {"http_proxy=http://u%40x:p%3Aw%zz@h.example:3128/", kSCPropNetProxiesHTTPUser,
         kSCPropNetProxiesHTTPPassword, "u@x", "p:w%zz"},
        {"https_proxy=a:b@c@h.example", kSCPropNetProxiesHTTPSUser, kSCPropNetProxiesHTTPSPassword, "a",
         "b@c"},
        {"https_proxy=only@h.example", kSCPropNetProxiesHTTPSUser, kSCPropNetProxiesHTTPSPassword, "only",
         ""},
        {"http_proxy=h.example:3128", kSCPropNetProxiesHTTPUser, kSCPropNetProxiesHTTPPassword, "<none>",
         "<none>"},
        {"http_proxy=:secret@h.example", kSCPropNetProxiesHTTPUser, kSCPropNetProxiesHTTPPassword, "<none>",
         "<none>"},
    };
    for (const auto& c : cases) {
        CFDictionaryRef dict = FromTable({c.env});
        ASSERT_NE(dict, nullptr) << c.env;
        EXPECT_EQ(Text(CFDictionaryGetValue(dict, c.user)), c.userText) << c.env;
        EXPECT_EQ(Text(CFDictionaryGetValue(dict, c.password)), c.passwordText) << c.env;
        CFRelease(dict);
    }
}

TEST(ProxySettingsTest, NoProxyBecomesTheExceptionsList) {
    CFDictionaryRef dict = FromTable({"NO_PROXY=localhost, .example.com,,*.corp ,10.0.0.1"});
    ASSERT_NE(dict, nullptr);
    auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, kSCPropNetProxiesExceptionsList));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> entries;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
        entries.push_back(Text(CFArrayGetValueAtIndex(list, i)));
    EXPECT_EQ(entries, (std::vector<std::string>{"localhost", ".example.com", "*.corp", "10.0.0.1"}));
    EXPECT_EQ(Number(dict, kSCPropNetProxiesHTTPEnable), 0);
    CFRelease(dict);
}

TEST(ProxySettingsTest, StoreReadsTheProgramsEnvironment) {
    for (const char* name : {"ftp_proxy", "FTP_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("test"), nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(SCDynamicStoreCopyProxies(store), nullptr);
    setenv("http_proxy", "http://127.0.0.1:8888", 1);
    CFDictionaryRef dict = SCDynamicStoreCopyProxies(store);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(Text(CFDictionaryGetValue(dict, kSCPropNetProxiesHTTPProxy)), "127.0.0.1");
    EXPECT_EQ(Number(dict, kSCPropNetProxiesHTTPPort), 8888);
    CFRelease(dict);
    CFRelease(store);
    unsetenv("http_proxy");
}

} // namespace
