/*
 * Answers a browser's questions about its items where a pane's subclass gives no answer of its
 * own. Most bodies are plain refusals, empty notices or out parameters left as the caller set
 * them, so a subclass overrides just what its items need. A few defaults lean on other operations:
 * dropping on the trash splits into one call for each item, and the cover flow's display bookmark
 * falls back to the item's own. The shared state is the browser pointer and a flag that Destroy
 * raises. Selection notices pass that flag on their way to the Handle operations, and Init must
 * come before SetBrowser because it clears both.
 */
#include "listingviews/MyDataBrowserDelegate.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/Preferences.h"
#include "toolkit/MyWindow.h"

QuickLookPanelVisibleProc QuickLookPanelVisibleHook = nullptr;

void MyDataBrowserDelegate::Init() {
    flags = false;
    browser = nullptr;
}

// The flag goes up before delete, so a selection notice that arrives while subclass destructors
// run stops at the gate and does not reach a half-destroyed object. The object must come from new,
// and no pointer to it may be used after this call.
void MyDataBrowserDelegate::Destroy() {
    flags = true;
    delete this;
}

// Stores the pointer without taking ownership. Operations that need the browser test it for
// nullptr, because it is unset between Init and this call.
void MyDataBrowserDelegate::SetBrowser(MyDataBrowser* b) {
    browser = b;
}

MyDataBrowser* MyDataBrowserDelegate::GetBrowser() {
    return browser;
}

Boolean MyDataBrowserDelegate::AddDragItem(DragRef, DataBrowserItemID) {
    return false;
}

void MyDataBrowserDelegate::PrepareDragSend(DragRef) {}

void MyDataBrowserDelegate::EndDragSend() {}

// Fits the default AddDragItem, which adds nothing to a drag. A subclass that promises flavors
// there must also override this to deliver them.
OSErr MyDataBrowserDelegate::SendDragData(DragRef, FlavorType, DragItemRef) {
    return badDragItemErr;
}

void MyDataBrowserDelegate::DroppedOnTrash(UInt32 count, const DataBrowserItemID* items) {
    // Positions count from 1, as GetItemIDAt expects: a count of 3 reads positions 1, 2 and 3, and
    // a count of 0 calls nothing. A subclass that wants the whole batch at once overrides this
    // operation, otherwise ItemDroppedOnTrash is enough.
    for (UInt32 i = 1; i <= count; i++)
        ItemDroppedOnTrash(GetItemIDAt(items, i));
}

void MyDataBrowserDelegate::ItemDroppedOnTrash(DataBrowserItemID) {}

Boolean MyDataBrowserDelegate::AreDragFlavorsAcceptable(DragRef) {
    return false;
}

Boolean MyDataBrowserDelegate::AcceptDrag(DragRef, DataBrowserItemID) {
    return false;
}

Boolean MyDataBrowserDelegate::ReceiveDrag(DragRef, DataBrowserItemID) {
    return false;
}

void MyDataBrowserDelegate::DragFinished(DragRef, OSStatus) {}

Boolean MyDataBrowserDelegate::ContextualMenu(MenuRef&) {
    return false;
}

// Leaves the data reference untouched, so a property the subclass does not answer gets no value
// from here.
void MyDataBrowserDelegate::GetItemData(DataBrowserItemID, DataBrowserPropertyID, DataBrowserItemDataRef) {}

void MyDataBrowserDelegate::GetItemIdentity(DataBrowserItemID, IconRef&, SafeString&) {}

Boolean MyDataBrowserDelegate::RenameItem(DataBrowserItemID, DataBrowserPropertyID, const SafeString&) {
    return false;
}

// False for (a, b) and for (b, a) alike means neither sorts first, so all items count as equal. An
// override must keep that rule for equal items and return false both ways.
Boolean MyDataBrowserDelegate::CompareItems(DataBrowserItemID, DataBrowserItemID, DataBrowserPropertyID) {
    return false;
}

Boolean MyDataBrowserDelegate::IsEditable(DataBrowserItemID) {
    return false;
}

// Id 0 is the root, which must be a container for anything to be added below it. Item 7, for
// example, gives false and is a plain row.
Boolean MyDataBrowserDelegate::IsContainer(DataBrowserItemID item) {
    return item == 0;
}

