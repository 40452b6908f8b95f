// The listing pane's bookkeeping: its items, the requests in flight, the
// locations, the results taken in and merged, how a listing that fails or
// comes late shows, and where downloads of listed items land (hostile names
// included) with the overwrite modes of a batch.
#include "browser/ListingDelegate.h"
#include "core/StringTables.h"
#include "browser/ListingView.h"
#include "browser/ListingTestSupport.h"
#include "browser/VarnlodeWindow.h"

#include "browser/BrowserTestSupport.h"
#include "toolkit/modelviews/PathBar.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/FileInfoCollection.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/AskReplaceWindow.h"
#include "transfers/ListingDelivery.h"
#include "transfers/LocalTargets.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using lptest::ChildNamed;
using lptest::Names;

FileInfo Entry(const std::string& name, bool folder = false, SInt64 size = 10, double date = 1000) {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = kProtocolFTP;
    info.action = folder ? kActionLI : kActionDN;
    info.name = name;
    info.path = "pub/" + name + (folder ? "/" : "");
    info.host = "127.0.0.1";
    info.user = "vltest";
    info.size = size;
    info.date = date;
    return info;
}

FileInfoCollection* Collection(const std::vector<FileInfo>& entries) {
    FileInfoCollection* files = FileInfoCollection::New();
    for (const FileInfo& e : entries)
        files->AddFileInfo(e);
    return files;
}

std::string Text(CFStringRef text) {
    if (text == nullptr)
        return std::string();
    String2502 bytes;
    CFStringToPascalString(text, bytes);
    CFRelease(text);
    return bytes.Str();
}

class ListingPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        ASSERT_EQ(CreateListingView(view_), noErr);
        delegate_ = view_->Listing();
        ASSERT_NE(delegate_, nullptr);
        browser_ = view_->GetBrowser();
        ASSERT_NE(browser_, nullptr);
        itemsBefore_ = CountListingItems();
    }
    void TearDown() override {
        if (view_ != nullptr)
            ReleaseMyHIView(view_);
        // Every item of the pane went with it.
        EXPECT_EQ(CountListingItems(), itemsBefore_ > 0 ? itemsBefore_ - shown_ : 0u);
    }
    // Takes a finished listing of the listed folder as the pipeline hands it.
    void Deliver(SInt16 id, OSStatus status, const std::vector<FileInfo>& entries, const char* url = "") {
        FileInfoCollection* files = Collection(entries);
        ListingDelivery delivery{files, String255("pub"), String2502(url)};
        delegate_->ListingRequestDone(id, status, 0, status == noErr ? &delivery : nullptr);
        files->Destroy();
    }

    ListingView* view_ = nullptr;
    ListingDelegate* delegate_ = nullptr;
    MyDataBrowser* browser_ = nullptr;
    UInt32 itemsBefore_ = 0;
    UInt32 shown_ = 0;
};

TEST(ListingItems, KeepTheirParentAndDataAcrossRepacking) {
    const UInt32 before = CountListingItems();
    DataBrowserItemID item = 0;
    ASSERT_EQ(NewListingItem(Entry("a.txt"), 77, item), noErr);
    EXPECT_NE(item, 0u);
    EXPECT_EQ(GetListingItemParent(item), 77u);
    String2502 url;
    GetListingItemURL(item, url);
    EXPECT_EQ(url.Str(), "fDN ftp://vltest@127.0.0.1/pub/a.txt");
    EXPECT_FALSE(ListingItemListsAsFolder(item));

    // Longer, then shorter: the block follows, the parent stays.
    FileInfo longer = Entry(std::string(200, 'n'));
    longer.path = "pub/" + std::string(2000, 'p');
    SetListingItemInfo(item, longer);
    FileInfo read;
    ASSERT_TRUE(GetListingItemInfo(item, read));
    EXPECT_EQ(read.path.Str(), longer.path.Str());
    EXPECT_EQ(GetListingItemParent(item), 77u);
    SetListingItemInfo(item, Entry("d", true));
    String255 name;
    GetListingItemName(item, name);
    EXPECT_EQ(name.Str(), "d");
    EXPECT_TRUE(ListingItemListsAsFolder(item));
    EXPECT_EQ(GetListingItemParent(item), 77u);

    DisposeListingItem(item);
    EXPECT_EQ(item, 0u);
    EXPECT_EQ(CountListingItems(), before);
    EXPECT_FALSE(GetListingItemInfo(12345678, read)) << "an id that is no item reads as nothing";
}

