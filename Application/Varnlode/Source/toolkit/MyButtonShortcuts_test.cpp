/*
 * Drives the shortcut handler with Qt key events and hand-made Carbon events on a real window. The
 * suite set-up loads the strings and runs the start-up procedure once; each test then gets a fresh
 * window with five untitled controls, numbered 1 to 5 under 'Resu'. Two application-level handlers
 * write to a shared log what was clicked and which keys got past the window. Tests compare that
 * log and the control titles with what they expect.
 */
#include "toolkit/MyButtonShortcuts.h"

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Menus.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "toolkit/MyEventParams.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds "passed on" or a command with its modifiers, such as "Repl 0". It is shared by all tests
// here, so SetUp clears it.
std::vector<std::string> gLog;

// Commands from the buttons and from the menus both end at the application.
OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    // The number after the command tells the two sources apart: a simulated click logs 0, a menu
    // key logs 256, the Ctrl (cmdKey) bit.
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    gLog.push_back(vltest::FourCharText(command.commandID) + " " +
                   std::to_string(GetEventParamUInt32(event, kEventParamKeyModifiers)));
    return noErr;
}

// Keys that travel past the window reach the application.
OSStatus LogPassedOn(EventHandlerCallRef, EventRef, void*) {
    gLog.push_back("passed on");
    // Not handled, so this handler observes the key without swallowing it.
    return eventNotHandledErr;
}

// The control's title as UTF-8, empty when it has no text. The copied string is owned here and
// released after the conversion.
std::string Title(ControlRef control) {
    CFStringRef text = HIViewCopyText(control);
    char buffer[512] = {};
    if (text != nullptr) {
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
    }
    return buffer;
}

// Owns the window, its controls and both logging handlers for one test. Tests call Install
// themselves, so they can choose the range or check the state before it.
class ShortcutsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
        // Before the start-up made the handler's procedure nothing can be
        // installed, and nothing is kept.
        Rect bounds{100, 100, 200, 200};
        WindowRef window = nullptr;
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
        ButtonShortcutState* state = nullptr;
        // This has to run before RunStartupProcedures below, for the handler procedure is nil only
        // until then.
        EXPECT_EQ(InstallButtonShortcuts(window, 1, 5, 'Resu', kReplaceButtonTitlesTable,
                                         kReplaceButtonKeysTable, state),
                  paramErr);
        EXPECT_EQ(state, nullptr);
        DisposeWindow(window);
        ResetStartupRegistry();
        RegisterButtonShortcutsStartup();
        // Starts at 1 so that the 0 expected afterwards proves the call wrote it.
        SInt32 module = 1;
        ASSERT_EQ(RunStartupProcedures(module), noErr);
        EXPECT_EQ(module, 0);
    }
    static void TearDownTestSuite() {
        RunShutdownProcedures();
        ResetStartupRegistry();
        DisposeStringTables();
    }

    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        // Top, left, bottom, right: a window 660 wide and 130 high.
        Rect bounds{100, 100, 230, 760};
        ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &bounds, &window), noErr);
        // The replace window's row: four buttons and the apply-to-all box.
        const UInt32 commands[] = {'not!', 'Repl', 'Uniq', 'Resu', 'Aply'};
        for (SInt32 n = 1; n <= 5; ++n) {
            SystemControlKind kind = n == 5 ? kSystemCheckBox : kSystemPushButton;
            // Buttons are 150 wide and start 155 apart, so 5 lies between them: button 1 starts at
            // 20, button 4 at 20 + 3 * 155 = 485 and ends at 635, inside the 660.
            HIRect frame =
                n == 5 ? HIRect{{20, 50}, {300, 24}} : HIRect{{CGFloat(20 + (n - 1) * 155), 86}, {150, 30}};
            ControlRef c = nullptr;
            // Created without a title, so any text read later was put there by the shortcuts; the
            // empty-range test depends on this.
            ASSERT_EQ(CreateSystemControl(window, kind, frame, CFSTR(""), &c), noErr);
            // The number ties everything together: control 2 has entry 2 of both tables and
            // commands[1], 'Repl'.
            ControlID id{'Resu', n};
            SetControlID(c, &id);
            SetControlCommandID(c, commands[n - 1]);
            controls.push_back(c);
        }
        ControlRef message = nullptr;
        CreateSystemControl(
            window, kSystemStaticText, HIRect{{20, 14}, {600, 24}},
            CFSTR("An item named \u201Cnotes.txt\u201D already exists in \u201CDownloads\u201D."), &message);
        static const EventTypeSpec process = {kEventClassCommand, kEventCommandProcess};
        // Installed on the application, behind the window's own handler, so the log shows what the
        // window let through.
        InstallApplicationEventHandler(LogCommand, 1, &process, nullptr, &logCommands);
        static const EventTypeSpec text = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
        InstallApplicationEventHandler(LogPassedOn, 1, &text, nullptr, &logPassedOn);
        ShowWindow(window);
    }
    void TearDown() override {
        // Comes before the window is disposed, so the handler is taken off a live target. Tests
        // that already removed the shortcuts left nil, which does nothing.
        RemoveButtonShortcuts(state);
        RemoveEventHandler(logPassedOn);
        RemoveEventHandler(logCommands);
        // Nil after the test that disposes the window itself.
        if (window != nullptr)
            DisposeWindow(window);
    }
    // An ASSERT in a helper leaves the helper, not the test, so a failed install is reported here
    // and the test's later checks still run.
    void Install(SInt32 first = 1, SInt32 last = 5) {
        ASSERT_EQ(InstallButtonShortcuts(window, first, last, 'Resu', kReplaceButtonTitlesTable,
                                         kReplaceButtonKeysTable, state),
                  noErr);
        ASSERT_NE(state, nullptr);
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (ControlRef c : controls)
            titles.push_back(Title(c));
        return titles;
    }
    // Keys go to the first button's widget throughout. Shortcuts are found by key and not by
    // focus, so Ctrl+R sent here clicks control 2.
    QWidget* Focus() { return ControlWidgetOf(controls[0]); }

    WindowRef window = nullptr;
    ButtonShortcutState* state = nullptr;
    std::vector<ControlRef> controls;
    EventHandlerRef logCommands = nullptr, logPassedOn = nullptr;
};

