#include "browser/ListingItemPreview.h"

#include "HIToolbox/Appearance.h"
#include "app/ApplicationUtilities.h"
#include "browser/ListingItemData.h"
#include "browser/PaneUtilities.h"
#include "listingviews/IconView.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/ProtocolKinds.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace {

constexpr CGFloat kPreviewMargin = 12;      // above the picture, below it and below the last row
constexpr CGFloat kInset = 8;        // left of the labels, between the boxes, right of the values
constexpr CGFloat kRowGap = 2;       // between two rows
constexpr CGFloat kPicture = 128;    // the picture's square
constexpr CGFloat kUnbounded = 1000; // the boxes' height: the text decides
constexpr int kPicturePixels = 256;  // the picture made of a local file, for a pixel ratio of 2

// The picture made last of a local file, kept while the file stays the
// same: the column draws its preview on every exposure.
struct PictureCache {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};
    IconRef picture = nullptr;
    PreviewPicture kind = PreviewPicture::kIcon;
};
PictureCache gPictureCache;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Up to `limit` bytes from the start of the file; fewer at its end.
QByteArray ReadAtMost(int fd, SInt64 limit) {
    QByteArray bytes;
    bytes.resize(qsizetype(limit));
    qsizetype have = 0;
    while (have < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + have, size_t(bytes.size() - have), off_t(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

QIcon IconOf(IconRef icon) {
    return icon != nullptr ? IconRefQIcon(icon) : QIcon();
}

IconRef IconRefOfImage(const QImage& image) {
    IconRef made = nullptr;
    if (image.isNull() || CreateIconRefWithQIcon(QIcon(QPixmap::fromImage(image)), &made) != noErr)
        return nullptr;
    return made;
}

// A square picture of the picture size, transparent, to paint a page or a
// note on in points.
QImage NewPictureImage() {
    QImage image(kPicturePixels, kPicturePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(qreal(kPicturePixels) / kPicture);
    return image;
}

// The item's icon made smaller, with the note under it.
IconRef UnavailablePicture(IconRef icon) {
    QImage image = NewPictureImage();
    QPainter p(&image);
    const QIcon qicon = IconOf(icon);
    if (!qicon.isNull())
        qicon.paint(&p, QRect(20, 0, 88, 88));
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(127, 127, 127));
    CFStringRef note = CopyLocalizedText(CFSTR("Preview Not Available"));
    String255 text;
    CFStringToPascalString(note, text);
    if (note != nullptr)
        CFRelease(note);
    p.drawText(QRectF(0, 92, kPicture, kPicture - 92), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromUtf8(text.View().data(), qsizetype(text.View().size())));
    p.end();
    return IconRefOfImage(image);
}

// The first lines of a text on a small white page.
IconRef TextPicture(const QByteArray& head) {
    QString text = QString::fromUtf8(head);
    // Control characters of a hostile file would draw as boxes or move the
    // pen: only line breaks and tabs keep their meaning.
    for (QChar& c : text)
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t')
            c = u' ';
    QImage image = NewPictureImage();
    QPainter p(&image);
    const QRectF page(14, 0, kPicture - 28, kPicture);
    p.fillRect(page, Qt::white);
    p.setPen(QColor(170, 170, 170));
    p.drawRect(page.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = p.font();
    font.setPixelSize(6);
    p.setFont(font);
    p.setPen(Qt::black);
    const QRectF box = page.adjusted(5, 5, -5, -5);
    p.setClipRect(box);
    QTextOption layout(Qt::AlignLeft | Qt::AlignTop);
    layout.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    p.drawText(box, text, layout);
    p.end();
    return IconRefOfImage(image);
}

// The image scaled into the picture square, never enlarged; nil when the
// file is too large for a preview or its bytes do not decode within the
// bounds.
IconRef ImagePicture(int fd, SInt64 fileSize) {
    if (fileSize > kPreviewImageFileBytes)
        return nullptr;
    // Read through the descriptor already open: the name may be pointed at
    // another file meanwhile. One more byte than measured shows a file that
    // grew since; it is refused past the bound.
    QByteArray bytes = ReadAtMost(fd, std::min(fileSize, kPreviewImageFileBytes) + 1);
    if (bytes.size() > kPreviewImageFileBytes)
        return nullptr;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int((kPreviewImagePixels * 4) >> 20));
    const QSize size = reader.size();
    // The header's claim decides nothing but a refusal: the decoder's
    // allocation limit bounds what it really makes.
    if (!size.isValid() || SInt64(size.width()) * size.height() > kPreviewImagePixels)
        return nullptr;
    if (size.width() > kPicturePixels || size.height() > kPicturePixels)
        reader.setScaledSize(size.scaled(kPicturePixels, kPicturePixels, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return nullptr;
    image.setDevicePixelRatio(std::max(qreal(1), qreal(std::max(image.width(), image.height())) / kPicture));
    return IconRefOfImage(image);
}

// The picture of a local regular file, or nil to show the icon. `kind`
// says what was made.
IconRef LocalFilePicture(const FileInfo& info, IconRef icon, PreviewPicture& kind) {
    kind = PreviewPicture::kIcon;
    if (info.protocol != kProtocolFile)
        return nullptr;
    String2502 decoded(info.path);
    DecodePercentEscapes(decoded, CharSet());
    const std::string path(decoded.View());
    // A NUL would end the path early and name another file.
    if (path.empty() || path.find('\0') != std::string::npos)
        return nullptr;
    // Without blocking: a FIFO or a device under a file's name must not
    // hold the window up; only regular files are read.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    PictureCache& cache = gPictureCache;
    if (cache.picture != nullptr && cache.path == path && cache.device == st.st_dev &&
        cache.inode == st.st_ino && cache.size == st.st_size && cache.modified.tv_sec == st.st_mtim.tv_sec &&
        cache.modified.tv_nsec == st.st_mtim.tv_nsec) {
        kind = cache.kind;
        AcquireIconRef(cache.picture);
        return cache.picture;
    }
    const QByteArray head = ReadAtMost(fd.get(), kPreviewTextBytes);
    // The bytes decide first, as the decoder goes by them too; a name
    // decides only what its bytes do not show (a corrupt picture says
    // what it should have been by its name).
    const QMimeDatabase types;
    auto isImage = [](const QMimeType& type) {
        return type.name().startsWith(QLatin1String("image/")) &&
               QImageReader::supportedMimeTypes().contains(type.name().toLatin1());
    };
    QMimeType mime = types.mimeTypeForData(head);
    if (!isImage(mime))
        mime = types.mimeTypeForFileNameAndData(
            QString::fromUtf8(info.name.View().data(), qsizetype(info.name.View().size())), head);
    IconRef picture = nullptr;
    if (isImage(mime)) {
        picture = ImagePicture(fd.get(), SInt64(st.st_size));
        kind = PreviewPicture::kImage;
        if (picture == nullptr) {
            picture = UnavailablePicture(icon);
            kind = PreviewPicture::kUnavailable;
        }
    } else if (mime.inherits(QStringLiteral("text/plain")) && !head.contains('\0')) {
        picture = TextPicture(head);
        kind = PreviewPicture::kText;
    }
    if (picture == nullptr) {
        kind = PreviewPicture::kIcon;
        return nullptr;
    }
    if (cache.picture != nullptr)
        ReleaseIconRef(cache.picture);
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.modified = st.st_mtim;
    cache.picture = picture;
    cache.kind = kind;
    AcquireIconRef(picture);
    return picture;
}

CFStringRef NewPreviewCFString(const SafeString& text) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    return cf != nullptr ? cf : CFSTR("");
}

// The nine values of the item, each a new string.
struct PreviewValues {
    explicit PreviewValues(const FileInfo& info) {
        for (SInt32 row = 1; row <= kPreviewRowCount; row++)
            texts[size_t(row - 1)] = CopyListingPreviewValue(info, row);
    }
    ~PreviewValues() {
        for (CFStringRef text : texts)
            CFRelease(text);
    }
    PreviewValues(const PreviewValues&) = delete;
    PreviewValues& operator=(const PreviewValues&) = delete;
    std::array<CFStringRef, kPreviewRowCount> texts{};
};

CFStringRef PreviewLabel(SInt32 row) {
    CFStringRef label = GetTableCFString(kPreviewLabelsTable, row);
    return label != nullptr ? label : CFSTR("");
}

CGFloat OneLineWidth(const QString& text, const HIThemeTextInfo& info) {
    CFStringRef cf = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.utf16()),
                                                  CFIndex(text.size()));
    CGFloat width = 0;
    if (cf != nullptr) {
        HIThemeGetTextDimensions(cf, 0, &info, &width, nullptr, nullptr);
        CFRelease(cf);
    }
    return width;
}

// The value with a break opportunity (a zero-width space) between the
// characters of each part wider than the box, parts ending at blanks and
// after slashes: text wraps only between words, and a long name or path
// segment would otherwise run past the box instead of onto the next line.
// A new reference.
CFStringRef CopyWrappableValue(CFStringRef value, CGFloat width, const HIThemeTextInfo& info) {
    const CFIndex length = CFStringGetLength(value);
    std::u16string chars(size_t(length), u'\0');
    CFStringGetCharacters(value, CFRangeMake(0, length), reinterpret_cast<UniChar*>(chars.data()));
    const QString text = QString::fromStdU16String(chars);
    QString out;
    bool changed = false;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace() && (end == start || text.at(end - 1) != u'/'))
            end++;
        const QString part = text.mid(start, end - start);
        if (part.size() > 1 && OneLineWidth(part, info) > width) {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, part);
            qsizetype from = 0;
            for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
                out += part.mid(from, at - from);
                if (at < part.size())
                    out += QChar(0x200B);
                from = at;
            }
            changed = true;
        } else {
            out += part;
        }
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        start = end;
    }
    if (!changed) {
        CFRetain(value);
        return value;
    }
    CFStringRef made = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(out.utf16()),
                                                    CFIndex(out.size()));
    if (made == nullptr) {
        CFRetain(value);
        return value;
    }
    return made;
}

