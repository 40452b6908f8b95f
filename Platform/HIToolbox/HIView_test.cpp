/*
 * Checks the view, control, window and nib calls against the Qt widgets that stand behind them.
 * The fixture gives every test a document window; a test then makes controls through a registered
 * class, through CreateSystemControl or from nib text, and drives them by program calls or by Qt
 * events. What the program reads back is compared with what the widget shows. Handlers report by
 * adding strings to one shared log, so mostly the order and the number of events are tested along
 * with their content. A class can be unregistered only when its instances are gone, which is why
 * some tests dispose of the fixture's window themselves.
 */
#include "HIToolbox/HIView.h"
#include "CoreFoundation/CFNumber.h"

#include "HIToolbox/CGContext.h"
#include "HIToolbox/HICocoaView.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The handlers are plain functions without captures, so they report here. SetUp empties it before
// each test; a test empties it again where earlier events, such as those of showing a window, must
// not count.
std::vector<std::string> gLog;

// The fixture. The window is made anew for each test, and a test may dispose of it early if it
// then sets the member to null.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        // A Rect runs top, left, bottom, right, so this content area is 400 wide and 300 high.
        Rect bounds{100, 100, 400, 500};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
                  noErr);
    }
    void TearDown() override {
        // This may be null, after a test that had to end its window before unregistering a class.
        DisposeWindow(window);
        // An answer that a test queued and nothing used is a failure of that test. EXPECT lets the
        // function go on, so the queue is emptied even then and the next test starts without
        // leftovers.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    WindowRef window = nullptr;
};

// A class over the plain view that logs its life and draws a red square.
struct Logged {
    HIViewRef view;
    // Copied from the int given at registration: 1 for the base class, 2 for the derived one. It
    // tells in the log which level of the chain an event reached.
    int id;
};

// One handler serves both levels of a class chain. The data pointer changes its meaning: at
// construction it is the pointer given at registration, an int; from then on it is the instance
// data that construction handed back, a Logged. Casting it the wrong way round would read foreign
// memory.
OSStatus LoggedHandler(EventHandlerCallRef call, EventRef event, void* data) {
    if (GetEventClass(event) == kEventClassHIObject) {
        switch (GetEventKind(event)) {
        case kEventHIObjectConstruct: {
            HIObjectRef self = nullptr;
            // The same parameter is used in both directions: it brings the new object in as an
            // HIObjectRef, and the handler overwrites it with a plain pointer to its own data.
            GetEventParameter(event, kEventParamHIObjectInstance, typeHIObjectRef, nullptr, sizeof self,
                              nullptr, &self);
            auto* object = new Logged{reinterpret_cast<HIViewRef>(self), *static_cast<int*>(data)};
            // From here on the class passes this pointer as the data of the instance's events, and
            // HIObjectDynamicCast returns it for this class.
            SetEventParameter(event, kEventParamHIObjectInstance, typeVoidPtr, sizeof object, &object);
            gLog.push_back("construct " + std::to_string(object->id));
            return noErr;
        }
        case kEventHIObjectInitialize: {
            // The base initialises first because the call goes down the chain before this level
            // logs. Logging before the call would turn "init 1", "init 2" round.
            OSStatus err = CallNextEventHandler(call, event);
            gLog.push_back("init " + std::to_string(static_cast<Logged*>(data)->id));
            return err;
        }
        case kEventHIObjectDestruct:
            gLog.push_back("destruct " + std::to_string(static_cast<Logged*>(data)->id));
            // Ends what construction allocated. Each level of the chain has a Logged of its own,
            // so each frees just its own.
            delete static_cast<Logged*>(data);
            return noErr;
        }
    }
    if (GetEventClass(event) == kEventClassControl && GetEventKind(event) == kEventControlDraw) {
        CGContextRef ctx = nullptr;
        GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof ctx, nullptr,
                          &ctx);
        CGContextSetRGBFillColor(ctx, 1, 0, 0, 1);
        // Origin then size: the square covers 5 to 15 both ways. The drawing test relies on this
        // when it looks for red at (10, 10) and for no red at (30, 30).
        CGRect square{{5, 5}, {10, 10}};
        CGContextFillRect(ctx, square);
        return noErr;
    }
    // Anything else goes on to the next handler, which for a view is the behaviour it inherits.
    return eventNotHandledErr;
}

// Refuses construction, so that the base level below it has already been made when the creation
// fails.
OSStatus FailingConstruct(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) == kEventClassHIObject && GetEventKind(event) == kEventHIObjectConstruct)
        return memFullErr;
    return eventNotHandledErr;
}

// Initialisation is not listed, yet the tests expect it in the log: the class hands it to the
// handler without being asked. FailingConstruct likewise gets its construct event from a
// registration with no events at all. Drawing has to be listed.
const EventTypeSpec kLoggedEvents[] = {{kEventClassHIObject, kEventHIObjectConstruct},
                                       {kEventClassHIObject, kEventHIObjectDestruct},
                                       {kEventClassControl, kEventControlDraw}};

// Their addresses go in as registration data and are read at each construction, so they must
// outlive the registration. They are not const because that data is a plain void pointer.
int kBaseID = 1, kDerivedID = 2;

// Follows a two-level class from registration to removal. The handler is the same for both levels,
// so the numbers in the log show the order in which the chain is walked.
TEST_F(ViewTest, SubclassesConstructBaseFirstInitialiseThroughTheChainAndDestructDerivedFirst) {
    HIObjectClassRef base = nullptr, derived = nullptr;
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.base"), CFSTR("com.apple.hiview"), 0, LoggedHandler,
                                       3, kLoggedEvents, &kBaseID, &base),
              noErr);
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.derived"), CFSTR("com.example.base"), 0,
                                       LoggedHandler, 3, kLoggedEvents, &kDerivedID, &derived),
              noErr);
    // A name can be taken once, and a base class must be registered before a class that builds on
    // it. Both refusals leave the classes above untouched.
    EXPECT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.base"), nullptr, 0, LoggedHandler, 0, nullptr,
                                       nullptr, nullptr),
              hiObjectClassExistsErr);
    EXPECT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.orphan"), CFSTR("com.example.none"), 0,
                                       LoggedHandler, 0, nullptr, nullptr, nullptr),
              hiObjectClassNotFoundErr);

    HIObjectRef object = nullptr;
    ASSERT_EQ(HIObjectCreate(CFSTR("com.example.derived"), nullptr, &object), noErr);
    // Construction runs through the whole chain before any initialisation starts, so an
    // initialiser can count on the data of every level being there.
    EXPECT_EQ(gLog, (std::vector<std::string>{"construct 1", "construct 2", "init 1", "init 2"}));
    // One object carries separate data for each class of its chain; the class name picks which of
    // them comes back. For a class outside the chain the answer is null.
    auto* derivedData = static_cast<Logged*>(HIObjectDynamicCast(object, CFSTR("com.example.derived")));
    auto* baseData = static_cast<Logged*>(HIObjectDynamicCast(object, CFSTR("com.example.base")));
    ASSERT_NE(derivedData, nullptr);
    EXPECT_EQ(derivedData->id, 2);
    EXPECT_EQ(baseData->id, 1);
    EXPECT_TRUE(HIObjectIsOfClass(object, CFSTR("com.apple.hiview")));
    EXPECT_EQ(HIObjectDynamicCast(object, CFSTR("com.apple.HIPushButton")), nullptr);
    // An instance of the derived class counts as an instance of the base too. The base also has a
    // subclass at this point, but the instances are reported first.
    EXPECT_EQ(HIObjectUnregisterClass(derived), hiObjectClassHasInstancesErr);
    EXPECT_EQ(HIObjectUnregisterClass(base), hiObjectClassHasInstancesErr);

    gLog.clear();
    // The object was never put into a window, so this is the last reference and the destruct
    // events run within the call.
    CFRelease(object);
    EXPECT_EQ(gLog, (std::vector<std::string>{"destruct 2", "destruct 1"}));
    EXPECT_EQ(HIObjectDynamicCast(object, CFSTR("com.example.derived")), nullptr); // stale: refused
    // With the instance gone, the subclass is what still holds the base. Hence the order: derived
    // first, then base.
    EXPECT_EQ(HIObjectUnregisterClass(base), hiObjectClassHasSubclassesErr);
    EXPECT_EQ(HIObjectUnregisterClass(derived), noErr);
    EXPECT_EQ(HIObjectUnregisterClass(base), noErr);
}

