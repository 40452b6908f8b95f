// The menus built from bookmark folders: their outline for a collection
// tree, the items' commands and what they open, an item whose bookmark went
// while the menu was up, the menu bar's Bookmarks menu filled at each
// opening, and titles that are empty, very long or span lines.
#include "app/BookmarkMenus.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "app/MenuTestSupport.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkTreeTestSupport.h"
#include "model/OpenBehaviour.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using vltest::AddAnnounced;
using vltest::NewBookmarkFolder;
using vltest::NewTitledBookmark;

using vltest::ItemCommand;
using vltest::ItemText;
using vltest::Text;

// The menu as lines "text [CODE]" ("-" for a separator, "(off)" for a
// disabled item, "(hidden)"), submenus indented by two blanks.
void Outline(MenuRef menu, std::vector<std::string>& lines, const std::string& indent = "") {
    // Menu items are numbered from 1, so the count itself is the last valid index.
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); i++) {
        MenuItemAttributes attributes = 0;
        GetMenuItemAttributes(menu, i, &attributes);
        // A command is a four-character code held in an integer. On a little-endian machine its
        // bytes lie lowest first, so 'BOOK' is read as "KOOB" and reversing the string gives the
        // readable code.
        MenuCommand c = ItemCommand(menu, i);
        std::string code(reinterpret_cast<const char*>(&c), 4);
        std::reverse(code.begin(), code.end());
        // A separator shows "-" in place of its text but keeps its code, which tells the menu
        // bar's own separator, "- [BMsp]", from one added before "Open in Tabs", "- [Igno]".
        std::string line =
            indent + ((attributes & kMenuItemAttrSeparator) ? "-" : ItemText(menu, i)) + " [" + code + "]";
        if (!IsMenuItemEnabled(menu, i))
            line += " (off)";
        if (attributes & kMenuItemAttrHidden)
            line += " (hidden)";
        lines.push_back(line);
        // A submenu's lines follow directly on the item that carries it, two blanks deeper per
        // level, so one flat list is enough to compare a whole tree.
        if (MenuRef sub = GetMenuItemHierarchicalMenu(menu, i))
            Outline(sub, lines, indent + "  ");
    }
}

std::vector<std::string> Outline(MenuRef menu) {
    std::vector<std::string> lines;
    // A null menu gives an empty list, so a comparison with the expected lines fails instead of
    // the walk following the null.
    if (menu != nullptr)
        Outline(menu, lines);
    return lines;
}

// What the two open hooks were given since SetUp last cleared it. The pointers are kept without a
// reference and serve for comparison, not for reading the records.
struct Opened {
    std::vector<const void*> one;
    std::vector<std::vector<const void*>> many;
    OpenBehaviour how;
};
Opened gOpened;

// Stands in for the application's open hook: it notes the record and the options, and opens no
// window. A second call adds to the list but overwrites the options.
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select, void*) {
    gOpened.one.push_back(bookmark);
    gOpened.how = {newTab, newWindow, select, false};
    return -1;
}

// The pointers are copied into a list of the test's own, so the expectations do not depend on how
// long the caller keeps its array. The result is a newly created empty array, which by the
// CFArrayCreate rule is the receiver's to release.
CFArrayRef RecordOpenMany(CFArrayRef bookmarks, Boolean, Boolean, Boolean, void*) {
    std::vector<const void*> list;
    for (CFIndex i = 0; i < CFArrayGetCount(bookmarks); i++)
        list.push_back(CFArrayGetValueAtIndex(bookmarks, i));
    gOpened.many.push_back(list);
    return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
}

// Chooses the item as a menu would: its command with the item as source.
Boolean Choose(MenuRef menu, MenuItemIndex item, UInt32 modifiers = 0) {
    // The command goes straight to the handler, with no menu being tracked. The result says
    // whether the command was handled; whether something opened has to be read from gOpened.
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = ItemCommand(menu, item);
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = item;
    return ProcessBookmarkItemCommand(command, modifiers, nullptr);
}

