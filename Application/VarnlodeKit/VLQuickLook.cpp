/*
 * Previews bookmarked items in a single floating panel, reading and decoding no more of a file
 * than fixed limits allow. The exported functions and the panel share one process-wide helper that
 * holds the items, the current index and a weak pointer to the panel. Setting items or stepping
 * changes the helper, and the panel's Reload then hands the current item's local path and title to
 * the preview view. That view picks a page by MIME type: picture (for PDF too), text, HTML, or a
 * fallback with icon, details and a reason. Items can be set before the panel exists, since it is
 * made on the first toggle and afterwards only hidden.
 */
#include "VarnlodeKit/VLQuickLook.h"

#include "VarnlodeKit/VLBookmark.h"
#include "VarnlodeKit/VLResources.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

namespace {

// What the panel reads and decodes at most, whatever the file says of
// itself.
constexpr qint64 kTextBytes = 512 * 1024;
// Longest side of a decoded picture in pixels: one of 4000 x 3000 is read as 2048 x 1536.
constexpr int kLargestPicture = 2048;
// Longest side of a drawn PDF page in pixels; small pages stay below it, because their scale stops
// at 2.
constexpr int kLargestPage = 1600;

// A picture drawn as large as fits, its proportions kept, centred.
class PictureArea : public QWidget {
public:
    explicit PictureArea(QWidget* parent) : QWidget(parent) {}
    // A null image empties the area, since painting then draws nothing.
    void SetImage(const QImage& shown) {
        image = shown;
        update();
    }
    const QImage& Image() const { return image; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Logical size, not pixels: a page of 1224 x 1584 pixels at ratio 2 counts as 612 x 792
        // and keeps its detail on a dense screen.
        QSizeF shown = QSizeF(image.size()) / image.devicePixelRatio();
        // Leaves a margin of 8 on each side. Pictures are only shrunk: 2000 x 1000 in an area of
        // 516 x 416 becomes 500 x 250 at (8, 83), while one that fits keeps its size.
        const QSizeF room = QSizeF(size()) - QSizeF(16, 16);
        if (shown.width() > room.width() || shown.height() > room.height())
            shown.scale(room, Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.drawImage(target, image);
    }

private:
    QImage image;
};

// Rich text that never fetches anything: pictures, style sheets and any
// other resource a page names stay out, wherever they are, and links are
// not followed.
class SealedTextBrowser : public QTextBrowser {
public:
    explicit SealedTextBrowser(QWidget* parent) : QTextBrowser(parent) {
        // With this off, a click on a link doesn't replace the page shown.
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }
    // The document asks here for whatever the page names; the empty answer stands for local files
    // as well as remote ones.
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
    // Keeps the page so that changeEvent can read it again. The style sheet has to be set before
    // setHtml, because it applies only to HTML read after it.
    void ShowPage(const QString& page) {
        shownPage = page;
        document()->setDefaultStyleSheet(
            QStringLiteral("a { color: %1; }").arg(palette().color(QPalette::Link).name()));
        setHtml(page);
    }

protected:
    // Links take their colour from the palette as the page is read: a
    // palette changed later (a dark theme) reads the page again.
    void changeEvent(QEvent* event) override {
        // The base class goes first. An empty page is skipped, having no links to colour.
        QTextBrowser::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !shownPage.isEmpty())
            ShowPage(shownPage);
    }

private:
    QString shownPage;
};

// The first bytes of the file, at most `limit`; `cut` says whether more
// followed.
QByteArray ReadHead(const QString& path, qint64 limit, bool& cut, bool& ok) {
    // If the file can't be opened, `cut` is left as it was, so callers set it to false beforehand.
    // An empty file is no failure: ok is true and the data empty.
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    if (!ok)
        return QByteArray();
    QByteArray data = file.read(limit);
    cut = !file.atEnd();
    return data;
}

// For HTML the encoding may be declared in the page itself; otherwise the first bytes have to give
// it away, as a byte order mark does. The fallback serves when neither tells.
QString Decode(const QByteArray& data, QStringConverter::Encoding fallback, bool html) {
    std::optional<QStringConverter::Encoding> found =
        html ? QStringConverter::encodingForHtml(data) : QStringConverter::encodingForData(data);
    QStringDecoder decoder(found.value_or(fallback));
    QString text = decoder.decode(data);
    // For example, the bytes E9 74 E9 are no valid UTF-8 and are read here as "été". Latin-1 gives
    // every byte a character, so this second attempt can't fail.
    if (decoder.hasError()) {
        // Not the encoding it seemed: every byte stands for one character.
        QStringDecoder latin(QStringConverter::Latin1);
        text = latin.decode(data);
    }
    return text;
}

// A folder is known by the flag, a remote item only by the extension in its title ("report.pdf"),
// and a local file by its name and contents. The icon comes from the theme, then from the theme's
// generic kind, then from the widget style.
QIcon IconForFile(const QString& path, const QString& title, bool isFolder) {
    QMimeDatabase db;
    QMimeType mime = isFolder         ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                     : path.isEmpty() ? db.mimeTypeForFile(title, QMimeDatabase::MatchExtension)
                                      : db.mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    return icon;
}

// One item of the panel: its bookmark and the local copy set later.
struct PanelItem {
    // An owned reference, null only after the item was moved from.
    CFDictionaryRef bookmark = nullptr;
    // Also owned. Null means that no local copy was set and the bookmark's own URL counts.
    CFURLRef previewURL = nullptr;
    // Retains the dictionary, so the caller's array may go away. The argument must not be null,
    // which VLQuickLookPanelSetBookmarks checks.
    PanelItem(CFDictionaryRef b) : bookmark(CFDictionaryRef(CFRetain(b))) {}
    // A copy would hold the same references without retaining them, and both destructors would
    // release them.
    PanelItem(const PanelItem&) = delete;
    // The vector moves items when it grows. The references pass over and the source is cleared, so
    // its destructor releases nothing.
    PanelItem(PanelItem&& other) noexcept : bookmark(other.bookmark), previewURL(other.previewURL) {
        other.bookmark = nullptr;
        other.previewURL = nullptr;
    }
    ~PanelItem() {
        if (bookmark != nullptr)
            CFRelease(bookmark);
        if (previewURL != nullptr)
            CFRelease(previewURL);
    }
    QString Title() const {
        // The copy is owned here and released once its text has been taken.
        CFStringRef title = VLBookmarkCopyTitle(bookmark);
        QString text = QString::fromStdString(VLUtf8(title));
        if (title != nullptr)
            CFRelease(title);
        return text;
    }
    // The local file it previews: the copy set later, else its own URL
    // when that is a file URL; empty for a remote item.
    QString LocalPath() const {
        // Retaining the preview URL gives both branches an owned reference, so the single release
        // below fits either.
        CFURLRef url = previewURL != nullptr ? CFURLRef(CFRetain(previewURL)) : VLBookmarkCopyURL(bookmark);
        if (url == nullptr)
            return QString();
        QUrl parsed(QString::fromStdString(VLUtf8(CFURLGetString(url))));
        CFRelease(url);
        return parsed.isLocalFile() ? parsed.toLocalFile() : QString();
    }
};

class QuickLookPanel;

// State shared by the exported functions and the panel. The panel keeps no copy of the items or
// the index, so a change here shows only after Reload.
struct QuickLookHelper {
    std::vector<PanelItem> items;
    // Index into items, and 0 when there are none; Reload pulls it back into range.
    int current = 0;
    QRectF sourceFrame;
    // Turns null by itself if the panel is deleted, and the next toggle then makes a new one.
    QPointer<QuickLookPanel> panel;
};

// Made on first use and not destroyed at exit, so the references its items hold aren't released
// while other statics are being torn down.
QuickLookHelper& Helper() {
    static QuickLookHelper* helper = new QuickLookHelper; // lives until the process ends
    return *helper;
}

class QuickLookPanel : public QWidget {
public:
    // Has no parent, and the helper's pointer doesn't own it: the panel lives on while hidden.
    QuickLookPanel() : QWidget(nullptr, Qt::Window | Qt::Tool) {
        setObjectName(QStringLiteral("QuickLookPanel"));
        setAccessibleName(tr("Preview"));
        // Keeps the panel out of Qt's count of windows whose closing ends the application.
        setAttribute(Qt::WA_QuitOnClose, false);
        resize(560, 480);
        auto* column = new QVBoxLayout(this);
        auto* bar = new QHBoxLayout;
        previous = new QPushButton(tr("&Previous"), this);
        previous->setAccessibleName(tr("Previous item"));
        next = new QPushButton(tr("&Next"), this);
        next->setAccessibleName(tr("Next item"));
        counter = new QLabel(this);
        counter->setAccessibleName(tr("Item number"));
        close = new QPushButton(tr("&Close"), this);
        close->setAccessibleName(tr("Close the preview"));
        bar->addWidget(previous);
        bar->addWidget(next);
        bar->addWidget(counter, 1, Qt::AlignCenter);
        bar->addWidget(close);
        preview = new VLPreviewView(this);
        column->addWidget(preview, 1);
        column->addLayout(bar);
        connect(previous, &QPushButton::clicked, this, [this] { Step(-1); });
        connect(next, &QPushButton::clicked, this, [this] { Step(1); });
        // Hides instead of destroying, so the next toggle finds the same panel.
        connect(close, &QPushButton::clicked, this, [this] { hide(); });
        // Lets the panel itself take the focus, which the toggle gives it so that the arrow keys
        // work at once.
        setFocusPolicy(Qt::StrongFocus);
    }