// When the second of two constructors fails, the first has to be undone. The log shows a construct
// and its destruct for the base and no init, since initialisation waits for a complete chain.
TEST_F(ViewTest, AFailingConstructionLeavesNothingAndDestructsWhatWasMade) {
    HIObjectClassRef base = nullptr, failing = nullptr;
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.base2"), nullptr, 0, LoggedHandler, 3,
                                       kLoggedEvents, &kBaseID, &base),
              noErr);
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.failing"), CFSTR("com.example.base2"), 0,
                                       FailingConstruct, 0, nullptr, nullptr, &failing),
              noErr);
    // A value that is not null, so the check below proves that the failing call writes null
    // itself.
    HIObjectRef object = reinterpret_cast<HIObjectRef>(1);
    EXPECT_EQ(HIObjectCreate(CFSTR("com.example.failing"), nullptr, &object), memFullErr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(gLog, (std::vector<std::string>{"construct 1", "destruct 1"}));
    // Unregistering succeeds only without instances, so this also shows that the failed object is
    // not counted.
    EXPECT_EQ(HIObjectUnregisterClass(failing), noErr);
    EXPECT_EQ(HIObjectUnregisterClass(base), noErr);
}

// A class whose initialisation fills the view with a check box of its own.
OSStatus FilledHandler(EventHandlerCallRef call, EventRef event, void* data) {
    if (GetEventClass(event) != kEventClassHIObject)
        return eventNotHandledErr;
    switch (GetEventKind(event)) {
    case kEventHIObjectConstruct: {
        HIObjectRef self = nullptr;
        GetEventParameter(event, kEventParamHIObjectInstance, typeHIObjectRef, nullptr, sizeof self, nullptr,
                          &self);
        // The object is its own instance data, so initialisation can reach it through the data
        // pointer. Nothing is allocated, which is why the destruct case has nothing to free.
        SetEventParameter(event, kEventParamHIObjectInstance, typeVoidPtr, sizeof self, &self);
        return noErr;
    }
    case kEventHIObjectInitialize: {
        // The view underneath must be initialised before a subview can be added to it, so the
        // chain runs first and its error stops the rest.
        OSStatus err = CallNextEventHandler(call, event);
        auto* self = static_cast<HIObjectRef>(data); // the instance data is the object itself
        ControlRef box = nullptr;
        // Made without a window: the new view is in no window yet, and the box comes into one
        // together with its parent.
        if (err == noErr)
            err = CreateSystemControl(nullptr, kSystemCheckBox, HIRect{{4, 6}, {80, 20}}, CFSTR("Inside"),
                                      &box);
        if (err == noErr)
            err = HIViewAddSubview(reinterpret_cast<HIViewRef>(self), box); // takes the reference
        return err;
    }
    case kEventHIObjectDestruct:
        return noErr;
    }
    return eventNotHandledErr;
}

// The check box is added before its parent has a frame, a superview or a visible window. The test
// shows that its widget still ends up inside the parent's widget, visible and in place.
TEST_F(ViewTest, SubviewsAddedWhileAViewInitialisesAreShownInIt) {
    static const EventTypeSpec kFilledEvents[] = {{kEventClassHIObject, kEventHIObjectConstruct},
                                                  {kEventClassHIObject, kEventHIObjectDestruct}};
    HIObjectClassRef filled = nullptr;
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.filled"), CFSTR("com.apple.hiview"), 0,
                                       FilledHandler, 2, kFilledEvents, nullptr, &filled),
              noErr);
    HIObjectRef object = nullptr;
    ASSERT_EQ(HIObjectCreate(CFSTR("com.example.filled"), nullptr, &object), noErr);
    HIViewRef view = reinterpret_cast<HIViewRef>(object);
    HIRect frame{{10, 10}, {100, 40}};
    HIViewSetFrame(view, &frame);
    // The window's root takes over the reference, so the view and its box end with the window and
    // are not released here.
    HIViewAddSubview(HIViewGetRoot(window), view);
    ShowWindow(window);
    HIViewRef box = HIViewGetFirstSubview(view);
    ASSERT_NE(box, nullptr);
    QWidget* boxWidget = ControlWidgetOf(box);
    ASSERT_NE(boxWidget, nullptr);
    EXPECT_EQ(boxWidget->parentWidget(), ControlWidgetOf(view));
    EXPECT_TRUE(boxWidget->isVisible());
    // The frame counts from the parent's corner, so it stays at (4, 6) although the parent itself
    // sits at (10, 10).
    EXPECT_EQ(boxWidget->geometry(), QRect(4, 6, 80, 20));
    // The view has to be gone before its class can be unregistered, so the window goes now and not
    // in TearDown.
    DisposeWindow(window);
    window = nullptr;
    EXPECT_EQ(HIObjectUnregisterClass(filled), noErr);
}

TEST_F(ViewTest, StaleControlsAndWindowsAreRefusedNotFollowed) {
    ControlRef button = nullptr;
    ASSERT_EQ(
        CreateSystemControl(window, kSystemPushButton, HIRect{{10, 10}, {80, 24}}, CFSTR("OK"), &button),
        noErr);
    HIViewRemoveFromSuperview(button); // the reference comes back to us
    // The last reference goes, but the variable keeps the old value. Every call below gets that
    // dead handle and has to recognise it without reading through it.
    CFRelease(button);
    EXPECT_EQ(HIViewSetText(button, CFSTR("x")), controlHandleInvalidErr);
    // Calls that return an error code report the bad handle; calls that return a value or an
    // object answer 0 or null instead.
    EXPECT_EQ(GetControl32BitValue(button), 0);
    EXPECT_EQ(HIViewGetWindow(button), nullptr);
    EXPECT_EQ(HIViewAddSubview(HIViewGetRoot(window), button), controlHandleInvalidErr);

    Rect bounds{0, 0, 100, 100};
    WindowRef other = nullptr;
    ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0, &bounds, &other), noErr);
    DisposeWindow(other);
    EXPECT_FALSE(IsValidWindowPtr(other));
    EXPECT_EQ(SetWindowTitleWithCFString(other, CFSTR("x")), errInvalidWindowRef);
    EXPECT_EQ(HIViewGetRoot(other), nullptr);
    DisposeWindow(other); // twice is harmless
}

