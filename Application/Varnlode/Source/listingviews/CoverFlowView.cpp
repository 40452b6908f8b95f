/*
 * Shows a strip of covers above a data browser list and keeps the two in step. List events reach
 * the strip through the ListItem methods, while the strip reports selecting, opening and dragging
 * through plain C callbacks that get the view back as their data pointer. The strip's view and
 * delegate pointers are set together in Initialize and cleared together in Destroy, and a null
 * coverFlowDelegate means there is no strip to talk to. The class is registered at startup, and
 * views are then made through CreateCoverFlowView, which hands Initialize its parameters in an
 * event.
 */
#include "listingviews/CoverFlowView.h"

#include "HIToolbox/HICocoaView.h"
#include "core/StartupRegistry.h"
#include "listingviews/MyDataBrowserDelegate.h"
#include "windows/BookmarkPasteboard.h"

#include <cmath>
#include <new>

namespace {

HIObjectClassRef gCoverFlowViewClass = nullptr;

const CoverFlowItemCallbacks kStripCallbacks{CoverFlowSelectCallback, CoverFlowOpenCallback,
                                             CoverFlowPasteboardCallback};

// The nothrow form turns a failed allocation into memFullErr, so no exception leaves this
// function.
OSStatus NewCoverFlowViewInstance(MyHIViewBase*& object) {
    object = new (std::nothrow) CoverFlowView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

} // namespace

OSStatus CoverFlowView::Initialize(HIViewRef theView, EventRef event) {
    // Cleared before the first step that can fail: after an early return, Destroy and the ListItem
    // methods find a null delegate and leave the strip alone.
    cocoaHostView = nullptr;
    coverFlowView = nullptr;
    coverFlowDelegate = nullptr;
    selectingFromCoverFlow = false;
    // Unlike the list, the strip needs both its delegate and its
    // description: without either the view is not made.
    void* given = nullptr;
    CFDictionaryRef description = nullptr;
    OSStatus err =
        GetEventParameter(event, kBrowserDelegateParam, typeVoidPtr, nullptr, sizeof given, nullptr, &given);
    if (err == noErr)
        err = GetEventParameter(event, kBrowserDescriptionParam, typeCFTypeRef, nullptr, sizeof description,
                                nullptr, &description);
    if (err != noErr)
        return err;
    err = ListView::Initialize(theView, event);
    if (err != noErr)
        return err;
    err = HICocoaViewCreate(nullptr, 0, &cocoaHostView);
    if (err != noErr)
        return err;
    // The strip keeps working with this view as its callback data, so Destroy has to cut that link
    // before the view goes.
    VLCoverFlowCreateView(&kStripCallbacks, this, &coverFlowView, &coverFlowDelegate);
    err = HICocoaViewSetView(cocoaHostView, coverFlowView);
    if (err == noErr)
        err = HIViewAddSubview(GetView(), cocoaHostView);
    // Added, the host is the view tree's; otherwise still ours.
    if (err != noErr) {
        CFRelease(cocoaHostView);
        cocoaHostView = nullptr;
    }
    if (err == noErr)
        err = HIViewSetVisible(cocoaHostView, true);
    if (err != noErr)
        return err;
    HIRect bounds{};
    GetBounds(bounds);
    HIRect previous = bounds;
    // Lays out both halves for the size the view already has, without waiting for a resize. The
    // copy in previous makes it a change from the bounds to themselves.
    BoundsChanged(0, previous, bounds);
    return noErr;
}

void CoverFlowView::Destroy() {
    // The strip is told nothing more of this view: it may outlive it inside
    // its host until the view tree lets the host go.
    if (coverFlowDelegate != nullptr) {
        VLCoverFlowInvalidate(coverFlowView, coverFlowDelegate);
        VLCoverFlowDestroyView(coverFlowView, coverFlowDelegate);
    }
    // Cleared before the base class tears down, so a ListItemRemoved arriving from there does
    // nothing to the strip.
    coverFlowView = nullptr;
    coverFlowDelegate = nullptr;
    ListView::Destroy();
}

OSStatus CoverFlowView::BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) {
    // A height of 301 gives round(150.5) = 151 for the strip and 150 for the list, which starts at
    // y = 151, so no gap or overlap appears.
    CGFloat width = current.size.width, height = current.size.height;
    // Half each; the strip takes the extra point of an odd height.
    CGFloat strip = std::round(height * 0.5);
    if (cocoaHostView != nullptr) {
        HIRect top{{0, 0}, {width, strip}};
        HIViewSetFrame(cocoaHostView, &top);
    }
    if (ControlRef list = GetDataBrowser()) {
        HIRect below{{0, strip}, {width, height - strip}};
        HIViewSetFrame(list, &below);
    }
    return ListView::BoundsChanged(attributes, previous, current);
}

