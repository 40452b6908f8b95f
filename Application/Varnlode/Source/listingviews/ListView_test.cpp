/*
 * Tests the list view from inside the process, through its own methods and through synthetic key
 * and mouse events sent to the tree widget. The fixture builds a sorted sample listing in a test
 * window, and its delegate writes every call it logs as a line of text, so most tests act and then
 * compare that log, the rows or the selection. Logs are compared whole, so they have to be emptied
 * after the preparation and before the act. Actions that wait for the user, such as a drag or a
 * menu, need their answer queued beforehand. Tests that need other records or another delegate
 * embed a second browser and remove it before they destroy that delegate.
 */
#include "listingviews/ListView.h"

#include "CarbonCore/AlertSound.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "toolkit/MyTheme.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

using lvtest::FileListDelegate;
using Log = std::vector<std::string>;

class ListViewTest : public ::testing::Test {
protected:
    // Names the browser description to load. Derived fixtures override it to get other columns,
    // headers or selection rules from the same SetUp.
    virtual const char* Description() { return "Listing.browser"; }
    // Called when the delegate exists but the browser doesn't yet, the last moment to change
    // settings the browser reads while it is being built.
    virtual void Prepare() {}

    void SetUp() override {
        ASSERT_TRUE(lvtest::StartListingViews());
        // Removes the stored columns and sort order under this name, so a layout saved by one test
        // can't become the starting layout of the next.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        files = lvtest::ParseLsListing(lvtest::SampleListing());
        ASSERT_NE(files, nullptr);
        // These two lie inside docs and so are not among the top items added below; they appear
        // once docs is opened.
        AddChild("docs", "guide.md", 4000);
        AddChild("docs", "notes", -1, true);
        window = NewTestWindow(Rect{100, 100, 500, 800});
        delegate = new FileListDelegate(files);
        Prepare();
        browser = lvtest::EmbedBrowser(window, delegate, Description());
        ASSERT_NE(browser, nullptr);
        list = static_cast<ListView*>(browser->GetImplementation());
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        delegate->log.clear();
    }
    void TearDown() override {
        DisposeWindow(window);
        delegate->Destroy();
        files->Destroy();
        // An answer still queued means that a wait the test counted on never came. The queue is
        // cleared after the check, so that one failure doesn't spill into the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    void AddChild(const char* folder, const char* name, SInt64 size, bool isFolder = false) {
        files->AddFileInfo(lvtest::MakeInfo(name, size, 7e8, isFolder, std::string("/pub/") + folder));
    }
    DataBrowserItemID Id(const char* name) { return delegate->Named(name); }
    // An id the delegate doesn't know becomes "?", so a wrong row shows up as a readable
    // difference instead of a null dereference.
    std::string Name(DataBrowserItemID item) {
        return delegate->At(item) != nullptr ? delegate->At(item)->name : "?";
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (UInt32 r = 0; r < list->CountItems(); r++)
            out.push_back(Name(list->GetItemAtRow(r)));
        return out;
    }
    std::vector<std::string> SelectedNames() {
        std::vector<std::string> out;
        for (UInt32 r = 0; r < list->CountItems(); r++)
            if (list->IsSelected(list->GetItemAtRow(r)))
                out.push_back(Name(list->GetItemAtRow(r)));
        return out;
    }
    // Empties the log after selecting, so a test that calls this sees just what its own action
    // reports.
    void Select(std::initializer_list<const char*> names) {
        std::vector<DataBrowserItemID> ids;
        for (const char* n : names)
            ids.push_back(Id(n));
        list->SetSelection(UInt32(ids.size()), ids.data());
        delegate->log.clear();
    }
    QTreeView* Tree() { return static_cast<QTreeView*>(ControlWidgetOf(list->GetDataBrowser())); }
    // The centre of the row's first cell in viewport coordinates, as QTest takes them. It is
    // outdated as soon as rows move.
    QPoint RowPoint(const char* name) {
        QModelIndex index = Tree()->model()->index(int(list->GetItemRow(Id(name))), 0);
        return Tree()->visualRect(index).center();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(Tree(), key, mods); }

    FileInfoCollection* files = nullptr;
    WindowRef window = nullptr;
    FileListDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    ListView* list = nullptr;
};

