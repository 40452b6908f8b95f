/*
 * Implements a bar with a shaded background, one line of centred text and up to two accessory
 * views. Callers use the free functions, which find the StatusBar object behind a view reference
 * and do nothing for a view of another class. SetText and the activation methods only mark the bar
 * for redrawing, and Draw then reads the text and the active state. SetAccessoryViews may change
 * the bar's height, while StatusBarSetVisible resizes the whole window around the bar.
 */
#include "toolkit/StatusBar.h"

#include "HIToolbox/CGShading.h"
#include "HIToolbox/MacWindows.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyShapesAndSounds.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace {

// Also the least height of a bar with accessories, and the amount by which the window grows or
// shrinks in StatusBarSetVisible.
constexpr float kStandardHeight = 22;
constexpr float kAccessoryMargin = 18;

HIObjectClassRef gStatusBarClass = nullptr;

OSStatus ConstructStatusBar(MyHIViewBase*& object) {
    object = new (std::nothrow) StatusBar;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus StatusBarStartup(SInt32& component) {
    component = kStatusBarComponent;
    return RegisterHIViewSubclass(kStatusBarClassID, CFSTR("com.apple.hiview"), ConstructStatusBar, gStatusBarClass);
}

void StatusBarShutdown() {
    UnregisterHIObjectClass(gStatusBarClass);
}

StatusBar* StatusBarOf(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<StatusBar*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kStatusBarClassID));
}

// The view's frame moved to x and centred vertically in the bounds, its
// origin on whole points.
void PlaceAccessory(HIViewRef accessory, CGFloat x, const HIRect& bounds) {
    HIRect frame{};
    HIViewGetFrame(accessory, &frame);
    frame.origin.x = x;
    frame = CenterRectVertically(bounds, frame);
    // Centring can give a half point, which would blur the view; 8.5 becomes 9.
    frame.origin.y = std::round(frame.origin.y);
    HIViewSetFrame(accessory, &frame);
}

} // namespace

OSStatus StatusBar::Initialize(HIViewRef theView, EventRef event) {
    leftView = nullptr;
    rightView = nullptr;
    text = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err == noErr)
        ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    return err;
}

void StatusBar::Destroy() {
    SafeCFRelease(text);
    text = nullptr;
    MyHIView::Destroy();
}

