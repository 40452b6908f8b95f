/*
 * Exercises toolbars in real windows, from the default items through saved sets and item classes
 * to the customisation sheet. One handler, Delegate, sits on a window's target and plays both
 * parts: it names and makes the items, and it receives the commands they send. Handlers write what
 * they hear to a shared log that is emptied before each test, so a test can compare the whole log
 * in order. Sheet tests queue their answer before the sheet opens, then run the event loop so that
 * the answer and the delayed closing both happen.
 */
#include "HIToolbox/HIToolbar.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/TestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The handlers are plain functions without user data, so they report through this one log.
std::vector<std::string> gLog;

// Holds up to 255 bytes of UTF-8 and the terminator, enough for the short identifiers used here; a
// null string becomes a visible word instead of a crash.
std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// The caller owns the new string and releases it.
CFStringRef S(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// A delegate on a window's target: items "a", "b" (a custom view) and
// "c"; defaults a, separator, b; everything allowed.
OSStatus Delegate(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) == kEventClassCommand) {
        HICommandExtended command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
        // Passed on so that the window's standard handler can show the sheet; answering noErr here
        // would swallow the command and the customisation test would see no sheet.
        if (command.commandID == kHICommandCustomizeToolbar)
            return eventNotHandledErr;
        gLog.push_back("command " + vltest::FourCharText(command.commandID) +
                       ((command.attributes & kHICommandFromToolbarItem) ? " from item" : ""));
        return noErr;
    }
    if (GetEventClass(event) != kEventClassToolbar)
        return eventNotHandledErr;
    switch (GetEventKind(event)) {
    case kEventToolbarGetDefaultIdentifiers:
    case kEventToolbarGetAllowedIdentifiers: {
        // The array belongs to the sender of the event and is filled in place, so there is nothing
        // to set on the event or to release.
        CFMutableArrayRef list = nullptr;
        GetEventParameter(event, kEventParamMutableArray, typeCFMutableArrayRef, nullptr, sizeof list,
                          nullptr, &list);
        CFArrayAppendValue(list, CFSTR("a"));
        CFArrayAppendValue(list, kHIToolbarSeparatorIdentifier);
        CFArrayAppendValue(list, CFSTR("b"));
        // The allowed set is the default one plus three. "unknown" is refused below when its item
        // is asked for, which tests that such an identifier is left out of the sheet.
        if (GetEventKind(event) == kEventToolbarGetAllowedIdentifiers) {
            CFArrayAppendValue(list, CFSTR("c"));
            CFArrayAppendValue(list, CFSTR("unknown"));
            CFArrayAppendValue(list, kHIToolbarFlexibleSpaceIdentifier);
        }
        return noErr;
    }
    case kEventToolbarCreateItemWithIdentifier: {
        CFStringRef id = nullptr;
        GetEventParameter(event, kEventParamToolbarItemIdentifier, typeCFStringRef, nullptr, sizeof id,
                          nullptr, &id);
        std::string name = Text(id);
        if (name != "a" && name != "b" && name != "c")
            return eventNotHandledErr;
        HIToolbarItemRef item = nullptr;
        HIToolbarItemCreate(id, 0, &item);
        CFStringRef label = S(("Item " + name).c_str());
        HIToolbarItemSetLabel(item, label);
        CFRelease(label);
        HIToolbarItemSetHelpText(item, CFSTR("Does the thing"), nullptr);
        // Only a has a command of its own; b and c share the other, so the click test can tell a
        // by its code.
        HIToolbarItemSetCommandID(item, name == "a" ? 'AAAA' : 'CCCC');
        if (name == "b") {
            static const EventTypeSpec kView = {kEventClassToolbarItem, kEventToolbarItemCreateCustomView};
            // The handler goes on the item's own target and runs later, when the toolbar asks for
            // the view. The event list is static and the lambda captures nothing, so neither
            // depends on this call's locals.
            InstallEventHandler(
                HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(item)),
                [](EventHandlerCallRef, EventRef e, void*) -> OSStatus {
                    ControlRef field = nullptr;
                    HIRect frame{{0, 0}, {120, 22}};
                    CreateEditUnicodeTextControl(nullptr, frame, CFSTR(""), false, false, &field);
                    // The tests look the field up in the window by this signature and number.
                    ControlID id{'fild', 7};
                    SetControlID(field, &id);
                    SetEventParameter(e, kEventParamControlRef, typeControlRef, sizeof field, &field);
                    return noErr;
                },
                1, &kView, nullptr, nullptr);
        }
        // The item is not released after this, because its creation reference goes to the toolbar
        // with the answer.
        SetEventParameter(event, kEventParamToolbarItem, typeHIToolbarItemRef, sizeof item, &item);
        return noErr;
    }
    default:
        return eventNotHandledErr;
    }
}

