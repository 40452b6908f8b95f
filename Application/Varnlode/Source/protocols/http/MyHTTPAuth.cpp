#include "protocols/http/MyHTTPAuth.h"

#include "core/MyCFBasics.h"
#include "core/MyDigests.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <vector>

namespace {

struct AuthSession {
    SInt32 number = 0;
    SInt32 kind = 0;
    // The realm as shown and as keychain items are keyed (UTF-8), and as the
    // server wrote it, which Digest hashes and sends back.
    std::optional<std::string> realm, nonce, opaque;
    std::string wireRealm;
    SInt32 nonceCount = 0;
    bool md5sess = false;
    bool sessionKeyNeeded = true;
    bool qopAuth = false;
    bool stale = false;
    std::string sessionKey;
};

struct AuthPrefix {
    SInt32 number;
    std::string prefix;
};

std::vector<AuthSession> gSessions;
std::vector<AuthPrefix> gPrefixes;
UInt32 gLastNumber = 1;
std::function<void(SafeString&)> gClientNonce;

AuthSession* FindAuthSession(SInt32 number) {
    if (number == 0)
        return nullptr;
    for (AuthSession& s : gSessions)
        if (s.number == number)
            return &s;
    return nullptr;
}

AuthSession& NewAuthSession() {
    for (;;) {
        ++gLastNumber;
        const SInt32 n = SInt32(gLastNumber);
        if (n != 0 && FindAuthSession(n) == nullptr) {
            gSessions.push_back(AuthSession{});
            gSessions.back().number = n;
            return gSessions.back();
        }
    }
}

void DeleteAuthSession(SInt32 number) {
    std::erase_if(gPrefixes, [&](const AuthPrefix& p) { return p.number == number; });
    std::erase_if(gSessions, [&](const AuthSession& s) { return s.number == number; });
}

void AddAuthPrefix(const std::string& prefix, SInt32 number) {
    gPrefixes.push_back({number, prefix});
}

// A newer session takes over its protection space: older sessions with one
// of its prefixes go, so their dead nonces are never found again.
void Supersede(SInt32 number) {
    std::vector<SInt32> older;
    for (const AuthPrefix& mine : gPrefixes) {
        if (mine.number != number)
            continue;
        for (const AuthPrefix& other : gPrefixes)
            if (other.number != number && other.prefix == mine.prefix)
                older.push_back(other.number);
    }
    for (SInt32 n : older)
        DeleteAuthSession(n);
}

bool StoreAuthField(bool ok, std::optional<std::string>& field, const SafeString& value) {
    if (!ok)
        return false;
    if (field)
        return false;
    field = value.Str();
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string MD5Hex(const std::string& text) {
    String2502 in(text);
    String255 hex;
    MD5HexString(hex, in);
    return hex.Str();
}

// The URL made plain and cut after its third "/": scheme, "//", user part,
// host and port, "/". A URL without three "/" still gets a space of its own
// host: the whole URL and a "/", never an empty prefix.
std::string BaseURL(const SafeString& url) {
    String2502 plain;
    CopyPlainURL(url, plain);
    const SInt32 third = PositionOfNthSlash(plain, 3);
    if (third > 0 && third <= plain.length)
        return plain.Str().substr(0, size_t(third));
    std::string whole = plain.Str();
    if (whole.empty())
        whole = url.Str();
    if (whole.empty() || whole.back() != '/')
        whole += '/';
    return whole;
}

// An absolute domain URI must name http or https and a host.
bool IsAbsoluteHTTPPrefix(const std::string& piece) {
    std::string lower = Lower(piece);
    size_t hostStart;
    if (lower.rfind("http://", 0) == 0)
        hostStart = 7;
    else if (lower.rfind("https://", 0) == 0)
        hostStart = 8;
    else
        return false;
    return hostStart < piece.size() && piece[hostStart] != '/';
}

void ClientNonce(SafeString& cnonce) {
    if (gClientNonce) {
        gClientNonce(cnonce);
        return;
    }
    UInt8 bytes[16] = {};
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    (void)got;
    static const char digits[] = "0123456789abcdef";
    cnonce.length = 0;
    for (UInt8 b : bytes) {
        cnonce.Append(digits[b >> 4]);
        cnonce.Append(digits[b & 15]);
    }
}

bool IsUTF8(const std::string& bytes) {
    CFStringRef cf = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                             CFIndex(bytes.size()), kCFStringEncodingUTF8, false);
    SafeCFRelease(cf);
    return cf != nullptr;
}

std::string Latin1ToUTF8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Token characters, and bytes past ASCII as the parameter reader takes them.
// UTF-8 text cut at the string's capacity between whole characters.
void AssignWholeCharacters(SafeString& out, const std::string& text) {
    size_t n = text.size() < out.capacity ? text.size() : size_t(out.capacity);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    out.Assign(std::string_view(text).substr(0, n));
}

bool IsTokenChar(unsigned char c) {
    return c > 32 && c != 127 &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) == std::string_view::npos;
}

