/*
 * Feeds the answerers prompt texts as ssh words them and checks both the answer and the dialog
 * that was opened for it. The window procedures are replaced by scripted ones that share gDialogs:
 * they take their reply from it and record what they were asked. Most tests go through Ask, which
 * tries the answerers in the handler's order without an event; the last one builds Apple Events
 * and calls the handler itself. The fixture starts the launcher, installs the procedures and
 * renews gDialogs before a test, then puts the fallback procedures back.
 */
#include "protocols/ssh/SSHPrompts.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "protocols/ssh/SSHLauncher.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The dialogs, answered from a script; each call is recorded.
struct Dialogs {
    std::vector<std::string> calls;
    // What the three text dialogs return; false plays a cancel.
    bool answer = true;
    std::string typed = "typed";
    bool acceptKey = true;
} gDialogs;

// The typed text is stored even when the dialog is cancelled, so a cancel test also shows that the
// returned value decides and not the text left in the string.
Boolean Password(const SafeString& host, const SafeString& user, SafeString& password) {
    gDialogs.calls.push_back("password " + user.Str() + "@" + host.Str());
    password.Assign(gDialogs.typed);
    return gDialogs.answer;
}
Boolean Passphrase(const SafeString& path, SafeString& passphrase) {
    gDialogs.calls.push_back("passphrase " + path.Str());
    passphrase.Assign(gDialogs.typed);
    return gDialogs.answer;
}
Boolean Unknown(const SafeString& prompt, SafeString& answer) {
    gDialogs.calls.push_back("unknown " + prompt.Str());
    answer.Assign(gDialogs.typed);
    return gDialogs.answer;
}
Boolean HostKey(const SafeString& host, const SafeString& type, const SafeString& fingerprint) {
    gDialogs.calls.push_back("hostkey " + host.Str() + " " + type.Str() + " " + fingerprint.Str());
    return gDialogs.acceptKey;
}

class SSHPromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SInt32 code = 0;
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        // The members not listed stay nil: no watch is kept on an asker, and questions count as
        // showable.
        SetSSHPromptWindows({Password, Passphrase, Unknown, HostKey});
        gDialogs = Dialogs{};
    }
    void TearDown() override {
        // An empty set brings the fallbacks back, because SetSSHPromptWindows replaces the nil
        // dialog procedures with its own.
        SetSSHPromptWindows({});
        SSHLauncherShutdown();
    }
    // What the handler answers for the prompt; "-" for no answer.
    static std::string Ask(UInt32 id, const std::string& prompt) {
        // The answerers are called directly, so the sender check, the session's permission to ask
        // and the watch play no part here.
        String255 answer;
        Boolean answered = false;
        String2502 text(prompt);
        if (!AnswerPasswordPrompt(text, id, answer, answered) &&
            !AnswerPassphrasePrompt(text, answer, answered)) {
            // This answerer has no answered flag: a recognised host-key question has its answer,
            // "yes" or "no", already.
            if (AnswerHostAuthenticityPrompt(text, answer))
                answered = true;
            else
                AnswerGenericPrompt(text, answer, answered);
        }
        return answered ? answer.Str() : "-";
    }
};

