/*
 * Tests the segmented control through its public calls: measuring, finding images, drawing, and
 * the fallback pictures without an icon theme. Each test gets a new control, but the image cache
 * lasts for the whole process, so what one test looks up stays found for the later ones. The
 * drawing tests paint into a picture and compare pixels by relation, not against stored images,
 * because the desktop style decides the exact look.
 */
#include "VarnlodeKit/VLCoreUI.h"

#include "HIToolbox/CGContextPainter.h"
#include "HIToolbox/HIToolboxTesting.h"

#include <QDir>
#include <QIcon>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class SegmentedControl : public ::testing::Test {
protected:
    // Runs once before the tests of this suite. VARNLODE_SOURCE_DIR has to be in the environment,
    // since its value goes straight into a std::string, and the resource folder has to be set
    // before the first image lookup.
    static void SetUpTestSuite() {
        // The program's own resources: the toolbar template images.
        std::string resources = std::string(getenv("VARNLODE_SOURCE_DIR")) + "/Resources";
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);
        UseTestAppearance();
    }
    // The small starting frame does not matter to the sizes tested, as VLCoreUIGetIdealSize works
    // from the segments.
    void SetUp() override { control = VLCoreUICreateSegmentedView(VLRect{0, 0, 10, 10}); }
    void TearDown() override { VLCoreUIDestroySegmentedView(control); }
    VLSegmentedControlRef control = nullptr;
};

TEST_F(SegmentedControl, TheIdealSizeFollowsTheSegmentsAndTheirImages) {
    VLSize empty = VLCoreUIGetIdealSize(control);
    EXPECT_EQ(empty.width, 0);
    // Were this width kept, the segments would be 50 wide each from the start and the image set
    // below could not widen its segment.
    VLCoreUISetSegmentWidth(control, 50); // no segments: nothing changes
    VLCoreUISetSegmentCount(control, 2);
    VLSize two = VLCoreUIGetIdealSize(control);
    EXPECT_GT(two.height, 10);
    VLCoreUISetSegmentCount(control, 3);
    VLSize three = VLCoreUIGetIdealSize(control);
    EXPECT_GT(three.width, two.width) << "more segments, wider";
    VLCoreUISetSegmentContent(control, 1, CFSTR("ToolbarPlusTemplate"));
    VLSize image = VLCoreUIGetIdealSize(control);
    EXPECT_GT(image.width, three.width) << "an image wider than an empty segment widens it";
    VLCoreUISetSegmentContent(control, 1, CFSTR("NoSuchImage"));
    // Equality with the width before the image shows that the failed lookup removed the old image
    // and did not merely leave it in place.
    EXPECT_EQ(VLCoreUIGetIdealSize(control).width, three.width) << "a name that finds nothing clears it";

    // Every segment takes a common width; the rectangles follow one another
    // from the frame's origin, the frame's height tall.
    VLCoreUISetSegmentWidth(control, 40);
    EXPECT_EQ(VLCoreUIGetIdealSize(control).width, 120);
    // The origin x is 5 and each segment adds 40, giving 45 and 85. The frame's width of 200
    // stretches nothing, and indexes 3 and -1, just outside the range, give an empty rectangle at
    // the origin.
    struct Case {
        SInt32 segment;
        VLRect rect;
    } cases[] = {{0, {5, 7, 40, 30}},
                 {1, {45, 7, 40, 30}},
                 {2, {85, 7, 40, 30}},
                 {3, {5, 7, 0, 0}},
                 {-1, {5, 7, 0, 0}}};
    for (const Case& c : cases) {
        VLRect r = VLCoreUIRectForSegment(control, c.segment, VLRect{5, 7, 200, 30});
        EXPECT_EQ(r.x, c.rect.x) << c.segment;
        EXPECT_EQ(r.y, c.rect.y) << c.segment;
        EXPECT_EQ(r.width, c.rect.width) << c.segment;
        EXPECT_EQ(r.height, c.rect.height) << c.segment;
    }
}

TEST_F(SegmentedControl, ImagesAreFoundByNameInTheBundleOnly) {
    EXPECT_EQ(VLCoreUIImageNamed(nullptr), nullptr);
    VLImageRef plus = VLCoreUIImageNamed(CFSTR("ToolbarPlusTemplate"));
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(VLCoreUIImageNamed(CFSTR("ToolbarPlusTemplate.pdf")),
              VLCoreUIImageNamed(CFSTR("ToolbarPlusTemplate.pdf")));
    // The same pointer comes back, which callers rely on when they hold on to an image.
    EXPECT_EQ(VLCoreUIImageNamed(CFSTR("ToolbarPlusTemplate")), plus) << "kept once found";
    EXPECT_NE(VLCoreUIImageNamed(CFSTR("Bonjour")), nullptr) << "an SVG resource";
    EXPECT_EQ(VLCoreUIImageNamed(CFSTR("../Resources/Bonjour.svg")), nullptr) << "a name is no path";
}

