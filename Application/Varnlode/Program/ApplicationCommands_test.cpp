// The main windows as the program assembles them: the place URLs open the
// collection panes and the bookmark editor in a main window, and the File
// menu's new-item commands, chosen in a main window or with none open, open
// the editor of their kind; the history place opens the history pane. The panes are the program's own classes, each
// started by its module.
#include "ApplicationCommands.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "app/OpenDocuments.h"
#include "browser/HistoryStore.h"
#include "browser/BrowserTestSupport.h"
#include "editors/BookmarkInputView.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bwtest::SendCommand;

void RegisterEditorAndCommands() {
    RegisterBookmarkInputStartup();
    RegisterHistoryStartup();
    RegisterWindowCommandsStartup();
}

std::string Text(CFStringRef string) {
    char text[256] = "";
    if (string != nullptr)
        CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

std::string ClassOf(VarnlodeView* pane) {
    if (pane == nullptr)
        return "none";
    CFStringRef id = pane->CopyClassID();
    std::string text = Text(id);
    SafeCFRelease(id);
    return text;
}

// The selected pane of the front main window, nil without one.
VarnlodeView* FrontPane() {
    VarnlodeWindow* window = nullptr;
    return FindFrontVarnlodeWindow(window) ? window->GetSelectedPane() : nullptr;
}

// Pictures of the front main window (light, dark, ratio 2).
void SaveFrontWindowPictures(const char* name) {
    VarnlodeWindow* window = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), name).empty());
}

// The kind of action of the bookmark editor, 0 for a pane that is none.
ActionKind EditorKind(VarnlodeView* pane) {
    auto* editor = dynamic_cast<BookmarkInputView*>(pane);
    return editor != nullptr ? editor->GetActionKind() : 0;
}

class MainWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterEditorAndCommands));
        SetOpeningUnits(OpeningUnits{});
    }
    void TearDown() override { bwtest::CloseAllMainWindows(); }
};

TEST_F(MainWindowsTest, EachPlaceShowsItsPaneInAMainWindowOrSaysWhyNot) {
    struct Case {
        const char* url;
        OSStatus status;
        CFStringRef paneClass; // nil: no pane
        ActionKind editorKind; // the editor's action, 0 for another pane
    };
    const Case cases[] = {
        {"qOT varnlode://bookmarks/", noErr, kBookmarksPaneClassID, 0},
        {"qOT varnlode://bookmarksbar/", noErr, kBookmarksBarPaneClassID, 0},
        {"qOT varnlode://ScheduledBookmarks/", noErr, kScheduledBookmarksPaneClassID, 0},
        {"qOT varnlode://autouploads/", noErr, kAutoUploadsPaneClassID, 0},
        {"qOT varnlode://netdisks/", noErr, kNetDisksPaneClassID, 0},
        {"qOT varnlode://bonjour/", noErr, kBonjourPaneClassID, 0},
        {"qOT varnlode://newlisting/", noErr, kBookmarkInputPaneClassID, kActionLI},
        {"qOT varnlode://newdownload/", noErr, kBookmarkInputPaneClassID, kActionDN},
        {"qOT varnlode://NewUpload/", noErr, kBookmarkInputPaneClassID, kActionUP},
        {"qOT varnlode://history/", noErr, kHistoryPaneClassID, 0},
        {"qOT varnlode://edit/", noErr, nullptr, 0},
        {"qOT varnlode://elsewhere/", noErr, nullptr, 0},
        {"qOT varnlode://preferences/", kOpenUnitMissingErr, nullptr, 0},
        {"qOT varnlode://update/", kSUNoUpdaterErr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        BookmarkRecord bookmark = NewBookmarkRecordWithURL(String2502(c.url));
        SInt16 id = 0;
        VarnlodeView* pane = nullptr;
        EXPECT_EQ(OpenSpecialWindow(bookmark, false, true, true, nullptr, id, pane), c.status);
        CFRelease(bookmark);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(ClassOf(pane), c.paneClass != nullptr ? Text(c.paneClass) : "none");
        if (pane != nullptr) {
            // Shown as the selected pane of the front main window.
            EXPECT_EQ(FrontPane(), pane);
            EXPECT_EQ(EditorKind(pane), c.editorKind);
            if (c.paneClass == kNetDisksPaneClassID)
                SaveFrontWindowPictures("place-netdisks");
        }
        bwtest::CloseAllMainWindows();
    }
}

TEST_F(MainWindowsTest, TheFileMenusNewItemsOpenTheEditorOfTheirKind) {
    struct Case {
        MenuCommand command;
        ActionKind kind;
    };
    const Case cases[] = {
        {'Cnts', kActionLI}, {'Ndwn', kActionDN}, {'Nupl', kActionUP}, {'Nmir', 19},
        {'Nndk', 22},        {'NWdw', 29},        {'Naup', kActionNA}, {'Nrtm', kActionTM},
    };
    for (const Case& c : cases) {
        char name[5] = {char(c.command >> 24), char(c.command >> 16), char(c.command >> 8), char(c.command),
                        0};
        SCOPED_TRACE(name);
        // The menu item is there and the application enables it.
        MenuRef menu = nullptr;
        MenuItemIndex index = 0;
        ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, c.command, 1, &menu, &index), noErr);
        DisableMenuItem(menu, index);
        EXPECT_TRUE(SendCommand(GetApplicationEventTarget(), c.command, false, 0, 0, true));
        EXPECT_TRUE(IsMenuItemEnabled(menu, index));

        // With no window open: a main window with the editor.
        ASSERT_TRUE(SendCommand(GetApplicationEventTarget(), c.command, true, 0, 0, true));
        EXPECT_EQ(ClassOf(FrontPane()), Text(kBookmarkInputPaneClassID));
        EXPECT_EQ(EditorKind(FrontPane()), c.kind);
        if (c.command == 'Cnts')
            SaveFrontWindowPictures("new-connection-editor");
        bwtest::CloseAllMainWindows();

        // Chosen in a main window: the command goes from the window up to
        // the application and the editor comes to the front.
        VarnlodeWindow* window =
            bwtest::NewWindowWith({bwtest::NewTestPane("ftp://example.com/", "Listing")});
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(SendCommand(GetWindowEventTarget(window->GetWindowRef()), c.command, true, 0, 0, true));
        EXPECT_EQ(EditorKind(FrontPane()), c.kind);
        bwtest::CloseAllMainWindows();
    }
}

} // namespace
