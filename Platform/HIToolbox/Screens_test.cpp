/*
 * Checks the screen and port calls on two simulated screens of different heights, with real
 * rectangles compared as text. The screens are set up before any test runs, and each test makes
 * its own windows and disposes them, which also lets it check what the calls answer for a dead
 * window. The expected numbers all rest on that layout, and on structure rectangles being exactly
 * what NewTestWindow was given.
 */
#include "HIToolbox/Screens.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two screens side by side: 800 x 600 (primary) and 1024 x 768 to its right.
const bool gScreens = UseTestScreens({Rect{0, 0, 600, 800}, Rect{0, 800, 768, 1824}});

// Top, left, bottom, right: the order in which Rect is initialised, so expected strings read like
// the rectangles in the tables.
std::string Str(const Rect& r) {
    return std::to_string(r.top) + " " + std::to_string(r.left) + " " + std::to_string(r.bottom) + " " +
           std::to_string(r.right);
}

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops a test early when the two screens could not be set up, as its numbers would mean
        // nothing.
        ASSERT_TRUE(gScreens);
        UseTestAppearance();
    }
    // The window's frame as it stands now, to tell a window really moved from a result merely
    // computed.
    static std::string Structure(WindowRef w) {
        Rect r;
        GetWindowBounds(w, kWindowStructureRgn, &r);
        return Str(r);
    }
};

TEST_F(ScreensTest, EachScreenIsADeviceAndAWindowBelongsToTheOneShowingMostOfIt) {
    GDHandle main = GetMainDevice();
    ASSERT_NE(main, nullptr);
    // Asking again must give the same handle, since callers compare devices by handle.
    EXPECT_EQ(GetMainDevice(), main);
    Rect r;
    ASSERT_EQ(GetAvailableWindowPositioningBounds(main, &r), noErr);
    EXPECT_EQ(Str(r), "0 0 600 800");
    // Its address has the type of a device handle but belongs to no known device, so it must be
    // refused like nil.
    GDevice* notADevice = nullptr;
    EXPECT_EQ(GetAvailableWindowPositioningBounds(&notADevice, &r), paramErr);
    EXPECT_EQ(GetAvailableWindowPositioningBounds(nullptr, &r), paramErr);

    struct Case {
        Rect structure;
        const char* screen;
    } cases[] = {
        {{100, 100, 200, 300}, "0 0 600 800"},     // wholly on the main screen
        {{100, 700, 200, 1000}, "0 800 768 1824"}, // 100 on the main, 200 on the other
        {{100, 600, 200, 900}, "0 0 600 800"},     // 200 on the main, 100 on the other
        {{650, 700, 700, 1000}, "0 800 768 1824"}, // below the main screen's bottom
        {{2000, 3000, 2100, 3100}, "0 0 600 800"}, // on no screen: the main one
    };
    for (const Case& c : cases) {
        WindowRef w = NewTestWindow(c.structure);
        GDHandle device = nullptr;
        Rect whole{};
        ASSERT_EQ(GetWindowGreatestAreaDevice(w, kWindowStructureRgn, &device, &whole), noErr);
        EXPECT_EQ(Str(whole), c.screen) << Str(c.structure);
        // The simulated screens have no panels or docks, so the available bounds equal the whole
        // screen.
        ASSERT_EQ(GetAvailableWindowPositioningBounds(device, &r), noErr);
        EXPECT_EQ(Str(r), c.screen) << Str(c.structure);
        EXPECT_EQ(device == main, std::string(c.screen) == "0 0 600 800");
        DisposeWindow(w);
        // The window is disposed by now; the error must come from the window itself, whatever the
        // outputs still hold from the call before.
        EXPECT_EQ(GetWindowGreatestAreaDevice(w, kWindowStructureRgn, &device, &whole), errInvalidWindowRef);
    }
}

