/*
 * Drives the icon view in a live test window and checks how it arranges, selects, places, removes,
 * announces, drags and draws items. The style has to be registered and started before a browser
 * can switch to it, which the fixture sees to ahead of each test. A test then fills a window from
 * a collection of file records, acts through browser calls or synthetic Qt input on the view's
 * widget, and lets posted events settle where a result depends on them. Results are read back as
 * names, looked up in the delegate by item ID, as positions in the view's records, or as entries
 * in the delegate's log.
 */
#include "listingviews/IconView.h"

#include "listingviews/ListingViewsTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using lvtest::FileListDelegate;
using IconDelegate = lvtest::IconListDelegate;

// The static is set by the first call and kept for the process, so registration happens once
// however many tests run, and a failed start is reported to each later test too. The creator is
// registered first so that the icon style's start-up routine is already booked when the listing
// views start.
bool RegisterOnce() {
    static const bool registered = [] {
        RegisterIconViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

// googletest builds a fresh fixture for each test, so the pointers start out null and TearDown can
// tell how far a test got before it stopped.
class IconViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(RegisterOnce());
        UseTestAppearance();
        // A null value removes the key, so nothing stored under it by an earlier test or run
        // carries over into this one.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
    }
    // Goes from user to used: the window with the browser in it, then the delegate the browser was
    // embedded with, then the records the delegate was built on. The browser and the view belong
    // to the window and get no call of their own.
    void TearDown() override {
        if (window != nullptr)
            DisposeWindow(window);
        if (delegate != nullptr)
            delegate->Destroy();
        if (files != nullptr)
            files->Destroy();
        // The palette belongs to the whole application and Screenshots changes it, so the test
        // appearance is set again for whatever runs next.
        UseTestAppearance();
    }
    // The records shown as icons in a window of that width.
    void Show(FileInfoCollection* records, short width = 700, short height = 460) {
        // Stored before anything can fail, so that TearDown destroys the records even when an
        // assertion below leaves early. The caller gives them up here.
        files = records;
        // Rect runs top, left, bottom, right, so the default size gives 100, 100, 560, 800: 460
        // high and 700 wide.
        window = NewTestWindow(Rect{100, 100, short(100 + height), short(100 + width)});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new IconDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        // Has to come before GetImplementation, which is then expected to return the icon view;
        // any other style's view would make the cast below give null.
        browser->SetViewStyle(kIconViewStyle);
        view = dynamic_cast<IconView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        SettlePostedEvents();
        // Cleared once the filling has settled, so a test finds only entries that its own actions
        // caused.
        delegate->log.clear();
    }
    // The names row by row, left to right.
    std::vector<std::string> Reading() {
        // Sorts by y and then by x, so records at (200, 0), (0, 100) and (0, 0) read as (0, 0),
        // (200, 0), (0, 100). The y values are compared exactly: items count as one row only when
        // their y is the same number. RecordAt counts from 1.
        std::vector<IconViewItem*> records;
        for (UInt32 i = 1; i <= view->CountItems(); i++)
            records.push_back(view->RecordAt(i));
        std::sort(records.begin(), records.end(),
                  [](IconViewItem* a, IconViewItem* b) { return a->y != b->y ? a->y < b->y : a->x < b->x; });
        std::vector<std::string> names;
        for (IconViewItem* r : records)
            names.push_back(delegate->At(r->itemID)->name);
        return names;
    }
    // Sorted by name rather than by place or by order of selection, so expected lists must be
    // written in that order: extending from e up to b is expected as b, e.
    std::vector<std::string> Selected() {
        std::vector<std::string> names;
        for (UInt32 i = 1; i <= view->CountItems(); i++)
            if (IconViewItemIsSelected(view->RecordAt(i)))
                names.push_back(delegate->At(view->RecordAt(i)->itemID)->name);
        std::sort(names.begin(), names.end());
        return names;
    }
    QWidget* Widget() { return ControlWidgetOf(view->GetView()); }
    // The events a key leaves in the queue are run before returning, so the caller can check the
    // selection straight away.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Widget(), key, mods);
        SettlePostedEvents();
    }
    void Type(const char* text) {
        QTest::keyClicks(Widget(), text);
        SettlePostedEvents();
    }
    // The key tests need this first: the synthetic keys go to the view's widget, and the view's
    // icon part has to hold the window's keyboard focus.
    void Focus() {
        ASSERT_EQ(SetKeyboardFocus(window, view->GetView(), kIconViewFocusPart), noErr);
        SettlePostedEvents();
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    IconDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    IconView* view = nullptr;
};

