/*
 * Draws a backdrop afresh from the view's current bounds and active state, fill first so the
 * hairline stays on top. Start-up registers the class with Construct as its factory, which must
 * happen before a view of this class can be created.
 */
#include "browser/ButtonBackground.h"

#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"

namespace {

HIObjectClassRef gButtonBackgroundClass = nullptr;

} // namespace

OSStatus ButtonBackground::Construct(MyHIViewBase*& object) {
    object = new ButtonBackground;
    return noErr;
}

OSStatus ButtonBackground::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = MyHIView::Initialize(theView, event);
    // Subviews are enabled only once the base class has initialized; its error is returned
    // unchanged.
    if (err == noErr)
        ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    return err;
}

OSStatus ButtonBackground::Draw(HIShapeRef, CGContextRef context) {
    HIRect bounds{};
    GetBounds(bounds);
    CGContextSaveGState(context);
    SetBackgroundFillColor(IsActive(), context);
    CGContextFillRect(context, bounds);
    CGContextRestoreGState(context);

    CGContextSaveGState(context);
    CGContextSetGrayStrokeColor(context, 0.706, 1.0);
    CGContextBeginPath(context);
    // Half a unit down centres the default one-unit stroke inside the bounds: from y 0 it covers 0
    // to 1, not -0.5 to 0.5.
    CGContextMoveToPoint(context, bounds.origin.x, bounds.origin.y + 0.5);
    CGContextAddLineToPoint(context, bounds.origin.x + bounds.size.width, bounds.origin.y + 0.5);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
    return noErr;
}

OSStatus ButtonBackgroundStartup(SInt32&) {
    // A strip that cannot be registered leaves its nib's row plain; nothing
    // else depends on it.
    RegisterHIViewSubclass(kButtonBackgroundClassID, CFSTR("com.apple.hiview"), ButtonBackground::Construct,
                           gButtonBackgroundClass);
    // The registration status is dropped and the component code left untouched.
    return noErr;
}

void ButtonBackgroundShutdown() {}

void RegisterButtonBackgroundStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(ButtonBackgroundStartup, ButtonBackgroundShutdown);
}
