// The strip behind a row of buttons (the net disks' Mount, Unmount and Sync
// row): a flat fill, light blue-grey while its window is active and light
// grey while not, with a grey hairline along its top edge. It holds the
// buttons as its subviews and keeps no state of its own. Instances come
// from nib layouts that name its class; its class is registered at start-up
// by the collection panes. Main OS thread only.
#pragma once

#include "toolkit/MyHIView.h"

#define kButtonBackgroundClassID CFSTR("com.tamvoro.varnlode.buttonsbackground")

class ButtonBackground : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;

    static OSStatus Construct(MyHIViewBase*& object);
};

// The start-up registers the class and never fails; the shutdown does
// nothing.
OSStatus ButtonBackgroundStartup(SInt32& component);
void ButtonBackgroundShutdown();
void RegisterButtonBackgroundStartup();
