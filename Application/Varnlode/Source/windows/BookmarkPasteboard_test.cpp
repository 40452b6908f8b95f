#include "windows/BookmarkPasteboard.h"

#include "CoreFoundation/CFPropertyList.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Nibs.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/PythonOracle.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/BundleTablesTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vltest::CFStr;
using vltest::TextOf;

BookmarkRecord Titled(const char* title, const char* url = nullptr) {
    BookmarkRecord r = url ? NewBookmarkRecordWithURL(String2502(url)) : NewBookmarkRecord();
    CFStringRef t = CFStr(title);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    return r;
}

std::string TitleOf(CFDictionaryRef record) {
    CFStringRef t = BookmarkGetTitle(record);
    std::string text = TextOf(t);
    SafeCFRelease(t);
    return text;
}

std::string URLOf(CFDictionaryRef record) {
    String2502 url;
    return record != nullptr && BookmarkGetURL(record, url) ? url.Str() : std::string("-");
}

// The titles of a folder's children, in order.
std::vector<std::string> Titles(CFDictionaryRef folder) {
    std::vector<std::string> out;
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i)
        out.push_back(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))));
    return out;
}

BookmarkRecord ChildAt(CFDictionaryRef folder, CFIndex i) {
    return const_cast<BookmarkRecord>(
        static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(folder), i)));
}

void AddAndAnnounce(BookmarkRecord folder, BookmarkRecord child) {
    BookmarkAppendChild(folder, child);
    PostBookmarkWasAdded(folder, child);
    CFRelease(child);
}

PasteboardItemID Item(uintptr_t n) {
    return reinterpret_cast<PasteboardItemID>(n);
}

void SetClipboard(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data);
}

class BookmarkPasteboardTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        home_ = vltest::MakeTempFolder("bookmark pasteboard");
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
    }
    void TearDown() override {
        UnloadCollections();
        vltest::RemoveTree(home_);
        BundleTablesTest::TearDown();
    }
    std::string home_;
};

} // namespace

TEST_F(BookmarkPasteboardTest, ABookmarkGoesToTheClipboardWithoutItsPasswordAndComesBack) {
    BookmarkRecord site = Titled("Site", "fLI ftp://joe:secret@example.org/pub/");
    CopyBookmarkToClipboard(site);
    CFRelease(site);

    // What other programs see: the bookmark under its MIME type, the URL as a
    // URI list and as text, never the password.
    const QMimeData* seen = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->text().toStdString(), "ftp://joe@example.org/pub/");
    ASSERT_EQ(seen->urls().size(), 1);
    EXPECT_EQ(seen->urls().front().toString().toStdString(), "ftp://joe@example.org/pub/");
    ASSERT_TRUE(seen->hasFormat("application/x-varnlode-bookmark"));
    std::string plist = home_ + "/clip.plist";
    vltest::WriteWholeFile(plist, seen->data("application/x-varnlode-bookmark").toStdString());
    EXPECT_EQ(vltest::RunPythonLines(R"(
import plistlib, sys
d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))
print(d['Title'], d['BookmarkCode'], d['URL'], 'secret' in repr(d))
)",
                                     {plist}),
              std::vector<std::string>{"Site fLI ftp://joe:@example.org/pub/ False"});
    for (const QString& format : seen->formats())
        EXPECT_EQ(seen->data(format).indexOf("secret"), -1) << format.toStdString();

    EXPECT_TRUE(ClipboardHasBookmarkOrURL());
    BookmarkRecord back = CopyBookmarkFromClipboard();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TitleOf(back), "Site");
    EXPECT_EQ(URLOf(back), "fLI ftp://joe:@example.org/pub/");
    CFRelease(back);

    // A folder has no URL: only the bookmark flavor goes out.
    BookmarkRecord folder = Titled("Folder");
    BookmarkAppendChild(folder, nullptr);
    CopyBookmarkToClipboard(folder);
    CFRelease(folder);
    seen = QGuiApplication::clipboard()->mimeData();
    EXPECT_FALSE(seen->hasText());
    EXPECT_FALSE(seen->hasUrls());
    back = CopyBookmarkFromClipboard();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TitleOf(back), "Folder");
    EXPECT_TRUE(BookmarkIsFolder(back));
    CFRelease(back);
}

