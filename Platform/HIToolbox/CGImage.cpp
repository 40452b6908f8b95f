// Quartz images over QImage: providers hold or point at bytes, an image is a
// layout over a provider, turned into a QImage when it is drawn.
#include "HIToolbox/CGImage.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <cstring>

// Checks an image's layout once, when it is created, and turns it into pixels only when they are
// wanted. The create calls refuse layouts ImagePixels cannot read and providers with too few
// bytes, so the drawing path relies on those checks. PNG data, image files and grabbed views all
// pass through ImageOfPicture, which leaves them in one of two plain layouts; raw pixels keep the
// layout the caller gave. An image holds a reference on its colour space and its provider, and
// dropping the last one on a provider runs its release callback.
struct OpaqueCGDataProviderRef : CFObject {
    OpaqueCGDataProviderRef() : CFObject(kCFTypeIDCGDataProvider) {}
    ~OpaqueCGDataProviderRef() override {
        if (release != nullptr)
            release(info, data, size);
    }
    std::string Describe() const override { return "<CGDataProvider>"; }
    QByteArray owned; // the bytes, when the provider holds them itself
    // Points into owned or at the caller's memory; readers go through this pointer and need not
    // know which.
    const unsigned char* data = nullptr;
    size_t size = 0;
    void* info = nullptr;
    CGDataProviderReleaseDataCallback release = nullptr;
};

struct OpaqueCGImageRef : CFObject {
    OpaqueCGImageRef() : CFObject(kCFTypeIDCGImage) {}
    ~OpaqueCGImageRef() override {
        if (space != nullptr)
            CFRelease(space);
        if (provider != nullptr)
            CFRelease(provider);
    }
    std::string Describe() const override { return "<CGImage>"; }
    size_t width = 0, height = 0, bitsPerComponent = 8, bitsPerPixel = 32, bytesPerRow = 0;
    // Stays null for a mask; otherwise a reference the image must release.
    CGColorSpaceRef space = nullptr;
    CGBitmapInfo info = 0;
    CGDataProviderRef provider = nullptr;
    bool mask = false;
    bool interpolate = false;
    bool invertedDecode = false; // a mask's decode array [1 0]
};

struct OpaqueCGImageSourceRef : CFObject {
    OpaqueCGImageSourceRef() : CFObject(kCFTypeIDCGImageSource) {}
    std::string Describe() const override { return "<CGImageSource>"; }
    QByteArray bytes;
};

namespace {

CGDataProviderRef LiveProvider(CGDataProviderRef p) {
    return p != nullptr && IsType(p, kCFTypeIDCGDataProvider) ? p : nullptr;
}

CGImageRef LiveImage(CGImageRef i) {
    return i != nullptr && IsType(i, kCFTypeIDCGImage) ? i : nullptr;
}

QString PathOfURL(CFURLRef url) {
    if (url == nullptr)
        return QString();
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(path));
}

CGDataProviderRef ProviderHolding(QByteArray bytes) {
    auto* p = new OpaqueCGDataProviderRef;
    // The move comes first so that data points into the array the provider keeps. Changing owned
    // later would leave data and size stale.
    p->owned = std::move(bytes);
    p->data = reinterpret_cast<const unsigned char*>(p->owned.constData());
    p->size = size_t(p->owned.size());
    return p;
}

// The bytes a layout needs: every row but the last whole, the last as far
// as its pixels go.
bool ProviderHolds(CGDataProviderRef p, size_t width, size_t height, size_t bitsPerPixel,
                   size_t bytesPerRow) {
    // The row's bits rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    size_t lastRow = (width * bitsPerPixel + 7) / 8;
    if (bytesPerRow < lastRow || height == 0)
        return false;
    // Tested by division, because (height - 1) * bytesPerRow could wrap around and make a short
    // provider look long enough.
    if (height - 1 > (SIZE_MAX - lastRow) / bytesPerRow)
        return false;
    // For 3 rows of 2 bytes spaced 4 apart this asks for 2 * 4 + 2 = 10 bytes, not 12.
    return p->size >= (height - 1) * bytesPerRow + lastRow;
}

