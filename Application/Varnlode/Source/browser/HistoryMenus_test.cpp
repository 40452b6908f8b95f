// The History menu of the menu bar and the Dock's history menu over
// histories of today and earlier days (a clock of the test's own, in UTC),
// the commands' enabling, and choosing an item after the history changed
// under the open menu.
#include "browser/HistoryMenus.h"

#include "browser/BrowserTestSupport.h"
#include "browser/HistoryTestSupport.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/BookmarkRecord.h"
#include "model/OpenBehaviour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using historytest::At;
using historytest::TakeText;
using historytest::UTC;

CFAbsoluteTime gNow = 0;

std::string ItemText(MenuRef menu, MenuItemIndex i) {
    CFStringRef text = nullptr;
    CopyMenuItemTextAsCFString(menu, i, &text);
    return TakeText(text);
}

MenuCommand ItemCommand(MenuRef menu, MenuItemIndex i) {
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, i, &command);
    return command;
}

// The menu as lines: "entry <text>", "-", "day <text> [<entries>]".
std::vector<std::string> Lines(MenuRef menu, MenuItemIndex first = 1, MenuItemIndex last = 0) {
    std::vector<std::string> lines;
    if (last == 0)
        last = CountMenuItems(menu);
    for (MenuItemIndex i = first; i <= last; ++i) {
        const MenuCommand command = ItemCommand(menu, i);
        MenuItemAttributes attributes = 0;
        GetMenuItemAttributes(menu, i, &attributes);
        if (attributes & kMenuItemAttrSeparator)
            lines.push_back("-");
        else if (command == kHistoryEntryCommand)
            lines.push_back("entry " + ItemText(menu, i));
        else if (MenuRef sub = GetMenuItemHierarchicalMenu(menu, i))
            lines.push_back("day " + ItemText(menu, i) + " [" + std::to_string(CountMenuItems(sub)) + "]");
        else
            lines.push_back("other " + ItemText(menu, i));
    }
    return lines;
}

// What the open procedure was asked to open, and the local item's path
// when the bookmark carries one.
std::vector<std::string> gOpened;
std::string gOpenedFile;
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) {
    String2502 url, path;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back(url.Str());
    FileSpec file{};
    gOpenedFile = BookmarkGetFile(bookmark, file) && FileSpecToPath(file, path) == noErr ? path.Str() : "";
    return -1;
}

class HistoryMenusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterHistoryStartup));
        CFTimeZoneSetDefault(UTC());
        SetHistoryClock([] { return gNow; });
        OpenBookmarkHook = RecordOpen;
    }
    void SetUp() override {
        gNow = At(2026, 3, 10, 18);
        ClearHistoryNow();
        gOpened.clear();
        MenuItemIndex index = 0;
        ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kHistoryStartMarker, 1, &menu_, &index), noErr);
    }
    // Visits host0 .. host<n-1>, one a minute, the first at `from`.
    void Visit(int n, CFAbsoluteTime from, const char* prefix = "h") {
        for (int i = 0; i < n; ++i) {
            gNow = from + 60.0 * i;
            const std::string url =
                "fLI ftp://" + std::string(prefix) + std::to_string(i) + ".example.org/pub/";
            ASSERT_EQ(AddHistoryEntry(String2502(url), nullptr), noErr);
        }
        gNow = At(2026, 3, 10, 18);
    }
    // The items between the markers after the menu was opened.
    std::vector<std::string> Opened() {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassMenu, kEventMenuPopulate, GetCurrentEventTime(), 0, &event);
        SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu_, &menu_);
        EXPECT_EQ(SendEventToEventTarget(event, GetMenuEventTarget(menu_)), noErr);
        ReleaseEvent(event);
        MenuItemIndex start = 0, end = 0;
        for (MenuItemIndex i = 1; i <= CountMenuItems(menu_); ++i) {
            if (ItemCommand(menu_, i) == kHistoryStartMarker)
                start = i;
            if (ItemCommand(menu_, i) == kHistoryEndMarker)
                end = i;
        }
        MenuItemAttributes attributes = 0;
        GetMenuItemAttributes(menu_, end, &attributes);
        endHidden_ = (attributes & kMenuItemAttrHidden) != 0;
        return end > start + 1 ? Lines(menu_, start + 1, end - 1) : std::vector<std::string>{};
    }
    static std::string Day(int month, int day) {
        return TakeText(
            CopyDateString(At(2026, month, day, 12), kCFDateFormatterFullStyle, kCFDateFormatterNoStyle));
    }
    static std::vector<std::string> Entries(int from, int to, const char* action = "List") {
        std::vector<std::string> lines;
        for (int i = from; i >= to; --i)
            lines.push_back(std::string("entry ") + action + " pub");
        return lines;
    }

    MenuRef menu_ = nullptr;
    Boolean endHidden_ = false;
};

