/*
 * Exercises window toolbars through windows built from a nib: installing and hiding them, enabling
 * items by command, display modes and accessible names, the edit text field, and script items made
 * from files. A fixture resets the shared log, the back switch, the status hook and two stored
 * preferences before each test. A window subclass and a hook function write what they are asked
 * into that log. The tests act on the window by method, Carbon event or Qt key click, let posted
 * events arrive where that matters, then compare log, widgets and preferences with the expected
 * state.
 */
#include "toolkit/MyWindow.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Menus.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEditTextToolbarItem.h"
#include "toolkit/MyScriptToolbarItem.h"
#include "toolkit/MyToolbars.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Written by both the window subclass and the hook, so one list shows who was asked and in what
// order. Tests clear it again right before the step they measure, because earlier steps may have
// logged too.
std::vector<std::string> gLog;
// Decides the answer for 'Back' alone; 'Forw' is disabled whatever its value.
Boolean gBackEnabled = true;

// Claims two commands and one event kind and hands the rest to MyWindow, so the normal toolbar
// behaviour stays under test.
class TestWindow : public MyWindow {
public:
    // Returning true claims the command. Anything else falls through to MyWindow, which is how
    // 'Relo' ends up at ToolbarCommandStatusHook once a test has set one.
    Boolean UpdateCommandStatus(HICommandExtended& command) override {
        if (command.commandID == 'Back' || command.commandID == 'Forw') {
            gLog.push_back("status " + vltest::FourCharText(command.commandID));
            // With gBackEnabled true, 'Back' gives true and 'Forw' gives false, because the
            // comparison fails before the switch is looked at.
            SetCommandSourceEnabled(command, command.commandID == 'Back' && gBackEnabled);
            return true;
        }
        return MyWindow::UpdateCommandStatus(command);
    }
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override {
        // Both class and kind must match, so other events of the edit text item still reach
        // MyWindow. The text is read from the window's field, not from the event, and noErr marks
        // the event as handled.
        if (GetEventClass(event) == kEventClassEditTextToolbarItem &&
            GetEventKind(event) == kEventEditTextReturn) {
            SafeStr<255> text;
            EditTextToolbarGetText(GetWindow(), text);
            gLog.push_back("return " + text.Str());
            return noErr;
        }
        return MyWindow::HandleEvent(call, event);
    }
};

