// The collection panes as the windows open them by class: what each shows
// and allows, how its rows follow the bookmark notices, and what the user's
// drops, pastes, renames, opens and deletes do to the collections; pictures
// of a Bookmarks pane and of the Bonjour pane for a person to look at (light,
// dark, pixel ratio 2), what a screen reader hears of them and that Tab
// reaches their list; and the strip behind a row of buttons.
#include "browser/BookmarkCollectionViews.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "HIToolbox/Mnemonics.h"
#include "app/FileManagers.h"
#include "browser/BrowserTestSupport.h"
#include "browser/ButtonBackground.h"
#include "listingviews/IconView.h"
#include "protocols/listing/MyIcons.h"
#include "core/MyStrings.h"
#include "model/BookmarkNotifications.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "windows/BookmarkPasteboard.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies through a String2502 and leaves the reference with the caller, who still has to release
// it if it owns it. A null reference skips the conversion, so a getter that found nothing can be
// passed straight in.
std::string Text(CFStringRef text) {
    String2502 s;
    if (text != nullptr)
        CFStringToPascalString(text, s);
    return s.Str();
}

// The title getter hands over a reference of its own, so it is released here once the text is
// copied. SafeCFRelease is used because the title may be null.
std::string TitleOf(CFDictionaryRef record) {
    CFStringRef title = BookmarkGetTitle(record);
    std::string text = Text(title);
    SafeCFRelease(title);
    return text;
}

// Makes a record that belongs to no folder yet and posts no notice. The caller owns the result and
// releases it, usually after a folder has taken it in. A null url gives a record without a URL.
BookmarkRecord NewTitled(const std::string& title, const char* url) {
    BookmarkRecord r = url != nullptr ? NewBookmarkRecordWithURL(String2502(url)) : NewBookmarkRecord();
    // The length is passed explicitly, so the whole std::string is used whatever it contains. The
    // bytes must be valid UTF-8: otherwise the string comes back null, and the CFRelease below
    // does not accept null.
    CFStringRef t = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(title.data()),
                                            CFIndex(title.size()), kCFStringEncodingUTF8, false);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    return r;
}

// Adds a bookmark (or, without URL, a folder) as any part of the program
// does: the record goes in, then the notice. The folder keeps the record.
BookmarkRecord Add(BookmarkRecord folder, const std::string& title, const char* url = nullptr) {
    BookmarkRecord r = NewTitled(title, url);
    // Appending a null child gives the record its empty list of children, which makes it a folder.
    // This happens before it joins its parent, so listeners to the notice already find a folder.
    if (url == nullptr)
        BookmarkAppendChild(r, nullptr);
    BookmarkAppendChild(folder, r);
    PostBookmarkWasAdded(folder, r);
    // Drops the reference from creation, leaving the parent folder as the holder. The pointer
    // returned is therefore borrowed, and is good only while the record stays in some folder or is
    // retained.
    CFRelease(r);
    return r;
}

// Two bookmarks of equal content, each a record of its own: an exact copy,
// as a drag with the option key makes one before its identity is renewed,
// or a file read twice.
void AddTwins(BookmarkRecord folder, BookmarkRecord& first, BookmarkRecord& second) {
    first = Add(folder, "Twin", "fLI ftp://twin.example/");
    // The copy is equal in content, so only the pointer tells the two records apart. The tests
    // that use these twins therefore compare addresses, never titles or URLs.
    second = CopyBookmark(first);
    BookmarkAppendChild(folder, second);
    PostBookmarkWasAdded(folder, second);
    CFRelease(second);
}

// Deletes a record as another part of the program would: a notice before, the removal, then a
// notice after. Panes rely on both notices, so a removal without them would leave their rows
// behind.
void Remove(BookmarkRecord folder, CFDictionaryRef record) {
    // The folder may hold the last reference. Without this retain the record could be freed by the
    // removal and then be passed, dead, to the second notice.
    CFRetain(record);
    PostBookmarkWillBeDeleted(folder, record);
    // The record is looked for by address, not by equality, so of two equal bookmarks the one
    // given is removed. The loop stops at once because the removal shifts the later indexes.
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0; i < CFArrayGetCount(children); ++i)
        if (CFArrayGetValueAtIndex(children, i) == record) {
            BookmarkRemoveChildAtIndex(folder, i);
            break;
        }
    PostBookmarkWasDeleted(folder, record);
    CFRelease(record);
}

// Lists the direct children in the order the collection stores them, which is the order of adding
// and not the sorted order that Rows gives. A record without a list of children yields an empty
// result.
std::vector<std::string> Titles(CFDictionaryRef folder) {
    std::vector<std::string> out;
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i)
        out.push_back(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))));
    return out;
}

VLBookmarksViewDelegate* DelegateOf(VLBookmarksView* pane) {
    return pane->GetBookmarksDelegate();
}

// The rows in display order, a child indented by two blanks a level.
std::vector<std::string> Rows(VLBookmarksView* pane) {
    // ForEachRow takes a plain function and a context pointer, so its lambda can capture nothing.
    // This struct carries the delegate in and the collected rows out.
    struct Walk {
        VLBookmarksViewDelegate* delegate;
        std::vector<std::string> rows;
    } walk{DelegateOf(pane), {}};
    pane->GetBrowser()->ForEachRow(
        [](MyDataBrowser*, DataBrowserItemID item, void* context) {
            auto* w = static_cast<Walk*>(context);
            // Climbs from the item to the top, where the parent is 0, and adds two blanks for each
            // step. A top-level row has parent 0 and gets none; "Inner" in an open top-level
            // folder has one parent and becomes "  Inner".
            std::string indent;
            for (DataBrowserItemID p = w->delegate->GetParent(item); p != 0; p = w->delegate->GetParent(p))
                indent += "  ";
            w->rows.push_back(indent + TitleOf(w->delegate->RecordOf(item)));
        },
        &walk);
    return walk.rows;
}

using Lines = std::vector<std::string>;

// Builds the answer that AnswerNextWait plays when the next alert waits. It stores the alert's
// text in question and then clicks the button with the given title. Both pointers are captured by
// value, so what they point to must live until the alert has been answered.
UserAnswer ClickAlert(const char* title, std::string* question) {
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        *question = box->text().toStdString();
        // Button texts may carry a mnemonic mark, so they are compared without it; otherwise
        // "Delete" could miss its own button.
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        // The alert is closed even when the button is missing. The code that waits on it would
        // otherwise never continue, and the test would hang instead of failing.
        box->reject();
    };
}

// One call of the open hook, as its arguments were. The title is copied as text, so the entry
// stays readable after the bookmark itself is gone.
struct OpenedBookmark {
    std::string title;
    Boolean newTab, newWindow, select;
    void* origin;
};
// The hook is a plain function without a context, so its calls are gathered in a global. SetUp
// empties it, which keeps one test from counting the opens of another.
std::vector<OpenedBookmark> gOpened;

// Takes the place of the application's open procedure while a test has it in OpenBookmarkHook. It
// notes the call and opens nothing.
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select, void* origin) {
    gOpened.push_back({TitleOf(bookmark), newTab, newWindow, select, origin});
    return -1;
}

