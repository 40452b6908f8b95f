// The web display pane: a content pane of a main-window tab that shows one
// of the application bundle's own pages (the help, the server pages) and
// takes the page's title as its own. A page is named by its bundle
// resources folder ("Help"): the pane shows that folder's "index.html" in
// VarnlodeKit's web view, which fills the pane and follows its size and
// visibility, and follows links between the bundle's pages in place.
//
// The class is registered as "com.tamvoro.varnlode.webdisplay": a window
// restoring its tabs makes the pane by its class and hands it its saved
// state {"Name": the page name}, which loads the page. The title of each
// page shown reaches the pane as VarnlodeKit's title event (class 'Duve',
// kind 1, the title as '----'), on which the pane tells its window that its
// title changed. Main thread only.
#pragma once

#include "browser/VarnlodeView.h"

#define kWebDisplayClassID CFSTR("com.tamvoro.varnlode.webdisplay")

inline constexpr SInt32 kWebDisplayComponent = -17;

class WebDisplay : public VarnlodeView {
public:
    static OSStatus Construct(MyHIViewBase*& object);

    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    // A new copy of the last title told, nil before the first.
    CFStringRef GetTitle() override;
    // {"Name": the page name} when the pane has one, else empty; new for
    // the caller.
    CFDictionaryRef CopyUserState() override;
    // Loads the page a state names; any other state changes nothing.
    void RestoreUserState(CFDictionaryRef state) override;

    // Keeps the page name and shows its "index.html" when the bundle has
    // that page (else shows nothing new).
    virtual void LoadPage(CFStringRef pageName);

    // The page name the pane keeps (borrowed, nil for none).
    CFStringRef GetPageName() const { return pageName_; }
    // VarnlodeKit's web view inside the pane.
    HIViewRef GetWebView() const { return webView_; }

private:
    CFStringRef pageName_ = nullptr;
    CFStringRef title_ = nullptr;
    HIViewRef webView_ = nullptr;
};

// A pane of the class showing the page (the caller's reference); the first
// failing status.
OSStatus CreateWebDisplay(CFStringRef pageName, WebDisplay*& view);
Boolean IsWebDisplay(VarnlodeView* pane);
// Shows the page in a pane placed as the open flags say (OpeningWindows.h);
// the pane while a window holds it, else nil.
VarnlodeView* OpenWebDisplay(CFStringRef pageName, Boolean inTab, Boolean inNewWindow, Boolean select,
                             MyCarbonEventTarget* relativeTo);

OSStatus WebDisplayStartup(SInt32& component);
void RegisterWebDisplayStartup();
