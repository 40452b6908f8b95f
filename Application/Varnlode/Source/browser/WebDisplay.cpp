/*
 * Wraps VarnlodeKit's web view in a pane and keeps the page name and the title as the pane's own
 * copies. Initialize embeds the web view and names the pane as its delegate, LoadPage points it at
 * a bundle page, and the title comes back later as an event that HandleEvent stores before telling
 * the window. Saving and restoring go through the page name alone, so a restored pane gets its
 * title again from the loaded page. The class has to be registered through
 * RegisterWebDisplayStartup before a pane can be made by its class ID.
 */
#include "browser/WebDisplay.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/HIObject.h"
#include "VarnlodeKit/WebDisplay.h"
#include "browser/OpeningWindows.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"

namespace {

HIObjectClassRef gWebDisplayClass = nullptr;

// The state's key of the page name.
const CFStringRef kPageNameKey = CFSTR("Name");

// Registration takes a startup and a shutdown routine together; this module has nothing to undo.
void NoShutdown() {}

} // namespace

OSStatus WebDisplay::Construct(MyHIViewBase*& object) {
    object = new WebDisplay;
    return noErr;
}

// Stops at the first failing step and returns its status. Destroy accepts a nil web view, so it
// also fits a pane whose setup ended early.
OSStatus WebDisplay::Initialize(HIViewRef theView, EventRef event) {
    pageName_ = nullptr;
    title_ = nullptr;
    webView_ = nullptr;
    OSStatus err = VarnlodeView::Initialize(theView, event);
    if (err == noErr)
        err = AddEventType(kEventClassWebDisplay, kEventWebDisplayTitle);
    if (err == noErr)
        err = HIWebViewCreate(&webView_);
    if (err != noErr)
        return err;
    // The web view fills the pane: it moves, resizes, shows and hides with
    // it, in whatever window holds the pane.
    err = EmbedFillingSubview(webView_);
    if (err != noErr)
        return err;
    // The delegate is the pane's own view, so title events sent to it arrive in HandleEvent.
    WebDisplaySetDelegate(webView_, reinterpret_cast<HIObjectRef>(GetView()));
    return noErr;
}

// The base goes last, since the steps before it still use the fields of this class.
void WebDisplay::Destroy() {
    SafeCFRelease(title_);
    title_ = nullptr;
    if (webView_ != nullptr) {
        // Cut the link to the pane first, so that the web view no longer has it as delegate while
        // it is taken out and released.
        WebDisplayClearDelegate(webView_);
        HIViewRemoveFromSuperview(webView_);
        CFRelease(webView_);
        webView_ = nullptr;
    }
    SafeCFRelease(pageName_);
    pageName_ = nullptr;
    VarnlodeView::Destroy();
}

OSStatus WebDisplay::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) != kEventClassWebDisplay || GetEventKind(event) != kEventWebDisplayTitle)
        return VarnlodeView::HandleEvent(call, event);
    CFStringRef title = nullptr;
    OSStatus err = GetEventParameter(event, kEventParamDirectObject, typeCFStringRef, nullptr, sizeof title,
                                     nullptr, &title);
    if (err == eventNotHandledErr)
        return VarnlodeView::HandleEvent(call, event);
    if (err != noErr)
        return err;
    // The parameter type promises only a pointer, so the object's real type is checked before it
    // replaces the old title.
    if (title == nullptr || CFGetTypeID(title) != CFStringGetTypeID())
        return eventParameterNotFoundErr;
    SafeCFRelease(title_);
    title_ = CFStringCreateCopy(nullptr, title);
    // The new title is stored by now, so a window that answers by calling GetTitle reads the new
    // one.
    NotifyTitleChanged();
    return noErr;
}

CFStringRef WebDisplay::GetTitle() {
    return title_ != nullptr ? CFStringCreateCopy(nullptr, title_) : nullptr;
}

// A name the bundle has no page for is saved too, because LoadPage keeps it before looking for the
// page.
CFDictionaryRef WebDisplay::CopyUserState() {
    CFMutableDictionaryRef state = CopyBaseUserStateForAdding();
    if (pageName_ != nullptr)
        CFDictionarySetValue(state, kPageNameKey, pageName_);
    return state;
}

void WebDisplay::RestoreUserState(CFDictionaryRef state) {
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return;
    // A missing name or one of another type, such as a number, leaves the current page and name
    // alone.
    CFTypeRef name = CFDictionaryGetValue(state, kPageNameKey);
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID())
        LoadPage(static_cast<CFStringRef>(name));
}

void WebDisplay::LoadPage(CFStringRef pageName) {
    // Copy before releasing: the caller may pass the string GetPageName lent out, which the
    // release could free.
    CFStringRef kept = pageName != nullptr ? CFStringCreateCopy(nullptr, pageName) : nullptr;
    SafeCFRelease(pageName_);
    pageName_ = kept;
    // A nil name clears the kept name but leaves the page in view.
    if (pageName_ == nullptr)
        return;
    // Only a page of the bundle's own resources: a name holding a path is
    // no folder of them.
    if (CFStringFind(pageName_, CFSTR("/"), 0).location != kCFNotFound ||
        CFStringCompare(pageName_, CFSTR(".."), 0) == kCFCompareEqualTo ||
        CFStringCompare(pageName_, CFSTR("."), 0) == kCFCompareEqualTo)
        return;
    // "Help" gives Help/index.html in the resources; when there is none, the page shown before
    // stays.
    CFURLRef page = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("index.html"), nullptr, pageName_);
    if (page == nullptr)
        return;
    WebDisplayLoadURL(webView_, page);
    CFRelease(page);
}

OSStatus CreateWebDisplay(CFStringRef pageName, WebDisplay*& view) {
    VarnlodeView* pane = nullptr;
    // The class needs no creation parameters, so the callback that would add them does nothing.
    OSStatus err = CreateVarnlodeViewWith(
        kWebDisplayClassID, [](EventRef, void*) -> OSStatus { return noErr; }, nullptr, pane);
    if (err != noErr)
        return err;
    // The cast holds because Construct, registered for this class ID, makes a WebDisplay.
    view = static_cast<WebDisplay*>(pane);
    view->LoadPage(pageName);
    return noErr;
}

Boolean IsWebDisplay(VarnlodeView* pane) {
    return pane != nullptr && pane->GetView() != nullptr &&
           HIObjectIsOfClass(reinterpret_cast<HIObjectRef>(pane->GetView()), kWebDisplayClassID);
}

VarnlodeView* OpenWebDisplay(CFStringRef pageName, Boolean inTab, Boolean inNewWindow, Boolean select,
                             MyCarbonEventTarget* relativeTo) {
    WebDisplay* pane = nullptr;
    if (CreateWebDisplay(pageName, pane) != noErr)
        return nullptr;
    OSStatus err = ShowPaneInWindow(pane, inTab, inNewWindow, select, relativeTo);
    // Gives up the creation reference in both cases. After a success the window's hold keeps the
    // pane alive, so the returned pointer is borrowed from it.
    ReleaseMyHIView(pane);
    return err == noErr ? pane : nullptr;
}

OSStatus WebDisplayStartup(SInt32& component) {
    component = kWebDisplayComponent;
    return RegisterHIViewSubclass(kWebDisplayClassID, CFSTR("com.apple.hiview"), WebDisplay::Construct,
                                  gWebDisplayClass);
}

void RegisterWebDisplayStartup() {
    RegisterVarnlodeViewStartup();
    RegisterStartupShutdown(WebDisplayStartup, NoShutdown);
}
