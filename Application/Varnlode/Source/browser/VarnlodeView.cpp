/*
 * Gives panes their common behaviour: finding the C++ object from its view, routing commands,
 * neutral answers for derived panes to override, notices to the window, and tracking of transfers.
 * The notices go through PostTitleDidChange, which queues a Carbon event, so the window reacts
 * after the pane's call has returned. A watched transfer is listed by AddTransfer and comes back
 * through its callback to TransferDidEnd, which unlists it and remembers it if it failed. The
 * browser is reached through the delegate, so code that needs it tests the result of BrowserOf.
 * VarnlodeViewStartup registers the class, Initialize sets up one pane, and Destroy takes it down
 * in a fixed order.
 */
#include "browser/VarnlodeView.h"

#include "browser/PaneUtilities.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/URLStrings.h"
#include "toolkit/MyWindow.h"
#include "windows/TransfersWindow.h"

namespace {

// The control property that leads from a pane's view to its object.
constexpr OSType kPanePropertyCreator = 'Varn';
constexpr OSType kPanePropertyTag = 'Pane';

// Handed to the registration in VarnlodeViewStartup and used again to unregister the class in
// VarnlodeViewShutdown.
HIObjectClassRef gVarnlodeViewClass = nullptr;

// Null both without a delegate and when the delegate has no browser. A browser that is not null
// therefore proves that the delegate is not null either, which callers rely on.
MyDataBrowser* BrowserOf(VarnlodeViewDelegate* delegate) {
    return delegate != nullptr ? delegate->GetBrowser() : nullptr;
}

} // namespace

OSStatus VarnlodeView::Construct(MyHIViewBase*& object) {
    object = new VarnlodeView;
    return noErr;
}

OSStatus VarnlodeView::Initialize(HIViewRef theView, EventRef event) {
    // The fields get their empty values before the base is initialized, so they are defined even
    // when that fails and the method returns early.
    currentTransfer = -1;
    transfers = nullptr;
    delegate = nullptr;
    modified = false;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // EmbedFillingSubview adds a view inside this one, which needs this feature.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    VarnlodeView* self = this;
    // The property stores the pointer, not the object, and GetVarnlodeView reads back the same
    // number of bytes under the same creator and tag.
    SetControlProperty(theView, kPanePropertyCreator, kPanePropertyTag, sizeof self, &self);
    // One element is one transfer id. If the array cannot be made, that status becomes the result
    // of the initialization.
    return NewHandleArray(transfers, sizeof(SInt16));
}

// The property goes first, so GetVarnlodeView answers null while the rest is taken down. The base
// comes last because the steps before it still use the view.
void VarnlodeView::Destroy() {
    if (view != nullptr)
        RemoveControlProperty(view, kPanePropertyCreator, kPanePropertyTag);
    DisposeHandleArray(transfers);
    // A transfer that ends later finds no pane.
    UnregisterCallbacksOfOwner(this);
    if (delegate != nullptr) {
        // The browser ends before the delegate it asks.
        if (MyDataBrowser* browser = BrowserOf(delegate);
            browser != nullptr && HIViewGetSuperview(browser->GetView()) != nullptr) {
            // Reached only for a browser whose view still sits in a superview; it leaves the view
            // hierarchy before it is disposed of.
            HIViewRemoveFromSuperview(browser->GetView());
            DisposeDataBrowser(browser);
        }
        // The field is cleared before the delegate ends, so a call into the pane during that time
        // finds no delegate instead of a half-destroyed one.
        VarnlodeViewDelegate* going = delegate;
        delegate = nullptr;
        going->Destroy();
    }
    MyHIView::Destroy();
}

OSStatus VarnlodeView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // A command goes to the browser first, unless the browser itself passed
    // it up (it is handling the event of that time).
    MyDataBrowser* browser = BrowserOf(delegate);
    if (browser != nullptr && GetEventClass(event) == kEventClassCommand &&
        GetEventTime(event) != browser->GetHandledEventTime()) {
        // Any answer but eventNotHandledErr, an error included, ends the routing here. Example:
        // the browser is handling an event of time 42.0 and passes it up; the times match, this
        // branch is skipped and the base gets the event, so the two do not hand it back and forth.
        OSStatus answer = browser->HandleEvent(call, event);
        if (answer != eventNotHandledErr)
            return answer;
    }
    return MyHIView::HandleEvent(call, event);
}