// The stored password goes once, and only to a prompt that names the
// session's user and host; everything else asks the user.
TEST_F(SSHPromptsTest, PasswordPrompts) {
    const UInt32 id =
        RegisterSSHSession(String255("target.example"), 2222, String255("ann"), String255("pw"));
    struct Step {
        const char* prompt;
        const char* answer;
        const char* dialog; // "" for none
    } steps[] = {
        {"ann@bastion.example's password: ", "typed", "password ann@bastion.example"},
        {"Password:", "typed", "password ann@target.example:2222"},
        {"password: ", "typed", "unknown password: "},
        {"ann@TARGET.example's password: ", "pw", ""},
        {"(ann@target.example) Password: ", "typed", "password ann@target.example:2222"},
    };
    // The order of the steps matters. The first three must leave the stored password unused:
    // another host, nobody named, and a lower-case "password: " that is not recognised and goes to
    // the unknown window. The fourth differs from the session's host only in case and takes "pw";
    // the fifth finds it used up and asks.
    for (const Step& s : steps) {
        gDialogs.calls.clear();
        EXPECT_EQ(Ask(id, s.prompt), s.answer) << s.prompt;
        EXPECT_EQ(gDialogs.calls, *s.dialog ? std::vector<std::string>{s.dialog} : std::vector<std::string>{})
            << s.prompt;
    }
    // A cancel marks the session: its password prompts go unanswered from
    // then on, without a dialog; other kinds are still asked.
    gDialogs.answer = false;
    // The stored password went out in the steps above, so this prompt reaches the dialog, whose
    // cancel is what marks the session.
    EXPECT_EQ(Ask(id, "ann@target.example's password: "), "-");
    EXPECT_TRUE(IsSSHSessionCancelled(id));
    gDialogs.calls.clear();
    EXPECT_EQ(Ask(id, "ann@target.example's password: "), "-");
    EXPECT_TRUE(gDialogs.calls.empty());
    gDialogs.answer = true;
    EXPECT_EQ(Ask(id, "Verification code: "), "typed");
    // An id that is no longer in the table gets nothing.
    RemoveSSHSession(id);
    gDialogs.calls.clear();
    // The prompt is still recognised as a password prompt, so it stops there unanswered and does
    // not fall through to the unknown window.
    EXPECT_EQ(Ask(id, "ann@target.example's password: "), "-");
    EXPECT_TRUE(gDialogs.calls.empty());
}

// Without a stored password the user is asked at the first prompt: an
// empty password is never sent unasked.
TEST_F(SSHPromptsTest, SessionWithoutUserTakesTheUserFromThePrompt) {
    // An empty session user matches whatever user the prompt names, so only the host has to agree,
    // and "bob" is filled in for the dialog.
    const UInt32 id = RegisterSSHSession(String255("h"), 0, String255(), String255());
    EXPECT_EQ(Ask(id, "bob@h's password: "), "typed");
    EXPECT_EQ(gDialogs.calls, std::vector<std::string>{"password bob@h"});
    gDialogs.calls.clear();
    EXPECT_EQ(Ask(id, "bob@h's password: "), "typed");
    EXPECT_EQ(gDialogs.calls, std::vector<std::string>{"password bob@h"});
}

TEST_F(SSHPromptsTest, PassphrasesAskWhenTheKeychainHasNone) {
    // Session 0 will do, since a passphrase prompt is answered without looking at the session. The
    // blanks in the path must survive: it is cut out by the fixed beginning and end of the prompt,
    // not by words.
    EXPECT_EQ(Ask(0, "Enter passphrase for key '/home/a b/.ssh/id x': "), "typed");
    EXPECT_EQ(gDialogs.calls, std::vector<std::string>{"passphrase /home/a b/.ssh/id x"});
}

TEST_F(SSHPromptsTest, HostKeyQuestions) {
    struct Case {
        const char* prompt;
        const char* parsed;
    } cases[] = {
        {"The authenticity of host 'h.example (192.0.2.1)' can't be established.\n"
         "RSA key fingerprint is 3e:9f:aa.\n"
         "Are you sure you want to continue connecting (yes/no)? ",
         "hostkey h.example RSA 3e:9f:aa"},
        {"The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
         "ED25519 key fingerprint is SHA256:Zm9vYmFy.\n"
         "This key is not known by any other names.\n"
         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
         "hostkey [127.0.0.1]:2222 ED25519 SHA256:Zm9vYmFy"},
    };
    // The cases cover both question endings. The address in parentheses, the full stop after the
    // fingerprint and the extra line of the second case must not reach the dialog.
    for (const Case& c : cases) {
        // A refusal is an answer too: "no" is expected, not the "-" of an unanswered prompt.
        for (bool accept : {true, false}) {
            gDialogs.calls.clear();
            gDialogs.acceptKey = accept;
            EXPECT_EQ(Ask(0, c.prompt), accept ? "yes" : "no");
            EXPECT_EQ(gDialogs.calls, std::vector<std::string>{c.parsed});
        }
    }
}

