/*
 * Exercises icons end to end: made from image bytes, reference counted, plotted into bitmap
 * contexts and a window, turned into regions, and composited with the alias badge. Test pictures
 * are painted into a QImage, encoded as PNG in memory and passed to CreateIconRefWithImageData, so
 * they need no image files; the badge alone comes from an installed icon theme. Results are read
 * back as RGBA bytes, after a flush of the context, or as region geometry. The fixture gives each
 * test one icon, and icons that a test makes for itself are released by that test.
 */
#include "HIToolbox/Icons.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Nibs.h"
#include "HIToolbox/Regions.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A 16-pixel picture: red with a blue top row, so upside down shows.
QByteArray Png() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0));
    for (int x = 0; x < 16; ++x)
        image.setPixelColor(x, 0, QColor(0, 0, 255));
    QByteArray bytes;
    // QBuffer writes straight into the byte array with no buffering of its own, so the array is
    // complete once save returns, even with the buffer still open.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Encodes the picture as PNG and makes an icon of it; the caller owns the reference and must
// release it. The check is an EXPECT because ASSERT can only be used in a function returning void,
// so after a failure the caller still gets whatever is in the variable.
IconRef IconOfImage(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    IconRef icon = nullptr;
    EXPECT_EQ(CreateIconRefWithImageData(bytes.constData(), bytes.size(), &icon), noErr);
    return icon;
}

// 16 pixels: an opaque 8-pixel square inside a transparent border.
QImage BorderedSquare() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Covers pixels 4 to 11 on both axes, so the edges lie at 4 and 12; the outline test's
    // expected rectangles derive from these numbers.
    p.fillRect(4, 4, 8, 8, Qt::red);
    return image;
}

// Gives each test a fresh icon holding one reference, owned by the fixture.
class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        QByteArray png = Png();
        ASSERT_EQ(CreateIconRefWithImageData(png.constData(), png.size(), &icon), noErr);
    }
    void TearDown() override {
        // A test may already have dropped the last reference, as the reference counting test does,
        // and releasing a dead icon answers paramErr.
        if (IsValidIconRef(icon))
            ReleaseIconRef(icon);
    }
    IconRef icon = nullptr;
};

TEST_F(IconTest, AnIconDrawsUprightScaledIntoABitmapContext) {
    // 32 by 32 pixels of four bytes each, so a row is 128 bytes. The 16-pixel picture is drawn at
    // twice its size.
    std::vector<UInt8> pixels(32 * 32 * 4, 0);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c =
        CGBitmapContextCreate(pixels.data(), 32, 32, 8, 32 * 4, rgb, kCGImageAlphaPremultipliedLast);
    ASSERT_NE(c, nullptr);
    CGRect all{{0, 0}, {32, 32}};
    ASSERT_EQ(
        PlotIconRefInContext(c, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags, icon),
        noErr);
    // Drawing has to reach the buffer before the pixels are read below.
    CGContextFlush(c);
    // Row 0 of the buffer is the top of the picture: the blue edge.
    auto at = [&](int x, int y) {
        // The bytes run red, green, blue, alpha, since the context puts alpha last. The picture is
        // opaque, so the premultiplied values equal the plain colours.
        const UInt8* p = &pixels[size_t((y * 32 + x) * 4)];
        return QColor(p[0], p[1], p[2], p[3]);
    };
    EXPECT_GT(at(16, 0).blue(), 200);
    // Row 20 corresponds to row 10 of the source, well inside the red. Were the picture upside
    // down, the blue would be at the bottom and the check of row 0 would fail.
    EXPECT_GT(at(16, 20).red(), 200);
    EXPECT_LT(at(16, 20).blue(), 50);
    CGContextRelease(c);
    CGColorSpaceRelease(rgb);
}

