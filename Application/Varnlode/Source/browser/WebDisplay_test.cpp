// The web display pane in a main window, offscreen: the bundle's help page
// shown in a tab with its title as the tab's, a link followed to another
// page, the pane's state and its restoring by class, title events without a
// title, and its pictures (light, dark, pixel ratio 2) in build/screenshots.
#include "browser/WebDisplay.h"

#include "VarnlodeKit/WebDisplay.h"
#include "browser/BrowserTestSupport.h"
#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/HIViewQt.h"

#include <QTextBrowser>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string Text(CFStringRef text) {
    char buffer[1024] = "";
    if (text != nullptr) {
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
    }
    return buffer;
}

// Runs the main loop until the pane's title is the one expected (at most
// five seconds); the title then.
std::string TitleOnceItIs(WebDisplay* pane, const std::string& expected) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string title = Text(pane->GetTitle());
    while (title != expected && std::chrono::steady_clock::now() < limit) {
        RunCurrentEventLoop(0.01);
        title = Text(pane->GetTitle());
    }
    return title;
}

QTextBrowser* PageOf(WebDisplay* pane) {
    QWidget* web = HIViewGetWidget(pane->GetWebView());
    return web != nullptr ? web->findChild<QTextBrowser*>() : nullptr;
}

CFDictionaryRef StateNaming(CFTypeRef name) {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(state, CFSTR("Name"), name);
    return state;
}

class WebDisplayPaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bwtest::StartMainWindows()); }
    void SetUp() override { UseTestAppearance(); }
    void TearDown() override { bwtest::CloseAllMainWindows(); }
};

TEST_F(WebDisplayPaneTest, TheHelpPageShowsInATabWhoseTitleFollowsThePage) {
    auto* pane = static_cast<WebDisplay*>(OpenWebDisplay(CFSTR("Help"), false, true, true, nullptr));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(IsWebDisplay(pane));
    MyWindow* window = pane->GetMyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(TitleOnceItIs(pane, "Varnlode Help"), "Varnlode Help");
    SettlePostedEvents();
    // The window shows the pane's title.
    CFStringRef shown = nullptr;
    CopyWindowTitleAsCFString(window->GetWindowRef(), &shown);
    EXPECT_EQ(Text(shown), "Varnlode Help");
    QTextBrowser* page = PageOf(pane);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->toPlainText().contains("Getting started"));
    // The page fills the pane and follows its size.
    QWidget* paneWidget = ControlWidgetOf(pane->GetView());
    EXPECT_EQ(page->size(), paneWidget->size());
    Rect bounds{60, 60, 520, 860};
    SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
    SettlePostedEvents();
    EXPECT_EQ(page->size(), paneWidget->size());
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), "web-display-pane").empty());

    // A link to another page of the bundle: its title replaces the first;
    // each answer is the caller's to release, the pane keeps its own.
    Q_EMIT page->anchorClicked(QUrl("keys.html"));
    EXPECT_EQ(TitleOnceItIs(pane, "Keyboard Shortcuts"), "Keyboard Shortcuts");
    CFRelease(pane->GetTitle());
    CFRelease(pane->GetTitle());
    EXPECT_EQ(Text(pane->GetTitle()), "Keyboard Shortcuts");

    // Hiding the pane hides its page.
    HIViewSetVisible(pane->GetView(), false);
    EXPECT_FALSE(page->isVisibleTo(WindowWidgetOf(window->GetWindowRef())));
    HIViewSetVisible(pane->GetView(), true);
    EXPECT_TRUE(page->isVisibleTo(WindowWidgetOf(window->GetWindowRef())));
}

TEST_F(WebDisplayPaneTest, ItsStateIsThePageAndAWindowRestoresItByClass) {
    VarnlodeView* made = nullptr;
    ASSERT_EQ(CreateVarnlodeView(kWebDisplayClassID, nullptr, made), noErr);
    auto* pane = static_cast<WebDisplay*>(made);
    CFDictionaryRef empty = pane->CopyUserState();
    EXPECT_EQ(CFDictionaryGetCount(empty), 0);
    CFRelease(empty);
    EXPECT_EQ(pane->GetTitle(), nullptr);

    // States that name no page of the bundle leave the page as it is: a
    // number is ignored, a missing folder or one outside the resources is
    // kept as the name but shows nothing.
    struct Case {
        CFTypeRef name;
        const char* kept;
    };
    const SInt32 three = 3;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &three);
    for (const Case& c :
         {Case{number, ""}, Case{CFSTR("Nowhere"), "Nowhere"}, Case{CFSTR("../Resources"), "../Resources"}}) {
        CFDictionaryRef state = StateNaming(c.name);
        pane->RestoreUserState(state);
        CFRelease(state);
        EXPECT_EQ(pane->GetPageName() != nullptr ? Text(CFStringCreateCopy(nullptr, pane->GetPageName()))
                                                 : "",
                  c.kept);
        EXPECT_TRUE(PageOf(pane)->toPlainText().isEmpty()) << c.kept;
    }
    CFRelease(number);

    // The saved state of a shown page brings it back in a new pane.
    CFDictionaryRef help = StateNaming(CFSTR("Help"));
    pane->RestoreUserState(help);
    CFRelease(help);
    CFDictionaryRef state = pane->CopyUserState();
    EXPECT_EQ(CFDictionaryGetCount(state), 1);
    VarnlodeView* again = nullptr;
    ASSERT_EQ(CreateVarnlodeView(kWebDisplayClassID, nullptr, again), noErr);
    again->RestoreUserState(state);
    CFRelease(state);
    EXPECT_EQ(TitleOnceItIs(static_cast<WebDisplay*>(again), "Varnlode Help"), "Varnlode Help");
    EXPECT_TRUE(PageOf(static_cast<WebDisplay*>(again))->toPlainText().contains("Getting started"));

    // A title event without a title answers the parameter's error and
    // leaves the title.
    EventRef event = nullptr;
    ASSERT_EQ(
        CreateEvent(nullptr, kEventClassWebDisplay, kEventWebDisplayTitle, GetCurrentEventTime(), 0, &event),
        noErr);
    EXPECT_EQ(SendEventToEventTarget(event, GetControlEventTarget(again->GetView())),
              eventParameterNotFoundErr);
    ReleaseEvent(event);
    EXPECT_EQ(Text(again->GetTitle()), "Varnlode Help");
    ReleaseMyHIView(again);
    ReleaseMyHIView(pane);
}

} // namespace
