// Theme metrics, fonts, frames and cursors from the desktop's QStyle.
#include "HIToolbox/Appearance.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

// Sizes are scaled from the desktop's own font, so they follow the user's setting: at 10 points
// the small fonts get 8.5 and the mini font 7.5. Without a GUI application there is no font to ask
// for, and a default QFont is returned.
QFont ThemeFont(ThemeFontID id) {
    if (!EnsureGuiApplication())
        return QFont();
    QFont font = QApplication::font();
    // pointSizeF is -1 for a font whose size was set in pixels; 10 points then serve as the base
    // for scaling.
    double size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (id) {
    case kThemeSmallSystemFont:
    case kThemeLabelFont:
        font.setPointSizeF(size * 0.85);
        break;
    case kThemeSmallEmphasizedSystemFont:
        font.setPointSizeF(size * 0.85);
        font.setBold(true);
        break;
    case kThemeEmphasizedSystemFont:
    case kThemeWindowTitleFont:
        font.setBold(true);
        break;
    case kThemeMiniSystemFont:
        font.setPointSizeF(size * 0.75);
        break;
    // Menus, push buttons and tool buttons can have fonts of their own on the desktop. Asking by
    // widget class gets that font, or the general one where none is set.
    case kThemeMenuItemFont:
        font = QApplication::font("QMenu");
        break;
    case kThemePushButtonFont:
        font = QApplication::font("QPushButton");
        break;
    case kThemeToolbarFont:
        font = QApplication::font("QToolButton");
        break;
    default: // the system, views and application fonts: the desktop's own
        break;
    }
    return font;
}

// Measures are asked of the current style at each call, so they follow a change of style.
// outMetric is written only on success; an unknown metric leaves it as it was.
OSStatus GetThemeMetric(ThemeMetric metric, SInt32* outMetric) {
    if (outMetric == nullptr)
        return paramErr;
    if (!EnsureGuiApplication())
        return themeInvalidMetricErr;
    QStyle* style = QApplication::style();
    int value;
    switch (metric) {
    case kThemeMetricScrollBarWidth:
        value = style->pixelMetric(QStyle::PM_ScrollBarExtent);
        break;
    case kThemeMetricSmallScrollBarWidth:
        // Three quarters of the normal width, rounded: 14 gives 10.5 and so 11. The lower bound
        // keeps the width from becoming 0 in a style with very thin or no scroll bars.
        value = std::max(1, int(std::lround(style->pixelMetric(QStyle::PM_ScrollBarExtent) * 0.75)));
        break;
    case kThemeMetricCheckBoxHeight:
        value = style->pixelMetric(QStyle::PM_IndicatorHeight);
        break;
    case kThemeMetricCheckBoxWidth:
        value = style->pixelMetric(QStyle::PM_IndicatorWidth);
        break;
    case kThemeMetricRadioButtonHeight:
        value = style->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
        break;
    case kThemeMetricRadioButtonWidth:
        value = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
        break;
    case kThemeMetricEditTextWhitespace:
        // The room between a field's frame and its text: Qt's line edits
        // keep two pixels there.
        value = 2;
        break;
    case kThemeMetricEditTextFrameOutset:
    case kThemeMetricListBoxFrameOutset:
        value = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
        break;
    case kThemeMetricFocusRectOutset:
        value = style->pixelMetric(QStyle::PM_FocusFrameHMargin);
        break;
    // There is no fixed height to ask for, so a button with a single letter is measured: the style
    // gets the size of that text in the button font and adds its own margins and frame. Only the
    // height is used, so the choice of letter hardly matters.
    case kThemeMetricPushButtonHeight: {
        QStyleOptionButton option;
        option.text = QStringLiteral("X");
        QFontMetrics fm(QApplication::font("QPushButton"));
        value = style
                    ->sizeFromContents(QStyle::CT_PushButton, &option,
                                       QSize(fm.horizontalAdvance('X'), fm.height()))
                    .height();
        break;
    }
    case kThemeMetricListHeaderHeight: {
        QStyleOptionHeader option;
        option.text = QStringLiteral("X");
        value = style->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize()).height();
        // A style may give no usable height for a header without a real widget; the header font's
        // height plus 6 pixels stands in.
        if (value <= 0)
            value = QFontMetrics(QApplication::font("QHeaderView")).height() + 6;
        break;
    }
    case kThemeMetricNormalProgressBarThickness:
        value = QFontMetrics(QApplication::font("QProgressBar")).height() + 4;
        break;
    case kThemeMetricMenuSeparatorHeight:
        // A one-pixel line with the menu's vertical margin above and below it: a margin of 2 gives
        // 5.
        value = style->pixelMetric(QStyle::PM_MenuVMargin) * 2 + 1;
        break;
    default:
        return themeInvalidMetricErr;
    }
    *outMetric = value;
    return noErr;
}

