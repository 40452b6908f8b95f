/*
 * Exercises the plug-ins menu against real bundles written into the user's plug-ins folder, with
 * the sending of commands replaced by a recorder. The fixture empties that folder, loads the
 * string tables and installs RecordPluginCommand, whose calls collect in gSent for the tests to
 * inspect. Bundles made with Make have to be on disk before PluginsStartup, since the tests that
 * use them do not rescan. The cases cover building the menu and choosing an item, enabling by
 * protocol, the first-run copy of shipped plug-ins, and the installation of an opened one.
 */
#include "app/PluginMenus.h"
#include "model/URLTextServices.h"

#include "CarbonCore/FSRefPath.h"
#include "app/AppActionSenders.h"
#include "app/Plugins.h"
#include "core/MyAEHelpers.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "model/BookmarkRecord.h"
#include "CarbonCore/Folders.h"
#include "core/MyCFBasics.h"

#include "TestSupport/TestSupport.h"
#include "app/MenuTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vltest::ItemCommand;
using vltest::ItemText;
using vltest::Text;

std::string ItemProperty(MenuRef menu, MenuItemIndex item, OSType tag) {
    char bytes[4096];
    ByteCount size = 0;
    if (GetMenuItemProperty(menu, item, 'Varn', tag, sizeof bytes, &size, bytes) != noErr)
        return "<none>";
    // The length comes from the call because the stored bytes are not taken to be null-terminated.
    return std::string(bytes, size);
}

// What the plug-in command sender was asked to send.
struct Sent {
    std::string host, path, command, plugin;
    std::vector<std::string> paths;
};
// Shared by the recorder and the tests; SetUp clears it so that one test's calls don't count in
// the next.
std::vector<Sent> gSent;

SInt16 RecordPluginCommand(const SafeString& host, const SafeString& path, const SafeString&,
                           const SafeString&, CFStringRef command, const AEDescList& paths,
                           CFStringRef plugin) {
    // A null plug-in is recorded as an empty string.
    Sent s{host.Str(), path.Str(), Text(command), plugin ? Text(plugin) : "", {}};
    long count = 0;
    AECountItems(&paths, &count);
    // Apple event lists count from 1, so the last index equals the count.
    for (long i = 1; i <= count; ++i) {
        String2502 text;
        GetNthText(paths, i, text);
        s.paths.push_back(text.Str());
    }
    gSent.push_back(s);
    // An arbitrary value other than -1, which lets a test see that the sender's own result travels
    // back through ProcessPluginCommand.
    return 7;
}

// Builds an Info.plist by plain concatenation: menu must be ready-made string elements and
// commands the output of Command, as nothing is escaped here.
std::string Info(const std::string& name, const std::string& menu, const std::string& commands) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>VLPluginName</key><string>)" +
           name + "</string><key>VLPluginMenu</key><array>" + menu +
           "</array><key>VLPluginCommands</key><dict>" + commands + "</dict></dict></plist>";
}

// The script named here is never written to disk. That does no harm, since the recorder stands in
// for the sender and no script runs.
std::string Command(const std::string& id, const std::string& title) {
    return "<key>" + id + "</key><dict><key>VLPluginCommandName</key><string>" + title +
           "</string><key>VLPluginCommandScriptName</key><string>s.pl</string></dict>";
}

class PluginMenusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vltest::InstallProgramMimeTypes()); }
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        FileSpec spec;
        // Asks for the folder by the same 'Plug' code the program uses, then turns the answer into
        // a path the standard file functions can take.
        ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Plug', true, spec), noErr);
        FSRef ref;
        ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
        char path[4096];
        ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
        folder_ = path;
        // Each test starts with a folder that exists and is empty. InstallShippedPlugins does
        // nothing in that state, so the test for it has to delete the folder first.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        gSent.clear();
        InstallAppActionSenders({RecordPluginCommand, nullptr});
    }
    void TearDown() override {
        // The recorder is taken out again, and the list shut down, before the folder is deleted.
        InstallAppActionSenders({nullptr, nullptr});
        PluginsShutdown();
        fs::remove_all(folder_);
        DisposeStringTables();
    }
    void Make(const std::string& name, const std::string& info) {
        fs::create_directories(folder_ / name / "Scripts");
        std::ofstream(folder_ / name / "Info.plist") << info;
    }
    // The caller owns the returned record and has to release it.
    static CFMutableDictionaryRef Bookmark(const std::string& url) {
        CFMutableDictionaryRef record = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
        // Stored as the program stores URLs: with their code.
        String2502 coded(url);
        // An EXPECT is used because gtest's ASSERT macros return without a value, which a function
        // with a result can't do.
        EXPECT_TRUE(URLFromTextDefaultingToFTP(coded)) << url;
        BookmarkSetURL(record, coded);
        return record;
    }
    static CFArrayRef Selection(const std::vector<std::string>& urls) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& u : urls) {
            CFMutableDictionaryRef record = Bookmark(u);
            CFArrayAppendValue(array, record);
            // The array has retained the record, so the reference from Bookmark is given up here
            // and the array alone keeps it alive.
            CFRelease(record);
        }
        return array;
    }
    fs::path folder_;
};

