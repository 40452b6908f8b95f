// The TLS interface: the one place where the program talks to OpenSSL. Plain
// functions over a client context and a connection that the caller's
// connection record keeps as two pointers; nothing here holds state besides
// the library's one-time initialisation.
//
// Every step is non-blocking: connect, write and shutdown answer 1 and read
// answers 0 when the call must be repeated once the socket is ready. The
// ...Waiting forms repeat the step themselves, waiting with poll() on the
// socket and an abort descriptor (a wake pipe) for at most kSSLWaitTimeout.
//
// End of stream is -39 (eofErr) whether or not the peer sent its close
// notify; SSLInterfaceCloseNotifyReceived tells the two apart, which matters
// to callers that must know whether a transfer's tail was cut.
//
// Certificate checks never end a connection: they answer a HostCheckResult
// and the caller decides. Names are matched the standard way: a wildcard
// stands for exactly one whole left-most label, and the subject's common name
// counts only when the certificate lists no DNS names (for a host name) or no
// subjectAltName at all (for an address).
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <openssl/ssl.h>

#include <string>

enum : OSStatus {
    kSSLAttachErr = -53000,    // the connection could not be attached to the socket
    kSSLHandshakeErr = -53001, // handshake failed
    kSSLWriteErr = -53002,
    kSSLReadErr = -53003,
    kSSLShutdownErr = -53004,
    kSSLCreateErr = -53005,   // a context, connection or session to reuse could not be had
    kSSLCABundleErr = -53006, // verification asked and the trusted roots could not be loaded
    // A verified connection refused for its certificate, by the reason
    // (SSLCertificateStatus): each has its own words for the user.
    kSSLCertificateUntrustedErr = -53010,   // no authority the system trusts signed it
    kSSLCertificateSelfSignedErr = -53011,  // it signs itself
    kSSLCertificateExpiredErr = -53012,     // past its end date
    kSSLCertificateNotYetValidErr = -53013, // before its start date
    kSSLCertificateNameErr = -53014,        // valid, but not for the host asked for
    kSSLCertificateInvalidErr = -53015,     // any other reason (revoked, bad signature, ...)
    kSSLNoCertificateErr = -53016,          // the server showed none
    // Another certificate than the one the user trusted for this server.
    kSSLCertificateChangedErr = -53017,
};

// 0 valid and naming the host, 1 no server certificate, 51 valid but naming
// another host; any other value is the library's verification code
// (X509_V_ERR_..., e.g. 10 expired, 18 self-signed, 20 unknown issuer).
using HostCheckResult = SInt32;
enum : HostCheckResult {
    kHostCheckPassed = 0,
    kHostCheckNoCertificate = 1,
    kHostCheckNameMismatch = 51,
};

// The longest wait of a ...Waiting step, in microseconds (as for plain reads).
inline constexpr SInt32 kSSLWaitTimeout = 60 * 1000 * 1000;

// The trusted roots ("ca-bundle.pem"): $SSL_CERT_FILE when set and not empty,
// else the system's store.
inline constexpr const char* kSystemCABundlePath = "/etc/ssl/certs/ca-certificates.crt";
// Writes the bundle's path, cut to 1023 bytes, into `path`.
void SSLTrustedRootsPath(char (&path)[1024]);

// Once at start-up, before any other call. The library keeps its tables
// until the process is gone: a task still ending as the process exits frees
// its own TLS state through them. SSLInterfaceTerm exists for the shutdown
// sequence's symmetry.
void SSLInterfaceInit();
void SSLInterfaceTerm();

// A new context and connection on the connected socket. `host` (may be nil)
// is sent as the server name (SNI) unless it is an IPv4 or IPv6 literal.
// `verify` makes the handshake fail when the chain does not verify or the
// certificate does not name `host` (as the host checks below match it). On
// failure both outputs are nil and whatever was made is released.
OSStatus SSLInterfaceEnable(int socket, const char* host, Boolean verify, SSL_CTX** context,
                            SSL** connection);

// The command connection's session for a data connection: take it on the
// thread that owns the command connection, just before the data task starts
// (under TLS 1.3 the resumable session arrives only after the handshake, and
// the command connection is not to be read from another thread). It is a
// copy: a data connection whose handshake fails marks the session it offered
// as no longer resumable, and that must not reach the command connection's,
// which every later data connection offers. Nil when there is none. Release
// with SSLInterfaceFreeSession.
SSL_SESSION* SSLInterfaceTakeSession(SSL* commandConnection);
void SSLInterfaceFreeSession(SSL_SESSION** session);