// Names, sizes, dates and kinds that each order the items differently.
FileInfoCollection* SortingSample() {
    // The records go in as photo10, Zebra, photo9, archive, notes, which is none of the orders
    // expected by name, date or size, so an arrangement can't pass by leaving them as added. The
    // dates differ only in the last digit, 1 for Zebra up to 5 for photo10. The trailing true on
    // notes marks a folder.
    FileInfoCollection* records = FileInfoCollection::New();
    records->AddFileInfo(lvtest::MakeInfo("photo10.jpg", 300, 7e8 + 5));
    records->AddFileInfo(lvtest::MakeInfo("Zebra.txt", 100, 7e8 + 1));
    records->AddFileInfo(lvtest::MakeInfo("photo9.jpg", 5000, 7e8 + 3));
    records->AddFileInfo(lvtest::MakeInfo("archive.tar.gz", 20, 7e8 + 4));
    records->AddFileInfo(lvtest::MakeInfo("notes", 4096, 7e8 + 2, true));
    return records;
}

// The commands run one after another on the same view, so each starts from the layout the one
// before left behind. A plain byte comparison would fail the first case: it puts Zebra before
// archive and photo10 before photo9.
TEST_F(IconViewTest, ArrangeOrdersByNameDateSizeAndKindAndCleanUpKeepsTheArrayOrder) {
    Show(SortingSample());
    struct Case {
        MenuCommand command;
        std::vector<std::string> reading;
    } cases[] = {
        // Names as a file manager sorts them: case ignored, digits by value.
        {kArrangeByNameCommand, {"archive.tar.gz", "notes", "photo9.jpg", "photo10.jpg", "Zebra.txt"}},
        {kArrangeByDateCommand, {"Zebra.txt", "notes", "photo9.jpg", "archive.tar.gz", "photo10.jpg"}},
        {kArrangeBySizeCommand, {"archive.tar.gz", "Zebra.txt", "photo10.jpg", "notes", "photo9.jpg"}},
        {kArrangeByKindCommand, {}},
    };
    for (const Case& c : cases) {
        HICommandExtended command{};
        command.commandID = c.command;
        EXPECT_TRUE(view->UpdateCommandStatus(command));
        EXPECT_TRUE(view->HandleCommand(command, 0, 0));
        // The wording of the kinds is the delegate's, so no fixed list of names is expected; the
        // items are read in order and only their kinds are compared.
        if (c.command == kArrangeByKindCommand) {
            // The kinds the delegate gives, in its collation.
            std::vector<std::string> kinds;
            for (const std::string& name : Reading())
                kinds.push_back(delegate->At(delegate->Named(name))->kind);
            // is_sorted fails only when a later kind sorts before the one ahead of it, so files of
            // equal kind may stand in any order among themselves.
            EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end(),
                                       [&](const std::string& a, const std::string& b) {
                                           return delegate->collator.compare(QString::fromStdString(a),
                                                                             QString::fromStdString(b)) < 0;
                                       }))
                << kinds.front() << " .. " << kinds.back();
            continue;
        }
        EXPECT_EQ(Reading(), c.reading) << c.command;
    }
    // Four cells fit in a row of 700 points; the fifth starts the next row
    // at the left.
    std::vector<float> ys;
    for (UInt32 i = 1; i <= view->CountItems(); i++)
        ys.push_back(view->RecordAt(i)->y);
    // After sorting, the front value is the y of the top row, and counting it gives the number of
    // items in that row: 4 of the 5.
    std::sort(ys.begin(), ys.end());
    EXPECT_EQ(std::count(ys.begin(), ys.end(), ys.front()), 4);

    // Clean Up lays the items out in their array order (drawing order).
    view->CleanUp();
    std::vector<std::string> arrayOrder;
    for (UInt32 i = 1; i <= view->CountItems(); i++)
        arrayOrder.push_back(delegate->At(view->RecordAt(i)->itemID)->name);
    EXPECT_EQ(Reading(), arrayOrder);

    // No items: every arrangement is disabled, Arrange itself enabled.
    browser->RemoveAll();
    for (MenuCommand id : {kCleanUpCommand, kArrangeByNameCommand, kArrangeBySizeCommand, kArrangeCommand}) {
        HICommandExtended command{};
        command.commandID = id;
        view->UpdateCommandStatus(command);
        EXPECT_EQ(view->CanArrangeByName() || id == kArrangeCommand, id == kArrangeCommand);
    }
    EXPECT_TRUE(view->CanArrange());
    EXPECT_FALSE(view->CanCleanUp());
}