// One row at the running y: the label, then the value wrapped into its box;
// the row is as high as the value. Answers the y below the row.
CGFloat DrawPreviewRow(CFStringRef label, CFStringRef value, CGFloat labelWidth, const CGRect& rect,
                       CGFloat y, CGContextRef context) {
    HIThemeTextInfo labelInfo, valueInfo;
    GetPreviewLabelTextInfo(labelInfo);
    GetPreviewValueTextInfo(valueInfo);
    const CGFloat valueX = rect.origin.x + kInset + labelWidth + kInset;
    // A column narrower than the labels leaves the values one point: a
    // width of 0 would mean a single unbounded line.
    const CGFloat valueWidth = std::max(CGFloat(1), rect.size.width - labelWidth - 3 * kInset);
    if (context != nullptr) {
        HIRect labelBox = MakeCGRect(rect.origin.x + kInset, y, labelWidth, kUnbounded);
        CGContextSetGrayFillColor(context, 0.498, 1.0);
        HIThemeDrawTextBox(label, &labelBox, &labelInfo, context, kHIThemeOrientationNormal);
    }
    CFStringRef wrappable = CopyWrappableValue(value, valueWidth, valueInfo);
    CGFloat height = 0;
    HIThemeGetTextDimensions(wrappable, valueWidth, &valueInfo, nullptr, &height, nullptr);
    if (context != nullptr) {
        HIRect valueBox = MakeCGRect(valueX, y, valueWidth, kUnbounded);
        // The views' text colour: black on a light desktop, light on a dark one.
        HIThemeSetTextFill(kThemeTextColorBlack, kThemeStateActive, context);
        HIThemeDrawTextBox(wrappable, &valueBox, &valueInfo, context, kHIThemeOrientationNormal);
    }
    CFRelease(wrappable);
    return y + height;
}