// Measures the text in the theme font that info names. A width above 0 wraps the text at that
// width; 0 or less measures it as one line. Each of the three results may be null when the caller
// does not need it.
OSStatus HIThemeGetTextDimensions(CFStringRef text, CGFloat width, const HIThemeTextInfo* info,
                                  CGFloat* outWidth, CGFloat* outHeight, CGFloat* outBaseline) {
    if (text == nullptr || info == nullptr)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    QFontMetricsF metrics(ThemeFont(info->fontID));
    QString s = QString::fromStdU16String(StringChars(text));
    QRectF box;
    // The height of 1e6 is there so that only the width limits the wrapped text. Without a width
    // limit, the box is the text's advance by one line's height.
    if (width > 0)
        box = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, s);
    else
        box = QRectF(0, 0, metrics.horizontalAdvance(s), metrics.height());
    if (outWidth != nullptr)
        *outWidth = CGFloat(box.width());
    // Never less than one line, so that empty text, whose bounding box may have no height, still
    // gets room.
    if (outHeight != nullptr)
        *outHeight = CGFloat(std::max(box.height(), metrics.height()));
    // Measured from the top of the first line, so wrapping does not change it.
    if (outBaseline != nullptr)
        *outBaseline = CGFloat(metrics.ascent());
    return noErr;
}

namespace {

// The one place where theme brushes become colours, shared by the three brush functions below so
// that they agree. Returns false for a brush it does not know and leaves the colour alone. The
// palette is read each time, so a change of desktop colours shows at the next call.
bool BrushColor(ThemeBrush brush, QColor& color) {
    const QPalette palette = QApplication::palette();
    switch (brush) {
    case kThemeBrushBlack:
        color = Qt::black;
        return true;
    case kThemeBrushWhite:
        color = Qt::white;
        return true;
    case kThemeBrushAlternatePrimaryHighlightColor:
        color = palette.color(QPalette::Active, QPalette::Highlight);
        return true;
    case kThemeBrushSecondaryHighlightColor:
        color = palette.color(QPalette::Inactive, QPalette::Highlight);
        return true;
    case kThemeBrushDialogBackgroundActive:
        color = palette.color(QPalette::Active, QPalette::Window);
        return true;
    case kThemeBrushDialogBackgroundInactive:
        color = palette.color(QPalette::Inactive, QPalette::Window);
        return true;
    // These three backgrounds all use the palette's Base, the colour behind text and lists; even
    // list rows take AlternateBase, which gives the striping.
    case kThemeBrushListViewOddRowBackground:
    case kThemeBrushDocumentWindowBackground:
    case kThemeBrushFinderWindowBackground:
        color = palette.color(QPalette::Active, QPalette::Base);
        return true;
    case kThemeBrushListViewEvenRowBackground:
        color = palette.color(QPalette::Active, QPalette::AlternateBase);
        return true;
    default:
        return false;
    }
}

} // namespace

