/*
 * Models a row of segments, measures it and paints it with the desktop style into a painter taken
 * from a Quartz context. Callers set the segment count first, since settings for segments outside
 * it are dropped, and then images, states and widths. Measuring, hit rectangles and drawing all
 * take their widths from one function, which keeps them in agreement. Images are found by name,
 * first among the bundle's resources and then in a table of system names, and go into a
 * process-wide cache. Segments hold plain pointers into that cache, so destroying a control frees
 * no image.
 */
#include "VarnlodeKit/VLCoreUI.h"

#include "VarnlodeKit/VLResources.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CGContextPainter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Either pdf or icon holds the picture: ImageNamed fills one of them and sets the size before the
// image enters the cache, after which it is handed out as const.
struct VLImage {
    // The size for layout and drawing; the pixels rendered for it depend on the painter's scale.
    QSizeF size; // points
    std::unique_ptr<QPdfDocument> pdf;
    QIcon icon;
    // Drawn in the control's text colour (a template: only its shape
    // counts); a picture of its own colours is drawn as it is.
    bool tinted = true;

    // The picture at that many pixels.
    QImage Render(QSize pixels) const {
        // Only the first page is drawn, so ImageNamed refuses a document that has none.
        if (pdf != nullptr)
            return pdf->render(0, pixels);
        return icon.pixmap(pixels).toImage();
    }
};

struct VLSegment {
    // Borrowed from the image cache; null draws the bevel without a picture.
    VLImageRef image = nullptr;
    bool enabled = true;
};

struct VLSegmentedControl {
    VLRect frame{};
    std::vector<VLSegment> segments;
    float width = 0; // every segment's width; 0: each its natural width
    // -1 means no segment is selected.
    SInt32 selected = -1;
};

