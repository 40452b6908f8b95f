/*
 * Drives the completing text field and its popup list with real Qt key presses and clicks in a
 * test window, then checks the text, the selection, the list's row and what reached the window.
 * The fixture builds a window with a field, an OK and a Cancel button, and a handler that counts
 * the field's events and the buttons' commands in one shared record. Tests type, expire the
 * completion delay by hand and let posted events run before they look at the counts. Later tests
 * put the same field class inside a toolbar item's view and reach it through the address field
 * functions of its window.
 */
#include "toolkit/AutoCompleteEditText.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/AddressToolbarItem.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// What reached the window: the field's events and the default button.
struct Heard {
    // These are running totals since the last reset, so a test that compares exact counts either
    // starts from SetUp's fresh record or resets it first.
    int returns = 0, changes = 0, ok = 0, cancel = 0;
    UInt32 modifiers = 0;
};
// The handler is installed without user data, so it reports here. Handlers on different windows
// therefore add to the same counts.
Heard gHeard;

// The 'Atxt' class is sorted out first; whatever else arrives is a command event, the only other
// class it is installed for. Returning noErr marks each event as handled, so it goes no further
// than this handler.
OSStatus WindowListener(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) == kEventClassAutoCompleteText) {
        if (GetEventKind(event) == kEventAutoCompleteReturnPressed) {
            gHeard.returns++;
            gHeard.modifiers = GetEventParamUInt32(event, kEventParamKeyModifiers);
        } else {
            // Only two kinds of this class are registered, so what is not return-pressed is
            // text-changed.
            gHeard.changes++;
        }
        return noErr;
    }
    // Zeroed first, so that if no command can be read the ID matches neither button and nothing is
    // counted.
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if (command.commandID == 'ok  ')
        gHeard.ok++;
    if (command.commandID == 'not!')
        gHeard.cancel++;
    return noErr;
}

std::string Str(CFStringRef s) {
    if (s == nullptr)
        return "";
    SafeStr<20000> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

// The caller releases the result. The texts are the keys, so a text given twice makes one entry,
// and all entries share a single date as their value.
CFMutableDictionaryRef MakeCache(const std::vector<const char*>& texts) {
    CFMutableDictionaryRef cache = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDateRef now = CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent());
    for (const char* text : texts) {
        CFStringRef key = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        CFDictionarySetValue(cache, key, now);
        // The dictionary's CFType callbacks retained the key when it was set, so the local
        // reference can go.
        CFRelease(key);
    }
    CFRelease(now);
    return cache;
}

