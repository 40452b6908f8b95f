/*
 * Keeps the Bonjour collection in step with the ssh services found by mDNS, and turns an entry
 * into a vftp bookmark when it is opened. Browsing is a chain of callbacks: the domain browser
 * reports a domain, each accepted domain gets a service browser of its own, and those browsers'
 * reports add or remove collection entries. Opening is a separate path that needs no running
 * browser: the entry's title, type and domain make a new service, its resolution ends in a
 * callback, and the resulting bookmark goes to the installed open procedure. All of it is
 * scheduled on the main loop and shares unlocked file-level state.
 */
#include "model/BonjourBrowsing.h"

#include "core/MyCFBasics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/URLStrings.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace {

constexpr SInt32 kBonjourModuleCode = -108;
// Passed as the default port when a host text is built, so a server on 22 gets a URL without a
// port.
constexpr SInt32 kSSHPort = 22;
const CFStringRef kSSHServiceType = CFSTR("_ssh._tcp.");

// Becomes true only after the domain search has started, which is why StopBonjourBrowsing can use
// gDomainBrowser without a null check.
Boolean gBrowsing = false;
CFNetServiceBrowserRef gDomainBrowser = nullptr;
// The service browsers of the domains found; they end with browsing.
std::vector<CFNetServiceBrowserRef> gServiceBrowsers;
BonjourOpenProc gOpenProc = nullptr;

// Carries the caller's options across the wait between ResolveBonjourService and
// BonjourResolveCallback. It lives on the heap because the caller has long returned by then.
struct BonjourResolveRequest {
    UInt8 optionA, optionB, optionC;
    UInt32 value;
};

void BonjourServiceBrowserCallback(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef service,
                                   CFStreamError* error, void*) {
    if (error != nullptr && error->error != 0)
        return;
    // The report arrives as an untyped CF object, so its type is checked before the cast below.
    if (service == nullptr || CFGetTypeID(service) != CFNetServiceGetTypeID())
        return;
    auto* netService = static_cast<CFNetServiceRef>(const_cast<void*>(service));
    if ((flags & kCFNetServiceFlagRemove) != 0)
        RemoveBonjourService(netService);
    else
        AddBonjourService(netService);
}

// Second link of the chain: called with a domain, it starts a search for ssh services there. Error
// reports and objects that are not strings are ignored.
void StartSSHServiceBrowser(CFNetServiceBrowserRef, CFOptionFlags, CFTypeRef domain, CFStreamError* error,
                            void*) {
    if (error != nullptr && error->error != 0)
        return;
    if (domain == nullptr || CFGetTypeID(domain) != CFStringGetTypeID())
        return;
    CFNetServiceClientContext context{};
    CFNetServiceBrowserRef browser =
        CFNetServiceBrowserCreate(nullptr, BonjourServiceBrowserCallback, &context);
    if (browser == nullptr)
        return;
    CFNetServiceBrowserScheduleOnMainLoop(browser);
    CFStreamError searchError{};
    if (!CFNetServiceBrowserSearchForServices(browser, static_cast<CFStringRef>(domain), kSSHServiceType,
                                              &searchError)) {
        // The search did not start, so the browser is taken off the loop and released here; it
        // never enters gServiceBrowsers, and EndServiceBrowsers will not see it.
        CFNetServiceBrowserUnscheduleFromMainLoop(browser);
        CFRelease(browser);
        return;
    }
    // The creation reference passes to the vector, and EndServiceBrowsers releases it.
    gServiceBrowsers.push_back(browser);
}

void EndServiceBrowsers() {
    for (CFNetServiceBrowserRef browser : gServiceBrowsers) {
        CFNetServiceBrowserUnscheduleFromMainLoop(browser);
        CFNetServiceBrowserInvalidate(browser);
        CFRelease(browser);
    }
    gServiceBrowsers.clear();
}

