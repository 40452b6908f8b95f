/*
 * Drives the templates menu and its commands against real bundles in the user's templates folder.
 * The fixture empties that folder and replaces the upload sender with a recorder, so a test writes
 * bundles, rebuilds a menu from them, picks an item and then examines which remote path and local
 * file would have been sent. Further tests install a bundle, open the menu through its populate
 * event, and check the start-up and shutdown of the templates and Quick Look folders. The order
 * matters throughout: string tables are loaded before a folder is looked up, and the root menu is
 * set before the templates start-up can succeed.
 */
#include "app/Templates.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Folders.h"
#include "HIToolbox/HIView.h"
#include "app/AppActionSenders.h"
#include "app/ShippedItems.h"
#include "core/MyCFBasics.h"
#include "core/MyDescriptors.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "model/URLTextServices.h"

#include "TestSupport/TestSupport.h"
#include "app/MenuTestSupport.h"
#include "HIToolbox/Nibs.h"
#include "app/PluginMenus.h"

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

// The menu's items as "title/command", a separator as "-".
std::vector<std::string> Items(MenuRef menu) {
    // Menu items count from 1. The four bytes of the command are written from the highest down, so
    // 'Ntmp' reads "Ntmp" in the result and a whole menu can be compared in one expectation, order
    // included.
    std::vector<std::string> items;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        MenuItemAttributes attributes = 0;
        GetMenuItemAttributes(menu, i, &attributes);
        const MenuCommand c = ItemCommand(menu, i);
        items.push_back((attributes & kMenuItemAttrSeparator)
                            ? "-"
                            : ItemText(menu, i) + "/" +
                                  std::string{char(c >> 24), char(c >> 16), char(c >> 8), char(c)});
    }
    return items;
}

// One upload the program asked for: the remote path it would go to, and the path of the local file
// it would read.
struct Stored {
    std::string path, local;
};
// Filled by RecordStore and emptied in SetUp, so the counts a test sees are its own.
std::vector<Stored> gStored;

// Takes the place of the sender that would start an upload. It keeps the local file's path, not
// its bytes, so a test reads the file after the command has returned and thereby also checks that
// it still exists.
SInt16 RecordStore(ProtocolKind, const SafeString&, const SafeString& path, const SafeString&,
                   const SafeString&, const FileSpec& file, SInt32) {
    char local[1024];
    FileRefToPath(file, local);
    gStored.push_back({path.Str(), local});
    return 3;
}

// Builds one element of a bundle's VLTemplates array. The strings go into the XML as they are, so
// they must hold no "&" or "<". Whatever is in extra lands inside the dictionary, after the usual
// keys: that is how VLAlwaysAsk is added.
std::string Entry(const std::string& title, const std::string& name, const std::string& resource,
                  const std::string& extra = "") {
    return "<dict><key>VLMenuTitle</key><string>" + title + "</string><key>VLDefaultName</key><string>" +
           name + "</string><key>VLResourceName</key><string>" + resource +
           "</string><key>VLUUID</key><string>u-" + title + "</string>" + extra + "</dict>";
}

// Gives each test a missing templates folder, loaded string tables and an empty upload record.
// Bundles have to be written before RebuildTemplatesMenu is called, since the menu shows what is
// on the disk at that moment.
class TemplatesTest : public ::testing::Test {
protected:
    // Done once for the suite, before any bundle is written: bundles are picked by content type,
    // and the program's own types have to be known for that.
    static void SetUpTestSuite() { ASSERT_TRUE(vltest::InstallProgramMimeTypes()); }
    void SetUp() override {
        // The tables come first because the folder lookup below takes the folders' names from
        // them.
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        FileSpec spec;
        // Asking with true makes the folder, which yields its path even on a first run. It is then
        // removed again, so a test begins with no templates folder at all.
        ASSERT_EQ(FindUserFolder('Tmps', true, spec), noErr);
        char path[1024];
        ASSERT_EQ(FileRefToPath(spec, path), noErr);
        folder_ = path;
        fs::remove_all(folder_);
        gStored.clear();
        InstallAppActionSenders({nullptr, RecordStore});
    }
    void TearDown() override {
        // The recorder is taken out again, so that nothing after this test adds to gStored.
        InstallAppActionSenders({nullptr, nullptr});
        fs::remove_all(folder_);
        DisposeStringTables();
    }
    // Writes a bundle with the given property list and an empty Resources folder. The files the
    // entries name are not made: a test that copies one writes it itself, and a test that only
    // looks at the menu can do without.
    void Bundle(const std::string& name, const std::string& id, const std::string& entries) {
        const fs::path contents = folder_ / name / "Contents";
        fs::create_directories(contents / "Resources");
        std::ofstream(contents / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)"
            << id << "</string><key>VLMenuTitle</key><string>" << name
            << "</string><key>VLUUID</key><string>b-" << id << "</string><key>VLTemplates</key><array>"
            << entries << "</array></dict></plist>";
    }
    fs::path folder_;
};