TEST_F(IconTest, ReferencesAreCountedAndAReleasedIconIsRefused) {
    Rect bounds{50, 50, 150, 250};
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ASSERT_EQ(SetWindowProxyIcon(w, icon), noErr); // the window keeps its own reference
    EXPECT_FALSE(WindowWidgetOf(w)->windowIcon().isNull());
    // The count goes from 2 (fixture and window) to 3 here, then down to 1 with the two releases:
    // the second gives up the fixture's own reference, leaving the window's as the last.
    ASSERT_EQ(AcquireIconRef(icon), noErr);
    ASSERT_EQ(ReleaseIconRef(icon), noErr);
    ASSERT_EQ(ReleaseIconRef(icon), noErr);
    EXPECT_TRUE(IsValidIconRef(icon)); // still the window's
    // Disposing of the window drops the last reference, so the icon is dead from here on and the
    // calls below must refuse it.
    DisposeWindow(w);
    EXPECT_FALSE(IsValidIconRef(icon));
    EXPECT_EQ(ReleaseIconRef(icon), paramErr);
    CGRect r{{0, 0}, {8, 8}};
    std::vector<UInt8> pixels(8 * 8 * 4);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c = CGBitmapContextCreate(pixels.data(), 8, 8, 8, 32, rgb, kCGImageAlphaPremultipliedLast);
    EXPECT_EQ(PlotIconRefInContext(c, &r, kAlignNone, kTransformNone, nullptr, 0, icon), paramErr);
    CGContextRelease(c);
    CGColorSpaceRelease(rgb);

    IconRef none = nullptr;
    // The 12 bytes are the text without its terminator. A failed creation must also leave the
    // caller's variable null.
    EXPECT_EQ(CreateIconRefWithImageData("not an image", 12, &none), fnfErr);
    EXPECT_EQ(none, nullptr);
}

// Passes the icon to the draw handler, which is installed without user data. It holds no reference
// of its own: the fixture's icon must outlive the window's drawing.
IconRef gShown = nullptr;
OSStatus DrawIcons(EventHandlerCallRef, EventRef event, void*) {
    CGContextRef c = nullptr;
    GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
    const IconTransformType transforms[] = {kTransformNone, kTransformDisabled, kTransformSelected};
    for (int i = 0; i < 3; ++i) {
        // Squares of 48 start at x = 10, 70 and 130, leaving gaps of 12; the last ends at 178,
        // inside the 200-wide pane.
        CGRect r{{CGFloat(10 + 60 * i), 10}, {48, 48}};
        PlotIconRefInContext(c, &r, kAlignNone, transforms[i], nullptr, 0, gShown);
    }
    return noErr;
}

TEST_F(IconTest, PictureOfAnIconNormalDisabledAndSelected) {
    const char* nib = R"(<nib><window name="Icons" class="document" title="Icons" frame="0 0 200 70">
        <control kind="user-pane" signature="icon" id="1" frame="0 0 200 70"/></window></nib>)";
    IBNibRef ref = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(nib, strlen(nib), &ref), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(ref, CFSTR("Icons"), &w), noErr);
    // Signature and id must match those in the nib text above, or the pane is not found.
    ControlID id{'icon', 1};
    ControlRef pane = nullptr;
    ASSERT_EQ(GetControlByID(w, &id, &pane), noErr);
    // The icon and the handler are both in place before the window is shown, so that its first
    // drawing already has them.
    gShown = icon;
    const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
    InstallEventHandler(GetControlEventTarget(pane), DrawIcons, 1, &draw, nullptr, nullptr);
    ShowWindow(w);
    // Checks only that a picture was saved; how the three transforms look is left to whoever views
    // it.
    EXPECT_FALSE(SaveWindowPicture(w, "icon-transforms").empty());
    DisposeWindow(w);
    DisposeNibReference(ref);
}

