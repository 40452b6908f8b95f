#include "toolkit/modelviews/MySplitView.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/TestSupport.h"
#include "core/StartupRegistry.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

const CFStringRef kPrefKeys[] = {CFSTR("TestSplitPosition"), CFSTR("TestSplitCollapsed"),
                                 CFSTR("TestSplitAtLimit")};

class SplitViews : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& resources = vltest::WindowTestBundle();
        UseTestAppearance();
        static bool started = [&] {
            // Built-in defaults of two of the test's keys: one a sound
            // position, one at the first pane's minimum.
            vltest::WriteWholeFile(resources + "/PrefDefaults.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                   "<key>TestSplitPosition</key><integer>200</integer>"
                                   "<key>TestSplitAtLimit</key><integer>100</integer></dict></plist>");
            RegisterSplitViewStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        ClearKeys();
        window = NewTestWindow(Rect{100, 100, 300, 501});
        split = NewSplit(301);
    }
    void TearDown() override {
        ClearKeys();
        DisposeWindow(window);
        ReleasePrefDefaults();
    }
    static void ClearKeys() {
        for (CFStringRef key : kPrefKeys)
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
    }
    // A split view of that width and 200 points high in the window, with
    // the minimums 100 and 50 when asked.
    HIViewRef NewSplit(CGFloat width, bool minimums = false) {
        HIViewRef view = nullptr;
        EXPECT_EQ(MySplitViewCreate(HIRect{{0, 0}, {width, 200}}, view), noErr);
        HIViewAddSubview(GetWindowContentView(window), view);
        HIViewSetVisible(view, true);
        if (minimums) {
            MySplitViewSetFirstMinimum(view, 100);
            MySplitViewSetSecondMinimum(view, 50);
        }
        return view;
    }
    static HIViewRef Pane() {
        HIViewRef v = nullptr;
        CreateSystemControl(nullptr, kSystemGroupBox, HIRect{{0, 0}, {10, 10}}, CFSTR("pane"), &v);
        return v;
    }
    static MySplitView* ObjectOf(HIViewRef v) {
        return static_cast<MySplitView*>(
            HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(v), kMySplitViewClassID));
    }
    // Sends a mouse event of the left button to the view's widget, at a
    // point of the view.
    static void Mouse(HIViewRef v, QEvent::Type type, QPointF at) {
        QWidget* widget = ControlWidgetOf(v);
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    // A press at the point; while the view tracks the mouse, the moves to
    // each of the points and the release at the last, one a turn of the
    // tracking loop; `seen` gets the divider's position after each move.
    static void PressAndDrag(HIViewRef v, QPointF from, std::vector<QPointF> moves,
                             std::vector<float>* seen = nullptr) {
        auto step = std::make_shared<std::function<void(size_t)>>();
        *step = [=](size_t i) {
            if (i > 0 && seen != nullptr)
                seen->push_back(MySplitViewGetPosition(v));
            if (i == moves.size()) {
                Mouse(v, QEvent::MouseButtonRelease, moves.empty() ? from : moves.back());
                *step = nullptr; // ends the chain's hold on itself
                return;
            }
            QTimer::singleShot(0, [step, i] { (*step)(i + 1); });
            Mouse(v, QEvent::MouseMove, moves[i]);
        };
        QTimer::singleShot(0, [step] { (*step)(0); });
        Mouse(v, QEvent::MouseButtonPress, from);
        // A press the view does not track leaves the chain to the event
        // loop: run it out here, so no step outlives this view (or test).
        QDeadlineTimer deadline(5000);
        while (*step && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(*step) << "the press, moves and release ran";
    }
    // A double click as the desktop delivers it: a press and its release
    // (the first may track the mouse), then the second press and release.
    static void DoubleClick(HIViewRef v, QPointF at) {
        PressAndDrag(v, at, {});
        Mouse(v, QEvent::MouseButtonDblClick, at);
        Mouse(v, QEvent::MouseButtonRelease, at);
    }
    static HIRect Frame(HIViewRef v) {
        HIRect f{};
        HIViewGetFrame(v, &f);
        return f;
    }
    static void Resize(HIViewRef v, CGFloat width) {
        HIRect f{{0, 0}, {width, 200}};
        HIViewSetFrame(v, &f);
    }
    WindowRef window = nullptr;
    HIViewRef split = nullptr;
};

TEST_F(SplitViews, DividerLimitsAndTheTagsSizes) {
    EXPECT_EQ(MySplitViewGetPosition(split), 0);
    EXPECT_TRUE(MySplitViewIsCollapsed(split)) << "a new view sits at its first minimum";
    Boolean vertical = false;
    EXPECT_EQ(GetControlData(split, 0, kSplitViewVerticalTag, sizeof vertical, &vertical, nullptr), noErr);
    EXPECT_TRUE(vertical);
    MySplitViewSetFirstMinimum(split, 100);
    MySplitViewSetSecondMinimum(split, 50);
    EXPECT_EQ(MySplitViewGetMinimumSize(split), 151);
    EXPECT_EQ(MySplitViewGetDividerThickness(split), 1);
    struct Case {
        CGFloat width;
        float asked, kept;
    } cases[] = {{301, 20, 100},  {301, 100, 100}, {301, 180, 180}, {301, 250, 250},
                 {301, 290, 250}, {151, 130, 100}, {120, 20, 100}};
    for (const Case& c : cases) {
        Resize(split, c.width);
        MySplitViewSetPosition(split, c.asked);
        EXPECT_EQ(MySplitViewGetPosition(split), c.kept) << c.width << " wide, asked " << c.asked;
    }
    // Sizes: wrong ones are refused and change nothing; a key may be empty
    // and then reads no preference.
    Resize(split, 301);
    MySplitViewSetPosition(split, 180);
    UInt32 wide = 0;
    EXPECT_EQ(SetControlData(split, 0, kSplitViewVerticalTag, sizeof wide, &wide), errDataSizeMismatch);
    EXPECT_EQ(SetControlData(split, 0, kSplitViewPositionTag, sizeof(double), &wide), errDataSizeMismatch);
    EXPECT_EQ(SetControlData(split, 0, kSplitViewVerticalTag, sizeof(Boolean), nullptr), paramErr);
    char key[256] = {};
    EXPECT_EQ(SetControlData(split, 0, kSplitViewPositionKeyTag, 256, key), errDataSizeMismatch);
    EXPECT_EQ(SetControlData(split, 0, kSplitViewPositionKeyTag, 0, key), noErr);
    EXPECT_EQ(MySplitViewGetPosition(split), 180);
    EXPECT_NE(SetControlData(split, 0, kSplitViewDividerThicknessTag, sizeof(float), key), noErr)
        << "the thickness is fixed";
    // A get asks the size with no buffer and refuses a buffer of another size.
    Size size = 0;
    EXPECT_EQ(GetControlData(split, 0, kSplitViewPositionTag, 0, nullptr, &size), noErr);
    EXPECT_EQ(size, Size(sizeof(float)));
    EXPECT_EQ(GetControlData(split, 0, kSplitViewPositionTag, 2, &wide, &size), errDataSizeMismatch);
    EXPECT_EQ(wide, 0u);
}

TEST_F(SplitViews, PanesFollowTheDividerWhichTheMouseDragsWithinItsLimits) {
    HIViewRef first = Pane(), second = Pane();
    MySplitViewSetFirstMinimum(split, 100);
    MySplitViewSetSecondMinimum(split, 50);
    MySplitViewSetFirstView(split, first);
    MySplitViewSetSecondView(split, second);
    MySplitViewSetPositionKey(split, String255("TestSplitPosition"));
    EXPECT_EQ(MySplitViewGetPosition(split), 200) << "no user value: the key's built-in default";
    MySplitViewSetPosition(split, 120);
    EXPECT_EQ(Frame(first).size.width, 120);
    EXPECT_EQ(Frame(second).origin.x, 121);
    EXPECT_EQ(Frame(second).size.width, 301 - 1 - 120);
    EXPECT_EQ(Frame(second).size.height, 200);
    EXPECT_EQ(HIViewGetSuperview(first), split);
    EXPECT_FALSE(SaveWindowPicture(window, "split-view-open").empty());
    // A drag from the divider: 30 points on, then past the end, where the
    // divider stops at 250; further out and back nothing moves until the
    // mouse is back where the divider stopped, then it follows again.
    std::vector<float> seen;
    PressAndDrag(split, QPointF(120, 100), {{150, 90}, {400, 90}, {450, 90}, {420, 90}, {390, 90}, {370, 90}},
                 &seen);
    EXPECT_EQ(seen, (std::vector<float>{150, 250, 250, 250, 240, 220}));
    EXPECT_EQ(MySplitViewGetPosition(split), 220);
    EXPECT_EQ(Frame(first).size.width, 220);
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("TestSplitPosition")), 220)
        << "kept when the mouse is released";
    // A press in a pane's part of the split view moves nothing.
    PressAndDrag(split, QPointF(20, 100), {{60, 100}});
    EXPECT_EQ(MySplitViewGetPosition(split), 220);
    // Replacing a pane takes the old one out.
    HIViewRef third = Pane();
    MySplitViewSetSecondView(split, third);
    EXPECT_EQ(HIViewGetSuperview(third), split);
    EXPECT_EQ(Frame(third).origin.x, 221);
    HIViewRef held = nullptr;
    GetControlData(split, 0, kSplitViewSecondViewTag, sizeof held, &held, nullptr);
    EXPECT_EQ(held, third);
}

