// Quartz drawing over QPainter, colours and shapes.
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/CGContextPainter.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Draws Quartz calls with a QPainter that a context begins when first needed. Setters record
// colours, alpha, line width and shadow in the context's state; fills, strokes and text read them
// and go through PaintOperation, which paints the shadow before the shape. Transforms and clips go
// straight to the painter, so they last only until EndPainting ends it. EndPainting also copies
// pixels back to the caller's memory when their byte order is one Qt lacks. Shapes, kept as Qt
// regions, are separate from all this.
unsigned ARGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    // Clamping before scaling keeps a channel from spilling into its neighbour's bits: 1.5 gives
    // 255, -0.2 gives 0 and 0.5 gives 128.
    auto c = [](CGFloat v) { return unsigned(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
    return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Multiplies the colour's own alpha by the context's, so a half-transparent colour in a context at
// 0.5 is drawn at about a quarter.
QColor Color(unsigned argb, CGFloat alpha) {
    QColor q = QColor::fromRgba(argb);
    q.setAlphaF(q.alphaF() * std::clamp<CGFloat>(alpha, 0, 1));
    return q;
}

// A negative width or height is turned round to cover the same area: x 10 with width -4 becomes x
// 6 with width 4.
QRectF Q(CGRect r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height).normalized();
}

} // namespace

// Works row by row because the two buffers may pad their rows differently; both row lengths are in
// bytes.
void RotatePixelBytes(const unsigned char* from, size_t fromRow, unsigned char* to, size_t toRow, int width,
                      int height, bool alphaToEnd) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = from + size_t(y) * fromRow;
        unsigned char* out = to + size_t(y) * toRow;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            // All four bytes are read before any is written, so a pixel may be rotated in place.
            unsigned char p[4] = {in[0], in[1], in[2], in[3]};
            if (alphaToEnd) { // A R G B -> R G B A
                out[0] = p[1], out[1] = p[2], out[2] = p[3], out[3] = p[0];
            } else { // R G B A -> A R G B
                out[0] = p[3], out[1] = p[0], out[2] = p[1], out[3] = p[2];
            }
        }
    }
}

// The members still exist while this body runs, so the painter ends, and pixels are copied back,
// before the image goes.
OpaqueCGContextRef::~OpaqueCGContextRef() {
    EndPainting();
}

// Answers the running painter or begins a new one on the widget or the image. Beginning can fail,
// and a context with neither has nothing to begin on; the painter answered is then inactive, which
// callers that depend on it must check.
QPainter* OpaqueCGContextRef::Painter() {
    if (painter != nullptr && painter->isActive())
        return painter.get();
    painter = std::make_unique<QPainter>();
    if (device != nullptr) {
        painter->begin(device);
        // Together these map x to width - x: in a widget 200 wide, 10 lands on 190.
        if (mirrored && painter->isActive()) {
            painter->translate(device->width(), 0);
            painter->scale(-1, 1);
        }
    } else if (image != nullptr) {
        // The caller's alpha-first pixels are converted into the image once per painting, so that
        // drawing goes on top of them. Doing it again during the same painting would wipe out what
        // had been drawn since.
        if (external != nullptr && !broughtIn) {
            RotatePixelBytes(external, externalBytesPerRow, image->bits(), size_t(image->bytesPerLine()),
                             image->width(), image->height(), true);
            broughtIn = true;
        }
        painter->begin(image.get());
    }
    if (!painter->isActive())
        return painter.get();
    painter->setRenderHint(QPainter::Antialiasing, state.antialias);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (image != nullptr) {
        // Quartz bitmaps have y growing upwards.
        painter->translate(0, height);
        // With the translation before it this maps y to height - y: in a bitmap 100 high, y 0 is
        // the bottom edge and y 100 the top.
        painter->scale(1, -1);
    }
    return painter.get();
}