// Lets the posted events arrive.
void Settle() {
    // Several passes, because handling one posted event may post another. The number is a fixed
    // bound; no condition is waited for.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Claims the command without setting an enabled state, so the log tells which commands the window
// left unclaimed and nothing else changes.
Boolean LogHook(HICommandExtended& command) {
    gLog.push_back("hook " + vltest::FourCharText(command.commandID));
    return true;
}

class WindowToolbars : public ::testing::Test {
protected:
    void SetUp() override {
        vltest::WindowTestBundle();
        UseTestAppearance();
        gLog.clear();
        gBackEnabled = true;
        // The hook is a global that outlives the fixture. It is cleared here and again in
        // TearDown, so that a test which sets it cannot influence the next one.
        ToolbarCommandStatusHook = nullptr;
        nib = vltest::TestWindowsNib();
        // Setting a null value removes the key. Otherwise a toolbar set or shown state saved by an
        // earlier test would be picked up by the next window that installs the same toolbar.
        CFPreferencesSetAppValue(CFSTR("HIToolbar Config test.window"), nullptr,
                                 kCFPreferencesCurrentApplication);
        CFPreferencesSetAppValue(CFSTR("TestShowToolbar"), nullptr, kCFPreferencesCurrentApplication);
        SInt32 component = 0;
        ScriptToolbarStartup(component);
    }
    void TearDown() override {
        DisposeNibReference(nib);
        ToolbarCommandStatusHook = nullptr;
        // An answer still pending means that a modal wait the test prepared for never happened.
        // The check does not stop the function, so ClearAnswers still runs and the leftover cannot
        // answer a wait in a later test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // Returns a visible window without a toolbar. InitWindow ties the window to its object before
    // it is shown, and the test must end the object with Destroy.
    TestWindow* Make() {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        auto* object = new TestWindow;
        object->InitWindow(w, nullptr);
        object->Show();
        return object;
    }
    // Searches below the window's widget and gives null if there is no toolbar, so call it only
    // after InstallToolbar has succeeded.
    QToolBar* Bar(MyWindow* w) { return WindowWidgetOf(w->GetWindow())->findChild<QToolBar*>(); }
    IBNibRef nib = nullptr;
};

Boolean PreferenceShown() {
    Boolean value = false;
    // The call fills value before the right side of && reads it. A missing key gives an error and
    // so counts as not shown.
    return GetAppPrefBoolean(String255("TestShowToolbar"), kCFPreferencesCurrentApplication, value) ==
               noErr &&
           value;
}

// Finds out a command's state by offering the window a temporary push button as the command's
// source. UpdateCommandStatus applies its verdict to that button, and the verdict is read back
// from there; its return value is not used.
Boolean Enabled(MyWindow* window, MenuCommand command) {
    HICommandExtended c{};
    c.commandID = command;
    ControlRef button = nullptr;
    HIRect frame{{0, 0}, {10, 10}};
    CreateSystemControl(nullptr, kSystemPushButton, frame, nullptr, &button);
    // The source is a union, so the attribute has to say that the control member is the valid one.
    c.attributes = kHICommandFromControl;
    c.source.control = button;
    window->UpdateCommandStatus(c);
    Boolean enabled = IsControlEnabled(button);
    CFRelease(button);
    return enabled;
}

TEST_F(WindowToolbars, WithoutAVisibilityKeyTheToolbarIsShownAndTheUserCannotHideIt) {
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255(""), never), noErr);
    // The variable starts false, so the true was put there by InstallToolbar. The missing toolbar
    // button and the two disabled commands below belong to the same state.
    EXPECT_TRUE(never);
    EXPECT_TRUE(window->HasToolbar());
    EXPECT_TRUE(window->IsToolbarVisible());
    WindowAttributes attributes = 0;
    GetWindowAttributes(window->GetWindow(), &attributes);
    EXPECT_FALSE(attributes & kWindowToolbarButtonAttribute);
    EXPECT_FALSE(Enabled(window, kHICommandCustomizeToolbar));
    EXPECT_FALSE(Enabled(window, kShowHideToolbarCommand));
    // Shows that installing left no readable boolean under the key it was given.
    Boolean stored = false;
    EXPECT_NE(GetAppPrefBoolean(String255(""), kCFPreferencesCurrentApplication, stored), noErr);

    // A description that is not there: no toolbar at all.
    TestWindow* other = Make();
    // A failed installation leaves an ordinary window behind, which still has to be destroyed.
    EXPECT_EQ(other->InstallToolbar(String255("NoSuchWindow"), String255("TestShowToolbar"), never),
              coreFoundationUnknownErr);
    EXPECT_FALSE(other->HasToolbar());
    other->Destroy();
    window->Destroy();
}

