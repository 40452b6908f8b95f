// The password windows with a keyring: gnome-keyring on a private session bus
// (KeyringSession.h); what the windows store is read back with secret-tool,
// another client of the same Secret Service.
#include "protocols/engine/PromptWindows.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"
#include "TestSupport/KeyringSession.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Keychain.h"
#include "model/Preferences.h"
#include "protocols/ftp/FTPPrompts.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/MyButtonShortcuts.h"
#include "toolkit/MyEditText.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

ControlRef Control(WindowRef window, SInt32 id) {
    ControlID cid{kPasswordControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return control;
}

QWidget* Widget(WindowRef window, SInt32 id) {
    return ControlWidgetOf(Control(window, id));
}

void Click(WindowRef window, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(window, id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

std::string Stored(const std::string& attributes) {
    int status = 0;
    std::string out = vltest::RunCommand("secret-tool lookup " + attributes + " 2>/dev/null", status);
    return status == 0 ? out : "(none)";
}

// What the test saw in the window it answered.
struct Seen {
    std::string password; // the password field when the window began
    std::string user;
    bool boxOn = false;
};

// Answers the next window: the box set as asked, the text typed over what the
// field holds (nothing typed: kept as it is), then OK or Cancel.
void Answer(Seen& seen, bool remember, const std::string& typed, bool ok = true,
            const char* picture = nullptr) {
    AnswerNextWait([=, &seen](QWidget*, WindowRef window) {
        String255 text;
        GetControlPasswordString(Control(window, 4), text);
        seen.password = text.Str();
        if (Control(window, 3) != nullptr) {
            GetControlTextString(Control(window, 3), text);
            seen.user = text.Str();
        }
        seen.boxOn = GetControlValue(Control(window, 6)) != 0;
        EXPECT_TRUE(IsControlEnabled(Control(window, 6)));
        EXPECT_FALSE(HIViewIsLatentlyVisible(Control(window, 7))) << "no line about a missing keyring";
        if (seen.boxOn != remember)
            Click(window, 6);
        if (!typed.empty()) {
            SetControlPasswordString(Control(window, 4), String255());
            QTest::keyClicks(Widget(window, 4), QString::fromStdString(typed));
        }
        if (picture != nullptr) {
            EXPECT_NE(SaveWindowPicture(window, picture), "");
        }
        Click(window, ok ? 9 : 8);
    });
}

const String255 kDefault("DEFAULT");
const String255 kAddToKeychain("AddToKeychain");

class PromptWindowsKeychainTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(StartButtonShortcuts(code), noErr);
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
        InstallPromptWindows();
        ASSERT_TRUE(IsKeychainAvailable());
        ASSERT_TRUE(IsKeychainUnlocked());
    }
    void TearDown() override {
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        SetFTPPromptWindows({});
        SetSSHPromptWindows({});
        SetHTTPPasswordWindow(nullptr);
        ReleaseIconRegistry();
        IconCacheShutdown();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
};

// OK with the box ticked stores the password before the window closes; with
// it off, or on Cancel, nothing is stored; the box's state is every later
// window's first state.
TEST_F(PromptWindowsKeychainTest, TheBoxDecidesWhatIsStoredAndIsRememberedForLaterWindows) {
    Seen seen;
    SetPrefBoolean(kDefault, kAddToKeychain, false);
    Answer(seen, true, "ftp secret", true, "prompt-ftp-password-keyring");
    String255 password;
    ASSERT_TRUE(AskFTPPassword(String255("ftp.example"), String255("ann"), password));
    EXPECT_EQ(password.Str(), "ftp secret");
    EXPECT_FALSE(seen.boxOn);
    EXPECT_EQ(Stored("server ftp.example account ann protocol 'ftp '"), "ftp secret");
    EXPECT_TRUE(GetPrefBoolean(kDefault, kAddToKeychain)) << "clicking the box changes the default at once";

    // The next window starts ticked; untick it, and nothing is stored.
    Answer(seen, false, "not kept");
    ASSERT_TRUE(AskSSHPassword(String255("ssh.example:2222"), String255("bo"), password));
    EXPECT_TRUE(seen.boxOn);
    EXPECT_EQ(Stored("server ssh.example account bo protocol 'ssh '"), "(none)");
    EXPECT_FALSE(GetPrefBoolean(kDefault, kAddToKeychain));

    // Cancel stores nothing, ticked or not.
    Answer(seen, true, "cancelled", false);
    password = "untouched";
    EXPECT_FALSE(AskSSHPassword(String255("other.example"), String255("bo"), password));
    EXPECT_EQ(password.Str(), "untouched");
    EXPECT_EQ(Stored("server other.example account bo"), "(none)");

    // A key's passphrase is a generic item of the key's path and no account.
    Answer(seen, true, "phrase");
    ASSERT_TRUE(AskKeyPassphrase(String255("/home/bo/.ssh/id_new"), password));
    EXPECT_EQ(Stored("service /home/bo/.ssh/id_new account ''"), "phrase");
}

// What the keyring holds fills the field when the window opens.
TEST_F(PromptWindowsKeychainTest, StoredPasswordsFillTheirWindows) {
    ASSERT_EQ(StoreKeychainInternetPassword('ssh ', String255("kept.example"), String255("bo"),
                                            String255("kept pw")),
              0);
    ASSERT_EQ(StoreKeychainGenericPassword(String255("/keys/id_kept"), String255(), String255("kept phrase")),
              0);
    ASSERT_EQ(StoreKeychainInternetPasswordWithDomain('htps', String255("web.example"), String255("Staff"),
                                                      String255("carol"), String255("web pw")),
              0);
    SetPrefBoolean(kDefault, kAddToKeychain, false);
    Seen seen;
    String255 password;
    Answer(seen, false, "", true, "prompt-ssh-password-prefilled");
    ASSERT_TRUE(AskSSHPassword(String255("kept.example"), String255("bo"), password));
    EXPECT_EQ(seen.password, "kept pw");
    EXPECT_EQ(password.Str(), "kept pw");

    Answer(seen, false, "");
    ASSERT_TRUE(AskKeyPassphrase(String255("/keys/id_kept"), password));
    EXPECT_EQ(password.Str(), "kept phrase");

    // The web window finds the account with the password for the realm, and
    // keeps what it stores under the realm.
    Answer(seen, true, "", true, "prompt-http-password-keyring");
    String255 user;
    password.length = 0;
    ASSERT_TRUE(
        RunHTTPPasswordWindow(kProtocolHTTPS, String255("Staff"), String255("web.example"), user, password));
    EXPECT_EQ(seen.user, "carol");
    EXPECT_EQ(user.Str(), "carol");
    EXPECT_EQ(password.Str(), "web pw");
    Answer(seen, true, "new web pw");
    user = "dave";
    ASSERT_TRUE(
        RunHTTPPasswordWindow(kProtocolHTTPS, String255("Staff"), String255("web.example"), user, password));
    EXPECT_EQ(Stored("server web.example domain Staff account dave protocol htps"), "new web pw");
}

// Defined last: it leaves the keyring locked, and only a prompt could open it
// again (none can be shown here).
TEST_F(PromptWindowsKeychainTest, TheLockButtonLocksTheKeyringAndShowsIt) {
    std::string before, after, afterRetry;
    bool unlockedAfterRetry = true;
    AnswerNextWait([&](QWidget*, WindowRef window) {
        before = Widget(window, 5)->accessibleName().toStdString();
        Click(window, 5);
        after = Widget(window, 5)->accessibleName().toStdString();
        EXPECT_NE(SaveWindowPicture(window, "prompt-password-keyring-locked"), "");
        // Unlocking needs the desktop's prompt; without one the keyring stays
        // locked and the window as it was.
        Click(window, 5);
        afterRetry = Widget(window, 5)->accessibleName().toStdString();
        unlockedAfterRetry = IsKeychainUnlocked();
        Click(window, 8);
    });
    String255 password("untouched");
    EXPECT_FALSE(AskFTPPassword(String255("lock.example"), String255("ann"), password));
    EXPECT_EQ(before, "Lock the keyring");
    EXPECT_EQ(after, "Unlock the keyring");
    EXPECT_FALSE(IsKeychainUnlocked());
    EXPECT_FALSE(unlockedAfterRetry);
    EXPECT_EQ(afterRetry, "Unlock the keyring");
}

} // namespace