    // Brings title, preview, counter and buttons in line with the helper, and has to follow any
    // change to its items or index. The file is read anew each time, so a changed file shows its
    // new contents.
    void Reload() {
        QuickLookHelper& h = Helper();
        const int count = int(h.items.size());
        // With three items an index of 4 becomes 2; with none it becomes 0.
        if (h.current >= count)
            h.current = count > 0 ? count - 1 : 0;
        if (count == 0) {
            // Two empty strings give a blank page, with neither icon nor reason.
            preview->ShowFile(QString(), QString());
            setWindowTitle(tr("Preview"));
            counter->clear();
        } else {
            const PanelItem& item = h.items[size_t(h.current)];
            const QString title = item.Title();
            preview->ShowFile(item.LocalPath(), title);
            setWindowTitle(title);
            counter->setText(tr("%1 of %2").arg(h.current + 1).arg(count));
        }
        // With no items both conditions are false (0 > 0 and 1 < 0), so both buttons are off.
        previous->setEnabled(h.current > 0);
        next->setEnabled(h.current + 1 < count);
    }

    // Stops at either end instead of wrapping round, and returns before Reload, so a key held at
    // the end doesn't read the file again.
    void Step(int delta) {
        QuickLookHelper& h = Helper();
        const int wanted = h.current + delta;
        if (wanted < 0 || wanted >= int(h.items.size()))
            return;
        h.current = wanted;
        Reload();
    }

