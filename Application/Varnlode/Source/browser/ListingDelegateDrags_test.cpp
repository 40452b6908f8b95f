// What a listing makes of drops, pastes, reveals and previews: the request
// each dropped or pasted item becomes (by server, user, folder and kind),
// what is refused, and which server files are fetched for the preview.
#include "browser/ListingDelegate.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "TestSupport/TestSupport.h"
#include "VarnlodeKit/VLQuickLook.h"
#include "browser/ListingTestSupport.h"
#include "browser/PaneServices.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "model/URLStrings.h"
#include "transfers/ActionEvents.h"
#include "windows/BookmarkPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using lttest::Entry;

// The requests sent: event id, path, new name or copy destination.
struct Request {
    // The path is the 'FTPc' text or, for a copy, the source. With neither a new name nor a copy
    // destination in the event, "to" stays empty and Sent() leaves out the arrow.
    std::string id, path, to;
};
std::vector<Request> gRequests;

// Takes the place of the handlers that would act on a request, so the tests see what was asked
// for. A parameter the event lacks makes GetTextParam fail and leaves its field empty. Returning
// noErr marks the event as handled.
OSErr Capture(const AppleEvent* event, AppleEvent*, SRefCon) {
    OSType id = 0;
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    Request r;
    r.id = vltest::FourCharText(id);
    String2502 text;
    if (GetTextParam(*event, 'FTPc', text) == noErr)
        r.path = text.Str();
    if (GetTextParam(*event, keyActionCopySource, text) == noErr)
        r.path = text.Str();
    // The destination is read only when there is no new name, so one field serves renames and
    // copies alike.
    if (GetTextParam(*event, keyActionNewName, text) == noErr ||
        GetTextParam(*event, keyActionCopyDestination, text) == noErr)
        r.to = text.Str();
    gRequests.push_back(r);
    return noErr;
}

// SetUp installs Capture for these ids and TearDown takes it off again. A request with an id left
// out here would not reach gRequests.
const AEEventID kCaptured[] = {'Rena', 'Dupl', 'Cobj', 'Stor', 'Ftch', 'Frnm'};

// Works on its own copy of the entry. The default user is the one in the tests' listing URLs, so
// an entry counts as another server's by its host alone unless a test passes a different user.
FileInfo On(FileInfo info, const char* host, const char* user = "vltest") {
    info.host = host;
    info.user = user;
    return info;
}

// A drag of listing entries, as the listing puts them on one.
class EntryDrag {
public:
    // The drag lives as long as this object, so a DragRef taken from it must not be used
    // afterwards.
    EntryDrag() { NewDrag(&drag_); }
    ~EntryDrag() { DisposeDrag(drag_); }
    void Add(const FileInfo& info) {
        PackedFileInfo packed;
        const UInt32 length = PackFileInfo(info, packed);
        // Item refs start at 1 and each entry gets its own, so it counts as a separate dragged
        // item. Only the packed length is put on the drag, not the whole buffer.
        AddDragItemFlavor(drag_, DragItemRef(++items_), kListingItemFlavor, packed.bytes, Size(length),
                          flavorSenderOnly);
    }
    operator DragRef() const { return drag_; }

private:
    DragRef drag_ = nullptr;
    uintptr_t items_ = 0;
};

std::vector<FileSpec> gRevealed;
// Stands in for the pane service that shows an item in the file manager. It keeps the items in the
// order of the calls and reports success.
OSStatus RecordReveal(const FileSpec& item) {
    gRevealed.push_back(item);
    return noErr;
}

