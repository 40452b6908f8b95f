// Icons over QIcon.
#include "HIToolbox/Icons.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "LaunchServices/LaunchServices.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    if (!EnsureGuiApplication())
        return unimpErr; // icons are pixmaps, which need the GUI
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
    if (!EnsureGuiApplication())
        return unimpErr; // icons are pixmaps, which need the GUI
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

namespace {

// Where the icon's picture goes in a box and at what size: a square of the
// box's shorter side, the picture kept in proportion and centred. Both the
// drawing and the outline take it from here, so the outline covers exactly
// what was drawn. A null pixmap when there is nothing to draw.
struct PlacedPicture {
    QPixmap pixmap;
    QRectF target;
};

PlacedPicture PlacePicture(IconRef live, QRectF box, QIcon::Mode mode) {
    box = box.normalized();
    int side = box.isEmpty() ? 0 : int(std::floor(std::min(box.width(), box.height())));
    if (side <= 0)
        return {};
    QPixmap pixmap = live->icon.pixmap(QSize(side, side), mode);
    if (pixmap.isNull())
        return {};
    QSizeF drawn = QSizeF(pixmap.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
    QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
    return {pixmap, target};
}

void DrawPicture(QPainter* p, const PlacedPicture& picture) {
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    // An icon in a mirrored view is shown as drawn, as the desktops show
    // icons right to left.
    bool unturn = p->worldTransform().m11() < 0;
    if (unturn) {
        p->save();
        p->translate(picture.target.left() + picture.target.right(), 0);
        p->scale(-1, 1);
    }
    p->drawPixmap(picture.target, picture.pixmap, QRectF(picture.pixmap.rect()));
    if (unturn)
        p->restore();
}

// The pixels of the image at least half opaque, the image's top-left pixel
// at `origin`. Rows with the same runs make one band, the form QRegion keeps
// itself, so the rectangles go in as they are.
QRegion OpaqueArea(const QImage& image, QPoint origin) {
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band, row; // runs [start, end) of the band and the row
    int bandTop = 0;
    auto closeBand = [&](int bottom) {
        for (auto [start, end] : band)
            rects.emplace_back(origin.x() + start, origin.y() + bandTop, end - start, bottom - bandTop);
    };
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        row.clear();
        for (int x = 0; x < image.width();) {
            if (qAlpha(line[x]) < 128) {
                ++x;
                continue;
            }
            int start = x;
            while (x < image.width() && qAlpha(line[x]) >= 128)
                ++x;
            row.emplace_back(start, x);
        }
        if (row != band) {
            closeBand(y);
            band.swap(row);
            bandTop = y;
        }
    }
    closeBand(image.height());
    QRegion area;
    area.setRects(rects.data(), int(rects.size()));
    return area;
}

} // namespace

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
    PlacedPicture picture = PlacePicture(i, box, mode);
    if (picture.pixmap.isNull())
        return noErr;
    p->save();
    if (p->worldTransform().m22() < 0) {
        // Where y grows upwards (a bitmap context, or a view's context the
        // caller flipped) turn the picture upright again: icons always come
        // out upright here, whichever way the context runs.
        p->translate(0, picture.target.top() + picture.target.bottom());
        p->scale(1, -1);
    }
    p->setOpacity(p->opacity() * context->state.alpha);
    DrawPicture(p, picture);
    p->restore();
    return noErr;
}

