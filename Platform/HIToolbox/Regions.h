// Region arithmetic on QuickDraw regions (areas made of rectangles).
//
// The destination may be one of the sources. A nil region is refused with
// QDError nilHandleErr and nothing changes; memFullErr when the result's
// rectangles cannot be had (the destination keeps its old area then).
// Coordinates stay within 16 bits: what falls outside is cut off.
#pragma once

#include "HIToolbox/QuickDraw.h"

void CopyRgn(RgnHandle source, RgnHandle destination);
void OffsetRgn(RgnHandle rgn, SInt16 dh, SInt16 dv);
// Shrinks the region by dh on the left and right and by dv at the top and
// bottom (grows it for negative values); parts thinner than what is taken
// away vanish.
void InsetRgn(RgnHandle rgn, SInt16 dh, SInt16 dv);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle destination);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle destination);
// destination = a minus b.
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle destination);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle destination);
// The same area (two empty regions are equal whatever their history).
Boolean EqualRgn(RgnHandle a, RgnHandle b);
// Whether the pixel whose top-left corner is the point lies in the region.
Boolean PtInRgn(Point pt, RgnHandle rgn);
