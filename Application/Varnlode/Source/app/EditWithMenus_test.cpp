// The external editors' menus: the Edit With submenu a selection fills (the
// common editor first, the others by name, "Other…"), what choosing an item
// does with and without Alt, the id a desktop entry picked anywhere goes by
// (and that the program starts it as its entry says), and the submenu that
// ends an edit.
#include "app/EditWithMenus.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "LaunchServices/LSLaunch.h"
#include "app/ExternalEditors.h"
#include "app/PrivateDesktopTest.h"
#include "app/WindowHooks.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/MyFileWatcher.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "toolkit/MyMenus.h"
#include "transfers/ActionEvents.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

StringList gSelection = nullptr;
std::vector<std::string> gEditors; // the editor of each edit request sent

StringList CopySelection() {
    if (gSelection == nullptr)
        return nullptr;
    StringList copy = NewStringList();
    for (UInt32 n = 1; n <= StringListCount(gSelection); ++n) {
        String2502 url;
        StringListGet(gSelection, n, url);
        StringListAppend(copy, url);
    }
    return copy;
}

OSErr CaptureEdit(const AppleEvent* event, AppleEvent*, SRefCon) {
    String2502 editor;
    GetTextParam(*event, keyActionEditor, editor);
    gEditors.push_back(editor.Str());
    return noErr;
}

std::string Text(CFStringRef s) {
    String2502 text;
    if (s != nullptr)
        CFStringToPascalString(s, text);
    return text.Str();
}

// Each item as "title" ("title=id" for an editor, "-" for a separator).
std::vector<std::string> Items(MenuRef menu) {
    std::vector<std::string> items;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        if (IsMenuItemSeparator(menu, i)) {
            items.push_back("-");
            continue;
        }
        CFStringRef title = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &title);
        std::string item = Text(title);
        if (title != nullptr)
            CFRelease(title);
        CFStringRef id = nullptr;
        if (MyGetMenuItemPropertyCFString(menu, i, 'Varn', 'Bund', id) == noErr) {
            item += "=" + Text(id);
            CFRelease(id);
        }
        items.push_back(item);
    }
    return items;
}

class EditWithMenusTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        root_ = vltest::UsePrivateDesktop("edit-with");
        apps_ = root_ / "data" / "applications";
        SInt32 code = 0;
        ASSERT_EQ(StartFileWatcher(code), noErr);
        ASSERT_EQ(EditorsStartup(code), noErr);
        CopyFrontSelectedURLsHook = CopySelection;
        AEInstallEventHandler(kActionEventClass, 'BBEd', CaptureEdit, nullptr, false);
        ASSERT_EQ(CreateNewMenu(0, 0, &menu_), noErr);
        gEditors.clear();
    }
    void TearDown() override {
        ReleaseMenu(menu_);
        AERemoveEventHandler(kActionEventClass, 'BBEd', CaptureEdit, false);
        CopyFrontSelectedURLsHook = nullptr;
        DisposeStringList(gSelection);
        EditorsShutdown();
        StopFileWatcher();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        for (CFStringRef key : {CFSTR("DefaultEditor"), CFSTR("EditorMappings")})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        fs::remove_all(root_);
        BundleTablesTest::TearDown();
    }

    static void Entry(const fs::path& file, const std::string& name, const std::string& mime,
                      const std::string& exec = "/bin/true %f") {
        vltest::WriteApplicationEntry(file, name, mime, exec);
    }
    static void Select(std::initializer_list<std::pair<const char*, ActionKind>> items) {
        DisposeStringList(gSelection);
        gSelection = NewStringList();
        for (const auto& [path, action] : items) {
            String2502 url;
            BuildURL(url, kProtocolSFTP, action, String255("h.test"), String2502(path), String255(),
                     String255(), kURLPasswordMode);
            StringListAppend(gSelection, url);
        }
    }
    // The command of the menu's item as the menu sends it.
    HICommandExtended Chosen(MenuItemIndex item) {
        HICommandExtended command{};
        command.attributes = kHICommandFromMenu;
        command.commandID = MyGetMenuItemCommandID(menu_, item);
        command.source.menu.menuRef = menu_;
        command.source.menu.menuItemIndex = item;
        return command;
    }
    static void WaitForEdits(size_t count) {
        for (int i = 0; i < 200 && gEditors.size() < count; ++i)
            RunCurrentEventLoop(0.01);
    }

    fs::path root_, apps_;
    MenuRef menu_ = nullptr;
};