// Makes a drag of one item in one flavor, as another program would offer it, with no bookmark data
// of the program's own. The result is null when the drag or its pasteboard cannot be had;
// otherwise the caller ends it with DisposeDrag.
DragRef NewDragWithText(const char* flavor, const std::string& text) {
    DragRef drag = nullptr;
    PasteboardRef board = nullptr;
    if (NewDrag(&drag) != noErr || GetDragPasteboard(drag, &board) != noErr)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    CFStringRef type = CFStringCreateWithCString(nullptr, flavor, kCFStringEncodingUTF8);
    // An item identifier is only a token that distinguishes the items of one pasteboard. With a
    // single item, the number 1 cast to the pointer type is enough, and nothing dereferences it
    // here.
    PasteboardPutItemFlavor(board, reinterpret_cast<PasteboardItemID>(uintptr_t(1)), type, data, 0);
    CFRelease(type);
    CFRelease(data);
    return drag;
}

// Adds an entry described by name, domain and service type instead of a URL. These are set before
// the append and the notice, so a pane that reacts to the notice finds the entry complete.
void AddServer(const char* name) {
    BookmarkRecord entry = NewBookmarkRecord();
    CFStringRef t = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    BookmarkSetTitle(entry, t);
    CFRelease(t);
    BookmarkSetDomain(entry, CFSTR("local."));
    BookmarkSetServiceType(entry, CFSTR("_ssh._tcp."));
    BookmarkAppendChild(GetBonjourCollection(), entry);
    PostBookmarkWasAdded(GetBonjourCollection(), entry);
    CFRelease(entry);
}

// Gives the mean lightness of a picture between 0 and 1, which is enough to tell a dark picture
// from a light one. Every third pixel of every third row is read, about one in nine. A picture
// that does not load has no rows, and the result is then 0 instead of a division by zero.
double Lightness(const std::string& path) {
    QImage image(QString::fromStdString(path));
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            sum += image.pixelColor(x, y).lightnessF();
            n++;
        }
    return n ? sum / n : 0;
}

// The collections, hooks and queued answers are shared by the whole process, so the fixture puts
// them back around each test. Tests may count on empty collections, no open main windows and no
// hooks when they begin.
class CollectionPanes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        UseTestAppearance();
        // The program's icons, as its start-up registers them.
        static const bool icons = [] {
            // The initialiser of a static runs once, so the icons are registered for the first
            // test only and the later ones reuse its result. Should it fail, the assertion below
            // stops each test in SetUp.
            SInt32 code = 0;
            return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
        }();
        ASSERT_TRUE(icons);
        // The list holds the getters themselves, and each is called in the loop. Records left by
        // an earlier test would show up as extra rows in the next one.
        for (auto collection : {GetBookmarksCollection, GetBookmarksBarCollection, GetAutoUploadsCollection,
                                GetScheduledBookmarksCollection, GetNetDisksCollection, GetBonjourCollection})
            BookmarkRemoveAllChildren(collection());
        gOpened.clear();
    }
    // The windows close first, so the panes are gone before the hooks they call are cleared.
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        UseTestAppearance();
        OpenBookmarkHook = nullptr;
        EditBookmarksHook = nullptr;
        // An answer still queued means that an alert the test expected never came. The queue is
        // then cleared, so the leftover cannot answer an alert in the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // A pane of the class opened as the windows open one, in a window of its
    // own; the window holds it.
    static VLBookmarksView* Open(CFStringRef classID, CFDictionaryRef folder = nullptr) {
        // A null folder shows the whole collection of the class, otherwise the pane shows that
        // folder. Posted events are handled before the return, so callers meet a finished pane.
        // The cast gives null for a failed open or a view of another class, which is why callers
        // check the result.
        VarnlodeView* pane = OpenViewOfClass(classID, folder, false, true, true, nullptr);
        SettlePostedEvents();
        return dynamic_cast<VLBookmarksView*>(pane);
    }
    // The same at the size the pictures are taken at.
    static VLBookmarksView* OpenSized(CFStringRef classID, VarnlodeWindow*& window) {
        VLBookmarksView* pane = Open(classID);
        // The window is found as the front one, which holds for the window just opened. On failure
        // window may be left unset, so callers look at the returned pane first.
        if (pane == nullptr || !FindFrontVarnlodeWindow(window))
            return nullptr;
        // A Rect is given as top, left, bottom, right. These numbers make a content area 820 - 80
        // = 740 wide and 480 - 80 = 400 high.
        Rect bounds{80, 80, 480, 820};
        SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
        SettlePostedEvents();
        return pane;
    }
};

TEST_F(CollectionPanes, EachClassShowsItsCollectionUnderItsTitleWithItsRights) {
    // The three rights are separate. rename covers editing an item, changes covers new folders and
    // moves out by drag, and remove covers deleting. Auto Uploads, for example, can be renamed and
    // deleted from but takes no new folder, while Bonjour allows none of the three.
    struct Case {
        const CollectionPaneKind& kind;
        const char* title;
        const char* place;
        bool rename, changes, remove;
    } cases[] = {
        {kBookmarksPaneKind, "Bookmarks", "qOT varnlode://bookmarks/", true, true, true},
        {kBookmarksBarPaneKind, "Bookmarks Bar", "qOT varnlode://bookmarksbar/", true, true, true},
        {kAutoUploadsPaneKind, "Auto Uploads", "qOT varnlode://autouploads/", true, false, true},
        {kScheduledBookmarksPaneKind, "Scheduled Bookmarks", "qOT varnlode://scheduledbookmarks/", true,
         false, true},
        {kNetDisksPaneKind, "Net Disks", "qOT varnlode://netdisks/", true, false, true},
        {kBonjourPaneKind, "Bonjour", "qOT varnlode://bonjour/", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        BookmarkRecord collection = c.kind.collection();
        Add(collection, "Site", "fLI ftp://example.org/pub/");
        VLBookmarksView* pane = Open(c.kind.classID);
        ASSERT_NE(pane, nullptr);
        CFStringRef id = pane->CopyClassID();
        EXPECT_EQ(CFStringCompare(id, c.kind.classID, 0), kCFCompareEqualTo);
        SafeCFRelease(id);
        CFStringRef title = pane->GetTitle();
        EXPECT_EQ(Text(title), c.title);
        SafeCFRelease(title);
        BookmarkRecord own = pane->CopyPaneBookmark();
        // The pane's own bookmark holds its address with the code in front, so the comparison
        // covers the whole stored text and not just the varnlode address.
        String2502 url;
        EXPECT_TRUE(BookmarkGetURL(own, url));
        EXPECT_EQ(url.Str(), c.place);
        SafeCFRelease(own);
        // Two panes of one class share a browser state under the class id.
        CFStringRef key = pane->GetBrowser()->UserStateKey();
        EXPECT_EQ(Text(key), std::string("MyDataBrowser ") + Text(c.kind.classID));
        SafeCFRelease(key);

        EXPECT_EQ(Rows(pane), Lines{"Site"});
        VLBookmarksViewDelegate* d = DelegateOf(pane);
        // Guards against a collection without a list of children, where indexing would fail.
        // ItemOf then gets null, and the assertion below reports the missing item.
        DataBrowserItemID site = d->ItemOf(
            BookmarkGetChildren(collection) != nullptr
                ? static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(collection), 0))
                : nullptr);
        ASSERT_NE(site, 0u);
        EXPECT_EQ(bool(d->IsEditable(site)), c.rename);
        EXPECT_EQ(bool(d->CanDeleteItem(site)), c.remove);
        EXPECT_EQ(bool(d->CanNewFolder()), c.changes);
        // IsEditable and CanDeleteItem are asked about a given item, but CanEdit and CanDelete
        // judge the selection. The row must be selected before the next two checks mean anything.
        pane->GetBrowser()->SelectOnly(site);
        EXPECT_EQ(bool(d->CanEdit()), c.rename);
        EXPECT_EQ(bool(d->CanDelete()), c.remove);
        // A drag out carries a reference (a move) only where changes are
        // allowed; everywhere a copy of the bookmark.
        DragRef drag = nullptr;
        ASSERT_EQ(NewDrag(&drag), noErr);
        EXPECT_TRUE(d->AddDragItem(drag, site));
        EXPECT_EQ(bool(DragHasBookmarkReferences(drag)), c.changes);
        EXPECT_TRUE(DragHasBookmarkOrURL(drag));
        DisposeDrag(drag);
        // Each case looks at one pane only, so its window goes before the next class is opened.
        bwtest::CloseAllMainWindows();
    }
}

