/*
 * Checks the number, rectangle and packing routines against fixed values, many of them at the
 * edges: reversed limits, NaN, shift counts of 64 and more, zero or negative totals, and negative
 * coordinates. The cases need no set-up and share no state.
 */
#include "core/MyNumerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MyNumerics, KeepFirstErrorKeepsOnlyTheFirstFailure) {
    // An error already held must survive a later one, while storing 0 over 0 leaves room for the
    // first real failure.
    OSStatus s = -43;
    KeepFirstError(s, -50);
    EXPECT_EQ(s, -43);
    s = 0;
    KeepFirstError(s, 0);
    EXPECT_EQ(s, 0);
    KeepFirstError(s, -50);
    EXPECT_EQ(s, -50);
    OSErr s16 = 0;
    KeepFirstError16(s16, -36);
    KeepFirstError16(s16, -50);
    EXPECT_EQ(s16, -36);
}

TEST(MyNumerics, PinAndCompare) {
    EXPECT_EQ(PinSInt64(10, 5, 20), 10);
    EXPECT_EQ(PinSInt64(10, 25, 20), 20);
    EXPECT_EQ(PinSInt64(10, 15, 20), 15);
    // min above max: below min gives min, anything else max
    EXPECT_EQ(PinSInt64(20, 5, 10), 20);
    EXPECT_EQ(PinSInt64(20, 25, 10), 10);
    EXPECT_EQ(PinFloat(0.0f, std::nanf(""), 1.0f), 0.0f);
    EXPECT_EQ(PinFloat(0.0f, 2.0f, 1.0f), 1.0f);
    EXPECT_EQ(CompareSInt64(std::numeric_limits<SInt64>::min(), 0), -1);
    EXPECT_EQ(CompareSInt64(7, 7), 0);
    EXPECT_EQ(CompareDouble(2.0, 1.0), 1);
    EXPECT_EQ(CompareDouble(std::nan(""), 1.0), 0);
}

TEST(MyNumerics, WordAndShiftHelpers) {
    EXPECT_EQ(Int64Low32(0x123456789ABCDEF0LL), 0x9ABCDEF0u);
    EXPECT_EQ(LoWord(0x1234FFFEu), 0xFFFEu);
    EXPECT_EQ(SignExtend16(0x0000FFFEu), -2);
    // The upper half is ignored; bit 15 is clear here, so the result stays positive.
    EXPECT_EQ(SignExtend16(0xFFFF7FFFu), 0x7FFF);
    struct Case {
        SInt64 value;
        SInt32 n;
        SInt64 expect;
    } cases[] = {
        {1, 4, 16}, {-16, -2, -4}, {-1, -63, -1}, {5, 0, 5}, {1, 64, 0}, {-5, -70, -1}, {5, -70, 0},
    };
    // -63 is the largest right count that is really shifted; -70 leaves just the sign, -1 for -5
    // and 0 for 5.
    for (const Case& c : cases) {
        SInt64 v = c.value;
        ShiftInt64(v, c.n);
        EXPECT_EQ(v, c.expect) << c.value << " shifted by " << c.n;
    }
}

TEST(MyNumerics, ScaleProgressScalesAndGuardsDegenerateRanges) {
    EXPECT_EQ(ScaleProgress(9, 5, 10), 4u);
    EXPECT_EQ(ScaleProgress(9, 10, 10), 9u);
    EXPECT_EQ(ScaleProgress(9, 11, 10), 9u);
    EXPECT_EQ(ScaleProgress(9, 0, 10), 0u);
    // Large totals do not overflow the product.
    const SInt64 big = SInt64(1) << 62;
    // 9 × 2^61 exceeds 64 bits; the true result of 4.5 is cut to 4.
    EXPECT_EQ(ScaleProgress(9, big / 2, big), 4u);
    // One step short of the end rounds down to 999, so the full range is not shown early.
    EXPECT_EQ(ScaleProgress(1000, big - 1, big), 999u);
    // A zero range, a range above 10^9, a zero total and negative counts must
    // neither divide by zero nor give a wild value.
    EXPECT_EQ(ScaleProgress(0, 5, 10), 0u);
    EXPECT_EQ(ScaleProgress(4000000000u, 1, 2), 2000000000u);
    // 0 >= 0 answers with the range before any division by the zero total.
    EXPECT_EQ(ScaleProgress(9, 0, 0), 9u);
    EXPECT_EQ(ScaleProgress(9, -5, 10), 0u);
    // -5 is below -1, so the first test lets it through and the negative count gives 0.
    EXPECT_EQ(ScaleProgress(9, -5, -1), 0u);
}

TEST(MyNumerics, RectanglesAndPacking) {
    EXPECT_FLOAT_EQ(DegreesToRadians(180.0f), 3.14159265f);
    Rect r{10, 20, 30, 60}; // height 20, width 40
    MoveRectTo(r, 0, 5);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 25);
    EXPECT_EQ(r.right, 40);
    Rect within{0, 0, 101, 101};
    CenterRectIn(r, within);
    // 101 / 2 is cut to 50, then half the width of 40 is taken off.
    EXPECT_EQ(r.left, 50 - 20);
    EXPECT_EQ(r.top, 50 - 10);
    Rect odd{0, 0, 3, 3};
    Rect neg{-10, -11, 0, 0}; // width 11, height 10
    CenterRectHorizontallyIn(odd, neg);
    // This is -7; the top stays at 0 because just the horizontal position is centred.
    EXPECT_EQ(odd.left, -11 + 5 - 1);
    EXPECT_EQ(odd.top, 0);

    Point p{-2, 3};
    EXPECT_EQ(PackPoint(p), 0x0003FFFEu);
    Point q = UnpackPoint(0x0003FFFEu);
    EXPECT_EQ(q.v, -2);
    EXPECT_EQ(q.h, 3);
    // Negative values in the outer fields show that their sign bits do not disturb left and
    // bottom.
    Rect packed{-1, 2, 3, -4};
    EXPECT_EQ(PackRect(packed), 0xFFFF00020003FFFCull);
    Rect back = UnpackRect(0xFFFF00020003FFFCull);
    EXPECT_EQ(back.top, -1);
    EXPECT_EQ(back.left, 2);
    EXPECT_EQ(back.bottom, 3);
    EXPECT_EQ(back.right, -4);
    EXPECT_EQ(PackThreeWords(1, 2, 3), 0x000100020003ull);
}
