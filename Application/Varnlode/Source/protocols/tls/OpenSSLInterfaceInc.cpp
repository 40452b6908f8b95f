#include "protocols/tls/OpenSSLInterfaceInc.h"

#include "core/MyDescriptors.h"
#include "core/Transcript.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The certificate a data connection's server must show when it does not
// resume the command connection's session; kept on the data connection.
int gExpectedPeerIndex = -1;
std::once_flag gExpectedPeerOnce;

void FreeExpectedPeer(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    X509_free(static_cast<X509*>(pointer));
}

int ExpectedPeerIndex() {
    std::call_once(gExpectedPeerOnce, [] {
        gExpectedPeerIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeExpectedPeer);
    });
    return gExpectedPeerIndex;
}

void PostLine(const char* text) {
    PostTranscriptText(text, SInt32(std::strlen(text)));
}

bool IsAddressLiteral(const char* host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

// OpenSSL 3 reports a stream cut without a close notify as a protocol error;
// for callers it is the end of the stream like any other.
bool IsUnexpectedEOF(int errorClass) {
    return errorClass == SSL_ERROR_SSL && ERR_GET_LIB(ERR_peek_error()) == ERR_LIB_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// A stream cut without a close notify leaves the connection failed: no close
// notify can be sent on it any more. Quiet shutdown marks it so, and a later
// shutdown answers end of stream at once.
bool PeerClosed(SSL* connection, int errorClass, int result) {
    if (errorClass == SSL_ERROR_ZERO_RETURN)
        return true;
    if ((errorClass == SSL_ERROR_SYSCALL && result == 0) || IsUnexpectedEOF(errorClass)) {
        ERR_clear_error();
        SSL_set_quiet_shutdown(connection, 1);
        return true;
    }
    return false;
}

// The failure's code for SSLReportError: the queue's newest entry, or the
// system's error for a failed socket call.
unsigned long FailureCode(int errorClass) {
    unsigned long code = ERR_peek_last_error();
    if (code == 0 && errorClass == SSL_ERROR_SYSCALL && errno != 0)
        code = ERR_PACK(ERR_LIB_SYS, 0, errno);
    return code;
}

bool HasSubjectAltName(X509* certificate) {
    return X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1) >= 0;
}

std::string LastCommonName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    int last = -1;
    for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;)
        last = i;
    if (last < 0)
        return {};
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    if (length < 0)
        return {};
    std::string name(reinterpret_cast<char*>(utf8), size_t(length));
    OPENSSL_free(utf8);
    return name;
}

// The names of one kind (GEN_DNS or GEN_IPADD) the certificate lists, joined
// for the transcript; `count` receives how many there are.
std::string AlternativeNames(X509* certificate, int kind, int& count) {
    count = 0;
    std::string names;
    auto* list =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(list, i);
        if (entry->type != kind)
            continue;
        ++count;
        std::string text;
        if (kind == GEN_DNS) {
            const ASN1_STRING* s = entry->d.dNSName;
            text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        size_t(ASN1_STRING_length(s)));
        } else {
            const ASN1_OCTET_STRING* s = entry->d.iPAddress;
            char buffer[INET6_ADDRSTRLEN] = "?";
            int family = ASN1_STRING_length(s) == 4 ? AF_INET : ASN1_STRING_length(s) == 16 ? AF_INET6 : 0;
            if (family)
                inet_ntop(family, ASN1_STRING_get0_data(s), buffer, sizeof buffer);
            text = buffer;
        }
        if (!names.empty())
            names += ", ";
        names += text;
    }
    GENERAL_NAMES_free(list);
    return names;
}

// Whether an IPv4 address's text names the certificate through its common
// name: only a certificate that lists no subjectAltName at all is read that
// way (a certificate for DNS names says nothing about addresses).
bool CommonNameIsAddress(X509* certificate, const char* hostText) {
    if (HasSubjectAltName(certificate))
        return false;
    std::string commonName = LastCommonName(certificate);
    return !commonName.empty() && commonName == hostText;
}