TEST_F(SplitViews, ADoubleClickCollapsesAndExpandsAndThePreferencesFollow) {
    HIViewRef first = Pane(), second = Pane();
    MySplitViewSetFirstMinimum(split, 100);
    MySplitViewSetSecondMinimum(split, 50);
    MySplitViewSetFirstView(split, first);
    MySplitViewSetSecondView(split, second);
    MySplitViewSetCollapsesToEnd(split, true);
    MySplitViewSetPositionKey(split, String255("TestSplitPosition"));
    MySplitViewSetCollapsedKey(split, String255("TestSplitCollapsed"));
    MySplitViewSetPosition(split, 120);
    DoubleClick(split, QPointF(120, 100));
    EXPECT_TRUE(MySplitViewIsCollapsed(split));
    EXPECT_EQ(MySplitViewGetPosition(split), 250);
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("TestSplitCollapsed")));
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("TestSplitPosition")), 120)
        << "the position of the expanded view";
    EXPECT_FALSE(SaveWindowPicture(window, "split-view-collapsed").empty());
    // Growing and shrinking keep the second pane collapsed.
    Resize(split, 401);
    EXPECT_EQ(MySplitViewGetPosition(split), 350);
    Resize(split, 301);
    EXPECT_EQ(MySplitViewGetPosition(split), 250);
    // A new view restores both from the keys, and expands to where the
    // first one was.
    HIViewRef again = NewSplit(301, true);
    MySplitViewSetCollapsesToEnd(again, true);
    MySplitViewSetPositionKey(again, String255("TestSplitPosition"));
    EXPECT_EQ(MySplitViewGetPosition(again), 120);
    MySplitViewSetCollapsedKey(again, String255("TestSplitCollapsed"));
    EXPECT_TRUE(MySplitViewIsCollapsed(again));
    EXPECT_EQ(MySplitViewGetPosition(again), 250);
    DoubleClick(again, QPointF(250, 100));
    EXPECT_FALSE(MySplitViewIsCollapsed(again));
    EXPECT_EQ(MySplitViewGetPosition(again), 120);
    EXPECT_FALSE(GetPrefBoolean(String255("DEFAULT"), String255("TestSplitCollapsed")));
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("TestSplitPosition")), 120);
    // Only a double click: one of any other count is the standard tracking's.
    HIPoint on{120, 100};
    EXPECT_EQ(ObjectOf(again)->Click(on, 0, 1, 3), eventNotHandledErr);
    EXPECT_EQ(ObjectOf(again)->Click(on, 0, 2, 2), eventNotHandledErr);
    EXPECT_FALSE(MySplitViewIsCollapsed(again));
}