// Sets values inside and outside the range of a check box and compares both the stored value and
// the state of the Qt widget.
TEST_F(ViewTest, ValuesStayInRangeAndACheckBoxShowsTheMixedState) {
    ControlRef box = nullptr;
    ASSERT_EQ(CreateSystemControl(window, kSystemCheckBox, HIRect{{10, 10}, {120, 20}}, CFSTR("Box"), &box),
              noErr);
    auto* widget = qobject_cast<QCheckBox*>(ControlWidgetOf(box));
    ASSERT_NE(widget, nullptr);
    // What is set and what is then read differ only outside the range of 0 to 2: 7 is held at 2
    // and shows as mixed, -3 is held at 0 and shows as unchecked.
    struct Case {
        SInt32 set, value;
        Qt::CheckState shown;
    } cases[] = {{1, 1, Qt::Checked},
                 {2, 2, Qt::PartiallyChecked},
                 {0, 0, Qt::Unchecked},
                 {7, 2, Qt::PartiallyChecked},
                 {-3, 0, Qt::Unchecked}};
    for (const Case& c : cases) {
        SetControl32BitValue(box, c.set);
        EXPECT_EQ(GetControl32BitValue(box), c.value) << c.set;
        EXPECT_EQ(widget->checkState(), c.shown) << c.set;
    }
}

// The scroll action is given the control and the part but no data pointer of the caller, so the
// parts it hears are collected here.
std::vector<ControlPartCode> gScrollParts;

TEST_F(ViewTest, AScrollBarHasAPageLiesSidewaysWhenWideAndHandsItsPartsToTheAction) {
    ControlRef bar = nullptr;
    // 200 wide and 15 high: the longer side decides the direction, so this bar is horizontal.
    // Nothing else in the call says so.
    ASSERT_EQ(CreateSystemControl(window, kSystemScrollBar, HIRect{{10, 10}, {200, 15}}, nullptr, &bar),
              noErr);
    auto* widget = qobject_cast<QScrollBar*>(ControlWidgetOf(bar));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->orientation(), Qt::Horizontal);
    // The maximum is set before the value and the view size, so that 500 and 250 lie within the
    // range.
    SetControl32BitMaximum(bar, 1000);
    SetControlViewSize(bar, 250);
    EXPECT_EQ(GetControlViewSize(bar), 250);
    EXPECT_EQ(widget->pageStep(), 250);
    // A negative view size is held at 0. The good size is put back afterwards because the page
    // steps below need a page.
    SetControlViewSize(bar, -5);
    EXPECT_EQ(GetControlViewSize(bar), 0);
    SetControlViewSize(bar, 250);
    SetControl32BitValue(bar, 500);
    SetControlAction(bar, [](ControlRef, ControlPartCode part) { gScrollParts.push_back(part); });
    gScrollParts.clear();
    // Stepping towards the minimum gives the up parts and towards the maximum the down parts, also
    // for a bar that lies on its side as this one does.
    struct Case {
        QAbstractSlider::SliderAction action;
        ControlPartCode part;
    } cases[] = {{QAbstractSlider::SliderSingleStepSub, kControlUpButtonPart},
                 {QAbstractSlider::SliderSingleStepAdd, kControlDownButtonPart},
                 {QAbstractSlider::SliderPageStepSub, kControlPageUpPart},
                 {QAbstractSlider::SliderPageStepAdd, kControlPageDownPart}};
    for (const Case& c : cases) {
        gScrollParts.clear();
        // Runs the same path as a user's step on the widget, and the action is called before this
        // returns.
        widget->triggerAction(c.action);
        // The action moves the bar; the bar itself stays where it was.
        EXPECT_EQ(gScrollParts, std::vector<ControlPartCode>{c.part});
        EXPECT_EQ(GetControl32BitValue(bar), 500);
    }
    // The sides are swapped, and a new frame alone turns the existing widget upright.
    HIRect tall{{10, 10}, {15, 200}};
    HIViewSetFrame(bar, &tall);
    EXPECT_EQ(widget->orientation(), Qt::Vertical);
    EXPECT_EQ(GetControlViewSize(nullptr), 0);
}

TEST_F(ViewTest, AHostViewShowsALibrarysWidgetFillingItAndEndsIt) {
    HIViewRef host = nullptr;
    // Without a place for the result there is nothing to create, so this is refused before any
    // widget comes into play.
    EXPECT_EQ(HICocoaViewCreate(nullptr, 0, nullptr), paramErr);
    // A QPointer turns null when its widget is deleted. That lets the test see the widget's end
    // without touching freed memory.
    QPointer<QWidget> first = new QWidget;
    ASSERT_EQ(HICocoaViewCreate(first, 0, &host), noErr);
    ASSERT_EQ(HIViewAddSubview(HIViewGetRoot(window), host), noErr);
    HIRect frame{{0, 0}, {300, 120}};
    HIViewSetFrame(host, &frame);
    HIViewSetVisible(host, true);
    ShowWindow(window);
    // The sizes are compared only after the posted events have run, since a change of layout or a
    // deletion may be waiting in the queue.
    SettlePostedEvents();
    EXPECT_EQ(HICocoaViewGetView(host), first.data());
    EXPECT_EQ(first->size(), QSize(300, 120));
    frame.size = {180, 90};
    HIViewSetFrame(host, &frame);
    SettlePostedEvents();
    EXPECT_EQ(first->size(), QSize(180, 90));

    // A widget replaced ends; a view that is no host is refused.
    QPointer<QWidget> second = new QWidget;
    EXPECT_EQ(HICocoaViewSetView(host, second), noErr);
    SettlePostedEvents();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second->size(), QSize(180, 90));
    ControlRef box = nullptr;
    ASSERT_EQ(CreateSystemControl(window, kSystemCheckBox, HIRect{{10, 10}, {120, 20}}, CFSTR("Box"), &box),
              noErr);
    // The refusal must leave the second widget with its host: the last check still expects it to
    // end together with the host.
    EXPECT_EQ(HICocoaViewSetView(box, second), paramErr);
    EXPECT_EQ(HICocoaViewGetView(box), nullptr);
    // The host's end ends its widget.
    HIViewRemoveFromSuperview(host);
    // Removal gave the host's reference back to the test, so this release ends the host, and with
    // it the widget it holds.
    CFRelease(host);
    SettlePostedEvents();
    EXPECT_EQ(second, nullptr);
}