    VLPreviewView* preview = nullptr;

protected:
    // Keys arrive here when the panel has the focus or a focused child has passed them on. Those
    // not handled go to the base class, which may let them travel further.
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            Step(-1);
            return;
        case Qt::Key_Right:
        case Qt::Key_Down:
            Step(1);
            return;
        case Qt::Key_Space:
        case Qt::Key_Escape:
            hide();
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QPushButton* close = nullptr;
    QLabel* counter = nullptr;
};

// Null until the first toggle. It doesn't create the panel, so callers can ask without bringing
// one up.
QuickLookPanel* ExistingPanel() {
    return Helper().panel.data();
}

} // namespace

// Builds the four pages once; ShowFile and ShowNothing then only fill and switch them. The widgets
// belong to their Qt parents, and the members merely point to them.
VLPreviewView::VLPreviewView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Preview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages = new QStackedWidget(this);
    layout->addWidget(pages);

    auto* area = new PictureArea(pages);
    area->setAccessibleName(tr("Picture"));
    // Keeps the room for a picture positive: 64 less the margins of 16 leaves 48.
    area->setMinimumSize(64, 64);
    // Assigned only here, which is what the later casts of `picture` back to PictureArea rely on;
    // the same goes for `html` and its class.
    picture = area;
    pages->addWidget(area);

    text = new QPlainTextEdit(pages);
    text->setReadOnly(true);
    text->setAccessibleName(tr("Text of the file"));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    pages->addWidget(text);

    html = new SealedTextBrowser(pages);
    html->setAccessibleName(tr("Page as text"));
    pages->addWidget(html);

    nothing = new QWidget(pages);
    auto* column = new QVBoxLayout(nothing);
    column->addStretch(1);
    nothingIcon = new QLabel(nothing);
    nothingIcon->setAlignment(Qt::AlignCenter);
    nothingIcon->setAccessibleName(tr("Icon"));
    nothingName = new QLabel(nothing);
    nothingName->setAlignment(Qt::AlignCenter);
    nothingName->setWordWrap(true);
    nothingName->setAccessibleName(tr("Name"));
    QFont bold = nothingName->font();
    bold.setBold(true);
    nothingName->setFont(bold);
    nothingDetails = new QLabel(nothing);
    nothingDetails->setAlignment(Qt::AlignCenter);
    nothingDetails->setAccessibleName(tr("Size and dates"));
    nothingWhy = new QLabel(nothing);
    nothingWhy->setAlignment(Qt::AlignCenter);
    nothingWhy->setWordWrap(true);
    nothingWhy->setAccessibleName(tr("Why there is no preview"));
    column->addWidget(nothingIcon);
    column->addWidget(nothingName);
    column->addWidget(nothingDetails);
    column->addWidget(nothingWhy);
    column->addStretch(1);
    pages->addWidget(nothing);
    // Starts on the blank page, so `kind` and the labels agree before any file is shown.
    ShowNothing(QString(), QString(), QString());
}

