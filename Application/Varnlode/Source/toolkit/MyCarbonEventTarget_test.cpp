/*
 * Sends commands and key clicks to an event target on a real window and checks which hook runs,
 * with what values, and what status comes back. The fixture puts a recording target on the window,
 * and the recorder notes a command's ID before it answers, so refused commands show up in its
 * lists as well. Tests clear or compare those lists between steps, because the lists keep growing
 * for as long as the fixture lives. The plain tests need no window: they hand the free helper
 * functions a command or an event built on the spot.
 */
#include "toolkit/MyCarbonEventTarget.h"

#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "core/MyStrings.h"
#include "toolkit/MyEventParams.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what reaches its hooks; commands whose ID is 'deny' are disabled.
class Recorder : public MyCarbonEventTarget {
public:
    // Answers true even for 'deny', so a disabled command still counts as a handled update.
    // ProcessMenuCommandIfEnabled therefore answers noErr for it and yet performs nothing.
    Boolean UpdateCommandStatus(HICommandExtended& command) override {
        updates.push_back(command.commandID);
        SetCommandSourceEnabled(command, command.commandID != 'deny');
        return true;
    }
    // The ID is stored before the answer is chosen: 'pass' is recorded and then refused, which the
    // sender sees as eventNotHandledErr.
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32) override {
        commands.push_back(command.commandID);
        lastModifiers = modifiers;
        return command.commandID != 'pass';
    }
    std::vector<UInt32> updates, commands;
    // Starts at a value that no test expects, so an expected 0 proves that HandleCommand ran.
    UInt32 lastModifiers = 0xFFFF;
};

class EventTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        Rect bounds{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowCloseBoxAttribute, &bounds, &window), noErr);
        recorder = new Recorder;
        // The recorder is heap-made because Destroy frees it; a member object could not be ended
        // that way.
        ASSERT_EQ(recorder->Init(GetWindowEventTarget(window)), noErr);
        ShowWindow(window);
        SelectWindow(window);
    }
    void TearDown() override {
        // Destroy comes first because it removes the handler from the window's event target, which
        // must still exist. It also frees the recorder, so no delete follows.
        recorder->Destroy();
        DisposeWindow(window);
    }
    WindowRef window = nullptr;
    Recorder* recorder = nullptr;
};

// Builds a command event with the three parameters the target's handler reads and answers the
// status of the send. A time of 0 stands for the current time, which is why GetHandledEventTime is
// above 0 afterwards. The event still belongs to this function after the send and is released
// here.
OSStatus SendCommand(EventTargetRef target, EventKind kind, const HICommandExtended& command,
                     UInt32 modifiers, UInt32 context) {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kind, 0, 0, &event);
    SetEventParamHICommand(event, kEventParamDirectObject, command);
    SetEventParamUInt32(event, kEventParamKeyModifiers, modifiers);
    SetEventParamUInt32(event, kEventParamMenuContext, context);
    OSStatus err = SendEventToEventTarget(event, target);
    ReleaseEvent(event);
    return err;
}

