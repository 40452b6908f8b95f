#include "SystemConfiguration/SystemConfiguration.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

const CFStringRef kSCPropNetProxiesHTTPEnable = CFSTR("HTTPEnable");
const CFStringRef kSCPropNetProxiesHTTPProxy = CFSTR("HTTPProxy");
const CFStringRef kSCPropNetProxiesHTTPPort = CFSTR("HTTPPort");
const CFStringRef kSCPropNetProxiesHTTPSEnable = CFSTR("HTTPSEnable");
const CFStringRef kSCPropNetProxiesHTTPSProxy = CFSTR("HTTPSProxy");
const CFStringRef kSCPropNetProxiesHTTPSPort = CFSTR("HTTPSPort");
const CFStringRef kSCPropNetProxiesHTTPUser = CFSTR("HTTPUser");
const CFStringRef kSCPropNetProxiesHTTPPassword = CFSTR("HTTPPassword");
const CFStringRef kSCPropNetProxiesHTTPSUser = CFSTR("HTTPSUser");
const CFStringRef kSCPropNetProxiesHTTPSPassword = CFSTR("HTTPSPassword");
const CFStringRef kSCPropNetProxiesFTPEnable = CFSTR("FTPEnable");
const CFStringRef kSCPropNetProxiesFTPProxy = CFSTR("FTPProxy");
const CFStringRef kSCPropNetProxiesFTPPort = CFSTR("FTPPort");
const CFStringRef kSCPropNetProxiesFTPPassive = CFSTR("FTPPassive");
const CFStringRef kSCPropNetProxiesExceptionsList = CFSTR("ExceptionsList");
const CFStringRef kSCPropNetProxiesExcludeSimpleHostnames = CFSTR("ExcludeSimpleHostnames");

namespace {

// The store holds nothing: the settings are read afresh at every copy. It is
// a CF object so that callers release it as they would any other.
CFStringRef gStoreName = CFSTR("SCDynamicStore");

struct ProxyValue {
    bool set = false; // the variable exists and is not empty
    std::string scheme;
    std::string host;
    SInt32 port = -1; // -1: none named
    bool hasAccount = false;
    std::string user, password; // percent escapes decoded
};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XX" escapes decoded; an escape that is not one stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of the first of the names that is set, from the table.
const char* Lookup(const char* const* environment, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const size_t length = std::strlen(name);
        for (const char* const* e = environment; e && *e; ++e)
            if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=')
                return *e + length + 1;
    }
    return nullptr;
}

ProxyValue ParseProxy(const char* value) {
    ProxyValue proxy;
    if (!value)
        return proxy;
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return proxy;
    proxy.set = true;
    if (auto sep = text.find("://"); sep != std::string_view::npos) {
        for (char c : text.substr(0, sep))
            proxy.scheme += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        text.remove_prefix(sep + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view account = text.substr(0, at);
        const size_t colon = account.find(':');
        proxy.hasAccount = true;
        proxy.user = PercentDecoded(account.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.password = PercentDecoded(account.substr(colon + 1));
        text.remove_prefix(at + 1);
    }
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // An IPv6 address in brackets; the host keeps them off.
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return proxy;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() == ':')
            port = rest.substr(1);
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    proxy.host = std::string(host);
    if (!port.empty()) {
        SInt32 number = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || number > 65535) {
                number = -1;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (number >= 0 && number <= 65535)
            proxy.port = number;
    }
    return proxy;
}

void SetNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value) {
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    if (number) {
        CFDictionarySetValue(dict, key, number);
        CFRelease(number);
    }
}

void SetString(CFMutableDictionaryRef dict, CFStringRef key, const std::string& value) {
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                                 CFIndex(value.size()), kCFStringEncodingUTF8, false);
    if (string) {
        CFDictionarySetValue(dict, key, string);
        CFRelease(string);
    }
}

void AddProxy(CFMutableDictionaryRef dict, const ProxyValue& proxy, bool usable, bool allOff,
              CFStringRef enable, CFStringRef host, CFStringRef port, CFStringRef user = nullptr,
              CFStringRef password = nullptr) {
    const bool on = proxy.set && usable && !allOff && !proxy.host.empty();
    SetNumber(dict, enable, on ? 1 : 0);
    if (!on)
        return;
    SetString(dict, host, proxy.host);
    if (proxy.port >= 0)
        SetNumber(dict, port, proxy.port);
    if (user != nullptr && proxy.hasAccount && !proxy.user.empty()) {
        SetString(dict, user, proxy.user);
        SetString(dict, password, proxy.password);
    }
}

} // namespace

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack,
                                       SCDynamicStoreContext*) {
    CFStringRef store = CFStringCreateCopy(nullptr, name ? name : gStoreName);
    return reinterpret_cast<SCDynamicStoreRef>(store);
}

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef) {
    return SCCreateProxiesFromEnvironment(environ);
}

CFDictionaryRef SCCreateProxiesFromEnvironment(const char* const* environment) {
    const char* ftp = Lookup(environment, {"ftp_proxy", "FTP_PROXY"});
    const char* http = Lookup(environment, {"http_proxy", "HTTP_PROXY"});
    const char* https = Lookup(environment, {"https_proxy", "HTTPS_PROXY"});
    const char* noProxy = Lookup(environment, {"no_proxy", "NO_PROXY"});
    if (!ftp && !http && !https && !noProxy)
        return nullptr;

    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (!dict)
        return nullptr;

    std::vector<std::string> exceptions;
    bool allOff = false;
    if (noProxy) {
        std::string_view list(noProxy);
        while (!list.empty()) {
            const size_t comma = list.find(',');
            std::string_view entry = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
                entry.remove_prefix(1);
            while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
                entry.remove_suffix(1);
            if (entry == "*")
                allOff = true;
            else if (!entry.empty())
                exceptions.emplace_back(entry);
        }
    }

    const ProxyValue ftpProxy = ParseProxy(ftp);
    const ProxyValue httpProxy = ParseProxy(http);
    const ProxyValue httpsProxy = ParseProxy(https);
    AddProxy(dict, ftpProxy, ftpProxy.scheme.empty() || ftpProxy.scheme == "ftp", allOff,
             kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy, kSCPropNetProxiesFTPPort);
    AddProxy(dict, httpProxy, true, allOff, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
             kSCPropNetProxiesHTTPPort, kSCPropNetProxiesHTTPUser, kSCPropNetProxiesHTTPPassword);
    AddProxy(dict, httpsProxy, true, allOff, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
             kSCPropNetProxiesHTTPSPort, kSCPropNetProxiesHTTPSUser, kSCPropNetProxiesHTTPSPassword);
    SetNumber(dict, kSCPropNetProxiesFTPPassive, 1);

    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array) {
        for (const auto& e : exceptions) {
            CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(e.data()),
                                                    CFIndex(e.size()), kCFStringEncodingUTF8, false);
            if (s) {
                CFArrayAppendValue(array, s);
                CFRelease(s);
            }
        }
        CFDictionarySetValue(dict, kSCPropNetProxiesExceptionsList, array);
        CFRelease(array);
    }
    return dict;
}
