// Click selection in a column (plain, Ctrl and Shift), folders opening in
// the next column, the press that becomes a click, a double click or a
// drag, the sweep below the rows, the resize thumb's limits, and finding
// rows by name and by the find text.
#include "listingviews/ColumnViewInputTestSupport.h"
#include "listingviews/IconView.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

class ColumnClicks : public cvtest::ColumnFixture {};

// Calls ClickRow on the column directly, with no mouse events, so the selection rules are checked
// apart from the press tracking that the next test covers. The cases share one column and run in
// table order.
TEST_F(ColumnClicks, PlainCtrlAndShiftClicksFollowTheSelectionRules) {
    // Column 1: apple banana cherry docs/ fig grape.
    Show(cvtest::SampleTree());
    struct Case {
        const char* what;
        // A set holds these names alphabetically, which for the sample's rows is also the display
        // order. The comparison with `after` further down relies on that: a row that sorts
        // differently in the column would make an unchanged selection look changed.
        std::set<std::string> before;
        const char* clicked;
        UInt32 modifiers;
        // True is the contextual click: the row is selected as by a plain click, but a folder
        // stays closed and is previewed instead.
        Boolean noOpen;
        Strings after;
        SInt32 columns; // after the click
        // Empty when nothing is previewed: no row or several rows are selected, or the lone
        // selected folder is open in the next column.
        const char* preview;
    } cases[] = {
        {"a plain click selects the row alone", {"banana", "cherry"}, "fig", 0, false, {"fig"}, 1, "fig"},
        {"a plain click on a folder opens it", {"banana", "grape"}, "docs", 0, false, {"docs"}, 2, ""},
        {"a plain click on the lone open folder keeps it", {"docs"}, "docs", 0, false, {"docs"}, 2, ""},
        {"Ctrl adds a row", {"banana"}, "fig", cmdKey, false, {"banana", "fig"}, 1, ""},
        {"Ctrl takes the lone row away", {"banana"}, "banana", cmdKey, false, {}, 1, ""},
        {"Shift fills from the first selected row",
         {"banana"},
         "fig",
         shiftKey,
         false,
         {"banana", "cherry", "docs", "fig"},
         1,
         ""},
        {"Shift fills up to the pressed row",
         {"fig"},
         "banana",
         shiftKey,
         false,
         {"banana", "cherry", "docs", "fig"},
         1,
         ""},
        {"Shift keeps rows outside the range",
         {"apple", "grape"},
         "cherry",
         shiftKey,
         false,
         {"apple", "banana", "cherry", "docs", "fig", "grape"},
         1,
         ""},
        {"Shift with Ctrl acts as Shift",
         {"cherry"},
         "fig",
         shiftKey | cmdKey,
         false,
         {"cherry", "docs", "fig"},
         1,
         ""},
        {"on an empty selection any click selects", {}, "cherry", shiftKey, false, {"cherry"}, 1, "cherry"},
        {"a contextual click selects a folder without opening it",
         {"apple"},
         "docs",
         0,
         true,
         {"docs"},
         1,
         "docs"},
    };
    for (const Case& c : cases) {
        // Start from one column with the rows given selected.
        view->CloseColumnsAfter(Column(1));
        // ClickRow calls OpenColumn only for a row not already marked open, so a mark left by an
        // earlier case would keep the next click on docs from adding its column.
        for (SInt32 i = 1; i <= Column(1)->CountItems(); i++)
            SetColumnRowOpen(Column(1)->RowAt(i), false);
        // This setup is chosen by the wording of `what`. If that text is changed without this
        // line, docs starts selected but closed, the click opens it, and the case still passes
        // without testing a folder that was already open.
        if (std::string(c.what).find("lone open folder") != std::string::npos) {
            Column(1)->ClickRow(IndexOf(1, "docs"), Column(1)->RowAt(IndexOf(1, "docs")), 0, false);
            ASSERT_EQ(view->CountColumns(), 2);
        }
        SetSelected(1, c.before);
        // Cleared after the setup, so the count below covers the click alone.
        delegate->log.clear();
        const SInt32 index = IndexOf(1, c.clicked);
        // Shift fills from the lower of the first selected row and the clicked one to the higher
        // of the last selected and the clicked. With apple (1) and grape (6) selected and cherry
        // (3) clicked, that is 1 to 6, all the rows; with fig (5) selected and banana (2) clicked,
        // 2 to 5.
        Column(1)->ClickRow(index, Column(1)->RowAt(index), c.modifiers, c.noOpen);
        SettlePostedEvents();
        EXPECT_EQ(Selected(), c.after) << c.what;
        EXPECT_EQ(view->CountColumns(), c.columns) << c.what;
        EXPECT_EQ(PreviewName(), c.preview) << c.what;
        // ClickRow gathers the changes of all rows and reports them once at its end, so a Shift
        // click that adds three rows still logs one line, and a click that changes nothing logs
        // none.
        const bool changed = Strings(c.before.begin(), c.before.end()) != c.after;
        EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "selection changed"),
                  changed ? 1 : 0)
            << c.what;
    }
    // Ctrl or Shift on a row closes the open folder but keeps it selected.
    SetSelected(1, {});
    Column(1)->ClickRow(IndexOf(1, "docs"), Column(1)->RowAt(IndexOf(1, "docs")), 0, false);
    ASSERT_EQ(view->CountColumns(), 2);
    // With a modifier the loop over the rows closes docs but deselects nothing. Adding fig then
    // makes two selected rows, and ClickRow opens a folder only when it is the single selected
    // row.
    Column(1)->ClickRow(IndexOf(1, "fig"), Column(1)->RowAt(IndexOf(1, "fig")), cmdKey, false);
    EXPECT_EQ(view->CountColumns(), 1);
    EXPECT_EQ(Selected(), (Strings{"docs", "fig"}));
}

