// The history pane in a main window, offscreen, on a clock of the test's
// own in UTC: its day groups, how it follows visits (groups never opened
// included), find, Clear History with its alert, a clock change, the
// history place opening it, and its pictures with the History menu's
// (light, dark, pixel ratio 2) in build/screenshots.
#include "browser/HistoryView.h"

#include "browser/BrowserTestSupport.h"
#include "browser/HistoryTestSupport.h"
#include "browser/HistoryMenus.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/OpenBehaviour.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyMenus.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using historytest::TakeText;
using historytest::UTC;

CFAbsoluteTime gNow = 0;

// A time of March 2026 or so, in UTC.
CFAbsoluteTime On(int month, int day, int hour) {
    return historytest::At(2026, month, day, hour);
}

std::string DayText(int month, int day) {
    return TakeText(CopyDateString(On(month, day, 12), kCFDateFormatterFullStyle, kCFDateFormatterNoStyle));
}

// Clicks the alert's button of that text (its mnemonic mark aside).
UserAnswer Click(const char* title) {
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&') == QString::fromUtf8(title)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << title;
        box->reject();
    };
}

std::vector<DataBrowserItemID> Children(MyDataBrowser* browser, DataBrowserItemID container) {
    std::vector<DataBrowserItemID> ids;
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* context) {
            static_cast<std::vector<DataBrowserItemID>*>(context)->push_back(item);
        },
        &ids);
    return ids;
}

class HistoryViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterHistoryStartup));
        SInt32 code = 0;
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
        CFTimeZoneSetDefault(UTC());
        SetHistoryClock([] { return gNow; });
    }
    void SetUp() override {
        UseTestAppearance();
        gNow = On(3, 10, 18);
        ClearHistoryNow();
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(PendingAnswers(), 0u);
    }
    void Visit(const std::string& host, CFAbsoluteTime at) {
        const CFAbsoluteTime now = gNow;
        gNow = at;
        ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://" + host + "/pub/" + host + "/"), nullptr), noErr);
        gNow = now;
    }
    // Writes the entries as the history file, in that order, and loads it.
    void WriteHistory(const std::vector<std::pair<const char*, CFAbsoluteTime>>& entries) {
        std::string xml = "<plist version=\"1.0\"><dict><key>HistoryEntries</key><array>";
        for (const auto& [host, at] : entries)
            xml += std::string("<dict><key>HistoryURL</key><string>fLI ftp://") + host + "/pub/" + host +
                   "/</string><key>HistoryLastAccess</key><real>" + std::to_string(at) +
                   "</real><key>HistoryVisitCount</key><integer>1</integer></dict>";
        xml += "</array></dict></plist>";
        FileSpec spec{};
        GetHistoryFileSpec(spec);
        String2502 path;
        FileSpecToPath(spec, path);
        vltest::WriteWholeFile(path.Str(), xml);
        ASSERT_EQ(LoadHistoryFile(), noErr);
    }
    HistoryView* Shown() {
        VarnlodeView* pane = OpenViewOfClass(kHistoryPaneClassID, nullptr, false, true, true, nullptr);
        SettlePostedEvents();
        return GetHistoryView(pane);
    }
    std::string Title(HistoryView* pane, DataBrowserItemID id) {
        SafeStr<255> name;
        pane->GetHistoryDelegate()->GetNavigationName(id, name);
        return name.Str();
    }
    // The pane as lines: "<day>" or "<day> (open): a b c" with each entry's name.
    std::vector<std::string> Tree(HistoryView* pane) {
        std::vector<std::string> lines;
        MyDataBrowser* browser = pane->GetBrowser();
        for (DataBrowserItemID group : Children(browser, 0)) {
            std::string line = Title(pane, group);
            if (browser->IsContainerOpen(group)) {
                line += " (open):";
                for (DataBrowserItemID entry : Children(browser, group))
                    line += " " + Title(pane, entry);
            }
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(HistoryViewTest, GroupsByDayWithTheFirstOpen) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, CFAbsoluteTime>> visits; // the file's order
        Lines tree;
    } cases[] = {
        {"empty", {}, {}},
        {"today, yesterday, last week",
         {{"t2", On(3, 10, 10)}, {"t1", On(3, 10, 9)}, {"y", On(3, 9, 9)}, {"w", On(3, 3, 9)}},
         {"Today (open): t2 t1", DayText(3, 9), DayText(3, 3)}},
        // A clock set back: yesterday's entry stands between two of today,
        // and each group of today shows every entry of today.
        {"out of date order",
         {{"t2", On(3, 10, 10)}, {"y", On(3, 9, 9)}, {"t1", On(3, 10, 9)}},
         {"Today (open): t2 t1", DayText(3, 9), "Today"}},
    };
    for (const Case& c : cases) {
        ClearHistoryNow();
        WriteHistory(c.visits);
        HistoryView* pane = Shown();
        ASSERT_NE(pane, nullptr) << c.what;
        Lines tree = Tree(pane);
        // Sorted newest first by the browser; compare as sets of lines where
        // two groups share a day.
        std::sort(tree.begin(), tree.end());
        Lines expected = c.tree;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree, expected) << c.what;
        if (std::string(c.what) == "out of date order") {
            MyDataBrowser* browser = pane->GetBrowser();
            for (DataBrowserItemID group : Children(browser, 0))
                if (!browser->IsContainerOpen(group))
                    browser->OpenContainer(group);
            Lines opened = Tree(pane);
            std::sort(opened.begin(), opened.end());
            EXPECT_EQ(opened,
                      (Lines{DayText(3, 9) + " (open): y", "Today (open): t2 t1", "Today (open): t2 t1"}));
        }
        bwtest::CloseAllMainWindows();
    }
}

