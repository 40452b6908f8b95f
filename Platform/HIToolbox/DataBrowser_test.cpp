/*
 * Drives a data browser in a test window, partly through its Carbon-style calls and partly through
 * Qt mouse, key and resize events. The callbacks near the top play the program that owns the
 * items: they serve names and sizes from gItems and write each notice to gLog. The tests then
 * compare the shown rows, the selection and the log with what is expected. The callbacks are plain
 * functions, so they share their state through globals, which SetUp resets. A test usually adds
 * its rows through AddTop, after adjusting gItems if it needs other names.
 */
#include "HIToolbox/DataBrowser.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/DataBrowserInternal.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Consecutive, and SetUp adds the columns in this order, because the header click test takes
// property - kName as the section number.
constexpr DataBrowserPropertyID kName = 1024, kSize = 1025, kKind = 1026;

struct Item {
    std::string name;
    SInt64 size = -1; // -1: unknown, as a folder's
    bool container = false;
    std::vector<DataBrowserItemID> children = {};
    bool editable = true;
};

// The caller's side: items by id, and a log of what the browser told.
std::map<DataBrowserItemID, Item> gItems;
// One entry per notice, as the message's word and the item id, in the order received. An id of 0
// stands in notices about the browser as a whole, such as "sorted 0".
std::vector<std::string> gLog;
// The texts the browser handed back for storing, in order; it stays empty when a rename is given
// up.
std::vector<std::string> gRenamed;
// Makes Compare answer by chance, to see how the sort copes with a comparison that does not hold
// together.
bool gRandomOrder = false;
// An item that ItemData removes the next time another item's name is asked for; 0 for none.
DataBrowserItemID gRemoveWhileDrawn = 0;
std::vector<std::string> gDrag;

