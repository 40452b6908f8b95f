// Item-change notices in a listing: what a created, removed, changed, moved
// or listed-again item does to the items shown, and the path steps behind
// them (a notice about "/pub" never touches "/public").
#include "browser/ListingChangeNotices.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingItemData.h"
#include "core/MyNumberTexts.h"
#include "browser/ListingView.h"

#include "browser/ListingTestSupport.h"
#include "transfers/ActionEvents.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Sends notices about created, removed, changed and listed items to a listing delegate and
// compares the rows, paths and values that the browser then shows. Created and removed items wait
// in the delegate until a flush, its timer or a later change notice shows them, so the tests flush
// before they look at rows; changes and folder listings are checked straight after the call. Rows
// are found by full URL, and the item ID found before a rename is used to prove that the same row
// lives on. Two tests need no window and check the path and server comparisons on tables.
constexpr const char* kListed = "fLI ftp://vltest@127.0.0.1/pub/";

using lttest::Entry;

std::string URLOf(const std::string& path, bool folder = false) {
    return std::string(folder ? "fLI" : "fDN") + " ftp://vltest@127.0.0.1/" + path + (folder ? "/" : "");
}

// Listing requests of opened folders are taken and left waiting.
OSErr TakeRequest(const AppleEvent*, AppleEvent*, SRefCon) {
    // noErr counts the event as handled. No files are ever delivered for it, so what an opened
    // folder holds comes only from the notices a test sends.
    return noErr;
}