TEST_F(CollectionPanes, RowsFollowAddsRemovesMovesRenamesAndOpenFolders) {
    BookmarkRecord root = GetBookmarksCollection();
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    MyDataBrowser* browser = pane->GetBrowser();
    // The steps below capture these by reference and fill them as they run. ItemOf is therefore
    // called when a step acts, not when the table is built and the records do not exist yet.
    BookmarkRecord folder = nullptr, beta = nullptr, alpha = nullptr, inner = nullptr;
    // The steps form one story: each starts from the state the one before it left, and rows is the
    // whole display afterwards. A step added, dropped or moved changes what all later steps must
    // expect.
    struct Step {
        const char* what;
        std::function<void()> act;
        Lines rows;
    } steps[] = {
        {"nothing yet", [] {}, {}},
        {"an add", [&] { beta = Add(root, "Beta", "fLI ftp://beta.example/"); }, {"Beta"}},
        {"an add sorted by name, case ignored",
         [&] { alpha = Add(root, "alpha", "sLI sftp://alpha.example/"); },
         {"alpha", "Beta"}},
        {"a folder, closed",
         [&] {
             // The folder receives its child while its row is closed, so "Inner" must stay hidden
             // until the next step opens it.
             folder = Add(root, "Folder");
             inner = Add(folder, "Inner", "fLI ftp://inner.example/");
         },
         {"alpha", "Beta", "Folder"}},
        {"the folder opened",
         [&] { browser->OpenContainer(d->ItemOf(folder)); },
         {"alpha", "Beta", "Folder", "  Inner"}},
        {"a move into the folder by drag",
         [&] {
             // Goes through a drag as the browser does: fill it from the row, ask whether the
             // target accepts it, then deliver it. Bookmarks allows changes, so the drag carries a
             // reference and the drop moves Beta out of the root instead of copying it.
             DragRef drag = nullptr;
             NewDrag(&drag);
             d->AddDragItem(drag, d->ItemOf(beta));
             EXPECT_TRUE(d->AcceptDrag(drag, d->ItemOf(folder)));
             EXPECT_TRUE(d->ReceiveDrag(drag, d->ItemOf(folder)));
             DisposeDrag(drag);
         },
         {"alpha", "Folder", "  Beta", "  Inner"}},
        {"a rename in place",
         [&] { EXPECT_TRUE(d->RenameItem(d->ItemOf(alpha), kBookmarkNameProperty, String255("Zed"))); },
         {"Folder", "  Beta", "  Inner", "Zed"}},
        {"a rename of another column changes nothing",
         [&] { EXPECT_FALSE(d->RenameItem(d->ItemOf(alpha), kBookmarkURLProperty, String255("x"))); },
         {"Folder", "  Beta", "  Inner", "Zed"}},
        {"a remove made elsewhere", [&] { Remove(folder, inner); }, {"Folder", "  Beta", "Zed"}},
        {"the folder closed", [&] { browser->CloseContainer(d->ItemOf(folder)); }, {"Folder", "Zed"}},
        {"an add into the closed folder shows nothing",
         [&] { Add(folder, "Late", "fLI ftp://late.example/"); },
         {"Folder", "Zed"}},
        {"reopened, it shows what it holds",
         [&] { browser->OpenContainer(d->ItemOf(folder)); },
         {"Folder", "  Beta", "  Late", "Zed"}},
        {"another collection's news changes nothing",
         [&] { Add(GetBookmarksBarCollection(), "Elsewhere", "fLI ftp://else.example/"); },
         {"Folder", "  Beta", "  Late", "Zed"}},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(Rows(pane), s.rows) << s.what;
    }
    // The stored order differs from the rows. The root held Beta, alpha, Folder; Beta moved out
    // and alpha became Zed in place, which leaves Zed before Folder although the pane sorts Folder
    // first. In the folder, Inner was removed and Late was appended behind Beta.
    EXPECT_EQ(Titles(root), (Lines{"Zed", "Folder"}));
    EXPECT_EQ(Titles(folder), (Lines{"Beta", "Late"}));
    // Folders and bookmarks each have an icon.
    for (BookmarkRecord r : {folder, beta}) {
        // Both the icon and the title come back as references the caller owns, so each is
        // released. The icon is released only if there is one, as it is the very thing under test.
        IconRef icon = nullptr;
        CFStringRef title = nullptr;
        d->CopyItemTitleAndIcon(d->ItemOf(r), icon, title);
        EXPECT_NE(icon, nullptr) << TitleOf(r);
        SafeCFRelease(title);
        if (icon != nullptr)
            ReleaseIconRef(icon);
    }
}

TEST_F(CollectionPanes, EachColumnSortsByItsTextAndAnyOtherByItem) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord listing = Add(root, "b listing", "sLI sftp://z.example/");
    BookmarkRecord download = Add(root, "a download", "fDN ftp://y.example/file");
    // The folder's name sorts last, but it has neither action nor URL, and empty text sorts first
    // in those columns. That makes its cases show which column was really compared.
    BookmarkRecord folder = Add(root, "c folder");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    const DataBrowserItemID l = d->ItemOf(listing), dn = d->ItemOf(download), f = d->ItemOf(folder);
    // before is the expected answer to whether a stands ahead of b. Some pairs put the later item
    // first and expect false, so a comparison that said yes to everything would fail.
    struct Case {
        DataBrowserPropertyID property;
        DataBrowserItemID a, b;
        bool before;
    } cases[] = {
        {kBookmarkNameProperty, dn, l, true}, // "a download" < "b listing"
        {kBookmarkNameProperty, f, l, false},
        {kBookmarkActionProperty, dn, l, true}, // "Download" < "List"
        {kBookmarkActionProperty, f, dn, true}, // a folder has no kind: empty first
        {kBookmarkURLProperty, dn, l, true},    // ftp:// < sftp://
        {kBookmarkURLProperty, l, f, false},
        {1100, l, dn, l < dn}, // another column: by item
        {1100, dn, l, dn < l},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(d->CompareItems(c.a, c.b, c.property)), c.before)
            << c.property << " " << c.a << " " << c.b;
    // Nothing selected, nothing to edit.
    pane->GetBrowser()->DeselectAll();
    EXPECT_FALSE(d->CanEdit());
    EXPECT_FALSE(d->CanDelete());
}

