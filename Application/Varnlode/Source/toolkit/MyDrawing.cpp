/*
 * Wraps Quartz creation calls so that a nil result becomes a status, and builds on those wrappers
 * to make images, shadings and cached PDF documents. Images drawn here share one pointer block
 * between a bitmap context and an image: the drawing goes through the context, the context is
 * released, and the image keeps the block alive through its data provider, whose release callback
 * disposes of it. Shadings hand their colour record to a Quartz function in the same way. The PDF
 * cache is the one piece of changing shared state; it is made by its start-up or by the first
 * lookup, and dropped at shutdown.
 */
#include "toolkit/MyDrawing.h"

#include "CoreFoundation/CFDictionary.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyMemory.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"

#include <cmath>
#include <cstring>

// These names carry their extension because GetCachedPDFDocument passes no separate resource type
// to the bundle lookup.
const CFStringRef kTabViewChevronImage = CFSTR("TabViewChevron.pdf");
const CFStringRef kTabViewChevronMouseDownImage = CFSTR("TabViewChevronMouseDown.pdf");
const CFStringRef kToolbarStopImage = CFSTR("ToolbarStopTemplate.pdf");
const CFStringRef kToolbarReloadImage = CFSTR("ToolbarReloadTemplate.pdf");
const CFStringRef kToolbarEditImage = CFSTR("ToolbarEditTemplate.pdf");
const CFStringRef kToolbarPlusImage = CFSTR("ToolbarPlusTemplate.pdf");
const CFStringRef kToolbarMinusImage = CFSTR("ToolbarMinusTemplate.pdf");
const CFStringRef kScheduleOffImage = CFSTR("ScheduleOff.pdf");
const CFStringRef kSchedulePopupImage = CFSTR("SchedulePopup.pdf");
const CFStringRef kInsetPopupButtonArrowsImage = CFSTR("InsetPopupButtonArrows.pdf");
const CFStringRef kSidebarTriangleOpenImage = CFSTR("SidebarDisclosureTriangleOpen.pdf");
const CFStringRef kSidebarTriangleClosedImage = CFSTR("SidebarDisclosureTriangleClosed.pdf");
const CFStringRef kSidebarDropStackPopupImage = CFSTR("SidebarDropStackPopup.pdf");

