/*
 * Checks text search in the list, both called directly and through the answer of a find sheet. The
 * fixture shows six short names sorted by name, and its delegate records each name it is asked
 * about, so a test can compare the path of a search as well as its result. Select sets the
 * starting point and empties that record, and must therefore come before the search being checked.
 * The sheet tests replace the user's answer with fields set by the test and count alert sounds to
 * tell a failed search from a successful one.
 */
#include "listingviews/ListView.h"

#include "CarbonCore/AlertSound.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "toolkit/FindSheet.h"

#include <gtest/gtest.h>

namespace {

using lvtest::FileListDelegate;

// A find sheet whose answer the test sets.
class AnsweredSheet : public FindSheet {
public:
    // asked is set before the cancelled case returns, so a test can tell a sheet that was
    // cancelled from one whose answer was never fetched. On cancel the three outputs are left as
    // they were.
    Boolean GetResult(SafeString& text, Boolean& wrap, Boolean& third) override {
        asked = true;
        if (!confirmed)
            return false;
        text.Assign(find.c_str());
        wrap = wrapAround;
        third = selectAll;
        return true;
    }
    bool confirmed = true, wrapAround = false, selectAll = false, asked = false;
    std::string find;
};

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lvtest::StartListingViews());
        // Rows by name: a1 b c2 d a3 e (a1 and a3 match "a").
        files = FileInfoCollection::New();
        for (const char* name : {"a1", "b", "c2", "d", "a3", "e"})
            files->AddFileInfo(lvtest::MakeInfo(name, 10, 7e8));
        window = NewTestWindow(Rect{100, 100, 400, 600});
        delegate = new Matching(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        // The sort is set before any row exists, so the rows take their places by name as they are
        // added, and the order of the walk is known from the start.
        browser->SetSort(1024, kDataBrowserOrderIncreasing);
        list = browser->GetImplementation();
        // Display order by the name column: a1 a3 b c2 d e; the delegate
        // is asked about names only here.
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
    }
    // The window goes first because its browser uses the delegate, and the delegate in turn uses
    // the records.
    void TearDown() override {
        DisposeWindow(window);
        delegate->Destroy();
        files->Destroy();
    }
    struct Matching : FileListDelegate {
        using FileListDelegate::FileListDelegate;
        // Records the name before testing it, so names that don't match are in the record too. The
        // match is a plain substring test that respects case.
        Boolean MatchesFindText(DataBrowserItemID item, const SafeString& text) override {
            asked.push_back(At(item)->name);
            return At(item)->name.find(text.Str()) != std::string::npos;
        }
        std::vector<std::string> asked;
    };
    // An empty list of names clears the selection. The record is emptied last, so questions asked
    // while selecting don't count towards the search.
    void Select(const std::vector<const char*>& names) {
        std::vector<DataBrowserItemID> ids;
        for (const char* n : names)
            ids.push_back(delegate->Named(n));
        browser->SetSelection(UInt32(ids.size()), ids.data());
        delegate->asked.clear();
    }
    std::vector<std::string> Selected() {
        std::vector<std::string> out;
        for (UInt32 r = 0; r < browser->CountItems(); r++)
            if (browser->IsSelected(browser->GetItemAtRow(r)))
                out.push_back(delegate->At(browser->GetItemAtRow(r))->name);
        return out;
    }

    FileInfoCollection* files = nullptr;
    WindowRef window = nullptr;
    Matching* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    MyDataBrowserImplementation* list = nullptr;
};

TEST_F(FindTest, FindWalksTheRowsFromTheSelectionAndWrapsOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::vector<const char*> selected;
        const char* text;
        Boolean wrap, backwards;
        Boolean found;
        std::vector<std::string> after;
        // The exact sequence of names asked about; a search that tried a row twice, or went on
        // past its match, would fail here even with the right result.
        std::vector<std::string> asked;
    } cases[] = {
        {"nothing selected: from the top, once",
         {},
         "e",
         true,
         false,
         true,
         {"e"},
         {"a1", "a3", "b", "c2", "d", "e"}},
        {"nothing selected, backwards: from the bottom",
         {},
         "a",
         true,
         true,
         true,
         {"a3"},
         {"e", "d", "c2", "b", "a3"}},
        {"next after the selection", {"a1"}, "a", false, false, true, {"a3"}, {"a3"}},
        {"the only match is the selected row: not tried again",
         {"c2"},
         "c",
         true,
         false,
         false,
         {"c2"},
         {"d", "e", "a1", "a3", "b"}},
        {"no wrap, the match is above", {"d"}, "a", false, false, false, {"d"}, {"e"}},
        {"wrap finds it above", {"d"}, "a", true, false, true, {"a1"}, {"e", "a1"}},
        {"backwards from the first of several selected",
         {"c2", "e"},
         "a",
         false,
         true,
         true,
         {"a3"},
         {"b", "a3"}},
        {"backwards wraps from the bottom, never the selected row",
         {"b"},
         "d",
         true,
         true,
         true,
         {"d"},
         {"a3", "a1", "e", "d"}},
    };
    // With rows a1 a3 b c2 d e and d selected, a wrapping search for "a" starts at row 5, asks
    // about e, then goes back to row 0 and stops at a1: asked is {"e", "a1"}. In the case that
    // finds nothing, the selected row is missing from the sequence, since the wrap stops just
    // before it.
    for (const Case& c : cases) {
        Select(c.selected);
        EXPECT_EQ(list->Find(String255(c.text), c.wrap, false, c.backwards), c.found) << c.name;
        EXPECT_EQ(Selected(), c.after) << c.name;
        EXPECT_EQ(delegate->asked, c.asked) << c.name;
    }
    browser->RemoveAll();
    EXPECT_FALSE(list->Find(String255("a"), true, false, false)) << "an empty list";
}

TEST_F(FindTest, SelectAllSelectsEveryMatchAndRevealsTheFirst) {
    Select({"d"});
    EXPECT_TRUE(list->Find(String255("a"), false, true, false));
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a1", "a3"}));
    // The old selection is dropped before matches are looked for, so a search without a match
    // returns false and leaves nothing selected.
    EXPECT_FALSE(list->Find(String255("zz"), false, true, false));
    EXPECT_TRUE(Selected().empty());
}

TEST_F(FindTest, TheFindSheetsAnswerFindsOrBeepsAndOtherSheetsAreNotTheFinds) {
    auto* sheet = new AnsweredSheet;
    UInt32 beeps = AlertSoundPlayCount();
    // A code other than the find sheet's gets false, and the sheet isn't even asked for its
    // answer.
    EXPECT_FALSE(browser->HandleSheetCommand(sheet, 'Rena'));
    EXPECT_FALSE(sheet->asked);
    sheet->confirmed = false;
    // True means the command was handled, not that something was found: a cancelled sheet and a
    // search without a match both return it.
    EXPECT_TRUE(browser->HandleSheetCommand(sheet, kFindSheetCode));
    EXPECT_TRUE(delegate->asked.empty()) << "a cancelled sheet looks at no item";
    sheet->confirmed = true;
    sheet->find = "zz";
    EXPECT_TRUE(browser->HandleSheetCommand(sheet, kFindSheetCode));
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    sheet->find = "a";
    sheet->selectAll = true;
    EXPECT_TRUE(browser->HandleSheetCommand(sheet, kFindSheetCode));
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a1", "a3"}));
    // The count is still one above the start, so the successful search made no sound.
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    // The same sheet served every call above, so handling a command doesn't destroy it; the test
    // does that itself.
    sheet->Destroy();
}

} // namespace
