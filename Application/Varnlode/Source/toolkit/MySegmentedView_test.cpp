/*
 * Drives a segmented view inside a real window and checks what comes out: commands sent, control
 * value, focus answers, geometry, pictures and accessibility names. The suite starts the module
 * once and installs one command handler on the application target, which appends command ids to a
 * shared list. Before each test the fixture clears that list and builds a view with three
 * segments, so tests begin from the same state. Clicks go through the Qt widget behind the view,
 * while part regions, hit tests and focus moves are asked for with control events. Drawing is
 * compared as images rendered from the widget before and after a change.
 */
#include "toolkit/MySegmentedView.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "VarnlodeKit/VLCoreUI.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QAccessible>

#include "HIToolbox/Menus.h"
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Command ids in the order they arrived. The handler outlives a single test, so SetUp clears the
// list to keep one test's clicks out of the next.
std::vector<UInt32> gCommands;

// Returning noErr marks the command as handled. The handler keeps the id alone, so a test can
// compare the whole click history with one vector.
OSStatus RecordCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    gCommands.push_back(command.commandID);
    return noErr;
}

class SegmentedView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string resources = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources";
        // The last argument, 1, replaces a value the environment already has.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);
        UseTestAppearance();
        SInt32 component = 0;
        // Start-up runs before SetUp creates the first view. The component starts at 0, so the -25
        // checked below must have been written by the call.
        ASSERT_EQ(SegmentedViewStartup(component), noErr);
        EXPECT_EQ(component, -25);
        static const EventTypeSpec kProcess[] = {{kEventClassCommand, kEventCommandProcess}};
        InstallEventHandler(GetApplicationEventTarget(), RecordCommand, 1, kProcess, nullptr, nullptr);
    }
    static void TearDownTestSuite() { SegmentedViewShutdown(); }

    void SetUp() override {
        gCommands.clear();
        // A Rect lists top, left, bottom, right, so this window is 300 wide and 60 high.
        Rect bounds{100, 100, 160, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
        // Built as a toolbar builds one: count, then command and image per
        // segment.
        ASSERT_EQ(SegmentedViewCreate(view), noErr);
        // The count comes first because the loop below addresses segments 1 to 3, which must exist
        // by then.
        SegmentedViewSetSegmentCount(view, 3);
        const char* images[] = {"ToolbarMinusTemplate", "ToolbarPlusTemplate", "ToolbarEditTemplate"};
        for (UInt32 i = 1; i <= 3; i++) {
            // The addition changes the last character of the constant: 'Seg0' + 1 is 'Seg1', the
            // id that the tests compare against.
            SegmentedViewSetSegmentCommand(view, i, 'Seg0' + i);
            CFStringRef name = CFStringCreateWithCString(nullptr, images[i - 1], kCFStringEncodingUTF8);
            SegmentedViewSetSegmentContent(view, i, name);
            CFRelease(name);
        }
        HISize ideal{};
        // Asked for after the count and images are set, so that the frame fits the finished
        // segments and not an empty view.
        SegmentedViewGetIdealSize(view, ideal);
        HIRect frame{{20, 20}, ideal};
        HIViewSetFrame(view, &frame);
        HIViewAddSubview(GetWindowContentView(window), view);
        HIViewSetVisible(view, true);
        ShowWindow(window);
    }
    void TearDown() override { DisposeWindow(window); }

    // Asks the view for the region of a part and returns its bounds. The region handle travels in
    // the event and the view fills it in place, so it can still be read after the event is
    // released; this method creates it and disposes of it. Regions hold whole pixels, so fractions
    // of the view's own layout are gone from the result.
    HIRect PartRect(ControlPartCode part) {
        RgnHandle region = NewRgn();
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlGetPartRegion, 0, 0, &event);
        SetEventParamPartCode(event, kEventParamControlPart, part);
        SetEventParamRegion(event, kEventParamControlRegion, region);
        SendEventToEventTarget(event, GetControlEventTarget(view));
        ReleaseEvent(event);
        Rect r{};
        GetRegionBounds(region, &r);
        DisposeRgn(region);
        // Turns top, left, bottom, right into origin and size: left 10, top 0, right 35, bottom 20
        // becomes origin (10, 0) and size 25 by 20.
        return HIRect{{CGFloat(r.left), CGFloat(r.top)},
                      {CGFloat(r.right - r.left), CGFloat(r.bottom - r.top)}};
    }

    // Presses and releases at the centre of the part, cut down to whole pixels: left 10 and width
    // 25 give 22.5, so x is 22. The click enters through the Qt widget, so the path from mouse to
    // command is tested and not just the event handler.
    void Click(ControlPartCode part) {
        HIRect r = PartRect(part);
        QTest::mouseClick(ControlWidgetOf(view), Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)));
    }

    // Returns the part the view answers when asked to move focus from current to requested. Two
    // events of the same kind are used: the one made second is sent first and puts the view at
    // current, then the one made first carries the real request.
    ControlPartCode FocusRequest(ControlPartCode current, ControlPartCode requested,
                                 Boolean everything = true) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlSetFocusPart, 0, 0, &event);
        SetEventParamPartCode(event, kEventParamControlPart, requested);
        SetEventParameter(event, kEventParamControlFocusEverything, typeBoolean, sizeof everything,
                          &everything);
        // The view answers from the part it is told it has.
        SetKeyboardFocus(window, nullptr, 0);
        // This event sets the starting position, and its answer is not read.
        EventRef set = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlSetFocusPart, 0, 0, &set);
        SetEventParamPartCode(set, kEventParamControlPart, current);
        SetEventParameter(set, kEventParamControlFocusEverything, typeBoolean, sizeof(Boolean), &everything);
        SendEventToEventTarget(set, GetControlEventTarget(view));
        ReleaseEvent(set);
        SendEventToEventTarget(event, GetControlEventTarget(view));
        // The part parameter works both ways: it held the request when the event was sent and
        // holds the view's answer afterwards.
        ControlPartCode part = GetEventParamPartCode(event, kEventParamControlPart);
        ReleaseEvent(event);
        return part;
    }

    // Renders the view over white at the given pixel ratio. Both the pixmap size and its device
    // pixel ratio are scaled, so ratio 2 shows the same layout with twice the pixels in each
    // direction. The flags leave out the window background, so white remains wherever the view
    // paints nothing. Equal results mean that the drawing did not change.
    QImage Picture(qreal ratio) {
        QWidget* widget = ControlWidgetOf(view);
        QPixmap pixmap(widget->size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::white);
        widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        return pixmap.toImage();
    }
    // Saves the picture at normal size and again at double size beside it.
    void SaveBoth(const char* name) {
        std::string path = SaveWidgetPicture(ControlWidgetOf(view), name);
        ASSERT_FALSE(path.empty());
        path.insert(path.size() - 4, "@2x");
        EXPECT_TRUE(Picture(2).save(QString::fromStdString(path)));
    }

    // Both are made anew by SetUp for each test; TearDown disposes of the window that the view was
    // added to.
    WindowRef window = nullptr;
    HIViewRef view = nullptr;
};