class Completion : public ::testing::Test {
protected:
    // The order matters: the nib must be in the bundle before a popup is made, the view classes
    // must be registered before the field is created, and the field must sit in the window before
    // it can take the focus.
    void SetUp() override {
        std::string resources = vltest::WindowTestBundle();
        std::string nib = resources + "/AutoComplete.nib.xml";
        // The bundle may already hold the nib from an earlier test, and copy_file throws when its
        // target exists.
        if (!std::filesystem::exists(nib))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/AutoComplete.nib.xml", nib);
        UseTestAppearance();
        // A function-local static runs its initializer once per process, so the classes are
        // registered for the first test and the result is checked again by each later one.
        static bool started = [] {
            RegisterAutoCompleteViewClassesStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        // A nil value removes the key, so a setting left behind by an earlier run cannot switch
        // completion off here.
        CFPreferencesSetAppValue(CFSTR("AutoComplete"), nullptr, kCFPreferencesCurrentApplication);
        gHeard = Heard{};
        // A Rect is top, left, bottom, right: this window is 400 wide and 200 high.
        window = NewTestWindow(Rect{100, 100, 300, 500});
        ASSERT_EQ(CreateAutoCompleteEditText(view), noErr);
        HIViewAddSubview(HIViewGetRoot(window), view);
        HIRect frame{{20, 20}, {300, 22}};
        HIViewSetFrame(view, &frame);
        HIViewSetVisible(view, true);
        // The buttons are the probes for keys that leave the field: Return that gets through
        // triggers the default button's 'ok  ' and Escape the cancel button's 'not!', and the
        // listener counts both.
        CreateSystemControl(window, kSystemPushButton, HIRect{{20, 150}, {80, 28}}, CFSTR("OK"), &ok);
        SetControlCommandID(ok, 'ok  ');
        SetWindowDefaultButton(window, ok);
        CreateSystemControl(window, kSystemPushButton, HIRect{{120, 150}, {80, 28}}, CFSTR("Cancel"),
                            &cancel);
        SetControlCommandID(cancel, 'not!');
        SetWindowCancelButton(window, cancel);
        static const EventTypeSpec kHeard[] = {{kEventClassAutoCompleteText, kEventAutoCompleteReturnPressed},
                                               {kEventClassAutoCompleteText, kEventAutoCompleteTextChanged},
                                               {kEventClassCommand, kEventCommandProcess}};
        InstallEventHandler(GetWindowEventTarget(window), WindowListener, std::size(kHeard), kHeard, nullptr,
                            nullptr);
        field = GetAutoCompleteEditText(view);
        ASSERT_NE(field, nullptr);
        CFMutableDictionaryRef cache =
            MakeCache({"ftp://beta/", "ftp://Alpha/", "ftp://host10/", "ftp://host2/", "sftp://x/"});
        AutoCompleteEditTextSetCache(view, cache, AutoCompleteMatchPrefix, AutoCompleteCompareEntries);
        // The field retained the cache, so this reference is no longer needed.
        CFRelease(cache);
        SetKeyboardFocus(window, view, kControlEditTextPart);
        // Lets the events posted during setup run out now, so that they are not mixed with those
        // of the test.
        SettlePostedEvents();
    }
    void TearDown() override {
        // The preference belongs to the whole application, so a test that turned it off would
        // otherwise change the tests after it.
        CFPreferencesSetAppValue(CFSTR("AutoComplete"), nullptr, kCFPreferencesCurrentApplication);
        DisposeWindow(window);
        SettlePostedEvents();
    }
    QWidget* Edit() { return ControlWidgetOf(view); }
    std::string Text() {
        CFStringRef text = AutoCompleteEditTextCopyText(view);
        std::string s = Str(text);
        if (text != nullptr)
            CFRelease(text);
        return s;
    }
    // Empties the field without telling anyone, as code would.
    void Clear() {
        // The tag's data is a CFStringRef, so the size and address passed are those of the
        // reference, not of the characters.
        CFStringRef empty = CFSTR("");
        SetControlData(view, kControlEditTextPart, kControlEditTextCFStringTag, sizeof empty, &empty);
    }
    std::pair<int, int> Selection() {
        ControlEditTextSelectionRec s{};
        GetControlData(view, kControlEditTextPart, kControlEditTextSelectionTag, sizeof s, &s, nullptr);
        return {s.selStart, s.selEnd};
    }
    // Types and lets the clock run out: the completion the typing armed.
    void TypeAndComplete(const char* text) {
        // No popup may be showing when this is called, because the check before the delay expects
        // none. Callers that had one close it first.
        QTest::keyClicks(Edit(), text);
        EXPECT_EQ(field->ArmedTicks(), kAutoCompleteDelayTicks);
        EXPECT_EQ(field->GetPopupWindow(), nullptr) << "nothing before the delay";
        // Expires the delay at once instead of waiting, which keeps the tests quick and
        // independent of the real clock.
        field->FireCompletionTimer();
        EXPECT_EQ(field->ArmedTicks(), -1) << "one arming, one completion";
        SettlePostedEvents();
    }
    // What the field posts reaches the window only when the event loop runs, so the counts are up
    // to date only after settling.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Edit(), key, modifiers);
        SettlePostedEvents();
    }
    WindowRef window = nullptr;
    HIViewRef view = nullptr;
    ControlRef ok = nullptr, cancel = nullptr;
    AutoCompleteEditText* field = nullptr;
};

