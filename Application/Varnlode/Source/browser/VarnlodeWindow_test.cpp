// The main window with test panes in its tabs: which commands it enables
// and takes, how tabs close (Ctrl+W, the last tab, a pane's own request),
// the pane notices, the tab bar's visibility and a window of 100 tabs.
#include "browser/VarnlodeWindow.h"

#include "browser/BrowserTestSupport.h"
#include "core/MyStrings.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::SendCommand;
using bwtest::TestPane;

std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    SafeStr<2502> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

// A pane's title, whose copy the caller releases.
std::string TitleOf(VarnlodeView* pane) {
    CFStringRef title = pane->GetTitle();
    std::string text = Text(title);
    SafeCFRelease(title);
    return text;
}

std::string WindowTitle(VarnlodeWindow* window) {
    CFStringRef title = nullptr;
    CopyWindowTitleAsCFString(window->GetWindowRef(), &title);
    std::string text = Text(title);
    SafeCFRelease(title);
    return text;
}

std::vector<TestPane*> Panes(int n) {
    std::vector<TestPane*> panes;
    for (int i = 1; i <= n; i++)
        panes.push_back(NewTestPane(("ftp://example.com/tab" + std::to_string(i) + "/").c_str(),
                                    ("tab " + std::to_string(i)).c_str()));
    return panes;
}

// Whether a main window is among the toolkit's windows.
bool IsOpen(VarnlodeWindow* window) {
    MyWindow* w = nullptr;
    for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
        if (w == window)
            return true;
    return false;
}

EventTargetRef Target(VarnlodeWindow* window) {
    return GetWindowEventTarget(window->GetWindowRef());
}

// Ctrl+W as the menu bar matches it to an item, in the front window.
void PressCtrlW(VarnlodeWindow* window) {
    SelectWindow(window->GetWindowRef());
    SettlePostedEvents();
    EXPECT_TRUE(MatchMenuKeyEquivalent(Qt::Key_W, cmdKey));
    SettlePostedEvents();
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        SetPrefBoolean(String255("DEFAULT"), String255("AlwaysShowTabs"), false);
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(TestPane::Live(), 0);
    }
};

TEST_F(MainWindow, CommandsEnabledWithOneAndTwoTabs) {
    struct Case {
        MenuCommand command;
        bool oneTab, twoTabs;
    };
    const Case cases[] = {
        {kNewTabCommand, true, true},
        {kOpenLocationCommand, true, true},
        {kMoveTabToNewWindowCommand, false, true},
        {kToggleBookmarksBarCommand, true, true},
        {kToggleSidebarCommand, true, true},
        {kToggleStatusBarCommand, true, true},
        {kViewToolbarItemCommand, true, true},
        {kBackCommand, false, false},
        {kForwardCommand, false, false},
        {kNextTabCommand, false, true},
        {kPreviousTabCommand, false, true},
        {kCloseOtherTabsCommand, false, true},
        {kCloseTabCommand, true, true},
    };
    VarnlodeWindow* one = NewWindowWith(Panes(1));
    VarnlodeWindow* two = NewWindowWith(Panes(2));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    for (const Case& c : cases) {
        HICommandExtended command{};
        command.commandID = c.command;
        EXPECT_EQ(bool(one->UpdateCommandStatus(command)), c.oneTab)
            << std::string(reinterpret_cast<const char*>(&c.command), 4);
        command = {};
        command.commandID = c.command;
        EXPECT_EQ(bool(two->UpdateCommandStatus(command)), c.twoTabs)
            << std::string(reinterpret_cast<const char*>(&c.command), 4);
    }
}

