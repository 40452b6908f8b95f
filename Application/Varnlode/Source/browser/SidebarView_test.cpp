// The sidebar in a main window: its width and resize strip, the list's
// drops and reorders, its keys, clicks and highlight, hostile titles, what
// a screen reader finds, and pictures (light, dark, pixel ratio 2).
#include "browser/SidebarView.h"

#include "browser/SidebarTestSupport.h"
#include "CFNetwork/CFNetServices.h"
#include "model/BonjourBrowsing.h"
#include "model/BookmarkNotifications.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "windows/BookmarkPasteboard.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using sbtest::ChildAt;
using sbtest::TitleOf;
using sbtest::Titles;

// Bookmarks the program was asked to open, in order. Each is a copy this vector owns, released in
// TearDown.
std::vector<BookmarkRecord> gOpened;

// Takes the place of the program's open procedure, so a click or Return leaves a record and the
// window's pane stays where it is. The copy keeps the bookmark usable after the call returns.
SInt16 RecordOpened(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) {
    gOpened.push_back(CopyBookmark(bookmark));
    return -1;
}

// Each test starts with A, B and C under PLACES, the sidebar shown and opens being recorded.
// sidebar_ and list_ belong to the window NewWindow made last and must not be used once that
// window is destroyed.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sbtest::StartSidebarWindows());
        UseTestAppearance();
        SetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowSidebar"), true);
        // 0 lies outside 136 to 400, so the sidebar takes the width its rows need unless a test
        // stores another value.
        SetPrefInteger(String255("DEFAULT"), String255("SidebarWidth"), 0);
        ASSERT_TRUE(sbtest::RestartSidebarModel({"A", "B", "C"}));
        gOpened.clear();
        OpenBookmarkHook = RecordOpened;
    }
    // The hook goes first, so nothing more is recorded while the windows close. The windows close
    // before the model restarts, because their lists show the model's rows.
    void TearDown() override {
        OpenBookmarkHook = nullptr;
        for (BookmarkRecord b : gOpened)
            CFRelease(b);
        gOpened.clear();
        bwtest::CloseAllMainWindows();
        // Undoes the dark palette in case a test stopped before switching back.
        UseTestAppearance();
        // Called without places, this also clears the stored places and closed groups, so neither
        // reaches the next test.
        sbtest::RestartSidebarModel();
    }
    // The default URL matches none of the places A, B and C, so none of those rows starts out
    // highlighted.
    VarnlodeWindow* NewWindow(const char* url = "fLI ftp://elsewhere.example.com/") {
        VarnlodeWindow* window = bwtest::NewWindowWith({bwtest::NewTestPane(url, "Pane")});
        if (window != nullptr) {
            // A Rect runs top, left, bottom, right, so the content is 760 points wide and 480
            // high; the scroll bar and double-click tests depend on that size.
            Rect bounds{80, 80, 560, 840};
            SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
            // Pending layout work runs before the sidebar is looked up, so the tests measure
            // settled frames.
            SettlePostedEvents();
            sidebar_ = sbtest::SidebarOf(window);
            list_ = sidebar_ != nullptr ? sidebar_->GetList() : nullptr;
        }
        return window;
    }
    // The middle of a row's rectangle, or a point of its drop band that is
    // still inside the row.
    HIPoint RowPoint(CFDictionaryRef row, bool band = false) {
        CGRect r, icon, text, dropBand;
        list_->GetRowRects(row, r, icon, text, dropBand);
        if (band)
            return HIPoint{dropBand.origin.x + dropBand.size.width / 2, dropBand.origin.y + 1};
        return HIPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    }
    // Titles from top to bottom as the list shows them: group headers count as rows, and the rows
    // of a closed group are left out.
    std::vector<std::string> ShownTitles() {
        std::vector<std::string> titles;
        for (CFDictionaryRef row : list_->ShownRows())
            titles.push_back(TitleOf(row));
        return titles;
    }
    VLSidebarView* sidebar_ = nullptr;
    VLSidebarBookmarksView* list_ = nullptr;
};

// --- Drags, as the list sees them: items of a drag's pasteboard.

struct DragItem {
    // Decides what NewDragOf puts on the pasteboard: kText and kFileURL go in as raw bytes under
    // their type, kURL as a bookmark, and kPlacesRow as a reference to an existing row together
    // with its bookmark.
    enum Kind { kURL, kText, kFileURL, kPlacesRow } kind;
    std::string value; // the URL, the text, the URL of a local folder (a file
                       // manager's drag), or the title of the PLACES row
};