TEST_F(IconTest, AnOutlineIsTheOpaqueSquareScaledAndCentredInTheRectangle) {
    IconRef square = IconOfImage(BorderedSquare());
    // Rect fields run top, left, bottom, right. In the wide case the picture keeps a side of 16
    // and is centred by (40 - 16) / 2 = 12, so the square spans 12 + 4 = 16 to 12 + 12 = 24
    // across, and 4 to 12 down.
    struct Case {
        Rect rect;
        Rect outline;
    } cases[] = {
        {{20, 10, 36, 26}, {24, 14, 32, 22}}, // the picture's own size, moved
        {{0, 0, 16, 40}, {4, 16, 12, 24}},    // a wide rectangle: centred across
        {{0, 0, 32, 32}, {8, 8, 24, 24}},     // twice the size
    };
    // The same outline region serves every case, so a call that added to the old area instead of
    // replacing it would fail from the second case on.
    RgnHandle outline = NewRgn(), expected = NewRgn();
    for (const Case& c : cases) {
        ASSERT_EQ(IconRefToRgn(outline, &c.rect, kAlignNone, kIconServicesNormalUsageFlag, square), noErr);
        RectRgn(expected, &c.outline);
        Rect bounds;
        GetRegionBounds(outline, &bounds);
        EXPECT_TRUE(EqualRgn(outline, expected))
            << c.rect.left << "," << c.rect.top << ": " << bounds.left << "," << bounds.top << " "
            << bounds.right << "," << bounds.bottom;
    }
    DisposeRgn(expected);
    DisposeRgn(outline);
    ReleaseIconRef(square);
}

TEST_F(IconTest, AnOutlineHoldsThePixelsPlottedAtLeastHalfOpaque) {
    // A rounded tile at one and a half times its size, so edges blend.
    QImage tile(16, 16, QImage::Format_ARGB32);
    tile.fill(Qt::transparent);
    {
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::blue);
        p.drawRoundedRect(QRectF(0, 0, 16, 16), 5, 5);
    }
    IconRef rounded = IconOfImage(tile);
    const int side = 24;
    // Starts fully transparent, so the alpha read back is that of the icon alone.
    std::vector<UInt8> pixels(side * side * 4, 0);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c =
        CGBitmapContextCreate(pixels.data(), side, side, 8, side * 4, rgb, kCGImageAlphaPremultipliedLast);
    CGRect all{{0, 0}, {CGFloat(side), CGFloat(side)}};
    ASSERT_EQ(
        PlotIconRefInContext(c, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags, rounded),
        noErr);
    CGContextFlush(c);

    RgnHandle outline = NewRgn();
    Rect rect{0, 0, side, side};
    ASSERT_EQ(IconRefToRgn(outline, &rect, kAlignNone, kIconServicesNormalUsageFlag, rounded), noErr);
    // The corner radius of 5 grows to 7.5 at this size, which leaves the outermost corner pixels
    // outside the tile.
    for (const Point corner :
         {Point{0, 0}, Point{0, side - 1}, Point{side - 1, 0}, Point{side - 1, side - 1}})
        EXPECT_FALSE(PtInRgn(corner, outline)) << corner.h << "," << corner.v;
    EXPECT_TRUE(PtInRgn(Point{12, 12}, outline));
    // Row 0 of the buffer is the picture's top, as in the region. Pixels
    // right at the threshold may round either way between the two paths.
    int compared = 0;
    // Walks the plotted pixels and the region together; a Point takes the vertical coordinate
    // first, hence y before x.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int alpha = pixels[size_t((y * side + x) * 4 + 3)];
            // Skips alphas 121 to 135, the band around the threshold of 128.
            if (std::abs(alpha - 128) < 8)
                continue;
            ++compared;
            EXPECT_EQ(bool(PtInRgn(Point{SInt16(y), SInt16(x)}, outline)), alpha >= 128)
                << x << "," << y << " alpha " << alpha;
        }
    // Keeps the comparison from passing by skipping too much: over 576 - 96 = 480 pixels must
    // really have been compared.
    EXPECT_GT(compared, side * side - 4 * side);
    DisposeRgn(outline);
    CGContextRelease(c);
    CGColorSpaceRelease(rgb);
    ReleaseIconRef(rounded);
}