// One challenge of a WWW-Authenticate value: its scheme and the text of its
// parameters.
struct Challenge {
    std::string scheme, parameters;
};

// Splits a WWW-Authenticate value into its challenges, as RFC 7235 writes
// them: a scheme, then a token68 or a list of name=value parameters, and a
// comma before the next scheme ("Basic realm=a, Digest realm=b, nonce=c").
// A parameter is a name followed by "="; a name without one begins the next
// challenge.
std::vector<Challenge> SplitChallenges(const std::string& value) {
    std::vector<Challenge> challenges;
    size_t at = 0;
    const size_t end = value.size();
    auto skipBlanks = [&] {
        while (at < end && (value[at] == ' ' || value[at] == '\t'))
            ++at;
    };
    auto readToken = [&] {
        const size_t from = at;
        while (at < end && IsTokenChar(static_cast<unsigned char>(value[at])))
            ++at;
        return value.substr(from, at - from);
    };
    // Past a quoted string, backslash escapes included.
    auto skipQuoted = [&] {
        for (++at; at < end && value[at] != '"'; ++at)
            if (value[at] == '\\')
                ++at;
        if (at < end)
            ++at;
    };
    for (;;) {
        while (at < end && (value[at] == ',' || value[at] == ' ' || value[at] == '\t'))
            ++at;
        if (at >= end)
            break;
        Challenge c;
        c.scheme = readToken();
        if (c.scheme.empty())
            break; // not a challenge: nothing after it can be read safely
        skipBlanks();
        const size_t start = at;
        size_t stop = at;
        for (;;) {
            skipBlanks();
            const size_t item = at;
            const std::string name = readToken();
            skipBlanks();
            if (name.empty() || at >= end || value[at] != '=') {
                at = item;
                break;
            }
            ++at;
            // A token68 ends in "=" signs and then the challenge.
            while (at < end && value[at] == '=')
                ++at;
            skipBlanks();
            if (at < end && value[at] == '"')
                skipQuoted();
            else
                readToken();
            stop = at;
            skipBlanks();
            if (at < end && value[at] == ',') {
                ++at;
                while (at < end && (value[at] == ',' || value[at] == ' ' || value[at] == '\t'))
                    ++at;
                continue;
            }
            break;
        }
        if (stop == start) {
            // A token68, or nothing.
            const size_t from = at;
            while (at < end && value[at] != ',' && value[at] != ' ')
                ++at;
            stop = at > from ? at : start;
        }
        c.parameters = value.substr(start, stop - start);
        challenges.push_back(std::move(c));
        if (at < end && value[at] != ',' && !IsTokenChar(static_cast<unsigned char>(value[at])))
            break;
    }
    return challenges;
}

// The value of one parameter of a challenge (names compared without regard
// to case); none when it is missing or the parameters do not read.
std::optional<std::string> ChallengeParameter(const std::string& parameters, const std::string& wanted) {
    String2502 text(parameters);
    DigestParserObject parser;
    parser.Init(text);
    String2502 name, value;
    for (;;) {
        parser.SkipSeparators();
        if (parser.AtEnd() || !parser.ReadPair(name, value))
            return std::nullopt;
        if (Lower(name.Str()) == wanted)
            return value.Str();
    }
}

