#include "protocols/http/HTTPSession.h"

#include "CoreFoundation/CFURL.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/Transcript.h"
#include "model/Keychain.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ResumeInfo.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/http/CloudFilesThread.h"
#include "protocols/http/HTTPThread.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/http/S3Thread.h"
#include "protocols/http/WebDAVThread.h"
#include "protocols/engine/ProtocolEngine.h"
#include "core/MyCooperativeWaits.h"
#include "model/Preferences.h"
#include "model/ProtocolKinds.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

HTTPPasswordWindowProc gPasswordWindow = nullptr;

bool HeaderStartsWithIgnoringCase(std::string_view line, std::string_view name) {
    if (line.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s, std::string_view blanks = " \t") {
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The header lines whose values the transcript never shows. The first two
// keep their scheme word, so that the transcript still says which one went.
struct SecretHeader {
    std::string_view name;
    bool keepScheme;
};
constexpr SecretHeader kSecretHeaders[] = {
    {"Authorization:", true}, {"Proxy-Authorization:", true},
    {"X-Auth-Key:", false},   {"X-Auth-Token:", false},
    {"Cookie:", false},       {"Set-Cookie:", false},
};

// A whole non-negative decimal number, else none.
SInt64 ContentLength(std::string_view value) {
    value = Trim(value);
    if (value.empty() || value.size() > 18)
        return kHTTPUnknownLength;
    SInt64 n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return kHTTPUnknownLength;
        n = n * 10 + (c - '0');
    }
    return n;
}

// "bytes first-last/total" into the response's range fields; anything else
// leaves them -1.
void ReadContentRange(std::string_view v, HTTPResponseHeaders& response) {
    if (v.substr(0, 6) != "bytes " && v.substr(0, 6) != "Bytes ")
        return;
    v = Trim(v.substr(6));
    const size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return;
    const SInt64 first = ContentLength(v.substr(0, dash)),
                 last = ContentLength(v.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = Trim(v.substr(slash + 1));
    const SInt64 total = totalText == "*" ? -1 : ContentLength(totalText);
    if (first == kHTTPUnknownLength || last == kHTTPUnknownLength || last < first ||
        (totalText != "*" && (total == kHTTPUnknownLength || last >= total)))
        return;
    response.rangeFirst = first;
    response.rangeLast = last;
    response.rangeTotal = total;
}

void AssignCut(SafeString& field, std::string_view value) {
    field.Assign(value.substr(0, std::min<size_t>(value.size(), field.capacity)));
}

// The default port of a web scheme, 0 for others.
UInt16 DefaultWebPort(std::string_view scheme) {
    return scheme == "http" ? 80 : scheme == "https" ? 443 : scheme == "ftp" ? 21 : 0;
}

std::string CFText(CFStringRef s) {
    char buffer[2600];
    if (s == nullptr || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return {};
    return buffer;
}

// The same for a string the caller owns, which goes.
std::string TakeCFText(CFStringRef s) {
    std::string out = CFText(s);
    if (s != nullptr)
        CFRelease(s);
    return out;
}

} // namespace

std::string MaskHTTPHeaderSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        // CR LF, CR or LF, as it was.
        const size_t next =
            end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
                       ? 2
                   : end < text.size() ? 1
                                       : 0);
        std::string_view line = text.substr(at, end - at);
        for (const SecretHeader& secret : kSecretHeaders) {
            if (!HeaderStartsWithIgnoringCase(line, secret.name))
                continue;
            size_t valueAt = secret.name.size();
            while (valueAt < line.size() && (line[valueAt] == ' ' || line[valueAt] == '\t'))
                ++valueAt;
            if (secret.keepScheme) {
                const size_t blank = line.find_first_of(" \t", valueAt);
                if (blank != std::string_view::npos)
                    valueAt = blank + 1;
            }
            if (valueAt < line.size()) {
                out.append(line.substr(0, valueAt));
                out.append("*****");
                line = {};
            }
            break;
        }
        out.append(line);
        out.append(text.substr(end, next - end));
        at = next;
    }
    return out;
}

