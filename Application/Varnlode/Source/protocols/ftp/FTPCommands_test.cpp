// The command layer against a scripted FTP peer (tests/scripted_ftp_peer.py)
// on 127.0.0.1: the peer plays replies no real server gives on demand (odd
// codes, quirks, refusals of every data-connection command, a PASV reply
// naming another host, silence, a close mid-reply, an endless line) and logs
// every command the client sent.
#include "protocols/ftp/FTPCommands.h"

#include "HIToolbox/Mnemonics.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace ftptest;

// Presses the alert button with the given title and keeps the alert's text
// (and its picture, when named).
UserAnswer Press(const char* title, std::string* text = nullptr, const char* picture = nullptr) {
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        if (text != nullptr)
            *text = (box->text() + " " + box->informativeText()).toStdString();
        if (picture != nullptr) {
            EXPECT_NE(SaveWidgetPicture(box, picture), "");
        }
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        box->reject();
    };
}

} // namespace

TEST_F(ScriptedPeerTest, EachCommandEndsAtItsFinalReplyWithTheServersQuirksAbsorbed) {
    const struct Case {
        SInt32 phase;
        const char* prefix;
        const char* argument;
        const char* steps; // after the command was read
        SInt32 code;
        const char* message;
    } cases[] = {
        {kFTPPhaseLogin, "USER ", "joe", R"(["send", "331-Password\r\nplease\r\n331 required\r\n"])", 331,
         "331 required"},
        {kFTPPhaseRaw, "SITE ", "X", R"(["send", "230-a\n230-b\r221 bye\r\n"])", 221, "221 bye"},
        {kFTPPhaseRaw, "NOOP", "", R"(["send", "099 low\r\n"])", 500, "099 low"},
        {kFTPPhaseRaw, "NOOP", "", R"(["send", "2x0 odd\r\n"])", 500, "2x0 odd"},
        {kFTPPhasePwd, "PWD", "", R"(["send", "257 \"/caf\u00e9\"\r\n"])", 257, "257 \"/caf\xC3\xA9\""},
        // A preliminary reply announces the size; the caller sees the final one.
        {kFTPPhaseTransfer, "RETR ", "f",
         R"(["send", "150 Opening BINARY mode data connection for f (1234 bytes)\r\n"], ["send", "226 done\r\n"])",
         226, "226 done"},
        {kFTPPhaseTransfer, "LIST", "",
         R"(["send", "150 Here it comes\r\n"], ["send", "226 Output truncated to 2000 matches\r\n"])", 426,
         "226 Output truncated to 2000 matches"},
        {kFTPPhaseRest, "REST ", "1000",
         R"(["send", "350 Restarting at 1000. But we're in ASCII mode\r\n"], ["expect", "REST 0"],
            ["send", "350 Restarting at 0\r\n"])",
         503, "350 Restarting at 0"},
        {kFTPPhaseRest, "REST ", "1000", R"(["send", "350 Restarting at 1000\r\n"])", 350,
         "350 Restarting at 1000"},
    };
    std::string steps, expected;
    for (const Case& c : cases) {
        steps += std::string(steps.empty() ? "" : ", ") + R"(["expect", ")" + c.prefix + c.argument +
                 "\"], " + c.steps;
        expected += std::string(c.prefix) + c.argument + "\n";
        if (std::string(c.steps).find("REST 0") != std::string::npos)
            expected += "REST 0\n";
    }
    ASSERT_NO_FATAL_FAILURE(Start(steps));
    ASSERT_EQ(RegexMatchCompile(session_.failurePattern, String255("Output truncated to (\\d+) matches"),
                                kRegexCaseless),
              0);
    session_.op = kOpRetrieve;
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.phase, c.prefix, c.argument), c.code) << c.prefix << c.argument;
        EXPECT_EQ(session_.serverMessage.Str(), c.message) << c.prefix << c.argument;
        EXPECT_EQ(session_.phase, c.phase);
    }
    EXPECT_EQ(session_.error, noErr);
    EXPECT_EQ(session_.totalSize, 1234);
    EXPECT_EQ(session_.textEncoding, SInt32(kCFStringEncodingISOLatin1));
    EXPECT_EQ(Sent(), expected);
    EXPECT_NE(gTranscript.find("331-Password\rplease\r331 required\r"), std::string::npos);
}