TEST_F(WindowToolbars, TheShownStateFollowsThePreferenceTheCommandAndTheToolbarButton) {
    // Must be stored before InstallToolbar, which takes the initial visibility from it.
    SetAppPrefBoolean(String255("TestShowToolbar"), kCFPreferencesCurrentApplication, false);
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    EXPECT_FALSE(window->IsToolbarVisible()) << "hidden as the preference says";
    WindowAttributes attributes = 0;
    GetWindowAttributes(window->GetWindow(), &attributes);
    // The counterpart of the test above: with a usable key the window gets the toolbar button and
    // the show/hide command is enabled.
    EXPECT_TRUE(attributes & kWindowToolbarButtonAttribute);
    EXPECT_TRUE(Enabled(window, kShowHideToolbarCommand));

    // The menu item says what the command will do.
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    AppendMenuItemTextWithCFString(menu, CFSTR("?"), 0, kShowHideToolbarCommand, nullptr);
    HICommandExtended fromMenu{};
    fromMenu.attributes = kHICommandFromMenu;
    fromMenu.commandID = kShowHideToolbarCommand;
    fromMenu.source.menu.menuRef = menu;
    // Menu items are numbered from 1, so this is the single item appended above.
    fromMenu.source.menu.menuItemIndex = 1;
    // The status update is what rewrites the item's text, so it has to come before the copy;
    // without it the \"?\" placeholder would be read. The copied string belongs to the caller and
    // is released here.
    auto itemText = [&] {
        window->UpdateCommandStatus(fromMenu);
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, 1, &text);
        char buffer[64] = {};
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
        return std::string(buffer);
    };
    EXPECT_EQ(itemText(), "Show Toolbar");

    HICommandExtended toggle{};
    toggle.commandID = kShowHideToolbarCommand;
    // Each command flips the visible state and the stored preference together: false to true here,
    // and back to false with the second call below.
    EXPECT_TRUE(window->HandleCommand(toggle, 0, 0));
    EXPECT_TRUE(window->IsToolbarVisible());
    EXPECT_TRUE(PreferenceShown());
    EXPECT_EQ(itemText(), "Hide Toolbar");
    EXPECT_TRUE(window->HandleCommand(toggle, 0, 0));
    EXPECT_FALSE(window->IsToolbarVisible());
    EXPECT_FALSE(PreferenceShown());

    // The toolbar button: the standard handler toggles, then the window
    // stores what it did.
    EventRef event = nullptr;
    // This route goes through the window's event target instead of HandleCommand, so the handlers
    // installed on the window do the work.
    CreateEvent(nullptr, kEventClassWindow, kEventWindowToolbarSwitchMode, 0, 0, &event);
    WindowRef w = window->GetWindow();
    SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    SendEventToEventTarget(event, GetWindowEventTarget(w));
    ReleaseEvent(event);
    // The two commands above ended with the toolbar hidden and false stored, so both values must
    // have been changed by this event.
    EXPECT_TRUE(window->IsToolbarVisible());
    EXPECT_TRUE(PreferenceShown());
    DisposeMenu(menu);
    window->Destroy();
}

TEST_F(WindowToolbars, ItemsAreEnabledByTheirCommandsAndUnclaimedOnesGoToTheHookWhenThereIsOne) {
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    HIToolbarRef toolbar = nullptr;
    ASSERT_TRUE(MyGetWindowToolbar(window->GetWindow(), toolbar));
    HIToolbarItemRef back = nullptr, forward = nullptr, reload = nullptr;
    ASSERT_TRUE(FindToolbarItemByIdentifier(toolbar, String255("back"), back));
    ASSERT_TRUE(FindToolbarItemByIdentifier(toolbar, String255("forward"), forward));
    ASSERT_TRUE(FindToolbarItemByIdentifier(toolbar, String255("reload"), reload));
    gLog.clear();
    // No application hook yet: the unclaimed commands are skipped.
    window->UpdateToolbarItems();
    // 'Back' follows gBackEnabled and 'Forw' is refused. 'Relo' is claimed by nobody, so its item
    // keeps its enabled state and leaves no trace in the log.
    EXPECT_TRUE(HIToolbarItemIsEnabled(back));
    EXPECT_FALSE(HIToolbarItemIsEnabled(forward));
    EXPECT_TRUE(HIToolbarItemIsEnabled(reload));
    EXPECT_EQ(gLog, (std::vector<std::string>{"status Back", "status Forw"}));

    ToolbarCommandStatusHook = LogHook;
    gLog.clear();
    // Changing the switch alone does not touch the item; it turns disabled only when the append
    // below asks for its status again.
    gBackEnabled = false;
    // Adding an item re-evaluates every item.
    HIToolbarItemRef extra = nullptr;
    // A second item with an identifier already in the toolbar. The toolbar keeps its own reference
    // once the item is appended, so the one from creation is released right after.
    ASSERT_EQ(HIToolbarCreateItemWithIdentifier(toolbar, CFSTR("forward"), nullptr, &extra), noErr);
    HIToolbarAppendItem(toolbar, extra);
    CFRelease(extra);
    EXPECT_FALSE(HIToolbarItemIsEnabled(back));
    // The counts show a single pass: the one reload item reaches the hook once, while 'Forw' is
    // asked twice because two items now carry it.
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "hook Relo"), 1);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "status Forw"), 2) << "both forward items";
    window->Destroy();
}

