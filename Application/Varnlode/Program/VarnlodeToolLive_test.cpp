// varnlode-tool against real servers on 127.0.0.1, as a script uses it:
// each fetch lands in a folder whose path has a blank and equals the
// server's file (sha256), a failure ends with status 1 and says why,
// the first fetch starts the program when none runs, two tools at once both
// land, and every failure (a bad or refused URL, a wrong password, a server
// that is down, -b where a password is wanted, the time of -m running out
// on a stalled or a slow server) ends with status 1 and says why, leaving
// nothing at the path given with -o. vsftpd plain and with TLS (ftps:),
// sshd with its SFTP subsystem (key login, the test's own ssh configuration
// through the program's preferences) and apache2 over HTTP and HTTPS, with
// a folder behind a password.
#include "ProgramTestSupport.h"

#include "protocols/ftp/LiveFTPServers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>
#include <string>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(generator());
    return s;
}

void Put(const std::string& path, const std::string& bytes) {
    vltest::WriteWholeFile(path, bytes);
    chmod(path.c_str(), 0644);
}

class VarnlodeToolLive : public ::testing::Test {
protected:
    void SetUp() override {
        LeaveNoDisplay();
        for (const char* server : {"/usr/sbin/vsftpd", "/usr/sbin/sshd", "/usr/sbin/apache2"})
            if (access(server, X_OK) != 0)
                GTEST_SKIP() << server << " is not installed (scripts/install-deps.sh installs it)";
        home_ = std::getenv("HOME");
        into_ = home_ + "/fetched files";
        std::filesystem::create_directories(into_);
        StartFTP();
        StartSSHD();
        StartApache();
        // The program trusts the servers' certificates and reaches sshd
        // through the test's own ssh configuration.
        std::string bundle = vltest::ReadWholeFile(tlsFTP_.cert) + vltest::ReadWholeFile(web_ + "/cert.pem");
        vltest::WriteWholeFile(home_ + "/certificates.pem", bundle);
        setenv("SSL_CERT_FILE", (home_ + "/certificates.pem").c_str(), 1);
        const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
        std::filesystem::create_directories(preferences);
        vltest::WriteWholeFile(preferences + "/com.tamvoro.varnlode.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>SSHExtraArguments</key><array><string>-F</string><string>" +
                                   ssh_ + "/ssh.conf</string></array></dict></plist>\n");
        ASSERT_EQ(WaitForProgram(0), 0);
    }
    void TearDown() override {
        StopProgram(WaitForProgram(0));
        plainFTP_.Stop();
        tlsFTP_.Stop();
        strangerFTP_.Stop();
        vltest::StopServer(sshd_);
        vltest::StopServer(apache_);
        vltest::RemoveTree(ssh_);
        vltest::RemoveTree(web_);
        std::filesystem::remove_all(into_);
    }

