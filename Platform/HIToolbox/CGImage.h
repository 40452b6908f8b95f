// Quartz images over Qt: data providers, images of raw pixels, PNG and
// other image files, image masks, images copied from bitmap contexts, and
// drawing them.
//
// An image made from a provider reads the provider's bytes each time it is
// drawn, so an image over the same memory as a bitmap context shows what was
// drawn there since (once the context has flushed). Images, providers and
// sources are CF objects (CFRetain/CFRelease or their own Release calls).
//
// Images are drawn as Quartz draws them: the first row at the top of the
// rectangle in a y-upwards space, so in a view's flipped context an image
// comes out upside down unless the caller flips the context first.
#pragma once

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CGContext.h"

using CGImageRef = struct OpaqueCGImageRef*;
using CGDataProviderRef = struct OpaqueCGDataProviderRef*;
using CGImageSourceRef = struct OpaqueCGImageSourceRef*;
using CGColorRenderingIntent = SInt32;
enum : CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };

// Called when the provider ends, with the info and the bytes it was given.
using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, size_t size);
// Over the caller's bytes (not copied).
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData);
CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data);
// The bytes of the file the URL names, read now; nil when it cannot be read.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);
// A new CFData of the provider's bytes as they are now.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);

// An image of raw pixels: 8 bits per component, grey (8 bits a pixel), RGB
// (24), or RGB with alpha or a skip byte (32) in the order the bitmap info
// gives. Nil for other layouts, for rows shorter than the width, or for a
// provider with too few bytes for the rows.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const CGFloat* decode, bool shouldInterpolate,
                         CGColorRenderingIntent intent);
// A PNG file's image: grey pixels for a grey PNG without alpha, otherwise
// RGB with premultiplied alpha last. Nil when the bytes are no PNG.
CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat* decode,
                                            bool shouldInterpolate, CGColorRenderingIntent intent);
// A mask of one grey component (1 or 8 bits): drawing it paints the fill
// colour where a sample is 0 and nothing where it is the maximum. Nil for any
// other layout.
CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, CGDataProviderRef provider, const CGFloat* decode,
                             bool shouldInterpolate);
// A copy of the bitmap context's pixels now, in its own layout; nil for any
// other context.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
// Borrowed from the image (nil for a mask).
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGBitmapInfo CGImageGetAlphaInfo(CGImageRef image);
// Borrowed from the image.
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
bool CGImageIsMask(CGImageRef image);
// Draws the image scaled into the rectangle (a mask in the fill colour),
// under the context's alpha and shadow.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

// Image files of every kind Qt reads (PNG, JPEG, GIF, SVG, ...).
CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options);
size_t CGImageSourceGetCount(CGImageSourceRef source);
// The image at the index, in the layout CGImageCreateWithPNGDataProvider
// gives; nil when there is none or it does not decode.
CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef options);
