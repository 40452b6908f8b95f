/*
 * Supplies the fallback behaviour of a browser presentation: queries answer empty or with fixed
 * sizes, changes do nothing, and additions fail with an error. Real work happens in three places:
 * finding the delegate, creating a view of a given class, and answering the find sheet. The sheet
 * handler calls the virtual Find, so a presentation that overrides Find gets the sheet's behaviour
 * without overriding the handler. Several fallbacks leave their output parameters unwritten, so
 * callers must look at the result first.
 */
#include "listingviews/MyDataBrowserImplementation.h"

#include "CarbonCore/AlertSound.h"
#include "listingviews/MyDataBrowser.h"
#include "toolkit/FindSheet.h"

#include <cstring>

// Null is a constant initialiser, in place before any dynamic initialisation runs, so a creator
// installed by another module's start-up code is not overwritten here.
ListViewCreatorProc ListViewCreator = nullptr;
ListViewCreatorProc CoverFlowViewCreator = nullptr;
BrowserViewCreatorProc IconViewCreator = nullptr;
BrowserViewCreatorProc ColumnViewCreator = nullptr;

// Accepts a null browser, which lets the overload below pass on an owner that was never set.
MyDataBrowserDelegate* MyDataBrowserImplementation::GetDelegate(MyDataBrowser* browser) {
    return browser != nullptr ? browser->GetDelegate() : nullptr;
}

MyDataBrowserDelegate* MyDataBrowserImplementation::GetDelegate(MyDataBrowserImplementation* view) {
    if (view == nullptr)
        return nullptr;
    // The view's own delegate wins; otherwise the owner is asked. With neither set the result is
    // null, so callers must allow for that.
    return view->delegate != nullptr ? view->delegate : GetDelegate(view->owner);
}

// On success the caller receives the view together with the reference made here. On failure `view`
// is left as it was, so it must not be read unless the result is noErr.
OSStatus CreateBrowserView(CFStringRef classID, void (*fill)(EventRef event, void* data), void* data,
                           MyDataBrowserImplementation*& view) {
    HIViewRef made = nullptr;
    OSStatus err = CreateMyHIView(classID, made, fill, data);
    if (err != noErr)
        return err;
    // The cast goes through MyHIViewBase because the dynamic cast yields an untyped pointer, which
    // has to become the base type before it can be converted down. Going straight to the derived
    // type would skip any pointer adjustment between the two.
    auto* object = static_cast<MyDataBrowserImplementation*>(
        static_cast<MyHIViewBase*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(made), classID)));
    if (object == nullptr) {
        // The view exists but is not of the requested class, so its only reference here is dropped
        // before the error is returned.
        CFRelease(made);
        return paramErr;
    }
    view = object;
    return noErr;
}

