/*
 * Drives windows with real Qt key clicks, events and modal loops, then checks what the windows'
 * handlers heard and what their widgets and frames show. The fixture parses one nib text for each
 * test, builds windows from it by name, and gives each of them a handler that writes commands to a
 * shared log, which the tests compare as a whole. Calls that wait for the user are answered by
 * callbacks, and these must be queued with AnswerNextWait before the waiting call is made. The
 * application font, the button layout, the root menu and the installed menu keys belong to the
 * whole process, so a test that changes one of them puts it back at its end.
 */
#include "HIToolbox/MacWindows.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Written by the event handlers and by some tests' own callbacks, so the order of its entries is
// the order in which things happened. SetUp empties it, and table-driven tests empty it again
// before each key so that one case cannot answer for another.
std::vector<std::string> gLog;

// Logs a command as its four characters, a space, the modifier mask in decimal, and " key" when
// the command came from a menu key. The code 'ok  ' keeps its two padding spaces, so a press
// without modifiers reads "ok   0" with three spaces. Ctrl+W on the Close item reads "clos 256
// key". Answering noErr ends the command here, so it does not travel on to the application.
OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    // The results of the two reads below are not looked at, so both values start at zero, which
    // logs as no modifiers and no menu key.
    UInt32 modifiers = 0, context = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    GetEventParameter(event, kEventParamMenuContext, typeUInt32, nullptr, sizeof context, nullptr, &context);
    gLog.push_back(vltest::FourCharText(cmd.commandID) + " " + std::to_string(modifiers) +
                   ((context & kMenuContextKeyMatching) ? " key" : ""));
    return noErr;
}

const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};

// In each of these windows control 'butn' 2 is the cancel button, and where there is a default
// button it is 'butn' 1. Form has neither, and Panel has only the cancel button, which is what the
// Escape tests rely on. The order of the File menu matters too: Save As stands before Save with
// the same letter, and Save is the third item. Frames such as 120 and 210 for the button pair come
// back as expected numbers in the layout tests.
const char* kDialogNib = R"(<nib>
  <window name="Dialog" class="movable-modal" title="Dialog" frame="100 100 300 120"
          default-button="butn 1" cancel-button="butn 2">
    <control kind="edit" signature="edit" id="1" frame="10 10 280 24"/>
    <control kind="edit" signature="edit" id="2" frame="10 40 280 24"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="120 80 80 28"/>
    <control kind="push" signature="butn" id="1" title="OK" command="ok  " frame="210 80 80 28"/>
  </window>
  <window name="Sheet" class="sheet" frame="0 0 260 90" default-button="butn 1" cancel-button="butn 2">
    <control kind="static" title="A sheet" frame="10 10 200 20"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="80 50 80 28"/>
    <control kind="push" signature="butn" id="1" title="Save" command="ok  " frame="170 50 80 28"/>
  </window>
  <window name="Options" class="movable-modal" title="Options" frame="100 100 300 130"
          default-button="butn 1" cancel-button="butn 2">
    <control kind="static" title="Folder name:" for="edit 1" frame="10 12 90 20"/>
    <control kind="edit" signature="edit" id="1" frame="100 10 190 24"/>
    <control kind="check" signature="chek" id="1" title="Keep dates &amp; times" frame="10 44 200 20"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="120 90 80 28"/>
    <control kind="push" signature="butn" id="1" title="Create" command="ok  " frame="210 90 80 28"/>
  </window>
  <window name="Tight" class="movable-modal" title="Tight" frame="100 100 300 110"
          default-button="butn 1" cancel-button="butn 2">
    <control kind="static" title="Name of the remote folder:" frame="10 12 120 20"/>
    <control kind="edit" signature="edit" id="1" frame="130 10 160 24"/>
    <control kind="check" title="Replace files that exist" frame="10 44 150 20"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="110 72 80 28"/>
    <control kind="push" signature="butn" id="1" title="Download Everything" command="ok  " frame="200 72 90 28"/>
  </window>
  <window name="Form" class="document" title="Form" frame="100 100 300 100">
    <control kind="edit" signature="edit" id="1" frame="10 10 280 24"/>
    <control kind="check" signature="chek" id="1" title="Passive" frame="10 44 200 20"/>
  </window>
  <window name="Panel" class="document" title="Panel" frame="100 100 300 100" attributes="close"
          cancel-button="butn 2">
    <control kind="edit" signature="edit" id="1" frame="10 10 280 24"/>
    <control kind="push" signature="butn" id="2" title="Cancel" command="not!" frame="200 60 80 28"/>
  </window>
  <menu name="File" title="File">
    <item title="Close" command="clos" key="W"/>
    <item title="Save As" command="svas" key="S" modifiers="shift"/>
    <item title="Save" command="save" key="S"/>
    <item separator="true"/>
    <item title="Disabled" command="dis " key="D" disabled="true"/>
  </menu>
</nib>)";

// Owns the parsed nib for the length of one test. Windows made from it belong to the test, which
// disposes of them itself.
class WindowTest : public ::testing::Test {
protected:
    // The appearance is set first, so that every window a test makes is laid out with the same
    // font and button order unless the test changes them. A failed parse is a fatal failure here,
    // and then gtest does not run the test's body.
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        ASSERT_EQ(CreateNibReferenceFromText(kDialogNib, strlen(kDialogNib), &nib), noErr);
    }
    void TearDown() override {
        DisposeNibReference(nib);
        // An answer still queued means that a wait the test expected never took place. The count
        // has to be read before ClearAnswers, which then keeps a leftover answer from reaching the
        // next test's wait.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // Builds the named window from the nib, hidden or shown as the nib reader leaves it, with
    // LogCommand on its event target. A failure is only an EXPECT, because gtest's fatal ASSERT
    // cannot be used in a function that returns a value.
    WindowRef Make(const char* name) {
        WindowRef w = nullptr;
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        EXPECT_EQ(CreateWindowFromNib(nib, n, &w), noErr);
        CFRelease(n);
        InstallEventHandler(GetWindowEventTarget(w), LogCommand, 1, &kProcess, nullptr, nullptr);
        return w;
    }
    // The nib's File menu as the only menu of the bar.
    bool UseFileMenuBar() {
        // Builds a bar with one item, "File", whose submenu is the nib's menu, and makes it the
        // root menu. It answers false before touching the root menu when the nib's menu cannot be
        // made. The root menu outlives the test, so a caller sets it back to null at its end.
        MenuRef bar = nullptr, file = nullptr;
        if (CreateMenuFromNib(nib, CFSTR("File"), &file) != noErr)
            return false;
        CreateNewMenu(0, 0, &bar);
        AppendMenuItemTextWithCFString(bar, CFSTR("File"), 0, 0, nullptr);
        // Menu items count from 1, so this is the item appended just above.
        SetMenuItemHierarchicalMenu(bar, 1, file);
        SetRootMenu(bar);
        // Only the references taken in this function are given up, and only after the menu hangs
        // in the bar and the bar is the root menu.
        ReleaseMenu(file);
        ReleaseMenu(bar);
        return true;
    }
    IBNibRef nib = nullptr;
};

// Finds a control by signature and id. The lookup's status is dropped, and the result starts as
// null.
ControlRef Control(WindowRef w, OSType sig, SInt32 id) {
    ControlID cid{sig, id};
    ControlRef c = nullptr;
    GetControlByID(w, &cid, &c);
    return c;
}