// The folder does not exist here, so this also covers a rebuild with nothing to list: one item and
// no separator before it.
TEST_F(TemplatesTest, WithoutTemplatesTheMenuOnlyOpensTheFolder) {
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    RebuildTemplatesMenu(menu);
    EXPECT_EQ(Items(menu), std::vector<std::string>{"Open Templates Folder/STmp"});
    ReleaseMenu(menu);
}

TEST_F(TemplatesTest, EntriesBecomeItemsAndMalformedOnesNone) {
    // Each test's bundle has a folder of its own: a bundle is read once a
    // run.
    Bundle("Entries.vltemplate", "org.example.web",
           Entry("Page", "untitled.html", "page.html") +
               Entry("Asked", "a.txt", "a.txt", "<key>VLAlwaysAsk</key><true/>") +
               Entry("Text Flag", "b.txt", "b.txt", "<key>VLAlwaysAsk</key><string>YES</string>") +
               "<dict><key>VLSeparator</key><false/></dict>" + Entry("Climber", "../../x.html", "page.html") +
               Entry("Reader", "r.html", "../../../etc/passwd") + Entry("Slash", "a/b.html", "page.html") +
               "<dict><key>VLMenuTitle</key><string>No File</string></dict>");
    // The entry X is well formed, so its absence from the menu comes from the string beside it,
    // which spoils the whole bundle.
    Bundle("Broken.vltemplate", "org.example.broken",
           Entry("X", "x", "x") + "<string>not a dictionary</string>");
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    RebuildTemplatesMenu(menu);
    EXPECT_EQ(Items(menu),
              (std::vector<std::string>{"Entries.vltemplate/TMPS", "-", "Open Templates Folder/STmp"}))
        << "a bundle with an element that is no dictionary gives nothing";
    // Item 1 is the item of the first bundle, and its submenu holds the entries.
    MenuRef web = GetMenuItemHierarchicalMenu(menu, 1);
    ASSERT_NE(web, nullptr);
    // The plain item (shown with Alt) before its asking twin; a Boolean
    // true asks always; names that are paths give no item.
    EXPECT_EQ(Items(web), (std::vector<std::string>{"Page/Ntmp", "Page…/NAtp", "Asked…/NAtp",
                                                    "Text Flag/Ntmp", "Text Flag…/NAtp", "-"}));
    // The plain "Page" item carries the Option modifier, which tells it apart from its asking twin
    // right after it.
    UInt8 modifiers = 0;
    GetMenuItemModifiers(web, 1, &modifiers);
    EXPECT_EQ(modifiers, kMenuOptionModifier);
    ReleaseMenu(menu);
}