// Ends the painter first, so that the image is complete when its pixels are copied out. Without
// broughtIn there is no copy, since the image would not hold the caller's pixels.
void OpaqueCGContextRef::EndPainting() {
    if (painter != nullptr && painter->isActive())
        painter->end();
    painter.reset();
    if (image != nullptr && external != nullptr && broughtIn)
        RotatePixelBytes(image->constBits(), size_t(image->bytesPerLine()), external, externalBytesPerRow,
                         image->width(), image->height(), false);
    // Makes the next painting read the caller's memory again, with whatever was changed there in
    // between.
    broughtIn = false;
}

// No painter begins here. The first call that needs one begins it, which for a widget Qt expects
// to happen inside a paint event.
CGContextRef NewWidgetContext(QWidget* widget) {
    auto* ctx = new OpaqueCGContextRef;
    ctx->device = widget;
    return ctx;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    // The 3 counts colour components without alpha; CGColorCreate and CGBitmapContextCreate choose
    // their layout by it.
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

// The array must hold one value more than the space has components, with alpha last: four for RGB,
// two for gray. Values are stored as given and clamped only when ARGB packs them.
CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat components[]) {
    if (space == nullptr || components == nullptr || !IsType(space, kCFTypeIDCGColorSpace))
        return nullptr;
    auto* color = new OpaqueCGColorRef;
    if (space->components == 3) {
        for (int i = 0; i < 4; ++i)
            color->rgba[i] = components[i];
    } else {
        // Gray is spread over all three channels so that users of a colour need to know one form
        // only: {0.5, 1} becomes 0.5, 0.5, 0.5, 1.
        color->rgba[0] = color->rgba[1] = color->rgba[2] = components[0];
        color->rgba[3] = components[1];
    }
    return color;
}

void CGColorRelease(CGColorRef color) {
    if (color != nullptr)
        CFRelease(color);
}

// A nil colour reads as opaque black, 0, 0, 0, 1.
void CGColorGetRGBA(CGColorRef color, CGFloat rgba[4]) {
    for (int i = 0; i < 4; ++i)
        rgba[i] = color != nullptr ? color->rgba[i] : (i == 3 ? 1 : 0);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
    // The size limit also keeps the casts to int further down within range.
    if (width == 0 || height == 0 || bitsPerComponent != 8 || space == nullptr ||
        !IsType(space, kCFTypeIDCGColorSpace) || width > 32767 || height > 32767)
        return nullptr;
    CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask, order = info & kCGBitmapByteOrderMask;
    QImage::Format format;
    size_t bytesPerPixel = 4;
    bool rotate = false; // alpha first in memory order: Qt has no such format
    // A gray bitmap has one byte a pixel and takes neither alpha nor a byte order.
    if (space->components == 1) {
        if (alpha != kCGImageAlphaNone || order != 0)
            return nullptr;
        format = QImage::Format_Grayscale8;
        bytesPerPixel = 1;
    } else if (order == kCGBitmapByteOrder32Little) {
        // Little-endian words of A R G B: B G R A in memory, Qt's own order.
        if (alpha == kCGImageAlphaPremultipliedFirst)
            format = QImage::Format_ARGB32_Premultiplied;
        else if (alpha == kCGImageAlphaFirst)
            format = QImage::Format_ARGB32;
        else if (alpha == kCGImageAlphaNoneSkipFirst)
            format = QImage::Format_RGB32;
        else
            return nullptr;
    } else if (order == 0 || order == kCGBitmapByteOrder32Big) {
        // Here the bytes lie in memory in the order the names give. Alpha last matches Qt's RGBA
        // formats; alpha first borrows the same format and sets rotate, so that the bytes are
        // turned on the way in and out.
        switch (alpha) {
        case kCGImageAlphaPremultipliedLast:
            format = QImage::Format_RGBA8888_Premultiplied;
            break;
        case kCGImageAlphaNoneSkipLast:
            format = QImage::Format_RGBX8888;
            break;
        case kCGImageAlphaLast:
            format = QImage::Format_RGBA8888;
            break;
        case kCGImageAlphaPremultipliedFirst:
            format = QImage::Format_RGBA8888_Premultiplied;
            rotate = true;
            break;
        case kCGImageAlphaFirst:
            format = QImage::Format_RGBA8888;
            rotate = true;
            break;
        // The remaining kinds are refused, kCGImageAlphaNone among them.
        default:
            return nullptr;
        }
    } else {
        return nullptr;
    }
    // A row length of 0 is worked out only when the context supplies the memory: 10 RGB pixels
    // make 40 bytes. With the caller's own data it fails the next check.
    if (bytesPerRow == 0 && data == nullptr)
        bytesPerRow = width * bytesPerPixel;
    if (bytesPerRow < width * bytesPerPixel)
        return nullptr;
    auto* ctx = new OpaqueCGContextRef;
    // The context owns this memory, and the zeros make an alpha bitmap start out clear.
    if (data == nullptr) {
        ctx->ownPixels.assign(bytesPerRow * height, 0);
        data = ctx->ownPixels.data();
    }
    if (rotate) {
        // The image gets a buffer of its own, whose contents mean nothing until Painter converts
        // the caller's pixels into it.
        ctx->external = static_cast<unsigned char*>(data);
        ctx->externalBytesPerRow = bytesPerRow;
        ctx->image = std::make_unique<QImage>(int(width), int(height), format);
    } else {
        // This image wraps the memory without copying it, so drawing lands there directly, and
        // memory from the caller has to outlive the context.
        ctx->image = std::make_unique<QImage>(static_cast<uchar*>(data), int(width), int(height),
                                              qsizetype(bytesPerRow), format);
    }
    ctx->height = int(height);
    ctx->bitmapInfo = info;
    ctx->bytesPerRow = bytesPerRow;
    ctx->components = space->components;
    return ctx;
}