// Seven items in rows of three: a, b, c / d, e, f / g.
TEST_F(IconViewTest, ArrowKeysWalkTheGridWithARaggedLastRow) {
    FileInfoCollection* records = FileInfoCollection::New();
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
        records->AddFileInfo(lvtest::MakeInfo(name, 1, 7e8));
    // The narrower window is what makes rows of three; the table of cases below depends on it.
    Show(records, 560, 520);
    view->ArrangeByName();
    ASSERT_EQ(Reading(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    // Checks the grid before any key is pressed: records 1 and 3 share a row and record 4 starts
    // another. With a different row length the expected neighbours below would be wrong for
    // reasons unrelated to the keys.
    ASSERT_EQ(view->RecordAt(1)->y, view->RecordAt(3)->y);
    ASSERT_NE(view->RecordAt(3)->y, view->RecordAt(4)->y);
    Focus();
    struct Case {
        const char* from;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> selected;
    } cases[] = {
        {"a", Qt::Key_Right, Qt::NoModifier, {"b"}},
        {"c", Qt::Key_Right, Qt::NoModifier, {"c"}}, // nothing to the right: stays
        {"b", Qt::Key_Down, Qt::NoModifier, {"e"}},
        {"e", Qt::Key_Down, Qt::NoModifier, {"e"}}, // no cell under e in the ragged row
        {"d", Qt::Key_Down, Qt::NoModifier, {"g"}},
        {"g", Qt::Key_Up, Qt::NoModifier, {"d"}},
        {"f", Qt::Key_Left, Qt::NoModifier, {"e"}},
        {"a", Qt::Key_Up, Qt::NoModifier, {"a"}},
        {"a", Qt::Key_Right, Qt::ShiftModifier, {"a", "b"}},
        {"e", Qt::Key_Up, Qt::ShiftModifier, {"b", "e"}},
    };
    // SelectOnly puts each case on a single starting item, so the cases don't depend on one
    // another. Down from d finds g, which is in the same first column, while down from e looks in
    // the second column, where the last row has nothing. With Shift the starting item stays
    // selected beside the new one.
    for (const Case& c : cases) {
        browser->SelectOnly(delegate->Named(c.from));
        Key(c.key, c.mods);
        EXPECT_EQ(Selected(), c.selected) << "from " << c.from << " key " << c.key;
    }
    // With nothing selected, an arrow picks the item at that edge.
    browser->DeselectAll();
    Key(Qt::Key_Up);
    // Only the number is checked, not which item was picked.
    EXPECT_EQ(Selected().size(), 1u);

    // Type-select: the first name at or after what was typed.
    Type("f");
    // From here on each step starts from the selection the last one left: typing gives f, Tab
    // moves to g, Shift+Tab returns to f, and Return then opens f.
    EXPECT_EQ(Selected(), std::vector<std::string>{"f"});
    // Tab and Shift+Tab go by name.
    Key(Qt::Key_Tab);
    EXPECT_EQ(Selected(), std::vector<std::string>{"g"});
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), std::vector<std::string>{"f"});
    // Return opens the selection through the delegate.
    delegate->log.clear();
    Key(Qt::Key_Return);
    EXPECT_NE(
        std::find(delegate->log.begin(), delegate->log.end(), "open " + std::to_string(delegate->Named("f"))),
        delegate->log.end());
}

