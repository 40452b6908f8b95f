// The keys of a column: selection moves at the column's edges (Up, Down,
// Shift, Tab), Right and Left between columns, Ctrl+Down opening, Return,
// the preview following a lone selection, type-select by what was typed
// within a second, and menu shortcuts left to the menus.
#include "listingviews/ColumnViewInputTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

class ColumnKeys : public cvtest::ColumnFixture {};

TEST_F(ColumnKeys, UpDownAndTabMoveTheSelectionWithinTheColumnAndStopOrWrapAtItsEdges) {
    // Six files, no folder: nothing opens.
    FileInfoCollection* records = FileInfoCollection::New();
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        records->AddFileInfo(lvtest::MakeInfo(name, 10, 7e8));
    Show(records);
    Focus(1);
    struct Case {
        std::set<std::string> before;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        Strings after;
    } cases[] = {
        {{}, Qt::Key_Down, Qt::NoModifier, {"a"}},
        {{}, Qt::Key_Up, Qt::NoModifier, {"f"}},
        {{"c"}, Qt::Key_Down, Qt::NoModifier, {"d"}},
        {{"c"}, Qt::Key_Up, Qt::NoModifier, {"b"}},
        {{"f"}, Qt::Key_Down, Qt::NoModifier, {"f"}}, // the last row stays
        {{"a"}, Qt::Key_Up, Qt::NoModifier, {"a"}},   // the first row stays
        {{"f"}, Qt::Key_Tab, Qt::NoModifier, {"a"}},  // Tab wraps round
        {{"a"}, Qt::Key_Backtab, Qt::ShiftModifier, {"f"}},
        {{"c", "d", "e"}, Qt::Key_Up, Qt::NoModifier, {"b"}},
        {{"c", "d", "e"}, Qt::Key_Down, Qt::NoModifier, {"f"}},
        {{"a", "d"}, Qt::Key_Up, Qt::NoModifier, {"a"}},
        {{"e", "f"}, Qt::Key_Down, Qt::NoModifier, {"f"}},
        {{"b", "c"}, Qt::Key_Down, Qt::ShiftModifier, {"b", "c", "d"}},
        {{"b", "c"}, Qt::Key_Up, Qt::ShiftModifier, {"a", "b", "c"}},
        {{"a", "b"}, Qt::Key_Up, Qt::ShiftModifier, {"a", "b"}},
        {{"e", "f"}, Qt::Key_Down, Qt::ShiftModifier, {"e", "f"}},
    };
    for (const Case& c : cases) {
        SetSelected(1, c.before);
        Key(1, c.key, c.mods);
        EXPECT_EQ(Selected(), c.after) << c.key << " from " << ::testing::PrintToString(c.before);
        // A lone selection is previewed, several are not.
        EXPECT_EQ(PreviewName(), c.after.size() == 1 ? c.after[0] : "");
    }

    // Tab in a column of one row does nothing.
    delegate->Destroy();
    delegate = nullptr;
    DisposeWindow(window);
    window = nullptr;
    files->Destroy();
    records = FileInfoCollection::New();
    records->AddFileInfo(lvtest::MakeInfo("only", 10, 7e8));
    Show(records);
    Focus(1);
    Key(1, Qt::Key_Tab);
    EXPECT_EQ(Selected(), Strings{"only"});
    Key(1, Qt::Key_Tab);
    EXPECT_EQ(Selected(), Strings{"only"});
}