TEST_F(MainWindow, BarItemsSayShowOrHide) {
    VarnlodeWindow* window = NewWindowWith(Panes(1));
    ASSERT_NE(window, nullptr);
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kToggleStatusBarCommand, 1, &menu, &index), noErr);
    auto itemText = [&] {
        ASSERT_TRUE(SendCommand(Target(window), kToggleStatusBarCommand, false, 0, 0, true));
    };
    auto read = [&] {
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, index, &text);
        std::string s = Text(text);
        SafeCFRelease(text);
        return s;
    };
    itemText();
    std::string before = read();
    ASSERT_TRUE(SendCommand(Target(window), kToggleStatusBarCommand, true));
    itemText();
    std::string after = read();
    EXPECT_NE(before, after);
    EXPECT_TRUE((before == "Hide Status Bar" && after == "Show Status Bar") ||
                (before == "Show Status Bar" && after == "Hide Status Bar"))
        << before << " / " << after;
    ASSERT_TRUE(SendCommand(Target(window), kToggleStatusBarCommand, true));
    itemText();
    EXPECT_EQ(read(), before);
}

TEST_F(MainWindow, CtrlWClosesTheSelectedTabThenTheWindow) {
    VarnlodeWindow* window = NewWindowWith(Panes(3));
    ASSERT_NE(window, nullptr);
    TabViewSelectTab(window->GetTabView(), 2);
    PressCtrlW(window);
    ASSERT_TRUE(IsOpen(window));
    ASSERT_EQ(window->CountTabs(), 2);
    EXPECT_EQ(TitleOf(window->GetPane(1)), "tab 1");
    EXPECT_EQ(TitleOf(window->GetPane(2)), "tab 3");
    EXPECT_NE(window->GetSelectedTab(), 0);
    PressCtrlW(window);
    ASSERT_TRUE(IsOpen(window));
    EXPECT_EQ(window->CountTabs(), 1);
    // The last tab goes with its window.
    PressCtrlW(window);
    EXPECT_FALSE(IsOpen(window));
}

// The desktop's activation may reach the program before or after a key: the
// close keys are those of the window the key goes to, whichever window (or
// none) had them last. The other window is left as it was.
TEST_F(MainWindow, CloseKeysFollowTheWindowTheKeyGoesTo) {
    struct Case {
        const char* what;
        int tabs;           // of the window the key goes to
        int staleTabs;      // the window whose keys were left on the bar; 0 for none
        UInt32 modifiers;
        int tabsAfter;      // 0: the window closed
    };
    const Case cases[] = {
        {"Ctrl+W, two tabs, no window's keys", 2, 0, cmdKey, 1},
        {"Ctrl+W, two tabs, a one-tab window's keys", 2, 1, cmdKey, 1},
        {"Shift+Ctrl+W, two tabs, no window's keys", 2, 0, cmdKey | shiftKey, 0},
        {"Shift+Ctrl+W, two tabs, a one-tab window's keys", 2, 1, cmdKey | shiftKey, 0},
        {"Ctrl+W, one tab, a two-tab window's keys", 1, 2, cmdKey, 0},
        {"Shift+Ctrl+W, one tab, a two-tab window's keys", 1, 2, cmdKey | shiftKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VarnlodeWindow* stale = c.staleTabs > 0 ? NewWindowWith(Panes(c.staleTabs)) : nullptr;
        VarnlodeWindow* window = NewWindowWith(Panes(c.tabs));
        ASSERT_NE(window, nullptr);
        SelectWindow(window->GetWindowRef());
        SettlePostedEvents();
        UpdateTabMenuKeys(stale != nullptr ? stale->GetTabView() : nullptr);
        EXPECT_TRUE(MatchMenuKeyEquivalent(Qt::Key_W, c.modifiers));
        SettlePostedEvents();
        EXPECT_EQ(IsOpen(window), c.tabsAfter > 0);
        if (c.tabsAfter > 0 && IsOpen(window)) {
            EXPECT_EQ(window->CountTabs(), c.tabsAfter);
        }
        if (stale != nullptr) {
            ASSERT_TRUE(IsOpen(stale));
            EXPECT_EQ(stale->CountTabs(), c.staleTabs);
        }
        bwtest::CloseAllMainWindows();
    }
}

TEST_F(MainWindow, CloseWindowFromTheMenuClosesEveryTab) {
    VarnlodeWindow* window = NewWindowWith(Panes(3));
    ASSERT_NE(window, nullptr);
    SendCommand(Target(window), kHICommandClose, true, 0, 0, true);
    SettlePostedEvents();
    EXPECT_FALSE(IsOpen(window));
}

TEST_F(MainWindow, TabOrderAfterCloses) {
    VarnlodeWindow* window = NewWindowWith(Panes(5));
    ASSERT_NE(window, nullptr);
    auto titles = [&] {
        std::string s;
        for (SInt32 i = 1; i <= window->CountTabs(); i++)
            s += TitleOf(window->GetPane(i)).substr(4) + (i == window->GetSelectedTab() ? "*" : "") +
                 " ";
        return s;
    };
    EXPECT_EQ(titles(), "1* 2 3 4 5 ");
    TabViewSelectTab(window->GetTabView(), 3);
    ASSERT_TRUE(SendCommand(Target(window), kCloseTabCommand, true));
    EXPECT_EQ(window->CountTabs(), 4);
    EXPECT_EQ(titles().find("3"), std::string::npos);
    ASSERT_TRUE(SendCommand(Target(window), kCloseOtherTabsCommand, true));
    EXPECT_EQ(window->CountTabs(), 1);
    EXPECT_EQ(window->GetSelectedTab(), 1);
    EXPECT_EQ(WindowTitle(window), TitleOf(window->GetPane(1)));
}

TEST_F(MainWindow, PaneNotices) {
    std::vector<TestPane*> panes = Panes(2);
    TestPane* front = panes[0];
    TestPane* back = panes[1];
    VarnlodeWindow* window = NewWindowWith(panes);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowTitle(window), "tab 1");
    // A background tab's new title leaves the window's title.
    back->SetTitle("renamed in the back");
    back->NotifyTitleChanged();
    SettlePostedEvents();
    EXPECT_EQ(WindowTitle(window), "tab 1");
    front->SetTitle("renamed in front");
    front->NotifyTitleChanged();
    SettlePostedEvents();
    EXPECT_EQ(WindowTitle(window), "renamed in front");
    // A pane that asks to close takes its tab, and the last one the window.
    back->RequestClose();
    SettlePostedEvents();
    ASSERT_TRUE(IsOpen(window));
    EXPECT_EQ(window->CountTabs(), 1);
    front->RequestClose();
    SettlePostedEvents();
    EXPECT_FALSE(IsOpen(window));
}