TEST_F(ListViewTest, ShowsTheListingSortedAsTheDelegateOrdersItsColumns) {
    // Numbers inside names count by value, so photo9 comes before photo10, and case is ignored, so
    // Pictures sits between photo10 and README.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"archive-2023.tar.gz", "docs", "empty.txt", "install.sh",
                                                "latest", "photo9.jpg", "photo10.jpg", "Pictures", "README",
                                                "real-estate.pdf"}));
    EXPECT_EQ(list->GetColumnCount(), 4u); // the delegate leaves permissions to path out
    // Column positions count from 1 here, so position 4 is the last of four.
    EXPECT_EQ(list->GetColumnProperty(4), 1027u);
    // Folders' sizes are unknown to the sort, below every file's; equal
    // sizes go by name.
    list->SetSort(1026, kDataBrowserOrderIncreasing);
    // (The link is listed as a folder: its target's name has no extension.)
    EXPECT_EQ(Rows(), (std::vector<std::string>{"docs", "latest", "Pictures", "empty.txt", "README",
                                                "photo9.jpg", "photo10.jpg", "install.sh", "real-estate.pdf",
                                                "archive-2023.tar.gz"}));
    // The reversing order depends on the current one: the sort was increasing, so the first call
    // makes it decreasing and the second brings it back.
    list->SetSort(1026, kSortReverseOrder);
    EXPECT_EQ(Rows().front(), "archive-2023.tar.gz");
    EXPECT_EQ(Rows().back(), "docs");
    list->SetSort(1026, kSortReverseOrder);
    EXPECT_EQ(Rows().front(), "docs");
}

class BareListTest : public ListViewTest {
protected:
    const char* Description() override { return "Bare.browser"; }
};

class DeclinedColumnTest : public ListViewTest {
protected:
    const char* Description() override { return "Test.browser"; }
    // With no extra columns the delegate accepts those up to 1027, which covers all three of this
    // description.
    void Prepare() override { delegate->extraColumns = {}; }
};

TEST_F(DeclinedColumnTest, ADeclinedColumnKeepsItsPropertyAndDefaultsFillWhatIsMissing) {
    // The test description's columns are 1024 to 1026; the delegate shows
    // up to 1027, so all three are there, and the disclosure and sort
    // columns default to the first.
    EXPECT_EQ(list->GetColumnCount(), 3u);
    DataBrowserListViewHeaderDesc header{};
    list->GetHeaderDescription(1026, header);
    EXPECT_EQ(header.minimumWidth, 100); // "not a number" counts as absent
    EXPECT_EQ(header.maximumWidth, 600);
    // The title string comes with a reference that the caller has to release.
    if (header.titleString != nullptr)
        CFRelease(header.titleString);
    DataBrowserPropertyID disclosure = 0;
    // Starts as true, the opposite of what is expected, so the check also shows that the call
    // wrote a value.
    Boolean expandable = true;
    GetDataBrowserListViewDisclosureColumn(list->GetDataBrowser(), &disclosure, &expandable);
    EXPECT_EQ(disclosure, 1024u);
    EXPECT_FALSE(expandable);
    // A column the delegate leaves out leaves a gap in the properties.
    struct Declining : FileListDelegate {
        using FileListDelegate::FileListDelegate;
        // Refuses the middle column. The positions close up, so 1024 and 1026 are at 1 and 2,
        // while each column keeps its own property number.
        Boolean IncludeColumn(DataBrowserPropertyID column) override { return column != 1025; }
    };
    auto* other = new Declining(files);
    MyDataBrowser* second = lvtest::EmbedBrowser(window, other, "Test.browser");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetColumnCount(), 2u);
    auto* secondList = static_cast<ListView*>(second->GetImplementation());
    EXPECT_EQ(secondList->GetColumnProperty(1), 1024u);
    EXPECT_EQ(secondList->GetColumnProperty(2), 1026u);
    // The window lives until TearDown, so the second browser has to be taken out of it before its
    // delegate is destroyed.
    lvtest::RemoveBrowser(second);
    other->Destroy();
}

TEST_F(BareListTest, WithoutHeaderOrScrollBarsTheOptimalSizeIsTheRowsAlone) {
    EXPECT_EQ(list->GetHeaderHeight(), 0);
    UInt16 row = list->GetRowHeight();
    ASSERT_GT(row, 0);
    HISize size{};
    list->GetOptimalBounds(size);
    // Without header and scroll bars the height is just rows times row height, which would show
    // any stray margin.
    EXPECT_EQ(size.height, 10.0 * row); // ten rows
    EXPECT_EQ(size.width, list->GetTotalColumnWidth());
    browser->RemoveAll();
    list->GetOptimalBounds(size);
    EXPECT_EQ(size.height, 6.0 * row); // never fewer than six
    // One selected row at most.
    DataBrowserItemID two[] = {Id("README"), Id("docs")};
    list->SetSelection(2, two);
    EXPECT_LE(list->CountSelected(), 1u);
}