// Items added to a view that shows some already take the free cells in
// reading order and in name order: the cell an item left, then around one
// moved further on, never on top of another.
TEST_F(IconViewTest, ItemsAddedLaterTakeTheFreeCellsAroundTheOnesInPlace) {
    // Built by hand instead of with Show, which adds all the children at once; here they must
    // arrive in two batches. The records are made from 11 down to 0, so name order can't come
    // about simply by keeping the order of the collection. The leading zero makes text order and
    // number order agree, which the split at item-04 relies on.
    files = FileInfoCollection::New();
    for (int i = 11; i >= 0; i--)
        files->AddFileInfo(
            lvtest::MakeInfo("item-" + std::string(i < 10 ? "0" : "") + std::to_string(i), 100, 7e8 + i));
    window = NewTestWindow(Rect{100, 100, 560, 800});
    delegate = new IconDelegate(files);
    browser = lvtest::EmbedBrowser(window, delegate);
    ASSERT_NE(browser, nullptr);
    browser->SetViewStyle(kIconViewStyle);
    view = dynamic_cast<IconView*>(browser->GetImplementation());
    ASSERT_NE(view, nullptr);
    std::vector<DataBrowserItemID> first, later;
    for (DataBrowserItemID id : delegate->ChildrenOf(0))
        (delegate->At(id)->name < "item-04" ? first : later).push_back(id);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(browser->AddItems(0, UInt32(first.size()), first.data()), noErr);
    // No arrange command has been given, so this checks that the first batch is placed in name
    // order by AddItems alone.
    ASSERT_EQ(Reading(), (std::vector<std::string>{"item-00", "item-01", "item-02", "item-03"}));

    // item-00 goes to the second cell of the second row.
    UInt32 index = 0;
    IconViewItem *moved = nullptr, *neighbour = nullptr;
    ASSERT_TRUE(view->FindItem(delegate->Named("item-00"), index, moved));
    ASSERT_TRUE(view->FindItem(delegate->Named("item-01"), index, neighbour));
    // The x is that of item-01, in the second column; the y is one cell height and 8 more below
    // the row item-00 sits in. It must equal the y the view gives its own second row, since
    // Reading would otherwise treat item-00 as a row by itself.
    const CGPoint secondRow{neighbour->x, float(moved->y + view->GetCellSize().height + 8)};
    IconViewItemSetPosition(moved, secondRow);

    ASSERT_EQ(browser->AddItems(0, UInt32(later.size()), later.data()), noErr);
    ASSERT_EQ(view->CountItems(), 12u);
    // With four cells to a row, item-04 fills the first cell that item-00 left, and 01 to 03 stay
    // put. In the second row item-05 takes the first cell, item-00 holds the second, and 06 and 07
    // follow it. Items 08 to 11 make up the third row.
    EXPECT_EQ(Reading(),
              (std::vector<std::string>{"item-04", "item-01", "item-02", "item-03", "item-05", "item-00",
                                        "item-06", "item-07", "item-08", "item-09", "item-10", "item-11"}));
    // Starting b after a takes each pair once, 66 pairs for 12 items.
    for (UInt32 a = 1; a <= view->CountItems(); a++)
        for (UInt32 b = a + 1; b <= view->CountItems(); b++) {
            const CGRect x = view->GetItemCellRect(view->RecordAt(a)),
                         y = view->GetItemCellRect(view->RecordAt(b));
            // Two cells overlap when they do so on both axes at once. The comparisons are strict,
            // so cells that merely share an edge pass.
            EXPECT_FALSE(x.origin.x < y.origin.x + y.size.width && y.origin.x < x.origin.x + x.size.width &&
                         x.origin.y < y.origin.y + y.size.height && y.origin.y < x.origin.y + x.size.height)
                << delegate->At(view->RecordAt(a)->itemID)->name << " on "
                << delegate->At(view->RecordAt(b)->itemID)->name;
        }
}