HIShapeRef CreatePictureShape(const FileInfo& info, const CGRect& rect) {
    IconRef picture = CopyListingPreviewPicture(info);
    if (picture == nullptr)
        return nullptr;
    CGRect square = GetPreviewIconRect(rect);
    square.origin.x = std::round(square.origin.x);
    square.origin.y = std::round(square.origin.y);
    HIShapeRef shape = CreateIconRefShape(square, picture);
    ReleaseIconRef(picture);
    return shape;
}

} // namespace

void GetPreviewLabelTextInfo(HIThemeTextInfo& info) {
    info = HIThemeTextInfo{0,
                           kThemeStateActive,
                           kThemeSmallEmphasizedSystemFont,
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushTop,
                           0,
                           kHIThemeTextTruncationNone,
                           0,
                           false};
}

void GetPreviewValueTextInfo(HIThemeTextInfo& info) {
    info = HIThemeTextInfo{0,
                           kThemeStateActive,
                           kThemeSmallSystemFont,
                           kHIThemeTextHorizontalFlushLeft,
                           kHIThemeTextVerticalFlushTop,
                           0,
                           kHIThemeTextTruncationEnd,
                           100,
                           false};
}

CFStringRef CopyListingPreviewValue(const FileInfo& info, SInt32 row) {
    if (row == kPreviewDateRow) {
        CFStringRef date = CopyDateCFString(info.date);
        return date != nullptr ? date : CFSTR("");
    }
    static constexpr DataBrowserPropertyID kCellColumns[] = {
        kListingSizeColumn,  kListingKindColumn,   kListingPermissionsColumn, kListingOwnerColumn,
        kListingGroupColumn, kListingServerColumn, kListingPathColumn};
    String2502 text;
    if (row == kPreviewNameRow)
        text.Assign(info.name);
    else if (row > kPreviewDateRow && row <= kPreviewRowCount)
        ListingItemCellText(info, kCellColumns[row - kPreviewDateRow - 1], text);
    // Names, owners, hosts and paths come from servers: shown as the list
    // shows them, control and bidirectional characters escaped, so none
    // breaks its row or passes for another ("invoice<RLO>gpj.exe").
    CFStringRef shown = CreateItemLabel(text);
    return shown != nullptr ? shown : NewPreviewCFString(text);
}

