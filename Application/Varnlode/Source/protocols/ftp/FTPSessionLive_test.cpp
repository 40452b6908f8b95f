// FTP sessions against real servers (LiveFTPServers.h): what vsftpd's log of
// the protocol shows the client sent.
#include "protocols/ftp/FTPSessionThread.h"

#include "TestSupport/CFTestSupport.h"
#include "core/MyDiagnostics.h"
#include "core/ServerFlags.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ftptest;

// The commands a vsftpd protocol log shows, one verb a blank.
std::string LoggedVerbs(const std::string& log) {
    std::string verbs;
    const std::string mark = "FTP command: Client \"127.0.0.1\", \"";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        const size_t end = log.find_first_of(" \"", start);
        verbs += (verbs.empty() ? "" : " ") + log.substr(start, end - start);
    }
    return verbs;
}

class FTPSessionLiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }
    void SetUp() override {
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        gTranscript.clear();
        old_ = DebugLineOutput.exchange(Collect);
    }
    void TearDown() override {
        ControlConnectionDispose(ftp_.control);
        server_.Stop();
        DebugLineOutput.store(old_);
        DisposeLoginScript();
        ServerFlagsShutdown();
        ClearTestPrefs();
        ReleasePrefDefaults();
    }

    // A new session to the server under the host name, logged in.
    void LogIn(const std::string& host, Boolean& reached) {
        ftp_ = FTPSession();
        session_ = ProtocolSession();
        ftp_.session = &session_;
        session_.kind = kProtocolFTP;
        session_.url = server_.URL("fDN ", "", host).c_str();
        session_.host = (host + ":" + std::to_string(server_.port)).c_str();
        session_.hostName = session_.host;
        session_.connectHost = session_.host;
        session_.user = server_.kind == LiveFTPServer::kVsftpd ? "" : server_.user.c_str();
        session_.loginUser = server_.user.c_str();
        session_.loginPassword = server_.kind == LiveFTPServer::kVsftpd ? "me@" : server_.password.c_str();
        LogInFTPSession(ftp_, reached);
    }

    LiveFTPServer server_;
    ProtocolSession session_;
    FTPSession ftp_;
    DebugLineProc old_ = nullptr;
};

} // namespace

TEST_F(FTPSessionLiveTest, NoUserIsSentWhenTLSIsRequiredAndRefusedOrTheCertificateNamesAnotherHost) {
    const struct {
        const char* name;
        bool tls;
        const char* names; // the certificate's
        SInt32 usesTLS;
        OSStatus error;
        const char* verbs;
    } cases[] = {
        {"TLS, the right name", true, "DNS:localhost", 3, noErr, "AUTH PBSZ PROT USER PWD QUIT"},
        {"TLS, another name", true, "DNS:wrong.example", 3, kSSLHandshakeErr, "AUTH"},
        {"another name, TLS only when offered", true, "DNS:wrong.example", 2, kSSLHandshakeErr, "AUTH"},
        {"no TLS offered, TLS required", false, "DNS:localhost", 3, -530, "AUTH QUIT"},
        {"no TLS offered, TLS when offered", false, "DNS:localhost", 2, noErr, "AUTH USER PWD QUIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, c.tls, false, c.names);
        ASSERT_EQ(why, "");
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), c.usesTLS);
        SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
        Boolean reached = false;
        LogIn("localhost", reached);
        EXPECT_EQ(session_.error, c.error);
        CloseFTPSession(ftp_, reached);
        EXPECT_EQ(LoggedVerbs(server_.ProtocolLog()), c.verbs) << server_.ProtocolLog();
        server_.Stop();
    }
}