// The caller disposes of the drag. The result is null when no drag could be made.
DragRef NewDragOf(const std::vector<DragItem>& items) {
    DragRef drag = nullptr;
    if (NewDrag(&drag) != noErr)
        return nullptr;
    PasteboardRef board = nullptr;
    GetDragPasteboard(drag, &board);
    // Item IDs are pointer-typed, hence the trip through uintptr_t to count up. Each item needs
    // its own ID, as flavors put under the same ID belong to one item.
    PasteboardItemID id = PasteboardItemID(1);
    for (const DragItem& item : items) {
        if (item.kind == DragItem::kText || item.kind == DragItem::kFileURL) {
            CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(item.value.data()),
                                          CFIndex(item.value.size()));
            PasteboardPutItemFlavor(board, id,
                                    item.kind == DragItem::kText ? CFSTR("public.utf8-plain-text")
                                                                 : CFSTR("public.file-url"),
                                    data, 0);
            CFRelease(data);
        } else if (item.kind == DragItem::kURL) {
            BookmarkRecord b = NewBookmarkRecordWithURL(String2502(item.value));
            PutBookmarkOnDragPasteboardWithoutPromise(drag, id, b);
            CFRelease(b);
        } else {
            // ChildAt returns null past the last child, which ends the loop. The index is bounded
            // by nothing else.
            for (CFIndex i = 0; CFDictionaryRef row = ChildAt(GetPlacesGroup(), i); i++)
                if (TitleOf(row) == item.value) {
                    // The reference and the plain bookmark share one ID, so the list sees a single
                    // item; the cases below expect the row to move and no second copy to appear.
                    PutSidebarDragReference(drag, id, row);
                    PutBookmarkOnDragPasteboardWithoutPromise(drag, id, row);
                }
        }
        id = PasteboardItemID(uintptr_t(id) + 1);
    }
    return drag;
}

// Runs each drag through the calls a real one makes, in order: DragEnter, TrackDropAt to choose
// the place, then DragReceive to carry it out. The titles under PLACES tell whether the drop was
// added, moved or ignored.
TEST_F(SidebarTest, DropsAddAndReorderPlaces) {
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(list_, nullptr);
    // A local folder as a file manager drags it: its file URL.
    std::string folder = std::string(std::getenv("HOME")) + "/Dropped Folder";
    std::filesystem::create_directories(folder);
    std::string folderURL = "file://";
    for (char c : folder)
        folderURL += c == ' ' ? std::string("%20") : std::string(1, c);
    folderURL += "/";
    // Both band values aim one point below the top of a row's drop band, while kOnRow aims at the
    // middle of the row. kHeaderBand only makes the header case easier to read.
    enum Where { kBandBelow, kOnRow, kHeaderBand };
    struct Case {
        const char* what;
        std::vector<DragItem> items;
        Where where;
        CFIndex row; // a PLACES row, -1 for the PLACES header
        std::vector<std::string> places;
    } cases[] = {
        {"a URL into the band below A",
         {{DragItem::kURL, "fLI ftp://new.example.org/"}},
         kBandBelow,
         0,
         {"A", "new.example.org", "B", "C"}},
        {"a URL at the PLACES header",
         {{DragItem::kURL, "fLI ftp://top.example.org/"}},
         kHeaderBand,
         -1,
         {"top.example.org", "A", "B", "C"}},
        {"a local folder below C",
         {{DragItem::kFileURL, folderURL}},
         kBandBelow,
         2,
         {"A", "B", "C", "Dropped Folder"}},
        {"text that is no URL",
         {{DragItem::kText, "just some words, not a place"}},
         kBandBelow,
         2,
         {"A", "B", "C"}},
        {"a URL and text that is no URL",
         {{DragItem::kText, "hello"}, {DragItem::kURL, "fLI sftp://two.example.org/"}},
         kBandBelow,
         2,
         {"A", "B", "C", "two.example.org"}},
        {"A into the band below B", {{DragItem::kPlacesRow, "A"}}, kBandBelow, 1, {"B", "A", "C"}},
        {"A into its own band", {{DragItem::kPlacesRow, "A"}}, kBandBelow, 0, {"A", "B", "C"}},
        {"C onto A's row", {{DragItem::kPlacesRow, "C"}}, kOnRow, 0, {"A", "C", "B"}},
        {"A and C into the band below B",
         {{DragItem::kPlacesRow, "A"}, {DragItem::kPlacesRow, "C"}},
         kBandBelow,
         1,
         {"B", "A", "C"}},
    };
    for (const Case& c : cases) {
        // Each case from the same rows, in a window made after them.
        bwtest::CloseAllMainWindows();
        ASSERT_TRUE(sbtest::RestartSidebarModel({"A", "B", "C"}));
        window = NewWindow();
        ASSERT_NE(list_, nullptr);
        DragRef drag = NewDragOf(c.items);
        ASSERT_NE(drag, nullptr);
        // The row is looked up after the restart, because the restart replaces the rows of the
        // case before.
        CFDictionaryRef row = c.row < 0 ? GetPlacesGroup() : ChildAt(GetPlacesGroup(), c.row);
        // When the first item is plain text the answer is not checked, as the list may turn such a
        // drag away at once; the resulting titles still are.
        EXPECT_TRUE(list_->DragEnter(drag) || c.items[0].kind == DragItem::kText) << c.what;
        list_->TrackDropAt(drag, RowPoint(row, c.where != kOnRow));
        list_->DragReceive(drag);
        // For A and C dropped below B, taking both out leaves B alone in front of the gap, and
        // they follow in their drag order: B, A, C. C dropped on A's row lands right after A: A,
        // C, B.
        EXPECT_EQ(Titles(GetPlacesGroup()), c.places) << c.what;
        DisposeDrag(drag);
    }
    // This is the last case's window; the earlier ones were closed at the top of the loop.
    window->Destroy();
}

