/*
 * Stores and finds passwords in the system keychain, as internet items keyed by protocol code,
 * server, port, domain and account, or as generic items keyed by service and account. Server text
 * goes through SplitKeychainServer on both the store and the lookup path, so that one server
 * yields one key. When no keyring exists, a store keeps the password in a list in memory, under
 * gHeldLock, and reports success; the lookups turn to those lists when the keychain call fails.
 * The last functions work on URLs and protocol kinds, choosing between plain lookup and search by
 * realm.
 */
#include "model/Keychain.h"

#include "CoreFoundation/CFString.h"
#include "Security/Security.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The http flag decides how a default port is kept: as 0 for HTTP codes and as its number for the
// others (see SplitKeychainServer).
struct CodeInfo {
    OSType code;
    const char* label;
    UInt16 defaultPort;
    bool http;
};

// kKeychainOldS3 has no row, so it gets an empty label and default port 0, and the S3 fallbacks
// below count on that 0. kKeychainS3 is not marked http, so its default is kept as 80.
constexpr CodeInfo kCodes[] = {
    {kKeychainFTP, "FTP", 21, false},
    {kKeychainFTPS, "FTP/TLS-SSL", 21, false},
    {kKeychainFTPProxy, "FTP Proxy", 21, false},
    {kKeychainSSH, "SSH/SFTP", 22, false},
    {kKeychainHTTP, "HTTP", 80, true},
    {kKeychainHTTPS, "HTTPS", 443, true},
    {kKeychainHTTPProxy, "HTTP Proxy", 80, true},
    {kKeychainHTTPSProxy, "HTTPS Proxy", 443, true},
    {kKeychainS3, "Amazon S3", 80, false},
    {kKeychainCloudFiles, "Rackspace Cloud Files", 443, false},
    {kKeychainGoogleStorage, "Google Storage", 443, false},
};

