/*
 * Checks regions as single rectangles, and pixel worlds with a buffer of their own or the
 * caller's. Each test goes through the public calls only: make an object, read its bounds, depth,
 * row bytes or base address back, then dispose of it. Variables that a call must fill start with a
 * value the call could not leave by chance, so a missing write shows up. The refusal tests run
 * tables of arguments and expect both an error code and a nil world.
 */
#include "HIToolbox/QuickDraw.h"

#include "CarbonCore/MemoryManager.h"

#include <gtest/gtest.h>

namespace {

bool SameRect(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(QuickDrawRegion, NewIsEmptyAndTakesARectangle) {
    RgnHandle rgn = NewRgn();
    ASSERT_NE(rgn, nullptr);
    EXPECT_EQ(QDError(), noErr);
    // Starts away from zero, so the all-zero bounds expected below must have been written by
    // GetRegionBounds.
    Rect r{1, 1, 1, 1};
    EXPECT_TRUE(EmptyRgn(rgn));
    EXPECT_TRUE(SameRect(*GetRegionBounds(rgn, &r), Rect{0, 0, 0, 0}));

    SetRectRgn(rgn, 10, 20, 30, 60); // left, top, right, bottom
    EXPECT_FALSE(EmptyRgn(rgn));
    EXPECT_TRUE(SameRect(*GetRegionBounds(rgn, &r), Rect{20, 10, 60, 30}));

    // Bottom 4 lies above top 5 while the width is a good 3. The region still holds the earlier
    // rectangle here, so this also shows that a bad rectangle empties it.
    Rect inverted{5, 9, 4, 12};
    RectRgn(rgn, &inverted);
    EXPECT_TRUE(EmptyRgn(rgn));
    EXPECT_TRUE(SameRect(*GetRegionBounds(rgn, &r), Rect{0, 0, 0, 0}));
    DisposeRgn(rgn);

    DisposeRgn(nullptr);
    EXPECT_EQ(QDError(), nilHandleErr);
}

TEST(QuickDrawGWorld, OwnBufferIsZeroedWithPaddedRows) {
    struct Case {
        SInt16 depth;
        SInt16 expectedDepth;
        SInt32 rowBytes; // for a width of 10
    };
    // Rows are padded to a multiple of 4 bytes: 10 pixels need 2 bytes at depth 1 and get 4, 10 at
    // depth 8 and get 12, 30 at depth 24 and get 32. Depth 0 gives 32.
    const Case cases[] = {{0, 32, 40}, {1, 1, 4}, {8, 8, 12}, {16, 16, 20}, {24, 24, 32}, {32, 32, 40}};
    const Rect bounds{-3, 5, 4, 15}; // 7 rows of 10 pixels, not at the origin
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        GWorldPtr world = nullptr;
        ASSERT_EQ(NewGWorld(&world, c.depth, &bounds, nullptr, nullptr, 0), noErr);
        PixMapHandle pm = GetGWorldPixMap(world);
        EXPECT_EQ(GetPixDepth(pm), c.expectedDepth);
        EXPECT_EQ(GetPixRowBytes(pm), c.rowBytes);
        Rect r;
        EXPECT_TRUE(SameRect(*GetPixBounds(pm, &r), bounds));
        Ptr base = GetPixBaseAddr(pm);
        Size size = c.rowBytes * 7;
        EXPECT_EQ(GetPtrSize(base), size);
        for (Size i = 0; i < size; ++i)
            ASSERT_EQ(base[i], 0) << i;
        base[size - 1] = 1; // the whole last row is there
        DisposeGWorld(world);
    }
}

TEST(QuickDrawGWorld, RefusedWorldsLeaveNil) {
    const Rect good{0, 0, 4, 4};
    const Rect flat{0, 0, 0, 4};
    const Rect inverted{4, 0, 0, 4};
    // Takes its own address merely to be non-nil; it points to no colour table.
    CTabHandle ctab = reinterpret_cast<CTabHandle>(&ctab);
    struct Case {
        const char* what;
        SInt16 depth;
        const Rect* bounds;
        CTabHandle ctab;
    };
    const Case cases[] = {
        {"no rows", 32, &flat, nullptr},     {"inverted", 32, &inverted, nullptr},
        {"no bounds", 32, nullptr, nullptr}, {"depth 4", 4, &good, nullptr},
        {"depth -1", -1, &good, nullptr},    {"colour table", 8, &good, ctab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
        EXPECT_EQ(NewGWorld(&world, c.depth, c.bounds, c.ctab, nullptr, 0), paramErr);
        EXPECT_EQ(world, nullptr);
    }

    // 32767 rows of 32767 pixels at 4 bytes is beyond the largest block.
    const Rect huge{0, 0, 32767, 32767};
    // 131068 bytes a row times 32767 rows is 4294705156, more than a signed 32-bit count holds.
    // The arguments are well formed, hence memFullErr and not paramErr.
    GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
    EXPECT_EQ(NewGWorld(&world, 32, &huge, nullptr, nullptr, 0), memFullErr);
    EXPECT_EQ(world, nullptr);
}

TEST(QuickDrawGWorld, CallersBufferIsUsedAndKept) {
    const Rect bounds{0, 0, 3, 5};
    const SInt32 rowBytes = 24; // 5 pixels of 4 bytes, and room to spare
    Ptr buffer = NewPtr(rowBytes * 3);
    ASSERT_NE(buffer, nullptr);
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer, rowBytes),
              noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    EXPECT_EQ(GetPixBaseAddr(pm), buffer);
    EXPECT_EQ(GetPixRowBytes(pm), rowBytes);
    EXPECT_EQ(GetPixDepth(pm), 32);
    DisposeGWorld(world);
    // Still a live block of the caller's.
    EXPECT_EQ(GetPtrSize(buffer), rowBytes * 3);
    EXPECT_EQ(MemError(), noErr);

    struct Case {
        const char* what;
        OSType format;
        Ptr buffer;
        SInt32 rowBytes;
    };
    // Each row spoils one argument. Five pixels of 4 bytes need 20, so 19 is one short; even 5
    // single bits need more than 0 bytes; the unknown format comes with a good buffer and 20
    // bytes.
    const Case cases[] = {
        {"no buffer", k32ARGBPixelFormat, nullptr, 20},
        {"short rows", k32ARGBPixelFormat, buffer, 19},
        {"short 1-bit rows", k1MonochromePixelFormat, buffer, 0},
        {"unknown format", 'BGRA', buffer, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world = reinterpret_cast<GWorldPtr>(1);
        EXPECT_EQ(NewGWorldFromPtr(&world, c.format, &bounds, nullptr, nullptr, 0, c.buffer, c.rowBytes),
                  paramErr);
        EXPECT_EQ(world, nullptr);
    }
    DisposePtr(buffer);
}

} // namespace