Boolean MyDataBrowserDelegate::IsOpenable(DataBrowserItemID) {
    return true;
}

Boolean MyDataBrowserDelegate::IsClosable(DataBrowserItemID) {
    return true;
}

Boolean MyDataBrowserDelegate::IsActive(DataBrowserItemID) {
    return true;
}

Boolean MyDataBrowserDelegate::IsSelectable(DataBrowserItemID) {
    return true;
}

// Places each item directly under the root. A subclass with nested containers must override this
// together with IsContainer so that the two describe the same tree.
DataBrowserItemID MyDataBrowserDelegate::GetParent(DataBrowserItemID) {
    return 0;
}

Boolean MyDataBrowserDelegate::MakeItemAEDesc(DataBrowserItemID, AEDesc&) {
    return false;
}

Boolean MyDataBrowserDelegate::IncludeColumn(DataBrowserPropertyID) {
    return true;
}

void MyDataBrowserDelegate::GetSortName(DataBrowserItemID, SafeString&) {}

// The date is not written, so a caller must set it before the call if it means to read it
// afterwards. The same holds for the name, size and kind operations around this one.
void MyDataBrowserDelegate::GetSortDate(DataBrowserItemID, double&) {}

void MyDataBrowserDelegate::GetSortSize(DataBrowserItemID, SInt64&) {}

void MyDataBrowserDelegate::GetSortKind(DataBrowserItemID, SafeString&) {}

void MyDataBrowserDelegate::IconPositionsChanged() {}

Boolean MyDataBrowserDelegate::IsTabNavigationEnabled() {
    return false;
}

void MyDataBrowserDelegate::GetNavigationName(DataBrowserItemID, SafeString&) {}

Boolean MyDataBrowserDelegate::ReservedQuery() {
    return false;
}

Boolean MyDataBrowserDelegate::MatchesFindText(DataBrowserItemID, const SafeString&) {
    return false;
}

void MyDataBrowserDelegate::DrawPreview(DataBrowserItemID, CGContextRef, const CGRect&) {}

void MyDataBrowserDelegate::GetPreviewSize(DataBrowserItemID, CGSize&) {}

void MyDataBrowserDelegate::GetPreviewOptimalSize(DataBrowserItemID, CGSize&) {}

Boolean MyDataBrowserDelegate::PreviewHitTest(DataBrowserItemID, const HIPoint&, const CGRect&) {
    return false;
}

// Neither the image nor the offset is written, so a caller must check the status before using or
// releasing the image.
OSStatus MyDataBrowserDelegate::CopyPreviewDragImage(DataBrowserItemID, CGImageRef&, const CGRect&,
                                                     const HIPoint&, HIPoint&) {
    return paramErr;
}

void MyDataBrowserDelegate::OpenPreviewInfo(DataBrowserItemID) {}

CFDictionaryRef MyDataBrowserDelegate::CopyCoverFlowBookmark(DataBrowserItemID) {
    return nullptr;
}

// Calls the virtual CopyCoverFlowBookmark, so a subclass that overrides only that one changes both
// answers. The result, when not nil, is a reference the caller releases.
CFDictionaryRef MyDataBrowserDelegate::CopyCoverFlowDisplayBookmark(DataBrowserItemID item) {
    return CopyCoverFlowBookmark(item);
}

Boolean MyDataBrowserDelegate::CanDeleteKey() {
    return false;
}

void MyDataBrowserDelegate::DoDeleteKey() {}

// Read at each key press through the preferences' own accessor, so that the
// keys do what the Preferences window shows, the program's default included.
Boolean MyDataBrowserDelegate::ReturnKeyOpens() {
    return GetPrefBoolean(String255("DEFAULT"), String255("DataBrowserReturnKeyOpens"));
}

Boolean MyDataBrowserDelegate::EnterKeyOpens() {
    return GetPrefBoolean(String255("DEFAULT"), String255("DataBrowserEnterKeyOpens"));
}

void MyDataBrowserDelegate::DoReturnKey(DataBrowserItemID, UInt32) {}

