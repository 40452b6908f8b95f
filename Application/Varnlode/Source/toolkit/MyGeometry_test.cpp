/*
 * Checks the geometry procedures against rectangles whose results can be worked out by hand. The
 * cases concentrate on the borders: halves on both sides of zero, values beyond 16 bits, touching
 * edges, and empty and null rectangles. The last test needs real regions and shapes, which it
 * creates and disposes of itself; the others work on plain values.
 */
#include "toolkit/MyGeometry.h"

#include <gtest/gtest.h>

TEST(Geometry, QuartzToQuickDrawRounding) {
    struct Case {
        CGRect in;
        Rect out; // top, left, bottom, right
    };
    // In the first row x 0.5 becomes 1 and y -0.5 becomes -1; the height 10.5 becomes 11, so
    // bottom is -1 + 11 = 10, and the width 10.4 becomes 10, so right is 1 + 10 = 11.
    const Case cases[] = {
        {{{0.5f, -0.5f}, {10.4f, 10.5f}}, {-1, 1, 10, 11}},
        {{{-2.5f, 2.49f}, {3.5f, 0.0f}}, {2, -3, 2, 1}},
        {{{0, 0}, {100000.0f, 5}}, {0, 0, 5, 32767}}, // clamped, not wrapped
    };
    for (const auto& c : cases) {
        Rect r = CGRectToQDRect(c.in);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.bottom, c.out.bottom);
        EXPECT_EQ(r.right, c.out.right);
    }
    // A Quartz point starts with x, a QuickDraw point with v, so a swapped pair would show here by
    // its sign.
    Point p = CGPointToQDPoint(CGPoint{-2.5f, 2.5f});
    EXPECT_EQ(p.h, -3);
    EXPECT_EQ(p.v, 3);
}

TEST(Geometry, QuickDrawToQuartz) {
    // Top, left, bottom, right: the width is 220 - 20 and the height 110 - 10.
    const Rect r{10, 20, 110, 220};
    for (CGRect c : {QDRectToCGRect(r), MakeCGRectFromQDRect(r)}) {
        EXPECT_FLOAT_EQ(c.origin.x, 20);
        EXPECT_FLOAT_EQ(c.origin.y, 10);
        EXPECT_FLOAT_EQ(c.size.width, 200);
        EXPECT_FLOAT_EQ(c.size.height, 100);
    }
    // The widest span that 16-bit edges allow.
    CGRect wide = QDRectToCGRect(Rect{0, -32768, 0, 32767});
    EXPECT_FLOAT_EQ(wide.size.width, 65535) << "no 16-bit overflow in the difference";
    CGPoint p = QDPointToCGPoint(Point{7, -4});
    EXPECT_FLOAT_EQ(p.x, -4);
    EXPECT_FLOAT_EQ(p.y, 7);
    CGRect i = CGRectFromIntegers(1, 2, 3, 4);
    EXPECT_FLOAT_EQ(i.origin.x, 1);
    EXPECT_FLOAT_EQ(i.size.height, 4);
}

namespace {
// Takes x before y and then the size, unlike Rect, which starts with top and holds edges.
CGRect R(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return CGRect{{x, y}, {w, h}};
}
void ExpectRect(const CGRect& got, const CGRect& want, const char* what) {
    EXPECT_FLOAT_EQ(got.origin.x, want.origin.x) << what;
    EXPECT_FLOAT_EQ(got.origin.y, want.origin.y) << what;
    EXPECT_FLOAT_EQ(got.size.width, want.size.width) << what;
    EXPECT_FLOAT_EQ(got.size.height, want.size.height) << what;
}
} // namespace

