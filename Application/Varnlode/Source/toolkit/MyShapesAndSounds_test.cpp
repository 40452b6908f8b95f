/*
 * Checks the sound cache, the region helpers, window placement and the shape and colour makers
 * against worked results. Sounds are looked up in a temporary resources folder, and the tests read
 * counters of action ids and plays to see what was really created, reused or removed. Region
 * results are compared as text pictures, one character for each pixel. Window tests rely on two
 * simulated screens set up while the program initialises.
 */
#include "toolkit/MyShapesAndSounds.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Regions.h"
#include "core/MyMemory.h"
#include "core/StartupRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Two screens side by side: 800 x 600 (primary) and 1024 x 768 to its right.
const bool gScreens = UseTestScreens({Rect{0, 0, 600, 800}, Rect{0, 800, 768, 1824}});

// Walks the list from its head, so it also shows that the links end in nil.
int CacheLength() {
    int n = 0;
    for (CustomAlertSound* e = CustomAlertSoundCache(); e != nullptr; e = e->next)
        n++;
    return n;
}

TEST(CustomSounds, OneEntryANameUntilShutdownAndNothingForAMissingResource) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp ? tmp : "/tmp") + "/sounds-XXXXXX";
    // mkdtemp replaces the X characters in place, so it must work on the string's own buffer;
    // afterwards folder holds the real path.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::filesystem::path resources = std::filesystem::path(folder) / "Resources";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "Ding.aiff") << "FORM";
    std::ofstream(resources / "ding.aiff") << "FORM";
    // Makes the temporary folder the place where the bundle's resources are found.
    ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);

    SInt32 code = 0;
    ASSERT_EQ(CustomSoundsStartup(code), noErr);
    EXPECT_EQ(code, -43);
    // The real start-up and shutdown go through the registry.
    ResetStartupRegistry();
    // The direct call above checked the module code; from here the module is started by the
    // registry, so that RunShutdownProcedures at the end reaches it too.
    RegisterCustomSoundsStartup();
    ASSERT_EQ(RunStartupProcedures(code), noErr);

    // The counters may not start at 0, so later checks compare with these values. Two plays of one
    // name add two plays but a single action id.
    const UInt32 ids = SystemSoundActionIDCount(), plays = AlertSoundCustomPlayCount();
    PlayCustomAlertSound(String255("Ding.aiff"));
    PlayCustomAlertSound(String255("Ding.aiff"));
    EXPECT_EQ(CacheLength(), 1);
    EXPECT_EQ(SystemSoundActionIDCount(), ids + 1);
    EXPECT_EQ(AlertSoundCustomPlayCount(), plays + 2);
    PlayCustomAlertSound(String255("ding.aiff")); // differs only in case: its own entry
    EXPECT_EQ(CacheLength(), 2);
    CustomAlertSound* entry = nullptr;
    ASSERT_EQ(FindCustomAlertSound(String255("Ding.aiff"), entry), noErr);
    EXPECT_EQ(entry->name.Str(), "Ding.aiff");
    // "Ding.aiff" was cached first and "ding.aiff" after it, so the former is second in the list.
    EXPECT_EQ(entry, CustomAlertSoundCache()->next); // newest first

    // Not a resource: nothing played, nothing cached, tried again next time.
    PlayCustomAlertSound(String255("Gone.aiff"));
    PlayCustomAlertSound(String255("Gone.aiff"));
    EXPECT_EQ(CacheLength(), 2);
    // Two plays of "Ding.aiff" and one of "ding.aiff" make three; the missing name adds none.
    EXPECT_EQ(AlertSoundCustomPlayCount(), plays + 3);
    EXPECT_NE(FindCustomAlertSound(String255("Gone.aiff"), entry), noErr);
    // The variable pointed to the "Ding.aiff" entry before, so nil shows that a failed search
    // clears it.
    EXPECT_EQ(entry, nullptr);
    // The same name succeeds once its file exists, which shows that the earlier failure was not
    // remembered.
    std::ofstream(resources / "Gone.aiff") << "FORM";
    PlayCustomAlertSound(String255("Gone.aiff"));
    EXPECT_EQ(CacheLength(), 3);

    // An entry made apart from the cache is released on its own.
    ASSERT_EQ(NewCustomAlertSound(String255("Ding.aiff"), entry), noErr);
    // Three ids belong to the cached entries and the fourth to this separate one, although its
    // name is already cached.
    EXPECT_EQ(SystemSoundActionIDCount(), ids + 4);
    DisposeCustomAlertSound(entry);
    EXPECT_EQ(entry, nullptr);

    RunShutdownProcedures();
    EXPECT_EQ(CustomAlertSoundCache(), nullptr);
    // The separate entry gave up its id above and shutdown removes the other three, so the count
    // is back where it began.
    EXPECT_EQ(SystemSoundActionIDCount(), ids); // every action id removed
    ResetStartupRegistry();
    std::filesystem::remove_all(folder);
}

