// A listing-like pane hands its plug-in and template commands to the
// services: a plug-in's command runs on the selected remote-helper items
// (or is disabled for others) and its request becomes the pane's transfer;
// the template commands follow the folder the pane targets; the contextual
// menu's plug-ins come from the plug-ins folder.
#include "browser/PaneServiceCommands.h"

#include "CarbonCore/FSRefPath.h"
#include "app/AppActionSenders.h"
#include "app/PluginMenus.h"
#include "app/Plugins.h"
#include "app/ShippedItems.h"
#include "app/Templates.h"
#include "browser/BrowserTestSupport.h"
#include "model/URLTextServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the recording sender below was asked to run, in order; SetUp empties it so that one test's
// commands don't show up in the next.
std::vector<std::string> gCommands;

// Replaces the real sender: notes "host command" and answers 41, a request id the pane test can
// recognise later.
SInt16 RecordPluginCommand(const SafeString& host, const SafeString&, const SafeString&, const SafeString&,
                           CFStringRef command, const AEDescList&, CFStringRef) {
    char text[256] = "";
    CFStringGetCString(command, text, sizeof text, kCFStringEncodingUTF8);
    gCommands.push_back(host.Str() + " " + text);
    return 41;
}

// The URL as the program stores it: with its code.
std::string Coded(const char* url) {
    String2502 coded(url);
    // Rewrites the string in place, so the coded form is read from the same variable afterwards.
    URLFromTextDefaultingToFTP(coded);
    return coded.Str();
}

class PaneServiceCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The plug-ins are found by their kind, read once a process.
        ASSERT_TRUE(vltest::InstallProgramMimeTypes());
        ASSERT_TRUE(bwtest::StartMainWindows());
    }
    // Writes a plug-in named Tools with one command to the user's plug-ins folder, then starts the
    // plug-in module. The folder has to be complete before PluginsStartup, since the tests expect
    // its contents in the menus.
    void SetUp() override {
        FileSpec spec;
        ASSERT_EQ(FindUserFolder('Plug', true, spec), noErr);
        FSRef ref;
        ASSERT_EQ(FileSpecToFSRef(spec, ref), noErr);
        char path[4096];
        ASSERT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
        folder_ = path;
        // Clears what an aborted run may have left, so that Tools is the only plug-in and the item
        // counts below hold.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Tools.vlplugin" / "Scripts");
        // The stream is a temporary: it closes at the end of this statement, so the whole property
        // list is on disk before the start-up.
        std::ofstream(folder_ / "Tools.vlplugin" / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               R"(<key>VLPluginName</key><string>Tools</string><key>VLPluginMenu</key><array>)"
               R"(<string>org.example.df</string></array><key>VLPluginCommands</key><dict>)"
               R"(<key>org.example.df</key><dict><key>VLPluginCommandName</key><string>Disk Free</string>)"
               R"(<key>VLPluginCommandScriptName</key><string>df.pl</string></dict></dict></dict></plist>)";
        SInt32 code = 0;
        ASSERT_EQ(PluginsStartup(code), noErr);
        gCommands.clear();
        InstallAppActionSenders({RecordPluginCommand, nullptr});
    }
    // Takes the recorder out before stopping the plug-ins, and removes the folder so nothing
    // reaches later suites.
    void TearDown() override {
        InstallAppActionSenders({nullptr, nullptr});
        PluginsShutdown();
        fs::remove_all(folder_);
        bwtest::CloseAllMainWindows();
    }
    fs::path folder_;
};

// The command as the menu item sends it.
HICommandExtended FromItem(MenuRef menu, MenuItemIndex item) {
    HICommandExtended command{};
    MenuCommand id = 0;
    GetMenuItemCommandID(menu, item, &id);
    command.commandID = id;
    // This attribute says that the menu member of the source union is the valid one; the status
    // routines enable or disable the item named there.
    command.attributes = kHICommandFromMenu;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = item;
    return command;
}