// Checks the kind first, because a successful preview leaves the label with the reason of an
// earlier failure.
QString VLPreviewView::Explanation() const {
    return kind == VLPreviewKind::Nothing ? nothingWhy->text() : QString();
}

// The way out for each case ShowFile can't preview. Path and title may each be empty, and the
// details appear only for something that exists on disk.
void VLPreviewView::ShowNothing(const QString& path, const QString& title, const QString& why) {
    kind = VLPreviewKind::Nothing;
    const QFileInfo info(path);
    const bool exists = !path.isEmpty() && info.exists();
    // With neither title nor path there is no item, and so no icon either.
    const QIcon icon = title.isEmpty() && path.isEmpty() ? QIcon() : IconForFile(path, title, info.isDir());
    nothingIcon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(128, 128));
    // The title given wins; the file's name stands in only when the title is empty and the file
    // exists.
    nothingName->setText(title.isEmpty() && exists ? info.fileName() : title);
    QStringList details;
    if (exists) {
        const QLocale locale;
        // A folder gets its dates but no size.
        if (info.isFile())
            details << locale.formattedDataSize(info.size());
        const QDateTime modified = info.lastModified();
        if (modified.isValid())
            details << tr("Modified %1").arg(locale.toString(modified, QLocale::ShortFormat));
        const QDateTime created = info.birthTime();
        // Not every file system records a time of creation; the line is then left out.
        if (created.isValid())
            details << tr("Created %1").arg(locale.toString(created, QLocale::ShortFormat));
    }
    nothingDetails->setText(details.join(QLatin1Char('\n')));
    nothingWhy->setText(why);
    // Empties the other three pages, so nothing of the item shown before stays behind them.
    static_cast<PictureArea*>(picture)->SetImage(QImage());
    text->clear();
    static_cast<SealedTextBrowser*>(html)->ShowPage(QString());
    pages->setCurrentWidget(nothing);
}