UInt32 MyDataBrowserImplementation::CountItems() {
    return 0;
}
UInt32 MyDataBrowserImplementation::CountSelected() {
    return 0;
}
Boolean MyDataBrowserImplementation::IsSelected(DataBrowserItemID) {
    return false;
}
UInt32 MyDataBrowserImplementation::CountChildren(DataBrowserItemID) {
    return 0;
}
UInt32 MyDataBrowserImplementation::CountSelectedChildren(DataBrowserItemID) {
    return 0;
}
void MyDataBrowserImplementation::SelectAll() {}
void MyDataBrowserImplementation::SelectOnly(DataBrowserItemID) {}
void MyDataBrowserImplementation::SetSelection(UInt32, const DataBrowserItemID*) {}
void MyDataBrowserImplementation::AddToSelection(DataBrowserItemID) {}
void MyDataBrowserImplementation::Deselect(DataBrowserItemID) {}
void MyDataBrowserImplementation::DeselectAll() {}
// Only the count is written; the handle keeps its old size and contents, so a caller must go by
// the count and not by the handle's size.
void MyDataBrowserImplementation::GetSelectedItems(Handle, UInt32& count) {
    count = 0;
}
// The item is not written when the answer is false, here and in the two methods below, so a caller
// that ignores the result reads its own earlier value.
Boolean MyDataBrowserImplementation::GetFirstSelected(DataBrowserItemID&) {
    return false;
}
Boolean MyDataBrowserImplementation::GetLastSelected(DataBrowserItemID&) {
    return false;
}
Boolean MyDataBrowserImplementation::GetNextSelected(DataBrowserItemID, DataBrowserItemID&) {
    return false;
}
void MyDataBrowserImplementation::RevealItem(DataBrowserItemID, Boolean) {}
void MyDataBrowserImplementation::OpenContainer(DataBrowserItemID) {}
void MyDataBrowserImplementation::CloseContainer(DataBrowserItemID) {}
Boolean MyDataBrowserImplementation::IsContainerOpen(DataBrowserItemID) {
    return false;
}
DataBrowserItemID MyDataBrowserImplementation::GetTargetContainer() {
    return 0;
}
Boolean MyDataBrowserImplementation::IsContainer(DataBrowserItemID) {
    return false;
}
DataBrowserItemID MyDataBrowserImplementation::GetParent(DataBrowserItemID) {
    return 0;
}
// Reports an error instead of quietly succeeding, so a caller can tell that the items were not
// taken. The removal and update fallbacks have no result and give no such sign.
OSStatus MyDataBrowserImplementation::AddItems(DataBrowserItemID, UInt32, const DataBrowserItemID*) {
    return errDataBrowserItemNotAdded;
}
OSStatus MyDataBrowserImplementation::AddNumberedItems(DataBrowserItemID, UInt32) {
    return errDataBrowserItemNotAdded;
}
void MyDataBrowserImplementation::RemoveItems(DataBrowserItemID, UInt32, const DataBrowserItemID*) {}
void MyDataBrowserImplementation::RemoveAll() {}
void MyDataBrowserImplementation::RemoveChildren(DataBrowserItemID) {}
Boolean MyDataBrowserImplementation::ItemExists(DataBrowserItemID) {
    return false;
}
void MyDataBrowserImplementation::UpdateItems(DataBrowserItemID, DataBrowserPropertyID, UInt32,
                                              const DataBrowserItemID*) {}
