/*
 * Sends Qt key events to a real window and compares the Carbon events they cause with expected log
 * lines. The fixture nests a text field in a pane in a window, and LogKey, installed on the
 * targets along that chain, appends a line per event without taking it, so the order in the log is
 * the route the key took. Other tests take or count events through handlers of their own, or read
 * back the field's text to see whether the key finally reached the Qt widget.
 */
#include "HIToolbox/HIView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the handlers of all targets, so lines from different targets keep the order in which
// they ran. SetUp empties it for each test.
std::vector<std::string> gLog;

// The text a Unicode-for-key event carries, as UTF-8, or "-" when the event has none. The first
// call asks only for the size.
std::string Text(EventRef event) {
    ByteCount size = 0;
    if (GetEventParameter(event, kEventParamTextInputSendText, 'utxt', nullptr, 0, &size, nullptr) != noErr)
        return "-";
    // The size is in bytes and the text in UTF-16 units: "a" comes as 2 bytes and makes 1 unit.
    std::u16string units(size / 2, u'\0');
    GetEventParameter(event, kEventParamTextInputSendText, 'utxt', nullptr, size, nullptr, units.data());
    return QString::fromStdU16String(units).toStdString();
}

// Stays 0 when the event has no modifiers parameter, so a missing one reads like no keys held.
UInt32 Modifiers(EventRef event) {
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    return modifiers;
}

// "<who> keyb <kind> <modifiers>" or "<who> text <text> <modifiers of the raw event>".
OSStatus LogKey(EventHandlerCallRef, EventRef event, void* who) {
    std::string line = static_cast<const char*>(who);
    if (GetEventClass(event) == kEventClassTextInput) {
        EventRef raw = nullptr;
        GetEventParameter(event, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof raw,
                          nullptr, &raw);
        // The text event has no modifiers of its own; they are read from the raw event inside it.
        // 99 makes a missing raw event show in the log, where 0 would pass for no modifiers.
        line += " text " + Text(event) + " " + std::to_string(raw != nullptr ? Modifiers(raw) : 99);
    } else {
        line += " keyb " + std::to_string(GetEventKind(event)) + " " + std::to_string(Modifiers(event));
    }
    gLog.push_back(line);
    // Not handled, so that logging never stops a key on its way up or keeps it from the widget.
    return eventNotHandledErr;
}

const EventTypeSpec kKeyEvents[] = {
    {kEventClassKeyboard, kEventRawKeyDown},
    {kEventClassKeyboard, kEventRawKeyRepeat},
    {kEventClassKeyboard, kEventRawKeyUp},
    {kEventClassKeyboard, kEventRawKeyModifiersChanged},
    {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
};

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        // A Rect is top, left, bottom, right: this one is 400 wide and 200 high, the size the pane
        // is given below.
        Rect bounds{100, 100, 300, 500};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
                  noErr);
        ASSERT_EQ(CreateSystemControl(nullptr, kSystemPlainView, HIRect{{0, 0}, {400, 200}}, nullptr, &pane),
                  noErr);
        HIViewAddSubview(HIViewGetRoot(window), pane);
        ASSERT_EQ(
            CreateEditUnicodeTextControl(nullptr, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &field),
            noErr);
        HIViewAddSubview(pane, field);
        ShowWindow(window);
    }
    void TearDown() override {
        // Before the window goes: the application's target outlives it, and a logger left there
        // would write into the tests that follow.
        RemoveLogs();
        DisposeWindow(window);
    }
    void LogAll() {
        Log(GetControlEventTarget(field), "field");
        Log(GetControlEventTarget(pane), "pane");
        Log(GetWindowEventTarget(window), "window");
        Log(GetApplicationEventTarget(), "app");
    }
    // The name is handed over as the handler's user data and read at each event, so it must
    // outlive the handler; string literals do.
    void Log(EventTargetRef target, const char* who) {
        EventHandlerRef h = nullptr;
        InstallEventHandler(target, LogKey, std::size(kKeyEvents), kKeyEvents, const_cast<char*>(who), &h);
        handlers.push_back(h);
    }
    void RemoveLogs() {
        for (EventHandlerRef h : handlers)
            RemoveEventHandler(h);
        handlers.clear();
    }
    std::string FieldText() {
        CFStringRef text = HIViewCopyText(field);
        char buffer[256] = {};
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(text);
        return buffer;
    }
    WindowRef window = nullptr;
    ControlRef pane = nullptr, field = nullptr;
    std::vector<EventHandlerRef> handlers;
};

// The raw key down is offered to all four targets because the field types from the text event, not
// from the raw one. The text event then stops at the field, which takes it, so no other target
// logs it.
TEST_F(KeyTest, AKeyGoesUpFromTheFocusAsRawKeyThenTextAndTheFieldTypesWhatNobodyTook) {
    LogAll();
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_A);
    EXPECT_EQ(gLog, (std::vector<std::string>{"field keyb 1 0", "pane keyb 1 0", "window keyb 1 0",
                                              "app keyb 1 0", "field text a 0", "field keyb 3 0"}))
        << "the field takes its own release too";
    EXPECT_EQ(FieldText(), "a");
}