// Goes the whole way from menu to pane: finds the plug-in's item, checks its state for several
// selections, runs it, and checks both what was sent and what the pane watches.
TEST_F(PaneServiceCommandsTest, APluginCommandRunsOnRemoteHelperItemsAndThePaneWatchesIt) {
    MenuRef plugins = NewPluginsMenu();
    ASSERT_NE(plugins, nullptr);
    // One plug-in gives one item, Tools, whose submenu holds its commands; item 1 of that submenu
    // is Disk Free.
    ASSERT_EQ(CountMenuItems(plugins), 1);
    MenuRef tools = GetMenuItemHierarchicalMenu(plugins, 1);
    ASSERT_NE(tools, nullptr);
    HICommandExtended command = FromItem(tools, 1);
    ASSERT_EQ(command.commandID, kPluginCommand);

    bwtest::TestPane* pane = bwtest::NewTestPane(Coded("vftp://me@helper.example/srv/").c_str());
    ASSERT_NE(pane, nullptr);
    // The browser's items are numbered from 1 in list order: 1 is the vftp file, 2 the ftp file.
    bwtest::TestDelegate* items = pane->AddBrowser(
        {Coded("vftp://me@helper.example/srv/a.txt"), Coded("ftp://files.example/pub/b.txt")});
    ASSERT_NE(items, nullptr);
    const String2502 target(Coded("vftp://me@helper.example/srv/"));
    struct Case {
        std::vector<DataBrowserItemID> selected;
        bool enabled;
    };
    // With nothing selected the pane's own bookmark counts: the remote
    // helper's folder.
    for (const Case& c : {Case{{1}, true}, Case{{1, 2}, false}, Case{{2}, false}, Case{{}, true}}) {
        pane->Browser()->SetSelection(UInt32(c.selected.size()), c.selected.data());
        // True even where the item ends up disabled: the service took the command and greyed it.
        // Selecting 1 and 2 together disables it, because one ftp item is enough to rule the
        // command out.
        EXPECT_TRUE(UpdatePaneServiceCommandStatus(*items, command, target));
        EXPECT_EQ(IsMenuItemEnabled(tools, 1), c.enabled) << c.selected.size();
    }

    const DataBrowserItemID first = 1;
    pane->Browser()->SetSelection(1, &first);
    EXPECT_TRUE(ProcessPaneServiceCommand(*items, command, target));
    // The host arrives without the user name "me@", and comparing the whole list also proves that
    // the command was sent just once.
    EXPECT_EQ(gCommands, std::vector<std::string>{"helper.example org.example.df"});
    // The recorder's 41 came back through the request argument and was handed to the pane's
    // WatchTransfer.
    EXPECT_TRUE(pane->HasTransfer(41)) << "the pane lists the plug-in's request";
    ReleaseMenu(plugins);
    ReleaseMyHIView(pane);
}

// Checks the status of template commands against the target URL alone; the browser is empty, as
// the selection plays no part in them.
TEST_F(PaneServiceCommandsTest, TemplateCommandsFollowTheFolderThePaneTargets) {
    bwtest::TestPane* pane = bwtest::NewTestPane("ftp://files.example/pub/");
    bwtest::TestDelegate* items = pane->AddBrowser({});
    ASSERT_NE(items, nullptr);
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    struct Case {
        MenuCommand id;
        const char* target;
        bool enabled;
    };
    // The two commands that create from a template need a remote target: ftp and sftp enable them,
    // a file URL or an empty target doesn't. Opening the templates folder needs no target.
    for (const Case& c :
         {Case{kNewFromTemplateCommand, "ftp://files.example/pub/", true},
          Case{kNewFromTemplateAskCommand, "sftp://me@files.example/home/", true},
          Case{kNewFromTemplateCommand, "file:///tmp/", false}, Case{kNewFromTemplateCommand, "", false},
          Case{kOpenTemplatesFolderCommand, "", true}}) {
        // Each case appends its own item to the same menu and gets its index back, 1 for the first
        // case up to 5 for the last, so no case sees a state set by another.
        MenuItemIndex item = 0;
        AppendMenuItemTextWithCFString(menu, CFSTR("item"), 0, c.id, &item);
        HICommandExtended command = FromItem(menu, item);
        // An empty target skips Coded, so the service sees a truly empty string and not the result
        // of the FTP default.
        const String2502 target(*c.target ? Coded(c.target) : std::string());
        EXPECT_TRUE(UpdatePaneServiceCommandStatus(*items, command, target)) << c.target;
        EXPECT_EQ(IsMenuItemEnabled(menu, item), c.enabled) << c.target;
    }
    // Commands of neither service are left to the others.
    HICommandExtended other{};
    // This id isn't kPluginCommand, so it falls through to the template service, whose refusal is
    // the answer.
    other.commandID = 'Xyzw';
    EXPECT_FALSE(UpdatePaneServiceCommandStatus(*items, other, String2502()));
    EXPECT_FALSE(ProcessPaneServiceCommand(*items, other, String2502()));
    ReleaseMenu(menu);
    ReleaseMyHIView(pane);
}

// Restarts the module on an empty folder. The shutdown comes first to drop the plug-in SetUp
// loaded, and TearDown's own shutdown then ends this second start.
TEST_F(PaneServiceCommandsTest, WithoutPluginsTheContextualMenuHasNoPluginsMenu) {
    PluginsShutdown();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SInt32 code = 0;
    ASSERT_EQ(PluginsStartup(code), noErr);
    EXPECT_EQ(NewPluginsMenu(), nullptr);
}

} // namespace