// Each step runs only if the one before succeeded, and the view is made visible last, with its
// frame and layout already in place.
OSStatus VarnlodeView::EmbedFillingSubview(HIViewRef subview) {
    HIRect bounds{};
    GetBounds(bounds);
    // Added before it is framed, because a view's frame is measured in its parent's coordinates;
    // the pane's bounds can then serve as the frame.
    OSStatus err = HIViewAddSubview(GetView(), subview);
    if (err == noErr)
        err = HIViewSetFrame(subview, &bounds);
    if (err == noErr) {
        // Each edge is bound to the same edge of the pane with offset 0. When the pane grows from
        // 500 to 700 wide, the right edge moves by 200 and the left stays. The zeroed scale and
        // position parts ask for no further layout.
        HILayoutInfo layout{};
        layout.version = kHILayoutInfoVersionZero;
        layout.binding.top = {GetView(), kHILayoutBindMin, 0};
        layout.binding.left = {GetView(), kHILayoutBindMin, 0};
        layout.binding.bottom = {GetView(), kHILayoutBindMax, 0};
        layout.binding.right = {GetView(), kHILayoutBindMax, 0};
        err = HIViewSetLayoutInfo(subview, &layout);
    }
    return err == noErr ? HIViewSetVisible(subview, true) : err;
}

CFMutableDictionaryRef VarnlodeView::CopyBaseUserStateForAdding() {
    // The qualified name calls the base version even in a derived pane. A virtual call would
    // recurse without end when a pane's own CopyUserState uses this helper.
    CFDictionaryRef base = VarnlodeView::CopyUserState();
    // A capacity of 0 sets no limit on the keys added later. The CFType callbacks make the new
    // dictionary retain its keys and values.
    CFMutableDictionaryRef state = base != nullptr
                                       ? CFDictionaryCreateMutableCopy(nullptr, 0, base)
                                       : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks);
    if (base != nullptr)
        CFRelease(base);
    return state;
}

OSStatus VarnlodeView::GetOptimalBounds(HISize& size) {
    size.width = 500.0;
    size.height = 300.0;
    // The default size is already in place, so the browser can change it or leave it as it stands.
    if (MyDataBrowser* browser = BrowserOf(delegate))
        browser->GetOptimalBounds(size);
    return noErr;
}

// ---- What the window shows

CFStringRef VarnlodeView::GetTitle() {
    // An override must give away a reference despite the Get in the name, because
    // NotifyTitleChanged releases the result.
    return nullptr;
}

CFStringRef VarnlodeView::GetLongTitle() {
    return nullptr;
}

IconRef VarnlodeView::GetIcon() {
    return nullptr;
}

MenuRef VarnlodeView::CopyPathMenu() {
    return nullptr;
}

CFStringRef VarnlodeView::CopyURLString() {
    return CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
}

CFStringRef VarnlodeView::GetStatusText() {
    return nullptr;
}

CFStringRef VarnlodeView::CopyFrameAutosaveName() {
    return CopyClassID();
}

// Asks the view itself, so a derived pane gets the id of its own registered class without
// overriding anything. Null while there is no view.
CFStringRef VarnlodeView::CopyClassID() {
    return view != nullptr ? HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(view)) : nullptr;
}

// Counts running transfers only; a failed one has left the array and lives on in currentTransfer.
UInt32 VarnlodeView::CountTransfers() {
    return HandleArrayCount(transfers);
}

void VarnlodeView::ShowTransfer() {
    SInt16 last = -1;
    // The array counts from 1, so the index equal to the count is the entry added last: with ids 4
    // and 7 listed, 7 is shown.
    if (UInt32 count = HandleArrayCount(transfers); count > 0)
        HandleArrayGet(transfers, count, &last);
    ShowTransferEntry(last);
}

