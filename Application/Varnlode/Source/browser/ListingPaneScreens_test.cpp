// The listing pane in a main window as a user sees it while its folder
// loads, once it is listed and when the listing failed (pictures in the
// light and dark palettes and at a pixel ratio of 2), through the real
// pipeline with the transfer tests' scripted protocol: a path with "hold"
// runs until released, "missing" ends as a server without the folder.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "transfers/TransfersTestSupport.h"

#include <QAccessible>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

// A folder as an FTP server lists it; one name carries control characters
// and one a slash-like escape, which show escaped and stay names.
const char kListing[] = "total 5\r\n"
                        "drwxr-xr-x    2 ftp      ftp          4096 Mar 02  2024 images\r\n"
                        "-rw-r--r--    1 ftp      ftp         12345 Jan 15  2024 readme.txt\r\n"
                        "-rw-r--r--    1 ftp      ftp       1048576 Feb 20  2024 archive.tar.gz\r\n"
                        "-rw-r--r--    1 ftp      ftp            17 Feb 21  2024 ..%2Fescape\r\n"
                        "-rw-r--r--    1 ftp      ftp            42 Feb 22  2024 bell\x07name\r\n";

class ListingPaneScreens : public ActionPipelineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        // The pane's classes, once: the browser, its list presentation, the
        // path bar and the listing pane.
        static const bool panes = [] {
            ResetStartupRegistry();
            RegisterDataBrowserStartup();
            RegisterListViewCreator();
            RegisterListingViewStartup();
            SInt32 code = 0;
            return RunStartupProcedures(code) == noErr;
        }();
        ASSERT_TRUE(panes);
        UseTestAppearance();
        SetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowPathBar"), true);
        vltest::gFakeListings["pub/"] = kListing;
        ListingView* pane = nullptr;
        ASSERT_EQ(CreateListingView(pane), noErr);
        pane_ = pane;
        // A window of the pane alone, as a tab of the main window holds it.
        window_ = NewTestWindow(Rect{80, 80, 440, 720});
        ASSERT_NE(window_, nullptr);
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(window_), kHIViewWindowContentID, &content);
        HIRect frame{};
        HIViewGetBounds(content, &frame);
        HIViewSetFrame(pane->GetView(), &frame);
        HIViewAddSubview(content, pane->GetView());
        HILayoutInfo layout{};
        layout.binding.top = {content, kHILayoutBindMin, 0};
        layout.binding.left = {content, kHILayoutBindMin, 0};
        layout.binding.bottom = {content, kHILayoutBindMax, 0};
        layout.binding.right = {content, kHILayoutBindMax, 0};
        HIViewSetLayoutInfo(pane->GetView(), &layout);
        HIViewSetVisible(pane->GetView(), true);
        SettlePostedEvents();
    }
    void TearDown() override {
        vltest::gReleasedPaths.insert("hold/");
        if (pane_ != nullptr) {
            HIViewRemoveFromSuperview(pane_->GetView());
            ReleaseMyHIView(pane_);
        }
        if (window_ != nullptr)
            DisposeWindow(window_);
        UseTestAppearance();
        ActionPipelineTest::TearDown();
    }
    ListingDelegate* Delegate() { return pane_->Listing(); }
    std::string Picture(const char* name) {
        SettlePostedEvents();
        return SaveWidgetPictures(WindowWidgetOf(window_), name);
    }

    ListingView* pane_ = nullptr;
    WindowRef window_ = nullptr;
};

TEST_F(ListingPaneScreens, LoadingListedAndFailed) {
    // Loading: the band says so, without a button.
    ListingViewListURL(pane_, String2502("fLI ftp://127.0.0.1/hold/"));
    ASSERT_TRUE(RunLoopUntil([] { return !vltest::gFakeRequests.empty(); }));
    EXPECT_EQ(Delegate()->GetOutcome(), kListingLoading);
    EXPECT_EQ(pane_->CountTransfers(), 1u) << "the window's busy indicator follows the pane's transfers";
    EXPECT_FALSE(HIViewIsLatentlyVisible(pane_->GetRetryButton()));
    EXPECT_FALSE(Picture("listing-pane-loading").empty());
    vltest::gReleasedPaths.insert("hold/");
    ASSERT_TRUE(RunLoopUntil([&] { return Delegate()->CountPendingListings() == 0; }));

    // Listed: no band; the names from the server are items, never paths.
    ListingViewListURL(pane_, String2502("fLI ftp://127.0.0.1/pub/"));
    ASSERT_TRUE(RunLoopUntil([&] { return Delegate()->CountPendingListings() == 0; }));
    EXPECT_EQ(Delegate()->GetOutcome(), kListingDone);
    EXPECT_EQ(pane_->GetBrowser()->CountItems(), 5u);
    CFStringRef none = pane_->CopyOutcomeText();
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(Picture("listing-pane-listed").empty());

    // Failed: the error's text and Try Again, nothing of the folder kept.
    ListingViewListURL(pane_, String2502("fLI ftp://127.0.0.1/missing/"));
    ASSERT_TRUE(RunLoopUntil([&] { return Delegate()->CountPendingListings() == 0; }));
    EXPECT_EQ(Delegate()->GetOutcome(), kListingFailed);
    EXPECT_EQ(pane_->GetBrowser()->CountItems(), 0u);
    EXPECT_TRUE(HIViewIsLatentlyVisible(pane_->GetRetryButton()));
    QWidget* button = ControlWidgetOf(pane_->GetRetryButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).toStdString(),
              "Try Again");
    EXPECT_FALSE(Picture("listing-pane-failed").empty());
}

} // namespace