TEST_F(ListViewTest, ColumnWidthsStayWithinTheirLimitsANegativeOneIncluded) {
    // Name (disclosure, 120 to 2000), Date (100 to 400), Size (60 to 300),
    // Kind (80 to 400).
    struct Case {
        const char* name;
        DataBrowserPropertyID column;
        SInt32 asked;
        // For the disclosure column this is more than what was asked: 300 gives 330, because the
        // room for the triangles is added to the width.
        UInt16 shown; // as GetColumnWidth answers
    } cases[] = {
        {"within", 1026, 150, 150},
        {"below the minimum", 1026, 10, 60},
        {"above the maximum", 1025, 5000, 400},
        {"negative", 1027, -40, 80},
        {"the disclosure column counts its triangles", 1024, 300, 330},
    };
    for (const Case& c : cases) {
        list->SetColumnWidth(c.column, c.asked);
        EXPECT_EQ(list->GetColumnWidth(c.column), c.shown) << c.name;
    }
    // Fitting a column into a total narrower than the others gives it its
    // minimum, never a width wrapped around to its maximum.
    list->FitColumnToWidth(1025, 50);
    EXPECT_EQ(list->GetColumnWidth(1025), 100);
    // The size column stands at its minimum of 60 since the table above. Fitting it to the present
    // total plus 40 leaves it what the others don't use, 60 + 40 = 100.
    list->FitColumnToWidth(1026, list->GetTotalColumnWidth() + 40);
    EXPECT_EQ(list->GetColumnWidth(1026), 60 + 40);
    SInt32 sum = 0;
    for (UInt32 p = 1; p <= list->GetColumnCount(); p++)
        sum += list->GetColumnWidth(list->GetColumnProperty(p));
    EXPECT_EQ(list->GetTotalColumnWidth(), sum);
}

TEST_F(ListViewTest, TheNameColumnTakesTheWidthTheWindowGainsDownToItsMinimum) {
    float bar = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    // Worked out anew at each call, so the checks hold whatever widths the other three columns
    // start with.
    auto othersWidth = [&] {
        return list->GetColumnWidth(1025) + list->GetColumnWidth(1026) + list->GetColumnWidth(1027);
    };
    auto resize = [&](int width) {
        // A Rect is written top, left, bottom, right, so only the last value changes and the
        // window keeps its height.
        Rect bounds{100, 100, 500, SInt16(100 + width)};
        SetWindowBounds(window, kWindowContentRgn, &bounds);
        SettlePostedEvents();
    };
    resize(900);
    // GetColumnWidth includes the room for the triangles; taking it off gives the column's plain
    // width, which is what fills the window.
    UInt16 wide = list->GetColumnWidth(1024) - kDisclosureColumnExtra;
    // The vertical scroll bar's width is taken off as well, so the columns end where the bar
    // begins.
    EXPECT_EQ(wide, UInt16(900 - bar - othersWidth()));
    resize(800);
    EXPECT_EQ(list->GetColumnWidth(1024) - kDisclosureColumnExtra, wide - 100);
    // Below the column's initial width (220) the name column still gives
    // up the width first, so the other columns stay in sight.
    resize(int(othersWidth() + bar + 200));
    UInt16 before = list->GetColumnWidth(1024);
    resize(int(othersWidth() + bar + 150));
    EXPECT_EQ(list->GetColumnWidth(1024), before - 50);
}

TEST_F(ListViewTest, TheDelegateHearsEveryChangeInOrder) {
    DataBrowserItemID docs = Id("docs"), readme = Id("README"), guide = Id("guide.md"), notes = Id("notes");
    auto n = [](DataBrowserItemID item) { return std::to_string(item); };
    // The steps share one browser and build on each other: guide.md can be selected because the
    // first step opened docs, and README can be added back because an earlier step removed it.
    // Reordering them changes the expected logs.
    struct Step {
        const char* name;
        std::function<void()> act;
        Log log;
    } steps[] = {
        {"open a folder: its items come from the delegate",
         [&] { browser->OpenContainer(docs); },
         {"opened " + n(docs), "items changed"}},
        {"select", [&] { browser->SelectOnly(readme); }, {"selected " + n(readme), "selection changed"}},
        {"add to the selection",
         [&] { browser->AddToSelection(guide); },
         {"selected " + n(guide), "selection changed"}},
        {"update a row", [&] { browser->UpdateItem(0, 1026, readme); }, {}},
        {"sort: each open container",
         [&] { browser->SetSort(1025, kDataBrowserOrderDecreasing); },
         {"sorting 0", "sorted 0", "sorting " + n(docs), "sorted " + n(docs), "sorting 0", "sorted 0",
          "sorting " + n(docs), "sorted " + n(docs)}},
        {"remove a selected row",
         [&] { browser->RemoveItem(0, readme); },
         {"deselected " + n(readme), "removed " + n(readme), "selection changed", "items changed"}},
        {"close the folder",
         [&] { browser->CloseContainer(docs); },
         {"deselected " + n(guide), "removed " + n(notes), "removed " + n(guide), "selection changed",
          "closed " + n(docs), "items changed"}},
        {"add it back", [&] { browser->AddItem(0, readme); }, {"items changed"}},
        {"remove everything: no items changed", [&] { browser->RemoveAll(); }, {}},
    };
    for (const Step& s : steps) {
        delegate->log.clear();
        s.act();
        Log log;
        for (const std::string& l : delegate->log)
            if (!(s.log.empty() && l.rfind("removed", 0) == 0))
                log.push_back(l);
        EXPECT_EQ(log, s.log) << s.name;
    }
    EXPECT_EQ(list->CountItems(), 0u);
}