    void StartFTP() {
        const std::string plain = plainFTP_.Start(LiveFTPServer::kVsftpd, false);
        ASSERT_EQ(plain, "");
        const std::string tls = tlsFTP_.Start(LiveFTPServer::kVsftpd, true);
        ASSERT_EQ(tls, "");
        // Its certificate is not among those the program trusts.
        ASSERT_EQ(strangerFTP_.Start(LiveFTPServer::kVsftpd, true), "");
        Put(plainFTP_.root + "/pub/plain.bin", RandomBytes(700000, 1));
        Put(tlsFTP_.root + "/pub/secure.bin", RandomBytes(500000, 2));
    }
    void StartSSHD() {
        std::string user;
        ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-tool-sshd", ssh_, user));
        user_ = user;
        sshPort_ = vltest::FreePort();
        sshd_ =
            vltest::StartSSHD(ssh_, vltest::SSHDConfigHead(ssh_, sshPort_) + "Subsystem sftp internal-sftp\n",
                              ssh_ + "/sshd.log");
        ASSERT_GT(sshd_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(sshPort_));
        std::filesystem::create_directories(home_ + "/.ssh");
        vltest::WriteWholeFile(home_ + "/.ssh/known_hosts",
                               "[127.0.0.1]:" + std::to_string(sshPort_) + " " +
                                   vltest::ReadWholeFile(ssh_ + "/host_key.pub"));
        vltest::WriteWholeFile(ssh_ + "/ssh.conf", vltest::SSHClientConfig(ssh_, home_, false));
        Put(ssh_ + "/home/over-ssh.bin", RandomBytes(900000, 3));
    }
    void StartApache() {
        web_ = vltest::MakeServedFolder("vl-tool-web");
        ASSERT_FALSE(web_.empty());
        std::filesystem::create_directories(web_ + "/pub");
        Put(web_ + "/pub/page.bin", RandomBytes(600000, 4));
        int status = 0;
        Shell("cd " + vltest::ShellQuoted(web_) +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=web -addext "
                  "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1",
              status);
        ASSERT_EQ(status, 0);
        httpPort_ = vltest::FreePort();
        httpsPort_ = vltest::FreePort();
        using vltest::ApacheQuoted;
        std::filesystem::create_directories(web_ + "/private");
        Put(web_ + "/private/secret.bin", RandomBytes(1000, 5));
        Shell("htpasswd -cbB " + vltest::ShellQuoted(web_ + "/htpasswd") + " ann right1 >/dev/null 2>&1",
              status);
        ASSERT_EQ(status, 0);
        const std::string conf =
            vltest::ApacheConfigHead(web_, httpPort_,
                                     {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                                      "auth_basic", "alias", "ssl", "mime"}) +
            "Listen 127.0.0.1:" + std::to_string(httpsPort_) +
            "\nTypesConfig /etc/mime.types\nAlias /private " + ApacheQuoted(web_ + "/private") +
            "\n<Directory " + ApacheQuoted(web_ + "/private") +
            ">\n  AuthType Basic\n  AuthName private\n  AuthUserFile " + ApacheQuoted(web_ + "/htpasswd") +
            "\n  Require valid-user\n</Directory>\nAlias /pub " + ApacheQuoted(web_ + "/pub") +
            "\n<Directory " + ApacheQuoted(web_ + "/pub") +
            ">\n  Require all granted\n</Directory>\n<VirtualHost 127.0.0.1:" + std::to_string(httpsPort_) +
            ">\n  SSLEngine on\n  SSLCertificateFile " + ApacheQuoted(web_ + "/cert.pem") +
            "\n  SSLCertificateKeyFile " + ApacheQuoted(web_ + "/key.pem") + "\n</VirtualHost>\n";
        apache_ = vltest::StartApache(web_, conf);
        ASSERT_GT(apache_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(httpPort_) && vltest::WaitUntilAccepting(httpsPort_))
            << vltest::ReadWholeFile(web_ + "/logs/error.log");
    }

    std::string FTP(const LiveFTPServer& s, const std::string& scheme, const std::string& file) const {
        return scheme + "://127.0.0.1:" + std::to_string(s.port) + "/pub/" + file;
    }

    std::string home_, into_, ssh_, web_, user_;
    LiveFTPServer plainFTP_, tlsFTP_, strangerFTP_;
    pid_t sshd_ = -1, apache_ = -1;
    int sshPort_ = 0, httpPort_ = 0, httpsPort_ = 0;
};