TEST_F(Completion, TypingCompletesToTheFirstMatchInOrderAndListsEveryMatch) {
    TypeAndComplete("ftp://");
    ASSERT_NE(field->GetPopupWindow(), nullptr);
    EXPECT_TRUE(IsWindowVisible(field->GetPopupWindow()));
    EXPECT_EQ(Text(), "ftp://Alpha/") << "case-insensitive order, typed part kept";
    EXPECT_EQ(Selection(), std::make_pair(6, 12)) << "only the added part is selected";
    AutoCompleteList* list = field->GetPopupList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->CountItems(), 4) << "sftp://x/ does not begin with ftp://";
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    EXPECT_FALSE(HIViewIsLatentlyVisible(list->GetScrollBar()));
    EXPECT_GE(gHeard.changes, 6) << "a text change for every typed character";
    // The popup sits under the field, as wide as its frame.
    Rect popup{}, owner{};
    // Both rectangles are in screen coordinates, so they can be compared directly. The field's
    // bottom edge is 42 points below the window's content top: 20 down plus 22 high.
    GetWindowBounds(field->GetPopupWindow(), kWindowContentRgn, &popup);
    GetWindowBounds(window, kWindowContentRgn, &owner);
    EXPECT_GE(popup.top + 5, owner.top + 20 + 22) << "the list (5 points in) starts below the field";
    // Four rows plus the 5 point margin above and below the list.
    EXPECT_NEAR(popup.bottom - popup.top, 4 * list->GetRowHeight() + 10, 1.0);
    EXPECT_FALSE(SaveWindowPicture(field->GetPopupWindow(), "completion-list").empty());
    EXPECT_FALSE(SaveWindowPicture(window, "completing-field").empty());
    // The focus stayed in the field: typing on replaces the completed part.
    QTest::keyClicks(Edit(), "h");
    EXPECT_EQ(Text(), "ftp://h");
}

TEST_F(Completion, KeysWhileTheListShows) {
    struct Step {
        Qt::Key key;
        int index;        // the list's row afterwards, -1: the list is gone
        const char* text; // the field's text afterwards
        int returns, ok, cancel;
    } steps[] = {
        {Qt::Key_Down, 1, "ftp://beta/", 0, 0, 0},
        {Qt::Key_Down, 2, "ftp://host2/", 0, 0, 0},
        {Qt::Key_End, 3, "ftp://host10/", 0, 0, 0},
        {Qt::Key_Down, 3, "ftp://host10/", 0, 0, 0}, // the last row stays
        {Qt::Key_Home, 0, "ftp://Alpha/", 0, 0, 0},
        {Qt::Key_Up, 0, "ftp://Alpha/", 0, 0, 0}, // the first row stays
        {Qt::Key_Down, 1, "ftp://beta/", 0, 0, 0},
        {Qt::Key_Return, -1, "ftp://beta/", 1, 0, 0}, // accepted, not the default button's
    };
    TypeAndComplete("ftp://");
    // Each step continues from the state the one before left, so the rows of the table cannot be
    // reordered, and the three counts are totals so far rather than per key.
    for (const Step& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        Key(step.key);
        if (step.index < 0) {
            EXPECT_EQ(field->GetPopupWindow(), nullptr);
        } else {
            ASSERT_NE(field->GetPopupList(), nullptr);
            EXPECT_EQ(field->GetPopupList()->GetSelectedIndex(), step.index);
            EXPECT_EQ(Selection().first, 6) << "the typed part stays unselected";
        }
        EXPECT_EQ(Text(), step.text);
        EXPECT_EQ(gHeard.returns, step.returns);
        EXPECT_EQ(gHeard.ok, step.ok);
        EXPECT_EQ(gHeard.cancel, step.cancel);
    }
}

TEST_F(Completion, EscapeTabAndBackspaceCloseTheList) {
    // Escape closes the list and goes no further.
    TypeAndComplete("ftp://");
    Key(Qt::Key_Escape);
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    EXPECT_EQ(gHeard.cancel, 0);
    // Escape takes away only the list; the completed text stays in the field.
    EXPECT_EQ(Text(), "ftp://Alpha/");
    // Without the list Escape is the window's.
    Key(Qt::Key_Escape);
    EXPECT_EQ(gHeard.cancel, 1);
    // Backspace closes it and deletes the completed part; no completion follows.
    Clear();
    // Both host entries match, and host2 is filled in because it sorts before host10. The part
    // from offset 7 on is selected, so one Backspace removes all of "ost2/".
    TypeAndComplete("ftp://h");
    EXPECT_EQ(Text(), "ftp://host2/");
    Key(Qt::Key_Backspace);
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    EXPECT_EQ(Text(), "ftp://h");
    // If deleting armed the delay, the part just removed would be filled in again half a second
    // later.
    EXPECT_EQ(field->ArmedTicks(), -1);
    // Tab closes it and moves the focus on.
    TypeAndComplete("o");
    ASSERT_NE(field->GetPopupWindow(), nullptr);
    Key(Qt::Key_Tab);
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    ControlRef focus = nullptr;
    GetKeyboardFocus(window, &focus);
    EXPECT_NE(focus, view);
}