TEST_F(ListingPane, LocationsGrowOnlyForAnotherFolder) {
    String2502 url;
    EXPECT_FALSE(delegate_->GetListedURL(url)) << "nothing listed yet";
    // The place scheme sends nothing: each listing ends at once, failed.
    const char* a = "fLI ftp://h/a/";
    const char* b = "fLI ftp://h/b/";
    for (const char* u : {a, a, b, a})
        delegate_->ListURL(String2502(u));
    EXPECT_EQ(delegate_->CountLocations(), 3u) << "A, A, B, A";
    ASSERT_TRUE(delegate_->GetListedURL(url));
    EXPECT_TRUE(EqualURLs(url, String2502(a)));
    // The saved state keeps no password and lists the folder again.
    delegate_->ListURL(String2502("fLI ftp://vltest:secret@h/c/"));
    CFDictionaryRef state = delegate_->CopyUserState();
    String2502 saved;
    ASSERT_EQ(MyCFDictionaryGetPascalString(state, String255("URL"), saved), noErr);
    EXPECT_EQ(saved.Str().find("secret"), std::string::npos) << saved.Str();
    ListingView* other = nullptr;
    ASSERT_EQ(CreateListingView(other), noErr);
    other->Listing()->RestoreUserState(state);
    ASSERT_TRUE(other->Listing()->GetListedURL(url));
    EXPECT_TRUE(EqualURLs(url, String2502("fLI ftp://vltest@h/c/")));
    CFRelease(state);
    ReleaseMyHIView(other);
}

TEST_F(ListingPane, PendingListingsAreFoundRemovedAndRetiredByTheirCompletion) {
    ASSERT_EQ(delegate_->AddPendingListing(5, 101, String2502("fLI ftp://h/x/")), noErr);
    ASSERT_EQ(delegate_->AddPendingListing(9, 102, String2502("fLI ftp://h/y/")), noErr);
    ASSERT_EQ(delegate_->AddPendingListing(5, 103, String2502("fLI ftp://h/x/")), noErr);
    SInt16 id = 0;
    String2502 url;
    ASSERT_TRUE(delegate_->FindPendingListing(5, id, url));
    EXPECT_EQ(id, 101) << "the first entry of the item";
    EXPECT_FALSE(delegate_->FindPendingListing(7, id, url));
    // The end of one request removes that request's entry only.
    delegate_->ListingRequestDone(103, userCanceledErr, 5, nullptr);
    ASSERT_TRUE(delegate_->FindPendingListing(5, id, url));
    EXPECT_EQ(id, 101);
    delegate_->ListingRequestDone(102, noErr, 9, nullptr);
    EXPECT_FALSE(delegate_->FindPendingListing(9, id, url));
    EXPECT_EQ(delegate_->CountPendingListings(), 1u);
    EXPECT_EQ(view_->GetCurrentTransfer(), 103) << "a failed request becomes the pane's current one";
    delegate_->RemovePendingListing(5);
    EXPECT_EQ(delegate_->CountPendingListings(), 0u);
}