class ListingNotices : public lttest::ListingFixture {
protected:
    void SetUp() override {
        // Goes in before the base fixture is set up and comes out after it is torn down, so a list
        // request sent at any time in the fixture's life meets this handler.
        AEInstallEventHandler(kActionEventClass, 'List', TakeRequest, nullptr, false);
        ListingFixture::SetUp();
    }
    void TearDown() override {
        ListingFixture::TearDown();
        AERemoveEventHandler(kActionEventClass, 'List', TakeRequest, false);
    }
    // The children's paths under the container, sorted.
    std::vector<std::string> Paths(DataBrowserItemID container = 0) {
        std::vector<std::string> paths;
        // Container 0 is the top level of the listing. The callback captures nothing, so the
        // vector travels through the untyped data pointer.
        browser_->ForEachChild(
            container,
            [](MyDataBrowser*, DataBrowserItemID item, void* data) {
                FileInfo info;
                GetListingItemInfo(item, info);
                static_cast<std::vector<std::string>*>(data)->push_back(info.path.Str());
            },
            &paths);
        // Sorting keeps the expected lists independent of the order the browser shows, and the
        // batch test's binary searches rely on it.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // The text includes the action code, so a comparison covers "fLI" as well as the address.
    std::string Listed() {
        String2502 url;
        delegate_->GetListedURL(url);
        return url.Str();
    }
};

// Both functions must compare whole components, since a plain prefix test would take "/public" for
// something inside "/pub".
TEST(ListingNoticePaths, FoldersHoldWholePathComponentsOnly) {
    struct Case {
        const char *path, *folder;
        bool within;
    };
    // A folder holds itself, and a slash at the end of either side makes no difference. "/public"
    // begins with "/pub", but the next character is "u" and not a slash, so it is outside. The
    // root holds "/x/y", whereas an empty folder path holds nothing.
    const Case cases[] = {
        {"/pub", "/pub", true},       {"/pub/a.txt", "/pub", true}, {"/pub/", "/pub", true},
        {"/pub/a", "/pub/", true},    {"pub/a", "pub", true},       {"/public", "/pub", false},
        {"/public/a", "/pub", false}, {"/a/bc", "/a/b", false},     {"/x/y", "/", true},
        {"pub/a", "", false},         {"/pu", "/pub", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(ListingPathWithin(String2502(c.path), String2502(c.folder)), c.within);
    }
    struct Move {
        const char *path, *from, *to, *result;
    };
    // Only the leading folder is exchanged: "pub/docs/a.txt" from "pub" to "pub2" keeps
    // "/docs/a.txt". Slashes at the joint are evened out, so "pub/" to "pub2" still gives
    // "pub2/docs/", and moving the root to "/r" turns "/x/y" into "/r/x/y". The last row is no
    // match and must stay untouched.
    const Move moves[] = {
        {"pub/docs/a.txt", "pub", "pub2", "pub2/docs/a.txt"},
        {"pub/docs/", "pub/", "pub2/", "pub2/docs/"},
        {"pub/docs/", "pub/", "pub2", "pub2/docs/"},
        {"pub", "pub", "archive/pub", "archive/pub"},
        {"/x/y", "/", "/r", "/r/x/y"},
        {"public/docs/", "pub", "pub2", "public/docs/"},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.path);
        String2502 path(m.path);
        // The return value tells whether the path was changed, so the expected answer is worked
        // out from the row itself: false only where path and result are equal. The std::string
        // makes this a comparison of text, not of pointers.
        EXPECT_EQ(ReplaceFolderInPath(path, String2502(m.from), String2502(m.to)),
                  std::string(m.path) != m.result);
        EXPECT_EQ(path.Str(), m.result);
    }
}

// Protocol, user and host decide; the path and the action code do not.
TEST(ListingNoticePaths, OnlyNoticesOfTheListedServerCount) {
    struct Case {
        const char* url;
        bool same;
    };
    // Hosts are compared as names and not looked up, so LOCALHOST differs from 127.0.0.1. User
    // names are case-sensitive, and text that does not parse matches no server.
    const Case cases[] = {
        {"fDN ftp://vltest@127.0.0.1/other/a.txt", true}, {"fDN ftp://vltest@LOCALHOST/pub/a.txt", false},
        {"fDN ftp://other@127.0.0.1/pub/a.txt", false},   {"fDN ftp://VLTEST@127.0.0.1/pub/a.txt", false},
        {"sDN sftp://vltest@127.0.0.1/pub/a.txt", false}, {"not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SameServerURLs(String2502(kListed), String2502(c.url)), c.same);
    }
    // Unlike the user name, the host is compared without regard to case.
    EXPECT_TRUE(SameServerURLs(String2502("fLI ftp://ann@Example.COM/a/"),
                               String2502("fDN ftp://ann@example.com/b")));
}

// Covers the three places a new item can land: the top level, an open folder and a closed folder.
// Only the first two get a row.
TEST_F(ListingNotices, ACreatedItemShowsAtTopOrInAnOpenFolderOnly) {
    Show(kListed, {Entry("pub/open", true), Entry("pub/closed", true)});
    const DataBrowserItemID open = Find(URLOf("pub/open", true));
    ASSERT_NE(open, 0u);
    browser_->OpenContainer(open);
    // The rest depends on the folder counting as open even though its listing request is never
    // answered.
    ASSERT_TRUE(browser_->IsContainerOpen(open));

    delegate_->HandleItemCreated(String2502(kListed), Entry("pub/new.txt"));
    delegate_->HandleItemCreated(String2502(URLOf("pub/open", true)), Entry("pub/open/inner.txt"));
    delegate_->HandleItemCreated(String2502(URLOf("pub/closed", true)), Entry("pub/closed/hidden.txt"));
    // The same item again is not shown twice.
    delegate_->HandleItemCreated(String2502(kListed), Entry("pub/new.txt"));
    // Shown together a moment later, or at once when asked.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/closed/", "pub/open/"}));
    delegate_->FlushItemNotices();

    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/closed/", "pub/new.txt", "pub/open/"}));
    EXPECT_EQ(Paths(open), (std::vector<std::string>{"pub/open/inner.txt"}));
    // Find gives 0 when no row has the URL, so the closed folder's new item left no row behind.
    EXPECT_EQ(Find(URLOf("pub/closed/hidden.txt")), 0u);
}

TEST_F(ListingNotices, ARemovedItemGoesAndTheListedFolderClosesItsTab) {
    Show(kListed, {Entry("pub/a.txt"), Entry("pub/b.txt")});
    delegate_->HandleItemRemoved(String2502(URLOf("pub/a.txt")));
    // The timer shows it.
    for (int i = 0; i < 200 && Paths().size() == 2; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/b.txt"}));
    // Another server's item of the same path is another item.
    delegate_->HandleItemRemoved(String2502("fDN ftp://other@127.0.0.1/pub/b.txt"));
    // Without the flush, a wrongly accepted removal could still be waiting and the check below
    // would pass for no reason.
    delegate_->FlushItemNotices();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/b.txt"}));

    // The listed folder itself: its tab closes, the window's other tab stays.
    bwtest::TestPane* other = bwtest::NewTestPane("ftp://127.0.0.1/other/", "other");
    VarnlodeWindow* window = bwtest::NewWindowWith({other});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->AddPane(view_, true), noErr);
    // The window holds the view from here on. The fixture gives up its own reference and clears
    // the pointer, because the view goes away with its tab and must not be used again at teardown.
    ReleaseMyHIView(view_);
    view_ = nullptr;
    delegate_->HandleItemRemoved(String2502(kListed));
    delegate_->FlushItemNotices();
    // The tabs are counted only after the posted events have run, as the closing may still be
    // among them.
    SettlePostedEvents();
    VarnlodeWindow* front = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(front));
    ASSERT_EQ(front->CountTabs(), 1);
    // Panes are counted from 1, so this is the one tab left.
    EXPECT_EQ(front->GetPane(1), other);
    bwtest::CloseAllMainWindows();
}

// Notices that come together are shown in their order in one change of
// the browser each for what goes and what comes: ten thousand new files
// insert their rows once, not once a file.
TEST_F(ListingNotices, NoticesThatComeTogetherAreShownInTheirOrderInOneChange) {
    Show(kListed, {Entry("pub/kept.txt"), Entry("pub/replaced.txt", false, 1), Entry("pub/open", true)});
    const DataBrowserItemID open = Find(URLOf("pub/open", true));
    browser_->OpenContainer(open);
    QWidget* widget = ControlWidgetOf(browser_->GetView());
    ASSERT_NE(widget, nullptr);
    auto* tree = widget->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    int inserted = 0;
    // The model sends one rowsInserted for a whole range of rows, so the count is of insertions
    // and not of files. Connecting after Show and OpenContainer keeps the first rows out of it.
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });

    // Made and gone again: never shown.
    delegate_->HandleItemCreated(String2502(kListed), Entry("pub/brief.txt"));
    delegate_->HandleItemRemoved(String2502(URLOf("pub/brief.txt")));
    // Gone and made again: shown with its new data.
    delegate_->HandleItemRemoved(String2502(URLOf("pub/replaced.txt")));
    delegate_->HandleItemCreated(String2502(kListed), Entry("pub/replaced.txt", false, 2));
    // Into a folder that goes in the same batch: nothing of it stays.
    delegate_->HandleItemCreated(String2502(URLOf("pub/open", true)), Entry("pub/open/in.txt"));
    delegate_->HandleItemRemoved(String2502(URLOf("pub/open", true)));
    for (int i = 0; i < 10000; ++i)
        delegate_->HandleItemCreated(String2502(kListed), Entry("pub/n" + std::to_string(i)));
    delegate_->FlushItemNotices();

    std::vector<std::string> paths = Paths();
    // The 10000 numbered files plus kept.txt and replaced.txt; brief.txt and the open folder are
    // gone.
    EXPECT_EQ(paths.size(), 10002u);
    EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), "pub/kept.txt"));
    EXPECT_FALSE(std::binary_search(paths.begin(), paths.end(), "pub/brief.txt"));
    EXPECT_FALSE(std::binary_search(paths.begin(), paths.end(), "pub/open/"));
    EXPECT_EQ(Find(URLOf("pub/open/in.txt")), 0u);
    FileInfo replaced;
    ASSERT_TRUE(GetListingItemInfo(Find(URLOf("pub/replaced.txt")), replaced));
    // Size 1 was listed first and size 2 came with the second creation, so a 1 here would mean the
    // old row had survived.
    EXPECT_EQ(replaced.size, 2);
    // replaced.txt comes back in the same insertion as the numbered files.
    EXPECT_EQ(inserted, 1) << "the new rows came in " << inserted << " insertions";
}