// Gives the caller a new colour to release. A null result pointer, an unknown brush and a missing
// GUI application all return paramErr.
OSStatus HIThemeBrushCreateCGColor(ThemeBrush brush, CGColorRef* outColor) {
    if (outColor == nullptr || !EnsureGuiApplication())
        return paramErr;
    QColor color;
    if (!BrushColor(brush, color))
        return paramErr;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Components from 0 to 1 with alpha last, the order CGColorCreate expects for an RGB space.
    const CGFloat rgba[4] = {CGFloat(color.redF()), CGFloat(color.greenF()), CGFloat(color.blueF()),
                             CGFloat(color.alphaF())};
    *outColor = CGColorCreate(space, rgba);
    CGColorSpaceRelease(space);
    return *outColor != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Sets the context's fill colour and draws nothing itself; later fills use it. The second argument
// and the orientation are not read.
OSStatus HIThemeSetFill(ThemeBrush brush, void*, CGContextRef context, HIThemeOrientation) {
    if (context == nullptr || !EnsureGuiApplication())
        return paramErr;
    QColor color;
    if (!BrushColor(brush, color))
        return paramErr;
    CGContextSetRGBFillColor(context, color.redF(), color.greenF(), color.blueF(), color.alphaF());
    return noErr;
}

OSStatus GetThemeBrushAsColor(ThemeBrush brush, SInt16, Boolean, RGBColor* color) {
    if (color == nullptr || !EnsureGuiApplication())
        return paramErr;
    QColor c;
    if (!BrushColor(brush, c))
        return paramErr;
    // RGBColor has 16 bits a channel, so the 64-bit form fits without scaling by hand: a full 255
    // becomes 65535. Alpha has no place in the result and is dropped.
    const QRgba64 rgba = c.rgba64();
    *color = RGBColor{rgba.red(), rgba.green(), rgba.blue()};
    return noErr;
}

// Picks a palette role and a colour group, then sets the context's fill colour. For dialog and
// push button text the constant itself says active or inactive; the state argument counts for list
// text alone.
OSStatus HIThemeSetTextFill(ThemeTextColor which, ThemeDrawState state, CGContextRef context) {
    if (context == nullptr)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    QPalette::ColorGroup group = QPalette::Active;
    QPalette::ColorRole role;
    switch (which) {
    case kThemeTextColorBlack:
        role = QPalette::Text;
        break;
    // White text is meant for a selected background, so it takes the desktop's colour for
    // highlighted text, which need not be pure white.
    case kThemeTextColorWhite:
        role = QPalette::HighlightedText;
        break;
    case kThemeTextColorDialogActive:
    case kThemeTextColorDialogInactive:
        role = QPalette::WindowText;
        group = which == kThemeTextColorDialogActive ? QPalette::Active : QPalette::Inactive;
        break;
    case kThemeTextColorPushButtonActive:
    case kThemeTextColorPushButtonInactive:
        role = QPalette::ButtonText;
        group = which == kThemeTextColorPushButtonActive ? QPalette::Active : QPalette::Inactive;
        break;
    case kThemeTextColorListView:
        role = QPalette::Text;
        // A pressed list counts as active; any other state takes the inactive colours.
        group = state == kThemeStateActive || state == kThemeStatePressed ? QPalette::Active : QPalette::Inactive;
        break;
    default:
        return paramErr;
    }
    const QColor color = QApplication::palette().color(group, role);
    CGContextSetRGBFillColor(context, color.redF(), color.greenF(), color.blueF(), color.alphaF());
    return noErr;
}

// This form has no draw state to pass on, so list text set through it always gets the active
// colour.
OSStatus HIThemeSetTextFill(ThemeTextColor color, void*, CGContextRef context, HIThemeOrientation) {
    return HIThemeSetTextFill(color, kThemeStateActive, context);
}

// Compares the window background with its text, so no fixed threshold is needed: light text on a
// darker window means a dark palette. Equal lightness, or no GUI application, counts as light.
Boolean HIThemePaletteIsDark() {
    if (!EnsureGuiApplication())
        return false;
    const QPalette palette = QApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// Draws a scroll bar, a progress bar or an indeterminate bar, and refuses other kinds before
// touching the context. The scroll bar goes first on a path of its own; the two progress kinds
// share one set of style options and part only at the end.
OSStatus HIThemeDrawTrack(const HIThemeTrackDrawInfo* info, const HIRect*, CGContextRef context,
                          HIThemeOrientation) {
    if (info == nullptr || context == nullptr ||
        (info->kind != kThemeProgressBarMedium && info->kind != kThemeIndeterminateBarMedium &&
         info->kind != kThemeMediumScrollBar))
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    QStyle* style = QApplication::style();
    if (info->kind == kThemeMediumScrollBar) {
        // The style places a scroll bar's parts from its own origin, as in
        // a widget of its own: drawn at the origin, moved to the bounds.
        const QRect box = QRectF(info->bounds.origin.x, info->bounds.origin.y, info->bounds.size.width,
                                 info->bounds.size.height)
                              .normalized()
                              .toAlignedRect();
        QStyleOptionSlider bar;
        // Only the size is kept here; the position comes back through the translation when
        // painting.
        bar.rect = QRect(QPoint(0, 0), box.size());
        bar.palette = QApplication::palette();
        bar.orientation = (info->attributes & kThemeTrackHorizontal) ? Qt::Horizontal : Qt::Vertical;
        bar.minimum = info->min;
        // A maximum below the minimum is raised to it, because std::clamp needs its bounds in
        // order. With 0 to 100 a value of 150 becomes 100; with a minimum of 10 and a maximum of 5
        // both bounds and the value end at 10.
        bar.maximum = std::max(info->min, info->max);
        bar.sliderPosition = bar.sliderValue = std::clamp(info->value, bar.minimum, bar.maximum);
        // The page is as long as the range, so a style that sizes the slider as page / (range +
        // page) makes it half the track: 100 / 200 for 0 to 100. The lower bound of 1 keeps the
        // page positive when the range is empty.
        bar.pageStep = std::max(1, bar.maximum - bar.minimum);
        bar.subControls = QStyle::SC_All;
        bar.state = bar.orientation == Qt::Horizontal ? QStyle::State_Horizontal : QStyle::State_None;
        // Any state but active is drawn as disabled: the flags stay off and the palette switches
        // to its disabled colours.
        if (info->enableState == kThemeTrackActive)
            bar.state |= QStyle::State_Enabled | QStyle::State_Active;
        else
            bar.palette.setCurrentColorGroup(QPalette::Disabled);
        PaintOperation(context, [&](QPainter* p) {
            // Save and restore keep the moved origin and the clip from reaching whatever is
            // painted next.
            p->save();
            p->translate(box.topLeft());
            // Set after the translation, so the clip is in the bar's own coordinates and covers
            // exactly its box.
            p->setClipRect(bar.rect);
            style->drawComplexControl(QStyle::CC_ScrollBar, &bar, p);
            p->restore();
        });
        return noErr;
    }
    QStyleOptionProgressBar option;
    // The exact box is kept beside the rounded one: the style draws in whole pixels, while the
    // stripes further down use the exact edges.
    const QRectF box = QRectF(info->bounds.origin.x, info->bounds.origin.y, info->bounds.size.width,
                              info->bounds.size.height)
                           .normalized();
    option.rect = box.toAlignedRect();
    option.palette = QApplication::palette();
    const bool active = info->enableState == kThemeTrackActive;
    // Three cases come out of this: active has active colours and both flags, disabled has
    // inactive colours and no Enabled flag, and anything between has inactive colours but is still
    // enabled.
    option.palette.setCurrentColorGroup(active ? QPalette::Active : QPalette::Inactive);
    option.state = QStyle::State_Horizontal |
                   (info->enableState != kThemeTrackDisabled ? QStyle::State_Enabled : QStyle::State_None);
    if (active)
        option.state |= QStyle::State_Active;
    option.textVisible = false;
    option.minimum = info->min;
    // The same ordering and clamping as for the scroll bar, so an out-of-range value shows as an
    // empty or a full bar.
    option.maximum = std::max(info->min, info->max);
    option.progress = std::clamp(info->value, option.minimum, option.maximum);
    if (info->kind == kThemeProgressBarMedium) {
        PaintOperation(context, [&](QPainter* p) { style->drawControl(QStyle::CE_ProgressBar, &option, p); });
        return noErr;
    }
    // Indeterminate: the style's groove with stripes of the highlight colour
    // slanting across it, shifted by the phase, so that each new phase
    // moves them one step along.
    QColor stripe = option.palette.color(QPalette::Highlight);
    // A bar that is not active loses the highlight colour and gets the palette's neutral Mid.
    if (!active)
        stripe = option.palette.color(QPalette::Mid);
    PaintOperation(context, [&](QPainter* p) {
        style->drawControl(QStyle::CE_ProgressBarGroove, &option, p);
        p->save();
        // One unit in on each side, so that the stripes leave the groove's edge visible.
        const QRectF inner = box.adjusted(1, 1, -1, -1);
        p->setClipRect(inner);
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(Qt::NoPen);
        // A 35 percent tint of the stripe colour fills the gaps, so the bar reads as filled
        // between the stripes too.
        QColor light = stripe;
        light.setAlphaF(0.35);
        p->fillRect(inner, light);
        p->setBrush(stripe);
        const double period = 16, h = inner.height();
        // The pattern repeats after 16, so the remainder is enough: phase 19 looks like phase 3,
        // and going from 15 to 0 is one more step without a jump.
        const double shift = double(info->progress.phase % 16);
        // Each stripe leans right by the bar's height, so the first must start at least that far
        // to the left or the top left corner would stay bare. With left 1, height 10 and phase 3,
        // x runs -22, -6, 10 and so on; the clip cuts off what lies outside.
        for (double x = inner.left() - h - period + shift; x < inner.right() + period; x += period) {
            // Goes round from bottom left to top left. The stripe is 8 wide, half the period, and
            // its top is shifted by the height, which makes the slant 45 degrees.
            const QPointF corners[4] = {{x, inner.bottom()},
                                        {x + period / 2, inner.bottom()},
                                        {x + period / 2 + h, inner.top()},
                                        {x + h, inner.top()}};
            p->drawPolygon(corners, 4);
        }
        p->restore();
    });
    return noErr;
}

// Without focus there is nothing to draw, and that counts as success, so a caller can pass its
// focus state straight through.
OSStatus HIThemeDrawFocusRect(const HIRect* rect, Boolean hasFocus, CGContextRef context,
                              HIThemeOrientation) {
    if (rect == nullptr || context == nullptr)
        return paramErr;
    if (!hasFocus)
        return noErr;
    QStyleOptionFocusRect option;
    option.rect = QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height).toAlignedRect();
    option.palette = QApplication::palette();
    option.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Enabled;
    option.backgroundColor = option.palette.color(QPalette::Base);
    PaintOperation(context, [&](QPainter* p) {
        // The ring in the desktop's highlight colour, as focus frames of
        // fields are drawn, two pixels wide.
        p->save();
        QPen pen(option.palette.color(QPalette::Highlight), 2);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        // A pen two wide is centred on its path, one unit to each side; moving the path in by 1
        // keeps the whole ring inside the rectangle.
        p->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 2, 2);
        p->restore();
    });
    return noErr;
}