void TranscriptHTTPRequest(const HTTPRequestMessage& request) {
    const std::string masked = MaskHTTPHeaderSecrets(std::string_view(
        reinterpret_cast<const char*>(request.text), size_t(std::max<SInt32>(request.textLength, 0))));
    PostTranscriptText(masked.data(), SInt32(masked.size()));
}

void ResetHTTPRequestMessage(HTTPRequestMessage& request) {
    request.hasBody = false;
    request.chunked = false;
    request.bodyLength = -1;
    request.textLength = 0;
}

void FinishHTTPRequest(ProtocolSession& session, HTTPRequestMessage& request) {
    if (session.error == noErr && request.textLength > 0) {
        TranscriptHTTPRequest(request);
        const SInt32 length = ExpandRequestLineEnds(request.text, request.textLength, kHTTPRequestCapacity);
        if (length < 0)
            SetSessionError(session, paramErr);
        else
            request.textLength = length;
    }
    session.phase = kPhaseHTTPRequestSent;
}

OSStatus ReadHTTPResponseHeaders(const SafeString& url, SInt32 authSession, const UInt8* bytes, UInt32 count,
                                 HTTPResponseHeaders& response, const SafeString* proxyHost) {
    response = HTTPResponseHeaders{};
    // Every line end becomes one CR.
    std::string text;
    text.reserve(count);
    for (UInt32 i = 0; i < count; ++i) {
        const char c = char(bytes[i]);
        if (c == '\r' && i + 1 < count && bytes[i + 1] == '\n')
            continue;
        text += c == '\n' ? '\r' : c;
    }
    const std::string masked = MaskHTTPHeaderSecrets(text);
    PostTranscriptText(masked.data(), SInt32(masked.size()));

    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\r', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    if (lines.empty() || lines[0].empty())
        return kHTTPBadStatusLineErr;
    AssignCut(response.statusLine, lines[0]);
    String255 reason;
    if (!ParseHTTPStatusLine(response.statusLine, response.version, response.status, reason))
        return kHTTPBadStatusLineErr;

    bool firstChallenge = true, firstProxyChallenge = true;
    bool lengthSeen = false;
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        // Folded lines join their header with one blank.
        std::string line(lines[i]);
        while (i + 1 < lines.size() && !lines[i + 1].empty() &&
               (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
            line += ' ';
            line += Trim(lines[++i]);
        }
        if (line.size() > 2502)
            line.resize(2502);
        const std::string_view l = line;
        auto value = [&](std::string_view name) { return Trim(l.substr(name.size())); };
        if (HeaderStartsWithIgnoringCase(l, "Content-type:")) {
            AssignCut(response.contentType, value("Content-type:"));
        } else if (HeaderStartsWithIgnoringCase(l, "Transfer-Encoding:")) {
            std::string_view v = value("Transfer-Encoding:");
            const size_t comma = v.rfind(',');
            if (comma != std::string_view::npos)
                v = v.substr(comma + 1);
            AssignCut(response.transferCoding, Lower(Trim(v, " \t\r\n")));
        } else if (HeaderStartsWithIgnoringCase(l, "Content-Length:")) {
            // "n" or the same "n, n" list repeated; anything else is refused.
            std::string_view v = value("Content-Length:");
            while (!v.empty()) {
                const size_t comma = v.find(',');
                const SInt64 length = ContentLength(v.substr(0, comma));
                if (length == kHTTPUnknownLength || (lengthSeen && length != response.contentLength))
                    return kHTTPBadLengthErr;
                response.contentLength = length;
                lengthSeen = true;
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            }
            if (!lengthSeen)
                return kHTTPBadLengthErr;
        } else if (HeaderStartsWithIgnoringCase(l, "ETag:")) {
            AssignCut(response.etag, value("ETag:"));
        } else if (HeaderStartsWithIgnoringCase(l, "Last-Modified:")) {
            AssignCut(response.lastModified, value("Last-Modified:"));
        } else if (HeaderStartsWithIgnoringCase(l, "Content-Range:")) {
            ReadContentRange(value("Content-Range:"), response);
        } else if (HeaderStartsWithIgnoringCase(l, "Location:")) {
            const std::string_view v = value("Location:");
            response.locationTooLong = v.size() > response.location.capacity || lines[i].size() > 2502;
            AssignCut(response.location, v);
        } else if (HeaderStartsWithIgnoringCase(l, "Connection:")) {
            std::string_view v = value("Connection:");
            response.connectionClose = false;
            while (!v.empty()) {
                const size_t comma = v.find(',');
                if (Lower(Trim(v.substr(0, comma), " \t\r\n")) == "close")
                    response.connectionClose = true;
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            }
        } else if (HeaderStartsWithIgnoringCase(l, "WWW-Authenticate:")) {
            ParseAuthenticateHeader(url, String2502(value("WWW-Authenticate:")), firstChallenge,
                                    response.challenge);
            firstChallenge = false;
        } else if (proxyHost != nullptr && HeaderStartsWithIgnoringCase(l, "Proxy-Authenticate:")) {
            ParseProxyAuthenticateHeader(*proxyHost, String2502(value("Proxy-Authenticate:")),
                                         firstProxyChallenge, response.proxyChallenge);
            firstProxyChallenge = false;
        } else if (HeaderStartsWithIgnoringCase(l, "Authentication-Info:")) {
            ParseAuthenticationInfo(authSession, String2502(value("Authentication-Info:")));
        } else if (HeaderStartsWithIgnoringCase(l, "X-Storage-Url:")) {
            AssignCut(response.storageURL, value("X-Storage-Url:"));
        } else if (HeaderStartsWithIgnoringCase(l, "X-CDN-Management-Url:")) {
            AssignCut(response.cdnManagementURL, value("X-CDN-Management-Url:"));
        } else if (HeaderStartsWithIgnoringCase(l, "X-Auth-Token:")) {
            AssignCut(response.authToken, value("X-Auth-Token:"));
        }
    }
    return noErr;
}