// The caller owns the returned string and must release it.
CFStringRef MakeCF(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Serves both directions: with setValue the browser hands in a new text, otherwise it asks for the
// property's value.
OSStatus ItemData(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                  DataBrowserItemDataRef data, Boolean setValue) {
    // Uses find and not the subscript, which would create an empty item for an unknown id and hide
    // the error.
    auto found = gItems.find(item);
    if (found == gItems.end())
        return errDataBrowserItemNotFound;
    Item& it = found->second;
    if (setValue) {
        CFStringRef text = nullptr;
        GetDataBrowserItemDataText(data, &text);
        char buffer[512] = {};
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
        gRenamed.push_back(buffer);
        it.name = buffer;
        return noErr;
    }
    switch (property) {
    case kDataBrowserItemIsContainerProperty:
        return SetDataBrowserItemDataBooleanValue(data, it.container);
    case kDataBrowserItemIsEditableProperty:
        return SetDataBrowserItemDataBooleanValue(data, it.editable);
    case kName: {
        if (gRemoveWhileDrawn != 0 && gRemoveWhileDrawn != item) {
            // The global is cleared before the call, so that names asked for during the removal do
            // not start it again.
            DataBrowserItemID doomed = gRemoveWhileDrawn;
            gRemoveWhileDrawn = 0;
            RemoveDataBrowserItems(browser, 0, 1, &doomed, 0);
        }
        CFStringRef s = MakeCF(it.name);
        SetDataBrowserItemDataText(data, s);
        CFRelease(s);
        return noErr;
    }
    case kSize: {
        CFStringRef s = MakeCF(it.size < 0 ? "--" : std::to_string(it.size));
        SetDataBrowserItemDataText(data, s);
        CFRelease(s);
        return noErr;
    }
    // The kind column and other properties are left unset without an error.
    default:
        return noErr;
    }
}

// Size order with unknown sizes first, names breaking ties.
Boolean Compare(ControlRef, DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property) {
    if (gRandomOrder)
        return std::rand() % 2 == 0;
    // Sizes decide only when sorting by size and only if they differ. Items 3 and 4 both have size
    // 5, so their names decide: "Zeta" comes before "alpha.txt", as capitals have lower byte
    // values.
    const Item &x = gItems[a], &y = gItems[b];
    if (property == kSize && x.size != y.size)
        return x.size < y.size;
    return x.name < y.name;
}

// The message value is the index into this table, so the words must stay in the order of the
// constants. A value past the end gives "?".
const char* Message(DataBrowserItemNotification m) {
    static const char* names[] = {
        "?",        "added",      "removed",        "edit-started", "edit-stopped",
        "selected", "deselected", "double-clicked", "opened",       "closing",
        "closed",   "sorting",    "sorted",         "user-state",   "selection-changed",
        "target",   "toggled"};
    return m < std::size(names) ? names[m] : "?";
}

// Logs before acting, so "opened 2" stands ahead of the "added" notices that the nested call
// brings. Adding the children here, inside the notice, is how a container gets its rows.
void Notification(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message) {
    gLog.push_back(std::string(Message(message)) + " " + std::to_string(item));
    if (message == kDataBrowserContainerOpened) {
        const auto& kids = gItems[item].children;
        AddDataBrowserItems(browser, item, kids.size(), kids.data(), 0);
    }
}

// The item id serves as the drag's item reference, and the name goes along as text. A false result
// means the flavor could not be added.
Boolean AddDragItem(ControlRef, DragRef drag, DataBrowserItemID item, DragItemRef* ref) {
    *ref = item;
    gDrag.push_back("add " + std::to_string(item));
    return AddDragItemFlavor(drag, item, 'TEXT', gItems[item].name.data(), Size(gItems[item].name.size()),
                             0) == noErr;
}
Boolean AcceptDrag(ControlRef, DragRef, DataBrowserItemID item) {
    // Item 0 is refused before the lookup, which would otherwise create an entry for it in gItems.
    return item != 0 && gItems[item].container;
}
Boolean ReceiveDrag(ControlRef, DragRef drag, DataBrowserItemID item) {
    // Counts what the drag carries, not what the browser still shows; the drag test removes a row
    // in between to tell the two apart.
    UInt16 count = 0;
    CountDragItems(drag, &count);
    gDrag.push_back("receive " + std::to_string(count) + " on " + std::to_string(item));
    return true;
}
void PostProcessDrag(ControlRef, DragRef, OSStatus result) {
    gDrag.push_back("done " + std::to_string(result));
}

class DataBrowserTest : public ::testing::Test {
protected:
    // The globals outlive a test, so they are reset before the browser is made and can call back.
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        gRenamed.clear();
        gDrag.clear();
        gRandomOrder = false;
        gRemoveWhileDrawn = 0;
        // Chosen so that name order and size order differ. By name the top items run 1, 4, 3, 2,
        // 5; by size 2, 4, 3, 1, 5, with an unknown size at 2 and a tie between 4 and 3. Items 21
        // and 22 appear only once container 2 is open.
        gItems = {
            {1, {"README", 120}},      {2, {"docs", -1, true, {21, 22}}},
            {3, {"alpha.txt", 5}},     {4, {"Zeta", 5}},
            {5, {"real", 900}},        {21, {"guide.md", 40}},
            {22, {"notes", -1, true}},
        };
        // A Rect lists top, left, bottom, right, so the window is 300 high and 500 wide, and the
        // browser's bounds below fill it.
        window = NewTestWindow(Rect{100, 100, 400, 600});
        Rect bounds{0, 0, 300, 500};
        ASSERT_EQ(CreateDataBrowserControl(window, &bounds, kDataBrowserListView, &browser), noErr);
        DataBrowserCallbacks callbacks;
        InitDataBrowserCallbacks(&callbacks);
        callbacks.itemDataCallback = ItemData;
        callbacks.itemCompareCallback = Compare;
        callbacks.itemNotificationCallback = Notification;
        callbacks.addDragItemCallback = AddDragItem;
        callbacks.acceptDragCallback = AcceptDrag;
        callbacks.receiveDragCallback = ReceiveDrag;
        callbacks.postProcessDragCallback = PostProcessDrag;
        ASSERT_EQ(SetDataBrowserCallbacks(browser, &callbacks), noErr);
        // The flags differ on purpose: only the name can be edited and is searched by typing, and
        // the kind column can be neither sorted nor moved by flag.
        AddColumn(kName, kDataBrowserIconAndTextType,
                  kDataBrowserPropertyIsMutable | kDataBrowserListViewSortableColumn |
                      kDataBrowserListViewMovableColumn | kDataBrowserListViewTypeSelectColumn,
                  "Name");
        AddColumn(kSize, kDataBrowserTextType,
                  kDataBrowserListViewSortableColumn | kDataBrowserListViewMovableColumn, "Size");
        AddColumn(kKind, kDataBrowserTextType, 0, "Kind");
        SetDataBrowserListViewDisclosureColumn(browser, kName, false);
        SetDataBrowserSortProperty(browser, kName);
        ShowWindow(window);
        // Drops whatever setting up has logged, so that a test starts with its own notices.
        gLog.clear();
    }
    void TearDown() override {
        DisposeWindow(window);
        // An answer still pending means the wait it was meant for never came. It fails this test
        // and is then cleared, so that it cannot answer a wait in the next one.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    void AddColumn(DataBrowserPropertyID property, DataBrowserPropertyType type,
                   DataBrowserPropertyFlags flags, const char* title) {
        DataBrowserListViewColumnDesc column{};
        column.propertyID = property;
        column.propertyType = type;
        column.propertyFlags = flags;
        // The user state test relies on these limits: widths saved outside 40 to 400 must come
        // back as 40 or 400.
        column.headerBtnDesc.minimumWidth = 40;
        column.headerBtnDesc.maximumWidth = 400;
        column.headerBtnDesc.titleString = MakeCF(title);
        column.headerBtnDesc.initialOrder = kDataBrowserOrderIncreasing;
        ASSERT_EQ(AddDataBrowserListViewColumn(browser, &column, kDataBrowserListViewAppendColumn), noErr);
        // Released right after the column is added, so the header has to manage without the
        // caller's reference.
        CFRelease(column.headerBtnDesc.titleString);
        SetDataBrowserTableViewNamedColumnWidth(browser, property, 90);
    }
    // Adds the five top rows and forgets their "added" notices, so that a test's log begins with
    // its own actions.
    void AddTop() {
        DataBrowserItemID top[] = {1, 2, 3, 4, 5};
        ASSERT_EQ(AddDataBrowserItems(browser, 0, 5, top, 0), noErr);
        gLog.clear();
    }
    // Asks for row 0, 1, 2 and so on until the browser reports an error. The result is in display
    // order and includes the rows of open containers.
    std::vector<DataBrowserItemID> Rows() {
        std::vector<DataBrowserItemID> rows;
        DataBrowserItemID id = 0;
        for (UInt32 r = 0; GetDataBrowserTableViewItemID(browser, r, &id) == noErr; r++)
            rows.push_back(id);
        return rows;
    }
    // Goes through the shown rows, so the result is in display order whatever order the items were
    // selected in.
    std::vector<DataBrowserItemID> Selected() {
        std::vector<DataBrowserItemID> out;
        for (DataBrowserItemID id : Rows())
            if (IsDataBrowserItemSelected(browser, id))
                out.push_back(id);
        return out;
    }
    QTreeView* Tree() { return static_cast<QTreeView*>(ControlWidgetOf(browser)); }
    // The part's bounds are measured in the whole tree view, while mouse events go to its
    // viewport, which begins below the header; hence the mapping.
    QPoint RowCenter(DataBrowserItemID item, DataBrowserPropertyID column = kName) {
        Rect r{};
        EXPECT_EQ(GetDataBrowserItemPartBounds(browser, item, column, kDataBrowserPropertyContentPart, &r),
                  noErr);
        QPoint inTree((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return Tree()->viewport()->mapFrom(Tree(), inTree);
    }
    void Click(DataBrowserItemID item, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, mods, RowCenter(item));
    }

    WindowRef window = nullptr;
    ControlRef browser = nullptr;
};

TEST_F(DataBrowserTest, RowsComeSortedAndEveryAddedRowIsTold) {
    DataBrowserItemID top[] = {1, 2, 3, 4, 5, 1, 0};
    EXPECT_EQ(AddDataBrowserItems(browser, 0, 7, top, 0), errDataBrowserItemNotAdded); // 1 twice, and 0
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{1, 4, 3, 2, 5})); // byte order of the names
    // The call reports an error for the second 1 and for 0, yet the five good items are added.
    // They are told once each, in the order given and not in sorted order.
    EXPECT_EQ(gLog, (std::vector<std::string>{"added 1", "added 2", "added 3", "added 4", "added 5"}));
    ItemCount count = 0;
    GetDataBrowserItemCount(browser, 0, true, kDataBrowserItemAnyState, &count);
    EXPECT_EQ(count, 5u);
    // Into a closed container nothing goes.
    DataBrowserItemID child = 21;
    EXPECT_EQ(AddDataBrowserItems(browser, 2, 1, &child, 0), errDataBrowserItemNotAdded);

    // Unknown sizes first, equal sizes by name, in both orders.
    gLog.clear();
    SetDataBrowserSortProperty(browser, kSize);
    // The sizes run -1, 5, 5, 120, 900.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{2, 4, 3, 1, 5}));
    EXPECT_EQ(gLog, (std::vector<std::string>{"sorting 0", "sorted 0"}));
    SetDataBrowserSortOrder(browser, kDataBrowserOrderDecreasing);
    // The exact reverse, ties included: 3 now stands before 4.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{5, 1, 3, 4, 2}));

    // A changed value sorts its row again.
    gItems[3].size = 1000;
    DataBrowserItemID changed = 3;
    UpdateDataBrowserItems(browser, 0, 1, &changed, 0, kSize);
    // With size 1000, item 3 passes item 5's 900 and leads the decreasing order.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{3, 5, 1, 4, 2}));
}

