// The theme's brushes, list text colour and progress tracks as they come
// out on the desktop palette, and what screen readers hear of a drawn
// view's parts.
#include "HIToolbox/Appearance.h"

#include "CoreFoundation/CoreFoundation.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"

#include <QAccessible>
#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Paints theme elements into small pictures and reads pixels back, judging them by the
// application's palette. Each drawing helper lays down a known colour before the call under test,
// so what that call left alone can be told from what it painted. The palette is shared by the
// whole program, so the test that swaps it puts the old one back before it ends. The last test
// reads a scroll bar's values from its Qt widget and a view's parts through Qt's accessibility
// interface instead.
class Appearance : public ::testing::Test {
protected:
    void SetUp() override { UseTestAppearance(); }
};

QRgb Fill(ThemeBrush brush) {
    QImage picture = PictureOfViewDrawing(8, 8, [brush](CGContextRef c) {
        // Magenta goes in first, so a brush call that left the fill colour alone would show as
        // magenta, not pass for a palette colour.
        CGContextSetRGBFillColor(c, 1, 0, 1, 1);
        EXPECT_EQ(HIThemeSetFill(brush, nullptr, c, kHIThemeOrientationNormal), noErr) << brush;
        CGContextFillRect(c, CGRect{{0, 0}, {8, 8}});
    });
    return picture.pixel(4, 4);
}

TEST_F(Appearance, BrushesAreThePalettesColoursOfListsAndSelections) {
    // This copy also restores the palette at the end of the test.
    const QPalette p = QApplication::palette();
    const struct {
        ThemeBrush brush;
        QColor colour;
    } cases[] = {
        {kThemeBrushListViewOddRowBackground, p.color(QPalette::Active, QPalette::Base)},
        {kThemeBrushListViewEvenRowBackground, p.color(QPalette::Active, QPalette::AlternateBase)},
        {kThemeBrushAlternatePrimaryHighlightColor, p.color(QPalette::Active, QPalette::Highlight)},
        {kThemeBrushSecondaryHighlightColor, p.color(QPalette::Inactive, QPalette::Highlight)},
        {kThemeBrushWhite, Qt::white},
        {kThemeBrushBlack, Qt::black},
    };
    // The names have the form #rrggbb, so alpha is not compared and a failure prints readable
    // colours.
    for (const auto& c : cases)
        EXPECT_EQ(QColor(Fill(c.brush)).name().toStdString(), c.colour.name().toStdString()) << c.brush;
    EXPECT_NE(Fill(kThemeBrushListViewOddRowBackground), Fill(kThemeBrushListViewEvenRowBackground))
        << "alternate rows can be told apart";
    // Neither 58 nor 21 is among the header's constants: the brushes end at 57, and the text
    // colours go from 8 to 22.
    PictureOfViewDrawing(4, 4, [](CGContextRef c) {
        EXPECT_EQ(HIThemeSetFill(58, nullptr, c, kHIThemeOrientationNormal), paramErr);
        EXPECT_EQ(HIThemeSetTextFill(21, kThemeStateActive, c), paramErr);
    });

    // The list's text follows the palette: dark on the light one, light on
    // a dark one.
    auto text = [] {
        // The colour is worked out anew at each call, so the same lambda serves before and after
        // the palette changes.
        return QColor(PictureOfViewDrawing(8, 8, [](CGContextRef c) {
                          EXPECT_EQ(HIThemeSetTextFill(kThemeTextColorListView, kThemeStateActive, c), noErr);
                          CGContextFillRect(c, CGRect{{0, 0}, {8, 8}});
                      }).pixel(4, 4));
    };
    // Lightness runs from 0 to 255, so below 60 is close to black; the grey of 235 set below has
    // to come out above 200.
    EXPECT_LT(text().lightness(), 60);
    QPalette dark = p;
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    EXPECT_GT(text().lightness(), 200);
    // The checks above do not stop the test when they fail, so this line is still reached and
    // later tests get the old palette.
    QApplication::setPalette(p);
}