// Follows a template from the bundle to the upload: the same item is chosen twice, and both the
// remote path and the bytes of the local copies are checked. The second half checks which listings
// enable the command.
TEST_F(TemplatesTest, ANewFileHasTheTemplatesBytesAndGoesToTheListingsFolder) {
    Bundle("New.vltemplate", "org.example.new", Entry("Page", "new page.html", "page.html"));
    // Control bytes and line ends are included, so a copy that treated the file as text would show
    // up in the comparison.
    const std::string bytes = "<html>\n\x01\x02 template bytes\n</html>\n";
    std::ofstream(folder_ / "New.vltemplate/Contents/Resources/page.html", std::ios::binary) << bytes;
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    RebuildTemplatesMenu(menu);
    MenuRef web = GetMenuItemHierarchicalMenu(menu, 1);
    ASSERT_NE(web, nullptr);
    // The listing's URL as the program holds it: with its code.
    String2502 listing("ftp://me@host.example/pub/");
    // Codes the URL in place. The remote path expected below depends on it: the blank of "new
    // page.html" must arrive as "%20", behind the listing's own "pub/".
    ASSERT_TRUE(URLFromTextDefaultingToFTP(listing));
    for (int round = 0; round < 2; ++round) {
        // The second time an older temporary file of the name is there.
        EXPECT_EQ(NewFileFromTemplate(web, 1, false, listing), noErr);
    }
    // An assertion, not an expectation, because both elements are indexed below.
    ASSERT_EQ(gStored.size(), 2u);
    for (const Stored& s : gStored) {
        // The path below the login folder, as the listing's URL holds it.
        EXPECT_EQ(s.path, "pub/new%20page.html");
        EXPECT_EQ(vltest::ReadWholeFile(s.local), bytes);
    }
    // Both uploads carry the same remote name but need separate local files, as the first may
    // still be in use when the second is made.
    EXPECT_NE(gStored[0].local, gStored[1].local);

    HICommandExtended command{};
    command.commandID = kNewFromTemplateCommand;
    const struct {
        const char* url;
        bool remote;
    } listings[] = {
        {"ftp://h/pub/", true}, {"s3://bucket.h/", true}, {"file:///tmp/", false}, {"junk", false}};
    for (const auto& l : listings) {
        // Coded as the program holds a listing's URL; text that names no
        // scheme stays as it is.
        String2502 coded(l.url);
        // "junk" is handed over uncoded and must come out as not remote, just as the file URL does
        // for its protocol.
        if (coded.Str().find("://") != std::string::npos) {
            ASSERT_TRUE(URLFromTextDefaultingToFTP(coded)) << l.url;
        }
        EXPECT_EQ(IsRemoteListingURL(coded), l.remote) << l.url;
        command.attributes = kHICommandFromMenu;
        command.source.menu.menuRef = web;
        command.source.menu.menuItemIndex = 1;
        // The answer is true for a local listing as well: it says the command was recognised,
        // while the item's enabled state says whether it can be used.
        EXPECT_TRUE(UpdateTemplateCommandStatus(command, coded));
        EXPECT_EQ(IsMenuItemEnabled(web, 1), l.remote) << l.url;
    }
    command.commandID = kOpenTemplatesFolderCommand;
    EXPECT_TRUE(UpdateTemplateCommandStatus(command, String2502("junk")));
    // A command the templates do not own gets false from both functions, which leaves it to other
    // handlers.
    command.commandID = 'abcd';
    EXPECT_FALSE(UpdateTemplateCommandStatus(command, String2502("junk")));
    EXPECT_FALSE(ProcessTemplateCommand(command, String2502("junk")));
    ReleaseMenu(menu);
}