// Moves one drag over three rows before dropping it, so the target must also become null over rows
// that refuse it and must not linger from an earlier row.
TEST_F(SidebarTest, DropsOnCollectionRowsFileIntoThoseCollections) {
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(list_, nullptr);
    const std::vector<std::string> before = Titles(GetBookmarksCollection());
    DragRef drag = NewDragOf({{DragItem::kURL, "fLI ftp://filed.example.org/"}});
    // Rows are taken by position under COLLECTIONS: 0 is Bookmarks, 1 the bookmarks bar and 2
    // History.
    CFDictionaryRef bookmarksRow = ChildAt(GetCollectionsGroup(), 0),
                    historyRow = ChildAt(GetCollectionsGroup(), 2);
    CFDictionaryRef sharedHeader = GetSharedGroup();
    list_->TrackDropAt(drag, RowPoint(historyRow));
    EXPECT_EQ(list_->GetDropTarget(), nullptr) << "History takes no drops";
    list_->TrackDropAt(drag, RowPoint(sharedHeader));
    EXPECT_EQ(list_->GetDropTarget(), nullptr);
    list_->TrackDropAt(drag, RowPoint(bookmarksRow));
    EXPECT_EQ(list_->GetDropTarget(), bookmarksRow);
    list_->DragReceive(drag);
    std::vector<std::string> after = Titles(GetBookmarksCollection());
    // Stops the test here if nothing was filed, since the lines below read the last title and
    // remove the child at index before.size().
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "filed.example.org");
    // The drop files into the collection only; PLACES must not gain a row as well.
    EXPECT_EQ(Titles(GetPlacesGroup()), (std::vector<std::string>{"A", "B", "C"}));
    // The collections file their bookmark themselves; it goes again.
    BookmarkRecord filed =
        const_cast<BookmarkRecord>(ChildAt(GetBookmarksCollection(), CFIndex(before.size())));
    // Removing the child drops the folder's reference, and the second notice still needs the
    // record, so it is retained across the removal.
    CFRetain(filed);
    // The two notices bracket the removal: the first goes out while the child is still in the
    // folder, the second once it has left.
    PostBookmarkWillBeDeleted(GetBookmarksCollection(), filed);
    BookmarkRemoveChildAtIndex(GetBookmarksCollection(), CFIndex(before.size()));
    PostBookmarkWasDeleted(GetBookmarksCollection(), filed);
    CFRelease(filed);
    DisposeDrag(drag);
    window->Destroy();
}