HTTPChallenge DescribeHTTPChallenge(SInt32 authSession) {
    HTTPChallenge challenge;
    challenge.kind = GetAuthSessionKind(authSession);
    GetAuthSessionRealm(authSession, challenge.realm);
    challenge.stale = AuthSessionIsStale(authSession);
    return challenge;
}

Boolean IsNewHTTPChallenge(const HTTPChallenge& challenge, const RequestLineage& before) {
    if (before.challengeKind == 0)
        return true;
    if (challenge.kind != before.challengeKind || !(challenge.realm == before.challengeRealm))
        return true;
    return challenge.stale && !before.challengeStale;
}

void SetHTTPPasswordWindow(HTTPPasswordWindowProc window) {
    gPasswordWindow = window;
}

Boolean RunHTTPPasswordWindow(ProtocolKind kind, const SafeString& realm, const SafeString& host,
                              SafeString& user, SafeString& password) {
    return CurrentThreadMayAskUser() && gPasswordWindow != nullptr &&
           gPasswordWindow(kind, realm, host, user, password);
}

Boolean GetHTTPCredentials(ProtocolSession& session, SInt32 challenge, Boolean newChallenge) {
    String255 realm;
    GetAuthSessionRealm(challenge, realm);
    String255 user(session.user), password(session.password);
    if (user.Empty() || password.Empty())
        FindInternetPassword(session.kind, GetURLHostText(session.url), realm, user, password);
    const bool failedBefore = !newChallenge && user == session.user && password == session.password;
    if (user.Empty() || password.Empty() || failedBefore) {
        if (!RunHTTPPasswordWindow(session.kind, realm, session.hostName, user, password))
            return false;
    }
    if (user.Empty() || password.Empty())
        return false;
    session.user = user;
    session.password = password;
    SetURLUserAndPassword(session.url, user, password);
    AddAuthSessionSpace(challenge, session.url);
    return true;
}