class BookmarkMenus : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static, so the setup of the bundle, strings and icons runs once in the
        // process and its result is kept. A failure is kept too and stops each later SetUp at the
        // assertion below.
        static bool started = [] {
            namespace fs = std::filesystem;
            std::string bundle = vltest::WindowTestBundle();
            // VARNLODE_SOURCE_DIR must be set in the environment: std::getenv gives null
            // otherwise, and no path can be made from that. Resources already in the bundle are
            // left as they are; the others are linked in.
            fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
            for (const auto& entry : fs::directory_iterator(source))
                if (!fs::exists(fs::path(bundle) / entry.path().filename()))
                    fs::create_symlink(entry.path(), fs::path(bundle) / entry.path().filename());
            UseTestAppearance();
            InitStringTables();
            RegisterIconRegistryStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        // The data folder is new and is put in the environment before the collections are loaded,
        // so a lookup under the XDG data directory lands there and not in the user's own data.
        home = vltest::MakeTempFolder("bookmark-menus");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        OpenBookmarkHook = RecordOpen;
        OpenBookmarksHook = RecordOpenMany;
        // Cleared last, so that nothing recorded by an earlier test or case is counted in this
        // one.
        gOpened = {};
    }
    void TearDown() override {
        // The hooks are taken out first, and the collections are unloaded while their data folder
        // still exists.
        OpenBookmarkHook = nullptr;
        OpenBookmarksHook = nullptr;
        UnloadCollections();
        vltest::RemoveTree(home);
    }
    std::string home;
};

TEST_F(BookmarkMenus, OutlineOfEachCollectionFollowsItsTreeInTitleOrder) {
    struct Case {
        const char* name;
        MenuRef (*make)();
        void (*fill)();
        std::vector<std::string> outline;
    };
    const Case cases[] = {
        {"empty Bookmarks", NewBookmarksMenu, [] {}, {"No Bookmarks [FDis] (off)"}},
        {"empty Net Disks", NewNetDisksMenu, [] {}, {"No Net Disks [FDis] (off)"}},
        {"empty Bonjour", NewBonjourMenu, [] {}, {"No Bonjour servers available [FDis] (off)"}},
        {"tree",
         NewBookmarksMenu,
         [] {
             // Added out of order on purpose. By value 2 comes before 10, though character by
             // character "Server 10" would precede "Server 2"; and "alpha" comes before "Server"
             // although a capital S has the lower character code.
             AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("Server 10"));
             AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("Server 2"));
             BookmarkRecord work = AddAnnounced(GetBookmarksCollection(), NewBookmarkFolder("Work"));
             AddAnnounced(work, NewTitledBookmark("deploy"));
             // Left empty to show that the text for an empty folder is passed down two levels, and
             // that such a folder gets neither a separator nor "Open in Tabs".
             AddAnnounced(work, NewBookmarkFolder("Old"));
             AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("alpha"));
         },
         {"alpha [BOOK]", "Server 2 [BOOK]", "Server 10 [BOOK]", "Work [Igno]", "  deploy [BOOK]",
          "  Old [Igno]", "    No Bookmarks [FDis] (off)", "  - [Igno]", "  Open in Tabs [BMot]", "- [Igno]",
          "Open in Tabs [BMot]"}},
        {"bar",
         NewBookmarksBarMenu,
         [] { AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Daily")); },
         {"Daily [BOOK]", "- [Igno]", "Open in Tabs [BMot]"}},
        {"net disks never open in tabs",
         NewNetDisksMenu,
         [] {
             // Added as B, then A, so the expected order cannot come from the order of adding.
             AddAnnounced(GetNetDisksCollection(), NewTitledBookmark("Disk B", "fDU ftp://b.example/"));
             AddAnnounced(GetNetDisksCollection(), NewTitledBookmark("Disk A", "fDU ftp://a.example/"));
         },
         {"Disk A [BOOK]", "Disk B [BOOK]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp before the first case and runs TearDown after the
        // last, so this pair in between keeps the calls balanced and gives each case empty
        // collections.
        TearDown();
        SetUp();
        // Filling comes before making, because the menu takes its items from the folder's children
        // as they are when it is built.
        c.fill();
        MenuRef menu = c.make();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Outline(menu), c.outline);
        ReleaseMenu(menu);
    }
}