// The flags passed with a change choose which fields are taken over; the other fields of the
// notice are ignored.
TEST_F(ListingNotices, AChangeTakesTheNewValuesOnlyOnTheListedServer) {
    Show(kListed, {Entry("pub/a.txt", false, 10)});
    // Size and name differ from the shown ones on purpose, so that copying more than the
    // permissions would be noticed.
    FileInfo changed = Entry("pub/a.txt", false, 999);
    changed.permissions = 0600;
    changed.name = "ignored";
    delegate_->HandleItemChanged(String2502(URLOf("pub/a.txt")), kCopyPermissions, changed);
    FileInfo shown;
    GetListingItemInfo(Find(URLOf("pub/a.txt")), shown);
    EXPECT_EQ(shown.permissions, 0600u);
    EXPECT_EQ(shown.size, 10);
    EXPECT_EQ(shown.name.Str(), "a.txt");

    changed.size = 5;
    // The path is the same but the user is not, so the shown size stays 10 and does not become 5.
    delegate_->HandleItemChanged(String2502("fDN ftp://other@127.0.0.1/pub/a.txt"), kCopySize, changed);
    GetListingItemInfo(Find(URLOf("pub/a.txt")), shown);
    EXPECT_EQ(shown.size, 10);
}

// Calculate Size ends with a change notice of the folder's total (posted
// for its URL with the LD code); the folder's size cell then shows it.
TEST_F(ListingNotices, ACalculatedFolderSizeShowsInItsSizeCell) {
    // A folder without a known size shows "--", which the last check uses to prove that the cell
    // has changed.
    Show(kListed, {Entry("pub/docs", true, kFileInfoNoSize), Entry("pub/a.txt")});
    const DataBrowserItemID docs = Find(URLOf("pub/docs", true));
    ASSERT_NE(docs, 0u);
    FileInfo shown;
    String255 text;
    ASSERT_TRUE(GetListingItemInfo(docs, shown));
    ASSERT_TRUE(ListingItemCellText(shown, kListingSizeColumn, text));
    EXPECT_EQ(text.Str(), "--");

    FileInfo total;
    InitFileInfo(total);
    total.size = 3 * 1024 * 1024;
    // The shown folder was found under the code fLI; the notice must reach it although it carries
    // fLD.
    delegate_->HandleItemChanged(String2502("fLD ftp://vltest@127.0.0.1/pub/docs/"), kCopySize, total);
    ASSERT_TRUE(GetListingItemInfo(docs, shown));
    ASSERT_TRUE(ListingItemCellText(shown, kListingSizeColumn, text));
    // The total is 3145728 bytes. The expected text comes from the same formatter, so the test
    // does not depend on how sizes are worded.
    EXPECT_EQ(text.Str(), FormatSizeText(total.size).Str());
    EXPECT_NE(text.Str(), "--");
}

