/*
 * Turns the server name and port fields into the bookmark's URL and back, checking both texts on
 * the way. A whole URL pasted into the name field takes a longer path: Store parses it, writes it
 * to the bookmark and posts a protocol change, and the Load that follows shows its parts. In
 * between, a table keyed by bookmark keeps the pasted password and a pending flag, which stops
 * Store from overwriting the new URL with half-updated fields. The storage services reuse all this
 * and differ only in their default host and in which hosts they accept.
 */
#include "editors/BIServerView.h"

#include "core/MyHostHelpers.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHITextField.h"

#include <map>

namespace {

// One slot for each entry of kServerClasses, in the same order; the count 4 in startup and
// shutdown has to follow when a class is added.
HIObjectClassRef gServerClasses[4] = {};

constexpr const char kS3Domain[] = "amazonaws.com";
constexpr const char kGSHost[] = "storage.googleapis.com";
// The host the Cloud Files sessions authenticate with.
constexpr const char kCFHost[] = "auth.api.rackspacecloud.com";

struct PastedURL {
    std::string password;
    // True from the paste until Load has shown the URL; the password cannot be taken before that.
    bool pending = true;
};
// The key is the record's address, so a lookup needs the same bookmark object and not an equal
// copy. The table is made on first use.
std::map<CFDictionaryRef, PastedURL>& Pasted() {
    static std::map<CFDictionaryRef, PastedURL> pasted;
    return pasted;
}

const ComponentClass kServerClasses[] = {{kServerComponentClassID, ConstructComponent<BIServerView>},
                                         {kS3ServerComponentClassID, ConstructComponent<BIS3ServerView>},
                                         {kGSServerComponentClassID, ConstructComponent<BIGSServerView>},
                                         {kCFServerComponentClassID, ConstructComponent<BICFServerView>}};

OSStatus ServerViewStartup(SInt32& component) {
    component = kServerStartupCode;
    return RegisterComponentClasses(kServerClasses, 4, gServerClasses);
}

void ServerViewShutdown() {
    UnregisterComponentClasses(gServerClasses, 4);
}

// The dot belongs to the suffix: "s3.amazonaws.com" passes, while "amazonaws.com" and
// "myamazonaws.com" do not. The length test keeps the subtraction below from wrapping round.
bool EndsWithDomain(const SafeString& host, const std::string& domain) {
    std::string h = host.Str();
    std::string suffix = "." + domain;
    if (h.size() < suffix.size())
        return false;
    return EqualStringsIgnoringCase(String255(h.substr(h.size() - suffix.size())), String255(suffix));
}

} // namespace

String255 CheckHostText(const SafeString& host) {
    // The unsigned type matters: as signed characters, the bytes of non-ASCII names would be
    // negative and fail the first comparison.
    for (unsigned char c : host.View())
        if (c <= 0x20 || c == 0x7F)
            return String255("The server name must not contain blanks or control characters.");
    return String255();
}

// An empty result means the text is acceptable. Value is 0 both for an empty field and for a
// refusal, so callers read 0 as no port given.
String255 CheckPortText(const SafeString& port, UInt16& value) {
    value = 0;
    if (port.Empty())
        return String255();
    UInt64 number = 0;
    bool digits = !port.View().empty();
    for (char c : port.View())
        digits = digits && c >= '0' && c <= '9';
    // The digit test shuts out signs and blanks, and the length limit long runs of digits. "00080"
    // gives 80, while "65536" has five digits but fails the range.
    if (!digits || port.length > 5 || !TryDecimalToInt64(port, number) || number < 1 || number > 65535)
        return String255("The port must be a number from 1 to 65535.");
    value = UInt16(number);
    return String255();
}

// A second paste into the same bookmark replaces the first password and makes the entry pending
// again.
void SetPastedPassword(CFDictionaryRef bookmark, const SafeString& password) {
    Pasted()[bookmark] = PastedURL{password.Str(), true};
}

Boolean TakePastedPassword(CFDictionaryRef bookmark, SafeString& password) {
    auto found = Pasted().find(bookmark);
    if (found == Pasted().end() || found->second.pending)
        return false;
    password.Assign(found->second.password.data(), found->second.password.size());
    // Wiped before it goes, so the text does not linger in freed memory.
    std::fill(found->second.password.begin(), found->second.password.end(), '\0');
    Pasted().erase(found);
    return true;
}