TEST_F(CollectionPanes, ARenamePostsOneChangeWithTheItemsFolder) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord folder = Add(root, "Folder");
    BookmarkRecord inside = Add(folder, "Inside", "fLI ftp://inside.example/");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // The bookmark sits one level down, so its folder is opened to give it a row before it is
    // renamed.
    pane->GetBrowser()->OpenContainer(d->ItemOf(folder));
    // The observer is a plain function, so the address of this struct travels as the observer
    // pointer and brings the count and the sender back.
    struct Heard {
        int count = 0;
        const void* object = nullptr;
    } heard;
    // The null object asks for the notice from any sender. A notice posted for the wrong folder is
    // thus still heard, and shows up in the comparison of heard.object.
    CFNotificationCenterAddObserver(
        CFNotificationCenterGetLocalCenter(), &heard,
        [](CFNotificationCenterRef, void* observer, CFNotificationName, const void* object, CFDictionaryRef) {
            auto* h = static_cast<Heard*>(observer);
            h->count++;
            h->object = object;
        },
        kVLBookmarkDidChangeNotification, nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    // Names from outside as they come: a line break, and 4,096 bytes.
    const std::string lines = "first line\nsecond line";
    EXPECT_TRUE(d->RenameItem(d->ItemOf(inside), kBookmarkNameProperty, String2502(lines)));
    // The centre holds the address of a local variable. It has to be taken off before heard goes
    // out of scope, or a later rename would write through a dead pointer.
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &heard);
    EXPECT_EQ(heard.count, 1);
    // The notice names the folder that directly holds the item, not the renamed item and not the
    // root collection. A pane can tell from it which list to refresh.
    EXPECT_EQ(heard.object, folder);
    EXPECT_EQ(TitleOf(inside), lines);
}

TEST_F(CollectionPanes, TenThousandBookmarksAndNamesEmptyLongOrBrokenAcrossLines) {
    BookmarkRecord root = GetBookmarksCollection();
    std::string longName;
    for (int i = 0; i < 2048; ++i)
        longName += "\xC3\xA9"; // 4,096 bytes, a two-byte letter each
    // These records go in before a pane is open and without a notice, so the pane has to find them
    // by reading the collection when it opens. The three odd names take indexes 0 to 2, which the
    // cases further down depend on.
    for (const std::string& title : {std::string(), longName, std::string("two\nlines")}) {
        BookmarkRecord r = NewTitled(title, "fLI ftp://odd.example/");
        BookmarkAppendChild(root, r);
        CFRelease(r);
    }
    for (int i = 0; i < 10000; ++i) {
        BookmarkRecord r = NewTitled("site " + std::to_string(i), "fLI ftp://many.example/");
        BookmarkAppendChild(root, r);
        CFRelease(r);
    }
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // The count is the 3 odd names plus the 10,000 numbered sites.
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 10003u);
    Lines rows = Rows(pane);
    ASSERT_EQ(rows.size(), 10003u);
    // Digit runs sort by value.
    auto at = [&](const std::string& t) { return std::find(rows.begin(), rows.end(), t) - rows.begin(); };
    // Compared letter by letter, "site 10" would come before "site 9", because 1 is less than 9.
    // The row positions show that the numbers 9 and 10 are compared instead.
    EXPECT_LT(at("site 9"), at("site 10"));
    EXPECT_LT(at("site 999"), at("site 1000"));

    CFArrayRef children = BookmarkGetChildren(root);
    // identityBytes is the length expected in a String255, which holds at most 255 bytes. The long
    // name consists of two-byte letters, so 127 of them fit, 254 bytes, and the last byte stays
    // free rather than take half a letter. "two\nlines" is 9 bytes and fits whole.
    struct Case {
        CFIndex index;
        size_t identityBytes;
    } cases[] = {{0, 0}, {1, 254}, {2, 9}};
    for (const Case& c : cases) {
        DataBrowserItemID item =
            d->ItemOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, c.index)));
        ASSERT_NE(item, 0u);
        IconRef icon = nullptr;
        String255 name;
        d->GetItemIdentity(item, icon, name);
        // The short name never ends inside a letter.
        EXPECT_EQ(name.length, c.identityBytes) << c.index;
        EXPECT_NE(icon, nullptr);
        if (icon != nullptr)
            ReleaseIconRef(icon);
    }
    // The long name is kept whole in the record and its column.
    CFStringRef whole = nullptr;
    IconRef icon = nullptr;
    d->CopyItemTitleAndIcon(d->ItemOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, 1))),
                            icon, whole);
    // CFString counts UTF-16 units, not bytes. The 2,048 letters take 4,096 bytes in UTF-8 but one
    // unit each here, so 2048 means that nothing was cut.
    EXPECT_EQ(CFStringGetLength(whole), 2048);
    SafeCFRelease(whole);
    if (icon != nullptr)
        ReleaseIconRef(icon);

    // Deleting two of them goes without a question. (Every change rewrites
    // the collection files, ten thousand bookmarks each time, so two keep
    // the test short.)
    std::vector<DataBrowserItemID> few;
    for (CFIndex i = 3; i < 5; ++i)
        few.push_back(d->ItemOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))));
    pane->GetBrowser()->SetSelection(UInt32(few.size()), few.data());
    // WaitsBegun is compared before and after. An unchanged count shows that no alert came up,
    // even one that closed again at once.
    UInt32 waits = WaitsBegun();
    d->DoDelete();
    EXPECT_EQ(WaitsBegun(), waits);
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(root)), 10001);
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 10001u);
}