TEST_F(ListingPane, AResultFillsTheFolderAndALateOneIsNotTaken) {
    // A URL whose request goes nowhere: the pane's own root request is -1.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    EXPECT_EQ(delegate_->GetOutcome(), kListingFailed);
    // Reloaded: the new request's answer fills the folder.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, noErr, {Entry("a.txt"), Entry("sub", true), Entry("b.bin")});
    EXPECT_EQ(Names(browser_), (std::vector<std::string>{"a.txt", "b.bin", "sub"}));
    EXPECT_EQ(delegate_->GetOutcome(), kListingDone);
    EXPECT_EQ(Text(view_->CopyOutcomeText()), "");
    // An earlier request that ends now (cancelled, or finished just before
    // the cancel) adds nothing to what is shown.
    Deliver(4321, noErr, {Entry("stale.txt")});
    EXPECT_EQ(Names(browser_).size(), 3u);
    EXPECT_EQ(delegate_->GetOutcome(), kListingDone);
    shown_ = 3;
}

TEST_F(ListingPane, ALongReasonShowsWholeInItsWindowLightDarkAndAtRatioTwo) {
    auto* window = new VarnlodeWindow;
    ASSERT_EQ(window->Create(), noErr);
    ASSERT_EQ(window->AddPane(view_, true), noErr);
    window->Show();
    Rect bounds{80, 80, 420, 640};
    SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    ListingDelivery refusal{nullptr, String255(""), String2502("")};
    refusal.serverReply.Assign("550 Failed to change directory.");
    delegate_->ListingRequestDone(-1, -550, 0, &refusal);
    SettlePostedEvents();
    // The reason, as long as it is, wraps inside the band: every line of it
    // shows, none under the list.
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    QLabel* said = nullptr;
    for (QLabel* label : top->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith("The folder could not be listed"))
            said = label;
    ASSERT_NE(said, nullptr);
    EXPECT_GE(said->height(), said->heightForWidth(said->width()));
    EXPECT_GT(said->height(), 2 * said->fontMetrics().height()) << "more than two lines at this width";
    EXPECT_FALSE(SaveWidgetPictures(top, "listing-failed-band").empty());
    window->Destroy();
    SettlePostedEvents();
    FlushDeferredReleases();
}

// A window that lists nothing (a first start) says how to open a server or
// a folder, with nothing to try again; the first place it lists ends that.
TEST_F(ListingPane, AnEmptyWindowSaysHowToBeginUntilItListsAPlace) {
    auto* window = new VarnlodeWindow;
    ASSERT_EQ(window->Create(), noErr);
    ASSERT_EQ(window->AddPane(view_, true), noErr);
    window->Show();
    Rect bounds{80, 80, 560, 900};
    SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
    SettlePostedEvents();
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    const auto shown = [&](const char* start) {
        for (QWidget* w : top->findChildren<QWidget*>())
            if (auto* label = qobject_cast<QLabel*>(w);
                label != nullptr && label->isVisible() && label->text().startsWith(start))
                return true;
        return false;
    };
    const auto retryShown = [&] {
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text().contains("Try Again"))
                return true;
        return false;
    };
    const std::string hint = Text(view_->CopyOutcomeText());
    EXPECT_NE(hint.find("To connect to a server"), std::string::npos) << hint;
    EXPECT_NE(hint.find("To open a folder on this computer"), std::string::npos) << hint;
    EXPECT_TRUE(shown("Nothing is open yet."));
    EXPECT_FALSE(retryShown());
    EXPECT_FALSE(SaveWidgetPictures(top, "empty-window").empty());

    ASSERT_EQ(delegate_->GoToLocation(String2502("fLI ftp://h/pub/")), noErr);
    SettlePostedEvents();
    EXPECT_FALSE(shown("Nothing is open yet."));
    EXPECT_EQ(view_->CopyOutcomeText(), nullptr);
    window->Destroy();
    SettlePostedEvents();
    FlushDeferredReleases();
}

