// The path component of the bookmark editor: the field (101) of the remote
// path inside the bookmark's URL, which it composes with the form's own
// protocol and action kinds on the host and user the components before it
// wrote. A path with control characters, or too long for the URL to hold
// it whole, is refused at the field with a message (never cut), and the
// bookmark keeps its URL. Main OS thread only.
#pragma once

#include "editors/BIComponentView.h"

#define kPathComponentClassID CFSTR("com.tamvoro.varnlode.path")

enum : SInt32 { kPathFieldID = 101, kPathStartupCode = -54 };

class BIPathView : public BIComponentView {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;
};

void RegisterBIPathViewStartup();