TEST_F(IconViewTest, SelectionPositionsAndRemovalFollowTheItems) {
    Show(SortingSample());
    view->ArrangeByName();
    DataBrowserItemID photo9 = delegate->Named("photo9.jpg"), notes = delegate->Named("notes");
    browser->SelectOnly(photo9);
    browser->AddToSelection(notes);
    // AddToSelection keeps what SelectOnly chose, so both items count.
    EXPECT_EQ(view->CountSelected(), 2u);
    EXPECT_TRUE(view->IsSelected(photo9));

    // The point at an icon's centre hits it; the cell's corner does not.
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    ASSERT_TRUE(view->FindItem(photo9, index, record));
    CGRect icon = view->GetItemIconRect(record);
    IconViewItem* hit = nullptr;
    EXPECT_TRUE(view->ItemAtPoint(
        CGPoint{icon.origin.x + icon.size.width / 2, icon.origin.y + icon.size.height / 2}, index, hit));
    EXPECT_EQ(hit, record);
    CGRect cell = view->GetItemCellRect(record);
    // One point in from the corner is still inside the cell, so this shows that hits are not
    // decided by the cell's rectangle.
    EXPECT_FALSE(view->ItemAtPoint(CGPoint{cell.origin.x + 1, cell.origin.y + 1}, index, hit));

    // Positions are kept by name and given back to a view that fills anew.
    CFDictionaryRef positions = nullptr;
    ASSERT_TRUE(view->CopyIconPositions(positions));
    // One entry for each of the five items. The dictionary comes from a Copy call, so it is
    // released here.
    EXPECT_EQ(CFDictionaryGetCount(positions), 5);
    CFRelease(positions);

    // Removing a selected item deselects it first and tells the delegate.
    browser->RemoveItems(0, 1, &photo9);
    EXPECT_FALSE(view->ItemExists(photo9));
    // Two items were selected and the removed one was among them, which leaves notes alone.
    EXPECT_EQ(view->CountSelected(), 1u);
    EXPECT_NE(std::find(delegate->log.begin(), delegate->log.end(), "removed " + std::to_string(photo9)),
              delegate->log.end());
    EXPECT_EQ(view->CountItems(), 4u);
}

// Screen readers hear a list of the names whose selected states follow the
// selection, renamed and removed items included, and the element of an
// item that went is let go.
TEST_F(IconViewTest, ScreenReadersHearTheItemsAsTheyAreNow) {
    Show(SortingSample());
    // This one interface is kept for the whole test, so it has to report later selections, names
    // and removals without being asked for anew.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Widget());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Icons");
    // The items by name, with their selected states.
    auto heard = [&] {
        // Reads the list afresh at each call. Missing children and children of other roles are
        // passed over, and each item's index must lead back to the same item. The result is sorted
        // by bytes, so capitals come first and photo10 precedes photo9, unlike the order in the
        // view.
        std::vector<std::pair<std::string, bool>> items;
        for (int i = 0; i < list->childCount(); i++) {
            QAccessibleInterface* item = list->child(i);
            if (item == nullptr || item->role() != QAccessible::ListItem)
                continue;
            EXPECT_EQ(list->indexOfChild(item), i);
            items.emplace_back(item->text(QAccessible::Name).toStdString(), item->state().selected);
        }
        std::sort(items.begin(), items.end());
        return items;
    };
    using Heard = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(heard(), (Heard{{"Zebra.txt", false},
                              {"archive.tar.gz", false},
                              {"notes", false},
                              {"photo10.jpg", false},
                              {"photo9.jpg", false}}));

    browser->SelectOnly(delegate->Named("photo9.jpg"));
    browser->AddToSelection(delegate->Named("notes"));
    // Three calls leave notes as the only selected item, so the check covers a state that was set
    // and then taken back on photo9 as well as one that stayed.
    browser->Deselect(delegate->Named("photo9.jpg"));
    DataBrowserItemID zebra = delegate->Named("Zebra.txt");
    // Item IDs start at 1 and the delegate's entries at 0, hence the minus one. Changing the entry
    // alone tells the view nothing; UpdateItems makes it ask for the name again.
    delegate->entries[zebra - 1].name = "Yak.txt";
    browser->UpdateItems(0, 0, 1, &zebra);
    QAccessibleInterface* notes = nullptr;
    for (int i = 0; i < list->childCount(); i++)
        if (QAccessibleInterface* item = list->child(i); item != nullptr && item->text(QAccessible::Name) == "notes")
            notes = item;
    ASSERT_NE(notes, nullptr);
    // The ID is taken while the item exists, because the pointer must not be used after the
    // removal. Looking the ID up afterwards gives null once the element has been let go.
    const QAccessible::Id notesID = QAccessible::uniqueId(notes);
    EXPECT_EQ(heard(), (Heard{{"Yak.txt", false},
                              {"archive.tar.gz", false},
                              {"notes", true},
                              {"photo10.jpg", false},
                              {"photo9.jpg", false}}));

    DataBrowserItemID gone = delegate->Named("notes");
    browser->RemoveItems(0, 1, &gone);
    EXPECT_EQ(QAccessible::accessibleInterface(notesID), nullptr);
    EXPECT_EQ(heard(),
              (Heard{{"Yak.txt", false}, {"archive.tar.gz", false}, {"photo10.jpg", false}, {"photo9.jpg", false}}));
}