TEST_F(VarnlodeToolLive, EveryKindOfServerGivesTheServersFileOrItsError) {
    const std::string http = "http://127.0.0.1:" + std::to_string(httpPort_) + "/pub/";
    const std::string https = "https://127.0.0.1:" + std::to_string(httpsPort_) + "/pub/";
    const std::string sftp =
        "sftp://" + user_ + "@127.0.0.1:" + std::to_string(sshPort_) + "/" + ssh_ + "/home/";
    struct Case {
        std::string url, file, original;
    } cases[] = {
        // The first starts the program, which no one runs yet.
        {FTP(plainFTP_, "ftp", "plain.bin"), "plain.bin", plainFTP_.root + "/pub/plain.bin"},
        {FTP(tlsFTP_, "ftps", "secure.bin"), "secure.bin", tlsFTP_.root + "/pub/secure.bin"},
        {sftp + "over-ssh.bin", "over-ssh.bin", ssh_ + "/home/over-ssh.bin"},
        {http + "page.bin", "page.bin", web_ + "/pub/page.bin"},
        {https + "page.bin", "page#1.bin", web_ + "/pub/page.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Outcome o = programtest::Run({Tool(), "-o", into_, c.url}, 120);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Sha256(into_ + "/" + c.file), Sha256(c.original));
        EXPECT_FALSE(Sha256(c.original).empty());
    }
    EXPECT_NE(tlsFTP_.ProtocolLog().find("AUTH TLS"), std::string::npos) << "ftps went over TLS";

    // A failure: status 1 and why, in words (the server's own reply where
    // it gave one), nothing left behind.
    const int nobody = vltest::FreePort();
    const struct {
        std::string url, why;
    } failures[] = {
        {FTP(plainFTP_, "ftp", "missing.bin"),
         "Varnlode could not fetch it: The server refused: the file or folder does not exist, or access to "
         "it "
         "is denied (reply 550). The server said: “550 Failed to open file.”\n"},
        {http + "missing.bin",
         "Varnlode could not fetch it: The server has no such file or folder (reply 404).\n"},
        {sftp + "missing.bin", "Varnlode could not fetch it: The server has no such file or folder.\n"},
        {"ftp://127.0.0.1:" + std::to_string(nobody) + "/pub/missing.bin",
         "Varnlode could not fetch it: The server refused the connection: nothing is listening on that port, "
         "or "
         "a firewall turned it away.\n"},
        // A URL the program refuses says so, and why.
        {"javascript:alert(1)",
         "Varnlode could not fetch it: Varnlode refused the URL: it is not a kind of URL Varnlode fetches, "
         "lists or shows.\n"},
        // A certificate nothing vouches for is refused, and the user told why
        // and where verification is set.
        {FTP(strangerFTP_, "ftps", "missing.bin"),
         "Varnlode could not fetch it: The server's certificate is self-signed: nothing vouches that the "
         "server "
         "is the one asked for. What is verified is set in Edit › Preferences › Security.\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.url);
        const Outcome o = programtest::Run({Tool(), "-o", into_, f.url}, 120);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(f.url + ": " + f.why), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("error -"), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(into_ + "/missing.bin"));
    }
    EXPECT_EQ(strangerFTP_.ProtocolLog().find("USER"), std::string::npos)
        << "no login to an unverified server";

    // Two tools at once both land.
    Started one = Start({Tool(), "-o", into_ + "/one.bin", FTP(plainFTP_, "ftp", "plain.bin")});
    Started two = Start({Tool(), "-o", into_ + "/two.bin", http + "page.bin"});
    const Outcome first = Finish(one, 120);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Finish(two, 120).status, 0);
    EXPECT_EQ(Sha256(into_ + "/one.bin"), Sha256(plainFTP_.root + "/pub/plain.bin"));
    EXPECT_EQ(Sha256(into_ + "/two.bin"), Sha256(web_ + "/pub/page.bin"));

    // A folder's URL fetches the folder whole into the folder -o names; a
    // file cannot hold it, which the tool says before asking for anything.
    std::filesystem::create_directories(plainFTP_.root + "/pub/set/inner");
    Put(plainFTP_.root + "/pub/set/a.bin", RandomBytes(3000, 6));
    Put(plainFTP_.root + "/pub/set/inner/b.bin", RandomBytes(5000, 7));
    const Outcome folder = programtest::Run({Tool(), "-o", into_, FTP(plainFTP_, "ftp", "set/")}, 120);
    EXPECT_EQ(folder.status, 0) << folder.err;
    for (const char* name : {"set/a.bin", "set/inner/b.bin"})
        EXPECT_EQ(Sha256(into_ + "/" + name), Sha256(plainFTP_.root + "/pub/" + name)) << name;
    const Outcome intoFile =
        programtest::Run({Tool(), "-o", into_ + "/set.bin", FTP(plainFTP_, "ftp", "set/")}, 120);
    EXPECT_EQ(intoFile.status, 1);
    EXPECT_NE(intoFile.err.find("names a folder, which is fetched whole into a folder: -o " + into_ +
                                "/set.bin is no existing folder"),
              std::string::npos)
        << intoFile.err;
    EXPECT_FALSE(std::filesystem::exists(into_ + "/set.bin"));

    // -o names the file: an existing one, and a symbolic link (never
    // followed), are replaced by the whole data, nothing is left beside
    // them; a failed fetch leaves them as they were and shows its URL with
    // the password masked.
    vltest::WriteWholeFile(into_ + "/old.bin", "yesterday's data");
    vltest::WriteWholeFile(into_ + "/elsewhere.bin", "not to be written through a link");
    std::filesystem::create_symlink("elsewhere.bin", into_ + "/link.bin");
    for (const char* name : {"old.bin", "link.bin"}) {
        SCOPED_TRACE(name);
        const Outcome o = programtest::Run({Tool(), "-o", into_ + "/" + name, http + "page.bin"}, 120);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(std::filesystem::is_symlink(into_ + "/" + name));
        EXPECT_EQ(Sha256(into_ + "/" + name), Sha256(web_ + "/pub/page.bin"));
    }
    EXPECT_EQ(vltest::ReadWholeFile(into_ + "/elsewhere.bin"), "not to be written through a link");
    const Outcome failed = programtest::Run(
        {Tool(), "-o", into_ + "/old.bin",
         "ftp://anonymous:s3cret@127.0.0.1:" + std::to_string(plainFTP_.port) + "/pub/missing.bin"},
        120);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("ftp://anonymous:*****@127.0.0.1:"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("s3cret"), std::string::npos) << failed.err;
    EXPECT_EQ(Sha256(into_ + "/old.bin"), Sha256(web_ + "/pub/page.bin")) << "kept as it was";
    for (const auto& entry : std::filesystem::directory_iterator(into_))
        EXPECT_EQ(entry.path().filename().string().rfind(".varnlode-tool", 0), std::string::npos)
            << "left behind: " << entry.path();
}

