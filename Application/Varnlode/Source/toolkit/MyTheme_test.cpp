/*
 * Checks the theme procedures by their visible results: returned numbers, pixels of pictures drawn
 * through a view's context, and the application's override cursor in Qt. Drawing tests pass a
 * lambda to PictureOfViewDrawing and sample the image it returns at points chosen inside and
 * outside the expected shapes. Two tests also save a picture for a person to look at. The fixture
 * selects the test appearance before each test and puts the arrow cursor back after it, because
 * the override cursor is shared by the whole application.
 */
#include "toolkit/MyTheme.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyCFBasics.h"
#include "toolkit/MyDrawing.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QLabel>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <gtest/gtest.h>

#include <functional>

namespace {

class Theme : public ::testing::Test {
protected:
    void SetUp() override { UseTestAppearance(); }
    // Setting the arrow removes the override cursor, so a cursor set by one test does not reach
    // the next.
    void TearDown() override { SetArrowCursor(); }
};

TEST_F(Theme, MetricsOfTheToolkitAreFixedAndTheRestComeFromTheStyle) {
    EXPECT_EQ(MyGetThemeMetric(1024), 2.0f);
    EXPECT_EQ(MyGetThemeMetric(1025), 24.0f);
    // Compared with the live style rather than a fixed number, so the test holds under whichever
    // style is running.
    EXPECT_EQ(MyGetThemeMetric(kThemeMetricScrollBarWidth),
              float(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
    EXPECT_GT(MyGetThemeMetric(kThemeMetricEditTextFrameOutset), 0.0f);
    EXPECT_GT(MyGetThemeMetric(kThemeMetricPushButtonHeight), 10.0f);
    // 999 is neither of the toolkit's two numbers, so it reaches the theme, and the failure must
    // come back as 0.
    EXPECT_EQ(MyGetThemeMetric(999), 0.0f) << "a metric the theme has no value for";

    float height = GetThemeFontHeight(kThemeSystemFont), baseline = GetThemeFontBaseline(kThemeSystemFont);
    EXPECT_GT(height, 8.0f);
    // A baseline measured from the bottom would be the small descender part and fail this check,
    // so the pair of bounds pins the direction as well as the range.
    EXPECT_GT(baseline, height / 2) << "measured from the top, above the descender";
    EXPECT_LT(baseline, height);
    EXPECT_LT(GetThemeFontHeight(kThemeSmallSystemFont), height);

    EXPECT_FALSE(IsGraphiteAppearance()) << "the desktop's styles have no graphite appearance";
    SInt32 component = 0;
    EXPECT_EQ(ThemeStartup(component), noErr);
    EXPECT_EQ(component, -52);
}

TEST_F(Theme, TheFlatTextFrameIsGreyWithADarkerTopEdge) {
    QImage picture = PictureOfViewDrawing(40, 20, [](CGContextRef c) {
        // A white ground makes untouched pixels read 255, which the checks of the inside and of
        // the outer margin rely on.
        CGContextSetGrayFillColor(c, 1, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {40, 20}});
        HIThemeFrameDrawInfo info{0, kThemeFrameFlatText, kThemeStateActive, false};
        DrawThemeFrame(CGRect{{0, 0}, {40, 20}}, info, c, kHIThemeOrientationNormal);
    });
    // Row 1 holds the dark top line and column 1 the lighter side. Both samples sit away from the
    // corners, where the two strokes meet.
    int top = qGray(picture.pixel(20, 1)), side = qGray(picture.pixel(1, 10)),
        inside = qGray(picture.pixel(20, 10));
    // 0.557 * 255 is about 142 and 0.745 * 255 about 190. The tolerance of 3 absorbs rounding but
    // still keeps the two greys apart.
    EXPECT_NEAR(top, 142, 3) << "grey 0.557";
    EXPECT_NEAR(side, 190, 3) << "grey 0.745";
    EXPECT_EQ(inside, 255);
    EXPECT_EQ(qGray(picture.pixel(0, 10)), 255) << "the frame starts one point in";

    // Other kinds are the style's frames: something is drawn at the edge.
    QImage themed = PictureOfViewDrawing(40, 20, [](CGContextRef c) {
        CGContextSetGrayFillColor(c, 1, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {40, 20}});
        HIThemeFrameDrawInfo info{0, kHIThemeFrameTextFieldSquare, kThemeStateActive, false};
        DrawThemeFrame(CGRect{{0, 0}, {40, 20}}, info, c, kHIThemeOrientationNormal);
    });
    // Column 0 stayed white under the flat frame, so a darker pixel here shows that the call went
    // to the theme's frame instead.
    EXPECT_LT(qGray(themed.pixel(0, 10)), 250);
}

TEST_F(Theme, IconsComeOutUprightInAViewWhicheverFlipIsAsked) {
    // The top half is red and the bottom half transparent, so an upside-down icon can be told from
    // an upright one.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into an icon.
        QPainter p(&picture);
        p.fillRect(0, 0, 16, 8, Qt::red);
    }
    IconRef icon = nullptr;
    ASSERT_EQ(CreateIconRefWithQIcon(QIcon(picture), &icon), noErr);
    for (Boolean noFlip : {false, true}) {
        QImage drawn = PictureOfViewDrawing(32, 32, [&](CGContextRef c) {
            PlotIconInContext(icon, CGRect{{8, 8}, {16, 16}}, kTransformNone, c, noFlip);
        });
        // The icon covers rows 8 to 23, with red expected in rows 8 to 15. Row 10 is therefore
        // inside the red half and row 21 inside the empty one, for both values of the flag.
        EXPECT_EQ(QColor(drawn.pixel(16, 10)), QColor(Qt::red)) << "no flip " << int(noFlip);
        EXPECT_NE(QColor(drawn.pixel(16, 21)), QColor(Qt::red)) << "no flip " << int(noFlip);
    }
    ReleaseIconRef(icon);
}