TEST_F(DataBrowserTest, HeaderClicksSortAscendingThenDescendingAndTellTheUserState) {
    AddTop();
    QHeaderView* header = Tree()->header();
    auto clickHeader = [&](DataBrowserPropertyID property) {
        // The logical section stays the column's number even if the header is rearranged.
        int logical = int(property - kName);
        QPoint at(header->sectionViewportPosition(logical) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    clickHeader(kSize);
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{2, 4, 3, 1, 5}));
    clickHeader(kSize);
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{5, 1, 3, 4, 2}));
    DataBrowserSortOrder order = 0;
    GetDataBrowserSortOrder(browser, &order);
    EXPECT_EQ(order, kDataBrowserOrderDecreasing);
    // The arrow in the header must agree with the order the browser reports.
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "user-state 0"), 2);
    // The kind column is not sortable: a click changes nothing.
    gLog.clear();
    clickHeader(kKind);
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{5, 1, 3, 4, 2}));
    // Section 1 is still the size column, so the arrow did not move to the column that was
    // clicked.
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_TRUE(gLog.empty());
}

// Narrowing the view takes the room from the names first, so the other
// columns stay in sight; the name keeps room for a short name, and widening
// the view again leaves the columns as they are.
TEST_F(DataBrowserTest, ANarrowerViewShrinksTheNameColumnBeforeTheOthersGoOutOfSight) {
    AddTop();
    SetDataBrowserTableViewNamedColumnWidth(browser, kName, 360);
    QTreeView* tree = Tree();
    QHeaderView* header = tree->header();
    // The view's widths below are built on this sum, so the test fits whatever widths the other
    // two columns really have.
    const int others = header->sectionSize(1) + header->sectionSize(2);
    tree->resize(others + 400, tree->height());
    QApplication::processEvents();
    ASSERT_EQ(header->sectionSize(0), 360);
    // Leaves at most 200 for the names, so the 360 wide column has to give up at least 160.
    tree->resize(others + 200, tree->height());
    QApplication::processEvents();
    EXPECT_LE(header->length(), tree->viewport()->width()) << "a column went out of sight";
    EXPECT_EQ(header->sectionSize(1) + header->sectionSize(2), others) << "only the names gave room";
    EXPECT_LT(header->sectionSize(0), 360);
    // Only 20 is left beside the other columns, less than a short name needs. The name column must
    // stop at its floor of twelve average characters.
    tree->resize(others + 20, tree->height());
    QApplication::processEvents();
    EXPECT_GE(header->sectionSize(0), tree->fontMetrics().averageCharWidth() * 12) << "no room for a name";
    const int narrowest = header->sectionSize(0);
    tree->resize(others + 400, tree->height());
    QApplication::processEvents();
    // Given back the room, the column keeps its narrow width and does not return to 360.
    EXPECT_EQ(header->sectionSize(0), narrowest);
}

