// Server certificates that did not verify and that the user chose to trust,
// one for each server (host and port), and the decision a connection makes
// on the certificate its handshake took unchecked.
//
// The trusted ones are kept as lines "<host> <port> <SHA-256 fingerprint>"
// in "Trusted Certificates" in the program's support folder; a fingerprint
// is public, so the file holds nothing secret. A server that has one is
// held to it: another certificate is refused, whatever else is set.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include <string>

inline constexpr const char* kTrustedCertificatesPath = "VarnTrusted Certificates";

// The fingerprint trusted for the server, "" when none is (or the file
// cannot be read). Host names compare without regard to case.
std::string TrustedCertificateFingerprint(const std::string& host, UInt16 port);
// Keeps the fingerprint as the one trusted for the server, in place of any
// before. A host that holds blanks or control characters, or an empty
// fingerprint, is refused with paramErr.
OSStatus TrustCertificate(const std::string& host, UInt16 port, const std::string& fingerprint);

// What the user is asked or told about a server's certificate.
struct CertificateQuestion {
    std::string host;
    UInt16 port = 0;
    SSLCertificateFacts shown;
    // Why it did not verify, as a sentence; empty when it is refused for
    // being another than the one trusted.
    std::string reason;
    // The fingerprint trusted before, when the server now shows another.
    std::string trustedFingerprint;
};
// Shows the certificate: true when the user chose to trust it. A changed
// certificate is only told of (the answer does not count). False when no
// window can be shown: no display, or a request that may not ask.
using CertificateQuestionProc = Boolean (*)(const CertificateQuestion& question);
void SetCertificateQuestion(CertificateQuestionProc ask);

// Settles the certificate a connection to host and port was shown, its
// handshake made without verification: `check` is the host check's result
// and `verify` whether the user wants certificates verified. noErr lets the
// connection go on; otherwise the status refuses it before anything is sent:
// - a server with a trusted certificate goes on exactly with that one; any
//   other is refused with kSSLCertificateChangedErr, both fingerprints shown
//   and written to the transcript;
// - a certificate that verifies goes on;
// - without verification one that does not goes on, the transcript saying
//   so;
// - else the user is asked (reason, fingerprint, subject, issuer, dates);
//   trusted, it is kept for the server and the connection goes on; refused,
//   or with no one to ask, the certificate's status refuses it.
OSStatus SettleServerCertificate(const std::string& host, UInt16 port, HostCheckResult check,
                                 const SSLCertificateFacts& facts, Boolean verify);