// Compares the view with a bare core control of the same segment count, laid out in the same
// bounds. The view numbers its parts from 1 and the core control from 0, so part 1 is checked
// against segment 0.
TEST_F(SegmentedView, SegmentsCountFromOneAndTheControlsFromZero) {
    HIRect bounds{};
    HIViewGetBounds(view, &bounds);
    // The reference control belongs to this test. It starts with an empty rectangle, since the
    // bounds to lay out in are passed with each query below.
    VLSegmentedControlRef control = VLCoreUICreateSegmentedView(VLRect{0, 0, 0, 0});
    VLCoreUISetSegmentCount(control, 3);
    for (SInt32 i = 0; i < 3; i++)
        VLCoreUISetSegmentContent(control, i, CFSTR("ToolbarPlusTemplate"));
    for (ControlPartCode part = 1; part <= 3; part++) {
        VLRect expected = VLCoreUIRectForSegment(
            control, part - 1, VLRect{0, 0, float(bounds.size.width), float(bounds.size.height)});
        HIRect r = PartRect(part);
        // PartRect gives whole pixels, so the fractional layout is rounded before the comparison.
        EXPECT_EQ(r.origin.x, std::round(expected.x)) << part;
        EXPECT_EQ(r.size.width, std::round(expected.width)) << part;
        // Clicking inside the loop fills the command list in segment order, which the comparison
        // after the loop relies on.
        Click(part);
    }
    VLCoreUIDestroySegmentedView(control);
    EXPECT_EQ(gCommands, (std::vector<UInt32>{'Seg1', 'Seg2', 'Seg3'})) << "segment i sends its own command";
    EXPECT_EQ(GetControl32BitMaximum(view), 3);
    EXPECT_EQ(GetControl32BitValue(view), 0) << "a view that does not track selection keeps its value";

    // Selecting by call sets the value even though tracking is off; three clicks before it left
    // the value at 0.
    SegmentedViewSelectSegment(view, 2);
    EXPECT_EQ(GetControl32BitValue(view), 2);
    SaveBoth("segmented-view-second-selected");
    SegmentedViewSelectSegment(view, 4); // outside: ignored
    SegmentedViewSelectSegment(view, 0);
    EXPECT_EQ(GetControl32BitValue(view), 2);

    HIRect structure = PartRect(kControlStructureMetaPart);
    // The structure region reaches beyond the bounds, by 10 in total across the width.
    EXPECT_EQ(structure.size.width, bounds.size.width + 10);
}