namespace {

// Writes out only on success, so a caller that needs nil after a failure must set the variable to
// nil beforehand, as CreateImageFromPNGResource does.
template <class T> OSStatus Made(T made, T& out) {
    if (made == nullptr)
        return kQuartzObjectErr;
    out = made;
    return noErr;
}

// The provider's end disposes of the block and the graphics world it was
// made with.
void ReleaseBitmapDataProc(void* info, const void* data, size_t) {
    // The world is nil for a plain block from CreateDataProviderWithPtr, and there is then just
    // the block to dispose of.
    if (info != nullptr)
        DisposeGWorld(static_cast<GWorldPtr>(info));
    DisposePtr(static_cast<Ptr>(const_cast<void*>(data)));
}

// The handle travels as info because the data pointer is merely the address the locked handle
// pointed to, and DisposeHandle needs the handle itself.
void ReleaseHandleDataProc(void* info, const void*, size_t) {
    auto handle = static_cast<Handle>(info);
    HUnlock(handle);
    DisposeHandle(handle);
}

// Maps a resource name to its PDF document. The dictionary retains its values, so it owns the
// documents that GetCachedPDFDocument hands out.
CFMutableDictionaryRef gPDFCache = nullptr;

// Twelve floats: start colour, end colour, and end minus start.
struct GradientInfo {
    CGFloat start[4];
    CGFloat end[4];
    CGFloat difference[4];
};

// Quartz calls this with a position from 0 to 1 along the axis. A component running from 0.2 to
// 0.8 has difference 0.6, so at 0.25 it gives 0.2 + 0.25 * 0.6 = 0.35.
void LinearGradient(void* info, const CGFloat* in, CGFloat* out) {
    auto* g = static_cast<GradientInfo*>(info);
    for (int i = 0; i < 4; ++i)
        out[i] = g->start[i] + in[0] * g->difference[i];
}

void MirroredGradient(void* info, const CGFloat* in, CGFloat* out) {
    auto* g = static_cast<GradientInfo*>(info);
    CGFloat t = in[0];
    // Folds the position about the middle: 0.25 and 0.75 both give 0.5, 0.5 gives 1, and both ends
    // give 0.
    CGFloat u = t <= 0.5f ? 2 * t : 2 - 2 * t;
    for (int i = 0; i < 4; ++i)
        out[i] = g->start[i] + u * g->difference[i];
}

void ReleaseGradientInfo(void* info) {
    DisposePtr(static_cast<Ptr>(info));
}

CGShadingRef CreateVerticalShading(CGColorRef from, CGColorRef to, const CGRect& rect,
                                   CGFunctionEvaluateCallback evaluate) {
    // This block is ours until CGFunctionCreate succeeds; from then on the function's release
    // callback disposes of it, and it must not be freed here.
    auto* info = reinterpret_cast<GradientInfo*>(NewPtr(sizeof(GradientInfo)));
    if (info == nullptr)
        return nullptr;
    CGColorGetRGBA(from, info->start);
    CGColorGetRGBA(to, info->end);
    for (int i = 0; i < 4; ++i)
        info->difference[i] = info->end[i] - info->start[i];
    static const CGFloat domain[2] = {0, 1};
    // A lower and upper bound for each of the four outputs; Quartz clamps red, green, blue and
    // alpha to them.
    static const CGFloat range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    CGFunctionCallbacks callbacks{0, evaluate, ReleaseGradientInfo};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGFunctionRef function = CGFunctionCreate(info, 1, domain, 4, range, &callbacks);
    // No function took the colour record, so it is freed by hand with the same procedure the
    // callback would have used.
    if (function == nullptr) {
        ReleaseGradientInfo(info);
        SafeCGColorSpaceRelease(space);
        return nullptr;
    }
    // Both points have the same x, which makes the axis vertical. The two false arguments stop the
    // colour at the ends of the axis instead of extending it beyond them.
    CGShadingRef shading = CGShadingCreateAxial(space, CGPoint{rect.origin.x, rect.origin.y},
                                                CGPoint{rect.origin.x, rect.origin.y + rect.size.height},
                                                function, false, false);
    SafeCGColorSpaceRelease(space);
    // A shading keeps its own reference to the function, so the colour record lives as long as the
    // shading. If no shading was made, this release frees the record.
    CGFunctionRelease(function);
    return shading;
}

// A device-RGB bitmap over a new pointer block with an image over the same
// block: what is drawn into the context shows in the image.
OSStatus MakeBitmapAndImage(size_t width, size_t height, CGBitmapInfo alpha, CGContextRef& context,
                            CGImageRef& image) {
    // Refused before anything is allocated. A zero side can come from a PDF page less than one
    // unit wide or high, since its size is truncated to whole pixels.
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return kQuartzObjectErr;
    size_t row = width * 4;
    Ptr block = NewPtrClear(Size(row * height));
    if (block == nullptr)
        return memFullErr;
    CGColorSpaceRef space = nullptr;
    CGDataProviderRef provider = nullptr;
    OSStatus err = MyCGColorSpaceCreateDeviceRGB(space);
    // The context merely borrows the block, so it must be released before the last reference to
    // the image goes. Callers pass context as nil, because the clean-up below tests it even when
    // this creation failed and left it unchanged.
    if (err == noErr)
        err = MyCGBitmapContextCreate(block, width, height, 8, row, space, alpha, context);
    // Without a context no provider will be made to own the block, so the other branch disposes of
    // it directly. Once a provider holds it, ReleaseBitmapDataProc does that, and a second
    // disposal here would free it twice.
    if (err == noErr)
        err = CreateDataProviderWithPtr(block, provider);
    else
        DisposePtr(block);
    if (err == noErr)
        err = MyCGImageCreate(width, height, 8, 32, row, space, alpha, provider, nullptr, false,
                              kCGRenderingIntentDefault, image);
    // Released ahead of the provider, whose release may dispose of the block the context draws
    // into. Callers then have no context to release after a failure.
    if (err != noErr && context != nullptr) {
        CGContextRelease(context);
        context = nullptr;
    }
    SafeCGColorSpaceRelease(space);
    SafeCGDataProviderRelease(provider); // the image keeps it, and the block with it
    return err;
}

// The core services reach the window system's regions, worlds, icon suites and
// the bars' fill through these, installed when this library is loaded:
// programs without windows never load it.
const bool gCoreGraphicsInstalled = [] {
    // The list is positional: each procedure must stand at the place of the member it fills. It
    // runs during static initialization, before main when the library is linked at start.
    InstallGraphicsAllocators({NewRgn, DisposeRgn, QDError, NewGWorld, NewGWorldFromPtr, DisposeGWorld,
                               NewIconSuite, AddIconToSuite, DisposeIconSuite});
    InstallBackgroundFillProcedure(CGContextSetRGBFillColor);
    return true;
}();

} // namespace