TEST_F(Theme, EngravedTextHasAWhiteShadowBelowIt) {
    QImage drawn = PictureOfViewDrawing(60, 30, [](CGContextRef c) {
        // Mid-dark grey, about 77 of 255, leaves room for a white shadow to show as lighter and a
        // black bar as darker.
        CGContextSetGrayFillColor(c, 0.3f, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {60, 30}});
        CGContextSetGrayFillColor(c, 0, 1);
        CGContextFillRect(c, CGRect{{10, 10}, {40, 2}}); // a "text" line
        SetEngravedTextShadow(c, true);
        // The same bar as before, now with the shadow set. It covers rows 20 and 21, so row 22 is
        // the first below it and row 18 lies clear above it.
        CGContextFillRect(c, CGRect{{10, 20}, {40, 2}});
    });
    EXPECT_EQ(qGray(drawn.pixel(30, 12)), qGray(QColor::fromRgbF(0.3, 0.3, 0.3).rgb())) << "no shadow before";
    EXPECT_GT(qGray(drawn.pixel(30, 22)), 120) << "a light line under the engraved one";
    // The background of about 77 passes and a strong glow would not, which shows that the shadow
    // falls downwards rather than spreading evenly.
    EXPECT_LT(qGray(drawn.pixel(30, 18)), 100) << "and little above it";
}

// Gives the enumerator's name from Qt's meta-object data, for labels in the saved picture.
QString ShapeName(Qt::CursorShape shape) {
    return QString::fromLatin1(QMetaEnum::fromType<Qt::CursorShape>().valueToKey(shape));
}

