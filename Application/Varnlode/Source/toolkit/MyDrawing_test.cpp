/*
 * Checks the drawing helpers by their pixels: shapes, gradients, shadows and images are drawn into
 * small bitmaps or into the picture of a view, and chosen pixels are compared with the expected
 * colour. The fixture sets up one temporary Resources folder for the whole suite; the tests read
 * copied program files from it and write their own PDF, PNG and SVG files there. The folder is
 * shared, so a new test needs file names that no other test uses. Quartz objects are released by
 * hand at the end of the test that made them.
 */
#include "toolkit/MyDrawing.h"
#include "toolkit/MyHIViewUtilities.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Icons.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "macbinary/SafeString.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// The bundle of these tests: a private Resources folder holding copies of
// the program's PDF images and files the tests write.
std::string gResources;

class Drawing : public ::testing::Test {
protected:
    // Runs once before the first test, so files left by one test are still there for the next.
    // VARNLODE_SOURCE_DIR must be set, since its value goes straight into a std::string.
    static void SetUpTestSuite() {
        gResources = vltest::MakeTempFolder("drawing") + "/Resources";
        std::filesystem::create_directories(gResources);
        std::string source = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
        // copy_file throws when a source is missing, so a wrong source folder shows up here and
        // not as a puzzling failure in a later test.
        for (const char* name : {"TabViewChevron.pdf", "ToolbarReloadTemplate.pdf", "Info.plist"})
            std::filesystem::copy_file(source + name, gResources + "/" + name);
        // The last argument lets this value replace one already in the environment.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", gResources.c_str(), 1), 0);
        UseTestAppearance();
    }
    static std::string Resource(const char* name) { return gResources + "/" + name; }
};

// A 32-bit RGBA bitmap of its own, y upwards, cleared.
struct Bitmap {
    // The context draws straight into the vector's memory, so pixels must never be resized while
    // the context lives. A 60 x 40 bitmap has rows of 240 bytes and 9600 bytes in all; the zeros
    // make it transparent at the start.
    Bitmap(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        // Alpha goes last in each pixel, which is the byte order that At relies on.
        context = CGBitmapContextCreate(pixels.data(), size_t(w), size_t(h), 8, size_t(w) * 4, space,
                                        kCGImageAlphaPremultipliedLast);
        // The context keeps its own reference to the colour space.
        CGColorSpaceRelease(space);
    }
    // The destructor's body runs before the members go, so the context is released while its pixel
    // memory still exists.
    ~Bitmap() { CGContextRelease(context); }
    // The pixel in the picture's own rows (row 0 at the top), once drawn.
    QColor At(int x, int row) {
        // Drawing may still be pending; without the flush the bytes could be stale.
        CGContextFlush(context);
        // Memory starts with the top row although y runs upwards: what is drawn at y 0 lands in
        // row height - 1. In a bitmap 60 wide, At(1, 38) reads from byte (38 * 60 + 1) * 4 = 9124.
        // Nothing checks the range, so x and row must lie inside the bitmap.
        const unsigned char* p = pixels.data() + (size_t(row) * width + x) * 4;
        // The colour bytes are premultiplied: half-transparent pure red reads as about 128, not
        // 255. Comparisons with plain colours therefore suit opaque pixels.
        return QColor(p[0], p[1], p[2], p[3]);
    }
    int width, height;
    std::vector<unsigned char> pixels;
    CGContextRef context = nullptr;
};

// Draws into a new bitmap of the image's exact size on every call, so parts the image leaves clear
// read as alpha 0. The image stays the caller's to release.
QColor PixelOf(CGImageRef image, int x, int row) {
    Bitmap b(int(CGImageGetWidth(image)), int(CGImageGetHeight(image)));
    DrawImageAtOrigin(image, b.context);
    return b.At(x, row);
}

