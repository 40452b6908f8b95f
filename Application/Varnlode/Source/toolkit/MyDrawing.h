// The Quartz procedures that the program's views share: creation wrappers
// that turn a failed creation into a status, nil-safe releases, colours and
// shadows, a filled rounded rectangle, images from PNG, PDF, image-file and
// icon resources, a scaled copy of an image, vertical gradient shadings, and
// a process-wide cache of the bundle's PDF documents by name.
//
// Status -8100002 (kQuartzObjectErr): a Quartz object could not be made; the
// wrappers leave their variable unchanged then. Status -4960: a document or
// image source could not be made, or a PDF is not one page. Every procedure
// releases what it made before a failure. Images made here are 8 bits a
// component, 4 bytes a pixel, device RGB with premultiplied alpha (last for
// icons, first for PDFs). Images and PDF pages draw as Quartz draws them:
// upright in a y-up context, so a view flips its context first (icons are
// the exception: they are drawn upright either way).
//
// Main thread only; the PDF cache has no lock.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/CGImage.h"
#include "HIToolbox/CGPDFDocument.h"
#include "HIToolbox/CGShading.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/QuickDraw.h"
#include "macbinary/SafeString.h"

enum : OSStatus { kQuartzObjectErr = -8100002 };

// The start-up component number of the PDF image cache.
inline constexpr SInt32 kPDFCacheModuleCode = -200;

// The bundle's PDF images, drawn as page 1 at their natural size.
extern const CFStringRef kTabViewChevronImage;          // "TabViewChevron.pdf"
extern const CFStringRef kTabViewChevronMouseDownImage; // "TabViewChevronMouseDown.pdf"
extern const CFStringRef kToolbarStopImage;             // "ToolbarStopTemplate.pdf"
extern const CFStringRef kToolbarReloadImage;           // "ToolbarReloadTemplate.pdf"
extern const CFStringRef kToolbarEditImage;             // "ToolbarEditTemplate.pdf"
extern const CFStringRef kToolbarPlusImage;             // "ToolbarPlusTemplate.pdf"
extern const CFStringRef kToolbarMinusImage;            // "ToolbarMinusTemplate.pdf"
extern const CFStringRef kScheduleOffImage;             // "ScheduleOff.pdf"
extern const CFStringRef kSchedulePopupImage;           // "SchedulePopup.pdf"
extern const CFStringRef kInsetPopupButtonArrowsImage;  // "InsetPopupButtonArrows.pdf"
extern const CFStringRef kSidebarTriangleOpenImage;     // "SidebarDisclosureTriangleOpen.pdf"
extern const CFStringRef kSidebarTriangleClosedImage;   // "SidebarDisclosureTriangleClosed.pdf"
extern const CFStringRef kSidebarDropStackPopupImage;   // "SidebarDropStackPopup.pdf"

// Creation wrappers: the call, and -8100002 when it answers nil.
OSStatus MyCGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                 size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                                 CGContextRef& context);
OSStatus MyCGColorSpaceCreateDeviceRGB(CGColorSpaceRef& space);
OSStatus MyCGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                        CGDataProviderReleaseDataCallback release,
                                        CGDataProviderRef& provider);
// A provider over the whole pointer block; releasing the provider disposes
// of the block and of the graphics world given (if any).
OSStatus CreateDataProviderWithPtrInfo(GWorldPtr world, Ptr block, CGDataProviderRef& provider);
OSStatus CreateDataProviderWithPtr(Ptr block, CGDataProviderRef& provider);
// A provider over the whole of the locked handle; releasing it disposes of
// the handle.
OSStatus CreateDataProviderWithHandle(Handle handle, CGDataProviderRef& provider);
OSStatus MyCGDataProviderCreateWithURL(CFURLRef url, CGDataProviderRef& provider);
OSStatus MyCGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                         CGDataProviderRef provider, const CGFloat* decode, bool interpolate,
                         CGColorRenderingIntent intent, CGImageRef& image);
OSStatus MyCGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat* decode,
                                            bool interpolate, CGColorRenderingIntent intent,
                                            CGImageRef& image);
void SafeCGContextRelease(CGContextRef context);
void SafeCGColorSpaceRelease(CGColorSpaceRef space);
void SafeCGDataProviderRelease(CGDataProviderRef provider);

// Colours: 16-bit components over 65535, alpha 1.
void SetRGBColorFill(CGContextRef context, const RGBColor& color);
void SetRGBColorStroke(CGContextRef context, const RGBColor& color);
void SetWhiteFillColor(CGContextRef context);
void SetWhiteStrokeColor(CGContextRef context);
void SetBlackFillColor(CGContextRef context);
void SetBlackStrokeColor(CGContextRef context);
// No shadow from now on.
void ClearContextShadow(CGContextRef context);
// A rectangle with corners of the radius (0: square; half the height: a
// capsule).
void FillRoundedRect(CGContextRef context, const CGRect& rect, CGFloat radius);
// The image at (0, 0) at its own size in pixels.
void DrawImageAtOrigin(CGImageRef image, CGContextRef context);

// Images and documents of the bundle's resources; on failure the variable is
// nil.
OSStatus CreateImageFromPNGResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image);
OSStatus CreateImageMaskFromPNGResource(CFBundleRef bundle, const SafeString& name, CGImageRef& mask);
// Any image file Qt reads (the first image of it).
OSStatus CreateImageFromResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image);
// The icon drawn into a width x height image on a transparent background.
OSStatus CreateImageFromIconRef(IconRef icon, size_t width, size_t height, CGImageRef& image);
// Page 1 of a one-page PDF at the size of its media box.
OSStatus CreateImageFromPDFResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image);
// A copy scaled by at most 1 (a larger scale answers -8100002), each side
// rounded halves away from zero.
OSStatus CreateScaledImage(CGImageRef image, CGFloat scale, CGImageRef& scaled);
OSStatus CreatePDFDocumentFromResource(CFBundleRef bundle, const SafeString& name,
                                       CGPDFDocumentRef& document);
// The main bundle's PDF of that resource name, read once and kept for the
// life of the process (the caller does not release it); nil for a missing or
// unreadable resource, which is tried again on the next call.
CGPDFDocumentRef GetCachedPDFDocument(CFStringRef name);
// The cache's start-up (component -200: makes the cache) and shutdown.
OSStatus PDFCacheStartup(SInt32& component);
void PDFCacheShutdown();
void RegisterPDFCacheStartup();

// Vertical axial shadings over the rectangle: from the start colour at its
// top edge to the end colour at its bottom edge; the mirrored form runs from
// the edge colour at both edges to the centre colour in the middle. Nil when
// the shading cannot be made; the caller releases it.
CGShadingRef CreateGradientFunction(CGColorRef start, CGColorRef end, const CGRect& rect);
CGShadingRef CreateMirroredGradientFunction(CGColorRef centre, CGColorRef edge, const CGRect& rect);