// Writes a command as text. The ID keeps its padding, so 'go  ' with its two spaces, followed by "
// attr", gives three spaces in the expected string "go   attr 2 mods 512".
OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    gLog.push_back(vltest::FourCharText(cmd.commandID) + " attr " + std::to_string(cmd.attributes) +
                   " mods " + std::to_string(modifiers));
    // Reports the command as handled, so it goes no further than the window.
    return noErr;
}

const EventTypeSpec kCommandProcess = {kEventClassCommand, kEventCommandProcess};

// The handler sits on the window and not on the controls, so a logged command proves that it
// climbed from the clicked control.
TEST_F(ViewTest, ClickingSystemControlsSendsTheirCommandsUpToTheWindow) {
    InstallEventHandler(GetWindowEventTarget(window), LogCommand, 1, &kCommandProcess, nullptr, nullptr);
    ControlRef button = nullptr, box = nullptr;
    CreateSystemControl(window, kSystemPushButton, HIRect{{10, 10}, {80, 24}}, CFSTR("Go"), &button);
    CreateSystemControl(window, kSystemCheckBox, HIRect{{10, 40}, {120, 20}}, CFSTR("Box"), &box);
    SetControlCommandID(button, 'go  ');
    SetControlCommandID(box, 'chek');
    ShowWindow(window);
    QTest::mouseClick(ControlWidgetOf(button), Qt::LeftButton, Qt::ShiftModifier);
    // A check box takes clicks on its mark and its text. The middle of this 120 wide frame may lie
    // beyond a title as short as "Box", so the click goes near the left edge.
    QTest::mouseClick(ControlWidgetOf(box), Qt::LeftButton, Qt::NoModifier, QPoint(6, 10));
    EXPECT_EQ(gLog, (std::vector<std::string>{"go   attr 2 mods 512", "chek attr 2 mods 0"}));
    EXPECT_EQ(GetControl32BitValue(box), 1);
    // The second click of a double click is a click of its own, which the
    // widget's double-click handling takes as its press.
    gLog.clear();
    QTest::mouseClick(ControlWidgetOf(button), Qt::LeftButton);
    // Sends the double-click event, and the release after it completes the second press. With the
    // plain click before it, that makes two commands.
    QTest::mouseDClick(ControlWidgetOf(button), Qt::LeftButton);
    QTest::mouseRelease(ControlWidgetOf(button), Qt::LeftButton);
    EXPECT_EQ(gLog, (std::vector<std::string>{"go   attr 2 mods 0", "go   attr 2 mods 0"}));
}

// A simulated click sends what the user's click sends, with the given keys,
// and never clicks what the user could not.
TEST_F(ViewTest, ASimulatedClickActsAsTheUsersClickOnEnabledVisibleControls) {
    InstallEventHandler(GetWindowEventTarget(window), LogCommand, 1, &kCommandProcess, nullptr, nullptr);
    // An empty list of expected commands marks a click that must be refused. The check boxes show
    // how a click steps the value: 0 becomes 1, 1 becomes 0, and mixed, 2, becomes 1. The
    // disclosure control switches between 0 and 1 too, while push button and plain view keep their
    // 0.
    struct Case {
        SystemControlKind kind;
        OSType expectedKind;
        SInt32 before;
        ControlPartCode part;
        bool enabled, visible;
        SInt32 after;
        std::vector<std::string> expected;
    } cases[] = {
        {kSystemPushButton, 'push', 0, kControlButtonPart, true, true, 0, {"clik attr 2 mods 2048"}},
        {kSystemCheckBox, 'cbox', 0, kControlCheckBoxPart, true, true, 1, {"clik attr 2 mods 2048"}},
        {kSystemCheckBox, 'cbox', 2, kControlCheckBoxPart, true, true, 1, {"clik attr 2 mods 2048"}}, // mixed
        {kSystemCheckBox, 'cbox', 1, kControlCheckBoxPart, true, true, 0, {"clik attr 2 mods 2048"}},
        {kSystemRadioButton, 'rdio', 0, kControlRadioButtonPart, true, true, 1, {"clik attr 2 mods 2048"}},
        {kSystemDisclosure, 'dist', 1, kControlButtonPart, true, true, 0, {"clik attr 2 mods 2048"}},
        {kSystemPlainView, 'upan', 0, 1, true, true, 0, {"clik attr 2 mods 2048"}},
        {kSystemPushButton, 'push', 0, kControlButtonPart, false, true, 0, {}},
        {kSystemCheckBox, 'cbox', 0, kControlCheckBoxPart, true, false, 0, {}},
    };
    // The window is shown first, so that the visible flag of each case alone decides whether the
    // control can be clicked.
    ShowWindow(window);
    for (const Case& c : cases) {
        gLog.clear();
        ControlRef control = nullptr;
        ASSERT_EQ(CreateSystemControl(window, c.kind, HIRect{{10, 10}, {80, 24}}, CFSTR("Go"), &control),
                  noErr);
        SetControlCommandID(control, 'clik');
        SetControl32BitValue(control, c.before);
        HIViewSetEnabled(control, c.enabled);
        HIViewSetVisible(control, c.visible);
        ControlKind kind{};
        ASSERT_EQ(GetControlKind(control, &kind), noErr);
        EXPECT_EQ(kind.signature, kControlKindSignatureApple);
        EXPECT_EQ(kind.kind, c.expectedKind) << c.kind;
        // A value that is no part used here, so a call that left the result unwritten would be
        // noticed.
        ControlPartCode clicked = -5;
        EXPECT_EQ(HIViewSimulateClick(control, c.part, optionKey, &clicked), noErr);
        // A disabled or hidden control is not an error: the call still returns noErr and tells of
        // the refusal by the part, kControlNoPart.
        EXPECT_EQ(clicked, c.expected.empty() ? ControlPartCode(kControlNoPart) : c.part) << c.kind;
        EXPECT_EQ(gLog, c.expected) << c.kind;
        EXPECT_EQ(GetControl32BitValue(control), c.after) << c.kind;
        // The pressed look must be gone once the click is over, whether it was carried out or
        // refused.
        EXPECT_EQ(GetControlHilite(control), kControlNoPart);
        // The next round puts its control in the same place, so this one goes first. The handle is
        // then dead, and the two calls after the release must say so.
        HIViewRemoveFromSuperview(control);
        CFRelease(control);
        EXPECT_EQ(HIViewSimulateClick(control, c.part, 0, &clicked), controlHandleInvalidErr);
        EXPECT_EQ(GetControlKind(control, &kind), controlHandleInvalidErr);
    }
}

