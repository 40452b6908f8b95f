// Axial shadings as Qt linear gradients sampled from their function.
#include "HIToolbox/CGShading.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QLinearGradient>

#include <cmath>

// Turns a caller's colour function into painted axial gradients. A function object keeps the
// callbacks and their info, a shading object retains that function beside its two points, and
// drawing samples the function into a Qt gradient that fills a band across the axis. Both objects
// are reference-counted, so the caller may release its function once the shading exists; the
// info's release callback runs when the last reference goes.
struct OpaqueCGFunctionRef : CFObject {
    OpaqueCGFunctionRef() : CFObject(kCFTypeIDCGFunction) {}
    ~OpaqueCGFunctionRef() override {
        if (callbacks.releaseInfo != nullptr)
            callbacks.releaseInfo(info);
    }
    std::string Describe() const override { return "<CGFunction>"; }
    void* info = nullptr;
    CGFloat domain[2] = {0, 1};
    size_t outputs = 0;
    CGFunctionCallbacks callbacks{};
};

struct OpaqueCGShadingRef : CFObject {
    OpaqueCGShadingRef() : CFObject(kCFTypeIDCGShading) {}
    ~OpaqueCGShadingRef() override {
        if (function != nullptr)
            CFRelease(function);
    }
    std::string Describe() const override { return "<CGShading>"; }
    CGFunctionRef function = nullptr;
    int components = 3;
    CGPoint start{0, 0}, end{0, 0};
    bool extendStart = false, extendEnd = false;
};

// On refusal no object is made, so the release callback does not run and the info stays the
// caller's.
CGFunctionRef CGFunctionCreate(void* info, size_t domainDimension, const CGFloat* domain,
                               size_t rangeDimension, const CGFloat* range,
                               const CGFunctionCallbacks* callbacks) {
    (void)range;
    if (domainDimension != 1 || rangeDimension == 0 || rangeDimension > 4 || callbacks == nullptr ||
        callbacks->evaluate == nullptr)
        return nullptr;
    auto* f = new OpaqueCGFunctionRef;
    f->info = info;
    if (domain != nullptr) {
        f->domain[0] = domain[0];
        f->domain[1] = domain[1];
    }
    f->outputs = rangeDimension;
    f->callbacks = *callbacks;
    return f;
}

void CGFunctionRelease(CGFunctionRef function) {
    if (function != nullptr)
        CFRelease(function);
}

// The function must give one output per colour component plus alpha: 2 for a one-component space,
// 4 for a three-component one. As functions stop at 4 outputs, no space with more than three
// components gets through.
CGShadingRef CGShadingCreateAxial(CGColorSpaceRef space, CGPoint start, CGPoint end, CGFunctionRef function,
                                  bool extendStart, bool extendEnd) {
    if (space == nullptr || !IsType(space, kCFTypeIDCGColorSpace) || function == nullptr ||
        !IsType(function, kCFTypeIDCGFunction) || function->outputs != size_t(space->components) + 1)
        return nullptr;
    auto* s = new OpaqueCGShadingRef;
    CFRetain(function);
    s->function = function;
    s->components = space->components;
    s->start = start;
    s->end = end;
    s->extendStart = extendStart;
    s->extendEnd = extendEnd;
    return s;
}

void CGShadingRelease(CGShadingRef shading) {
    if (shading != nullptr)
        CFRelease(shading);
}

void CGContextDrawShading(CGContextRef context, CGShadingRef shading) {
    if (context == nullptr || shading == nullptr || !IsType(shading, kCFTypeIDCGShading))
        return;
    QPainter* painter = context->Painter();
    if (!painter->isActive())
        return;
    CGFunctionRef f = shading->function;
    QPointF a(shading->start.x, shading->start.y), b(shading->end.x, shading->end.y);
    QLineF axis(a, b);
    // A zero length would make the division for the unit direction below meaningless, so
    // coincident points paint nothing.
    if (axis.length() == 0)
        return;
    // Sampled so finely that functions linear in pieces of a half, a quarter
    // or an eighth (plain and mirrored gradients) come out exact.
    QLinearGradient gradient(a, b);
    constexpr int kSteps = 64;
    for (int i = 0; i <= kSteps; ++i) {
        CGFloat t = CGFloat(i) / kSteps;
        // Maps the position along the axis into the function's domain: with a domain of 2 to 6,
        // step 16 of 64 gives t = 0.25 and an input of 3.
        CGFloat in = f->domain[0] + t * (f->domain[1] - f->domain[0]);
        // Four slots hold the largest output count that CGFunctionCreate accepts.
        CGFloat out[4] = {0, 0, 0, 1};
        f->callbacks.evaluate(f->info, &in, out);
        QColor c = shading->components == 1
                       ? QColor::fromRgbF(std::clamp<float>(out[0], 0, 1), std::clamp<float>(out[0], 0, 1),
                                          std::clamp<float>(out[0], 0, 1), std::clamp<float>(out[1], 0, 1))
                       : QColor::fromRgbF(std::clamp<float>(out[0], 0, 1), std::clamp<float>(out[1], 0, 1),
                                          std::clamp<float>(out[2], 0, 1), std::clamp<float>(out[3], 0, 1));
        gradient.setColorAt(t, c);
    }
    // Padding holds the end colours past both points; whether they show there depends only on how
    // far the band reaches.
    gradient.setSpread(QGradient::PadSpread);
    // The band the shading covers: between the lines through the two points
    // across the axis, or beyond them on the sides that extend.
    constexpr double kFar = 1e6;
    QPointF dir = (b - a) / axis.length();
    // The direction turned by a quarter. For points (0, 0) and (100, 0) without extension, the
    // band runs from x = 0 to 100 and y = -1e6 to 1e6; extending the start moves its left edge to
    // x = -1e6.
    QPointF across(-dir.y(), dir.x());
    QPointF from = shading->extendStart ? a - dir * kFar : a;
    QPointF to = shading->extendEnd ? b + dir * kFar : b;
    QPolygonF band;
    band << from + across * kFar << to + across * kFar << to - across * kFar << from - across * kFar;
    QPainterPath area;
    area.addPolygon(band);
    area.closeSubpath();
    CGFloat alpha = context->state.alpha;
    PaintOperation(context, [&](QPainter* p) {
        p->save();
        // The context's alpha multiplies the opacity already on the painter, and the save and
        // restore around it keep it from reaching later drawing.
        p->setOpacity(p->opacity() * std::clamp<CGFloat>(alpha, 0, 1));
        p->fillPath(area, gradient);
        p->restore();
    });
}
