// The least of Quartz that views draw with: a CGContext over a QPainter
// (the one a view's draw event carries, or one over a bitmap), colours,
// colour spaces, HIShapes over QRegion and themed text boxes.
//
// View contexts are flipped like a view: y grows downwards from the top.
// Contexts and colours are CF objects (CFRetain/CFRelease, or their own
// Release calls).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGGeometry.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/QuickDraw.h"

using CGColorRef = const struct OpaqueCGColorRef*;
using CGColorSpaceRef = const struct OpaqueCGColorSpaceRef*;
using HIMutableShapeRef = struct OpaqueHIShapeRef*;
using CGBitmapInfo = UInt32;

enum : CGBitmapInfo {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderDefault = 0,
    kCGBitmapByteOrder32Little = 2u << 12,
    kCGBitmapByteOrder32Big = 4u << 12,
    kCGBitmapByteOrderMask = 0x7000,
};

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// kCGColorSpaceGenericRGB; nil for any other name.
extern const CFStringRef kCGColorSpaceGenericRGB;
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CGColorSpaceRef CGColorSpaceCreateDeviceGray();
void CGColorSpaceRelease(CGColorSpaceRef space);
// components: red, green, blue, alpha (RGB) or grey, alpha.
CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat components[]);
void CGColorRelease(CGColorRef color);
// Red, green, blue and alpha of any colour.
void CGColorGetRGBA(CGColorRef color, CGFloat rgba[4]);

// A context drawing into the caller's pixels (nil data: into its own): 8
// bits per component, RGB with an alpha or skip byte (4 bytes a pixel, in
// the memory order the bitmap info gives: alpha last or first, or a
// little-endian word) or grey without alpha (1 byte). Nil for any other
// layout or rows shorter than the width (a row length of 0 with nil data is
// the width's). The pixels are final at CGContextFlush and release.
// This context is not flipped: y grows upwards from the bottom.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info);
void CGContextRelease(CGContextRef context);
// Ends the painting so the pixels are final (also done on release).
void CGContextFlush(CGContextRef context);

void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(CGContextRef c, CGFloat angle);
void CGContextClipToRect(CGContextRef c, CGRect rect);
void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat a);
void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color);
void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat a);
void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetAlpha(CGContextRef c, CGFloat alpha);
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextStrokeRect(CGContextRef c, CGRect rect);
void CGContextClearRect(CGContextRef c, CGRect rect);
void CGContextFillEllipseInRect(CGContextRef c, CGRect rect);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddRect(CGContextRef c, CGRect rect);
void CGContextStrokePath(CGContextRef c);
void CGContextFillPath(CGContextRef c);
// Paths: a new empty path, and a closed subpath.
void CGContextBeginPath(CGContextRef c);
void CGContextClosePath(CGContextRef c);
// An arc of the circle around (x, y) from one angle to the other (radians,
// from the x axis towards the y axis); clockwise 0 runs with growing angles.
// A straight line joins it to the path's current point, if there is one.
void CGContextAddArc(CGContextRef c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise);
void CGContextAddEllipseInRect(CGContextRef c, CGRect rect);
void CGContextSetShouldAntialias(CGContextRef c, bool antialias);
// Shadows (part of the graphics state): everything drawn afterwards casts a
// shadow of its shape in the colour (nil or alpha 0: none), blurred by
// `blur` and moved by `offset` in device space, whose y grows upwards in
// views and bitmaps alike. CGContextSetShadow casts black at alpha 1/3.
void CGContextSetShadowWithColor(CGContextRef c, CGSize offset, CGFloat blur, CGColorRef color);
void CGContextSetShadow(CGContextRef c, CGSize offset, CGFloat blur);

// Shapes (areas made of rectangles).
HIShapeRef HIShapeCreateWithRect(const CGRect* rect);
HIShapeRef HIShapeCreateWithQDRgn(RgnHandle region);
HIMutableShapeRef HIShapeCreateMutable();
OSStatus HIShapeUnion(HIShapeRef a, HIShapeRef b, HIMutableShapeRef result);
// New shapes the caller releases; nil when either shape is nil.
HIShapeRef HIShapeCreateIntersection(HIShapeRef a, HIShapeRef b);
HIShapeRef HIShapeCreateUnion(HIShapeRef a, HIShapeRef b);
Boolean HIShapeIsEmpty(HIShapeRef shape);
Boolean HIShapeContainsPoint(HIShapeRef shape, const CGPoint* point);
CGRect* HIShapeGetBounds(HIShapeRef shape, CGRect* bounds);
// Makes the region the shape's area (paramErr for no region, memFullErr).
OSStatus HIShapeGetAsQDRgn(HIShapeRef shape, RgnHandle region);

// Text in a box with the desktop's font (kThemeSystemFont and the like),
// drawn in the context's fill colour.
using ThemeFontID = UInt16;
using ThemeDrawState = UInt32;
enum : ThemeFontID {
    kThemeSystemFont = 0,
    kThemeSmallSystemFont = 1,
    kThemeViewsFont = 3,
    kThemeLabelFont = 6
};
enum : ThemeDrawState {
    kThemeStateInactive = 0,
    kThemeStateActive = 1,
    kThemeStatePressed = 2,
    kThemeStateUnavailable = 7,
    kThemeStateUnavailableInactive = 8,
};
enum : UInt32 {
    kHIThemeTextHorizontalFlushLeft = 0,
    kHIThemeTextHorizontalFlushCenter = 1,
    kHIThemeTextHorizontalFlushRight = 2,
    kHIThemeTextHorizontalFlushDefault = 3,
    kHIThemeTextVerticalFlushTop = 0,
    kHIThemeTextVerticalFlushCenter = 1,
    kHIThemeTextVerticalFlushBottom = 2,
    kHIThemeTextTruncationNone = 0,
    kHIThemeTextTruncationMiddle = 1,
    kHIThemeTextTruncationEnd = 2,
};
using HIThemeOrientation = UInt32;
enum : HIThemeOrientation { kHIThemeOrientationNormal = 0, kHIThemeOrientationInverted = 1 };
struct HIThemeTextInfo {
    UInt32 version;
    ThemeDrawState state;
    ThemeFontID fontID;
    UInt32 horizontalFlushness;
    UInt32 verticalFlushness;
    UInt32 options;
    UInt32 truncationPosition;
    UInt32 truncationMaxLines;
    Boolean truncationHappened;
};
OSStatus HIThemeDrawTextBox(CFStringRef text, const HIRect* bounds, HIThemeTextInfo* info,
                            CGContextRef context, HIThemeOrientation orientation);
