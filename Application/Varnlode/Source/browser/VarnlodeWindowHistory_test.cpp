// Back and forward within a tab of the main window: the places a tab shows
// step by step over listing panes, the commands' enabling, the close request
// of a pane with history behind it, a pane that cannot be built again, and
// the keys and mouse buttons a user steps with.
#include "browser/VarnlodeWindow.h"

#include "browser/BrowserTestSupport.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "browser/PaneUtilities.h"
#include "core/MyStrings.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

using bwtest::NewTestPane;
using bwtest::SendCommand;
using bwtest::TestPane;

std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    SafeStr<2502> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

TabRecord* RecordOf(VarnlodeWindow* window, SInt32 i) {
    void* refCon = nullptr;
    TabViewGetTabRefCon(window->GetTabView(), i, refCon);
    return static_cast<TabRecord*>(refCon);
}

// The folder a listing pane shows.
std::string PlaceOf(VarnlodeView* pane) {
    auto* listing = dynamic_cast<ListingView*>(pane);
    String2502 url;
    if (listing == nullptr || !listing->Listing()->GetCurrentLocation(url))
        return "(none)";
    return url.Str();
}

class History : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        window_ = new VarnlodeWindow;
        ASSERT_EQ(window_->Create(), noErr);
        window_->Show();
        SelectWindow(window_->GetWindowRef());
        SettlePostedEvents();
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        SettlePostedEvents();
        FlushDeferredReleases();
        EXPECT_EQ(TestPane::Live(), 0);
    }

    // A listing of the folder opened in the selected tab, as opening a
    // place in the current tab does.
    void Open(const char* url) {
        ListingView* view = nullptr;
        ASSERT_EQ(CreateListingView(view), noErr);
        ASSERT_EQ(window_->ShowPane(view), noErr);
        ASSERT_EQ(view->Listing()->GoToLocation(String2502(url)), noErr);
        ReleaseMyHIView(view);
        Settle();
    }
    void Settle() {
        SettlePostedEvents();
        FlushDeferredReleases();
    }
    // The place the selected tab shows.
    std::string Shown() { return PlaceOf(window_->GetSelectedPane()); }
    bool Enabled(MenuCommand command) {
        HICommandExtended status{};
        status.commandID = command;
        return window_->UpdateCommandStatus(status);
    }

    VarnlodeWindow* window_ = nullptr;
};

TEST_F(History, BackAndForwardThroughListings) {
    enum Step { kOpenD, kBack, kForward, kBackByMenu, kForwardByMenu };
    struct Case {
        Step step;
        const char* shown;
        bool back, forward;
        CFIndex marker;
    };
    const char* d = "fLI ftp://127.0.0.1:9/d/";
    const Case cases[] = {
        {kBack, "fLI ftp://127.0.0.1:9/b/", true, true, 1},
        {kBackByMenu, "fLI ftp://127.0.0.1:9/a/", false, true, 0},
        {kBack, "fLI ftp://127.0.0.1:9/a/", false, true, 0}, // nothing behind the first
        {kForward, "fLI ftp://127.0.0.1:9/b/", true, true, 1},
        {kForwardByMenu, "fLI ftp://127.0.0.1:9/c/", true, false, 2},
        {kForward, "fLI ftp://127.0.0.1:9/c/", true, false, 2}, // nothing ahead of the last
        {kBack, "fLI ftp://127.0.0.1:9/b/", true, true, 1},
        {kOpenD, d, true, false, 2}, // c is no longer ahead
        {kBack, "fLI ftp://127.0.0.1:9/b/", true, true, 1},
        {kForward, d, true, false, 2},
    };
    Open("fLI ftp://127.0.0.1:9/a/");
    EXPECT_FALSE(Enabled(kBackCommand));
    EXPECT_FALSE(Enabled(kForwardCommand));
    Open("fLI ftp://127.0.0.1:9/b/");
    Open("fLI ftp://127.0.0.1:9/c/");
    ASSERT_EQ(Shown(), "fLI ftp://127.0.0.1:9/c/");
    EventTargetRef target = GetWindowEventTarget(window_->GetWindowRef());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(++n));
        switch (c.step) {
        case kOpenD:
            Open(d);
            break;
        case kBack:
            SendCommand(target, kBackCommand, true);
            break;
        case kForward:
            SendCommand(target, kForwardCommand, true);
            break;
        case kBackByMenu:
        case kForwardByMenu:
            SendCommand(target, c.step == kBackByMenu ? kBackCommand : kForwardCommand, true, 0, 0, true);
            break;
        }
        Settle();
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(Enabled(kBackCommand), c.back);
        EXPECT_EQ(Enabled(kForwardCommand), c.forward);
        EXPECT_EQ(TabRecordCurrentPosition(RecordOf(window_, 1)), c.marker);
        EXPECT_EQ(window_->CountTabs(), 1);
    }
    // The window shows the place it went to.
    CFStringRef title = nullptr;
    CopyWindowTitleAsCFString(window_->GetWindowRef(), &title);
    EXPECT_NE(Text(title).find('d'), std::string::npos) << Text(title);
    SafeCFRelease(title);
}