OSStatus MyCGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                 size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                                 CGContextRef& context) {
    return Made(CGBitmapContextCreate(data, width, height, bitsPerComponent, bytesPerRow, space, info),
                context);
}

OSStatus MyCGColorSpaceCreateDeviceRGB(CGColorSpaceRef& space) {
    return Made(CGColorSpaceCreateDeviceRGB(), space);
}

OSStatus MyCGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                        CGDataProviderReleaseDataCallback release,
                                        CGDataProviderRef& provider) {
    return Made(CGDataProviderCreateWithData(info, data, size, release), provider);
}

OSStatus CreateDataProviderWithPtrInfo(GWorldPtr world, Ptr block, CGDataProviderRef& provider) {
    // GetPtrSize measures the whole block, so the pointer must be the start of one made by the
    // Memory Manager. The world goes along as info, to reach ReleaseBitmapDataProc.
    return MyCGDataProviderCreateWithData(world, block, size_t(GetPtrSize(block)), ReleaseBitmapDataProc,
                                          provider);
}

OSStatus CreateDataProviderWithPtr(Ptr block, CGDataProviderRef& provider) {
    return CreateDataProviderWithPtrInfo(nullptr, block, provider);
}

OSStatus CreateDataProviderWithHandle(Handle handle, CGDataProviderRef& provider) {
    if (handle == nullptr)
        return paramErr;
    // Locked before it is dereferenced: the provider keeps the raw address, which would go stale
    // if the block moved. The lock stays until ReleaseHandleDataProc undoes it.
    HLock(handle);
    OSStatus err = MyCGDataProviderCreateWithData(handle, *handle, size_t(GetHandleSize(handle)),
                                                  ReleaseHandleDataProc, provider);
    // The handle still belongs to the caller after a failure, so it is unlocked but not disposed
    // of.
    if (err != noErr)
        HUnlock(handle);
    return err;
}

OSStatus MyCGDataProviderCreateWithURL(CFURLRef url, CGDataProviderRef& provider) {
    return Made(CGDataProviderCreateWithURL(url), provider);
}

OSStatus MyCGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                         CGDataProviderRef provider, const CGFloat* decode, bool interpolate,
                         CGColorRenderingIntent intent, CGImageRef& image) {
    return Made(CGImageCreate(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, space, info,
                              provider, decode, interpolate, intent),
                image);
}

OSStatus MyCGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat* decode,
                                            bool interpolate, CGColorRenderingIntent intent,
                                            CGImageRef& image) {
    return Made(CGImageCreateWithPNGDataProvider(provider, decode, interpolate, intent), image);
}