// With the list as the only style, CanShowAs finds no alternative and the four view commands stay
// disabled. A subclass turns them on by accepting at least two styles.
Boolean MyDataBrowserDelegate::SupportsViewStyle(OSType style) {
    return style == kListViewStyle;
}

Boolean MyDataBrowserDelegate::CanCopyItem(DataBrowserItemID) {
    return false;
}

void MyDataBrowserDelegate::AddItemFlavors(DataBrowserItemID, PasteboardRef) {}

void MyDataBrowserDelegate::AppendItemText(DataBrowserItemID, CFMutableStringRef) {}

// Appends without clearing the array, so an override can call this and add its own types before or
// after the two text types.
void MyDataBrowserDelegate::AddItemTypes(CFMutableArrayRef types) {
    CFArrayAppendValue(types, CFSTR("public.utf8-plain-text"));
    CFArrayAppendValue(types, CFSTR("NSStringPboardType"));
}

void MyDataBrowserDelegate::Sorting(DataBrowserItemID) {}

void MyDataBrowserDelegate::Sorted(DataBrowserItemID) {}

void MyDataBrowserDelegate::HandleItemSelected(DataBrowserItemID) {}

void MyDataBrowserDelegate::HandleItemDeselected(DataBrowserItemID) {}

void MyDataBrowserDelegate::EditStartedStopped(DataBrowserItemID, Boolean) {}

void MyDataBrowserDelegate::HandleSelectionChanged() {}

void MyDataBrowserDelegate::ItemRemoved(DataBrowserItemID) {}

void MyDataBrowserDelegate::ContainerOpened(DataBrowserItemID) {}

void MyDataBrowserDelegate::ContainerClosed(DataBrowserItemID) {}

void MyDataBrowserDelegate::BeginOpen(UInt32) {}

void MyDataBrowserDelegate::OpenItem(DataBrowserItemID, UInt32) {}

void MyDataBrowserDelegate::EndOpen() {}

void MyDataBrowserDelegate::ItemsChanged() {}

void MyDataBrowserDelegate::UserToggledContainer(DataBrowserItemID) {}

void MyDataBrowserDelegate::ViewStyleWillChange(OSType) {}

void MyDataBrowserDelegate::ViewStyleChanged(OSType, OSType) {}

void MyDataBrowserDelegate::BrowserBoundsChanged(UInt32, const HIRect&, const HIRect&) {}

// Nil means there is no delegate part to save. A subclass that returns a dictionary here should
// read the same keys back in RestoreUserState.
CFDictionaryRef MyDataBrowserDelegate::CopyUserState() {
    return nullptr;
}

void MyDataBrowserDelegate::RestoreUserState(CFDictionaryRef) {}

// Without a name the browser has no preferences key, so its state is not kept. A subclass that
// wants it kept returns a new string, distinct from those of other panes because the name is the
// whole difference between their keys.
CFStringRef MyDataBrowserDelegate::CopyName() {
    return nullptr;
}

Boolean MyDataBrowserDelegate::CopyIconPositions(CFDictionaryRef&) {
    return false;
}

Boolean MyDataBrowserDelegate::CanFind() {
    return true;
}

Boolean MyDataBrowserDelegate::CanQuickLook() {
    return false;
}

void MyDataBrowserDelegate::ToggleQuickLook() {}

// Looks the window up on each call instead of caching it, so the answer follows the browser's
// present window. The result is borrowed, and is nil before SetBrowser or when the window has no
// window object.
MyWindow* MyDataBrowserDelegate::GetMyWindow() {
    if (browser == nullptr)
        return nullptr;
    MyWindow* window = nullptr;
    return GetMyWindowFromWindowRef(browser->GetWindow(), window) ? window : nullptr;
}

// The gate in front of HandleItemSelected. Overriding this instead of the Handle operation would
// bypass the flag test and let notices through during Destroy.
void MyDataBrowserDelegate::ItemSelected(DataBrowserItemID item) {
    if (!flags)
        HandleItemSelected(item);
}

void MyDataBrowserDelegate::ItemDeselected(DataBrowserItemID item) {
    if (!flags)
        HandleItemDeselected(item);
}

void MyDataBrowserDelegate::SelectionChanged() {
    if (!flags)
        HandleSelectionChanged();
}
