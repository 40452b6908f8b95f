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
    kHTTPBadLengthErr = -976023,  // a Content-Length that is no whole number, or two that differ
    kHTTPRangeMismatchErr = -416, // a resumed download's range is not the one asked for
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
    String255 etag;              // ETag, as sent (empty)
    String255 lastModified;      // Last-Modified, as sent (empty)
    // Content-Range "bytes first-last/total" (-1 each when absent or
    // unreadable; total -1 also for "*").
    SInt64 rangeFirst = -1, rangeLast = -1, rangeTotal = -1;
};

// Reads the header block (its line ends may be CR LF, LF or CR) and posts it
// to the transcript with its secrets masked. WWW-Authenticate lines make
// authentication sessions for `url`; Authentication-Info goes to
// `authSession`. 0; -900206 for a missing or unreadable status line;
// -976023 for a Content-Length that is no whole non-negative number or two
// that differ (which of them frames the body is anyone's guess).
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

// --- The request cycle --------------------------------------------------------
//
// Every HTTP-family session keeps one channel with one stream task for its
// life (ConnectHTTPSession, DisconnectHTTPSession) and runs each request as
// one cycle: compose, send (message 10), read the header (12), tell the task
// where the body goes (13), wait for the response to end (14) and for the
// body's endpoint, finish the local file and report, then stay for the next
// request or end. The protocols compose and decide; the steps below move the
// messages and wait, each wait on the reply queue or the endpoints' end (and
// a tick for progress while data moves), never on a timer alone.

// Operation classes of the WebDAV and S3 sessions.
enum : SInt32 { kHTTPClassHeaders = 0, kHTTPClassCommand = 1, kHTTPClassTransfer = 2 };

// What a session keeps between the steps of its cycles.
struct HTTPSessionContext : SessionContext {
    HTTPRequestMessage request{};
    HTTPBodyPlan plan{};
    HTTPResponseHeaders response;
    SInt32 authSession = 0;       // the request's, for Authentication-Info
    Boolean retryPending = false; // a follow-up request takes this one's place
    String2502 redirectURL;       // its URL
    RequestLineage followUp;      // and what it carries
    SInt32 operationClass = kHTTPClassTransfer;
    Boolean forceBinary = false;  // WebDAV: a host whose uploads go binary and is not reused
    OSStatus errorStatus = noErr; // S3: a failed download or listing whose error document is shown
    SInt64 rangeStart = 0;        // the byte a resumed download asks from
};
// The session's context, made on first use.
HTTPSessionContext& HTTPContextOf(ProtocolSession& session);

// The transfer channel and the stream task to the session's server (through
// the proxy the engine chose): TLS for https, webdavs and s3. Failures are
// the session's error.
void ConnectHTTPSession(ProtocolSession& session);
// The same to another server, for Cloud Files' sign-in.
void ConnectHTTPServer(ProtocolSession& session, const SafeString& host, UInt16 port, Boolean useTLS);
// Asks the task to close its connection (with TLS's close notify), then
// aborts the channel with -900038 and waits for its tasks.
void DisconnectHTTPSession(ProtocolSession& session);

// Message 10; its failure is the session's error.
void SendHTTPRequest(ProtocolSession& session, HTTPSessionContext& context);
// Waits for message 12 (and, for an upload, for the reader to end, showing
// progress): true with the header block; false when the session or channel
// failed.
Boolean AwaitHTTPHeader(ProtocolSession& session, const UInt8*& bytes, UInt32& count, Boolean upload);
// Message 13 with the response's length and the flags (kHTTPBodyNone; the
// chunked flag is added when the response says so). Nothing once the
// session has failed.
void SendHTTPBodyPlan(ProtocolSession& session, HTTPSessionContext& context, UInt32 flags);
// Waits for message 14 and for the body's endpoint, taking progress from the
// channel when asked; then takes over the channel's error, aborts the
// channel with the session's and waits for the endpoint.
void AwaitHTTPResponseEnd(ProtocolSession& session, Boolean progress);
// The class of an operation for WebDAV and S3: transfer (download, list,
// upload), headers only (item kind), command (create, make folder, delete,
// rename); any other keeps the previous cycle's.
SInt32 HTTPOperationClass(ProtocolOp op, SInt32 previous);
// The first steps of every handler: the header block read (a failure is the
// session's error, and the answer false), the status line kept as the
// server's message, and a resumed download whose range the server ignored
// (200) starting again from its first byte.
// A resumed download's 206 must start at the byte asked for and, when the
// record knows it, name the file's size: else the download fails with -416
// and its record starts over. A download from its first byte keeps the
// server file's ETag (strong), else its Last-Modified date, and its size in
// the resume record.
Boolean ReadHTTPReply(ProtocolSession& session, HTTPSessionContext& context, const UInt8* bytes,
                      UInt32 count);
// A resumed download asks for its range only of the same file: "If-Range"
// with the validator its record keeps (nothing without one).
void InsertIfRangeLine(ProtocolSession& session, HTTPSessionContext& context);
// A WebDAV or S3 reply that succeeded: 204 has no body; an item kind is
// "FOLDER" for a path ending in "/", else "FILE"; any other operation but an
// upload starts its transfer (the offsets settled, the channel set up, a
// command's reply shown in the transcript with `commandEcho`).
void AcceptHTTPSuccess(ProtocolSession& session, HTTPSessionContext& context, SInt32 commandEcho);
using HTTPResponseHandler = void (*)(ProtocolSession& session, HTTPSessionContext& context,
                                     const UInt8* bytes, UInt32 count);
// Sends the cycle's request (message 10) and hands its reply's header to the
// protocol's handler. An upload (op 5) first sets the channel up from its
// local file and starts the file's reader, shows progress while the body
// goes, and sends the reply's body to the transcript.
void ExchangeHTTPRequest(ProtocolSession& session, HTTPSessionContext& context, HTTPResponseHandler handle);
// Where a reply's body goes by the operation class: a command's to the
// transcript, a transfer's into the local item (to the transcript when there
// is none), a headers-only reply's nowhere. Nothing once the session failed.
void RouteHTTPBody(ProtocolSession& session, HTTPSessionContext& context);
// A 401 with a challenge: with credentials (GetHTTPCredentials) a follow-up
// for the URL that now carries them is pending, with the challenge in what
// it carries; without, the request fails with -128.
void AnswerHTTPChallenge(ProtocolSession& session, HTTPSessionContext& context, SInt32 challenge);
// The channel's transcript echo: 0 none, 1 text, 2 markup.
void SetChannelTranscriptMode(ProtocolSession& session, SInt32 mode);
// Ends the cycle: unless a follow-up takes the request's place, the local
// file is finished and the request reported (a failure drops the follow-up);
// the follow-up is queued with `requeue`, which hands it the completion
// procedure; and a connection that may not serve another request ends the
// session with -900038. The session goes idle only after this returns, so a
// follow-up for the same server may come back to it.
using HTTPRequeueProc = void (*)(ProtocolSession& session, HTTPSessionContext& context);
void EndHTTPCycle(ProtocolSession& session, HTTPSessionContext& context, Boolean reusable,
                  HTTPRequeueProc requeue);
// Whether the channel's task is still there to serve another request.
Boolean HTTPChannelUsable(ProtocolSession& session);

// Installs the HTTP, WebDAV, S3, Cloud Files and Google Storage bodies in the
// engine.
void InstallHTTPSessionBodies();
