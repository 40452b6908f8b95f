// The Appearance (theme) services on Qt: metrics from the desktop's QStyle,
// theme fonts and text measurement through QFontMetrics, focus rings and
// frames drawn by the style, the theme's name, and cursors.
//
// Theme cursors are Qt cursor shapes set for the whole program (an override
// cursor); the arrow gives every widget back its own cursor, so a text field
// keeps its I-beam. A Cursor record (16 x 16 black-and-white picture, mask
// and hot spot) becomes a bitmap cursor.
//
// Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGContext.h"

using ThemeMetric = UInt32;
enum : ThemeMetric {
    kThemeMetricScrollBarWidth = 0,
    kThemeMetricSmallScrollBarWidth = 1,
    kThemeMetricCheckBoxHeight = 2,
    kThemeMetricRadioButtonHeight = 3,
    kThemeMetricEditTextWhitespace = 4,
    kThemeMetricEditTextFrameOutset = 5,
    kThemeMetricListBoxFrameOutset = 6,
    kThemeMetricFocusRectOutset = 7,
    kThemeMetricPushButtonHeight = 19,
    kThemeMetricListHeaderHeight = 20,
    kThemeMetricCheckBoxWidth = 50,
    kThemeMetricRadioButtonWidth = 52,
    kThemeMetricNormalProgressBarThickness = 58,
    kThemeMetricMenuSeparatorHeight = 65,
};
enum : OSStatus { themeBadCursorIndexErr = -30565, themeInvalidMetricErr = -30570 };

// The style's value; themeInvalidMetricErr for a metric it has none for.
OSStatus GetThemeMetric(ThemeMetric metric, SInt32* outMetric);

// Theme fonts beyond those of CGContext.h.
enum : ThemeFontID {
    kThemeSmallEmphasizedSystemFont = 2,
    kThemeEmphasizedSystemFont = 4,
    kThemeApplicationFont = 5,
    kThemeMenuItemFont = 101,
    kThemeWindowTitleFont = 104,
    kThemePushButtonFont = 105,
    kThemeToolbarFont = 108,
    kThemeMiniSystemFont = 109,
};
// The text's size in the info's font: one line when width is 0, else
// wrapped at that width. The baseline is the distance from the top of the
// text to its (first) baseline. Any of the outputs may be nil.
OSStatus HIThemeGetTextDimensions(CFStringRef text, CGFloat width, const HIThemeTextInfo* info,
                                  CGFloat* outWidth, CGFloat* outHeight, CGFloat* outBaseline);

// Theme brushes: the desktop palette's colours of selections, of a list's
// rows, of the window's background and of views that show documents (the
// palette's base colour), black and white.
using ThemeBrush = SInt16;
enum : ThemeBrush {
    kThemeBrushBlack = -1,
    kThemeBrushWhite = -2,
    kThemeBrushDialogBackgroundActive = 1,          // a window's background, active
    kThemeBrushDialogBackgroundInactive = 2,        // and inactive
    kThemeBrushSecondaryHighlightColor = -4,        // a selection in an inactive window
    kThemeBrushAlternatePrimaryHighlightColor = -5, // a selection in the active window
    kThemeBrushListViewOddRowBackground = 56,       // the palette's base
    kThemeBrushListViewEvenRowBackground = 57,      // the palette's alternate base
    kThemeBrushDocumentWindowBackground = 15,       // the palette's base
    kThemeBrushFinderWindowBackground = 16,         // the palette's base
};
// The context's fill colour becomes the brush's; paramErr for another brush.
OSStatus HIThemeSetFill(ThemeBrush brush, void* info, CGContextRef context, HIThemeOrientation orientation);
// The brush's colour as it is now (16 bits a channel); the depth and the
// colour-device flag change nothing here. paramErr for another brush or a
// nil colour.
OSStatus GetThemeBrushAsColor(ThemeBrush brush, SInt16 depth, Boolean isColorDevice, RGBColor* color);
// The brush's colour; the caller releases it.
OSStatus HIThemeBrushCreateCGColor(ThemeBrush brush, CGColorRef* outColor);

