// The login script run against the scripted peer: the language's statements
// as they run (branches, debug echo, reply classes, references), where a
// password comes from (session, keychain, the user), the bundled script's
// TLS choices, and the steps after the script. The keychain is
// gnome-keyring on a private session bus.
#include "protocols/ftp/LoginScriptInterpreter.h"

#include "TestSupport/KeyringSession.h"
#include "core/MyMemory.h"
#include "core/StringTables.h"
#include "model/Keychain.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/FTPPrompts.h"
#include "protocols/ftp/LoginScript.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ftptest;

// The comma expression turns a call made for its effect into an initializer, so the private
// keyring session is entered while the globals are set up, before any test runs.
const bool kInSession = (vltest::EnterKeyringSession(), true);

// The prompts: how many were asked, and what they answer (none: cancel).
struct Answers {
    int passwordAsked = 0;
    int accountAsked = 0;
    std::string password;
    std::string account;
    std::vector<std::string> commands; // typed into the extended login, then done
    std::string lastReply;
} gAnswers;

// An empty prepared password plays the user pressing cancel. The count goes up first, so a test
// can tell a cancelled prompt from one that never appeared.
Boolean AnswerPassword(const SafeString&, const SafeString&, SafeString& password) {
    ++gAnswers.passwordAsked;
    password.Assign(gAnswers.password);
    return !gAnswers.password.empty();
}

Boolean AnswerAccount(const SafeString&, const SafeString&, SafeString& account) {
    ++gAnswers.accountAsked;
    account.Assign(gAnswers.account);
    return !gAnswers.account.empty();
}

// Hands out the prepared commands one by one, taking each off the front of the list. An exhausted
// list means done, while an empty string in the list means cancel. The reply is noted before
// either check, so the closing call leaves the answer to the last command in lastReply.
SInt32 AnswerExtendedLogin(const SafeString& lastReply, SafeString& command) {
    gAnswers.lastReply = lastReply.Str();
    if (gAnswers.commands.empty())
        return kExtendedLoginDone;
    command.Assign(gAnswers.commands.front());
    gAnswers.commands.erase(gAnswers.commands.begin());
    return command.Empty() ? kExtendedLoginCancelled : kExtendedLoginCommand;
}

class LoginScriptTest : public ScriptedPeerTest {
protected:
    // The base comes first because it sets up the preferences and the transcript. A fatal failure
    // inside it would only return from the base, hence the wrapper that stops here too. The
    // answers are reset before the prompts that read them are installed.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedPeerTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        gAnswers = Answers();
        SetFTPPromptWindows({AnswerPassword, AnswerAccount, AnswerExtendedLogin});
    }
    // The prompts, the TLS step limit, the script and the tables live outside the fixture, so what
    // one test set would reach the next. The base goes last, as it closes the connection and stops
    // the peer.
    void TearDown() override {
        SetFTPPromptWindows({});
        SetLoginTLSStepLimit(0);
        DisposeLoginScript();
        UploadPermissionsShutdown();
        DisposeStringTables();
        ScriptedPeerTest::TearDown();
    }

    // The script the login runs: the given text, or the bundle's.
    void UseScript(const std::string& text) {
        // A test may change scripts several times, and the next line overwrites the global handle,
        // so the old text is released first.
        DisposeLoginScript();
        ASSERT_EQ(MyPtrToHand(text.data(), Size(text.size()), gLoginScriptText), noErr);
        ASSERT_EQ(ParseLoginScript(), noErr) << text;
    }
    void UseBundledScript() {
        DisposeLoginScript();
        ASSERT_EQ(LoadLoginScript(), noErr);
    }

    // A session for the user at the peer, as the dispatcher would make it.
    void Login(const std::string& user, const std::string& password) {
        session_.kind = kProtocolFTP;
        // Assigning from c_str() ends the value at its first zero byte. A test that needs such a
        // byte in a value has to use Assign with a std::string and call RunLoginScript itself.
        session_.user = user.c_str();
        session_.password = password.c_str();
        // Only the login name becomes "anonymous"; session_.user stays empty, as for a URL that
        // names no user.
        session_.loginUser = user.empty() ? "anonymous" : user.c_str();
        session_.loginPassword = password.c_str();
        session_.path = "/up/";
        RunLoginScript(ftp_);
    }

    // Hides the base class's SetPref, which takes a Boolean. Without this overload a choice such
    // as 2 for FTPUsesTLS would be stored as a boolean instead of a number.
    void SetPref(const char* key, SInt32 value) {
        SetPrefInteger(String255("DEFAULT"), String255(key), value);
    }
};

} // namespace