TEST_F(History, AStepGivesThePaneBackItsUserState) {
    TestPane* first = NewTestPane("ftp://example.com/a/", "a");
    CFStringRef key = CFSTR("Sort"), value = CFSTR("size");
    CFDictionaryRef state = CFDictionaryCreate(
        nullptr, reinterpret_cast<const void**>(&key), reinterpret_cast<const void**>(&value), 1,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    first->RestoreUserState(state);
    CFRelease(state);
    ASSERT_EQ(window_->AddPane(first, true), noErr);
    ReleaseMyHIView(first);
    TestPane* second = NewTestPane("ftp://example.com/b/", "b"); // gives no user state
    ASSERT_EQ(window_->ShowPane(second), noErr);
    ReleaseMyHIView(second);
    Settle();
    EXPECT_EQ(TestPane::Live(), 1); // the pane that left lives only as its state
    window_->GoBack();
    Settle();
    auto* back = static_cast<TestPane*>(window_->GetSelectedPane());
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, first);
    CFDictionaryRef restored = back->CopyUserState();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(restored, key))), "size");
    CFRelease(restored);
    window_->GoForward();
    Settle();
    EXPECT_EQ(static_cast<TestPane*>(window_->GetSelectedPane())->CopyUserState(), nullptr);
    EXPECT_EQ(TestPane::Live(), 1);
}

// A pane whose class is gone cannot be built again: the tab keeps the pane
// it shows and its history stays where it was, so that nothing is lost.
TEST_F(History, AnEntryThatCannotBeBuiltLeavesTheTabAsItWas) {
    Open("fLI ftp://127.0.0.1:9/a/");
    Open("fLI ftp://127.0.0.1:9/b/");
    Open("fLI ftp://127.0.0.1:9/c/");
    TabRecord* record = RecordOf(window_, 1);
    ASSERT_EQ(TabRecordCurrentPosition(record), 2);
    CFStringRef key = CFSTR("Identifier"), gone = CFSTR("com.example.gone");
    CFDictionaryRef bad = CFDictionaryCreate(
        nullptr, reinterpret_cast<const void**>(&key), reinterpret_cast<const void**>(&gone), 1,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFArraySetValueAtIndex(record->history, 1, bad);
    CFRelease(bad);
    VarnlodeView* shown = window_->GetSelectedPane();
    window_->GoBack();
    Settle();
    EXPECT_EQ(window_->GetSelectedPane(), shown);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/c/");
    EXPECT_EQ(TabRecordCurrentPosition(record), 2);
    EXPECT_EQ(CFArrayGetCount(record->history), 3);
    // Nor does a close request lose the pane when the step back fails.
    shown->RequestClose();
    Settle();
    EXPECT_EQ(window_->CountTabs(), 1);
    EXPECT_EQ(window_->GetSelectedPane(), shown);
}

TEST_F(History, ACloseRequestStepsBackInThePanesOwnTab) {
    Open("fLI ftp://127.0.0.1:9/a/");
    Open("fLI ftp://127.0.0.1:9/b/");
    Open("fLI ftp://127.0.0.1:9/c/");
    window_->GoBack();
    Settle();
    ASSERT_EQ(Shown(), "fLI ftp://127.0.0.1:9/b/");
    // A second tab with history of its own, then the first tab's pane asks
    // to close while the second is selected.
    TestPane* other = NewTestPane("ftp://example.com/x/", "x");
    ASSERT_EQ(window_->AddPane(other, true), noErr);
    ReleaseMyHIView(other);
    TestPane* another = NewTestPane("ftp://example.com/y/", "y");
    ASSERT_EQ(window_->ShowPane(another), noErr);
    ReleaseMyHIView(another);
    Settle();
    ASSERT_EQ(window_->GetSelectedTab(), 2);
    window_->GetPane(1)->RequestClose();
    Settle();
    ASSERT_EQ(window_->CountTabs(), 2);
    EXPECT_EQ(window_->GetSelectedPane(), another);
    EXPECT_EQ(TabRecordCurrentPosition(RecordOf(window_, 2)), 1);
    // The first tab went back to a and has nothing ahead: b and c are gone.
    TabRecord* first = RecordOf(window_, 1);
    EXPECT_EQ(TabRecordCurrentPosition(first), 0);
    EXPECT_EQ(CFArrayGetCount(first->history), 1);
    EXPECT_EQ(PlaceOf(window_->GetPane(1)), "fLI ftp://127.0.0.1:9/a/");
    // With nothing behind it, the pane's request takes its tab.
    window_->GetPane(1)->RequestClose();
    Settle();
    EXPECT_EQ(window_->CountTabs(), 1);
    EXPECT_EQ(window_->GetSelectedPane(), another);
}

TEST_F(History, AltArrowsAndTheMouseSideButtons) {
    Open("fLI ftp://127.0.0.1:9/a/");
    Open("fLI ftp://127.0.0.1:9/b/");
    Open("fLI ftp://127.0.0.1:9/c/");
    QWidget* top = WindowWidgetOf(window_->GetWindowRef());
    ASSERT_NE(top, nullptr);
    top->activateWindow();
    Settle();
    auto key = [&](Qt::Key k) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr && focus->window() == top ? focus : top, k, Qt::AltModifier);
        Settle();
    };
    // On the pane's own widget, where a plain press would select a row.
    auto button = [&](Qt::MouseButton b) {
        QWidget* pane = ControlWidgetOf(window_->GetSelectedPane()->GetView());
        QTest::mouseClick(pane, b, Qt::NoModifier, QPoint(40, 40));
        Settle();
    };
    key(Qt::Key_Left);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/b/");
    key(Qt::Key_Left);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/a/");
    key(Qt::Key_Right);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/b/");
    button(Qt::ForwardButton);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/c/");
    button(Qt::BackButton);
    button(Qt::BackButton);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/a/");
    // With nothing behind, the button is no click either.
    button(Qt::BackButton);
    EXPECT_EQ(Shown(), "fLI ftp://127.0.0.1:9/a/");
    EXPECT_EQ(TabRecordCurrentPosition(RecordOf(window_, 1)), 0);
}

} // namespace
