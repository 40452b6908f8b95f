/*
 * Looks up the desktop's proxy settings and turns them into a host text, with a port and an
 * account where the settings or the keychain give them. InstallSystemProxies hands
 * ChooseSessionProxy to the engine; for a session it asks ProxyExceptionMatches first, then
 * GetWebProxy or GetSystemFTPProxyWithAccount, depending on the protocol kind. No settings are
 * kept between calls: each lookup copies them into its own ProxySettings, so a change on the
 * desktop can show in the next lookup.
 */
#include "protocols/engine/SystemProxies.h"

#include "Security/Security.h"
#include "core/MyCFUtilities.h"
#include "core/MyHostHelpers.h"
#include "core/MyProcesses.h"
#include "core/MyStringUtils.h"
#include "model/Keychain.h"
#include "protocols/engine/ProtocolEngine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The settings, released when it goes.
struct ProxySettings {
    CFDictionaryRef dict = nullptr;
    ProxySettings() {
        // A failed copy leaves dict null, so users of the struct test that one pointer instead of
        // a status.
        if (MySCDynamicStoreCopyProxies(dict) != noErr)
            dict = nullptr;
    }
    ~ProxySettings() {
        if (dict != nullptr)
            CFRelease(dict);
    }
    // A copy would release the same dictionary a second time.
    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;
};

// A missing or unreadable key counts as off, and so does a number other than 1.
Boolean Enabled(CFDictionaryRef dict, const char* key) {
    UInt16 on = 0;
    return MyCFDictionaryGetUInt16(dict, String255(key), on) == noErr && on == 1;
}

// The host of the web proxy under the keys (its name is the keys' prefix),
// with ":port" when one is named; with `user`, also the proxy's account,
// both empty unless the settings name a user and both fit: a cut password
// would only be refused.
Boolean GetWebProxy(const std::string& kind, SafeString& host, SafeString* user = nullptr,
                    SafeString* password = nullptr) {
    ProxySettings settings;
    // The kind "HTTPS" reads HTTPSEnable, HTTPSProxy, HTTPSPort, HTTPSUser and HTTPSPassword.
    if (settings.dict == nullptr || !Enabled(settings.dict, (kind + "Enable").c_str()))
        return false;
    String255 proxy;
    if (MyCFDictionaryGetPascalString(settings.dict, String255(kind + "Proxy"), proxy) != noErr ||
        proxy.Empty())
        return false;
    UInt16 port = 0;
    // A missing or zero port is no failure: "web.example" with 3128 becomes "web.example:3128",
    // without a port it stays bare.
    if (MyCFDictionaryGetUInt16(settings.dict, String255(kind + "Port"), port) == noErr && port != 0)
        AppendPortToHost(proxy, port);
    host.Assign(proxy);
    // A caller that passes `user` must pass `password` too, since only `user` is tested for null.
    if (user != nullptr) {
        String2502 name, secret;
        user->length = password->length = 0;
        // The account is taken whole or not at all: a name whose password can't be read is
        // dropped, while an empty password that was read is accepted.
        if (MyCFDictionaryGetPascalString(settings.dict, String255(kind + "User"), name) == noErr &&
            MyCFDictionaryGetPascalString(settings.dict, String255(kind + "Password"), secret) == noErr &&
            !name.Empty() && UInt32(name.length) <= user->capacity &&
            UInt32(secret.length) <= password->capacity) {
            user->Assign(name);
            password->Assign(secret);
        }
    }
    return true;
}

Boolean IsClearWebKind(ProtocolKind kind) {
    return kind == kProtocolHTTP || kind == kProtocolWebDAV;
}

// A kind found neither here nor in IsClearWebKind gets no web proxy, so a new protocol over HTTP
// has to be added to one of the two.
Boolean IsTLSWebKind(ProtocolKind kind) {
    return kind == kProtocolHTTPS || kind == kProtocolWebDAVS || kind == kProtocolS3 ||
           kind == kProtocolCloudFiles || kind == kProtocolGoogleStorage;
}

} // namespace

Boolean GetSystemFTPProxy(SafeString& host, UInt16& port) {
    port = 0;
    ProxySettings settings;
    if (settings.dict == nullptr || !Enabled(settings.dict, "FTPEnable"))
        return false;
    String255 proxy;
    if (MyCFDictionaryGetPascalString(settings.dict, String255("FTPProxy"), proxy) != noErr || proxy.Empty())
        return false;
    // The result is ignored because the port is optional; it was set to 0 at the start.
    MyCFDictionaryGetUInt16(settings.dict, String255("FTPPort"), port);
    host.Assign(proxy);
    return true;
}