// A press is tracked inside its own handler until the button goes up or a drag takes over. The
// later moves and the release must therefore be queued with RunLater before the press is sent.
TEST_F(ColumnClicks, APressBecomesAClickADoubleClickOrADragAndTheSelectionChangesOnRelease) {
    Show(cvtest::SampleTree());
    QWidget* w = WidgetOf(1);
    const QPoint banana = RowPoint(1, IndexOf(1, "banana"));
    // Pressed: nothing yet; released: selected.
    auto done = RunLater({[&] { EXPECT_EQ(Selected(), Strings{}) << "not on the way down"; },
                          [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, banana); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, banana);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(Selected(), Strings{"banana"});
    EXPECT_TRUE(Column(1)->HasFocus());

    // Moving 4 points is still a click.
    const QPoint fig = RowPoint(1, IndexOf(1, "fig"));
    // The threshold is 4 and must be exceeded: a distance of 4 stays in the tracking loop and ends
    // as a click on the pressed row, while 5 would start a drag.
    done = RunLater({[&] { QTest::mouseMove(w, fig + QPoint(4, 0)); },
                     [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, fig + QPoint(4, 0)); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, fig);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(Selected(), Strings{"fig"});

    // A double click opens the pressed item first, then the others.
    SetSelected(1, {"apple", "fig"});
    delegate->log.clear();
    done = RunLater({[&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, fig); }});
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, fig);
    ASSERT_TRUE(FinishRunLater(done));
    const std::string apple = std::to_string(delegate->Named("apple")),
                      figId = std::to_string(delegate->Named("fig"));
    // fig comes first because it was pressed, although apple is row 1; the 2 is the number of
    // selected rows. The second click goes to OpenClickedItems instead of ClickRow, which would
    // have deselected apple.
    EXPECT_EQ(delegate->log, (Strings{"begin open 2", "open " + figId, "open " + apple, "end open"}));

    // Pressing below the rows and releasing clears the selection; dragging
    // up from there selects from the row under the pointer to the last.
    const QPoint below(40, int(Column(1)->GetRowRect(7).origin.y + 10));
    // The point lies 10 points into the place a seventh row would take. The column has six, so the
    // press lands on no row.
    done = RunLater({[&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, below); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, below);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(Selected(), Strings{});
    const QPoint docs = RowPoint(1, IndexOf(1, "docs"));
    // The first move is still below the rows, so the sweep starts at 7, past the last row, and
    // selects nothing. On docs it starts at 4, which selects rows 4 to 6.
    done = RunLater({[&] { QTest::mouseMove(w, below - QPoint(0, 8)); }, [&] { QTest::mouseMove(w, docs); },
                     [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, docs); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, below);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(Selected(), (Strings{"docs", "fig", "grape"}));
}

TEST_F(ColumnClicks, TheResizeThumbStopsAtItsLimitsAndADoubleClickFitsTheNames) {
    Show(cvtest::SampleTree());
    QWidget* w = WidgetOf(1);
    const HIRect thumb = Column(1)->GetResizeThumbRect();
    const QPoint grip(int(thumb.origin.x + thumb.size.width / 2),
                      int(thumb.origin.y + thumb.size.height / 2));
    auto width = [&] { return FrameWidth(Column(1)); };
    // The width is the starting width plus the pointer's distance from the press, not a sum of the
    // moves, and is pinned at each step.
    auto done =
        RunLater({[&] { QTest::mouseMove(w, grip + QPoint(40, 0)); },
                  [&] { QTest::mouseMove(w, grip + QPoint(900, 0)); },
                  [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, grip + QPoint(900, 0)); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, grip);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(width(), kColumnMaximumWidth);
    EXPECT_EQ(Selected(), Strings{}) << "the thumb selects nothing";
    done =
        RunLater({[&] { QTest::mouseMove(w, grip + QPoint(-900, 0)); },
                  [&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, grip + QPoint(-900, 0)); }});
    // The thumb moved right with the column's edge, so the second press is 400 points further on.
    // That number depends on the starting width and kColumnMaximumWidth and must change with them.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, grip + QPoint(400, 0));
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(width(), kColumnMinimumWidth);
    // The next column moved with it.
    Column(1)->ClickRow(IndexOf(1, "docs"), Column(1)->RowAt(IndexOf(1, "docs")), 0, false);
    HIRect second{};
    Column(2)->GetFrame(second);
    EXPECT_EQ(second.origin.x, kColumnMinimumWidth);
    // A double click fits the column to its names.
    HISize optimal{};
    Column(1)->GetOptimalBounds(optimal);
    // Read again because the thumb has moved with the narrowed column.
    const HIRect small = Column(1)->GetResizeThumbRect();
    const QPoint smallGrip(int(small.origin.x + 2), int(small.origin.y + 2));
    done = RunLater({[&] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, smallGrip); }});
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, smallGrip);
    ASSERT_TRUE(FinishRunLater(done));
    // The animation's steps are truncated to whole points, but its last assignment sets the target
    // itself, so the widths can be compared exactly.
    EXPECT_EQ(width(), optimal.width);
    Column(2)->GetFrame(second);
    // Column 2 was already open this time, so its new place comes from the ColumnWidthChanged
    // calls made during the animation.
    EXPECT_EQ(second.origin.x, optimal.width);
}