TEST_F(ListViewTest, ReturnOpensOrRenamesAsTheDelegateSaysAndOtherKeysReachIt) {
    Tree()->setFocus();
    std::string readme = std::to_string(Id("README")), empty = std::to_string(Id("empty.txt"));
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        Log log;
        std::vector<std::string> selectedAfter;
    } cases[] = {
        {"Return opens every selected item, top first",
         Qt::Key_Return,
         Qt::ShiftModifier,
         {"begin open 2", "open " + empty + " shift", "open " + readme + " shift", "end open"},
         {"empty.txt", "README"}},
        {"Ctrl+Down opens without the command key",
         Qt::Key_Down,
         Qt::ControlModifier,
         {"begin open 2", "open " + empty, "open " + readme, "end open"},
         {"empty.txt", "README"}},
        {"Delete goes to the delegate",
         Qt::Key_Delete,
         Qt::NoModifier,
         {"delete key"},
         {"empty.txt", "README"}},
        {"Space toggles Quick Look", Qt::Key_Space, Qt::NoModifier, {"quick look"}, {"empty.txt", "README"}},
        {"Down alone moves the selection",
         Qt::Key_Down,
         Qt::NoModifier,
         {"deselected " + empty, "deselected " + readme, "selected " + std::to_string(Id("install.sh")),
          "selection changed"},
         {"install.sh"}},
    };
    for (const Case& c : cases) {
        // Selected again for each case, because a case such as the plain Down key changes the
        // selection.
        Select({"README", "empty.txt"});
        // Down starts from the current row, not from the selection, so the current row is put on
        // empty.txt and the next one is install.sh. NoUpdate moves it without touching the two
        // selected rows.
        Tree()->selectionModel()->setCurrentIndex(
            Tree()->model()->index(int(list->GetItemRow(Id("empty.txt"))), 0), QItemSelectionModel::NoUpdate);
        // The lines above may have logged something, and the comparison covers the whole log.
        delegate->log.clear();
        Key(c.key, c.mods);
        EXPECT_EQ(delegate->log, c.log) << c.name;
        EXPECT_EQ(SelectedNames(), c.selectedAfter) << c.name;
    }
    // A double click opens through the delegate too, with the keys held.
    Select({"README"});
    delegate->log.clear();
    // (The first click of the two is a click on the selected row, which
    // would rename it after a pause; the double click calls that off.)
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, Qt::AltModifier, RowPoint("README"));
    QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, Qt::AltModifier, RowPoint("README"));
    // One opening for the pair of click and double click, with Alt reported as the option key.
    EXPECT_EQ(delegate->log, (Log{"begin open 1", "open " + readme + " option", "end open"}));
    // Waits past the moment at which the first click would have started a rename, so the check
    // below can show that the double click cancelled it.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    DataBrowserItemID editing = 0;
    DataBrowserPropertyID column = 0;
    EXPECT_FALSE(list->GetEditItem(editing, column));
    // When Return does not open, the data browser renames the one selected
    // item (and with two selected, nothing happens).
    delegate->returnOpens = false;
    Select({"README", "empty.txt"});
    Key(Qt::Key_Return);
    // With two items selected there is no single name to edit, so Return leaves no trace at all.
    EXPECT_EQ(delegate->log, Log{});
    Select({"README"});
    Key(Qt::Key_Return);
    EXPECT_EQ(delegate->log, Log{"edit started " + readme});
    // Ends the edit so that the fixture isn't taken down with a name field open.
    list->EndEditing();
}

// Each case sets its own selection, so they are independent. The order followed is that of the
// names, wrapping at both ends, and numbers count by value: photo9 is followed by photo10.
TEST_F(ListViewTest, TabMovesToTheNextNameAndShiftTabToThePrevious) {
    Tree()->setFocus();
    struct Case {
        const char* name;
        std::vector<const char*> selected;
        Qt::KeyboardModifiers mods;
        const char* after;
    } cases[] = {
        {"nothing selected: the first by name", {}, Qt::NoModifier, "archive-2023.tar.gz"},
        {"nothing selected, Shift: the last by name", {}, Qt::ShiftModifier, "real-estate.pdf"},
        {"the next name", {"photo9.jpg"}, Qt::NoModifier, "photo10.jpg"},
        {"the previous name", {"photo10.jpg"}, Qt::ShiftModifier, "photo9.jpg"},
        {"the last wraps to the first", {"real-estate.pdf"}, Qt::NoModifier, "archive-2023.tar.gz"},
        {"the first wraps to the last", {"archive-2023.tar.gz"}, Qt::ShiftModifier, "real-estate.pdf"},
    };
    for (const Case& c : cases) {
        std::vector<DataBrowserItemID> ids;
        for (const char* n : c.selected)
            ids.push_back(Id(n));
        list->SetSelection(UInt32(ids.size()), ids.data());
        Key(Qt::Key_Tab, c.mods);
        EXPECT_EQ(SelectedNames(), std::vector<std::string>{c.after}) << c.name;
        // Tab must not carry the focus off to another widget. No focus widget at all is accepted
        // as well.
        EXPECT_EQ(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == Tree(), true)
            << c.name;
    }
}