// An opened template bundle moves into the templates folder; the menu,
// read from the disk at each opening, lists it at once.
TEST_F(TemplatesTest, AnOpenedTemplateIsInstalledAndListedAtOnce) {
    // Beside the templates folder, not in it, so the bundle cannot be listed before it is
    // installed.
    const fs::path incoming = folder_.parent_path() / "incoming";
    const fs::path contents = incoming / "Mail.vltemplate/Contents";
    fs::create_directories(contents / "Resources");
    std::ofstream(contents / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
        << "<string>org.example.mail</string><key>VLMenuTitle</key><string>Mail</string><key>VLUUID</key>"
        << "<string>m-1</string><key>VLTemplates</key><array>" << Entry("Note", "note.txt", "note.txt")
        << "</array></dict></plist>";
    std::ofstream(contents / "Resources/note.txt") << "note";
    const std::string text = (incoming / "Mail.vltemplate").string();
    // The last argument marks the path as a directory, which a bundle is.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(text.c_str()), CFIndex(text.size()), true);
    InstallTemplate(url, true);
    CFRelease(url);
    // The move runs on the event loop after InstallTemplate has returned, so the loop has to be
    // run here. It waits at most 300 times 0.05 seconds, that is 15 seconds, and stops as soon as
    // the property list has arrived.
    for (int i = 0; i < 300 && !fs::exists(folder_ / "Mail.vltemplate/Contents/Info.plist"); ++i)
        RunCurrentEventLoop(0.05);
    EXPECT_FALSE(fs::exists(incoming / "Mail.vltemplate"));
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    RebuildTemplatesMenu(menu);
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"Mail/TMPS", "-", "Open Templates Folder/STmp"}));
    ReleaseMenu(menu);
    fs::remove_all(incoming);
}

// Names with a leading dot, a blank or bytes beyond ASCII are plain; an empty name, the two dot
// names and anything with a slash are not.
TEST(TemplateNames, OnlyAPlainNameNamesANewItem) {
    for (const char* name : {"a.html", ".htaccess", "with blank", "caf\xC3\xA9"})
        EXPECT_TRUE(IsPlainItemName(String255(name))) << name;
    for (const char* name : {"", ".", "..", "a/b", "../x", "/etc/passwd"})
        EXPECT_FALSE(IsPlainItemName(String255(name))) << name;
    // The length 3 is given so that the NUL stays in the string. Without it the string would end
    // at "a", a plain name, and the check would test nothing.
    EXPECT_FALSE(IsPlainItemName(String255(std::string("a\0b", 3))));
}

// Builds a small menu bar by hand, with the 'TMPS' item one level down as in the program, and
// sends the populate event itself instead of opening the menu.
TEST_F(TemplatesTest, TheMenuIsFilledEachTimeItOpensAndTheShippedTemplatesComeOnce) {
    MenuRef bar = nullptr, file = nullptr, templates = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &bar), noErr);
    ASSERT_EQ(CreateNewMenu(1, 0, &file), noErr);
    ASSERT_EQ(CreateNewMenu(2, 0, &templates), noErr);
    MenuItemIndex item = 0;
    AppendMenuItemTextWithCFString(bar, CFSTR("File"), 0, 0, &item);
    SetMenuItemHierarchicalMenu(bar, item, file);
    AppendMenuItemTextWithCFString(file, CFSTR("New"), 0, kTemplatesMenuCommand, &item);
    SetMenuItemHierarchicalMenu(file, item, templates);
    SInt32 code = 0;
    // The hand-built menus are not the root menu yet, so the search for 'TMPS' has nothing to look
    // through.
    EXPECT_EQ(TemplatesStartup(code), menuItemNotFoundErr) << "no menu bar: the start-up fails";
    ASSERT_EQ(SetRootMenu(bar), noErr);
    ASSERT_EQ(TemplatesStartup(code), noErr);
    EXPECT_TRUE(fs::exists(folder_ / "Web.vltemplate/Contents/Resources/page.html"))
        << "the shipped templates";

    EventRef populate = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMenu, kEventMenuPopulate, 0, 0, &populate), noErr);
    SetEventParameter(populate, kEventParamDirectObject, typeMenuRef, sizeof templates, &templates);
    EXPECT_EQ(SendEventToEventTarget(populate, GetMenuEventTarget(templates)), noErr);
    EXPECT_EQ(Items(templates).front(), "Web/TMPS");
    // With the folder gone, the same event must empty the menu again. This shows that an opening
    // reads the disk afresh and does not bring the shipped templates back.
    fs::remove_all(folder_);
    EXPECT_EQ(SendEventToEventTarget(populate, GetMenuEventTarget(templates)), noErr);
    EXPECT_EQ(Items(templates), std::vector<std::string>{"Open Templates Folder/STmp"});
    ReleaseEvent(populate);
    SetRootMenu(nullptr);
    for (MenuRef m : {templates, file, bar})
        ReleaseMenu(m);
}

