/*
 * Draws a row of covers and passes the user's choices back to the program through callbacks. The C
 * functions at the end change the delegate's item list and ask for a reload; a timer later lets
 * the view take a fresh copy of that list, whose items both sides share. Clicks, keys, wheel and
 * scroll bar meet in UserSelect, which moves the selection and tells the delegate, while
 * selections made by the program skip that notice. The view keeps a whole-number selection and a
 * fractional position apart, and a timer eases the second towards the first. Layout turns the
 * position into rectangles for both painting and hit testing.
 */
#include "VarnlodeKit/VLCoverFlow.h"

#include "HIToolbox/Drag.h"
#include "HIToolbox/Events.h"
#include "VarnlodeKit/VLBookmark.h"
#include "VarnlodeKit/VLResources.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// The largest side of a cover's picture, in pixels.
constexpr int kPictureSide = 256;
// Pictures other than JPEG are decoded whole, and only up to this many
// pixels (a tenth of a gigabyte at four bytes a pixel).
constexpr qint64 kLargestWholeDecode = 40'000'000;
// Degrees by which a cover one or more places from the front is turned; Layout scales it down for
// covers in between.
constexpr double kTurn = 55.0;

QString Text(CFStringRef text) {
    return QString::fromStdString(VLUtf8(text));
}

// The first of the names the user's icon theme has, else the bundle's own
// picture of that kind, as the lists draw it where the desktop has no icon
// theme.
QImage IconPicture(std::initializer_list<QString> themeNames, const char* bundleIcon) {
    QIcon icon;
    // Once a name has given an icon the later ones are passed over, so the order of the list is
    // the order of preference. Empty names are allowed because a MIME type may supply one.
    for (const QString& name : themeNames)
        if (icon.isNull() && !name.isEmpty())
            icon = QIcon::fromTheme(name);
    if (icon.isNull()) {
        const std::string path = VLResourcePath(bundleIcon);
        if (!path.empty())
            icon = QIcon(QString::fromStdString(path));
    }
    // Goes through a pixmap, which belongs to the main thread, so icons are made in PictureOf
    // itself and not in the thumbnail worker.
    return icon.isNull() ? QImage() : icon.pixmap(kPictureSide, kPictureSide).toImage();
}

QImage FolderPicture() {
    return IconPicture({QStringLiteral("folder")}, "GenericFolder.svg");
}

// The desktop's icon for the extension of the path (a generic document's
// without one).
QImage ExtensionPicture(const QString& path) {
    // Matching by extension looks only at the name, so this also works for paths that do not exist
    // on this machine.
    QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QString generic = QStringLiteral("text-x-generic");
    if (type.isDefault())
        return IconPicture({generic}, "GenericDocument.svg");
    return IconPicture({type.iconName(), type.genericIconName(), generic}, "GenericDocument.svg");
}