TEST_F(WindowToolbars, EachDisplayModeShowsTheItemsAndEveryItemHasANameAndARole) {
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    window->UpdateToolbarItems();
    // One row pairs a toolbar mode with the Qt button style it must lead to and with the name of
    // the picture saved for it.
    struct Mode {
        HIToolbarDisplayMode mode;
        Qt::ToolButtonStyle style;
        const char* picture;
    };
    for (Mode m :
         {Mode{kHIToolbarDisplayModeIconAndLabel, Qt::ToolButtonTextUnderIcon, "toolbar-icon-and-label"},
          Mode{kHIToolbarDisplayModeIconOnly, Qt::ToolButtonIconOnly, "toolbar-icon-only"},
          Mode{kHIToolbarDisplayModeLabelOnly, Qt::ToolButtonTextOnly, "toolbar-label-only"}}) {
        window->SetToolbarDisplayMode(m.mode);
        // Runs pending events, layout among them, before the style is read and the picture is
        // taken.
        QApplication::processEvents();
        EXPECT_EQ(Bar(window)->toolButtonStyle(), m.style);
        // Only checks that a picture was written; its content is not compared.
        EXPECT_FALSE(SaveWindowPicture(window->GetWindow(), m.picture).empty());
    }
    // Filled in toolbar order. The loop above ended in label-only mode, so names and roles are
    // checked in that mode.
    std::vector<std::pair<QString, QAccessible::Role>> seen;
    for (QAction* action : Bar(window)->actions()) {
        QWidget* shown = Bar(window)->widgetForAction(action);
        // Separators and actions without a widget have nothing to announce and are left out.
        if (shown == nullptr || action->isSeparator())
            continue;
        // The address item's widget is a container. The line edit inside it carries the name and
        // role, so it is examined in its place.
        if (auto* field = shown->findChild<QLineEdit*>())
            shown = field;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(shown);
        ASSERT_NE(a, nullptr);
        seen.push_back({a->text(QAccessible::Name), a->role()});
    }
    using P = std::pair<QString, QAccessible::Role>;
    // Compares the whole list, so adding, removing or reordering an item in the TestWindow toolbar
    // description means changing this expectation too.
    EXPECT_EQ(seen,
              (std::vector<P>{P{"Back", QAccessible::Button}, P{"Forward", QAccessible::Button},
                              P{"Address", QAccessible::EditableText}, P{"Reload", QAccessible::Button}}));
    window->Destroy();
}