// The steps form one sequence, each starting from the row the step before left. The later parts
// call HandleKey directly as well, so they too depend on the current keyboard row.
TEST_F(SidebarTest, KeysMoveOpenCloseAndRemove) {
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(list_, nullptr);
    struct Step {
        // Character codes of the keys: 28 left, 29 right, 30 up, 31 down, 1 Home, 4 End, 13 Return
        // and 127 Delete.
        UInt8 key;
        std::string row; // the keyboard row afterwards
        bool placesOpen;
    } steps[] = {
        {31, "New Listing...", true}, {31, "COLLECTIONS", true},
        {31, "Bookmarks", true},      {4, "C", true},
        {28, "PLACES", true},         {28, "PLACES", false},
        {29, "PLACES", true},         {31, "A", true},
        {30, "PLACES", true},         {1, "New Listing...", true},
        {30, "New Listing...", true},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(list_->HandleKey(s.key, 0)) << int(s.key);
        // Asserted because the next line reads the row's title.
        ASSERT_NE(list_->GetKeyboardRow(), nullptr);
        EXPECT_EQ(TitleOf(list_->GetKeyboardRow()), s.row) << int(s.key);
        EXPECT_EQ(list_->IsGroupOpen(GetPlacesGroup()), s.placesOpen) << int(s.key);
    }
    EXPECT_TRUE(list_->IsGroupOpen(GetPlacesGroup()));

    // The keys reach the list as the desktop delivers them: the keyboard
    // gives it the focus, and a key pressed goes to its handler.
    ASSERT_EQ(SetKeyboardFocus(window->GetWindowRef(), list_->GetView(), kControlFocusNextPart), noErr);
    EXPECT_TRUE(list_->HasFocus());
    CFDictionaryRef before = list_->GetKeyboardRow();
    // The keyboard row is the first one at this point, so Down has a row to move to and the
    // comparison below can tell that the key arrived.
    QTest::keyClick(ControlWidgetOf(list_->GetView()), Qt::Key_Down);
    EXPECT_NE(list_->GetKeyboardRow(), before);
    // Home puts the keyboard back on the first row, so the two Downs that follow reach Bookmarks
    // by way of the COLLECTIONS header.
    list_->HandleKey(1, 0);

    // Return opens a collection row through the program's open procedure,
    // and does nothing while there is none.
    list_->HandleKey(31, 0);
    list_->HandleKey(31, 0);
    ASSERT_EQ(TitleOf(list_->GetKeyboardRow()), "Bookmarks");
    EXPECT_TRUE(list_->HandleKey(13, 0));
    ASSERT_EQ(gOpened.size(), 1u);
    String2502 opened, place;
    BookmarkGetURL(gOpened[0], opened);
    BookmarksPlaceURL(place);
    EXPECT_TRUE(EqualURLs(opened, place));
    OpenBookmarkHook = nullptr;
    // Return is still reported as handled without an open procedure; only the recorded count shows
    // that nothing was opened.
    EXPECT_TRUE(list_->HandleKey(13, 0));
    EXPECT_EQ(gOpened.size(), 1u);

    // Delete takes only PLACES rows; the next row gets the keyboard.
    EXPECT_FALSE(list_->HandleKey(127, 0));
    // End goes to C and Up to B, a row with a neighbour on each side, so the test can tell that
    // the keyboard moves on to C and not back to A.
    list_->HandleKey(4, 0);
    list_->HandleKey(30, 0);
    ASSERT_EQ(TitleOf(list_->GetKeyboardRow()), "B");
    EXPECT_TRUE(list_->HandleKey(127, 0));
    EXPECT_EQ(Titles(GetPlacesGroup()), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(TitleOf(list_->GetKeyboardRow()), "C");
    window->Destroy();
}

// The highlight follows the pane the window shows, not the click. The recording hook never changes
// the pane, so the two can be told apart here.
TEST_F(SidebarTest, AClickOpensARowAndTheHighlightFollowsTheWindowsPane) {
    VarnlodeWindow* window = NewWindow("qOT varnlode://bookmarksbar/");
    ASSERT_NE(list_, nullptr);
    // The sidebar learns of the pane through the window, so each change of the pane's URL below is
    // followed by this call.
    window->UpdateFromSelectedPane();
    CFDictionaryRef barRow = ChildAt(GetCollectionsGroup(), 1),
                    historyRow = ChildAt(GetCollectionsGroup(), 2);
    ASSERT_EQ(list_->GetSelectedBookmark(), barRow) << "the pane's bookmark is that row's";
    // A click on the highlighted row does nothing; on another it opens it,
    // and the highlight waits for the window.
    list_->Click(RowPoint(barRow), 0, 1, 1);
    EXPECT_TRUE(gOpened.empty());
    list_->Click(RowPoint(historyRow), 0, 1, 1);
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(TitleOf(gOpened[0]), "History");
    // The open was only recorded and the pane still shows the bookmarks bar, so the highlight has
    // no reason to move.
    EXPECT_EQ(list_->GetSelectedBookmark(), barRow);
    // A click on a group's title (not its triangle) changes nothing.
    list_->Click(RowPoint(GetCollectionsGroup()), 0, 1, 1);
    EXPECT_TRUE(list_->IsGroupOpen(GetCollectionsGroup()));
    EXPECT_EQ(gOpened.size(), 1u);

    // A pane without a bookmark leaves the highlight; one that matches no
    // row clears it.
    auto* pane = static_cast<bwtest::TestPane*>(window->GetSelectedPane());
    // The cast to TestPane holds because NewWindow fills its windows with panes from NewTestPane.
    pane->SetURL(nullptr);
    window->UpdateFromSelectedPane();
    EXPECT_EQ(list_->GetSelectedBookmark(), barRow);
    pane->SetURL("fLI ftp://nowhere.example.net/");
    window->UpdateFromSelectedPane();
    EXPECT_EQ(list_->GetSelectedBookmark(), nullptr);
    // A selected PLACES row that goes is no longer selected.
    pane->SetURL("fLI ftp://B.example.org/");
    window->UpdateFromSelectedPane();
    // RestartSidebarModel builds each place's URL from its title, so B has the URL just set on the
    // pane, and B is child 1.
    CFDictionaryRef b = ChildAt(GetPlacesGroup(), 1);
    ASSERT_EQ(list_->GetSelectedBookmark(), b);
    EXPECT_TRUE(list_->RemovePlacesRow(b));
    EXPECT_EQ(list_->GetSelectedBookmark(), nullptr);
    window->Destroy();
}

// Sends real mouse events to the widgets, so the tracking loops run as they do for a user. The
// parts build on each other: COLLECTIONS stays closed after the first, and the recorded opens add
// up.
TEST_F(SidebarTest, TheMouseTogglesGroupsOpensPlacesAndDragsTheStrip) {
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(list_, nullptr);
    QWidget* rows = ControlWidgetOf(list_->GetView());
    auto centre = [](const CGRect& r) {
        // Whole points, as QTest takes integer positions.
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    };
    auto rects = [&](CFDictionaryRef row, CGRect& r, CGRect& icon) {
        CGRect text, band;
        list_->GetRowRects(row, r, icon, text, band);
    };
    // A press on COLLECTIONS' triangle released elsewhere leaves it open;
    // released on the triangle it closes the group.
    CGRect r, icon;
    rects(GetCollectionsGroup(), r, icon);
    // 120 points to the right is well clear of the triangle, so the release there counts as
    // outside it.
    const QPoint triangle = centre(icon), away = triangle + QPoint(120, 0);
    // The press is tracked until the button comes up, so the moves and the release are queued
    // before it. Sent after the press, they would come too late to end the tracking.
    auto done = RunLater({[&] { QTest::mouseMove(rows, away); },
                          [&] { QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, away); }});
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, triangle);
    EXPECT_TRUE(FinishRunLater(done));
    EXPECT_TRUE(list_->IsGroupOpen(GetCollectionsGroup()));
    done = RunLater({[&] { QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, triangle); }});
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, triangle);
    EXPECT_TRUE(FinishRunLater(done));
    EXPECT_FALSE(list_->IsGroupOpen(GetCollectionsGroup()));
    // The closed state must also reach the preferences, not only this list.
    EXPECT_FALSE(IsSidebarGroupOpenPref(GetCollectionsGroup()));

    // A PLACES row clicked without moving opens on the release.
    rects(ChildAt(GetPlacesGroup(), 0), r, icon);
    // Measured only now, because closing COLLECTIONS moved the PLACES rows up.
    const QPoint a = centre(r);
    done = RunLater({[&] { QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, a); }});
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, a);
    EXPECT_TRUE(FinishRunLater(done));
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(TitleOf(gOpened[0]), "A");

    // A PLACES row dragged with the mouse into the band below C moves there.
    CGRect text, band;
    list_->GetRowRects(ChildAt(GetPlacesGroup(), 2), r, icon, text, band);
    // One point into the drop band under C, the last place, so the gap is the end of the group.
    const QPoint below(int(band.origin.x + 60), int(band.origin.y + 1));
    // The first move, 6 points down, turns the press into a drag; without a move the same press
    // opened A above. The later moves carry it to the band before the release drops it there.
    done =
        RunLater({[&] { QTest::mouseMove(rows, a + QPoint(0, 6)); }, [&] { QTest::mouseMove(rows, below); },
                  [&] { QTest::mouseMove(rows, below + QPoint(1, 0)); },
                  [&] { QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, below + QPoint(1, 0)); }});
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, a);
    EXPECT_TRUE(FinishRunLater(done));
    EXPECT_EQ(Titles(GetPlacesGroup()), (std::vector<std::string>{"B", "C", "A"}));
    // The one recorded open is still the click on A.
    EXPECT_EQ(gOpened.size(), 1u) << "a drag opens nothing";

    // The strip: dragged far right the width stops at 400, far left at 136.
    QWidget* strip = ControlWidgetOf(sidebar_->GetView());
    HIRect frame{};
    sidebar_->GetFrame(frame);
    // Two points in from the right edge lies within the 5-point strip: at a width of 200 that is x
    // 198 in a strip from 195 to 200.
    const QPoint grip(int(frame.size.width) - 2, 100);
    done = RunLater(
        {[&] { QTest::mouseMove(strip, grip + QPoint(40, 0)); },
         [&] { QTest::mouseMove(strip, grip + QPoint(900, 0)); },
         [&] { QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, grip + QPoint(900, 0)); }});
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, grip);
    EXPECT_TRUE(FinishRunLater(done));
    sidebar_->GetFrame(frame);
    EXPECT_EQ(frame.size.width, 400);
    // The sidebar is 400 wide now, so its strip covers 395 to 400 and the old grip would miss it.
    const QPoint wide(398, 100);
    // Positions count from the sidebar's left edge, which stays put, so x -900 asks for far less
    // than the minimum and the width stops at 136.
    done = RunLater({[&] { QTest::mouseMove(strip, QPoint(-900, 100)); },
                     [&] { QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(-900, 100)); }});
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, wide);
    EXPECT_TRUE(FinishRunLater(done));
    sidebar_->GetFrame(frame);
    EXPECT_EQ(frame.size.width, 136);
    window->Destroy();
}

