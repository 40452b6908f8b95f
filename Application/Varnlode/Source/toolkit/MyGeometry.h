// Value procedures on Quartz rectangles and points (32-bit floats), on
// QuickDraw rectangles and points (16-bit integers) and on shapes and
// regions, shared by every view: hit tests, centring, unions and insets,
// conversions between the two coordinate worlds, and regions from
// rectangles.
//
// Floats become integers rounded to the nearest whole number, halves away
// from zero; values beyond 16 bits are clamped, never wrapped. Rectangles
// that only touch do not intersect. Every temporary shape is released before
// a procedure returns.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/QuickDraw.h"

// x = left, y = top, width = right - left, height = bottom - top.
CGRect QDRectToCGRect(const Rect& r);
void QDRectToCGRectRef(const Rect& r, CGRect& out);
// top = round(y), left = round(x), bottom = top + round(height),
// right = left + round(width).
Rect CGRectToQDRect(const CGRect& r);
void CGRectToQDRectRef(const CGRect& r, Rect& out);
// v = round(y), h = round(x).
Point CGPointToQDPoint(const CGPoint& p);
// x = h, y = v.
CGPoint QDPointToCGPoint(const Point& p);
// v = round(height), h = round(width).
Point HISizeToQDPoint(CGFloat width, CGFloat height);
// width = h, height = v.
HISize QDPointToHISize(const Point& p);
// The four integers as floats.
CGRect CGRectFromIntegers(SInt32 x, SInt32 y, SInt32 width, SInt32 height);
void MakeCGRectFromInts(CGRect& rect, SInt32 x, SInt32 y, SInt32 width, SInt32 height);
// The same as QDRectToCGRect.
CGRect MakeCGRectFromQDRect(const Rect& r);

Boolean MyCGRectContainsPoint(const CGRect& rect, const CGPoint& point);
// The first contains the second.
Boolean MyCGRectContainsRect(const CGRect& outer, const CGRect& inner);
CGRect MyCGRectIntersection(const CGRect& a, const CGRect& b);
// True when the intersection has both a width and a height.
Boolean CGRectsIntersect(const CGRect& a, const CGRect& b);
CGRect MyCGRectUnion(const CGRect& a, const CGRect& b);
CGRect MyCGRectInset(const CGRect& rect, CGFloat dx, CGFloat dy);
// The origin moved, the size kept.
CGRect OffsetCGRect(const CGRect& rect, CGFloat dx, CGFloat dy);
void SetRectNull(CGRect& rect);
Boolean MyCGRectIsNull(const CGRect& rect);
CGRect MakeCGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height);
// Also used for sizes.
CGPoint MakeCGPoint(CGFloat x, CGFloat y);
// The rectangle spanned by two corners.
CGRect RectFromPoints(const CGPoint& a, const CGPoint& b);
// A rectangle of the second one's size centred in the container, its origin
// rounded; the horizontal and vertical forms keep the other coordinate.
CGRect CenterRectInRect(const CGRect& container, const CGRect& rect);
CGRect CenterRectHorizontally(const CGRect& container, const CGRect& rect);
CGRect CenterRectVertically(const CGRect& container, const CGRect& rect);

// The region becomes the rectangle's area; nothing when no shape can be made.
void SetRegionToCGRect(RgnHandle region, const CGRect& rect);
Boolean RegionIntersectsCGRect(RgnHandle region, const CGRect& rect);
Boolean RegionContainsCGPoint(RgnHandle region, const CGPoint& point);
// The shape becomes its union with the rectangle.
void HIShapeUnionWithRect(HIMutableShapeRef shape, const CGRect& rect);
// True when the shape and the rectangle share some area.
Boolean HIShapeIntersectsRect(HIShapeRef shape, const CGRect& rect);