TEST_F(Theme, EachThemeCursorIsADesktopShapeAndTheArrowGivesWidgetsTheirOwn) {
    // One row per cursor procedure: its name for messages, the procedure itself, and the Qt shape
    // expected. SetArrowCursor is left out because it yields no shape and is checked after the
    // loop.
    struct Case {
        const char* name;
        void (*set)();
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {"SetCopyArrowCursor", SetCopyArrowCursor, Qt::DragCopyCursor},
        {"SetAliasArrowCursor", SetAliasArrowCursor, Qt::DragLinkCursor},
        {"SetIBeamCursor", SetIBeamCursor, Qt::IBeamCursor},
        {"SetCrossCursor", SetCrossCursor, Qt::CrossCursor},
        {"SetPlusCursor", SetPlusCursor, Qt::CrossCursor},
        {"SetWatchCursor", SetWatchCursor, Qt::WaitCursor},
        {"SetClosedHandCursor", SetClosedHandCursor, Qt::ClosedHandCursor},
        {"SetOpenHandCursor", SetOpenHandCursor, Qt::OpenHandCursor},
        {"SetPointingHandCursor", SetPointingHandCursor, Qt::PointingHandCursor},
        {"SetResizeLeftCursor", SetResizeLeftCursor, Qt::SizeHorCursor},
        {"SetResizeRightCursor", SetResizeRightCursor, Qt::SizeHorCursor},
        {"SetResizeLeftRightCursor", SetResizeLeftRightCursor, Qt::SplitHCursor},
        {"SetResizeUpDownCursor", SetResizeUpDownCursor, Qt::SplitVCursor},
    };
    // One line of 24 for each of the 13 cases, two more for the arrow and the fallback, and 70
    // spare for the enlarged bitmap: 24 * 15 + 70 = 430.
    QPixmap sheet(520, 24 * (int(std::size(cases)) + 2) + 70);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.setFont(QApplication::font());
    int y = 20;
    for (const Case& c : cases) {
        c.set();
        // Asserted before the next line dereferences the pointer.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << c.name;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), c.shape) << c.name;
        p.drawText(10, y, QString::fromLatin1(c.name));
        p.drawText(230, y, "Qt::" + ShapeName(QGuiApplication::overrideCursor()->shape()));
        y += 24;
    }
    SetArrowCursor();
    // Runs after the loop has left an override in place, so a null pointer here proves that the
    // arrow removes it rather than that none was set.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the arrow leaves every widget its own cursor";
    p.drawText(10, y, "SetArrowCursor");
    p.drawText(230, y, "(no override: each widget's own)");
    y += 24;

    // The built-in cursor, for a theme that refuses the up-and-down one.
    SetCursor(&ResizeUpDownFallbackCursor());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    const QCursor* fallback = QGuiApplication::overrideCursor();
    EXPECT_EQ(fallback->shape(), Qt::BitmapCursor);
    EXPECT_EQ(fallback->hotSpot(), QPoint(8, 8));
    // The shape and its mask come back as separate one-bit images, so each can be compared with
    // its own array in the cursor.
    QImage bits = fallback->bitmap().toImage(), mask = fallback->mask().toImage();
    p.drawText(10, y, "fallback up-and-down (bitmap):");
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            bool black = bits.pixelIndex(col, row) != 0, opaque = mask.pixelIndex(col, row) != 0;
            // The leftmost pixel is the highest bit of a row's word: column 0 reads bit 15 and
            // column 15 reads bit 0.
            EXPECT_EQ(black, ((ResizeUpDownFallbackCursor().data[row] >> (15 - col)) & 1) != 0);
            EXPECT_EQ(opaque, ((ResizeUpDownFallbackCursor().mask[row] >> (15 - col)) & 1) != 0);
            // Pixels outside the mask are tinted pale blue, so that in the picture they differ
            // from the opaque white ones.
            QColor color = !opaque ? QColor(220, 220, 255) : black ? Qt::black : Qt::white;
            // Each cursor pixel becomes a 4 by 4 square, so the drawing is 64 high. Here y is 356
            // after 14 lines, and rows 344 to 407 fit in the sheet of 430.
            p.fillRect(230 + col * 4, y - 12 + row * 4, 4, 4, color);
        }
    EXPECT_TRUE(bits.pixelIndex(8, 7) != 0 && bits.pixelIndex(1, 7) != 0) << "the bar across";
    EXPECT_TRUE(bits.pixelIndex(7, 1) != 0 && bits.pixelIndex(7, 14) != 0) << "the arrow's two heads";
    // Painting on the sheet has to end before the pixmap is handed to the label.
    p.end();
    QLabel label;
    label.setPixmap(sheet);
    label.resize(sheet.size());
    EXPECT_FALSE(SaveWidgetPicture(&label, "theme-cursors").empty());
}