// Covers two ways a click can send nothing, a disabled segment and a command id of 0, and then
// what a click changes once tracking is on.
TEST_F(SegmentedView, DisabledSegmentsAndSegmentsWithoutCommandSendNothing) {
    QImage before = Picture(1);
    // Enabling goes through the command-source hook the registration fills.
    RegisterSegmentedViewStartup();
    // Built by hand to look like a command that came from segment 3: the attribute says what kind
    // of source it has, and SetSegmentSource names the view and the segment.
    HICommandExtended command{};
    command.attributes = kCommandFromSegment;
    command.commandID = 'Seg3';
    SetSegmentSource(command, view, 3);
    SetCommandSourceEnabled(command, false);
    Click(3);
    EXPECT_TRUE(gCommands.empty()) << "a disabled segment is hit by nothing";
    EXPECT_NE(Picture(1), before) << "and drawn disabled";
    SaveBoth("segmented-view-third-disabled");

    // Command 0 stands for no command. The segment stays enabled, so this is a different case from
    // the disabled one above.
    SegmentedViewSetSegmentCommand(view, 1, 0);
    Click(1);
    EXPECT_TRUE(gCommands.empty());
    EXPECT_EQ(GetControl32BitValue(view), 0);

    // Tracking selection: the value follows the click, the drawing does not.
    SegmentedViewSetTracksSelection(view, true);
    // Taken after tracking is switched on, so that the later comparison shows the effect of the
    // click alone.
    QImage unselected = Picture(1);
    Click(2);
    EXPECT_EQ(GetControl32BitValue(view), 2);
    // The list was not cleared within this test, so a single entry also proves that the clicks on
    // segments 3 and 1 added nothing.
    EXPECT_EQ(gCommands, std::vector<UInt32>{'Seg2'});
    EXPECT_EQ(Picture(1), unselected);
    // The value is already 2 from the click, yet this call still changes the drawing.
    SegmentedViewSelectSegment(view, 2);
    EXPECT_NE(Picture(1), unselected);
}

// Segments cut off by a smaller count must not return with their old settings. Segment 3 loses
// both its command and its disabled state, segment 4 loses its command, and segment 2, which was
// in range throughout, keeps 'Seg2'.
TEST_F(SegmentedView, ShrinkingAndGrowingResetsTheSegmentsThatComeBack) {
    SegmentedViewSetSegmentCount(view, 4);
    SegmentedViewSetSegmentCommand(view, 4, 'Four');
    SegmentedViewSetSegmentEnabled(view, 3, false);
    SegmentedViewSetSegmentCount(view, 2);
    EXPECT_EQ(SegmentedViewCountSegments(view), 2u);
    EXPECT_EQ(GetControl32BitMaximum(view), 2);
    SegmentedViewSetSegmentCount(view, 4);
    EXPECT_EQ(SegmentedViewGetSegmentCommand(view, 3), 0u);
    EXPECT_EQ(SegmentedViewGetSegmentCommand(view, 4), 0u);
    EXPECT_EQ(SegmentedViewGetSegmentCommand(view, 2), 'Seg2');
    HIRect r = PartRect(3);
    ControlPartCode part = 0;
    EventRef hit = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlHitTest, 0, 0, &hit);
    // A point 2 pixels in from the top left corner of segment 3. A disabled segment is not hit, so
    // getting part 3 back shows that it is enabled.
    SetEventParamHIPoint(hit, kEventParamMouseLocation, HIPoint{r.origin.x + 2, r.origin.y + 2});
    SendEventToEventTarget(hit, GetControlEventTarget(view));
    part = GetEventParamPartCode(hit, kEventParamControlPart);
    ReleaseEvent(hit);
    EXPECT_EQ(part, 3) << "segment 3 came back enabled";

    // One width for all, whichever segment is named.
    SegmentedViewSetSegmentWidth(view, 2, 50);
    HISize ideal{}, minimum{}, maximum{};
    SegmentedViewGetIdealSize(view, ideal);
    SegmentedViewGetSizeConstraints(view, minimum, maximum);
    // Four segments of 50 make 200, although the width was set through segment 2 alone.
    EXPECT_EQ(ideal.width, 200);
    EXPECT_EQ(minimum.width, 200);
    EXPECT_EQ(maximum.height, ideal.height);

    // Another kind of view answers nothing.
    HIViewRef plain = GetWindowContentView(window);
    EXPECT_EQ(SegmentedViewCountSegments(plain), 0u);
    EXPECT_EQ(SegmentedViewGetSegmentCommand(plain, 1), 0u);
    // The variable still holds a width of 200 from above, so reading 0 afterwards shows that the
    // call overwrites it.
    SegmentedViewGetIdealSize(plain, ideal);
    EXPECT_EQ(ideal.width, 0);
}