Boolean GetSystemFTPProxyWithAccount(SafeString& host, SafeString& user, SafeString& password) {
    UInt16 port = 0;
    if (!GetSystemFTPProxy(host, port))
        return false;
    // The keychain is searched by the bare host name, so this has to come before the port is
    // appended.
    GetProxyKeychainPassword(host, user, password);
    if (port != 0)
        AppendPortToHost(host, port);
    return true;
}

void GetProxyKeychainPassword(const SafeString& host, SafeString& user, SafeString& password) {
    const std::string_view server = host.View();
    UInt32 protocol = kKeychainFTPProxy;
    // The search names only the protocol and the server, hence an item matches whatever its port.
    // The server attribute points into the bytes of `host` without copying them.
    SecKeychainAttribute wanted[] = {
        {kSecProtocolItemAttr, sizeof protocol, &protocol},
        {kSecServerItemAttr, UInt32(server.size()), const_cast<char*>(server.data())},
    };
    SecKeychainAttributeList list = {2, wanted};
    SecKeychainSearchRef search = nullptr;
    if (SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search) !=
        noErr)
        return;
    SecKeychainItemRef item = nullptr;
    if (SecKeychainSearchCopyNext(search, &item) == noErr) {
        // The account goes in empty and the call fills in its pointer and length. That memory
        // belongs to the keychain until SecKeychainItemFreeContent, so both strings are copied out
        // first.
        SecKeychainAttribute account[] = {{kSecAccountItemAttr, 0, nullptr}};
        SecKeychainAttributeList accountList = {1, account};
        UInt32 length = 0;
        void* data = nullptr;
        if (SecKeychainItemCopyContent(item, nullptr, &accountList, &length, &data) == noErr) {
            // A null pointer counts as length 0, and at most 255 bytes are taken.
            user.Assign(static_cast<const char*>(account[0].data),
                        std::min<size_t>(account[0].data ? account[0].length : 0, 255));
            password.Assign(static_cast<const char*>(data), std::min<size_t>(data ? length : 0, 255));
            SecKeychainItemFreeContent(&accountList, data);
        }
        CFRelease(item);
    }
    CFRelease(search);
}

Boolean GetSystemHTTPProxy(SafeString& host) {
    return GetWebProxy("HTTP", host);
}

Boolean GetSystemHTTPSProxy(SafeString& host) {
    return GetWebProxy("HTTPS", host);
}

Boolean ProxyExceptionMatches(const SafeString& hostText) {
    // A copy, because SplitHostPort cuts the port off: "plain.example:8080" is compared as
    // "plain.example".
    String255 host(hostText);
    UInt16 port = 0;
    SplitHostPort(host, port);
    ProxySettings settings;
    if (settings.dict == nullptr)
        return false;
    UInt16 excludeSimple = 0;
    if (host.View().find('.') == std::string_view::npos &&
        MyCFDictionaryGetUInt16(settings.dict, String255("ExcludeSimpleHostnames"), excludeSimple) == noErr &&
        excludeSimple != 0)
        return true;
    CFArrayRef exceptions = nullptr;
    if (MyCFDictionaryGetArray(settings.dict, String255("ExceptionsList"), exceptions) != noErr ||
        exceptions == nullptr)
        return false;
    for (CFIndex i = 0; i < CFArrayGetCount(exceptions); ++i) {
        String255 entry;
        if (MyCFArrayGetPascalString(exceptions, i, entry) != noErr)
            continue;
        // "*.inner.example" and ".inner.example" both become "inner.example".
        RemovePrefix(entry, String255("*."), true);
        RemovePrefix(entry, String255("."), true);
        // An entry of just "." or "*." is empty by now; its dotted form would match every host
        // ending in a dot.
        if (entry.Empty())
            continue;
        // The dot in front keeps the match on a label boundary: "x.plain.example" ends with
        // ".plain.example", "notplain.example" does not.
        String255 dotted(".");
        dotted.Append(entry);
        if (host == entry || EndsWith(host, dotted, true))
            return true;
    }
    return false;
}

void ChooseSessionProxy(ProtocolSession& s) {
    // Set to true only once a proxy was found; kinds outside the branches below, such as SFTP,
    // stay direct.
    s.viaProxy = false;
    if (IsClearWebKind(s.kind) || IsTLSWebKind(s.kind)) {
        // The exception is tested first, so a host listed there never gets its proxy fields filled
        // in.
        if (!ProxyExceptionMatches(s.host) &&
            GetWebProxy(IsTLSWebKind(s.kind) ? "HTTPS" : "HTTP", s.proxyHost, &s.proxyUser, &s.proxyPassword))
            s.viaProxy = true;
    } else if (s.kind == kProtocolFTP) {
        if (!ProxyExceptionMatches(s.host) &&
            GetSystemFTPProxyWithAccount(s.proxyHost, s.proxyUser, s.proxyPassword))
            s.viaProxy = true;
    }
}

void InstallSystemProxies() {
    SetProxyChoice(ChooseSessionProxy);
}
