// The command layer against pure-ftpd on 127.0.0.1, plain and under
// explicit TLS: its many-line greeting, a login with the password kept out
// of the transcript, and a download over each of the four data-connection
// commands the host settings can choose.
#include "protocols/ftp/FTPCommands.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"
#include "core/ItemReferences.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionServices.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Collect holds this for each append, so lines logged from different threads cannot corrupt the
// shared string.
std::mutex gTranscriptLock;
std::string gTranscript;

// SetUp installs this as DebugLineOutput. The bytes come with a length, not as a C string, so the
// append uses the length and keeps any NUL.
void Collect(const void* bytes, SInt32 length) {
    std::lock_guard<std::mutex> hold(gTranscriptLock);
    gTranscript.append(static_cast<const char*>(bytes), size_t(length));
}

// TearDown removes these keys from the application's preferences, so that one test's settings
// cannot steer the next. A key that a new test sets belongs here too.
const char* const kPrefKeys[] = {"UsePassive", "TryExtendedPassivePort", "DontAskTogglePassive"};

// The bool parameter chooses plain FTP (false) or explicit TLS (true). Each test gets its own
// server, served folder and command connection. SetUp only connects, so LogIn has to run before
// any command: the greeting is still unread.
class PureFtpdTest : public vltest::TempFolderTest, public ::testing::WithParamInterface<bool> {
protected:
    PureFtpdTest() : TempFolderTest("vl-ftp-pure") {}

    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void SetUp() override {
        // A skip leaves SetUp at once, but googletest still calls TearDown, which recognises this
        // case by the empty served_.
        if (geteuid() != 0)
            GTEST_SKIP() << "pure-ftpd accepts logins only when started as root";
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        const char* root = std::getenv("VARNLODE_PURE_FTPD_ROOT");
        const std::string base = root ? root : "/opt/varnlode-test/pure-ftpd";
        ASSERT_EQ(access((base + "/usr/sbin/pure-ftpd").c_str(), X_OK), 0)
            << "scripts/install-deps.sh unpacks pure-ftpd";
        // The server runs the login as nobody: its tree lives where nobody
        // reaches it, wherever the build is.
        served_ = vltest::MakeServedFolder("vl-ftp-pure");
        ASSERT_FALSE(served_.empty());
        const std::string tree = served_ + "/tree";
        mkdir(tree.c_str(), 0755);
        // 197385 bytes: three 64 KB blocks and a short rest, so the download does not end on a
        // block boundary.
        content_.resize(3 * 65536 + 777);
        // i * 131 alone would repeat every 256 bytes; i / 4093 shifts the pattern as it goes on,
        // so a lost or swapped block shows. Bytes 0 and 256 are both 0, but byte 4096 is 1 and
        // byte 65536 is 16. Every byte value occurs, CR and LF included, so a text conversion
        // would show as well.
        for (size_t i = 0; i < content_.size(); ++i)
            content_[i] = char((i * 131 + i / 4093) & 0xFF);
        vltest::WriteWholeFile(tree + "/f.bin", content_);
        // The login's uid, 65534, does not own this file, so it reads it through the permissions
        // for others, whatever the umask left.
        chmod((tree + "/f.bin").c_str(), 0644);
        ASSERT_EQ(
            std::system(("cd " + vltest::ShellQuoted(served_) +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
                         "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout k.pem -out c.pem 2>/dev/null"
                         " && cat c.pem k.pem > pure.pem"
                         " && echo \"puser:$(openssl passwd -6 purepass1):65534:65534::" +
                         tree + "/./::::::::::::\" > pure.passwd && " +
                         vltest::ShellQuoted(base + "/usr/bin/pure-pw") + " mkdb pure.pdb -f pure.passwd")
                            .c_str()),
            0);
        const int port = vltest::FreePort();
        // "-Y 1" lets the server take both plain and TLS sessions, so the same command line serves
        // both parameters.
        server_ =
            vltest::SpawnServer({base + "/usr/sbin/pure-ftpd", "-S", "127.0.0.1," + std::to_string(port),
                                 "-l", "puredb:" + served_ + "/pure.pdb", "-E", "-H", "-A", "-Y", "1", "-2",
                                 served_ + "/pure.pem", "-f", "none"});
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port));
        // The server's own certificate is the trusted root, so verification stays on.
        setenv("SSL_CERT_FILE", (served_ + "/c.pem").c_str(), 1);

        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        // The transcript is global to the process: what an earlier test left could satisfy this
        // one's searches. It is emptied before Collect is installed.
        gTranscript.clear();
        old_ = DebugLineOutput.exchange(Collect);
        ftp_.session = &session_;
        session_.hostName = "127.0.0.1";
        // The URL is also the key under which the second test looks up the host's UsePassive
        // setting.
        session_.url = ("ftp://puser@127.0.0.1:" + std::to_string(port) + "/").c_str();
        session_.op = kOpRetrieve;
        ASSERT_EQ(ControlConnectionCreate(ftp_.control, String255("127.0.0.1"), UInt16(port)), noErr);
        Boolean finished = false;
        OSStatus status = noErr;
        // The connection is completed by polling; the status that counts is the one returned with
        // finished set.
        while (!finished) {
            status = ControlConnectionIsConnected(ftp_.control, finished);
            usleep(1000);
        }
        ASSERT_EQ(status, noErr);
    }

    void TearDown() override {
        if (served_.empty())
            return; // skipped before anything was set up
        // Abort first, then wait until no channel task runs, and only then dispose: a running task
        // may still be using the channel.
        if (session_.channel != nullptr) {
            TransferChannelAbort(session_.channel, userCanceledErr);
            while (ChannelTasksRunning(session_.channel))
                usleep(1000);
            TransferChannelDispose(session_.channel);
        }
        DataClose(ftp_.listeningSocket);
        ControlConnectionDispose(ftp_.control);
        vltest::StopServer(server_);
        unsetenv("SSL_CERT_FILE");
        DebugLineOutput.store(old_);
        // A null value deletes the key rather than storing something, so the next test sees the
        // default again.
        for (const char* key : kPrefKeys) {
            CFStringRef name = vltest::CFStr(key);
            CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(name);
        }
        ReleasePrefDefaults();
        // An answer still queued means the alert a test expected never appeared. Clearing it
        // afterwards keeps it from answering an alert of a later test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        vltest::RemoveTree(served_);
        TempFolderTest::TearDown();
    }

    // Always fatal: a reply outside 2xx becomes the session's error, after which further commands
    // are not sent and report 500. Commands with another good reply, such as USER with 331, cannot
    // go through here.
    SInt32 Require(SInt32 phase, const char* prefix, const char* argument = "") {
        SInt32 code = 0;
        SendFTPCommandRequire(ftp_, phase, String255(prefix), String255(argument), true, code);
        return code;
    }

    // Greeting, TLS when the test asks for it, login, binary type.
    void LogIn() {
        SInt32 code = 0;
        ReadCommandReply(ftp_, code);
        ASSERT_EQ(code, 220);
        if (GetParam()) {
            // AUTH comes before USER, so the name and password already travel encrypted.
            ASSERT_EQ(Require(kFTPPhaseLogin, "AUTH TLS"), 234);
            ASSERT_EQ(ControlConnectionStartTLS(ftp_.control, true), noErr);
            OSStatus status;
            // 1 means the handshake is still under way; any other value ends the loop and is the
            // result.
            while ((status = ControlConnectionHandshake(ftp_.control)) == 1)
                usleep(1000);
            ASSERT_EQ(status, noErr);
            ASSERT_EQ(ControlConnectionVerifyHost(ftp_.control), kHostCheckPassed);
            // Retrieve hands this flag to the data connection. It has to agree with the PROT P
            // sent below, or one end would speak TLS and the other would not.
            ftp_.tlsTransfers = true;
        }
        SendFTPCommandAndWait(ftp_, kFTPPhaseLogin, String255("USER "), String255("puser"), code);
        ASSERT_EQ(code, 331);
        ASSERT_EQ(Require(kFTPPhaseLogin, "PASS ", "purepass1"), 230);
        if (GetParam()) {
            // PBSZ has to precede PROT; with TLS its size is 0.
            ASSERT_EQ(Require(kFTPPhaseLogin, "PBSZ 0"), 200);
            ASSERT_EQ(Require(kFTPPhaseLogin, "PROT P"), 200);
        }
        ASSERT_EQ(Require(kFTPPhaseType, "TYPE I"), 200);
        ASSERT_EQ(session_.error, noErr);
    }

    // Downloads f.bin over the connection the last SetUpDataConnection prepared and returns the
    // local file's bytes. That call is needed before each Retrieve.
    std::string Retrieve() {
        const std::string target = Make("got", "");
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(target.c_str()), spec, isFolder), noErr);
        EXPECT_EQ(TransferChannelCreate(session_.channel), noErr);
        session_.channel->transferMode = kTransferModeBinary;
        EXPECT_EQ(LocalFileOpenForDownload(session_.channel, spec), noErr);
        // Receiving is started before RETR is sent, so the client's end is ready when the server
        // begins. Passive connects to the address and port from the reply; active accepts on the
        // listening socket.
        OSStatus status = ftp_.passive ? DataReceivePassive(session_.channel, ftp_.dataAddress, ftp_.dataPort,
                                                            ftp_.control, ftp_.tlsTransfers)
                                       : DataReceiveActive(session_.channel, ftp_.listeningSocket,
                                                           ftp_.control, ftp_.tlsTransfers);
        EXPECT_EQ(status, noErr);
        EXPECT_EQ(Require(kFTPPhaseTransfer, "RETR ", "f.bin"), 226)
            << session_.serverMessage.Str() << " (session error " << session_.error << ")";
        // The 226 comes over the command connection and may overtake the last data, so the
        // channel's status and the file count only after this wait.
        WaitForChannel(session_);
        EXPECT_EQ(ChannelStatus(session_.channel), noErr);
        TransferChannelDispose(session_.channel);
        return vltest::ReadWholeFile(target);
    }

    // ftp_ keeps a pointer to this object. Declared first, it is destroyed last.
    ProtocolSession session_;
    FTPSession ftp_;
    pid_t server_ = -1;
    std::string served_; // the server's own folder
    std::string content_;
    DebugLineProc old_ = nullptr;
};

} // namespace