void CGContextRelease(CGContextRef context) {
    if (context != nullptr)
        CFRelease(context);
}

// The next drawing call begins a new painter without the earlier transform and clip; colours and
// the other values in state carry over.
void CGContextFlush(CGContextRef context) {
    if (context != nullptr)
        context->EndPainting();
}

void CGContextSaveGState(CGContextRef c) {
    if (c == nullptr)
        return;
    // The state and the painter keep separate stacks, so each save pushes on both to keep them in
    // step.
    c->saved.push_back(c->state);
    c->Painter()->save();
}

void CGContextRestoreGState(CGContextRef c) {
    // A restore without a matching save does nothing.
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
    // Quartz gives angles in radians and QPainter takes degrees: M_PI / 2 becomes 90.
    if (c != nullptr)
        c->Painter()->rotate(angle * 180.0 / M_PI);
}

// Intersecting means the clip can only shrink during a painting, until a saved state brings back a
// wider one.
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

// A nil colour leaves the fill as it was.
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

// Kept apart from the colours and multiplied in at drawing time, so choosing a new colour does not
// undo it.
void CGContextSetAlpha(CGContextRef c, CGFloat alpha) {
    if (c != nullptr)
        c->state.alpha = alpha;
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
    if (c == nullptr)
        return;
    QColor fill = Color(c->state.fill, c->state.alpha);
    // PaintOperation may run this twice, on the shadow's layer and on the context, so it draws
    // only on the painter it is handed.
    PaintOperation(c, [&](QPainter* p) { p->fillRect(Q(rect), fill); });
}

void CGContextStrokeRect(CGContextRef c, CGRect rect) {
    if (c == nullptr)
        return;
    // The pen is centred on the rectangle's edge, so a width of 2 covers one unit on either side.
    QPen pen(Color(c->state.stroke, c->state.alpha), c->state.lineWidth);
    PaintOperation(c, [&](QPainter* p) {
        p->save();
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawRect(Q(rect));
        p->restore();
    });
}

// Goes round PaintOperation, so clearing casts no shadow. The clear mode is what erases: blending
// a transparent colour over the pixels in the usual mode would change nothing.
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
    QColor fill = Color(c->state.fill, c->state.alpha);
    PaintOperation(c, [&](QPainter* p) {
        p->save();
        // Without this the painter's current pen would draw an outline round the fill.
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawEllipse(Q(rect));
        p->restore();
    });
}