// A file dragged with the mouse onto a folder is received there, and the
// drop leaves no item marked as a target: no leave follows a drop.
TEST_F(IconViewTest, ADropOnAFolderLeavesNoTargetMarked) {
    Show(SortingSample());
    view->ArrangeByName();
    SettlePostedEvents();
    // Gives the middle of an item's icon as a widget point. A lambda that returns a value can't
    // use the ASSERT macros, so a missing item is reported by EXPECT and the null check keeps the
    // lines after it from reading the record. Converting the point to content coordinates and
    // getting it back unchanged proves that the view isn't scrolled.
    auto centre = [&](const std::string& name) {
        UInt32 index = 0;
        IconViewItem* record = nullptr;
        EXPECT_TRUE(view->FindItem(delegate->Named(name), index, record)) << name;
        CGRect icon = record != nullptr ? view->GetItemIconRect(record) : CGRect{};
        QPoint at(int(icon.origin.x + icon.size.width / 2), int(icon.origin.y + icon.size.height / 2));
        // Not scrolled: the content's points are the widget's.
        CGPoint content = view->ViewToContentPoint(CGPoint{CGFloat(at.x()), CGFloat(at.y())});
        EXPECT_EQ(QPoint(int(content.x), int(content.y)), at) << name;
        return at;
    };
    const QPoint from = centre("Zebra.txt"), to = centre("notes");
    QWidget* w = Widget();
    delegate->log.clear();
    // The moves and the release are queued ahead of the press, so they can arrive even while the
    // press is still being handled. The pointer goes 6 points down from the start, then onto the
    // folder, then 2 points along it. The last step uses the test's locals by reference, so
    // FinishRunLater must wait for it before they go out of scope.
    auto done =
        RunLater({[w, from] { QTest::mouseMove(w, from + QPoint(0, 6)); },
                  [w, to] { QTest::mouseMove(w, to); }, [w, to] { QTest::mouseMove(w, to + QPoint(2, 0)); },
                  [&, w, to] {
                      // Over the folder, before the drop: it is marked.
                      UInt32 index = 0;
                      IconViewItem* notes = nullptr;
                      view->FindItem(delegate->Named("notes"), index, notes);
                      // Without this check the test could pass with a folder that was never marked
                      // in the first place.
                      EXPECT_TRUE(IconViewItemIsDropHighlighted(notes));
                      QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to + QPoint(2, 0));
                  }},
                 20);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_TRUE(FinishRunLater(done));
    SettlePostedEvents();
    // The entry carries the folder's ID, so a drop taken by the background or by another item
    // would not match.
    const std::string received = "receive 1 on " + std::to_string(delegate->Named("notes"));
    EXPECT_NE(std::find(delegate->log.begin(), delegate->log.end(), received), delegate->log.end());
    EXPECT_NE(std::find(delegate->log.begin(), delegate->log.end(), "drag finished 0"), delegate->log.end());
    // Looks at each item, not just the two involved: the folder must lose its target mark and
    // Zebra.txt its dragged mark.
    for (UInt32 i = 1; i <= view->CountItems(); i++) {
        EXPECT_FALSE(IconViewItemIsDropHighlighted(view->RecordAt(i))) << i;
        EXPECT_FALSE(IconViewItemIsBeingDragged(view->RecordAt(i))) << i;
    }
}

