// Runs against gnome-keyring on a private session bus (see KeyringSession.h).
#include "editors/BIAuthenticationView.h"

#include "TestSupport/KeyringSession.h"
#include "editors/EditorTestSupport.h"
#include "model/Keychain.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Runs while the globals are initialized, before main and so before any test touches the keyring.
// The comma expression drops the call's result and leaves true.
const bool kInSession = (vltest::EnterKeyringSession(), true);

using edtest::Form;
using edtest::PasswordText;
using edtest::StoredURL;
using edtest::Text;

// The keyring is shared by all tests in the process, so each test uses a host name of its own and
// does not meet the accounts another one stored.
class Authentication : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_TRUE(edtest::StartComponents());
        // Fill-in needs an unlocked keyring, so a locked one stops the test here with a clear
        // cause.
        ASSERT_TRUE(IsKeychainUnlocked());
    }
    // The caller owns the form. The server component comes first and the authentication component
    // second, which is why the latter is Component(1) below.
    static Form* NewForm(ProtocolKind p) {
        return new Form(p, kActionLI, {kServerComponentClassID, kAuthenticationComponentClassID});
    }
    // Puts an account straight into the keyring, without the form. A failed ASSERT ends this
    // helper, not the test that called it.
    static void Store(OSType code, const char* server, const char* user, const char* password) {
        ASSERT_EQ(
            StoreKeychainInternetPassword(code, String255(server), String255(user), String255(password)),
            noErr);
    }
};

