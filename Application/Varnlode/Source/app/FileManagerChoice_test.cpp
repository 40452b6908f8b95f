// The file manager the user chooses: the preference, the pop-up of the
// preferences, opening and showing items with a chosen file manager. The
// desktop's programs are the test's own (a private applications folder
// whose "file managers" are scripts that write down their arguments).
#include "app/FileManagers.h"

#include "app/DesktopAnswer.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Nibs.h"
#include "LaunchServices/LaunchServices.h"
#include "TestSupport/TestSupport.h"
#include "app/MenuTestSupport.h"
#include "core/MyFileInfo.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Held {
    explicit Held(const char* text) : s(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8)) {}
    ~Held() { CFRelease(s); }
    operator CFStringRef() const { return s; }
    CFStringRef s;
};

// The file manager's name once the desktop answered (it is found in the
// background: a menu never waits for it).
CFStringRef CopySettledFileManagerName() {
    PrepareFileManagerName();
    EXPECT_TRUE(DesktopAnswer::SettleAll(std::chrono::seconds(20))) << "the desktop did not answer in 20 s";
    return CopyFileManagerName();
}

std::string Taken(CFStringRef s) {
    const std::string text = vltest::Text(s);
    if (s != nullptr)
        CFRelease(s);
    return text;
}

const char kPopupNib[] = R"(<nib>
  <window name="W" class="document" title="W" frame="0 0 300 60">
    <control kind="popup" signature="TEST" id="1" title="File manager" frame="10 10 200 26"><menu/></control>
  </window>
</nib>)";

class FileManagerChoice : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        root_ = fs::path(std::getenv("HOME")) / "file-managers";
        fs::remove_all(root_);
        fs::create_directories(root_ / "system");
        fs::create_symlink("/usr/share/mime", root_ / "system" / "mime");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "xdg").c_str(), 1);
        apps_ = root_ / "data" / "applications";
        fs::create_directories(apps_);
        fs::create_directories(root_ / "items" / "a folder");
        std::ofstream(root_ / "items" / "a folder" / "some file.txt") << "x";
    }
    void TearDown() override {
        CFPreferencesSetAppValue(CFSTR("DefaultFileManager"), nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        fs::remove_all(root_);
        BundleTablesTest::TearDown();
    }
    // A file manager whose program writes its arguments, one a line, to
    // <id>.out.
    void FileManager(const std::string& id, const std::string& name, const std::string& mime = "") {
        const fs::path script = root_ / (id + ".sh");
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                              << (root_ / (id + ".part")).string() << "'\nmv '"
                              << (root_ / (id + ".part")).string() << "' '"
                              << (root_ / (id + ".out")).string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(apps_ / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\"" << script.string()
            << "\" %f\nMimeType=" << mime << "\n";
    }
    // What the file manager was started with, waited for until a deadline.
    std::string ArgumentsOf(const std::string& id) {
        const fs::path out = root_ / (id + ".out");
        QElapsedTimer clock;
        clock.start();
        while (!fs::exists(out) && clock.elapsed() < 10000)
            QThread::msleep(20); // the started program's file is what ends the wait
        return fs::exists(out) ? vltest::ReadWholeFile(out.string()) : "(not started)";
    }
    FileSpec Spec(const fs::path& path) {
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(path.c_str()), spec, isFolder), noErr);
        return spec;
    }

    fs::path root_, apps_;
};

// Without a choice the desktop's program for folders is the file manager;
// a choice wins; a chosen one that is gone is named plainly.
TEST_F(FileManagerChoice, TheChoiceIsTheUsersElseTheDesktops) {
    EXPECT_FALSE(HasChosenFileManager());
    EXPECT_EQ(Taken(CopyDefaultFileManager()), "");
    EXPECT_EQ(Taken(CopySettledFileManagerName()), "File Manager");
    FileManager("org.test.Files", "Test Files", "inode/directory;");
    EXPECT_EQ(Taken(CopyDefaultFileManager()), "org.test.Files");
    EXPECT_EQ(Taken(CopySettledFileManagerName()), "Test Files");
    SetDefaultFileManager(Held("org.test.Absent"));
    EXPECT_TRUE(HasChosenFileManager());
    EXPECT_EQ(Taken(CopyDefaultFileManager()), "org.test.Absent");
    EXPECT_EQ(Taken(CopySettledFileManagerName()), "File Manager");
}