// A quoted-string value: '"' and '\' escaped.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether a qop list offers "auth" as one of its comma-separated tokens.
bool QopOffersAuth(const std::string& list) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        std::string token = list.substr(at, end - at);
        const size_t first = token.find_first_not_of(" \t");
        const size_t last = token.find_last_not_of(" \t");
        token = first == std::string::npos ? std::string() : token.substr(first, last - first + 1);
        if (Lower(token) == "auth")
            return true;
        at = end + 1;
    }
    return false;
}

// Reads a Digest challenge's parameters into `s` (its number untouched), the
// pieces of its domain into `domains`: false when it is no challenge this
// program can answer (a parameter given twice, another algorithm or qop, no
// realm or nonce). Touches nothing else, so any thread may call it.
bool ReadDigestChallenge(const SafeString& parameters, AuthSession& s, std::vector<std::string>* domains) {
    s.kind = kAuthDigest;
    bool ok = true, algorithmSeen = false;
    DigestParserObject parser;
    parser.Init(parameters);
    String2502 name, value;
    while (ok) {
        parser.SkipSeparators();
        if (parser.AtEnd())
            break;
        if (!parser.ReadPair(name, value)) {
            ok = false;
            break;
        }
        const std::string key = Lower(name.Str());
        if (key == "realm") {
            ok = StoreAuthField(ok, s.realm, value);
        } else if (key == "domain") {
            std::string pieces = value.Str();
            size_t at = 0;
            while (at <= pieces.size()) {
                size_t end = pieces.find(' ', at);
                if (end == std::string::npos)
                    end = pieces.size();
                String2502 piece = TrimWhitespace(String2502(pieces.substr(at, end - at)));
                at = end + 1;
                if (piece.length > 0 && domains != nullptr)
                    domains->push_back(piece.Str());
            }
        } else if (key == "nonce") {
            ok = StoreAuthField(ok, s.nonce, value);
        } else if (key == "opaque") {
            ok = StoreAuthField(ok, s.opaque, value);
        } else if (key == "algorithm") {
            const std::string algorithm = Lower(value.Str());
            if (algorithmSeen || (algorithm != "md5" && algorithm != "md5-sess"))
                ok = false;
            s.md5sess = algorithm == "md5-sess";
            algorithmSeen = true;
        } else if (key == "stale") {
            s.stale = Lower(value.Str()) == "true";
        } else if (key == "qop") {
            if (QopOffersAuth(value.Str()))
                s.qopAuth = true;
            else
                ok = false;
        }
    }
    if ((s.md5sess && !s.qopAuth) || !s.realm || !s.nonce)
        ok = false;
    if (ok)
        s.wireRealm = *s.realm;
    return ok;
}

// The credentials of one request under the session (what follows
// "Authorization: "): Basic, or Digest for the method and target with the
// next nonce count; empty when Digest's would not fit a header line.
std::string CredentialsText(AuthSession& s, const SafeString& user, const SafeString& password,
                            const SafeString& method, const SafeString& target) {
    if (s.kind == kAuthBasic) {
        // The user and password as Digest hashes them: a URL's escapes were
        // decoded when it was read, so "%41" here is what the user typed.
        String2502 credentials(user);
        credentials.Append(':');
        credentials.Append(password);
        SafeStr<4000> encoded;
        Base64Encode(credentials, encoded);
        return "Basic " + encoded.Str();
    }
    ++s.nonceCount;
    String255 cnonceText;
    ClientNonce(cnonceText);
    const std::string cnonce = cnonceText.Str();
    const std::string realm = s.wireRealm, nonce = s.nonce.value_or("");
    std::string ha1;
    if (s.md5sess) {
        // The session key of this request's client nonce: servers check each
        // request against the cnonce it carries, and every request carries a
        // fresh one.
        s.sessionKey =
            MD5Hex(MD5Hex(user.Str() + ":" + realm + ":" + password.Str()) + ":" + nonce + ":" + cnonce);
        s.sessionKeyNeeded = false;
        ha1 = s.sessionKey;
    } else {
        ha1 = MD5Hex(user.Str() + ":" + realm + ":" + password.Str());
    }
    const std::string ha2 = MD5Hex(method.Str() + ":" + target.Str());
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08X", unsigned(s.nonceCount));
    const std::string response = s.qopAuth
                                     ? MD5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                     : MD5Hex(ha1 + ":" + nonce + ":" + ha2);
    std::string text = "Digest username=" + Quoted(user.Str()) + ",realm=" + Quoted(realm) +
                       ",nonce=" + Quoted(nonce) + ",uri=" + Quoted(target.Str());
    if (s.qopAuth)
        text += std::string(",qop=auth,nc=") + nc + ",cnonce=" + Quoted(cnonce);
    text += ",response=" + Quoted(response);
    if (s.opaque)
        text += ",opaque=" + Quoted(*s.opaque);
    return text;
}