TEST_F(EventTargetTest, KeyEquivalentsReachTheHookWithOnlyTheExtraKeysHeld) {
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    MenuItemIndex saveAs = 0, close = 0;
    AppendMenuItemTextWithCFString(menu, CFSTR("Save As"), 0, 'svas', &saveAs);
    SetMenuItemCommandKey(menu, saveAs, false, 'S');
    // The command key is implied in a menu equivalent, so Save As becomes Command-Shift-S while
    // Close below is plain Command-W.
    SetMenuItemModifiers(menu, saveAs, kMenuShiftModifier);
    AppendMenuItemTextWithCFString(menu, CFSTR("Close"), 0, 'clos', &close);
    SetMenuItemCommandKey(menu, close, false, 'W');
    InstallMenuKeyEquivalents(menu);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers held;
        UInt32 command, modifiers;
    } cases[] = {
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 'svas', 0},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, 'svas', optionKey},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, 'clos', shiftKey},
        {Qt::Key_W, Qt::ControlModifier | Qt::MetaModifier, 'clos', controlKey},
    };
    // Qt's Control modifier plays the command key here and Meta the control key.
    // Command-Shift-Option-S minus the equivalent's Command-Shift leaves optionKey;
    // Command-Shift-W minus Command leaves shiftKey.
    for (const Case& c : cases) {
        recorder->commands.clear();
        QTest::keyClick(WindowWidgetOf(window), c.key, c.held);
        // Demands exactly one command before the modifiers are looked at, since lastModifiers
        // could otherwise be left from the case before.
        ASSERT_EQ(recorder->commands, std::vector<UInt32>{c.command});
        EXPECT_EQ(recorder->lastModifiers, c.modifiers);
    }
    // The same item chosen with the mouse keeps every key held.
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = 'svas';
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = saveAs;
    // Menu context 0 does not mark the item as matched by key, so cmdKey arrives unreduced
    // although it belongs to the item's equivalent.
    SendCommand(GetWindowEventTarget(window), kEventCommandProcess, command, cmdKey, 0);
    EXPECT_EQ(recorder->lastModifiers, UInt32(cmdKey));
    RemoveMenuKeyEquivalents(menu);
    ReleaseMenu(menu);
}

TEST_F(EventTargetTest, HooksDecideWhetherTheEventTravelsOn) {
    // Init registers for command events alone, so showing and selecting the window in SetUp has
    // not touched the time.
    EXPECT_EQ(recorder->GetHandledEventTime(), -1.0);
    HICommandExtended command{};
    command.commandID = 'pass';
    EXPECT_EQ(SendCommand(recorder->GetEventTarget(), kEventCommandProcess, command, 0, 0),
              eventNotHandledErr);
    command.commandID = 'take';
    EXPECT_EQ(SendCommand(recorder->GetEventTarget(), kEventCommandProcess, command, 0, 0), noErr);
    EXPECT_GT(recorder->GetHandledEventTime(), 0.0);
    // A kind the base does not know calls no hook.
    recorder->commands.clear();
    recorder->updates.clear();
    // Init registers kinds 1 and 2 of the command class, so kind 3 is not among them.
    EXPECT_EQ(SendCommand(recorder->GetEventTarget(), 3, command, 0, 0), eventNotHandledErr);
    EXPECT_TRUE(recorder->commands.empty());
    EXPECT_TRUE(recorder->updates.empty());
    // Types removed are no longer heard; added again, they are.
    EXPECT_EQ(recorder->RemoveEventType(kEventClassCommand, kEventCommandProcess), noErr);
    // The same 'take' command was answered noErr above, so the changed answer comes from the
    // registration and not from the hook.
    EXPECT_EQ(SendCommand(recorder->GetEventTarget(), kEventCommandProcess, command, 0, 0),
              eventNotHandledErr);
    EXPECT_EQ(recorder->AddEventType(kEventClassCommand, kEventCommandProcess), noErr);
    EXPECT_EQ(SendCommand(recorder->GetEventTarget(), kEventCommandProcess, command, 0, 0), noErr);
}

// SegmentEnableHook is a plain function pointer without a context argument, so what it receives is
// kept in globals.
SInt32 gSegmentCalls = 0;
UInt32 gSegmentIndex = 0;
// Starts true so that the false expected later can come from the call alone.
Boolean gSegmentEnabled = true;
void RecordSegment(HIViewRef, UInt32 index, Boolean enabled) {
    gSegmentCalls++;
    gSegmentIndex = index;
    gSegmentEnabled = enabled;
}

