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

// A context drawing into the caller's pixels: 8 bits per component, RGB with
// an alpha or skip byte (4 bytes a pixel) or grey without alpha (1 byte).
// Nil for any other layout, rows shorter than the width, or a nil buffer.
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