// Reveal on a bookmark of a local item goes to the file manager the user
// chose, started on the item's folder; a remote bookmark offers nothing.
// The file manager is the test's own: a program that writes down its
// arguments, in a private applications folder.
TEST_F(CollectionPanes, RevealShowsALocalBookmarksFolderInTheChosenFileManager) {
    const std::string root = vltest::MakeTempFolder("reveal-bookmark");
    // The folder has a blank in its name on purpose: the path has to survive the bookmark's URL,
    // the command line and the script as a single argument.
    const std::string apps = root + "/data/applications", folder = root + "/a folder";
    ASSERT_EQ(system(("mkdir -p '" + apps + "' '" + folder + "'").c_str()), 0);
    vltest::WriteWholeFile(folder + "/some file.txt", "x");
    const std::string script = root + "/files.sh", out = root + "/files.out";
    // The script prints one argument per line into a .part file and then renames it. The rename
    // makes files.out appear complete in one step, so the loop that waits for the file cannot read
    // half of it.
    vltest::WriteWholeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out +
                                       ".part'\nmv '" + out + ".part' '" + out + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    // Programs are looked up in the applications folder under XDG_DATA_HOME, so this entry makes
    // the script a known file manager. Its name without .desktop is the id that is set as the
    // default below, and %f stands for the path to open.
    vltest::WriteWholeFile(apps + "/org.test.Files.desktop",
                           "[Desktop Entry]\nType=Application\nName=Test Files\nExec=\"" + script +
                               "\" %f\n");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The value is copied into a string because the pointer from getenv need not stay valid once
    // setenv changes the variable.
    const std::string savedDataHome = dataHome != nullptr ? dataHome : "";
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    SetDefaultFileManager(CFSTR("org.test.Files"));

    String2502 url(("file://" + folder + "/some%20file.txt").c_str());
    PrefixURLCode(url, kProtocolFile, kActionDN);
    BookmarkRecord bookmarks = GetBookmarksCollection();
    BookmarkRecord local = Add(bookmarks, "Local", url.Str().c_str());
    BookmarkRecord remote = Add(bookmarks, "Remote", "fLI ftp://remote.example/");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // The remote bookmark is tried first, with nothing else selected, since the answer depends on
    // the selection.
    DataBrowserItemID item = d->ItemOf(remote);
    pane->GetBrowser()->SetSelection(1, &item);
    EXPECT_FALSE(d->CanRevealInFinder());
    item = d->ItemOf(local);
    pane->GetBrowser()->SetSelection(1, &item);
    EXPECT_TRUE(d->CanRevealInFinder());
    EXPECT_TRUE(
        bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kRevealInFileManagerCommand, true));
    QElapsedTimer clock;
    // The program runs as a process of its own, so the test looks for its output every 20 ms and
    // gives up after 10 seconds. The check below then reads "(not started)" instead of a missing
    // file.
    clock.start();
    while (access(out.c_str(), F_OK) != 0 && clock.elapsed() < 10000)
        QThread::msleep(20); // the started program's file is what ends the wait
    // Exactly one line is expected: the folder and not the file in it. If the blank had split the
    // path, the script would have written two lines.
    EXPECT_EQ(access(out.c_str(), F_OK) == 0 ? vltest::ReadWholeFile(out) : "(not started)", folder + "\n");

    // The preference and the environment belong to the whole process, so both are put back for
    // later tests. A variable that was unset or empty before is unset again.
    SetDefaultFileManager(CFSTR(""));
    if (savedDataHome.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
}

TEST_F(CollectionPanes, DeletingAFolderAsksFirstAndABookmarkDoesNot) {
    BookmarkRecord root = GetBookmarksCollection();
    // left is checked against both the stored titles and the rows, which works because "Folder"
    // and "Loose" were added in alphabetical order. The question counts bookmarks at every depth
    // but not subfolders: One and, inside Sub, Two make 2.
    struct Case {
        const char* select; // "folder", "both" or "bookmark"
        const char* answer; // nullptr: no question
        Lines left;
        const char* question;
    } cases[] = {
        {"folder",
         "Cancel",
         {"Folder", "Loose"},
         "Do you want to delete the folder \xE2\x80\x9C"
         "Folder\xE2\x80\x9D and the 2 bookmarks in it?"},
        {"folder",
         "Delete",
         {"Loose"},
         "Do you want to delete the folder \xE2\x80\x9C"
         "Folder\xE2\x80\x9D and the 2 bookmarks in it?"},
        {"both", "Cancel", {"Folder", "Loose"}, "Do you want to delete the 2 selected items?"},
        {"both", "Delete", {}, "Do you want to delete the 2 selected items?"},
        {"bookmark", nullptr, {"Folder"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select) + " " + (c.answer ? c.answer : "-"));
        // After a Cancel case the collection is still full, so each case empties and rebuilds it
        // before its pane opens.
        BookmarkRemoveAllChildren(root);
        BookmarkRecord folder = Add(root, "Folder");
        Add(folder, "One", "fLI ftp://one.example/");
        BookmarkRecord sub = Add(folder, "Sub");
        Add(sub, "Two", "fLI ftp://two.example/");
        BookmarkRecord loose = Add(root, "Loose", "fLI ftp://loose.example/");
        VLBookmarksView* pane = Open(kBookmarksPaneClassID);
        ASSERT_NE(pane, nullptr);
        VLBookmarksViewDelegate* d = DelegateOf(pane);
        std::vector<DataBrowserItemID> chosen;
        // "both" passes this test and the next one, so it selects the folder and the loose
        // bookmark; the other two words select one each.
        if (std::string(c.select) != "bookmark")
            chosen.push_back(d->ItemOf(folder));
        if (std::string(c.select) != "folder")
            chosen.push_back(d->ItemOf(loose));
        pane->GetBrowser()->SetSelection(UInt32(chosen.size()), chosen.data());
        std::string question;
        // The answer has to be queued before the command is sent, because the command does not
        // return until its alert has been answered.
        UInt32 waits = WaitsBegun();
        if (c.answer != nullptr)
            AnswerNextWait(ClickAlert(c.answer, &question));
        // The Delete key and the menu command take the same road.
        EXPECT_TRUE(bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kDeleteItemsCommand, true));
        // Comparing the number of waits catches a missing question as well as an unexpected or
        // second one. For the lone bookmark question is never written and stays empty, as its case
        // expects.
        EXPECT_EQ(WaitsBegun() - waits, c.answer != nullptr ? 1u : 0u);
        EXPECT_EQ(question, c.question);
        EXPECT_EQ(Titles(root), c.left);
        EXPECT_EQ(Rows(pane), c.left);
        bwtest::CloseAllMainWindows();
    }
}

TEST_F(CollectionPanes, DeletingOneOfTwoEqualBookmarksRemovesThatVeryOne) {
    BookmarkRecord root = GetBookmarksCollection(), first = nullptr, second = nullptr;
    AddTwins(root, first, second);
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // Both items are fetched before the delete. firstItem is used again afterwards to show that
    // the remaining row still leads to the remaining record.
    DataBrowserItemID firstItem = d->ItemOf(first), secondItem = d->ItemOf(second);
    // The second twin is chosen because a search by equality would stop at the first. Only a
    // search for the record itself removes the right one.
    pane->GetBrowser()->SelectOnly(secondItem);
    d->DoDelete();
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(root)), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(BookmarkGetChildren(root), 0), first);
    // The row left is the record left: renaming it renames the collection's.
    EXPECT_EQ(Rows(pane), Lines{"Twin"});
    EXPECT_TRUE(d->RenameItem(firstItem, kBookmarkNameProperty, String255("Kept")));
    EXPECT_EQ(Titles(root), Lines{"Kept"});
}