TEST_F(BookmarkPasteboardTest, WhatOtherProgramsCopiedGivesABookmarkOnlyWhenItIsOne) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> formats;
        bool has;        // Paste enabled
        const char* url; // the pasted bookmark's URL, "-" for none
    };
    std::string longURL = "https://example.org/" + std::string(3000, 'a');
    const Case cases[] = {
        {"an ftp URL as text",
         {{"text/plain", "ftp://example.org/pub/file.txt"}},
         true,
         "fDN ftp://example.org/pub/file.txt"},
        {"a URL with a password as text",
         {{"text/plain", "sftp://ann:pw@example.org/srv/"}},
         true,
         "sLI sftp://ann:@example.org/srv/"},
        {"a bare host name", {{"text/plain", "example.org"}}, true, "-"},
        {"prose", {{"text/plain", "hello there, not a place"}}, false, "-"},
        {"a web URL list",
         {{"text/uri-list", "https://example.org/a/\r\n"}},
         true,
         "gLI https://example.org/a/"},
        {"a URL longer than any URL", {{"text/uri-list", longURL + "\r\n"}}, true, "-"},
        {"a broken property list",
         {{"application/x-varnlode-bookmark", "<?xml version=\"1.0\"?><plist><dict>"}},
         true,
         "-"},
        {"a property list whose root is no dictionary",
         {{"application/x-varnlode-bookmark", "<plist version=\"1.0\"><array/></plist>"}},
         true,
         "-"},
        {"a bookmark of another program carrying a password",
         {{"application/x-varnlode-bookmark", "<plist version=\"1.0\"><dict><key>URL</key><string>ftp://"
                                              "u:pw@h.example/</string><key>BookmarkCode</key><string>fLI"
                                              "</string></dict></plist>"}},
         true,
         "fLI ftp://u:@h.example/"},
        {"invalid UTF-8", {{"text/plain", "ftp://h\xff\xfe/"}}, false, "-"},
    };
    for (const Case& c : cases) {
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : c.formats)
            data->setData(format, QByteArray::fromStdString(bytes));
        SetClipboard(data);
        EXPECT_EQ(ClipboardHasBookmarkOrURL(), c.has) << c.what;
        BookmarkRecord got = CopyBookmarkFromClipboard();
        EXPECT_EQ(URLOf(got), c.url) << c.what;
        if (got != nullptr)
            CFRelease(got);
    }

    // Ten thousand lines of a URL list, none of which fits a URL: each is
    // looked at once and refused, none cut into another place.
    std::string list;
    for (int i = 0; i < 10000; ++i)
        list += "https://example.org/" + std::to_string(i) + std::string(2600, 'a') + "\r\n";
    auto* many = new QMimeData;
    many->setData("text/uri-list", QByteArray::fromStdString(list));
    SetClipboard(many);
    EXPECT_TRUE(ClipboardHasBookmarkOrURL());
    EXPECT_EQ(CopyBookmarkFromClipboard(), nullptr);
}