TEST(RegionHelpers, InPlaceOperationsWithARectangle) {
    // Bottom and right are exclusive: the pictures show rows 1 to 4 and columns 1 to 5 filled in a
    // 6 by 6 grid counted from 0.
    const Rect square{1, 1, 5, 6}; // top, left, bottom, right: 5 wide, 4 high
    struct Case {
        const char* what;
        std::function<void(RgnHandle)> op;
        const char* picture;
    } cases[] = {
        {"outline of a rectangle", RegionToOutline, "......\n.#####\n.#...#\n.#...#\n.#####\n......\n"},
        {"empty", SetEmptyRegion, "......\n......\n......\n......\n......\n......\n"},
        {"moved to (0, 2)", [](RgnHandle r) { MoveRegionTo(r, 0, 2); },
         "......\n......\n#####.\n#####.\n#####.\n#####.\n"},
        {"union",
         [](RgnHandle r) {
             // Adds rows 4 and 5 in columns 0 and 1. Row 4 joins the square into a full line, and
             // row 5 shows the two new pixels alone.
             UnionRectWithRegion(r, Rect{4, 0, 6, 2});
         },
         "......\n.#####\n.#####\n.#####\n######\n##....\n"},
        {"region minus the rectangle",
         [](RgnHandle r) {
             // Removes columns 0 to 2, so columns 3 to 5 of the square remain.
             DiffRectFromRegion(r, Rect{0, 0, 6, 3});
         },
         "......\n...###\n...###\n...###\n...###\n......\n"},
        {"the rectangle minus the region",
         [&](RgnHandle r) {
             // The square covers columns 1 and 2 in rows 1 to 4, so there just column 0 is left;
             // rows 0 and 5 keep all three pixels.
             RectMinusRegion(Rect{0, 0, 6, 3}, r);
         },
         "###...\n#.....\n#.....\n#.....\n#.....\n###...\n"},
        {"intersection",
         [](RgnHandle r) {
             // Rows 3 to 5 and columns 0 to 2 meet the square in rows 3 and 4, columns 1 and 2.
             SectRegionWithRect(r, Rect{3, 0, 6, 3});
         },
         "......\n......\n......\n.##...\n.##...\n......\n"},
        {"exclusive or of two rectangles",
         [](RgnHandle r) {
             // The two 2 by 2 squares share the pixel at row 1, column 1, which drops out. The
             // square that the region held before is gone as well.
             XorRectsToRegion(Rect{0, 0, 2, 2}, Rect{1, 1, 3, 3}, r);
         },
         "##....\n#.#...\n.##...\n......\n......\n......\n"},
    };
    for (const Case& c : cases) {
        // A new region for each case, so the result of one operation does not feed the next.
        RgnHandle r = nullptr;
        ASSERT_EQ(MyNewRgn(r), noErr);
        RectRgn(r, &square);
        c.op(r);
        EXPECT_EQ(RegionPicture(r, 6, 6), c.picture) << c.what;
        MyDisposeRgn(r);
    }

    // An outline follows every edge of a region that is no rectangle, and
    // moving an empty region shows nothing anywhere.
    RgnHandle r = nullptr;
    ASSERT_EQ(MyNewRgn(r), noErr);
    RectRgn(r, &square);
    // Columns 0 to 2 over the full height joined with the square give a shape with notches at the
    // upper and lower right.
    UnionRectWithRegion(r, Rect{0, 0, 6, 3});
    RegionToOutline(r);
    EXPECT_EQ(RegionPicture(r, 7, 6), "###....\n#.####.\n#....#.\n#....#.\n#.####.\n###....\n");
    Rect b = GetRegionBoundsRect(r);
    // The outline is cut from the inside, so the outer bounds are still those of the whole shape.
    EXPECT_TRUE(b.top == 0 && b.left == 0 && b.bottom == 6 && b.right == 6);
    SetEmptyRegion(r);
    MoveRegionTo(r, 3, 3);
    EXPECT_TRUE(EmptyRgn(r));
    MyDisposeRgn(r);
}

// Stops a test before its body runs if the simulated screens could not be set up, since the
// expected positions depend on them.
class WindowHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gScreens);
        UseTestAppearance();
    }
};

// Compares exactly, without tolerance; the expected values are whole numbers.
bool SameCG(const CGRect& r, CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return r.origin.x == x && r.origin.y == y && r.size.width == width && r.size.height == height;
}