void SafeCGContextRelease(CGContextRef context) {
    if (context != nullptr)
        CGContextRelease(context);
}

void SafeCGColorSpaceRelease(CGColorSpaceRef space) {
    if (space != nullptr)
        CGColorSpaceRelease(space);
}

void SafeCGDataProviderRelease(CGDataProviderRef provider) {
    if (provider != nullptr)
        CGDataProviderRelease(provider);
}

void SetRGBColorFill(CGContextRef context, const RGBColor& c) {
    // The float divisor matters: dividing by an integer would give 0 for each value below 65535.
    // Here 65535 gives 1 and 32768 about 0.5.
    CGContextSetRGBFillColor(context, c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1);
}

void SetRGBColorStroke(CGContextRef context, const RGBColor& c) {
    CGContextSetRGBStrokeColor(context, c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1);
}

// This and the three setters below use the gray colour space, where one component, 1 for white and
// 0 for black, is followed by full alpha.
void SetWhiteFillColor(CGContextRef context) {
    CGContextSetGrayFillColor(context, 1, 1);
}
void SetWhiteStrokeColor(CGContextRef context) {
    CGContextSetGrayStrokeColor(context, 1, 1);
}
void SetBlackFillColor(CGContextRef context) {
    CGContextSetGrayFillColor(context, 0, 1);
}
void SetBlackStrokeColor(CGContextRef context) {
    CGContextSetGrayStrokeColor(context, 0, 1);
}

void ClearContextShadow(CGContextRef context) {
    // The nil colour is what turns shadowing off in Quartz; the zero offset and blur alone would
    // not.
    CGContextSetShadowWithColor(context, CGSize{0, 0}, 0, nullptr);
}

void FillRoundedRect(CGContextRef context, const CGRect& rect, CGFloat radius) {
    // The radius should not exceed half the shorter side, or the corner arcs overlap.
    CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height, r = radius;
    const CGFloat quarter = CGFloat(M_PI / 2);
    CGContextBeginPath(context);
    // Each arc turns a quarter circle, and Quartz joins its start to the end of the one before
    // with a straight line, which draws the sides. For a 100 by 20 rectangle at the origin with
    // radius 10, this arc has centre (90, 10) and goes from (90, 0) to (100, 10).
    CGContextAddArc(context, x + w - r, y + r, r, 3 * quarter, 0, 0);
    CGContextAddArc(context, x + w - r, y + h - r, r, 0, quarter, 0);
    CGContextAddArc(context, x + r, y + h - r, r, quarter, 2 * quarter, 0);
    CGContextAddArc(context, x + r, y + r, r, 2 * quarter, 3 * quarter, 0);
    // Draws the remaining side, from the end of the last arc at (x + r, y) back to the start of
    // the first at (x + w - r, y).
    CGContextClosePath(context);
    CGContextFillPath(context);
}

void DrawImageAtOrigin(CGImageRef image, CGContextRef context) {
    CGContextDrawImage(
        context, CGRect{{0, 0}, {CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))}}, image);
}

OSStatus CreateImageFromPNGResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image) {
    image = nullptr;
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    CGDataProviderRef provider = nullptr;
    if (err == noErr)
        err = MyCGDataProviderCreateWithURL(url, provider);
    if (err == noErr)
        err = MyCGImageCreateWithPNGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault, image);
    // Reached on success and failure alike. The image holds its own reference to the provider, so
    // dropping ours leaves its data in place.
    SafeCGDataProviderRelease(provider);
    SafeCFRelease(url);
    if (err != noErr)
        image = nullptr;
    return err;
}