TEST_F(BookmarkMenus, ItemsOpenTheirOwnRecordAndOpenInTabsTheFolderChildren) {
    // "b" is added before "a", so the order of adding and the title order differ. The menu is then
    // a, b, separator, "Open in Tabs": item 2 is b and item 4 opens the folder's children.
    BookmarkRecord b = AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("b"));
    BookmarkRecord a = AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("a"));
    MenuRef menu = NewBookmarksMenu();
    ASSERT_EQ(CountMenuItems(menu), 4);
    EXPECT_TRUE(Choose(menu, 2, cmdKey));
    ASSERT_EQ(gOpened.one.size(), 1u);
    EXPECT_EQ(gOpened.one[0], b);
    // The expected value comes from the same function that maps modifiers to options, so this
    // checks that the modifiers reach the hook, not which behaviour the command key stands for.
    EXPECT_EQ(gOpened.how.newTab, OpenBehaviourFromModifiers(cmdKey).newTab);
    EXPECT_TRUE(Choose(menu, 4));
    ASSERT_EQ(gOpened.many.size(), 1u);
    EXPECT_EQ(gOpened.many[0], (std::vector<const void*>{a, b}));
    // Commands that are not the items' are left to others.
    HICommandExtended other{};
    other.commandID = 'Nlwi';
    EXPECT_FALSE(ProcessBookmarkItemCommand(other, 0, nullptr));
    EXPECT_FALSE(UpdateBookmarkItemCommandStatus(other));
    ReleaseMenu(menu);
}

// A bookmark that leaves its collection while its menu is up (deleted in a
// window, a Bonjour server gone) must not be followed when its item is
// chosen: nothing opens, and a bookmark added meanwhile is not taken for it.
TEST_F(BookmarkMenus, ItemOfABookmarkDeletedWhileTheMenuIsUpOpensNothing) {
    BookmarkRecord doomed = AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("doomed"));
    MenuRef menu = NewBookmarksMenu();
    ASSERT_EQ(ItemText(menu, 1), "doomed");
    // This extra reference keeps the record alive after the collection drops it, since the
    // notification after the removal still takes it as an argument.
    CFRetain(doomed);
    PostBookmarkWillBeDeleted(GetBookmarksCollection(), doomed);
    BookmarkRemoveChild(GetBookmarksCollection(), doomed);
    PostBookmarkWasDeleted(GetBookmarksCollection(), doomed);
    CFRelease(doomed); // gone: its memory may be handed out again
    // Fifty new records make it likely that one lands at the freed address. An item that compared
    // the address alone could then take that record for its own.
    for (int i = 0; i < 50; i++)
        AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("new " + std::to_string(i)));
    EXPECT_EQ(GetMenuItemBookmark(menu, 1, kBookmarkItemCreator, kBookmarkItemTag), nullptr);
    EXPECT_TRUE(Choose(menu, 1)); // handled, and nothing opened
    EXPECT_TRUE(gOpened.one.empty());
    ReleaseMenu(menu);
}

TEST_F(BookmarkMenus, TitlesAreOneLineAndLongOnesShortenedInTheMiddle) {
    // The empty title sorts first, then "first", then "x", so the items checked below are 1, 2 and
    // 3; the separator and "Open in Tabs" bring the count to 5.
    AddAnnounced(GetBookmarksCollection(), NewTitledBookmark(""));
    AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("first\nsecond\r\nthird\tfourth"));
    AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("x" + std::string(4094, 'm') + "y"));
    MenuRef menu = NewBookmarksMenu();
    ASSERT_EQ(CountMenuItems(menu), 5);
    EXPECT_EQ(ItemText(menu, 1), "");
    // Each break character becomes a space of its own, so the pair \r\n leaves two spaces between
    // "second" and "third".
    EXPECT_EQ(ItemText(menu, 2), "first second  third fourth");
    CFStringRef title = nullptr;
    CopyMenuItemTextAsCFString(menu, 3, &title);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(CFStringGetLength(title), kBookmarkMenuTitleLength);
    EXPECT_EQ(CFStringGetCharacterAtIndex(title, 0), 'x');
    EXPECT_EQ(CFStringGetCharacterAtIndex(title, kBookmarkMenuTitleLength - 1), 'y');
    // With a limit of 120 the ellipsis stands at index 119 / 2 = 59: 59 characters from the start,
    // the ellipsis, then 60 from the end, together 120 of the original 4096.
    EXPECT_EQ(CFStringGetCharacterAtIndex(title, (kBookmarkMenuTitleLength - 1) / 2), 0x2026);
    CFRelease(title);
    ReleaseMenu(menu);
}

