// Real FTP servers for the FTP client's live tests, on 127.0.0.1 and a free
// port, serving a folder of the test's own: vsftpd (anonymous with write
// rights, so that it also runs for an ordinary user; its protocol log shows
// every command it got) and pure-ftpd (a virtual user; it needs root), each
// plain or with explicit TLS (session reuse required on data connections by
// vsftpd; TLS 1.2 at most when asked). The certificate is made for the run
// and trusted through SSL_CERT_FILE.
#pragma once

#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ftptest {

struct LiveFTPServer {
    enum Kind { kVsftpd, kPureFtpd };

    Kind kind = kVsftpd;
    bool tls = false;
    bool tls12 = false;
    std::string folder; // everything of the server's
    std::string root;   // the tree it serves (the login's home)
    std::string user, password;
    std::string cert;
    int port = 0;
    pid_t pid = -1;
    // More lines of vsftpd's configuration (a rate limit, recursive
    // listings), set before Start.
    std::string vsftpdExtra;

    // Where pure-ftpd was unpacked (scripts/install-deps.sh).
    static std::string PureFtpdBase() {
        const char* root = std::getenv("VARNLODE_PURE_FTPD_ROOT");
        return root ? root : "/opt/varnlode-test/pure-ftpd";
    }

    // Empty when it started, else why it did not (a test skips on that).
    std::string Start(Kind which, bool withTLS, bool onlyTLS12 = false,
                      const std::string& names = "DNS:localhost,IP:127.0.0.1") {
        kind = which;
        tls = withTLS;
        tls12 = onlyTLS12;
        if (kind == kPureFtpd && geteuid() != 0)
            return "pure-ftpd accepts logins only when started as root";
        // Servers that drop privileges must be able to reach the tree,
        // wherever the build is.
        folder = vltest::MakeServedFolder("vl-ftp-live");
        if (folder.empty())
            return "no temporary folder";
        root = folder + "/root";
        Shell("mkdir -p '" + root + "/pub' '" + folder + "/empty' && chmod 777 '" + root + "/pub'");
        cert = folder + "/cert.pem";
        if (!Shell(
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=server -addext subjectAltName=" +
                names + " -keyout '" + folder + "/key.pem' -out '" + cert + "'"))
            return "no certificate";
        port = vltest::FreePort();
        if (kind == kVsftpd)
            StartVsftpd();
        else
            StartPureFtpd();
        if (pid <= 0 || !vltest::WaitUntilAccepting(port))
            return "the server did not start";
        setenv("SSL_CERT_FILE", cert.c_str(), 1);
        return "";
    }

    void Stop() {
        vltest::StopServer(pid);
        unsetenv("SSL_CERT_FILE");
        vltest::RemoveTree(folder);
    }

    // vsftpd started again on the same port with a new certificate made
    // the same way (a server whose certificate was replaced); empty when it
    // is back, else why not.
    std::string ReplaceCertificate(const std::string& names = "DNS:localhost,IP:127.0.0.1") {
        vltest::StopServer(pid);
        pid = -1;
        if (!Shell(
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=server -addext subjectAltName=" +
                names + " -keyout '" + folder + "/key.pem' -out '" + cert + "'"))
            return "no certificate";
        if (kind == kVsftpd)
            StartVsftpd();
        else
            StartPureFtpd();
        return pid > 0 && vltest::WaitUntilAccepting(port) ? "" : "the server did not start again";
    }

    // vsftpd's log of the protocol: every command and reply.
    std::string ProtocolLog() const { return vltest::ReadWholeFile(folder + "/protocol.log"); }

    // The URL of a path under the served tree, with the code prefix of the
    // kind ("fDN ", "fUP "...) and the given host name.
    std::string URL(const std::string& code, const std::string& path,
                    const std::string& host = "127.0.0.1") const {
        const std::string login = kind == kVsftpd ? "" : user + ":" + password + "@";
        return code + " ftp://" + login + host + ":" + std::to_string(port) + "/" + path;
    }

private:
    bool Shell(const std::string& command) const {
        return std::system(("cd '" + folder + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    void StartVsftpd() {
        user = "anonymous";
        std::ofstream conf(folder + "/ftp.conf");
        conf
            << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
            << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
               "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
               "anon_other_write_enable=YES\nanon_umask=022\nanon_root="
            << root << "\nsecure_chroot_dir=" << folder
            << "/empty\nseccomp_sandbox=NO\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
               "vsftpd_log_file="
            << folder << "/protocol.log\n"
            << vsftpdExtra;
        if (tls)
            conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
                    "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
                 << cert << "\nrsa_private_key_file=" << folder << "/key.pem\n";
        conf.close();
        if (tls12) {
            std::ofstream(folder + "/tls12.cnf")
                << "openssl_conf=o\n[o]\nssl_conf=s\n[s]\nsystem_default=d\n[d]\nMaxProtocol=TLSv1.2\n";
            setenv("OPENSSL_CONF", (folder + "/tls12.cnf").c_str(), 1);
        }
        pid = vltest::SpawnServer({"/usr/sbin/vsftpd", folder + "/ftp.conf"});
        unsetenv("OPENSSL_CONF");
    }

    void StartPureFtpd() {
        user = "puser";
        password = "purepass1";
        const std::string base = PureFtpdBase();
        Shell("cat cert.pem key.pem > pure.pem && echo \"puser:$(openssl passwd -6 purepass1):65534:65534::" +
              root + "/./::::::::::::\" > pure.passwd && " + base +
              "/usr/bin/pure-pw mkdb pure.pdb -f pure.passwd");
        Shell("chown -R 65534:65534 '" + root + "'");
        std::vector<std::string> args = {base + "/usr/sbin/pure-ftpd",
                                         "-S",
                                         "127.0.0.1," + std::to_string(port),
                                         "-l",
                                         "puredb:" + folder + "/pure.pdb",
                                         "-E",
                                         "-H",
                                         "-A",
                                         "-f",
                                         "none"};
        if (tls)
            args.insert(args.end(), {"-Y", "1", "-2", folder + "/pure.pem"});
        pid = vltest::SpawnServer(args);
    }
};

} // namespace ftptest