TEST_P(PureFtpdTest, DownloadsOverEachDataConnectionTheSettingsChoose) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // The greeting's every line is in the transcript; only its closing line
    // was the reply.
    EXPECT_NE(gTranscript.find("220-You are user number"), std::string::npos) << gTranscript;
    // The password must be nowhere in the transcript; the next check shows that the PASS line was
    // still logged, masked. Under TLS that line carries a two-byte mark before the verb.
    EXPECT_EQ(gTranscript.find("purepass1"), std::string::npos);
    EXPECT_NE(gTranscript.find(GetParam() ? "\xC2\xA7PASS *****\r" : "\rPASS *****\r"), std::string::npos);

    // The active commands are matched only up to the address, since the port after it changes from
    // run to run.
    const struct {
        Boolean extended, usePassive;
        const char* command;
        Boolean passive;
    } ways[] = {
        {true, true, "EPSV", true},
        {true, false, "EPRT |1|127.0.0.1|", false},
        {false, true, "PASV", true},
        {false, false, "PORT 127,0,0,1,", false},
    };
    for (const auto& way : ways) {
        SetPrefBoolean(String255("DEFAULT"), String255("TryExtendedPassivePort"), way.extended);
        SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), way.usePassive);
        // Searching from here on finds only what this way wrote.
        const size_t before = gTranscript.size();
        ASSERT_TRUE(SetUpDataConnection(ftp_)) << way.command;
        // A true result is not enough: had EPSV been refused, the fallback to an active command
        // would also have returned true.
        EXPECT_EQ(ftp_.passive, way.passive) << way.command;
        EXPECT_NE(gTranscript.find(way.command, before), std::string::npos) << way.command;
        EXPECT_TRUE(Retrieve() == content_) << way.command;
        EXPECT_EQ(session_.serverMessage.Str().substr(0, 4), "226 ") << session_.serverMessage.Str();
    }
    EXPECT_EQ(session_.error, noErr);
    // The counter records active mode that worked after passive failed. Active mode chosen by the
    // setting leaves it at 0.
    EXPECT_EQ(FTPCounter(ftp_, kFTPActivePreferredCounter), 0);
}

// No SetUpDataConnection comes before RETR, so the server has nowhere to send the file and answers
// 425, which raises the toggle question.
TEST_P(PureFtpdTest, ATransferWithoutDataConnectionAsksAboutTheMode) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    std::string text;
    // Queued before the command, because the alert opens and is answered inside
    // SendFTPCommandAndWait.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        text = (box->text() + " " + box->informativeText()).toStdString();
        box->reject();
    });
    UseTestAppearance();
    SInt32 code = 0;
    SendFTPCommandAndWait(ftp_, kFTPPhaseTransfer, String255("RETR "), String255("f.bin"), code);
    EXPECT_EQ(code, 425);
    // Under TLS the question also names TLS as a possible cause.
    EXPECT_EQ(text.find("TLS") != std::string::npos, GetParam()) << text;
    // No test step sets UsePassive, so true is the default, and dismissing the alert has not
    // flipped it.
    EXPECT_TRUE(GetPrefBoolean(session_.url, String255("UsePassive")));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, PureFtpdTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TLS" : "Plain";
                         });
