// Quartz drawing over QPainter, colours and shapes.
#include "HIToolbox/HIToolboxInternal.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

struct OpaqueCGColorRef : CFObject {
    OpaqueCGColorRef() : CFObject(kCFTypeIDCGColor) {}
    std::string Describe() const override { return "<CGColor>"; }
    CGFloat rgba[4] = {0, 0, 0, 1};
};

struct OpaqueCGColorSpaceRef : CFObject {
    explicit OpaqueCGColorSpaceRef(int n) : CFObject(kCFTypeIDCGColorSpace), components(n) {}
    std::string Describe() const override { return "<CGColorSpace>"; }
    int components; // 3 RGB, 1 grey
};

namespace {

unsigned ARGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto c = [](CGFloat v) { return unsigned(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

QColor Color(unsigned argb, CGFloat alpha) {
    QColor q = QColor::fromRgba(argb);
    q.setAlphaF(q.alphaF() * std::clamp<CGFloat>(alpha, 0, 1));
    return q;
}

QRectF Q(CGRect r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height).normalized();
}

} // namespace

OpaqueCGContextRef::~OpaqueCGContextRef() {
    EndPainting();
}

QPainter* OpaqueCGContextRef::Painter() {
    if (painter != nullptr && painter->isActive())
        return painter.get();
    painter = std::make_unique<QPainter>();
    if (device != nullptr)
        painter->begin(device);
    else if (image != nullptr)
        painter->begin(image.get());
    if (!painter->isActive())
        return painter.get();
    painter->setRenderHint(QPainter::Antialiasing);
    if (image != nullptr) {
        // Quartz bitmaps have y growing upwards.
        painter->translate(0, height);
        painter->scale(1, -1);
    }
    return painter.get();
}

void OpaqueCGContextRef::EndPainting() {
    if (painter != nullptr && painter->isActive())
        painter->end();
    painter.reset();
}

CGContextRef NewWidgetContext(QWidget* widget) {
    auto* ctx = new OpaqueCGContextRef;
    ctx->device = widget;
    return ctx;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    return new OpaqueCGColorSpaceRef(3);
}

const CFStringRef kCGColorSpaceGenericRGB = CFSTR("kCGColorSpaceGenericRGB");

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
    // Colours are not managed here: the generic RGB space is the device's.
    if (name == nullptr || CFStringCompare(name, kCGColorSpaceGenericRGB, 0) != kCFCompareEqualTo)
        return nullptr;
    return new OpaqueCGColorSpaceRef(3);
}

CGColorSpaceRef CGColorSpaceCreateDeviceGray() {
    return new OpaqueCGColorSpaceRef(1);
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    if (space != nullptr)
        CFRelease(space);
}

CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat components[]) {
    if (space == nullptr || components == nullptr || !IsType(space, kCFTypeIDCGColorSpace))
        return nullptr;
    auto* color = new OpaqueCGColorRef;
    if (space->components == 3) {
        for (int i = 0; i < 4; ++i)
            color->rgba[i] = components[i];
    } else {
        color->rgba[0] = color->rgba[1] = color->rgba[2] = components[0];
        color->rgba[3] = components[1];
    }
    return color;
}

void CGColorRelease(CGColorRef color) {
    if (color != nullptr)
        CFRelease(color);
}

void CGColorGetRGBA(CGColorRef color, CGFloat rgba[4]) {
    for (int i = 0; i < 4; ++i)
        rgba[i] = color != nullptr ? color->rgba[i] : (i == 3 ? 1 : 0);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
    if (data == nullptr || width == 0 || height == 0 || bitsPerComponent != 8 || space == nullptr ||
        !IsType(space, kCFTypeIDCGColorSpace) || width > 32767 || height > 32767)
        return nullptr;
    QImage::Format format;
    size_t bytesPerPixel;
    if (space->components == 1) {
        if (info != kCGImageAlphaNone)
            return nullptr;
        format = QImage::Format_Grayscale8;
        bytesPerPixel = 1;
    } else {
        switch (info) {
        case kCGImageAlphaPremultipliedLast:
            format = QImage::Format_RGBA8888_Premultiplied;
            break;
        case kCGImageAlphaNoneSkipLast:
            format = QImage::Format_RGBX8888;
            break;
        case kCGImageAlphaLast:
            format = QImage::Format_RGBA8888;
            break;
        default:
            return nullptr; // the first-alpha layouts depend on the byte order
        }
        bytesPerPixel = 4;
    }
    if (bytesPerRow < width * bytesPerPixel)
        return nullptr;
    auto* ctx = new OpaqueCGContextRef;
    ctx->image = std::make_unique<QImage>(static_cast<uchar*>(data), int(width), int(height),
                                          qsizetype(bytesPerRow), format);
    ctx->height = int(height);
    return ctx;
}