// Only the square text field and the list box have a frame here; other kinds return paramErr. The
// field uses the style's line edit frame and the list box its general frame, so each looks like
// the desktop's own widget.
OSStatus HIThemeDrawFrame(const HIRect* rect, const HIThemeFrameDrawInfo* info, CGContextRef context,
                          HIThemeOrientation) {
    if (rect == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    if (info->kind != kHIThemeFrameTextFieldSquare && info->kind != kHIThemeFrameListBox)
        return paramErr;
    QStyleOptionFrame option;
    option.rect = QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height).toAlignedRect();
    option.palette = QApplication::palette();
    // The same style measure that GetThemeMetric returns as the frame outset for both kinds, so a
    // caller's layout and the drawn frame agree.
    option.lineWidth = QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    option.midLineWidth = 0;
    option.state = QStyle::State_Sunken;
    // A pressed frame counts as active; without these flags the style draws it as disabled.
    if (info->state == kThemeStateActive || info->state == kThemeStatePressed)
        option.state |= QStyle::State_Enabled | QStyle::State_Active;
    if (info->isFocused)
        option.state |= QStyle::State_HasFocus;
    QStyle::PrimitiveElement element =
        info->kind == kHIThemeFrameTextFieldSquare ? QStyle::PE_FrameLineEdit : QStyle::PE_Frame;
    PaintOperation(context, [&](QPainter* p) { QApplication::style()->drawPrimitive(element, &option, p); });
    return noErr;
}