TEST_F(LoginScriptTest, StatementsRunAsWrittenAndValuesAreNeverExpandedTwice) {
    // For joe, ANONYMOUS is false, so the first send is skipped and the outer else runs. RAWUSER
    // holds and the 331 reply makes CODE3 true, so PASS goes out and the inner else is skipped.
    // The 230 that follows satisfies requirecode23, and SITE is sent. The numbers 98 and 99 mark
    // lines that must not run.
    UseScript("DEBUG\n"
              "if ANONYMOUS\n"
              "send 3 USER anonymous-branch\n"
              "else\n"
              "if RAWUSER\n"
              "send 4 USER %USER%\n"
              "if CODE3\n"
              "send 5 PASS %PASS%\n"
              "else\n"
              "send 99 NOT SENT\n"
              "endif\n"
              "else\n"
              "send 98 NOT SENT\n"
              "endif\n"
              "endif\n"
              "requirecode23\n"
              "  send 6 SITE %USER%:%%:%CODE2%:50%\n");
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "USER joe"], ["send", "331 Password\r\n"],
                                     ["expect", "PASS"], ["send", "230 In\r\n"],
                                     ["expect", "SITE"], ["send", "200 Done\r\n"])"));
    // The password holds what looks like a reference: sent as it stands.
    Login("joe", "p%USER%");
    EXPECT_EQ(session_.error, noErr);
    // In the SITE line %USER% becomes joe and %CODE2% becomes 1, because the last reply was 230.
    // The doubled percent sign and the lone one after 50 name no variable and go out unchanged.
    EXPECT_EQ(Sent(), "USER joe\nPASS p%USER%\nSITE joe:%%:1:50%\n");
    // The phase is the number of the last send that ran; the skipped 98 and 99 leave no trace in
    // it.
    EXPECT_EQ(session_.phase, 6);
    const std::string transcript = Transcript();
    // Executed and skipped lines are echoed untrimmed once DEBUG has run;
    // the password itself never is.
    for (const char* line : {"DO:if ANONYMOUS\r", "SKIP:send 3 USER anonymous-branch\r", "SKIP:else\r",
                             "DO:if RAWUSER\r", "DO:send 5 PASS %PASS%\r", "SKIP:send 99 NOT SENT\r",
                             "SKIP:endif\r", "DO:  send 6 SITE %USER%:%%:%CODE2%:50%\r", "PASS *****\r"})
        EXPECT_NE(transcript.find(line), std::string::npos) << line << "\n" << transcript;
    // Echo begins with the line after DEBUG, so the statement that turns it on is itself missing
    // from the transcript.
    EXPECT_EQ(transcript.find("DO:DEBUG"), std::string::npos);
    EXPECT_EQ(transcript.find("p%USER%"), std::string::npos) << transcript;
    EXPECT_EQ(gAnswers.passwordAsked, 0);
}