// A thumbnail of the regular file at the path, at most kPictureSide a
// side; null when it is no picture or too large to decode. Runs off the
// main thread.
QImage DecodeThumbnail(const QString& path) {
    // Keeps directories and special files such as pipes away from the reader.
    if (!QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path);
    // Applies the orientation stored in the file when it is read. The size asked for below is the
    // one before turning, which does no harm here because the limit is the same for both sides.
    reader.setAutoTransform(true);
    // Read from the header without decoding the picture. A format that cannot tell its size gives
    // an invalid one, and the cover then keeps its icon.
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    // Only JPEG decodes straight to a smaller size; other formats decode
    // whole first, so a huge one is refused before it takes the memory.
    bool scaledDecode = reader.format() == "jpeg" || reader.format() == "jpg";
    // Widened to 64 bits before multiplying, since 50000 x 50000 would overflow an int. A picture
    // of 8000 x 5000 is exactly at the limit and still passes.
    if (!scaledDecode && qint64(size.width()) * size.height() > kLargestWholeDecode)
        return QImage();
    // Set only for pictures over the limit, so small ones are not enlarged: 4000 x 3000 is decoded
    // as 256 x 192, while 100 x 80 stays as it is.
    if (scaledDecode && (size.width() > kPictureSide || size.height() > kPictureSide))
        reader.setScaledSize(size.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Reduces the formats that had to be decoded whole; a JPEG scaled by the reader already fits.
    if (image.width() > kPictureSide || image.height() > kPictureSide)
        image = image.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The lower part of the picture mirrored, from a third of full strength to
// nothing; remade only when the picture changed.
const QImage& ReflectionOf(VLCoverFlowItem& item) {
    // The cache key changes when another image is assigned, so the reflection of an icon is
    // dropped once the thumbnail takes its place. The picture must not be null; paintEvent tests
    // that before calling.
    if (item.reflectionOf == item.image.cacheKey() && !item.reflection.isNull())
        return item.reflection;
    // A picture 256 high gives 89 rows. The minimum of one matters for pictures under 3 pixels
    // high, where the division gives 0.
    int rows = std::max(1, item.image.height() * 35 / 100);
    // After the flip the bottom row comes first, so copying from the top takes the lower part of
    // the picture. The conversion provides an alpha channel, which the fade below needs.
    QImage mirror = item.image.mirrored(false, true)
                        .copy(0, 0, item.image.width(), rows)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter fade(&mirror);
    // This mode keeps the pixels already there and multiplies them by the alpha of what is
    // painted, so only the ramp's alpha counts and not its black: 90 of 255 at the top, 0 at the
    // bottom.
    fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient ramp(0, 0, 0, rows);
    ramp.setColorAt(0, QColor(0, 0, 0, 90));
    ramp.setColorAt(1, QColor(0, 0, 0, 0));
    fade.fillRect(mirror.rect(), ramp);
    // Ends painting before the image is stored, so the item shares finished pixels.
    fade.end();
    item.reflection = mirror;
    item.reflectionOf = item.image.cacheKey();
    return item.reflection;
}

// A URL without a scheme counts as not a file. The URL and the scheme come from Copy functions and
// are released here on each path.
bool IsFileURL(CFDictionaryRef bookmark) {
    CFURLRef url = VLBookmarkCopyURL(bookmark);
    if (url == nullptr)
        return false;
    CFStringRef scheme = CFURLCopyScheme(url);
    bool file = scheme != nullptr && CFStringCompare(scheme, CFSTR("file"), kCFCompareCaseInsensitive) == 0;
    if (scheme != nullptr)
        CFRelease(scheme);
    CFRelease(url);
    return file;
}

bool IsListing(CFDictionaryRef bookmark) {
    // The code comes from a Get function, so unlike the copied path or URL elsewhere it is not
    // released. The endings are compared with case.
    QString code = Text(VLBookmarkGetBookmarkCode(bookmark));
    return code.endsWith(QLatin1String("LI")) || code.endsWith(QLatin1String("LD"));
}

} // namespace

// An item owns one reference to each of the three, and they stay null for an item made without a
// bookmark, which CFRelease would not accept. Share items through VLCoverFlowItemPtr: a plain copy
// of the struct would release the same references twice.
VLCoverFlowItem::~VLCoverFlowItem() {
    for (CFTypeRef owned : {CFTypeRef(bookmark), CFTypeRef(title), CFTypeRef(subtitle)})
        if (owned != nullptr)
            CFRelease(owned);
}

// "file 9" comes before "File 10". A missing title compares as an empty one, and so comes first
// when ascending.
int CompareCoverFlowItems(const VLCoverFlowItem& a, const VLCoverFlowItem& b, int context) {
    // A file manager's order: case ignored, digit runs by value.
    CFComparisonResult order =
        CFStringCompare(a.title != nullptr ? a.title : CFSTR(""), b.title != nullptr ? b.title : CFSTR(""),
                        kCFCompareCaseInsensitive | kCFCompareNumerically | kCFCompareLocalized);
    return context == 1 ? int(order) : -int(order);
}

// --- The strip ----------------------------------------------------------------

VLCoverFlowView::VLCoverFlowView(VLCoverFlowDelegate* owner) : delegate(owner) {
    setObjectName(QStringLiteral("vl-cover-flow"));
    setAccessibleName(QStringLiteral("Cover Flow"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    motion = new QTimer(this);
    // Milliseconds, so roughly 60 steps a second while the strip moves.
    motion->setInterval(16);
    motion->callOnTimeout(this, [this] { Step(); });
    bar = new QScrollBar(Qt::Horizontal, this);
    bar->setAccessibleName(QStringLiteral("Covers"));
    bar->setRange(0, 0);
    bar->setPageStep(1);
    // Code here that sets the bar itself blocks its signals first, so what arrives is the user's
    // scrolling and is reported to the program.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) { UserSelect(value); });
}

// After Detach the pointer is null, and the delegate, which may be gone by then, is not touched.
VLCoverFlowView::~VLCoverFlowView() {
    if (delegate != nullptr)
        delegate->SetView(nullptr);
}

void VLCoverFlowView::SelectIdentifier(UInt32 identifier) {
    for (int i = 0; i < Count(); i++)
        if (covers[size_t(i)]->identifier == identifier) {
            // Cancels a wish left by an earlier call for a cover not yet shown; otherwise the next
            // reload would move the selection back to it.
            wantedPending = false;
            SetSelectedIndex(i);
            return;
        }
    // A cover added in this pass: selected when the strip reloads.
    wanted = identifier;
    wantedPending = true;
}

void VLCoverFlowView::ReloadData() {
    reloads++;
    // The identifier to keep is read from the old covers, so this must come before they are
    // replaced. A pending wish takes precedence over the present selection.
    bool hadSelection = wantedPending || (selected >= 0 && selected < Count());
    UInt32 wasSelected = wantedPending ? wanted : hadSelection ? covers[size_t(selected)]->identifier : 0;
    wantedPending = false;
    covers = delegate != nullptr ? delegate->Items() : std::vector<VLCoverFlowItemPtr>();
    // The selection follows its identifier, not its index, because additions and sorting shift the
    // covers. If the cover is gone the old index is clamped: with the last of five removed, 4
    // becomes 3. With nothing selected before, -1 becomes 0, so a first load selects the first
    // cover; an empty strip ends at -1.
    int index = -1;
    if (hadSelection)
        for (int i = 0; i < Count(); i++)
            if (covers[size_t(i)]->identifier == wasSelected) {
                index = i;
                break;
            }
    if (index < 0 && !covers.empty())
        index = std::clamp(selected, 0, Count() - 1);
    selected = index;
    // The inner maximum keeps the upper bound from falling below the lower one when there are no
    // covers, which std::clamp does not permit.
    position = std::clamp(position, 0.0, std::max(0.0, double(Count() - 1)));
    {
        // Changing the range can change the value too, and either would otherwise reach UserSelect
        // and be reported as the user's choice.
        QSignalBlocker quiet(bar);
        bar->setRange(0, std::max(0, Count() - 1));
        bar->setValue(std::max(0, selected));
    }
    bar->setEnabled(Count() > 1);
    if (selected >= 0 && std::abs(position - selected) > 1e-3)
        motion->start();
    update();
}

// Changes only the target. The position is left where it is and Step brings it over, so a second
// call during a move simply bends the motion to the new cover. An index out of range is ignored.
void VLCoverFlowView::SetSelectedIndex(int index) {
    if (index < 0 || index >= Count())
        return;
    selected = index;
    {
        QSignalBlocker quiet(bar);
        bar->setValue(index);
    }
    if (std::abs(position - index) > 1e-3)
        motion->start();
    update();
}

bool VLCoverFlowView::IsAnimating() const {
    return motion->isActive();
}

// Callers may pass an index one past either end, as the keys and the wheel do; it is dropped here.
// The present selection is dropped too, so the program hears of a cover only when it changes. The
// selection is set before the callback runs, and a program that selects from there causes no
// second notice.
void VLCoverFlowView::UserSelect(int index) {
    if (index < 0 || index >= Count() || index == selected)
        return;
    SetSelectedIndex(index);
    if (delegate != nullptr)
        delegate->DidSelect(index);
}

void VLCoverFlowView::Step() {
    // The covers may all have been removed while the strip was moving.
    if (selected < 0) {
        motion->stop();
        return;
    }
    // Each step covers 22 percent of what is left. A move of one cover takes 23 steps, about 0.4
    // seconds, and a move of 100 covers only 41.
    double gap = selected - position;
    // Eased: a long way goes fast, the last cover settles gently.
    position += gap * 0.22;
    if (std::abs(selected - position) < 0.004) {
        // Easing alone would only approach the target, so the last bit is closed exactly and the
        // timer can stop.
        position = selected;
        motion->stop();
    }
    update();
}

std::vector<VLCoverFlowView::Placement> VLCoverFlowView::Layout() const {
    std::vector<Placement> out;
    if (covers.empty())
        return out;
    // The scroll bar's height is taken off, so the covers are sized for the space above it.
    double w = width(), h = height() - bar->height();
    // In a strip 600 wide with 300 above the bar, the side is the smaller of 156 and 180, so 156.
    // The minimum of 16 also keeps the spacing, a divisor below, above zero.
    double side = std::max(16.0, std::min(h * 0.52, w * 0.3));
    double top = std::max(4.0, h * 0.08);
    double centre = w / 2;
    double near = side * 0.72, spacing = side * 0.28;
    // Counts the covers that fit between the centre and an edge, plus two for those partly visible
    // or on the move. In the 600 wide strip that is 5 + 2 = 7, so at position 10 only covers 3 to
    // 17 are placed, however many there are.
    int reach = int(std::ceil((centre - near) / spacing)) + 2;
    int first = std::max(0, int(std::floor(position)) - reach);
    int last = std::min(Count() - 1, int(std::ceil(position)) + reach);
    for (int i = first; i <= last; i++) {
        double d = i - position;
        // The first neighbour stands further off than the later ones are from each other: with a
        // side of 156, one place is 112.3 and two places 156. Both formulas agree at one place, so
        // a moving cover does not jump there.
        double offset = std::abs(d) <= 1 ? d * near : (d > 0 ? 1 : -1) * (near + (std::abs(d) - 1) * spacing);
        // Covers on the right turn by a negative angle and those on the left by a positive one.
        // Halfway to the front the turn is 27.5 degrees, at the front 0.
        double turn = -std::clamp(d, -1.0, 1.0) * kTurn;
        out.push_back(Placement{i, QRectF(centre + offset - side / 2, top, side, side), turn, std::abs(d)});
    }
    // The far ones first: the front cover is drawn over its neighbours.
    std::sort(out.begin(), out.end(),
              [](const Placement& a, const Placement& b) { return a.depth > b.depth; });
    return out;
}

// Gives the whole square and not the fitted picture. During a long move the selected cover may
// still lie outside the range Layout places, and the result is then empty.
QRectF VLCoverFlowView::FrontCoverRect() const {
    for (const Placement& p : Layout())
        if (p.index == selected)
            return p.rect;
    return QRectF();
}

namespace {

// The calls take effect on a point in reverse order: the centre is moved to the origin, the turn
// is made there, and the centre is moved back. Without the two moves the cover would swing about
// the widget's left edge.
QTransform TurnAbout(const QRectF& rect, double turn) {
    QTransform t;
    t.translate(rect.center().x(), rect.center().y());
    t.rotate(turn, Qt::YAxis);
    t.translate(-rect.center().x(), -rect.center().y());
    return t;
}

// Where the picture sits in its cover's square: fitted, on the bottom.
QRectF PictureRect(const QImage& image, const QRectF& square) {
    if (image.isNull())
        return square;
    // Small pictures are enlarged as well as large ones reduced. In a square of 156, a picture of
    // 256 x 192 becomes 156 x 117 and leaves 39 free above it.
    QSizeF size = QSizeF(image.size()).scaled(square.size(), Qt::KeepAspectRatio);
    return QRectF(square.center().x() - size.width() / 2, square.bottom() - size.height(), size.width(),
                  size.height());
}

} // namespace

// Goes through the covers from front to back, the reverse of the drawing order, so the one seen on
// top wins. The point is mapped back through the cover's turn and tested against the flat square,
// which includes the free space above a wide picture. Gives -1 when no cover is hit.
int VLCoverFlowView::CoverAt(QPointF point) const {
    std::vector<Placement> placed = Layout();
    for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
        bool invertible = false;
        QTransform inverse = TurnAbout(p->rect, p->turn).inverted(&invertible);
        if (invertible && p->rect.contains(inverse.map(point)))
            return p->index;
    }
    return -1;
}

const QImage& VLCoverFlowView::PictureOf(const VLCoverFlowItemPtr& item) {
    if (item->imageRequested)
        return item->image;
    // Set before the work starts, so repainting neither looks the icon up again nor queues a
    // second decode, even when no picture was found.
    item->imageRequested = true;
    CFStringRef pathText = VLBookmarkCopyPath(item->bookmark);
    QString path = Text(pathText);
    if (pathText != nullptr)
        CFRelease(pathText);
    if (item->bookmark != nullptr && IsFileURL(item->bookmark)) {
        item->image = QFileInfo(path).isDir() ? FolderPicture() : ExtensionPicture(path);
        // The thumbnail replaces the icon when it is ready; an item gone
        // by then, or a strip, is left alone.
        std::weak_ptr<VLCoverFlowItem> weak = item;
        // The worker only carries these two along. They are resolved in the queued call on the
        // main thread, so the worker neither keeps an item alive nor releases its CF objects, and
        // does not touch the widget.
        QPointer<VLCoverFlowView> strip(this);
        QThreadPool::globalInstance()->start([weak, strip, path] {
            QImage thumbnail = DecodeThumbnail(path);
            if (thumbnail.isNull())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, strip, thumbnail] {
                    // The new image has another cache key, which makes ReflectionOf build a new
                    // reflection at the next paint.
                    if (auto alive = weak.lock())
                        alive->image = thumbnail;
                    if (strip != nullptr)
                        strip->update();
                },
                Qt::QueuedConnection);
        });
    } else if (item->bookmark != nullptr && IsListing(item->bookmark)) {
        item->image = FolderPicture();
    } else {
        // Also reached by an item without a bookmark.
        item->image = ExtensionPicture(path);
    }
    return item->image;
}

void VLCoverFlowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPalette colours = palette();
    QColor background = colours.color(QPalette::Base);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, background);
    // A light background gets darker towards the bottom and a dark one lighter, so the shading
    // shows in both kinds of palette.
    fill.setColorAt(1, background.lightness() > 128 ? background.darker(112) : background.lighter(135));
    painter.fillRect(rect(), fill);

    // Pictures are requested here, so a cover that has not come near the front costs no icon or
    // decode. The opacity below is full up to one place from the front, 0.76 at three places, and
    // stays at 0.25 from 7.25 places on.
    for (const Placement& p : Layout()) {
        const VLCoverFlowItemPtr& item = covers[size_t(p.index)];
        const QImage& picture = PictureOf(item);
        QRectF target = PictureRect(picture, p.rect);
        painter.save();
        // Combined with the transform already set, not put in its place; the picture, reflection
        // and focus frame of this cover are all turned together until restore.
        painter.setTransform(TurnAbout(p.rect, p.turn), true);
        // Covers further away fade into the background.
        painter.setOpacity(std::clamp(1.0 - (p.depth - 1) * 0.12, 0.25, 1.0));
        if (picture.isNull())
            painter.fillRect(target, colours.color(QPalette::Mid));
        else
            painter.drawImage(target, picture);
        // The reflection: the picture upside down under it, fading out.
        if (!picture.isNull()) {
            const QImage& mirror = ReflectionOf(*item);
            // The same share as the rows ReflectionOf takes, so the mirrored part keeps the
            // proportions of the picture.
            double height = target.height() * 0.35;
            painter.drawImage(QRectF(target.left(), target.bottom() + 1, target.width(), height), mirror);
        }
        if (p.index == selected && hasFocus()) {
            painter.setPen(QPen(colours.color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(target.adjusted(-2, -2, 2, 2));
        }
        painter.restore();
    }

    if (selected >= 0 && selected < Count()) {
        const VLCoverFlowItemPtr& item = covers[size_t(selected)];
        QRectF front = Layout().empty() ? QRectF() : FrontCoverRect();
        // Starts just below the reflection, which takes up to 0.35 of the side.
        double y = front.bottom() + front.height() * 0.38;
        double bottom = height() - bar->height() - 2;
        QFont titleFont = font();
        titleFont.setBold(true);
        QFontMetricsF titleMetrics(titleFont), metrics(font());
        // In a low strip the two lines move up over the reflection and do not run into the scroll
        // bar.
        y = std::min(y, bottom - titleMetrics.height() - metrics.height());
        painter.setFont(titleFont);
        painter.setPen(colours.color(QPalette::Text));
        QString title = titleMetrics.elidedText(Text(item->title), Qt::ElideMiddle, width() - 20);
        painter.drawText(QRectF(10, y, width() - 20, titleMetrics.height()),
                         Qt::AlignHCenter | Qt::TextSingleLine, title);
        painter.setFont(font());
        painter.setPen(colours.color(QPalette::PlaceholderText));
        QString subtitle = metrics.elidedText(Text(item->subtitle), Qt::ElideMiddle, width() - 20);
        painter.drawText(QRectF(10, y + titleMetrics.height(), width() - 20, metrics.height()),
                         Qt::AlignHCenter | Qt::TextSingleLine, subtitle);
    }
}

void VLCoverFlowView::resizeEvent(QResizeEvent*) {
    int thickness = bar->sizeHint().height();
    // Two thirds of the width, starting at one sixth, which centres the bar.
    bar->setGeometry(width() / 6, height() - thickness - 2, width() * 2 / 3, thickness);
}

// A handled key is accepted even when the selection is already at the end, so it does not travel
// on to the host. Other keys return before that and get the default treatment.
void VLCoverFlowView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        UserSelect(selected - 1);
        break;
    case Qt::Key_Right:
        UserSelect(selected + 1);
        break;
    case Qt::Key_Home:
        UserSelect(0);
        break;
    case Qt::Key_End:
        UserSelect(Count() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (delegate != nullptr && selected >= 0)
            delegate->DoubleClicked(selected);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void VLCoverFlowView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    pressPoint = event->position();
    int index = CoverAt(event->position());
    // Worked out before UserSelect changes the selection, so a press that brings a side cover to
    // the front does not also begin a drag.
    pressOnFront = index >= 0 && index == selected && event->button() == Qt::LeftButton;
    if (index >= 0 && index != selected)
        UserSelect(index);
}

void VLCoverFlowView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressOnFront || !(event->buttons() & Qt::LeftButton) ||
        (event->position() - pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared first, so further movement during the same press does not start a second drag.
    pressOnFront = false;
    if (delegate == nullptr || selected < 0)
        return;
    DragRef drag = nullptr;
    PasteboardRef pasteboard = nullptr;
    if (NewDrag(&drag) != noErr)
        return;
    if (GetDragPasteboard(drag, &pasteboard) == noErr && delegate->WriteItems({selected}, pasteboard) > 0) {
        // The drag starts where the button went down, not where the pointer is after passing the
        // threshold.
        QPoint global = mapToGlobal(pressPoint.toPoint());
        EventRecord start{};
        start.what = mouseDown;
        // The vertical coordinate comes first in this Point.
        start.where = Point{SInt16(global.y()), SInt16(global.x())};
        start.modifiers = EventModifiers(GetCurrentKeyModifiers());
        TrackDrag(drag, &start, nullptr);
    }
    // Reached whether or not the drag was tracked, since NewDrag succeeded.
    DisposeDrag(drag);
}

void VLCoverFlowView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The strip may have moved since the first click, so the test uses the layout of this moment:
    // the cover under the pointer must be the selected one.
    int index = CoverAt(event->position());
    if (index >= 0 && index == selected && delegate != nullptr)
        delegate->DoubleClicked(index);
}