// The order of the tests matters. HTML derives from plain text, and so can picture types such as
// SVG, so both come before the text test, which would otherwise show their source. A branch sets
// `kind` only once its page is filled; each failure ends in ShowNothing.
void VLPreviewView::ShowFile(const QString& path, const QString& title) {
    if (path.isEmpty()) {
        ShowNothing(path, title,
                    title.isEmpty() ? QString() : tr("No preview: the item is not on this computer."));
        return;
    }
    const QFileInfo info(path);
    // True for folders as well as for files that are gone; the message tells the two apart.
    if (!info.isFile()) {
        ShowNothing(path, title,
                    info.exists() ? tr("No preview.") : tr("Cannot show this item: it is gone."));
        return;
    }
    QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(path);
    const QString name = mime.name();
    if (name == QLatin1String("application/pdf")) {
        QPdfDocument document;
        document.load(path);
        // A document that needs a password isn't ready either and ends here.
        if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
            ShowNothing(path, title, tr("Cannot show this file: it is not a PDF document that can be read."));
            return;
        }
        QSizeF page = document.pagePointSize(0);
        // Stands in for a page without a size, which would otherwise make the divisions below
        // divide by zero.
        if (page.isEmpty())
            page = QSizeF(612, 792);
        // A page of 612 x 792 points could grow 2.02 times but stops at 2, giving 1224 x 1584
        // pixels. One of 2384 x 3370 is scaled by about 0.475, so its long side comes to 1600.
        const qreal scale = qMin(kLargestPage / page.width(), kLargestPage / page.height());
        const QImage drawn = document.render(0, (page * qMin(scale, qreal(2))).toSize());
        if (drawn.isNull()) {
            ShowNothing(path, title, tr("Cannot show this file: its first page cannot be drawn."));
            return;
        }
        // Whatever the page leaves unpainted shows as white paper, even under a dark palette.
        QImage onWhite(drawn.size(), QImage::Format_RGB32);
        onWhite.fill(Qt::white);
        QPainter(&onWhite).drawImage(0, 0, drawn);
        // Makes the logical size equal the page's size in points. Set after the drawing, because a
        // painter on an image with a ratio works in logical coordinates and would draw the page at
        // the wrong size.
        onWhite.setDevicePixelRatio(qMin(scale, qreal(2)));
        static_cast<PictureArea*>(picture)->SetImage(onWhite);
        pages->setCurrentWidget(picture);
        kind = VLPreviewKind::PDF;
        return;
    }
    // XHTML is named separately, since it derives from XML and not from HTML.
    if (name == QLatin1String("text/html") || mime.inherits(QStringLiteral("text/html")) ||
        name == QLatin1String("application/xhtml+xml")) {
        bool cut = false, ok = false;
        const QByteArray data = ReadHead(path, kTextBytes, cut, ok);
        if (!ok) {
            ShowNothing(path, title, tr("Cannot show this file: it cannot be read."));
            return;
        }
        static_cast<SealedTextBrowser*>(html)->ShowPage(Decode(data, QStringConverter::Utf8, true));
        pages->setCurrentWidget(html);
        kind = VLPreviewKind::HTML;
        return;
    }
    // A picture type that Qt has no reader for falls through to the tests below.
    if (name.startsWith(QLatin1String("image/")) &&
        QImageReader::supportedMimeTypes().contains(name.toLatin1())) {
        QImageReader reader(path);
        // Turns a photo the way its orientation tag says.
        reader.setAutoTransform(true);
        // The size is asked for before decoding. If the format can't tell it, the picture is read
        // at its own size.
        const QSize full = reader.size();
        // The box is square, so the limit holds for a photo turned on its side as well.
        if (full.isValid() && (full.width() > kLargestPicture || full.height() > kLargestPicture))
            reader.setScaledSize(full.scaled(kLargestPicture, kLargestPicture, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull()) {
            ShowNothing(path, title, tr("Cannot show this picture: %1").arg(reader.errorString()));
            return;
        }
        static_cast<PictureArea*>(picture)->SetImage(image);
        pages->setCurrentWidget(picture);
        kind = VLPreviewKind::Image;
        return;
    }
    // Takes in types derived from plain text, such as source code.
    if (mime.inherits(QStringLiteral("text/plain"))) {
        bool cut = false, ok = false;
        const QByteArray data = ReadHead(path, kTextBytes, cut, ok);
        if (!ok) {
            ShowNothing(path, title, tr("Cannot show this file: it cannot be read."));
            return;
        }
        QString shown = Decode(data, QStringConverter::Utf8, false);
        // The note becomes part of the text shown, on a line of its own, and appears only when the
        // file goes on past the limit.
        if (cut)
            shown += QLatin1Char('\n') +
                     tr("[Only the first %1 are shown.]").arg(QLocale().formattedDataSize(kTextBytes));
        text->setPlainText(shown);
        pages->setCurrentWidget(text);
        kind = VLPreviewKind::Text;
        return;
    }
    ShowNothing(path, title, tr("No preview for this kind of file (%1).").arg(mime.comment()));
}