TEST_F(CollectionPanes, MovingOneOfTwoEqualBookmarksMovesThatVeryOne) {
    BookmarkRecord root = GetBookmarksCollection(), first = nullptr, second = nullptr;
    AddTwins(root, first, second);
    BookmarkRecord dest = Add(root, "Dest");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    // The later twin is dragged for the same reason: a lookup by content would take the first
    // record out of the root instead.
    ASSERT_TRUE(d->AddDragItem(drag, d->ItemOf(second)));
    EXPECT_TRUE(d->ReceiveDrag(drag, d->ItemOf(dest)));
    DisposeDrag(drag);
    // Each record in one folder only: the one dragged in the target, the
    // other where it was.
    ASSERT_EQ(CFArrayGetCount(BookmarkGetChildren(dest)), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(BookmarkGetChildren(dest), 0), second);
    EXPECT_EQ(Titles(root), (Lines{"Twin", "Dest"}));
    EXPECT_EQ(CFArrayGetValueAtIndex(BookmarkGetChildren(root), 0), first);
    // Dest is closed, so the twin that moved into it has no row. The one "Twin" shown is the
    // record that stayed in the root.
    EXPECT_EQ(Rows(pane), (Lines{"Dest", "Twin"}));
    EXPECT_NE(d->ItemOf(first), 0u);
}

TEST_F(CollectionPanes, DropsAndPastesTakeURLsWhereChangesAreAllowedAndNeverOtherText) {
    struct Case {
        const CollectionPaneKind& kind;
        const char* flavor;
        const char* data;
        bool accepted;
        Lines rows;
    } cases[] = {
        {kBookmarksPaneKind, "public.url", "sftp://example.org/srv/", true, {"srv"}},
        {kBookmarksBarPaneKind, "public.utf8-plain-text", "ftp://files.example.org/pub/", true, {"pub"}},
        {kBookmarksPaneKind, "public.utf8-plain-text", "not a place at all", false, {}},
        {kBookmarksPaneKind, "public.utf8-plain-text", "", false, {}},
        {kAutoUploadsPaneKind, "public.url", "sftp://example.org/srv/", false, {}},
        {kBonjourPaneKind, "public.url", "sftp://example.org/srv/", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flavor) + " " + c.data);
        VLBookmarksView* pane = Open(c.kind.classID);
        ASSERT_NE(pane, nullptr);
        VLBookmarksViewDelegate* d = DelegateOf(pane);
        DragRef drag = NewDragWithText(c.flavor, c.data);
        ASSERT_NE(drag, nullptr);
        // Only accepted cases are checked here, because a flavor alone does not decide: plain text
        // occurs both with a URL and with words that are none. The refusal has to show in
        // AcceptDrag, which is asked next.
        if (c.accepted) {
            EXPECT_TRUE(d->AreDragFlavorsAcceptable(drag));
        }
        // Item 0 stands for the list itself and not a row, so the drop goes to the collection the
        // pane shows.
        EXPECT_EQ(bool(d->AcceptDrag(drag, 0)), c.accepted);
        // A collection closed to changes is never dropped on (the browser
        // drops only where tracking accepted); the others take only URLs.
        const Boolean received = d->ReceiveDrag(drag, 0);
        if (c.kind.allowsChanges) {
            EXPECT_EQ(bool(received), c.accepted);
        }
        DisposeDrag(drag);
        EXPECT_EQ(Rows(pane), c.rows);
        EXPECT_EQ(Titles(c.kind.collection()), c.rows);

        // The same text copied by another program and pasted.
        BookmarkRemoveAllChildren(c.kind.collection());
        // The collection was emptied directly and no notice was posted here, so the pane is set to
        // its collection again. The rows checked after the paste are then those of the paste and
        // not of the drop.
        d->SetCollection(nullptr);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.data));
        EXPECT_EQ(bool(d->CanPaste()), c.accepted);
        // SendCommand reports whether the command was handled, so a paste that is not allowed must
        // come back unhandled and not merely do nothing.
        EXPECT_EQ(bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kBookmarkPasteCommand, true),
                  c.accepted);
        EXPECT_EQ(Rows(pane), c.rows);
        BookmarkRemoveAllChildren(c.kind.collection());
        bwtest::CloseAllMainWindows();
    }
}

TEST_F(CollectionPanes, NewFolderIsNamedInPlaceWhenItsFolderIsOpen) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord closed = Add(root, "Closed");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    MyDataBrowser* browser = pane->GetBrowser();
    EXPECT_TRUE(bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kBookmarkNewFolderCommand, true));
    EXPECT_EQ(Rows(pane), (Lines{"Closed", "untitled folder"}));
    // The new folder is appended to the collection, so it is found at index 1, behind "Closed".
    DataBrowserItemID made =
        d->ItemOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(root), 1)));
    DataBrowserItemID editing = 0;
    DataBrowserPropertyID property = 0;
    // The new row must already be open for typing, in the name column, without a further click.
    // Editing is ended below before the next folder is made.
    EXPECT_TRUE(browser->GetEditItem(editing, property));
    EXPECT_EQ(editing, made);
    EXPECT_EQ(property, kBookmarkNameProperty);
    browser->EndEditing();
    // Inside the selected folder once it is open.
    browser->OpenContainer(d->ItemOf(closed));
    browser->SelectOnly(d->ItemOf(closed));
    // With an open folder selected, the new one goes inside it and not into the root. The rows
    // then show two untitled folders, and the indented one is the new one.
    d->DoNewFolder();
    EXPECT_EQ(Titles(closed), Lines{"untitled folder"});
    EXPECT_EQ(Rows(pane), (Lines{"Closed", "  untitled folder", "untitled folder"}));
    EXPECT_TRUE(BookmarkIsFolder(
        static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(closed), 0))));
    browser->EndEditing();
}

TEST_F(CollectionPanes, OpeningGoesThroughTheApplicationsProcedureAndEditingToTheEditor) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord site = Add(root, "Site", "fLI ftp://example.org/");
    BookmarkRecord folder = Add(root, "Folder");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // Without the procedure nothing happens.
    d->OpenItem(d->ItemOf(site), 0);
    EXPECT_TRUE(gOpened.empty());
    OpenBookmarkHook = RecordOpen;
    // This preference settles what the command key means when opening. With it on, the open with
    // cmdKey below must ask for a new tab, while the plain one asks for neither tab nor window.
    SetPrefBoolean(String255("DEFAULT"), String255("CommandOpensInANewTab"), true);
    d->OpenItem(d->ItemOf(site), 0);
    d->OpenItem(d->ItemOf(site), cmdKey);
    // Item 0 is no bookmark, so this call must not reach the hook. Three opens are tried and only
    // two are recorded.
    d->OpenItem(0, 0);
    ASSERT_EQ(gOpened.size(), 2u);
    EXPECT_EQ(gOpened[0].title, "Site");
    EXPECT_FALSE(gOpened[0].newTab || gOpened[0].newWindow);
    EXPECT_TRUE(gOpened[1].newTab);
    EXPECT_EQ(gOpened[0].origin, static_cast<void*>(pane));

    // Edit: every selected bookmark to the application's editing of
    // bookmarks (not to a new description of the same place), with the
    // pane; a folder cannot be edited.
    static std::vector<std::string> edited;
    // The hook is a plain function pointer, so its lambda cannot capture, and what it hears goes
    // into statics. They outlive the test, hence the clearing before use.
    static void* editedFrom = nullptr;
    edited.clear();
    EditBookmarksHook = [](CFArrayRef bookmarks, void* relativeTo) {
        for (CFIndex i = 0; i < CFArrayGetCount(bookmarks); i++)
            edited.push_back(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(bookmarks, i))));
        editedFrom = relativeTo;
    };
    pane->GetBrowser()->SelectOnly(d->ItemOf(folder));
    EXPECT_FALSE(d->CanEdit());
    BookmarkRecord other = Add(root, "Other", "sLI sftp://example.net/");
    pane->GetBrowser()->SelectOnly(d->ItemOf(site));
    pane->GetBrowser()->AddToSelection(d->ItemOf(other));
    EXPECT_TRUE(bwtest::SendCommand(GetControlEventTarget(pane->GetView()), kEditCommand, true));
    // The order in which a selection is handed over is not what is tested, so the titles are
    // sorted before they are compared.
    std::sort(edited.begin(), edited.end());
    EXPECT_EQ(edited, (Lines{"Other", "Site"}));
    EXPECT_EQ(editedFrom, static_cast<void*>(pane));
}