TEST_F(ScreensTest, ConstrainingFollowsTheOptions) {
    // Top 100, left 100, bottom 500, right 700. The windows of 800 across are wider than its 600,
    // while each one is lower than its 400.
    const Rect area{100, 100, 500, 700}; // 600 x 400
    struct Case {
        const char* what;
        Rect structure;
        WindowConstrainOptions options;
        // What the call reports through its last argument; it differs from `after` only in the
        // case that just computes.
        const char* result;
        const char* after; // the window afterwards
    } cases[] = {
        {"fits, moved in",
         {150, 600, 250, 800},
         kWindowConstrainStandardOptions,
         "150 500 250 700",
         "150 500 250 700"},
        {"too wide: top-left kept inside",
         {150, 0, 250, 800},
         kWindowConstrainStandardOptions,
         "150 100 250 900",
         "150 100 250 900"},
        {"too wide, no options: left alone", {150, 0, 250, 800}, 0, "150 0 250 800", "150 0 250 800"},
        {"too wide, may resize",
         {150, 0, 250, 800},
         kWindowConstrainMayResize | kWindowConstrainMoveRegardlessOfFit,
         "150 100 250 700",
         "150 100 250 700"},
        {"partly inside, partial allowed",
         {150, 600, 250, 800},
         kWindowConstrainStandardOptions | kWindowConstrainAllowPartial,
         "150 600 250 800",
         "150 600 250 800"},
        {"wholly outside, partial allowed",
         {550, 900, 650, 1000},
         kWindowConstrainStandardOptions | kWindowConstrainAllowPartial,
         "400 600 500 700",
         "400 600 500 700"},
        {"only computed",
         {150, 600, 250, 800},
         kWindowConstrainStandardOptions | kWindowConstrainCalcOnly,
         "150 500 250 700",
         "150 600 250 800"},
    };
    // Each case starts from a new window, so no move carries over to the next.
    for (const Case& c : cases) {
        WindowRef w = NewTestWindow(c.structure);
        Rect result{};
        EXPECT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn, c.options, &area, &result), noErr)
            << c.what;
        EXPECT_EQ(Str(result), c.result) << c.what;
        EXPECT_EQ(Structure(w), c.after) << c.what;
        DisposeWindow(w);
    }

    // Without a rectangle: the usable area of the screen showing most of it.
    WindowRef w = NewTestWindow(Rect{550, 100, 650, 300});
    // The window ends at 650 on the main screen, which ends at 600, so it goes up by 50 and keeps
    // its left edge. A nil result pointer is allowed.
    EXPECT_EQ(
        ConstrainWindowToScreen(w, kWindowStructureRgn, kWindowConstrainStandardOptions, nullptr, nullptr),
        noErr);
    EXPECT_EQ(Structure(w), "500 100 600 300");
    // Wholly within the right screen's width but ending at 800, below its bottom of 768: it goes
    // up by 32. The main screen's bottom of 600 would have given another result.
    const Rect belowTheRightScreen{700, 900, 800, 1100};
    SetWindowBounds(w, kWindowStructureRgn, &belowTheRightScreen);
    EXPECT_EQ(
        ConstrainWindowToScreen(w, kWindowStructureRgn, kWindowConstrainStandardOptions, nullptr, nullptr),
        noErr);
    EXPECT_EQ(Structure(w), "668 900 768 1100");
    // The content region is what is brought inside when asked for.
    Rect content;
    // The window comes from the right screen, and now the area given decides instead of that
    // screen. The content's edges are compared as limits, so the test does not depend on how thick
    // the frame is.
    ASSERT_EQ(ConstrainWindowToScreen(w, kWindowContentRgn, kWindowConstrainStandardOptions, &area, nullptr),
              noErr);
    GetWindowBounds(w, kWindowContentRgn, &content);
    EXPECT_LE(content.right, area.right);
    EXPECT_LE(content.bottom, area.bottom);
    // Neither structure nor content, the two regions that can be constrained.
    EXPECT_EQ(ConstrainWindowToScreen(w, WindowRegionCode(0), 0, &area, nullptr), paramErr);
    // An area without width or height can hold nothing and is refused, even with no options set.
    const Rect nothing{10, 10, 10, 10};
    EXPECT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn, 0, &nothing, nullptr), paramErr);
    DisposeWindow(w);
    EXPECT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn, 0, &area, nullptr), errInvalidWindowRef);
}

TEST_F(ScreensTest, APortConvertsBetweenItsWindowsContentAndTheScreen) {
    WindowRef w = NewTestWindow(Rect{100, 200, 300, 500});
    Rect content;
    // Read from the window rather than written as numbers, since the content's offset depends on
    // the frame around it.
    GetWindowBounds(w, kWindowContentRgn, &content);
    SetPortWindowPort(w);
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(port, GetWindowPort(w));
    Point p{0, 0};
    LocalToGlobal(&p);
    EXPECT_EQ(p.v, content.top);
    EXPECT_EQ(p.h, content.left);
    // Point takes v before h: 10 down and 20 across from the content's corner must come back as
    // exactly that.
    Point g{SInt16(content.top + 10), SInt16(content.left + 20)};
    GlobalToLocal(&g);
    EXPECT_EQ(g.v, 10);
    EXPECT_EQ(g.h, 20);

    // A disposed window is no port any more: local is global.
    DisposeWindow(w);
    // Nobody cleared the port: the disposal alone must make it nil.
    GetPort(&port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(GetWindowPort(w), nullptr);
    p = Point{5, 7};
    LocalToGlobal(&p);
    EXPECT_EQ(p.v, 5);
    EXPECT_EQ(p.h, 7);
    // An address that was never a window must leave the thread without a port.
    int notAWindow = 0;
    SetPort(reinterpret_cast<GrafPtr>(&notAWindow));
    GetPort(&port);
    EXPECT_EQ(port, nullptr);
}

} // namespace
