#include "toolkit/MyGeometry.h"

#include <gtest/gtest.h>

TEST(Geometry, QuartzToQuickDrawRounding) {
    struct Case {
        CGRect in;
        Rect out; // top, left, bottom, right
    };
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
    Point p = CGPointToQDPoint(CGPoint{-2.5f, 2.5f});
    EXPECT_EQ(p.h, -3);
    EXPECT_EQ(p.v, 3);
}

TEST(Geometry, QuickDrawToQuartz) {
    const Rect r{10, 20, 110, 220};
    for (CGRect c : {QDRectToCGRect(r), MakeCGRectFromQDRect(r)}) {
        EXPECT_FLOAT_EQ(c.origin.x, 20);
        EXPECT_FLOAT_EQ(c.origin.y, 10);
        EXPECT_FLOAT_EQ(c.size.width, 200);
        EXPECT_FLOAT_EQ(c.size.height, 100);
    }
    CGRect wide = QDRectToCGRect(Rect{0, -32768, 0, 32767});
    EXPECT_FLOAT_EQ(wide.size.width, 65535) << "no 16-bit overflow in the difference";
    CGPoint p = QDPointToCGPoint(Point{7, -4});
    EXPECT_FLOAT_EQ(p.x, -4);
    EXPECT_FLOAT_EQ(p.y, 7);
    CGRect i = CGRectFromIntegers(1, 2, 3, 4);
    EXPECT_FLOAT_EQ(i.origin.x, 1);
    EXPECT_FLOAT_EQ(i.size.height, 4);
}
