/*
 * Shows the bundle's help pages in a real web view inside a test window and checks which titles
 * reach a delegate. The fixture makes a second view, the pane, whose event target runs HearTitle,
 * and that handler appends each title to the global gTitles. As titles are posted and not sent, a
 * test must run the event loop before it looks: HeardTitles waits for an expected count, and a
 * short fixed run gives an unwanted title time to show up. SetUp empties gTitles, so no test sees
 * the titles of another.
 */
#include "VarnlodeKit/WebDisplay.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIViewQt.h"
#include "HIToolbox/MacWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBrowser>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gTitles;

std::string Text(CFStringRef text) {
    char buffer[1024] = "";
    CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// The string belongs to the event, so its text is copied into gTitles and the reference is not
// released.
OSStatus HearTitle(EventHandlerCallRef, EventRef event, void*) {
    CFStringRef title = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeCFStringRef, nullptr, sizeof title, nullptr,
                          &title) != noErr)
        return eventNotHandledErr;
    gTitles.push_back(Text(title));
    return noErr;
}

// Runs the main loop until the count of titles heard reaches n (at most
// five seconds).
bool HeardTitles(size_t n) {
    // A steady clock keeps the limit right if the system time is changed. The answer is also true
    // when more than n titles came, so callers compare the whole list afterwards.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gTitles.size() < n && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.01);
    return gTitles.size() >= n;
}

// The name carries its extension, so no type is passed. The caller releases the URL, which is null
// when the page is not in the bundle's Help folder.
CFURLRef HelpPage(const char* name) {
    CFStringRef resource = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), resource, nullptr, CFSTR("Help"));
    CFRelease(resource);
    return url;
}

class WebDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        gTitles.clear();
        // A Rect is top, left, bottom, right: 700 - 100 = 600 wide and 500 - 100 = 400 high, the
        // size given to the web view below.
        window_ = NewTestWindow(Rect{100, 100, 500, 700});
        ASSERT_NE(window_, nullptr);
        // The pane: a view whose target hears the title events.
        HIObjectRef pane = nullptr;
        ASSERT_EQ(HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, &pane), noErr);
        pane_ = reinterpret_cast<HIViewRef>(pane);
        static const EventTypeSpec title = {kEventClassWebDisplay, kEventWebDisplayTitle};
        ASSERT_EQ(InstallEventHandler(HIObjectGetEventTarget(pane), HearTitle, 1, &title, nullptr, nullptr),
                  noErr);
        ASSERT_EQ(HIWebViewCreate(&web_), noErr);
        ASSERT_EQ(HIViewAddSubview(HIViewGetRoot(window_), web_), noErr);
        HIRect frame{{0, 0}, {600, 400}};
        HIViewSetFrame(web_, &frame);
        HIViewSetVisible(web_, true);
        ShowWindow(window_);
    }
    void TearDown() override {
        // The web view does not retain its delegate, so it is detached before the pane is
        // released.
        WebDisplayClearDelegate(web_);
        HIViewRemoveFromSuperview(web_);
        CFRelease(web_);
        CFRelease(pane_);
        DisposeWindow(window_);
    }
    // Looks for the Qt base class, as the browser's own class is private to its source file.
    QTextBrowser* Browser() const { return HIViewGetWidget(web_)->findChild<QTextBrowser*>(); }

    WindowRef window_ = nullptr;
    HIViewRef pane_ = nullptr;
    HIViewRef web_ = nullptr;
};

TEST_F(WebDisplayTest, APageShowsAndItsTitleReachesTheDelegateOncePerChange) {
    WebDisplaySetDelegate(web_, reinterpret_cast<HIObjectRef>(pane_));
    CFURLRef index = HelpPage("index.html");
    ASSERT_NE(index, nullptr) << "the bundle's help pages";
    WebDisplayLoadURL(web_, index);
    ASSERT_TRUE(HeardTitles(1));
    EXPECT_EQ(gTitles, std::vector<std::string>{"Varnlode Help"});
    QTextBrowser* browser = Browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->size(), QSize(600, 400)) << "the browser fills the view";
    EXPECT_TRUE(browser->toPlainText().contains("Getting started"));
    EXPECT_FALSE(SaveWidgetPictures(HIViewGetWidget(web_), "web-display-help").empty());

    // The same page again changes no title; a link to another page does.
    WebDisplayLoadURL(web_, index);
    // The click is emitted by hand with a relative link, which is resolved against the index page.
    // Had the reload above posted a title, it would have been heard first and the list below would
    // differ.
    Q_EMIT browser->anchorClicked(QUrl("keys.html"));
    ASSERT_TRUE(HeardTitles(2));
    EXPECT_EQ(gTitles, (std::vector<std::string>{"Varnlode Help", "Keyboard Shortcuts"}));
    EXPECT_FALSE(SaveWidgetPictures(HIViewGetWidget(web_), "web-display-keys").empty());

    // The view follows its frame; without a delegate no title is told.
    HIRect smaller{{0, 0}, {300, 200}};
    HIViewSetFrame(web_, &smaller);
    EXPECT_EQ(browser->size(), QSize(300, 200));
    WebDisplayClearDelegate(web_);
    // The keys page is showing, so this load does change the title; only the missing delegate
    // keeps the count at two.
    WebDisplayLoadURL(web_, index);
    RunCurrentEventLoop(0.1);
    EXPECT_EQ(gTitles.size(), 2u);
    CFRelease(index);
}

TEST_F(WebDisplayTest, OnlyLocalPagesAreShown) {
    WebDisplaySetDelegate(web_, reinterpret_cast<HIObjectRef>(pane_));
    CFURLRef remote = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1:9/page.html"), nullptr);
    // The scheme alone rules this URL out, so no server is needed. The next two calls pass a null
    // URL and a null view, which must do nothing.
    WebDisplayLoadURL(web_, remote);
    WebDisplayLoadURL(web_, nullptr);
    WebDisplayLoadURL(nullptr, remote);
    RunCurrentEventLoop(0.1);
    EXPECT_TRUE(gTitles.empty());
    EXPECT_TRUE(Browser()->source().isEmpty());
    CFRelease(remote);
}

} // namespace