void MyDataBrowserImplementation::UpdateAll(DataBrowserItemID, DataBrowserPropertyID) {}
// The procedure is never called in any of these fallbacks, so a caller that gathers results in its
// context must set the context up beforehand.
void MyDataBrowserImplementation::ForEachItem(BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachSelected(BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachDescendant(DataBrowserItemID, BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachChild(DataBrowserItemID, BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachOpenContainer(BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachRow(BrowserItemProc, void*) {}
void MyDataBrowserImplementation::ForEachSelectedRow(BrowserItemProc, void*) {}
void MyDataBrowserImplementation::SetScrollPosition(SInt32, SInt32) {}
void MyDataBrowserImplementation::GetScrollPosition(SInt32& left, SInt32& top) {
    left = 0;
    top = 0;
}
void MyDataBrowserImplementation::SetTextSize(SInt16) {}
SInt16 MyDataBrowserImplementation::GetTextSize() {
    return 12;
}
void MyDataBrowserImplementation::SetEditItem(DataBrowserItemID, DataBrowserPropertyID) {}
Boolean MyDataBrowserImplementation::GetEditItem(DataBrowserItemID&, DataBrowserPropertyID&) {
    return false;
}
void MyDataBrowserImplementation::EndEditing() {}

// True means the command was recognised, not that something was found. A sheet of another type, a
// null sheet and an unconfirmed sheet all return true without searching or beeping.
Boolean MyDataBrowserImplementation::HandleSheetCommand(MyWindow* sheet, OSType command) {
    if (command != kFindSheetCode)
        return false;
    auto* find = dynamic_cast<FindSheet*>(sheet);
    SafeStr<255> text;
    Boolean wrap = false, selectAll = false;
    if (find == nullptr || !find->GetResult(text, wrap, selectAll))
        return true;
    // The last argument fixes the direction as forwards. A presentation that does not override
    // Find gets the fallback's false and so beeps on each confirmed search.
    if (!Find(text, wrap, selectAll, false))
        AlertSoundPlay();
    return true;
}

CFDictionaryRef MyDataBrowserImplementation::CopyUserState() {
    return nullptr;
}
void MyDataBrowserImplementation::SetUserState(CFDictionaryRef) {}
Boolean MyDataBrowserImplementation::Find(const SafeString&, Boolean, Boolean, Boolean) {
    return false;
}
void MyDataBrowserImplementation::SetIconSize(SInt16) {}
SInt16 MyDataBrowserImplementation::GetIconSize() {
    return 32;
}
void MyDataBrowserImplementation::SetIconOptionA(Boolean) {}
Boolean MyDataBrowserImplementation::GetIconOptionA() {
    return false;
}
void MyDataBrowserImplementation::SetIconOptionB(Boolean) {}
Boolean MyDataBrowserImplementation::GetIconOptionB() {
    return false;
}
void MyDataBrowserImplementation::SetIconColor(const RGBColor&) {}
void MyDataBrowserImplementation::GetIconColor(RGBColor& color) {
    color = RGBColor{0, 0, 0};
}
// `positions` stays unwritten, so there is nothing to release when the answer is false.
Boolean MyDataBrowserImplementation::CopyIconPositions(CFDictionaryRef&) {
    return false;
}
UInt16 MyDataBrowserImplementation::GetHeaderHeight() {
    return 20;
}
SInt32 MyDataBrowserImplementation::GetTotalColumnWidth() {
    return 200;
}
UInt16 MyDataBrowserImplementation::GetRowHeight() {
    return 20;
}
// Rows count from 0, so this answer cannot be told apart from the first row; use ItemExists to
// find out whether an item is present.
UInt32 MyDataBrowserImplementation::GetItemRow(DataBrowserItemID) {
    return 0;
}
DataBrowserItemID MyDataBrowserImplementation::GetItemAtRow(UInt32) {
    return 0;
}
void MyDataBrowserImplementation::UseSmallSize() {}
void MyDataBrowserImplementation::SetReservedA() {}
UInt32 MyDataBrowserImplementation::GetReservedA() {
    return 0;
}
void MyDataBrowserImplementation::SetReservedB() {}
UInt32 MyDataBrowserImplementation::GetReservedB() {
    return 0;
}
void MyDataBrowserImplementation::GetHeaderDescription(DataBrowserPropertyID,
                                                       DataBrowserListViewHeaderDesc& description) {
    // Clearing the whole structure also makes its title reference null, so a caller must test the
    // title before releasing it.
    std::memset(&description, 0, sizeof description);
}
UInt32 MyDataBrowserImplementation::GetColumnCount() {
    return 0;
}
DataBrowserPropertyID MyDataBrowserImplementation::GetColumnProperty(UInt32) {
    return 0;
}
// Matches the 200 of the total and single column widths, although the column count is 0, so a
// width here does not imply that a column exists.
UInt16 MyDataBrowserImplementation::GetColumnWidthSum() {
    return 200;
}
void MyDataBrowserImplementation::FitColumnToWidth(DataBrowserPropertyID, SInt32) {}
void MyDataBrowserImplementation::SetColumnWidth(DataBrowserPropertyID, SInt32) {}
UInt16 MyDataBrowserImplementation::GetColumnWidth(DataBrowserPropertyID) {
    return 200;
}
// Order 0 is also kSortKeepOrder, so handing this result back to SetSort asks for no change of
// order.
void MyDataBrowserImplementation::GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order) {
    property = 0;
    order = 0;
}
void MyDataBrowserImplementation::SetSort(DataBrowserPropertyID, DataBrowserSortOrder) {}
// No handle is made and neither output is written, so the caller disposes of one only after noErr.
OSStatus MyDataBrowserImplementation::GetColumnPath(Handle&, UInt32&) {
    return errDataBrowserNotConfigured;
}
UInt32 MyDataBrowserImplementation::GetColumnPathLength() {
    return 0;
}