Boolean IsPastedURLPending(CFDictionaryRef bookmark) {
    auto found = Pasted().find(bookmark);
    return found != Pasted().end() && found->second.pending;
}

void EndPastedURL(CFDictionaryRef bookmark) {
    auto found = Pasted().find(bookmark);
    if (found != Pasted().end())
        found->second.pending = false;
}

// ---- BIServerView ----

OSStatus BIServerView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Edits in the watched fields become the editor's value change and end here; other events go
    // on to the base class.
    return TextChangeToValueChange(event) ? OSStatus(noErr) : BIComponentView::HandleEvent(call, event);
}

OSStatus BIServerView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = BIComponentView::Initialize(theView, event);
    if (err != noErr)
        return err;
    WatchTextFields({kServerHostFieldID, kServerPortFieldID});
    String255 defaultHost = GetDefaultHost();
    // The default host appears as a placeholder, not as text. Load leaves the field empty for that
    // host, and Store reads an empty field as that host.
    if (!defaultHost.Empty()) {
        CFStringRef text =
            CFStringCreateWithCString(nullptr, defaultHost.Str().c_str(), kCFStringEncodingUTF8);
        SetTextFieldPlaceholder(FindControl(kServerHostFieldID), text);
        if (text != nullptr)
            CFRelease(text);
    }
    UpdatePortPlaceholder();
    return noErr;
}

// Returns true only when the text was a usable URL for a remote file protocol. Until then neither
// the bookmark nor the fields have been touched, so Store can go on to judge the text as a plain
// host name.
Boolean BIServerView::TakePastedURL(BookmarkRecord target, const SafeString& text) {
    if (text.View().find("://") == std::string_view::npos)
        return false;
    String2502 url(text.Str());
    CleanURLText(url);
    URLFromUserText(url, GetProtocol());
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, p, a, host, path, user, password) || !IsRemoteFileProtocol(p))
        return false;
    // The form keeps its action: a URL pasted into a download names what to
    // download, not that a listing is wanted.
    String2502 rebuilt;
    BuildURL(rebuilt, p, GetActionKind(), host, path, user, password, kURLPasswordMode);
    if (!IsValidURL(rebuilt))
        return false;
    BookmarkSetURL(target, rebuilt);
    // Marks the bookmark as pending before the fields change. A Store that runs between here and
    // the next Load therefore returns early and does not rebuild the URL from the fields.
    SetPastedPassword(target, password);
    UInt16 port = 0;
    SplitHostPort(host, port);
    SetControlTextString(FindControl(kServerHostFieldID), host);
    String31 portText;
    if (port != 0 && SInt32(port) != DefaultPortForProtocol(p))
        portText.Assign(std::to_string(port));
    SetControlTextString(FindControl(kServerPortFieldID), portText);
    PostProtocolChangedEvent(p, GetActionKind());
    return true;
}

Boolean BIServerView::Store(BookmarkRecord target) {
    String255 host;
    SafeStr<2502> hostText;
    GetControlTextString(FindControl(kServerHostFieldID), hostText);
    // A pasted URL waits whole for the form's rebuild to spread it.
    if (IsPastedURLPending(target) || TakePastedURL(target, hostText)) {
        ShowMessage(String255());
        return false;
    }
    String255 refusal = CheckHostText(hostText);
    SafeStr<2502> portText;
    GetControlTextString(FindControl(kServerPortFieldID), portText);
    UInt16 port = 0;
    // The port is checked only when the host passed, so the message line has one refusal to show
    // and the host's comes first.
    if (refusal.Empty())
        refusal = CheckPortText(portText, port);
    ShowMessage(refusal);
    if (!refusal.Empty())
        return false;
    host.Assign(hostText.View().data(), hostText.View().size());
    if (host.Empty())
        host = GetDefaultHost();
    String2502 url;
    BuildURL(url, GetProtocol(), GetActionKind(), host, String2502(), String255(), String255(),
             kURLPasswordMode);
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 parsedHost, user, password;
    String2502 path;
    if (!ParseURL(url, p, a, parsedHost, path, user, password))
        return false;
    // The default port is left out of the URL: typing 21 for FTP stores the same URL as an empty
    // port field.
    if (port != 0 && SInt32(port) != DefaultPortForProtocol(p)) {
        AppendPortToHost(parsedHost, port);
        BuildURL(url, p, a, parsedHost, path, user, password, kURLPasswordMode);
        if (!IsValidURL(url))
            return false;
    }
    // Reached only after every check has passed; the refusals above leave the stored URL as it
    // was.
    BookmarkSetURL(target, url);
    return true;
}