// Covers a dialog and a sheet at once. The keys go straight to a chosen widget, so each case
// decides where the key starts on its way up to the window, with no need to move the focus first.
TEST_F(WindowTest, ReturnEscapeAndCtrlPeriodPressTheDefaultAndCancelButtons) {
    // A Rect lists top, left, bottom, right, so this content is 300 high and 400 wide.
    Rect bounds{50, 50, 350, 450};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    ShowWindow(parent);
    WindowRef dialog = Make("Dialog");
    WindowRef sheet = Make("Sheet");
    ShowWindow(dialog);
    ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
    // The expected text holds the modifiers as well as the command. Ctrl+. reports 256, the mask
    // for Ctrl, while Return, Enter and Escape report 0, even for Enter on the keypad, whose Qt
    // modifier is not passed on.
    struct Case {
        WindowRef window;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* expected;
    } cases[] = {
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Return, Qt::NoModifier, "ok   0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Enter, Qt::KeypadModifier, "ok   0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 2)), Qt::Key_Escape, Qt::NoModifier, "not! 0"},
        {dialog, ControlWidgetOf(Control(dialog, 'edit', 2)), Qt::Key_Period, Qt::ControlModifier,
         "not! 256"},
        // A focused button takes Return and Enter itself, the cancel
        // button too: the user tabbed to it.
        {dialog, ControlWidgetOf(Control(dialog, 'butn', 2)), Qt::Key_Return, Qt::NoModifier, "not! 0"},
        {dialog, ControlWidgetOf(Control(dialog, 'butn', 2)), Qt::Key_Enter, Qt::KeypadModifier, "not! 0"},
        {dialog, ControlWidgetOf(Control(dialog, 'butn', 1)), Qt::Key_Return, Qt::NoModifier, "ok   0"},
        {sheet, WindowWidgetOf(sheet), Qt::Key_Return, Qt::NoModifier, "ok   0"},
        {sheet, ControlWidgetOf(Control(sheet, 'butn', 2)), Qt::Key_Return, Qt::NoModifier, "not! 0"},
        {sheet, WindowWidgetOf(sheet), Qt::Key_Escape, Qt::NoModifier, "not! 0"},
    };
    for (const Case& c : cases) {
        gLog.clear();
        QTest::keyClick(c.target, c.key, c.modifiers);
        // The whole log is compared, so a key that pressed a button twice, or pressed both
        // buttons, fails as surely as one that pressed none.
        EXPECT_EQ(gLog, std::vector<std::string>{c.expected}) << c.expected;
    }
    // A disabled default button is not pressed.
    HIViewSetEnabled(Control(dialog, 'butn', 1), false);
    gLog.clear();
    // The same key on the same field pressed OK in the first case above, so the only difference
    // now is the disabled button.
    QTest::keyClick(ControlWidgetOf(Control(dialog, 'edit', 1)), Qt::Key_Return);
    EXPECT_TRUE(gLog.empty());
    DisposeWindow(dialog);
    DisposeWindow(parent); // takes its sheet along
    // The sheet was never disposed of by itself, so its reference can only have died with the
    // parent.
    EXPECT_FALSE(IsValidWindowPtr(sheet));
}

// A document window told to carry no menu bar is a dialog to the desktop:
// it has no bar, keeps its content's size, and Escape closes it unless a
// cancel button answers it; a window with the bar does not close on Escape.
OSStatus LogClose(EventHandlerCallRef, EventRef, void*) {
    gLog.push_back("close");
    // With noErr the event counts as handled, so the standard handler does not dispose of the
    // window. The test can go on using it and disposes of it at the end.
    return noErr;
}

