#include "protocols/http/MyHTTPAuth.h"

#include "core/MyDigests.h"
#include "core/MyRegex.h"
#include "core/MyStringUtils.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/random.h>
#include <vector>

namespace {

struct AuthSession {
    SInt32 number = 0;
    SInt32 kind = 0;
    std::optional<std::string> realm, nonce, opaque;
    SInt32 nonceCount = 0;
    bool md5sess = false;
    bool sessionKeyNeeded = true;
    bool qopAuth = false;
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
    const SInt32 number = s.number;
    AddAuthPrefix(base.Str(), number);
    Supersede(number);
    session = number;
    return true;
}

Boolean ParseDigestChallenge(const SafeString& base, const SafeString& parameters, SInt32& session) {
    AuthSession& made = NewAuthSession();
    made.kind = kAuthDigest;
    const SInt32 number = made.number;
    bool ok = true, algorithmSeen = false, domainAdded = false;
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
        AuthSession& s = *FindAuthSession(number);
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
                if (piece.length == 0)
                    continue;
                std::string prefix;
                const std::string p = piece.Str();
                if (p.find(':') != std::string::npos) {
                    // Another scheme, or a bare "http:", would make a space
                    // that covers far more than the server may claim.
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
        } else if (key == "qop") {
            if (MatchPatternString(String255("(\\A|,)\\s*auth\\s*(,|\\Z)"), kRegexCaseless, value) >= 0)
                s.qopAuth = true;
            else
                ok = false;
        }
    }
    AuthSession& s = *FindAuthSession(number);
    if ((s.md5sess && !s.qopAuth) || !s.realm || !s.nonce)
        ok = false;
    if (ok && !domainAdded)
        AddAuthPrefix(base.Str(), number);
    if (!ok) {
        DeleteAuthSession(number);
        return false;
    }
    Supersede(number);
    session = number;
    return true;
}

void ParseAuthenticateHeader(const SafeString& url, const SafeString& value, Boolean reset, SInt32& session) {
    if (reset)
        DeleteAuthSessionByNumber(session);
    const AuthSession* found = FindAuthSession(session);
    if (found != nullptr && found->kind == kAuthDigest)
        return;
    const bool foundBasic = found != nullptr;
    if (!foundBasic)
        session = 0;
    const String2502 base(BaseURL(url));
    if (!foundBasic) {
        RegexMatch match;
        if (MatchPatternInto(match, String255("\\ABasic\\s+Realm\\s*=\\s*\"(.*)\"\\s*\\Z"), kRegexCaseless,
                             value) > 0) {
            String2502 realm;
            RegexMatchGroup(match, 1, realm);
            SInt32 made = 0;
            if (NewBasicAuthSession(base, realm, made))
                session = made;
            DisposeRegexMatch(match);
            return;
        }
    }
    RegexMatch match;
    if (MatchPatternInto(match, String255("\\ADigest\\s+(.*)\\Z"), kRegexCaseless | kRegexDotAll, value) >
        0) {
        String2502 parameters;
        RegexMatchGroup(match, 1, parameters);
        DisposeRegexMatch(match);
        SInt32 made = 0;
        if (ParseDigestChallenge(base, parameters, made)) {
            if (foundBasic)
                DeleteAuthSession(session);
            session = made;
        }
    }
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
        realm.Assign(*s->realm);
}

void BuildAuthorizationHeader(SInt32 session, const SafeString& user, const SafeString& password,
                              const SafeString& method, const SafeString& target, SafeString& line) {
    line.length = 0;
    AuthSession* s = FindAuthSession(session);
    if (s == nullptr)
        return;
    if (s->kind == kAuthBasic) {
        String2502 credentials(user);
        credentials.Append(':');
        credentials.Append(password);
        // Escapes of control characters, ":" and DEL stay as written: they
        // would change where the user name ends or break the line.
        CharSet keep(":");
        keep.IncludeRange(0, 31);
        keep.Include(127);
        DecodePercentEscapes(credentials, keep);
        SafeStr<4000> encoded;
        Base64Encode(credentials, encoded);
        line.Assign("Authorization: Basic ");
        line.Append(encoded);
        return;
    }
    ++s->nonceCount;
    String255 cnonceText;
    ClientNonce(cnonceText);
    const std::string cnonce = cnonceText.Str();
    const std::string realm = s->realm.value_or(""), nonce = s->nonce.value_or("");
    std::string ha1;
    if (s->md5sess) {
        if (s->sessionKeyNeeded) {
            s->sessionKey =
                MD5Hex(MD5Hex(user.Str() + ":" + realm + ":" + password.Str()) + ":" + nonce + ":" + cnonce);
            s->sessionKeyNeeded = false;
        }
        ha1 = s->sessionKey;
    } else {
        ha1 = MD5Hex(user.Str() + ":" + realm + ":" + password.Str());
    }
    const std::string ha2 = MD5Hex(method.Str() + ":" + target.Str());
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08X", unsigned(s->nonceCount));
    const std::string response = s->qopAuth
                                     ? MD5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                     : MD5Hex(ha1 + ":" + nonce + ":" + ha2);
    std::string text = "Authorization: Digest username=" + Quoted(user.Str()) + ",realm=" + Quoted(realm) +
                       ",nonce=" + Quoted(nonce) + ",uri=" + Quoted(target.Str());
    if (s->qopAuth)
        text += std::string(",qop=auth,nc=") + nc + ",cnonce=" + Quoted(cnonce);
    text += ",response=" + Quoted(response);
    if (s->opaque)
        text += ",opaque=" + Quoted(*s->opaque);
    // A line that would be cut is no line: the request then goes without it.
    if (text.size() <= line.capacity)
        line.Assign(text);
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

void SetClientNonceSourceForTesting(std::function<void(SafeString&)> source) {
    gClientNonce = std::move(source);
}
