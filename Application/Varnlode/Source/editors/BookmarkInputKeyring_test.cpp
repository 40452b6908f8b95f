// The editor's password when the form is added as a bookmark rather than
// confirmed. Runs against gnome-keyring on a private session bus (see
// KeyringSession.h); the collections live in the test's own data folder.
#include "editors/BookmarkInputView.h"

#include "TestSupport/KeyringSession.h"
#include "browser/BrowserTestSupport.h"
#include "editors/BIAuthenticationView.h"
#include "editors/BIServerView.h"
#include "model/BookmarkCollections.h"
#include "model/Keychain.h"
#include "toolkit/MyEditText.h"
#include "toolkit/modelviews/BookmarkAddSheet.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The add sheet shown over the window, nil when none is.
BookmarkAddSheet* ShownAddSheet() {
    MyWindow* w = nullptr;
    for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
        if (auto* sheet = dynamic_cast<BookmarkAddSheet*>(w))
            return sheet;
    return nullptr;
}

class AddedBookmarkPassword : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kInSession);
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterBookmarkInputStartup));
        UseTestAppearance();
        ASSERT_TRUE(IsKeychainUnlocked());
    }
    void TearDown() override {
        if (pane != nullptr)
            ReleaseMyHIView(pane);
        bwtest::CloseAllMainWindows();
    }
    // A new SFTP connection filled in as a user types it, in a window of
    // its own.
    void Fill(const char* host, const char* user, const char* password) {
        ASSERT_EQ(NewBookmarkInputView(nullptr, kProtocolSFTP, kActionLI, pane), noErr);
        ASSERT_NE(bwtest::ShowInNewWindow(pane), nullptr);
        Type(kServerHostFieldID, host);
        Type(kServerPortFieldID, "2200");
        Type(kUserFieldID, user);
        HIViewRef field = Field(kPasswordFieldID);
        SetControlPasswordString(field, String255(password));
        PostTextDidChange(field);
        SettlePostedEvents();
        ASSERT_TRUE(pane->IsValid());
    }
    HIViewRef Field(SInt32 id) const {
        HIViewRef found = nullptr;
        HIViewFindByID(pane->GetView(), HIViewID{kComponentSignature, id}, &found);
        return found;
    }
    void Type(SInt32 id, const char* text) const {
        SetControlTextString(Field(id), String255(text));
        PostTextDidChange(Field(id));
        SettlePostedEvents();
    }
    BookmarkInputView* pane = nullptr;
};

TEST_F(AddedBookmarkPassword, AddingKeepsThePasswordInTheKeyringAndNeverInTheFile) {
    enum How { kDirect, kSheetAdd, kSheetCancel };
    struct Case {
        How how;
        const char* host;
        bool kept; // in the collection and the keyring
    } cases[] = {
        {kDirect, "direct.example.org", true},
        {kSheetAdd, "sheet.example.org", true},
        {kSheetCancel, "cancelled.example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string password = std::string("pw-") + c.host;
        Fill(c.host, "dora", password.c_str());
        if (c.how == kDirect) {
            EXPECT_TRUE(bwtest::SendCommand(pane->GetEventTarget(), kAddBookmarkDirectCommand, true));
        } else {
            EXPECT_TRUE(bwtest::SendCommand(pane->GetEventTarget(), kAddBookmarkCommand, true));
            SettlePostedEvents();
            BookmarkAddSheet* sheet = ShownAddSheet();
            ASSERT_NE(sheet, nullptr);
            // Nothing is stored while the sheet still asks.
            String255 found;
            EXPECT_NE(LookupKeychainInternetPassword('ssh ', String255(std::string(c.host) + ":2200"),
                                                     String255("dora"), found),
                      noErr);
            // The user names the bookmark; Return adds, Escape cancels.
            ControlRef name = nullptr;
            const ControlID nameID{'Addb', 1};
            GetControlByID(sheet->GetWindow(), &nameID, &name);
            QWidget* field = ControlWidgetOf(name);
            ASSERT_NE(field, nullptr);
            QTest::keyClicks(field, "Work server");
            QTest::keyClick(field, c.how == kSheetAdd ? Qt::Key_Return : Qt::Key_Escape);
            SettlePostedEvents();
            EXPECT_EQ(ShownAddSheet(), nullptr);
        }
        SettlePostedEvents();

        String255 found;
        OSStatus looked = LookupKeychainInternetPassword('ssh ', String255(std::string(c.host) + ":2200"),
                                                         String255("dora"), found);
        int status = 0;
        const std::string listed =
            vltest::RunCommand(std::string("secret-tool search --all server ") + c.host + " 2>&1", status);
        SaveCollections();
        const std::string file =
            ReadFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/Bookmarks.plist");
        EXPECT_EQ(file.find(password), std::string::npos);
        if (c.kept) {
            EXPECT_EQ(looked, noErr);
            EXPECT_EQ(found.Str(), password);
            EXPECT_NE(listed.find("dora"), std::string::npos) << listed;
            EXPECT_NE(file.find(std::string("sftp://dora:@") + c.host + ":2200/"), std::string::npos) << file;
        } else {
            EXPECT_NE(looked, noErr);
            EXPECT_EQ(listed.find("dora"), std::string::npos) << listed;
            EXPECT_EQ(file.find(c.host), std::string::npos) << file;
        }
        // The editor closes without connecting.
        ReleaseMyHIView(pane);
        pane = nullptr;
        bwtest::CloseAllMainWindows();
    }
}

} // namespace