// Tries both limits, a width between them, the first value past each limit, and 0. The preference
// is read when a sidebar is made, so each case opens a new window.
TEST_F(SidebarTest, WidthComesFromThePreferenceWithinItsLimits) {
    struct Case {
        SInt32 stored;
        bool used;
    } cases[] = {{136, true}, {400, true}, {250, true}, {135, false}, {401, false}, {0, false}};
    for (const Case& c : cases) {
        SetPrefInteger(String255("DEFAULT"), String255("SidebarWidth"), c.stored);
        VarnlodeWindow* window = NewWindow();
        ASSERT_NE(sidebar_, nullptr);
        HIRect frame{};
        sidebar_->GetFrame(frame);
        HISize optimal{};
        sidebar_->GetOptimalBounds(optimal);
        // Repeats the rule in Initialize: a refused value gives the rows' own width, held within
        // 136 to 400.
        CGFloat expected = c.used ? CGFloat(c.stored) : std::clamp<CGFloat>(optimal.width, 136, 400);
        EXPECT_EQ(frame.size.width, expected) << c.stored;
        // The tab contents begin under the strip's right 4 points.
        HIViewRef pane = window->GetSelectedPane()->GetView();
        HIRect paneFrame{};
        HIViewGetFrame(pane, &paneFrame);
        // At a width of 250 the pane starts 246 points from the sidebar's left edge, which leaves
        // the strip's first point, where the separator is drawn, uncovered.
        EXPECT_EQ(paneFrame.origin.x, frame.origin.x + frame.size.width - 4) << c.stored;
        window->Destroy();
        SettlePostedEvents();
    }
}