namespace {

// Room beside a segment's image, the least width of a segment, and the
// corner radius that joined segments square off.
constexpr float kImagePadding = 8;
// Also the width of a segment without an image, so an empty one still shows as a button.
constexpr float kLeastSegmentWidth = 28;
// How far a bevel runs on beneath its neighbour in VLCoreUIDrawSegmentedView before the clip cuts
// it off.
constexpr int kJoinOverlap = 8;

// Never freed: the images live as long as the process (a PDF document
// ended after the application would stop Qt's threads too late).
std::map<std::string, std::unique_ptr<VLImage>>& ImageCache() {
    static auto* cache = new std::map<std::string, std::unique_ptr<VLImage>>;
    return *cache;
}

// The system's template images are the desktop's icons of the same meaning:
// the icon theme's (its symbolic form first), else the bundle's own where
// the style has none that means the same (so that no two buttons look
// alike), else the style's.
struct SystemImage {
    const char* name;
    // Tried in order, the symbolic form first because it can take the text colour.
    const char* themeIcons[2];
    QStyle::StandardPixmap fallback;
    // Set for the two entries that share the style's SP_FileDialogInfoView, which would otherwise
    // look the same on a desktop without theme icons.
    const char* bundleFallback = nullptr;
};
constexpr SystemImage kSystemImages[] = {
    {"NSGoLeftTemplate", {"go-previous-symbolic", "go-previous"}, QStyle::SP_ArrowBack},
    {"NSGoRightTemplate", {"go-next-symbolic", "go-next"}, QStyle::SP_ArrowForward},
    {"NSIconViewTemplate", {"view-grid-symbolic", "view-list-icons"}, QStyle::SP_FileDialogListView},
    {"NSListViewTemplate", {"view-list-symbolic", "view-list-details"}, QStyle::SP_FileDialogDetailedView},
    {"NSColumnViewTemplate",
     {"view-dual-symbolic", "view-split-left-right"},
     QStyle::SP_FileDialogContentsView},
    {"NSFlowViewTemplate",
     {"view-paged-symbolic", "view-preview"},
     QStyle::SP_FileDialogInfoView,
     "CoverFlowTemplate.svg"},
    {"NSQuickLookTemplate",
     {"view-reveal-symbolic", "document-preview"},
     QStyle::SP_FileDialogInfoView,
     "QuickLookTemplate.svg"},
    {"NSAddTemplate", {"list-add-symbolic", "list-add"}, QStyle::SP_FileDialogNewFolder},
    {"NSStopProgressTemplate", {"process-stop-symbolic", "process-stop"}, QStyle::SP_BrowserStop},
    {"NSRefreshTemplate", {"view-refresh-symbolic", "view-refresh"}, QStyle::SP_BrowserReload},
};

// The icon, and whether it is a shape to draw in the text colour (the
// theme's symbolic icons are); the others keep their colours.
QIcon SystemImageIcon(const std::string& name, bool& tinted) {
    for (const SystemImage& image : kSystemImages) {
        if (name != image.name)
            continue;
        for (const char* themeName : image.themeIcons)
            if (QIcon::hasThemeIcon(QString::fromLatin1(themeName))) {
                // The suffix decides the drawing: "go-previous-symbolic" is recoloured,
                // "go-previous" keeps its own colours.
                tinted = QByteArray(themeName).endsWith("-symbolic");
                return QIcon::fromTheme(QString::fromLatin1(themeName));
            }
        if (image.bundleFallback != nullptr) {
            const std::string path = VLResourcePath(image.bundleFallback);
            if (!path.empty()) {
                tinted = true; // a shape in the text's colour, as the symbolic icons are
                return QIcon(QString::fromStdString(path));
            }
        }
        tinted = false;
        return QApplication::style() != nullptr ? QApplication::style()->standardIcon(image.fallback)
                                                : QIcon();
    }
    // The name is not in the table. ImageNamed reads the null icon as "no such image".
    return QIcon();
}

// Returns a pointer the cache owns, the same one for each later call with that name. Only
// successes are stored, so a name that found nothing is searched for again next time. A bundle
// resource takes precedence over a system image of the same name.
VLImageRef ImageNamed(const std::string& name) {
    auto found = ImageCache().find(name);
    if (found != ImageCache().end())
        return found->second.get();
    std::string path = VLResourcePath(name);
    if (path.empty()) {
        bool tinted = true;
        QIcon icon = SystemImageIcon(name, tinted);
        if (icon.isNull())
            return nullptr;
        auto image = std::make_unique<VLImage>();
        image->icon = icon;
        image->tinted = tinted;
        // An icon from the theme or style has no single natural size, so system images are laid
        // out at 16 by 16 points.
        image->size = QSizeF(16, 16);
        // The pointer is taken before the move, which leaves image empty; the object itself stays
        // where it is.
        VLImageRef made = image.get();
        ImageCache()[name] = std::move(image);
        return made;
    }
    auto image = std::make_unique<VLImage>();
    QString file = QString::fromStdString(path);
    if (file.endsWith(".pdf", Qt::CaseInsensitive)) {
        image->pdf = std::make_unique<QPdfDocument>();
        if (image->pdf->load(file) != QPdfDocument::Error::None || image->pdf->pageCount() < 1)
            return nullptr;
        image->size = image->pdf->pagePointSize(0);
    } else {
        // The reader supplies the file's own size for layout; the icon does the rendering at
        // whatever size is needed later.
        QSize size = QImageReader(file).size();
        image->icon = QIcon(file);
        if (image->icon.isNull() || !size.isValid())
            return nullptr;
        image->size = QSizeF(size);
    }
    // An empty size would leave nothing to lay out or draw, so the image is refused before it
    // reaches the cache.
    if (image->size.isEmpty())
        return nullptr;
    VLImageRef made = image.get();
    ImageCache()[name] = std::move(image);
    return made;
}

QStyle* Style() {
    return QApplication::style();
}

// The sign is tested before the conversion to size_t, which would turn -1 into a huge index.
bool Valid(VLSegmentedControlRef control, SInt32 segment) {
    return control != nullptr && segment >= 0 && size_t(segment) < control->segments.size();
}

// The segment must already be valid, as it is indexed unchecked. A common width overrides
// everything, even the least width. Otherwise a 16-point image gives 16 + 2 * 8 = 32, while a
// 10-point one gives 26 and is raised to 28.
float SegmentWidth(VLSegmentedControlRef control, SInt32 segment) {
    if (control->width > 0)
        return control->width;
    VLImageRef image = control->segments[size_t(segment)].image;
    float natural = image != nullptr ? float(image->size.width()) + 2 * kImagePadding : 0;
    return std::max(natural, kLeastSegmentWidth);
}

// Takes the taller of a line of text and the tallest image, then lets the style add its
// push-button margins. An empty control therefore still has a height.
float IdealHeight(VLSegmentedControlRef control) {
    float content = float(QFontMetricsF(QApplication::font()).height());
    for (const VLSegment& segment : control->segments)
        if (segment.image != nullptr)
            content = std::max(content, float(segment.image->size.height()));
    QStyleOptionButton option;
    option.rect = QRect(0, 0, 40, int(std::ceil(content)));
    option.palette = QApplication::palette();
    QSize size = Style()->sizeFromContents(QStyle::CT_PushButton, &option, option.rect.size(), nullptr);
    return float(size.height());
}

QColor ImageColour(bool enabled, bool highlighted) {
    QPalette palette = QApplication::palette();
    QColor colour = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // Pressed images are darkened: a factor of 150 divides the colour's brightness by 1.5.
    return highlighted ? colour.darker(150) : colour;
}

// The template image in that colour, centred in the rectangle, rendered at
// the pixels the painter draws it at.
void DrawTemplate(QPainter* painter, VLImageRef image, const QRectF& rect, const QColor& colour) {
    if (image == nullptr)
        return;
    QTransform t = painter->worldTransform();
    double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // The length of each transformed axis gives the scale even under rotation, and the larger one
    // is used to keep the picture sharp. With a painter scaled by 2 on a device of ratio 1, a
    // 16-point image is rendered 32 pixels wide.
    double scale = std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22())) * ratio;
    // Rounded up and held to at least 1, so that a tiny scale does not ask for an empty picture.
    QSize pixels(std::max(1, int(std::ceil(image->size.width() * scale))),
                 std::max(1, int(std::ceil(image->size.height() * scale))));
    QImage picture = image->Render(pixels).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return;
    if (image->tinted) {
        // The inner painter lives only in this block, so it has finished with the picture before
        // the picture is drawn below.
        QPainter tint(&picture);
        // SourceIn keeps the picture's alpha and replaces its colour, so soft edges stay soft.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(picture.rect(), colour);
    }
    // Rounding the origin avoids blur from half-point offsets: a 16-point image in a 28-point cell
    // at x 0 starts at 6, in a 29-point cell at 7 rather than 6.5.
    QPointF origin(std::round(rect.x() + (rect.width() - image->size.width()) / 2),
                   std::round(rect.y() + (rect.height() - image->size.height()) / 2));
    painter->drawImage(QRectF(origin, image->size), picture);
}

} // namespace