TEST_F(SegmentedControl, DrawingPaintsTheSegmentsAndLeavesTheContextAsItWas) {
    VLCoreUISetSegmentCount(control, 3);
    VLCoreUISetSegmentContent(control, 0, CFSTR("ToolbarMinusTemplate"));
    VLCoreUISetSegmentContent(control, 1, CFSTR("ToolbarPlusTemplate"));
    VLCoreUISetSegmentContent(control, 2, CFSTR("ToolbarEditTemplate"));
    VLCoreUISetSegmentEnabled(control, 2, false);
    VLCoreUISelectSegment(control, 1);
    VLSize size = VLCoreUIGetIdealSize(control);
    // Filled inside the drawing callback and compared after it.
    QTransform before, after;
    QImage picture =
        PictureOfViewDrawing(int(size.width) + 20, int(size.height) + 20, [&](CGContextRef context) {
            QPainter* painter = CGContextGetPainter(context);
            ASSERT_NE(painter, nullptr);
            before = painter->worldTransform();
            bool clipped = painter->hasClipping();
            VLCoreUIDrawSegmentedView(control, VLRect{10, 10, size.width, size.height}, context);
            // A name that finds nothing must draw nothing; the corner it would have used is the
            // background sample taken below.
            VLCoreUIDrawRoundedTexturedButtonImageNamed(context, VLRect{0, 0, 10, 10}, CFSTR("NoSuchImage"),
                                                        true, false, true);
            after = painter->worldTransform();
            EXPECT_EQ(painter->hasClipping(), clipped);
        });
    EXPECT_EQ(before, after);
    // Something was drawn in each segment, and the selected one differs
    // from its neighbours.
    auto differs = [&](int x) {
        // Samples the middle height of the control, which starts at y 10, against pixel (2, 2),
        // which lies in the margin outside it.
        return picture.pixelColor(x, 10 + int(size.height) / 2) != picture.pixelColor(2, 2);
    };
    VLRect middle = VLCoreUIRectForSegment(control, 1, VLRect{10, 10, size.width, size.height});
    EXPECT_TRUE(differs(int(middle.x + middle.width / 2)));
    // Compares pixels 3 to either side of the join and 2 below the top edge, so it is the bevels
    // of the selected and the plain segment that are compared.
    EXPECT_NE(picture.pixelColor(int(middle.x) + 3, 12), picture.pixelColor(int(middle.x) - 3, 12))
        << "the selected segment is pressed in";
}

// Relies on no earlier test having looked up these two names, since a cached themed icon would be
// used in place of the fallback.
TEST_F(SegmentedControl, WithoutAnIconThemeCoverFlowAndQuickLookStillLookApart) {
    // A desktop without an icon theme (openbox and no platform theme).
    const QString theme = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
    // The theme settings belong to the whole process, so they are saved here and put back before
    // the expectations, which leaves later tests unaffected even when one fails.
    const QStringList paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackThemeName(QString());
    QIcon::setThemeName(QString());
    VLCoreUISetSegmentCount(control, 2);
    VLCoreUISetSegmentContent(control, 0, CFSTR("NSFlowViewTemplate"));
    VLCoreUISetSegmentContent(control, 1, CFSTR("NSQuickLookTemplate"));
    // Equal widths give both crops below the same size, so that comparing them compares the
    // pictures.
    VLCoreUISetSegmentWidth(control, 40);
    VLSize size = VLCoreUIGetIdealSize(control);
    QImage picture = PictureOfViewDrawing(int(size.width), int(size.height), [&](CGContextRef context) {
        VLCoreUIDrawSegmentedView(control, VLRect{0, 0, size.width, size.height}, context);
    });
    const QString dir = QString::fromUtf8(getenv("VARNLODE_BUILD_DIR")) + "/screenshots";
    QDir().mkpath(dir);
    // Kept for looking at by eye; the checks below use the picture in memory.
    picture.save(dir + "/cover-flow-quick-look-no-theme.png", "PNG");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(fallback);
    QIcon::setThemeName(theme);
    // Each segment shows a picture, and not the same one.
    auto inside = [&](SInt32 segment) {
        VLRect r = VLCoreUIRectForSegment(control, segment, VLRect{0, 0, size.width, size.height});
        // Cuts 6 pixels off each side and 4 off the top and bottom, leaving out bevel edges and
        // the separator. A 40-wide segment leaves 28 columns around the image.
        return picture.copy(int(r.x) + 6, 4, int(r.width) - 12, int(r.height) - 8);
    };
    const QImage flow = inside(0), look = inside(1);
    // Counts pixels darker than mid-grey, which tells a drawn shape from a bare bevel under the
    // light test appearance.
    auto inked = [](const QImage& i) {
        int dark = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x)
                dark += qGray(i.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    EXPECT_GT(inked(flow), 10);
    EXPECT_GT(inked(look), 10);
    // Without this, two segments showing one shared fallback icon would still pass the counts
    // above.
    EXPECT_NE(flow, look);
}

} // namespace