TEST_F(Drawing, RoundedRectanglesHaveRoundCornersASquareOneAtRadiusZeroAndCapsulesAtHalfTheHeight) {
    Bitmap b(60, 40);
    SetBlackFillColor(b.context);
    // The arc's centre is 10 in from both sides. Pixel (2, 1) is at least 7 and 8 away from it,
    // about 10.6, so it stays empty; the far corner of pixel (4, 4) is 6 and 6 away, about 8.5, so
    // it is wholly filled.
    FillRoundedRect(b.context, CGRect{{0, 0}, {40, 40}}, 10);
    EXPECT_EQ(b.At(0, 0).alpha(), 0) << "the corner is cut away";
    EXPECT_EQ(b.At(1, 38).alpha(), 0);
    // The arc ends at x 10, so this is the first pixel on the straight edge and is covered
    // completely.
    EXPECT_EQ(b.At(10, 0).alpha(), 255) << "the top edge from the end of the arc";
    EXPECT_EQ(b.At(20, 20).alpha(), 255);
    EXPECT_EQ(b.At(2, 1).alpha(), 0) << "inside the corner's square, outside its arc";
    EXPECT_EQ(b.At(4, 4).alpha(), 255) << "inside the arc";

    Bitmap square(20, 20);
    SetBlackFillColor(square.context);
    FillRoundedRect(square.context, CGRect{{0, 0}, {20, 20}}, 0);
    EXPECT_EQ(square.At(0, 0).alpha(), 255);
    EXPECT_EQ(square.At(19, 19).alpha(), 255);

    Bitmap capsule(60, 20);
    SetBlackFillColor(capsule.context);
    FillRoundedRect(capsule.context, CGRect{{0, 0}, {60, 20}}, 10);
    // The curve shaves a sliver off this pixel, so its alpha may fall a little short of 255.
    EXPECT_EQ(capsule.At(0, 10).alpha() > 200, true) << "the middle of the round end";
    EXPECT_EQ(capsule.At(1, 1).alpha(), 0);
    EXPECT_EQ(capsule.At(30, 0).alpha() > 200, true);
}

TEST_F(Drawing, GradientsRunDownTheRectangleAndTheMirroredOneIsCentreColouredInTheMiddle) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    CGColorRef dark = CGColorCreate(space, black), light = CGColorCreate(space, white);
    // An odd height gives a true middle row: 50, with 50 rows on either side.
    Bitmap b(10, 101);
    CGShadingRef mirrored = CreateMirroredGradientFunction(dark, light, CGRect{{0, 0}, {10, 101}});
    ASSERT_NE(mirrored, nullptr);
    CGContextDrawShading(b.context, mirrored);
    EXPECT_GT(b.At(5, 0).red(), 245) << "edge colour at one edge";
    EXPECT_GT(b.At(5, 100).red(), 245) << "and at the other";
    EXPECT_LT(b.At(5, 50).red(), 10) << "centre colour in the middle";
    // The centre of row 25 is 25.5 of the 50.5 from edge to middle, so about half of the white is
    // left: near 126, within the tolerance of 8.
    EXPECT_NEAR(b.At(5, 25).red(), 128, 8) << "linear in between";
    CGShadingRelease(mirrored);

    // The plain gradient: the start colour at y, the end colour at y + height
    // (in this bitmap y runs up, so y is the bottom row).
    Bitmap g(10, 101);
    CGShadingRef plain = CreateGradientFunction(dark, light, CGRect{{0, 0}, {10, 101}});
    CGContextDrawShading(g.context, plain);
    // Row 100 is the bottom, y 0 to 1, where the start colour belongs.
    EXPECT_LT(g.At(5, 100).red(), 10);
    EXPECT_GT(g.At(5, 0).red(), 245);
    CGShadingRelease(plain);
    CGColorRelease(dark);
    CGColorRelease(light);
    CGColorSpaceRelease(space);
}