// Replaces the whole list, and with it any local copies set before; null empties it. Without a
// panel the items simply wait for the first toggle.
void VLQuickLookPanelSetBookmarks(CFArrayRef bookmarks) {
    QuickLookHelper& h = Helper();
    h.items.clear();
    h.current = 0;
    const CFIndex count = bookmarks != nullptr ? CFArrayGetCount(bookmarks) : 0;
    for (CFIndex i = 0; i < count; i++) {
        CFTypeRef value = CFArrayGetValueAtIndex(bookmarks, i);
        // Entries that aren't dictionaries are skipped and take no index: after a dictionary, a
        // string and a dictionary, the second dictionary is item 1.
        if (value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID())
            h.items.emplace_back(CFDictionaryRef(value));
    }
    if (QuickLookPanel* panel = ExistingPanel())
        panel->Reload();
}

// The index counts the items kept, from 0, and one out of range is ignored. Null takes the copy
// away, and the item goes back to its own URL.
void VLQuickLookPanelSetPreviewItemURL(CFIndex index, CFURLRef fileURL) {
    QuickLookHelper& h = Helper();
    if (index < 0 || index >= CFIndex(h.items.size()))
        return;
    PanelItem& item = h.items[size_t(index)];
    // The new URL is retained before the old one is released, since both may be the same object
    // and the release could otherwise free it.
    if (fileURL != nullptr)
        CFRetain(fileURL);
    if (item.previewURL != nullptr)
        CFRelease(item.previewURL);
    item.previewURL = fileURL;
    QuickLookPanel* panel = ExistingPanel();
    // Only the item on show needs reading again; others pick up their copy when stepped to.
    if (panel != nullptr && index == h.current)
        panel->Reload();
}

// Hides a visible panel and does nothing more; otherwise the panel opens at the first item,
// whatever was shown last.
void VLToggleQuickLookPanel(float x, float y, float width, float height) {
    QuickLookHelper& h = Helper();
    if (h.panel != nullptr && h.panel->isVisible()) {
        h.panel->hide();
        return;
    }
    h.sourceFrame = QRectF(x, y, width, height);
    // Without a display there is no window to show.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    if (h.panel == nullptr)
        h.panel = new QuickLookPanel;
    h.current = 0;
    // Filled before it is shown, so the panel doesn't appear with the previous item's contents.
    h.panel->Reload();
    h.panel->show();
    h.panel->raise();
    h.panel->activateWindow();
    h.panel->setFocus();
}

Boolean VLIsQuickLookPanelVisible() {
    QuickLookPanel* panel = ExistingPanel();
    return panel != nullptr && panel->isVisible();
}

// Does nothing when the panel is hidden or not yet made, where a toggle would open it.
void VLCloseQuickLookPanel() {
    QuickLookPanel* panel = ExistingPanel();
    if (panel != nullptr && panel->isVisible())
        panel->hide();
}

// Null until the first toggle, and still the panel's window while it is hidden.
QWidget* VLQuickLookPanelWindow() {
    return ExistingPanel();
}

// The view belongs to the panel; callers must not delete it or keep it longer than the panel
// lives.
VLPreviewView* VLQuickLookPanelPreview() {
    QuickLookPanel* panel = ExistingPanel();
    return panel != nullptr ? panel->preview : nullptr;
}