class ListingDrops : public lttest::ListingFixture {
protected:
    void SetUp() override {
        for (AEEventID id : kCaptured)
            AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
        gRequests.clear();
        gRevealed.clear();
        folder_ = vltest::RealPath(vltest::MakeTempFolder("drops"));
        ListingFixture::SetUp();
    }
    void TearDown() override {
        // The preview test ends with its panel still open. It is closed before the base fixture
        // takes the listing down.
        VLCloseQuickLookPanel();
        ListingFixture::TearDown();
        for (AEEventID id : kCaptured)
            AERemoveEventHandler(kActionEventClass, id, Capture, false);
        // The service table is global: left set, it would send later tests' reveals to
        // RecordReveal.
        gPaneServices.revealInFileManager = nullptr;
        std::filesystem::remove_all(folder_);
    }
    // Writes a real file into the test's folder and describes it as a download entry of the file
    // protocol. The size is a fixed 10, whatever the name.
    FileInfo LocalEntry(const std::string& name) {
        std::ofstream(folder_ + "/" + name) << "local " << name;
        FileInfo info;
        InitFileInfo(info);
        info.protocol = kProtocolFile;
        info.action = kActionDN;
        // Paths in entries are percent-encoded (the test's folder has a space).
        info.path = QUrl::toPercentEncoding(QString::fromStdString(folder_ + "/" + name), "/").toStdString();
        info.name = name;
        info.size = 10;
        return info;
    }
    // Gives one line per request, such as "Stor pub/d/up.txt", in the order sent. It also empties
    // the list, so each call tells only what was sent since the last one.
    std::string Sent() {
        std::string text;
        for (const Request& r : gRequests)
            text += r.id + " " + r.path + (r.to.empty() ? "" : " -> " + r.to) + "\n";
        gRequests.clear();
        return text;
    }
    // Puts bookmarks of the URLs on the clipboard, one item each.
    void CopyBookmarks(const std::vector<std::string>& urls) {
        PasteboardRef clipboard = nullptr;
        // ASSERT needs a function that returns void, and a failure leaves only this helper: the
        // calling test goes on.
        ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &clipboard), noErr);
        PasteboardClear(clipboard);
        uintptr_t n = 0;
        for (const std::string& url : urls) {
            BookmarkRecord bookmark = NewBookmarkRecordWithURL(String2502(url));
            ASSERT_NE(bookmark, nullptr);
            // Item ids count up from 1 in the order of the URLs, which is the order the paste test
            // expects its requests in.
            PutBookmarksOnPasteboard(clipboard, PasteboardItemID(++n), bookmark, false);
            CFRelease(bookmark);
        }
        CFRelease(clipboard);
    }
    std::string folder_;
};

TEST_F(ListingDrops, EachDroppedEntryBecomesTheRequestItsServerAndFolderCallFor) {
    Show("fLI ftp://vltest@files.example.com/pub/",
         {On(Entry("pub/d", true), "files.example.com"), On(Entry("pub/a.txt"), "files.example.com")});
    const DataBrowserItemID folder = Find("fLI ftp://vltest@files.example.com/pub/d/");
    const DataBrowserItemID file = Find("fDN ftp://vltest@files.example.com/pub/a.txt");
    ASSERT_NE(folder, 0u);
    const FileInfo local = LocalEntry("up.txt");
    // A target of 0 is the listed folder itself. An empty "sent" means that the drop is taken but
    // asks for nothing. Case counts in the user but not in the host: FILES.Example.com is still
    // the same server and gives a rename, while VLtest is a different user and gives a copy
    // between two URLs.
    struct Case {
        const char* what;
        FileInfo entry;
        DataBrowserItemID target;
        std::string sent;
    } cases[] = {
        {"onto its own folder", On(Entry("pub/a.txt"), "files.example.com"), 0, ""},
        {"into a folder of its server", On(Entry("pub/a.txt"), "files.example.com"), folder,
         "Rena pub/a.txt -> pub/d/a.txt\n"},
        {"host told in other letters", On(Entry("pub/a.txt"), "FILES.Example.com"), folder,
         "Rena pub/a.txt -> pub/d/a.txt\n"},
        {"user told in other letters", On(Entry("pub/a.txt"), "files.example.com", "VLtest"), folder,
         "Cobj ftp://VLtest@files.example.com/pub/a.txt -> ftp://vltest@files.example.com/pub/d/a.txt\n"},
        {"from another server", On(Entry("pub/b.txt"), "other.example.com"), 0,
         "Cobj ftp://vltest@other.example.com/pub/b.txt -> ftp://vltest@files.example.com/pub/b.txt\n"},
        {"from this disk", local, folder, "Stor pub/d/up.txt\n"},
    };
    for (const Case& c : cases) {
        // Each case has a fresh drag, and Sent() clears the requests, so no case sees what another
        // left.
        EntryDrag drag;
        drag.Add(c.entry);
        EXPECT_TRUE(delegate_->AcceptDrag(drag, c.target)) << c.what;
        EXPECT_TRUE(delegate_->ReceiveDrag(drag, c.target)) << c.what;
        EXPECT_EQ(Sent(), c.sent) << c.what;
    }
    // A file is no place to drop on; a drag of nothing the listing knows is
    // refused.
    EntryDrag some;
    some.Add(On(Entry("pub/a.txt"), "other.example.com"));
    EXPECT_FALSE(delegate_->AcceptDrag(some, file));
    EntryDrag none;
    EXPECT_FALSE(delegate_->AcceptDrag(none, 0));

    // A server's item dropped on a folder of this disk is downloaded there.
    String2502 localURL;
    BuildURL(localURL, kProtocolFile, kActionLI, String255(""), String2502(folder_ + "/"), String255(""),
             String255(""), kURLPasswordMode);
    Show(localURL.Str().c_str(), {});
    EntryDrag remote;
    remote.Add(On(Entry("pub/a.txt"), "files.example.com"));
    EXPECT_TRUE(delegate_->AcceptDrag(remote, 0));
    EXPECT_TRUE(delegate_->ReceiveDrag(remote, 0));
    // The line has no arrow: a download names the server path, and Capture finds neither a new
    // name nor a copy destination in it.
    EXPECT_EQ(Sent(), "Ftch pub/a.txt\n");
    // A web listing takes no drops.
    String2502 webURL;
    BuildURL(webURL, kProtocolHTTP, kActionLI, String255("files.example.com"), String2502("pub/"),
             String255(""), String255(""), kURLPasswordMode);
    Show(webURL.Str().c_str(), {});
    // The folder of this disk has just accepted this same drag, so the refusal comes from the
    // listing and not from what is dragged.
    EXPECT_FALSE(delegate_->AcceptDrag(remote, 0));
}

