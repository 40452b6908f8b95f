#include "toolkit/MyGeometry.h"

namespace {

// Halves away from zero; values beyond 16 bits are clamped rather than
// wrapped, so a huge rectangle never turns into a small one elsewhere.
SInt16 Round(CGFloat v) {
    double r = v >= 0 ? double(v) + 0.5 : double(v) - 0.5;
    if (!(r == r))
        return 0;
    if (r >= 32767.0)
        return 32767;
    if (r <= -32768.0)
        return -32768;
    return SInt16(r);
}

SInt16 Clamp(SInt32 v) {
    return SInt16(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

} // namespace

CGRect QDRectToCGRect(const Rect& r) {
    return CGRect{{CGFloat(r.left), CGFloat(r.top)},
                  {CGFloat(SInt32(r.right) - r.left), CGFloat(SInt32(r.bottom) - r.top)}};
}

Rect CGRectToQDRect(const CGRect& r) {
    Rect q;
    q.top = Round(r.origin.y);
    q.left = Round(r.origin.x);
    q.bottom = Clamp(SInt32(q.top) + Round(r.size.height));
    q.right = Clamp(SInt32(q.left) + Round(r.size.width));
    return q;
}

Point CGPointToQDPoint(const CGPoint& p) {
    return Point{Round(p.y), Round(p.x)};
}

CGPoint QDPointToCGPoint(const Point& p) {
    return CGPoint{CGFloat(p.h), CGFloat(p.v)};
}

CGRect CGRectFromIntegers(SInt32 x, SInt32 y, SInt32 width, SInt32 height) {
    return CGRect{{CGFloat(x), CGFloat(y)}, {CGFloat(width), CGFloat(height)}};
}

CGRect MakeCGRectFromQDRect(const Rect& r) {
    return QDRectToCGRect(r);
}
