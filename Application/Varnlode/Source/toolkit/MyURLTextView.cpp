/*
 * Implements a view that shows a text as a link and opens a URL, together with the startup code
 * that registers its class. SetText and SetURL store retained references that Destroy releases.
 * Drawing, hit testing and the part regions all take their geometry from GetTextRect, and so from
 * GetTextInfo, which keeps the clickable area on the drawn text. A mouse click gets to Hit by way
 * of HitTest, while Space asks for a simulated click on the button part. State changes only
 * request a redraw, and Draw reads the state afresh.
 */
#include "toolkit/MyURLTextView.h"

#include "HIToolbox/Appearance.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"

#include <new>

namespace {

// Filled in by the startup procedure and handed back by the shutdown procedure.
HIObjectClassRef gURLTextClass = nullptr;

// The nothrow form turns a failed allocation into memFullErr, so no exception passes through the
// toolbox code that asks for the object.
OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) MyURLTextView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The component number is stored before registering, so the caller has it even when the
// registration fails.
OSStatus URLTextViewStartup(SInt32& component) {
    component = kURLTextViewComponent;
    return RegisterHIViewSubclass(kMyURLTextViewClassID, CFSTR("com.apple.hiview"), Construct, gURLTextClass);
}

void URLTextViewShutdown() {
    UnregisterHIObjectClass(gURLTextClass);
}

// Gives null for a null view and for a view of another class. The public functions rely on this to
// ignore such views.
MyURLTextView* ObjectOf(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<MyURLTextView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kMyURLTextViewClassID));
}

} // namespace

// Both references are cleared before the base class runs, so they are valid to release even if it
// fails. The text input event is added only after the base succeeded. Identifier 0 in the
// accessibility call means the view as a whole.
OSStatus MyURLTextView::Initialize(HIViewRef theView, EventRef event) {
    text = nullptr;
    url = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    AddEventType(kEventClassTextInput, kEventTextInputUnicodeForKeyEvent);
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXLink"));
    return noErr;
}

// The pointers are cleared after their release so that nothing can release them twice, and the
// base class is torn down last.
void MyURLTextView::Destroy() {
    SafeCFRelease(text);
    SafeCFRelease(url);
    text = nullptr;
    url = nullptr;
    MyHIView::Destroy();
}

// Space is used up here by returning noErr; any other character and any other event go on to
// MyHIViewBase. The simulated click names its part directly, so the pointer's position does not
// matter.
OSStatus MyURLTextView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassTextInput &&
        GetEventKind(event) == kEventTextInputUnicodeForKeyEvent) {
        if (GetEventParamUniChar(event, kEventParamTextInputSendText) == ' ') {
            HIViewSimulateClick(view, kControlButtonPart, 0, nullptr);
            return noErr;
        }
        return MyHIViewBase::HandleEvent(call, event);
    }
    return MyHIViewBase::HandleEvent(call, event);
}

// Measuring and drawing share these settings. Text measured with another font or alignment than it
// is drawn with would put the underline and the clickable area in the wrong place.
void MyURLTextView::GetTextInfo(HIThemeTextInfo& info) {
    info = HIThemeTextInfo{0,
                           kThemeStateActive,
                           kThemeLabelFont,
                           kHIThemeTextHorizontalFlushCenter,
                           kHIThemeTextVerticalFlushCenter,
                           0,
                           kHIThemeTextTruncationEnd,
                           0,
                           false};
}

// Centres the measured text in the bounds. With bounds of 300 x 30 at the origin and a text of 120
// x 16, the result starts at ((300 - 120) / 2, (30 - 16) / 2) = (90, 7). Without a text it is an
// empty rectangle.
HIRect MyURLTextView::GetTextRect() {
    if (text == nullptr)
        return MakeCGRect(0, 0, 0, 0);
    HIRect bounds{};
    GetBounds(bounds);
    HIThemeTextInfo info;
    GetTextInfo(info);
    CGFloat width = 0, height = 0;
    HIThemeGetTextDimensions(text, bounds.size.width, &info, &width, &height, nullptr);
    return MakeCGRect(bounds.origin.x + (bounds.size.width - width) * 0.5,
                      bounds.origin.y + (bounds.size.height - height) * 0.5, width, height);
}

// Measured with the same width and settings as GetTextRect, because Draw adds the result to the
// top of that rectangle. It is 0 without a text.
float MyURLTextView::GetTextBaseline() {
    if (text == nullptr)
        return 0;
    HIRect bounds{};
    GetBounds(bounds);
    HIThemeTextInfo info;
    GetTextInfo(info);
    CGFloat baseline = 0;
    HIThemeGetTextDimensions(text, bounds.size.width, &info, nullptr, nullptr, &baseline);
    return float(baseline);
}