TEST_F(BookmarkPasteboardTest, ReferencesMoveOrCopyBookmarksBetweenFoldersOfThisProcessOnly) {
    BookmarkRecord bookmarks = GetBookmarksCollection(), bar = GetBookmarksBarCollection();
    AddAndAnnounce(bookmarks, Titled("One", "fLI ftp://one.example/"));
    AddAndAnnounce(bookmarks, Titled("Two", "fLI ftp://two.example/"));
    BookmarkRecord one = ChildAt(bookmarks, 0);

    // A move: the drag of one from Bookmarks to the bar, as a view starts it.
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_EQ(PutBookmarkReferencesOnDragPasteboard(drag, Item(1), bookmarks, one), noErr);
    ASSERT_EQ(PutBookmarkOnDragPasteboardWithoutPromise(drag, Item(1), one), noErr);
    EXPECT_TRUE(DragHasBookmarkReferences(drag));
    EXPECT_TRUE(DragHasBookmarksOrURLs(drag, true));
    BookmarkRecord parent = nullptr, child = nullptr;
    ASSERT_TRUE(ReadDragBookmarkReferences(drag, Item(1), parent, child));
    EXPECT_EQ(parent, bookmarks);
    EXPECT_EQ(child, one);
    EXPECT_FALSE(TrackBookmarkDrag(drag, bookmarks, true)) << "onto its own folder without the option key";
    EXPECT_FALSE(ReceiveBookmarkDrag(drag, bookmarks, true));
    EXPECT_EQ(Titles(bookmarks), (std::vector<std::string>{"One", "Two"}));
    EXPECT_TRUE(TrackBookmarkDrag(drag, bar, true));
    EXPECT_TRUE(ReceiveBookmarkDrag(drag, bar, true));
    EXPECT_EQ(Titles(bookmarks), std::vector<std::string>{"Two"});
    EXPECT_EQ(Titles(bar), std::vector<std::string>{"One"});
    EXPECT_EQ(ChildAt(bar, 0), one) << "the record itself moved";
    DisposeDrag(drag);

    // With the option key, onto its own folder: a duplicate.
    PasteboardRef board = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &board), noErr);
    ASSERT_EQ(PasteboardClear(board), noErr);
    PutBookmarkReferences(board, Item(1), bar, one);
    EXPECT_TRUE(TrackBookmarkDropItem(board, Item(1), optionKey, bar, true));
    EXPECT_TRUE(ReceiveBookmarkDropItem(board, Item(1), optionKey, bar, true));
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"One", "One"}));
    EXPECT_NE(ChildAt(bar, 1), one);

    // Both collection files were saved with the changes.
    EXPECT_EQ(vltest::RunPythonLines(
                  R"(
import plistlib, sys
for path in sys.stdin.read().split('\n')[:2]:
    print([c['Title'] for c in plistlib.load(open(path, 'rb')).get('Children', [])])
)",
                  {home_ + "/Varnlode/Bookmarks.plist", home_ + "/Varnlode/Bookmarks Bar.plist"}),
              (std::vector<std::string>{"['Two']", "['One', 'One']"}));

    // Identities that name nothing of ours, and a record that left the
    // collections, change nothing.
    BookmarkRecord loose = Titled("Loose", "fLI ftp://loose.example/");
    PasteboardRef stale = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &stale), noErr);
    ASSERT_EQ(PasteboardClear(stale), noErr);
    PutBookmarkReferences(stale, Item(1), bar, loose);
    UInt32 junk = 0x12345678;
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&junk), 4);
    PasteboardPutItemFlavor(stale, Item(2), kBookmarkParentReferenceFlavor, bytes, 0);
    PasteboardPutItemFlavor(stale, Item(2), kBookmarkChildReferenceFlavor, bytes, 0);
    CFRelease(bytes);
    for (uintptr_t i : {1u, 2u}) {
        EXPECT_FALSE(ReadBookmarkReferences(stale, Item(i), parent, child)) << i;
        EXPECT_EQ(parent, nullptr);
        EXPECT_FALSE(ReceiveBookmarkDropItem(stale, Item(i), optionKey, bookmarks, true)) << i;
    }
    EXPECT_EQ(Titles(bookmarks), std::vector<std::string>{"Two"});
    CFRelease(loose);
    CFRelease(stale);
    CFRelease(board);
}