TEST_F(SidebarTest, TheStripResizesWithinItsLimits) {
    // A drag: the width follows the mouse, stops at a bound, and moves back
    // only once the mouse passes the point where the bound was reached.
    struct Move {
        // width and anchor are the values expected after the mouse reaches that position, and they
        // carry over into the next move.
        CGFloat mouse, width, anchor;
    } moves[] = {{150, 400, 150}, {170, 400, 150},   {160, 400, 150},
                 {140, 390, 140}, {-300, 136, -300}, {-280, 156, -280}};
    CGFloat width = 380, anchor = 100;
    for (const Move& m : moves) {
        // At the lower bound, width 390 and anchor 140 with the mouse at -300 ask for -50 and get
        // 136, moving the anchor to -300. The mouse at -280 then gives 136 + 20 = 156.
        width = VLSidebarView::DraggedWidth(width, anchor, m.mouse);
        EXPECT_EQ(width, m.width) << m.mouse;
        EXPECT_EQ(anchor, m.anchor) << m.mouse;
    }

    // The tab contents follow a new width; a double-click in the strip gives
    // the rows' width, and a click outside it nothing.
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(sidebar_, nullptr);
    sidebar_->SetWidth(300);
    HIRect paneFrame{};
    HIViewGetFrame(window->GetSelectedPane()->GetView(), &paneFrame);
    // 300 less the 4 points of the strip that the tab contents cover.
    EXPECT_EQ(paneFrame.origin.x, 296);
    HIRect strip = sidebar_->GetResizeRect();
    EXPECT_EQ(strip.size.width, 5);
    // A double-click at x 10 is outside the strip, which starts at 295, so the width must stay
    // 300.
    sidebar_->Click(HIPoint{10, 10}, 0, 1, 2);
    HIRect frame{};
    sidebar_->GetFrame(frame);
    EXPECT_EQ(frame.size.width, 300);
    // A double-click returns without tracking the mouse, so no release has to be queued here,
    // unlike for a drag.
    sidebar_->Click(HIPoint{strip.origin.x + 2, 40}, 0, 1, 2);
    sidebar_->GetFrame(frame);
    HISize optimal{};
    sidebar_->GetOptimalBounds(optimal);
    EXPECT_EQ(frame.size.width, optimal.width);
    window->Destroy();
}