// A server that takes connections and never says a word; its port.
int StalledServer(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel's choice of port: one found free beforehand may be taken
    // by another test's server meanwhile.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
        return 0;
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

TEST_F(VarnlodeToolLive, EveryFailureEndsWithStatusOneSayingWhyAndLeavesNothing) {
    int stalledFd = -1;
    const int stalled = StalledServer(stalledFd);
    ASSERT_NE(stalled, 0);
    // A port nothing listens on: a server that is down.
    int downFd = -1;
    const int down = StalledServer(downFd);
    close(downFd);
    // A server that sends 100 KB a second: the 700 KB file takes seven.
    LiveFTPServer slow;
    slow.vsftpdExtra = "anon_max_rate=100000\n";
    ASSERT_EQ(slow.Start(LiveFTPServer::kVsftpd, false), "");
    Put(slow.root + "/pub/slow.bin", RandomBytes(700000, 6));

    const std::string http = "http://127.0.0.1:" + std::to_string(httpPort_);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string url, landsAs;
        const char* says; // in the message, besides the URL
    } cases[] = {
        {"a URL that is no URL", {}, "ftp://127.0.0.1/a\tb", "a\tb", "URL"},
        {"a URL of a local file", {}, "file:///etc/hostname", "hostname", ""},
        {"a wrong password",
         {},
         "http://ann:wrong@127.0.0.1:" + std::to_string(httpPort_) + "/private/secret.bin",
         "secret.bin",
         "could not fetch"},
        {"-b where a password is wanted",
         {"-b"},
         http + "/private/secret.bin",
         "secret.bin",
         "needs a password or an answer that Varnlode does not have, and with -b it asks nothing"},
        {"a server that is down",
         {},
         "ftp://127.0.0.1:" + std::to_string(down) + "/pub/down.bin",
         "down.bin",
         "could not fetch"},
        {"-m on a server that says nothing",
         {"-m", "1"},
         "ftp://127.0.0.1:" + std::to_string(stalled) + "/pub/file.bin",
         "file.bin",
         "gave up after the 1 seconds of -m; Varnlode stopped the fetch and kept nothing of it"},
        {"-m on a slow transfer",
         {"-m", "2"},
         FTP(slow, "ftp", "slow.bin"),
         "slow.bin",
         "gave up after the 2 seconds of -m; Varnlode stopped the fetch and kept nothing of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{Tool()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", into_, c.url});
        const Outcome o = programtest::Run(args, 60);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_LT(o.seconds, 20);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("varnlode-tool: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("Aborted"), std::string::npos) << o.err;
        // Nothing at the path given, the file's sidecar neither, now or
        // later: the program gave the fetch up.
        EXPECT_FALSE(std::filesystem::exists(into_ + "/" + c.landsAs));
        EXPECT_FALSE(std::filesystem::exists(into_ + "/._" + c.landsAs));
    }
    // The slow server saw its transfer stopped, not completed.
    EXPECT_TRUE(Eventually([&] { return slow.ProtocolLog(); }, "FAIL DOWNLOAD")) << slow.ProtocolLog();
    EXPECT_EQ(slow.ProtocolLog().find("OK DOWNLOAD"), std::string::npos) << slow.ProtocolLog();
    EXPECT_FALSE(std::filesystem::exists(into_ + "/slow.bin"));
    slow.Stop();
    close(stalledFd);
}

