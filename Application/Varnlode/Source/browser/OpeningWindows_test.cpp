// Where a pane opened from another one goes, for the modifier keys a user
// holds (Ctrl, Alt and Shift as the toolkit maps them): in place with its
// tab's history, a new tab in front or behind, a window in front or behind.
#include "browser/OpeningWindows.h"

#include "HIToolbox/Nibs.h"
#include "app/WindowHooks.h"
#include "browser/BrowserTestSupport.h"
#include "model/OpenBehaviour.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::TestPane;

int CountMainWindows() {
    int n = 0;
    MyWindow* w = nullptr;
    for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
        if (dynamic_cast<VarnlodeWindow*>(w) != nullptr)
            n++;
    return n;
}

class Opening : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        const String255 host("DEFAULT");
        SetPrefBoolean(host, String255("OpenFoldersInANewWindow"), false);
        SetPrefBoolean(host, String255("CommandOpensInANewTab"), true);
        SetPrefBoolean(host, String255("SelectFoldersAsCreated"), true);
        SetPrefBoolean(host, String255("AlwaysShowTabs"), false);
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(TestPane::Live(), 0);
    }
};

TEST_F(Opening, TheModifierKeysChooseWhereAPaneOpens) {
    struct Case {
        const char* keys;
        UInt32 modifiers;
        int windows, tabs;       // afterwards, and the tabs of the window of origin
        bool newPaneSelected;    // the new pane is its window's selected one
        bool originInFront;      // the window of origin stays the front one
        CFIndex historyPosition; // of the origin's first tab
    };
    const Case cases[] = {
        {"none", 0, 1, 1, true, true, 1},
        {"Ctrl", cmdKey, 1, 2, true, true, 0},
        {"Ctrl+Shift", cmdKey | shiftKey, 1, 2, false, true, 0},
        {"Ctrl+Alt", cmdKey | optionKey, 2, 1, true, false, 0},
        {"Ctrl+Alt+Shift", cmdKey | optionKey | shiftKey, 2, 1, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TestPane* origin = NewTestPane("ftp://example.com/pub/", "pub");
        VarnlodeWindow* window = NewWindowWith({origin});
        ASSERT_NE(window, nullptr);
        SelectWindow(window->GetWindowRef());
        SettlePostedEvents();
        OpenBehaviour how = OpenBehaviourFromModifiers(c.modifiers);
        TestPane* opened = NewTestPane("ftp://example.com/pub/docs/", "docs");
        ASSERT_EQ(ShowPaneInWindow(opened, how.newTab, how.newWindow, how.select, origin), noErr);
        VarnlodeWindow* holder = GetPaneWindow(opened);
        ReleaseMyHIView(opened);
        SettlePostedEvents();
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(CountMainWindows(), c.windows);
        EXPECT_EQ(window->CountTabs(), c.tabs);
        EXPECT_EQ(holder->GetSelectedPane() == opened, c.newPaneSelected);
        VarnlodeWindow* front = nullptr;
        ASSERT_TRUE(FindFrontVarnlodeWindow(front));
        EXPECT_EQ(front == window, c.originInFront);
        void* refCon = nullptr;
        TabViewGetTabRefCon(window->GetTabView(), 1, refCon);
        EXPECT_EQ(TabRecordCurrentPosition(static_cast<TabRecord*>(refCon)), c.historyPosition);
        bwtest::CloseAllMainWindows();
    }
}

// The listing a new setting starts from is the pane shown in the frontmost
// main window, also while another window (the preferences) stands before
// it; its bookmark URL comes with its code.
TEST_F(Opening, TheFrontListingIsTheFrontMainWindowsPane) {
    ASSERT_NE(CopyFrontListingURLHook, nullptr);
    String2502 url("left alone");
    EXPECT_FALSE(CopyFrontListingURLHook(url)) << "no main window";
    EXPECT_EQ(url.Str(), "left alone");

    ASSERT_NE(NewWindowWith({NewTestPane("sLI sftp://back.example.org//srv/", "srv")}), nullptr);
    ASSERT_NE(NewWindowWith({NewTestPane("dLI file:///home/me/Sites/", "Sites")}), nullptr);
    SettlePostedEvents();
    ASSERT_TRUE(CopyFrontListingURLHook(url));
    EXPECT_EQ(url.Str(), "dLI file:///home/me/Sites/");

    static const char kNib[] = R"(<nib><window name="Other" class="document" title="Other" frame="0 0 300 200"
        attributes="close compositing standard-handler"/></nib>)";
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kNib, sizeof kNib - 1, &nib), noErr);
    WindowRef made = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Other"), &made), noErr);
    DisposeNibReference(nib);
    auto* other = new MyWindow;
    other->InitWindow(made, nullptr);
    other->Show();
    SettlePostedEvents();
    VarnlodeWindow* main = nullptr;
    EXPECT_FALSE(FindFrontVarnlodeWindow(main)) << "the other window is in front";
    url.Assign(std::string_view(""));
    ASSERT_TRUE(CopyFrontListingURLHook(url));
    EXPECT_EQ(url.Str(), "dLI file:///home/me/Sites/");
    other->Destroy();

    // A pane without a bookmark in front: nothing.
    ASSERT_NE(NewWindowWith({NewTestPane()}), nullptr);
    SettlePostedEvents();
    EXPECT_FALSE(CopyFrontListingURLHook(url));
}

} // namespace