TEST_F(DataBrowserTest, ContainersAddTheirRowsWhenOpenedAndDropThemWhenClosed) {
    AddTop();
    ASSERT_EQ(OpenDataBrowserContainer(browser, 2), noErr);
    // The children are sorted among themselves and stand directly below their parent.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{1, 4, 3, 2, 21, 22, 5}));
    EXPECT_EQ(gLog, (std::vector<std::string>{"opened 2", "added 21", "added 22"}));
    // Item 22 is a container without children: it counts as open although no row is added.
    ASSERT_EQ(OpenDataBrowserContainer(browser, 22), noErr); // open and empty
    DataBrowserItemState state = 0;
    GetDataBrowserItemState(browser, 22, &state);
    EXPECT_EQ(state, kDataBrowserContainerIsOpen);
    DataBrowserTableViewRowIndex row = 0;
    GetDataBrowserTableViewItemRow(browser, 21, &row);
    // Rows count from 0, and 21 follows the rows of 1, 4, 3 and 2.
    EXPECT_EQ(row, 4u);

    DataBrowserItemID guide = 21;
    SetDataBrowserSelectedItems(browser, 1, &guide, kDataBrowserItemsAssign);
    gLog.clear();
    ASSERT_EQ(CloseDataBrowserContainer(browser, 2), noErr);
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{1, 4, 3, 2, 5}));
    // The order matters to a program: it hears of the closing first, of a lost selection before
    // the row's removal, and of the changed selection once. "closed" comes last.
    EXPECT_EQ(gLog, (std::vector<std::string>{"closing 2", "deselected 21", "removed 21", "removed 22",
                                              "selection-changed 0", "closed 2"}));
    // A row dropped by closing is no longer known to the browser, so asking for its state is an
    // error and not "unselected".
    EXPECT_EQ(GetDataBrowserItemState(browser, 21, &state), errDataBrowserItemNotFound);
    ItemCount selected = 1;
    GetDataBrowserItemCount(browser, 0, true, kDataBrowserItemIsSelected, &selected);
    EXPECT_EQ(selected, 0u);

    // The user's click on the triangle: told as a toggle, then opened.
    gLog.clear();
    // Row 3 is item 2 in the name order 1, 4, 3, 2, 5. Expanding through the view brings "toggled"
    // first, which the call to OpenDataBrowserContainer above did not.
    Tree()->expand(Tree()->model()->index(3, 0));
    EXPECT_EQ(gLog, (std::vector<std::string>{"toggled 2", "opened 2", "added 21", "added 22"}));
    gLog.clear();
    Tree()->collapse(Tree()->model()->index(3, 0));
    EXPECT_EQ(gLog.front(), "toggled 2");
    EXPECT_EQ(gLog.back(), "closed 2");
}