// "name: credentials" in the line, or an empty line when that would be cut.
void AssignHeaderLine(SafeString& line, std::string_view name, const std::string& credentials) {
    line.length = 0;
    if (credentials.empty())
        return;
    const std::string text = std::string(name) + credentials;
    if (text.size() <= line.capacity)
        line.Assign(text);
}

// A proxy's protection space: the proxy itself, apart from every server's
// (no URL holds a blank).
std::string ProxySpace(const SafeString& proxyHost) {
    return "proxy " + Lower(proxyHost.Str()) + "/";
}

} // namespace

// ---- DigestParserObject ----

void DigestParserObject::Init(const SafeString& text) {
    text_ = &text;
    position_ = 1;
}

char DigestParserObject::PeekChar() {
    if (AtEnd())
        return 0;
    const unsigned char c = text_->Chars()[position_ - 1];
    return c < 32 ? ' ' : char(c);
}

char DigestParserObject::PeekEscapedChar() {
    char c = PeekChar();
    if (c == '\\' && position_ < text_->length) {
        const unsigned char next = text_->Chars()[position_];
        return next < 32 ? ' ' : char(next);
    }
    return c;
}

Boolean DigestParserObject::PeekIn(const char* set) {
    const char c = PeekChar();
    if (c == '\\' || c == 0)
        return false;
    for (const char* p = set; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

void DigestParserObject::Advance() {
    position_ += PeekChar() == '\\' ? 2 : 1;
}

Boolean DigestParserObject::AtEnd() {
    return position_ > text_->length;
}

void DigestParserObject::SkipBlanks() {
    while (PeekIn(" "))
        Advance();
}

void DigestParserObject::ReadValue(SafeString& value) {
    value.length = 0;
    SkipBlanks();
    if (PeekIn("\"")) {
        Advance();
        while (!AtEnd() && !PeekIn("\"")) {
            value.Append(PeekEscapedChar());
            Advance();
        }
        if (PeekIn("\""))
            Advance();
    } else {
        static const char kStop[] = "\t\n\r \"(),/:;<=>?@[\\]{}";
        while (!AtEnd()) {
            const char c = PeekEscapedChar();
            bool stop = false;
            for (const char* p = kStop; *p; ++p)
                stop = stop || *p == c;
            if (stop)
                break;
            value.Append(c);
            Advance();
        }
    }
    SkipBlanks();
}

Boolean DigestParserObject::ReadPair(SafeString& name, SafeString& value) {
    ReadValue(name);
    if (name.length == 0 || PeekEscapedChar() != '=')
        return false;
    Advance();
    ReadValue(value);
    return true;
}

void DigestParserObject::SkipSeparators() {
    for (;;) {
        SkipBlanks();
        if (PeekEscapedChar() != ',')
            return;
        Advance();
    }
}

// ---- Sessions ----

void MD5HexString(SafeString& hex, const SafeString& text) {
    UInt8 digest[kMD5DigestSize] = {};
    MD5OfBytes(text.Chars(), size_t(text.length), digest);
    static const char digits[] = "0123456789abcdef";
    hex.length = 0;
    for (UInt8 b : digest) {
        hex.Append(digits[b >> 4]);
        hex.Append(digits[b & 15]);
    }
}

void DeleteAuthSessionByNumber(SInt32& session) {
    if (FindAuthSession(session) != nullptr)
        DeleteAuthSession(session);
    session = 0;
}

Boolean NewBasicAuthSession(const SafeString& base, const SafeString& realm, SInt32& session) {
    AuthSession& s = NewAuthSession();
    s.kind = kAuthBasic;
    s.realm = realm.Str();
    s.wireRealm = realm.Str();
    const SInt32 number = s.number;
    AddAuthPrefix(base.Str(), number);
    Supersede(number);
    session = number;
    return true;
}

Boolean ParseDigestChallenge(const SafeString& base, const SafeString& parameters, SInt32& session) {
    AuthSession read;
    std::vector<std::string> domains;
    if (!ReadDigestChallenge(parameters, read, &domains))
        return false;
    AuthSession& made = NewAuthSession();
    const SInt32 number = made.number;
    read.number = number;
    made = read;
    bool domainAdded = false;
    for (const std::string& p : domains) {
        std::string prefix;
        if (p.find(':') != std::string::npos) {
            // Another scheme, or a bare "http:", would make a space that
            // covers far more than the server may claim.
            if (!IsAbsoluteHTTPPrefix(p))
                continue;
            prefix = p;
        } else {
            prefix = base.Str() + (p[0] == '/' ? p.substr(1) : p);
        }
        if (prefix.size() > 2502)
            prefix.resize(2502);
        if (prefix.back() != '/')
            prefix += '/';
        AddAuthPrefix(prefix, number);
        domainAdded = true;
    }
    if (!domainAdded)
        AddAuthPrefix(base.Str(), number);
    Supersede(number);
    session = number;
    return true;
}

namespace {

// The challenges of one WWW-Authenticate or Proxy-Authenticate value for the
// protection space `space`.
void ApplyChallenges(const std::string& space, const SafeString& value, Boolean reset, SInt32& session) {
    if (reset)
        DeleteAuthSessionByNumber(session);
    const String2502 base(space);
    const std::string text = value.Str();
    // A value that is not UTF-8 (a realm from a Latin-1 server configuration)
    // is read as ISO Latin 1, the same way every time: its realm keys the
    // keychain item. The server's own bytes are what Digest hashes.
    const bool latin1 = !IsUTF8(text);
    auto shown = [&](const std::string& realm) { return latin1 ? Latin1ToUTF8(realm) : realm; };
    // Several challenges in one value count as several values: the first
    // Digest challenge wins, a Basic one only when there is none yet.
    for (const Challenge& c : SplitChallenges(text)) {
        const AuthSession* found = FindAuthSession(session);
        if (found != nullptr && found->kind == kAuthDigest)
            return;
        const bool foundBasic = found != nullptr;
        if (!foundBasic)
            session = 0;
        const std::string scheme = Lower(c.scheme);
        if (scheme == "basic" && !foundBasic) {
            // realm="..." or a bare token; parameters after it (charset) are
            // no part of it.
            const std::optional<std::string> realm = ChallengeParameter(c.parameters, "realm");
            if (!realm)
                continue;
            SInt32 made = 0;
            String2502 shownRealm;
            AssignWholeCharacters(shownRealm, shown(*realm));
            if (NewBasicAuthSession(base, shownRealm, made)) {
                FindAuthSession(made)->wireRealm = *realm;
                session = made;
            }
        } else if (scheme == "digest") {
            SInt32 made = 0;
            if (ParseDigestChallenge(base, String2502(c.parameters), made)) {
                AuthSession* s = FindAuthSession(made);
                s->realm = shown(s->wireRealm);
                if (foundBasic)
                    DeleteAuthSession(session);
                session = made;
            }
        }
    }
}

} // namespace

void ParseAuthenticateHeader(const SafeString& url, const SafeString& value, Boolean reset, SInt32& session) {
    ApplyChallenges(BaseURL(url), value, reset, session);
}

void ParseAuthenticationInfo(SInt32 session, const SafeString& value) {
    AuthSession* s = FindAuthSession(session);
    if (s == nullptr || s->kind != kAuthDigest)
        return;
    DigestParserObject parser;
    parser.Init(value);
    String2502 name, text;
    for (;;) {
        parser.SkipSeparators();
        if (parser.AtEnd() || !parser.ReadPair(name, text))
            break;
        if (Lower(name.Str()) == "nextnonce") {
            s->nonce = text.Str();
            s->nonceCount = 0;
        }
    }
}

Boolean FindAuthSessionForURL(const SafeString& url, SInt32& session) {
    String2502 plain;
    CopyPlainURL(url, plain);
    const std::string text = plain.Str();
    for (const AuthPrefix& p : gPrefixes) {
        if (!p.prefix.empty() && text.compare(0, p.prefix.size(), p.prefix) == 0) {
            session = p.number;
            return true;
        }
    }
    session = 0;
    return false;
}

void GetAuthSessionRealm(SInt32 session, SafeString& realm) {
    realm.length = 0;
    if (const AuthSession* s = FindAuthSession(session); s != nullptr && s->realm)
        AssignWholeCharacters(realm, *s->realm);
}

SInt32 GetAuthSessionKind(SInt32 session) {
    const AuthSession* s = FindAuthSession(session);
    return s != nullptr ? s->kind : 0;
}

Boolean AuthSessionIsStale(SInt32 session) {
    const AuthSession* s = FindAuthSession(session);
    return s != nullptr && s->stale;
}

void AddAuthSessionSpace(SInt32 session, const SafeString& url) {
    if (FindAuthSession(session) == nullptr)
        return;
    const std::string base = BaseURL(url);
    for (const AuthPrefix& p : gPrefixes)
        if (p.number == session && p.prefix == base)
            return;
    AddAuthPrefix(base, session);
    Supersede(session);
}

void BuildAuthorizationHeader(SInt32 session, const SafeString& user, const SafeString& password,
                              const SafeString& method, const SafeString& target, SafeString& line) {
    line.length = 0;
    if (AuthSession* s = FindAuthSession(session))
        AssignHeaderLine(line, "Authorization: ", CredentialsText(*s, user, password, method, target));
}

void ParseProxyAuthenticateHeader(const SafeString& proxyHost, const SafeString& value, Boolean reset,
                                  SInt32& session) {
    ApplyChallenges(ProxySpace(proxyHost), value, reset, session);
}

Boolean FindAuthSessionForProxy(const SafeString& proxyHost, SInt32& session) {
    const std::string space = ProxySpace(proxyHost);
    for (const AuthPrefix& p : gPrefixes)
        if (p.prefix == space) {
            session = p.number;
            return true;
        }
    session = 0;
    return false;
}

void BuildProxyAuthorizationHeader(SInt32 session, const SafeString& user, const SafeString& password,
                                   const SafeString& method, const SafeString& target, SafeString& line) {
    line.length = 0;
    if (AuthSession* s = FindAuthSession(session))
        AssignHeaderLine(line, "Proxy-Authorization: ", CredentialsText(*s, user, password, method, target));
}

void AnswerProxyChallenges(const SafeString& challenges, const SafeString& user, const SafeString& password,
                           const SafeString& method, const SafeString& target, SafeString& line) {
    line.length = 0;
    std::optional<AuthSession> chosen;
    for (const Challenge& c : SplitChallenges(challenges.Str())) {
        const std::string scheme = Lower(c.scheme);
        AuthSession read;
        if (scheme == "digest" && ReadDigestChallenge(String2502(c.parameters), read, nullptr)) {
            chosen = read;
            break;
        }
        if (scheme == "basic" && !chosen) {
            read.kind = kAuthBasic;
            chosen = read;
        }
    }
    if (chosen)
        AssignHeaderLine(line,
                         "Proxy-Authorization: ", CredentialsText(*chosen, user, password, method, target));
}

OSStatus StartAuthSessions(SInt32&) {
    gSessions.clear();
    gPrefixes.clear();
    gLastNumber = 1;
    return noErr;
}

void StopAuthSessions() {
    gSessions.clear();
    gPrefixes.clear();
}

void RegisterHTTPAuthCacheStartup() {
    RegisterStartupShutdown(StartAuthSessions, StopAuthSessions);
}

void SetClientNonceSourceForTesting(std::function<void(SafeString&)> source) {
    gClientNonce = std::move(source);
}
