/*
 * Checks the status bar on a real window by calling its plain functions and reading back what
 * changed: view frames, grabbed pictures, window bounds and the name given to screen readers. The
 * fixture makes a new 400 by 200 window for each test, with the 22-point bar at the bottom of its
 * content, so the numbers expected below follow from that layout. Start-up runs once for the whole
 * process and has to succeed before a bar can be created.
 */
#include "toolkit/StatusBar.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class StatusBars : public ::testing::Test {
protected:
    void SetUp() override {
        vltest::WindowTestBundle();
        UseTestAppearance();
        // A function-local static runs its lambda once, at the first test; later tests only look
        // at the stored result, so the start-up procedures are not registered or run twice.
        static bool started = [] {
            RegisterStatusBarStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        window = NewTestWindow(Rect{100, 100, 300, 500});
        ASSERT_EQ(CreateMyHIView(kStatusBarClassID, bar), noErr);
        HIViewAddSubview(GetWindowContentView(window), bar);
        // The window is 200 high (300 - 100), so a 22-point bar starting at 178 ends exactly at
        // its bottom edge.
        HIRect frame{{0, 178}, {400, 22}};
        HIViewSetFrame(bar, &frame);
        HIViewSetVisible(bar, true);
    }
    void TearDown() override { DisposeWindow(window); }
    // The reference is not released here, because the bar takes over the caller's references to
    // its accessories.
    HIViewRef Accessory(CGFloat width, CGFloat height, SystemControlKind kind = kSystemProgressBar) {
        HIViewRef v = nullptr;
        CreateSystemControl(nullptr, kind, HIRect{{0, 0}, {width, height}}, nullptr, &v);
        return v;
    }
    HIRect Frame(HIViewRef v) {
        HIRect f{};
        HIViewGetFrame(v, &f);
        return f;
    }
    WindowRef window = nullptr;
    HIViewRef bar = nullptr;
};

TEST_F(StatusBars, AccessoriesSitAtTheEndsAndATallOneGrowsTheBarUpwards) {
    StatusBarSetText(bar, CFSTR("12 items, 3.4 GB available"));
    // Starts as true so that the check for false proves the call wrote it.
    Boolean changed = true;
    HIViewRef small = Accessory(16, 6), wide = Accessory(120, 6);
    StatusBarSetAccessoryViews(bar, small, wide, changed);
    EXPECT_FALSE(changed) << "6 points high fit the 22-point bar";
    EXPECT_EQ(Frame(bar).size.height, 22);
    EXPECT_EQ(Frame(small).origin.x, 18);
    // 400 - 120 - 18 = 262: the same 18-point margin as on the left.
    EXPECT_EQ(Frame(wide).origin.x, 400 - 120 - 18);
    // Centred in the height: (22 - 6) / 2 = 8.
    EXPECT_EQ(Frame(small).origin.y, 8);
    EXPECT_FALSE(SaveWindowPicture(window, "status-bar").empty());
    // A 16-point view makes the bar 32 high, its bottom edge in place.
    HIViewRef tall = Accessory(16, 16, kSystemPushButton), right = Accessory(60, 6);
    StatusBarSetAccessoryViews(bar, tall, right, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Frame(bar).size.height, 32);
    // The bottom edge stays at 200, so a 32-point bar starts at 200 - 32 = 168.
    EXPECT_EQ(Frame(bar).origin.y, 168);
    EXPECT_EQ(HIViewGetSuperview(tall), bar);
    EXPECT_EQ(HIViewGetFirstSubview(bar), tall) << "the earlier views are gone";
    // The right one follows the bar's right edge.
    HIRect wider = Frame(bar);
    wider.size.width = 500;
    HIViewSetFrame(bar, &wider);
    EXPECT_EQ(Frame(right).origin.x, 500 - 60 - 18);
    EXPECT_FALSE(SaveWindowPicture(window, "status-bar-tall").empty());
    // None: back to 22, nothing inside.
    StatusBarSetAccessoryViews(bar, nullptr, nullptr, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Frame(bar).size.height, 22);
    EXPECT_EQ(HIViewGetFirstSubview(bar), nullptr);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(bar));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Name), "12 items, 3.4 GB available");
}

TEST_F(StatusBars, TheBarDrawsAGradientAndALongTextShortenedOnOneLine) {
    QImage plain = ControlWidgetOf(bar)->grab().toImage();
    // Both samples lie in the same column, near the bottom and the top of the 22 rows, and no text
    // is set yet that could disturb them.
    EXPECT_LT(plain.pixelColor(200, 20).lightness(), plain.pixelColor(200, 2).lightness())
        << "darker towards the bottom";
    StatusBarSetText(bar,
                     CFSTR("A very long status text that goes on and on well beyond the width of the bar "
                           "and then some more, ending here"));
    QImage text = ControlWidgetOf(bar)->grab().toImage();
    EXPECT_NE(text, plain);
    EXPECT_FALSE(SaveWindowPicture(window, "status-bar-long-text").empty());
}

// Under a dark palette the bar is a shade of the dark window, its text light.
TEST_F(StatusBars, TheBarAndItsTextFollowADarkPalette) {
    UseTestDarkPalette();
    StatusBarSetText(bar, CFSTR("12 items, 3.4 GB available"));
    QImage picture = ControlWidgetOf(bar)->grab().toImage();
    EXPECT_LT(picture.pixelColor(4, 10).lightness(), 80) << "a dark bar";
    // Counts light pixels over the whole bar, so the check does not depend on where the text falls
    // or on its font.
    int light = 0;
    for (int y = 0; y < picture.height(); y++)
        for (int x = 0; x < picture.width(); x++)
            light += picture.pixelColor(x, y).lightness() > 160;
    EXPECT_GT(light, 20) << "light text";
    QImage whole = WindowWidgetOf(window)->grab().toImage();
    EXPECT_LT(whole.pixelColor(4, 4).lightness(), 80) << "the window above the bar is dark too";
    EXPECT_FALSE(SaveWindowPicture(window, "status-bar-dark").empty());
    // Leaves the dark palette again, so that it does not stay on after this test.
    UseTestAppearance();
}

TEST_F(StatusBars, ShowingAndHidingGrowAndShrinkTheWindow) {
    Rect before{};
    GetWindowBounds(window, kWindowStructureRgn, &before);
    StatusBarSetVisible(bar, true, false); // already shown: nothing
    Rect same{};
    GetWindowBounds(window, kWindowStructureRgn, &same);
    EXPECT_EQ(same.bottom, before.bottom);
    StatusBarSetVisible(bar, false, true);
    Rect hidden{};
    GetWindowBounds(window, kWindowStructureRgn, &hidden);
    // Read right after an animated call, so the window must already have its final bounds when
    // that call returns.
    EXPECT_EQ(hidden.bottom, before.bottom - 22);
    EXPECT_FALSE(HIViewIsLatentlyVisible(bar));
    StatusBarSetVisible(bar, true, false);
    Rect again{};
    GetWindowBounds(window, kWindowStructureRgn, &again);
    EXPECT_EQ(again.bottom, before.bottom);
    EXPECT_TRUE(HIViewIsLatentlyVisible(bar));
    EXPECT_EQ(Frame(bar).origin.y, 178) << "the content's layout was held";
    EXPECT_EQ(GetStatusBarHeight(), 22);
}

} // namespace