TEST_F(DataBrowserTest, SelectionCallsAndClicksTellEachItemThenTheSet) {
    AddTop();
    // The steps build on each other: each starts from the selection the one before left. The
    // unknown item 99 in "remove" brings no notice, and assigning the same set again brings none
    // at all.
    struct Step {
        const char* name;
        std::vector<DataBrowserItemID> items;
        DataBrowserSetOption operation;
        std::vector<DataBrowserItemID> after; // in display order
        std::vector<std::string> log;
    } steps[] = {
        {"assign",
         {3, 1},
         kDataBrowserItemsAssign,
         {1, 3},
         {"selected 1", "selected 3", "selection-changed 0"}},
        {"add", {5}, kDataBrowserItemsAdd, {1, 3, 5}, {"selected 5", "selection-changed 0"}},
        {"toggle",
         {5, 4},
         kDataBrowserItemsToggle,
         {1, 4, 3},
         {"deselected 5", "selected 4", "selection-changed 0"}},
        {"remove", {1, 99}, kDataBrowserItemsRemove, {4, 3}, {"deselected 1", "selection-changed 0"}},
        {"assign the same", {3, 4}, kDataBrowserItemsAssign, {4, 3}, {}},
    };
    for (const Step& s : steps) {
        gLog.clear();
        SetDataBrowserSelectedItems(browser, s.items.size(), s.items.data(), s.operation);
        EXPECT_EQ(Selected(), s.after) << s.name;
        std::vector<std::string> log = gLog;
        // The notices for single items may come in any order, so they are sorted, but the last
        // entry stays in place because "selection-changed" must end the list. The empty log is
        // treated apart, since stepping back from its end would leave the vector.
        std::sort(log.begin(), log.end() - (log.empty() ? 0 : 1));
        std::vector<std::string> want = s.log;
        std::sort(want.begin(), want.end() - (want.empty() ? 0 : 1));
        EXPECT_EQ(log, want) << s.name;
    }
    DataBrowserItemID first = 0, last = 0;
    // After the last step 4 and 3 are selected. The first and last are meant by display order,
    // where 4 stands above 3.
    GetDataBrowserSelectionAnchor(browser, &first, &last);
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(last, 3u);

    // The user: a click, Shift-click for a range, Ctrl-click to toggle.
    Click(1);
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{1}));
    // The range runs over the rows between the two clicks, not over the ids, so 4 and 3 are
    // included.
    Click(2, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{1, 4, 3, 2}));
    Click(4, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{1, 3, 2}));
    QTest::keyClick(Tree(), Qt::Key_End);
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{5}));
    // End left item 5 selected alone; Shift-Up extends to the row above it, which is item 2.
    QTest::keyClick(Tree(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{2, 5}));
    ExecuteDataBrowserEditCommand(browser, kDataBrowserEditMsgSelectAll);
    EXPECT_EQ(Selected().size(), 5u);
}