TEST_F(Drawing, AShadowFallsByItsOffsetInBitmapsAndViewsAlikeAndClearingItEndsIt) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat red[4] = {1, 0, 0, 1};
    CGColorRef shadowColor = CGColorCreate(space, red);
    // Draws one square with a shadow and one without; flipped chooses y values for a context that
    // runs downwards.
    auto draw = [&](CGContextRef c, bool flipped) {
        // The shadow's offset is not turned by the context's transformation, so the same -6 has to
        // mean down in both kinds of context. The square covers columns and rows 10 to 19, its
        // shadow 16 to 25: (24, 24) shows shadow alone, while (24, 12) is above it.
        CGContextSetShadowWithColor(c, CGSize{6, -6}, 0, shadowColor); // right and down
        SetBlackFillColor(c);
        // The same square on screen: rows 10 to 19 from the top of a 40-high area.
        CGContextFillRect(c, CGRect{{10, flipped ? 10.0f : 20.0f}, {10, 10}});
        // The shadow is part of the graphics state and would go on applying to the next fill.
        ClearContextShadow(c);
        CGContextFillRect(c, CGRect{{30, flipped ? 30.0f : 0.0f}, {5, 5}});
    };
    Bitmap b(40, 40);
    draw(b.context, false);
    EXPECT_EQ(b.At(15, 15), QColor(0, 0, 0)) << "the square over its shadow";
    EXPECT_EQ(b.At(24, 24), QColor(255, 0, 0)) << "six right and six down";
    EXPECT_EQ(b.At(24, 12).alpha(), 0) << "nothing beside it";
    EXPECT_EQ(b.At(33, 37), QColor(0, 0, 0));
    EXPECT_EQ(b.At(38, 39).alpha(), 0) << "no shadow after clearing it";

    // A view's context runs y downwards; the shadow still falls down.
    QImage grabbed = PictureOfViewDrawing(40, 40, [&](CGContextRef c) { draw(c, true); });
    EXPECT_EQ(QColor(grabbed.pixel(15, 15)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(grabbed.pixel(24, 24)), QColor(255, 0, 0)) << "down in a view as well";
    // The view's picture is only asked not to be red here, where the bitmap could be asked for
    // alpha 0.
    EXPECT_NE(QColor(grabbed.pixel(24, 12)), QColor(255, 0, 0));
    CGColorRelease(shadowColor);
    CGColorSpaceRelease(space);
}

// A blurred shadow spreads alike on every side of what casts it, also where
// that touches the edge of the picture, and stays within the blur's reach.
TEST_F(Drawing, ABlurredShadowSpreadsEvenlyAndNoFarther) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat red[4] = {1, 0, 0, 1};
    CGColorRef shadowColor = CGColorCreate(space, red);
    Bitmap b(60, 60);
    // With no offset the shadow must be symmetrical. The squares stand far enough apart that their
    // shadows don't add up: the left one ends at column 18, the right one begins at 31.
    CGContextSetShadowWithColor(b.context, CGSize{0, 0}, 6, shadowColor); // reaches 9 pixels
    SetBlackFillColor(b.context);
    CGContextFillRect(b.context, CGRect{{0, 25}, {10, 10}});  // columns 0-9 at the left edge
    CGContextFillRect(b.context, CGRect{{40, 25}, {10, 10}}); // columns 40-49, rows 25-34
    EXPECT_GT(b.At(52, 30).alpha(), 0);
    // Column 52 is three past the square's last column, 49, and column 37 is three before its
    // first, 40. The rows 22 and 37 below are paired in the same way around rows 25 to 34.
    EXPECT_EQ(b.At(52, 30), b.At(37, 30)) << "right and left alike";
    EXPECT_EQ(b.At(45, 22), b.At(45, 37)) << "above and below alike";
    EXPECT_EQ(b.At(12, 30), b.At(52, 30)) << "beside a square at the edge as beside another";
    EXPECT_EQ(b.At(45, 20).alpha(), b.At(45, 39).alpha());
    // Nine pixels past column 49 is 58, so column 59 is the first one that must be clear.
    EXPECT_EQ(b.At(59, 30).alpha(), 0) << "beyond the blur's reach";
    EXPECT_EQ(b.At(45, 5).alpha(), 0);
    EXPECT_EQ(b.At(25, 30).alpha(), 0);
    CGColorRelease(shadowColor);
    CGColorSpaceRelease(space);
}