TEST_F(ViewTest, APlainViewDrawsThroughItsHandlerAndTracksHitsToACommand) {
    HIObjectClassRef cls = nullptr;
    // No base class is named, yet the object is used as a view below: null stands for the plain
    // view here.
    ASSERT_EQ(HIObjectRegisterSubclass(CFSTR("com.example.drawn"), nullptr, 0, LoggedHandler, 3,
                                       kLoggedEvents, &kBaseID, &cls),
              noErr);
    HIObjectRef object = nullptr;
    ASSERT_EQ(HIObjectCreate(CFSTR("com.example.drawn"), nullptr, &object), noErr);
    auto view = reinterpret_cast<HIViewRef>(object);
    HIRect frame{{20, 20}, {40, 40}};
    HIViewSetFrame(view, &frame);
    HIViewAddSubview(HIViewGetRoot(window), view);
    ShowWindow(window);
    // Grabbing makes the widget paint itself, which sends the draw event to LoggedHandler.
    QImage picture = ControlWidgetOf(view)->grab().toImage();
    // The first point lies in the square from 5 to 15, the second outside it but still in the 40
    // by 40 view.
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_NE(picture.pixelColor(30, 30), QColor(255, 0, 0));

    // Without a hit-test answer a click hits no part: no command.
    InstallEventHandler(GetWindowEventTarget(window), LogCommand, 1, &kCommandProcess, nullptr, nullptr);
    SetControlCommandID(view, 'tap ');
    QTest::mouseClick(ControlWidgetOf(view), Qt::LeftButton);
    // The log still holds the lines from the view's construction, so it is not empty as a rule.
    // Only the last entry is looked at, and it must not start with the command.
    EXPECT_TRUE(gLog.empty() || gLog.back().rfind("tap ", 0) != 0);
    // The view must be gone before its class can be unregistered; the null keeps TearDown from
    // passing on a dead window.
    DisposeWindow(window);
    window = nullptr;
    HIObjectUnregisterClass(cls);
}

// The data is the name the view was given at installation. The event is passed on as not handled,
// so the control's own response to it still takes place.
OSStatus LogActivation(EventHandlerCallRef, EventRef event, void* name) {
    gLog.push_back(std::string(static_cast<const char*>(name)) +
                   (GetEventKind(event) == kEventControlActivate ? " activated" : " deactivated"));
    return eventNotHandledErr;
}

TEST_F(ViewTest, EveryViewHearsItsWindowGoBehindAndComeBack) {
    HIViewRef pane = nullptr, button = nullptr;
    HIRect frame{{10, 10}, {200, 100}}, inner{{10, 10}, {80, 24}};
    ASSERT_EQ(CreateSystemControl(window, kSystemPlainView, frame, nullptr, &pane), noErr);
    // The button is made without a window and reaches it through the pane. It must hear of the
    // change although it is not directly under the root.
    ASSERT_EQ(CreateSystemControl(nullptr, kSystemPushButton, inner, CFSTR("OK"), &button), noErr);
    HIViewAddSubview(pane, button);
    static const EventTypeSpec kActivation[] = {{kEventClassControl, kEventControlActivate},
                                                {kEventClassControl, kEventControlDeactivate}};
    InstallEventHandler(GetControlEventTarget(pane), LogActivation, 2, kActivation, const_cast<char*>("pane"),
                        nullptr);
    InstallEventHandler(GetControlEventTarget(button), LogActivation, 2, kActivation,
                        const_cast<char*>("button"), nullptr);
    ShowWindow(window);
    ActivateWindow(window, true);
    // Showing and activating the window may already have logged something; only the changes below
    // count.
    gLog.clear();
    ActivateWindow(window, false);
    ActivateWindow(window, false); // no change, nothing told
    ActivateWindow(window, true);
    // The outer view hears before the one inside it, both ways. Four entries for three calls,
    // because the repeated deactivation adds none.
    EXPECT_EQ(gLog, (std::vector<std::string>{"pane deactivated", "button deactivated", "pane activated",
                                              "button activated"}));
}

// Logs the wheel events a view hears; scroll events only when asked to
// take them.
bool gTakeScrolls = false;
// A touchpad movement is offered first as a scroll with pixel distances. When the handler declines
// it, the same movement comes back as wheel steps, which are logged with their axis.
OSStatus LogWheel(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventKind(event) == kEventMouseScroll) {
        if (!gTakeScrolls)
            return eventNotHandledErr;
        SInt32 dx = 0, dy = 0;
        GetEventParameter(event, kEventParamMouseWheelSmoothHorizontalDelta, typeSInt32, nullptr, sizeof dx,
                          nullptr, &dx);
        GetEventParameter(event, kEventParamMouseWheelSmoothVerticalDelta, typeSInt32, nullptr, sizeof dy,
                          nullptr, &dy);
        gLog.push_back("scroll " + std::to_string(dx) + " " + std::to_string(dy));
        return noErr;
    }
    EventMouseWheelAxis axis = 0;
    SInt32 delta = 0;
    GetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof axis, nullptr,
                      &axis);
    GetEventParameter(event, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof delta, nullptr, &delta);
    gLog.push_back(std::string(axis == kEventMouseWheelAxisX ? "x " : "y ") + std::to_string(delta));
    return noErr;
}