// Command events are in the list beside the toolbar requests, because an item's command goes to
// the window, where this same handler logs it.
const EventTypeSpec kDelegateEvents[] = {
    {kEventClassToolbar, kEventToolbarGetDefaultIdentifiers},
    {kEventClassToolbar, kEventToolbarGetAllowedIdentifiers},
    {kEventClassToolbar, kEventToolbarCreateItemWithIdentifier},
    {kEventClassCommand, kEventCommandProcess},
};

// Gives each test a fresh window whose target answers as the delegate.
class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        // Top 100, left 100, bottom 400, right 500: the content is 300 high and 400 wide.
        window = NewTestWindow(Rect{100, 100, 400, 500});
        ChangeWindowAttributes(window, kWindowToolbarButtonAttribute, 0);
        InstallEventHandler(GetWindowEventTarget(window), Delegate, std::size(kDelegateEvents),
                            kDelegateEvents, nullptr, nullptr);
    }
    // An answer still pending means a wait that a test prepared for never came. The rest are
    // cleared so that one failure does not spill into the next test.
    void TearDown() override {
        DisposeWindow(window);
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // The caller releases the toolbar. The delegate is set here, before the toolbar goes into a
    // window, because that is when the default items are asked for.
    HIToolbarRef Make(const char* id, OptionBits attributes) {
        CFStringRef identifier = S(id);
        HIToolbarRef toolbar = nullptr;
        EXPECT_EQ(HIToolbarCreate(identifier, attributes, &toolbar), noErr);
        CFRelease(identifier);
        HIToolbarSetDelegate(toolbar, reinterpret_cast<HIObjectRef>(window));
        return toolbar;
    }
    std::vector<std::string> Identifiers(HIToolbarRef toolbar) {
        std::vector<std::string> ids;
        CFArrayRef items = nullptr;
        HIToolbarCopyItems(toolbar, &items);
        for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
            CFStringRef id = nullptr;
            HIToolbarItemCopyIdentifier(
                static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, i))), &id);
            std::string text = Text(id);
            // The prefix is 28 characters long, so "com.apple.hitoolbox.toolbar.separator" is
            // listed as "separator"; rfind from position 0 matches only at the start.
            ids.push_back(text.rfind("com.apple.hitoolbox.toolbar.", 0) == 0 ? text.substr(28) : text);
            CFRelease(id);
        }
        CFRelease(items);
        return ids;
    }
    // Found by object name in the window's widget tree; null while there is no such bar.
    QToolBar* Bar() { return WindowWidgetOf(window)->findChild<QToolBar*>("WindowToolbar"); }
    // The item is borrowed: the array is released here and the toolbar's own reference keeps the
    // item. The index must be within the toolbar's items.
    HIToolbarItemRef ItemAt(HIToolbarRef toolbar, CFIndex index) {
        CFArrayRef items = nullptr;
        HIToolbarCopyItems(toolbar, &items);
        auto item = static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, index)));
        CFRelease(items);
        return item;
    }
    WindowRef window = nullptr;
};