TEST_F(Appearance, AProgressTrackFillsToItsValueAndAnIndeterminateOneMovesWithItsPhase) {
    // The expected status is a parameter so that the same drawing code can also check a kind that
    // must be refused.
    auto track = [](ThemeTrackKind kind, SInt32 value, UInt8 phase, OSStatus expected = noErr) {
        return PictureOfViewDrawing(200, 14, [=](CGContextRef c) {
            CGContextSetGrayFillColor(c, 1, 1);
            CGContextFillRect(c, CGRect{{0, 0}, {200, 14}});
            HIThemeTrackDrawInfo info{};
            info.kind = kind;
            // The bar is 13 high, rows 0 to 12, so the pixels read at y = 6 lie on its middle row.
            info.bounds = CGRect{{0, 0}, {200, 13}};
            info.min = 0;
            info.max = 100;
            info.value = value;
            info.attributes = kThemeTrackHorizontal;
            info.enableState = kThemeTrackActive;
            info.progress.phase = phase;
            EXPECT_EQ(HIThemeDrawTrack(&info, nullptr, c, kHIThemeOrientationNormal), expected);
        });
    };
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // The style may shade the bar, so a hue within 20 of the highlight's is enough; the saturation
    // limit rejects white and greys.
    auto nearHighlight = [&](QRgb pixel) {
        QColor c(pixel);
        return std::abs(c.hue() - highlight.hue()) < 20 && c.saturation() > 60;
    };
    // A value of 50 in 0 to 100 over a width of 200 puts the edge near x = 100, with the pixels at
    // 50 and 150 well to either side.
    QImage half = track(kThemeProgressBarMedium, 50, 0);
    EXPECT_TRUE(nearHighlight(half.pixel(50, 6))) << "filled up to the value";
    EXPECT_FALSE(nearHighlight(half.pixel(150, 6))) << "empty beyond it";
    QImage full = track(kThemeProgressBarMedium, 100, 0);
    EXPECT_TRUE(nearHighlight(full.pixel(190, 6)));

    // The two pictures differ in nothing but the phase, so a difference between them must come
    // from it.
    QImage a = track(kThemeIndeterminateBarMedium, -1, 0), b = track(kThemeIndeterminateBarMedium, -1, 4);
    int stripes = 0;
    // Leaves out 10 columns at each end. Of the 180 left, more than 40 must be coloured, and fewer
    // than 170, so that there are gaps between the stripes.
    for (int x = 10; x < 190; ++x)
        stripes += nearHighlight(a.pixel(x, 6)) ? 1 : 0;
    EXPECT_GT(stripes, 40) << "stripes across the whole bar";
    EXPECT_LT(stripes, 170);
    EXPECT_NE(a, b) << "another phase moves the stripes";
    EXPECT_EQ(a, track(kThemeIndeterminateBarMedium, -1, 16)) << "the pattern repeats every 16 phases";
    track(7, 0, 0, paramErr);
}

TEST_F(Appearance, AnInactiveScrollBarTrackIsDrawnInItsBoundsAlone) {
    auto picture = [](bool withTrack) {
        return PictureOfViewDrawing(60, 100, [=](CGContextRef c) {
            CGContextSetGrayFillColor(c, 1, 1);
            CGContextFillRect(c, CGRect{{0, 0}, {60, 100}});
            // The fields left at zero matter: no horizontal attribute means a vertical bar, and a
            // range from 0 to 0 has nothing to scroll.
            HIThemeTrackDrawInfo info{};
            info.kind = kThemeMediumScrollBar;
            info.bounds = CGRect{{20, 0}, {15, 100}};
            info.enableState = kThemeTrackInactive;
            if (withTrack) {
                EXPECT_EQ(HIThemeDrawTrack(&info, nullptr, c, kHIThemeOrientationNormal), noErr);
            }
        });
    };
    QImage bare = picture(false), drawn = picture(true);
    // The bounds hold 15 by 100 pixels, of which over 100 must change; columns 10 and 45 stand for
    // the space to the left and right.
    int marked = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 20; x < 35; ++x)
            marked += drawn.pixel(x, y) != bare.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(drawn.pixel(10, y), bare.pixel(10, y)) << "nothing outside the bounds";
        EXPECT_EQ(drawn.pixel(45, y), bare.pixel(45, y));
    }
    EXPECT_GT(marked, 100) << "the track is drawn";
}

TEST_F(Appearance, AScrollBarsViewSizeIsItsPageAndADrawnViewsPartsAreDescribed) {
    WindowRef window = NewTestWindow(Rect{100, 100, 300, 400});
    ControlRef bar = nullptr;
    ASSERT_EQ(CreateSystemControl(window, kSystemScrollBar, CGRect{{280, 0}, {15, 200}}, nullptr, &bar),
              noErr);
    SetControl32BitMaximum(bar, 500);
    SetControlViewSize(bar, 180);
    EXPECT_EQ(GetControlViewSize(bar), 180);
    auto* qt = static_cast<QScrollBar*>(ControlWidgetOf(bar));
    // Reading the widget itself shows that the values reached Qt and are not just remembered by
    // the control.
    EXPECT_EQ(qt->pageStep(), 180);
    EXPECT_EQ(qt->maximum(), 500);

    HIViewRef view = nullptr;
    ASSERT_EQ(HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, reinterpret_cast<HIObjectRef*>(&view)),
              noErr);
    HIViewAddSubview(HIViewGetRoot(window), view);
    auto object = reinterpret_cast<HIObjectRef>(view);
    // The 1 identifies a part of the view. All four calls use it, so they describe one accessible
    // child between them.
    ASSERT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXRole"), CFSTR("AXRow")), noErr);
    ASSERT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXTitle"), CFSTR("Download a")),
              noErr);
    ASSERT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXHelp"), CFSTR("1 KB of 2 KB")),
              noErr);
    ASSERT_EQ(HIObjectSetAuxiliaryAccessibilityAttribute(object, 1, CFSTR("AXSelected"), kCFBooleanTrue),
              noErr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    ASSERT_NE(face, nullptr);
    ASSERT_GE(face->childCount(), 1);
    // Only a minimum of one child is asserted, so the part is looked for in the last place, after
    // any others.
    QAccessibleInterface* row = face->child(face->childCount() - 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::Row);
    EXPECT_EQ(row->text(QAccessible::Name).toStdString(), "Download a");
    EXPECT_EQ(row->text(QAccessible::Description).toStdString(), "1 KB of 2 KB");
    EXPECT_TRUE(row->state().selectable);
    EXPECT_TRUE(row->state().selected);
    DisposeWindow(window); // the window's views go with it
}

} // namespace