TEST_F(WindowTest, AWindowWithoutTheMenuBarIsADialogThatEscapeCloses) {
    ASSERT_TRUE(UseFileMenuBar());
    const EventTypeSpec kClose = {kEventClassWindow, kEventWindowClose};
    // The first two windows come from the same nib window, so the menu bar is the only thing that
    // sets them apart. The panel adds a cancel button to a window without the bar.
    WindowRef main = Make("Form"), dialog = Make("Form"), panel = Make("Panel");
    // Taken while the dialog may still carry a bar, to be compared with the height after the bar
    // is refused and the window is shown.
    const int contentHeight = ControlWidgetOf(HIViewGetRoot(dialog))->height();
    for (WindowRef w : {dialog, panel})
        ASSERT_EQ(SetWindowCarriesMenuBar(w, false), noErr);
    EXPECT_EQ(SetWindowCarriesMenuBar(nullptr, false), errInvalidWindowRef);
    for (WindowRef w : {main, dialog, panel}) {
        // All three get the close box, so a window that stays open on Escape does so because of
        // its menu bar and not for want of a close box.
        ChangeWindowAttributes(w, kWindowCloseBoxAttribute, 0);
        InstallEventHandler(GetWindowEventTarget(w), LogClose, 1, &kClose, nullptr, nullptr);
        ShowWindow(w);
    }
    // Lets the pending show and layout events run before the widgets are searched and measured.
    QApplication::processEvents();
    EXPECT_NE(WindowWidgetOf(main)->findChild<QMenuBar*>("MainMenu"), nullptr);
    // This search gives no name, so it finds a menu bar of any kind, not just the one called
    // "MainMenu".
    EXPECT_EQ(WindowWidgetOf(dialog)->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(ControlWidgetOf(HIViewGetRoot(dialog))->height(), contentHeight)
        << "the content keeps its size";
    EXPECT_FALSE(SaveWindowPicture(dialog, "window-without-menu-bar").empty());
    struct Case {
        WindowRef window;
        std::vector<std::string> heard;
    } cases[] = {
        {dialog, {"close"}},
        {panel, {"not! 0"}}, // its cancel button answers
        {main, {}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // The key starts in the edit field, so it must pass through the field unused before the
        // window can act on it.
        QTest::keyClick(ControlWidgetOf(Control(c.window, 'edit', 1)), Qt::Key_Escape);
        // An empty list for the main window means that neither a close nor a command was heard.
        EXPECT_EQ(gLog, c.heard);
    }
    SetRootMenu(nullptr);
    for (WindowRef w : {main, dialog, panel})
        DisposeWindow(w);
}

// The user's commands go to the focused view while it is in its window; a
// pane taken out of the window with the focused field in it (another pane
// shown in its place) leaves them to the window, which passes them on to
// the program, and takes its default and cancel buttons along.
TEST_F(WindowTest, AFieldThatLeftItsWindowWithItsPaneNoLongerTakesTheUsersCommands) {
    WindowRef w = Make("Form");
    ShowWindow(w);
    SelectWindow(w);
    ControlRef pane = nullptr, field = nullptr, button = nullptr;
    ASSERT_EQ(CreateSystemControl(w, kSystemPlainView, HIRect{{0, 0}, {300, 100}}, nullptr, &pane), noErr);
    // The field and the button are made without a window and reach it only through the pane, so
    // taking out the pane takes both of them along.
    ASSERT_EQ(
        CreateEditUnicodeTextControl(nullptr, HIRect{{10, 60}, {200, 24}}, CFSTR(""), false, false, &field),
        noErr);
    ASSERT_EQ(
        CreateSystemControl(nullptr, kSystemPushButton, HIRect{{220, 60}, {70, 28}}, CFSTR("OK"), &button),
        noErr);
    HIViewAddSubview(pane, field);
    HIViewAddSubview(pane, button);
    SetWindowDefaultButton(w, button);
    ASSERT_EQ(SetKeyboardFocus(w, field, kControlFocusNextPart), noErr);
    // Checked before the removal as well, to show that the field really had the commands to lose.
    EXPECT_EQ(GetUserFocusEventTarget(), GetControlEventTarget(field));
    // Only the pane is detached. The field still has its superview, so whether it is in the window
    // can be told only by following the superviews up to the root.
    HIViewRemoveFromSuperview(pane);
    EXPECT_EQ(GetUserFocusEventTarget(), GetWindowEventTarget(w));
    ControlRef defaultButton = nullptr;
    GetWindowDefaultButton(w, &defaultButton);
    EXPECT_EQ(defaultButton, nullptr);
    // The pane's reference came back with its removal; its field and
    // button are its own.
    CFRelease(pane);
    DisposeWindow(w);
}

// Tab reaches the fields in nib order and the buttons as they stand, under
// either desktop order of the default and cancel buttons.
TEST_F(WindowTest, TabReachesTheControlsInTheOrderTheyAreSeen) {
    for (int layout : {QDialogButtonBox::GnomeLayout, QDialogButtonBox::KdeLayout}) {
        // Set before the window is made, because the nib's buttons are placed by this order as the
        // window is built.
        UseTestButtonLayout(layout);
        WindowRef dialog = Make("Dialog");
        ShowWindow(dialog);
        // QApplication::focusWidget answers null while none of the program's windows is active,
        // and the loop below sends its keys to that widget.
        QApplication::setActiveWindow(WindowWidgetOf(dialog));
        SetKeyboardFocus(dialog, Control(dialog, 'edit', 1), kControlEditTextPart);
        std::vector<QWidget*> order;
        // Each round notes the focus and then presses Tab, so four rounds record the two fields
        // and the two buttons, and the fourth Tab should bring the focus back to the first field.
        for (int i = 0; i < 4; ++i) {
            order.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        HIRect ok{}, cancel{};
        HIViewGetFrame(Control(dialog, 'butn', 1), &ok);
        HIViewGetFrame(Control(dialog, 'butn', 2), &cancel);
        // The buttons are told apart by where they stand, not by id. With Cancel at 120 and OK at
        // 210 the left one is number 2; when the desktop puts OK first, it is number 1.
        QWidget* left = ControlWidgetOf(Control(dialog, 'butn', ok.origin.x < cancel.origin.x ? 1 : 2));
        QWidget* right = ControlWidgetOf(Control(dialog, 'butn', ok.origin.x < cancel.origin.x ? 2 : 1));
        std::vector<QWidget*> expected = {ControlWidgetOf(Control(dialog, 'edit', 1)),
                                          ControlWidgetOf(Control(dialog, 'edit', 2)), left, right};
        EXPECT_EQ(order, expected) << layout;
        ControlRef focus = nullptr;
        GetKeyboardFocus(dialog, &focus);
        EXPECT_EQ(focus, Control(dialog, 'edit', 1)) << "wrapped round";
        DisposeWindow(dialog);
    }
    UseTestAppearance();
}

// The menu is not in any bar here. Installing its key equivalents is enough, and the window that
// gets the keys is a floating one without attributes.
TEST_F(WindowTest, MenuKeysSendTheirCommandsWithTheKeysHeldFromAnyWindow) {
    MenuRef file = nullptr;
    ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("File"), &file), noErr);
    InstallMenuKeyEquivalents(file);
    Rect bounds{50, 50, 350, 450};
    WindowRef doc = nullptr;
    ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0, &bounds, &doc), noErr);
    InstallEventHandler(GetWindowEventTarget(doc), LogCommand, 1, &kProcess, nullptr, nullptr);
    ShowWindow(doc);
    // The modifier numbers add up by key: Ctrl is 256, Shift adds 512 to make 768, and Alt adds
    // 2048 to make 2816. Ctrl+Shift+Alt+S still finds Save As, so a spare Alt does not spoil the
    // match but is reported. Ctrl+S must choose Save although Save As comes first in the menu with
    // the same letter.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> expected;
    } cases[] = {
        {Qt::Key_W, Qt::ControlModifier, {"clos 256 key"}},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, {"svas 768 key"}},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, {"svas 2816 key"}},
        {Qt::Key_S, Qt::ControlModifier, {"save 256 key"}},
        {Qt::Key_D, Qt::ControlModifier, {}}, // disabled
        {Qt::Key_W, Qt::NoModifier, {}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        QTest::keyClick(WindowWidgetOf(doc), c.key, c.modifiers);
        // The key sequence is printed with a failure because the expected list is empty for two of
        // the cases and would not tell them apart.
        EXPECT_EQ(gLog, c.expected) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
    // An application-modal dialog of the desktop's own (as alerts and file
    // dialogs are) keeps its Ctrl keys: the menus behind it hear none.
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    gLog.clear();
    // The modal dialog is a plain Qt dialog with no WindowRef, so this key reaches a widget that
    // is not one of the toolbox's windows.
    QTest::keyClick(&modal, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(gLog, std::vector<std::string>{});
    modal.hide();
    // The keys are withdrawn before the test gives up its reference, so that no installed key
    // refers to a menu that has been let go.
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
    DisposeWindow(doc);
}

// A handler that acts on a menu command and passes it on (as a window that
// logs, then lets the application have it) runs once per key press, however
// many widgets the key passes on its way up.
OSStatus LogAndPassOn(EventHandlerCallRef, EventRef event, void* where) {
    // The handler's data is the name of the place it listens at, "window" or "app", so one
    // function serves both and the log shows how far the command came.
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    gLog.push_back(std::string(static_cast<const char*>(where)) + " " + vltest::FourCharText(cmd.commandID));
    // This result sends the event on to the parent target, which for a window is the
    // application's.
    return eventNotHandledErr;
}

TEST_F(WindowTest, AMenuCommandIsSentOncePerKeyPressWhereverTheFocusIs) {
    MenuRef file = nullptr;
    ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("File"), &file), noErr);
    InstallMenuKeyEquivalents(file);
    WindowRef dialog = nullptr;
    // Make is not used, since it would also install LogCommand, whose noErr would stop the command
    // before it reached the application.
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Form"), &dialog), noErr);
    // These references are kept because the application's target outlives the test. A handler left
    // on it would log the commands of later tests.
    EventHandlerRef window = nullptr, application = nullptr;
    InstallEventHandler(GetWindowEventTarget(dialog), LogAndPassOn, 1, &kProcess, (void*)"window", &window);
    InstallEventHandler(GetApplicationEventTarget(), LogAndPassOn, 1, &kProcess, (void*)"app", &application);
    ShowWindow(dialog);
    QApplication::setActiveWindow(WindowWidgetOf(dialog));
    // The targets lie at different depths: the window's own widget has the shortest way up, and a
    // control inside the content view a longer one. The log must be the same for each.
    struct Case {
        const char* where;
        QWidget* target;
    } cases[] = {
        {"no control focused", WindowWidgetOf(dialog)},
        {"a field focused", ControlWidgetOf(Control(dialog, 'edit', 1))},
        {"a check box focused", ControlWidgetOf(Control(dialog, 'chek', 1))},
    };
    for (const Case& c : cases) {
        for (Qt::Key key : {Qt::Key_S, Qt::Key_W}) {
            gLog.clear();
            QTest::keyClick(c.target, key, Qt::ControlModifier);
            std::string command = key == Qt::Key_S ? "save" : "clos";
            // Exactly two entries are right, the window's first and then the application's. A
            // command sent again by a widget further up would add another pair.
            EXPECT_EQ(gLog, (std::vector<std::string>{"window " + command, "app " + command}))
                << c.where << ", Ctrl+" << char(key);
        }
    }
    RemoveEventHandler(window);
    RemoveEventHandler(application);
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
    DisposeWindow(dialog);
}

