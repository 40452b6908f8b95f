// Conversions between QuickDraw rectangles and points (16-bit integers) and
// Quartz ones (32-bit floats). Floats become integers rounded to the nearest
// whole number, halves away from zero.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGGeometry.h"

// x = left, y = top, width = right - left, height = bottom - top.
CGRect QDRectToCGRect(const Rect& r);
// top = round(y), left = round(x), bottom = top + round(height),
// right = left + round(width).
Rect CGRectToQDRect(const CGRect& r);
// v = round(y), h = round(x).
Point CGPointToQDPoint(const CGPoint& p);
// x = h, y = v.
CGPoint QDPointToCGPoint(const Point& p);
// The four integers as floats.
CGRect CGRectFromIntegers(SInt32 x, SInt32 y, SInt32 width, SInt32 height);
// The same as QDRectToCGRect.
CGRect MakeCGRectFromQDRect(const Rect& r);