OSStatus ResolveHTTPRedirect(const SafeString& requestURL, const SafeString& location, SafeString& newURL) {
    newURL.length = 0;
    ProtocolKind kind;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(requestURL, kind, action, host, path, user, password) || location.Empty())
        return kHTTPBadLocationErr;
    // The request's URL without its code and credentials is the base.
    const std::string requestScheme = Lower(ProtocolSchemeName(kind).View());
    std::string baseText = requestScheme + "://" + host.Str() + path.Str();
    CFURLRef baseURL = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(baseText.data()),
                                            CFIndex(baseText.size()), kCFStringEncodingUTF8, nullptr);
    if (baseURL == nullptr)
        return kHTTPBadLocationErr;
    CFURLRef resolved = CFURLCreateAbsoluteURLWithBytes(nullptr, location.Chars(), location.length,
                                                        kCFStringEncodingUTF8, baseURL, false);
    CFRelease(baseURL);
    if (resolved == nullptr)
        return kHTTPBadLocationErr;
    std::string absolute = CFText(CFURLGetString(resolved));
    const std::string scheme = Lower(TakeCFText(CFURLCopyScheme(resolved)));
    const std::string newHost = Lower(TakeCFText(CFURLCopyHostName(resolved)));
    const SInt32 port = CFURLGetPortNumber(resolved);
    CFRelease(resolved);

    // Only the web and FTP, and from TLS only to TLS: a redirect must not
    // take a secure request into the clear, nor to another kind of session.
    if (scheme != "http" && scheme != "https" && scheme != "ftp")
        return kHTTPBadLocationErr;
    if (requestScheme == "https" && scheme != "https")
        return kHTTPBadLocationErr;
    if (newHost.empty())
        return kHTTPBadLocationErr;

    // The server's own user information in the Location is dropped; the
    // fragment is never sent.
    const size_t authority = absolute.find("://") + 3;
    const size_t authorityEnd = absolute.find_first_of("/?#", authority);
    const size_t at = absolute.rfind('@', authorityEnd == std::string::npos ? absolute.size() : authorityEnd);
    if (at != std::string::npos && at >= authority)
        absolute.erase(authority, at + 1 - authority);
    if (const size_t hash = absolute.find('#'); hash != std::string::npos)
        absolute.resize(hash);
    if (absolute.size() > 2400)
        return kHTTPBadLocationErr;

    String2502 made(absolute);
    PrefixURLCode(made, ProtocolFromSchemeName(String255(scheme)), kActionDN);
    // Credentials only to the origin that asked for them.
    String255 bareHost(host);
    UInt16 requestPort = DefaultWebPort(requestScheme);
    SplitHostPort(bareHost, requestPort);
    const UInt16 newPort = port >= 0 ? UInt16(port) : DefaultWebPort(scheme);
    const bool sameOrigin =
        scheme == requestScheme && newHost == Lower(bareHost.View()) && newPort == requestPort;
    if (sameOrigin && !user.Empty())
        SetURLUserAndPassword(made, user, password);
    ProtocolKind newKind;
    ActionKind newAction;
    String255 h, u, p;
    String2502 newPath;
    if (!ParseURL(made, newKind, newAction, h, newPath, u, p))
        return kHTTPBadLocationErr;
    newURL.Assign(made);
    return noErr;
}

// --- The request cycle --------------------------------------------------------

