/*
 * Draws and runs three inset button controls as subclasses of the system's push and popup buttons.
 * Startup registers the classes, after which the system creates the objects through Construct.
 * Each Draw takes the state from GetDrawState, and the frame, title and image all follow it. A
 * push button can also open a menu, which it asks for with an event sent to itself. The plain
 * functions at the end let callers change a button from its view reference alone.
 */
#include "toolkit/InsetButtons.h"

#include "HIToolbox/Menus.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"

#include <cmath>
#include <new>

namespace {

// Written by the class registration at startup. They stay set until the program ends, as the
// classes do.
HIObjectClassRef gPushClass = nullptr;
HIObjectClassRef gBevelClass = nullptr;
HIObjectClassRef gPopupClass = nullptr;
EventHandlerUPP gMenuCommandUPP = nullptr;

OSStatus MenuCommandHandler(EventHandlerCallRef, EventRef, void* view);

// The factory handed to the class registration, one instance per type. Running out of memory
// becomes an error code, not an exception.
template <class T> OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) T;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Tries to register all three classes even when one fails, and returns the first error. If the
// first succeeds and the other two fail, the second's error is returned.
OSStatus InsetButtonsStartup(SInt32& component) {
    component = kInsetButtonsComponent;
    // Made only once, so running the startup again does not allocate another.
    if (gMenuCommandUPP == nullptr)
        gMenuCommandUPP = NewEventHandlerUPP(MenuCommandHandler);
    OSStatus err = RegisterHIViewSubclass(kInsetPushButtonClassID, CFSTR("com.apple.HIPushButton"),
                                          Construct<InsetPushButton>, gPushClass);
    OSStatus next = RegisterHIViewSubclass(kInsetBevelButtonClassID, CFSTR("com.apple.HIPushButton"),
                                           Construct<InsetBevelButton>, gBevelClass);
    if (err == noErr)
        err = next;
    next = RegisterHIViewSubclass(kInsetPopupButtonClassID, CFSTR("com.apple.HIPopupButton"),
                                  Construct<InsetPopupButton>, gPopupClass);
    if (err == noErr)
        err = next;
    return err;
}

// Gives null for a null view or a view of another class, which lets the plain functions ignore
// such views. T must be the type registered under classID, because the cast itself cannot check
// it.
template <class T> T* ObjectOf(HIViewRef view, CFStringRef classID) {
    if (view == nullptr)
        return nullptr;
    return static_cast<T*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), classID));
}

// States drawn dimmed. An enabled button in an inactive window counts too; active and pressed do
// not.
Boolean Faded(ThemeDrawState state) {
    return state == kThemeStateInactive || state == kThemeStateUnavailable ||
           state == kThemeStateUnavailableInactive;
}

// The rectangle centred in `in` with its origin on whole points.
CGRect CentredIn(const CGRect& in, const CGRect& rect) {
    CGRect r = CenterRectInRect(in, rect);
    // Centring can give half points, which would blur the drawing: a 15-point box in a 20-point
    // space starts at 2.5. Only the origin is rounded, so the size stays exact.
    r.origin.x = std::round(r.origin.x);
    r.origin.y = std::round(r.origin.y);
    return r;
}

// Draws the first page at its natural media box size, without scaling it to the rectangle. A null
// document or one without a page draws nothing.
void DrawPageCentred(CGPDFDocumentRef document, const CGRect& in, CGContextRef context) {
    CGPDFPageRef page = document != nullptr ? CGPDFDocumentGetPage(document, 1) : nullptr;
    if (page == nullptr)
        return;
    CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
    DrawPDFPageInRect(context, CentredIn(in, MakeCGRect(0, 0, box.size.width, box.size.height)), page);
}

// Ends the pressed look as soon as a command of the menu goes out, before
// it acts (it may open a window).
OSStatus MenuCommandHandler(EventHandlerCallRef, EventRef, void* view) {
    HiliteControl(static_cast<HIViewRef>(view), kControlNoPart);
    // Reporting the event as not handled passes it on, so the command still reaches the window's
    // own handlers.
    return eventNotHandledErr;
}

} // namespace

// --- InsetButton ----------------------------------------------------------------

namespace {

// Active is the window's state, apart from the button's enabling.
Boolean InActiveWindow(HIViewRef view) {
    WindowRef window = HIViewGetWindow(view);
    // A view that is not in a window counts as inactive.
    return window != nullptr && IsWindowActive(window);
}

} // namespace