namespace {
// Creates the path at the first call that adds to it; until then a null path tells StrokePath and
// FillPath that there is nothing to draw.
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
    QPen pen(Color(c->state.stroke, c->state.alpha), c->state.lineWidth);
    // The path is copied and dropped from the context first, because drawing uses it up: the next
    // path starts empty.
    QPainterPath path = *c->path;
    c->path.reset();
    PaintOperation(c, [&](QPainter* p) {
        p->save();
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawPath(path);
        p->restore();
    });
}

void CGContextFillPath(CGContextRef c) {
    if (c == nullptr || c->path == nullptr)
        return;
    QColor fill = Color(c->state.fill, c->state.alpha);
    QPainterPath path = *c->path;
    c->path.reset();
    PaintOperation(c, [&](QPainter* p) { p->fillPath(path, fill); });
}

void CGContextBeginPath(CGContextRef c) {
    if (c != nullptr)
        c->path.reset();
}

void CGContextClosePath(CGContextRef c) {
    if (c != nullptr && c->path != nullptr)
        c->path->closeSubpath();
}

void CGContextAddArc(CGContextRef c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise) {
    // Written as a negation so that a radius that is not a number is refused too, along with
    // negative ones.
    if (c == nullptr || !(radius >= 0))
        return;
    double from = startAngle, to = endAngle;
    const double turn = 2 * M_PI;
    // Growing angles for a counter-clockwise arc, shrinking ones otherwise;
    // an arc never goes round more than once.
    if (!clockwise) {
        // From 0 to -M_PI / 2 counter-clockwise becomes 0 to 3 * M_PI / 2, three quarters of a
        // turn the long way round.
        while (to < from)
            to += turn;
        if (to - from > turn)
            to = from + turn;
    } else {
        // The same in the other direction: from 0 to M_PI / 2 clockwise becomes 0 to -3 * M_PI /
        // 2.
        while (to > from)
            to -= turn;
        if (from - to > turn)
            to = from - turn;
    }
    QPainterPath& path = Path(c);
    QPointF start(x + radius * std::cos(from), y + radius * std::sin(from));
    // A path already begun is joined to the arc's start by a straight line.
    if (path.elementCount() == 0)
        path.moveTo(start);
    else
        path.lineTo(start);
    // Cubic pieces of at most a quarter turn each.
    int pieces = std::max(1, int(std::ceil(std::fabs(to - from) / (M_PI / 2) - 1e-9)));
    // Three quarters of a turn make 3 pieces, the 1e-9 above keeping a rounding error from adding
    // a fourth. The step is negative for a clockwise arc, which makes k negative and turns the
    // control points the right way.
    double step = (to - from) / pieces;
    // The distance of the control points from the ends, per unit of radius, that brings a cubic
    // close to a circle: about 0.5523 for a quarter turn.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        double a = from + i * step, b = a + step;
        QPointF p0(x + radius * std::cos(a), y + radius * std::sin(a));
        QPointF p3(x + radius * std::cos(b), y + radius * std::sin(b));
        // (-sin, cos) is the tangent at that angle, so each piece leaves and arrives along the
        // circle and neighbours join without a corner.
        QPointF c1 = p0 + QPointF(-std::sin(a), std::cos(a)) * (k * radius);
        QPointF c2 = p3 - QPointF(-std::sin(b), std::cos(b)) * (k * radius);
        path.cubicTo(c1, c2, p3);
    }
}

void CGContextAddEllipseInRect(CGContextRef c, CGRect rect) {
    if (c != nullptr)
        Path(c).addEllipse(Q(rect));
}

void CGContextSetShouldAntialias(CGContextRef c, bool antialias) {
    if (c == nullptr)
        return;
    // The state serves painters begun later; the one already running has to be told separately.
    c->state.antialias = antialias;
    if (c->painter != nullptr && c->painter->isActive())
        c->painter->setRenderHint(QPainter::Antialiasing, antialias);
}