namespace {

constexpr SInt64 kHTTPTickMicroseconds = 1000000 / 60;

void* SessionWord(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

Boolean BodyEndpointEnded(void* session) {
    TransferChannel* channel = static_cast<ProtocolSession*>(session)->channel;
    ChannelRegion hold(channel);
    return channel->consumer.task == nullptr;
}

Boolean ReaderEnded(void* session) {
    TransferChannel* channel = static_cast<ProtocolSession*>(session)->channel;
    ChannelRegion hold(channel);
    return channel->producer.task == nullptr;
}

// The session takes the channel's error over (the first error wins).
void TakeOverChannelError(ProtocolSession& s) {
    if (s.channel != nullptr)
        SetSessionError(s, ChannelStatus(s.channel));
}

// The next message from the stream task: its code, or 0 when the wait
// ended otherwise (the session's error, a time-out).
SInt32 NextReply(ProtocolSession& s, void*& first, void*& second, SInt64 timeout) {
    CooperativeWaitSource source;
    source.queue = s.channel->stream.replyQueue;
    SInt32 which = 0;
    const OSStatus status = SessionWait(s, source, timeout, which);
    if (status != noErr || which != kWaitEndedByQueue)
        return 0;
    first = source.message[1];
    second = source.message[2];
    return SInt32(intptr_t(source.message[0]));
}

// After a wait ended without its message: the channel's error, or the
// session's passed to the channel.
void SettleFailedWait(ProtocolSession& s, SInt32 code) {
    TakeOverChannelError(s);
    if (code != 0 && code != kChannelQuit && s.error == noErr)
        SetSessionError(s, kChannelUnexpectedMessageErr);
    if (s.error != noErr)
        TransferChannelAbort(s.channel, s.error);
}

} // namespace

HTTPSessionContext& HTTPContextOf(ProtocolSession& session) {
    if (session.context == nullptr)
        session.context = new HTTPSessionContext;
    return *SessionContextOf<HTTPSessionContext>(session);
}

void ConnectHTTPServer(ProtocolSession& s, const SafeString& host, UInt16 port, Boolean useTLS) {
    s.phase = kPhaseNewSession;
    s.state = kSessionRunning;
    HTTPContextOf(s);
    // The connection's task and each request's file task take threads of the
    // session's pool: a site download writes thousands of small pages, and a
    // thread made and ended for each would cost more than the page.
    if (s.channelWorkers == nullptr)
        ChannelWorkersCreate(s.channelWorkers);
    SetSessionError(s, TransferChannelCreate(s.channel, s.channelWorkers));
    if (s.error != noErr)
        return;
    const Boolean verify = GetPrefBoolean(s.url, String255("HTTPSVerifyCertificates"));
    String255 proxy;
    UInt16 proxyPort = 0;
    if (s.viaProxy) {
        proxy = s.connectHost;
        SplitHostPort(proxy, proxyPort);
    }
    SetSessionError(s, HTTPStreamCreateThroughProxy(s.channel, host, port, useTLS, verify, proxy, proxyPort,
                                                    s.proxyUser, s.proxyPassword));
}

void ConnectHTTPSession(ProtocolSession& s) {
    String255 host(s.host);
    UInt16 port = UInt16(DefaultPortForProtocol(s.kind));
    SplitHostPort(host, port);
    const Boolean useTLS = s.kind == kProtocolHTTPS || s.kind == kProtocolWebDAVS || s.kind == kProtocolS3;
    ConnectHTTPServer(s, host, port, useTLS);
}

void DisconnectHTTPSession(ProtocolSession& s) {
    if (s.channel == nullptr)
        return;
    // A task waiting for its next request closes its connection politely.
    const Boolean streamAlive = [&] {
        ChannelRegion hold(s.channel);
        return s.channel->stream.task != nullptr;
    }();
    if (streamAlive && ChannelStatus(s.channel) == noErr) {
        HTTPStreamQuit(s.channel);
        const auto ended = [](void* channel) -> Boolean {
            ChannelRegion hold(static_cast<TransferChannel*>(channel));
            return static_cast<TransferChannel*>(channel)->stream.task == nullptr;
        };
        CooperativeWaitUntil(ended, s.channel, 2 * 1000 * 1000);
    }
    TransferChannelAbort(s.channel, kSessionIdleTimeoutErr);
    const auto settled = [](void* channel) -> Boolean {
        return !ChannelTasksRunning(static_cast<TransferChannel*>(channel));
    };
    while (ChannelTasksRunning(s.channel))
        CooperativeWaitUntil(settled, s.channel, -1);
}

Boolean HTTPChannelUsable(ProtocolSession& s) {
    if (s.channel == nullptr)
        return false;
    ChannelRegion hold(s.channel);
    return ChannelStatus(s.channel) == noErr && s.channel->stream.task != nullptr;
}

void SendHTTPRequest(ProtocolSession& s, HTTPSessionContext& c) {
    if (s.error != noErr)
        return;
    if (!HTTPChannelUsable(s)) {
        TakeOverChannelError(s);
        SetSessionError(s, kChannelUnexpectedMessageErr);
        return;
    }
    SetSessionError(
        s, MPNotifyQueue(s.channel->stream.commandQueue, SessionWord(kHTTPStreamSend), &c.request, nullptr));
}

Boolean AwaitHTTPHeader(ProtocolSession& s, const UInt8*& bytes, UInt32& count, Boolean upload) {
    bytes = nullptr;
    count = 0;
    if (s.error != noErr) {
        TransferChannelAbort(s.channel, s.error);
        return false;
    }
    void* first = nullptr;
    void* second = nullptr;
    SInt32 code = 0;
    // An upload shows its progress while its body goes.
    while ((code = NextReply(s, first, second, upload ? kHTTPTickMicroseconds : -1)) == 0 && s.error == noErr &&
           ChannelStatus(s.channel) == noErr)
        if (upload)
            UpdateTransferProgress(s);
    if (code != kHTTPStreamHeader || first == nullptr) {
        SettleFailedWait(s, code);
        return false;
    }
    const auto* buffer = static_cast<const ChannelBuffer*>(first);
    count = UInt32(intptr_t(second));
    bytes = buffer->data;
    while (upload && !ReaderEnded(&s) && s.error == noErr) {
        SessionWaitUntil(s, ReaderEnded, &s, kHTTPTickMicroseconds);
        UpdateTransferProgress(s);
    }
    return count > 0 && count <= buffer->length;
}

void SendHTTPBodyPlan(ProtocolSession& s, HTTPSessionContext& c, UInt32 flags) {
    if (s.error != noErr)
        return;
    c.plan.expectedLength = c.response.contentLength;
    c.plan.flags = flags;
    if (c.response.transferCoding == "chunked")
        c.plan.flags |= kHTTPBodyChunked;
    SetSessionError(
        s, MPNotifyQueue(s.channel->stream.commandQueue, SessionWord(kHTTPStreamBodyPlan), &c.plan, nullptr));
}

void AwaitHTTPResponseEnd(ProtocolSession& s, Boolean progress) {
    if (s.error == noErr) {
        void* first = nullptr;
        void* second = nullptr;
        SInt32 code = 0;
        while ((code = NextReply(s, first, second, progress ? kHTTPTickMicroseconds : -1)) == 0 &&
               s.error == noErr && ChannelStatus(s.channel) == noErr)
            if (progress)
                UpdateTransferProgress(s);
        if (code != kHTTPStreamComplete)
            SettleFailedWait(s, code);
        while (s.error == noErr && !BodyEndpointEnded(&s)) {
            SessionWaitUntil(s, BodyEndpointEnded, &s, progress ? kHTTPTickMicroseconds : -1);
            if (progress)
                UpdateTransferProgress(s);
        }
    }
    TakeOverChannelError(s);
    if (s.error != noErr)
        TransferChannelAbort(s.channel, s.error);
    // The endpoint stops at the abort; only its end is waited for now.
    while (!BodyEndpointEnded(&s))
        CooperativeWaitUntil(BodyEndpointEnded, &s, -1);
    if (progress)
        UpdateTransferProgress(s);
}

SInt32 HTTPOperationClass(ProtocolOp op, SInt32 previous) {
    switch (op) {
    case kOpRetrieve:
    case kOpList:
    case kOpStore:
        return kHTTPClassTransfer;
    case kOpGetSize:
        return kHTTPClassHeaders;
    case kOpCreateFile:
    case kOpMakeFolder:
    case kOpDelete:
    case kOpRename:
        return kHTTPClassCommand;
    default:
        return previous;
    }
}

Boolean ReadHTTPReply(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes, UInt32 count) {
    const OSStatus read = ReadHTTPResponseHeaders(s.url, c.authSession, bytes, count, c.response,
                                                  SendsToHTTPProxy(s) ? &s.proxyHost : nullptr);
    if (read != noErr) {
        SetSessionError(s, read);
        return false;
    }
    s.serverMessage = c.response.statusLine;
    if (s.resuming && s.op == kOpRetrieve && c.response.status == 200) {
        s.resuming = false;
        c.rangeStart = 0;
    }
    if (s.op != kOpRetrieve)
        return true;
    const HTTPResponseHeaders& r = c.response;
    if (r.status == 206 && c.rangeStart > 0) {
        // The bytes asked for of the file the partial download holds the
        // start of: else the file changed, and its new bytes spliced onto
        // the old ones would make a file that never was.
        String255 kept;
        SInt64 total = -1;
        GetResumeValidator(s.resumeRecord, kept, total);
        if (r.rangeFirst != c.rangeStart || (total >= 0 && r.rangeTotal >= 0 && r.rangeTotal != total)) {
            // What came before is of no use: the next try starts over.
            s.resuming = false;
            ClearResumeInfoProgress(s.resumeRecord);
            if (s.partialFork != 0)
                WriteJournalResumeInfo(s.partialFork, s.resumeRecord);
            SetSessionError(s, kHTTPRangeMismatchErr);
            return false;
        }
    } else if (r.status == 200 || r.status == 206) {
        // A download from the first byte keeps what tells its file from a
        // changed one for a later resume: the strong ETag, else the date.
        const Boolean strong = !r.etag.Empty() && r.etag.View().substr(0, 2) != "W/";
        String255 validator(strong ? r.etag : r.lastModified);
        const Boolean printable = std::all_of(validator.View().begin(), validator.View().end(),
                                              [](char ch) { return ch >= 0x20 && ch < 0x7F; });
        if (!printable)
            validator.length = 0;
        SetResumeValidator(s.resumeRecord, validator,
                           r.status == 206        ? r.rangeTotal
                           : r.contentLength >= 0 ? r.contentLength
                                                  : -1);
    }
    return true;
}

void InsertIfRangeLine(ProtocolSession& s, HTTPSessionContext& c) {
    if (c.rangeStart <= 0 || s.error != noErr)
        return;
    String255 validator;
    SInt64 total = -1;
    GetResumeValidator(s.resumeRecord, validator, total);
    if (validator.Empty())
        return;
    String2502 line("If-Range: ");
    line.Append(validator);
    SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, line, true));
}

