// Small procedures over the theme (Appearance) services that views and
// panes share: theme metrics with two values of the toolkit's own, the line
// height and baseline of a theme font, icons drawn into a view's context,
// the engraved-text shadow, a flat text frame of the toolkit's own, the
// graphite test, and one procedure per theme cursor.
//
// On Linux the theme is the desktop's widget style: its metrics, fonts and
// frames; it has no graphite appearance, so IsGraphiteAppearance is false.
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/Icons.h"

// The toolkit's own metrics, answered without asking the theme.
enum : ThemeMetric { kMetricToolkitGap = 1024, kMetricToolkitBarHeight = 1025 };
// The toolkit's own frame kind: a flat text frame.
enum : ThemeFrameKind { kThemeFrameFlatText = 1000 };

// The start-up component number of the theme module.
inline constexpr SInt32 kThemeModuleCode = -52;

// 2.0 for 1024, 24.0 for 1025, else the theme's metric (0 when it has none).
float MyGetThemeMetric(ThemeMetric metric);
// The height and the baseline (from the top) of a line of the theme font.
float GetThemeFontHeight(ThemeFontID font);
float GetThemeFontBaseline(ThemeFontID font);
// Draws the icon into the rectangle with the transform, the context flipped
// about the rectangle first unless `noFlip`, without antialiasing.
void PlotIconInContext(IconRef icon, const CGRect& rect, IconTransformType transform, CGContextRef context,
                       Boolean noFlip);
// A white shadow one point down, blurred by 1: alpha 0.8 when strong, else 0.5.
void SetEngravedTextShadow(CGContextRef context, Boolean strong);
// Kind 1000: a flat frame in grey 0.745 with a darker top edge (grey 0.557);
// any other kind: the theme's frame.
void DrawThemeFrame(const CGRect& rect, const HIThemeFrameDrawInfo& info, CGContextRef context,
                    HIThemeOrientation orientation);
// True only under the graphite appearance, which this desktop does not have.
Boolean IsGraphiteAppearance();
OSStatus ThemeStartup(SInt32& component);
void ThemeShutdown();
void RegisterThemeStartup();

void SetArrowCursor();
void SetCopyArrowCursor();
void SetAliasArrowCursor();
void SetIBeamCursor();
void SetCrossCursor();
void SetPlusCursor();
void SetWatchCursor();
void SetClosedHandCursor();
void SetOpenHandCursor();
void SetPointingHandCursor();
void SetResizeLeftCursor();
void SetResizeRightCursor();
void SetResizeLeftRightCursor();
// The theme's up-and-down resize cursor, or the built-in one when the theme
// refuses it.
void SetResizeUpDownCursor();
// The built-in up-and-down resize cursor: a vertical double-headed arrow
// through a two-row bar, hot spot in the middle.
const Cursor& ResizeUpDownFallbackCursor();
