// The preview panel of a listing item: its layout (the measured height is
// the drawn height, long values push the rows down, the natural height is
// the picture area's), the picture of local files read within bounds
// (images, texts, files too large or corrupt, FIFOs), the hit on the
// picture's opaque part only, the drag image, a link's icon showing around
// its corner badge, Get Info for the button, and pictures of the panel in
// light, dark and at a pixel ratio of 2.
#include "browser/ListingItemPreview.h"

#include "browser/BrowserTestSupport.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingItemData.h"
#include "browser/ListingView.h"
#include "core/MyNumberTexts.h"
#include "core/MyStrings.h"
#include "listingviews/ColumnView.h"
#include "listingviews/ColumnViewPreview.h"
#include "transfers/ListingDelivery.h"
#include "model/FileInfoCollection.h"
#include "protocols/listing/MyIcons.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Stands for a server's item. The protocol is not the file protocol, so LocalFilePicture turns it
// away before any path is opened, and its picture is the plain icon. Without a path, "a.txt" gets
// "/pub/a.txt"; a long name therefore makes a long path too, unless the caller replaces it.
FileInfo Remote(const char* name, const char* path = nullptr) {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = kProtocolFTP;
    info.action = kActionDN;
    info.name.Assign(name);
    info.path.Assign(path != nullptr ? std::string(path) : std::string("/pub/") + name);
    info.host.Assign("example.com");
    info.owner.Assign("alice");
    info.group.Assign("staff");
    info.permissions = 0644;
    info.size = 123456;
    info.date = 7e8;
    return info;
}

// The path is percent-encoded because LocalFilePicture decodes the escapes before it opens the
// file. The size of 10 is only what the size row shows: the bounds on reading go by the size fstat
// reports for the open file.
FileInfo Local(const std::string& path) {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = kProtocolFile;
    info.action = kActionDN;
    info.name.Assign(path.substr(path.rfind('/') + 1));
    info.path.Assign(vltest::PercentEncodedPath(path));
    info.size = 10;
    info.date = 7e8;
    return info;
}

std::string PNGBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// An opaque disc on a transparent square: its corners are no hit.
QImage Disc(int size) {
    // A new QImage holds undefined pixels, so the fill has to come before the painter. With no
    // pen, only the brush colours the disc, which touches all four edges of the square.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(200, 60, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, size, size));
    return image;
}

// The reflected CRC-32 that PNG chunks carry, worked out bit by bit. The term 0 - (crc & 1) is all
// ones when the low bit is set and zero otherwise, so the polynomial is mixed in without a branch.
UInt32 Crc32(const std::string& bytes) {
    UInt32 crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A small PNG whose header claims the size: a hostile file asking the
// decoder for gigabytes.
std::string PNGClaiming(UInt32 width, UInt32 height) {
    // Starts from a valid 8 by 8 PNG and patches only its header: after the 8-byte signature and
    // the 4-byte length, the chunk type is at 12, the width at 16, the height at 20 and the
    // checksum at 29. Numbers are stored high byte first, so 60000 becomes 00 00 EA 60.
    std::string png = PNGBytes(Disc(8));
    auto put = [&](size_t at, UInt32 v) {
        for (int i = 0; i < 4; i++)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // Both sizes must be in place before the checksum is taken over bytes 12 to 28. With a stale
    // checksum the decoder could reject the file as damaged, and the test would no longer show
    // that the claimed size is what gets refused.
    put(16, width);
    put(20, height);
    put(29, Crc32(png.substr(12, 17))); // the header chunk's type and data
    return png;
}

// On Linux this is the high-water mark of resident memory in kilobytes. It does not fall when
// memory is freed, so the difference of two readings shows only growth past the earlier peak.
long PeakKilobytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class ListingItemPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        // Set up once per process and kept: if it fails, the assertion below fails for each later
        // test as well. The data folders and the theme are chosen before the icon cache and
        // registry start, and the registry loads only after the cache has started.
        static const bool icons = [] {
            // The desktop's icons and file types, not the caller's.
            setenv("XDG_DATA_DIRS", "/usr/share", 1);
            QIcon::setThemeSearchPaths({"/usr/share/icons"});
            QIcon::setFallbackThemeName("hicolor");
            QIcon::setThemeName("Adwaita");
            SInt32 code = 0;
            return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
        }();
        ASSERT_TRUE(icons);
        UseTestAppearance();
        folder = vltest::MakeTempFolder("preview");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        // A failed ASSERT returns from a test at once, possibly with the dark palette still on.
        // Resetting here keeps that from reaching the next test, and the error code keeps a failed
        // removal from throwing.
        UseTestAppearance();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A negative length leaves the file as written. Otherwise truncate sets its size: growing it
    // adds a tail that reads as zeros, so a 2 GiB file needs no 2 GiB of data written. Failure is
    // an EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string Write(const char* name, const std::string& bytes, off_t length = -1) {
        const std::string path = folder + "/" + name;
        vltest::WriteWholeFile(path, bytes);
        if (length >= 0) {
            EXPECT_EQ(truncate(path.c_str(), length), 0);
        }
        return path;
    }
    // Asks for the picture just to learn its kind. The reference is the caller's own, so it is
    // released here; a missing picture is reported under the item's name and the kind is still
    // returned.
    PreviewPicture Kind(const FileInfo& info) {
        PreviewPicture kind = PreviewPicture::kIcon;
        IconRef picture = CopyListingPreviewPicture(info, &kind);
        EXPECT_NE(picture, nullptr) << info.name.Str();
        if (picture != nullptr)
            ReleaseIconRef(picture);
        return kind;
    }
    std::string folder;
};