OSStatus StatusBar::Activate() {
    // Draw picks its shades and text colour by IsActive, so a change of state needs a redraw.
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus StatusBar::Deactivate() {
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus StatusBar::Draw(HIShapeRef, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    Boolean active = IsActive();
    // The clip, line width and text shadow set below are undone by the restore at the end.
    CGContextSaveGState(context);
    // Shades of the palette's window background (light or dark), darker
    // towards the bottom and flatter in an inactive window.
    CGFloat window[4] = {0.937, 0.937, 0.937, 1};
    CGColorRef background = nullptr;
    // If the brush gives no colour, the light grey set above stays in use.
    if (HIThemeBrushCreateCGColor(active ? kThemeBrushDialogBackgroundActive : kThemeBrushDialogBackgroundInactive,
                                  &background) == noErr) {
        CGColorGetRGBA(background, window);
        CGColorRelease(background);
    }
    // With the grey 0.937, an active bar runs from about 0.79 at the top to 0.66 at the bottom, an
    // inactive one from about 0.91 to 0.85.
    const CGFloat top = active ? 0.845 : 0.975, bottom = active ? 0.70 : 0.905;
    CGColorRef start = CreateRGBColor(window[0] * top, window[1] * top, window[2] * top, 1),
               end = CreateRGBColor(window[0] * bottom, window[1] * bottom, window[2] * bottom, 1);
    if (CGShadingRef shading = CreateGradientFunction(start, end, b)) {
        // Keeps the shading inside the bar's bounds.
        CGContextClipToRect(context, b);
        CGContextDrawShading(context, shading);
        CGShadingRelease(shading);
    }
    CGColorRelease(start);
    CGColorRelease(end);
    // The factor 0.64 is below both bottom factors, so the edge line stands out darker than the
    // gradient.
    CGContextSetRGBStrokeColor(context, window[0] * 0.64, window[1] * 0.64, window[2] * 0.64, 1);
    CGContextSetLineWidth(context, 1);
    CGContextBeginPath(context);
    CGContextMoveToPoint(context, b.origin.x, b.origin.y + 0.5);
    CGContextAddLineToPoint(context, b.origin.x + b.size.width, b.origin.y + 0.5);
    CGContextStrokePath(context);
    if (text != nullptr) {
        SetEngravedTextShadow(context, false);
        HIThemeSetTextFill(active ? kThemeTextColorDialogActive : kThemeTextColorDialogInactive, nullptr, context,
                           kHIThemeOrientationNormal);
        // The text stays on one line, and if it is too long its middle is cut so that both ends
        // remain readable.
        HIThemeTextInfo info{0,
                             kThemeStateActive,
                             kThemeSmallSystemFont,
                             kHIThemeTextHorizontalFlushCenter,
                             kHIThemeTextVerticalFlushCenter,
                             4,
                             kHIThemeTextTruncationMiddle,
                             1,
                             false};
        HIThemeDrawTextBox(text, &b, &info, context, kHIThemeOrientationNormal);
    }
    CGContextRestoreGState(context);
    return noErr;
}

void StatusBar::SetText(CFStringRef newText) {
    CFStringRef old = text;
    // Retaining before the release keeps the string alive when the same one is set again.
    text = static_cast<CFStringRef>(SafeCFRetain(newText));
    SafeCFRelease(old);
    // Accessibility clients get an empty title, not a null value, when the bar has no text.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               text != nullptr ? text : CFSTR(""));
    SetNeedsDisplay(true);
}

// Replaces both accessories at once; nil for both empties the bar and brings it back to the
// standard height. The bar takes over a reference to each view and drops it at the next call. That
// happens before the new views are looked at, so a caller that passes a former accessory again
// must hold a reference of its own.
void StatusBar::SetAccessoryViews(HIViewRef left, HIViewRef right, Boolean& heightChanged) {
    heightChanged = false;
    for (HIViewRef* old : {&leftView, &rightView}) {
        // The reference is given up only when the view really left the bar.
        if (*old != nullptr && HIViewRemoveFromSuperview(*old) == noErr)
            CFRelease(*old);
        *old = nullptr;
    }
    CGFloat height = kStandardHeight;
    HIRect frame{};
    // The taller accessory decides, with 16 points added: a view 24 high makes the bar 40 high,
    // one 6 high gives 22 and so keeps the standard height.
    if (left != nullptr && HIViewGetFrame(left, &frame) == noErr)
        height = std::max(height, frame.size.height + 16);
    if (right != nullptr && HIViewGetFrame(right, &frame) == noErr)
        height = std::max(height, frame.size.height + 16);
    HIRect bar{};
    GetFrame(bar);
    if (bar.size.height != height) {
        // The bottom edge stays in place and the top moves. A bar at y 378 with height 22 that
        // grows to 40 goes to y 360, and its bottom remains at 400.
        bar.origin.y += bar.size.height - height;
        bar.size.height = height;
        SetFrame(bar);
        heightChanged = true;
    }
    if (left == nullptr && right == nullptr)
        return;
    leftView = left;
    rightView = right;
    HIRect b{};
    // Read after SetFrame, so that the accessories are centred in the new height.
    GetBounds(b);
    if (left != nullptr) {
        HIViewAddSubview(view, left);
        PlaceAccessory(left, b.origin.x + kAccessoryMargin, b);
        HIViewSetVisible(left, true);
    }
    if (right != nullptr) {
        HIViewAddSubview(view, right);
        HIViewGetFrame(right, &frame);
        // In a bar 400 wide, an accessory 50 wide starts at 400 - 50 - 18 = 332.
        PlaceAccessory(right, b.origin.x + b.size.width - frame.size.width - kAccessoryMargin, b);
        HILayoutInfo layout;
        ClearLayoutInfo(layout);
        // Ties the right edge to the bar's, so the accessory follows when the bar is resized.
        layout.binding.right = {view, kHILayoutBindMax, 0};
        HIViewSetLayoutInfo(right, &layout);
        HIViewSetVisible(right, true);
    }
}

void StatusBarSetText(HIViewRef view, CFStringRef text) {
    if (StatusBar* bar = StatusBarOf(view))
        bar->SetText(text);
}

void StatusBarSetAccessoryViews(HIViewRef view, HIViewRef left, HIViewRef right, Boolean& heightChanged) {
    // Set here as well, so the caller gets a defined answer when the view is not a status bar.
    heightChanged = false;
    if (StatusBar* bar = StatusBarOf(view))
        bar->SetAccessoryViews(left, right, heightChanged);
}

void StatusBarSetVisible(HIViewRef view, Boolean visible, Boolean animate) {
    // Latent visibility is the view's own setting, whatever its parents or window show. Leaving
    // when it already matches keeps repeated calls from resizing the window again.
    if (view == nullptr || HIViewIsLatentlyVisible(view) == visible)
        return;
    WindowRef window = HIViewGetWindow(view);
    if (window == nullptr)
        return;
    // The bar is shown before the window grows and hidden only after it has shrunk.
    if (visible)
        HIViewSetVisible(view, true);
    // The content's layout is held while the window changes: every view of
    // the content keeps its frame, the window only gains or loses the strip.
    HIViewRef content = GetWindowContentView(window);
    std::vector<std::pair<HIViewRef, HIRect>> held;
    for (HIViewRef v = HIViewGetFirstSubview(content); v != nullptr; v = HIViewGetNextView(v)) {
        HIRect frame{};
        HIViewGetFrame(v, &frame);
        held.emplace_back(v, frame);
    }
    Rect structure{};
    GetWindowBounds(window, kWindowStructureRgn, &structure);
    HIRect bounds = QDRectToCGRect(structure);
    // Showing the bar turns a structure height of 300 into 322, hiding it turns 322 back into 300.
    bounds.size.height += visible ? kStandardHeight : -kStandardHeight;
    // Transitions are applied at once here, so both ways end alike.
    if (animate) {
        TransitionWindowWithOptions(window, kWindowSlideTransitionEffect, kWindowResizeTransitionAction,
                                    &bounds, false, nullptr);
    } else {
        Rect r = CGRectToQDRect(bounds);
        SetWindowBounds(window, kWindowStructureRgn, &r);
    }
    // The resize may have moved or stretched views through their layout bindings, so the frames
    // saved before it are put back, the bar's own included if it lies directly in the content
    // view.
    for (auto& [v, frame] : held)
        HIViewSetFrame(v, &frame);
    if (!visible)
        HIViewSetVisible(view, false);
}

float GetStatusBarHeight() {
    return kStandardHeight;
}

void RegisterStatusBarStartup() {
    // The general view class handler is registered ahead of the bar's own startup routine, which
    // registers a subclass.
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(StatusBarStartup, StatusBarShutdown);
}