// Which layouts a colour image may have, and whether its pixels are in
// A R G B memory order.
bool ColourLayout(size_t bitsPerPixel, CGBitmapInfo info, QImage::Format& format, bool& rotate) {
    CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask, order = info & kCGBitmapByteOrderMask;
    rotate = false;
    if (bitsPerPixel == 24)
        return alpha == kCGImageAlphaNone && order == 0 && (format = QImage::Format_RGB888, true);
    if (bitsPerPixel != 32)
        return false;
    // Little-endian words with alpha in the top byte lie in memory as B, G, R, A. QImage's 32-bit
    // ARGB formats look the same on a little-endian machine, so the pixels need no rearranging.
    // Alpha-last orders have no such match and are refused.
    if (order == kCGBitmapByteOrder32Little) {
        switch (alpha) {
        case kCGImageAlphaPremultipliedFirst:
            format = QImage::Format_ARGB32_Premultiplied;
            return true;
        case kCGImageAlphaFirst:
            format = QImage::Format_ARGB32;
            return true;
        case kCGImageAlphaNoneSkipFirst:
            format = QImage::Format_RGB32;
            return true;
        default:
            return false;
        }
    }
    if (order != 0 && order != kCGBitmapByteOrder32Big)
        return false;
    switch (alpha) {
    case kCGImageAlphaPremultipliedLast:
        format = QImage::Format_RGBA8888_Premultiplied;
        return true;
    case kCGImageAlphaLast:
        format = QImage::Format_RGBA8888;
        return true;
    case kCGImageAlphaNoneSkipLast:
        format = QImage::Format_RGBX8888;
        return true;
    // These three have the alpha or skip byte first in memory, for which QImage has no format. The
    // format given describes the pixels after that byte has moved to the end, and rotate tells the
    // caller to move it.
    case kCGImageAlphaPremultipliedFirst:
        format = QImage::Format_RGBA8888_Premultiplied;
        rotate = true;
        return true;
    case kCGImageAlphaFirst:
        format = QImage::Format_RGBA8888;
        rotate = true;
        return true;
    case kCGImageAlphaNoneSkipFirst:
        format = QImage::Format_RGBX8888;
        rotate = true;
        return true;
    default:
        return false;
    }
}

// An image of a decoded picture, in the layout a PNG image has.
CGImageRef ImageOfPicture(QImage picture) {
    if (picture.isNull())
        return nullptr;
    auto* image = new OpaqueCGImageRef;
    image->width = size_t(picture.width());
    image->height = size_t(picture.height());
    // isGrayscale looks at the colours, so a 32-bit picture of nothing but grey shades also ends
    // up with 8 bits a pixel. A grey picture with an alpha channel takes the other branch, because
    // the grey layout has no room for alpha.
    if (picture.isGrayscale() && !picture.hasAlphaChannel()) {
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
        image->bitsPerPixel = 8;
        image->space = CGColorSpaceCreateDeviceGray();
        image->info = kCGImageAlphaNone;
    } else {
        picture = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        image->bitsPerPixel = 32;
        image->space = CGColorSpaceCreateDeviceRGB();
        image->info = kCGImageAlphaPremultipliedLast;
    }
    // Taken after the conversion, since the row length depends on the format. QImage pads rows to
    // 4 bytes: 5 grey pixels give 8 bytes a row.
    image->bytesPerRow = size_t(picture.bytesPerLine());
    // This QByteArray constructor copies the pixels, so the provider does not depend on picture,
    // which ends with this function.
    image->provider = ProviderHolding(
        QByteArray(reinterpret_cast<const char*>(picture.constBits()), qsizetype(picture.sizeInBytes())));
    image->interpolate = true;
    return image;
}

} // namespace

