// The Helpers preferences pane as a user meets it: the external editor,
// terminal and file manager pop-ups show the stored choice and store the
// item the user picks; a chosen editor that is gone falls back to the
// file's type; "Other…" takes a desktop entry chosen in a file dialog.
#include "app/ExternalEditorPopup.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "app/ExternalEditors.h"
#include "core/MyFileWatcher.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "windows/PreferencesTestSupport.h"
#include "windows/PreferencesView.h"
#include "windows/PreferencesWindow.h"

#include <QComboBox>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads a stored preference as text: "none" when the key is absent, "other" when the value, or the
// named field of a dictionary, is not a string.
std::string AppValue(CFStringRef key, CFStringRef field = nullptr) {
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    if (value == nullptr)
        return "none";
    CFTypeRef shown = value;
    if (field != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID())
        shown = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), field);
    std::string text = "other";
    if (shown != nullptr && CFGetTypeID(shown) == CFStringGetTypeID())
        text = PascalStringFromCFString(static_cast<CFStringRef>(shown)).Str();
    // The field is borrowed from the dictionary, so the value is released only after its text was
    // copied out.
    CFRelease(value);
    return text;
}

// The list counts from 0 while control values count from 1, which is why the tests subtract 1 from
// the value. It is empty when the control has no combo box behind it.
std::vector<std::string> Items(HIViewRef popup) {
    std::vector<std::string> items;
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
    for (int i = 0; combo != nullptr && i < combo->count(); i++)
        items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Gives each test its own desktop under HOME: data, configuration and PATH point into one folder
// that is wiped before and after. The file watcher and the editors module are started for real, so
// the pane's pop-ups run through the installed hooks.
class HelpersPaneTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        // The start-up procedures run once for the whole process. Their result is kept, so a
        // failure there fails each later test's assertion too.
        static const bool started = [] {
            RegisterPreferencesWindowStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        root_ = fs::path(std::getenv("HOME")) / "helpers";
        fs::remove_all(root_);
        fs::create_directories(root_ / "system");
        // Brings in the MIME database alone: types such as text/plain are known while the
        // machine's own applications stay out of the lists.
        fs::create_symlink("/usr/share/mime", root_ / "system" / "mime");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        apps_ = root_ / "data" / "applications";
        fs::create_directories(apps_);
        // Two terminals on PATH, nothing else.
        fs::create_directories(root_ / "bin");
        for (const char* program : {"xterm", "konsole"}) {
            // The temporary stream closes at the end of the statement, so the script is complete
            // before its mode is changed.
            std::ofstream(root_ / "bin" / program) << "#!/bin/sh\n";
            fs::permissions(root_ / "bin" / program, fs::perms(0755));
        }
        // Kept before PATH is replaced, for TearDown to put back.
        savedPath_ = getenv("PATH");
        setenv("PATH", (root_ / "bin").c_str(), 1);
        SInt32 code = 0;
        // The watcher comes before the editors module, the order RegisterEditorsStartup uses as
        // well.
        ASSERT_EQ(StartFileWatcher(code), noErr);
        ASSERT_EQ(EditorsStartup(code), noErr);
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may have left its window open; it has to go
        // while the modules behind it still run.
        if (PreferencesWindow* window = FindPreferencesWindow())
            window->Close();
        SettlePostedEvents();
        EditorsShutdown();
        StopFileWatcher();
        // EditorsShutdown must have taken its hooks back.
        EXPECT_EQ(EditorPopupHooks.build, nullptr);
        // An answer left over means that a dialog the test counted on did not come up.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        setenv("PATH", savedPath_.c_str(), 1);
        // A null value removes the key, so that no choice leaks into the next test.
        for (CFStringRef key : {CFSTR("DefaultEditor"), CFSTR("TerminalHelper"), CFSTR("DefaultFileManager")})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        fs::remove_all(root_);
        BundleTablesTest::TearDown();
    }
    // Installs a program for the desktop. The file name without ".desktop" is its id, and the MIME
    // list decides which types it is offered for.
    void Entry(const std::string& id, const std::string& name, const std::string& mime = "text/plain;") {
        std::ofstream(apps_ / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nName=" << name
                                                 << "\nExec=/bin/true %f\nMimeType=" << mime << "\n";
    }
    // Opens the pane through the same two commands, first the window and then its Helpers page,
    // and returns one control by id: 3 for the editor, 4 for the terminal, 5 for the file manager.
    // Null when the window or the control is not found.
    HIViewRef OpenHelpers(SInt32 id) {
        HICommandExtended open{};
        open.commandID = 'pref';
        EXPECT_TRUE(ProcessPreferencesCommand(open));
        PreferencesWindow* window = FindPreferencesWindow();
        if (window == nullptr)
            return nullptr;
        HICommandExtended choose{};
        choose.commandID = 'PHlp';
        window->HandleCommand(choose, 0, 0);
        window->Show();
        SettlePostedEvents();
        HIViewRef control = nullptr;
        HIViewFindByID(HIViewGetRoot(window->GetWindowRef()), HIViewID{kPreferencesSignature, id}, &control);
        return control;
    }
    // The posted events are drained so that the old window is done with before the next
    // OpenHelpers.
    void Close() {
        if (PreferencesWindow* window = FindPreferencesWindow())
            window->Close();
        SettlePostedEvents();
    }
    fs::path root_, apps_;
    std::string savedPath_;
};

// The editor pop-up: the current choice selected, "By File Type" removing
// it, a choice no longer installed dropped when the pane is shown.
TEST_F(HelpersPaneTest, TheEditorPopupShowsAndStoresTheChoice) {
    // The entry has to exist before the pane opens, because building the menu drops editors that
    // are not installed.
    Entry("org.test.Beta", "Beta Pad");
    CFPreferencesSetAppValue(CFSTR("DefaultEditor"), CFSTR("org.test.Beta"),
                             kCFPreferencesCurrentApplication);
    HIViewRef popup = OpenHelpers(3);
    ASSERT_NE(popup, nullptr);
    const std::vector<std::string> items = Items(popup);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items.front(), "By File Type");
    EXPECT_EQ(items.back(), "Other…");
    // The preference holds the id, but the item shows the entry's Name: a value of 3 would mean
    // items[2].
    EXPECT_EQ(items[size_t(GetControl32BitValue(popup) - 1)], "Beta Pad");
    // A picture of the pane with its three programs.
    PreferencesWindow* shown = FindPreferencesWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(
        SaveWidgetPictures(WindowWidgetOf(shown->GetWindowRef()), "preferences-helpers-filled").empty());
    // Item 1 is "By File Type", which removes the key instead of storing a value.
    ChoosePopupItem(popup, 1);
    EXPECT_EQ(AppValue(CFSTR("DefaultEditor")), "none");
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    Close();

    CFPreferencesSetAppValue(CFSTR("DefaultEditor"), CFSTR("org.test.Gone"),
                             kCFPreferencesCurrentApplication);
    // No entry was written for this id, so building the menu finds no match, selects item 1 and
    // clears the key.
    popup = OpenHelpers(3);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_EQ(AppValue(CFSTR("DefaultEditor")), "none");
}