TEST_F(ShortcutsTest, HoldingCtrlShowsEveryKeyAndReleasingItRestoresTheTitles) {
    Install();
    // A press without a release keeps Ctrl down while the titles are read.
    QTest::keyPress(Focus(), Qt::Key_Control);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Skip (Ctrl+S)", "Replace (Ctrl+R)", "Keep Both (Ctrl+K)",
                                                  "Resume (Ctrl+E)", "Apply to All (Ctrl+A)"}));
    SaveWindowPicture(window, "button-shortcuts");
    QTest::keyRelease(Focus(), Qt::Key_Control);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Skip", "Replace", "Keep Both", "Resume", "Apply to All"}));
    // Shift alone changes the modifiers too, and without Ctrl the titles stay plain.
    QTest::keyPress(Focus(), Qt::Key_Shift);
    EXPECT_EQ(Titles()[1], "Replace");
    QTest::keyRelease(Focus(), Qt::Key_Shift);
    RemoveButtonShortcuts(state);
    EXPECT_EQ(state, nullptr);
    QTest::keyPress(Focus(), Qt::Key_Control);
    EXPECT_EQ(Titles()[1], "Replace") << "removed: the titles stay";
    QTest::keyRelease(Focus(), Qt::Key_Control);
    RemoveButtonShortcuts(state); // nil: nothing
}

