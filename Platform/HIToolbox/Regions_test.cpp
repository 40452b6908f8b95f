/*
 * Checks region arithmetic, the shapes built from regions, and the named colour space. Small areas
 * are compared as text pictures, so a result that is only a bounding box fails; large ones are
 * compared by their bounds. The shape test takes an L-shaped region into a shape and back, then
 * combines it with a square. Regions and shapes are made by each test and released at its end.
 */
#include "HIToolbox/Regions.h"

#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Takes its sides in the order of a Rect (top, left, bottom, right) and reorders them for
// SetRectRgn, which wants left first. The caller disposes of the region.
RgnHandle RectRegion(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
    RgnHandle r = NewRgn();
    SetRectRgn(r, left, top, right, bottom);
    return r;
}

Rect Bounds(RgnHandle rgn) {
    Rect r;
    GetRegionBounds(rgn, &r);
    return r;
}

bool Same(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(RegionArithmetic, CombinationsAreExactNotBoundingBoxes) {
    // a: 4 x 4 at the origin; b: 4 x 4 at (2, 2).
    struct Case {
        const char* what;
        // Every case puts its answer in d, so one loop can judge plain region calls and small
        // lambdas alike.
        std::function<void(RgnHandle a, RgnHandle b, RgnHandle d)> op;
        // One text line per pixel row, top row first, '#' for a pixel inside. The union has 28 of
        // the 36 pixels, where its bounding box would have them all.
        const char* picture;
    } cases[] = {
        {"union", UnionRgn, "####..\n####..\n######\n######\n..####\n..####\n"},
        {"intersection", SectRgn, "......\n......\n..##..\n..##..\n......\n......\n"},
        {"difference", DiffRgn, "####..\n####..\n##....\n##....\n......\n......\n"},
        {"exclusive or", XorRgn, "####..\n####..\n##..##\n##..##\n..####\n..####\n"},
        {"difference into its own source",
         [](RgnHandle a, RgnHandle b, RgnHandle d) {
             // The destination is also the source a, so the subtraction must not read what it has
             // already overwritten. The copy brings the answer to d for the common check.
             DiffRgn(a, b, a);
             CopyRgn(a, d);
         },
         "####..\n####..\n##....\n##....\n......\n......\n"},
        {"offset",
         [](RgnHandle a, RgnHandle, RgnHandle d) {
             CopyRgn(a, d);
             OffsetRgn(d, 1, 2);
         },
         "......\n......\n.####.\n.####.\n.####.\n.####.\n"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because one of the operations overwrites a.
        RgnHandle a = RectRegion(0, 0, 4, 4), b = RectRegion(2, 2, 6, 6), d = NewRgn();
        c.op(a, b, d);
        EXPECT_EQ(QDError(), noErr) << c.what;
        EXPECT_EQ(RegionPicture(d, 6, 6), c.picture) << c.what;
        DisposeRgn(a);
        DisposeRgn(b);
        DisposeRgn(d);
    }
}

TEST(RegionArithmetic, InsetShrinksAndGrowsByAnyAmount) {
    // An L: a bar 6 wide over a leg 3 wide.
    RgnHandle l = RectRegion(0, 0, 3, 6), leg = RectRegion(3, 0, 8, 3);
    UnionRgn(l, leg, l);
    // The bar keeps row 1, columns 1 to 4. The leg, 3 wide, keeps column 1 down to row 6.
    // Insetting the two rectangles separately would leave a gap where they meet.
    InsetRgn(l, 1, 1);
    EXPECT_EQ(RegionPicture(l, 6, 8), "......\n.####.\n.#....\n.#....\n.#....\n.#....\n.#....\n......\n");

    // Large amounts take away exactly as much on each side.
    RgnHandle r = RectRegion(0, 0, 50, 100);
    // Left 0 + 37 and right 100 - 37 = 63; top 0 + 3 and bottom 50 - 3 = 47.
    InsetRgn(r, 37, 3);
    EXPECT_TRUE(Same(Bounds(r), Rect{3, 37, 47, 63}));
    // Growing sideways by 37 restores 0 to 100; growing by 1003 takes top 3 to -1000 and bottom 47
    // to 1050.
    InsetRgn(r, -37, -1003);
    EXPECT_TRUE(Same(Bounds(r), Rect{-1000, 0, 1050, 100}));
    // Thinner than what is taken away: nothing is left.
    InsetRgn(r, 51, 0);
    // 51 from both sides is 102, more than the width of 100.
    EXPECT_TRUE(EmptyRgn(r));
    EXPECT_TRUE(Same(Bounds(r), Rect{0, 0, 0, 0}));
    DisposeRgn(l);
    DisposeRgn(leg);
    DisposeRgn(r);
}

TEST(RegionArithmetic, EdgesNilAndEquality) {
    // Moving past the 16-bit range cuts the region there.
    RgnHandle r = RectRegion(0, 32000, 10, 32700);
    // The left side moves to 32500. The right one would reach 33200 and stops at 32767, so the
    // region gets narrower instead of wrapping round to negative coordinates.
    OffsetRgn(r, 500, 0);
    EXPECT_TRUE(Same(Bounds(r), Rect{0, 32500, 10, 32767}));

    // Made differently, the same area is equal.
    RgnHandle halves = RectRegion(0, 0, 10, 5), right = RectRegion(0, 5, 10, 10),
              whole = RectRegion(0, 0, 10, 10);
    UnionRgn(halves, right, halves);
    EXPECT_TRUE(EqualRgn(halves, whole));
    EXPECT_FALSE(EqualRgn(right, whole));

    // A nil region changes nothing and says so.
    UnionRgn(nullptr, right, whole);
    EXPECT_EQ(QDError(), nilHandleErr);
    InsetRgn(nullptr, 1, 1);
    EXPECT_EQ(QDError(), nilHandleErr);
    // The refused union named this region as its destination, and it still has its 10 by 10 area.
    EXPECT_TRUE(Same(Bounds(whole), Rect{0, 0, 10, 10}));
    EXPECT_FALSE(PtInRgn(Point{0, 0}, nullptr));
    for (RgnHandle h : {r, halves, right, whole})
        DisposeRgn(h);
}

TEST(RegionShapes, ShapesKeepEveryRectangleOfARegion) {
    // An L-shaped region: its bounding box's corner (5, 5) is outside it.
    RgnHandle l = RectRegion(0, 0, 3, 6), leg = RectRegion(3, 0, 8, 3), back = NewRgn();
    UnionRgn(l, leg, l);
    HIShapeRef shape = HIShapeCreateWithQDRgn(l);
    // Both points are pixel centres within the 6 by 8 bounding box, but only the second is in the
    // L: column 1, row 6 of the leg.
    CGPoint corner{5.5, 5.5}, inLeg{1.5, 6.5};
    EXPECT_FALSE(HIShapeContainsPoint(shape, &corner));
    EXPECT_TRUE(HIShapeContainsPoint(shape, &inLeg));
    ASSERT_EQ(HIShapeGetAsQDRgn(shape, back), noErr);
    EXPECT_TRUE(EqualRgn(back, l));

    // New shapes from two.
    CGRect square{{2, 2}, {4, 4}};
    HIShapeRef sq = HIShapeCreateWithRect(&square);
    HIShapeRef sect = HIShapeCreateIntersection(shape, sq), uni = HIShapeCreateUnion(shape, sq);
    CGRect b;
    HIShapeGetBounds(sect, &b);
    // The bounds are the whole square, though the area is only row 2 and column 2 of it, 7 pixels.
    // The point test below tells the two apart.
    EXPECT_TRUE(b.origin.x == 2 && b.origin.y == 2 && b.size.width == 4 && b.size.height == 4);
    CGPoint notInSect{4.5, 4.5}, inUnion{4.5, 4.5}, notInUnion{5.5, 7.5};
    EXPECT_FALSE(HIShapeContainsPoint(sect, &notInSect)); // a 4 x 1 bar and a 1 x 4 leg
    EXPECT_TRUE(HIShapeContainsPoint(uni, &inUnion));
    EXPECT_FALSE(HIShapeContainsPoint(uni, &notInUnion));
    EXPECT_EQ(HIShapeCreateUnion(nullptr, sq), nullptr);
    EXPECT_EQ(HIShapeCreateIntersection(sq, nullptr), nullptr);
    EXPECT_EQ(HIShapeGetAsQDRgn(shape, nullptr), paramErr);
    for (HIShapeRef s : {shape, sq, sect, uni})
        CFRelease(s);
    for (RgnHandle h : {l, leg, back})
        DisposeRgn(h);
}

TEST(ColorSpaces, OnlyTheGenericRGBSpaceHasAName) {
    CGColorSpaceRef generic = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    ASSERT_NE(generic, nullptr);
    const CGFloat components[] = {0.25, 0.5, 0.75, 1};
    CGColorRef color = CGColorCreate(generic, components);
    CGFloat rgba[4];
    CGColorGetRGBA(color, rgba);
    // 0.75 is exact in binary, so plain equality holds.
    EXPECT_EQ(rgba[2], 0.75);
    EXPECT_EQ(CGColorSpaceCreateWithName(CFSTR("kCGColorSpaceGenericGray")), nullptr);
    EXPECT_EQ(CGColorSpaceCreateWithName(nullptr), nullptr);
    CGColorRelease(color);
    CGColorSpaceRelease(generic);
}

} // namespace