// Servers that could not open the folder still call its (empty) listing
// done; only the wording tells. Such a listing fails, an empty folder's
// does not.
TEST_F(ScriptedPeerTest, AListingTheServerCouldNotReadFailsWhateverItsCodeSays) {
    const struct Case {
        const char* name;
        const char* reply;
        SInt32 code;
        const char* message;
    } cases[] = {
        {"vsftpd, folder not readable", "226 Transfer done (but failed to open directory).\r\n", 550,
         "226 Transfer done (but failed to open directory)."},
        {"pure-ftpd, folder not readable",
         "226-Sorry, we were unable to read [.]\r\n226-Options: -l \r\n226 0 matches total\r\n", 550,
         "226-Sorry, we were unable to read [.]"},
        {"a 250 that says so", "250 Permission denied: cannot open the folder\r\n", 550,
         "250 Permission denied: cannot open the folder"},
        {"vsftpd, empty folder", "226 Directory send OK.\r\n", 226, "226 Directory send OK."},
        {"pure-ftpd, empty folder", "226-Options: -l \r\n226 0 matches total\r\n", 226,
         "226 0 matches total"},
    };
    std::string script;
    for (const Case& c : cases) {
        std::string reply;
        for (const char* p = c.reply; *p != 0; ++p)
            reply += *p == '\r' ? std::string("\\r") : *p == '\n' ? std::string("\\n") : std::string(1, *p);
        script += std::string(script.empty() ? "" : ", ") +
                  R"(["expect", "LIST"], ["send", "150 Here\r\n"], )" + R"(["send", ")" + reply + "\"]";
    }
    ASSERT_NO_FATAL_FAILURE(Start(script));
    session_.op = kOpList;
    for (const Case& c : cases) {
        EXPECT_EQ(Send(kFTPPhaseTransfer, "LIST"), c.code) << c.name;
        EXPECT_EQ(session_.serverMessage.Str(), c.message) << c.name;
    }
    EXPECT_EQ(session_.error, noErr);
}

TEST_F(ScriptedPeerTest, RefusalsFailTheRequestOrTheSessionAndLineBreaksNeverLeave) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "DELE a"], ["send", "550 No such file\r\n"],
                                     ["expect", "MKD b"], ["send", "257 \"/b\" created\r\n"],
                                     ["expect", "CWD c"], ["send", "550 Permission denied\r\n"])"));
    session_.completion = Record;
    SInt32 code = 0;

    // A request failure reports the request and leaves the session going.
    SendFTPCommandRequire(ftp_, kFTPPhaseDele, String255("DELE "), String255("a"), false, code);
    EXPECT_EQ(code, 550);
    EXPECT_TRUE(ftp_.requestFailed);
    EXPECT_EQ(RequestFailures(ftp_), std::vector<OSStatus>{-550});
    EXPECT_EQ(session_.error, noErr);

    SendFTPCommandRequire(ftp_, kFTPPhaseMkd, String255("MKD "), String255("b"), true, code);
    EXPECT_EQ(code, 257);
    EXPECT_EQ(session_.error, noErr);

    // A path decoded from a URL's %0D%0A would be a second command.
    ftp_.requestFailed = false;
    String2502 path("/x%0D%0ADELE%20y");
    EXPECT_EQ(ServerPathFromURLPath(ftp_, path, true), paramErr);
    EXPECT_EQ(path.Str(), "/x%0D%0ADELE%20y");
    EXPECT_EQ(RequestFailures(ftp_), std::vector<OSStatus>{paramErr});
    EXPECT_EQ(session_.error, noErr);

    SendFTPCommandRequire(ftp_, kFTPPhaseCwd, String255("CWD "), String255("c"), true, code);
    EXPECT_EQ(session_.error, -550);
    // The session failed: nothing more is sent.
    EXPECT_EQ(Send(kFTPPhaseCwd, "CWD ", "d"), 500);
    EXPECT_EQ(Sent(), "DELE a\nMKD b\nCWD c\n");

    session_.error = noErr;
    EXPECT_EQ(Send(kFTPPhaseCwd, "CWD ", "a\r\nDELE b"), 500);
    EXPECT_EQ(session_.error, paramErr);

    // A command too long for one line is refused whole: cut, a DELE of a long
    // path would delete the file its first 2500 bytes name.
    // "DELE /" and 2494 more bytes is a whole line of 2500.
    const std::string longest = "/" + std::string(2494, 'a');
    session_.error = noErr;
    EXPECT_EQ(Send(kFTPPhaseDele, "DELE ", longest.c_str()), 502);
    EXPECT_EQ(session_.error, noErr);
    for (size_t length : {2495u, 3000u}) {
        session_.error = noErr;
        const std::string path = "/" + std::string(length, 'a');
        EXPECT_EQ(Send(kFTPPhaseDele, "DELE ", path.c_str()), 500) << length;
        EXPECT_EQ(session_.error, paramErr) << length;
    }
    EXPECT_EQ(Sent(), "DELE a\nMKD b\nCWD c\nDELE " + longest + "\n");
}