// Combines three facts: enabled, window active and highlighted. The highlight matters only for an
// enabled button in an active window, so a pressed button whose window goes inactive draws as
// inactive.
ThemeDrawState InsetButton::GetDrawState() {
    Boolean active = InActiveWindow(view);
    if (IsEnabled())
        return active ? (GetHilite() != kControlNoPart ? kThemeStatePressed : kThemeStateActive)
                      : kThemeStateInactive;
    return active ? kThemeStateUnavailable : kThemeStateUnavailableInactive;
}

void InsetButton::SetImageAlpha(ThemeDrawState state, CGContextRef context) {
    // Images stay slightly transparent even when active, while titles are drawn at full strength.
    CGContextSetAlpha(context, Faded(state) ? 0.5 : 0.8);
}

void InsetButton::SetTextAlpha(ThemeDrawState state, CGContextRef context) {
    CGContextSetAlpha(context, Faded(state) ? 0.5 : 1.0);
}

OSStatus InsetButton::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (part != kControlStructureMetaPart)
        return MyHIView::GetPartRegion(part, region);
    HIRect bounds{};
    GetBounds(bounds);
    // The negative inset grows the structure region by 4 points on each side, since the frame and
    // focus ring are drawn beyond the bounds. A 100 by 20 button reports 108 by 28. Without this,
    // the parts outside could be clipped or left behind.
    SetRegionToCGRect(region, MyCGRectInset(bounds, -4, -4));
    return noErr;
}

OSStatus InsetButton::SetFocusPart(Boolean focusEverything, ControlPartCode currentPart,
                                   ControlPartCode requestedPart, ControlPartCode& newPart) {
    newPart = OnePartFocus(focusEverything, currentPart, requestedPart);
    // The focus ring is part of the frame, so a change of focus needs a redraw. An unchanged part
    // needs none.
    if (newPart != currentPart)
        SetNeedsDisplay(true);
    return noErr;
}

// Draws one line of text in a box that is narrower than the button by the margin and centred in
// it. With a margin of 8, an 80-point button has 72 points for the title, 4 free on each side. The
// horizontal flush works inside that box.
void InsetButton::DrawTitle(CFStringRef title, CGFloat margin, UInt32 horizontal, UInt32 vertical,
                            UInt32 truncation, ThemeDrawState state, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    HIThemeTextInfo info{0, state, kThemeSystemFont, horizontal, vertical, 4 /* engraved */, truncation,
                         1, false};
    // One line, as the title is drawn (a long one is shortened, not
    // wrapped): measured wrapped, its box would be several lines tall and
    // the line drawn at its top would sit low.
    CGFloat width = b.size.width - margin, height = 0;
    HIThemeGetTextDimensions(title, 0, &info, nullptr, &height, nullptr);
    CGRect box = CentredIn(b, MakeCGRect(0, 0, width, height));
    CGContextSaveGState(context);
    // The palette's button text (light on a dark palette), faded as the
    // state asks.
    HIThemeSetTextFill(state == kThemeStateActive || state == kThemeStatePressed ? kThemeTextColorPushButtonActive
                                                                                  : kThemeTextColorPushButtonInactive,
                       nullptr, context, kHIThemeOrientationNormal);
    // Set inside the saved graphics state, so the fill and alpha do not affect what is drawn after
    // the title.
    SetTextAlpha(state, context);
    HIThemeDrawTextBox(title, &box, &info, context, kHIThemeOrientationNormal);
    CGContextRestoreGState(context);
}

void InsetButton::DrawInsetFrame(CGContextRef context, Boolean withFocus) {
    HIRect b{};
    GetBounds(b);
    // The frame reaches 2 points above and below the bounds: for a height of 20 it runs from -2 to
    // 22. GetPartRegion leaves room for this.
    HIRect frame = MakeCGRect(b.origin.x, b.origin.y - 2, b.size.width, b.size.height + 4);
    HIThemeButtonDrawInfo info{0, GetDrawState(), kThemeInsetPushButton, kThemeButtonOff,
                               withFocus ? kThemeAdornmentFocus : kThemeAdornmentDefault};
    HIThemeDrawButton(&frame, &info, context, kHIThemeOrientationNormal, nullptr);
}

// --- InsetPushButton ------------------------------------------------------------

OSStatus InsetPushButton::Initialize(HIViewRef theView, EventRef event) {
    showsMenu = false;
    image = nullptr;
    return InsetButton::Initialize(theView, event);
}