TEST_F(CollectionPanes, APaneOfAFolderLeavesWhenTheFolderGoesAndStaysForItsSibling) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord shown = Add(root, "Shown");
    Add(shown, "Inside", "fLI ftp://inside.example/");
    BookmarkRecord sibling = Add(root, "Sibling");
    // The pane shows the folder itself and not the collection, so its life depends on that one
    // record. The sibling is removed first to show that a deletion in the same parent is not
    // mistaken for its own.
    VLBookmarksView* pane = Open(kBookmarksPaneClassID, shown);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Rows(pane), Lines{"Inside"});
    VarnlodeWindow* window = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    Remove(root, sibling);
    SettlePostedEvents();
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    EXPECT_EQ(window->CountTabs(), 1);
    Remove(root, shown);
    // The tab does not have to close inside the notice itself. Posted events and deferred releases
    // are worked off before the window is looked for.
    SettlePostedEvents();
    FlushDeferredReleases();
    EXPECT_FALSE(FindFrontVarnlodeWindow(window)) << "its only tab closed, and the window with it";
}

// Opened for a bookmark that is no folder (a net-disk bookmark while it
// becomes a net disk), a pane shows its whole collection, and the net disk
// made of it joins the rows.
TEST_F(CollectionPanes, APaneOpenedForABookmarkThatIsNoFolderShowsItsCollection) {
    BookmarkRecord root = GetNetDisksCollection();
    Add(root, "Older", "sDB sftp://h.example/older/");
    // This record never enters the collection, so it must not appear as a row. The "Disk" that
    // shows up later is a different record, brought in by the notice of its own add.
    BookmarkRecord given = NewTitled("Disk", "sNB sftp://h.example/disk/");
    VLBookmarksView* pane = Open(kNetDisksPaneClassID, given);
    CFRelease(given);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Rows(pane), Lines{"Older"});
    Add(root, "Disk", "sDB sftp://h.example/disk/");
    SettlePostedEvents();
    EXPECT_EQ(Rows(pane), (Lines{"Disk", "Older"}));
}

TEST_F(CollectionPanes, TheBonjourPaneFollowsServersComingAndGoing) {
    BookmarkRecord list = GetBonjourCollection();
    VLBookmarksView* pane = Open(kBonjourPaneClassID);
    ASSERT_NE(pane, nullptr);
    AddServer("nas");
    AddServer("build box");
    EXPECT_EQ(Rows(pane), (Lines{"build box", "nas"}));
    VLBookmarksViewDelegate* d = DelegateOf(pane);
    // Index 0 is "nas" because the collection keeps the order of arrival, although the pane sorts
    // "build box" above it.
    DataBrowserItemID nas =
        d->ItemOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(list), 0)));
    EXPECT_FALSE(d->IsEditable(nas));
    EXPECT_FALSE(d->RenameItem(nas, kBookmarkActionProperty, String255("x")));
    // Every server gone (the daemon stopped): the pane empties.
    while (CFArrayGetCount(BookmarkGetChildren(list)) > 0)
        Remove(list, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(list), 0)));
    EXPECT_EQ(Rows(pane), Lines{});
}

TEST_F(CollectionPanes, TheUserStateCarriesTheBrowsersAndIgnoresWhatIsNotOne) {
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    pane->GetBrowser()->SetColumnWidth(kBookmarkURLProperty, 333);
    CFDictionaryRef state = pane->CopyUserState();
    ASSERT_NE(state, nullptr);
    // The pane nests the browser's state as a dictionary under its own key. Restoring has to check
    // the type, as the state with a string under that key shows further down.
    CFTypeRef own = CFDictionaryGetValue(state, CFSTR("Browser"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CFGetTypeID(own), CFDictionaryGetTypeID());
    // The width is changed away from 333 first, so that finding 333 again can only come from the
    // restore.
    pane->GetBrowser()->SetColumnWidth(kBookmarkURLProperty, 150);
    pane->RestoreUserState(state);
    EXPECT_EQ(pane->GetBrowser()->GetColumnWidth(kBookmarkURLProperty), 333);
    CFRelease(state);
    CFMutableDictionaryRef odd = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(odd, CFSTR("Browser"), CFSTR("not a dictionary"));
    // Neither a value of the wrong type nor a missing state may change anything, so the width
    // restored before must still stand.
    pane->RestoreUserState(odd);
    pane->RestoreUserState(nullptr);
    EXPECT_EQ(pane->GetBrowser()->GetColumnWidth(kBookmarkURLProperty), 333);
    CFRelease(odd);
}

TEST_F(CollectionPanes, AStateInAnotherViewStyleStillShowsTheCollection) {
    // The view style is registered once for the process; a later run of the test in the same
    // process reuses the result.
    static const bool iconView = [] {
        SInt32 code = 0;
        RegisterIconViewCreator();
        return IconViewStartup(code) == noErr;
    }();
    ASSERT_TRUE(iconView);
    BookmarkRecord root = GetBookmarksCollection();
    Add(root, "One", "fLI ftp://one.example/");
    Add(root, "Two", "fLI ftp://two.example/");
    VLBookmarksView* pane = Open(kBookmarksPaneClassID);
    ASSERT_NE(pane, nullptr);
    // A saved state (a workspace, the preferences) may name the icon style.
    pane->GetBrowser()->SetViewStyle(kIconViewStyle);
    ASSERT_EQ(pane->GetBrowser()->GetViewStyle(), kIconViewStyle);
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 2u);
    // Added while the icon style is showing, so the count proves that the pane follows notices in
    // that style too and not only in the list.
    Add(root, "Three", "fLI ftp://three.example/");
    EXPECT_EQ(pane->GetBrowser()->CountItems(), 3u);
    pane->GetBrowser()->SetViewStyle(kListViewStyle);
    EXPECT_EQ(Rows(pane), (Lines{"One", "Three", "Two"}));
}