void BIServerView::Load(BookmarkRecord source) {
    // The URL the form starts from is settled once the server shows it.
    EndPastedURL(source);
    if (GetProtocol() == kProtocolPlace)
        return;
    String255 host = GetDefaultHost(), user, password;
    String2502 path, url;
    ProtocolKind p = 0;
    ActionKind a = 0;
    // A bookmark without a readable URL starts from the default host. Where there is none, as with
    // the plain server component, the fields stay as they are.
    if (!BookmarkParseURL(source, p, a, host, path, user, password)) {
        host = GetDefaultHost();
        if (host.Empty())
            return;
        BuildURL(url, GetProtocol(), GetActionKind(), host, String2502(), String255(), String255(),
                 kURLPasswordMode);
        if (!ParseURL(url, p, a, host, path, user, password))
            return;
    }
    // A host from another service is replaced before the URL is rebuilt with the form's protocol,
    // so a form switched to S3 does not keep h.example.org.
    ConstrainHost(host);
    BuildURL(url, GetProtocol(), GetActionKind(), host, path, String255(), String255(), kURLPasswordMode);
    if (!ParseURL(url, p, a, host, path, user, password))
        return;
    // Starting from the default means that only a port named in the host can differ from it and
    // reach the field.
    UInt16 port = UInt16(DefaultPortForProtocol(GetProtocol()));
    SplitHostPort(host, port);
    if (!EqualStringsIgnoringCase(host, GetDefaultHost()))
        SetControlTextString(FindControl(kServerHostFieldID), host);
    if (SInt32(port) != DefaultPortForProtocol(GetProtocol()))
        SetControlTextString(FindControl(kServerPortFieldID), String31(std::to_string(port)));
}

void BIServerView::SetProtocolAndAction(ProtocolKind newProtocol, ActionKind newAction) {
    // The base class goes first because the placeholder is worked out from GetProtocol, which has
    // to give the new protocol by then.
    BIComponentView::SetProtocolAndAction(newProtocol, newAction);
    UpdatePortPlaceholder();
}

Boolean BIServerView::TakeFocus() {
    return FocusField(kServerHostFieldID);
}

String255 BIServerView::GetDefaultHost() {
    return String255();
}

void BIServerView::ConstrainHost(SafeString&) {}

void BIServerView::UpdatePortPlaceholder() {
    std::string text = std::to_string(DefaultPortForProtocol(GetProtocol()));
    CFStringRef placeholder = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    SetTextFieldPlaceholder(FindControl(kServerPortFieldID), placeholder);
    if (placeholder != nullptr)
        CFRelease(placeholder);
}

// ---- Storage services ----

String255 BIS3ServerView::GetDefaultHost() {
    return GetBookmarkInputString(kS3DefaultHostString);
}

// Hosts below the domain, such as bucket.s3.amazonaws.com, are kept; others give way to the
// default.
void BIS3ServerView::ConstrainHost(SafeString& host) {
    if (!EndsWithDomain(host, kS3Domain))
        host.Assign(GetDefaultHost());
}

String255 BIGSServerView::GetDefaultHost() {
    return String255(kGSHost);
}

void BIGSServerView::ConstrainHost(SafeString& host) {
    // The bare host fails this test for want of a leading dot, but the default put in its place is
    // the same name.
    if (!EndsWithDomain(host, kGSHost))
        host.Assign(GetDefaultHost());
}

String255 BICFServerView::GetDefaultHost() {
    return String255(kCFHost);
}

void BICFServerView::ConstrainHost(SafeString& host) {
    // This service has a single host, so whatever the bookmark named is replaced.
    host.Assign(GetDefaultHost());
}

void RegisterServerViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(ServerViewStartup, ServerViewShutdown);
}