// The picture of an image as its provider's bytes are now (a mask as alpha
// only), or a null image for a layout that cannot be read.
QImage ImagePixels(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    if (i == nullptr || i->provider == nullptr)
        return QImage();
    const unsigned char* bytes = i->provider->data;
    int w = int(i->width), h = int(i->height);
    if (i->mask) {
        QImage alpha(w, h, QImage::Format_Alpha8);
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = bytes + size_t(y) * i->bytesPerRow;
            uchar* out = alpha.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // One-bit samples are packed from the top bit down: x = 10 is in byte 1, shifted
                // right by 5. Multiplying by 255 gives them the range of 8-bit samples.
                int sample = i->bitsPerComponent == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255 : row[x];
                // A mask sample says how much to hold back and alpha how much to paint, so sample
                // 0 becomes alpha 255. With an inverted decode array the sample is the alpha as it
                // stands.
                out[x] = uchar(i->invertedDecode ? sample : 255 - sample);
            }
        }
        return alpha;
    }
    // A QImage built over foreign memory only borrows it. The copy() here and below gives the
    // result its own pixels, so it can outlive the provider and later writes do not change it.
    if (i->space != nullptr && i->space->components == 1)
        return QImage(bytes, w, h, qsizetype(i->bytesPerRow), QImage::Format_Grayscale8).copy();
    QImage::Format format;
    bool rotate = false;
    if (!ColourLayout(i->bitsPerPixel, i->info, format, rotate))
        return QImage();
    if (!rotate)
        return QImage(bytes, w, h, qsizetype(i->bytesPerRow), format).copy();
    QImage out(w, h, format);
    RotatePixelBytes(bytes, i->bytesPerRow, out.bits(), size_t(out.bytesPerLine()), w, h, true);
    return out;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData) {
    // Null data is accepted with a size of 0. On refusal releaseData is not called, so the caller
    // still has to free what it passed.
    if (data == nullptr && size > 0)
        return nullptr;
    auto* p = new OpaqueCGDataProviderRef;
    p->data = static_cast<const unsigned char*>(data);
    p->size = size;
    p->info = info;
    p->release = releaseData;
    return p;
}

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
    if (data == nullptr)
        return nullptr;
    // Copies the bytes, so the provider needs no reference to data and does not see later changes
    // to it.
    return ProviderHolding(
        QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), qsizetype(CFDataGetLength(data))));
}

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url) {
    QFile file(PathOfURL(url));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so without this test a half-read file would
    // pass as a whole one.
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    return ProviderHolding(std::move(bytes));
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
    CGDataProviderRef p = LiveProvider(provider);
    return p == nullptr ? nullptr : CFDataCreate(nullptr, p->data, CFIndex(p->size));
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider) {
    if (provider != nullptr)
        CFRetain(provider);
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) {
    if (provider != nullptr)
        CFRelease(provider);
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const CGFloat*, bool shouldInterpolate,
                         CGColorRenderingIntent) {
    CGDataProviderRef p = LiveProvider(provider);
    // The limit of 32767 keeps the later casts to int and the row arithmetic in ProviderHolds
    // within range.
    if (p == nullptr || space == nullptr || !IsType(space, kCFTypeIDCGColorSpace) || width == 0 ||
        height == 0 || width > 32767 || height > 32767 || bitsPerComponent != 8)
        return nullptr;
    if (space->components == 1) {
        if (bitsPerPixel != 8 || (bitmapInfo & kCGBitmapAlphaInfoMask) != kCGImageAlphaNone)
            return nullptr;
    } else {
        // Only the yes or no matters here; ImagePixels works out format and rotate again from the
        // stored bitsPerPixel and info.
        QImage::Format format;
        bool rotate;
        if (!ColourLayout(bitsPerPixel, bitmapInfo, format, rotate))
            return nullptr;
    }
    if (!ProviderHolds(p, width, height, bitsPerPixel, bytesPerRow))
        return nullptr;
    auto* image = new OpaqueCGImageRef;
    image->width = width;
    image->height = height;
    image->bitsPerComponent = bitsPerComponent;
    image->bitsPerPixel = bitsPerPixel;
    image->bytesPerRow = bytesPerRow;
    CFRetain(space);
    image->space = space;
    image->info = bitmapInfo;
    image->provider = CGDataProviderRetain(p);
    image->interpolate = shouldInterpolate;
    return image;
}

CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat*, bool,
                                            CGColorRenderingIntent) {
    CGDataProviderRef p = LiveProvider(provider);
    if (p == nullptr)
        return nullptr;
    // fromRawData does not copy. The array, the buffer and the reader all end with this call, and
    // the decoded picture has pixels of its own.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(p->data), qsizetype(p->size));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    QImage picture;
    if (!reader.read(&picture))
        return nullptr;
    return ImageOfPicture(std::move(picture));
}

CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, CGDataProviderRef provider, const CGFloat* decode,
                             bool shouldInterpolate) {
    CGDataProviderRef p = LiveProvider(provider);
    // ProviderHolds must come last: with a width and a bytesPerRow of 0 it would divide by 0, and
    // the earlier tests rule that width out.
    if (p == nullptr || width == 0 || height == 0 || width > 32767 || height > 32767 ||
        (bitsPerComponent != 1 && bitsPerComponent != 8) || bitsPerPixel != bitsPerComponent ||
        !ProviderHolds(p, width, height, bitsPerPixel, bytesPerRow))
        return nullptr;
    auto* image = new OpaqueCGImageRef;
    image->width = width;
    image->height = height;
    image->bitsPerComponent = bitsPerComponent;
    image->bitsPerPixel = bitsPerPixel;
    image->bytesPerRow = bytesPerRow;
    image->provider = CGDataProviderRetain(p);
    image->mask = true;
    image->interpolate = shouldInterpolate;
    // Only the direction of the array counts: [1 0] inverts, while [0 1] or no array does not.
    image->invertedDecode = decode != nullptr && decode[0] > decode[1];
    return image;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
    if (context == nullptr || !IsType(context, kCFTypeIDCGContext) || context->image == nullptr)
        return nullptr;
    const QImage& pixels = *context->image;
    int w = pixels.width(), h = pixels.height();
    QByteArray bytes(qsizetype(context->bytesPerRow * size_t(h)), '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    if (context->external != nullptr) {
        // With broughtIn set, the pixels come from the QImage and are rearranged, with the last
        // argument the opposite of the one in ImagePixels. Otherwise the external bytes are copied
        // just as they lie.
        if (context->broughtIn)
            RotatePixelBytes(pixels.constBits(), size_t(pixels.bytesPerLine()), out, context->bytesPerRow, w,
                             h, false);
        else
            std::memcpy(out, context->external, bytes.size());
    } else {
        std::memcpy(out, pixels.constBits(), size_t(bytes.size()));
    }
    CGColorSpaceRef space =
        context->components == 1 ? CGColorSpaceCreateDeviceGray() : CGColorSpaceCreateDeviceRGB();
    CGDataProviderRef provider = ProviderHolding(std::move(bytes));
    CGImageRef image =
        CGImageCreate(size_t(w), size_t(h), 8, context->components == 1 ? 8 : 32, context->bytesPerRow, space,
                      context->bitmapInfo, provider, nullptr, true, kCGRenderingIntentDefault);
    // CGImageCreate took references of its own, so these end the local ones. If it returned null,
    // this release is what frees the copied bytes.
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
    return image;
}

CGImageRef CGImageRetain(CGImageRef image) {
    if (image != nullptr)
        CFRetain(image);
    return image;
}

void CGImageRelease(CGImageRef image) {
    if (image != nullptr)
        CFRelease(image);
}