// The entries the tool's staging left in the folder.
std::vector<std::string> StagingLeft(const std::string& folder) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".varnlode-tool", 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

TEST_F(VarnlodeToolLive, WithoutADisplayAnSSHQuestionFailsTheFetchSayingWhyAndTheProgramGoesOn) {
    // A server whose host key ssh has not seen: ssh asks whether to trust it.
    const std::string known = home_ + "/.ssh/known_hosts";
    const std::string kept = vltest::ReadWholeFile(known);
    vltest::WriteWholeFile(known, "");
    const std::string url =
        "sftp://" + user_ + "@127.0.0.1:" + std::to_string(sshPort_) + "/" + ssh_ + "/home/over-ssh.bin";
    struct Case {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{},
         "Varnlode could not fetch it: The ssh login needed an answer (a password, or whether to trust the "
         "server's "
         "host key) and Varnlode, running without a display, could ask no one."},
        {{"-b"}, "needs a password or an answer that Varnlode does not have, and with -b it asks nothing"},
    };
    SInt32 program = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{Tool()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", into_, url});
        const Outcome o = programtest::Run(args, 60);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("error -"), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(into_ + "/over-ssh.bin"));
        // The program that answered is the one that runs on.
        const SInt32 now = WaitForProgram(0);
        EXPECT_NE(now, 0) << "the program ended";
        if (program == 0)
            program = now;
        EXPECT_EQ(now, program);
        EXPECT_EQ(kill(program, 0), 0);
    }
    vltest::WriteWholeFile(known, kept);
    // With the key known again, the same program fetches.
    const Outcome o = programtest::Run({Tool(), "-o", into_, url}, 120);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Sha256(into_ + "/over-ssh.bin"), Sha256(ssh_ + "/home/over-ssh.bin"));
    EXPECT_EQ(WaitForProgram(0), program);
}

