/*
 * Wraps theme, icon and drawing calls so that callers get plain values instead of status codes: a
 * failed metric or text measurement becomes 0, and a failed identifier lookup becomes false. The
 * two font procedures share one measuring helper, each asking it for a single result. Drawing
 * procedures that change the context for their own use save and restore it, while the shadow
 * setter deliberately leaves its change in place for the caller's next drawing.
 */
#include "toolkit/MyTheme.h"

#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"

namespace {

// "ƒ" has both an ascender and a descender.
const UniChar kMeasuringText[] = {0x0192};

// Either output may be null when the caller does not want it. On failure the outputs that were
// passed are set to 0, so callers need no status.
void TextMeasure(ThemeFontID font, CGFloat* height, CGFloat* baseline) {
    CFStringRef text = CFStringCreateWithCharacters(nullptr, kMeasuringText, 1);
    HIThemeTextInfo info{};
    info.version = 0;
    info.state = kThemeStateActive;
    info.fontID = font;
    if (HIThemeGetTextDimensions(text, 0, &info, nullptr, height, baseline) != noErr) {
        if (height != nullptr)
            *height = 0;
        if (baseline != nullptr)
            *baseline = 0;
    }
    SafeCFRelease(text);
}

} // namespace

float MyGetThemeMetric(ThemeMetric metric) {
    // The toolkit's own numbers must be caught before the theme is asked, since they are not theme
    // metrics.
    if (metric == kMetricToolkitGap)
        return 2.0f;
    if (metric == kMetricToolkitBarHeight)
        return 24.0f;
    SInt32 value = 0;
    return GetThemeMetric(metric, &value) == noErr ? float(value) : 0.0f;
}

float GetThemeFontHeight(ThemeFontID font) {
    CGFloat height = 0;
    TextMeasure(font, &height, nullptr);
    return height;
}

float GetThemeFontBaseline(ThemeFontID font) {
    CGFloat baseline = 0;
    TextMeasure(font, nullptr, &baseline);
    return baseline;
}

void PlotIconInContext(IconRef icon, const CGRect& rect, IconTransformType transform, CGContextRef context,
                       Boolean noFlip) {
    CGContextSaveGState(context);
    if (!noFlip) {
        // With the scale below, this maps y to 2 * origin.y + height - y, so the rectangle lands
        // on itself. For y 8 and height 16, 8 becomes 24 and 24 becomes 8.
        CGContextTranslateCTM(context, 0, 2 * rect.origin.y + rect.size.height);
        CGContextScaleCTM(context, 1, -1);
    }
    CGContextSetShouldAntialias(context, false);
    PlotIconRefInContext(context, &rect, kAlignNone, transform, nullptr, kPlotIconRefNormalFlags, icon);
    CGContextRestoreGState(context);
}

// The shadow stays in the graphics state and applies to everything drawn afterwards, until the
// caller clears it or restores a saved state.
void SetEngravedTextShadow(CGContextRef context, Boolean strong) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat white[4] = {1, 1, 1, strong ? 0.8f : 0.5f};
    CGColorRef color = CGColorCreate(space, white);
    CGContextSetShadowWithColor(context, CGSize{0, -1}, 1.0f, color);
    CGColorRelease(color);
    CGColorSpaceRelease(space);
}

void DrawThemeFrame(const CGRect& rect, const HIThemeFrameDrawInfo& info, CGContextRef context,
                    HIThemeOrientation orientation) {
    if (info.kind != kThemeFrameFlatText) {
        HIThemeDrawFrame(&rect, &info, context, orientation);
        return;
    }
    CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    CGContextSaveGState(context);
    CGContextSetShouldAntialias(context, false);
    CGContextSetGrayStrokeColor(context, 0.745f, 1);
    // A rectangle of {0, 0, 40, 20} gives sides at x 1 and 39 and a top at y 1.
    CGContextStrokeRect(context, CGRect{{x + 1, y + 1}, {w - 2, h - 1}});
    // The darker line goes over the top edge just stroked, from x 1 to 39 in the same example, so
    // it has to come second.
    CGContextSetGrayStrokeColor(context, 0.557f, 1);
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, x + 1, y + 1);
    CGContextAddLineToPoint(context, x + 1 + w - 2, y + 1);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
}

Boolean IsGraphiteAppearance() {
    CFStringRef identifier = nullptr;
    if (CopyThemeIdentifier(&identifier) != noErr || identifier == nullptr)
        return false;
    Boolean graphite = CFStringCompare(identifier, CFSTR("com.apple.theme.appearance.aqua.graphite"), 0) ==
                       kCFCompareEqualTo;
    // The identifier came from a Copy call, so it is released here once compared.
    CFRelease(identifier);
    return graphite;
}

OSStatus ThemeStartup(SInt32& component) {
    component = kThemeModuleCode;
    return noErr;
}

void ThemeShutdown() {}

void RegisterThemeStartup() {
    RegisterStartupShutdown(ThemeStartup, ThemeShutdown);
}

void SetArrowCursor() {
    SetThemeCursor(kThemeArrowCursor);
}
void SetCopyArrowCursor() {
    SetThemeCursor(kThemeCopyArrowCursor);
}
void SetAliasArrowCursor() {
    SetThemeCursor(kThemeAliasArrowCursor);
}
void SetIBeamCursor() {
    SetThemeCursor(kThemeIBeamCursor);
}
void SetCrossCursor() {
    SetThemeCursor(kThemeCrossCursor);
}
void SetPlusCursor() {
    SetThemeCursor(kThemePlusCursor);
}
void SetWatchCursor() {
    SetThemeCursor(kThemeWatchCursor);
}
void SetClosedHandCursor() {
    SetThemeCursor(kThemeClosedHandCursor);
}
void SetOpenHandCursor() {
    SetThemeCursor(kThemeOpenHandCursor);
}
void SetPointingHandCursor() {
    SetThemeCursor(kThemePointingHandCursor);
}
void SetResizeLeftCursor() {
    SetThemeCursor(kThemeResizeLeftCursor);
}
void SetResizeRightCursor() {
    SetThemeCursor(kThemeResizeRightCursor);
}
void SetResizeLeftRightCursor() {
    SetThemeCursor(kThemeResizeLeftRightCursor);
}

const Cursor& ResizeUpDownFallbackCursor() {
    // Static, so the reference returned stays valid after the call. The arrays are the image and
    // its mask, followed by the hot spot.
    static const Cursor cursor = {
        {0x0000, 0x0180, 0x03C0, 0x07E0, 0x0180, 0x0180, 0x0180, 0x7FFE, 0x7FFE, 0x0180, 0x0180, 0x0180,
         0x07E0, 0x03C0, 0x0180, 0x0000},
        {0x0180, 0x03C0, 0x07E0, 0x0FF0, 0x0FF0, 0x03C0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x03C0, 0x0FF0,
         0x0FF0, 0x07E0, 0x03C0, 0x0180},
        {8, 8},
    };
    return cursor;
}

void SetResizeUpDownCursor() {
    if (SetThemeCursor(kThemeResizeUpDownCursor) != noErr)
        SetCursor(&ResizeUpDownFallbackCursor());
}