const CodeInfo* FindCode(OSType code) {
    for (const CodeInfo& c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Texts are cut to this length on storing and on lookup alike, so an account of 300 bytes is
// stored under its first 255 and found by the same 255.
constexpr size_t kMaxText = 255;

// The view points into s and is not zero-terminated: s must outlive it unchanged, and the length
// has to travel with the pointer.
std::string_view Cut(const SafeString& s) {
    std::string_view v = s.View();
    return v.substr(0, std::min(v.size(), kMaxText));
}

UInt32 Len(std::string_view v) {
    return UInt32(v.size());
}

// "server[:port] (account)", cut at 255.
String255 ItemLabel(OSType code, const SafeString& host, UInt16 port, const SafeString& account) {
    String255 label(host);
    // SSH with port 2222 and account ann gives "host:2222 (ann)"; port 22, or the 0 that HTTP
    // codes keep for their default, is left out.
    if (port != 0 && port != KeychainDefaultPort(code))
        AppendPortToHost(label, port);
    label += " (";
    label += account;
    label += ")";
    return label;
}

String255 ItemDescription(OSType code) {
    String255 description;
    ReplaceParameter1(description, GetTable128String(kKeychainDescriptionItem), KeychainCodeLabel(code));
    return description;
}

// Passwords the user gave while no keyring could keep them: held in this
// process's memory only, for the program's life, and found by the lookups
// as the keyring's items are. Nothing of them is ever written anywhere.
struct HeldInternetPassword {
    OSType code;
    std::string host;
    UInt16 port;
    std::string domain;
    std::string account;
    std::string password;
};
struct HeldGenericPassword {
    std::string service;
    std::string account;
    std::string password;
};

// Guards both lists; it must be held for as long as a reference into them is in use, as adding an
// entry can move the others.
std::mutex gHeldLock;
// Built on first use and not destroyed, so it remains valid while static objects are torn down at
// exit.
std::vector<HeldInternetPassword>& HeldInternet() {
    static auto* held = new std::vector<HeldInternetPassword>;
    return *held;
}
std::vector<HeldGenericPassword>& HeldGeneric() {
    static auto* held = new std::vector<HeldGenericPassword>;
    return *held;
}

// Just these two statuses send a password to the memory lists; other failures, such as a refused
// access, go back to the caller.
Boolean KeyringMissing(OSStatus status) {
    return status == errSecNotAvailable || status == errSecNoDefaultKeychain;
}

// The old bytes are wiped before the assignment, since a shorter text would leave the old tail in
// the buffer and a longer one may move to new storage and free the old bytes as they are.
void Replace(std::string& old, std::string_view now) {
    explicit_bzero(old.data(), old.size());
    old.assign(now);
}

void HoldInternet(OSType code, std::string_view host, UInt16 port, std::string_view domain,
                  std::string_view account, std::string_view password) {
    std::lock_guard<std::mutex> guard(gHeldLock);
    for (HeldInternetPassword& h : HeldInternet())
        if (h.code == code && h.host == host && h.port == port && h.domain == domain &&
            h.account == account) {
            Replace(h.password, password);
            return;
        }
    HeldInternet().push_back(
        {code, std::string(host), port, std::string(domain), std::string(account), std::string(password)});
}

// The held password of exactly this server, port and account, any domain.
Boolean FindHeldInternet(OSType code, std::string_view host, UInt16 port, std::string_view account,
                         SafeString& password) {
    std::lock_guard<std::mutex> guard(gHeldLock);
    // Without a domain to compare, the entry added first wins when several domains share the
    // account.
    for (const HeldInternetPassword& h : HeldInternet())
        if (h.code == code && h.host == host && h.port == port && h.account == account) {
            password.Assign(h.password.data(), std::min<size_t>(h.password.size(), kMaxText));
            return true;
        }
    return false;
}

// The existing item with exactly this server, domain, account, port, code and
// authentication type.
OSStatus FindExactInternetItem(OSType code, std::string_view host, std::string_view domain,
                               std::string_view account, UInt16 port, SecKeychainItemRef& item) {
    // The port attribute is 32 bits wide, so the port is widened here; AppendItem reads it back at
    // the same width.
    UInt32 port32 = port;
    UInt32 protocol = code;
    UInt32 authType = kSecAuthenticationTypeDefault;
    SecKeychainAttribute attrs[] = {
        {kSecServerItemAttr, Len(host), const_cast<char*>(host.data())},
        {kSecSecurityDomainItemAttr, Len(domain), const_cast<char*>(domain.data())},
        {kSecAccountItemAttr, Len(account), const_cast<char*>(account.data())},
        {kSecPortItemAttr, sizeof port32, &port32},
        {kSecProtocolItemAttr, sizeof protocol, &protocol},
        {kSecAuthenticationTypeItemAttr, sizeof authType, &authType},
    };
    SecKeychainAttributeList list = {UInt32(std::size(attrs)), attrs};
    SecKeychainSearchRef search = nullptr;
    OSStatus status =
        SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search);
    if (status != 0)
        return status;
    // Takes the first match, which the caller has to release; the search object is released here
    // in either case.
    status = SecKeychainSearchCopyNext(search, &item);
    CFRelease(search);
    return status;
}

// Adds the item first and looks for an old one only when the keychain answers that it exists, so a
// new item needs no search and an old one is changed in place.
OSStatus StoreInternet(OSType code, const SafeString& hostText, const SafeString* domain,
                       const SafeString& account, const SafeString& password) {
    String255 host;
    UInt16 port = 0;
    SplitKeychainServer(code, hostText, host, port);
    std::string_view hostView = Cut(host);
    std::string_view domainView = domain != nullptr ? Cut(*domain) : std::string_view();
    std::string_view accountView = Cut(account);
    std::string_view passwordView = Cut(password);
    SecKeychainItemRef item = nullptr;
    OSStatus status = SecKeychainAddInternetPassword(nullptr, Len(hostView), hostView.data(), Len(domainView),
                                                     domainView.data(), Len(accountView), accountView.data(),
                                                     0, nullptr, port, code, kSecAuthenticationTypeDefault,
                                                     Len(passwordView), passwordView.data(), &item);
    if (status == 0) {
        // A label or description that cannot be set does not fail the store.
        String255 label = ItemLabel(code, host, port, account);
        String255 description = ItemDescription(code);
        SecKeychainAttribute labelAttr = {kSecLabelItemAttr, UInt32(label.length), label.CharsAsChar()};
        SecKeychainAttribute descAttr = {kSecDescriptionItemAttr, UInt32(description.length),
                                         description.CharsAsChar()};
        // Two lists and two calls, so that a failure to set the label does not keep the
        // description from being set.
        SecKeychainAttributeList labelList = {1, &labelAttr};
        SecKeychainAttributeList descList = {1, &descAttr};
        (void)SecKeychainItemModifyAttributesAndData(item, &labelList, 0, nullptr);
        (void)SecKeychainItemModifyAttributesAndData(item, &descList, 0, nullptr);
        CFRelease(item);
        return 0;
    }
    // Reports success although the keychain holds nothing: the password can be found again until
    // the program ends.
    if (KeyringMissing(status)) {
        HoldInternet(code, hostView, port, domainView, accountView, passwordView);
        return noErr;
    }
    // Both statuses are taken to mean that an item with this key may exist; if the search finds
    // none, its own status is returned.
    if (status != errSecDuplicateItem && status != errSecInvalidItemRef)
        return status;
    status = FindExactInternetItem(code, hostView, domainView, accountView, port, item);
    if (status != 0)
        return status;
    status = SecKeychainItemModifyAttributesAndData(item, nullptr, Len(passwordView), passwordView.data());
    CFRelease(item);
    return status;
}

OSStatus LookupOnce(OSType code, const SafeString& host, UInt16 port, std::string_view account,
                    SafeString& password) {
    std::string_view hostView = Cut(host);
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainFindInternetPassword(nullptr, Len(hostView), hostView.data(), 0, nullptr,
                                                      Len(account), account.data(), 0, nullptr, port, code,
                                                      kSecAuthenticationTypeDefault, &length, &data, nullptr);
    if (status == 0) {
        // Copied before the buffer is freed; a password longer than 255 bytes is cut.
        password.Assign(data, std::min<size_t>(length, kMaxText));
        SecKeychainItemFreeContent(nullptr, data);
    } else if (FindHeldInternet(code, hostView, port, account, password)) {
        // A held entry turns a failure of any sort into success; without one the keychain's status
        // goes back.
        status = 0;
    }
    return status;
}

// Adds three texts or none, because readers find item i at i*3 (server), i*3+1 (account) and i*3+2
// (password), and one missing text would shift all later items.
void AppendTexts(CFMutableArrayRef array, const SafeString& server, const SafeString& account,
                 const SafeString& password) {
    CFStringRef texts[3] = {};
    MyCFStringCreateWithPascalString(server, texts[0]);
    MyCFStringCreateWithPascalString(account, texts[1]);
    MyCFStringCreateWithPascalString(password, texts[2]);
    if (texts[0] && texts[1] && texts[2])
        for (CFStringRef t : texts)
            CFArrayAppendValue(array, t);
    // The array retains what it takes, so the references made here are dropped whether or not the
    // texts were added.
    for (CFStringRef t : texts)
        if (t)
            CFRelease(t);
}

// Appends the held passwords of the code that match as the keyring's items
// would (see FindItemsOfCode).
void AppendHeldItems(CFMutableArrayRef array, OSType code, std::string_view host, std::string_view domain,
                     std::string_view account, UInt16 port) {
    std::lock_guard<std::mutex> guard(gHeldLock);
    const UInt16 defaultPort = KeychainDefaultPort(code);
    for (const HeldInternetPassword& h : HeldInternet()) {
        // An HTTP entry kept with port 0 counts as 80 here. It then matches a request for 0 or 80
        // but not one for 8080.
        const UInt16 itemPort = h.port != 0 ? h.port : defaultPort;
        if (h.code != code || (!host.empty() && h.host != host) ||
            (!host.empty() && !domain.empty() && h.domain != domain) ||
            (!account.empty() && h.account != account) ||
            !(itemPort == port || (port == 0 && itemPort == defaultPort)))
            continue;
        String255 server(h.host), user(h.account), password(h.password);
        if (itemPort != defaultPort)
            AppendPortToHost(server, itemPort);
        AppendTexts(array, server, user, password);
        explicit_bzero(password.Chars(), password.capacity);
    }
}

// Appends the item's three texts when it is on the asked port; an item of
// which any text cannot be read is left out.
void AppendItem(CFMutableArrayRef array, OSType code, UInt16 askedPort, SecKeychainItemRef item) {
    SecKeychainAttribute attrs[] = {
        {kSecServerItemAttr, 0, nullptr},
        {kSecAccountItemAttr, 0, nullptr},
        {kSecPortItemAttr, 0, nullptr},
    };
    SecKeychainAttributeList list = {3, attrs};
    UInt32 length = 0;
    void* data = nullptr;
    if (SecKeychainItemCopyContent(item, nullptr, &list, &length, &data) != 0)
        return;
    UInt16 defaultPort = KeychainDefaultPort(code);
    UInt16 port = defaultPort;
    // The size is checked before the copy; a missing port or one stored as 0 counts as the code's
    // default.
    if (attrs[2].length == sizeof(UInt32)) {
        UInt32 p;
        std::memcpy(&p, attrs[2].data, sizeof p);
        if (p != 0)
            port = UInt16(p);
    }
    // Asking for 0 means the default port, not any port: for HTTP it keeps items at 0 or 80 and
    // drops 8080. The search names no port in that case, so the check has to be made here.
    bool keep = port == askedPort || (askedPort == 0 && port == defaultPort);
    if (keep && attrs[0].data != nullptr && attrs[1].data != nullptr) {
        String255 server, account, password;
        server.Assign(attrs[0].data, attrs[0].length);
        if (port != defaultPort)
            AppendPortToHost(server, port);
        account.Assign(attrs[1].data, attrs[1].length);
        password.Assign(data, std::min<size_t>(length, kMaxText));
        AppendTexts(array, server, account, password);
        explicit_bzero(password.Chars(), password.capacity);
    }
    SecKeychainItemFreeContent(&list, data);
}

void FindItemsOfCode(OSType code, const SafeString& host, const SafeString& domain, const SafeString& account,
                     UInt16 port, CFMutableArrayRef array) {
    std::string_view hostView = Cut(host), domainView = Cut(domain), accountView = Cut(account);
    UInt32 protocol = code;
    UInt32 port32 = port;
    // Five is the most that can be filled in: protocol, server, domain, port and account.
    SecKeychainAttribute attrs[5];
    UInt32 n = 0;
    attrs[n++] = {kSecProtocolItemAttr, sizeof protocol, &protocol};
    // Domain and port narrow the search only along with a host. Without one, AppendItem still
    // checks the port, but the domain is not looked at.
    if (!hostView.empty()) {
        attrs[n++] = {kSecServerItemAttr, Len(hostView), const_cast<char*>(hostView.data())};
        if (!domainView.empty())
            attrs[n++] = {kSecSecurityDomainItemAttr, Len(domainView), const_cast<char*>(domainView.data())};
        if (port != 0)
            attrs[n++] = {kSecPortItemAttr, sizeof port32, &port32};
    }
    if (!accountView.empty())
        attrs[n++] = {kSecAccountItemAttr, Len(accountView), const_cast<char*>(accountView.data())};
    SecKeychainAttributeList list = {n, attrs};
    SecKeychainSearchRef search = nullptr;
    if (SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search) != 0) {
        AppendHeldItems(array, code, hostView, domainView, accountView, port);
        return;
    }
    SecKeychainItemRef item = nullptr;
    // Each item comes with a reference of its own to release; any status but 0 ends the loop.
    while (SecKeychainSearchCopyNext(search, &item) == 0) {
        AppendItem(array, code, port, item);
        CFRelease(item);
    }
    CFRelease(search);
}