void VLCoverFlowView::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->angleDelta();
    // The axis with the larger movement decides, and only its sign is used: each event moves one
    // cover, whatever its size. A negative value goes to the next cover, a positive one to the
    // previous.
    int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    if (step != 0)
        UserSelect(selected + (step < 0 ? 1 : -1));
    event->accept();
}

// --- The delegate -----------------------------------------------------------------

VLCoverFlowDelegate::VLCoverFlowDelegate(const CoverFlowItemCallbacks& given, void* data,
                                         VLCoverFlowView* strip)
    : callbacks(given), view(strip), userData(data) {}

// The timer has no parent and its callback holds this object, so it must be deleted here. The
// strip may live on in its host and is told to forget the delegate.
VLCoverFlowDelegate::~VLCoverFlowDelegate() {
    delete reloadTimer;
    if (view != nullptr)
        view->Detach();
}

void VLCoverFlowDelegate::Sort() {
    int context = sortAscending ? 1 : 0;
    // Being stable, this keeps covers with equal titles in the order they had, in both directions.
    std::stable_sort(items.begin(), items.end(),
                     [context](const VLCoverFlowItemPtr& a, const VLCoverFlowItemPtr& b) {
                         return CompareCoverFlowItems(*a, *b, context) < 0;
                     });
}