TEST_F(ToolbarTest, AWindowShowsTheDefaultItemsItsDelegateMakesAndKeepsItsContentSize) {
    HIToolbarRef toolbar = Make("test.defaults", 0);
    ASSERT_EQ(SetWindowToolbar(window, toolbar), noErr);
    EXPECT_EQ(Identifiers(toolbar), (std::vector<std::string>{"a", "separator", "b"}));
    HIToolbarRef found = nullptr;
    EXPECT_EQ(GetWindowToolbar(window, &found), noErr);
    EXPECT_EQ(found, toolbar);
    // The items exist as soon as the toolbar is set, although it has not been shown yet.
    EXPECT_FALSE(IsWindowToolbarVisible(window));

    Rect before{}, after{};
    // Measured while the toolbar is hidden, so it is the size to compare with both after showing
    // and after hiding again.
    GetWindowBounds(window, kWindowContentRgn, &before);
    ASSERT_EQ(ShowHideWindowToolbar(window, true, false), noErr);
    EXPECT_TRUE(IsWindowToolbarVisible(window));
    GetWindowBounds(window, kWindowContentRgn, &after);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << "the content keeps its height";
    EXPECT_GT(after.top, before.top) << "below the toolbar";

    // The custom view stands in the window's tree, found by its ID.
    ControlRef field = nullptr;
    ControlID id{'fild', 7};
    ASSERT_EQ(GetControlByID(window, &id, &field), noErr);
    // Index 2 is b, after a and the separator.
    EXPECT_EQ(HIToolbarItemGetView(ItemAt(toolbar, 2)), field);
    EXPECT_TRUE(Bar()->isAncestorOf(ControlWidgetOf(field)));

    // A click on an item sends its command from the item to the window.
    QToolButton* a = qobject_cast<QToolButton*>(Bar()->widgetForAction(Bar()->actions().at(0)));
    ASSERT_NE(a, nullptr);
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_EQ(gLog, std::vector<std::string>{"command AAAA from item"});
    // The change made through the item must reach the button already on screen, with no new button
    // made.
    HIToolbarItemSetEnabled(ItemAt(toolbar, 0), false);
    EXPECT_FALSE(a->isEnabled());

    // Every item has a name and a role for screen readers.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(a);
    ASSERT_NE(button, nullptr);
    // The name comes from the item's label and the description from its short help text.
    EXPECT_EQ(button->text(QAccessible::Name), "Item a");
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Description), "Does the thing");
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(ControlWidgetOf(field));
    ASSERT_NE(view, nullptr);
    // The field was made with empty text and no name, so its name can only come from the item that
    // holds it.
    EXPECT_EQ(view->text(QAccessible::Name), "Item b");
    EXPECT_EQ(view->role(), QAccessible::EditableText);

    // Icon and label comes last, so each step is a real change of style from the one before.
    for (auto [mode, style] : {std::pair{kHIToolbarDisplayModeIconOnly, Qt::ToolButtonIconOnly},
                               std::pair{kHIToolbarDisplayModeLabelOnly, Qt::ToolButtonTextOnly},
                               std::pair{kHIToolbarDisplayModeIconAndLabel, Qt::ToolButtonTextUnderIcon}}) {
        HIToolbarSetDisplayMode(toolbar, mode);
        EXPECT_EQ(Bar()->toolButtonStyle(), style);
    }
    ASSERT_EQ(ShowHideWindowToolbar(window, false, false), noErr);
    GetWindowBounds(window, kWindowContentRgn, &after);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    CFRelease(toolbar);
}

// The index starts at -1 and stays there if the event carries none, so a missing parameter shows
// in the log. Removing the first item gives "tbar 6 0".
OSStatus LogToolbarChange(EventHandlerCallRef, EventRef event, void*) {
    SInt32 index = -1;
    GetEventParameter(event, kEventParamIndex, typeSInt32, nullptr, sizeof index, nullptr, &index);
    gLog.push_back("tbar " + std::to_string(GetEventKind(event)) + " " + std::to_string(index));
    return noErr;
}