// What a window laid out from its texts must show: every label's lines
// whole and within its width, every title within its control, no control
// over another or beyond its superview, the fields of a column still level,
// and the buttons as far from the right edge as the nib had them.
// Every view's frame, subviews after their view, in order.
std::vector<std::pair<ControlRef, HIRect>> Frames(WindowRef w) {
    // The list is built depth first and leaves out the root view itself. Two windows made from the
    // same nib window therefore give lists in which the same index means the same control, and the
    // callers below depend on that.
    std::vector<std::pair<ControlRef, HIRect>> frames;
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<void(HIViewRef)> walk = [&](HIViewRef view) {
        for (HIViewRef k = HIViewGetFirstSubview(view); k != nullptr; k = HIViewGetNextView(k)) {
            frames.emplace_back(k, HIRect{});
            // The frame is read into the new entry before the walk goes deeper. Deeper calls
            // append to the same vector, which may then move its elements.
            HIViewGetFrame(k, &frames.back().second);
            walk(k);
        }
    };
    walk(HIViewGetRoot(w));
    return frames;
}

// `before`: the frames of the same window as the nib has it, at the font
// size it was drawn for.
std::string LayoutFaults(WindowRef w, const std::vector<std::pair<ControlRef, HIRect>>& before) {
    // Pairs the controls of this window with the old frames by position, since the two windows
    // have different ControlRefs. It holds only when both come from the same nib window with their
    // subviews in the same order.
    std::map<ControlRef, HIRect> was;
    std::vector<std::pair<ControlRef, HIRect>> now = Frames(w);
    for (size_t i = 0; i < now.size() && i < before.size(); i++)
        was[now[i].first] = before[i].second;
    // Gathers one line per fault instead of stopping at the first. The empty string means that
    // nothing was found, and a failed comparison prints the whole list.
    std::string faults;
    auto note = [&](const std::string& what) { faults += what + "\n"; };
    auto name = [](ControlRef c) {
        ControlID id{};
        GetControlID(c, &id);
        return vltest::FourCharText(id.signature) + " " + std::to_string(id.id);
    };
    // Checks the subviews of one view against its bounds and against each other, goes into each of
    // them, and then compares the siblings' positions with those they had in the nib. Frames are
    // relative to the superview, so only siblings can be compared this way.
    std::function<void(HIViewRef)> walk = [&](HIViewRef view) {
        HIRect bounds{};
        HIViewGetBounds(view, &bounds);
        // Subviews that are hidden themselves are left out, so they may share a place with a
        // visible one without counting as an overlap.
        std::vector<ControlRef> shown;
        for (HIViewRef k = HIViewGetFirstSubview(view); k != nullptr; k = HIViewGetNextView(k))
            if (HIViewIsLatentlyVisible(k))
                shown.push_back(k);
        for (ControlRef k : shown) {
            HIRect f{};
            HIViewGetFrame(k, &f);
            // Half a point of slack is given at the right and bottom edges, but none at the left
            // and top.
            if (f.origin.x < 0 || f.origin.y < 0 || f.origin.x + f.size.width > bounds.size.width + 0.5 ||
                f.origin.y + f.size.height > bounds.size.height + 0.5)
                note(name(k) + " beyond its superview");
            for (ControlRef other : shown) {
                HIRect g{};
                HIViewGetFrame(other, &g);
                // Comparing the references takes each pair only once and never a control with
                // itself. Both frames are shrunk by half a point on every side, so neighbours that
                // merely touch, such as 0 to 10 and 10 to 20, do not count as overlapping.
                if (other < k &&
                    !CGRectIsEmpty(CGRectIntersection(CGRectInset(f, 0.5, 0.5), CGRectInset(g, 0.5, 0.5))))
                    note(name(k) + " over " + name(other));
            }
            QWidget* widget = ControlWidgetOf(k);
            if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
                // A label with a buddy has an ampersand in its text that Qt draws as an underline.
                // The flag makes the measurement leave it out as the drawing does.
                int flags = Qt::TextWordWrap | (label->buddy() != nullptr ? Qt::TextShowMnemonic : 0);
                // The rectangle is as wide as the label and has practically no limit in height, so
                // only the width decides where the lines break.
                QRect text = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1 << 20), flags,
                                                               label->text());
                // Two different ways of being cut. A word too long for the line cannot wrap and
                // makes the text wider than the label, and text that does wrap can need more lines
                // than the label has height for.
                if (text.width() > label->width() || label->height() < label->heightForWidth(label->width()))
                    note(name(k) + " cut: " + std::to_string(text.width()) + "x" +
                         std::to_string(label->heightForWidth(label->width())) + " in " +
                         std::to_string(label->width()) + "x" + std::to_string(label->height()));
            }
            if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr) {
                // The ampersand that marks the mnemonic takes no room on the screen, so it must
                // not be measured.
                QString title = button->text().remove('&');
                // A check box needs room beside its title for the box, hence 20 pixels over the
                // text where other buttons are asked for 8.
                int need = button->fontMetrics().horizontalAdvance(title) +
                           (qobject_cast<QCheckBox*>(button) != nullptr ? 20 : 8);
                if (button->width() < need)
                    note(name(k) + " title cut: " + title.toStdString());
            }
            walk(k);
        }
        // Controls that stood level across still do, and those that stood
        // close side by side in a row (a row of buttons) keep their gap.
        for (ControlRef k : shown)
            for (ControlRef other : shown) {
                // These loops visit every pair in both orders, and the gap test needs that,
                // because it measures from the right edge of the first to the left edge of the
                // second.
                HIRect f{}, g{};
                HIViewGetFrame(k, &f);
                HIViewGetFrame(other, &g);
                // Level here means the same left edge. Two controls that shared one in the nib
                // must share one now, wherever it has moved to.
                if (k != other && was[k].origin.x == was[other].origin.x && f.origin.x != g.origin.x)
                    note(name(k) + " no longer level with " + name(other));
                // The gap in the nib, negative when the other control lies to the left. Buttons at
                // 120 and 210, each 80 wide, give 210 - 200 = 10, which is within the 24 that
                // count as close, so their gap must still be exactly 10. Taken the other way round
                // the pair gives 120 - 290 = -170 and is passed over.
                CGFloat gapWas = was[other].origin.x - (was[k].origin.x + was[k].size.width);
                bool row = was[k].origin.y == was[other].origin.y;
                if (row && gapWas >= 0 && gapWas <= 24 && g.origin.x - (f.origin.x + f.size.width) != gapWas)
                    note(name(k) + " and " + name(other) + " apart");
            }
    };
    walk(HIViewGetRoot(w));
    return faults;
}

