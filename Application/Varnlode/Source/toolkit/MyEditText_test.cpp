/*
 * Drives the edit-text filters with key events and clipboard pastes sent to the real widgets, in a
 * window with a single-line field, a multi-line field and a default button. The fixture builds
 * that window anew for each test, while plain handler functions count the field changes and
 * commands that reach them. Changes are posted, so a test has to run the event loop before it
 * reads their count; typed text and the button's command are checked straight after the key. The
 * later tests put a recording filter in front of the real one and check selections and password
 * text.
 */
#include "toolkit/MyEditText.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/MyStrings.h"
#include "toolkit/MyEventParams.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// Outside the fixture because CountChange is a plain function, installed with no user data to
// reach an object by.
int gChanges = 0;
OSStatus CountChange(EventHandlerCallRef, EventRef, void*) {
    gChanges++;
    return noErr;
}

class EditTextTest : public ::testing::Test {
protected:
    // Order matters: the controls need the window, the filters and handlers need the controls, and
    // the change count is zeroed last so that nothing counted during the set-up remains in it.
    void SetUp() override {
        UseTestAppearance();
        Rect bounds{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &bounds, &window), noErr);
        // The two flags are password, then multi-line: false, false here and false, true for the
        // next field.
        CreateEditUnicodeTextControl(window, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &single);
        CreateEditUnicodeTextControl(window, HIRect{{10, 40}, {200, 80}}, nullptr, false, true, &multi);
        CreateSystemControl(window, kSystemPushButton, HIRect{{10, 130}, {80, 24}}, CFSTR("OK"), &ok);
        // With a command ID the button's press becomes a command event, which is how the tests see
        // that Return reached the window.
        SetControlCommandID(ok, 'ok  ');
        SetWindowDefaultButton(window, ok);
        InstallEditTextFilters(single);
        InstallEditTextFilters(multi);
        static const EventTypeSpec kChanged = {kEventClassTextField, kEventTextDidChange};
        InstallEventHandler(GetControlEventTarget(single), CountChange, 1, &kChanged, nullptr, nullptr);
        InstallEventHandler(GetControlEventTarget(multi), CountChange, 1, &kChanged, nullptr, nullptr);
        ShowWindow(window);
        gChanges = 0;
    }
    void TearDown() override { DisposeWindow(window); }
    std::string Text(ControlRef c) {
        SafeStr<2502> s;
        GetControlTextString(c, s);
        return s.Str();
    }
    // Goes through the widget's own Ctrl+V, not a text setter, so that the field's handling of a
    // paste runs. The clipboard's earlier text is lost.
    void Paste(ControlRef c, const char* text) {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        QTest::keyClick(ControlWidgetOf(c), Qt::Key_V, Qt::ControlModifier);
    }
    WindowRef window = nullptr;
    ControlRef single = nullptr, multi = nullptr, ok = nullptr;
};

// The pasted text has two breaks, one CR and one LF, yet the beep count may rise by one only: the
// beep is per paste, not per break.
TEST_F(EditTextTest, ASingleLineFieldTurnsPastedLineBreaksIntoHyphensWithOneBeep) {
    UInt32 beeps = AlertSoundPlayCount();
    Paste(single, "a\rb\nc");
    EXPECT_EQ(Text(single), "a-b-c");
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    Paste(multi, "a\rb\nc");
    EXPECT_NE(Text(multi).find('\n'), std::string::npos);
    // Still compared with the count from before the first paste, so the multi-line paste must have
    // added no beep.
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
}

int gOk = 0;
// Counts every processed command without looking at its ID. Answering noErr marks the command as
// handled.
OSStatus CountOk(EventHandlerCallRef, EventRef, void*) {
    gOk++;
    return noErr;
}

TEST_F(EditTextTest, ReturnIsTheWindowsInASingleLineFieldAndTextInAMultiLineOne) {
    static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(window), CountOk, 1, &kProcess, nullptr, nullptr);
    QTest::keyClicks(ControlWidgetOf(single), "ab");
    QTest::keyClick(ControlWidgetOf(single), Qt::Key_Return);
    EXPECT_EQ(Text(single), "ab");
    EXPECT_EQ(gOk, 1) << "the default button got the key";
    QTest::keyClicks(ControlWidgetOf(multi), "x");
    QTest::keyClick(ControlWidgetOf(multi), Qt::Key_Return);
    // In the multi-line field Return reads back as a line feed, and the command count on the next
    // line must stay at 1.
    EXPECT_EQ(Text(multi), "x\n");
    EXPECT_EQ(gOk, 1);
    // One posted change per key, blocked keys included.
    for (int i = 0; i < 20; ++i)
        RunCurrentEventLoop(0.01); // the earlier keys' changes
    // Zeroed only after the loop above has run 20 turns of 0.01 s. Otherwise late changes from the
    // keys typed so far would be counted with the two below.
    gChanges = 0;
    QTest::keyClick(ControlWidgetOf(single), Qt::Key_C);
    QTest::keyClick(ControlWidgetOf(single), Qt::Key_Return);
    // One change per key, blocked or not; they are posted, so they arrive
    // once the loop runs.
    for (int i = 0; i < 500 && gChanges < 2; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(gChanges, 2);
}