TEST_F(ListingPane, AFailedListingShowsWhyAndOffersToTryAgain) {
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, -550, {});
    EXPECT_EQ(delegate_->GetOutcome(), kListingFailed);
    EXPECT_EQ(browser_->CountItems(), 0u) << "nothing of a failed listing is taken";
    const std::string text = Text(view_->CopyOutcomeText());
    EXPECT_NE(text.find("could not be listed"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string("The folder could not be listed: ").size()) << "with the error's text";
    EXPECT_TRUE(HIViewIsLatentlyVisible(view_->GetRetryButton()));
    // Try Again lists the same folder again.
    const UInt32 pendingBefore = delegate_->CountPendingListings();
    EXPECT_TRUE(bwtest::SendCommand(GetControlEventTarget(view_->GetView()), kRetryListingCommand, true));
    EXPECT_EQ(delegate_->CountPendingListings(), pendingBefore);
    EXPECT_EQ(delegate_->CountLocations(), 1u);
    // Cut off by a cancel: said so, nothing kept.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, userCanceledErr, {});
    EXPECT_NE(Text(view_->CopyOutcomeText()).find("stopped"), std::string::npos);
    // Refused by the server: its own words, as it sent them.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    ListingDelivery refusal{nullptr, String255(""), String2502("")};
    refusal.serverReply.Assign("550 Failed to change directory.");
    delegate_->ListingRequestDone(-1, -550, 0, &refusal);
    EXPECT_EQ(Text(view_->CopyOutcomeText()),
              "The folder could not be listed: " + MacOSErrorString(-550).Str() +
                  " The server said: “550 Failed to change directory.”");
    // Listed again and well: the refusal is gone with its words.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, noErr, {Entry("a.txt")});
    EXPECT_EQ(Text(view_->CopyOutcomeText()), "");
    EXPECT_EQ(delegate_->GetOutcomeReply().length, 0);
}

TEST_F(ListingPane, AMergeTakesNewValuesAddsAndRemoves) {
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, noErr, {Entry("same.txt", false, 10, 1000), Entry("gone.txt"), Entry("sub", true)});
    const DataBrowserItemID kept = ChildNamed(browser_, "same.txt");
    ASSERT_NE(kept, 0u);

    FileInfoCollection* fresh =
        Collection({Entry("same.txt", false, 99999, 2000), Entry("sub", true), Entry("new.txt")});
    delegate_->MergeListing(0, fresh);
    fresh->Destroy();
    EXPECT_EQ(Names(browser_), (std::vector<std::string>{"new.txt", "same.txt", "sub"}));
    EXPECT_EQ(ChildNamed(browser_, "same.txt"), kept) << "an item still listed stays the same item";
    FileInfo now;
    ASSERT_TRUE(GetListingItemInfo(kept, now));
    EXPECT_EQ(now.size, 99999) << "a refresh takes the server's new size";
    EXPECT_EQ(now.date, 2000) << "and its new date";

    // Nothing changed: nothing added or removed.
    FileInfoCollection* again =
        Collection({Entry("same.txt", false, 99999, 2000), Entry("sub", true), Entry("new.txt")});
    delegate_->MergeListing(0, again);
    again->Destroy();
    EXPECT_EQ(ChildNamed(browser_, "same.txt"), kept);
    EXPECT_EQ(browser_->CountItems(), 3u);

    // One entry at a time: shown ones are updated in place.
    MaybeAddListingItem(browser_, 0, Entry("new.txt", false, 5));
    MaybeAddListingItem(browser_, 0, Entry("other.txt"));
    EXPECT_EQ(browser_->CountItems(), 4u);
    shown_ = 4;
}

TEST_F(ListingPane, ManyEntriesAreOneAddAndLeaveWithThePane) {
    // The entries go straight into the delivered collection: a record is
    // over 4 KB, and a vector of 100,000 of them only to copy them again
    // would cost more than the listing itself.
    FileInfoCollection* files = FileInfoCollection::New();
    FileInfo entry = Entry("f");
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "f" + std::to_string(i);
        entry.name = name;
        entry.path = "pub/" + name;
        files->AddFileInfo(entry);
    }
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    const UInt32 before = CountListingItems();
    ListingDelivery delivery{files, String255("pub"), String2502("")};
    delegate_->ListingRequestDone(-1, noErr, 0, &delivery);
    files->Destroy();
    EXPECT_EQ(browser_->CountItems(), 100000u);
    EXPECT_EQ(CountListingItems(), before + 100000u);
    // A fresh listing of the folder gives every old item back.
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    EXPECT_EQ(CountListingItems(), before);
}