TEST_F(DataBrowserTest, TypedTextSelectsTheFirstRowStartingWithItIgnoringCaseAndAccents) {
    // Both new names begin with "ec" once case and accent are ignored, and "eco" sorts first by
    // bytes. Only the third letter, l, settles on item 3.
    gItems[3].name = "Éclair";
    gItems[4].name = "eco";
    AddTop();
    Tree()->setFocus();
    QTest::keyClicks(Tree(), "rea");
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{1})); // README, before "real"
    QTest::qWait(1100);                                         // a pause starts afresh
    QTest::keyClicks(Tree(), "ecl");
    EXPECT_EQ(Selected(), (std::vector<DataBrowserItemID>{3}));
}

TEST_F(DataBrowserTest, UserStateRoundTripsAndIgnoresWhatDoesNotFit) {
    AddTop();
    // Moves the size column in front on screen; its logical section number stays 1.
    Tree()->header()->moveSection(1, 0); // size first
    SetDataBrowserTableViewNamedColumnWidth(browser, kName, 222);
    SetDataBrowserSortProperty(browser, kSize);
    SetDataBrowserSortOrder(browser, kDataBrowserOrderDecreasing);
    CFDictionaryRef state = nullptr;
    ASSERT_EQ(GetDataBrowserUserState(browser, &state), noErr);

    // A fresh browser as a pane makes it, then the saved state.
    Rect bounds{0, 0, 300, 500};
    ControlRef other = nullptr;
    // Puts the old browser in other and leaves browser null for the new one. The helpers work on
    // the browser member, so AddColumn and Rows now reach the new browser, while the old one still
    // lends its callbacks.
    std::swap(other, browser);
    ASSERT_EQ(CreateDataBrowserControl(window, &bounds, kDataBrowserListView, &browser), noErr);
    DataBrowserCallbacks callbacks;
    GetDataBrowserCallbacks(other, &callbacks);
    SetDataBrowserCallbacks(browser, &callbacks);
    // Added in the plain order and without the sorting or widths set above, so that what is
    // checked afterwards can only come from the saved state.
    AddColumn(kName, kDataBrowserIconAndTextType, kDataBrowserListViewSortableColumn, "Name");
    AddColumn(kSize, kDataBrowserTextType, kDataBrowserListViewSortableColumn, "Size");
    AddColumn(kKind, kDataBrowserTextType, 0, "Kind");
    AddTop();
    ASSERT_EQ(SetDataBrowserUserState(browser, state), noErr);
    CFRelease(state);
    auto order = [](ControlRef b) {
        std::vector<DataBrowserPropertyID> out(3);
        for (UInt32 i = 0; i < 3; i++)
            GetDataBrowserTableViewColumnProperty(b, i, &out[i]);
        return out;
    };
    // The state carries the order on screen, with the size column moved to the front.
    EXPECT_EQ(order(browser), (std::vector<DataBrowserPropertyID>{kSize, kName, kKind}));
    UInt16 width = 0;
    GetDataBrowserTableViewNamedColumnWidth(browser, kName, &width);
    EXPECT_EQ(width, 222);
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{5, 1, 3, 4, 2}));

    // Hostile states: wrong types, unknown columns, widths beyond the
    // header's limits, an order out of range.
    CFMutableDictionaryRef bad = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef columns = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Appends one saved column. The dictionary and the array retain what they are given, so the
    // local references are released here.
    auto column = [&](SInt64 property, SInt64 w) {
        CFMutableDictionaryRef c = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt64Type, &property);
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &w);
        CFDictionarySetValue(c, CFSTR("Property"), p);
        CFDictionarySetValue(c, CFSTR("Width"), n);
        CFArrayAppendValue(columns, c);
        CFRelease(p);
        CFRelease(n);
        CFRelease(c);
    };
    column(4242, 50);
    // Far above the limit, so the column ends at its maximum of 400. The second entry for the same
    // column, with width 10, must not replace it.
    column(kKind, 100000);
    column(kKind, 10); // named twice
    CFArrayAppendValue(columns, CFSTR("not a column"));
    column(kName, -7);
    CFDictionarySetValue(bad, CFSTR("Columns"), columns);
    // A string where a number belongs; the sort property set before must stay.
    CFDictionarySetValue(bad, CFSTR("SortProperty"), CFSTR("1024"));
    SInt64 nine = 9;
    CFNumberRef orderNumber = CFNumberCreate(nullptr, kCFNumberSInt64Type, &nine);
    CFDictionarySetValue(bad, CFSTR("SortOrder"), orderNumber);
    CFRelease(orderNumber);
    CFRelease(columns);
    EXPECT_EQ(SetDataBrowserUserState(browser, bad), noErr);
    CFRelease(bad);
    // The order follows the usable entries: the kind, then the name. The size column is not named
    // in the state and comes after them.
    EXPECT_EQ(order(browser), (std::vector<DataBrowserPropertyID>{kKind, kName, kSize}));
    GetDataBrowserTableViewNamedColumnWidth(browser, kKind, &width);
    EXPECT_EQ(width, 400);
    GetDataBrowserTableViewNamedColumnWidth(browser, kName, &width);
    EXPECT_EQ(width, 40);
    DataBrowserPropertyID sort = 0;
    GetDataBrowserSortProperty(browser, &sort);
    EXPECT_EQ(sort, kSize);
    // Neither the string nor the order of 9 took effect: the rows are still sorted by decreasing
    // size.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{5, 1, 3, 4, 2}));
    // Both browsers are the window's.
}