TEST_F(ListingDrops, TenThousandFilesFromTheFileManagerGiveOneUploadEachAndDevicesAreLeftOut) {
    Show("fLI ftp://vltest@files.example.com/pub/", {});
    QList<QUrl> urls;
    for (int i = 0; i < 10000; ++i) {
        const std::string path = folder_ + "/f" + std::to_string(i);
        std::ofstream(path) << i;
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    }
    // The device comes last, which makes 10,001 URLs for the 10,000 uploads expected below.
    urls << QUrl::fromLocalFile(QStringLiteral("/dev/null"));
    QMimeData mime;
    mime.setUrls(urls);
    DragRef drag = DragFromMimeData(&mime);
    ASSERT_NE(drag, nullptr);
    EXPECT_TRUE(delegate_->AcceptDrag(drag, 0));
    // The device is refused (and told, here without a window as a failure).
    EXPECT_FALSE(delegate_->ReceiveDrag(drag, 0));
    DisposeDrag(drag);
    // ASSERT and not EXPECT, because front() and back() below need a list that is not empty.
    ASSERT_EQ(gRequests.size(), 10000u);
    EXPECT_EQ(gRequests.front().path, "pub/f0");
    EXPECT_EQ(gRequests.back().path, "pub/f9999");
    for (const Request& r : gRequests)
        ASSERT_EQ(r.id, "Stor");
}

TEST_F(ListingDrops, PasteTakesFilesAndListingOrDownloadBookmarksOnlyIntoAServer) {
    Show("fLI ftp://vltest@files.example.com/pub/", {});
    const FileInfo local = LocalEntry("copied.txt");
    // Copied text, even a URL, is nothing to paste.
    QGuiApplication::clipboard()->setText(QStringLiteral("ftp://files.example.com/pub/x"));
    EXPECT_FALSE(delegate_->CanPaste());
    // The command is called although CanPaste said no, to show that it sends nothing by itself
    // either.
    delegate_->DoPaste();
    EXPECT_EQ(Sent(), "");

    String2502 copiedURL;
    FileInfoURL(local, copiedURL);
    // One bookmark of each sort: a folder to list, an upload, a download with an encoded space and
    // a file of this disk. The space stays "%20" in both URLs of the copy, and the local file
    // becomes an upload that names only its new path.
    CopyBookmarks({"fLI ftp://me@other.example.com/srv/reports/", "fUP ftp://me@other.example.com/srv/in/",
                   "fDN ftp://me@other.example.com/srv/a%20b.txt", copiedURL.Str()});
    EXPECT_TRUE(delegate_->CanPaste());
    delegate_->DoPaste();
    // The upload bookmark is passed over; the others go to the listed folder.
    EXPECT_EQ(
        Sent(),
        "Cobj ftp://me@other.example.com/srv/reports/ -> ftp://vltest@files.example.com/pub/reports/\n"
        "Cobj ftp://me@other.example.com/srv/a%20b.txt -> ftp://vltest@files.example.com/pub/a%20b.txt\n"
        "Stor pub/copied.txt\n");

    // Nothing is pasted into a listing of this disk.
    String2502 localURL;
    BuildURL(localURL, kProtocolFile, kActionLI, String255(""), String2502(folder_ + "/"), String255(""),
             String255(""), kURLPasswordMode);
    Show(localURL.Str().c_str(), {local});
    // The test puts nothing new on the clipboard after the paste above, so it is the listing of
    // this disk that refuses.
    EXPECT_FALSE(delegate_->CanPaste());
}