void ArrayText(CFArrayRef array, CFIndex index, SafeString& text) {
    CFStringToPascalString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, index)), text);
}

// Unlocking asks the user; when the user cancels, the lookup that follows
// fails and the caller asks for the password itself.
void UnlockIfLocked() {
    if (!IsKeychainUnlocked())
        (void)SetKeychainLocked(false);
}

} // namespace

String255 KeychainCodeLabel(OSType code) {
    const CodeInfo* c = FindCode(code);
    return String255(c != nullptr ? c->label : "");
}

UInt16 KeychainDefaultPort(OSType code) {
    const CodeInfo* c = FindCode(code);
    return c != nullptr ? c->defaultPort : 0;
}

Boolean IsKeychainHTTPCode(OSType code) {
    const CodeInfo* c = FindCode(code);
    return c != nullptr && c->http;
}

// Gives host and port the form in which they are stored. HTTP "h:80" gives 0 and "h:8080" gives
// 8080; SSH "h" gives 22. For a code without a table row the default is 0, so a missing port stays
// 0.
void SplitKeychainServer(OSType code, const SafeString& text, SafeString& host, UInt16& port) {
    UInt16 defaultPort = KeychainDefaultPort(code);
    String255 cut(Cut(text));
    SplitHostPortWithDefault(cut, defaultPort, host, port);
    if (IsKeychainHTTPCode(code)) {
        if (port == defaultPort)
            port = 0;
    } else if (port == 0) {
        port = defaultPort;
    }
}