TEST_F(EventTargetTest, TheFirstSourceBitSetChoosesWhatIsEnabled) {
    MenuRef menu = nullptr;
    CreateNewMenu(2, 0, &menu);
    MenuItemIndex item = 0;
    AppendMenuItemTextWithCFString(menu, CFSTR("Item"), 0, 'item', &item);
    ControlRef button = nullptr;
    CreateSystemControl(window, kSystemPushButton, HIRect{{0, 0}, {80, 20}}, CFSTR("B"), &button);
    HIToolbarItemRef toolbarItem = nullptr;
    HIToolbarItemCreate(CFSTR("com.example.item"), 0, &toolbarItem);

    HICommandExtended command{};
    command.attributes = 0;
    SetCommandSourceEnabled(command, false); // nothing to act on

    // Bits 0x1 and 0x2 are both set, and the source is filled in as a menu item: the lower bit
    // decides.
    command.attributes = kHICommandFromMenu | kHICommandFromControl;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = item;
    SetCommandSourceEnabled(command, false);
    EXPECT_FALSE(IsMenuItemEnabled(menu, item));
    EXPECT_TRUE(IsControlEnabled(button));

    // The members of the source share storage, so the menu's words are cleared before the control
    // is written.
    command = HICommandExtended{};
    command.attributes = kHICommandFromControl;
    command.source.control = button;
    SetCommandSourceEnabled(command, false);
    EXPECT_FALSE(IsControlEnabled(button));
    SafeStr<255> text;
    text = "Renamed";
    SetCommandSourceText(command, text);
    // The copied title belongs to the caller, hence the CFRelease below.
    CFStringRef title = HIViewCopyText(button);
    EXPECT_EQ(CFStringCompare(title, CFSTR("Renamed"), 0), kCFCompareEqualTo);
    CFRelease(title);

    // A toolbar item travels in the same first source word as a control, so it is stored through
    // the control member with a cast.
    command.attributes = kCommandFromToolbarItem;
    command.source.control = reinterpret_cast<ControlRef>(toolbarItem);
    SetCommandSourceEnabled(command, false);
    EXPECT_FALSE(HIToolbarItemIsEnabled(toolbarItem));

    SegmentEnableHook = RecordSegment;
    command = HICommandExtended{};
    command.attributes = kCommandFromSegment;
    // The button serves as the view of the segment source; RecordSegment ignores it and keeps the
    // index, 3.
    SetSegmentSource(command, button, 3);
    SetCommandSourceEnabled(command, false);
    EXPECT_EQ(gSegmentCalls, 1);
    EXPECT_EQ(gSegmentIndex, 3u);
    EXPECT_FALSE(gSegmentEnabled);
    SegmentEnableHook = nullptr;
    SetCommandSourceEnabled(command, true); // no hook: nothing
    EXPECT_EQ(gSegmentCalls, 1);
    CFRelease(toolbarItem);
    ReleaseMenu(menu);
}

// The refused IDs each break one condition: 'Abou' has a capital, 'ab1c' a digit and 'ok  '
// trailing spaces. 'zzzz' covers the upper end of the letter range.
TEST(EventTargetHelpers, SystemCommandIDsAreZeroOrFourLowerCaseLetters) {
    struct Case {
        UInt32 id;
        bool system;
    } cases[] = {{'abou', true},  {0, true},       {'Abou', false},
                 {'ab1c', false}, {'ok  ', false}, {'zzzz', true}};
    for (const Case& c : cases) {
        HICommandExtended command{};
        command.commandID = c.id;
        EXPECT_EQ(IsSystemCommandID(command), c.system) << c.id;
    }
}

// The 'x' after the first character must not matter. Return is refused for ('text', 1) and
// ('keyb', 2), so class and kind must both match.
TEST(EventTargetHelpers, ReturnOrEnterTextEventsAreKnownByTheirFirstCharacter) {
    struct Case {
        EventClass cls;
        EventKind kind;
        UniChar first;
        bool expected;
    } cases[] = {{'text', 2, 13, true},   {'text', 2, 10, true},  {'text', 2, 3, true},
                 {'text', 2, 'a', false}, {'text', 1, 13, false}, {'keyb', 2, 13, false}};
    for (const Case& c : cases) {
        EventRef event = nullptr;
        CreateEvent(nullptr, c.cls, c.kind, 0, 0, &event);
        UniChar text[] = {c.first, 'x'};
        SetEventParamUnicodeText(event, kEventParamTextInputSendText, text, 2);
        EXPECT_EQ(IsReturnOrEnterTextEvent(event), c.expected) << int(c.first);
        ReleaseEvent(event);
    }
}