TEST_F(ListingDrops, RevealShowsTheFirstSelectedItemOrTheFolderOfThisDiskOnly) {
    gPaneServices.revealInFileManager = RecordReveal;
    Show("fLI ftp://vltest@files.example.com/pub/", {On(Entry("pub/a.txt"), "files.example.com")});
    EXPECT_FALSE(delegate_->CanRevealInFinder());
    const FileInfo one = LocalEntry("one.txt"), two = LocalEntry("two.txt");
    String2502 localURL, oneURL, twoURL;
    BuildURL(localURL, kProtocolFile, kActionLI, String255(""), String2502(folder_ + "/"), String255(""),
             String255(""), kURLPasswordMode);
    Show(localURL.Str().c_str(), {one, two});
    EXPECT_TRUE(delegate_->CanRevealInFinder());
    // Nothing is selected yet, so this reveals the listed folder, which is gRevealed[0] below.
    delegate_->DoRevealInFinder();
    FileInfoURL(one, oneURL);
    FileInfoURL(two, twoURL);
    // The items are given in reverse. The check below asks SelectedListingItems which one comes
    // first, so it does not depend on the order of this array.
    const std::vector<DataBrowserItemID> both = {Find(twoURL.Str()), Find(oneURL.Str())};
    browser_->SetSelection(2, both.data());
    delegate_->DoRevealInFinder();
    // Two calls give two reveals: the second shows one item although two are selected.
    ASSERT_EQ(gRevealed.size(), 2u);
    String2502 path;
    FileSpecToPath(gRevealed[0], path);
    EXPECT_EQ(std::filesystem::path(path.Str()), std::filesystem::path(folder_));
    FileSpecToPath(gRevealed[1], path);
    String2502 first;
    GetListingItemName(SelectedListingItems(browser_).front(), first);
    EXPECT_EQ(std::filesystem::path(path.Str()).filename().string(), first.Str());
}

TEST_F(ListingDrops, ThePreviewFetchesOnlyServerFilesSmallEnoughToShow) {
    FileInfo small = On(Entry("pub/small.txt"), "files.example.com");
    // 2 << 30 is 2,147,483,648, one more than a 32-bit signed integer holds, so the shift is done
    // in SInt64.
    FileInfo huge = On(Entry("pub/huge.iso", false, SInt64(2) << 30), "files.example.com");
    FileInfo unknown = On(Entry("pub/unknown.bin", false, -1), "files.example.com");
    FileInfo folder = On(Entry("pub/d", true), "files.example.com");
    Show("fLI ftp://vltest@files.example.com/pub/", {small, huge, unknown, folder});
    // Nothing selected: the panel opens on no items.
    EXPECT_TRUE(delegate_->CanQuickLook());
    delegate_->ToggleQuickLook();
    EXPECT_TRUE(VLIsQuickLookPanelVisible());
    delegate_->ToggleQuickLook();
    EXPECT_FALSE(VLIsQuickLookPanelVisible());
    EXPECT_EQ(Sent(), "");

    // A 2 GiB server file is not fetched: the panel says it has no preview.
    String2502 hugeURL;
    FileInfoURL(huge, hugeURL);
    browser_->SelectOnly(Find(hugeURL.Str()));
    delegate_->ToggleQuickLook();
    // The panel must have a preview before the lines below look into it.
    ASSERT_NE(VLQuickLookPanelPreview(), nullptr);
    EXPECT_EQ(VLQuickLookPanelPreview()->ShownKind(), VLPreviewKind::Nothing);
    EXPECT_FALSE(VLQuickLookPanelPreview()->Explanation().isEmpty());
    // Closes the panel, so that the next toggle opens it again for the new selection.
    delegate_->ToggleQuickLook();
    EXPECT_EQ(Sent(), "");

    std::vector<DataBrowserItemID> all;
    for (const auto& [name, item] : lptest::Children(browser_))
        all.push_back(item);
    // With all four entries selected only small.txt is fetched. The 2 GiB file, the file with a
    // size of -1 and the folder give no request.
    browser_->SetSelection(UInt32(all.size()), all.data());
    delegate_->ToggleQuickLook();
    EXPECT_TRUE(VLIsQuickLookPanelVisible());
    EXPECT_EQ(Sent(), "Ftch pub/small.txt\n");
}

} // namespace
