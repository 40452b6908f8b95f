// Icons over QIcon.
#include "HIToolbox/Icons.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

#include <cmath>

OpaqueIconRef::OpaqueIconRef() : CFObject(kCFTypeIDIconRef) {
    RegisterLiveObject(this);
}

OpaqueIconRef::~OpaqueIconRef() {
    ForgetLiveObject(this);
}

IconRef LiveIcon(IconRef icon) {
    return icon != nullptr && LiveObject(icon) && icon->typeID == kCFTypeIDIconRef ? icon : nullptr;
}

OSStatus GetIconRefFromThemeName(const char* name, IconRef* outIcon) {
    if (outIcon == nullptr || name == nullptr)
        return paramErr;
    *outIcon = nullptr;
    EnsureGuiApplication();
    QString n = QString::fromUtf8(name);
    QIcon icon = n.startsWith('/') ? QIcon(n) : QIcon::fromTheme(n);
    if (n.startsWith(QLatin1Char('/')) && icon.availableSizes().isEmpty())
        return fnfErr;
    if (icon.isNull())
        return fnfErr;
    return CreateIconRefWithQIcon(icon, outIcon);
}

OSStatus CreateIconRefWithImageData(const void* data, Size size, IconRef* outIcon) {
    if (outIcon == nullptr || size < 0 || (data == nullptr && size > 0))
        return paramErr;
    *outIcon = nullptr;
    EnsureGuiApplication();
    QPixmap pixmap;
    if (size == 0 || !pixmap.loadFromData(static_cast<const uchar*>(data), uint(size)))
        return fnfErr;
    return CreateIconRefWithQIcon(QIcon(pixmap), outIcon);
}

OSStatus CreateIconRefWithQIcon(const QIcon& icon, IconRef* outIcon) {
    if (outIcon == nullptr)
        return paramErr;
    *outIcon = nullptr;
    if (icon.isNull())
        return paramErr;
    auto* ref = new OpaqueIconRef;
    ref->icon = icon;
    *outIcon = ref;
    return noErr;
}

QIcon IconRefQIcon(IconRef icon) {
    IconRef i = LiveIcon(icon);
    return i != nullptr ? i->icon : QIcon();
}

Boolean IsValidIconRef(IconRef icon) {
    return LiveIcon(icon) != nullptr;
}

OSErr AcquireIconRef(IconRef icon) {
    if (LiveIcon(icon) == nullptr)
        return paramErr;
    CFRetain(icon);
    return noErr;
}

OSErr ReleaseIconRef(IconRef icon) {
    if (LiveIcon(icon) == nullptr)
        return paramErr;
    CFRelease(icon);
    return noErr;
}

OSStatus PlotIconRefInContext(CGContextRef context, const CGRect* rect, IconAlignmentType,
                              IconTransformType transform, const RGBColor*, PlotIconRefFlags, IconRef icon) {
    IconRef i = LiveIcon(icon);
    if (context == nullptr || rect == nullptr || i == nullptr)
        return paramErr;
    QRectF box = QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height).normalized();
    if (box.isEmpty())
        return noErr;
    QPainter* p = context->Painter();
    if (!p->isActive())
        return paramErr;
    QIcon::Mode mode = QIcon::Normal;
    if ((transform & 0x03) == kTransformDisabled)
        mode = QIcon::Disabled;
    else if ((transform & kTransformSelected) != 0)
        mode = QIcon::Selected;
    // Squares keep the icon's proportions; the picture is centred in the box.
    int side = int(std::floor(std::min(box.width(), box.height())));
    if (side <= 0)
        return noErr;
    QPixmap pixmap = i->icon.pixmap(QSize(side, side), mode);
    QSizeF drawn = QSizeF(pixmap.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (context->image != nullptr) {
        // Bitmap contexts grow upwards: turn the picture upright again.
        p->translate(0, target.top() + target.bottom());
        p->scale(1, -1);
    }
    p->setOpacity(p->opacity() * context->state.alpha);
    p->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    p->restore();
    return noErr;
}