// The pane follows the history: a first visit, a place visited again from
// an older day, and groups that were never opened, which keep their day's
// entries until the history has none of that day left.
TEST_F(HistoryViewTest, FollowsVisitsIncludingGroupsNeverOpened) {
    HistoryView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(Tree(pane).empty());
    Visit("a", On(3, 10, 9));
    EXPECT_EQ(Tree(pane), std::vector<std::string>{"Today (open): a"});

    ClearHistoryNow();
    Visit("w", On(3, 3, 9));
    Visit("y1", On(3, 9, 9));
    Visit("y2", On(3, 9, 10));
    Visit("t", On(3, 10, 9));
    bwtest::CloseAllMainWindows();
    pane = Shown();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(Tree(pane), (std::vector<std::string>{"Today (open): t", DayText(3, 9), DayText(3, 3)}));

    // Yesterday's y1 again: its day keeps y2; last week's group, never
    // opened, stays with its entry.
    Visit("y1", On(3, 10, 11));
    EXPECT_EQ(Tree(pane), (std::vector<std::string>{"Today (open): y1 t", DayText(3, 9), DayText(3, 3)}));
    // Last week's only entry again: its group goes, opened or not.
    Visit("w", On(3, 10, 12));
    EXPECT_EQ(Tree(pane), (std::vector<std::string>{"Today (open): w y1 t", DayText(3, 9)}));
    // An opened group that loses its last entry goes too.
    MyDataBrowser* browser = pane->GetBrowser();
    browser->OpenContainer(Children(browser, 0).back());
    Visit("y2", On(3, 10, 13));
    EXPECT_EQ(Tree(pane), (std::vector<std::string>{"Today (open): y2 w y1 t"}));
}

TEST_F(HistoryViewTest, FindsByTitleOrURLIgnoringCase) {
    Visit("ftp.example.org", On(3, 10, 9));
    Visit("web", On(3, 10, 10));
    HistoryView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    HistoryDelegate* lines = pane->GetHistoryDelegate();
    MyDataBrowser* browser = pane->GetBrowser();
    const DataBrowserItemID today = Children(browser, 0).front();
    std::vector<std::string> found;
    for (const char* text : {"FTP", "", "PUB/WEB", "nothing"}) {
        std::string names;
        for (DataBrowserItemID entry : Children(browser, today))
            if (lines->MatchesFindText(entry, String255(text)))
                names += Title(pane, entry) + " ";
        found.push_back(names);
    }
    // "FTP" is in every URL ("ftp://"): both match.
    EXPECT_EQ(found, (std::vector<std::string>{"web ftp.example.org ", "web ftp.example.org ", "web ", ""}));
    EXPECT_TRUE(lines->MatchesFindText(today, String255("TODAY")));
}

