/*
 * Converts between float and 16-bit rectangles, points and sizes, and answers hit tests on
 * rectangles, regions and shapes. Conversions to integers go through Round, and Clamp guards the
 * sums made from its results. Plain rectangle questions are passed on to Core Graphics, while
 * region and shape questions first turn their arguments into temporary shapes. Those temporaries
 * belong to the procedure that made them and are released on each path after their creation.
 */
#include "toolkit/MyGeometry.h"

#include "CoreFoundation/CFBase.h"

#include <cmath>

namespace {

// Halves away from zero; values beyond 16 bits are clamped rather than
// wrapped, so a huge rectangle never turns into a small one elsewhere.
SInt16 Round(CGFloat v) {
    // Half is added away from zero and the cast then cuts the fraction: 2.5 becomes 3.0 and gives
    // 3, -2.5 becomes -3.0 and gives -3. The sum is made in double because in float 0.49999997 +
    // 0.5 would already round up to 1.
    double r = v >= 0 ? double(v) + 0.5 : double(v) - 0.5;
    // Only NaN differs from itself. It would slip through both range tests below and reach a cast
    // that is undefined for it.
    if (!(r == r))
        return 0;
    // The range is checked before the cast, since converting a double that does not fit is
    // undefined.
    if (r >= 32767.0)
        return 32767;
    if (r <= -32768.0)
        return -32768;
    return SInt16(r);
}

// The same rounding in floating point, for origins that stay floats.
CGFloat RoundFloat(double v) {
    return CGFloat(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

// Takes 32 bits so that the sum of two 16-bit values arrives whole: 32767 + 5 is 32772 here and
// comes out as 32767.
SInt16 Clamp(SInt32 v) {
    return SInt16(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void Release(HIShapeRef shape) {
    if (shape != nullptr)
        CFRelease(shape);
}

} // namespace

CGRect QDRectToCGRect(const Rect& r) {
    // The differences are taken in 32 bits: from -32768 to 32767 the width is 65535, which 16 bits
    // cannot hold.
    return CGRect{{CGFloat(r.left), CGFloat(r.top)},
                  {CGFloat(SInt32(r.right) - r.left), CGFloat(SInt32(r.bottom) - r.top)}};
}

void QDRectToCGRectRef(const Rect& r, CGRect& out) {
    out = QDRectToCGRect(r);
}

Rect CGRectToQDRect(const CGRect& r) {
    Rect q;
    q.top = Round(r.origin.y);
    q.left = Round(r.origin.x);
    // The far edges add the rounded size to the rounded origin, so the size does not depend on the
    // position. With x 0.4 and width 10.4, left is 0 and right is 10, although 10.8 itself would
    // round to 11.
    q.bottom = Clamp(SInt32(q.top) + Round(r.size.height));
    q.right = Clamp(SInt32(q.left) + Round(r.size.width));
    return q;
}

void CGRectToQDRectRef(const CGRect& r, Rect& out) {
    out = CGRectToQDRect(r);
}

Point CGPointToQDPoint(const CGPoint& p) {
    return Point{Round(p.y), Round(p.x)};
}

CGPoint QDPointToCGPoint(const Point& p) {
    return CGPoint{CGFloat(p.h), CGFloat(p.v)};
}

Point HISizeToQDPoint(CGFloat width, CGFloat height) {
    return Point{Round(height), Round(width)};
}

HISize QDPointToHISize(const Point& p) {
    return HISize{CGFloat(p.h), CGFloat(p.v)};
}

CGRect CGRectFromIntegers(SInt32 x, SInt32 y, SInt32 width, SInt32 height) {
    return CGRect{{CGFloat(x), CGFloat(y)}, {CGFloat(width), CGFloat(height)}};
}

void MakeCGRectFromInts(CGRect& rect, SInt32 x, SInt32 y, SInt32 width, SInt32 height) {
    rect = CGRectFromIntegers(x, y, width, height);
}

CGRect MakeCGRectFromQDRect(const Rect& r) {
    return QDRectToCGRect(r);
}

Boolean MyCGRectContainsPoint(const CGRect& rect, const CGPoint& point) {
    return CGRectContainsPoint(rect, point);
}

Boolean MyCGRectContainsRect(const CGRect& outer, const CGRect& inner) {
    return CGRectContainsRect(outer, inner);
}

CGRect MyCGRectIntersection(const CGRect& a, const CGRect& b) {
    return CGRectIntersection(a, b);
}

Boolean CGRectsIntersect(const CGRect& a, const CGRect& b) {
    CGRect common = CGRectIntersection(a, b);
    // Touching rectangles give an intersection that is not null but has a zero side, so the null
    // test alone would count them as meeting.
    return !CGRectIsNull(common) && common.size.width != 0 && common.size.height != 0;
}

CGRect MyCGRectUnion(const CGRect& a, const CGRect& b) {
    return CGRectUnion(a, b);
}

CGRect MyCGRectInset(const CGRect& rect, CGFloat dx, CGFloat dy) {
    return CGRectInset(rect, dx, dy);
}

CGRect OffsetCGRect(const CGRect& rect, CGFloat dx, CGFloat dy) {
    return CGRect{{rect.origin.x + dx, rect.origin.y + dy}, rect.size};
}

void SetRectNull(CGRect& rect) {
    rect = CGRectNull;
}

Boolean MyCGRectIsNull(const CGRect& rect) {
    return CGRectIsNull(rect);
}

CGRect MakeCGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

CGPoint MakeCGPoint(CGFloat x, CGFloat y) {
    return CGPoint{x, y};
}

CGRect RectFromPoints(const CGPoint& a, const CGPoint& b) {
    // The corners may come in any order: (5, 1) and (2, 7) give origin (2, 1) and size 3 by 6.
    return CGRect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(a.x - b.x), std::fabs(a.y - b.y)}};
}

CGRect CenterRectInRect(const CGRect& container, const CGRect& rect) {
    // Each step changes one coordinate and keeps the size, so their order does not matter.
    return CenterRectVertically(container, CenterRectHorizontally(container, rect));
}

CGRect CenterRectHorizontally(const CGRect& container, const CGRect& rect) {
    CGRect r = rect;
    // Half the spare width is added to the container's left edge: 25 - 10 leaves 15, so the offset
    // 7.5 rounds to 8. A rectangle wider than its container gets a negative offset and sticks out
    // on both sides.
    r.origin.x =
        RoundFloat(double(container.origin.x) + (double(container.size.width) - rect.size.width) / 2);
    return r;
}

CGRect CenterRectVertically(const CGRect& container, const CGRect& rect) {
    CGRect r = rect;
    r.origin.y =
        RoundFloat(double(container.origin.y) + (double(container.size.height) - rect.size.height) / 2);
    return r;
}

void SetRegionToCGRect(RgnHandle region, const CGRect& rect) {
    HIShapeRef shape = HIShapeCreateWithRect(&rect);
    if (shape == nullptr)
        return;
    // Fills the caller's region in place, so the handle must already exist.
    HIShapeGetAsQDRgn(shape, region);
    Release(shape);
}

Boolean RegionIntersectsCGRect(RgnHandle region, const CGRect& rect) {
    HIShapeRef shape = HIShapeCreateWithQDRgn(region);
    if (shape == nullptr)
        return false;
    Boolean answer = HIShapeIntersectsRect(shape, rect);
    Release(shape);
    return answer;
}

Boolean RegionContainsCGPoint(RgnHandle region, const CGPoint& point) {
    HIShapeRef shape = HIShapeCreateWithQDRgn(region);
    if (shape == nullptr)
        return false;
    Boolean answer = HIShapeContainsPoint(shape, &point);
    Release(shape);
    return answer;
}

void HIShapeUnionWithRect(HIMutableShapeRef shape, const CGRect& rect) {
    HIShapeRef r = HIShapeCreateWithRect(&rect);
    if (r == nullptr)
        return;
    // The shape is both a source and the destination, so the caller's reference stays valid.
    HIShapeUnion(shape, r, shape);
    Release(r);
}

Boolean HIShapeIntersectsRect(HIShapeRef shape, const CGRect& rect) {
    HIShapeRef r = HIShapeCreateWithRect(&rect);
    if (r == nullptr)
        return false;
    HIShapeRef common = HIShapeCreateIntersection(shape, r);
    // Shapes that only touch have an empty intersection and count as apart; so does a failure to
    // make the intersection.
    Boolean answer = common != nullptr && !HIShapeIsEmpty(common);
    Release(common);
    Release(r);
    return answer;
}