OSStatus CreateImageMaskFromPNGResource(CFBundleRef bundle, const SafeString& name, CGImageRef& mask) {
    mask = nullptr;
    CGImageRef image = nullptr;
    OSStatus err = CreateImageFromPNGResource(bundle, name, image);
    if (err != noErr)
        return err;
    // Reads the same sample data as a mask, with the image's own dimensions and row layout. With
    // no decode array, a sample of 0 lets the paint through and the largest value blocks it.
    err = Made(CGImageMaskCreate(CGImageGetWidth(image), CGImageGetHeight(image),
                                 CGImageGetBitsPerComponent(image), CGImageGetBitsPerPixel(image),
                                 CGImageGetBytesPerRow(image), CGImageGetDataProvider(image), nullptr, false),
               mask);
    // The mask keeps the provider alive by itself, so the source image can go whether or not the
    // mask was made.
    CGImageRelease(image);
    if (err != noErr)
        mask = nullptr;
    return err;
}

OSStatus CreateImageFromResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image) {
    image = nullptr;
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    if (err != noErr)
        return err;
    CGImageSourceRef source = CGImageSourceCreateWithURL(url, nullptr);
    if (source != nullptr)
        image = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    // A source that could not be opened and one with no readable first image give the same status;
    // a failed resource lookup has already returned its own.
    err = image != nullptr ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
    SafeCFRelease(source);
    SafeCFRelease(url);
    return err;
}

OSStatus CreateImageFromIconRef(IconRef icon, size_t width, size_t height, CGImageRef& image) {
    CGContextRef context = nullptr;
    CGImageRef made = nullptr;
    // The image stays in a local until the icon is drawn, so the caller's variable is written only
    // on success.
    OSStatus err = MakeBitmapAndImage(width, height, kCGImageAlphaPremultipliedLast, context, made);
    if (err != noErr)
        return err;
    CGRect all{{0, 0}, {CGFloat(width), CGFloat(height)}};
    CGContextClearRect(context, all);
    err = PlotIconRefInContext(context, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags,
                               icon);
    CGContextRelease(context); // the pixels are final, and the image shows them
    if (err != noErr) {
        // Dropping the image also drops its provider, and with it the pixel block.
        CGImageRelease(made);
        return err;
    }
    image = made;
    return noErr;
}

OSStatus CreateImageFromPDFResource(CFBundleRef bundle, const SafeString& name, CGImageRef& image) {
    CGPDFDocumentRef document = nullptr;
    OSStatus err = CreatePDFDocumentFromResource(bundle, name, document);
    if (err != noErr)
        return err;
    // Quartz numbers PDF pages from 1. A document with any other page count takes the same failure
    // path as a page that cannot be read.
    CGPDFPageRef page =
        CGPDFDocumentGetNumberOfPages(document) == 1 ? CGPDFDocumentGetPage(document, 1) : nullptr;
    if (page == nullptr) {
        CGPDFDocumentRelease(document);
        return coreFoundationUnknownErr;
    }
    // The page belongs to the document, so the document is released only after the drawing is
    // done.
    CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
    CGContextRef context = nullptr;
    CGImageRef made = nullptr;
    // The conversion drops fractions: a media box 18.6 wide gives an image 18 pixels wide.
    err = MakeBitmapAndImage(size_t(box.size.width), size_t(box.size.height), kCGImageAlphaPremultipliedFirst,
                             context, made);
    if (err == noErr) {
        CGContextClearRect(context, box);
        CGContextDrawPDFPage(context, page);
        CGContextRelease(context);
        image = made;
    }
    CGPDFDocumentRelease(document);
    return err;
}