// With verification on, the handshake itself checks the name: an address is
// checked against the certificate's addresses, and the library knows nothing
// of the common-name form that SSLCheckHostAddress accepts, so that one
// mismatch is looked at again here.
int VerifyWithAddressCommonName(int preverified, X509_STORE_CTX* store) {
    if (preverified || X509_STORE_CTX_get_error(store) != X509_V_ERR_IP_ADDRESS_MISMATCH ||
        X509_STORE_CTX_get_error_depth(store) != 0)
        return preverified;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    char* address = X509_VERIFY_PARAM_get1_ip_asc(X509_STORE_CTX_get0_param(store));
    const bool named = certificate && address && CommonNameIsAddress(certificate, address);
    OPENSSL_free(address);
    if (!named)
        return 0;
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

void ReportNameMismatch(const std::string& certificateName, const char* host) {
    char line[256];
    std::snprintf(line, sizeof line, "SSL Certificate name '%s' did not match host name '%s'",
                  certificateName.c_str(), host);
    PostLine(line);
}

// The common steps of both host checks: no certificate, then the chain's
// verification, then `matches`.
template <class Match> HostCheckResult CheckPeer(SSL* connection, Match matches) {
    HostCheckResult result;
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (!certificate) {
        result = kHostCheckNoCertificate;
    } else {
        long verified = SSL_get_verify_result(connection);
        result = verified != X509_V_OK ? HostCheckResult(verified)
                                       : (matches(certificate) ? kHostCheckPassed : kHostCheckNameMismatch);
        X509_free(certificate);
    }
    SSLReportVerifyError(result);
    return result;
}

} // namespace

void SSLTrustedRootsPath(char (&path)[1024]) {
    const char* fromEnvironment = std::getenv("SSL_CERT_FILE");
    const char* chosen = fromEnvironment && *fromEnvironment ? fromEnvironment : kSystemCABundlePath;
    std::strncpy(path, chosen, sizeof path - 1);
    path[sizeof path - 1] = 0;
}

namespace {

// No exit handler: data tasks may still be ending as the process exits,
// and their per-thread state goes through the library's tables.
constexpr uint64_t kInitOptions = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;

// The library's words for its errors, loaded when an error is first told
// (the library also loads them as it makes its first TLS context) rather
// than at start, where filling their tables was an eighth of the work a
// plain FTP session does before it connects.
void LoadErrorStrings() {
    OPENSSL_init_ssl(kInitOptions | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr);
}

} // namespace

void SSLInterfaceInit() {
    OPENSSL_init_ssl(kInitOptions, nullptr);
    ExpectedPeerIndex();
}

// The library's tables stay until the process is gone (see SSLInterfaceInit),
// and once freed by hand it could never be initialised again in this
// process; so there is nothing to do.
void SSLInterfaceTerm() {}

void SSLPrintErrorQueue() {
    LoadErrorStrings();
    // The library's own lines belong with the rest of the conversation in
    // the transcript, not on a terminal the user may be looking at.
    ERR_print_errors_cb(
        [](const char* text, size_t length, void*) {
            std::string line(text, length);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            PostLine(line.c_str());
            return 1;
        },
        nullptr);
}

void SSLReportError(const char* operation, unsigned long code) {
    LoadErrorStrings();
    char text[200];
    ERR_error_string_n(code, text, sizeof text);
    char line[256];
    std::snprintf(line, sizeof line, "SSL %s Error: %s", operation, text);
    SSLPrintErrorQueue();
    PostLine(line);
}

void SSLReportVerifyError(HostCheckResult code) {
    if (code == kHostCheckPassed || code == kHostCheckNameMismatch)
        return;
    if (code == kHostCheckNoCertificate) {
        PostLine("No server certificate");
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "SSL Certificate verify failed: %s (%d)",
                  X509_verify_cert_error_string(code), int(code));
    PostLine(line);
}