TEST_F(WindowToolbars, TheEditTextFieldTellsItsWindowOfReturnAndChangesAndJoinsPastedLines) {
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    WindowRef w = window->GetWindow();
    ASSERT_TRUE(EditTextToolbarExists(w));
    ControlRef field = window->GetControl(kEditTextToolbarFieldID);
    ASSERT_NE(field, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(ControlWidgetOf(field));
    ASSERT_NE(edit, nullptr);
    EditTextToolbarFocus(w);
    gLog.clear();
    // Two keys, hence two 'Back' entries below. Only 'Back' is counted, because a pass logs 'Forw'
    // as well.
    QTest::keyClicks(edit, "ab");
    Settle();
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "status Back"), 2) << "each key revalidates the toolbar";
    gLog.clear();
    QTest::keyClick(edit, Qt::Key_Return);
    Settle();
    // The whole log is compared, so Return must cause exactly one entry and no status pass, and
    // the text must still be \"ab\".
    EXPECT_EQ(gLog, std::vector<std::string>{"return ab"}) << "Return is the window's, not the text's";
    gLog.clear();
    // Qt reports the keypad's Enter as a key of its own, so it needs a separate check.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    Settle();
    EXPECT_EQ(gLog, std::vector<std::string>{"return ab"});

    // The counter runs on across tests, so only the difference means anything.
    UInt32 beeps = AlertSoundPlayCount();
    // The field holds \"ab\" with the insertion point at the end. Pasting \"c\", a line break and
    // \"d\" gives \"abc-d\": the break becomes a hyphen and the alert sounds once.
    QApplication::clipboard()->setText("c\nd");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    Settle();
    SafeStr<255> text;
    EditTextToolbarGetText(w, text);
    EXPECT_EQ(text.Str(), "abc-d");
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);

    EditTextToolbarSetText(w, String255("hello"));
    EditTextToolbarFocus(w); // it has the focus: everything selected
    EXPECT_EQ(edit->selectedText(), "hello");

    // The pane lays the field out 14 narrower and centred.
    HIViewRef pane = HIViewGetSuperview(field);
    // In a pane of 200 by 32 the field is 200 - 14 = 186 wide with 7 free on either side, and 16
    // high with (32 - 16) / 2 = 8 above it.
    HIRect wide{{0, 0}, {200, 32}};
    HIViewSetFrame(pane, &wide);
    HIRect frame{};
    HIViewGetFrame(field, &frame);
    EXPECT_EQ(frame.origin.x, 7);
    EXPECT_EQ(frame.origin.y, 8);
    EXPECT_EQ(frame.size.width, 186);
    EXPECT_EQ(frame.size.height, 16);
    window->Destroy();

    // A window without the field: the procedures do nothing.
    TestWindow* plain = Make();
    EXPECT_FALSE(EditTextToolbarExists(plain->GetWindow()));
    EditTextToolbarSetText(plain->GetWindow(), String255("x"));
    // The buffer still holds \"abc-d\" from above, so a length of 0 shows that the call empties it
    // when there is no field.
    EditTextToolbarGetText(plain->GetWindow(), text);
    EXPECT_EQ(text.length, 0);
    plain->Destroy();
}

// Sends a drag event of the kind to the field; answers whether it would take
// the drop.
Boolean SendDrag(ControlRef field, EventKind kind, DragRef drag) {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof field, &field);
    SetEventParameter(event, kEventParamDragRef, typeDragRef, sizeof drag, &drag);
    // Without propagation the event stays with the field, so the answer cannot come from a view
    // that contains it.
    SendEventToEventTargetWithOptions(event, GetControlEventTarget(field), kEventTargetDontPropagate);
    // Stays false if no handler sets the parameter, so a refusal and no answer at all look the
    // same to the caller.
    Boolean accept = false;
    GetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, nullptr, sizeof accept, nullptr,
                      &accept);
    ReleaseEvent(event);
    return accept;
}

TEST_F(WindowToolbars, TheFieldTakesOneDroppedTextAndRefusesTwo) {
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    ControlRef field = window->GetControl(kEditTextToolbarFieldID);
    DragRef two = nullptr;
    NewDrag(&two);
    // Different item references, 1 and 2, make this a drag of two items rather than one item with
    // two flavors. The lengths do not count a terminating null.
    AddDragItemFlavor(two, 1, kFlavorTypeText, "one", 3, 0);
    AddDragItemFlavor(two, 2, kFlavorTypeText, "two", 3, 0);
    EXPECT_FALSE(SendDrag(field, kEventControlDragEnter, two));
    DisposeDrag(two);
    DragRef one = nullptr;
    NewDrag(&one);
    AddDragItemFlavor(one, 1, kFlavorTypeText, "dropped", 7, 0);
    EXPECT_TRUE(SendDrag(field, kEventControlDragEnter, one));
    Boolean hilite = false;
    // The property is filed under the main bundle's creator code, so that has to be fetched first.
    // If the property were missing, hilite would stay false and the check would fail.
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    GetControlProperty(field, creator, 'ADRG', sizeof hilite, nullptr, &hilite);
    EXPECT_TRUE(hilite);
    // The answer is not used here; the text in the field is the proof that the drop was taken.
    SendDrag(field, kEventControlDragReceive, one);
    SafeStr<255> text;
    EditTextToolbarGetText(window->GetWindow(), text);
    EXPECT_EQ(text.Str(), "dropped") << "the whole text replaced";
    DisposeDrag(one);
    window->Destroy();
}