Boolean CoverFlowView::IsContainer(DataBrowserItemID) {
    return false;
}

void CoverFlowView::ListItemAdded(DataBrowserItemID item) {
    if (coverFlowDelegate == nullptr)
        return;
    // The copy is ours to release once the strip has been given it. With no delegate, or no
    // bookmark for the item, the strip still gets the item, with null info.
    CFDictionaryRef info = delegate != nullptr ? delegate->CopyCoverFlowDisplayBookmark(item) : nullptr;
    VLCoverFlowAddItem(coverFlowView, coverFlowDelegate, UInt32(item), info);
    if (info != nullptr)
        CFRelease(info);
}

void CoverFlowView::ListItemRemoved(DataBrowserItemID item) {
    if (coverFlowDelegate != nullptr)
        VLCoverFlowRemoveItem(coverFlowView, coverFlowDelegate, UInt32(item));
}

void CoverFlowView::ListItemSelected(DataBrowserItemID item) {
    // While the strip itself is the source of the selection, it is not told to select the same
    // item again.
    if (coverFlowDelegate != nullptr && !selectingFromCoverFlow)
        VLCoverFlowSelectItemWithIdentifier(coverFlowView, coverFlowDelegate, UInt32(item));
}

void CoverFlowSelectCallback(void* data, UInt32 item) {
    auto* view = static_cast<CoverFlowView*>(data);
    // The flag covers only what happens inside RevealItem: ListItemSelected calls made during it
    // are not echoed to the strip, later ones are.
    view->selectingFromCoverFlow = true;
    view->RevealItem(DataBrowserItemID(item), true);
    view->selectingFromCoverFlow = false;
}

void CoverFlowOpenCallback(void* data, UInt32 item) {
    auto* view = static_cast<CoverFlowView*>(data);
    MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(view);
    if (delegate == nullptr)
        return;
    // Only the cover double-clicked opens, not the rest of the selection.
    UInt32 count = std::max<UInt32>(view->CountSelected(), 1);
    delegate->BeginOpen(count);
    if (delegate->IsActive(DataBrowserItemID(item)))
        delegate->OpenItem(DataBrowserItemID(item), GetCurrentKeyModifiers());
    // Reached for an inactive item too, so each BeginOpen is matched by an EndOpen.
    delegate->EndOpen();
}

void CoverFlowPasteboardCallback(void* data, UInt32 item, PasteboardRef pasteboard) {
    auto* view = static_cast<CoverFlowView*>(data);
    MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(view);
    if (delegate == nullptr)
        return;
    CFDictionaryRef info = delegate->CopyCoverFlowBookmark(DataBrowserItemID(item));
    // The pasteboard wants a pointer-sized item ID, so the 32-bit number is widened through
    // uintptr_t first.
    PutBookmarksOnPasteboard(pasteboard, reinterpret_cast<PasteboardItemID>(uintptr_t(item)), info, true);
    if (info != nullptr)
        CFRelease(info);
}

OSStatus CreateCoverFlowView(MyDataBrowser* browser, CFDictionaryRef description,
                             MyDataBrowserImplementation*& view) {
    struct Params {
        MyDataBrowserDelegate* delegate;
        CFDictionaryRef description;
        static void Fill(EventRef event, void* data) {
            auto* p = static_cast<Params*>(data);
            void* pointer = p->delegate;
            // The parameter's value is the pointer itself, hence the address and size of the local
            // variable; Initialize reads it back as typeVoidPtr.
            SetEventParameter(event, kBrowserDelegateParam, typeVoidPtr, sizeof pointer, &pointer);
            // A null description is left out of the event, so Initialize fails to find it and
            // returns that error.
            if (p->description != nullptr)
                SetEventParameter(event, kBrowserDescriptionParam, typeCFTypeRef, sizeof p->description,
                                  &p->description);
        }
    } params{MyDataBrowserImplementation::GetDelegate(browser), description};
    return CreateBrowserView(kCoverFlowViewClassID, Params::Fill, &params, view);
}

OSStatus InitCoverFlowViewCallbacks(SInt32& component) {
    // Set before registering, so the caller has the module code even when registration fails.
    component = kCoverFlowViewModuleCode;
    return RegisterHIViewSubclass(kCoverFlowViewClassID, CFSTR("com.apple.hiview"), NewCoverFlowViewInstance,
                                  gCoverFlowViewClass);
}

void RegisterCoverFlowViewCreator() {
    // The creator is available at once, but the class it needs is registered only when the startup
    // handlers run.
    CoverFlowViewCreator = CreateCoverFlowView;
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(InitCoverFlowViewCallbacks, nullptr);
}