TEST_F(ColumnKeys, RightOpensAFolderInTheNextColumnThenEntersItAndLeftComesBack) {
    Show(cvtest::SampleTree());
    Focus(1);
    // On a file Right acts as Down.
    SetSelected(1, {"banana"});
    Key(1, Qt::Key_Right);
    EXPECT_EQ(Selected(), Strings{"cherry"});
    Key(1, Qt::Key_Down);
    ASSERT_EQ(Selected(), Strings{"docs"});
    ASSERT_EQ(view->CountColumns(), 1);
    Key(1, Qt::Key_Right);
    ASSERT_EQ(view->CountColumns(), 2) << "the folder opens beside";
    EXPECT_EQ(RowNames(2), (Strings{"guide", "notes", "readme"}));
    EXPECT_TRUE(Column(1)->HasFocus()) << "the focus stays until Right again";
    EXPECT_EQ(PreviewName(), "");
    Key(1, Qt::Key_Right);
    EXPECT_TRUE(Column(2)->HasFocus());
    EXPECT_EQ(Selected(2), Strings{"guide"});
    EXPECT_EQ(PreviewName(), "guide");
    // Three deep by Right alone.
    Key(2, Qt::Key_Down);
    Key(2, Qt::Key_Right);
    Key(2, Qt::Key_Right);
    ASSERT_EQ(view->CountColumns(), 3);
    EXPECT_EQ(RowNames(3), Strings{"deep"});
    EXPECT_TRUE(Column(3)->HasFocus());
    // Left goes back onto the folder's row.
    Key(3, Qt::Key_Left);
    EXPECT_TRUE(Column(2)->HasFocus());
    EXPECT_EQ(Selected(2), Strings{"notes"});
    // Moving off the open folder closes the columns to its right, and the
    // newly selected file is previewed.
    Key(2, Qt::Key_Down);
    EXPECT_EQ(view->CountColumns(), 2);
    EXPECT_EQ(Selected(2), Strings{"readme"});
    EXPECT_EQ(PreviewName(), "readme");
    // Shift extends the selection; the preview empties.
    Key(2, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selected(2), (Strings{"notes", "readme"}));
    EXPECT_EQ(PreviewName(), "");
}

TEST_F(ColumnKeys, CtrlDownAndReturnOpenTheSelectionInRowOrderAndMenuShortcutsPassOn) {
    Show(cvtest::SampleTree());
    Focus(1);
    SetSelected(1, {"cherry", "apple"});
    Key(1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(delegate->log, (Strings{"begin open 2", "open 1", "open 3", "end open"}))
        << "no Ctrl passed on";
    EXPECT_EQ(Selected(), (Strings{"apple", "cherry"}));
    delegate->log.clear();
    SetSelected(1, {});
    Key(1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(delegate->log, (Strings{"begin open 0", "end open"}));

    // Return opens where the delegate says so, else hands the first
    // selected item on; with nothing selected it is the window's.
    SetSelected(1, {"banana"});
    delegate->log.clear();
    Key(1, Qt::Key_Return);
    EXPECT_EQ(delegate->log, (Strings{"begin open 1", "open 2", "end open"}));
    delegate->returnOpens = false;
    delegate->log.clear();
    Key(1, Qt::Key_Return);
    EXPECT_EQ(delegate->log, Strings{"return 2"});
    SetSelected(1, {});
    Column(1)->typeString.length = 0;
    Key(1, Qt::Key_Return);
    EXPECT_EQ(Selected(), Strings{}) << "Return types no name";

    // Delete and space go to the delegate when it takes them.
    delegate->log.clear();
    Key(1, Qt::Key_Backspace);
    Key(1, Qt::Key_Space);
    EXPECT_EQ(delegate->log, (Strings{"delete key", "quick look"}));

    // Ctrl+G is a menu's: it selects nothing by the name "g".
    Key(1, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(Selected(), Strings{});
    EXPECT_EQ(Column(1)->typeString.length, 0);
    // Escape is the window's too.
    Key(1, Qt::Key_Escape);
    EXPECT_EQ(Column(1)->typeString.length, 0);
}

TEST_F(ColumnKeys, TypingSelectsByTheTextOfTheLastSecondAndPastTheLastNameTheLastBeforeIt) {
    Show(cvtest::SampleTree());
    Focus(1);
    Type(1, "ch");
    EXPECT_EQ(Selected(), Strings{"cherry"});
    EXPECT_EQ(Column(1)->typeString.Str(), "ch");
    // After a pause of more than a second "f" stands alone.
    Column(1)->lastTypeTime -= 61;
    Type(1, "f");
    EXPECT_EQ(Selected(), Strings{"fig"});
    Type(1, "x");
    EXPECT_EQ(Column(1)->typeString.Str(), "fx");
    EXPECT_EQ(Selected(), Strings{"grape"}) << "the first name at or after \"fx\"";
    Column(1)->lastTypeTime -= 61;
    Type(1, "zzz");
    EXPECT_EQ(Selected(), Strings{"grape"}) << "nothing comes after: the last name before";
    // A space the delegate does not take for Quick Look is typed.
    Column(1)->lastTypeTime -= 61;
    Type(1, "b");
    EXPECT_EQ(Selected(), Strings{"banana"});
    // The text never outgrows 255 bytes.
    Column(1)->lastTypeTime -= 61;
    Type(1, std::string(300, 'q').c_str());
    EXPECT_EQ(Column(1)->typeString.length, 255);
}

} // namespace
