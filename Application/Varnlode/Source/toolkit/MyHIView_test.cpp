/*
 * Drives two registered view classes, one recording its hook calls and one overriding nothing, to
 * see which events reach a view's hooks and what goes back to the sender. Input arrives as Qt
 * events on the view's widget, as Carbon events sent to its control target, or by calling
 * HandleEvent directly. The recording hooks append text to a shared list that the tests compare.
 * Both classes are registered once for the suite, before the first view is created.
 */
#include "toolkit/MyHIView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Shared by all probes and emptied in SetUp; a test that checks the exact list empties it again
// between its parts.
std::vector<std::string> gCalls;
// Never reset, so a test has to compare it with a reading taken earlier.
int gDestroyed = 0;

// A view that answers every hook it is asked about and records the call.
class Probe : public MyHIView {
public:
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clicks) override {
        // Coordinates are cut to whole numbers; a shifted left click at (7, 9) reads "click 7,9
        // m512 b1 c1".
        gCalls.push_back("click " + std::to_string(int(point.x)) + "," + std::to_string(int(point.y)) + " m" +
                         std::to_string(modifiers) + " b" + std::to_string(button) + " c" +
                         std::to_string(clicks));
        return noErr;
    }
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override {
        CGRect bounds;
        HIShapeGetBounds(shape, &bounds);
        gCalls.push_back("draw " + std::to_string(int(bounds.size.width)));
        // Solid blue gives the picture test a colour to look for, which proves that the drawing
        // reached the widget and not just that the hook ran.
        CGContextSetRGBFillColor(context, 0, 0, 1, 1);
        CGContextFillRect(context, bounds);
        return noErr;
    }
    OSStatus MouseWheelMoved(HIPoint, SInt32 dx, SInt32 dy) override {
        gCalls.push_back("wheel " + std::to_string(dx) + "," + std::to_string(dy));
        return noErr;
    }
    OSStatus HitTest(HIPoint, ControlPartCode& part) override {
        // Answers with part 0 and noErr, so a test can tell an answer of "no part" from no answer
        // at all.
        part = 0;
        return noErr;
    }
    OSStatus GetOptimalBounds(HISize& size) override {
        size = HISize{123, 45};
        return noErr;
    }
    // Records the call even when it refuses, so a refused drag still leaves "enter" in the list.
    Boolean DragEnter(DragRef drag) override {
        gCalls.push_back("enter");
        return drag != nullptr;
    }
    void DragWithin(DragRef) override { gCalls.push_back("within"); }
    void DragLeave(DragRef) override { gCalls.push_back("leave"); }
    void DragReceive(DragRef) override { gCalls.push_back("receive"); }
    void Destroy() override {
        gDestroyed++;
        MyHIView::Destroy();
    }
    using MyHIViewBase::HandleEvent;
};

// A view that overrides nothing.
class Bare : public MyHIView {};

// Gives each view class a plain factory function, which is the form in which
// RegisterHIViewSubclass takes it.
template <class T> OSStatus Construct(MyHIViewBase*& object) {
    object = new T;
    return noErr;
}

class ViewBaseTest : public ::testing::Test {
protected:
    // Runs once for the suite, because the registered classes serve all its tests.
    static void SetUpTestSuite() {
        UseTestAppearance();
        ASSERT_EQ(RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.probe"), CFSTR("com.apple.hiview"),
                                         Construct<Probe>, probeClass),
                  noErr);
        ASSERT_EQ(RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.bare"), CFSTR("com.apple.hiview"),
                                         Construct<Bare>, bareClass),
                  noErr);
    }
    void SetUp() override {
        gCalls.clear();
        Rect bounds{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
        ASSERT_EQ(CreateMyHIView(CFSTR("com.tamvoro.varnlode.probe"), view), noErr);
        // The tests count on this size: the width shows up as "draw 100", and pixel (50, 25) is
        // the middle.
        HIRect frame{{30, 20}, {100, 50}};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        // The probe is the C++ object behind the view reference; it is needed to call members that
        // have no Carbon event.
        probe = static_cast<Probe*>(
            HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), CFSTR("com.tamvoro.varnlode.probe")));
        ASSERT_NE(probe, nullptr);
        ShowWindow(window);
    }
    void TearDown() override { DisposeWindow(window); }

    // Sends an event to the view alone, so the status is the view's own answer and not that of a
    // parent or the window. Further parameters come from fill, a plain function pointer, so a
    // lambda passed here can capture nothing.
    OSStatus Send(EventClass cls, EventKind kind, void (*fill)(EventRef) = nullptr) {
        EventRef event = nullptr;
        CreateEvent(nullptr, cls, kind, 0, 0, &event);
        SetEventParamControlRef(event, kEventParamDirectObject, view);
        if (fill != nullptr)
            fill(event);
        OSStatus err =
            SendEventToEventTargetWithOptions(event, GetControlEventTarget(view), kEventTargetDontPropagate);
        ReleaseEvent(event);
        return err;
    }

    static inline HIObjectClassRef probeClass = nullptr, bareClass = nullptr;
    WindowRef window = nullptr;
    HIViewRef view = nullptr;
    Probe* probe = nullptr;
};