OSStatus SSLInterfaceEnable(int socket, const char* host, Boolean verify, SSL_CTX** context,
                            SSL** connection) {
    *context = nullptr;
    *connection = nullptr;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    OSStatus status = noErr;
    if (!(ctx = SSL_CTX_new(TLS_client_method()))) {
        status = kSSLCreateErr;
    } else {
        // The library's own set of interoperability workarounds; a wider mask
        // would also switch off extended master secret and allow legacy
        // renegotiation.
        SSL_CTX_set_options(ctx, SSL_OP_ALL);
        // A write repeated after "call again" may come from another address
        // holding the same bytes.
        SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Loaded even without verification, so that the host check can still
        // say how the chain fared.
        char path[1024];
        SSLTrustedRootsPath(path);
        if (SSL_CTX_load_verify_locations(ctx, path, nullptr) != 1 && verify)
            status = kSSLCABundleErr;
        ERR_clear_error();
    }
    if (status == noErr && !(ssl = SSL_new(ctx)))
        status = kSSLCreateErr;
    if (status == noErr) {
        SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                       verify ? VerifyWithAddressCommonName : nullptr);
        // Servers with several certificates choose by name; an address is
        // never sent as one.
        if (host && *host && !IsAddressLiteral(host) && SSL_set_tlsext_host_name(ssl, host) != 1)
            status = kSSLCreateErr;
        // Verifying means the certificate must name this host too: a valid
        // certificate for another name must not complete the handshake.
        // (An address literal is checked as an address.)
        if (status == noErr && verify && host && *host) {
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl, host) != 1)
                status = kSSLCreateErr;
        }
    }
    if (status == noErr && SSL_set_fd(ssl, socket) != 1)
        status = kSSLAttachErr;
    if (status != noErr) {
        PostLine(("SSLInterfaceEnable error " + std::to_string(status)).c_str());
        SSLPrintErrorQueue();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return status;
    }
    SSL_set_connect_state(ssl);
    *context = ctx;
    *connection = ssl;
    return noErr;
}

SSL_SESSION* SSLInterfaceTakeSession(SSL* commandConnection) {
    SSL_SESSION* session = commandConnection ? SSL_get0_session(commandConnection) : nullptr;
    return session ? SSL_SESSION_dup(session) : nullptr;
}

void SSLInterfaceFreeSession(SSL_SESSION** session) {
    SSL_SESSION_free(*session);
    *session = nullptr;
}

OSStatus SSLInterfaceEnableFromExisting(int socket, SSL_CTX* context, SSL_SESSION* session, const char* host,
                                        SSL** connection) {
    *connection = nullptr;
    SSL* ssl = nullptr;
    OSStatus status = noErr;
    X509* expected = session ? SSL_SESSION_get0_peer(session) : nullptr;
    if (!context || !(ssl = SSL_new(context))) {
        status = kSSLCreateErr;
    } else {
        // The chain is not verified again: the server must instead prove it is
        // the one already checked, by resuming or by showing its certificate.
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
        if (!expected || SSL_set_session(ssl, session) != 1 || ExpectedPeerIndex() < 0 ||
            SSL_set_ex_data(ssl, ExpectedPeerIndex(), expected) != 1)
            status = kSSLCreateErr;
        else
            X509_up_ref(expected);
    }
    // A TLS 1.3 session is offered for resumption only under the server name
    // it was made for, and servers with several certificates choose by it.
    const char* name = host && *host ? host : session ? SSL_SESSION_get0_hostname(session) : nullptr;
    if (status == noErr && name && *name && !IsAddressLiteral(name) &&
        SSL_set_tlsext_host_name(ssl, name) != 1)
        status = kSSLCreateErr;
    if (status == noErr && SSL_set_fd(ssl, socket) != 1)
        status = kSSLAttachErr;
    if (status != noErr) {
        PostLine(("SSLInterfaceEnableFromExisting error " + std::to_string(status)).c_str());
        SSLPrintErrorQueue();
        SSL_free(ssl);
        return status;
    }
    SSL_set_connect_state(ssl);
    *connection = ssl;
    return noErr;
}

OSStatus SSLInterfaceConnect(SSL* connection) {
    ERR_clear_error();
    int result = SSL_connect(connection);
    if (result == 1) {
        auto* expected = static_cast<X509*>(SSL_get_ex_data(connection, ExpectedPeerIndex()));
        if (expected && !SSL_session_reused(connection)) {
            X509* shown = SSL_get0_peer_certificate(connection);
            if (!shown || X509_cmp(shown, expected) != 0) {
                PostLine("SSL data connection certificate differs from the command connection's");
                return kSSLHandshakeErr;
            }
        }
        return noErr;
    }
    int errorClass = SSL_get_error(connection, result);
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE)
        return 1;
    SSLReportError("Connect", FailureCode(errorClass));
    long verified = SSL_get_verify_result(connection);
    if (verified != X509_V_OK && SSL_get_verify_mode(connection) & SSL_VERIFY_PEER) {
        SSLReportVerifyError(HostCheckResult(verified));
        // The user is told why, not only that the handshake failed.
        return SSLCertificateStatus(HostCheckResult(verified));
    }
    return kSSLHandshakeErr;
}