OSErr IconRefToRgn(RgnHandle theRgn, const Rect* iconRect, IconAlignmentType, IconServicesUsageFlags,
                   IconRef theIconRef) {
    IconRef i = LiveIcon(theIconRef);
    if (theRgn == nullptr || iconRect == nullptr || i == nullptr)
        return paramErr;
    QRectF box(iconRect->left, iconRect->top, iconRect->right - iconRect->left,
               iconRect->bottom - iconRect->top);
    PlacedPicture picture = PlacePicture(i, box, QIcon::Normal);
    if (picture.pixmap.isNull())
        return SetRegionFromQRegion(theRgn, QRegion());
    // Drawn on the whole pixels the picture touches, with the rectangle's own
    // pixel grid, so the edge pixels blend as they do when plotted.
    QRect touched = picture.target.toAlignedRect();
    QImage image(touched.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return memFullErr;
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(-touched.topLeft());
    DrawPicture(&p, picture);
    p.end();
    return SetRegionFromQRegion(theRgn, OpaqueArea(image, touched.topLeft()));
}

// Icon services ------------------------------------------------------------

namespace {

// Icons registered by (creator, type); each holds one reference.
std::map<std::pair<OSType, OSType>, IconRef>& Registered() {
    static std::map<std::pair<OSType, OSType>, IconRef> table;
    return table;
}

// The theme's icons by name, so that a listing asking for the same few
// types row after row looks each up in the theme once. Keyed with the
// theme's name: a changed theme asks afresh.
QIcon ThemeIcon(const std::string& name) {
    static std::map<std::pair<QString, std::string>, QIcon> known;
    if (name.empty() || !EnsureGuiApplication())
        return QIcon();
    auto key = std::make_pair(QIcon::themeName(), name);
    auto found = known.find(key);
    if (found != known.end())
        return found->second;
    QString n = QString::fromStdString(name);
    QIcon icon = QIcon::hasThemeIcon(n) ? QIcon::fromTheme(n) : QIcon();
    // Bounded: names reach here from the MIME database only, but stay safe.
    if (known.size() >= 1024)
        known.clear();
    known.emplace(key, icon);
    return icon;
}

// A new icon of the first of the names the theme has; the names, when the
// database lookup found them, are released here.
OSErr IconOfNames(OSStatus found, CFStringRef iconName, CFStringRef genericName, IconRef* outIcon) {
    OSErr err = noSuchIconErr;
    for (CFStringRef name : {iconName, genericName}) {
        bool wanted = found == noErr && err == noSuchIconErr && name != nullptr;
        QIcon icon = wanted ? ThemeIcon(StringToUTF8(name)) : QIcon();
        if (!icon.isNull())
            err = CreateIconRefWithQIcon(icon, outIcon) == noErr ? OSErr(noErr) : OSErr(memFullErr);
        if (name != nullptr)
            CFRelease(name);
    }
    return err;
}

// The icon of each MIME type, one shared by every item of the type: a
// listing asks for the same few types row after row, and a view of
// thousands of items looked each up in the database and the theme again.
// Kept for the theme in use, as the theme's icons are.
OSErr IconOfMIMEType(CFStringRef mime, IconRef* outIcon) {
    // Never destroyed: its icons live as long as the process (a map torn
    // down at exit would leave them unreferenced, after the application).
    // Found by the type's characters where they are, with no string made
    // for each of thousands of items.
    static auto& known = *new std::unordered_map<std::u16string, IconRef>;
    static auto& theme = *new QString;
    const bool gui = EnsureGuiApplication();
    const std::u16string& type = StringChars(mime);
    if (gui) {
        // A changed theme asks afresh.
        if (const QString now = QIcon::themeName(); now != theme) {
            for (auto& [name, ref] : known)
                ReleaseIconRef(ref);
            known.clear();
            theme = now;
        }
        if (auto kept = known.find(type); kept != known.end()) {
            AcquireIconRef(kept->second);
            *outIcon = kept->second;
            return noErr;
        }
    }
    CFStringRef icon = nullptr, generic = nullptr;
    OSStatus found = LSCopyMIMEInfoForMIMEType(mime, nullptr, &icon, &generic);
    const OSErr err = IconOfNames(found, icon, generic, outIcon);
    if (err != noErr || !gui)
        return err;
    // Bounded: types reach here from listings of any server.
    if (known.size() >= 256) {
        for (auto& [name, ref] : known)
            ReleaseIconRef(ref);
        known.clear();
    }
    AcquireIconRef(*outIcon);
    known.emplace(type, *outIcon);
    return noErr;
}

// Paints the foreground over the background, both drawn into the same
// square, at whatever size is asked.
class CompositeEngine : public QIconEngine {
public:
    CompositeEngine(QIcon background, QIcon foreground)
        : background_(std::move(background)), foreground_(std::move(foreground)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        background_.paint(painter, rect, Qt::AlignCenter, mode, state);
        foreground_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new CompositeEngine(background_, foreground_); }
    QString key() const override { return QStringLiteral("composite"); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> sizes = background_.availableSizes(mode, state);
        for (const QSize& size : foreground_.availableSizes(mode, state))
            if (!sizes.contains(size))
                sizes.append(size);
        return sizes;
    }
    bool isNull() override { return background_.isNull() && foreground_.isNull(); }

private:
    QIcon background_;
    QIcon foreground_;
};

// A badge as composites take it: a whole square, clear but for the mark in
// its bottom-right corner, a little over a third of the side (never below
// the 8 pixels the theme draws emblems at). A theme's emblem is a mark on a
// plate that fills its own square: composited as it is, it would hide the
// icon it is meant to mark.
class CornerBadgeEngine : public QIconEngine {
public:
    explicit CornerBadgeEngine(QIcon mark) : mark_(std::move(mark)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        mark_.paint(painter, MarkRect(rect), Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new CornerBadgeEngine(mark_); }
    QString key() const override { return QStringLiteral("cornerbadge"); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return mark_.availableSizes(mode, state);
    }
    bool isNull() override { return mark_.isNull(); }

private:
    // The corner of the square that an icon drawn centred in the rectangle
    // fills, so the mark sits on the icon, not on the rectangle's margin.
    static QRect MarkRect(const QRect& rect) {
        const int side = std::min(rect.width(), rect.height());
        QRect square(0, 0, side, side);
        square.moveCenter(rect.center());
        const int mark = std::min(side, std::max(8, int(std::lround(side * 0.375))));
        return QRect(square.x() + side - mark, square.y() + side - mark, mark, mark);
    }
    QIcon mark_;
};

} // namespace

OSErr GetIconRef(SInt16, OSType creator, OSType iconType, IconRef* theIconRef) {
    if (theIconRef == nullptr)
        return paramErr;
    *theIconRef = nullptr;
    auto registered = Registered().find({creator, iconType});
    if (registered != Registered().end()) {
        AcquireIconRef(registered->second);
        *theIconRef = registered->second;
        return noErr;
    }
    if (creator != kSystemIconsCreator)
        return noSuchIconErr;
    const char* name = nullptr;
    switch (iconType) {
    case kGenericFolderIcon:
        name = "folder";
        break;
    case kGenericDocumentIcon:
        name = "text-x-generic";
        break;
    case kGenericApplicationIcon:
        name = "application-x-executable";
        break;
    case kAlertCautionIcon:
        name = "dialog-warning";
        break;
    case kAliasBadgeIcon:
        name = "emblem-symbolic-link";
        break;
    default:
        return noSuchIconErr;
    }
    QIcon icon = ThemeIcon(name);
    // A theme without a warning icon: the style always draws one.
    if (icon.isNull() && iconType == kAlertCautionIcon && QApplication::style() != nullptr)
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (icon.isNull())
        return noSuchIconErr;
    if (iconType == kAliasBadgeIcon)
        icon = QIcon(new CornerBadgeEngine(icon));
    return CreateIconRefWithQIcon(icon, theIconRef) == noErr ? OSErr(noErr) : OSErr(memFullErr);
}

OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef) {
    if (theIconRef != nullptr)
        *theIconRef = nullptr;
    if (iconFile == nullptr)
        return paramErr;
    char path[4096];
    if (FSRefMakePath(iconFile, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr; // icons are pixmaps, which need the GUI
    // An icon of the file itself decodes lazily and would hide a broken
    // image until it is drawn: decode it once here.
    QPixmap probe;
    if (!probe.load(QString::fromUtf8(path)))
        return fnfErr;
    QIcon icon(QString::fromUtf8(path));
    IconRef made = nullptr;
    if (CreateIconRefWithQIcon(icon, &made) != noErr)
        return memFullErr;
    IconRef& slot = Registered()[{creator, iconType}];
    if (slot != nullptr)
        ReleaseIconRef(slot);
    slot = made;
    if (theIconRef != nullptr) {
        AcquireIconRef(made);
        *theIconRef = made;
    }
    return noErr;
}

OSErr UnregisterIconRef(OSType creator, OSType iconType) {
    auto found = Registered().find({creator, iconType});
    if (found == Registered().end())
        return noSuchIconErr;
    ReleaseIconRef(found->second);
    Registered().erase(found);
    return noErr;
}

OSErr GetIconRefFromTypeInfo(OSType inCreator, OSType inType, CFStringRef inExtension, CFStringRef inMIMEType,
                             IconServicesUsageFlags, IconRef* outIconRef) {
    if (outIconRef == nullptr)
        return paramErr;
    *outIconRef = nullptr;
    if (inMIMEType != nullptr && CFStringGetLength(inMIMEType) > 0)
        return IconOfMIMEType(inMIMEType, outIconRef);
    if (inExtension != nullptr && CFStringGetLength(inExtension) > 0) {
        CFStringRef icon = nullptr, generic = nullptr;
        OSStatus found = LSCopyMIMEInfoForExtension(inExtension, nullptr, nullptr, &icon, &generic);
        return IconOfNames(found, icon, generic, outIconRef);
    }
    if (inCreator != 0 || inType != 0)
        return GetIconRef(kOnSystemDisk, inCreator, inType, outIconRef);
    return noSuchIconErr;
}

OSErr GetIconRefFromFileInfo(const FSRef* inRef, UniCharCount, const UniChar*,
                             FSCatalogInfoBitmap inWhichInfo, const FSCatalogInfo* inCatalogInfo,
                             IconServicesUsageFlags, IconRef* outIconRef, SInt16* outLabel) {
    if (outLabel != nullptr)
        *outLabel = 0;
    if (outIconRef == nullptr || inRef == nullptr)
        return paramErr;
    *outIconRef = nullptr;
    Boolean isFolder = false;
    if (inCatalogInfo != nullptr && (inWhichInfo & kFSCatInfoNodeFlags) != 0) {
        isFolder = (inCatalogInfo->nodeFlags & kFSNodeIsDirectoryMask) != 0;
    } else {
        FSCatalogInfo info;
        OSErr err = FSGetCatalogInfo(inRef, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
        if (err != noErr)
            return err;
        isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    }
    CFTypeRef type = nullptr;
    OSStatus err = LSCopyItemAttribute(inRef, kLSRolesAll, kLSItemContentType, &type);
    if (err != noErr)
        return OSErr(err);
    CFStringRef mime = UTTypeCopyMIMEType(static_cast<CFStringRef>(type));
    CFRelease(type);
    if (mime == nullptr)
        return noSuchIconErr;
    // A plain folder shows the theme's folder; a bundle (a folder of a type
    // of its own) shows its type's icon like a file.
    bool plainFolder = isFolder && CFStringCompare(mime, CFSTR("inode/directory"), 0) == kCFCompareEqualTo;
    OSErr result = plainFolder
                       ? GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericFolderIcon, outIconRef)
                       : IconOfMIMEType(mime, outIconRef);
    CFRelease(mime);
    return result;
}

OSErr GetIconRefFromFile(const FSSpec* theFile, IconRef* theIconRef, SInt16* theLabel) {
    if (theLabel != nullptr)
        *theLabel = 0;
    if (theIconRef == nullptr || theFile == nullptr)
        return paramErr;
    *theIconRef = nullptr;
    FSRef ref;
    OSErr err = FSpMakeFSRef(theFile, &ref);
    if (err != noErr)
        return err;
    return GetIconRefFromFileInfo(&ref, 0, nullptr, kFSCatInfoNone, nullptr, kIconServicesNormalUsageFlag,
                                  theIconRef, theLabel);
}

OSErr CompositeIconRef(IconRef backgroundIconRef, IconRef foregroundIconRef, IconRef* compositeIconRef) {
    if (compositeIconRef == nullptr)
        return paramErr;
    *compositeIconRef = nullptr;
    IconRef back = LiveIcon(backgroundIconRef), front = LiveIcon(foregroundIconRef);
    if (back == nullptr || front == nullptr)
        return invalidIconRefErr;
    QIcon composite(new CompositeEngine(back->icon, front->icon));
    return CreateIconRefWithQIcon(composite, compositeIconRef) == noErr ? OSErr(noErr) : OSErr(memFullErr);
}

OSErr PlotIconRef(const Rect* theRect, IconAlignmentType, IconTransformType, IconServicesUsageFlags,
                  IconRef theIconRef) {
    if (theRect == nullptr || LiveIcon(theIconRef) == nullptr)
        return paramErr;
    return unimpErr;
}