// Renames at three depths: a shown folder, a name that is only a prefix of an ancestor, and a true
// ancestor of the listed folder.
TEST_F(ListingNotices, ARenamedFolderCarriesItsItemsAndTheListedFolderFollowsInPlace) {
    Show("fLI ftp://vltest@127.0.0.1/pub/docs/", {Entry("pub/docs/sub", true), Entry("pub/docs/a.txt")});
    const DataBrowserItemID sub = Find(URLOf("pub/docs/sub", true));
    ASSERT_NE(sub, 0u);
    browser_->OpenContainer(sub);
    // No flush follows. This item is still waiting when the change below arrives, and that change
    // has to show it first.
    delegate_->HandleItemCreated(String2502(URLOf("pub/docs/sub", true)), Entry("pub/docs/sub/in.txt"));
    // A change shows what waits before it.
    delegate_->HandleItemChanged(String2502(URLOf("pub/docs/a.txt")), kCopySize,
                                 Entry("pub/docs/a.txt", false, 5));
    ASSERT_EQ(Paths(sub), (std::vector<std::string>{"pub/docs/sub/in.txt"}));

    // The open folder gets a new name: the items under it follow.
    FileInfo renamed = Entry("pub/docs/sub2", true);
    // The URL names the item's old place and the FileInfo its new one; both flags are needed for
    // name and path to follow.
    delegate_->HandleItemChanged(String2502(URLOf("pub/docs/sub", true)), kCopyName | kCopyPath, renamed);
    EXPECT_EQ(Find(URLOf("pub/docs/sub", true)), 0u);
    // The ID is unchanged, so the row was renamed in place and not removed and added again. The
    // checks below keep using it as the container.
    ASSERT_EQ(Find(URLOf("pub/docs/sub2", true)), sub);
    EXPECT_EQ(Paths(sub), (std::vector<std::string>{"pub/docs/sub2/in.txt"}));

    // A folder whose name merely begins like the listed folder's ancestor
    // leaves everything as it is.
    const UInt32 locations = delegate_->CountLocations();
    delegate_->HandleItemChanged(String2502("fLI ftp://vltest@127.0.0.1/pu"), kCopyName | kCopyPath,
                                 Entry("pux", true));
    EXPECT_EQ(Listed(), "fLI ftp://vltest@127.0.0.1/pub/docs/");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/docs/a.txt", "pub/docs/sub2/"}));

    // The listed folder's ancestor gets a new name: the location changes in
    // place and every shown item with it.
    delegate_->HandleItemChanged(String2502("fLI ftp://vltest@127.0.0.1/pub"), kCopyName | kCopyPath,
                                 Entry("pub2", true));
    EXPECT_EQ(Listed(), "fLI ftp://vltest@127.0.0.1/pub2/docs/");
    // An equal count shows that the rename rewrote the current location and did not add another
    // one.
    EXPECT_EQ(delegate_->CountLocations(), locations);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub2/docs/a.txt", "pub2/docs/sub2/"}));
    EXPECT_EQ(Paths(sub), (std::vector<std::string>{"pub2/docs/sub2/in.txt"}));
}