TEST_F(ListViewTest, EscapeAndAnEditTheProgramEndsKeepTheOldName) {
    Select({"README"});
    Tree()->setFocus();
    // Looks the field up at each use, since every edit makes its own; null means that no edit is
    // under way.
    auto field = [&] { return Tree()->viewport()->findChild<QLineEdit*>(); };
    struct Case {
        const char* name;
        std::function<void()> end;
        Log renamed;
    } cases[] = {
        {"Return hands the text to the delegate",
         [&] { QTest::keyClick(field(), Qt::Key_Return); },
         {"rename 3 READ.ME"}},
        {"Escape keeps the name", [&] { QTest::keyClick(field(), Qt::Key_Escape); }, {}},
        {"the program ends the edit", [&] { list->EndEditing(); }, {}},
    };
    for (const Case& c : cases) {
        list->SetEditItem(Id("README"), 1024);
        ASSERT_NE(field(), nullptr) << c.name;
        // The same new text goes in before each ending, so the way the edit ends is the one thing
        // that decides whether the delegate hears of a rename.
        field()->setText("READ.ME");
        delegate->log.clear();
        c.end();
        // Closing the field can leave events behind; they are handled here so that the log and the
        // edit state are final before they are read.
        SettlePostedEvents();
        Log renamed;
        for (const std::string& l : delegate->log)
            if (l.rfind("rename", 0) == 0)
                renamed.push_back(l);
        EXPECT_EQ(renamed, c.renamed) << c.name;
        DataBrowserItemID item = 0;
        DataBrowserPropertyID column = 0;
        // Whichever way the edit ended, the list must no longer name an item being edited, or the
        // next case would start in the middle of one.
        EXPECT_FALSE(list->GetEditItem(item, column)) << c.name;
    }
    // A rename the delegate refuses never starts.
    delegate->editable = false;
    list->SetEditItem(Id("README"), 1024);
    EXPECT_EQ(field(), nullptr);
}