void CGContextSetShadowWithColor(CGContextRef c, CGSize offset, CGFloat blur, CGColorRef color) {
    if (c == nullptr)
        return;
    c->state.shadowOffset = offset;
    c->state.shadowBlur = std::max<CGFloat>(0, blur);
    // A nil colour stores 0, whose alpha of 0 is how PaintOperation knows that there is no shadow.
    c->state.shadowColor = color != nullptr && IsType(color, kCFTypeIDCGColor)
                               ? ARGB(color->rgba[0], color->rgba[1], color->rgba[2], color->rgba[3])
                               : 0;
}

void CGContextSetShadow(CGContextRef c, CGSize offset, CGFloat blur) {
    if (c == nullptr)
        return;
    c->state.shadowOffset = offset;
    c->state.shadowBlur = std::max<CGFloat>(0, blur);
    // A third of full alpha is stored as 85 of 255.
    c->state.shadowColor = ARGB(0, 0, 0, 1.0 / 3);
}

namespace {

// The shadow of what a layer holds: its coverage in the shadow colour,
// blurred (a Gaussian whose deviation is half the blur). The layer is as
// large as the device while what it holds is mostly a small part of it: the
// shadow is made only for that part and as far around it as the kernel
// reaches, everything farther staying clear, as the blur of nothing is. The
// picture answered covers that rectangle alone, and `origin` tells where it
// lies in the layer; a null picture when the layer holds nothing.
QImage ShadowOfLayer(const QImage& layer, unsigned color, CGFloat blur, QPoint& origin) {
    const int w = layer.width(), h = layer.height();
    origin = QPoint();
    // The rows and columns that hold anything: [left, right) x [top, bottom).
    int left = w, right = 0, top = h, bottom = 0;
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        int first = 0;
        while (first < w && qAlpha(line[first]) == 0)
            ++first;
        if (first == w)
            continue;
        // Needs no lower bound: the pixel found from the left stops it.
        int last = w;
        while (qAlpha(line[last - 1]) == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
    }
    // True only if no row held anything, since left then is still w and right still 0.
    if (left >= right)
        return QImage();
    const double sigma = blur / 2.0;
    // Three deviations hold nearly all of a Gaussian: a blur of 4 gives sigma 2, radius 6 and a
    // kernel of 13 values. A blur of 0.2 or less gives radius 0, and the shadow keeps sharp edges.
    const int radius = sigma > 0.1 ? int(std::ceil(3 * sigma)) : 0;
    // What the kernel reaches from the part that holds anything, within the
    // layer; the terms it leaves out are all nought.
    const int x0 = std::max(0, left - radius), x1 = std::min(w, right + radius);
    const int y0 = std::max(0, top - radius), y1 = std::min(h, bottom + radius);
    const int rw = x1 - x0, rh = y1 - y0;
    // The coverage over that rectangle, row by row from (x0, y0).
    std::vector<float> alphaStore(size_t(rw) * rh);
    float* const alpha = alphaStore.data();
    for (int y = top; y < bottom; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        float* out = alpha + size_t(y - y0) * rw;
        for (int x = left; x < right; ++x)
            out[x - x0] = qAlpha(line[x]) / 255.0f;
    }
    if (radius > 0) {
        std::vector<float> kernelStore(2 * radius + 1);
        float* const kernel = kernelStore.data();
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += kernel[i + radius] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        // With weights that add up to 1, the inside of a large shape keeps its full coverage.
        for (float& k : kernelStore)
            k /= sum;
        std::vector<float> passStore(alphaStore.size());
        float* const pass = passStore.data();
        // A Gaussian can be applied along rows and then along columns, 13 + 13 products a pixel
        // for radius 6 instead of 169. Rows outside top to bottom hold nothing and stay at the
        // zeros the vector began with, which the second pass relies on.
        for (int y = top; y < bottom; ++y) {
            const float* row = alpha + size_t(y - y0) * rw;
            for (int x = x0; x < x1; ++x) {
                float v = 0;
                for (int i = -radius; i <= radius; ++i) {
                    int xx = x + i;
                    if (xx >= x0 && xx < x1)
                        v += row[xx - x0] * kernel[i + radius];
                }
                pass[size_t(y - y0) * rw + size_t(x - x0)] = v;
            }
        }
        // Reads only pass, so alpha can be overwritten as it goes. All rows from y0 to y1 are
        // needed now, since coverage spreads up and down.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                float v = 0;
                for (int i = -radius; i <= radius; ++i) {
                    int yy = y + i;
                    if (yy >= y0 && yy < y1)
                        v += pass[size_t(yy - y0) * rw + size_t(x - x0)] * kernel[i + radius];
                }
                alpha[size_t(y - y0) * rw + size_t(x - x0)] = v;
            }
        // The blur has filled the whole rectangle, so the colouring below must cover it too; with
        // radius 0 these bounds are equal already.
        left = x0, right = x1, top = y0, bottom = y1;
    }
    QImage shadow(rw, rh, QImage::Format_ARGB32_Premultiplied);
    if (shadow.isNull())
        return shadow;
    shadow.fill(Qt::transparent);
    const float ca = qAlpha(color) / 255.0f;
    for (int y = top; y < bottom; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shadow.scanLine(y - y0));
        const float* row = alpha + size_t(y - y0) * rw;
        for (int x = left; x < right; ++x) {
            // Coverage times the colour's alpha: half coverage of a colour with alpha 128 gives
            // 64. The clamp catches sums that rounding took just above 1.
            float a = std::clamp(row[x - x0] * ca, 0.0f, 1.0f);
            // Multiplied by alpha because the picture's format stores premultiplied pixels.
            line[x - x0] =
                qPremultiply(qRgba(qRed(color), qGreen(color), qBlue(color), int(std::lround(a * 255))));
        }
    }
    origin = QPoint(x0, y0);
    return shadow;
}

} // namespace