TEST_F(Authentication, AHostFillsTheFirstAccountOfTheSameServerAndPort) {
    Store('ftp ', "fill.example.org", "alice", "alice-pw");
    Store('ftp ', "fill.example.org", "bob", "bob-pw");
    // Another service on the same host: its password must never fill in.
    Store('ssh ', "fill.example.org:2222", "carol", "carol-pw");
    // Which of alice and bob comes first is the keyring's order.
    struct Case {
        ProtocolKind protocol;
        const char* port;
        std::set<std::string> users; // empty: nothing fills in
    } cases[] = {
        {kProtocolFTP, "", {"alice", "bob"}}, {kProtocolFTP, "21", {"alice", "bob"}},
        {kProtocolFTP, "2121", {}},           {kProtocolSFTP, "", {}},
        {kProtocolSFTP, "2222", {"carol"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Form> form(NewForm(c.protocol));
        SCOPED_TRACE(std::to_string(c.protocol) + ":" + c.port);
        // The port goes in before the host. The other way round, the host alone would fill an
        // account of the default port, and Store does not empty the fields when a later port
        // matches nothing, so the "2121" case would still show alice or bob.
        form->Type(kServerPortFieldID, c.port);
        form->Type(kServerHostFieldID, "fill.example.org");
        std::string user = Text(form->Control(kUserFieldID));
        std::string password = PasswordText(form->Control(kPasswordFieldID));
        if (c.users.empty()) {
            EXPECT_EQ(user, "");
            EXPECT_EQ(password, "");
            continue;
        }
        EXPECT_EQ(c.users.count(user), 1u) << user;
        // Checks that user and password come from the same account, whichever of the two was
        // first.
        EXPECT_EQ(password, user + "-pw");
        // The user reaches the bookmark, the password never.
        std::string url = StoredURL(form->bookmark);
        // The colon directly before the at sign shows the empty password in the stored URL.
        EXPECT_NE(url.find(user + ":@fill.example.org"), std::string::npos) << url;
        EXPECT_EQ(url.find("-pw"), std::string::npos) << url;
    }
}

TEST_F(Authentication, AUserFillsOnlyTheirOwnPasswordWithTheLetterCaseTheyHave) {
    Store('ftp ', "users.example.org", "alice", "alice-pw");
    Store('ftp ', "users.example.org", "Bob", "bob-pw");
    std::unique_ptr<Form> form(NewForm(kProtocolFTP));
    form->Type(kServerHostFieldID, "users.example.org");
    // Typing the host alone filled the first account, which may be either one.
    std::string first = PasswordText(form->Control(kPasswordFieldID));
    EXPECT_TRUE(first == "alice-pw" || first == "bob-pw") << first;
    // The host has not changed, so the list fetched for it still holds both accounts, and the
    // typed user picks the password from it.
    form->Type(kUserFieldID, "alice");
    EXPECT_EQ(PasswordText(form->Control(kPasswordFieldID)), "alice-pw");
    form->Type(kUserFieldID, "bob");
    EXPECT_EQ(PasswordText(form->Control(kPasswordFieldID)), "alice-pw"); // no account "bob": left as it was
    form->Type(kUserFieldID, "Bob");
    EXPECT_EQ(PasswordText(form->Control(kPasswordFieldID)), "bob-pw");
}

TEST_F(Authentication, TheFieldWithTheFocusIsNotFilledUnderTheUsersHands) {
    Store('ftp ', "focus.example.org", "alice", "alice-pw");
    std::unique_ptr<Form> form(NewForm(kProtocolFTP));
    SetKeyboardFocus(form->window, form->Control(kUserFieldID), kControlFocusNextPart);
    form->Type(kServerHostFieldID, "focus.example.org");
    // The focus is in the user field, yet the password stays empty too: a fill from the host sets
    // both fields or neither.
    EXPECT_EQ(Text(form->Control(kUserFieldID)), "");
    EXPECT_EQ(PasswordText(form->Control(kPasswordFieldID)), "");
}

TEST_F(Authentication, ConfirmingPutsThePasswordInTheKeyringUnderTheServersPort) {
    std::unique_ptr<Form> form(NewForm(kProtocolSFTP));
    form->Type(kServerHostFieldID, "commit.example.org");
    form->Type(kServerPortFieldID, "2200");
    form->Type(kUserFieldID, "dora");
    SetControlPasswordString(form->Control(kPasswordFieldID), String255("dora-pw"));
    // Setting the control's text directly is not typing, so the change is announced by hand, and
    // the posted events must be handled before the form is checked and committed.
    PostTextDidChange(form->Control(kPasswordFieldID));
    SettlePostedEvents();
    ASSERT_TRUE(form->valid);
    form->Commit();
    String255 found;
    // The look-up names the port with the server, as the URL does.
    EXPECT_EQ(LookupKeychainInternetPassword('ssh ', String255("commit.example.org:2200"), String255("dora"),
                                             found),
              noErr);
    EXPECT_EQ(found.Str(), "dora-pw");
    // Not under the protocol's own port, and not in the bookmark.
    EXPECT_NE(
        LookupKeychainInternetPassword('ssh ', String255("commit.example.org"), String255("dora"), found),
        noErr);
    EXPECT_EQ(StoredURL(form->bookmark), "sLI sftp://dora:@commit.example.org:2200/");
    int status = 0;
    std::string listed =
        vltest::RunCommand("secret-tool search --all server commit.example.org 2>&1", status);
    EXPECT_NE(listed.find("dora"), std::string::npos) << listed;
}

// Defined last: it leaves the keyring locked, and only a prompt could open
// it again.
TEST_F(Authentication, ALockedKeyringIsSaidAndTheFormWorksOnWithoutIt) {
    // Stored while the keyring is still open, so there is an account that would fill in if the
    // lock were ignored.
    Store('ftp ', "locked.example.org", "erin", "erin-pw");
    ASSERT_EQ(SetKeychainLocked(true), noErr);
    std::unique_ptr<Form> form(NewForm(kProtocolFTP));
    form->Type(kServerHostFieldID, "locked.example.org");
    EXPECT_EQ(Text(form->Control(kUserFieldID)), "");
    HIViewRef message = form->Control(kComponentMessageID);
    // The server's message line comes first; the authentication's is the
    // second control of that id.
    HIViewRef authMessage = nullptr;
    // Searches only inside the second component, because a search of the whole form stops at the
    // server component's message line with the same id.
    HIViewFindByID(form->Component(1), HIViewID{kComponentSignature, kComponentMessageID}, &authMessage);
    ASSERT_NE(authMessage, nullptr);
    EXPECT_NE(authMessage, message);
    EXPECT_EQ(Text(authMessage), "The keyring is locked: passwords are not filled in until it is unlocked.");
    EXPECT_TRUE(HIViewIsVisible(authMessage));
    form->Type(kUserFieldID, "erin");
    EXPECT_TRUE(form->valid);
    // The typed user still reaches the bookmark, with an empty password, so the lock costs only
    // the fill-in.
    EXPECT_EQ(StoredURL(form->bookmark), "fLI ftp://erin:@locked.example.org/");
}

} // namespace