TEST_F(ListViewTest, ThreeDraggedRowsReachTheDelegatesDragHooks) {
    Select({"README", "empty.txt", "install.sh"});
    QWidget* viewport = Tree()->viewport();
    QPoint from = RowPoint("README"), onto = RowPoint("Pictures");
    // Queued before the press, because the drag waits for the user inside one of the mouse moves
    // below. That call returns only after the drop, so the move onto the folder and the release
    // have to be sent from within the wait.
    AnswerNextWait([&](QWidget*, WindowRef) {
        // A move names no button of its own and lists the left one as held; the release is the
        // reverse. Both carry the folder's position, so the drop lands on it.
        QMouseEvent move(QEvent::MouseMove, QPointF(onto), QPointF(viewport->mapToGlobal(onto)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(onto), QPointF(viewport->mapToGlobal(onto)),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &up);
    });
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Thirty pixels is well past the distance at which a press becomes a drag.
    QTest::mouseMove(viewport, from + QPoint(0, 30));
    QTest::mouseMove(viewport, from + QPoint(0, 40));
    auto n = [&](const char* name) { return std::to_string(Id(name)); };
    // Selected as README, empty.txt, install.sh but asked for from the top row down, the same log
    // that a drag with a real pointer gives.
    EXPECT_EQ(delegate->log, (Log{"drag " + n("empty.txt"), "drag " + n("install.sh"), "drag " + n("README"),
                                  "receive 3 on " + n("Pictures"), "drag finished 0"}));
}

TEST_F(ListViewTest, RemovingTheLastRowsScrollsUpSoNoSpaceStaysBelow) {
    std::string many;
    // Builds 300 listing lines, f0 to f299 with sizes 100 to 399, many more than the window can
    // show.
    for (int i = 0; i < 300; i++)
        many += "-rw-r--r--   1 ftp ftp " + std::to_string(100 + i) + " Jun  1  2025 f" + std::to_string(i) +
                "\r\n";
    FileInfoCollection* big = lvtest::ParseLsListing(many);
    ASSERT_NE(big, nullptr);
    auto* bigDelegate = new FileListDelegate(big);
    MyDataBrowser* second = lvtest::EmbedBrowser(window, bigDelegate);
    browser->SetVisible(false);
    std::vector<DataBrowserItemID> all = bigDelegate->ChildrenOf(0);
    second->AddItems(0, UInt32(all.size()), all.data());
    SettlePostedEvents();
    // Far beyond the end on purpose: the view stops at its last position, and the value read back
    // is what counts.
    second->SetScrollPosition(0, 1000000);
    SInt32 left = 0, top = 0;
    second->GetScrollPosition(left, top);
    ASSERT_GT(top, 0);
    // Takes the last 100 of 300 items, so 200 rows remain and the old position lies past the new
    // end.
    std::vector<DataBrowserItemID> last(all.end() - 100, all.end());
    second->RemoveItems(0, UInt32(last.size()), last.data());
    second->GetScrollPosition(left, top);
    HIRect frame{};
    second->GetImplementation()->GetFrame(frame);
    float bar = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    // The furthest the list may be scrolled: the height of 200 rows less the visible part, which
    // is the frame without header and horizontal bar. With rows of 20, a frame of 400, a header of
    // 20 and a bar of 15 that is 4000 - 365 = 3635.
    SInt32 maxTop =
        SInt32(200 * second->GetRowHeight() - (frame.size.height - second->GetHeaderHeight() - bar));
    // If all the rows fit, maxTop is negative and the one valid position is 0.
    EXPECT_LE(top, std::max(0, maxTop));
    second->RemoveAll();
    second->GetScrollPosition(left, top);
    EXPECT_EQ(top, 0);
    lvtest::RemoveBrowser(second);
    bigDelegate->Destroy();
    big->Destroy();
}

TEST_F(ListViewTest, SelectionQueriesAndSelectAllAnswerAsTheirCallersNeed) {
    Select({"README", "docs", "latest"});
    DataBrowserItemID next = 0;
    // Next means next in display order: docs is row 1, latest row 4 and README row 8, although
    // README was named first above.
    EXPECT_TRUE(list->GetNextSelected(Id("docs"), next));
    EXPECT_EQ(next, Id("latest"));
    EXPECT_FALSE(list->GetNextSelected(Id("README"), next)) << "the last selected";
    EXPECT_FALSE(list->GetNextSelected(Id("empty.txt"), next)) << "not selected";
    EXPECT_EQ(list->GetTargetContainer(), 0u) << "docs is closed: its parent";
    browser->OpenContainer(Id("docs"));
    list->SelectOnly(Id("docs"));
    // A folder that is selected and open is itself the target; while it was closed, the container
    // that holds it was.
    EXPECT_EQ(list->GetTargetContainer(), Id("docs"));
    list->DeselectAll();
    delegate->log.clear();
    // The second call finds nothing selected and must stay silent, or listeners would react to a
    // change that didn't happen.
    list->DeselectAll();
    EXPECT_EQ(delegate->log, Log{}) << "nothing to deselect tells nothing";

    // Select All: the data browser's own while some rows are not selected;
    // the browser's view hears it once every row is (or there are none).
    HICommandExtended command{};
    command.commandID = kHICommandSelectAll;
    // Some rows are still unselected, so the list doesn't take the command over and answers false.
    EXPECT_FALSE(list->UpdateCommandStatus(command));
    list->SelectAll();
    EXPECT_EQ(list->CountSelected(), list->CountItems());
    EventHandlerRef spy = nullptr;
    // The handler is a plain function pointer, so its lambda can't capture; a static is reachable
    // without that. It is set to 0 on a line of its own because the initial value applies only
    // once per process, and a repeated test would go on counting.
    static int heard = 0;
    heard = 0;
    EventTypeSpec status{kEventClassCommand, kEventCommandUpdateStatus};
    InstallEventHandler(
        GetControlEventTarget(browser->GetView()),
        [](EventHandlerCallRef, EventRef, void*) -> OSStatus {
            heard++;
            // Counts the event and passes it on unhandled, so the spy doesn't change what happens
            // to the command.
            return eventNotHandledErr;
        },
        1, &status, nullptr, &spy);
    list->UpdateCommandStatus(command);
    EXPECT_EQ(heard, 1);
    // The handler is removed while the browser's view still exists; TearDown disposes of it with
    // the window.
    RemoveEventHandler(spy);
}

TEST_F(ListViewTest, ColumnsMovedResizedAndSortedByTheUserComeBackFromThePreferences) {
    QHeaderView* header = Tree()->header();
    // moveSection takes visual positions, while 2 is the logical number of the size column, hence
    // the conversion. Logical numbers stay the same after the move, so 2 and 3 below still mean
    // size and kind.
    header->moveSection(header->visualIndex(2), 1); // size before date
    header->resizeSection(3, 200);                  // kind
    // Asked for after the move and the resize, so the click lands on the header where it is now.
    QPoint sizeHeader(header->sectionViewportPosition(2) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader); // its first order: largest first
    std::vector<std::string> before = Rows();
    ASSERT_EQ(before.front(), "archive-2023.tar.gz");

    // The copy belongs to the caller, and is released below once the key has been looked for.
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(CFSTR("MyDataBrowser Test Listing"), kCFPreferencesCurrentApplication);
    ASSERT_NE(stored, nullptr);
    // This delegate adds no state of its own, so its key must be absent rather than present and
    // empty.
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored), kDelegateUserStateKey), nullptr);
    CFRelease(stored);
    ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));

    // A new pane of the same name.
    auto* again = new FileListDelegate(files);
    MyDataBrowser* second = lvtest::EmbedBrowser(window, again);
    std::vector<DataBrowserItemID> top = again->ChildrenOf(0);
    second->AddItems(0, UInt32(top.size()), top.data());
    auto* secondList = static_cast<ListView*>(second->GetImplementation());
    // Positions count from 1: name stays first, size is second and date third, as the user left
    // them.
    EXPECT_EQ(secondList->GetColumnProperty(2), 1026u);
    EXPECT_EQ(secondList->GetColumnProperty(3), 1025u);
    UInt16 kind = 0;
    // Reads the width from the control itself, so the check shows that the stored value was really
    // applied there.
    GetDataBrowserTableViewNamedColumnWidth(secondList->GetDataBrowser(), 1027, &kind);
    EXPECT_EQ(kind, 200);
    DataBrowserPropertyID property = 0;
    DataBrowserSortOrder order = 0;
    second->GetSort(property, order);
    EXPECT_EQ(property, 1026u);
    EXPECT_EQ(order, kDataBrowserOrderDecreasing);
    // The top row shows that the restored sort also orders the rows, and isn't just reported by
    // GetSort.
    EXPECT_EQ(again->At(second->GetItemAtRow(0))->name, "archive-2023.tar.gz");
    lvtest::RemoveBrowser(second);
    again->Destroy();
}