TEST_F(PluginMenusTest, TheMenuListsPluginsByNameWithTheirCommandsInMenuOrder) {
    const std::string sep = "<string>com.tamvoro.varnlode.separator</string>";
    Make("b.vlplugin", Info("Tools 10", "<string>org.ten.a</string>", Command("org.ten.a", "Ten A")));
    // The five menu entries exercise the branches of FillPluginSubmenu: org.two.a becomes item 1,
    // the separator item 2, org.two.missing has no title, "bad id" has a title but fails the
    // identifier check, and org.two.b becomes item 3.
    Make("a.vlplugin",
         Info("tools 2",
              "<string>org.two.a</string>" + sep + "<string>org.two.missing</string>" +
                  "<string>bad id</string><string>org.two.b</string>",
              Command("org.two.a", "Two A") + Command("org.two.b", "Two B") + Command("bad id", "Bad")));
    // With no VLPluginMenu key there is no menu array, so BuildPluginsMenu passes over this
    // plug-in.
    Make("c.vlplugin", "<plist><dict><key>VLPluginName</key><string>No Menu</string></dict></plist>");
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(kPluginsMenuID, 0, &menu), noErr);
    // This item has to be gone afterwards, which shows that the build empties the menu first.
    AppendMenuItemTextWithCFString(menu, CFSTR("stale"), 0, 'xxxx', nullptr);
    ASSERT_EQ(BuildPluginsMenu(menu), noErr);

    ASSERT_EQ(CountMenuItems(menu), 2) << "no item for a plug-in without a menu";
    std::vector<std::string> titles;
    for (MenuItemIndex i = 1; i <= 2; ++i) {
        titles.push_back(ItemText(menu, i));
        EXPECT_EQ(ItemCommand(menu, i), kIgnoredCommand);
    }
    // The data tells the orderings apart: a plain character comparison would put "Tools 10" first,
    // both for its capital T and for 1 coming before 2.
    EXPECT_EQ(titles, (std::vector<std::string>{"tools 2", "Tools 10"})) << "digits as numbers, case ignored";

    MenuRef two = GetMenuItemHierarchicalMenu(menu, 1);
    ASSERT_NE(two, nullptr);
    // The command, a separator, then the other command: no item for an
    // identifier the plug-in does not offer, nor one that may not name a
    // command.
    ASSERT_EQ(CountMenuItems(two), 3);
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(two, 2, &attributes);
    EXPECT_NE(attributes & kMenuItemAttrSeparator, 0u);
    EXPECT_EQ(ItemCommand(two, 2), kIgnoredCommand);
    EXPECT_EQ(ItemText(two, 3), "Two B");
    EXPECT_EQ(ItemCommand(two, 3), kPluginCommand);
    EXPECT_EQ(ItemProperty(two, 3, kPluginCommandIdentifierProperty), "org.two.b");
    EXPECT_EQ(ItemProperty(two, 3, kPluginBundleProperty), (folder_ / "a.vlplugin").string());

    // Choosing the item sends its own plug-in's command for the selection,
    // a name's escaped "/" kept escaped.
    CFArrayRef selection =
        Selection({"vftp://me@host.example/srv/a%20b", "vftp://me@host.example/srv/c%2Fd"});
    // Imitates what the toolbox delivers when the third item, org.two.b, is chosen; the flag is
    // needed or ProcessPluginCommand returns before reading the item.
    HICommandExtended chosen{};
    chosen.attributes = kHICommandFromMenu;
    chosen.commandID = kPluginCommand;
    chosen.source.menu.menuRef = two;
    chosen.source.menu.menuItemIndex = 3;
    SInt16 result = 0;
    String2502 connection("vftp://me@host.example/srv/");
    // The connection URL gets the same conversion as the bookmarks' URLs before it is parsed.
    ASSERT_TRUE(URLFromTextDefaultingToFTP(connection));
    EXPECT_TRUE(ProcessPluginCommand(chosen, connection, selection, result));
    EXPECT_EQ(result, 7);
    // An ASSERT, since the checks below index the first element.
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].command, "org.two.b");
    EXPECT_EQ(gSent[0].plugin, (folder_ / "a.vlplugin").string());
    EXPECT_EQ(gSent[0].host, "host.example");
    // The paths as the items' URLs hold them (below the login folder; typed
    // without a file name's extension, an item is taken as a folder).
    EXPECT_EQ(gSent[0].paths, (std::vector<std::string>{"srv/a b/", "srv/c%2Fd/"}));
    CFRelease(selection);
    ReleaseMenu(menu);
}