TEST_F(MainWindow, TabBarFollowsTheTabCountUnlessAlwaysShown) {
    VarnlodeWindow* window = NewWindowWith(Panes(1));
    ASSERT_NE(window, nullptr);
    HIViewRef tabs = window->GetTabView();
    EXPECT_FALSE(TabViewIsTabBarVisible(tabs));
    ASSERT_TRUE(SendCommand(Target(window), kNewTabCommand, true));
    EXPECT_EQ(window->CountTabs(), 2);
    EXPECT_EQ(window->GetSelectedTab(), 2);
    EXPECT_TRUE(TabViewIsTabBarVisible(tabs));
    TabViewRemoveTab(tabs, 2);
    EXPECT_FALSE(TabViewIsTabBarVisible(tabs));
    window->UpdateTabBarVisibility(true);
    EXPECT_TRUE(TabViewIsTabBarVisible(tabs));
}

TEST_F(MainWindow, PanesIntoTabs) {
    auto* window = new VarnlodeWindow;
    ASSERT_EQ(window->Create(), noErr);
    window->Show();
    // The first tab is selected even when not asked to be.
    TestPane* first = NewTestPane("ftp://example.com/a/", "a");
    ASSERT_EQ(window->AddPane(first, false), noErr);
    ReleaseMyHIView(first);
    EXPECT_EQ(window->GetSelectedTab(), 1);
    // Showing a pane replaces the selected tab's pane and adds no tab.
    TestPane* second = NewTestPane("ftp://example.com/b/", "b");
    ASSERT_EQ(window->ShowPane(second), noErr);
    ReleaseMyHIView(second);
    SettlePostedEvents();
    FlushDeferredReleases();
    EXPECT_EQ(window->CountTabs(), 1);
    EXPECT_EQ(window->GetSelectedPane(), second);
    EXPECT_EQ(TabRecordCurrentPosition([&] {
                  void* refCon = nullptr;
                  TabViewGetTabRefCon(window->GetTabView(), 1, refCon);
                  return static_cast<TabRecord*>(refCon);
              }()),
              1);
}