// Zombie children of this process.
int Zombies() {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    // If the directory could not be opened, the condition is null at once and the count is 0.
    while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
        // Entries that are not processes drop out below: either no line can be read, or it has no
        // closing parenthesis, as with \".\", which leads to the system-wide stat file.
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name stands in parentheses and may itself contain spaces or a parenthesis,
        // so the last one is searched for. In \"42 (a) b) Z 7 1\" the state Z is two places after
        // it and the parent 7 starts four places after it.
        size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        char state = line[close + 2];
        int parent = std::atoi(line.c_str() + close + 4);
        // Only children of this process count; zombies of other processes on the machine are none
        // of the test's business.
        if (state == 'Z' && parent == getpid())
            zombies++;
    }
    if (proc != nullptr)
        closedir(proc);
    return zombies;
}

// A drag of one local file, as the desktop's file manager sends it.
DragRef FileDrag(const std::string& path) {
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    FSCatalogInfo info{};
    FSSpec fss{};
    FSGetCatalogInfo(&ref, kFSCatInfoNone, &info, nullptr, &fss, nullptr);
    DragRef drag = nullptr;
    NewDrag(&drag);
    // Laid out by hand as an HFS flavor, with the file specification starting at offset 10. The
    // bytes before it stay zero.
    UInt8 bytes[kHFSFlavorSize] = {};
    // Writes the high byte first whatever the machine's own order: 0x0102 becomes 01 02, and put32
    // splits 0x01020304 into 01 02 03 04 in the same way.
    auto put16 = [&](int at, UInt16 v) { bytes[at] = UInt8(v >> 8), bytes[at + 1] = UInt8(v); };
    auto put32 = [&](int at, UInt32 v) { put16(at, UInt16(v >> 16)), put16(at + 2, UInt16(v)); };
    put16(10, UInt16(fss.vRefNum));
    put32(12, UInt32(fss.parID));
    std::memcpy(&bytes[16], fss.name, sizeof fss.name);
    AddDragItemFlavor(drag, 1, kDragFlavorTypeHFS, bytes, kHFSFlavorSize, 0);
    // The caller owns the drag and must dispose of it.
    return drag;
}