TEST_F(SplitViews, ExpandingAViewNeverCollapsedGoesToItsKeysDefaultElseTheMiddle) {
    struct Case {
        const char* key; // "" for none
        Boolean toEnd;
        float expected;
    } cases[] = {
        {"", false, 175},                  // (100 + 250) / 2
        {"TestSplitPosition", false, 200}, // the key's built-in default
        {"TestSplitAtLimit", false, 175},  // its default is the collapse limit
        {"", true, 175},
        {"TestSplitPosition", true, 200},
    };
    for (const Case& c : cases) {
        HIViewRef view = NewSplit(301, true);
        MySplitViewSetCollapsesToEnd(view, c.toEnd);
        MySplitViewSetPosition(view, c.toEnd ? 250 : 100);
        if (*c.key != 0) {
            // A user value at the limit, so that setting the key collapses.
            SetPrefInteger(String255("DEFAULT"), String255(c.key), c.toEnd ? 250 : 100);
            MySplitViewSetPositionKey(view, String255(c.key));
        }
        EXPECT_TRUE(MySplitViewIsCollapsed(view)) << c.key;
        MySplitViewSetCollapsed(view, false);
        EXPECT_EQ(MySplitViewGetPosition(view), c.expected) << c.key << " " << int(c.toEnd);
        EXPECT_FALSE(MySplitViewIsCollapsed(view));
        ClearKeys();
    }
    // With no room between the limits it stays where it is.
    HIViewRef tight = NewSplit(151, true);
    MySplitViewSetPosition(tight, 100);
    MySplitViewSetCollapsed(tight, false);
    EXPECT_EQ(MySplitViewGetPosition(tight), 100);
}