TEST_F(WindowHelpers, TheScreenShowingMostOfAWindowAndConstrainingToIt) {
    EXPECT_TRUE(SameCG(GetWindowScreenBounds(nullptr), 0, 0, 800, 600));
    WindowRef w = NewTestWindow(Rect{100, 700, 200, 1000}); // 100 on the main screen, 200 on the other
    EXPECT_TRUE(SameCG(GetWindowScreenBounds(w), 800, 0, 1024, 768));

    // Given bounds are rounded to whole pixels; the new bounds come back.
    CGRect area{{99.6, 100.4}, {600.2, 399.5}}, moved;
    // The area rounds to left 100, top 100 and right 700. The window is 300 wide and began at 700,
    // so it moves left to 400, while its top already fits.
    ConstrainWindowToScreenBounds(w, kWindowStructureRgn, kWindowConstrainStandardOptions, &area, &moved);
    EXPECT_TRUE(SameCG(moved, 400, 100, 300, 100)) << moved.origin.x << " " << moved.origin.y;
    Rect now;
    GetWindowBounds(w, kWindowStructureRgn, &now);
    EXPECT_TRUE(now.left == 400 && now.top == 100);
    // Without bounds: the screen showing most of it; without an out
    // rectangle nothing is written.
    const Rect belowTheRightScreen{700, 900, 800, 1100};
    SetWindowBounds(w, kWindowStructureRgn, &belowTheRightScreen);
    ConstrainWindowToScreenBounds(w, kWindowStructureRgn, kWindowConstrainStandardOptions, nullptr, nullptr);
    GetWindowBounds(w, kWindowStructureRgn, &now);
    // The window is 100 high and the right screen ends at 768, so it moves up from 700 to 668.
    EXPECT_TRUE(now.top == 668 && now.bottom == 768);
    // A window that cannot be constrained reports where it is.
    ConstrainWindowToScreenBounds(w, WindowRegionCode(0), 0, &area, &moved);
    // The area given starts at 100, yet the answer is the window's present position, left 900 and
    // top 668, because nothing was moved.
    EXPECT_TRUE(SameCG(moved, 900, 668, 200, 100));

    // Regions move between the window's local coordinates and the screen's.
    Rect content;
    GetWindowBounds(w, kWindowContentRgn, &content);
    // The conversions use the current port, so the window's port is set before the region is
    // moved.
    SetPortWindowPort(w);
    RgnHandle r = nullptr;
    ASSERT_EQ(MyNewRgn(r), noErr);
    const Rect local{0, 0, 10, 20};
    RectRgn(r, &local);
    RegionLocalToGlobal(r);
    Rect g = GetRegionBoundsRect(r);
    // Local (0, 0) is the top left corner of the content, so the region lands there with its
    // height of 10 unchanged.
    EXPECT_TRUE(g.top == content.top && g.left == content.left && g.bottom == content.top + 10);
    RegionGlobalToLocal(r);
    g = GetRegionBoundsRect(r);
    EXPECT_TRUE(g.top == 0 && g.left == 0 && g.right == 20);
    SetPort(nullptr);
    RegionLocalToGlobal(r); // no port: local is global
    EXPECT_EQ(GetRegionBoundsRect(r).right, 20);
    MyDisposeRgn(r);
    DisposeWindow(w);
}

// The squares span 0 to 10 and 5 to 15, so they overlap in a 5 by 5 square, and their union has
// bounds of 15 by 15.
TEST(ShapesAndColours, NewShapesAndColoursInEitherSpace) {
    // The union of two overlapping squares is no rectangle.
    CGRect a{{0, 0}, {10, 10}}, b{{5, 5}, {10, 10}};
    HIShapeRef shape = HIShapeCreateWithRect(&a);
    HIShapeRef sect = CreateShapeIntersectingRect(shape, b), uni = CreateShapeUnionWithRect(shape, b);
    CGRect bounds;
    HIShapeGetBounds(sect, &bounds);
    EXPECT_TRUE(SameCG(bounds, 5, 5, 5, 5));
    HIShapeGetBounds(uni, &bounds);
    EXPECT_TRUE(SameCG(bounds, 0, 0, 15, 15));
    // Both points lie within the bounds of the union, but neither square covers (12, 2), so
    // testing it tells the true union from its bounding box.
    CGPoint outside{12, 2}, inside{12, 12};
    EXPECT_FALSE(HIShapeContainsPoint(uni, &outside));
    EXPECT_TRUE(HIShapeContainsPoint(uni, &inside));
    // The two results are new shapes, so they are released along with the one they were made from.
    for (HIShapeRef s : {shape, sect, uni})
        CFRelease(s);

    // Components are narrowed to 32-bit floats.
    CGColorRef generic = CreateRGBColor(0.1, 0.5, 0.25, 1), device = CreateDeviceRGBColor(0, 0, 1, 0.3);
    ASSERT_NE(generic, nullptr);
    ASSERT_NE(device, nullptr);
    CGFloat rgba[4];
    CGColorGetRGBA(generic, rgba);
    // Compared with 0.1f because the double 0.1 is a different number; 0.25 is exact in both types
    // and needs no such care.
    EXPECT_EQ(rgba[0], CGFloat(0.1f));
    EXPECT_EQ(rgba[2], 0.25);
    CGColorGetRGBA(device, rgba);
    EXPECT_EQ(rgba[2], 1);
    EXPECT_EQ(rgba[3], CGFloat(0.3f));
    CGColorRelease(generic);
    CGColorRelease(device);
}

} // namespace