TEST_F(ToolbarTest, AnAutosavingToolbarComesBackAsTheUserLeftItAndABadSavedSetIsIgnored) {
    CFStringRef key = CFSTR("HIToolbar Config test.saved");
    // Clears what an earlier run may have left, which would otherwise replace the default set.
    CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
    HIToolbarRef toolbar = Make("test.saved", kHIToolbarAutoSavesConfig);
    ASSERT_EQ(SetWindowToolbar(window, toolbar), noErr);
    CFPropertyListRef saved = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    EXPECT_EQ(saved, nullptr) << "the default set is not a configuration";
    static const EventTypeSpec kChanges[] = {{kEventClassToolbar, kEventToolbarItemAdded},
                                             {kEventClassToolbar, kEventToolbarItemRemoved}};
    // Installed after the toolbar went into the window, so the additions of the default items are
    // not in the log.
    InstallEventHandler(HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(toolbar)), LogToolbarChange, 2,
                        kChanges, nullptr, nullptr);
    // From a, separator, b: removing index 0 leaves separator, b, and inserting c at 0 gives c,
    // separator, b, the order expected from the saved set below.
    ASSERT_EQ(HIToolbarRemoveItemAtIndex(toolbar, 0), noErr);
    HIToolbarItemRef c = nullptr;
    ASSERT_EQ(HIToolbarCreateItemWithIdentifier(toolbar, CFSTR("c"), nullptr, &c), noErr);
    ASSERT_EQ(HIToolbarInsertItemAtIndex(toolbar, c, 0), noErr);
    // The toolbar has retained the item, so the test's reference from the create call is given
    // back.
    CFRelease(c);
    EXPECT_EQ(gLog, (std::vector<std::string>{"tbar 6 0", "tbar 5 0"}));
    HIToolbarSetDisplayMode(toolbar, kHIToolbarDisplayModeLabelOnly);
    // The first toolbar is out of the window and released before the second is made, so the second
    // can get its items and mode only from the preference.
    SetWindowToolbar(window, nullptr);
    CFRelease(toolbar);

    WindowRef second = NewTestWindow(Rect{120, 120, 400, 500});
    // The second window needs the handler as well, because b and c are still made by the delegate
    // when they come from a saved set.
    InstallEventHandler(GetWindowEventTarget(second), Delegate, std::size(kDelegateEvents), kDelegateEvents,
                        nullptr, nullptr);
    HIToolbarRef again = nullptr;
    HIToolbarCreate(CFSTR("test.saved"), kHIToolbarAutoSavesConfig, &again);
    HIToolbarSetDelegate(again, reinterpret_cast<HIObjectRef>(second));
    SetWindowToolbar(second, again);
    // c is not in the default set and a is missing, so this order can't come from the defaults.
    EXPECT_EQ(Identifiers(again), (std::vector<std::string>{"c", "separator", "b"}));
    HIToolbarDisplayMode mode = 0;
    HIToolbarGetDisplayMode(again, &mode);
    EXPECT_EQ(mode, kHIToolbarDisplayModeLabelOnly);
    CFRelease(again);
    DisposeWindow(second);

    // A saved set of the wrong shape: the default set, whole.
    CFPreferencesSetAppValue(key, CFSTR("not a dictionary"), kCFPreferencesCurrentApplication);
    WindowRef third = NewTestWindow(Rect{140, 140, 400, 500});
    InstallEventHandler(GetWindowEventTarget(third), Delegate, std::size(kDelegateEvents), kDelegateEvents,
                        nullptr, nullptr);
    HIToolbarRef fallback = nullptr;
    HIToolbarCreate(CFSTR("test.saved"), kHIToolbarAutoSavesConfig, &fallback);
    HIToolbarSetDelegate(fallback, reinterpret_cast<HIObjectRef>(third));
    SetWindowToolbar(third, fallback);
    EXPECT_EQ(Identifiers(fallback), (std::vector<std::string>{"a", "separator", "b"}));
    CFRelease(fallback);
    DisposeWindow(third);
    // Removes the bad value so that later runs and tests start without a saved set.
    CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
}