// Exact, case-sensitive comparison. A missing text equals nothing, not even another missing text,
// so an entry lacking a field never matches a service.
Boolean SameText(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

// A host name that ssh could read as an option, or that carries control
// bytes into a URL, a title or a transcript, is refused.
Boolean IsAcceptableHost(const SafeString& host) {
    // The empty test must come first, since front() on an empty view is undefined.
    if (host.Empty() || host.View().front() == '-')
        return false;
    // The bytes are read as unsigned so that non-ASCII text passes: 0xC3 is 195 here, but as a
    // signed char it would be -61 and count as a control byte.
    for (unsigned char c : host.View())
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Ends one resolution and frees what it owned. The client is detached before the request is
// deleted, because the request is the callback's info pointer and must not be reached afterwards.
// Neither argument may be used after this call.
void EndResolution(CFNetServiceRef service, BonjourResolveRequest* request) {
    CFNetServiceUnscheduleFromMainLoop(service);
    CFNetServiceSetClient(service, nullptr, nullptr);
    CFNetServiceCancel(service);
    CFRelease(service);
    delete request;
}

// Runs when the resolution reports. The error argument is not consulted: a service without a
// target host makes GetServiceHostText fail, and the bookmark is then skipped. Every path reaches
// EndResolution, so one report finishes the request.
void BonjourResolveCallback(CFNetServiceRef service, CFStreamError*, void* info) {
    auto* request = static_cast<BonjourResolveRequest*>(info);
    String255 host;
    if (GetServiceHostText(service, kSSHPort, host) == noErr) {
        String2502 path, url;
        GetServicePathText(service, path);
        BuildURL(url, kProtocolVFTP, kActionLI, host, path, String15(), String15(), kURLPasswordMode);
        BookmarkRecord bookmark = url.Empty() ? nullptr : NewBookmarkRecordWithURL(url);
        if (bookmark != nullptr) {
            BookmarkSetTitle(bookmark, CFNetServiceGetName(service));
            BookmarkSetServiceType(bookmark, CFNetServiceGetType(service));
            BookmarkSetDomain(bookmark, CFNetServiceGetDomain(service));
            // The procedure is read now, not when the resolution began, so replacing or clearing
            // it in between takes effect.
            if (gOpenProc != nullptr)
                gOpenProc(bookmark, 3, 3, request->optionA, request->optionB, request->optionC,
                          request->value);
            CFRelease(bookmark);
        }
    }
    EndResolution(service, request);
}

} // namespace

// --- Browsing ---------------------------------------------------------------------

OSStatus StartBonjourBrowsing() {
    if (gBrowsing)
        return noErr;
    CFNetServiceClientContext context{};
    gDomainBrowser = CFNetServiceBrowserCreate(nullptr, StartSSHServiceBrowser, &context);
    if (gDomainBrowser == nullptr)
        return kBonjourBrowsingUnavailableErr;
    CFNetServiceBrowserScheduleOnMainLoop(gDomainBrowser);
    CFStreamError error{};
    if (!CFNetServiceBrowserSearchForDomains(gDomainBrowser, true, &error)) {
        CFNetServiceBrowserUnscheduleFromMainLoop(gDomainBrowser);
        CFRelease(gDomainBrowser);
        gDomainBrowser = nullptr;
        // The collection stays empty; the transcript tells why.
        CFStringRef reason = CFNetServicesCopyLastErrorText();
        // The reason may be null, and a fixed text then stands in for it in the format.
        CFStringRef line =
            CFStringCreateWithFormat(nullptr, nullptr,
                                     CFSTR("No Bonjour servers are listed: the network service "
                                           "discovery daemon cannot be reached (%@).\r"),
                                     reason != nullptr ? reason : CFSTR("unknown reason"));
        if (line != nullptr) {
            PostTranscriptCFString(line);
            CFRelease(line);
        }
        SafeCFRelease(reason);
        return kBonjourBrowsingUnavailableErr;
    }
    gBrowsing = true;
    return noErr;
}

void StopBonjourBrowsing() {
    if (!gBrowsing)
        return;
    CFNetServiceBrowserUnscheduleFromMainLoop(gDomainBrowser);
    CFNetServiceBrowserInvalidate(gDomainBrowser);
    CFNetServiceBrowserStopSearch(gDomainBrowser, nullptr);
    CFRelease(gDomainBrowser);
    gDomainBrowser = nullptr;
    EndServiceBrowsers();
    gBrowsing = false;
}

Boolean IsBonjourBrowsing() {
    return gBrowsing;
}

void AddBonjourService(CFNetServiceRef service) {
    BookmarkRecord root = GetBonjourCollection();
    if (root == nullptr || service == nullptr)
        return;
    BookmarkRecord entry = NewBookmarkRecord();
    if (entry == nullptr)
        return;
    BookmarkSetDomain(entry, CFNetServiceGetDomain(service));
    BookmarkSetServiceType(entry, CFNetServiceGetType(service));
    BookmarkSetTitle(entry, CFNetServiceGetName(service));
    // The entry is filled in before it is appended and announced, so listeners to the notification
    // find its title, type and domain already set.
    BookmarkAppendChild(root, entry);
    PostBookmarkWasAdded(root, entry);
    CFRelease(entry);
}

// Finds the entry by domain, type and title together, since the service object reported as gone
// need not be the one that was added. At most one entry is removed per call.
void RemoveBonjourService(CFNetServiceRef service) {
    BookmarkRecord root = GetBonjourCollection();
    if (root == nullptr || service == nullptr)
        return;
    CFArrayRef children = BookmarkGetChildren(root);
    const CFIndex count = children != nullptr ? CFArrayGetCount(children) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
        CFStringRef domain = BookmarkCopyDomain(entry), type = BookmarkCopyServiceType(entry),
                    title = BookmarkGetTitle(entry);
        const Boolean same = SameText(domain, CFNetServiceGetDomain(service)) &&
                             SameText(type, CFNetServiceGetType(service)) &&
                             SameText(title, CFNetServiceGetName(service));
        SafeCFRelease(domain);
        SafeCFRelease(type);
        SafeCFRelease(title);
        if (same) {
            // The extra reference keeps the entry alive for the second notification, after the
            // collection has let go of it.
            CFRetain(entry);
            PostBookmarkWillBeDeleted(root, entry);
            BookmarkRemoveChildAtIndex(root, i);
            PostBookmarkWasDeleted(root, entry);
            CFRelease(entry);
            // Leaving at once matters: the removal changed the children, so the index and count no
            // longer fit.
            return;
        }
    }
}