TEST_F(BookmarkMenus, MenuBarMenuIsFilledAfreshAtEachOpening) {
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(1000, 0, &menu), noErr);
    const MenuCommand fixed[] = {'Book', kBookmarksMenuBarItem, kBookmarksMenuNetDisksItem,
                                 kBookmarksMenuBonjourItem, kBookmarksMenuSeparator};
    for (MenuCommand c : fixed)
        AppendMenuItemTextWithCFString(
            menu, CFSTR("fixed"),
            c == kBookmarksMenuSeparator ? MenuItemAttributes(kMenuItemAttrSeparator) : 0, c, nullptr);
    ASSERT_EQ(PopulateBookmarksMenu(menu), noErr);
    std::vector<std::string> empty = Outline(menu);
    // Nine lines: the five fixed items, one disabled line in each of the three submenus, and the
    // "No Bookmarks" item after the separator.
    ASSERT_EQ(empty.size(), 9u);
    EXPECT_EQ(empty[7], "- [BMsp]");
    EXPECT_EQ(empty[8], "No Bookmarks [FDis] (off)");

    AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("one"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("on the bar"));
    // The second round must give the same outline as the first. If filling did not clear away what
    // the last opening had added, "one" and the items after it would appear twice.
    for (int opening = 0; opening < 2; opening++) {
        ASSERT_EQ(PopulateBookmarksMenu(menu), noErr);
        EXPECT_EQ(Outline(menu), (std::vector<std::string>{
                                     "fixed [Book]", "fixed [BMbb]", "  on the bar [BOOK]", "  - [Igno]",
                                     "  Open in Tabs [BMot]", "fixed [BMnd]", "  No Net Disks [FDis] (off)",
                                     "fixed [BMbj]", "  No Bonjour servers available [FDis] (off)",
                                     "- [BMsp]", "one [BOOK]", "- [Igno]", "Open in Tabs [BMot]"}));
    }
    // The copied items still open their bookmarks.
    EXPECT_TRUE(Choose(menu, 6));
    // Item 6 is the bookmark "one", the first after the five fixed items; lines of submenus in the
    // outline do not count as items of this menu.
    EXPECT_EQ(gOpened.one.size(), 1u);
    HICommandExtended title{};
    title.commandID = kBookmarksMenuBarItem;
    EXPECT_TRUE(ProcessBookmarksMenuCommand(title, 0));
    ReleaseMenu(menu);
}

// A collection of 10,000 bookmarks gives a menu of them all, in order,
// built when it is asked for.
TEST_F(BookmarkMenus, TenThousandBookmarks) {
    // Added from the highest number down, so the order seen must come from sorting. Compared
    // character by character, "b9999" would be last; by value it is "b10000".
    for (int i = 10000; i >= 1; i--) {
        BookmarkRecord b = NewTitledBookmark("b" + std::to_string(i));
        BookmarkAppendChild(GetBookmarksCollection(), b);
        // The test gives up its own reference here; from then on the record lives by its
        // collection.
        CFRelease(b);
    }
    MenuRef menu = NewBookmarksMenu();
    ASSERT_NE(menu, nullptr);
    // The 10,000 bookmarks plus the separator and "Open in Tabs".
    ASSERT_EQ(CountMenuItems(menu), 10002);
    EXPECT_EQ(ItemText(menu, 1), "b1");
    EXPECT_EQ(ItemText(menu, 10000), "b10000");
    ReleaseMenu(menu);
}