TEST_F(Completion, ReturnWithoutTheListGoesOnUnlessTheFieldKeepsIt) {
    // The delay is armed but not expired here, so there is no list and Return is not taken for
    // accepting a row.
    QTest::keyClicks(Edit(), "abc");
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(gHeard.returns, 1);
    // Masked, because only the shift bit matters and other bits may be set as well.
    EXPECT_EQ(gHeard.modifiers & shiftKey, UInt32(shiftKey));
    EXPECT_EQ(gHeard.ok, 1) << "an ordinary field leaves Return to the window";
    field->SetConsumeReturn(true);
    // The field still posts return-pressed, which makes two, but the key stops there and the OK
    // count stays at one.
    Key(Qt::Key_Enter);
    EXPECT_EQ(gHeard.returns, 2);
    EXPECT_EQ(gHeard.ok, 1);
    EXPECT_EQ(Text(), "abc");
}

TEST_F(Completion, NoMatchNoCaseFoldNoEqualTextAndThePreferenceOff) {
    struct Case {
        const char* typed;
        bool listed;
    } cases[] = {{"ftp://a", false}, {"ftp://beta/", false}, {"zzz", false}, {"ftp://b", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field->HidePopup();
        Clear();
        TypeAndComplete(c.typed);
        EXPECT_EQ(field->GetPopupWindow() != nullptr, c.listed);
    }
    // A character typed and deleted before the delay: nothing to match.
    field->HidePopup();
    Clear();
    QTest::keyClicks(Edit(), "f");
    Key(Qt::Key_Backspace);
    // An empty text is a prefix of every entry, so without a case of its own an emptied field
    // would list the whole cache.
    field->FireCompletionTimer();
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    EXPECT_EQ(Text(), "");
    // The preference off: no list, but the changes are still told.
    SetAppPrefBoolean(String255("AutoComplete"), kCFPreferencesCurrentApplication, false);
    gHeard.changes = 0;
    // The helper still expects the delay to be armed, so the preference is applied when the
    // completion is due and not while typing.
    TypeAndComplete("ftp://");
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    EXPECT_EQ(Text(), "ftp://");
    EXPECT_EQ(gHeard.changes, 6);
}

TEST_F(Completion, TheCompletionWaitsHalfASecondAfterTheLastKey) {
    // The real clock, once: typing re-arms, and nothing shows before the
    // half second after the last key.
    QElapsedTimer clock;
    QTest::keyClicks(Edit(), "ftp:");
    clock.start();
    // Stops at half the delay, so the next key falls while the first arming is still running.
    while (clock.elapsed() < 250)
        RunCurrentEventLoop(0.02);
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    QTest::keyClicks(Edit(), "/");
    clock.restart();
    // The limit of five seconds turns a list that does not come into a failed check instead of an
    // endless loop.
    while (field->GetPopupWindow() == nullptr && clock.elapsed() < 5000)
        RunCurrentEventLoop(0.02);
    EXPECT_NE(field->GetPopupWindow(), nullptr);
    // The delay of 30 ticks is 500 ms; 20 ms are allowed for timer slack. Had the last key not
    // armed it anew, the list would come about 250 ms after that key and fail here.
    EXPECT_GE(clock.elapsed(), 480);
    EXPECT_EQ(Text(), "ftp://Alpha/");
}

TEST_F(Completion, SetTextTellsTheChangeAndAPasteLosesNoText) {
    AutoCompleteEditTextSetText(view, CFSTR("http://example.com/"));
    SettlePostedEvents();
    EXPECT_EQ(gHeard.changes, 1);
    EXPECT_EQ(Text(), "http://example.com/");
    // A pasted line break or NUL becomes a hyphen, with one beep, and the
    // rest of a long text stays.
    Clear();
    UInt32 beeps = AlertSoundPlayCount();
    std::string longURL = "http://h/" + std::string(10000, 'a');
    // The NUL is appended separately because fromUtf8 on a C string stops at the first one. CR, LF
    // and NUL each turn into a hyphen, hence "a-b-c-".
    QApplication::clipboard()->setText(QString::fromUtf8("a\rb\nc") + QChar(0) +
                                       QString::fromStdString(longURL));
    QTest::keyClick(Edit(), Qt::Key_V, Qt::ControlModifier);
    SettlePostedEvents();
    EXPECT_EQ(Text(), "a-b-c-" + longURL);
    // Three characters were replaced, yet the alert sounds once for the paste, not once for each.
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    EXPECT_GE(gHeard.changes, 2) << "the paste is a change too";
    // A completion of a 10,000-character text works and selects nothing it
    // cannot tell.
    CFStringRef longKey =
        CFStringCreateWithCString(nullptr, (longURL + "/end").c_str(), kCFStringEncodingUTF8);
    CFMutableDictionaryRef cache = MakeCache({});
    CFDictionarySetValue(cache, longKey, longKey);
    field->SetCache(cache, AutoCompleteMatchPrefix, AutoCompleteCompareEntries);
    CFRelease(cache);
    CFRelease(longKey);
    Clear();
    QApplication::clipboard()->setText(QString::fromStdString(longURL));
    QTest::keyClick(Edit(), Qt::Key_V, Qt::ControlModifier);
    // The pasted text plus this slash is a prefix of the only entry, so just "end" is added.
    TypeAndComplete("/");
    EXPECT_EQ(Text(), longURL + "/end");
}

TEST_F(Completion, TheListScrollsTenRowsAtATime) {
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i)
        names.push_back("host" + std::to_string(i));
    // These pointers refer to the strings in names, so they are collected only after that vector
    // has stopped growing; growth could move the strings and leave the pointers dangling.
    std::vector<const char*> texts;
    for (const std::string& n : names)
        texts.push_back(n.c_str());
    CFMutableDictionaryRef cache = MakeCache(texts);
    field->SetCache(cache, AutoCompleteMatchPrefix, AutoCompleteCompareEntries);
    CFRelease(cache);
    TypeAndComplete("host");
    AutoCompleteList* list = field->GetPopupList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Text(), "host0");
    float row = list->GetRowHeight();
    HIRect bounds{};
    HIViewGetBounds(list->GetView(), &bounds);
    EXPECT_NEAR(bounds.size.height, 10 * row, 1.0) << "ten rows show";
    EXPECT_TRUE(HIViewIsLatentlyVisible(list->GetScrollBar()));
    EXPECT_LT(list->GetRowsRect().size.width, bounds.size.width) << "the scroll bar takes its width";
    // Past the last visible row the list scrolls the highlighted row's bottom
    // to its bottom; back up past the top it does not follow.
    for (int i = 0; i < 12; ++i)
        Key(Qt::Key_Down);
    EXPECT_EQ(list->GetSelectedIndex(), 12);
    EXPECT_NEAR(list->GetScrollOffset(), 13 * row - bounds.size.height, 1.0);
    for (int i = 0; i < 12; ++i)
        Key(Qt::Key_Up);
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    EXPECT_NEAR(list->GetScrollOffset(), 13 * row - bounds.size.height, 1.0);
    // A wheel step is 20 points, never past either end.
    list->MouseWheelMoved(HIPoint{5, 5}, 0, 20);
    EXPECT_NEAR(list->GetScrollOffset(), 13 * row - bounds.size.height - 20, 1.0);
    // Sent to the field, which hands the wheel on to its list. Fifty steps add up to 1000 points,
    // more than the rows left below, so the offset has to stop at its maximum.
    for (int i = 0; i < 50; ++i)
        field->MouseWheelMoved(HIPoint{5, 5}, 0, -20);
    // The end of the range is the height of all 25 rows less the view's height cut to a whole
    // number.
    EXPECT_NEAR(list->GetScrollOffset(), 25 * row - SInt32(bounds.size.height), 1.0);
    EXPECT_FALSE(SaveWindowPicture(field->GetPopupWindow(), "completion-list-scrolled").empty());
}

