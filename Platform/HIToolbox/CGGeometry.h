// Quartz geometry: points, sizes and rectangles of 32-bit floats, and the
// rectangle arithmetic views share.
//
// A rectangle with a negative width or height stands for the same area as
// its standardised form (origin at the smaller corner); every operation
// below works on that form. The null rectangle (CGRectNull, origin at
// infinity) is "no rectangle at all": the result of intersecting rectangles
// that do not meet. An empty rectangle has no area (a width or height of 0)
// but a place; rectangles that only touch intersect in such an empty one.
#pragma once

using CGFloat = float;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

using HIPoint = CGPoint;
using HISize = CGSize;
using HIRect = CGRect;

extern const CGRect CGRectNull;
extern const CGRect CGRectZero;

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);
CGPoint CGPointMake(CGFloat x, CGFloat y);
CGSize CGSizeMake(CGFloat width, CGFloat height);
CGRect CGRectStandardize(CGRect rect);
bool CGRectIsNull(CGRect rect);
// Null, or without area.
bool CGRectIsEmpty(CGRect rect);
bool CGRectEqualToRect(CGRect a, CGRect b);
CGFloat CGRectGetMinX(CGRect rect);
CGFloat CGRectGetMaxX(CGRect rect);
CGFloat CGRectGetMinY(CGRect rect);
CGFloat CGRectGetMaxY(CGRect rect);
CGFloat CGRectGetMidX(CGRect rect);
CGFloat CGRectGetMidY(CGRect rect);
// The common part; CGRectNull when they do not meet (an empty rectangle when
// they only touch).
CGRect CGRectIntersection(CGRect a, CGRect b);
// The smallest rectangle holding both; a null one adds nothing.
CGRect CGRectUnion(CGRect a, CGRect b);
// Each side moved inwards by dx (left and right) and dy (top and bottom);
// negative values grow it. CGRectNull when nothing is left.
CGRect CGRectInset(CGRect rect, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect rect, CGFloat dx, CGFloat dy);
// The minimum edges count as inside, the maximum edges do not.
bool CGRectContainsPoint(CGRect rect, CGPoint point);
// Every point of the second lies in the first (edges included); never for a
// null rectangle.
bool CGRectContainsRect(CGRect outer, CGRect inner);
