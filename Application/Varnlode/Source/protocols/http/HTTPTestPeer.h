#pragma once
// A scripted HTTP peer for tests: it listens on 127.0.0.1 on a port the
// system chose and hands each connection, in order, to the test's script on
// a thread of its own, plain or after a TLS handshake with a test
// certificate. The script reads what the client sent and writes the replies
// byte for byte, so that tests can send what no well-behaved server would.
//
// Also the throw-away certificate authority that TLS tests trust through
// SSL_CERT_FILE.

#include "TestSupport/TestServers.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace vltest {

// One connection as the script sees it.
class PeerConnection {
public:
    // `stop`: set when the peer goes; a read waiting for the client then ends.
    PeerConnection(int fd, SSL* ssl, const std::atomic<bool>* stop = nullptr)
        : fd_(fd), ssl_(ssl), stop_(stop) {}

    // Reads until the text holds `marker`; what came after it stays for the
    // next read. Empty when the client closed first.
    std::string ReadUntil(const std::string& marker) {
        for (;;) {
            const size_t at = pending_.find(marker);
            if (at != std::string::npos) {
                std::string out = pending_.substr(0, at + marker.size());
                pending_.erase(0, at + marker.size());
                return out;
            }
            if (!Fill())
                return {};
        }
    }
    // A request's header block.
    std::string ReadRequest() { return ReadUntil("\r\n\r\n"); }
    // Exactly n bytes (fewer when the client closed first).
    std::string ReadBytes(size_t n) {
        while (pending_.size() < n && Fill()) {
        }
        std::string out = pending_.substr(0, std::min(n, pending_.size()));
        pending_.erase(0, out.size());
        return out;
    }
    // Everything until the client closes.
    std::string ReadToEnd() {
        while (Fill()) {
        }
        std::string out;
        out.swap(pending_);
        return out;
    }
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, int(bytes.size() - done))
                               : int(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    // The TLS server side, on a connection that began in the clear (a proxy's
    // tunnel); false when the handshake failed.
    bool StartTLS(SSL_CTX* context) {
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    // Ends the connection: with TLS, `notify` sends the close notify first;
    // without it the stream is cut as an attacker on the path would cut it.
    void Close(bool notify = true) {
        if (ssl_ != nullptr) {
            if (notify)
                SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    ~PeerConnection() { Close(); }

private:
    bool Fill() {
        // A client that keeps its connection open must not hold the peer
        // when the test ends.
        while (stop_ != nullptr && !(ssl_ != nullptr && SSL_pending(ssl_) > 0)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                break;
            if (*stop_)
                return false;
        }
        char chunk[16384];
        const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : int(::read(fd_, chunk, sizeof chunk));
        if (n <= 0)
            return false;
        pending_.append(chunk, size_t(n));
        return true;
    }
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>* stop_;
    std::string pending_;
};

using PeerScript = std::function<void(PeerConnection& connection, int index)>;

class ScriptedHTTPPeer {
public:
    // `tls`: a server context (nil: plain). The script runs once a connection.
    explicit ScriptedHTTPPeer(PeerScript script, SSL_CTX* tls = nullptr)
        : script_(std::move(script)), tls_(tls) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedHTTPPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            SSL* ssl = nullptr;
            if (tls_ != nullptr) {
                ssl = SSL_new(tls_);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) {
                    ERR_clear_error();
                    SSL_free(ssl);
                    ::close(fd);
                    ++connections_;
                    continue;
                }
            }
            PeerConnection connection(fd, ssl, &stop_);
            script_(connection, connections_++);
        }
    }
    PeerScript script_;
    SSL_CTX* tls_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A throw-away certificate authority in `dir` (ca.pem) and leaf certificates
// it signed (<name>.pem, <name>.key), made in process with P-256 keys.
class TestCertificates {
public:
    explicit TestCertificates(std::string dir) : dir_(std::move(dir)) {}
    ~TestCertificates() {
        EVP_PKEY_free(caKey_);
        X509_free(ca_);
    }
    bool MakeAuthority() {
        caKey_ = NewKey();
        ca_ = NewCertificate(caKey_, "Test-CA", "", nullptr, nullptr);
        return ca_ != nullptr && WritePEM("ca.pem", ca_, nullptr);
    }
    // `names` as in a subjectAltName extension, e.g.
    // "DNS:localhost,IP:127.0.0.1" (empty: none).
    bool MakeLeaf(const std::string& name, const std::string& commonName, const std::string& names) {
        EVP_PKEY* key = NewKey();
        X509* certificate = NewCertificate(key, commonName, names, ca_, caKey_);
        const bool ok = certificate != nullptr && WritePEM(name + ".pem", certificate, nullptr) &&
                        WritePEM(name + ".key", nullptr, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
        return ok;
    }
    std::string Path(const std::string& file) const { return dir_ + "/" + file; }
    // A server context with the leaf; the caller frees it.
    SSL_CTX* ServerContext(const std::string& name) const {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context, Path(name + ".pem").c_str());
        SSL_CTX_use_PrivateKey_file(context, Path(name + ".key").c_str(), SSL_FILETYPE_PEM);
        return context;
    }

private:
    static EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }
    // Self-signed when `issuer` is nil.
    static X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, const std::string& names,
                                X509* issuer, EVP_PKEY* issuerKey) {
        X509* x = X509_new();
        static long serial = 1;
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        X509_set_version(x, 2);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 30);
        X509_set_pubkey(x, key);
        X509_NAME* subject = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
        auto add = [&](const char* extension, const std::string& value) {
            X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &context, extension, value.c_str());
            if (e) {
                X509_add_ext(x, e, -1);
                X509_EXTENSION_free(e);
            }
        };
        add("basicConstraints", issuer ? "CA:FALSE" : "critical,CA:TRUE");
        if (!issuer)
            add("keyUsage", "critical,keyCertSign,cRLSign");
        if (!names.empty())
            add("subjectAltName", names);
        if (X509_sign(x, issuer ? issuerKey : key, EVP_sha256()) == 0) {
            X509_free(x);
            return nullptr;
        }
        return x;
    }
    bool WritePEM(const std::string& file, X509* certificate, EVP_PKEY* key) const {
        std::FILE* f = std::fopen(Path(file).c_str(), "w");
        if (f == nullptr)
            return false;
        const bool ok = certificate
                            ? PEM_write_X509(f, certificate) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        std::fclose(f);
        return ok;
    }
    std::string dir_;
    EVP_PKEY* caKey_ = nullptr;
    X509* ca_ = nullptr;
};

} // namespace vltest