TEST_F(Drawing, ScaledImagesRoundTheirSidesAndRefuseToGrow) {
    Bitmap source(100, 50);
    CGContextSetRGBFillColor(source.context, 0, 0, 1, 1);
    CGContextFillRect(source.context, CGRect{{0, 0}, {100, 50}});
    CGImageRef image = CGBitmapContextCreateImage(source.context);
    ASSERT_NE(image, nullptr);
    CGImageRef small = nullptr;
    // 100 x 50 times 0.2 gives 20 x 10. The new image belongs to the caller, apart from the
    // source.
    ASSERT_EQ(CreateScaledImage(image, 0.2f, small), noErr);
    EXPECT_EQ(CGImageGetWidth(small), 20u);
    EXPECT_EQ(CGImageGetHeight(small), 10u);
    EXPECT_EQ(PixelOf(small, 10, 5), QColor(0, 0, 255));
    CGImageRef odd = nullptr;
    ASSERT_EQ(CreateScaledImage(image, 0.25f, odd), noErr);
    EXPECT_EQ(CGImageGetHeight(odd), 13u) << "12.5 rounds up";
    CGImageRef big = nullptr;
    // A factor above 1 is an error, and the variable keeps its null.
    EXPECT_EQ(CreateScaledImage(image, 2, big), kQuartzObjectErr);
    EXPECT_EQ(big, nullptr);
    CGImageRelease(odd);
    CGImageRelease(small);
    CGImageRelease(image);
}

// A PDF of the pages given, each filled in its top half with red.
void WritePDF(const std::string& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QSizeF(20, 10), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots to the inch one painter unit is one point, so the 20 x 5 fill below covers
    // exactly the top half of the 20 x 10 page. It has to be set before the painter starts.
    writer.setResolution(72);
    // Declared after the writer and so destroyed before it, which completes the file by the time
    // the function returns.
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer already begins on page one, so two pages need a single newPage.
        if (i > 0)
            writer.newPage();
        p.fillRect(QRectF(0, 0, 20, 5), Qt::red);
    }
}

TEST_F(Drawing, PDFImagesAreUprightPageOneAtTheirSizeAndOnlyForOnePage) {
    WritePDF(Resource("HalfRed.pdf"), 1);
    WritePDF(Resource("TwoPages.pdf"), 2);
    CGImageRef image = nullptr;
    // One point of the page becomes one pixel of the image.
    ASSERT_EQ(CreateImageFromPDFResource(CFBundleGetMainBundle(), String255("HalfRed.pdf"), image), noErr);
    EXPECT_EQ(CGImageGetWidth(image), 20u);
    EXPECT_EQ(CGImageGetHeight(image), 10u);
    EXPECT_EQ(CGImageGetAlphaInfo(image), kCGImageAlphaPremultipliedFirst);
    EXPECT_EQ(PixelOf(image, 10, 1), QColor(255, 0, 0)) << "the top half on top";
    EXPECT_EQ(PixelOf(image, 10, 8).alpha(), 0) << "a clear background below";
    CGImageRelease(image);

    // The released pointer must be cleared, or the null checks after the failing calls would see
    // the old value.
    image = nullptr;
    EXPECT_EQ(CreateImageFromPDFResource(CFBundleGetMainBundle(), String255("TwoPages.pdf"), image),
              coreFoundationUnknownErr);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(CreateImageFromPDFResource(CFBundleGetMainBundle(), String255("Missing.pdf"), image),
              coreFoundationUnknownErr);
    ASSERT_EQ(CreateImageFromPDFResource(CFBundleGetMainBundle(), String255("TabViewChevron.pdf"), image),
              noErr);
    EXPECT_EQ(CGImageGetWidth(image), 13u);
    CGImageRelease(image);
}

