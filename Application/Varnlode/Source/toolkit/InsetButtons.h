// Buttons with the theme's inset look, placed by nibs through their class
// ids over the system's button classes, which keep tracking, value, title
// and the pop-up's menu; these replace the drawing, the keyboard focus and
// the room around the button (4 points for the shadow and focus ring):
// - the inset push button shows its title, a PDF image or both, and when it
//   shows a menu pops up the menu its owner gives for ('Tbut', 1) (asked
//   through the views that hold it, direct object the button, answer
//   'Menu'), looking pressed while the menu is open; with no menu given it
//   clicks as any push button;
// - the inset bevel button shows only its image (never a title; screen
//   readers still hear the title as its name);
// - the inset popup button shows its current item's text and a pair of
//   arrows.
// Disabled or in an inactive window they draw faded (images at alpha 0.5,
// else 0.8; titles 0.5, else 1). They take the keyboard focus (part 10, the
// focus ring) only when the user gives every control keyboard access, by
// Tab or in code, never by a click. Main OS thread only.
#pragma once

#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGPDFDocument.h"
#include "toolkit/MyHIView.h"

#define kInsetPushButtonClassID CFSTR("com.tamvoro.insetpushbutton")
#define kInsetBevelButtonClassID CFSTR("com.tamvoro.insetbevelbutton")
#define kInsetPopupButtonClassID CFSTR("com.tamvoro.insetpopupbutton")
inline constexpr SInt32 kInsetButtonsComponent = -76;

// The menu request an inset push button sends to its owner.
enum : EventClass { kEventClassInsetButton = 'Tbut' };
enum : EventKind { kEventInsetButtonGetMenu = 1 };
enum : EventParamName { kEventParamInsetButtonMenu = 'Menu' };

class InsetButton : public MyHIView {
public:
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;

    virtual ThemeDrawState GetDrawState();
    virtual void SetImageAlpha(ThemeDrawState state, CGContextRef context);
    virtual void SetTextAlpha(ThemeDrawState state, CGContextRef context);

protected:
    // The theme button of the kind in the frame 2 points higher and 4 taller.
    void DrawInsetFrame(CGContextRef context, Boolean withFocus);
    // One engraved line of the title, measured at the bounds' width less the
    // margin, centred in the bounds, at the state's text alpha.
    void DrawTitle(CFStringRef title, CGFloat margin, UInt32 horizontal, UInt32 vertical, UInt32 truncation,
                   ThemeDrawState state, CGContextRef context);
};

class InsetPushButton : public InsetButton {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus Hit(ControlPartCode part, UInt32 modifiers) override;

    // The owner's menu (retained), when it answers the request.
    virtual Boolean CopyMenu(MenuRef& menu);
    virtual OSStatus ShowMenu();
    virtual void SetImage(CGPDFDocumentRef image);
    virtual void SetShowsMenu(Boolean shows);

protected:
    void DrawImage(const CGRect& in, ThemeDrawState state, CGContextRef context);

    Boolean showsMenu = false;
    CGPDFDocumentRef image = nullptr;
};

class InsetBevelButton : public InsetPushButton {
public:
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
};

class InsetPopupButton : public InsetButton {
public:
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
};

// Each does nothing for a view of another class.
void InsetPushButtonSetImage(HIViewRef view, CGPDFDocumentRef image);
void InsetBevelButtonSetImage(HIViewRef view, CGPDFDocumentRef image);
void InsetPushButtonSetShowsMenu(HIViewRef view, Boolean shows);
void RegisterInsetButtonsStartup();