// Fills PLACES past the window's height, then closes the group, to see the list and the scroll bar
// follow the rows in both directions.
TEST_F(SidebarTest, ManyPlacesGetAScrollBarThatGoesWhenTheyFit) {
    std::vector<std::string> many;
    // At 20 points a row, 40 places need 800 points, more than the window's 480.
    for (int i = 1; i <= 40; i++)
        many.push_back("place" + std::to_string(i));
    bwtest::CloseAllMainWindows();
    ASSERT_TRUE(sbtest::RestartSidebarModel(many));
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(list_, nullptr);
    HIRect scrollFrame{}, listFrame{};
    HIViewGetFrame(sidebar_->GetScrollView(), &scrollFrame);
    list_->GetFrame(listFrame);
    EXPECT_GT(listFrame.size.height, scrollFrame.size.height);
    EXPECT_TRUE(HIScrollViewShowsVerticalBar(sidebar_->GetScrollView()));
    EXPECT_LT(listFrame.size.width, scrollFrame.size.width) << "the bar takes its width from the list";
    // The scroll view's range is the list's height.
    auto* area = qobject_cast<QScrollArea*>(ControlWidgetOf(sidebar_->GetScrollView()));
    ASSERT_NE(area, nullptr);
    // Scrolled to its end, the list's bottom edge meets the bottom of the viewport, so the last
    // row can be reached and no empty space follows it.
    EXPECT_EQ(area->verticalScrollBar()->maximum(), int(listFrame.size.height - area->viewport()->height()));
    // Closing PLACES leaves rows that fit: the bar goes.
    list_->SetGroupOpen(GetPlacesGroup(), false);
    list_->UpdateScrollInfo();
    SettlePostedEvents();
    EXPECT_FALSE(HIScrollViewShowsVerticalBar(sidebar_->GetScrollView()));
    window->Destroy();
}

// Tries an empty title, one of 4096 characters and one with a line break, and checks width, row
// height, text rectangle and the name a screen reader gets.
TEST_F(SidebarTest, HostileTitlesAreDrawnOnOneLineWithinTheWidth) {
    const std::string longTitle(4096, 'x');
    bwtest::CloseAllMainWindows();
    ASSERT_TRUE(sbtest::RestartSidebarModel({"", longTitle, "two\nlines", "A"}));
    VarnlodeWindow* window = NewWindow();
    ASSERT_NE(sidebar_, nullptr);
    HIRect frame{};
    sidebar_->GetFrame(frame);
    EXPECT_LE(frame.size.width, 400) << "one long title does not widen the sidebar past its limit";
    // Every row keeps its 20 points, and the long one ends inside the list.
    CFDictionaryRef longRow = ChildAt(GetPlacesGroup(), 1), twoLines = ChildAt(GetPlacesGroup(), 2);
    CGRect r, icon, text, band;
    list_->GetRowRects(twoLines, r, icon, text, band);
    EXPECT_EQ(r.size.height, 20);
    list_->GetRowRects(longRow, r, icon, text, band);
    EXPECT_LE(text.origin.x + text.size.width, r.origin.x + r.size.width);
    // The row's natural width is past the limit, which shows that the text rectangle above was
    // really cut short and did not simply fit.
    EXPECT_GT(list_->GetRowWidth(longRow), 400);
    // The row without a title shows, and is heard as, its URL.
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(ControlWidgetOf(list_->GetView()));
    ASSERT_NE(tree, nullptr);
    std::vector<CFDictionaryRef> shown = list_->ShownRows();
    // The accessible children follow the order of ShownRows, so a row's index there is also its
    // child index.
    auto untitled = std::find(shown.begin(), shown.end(), ChildAt(GetPlacesGroup(), 0));
    ASSERT_NE(untitled, shown.end());
    // RestartSidebarModel uses the host "untitled" for an empty title, which is where this URL
    // comes from. The check expects it without the prefix it was stored with.
    EXPECT_EQ(tree->child(int(untitled - shown.begin()))->text(QAccessible::Name).toStdString(),
              "ftp://untitled.example.org/");
    std::string picture = SaveWidgetPicture(ControlWidgetOf(sidebar_->GetView()), "sidebar-hostile-titles");
    EXPECT_FALSE(picture.empty());
    window->Destroy();
}

// Compares the accessibility tree with the list itself for names, selection, position and count,
// so the two cannot drift apart unnoticed.
TEST_F(SidebarTest, AScreenReaderHearsATreeOfNamedRows) {
    VarnlodeWindow* window = NewWindow("qOT varnlode://history/");
    ASSERT_NE(list_, nullptr);
    window->UpdateFromSelectedPane();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(ControlWidgetOf(list_->GetView()));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Sidebar");
    std::vector<std::string> names, selected;
    for (int i = 0; i < tree->childCount(); i++) {
        QAccessibleInterface* row = tree->child(i);
        names.push_back(row->text(QAccessible::Name).toStdString());
        // Every selected row is gathered, not just the first, so a second highlighted row would
        // fail the check below.
        if (row->state().selected)
            selected.push_back(names.back());
    }
    EXPECT_EQ(names, ShownTitles());
    EXPECT_EQ(selected, std::vector<std::string>{"History"});
    // Each row is where it is drawn.
    std::vector<CFDictionaryRef> shown = list_->ShownRows();
    for (size_t i = 0; i < shown.size(); i++) {
        CGRect r, icon, text, band;
        list_->GetRowRects(shown[i], r, icon, text, band);
        // Qt gives accessible rectangles in screen coordinates, so the row's origin is mapped to
        // the screen before the two are compared.
        QRect heard = tree->child(int(i))->rect();
        QPoint top = ControlWidgetOf(list_->GetView())->mapToGlobal(QPoint(int(r.origin.x), int(r.origin.y)));
        EXPECT_EQ(heard.topLeft(), top) << names[i];
        EXPECT_EQ(heard.height(), 20) << names[i];
    }
    // Closing a group takes its rows out of what is heard.
    list_->SetGroupOpen(GetCollectionsGroup(), false);
    // The same interface object is asked again, so it has to follow the list's present rows and
    // not those from when it was first queried.
    EXPECT_EQ(tree->childCount(), int(ShownTitles().size()));
    // COLLECTIONS holds six rows; its header stays in the list when the group is closed.
    EXPECT_EQ(ShownTitles().size(), names.size() - 6);
    window->Destroy();
}