TEST_F(Theme, SamplesOfTheSharedDrawing) {
    // A picture of the drawing procedures together, for the eye.
    QImage drawn = PictureOfViewDrawing(300, 120, [](CGContextRef c) {
        CGContextSetGrayFillColor(c, 0.93f, 1);
        CGContextFillRect(c, CGRect{{0, 0}, {300, 120}});
        CGContextSetRGBFillColor(c, 0.2f, 0.4f, 0.8f, 1);
        FillRoundedRect(c, CGRect{{10, 10}, {60, 30}}, 8);
        FillRoundedRect(c, CGRect{{10, 50}, {60, 20}}, 10);
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        const CGFloat dark[4] = {0.3f, 0.3f, 0.3f, 1}, light[4] = {0.95f, 0.95f, 0.95f, 1};
        CGColorRef centre = CGColorCreate(space, dark), edge = CGColorCreate(space, light);
        // The shading and both colours are owned here, and each is released once the gradient has
        // been drawn.
        CGShadingRef shading = CreateMirroredGradientFunction(centre, edge, CGRect{{80, 10}, {60, 60}});
        CGContextSaveGState(c);
        // The clip keeps the gradient inside its box, and the restore below lifts it again for the
        // drawing that follows.
        CGContextClipToRect(c, CGRect{{80, 10}, {60, 60}});
        CGContextDrawShading(c, shading);
        CGContextRestoreGState(c);
        CGShadingRelease(shading);
        CGColorRelease(centre);
        CGColorRelease(edge);
        CGColorSpaceRelease(space);
        CGContextSetGrayFillColor(c, 0.25f, 1);
        SetEngravedTextShadow(c, true);
        HIThemeTextInfo info{0,
                             kThemeStateActive,
                             kThemeSmallSystemFont,
                             kHIThemeTextHorizontalFlushCenter,
                             kHIThemeTextVerticalFlushCenter,
                             0,
                             0,
                             0,
                             false};
        HIRect box{{150, 10}, {140, 20}};
        HIThemeDrawTextBox(CFSTR("Engraved text"), &box, &info, c, kHIThemeOrientationNormal);
        // Without this the shadow would also fall under the toolbar images and the frame drawn
        // next.
        ClearContextShadow(c);
        // PDF images flip the context first, as views do.
        CGFloat x = 150;
        for (CFStringRef name : {kToolbarStopImage, kToolbarReloadImage, kToolbarEditImage, kToolbarPlusImage,
                                 kToolbarMinusImage, kTabViewChevronImage}) {
            CGPDFDocumentRef document = GetCachedPDFDocument(name);
            CGPDFPageRef page = CGPDFDocumentGetPage(document, 1);
            CGRect pageBox = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
            CGContextSaveGState(c);
            // Moves the origin to the page's bottom edge, then turns y upwards as PDF pages
            // expect, so that the page's top lies at y 50.
            CGContextTranslateCTM(c, x, 50 + pageBox.size.height);
            CGContextScaleCTM(c, 1, -1);
            CGContextDrawPDFPage(c, page);
            CGContextRestoreGState(c);
            // Images start 22 apart, at x 150, 172 and so on up to 260 for the sixth.
            x += 22;
        }
        HIThemeFrameDrawInfo frame{0, kThemeFrameFlatText, kThemeStateActive, false};
        DrawThemeFrame(CGRect{{150, 80}, {140, 24}}, frame, c, kHIThemeOrientationNormal);
    });
    QLabel label;
    label.setPixmap(QPixmap::fromImage(drawn));
    label.resize(drawn.size());
    EXPECT_FALSE(SaveWidgetPicture(&label, "theme-drawing-samples").empty());
    // The stop image, upright after the flip: its cross reaches both corners.
    EXPECT_LT(qGray(drawn.pixel(150 + 4, 50 + 4)), 128);
    // Together with the check above, this samples the stop image near opposite ends of one
    // diagonal.
    EXPECT_LT(qGray(drawn.pixel(150 + 14, 50 + 14)), 128);
}

} // namespace