TEST_F(SegmentedView, FocusWalksTheSegmentsAndLeavesAtEitherEnd) {
    // Part 0 means no segment has focus. Next from 3 and previous from 1 both answer 0, which lets
    // focus leave the view, and a part outside 1 to 3, such as 7, is refused with 0 as well.
    struct Case {
        ControlPartCode current, requested, answer;
        Boolean everything;
    } cases[] = {
        {0, kControlFocusNextPart, 1, true},
        {1, kControlFocusNextPart, 2, true},
        {3, kControlFocusNextPart, 0, true},
        {3, kControlFocusPrevPart, 2, true},
        {1, kControlFocusPrevPart, 0, true},
        {0, kControlFocusPrevPart, 3, true}, // Shift+Tab from behind reaches it too
        {0, 2, 2, true},
        {0, 7, 0, true},
        {0, kControlFocusNextPart, 0, false},
    };
    // The cases have no names, so a failure prints its inputs; the Boolean is cast to int because
    // it would otherwise print as a character.
    for (const Case& c : cases)
        EXPECT_EQ(FocusRequest(c.current, c.requested, c.everything), c.answer)
            << c.current << " " << c.requested << " " << int(c.everything);
}

} // namespace

namespace {

// Children are numbered from 0, so child(1) is segment 2. The same interface is kept through the
// changes of count, command and image, and must report each of them.
TEST_F(SegmentedView, ScreenReadersHearEachSegmentAsAButton) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->childCount(), 3);
    for (int i = 0; i < 3; i++) {
        QAccessibleInterface* segment = face->child(i);
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->role(), QAccessible::Button);
        EXPECT_EQ(face->indexOfChild(segment), i);
        EXPECT_EQ(segment->parent()->object(), face->object());
    }
    // An image's name in words; a command's menu item title where the
    // menus have one.
    EXPECT_EQ(face->child(1)->text(QAccessible::Name), "Plus");
    // Once this menu is the root menu, giving segment 2 the command of its item makes the item's
    // title win over the image's name.
    MenuRef menu = nullptr;
    CreateNewMenu(0, 0, &menu);
    AppendMenuItemTextWithCFString(menu, CFSTR("New Folder"), 0, 'nfol', nullptr);
    SetRootMenu(menu);
    SegmentedViewSetSegmentCommand(view, 2, 'nfol');
    EXPECT_EQ(face->child(1)->text(QAccessible::Name), "New Folder");
    // The root menu is cleared before the menu is released, so that it does not stay in use after
    // this test lets go of it.
    SetRootMenu(nullptr);
    ReleaseMenu(menu);
    SegmentedViewSetSegmentCount(view, 2);
    EXPECT_EQ(face->childCount(), 2);
    SegmentedViewSetSegmentCount(view, 4);
    ASSERT_EQ(face->childCount(), 4);
    // Segment 4 has neither command nor image here, so its name falls back to its number, counted
    // from 1.
    EXPECT_EQ(face->child(3)->text(QAccessible::Name), "Segment 4");
    // The system's images by what their buttons do, not their file names.
    for (const auto& [image, name] : {std::pair{CFSTR("NSStopProgressTemplate"), "Stop"},
                                      std::pair{CFSTR("NSRefreshTemplate"), "Reload"}}) {
        // Both images go to the same segment, so the second pass also checks that a new image
        // replaces the earlier name.
        SegmentedViewSetSegmentContent(view, 4, image);
        EXPECT_EQ(face->child(3)->text(QAccessible::Name), name);
    }
}

} // namespace