// A data connection on `socket` from the command connection's context that
// offers `session` for resumption, sending `host` (else the session's own
// server name; never an address literal) as the server name, without which a
// TLS 1.3 session is not offered. When the server does not resume it, the
// handshake succeeds only if the server shows the same certificate as it did
// on the command connection. No session: kSSLCreateErr. The context must
// outlive the connection.
OSStatus SSLInterfaceEnableFromExisting(int socket, SSL_CTX* context, SSL_SESSION* session, const char* host,
                                        SSL** connection);

// 0 done, 1 call again, kSSLHandshakeErr; with verification on, a chain or
// name that does not verify answers its certificate status instead.
OSStatus SSLInterfaceConnect(SSL* connection);
// Bytes read (> 0); 0 when none are available yet or capacity is 0; -39 when
// the peer closed the stream (cleanly or not); kSSLReadErr.
SInt32 SSLInterfaceRead(SSL* connection, void* buffer, SInt32 capacity);
// 0 when the whole block went (or length is 0), 1 call again with the same
// block, kSSLWriteErr. Never a partial count.
OSStatus SSLInterfaceWrite(SSL* connection, const void* data, SInt32 length);
// 0 when both close notifies passed, 1 call again, -39 when the peer had
// already gone, kSSLShutdownErr.
OSStatus SSLInterfaceShutdown(SSL* connection);
// Whether the peer's close notify has come.
Boolean SSLInterfaceCloseNotifyReceived(SSL* connection);

// Waits until the socket is ready for what the last step asked for: 0, or
// kWaitTimedOutErr, kWaitAbortedErr (the abort descriptor became readable),
// or another wait failure.
OSStatus SSLInterfaceWait(SSL* connection, int abortDescriptor, SInt32 timeout);
// The steps above repeated until they finish, each wait at most
// kSSLWaitTimeout. The read answers > 0 bytes, -39 or a failure, never 0
// unless capacity is 0.
OSStatus SSLInterfaceConnectWaiting(SSL* connection, int abortDescriptor);
SInt32 SSLInterfaceReadWaiting(SSL* connection, void* buffer, SInt32 capacity, int abortDescriptor);
OSStatus SSLInterfaceWriteWaiting(SSL* connection, const void* data, SInt32 length, int abortDescriptor);
OSStatus SSLInterfaceShutdownWaiting(SSL* connection, int abortDescriptor);

// The status that refuses a connection for a host check's result (or the
// library's verification code): noErr for kHostCheckPassed, else one of the
// certificate statuses above.
OSStatus SSLCertificateStatus(HostCheckResult result);

// The server certificate against a host name (an IPv6 literal is checked
// against the certificate's addresses), or against a dotted IPv4 address
// given both as the 32-bit address in network order and as its text.
HostCheckResult SSLCheckHostName(SSL* connection, const char* host);
HostCheckResult SSLCheckHostAddress(SSL* connection, UInt32 address, const char* hostText);

// A connection made without verification (the user turned it off) is not
// trusted silently: the host check runs all the same, and the transcript
// says why the certificate would have been refused and that it was taken.
HostCheckResult SSLCheckUnverifiedPeer(SSL* connection, const char* host);

// What the user is shown of the server's certificate: its SHA-256
// fingerprint (of the DER form, upper-case hexadecimal pairs joined by ":"),
// subject and issuer (one line each, RFC 2253 form) and the dates it is
// valid from and until ("2026-12-18 00:00:00 UTC"). False, with every field
// empty, when the server showed none.
struct SSLCertificateFacts {
    std::string fingerprint;
    std::string subject, issuer;
    std::string validFrom, validUntil;
};
Boolean SSLPeerCertificateFacts(SSL* connection, SSLCertificateFacts& facts);

// Transcript and standard-error reporting.
// "SSL <operation> Error: <text>" and the library's error queue to the
// transcript.
void SSLReportError(const char* operation, unsigned long code);
// Nothing for 0 and 51, "No server certificate" for 1, else
// "SSL Certificate verify failed: <text> (<code>)".
void SSLReportVerifyError(HostCheckResult code);
// Writes the library's error queue to the transcript and empties it.
void SSLPrintErrorQueue();

// Release and set to nil; nil does nothing.
void SSLInterfaceFreeContext(SSL_CTX** context);
void SSLInterfaceFreeConnection(SSL** connection);