TEST_F(DataBrowserTest, RenamingAsksTheCallerAndHandsItTheTextOnlyWhenConfirmed) {
    gItems[4].editable = false;
    AddTop();
    Tree()->setFocus();
    struct Case {
        const char* name;
        DataBrowserItemID item;
        // The key that ends the edit. Key_unknown marks the case where no field may open, so there
        // is nothing to end.
        Qt::Key end;
        std::vector<std::string> renamed;
    } cases[] = {
        {"F2 and Return", 1, Qt::Key_Return, {"READ ME"}},
        {"Escape keeps the name", 3, Qt::Key_Escape, {}},
        {"not editable", 4, Qt::Key_unknown, {}},
    };
    for (const Case& c : cases) {
        gRenamed.clear();
        // F2 acts on the selected row. The log is cleared afterwards, so that "edit-started" is
        // its first entry and not the selection notice.
        SetDataBrowserSelectedItems(browser, 1, &c.item, kDataBrowserItemsAssign);
        gLog.clear();
        QTest::keyClick(Tree(), Qt::Key_F2);
        DataBrowserItemID editing = 0;
        DataBrowserPropertyID column = 0;
        GetDataBrowserEditItem(browser, &editing, &column);
        // An edit item of 0 means that no rename is running; the rest of the loop needs an open
        // field.
        if (c.end == Qt::Key_unknown) {
            EXPECT_EQ(editing, 0u) << c.name;
            continue;
        }
        ASSERT_EQ(editing, c.item) << c.name;
        EXPECT_EQ(column, kName);
        auto* field = Tree()->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr) << c.name;
        field->setText("READ ME");
        QTest::keyClick(field, c.end);
        SettlePostedEvents(); // the field hands its text on once the key is done
        EXPECT_EQ(gRenamed, c.renamed) << c.name;
        GetDataBrowserEditItem(browser, &editing, &column);
        EXPECT_EQ(editing, 0u);
        // The start and stop notices enclose the rename whether it was confirmed or given up.
        EXPECT_EQ(gLog.front(), "edit-started " + std::to_string(c.item));
        EXPECT_EQ(gLog.back(), "edit-stopped " + std::to_string(c.item));
    }
    // The program's own rename, ended by the program: the text goes on.
    gRenamed.clear();
    DataBrowserItemID readme = 1;
    ASSERT_EQ(SetDataBrowserEditItem(browser, readme, kName), noErr);
    Tree()->viewport()->findChild<QLineEdit*>()->setText("again");
    // Item 0 ends the rename under way. Unlike Escape, this hands on the text typed so far.
    SetDataBrowserEditItem(browser, 0, 0);
    EXPECT_EQ(gRenamed, (std::vector<std::string>{"again"}));
}