void VLCoverFlowDelegate::AddItem(VLCoverFlowItemPtr item) {
    items.push_back(std::move(item));
    Sort();
}

// With three covers, an index of 9 appends and -1 puts the item first. The place lasts until the
// next Sort, which AddItem and SetSortProperty run.
void VLCoverFlowDelegate::InsertItem(VLCoverFlowItemPtr item, int index) {
    index = std::clamp(index, 0, int(items.size()));
    items.insert(items.begin() + index, std::move(item));
}

// Removes the first match only and leaves scheduling the reload to the caller.
void VLCoverFlowDelegate::RemoveItemWithIdentifier(UInt32 identifier) {
    auto found = std::find_if(items.begin(), items.end(), [identifier](const VLCoverFlowItemPtr& item) {
        return item->identifier == identifier;
    });
    if (found != items.end())
        items.erase(found);
}

// The identifier is passed on and not the index, because the strip may still show the list from
// before the last change. An identifier the delegate does not hold leaves the selection alone.
void VLCoverFlowDelegate::SelectItemWithIdentifier(UInt32 identifier) {
    for (size_t i = 0; i < items.size(); i++)
        if (items[i]->identifier == identifier) {
            if (view != nullptr)
                view->SelectIdentifier(identifier);
            return;
        }
}