TEST_F(BookmarkPasteboardTest, DropsOnListingPlacesAskTheURLsNotTheFolders) {
    BookmarkRecord place = Titled("Place", "sLI sftp://example.org/srv/data/");
    struct Case {
        const char* dragged;
        UInt16 modifiers;
        bool accepted;
    } cases[] = {
        {"sDN sftp://example.org/other/file.txt", 0, true},
        {"sLI sftp://example.org/srv/", 0, false}, // a folder into its own sub-folder
        {"sLI sftp://example.org/srv/", optionKey, true},
        {"hLI http://example.org/page/", 0, true},
        {"sRN sftp://example.org/x", 0, false}, // no item to copy
    };
    for (const Case& c : cases) {
        PasteboardRef board = nullptr;
        ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &board), noErr);
        ASSERT_EQ(PasteboardClear(board), noErr);
        BookmarkRecord dragged = NewBookmarkRecordWithURL(String2502(c.dragged));
        PutBookmarksOnPasteboard(board, Item(1), dragged, false);
        EXPECT_EQ(TrackBookmarkDropItem(board, Item(1), c.modifiers, place, true), c.accepted) << c.dragged;
        EXPECT_TRUE(ReceiveBookmarkDropItem(board, Item(1), c.modifiers, place, true)) << c.dragged;
        EXPECT_FALSE(BookmarkIsFolder(place)) << "nothing was added to a place";
        CFRelease(dragged);
        CFRelease(board);
    }
    CFRelease(place);
}

TEST_F(BookmarkPasteboardTest, APromisedBookmarkFileIsWrittenWhereOurViewDropsIt) {
    BookmarkRecord site = Titled("Site: main", "fLI ftp://example.org/");
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_EQ(PutBookmarksOnDragPasteboard(drag, Item(1), site), noErr);
    PasteboardRef board = nullptr;
    ASSERT_EQ(GetDragPasteboard(drag, &board), noErr);
    EXPECT_TRUE(PasteboardAcceptsBookmarks(board, 0, false));

    // The receiver names its folder, then asks for the file; a second ask
    // finds the name taken.
    std::string folder = home_ + "/drop here";
    vltest::WriteWholeFile(home_ + "/marker", "");
    ASSERT_EQ(system(("mkdir '" + folder + "'").c_str()), 0);
    CFURLRef where = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(folder.c_str()), CFIndex(folder.size()), true);
    ASSERT_EQ(PasteboardSetPasteLocation(board, where), noErr);
    CFRelease(where);
    CFDataRef data = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavorData(board, Item(1), kPromisedFileURLFlavor, &data), noErr);
    std::string url(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    CFRelease(data);
    EXPECT_NE(url.find("/drop%20here/Site-%20main.vlbookmark"), std::string::npos) << url;
    EXPECT_TRUE(vltest::PathExists(folder + "/Site- main.vlbookmark"));
    EXPECT_EQ(BookmarkPromiseKeeper(board, Item(1), kPromisedFileURLFlavor, nullptr), noErr);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("._", 0) != 0) // not a Finder-information sidecar
            written.push_back(entry.path().filename().string());
    EXPECT_EQ(written.size(), 2u);
    for (const std::string& name : written)
        EXPECT_TRUE(name.rfind("Site- main", 0) == 0 && name.size() > 11 &&
                    name.substr(name.size() - 11) == ".vlbookmark")
            << name;
    EXPECT_EQ(vltest::RunPythonLines(R"(
import plistlib, sys
d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))
print(d['Title'], d['URL'])
)",
                                     {folder + "/Site- main.vlbookmark"}),
              std::vector<std::string>{"Site: main ftp://example.org/"});
    // Another flavor, or an item without a bookmark: the bad-flavor error.
    EXPECT_EQ(BookmarkPromiseKeeper(board, Item(1), kURLFlavor, nullptr), badPasteboardFlavorErr);
    EXPECT_EQ(BookmarkPromiseKeeper(board, Item(9), kPromisedFileURLFlavor, nullptr), badPasteboardFlavorErr);
    DisposeDrag(drag);
    CFRelease(site);
}