// Theme text colours: the desktop palette's text on the views' background
// and on a selection, on a window's background, on a button and in a list
// (black on a light list, white on a dark one), in an active and an
// inactive window.
using ThemeTextColor = SInt16;
enum : ThemeTextColor {
    kThemeTextColorBlack = -1, // text on the views' background
    kThemeTextColorWhite = -2, // text on a selection
    kThemeTextColorDialogActive = 1,
    kThemeTextColorDialogInactive = 2,
    kThemeTextColorPushButtonActive = 7,
    kThemeTextColorPushButtonInactive = 8,
    kThemeTextColorListView = 22,
};
// The context's fill colour (which text is drawn in) becomes the colour;
// paramErr for another colour. The list's text is active or not as the
// state says.
OSStatus HIThemeSetTextFill(ThemeTextColor color, void* info, CGContextRef context, HIThemeOrientation orientation);
OSStatus HIThemeSetTextFill(ThemeTextColor color, ThemeDrawState state, CGContextRef context);
// Whether the desktop's palette draws windows dark (light text on a dark
// background): views drawn from pictures of their own draw from the palette
// instead.
Boolean HIThemePaletteIsDark();
// Tracks: the progress bars of the style, determinate or indeterminate (a
// bar of stripes that the phase moves along: a caller that advances the
// phase animates it), and the style's scroll bar at its value in its range
// (vertical unless the attributes say horizontal; an inactive or disabled
// one as the style draws a bar that cannot scroll). Other kinds answer
// paramErr.
using ThemeTrackKind = UInt16;
enum : ThemeTrackKind { kThemeMediumScrollBar = 0, kThemeProgressBarMedium = 3, kThemeIndeterminateBarMedium = 4 };
using ThemeTrackEnableState = UInt8;
enum : ThemeTrackEnableState { kThemeTrackActive = 0, kThemeTrackDisabled = 1, kThemeTrackInactive = 3 };
enum : UInt32 { kThemeTrackHorizontal = 1 };
struct HIThemeTrackDrawInfo {
    UInt32 version;
    ThemeTrackKind kind;
    HIRect bounds;
    SInt32 min;
    SInt32 max;
    SInt32 value;
    UInt32 reserved;
    UInt32 attributes;
    ThemeTrackEnableState enableState;
    UInt8 filler1;
    struct {
        UInt8 phase;
    } progress;
};
OSStatus HIThemeDrawTrack(const HIThemeTrackDrawInfo* info, const HIRect* ghostRect, CGContextRef context,
                          HIThemeOrientation orientation);

// The style's focus ring around the rectangle.
OSStatus HIThemeDrawFocusRect(const HIRect* rect, Boolean hasFocus, CGContextRef context,
                              HIThemeOrientation orientation);
using ThemeFrameKind = UInt32;
enum : ThemeFrameKind { kHIThemeFrameTextFieldSquare = 0, kHIThemeFrameListBox = 1 };
struct HIThemeFrameDrawInfo {
    UInt32 version;
    ThemeFrameKind kind;
    ThemeDrawState state;
    Boolean isFocused;
};
// A text field's or list's frame as the style draws it; paramErr for other
// kinds.
OSStatus HIThemeDrawFrame(const HIRect* rect, const HIThemeFrameDrawInfo* info, CGContextRef context,
                          HIThemeOrientation orientation);

struct HIThemeSeparatorDrawInfo {
    UInt32 version;
    ThemeDrawState state;
};
// A separator line filling the rectangle (a split view's divider), in the
// desktop palette's mid tone, lighter in an inactive window.
OSStatus HIThemeDrawSeparator(const HIRect* rect, const HIThemeSeparatorDrawInfo* info, CGContextRef context,
                              HIThemeOrientation orientation);