void AcceptHTTPSuccess(ProtocolSession& s, HTTPSessionContext& c, SInt32 commandEcho) {
    if (c.response.status == 204)
        c.response.contentLength = 0;
    if (s.op == kOpGetSize) {
        s.contentType = s.path.Empty() || s.path.Chars()[s.path.length - 1] == '/' ? "FOLDER" : "FILE";
        return;
    }
    if (s.op == kOpStore)
        return;
    MarkTransferStart(s);
    s.phase = kPhaseHTTPBody;
    if (s.transferMode == kTransferAutomatic)
        s.transferMode = kTransferBinary;
    if (c.operationClass != kHTTPClassHeaders) {
        ChooseResumeOffset(s);
        MakeLaterJournal(s);
        ConfigureChannel(s);
    }
    if (c.operationClass == kHTTPClassCommand)
        SetChannelTranscriptMode(s, commandEcho);
}

void SetChannelTranscriptMode(ProtocolSession& s, SInt32 mode) {
    if (s.channel == nullptr)
        return;
    ChannelRegion hold(s.channel);
    s.channel->transcriptMode = mode;
}

void ExchangeHTTPRequest(ProtocolSession& s, HTTPSessionContext& c, HTTPResponseHandler handle) {
    const Boolean upload = s.op == kOpStore;
    if (upload) {
        ChooseResumeOffset(s);
        ConfigureChannel(s);
        MarkTransferStart(s);
        s.phase = kPhaseHTTPBody;
        if (s.error == noErr) {
            {
                ChannelRegion hold(s.channel);
                s.channel->transferMode = ChannelMode(s.transferMode);
            }
            SetSessionError(s, LocalFileOpenForUpload(s.channel, s.localItem));
        }
    }
    SendHTTPRequest(s, c);
    const UInt8* bytes = nullptr;
    UInt32 count = 0;
    if (AwaitHTTPHeader(s, bytes, count, upload))
        handle(s, c, bytes, count);
    if (upload && s.error == noErr)
        SetSessionError(s, StartTranscriptSink(s.channel));
}

