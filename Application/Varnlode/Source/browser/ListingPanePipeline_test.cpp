// The listing pane through the real pipeline with the transfer tests'
// scripted protocol (a path with "hold" runs until released, "missing" ends
// as a server without the folder): as a user sees it while its folder loads,
// once it is listed and when the listing failed (pictures in the light and
// dark palettes and at a pixel ratio of 2), and the requests that drops on
// its path bar send.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "browser/ListingTestSupport.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "core/MyFileInfo.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyDragHelpers.h"
#include "transfers/TransfersTestSupport.h"
#include "windows/TransfersWindow.h"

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

class ListingPanePipeline : public ActionPipelineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_TRUE(lptest::StartListingPaneClasses());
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

TEST_F(ListingPanePipeline, LoadingListedAndFailed) {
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

// A file double-clicked in the pane downloads into the download folder as
// any other download request does: the transfers window lists its row while
// it runs and the pane watches it; finished, the row leaves the list with its
// worker, as every finished download's row does.
TEST_F(ListingPanePipeline, ADoubleClickedFileDownloadsInATransferRow) {
    FileSpec downloads;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder_), downloads, isFolder), noErr);
    ASSERT_EQ(SetDownloadsFolder(downloads), noErr);
    vltest::gFakeListings["dl/"] = "-rw-r--r--    1 ftp      ftp          1000 Feb 20  2024 hold.bin\r\n";
    ListingViewListURL(pane_, String2502("fLI ftp://127.0.0.1/dl/"));
    ASSERT_TRUE(RunLoopUntil([&] { return Delegate()->CountPendingListings() == 0; }));
    const DataBrowserItemID item = lptest::ChildNamed(pane_->GetBrowser(), "hold.bin");
    ASSERT_NE(item, DataBrowserItemID(0));

    const size_t before = vltest::gFakeRequests.size();
    Delegate()->OpenItem(item, 0);
    ASSERT_TRUE(RunLoopUntil([&] { return vltest::gFakeRequests.size() > before; }));
    EXPECT_EQ(vltest::gFakeRequests.back().path, "dl/hold.bin");
    ASSERT_EQ(CountTransferRows(), 1);
    TransferEntry* row = GetTransferRow(1);
    EXPECT_EQ(GetTransferEntryResult(row), kTransferRunning);
    String2502 url;
    GetTransferEntryURL(row, url);
    EXPECT_EQ(url.Str(), "fDN ftp://127.0.0.1/dl/hold.bin");
    EXPECT_EQ(pane_->CountTransfers(), 1u);

    vltest::gReleasedPaths.insert("dl/hold.bin");
    ASSERT_TRUE(RunLoopUntil([&] { return pane_->CountTransfers() == 0 && CountWorkers() == 0; }));
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/hold.bin"), std::string(1000, 'x'));
    EXPECT_EQ(CountTransferRows(), 0);
}

// A drag of listing items and local files, as the path bar is given one.
class TestDrag {
public:
    TestDrag() { NewDrag(&drag_); }
    ~TestDrag() { DisposeDrag(drag_); }
    void AddListingItem(const FileInfo& info) {
        PackedFileInfo packed;
        const UInt32 length = PackFileInfo(info, packed);
        AddDragItemFlavor(drag_, DragItemRef(++items_), kListingItemFlavor, packed.bytes, Size(length), 0);
    }
    void AddFile(const FileSpec& file) {
        HFSFileSpecFlavor record{};
        record.fileSpec = file;
        UInt8 bytes[532];
        HFSFileSpecFlavorToBytes(record, bytes);
        AddDragItemFlavor(drag_, DragItemRef(++items_), kHFSFileSpecFlavorType, bytes, sizeof bytes, 0);
    }
    operator DragRef() const { return drag_; }

private:
    DragRef drag_ = nullptr;
    uintptr_t items_ = 0;
};

FileInfo Item(const char* path, const char* host = "127.0.0.1") {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = kProtocolFTP;
    info.action = kActionDN;
    info.host = host;
    info.path = path;
    const std::string p(path);
    info.name = p.substr(p.rfind('/') + 1);
    return info;
}

TEST_F(ListingPanePipeline, DropsOnThePathBarBecomeRequests) {
    const String2502 pub("fLI ftp://127.0.0.1/pub/");
    // Only folders of file systems take drops.
    TestDrag empty;
    EXPECT_FALSE(pane_->IsPathBarDragAcceptable(empty));
    TestDrag one;
    one.AddListingItem(Item("pub/a.txt"));
    EXPECT_TRUE(pane_->IsPathBarDragAcceptable(one));
    EXPECT_TRUE(pane_->TrackPathBarDrag(pub, one));
    EXPECT_FALSE(pane_->TrackPathBarDrag(String2502("fDN ftp://127.0.0.1/pub/a.txt"), one));
    EXPECT_FALSE(pane_->TrackPathBarDrag(String2502("http://example.com/"), one));

    auto sent = [&](TestDrag& drag, const char* url) {
        const size_t before = vltest::gFakeRequests.size();
        pane_->ReceivePathBarDrag(String2502(url), drag);
        RunLoopUntil([&] { return pane_->CountTransfers() == 0 && CountWorkers() == 0; });
        std::vector<std::string> paths;
        for (size_t i = before; i < vltest::gFakeRequests.size(); ++i)
            paths.push_back(vltest::gFakeRequests[i].path);
        return paths;
    };
    // Onto its own folder: already there, nothing is sent.
    EXPECT_TRUE(sent(one, "fLI ftp://127.0.0.1/pub/").empty());
    // Another folder of its server: moved there.
    const std::vector<std::string> moved = sent(one, "fLI ftp://127.0.0.1/pub/sub/");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], "pub/a.txt");
    // A local file: uploaded under its own name, encoded.
    vltest::WriteWholeFile(folder_ + "/up load.txt", "up");
    FileSpec file;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder_ + "/up load.txt"), file, isFolder), noErr);
    TestDrag local;
    local.AddFile(file);
    const std::vector<std::string> stored = sent(local, "fLI ftp://127.0.0.1/pub/sub/");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], "pub/sub/up%20load.txt");
}

} // namespace