// "Other…": a desktop entry chosen in the file dialog becomes the editor;
// a file that is not an installed entry, or a cancel, changes nothing.
TEST_F(HelpersPaneTest, OtherTakesAnInstalledDesktopEntryOnly) {
    Entry("org.test.Gamma", "Gamma Pad");
    std::ofstream(root_ / "notes.txt") << "not a program";
    struct Row {
        fs::path chosen; // empty: cancel
        const char* stored;
    };
    // The accepted entry comes last: its id stays stored, so a "none" row after it would fail.
    const Row rows[] = {
        {"", "none"},
        {root_ / "notes.txt", "none"},
        {apps_ / "org.test.Gamma.desktop", "org.test.Gamma"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen.string());
        HIViewRef popup = OpenHelpers(3);
        ASSERT_NE(popup, nullptr);
        // The answer is set up before the key press, since picking "Other…" opens the dialog and
        // waits inside that event.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            // The dialog may be a child of the waiting widget or that widget itself, so both are
            // tried.
            auto* files = waiting->findChild<QFileDialog*>();
            if (files == nullptr)
                files = qobject_cast<QFileDialog*>(waiting);
            ASSERT_NE(files, nullptr);
            if (row.chosen.empty()) {
                files->reject();
                return;
            }
            files->setDirectory(QString::fromStdString(row.chosen.parent_path().string()));
            files->selectFile(QString::fromStdString(row.chosen.string()));
            // Invoked by name because QFileDialog keeps accept protected.
            QMetaObject::invokeMethod(files, "accept");
        });
        // End picks "Other…" alone, as a user does.
        auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_End);
        SettlePostedEvents();
        EXPECT_EQ(AppValue(CFSTR("DefaultEditor")), row.stored);
        if (std::string(row.stored) != "none") {
            EXPECT_EQ(Items(popup)[size_t(GetControl32BitValue(popup) - 1)], "Gamma Pad");
        }
        Close();
    }
}