TEST_F(ListingItemPreviewTest, TheMeasuredHeightIsTheDrawnHeightAndLongValuesPushTheRowsDown) {
    const CGFloat width = 300;
    const CGRect rect{{0, 0}, {width, 1000}};
    const CGRect square = GetPreviewIconRect(rect);
    // Centred in 300 points, the 128-point square starts at (300 - 128) / 2 = 86; its top is the
    // 12-point margin.
    EXPECT_EQ(square.origin.x, 86);
    EXPECT_EQ(square.origin.y, 12);
    EXPECT_EQ(square.size.width, 128);
    EXPECT_GT(GetPreviewLabelWidth(), 0);

    FileInfo shortPath = Remote("a.txt");
    std::string deep = "/pub";
    for (int i = 0; i < 40; i++)
        deep += "/folder" + std::to_string(i);
    // The path comes to 360 characters, far more than one line of a 300-point panel holds beside
    // the labels. The name is the same as in the short item, so the extra height comes from the
    // path row alone.
    FileInfo longPath = Remote("a.txt", (deep + "/a.txt").c_str());
    const CGFloat shortHeight = GetListingPreviewHeight(shortPath, width);
    const CGFloat longHeight = GetListingPreviewHeight(longPath, width);
    // Picture, margins and nine rows of at least one line each.
    EXPECT_GT(shortHeight, 12 + 128 + 12 + 9 * 8 + 8 * 2 + 12);
    EXPECT_GT(longHeight, shortHeight + 40) << "the path wraps onto many lines";
    // A name with no place to break wraps inside its box all the same.
    const std::string unbroken(150, 'n');
    FileInfo longName = Remote(unbroken.c_str());
    // Remote has built the path from the 150-letter name, so that row would wrap as well. A short
    // path leaves the name as the one long value, and with neither blank nor slash in it, its
    // lines break only at the zero-width spaces CopyWrappableValue puts in.
    longName.path.Assign("/pub/a");
    EXPECT_GT(GetListingPreviewHeight(longName, width), shortHeight + 40) << "the name wraps onto many lines";

    for (const FileInfo* info : {&shortPath, &longPath}) {
        CGFloat drawn = 0;
        QImage picture = PictureOfViewDrawing(int(width), 900, [&](CGContextRef c) {
            drawn = RenderListingPreview(*info, CGRect{{0, 40}, {width, 1000}}, c).size.height;
        });
        EXPECT_FALSE(picture.isNull());
        // Drawn 40 lower, the panel ends 40 lower: the out height is the y
        // just below it.
        EXPECT_EQ(drawn, GetListingPreviewHeight(*info, width) + 40);
    }

    // The natural size is the picture area's height, for any item, and as
    // wide as its widest value on one line (a path counts by its first 255
    // bytes).
    for (const FileInfo* info : {&shortPath, &longPath}) {
        // The height is 12 + 128 + 12 = 152, with no rows counted. The 24 points beyond the labels
        // are the three insets of 8: left of the labels, between the two boxes and right of the
        // values.
        const CGSize natural = GetListingPreviewSize(*info);
        EXPECT_EQ(natural.height, 152);
        EXPECT_GT(natural.width, GetPreviewLabelWidth() + 24);
    }
    EXPECT_GT(GetListingPreviewSize(longPath).width, GetListingPreviewSize(shortPath).width);
    // GetListingPreviewSize cuts the 2400-byte path to 255 bytes before measuring. Both items then
    // have the same nine values, so the widths must be equal and not merely close.
    FileInfo huge = Remote("a.txt", (std::string(2400, 'x')).c_str());
    FileInfo cut = Remote("a.txt", (std::string(255, 'x')).c_str());
    EXPECT_EQ(GetListingPreviewSize(huge).width, GetListingPreviewSize(cut).width);
}