OSStatus MyURLTextView::Draw(HIShapeRef, CGContextRef context) {
    if (text == nullptr)
        return noErr;
    CGContextSaveGState(context);
    HIRect rect = GetTextRect();
    float baseline = GetTextBaseline();
    HIThemeTextInfo info;
    GetTextInfo(info);
    // The fill colour is for the text, the stroke colour for the underline, so both must be set in
    // either case.
    if (GetHilite() == kControlButtonPart) {
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextSetRGBStrokeColor(context, 1, 0, 0, 1);
    } else {
        CGContextSetRGBFillColor(context, 0, 0, 1, 1);
        CGContextSetRGBStrokeColor(context, 0, 0, 1, 1);
    }
    HIThemeDrawTextBox(text, &rect, &info, context, kHIThemeOrientationNormal);
    CGContextBeginPath(context);
    // The underline runs 2.5 below the baseline across the text's width. With a rectangle starting
    // at y = 7 and a baseline of 12 it lies at 21.5, where a line one unit thick covers exactly
    // the row from 21 to 22.
    CGContextMoveToPoint(context, rect.origin.x, rect.origin.y + baseline + 2.5);
    CGContextAddLineToPoint(context, rect.origin.x + rect.size.width, rect.origin.y + baseline + 2.5);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
    // The focus ring comes after the saved state is restored, so the link's colours do not carry
    // over to it. Activation, focus and enabling all decide whether it shows.
    if (HasFocus() && IsActive() && IsEnabled())
        HIThemeDrawFocusRect(&rect, true, context, kHIThemeOrientationNormal);
    return noErr;
}

// The structure region is the text rectangle grown by 5 on each side, beyond the text that the
// focus ring surrounds: 120 x 16 at (90, 7) becomes 130 x 26 at (85, 2). Other parts are left to
// the base class.
OSStatus MyURLTextView::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (part == kControlButtonPart) {
        SetRegionToCGRect(region, GetTextRect());
        return noErr;
    }
    if (part == kControlStructureMetaPart) {
        SetRegionToCGRect(region, MyCGRectInset(GetTextRect(), -5, -5));
        return noErr;
    }
    return MyHIView::GetPartRegion(part, region);
}

OSStatus MyURLTextView::HitTest(HIPoint point, ControlPartCode& part) {
    part = MyCGRectContainsPoint(GetTextRect(), point) ? kControlButtonPart : kControlNoPart;
    return noErr;
}

// Returns noErr even when the URL cannot be opened; the failure goes to ReportFailure and not to
// the caller.
OSStatus MyURLTextView::Hit(ControlPartCode, UInt32) {
    if (url == nullptr)
        return noErr;
    OSStatus err = LSOpenCFURLRef(url, nullptr);
    if (err != noErr)
        ReportFailure("MyURLTextView.Hit", err);
    return noErr;
}

// OnePartFocus makes the decision. The redraw depends on the caller's `currentPart`, not on the
// stored focusPart, which has already been overwritten by then.
OSStatus MyURLTextView::SetFocusPart(Boolean focusEverything, ControlPartCode currentPart,
                                     ControlPartCode requestedPart, ControlPartCode& newPart) {
    newPart = OnePartFocus(focusEverything, currentPart, requestedPart);
    focusPart = newPart;
    if (newPart != currentPart)
        SetNeedsDisplay(true);
    return noErr;
}

// Draw shows the focus ring only in an active view, so activation and deactivation both need a
// redraw.
OSStatus MyURLTextView::Activate() {
    SetNeedsDisplay(true);
    return noErr;
}

OSStatus MyURLTextView::Deactivate() {
    SetNeedsDisplay(true);
    return noErr;
}

// The highlighted part selects between red and blue in Draw.
OSStatus MyURLTextView::HiliteChanged(ControlPartCode, ControlPartCode) {
    SetNeedsDisplay(true);
    return noErr;
}

// The new string is retained before the old one is released. In the other order, setting the same
// string again could free it when the view holds the last reference. Null clears the text and
// leaves an empty accessibility title.
void MyURLTextView::SetText(CFStringRef newText) {
    CFStringRef old = text;
    text = static_cast<CFStringRef>(SafeCFRetain(newText));
    SafeCFRelease(old);
    // Screen readers name the link by its text.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               text != nullptr ? text : CFSTR(""));
}

// Retains before releasing for the same reason as SetText. With null, Hit does nothing.
void MyURLTextView::SetURL(CFURLRef newURL) {
    CFURLRef old = url;
    url = static_cast<CFURLRef>(SafeCFRetain(newURL));
    SafeCFRelease(old);
}

void URLTextViewSetText(HIViewRef view, CFStringRef text) {
    if (MyURLTextView* object = ObjectOf(view))
        object->SetText(text);
}

void URLTextViewSetURL(HIViewRef view, CFURLRef url) {
    if (MyURLTextView* object = ObjectOf(view))
        object->SetURL(url);
}

// Only enters the procedures; the class can be used once the startup procedures have run.
void RegisterURLTextViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(URLTextViewStartup, URLTextViewShutdown);
}