OSStatus SSLCertificateStatus(HostCheckResult result) {
    switch (result) {
    case kHostCheckPassed:
        return noErr;
    case kHostCheckNoCertificate:
        return kSSLNoCertificateErr;
    case kHostCheckNameMismatch:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return kSSLCertificateNameErr;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return kSSLCertificateSelfSignedErr;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kSSLCertificateExpiredErr;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kSSLCertificateNotYetValidErr;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return kSSLCertificateUntrustedErr;
    default:
        return kSSLCertificateInvalidErr;
    }
}

SInt32 SSLInterfaceRead(SSL* connection, void* buffer, SInt32 capacity) {
    if (capacity <= 0)
        return 0;
    ERR_clear_error();
    int result = SSL_read(connection, buffer, capacity);
    if (result > 0)
        return result;
    int errorClass = SSL_get_error(connection, result);
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE ||
        errorClass == SSL_ERROR_NONE)
        return 0;
    if (PeerClosed(connection, errorClass, result))
        return eofErr;
    SSLReportError("Read", FailureCode(errorClass));
    return kSSLReadErr;
}

OSStatus SSLInterfaceWrite(SSL* connection, const void* data, SInt32 length) {
    if (length <= 0)
        return noErr;
    ERR_clear_error();
    int result = SSL_write(connection, data, length);
    if (result > 0)
        return noErr;
    int errorClass = SSL_get_error(connection, result);
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE)
        return 1;
    SSLReportError("Write", FailureCode(errorClass));
    return kSSLWriteErr;
}

OSStatus SSLInterfaceShutdown(SSL* connection) {
    if (SSL_get_quiet_shutdown(connection))
        return eofErr;
    ERR_clear_error();
    int result = SSL_shutdown(connection);
    if (result == 0) {
        // Ours is sent; ask at once for the peer's.
        ERR_clear_error();
        result = SSL_shutdown(connection);
    }
    if (result > 0)
        return noErr;
    int errorClass = SSL_get_error(connection, result);
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE)
        return 1;
    if (PeerClosed(connection, errorClass, result))
        return eofErr;
    SSLReportError("Shutdown", FailureCode(errorClass));
    return kSSLShutdownErr;
}

Boolean SSLInterfaceCloseNotifyReceived(SSL* connection) {
    return (SSL_get_shutdown(connection) & SSL_RECEIVED_SHUTDOWN) != 0;
}

OSStatus SSLInterfaceWait(SSL* connection, int abortDescriptor, SInt32 timeout) {
    SInt32 mode = SSL_want_write(connection) ? kWaitForWrite : kWaitForRead;
    return WaitForDescriptor(mode, SSL_get_fd(connection), abortDescriptor, timeout);
}

OSStatus SSLInterfaceConnectWaiting(SSL* connection, int abortDescriptor) {
    for (;;) {
        OSStatus status = SSLInterfaceConnect(connection);
        if (status != 1)
            return status;
        if ((status = SSLInterfaceWait(connection, abortDescriptor, kSSLWaitTimeout)) != noErr)
            return status;
    }
}

SInt32 SSLInterfaceReadWaiting(SSL* connection, void* buffer, SInt32 capacity, int abortDescriptor) {
    if (capacity <= 0)
        return 0;
    for (;;) {
        SInt32 result = SSLInterfaceRead(connection, buffer, capacity);
        if (result != 0)
            return result;
        if ((result = SSLInterfaceWait(connection, abortDescriptor, kSSLWaitTimeout)) != noErr)
            return result;
    }
}