TEST_F(VarnlodeToolLive, OutputReplacesOnlyAFileKeepingItsModeAndWritesIntoAPipe) {
    const std::string page = "http://127.0.0.1:" + std::to_string(httpPort_) + "/pub/page.bin";
    const std::string original = Sha256(web_ + "/pub/page.bin");

    // A file only its owner may read stays so.
    const std::string own = into_ + "/private.bin";
    vltest::WriteWholeFile(own, "old");
    chmod(own.c_str(), 0600);
    Outcome o = programtest::Run({Tool(), "-o", own, page}, 120);
    EXPECT_EQ(o.status, 0) << o.err;
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Sha256(own), original);

    // A named pipe gets the data and stays a pipe.
    const std::string pipe = into_ + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A second name of the pipe, by which the reader is let go whatever
    // becomes of the first.
    const std::string sameInode = home_ + "/pipe-inode";
    ASSERT_EQ(link(pipe.c_str(), sameInode.c_str()), 0);
    std::string read;
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            read.append(buffer, size_t(n));
        if (fd >= 0)
            close(fd);
    });
    o = programtest::Run({Tool(), "-o", pipe, page}, 120);
    // A reader still waiting for its writer ends at this one's end.
    const int letGo = open(sameInode.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (letGo >= 0)
        close(letGo);
    reader.join();
    unlink(sameInode.c_str());
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const std::string expected = vltest::ReadWholeFile(web_ + "/pub/page.bin");
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected) << "the pipe got other bytes";

    // A socket takes no data: refused, left as it is.
    const std::string socketPath = into_ + "/socket";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    o = programtest::Run({Tool(), "-o", socketPath, page}, 120);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is a socket"), std::string::npos) << o.err;
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(listener);
    EXPECT_TRUE(StagingLeft(into_).empty());
    EXPECT_TRUE(StagingLeft(std::getenv("TMPDIR")).empty());
}

TEST_F(VarnlodeToolLive, AToolKilledDuringItsFetchLeavesNothingAndTheFetchStops) {
    // A server that sends 100 KB a second: the 700 KB file takes seven.
    LiveFTPServer slow;
    slow.vsftpdExtra = "anon_max_rate=100000\n";
    ASSERT_EQ(slow.Start(LiveFTPServer::kVsftpd, false), "");
    Put(slow.root + "/pub/slow.bin", RandomBytes(700000, 7));
    Started tool = Start({Tool(), "-o", into_ + "/slow.bin", FTP(slow, "ftp", "slow.bin")});
    // The data is coming into the staging folder: the server sends it, and
    // a second's worth is there.
    auto staged = [&] {
        if (slow.ProtocolLog().find("RETR") == std::string::npos)
            return std::string();
        for (const std::string& folder : StagingLeft(into_))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename() == "slow.bin" && entry.file_size() >= 100000)
                    return std::string("arriving");
        return std::string();
    };
    ASSERT_TRUE(Eventually(staged, "arriving", 60)) << slow.ProtocolLog();
    const SInt32 program = WaitForProgram(0);
    kill(tool.pid, SIGKILL);
    Finish(tool, 30);
    EXPECT_TRUE(Eventually([&] { return slow.ProtocolLog(); }, "FAIL DOWNLOAD")) << slow.ProtocolLog();
    EXPECT_TRUE(Eventually([&] { return std::string(StagingLeft(into_).empty() ? "gone" : ""); }, "gone"))
        << "the staging folder stayed";
    EXPECT_EQ(slow.ProtocolLog().find("OK DOWNLOAD"), std::string::npos) << slow.ProtocolLog();
    EXPECT_FALSE(std::filesystem::exists(into_ + "/slow.bin"));
    EXPECT_EQ(WaitForProgram(0), program);
    slow.Stop();
}

} // namespace