// Builds each window twice: once at 10 points to record the frames as drawn, and once at the
// case's size with its texts, to be held against that record.
TEST_F(WindowTest, WindowsLaidOutFromTheirTextsShowEveryTextWhole) {
    // 129 characters with no space among them, so a label cannot fit the name by wrapping between
    // words.
    const std::string longName = "\u201C" + std::string(120, 'n') + ".tar.gz\u201D";
    struct Case {
        const char* nib;
        const char* window;
        int points;
        std::string message; // for control (signature, 6), "" to keep the nib's
        bool ctrlTitles;     // the titles shown while Ctrl is held, after it opened
        const char* picture;
    } cases[] = {
        {"Overwrite", "Overwrite File", 10, longName + " already exists at the destination.", false, nullptr},
        {"Overwrite", "Overwrite File", 14,
         longName + " already exists at the destination. Do you want to overwrite it or skip this item?",
         false, "overwrite-long-name-14pt"},
        {"Overwrite", "Resume File", 14, "", true, "overwrite-resume-ctrl-14pt"},
        {"Resume", "ResumeFileApplyToAll", 10, "", true, "replace-resume-ctrl"},
        {"Password", "HTTPPassword", 14, "", false, "http-login-14pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " at " + std::to_string(c.points) + " pt");
        // Set again for every case, because the case before may have left the font at 14 points.
        QApplication::setFont(QFont("DejaVu Sans", 10));
        IBNibRef prompts = nullptr;
        // VARNLODE_SOURCE_DIR must be set where the tests run, since the nib files are read from
        // the Resources directory below it.
        std::string path = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/" + c.nib + ".nib.xml";
        ASSERT_EQ(CreateNibReferenceFromPath(path.c_str(), &prompts), noErr);
        CFStringRef name = CFStringCreateWithCString(nullptr, c.window, kCFStringEncodingUTF8);
        WindowRef w = nullptr;
        ASSERT_EQ(CreateWindowFromNib(prompts, name, &w), noErr);
        const std::vector<std::pair<ControlRef, HIRect>> before = Frames(w);
        Rect was{};
        GetWindowBounds(w, kWindowContentRgn, &was);
        // The right margin of the rightmost button, as drawn.
        size_t rightmost = before.size();
        for (size_t i = 0; i < before.size(); i++) {
            ControlKind kind{};
            GetControlKind(before[i].first, &kind);
            if (kind.kind == kControlKindPushButton &&
                (rightmost == before.size() || before[i].second.origin.x > before[rightmost].second.origin.x))
                rightmost = i;
        }
        // Stops the test when the window has no push button, as the lines below use the index
        // without another check.
        ASSERT_LT(rightmost, before.size());
        HIRect parentWas{};
        HIViewGetFrame(HIViewGetSuperview(before[rightmost].first), &parentWas);
        // The space between the button's right edge and that of its superview. A button at 210
        // that is 80 wide in a superview of 300 gives 300 - 290 = 10.
        const CGFloat margin =
            parentWas.size.width - (before[rightmost].second.origin.x + before[rightmost].second.size.width);
        DisposeWindow(w);
        // The font has to change before the window is built again, and the first window is already
        // gone, so only the new one is laid out at this size.
        QApplication::setFont(QFont("DejaVu Sans", c.points));
        ASSERT_EQ(CreateWindowFromNib(prompts, name, &w), noErr);
        CFRelease(name);
        if (!c.message.empty()) {
            // Nib control ids carry a signature as well, and it differs from nib to nib, so the
            // message's control is looked up with the one that belongs to the case's nib.
            ControlID id{OSType(c.nib == std::string("Resume") ? 'Resu' : 'Over'), 6};
            ControlRef text = nullptr;
            GetControlByID(w, &id, &text);
            CFStringRef message =
                CFStringCreateWithCString(nullptr, c.message.c_str(), kCFStringEncodingUTF8);
            HIViewSetText(text, message);
            CFRelease(message);
        }
        ShowWindow(w);
        // The titles grow only after the window is shown, so the layout has to follow texts that
        // change while it is on the screen.
        if (c.ctrlTitles)
            for (auto& [k, f] : Frames(w)) {
                ControlKind kind{};
                GetControlKind(k, &kind);
                if (kind.kind != kControlKindPushButton && kind.kind != kControlKindCheckBox)
                    continue;
                CFStringRef title = HIViewCopyText(k);
                // Appends the title's own first letter as the key, so "Skip" would become "Skip
                // (Ctrl+S)". That letter is read without a check, so the titles must not be empty.
                CFStringRef shortcut =
                    CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ (Ctrl+%c)"), title,
                                             char(CFStringGetCharacterAtIndex(title, 0)));
                HIViewSetText(k, shortcut);
                CFRelease(shortcut);
                CFRelease(title);
            }
        // Compares with the frames recorded at 10 points, after every change of text has been
        // made.
        EXPECT_EQ(LayoutFaults(w, before), "");
        HIRect right{}, parent{};
        ControlRef button = Frames(w)[rightmost].first;
        HIViewGetFrame(button, &right);
        HIViewGetFrame(HIViewGetSuperview(button), &parent);
        // Compared without slack: however much the window has widened, the button must have moved
        // by the same amount as the edge.
        EXPECT_EQ(parent.size.width - (right.origin.x + right.size.width), margin)
            << "the buttons' right margin";
        Rect now{};
        GetWindowBounds(w, kWindowContentRgn, &now);
        EXPECT_GE(now.right - now.left, was.right - was.left) << "never narrower";
        if (c.picture != nullptr) {
            EXPECT_FALSE(SaveWindowPicture(w, c.picture).empty());
        }
        DisposeWindow(w);
        DisposeNibReference(prompts);
    }
    UseTestAppearance();
}

// The answers are nested just as the loops are: the outer loop's answer runs inside that loop,
// queues the next answer, and then starts the inner loop itself. Ending the inner loop lets that
// call return, and only then is the outer one ended.
TEST_F(WindowTest, ModalLoopsNestAndTheAnswererEndsThemInnermostFirst) {
    WindowRef outer = Make("Dialog");
    WindowRef inner = Make("Dialog");
    // Queued before the loop starts, because the call that runs it does not return until something
    // ends it. The lambda may hold the test's variables by reference, since the test is still
    // inside that call when it runs.
    AnswerNextWait([&](QWidget*, WindowRef w) {
        EXPECT_EQ(w, outer);
        EXPECT_EQ(ModalLoopDepth(), 1u);
        AnswerNextWait([&](QWidget*, WindowRef w2) {
            EXPECT_EQ(w2, inner);
            // Counted from inside the answer, where both loops are running.
            EXPECT_EQ(ModalLoopDepth(), 2u);
            gLog.push_back("inner ends");
            QuitAppModalLoopForWindow(inner);
        });
        ShowWindow(inner);
        RunAppModalLoopForWindow(inner);
        gLog.push_back("outer ends");
        QuitAppModalLoopForWindow(outer);
    });
    ShowWindow(outer);
    EXPECT_EQ(RunAppModalLoopForWindow(outer), noErr);
    EXPECT_EQ(gLog, (std::vector<std::string>{"inner ends", "outer ends"}));
    // Both loops must have given back their count, or later tests would start at the wrong depth.
    EXPECT_EQ(ModalLoopDepth(), 0u);
    DisposeWindow(inner);
    DisposeWindow(outer);
}