TEST_F(EventTargetTest, MenuCommandsArePerformedOnlyWhenTheirStatusEnablesThem) {
    MenuRef menu = nullptr;
    CreateNewMenu(3, 0, &menu);
    AppendMenuItemTextWithCFString(menu, CFSTR("Go"), 0, 'go  ', nullptr);
    AppendMenuItemTextWithCFString(menu, CFSTR("Deny"), 0, 'deny', nullptr);
    InstallMenuKeyEquivalents(menu);
    EXPECT_EQ(ProcessMenuCommandIfEnabled('go  '), noErr);
    EXPECT_EQ(ProcessMenuCommandIfEnabled('deny'), noErr);
    // Both items are asked for their status in the order of the calls, but 'deny' is missing from
    // the performed commands below.
    EXPECT_EQ(recorder->updates, (std::vector<UInt32>{'go  ', 'deny'}));
    EXPECT_EQ(recorder->commands, std::vector<UInt32>{'go  '});
    EXPECT_EQ(ProcessMenuCommandIfEnabled('none'), menuItemNotFoundErr);

    SendCommandToUserFocus('foc ');
    // The list already holds 'go  ' from the menu, so the last entry is the one to compare.
    EXPECT_EQ(recorder->commands.back(), UInt32('foc '));
    RemoveMenuKeyEquivalents(menu);
    ReleaseMenu(menu);
}

TEST(EventParams, WritersAndReadersAgreeAndAbsentParametersReadAsZero) {
    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, 'test', 1, 0, 0, &event), noErr);
    EXPECT_EQ(SetEventParamBoolean(event, 'bool', true), noErr);
    EXPECT_EQ(SetEventParamSInt32(event, 'long', -5), noErr);
    EXPECT_EQ(SetEventParamHIPoint(event, 'hipt', HIPoint{1.5f, -2}), noErr);
    EXPECT_EQ(SetEventParamHIRect(event, 'hirc', HIRect{{1, 2}, {3, 4}}), noErr);
    EXPECT_EQ(SetEventParamCFString(event, 'cfst', CFSTR("h\u00E9llo")), noErr);
    EXPECT_TRUE(GetEventParamBoolean(event, 'bool'));
    EXPECT_EQ(GetEventParamSInt32(event, 'long'), -5);
    EXPECT_EQ(GetEventParamHIPoint(event, 'hipt').x, 1.5f);
    HIRect rect{{9, 9}, {9, 9}};
    EXPECT_EQ(GetEventParamHIRect(event, 'hirc', rect), noErr);
    EXPECT_EQ(rect.size.height, 4);
    // The read before left origin.x at 1, so the 0 found next shows that a failed read does not
    // keep old values.
    EXPECT_NE(GetEventParamHIRect(event, 'none', rect), noErr);
    EXPECT_EQ(rect.origin.x, 0) << "cleared before the read";
    SafeStr<255> text;
    GetEventParamCFStringText(event, 'cfst', text);
    // U+00E9 becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(text.Str(), "h\xC3\xA9llo");
    EXPECT_FALSE(GetEventParamBoolean(event, 'none'));
    EXPECT_EQ(GetEventParamCFString(event, 'none'), nullptr);
    EXPECT_EQ(GetEventParamWindowRef(event, 'none'), nullptr);
    EXPECT_EQ(GetEventParamAttributes(event), 0u);
    // A parameter of another type is not read as this one.
    EXPECT_EQ(GetEventParamHIPoint(event, 'hirc').x, 0);
    ReleaseEvent(event);
}

} // namespace