TEST_F(ListingPane, APaneMadeWithAListingShowsItAndNeedsItsEntries) {
    FileInfoCollection* files = Collection({Entry("one"), Entry("two", true)});
    ListingView* made = nullptr;
    ASSERT_EQ(CreateListingViewWithListing(String255("pub on h"), nullptr, String2502("fLI ftp://h/pub/"),
                                           files, made),
              noErr);
    files->Destroy();
    EXPECT_EQ(made->GetBrowser()->CountItems(), 2u);
    String2502 url;
    ASSERT_TRUE(ListingViewGetURL(made, url));
    EXPECT_EQ(url.Str(), "fLI ftp://h/pub/");
    EXPECT_EQ(Text(made->GetTitle()), "pub") << "the listed folder names the pane";
    ReleaseMyHIView(made);

    // A location without its entries makes no pane.
    VarnlodeView* none = nullptr;
    EXPECT_EQ(CreateVarnlodeViewWith(
                  kListingDelegateName,
                  [](EventRef event, void*) {
                      CFStringRef url = CFSTR("fLI ftp://h/pub/");
                      return SetEventParameter(event, kListingURLParam, typeCFStringRef, sizeof url, &url);
                  },
                  nullptr, none),
              paramErr);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ListingPane, TheFrameNameIsThePlaceWithoutSchemeCodeOrPassword) {
    CFStringRef before = view_->CopyFrameAutosaveName();
    EXPECT_EQ(Text(before), "com.tamvoro.varnlode.listing") << "nothing listed: the class's name";
    delegate_->ListURL(String2502("fLI ftp://joe:secret@ftp.example.com:2121/pub/;setpermissions=644"));
    EXPECT_EQ(Text(view_->CopyFrameAutosaveName()), "joe@ftp.example.com:2121/pub/");
}

TEST_F(ListingPane, ThePathBarFollowsTheSelectionAndShowsOrHides) {
    SetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowPathBar"), true);
    ListingView* pane = nullptr;
    ASSERT_EQ(CreateListingView(pane), noErr);
    PathBar* bar = GetPathBar(pane->GetPathBarView());
    ASSERT_NE(bar, nullptr);
    ListingDelegate* d = pane->Listing();
    d->ListURL(String2502("fLI varnlode://bookmarks/"));
    FileInfoCollection* files = Collection({Entry("a.txt"), Entry("sub", true)});
    ListingDelivery delivery{files, String255("pub"), String2502("fLI ftp://h/pub/deep/")};
    d->ListingRequestDone(-1, noErr, 0, &delivery);
    files->Destroy();
    String2502 url;
    ASSERT_TRUE(d->GetListedURL(url));
    EXPECT_EQ(url.Str(), "fLI ftp://h/pub/deep/") << "the result's URL becomes the location";
    const SInt32 folderSegments = bar->EntryCount();
    EXPECT_EQ(folderSegments, 3) << "the server, pub, deep";
    MyDataBrowser* b = pane->GetBrowser();
    // The entries' own URLs: ftp://vltest@127.0.0.1/pub/...
    b->SelectOnly(ChildNamed(b, "a.txt"));
    EXPECT_EQ(bar->EntryCount(), 3) << "one item: the item itself (the server, pub, a.txt)";
    b->SelectAll();
    EXPECT_EQ(bar->EntryCount(), 2) << "two items: their folder (the server, pub)";
    b->DeselectAll();
    EXPECT_EQ(bar->EntryCount(), folderSegments);

    // Hidden and shown again outside a window: the pane's own frame gives
    // and takes the bar's height, and the browser keeps its size.
    pane->SetFrame(HIRect{{0, 0}, {400, 300}});
    HIRect frame{}, browserFrame{};
    pane->GetFrame(frame);
    HIViewGetFrame(b->GetView(), &browserFrame);
    EXPECT_TRUE(pane->IsPathBarVisible());
    EXPECT_TRUE(bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kShowHidePathBarCommand, true));
    EXPECT_FALSE(pane->IsPathBarVisible());
    EXPECT_FALSE(GetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowPathBar")));
    HIRect smaller{}, browserNow{};
    pane->GetFrame(smaller);
    HIViewGetFrame(b->GetView(), &browserNow);
    EXPECT_EQ(smaller.size.height, frame.size.height - GetPathBarHeight());
    EXPECT_EQ(browserNow.size.height, browserFrame.size.height);
    pane->SetPathBarVisible(false, true);
    pane->GetFrame(smaller);
    EXPECT_EQ(smaller.size.height, frame.size.height - GetPathBarHeight()) << "asked for what it is: nothing";
    pane->TogglePathBar();
    pane->GetFrame(smaller);
    EXPECT_EQ(smaller.size.height, frame.size.height);
    ReleaseMyHIView(pane);
}

