// The FTP session's own steps against the scripted peer: connecting, the
// greeting, the login and what follows it, the transfer type, and the
// goodbye.
#include "protocols/ftp/FTPSessionThread.h"

#include "core/ServerFlags.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ftptest;

// The raw literal keeps its backslashes, so the peer's script reader turns \r\n into a line end.
// It has no leading comma, so the steps put before it must end with one.
const char kGoodbye[] = R"(["expect", "QUIT"], ["send", "221 Goodbye\r\n"], ["close"])";

class FTPSessionThreadTest : public ScriptedPeerTest {
protected:
    // The base fixture comes first, wrapped in the macro because a fatal assertion inside a called
    // function leaves only that function; without the wrapper this SetUp would go on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedPeerTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
    }
    // Undone in the reverse order of SetUp, the base fixture last.
    void TearDown() override {
        DisposeLoginScript();
        ServerFlagsShutdown();
        ScriptedPeerTest::TearDown();
    }

    // A session of the user "joe" at the peer.
    void NewSession() {
        session_.kind = kProtocolFTP;
        session_.user = "joe";
        session_.loginUser = "joe";
        session_.loginPassword = "secret";
        session_.completion = Record;
        // One session_ serves several logins within a test, so counters left by one would carry
        // into the next.
        for (SInt32& counter : session_.protocolCounters)
            counter = 0;
        // The list is a global that outlives the fixture; the tests compare it whole, so an
        // earlier session's report would make them fail.
        gFinalReports.clear();
    }
};

} // namespace

TEST_F(FTPSessionThreadTest, TheLoginReadsTheGreetingRunsTheScriptAndFindsTheHome) {
    // Ends without a comma: a row that continues the script starts its own text with one. The
    // refused row spells out its steps because its PASS gets 530.
    const std::string login = R"(["expect", "USER joe"], ["send", "331 Password\r\n"],
                                 ["expect", "PASS"], ["send", "230 In\r\n"])";
    const struct {
        const char* name;
        std::string steps;
        const char* initial; // FTPInitialLoginLine
        // A refusal is expected as minus the reply code, so 530 gives -530.
        OSStatus error;
        // True for the refused login as well: the greeting came, and CloseFTPSession takes this
        // value to decide about QUIT.
        Boolean reached;
        const char* sent;
        // Home, current directory and root flag are compared only after a login without error. In
        // the row where PWD gets 550 the login still succeeds, with an empty home.
        const char* home;
        const char* current;
        Boolean homeIsRoot;
    } cases[] = {
        {"a home folder", login + R"(, ["expect", "PWD"], ["send", "257 \"/home/joe\" is current\r\n"])", "",
         noErr, true, "USER joe\nPASS secret\nPWD\n", "/home/joe", "/home/joe", false},
        {"home at the root", login + R"(, ["expect", "PWD"], ["send", "257 \"/\"\r\n"])", "", noErr, true,
         "USER joe\nPASS secret\nPWD\n", "/", "/", true},
        // The host's own commands follow the script, one a line, in order;
        // their replies are not checked.
        {"initial login lines", login + R"(, ["expect", "SITE A"], ["send", "500 No\r\n"],
                                          ["expect", "SITE B"], ["send", "200 Yes\r\n"],
                                          ["expect", "PWD"], ["send", "550 No PWD here\r\n"])",
         "SITE A\nSITE B", noErr, true, "USER joe\nPASS secret\nSITE A\nSITE B\nPWD\n", "", "/\\/\\/\\/",
         false},
        {"a login refused", R"(["expect", "USER joe"], ["send", "331 Password\r\n"],
                               ["expect", "PASS"], ["send", "530 Login incorrect\r\n"])",
         "", -530, true, "USER joe\nPASS secret\n", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The greeting is one reply in two lines: "220-" opens it and "220 " ends it. Taking the
        // first line alone would leave the second to be read as the answer to USER.
        ASSERT_NO_FATAL_FAILURE(StartPeer(R"(["send", "220-Welcome\r\n220 ready\r\n"], )" + c.steps));
        NewSession();
        // ftp_ lasts through all rows, so the "/" of the root row would otherwise still stand in
        // the row that expects an empty home.
        ftp_.homeDirectory = "";
        ftp_.currentDirectory = "";
        // Written for every row, even when empty, so that no row inherits the commands of the one
        // before.
        SetPrefString(String255("DEFAULT"), String255("FTPInitialLoginLine"), String255(c.initial));
        Boolean reached = false;
        LogInFTPSession(ftp_, reached);
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(Sent(), c.sent);
        if (c.error == noErr) {
            EXPECT_EQ(ftp_.homeDirectory.Str(), c.home);
            EXPECT_EQ(ftp_.currentDirectory.Str(), c.current);
            EXPECT_EQ(IsServerFlagSet(session_.host, session_.user), c.homeIsRoot);
            EXPECT_EQ(ftp_.replyTimeout, kFTPRequestReplyTicks);
        }
        // These scripts have no QUIT step, so the connection is dropped directly before the next
        // row starts its peer.
        ControlConnectionDispose(ftp_.control);
    }
}