TEST_F(PluginMenusTest, CommandsAreEnabledOnlyForASelectionOfRemoteHelperItems) {
    HICommandExtended command{};
    command.commandID = kPluginCommand;
    // The mixed selection shows that one bookmark of another protocol is enough to disable the
    // command, and the last case covers an array that exists but is empty.
    const struct {
        std::vector<std::string> urls;
        bool enabled;
    } cases[] = {
        {{"vftp://me@h/a", "vftp://me@h/b"}, true},
        {{"vftp://me@h/a", "ftp://me@h/b"}, false},
        {{"sftp://me@h/a"}, false},
        {{}, false},
    };
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(1, 0, &menu), noErr);
    AppendMenuItemTextWithCFString(menu, CFSTR("Run"), 0, kPluginCommand, nullptr);
    command.attributes = kHICommandFromMenu;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = 1;
    // One item serves all the cases. The first leaves it enabled, so the second passes only if the
    // item is really switched off.
    for (const auto& c : cases) {
        CFArrayRef selection = Selection(c.urls);
        EXPECT_TRUE(UpdatePluginCommandStatus(command, selection));
        EXPECT_EQ(IsMenuItemEnabled(menu, 1), c.enabled) << c.urls.size();
        CFRelease(selection);
    }
    // A null selection still counts as handled; it merely disables the item.
    EXPECT_TRUE(UpdatePluginCommandStatus(command, nullptr));
    EXPECT_FALSE(IsMenuItemEnabled(menu, 1));
    HICommandExtended other = command;
    other.commandID = 'abcd';
    SInt16 result = 0;
    EXPECT_FALSE(UpdatePluginCommandStatus(other, nullptr));
    EXPECT_FALSE(ProcessPluginCommand(other, String2502("vftp://h/"), nullptr, result));
    // Called directly, without a menu item: the missing selection ends it with -1 before a sender
    // is reached, as the empty gSent confirms.
    EXPECT_EQ(RunPluginCommand(CFSTR("org.x.y"), nullptr, String2502("vftp://h/"), nullptr), -1);
    EXPECT_TRUE(gSent.empty());
    ReleaseMenu(menu);
}

TEST_F(PluginMenusTest, TheShippedPluginsComeOnlyToAUserWithoutAPluginsFolder) {
    // Undoes the folder SetUp created, to put the user in the state of a first run.
    fs::remove_all(folder_);
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    InstallShippedPlugins();
    ASSERT_TRUE(fs::exists(folder_ / "Server Tools.vlplugin/Scripts/diskuse.pl"));
    // The list is read without a further PluginsStartup, so the count shows that
    // InstallShippedPlugins rescanned by itself.
    CFArrayRef list = CopyPluginList();
    EXPECT_EQ(CFArrayGetCount(list), 1);
    CFRelease(list);
    CFURLRef found = FindPluginForCommand(CFSTR("com.tamvoro.varnlode.tools.diskuse"));
    EXPECT_NE(found, nullptr);
    SafeCFRelease(found);
    // An existing folder, even an empty one, is the user's choice.
    fs::remove_all(folder_);
    // The folder comes back empty, and the second call must not refill it.
    fs::create_directories(folder_);
    InstallShippedPlugins();
    EXPECT_TRUE(fs::is_empty(folder_));
}

// An opened plug-in moves into the user's plug-ins folder and its commands
// are found as soon as the move is done (the menu waits for the next launch).
TEST_F(PluginMenusTest, AnOpenedPluginIsInstalledAndItsCommandsFoundAtOnce) {
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    // A sibling of the plug-ins folder, so the bundle is on the same level but outside what gets
    // scanned; the null lookup below confirms it.
    const fs::path incoming = folder_.parent_path() / "incoming";
    fs::create_directories(incoming / "New.vlplugin/Scripts");
    // The menu array is empty on purpose: the command is looked up by its identifier and needs no
    // menu entry.
    std::ofstream(incoming / "New.vlplugin/Info.plist") << Info("New", "", Command("org.new.run", "Run"));
    const std::string text = (incoming / "New.vlplugin").string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(text.c_str()), CFIndex(text.size()), true);
    EXPECT_EQ(FindPluginForCommand(CFSTR("org.new.run")), nullptr);
    // Passing true for overwrite avoids the question to the user, which a test could not answer.
    InstallPlugin(url, true);
    CFURLRef found = nullptr;
    // The move completes through the event loop, so the loop has to run between lookups. It gives
    // up after 300 turns of at most 0.05 seconds, about 15 seconds in all.
    for (int i = 0; i < 300 && found == nullptr; ++i) {
        RunCurrentEventLoop(0.05);
        found = FindPluginForCommand(CFSTR("org.new.run"));
    }
    ASSERT_NE(found, nullptr);
    CFRelease(found);
    CFRelease(url);
    EXPECT_TRUE(fs::exists(folder_ / "New.vlplugin/Info.plist"));
    // The source must be gone too: the plug-in is moved, not copied.
    EXPECT_FALSE(fs::exists(incoming / "New.vlplugin"));
    // TearDown removes the plug-ins folder but not this one beside it.
    fs::remove_all(incoming);
}

} // namespace