TEST_F(WindowToolbars, AScriptItemShowsItsFileRunsItOnAClickAndLeavesNoZombie) {
    std::string folder = vltest::MakeTempFolder("scripts");
    std::string marker = folder + "/ran";
    std::string script = folder + "/Tidy Up.SCPT";
    // The marker appears whole (renamed into place), so the poll below
    // never reads it between its creation and its write.
    vltest::WriteWholeFile(script, "#!/bin/sh\necho \"$0\" > '" + marker + ".part' && mv '" + marker +
                                       ".part' '" + marker + "'\n");
    chmod(script.c_str(), 0755);
    // This file and the folder below are for the end of the test, where one makes an item and the
    // other must not.
    vltest::WriteWholeFile(folder + "/notes", "plain text");
    mkdir((folder + "/a folder").c_str(), 0755);

    TestWindow* window = Make();
    HIToolbarItemRef item = nullptr;
    DragRef drag = FileDrag(script);
    ASSERT_EQ(window->CreateToolbarItemFromDrag(drag, item), noErr);
    DisposeDrag(drag);
    CFStringRef label = nullptr;
    HIToolbarItemCopyLabel(item, &label);
    char text[64] = {};
    CFStringGetCString(label, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(label);
    EXPECT_STREQ(text, "Tidy Up") << "the extension goes, in any case";
    String255 id;
    GetToolbarItemIdentifier(item, id);
    EXPECT_EQ(id.Str(), kScriptToolbarItemIdentifier);

    // Earlier tests may have left zombies, so a baseline is taken. The later check accepts fewer,
    // since old ones may be reaped in the meantime.
    int before = Zombies();
    EXPECT_EQ(HIToolbarItemPerformAction(item), noErr);
    // Waits at most 500 times 10 ms, about 5 seconds, and stops as soon as the marker exists.
    for (int i = 0; i < 500 && !vltest::PathExists(marker); ++i)
        usleep(10000);
    ASSERT_TRUE(vltest::PathExists(marker)) << "the script ran";
    // The script echoes its own path and echo adds the line break. The path has a space in it, so
    // this also shows that it arrived in one piece.
    EXPECT_EQ(vltest::ReadWholeFile(marker), script + "\n") << "started as itself";
    EXPECT_LE(Zombies(), before) << "nothing left unreaped";

    // The item comes back from its configuration data, twice in one toolbar.
    EventRef ask = nullptr;
    // Asks the item itself for the data from which it can be made again; the event goes straight
    // to the item's own target.
    CreateEvent(nullptr, kEventClassToolbarItem, kEventToolbarItemGetPersistentData, 0, 0, &ask);
    ASSERT_EQ(SendEventToEventTargetWithOptions(ask,
                                                HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(item)),
                                                kEventTargetDontPropagate),
              noErr);
    CFTypeRef config = nullptr;
    GetEventParameter(ask, kEventParamToolbarItemConfigData, typeCFTypeRef, nullptr, sizeof config, nullptr,
                      &config);
    ASSERT_NE(config, nullptr);
    // The reference read from the event is only good as long as the event lives, so it is retained
    // before the release. The test gives it up after its last use below.
    CFRetain(config);
    ReleaseEvent(ask);
    HIToolbarItemRef again = nullptr, twice = nullptr;
    ASSERT_EQ(window->CreateToolbarItem(String255(kScriptToolbarItemIdentifier), config, again), noErr);
    ASSERT_EQ(window->CreateToolbarItem(String255(kScriptToolbarItemIdentifier), config, twice), noErr);
    HIToolbarRef toolbar = nullptr;
    HIToolbarCreate(CFSTR("test.scripts"), 0, &toolbar);
    EXPECT_EQ(HIToolbarAppendItem(toolbar, again), noErr);
    EXPECT_EQ(HIToolbarAppendItem(toolbar, twice), noErr);
    CFArrayRef items = nullptr;
    HIToolbarCopyItems(toolbar, &items);
    // The two items share identifier and data, and the toolbar keeps both instead of merging them.
    EXPECT_EQ(CFArrayGetCount(items), 2);
    CFRelease(items);
    CFRelease(toolbar);
    CFRelease(again);
    CFRelease(twice);

    // A file that is gone: no item is made from it.
    unlink(script.c_str());
    HIToolbarItemRef gone = nullptr;
    // The configuration outlives the file it describes, so a valid one can still fail. The output
    // stays null then.
    EXPECT_NE(window->CreateToolbarItem(String255(kScriptToolbarItemIdentifier), config, gone), noErr);
    EXPECT_EQ(gone, nullptr);
    // No configuration at all, or one of another kind.
    EXPECT_NE(CreateScriptToolbarItem(nullptr, gone), noErr);
    EXPECT_EQ(CreateScriptToolbarItem(CFSTR("not data"), gone), paramErr);
    CFRelease(config);

    // Any file the user chose is a script; a folder is not.
    drag = FileDrag(folder + "/notes");
    HIToolbarItemRef notes = nullptr;
    // Nothing here made this file executable, and it still becomes an item.
    EXPECT_EQ(window->CreateToolbarItemFromDrag(drag, notes), noErr);
    HIToolbarItemCopyLabel(notes, &label);
    CFStringGetCString(label, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(label);
    EXPECT_STREQ(text, "notes") << "without an extension the whole name";
    CFRelease(notes);
    DisposeDrag(drag);
    drag = FileDrag(folder + "/a folder");
    HIToolbarItemRef none = nullptr;
    // The window reports a drag it cannot use as not handled, while the function called directly
    // names the bad argument. In both cases the output stays null.
    EXPECT_EQ(window->CreateToolbarItemFromDrag(drag, none), eventNotHandledErr);
    EXPECT_EQ(CreateScriptToolbarItemFromDrag(drag, none), paramErr);
    EXPECT_EQ(none, nullptr);
    DisposeDrag(drag);
    CFRelease(item);
    window->Destroy();
    vltest::RemoveTree(folder);
}

TEST_F(WindowToolbars, AScriptTheUserAddsInTheCustomisationSheetBecomesAnItemThatStaysAcrossLaunches) {
    std::string folder = vltest::MakeTempFolder("added");
    std::string script = folder + "/tidy.sh";
    vltest::WriteWholeFile(script, "#!/bin/sh\nexit 0\n");
    chmod(script.c_str(), 0755);
    TestWindow* window = Make();
    Boolean never = false;
    ASSERT_EQ(window->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    window->ShowHideToolbar(true, false);
    // Answers are used in the order they are queued: this one for the customisation sheet, the
    // next for the file chooser. Both must be queued before the event is sent, because the waits
    // happen while it is being handled.
    AnswerNextWait([&](QWidget* sheet, WindowRef) {
        QPushButton* add = nullptr;
        // Matches only the beginning of the text, so whatever follows does not matter. The
        // ampersand is Qt's mnemonic mark and part of the text.
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text().startsWith("Add &Script"))
                add = b;
        // A failed assertion leaves only this lambda, not the test.
        ASSERT_NE(add, nullptr);
        // The file chooser waits in turn; the next answer picks the script.
        add->click();
        // Reached only after the chooser has closed, because the click above does not return
        // before that.
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); // Done
    });
    AnswerNextWait([&](QWidget* chooser, WindowRef) {
        auto* files = qobject_cast<QFileDialog*>(chooser);
        ASSERT_NE(files, nullptr);
        files->setDirectory(QString::fromStdString(folder));
        files->selectFile(QString::fromStdString(script));
        // The name is typed as well, relative to the directory set above, so that accepting does
        // not depend on the file list having selected the script.
        if (auto* typed = files->findChild<QLineEdit*>("fileNameEdit"))
            typed->setText("tidy.sh");
        // QFileDialog keeps accept protected, so it is called by name.
        QMetaObject::invokeMethod(files, "accept");
        // If the name was not accepted the dialog is still open. Rejecting it lets the test go on
        // and fail at the item lookup instead of hanging.
        if (files->isVisible())
            files->reject(); // never left waiting
    });
    EventRef customize = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &customize);
    HICommandExtended command{};
    command.commandID = kHICommandCustomizeToolbar;
    SetEventParameter(customize, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    EXPECT_EQ(SendEventToEventTarget(customize, window->GetEventTarget()), noErr) << "the standard handler's";
    ReleaseEvent(customize);
    Settle();
    HIToolbarRef toolbar = nullptr;
    ASSERT_TRUE(MyGetWindowToolbar(window->GetWindow(), toolbar));
    HIToolbarItemRef item = nullptr;
    ASSERT_TRUE(FindToolbarItemByIdentifier(toolbar, String255(kScriptToolbarItemIdentifier), item));
    CFStringRef label = nullptr;
    HIToolbarItemCopyLabel(item, &label);
    char text[64] = {};
    CFStringGetCString(label, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(label);
    EXPECT_STREQ(text, "tidy");
    window->Destroy();

    // The saved set brings it back in the next window.
    TestWindow* next = Make();
    // A new window with the same toolbar name; the script item can only come from what was stored
    // while the first one lived.
    ASSERT_EQ(next->InstallToolbar(String255("TestWindow"), String255("TestShowToolbar"), never), noErr);
    EXPECT_FALSE(never);
    ASSERT_TRUE(MyGetWindowToolbar(next->GetWindow(), toolbar));
    EXPECT_TRUE(FindToolbarItemByIdentifier(toolbar, String255(kScriptToolbarItemIdentifier), item));
    next->Destroy();
    // Comes last, because a script item cannot be made again once its file is gone.
    vltest::RemoveTree(folder);
}

} // namespace
