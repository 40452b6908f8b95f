// The link text view: a text drawn as a hyperlink (blue and underlined, red
// while pressed, centred in the view) that opens its URL with the user's
// program for it when clicked, or when Space is pressed while it has the
// keyboard focus. A click beside the text hits nothing. Without a URL a
// click does nothing; a URL that cannot be opened is only logged. Screen
// readers hear it as a link named by its text. Nibs place it by its class
// id; main OS thread only.
#pragma once

#include "CoreFoundation/CFURL.h"
#include "toolkit/MyHIView.h"

#define kMyURLTextViewClassID CFSTR("com.tamvoro.myurltextview")
inline constexpr SInt32 kURLTextViewComponent = -47;

class MyURLTextView : public MyHIView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Activate() override;
    OSStatus Deactivate() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus HiliteChanged(ControlPartCode previous, ControlPartCode current) override;
    OSStatus Hit(ControlPartCode part, UInt32 modifiers) override;
    OSStatus HitTest(HIPoint point, ControlPartCode& part) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;

    // Neither redraws the view.
    virtual void SetText(CFStringRef text);
    virtual void SetURL(CFURLRef url);
    virtual HIRect GetTextRect();
    virtual float GetTextBaseline();
    virtual void GetTextInfo(HIThemeTextInfo& info);

protected:
    CFStringRef text = nullptr;
    CFURLRef url = nullptr;
};

// Nothing for a view of another class.
void URLTextViewSetText(HIViewRef view, CFStringRef text);
void URLTextViewSetURL(HIViewRef view, CFURLRef url);
void RegisterURLTextViewStartup();