Boolean VarnlodeView::HasCurrentTransfer() {
    // -1 stands for no transfer; TransferDidEnd stores a real id here when a transfer fails.
    return currentTransfer != -1;
}

void VarnlodeView::ShowCurrentTransfer() {
    ShowTransferEntry(currentTransfer);
}

Boolean VarnlodeView::AcceptDrag(DragRef) {
    return false;
}

void VarnlodeView::ReceiveDrag(DragRef) {}

void VarnlodeView::GetStatusBarViews(HIViewRef& left, HIViewRef& right) {
    left = nullptr;
    right = nullptr;
}

ControlRef VarnlodeView::GetDefaultButton() {
    return nullptr;
}

ControlRef VarnlodeView::GetCancelButton() {
    return nullptr;
}

CFDictionaryRef VarnlodeView::CopyUserState() {
    return nullptr;
}

void VarnlodeView::UpdateInWindow() {}

void VarnlodeView::RestoreUserState(CFDictionaryRef) {}

void VarnlodeView::TabSelected() {}

void VarnlodeView::TabDeselected() {}

// ---- Bookmarks

Boolean VarnlodeView::HasBookmark() {
    return false;
}

BookmarkRecord VarnlodeView::CopyBookmark() {
    return nullptr;
}

Boolean VarnlodeView::HasSelectedItemBookmark() {
    MyDataBrowser* browser = BrowserOf(delegate);
    DataBrowserItemID first = 0;
    // The order of the tests matters: the delegate is used only after the browser proved not null,
    // and the item id only after the browser supplied one.
    return browser != nullptr && browser->GetFirstSelected(first) && delegate->HasItemBookmark(first);
}

// Null when there is no browser, no selection, or no bookmark for the first selected item;
// otherwise the caller owns the record.
BookmarkRecord VarnlodeView::CopySelectedItemBookmark() {
    MyDataBrowser* browser = BrowserOf(delegate);
    DataBrowserItemID first = 0;
    if (browser == nullptr || !browser->GetFirstSelected(first))
        return nullptr;
    BookmarkRecord bookmark = nullptr;
    if (!delegate->CopyItemBookmark(first, bookmark))
        return nullptr;
    return bookmark;
}

// Tests in the same order as CopyTargetBookmark. A pane that overrides one Has or Copy method must
// keep its partner in step, or a command could be enabled with nothing to act on.
Boolean VarnlodeView::HasTargetBookmark() {
    return HasSelectedItemBookmark() || HasBookmark();
}

// A selected item without a bookmark does not end the search; the pane's own bookmark is then
// used.
BookmarkRecord VarnlodeView::CopyTargetBookmark() {
    if (BookmarkRecord selected = CopySelectedItemBookmark())
        return selected;
    return CopyBookmark();
}

BookmarkRecord VarnlodeView::CopyPaneBookmark() {
    return CopyBookmark();
}

Boolean VarnlodeView::CopyTargetFolderURL(SafeString& url) {
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return false;
    String2502 text;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // The protocol and action are judged only once ParseURL has filled them in. The other parsed
    // parts are not used here.
    Boolean folder = BookmarkGetURL(bookmark, text) &&
                     ParseURL(text, protocol, action, host, path, user, password) &&
                     IsRemoteFileProtocol(protocol) && IsListAction(action);
    // Released before the outcome is looked at, so both paths free it. The caller's string is
    // assigned only for a folder and otherwise keeps its value.
    CFRelease(bookmark);
    if (folder)
        url.Assign(text);
    return folder;
}

void VarnlodeView::BookmarkFileSaved(const FileSpec&) {}

Boolean VarnlodeView::GetUploadDestination(SafeString&) {
    return false;
}

void VarnlodeView::UploadFiles(const AEDescList&) {}

Boolean VarnlodeView::HandleAddressText(const SafeString&) {
    return false;
}

// ---- Sheets

Boolean VarnlodeView::ChildSheetClosed(MyWindow*, OSType) {
    return false;
}