TEST_F(Drawing, APageDrawnIntoAViewStandsUprightAtItsOwnSizeAndTheMetalBackgroundIsTheWindows) {
    WritePDF(Resource("Upright.pdf"), 1);
    CGPDFDocumentRef document = nullptr;
    ASSERT_EQ(CreatePDFDocumentFromResource(CFBundleGetMainBundle(), String255("Upright.pdf"), document),
              noErr);
    // Pages count from 1. The page is borrowed from the document, which must therefore live until
    // the drawing is done.
    CGPDFPageRef page = CGPDFDocumentGetPage(document, 1);
    QImage drawn = PictureOfViewDrawing(60, 40, [&](CGContextRef c) {
        // The rectangle has the page's own size, so red is expected in rows 5 to 9 and none in
        // rows 10 to 14.
        DrawPDFPageInRect(c, CGRect{{5, 5}, {20, 10}}, page);
        // Row 1 is above this rectangle, so the check at (50, 1) expects the page to stand on the
        // rectangle's lower edge: columns 35 to 54, rows 0 to 9, with red in rows 0 to 4.
        DrawPDFPageInRect(c, CGRect{{35, 5}, {5, 5}}, page); // smaller than the page: not clipped
    });
    EXPECT_EQ(QColor(drawn.pixel(15, 6)), QColor(Qt::red)) << "the page's top half on top";
    EXPECT_NE(QColor(drawn.pixel(15, 13)), QColor(Qt::red));
    EXPECT_EQ(QColor(drawn.pixel(50, 1)), QColor(Qt::red)) << "beyond the rectangle, its page size kept";
    CGPDFDocumentRelease(document);

    QImage metal = PictureOfViewDrawing(30, 30, [](CGContextRef c) {
        // Blue goes on first so that painting beyond the 15 columns of the rectangle would show.
        CGContextSetRGBFillColor(c, 0, 0, 1, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {30, 30}});
        DrawMetalBackground(DrawingView(), CGRect{{0, 0}, {15, 30}}, kThemeStateActive, c,
                            kHIThemeOrientationNormal);
    });
    EXPECT_EQ(QColor(metal.pixel(5, 5)), QApplication::palette().color(QPalette::Active, QPalette::Window));
    EXPECT_EQ(QColor(metal.pixel(25, 5)), QColor(Qt::blue)) << "only inside the clip";
}

TEST_F(Drawing, ThePDFCacheReadsADocumentOnceAndTriesAMissingOneAgain) {
    SInt32 component = 0;
    ASSERT_EQ(PDFCacheStartup(component), noErr);
    EXPECT_EQ(component, -200);
    // A copy of its own, because it is deleted below while the shared file is still needed.
    std::filesystem::copy_file(Resource("ToolbarReloadTemplate.pdf"), Resource("Cached.pdf"));
    CGPDFDocumentRef first = GetCachedPDFDocument(CFSTR("Cached.pdf"));
    ASSERT_NE(first, nullptr);
    // Gone from the disk: the cache never reads it again.
    std::filesystem::remove(Resource("Cached.pdf"));
    // The same pointer proves that the document came from the cache; the file is gone.
    EXPECT_EQ(GetCachedPDFDocument(CFSTR("Cached.pdf")), first);
    EXPECT_EQ(CGPDFDocumentGetNumberOfPages(first), 1u);

    EXPECT_EQ(GetCachedPDFDocument(CFSTR("Later.pdf")), nullptr);
    EXPECT_EQ(GetCachedPDFDocument(CFSTR("Later.pdf")), nullptr);
    vltest::WriteWholeFile(Resource("Later.pdf"), "not a PDF");
    EXPECT_EQ(GetCachedPDFDocument(CFSTR("Later.pdf")), nullptr) << "an unreadable file is not cached";
    // copy_file refuses to overwrite, so the unreadable file has to go before a real PDF takes its
    // name.
    std::filesystem::remove(Resource("Later.pdf"));
    std::filesystem::copy_file(Resource("TabViewChevron.pdf"), Resource("Later.pdf"));
    EXPECT_NE(GetCachedPDFDocument(CFSTR("Later.pdf")), nullptr) << "nothing was cached for a missing name";
    EXPECT_NE(GetCachedPDFDocument(kToolbarReloadImage), nullptr);
    // Comes last because the documents are the cache's own; the test releases none of them.
    PDFCacheShutdown();
}