CGRect GetPreviewIconRect(const CGRect& rect) {
    return CenterRectHorizontally(rect,
                                  MakeCGRect(rect.origin.x, rect.origin.y + kPreviewMargin, kPicture, kPicture));
}

CGFloat GetPreviewLabelWidth() {
    HIThemeTextInfo info;
    GetPreviewLabelTextInfo(info);
    CGFloat widest = 0;
    for (SInt32 row = 1; row <= kPreviewRowCount; row++) {
        CGFloat width = 0;
        HIThemeGetTextDimensions(PreviewLabel(row), 0, &info, &width, nullptr, nullptr);
        widest = std::max(widest, width);
    }
    return widest;
}

IconRef CopyListingPreviewPicture(const FileInfo& info, PreviewPicture* kind) {
    IconRef icon = CopyListingItemIcon(info);
    PreviewPicture made = PreviewPicture::kIcon;
    IconRef picture = LocalFilePicture(info, icon, made);
    if (kind != nullptr)
        *kind = made;
    if (picture == nullptr)
        return icon;
    SafeReleaseIconRef(icon);
    return picture;
}

CGRect RenderListingPreview(const FileInfo& info, const CGRect& rect, CGContextRef context) {
    if (context != nullptr)
        CGContextSaveGState(context);
    const PreviewValues values(info);
    CGRect out = MakeCGRect(rect.origin.x, rect.origin.y, rect.size.width, 0);
    const CGRect square = GetPreviewIconRect(rect);
    if (context != nullptr) {
        if (IconRef picture = CopyListingPreviewPicture(info)) {
            PlotIconInContext(picture, square, kTransformNone, context, false);
            ReleaseIconRef(picture);
        }
    }
    CGFloat y = CGRectGetMaxY(square) + kPreviewMargin;
    const CGFloat labelWidth = GetPreviewLabelWidth();
    for (SInt32 row = 1; row <= kPreviewRowCount; row++) {
        y = DrawPreviewRow(PreviewLabel(row), values.texts[size_t(row - 1)], labelWidth, rect, y, context);
        y += row < kPreviewRowCount ? kRowGap : kPreviewMargin;
    }
    out.size.height = y;
    if (context != nullptr)
        CGContextRestoreGState(context);
    return out;
}

CGFloat GetListingPreviewHeight(const FileInfo& info, CGFloat width) {
    return RenderListingPreview(info, MakeCGRect(0, 0, width, kUnbounded), nullptr).size.height;
}

CGSize GetListingPreviewSize(const FileInfo& info) {
    const CGRect square = GetPreviewIconRect(MakeCGRect(0, 0, kUnbounded, kUnbounded));
    HIThemeTextInfo valueInfo;
    GetPreviewValueTextInfo(valueInfo);
    FileInfo cut = info;
    // Measured on one line, a path of thousands of bytes would ask for a
    // preview wider than any screen: its first 255 bytes count.
    std::string_view path(info.path.View());
    size_t keep = std::min<size_t>(path.size(), 255);
    // Between whole characters, so the head still reads as UTF-8.
    while (keep > 0 && keep < path.size() && (UInt8(path[keep]) & 0xC0) == 0x80)
        keep--;
    String255 head;
    head.Assign(path.substr(0, keep));
    cut.path.Assign(head);
    const PreviewValues values(cut);
    CGFloat widest = 0;
    for (CFStringRef value : values.texts) {
        CGFloat width = 0;
        HIThemeGetTextDimensions(value, 0, &valueInfo, &width, nullptr, nullptr);
        widest = std::max(widest, width);
    }
    return CGSize{kInset + GetPreviewLabelWidth() + kInset + widest + kInset,
                  CGRectGetMaxY(square) + kPreviewMargin};
}

Boolean ListingPreviewHitTest(const FileInfo& info, const CGRect& rect, const CGPoint& point) {
    HIShapeRef shape = CreatePictureShape(info, rect);
    if (shape == nullptr)
        return false;
    const Boolean hit = HIShapeContainsPoint(shape, &point);
    CFRelease(shape);
    return hit;
}

OSStatus CreateListingPreviewDragImage(const FileInfo& info, const CGRect& rect, const CGPoint& point,
                                       HIPoint& offset, CGImageRef& image) {
    const CGRect square = GetPreviewIconRect(rect);
    offset = CGPoint{square.origin.x - point.x, square.origin.y - point.y};
    IconRef picture = CopyListingPreviewPicture(info);
    if (picture == nullptr)
        return memFullErr;
    const OSStatus err = CreateImageFromIconRef(picture, size_t(std::round(square.size.width)),
                                                size_t(std::round(square.size.height)), image);
    ReleaseIconRef(picture);
    return err;
}