void VLCoverFlowDelegate::SetSortProperty(UInt32 property, bool ascending) {
    if (property == sortProperty && ascending == sortAscending)
        return;
    sortProperty = property;
    sortAscending = ascending;
    Sort();
    ReloadData();
}

void VLCoverFlowDelegate::ReloadData() {
    if (reloadPending)
        return;
    reloadPending = true;
    if (reloadTimer == nullptr) {
        reloadTimer = new QTimer;
        reloadTimer->setSingleShot(true);
        reloadTimer->setInterval(0);
        reloadTimer->callOnTimeout([this] {
            // Cleared before the strip reloads, so a change made from then on can schedule another
            // pass.
            reloadPending = false;
            if (view != nullptr)
                view->ReloadData();
        });
    }
    reloadTimer->start();
}

void VLCoverFlowDelegate::Invalidate() {
    // The pending state stays set: no reload is scheduled any more.
    if (reloadTimer != nullptr)
        reloadTimer->stop();
}

// The index comes from the strip's own list, so it is checked against the items held now. A
// callback the program left null is skipped.
void VLCoverFlowDelegate::DidSelect(int index) {
    if (index >= 0 && size_t(index) < items.size() && callbacks.itemSelected != nullptr)
        callbacks.itemSelected(userData, items[size_t(index)]->identifier);
}