// A registered item class: its own initialisation after the system's, its
// persistent data, its action.
struct Custom {
    HIObjectRef self;
};
// Serves as the class's handler for both the object's life and its toolbar action. The class is
// registered with the action event alone, yet the expected log shows that the initialise event
// arrives too.
OSStatus CustomItem(EventHandlerCallRef call, EventRef event, void* data) {
    if (GetEventClass(event) == kEventClassHIObject) {
        switch (GetEventKind(event)) {
        case kEventHIObjectConstruct: {
            HIObjectRef self = nullptr;
            GetEventParameter(event, kEventParamHIObjectInstance, typeHIObjectRef, nullptr, sizeof self,
                              nullptr, &self);
            // The event brings the object reference in and takes the class's own data out under
            // the same parameter. Later calls receive that data as the last argument, and destruct
            // deletes it.
            auto* c = new Custom{self};
            SetEventParameter(event, kEventParamHIObjectInstance, typeVoidPtr, sizeof c, &c);
            return noErr;
        }
        case kEventHIObjectInitialize: {
            // The system class goes first, since it reads the identifier and attributes. Its error
            // is returned unchanged, so a failed initialisation makes the whole creation fail.
            OSStatus err = CallNextEventHandler(call, event);
            gLog.push_back("init " + std::to_string(err));
            return err;
        }
        case kEventHIObjectDestruct:
            delete static_cast<Custom*>(data);
            return noErr;
        }
    }
    if (GetEventClass(event) == kEventClassToolbarItem &&
        GetEventKind(event) == kEventToolbarItemPerformAction) {
        gLog.push_back("perform");
        // Answering noErr marks the action as handled, which keeps the item from sending its
        // command.
        return noErr;
    }
    return eventNotHandledErr;
}