OSStatus StoreKeychainInternetPassword(OSType code, const SafeString& hostText, const SafeString& account,
                                       const SafeString& password) {
    return StoreInternet(code, hostText, nullptr, account, password);
}

OSStatus StoreKeychainInternetPasswordWithDomain(OSType code, const SafeString& hostText,
                                                 const SafeString& domain, const SafeString& account,
                                                 const SafeString& password) {
    return StoreInternet(code, hostText, &domain, account, password);
}

OSStatus LookupKeychainInternetPassword(OSType code, const SafeString& hostText, const SafeString& account,
                                        SafeString& password) {
    password.length = 0;
    String255 host;
    UInt16 port = 0;
    SplitKeychainServer(code, hostText, host, port);
    OSStatus status = LookupOnce(code, host, port, Cut(account), password);
    // Recurses at most once, since the second call no longer carries kKeychainS3. The server text
    // is passed on unsplit because the port depends on the code: a missing port becomes 80 for S3
    // but 0 for the old code. The status of the second lookup is the one returned.
    if (status != 0 && code == kKeychainS3)
        return LookupKeychainInternetPassword(kKeychainOldS3, hostText, account, password);
    if (status != 0)
        password.length = 0;
    return status;
}

// Expects host already split from its port. The caller releases the array, which is null if it
// could not be made and empty if nothing matched.
void FindKeychainItems(OSType code, const SafeString& host, const SafeString& domain,
                       const SafeString& account, UInt16 port, CFMutableArrayRef& array) {
    array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr)
        return;
    FindItemsOfCode(code, host, domain, account, port, array);
    // The old code has no default port: its items were stored with port 0
    // where the current code's default applies.
    if (code == kKeychainS3 && CFArrayGetCount(array) == 0)
        FindItemsOfCode(kKeychainOldS3, host, domain, account, port == KeychainDefaultPort(code) ? 0 : port,
                        array);
}

