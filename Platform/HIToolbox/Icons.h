// Icons (IconRef, declared with the views that show them): made from the
// desktop's icon theme, an image file, image bytes (PNG, SVG, ...) or a
// QIcon; reference counted (AcquireIconRef/ReleaseIconRef, or CFRetain and
// CFRelease); drawn into a CGContext at any size. A released icon is a dead
// reference that every call here refuses (paramErr).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIView.h"

class QIcon;

using IconAlignmentType = SInt16;
using IconTransformType = SInt16;
using PlotIconRefFlags = UInt32;

enum : IconAlignmentType {
    kAlignNone = 0x00, // scaled to fill the rectangle
    kAlignAbsoluteCenter = 0x05,
};
enum : IconTransformType {
    kTransformNone = 0x00,
    kTransformDisabled = 0x01,
    kTransformSelected = 0x4000,
};
enum : PlotIconRefFlags { kPlotIconRefNormalFlags = 0 };

// A new icon of the image bytes; -43 (fnfErr) when they do not decode.
OSStatus CreateIconRefWithImageData(const void* data, Size size, IconRef* outIcon);
// A new icon of the QIcon; paramErr for a null one.
OSStatus CreateIconRefWithQIcon(const QIcon& icon, IconRef* outIcon);
// The icon's images (a null QIcon for a dead reference).
QIcon IconRefQIcon(IconRef icon);
Boolean IsValidIconRef(IconRef icon);

// Draws the icon into the rectangle (the context's coordinates), scaled to
// fit it and centred, dimmed when disabled, tinted as selected. The colour
// (a label colour) is not used here.
OSStatus PlotIconRefInContext(CGContextRef context, const CGRect* rect, IconAlignmentType align,
                              IconTransformType transform, const RGBColor* labelColor, PlotIconRefFlags flags,
                              IconRef icon);