// The painter stays the context's own and is destroyed by a flush, so callers should fetch it
// again instead of keeping it.
QPainter* CGContextGetPainter(CGContextRef context) {
    if (context == nullptr)
        return nullptr;
    QPainter* p = context->Painter();
    return p->isActive() ? p : nullptr;
}

// Runs the operation on the context's painter, and before that on a clear layer if a shadow is
// set. The operation must therefore bear being run twice and leave the painter's settings as it
// found them.
void PaintOperation(CGContextRef c, const std::function<void(QPainter*)>& operation) {
    QPainter* p = c->Painter();
    if (!p->isActive())
        return;
    const auto& s = c->state;
    if (qAlpha(s.shadowColor) != 0 && p->device() != nullptr) {
        QPaintDevice* device = p->device();
        // The layer is as large as the device so that a pixel has the same position in both.
        QImage layer(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the layer's pixels are read.
            QPainter lp(&layer);
            lp.setRenderHints(p->renderHints());
            // Set before the clip, because clipPath answers in the painter's logical coordinates
            // and is read under the transform in force.
            lp.setWorldTransform(p->worldTransform());
            if (p->hasClipping())
                lp.setClipPath(p->clipPath());
            operation(&lp);
        }
        QPoint origin;
        QImage shadow = ShadowOfLayer(layer, s.shadowColor, s.shadowBlur, origin);
        if (!shadow.isNull()) {
            p->save();
            // The layer is already in device pixels, and applying the transform again would move
            // it. It also means that a scaled drawing does not scale its shadow's offset.
            p->resetTransform();
            // Shadow offsets run in device space with y upwards (and x from
            // the right in a mirrored view).
            p->drawImage(
                QPointF(c->mirrored ? -s.shadowOffset.width : s.shadowOffset.width, -s.shadowOffset.height) +
                    QPointF(origin),
                shadow);
            p->restore();
        }
    }
    operation(p);
}

QColor ContextFillColor(CGContextRef c) {
    return Color(c->state.fill, c->state.alpha);
}

// Shapes.

QRegion ShapeRegion(HIShapeRef shape) {
    // Nil or an object of another type counts as an empty region, which spares the shape functions
    // checks of their own.
    return shape != nullptr && IsType(shape, kCFTypeIDHIShape) ? shape->region : QRegion();
}