// Counts the times a widget goes off the screen.
class HideCounter : public QObject {
public:
    int hides = 0;

protected:
    // Only looks on. Returning false passes the event on to the widget, which is then hidden or
    // shown as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

// A question is modal from its first showing: a window taken off the screen
// and shown again at once to change its modality may never be mapped by the
// window manager again, while it holds every other window.
TEST_F(WindowTest, AModalQuestionIsShownOnceWithItsModality) {
    // The loop accepts a hidden window, which it makes modal and shows, and a visible one, which
    // it leaves as it is. Both ways must reach the same state without a hide.
    for (bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "shown by the caller" : "shown by the loop");
        WindowRef w = Make("Dialog");
        QWidget* widget = WindowWidgetOf(w);
        ASSERT_NE(widget, nullptr);
        HideCounter counter;
        // Installed before the window is first shown, so a hide between the first showing and the
        // loop is counted too.
        widget->installEventFilter(&counter);
        if (shownFirst) {
            // The modality has to come before ShowWindow. The loop does not change it for a window
            // that is already shown.
            ASSERT_EQ(SetWindowModality(w, kWindowModalityAppModal, nullptr), noErr);
            ShowWindow(w);
        }
        // Both values start as the opposite of what is expected, so the test also fails when the
        // answer never runs.
        Qt::WindowModality seen = Qt::NonModal;
        bool visible = false;
        AnswerNextWait([&](QWidget*, WindowRef asked) {
            seen = widget->windowModality();
            visible = widget->isVisible();
            QuitAppModalLoopForWindow(asked);
        });
        EXPECT_EQ(RunAppModalLoopForWindow(w), noErr);
        EXPECT_TRUE(visible);
        EXPECT_EQ(seen, Qt::ApplicationModal);
        // Read after the loop has returned, so this also shows that ending the loop leaves the
        // window on the screen.
        EXPECT_EQ(counter.hides, 0) << "taken off the screen to change its modality";
        // A shown window keeps its modality: changing it would mean hiding it.
        EXPECT_EQ(SetWindowModality(w, kWindowModalityNone, nullptr), paramErr);
        widget->removeEventFilter(&counter);
        DisposeWindow(w);
    }
}

// The application's quit ends the questions waiting for an answer, inner
// ones first, and a question asked while the program quits waits for
// nobody.
TEST_F(WindowTest, TheApplicationsQuitEndsTheQuestionsThatWait) {
    WindowRef outer = Make("Dialog");
    WindowRef inner = Make("Dialog");
    // Neither window is shown by the test, as the loop shows a hidden window itself.
    AnswerNextWait([&](QWidget*, WindowRef) {
        AnswerNextWait([&](QWidget*, WindowRef) {
            gLog.push_back("quit");
            QuitApplicationEventLoop();
        });
        // A loop that was already running when the quit came ends with noErr. The next one, asked
        // for while the quit is still pending, gets userCanceledErr, and no answer is queued for
        // it because it must not wait at all.
        EXPECT_EQ(RunAppModalLoopForWindow(inner), noErr);
        gLog.push_back("inner ended");
        EXPECT_EQ(RunAppModalLoopForWindow(inner), userCanceledErr) << "asked while quitting";
    });
    EXPECT_EQ(RunAppModalLoopForWindow(outer), noErr);
    gLog.push_back("outer ended");
    EXPECT_EQ(gLog, (std::vector<std::string>{"quit", "inner ended", "outer ended"}));
    EXPECT_EQ(ModalLoopDepth(), 0u);
    // The quit is still pending here, so this call returns at once and uses it up. Left standing,
    // it would cancel the modal loops of the tests that follow.
    RunApplicationEventLoop(); // takes the quit, which came first
    EXPECT_FALSE(ApplicationQuitPending());
    DisposeWindow(inner);
    DisposeWindow(outer);
}

// Carries the result out of the thread, whose function returns only a pointer. It starts as 0,
// which is noErr, so a thread that never ran cannot pass for a refusal.
OSStatus gThreadStatus = 0;
void* TryModalLoop(void* window) {
    gThreadStatus = RunAppModalLoopForWindow(static_cast<WindowRef>(window));
    return nullptr;
}

TEST_F(WindowTest, AModalLoopAskedForOnACooperativeThreadIsRefused) {
    WindowRef dialog = Make("Dialog");
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, TryModalLoop, dialog, 0, kCreateIfNeeded, nullptr, &thread),
              noErr);
    // A cooperative thread runs only when another gives way to it, so the attempt happens during
    // this call. No answer is queued, because a refused loop does not wait.
    YieldToThread(thread);
    EXPECT_EQ(gThreadStatus, errAlreadyInModalLoop);
    EXPECT_EQ(ModalLoopDepth(), 0u);
    DisposeWindow(dialog);
}

// Takes the window from the event itself and disposes of it while its own handler is running.
// Asking about the reference afterwards is allowed, since stale ones are refused and not followed.
// The noErr at the end keeps the standard handler from closing the window a second time.
OSStatus DisposeOnClose(EventHandlerCallRef, EventRef event, void*) {
    WindowRef w = nullptr;
    GetEventParameter(event, kEventParamDirectObject, typeWindowRef, nullptr, sizeof w, nullptr, &w);
    DisposeWindow(w);
    // The window is gone for every call, though its handler still runs.
    gLog.push_back(IsValidWindowPtr(w) ? "still valid" : "refused");
    return noErr;
}

TEST_F(WindowTest, DisposingAWindowInsideItsOwnCloseHandlerIsSafe) {
    WindowRef dialog = Make("Dialog");
    EventTypeSpec close = {kEventClassWindow, kEventWindowClose};
    InstallEventHandler(GetWindowEventTarget(dialog), DisposeOnClose, 1, &close, nullptr, nullptr);
    ShowWindow(dialog);
    QWidget* widget = WindowWidgetOf(dialog);
    // Closing the Qt widget stands for the user's click on the close box and leads to the close
    // event.
    widget->close();
    EXPECT_EQ(gLog, std::vector<std::string>{"refused"});
    EXPECT_FALSE(IsValidWindowPtr(dialog));
    QApplication::processEvents(); // the widget goes later, outside its handler
}