void CGContextRelease(CGContextRef context) {
    if (context != nullptr)
        CFRelease(context);
}

void CGContextFlush(CGContextRef context) {
    if (context != nullptr)
        context->EndPainting();
}

void CGContextSaveGState(CGContextRef c) {
    if (c == nullptr)
        return;
    c->saved.push_back(c->state);
    c->Painter()->save();
}

void CGContextRestoreGState(CGContextRef c) {
    if (c == nullptr || c->saved.empty())
        return;
    c->state = c->saved.back();
    c->saved.pop_back();
    if (c->painter != nullptr && c->painter->isActive())
        c->painter->restore();
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
    if (c != nullptr)
        c->Painter()->translate(tx, ty);
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
    if (c != nullptr)
        c->Painter()->scale(sx, sy);
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle) {
    if (c != nullptr)
        c->Painter()->rotate(angle * 180.0 / M_PI);
}

void CGContextClipToRect(CGContextRef c, CGRect rect) {
    if (c != nullptr)
        c->Painter()->setClipRect(Q(rect), Qt::IntersectClip);
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    if (c != nullptr)
        c->state.fill = ARGB(r, g, b, a);
}

void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat a) {
    CGContextSetRGBFillColor(c, gray, gray, gray, a);
}

void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color) {
    if (c != nullptr && color != nullptr)
        c->state.fill = ARGB(color->rgba[0], color->rgba[1], color->rgba[2], color->rgba[3]);
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    if (c != nullptr)
        c->state.stroke = ARGB(r, g, b, a);
}

void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat a) {
    CGContextSetRGBStrokeColor(c, gray, gray, gray, a);
}

void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color) {
    if (c != nullptr && color != nullptr)
        c->state.stroke = ARGB(color->rgba[0], color->rgba[1], color->rgba[2], color->rgba[3]);
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width) {
    if (c != nullptr)
        c->state.lineWidth = width;
}

void CGContextSetAlpha(CGContextRef c, CGFloat alpha) {
    if (c != nullptr)
        c->state.alpha = alpha;
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
    if (c != nullptr)
        c->Painter()->fillRect(Q(rect), Color(c->state.fill, c->state.alpha));
}

void CGContextStrokeRect(CGContextRef c, CGRect rect) {
    if (c == nullptr)
        return;
    QPainter* p = c->Painter();
    p->save();
    p->setPen(QPen(Color(c->state.stroke, c->state.alpha), c->state.lineWidth));
    p->setBrush(Qt::NoBrush);
    p->drawRect(Q(rect));
    p->restore();
}

void CGContextClearRect(CGContextRef c, CGRect rect) {
    if (c == nullptr)
        return;
    QPainter* p = c->Painter();
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_Clear);
    p->fillRect(Q(rect), Qt::transparent);
    p->restore();
}

void CGContextFillEllipseInRect(CGContextRef c, CGRect rect) {
    if (c == nullptr)
        return;
    QPainter* p = c->Painter();
    p->save();
    p->setPen(Qt::NoPen);
    p->setBrush(Color(c->state.fill, c->state.alpha));
    p->drawEllipse(Q(rect));
    p->restore();
}

namespace {
QPainterPath& Path(CGContextRef c) {
    if (c->path == nullptr)
        c->path = std::make_unique<QPainterPath>();
    return *c->path;
}
} // namespace

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y) {
    if (c != nullptr)
        Path(c).moveTo(x, y);
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y) {
    if (c != nullptr)
        Path(c).lineTo(x, y);
}

void CGContextAddRect(CGContextRef c, CGRect rect) {
    if (c != nullptr)
        Path(c).addRect(Q(rect));
}

void CGContextStrokePath(CGContextRef c) {
    if (c == nullptr || c->path == nullptr)
        return;
    QPainter* p = c->Painter();
    p->save();
    p->setPen(QPen(Color(c->state.stroke, c->state.alpha), c->state.lineWidth));
    p->setBrush(Qt::NoBrush);
    p->drawPath(*c->path);
    p->restore();
    c->path.reset();
}

void CGContextFillPath(CGContextRef c) {
    if (c == nullptr || c->path == nullptr)
        return;
    QPainter* p = c->Painter();
    p->fillPath(*c->path, Color(c->state.fill, c->state.alpha));
    c->path.reset();
}

// Shapes.