void VLCoverFlowDelegate::DoubleClicked(int index) {
    if (index >= 0 && size_t(index) < items.size() && callbacks.itemDoubleClicked != nullptr)
        callbacks.itemDoubleClicked(userData, items[size_t(index)]->identifier);
}

// Erases from the highest index down, so the indexes still to come stay valid: {1, 3, 1} becomes
// 1, 3 and removes 3, then 1. Without dropping the duplicate, a second cover would go. The caller
// schedules the reload.
void VLCoverFlowDelegate::RemoveItemsAtIndexes(const std::vector<int>& indexes) {
    std::vector<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (auto i = sorted.rbegin(); i != sorted.rend(); ++i)
        if (*i >= 0 && size_t(*i) < items.size())
            items.erase(items.begin() + *i);
}

int VLCoverFlowDelegate::WriteItems(std::vector<int> indexes, PasteboardRef pasteboard) {
    int count = int(indexes.size());
    if (pasteboard == nullptr || PasteboardClear(pasteboard) != noErr ||
        (PasteboardSynchronize(pasteboard) & kPasteboardModified) != 0)
        return count;
    // Indexes {4, 1} are written as 1, then 4, which is the order on screen.
    std::sort(indexes.begin(), indexes.end());
    for (int i : indexes)
        if (i >= 0 && size_t(i) < items.size() && callbacks.addItemToPasteboard != nullptr)
            callbacks.addItemToPasteboard(userData, items[size_t(i)]->identifier, pasteboard);
    return count;
}