void VarnlodeView::AlertSheetDidEnd(SInt16, OSType) {}

// ---- Notices

void VarnlodeView::NotifyTitleChanged() {
    // Screen readers hear the pane, and a list in it, by its title.
    if (CFStringRef title = view != nullptr ? GetTitle() : nullptr) {
        // Identifier 0 means the view as a whole, not a part inside it.
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0,
                                                   CFSTR("AXDescription"), title);
        CFRelease(title);
    }
    PostTitleDidChange(kPaneTitleChanged);
}

void VarnlodeView::NotifyURLChanged() {
    PostTitleDidChange(kPaneURLChanged);
}

void VarnlodeView::NotifyStatusChanged() {
    PostTitleDidChange(kPaneStatusChanged);
}

void VarnlodeView::NotifyTransfersChanged() {
    PostTitleDidChange(kPaneTransfersChanged);
}

void VarnlodeView::NotifyButtonsChanged() {
    PostTitleDidChange(kPaneButtonsChanged);
}

// Only queues the request, so the pane still exists when this returns.
void VarnlodeView::RequestClose() {
    PostTitleDidChange(kPaneRequestsClose);
}

// Carries every kind of notice, not only title changes. Each step is skipped once one has failed,
// and the first failure is reported rather than returned.
void VarnlodeView::PostTitleDidChange(EventKind kind) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassVarnlodeView, kind, GetCurrentEventTime(),
                               kEventAttributeNone, &event);
    // The event carries a copy of the pointer and does not keep the pane alive.
    VarnlodeView* self = this;
    if (err == noErr)
        err = SetEventParameter(event, kEventParamDirectObject, typePtr, sizeof self, &self);
    // Posted to the pane's view, the notice climbs through the views that
    // hold it to the window; a pane gone by then takes its notice with it.
    EventTargetRef paneTarget = view != nullptr ? GetControlEventTarget(view) : nullptr;
    if (err == noErr)
        err = SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof paneTarget,
                                &paneTarget);
    if (err == noErr)
        err = PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    if (err != noErr)
        ReportFailure("VarnlodeView.PostTitleDidChange", err);
    // The queue retains a posted event, so this gives up only the reference from CreateEvent,
    // whether or not the posting succeeded.
    if (event != nullptr)
        ReleaseEvent(event);
}

// Calls the window directly instead of queueing a notice, and does nothing while the pane is
// outside a window.
void VarnlodeView::UpdateWindowToolbar() {
    if (MyWindow* window = GetMyWindow())
        window->UpdateToolbarItems();
}

MyWindow* VarnlodeView::GetMyWindow() {
    MyWindow* window = nullptr;
    WindowRef ref = view != nullptr ? HIViewGetWindow(view) : nullptr;
    // The looked-up pointer counts only when the lookup succeeds; a window with no MyWindow object
    // gives null.
    return ref != nullptr && GetMyWindowFromWindowRef(ref, window) ? window : nullptr;
}

Boolean VarnlodeView::IsModified() {
    return modified;
}

void VarnlodeView::SetModified(Boolean value) {
    // Setting the same value again posts nothing, which spares the window a needless refresh.
    if (value == modified)
        return;
    modified = value;
    PostTitleDidChange(kPaneModifiedChanged);
}

// Destroy ends whichever delegate is set at that time; this call only stores the pointer and does
// not end an earlier one.
void VarnlodeView::SetDelegate(VarnlodeViewDelegate* value) {
    delegate = value;
}

VarnlodeViewDelegate* VarnlodeView::GetDelegate() {
    return delegate;
}

// ---- Transfers

void VarnlodeView::WatchTransfer(SInt16 id) {
    WatchTransferWithCallback(id, VarnlodeTransferCompleted, nullptr);
}

void VarnlodeView::WatchTransferWithCallback(SInt16 id, RegisteredCallbackProc procedure, void* refcon) {
    // Listed before the callback is registered, because the callback may run at once. In the other
    // order, AddTransfer would wipe out a failure just recorded and list an id that had already
    // ended.
    AddTransfer(id);
    // With -1 the registry calls the procedure at once with its error.
    RegisterCallback(this, id, 2, procedure, refcon);
    NotifyTransfersChanged();
}