// Theme buttons drawn as the style draws push buttons: the inset push button
// (a push button's bevel, inside 2 points kept above and below the frame for
// the theme's shadow) and the inset bevel button (a bevel panel filling the
// frame); pressed looks sunken, the unavailable states disabled, the
// inactive ones without the window's active colours, and the focus
// adornment adds the focus ring round the bevel. `outLabelRect` (may be nil)
// gets the rectangle the button's content goes in.
using ThemeButtonKind = UInt16;
enum : ThemeButtonKind { kThemeInsetBevelButton = 31, kThemeInsetPushButton = 32 };
using ThemeButtonValue = UInt16;
enum : ThemeButtonValue { kThemeButtonOff = 0, kThemeButtonOn = 1 };
using ThemeButtonAdornment = UInt16;
enum : ThemeButtonAdornment { kThemeAdornmentNone = 0, kThemeAdornmentDefault = 1, kThemeAdornmentFocus = 4 };
struct HIThemeButtonDrawInfo {
    UInt32 version;
    ThemeDrawState state;
    ThemeButtonKind kind;
    ThemeButtonValue value;
    ThemeButtonAdornment adornment;
};
// paramErr for another kind.
OSStatus HIThemeDrawButton(const HIRect* bounds, const HIThemeButtonDrawInfo* info, CGContextRef context,
                           HIThemeOrientation orientation, HIRect* outLabelRect);

// Window backgrounds. Every kind, the metal one included (no textured
// windows here), is the window background of the desktop's palette.
using ThemeBackgroundKind = UInt32;
enum : ThemeBackgroundKind {
    kThemeBackgroundTabPane = 1,
    kThemeBackgroundPlacard = 2,
    kThemeBackgroundWindowHeader = 3,
    kThemeBackgroundListViewWindowHeader = 4,
    kThemeBackgroundSecondaryGroupBox = 5,
    kThemeBackgroundMetal = 6
};
struct HIThemeBackgroundDrawInfo {
    UInt32 version;
    ThemeDrawState state;
    ThemeBackgroundKind kind;
};
OSStatus HIThemeDrawBackground(const HIRect* bounds, const HIThemeBackgroundDrawInfo* info,
                               CGContextRef context, HIThemeOrientation orientation);

// The name of the desktop's widget style, "org.qt-project.style." and the
// style's own name (for example "org.qt-project.style.fusion"); the caller
// releases it.
OSStatus CopyThemeIdentifier(CFStringRef* outIdentifier);

using ThemeCursor = UInt32;
enum : ThemeCursor {
    kThemeArrowCursor = 0,
    kThemeCopyArrowCursor = 1,
    kThemeAliasArrowCursor = 2,
    kThemeContextualMenuArrowCursor = 3,
    kThemeIBeamCursor = 4,
    kThemeCrossCursor = 5,
    kThemePlusCursor = 6,
    kThemeWatchCursor = 7,
    kThemeClosedHandCursor = 8,
    kThemeOpenHandCursor = 9,
    kThemePointingHandCursor = 10,
    kThemeCountingUpHandCursor = 11,
    kThemeCountingDownHandCursor = 12,
    kThemeCountingUpAndDownHandCursor = 13,
    kThemeSpinningCursor = 14,
    kThemeResizeLeftCursor = 15,
    kThemeResizeRightCursor = 16,
    kThemeResizeLeftRightCursor = 17,
    kThemeNotAllowedCursor = 18,
    kThemeResizeUpCursor = 19,
    kThemeResizeDownCursor = 20,
    kThemeResizeUpDownCursor = 21,
    kThemePoofCursor = 22,
};
// themeBadCursorIndexErr for a cursor the desktop has no shape for.
OSStatus SetThemeCursor(ThemeCursor cursor);

struct Cursor {
    UInt16 data[16]; // rows, top first; a set bit is black
    UInt16 mask[16]; // where the cursor is opaque
    Point hotSpot;   // (row, column)
};
void SetCursor(const Cursor* cursor);