TEST_F(LoginScriptTest, RequireCodeEndsTheLoginWithTheLastReplyNegated) {
    // The digits after requirecode are the accepted first digits of the last reply. 331 passes 23
    // and the script goes on to NOOP; 530 does not and gives -530. Even a good 230 fails
    // requirecode9 and gives -230, so a positive reply is no success by itself.
    const struct {
        const char* reply;
        const char* require;
        OSStatus error;
        const char* sent;
    } cases[] = {
        {R"(331 Password\r\n)", "requirecode23", noErr, "USER joe\nNOOP\n"},
        {R"(530 Not you\r\n)", "requirecode23", -530, "USER joe\n"},
        {R"(230 Fine\r\n)", "requirecode9", -230, "USER joe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        UseScript(std::string("send 4 USER %USER%\n") + c.require + "\nsend 1 NOOP\n");
        // The peer is ready for NOOP in every case, so its absence from the log shows that the
        // client stopped. Each Start begins an empty log, which keeps the cases apart.
        ASSERT_NO_FATAL_FAILURE(Start(std::string(R"(["expect", "USER"], ["send", ")") + c.reply +
                                      R"("], ["expect", "NOOP"], ["send", "200 ok\r\n"])"));
        session_.error = noErr;
        Login("joe", "secret");
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(LoginScriptTest, APasswordComesFromTheSessionThenTheKeychainThenTheUser) {
    UseScript("send 4 USER %USER%\nif PASS\nsend 5 PASS %PASS%\nendif\nrequirecode2\n");
    // Each row removes the source that won before it: a given password beats a stored one, and a
    // stored one beats the prompt. The prompt is counted even when it is cancelled or its answer
    // is refused, and in both cases USER is the only command sent.
    const struct {
        const char* given;    // in the URL
        const char* keychain; // stored for the host and user
        const char* answer;   // typed by the user; empty: cancel
        const char* sent;
        OSStatus error;
        int asked;
    } cases[] = {
        {"given", "stored", "typed", "PASS given", noErr, 0},
        {"", "stored", "typed", "PASS stored", noErr, 0},
        {"", nullptr, "typed", "PASS typed", noErr, 1},
        {"", nullptr, "", "", userCanceledErr, 1},
        // An answer that would end the command early is refused unsent.
        {"", nullptr, "a\r\nDELE x", "", paramErr, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "USER"], ["send", "331 Password\r\n"],
                                         ["expect", "PASS"], ["send", "230 In\r\n"])"));
        // A new user name for each case keeps the keychain entries apart. What is stored for user2
        // cannot be found for user3, who therefore has to be asked.
        const std::string user = "user" + std::to_string(++n);
        if (c.keychain != nullptr) {
            ASSERT_EQ(StoreKeychainInternetPassword('ftp ', session_.hostName, String255(user.c_str()),
                                                    String255(c.keychain)),
                      noErr);
        }
        gAnswers = Answers();
        gAnswers.password = c.answer;
        session_.error = noErr;
        const std::string url = session_.url.Str();
        session_.url.Assign("fDN ftp://" + user + "@" + url.substr(6));
        Login(user, c.given);
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(gAnswers.passwordAsked, c.asked);
        EXPECT_EQ(Sent(), "USER " + user + "\n" + (*c.sent ? std::string(c.sent) + "\n" : ""));
        // Only the rows whose password was looked up or typed are checked here. Dropping the five
        // characters of "PASS " from the expected command leaves the bare password, so "PASS
        // stored" is looked for in the URL as ":stored@".
        if (c.error == noErr && *c.given == 0) {
            // What was found is the session's password now, and its URL's.
            const std::string found = std::string(c.sent).substr(5);
            EXPECT_EQ(session_.password.Str(), found);
            EXPECT_EQ(session_.loginPassword.Str(), found);
            EXPECT_NE(session_.url.Str().find(":" + found + "@"), std::string::npos) << session_.url.Str();
        }
        session_.url = url.c_str();
    }
}

TEST_F(LoginScriptTest, TheBundledScriptSecuresTheLoginAsTheHostAsks) {
    UseBundledScript();
    const std::string login = R"(["expect", "USER"], ["send", "331 Password\r\n"],
                                 ["expect", "PASS"], ["send", "230 In\r\n"])";
    // FTPUsesTLS is 1 for no TLS, 2 for TLS when offered and 3 for TLS required. A refused AUTH
    // lets the login go on in clear text under 2, but under 3 ends it with the negated reply
    // before USER is sent. An anonymous login skips AUTH even under 3 when the host's TLS is not
    // meant for anonymous users.
    const struct {
        const char* name;
        SInt32 usesTLS;
        bool anonymous;
        bool notForAnonymous;
        std::string steps;
        OSStatus error;
        const char* verbs;
    } cases[] = {
        {"TLS when offered, refused", 2, false, true,
         R"(["expect", "AUTH TLS"], ["send", "500 AUTH not understood\r\n"], )" + login, noErr,
         "AUTH USER PASS"},
        {"TLS required, refused", 3, false, true,
         R"(["expect", "AUTH TLS"], ["send", "500 AUTH not understood\r\n"])", -500, "AUTH"},
        {"no TLS", 1, false, true, login, noErr, "USER PASS"},
        {"anonymous, TLS not for anonymous", 3, true, true, login, noErr, "USER PASS"},
        {"anonymous, TLS for everyone", 3, true, false, R"(["expect", "AUTH TLS"], ["send", "534 No\r\n"])",
         -534, "AUTH"},
        // The server agrees and then never shakes hands.
        {"handshake never completes", 3, false, true,
         R"(["expect", "AUTH TLS"], ["send", "234 Go ahead\r\n"], ["sleep", 20])", kReplyTimedOutErr, "AUTH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.steps));
        SetPref("FTPUsesTLS", c.usesTLS);
        SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), c.notForAnonymous);
        // Bounds the TLS steps, so that a peer which agrees and then stays silent ends the login
        // with kReplyTimedOutErr soon enough for the ten second check below.
        SetLoginTLSStepLimit(30);
        session_.error = noErr;
        const auto start = std::chrono::steady_clock::now();
        Login(c.anonymous ? "" : "joe", c.anonymous ? "me@" : "secret");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(Verbs(Sent()), c.verbs);
        // No case gets as far as a finished handshake, so data transfers must not be marked for
        // TLS, even where the server answered 234.
        EXPECT_FALSE(ftp_.tlsTransfers);
    }
    // Refused in clear text, the reason is in the transcript.
    EXPECT_NE(Transcript().find("500 AUTH not understood"), std::string::npos);
}