QRegion ShapeRegion(HIShapeRef shape) {
    return shape != nullptr && IsType(shape, kCFTypeIDHIShape) ? shape->region : QRegion();
}

HIShapeRef HIShapeCreateWithRect(const CGRect* rect) {
    if (rect == nullptr)
        return nullptr;
    auto* shape = new OpaqueHIShapeRef;
    shape->region = QRegion(Q(*rect).toAlignedRect());
    return shape;
}

HIShapeRef HIShapeCreateIntersection(HIShapeRef a, HIShapeRef b) {
    if (a == nullptr || b == nullptr)
        return nullptr;
    auto* shape = new OpaqueHIShapeRef;
    shape->region = ShapeRegion(a) & ShapeRegion(b);
    return shape;
}

HIShapeRef HIShapeCreateUnion(HIShapeRef a, HIShapeRef b) {
    if (a == nullptr || b == nullptr)
        return nullptr;
    auto* shape = new OpaqueHIShapeRef;
    shape->region = ShapeRegion(a) | ShapeRegion(b);
    return shape;
}

HIShapeRef HIShapeCreateWithQDRgn(RgnHandle region) {
    if (region == nullptr)
        return nullptr;
    auto* shape = new OpaqueHIShapeRef;
    shape->region = RegionToQRegion(region);
    return shape;
}

HIMutableShapeRef HIShapeCreateMutable() {
    auto* shape = new OpaqueHIShapeRef;
    shape->isMutable = true;
    return shape;
}

OSStatus HIShapeUnion(HIShapeRef a, HIShapeRef b, HIMutableShapeRef result) {
    if (result == nullptr || !result->isMutable)
        return paramErr;
    result->region = ShapeRegion(a).united(ShapeRegion(b));
    return noErr;
}

Boolean HIShapeIsEmpty(HIShapeRef shape) {
    return ShapeRegion(shape).isEmpty();
}

Boolean HIShapeContainsPoint(HIShapeRef shape, const CGPoint* point) {
    return point != nullptr &&
           ShapeRegion(shape).contains(QPoint(int(std::floor(point->x)), int(std::floor(point->y))));
}

CGRect* HIShapeGetBounds(HIShapeRef shape, CGRect* bounds) {
    if (bounds == nullptr)
        return nullptr;
    QRect r = ShapeRegion(shape).boundingRect();
    *bounds = CGRect{{CGFloat(r.x()), CGFloat(r.y())}, {CGFloat(r.width()), CGFloat(r.height())}};
    return bounds;
}

OSStatus HIShapeGetAsQDRgn(HIShapeRef shape, RgnHandle region) {
    if (region == nullptr)
        return paramErr;
    return SetRegionFromQRegion(region, ShapeRegion(shape));
}

OSStatus HIThemeDrawTextBox(CFStringRef text, const HIRect* bounds, HIThemeTextInfo* info,
                            CGContextRef context, HIThemeOrientation) {
    if (text == nullptr || bounds == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    QPainter* p = context->Painter();
    if (!p->isActive())
        return paramErr;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (info->fontID == kThemeSmallSystemFont)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    int flags = 0;
    switch (info->horizontalFlushness) {
    case kHIThemeTextHorizontalFlushCenter:
        flags |= Qt::AlignHCenter;
        break;
    case kHIThemeTextHorizontalFlushRight:
        flags |= Qt::AlignRight;
        break;
    default:
        flags |= Qt::AlignLeft;
    }
    switch (info->verticalFlushness) {
    case kHIThemeTextVerticalFlushCenter:
        flags |= Qt::AlignVCenter;
        break;
    case kHIThemeTextVerticalFlushBottom:
        flags |= Qt::AlignBottom;
        break;
    default:
        flags |= Qt::AlignTop;
    }
    QString s = QString::fromStdU16String(StringChars(text));
    QRectF box = Q(*bounds);
    info->truncationHappened = false;
    if (info->truncationPosition != kHIThemeTextTruncationNone && info->truncationMaxLines <= 1) {
        QFontMetricsF metrics(font);
        QString cut = metrics.elidedText(
            s, info->truncationPosition == kHIThemeTextTruncationMiddle ? Qt::ElideMiddle : Qt::ElideRight,
            box.width());
        info->truncationHappened = cut != s;
        s = cut;
    }
    if (info->truncationMaxLines != 1)
        flags |= Qt::TextWordWrap;
    p->save();
    p->setFont(font);
    p->setPen(Color(context->state.fill, context->state.alpha));
    p->drawText(box, flags, s);
    p->restore();
    return noErr;
}