TEST_F(Completion, ClicksInTheListAndInTheWindow) {
    TypeAndComplete("ftp://");
    AutoCompleteList* list = field->GetPopupList();
    ASSERT_NE(list, nullptr);
    QWidget* rows = ControlWidgetOf(list->GetView());
    float row = list->GetRowHeight();
    // A click below the last row changes nothing.
    QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier, QPoint(20, int(4 * row + 3)));
    SettlePostedEvents();
    EXPECT_EQ(Text(), "ftp://Alpha/");
    // Half a row is added to aim at the middle of row 2, so rounding to whole pixels cannot land
    // on a neighbour.
    QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier, QPoint(20, int(2 * row + row / 2)));
    SettlePostedEvents();
    EXPECT_EQ(Text(), "ftp://host2/");
    EXPECT_EQ(Selection().first, 6);
    // A single click only fills in the text; accepting takes the double click below.
    EXPECT_EQ(gHeard.returns, 0);
    QTest::mouseDClick(rows, Qt::LeftButton, Qt::NoModifier, QPoint(20, int(1 * row + row / 2)));
    SettlePostedEvents();
    EXPECT_EQ(Text(), "ftp://beta/");
    EXPECT_EQ(gHeard.returns, 1);
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    // A press anywhere in the field's window closes the list, and the
    // button pressed still acts.
    SetKeyboardFocus(window, view, kControlEditTextPart);
    Clear();
    TypeAndComplete("ftp://");
    ASSERT_NE(field->GetPopupWindow(), nullptr);
    // The one press does two things: it closes the list and still reaches Cancel, whose command is
    // counted.
    QTest::mouseClick(ControlWidgetOf(cancel), Qt::LeftButton);
    SettlePostedEvents();
    EXPECT_EQ(field->GetPopupWindow(), nullptr);
    EXPECT_EQ(gHeard.cancel, 1);
}

