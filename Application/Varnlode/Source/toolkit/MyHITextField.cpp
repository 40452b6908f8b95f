/*
 * Implements a view class on top of the system text field that paints a placeholder over the
 * field's own drawing. Start-up registers the class with its constructor function, and shutdown
 * unregisters it. Initialize subscribes each view to draw events, and HandleEvent decides at each
 * draw whether the placeholder shows, so no state has to follow the typing. The view owns one
 * reference to its placeholder, taken in SetPlaceholder and given back in Destroy.
 */
#include "toolkit/MyHITextField.h"

#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIObject.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"

#include <cstring>
#include <new>

namespace {

constexpr SInt32 kTextFieldModule = -106;

HIObjectClassRef gTextFieldClass = nullptr;

OSStatus ConstructTextField(MyHIViewBase*& object) {
    // The non-throwing form turns a lack of memory into memFullErr instead of an exception.
    object = new (std::nothrow) MyHITextField;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus TextFieldStartup(SInt32& module) {
    // Set before registering, so the caller has the module number even when registration fails.
    module = kTextFieldModule;
    return RegisterHIViewSubclass(kMyHITextFieldClassID, CFSTR("com.apple.HITextField"), ConstructTextField,
                                  gTextFieldClass);
}

void TextFieldShutdown() {
    UnregisterHIObjectClass(gTextFieldClass);
}

} // namespace

OSStatus MyHITextField::Initialize(HIViewRef theView, EventRef event) {
    static const EventTypeSpec kDraw = {kEventClassControl, kEventControlDraw};
    placeholder = nullptr;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    // The draw event is added only once the base class has initialized the view.
    if (err == noErr)
        AddEventTypes(1, &kDraw);
    return err;
}

void MyHITextField::Destroy() {
    SafeCFRelease(placeholder);
    placeholder = nullptr;
    MyHIViewBase::Destroy();
}

OSStatus MyHITextField::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) != kEventClassControl || GetEventKind(event) != kEventControlDraw)
        return MyHIViewBase::HandleEvent(call, event);
    // The field itself first; the placeholder goes over its empty inside.
    CallNextEventHandler(call, event);
    // The next handler has already drawn the field, so the early returns report the event as
    // handled.
    if (placeholder == nullptr || HasFocus())
        return noErr;
    // A password field keeps its text apart: a typed password is not empty
    // either.
    SafeStr<2502> text;
    GetControlTextString(view, text);
    if (text.Empty())
        GetControlPasswordString(view, text);
    // Must be read before the buffer is zeroed, since afterwards the text would look empty in any
    // case.
    const Boolean empty = text.Empty();
    std::memset(text.Chars(), 0, size_t(text.capacity));
    if (!empty)
        return noErr;
    CGContextRef context = GetEventParamCGContext(event, kEventParamCGContextRef);
    if (context == nullptr)
        return noErr;
    HIRect bounds;
    GetBounds(bounds);
    HIThemeTextInfo info{0,
                         kThemeStateActive,
                         kThemeSystemFont,
                         kHIThemeTextHorizontalFlushDefault,
                         kHIThemeTextVerticalFlushCenter,
                         0,
                         kHIThemeTextTruncationNone,
                         1,
                         false};
    // Saving and restoring the state keeps the grey fill from colouring whatever is drawn later in
    // this context.
    CGContextSaveGState(context);
    CGContextSetRGBFillColor(context, 0.5, 0.5, 0.5, 1.0);
    HIThemeDrawTextBox(placeholder, &bounds, &info, context, kHIThemeOrientationNormal);
    CGContextRestoreGState(context);
    return noErr;
}

void MyHITextField::SetPlaceholder(CFStringRef text) {
    CFStringRef old = placeholder;
    // Retained before the old text is released: if both are the same string, releasing first could
    // free it.
    placeholder = SafeCFRetain(text);
    SafeCFRelease(old);
    SetNeedsDisplay(true);
}

void SetTextFieldPlaceholder(HIViewRef view, CFStringRef text) {
    if (view == nullptr)
        return;
    // Gives null for a view of another class, so the cast below only meets objects of this one.
    void* data = HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kMyHITextFieldClassID);
    if (data != nullptr)
        static_cast<MyHITextField*>(data)->SetPlaceholder(text);
}

void RegisterTextFieldStartup() {
    RegisterStartupShutdown(TextFieldStartup, TextFieldShutdown);
}