// All cases run on one view, so what is left of an unfinished step could pass from one case to the
// next; the end of the loop takes care of that.
TEST_F(ViewTest, WheelPartsAddUpToStepsAndTouchpadPixelsComeAsScrolls) {
    ControlRef view = nullptr;
    ASSERT_EQ(CreateSystemControl(window, kSystemPlainView, HIRect{{10, 10}, {100, 100}}, nullptr, &view),
              noErr);
    static const EventTypeSpec kWheel[] = {{kEventClassMouse, kEventMouseWheelMoved},
                                           {kEventClassMouse, kEventMouseScroll}};
    InstallEventHandler(GetControlEventTarget(view), LogWheel, 2, kWheel, nullptr, nullptr);
    ShowWindow(window);
    auto wheel = [&](QPoint pixels, QPoint angle) {
        // The pixel distance is empty for a mouse wheel and filled for a touchpad. The angle is in
        // eighths of a degree, and 120 of them make one wheel step.
        QWheelEvent e(QPointF(50, 50), QPointF(150, 150), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        // Sent and not posted, so the handlers have run and the log is complete on return.
        QApplication::sendEvent(ControlWidgetOf(view), &e);
    };
    // Four quarters, 4 times 30, make one step of 120. In "half steps, then back" the turn drops
    // the 60 gathered so far, and -60 twice gives -1; adding all three would give -60 and no step.
    // "Sideways" turns 180 into one step with 60 left, and the next 60 completes the second.
    struct Case {
        const char* name;
        bool takeScrolls;
        std::vector<std::pair<QPoint, QPoint>> events; // pixel delta, angle delta
        std::vector<std::string> heard;
    } cases[] = {
        {"whole steps", false, {{{}, {0, 240}}, {{}, {0, -120}}}, {"y 2", "y -1"}},
        {"quarter steps", false, {{{}, {0, 30}}, {{}, {0, 30}}, {{}, {0, 30}}, {{}, {0, 30}}}, {"y 1"}},
        {"half steps, then back", false, {{{}, {0, 60}}, {{}, {0, -60}}, {{}, {0, -60}}}, {"y -1"}},
        {"sideways", false, {{{}, {180, 0}}, {{}, {60, 0}}}, {"x 1", "x 1"}},
        {"touchpad", true, {{{0, 7}, {0, 21}}, {{-3, 0}, {-9, 0}}}, {"scroll 0 7", "scroll -3 0"}},
        {"touchpad, scrolls not taken", false, {{{0, 40}, {0, 120}}}, {"y 1"}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        gTakeScrolls = c.takeScrolls;
        for (const auto& [pixels, angle] : c.events)
            wheel(pixels, angle);
        // It carries no pixel distance, so it cannot come as a scroll, and -1 is far from a step,
        // so it adds nothing to the log.
        wheel(QPoint(), QPoint(0, -1)); // turns back: what was left is dropped
        EXPECT_EQ(gLog, c.heard) << c.name;
    }
    // The flag is a global and would otherwise stay with the last case's value by chance.
    gTakeScrolls = false;
}

// Both labels come before the field they name, and the second lies inside a pane while its field
// lies outside. The link can therefore be made neither by position nor among siblings, only by the
// signature and id in "for".
const char* kLabelledNib = R"(<nib>
  <window name="Labelled" class="movable-modal" title="Connect" frame="100 100 300 80">
    <control kind="static" title="Server:" for="edit 1" frame="10 12 80 20"/>
    <control kind="edit" signature="edit" id="1" frame="90 10 200 24"/>
    <control kind="user-pane" frame="10 40 280 30">
      <control kind="static" title="Password:" for="edit 2" frame="0 0 80 20"/>
    </control>
    <control kind="edit" signature="edit" id="2" password="true" frame="90 40 200 24"/>
  </window>
</nib>)";

TEST_F(ViewTest, ScreenReadersHearFieldsByTheirLabelsWindowsByKindAndDrawnViewsByName) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kLabelledNib, strlen(kLabelledNib), &nib), noErr);
    WindowRef dialog = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Labelled"), &dialog), noErr);
    // The window stands on its own once it is made, so the nib can go before the window is used.
    DisposeNibReference(nib);
    ShowWindow(dialog);
    ShowWindow(window);
    // Asks Qt's accessibility interface, the source that screen readers use. The text for a
    // missing interface makes a failed comparison readable.
    auto name = [](QWidget* w) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i == nullptr ? std::string("(none)") : i->text(QAccessible::Name).toStdString();
    };
    auto role = [](QWidget* w) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i == nullptr ? QAccessible::NoRole : i->role();
    };
    // Field 1 has its label beside it, field 2 has its label one level down in the pane.
    for (SInt32 id : {1, 2}) {
        ControlID cid{'edit', id};
        ControlRef field = nullptr;
        ASSERT_EQ(GetControlByID(dialog, &cid, &field), noErr);
        EXPECT_EQ(name(ControlWidgetOf(field)), id == 1 ? "Server:" : "Password:")
            << "a sibling's or a cousin's";
    }
    EXPECT_EQ(role(WindowWidgetOf(window)), QAccessible::Window) << "a document is a frame";
    EXPECT_EQ(role(WindowWidgetOf(dialog)), QAccessible::Dialog);
    EXPECT_EQ(name(WindowWidgetOf(dialog)), "Connect");

    // A view the program draws: named by its text or what it was given, a
    // group or a button by what it does, or the role it was given.
    ControlRef drawn = nullptr;
    ASSERT_EQ(
        CreateSystemControl(window, kSystemPlainView, HIRect{{10, 10}, {50, 20}}, CFSTR("Speed"), &drawn),
        noErr);
    QWidget* widget = ControlWidgetOf(drawn);
    EXPECT_EQ(name(widget), "Speed");
    // The plain view has no command yet, so it counts as a group. The command set on the next line
    // is what makes it a button, with no other change to the view.
    EXPECT_EQ(role(widget), QAccessible::Grouping);
    SetControlCommandID(drawn, 'go  ');
    EXPECT_EQ(role(widget), QAccessible::Button);
    HIObjectRef object = reinterpret_cast<HIObjectRef>(drawn);
    // The number 0 means the view itself; 1 and 2 below mean parts drawn inside it. A title or
    // role given this way wins over the view's text and over the role taken from its command.
    EXPECT_EQ(
        HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXTitle"), CFSTR("Transfer speed")),
        noErr);
    EXPECT_EQ(
        HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXRole"), CFSTR("AXProgressIndicator")),
        noErr);
    EXPECT_EQ(name(widget), "Transfer speed");
    EXPECT_EQ(role(widget), QAccessible::ProgressBar);
    // A role that is not known is refused and not stored as text.
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXRole"), CFSTR("AXWhatever")),
              paramErr);
    // Busy, and parts heard as elements of their own below the view.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXElementBusy"), kCFBooleanTrue),
              noErr);
    // The interface was fetched before the attribute was set and shows the change, so its answers
    // have to follow the view's current attributes.
    EXPECT_TRUE(face->state().busy);
    // This attribute takes a boolean; a string is refused. The same holds for AXSelected on a
    // part.
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXElementBusy"), CFSTR("x")),
              paramErr);
    // The view may have children already, so the parts are counted from here and not from 0.
    int own = face->childCount();
    // Part 2 is set before part 1 on purpose: the children come in the order of their numbers, not
    // in the order in which they were made.
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 2, CFSTR("AXRole"), CFSTR("AXTab")), noErr);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 2, CFSTR("AXTitle"), CFSTR("Second")),
              noErr);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXTitle"), CFSTR("First")), noErr);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 2, CFSTR("AXSelected"), kCFBooleanTrue),
              noErr);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 2, CFSTR("AXSelected"), CFSTR("x")),
              paramErr);
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 2, CFSTR("AXRole"), CFSTR("AXWhatever")),
              paramErr);
    // Part 1 has been given a title only, and counts as a part already.
    ASSERT_EQ(face->childCount(), own + 2);
    QAccessibleInterface* second = face->child(own + 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(QAccessible::Name), "Second");
    EXPECT_EQ(second->role(), QAccessible::PageTab);
    EXPECT_TRUE(second->state().selected);
    // Going from parent to child and back has to give the same place, or a reader loses its
    // position among the parts.
    EXPECT_EQ(face->indexOfChild(second), own + 1);
    EXPECT_EQ(face->child(own)->text(QAccessible::Name), "First");
    // A null role takes the part away altogether, title included, and the count falls by one.
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXRole"), nullptr), noErr);
    EXPECT_EQ(face->childCount(), own + 1) << "a part without a role is gone";
    EXPECT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXNothing"), CFSTR("x")),
              paramErr);
    DisposeWindow(dialog);
}