// What the program's key filter saw of the last key.
SInt16 gSeenChar = -1;
// Takes the character before passing the pointers on, since the real filter could change what they
// point to, and returns that filter's answer so the field behaves as usual.
ControlKeyFilterResult RecordingFilter(ControlRef control, SInt16* keyCode, SInt16* charCode,
                                       EventModifiers* modifiers) {
    gSeenChar = *charCode;
    return EditTextKeyFilter(control, keyCode, charCode, modifiers);
}

TEST_F(EditTextTest, EveryLetterTypesAndOnlyReturnAndEnterCountAsThem) {
    ControlKeyFilterUPP filter = RecordingFilter;
    // Takes the place of the key filter the fixture installed; the real one still runs, called
    // from RecordingFilter.
    SetControlData(single, 0, kControlEditTextKeyFilterTag, sizeof filter, &filter);
    static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
    gOk = 0;
    InstallEventHandler(GetWindowEventTarget(window), CountOk, 1, &kProcess, nullptr, nullptr);
    // Letters whose code point's low byte is a control code (č U+010D,
    // ă U+0103, Ѝ U+040D, ญ U+0E0D), one beyond the basic plane, and ASCII.
    struct Case {
        const char* text;
        // The first UTF-8 byte, as a positive number. For U+010D the bytes are C4 8D, so the
        // filter must see 0xC4 (196), not the low byte 0x0D, which equals Return's 13.
        SInt16 seen;
    } letters[] = {{"\xC4\x8D", 0xC4},     {"\xC4\x83", 0xC4},         {"\xD0\x8D", 0xD0},
                   {"\xE0\xB8\x8D", 0xE0}, {"\xF0\x9D\x84\x9E", 0xF0}, {"k", 'k'}};
    std::string typed;
    for (const Case& c : letters) {
        QString text = QString::fromUtf8(c.text);
        // Key code 0 leaves the text as the only sign of what was typed.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(ControlWidgetOf(single), &press);
        EXPECT_EQ(gSeenChar, c.seen) << c.text;
        typed += c.text;
    }
    // All six characters must be there, so none was swallowed as a Return or Enter.
    EXPECT_EQ(Text(single), typed);
    EXPECT_EQ(gOk, 0);
    // Ctrl+M (a carriage return as the desktop's text) is no Return; the
    // Return and Enter keys are, and the window's default button has them.
    QKeyEvent ctrlM(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier, QStringLiteral("\r"));
    QApplication::sendEvent(ControlWidgetOf(single), &ctrlM);
    EXPECT_EQ(gSeenChar, 'm');
    EXPECT_EQ(gOk, 0);
    QTest::keyClick(ControlWidgetOf(single), Qt::Key_Return);
    EXPECT_EQ(gSeenChar, 13);
    QTest::keyClick(ControlWidgetOf(single), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(gSeenChar, 3);
    // One command for Return (13) and one for the keypad's Enter (3); Ctrl+M added none.
    EXPECT_EQ(gOk, 2);
    EXPECT_EQ(Text(single), typed);
}

TEST_F(EditTextTest, SelectionsAndSelectedText) {
    SetControlTextString(single, String255("hello"));
    SafeStr<255> selected;
    ControlEditTextSelectionRec none{2, 2};
    SetControlData(single, 0, kControlEditTextSelectionTag, sizeof none, &none);
    GetEditTextSelectedText(single, selected);
    EXPECT_EQ(selected.Str(), "");
    EXPECT_FALSE(EditTextHasSelection(single));
    // Offsets lie between characters and the end is exclusive: 1 to 4 of "hello" is "ell". Equal
    // offsets, as in 2 to 2 above, are a bare caret.
    ControlEditTextSelectionRec some{1, 4};
    SetControlData(single, 0, kControlEditTextSelectionTag, sizeof some, &some);
    GetEditTextSelectedText(single, selected);
    EXPECT_EQ(selected.Str(), "ell");
    EXPECT_FALSE(IsEditTextSelectionAtStart(single));
    EXPECT_TRUE(IsEditTextSingleLine(single));
    EXPECT_FALSE(IsEditTextSingleLine(multi));
    EXPECT_FALSE(IsEditTextSingleLine(ok));

    // Longer than a 255-byte Pascal string can carry, hence the CFString, and longer than the
    // 32767 a signed 16-bit offset can hold.
    std::string longText(40000, 'x');
    CFStringRef longString = CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8);
    HIViewSetText(single, longString);
    CFRelease(longString);
    SelectAllEditText(single);
    // Starts at -1 so that a call that writes nothing cannot pass for a selection from 0.
    SInt32 start = -1, end = -1;
    GetEditTextSelection(single, start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 32767);
}

TEST_F(EditTextTest, PasswordTextIsKeptApart) {
    ControlRef password = nullptr;
    CreateEditUnicodeTextControl(window, HIRect{{10, 160}, {200, 24}}, nullptr, true, false, &password);
    SetControlPasswordString(password, String255("s3cret"));
    SafeStr<255> text;
    GetControlPasswordString(password, text);
    EXPECT_EQ(text.Str(), "s3cret");
    // The buffer still holds "s3cret" here, so the getter has to empty it, not merely leave it
    // alone.
    GetControlTextString(password, text);
    EXPECT_EQ(text.Str(), "") << "the plain text of a password field is not given out";
    GetControlPasswordString(single, text);
    EXPECT_EQ(text.Str(), "");
}

} // namespace