OSStatus SSLInterfaceWriteWaiting(SSL* connection, const void* data, SInt32 length, int abortDescriptor) {
    for (;;) {
        OSStatus status = SSLInterfaceWrite(connection, data, length);
        if (status != 1)
            return status;
        if ((status = SSLInterfaceWait(connection, abortDescriptor, kSSLWaitTimeout)) != noErr)
            return status;
    }
}

OSStatus SSLInterfaceShutdownWaiting(SSL* connection, int abortDescriptor) {
    for (;;) {
        OSStatus status = SSLInterfaceShutdown(connection);
        if (status != 1)
            return status;
        if ((status = SSLInterfaceWait(connection, abortDescriptor, kSSLWaitTimeout)) != noErr)
            return status;
    }
}

HostCheckResult SSLCheckHostName(SSL* connection, const char* host) {
    return CheckPeer(connection, [host](X509* certificate) {
        unsigned char bytes[16];
        bool address = inet_pton(AF_INET6, host, bytes) == 1;
        // Partial wildcards ("a*.example") are refused; a "*" stands for one
        // whole left-most label only, so "*.c" covers no name at all and
        // "*.b.c" not "x.a.b.c".
        int matched = address ? X509_check_ip_asc(certificate, host, 0)
                              : X509_check_host(certificate, host, std::strlen(host),
                                                X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
        if (matched == 1)
            return true;
        int count = 0;
        std::string names = AlternativeNames(certificate, address ? GEN_IPADD : GEN_DNS, count);
        ReportNameMismatch(count ? names : LastCommonName(certificate), host);
        return false;
    });
}

HostCheckResult SSLCheckHostAddress(SSL* connection, UInt32 address, const char* hostText) {
    return CheckPeer(connection, [address, hostText](X509* certificate) {
        unsigned char bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);
        if (X509_check_ip(certificate, bytes, sizeof bytes, 0) == 1)
            return true;
        if (CommonNameIsAddress(certificate, hostText))
            return true;
        int count = 0;
        std::string names = AlternativeNames(certificate, GEN_IPADD, count);
        if (count == 0 && HasSubjectAltName(certificate))
            names = AlternativeNames(certificate, GEN_DNS, count);
        ReportNameMismatch(count ? names : LastCommonName(certificate), hostText);
        return false;
    });
}

namespace {

std::string NameLine(const X509_NAME* name) {
    std::string line;
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr)
        return line;
    if (name != nullptr && X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(out, &bytes);
        if (length > 0 && bytes != nullptr)
            line.assign(bytes, size_t(length));
    }
    BIO_free(out);
    return line;
}

std::string TimeLine(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::string();
    char line[64];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return line;
}

} // namespace

Boolean SSLPeerCertificateFacts(SSL* connection, SSLCertificateFacts& facts) {
    facts = SSLCertificateFacts{};
    X509* certificate = connection != nullptr ? SSL_get0_peer_certificate(connection) : nullptr;
    if (certificate == nullptr)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            facts.fingerprint += ':';
        facts.fingerprint += kHex[digest[i] >> 4];
        facts.fingerprint += kHex[digest[i] & 15];
    }
    facts.subject = NameLine(X509_get_subject_name(certificate));
    facts.issuer = NameLine(X509_get_issuer_name(certificate));
    facts.validFrom = TimeLine(X509_get0_notBefore(certificate));
    facts.validUntil = TimeLine(X509_get0_notAfter(certificate));
    return true;
}

HostCheckResult SSLCheckUnverifiedPeer(SSL* connection, const char* host) {
    if (host == nullptr)
        host = "";
    unsigned char bytes[4];
    UInt32 address = 0;
    HostCheckResult result;
    if (inet_pton(AF_INET, host, bytes) == 1) {
        std::memcpy(&address, bytes, sizeof address);
        result = SSLCheckHostAddress(connection, address, host);
    } else {
        result = SSLCheckHostName(connection, host);
    }
    if (result != kHostCheckPassed)
        PostLine("The certificate was accepted without verification, as the preferences ask");
    return result;
}

void SSLInterfaceFreeContext(SSL_CTX** context) {
    SSL_CTX_free(*context);
    *context = nullptr;
}

void SSLInterfaceFreeConnection(SSL** connection) {
    SSL_free(*connection);
    *connection = nullptr;
}