// The program's own entries installed for the user, with no list that names
// a file manager: its services name folders, yet none of them is the file
// manager (one would mark every folder opened as left out of mirrors).
TEST_F(FileManagerChoice, TheProgramsOwnServicesAreNeverTheFileManager) {
    const fs::path desktop = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Application/Varnlode/desktop";
    for (const char* entry : {"varnlode.desktop", "varnlode-upload.desktop", "varnlode-mirror-ignore.desktop",
                              "varnlode-mirror-include.desktop"})
        fs::copy_file(desktop / entry, apps_ / entry);
    EXPECT_EQ(Taken(CopyDefaultFileManager()), "");
    EXPECT_EQ(Taken(CopySettledFileManagerName()), "File Manager");
    EXPECT_EQ(OpenWithFileManager(Spec(root_ / "items" / "a folder"), false), kLSApplicationNotFoundErr);
    FileManager("org.test.Files", "Test Files", "inode/directory;");
    EXPECT_EQ(Taken(CopySettledFileManagerName()), "Test Files");
}

// The pop-up offers the installed file managers of the list, and the
// current choice even when it is not installed (named by its id), selected.
// Choosing an item stores it and fills the pop-up again.
TEST_F(FileManagerChoice, ThePopupOffersTheInstalledOnesAndAlwaysTheChoice) {
    FileManager("thunar", "Thunar of the test");
    FileManager("org.test.Unlisted", "Not in the list");
    SetDefaultFileManager(Held("org.test.Absent"));
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kPopupNib, sizeof kPopupNib - 1, &nib), noErr);
    WindowRef window = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("W"), &window), noErr);
    DisposeNibReference(nib);
    ControlRef popup = nullptr;
    ASSERT_EQ(HIViewFindByID(HIViewGetRoot(window), HIViewID{'TEST', 1}, &popup), noErr);
    MenuRef menu = GetControlPopupMenuHandle(popup);

    LoadFileManagers(popup);
    ASSERT_EQ(CountMenuItems(menu), 2);
    EXPECT_EQ(vltest::ItemText(menu, 1), "Thunar of the test");
    EXPECT_EQ(vltest::ItemText(menu, 2), "org.test.Absent");
    EXPECT_EQ(vltest::ItemCommand(menu, 1), MenuCommand('Igno'));
    EXPECT_EQ(GetControl32BitValue(popup), 2);
    EXPECT_EQ(GetControl32BitMaximum(popup), 2);

    SetControl32BitValue(popup, 1);
    ChooseFileManagerFromPopup(popup);
    EXPECT_EQ(Taken(CopyDefaultFileManager()), "thunar");
    ASSERT_EQ(CountMenuItems(menu), 1);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    DisposeWindow(window);
}

// A chosen file manager opens the item itself, and is started on the
// item's folder to show it; one that is not installed is said to be
// missing.
TEST_F(FileManagerChoice, AChosenFileManagerOpensItemsAndShowsTheirFolder) {
    FileManager("org.test.Opener", "Opener");
    FileManager("org.test.Shower", "Shower");
    const fs::path folder = root_ / "items" / "a folder";
    SetDefaultFileManager(Held("org.test.Opener"));
    EXPECT_EQ(OpenWithFileManager(Spec(folder), false), noErr);
    EXPECT_EQ(ArgumentsOf("org.test.Opener"), folder.string() + "\n");

    SetDefaultFileManager(Held("org.test.Shower"));
    EXPECT_EQ(RevealInFileManager(Spec(folder / "some file.txt")), noErr);
    EXPECT_EQ(ArgumentsOf("org.test.Shower"), folder.string() + "\n");

    SetDefaultFileManager(Held("org.test.Absent"));
    EXPECT_EQ(OpenWithFileManager(Spec(folder), true), kLSApplicationNotFoundErr);
    EXPECT_EQ(RevealInFileManager(Spec(folder / "some file.txt")), kLSApplicationNotFoundErr);
}

} // namespace