TEST_F(WindowTest, SheetsSitOverTheirParentsContentBelowItsBarAndFollowIt) {
    // The bar is needed for the position check: without it the parent's content would begin at the
    // top of its widget, and a sheet placed over the bar would look right.
    ASSERT_TRUE(UseFileMenuBar());
    Rect bounds{100, 100, 400, 600};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    ShowWindow(parent);
    WindowRef sheet = Make("Sheet");
    ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
    WindowRef found = nullptr;
    EXPECT_EQ(GetSheetWindowParent(sheet, &found), noErr);
    EXPECT_EQ(found, parent);
    WindowModality modality = 0;
    GetWindowModality(sheet, &modality, nullptr);
    EXPECT_EQ(modality, kWindowModalityWindowModal);
    // A dialog of the desktop's with a title, transient for its parent.
    QWidget* widget = WindowWidgetOf(sheet);
    EXPECT_TRUE(widget->isWindow());
    EXPECT_EQ(widget->parentWidget(), WindowWidgetOf(parent));
    EXPECT_EQ(widget->windowType(), Qt::Dialog);
    EXPECT_FALSE(widget->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(widget->windowModality(), Qt::WindowModal);
    // The zero point means that the parent stays where it was opened, so the first round checks
    // the opening position and the second one the move.
    for (QPoint to : {QPoint(0, 0), QPoint(240, 130)}) {
        if (!to.isNull()) {
            WindowWidgetOf(parent)->move(to);
            // The sheet follows when the parent's move event is handled, which has to happen
            // before its bounds are read.
            QApplication::processEvents();
        }
        Rect content{}, structure{};
        GetWindowBounds(parent, kWindowContentRgn, &content);
        GetWindowBounds(sheet, kWindowStructureRgn, &structure);
        // The sheet's outer edge, including its frame, is compared with the top of the parent's
        // content, not with that of its window.
        EXPECT_EQ(structure.top, content.top) << "below the parent's bar, moved " << !to.isNull();
        EXPECT_GT(content.top, WindowWidgetOf(parent)->geometry().top()) << "the parent has its bar";
        // Equal sums of left and right mean equal centres, with no halves to round. Over content
        // from 100 to 600, a sheet from 220 to 480 gives 700 on both sides.
        EXPECT_EQ(structure.left + structure.right, content.left + content.right) << "centred";
    }
    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    EXPECT_FALSE(IsWindowVisible(sheet));
    DisposeWindow(sheet);
    DisposeWindow(parent);
    SetRootMenu(nullptr);
}

TEST_F(WindowTest, PicturesOfEachWindowClassASheetAndAnOpenMenu) {
    struct Kind {
        WindowClass cls;
        const char* name;
    } kinds[] = {{kDocumentWindowClass, "window-document"},
                 {kModalWindowClass, "window-modal"},
                 {kAlertWindowClass, "window-alert"},
                 {kFloatingWindowClass, "window-floating"},
                 {kUtilityWindowClass, "window-utility"}};
    for (const Kind& k : kinds) {
        Rect bounds{100, 100, 220, 340};
        WindowRef w = nullptr;
        ASSERT_EQ(CreateNewWindow(k.cls, kWindowCloseBoxAttribute, &bounds, &w), noErr);
        ControlRef label = nullptr;
        CFStringRef text = CFStringCreateWithCString(nullptr, k.name, kCFStringEncodingUTF8);
        CreateSystemControl(w, kSystemStaticText, HIRect{{10, 10}, {200, 20}}, text, &label);
        CFRelease(text);
        ShowWindow(w);
        // The test asks only that a picture was saved. What it shows is not compared with anything
        // here.
        EXPECT_FALSE(SaveWindowPicture(w, k.name).empty()) << k.name;
        DisposeWindow(w);
    }
    Rect bounds{100, 100, 300, 500};
    WindowRef parent = nullptr;
    CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent);
    ShowWindow(parent);
    WindowRef sheet = Make("Sheet");
    ShowSheetWindow(sheet, parent);
    EXPECT_FALSE(SaveWindowPicture(sheet, "window-sheet").empty());
    // Takes the sheet along, so the sheet is not disposed of separately.
    DisposeWindow(parent);

    MenuRef file = nullptr;
    ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("File"), &file), noErr);
    // PopUpMenuAt waits for a choice, so the answer is queued first. It gets the open menu's
    // widget, picks an entry as a user would, and closes the menu so that the call can return.
    AnswerNextWait([](QWidget* menu, WindowRef) {
        EXPECT_FALSE(SaveWidgetPicture(menu, "menu-open").empty());
        auto* qmenu = qobject_cast<QMenu*>(menu);
        ASSERT_NE(qmenu, nullptr);
        // Qt's list of actions counts from 0, so 1 is Save As and 2 is Save.
        EXPECT_EQ(qmenu->actions().at(1)->shortcut().toString(), "Ctrl+Shift+S");
        qmenu->setActiveAction(qmenu->actions().at(2));
        qmenu->activeAction()->trigger();
        qmenu->close();
    });
    MenuRef chosen = nullptr;
    MenuItemIndex item = 0;
    EXPECT_EQ(PopUpMenuAt(file, HIPoint{200, 200}, 0, &chosen, &item), noErr);
    EXPECT_EQ(chosen, file);
    // The same choice counted from 1, as menu items are: Close, Save As, Save.
    EXPECT_EQ(item, 3);
    ReleaseMenu(file);
}

TEST_F(WindowTest, NibDialogsOrderTheirButtonsAsTheDesktopsStyleDoes) {
    struct Case {
        int layout;
        bool okRight;
    } cases[] = {{QDialogButtonBox::GnomeLayout, true},
                 {QDialogButtonBox::KdeLayout, false},
                 {QDialogButtonBox::WinLayout, false},
                 {QDialogButtonBox::MacLayout, true}};
    for (const Case& c : cases) {
        // Must come before Make, which places the buttons as it builds the window.
        UseTestButtonLayout(c.layout);
        WindowRef w = Make("Options");
        HIRect ok = {}, cancel = {};
        HIViewGetFrame(Control(w, 'butn', 1), &ok);
        HIViewGetFrame(Control(w, 'butn', 2), &cancel);
        EXPECT_EQ(ok.origin.x > cancel.origin.x, c.okRight) << c.layout;
        // The pair keeps its place in the window.
        EXPECT_EQ(std::min(ok.origin.x, cancel.origin.x), 120) << c.layout;
        // The nib has Cancel from 120 to 200 and Create from 210 to 290. Whichever of them comes
        // first, the pair together must still span 120 to 290.
        EXPECT_EQ(std::max(ok.origin.x + ok.size.width, cancel.origin.x + cancel.size.width), 290)
            << c.layout;
        DisposeWindow(w);
    }
    UseTestAppearance();
}

TEST_F(WindowTest, ButtonsAndLabelsGetMnemonicsApartFromTheMenuBarsAndMeanAmpersandsLiterally) {
    WindowRef w = Make("Options");
    ShowWindow(w);
    // Qt lets an Alt shortcut work only in the active window, so the test must not send keys
    // before the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(WindowWidgetOf(w)));
    // The root's first subview is the content view, and the label is the first control in it. The
    // label has no id in the nib, so it is reached by position.
    ControlRef contentView = HIViewGetFirstSubview(HIViewGetRoot(w));
    auto* label = qobject_cast<QLabel*>(ControlWidgetOf(HIViewGetFirstSubview(contentView)));
    ASSERT_NE(label, nullptr);
    auto* check = qobject_cast<QCheckBox*>(ControlWidgetOf(Control(w, 'chek', 1)));
    auto* cancel = qobject_cast<QPushButton*>(ControlWidgetOf(Control(w, 'butn', 2)));
    auto* create = qobject_cast<QPushButton*>(ControlWidgetOf(Control(w, 'butn', 1)));
    EXPECT_EQ(label->text().toStdString(), "&Folder name:");
    EXPECT_EQ(label->buddy(), ControlWidgetOf(Control(w, 'edit', 1)));
    // A single ampersand marks the mnemonic and a doubled one is drawn as a plain "&", so the
    // title's own ampersand has to be doubled for Qt.
    EXPECT_EQ(check->text().toStdString(), "&Keep dates && times");
    EXPECT_EQ(cancel->text().toStdString(), "&Cancel");
    // Cancel has taken C already, so Create gets its next letter, r.
    EXPECT_EQ(create->text().toStdString(), "C&reate");
    CFStringRef title = HIViewCopyText(Control(w, 'chek', 1));
    char buffer[64] = {};
    CFStringGetCString(title, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(title);
    EXPECT_STREQ(buffer, "Keep dates & times") << "the program's title is unchanged";
    // Alt with a label's letter focuses its field; with a check box's, it
    // clicks the box.
    QTest::keyClick(create, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), ControlWidgetOf(Control(w, 'edit', 1)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::AltModifier);
    // The box may be clicked only after keyClick has returned, so the value is polled for at most
    // 50 waits of 10 ms, half a second in all.
    for (int i = 0; i < 50 && GetControl32BitValue(Control(w, 'chek', 1)) == 0; ++i)
        QTest::qWait(10);
    EXPECT_EQ(GetControl32BitValue(Control(w, 'chek', 1)), 1);
    // A new title gets a letter of its own again.
    HIViewSetText(Control(w, 'butn', 1), CFSTR("Keep"));
    // K belongs to the check box "Keep dates & times", so the new title falls back on its second
    // letter.
    EXPECT_EQ(create->text().toStdString(), "K&eep");
    EXPECT_FALSE(SaveWindowPicture(w, "window-mnemonics").empty());
    DisposeWindow(w);

    // In a document window the menu bar's letters are the bar's.
    ASSERT_TRUE(UseFileMenuBar());
    Rect bounds{100, 100, 300, 400};
    WindowRef doc = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &doc), noErr);
    ControlRef find = nullptr;
    CreateSystemControl(doc, kSystemPushButton, HIRect{{10, 10}, {100, 28}}, CFSTR("Find"), &find);
    ShowWindow(doc);
    // The menu bar's File has F, so the button in the same window must take the next letter.
    EXPECT_EQ(qobject_cast<QPushButton*>(ControlWidgetOf(find))->text().toStdString(), "F&ind");
    DisposeWindow(doc);
    SetRootMenu(nullptr);
}