TEST_F(HistoryViewTest, ClearHistoryAsksThenEmptiesAndClockChangeRebuilds) {
    Visit("a", On(3, 10, 9));
    Visit("b", On(3, 9, 9));
    HistoryView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    // The second button changes nothing.
    AnswerNextWait(Click("Cancel"));
    EXPECT_TRUE(bwtest::SendCommand(GetApplicationEventTarget(), kClearHistoryCommand, true));
    EXPECT_EQ(Tree(pane).size(), 2u);

    // A day later the groups are named for the new date.
    gNow += 86400;
    HistoryClockChanged();
    EXPECT_EQ(Tree(pane), (std::vector<std::string>{DayText(3, 10) + " (open): a", DayText(3, 9)}));

    AnswerNextWait(Click("Clear History"));
    EXPECT_TRUE(bwtest::SendCommand(GetApplicationEventTarget(), kClearHistoryCommand, true));
    EXPECT_TRUE(Tree(pane).empty());
    EXPECT_FALSE(HistoryHasEntries());
    EXPECT_FALSE(bwtest::SendCommand(GetApplicationEventTarget(), kClearHistoryCommand, false));
}

// Show History (Ctrl+H) opens the pane in a main window.
TEST_F(HistoryViewTest, ShowHistoryOpensThePane) {
    Visit("a", On(3, 10, 9));
    EXPECT_TRUE(bwtest::SendCommand(GetApplicationEventTarget(), kShowHistoryCommand, false));
    ASSERT_TRUE(bwtest::SendCommand(GetApplicationEventTarget(), kShowHistoryCommand, true));
    SettlePostedEvents();
    VarnlodeWindow* window = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    HistoryView* pane = GetHistoryView(window->GetSelectedPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Tree(pane), std::vector<std::string>{"Today (open): a"});
}

TEST_F(HistoryViewTest, PaneStateAndPictures) {
    Visit("ftp.example.org", On(3, 9, 9));
    gNow = On(3, 10, 8);
    for (const char* url :
         {"fLI ftp://ftp.example.org/pub/releases/", "fDN ftp://build@files.example.org/out/app.tar.gz",
          "hLI https://www.example.org/docs/?page=2", "fLI ftp://example.org/"}) {
        gNow += 600;
        ASSERT_EQ(AddHistoryEntry(String2502(url), nullptr), noErr);
    }
    HistoryView* pane = Shown();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(TakeText(pane->GetTitle()), "History");
    String2502 place, url;
    HistoryPlaceURL(place);
    BookmarkRecord bookmark = pane->CopyPaneBookmark();
    ASSERT_NE(bookmark, nullptr);
    BookmarkGetURL(bookmark, url);
    EXPECT_EQ(url.Str(), place.Str());
    CFRelease(bookmark);
    // An entry yields its place's bookmark; nothing can be deleted.
    MyDataBrowser* browser = pane->GetBrowser();
    const DataBrowserItemID today = Children(browser, 0).front();
    const DataBrowserItemID entry = Children(browser, today).front();
    BookmarkRecord item = nullptr;
    ASSERT_TRUE(pane->GetHistoryDelegate()->CopyItemBookmark(entry, item));
    CFRelease(item);
    EXPECT_FALSE(pane->GetHistoryDelegate()->CanDeleteItem(entry));
    // Opening a listed place hands its bookmark to the open procedure.
    static std::string opened;
    OpenBookmarkHook = [](BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) {
        String2502 text;
        BookmarkGetURL(bookmark, text);
        opened = text.Str();
        return SInt16(-1);
    };
    pane->GetHistoryDelegate()->OpenItem(entry, 0);
    OpenBookmarkHook = nullptr;
    EXPECT_EQ(opened, "fLI ftp://example.org/");

    MyWindow* window = pane->GetMyWindow();
    ASSERT_NE(window, nullptr);
    Rect bounds{60, 60, 420, 900};
    SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
    browser->SelectOnly(entry);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), "history-pane").empty());

    MenuItemIndex index = 0;
    MenuRef menu = nullptr;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kHistoryStartMarker, 1, &menu, &index), noErr);
    ASSERT_EQ(RefillHistoryMenu(menu), noErr);
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        EXPECT_FALSE(SaveWidgetPictures(waiting, "history-menu").empty());
        waiting->close();
    });
    ShowPopUpMenu(menu, HIPoint{40, 40});
}

} // namespace