TEST_F(Drawing, ImagesFromPNGsImageFilesAndIconsKeepTheirPicturesUpright) {
    // Only rows 0 to 2 are green, so an image turned upside down would fail both pixel checks.
    QImage picture(8, 6, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 3; ++y)
            picture.setPixelColor(x, y, Qt::green); // the top half
    ASSERT_TRUE(picture.save(QString::fromStdString(Resource("Half.png"))));
    CGImageRef png = nullptr;
    ASSERT_EQ(CreateImageFromPNGResource(CFBundleGetMainBundle(), String255("Half.png"), png), noErr);
    EXPECT_EQ(CGImageGetWidth(png), 8u);
    EXPECT_EQ(PixelOf(png, 4, 0), QColor(0, 255, 0));
    EXPECT_EQ(PixelOf(png, 4, 5).alpha(), 0);
    CGImageRelease(png);
    // A made-up pointer that is not null, so the check below proves that a failing call clears the
    // variable.
    CGImageRef none = reinterpret_cast<CGImageRef>(1);
    EXPECT_NE(CreateImageFromPNGResource(CFBundleGetMainBundle(), String255("Missing.png"), none), noErr);
    EXPECT_EQ(none, nullptr);

    // A grey PNG becomes a mask: painted where it is dark, in the fill colour.
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(255);
    // The single black pixel is the only place where the mask should let the blue fill through.
    grey.setPixel(1, 1, qRgb(0, 0, 0));
    ASSERT_TRUE(grey.save(QString::fromStdString(Resource("Mask.png"))));
    CGImageRef mask = nullptr;
    ASSERT_EQ(CreateImageMaskFromPNGResource(CFBundleGetMainBundle(), String255("Mask.png"), mask), noErr);
    Bitmap masked(4, 4);
    CGContextSetRGBFillColor(masked.context, 0, 0, 1, 1);
    DrawImageAtOrigin(mask, masked.context);
    EXPECT_EQ(masked.At(1, 1), QColor(0, 0, 255));
    EXPECT_EQ(masked.At(2, 2).alpha(), 0);
    CGImageRelease(mask);
    // An RGB PNG is no mask.
    EXPECT_EQ(CreateImageMaskFromPNGResource(CFBundleGetMainBundle(), String255("Half.png"), mask),
              kQuartzObjectErr);

    vltest::WriteWholeFile(Resource("Dot.svg"),
                           "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                           "<rect x='0' y='0' width='10' height='5' fill='#ff0000'/></svg>");
    CGImageRef svg = nullptr;
    ASSERT_EQ(CreateImageFromResource(CFBundleGetMainBundle(), String255("Dot.svg"), svg), noErr);
    EXPECT_EQ(CGImageGetWidth(svg), 10u);
    EXPECT_EQ(PixelOf(svg, 5, 1), QColor(255, 0, 0));
    CGImageRelease(svg);
    // The name promises a PNG but the content cannot be decoded, which must give an error and not
    // an image.
    vltest::WriteWholeFile(Resource("Broken.png"), "garbage");
    EXPECT_EQ(CreateImageFromResource(CFBundleGetMainBundle(), String255("Broken.png"), svg),
              coreFoundationUnknownErr);

    QPixmap iconPicture(16, 16);
    iconPicture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon.
        QPainter p(&iconPicture);
        p.fillRect(0, 0, 16, 8, Qt::blue);
    }
    IconRef icon = nullptr;
    ASSERT_EQ(CreateIconRefWithQIcon(QIcon(iconPicture), &icon), noErr);
    CGImageRef fromIcon = nullptr;
    ASSERT_EQ(CreateImageFromIconRef(icon, 16, 16, fromIcon), noErr);
    EXPECT_EQ(CGImageGetWidth(fromIcon), 16u);
    // Alpha comes last here, whereas the image made from a PDF has it first.
    EXPECT_EQ(CGImageGetAlphaInfo(fromIcon), kCGImageAlphaPremultipliedLast);
    EXPECT_EQ(PixelOf(fromIcon, 8, 2), QColor(0, 0, 255)) << "upright";
    EXPECT_EQ(PixelOf(fromIcon, 8, 13).alpha(), 0) << "on a transparent background";
    CGImageRelease(fromIcon);
    ReleaseIconRef(icon);
}