TEST_F(LoginScriptTest, LineBreaksInALoginValueSendNothingAtAll) {
    UseBundledScript();
    // With TLS tried when offered, AUTH TLS would be the first command out. The empty log
    // therefore shows that the values are checked before anything is sent, not just before USER or
    // PASS.
    SetPref("FTPUsesTLS", 2);
    // The three rows cover CR LF in the user, a zero byte in the password and a lone LF in the
    // password. The length 7 keeps the bytes after the zero, which a plain literal would lose.
    for (const auto& [user, password] : {std::pair<std::string, std::string>{"joe\r\nDELE x", "secret"},
                                         {"joe", std::string("se\0cret", 7)},
                                         {"joe", "secret\nSITE EXEC x"}}) {
        ASSERT_NO_FATAL_FAILURE(Start(""));
        session_.error = noErr;
        session_.kind = kProtocolFTP;
        session_.user.Assign(user);
        session_.loginUser.Assign(user);
        session_.loginPassword.Assign(password);
        RunLoginScript(ftp_);
        EXPECT_EQ(session_.error, paramErr);
        EXPECT_EQ(Sent(), "");
    }
    // An account the user types is refused in the same way.
    UseScript("send 4 USER %USER%\nsend 6 ACCT %ACCT%\n");
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "USER"], ["send", "332 Account\r\n"])"));
    // The account is asked for only when the script reaches ACCT, so USER has already gone out and
    // just the ACCT command is withheld. A lone CR is enough for the refusal.
    gAnswers.account = "acct\rRMD /";
    session_.error = noErr;
    Login("joe", "secret");
    EXPECT_EQ(session_.error, paramErr);
    EXPECT_EQ(gAnswers.accountAsked, 1);
    EXPECT_EQ(Sent(), "USER joe\n");
}

TEST_F(LoginScriptTest, TheExtendedLoginAndTheUmaskFollowTheScript) {
    // The script runs first, then the commands typed into the extended login, and the umask comes
    // last; the peer expects them in that order.
    UseScript("send 4 USER %USER%\nrequirecode2\n");
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "USER"], ["send", "230 In\r\n"],
                                     ["expect", "SITE IDLE 60"], ["send", "200 Idle set\r\n"],
                                     ["expect", "SITE UMASK 027"], ["send", "200 Umask set\r\n"])"));
    SetPrefBoolean(String255("DEFAULT"), String255("ExtendedLogin"), true);
    gAnswers.commands = {"SITE IDLE 60"};
    // The umask sent is what the permission leaves out: 777 less 750 is 027. The permission is
    // stored for "/up" and applies to the session's path "/up/".
    SetUploadPermission(kProtocolFTP, session_.hostName, String2502("/up"), String255("750"));
    Login("joe", "secret");
    // Emptied right after the login, so that the permission does not stay behind for the second
    // login or for later tests.
    SetUploadPermission(kProtocolFTP, session_.hostName, String2502("/up"), String255(""));
    EXPECT_EQ(session_.error, noErr);
    // The prompt ran twice: the first call gave SITE IDLE 60, and the second saw the reply to it
    // and ended the dialog.
    EXPECT_EQ(gAnswers.lastReply, "200 Idle set");
    EXPECT_EQ(Sent(), "USER joe\nSITE IDLE 60\nSITE UMASK 027\n");

    // Cancelling the extended login cancels the login; nothing more is sent.
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "USER"], ["send", "230 In\r\n"])"));
    gAnswers.commands = {""};
    session_.error = noErr;
    Login("joe", "secret");
    EXPECT_EQ(session_.error, userCanceledErr);
    EXPECT_EQ(Sent(), "USER joe\n");
}