// Fills the whole rectangle, so the caller's rectangle decides the line's thickness and direction.
// The line is the palette's Dark when active or pressed and the softer Mid otherwise.
OSStatus HIThemeDrawSeparator(const HIRect* rect, const HIThemeSeparatorDrawInfo* info, CGContextRef context,
                              HIThemeOrientation) {
    if (rect == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    bool active = info->state == kThemeStateActive || info->state == kThemeStatePressed;
    QColor line = QApplication::palette().color(active ? QPalette::Active : QPalette::Inactive,
                                                active ? QPalette::Dark : QPalette::Mid);
    // A rectangle with a negative width or height is turned the right way round, since it would
    // otherwise cover no area.
    QRectF box = QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height).normalized();
    PaintOperation(context, [&](QPainter* p) { p->fillRect(box, line); });
    return noErr;
}

// Draws the bevel, then the focus ring if asked for, and reports where the label belongs; the
// label itself is left to the caller. Both the ring and the label area come from the same adjusted
// frame as the bevel, so the three line up.
OSStatus HIThemeDrawButton(const HIRect* bounds, const HIThemeButtonDrawInfo* info, CGContextRef context,
                           HIThemeOrientation, HIRect* outLabelRect) {
    if (bounds == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    if (info->kind != kThemeInsetBevelButton && info->kind != kThemeInsetPushButton)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    QStyle* style = QApplication::style();
    QStyleOptionButton option;
    QRectF frame(bounds->origin.x, bounds->origin.y, bounds->size.width, bounds->size.height);
    // The inset push button's frame keeps 2 points above and below for the
    // theme's shadow; its bevel lies between them.
    if (info->kind == kThemeInsetPushButton)
        frame.adjust(0, 2, 0, -2);
    // A push button with bounds 24 high has a frame 20 high by now, starting 2 below the top; a
    // bevel button keeps its full bounds.
    option.rect = frame.toAlignedRect();
    option.palette = QApplication::palette();
    option.state = QStyle::State_None;
    // Turns the theme state into style flags and a matching colour group. Pressed is the only
    // sunken state, and inactive stays enabled but takes the palette's inactive colours.
    switch (info->state) {
    case kThemeStatePressed:
        option.state |= QStyle::State_Sunken | QStyle::State_Enabled | QStyle::State_Active;
        break;
    case kThemeStateActive:
        option.state |= QStyle::State_Raised | QStyle::State_Enabled | QStyle::State_Active;
        break;
    case kThemeStateInactive:
        option.state |= QStyle::State_Raised | QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Inactive);
        break;
    default: // unavailable, active window or not
        option.state |= QStyle::State_Raised;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
        break;
    }
    // Only a value of on sets the flag; any other value, a mixed one included, is drawn as off.
    if (info->value == kThemeButtonOn)
        option.state |= QStyle::State_On;
    PaintOperation(context, [&](QPainter* p) {
        if (info->kind == kThemeInsetPushButton)
            style->drawControl(QStyle::CE_PushButtonBevel, &option, p);
        else
            style->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, p);
    });
    // Drawn after the bevel so that it lies on top, and around the shortened frame, not the
    // caller's full bounds.
    if (info->adornment == kThemeAdornmentFocus) {
        HIRect ring{{CGFloat(frame.x()), CGFloat(frame.y())},
                    {CGFloat(frame.width()), CGFloat(frame.height())}};
        HIThemeDrawFocusRect(&ring, true, context, kHIThemeOrientationNormal);
    }
    if (outLabelRect != nullptr) {
        // The style knows how much room a push button's own frame takes. For the bevel button a
        // fixed margin of 2 on each side is used.
        QRect content = info->kind == kThemeInsetPushButton
                            ? style->subElementRect(QStyle::SE_PushButtonContents, &option)
                            : option.rect.adjusted(2, 2, -2, -2);
        *outLabelRect = HIRect{{CGFloat(content.x()), CGFloat(content.y())},
                               {CGFloat(content.width()), CGFloat(content.height())}};
    }
    return noErr;
}