extern "C" {

VLSegmentedControlRef VLCoreUICreateSegmentedView(VLRect frame) {
    auto* control = new VLSegmentedControl;
    control->frame = frame;
    return control;
}

void VLCoreUIDestroySegmentedView(VLSegmentedControlRef control) {
    delete control;
}

void VLCoreUISetSegmentCount(VLSegmentedControlRef control, SInt32 count) {
    if (control == nullptr)
        return;
    control->segments.resize(size_t(std::max<SInt32>(count, 0)));
    // With segment 2 selected, shrinking from 3 to 2 leaves nothing selected instead of an index
    // past the end.
    if (control->selected >= SInt32(control->segments.size()))
        control->selected = -1;
}

// The old image is replaced even when the lookup fails, so an unknown name clears the segment. The
// cache keeps the previous image.
void VLCoreUISetSegmentContent(VLSegmentedControlRef control, SInt32 segment, CFStringRef imageName) {
    if (Valid(control, segment))
        control->segments[size_t(segment)].image =
            imageName != nullptr ? ImageNamed(VLUtf8(imageName)) : nullptr;
}

void VLCoreUISetSegmentEnabled(VLSegmentedControlRef control, SInt32 segment, Boolean enabled) {
    if (Valid(control, segment))
        control->segments[size_t(segment)].enabled = enabled;
}

void VLCoreUISetSegmentWidth(VLSegmentedControlRef control, float width) {
    // Ignored while there are no segments; the count has to be set first. A negative width becomes
    // 0, which means natural widths.
    if (control != nullptr && !control->segments.empty())
        control->width = std::max(width, 0.0f);
}

void VLCoreUISelectSegment(VLSegmentedControlRef control, SInt32 segment) {
    // An index outside the count leaves the earlier selection alone, so passing -1 does not
    // deselect.
    if (Valid(control, segment))
        control->selected = segment;
}

VLSize VLCoreUIGetIdealSize(VLSegmentedControlRef control) {
    if (control == nullptr)
        return VLSize{0, 0};
    float width = 0;
    for (SInt32 i = 0; i < SInt32(control->segments.size()); i++)
        width += SegmentWidth(control, i);
    // Only the frame's size is updated; its origin stays as given at creation.
    control->frame.width = width;
    control->frame.height = IdealHeight(control);
    return VLSize{control->frame.width, control->frame.height};
}

// Adds up the widths of the segments before this one, starting at the frame's left edge. The
// frame's own width is not consulted, so segments are neither stretched nor squeezed to fit it. An
// invalid segment gives an empty rectangle at the frame's origin.
VLRect VLCoreUIRectForSegment(VLSegmentedControlRef control, SInt32 segment, VLRect frame) {
    if (!Valid(control, segment))
        return VLRect{frame.x, frame.y, 0, 0};
    float x = frame.x;
    for (SInt32 i = 0; i < segment; i++)
        x += SegmentWidth(control, i);
    return VLRect{x, frame.y, SegmentWidth(control, segment), frame.height};
}

void VLCoreUIDrawSegmentedView(VLSegmentedControlRef control, VLRect frame, CGContextRef context) {
    QPainter* painter = CGContextGetPainter(context);
    if (control == nullptr || painter == nullptr)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPalette palette = QApplication::palette();
    SInt32 count = SInt32(control->segments.size());
    for (SInt32 i = 0; i < count; i++) {
        const VLSegment& segment = control->segments[size_t(i)];
        VLRect r = VLCoreUIRectForSegment(control, i, frame);
        QRectF cell(r.x, r.y, r.width, r.height);
        // Each segment is a push-button bevel whose inner ends run on under
        // the neighbours and are cut off there, so the row reads as one
        // button with square joins.
        QStyleOptionButton option;
        option.palette = palette;
        // Only inner ends are extended: of three 40-point segments from x 0, the middle one is
        // styled from 32 to 88 but shows only from 40 to 80.
        option.rect =
            cell.toAlignedRect().adjusted(i > 0 ? -kJoinOverlap : 0, 0, i < count - 1 ? kJoinOverlap : 0, 0);
        option.state = segment.enabled ? QStyle::State_Enabled : QStyle::State_None;
        if (control->selected == i)
            option.state |= QStyle::State_On | QStyle::State_Sunken;
        else
            option.state |= QStyle::State_Raised | QStyle::State_Off;
        // The state flag alone leaves the palette in its active group, so the group is switched as
        // well.
        if (!segment.enabled)
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        painter->save();
        // The clip has its own save and restore, so that it does not reach the separator, the
        // image or the next segment.
        painter->setClipRect(cell);
        Style()->drawControl(QStyle::CE_PushButtonBevel, &option, painter, nullptr);
        painter->restore();
        if (i > 0) {
            // The separator belongs to the segment on its right, so the first has none. The
            // half-point offset centres the one-point line on a pixel column at scale 1.
            painter->setPen(QPen(palette.color(QPalette::Dark), 1));
            painter->drawLine(QPointF(cell.left() + 0.5, cell.top() + 2),
                              QPointF(cell.left() + 0.5, cell.bottom() - 2));
        }
        DrawTemplate(painter, segment.image, cell, ImageColour(segment.enabled, false));
    }
    painter->restore();
}

VLImageRef VLCoreUIImageNamed(CFStringRef imageName) {
    if (imageName == nullptr)
        return nullptr;
    return ImageNamed(VLUtf8(imageName));
}

void VLCoreUIDrawRoundedTexturedButtonImageNamed(CGContextRef context, VLRect frame, CFStringRef imageName,
                                                 Boolean on, Boolean highlighted, Boolean enabled) {
    QPainter* painter = CGContextGetPainter(context);
    VLImageRef image = VLCoreUIImageNamed(imageName);
    if (painter == nullptr || image == nullptr)
        return;
    QColor colour = ImageColour(enabled, highlighted);
    // The highlight colour replaces the pressed shade as well, so a button that is on looks the
    // same pressed or not. A disabled one stays in the disabled colour even when on. Images that
    // are not tinted ignore the colour.
    if (on && enabled)
        colour = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    painter->save();
    DrawTemplate(painter, image, QRectF(frame.x, frame.y, frame.width, frame.height), colour);
    painter->restore();
}

} // extern "C"