HIShapeRef HIShapeCreateWithRect(const CGRect* rect) {
    if (rect == nullptr)
        return nullptr;
    auto* shape = new OpaqueHIShapeRef;
    // A region holds whole pixels, so the rectangle grows to the pixels it touches: x 0.5 with
    // width 10 becomes 0 to 11.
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
    // HIShapeUnion accepts only shapes with this flag as its result; this one starts out empty.
    shape->isMutable = true;
    return shape;
}

OSStatus HIShapeUnion(HIShapeRef a, HIShapeRef b, HIMutableShapeRef result) {
    if (result == nullptr || !result->isMutable)
        return paramErr;
    // The union is complete before it is assigned, so the result may also be one of the two
    // inputs.
    result->region = ShapeRegion(a).united(ShapeRegion(b));
    return noErr;
}

Boolean HIShapeIsEmpty(HIShapeRef shape) {
    return ShapeRegion(shape).isEmpty();
}

Boolean HIShapeContainsPoint(HIShapeRef shape, const CGPoint* point) {
    // Rounding down, not towards zero, puts -0.5 in pixel -1, where a plain cast would give pixel
    // 0.
    return point != nullptr &&
           ShapeRegion(shape).contains(QPoint(int(std::floor(point->x)), int(std::floor(point->y))));
}

CGRect* HIShapeGetBounds(HIShapeRef shape, CGRect* bounds) {
    if (bounds == nullptr)
        return nullptr;
    // An empty shape gives a rectangle of zeros.
    QRect r = ShapeRegion(shape).boundingRect();
    *bounds = CGRect{{CGFloat(r.x()), CGFloat(r.y())}, {CGFloat(r.width()), CGFloat(r.height())}};
    return bounds;
}

OSStatus HIShapeGetAsQDRgn(HIShapeRef shape, RgnHandle region) {
    if (region == nullptr)
        return paramErr;
    return SetRegionFromQRegion(region, ShapeRegion(shape));
}

// Besides drawing, this writes truncationHappened into the caller's info, so the info cannot be
// shared as a constant.
OSStatus HIThemeDrawTextBox(CFStringRef text, const HIRect* bounds, HIThemeTextInfo* info,
                            CGContextRef context, HIThemeOrientation) {
    if (text == nullptr || bounds == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    QPainter* p = context->Painter();
    if (!p->isActive())
        return paramErr;
    QFont font = ThemeFont(info->fontID);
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
    // One line means one line: a name with a line break in it (a server's,
    // say) is drawn with a space there, not over the line below.
    if (info->truncationMaxLines == 1)
        for (QChar& c : s)
            if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029))
                c = u' ';
    info->truncationHappened = false;
    // Only text limited to one line, or with no limit given (0), is shortened to the box's width;
    // a higher limit wraps instead.
    if (info->truncationPosition != kHIThemeTextTruncationNone && info->truncationMaxLines <= 1) {
        QFontMetricsF metrics(font);
        QString cut = metrics.elidedText(
            s, info->truncationPosition == kHIThemeTextTruncationMiddle ? Qt::ElideMiddle : Qt::ElideRight,
            box.width());
        // Compared after line breaks became spaces, so replacing those does not count as
        // truncation.
        info->truncationHappened = cut != s;
        s = cut;
    }
    if (info->truncationMaxLines != 1)
        flags |= Qt::TextWordWrap;
    else
        flags |= Qt::TextSingleLine;
    // Text takes the fill colour, not the stroke's, which is why HIThemeSetTextFill sets the fill.
    QColor ink = Color(context->state.fill, context->state.alpha);
    PaintOperation(context, [&](QPainter* painter) {
        painter->save();
        painter->setFont(font);
        painter->setPen(ink);
        // A mirrored view's text is turned back within its box, to read as
        // written.
        if (painter->worldTransform().m11() < 0) {
            // Maps x to left + right - x, which turns the box onto itself: in a box from 20 to 60,
            // 20 goes to 60 and 60 to 20. The test reads the painter passed in, so the shadow's
            // layer is treated alike.
            painter->translate(box.left() + box.right(), 0);
            painter->scale(-1, 1);
        }
        painter->drawText(box, flags, s);
        painter->restore();
    });
    return noErr;
}
