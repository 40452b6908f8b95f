/*
 * Checks the view helpers against a real window holding one check box. The fixture makes both
 * afresh before a test and disposes of the window afterwards, so the tests pass no state to each
 * other. One test adds a pop-up button to that window, and another makes a view outside any window
 * to cover the case without one.
 */
#include "toolkit/MyHIViewUtilities.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"

#include <gtest/gtest.h>

namespace {

// The box lives in the window and goes with it, so TearDown disposes of the window alone.
class ViewUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        Rect bounds{100, 200, 300, 500}; // content at (200, 100)
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
        CreateSystemControl(window, kSystemCheckBox, HIRect{{30, 40}, {100, 20}}, CFSTR("Box"), &box);
    }
    void TearDown() override { DisposeWindow(window); }
    WindowRef window = nullptr;
    ControlRef box = nullptr;
};

TEST_F(ViewUtilitiesTest, ThemeStatesFollowActivityAndEnabling) {
    ShowWindow(window);
    struct Case {
        bool active, enabled;
        ThemeDrawState state;
    } cases[] = {{true, true, kThemeStateActive},
                 {true, false, kThemeStateUnavailable},
                 {false, true, kThemeStateInactive},
                 {false, false, kThemeStateUnavailableInactive}};
    for (const Case& c : cases) {
        ActivateWindow(window, c.active);
        HIViewSetEnabled(box, c.enabled);
        EXPECT_EQ(GetControlThemeState(box), c.state) << c.active << c.enabled;
    }
}

TEST_F(ViewUtilitiesTest, BooleanValuesLookAtTheLow16Bits) {
    // A control keeps its value between minimum and maximum, so the range is widened first;
    // otherwise -1 and 0x10000 would never reach the function under test.
    SetControl32BitMaximum(box, 0x20000);
    SetControl32BitMinimum(box, -5);
    struct Case {
        SInt32 value;
        bool on;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {0x10000, false}};
    for (const Case& c : cases) {
        SetControl32BitValue(box, c.value);
        EXPECT_EQ(GetControlBoolValue(box), c.on) << c.value;
    }
}

TEST_F(ViewUtilitiesTest, GlobalPointsRoundToWholePointsOnTheWayIntoAView) {
    Rect content;
    GetWindowBounds(window, kWindowContentRgn, &content);
    // The box sits at (30, 40) in the content, so this is (10.5, 20.5) inside it. Rounding gives
    // (11, 21), and the way back ends at 30 + 11 = 41 and 40 + 21 = 61, not at the starting
    // fractions.
    HIPoint p{CGFloat(content.left + 30 + 10.5), CGFloat(content.top + 40 + 20.5)};
    GlobalToViewPoint(p, box);
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 21);
    ViewToGlobalPoint(p, box);
    EXPECT_EQ(p.x, content.left + 41);
    EXPECT_EQ(p.y, content.top + 61);
    ControlRef loose = nullptr;
    CreateSystemControl(nullptr, kSystemPlainView, HIRect{{0, 0}, {5, 5}}, nullptr, &loose);
    HIPoint q{3.5, 4.5};
    GlobalToViewPoint(q, loose); // no window: unchanged
    EXPECT_EQ(q.x, 3.5);
    // No window owns this view, so the test gives up the reference itself.
    CFRelease(loose);
    EXPECT_EQ(GetWindowContentView(window), HIViewGetSuperview(box));
}

TEST_F(ViewUtilitiesTest, SelectingAPopupItemUnchecksTheOldOne) {
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    for (CFStringRef t : {CFSTR("A"), CFSTR("B"), CFSTR("C")})
        AppendMenuItemTextWithCFString(menu, t, 0, 0, nullptr);
    ControlRef popup = nullptr;
    CreateSystemControl(window, kSystemPopupButton, HIRect{{0, 0}, {100, 24}}, nullptr, &popup);
    SetControlPopupMenuHandle(popup, menu);
    SetControlValue(popup, 2);
    // Sets the mark by hand, so that its absence later is the work of SelectPopupItem.
    CheckMenuItem(menu, 2, true);
    SelectPopupItem(popup, 3);
    EXPECT_FALSE(IsMenuItemChecked(menu, 2));
    EXPECT_EQ(GetControlValue(popup), 3);
    ReleaseMenu(menu);
}

} // namespace