// --- Opening an entry ------------------------------------------------------------------

void ResolveBonjourService(CFDictionaryRef entry, UInt8 optionA, UInt8 optionB, UInt8 optionC, UInt32 value) {
    auto* request = new BonjourResolveRequest{optionA, optionB, optionC, value};
    CFStringRef title = entry != nullptr ? BookmarkGetTitle(entry) : nullptr;
    CFStringRef type = entry != nullptr ? BookmarkCopyServiceType(entry) : nullptr;
    CFStringRef domain = entry != nullptr ? BookmarkCopyDomain(entry) : nullptr;
    CFNetServiceRef service = title != nullptr && type != nullptr && domain != nullptr
                                  ? CFNetServiceCreate(nullptr, domain, type, title, 0)
                                  : nullptr;
    SafeCFRelease(title);
    SafeCFRelease(type);
    SafeCFRelease(domain);
    if (service == nullptr) {
        delete request;
        return;
    }
    // The context has no retain or release functions, so the service does not manage the request;
    // EndResolution deletes it.
    CFNetServiceClientContext context{0, request, nullptr, nullptr, nullptr};
    if (!CFNetServiceSetClient(service, BonjourResolveCallback, &context)) {
        CFRelease(service);
        delete request;
        return;
    }
    CFNetServiceScheduleOnMainLoop(service);
    CFStreamError error{};
    // When the resolution cannot start, the cleanup otherwise done by the callback is done here.
    if (!CFNetServiceResolveWithTimeout(service, 0, &error))
        EndResolution(service, request);
}

void SetBonjourOpenProc(BonjourOpenProc proc) {
    gOpenProc = proc;
}

// --- What a resolved service says ---------------------------------------------------------