TEST_F(ListViewTest, AHundredThousandItemsAreShownAndSorted) {
    FileInfoCollection* big = FileInfoCollection::New();
    // Every seventh item is a folder with size -1. Counting item 0 that makes 14,286 folders,
    // since 7 * 14285 = 99995 is the last multiple below 100,000.
    for (int i = 0; i < 100000; i++)
        big->AddFileInfo(lvtest::MakeInfo("item" + std::to_string(i), i % 7 == 0 ? -1 : (i * 37) % 100000,
                                          6e8 + i, i % 7 == 0));
    auto* bigDelegate = new FileListDelegate(big);
    // Turns the log off, which would otherwise grow with the hundred thousand items.
    bigDelegate->logging = false;
    MyDataBrowser* second = lvtest::EmbedBrowser(window, bigDelegate);
    browser->SetVisible(false);
    std::vector<DataBrowserItemID> all = bigDelegate->ChildrenOf(0);
    ASSERT_EQ(second->AddItems(0, UInt32(all.size()), all.data()), noErr);
    EXPECT_EQ(second->CountItems(), 100000u);
    EXPECT_EQ(bigDelegate->At(second->GetItemAtRow(0))->name, "item0");
    // Numbers in names count by value, so item99999 is last, as it would be by its place in the
    // collection.
    EXPECT_EQ(bigDelegate->At(second->GetItemAtRow(99999))->name, "item99999");
    second->SetSort(1026, kDataBrowserOrderIncreasing);
    EXPECT_EQ(bigDelegate->At(second->GetItemAtRow(0))->name, "item0"); // a folder, unknown size
    // Folders sort below every known size and so fill rows 0 to 14285; row 14286 is the first
    // file. An error of one in either direction fails one of these two checks.
    EXPECT_TRUE(bigDelegate->At(second->GetItemAtRow(14285))->folder);
    EXPECT_FALSE(bigDelegate->At(second->GetItemAtRow(14286))->folder);
    EXPECT_FALSE(ControlWidgetOf(list->GetDataBrowser())->grab().isNull());
    lvtest::RemoveBrowser(second);
    bigDelegate->Destroy();
    big->Destroy();
}

TEST_F(ListViewTest, NamesAServerSendsShowEscapedWithoutBreakingRows) {
    FileInfoCollection* odd = FileInfoCollection::New();
    // The first three hold a line break, bytes that aren't valid UTF-8 and a character that
    // reverses the reading direction; the fourth is 255 letters without a place to break.
    const std::string names[] = {"line\nbreak", "bad\xFF\xFE utf8", "evil\xE2\x80\xAEgpj.exe",
                                 std::string(255, 'w')};
    for (const std::string& n : names)
        odd->AddFileInfo(lvtest::MakeInfo(n, 10, 7e8));
    auto* oddDelegate = new FileListDelegate(odd);
    MyDataBrowser* second = lvtest::EmbedBrowser(window, oddDelegate);
    browser->SetVisible(false);
    std::vector<DataBrowserItemID> all = oddDelegate->ChildrenOf(0);
    second->AddItems(0, UInt32(all.size()), all.data());
    auto* tree = static_cast<QTreeView*>(
        ControlWidgetOf(static_cast<ListView*>(second->GetImplementation())->GetDataBrowser()));
    // Reads the text the model gives for display, not the record's name, because the escaping is
    // what is being checked.
    auto shown = [&](DataBrowserItemID item) {
        int row = int(second->GetImplementation()->GetItemRow(item));
        return tree->model()->index(row, 0).data().toString().toStdString();
    };
    // Items are numbered from 1 in the order they were added. The break becomes a backslash and an
    // n, stray bytes become \xFF and \xFE, and the direction mark becomes its code point, so each
    // stays visible and on one line.
    EXPECT_EQ(shown(1), "line\\nbreak");
    EXPECT_EQ(shown(2), "bad\\xFF\\xFE utf8");
    EXPECT_EQ(shown(3), "evil\\u{202E}gpj.exe");
    // All four rows must be as high as the first; a break that reached the drawing would make its
    // row taller.
    int height = tree->visualRect(tree->model()->index(0, 0)).height();
    for (int r = 1; r < 4; r++)
        EXPECT_EQ(tree->visualRect(tree->model()->index(r, 0)).height(), height);
    lvtest::RemoveBrowser(second);
    oddDelegate->Destroy();
    odd->Destroy();
}