// The path bar shows the selected item: renamed in place, it shows the new
// name at once, though the selection stays as it was.
TEST_F(ListingNotices, ThePathBarShowsASelectedItemsNewNameAtOnce) {
    Show(kListed, {Entry("pub/a.txt"), Entry("pub/b.txt")});
    const DataBrowserItemID a = Find(URLOf("pub/a.txt"));
    ASSERT_NE(a, 0u);
    // The path bar ends in the selected item, so there has to be a selection before its name can
    // be checked.
    browser_->SetSelection(1, &a);
    const auto segments = [&] {
        std::vector<std::string> names;
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(ControlWidgetOf(view_->GetPathBarView()));
        // Without an accessible interface the list stays empty, and the comparison fails instead
        // of the test crashing.
        for (int i = 0; face != nullptr && i < face->childCount(); ++i)
            names.push_back(face->child(i)->text(QAccessible::Name).toStdString());
        return names;
    };
    ASSERT_EQ(segments(), (std::vector<std::string>{"/", "pub", "a.txt"}));
    delegate_->HandleItemChanged(String2502(URLOf("pub/a.txt")), kCopyName | kCopyPath,
                                 Entry("pub/renamed.txt"));
    // The row keeps its ID, so the selection still points at it and no selection change would
    // bring the path bar up to date.
    ASSERT_EQ(Find(URLOf("pub/renamed.txt")), a);
    EXPECT_EQ(segments(), (std::vector<std::string>{"/", "pub", "renamed.txt"}));
}

// Here the near match is the listed folder itself. Replacing the bare text "pub" would turn
// "public/" into "archivelic/".
TEST_F(ListingNotices, APrefixOfTheListedPathThatIsNoFolderOfItChangesNothing) {
    Show("fLI ftp://vltest@127.0.0.1/public/", {Entry("public/a.txt")});
    delegate_->HandleItemChanged(String2502("fLI ftp://vltest@127.0.0.1/pub"), kCopyName | kCopyPath,
                                 Entry("archive", true));
    EXPECT_EQ(Listed(), "fLI ftp://vltest@127.0.0.1/public/");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"public/a.txt"}));
}

// A move is a change notice whose new path lies in another folder. The row leaves the old folder
// either way and appears again only if the new one is open.
TEST_F(ListingNotices, AMovedFileLeavesItsFolderAndShowsInAnOpenOneKeepingItsData) {
    Show(kListed, {Entry("pub/a.txt", false, 77), Entry("pub/b.txt"), Entry("pub/open", true),
                   Entry("pub/closed", true)});
    const DataBrowserItemID open = Find(URLOf("pub/open", true));
    browser_->OpenContainer(open);

    // The notice says size 1, but only name and path are flagged, so the 77 already shown has to
    // travel along.
    delegate_->HandleItemChanged(String2502(URLOf("pub/a.txt")), kCopyName | kCopyPath,
                                 Entry("pub/open/a.txt", false, 1));
    delegate_->HandleItemChanged(String2502(URLOf("pub/b.txt")), kCopyName | kCopyPath,
                                 Entry("pub/closed/b.txt"));

    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/closed/", "pub/open/"}));
    ASSERT_EQ(Paths(open), (std::vector<std::string>{"pub/open/a.txt"}));
    FileInfo moved;
    GetListingItemInfo(Find(URLOf("pub/open/a.txt")), moved);
    EXPECT_EQ(moved.size, 77);
    EXPECT_EQ(Find(URLOf("pub/closed/b.txt")), 0u);
}

// The new listing is the full truth for the folder: a.txt takes size 20, new.txt is added, and
// gone.txt disappears because it is not in it.
TEST_F(ListingNotices, AFolderListedElsewhereMergesIntoTheShownOne) {
    Show(kListed, {Entry("pub/a.txt", false, 10), Entry("pub/gone.txt")});
    FileInfoCollection* files = FileInfoCollection::New();
    files->AddFileInfo(Entry("pub/a.txt", false, 20));
    files->AddFileInfo(Entry("pub/new.txt"));
    // The URL has no slash at the end while the listed one has; they still count as the same
    // folder.
    delegate_->HandleFolderListed(String2502("fLI ftp://vltest@127.0.0.1/pub"), files);
    // Another folder's listing is not this one's.
    delegate_->HandleFolderListed(String2502("fLI ftp://vltest@127.0.0.1/public/"), files);
    // The collection still belongs to the test after both calls, so it is destroyed here.
    files->Destroy();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"pub/a.txt", "pub/new.txt"}));
    FileInfo a;
    GetListingItemInfo(Find(URLOf("pub/a.txt")), a);
    EXPECT_EQ(a.size, 20);
}

} // namespace