TEST_F(ScriptedPeerTest, DataConnectionsFallBackThroughEveryRefusalAndRememberActiveMode) {
    // A session that wants passive mode and gets through only actively
    // starts the next transfer actively, with EPRT.
    const struct {
        const char* refusals;
        const char* verbs;
    } cases[] = {
        {R"(["expect", "EPSV"], ["send", "500 EPSV not understood\r\n"])", "EPSV EPRT RETR EPRT NOOP"},
        // A digit cannot be a delimiter: no port can be read from this.
        {R"(["expect", "EPSV"], ["send", "229 Entering Extended Passive Mode (1112345|)\r\n"])",
         "EPSV EPRT RETR EPRT NOOP"},
        // A port no TCP port can be is no usable EPSV reply either.
        {R"(["epsv", 70000], ["expect", "EPRT"], ["send", "500 EPRT not understood\r\n"],
            ["expect", "PASV"], ["send", "502 PASV not here\r\n"])",
         "EPSV EPRT PASV PORT RETR EPRT NOOP"},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start(std::string(c.refusals) + R"(, ["active"],
            ["expect", "RETR f"], ["send", "150 Opening\r\n"], ["data", "hello", 0], ["end-data"],
            ["send", "226 Sent\r\n"], ["active"], ["expect", "NOOP"], ["send", "200 ok\r\n"])"));
        SetFTPCounter(ftp_, kFTPActivePreferredCounter, 0);
        SetPref("UsePassive", true);
        SetPref("TryExtendedPassivePort", true);
        ASSERT_TRUE(SetUpDataConnection(ftp_));
        EXPECT_FALSE(ftp_.passive);
        EXPECT_GE(ftp_.listeningSocket, 0);
        EXPECT_EQ(FTPCounter(ftp_, kFTPActivePreferredCounter), kFTPActivePreferred);
        ASSERT_NO_FATAL_FAILURE(ReceiveInto());
        EXPECT_EQ(ftp_.listeningSocket, -1);
        EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "f"), 226);
        EXPECT_EQ(EndTransfer(), "hello");

        ASSERT_TRUE(SetUpDataConnection(ftp_));
        EXPECT_FALSE(ftp_.passive);
        EXPECT_EQ(Send(kFTPPhaseRaw, "NOOP"), 200);
        const std::string sent = Sent();
        EXPECT_EQ(Verbs(sent), c.verbs);
        EXPECT_NE(sent.find("EPRT |1|127.0.0.1|"), std::string::npos) << sent;
        EXPECT_EQ(session_.error, noErr);
    }
    EXPECT_NE(Sent().find("\nPORT 127,0,0,1,"), std::string::npos);
}

TEST_F(ScriptedPeerTest, APassiveReplyNamingAnotherHostStillConnectsToTheServer) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["pasv", "10,0,0,1"], ["expect", "RETR f"], ["send", "150 Opening\r\n"],
                                     ["data", "from the server", 0], ["end-data"], ["send", "226 Sent\r\n"])"));
    SetPref("UsePassive", true);
    SetPref("TryExtendedPassivePort", false);
    ASSERT_TRUE(SetUpDataConnection(ftp_));
    EXPECT_TRUE(ftp_.passive);
    EXPECT_EQ(ftp_.dataAddress, 0x7F000001u);
    EXPECT_NE(gTranscript.find("PASV reply names 10.0.0.1; connecting to 127.0.0.1 instead"),
              std::string::npos)
        << gTranscript;
    ASSERT_NO_FATAL_FAILURE(ReceiveInto());
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "f"), 226);
    EXPECT_EQ(EndTransfer(), "from the server");
    EXPECT_EQ(session_.error, noErr);
}

TEST_F(ScriptedPeerTest, WhenEveryWayIsRefusedTheLastOneEndsTheSession) {
    const struct {
        Boolean usePassive;
        const char* steps;
        OSStatus error;
    } cases[] = {
        // Active first: the PASV reply that cannot be read is the reason.
        {false,
         R"(["expect", "PORT"], ["send", "500 no\r\n"], ["expect", "PASV"], ["send", "227 whatever\r\n"])",
         -21},
        {true,
         R"(["expect", "PASV"], ["send", "500 no\r\n"], ["expect", "PORT"], ["send", "421 go away\r\n"])",
         -421},
        // Port 0 is no port to connect to.
        {false,
         R"(["expect", "PORT"], ["send", "500 no\r\n"], ["expect", "PASV"],
            ["send", "227 Entering Passive Mode (127,0,0,1,0,0)\r\n"])",
         kPasvPortZero},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start(c.steps));
        SetPref("UsePassive", c.usePassive);
        SetPref("TryExtendedPassivePort", false);
        EXPECT_FALSE(SetUpDataConnection(ftp_));
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(ftp_.listeningSocket, -1);
    }
}

