// SystemConfiguration's proxy settings. The desktop's proxies reach programs
// through the environment: ftp_proxy, http_proxy, https_proxy and no_proxy
// (each also in upper case; the lower-case form wins when both are set).
// They come back as the dictionary the system framework gives, under its
// keys.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CoreFoundation.h"

using SCDynamicStoreRef = const struct __SCDynamicStore*;
using SCDynamicStoreCallBack = void (*)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);
struct SCDynamicStoreContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// Keys of the proxy dictionary. Enable flags and ports are CFNumbers.
extern const CFStringRef kSCPropNetProxiesHTTPEnable;
extern const CFStringRef kSCPropNetProxiesHTTPProxy;
extern const CFStringRef kSCPropNetProxiesHTTPPort;
extern const CFStringRef kSCPropNetProxiesHTTPSEnable;
extern const CFStringRef kSCPropNetProxiesHTTPSProxy;
extern const CFStringRef kSCPropNetProxiesHTTPSPort;
// The account a web proxy's variable names (see below): user and password.
extern const CFStringRef kSCPropNetProxiesHTTPUser;
extern const CFStringRef kSCPropNetProxiesHTTPPassword;
extern const CFStringRef kSCPropNetProxiesHTTPSUser;
extern const CFStringRef kSCPropNetProxiesHTTPSPassword;
extern const CFStringRef kSCPropNetProxiesFTPEnable;
extern const CFStringRef kSCPropNetProxiesFTPProxy;
extern const CFStringRef kSCPropNetProxiesFTPPort;
extern const CFStringRef kSCPropNetProxiesFTPPassive;
extern const CFStringRef kSCPropNetProxiesExceptionsList;
extern const CFStringRef kSCPropNetProxiesExcludeSimpleHostnames;

// A session with the configuration store; released with CFRelease. The
// callout is never called: the environment of a running program does not
// change under it.
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name,
                                       SCDynamicStoreCallBack callout, SCDynamicStoreContext* context);

// The proxy settings of this program's environment; nil when no proxy
// variable is set. The store may be nil. The caller releases the dictionary.
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

// The same from a table of "name=value" entries ended by nil, as `environ`.
//
// A proxy variable holds "[scheme://][user[:password]@]host[:port][/]". The
// account of an HTTP or HTTPS proxy, its escapes decoded, comes under the
// proxy's user and password keys (nothing without a user); an FTP proxy's
// account comes from the keychain, and its variable's is not carried over.
// A port is given only when the value names
// one. An FTP proxy is taken only when its scheme is absent or "ftp" (an
// "http://" value names an HTTP proxy, which does not speak FTP). no_proxy is
// a comma-separated list of hosts and domains; "*" alone turns every proxy
// off. FTP transfers are passive.
CFDictionaryRef SCCreateProxiesFromEnvironment(const char* const* environment);