void RouteHTTPBody(ProtocolSession& s, HTTPSessionContext& c) {
    if (s.error != noErr)
        return;
    if (c.operationClass == kHTTPClassCommand)
        SetSessionError(s, StartTranscriptSink(s.channel));
    else if (c.operationClass == kHTTPClassTransfer)
        SetSessionError(s, s.noLocalItem ? StartTranscriptSink(s.channel)
                                         : LocalFileOpenForDownload(s.channel, s.localItem));
}

Boolean SendsToHTTPProxy(const ProtocolSession& s) {
    return s.viaProxy && (s.kind == kProtocolHTTP || s.kind == kProtocolWebDAV);
}

void SetHTTPProxyParams(ProtocolSession& s, HTTPSessionContext& c, HTTPRequestParams& p) {
    p.viaProxy = SendsToHTTPProxy(s);
    p.proxyAuthSession = 0;
    c.proxyAccountSent = false;
    if (p.viaProxy && !s.proxyUser.Empty() && FindAuthSessionForProxy(s.proxyHost, p.proxyAuthSession)) {
        p.proxyUser = &s.proxyUser;
        p.proxyPassword = &s.proxyPassword;
        p.proxyAuthorization = BuildProxyAuthorizationHeader;
        c.proxyAccountSent = true;
    }
}