void FindKeychainItemsByServerAndAccount(OSType code, const SafeString& hostText, const SafeString& account,
                                         CFMutableArrayRef& array) {
    String255 host;
    UInt16 port = 0;
    SplitKeychainServer(code, hostText, host, port);
    FindKeychainItems(code, host, String255(), account, port, array);
}

void FindKeychainItemsByServerAndDomain(OSType code, const SafeString& hostText, const SafeString& domain,
                                        CFMutableArrayRef& array) {
    String255 host;
    UInt16 port = 0;
    SplitKeychainServer(code, hostText, host, port);
    FindKeychainItems(code, host, domain, String255(), port, array);
}

// With an account given, looks for that account among the server's items; with an empty one, takes
// the first item and fills in its account as well.
OSStatus FindKeychainPassword(OSType code, const SafeString& hostText, const SafeString& realm,
                              SafeString& account, SafeString& password) {
    CFMutableArrayRef array = nullptr;
    FindKeychainItemsByServerAndDomain(code, hostText, realm, array);
    // An item is three texts, so 6 elements make 2 items; a null array counts as none.
    CFIndex count = array != nullptr ? CFArrayGetCount(array) / 3 : 0;
    OSStatus status = errSecItemNotFound;
    if (count == 0) {
        password.length = 0;
    } else if (!account.Empty()) {
        String255 itemAccount;
        for (CFIndex i = 0; i < count; ++i) {
            ArrayText(array, i * 3 + 1, itemAccount);
            if (itemAccount == account) {
                ArrayText(array, i * 3 + 2, password);
                status = 0;
                break;
            }
        }
    } else {
        // Several items fit and nothing tells them apart here, so the first is used and the choice
        // leaves a trace in the debug output.
        if (count > 1) {
            String255 line("Warning: Multiple Keychain entries for HTTP ");
            line += hostText;
            line += ":";
            line += realm;
            DebugLogLine(line);
        }
        ArrayText(array, 1, account);
        ArrayText(array, 2, password);
        status = 0;
    }
    if (array != nullptr)
        CFRelease(array);
    return status;
}