// The tab bar's titles, joined by " | ", as the bar draws them; what screen
// readers hear of the tabs must be the same.
std::string TabTitles(VarnlodeWindow* window) {
    std::string titles, heard;
    for (SInt32 i = 1; i <= window->CountTabs(); i++) {
        CFStringRef title = window->CopyTabTitle(i);
        titles += (i > 1 ? " | " : "") + Text(title);
        SafeCFRelease(title);
    }
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ControlWidgetOf(window->GetTabView()));
    for (int i = 0; bar != nullptr && i < bar->childCount(); i++)
        if (QAccessibleInterface* tab = bar->child(i); tab != nullptr && tab->role() == QAccessible::PageTab)
            heard += (heard.empty() ? "" : " | ") + tab->text(QAccessible::Name).toStdString();
    EXPECT_EQ(heard, titles) << "what screen readers hear of the tabs";
    return titles;
}

TEST_F(MainWindow, TabsOfOneTitleOnDifferentServersShowTheirServers) {
    TestPane* alpha = NewTestPane("ftp://alpha.test/srv/", "srv");
    TestPane* beta = NewTestPane("sftp://me@beta.test:2222/srv/", "srv");
    TestPane* other = NewTestPane("ftp://alpha.test/pub/", "pub");
    TestPane* local = NewTestPane("file:///home/me/srv/", "srv");
    VarnlodeWindow* window = NewWindowWith({alpha, beta, other, local});
    ASSERT_NE(window, nullptr);
    // A local folder has no server to show; the others of its title do.
    EXPECT_EQ(TabTitles(window), "srv (alpha.test) | srv (beta.test:2222) | pub | srv");
    EXPECT_EQ(WindowTitle(window), "srv");
    // A tab that takes the title joins them; one that leaves it is plain.
    other->SetTitle("srv");
    other->NotifyTitleChanged();
    alpha->SetTitle("docs");
    alpha->NotifyTitleChanged();
    SettlePostedEvents();
    EXPECT_EQ(TabTitles(window), "docs | srv (beta.test:2222) | srv (alpha.test) | srv");
    local->SetTitle("home");
    local->NotifyTitleChanged();
    SettlePostedEvents();
    EXPECT_EQ(TabTitles(window), "docs | srv (beta.test:2222) | srv (alpha.test) | home");
    // Closing the other server's tab leaves one server: no tab names it.
    TabViewRemoveTab(window->GetTabView(), 2);
    EXPECT_EQ(TabTitles(window), "docs | srv | home");
    // A tab moved to a window of its own is told from none there, and the
    // tab it was told from here is plain again.
    local->SetTitle("srv");
    local->NotifyTitleChanged();
    SettlePostedEvents();
    EXPECT_EQ(TabTitles(window), "docs | srv (alpha.test) | srv");
    TabViewSelectTab(window->GetTabView(), 2);
    ASSERT_TRUE(SendCommand(Target(window), kMoveTabToNewWindowCommand, true));
    EXPECT_EQ(TabTitles(window), "docs | srv");
    VarnlodeWindow* moved = GetPaneWindow(other);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(moved, window);
    EXPECT_EQ(TabTitles(moved), "srv");
}

TEST_F(MainWindow, AHundredTabs) {
    VarnlodeWindow* window = NewWindowWith(Panes(100));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->CountTabs(), 100);
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(SendCommand(Target(window), kNextTabCommand, true));
    EXPECT_EQ(window->GetSelectedTab(), 1);
    ASSERT_TRUE(SendCommand(Target(window), kPreviousTabCommand, true));
    EXPECT_EQ(window->GetSelectedTab(), 100);
    EXPECT_EQ(WindowTitle(window), "tab 100");
    for (int i = 0; i < 99; i++)
        PressCtrlW(window);
    ASSERT_TRUE(IsOpen(window));
    EXPECT_EQ(window->CountTabs(), 1);
}

} // namespace