// The alias badge over an opaque icon, plotted at a row's, an icon view's
// and a preview's size: the icon shows everywhere but in the bottom-right
// corner, where the badge is.
TEST_F(IconTest, TheAliasBadgeCoversOnlyACornerOfTheIconUnderIt) {
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({"/usr/share/icons"});
    QIcon::setThemeName("Adwaita");
    // A theme's icon is looked up again whenever the theme changes: the
    // caller's theme comes back only after the pictures are drawn.
    struct Restore {
        // The destructor puts the theme settings back on every way out, including the skip and a
        // failed ASSERT, both of which return early.
        QStringList paths;
        QString theme;
        ~Restore() {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(theme);
        }
    } restore{paths, theme};
    IconRef badge = nullptr;
    const OSErr found = GetIconRef(0, kSystemIconsCreator, kAliasBadgeIcon, &badge);
    if (found == noSuchIconErr)
        GTEST_SKIP() << "no emblem-symbolic-link in /usr/share/icons/Adwaita";
    ASSERT_EQ(found, noErr);
    QImage opaque(128, 128, QImage::Format_ARGB32);
    opaque.fill(Qt::red);
    IconRef plain = IconOfImage(opaque);
    IconRef badged = nullptr;
    // The first argument is the background: swapped, the opaque red would hide the badge.
    ASSERT_EQ(CompositeIconRef(plain, badge, &badged), noErr);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    for (const int side : {16, 32, 128}) {
        SCOPED_TRACE(side);
        std::vector<UInt8> pixels(size_t(side * side * 4), 0);
        CGContextRef c = CGBitmapContextCreate(pixels.data(), side, side, 8, side * 4, rgb,
                                               kCGImageAlphaPremultipliedLast);
        ASSERT_NE(c, nullptr);
        CGRect all{{0, 0}, {CGFloat(side), CGFloat(side)}};
        ASSERT_EQ(PlotIconRefInContext(c, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags,
                                       badged),
                  noErr);
        CGContextFlush(c);
        // The vector owns the pixels, so they stay readable after the context is gone.
        CGContextRelease(c);
        auto red = [&](int x, int y) {
            const UInt8* p = &pixels[size_t((y * side + x) * 4)];
            // Near-pure red at full alpha; a badge that tinted the icon or made it transparent
            // would fail this too.
            return p[0] > 200 && p[1] < 50 && p[2] < 50 && p[3] == 255;
        };
        // The badge's corner: a little over a third of the side, 8 at least.
        const int mark = std::max(8, side * 3 / 8 + 1);
        // outside and corner count the pixels of each area; hidden and covered count those among
        // them that are no longer red.
        int outside = 0, hidden = 0, corner = 0, covered = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool inCorner = x >= side - mark && y >= side - mark;
                (inCorner ? corner : outside)++;
                (inCorner ? covered : hidden) += !red(x, y);
            }
        // Confirms that the corner is the smaller part, so finding nothing hidden outside it means
        // something: at side 16 that is 256 - 64 = 192 pixels, against a bound of 128.
        EXPECT_GT(outside, side * side / 2);
        EXPECT_EQ(hidden, 0) << "pixels of the icon outside the corner are hidden";
        EXPECT_GT(covered, corner / 4) << "the badge's mark is in the corner";
    }
    CGColorSpaceRelease(rgb);
    ReleaseIconRef(badged);
    ReleaseIconRef(plain);
    ReleaseIconRef(badge);
}

TEST_F(IconTest, AnOutlineRefusesWhatItCannotDraw) {
    Rect rect{0, 0, 16, 16};
    RgnHandle region = NewRgn();
    // Four different edges, so that the checks after the refusals can tell the old area from an
    // empty or replaced one.
    Rect old{1, 2, 3, 4};
    RectRgn(region, &old);
    IconRef dead = IconOfImage(BorderedSquare());
    ReleaseIconRef(dead);
    EXPECT_EQ(IconRefToRgn(nullptr, &rect, kAlignNone, 0, icon), paramErr);
    EXPECT_EQ(IconRefToRgn(region, nullptr, kAlignNone, 0, icon), paramErr);
    EXPECT_EQ(IconRefToRgn(region, &rect, kAlignNone, 0, nullptr), paramErr);
    EXPECT_EQ(IconRefToRgn(region, &rect, kAlignNone, 0, dead), paramErr);
    Rect bounds;
    GetRegionBounds(region, &bounds);
    EXPECT_EQ(bounds.left, 2); // kept on every refusal
    EXPECT_EQ(bounds.bottom, 3);
    // A rectangle with no room for a picture has an empty outline.
    Rect flat{5, 0, 5, 16};
    EXPECT_EQ(IconRefToRgn(region, &flat, kAlignNone, 0, icon), noErr);
    EXPECT_TRUE(EmptyRgn(region));
    DisposeRgn(region);
}

} // namespace