TEST_F(Completion, ScreenReadersHearTheListAsAList) {
    TypeAndComplete("ftp://");
    AutoCompleteList* list = field->GetPopupList();
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(list->GetView()));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::List);
    EXPECT_EQ(access->text(QAccessible::Name), "Completions");
}

// The address field: the toolbar item's view and the window's functions.
class AddressField : public Completion {
protected:
    // Does by hand what a toolbar would: builds the item from a dictionary of descriptions keyed
    // by identifier, then sends it the create-custom-view event and takes the view from the
    // event's parameter. The caller owns the item and releases it.
    HIViewRef MakeItemView(HIToolbarItemRef& item) {
        CFMutableDictionaryRef items = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
        CFMutableDictionaryRef description = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(description, CFSTR("Label"), CFSTR("Address"));
        CFStringRef identifier =
            CFStringCreateWithCString(nullptr, kAddressToolbarItemIdentifier, kCFStringEncodingUTF8);
        CFDictionarySetValue(items, identifier, description);
        CFRelease(identifier);
        CFRelease(description);
        EXPECT_EQ(CreateAddressToolbarItem(items, item), noErr);
        CFRelease(items);
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassToolbarItem, kEventToolbarItemCreateCustomView, 0, 0, &event);
        EXPECT_EQ(SendEventToEventTarget(event, HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(item))),
                  noErr);
        // Read before the event is released, since its parameters go with it.
        HIViewRef container = GetEventParamControlRef(event, kEventParamControlRef);
        ReleaseEvent(event);
        return container;
    }
};