// Fills the bounds with the window colour of the active or inactive palette. Of the info only the
// state is read.
OSStatus HIThemeDrawBackground(const HIRect* bounds, const HIThemeBackgroundDrawInfo* info,
                               CGContextRef context, HIThemeOrientation) {
    if (bounds == nullptr || info == nullptr || context == nullptr)
        return paramErr;
    if (!EnsureGuiApplication())
        return unimpErr;
    QPalette::ColorGroup group = info->state == kThemeStateActive || info->state == kThemeStatePressed
                                     ? QPalette::Active
                                     : QPalette::Inactive;
    QColor background = QApplication::palette().color(group, QPalette::Window);
    QRectF box =
        QRectF(bounds->origin.x, bounds->origin.y, bounds->size.width, bounds->size.height).normalized();
    PaintOperation(context, [&](QPainter* p) { p->fillRect(box, background); });
    return noErr;
}

// Hands the caller a new string made from a fixed prefix and the style's name in lower case, so
// that the Fusion style gives org.qt-project.style.fusion. The identifier therefore changes with
// the desktop's style, and without a GUI application it is the bare prefix.
OSStatus CopyThemeIdentifier(CFStringRef* outIdentifier) {
    if (outIdentifier == nullptr)
        return paramErr;
    QString name = EnsureGuiApplication() && QApplication::style() != nullptr
                       ? QApplication::style()->name().toLower()
                       : QString();
    *outIdentifier = StringFromUTF8("org.qt-project.style." + name.toStdString());
    return noErr;
}