OSStatus StoreKeychainGenericPassword(const SafeString& service, const SafeString& account,
                                      const SafeString& password) {
    std::string_view serviceView = Cut(service), accountView = Cut(account), passwordView = Cut(password);
    OSStatus status =
        SecKeychainAddGenericPassword(nullptr, Len(serviceView), serviceView.data(), Len(accountView),
                                      accountView.data(), Len(passwordView), passwordView.data(), nullptr);
    if (KeyringMissing(status)) {
        std::lock_guard<std::mutex> guard(gHeldLock);
        for (HeldGenericPassword& h : HeldGeneric())
            if (h.service == serviceView && h.account == accountView) {
                Replace(h.password, passwordView);
                return noErr;
            }
        HeldGeneric().push_back(
            {std::string(serviceView), std::string(accountView), std::string(passwordView)});
        return noErr;
    }
    if (status != errSecDuplicateItem && status != errSecInvalidItemRef)
        return status;
    // The existing item takes the new password in place: deleting it first
    // would lose the old password whenever adding the new one then failed.
    SecKeychainItemRef item = nullptr;
    status = SecKeychainFindGenericPassword(nullptr, Len(serviceView), serviceView.data(), Len(accountView),
                                            accountView.data(), nullptr, nullptr, &item);
    if (status != 0)
        return status;
    status = SecKeychainItemModifyAttributesAndData(item, nullptr, Len(passwordView), passwordView.data());
    CFRelease(item);
    return status;
}