void InsetPushButton::Destroy() {
    // Balances the retain in SetImage. It comes before the base class's Destroy, and the pointer
    // is cleared so that nothing uses the released document.
    SafeCFRelease(image);
    image = nullptr;
    InsetButton::Destroy();
}

void InsetPushButton::DrawImage(const CGRect& in, ThemeDrawState state, CGContextRef context) {
    if (image == nullptr)
        return;
    CGContextSaveGState(context);
    // The alpha applies only to the image, because the caller goes on using the same context.
    SetImageAlpha(state, context);
    DrawPageCentred(image, in, context);
    CGContextRestoreGState(context);
}

OSStatus InsetPushButton::Draw(HIShapeRef, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    ThemeDrawState state = GetDrawState();
    CGContextSaveGState(context);
    // The frame goes first because the title and image are painted on top of it.
    DrawInsetFrame(context, focusPart == kControlButtonPart);
    if (CFStringRef title = HIViewCopyText(view)) {
        if (CFStringGetLength(title) > 0)
            DrawTitle(title, 8, kHIThemeTextHorizontalFlushCenter, kHIThemeTextVerticalFlushBottom,
                      kHIThemeTextTruncationMiddle, state, context);
        CFRelease(title);
    }
    // Drawn in the full bounds whether or not there is a title, so a button with both shows one
    // over the other.
    DrawImage(b, state, context);
    CGContextRestoreGState(context);
    return noErr;
}

// Without a menu the click is reported as not handled, which leaves the tracking to the system
// push button. ShowMenu gives the same answer when it cannot open a menu.
OSStatus InsetPushButton::Click(HIPoint, UInt32, UInt16, UInt32) {
    return showsMenu ? ShowMenu() : OSStatus(eventNotHandledErr);
}

// A simulated press arrives here and not in Click, so both lead to the menu.
OSStatus InsetPushButton::Hit(ControlPartCode, UInt32) {
    return showsMenu ? ShowMenu() : OSStatus(eventNotHandledErr);
}

// Asks whoever handles the button's event target for a menu. On true the caller holds a reference
// and must release it; on false the output is null.
Boolean InsetPushButton::CopyMenu(MenuRef& menu) {
    menu = nullptr;
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassInsetButton, kEventInsetButtonGetMenu, GetCurrentEventTime(),
                    kEventAttributeNone, &event) != noErr)
        return false;
    HIViewRef self = view;
    // Each step runs only if the one before succeeded. A null menu in the reply counts as no menu,
    // as does an event that nobody handled.
    Boolean found =
        SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof self, &self) == noErr &&
        SendEventToEventTarget(event, GetControlEventTarget(view)) == noErr &&
        GetEventParameter(event, kEventParamInsetButtonMenu, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) == noErr &&
        menu != nullptr;
    ReleaseEvent(event);
    if (!found) {
        menu = nullptr;
        return false;
    }
    RetainMenu(menu);
    return true;
}

OSStatus InsetPushButton::ShowMenu() {
    MenuRef menu = nullptr;
    // The menu is asked for last, so a button that is disabled or in an inactive window sends no
    // event and there is no reference to release.
    if (!InActiveWindow(view) || !IsEnabled() || !CopyMenu(menu))
        return eventNotHandledErr;
    // A chosen command may close the window: the view (and so this object)
    // is kept until the menu is done with.
    HIViewRef self = view;
    CFRetain(self);
    // The menu runs its own tracking, so the pressed look is set by hand. It is removed by
    // MenuCommandHandler when a command goes out, or below when the menu closes without one.
    HiliteControl(self, kControlButtonPart);
    HIRect b{};
    GetBounds(b);
    // The lower left corner of the button, in view coordinates until the next line converts it for
    // the menu.
    HIPoint anchor{0, b.origin.y + b.size.height};
    ViewToGlobalPoint(anchor, self);
    // Menu commands go to the user focus here, never to the menu's own
    // target: the window sees every one of them.
    static const EventTypeSpec kCommand = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef handler = nullptr;
    EventTargetRef target = GetWindow() != nullptr ? GetWindowEventTarget(GetWindow()) : nullptr;
    if (target != nullptr)
        InstallEventHandler(target, gMenuCommandUPP != nullptr ? gMenuCommandUPP : MenuCommandHandler, 1,
                            &kCommand, self, &handler);
    ShowPopUpMenu(menu, anchor);
    if (handler != nullptr)
        RemoveEventHandler(handler); // refused harmlessly when the window went
    // From here on only locals are used. The window may be gone, and the retain on self is what
    // keeps the view valid.
    HiliteControl(self, kControlNoPart);
    ReleaseMenu(menu);
    CFRelease(self);
    return noErr;
}