TEST(Geometry, HitTestsCountMinimumEdgesInsideAndTouchingRectanglesApart) {
    struct Case {
        CGRect a, b;
        bool intersect;
    };
    // The corner case at 9.5 shares a square of only half a unit, which is still an area.
    const Case cases[] = {
        {R(0, 0, 10, 10), R(10, 0, 10, 10), false}, // touching sides
        {R(0, 0, 10, 10), R(9.5f, 9.5f, 3, 3), true}, {R(0, 0, 10, 10), R(20, 20, 1, 1), false},
        {R(0, 0, 10, 10), R(5, 5, 0, 4), false},    // an empty rectangle has no area to share
        {R(10, 10, -10, -10), R(5, 5, 1, 1), true}, // negative sizes stand for the same area
        {R(0, 0, 10, 10), CGRectNull, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGRectsIntersect(c.a, c.b), c.intersect)
            << c.b.origin.x << "," << c.b.origin.y << " " << c.b.size.width << "x" << c.b.size.height;

    CGRect box = R(0, 0, 10, 10);
    EXPECT_TRUE(MyCGRectContainsPoint(box, CGPoint{0, 0}));
    EXPECT_FALSE(MyCGRectContainsPoint(box, CGPoint{10, 5})) << "the maximum edge is outside";
    EXPECT_FALSE(MyCGRectContainsPoint(R(3, 3, 0, 0), CGPoint{3, 3})) << "an empty rectangle holds no point";
    EXPECT_TRUE(MyCGRectContainsRect(box, box));
    // Shared edges are allowed: 2 + 8 ends exactly at 10, while 2 + 9 in the next check passes it.
    EXPECT_TRUE(MyCGRectContainsRect(box, R(2, 2, 8, 8)));
    EXPECT_FALSE(MyCGRectContainsRect(box, R(2, 2, 9, 8)));
    EXPECT_FALSE(MyCGRectContainsRect(box, CGRectNull));

    // Apart, the intersection is null; touching, an empty one with a place.
    EXPECT_TRUE(MyCGRectIsNull(MyCGRectIntersection(box, R(20, 0, 5, 5))));
    ExpectRect(MyCGRectIntersection(box, R(10, 2, 5, 5)), R(10, 2, 0, 5), "touching");
    ExpectRect(MyCGRectUnion(CGRectNull, R(1, 2, 3, 4)), R(1, 2, 3, 4), "null adds nothing");
    // The union spans x from 0 to 6 and y from -1 to 2, hence the height 3.
    ExpectRect(MyCGRectUnion(R(0, 0, 2, 2), R(5, -1, 1, 1)), R(0, -1, 6, 3), "union");
    // An inset acts on both sides: 10 - 2 * 2 is 6, and the negative one grows 10 to 12.
    ExpectRect(MyCGRectInset(box, 2, -1), R(2, -1, 6, 12), "inset");
    // Taking 6 from each side of 10 would leave -2, which yields the null rectangle.
    EXPECT_TRUE(MyCGRectIsNull(MyCGRectInset(box, 6, 0))) << "nothing left";
    ExpectRect(OffsetCGRect(R(1, 1, 2, 2), -3, 4), R(-2, 5, 2, 2), "offset");
    CGRect cleared = box;
    SetRectNull(cleared);
    EXPECT_TRUE(MyCGRectIsNull(cleared));
    // A rectangle without size is empty, but it still has a place and so is not null.
    EXPECT_FALSE(MyCGRectIsNull(R(0, 0, 0, 0)));
}

TEST(Geometry, CentringRoundsHalvesAwayFromZeroAndCornersMakeRectangles) {
    ExpectRect(CenterRectInRect(R(0, 0, 25, 25), R(100, 100, 10, 10)), R(8, 8, 10, 10), "7.5 rounds up");
    // Half the spare 15 added to -25 is -17.5, which goes to -18 and not to -17.
    ExpectRect(CenterRectInRect(R(-25, -25, 25, 25), R(0, 0, 10, 10)), R(-18, -18, 10, 10),
               "-17.5 rounds down");
    ExpectRect(CenterRectHorizontally(R(0, 0, 25, 25), R(1, 2, 10, 10)), R(8, 2, 10, 10), "across only");
    // A container height of 24 leaves 14 to share, so 7 needs no rounding; x keeps its 1.
    ExpectRect(CenterRectVertically(R(0, 0, 25, 24), R(1, 2, 10, 10)), R(1, 7, 10, 10), "down only");
    ExpectRect(RectFromPoints(CGPoint{5, 1}, CGPoint{2, 7}), R(2, 1, 3, 6), "corners");
    CGRect fromInts{};
    MakeCGRectFromInts(fromInts, -1, 2, 30, 40);
    ExpectRect(fromInts, MakeCGRect(-1, 2, 30, 40), "from integers");
    Point size = HISizeToQDPoint(10.5f, -2.5f);
    EXPECT_EQ(size.h, 11);
    EXPECT_EQ(size.v, -3);
    // The point holds v first, so 7 is the height and 9 the width.
    HISize back = QDPointToHISize(Point{7, 9});
    EXPECT_FLOAT_EQ(back.width, 9);
    EXPECT_FLOAT_EQ(back.height, 7);
    Rect q{};
    CGRectToQDRectRef(R(0.5f, -0.5f, 10.4f, 10.5f), q);
    EXPECT_EQ(q.top, -1);
    EXPECT_EQ(q.right, 11);
    CGRect c{};
    QDRectToCGRectRef(q, c);
    // The way back yields whole numbers; the fractions lost in rounding do not return.
    ExpectRect(c, R(1, -1, 10, 11), "back");
}

TEST(Geometry, RegionsAndShapesAgainstRectangles) {
    RgnHandle region = NewRgn();
    SetRegionToCGRect(region, R(10, 20, 30, 40));
    Rect bounds{};
    GetRegionBounds(region, &bounds);
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.top, 20);
    EXPECT_EQ(bounds.right, 40);
    EXPECT_EQ(bounds.bottom, 60);
    // The rectangle starts one unit inside the region's right and bottom edges, so a single unit
    // square is shared.
    EXPECT_TRUE(RegionIntersectsCGRect(region, R(39, 59, 5, 5)));
    EXPECT_FALSE(RegionIntersectsCGRect(region, R(40, 20, 5, 5))) << "touching only";
    EXPECT_TRUE(RegionContainsCGPoint(region, CGPoint{10, 20}));
    // The left and top edges belong to the region, the right edge at 40 does not.
    EXPECT_FALSE(RegionContainsCGPoint(region, CGPoint{40, 20}));
    DisposeRgn(region);

    HIMutableShapeRef shape = HIShapeCreateMutable();
    // Must run before the unions below, while the shape still has no area.
    EXPECT_FALSE(HIShapeIntersectsRect(shape, R(0, 0, 100, 100))) << "an empty shape meets nothing";
    HIShapeUnionWithRect(shape, R(0, 0, 10, 10));
    HIShapeUnionWithRect(shape, R(50, 0, 10, 10));
    EXPECT_TRUE(HIShapeIntersectsRect(shape, R(55, 5, 1, 1)));
    // The shape's bounds run from 0 to 60 and cover this rectangle, so a test on bounds alone
    // would wrongly say yes.
    EXPECT_FALSE(HIShapeIntersectsRect(shape, R(20, 0, 20, 10))) << "the gap between the two parts";
    CFRelease(shape);
}
