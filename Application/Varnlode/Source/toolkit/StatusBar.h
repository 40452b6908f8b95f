// The status bar along the bottom of a window: one line of status text,
// shortened in the middle, over a grey gradient, with an accessory view at
// either end (a busy indicator, a small control). It is 22 points high
// unless an accessory needs more (its height + 16); it then grows upwards,
// its bottom edge staying put. Windows place it in their nibs by its class id
// and find it by control ID. Screen readers hear it as a group named by its
// text. Main OS thread only.
#pragma once

#include "toolkit/MyHIView.h"

#define kStatusBarClassID CFSTR("com.tamvoro.varnlode.statusbar")
inline constexpr SInt32 kStatusBarComponent = 128;

class StatusBar : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus Activate() override;
    OSStatus Deactivate() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;

    virtual void SetText(CFStringRef text);
    // Takes the caller's references; the previous views go (released).
    // `heightChanged` tells the caller to lay its window out again.
    virtual void SetAccessoryViews(HIViewRef left, HIViewRef right, Boolean& heightChanged);

protected:
    HIViewRef leftView = nullptr;
    HIViewRef rightView = nullptr;
    CFStringRef text = nullptr;
};

// Nothing for a view of another class.
void StatusBarSetText(HIViewRef view, CFStringRef text);
void StatusBarSetAccessoryViews(HIViewRef view, HIViewRef left, HIViewRef right, Boolean& heightChanged);
// Shows or hides the bar by growing or shrinking its window at the bottom by
// the bar's standard height.
void StatusBarSetVisible(HIViewRef view, Boolean visible, Boolean animate);
float GetStatusBarHeight();
void RegisterStatusBarStartup();
