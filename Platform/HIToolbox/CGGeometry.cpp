// Rectangle arithmetic on standardised rectangles.
#include "HIToolbox/CGGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Builds, measures, combines and compares rectangles held as an origin and a size. Negative sizes
// are allowed on input, so the measuring and combining functions first pass rectangles through
// CGRectStandardize and then work from the minimum corner. An infinite origin coordinate marks the
// null rectangle, meaning no rectangle at all, which differs from an empty one that still has a
// position. Nothing here changes shared state, and arguments are taken by value, so callers'
// rectangles stay untouched.
const CGRect CGRectNull = {
    {std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()}, {0, 0}};
const CGRect CGRectZero = {{0, 0}, {0, 0}};

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return CGPoint{x, y};
}

CGSize CGSizeMake(CGFloat width, CGFloat height) {
    return CGSize{width, height};
}

bool CGRectIsNull(CGRect r) {
    // One infinite coordinate of either sign is enough; the size is not looked at.
    return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

// Moves the origin to the minimum corner and makes the size positive: x 10 with width -4 becomes x
// 6 with width 4. Any null form comes back as CGRectNull itself.
CGRect CGRectStandardize(CGRect r) {
    if (CGRectIsNull(r))
        return CGRectNull;
    if (r.size.width < 0) {
        // The origin must move before the sign flips, as it needs the negative width.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

bool CGRectIsEmpty(CGRect r) {
    // Tests for exactly zero, so a negative size, which still covers an area, is not empty.
    return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}

bool CGRectEqualToRect(CGRect a, CGRect b) {
    // Two nulls are equal whatever their sizes or infinite coordinates.
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectIsNull(a) && CGRectIsNull(b);
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

CGFloat CGRectGetMinX(CGRect r) {
    return CGRectStandardize(r).origin.x;
}
CGFloat CGRectGetMaxX(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width;
}
CGFloat CGRectGetMinY(CGRect r) {
    return CGRectStandardize(r).origin.y;
}
CGFloat CGRectGetMaxY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height;
}
CGFloat CGRectGetMidX(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.x + r.size.width / 2;
}
CGFloat CGRectGetMidY(CGRect r) {
    r = CGRectStandardize(r);
    return r.origin.y + r.size.height / 2;
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectNull;
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x1 = std::max(a.origin.x, b.origin.x), y1 = std::max(a.origin.y, b.origin.y);
    CGFloat x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // The strict comparison keeps touching edges: spans 0 to 10 and 10 to 20 give x 10 with width
    // 0, empty but not null.
    if (x2 < x1 || y2 < y1)
        return CGRectNull;
    return CGRect{{x1, y1}, {x2 - x1, y2 - y1}};
}

CGRect CGRectUnion(CGRect a, CGRect b) {
    // Null adds nothing to a union, whereas an empty rectangle still stretches the result to its
    // position.
    if (CGRectIsNull(a))
        return CGRectStandardize(b);
    if (CGRectIsNull(b))
        return CGRectStandardize(a);
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    CGFloat x1 = std::min(a.origin.x, b.origin.x), y1 = std::min(a.origin.y, b.origin.y);
    CGFloat x2 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    CGFloat y2 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRect{{x1, y1}, {x2 - x1, y2 - y1}};
}

CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r))
        return CGRectNull;
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Width 10 inset by 5 leaves a valid width of 0; by 6 it would be -2, hence null. Negative
    // insets grow the rectangle.
    if (r.size.width < 0 || r.size.height < 0)
        return CGRectNull;
    return r;
}

CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
    if (CGRectIsNull(r))
        return CGRectNull;
    r = CGRectStandardize(r);
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
    if (CGRectIsNull(r))
        return false;
    r = CGRectStandardize(r);
    // The minimum edges are inside and the maximum edges outside, so adjoining rectangles don't
    // both claim a point on their shared edge.
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
    if (CGRectIsNull(outer) || CGRectIsNull(inner))
        return false;
    outer = CGRectStandardize(outer);
    inner = CGRectStandardize(inner);
    // Shared edges count as inside here, so a non-null rectangle contains itself.
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}