// Sets up one window with a highlight, a network server and a pending drop, then saves it three
// ways. Apart from one brightness comparison, the checks only make sure that the pictures were
// written.
TEST_F(SidebarTest, PicturesLightDarkAndRatioTwo) {
    ASSERT_TRUE(sbtest::RestartSidebarModel({"Projects on files.example.org", "Backups", "Web root"}));
    SetPrefBoolean(String255("DEFAULT"), String255("AlwaysShowTabs"), false);
    // A server on the network, as Bonjour lists it.
    CFNetServiceRef server =
        CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ssh._tcp."), CFSTR("build-box"), 22);
    // Added by hand, so the row does not depend on what the network answers. It is removed at the
    // end so that later tests do not list it.
    AddBonjourService(server);
    // This is the URL the model gives the place titled "Backups", so that row is the highlighted
    // one in the pictures.
    VarnlodeWindow* window = NewWindow("fLI ftp://Backups.example.org/");
    ASSERT_NE(list_, nullptr);
    auto* pane = static_cast<bwtest::TestPane*>(window->GetSelectedPane());
    pane->AddBrowser({"ftp://Backups.example.org/2026-12-01.tar.gz",
                      "ftp://Backups.example.org/2026-12-08.tar.gz", "ftp://Backups.example.org/logs/"});
    window->UpdateFromSelectedPane();
    ASSERT_NE(list_->GetSelectedBookmark(), nullptr);
    // A drop about to land below the first place.
    DragRef drag = NewDragOf({{DragItem::kURL, "fLI ftp://new.example.org/"}});
    // The drag is tracked but never received, so the mark for the drop stays in all the pictures
    // while PLACES keeps its three rows. For that reason the drag is disposed of only after the
    // last picture.
    list_->TrackDropAt(drag, RowPoint(ChildAt(GetPlacesGroup(), 0), true));
    SettlePostedEvents();
    WindowRef w = window->GetWindowRef();
    std::string light = SaveWindowPicture(w, "sidebar-light");
    ASSERT_FALSE(light.empty());
    UseTestDarkPalette();
    // Lets the repaint with the new palette happen before the picture is taken.
    SettlePostedEvents();
    std::string dark = SaveWindowPicture(w, "sidebar-dark");
    ASSERT_FALSE(dark.empty());
    // Both pictures are read back from the saved files, so the comparison also shows that the
    // files hold images.
    QImage lightImage(QString::fromStdString(light)), darkImage(QString::fromStdString(dark));
    // The list's background follows the palette.
    QPoint inList = ControlWidgetOf(list_->GetView())->mapTo(WindowWidgetOf(w), QPoint(60, 400));
    EXPECT_LT(darkImage.pixelColor(inList).lightnessF(), lightImage.pixelColor(inList).lightnessF());
    // Back to the light palette, so the picture at ratio 2 can be compared with the first one.
    UseTestAppearance();
    SettlePostedEvents();
    QWidget* widget = WindowWidgetOf(w);
    // Twice the pixels at a ratio of 2 keep the logical size: a widget 760 points wide is drawn
    // into 1520 pixels. The ratio is set before rendering, as it decides the painter's scale.
    QPixmap pixmap(widget->size() * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's contents are undefined, so parts the widget does not paint need a known
    // colour.
    pixmap.fill(Qt::white);
    widget->render(&pixmap);
    // Saves an ordinary picture first to get a path in the usual place; the pixmap at ratio 2 then
    // overwrites that file.
    std::string two = SaveWidgetPicture(widget, "sidebar-ratio-2");
    ASSERT_FALSE(two.empty());
    ASSERT_TRUE(pixmap.save(QString::fromStdString(two)));
    DisposeDrag(drag);
    window->Destroy();
    RemoveBonjourService(server);
    CFRelease(server);
}

} // namespace