TEST_F(EditWithMenusTest, TheSubmenuOffersTheCommonEditorFirstThenTheOthersByNameThenOther) {
    Entry(apps_ / "org.test.Zeta.desktop", "Zeta Pad", "text/plain;");
    Entry(apps_ / "org.test.Alpha.desktop", "Alpha Pad", "text/plain;");
    Entry(apps_ / "org.test.Source.desktop", "Source Pad", "text/x-csrc;");
    Select({{"pub/a.txt", kActionDN}, {"pub/b.txt", kActionDN}});
    HICommandExtended status{};
    status.commandID = kEditWithMenuCommand;
    EXPECT_TRUE(UpdateEditWithCommandStatus(status));

    PopulateEditWithMenu(menu_, kEditWithApplicationCommand, kEditWithOtherCommand);
    std::vector<std::string> items = Items(menu_);
    ASSERT_GE(items.size(), 5u);
    // The desktop's default for text is the first entry by id.
    EXPECT_EQ(items[0], "Alpha Pad (Default)=org.test.Alpha");
    EXPECT_EQ(items[1], "-");
    EXPECT_EQ(std::find(items.begin() + 2, items.end(), "Alpha Pad=org.test.Alpha"), items.end())
        << "the default is listed once";
    const auto zeta = std::find(items.begin(), items.end(), "Zeta Pad=org.test.Zeta");
    EXPECT_NE(zeta, items.end());
    EXPECT_EQ(items[items.size() - 2], "-");
    EXPECT_EQ(items.back(), "Other…");
    MenuItemIndex found = 0;
    EXPECT_TRUE(FindEditorMenuItem(menu_, CFSTR("org.test.Zeta"), found));
    EXPECT_EQ(found, MenuItemIndex(zeta - items.begin() + 1));

    // Choosing an editor edits each selected file with it.
    EXPECT_EQ(ProcessEditWithMenuCommand(Chosen(found), 0), noErr);
    WaitForEdits(2);
    EXPECT_EQ(gEditors, (std::vector<std::string>{"org.test.Zeta", "org.test.Zeta"}));

    // With Alt it becomes the editor of their type instead, asked once per
    // file ("Varnlode Only" keeps it in the program's own mapping).
    gEditors.clear();
    int asked = 0;
    for (int i = 0; i < 2; ++i)
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            ++asked;
            qobject_cast<QMessageBox*>(waiting)->reject();
        });
    EXPECT_EQ(ProcessEditWithMenuCommand(Chosen(found), optionKey), noErr);
    EXPECT_EQ(asked, 2);
    CFStringRef chosen = CopyEditorForExtension(CFSTR("txt"));
    EXPECT_EQ(Text(chosen), "org.test.Zeta");
    if (chosen != nullptr)
        CFRelease(chosen);
    RunCurrentEventLoop(0.05);
    EXPECT_TRUE(gEditors.empty());

    // A folder or a listing in the selection leaves the submenu empty and
    // the item disabled; other commands are not the submenu's.
    Select({{"pub/a.txt", kActionDN}, {"pub/", kActionLI}});
    PopulateEditWithMenu(menu_, kEditWithApplicationCommand, kEditWithOtherCommand);
    EXPECT_EQ(CountMenuItems(menu_), 0);
    EXPECT_TRUE(UpdateEditWithCommandStatus(status));
    HICommandExtended other{};
    other.commandID = 'Zzzz';
    EXPECT_FALSE(UpdateEditWithCommandStatus(other));
    EXPECT_EQ(ProcessEditWithMenuCommand(other, 0), eventNotHandledErr);
}

// The program's own entries take files (its services), and may be the
// desktop's first program for a type, but edit nothing: the submenu leaves
// them out.
TEST_F(EditWithMenusTest, TheProgramsOwnEntriesAreNotOfferedAsEditors) {
    Entry(apps_ / "aaa-varnlode-upload.desktop", "Upload with Varnlode", "text/plain;",
          "Varnlode --service uploadFileService %F");
    Entry(apps_ / "org.test.Pad.desktop", "Pad", "text/plain;");
    Select({{"pub/a.txt", kActionDN}});
    PopulateEditWithMenu(menu_, kEditWithApplicationCommand, kEditWithOtherCommand);
    const std::vector<std::string> items = Items(menu_);
    EXPECT_NE(std::find(items.begin(), items.end(), "Pad=org.test.Pad"), items.end());
    for (const std::string& item : items)
        EXPECT_EQ(item.find("Varnlode"), std::string::npos) << item;
}

