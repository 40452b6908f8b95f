#include "protocols/http/HTTPSession.h"

#include "CoreFoundation/CFURL.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/Transcript.h"
#include "model/Keychain.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/http/MyHTTPAuth.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

HTTPPasswordWindowProc gPasswordWindow = nullptr;

bool StartsWithIgnoringCase(std::string_view line, std::string_view name) {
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
            if (!StartsWithIgnoringCase(line, secret.name))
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
                                 HTTPResponseHeaders& response) {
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

    bool firstChallenge = true;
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
        if (StartsWithIgnoringCase(l, "Content-type:")) {
            AssignCut(response.contentType, value("Content-type:"));
        } else if (StartsWithIgnoringCase(l, "Transfer-Encoding:")) {
            std::string_view v = value("Transfer-Encoding:");
            const size_t comma = v.rfind(',');
            if (comma != std::string_view::npos)
                v = v.substr(comma + 1);
            AssignCut(response.transferCoding, Lower(Trim(v, " \t\r\n")));
        } else if (StartsWithIgnoringCase(l, "Content-Length:")) {
            response.contentLength = ContentLength(value("Content-Length:"));
        } else if (StartsWithIgnoringCase(l, "Location:")) {
            const std::string_view v = value("Location:");
            response.locationTooLong = v.size() > response.location.capacity || lines[i].size() > 2502;
            AssignCut(response.location, v);
        } else if (StartsWithIgnoringCase(l, "Connection:")) {
            std::string_view v = value("Connection:");
            response.connectionClose = false;
            while (!v.empty()) {
                const size_t comma = v.find(',');
                if (Lower(Trim(v.substr(0, comma), " \t\r\n")) == "close")
                    response.connectionClose = true;
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            }
        } else if (StartsWithIgnoringCase(l, "WWW-Authenticate:")) {
            ParseAuthenticateHeader(url, String2502(value("WWW-Authenticate:")), firstChallenge,
                                    response.challenge);
            firstChallenge = false;
        } else if (StartsWithIgnoringCase(l, "Authentication-Info:")) {
            ParseAuthenticationInfo(authSession, String2502(value("Authentication-Info:")));
        } else if (StartsWithIgnoringCase(l, "X-Storage-Url:")) {
            AssignCut(response.storageURL, value("X-Storage-Url:"));
        } else if (StartsWithIgnoringCase(l, "X-CDN-Management-Url:")) {
            AssignCut(response.cdnManagementURL, value("X-CDN-Management-Url:"));
        } else if (StartsWithIgnoringCase(l, "X-Auth-Token:")) {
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
    return gPasswordWindow != nullptr && gPasswordWindow(kind, realm, host, user, password);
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