TEST_F(CollectionPanes, ABookmarksPaneAndTheBonjourPaneLightDarkAndRatioTwo) {
    BookmarkRecord root = GetBookmarksCollection();
    BookmarkRecord work = Add(root, "Work");
    Add(work, "Build server", "sLI sftp://build.example.com/srv/builds/");
    Add(work, "Releases", "fDN ftp://ftp.example.com/pub/releases/latest.tar.gz");
    Add(root, "Photos", "WLI https://dav.example.org/photos/");
    Add(root, "Two\nlines", "fLI ftp://files.example.net/");
    // A title of 300 letters is wider than any column in the 740 wide pane, so the pictures show
    // how a name is cut. The empty title and the one with a line break are there for the same look
    // by eye.
    Add(root, std::string(300, 'L'), "sLI sftp://long.example.com/");
    Add(root, "", "fLI ftp://untitled.example.com/incoming/");
    VarnlodeWindow* window = nullptr;
    VLBookmarksView* pane = OpenSized(kBookmarksPaneClassID, window);
    ASSERT_NE(pane, nullptr);
    pane->GetBrowser()->OpenContainer(pane->GetBookmarksDelegate()->ItemOf(work));
    pane->GetBrowser()->SelectOnly(pane->GetBookmarksDelegate()->ItemOf(work));
    SettlePostedEvents();
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    std::string light = SaveWidgetPictures(top, "collection-pane-bookmarks");
    ASSERT_FALSE(light.empty());
    // Cuts the four characters of ".png" off the path of the light picture. The dark one and the
    // one at ratio 2 lie beside it, with "-dark.png" and "-2x.png" after the same stem.
    std::string stem = light.substr(0, light.size() - 4);
    EXPECT_LT(Lightness(stem + "-dark.png"), Lightness(light));
    EXPECT_EQ(QImage(QString::fromStdString(stem + "-2x.png")).width(), top->width() * 2);
    // OpenSized takes the front window as its own, so the Bookmarks window is closed before the
    // Bonjour pane is opened.
    bwtest::CloseAllMainWindows();

    for (const char* name : {"nas", "build box", "raspberry pi"})
        AddServer(name);
    VLBookmarksView* bonjour = OpenSized(kBonjourPaneClassID, window);
    ASSERT_NE(bonjour, nullptr);
    EXPECT_EQ(bonjour->GetBrowser()->CountItems(), 3u);
    ASSERT_FALSE(
        SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), "collection-pane-bonjour").empty());
}

TEST_F(CollectionPanes, TheListHasTheCollectionsNameAndTabReachesIt) {
    Add(GetBookmarksCollection(), "Site", "fLI ftp://example.org/");
    VarnlodeWindow* window = nullptr;
    VLBookmarksView* pane = OpenSized(kBookmarksPaneClassID, window);
    ASSERT_NE(pane, nullptr);
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    QWidget* paneWidget = ControlWidgetOf(pane->GetView());
    ASSERT_NE(paneWidget, nullptr);
    QAbstractItemView* list = paneWidget->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    // A screen reader hears the collection's name on the pane and on its
    // list, whichever it reaches first.
    std::string names;
    // Walks from the list up to, but not including, the window and joins the names with a bar
    // after each. The bar marks the end of a name, so "Bookmarks Bar" would not pass for
    // "Bookmarks".
    for (QWidget* w = list; w != nullptr && w != top; w = w->parentWidget())
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w))
            names += node->text(QAccessible::Name).toStdString() + "|";
    EXPECT_NE(names.find("Bookmarks|"), std::string::npos) << names;
    // Tab, from wherever the window put the focus, comes to the list.
    top->activateWindow();
    // Keyboard focus exists only in the active window; without this, focusWidget would be null and
    // Tab would have nowhere to go.
    QApplication::setActiveWindow(top);
    bool reached = false;
    // Thirty presses are the limit, so a Tab chain that never comes to the list fails the test
    // instead of running on.
    for (int i = 0; i < 30 && !reached; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : top, Qt::Key_Tab);
        QApplication::processEvents();
        // The list counts as reached also when a widget inside it has the focus. With no focus at
        // all both comparisons are false and the loop goes on.
        reached = QApplication::focusWidget() == list || list->isAncestorOf(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached);
}

TEST_F(CollectionPanes, TheButtonStripIsFilledByStateUnderAGreyHairline) {
    WindowRef window = NewTestWindow(Rect{100, 100, 200, 400});
    ASSERT_NE(window, nullptr);
    // fill is left invalid for the strip of height 1, where the hairline takes the only row; the
    // check of the fill is skipped there.
    struct Case {
        float height;
        bool active;
        QColor fill;
    } cases[] = {
        {30, true, QColor::fromRgbF(0.871f, 0.894f, 0.918f)},
        {30, false, QColor::fromRgbF(0.929f, 0.929f, 0.929f)},
        {1, true, QColor()}, // no room below the line
    };
    for (const Case& c : cases) {
        HIViewRef view = nullptr;
        ASSERT_EQ(CreateMyHIView(kButtonBackgroundClassID, view), noErr);
        HIRect frame{{10, 10}, {200, c.height}};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        HIViewSetVisible(view, true);
        // Its state is its window's: another window in front takes it.
        WindowRef other = c.active ? nullptr : NewTestWindow(Rect{300, 300, 340, 500});
        if (other != nullptr)
            ActivateWindow(other, true);
        ActivateWindow(window, c.active);
        // It takes buttons as its subviews; the strip holds the button's
        // reference from then on and releases it with itself.
        HIViewRef button = nullptr;
        EXPECT_EQ(CreateSystemControl(nullptr, kSystemPushButton, HIRect{{130, 4}, {60, 20}}, CFSTR("Sync"),
                                      &button),
                  noErr);
        // Once added, the button belongs to the strip and must not be released here. Only when the
        // strip refuses it does the test still hold the reference and have to give it back.
        if (HIViewAddSubview(view, button) != noErr) {
            CFRelease(button);
            ADD_FAILURE() << "the strip refused a button";
        } else {
            EXPECT_EQ(HIViewGetSuperview(button), view);
        }
        SettlePostedEvents();
        QImage picture = ControlWidgetOf(view)->grab().toImage();
        // The grabbed picture is in device pixels, while the points below are in view coordinates.
        // At ratio 2 the point (60, 15) is read at pixel (120, 30).
        const qreal ratio = picture.devicePixelRatio();
        auto at = [&](int x, int y) { return picture.pixelColor(int(x * ratio), int(y * ratio)); };
        // The hairline along the top, the same grey in both states.
        EXPECT_NEAR(at(60, 0).redF(), 0.706, 0.03) << c.active;
        EXPECT_NEAR(at(60, 0).blueF(), 0.706, 0.03) << c.active;
        if (c.height > 1) {
            // Red is what tells the two states apart: 0.871 against 0.929 differ by 0.058, well
            // over the tolerance of 0.02. The blues, 0.918 and 0.929, are too close for that.
            EXPECT_NEAR(at(60, 15).redF(), c.fill.redF(), 0.02) << c.active;
            EXPECT_NEAR(at(60, 15).blueF(), c.fill.blueF(), 0.02) << c.active;
        }
        // The strip is taken out and released before the next case adds its own at the same place.
        // The button goes with it.
        HIViewRemoveFromSuperview(view);
        CFRelease(view);
        if (other != nullptr)
            DisposeWindow(other);
        ActivateWindow(window, true);
    }
    DisposeWindow(window);
}

} // namespace