// A desktop entry picked outside the applications folders goes by its path,
// and the program starts it as its Exec line says, each document one
// argument whatever its name holds, never through a shell.
TEST_F(EditWithMenusTest, AnEntryPickedAnywhereGoesByItsPathAndRunsWithoutAShell) {
    Entry(apps_ / "org.test.Inside.desktop", "Inside", "text/plain;");
    EXPECT_EQ(EditorIDForDesktopFile((apps_ / "org.test.Inside.desktop").string()), "org.test.Inside");

    const fs::path elsewhere = root_ / "downloads";
    fs::create_directories(elsewhere);
    const fs::path out = root_ / "argv.txt";
    const fs::path script = root_ / "record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // Same id as an installed entry, but another file: its own path.
    Entry(elsewhere / "org.test.Inside.desktop", "Outside Pad", "text/plain;",
          "\"" + script.string() + "\" --edit %f");
    std::ofstream(elsewhere / "notes.desktop") << "[Desktop Entry]\nType=Link\nURL=https://example.org/\n";
    std::ofstream(elsewhere / "script.sh") << "#!/bin/sh\n";
    const std::string id = EditorIDForDesktopFile((elsewhere / "org.test.Inside.desktop").string());
    EXPECT_EQ(id, fs::canonical(elsewhere / "org.test.Inside.desktop").string());
    EXPECT_EQ(EditorIDForDesktopFile((elsewhere / "notes.desktop").string()), "") << "not an application";
    EXPECT_EQ(EditorIDForDesktopFile((elsewhere / "script.sh").string()), "");

    CFStringRef editor = CFStringCreateWithCString(nullptr, id.c_str(), kCFStringEncodingUTF8);
    CFDictionaryRef record = NewEditorRecord(editor);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("name")))), "Outside Pad");
    CFRelease(record);
    FSRef app, document;
    ASSERT_EQ(LSFindApplicationForInfo(kLSUnknownCreator, editor, nullptr, &app, nullptr), noErr);
    CFRelease(editor);
    const fs::path hostile = root_ / "a b;$(touch pwned)`x`.txt";
    std::ofstream(hostile) << "x";
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(hostile.c_str()), &document, nullptr), noErr);
    LSLaunchFSRefSpec spec{&app, 1, &document, nullptr, kLSLaunchDefaults, nullptr};
    ASSERT_EQ(LSOpenFromRefSpec(&spec, nullptr), noErr);
    std::string seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the editor writes once, then exits
        std::ifstream in(out);
        seen.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(seen, "2\n--edit\n" + hostile.string() + "\n");
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(EditWithMenusTest, TheEditedFilesSubmenuListsEachEditAndEndsTheOneChosen) {
    PopulateEditedFilesMenu(menu_);
    EXPECT_EQ(Items(menu_), std::vector<std::string>{"No Files Being Edited"});
    EXPECT_FALSE(MyIsMenuItemEnabled(menu_, 1));

    Entry(apps_ / "org.test.Pad.desktop", "Pad", "text/plain;");
    const fs::path folder = root_ / "copy";
    fs::create_directories(folder);
    std::ofstream(folder / "x.txt") << "content";
    FileSpec copy;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502((folder / "x.txt").string()), copy, isFolder), noErr);
    String2502 url;
    BuildURL(url, kProtocolSFTP, kActionEW, String255("h.test"), String2502("pub/x.txt"), String255("me"),
             String255("secret"), kURLPasswordMode);
    ASSERT_EQ(OpenFileInEditor(copy, url, String255("org.test.Pad")), noErr);
    EXPECT_EQ(CountUnsentEdits(), 0) << "what was downloaded is what the server has";
    std::ofstream(folder / "x.txt") << "changed";
    EXPECT_EQ(CountUnsentEdits(), 1);
    std::ofstream(folder / "x.txt") << "content";
    EXPECT_EQ(CountUnsentEdits(), 0) << "saved back as it was";

    PopulateEditedFilesMenu(menu_);
    EXPECT_EQ(Items(menu_), std::vector<std::string>{"sftp://me@h.test/pub/x.txt"}) << "no password shown";
    EXPECT_TRUE(MyIsMenuItemEnabled(menu_, 1));
    // Ending it from the menu forgets the edit and its copy; a change that
    // cannot be sent (a URL nothing can upload to) keeps its edit and its
    // copy, and the user is told.
    RegisterEditWithMenusStartup();
    SInt32 code = 0;
    ASSERT_EQ(RunStartupProcedures(code), noErr);
    auto choose = [&](MenuItemIndex item) {
        const HICommandExtended end = Chosen(item);
        EXPECT_EQ(end.commandID, kEndEditingCommand);
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event), noErr);
        SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof end, &end);
        EXPECT_EQ(SendEventToEventTarget(event, GetApplicationEventTarget()), noErr);
        ReleaseEvent(event);
    };
    choose(1);
    EXPECT_EQ(CountEditedFiles(), 0);
    EXPECT_FALSE(fs::exists(folder / "x.txt"));

    fs::create_directories(folder);
    std::ofstream(folder / "y.txt") << "content";
    ASSERT_EQ(PathToFileSpec(String2502((folder / "y.txt").string()), copy, isFolder), noErr);
    ASSERT_EQ(OpenFileInEditor(copy, String2502("no url"), String255("org.test.Pad")), noErr);
    std::ofstream(folder / "y.txt") << "the last save";
    PopulateEditedFilesMenu(menu_);
    std::string told;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        told = box->text().toStdString();
        box->accept();
    });
    choose(1);
    EXPECT_EQ(told.rfind("The last change of \u201cno url\u201d could not be sent", 0), 0u) << told;
    EXPECT_EQ(CountEditedFiles(), 1);
    std::ifstream kept(folder / "y.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the last save");
    RunShutdownProcedures();
    ResetStartupRegistry();
}

} // namespace