// What the application's open procedure was asked to open.
std::vector<std::string> gOpened;
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean, void*) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back(url.Str() + (newTab ? " tab" : "") + (newWindow ? " window" : ""));
    return -1;
}

TEST_F(ListingPane, FoldersAndLocalItemsOpenThroughTheApplicationServerFilesDownload) {
    SetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"), false);
    SetPrefBoolean(String255("DEFAULT"), String255("CommandOpensInANewTab"), true);
    OpenBookmarkProc saved = OpenBookmarkHook;
    OpenBookmarkHook = RecordOpen;
    gOpened.clear();
    FileInfo local = Entry("here.txt");
    local.protocol = kProtocolFile;
    local.host = "";
    local.user = "";
    local.path = "/tmp/here.txt";
    delegate_->ListURL(String2502("fLI varnlode://bookmarks/"));
    Deliver(-1, noErr, {Entry("sub", true), Entry("remote.bin"), local});
    delegate_->OpenItem(ChildNamed(browser_, "sub"), 0);
    delegate_->OpenItem(ChildNamed(browser_, "sub"), cmdKey);
    delegate_->OpenItem(ChildNamed(browser_, "here.txt"), 0);
    // The server's file is downloaded (no request can go out here), not
    // handed to the open procedure.
    delegate_->OpenItem(ChildNamed(browser_, "remote.bin"), 0);
    OpenBookmarkHook = saved;
    ASSERT_EQ(gOpened.size(), 3u) << ::testing::PrintToString(gOpened);
    EXPECT_EQ(gOpened[0], "fLI ftp://vltest:@127.0.0.1/pub/sub/") << "a bookmark keeps no password";
    EXPECT_EQ(gOpened[1], "fLI ftp://vltest:@127.0.0.1/pub/sub/ tab") << "Ctrl opens a tab";
    EXPECT_NE(gOpened[2].find("file:///tmp/here.txt"), std::string::npos) << gOpened[2];
    shown_ = 3;
}

// ---- Downloads

class ListingDownloads : public ListingPane {
protected:
    void SetUp() override {
        ListingPane::SetUp();
        downloads_ = vltest::MakeTempFolder("listing-downloads");
        FileSpec folder;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(downloads_), folder, isFolder), noErr);
        ASSERT_EQ(SetDownloadsFolder(folder), noErr);
        ASSERT_EQ(GetFolderDirID(folder, downloadsID_), noErr);
        ListingAskReplaceHook = Ask;
        asked_.clear();
    }
    void TearDown() override {
        ListingAskReplaceHook = RunAskReplace;
        SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), 0);
        ListingPane::TearDown();
    }
    static OSStatus Ask(const SafeString& name, const SafeString&, Boolean, Boolean, Boolean offerAll,
                        SInt32& mode, Boolean& applyToAll) {
        asked_.push_back(name.Str() + (offerAll ? " (all offered)" : ""));
        mode = answer_;
        applyToAll = answerAll_;
        return noErr;
    }
    // Where the download of the URL would land.
    OSStatus Resolve(const std::string& url, FileSpec& resolved) {
        FileSpec destination;
        OSStatus status = MakeDownloadSpec(GetURLDisplayName(String2502(url)), destination);
        if (status != noErr && status != fnfErr)
            return status;
        SInt16 id = -1;
        return delegate_->StartDownload(String2502(url), destination, resolved, id);
    }

    std::string downloads_;
    UInt32 downloadsID_ = 0;
    static inline std::vector<std::string> asked_;
    static inline SInt32 answer_ = kBatchSkip;
    static inline Boolean answerAll_ = false;
};