TEST_F(Drawing, WrappersAnswerTheQuartzStatusAndLeaveTheirVariable) {
    // A marker that is never followed: it must come back unchanged, since these wrappers write
    // their variable only on success. The PNG loader above clears its own.
    CGContextRef context = reinterpret_cast<CGContextRef>(8);
    EXPECT_EQ(MyCGBitmapContextCreate(nullptr, 10, 10, 16, 0, nullptr, 0, context), kQuartzObjectErr);
    EXPECT_EQ(context, reinterpret_cast<CGContextRef>(8));
    CGImageRef image = reinterpret_cast<CGImageRef>(8);
    CGDataProviderRef tiny = nullptr;
    static const unsigned char four[4] = {};
    ASSERT_EQ(MyCGDataProviderCreateWithData(nullptr, four, 4, nullptr, tiny), noErr);
    CGColorSpaceRef space = nullptr;
    ASSERT_EQ(MyCGColorSpaceCreateDeviceRGB(space), noErr);
    // Two rows of 8 bytes need 16 bytes, and the provider has 4.
    EXPECT_EQ(MyCGImageCreate(2, 2, 8, 32, 8, space, kCGImageAlphaPremultipliedLast, tiny, nullptr, false,
                              kCGRenderingIntentDefault, image),
              kQuartzObjectErr)
        << "four bytes cannot hold two rows of two pixels";
    EXPECT_EQ(image, reinterpret_cast<CGImageRef>(8));
    // Four zero bytes are no PNG either.
    EXPECT_EQ(MyCGImageCreateWithPNGDataProvider(tiny, nullptr, false, kCGRenderingIntentDefault, image),
              kQuartzObjectErr);
    SafeCGDataProviderRelease(tiny);
    SafeCGColorSpaceRelease(space);
    // The releasing wrappers have to accept null.
    SafeCGDataProviderRelease(nullptr);
    SafeCGContextRelease(nullptr);
    SafeCGColorSpaceRelease(nullptr);

    // A provider over a handle disposes of it at its end; over a block, of
    // the block.
    Handle handle = NewHandle(16);
    CGDataProviderRef fromHandle = nullptr;
    ASSERT_EQ(CreateDataProviderWithHandle(handle, fromHandle), noErr);
    // No size was passed with the handle, so the provider must have taken all 16 bytes from the
    // handle itself.
    CFDataRef copy = CGDataProviderCopyData(fromHandle);
    EXPECT_EQ(CFDataGetLength(copy), 16);
    CFRelease(copy);
    // This last release also disposes of the handle, so the test must not dispose of it again.
    CGDataProviderRelease(fromHandle);
    Ptr block = NewPtr(32);
    CGDataProviderRef fromBlock = nullptr;
    ASSERT_EQ(CreateDataProviderWithPtr(block, fromBlock), noErr);
    copy = CGDataProviderCopyData(fromBlock);
    EXPECT_EQ(CFDataGetLength(copy), 32);
    CFRelease(copy);
    CGDataProviderRelease(fromBlock);
}

} // namespace