TEST_F(ShortcutsTest, CtrlWithAKeyClicksItsControlAndEveryOtherKeyIsPassedOn) {
    Install();
    // Keys as the desktop hands them over: with Ctrl, a letter comes as its
    // control character (Ctrl+R and Ctrl+Shift+R both as 0x12).
    const QString ctrlR(QChar(0x12));
    // One key press: the key, the modifiers held, the text the event carries and the log it should
    // leave.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers held;
        QString text;
        std::vector<std::string> expected;
    } cases[] = {
        {Qt::Key_R, Qt::ControlModifier, "r", {"Repl 0"}}, // clicked without the keys held
        {Qt::Key_R, Qt::ControlModifier, ctrlR, {"Repl 0"}},
        {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, ctrlR, {"passed on"}}, // types "R", no key's
        {Qt::Key_R, Qt::NoModifier, "r", {"passed on"}},
        {Qt::Key_R, Qt::AltModifier, "r", {"passed on"}},
        {Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)), {"passed on"}},
        {Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01)), {"Aply 0"}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // The text is passed explicitly, so the same key can be tried both as a plain letter and
        // as a control character: R is 0x52, and its low five bits give 0x12.
        QTest::sendKeyEvent(QTest::Click, Focus(), c.key, c.text, c.held);
        EXPECT_EQ(gLog, c.expected) << QKeySequence(c.key | c.held).toString().toStdString();
    }
    // The box starts at 0 and only the Ctrl+A case reaches it, so one click leaves 1.
    EXPECT_EQ(GetControl32BitValue(controls[4]), 1) << "the check box is clicked in its check-box part";

    // A disabled button is not clicked, and its key is not passed on either.
    HIViewSetEnabled(controls[1], false);
    gLog.clear();
    QTest::keyClick(Focus(), Qt::Key_R, Qt::ControlModifier);
    // Neither a command nor "passed on": the handler answers noErr whatever became of the click.
    EXPECT_EQ(gLog, std::vector<std::string>{});
}

// Ends the modal loop of the window given as user data. It answers not handled so that the command
// goes on to LogCommand and "Uniq 0" is logged.
OSStatus EndOnKeepBoth(EventHandlerCallRef, EventRef event, void* window) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if (command.commandID == 'Uniq')
        QuitAppModalLoopForWindow(static_cast<WindowRef>(window));
    return eventNotHandledErr;
}

// As the window is used: shown in its modal loop, answered by Ctrl and a key.
TEST_F(ShortcutsTest, InItsModalLoopTheWindowIsAnsweredByCtrlAndAKey) {
    Install();
    static const EventTypeSpec process = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(window), EndOnKeepBoth, 1, &process, window, nullptr);
    std::string shown;
    // Runs once the loop below is waiting. The title is copied while Ctrl is down, because
    // releasing the key restores the plain one that the last check expects.
    AnswerNextWait([&](QWidget*, WindowRef) {
        QTest::keyPress(Focus(), Qt::Key_Control);
        shown = Titles()[2];
        // Ctrl+K arrives as 0x0B, the low five bits of K (0x4B).
        QTest::sendKeyEvent(QTest::Click, Focus(), Qt::Key_K, QString(QChar(0x0B)), Qt::ControlModifier);
        QTest::keyRelease(Focus(), Qt::Key_Control);
        QuitAppModalLoopForWindow(window); // ends a loop the key failed to end
    });
    ASSERT_EQ(RunAppModalLoopForWindow(window), noErr);
    EXPECT_EQ(shown, "Keep Both (Ctrl+K)");
    EXPECT_EQ(gLog, std::vector<std::string>{"Uniq 0"});
    EXPECT_EQ(Titles()[2], "Keep Both");
}