TEST_F(ListingDownloads, AServersNameNeverLeadsOutOfTheDownloadsFolder) {
    const struct {
        const char* path;
        const char* local; // nullptr: refused, or a name the URL model resolved
    } cases[] = {
        {"pub/%2E%2E%2Fx", "..-x"}, {"pub/a%2Fb", "a-b"},
        {"pub/..", nullptr},        {"pub/%2E%2E", nullptr},
        {"pub/.", nullptr},         {"pub/._x", nullptr},
        {"pub/%00x", "-x"},         {"pub/tab%09and%0Aline", "tab\tand\nline"},
        {"pub/c%3Ad", "c-d"},       {"pub/plain.txt", "plain.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        delegate_->BeginBatch(1);
        FileSpec resolved;
        const OSStatus status = Resolve(std::string("fDN ftp://127.0.0.1/") + c.path, resolved);
        if (status == kUnsafeLocalNameErr)
            continue;
        const std::string local = HFSUniStrToString(resolved.name).Str();
        EXPECT_EQ(resolved.parent, downloadsID_) << "in the downloads folder itself";
        EXPECT_TRUE(local != "" && local != "." && local != ".." && local.find('/') == std::string::npos)
            << local;
        if (c.local != nullptr)
            EXPECT_EQ(local, c.local);
        else
            EXPECT_NE(local.substr(0, 2), "._") << local;
    }
    // Nothing was written anywhere but the downloads folder (and nothing
    // at all: no request could be sent without the transfer machinery).
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/../x").c_str(), &st), 0);
}

TEST_F(ListingDownloads, TheBatchSettlesWhatExistsByTheHostsModeOrTheAnswer) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        vltest::WriteWholeFile(downloads_ + "/" + name, "old");
    auto url = [](const char* name) { return std::string("fDN ftp://127.0.0.1/pub/") + name; };

    // Asked: apply-to-all is offered while more items follow.
    answer_ = kBatchNewCopy;
    answerAll_ = false;
    delegate_->BeginBatch(3);
    FileSpec resolved;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        Resolve(url(name), resolved);
    EXPECT_EQ(asked_,
              (std::vector<std::string>{"one.txt (all offered)", "two.txt (all offered)", "three.txt"}));
    EXPECT_EQ(HFSUniStrToString(resolved.name).Str(), "three#1.txt") << "a free variant beside the old file";
    EXPECT_EQ(vltest::ReadWholeFile(downloads_ + "/three.txt"), "old");

    // Skip for all: the rest is skipped without a question.
    asked_.clear();
    answer_ = kBatchSkip;
    answerAll_ = true;
    delegate_->BeginBatch(3);
    EXPECT_EQ(Resolve(url("one.txt"), resolved), userCanceledErr);
    EXPECT_EQ(Resolve(url("two.txt"), resolved), userCanceledErr);
    EXPECT_EQ(asked_.size(), 1u);

    // The host's mode, no question: replace sends the old file to the trash.
    asked_.clear();
    SetPrefInteger(String255("DEFAULT"), String255("OverwriteDownloadFile"), kBatchReplace);
    delegate_->BeginBatch(1);
    Resolve(url("two.txt"), resolved);
    EXPECT_TRUE(asked_.empty());
    EXPECT_NE(access((downloads_ + "/two.txt").c_str(), F_OK), 0) << "the old file went to the trash";
    EXPECT_EQ(HFSUniStrToString(resolved.name).Str(), "two.txt");
}

} // namespace