TEST_F(DataBrowserTest, HostileNamesShowEscapedAndRowsKeepOneHeight) {
    gItems[1].name = "two\nlines\tand\x01";
    gItems[3].name = "evil\xE2\x80\xAEtxt.exe"; // U+202E turns what follows around
    gItems[4].name = std::string(4096, 'n');
    gItems[5].name = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"; // Hebrew, shown as it is
    AddTop();
    QAbstractItemModel* model = Tree()->model();
    // Looks the row up by item, because the changed names also change the sort order.
    auto shown = [&](DataBrowserItemID item) {
        DataBrowserTableViewRowIndex row = 0;
        GetDataBrowserTableViewItemRow(browser, item, &row);
        return model->index(int(row), 0).data(Qt::DisplayRole).toString().toStdString();
    };
    EXPECT_EQ(shown(1), "two\\nlines\\tand\\x01");
    EXPECT_EQ(shown(3), "evil\\u{202E}txt.exe");
    EXPECT_EQ(shown(5), gItems[5].name);
    DataBrowserTableViewRowIndex row = 0;
    GetDataBrowserTableViewItemRow(browser, 1, &row);
    // The edit role keeps the real name, so a rename starts from what the item is called and not
    // from the escaped form on show.
    EXPECT_EQ(model->index(int(row), 0).data(Qt::EditRole).toString().toStdString(), gItems[1].name);
    int height = Tree()->visualRect(model->index(0, 0)).height();
    // Row 0 is the measure for the other four; neither a line break nor a name of 4096 characters
    // may make its row taller.
    for (int r = 1; r < 5; r++)
        EXPECT_EQ(Tree()->visualRect(model->index(r, 0)).height(), height);
    EXPECT_FALSE(SaveWindowPicture(window, "data-browser-hostile-names").empty());
}

TEST_F(DataBrowserTest, ARowRemovedWhileRowsAreDrawnGoesOnceTheDrawingIsOver) {
    AddTop();
    // The first name asked for by another row while drawing sets off the removal of item 4, in the
    // midst of the browser's own painting.
    gRemoveWhileDrawn = 4;
    QImage picture = ControlWidgetOf(browser)->grab().toImage(); // draws every row
    EXPECT_FALSE(picture.isNull());
    // The removal is put off until the drawing is done, so the posted events must run before the
    // rows are checked.
    SettlePostedEvents();
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{1, 3, 2, 5}));
    EXPECT_NE(std::find(gLog.begin(), gLog.end(), "removed 4"), gLog.end());
}

TEST_F(DataBrowserTest, ASortWhoseComparisonContradictsItselfStaysInBounds) {
    std::vector<DataBrowserItemID> many;
    // The ids are added in rising order, so the list is sorted as it stands and can be compared
    // with the sorted rows below.
    for (DataBrowserItemID id = 100; id < 2100; id++) {
        gItems[id] = Item{"n" + std::to_string(id), SInt64(id)};
        many.push_back(id);
    }
    // A standard sort given contradictory answers may read past the ends of its range. With 2000
    // items there are plenty of comparisons for that to show.
    gRandomOrder = true;
    ASSERT_EQ(AddDataBrowserItems(browser, 0, many.size(), many.data(), 0), noErr);
    std::vector<DataBrowserItemID> rows = Rows();
    // No particular order can be expected here. Sorting the ids shows that none was lost or
    // doubled.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, many);
}

TEST_F(DataBrowserTest, DraggedRowsReachTheHooksAndMayGoWhileTheDragRuns) {
    AddTop();
    DataBrowserItemID chosen[] = {1, 3, 5};
    SetDataBrowserSelectedItems(browser, 3, chosen, kDataBrowserItemsAssign);
    QWidget* viewport = Tree()->viewport();
    // Both points are taken before the drag. They stay right when item 5 is removed, since its row
    // is below the rows of 3 and 2.
    QPoint from = RowCenter(3), onto = RowCenter(2);
    // Registered before the mouse is pressed, because the drag waits inside the event handling and
    // the test cannot act until it ends.
    AnswerNextWait([&](QWidget*, WindowRef) {
        // While the drag runs the caller takes a dragged row away.
        DataBrowserItemID gone = 5;
        RemoveDataBrowserItems(browser, 0, 1, &gone, 0);
        // The move reports the left button as held, and the release that follows has no button
        // left down; that ends the drag over item 2.
        QMouseEvent move(QEvent::MouseMove, QPointF(onto), QPointF(viewport->mapToGlobal(onto)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(onto), QPointF(viewport->mapToGlobal(onto)),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &up);
    });
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // The first move takes the pointer well away from the press, as starting a drag requires, and
    // the second continues it.
    QTest::mouseMove(viewport, from + QPoint(0, 30));
    QTest::mouseMove(viewport, from + QPoint(0, 40));
    // Item 5 still counts in "receive 3", because it joined the drag before its row was removed.
    // The result 0 is noErr.
    EXPECT_EQ(gDrag, (std::vector<std::string>{"add 1", "add 3", "add 5", "receive 3 on 2", "done 0"}));
    // Only item 5 is missing: the drop itself moves no rows, that being left to the program's
    // receive callback.
    EXPECT_EQ(Rows(), (std::vector<DataBrowserItemID>{1, 4, 3, 2}));
}

} // namespace