// The new document is retained before the old one is released, so setting the same document again
// cannot drop its last reference. Null removes the image.
void InsetPushButton::SetImage(CGPDFDocumentRef newImage) {
    CGPDFDocumentRef old = image;
    if (newImage != nullptr)
        CGPDFDocumentRetain(newImage);
    image = newImage;
    SafeCFRelease(old);
    SetNeedsDisplay(true);
}

void InsetPushButton::SetShowsMenu(Boolean shows) {
    showsMenu = shows;
    SetNeedsDisplay(true);
}

// --- InsetBevelButton -----------------------------------------------------------

OSStatus InsetBevelButton::Draw(HIShapeRef, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    ThemeDrawState state = GetDrawState();
    HIThemeButtonDrawInfo info{0, state, kThemeInsetBevelButton, kThemeButtonOff, kThemeAdornmentDefault};
    // Starts as the full bounds, and the theme call replaces it with the area inside the bevel,
    // where the image is then centred.
    HIRect content = b;
    CGContextSaveGState(context);
    HIThemeDrawButton(&b, &info, context, kHIThemeOrientationNormal, &content);
    DrawImage(content, state, context);
    CGContextRestoreGState(context);
    return noErr;
}

// --- InsetPopupButton -----------------------------------------------------------

OSStatus InsetPopupButton::Draw(HIShapeRef, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    ThemeDrawState state = GetDrawState();
    CGContextSaveGState(context);
    DrawInsetFrame(context, focusPart == kControlButtonPart);
    // The cached document is used without a release here. If it cannot be loaded, the button is
    // drawn without arrows.
    if (CGPDFDocumentRef arrows = GetCachedPDFDocument(CFSTR("InsetPopupButtonArrows.pdf"))) {
        if (CGPDFPageRef page = CGPDFDocumentGetPage(arrows, 1)) {
            CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
            // Places the arrows 6 points from the right edge: on a 100-point button, arrows 8
            // points wide start at 86.
            CGRect at = CenterRectVertically(b, MakeCGRect(b.origin.x + b.size.width - box.size.width - 6, 0,
                                                           box.size.width, box.size.height));
            at.origin.y = std::round(at.origin.y);
            CGContextSaveGState(context);
            SetImageAlpha(state, context);
            DrawPDFPageInRect(context, at, page);
            CGContextRestoreGState(context);
        }
    }
    MenuRef menu = GetControlPopupMenuHandle(view);
    SInt32 value = GetValue();
    CFStringRef title = nullptr;
    // Menu items count from 1, so value 0 means that nothing is chosen. A value outside the menu,
    // or no menu at all, leaves the button without a title.
    if (menu != nullptr && value >= 1 && value <= CountMenuItems(menu) &&
        CopyMenuItemTextAsCFString(menu, MenuItemIndex(value), &title) == noErr && title != nullptr)
        DrawTitle(title, 12, kHIThemeTextHorizontalFlushLeft, kHIThemeTextVerticalFlushCenter,
                  kHIThemeTextTruncationEnd, state, context);
    SafeCFRelease(title);
    CGContextRestoreGState(context);
    return noErr;
}

// --- Plain functions ------------------------------------------------------------

void InsetPushButtonSetImage(HIViewRef view, CGPDFDocumentRef image) {
    // A view of another class, or null, is ignored without an error.
    if (auto* button = ObjectOf<InsetPushButton>(view, kInsetPushButtonClassID))
        button->SetImage(image);
}

void InsetBevelButtonSetImage(HIViewRef view, CGPDFDocumentRef image) {
    // Looks the object up under the bevel class's own id, so a push button passed here is left
    // unchanged.
    if (auto* button = ObjectOf<InsetBevelButton>(view, kInsetBevelButtonClassID))
        button->SetImage(image);
}

// Takes effect at the next click, since Click and Hit read the flag each time.
void InsetPushButtonSetShowsMenu(HIViewRef view, Boolean shows) {
    if (auto* button = ObjectOf<InsetPushButton>(view, kInsetPushButtonClassID))
        button->SetShowsMenu(shows);
}

// Registers the startups this one builds on first: the class handler for the registrations and the
// PDF cache for the popup arrows.
void RegisterInsetButtonsStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterPDFCacheStartup();
    // The classes stay registered until the program ends.
    RegisterStartupShutdown(InsetButtonsStartup, nullptr);
}
