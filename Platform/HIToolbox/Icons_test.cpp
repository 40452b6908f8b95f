#include "HIToolbox/Icons.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Nibs.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        QByteArray png = Png();
        ASSERT_EQ(CreateIconRefWithImageData(png.constData(), png.size(), &icon), noErr);
    }
    void TearDown() override {
        if (IsValidIconRef(icon))
            ReleaseIconRef(icon);
    }
    IconRef icon = nullptr;
};

TEST_F(IconTest, AnIconDrawsUprightScaledIntoABitmapContext) {
    std::vector<UInt8> pixels(32 * 32 * 4, 0);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c =
        CGBitmapContextCreate(pixels.data(), 32, 32, 8, 32 * 4, rgb, kCGImageAlphaPremultipliedLast);
    ASSERT_NE(c, nullptr);
    CGRect all{{0, 0}, {32, 32}};
    ASSERT_EQ(
        PlotIconRefInContext(c, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags, icon),
        noErr);
    CGContextFlush(c);
    // Row 0 of the buffer is the top of the picture: the blue edge.
    auto at = [&](int x, int y) {
        const UInt8* p = &pixels[size_t((y * 32 + x) * 4)];
        return QColor(p[0], p[1], p[2], p[3]);
    };
    EXPECT_GT(at(16, 0).blue(), 200);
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
    ASSERT_EQ(AcquireIconRef(icon), noErr);
    ASSERT_EQ(ReleaseIconRef(icon), noErr);
    ASSERT_EQ(ReleaseIconRef(icon), noErr);
    EXPECT_TRUE(IsValidIconRef(icon)); // still the window's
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
    EXPECT_EQ(CreateIconRefWithImageData("not an image", 12, &none), fnfErr);
    EXPECT_EQ(none, nullptr);
}

IconRef gShown = nullptr;
OSStatus DrawIcons(EventHandlerCallRef, EventRef event, void*) {
    CGContextRef c = nullptr;
    GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
    const IconTransformType transforms[] = {kTransformNone, kTransformDisabled, kTransformSelected};
    for (int i = 0; i < 3; ++i) {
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
    ControlID id{'icon', 1};
    ControlRef pane = nullptr;
    ASSERT_EQ(GetControlByID(w, &id, &pane), noErr);
    gShown = icon;
    const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
    InstallEventHandler(GetControlEventTarget(pane), DrawIcons, 1, &draw, nullptr, nullptr);
    ShowWindow(w);
    EXPECT_FALSE(SaveWindowPicture(w, "icon-transforms").empty());
    DisposeWindow(w);
    DisposeNibReference(ref);
}

} // namespace