// Shows the three answers a handler can give: "x" is swallowed, "y" is passed on from inside the
// handler, and other text is left for the handlers after it.
OSStatus EatX(EventHandlerCallRef call, EventRef event, void*) {
    EventRef raw = nullptr;
    GetEventParameter(event, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof raw,
                      nullptr, &raw);
    std::string text = Text(event);
    if (text == "x")
        return noErr; // taken: never typed
    if (text == "y") {
        // Runs the remaining handlers, the field's own among them, before returning. Handing back
        // their status keeps a key the field took from travelling further up.
        OSStatus err = CallNextEventHandler(call, event); // the field types it now
        gLog.push_back("next " + std::to_string(err));
        return err;
    }
    return eventNotHandledErr;
}

TEST_F(KeyTest, AHandlerTakesAKeyOrHandsItToTheWidgetThroughCallNextEventHandler) {
    EventHandlerRef h = nullptr;
    static const EventTypeSpec text = {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent};
    InstallEventHandler(GetControlEventTarget(field), EatX, 1, &text, nullptr, &h);
    QTest::keyClicks(ControlWidgetOf(field), "xyz");
    EXPECT_EQ(FieldText(), "yz");
    EXPECT_EQ(gLog, std::vector<std::string>{"next 0"});
    RemoveEventHandler(h);
}

// Each case sends one event straight to the window's widget and joins the logged lines with "|".
// Ctrl counts 256 and Shift 512, so both give 768. Ctrl+R sent as character 0x12 is below 0x20, so
// its text is made from the key: "r", or "R" with Shift. For a modifier key the expected value is
// the state afterwards: releasing Ctrl gives 0 although the Qt event still lists Ctrl.
TEST_F(KeyTest, TheTextOfAKeyIsWhatItTypesWithCtrlAsTheCommandKey) {
    // No view has the focus: the window's target hears the keys.
    Log(GetWindowEventTarget(window), "w");
    struct Case {
        QKeyEvent key;
        std::string expected;
    } cases[] = {
        {QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, "r"), "w keyb 1 256|w text r 256"},
        // The desktop gives Ctrl+R as a control character.
        {QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, QString(QChar(0x12))),
         "w keyb 1 256|w text r 256"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier,
                   QString(QChar(0x12))),
         "w keyb 1 768|w text R 768"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier, "."), "w keyb 1 256|w text . 256"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"), "w keyb 1 0|w text \r 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r"), "w keyb 1 0|w text \x03 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b"), "w keyb 1 0|w text \x1b 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier), "w keyb 1 0|w text \x1c 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier), "w keyb 1 0|w text \x10 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, "\u00e9"), "w keyb 1 0|w text \u00e9 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r", true), "w keyb 2 0|w text r 0"},
        {QKeyEvent(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r"), "w keyb 3 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier), "w keyb 4 256"},
        {QKeyEvent(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier), "w keyb 4 0"},
        {QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier), "w keyb 4 768"},
    };
    for (Case& c : cases) {
        // Emptied per case, or a case would also be compared with the lines of those before it.
        gLog.clear();
        QApplication::sendEvent(WindowWidgetOf(window), &c.key);
        std::string joined;
        for (const std::string& line : gLog)
            joined += (joined.empty() ? "" : "|") + line;
        EXPECT_EQ(joined, c.expected);
    }
}

TEST_F(KeyTest, ARawKeyCarriesWhatItTypesInUTF8) {
    EventHandlerRef h = nullptr;
    // Static because the handler below must capture nothing to pass as a plain function pointer.
    static std::string bytes;
    auto keep = [](EventHandlerCallRef, EventRef event, void*) -> OSStatus {
        char buffer[8] = {};
        ByteCount size = 0;
        GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof buffer, &size, buffer);
        // Assigned by the reported size, as the parameter holds bare bytes with no terminator
        // counted.
        bytes.assign(buffer, size);
        return eventNotHandledErr;
    };
    static const EventTypeSpec down = {kEventClassKeyboard, kEventRawKeyDown};
    InstallEventHandler(GetWindowEventTarget(window), keep, 1, &down, nullptr, &h);
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, "\u00e9");
    QApplication::sendEvent(WindowWidgetOf(window), &e);
    EXPECT_EQ(bytes, "\xc3\xa9") << "two bytes in the system encoding";
    RemoveEventHandler(h);
}

// The button gets its press from the text event and its release from the raw key up, and needs
// both to click. A count of exactly 1 also shows that neither was delivered twice.
TEST_F(KeyTest, SpaceOnAFocusedButtonClicksItThroughItsPressAndRelease) {
    ControlRef button = nullptr;
    ASSERT_EQ(
        CreateSystemControl(window, kSystemPushButton, HIRect{{10, 60}, {80, 28}}, CFSTR("Go"), &button),
        noErr);
    SetControlCommandID(button, 'go  ');
    static int commands = 0;
    // The static keeps its value when the test is run again in the same process, so it is reset
    // here.
    commands = 0;
    auto count = [](EventHandlerCallRef, EventRef, void*) -> OSStatus {
        ++commands;
        // Taken here, so the command goes no further than this window.
        return noErr;
    };
    static const EventTypeSpec process = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(window), count, 1, &process, nullptr, nullptr);
    QTest::keyClick(ControlWidgetOf(button), Qt::Key_Space);
    EXPECT_EQ(commands, 1);
}

} // namespace