namespace {

// A window with the two bookmark folders as drop targets, as the bookmark
// views install them.
const char* kNib = R"(<nib>
  <window name="Folders" class="document" title="Folders" frame="100 100 300 120">
    <control kind="user-pane" signature="fold" id="1" frame="10 10 130 100"/>
    <control kind="user-pane" signature="fold" id="2" frame="160 10 130 100"/>
  </window>
</nib>)";

OSStatus FolderDragHandler(EventHandlerCallRef, EventRef event, void* folder) {
    DragRef drag = nullptr;
    GetEventParameter(event, kEventParamDragRef, typeDragRef, nullptr, sizeof drag, nullptr, &drag);
    auto target = static_cast<BookmarkRecord>(folder);
    switch (GetEventKind(event)) {
    case kEventControlDragEnter: {
        Boolean accept = DragHasBookmarksOrURLs(drag, true);
        SetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, sizeof accept, &accept);
        return noErr;
    }
    case kEventControlDragWithin:
        TrackBookmarkDrag(drag, target, true);
        return noErr;
    case kEventControlDragReceive:
        return ReceiveBookmarkDrag(drag, target, true) ? OSStatus(noErr) : OSStatus(dragNotAcceptedErr);
    default:
        return noErr;
    }
}

} // namespace

TEST_F(BookmarkPasteboardTest, ADropFromAnotherProgramOnABookmarkFolderAddsItsURLs) {
    const EventTypeSpec events[] = {{kEventClassControl, kEventControlDragEnter},
                                    {kEventClassControl, kEventControlDragWithin},
                                    {kEventClassControl, kEventControlDragReceive}};
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib), noErr);
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Folders"), &window), noErr);
    ControlRef views[2] = {nullptr, nullptr};
    BookmarkRecord folders[2] = {GetBookmarksCollection(), GetBookmarksBarCollection()};
    for (SInt32 id = 1; id <= 2; ++id) {
        ControlID cid{'fold', id};
        ASSERT_EQ(GetControlByID(window, &cid, &views[id - 1]), noErr);
        SetControlDragTrackingEnabled(views[id - 1], true);
        InstallEventHandler(GetControlEventTarget(views[id - 1]), FolderDragHandler, 3, events,
                            folders[id - 1], nullptr);
    }
    SetAutomaticControlDragTrackingEnabledForWindow(window, true);
    ShowWindow(window);

    auto drop = [&](int view, QMimeData& data) {
        QWidget* w = ControlWidgetOf(views[view]);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(25, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &dropped);
        return dropped.isAccepted();
    };
    QMimeData urls;
    urls.setData("text/uri-list", "sftp://example.org/srv/\r\nhttps://example.org/page\r\n");
    EXPECT_TRUE(drop(1, urls));
    EXPECT_EQ(Titles(GetBookmarksBarCollection()), (std::vector<std::string>{"srv", "page"}));
    QMimeData prose;
    prose.setText("not a place at all");
    EXPECT_FALSE(drop(0, prose));
    EXPECT_EQ(Titles(GetBookmarksCollection()), std::vector<std::string>{});

    // What our drag gives another run of the program (the clipboard's MIME
    // forms) lands whole in the other folder.
    BookmarkRecord site = Titled("Site", "fLI ftp://example.org/");
    PasteboardRef board = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &board), noErr);
    ASSERT_EQ(PasteboardClear(board), noErr);
    PutBookmarksOnPasteboard(board, Item(1), site, false);
    QMimeData ours;
    for (const QString& format : QGuiApplication::clipboard()->mimeData()->formats())
        ours.setData(format, QGuiApplication::clipboard()->mimeData()->data(format));
    EXPECT_TRUE(drop(0, ours));
    EXPECT_EQ(Titles(GetBookmarksCollection()), std::vector<std::string>{"Site"});
    CFRelease(board);
    CFRelease(site);

    DisposeWindow(window);
    DisposeNibReference(nib);
}