// Pictures for a person to look at: a folder of images and long names in
// the light and dark palettes and at a pixel ratio of 2.
TEST_F(IconViewTest, Screenshots) {
    FileInfoCollection* records = FileInfoCollection::New();
    records->AddFileInfo(lvtest::MakeInfo("Holiday photos", 4096, 7e8, true));
    records->AddFileInfo(lvtest::MakeInfo("beach-2024.jpg", 2400000, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("sunset.png", 900000, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("portrait.webp", 700000, 7e8));
    records->AddFileInfo(
        lvtest::MakeInfo("a rather long name of a document that will not fit.pdf", 5000, 7e8));
    records->AddFileInfo(lvtest::MakeInfo(std::string(120, 'W') + ".txt", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("a name\nwith a line break.txt", 10, 7e8));
    // The three bytes are U+202E in UTF-8, which makes the text after it run right to left. Drawn
    // as it is, the name would look like invoiceexe.jpg although it ends in .exe.
    records->AddFileInfo(lvtest::MakeInfo("invoice\xE2\x80\xAEgpj.exe", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("archive.tar.gz", 10, 7e8));
    records->AddFileInfo(lvtest::MakeInfo("install.sh", 10, 7e8));
    Show(records, 700, 420);
    view->ArrangeByName();
    browser->SelectOnly(delegate->Named("sunset.png"));
    browser->AddToSelection(delegate->Named("Holiday photos"));
    SettlePostedEvents();
    // Labels never break their line nor read as another name.
    for (auto [name, label] :
         {std::pair<std::string, std::string>{"invoice\xE2\x80\xAEgpj.exe", "invoice\\u{202E}gpj.exe"},
          {"a name\nwith a line break.txt", "a name\\nwith a line break.txt"}}) {
        UInt32 index = 0;
        IconViewItem* record = nullptr;
        // The item is found by its real name and only the label is escaped, so the name the
        // delegate holds stays as it was.
        ASSERT_TRUE(view->FindItem(delegate->Named(name), index, record));
        char text[256] = {};
        CFStringGetCString(IconViewItemGetName(record), text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_EQ(std::string(text), label);
    }
    std::string light = SaveWindowPicture(window, "icon-view-light");
    ASSERT_FALSE(light.empty());

    // The palette changes for the whole application. The view is then marked for redrawing and the
    // events are run, so that the second picture is not taken from the old drawing.
    QApplication::setPalette(lvtest::DarkTestPalette());
    HIViewSetNeedsDisplay(view->GetView(), true);
    SettlePostedEvents();
    std::string darkPath = SaveWindowPicture(window, "icon-view-dark");
    ASSERT_FALSE(darkPath.empty());
    // The background follows the palette: a corner far from any icon is
    // light in one picture and dark in the other.
    QImage a(QString::fromStdString(light)), b(QString::fromStdString(darkPath));
    // 40 pixels in from the right and bottom edges, worked out from the light picture and used for
    // both. Lightness runs from 0 to 1, and the wide gap between the two limits leaves room for
    // different shades.
    QPoint corner(a.width() - 40, a.height() - 40);
    EXPECT_GT(a.pixelColor(corner).lightnessF(), 0.8);
    EXPECT_LT(b.pixelColor(corner).lightnessF(), 0.3);

    QWidget* widget = WindowWidgetOf(window);
    std::string path = lvtest::SaveRatioTwoPicture(widget, "icon-view-ratio-2");
    ASSERT_FALSE(path.empty());
    // Twice the pixels for the same widget: one 700 wide has to give a picture 1400 wide.
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), widget->width() * 2);
}

} // namespace