TEST_F(WindowTest, TitlesShowALiteralPlaceholderAndTheModifiedMark) {
    Rect bounds{100, 100, 300, 400};
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    // A widget has a window handle only once its native window exists, so the window is shown
    // before any title is read from the handle.
    ShowWindow(w);
    // Qt takes "[*]" in a title as the place for the modified mark and would not show it. These
    // titles contain it as plain text, so it must come out unchanged, with the mark added at the
    // end when the window is modified.
    struct Case {
        const char* title;
        bool modified;
        const char* shown;
    } cases[] = {{"Notes [*] draft", false, "Notes [*] draft"},
                 {"Notes [*] draft", true, "Notes [*] draft*"},
                 {"[*][*]", false, "[*][*]"},
                 {"Plain", true, "Plain*"}};
    for (const Case& c : cases) {
        CFStringRef title = CFStringCreateWithCString(nullptr, c.title, kCFStringEncodingUTF8);
        SetWindowTitleWithCFString(w, title);
        CFRelease(title);
        SetWindowModified(w, c.modified);
        // Read from the native window's handle, which holds the title as shown. The widget's own
        // title still has Qt's placeholders in it.
        EXPECT_EQ(WindowWidgetOf(w)->windowHandle()->title().toStdString(), c.shown) << c.title;
    }
    DisposeWindow(w);
}

TEST_F(WindowTest, AtALargerFontNibControlsGrowToTheirTextAndTheWindowWithThem) {
    // Changed before Make, since the controls are sized to the font while the window is being
    // built.
    QApplication::setFont(QFont("DejaVu Sans", 14));
    WindowRef w = Make("Tight");
    ShowWindow(w);
    std::vector<ControlRef> controls;
    // Starts at the first control inside the content view, which is itself the root's first
    // subview.
    for (ControlRef c = HIViewGetFirstSubview(HIViewGetFirstSubview(HIViewGetRoot(w))); c != nullptr;
         c = HIViewGetNextView(c))
        controls.push_back(c);
    // The label, the field, the check box and the two buttons of "Tight".
    ASSERT_EQ(controls.size(), 5u);
    Rect content{};
    GetWindowBounds(w, kWindowContentRgn, &content);
    EXPECT_GT(content.right - content.left, 300) << "the window widened";
    for (ControlRef c : controls) {
        HIRect f{};
        HIViewGetFrame(c, &f);
        QWidget* widget = ControlWidgetOf(c);
        CFStringRef t = HIViewCopyText(c);
        char buffer[128] = {};
        CFStringGetCString(t, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(t);
        QFontMetrics metrics(widget->font());
        // A label may wrap, so it is judged by whether it is tall enough for its width. The other
        // controls show their text on one line and must be wider than it. The edit field is empty
        // and has no text to measure.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_LE(label->heightForWidth(int(f.size.width)), int(f.size.height)) << buffer;
        } else if (buffer[0] != '\0') {
            EXPECT_GT(f.size.width, metrics.horizontalAdvance(QString::fromUtf8(buffer))) << buffer;
        }
        EXPECT_GE(f.size.height, metrics.height()) << buffer;
        EXPECT_LE(f.origin.y + f.size.height, content.bottom - content.top) << buffer;
        EXPECT_LE(f.origin.x + f.size.width, content.right - content.left) << buffer;
        for (ControlRef o : controls) {
            HIRect g{};
            HIViewGetFrame(o, &g);
            // Strict comparisons on both axes, so controls that share only an edge do not overlap.
            bool overlap = o != c && f.origin.x < g.origin.x + g.size.width &&
                           g.origin.x < f.origin.x + f.size.width &&
                           f.origin.y < g.origin.y + g.size.height && g.origin.y < f.origin.y + f.size.height;
            EXPECT_FALSE(overlap) << buffer;
        }
    }
    EXPECT_FALSE(SaveWindowPicture(w, "window-14pt").empty());
    DisposeWindow(w);
    UseTestAppearance();
}

} // namespace

// A request for attention stands while the program is in the background and
// ends when the program becomes the active one; one made in front does
// nothing.
TEST(UserAttention, ARequestStandsUntilTheProgramIsActive) {
    // This test has no fixture, so the call also sees to it that the GUI application exists before
    // events are sent to qApp.
    ASSERT_TRUE(WindowsAvailable());
    // These events are sent by hand to play the program's move to the background and back, so the
    // result does not depend on which window the desktop has made active.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive), active(Qt::ApplicationActive);
    Rect bounds{100, 100, 200, 300};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    ShowWindow(window);
    // Withdrawing a request when none stands is no error.
    EXPECT_EQ(SetWantsUserAttention(false), noErr);
    QApplication::sendEvent(qApp, &active);
    EXPECT_EQ(SetWantsUserAttention(true), noErr);
    EXPECT_FALSE(WantsUserAttention()) << "in front: nothing to ask";

    QApplication::sendEvent(qApp, &inactive);
    EXPECT_EQ(SetWantsUserAttention(true), noErr);
    EXPECT_TRUE(WantsUserAttention());
    EXPECT_EQ(SetWantsUserAttention(true), noErr); // twice: still the one request
    // Made while the request stands, to cover a window that first becomes visible after the
    // request.
    WindowRef later = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &later), noErr);
    ShowWindow(later); // marked as it shows
    QApplication::sendEvent(qApp, &active);
    // One activation ends the request, although it was made twice.
    EXPECT_FALSE(WantsUserAttention());

    QApplication::sendEvent(qApp, &inactive);
    EXPECT_EQ(SetWantsUserAttention(true), noErr);
    // The other way for a request to end: the program withdraws it while still in the background.
    EXPECT_EQ(SetWantsUserAttention(false), noErr);
    EXPECT_FALSE(WantsUserAttention());
    DisposeWindow(later);
    DisposeWindow(window);
}
