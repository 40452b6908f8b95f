// A server whose certificate nothing vouches for, as a desktop user meets
// it: the built Varnlode in the test's private home on an Xvfb display,
// vsftpd with FTP over TLS and apache2 with WebDAV over https, each with a
// self-signed certificate the program does not trust. An ftps URL given on
// the command line opens its window and a question showing the certificate
// (fingerprint, subject, issuer, dates and why it did not verify); refused,
// the pane says why the folder could not be listed (the certificate is
// self-signed, and where verification is set), and so does the transfer's
// row; a webdavs URL typed into the address field says the same of the web
// server. Nothing reaches the servers past the handshake: no login goes to
// the FTP server, no request to the web server. Trusted, the certificate is
// kept for that server, which is listed then and on the next run without a
// question; once the server shows another certificate, it is refused with
// both fingerprints shown. The texts are read as a screen reader reads them
// (AT-SPI).
#include "DesktopScreenshot.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// Every text of the program's windows as a screen reader has them, one a
// line: "<window>|<role>|<name>|<description>"; exit 3 while the program
// shows none.
const char kTexts[] = R"(
import sys, pyatspi
def walk(frame, node, depth, out):
    if node is None or depth > 30:
        return
    name = node.name or ""
    try:
        description = node.description or ""
    except Exception:
        description = ""
    if name or description:
        out.append("%s|%s|%s|%s" % (frame, node.getRoleName(), name.replace("\n", " "),
                                    description.replace("\n", " ")))
    for child in node:
        walk(frame, child, depth + 1, out)
out = []
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        if frame is not None:
            walk(frame.name, frame, 0, out)
if not out:
    sys.exit(3)
print("\n".join(out))
)";

// The texts, or "" while there are none; `noAtspi` when there is no reader.
std::string Texts(bool& noAtspi) {
    const std::string path = OutputFolder() + "/texts.py";
    vltest::WriteWholeFile(path, kTexts);
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 '" + path + "' 2>&1", status);
    noAtspi = status == 1;
    return status == 0 ? out : std::string();
}

// Whether a window of that title shows a text that holds `text`.
bool Shows(const std::string& texts, const std::string& window, const std::string& text) {
    std::istringstream lines(texts);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(window + "|", 0) == 0 && line.find(text) != std::string::npos)
            return true;
    return false;
}