TEST_F(ListViewTest, AContextualClickSelectsItsRowAndShowsTheDelegatesMenuWithoutHelp) {
    struct WithMenu : FileListDelegate {
        using FileListDelegate::FileListDelegate;
        Boolean ContextualMenu(MenuRef& menu) override {
            // Logs how many rows are selected when the menu is asked for, which shows that the
            // click selected its row before the delegate was called.
            Log("menu for " + std::to_string(GetBrowser()->CountSelected()));
            CreateNewMenu(300, 0, &menu);
            AppendMenuItemTextWithCFString(menu, CFSTR("Download"), 0, 'Down', nullptr);
            return true;
        }
    };
    auto* menuDelegate = new WithMenu(files);
    MyDataBrowser* second = lvtest::EmbedBrowser(window, menuDelegate);
    browser->SetVisible(false);
    std::vector<DataBrowserItemID> top = menuDelegate->ChildrenOf(0);
    second->AddItems(0, UInt32(top.size()), top.data());
    auto* secondList = static_cast<ListView*>(second->GetImplementation());
    auto* tree = static_cast<QTreeView*>(ControlWidgetOf(secondList->GetDataBrowser()));
    menuDelegate->log.clear();
    // Starts at -1, so a menu that never opened can be told from one that opened empty.
    int shownItems = -1;
    // Queued before the click, because the open menu waits for the user and the click returns only
    // when it has closed. The callback counts the entries and closes whatever is waiting, menu or
    // not, so the test can't hang there.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        if (auto* qmenu = qobject_cast<QMenu*>(waiting))
            shownItems = int(qmenu->actions().size());
        waiting->close();
    });
    DataBrowserItemID readme = menuDelegate->Named("README");
    QPoint at = tree->visualRect(tree->model()->index(int(secondList->GetItemRow(readme)), 0)).center();
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(shownItems, 1) << "the delegate's one item, no help item";
    EXPECT_TRUE(second->IsSelected(readme));
    EXPECT_NE(std::find(menuDelegate->log.begin(), menuDelegate->log.end(), "menu for 1"),
              menuDelegate->log.end());
    lvtest::RemoveBrowser(second);
    menuDelegate->Destroy();
}

// A click on the selected name's text renames it after a pause while Return
// renames (the user's choice); one on its icon never does, and neither does
// one while Return opens (the desktop's habit: F2 renames).
TEST_F(ListViewTest, AClickOnTheSelectedNamesTextRenamesItOnlyWhileReturnRenames) {
    Select({"README"});
    ControlRef control = list->GetDataBrowser();
    // The part's bounds are in the control's coordinates and the click goes to the viewport, which
    // starts below the header, so the centre is mapped across. Bounds from 20 to 60 give 40 before
    // the mapping.
    auto partCentre = [&](DataBrowserPropertyPart part) {
        Rect r{};
        EXPECT_EQ(GetDataBrowserItemPartBounds(control, Id("README"), 1024, part, &r), noErr);
        return Tree()->viewport()->mapFrom(Tree(), QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    };
    struct Case {
        bool returnOpens;
        DataBrowserPropertyPart part;
        bool renames;
    } cases[] = {
        {false, kDataBrowserPropertyIconPart, false},
        {false, kDataBrowserPropertyTextPart, true},
        {true, kDataBrowserPropertyTextPart, false},
    };
    for (const Case& c : cases) {
        delegate->returnOpens = c.returnOpens;
        QPoint at = partCentre(c.part);
        QCursor::setPos(Tree()->viewport()->mapToGlobal(at));
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);
        // The rename waits out the double-click interval on a timer, which a
        // busy machine may fire late: a rename is awaited until a deadline, and
        // its absence is checked once the timer would have fired.
        DataBrowserItemID editing = 0;
        DataBrowserPropertyID column = 0;
        // A rename may take up to 20 seconds to appear, but the wait ends as soon as it does. For
        // a case without one the wait runs its full length, the double-click interval plus 500 ms.
        const int interval = QApplication::doubleClickInterval();
        (void)QTest::qWaitFor([&] { return list->GetEditItem(editing, column); },
                              c.renames ? 20000 : interval + 500);
        EXPECT_EQ(list->GetEditItem(editing, column), c.renames)
            << (c.part == kDataBrowserPropertyTextPart ? "text" : "icon") << ", Return opens "
            << c.returnOpens;
        // Closes the field after a case that renames, so the next one begins with README selected
        // and no edit open.
        list->EndEditing();
    }
}

} // namespace