// Takes over the caller's reference and releases it after copying the text. It suits the new
// strings CopyListingPreviewValue returns; a borrowed string must not be passed.
std::string Text(CFStringRef text) {
    String2502 bytes;
    CFStringToPascalString(text, bytes);
    CFRelease(text);
    return bytes.Str();
}

TEST_F(ListingItemPreviewTest, TheRowsShowTheListsTextsWithPlaceholdersAndServerNamesEscaped) {
    FileInfo known = Remote("report.pdf");
    // The three bytes are U+202E, which reverses the direction of the text after it; drawn raw,
    // the name would seem to end in another extension. The path holds a real line feed, which
    // would otherwise break its row.
    FileInfo unknown = Remote("invoice\xE2\x80\xAEgpj.exe", "/pub/a\nb");
    unknown.size = kFileInfoNoSize;
    unknown.owner.Assign("");
    unknown.group.Assign("");
    // A path reads as its user reads it; what no reader sees stays escaped.
    FileInfo escaped = Remote("R\xC3\xA9sum\xC3\xA9 0.pdf", "/pub/R%C3%A9sum%C3%A9%200%E2%80%AE.pdf");
    const std::string placeholder = ListingPlaceholderText().Str();
    struct Case {
        const FileInfo* info;
        SInt32 row;
        std::string shown;
    } cases[] = {
        {&known, 1, "report.pdf"},
        {&known, 3, FormatSizeText(123456).Str()},
        {&known, 5, "rw-r--r--"},
        {&known, 6, "alice"},
        {&known, 7, "staff"},
        {&known, 8, "example.com"},
        {&known, 9, "/pub/report.pdf"},
        {&unknown, 1, "invoice\\u{202E}gpj.exe"},
        {&unknown, 3, placeholder},
        {&unknown, 6, placeholder},
        {&unknown, 7, placeholder},
        {&unknown, 9, "/pub/a\\nb"},
        {&escaped, 9, "/pub/R\xC3\xA9sum\xC3\xA9 0%E2%80%AE.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(CopyListingPreviewValue(*c.info, c.row)), c.shown) << c.row;
    EXPECT_FALSE(Text(CopyListingPreviewValue(known, 2)).empty()) << "the date";
    EXPECT_FALSE(Text(CopyListingPreviewValue(known, 4)).empty()) << "the kind";
}

TEST_F(ListingItemPreviewTest, LocalFilesShowTheirPictureWithinBoundsAndSayWhenTheyCannot) {
    const QImage disc = Disc(300);
    std::string text;
    // Twice the 4096 bytes read for a text. When the file is later stretched to 2 GiB, the part
    // read is still all letters and line breaks; a zero byte from the tail within it would stop it
    // from counting as text.
    while (text.size() < 8192)
        text += "The quick brown fox jumps over the lazy dog.\n";
    const std::string fifo = folder + "/pipe.txt";
    // Nobody opens the other end, so an ordinary blocking open for reading would wait forever.
    // LocalFilePicture opens with O_NONBLOCK, which returns at once, and then drops the FIFO
    // because it is not a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir((folder + "/photos").c_str(), 0700);
    // The cases leave LocalFilePicture at different points. The 2 GiB image is over the 64 MiB
    // file bound and is refused before its image data is read; the claimed 60000 x 60000 is 3.6
    // billion pixels against a bound of about 42 million. The folder opens but is no regular file,
    // and the missing file does not open at all.
    struct Case {
        const char* what;
        FileInfo info;
        PreviewPicture kind;
    } cases[] = {
        {"an image", Local(Write("disc.png", PNGBytes(disc))), PreviewPicture::kImage},
        {"an image named as text", Local(Write("disc.txt", PNGBytes(disc))), PreviewPicture::kImage},
        {"a text", Local(Write("notes.txt", text)), PreviewPicture::kText},
        {"a 2 GiB text: its first bytes", Local(Write("big.log", text, 2LL << 30)), PreviewPicture::kText},
        {"a corrupt image", Local(Write("bad.png", "\x89PNG\r\n\x1a\nnot really")),
         PreviewPicture::kUnavailable},
        {"a 2 GiB image", Local(Write("big.png", PNGBytes(disc), 2LL << 30)), PreviewPicture::kUnavailable},
        {"an image claiming 60000 x 60000 pixels", Local(Write("claim.png", PNGClaiming(60000, 60000))),
         PreviewPicture::kUnavailable},
        {"bytes of no known kind", Local(Write("blob", std::string("\x01\x02\x00\xff", 4))),
         PreviewPicture::kIcon},
        {"a FIFO named as text, never waited on", Local(fifo), PreviewPicture::kIcon},
        {"a folder", Local(folder + "/photos"), PreviewPicture::kIcon},
        {"a file that is gone", Local(folder + "/gone.png"), PreviewPicture::kIcon},
        {"a server's image", Remote("disc.png"), PreviewPicture::kIcon},
    };
    // Read after the table has been built, so the memory used to make the files is already in the
    // first figure. The 200 MiB allowed is well under the 2 GiB of either large file and the 14.4
    // GB that the claimed pixels would take at 4 bytes each.
    const long before = PeakKilobytes();
    for (const Case& c : cases)
        EXPECT_EQ(Kind(c.info), c.kind) << c.what;
    // Nothing read grew the program by the files' sizes or their claims.
    EXPECT_LT(PeakKilobytes() - before, 200L * 1024);

    // The picture follows the file when it changes.
    const std::string path = Write("changing.png", PNGBytes(disc));
    EXPECT_EQ(Kind(Local(path)), PreviewPicture::kImage);
    // The new content has another length, so the size no longer matches the cached picture and the
    // file is read again. Its bytes look like no image, so the .png name is what marks it as a
    // picture that cannot be shown.
    Write("changing.png", "garbage that is no picture at all");
    EXPECT_EQ(Kind(Local(path)), PreviewPicture::kUnavailable);
}

TEST_F(ListingItemPreviewTest, OnlyThePicturesOpaquePartIsHitAndItDragsAtItsSquaresSize) {
    const CGRect rect{{0, 0}, {300, 1000}};
    const CGRect square = GetPreviewIconRect(rect);
    // At 256 pixels the disc is not scaled and gets a pixel ratio of 2, which fills the 128-point
    // square exactly. Its radius is then 64 points, while the corner point lies 61 across and 61
    // down from the centre, about 86 away, and so falls on transparent pixels.
    const FileInfo disc = Local(Write("disc.png", PNGBytes(Disc(256))));
    const CGPoint centre{square.origin.x + 64, square.origin.y + 64};
    const CGPoint corner{square.origin.x + 3, square.origin.y + 3};
    EXPECT_TRUE(ListingPreviewHitTest(disc, rect, centre));
    EXPECT_FALSE(ListingPreviewHitTest(disc, rect, corner)) << "inside the square, on a transparent corner";
    EXPECT_FALSE(ListingPreviewHitTest(disc, rect, CGPoint{square.origin.x - 5, centre.y}));

    // A link's icon carries the badge in the drag image as in the panel.
    FileInfo link = Remote("latest");
    link.flags |= kFileInfoLinkFlag;
    for (const FileInfo* info : std::vector<const FileInfo*>{&disc, &link}) {
        HIPoint offset{};
        CGImageRef image = nullptr;
        ASSERT_EQ(CreateListingPreviewDragImage(*info, rect, centre, offset, image), noErr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(CGImageGetWidth(image), 128u);
        EXPECT_EQ(CGImageGetHeight(image), 128u);
        // The offset runs from the point to the square's origin. The point is the centre, 64 in
        // from the left and the top, so both parts are -64. The image belongs to the caller and is
        // released on each pass.
        EXPECT_EQ(offset.x, -64);
        EXPECT_EQ(offset.y, -64);
        CGImageRelease(image);
    }
}

// The panel drawn into a bitmap as a view draws it, y downwards.
QImage Rendered(const FileInfo& info, const CGRect& bounds) {
    const int width = int(bounds.size.width), height = int(bounds.size.height);
    // The byte order has to agree with the context made below: red, green, blue, then
    // premultiplied alpha. The context draws straight into this image's memory, so the image must
    // outlive it.
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c = CGBitmapContextCreate(image.bits(), size_t(width), size_t(height), 8,
                                           size_t(image.bytesPerLine()), rgb, kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(rgb);
    if (c == nullptr)
        return QImage();
    // A bitmap context has y growing upwards, while the panel is laid out downwards. Moving the
    // origin up by the height and then flipping y maps y to height - y: in a panel 460 high, the
    // picture's top at 12 lands at 448, which is 12 below the upper edge.
    CGContextTranslateCTM(c, 0, height);
    CGContextScaleCTM(c, 1, -1);
    RenderListingPreview(info, bounds, c);
    CGContextFlush(c);
    CGContextRelease(c);
    return image;
}

// A link's picture is its icon with the badge in the bottom-right corner:
// around the badge the icon shows as it does for the same item unlinked.
TEST_F(ListingItemPreviewTest, ALinksPictureIsItsIconWithTheBadgeInItsCorner) {
    const CGRect bounds{{0, 0}, {300, 460}};
    const CGRect square = GetPreviewIconRect(bounds);
    for (const char* path : {"/pub/notes.txt", "/pub/releases/"}) {
        SCOPED_TRACE(path);
        FileInfo plain = Remote("", path);
        if (std::string(path).ends_with('/'))
            plain.action = kActionLI; // a folder
        FileInfo link = plain;
        // The flag is the only difference between the two items. The comparison below stays inside
        // the picture's square, so a difference in the text rows would not count.
        link.flags |= kFileInfoLinkFlag;
        const QImage unlinked = Rendered(plain, bounds), linked = Rendered(link, bounds);
        ASSERT_FALSE(unlinked.isNull());
        const int left = int(square.origin.x), top = int(square.origin.y), side = int(square.size.width);
        // Works out as 128 * 3 / 8 + 1 = 49 pixels. The corner given to the badge thus starts 79
        // pixels into the square each way, and more than 49 * 49 / 4 = 600 of its pixels have to
        // differ. Outside it not one pixel may change.
        const int mark = side * 3 / 8 + 1;
        int drawn = 0, changed = 0, badged = 0;
        for (int y = top; y < top + side; y++)
            for (int x = left; x < left + side; x++) {
                const bool corner = x >= left + side - mark && y >= top + side - mark;
                const bool same = unlinked.pixel(x, y) == linked.pixel(x, y);
                if (corner) {
                    badged += !same;
                } else {
                    drawn += qAlpha(linked.pixel(x, y)) > 0;
                    changed += !same;
                }
            }
        EXPECT_GT(drawn, side * side / 4) << "the link's icon is drawn";
        EXPECT_EQ(changed, 0) << "the badge hides the icon beyond its corner";
        EXPECT_GT(badged, mark * mark / 4) << "no badge in the corner";
    }
}

FileInfoCollection* gShown = nullptr;
// Keeps the collection it is handed and destroys the one from an earlier call, so a repeated call
// leaves only the last. Whoever reads gShown must destroy it and set it back to null, or the next
// call would destroy it a second time.
void RecordGetInfo(FileInfoCollection* files) {
    if (gShown != nullptr)
        gShown->Destroy();
    gShown = files;
}

TEST_F(ListingItemPreviewTest, TheListingAnswersForItsItemsAndItsButtonShowsGetInfo) {
    FileInfo info = Remote("report.pdf");
    DataBrowserItemID item = 0;
    ASSERT_EQ(NewListingItem(info, 0, item), noErr);
    ListingView* view = nullptr;
    ASSERT_EQ(CreateListingView(view), noErr);
    ListingDelegate* delegate = view->Listing();
    // The width goes in and the height comes back: the first call must answer the wrapped height
    // for 250 points, the second the natural height of the picture area.
    CGSize size{250, 0};
    delegate->GetPreviewSize(item, size);
    EXPECT_EQ(size.height, GetListingPreviewHeight(info, 250));
    delegate->GetPreviewOptimalSize(item, size);
    EXPECT_EQ(size.height, 152);

    auto saved = gPaneServices.getInfoDisplay;
    gPaneServices.getInfoDisplay = RecordGetInfo;
    delegate->OpenPreviewInfo(item);
    // Put back straight after the call and ahead of the assertions, since a failed ASSERT would
    // return with the recorder still installed for later tests.
    gPaneServices.getInfoDisplay = saved;
    ASSERT_NE(gShown, nullptr);
    ASSERT_EQ(gShown->Count(), 1);
    FileInfo shown;
    gShown->GetFileInfo(1, shown);
    EXPECT_EQ(shown.path, info.path);
    gShown->Destroy();
    gShown = nullptr;
    ReleaseMyHIView(view);
    DisposeListingItem(item);
}

// The panel in a view: the views' background, then the preview.
QWidget* ShowPanel(WindowRef window, const std::function<void(CGContextRef)>& paint) {
    HIObjectRef object = nullptr;
    if (HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, &object) != noErr)
        return nullptr;
    auto view = reinterpret_cast<HIViewRef>(object);
    HIRect frame{{0, 0}, {300, 460}};
    HIViewSetFrame(view, &frame);
    HIViewAddSubview(HIViewGetRoot(window), view);
    HIViewSetVisible(view, true);
    static const EventTypeSpec kDraw = {kEventClassControl, kEventControlDraw};
    // The handler is a plain callback and cannot capture, so it gets the address of the caller's
    // function object as its data. That object is not copied: it must stay alive for as long as
    // the view can draw.
    InstallEventHandler(
        HIObjectGetEventTarget(object),
        [](EventHandlerCallRef, EventRef event, void* data) -> OSStatus {
            CGContextRef c = nullptr;
            GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr,
                              &c);
            (*static_cast<const std::function<void(CGContextRef)>*>(data))(c);
            return noErr;
        },
        1, &kDraw, const_cast<std::function<void(CGContextRef)>*>(&paint), nullptr);
    return ControlWidgetOf(view);
}

TEST_F(ListingItemPreviewTest, PicturesOfThePanelInLightDarkAndAtRatioTwo) {
    // The loop stops just past 3000 bytes, so the whole text fits in the 4096 bytes read for a
    // preview.
    std::string text;
    for (int i = 1; text.size() < 3000; i++)
        text += "Line " + std::to_string(i) + ": ship the release notes\n";
    FileInfo link =
        Remote("latest-release-notes-for-the-winter-edition.txt",
               "/pub/releases/2026/winter/documentation/latest-release-notes-for-the-winter-edition.txt");
    link.flags |= kFileInfoLinkFlag;
    link.size = kFileInfoNoSize;
    link.owner.Assign("");
    link.group.Assign("");
    const struct {
        const char* name;
        FileInfo info;
    } panels[] = {
        {"listing-preview-image", Local(Write("disc.png", PNGBytes(Disc(300))))},
        {"listing-preview-text", Local(Write("notes.txt", text))},
        {"listing-preview-link", link},
        {"listing-preview-corrupt", Local(Write("broken.jpg", "\xff\xd8\xff garbage"))},
    };
    for (const auto& panel : panels) {
        // The rectangle is given as top, left, bottom, right: 320 wide and 480 high, enough for
        // the panel's 300 by 460.
        WindowRef window = NewTestWindow(Rect{100, 100, 580, 420});
        const FileInfo info = panel.info;
        // The lambda holds its own copy of the item. ShowPanel keeps only the address of this
        // function object, which lives to the end of the loop body, after the window has been
        // disposed of.
        std::function<void(CGContextRef)> paint = [info](CGContextRef c) {
            CGRect bounds{{0, 0}, {300, 460}};
            HIThemeSetFill(kThemeBrushDocumentWindowBackground, nullptr, c, kHIThemeOrientationNormal);
            CGContextFillRect(c, bounds);
            RenderListingPreview(info, bounds, c);
        };
        QWidget* widget = ShowPanel(window, paint);
        ASSERT_NE(widget, nullptr);
        const std::string light = SaveWidgetPicture(widget, panel.name);
        EXPECT_FALSE(light.empty());
        // Twice the pixels with a ratio of 2 keeps the layout in points the same: the 300 by 460
        // panel is drawn into 600 by 920 pixels.
        QImage doubled(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
        doubled.setDevicePixelRatio(2);
        doubled.fill(Qt::white);
        widget->render(&doubled);
        // Drops the last four characters, the ".png" of the saved picture's path, so the
        // double-size picture lies beside it under the same name with "-2x" added.
        EXPECT_TRUE(doubled.save(QString::fromStdString(light.substr(0, light.size() - 4) + "-2x.png")));
        UseTestDarkPalette();
        widget->update();
        const std::string dark = SaveWidgetPicture(widget, (std::string(panel.name) + "-dark").c_str());
        EXPECT_FALSE(dark.empty());
        // The values read on the dark background: light text is drawn.
        const QImage picture(QString::fromStdString(dark));
        int light_pixels = 0;
        // Starts below the picture area, which ends at 152, so the white page of a text preview is
        // not counted. The labels' grey is about 127 of 255 and stays under the limit of 180 too,
        // which leaves the values to supply the light pixels.
        for (int y = 160; y < picture.height(); y += 1)
            for (int x = 120; x < picture.width(); x += 1)
                light_pixels += picture.pixelColor(x, y).lightness() > 180;
        EXPECT_GT(light_pixels, 30) << panel.name;
        // The next panel's first picture is meant to be the light one, so the palette has to be
        // reset within the loop and not just in TearDown.
        UseTestAppearance();
        DisposeWindow(window);
    }
}

// A local folder listed by the pane in the column style, a picture of
// it selected: the preview pane shows the picture and its details.
TEST_F(ListingItemPreviewTest, AListingInColumnsPreviewsItsSelectedFile) {
    static const bool columns = [] {
        SInt32 code = 0;
        return ColumnViewStartup(code) == noErr;
    }();
    ASSERT_TRUE(columns);
    RegisterColumnViewCreator();
    std::string text;
    for (int i = 1; text.size() < 2000; i++)
        text += "Line " + std::to_string(i) + ": ship the release notes\n";
    std::vector<FileInfo> entries = {Local(Write("disc.png", PNGBytes(Disc(300)))),
                                     Local(Write("notes.txt", text)),
                                     Local(Write("broken.jpg", "\xff\xd8\xff garbage"))};
    for (FileInfo& e : entries)
        e.permissions = 0644;
    ListingView* view = nullptr;
    ASSERT_EQ(CreateListingView(view), noErr);
    WindowRef window = NewTestWindow(Rect{100, 100, 560, 760});
    HIViewRef content = GetWindowContentView(window);
    HIRect bounds{};
    HIViewGetBounds(content, &bounds);
    HIViewAddSubview(content, view->GetView());
    view->SetFrame(bounds);
    view->SetVisible(true);
    ListingDelegate* delegate = view->Listing();
    MyDataBrowser* browser = view->GetBrowser();
    browser->SetViewStyle(kColumnViewStyle);
    ASSERT_EQ(browser->GetViewStyle(), kColumnViewStyle);
    delegate->ListURL(String2502("fLI varnlode://bookmarks/"));
    FileInfoCollection* listed = FileInfoCollection::New();
    for (const FileInfo& e : entries)
        listed->AddFileInfo(e);
    ListingDelivery delivery{listed, String255("pub"), String2502("")};
    delegate->ListingRequestDone(-1, noErr, 0, &delivery);
    // The collection stays the test's own and is destroyed once the delivery has been handled.
    // From here on the items are read back through the column's rows.
    listed->Destroy();
    auto* columnView = dynamic_cast<ColumnView*>(browser->GetImplementation());
    ASSERT_NE(columnView, nullptr);
    ASSERT_EQ(columnView->ColumnAt(1)->CountItems(), 3);
    for (const FileInfo& e : {entries[0], entries[1], entries[2]}) {
        // Rows are matched by name, so the test does not depend on the order the column sorts them
        // in. Row numbers start at 1, and an item still 0 after the loop means the file was not
        // listed.
        DataBrowserItemID item = 0;
        for (SInt32 i = 1; i <= 3; i++) {
            FileInfo shown;
            GetListingItemInfo(columnView->ColumnAt(1)->RowAt(i)->item, shown);
            if (shown.name == e.name)
                item = columnView->ColumnAt(1)->RowAt(i)->item;
        }
        ASSERT_NE(item, 0u);
        ColumnViewColumn* column = columnView->ColumnAt(1);
        SInt32 index = 0;
        ColumnRow* row = nullptr;
        // FindItem fills in the index and the row that ClickRow needs. Posted events are then
        // settled before the preview is asked for its item, so the check sees the state after the
        // click has been dealt with.
        ASSERT_TRUE(column->FindItem(item, index, row));
        column->ClickRow(index, row, 0, false);
        SettlePostedEvents();
        ASSERT_EQ(columnView->GetPreview()->GetItem(), item);
        // Takes the file name up to its first dot: "disc.png" gives "listing-columns-disc". The
        // three files differ in that part, so no picture overwrites another.
        const std::string name =
            "listing-columns-" + std::string(e.name.Str()).substr(0, e.name.Str().find('.'));
        QWidget* widget = WindowWidgetOf(window);
        EXPECT_FALSE(SaveWidgetPicture(widget, name.c_str()).empty());
        QImage doubled(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
        doubled.setDevicePixelRatio(2);
        doubled.fill(Qt::white);
        widget->render(&doubled);
        // Without the variable the path is relative to the working directory. Saving does not
        // create folders, so the screenshots folder has to exist already or the expectation fails.
        EXPECT_TRUE(doubled.save(QString::fromStdString(
            std::string(getenv("VARNLODE_BUILD_DIR") ? getenv("VARNLODE_BUILD_DIR") : ".") + "/screenshots/" +
            name + "-2x.png")));
        UseTestDarkPalette();
        widget->update();
        SettlePostedEvents();
        EXPECT_FALSE(SaveWidgetPicture(widget, (name + "-dark").c_str()).empty());
        UseTestAppearance();
    }
    // The view leaves the window before its reference is released and the window goes last, so
    // disposing of the window does not meet a view that is already gone.
    HIViewRemoveFromSuperview(view->GetView());
    ReleaseMyHIView(view);
    DisposeWindow(window);
}

} // namespace