void AnswerProxyChallenge(ProtocolSession& s, HTTPSessionContext& c) {
    // An account the proxy refused is not sent again: a loop would only
    // lock it.
    const Boolean refused = c.proxyAccountSent && !AuthSessionIsStale(c.response.proxyChallenge);
    if (c.response.proxyChallenge == 0 || s.proxyUser.Empty() || s.lineage.proxyAnswered || refused) {
        SetSessionError(s, kHTTPProxyRefusedErr);
        return;
    }
    c.redirectURL = s.url;
    c.retryPending = true;
    c.followUp = s.lineage;
    c.followUp.proxyAnswered = true;
}

void AnswerHTTPChallenge(ProtocolSession& s, HTTPSessionContext& c, SInt32 challenge) {
    const HTTPChallenge described = DescribeHTTPChallenge(challenge);
    if (!GetHTTPCredentials(s, challenge, IsNewHTTPChallenge(described, s.lineage))) {
        SetSessionError(s, UnansweredQuestionStatus());
        return;
    }
    c.redirectURL = s.url;
    c.retryPending = true;
    c.followUp = s.lineage;
    c.followUp.challengeKind = described.kind;
    c.followUp.challengeRealm = described.realm;
    c.followUp.challengeStale = described.stale;
}

void EndHTTPCycle(ProtocolSession& s, HTTPSessionContext& c, Boolean reusable, HTTPRequeueProc requeue) {
    if (!c.retryPending)
        FinishLocalFile(s, s.error != noErr);
    if (s.error != noErr)
        c.retryPending = false;
    if (!c.retryPending)
        CompleteSession(s, s.error);
    if (c.retryPending && requeue != nullptr)
        requeue(s, c);
    c.retryPending = false;
    if (!reusable)
        SetSessionError(s, kSessionIdleTimeoutErr);
}

void InstallHTTPSessionBodies() {
    SetSessionBody(kBodyHTTP, HTTPThread);
    SetSessionBody(kBodyWebDAV, WebDAVThread);
    SetSessionBody(kBodyS3, S3Thread);
    SetSessionBody(kBodyCloudFiles, CloudFilesThread);
    SetSessionBody(kBodyGoogleStorage, GoogleStorageThread);
}