// LiveImage turns a null or wrongly typed image into null, so this and the getters below answer 0,
// null or false for one.
size_t CGImageGetWidth(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->width : 0;
}
size_t CGImageGetHeight(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->height : 0;
}
size_t CGImageGetBitsPerComponent(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->bitsPerComponent : 0;
}
size_t CGImageGetBitsPerPixel(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->bitsPerPixel : 0;
}
size_t CGImageGetBytesPerRow(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->bytesPerRow : 0;
}
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->space : nullptr;
}
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->info : 0;
}
CGBitmapInfo CGImageGetAlphaInfo(CGImageRef image) {
    return CGImageGetBitmapInfo(image) & kCGBitmapAlphaInfoMask;
}
CGDataProviderRef CGImageGetDataProvider(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr ? i->provider : nullptr;
}
bool CGImageIsMask(CGImageRef image) {
    CGImageRef i = LiveImage(image);
    return i != nullptr && i->mask;
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    CGImageRef i = LiveImage(image);
    if (context == nullptr || i == nullptr)
        return;
    QImage picture = ImagePixels(i);
    if (picture.isNull())
        return;
    CGFloat alpha = context->state.alpha;
    if (i->mask) {
        QImage painted(picture.size(), QImage::Format_ARGB32_Premultiplied);
        // Begins as a sheet of the fill colour. DestinationIn then multiplies it by the mask's
        // alpha, so colour stays where the mask paints and goes where its alpha is 0.
        painted.fill(ContextFillColor(context));
        QPainter p(&painted);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, picture);
        // The painter has to let go of painted before the image is assigned to picture.
        p.end();
        picture = painted;
        alpha = 1; // the fill colour carries it
    }
    // normalized keeps the area of a rectangle with negative sides: x 10 with width -4 becomes x 6
    // with width 4.
    QRectF box = QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height).normalized();
    bool smooth = i->interpolate;
    PaintOperation(context, [&](QPainter* p) {
        p->save();
        p->setOpacity(p->opacity() * std::clamp<CGFloat>(alpha, 0, 1));
        p->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        // The first row goes to the top of the rectangle in y-up space.
        p->translate(box.x(), box.y() + box.height());
        // For a box at y 10 with height 20 the origin is now at 30 and y runs down to 10, so row 0
        // lands at 30.
        p->scale(1, -1);
        p->drawImage(QRectF(0, 0, box.width(), box.height()), picture);
        p->restore();
    });
}

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef) {
    QFile file(PathOfURL(url));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    auto* source = new OpaqueCGImageSourceRef;
    source->bytes = file.readAll();
    return source;
}

size_t CGImageSourceGetCount(CGImageSourceRef source) {
    if (source == nullptr || !IsType(source, kCFTypeIDCGImageSource))
        return 0;
    QBuffer buffer(&source->bytes);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return 0;
    int count = reader.imageCount();
    return count <= 0 ? 1 : size_t(count); // formats that do not count hold one image
}

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef) {
    // The count is 0 when no reader knows the bytes, so index 0 is refused then as well.
    if (source == nullptr || !IsType(source, kCFTypeIDCGImageSource) ||
        index >= CGImageSourceGetCount(source))
        return nullptr;
    QBuffer buffer(&source->bytes);
    QImageReader reader(&buffer);
    // Index 0 is read without a jump, so formats that cannot jump between pictures still give
    // their first one.
    if (index > 0 && !reader.jumpToImage(int(index)))
        return nullptr;
    QImage picture;
    if (!reader.read(&picture))
        return nullptr;
    return ImageOfPicture(std::move(picture));
}

OSStatus HIViewCreateOffscreenImage(HIViewRef view, OptionBits, CGImageRef* outImage, HIRect* outFrame) {
    if (outImage == nullptr)
        return paramErr;
    *outImage = nullptr;
    ControlRef c = LiveControl(view);
    if (c == nullptr || c->widget == nullptr)
        return controlHandleInvalidErr;
    // Filled in before the picture is taken, so the frame is written even when the call ends in
    // memFullErr.
    if (outFrame != nullptr)
        HIViewGetFrame(view, outFrame);
    // grab works in device pixels: at a pixel ratio of 2, a view 100 wide gives an image 200 wide.
    // A view without area gives a null picture, and so memFullErr.
    CGImageRef image = ImageOfPicture(c->widget->grab().toImage());
    if (image == nullptr)
        return memFullErr;
    *outImage = image;
    // The new image's reference passes to the caller, who has to release it.
    return noErr;
}