TEST_F(ToolbarTest, ItemClassesBuildOnTheSystemItemAndHandleTheirOwnAction) {
    static const EventTypeSpec kEvents[] = {{kEventClassToolbarItem, kEventToolbarItemPerformAction}};
    HIObjectClassRef cls = nullptr;
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.item"), CFSTR("com.apple.hitoolbaritem"), 0,
                                       CustomItem, 1, kEvents, nullptr, &cls),
              noErr);
    // The initialise event is built by hand to carry the identifier and attributes; HIObjectCreate
    // gets it as the construction data, and the test still releases its own reference.
    EventRef init = nullptr;
    CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, 0, 0, &init);
    CFStringRef id = CFSTR("com.example.item");
    SetEventParameter(init, kEventParamToolbarItemIdentifier, typeCFStringRef, sizeof id, &id);
    UInt32 attributes = kHIToolbarItemAllowDuplicates;
    SetEventParameter(init, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
    HIObjectRef object = nullptr;
    ASSERT_EQ(HIObjectCreate(CFSTR("com.example.item"), init, &object), noErr);
    ReleaseEvent(init);
    auto item = reinterpret_cast<HIToolbarItemRef>(object);
    OptionBits got = 0;
    HIToolbarItemGetAttributes(item, &got);
    EXPECT_EQ(got, kHIToolbarItemAllowDuplicates);
    EXPECT_NE(HIObjectDynamicCast(object, CFSTR("com.example.item")), nullptr);
    EXPECT_TRUE(HIObjectIsOfClass(object, CFSTR("com.apple.hitoolbaritem")));
    // The command is set only to show that it is not sent: had the action gone unhandled, it would
    // have been the next thing to try.
    HIToolbarItemSetCommandID(item, 'XXXX');
    EXPECT_EQ(HIToolbarItemPerformAction(item), noErr);
    EXPECT_EQ(gLog, (std::vector<std::string>{"init 0", "perform"})) << "the class took it: no command";
    // Released before the class is unregistered at the end, which must find no instance left.
    CFRelease(object);

    // Without an identifier the system's initialisation fails and nothing is made.
    object = nullptr;
    EXPECT_EQ(HIObjectCreate(CFSTR("com.example.item"), nullptr, &object), paramErr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(HIObjectUnregisterClass(cls), noErr);
}

TEST_F(ToolbarTest, TheCustomisationSheetShowsTheAllowedItemsAndAppliesOnlyOnDone) {
    HIToolbarRef toolbar = Make("test.custom", kHIToolbarIsConfigurable);
    SetWindowToolbar(window, toolbar);
    // The sheet is refused on a toolbar that is not configurable or in a hidden window, hence the
    // attribute and this call.
    ShowHideWindowToolbar(window, true, false);
    QStringList entries;
    // The answer is only stored here and runs once the sheet waits, so it must come before the
    // command is sent. It captures the local list of entries by reference, which is filled during
    // the event loop below.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* list = waiting->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? "+" : "-");
        SaveWidgetPicture(waiting, "toolbar-customisation");
        QTest::keyClick(list, Qt::Key_Escape); // cancel: nothing changes
    });
    // 'tcfg' reaching the window's standard handler shows the sheet.
    HICommandExtended command{};
    command.commandID = kHICommandCustomizeToolbar;
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(window)), noErr);
    ReleaseEvent(event);
    QApplication::processEvents(); // the answer, then the sheet's end
    QApplication::processEvents();
    // The first three are the toolbar's items as they stand, checked; c and the flexible space
    // come from the allowed set, unchecked, and the identifiers already shown are not repeated.
    EXPECT_EQ(entries, (QStringList{"Item a+", "Separator+", "Item b+", "Item c-", "Flexible Space-"}))
        << "an allowed identifier nobody makes is left out";
    EXPECT_EQ(Identifiers(toolbar), (std::vector<std::string>{"a", "separator", "b"}));

    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* list = waiting->findChild<QListWidget*>();
        list->item(0)->setCheckState(Qt::Unchecked); // without a
        list->item(3)->setCheckState(Qt::Checked);   // with c
        list->setCurrentRow(3);
        // The button is found by its position, so another push button placed ahead of Move Up in
        // the dialog would break this. Row 3 goes to row 2, leaving a unchecked, then separator, c
        // and b checked: the order expected below.
        waiting->findChildren<QPushButton*>().at(0)->click(); // Move Up: c before b
        auto* mode = waiting->findChild<QComboBox*>();
        mode->setCurrentIndex(1);              // icon only
        // Return in the list reaches Done because it is the dialog's default button.
        QTest::keyClick(list, Qt::Key_Return); // Done
    });
    // Opened by the direct call this time, the other way in besides the command.
    EXPECT_EQ(HIToolbarShowCustomizationSheet(toolbar), noErr);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(Identifiers(toolbar), (std::vector<std::string>{"separator", "c", "b"}));
    HIToolbarDisplayMode mode = 0;
    HIToolbarGetDisplayMode(toolbar, &mode);
    EXPECT_EQ(mode, kHIToolbarDisplayModeIconOnly);
    ControlRef field = nullptr;
    ControlID id{'fild', 7};
    // b stayed checked, so the sheet handed back the same item and its view was not made anew or
    // lost.
    EXPECT_EQ(GetControlByID(window, &id, &field), noErr) << "the kept view is still in the window";

    // The toolbar's context menu hides it through the window's toolbar button.
    EventRef toggle = nullptr;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowToolbarSwitchMode, 0, 0, &toggle);
    SetEventParameter(toggle, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
    // The toolbar was shown at the start of the test, so a single switch must hide it.
    EXPECT_EQ(SendEventToEventTarget(toggle, GetWindowEventTarget(window)), noErr);
    ReleaseEvent(toggle);
    EXPECT_FALSE(IsWindowToolbarVisible(window));
    CFRelease(toolbar);
}

} // namespace