TEST_F(ViewTest, FramesOfBoundSubviewsFollowTheirSuperview) {
    const char* xml = R"(<nib><window name="W" frame="0 0 200 100">
        <control kind="user-pane" signature="PANE" id="1" frame="0 0 200 100" bindings="left top right bottom">
          <control kind="edit" signature="EDIT" id="1" frame="10 10 100 20" bindings="left right top"/>
          <control kind="push" signature="PUSH" id="1" frame="120 70 70 20" bindings="right bottom"/>
        </control></window></nib>)";
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(xml, strlen(xml), &nib), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("W"), &w), noErr);
    DisposeNibReference(nib);
    ControlRef p = nullptr, e = nullptr, b = nullptr;
    // A control is found by signature and number together, so all three can have the number 1.
    ControlID pid{'PANE', 1}, eid{'EDIT', 1}, bid{'PUSH', 1};
    GetControlByID(w, &pid, &p);
    GetControlByID(w, &eid, &e);
    GetControlByID(w, &bid, &b);
    HIRect bigger{{0, 0}, {300, 150}};
    // The pane grows from 200 by 100 to 300 by 150, so what is bound to its right edge has 100 to
    // take up, and what is bound to the bottom has 50.
    HIViewSetFrame(p, &bigger);
    HIRect ef, bf;
    HIViewGetFrame(e, &ef);
    HIViewGetFrame(b, &bf);
    // Bound left and right, the field stretches: 100 + 100 = 200. Its y stays at 10 because only
    // the top is bound.
    EXPECT_EQ(ef.size.width, 200);
    EXPECT_EQ(ef.origin.y, 10);
    // Bound right and bottom without their opposites, the button moves and keeps its size: 120 +
    // 100 = 220 and 70 + 50 = 120.
    EXPECT_EQ(bf.origin.x, 220);
    EXPECT_EQ(bf.origin.y, 120);
    EXPECT_EQ(bf.size.width, 70);
    DisposeWindow(w);
}

TEST_F(ViewTest, BadNibsGiveTheNibErrorAndMakeNothing) {
    // One fault per nib, in this order: a root left open, an unknown element, control kind, window
    // class and attribute, a frame of three numbers, a command longer than four characters, a
    // value beyond 32 bits, a menu key of two characters, and two windows with the same name. None
    // is passed over or repaired: the whole text is rejected.
    struct Case {
        const char* xml;
        OSStatus err;
    } cases[] = {
        {"<nib><window name='W'><control kind='push'/></window>", kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><button/></window></nib>", kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><control kind='knob'/></window></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W' class='drawer'/></nib>", kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><control kind='push' colour='red'/></window></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><control kind='push' frame='1 2 3'/></window></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><control kind='push' command='toolong'/></window></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'><control kind='push' value='9999999999'/></window></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><menu name='M'><item title='a' key='ab'/></menu></nib>",
         kIBCarbonRuntimeObjectNotOfRequestedType},
        {"<nib><window name='W'/><window name='W'/></nib>", kIBCarbonRuntimeObjectNotOfRequestedType},
    };
    for (const Case& c : cases) {
        // Not null on purpose, so the check below shows that a failed read clears the result.
        IBNibRef nib = reinterpret_cast<IBNibRef>(1);
        EXPECT_EQ(CreateNibReferenceFromText(c.xml, strlen(c.xml), &nib), c.err) << c.xml;
        EXPECT_EQ(nib, nullptr) << c.xml;
    }

    // Checked whole, a nib still fails on a class id nobody registered, and
    // on a button id that names no control: then no window is left behind.
    const char* xml = "<nib><window name='A'><control kind='push' signature='ok  ' id='1'/>"
                      "<control class='com.example.unregistered'/></window>"
                      "<window name='B' default-button='nope 3'/></nib>";
    IBNibRef nib = nullptr;
    // Reading succeeds because the form is right; class ids and button names are looked up only
    // when a window is made.
    ASSERT_EQ(CreateNibReferenceFromText(xml, strlen(xml), &nib), noErr);
    WindowRef front = FrontWindow();
    WindowRef made = reinterpret_cast<WindowRef>(1);
    // The push button stands before the unknown class, so the failure comes with the window partly
    // built.
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("A"), &made), kIBCarbonRuntimeObjectNotOfRequestedType);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("B"), &made), kIBCarbonRuntimeCantFindObject);
    // The nib has no window "C", which gives the same error as the missing default button.
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("C"), &made), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(FrontWindow(), front);
    // The front window could be unchanged with a half-made window behind it, so the whole list is
    // walked as well.
    int count = 0;
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w))
        ++count;
    EXPECT_EQ(count, 1); // the fixture's
    DisposeNibReference(nib);
    EXPECT_EQ(CreateNibReference(CFSTR("NoSuchNib"), &nib), kIBCarbonRuntimeCantFindNibFile);
}