// --- The C interface ----------------------------------------------------------------

extern "C" {

void VLCoverFlowCreateView(const CoverFlowItemCallbacks* callbacks, void* userData, VLCoverFlowView** outView,
                           VLCoverFlowDelegate** outDelegate) {
    if (outView != nullptr)
        *outView = nullptr;
    if (outDelegate != nullptr)
        *outDelegate = nullptr;
    if (callbacks == nullptr || outView == nullptr || outDelegate == nullptr)
        return;
    // The two point at each other, so the delegate is made without a strip and linked once the
    // strip exists.
    auto* delegate = new VLCoverFlowDelegate(*callbacks, userData, nullptr);
    auto* view = new VLCoverFlowView(delegate);
    delegate->SetView(view);
    *outView = view;
    *outDelegate = delegate;
}

void VLCoverFlowDestroyView(VLCoverFlowView* view, VLCoverFlowDelegate* delegate) {
    // The strip may already have ended with its host: the delegate knows.
    VLCoverFlowView* live = delegate != nullptr ? delegate->View() : view;
    // Its destructor already detaches the strip; the call below does the work when a strip is
    // passed without a delegate.
    delete delegate;
    if (live != nullptr) {
        live->Detach();
        // A strip with a parent is left for that parent to delete. Otherwise deleteLater puts the
        // end off to the event loop, after any handler of the strip that is still running.
        if (live->parentWidget() == nullptr)
            live->deleteLater();
    }
}

void VLCoverFlowInvalidate(VLCoverFlowView*, VLCoverFlowDelegate* delegate) {
    if (delegate != nullptr)
        delegate->Invalidate();
}

void VLCoverFlowReloadData(VLCoverFlowView*, VLCoverFlowDelegate* delegate) {
    if (delegate != nullptr)
        delegate->ReloadData();
}

void VLCoverFlowAddItem(VLCoverFlowView*, VLCoverFlowDelegate* delegate, UInt32 identifier,
                        CFDictionaryRef bookmark) {
    if (delegate == nullptr)
        return;
    auto item = std::make_shared<VLCoverFlowItem>();
    item->identifier = identifier;
    // Anything that is not a dictionary is treated like a missing bookmark: the cover is added
    // with its identifier alone.
    if (bookmark != nullptr && CFGetTypeID(bookmark) == CFDictionaryGetTypeID()) {
        // The copy shields the item from later changes to a mutable dictionary. It and the two
        // strings below belong to the item, whose destructor releases them.
        item->bookmark = CFDictionaryCreateCopy(nullptr, bookmark);
        item->title = VLBookmarkCopyTitle(item->bookmark);
        item->subtitle = VLBookmarkCopyPath(item->bookmark);
    }
    delegate->AddItem(std::move(item));
    delegate->ReloadData();
}

void VLCoverFlowRemoveItem(VLCoverFlowView*, VLCoverFlowDelegate* delegate, UInt32 identifier) {
    if (delegate == nullptr)
        return;
    delegate->RemoveItemWithIdentifier(identifier);
    delegate->ReloadData();
}

void VLCoverFlowSelectItemWithIdentifier(VLCoverFlowView*, VLCoverFlowDelegate* delegate, UInt32 identifier) {
    if (delegate != nullptr)
        delegate->SelectItemWithIdentifier(identifier);
}

void VLCoverFlowSetSortProperty(VLCoverFlowView*, VLCoverFlowDelegate*, UInt32, Boolean) {}

} // extern "C"