TEST_F(AddressField, TheItemHoldsAFieldThatKeepsReturnAndCompletesFromTheCache) {
    HIToolbarItemRef item = nullptr;
    HIViewRef container = MakeItemView(item);
    ASSERT_NE(container, nullptr);
    // A second window is used so that the fixture's stays one without an address field, for the
    // checks of the negative answers.
    WindowRef browser = NewTestWindow(Rect{100, 100, 300, 600});
    static const EventTypeSpec kHeard[] = {{kEventClassAutoCompleteText, kEventAutoCompleteReturnPressed},
                                           {kEventClassAutoCompleteText, kEventAutoCompleteTextChanged},
                                           {kEventClassCommand, kEventCommandProcess}};
    InstallEventHandler(GetWindowEventTarget(browser), WindowListener, std::size(kHeard), kHeard, nullptr,
                        nullptr);
    HIViewAddSubview(HIViewGetRoot(browser), container);
    ControlRef okButton = nullptr;
    CreateSystemControl(browser, kSystemPushButton, HIRect{{20, 150}, {80, 28}}, CFSTR("OK"), &okButton);
    SetControlCommandID(okButton, 'ok  ');
    SetWindowDefaultButton(browser, okButton);
    // Sizes: at least 50 wide, 24 high; the field 7 in from each side,
    // 16 high, centred.
    EventRef sizes = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlGetSizeConstraints, 0, 0, &sizes);
    SetEventParamControlRef(sizes, kEventParamDirectObject, container);
    SendEventToEventTarget(sizes, GetControlEventTarget(container));
    EXPECT_EQ(GetEventParamHISize(sizes, kEventParamMinimumSize).width, 50);
    EXPECT_EQ(GetEventParamHISize(sizes, kEventParamMinimumSize).height, 24);
    EXPECT_EQ(GetEventParamHISize(sizes, kEventParamMaximumSize).height, 24);
    ReleaseEvent(sizes);
    // The 301 wide view leaves 287 for the field after 7 on each side, and the 24 high one leaves
    // 8 to share, so the field starts 4 down.
    HIRect frame{{10, 10}, {301, 24}};
    HIViewSetFrame(container, &frame);
    ControlRef addressField = nullptr;
    ASSERT_EQ(GetAddressField(browser, addressField), noErr);
    HIRect fieldFrame{};
    HIViewGetFrame(addressField, &fieldFrame);
    EXPECT_EQ(fieldFrame.size.width, 301 - 14);
    EXPECT_EQ(fieldFrame.size.height, 16);
    EXPECT_NEAR(fieldFrame.origin.x, 7, 0.5);
    EXPECT_EQ(fieldFrame.origin.y, 4);
    // The window's functions.
    EXPECT_TRUE(HasAddressField(browser));
    EXPECT_TRUE(IsAddressField(browser, addressField));
    EXPECT_FALSE(IsAddressField(browser, okButton));
    EXPECT_FALSE(HasAddressField(window));
    // For a window without an address field the result is an empty string and not nil, so it is
    // released like any other; CFRelease must not be given nil.
    CFStringRef none = CopyAddressFieldText(window);
    EXPECT_EQ(Str(none), "");
    CFRelease(none);
    CFMutableDictionaryRef cache = MakeCache({"ftp://files.example.com/pub/", "ftp://fish/"});
    SetAddressFieldCache(browser, cache, AutoCompleteMatchPrefix, AutoCompleteCompareEntries);
    CFRelease(cache);
    SetAddressFieldText(browser, CFSTR("ftp://old/"));
    FocusAddressField(browser);
    EXPECT_EQ(Selection(), std::make_pair(0, 0)) << "this window's field is not the fixture's";
    ControlEditTextSelectionRec all{};
    GetControlData(addressField, kControlEditTextPart, kControlEditTextSelectionTag, sizeof all, &all,
                   nullptr);
    EXPECT_EQ(all.selStart, 0);
    EXPECT_EQ(all.selEnd, 10);
    // Real typing: the first match, selected, with the list; Return opens
    // without reaching the default button.
    gHeard = Heard{};
    QTest::keyClicks(ControlWidgetOf(addressField), "ftp://fi");
    GetAutoCompleteEditText(addressField)->FireCompletionTimer();
    SettlePostedEvents();
    CFStringRef text = CopyAddressFieldText(browser);
    EXPECT_EQ(Str(text), "ftp://files.example.com/pub/");
    CFRelease(text);
    ASSERT_NE(GetAutoCompleteEditText(addressField)->GetPopupWindow(), nullptr);
    EXPECT_FALSE(
        SaveWindowPicture(GetAutoCompleteEditText(addressField)->GetPopupWindow(), "address-field-list")
            .empty());
    QTest::keyClick(ControlWidgetOf(addressField), Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(gHeard.returns, 1);
    EXPECT_EQ(gHeard.ok, 0);
    // The first Return accepted the row and closed the list. This one finds no list, so it shows
    // that the item's field keeps Return for itself.
    QTest::keyClick(ControlWidgetOf(addressField), Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(gHeard.returns, 2);
    EXPECT_EQ(gHeard.ok, 0) << "never the default button's";
    // Screen readers hear the field by the item's label.
    EXPECT_EQ(ControlWidgetOf(addressField)->accessibleName(), "Address");
    DisposeWindow(browser);
    CFRelease(item);
}

} // namespace
