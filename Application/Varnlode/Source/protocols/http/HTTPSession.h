// What the HTTP-family sessions (HTTP and HTTPS, WebDAV, S3, Cloud Files)
// share: the reader that turns a response's header block into
// HTTPResponseHeaders, the transcript copy of requests and responses with
// their secrets masked, the credentials step after a 401, the redirect rules,
// and the request cycle every session runs with its stream task.
//
// A redirect or an authentication retry never repeats a request in place:
// the session queues a new request for the new URL, hands it the completion
// procedure and what it must know of the requests before it (the redirects
// followed, the last challenge), and only the new request reports.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/ProtocolSession.h"
#include "protocols/http/HTTPStream.h"

#include <string>

enum : OSStatus {
    kHTTPUnsupportedOpErr = -123,     // an operation the protocol does not carry out
    kHTTPBadLocationErr = -900026,    // a redirect's Location that is no URL the session may follow
    kHTTPNoRetryForHeadErr = -900205, // a HEAD whose reply asks for a redirect or a retry
    kHTTPBadStatusLineErr = -900206,  // no status line, or one that does not parse
    kHTTPRedirectNotFollowedErr = -900052,
};

// The most redirects one request follows; the next is refused with minus its
// status.
inline constexpr SInt32 kHTTPMostRedirects = 10;

// Phases the HTTP-family sessions report.
enum : SInt32 { kPhaseHTTPRequestSent = 31, kPhaseHTTPBody = 32 };

// A response's header block as the sessions read it; every field starts at
// the value in brackets.
struct HTTPResponseHeaders {
    String2502 statusLine; // (empty)
    SInt32 version = 100;  // 110 for HTTP/1.1
    SInt32 status = 500;
    String2502 location;             // (empty)
    Boolean locationTooLong = false; // the Location did not fit: no URL to follow
    String255 contentType;           // (empty)
    String255 transferCoding;        // the last coding named, lower case (empty)
    SInt64 contentLength = kHTTPUnknownLength;
    SInt32 challenge = 0; // the authentication session the WWW-Authenticate lines made
    Boolean connectionClose = false;
    String2502 storageURL;       // X-Storage-Url
    String2502 cdnManagementURL; // X-CDN-Management-Url
    String2502 authToken;        // X-Auth-Token
};

// Reads the header block (its line ends may be CR LF, LF or CR) and posts it
// to the transcript with its secrets masked. WWW-Authenticate lines make
// authentication sessions for `url`; Authentication-Info goes to
// `authSession`. A Content-Length that is no whole non-negative number
// counts as none. 0, or -900206 for a missing or unreadable status line.
OSStatus ReadHTTPResponseHeaders(const SafeString& url, SInt32 authSession, const UInt8* bytes, UInt32 count,
                                 HTTPResponseHeaders& response);

// A request or response header block as the transcript shows it: the values
// of Authorization and Proxy-Authorization (after their scheme word),
// X-Auth-Key, X-Auth-Token, Cookie and Set-Cookie become "*****".
std::string MaskHTTPHeaderSecrets(std::string_view text);
// Posts the request text, masked, to the transcript.
void TranscriptHTTPRequest(const HTTPRequestMessage& request);

// Every request step begins so: no body, no length, no text.
void ResetHTTPRequestMessage(HTTPRequestMessage& request);
// Every request step ends so: the transcript copy, then the CR line ends
// turned into CR LF, then phase 31. A text that cannot grow so fails the
// session with paramErr.
void FinishHTTPRequest(ProtocolSession& session, HTTPRequestMessage& request);

// What identifies a challenge between one reply and the next: its scheme
// and realm (a new nonce for the same realm is the same challenge), and
// whether the server said that only the nonce had gone stale.
struct HTTPChallenge {
    SInt32 kind = 0; // kAuthBasic, kAuthDigest; 0 none
    String255 realm;
    Boolean stale = false;
};
HTTPChallenge DescribeHTTPChallenge(SInt32 authSession);
// Whether a reply's challenge asks for credentials again without the ones
// just sent having failed: there was none before, it names another scheme
// or realm, or it says the nonce went stale (once; twice in a row counts as
// a failure, so that a server that keeps saying so cannot loop).
Boolean IsNewHTTPChallenge(const HTTPChallenge& challenge, const RequestLineage& before);

// The prompt for a web server's user and password (the HTTP password
// window): true when the user answered.
using HTTPPasswordWindowProc = Boolean (*)(ProtocolKind kind, const SafeString& realm, const SafeString& host,
                                           SafeString& user, SafeString& password);
void SetHTTPPasswordWindow(HTTPPasswordWindowProc window);
Boolean RunHTTPPasswordWindow(ProtocolKind kind, const SafeString& realm, const SafeString& host,
                              SafeString& user, SafeString& password);

// After a 401 with a challenge: the session's user and password, else the
// keychain's for the host and realm; the user is asked when something is
// still missing, or when the challenge is no new one and the credentials
// are those that just failed. With a user and a password the session and
// its URL take them, the challenge's protection space is extended to the URL
// with its user (so the retry carries them), and the answer is true.
Boolean GetHTTPCredentials(ProtocolSession& session, SInt32 challenge, Boolean newChallenge);

// The URL a 301 or 302 reply leads to, with the kind code of its protocol:
// the Location resolved against the request's URL (RFC 3986), only to http,
// https or ftp and never from a TLS scheme to a clear one. The request's
// user and password go along only to the same scheme, host and port; a user
// the Location names itself is dropped. 0, or -900026.
OSStatus ResolveHTTPRedirect(const SafeString& requestURL, const SafeString& location, SafeString& newURL);