// The menus' keys stand aside for a modal window, and only for it.
TEST_F(ShortcutsTest, AModalWindowsShortcutWinsOverTheMenuKey) {
    Install();
    MenuRef file = nullptr;
    ASSERT_EQ(CreateNewMenu(1, 0, &file), noErr);
    MenuItemIndex revert = 0;
    AppendMenuItemTextWithCFString(file, CFSTR("Revert"), 0, 'rvrt', &revert);
    // The same key as control 2's shortcut, so both the menu and the window lay claim to Ctrl+R.
    SetMenuItemCommandKey(file, revert, false, 'R');
    InstallMenuKeyEquivalents(file);
    Rect bounds{300, 100, 400, 400};
    WindowRef document = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &document), noErr);
    ShowWindow(document);

    QTest::keyClick(Focus(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(gLog, std::vector<std::string>{"Repl 0"});
    gLog.clear();
    // The same key on the document window, which has no shortcuts installed, reaches the menu
    // item; 256 is the Ctrl modifier.
    QTest::keyClick(WindowWidgetOf(document), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(gLog, std::vector<std::string>{"rvrt 256"});

    // The keys are taken out before the menu is released, so no later test can trigger them.
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
    DisposeWindow(document);
}

// Text events as other code might send them, malformed or not matching.
TEST_F(ShortcutsTest, TextEventsWithoutCtrlOrACharacterAreNotHandled) {
    Install();
    // Without control 4 its key is still the window's: handled, nothing clicked.
    HIViewRemoveFromSuperview(controls[3]);
    // controls[3] keeps the old pointer, so this test must not call Titles() from here on.
    CFRelease(controls[3]);
    struct Case {
        bool withKey;
        UInt32 modifiers;
        std::u16string text;
        OSStatus expected;
    } cases[] = {
        {false, 0, u"r", eventNotHandledErr},          // no raw key event
        {true, 0, u"r", eventNotHandledErr},           // no Ctrl
        {true, cmdKey, u"", eventNotHandledErr},       // no character
        {true, cmdKey, u"\xD800", eventNotHandledErr}, // half a surrogate pair
        {true, cmdKey, u"rx", noErr},                  // the first character decides
        {true, cmdKey, u"e", noErr},                   // the missing control's key
    };
    for (const Case& c : cases) {
        EventRef raw = nullptr, text = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &raw), noErr);
        SetEventParamUInt32(raw, kEventParamKeyModifiers, c.modifiers);
        ASSERT_EQ(CreateEvent(nullptr, kEventClassTextInput, kEventTextInputUnicodeForKeyEvent, 0, 0, &text),
                  noErr);
        // Without this parameter the handler finds no raw key event and cannot tell whether Ctrl
        // is held.
        if (c.withKey)
            SetEventParameter(text, kEventParamTextInputSendKeyboardEvent, typeEventRef, sizeof raw, &raw);
        // The size is in bytes: "rx" passes 4 and the empty text 0.
        SetEventParameter(text, kEventParamTextInputSendText, typeUnicodeText,
                          c.text.size() * sizeof(char16_t), c.text.data());
        // Kept from propagating, so the result is the window's own answer and LogPassedOn adds
        // nothing to the log.
        EXPECT_EQ(
            SendEventToEventTargetWithOptions(text, GetWindowEventTarget(window), kEventTargetDontPropagate),
            c.expected)
            << c.withKey << " " << c.modifiers << " " << c.text.size();
        ReleaseEvent(text);
        ReleaseEvent(raw);
    }
    // The "e" case is also handled, but its control is gone and so it leaves no entry.
    EXPECT_EQ(gLog, std::vector<std::string>{"Repl 0"}) << "only \"rx\" clicked";
}

TEST_F(ShortcutsTest, AnEmptyRangeInstallsAndChangesNothingAndFailuresKeepNoRecord) {
    // First 5, last 1: the loops over the range run zero times, yet the handler is installed.
    Install(5, 1);
    QTest::keyClick(Focus(), Qt::Key_R, Qt::ControlModifier);
    // Still the empty titles from SetUp, as neither title pass found a number to visit.
    EXPECT_EQ(Titles(), std::vector<std::string>(5, ""));
    EXPECT_EQ(gLog, std::vector<std::string>{"passed on"});
    RemoveButtonShortcuts(state);

    WindowRef gone = window;
    DisposeWindow(gone);
    // Keeps TearDown from disposing the window a second time.
    window = nullptr;
    // A pointer that is not nil shows that a failing install overwrites it. TearDown also relies
    // on this, since it passes `state` to RemoveButtonShortcuts.
    state = reinterpret_cast<ButtonShortcutState*>(1);
    EXPECT_EQ(
        InstallButtonShortcuts(gone, 1, 5, 'Resu', kReplaceButtonTitlesTable, kReplaceButtonKeysTable, state),
        paramErr);
    EXPECT_EQ(state, nullptr);
}

} // namespace
