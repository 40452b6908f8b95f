// HTTP Basic and Digest authentication shared by every HTTP, HTTPS and
// WebDAV session for the life of the program. A WWW-Authenticate challenge
// makes an authentication session with the URL prefixes it protects (its
// protection space); later requests under a prefix carry an Authorization
// line built from the session without waiting for a new challenge; an
// Authentication-Info header may hand over the next nonce.
//
// A newer session supersedes older ones for the same protection space: their
// prefixes are deleted, so a stale nonce is never sent again. A protection
// space is always a scheme, "//", a host and more: never empty, never a bare
// scheme, which would cover every host.
//
// Everything runs on cooperative threads without yielding: no locks (but
// AnswerProxyChallenges, which keeps nothing).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <functional>

enum : SInt32 { kAuthBasic = 1, kAuthDigest = 2 };

// Reads the parameters of a challenge: tokens and quoted strings, with
// backslash escapes, in name=value pairs separated by commas.
class DigestParserObject {
public:
    virtual ~DigestParserObject() = default;
    virtual void Init(const SafeString& text);
    virtual char PeekChar();
    virtual char PeekEscapedChar();
    virtual Boolean PeekIn(const char* set);
    virtual void Advance();
    virtual Boolean AtEnd();
    virtual void SkipBlanks();
    virtual void ReadValue(SafeString& value);
    virtual Boolean ReadPair(SafeString& name, SafeString& value);
    virtual void SkipSeparators();

private:
    const SafeString* text_ = nullptr;
    SInt32 position_ = 1;
};

// Applies one WWW-Authenticate value received for `url`; `reset` for the
// first such header of a response. `session` is the response's session
// number, updated when a session is made. A value may hold several
// challenges (the first Digest one wins, Basic only without one); a value
// that is not UTF-8 is read as ISO Latin 1.
void ParseAuthenticateHeader(const SafeString& url, const SafeString& value, Boolean reset, SInt32& session);
void ParseAuthenticationInfo(SInt32 session, const SafeString& value);
Boolean FindAuthSessionForURL(const SafeString& url, SInt32& session);
// The Authorization line (without line end) for a request, or empty.
void BuildAuthorizationHeader(SInt32 session, const SafeString& user, const SafeString& password,
                              const SafeString& method, const SafeString& target, SafeString& line);
// A web proxy's challenges (Proxy-Authenticate, of a 407 to a request sent
// to it in the clear) make a session whose protection space is the proxy
// itself ("host:port", apart from every server's); requests through the
// proxy then carry its Proxy-Authorization line.
void ParseProxyAuthenticateHeader(const SafeString& proxyHost, const SafeString& value, Boolean reset,
                                  SInt32& session);
Boolean FindAuthSessionForProxy(const SafeString& proxyHost, SInt32& session);
// The Proxy-Authorization line (without line end) for a request, or empty.
void BuildProxyAuthorizationHeader(SInt32 session, const SafeString& user, const SafeString& password,
                                   const SafeString& method, const SafeString& target, SafeString& line);
// The Proxy-Authorization line answering the challenges given (the
// Proxy-Authenticate values of one reply joined by ", "; the first Digest
// one wins, Basic only without one) for one request; empty when none can be
// answered. It keeps nothing and touches no session, so a preemptive task
// may call it (a tunnel's CONNECT).
void AnswerProxyChallenges(const SafeString& challenges, const SafeString& user, const SafeString& password,
                           const SafeString& method, const SafeString& target, SafeString& line);
void GetAuthSessionRealm(SInt32 session, SafeString& realm);
// kAuthBasic or kAuthDigest; 0 when no session has the number.
SInt32 GetAuthSessionKind(SInt32 session);
// Whether the Digest challenge that made the session said stale=true: the
// nonce had expired, the credentials were right.
Boolean AuthSessionIsStale(SInt32 session);
// Adds the protection space of `url` (made plain and cut after its third
// "/", with its user when it names one) to the session, which takes it over
// from any older session. A session's credentials written into a URL that
// had none move it into the space of that user; without this the retry with
// them would fall under no session and go without Authorization.
void AddAuthSessionSpace(SInt32 session, const SafeString& url);

Boolean ParseDigestChallenge(const SafeString& base, const SafeString& parameters, SInt32& session);
Boolean NewBasicAuthSession(const SafeString& base, const SafeString& realm, SInt32& session);
void DeleteAuthSessionByNumber(SInt32& session);
// MD5 of the text's bytes as 32 lower-case hexadecimal characters.
void MD5HexString(SafeString& hex, const SafeString& text);

OSStatus StartAuthSessions(SInt32& moduleCode);
void StopAuthSessions();
// Registers the pair with the start-up registry.
void RegisterHTTPAuthCacheStartup();

// Test seam: where the client nonce of a Digest request comes from (32 hex
// characters of random bytes otherwise).
void SetClientNonceSourceForTesting(std::function<void(SafeString&)> source);
