/*
 * Works on Carbon views, controls and windows through free functions that keep no state between
 * calls. Global points are made whole, shifted by the content region's screen origin and mirrored
 * in a right-to-left window before the view system converts them; the way back takes the same
 * steps in reverse order. The two functions that build a Carbon event release it themselves, and
 * the drawing functions save and restore the graphics state around their work.
 */
#include "toolkit/MyHIViewUtilities.h"

#include "HIToolbox/Menus.h"
#include "HIToolbox/Nibs.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"

#include <cstring>

const CFStringRef kHICocoaViewClassID = CFSTR("com.apple.HICocoaView");

// The lookup's status is dropped, so a window without a content view shows up as null only because
// content starts as null.
HIViewRef GetWindowContentView(WindowRef window) {
    HIViewRef content = nullptr;
    HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content);
    return content;
}

OSStatus GetViewOptimalSize(HIViewRef view, HISize& size) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassControl, kEventControlGetOptimalBounds,
                               GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    SetEventParamControlRef(event, kEventParamDirectObject, view);
    err = SendEventToEventTargetWithOptions(event, GetControlEventTarget(view), kEventTargetDontPropagate);
    if (err == noErr) {
        // Has no initial value, so it may be used only after the parameter has been read
        // successfully.
        HIRect bounds;
        err = GetEventParamHIRect(event, kEventParamControlOptimalBounds, bounds);
        if (err == noErr)
            size = bounds.size;
    }
    ReleaseEvent(event);
    return err;
}

// Activity picks the pair of states and enabling picks one of the pair, so a disabled control in
// an inactive window gets kThemeStateUnavailableInactive and not kThemeStateUnavailable.
ThemeDrawState GetControlThemeState(ControlRef control) {
    bool active = IsControlActive(control), enabled = IsControlEnabled(control);
    if (active)
        return enabled ? kThemeStateActive : kThemeStateUnavailable;
    return enabled ? kThemeStateInactive : kThemeStateUnavailableInactive;
}

// HIObjectCreate takes its construction parameters as an initialize event; this one carries none.
// On failure the view is null, on success the caller holds the new reference.
OSStatus CreatePlainHIView(HIViewRef& view) {
    view = nullptr;
    EventRef event = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    HIObjectRef object = nullptr;
    err = HIObjectCreate(CFSTR("com.apple.hiview"), event, &object);
    ReleaseEvent(event);
    if (err == noErr)
        view = reinterpret_cast<HIViewRef>(object);
    return err;
}

void ClearHIViewID(HIViewID& id) {
    id.signature = 0;
    id.id = 0;
}

// Both parts must be 0: signature 0 with id 5 is not empty.
Boolean IsHIViewIDEmpty(const HIViewID& id) {
    return id.signature == 0 && id.id == 0;
}

Boolean HIViewIDsEqual(const HIViewID& a, const HIViewID& b) {
    return a.signature == b.signature && a.id == b.id;
}

void SelectPopupItem(ControlRef popup, SInt16 item) {
    // Has to come before SetControlValue, which overwrites the old item's number: going from 2 to
    // 3, this line still reads 2.
    CheckMenuItem(GetControlPopupMenuHandle(popup), MenuItemIndex(GetControlValue(popup)), false);
    SetControlValue(popup, item);
}

void SetControlIconRef(ControlRef control, IconRef icon) {
    // Packed by hand, with the icon reference directly behind the 2-byte type: 10 bytes where
    // references take 8. An ordinary struct would normally pad the reference to its own alignment
    // and so move it.
    unsigned char content[2 + sizeof(IconRef)];
    SInt16 type = 132; // kControlContentIconRef
    std::memcpy(content, &type, 2);
    std::memcpy(content + 2, &icon, sizeof icon);
    SetControlData(control, 7, kControlContentTag, sizeof content, content);
}

void SetControlBoolValue(ControlRef control, Boolean value) {
    SetControlValue(control, value ? 1 : 0);
}

Boolean GetControlBoolValue(ControlRef control) {
    // -1 masks to 0xFFFF and counts as on, while 0x10000 masks to 0 and counts as off.
    return (GetControl32BitValue(control) & 0xFFFF) != 0;
}

namespace {

// The window's port: its content region's top left is (0, 0).
HIPoint PortOrigin(WindowRef window) {
    // Starts as zeros, so a bounds call that fails without writing gives the origin (0, 0).
    Rect content{};
    GetWindowBounds(window, kWindowContentRgn, &content);
    return HIPoint{CGFloat(content.left), CGFloat(content.top)};
}

// A window laid out right to left is shown mirrored: a point's distance
// from the content's left edge on the screen is its distance from the
// right-hand edge in the window's own terms (the turn is its own inverse).
void TurnOverIfRightToLeft(Point& whole, WindowRef window) {
    if (!HIViewIsLaidOutRightToLeft(HIViewGetRoot(window)))
        return;
    Rect content{};
    GetWindowBounds(window, kWindowContentRgn, &content);
    // With content 300 wide, 40 becomes 260 and 260 becomes 40 again. The point must already be
    // relative to the content's left edge, or the subtraction means nothing.
    whole.h = SInt16(content.right - content.left - whole.h);
}

} // namespace

