// The program's single-line text field: the desktop's text field with a grey
// placeholder text drawn while the field is empty and does not have the
// focus. Nibs place it by its class id. Main OS thread only.
#pragma once

#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIView.h"
#include "toolkit/MyHIView.h"

#define kMyHITextFieldClassID CFSTR("com.tamvoro.varnlode.hitextfield")

class MyHITextField : public MyHIViewBase {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;

    // nil for none; the text is retained and the field redrawn.
    virtual void SetPlaceholder(CFStringRef text);

protected:
    CFStringRef placeholder = nullptr;
};

// The placeholder of a MyHITextField; nothing for a view of another class.
void SetTextFieldPlaceholder(HIViewRef view, CFStringRef text);
// Registers the start-up that registers the class (and the shutdown that
// unregisters it).
void RegisterTextFieldStartup();