// The terminal and file-manager pop-ups store the program the user picks
// and show it again in a new window.
TEST_F(HelpersPaneTest, TheTerminalAndFileManagerPopupsStoreThePickedProgram) {
    // Two programs for folders, so that picking item 2 and then item 1 gives two different
    // choices.
    Entry("thunar", "Thunar", "inode/directory;");
    Entry("nemo", "Nemo", "inode/directory;");
    struct Row {
        SInt32 id;
        CFStringRef key;
        CFStringRef field;
        std::string picked; // the item text picked
    };
    // The terminal is stored as a dictionary with the id in a field, the file manager as a plain
    // string, hence the null field.
    const Row rows[] = {
        {4, CFSTR("TerminalHelper"), CFSTR("BundleID"), ""},
        {5, CFSTR("DefaultFileManager"), nullptr, ""},
    };
    for (const Row& row : rows) {
        HIViewRef popup = OpenHelpers(row.id);
        ASSERT_NE(popup, nullptr);
        const std::vector<std::string> items = Items(popup);
        ASSERT_GE(items.size(), 2u) << row.id;
        ChoosePopupItem(popup, 2);
        const std::string stored = AppValue(row.key, row.field);
        EXPECT_NE(stored, "none");
        // "other" would mean that something was stored in a form this test does not expect.
        EXPECT_NE(stored, "other");
        Close();
        // A new window has to take its selection from the preference, not from the state of the
        // old control.
        popup = OpenHelpers(row.id);
        EXPECT_EQ(Items(popup)[size_t(GetControl32BitValue(popup) - 1)], items[1]) << row.id;
        ChoosePopupItem(popup, 1);
        // Going back to item 1 must change what is stored, be it to another program or to nothing,
        // which reads as "none".
        EXPECT_NE(AppValue(row.key, row.field), stored);
        Close();
    }
}

// With no terminal installed the pop-up says so, each time the pane is
// shown: the text is the string table's, borrowed, never released.
TEST_F(HelpersPaneTest, NoTerminalInstalledIsSaidEachTime) {
    // This folder was never made, so the two terminals in "bin" are out of reach.
    setenv("PATH", (root_ / "empty").c_str(), 1);
    // One showing would not be enough: a text released by mistake does its harm at a later one.
    for (int shown = 0; shown < 3; shown++) {
        HIViewRef popup = OpenHelpers(4);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(Items(popup), std::vector<std::string>{"No terminal program is installed"});
        Close();
    }
}

} // namespace