TEST_F(BookmarkMenus, IconsFollowPlacesAndActions) {
    struct Case {
        const char* url;
        OSType type;
    } cases[] = {
        {"qOT varnlode://bookmarks/", 'Bkmn'},
        {"qOT varnlode://bookmarksbar/", 'Bbar'},
        {"qOT varnlode://netdisks/", 'Ndik'},
        {"fDN ftp://h/file", 'Down'},
        {"fLI ftp://h/", 'Glob'},
        {"fUP ftp://h/", 'Uplo'},
    };
    // The first three URLs share their opening letters and differ in the place, the last three
    // share scheme and host and differ in those letters, so each group tests one way of choosing
    // the icon.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        BookmarkRecord b = NewTitledBookmark("x", c.url);
        IconRef icon = GetBookmarkIconRef(b);
        IconRef expected = GetCachedIconRef('Varn', c.type);
        // Checked separately because two null icons would pass the comparison that follows.
        EXPECT_NE(icon, nullptr);
        EXPECT_EQ(icon, expected);
        SafeReleaseIconRef(icon);
        SafeReleaseIconRef(expected);
        CFRelease(b);
    }
}

// The desktop has no Dock menu: the desktop entry's actions stand in for
// its fixed items, each opening a place of the program by its URL.
TEST_F(BookmarkMenus, DesktopEntryActionsOpenThePlacesOfTheDockMenu) {
    std::ifstream entry(std::string(std::getenv("VARNLODE_SOURCE_DIR")) +
                        "/Application/Varnlode/desktop/varnlode.desktop");
    ASSERT_TRUE(entry.good());
    std::map<std::string, std::string> execs;
    std::string line, action, listed;
    while (std::getline(entry, line)) {
        // The cuts follow the lengths of the prefixes: "[Desktop Action history]" has 24
        // characters, so 7 are taken from position 16, which drops the closing bracket and leaves
        // "history". An Exec line before the first action group belongs to the program itself and
        // is passed over, as no action is set yet.
        if (line.rfind("Actions=", 0) == 0)
            listed = line.substr(8);
        else if (line.rfind("[Desktop Action ", 0) == 0)
            action = line.substr(16, line.size() - 17);
        else if (!action.empty() && line.rfind("Exec=", 0) == 0)
            execs[action] = line.substr(5);
    }
    struct Case {
        const char* action;
        void (*place)(SafeString&);
        OSType icon;
    } cases[] = {
        {"new-connection", nullptr, 'Glob'},
        {"bookmarks", BookmarksPlaceURL, 'Bkmn'},
        {"bookmarks-bar", BookmarksBarPlaceURL, 'Bbar'},
        {"net-disks", NetDisksPlaceURL, 'Ndik'},
        {"bonjour", BonjourPlaceURL, 'Rend'},
        {"history", HistoryPlaceURL, 'Hist'},
    };
    // Equal counts mean that an action added to the desktop entry without a case here fails the
    // test.
    EXPECT_EQ(execs.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // The semicolon ends the name, so "bookmarks" is not found merely because "bookmarks-bar"
        // is listed.
        EXPECT_NE(listed.find(std::string(c.action) + ";"), std::string::npos);
        // An action without an Exec line gives an empty string here, which the prefix check below
        // then refuses.
        const std::string exec = execs[c.action];
        ASSERT_EQ(exec.rfind("Varnlode ", 0), 0u) << exec;
        // "Varnlode " is nine characters long; what remains is the argument the program would be
        // started with, and it is taken through the same steps as text typed by a user.
        String2502 url(exec.substr(9));
        ASSERT_TRUE(URLFromUserText(url, 0)) << exec;
        ProtocolKind protocol = 0;
        ActionKind kind = 0;
        String255 host, user, password;
        String2502 path;
        ASSERT_TRUE(ParseURL(url, protocol, kind, host, path, user, password));
        EXPECT_EQ(protocol, kProtocolPlace);
        if (c.place != nullptr) {
            String2502 place;
            c.place(place);
            EXPECT_TRUE(EqualURLs(url, place)) << url.Str() << " vs " << place.Str();
        } else {
            EXPECT_EQ(host.Str(), "newlisting");
        }
        BookmarkRecord b = NewBookmarkRecordWithURL(url);
        IconRef icon = GetBookmarkIconRef(b), expected = GetCachedIconRef('Varn', c.icon);
        EXPECT_EQ(icon, expected);
        SafeReleaseIconRef(icon);
        SafeReleaseIconRef(expected);
        CFRelease(b);
    }
}

} // namespace