OSStatus FindKeychainGenericPassword(const SafeString& service, const SafeString& account,
                                     SafeString& password) {
    password.length = 0;
    std::string_view serviceView = Cut(service), accountView = Cut(account);
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status =
        SecKeychainFindGenericPassword(nullptr, Len(serviceView), serviceView.data(), Len(accountView),
                                       accountView.data(), &length, &data, nullptr);
    if (status == 0) {
        password.Assign(data, std::min<size_t>(length, kMaxText));
        SecKeychainItemFreeContent(nullptr, data);
        // Returns here so that held passwords are consulted just when the keychain gave none.
        return status;
    }
    std::lock_guard<std::mutex> guard(gHeldLock);
    for (const HeldGenericPassword& h : HeldGeneric())
        if (h.service == serviceView && h.account == accountView) {
            password.Assign(h.password.data(), std::min<size_t>(h.password.size(), kMaxText));
            return noErr;
        }
    return status;
}

// A status that cannot be read counts as locked, whereas IsKeychainAvailable takes a locked
// keychain as available.
Boolean IsKeychainUnlocked() {
    SecKeychainStatus status = 0;
    return SecKeychainGetStatus(nullptr, &status) == 0 && (status & kSecUnlockStateStatus) != 0;
}

Boolean IsKeychainAvailable() {
    SecKeychainStatus status = 0;
    const OSStatus err = SecKeychainGetStatus(nullptr, &status);
    return err != errSecNotAvailable && err != errSecNoDefaultKeychain;
}

OSStatus SetKeychainLocked(Boolean lock) {
    // Null names the default keychain; the false tells the unlock to ask the user instead of using
    // a password passed in.
    return lock ? SecKeychainLock(nullptr) : SecKeychainUnlock(nullptr, 0, nullptr, false);
}

// Leaves url untouched unless it has the placeholder, the preference is on, it parses, names a
// user and no password, is not HTTP-based, and the lookup succeeds.
void FillPasswordFromKeychain(SafeString& url) {
    if (!URLHasPasswordPlaceholder(url) || !GetPrefBoolean(String255("DEFAULT"), String255("AddToKeychain")))
        return;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password) || IsHTTPBasedProtocol(protocol) ||
        !password.Empty() || user.Empty())
        return;
    // ParseURL has copied the parts into locals, so url can be rebuilt in place.
    if (LookupKeychainInternetPassword(KeychainProtocolType(protocol), host, user, password) == 0)
        BuildURL(url, protocol, action, host, path, user, password, kURLPasswordMode);
}

void KeepGivenPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& account,
                       const SafeString& password) {
    const OSType code = KeychainProtocolType(kind);
    // An available keychain ends it here; past this line the store is expected to find no keyring
    // and hold the password in memory.
    if (code == 0 || account.Empty() || password.Empty() || IsKeychainAvailable())
        return;
    (void)StoreKeychainInternetPassword(code, hostText, account, password);
}

void KeepURLPassword(const SafeString& url) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(url, protocol, action, host, path, user, password))
        KeepGivenPassword(protocol, host, user, password);
    // Runs when the URL did not parse too, as the buffer may have been partly filled by then.
    explicit_bzero(password.Chars(), password.capacity);
}

// HTTP and WebDAV kinds are turned away here; FindInternetPassword looks those up by realm.
// Unlocking comes after these checks, so that a call with nothing to look up does not prompt the
// user.
Boolean FindMissingInternetPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& account,
                                    SafeString& password) {
    if (!password.Empty() || account.Empty() || kind == kProtocolHTTP || kind == kProtocolHTTPS ||
        kind == kProtocolWebDAV || kind == kProtocolWebDAVS)
        return false;
    UnlockIfLocked();
    return LookupKeychainInternetPassword(KeychainProtocolType(kind), hostText, account, password) == 0;
}

// The realm is searched as the item's domain. An empty account is filled in from the item found.
Boolean FindInternetPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& realm,
                             SafeString& account, SafeString& password) {
    if (!IsHTTPBasedProtocol(kind))
        return false;
    UnlockIfLocked();
    return FindKeychainPassword(KeychainProtocolType(kind), hostText, realm, account, password) == 0;
}