TEST_F(ViewBaseTest, QtInputReachesTheHooksInViewCoordinates) {
    QTest::mouseClick(ControlWidgetOf(view), Qt::LeftButton, Qt::ShiftModifier, QPoint(7, 9));
    QTest::mouseDClick(ControlWidgetOf(view), Qt::RightButton, Qt::NoModifier, QPoint(1, 2));
    QWidget* widget = ControlWidgetOf(view);
    QPointF local(5, 5);
    // Qt counts 120 units for one wheel step and the pixel delta is empty, so this is three steps
    // up; at 20 points a step the hook gets 60.
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, 3 * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    // Grabbing makes the widget paint, so it has to precede the check for "draw 100".
    QImage picture = widget->grab().toImage();
    EXPECT_EQ(picture.pixelColor(50, 25), QColor(0, 0, 255));
    auto has = [](const char* call) { return std::find(gCalls.begin(), gCalls.end(), call) != gCalls.end(); };
    // 512 is Carbon's shift key bit. Below, the right button arrives as 2 and the double click as
    // a click count of 2.
    EXPECT_TRUE(has("click 7,9 m512 b1 c1"));
    EXPECT_TRUE(has("click 1,2 m0 b2 c2"));
    EXPECT_TRUE(has("wheel 0,60")) << "three wheel steps scroll 60 points";
    EXPECT_TRUE(has("draw 100"));
}

TEST_F(ViewBaseTest, RepliesAreWrittenOnlyWhenTheHookAnswers) {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlHitTest, 0, 0, &event);
    // A value other than 0 to begin with, so that reading 0 afterwards proves the hook's answer
    // was written.
    SetEventParamPartCode(event, kEventParamControlPart, 9);
    EXPECT_EQ(probe->HandleEvent(nullptr, event), noErr);
    EXPECT_EQ(GetEventParamPartCode(event, kEventParamControlPart), 0) << "part 0 is written back";
    ReleaseEvent(event);

    HISize size{1, 1};
    EXPECT_EQ(GetViewOptimalSize(view, size), noErr);
    EXPECT_EQ(size.width, 123);

    // A draw event without a context calls no hook.
    gCalls.clear();
    EXPECT_EQ(Send(kEventClassControl, kEventControlDraw), eventNotHandledErr);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(ViewBaseTest, DragsAreSeenOnlyAfterTheViewAcceptedThem) {
    probe->SetDragTrackingEnabled();
    auto withDrag = [](EventRef e) {
        // The probe only compares the reference with null, so an invented value that is not null
        // serves as a drag.
        SetEventParamDragRef(e, kEventParamDragRef, reinterpret_cast<DragRef>(8));
    };
    // Leaves the parameter out, so DragEnter is given null and refuses.
    auto noDrag = [](EventRef) {};
    // Refused (no drag reference): nothing else of this drag is heard.
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragEnter, noDrag), eventNotHandledErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragWithin, withDrag), eventNotHandledErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragReceive, withDrag), eventNotHandledErr);
    // The hooks for within and receive were not even called, although both events carried a drag.
    EXPECT_EQ(gCalls, std::vector<std::string>{"enter"});
    // Accepted: seen whole; after the drop the flag stays until a leave.
    gCalls.clear();
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragEnter, withDrag), noErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragWithin, withDrag), noErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragReceive, withDrag), noErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragWithin, withDrag), noErr);
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragLeave, withDrag), noErr);
    // The leave ended the acceptance, so this event is turned away and adds nothing to the list.
    EXPECT_EQ(Send(kEventClassControl, kEventControlDragWithin, withDrag), eventNotHandledErr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"enter", "within", "receive", "within", "leave"}));
}

TEST_F(ViewBaseTest, AViewOverridingNothingLeavesEveryControlEventToTheSystem) {
    HIViewRef bare = nullptr;
    ASSERT_EQ(CreateMyHIView(CFSTR("com.tamvoro.varnlode.bare"), bare), noErr);
    auto* object = static_cast<MyHIViewBase*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(bare), CFSTR("com.tamvoro.varnlode.bare")));
    ASSERT_NE(object, nullptr);
    for (EventKind kind : {kEventControlHit, kEventControlHitTest, kEventControlDraw, kEventControlActivate,
                           kEventControlClick, kEventControlTrack, kEventControlGetOptimalBounds,
                           kEventControlBoundsChanged, kEventControlSetFocusPart}) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &event);
        // Called directly, so the status comes from the object itself, before any standard handler
        // could answer the event.
        EXPECT_EQ(object->HandleEvent(nullptr, event), eventNotHandledErr) << kind;
        ReleaseEvent(event);
    }
    HISize size{7, 7};
    EXPECT_EQ(GetViewOptimalSize(bare, size), eventNotHandledErr);
    EXPECT_EQ(size.width, 7);
    HIViewTrackingAreaRef area = nullptr;
    // A null area has the ID 0.
    EXPECT_EQ(object->GetTrackingAreaID(area), 0);
    // A negative ID must come back with its sign.
    area = object->NewTrackingArea(HIRect{{0, 0}, {5, 5}}, -2);
    EXPECT_EQ(object->GetTrackingAreaID(area), -2);
    object->DisposeTrackingArea(area);
    // Repeated on purpose: disposing of an area that is already gone must do no harm.
    object->DisposeTrackingArea(area);
    EXPECT_EQ(area, nullptr);
    ReleaseMyHIView(nullptr);
    // This view never joined a window, so the test has to release it.
    ReleaseMyHIView(object);
}

TEST_F(ViewBaseTest, TheObjectEndsWithItsLastViewReference) {
    int before = gDestroyed;
    // Adds a reference beside the window's, so the view outlives the window until the release
    // below.
    CFRetain(view);
    DisposeWindow(window); // the window's reference
    // Keeps TearDown from disposing of the same window twice.
    window = nullptr;
    EXPECT_EQ(gDestroyed, before);
    ReleaseMyHIView(probe); // ours
    EXPECT_EQ(gDestroyed, before + 1);
}

} // namespace