OSStatus CopyServiceHostText(CFNetServiceRef service, SInt32 defaultPort, CFStringRef& host) {
    host = nullptr;
    CFStringRef target = CFNetServiceGetTargetHost(service);
    if (target == nullptr)
        return fnfErr;
    String255 name;
    // A conversion shorter than the target is refused, so that IsAcceptableHost judges the whole
    // name and not just its beginning.
    if (CFStringToPascalString(target, name) < CFStringGetLength(target) || !IsAcceptableHost(name))
        return fnfErr;
    SInt32 port = defaultPort;
    if (CFArrayRef addresses = CFNetServiceGetAddressing(service); addresses != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(addresses); ++i) {
            auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
            // Too short an item would make the copy below read past its end. Longer address kinds
            // pass this test and are dropped by the family check.
            if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID() ||
                size_t(CFDataGetLength(data)) < sizeof(sockaddr_in))
                continue;
            sockaddr_in address{};
            // Copied out because the data's bytes need not be aligned for a sockaddr_in.
            std::memcpy(&address, CFDataGetBytePtr(data), sizeof address);
            if (address.sin_family != AF_INET)
                continue;
            // The port is stored in network order: bytes 08 AE give 2222.
            port = ntohs(address.sin_port);
            break;
        }
    }
    // A service on port 0 announces nothing to connect to.
    if (port < 1 || port > 65535)
        return fnfErr;
    // With a default of 22, port 22 gives the bare target, while 2222 gives the target followed by
    // ":2222". Either way the caller owns the new string.
    host = port == defaultPort
               ? CFStringCreateCopy(nullptr, target)
               : CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@:%d"), target, int(port));
    return host != nullptr ? noErr : memFullErr;
}

OSStatus GetServiceHostText(CFNetServiceRef service, SInt32 defaultPort, SafeString& host) {
    CFStringRef text = nullptr;
    const OSStatus err = CopyServiceHostText(service, defaultPort, text);
    // Cleared first, so a failure leaves an empty host and not the buffer's old text.
    host.length = 0;
    if (err == noErr) {
        CFStringToPascalString(text, host);
        CFRelease(text);
    }
    return err;
}

// Gives the record's text as announced, without escaping; GetServicePathText adds that. The caller
// owns the string.
OSStatus CopyServicePathText(CFNetServiceRef service, CFStringRef& path) {
    path = nullptr;
    CFDataRef record = CFNetServiceGetTXTData(service);
    CFDictionaryRef entries =
        record != nullptr ? CFNetServiceCreateDictionaryWithTXTData(nullptr, record) : nullptr;
    CFTypeRef value = entries != nullptr ? CFDictionaryGetValue(entries, CFSTR("path")) : nullptr;
    if (value != nullptr && CFGetTypeID(value) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        // Bytes that are not valid UTF-8 give null, which becomes the empty path below. The string
        // is made before the dictionary is released, because the value belongs to the dictionary.
        path = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                       kCFStringEncodingUTF8, false);
    }
    SafeCFRelease(entries);
    if (path == nullptr)
        path = CFStringCreateCopy(nullptr, CFSTR(""));
    return noErr;
}

OSStatus GetServicePathText(CFNetServiceRef service, SafeString& path) {
    CFStringRef text = nullptr;
    CopyServicePathText(service, text);
    path.length = 0;
    if (text != nullptr) {
        CFStringToPascalString(text, path);
        CFRelease(text);
    }
    // The record is the announcer's text, not URL form: every byte that is
    // not plainly a path character is escaped, "%" included.
    EncodePercentEscapes(path, CharSet());
    return noErr;
}

// --- Start-up and quit ---------------------------------------------------------------------

OSStatus BonjourStartup(SInt32& moduleCode) {
    moduleCode = kBonjourModuleCode;
    gBrowsing = false;
    gDomainBrowser = nullptr;
    gServiceBrowsers.clear();
    return noErr;
}

// Does nothing if browsing never started or has already stopped.
void BonjourShutdown() {
    StopBonjourBrowsing();
}

void RegisterBonjourStartup() {
    RegisterStartupShutdown(BonjourStartup, BonjourShutdown);
}