// A success leaves an earlier failure in place. Example: with 4 and 7 running, 4 fails, so 7 stays
// listed and 4 becomes current; when 7 then succeeds, 4 is still current.
void VarnlodeView::TransferDidEnd(SInt16 id, OSStatus result) {
    RemoveTransfer(id);
    // A failed transfer stays shown until another one starts.
    if (result != noErr)
        currentTransfer = id;
    NotifyTransfersChanged();
}

// An id of -1 is not listed, yet it still clears the remembered failure, as any new start does.
void VarnlodeView::AddTransfer(SInt16 id) {
    if (id != -1 && transfers != nullptr)
        HandleArrayAppend(transfers, &id);
    currentTransfer = -1;
}

Boolean VarnlodeView::HasTransfer(SInt16 id) {
    for (UInt32 i = 1; i <= HandleArrayCount(transfers); i++) {
        SInt16 listed = -1;
        HandleArrayGet(transfers, i, &listed);
        if (listed == id)
            return true;
    }
    // A failed transfer is no longer in the array but still belongs to the pane while it is
    // remembered.
    return id == currentTransfer;
}

void VarnlodeView::RemoveTransfer(SInt16 id) {
    if (id == -1)
        return;
    for (UInt32 i = 1; i <= HandleArrayCount(transfers); i++) {
        SInt16 listed = -1;
        HandleArrayGet(transfers, i, &listed);
        if (listed == id) {
            // Returns right after the deletion, so the loop never goes on over shifted indexes.
            // One call removes one entry; an id listed twice stays once.
            HandleArrayDelete(transfers, i);
            return;
        }
    }
}

// ---- Scripting

OSStatus VarnlodeView::CopySelectionAEList(AEDescList& list) {
    // The delegate knows the items, so without one the script is told there is no such object and
    // the list is left untouched.
    return delegate != nullptr ? OSStatus(delegate->CopySelectionAEList(list)) : OSStatus(errAENoSuchObject);
}

OSStatus VarnlodeView::CopyItemsAEList(AEDescList& list) {
    return delegate != nullptr ? OSStatus(delegate->CopyItemsAEList(list)) : OSStatus(errAENoSuchObject);
}

OSStatus VarnlodeView::GetAEProperty(DescType, AEDesc&) {
    return errAENoSuchObject;
}

OSStatus VarnlodeView::SetAEProperty(DescType, const AEDesc&) {
    return errAENoSuchObject;
}

// ---- Plain routines

VarnlodeView* GetVarnlodeView(HIViewRef view) {
    VarnlodeView* pane = nullptr;
    // Works for derived panes too, since the base Initialize sets the property. A view without it
    // makes the call fail, which gives null.
    if (view == nullptr || GetControlProperty(view, kPanePropertyCreator, kPanePropertyTag, sizeof pane,
                                              nullptr, &pane) != noErr)
        return nullptr;
    return pane;
}

// The pane is the owner passed to RegisterCallback. The cast relies on Destroy having unregistered
// that owner, so that no call arrives for a pane that is gone.
void VarnlodeTransferCompleted(void* pane, SInt16 id, OSStatus result, void*, void*) {
    static_cast<VarnlodeView*>(pane)->TransferDidEnd(id, result);
}

OSStatus VarnlodeViewStartup(SInt32& component) {
    // Set before the registration, so the caller has the module even when registering fails.
    component = kPaneUtilitiesModule;
    return RegisterHIViewSubclass(kVarnlodeViewClassID, CFSTR("com.apple.hiview"), VarnlodeView::Construct,
                                  gVarnlodeViewClass);
}

void VarnlodeViewShutdown() {
    UnregisterHIObjectClass(gVarnlodeViewClass);
}

// Registers no class itself; it hands the start-up and shutdown pair to the registry, after the
// start-up of the view class handler.
void RegisterVarnlodeViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(VarnlodeViewStartup, VarnlodeViewShutdown);
}