OSStatus CreateScaledImage(CGImageRef image, CGFloat scale, CGImageRef& scaled) {
    // 15 pixels at scale 0.5 give 7.5 and so 8; 1 pixel at 0.4 gives 0. Negative products become 0
    // before the conversion, because converting a negative value to an unsigned type here would be
    // undefined.
    auto round = [](double v) { return size_t(v >= 0 ? std::trunc(v + 0.5) : 0); };
    size_t width = round(double(CGImageGetWidth(image)) * scale);
    size_t height = round(double(CGImageGetHeight(image)) * scale);
    // The source's row length: a scale above 1 needs longer rows than that,
    // and the context refuses them.
    CGContextRef context = nullptr;
    // With nil data Quartz allocates and owns the pixels, so there is no block to dispose of here.
    OSStatus err = MyCGBitmapContextCreate(nullptr, width, height, CGImageGetBitsPerComponent(image),
                                           CGImageGetBytesPerRow(image), CGImageGetColorSpace(image),
                                           CGImageGetBitmapInfo(image), context);
    if (err != noErr)
        return err;
    CGContextDrawImage(context, CGRect{{0, 0}, {CGFloat(width), CGFloat(height)}}, image);
    // The new image is a snapshot independent of the context, which can therefore be released
    // straight away.
    err = Made(CGBitmapContextCreateImage(context), scaled);
    CGContextRelease(context);
    return err;
}

OSStatus CreatePDFDocumentFromResource(CFBundleRef bundle, const SafeString& name,
                                       CGPDFDocumentRef& document) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(bundle, name, url);
    if (err != noErr)
        return err;
    CGPDFDocumentRef made = CGPDFDocumentCreateWithURL(url);
    SafeCFRelease(url);
    if (made == nullptr)
        return coreFoundationUnknownErr;
    // Set only once the document exists; on the failures above the caller's variable keeps its
    // value.
    document = made;
    return noErr;
}

CGPDFDocumentRef GetCachedPDFDocument(CFStringRef name) {
    if (name == nullptr)
        return nullptr;
    // Made here as well as in PDFCacheStartup, so a lookup works before start-up or after
    // shutdown.
    if (gPDFCache == nullptr)
        gPDFCache = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    // Keys are compared by CFEqual, so a different string object with the same characters finds
    // the same document.
    if (auto cached = static_cast<CGPDFDocumentRef>(const_cast<void*>(CFDictionaryGetValue(gPDFCache, name))))
        return cached;
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, nullptr, nullptr);
    if (url == nullptr)
        return nullptr;
    CGPDFDocumentRef document = CGPDFDocumentCreateWithURL(url);
    CFRelease(url);
    if (document == nullptr)
        return nullptr;
    // The dictionary takes its own reference, so the release that follows leaves the cache as
    // owner. The returned pointer is borrowed: it stays good until PDFCacheShutdown unless the
    // caller retains it.
    CFDictionarySetValue(gPDFCache, name, document);
    CGPDFDocumentRelease(document);
    return document;
}

OSStatus PDFCacheStartup(SInt32& component) {
    // Set before the outcome is known, so the component is identified on failure too.
    component = kPDFCacheModuleCode;
    // A cache already made by an early lookup is kept; replacing it would leak it and its
    // documents.
    if (gPDFCache == nullptr)
        gPDFCache = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    return gPDFCache != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

void PDFCacheShutdown() {
    SafeCFRelease(gPDFCache);
    // Cleared so that a later lookup builds a new cache instead of using the released one.
    gPDFCache = nullptr;
}

void RegisterPDFCacheStartup() {
    RegisterStartupShutdown(PDFCacheStartup, PDFCacheShutdown);
}

// Position 0 lies at rect.origin.y, so the start colour is at the top when y grows downwards, as
// in a view's flipped context.
CGShadingRef CreateGradientFunction(CGColorRef start, CGColorRef end, const CGRect& rect) {
    return CreateVerticalShading(start, end, rect, LinearGradient);
}

// With a black edge and a white centre, a quarter of the way down is mid-gray, halfway is white,
// and three quarters is mid-gray again.
CGShadingRef CreateMirroredGradientFunction(CGColorRef centre, CGColorRef edge, const CGRect& rect) {
    // The function runs from the edge colour (its start) to the centre colour.
    return CreateVerticalShading(edge, centre, rect, MirroredGradient);
}