TEST_F(ColumnClicks, FindAndTypeSelectFindRowsByNameWithinTheColumn) {
    Show(cvtest::SampleTree());
    ColumnViewColumn* c = Column(1);
    // Next from nothing starts at row 1; without wrap nothing before the
    // selection is looked at; with wrap it is.
    EXPECT_TRUE(c->Find(String255("a"), false, false, false));
    EXPECT_EQ(Selected(), Strings{"apple"});
    // The search starts after the first selected row: from apple (1) it looks at rows 2 to 6 and
    // stops at banana.
    EXPECT_TRUE(c->Find(String255("a"), false, false, false));
    EXPECT_EQ(Selected(), Strings{"banana"});
    EXPECT_TRUE(c->Find(String255("a"), false, false, false));
    EXPECT_EQ(Selected(), Strings{"grape"});
    // From grape, the last row, the range 7 to 6 is empty. A failed search leaves the selection as
    // it was.
    EXPECT_FALSE(c->Find(String255("a"), false, false, false));
    EXPECT_EQ(Selected(), Strings{"grape"});
    EXPECT_TRUE(c->Find(String255("a"), true, false, false));
    EXPECT_EQ(Selected(), Strings{"apple"});
    // Backwards, and round the start.
    EXPECT_FALSE(c->Find(String255("a"), false, false, true));
    // Backwards from row 1 the first range is empty; wrapping then goes from row 6 down to row 2.
    // The selected row itself is not tried again.
    EXPECT_TRUE(c->Find(String255("a"), true, false, true));
    EXPECT_EQ(Selected(), Strings{"grape"});
    // A found folder is selected without opening.
    EXPECT_TRUE(c->Find(String255("doc"), true, false, false));
    EXPECT_EQ(Selected(), Strings{"docs"});
    EXPECT_EQ(view->CountColumns(), 1);
    // All that match.
    EXPECT_TRUE(c->Find(String255("an"), false, true, false));
    EXPECT_EQ(Selected(), Strings{"banana"});
    EXPECT_TRUE(c->Find(String255("e"), false, true, false));
    EXPECT_EQ(Selected(), (Strings{"apple", "cherry", "grape"}));
    // Unlike a plain search, this one deselects everything before matching, so a failure leaves no
    // row selected.
    EXPECT_FALSE(c->Find(String255("nothing"), false, true, false));

    // By name: at or after, after, before.
    struct Case {
        const char* text;
        // Only kSelectNameAtOrAfter accepts an equal name. The nearest candidate wins: the lowest
        // name for the two forward modes, the highest for kSelectNameBefore, so "zz" gives grape.
        SInt32 mode;
        const char* selected; // "" when none is found
    } cases[] = {
        {"c", kSelectNameAtOrAfter, "cherry"}, {"cherry", kSelectNameAtOrAfter, "cherry"},
        {"cherry", kSelectNameAfter, "docs"},  {"cherry", kSelectNameBefore, "banana"},
        {"zz", kSelectNameAtOrAfter, ""},      {"zz", kSelectNameBefore, "grape"},
        {"a", kSelectNameBefore, ""},
    };
    for (const Case& k : cases) {
        // SelectByName leaves the selection alone when it finds nothing, so it must start empty
        // for the cases that expect no row.
        SetSelected(1, {});
        EXPECT_EQ(c->SelectByName(String255(k.text), k.mode), *k.selected != 0) << k.text << " " << k.mode;
        EXPECT_EQ(Selected(), *k.selected ? Strings{k.selected} : Strings{}) << k.text << " " << k.mode;
    }
}

} // namespace