// Right to left, a window reads from its right-hand edge: each widget sits
// where its frame says, measured from the right, while the frames the
// program reads and sets stay its own. Widening the window, moving a widget
// and going back to left to right all keep the two in step.
TEST_F(ViewTest, RightToLeftWindowsMirrorTheirViewsAndKeepTheirFrames) {
    const char* xml = R"(<nib><window name="W" class="document" title="Connect" frame="50 50 360 150"
        attributes="close resize" default-button="push 1" cancel-button="push 2">
      <control kind="static" signature="stat" id="1" title="Host name:" frame="10 14 90 20"/>
      <control kind="edit" signature="edit" id="1" frame="110 12 240 24" bindings="left right top"/>
      <control kind="check" signature="chek" id="1" title="Remember the host" frame="110 46 200 22"/>
      <control kind="push" signature="push" id="2" title="Cancel" frame="180 110 80 28" bindings="right bottom"/>
      <control kind="push" signature="push" id="1" title="Connect" frame="270 110 80 28" bindings="right bottom"/>
    </window></nib>)";
    // The direction belongs to the whole application, so it is set before the window is made and
    // put back at the end for the tests that follow.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(xml, strlen(xml), &nib), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("W"), &w), noErr);
    DisposeNibReference(nib);
    ShowWindow(w);
    std::vector<ControlRef> controls;
    // The nib's controls lie two levels below the root, in the first subview of its first subview.
    // Their order is the order in the nib, which the indexes below rely on: 0 is the label, 1 the
    // field, 3 and 4 the buttons.
    for (ControlRef c = HIViewGetFirstSubview(HIViewGetFirstSubview(HIViewGetRoot(w))); c != nullptr;
         c = HIViewGetNextView(c))
        controls.push_back(c);
    ASSERT_EQ(controls.size(), 5u);
    // Each widget against its frame: turned over right to left, as is
    // left to right.
    auto placed = [&](bool mirrored) {
        for (ControlRef c : controls) {
            HIRect f{};
            HIViewGetFrame(c, &f);
            QWidget* widget = ControlWidgetOf(c);
            int across = widget->parentWidget()->width();
            // Mirroring measures from the other edge: the label at 10, 90 wide, in a parent of 360
            // goes to 360 - 10 - 90 = 260. The height and y do not change.
            int x = mirrored ? across - int(f.origin.x) - int(f.size.width) : int(f.origin.x);
            EXPECT_EQ(widget->geometry(), QRect(x, int(f.origin.y), int(f.size.width), int(f.size.height)))
                << widget->metaObject()->className() << (mirrored ? " right to left" : " left to right");
        }
    };
    placed(true);
    QWidget* label = ControlWidgetOf(controls[0]);
    QWidget* field = ControlWidgetOf(controls[1]);
    EXPECT_GT(label->x(), field->x()) << "the label reads first, on the right";
    EXPECT_EQ(label->x() + label->width(), label->parentWidget()->width() - 10);
    // The button the desktop's order puts outermost, at the right-hand
    // edge of the frames and so on the left of the window.
    HIRect first{}, outerFrame{};
    HIViewGetFrame(controls[3], &first);
    HIViewGetFrame(controls[4], &outerFrame);
    // Which of the two buttons is outermost depends on the desktop's button order, so it is found
    // by its frame and not by its name.
    ControlRef outer = first.origin.x > outerFrame.origin.x ? controls[3] : controls[4];
    HIViewGetFrame(outer, &outerFrame);
    EXPECT_EQ(outerFrame.origin.x, 270) << "the frames stay the program's own";
    // 360 - 270 - 80 = 10: the margin the frame has on the right appears on the left.
    EXPECT_EQ(ControlWidgetOf(outer)->x(), 10);
    EXPECT_FALSE(SaveWindowPicture(w, "window-right-to-left").empty());
    UseTestDarkPalette();
    EXPECT_FALSE(SaveWindowPicture(w, "window-right-to-left-dark").empty());
    // Back to the light look, so the picture in double size matches the first one.
    UseTestAppearance();
    {
        QWidget* whole = WindowWidgetOf(w);
        // Twice the pixels at a ratio of 2 leaves the layout as it is and draws it with finer
        // detail.
        QPixmap pixmap(whole->size() * 2);
        pixmap.setDevicePixelRatio(2);
        // A new pixmap has undefined content, and the render call below asks for the children
        // without the window's background, so the ground is filled here.
        pixmap.fill(Qt::white);
        whole->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        std::string path = SaveWindowPicture(w, "window-right-to-left");
        ASSERT_FALSE(path.empty());
        path.insert(path.size() - 4, "@2x");
        EXPECT_TRUE(pixmap.toImage().save(QString::fromStdString(path)));
    }

    // Wider: the bound views follow the window's edge, which is now the left.
    Rect bounds{};
    GetWindowBounds(w, kWindowContentRgn, &bounds);
    bounds.right += 100;
    ASSERT_EQ(SetWindowBounds(w, kWindowContentRgn, &bounds), noErr);
    // Lets the change of size reach the widgets before their places are compared.
    QApplication::processEvents();
    HIViewGetFrame(outer, &outerFrame);
    // The frame follows the right edge of the program's own coordinates: 270 + 100 = 370. On
    // screen, 460 - 370 - 80 = 10, so the widget keeps its x.
    EXPECT_EQ(outerFrame.origin.x, 370);
    placed(true);
    QWidget* button = ControlWidgetOf(outer);
    EXPECT_EQ(button->x(), 10) << "the outer button keeps its margin, on the left";
    EXPECT_EQ(label->x() + label->width(), label->parentWidget()->width() - 10);

    // A widget the toolkit moves tells its frame in the program's terms.
    button->move(button->x() + 5, button->y());
    // The widget went 5 to the right on screen, from 10 to 15, which is 5 to the left in the
    // program's terms: 460 - 15 - 80 = 365.
    HIViewGetFrame(outer, &outerFrame);
    EXPECT_EQ(outerFrame.origin.x, 365);

    QApplication::setLayoutDirection(Qt::LeftToRight);
    // The widgets hear of the new direction through events, so these run before the places are
    // compared again, this time unmirrored.
    QApplication::processEvents();
    placed(false);
    DisposeWindow(w);
}

// Builds one window with a control of nearly every kind the nib form offers, checks the two with
// special rules, the pop-up and the password field, and saves a picture of the rest.
TEST_F(ViewTest, AWindowWithEveryControlKindIsDrawnByTheDesktopsWidgets) {
    const char* xml = R"(<nib><window name="All" class="document" title="Every control" frame="50 50 460 330"
        attributes="close resize" default-button="push 1" cancel-button="push 2">
      <control kind="push" signature="push" id="1" title="OK" frame="370 290 80 28" command="ok  "/>
      <control kind="push" signature="push" id="2" title="Cancel" frame="280 290 80 28" command="not!"/>
      <control kind="check" signature="chek" id="1" title="Mixed" value="2" frame="10 10 140 22"/>
      <control kind="radio" signature="radi" id="1" title="Radio" value="1" frame="10 36 140 22"/>
      <control kind="popup" signature="popu" id="1" frame="10 62 140 26" value="2">
        <menu><item title="First"/><item title="Second"/></menu></control>
      <control kind="edit" signature="edit" id="1" title="Text" frame="10 96 140 24"/>
      <control kind="edit" signature="edit" id="2" title="secret" password="true" frame="10 126 140 24"/>
      <control kind="static" signature="stat" id="1" title="Static text" frame="10 156 140 20"/>
      <control kind="disclosure" signature="disc" id="1" title="Details" frame="10 180 140 22"/>
      <control kind="progress" signature="prog" id="1" value="40" max="100" frame="10 210 140 20"/>
      <control kind="scroll-bar" signature="scrl" id="1" frame="160 10 16 180"/>
      <control kind="separator" frame="10 240 440 4"/>
      <control kind="image" icon="folder" frame="10 250 32 32"/>
      <control kind="group" title="Group" frame="190 10 260 120">
        <control kind="static" title="Inside" frame="10 30 100 20"/></control>
      <control kind="tabs" signature="tabs" id="1" frame="190 140 260 100" value="1">
        <menu><item title="One"/><item title="Two"/></menu></control>
      <control kind="scroll" frame="60 250 200 30">
        <control kind="static" title="Scrolled content" frame="0 0 300 20"/></control>
    </window></nib>)";
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(xml, strlen(xml), &nib), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("All"), &w), noErr);
    DisposeNibReference(nib);
    ShowWindow(w);
    ControlRef popup = nullptr, password = nullptr;
    ControlID popupID{'popu', 1}, passwordID{'edit', 2};
    GetControlByID(w, &popupID, &popup);
    GetControlByID(w, &passwordID, &password);
    // Menu items count from 1, so the value 2 is "Second", and the maximum is the number of items.
    EXPECT_EQ(GetControl32BitValue(popup), 2);
    EXPECT_EQ(GetControl32BitMaximum(popup), 2);
    auto* field = qobject_cast<QLineEdit*>(ControlWidgetOf(password));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    CFStringRef text = nullptr;
    // The ordinary text request is refused for a password field, so a program cannot read the
    // password by treating the field like any other. It has to ask with the password tag.
    EXPECT_EQ(GetControlData(password, 0, kControlEditTextCFStringTag, sizeof text, &text, nullptr),
              errDataNotSupported);
    EXPECT_EQ(GetControlData(password, 0, kControlEditTextPasswordCFStringTag, sizeof text, &text, nullptr),
              noErr);
    EXPECT_TRUE(CFStringCompare(text, CFSTR("secret"), 0) == kCFCompareEqualTo);
    // The string returned by the second request belongs to the caller.
    CFRelease(text);
    EXPECT_FALSE(SaveWindowPicture(w, "window-every-control").empty());
    DisposeWindow(w);
}

} // namespace