TEST_F(HistoryMenusTest, ShowsTodayThenOneSubmenuPerDay) {
    using Lines = std::vector<std::string>;
    auto join = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        int today, yesterday, lastWeek;
        Lines expected;
    } cases[] = {
        {"empty", 0, 0, 0, {}},
        {"25 of today", 25, 0, 0, join(Entries(24, 5), {"-", "day Earlier Today [5]"})},
        {"exactly 20 of today", 20, 0, 0, Entries(19, 0)},
        {"3 of today and 2 of yesterday", 3, 2, 0, join(Entries(2, 0), {"-", "day " + Day(3, 9) + " [2]"})},
        {"earlier days only", 0, 2, 4, {"day " + Day(3, 9) + " [2]", "day " + Day(3, 3) + " [4]"}},
    };
    for (const Case& c : cases) {
        ClearHistoryNow();
        Visit(c.lastWeek, At(2026, 3, 3, 9), "w");
        Visit(c.yesterday, At(2026, 3, 9, 9), "y");
        Visit(c.today, At(2026, 3, 10, 9), "t");
        EXPECT_EQ(Opened(), c.expected) << c.what;
        EXPECT_EQ(endHidden_, c.expected.empty()) << c.what;
        // Opening it again gives the same items, not twice as many.
        EXPECT_EQ(Opened(), c.expected) << c.what;
    }
}

TEST_F(HistoryMenusTest, DockMenuAndCommandStatus) {
    MenuRef dock = nullptr;
    ASSERT_EQ(NewHistoryMenu(dock), noErr);
    EXPECT_EQ(Lines(dock), std::vector<std::string>{"other No History"});
    EXPECT_FALSE(IsMenuItemEnabled(dock, 1));
    ReleaseMenu(dock);
    EXPECT_FALSE(bwtest::SendCommand(GetApplicationEventTarget(), kClearHistoryCommand, false));

    // A server's root shows its host in the menus.
    ASSERT_EQ(AddHistoryEntry(String2502("fLI ftp://root.example.org/"), nullptr), noErr);
    ASSERT_EQ(NewHistoryMenu(dock), noErr);
    EXPECT_EQ(Lines(dock), std::vector<std::string>{"entry List root.example.org"});
    ReleaseMenu(dock);
    EXPECT_TRUE(bwtest::SendCommand(GetApplicationEventTarget(), kClearHistoryCommand, false));
}

// The menu names its entries, not the history's records: an item chosen
// after the history changed under the open menu opens the place as the
// history holds it now, or nothing once it has gone.
TEST_F(HistoryMenusTest, ChoosingAfterTheHistoryChanged) {
    Visit(3, At(2026, 3, 10, 9));
    ASSERT_EQ(Opened().size(), 3u);
    MenuItemIndex start = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(menu_, kHistoryStartMarker, 1, &menu_, &start), noErr);
    const MenuItemIndex newest = start + 1, oldest = start + 3;

    // Visits move entries and replace their records.
    Visit(3, At(2026, 3, 10, 11));
    EXPECT_TRUE(DoHistoryEntry(menu_, oldest, 0, 0));
    EXPECT_EQ(gOpened, std::vector<std::string>{"fLI ftp://h0.example.org/pub/"});

    ClearHistoryNow();
    EXPECT_FALSE(DoHistoryEntry(menu_, newest, 0, 0));
    EXPECT_EQ(gOpened.size(), 1u);

    // An item that names nothing, and no item at all.
    EXPECT_FALSE(DoHistoryEntry(menu_, start, 0, 0));
    EXPECT_FALSE(DoHistoryEntry(nullptr, 1, 0, 0));
    // An item whose name is longer than any URL.
    const std::string huge(5000, 'x');
    SetMenuItemProperty(menu_, newest, kHistoryItemCreator, kHistoryItemTag, huge.size(), huge.data());
    EXPECT_FALSE(DoHistoryEntry(menu_, newest, 0, 0));
    EXPECT_EQ(gOpened.size(), 1u);
}

// An entry recorded with its local item opens a bookmark carrying that
// item while the alias finds it, and the URL alone once it is gone.
TEST_F(HistoryMenusTest, EntriesOpenWithTheirLocalItemWhileItLasts) {
    const std::string folder = vltest::MakeTempFolder("vl-history-hint");
    const std::string path = folder + "/visited.txt";
    vltest::WriteWholeFile(path, "visited");
    FileSpec hint{};
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(path), hint, isFolder), noErr);
    const String2502 url(vltest::FileURL(path));
    ASSERT_EQ(AddHistoryEntry(url, &hint), noErr);
    MenuRef dock = nullptr;
    ASSERT_EQ(NewHistoryMenu(dock), noErr);
    ASSERT_EQ(CountMenuItems(dock), 1);
    EXPECT_TRUE(DoHistoryEntry(dock, 1, 0, 0));
    EXPECT_EQ(gOpenedFile, vltest::RealPath(path));
    vltest::RemoveTree(folder);
    EXPECT_TRUE(DoHistoryEntry(dock, 1, 0, 0));
    EXPECT_EQ(gOpened.size(), 2u);
    EXPECT_EQ(gOpenedFile, "");
    ReleaseMenu(dock);
}

} // namespace