TEST_F(ScriptedPeerTest, AFailedDataConnectionAsksWhetherToTogglePassiveUntilToldNotTo) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "RETR a"], ["send", "425 Can't open data connection\r\n"],
                                     ["expect", "RETR b"], ["send", "550 Failed to establish connection\r\n"],
                                     ["expect", "RETR c"], ["send", "550 No such file\r\n"],
                                     ["expect", "RETR d"], ["send", "425 Can't open data connection\r\n"])"));
    UseTestAppearance();
    SetPref("UsePassive", true);
    session_.op = kOpRetrieve;

    std::string text;
    AnswerNextWait(Press("Switch Mode", &text, "alert-toggle-passive"));
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "a"), 425);
    EXPECT_EQ(text.find("TLS"), std::string::npos) << text;
    EXPECT_FALSE(GetPrefBoolean(session_.url, String255("UsePassive")));

    AnswerNextWait(Press("Don\xE2\x80\x99t Ask Again"));
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "b"), 550);
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive")));
    EXPECT_FALSE(GetPrefBoolean(session_.url, String255("UsePassive")));

    const UInt32 waits = WaitsBegun();
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "c"), 550);
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "d"), 425);
    EXPECT_EQ(WaitsBegun(), waits);
    EXPECT_EQ(session_.error, noErr);
}

TEST_F(ScriptedPeerTest, SilenceTimesOutButNotWhileTheTransferRuns) {
    // The data connection stays quiet longer than the reply time-out; the
    // command connection is silent all that time.
    ASSERT_NO_FATAL_FAILURE(Start(R"(["epsv", null], ["expect", "RETR f"], ["send", "150 Opening\r\n"],
                                     ["data", "late", 1.5], ["send", "226 Sent\r\n"], ["end-data"],
                                     ["expect", "NOOP"], ["sleep", 30])"));
    SetPref("UsePassive", true);
    SetPref("TryExtendedPassivePort", true);
    ASSERT_TRUE(SetUpDataConnection(ftp_));
    ASSERT_TRUE(ftp_.passive);
    ASSERT_NO_FATAL_FAILURE(ReceiveInto());
    ftp_.replyTimeout = 20;
    session_.op = kOpRetrieve;
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "f"), 226);
    EXPECT_EQ(session_.error, noErr);
    EXPECT_EQ(EndTransfer(), "late");

    EXPECT_EQ(Send(kFTPPhaseRaw, "NOOP"), 500);
    EXPECT_EQ(session_.error, kReplyTimedOutErr);
}

TEST_F(ScriptedPeerTest, AServerThatClosesMidReplyOrNeverEndsItFailsTheSession) {
    const struct {
        const char* steps;
        OSStatus error;
    } cases[] = {
        {R"(["expect", "NOOP"], ["send", "200-first line\r\n"], ["close"])", eofErr},
        {R"(["expect", "NOOP"], ["flood", "x", 70000])", kReplyLineTooLongErr},
        // Lines that keep coming never let the time-out without a byte run
        // out: the whole reply has one deadline, and a cap on its lines.
        {R"(["expect", "NOOP"], ["drip", "200-more\r\n", 0.05, 400])", kReplyTimedOutErr},
        {R"(["expect", "NOOP"], ["flood", "200-more\r\n", 20001], ["send", "200 end\r\n"])",
         kReplyTooManyLinesErr},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start(c.steps));
        ftp_.replyTimeout = 60; // one second
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(kFTPPhaseRaw, "NOOP"), 500);
        EXPECT_EQ(session_.error, c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(ScriptedPeerTest, AnActiveTransferTheServerNeverConnectsFailsWithinTheLimit) {
    // The server announces the transfer and never connects: the accept is
    // bounded like a passive connect, and its failure ends the reply's wait
    // (which otherwise restarts for as long as the channel is busy).
    ASSERT_NO_FATAL_FAILURE(Start(R"(["active"], ["expect", "RETR f"], ["send", "150 Opening\r\n"],
                                     ["sleep", 30])"));
    SetPref("UsePassive", false);
    SetPref("TryExtendedPassivePort", false);
    ASSERT_TRUE(SetUpDataConnection(ftp_));
    ASSERT_FALSE(ftp_.passive);
    const SInt32 limit = DataConnectionWaitLimit();
    SetDataConnectionWaitLimit(500 * 1000);
    ASSERT_NO_FATAL_FAILURE(ReceiveInto());
    session_.op = kOpRetrieve;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(kFTPPhaseTransfer, "RETR ", "f"), 500);
    SetDataConnectionWaitLimit(limit);
    EXPECT_EQ(session_.error, kReplyTimedOutErr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    WaitForChannel(session_);
    EXPECT_EQ(ChannelStatus(session_.channel), kReplyTimedOutErr);
    TransferChannelDispose(session_.channel);
}