namespace {

// Whether this code has an override cursor set in Qt at the moment. Qt keeps such cursors on a
// stack, and this flag keeps ApplyCursor's share of it to one entry.
bool gOverriding = false;

// The program's cursor over every window; nil gives each widget its own.
void ApplyCursor(const QCursor* cursor) {
    if (!EnsureGuiApplication())
        return;
    if (cursor == nullptr) {
        // Restoring pops the stack, so it may happen only if an entry was pushed here; otherwise
        // it could take away an override set by other code.
        if (gOverriding)
            QGuiApplication::restoreOverrideCursor();
        gOverriding = false;
        return;
    }
    // Changing the top entry replaces the cursor in place. Pushing a new one at each call would
    // leave old cursors behind that a single restore could not remove.
    if (gOverriding)
        QGuiApplication::changeOverrideCursor(*cursor);
    else
        QGuiApplication::setOverrideCursor(*cursor);
    gOverriding = true;
}

} // namespace

// Maps a theme cursor to the nearest Qt shape and sets it for the whole program. An unknown cursor
// returns an error and leaves the current one showing.
OSStatus SetThemeCursor(ThemeCursor cursor) {
    Qt::CursorShape shape;
    switch (cursor) {
    // The plain arrow is the resting state, so it removes the override and lets each widget show
    // its own cursor again, such as the text beam over a field.
    case kThemeArrowCursor:
        ApplyCursor(nullptr);
        return noErr;
    case kThemeCopyArrowCursor:
        shape = Qt::DragCopyCursor;
        break;
    case kThemeAliasArrowCursor:
        shape = Qt::DragLinkCursor;
        break;
    // Unlike the plain arrow above, this one is forced: it shows as an arrow even over widgets
    // that have a cursor of their own.
    case kThemeContextualMenuArrowCursor:
        shape = Qt::ArrowCursor;
        break;
    case kThemeIBeamCursor:
        shape = Qt::IBeamCursor;
        break;
    case kThemeCrossCursor:
    case kThemePlusCursor: // the desktop's themes have one cross
        shape = Qt::CrossCursor;
        break;
    case kThemeWatchCursor:
        shape = Qt::WaitCursor;
        break;
    // Qt's busy cursor shows that work goes on while the program can still be used, where the wait
    // cursor above stands for a program that cannot.
    case kThemeSpinningCursor:
        shape = Qt::BusyCursor;
        break;
    case kThemeClosedHandCursor:
        shape = Qt::ClosedHandCursor;
        break;
    case kThemeOpenHandCursor:
        shape = Qt::OpenHandCursor;
        break;
    // Qt has no counting hands, so these all become the pointing hand.
    case kThemePointingHandCursor:
    case kThemeCountingUpHandCursor:
    case kThemeCountingDownHandCursor:
    case kThemeCountingUpAndDownHandCursor:
        shape = Qt::PointingHandCursor;
        break;
    // Qt has no one-sided resize shapes, so left and right share the two-way arrow. The combined
    // left-right cursor below gets the splitter shape and so stays distinct; up and down are
    // handled the same way.
    case kThemeResizeLeftCursor:
    case kThemeResizeRightCursor:
        shape = Qt::SizeHorCursor;
        break;
    case kThemeResizeLeftRightCursor:
        shape = Qt::SplitHCursor;
        break;
    case kThemeResizeUpCursor:
    case kThemeResizeDownCursor:
        shape = Qt::SizeVerCursor;
        break;
    case kThemeResizeUpDownCursor:
        shape = Qt::SplitVCursor;
        break;
    case kThemeNotAllowedCursor:
        shape = Qt::ForbiddenCursor;
        break;
    default:
        return themeBadCursorIndexErr;
    }
    QCursor q(shape);
    ApplyCursor(&q);
    return noErr;
}

