/*
 * Clamps, compares, shifts and scales numbers, and moves, centres and packs rectangles and points,
 * with no state kept between calls. The centring routines work out one corner coordinate and hand
 * it to MoveRectTo, which carries the size over. Packing goes through unsigned 16-bit types, so
 * that the sign bits of a negative coordinate cannot spill into the neighbouring field.
 */
#include "core/MyNumerics.h"

#include <cmath>
#include <numbers>

SInt64 PinSInt64(SInt64 min, SInt64 value, SInt64 max) {
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

float PinFloat(float min, float value, float max) {
    // NaN fails both comparisons, so without the isnan test it would come back as it is.
    if (value < min || std::isnan(value))
        return min;
    if (value > max)
        return max;
    return value;
}

SInt32 CompareSInt64(SInt64 a, SInt64 b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

SInt32 CompareDouble(double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

void ShiftInt64(SInt64& value, SInt32 n) {
    // A shift by 64 or more places is undefined in C++, so those counts are answered without
    // shifting.
    if (n > 0)
        value = n >= 64 ? 0 : SInt64(UInt64(value) << n);
    else if (n < 0)
        value = n <= -64 ? (value < 0 ? -1 : 0) : (value >> -n);
}

UInt32 ScaleProgress(UInt32 range, SInt64 done, SInt64 total) {
    if (done >= total)
        return range;
    // From here total > done; nothing done (or a negative count) shows no
    // progress, and the product is formed in 128 bits so that neither a huge
    // range nor a huge total can overflow or divide by zero.
    if (done <= 0 || range == 0)
        return 0;
    // Here 0 < done < total, so both casts to UInt64 keep their values. With range 9, done 5 and
    // total 10, 45 / 10 gives 4; the quotient stays below range and so fits 32 bits.
    unsigned __int128 product = (unsigned __int128)range * UInt64(done);
    return UInt32(product / UInt64(total));
}

float DegreesToRadians(float degrees) {
    return float(double(degrees) * std::numbers::pi / 180.0);
}

void MoveRectTo(Rect& r, SInt16 left, SInt16 top) {
    // The size must be read before the corner is overwritten.
    SInt16 w = RectWidth(r);
    SInt16 h = RectHeight(r);
    r.left = left;
    r.top = top;
    r.right = SInt16(left + w);
    r.bottom = SInt16(top + h);
}

void CenterRectHorizontallyIn(Rect& r, const Rect& within) {
    // The halves are truncated separately: width 3 within width 11 at left -11 gives -11 + 5 - 1 =
    // -7.
    int left = within.left + RectWidth(within) / 2 - RectWidth(r) / 2;
    MoveRectTo(r, SInt16(left), r.top);
}

void CenterRectVerticallyIn(Rect& r, const Rect& within) {
    int top = within.top + RectHeight(within) / 2 - RectHeight(r) / 2;
    MoveRectTo(r, r.left, SInt16(top));
}

void CenterRectIn(Rect& r, const Rect& within) {
    CenterRectHorizontallyIn(r, within);
    CenterRectVerticallyIn(r, within);
}

UInt32 PackPoint(Point p) {
    return (UInt32(UInt16(p.h)) << 16) | UInt32(UInt16(p.v));
}

Point UnpackPoint(UInt32 packed) {
    // Point takes v first, although h is in the high half.
    return Point{SInt16(UInt16(packed & 0xFFFF)), SInt16(UInt16(packed >> 16))};
}

UInt64 PackRect(const Rect& r) {
    return (UInt64(UInt16(r.top)) << 48) | (UInt64(UInt16(r.left)) << 32) | (UInt64(UInt16(r.bottom)) << 16) |
           UInt64(UInt16(r.right));
}

Rect UnpackRect(UInt64 packed) {
    return Rect{SInt16(UInt16(packed >> 48)), SInt16(UInt16(packed >> 32)), SInt16(UInt16(packed >> 16)),
                SInt16(UInt16(packed))};
}