TEST_F(FTPSessionThreadTest, ASessionThatNeverReachedTheServerSaysNoGoodbye) {
    // "Service ready in 5 minutes" is not ready: the session ends with minus
    // the code, sending nothing, not even QUIT.
    ASSERT_NO_FATAL_FAILURE(StartPeer(R"(["send", "120 Service ready in 5 minutes\r\n"])"));
    NewSession();
    // Starts true, so the false expected below must come from the login itself.
    Boolean reached = true;
    LogInFTPSession(ftp_, reached);
    EXPECT_EQ(session_.error, -120);
    EXPECT_FALSE(reached);
    CloseFTPSession(ftp_, reached);
    EXPECT_EQ(ftp_.control, nullptr);
    EXPECT_EQ(Sent(), "");
    // Exactly one report, carrying the login's error.
    EXPECT_EQ(gFinalReports, std::vector<OSStatus>{-120});

    // No port to connect to.
    ASSERT_NO_FATAL_FAILURE(StartPeer(R"(["send", "220 ready\r\n"])"));
    NewSession();
    // The address carries no ":port", so the login fails before any connection, although a peer
    // stands ready.
    session_.connectHost = "127.0.0.1";
    LogInFTPSession(ftp_, reached);
    EXPECT_EQ(session_.error, kFTPNoPortErr);
    EXPECT_FALSE(reached);
}

TEST_F(FTPSessionThreadTest, TheGoodbyeIsSaidAfterAFailureToo) {
    ASSERT_NO_FATAL_FAILURE(StartPeer(R"(["send", "220 ready\r\n"], ["expect", "USER"],
                                         ["send", "530 Not you\r\n"], )" +
                                      std::string(kGoodbye)));
    NewSession();
    Boolean reached = false;
    LogInFTPSession(ftp_, reached);
    EXPECT_EQ(session_.error, -530);
    CloseFTPSession(ftp_, reached);
    // The 221 that answers QUIT must not replace the error that ended the login.
    EXPECT_EQ(session_.error, -530);
    EXPECT_EQ(gFinalReports, std::vector<OSStatus>{-530});
    // USER was refused outright, so no PASS goes out, yet QUIT does.
    EXPECT_EQ(Sent(), "USER joe\nQUIT\n");
    EXPECT_NE(Transcript().find("221 Goodbye"), std::string::npos);
}

TEST_F(FTPSessionThreadTest, TheTransferTypeIsSentOnlyWhenItChanges) {
    // The script starts at TYPE, with neither greeting nor login.
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "TYPE A"], ["send", "200 ASCII\r\n"],
                                     ["expect", "TYPE I"], ["send", "200 Image\r\n"],
                                     ["expect", "TYPE A"], ["send", "504 No ASCII today\r\n"])"));
    NewSession();
    // Four transfers need two commands: the first text one sends TYPE A, the first binary one TYPE
    // I, and each repeat sends nothing.
    for (TransferMode mode : {kTransferText, kTransferText, kTransferBinary, kTransferBinary})
        session_.transferMode = mode, BringTransferTypeInLine(ftp_);
    EXPECT_EQ(session_.error, noErr);
    EXPECT_EQ(FTPCounter(ftp_, kFTPTransferTypeCounter), kFTPTypeImage);
    // A refused TYPE ends the session.
    session_.transferMode = kTransferText;
    BringTransferTypeInLine(ftp_);
    EXPECT_EQ(session_.error, -504);
    // The refused TYPE A leaves the counter at image, the last type the server accepted.
    EXPECT_EQ(FTPCounter(ftp_, kFTPTransferTypeCounter), kFTPTypeImage);
    EXPECT_EQ(Sent(), "TYPE A\nTYPE I\nTYPE A\n");
}