// Builds a cursor from a 16 by 16 picture and mask, one bit a pixel, and sets it in place of any
// earlier one. A null cursor changes nothing.
void SetCursor(const Cursor* cursor) {
    if (cursor == nullptr)
        return;
    QImage picture(16, 16, QImage::Format_MonoLSB), mask(16, 16, QImage::Format_MonoLSB);
    picture.setColorCount(2);
    mask.setColorCount(2);
    // Index 0 is white and 1 is black in both images, the order QBitmap uses, so a set bit stays a
    // set bit in the conversion below.
    picture.setColor(0, qRgb(255, 255, 255));
    picture.setColor(1, qRgb(0, 0, 0));
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The leftmost pixel is the highest bit of its row: x = 0 reads bit 15 and x = 15
            // reads bit 0, so a row of 0x8000 sets the left pixel alone. The loops write all 256
            // pixels, which matters because a new QImage starts with undefined content.
            picture.setPixel(x, y, (cursor->data[y] >> (15 - x)) & 1);
            mask.setPixel(x, y, (cursor->mask[y] >> (15 - x)) & 1);
        }
    // QCursor combines the two: picture and mask both set give black, the mask alone gives white,
    // and neither leaves the pixel transparent. The hot spot goes in as x and then y, so h comes
    // before v.
    QCursor q(QBitmap::fromImage(picture), QBitmap::fromImage(mask), cursor->hotSpot.h, cursor->hotSpot.v);
    ApplyCursor(&q);
}