TEST_F(SplitViews, AFirstPaneKeepsItsExtentAsTheViewGrowsAndPanesMayStack) {
    HIViewRef first = Pane(), second = Pane();
    MySplitViewSetFirstMinimum(split, 100);
    MySplitViewSetSecondMinimum(split, 50);
    MySplitViewSetFirstView(split, first);
    MySplitViewSetSecondView(split, second);
    MySplitViewSetPosition(split, 150);
    Resize(split, 401);
    EXPECT_EQ(MySplitViewGetPosition(split), 150);
    Resize(split, 181);
    EXPECT_EQ(MySplitViewGetPosition(split), 130) << "pinned to the new maximum";
    // One above the other: the extents are heights (200 high: at most 149).
    Resize(split, 301);
    MySplitViewSetVertical(split, false);
    MySplitViewSetPosition(split, 120);
    EXPECT_EQ(MySplitViewGetPosition(split), 120);
    EXPECT_EQ(Frame(first).size.height, 120);
    EXPECT_EQ(Frame(first).size.width, 301);
    EXPECT_EQ(Frame(second).origin.y, 121);
    EXPECT_EQ(Frame(second).size.height, 79);
    MySplitViewSetPosition(split, 190);
    EXPECT_EQ(MySplitViewGetPosition(split), 149);
    std::vector<float> seen;
    PressAndDrag(split, QPointF(150, 149), {{150, 120}}, &seen);
    EXPECT_EQ(seen, std::vector<float>{120});
    EXPECT_FALSE(SaveWindowPicture(window, "split-view-stacked").empty());
}

TEST_F(SplitViews, PartsAndWhatScreenReadersHear) {
    MySplitViewSetFirstMinimum(split, 100);
    MySplitViewSetSecondMinimum(split, 50);
    MySplitViewSetPosition(split, 150);
    struct Case {
        HIPoint point;
        ControlPartCode part;
    } cases[] = {
        {{20, 10}, kSplitFirstPart}, {{150.5, 10}, kSplitDividerPart}, {{200, 10}, kSplitSecondPart}};
    for (const Case& c : cases) {
        ControlPartCode part = 0;
        ObjectOf(split)->HitTest(c.point, part);
        EXPECT_EQ(part, c.part) << c.point.x;
    }
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(split));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Pane);
    EXPECT_EQ(access->text(QAccessible::Name), "Split view");
    bool divider = false;
    for (int i = 0; i < access->childCount(); ++i)
        if (QAccessibleInterface* child = access->child(i))
            divider = divider ||
                      (child->role() == QAccessible::Splitter && child->text(QAccessible::Name) == "Divider");
    EXPECT_TRUE(divider);
}

} // namespace