TEST_F(TemplatesTest, TheProgramsMenuBarHoldsTheTemplatesAndThePluginsMenus) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("Varnlode"), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MainMenu")), noErr);
    DisposeNibReference(nib);
    // An earlier test in the same process may already have had the templates copied. Clearing the
    // preference makes this start-up count as the first one.
    SetPrefBoolean(String255("DEFAULT"), String255("InstalledTemplates"), false);
    SInt32 code = 0;
    ASSERT_EQ(TemplatesStartup(code), noErr) << "the bar's 'TMPS' item and its submenu";
    MenuRef root = AcquireRootMenu();
    ASSERT_NE(root, nullptr);
    MenuRef templates = nullptr, plugins = nullptr;
    // Looks two levels deep: each menu of the bar, then that menu's items for the 'TMPS' command,
    // whose submenu is the one to fill.
    for (MenuItemIndex i = 1; i <= CountMenuItems(root); ++i) {
        MenuRef menu = GetMenuItemHierarchicalMenu(root, i);
        if (GetMenuID(menu) == kPluginsMenuID)
            plugins = menu;
        // An item of the bar may have no submenu, hence the null check before its items are
        // counted.
        for (MenuItemIndex j = 1; menu != nullptr && j <= CountMenuItems(menu); ++j)
            if (ItemCommand(menu, j) == kTemplatesMenuCommand)
                templates = GetMenuItemHierarchicalMenu(menu, j);
    }
    ReleaseMenu(root);
    ASSERT_NE(templates, nullptr);
    EXPECT_NE(plugins, nullptr) << "the menu the plug-ins fill at start-up";
    EventRef populate = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMenu, kEventMenuPopulate, 0, 0, &populate), noErr);
    SetEventParameter(populate, kEventParamDirectObject, typeMenuRef, sizeof templates, &templates);
    EXPECT_EQ(SendEventToEventTarget(populate, GetMenuEventTarget(templates)), noErr);
    ReleaseEvent(populate);
    EXPECT_EQ(Items(templates).front(), "Web/TMPS") << "the shipped templates, copied at the first start";
    EXPECT_EQ(Items(templates).back(), "Open Templates Folder/STmp");
    // Without a listing (the program's own command handling), the menu and
    // the templates folder stay at hand; a new file needs a remote folder.
    MenuRef scratch = nullptr;
    ASSERT_EQ(CreateNewMenu(3, 0, &scratch), noErr);
    // All three commands are recognised; only the one that makes a new file is disabled when there
    // is no remote listing.
    for (MenuCommand id : {kTemplatesMenuCommand, kOpenTemplatesFolderCommand, kNewFromTemplateCommand}) {
        HICommandExtended command{};
        command.commandID = id;
        command.attributes = kHICommandFromMenu;
        command.source.menu.menuRef = scratch;
        AppendMenuItemTextWithCFString(scratch, CFSTR("item"), 0, id, &command.source.menu.menuItemIndex);
        EXPECT_TRUE(UpdateTemplateCommandStatus(command, String2502())) << id;
        EXPECT_EQ(IsMenuItemEnabled(scratch, command.source.menu.menuItemIndex),
                  id != kNewFromTemplateCommand)
            << id;
    }
    ReleaseMenu(scratch);
    SetRootMenu(nullptr);
}

// The fixture loads the string tables that name the program's folders.
TEST_F(TemplatesTest, TheQuickLookFolderIsMadeFreshAtStartUpAndGoesAtQuit) {
    // The lookups pass false, so they do not make the folder themselves: success after the
    // start-up means the start-up made it, and dirNFErr after the shutdown means it was removed.
    FileSpec folder;
    SInt32 code = 0;
    ASSERT_EQ(QuickLookFolderStartup(code), noErr);
    ASSERT_EQ(FindUserFolder('QTmp', false, folder), noErr);
    QuickLookFolderShutdown();
    EXPECT_EQ(FindUserFolder('QTmp', false, folder), dirNFErr);
}

} // namespace