void GlobalToWindowPoint(HIPoint& point, WindowRef window) {
    // Rounding comes before the origin is taken off: with content at (200, 100), global (240.5,
    // 160.5) becomes (241, 161) and then (41, 61).
    Point whole = CGPointToQDPoint(point);
    HIPoint origin = PortOrigin(window);
    whole.h = SInt16(whole.h - SInt16(origin.x));
    whole.v = SInt16(whole.v - SInt16(origin.y));
    TurnOverIfRightToLeft(whole, window);
    point = QDPointToCGPoint(whole);
}

void GlobalToViewPoint(HIPoint& point, HIViewRef view) {
    WindowRef window = HIViewGetWindow(view);
    if (window == nullptr)
        return;
    GlobalToWindowPoint(point, window);
    // The point is now relative to the content region, so the conversion starts at the content
    // view and not at the root.
    HIViewConvertPoint(&point, GetWindowContentView(window), view);
}

void ContentToViewPoint(HIPoint& point, HIViewRef view) {
    HIViewConvertPoint(&point, GetWindowContentView(HIViewGetWindow(view)), view);
}

// Window coordinates here are the root view's. A result of GlobalToWindowPoint is relative to the
// content instead and belongs in ContentToViewPoint.
void WindowToViewPoint(HIPoint& point, HIViewRef view) {
    HIViewConvertPoint(&point, HIViewGetRoot(HIViewGetWindow(view)), view);
}

void ViewToContentPoint(HIPoint& point, HIViewRef view) {
    HIViewConvertPoint(&point, view, GetWindowContentView(HIViewGetWindow(view)));
}

void ViewToGlobalPoint(HIPoint& point, HIViewRef view) {
    WindowRef window = HIViewGetWindow(view);
    if (window == nullptr)
        return;
    HIViewConvertPoint(&point, view, GetWindowContentView(window));
    Point whole = CGPointToQDPoint(point);
    // Mirrored while the point is still relative to the content; once the origin is added, the
    // distance from the left edge is lost.
    TurnOverIfRightToLeft(whole, window);
    HIPoint origin = PortOrigin(window);
    whole.h = SInt16(whole.h + SInt16(origin.x));
    whole.v = SInt16(whole.v + SInt16(origin.y));
    point = QDPointToCGPoint(whole);
}

void ClearLayoutInfo(HILayoutInfo& layout) {
    std::memset(&layout, 0, sizeof layout);
    layout.version = kHILayoutInfoVersionZero;
}

void DrawPDFPageInRect(CGContextRef context, const CGRect& rect, CGPDFPageRef page) {
    CGContextSaveGState(context);
    // PDF coordinates grow upward, so the origin moves to the rectangle's bottom edge and y is
    // flipped. For a rectangle at y 20 with height 50, page y 0 lands at 70 and page y 10 at 60.
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawPDFPage(context, page);
    CGContextRestoreGState(context);
}

void DrawMetalBackground(HIViewRef view, const CGRect& clip, ThemeDrawState state, CGContextRef context,
                         HIThemeOrientation orientation) {
    CGContextSaveGState(context);
    CGContextClipToRect(context, clip);
    HIRect bounds{};
    WindowRef window = HIViewGetWindow(view);
    if (window != nullptr) {
        HIViewRef root = HIViewGetRoot(window);
        HIViewGetBounds(root, &bounds);
        // Expresses the window's corner in view coordinates: for a view 30 right and 20 below it,
        // the background starts at (-30, -20), which lines it up with that of other views.
        HIViewConvertPoint(&bounds.origin, root, view);
    } else {
        HIViewGetBounds(view, &bounds);
    }
    HIThemeBackgroundDrawInfo info{0, state, kThemeBackgroundMetal};
    HIThemeDrawBackground(&bounds, &info, context, orientation);
    CGContextRestoreGState(context);
}

OSStatus AdoptNibContent(HIViewRef view, CFStringRef nibName, CFStringRef windowName, HIViewID contentID) {
    IBNibRef nib = nullptr;
    OSStatus err = CreateNibReference(nibName, &nib);
    WindowRef window = nullptr;
    if (err == noErr)
        err = CreateWindowFromNib(nib, windowName, &window);
    HIViewRef content = nullptr;
    if (err == noErr)
        err = HIViewFindByID(HIViewGetRoot(window), contentID, &content);
    if (err == noErr) {
        err = HIViewRemoveFromSuperview(content);
        if (err == noErr) {
            err = HIViewAddSubview(view, content);
            // Once removed, the content has no superview to hold it, so a failed add must give up
            // the reference here or the view leaks.
            if (err != noErr)
                CFRelease(content);
        }
    }
    if (err == noErr) {
        HIRect contentFrame{}, frame{};
        HIViewGetFrame(content, &contentFrame);
        HIViewGetFrame(view, &frame);
        frame.size = contentFrame.size;
        err = HIViewSetFrame(view, &frame);
        // The old origin was a place in the nib's window; inside the new parent the content starts
        // at the corner.
        contentFrame.origin = HIPoint{0, 0};
        if (err == noErr)
            err = HIViewSetFrame(content, &contentFrame);
    }
    // Also reached after a failure. Content that was taken out survives this, while content still
    // inside goes with the window.
    if (window != nullptr)
        DisposeWindow(window);
    if (nib != nullptr)
        DisposeNibReference(nib);
    return err;
}