// Without a host-key procedure of the windows' own, the question is the
// alert: only its first button accepts the key.
TEST_F(SSHPromptsTest, WithoutAProcedureTheHostKeyQuestionIsTheAlert) {
    UseTestAppearance();
    SetSSHPromptWindows({Password, Passphrase, Unknown, nullptr});
    const std::string prompt = "The authenticity of host 'h.example (192.0.2.1)' can't be established.\n"
                               "ED25519 key fingerprint is SHA256:Zm9vYmFy.\n"
                               "Are you sure you want to continue connecting (yes/no)? ";
    for (const char* button : {"Connect", "Cancel"}) {
        std::string shown;
        // The answer is queued before Ask, which does not return until the alert is closed.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            shown = (box->text() + " " + box->informativeText()).toStdString();
            for (QAbstractButton* b : box->buttons())
                if (WithoutMnemonic(b->text()) == QString::fromUtf8(button)) {
                    b->click();
                    return;
                }
            // Without a button of that name the alert is closed all the same, so the test fails on
            // its answer instead of waiting on.
            box->reject();
        });
        EXPECT_EQ(Ask(0, prompt), std::string(button) == "Connect" ? "yes" : "no");
        // The alert must show the host, the key type and the fingerprint, which the user needs to
        // judge the key.
        EXPECT_NE(shown.find("h.example"), std::string::npos) << shown;
        EXPECT_NE(shown.find("ED25519"), std::string::npos) << shown;
        EXPECT_NE(shown.find("SHA256:Zm9vYmFy"), std::string::npos) << shown;
    }
    // Nothing left in the queue proves that an alert did open in both rounds.
    EXPECT_EQ(PendingAnswers(), 0u);
    ClearAnswers();
}

// Events: only a sender descending from the session's ssh gets an answer,
// and only when the event carries both the prompt and the id.
TEST_F(SSHPromptsTest, EventsFromStrangersGetNoAnswer) {
    const UInt32 id = RegisterSSHSession(String255("h"), 0, String255("u"), String255("secret"));
    // The test plays the askpass program: with its parent entered as the session's ssh, its own
    // process id counts as a descendant.
    SetSSHSessionProcess(id, getppid());
    auto send = [&](SInt32 sender, bool withPrompt, bool withID) {
        AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
        AECreateAppleEvent(kSSHPromptEventClass, kSSHPromptEventID, nullptr, 1, 0, &event);
        AECreateAppleEvent(kCoreEventClass, kAEAnswer, nullptr, 1, 0, &reply);
        const std::string prompt = "u@h's password: ";
        if (withPrompt)
            AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, prompt.data(), Size(prompt.size()));
        // The id travels as a signed integer while the handler asks for an unsigned one, so the
        // conversion between the two is tested along the way.
        const SInt32 vuid = SInt32(id);
        if (withID)
            AEPutParamPtr(&event, kSSHSessionIDParam, typeSInt32, &vuid, 4);
        AEPutAttributePtr(&event, keyOriginalAddressAttr, typeKernelProcessID, &sender, 4);
        // The handler returns noErr for refused events too, so only the reply tells them apart.
        EXPECT_EQ(HandleSSHPasswordEvent(&event, &reply, nullptr), noErr);
        char answer[256];
        Size size = 0;
        DescType type;
        std::string out = "-";
        if (AEGetParamPtr(&reply, keyDirectObject, typeUTF8Text, &type, answer, sizeof answer, &size) ==
            noErr)
            out.assign(answer, size_t(size));
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
        return out;
    };
    // The refused events come first. Since the stored password is given out once, "secret" at the
    // end also shows that none of them used it up.
    EXPECT_EQ(send(1, true, true), "-") << "not the session's ssh";
    EXPECT_EQ(send(getpid(), false, true), "-");
    EXPECT_EQ(send(getpid(), true, false), "-");
    EXPECT_EQ(send(getpid(), true, true), "secret");
    EXPECT_TRUE(gDialogs.calls.empty());
}

} // namespace