// Reads the texts until the windows show every (window, text) of `wanted`,
// or the limit passes.
std::string TextsShowing(const std::vector<std::pair<std::string, std::string>>& wanted, bool& noAtspi,
                         double seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string texts;
    do {
        texts = Texts(noAtspi);
        bool all = !texts.empty();
        for (const auto& [window, text] : wanted)
            all = all && Shows(texts, window, text);
        if (noAtspi || all)
            break;
        int status = 0;
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    return texts;
}

// The SHA-256 fingerprint of the certificate in the PEM file, as the
// question shows it: upper-case pairs joined by ":", on two lines of 16.
std::string ShownFingerprint(const std::string& pem) {
    int status = 0;
    std::string line =
        Shell("openssl x509 -in " + vltest::ShellQuoted(pem) + " -noout -fingerprint -sha256", status);
    line = line.substr(line.find('=') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line.size() == 95 ? line.substr(0, 47) + " " + line.substr(48) : line;
}

// The file that keeps the trusted certificates, wherever the support folder
// lies in the test's home; "" while there is none.
std::string TrustFile() {
    int status = 0;
    std::string found = Shell("find \"$HOME\" \"${XDG_DATA_HOME:-$HOME}\" \"${XDG_CONFIG_HOME:-$HOME}\" "
                              "-name 'Trusted Certificates' -type f 2>/dev/null | head -1",
                              status);
    while (!found.empty() && found.back() == '\n')
        found.pop_back();
    return found;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CertificateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
        for (const char* server : {"/usr/sbin/vsftpd", "/usr/sbin/apache2"})
            if (access(server, X_OK) != 0)
                GTEST_SKIP() << server << " is not installed (scripts/install-deps.sh installs it)";
        ASSERT_EQ(ftps_.Start(LiveFTPServer::kVsftpd, true), "");
        // No certificate trusted by an earlier test.
        for (std::string kept = TrustFile(); !kept.empty(); kept = TrustFile())
            ASSERT_TRUE(std::filesystem::remove(kept));
        StartWebDAV();
        // The program trusts only an authority that signed neither server's
        // certificate.
        const std::string home = std::getenv("HOME");
        int status = 0;
        Shell("cd " + vltest::ShellQuoted(home) +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Another-CA -keyout "
                  "other-ca.key -out other-ca.pem >/dev/null 2>&1",
              status);
        ASSERT_EQ(status, 0);
        setenv("SSL_CERT_FILE", (home + "/other-ca.pem").c_str(), 1);
    }
    void TearDown() override {
        ftps_.Stop();
        vltest::StopServer(apache_);
        vltest::RemoveTree(web_);
    }
    void StartWebDAV() {
        web_ = vltest::MakeServedFolder("vl-certificate-web");
        ASSERT_FALSE(web_.empty());
        std::filesystem::create_directories(web_ + "/dav");
        std::filesystem::create_directories(web_ + "/lock");
        chmod((web_ + "/lock").c_str(), 0777);
        vltest::WriteWholeFile(web_ + "/dav/served.txt", "served\n");
        int status = 0;
        Shell("cd " + vltest::ShellQuoted(web_) +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                  "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1",
              status);
        ASSERT_EQ(status, 0);
        const int plain = vltest::FreePort();
        tlsPort_ = vltest::FreePort();
        using vltest::ApacheQuoted;
        const std::string conf =
            vltest::ApacheConfigHead(web_, plain,
                                     {"mpm_event", "authz_core", "alias", "dav", "dav_fs", "ssl"}) +
            "Listen 127.0.0.1:" + std::to_string(tlsPort_) + "\nDAVLockDB " +
            ApacheQuoted(web_ + "/lock/db") +
            "\nLogFormat \"%m %U %>s\" seen\nCustomLog logs/access.log seen\nAlias /dav " +
            ApacheQuoted(web_ + "/dav") + "\n<Directory " + ApacheQuoted(web_ + "/dav") +
            ">\n  Dav On\n  Require all granted\n</Directory>\n<VirtualHost 127.0.0.1:" +
            std::to_string(tlsPort_) + ">\n  SSLEngine on\n  SSLCertificateFile " +
            ApacheQuoted(web_ + "/cert.pem") + "\n  SSLCertificateKeyFile " +
            ApacheQuoted(web_ + "/key.pem") + "\n</VirtualHost>\n";
        apache_ = vltest::StartApache(web_, conf);
        ASSERT_GT(apache_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(plain) && vltest::WaitUntilAccepting(tlsPort_))
            << vltest::ReadWholeFile(web_ + "/logs/error.log");
    }

    LiveFTPServer ftps_;
    std::string web_;
    pid_t apache_ = -1;
    int tlsPort_ = 0;
};

TEST_F(CertificateDesktop, ASelfSignedServerIsRefusedAndThePaneAndTheRowSayWhy) {
    const std::string why = "The server's certificate is self-signed: nothing vouches that the server is the "
                            "one asked for. What is verified is set in Edit › Preferences › Security.";
    const std::string ftps = "ftps://localhost:" + std::to_string(ftps_.port) + "/pub/";
    Started program = Start({Program(), ftps});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);

    // First the certificate is shown, with why it did not verify; refused,
    // the URL's own window says why its folder could not be listed, and the
    // transfer's row says the same.
    bool noAtspi = false;
    const std::string question = "Certificate Not Verified";
    std::string texts = TextsShowing({{question, ShownFingerprint(ftps_.cert)}}, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the texts were not read through AT-SPI";
    }
    EXPECT_TRUE(Shows(texts, question, ShownFingerprint(ftps_.cert))) << texts;
    EXPECT_TRUE(Shows(texts, question, "is self-signed")) << texts;
    EXPECT_TRUE(Shows(texts, question, "CN=server")) << texts;
    SaveScreen("desktop-certificate-question");
    EXPECT_EQ(Act("press", "push button", "Cancel", false), "Cancel\n");
    const std::string pane = "The folder could not be listed: " + why, row = "Failed: " + why;
    const std::string ftpsWindow = "pub"; // the window is titled by the folder
    texts = TextsShowing({{ftpsWindow, pane}, {"Transfers", row}}, noAtspi);
    EXPECT_TRUE(Shows(texts, ftpsWindow, pane)) << texts;
    EXPECT_TRUE(Shows(texts, "Transfers", row)) << texts;
    EXPECT_EQ(texts.find("Mac OS"), std::string::npos) << texts;
    SaveScreen("desktop-certificate-ftps");
    EXPECT_EQ(ftps_.ProtocolLog().find("USER"), std::string::npos) << "no login went to the server";
    EXPECT_EQ(TrustFile(), "") << "a refused certificate is not kept";

    // A WebDAV server over https, typed into the address field: the same.
    const std::string webdavs = "webdavs://localhost:" + std::to_string(tlsPort_) + "/dav/";
    const std::vector<std::string> windows = Windows(pid);
    ASSERT_FALSE(windows.empty());
    int status = 0;
    for (const std::string& window : windows) {
        const std::string title = Shell("xdotool getwindowname " + window + " 2>/dev/null", status);
        if (title.find("Transfers") != std::string::npos)
            continue;
        EXPECT_TRUE(EnterAddress(window, webdavs)) << "the address field does not hold " << webdavs;
        break;
    }
    texts = TextsShowing({{"dav", pane}}, noAtspi);
    EXPECT_TRUE(Shows(texts, "dav", pane)) << texts;
    SaveScreen("desktop-certificate-webdavs");
    EXPECT_EQ(vltest::ReadWholeFile(web_ + "/logs/access.log"), "") << "no request went to the server";

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.out.find("Failure:"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

// Trusted once, the certificate is kept for that server: the folder is
// listed now and on the next run without a question. When the server then
// shows another certificate, nothing is sent: the window shows both
// fingerprints, the pane says why.
TEST_F(CertificateDesktop, ATrustedCertificateIsKeptForItsServerAndAnotherIsRefused) {
    vltest::WriteWholeFile(ftps_.root + "/pub/hello.txt", "hello\n");
    const std::string ftps = "ftps://localhost:" + std::to_string(ftps_.port) + "/pub/";
    const std::string first = ShownFingerprint(ftps_.cert);
    Started program = Start({Program(), ftps});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    bool noAtspi = false;
    const std::string question = "Certificate Not Verified";
    std::string texts = TextsShowing({{question, first}}, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the texts were not read through AT-SPI";
    }
    ASSERT_TRUE(Shows(texts, question, first)) << texts;
    EXPECT_EQ(ftps_.ProtocolLog().find("USER"), std::string::npos) << "no login before the answer";
    EXPECT_EQ(Act("press", "push button", "Trust This Certificate", false), "Trust This Certificate\n");
    texts = TextsShowing({{"pub", "|table cell|hello.txt|"}}, noAtspi);
    EXPECT_TRUE(Shows(texts, "pub", "|table cell|hello.txt|"))
        << "the trusted server's folder is not listed\n"
        << texts;
    SaveScreen("desktop-certificate-trusted");
    const std::string kept = TrustFile();
    ASSERT_NE(kept, "") << "the trusted certificate was not kept";
    std::string fingerprint = first;
    fingerprint[47] = ':';
    EXPECT_EQ(vltest::ReadWholeFile(kept),
              "localhost " + std::to_string(ftps_.port) + " " + fingerprint + "\n");
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);

    // The next run: no question, the folder is listed.
    const size_t logins = Count(ftps_.ProtocolLog(), "USER");
    program = Start({Program(), ftps});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    texts = TextsShowing({{"pub", "|table cell|hello.txt|"}}, noAtspi);
    EXPECT_TRUE(Shows(texts, "pub", "|table cell|hello.txt|")) << texts;
    EXPECT_EQ(texts.find(question + "|"), std::string::npos) << texts;
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);
    EXPECT_GT(Count(ftps_.ProtocolLog(), "USER"), logins);

    // The server's certificate is replaced: refused, both fingerprints shown.
    ASSERT_EQ(ftps_.ReplaceCertificate(), "");
    const std::string second = ShownFingerprint(ftps_.cert);
    ASSERT_NE(second, first);
    const size_t before = Count(ftps_.ProtocolLog(), "USER");
    program = Start({Program(), ftps});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    const std::string changed = "Certificate Changed";
    texts = TextsShowing({{changed, first}, {changed, second}}, noAtspi);
    EXPECT_TRUE(Shows(texts, changed, first)) << texts;
    EXPECT_TRUE(Shows(texts, changed, second)) << texts;
    SaveScreen("desktop-certificate-changed");
    EXPECT_EQ(Act("press", "push button", "Close", false), "Close\n");
    const std::string pane =
        "The folder could not be listed: The server showed another certificate than the one "
        "trusted for it";
    texts = TextsShowing({{"pub", pane}}, noAtspi);
    EXPECT_TRUE(Shows(texts, "pub", pane)) << texts;
    EXPECT_EQ(Count(ftps_.ProtocolLog(), "USER"), before) << "no login went to the changed server";
    EXPECT_NE(vltest::ReadWholeFile(kept).find(fingerprint), std::string::npos) << "the trusted one stays";
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);
}

} // namespace
