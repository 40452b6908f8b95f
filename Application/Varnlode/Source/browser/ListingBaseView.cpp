/*
 * Answers the window's questions about a listing pane by passing them to its delegate, with null
 * or an inherited answer when there is none. Dragging goes to the delegate too, while saved state
 * and closing sheets involve the browser. CopyUserState and RestoreUserState are a pair that share
 * one key, so the state one stores is what the other reads back.
 */
#include "browser/ListingBaseView.h"

#include "browser/ListingBaseDelegate.h"
#include "browser/PaneUtilities.h"
#include "listingviews/MyDataBrowser.h"

// Where the browser's user state travels in the pane's state.
#define kBrowserStateKey CFSTR("DataBrowser")

// Null both without a delegate and when the delegate is of another class, so callers test the
// result before using it.
ListingBaseDelegate* ListingBaseView::GetListingDelegate() {
    return dynamic_cast<ListingBaseDelegate*>(delegate);
}

// The view's own activation handling would redraw nothing of use: the
// browser follows its window by itself.
OSStatus ListingBaseView::Activate() {
    return noErr;
}

OSStatus ListingBaseView::Deactivate() {
    return noErr;
}

CFStringRef ListingBaseView::GetTitle() {
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr ? d->GetTitle() : nullptr;
}

CFStringRef ListingBaseView::GetLongTitle() {
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr ? d->GetLongTitle() : nullptr;
}

IconRef ListingBaseView::GetIcon() {
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr ? d->GetIcon() : nullptr;
}

MenuRef ListingBaseView::CopyPathMenu() {
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr ? d->CopyPathMenu() : nullptr;
}

CFStringRef ListingBaseView::CopyURLString() {
    ListingBaseDelegate* d = GetListingDelegate();
    CFStringRef text = d != nullptr ? d->CopyURLString() : nullptr;
    // A null text from the delegate, which is what ListingBaseDelegate itself returns, falls back
    // to the inherited one.
    return text != nullptr ? text : VarnlodeView::CopyURLString();
}

CFStringRef ListingBaseView::GetStatusText() {
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr ? d->GetStatusText() : nullptr;
}

// A drag over the pane's tab is a drag onto the browser's root.
Boolean ListingBaseView::AcceptDrag(DragRef drag) {
    // Item 0 stands for the root, and ReceiveDrag passes the same item, so the drop lands where it
    // was accepted.
    return delegate != nullptr && delegate->AcceptDrag(drag, 0);
}

void ListingBaseView::ReceiveDrag(DragRef drag) {
    if (delegate != nullptr)
        delegate->ReceiveDrag(drag, 0);
}

CFDictionaryRef ListingBaseView::CopyUserState() {
    CFDictionaryRef inherited = VarnlodeView::CopyUserState();
    // The inherited state is copied because it cannot be added to as it stands; without one an
    // empty dictionary is started. The caller owns the result and releases it.
    CFMutableDictionaryRef state = inherited != nullptr
                                       ? CFDictionaryCreateMutableCopy(nullptr, 0, inherited)
                                       : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks);
    SafeCFRelease(inherited);
    if (state != nullptr && browser != nullptr)
        if (CFMutableDictionaryRef own = browser->CreateUserState()) {
            CFDictionarySetValue(state, kBrowserStateKey, own);
            // The dictionary retains what it stores, so this reference is given up here.
            CFRelease(own);
        }
    return state;
}

// Deliberately does nothing, in place of the inherited handling.
void ListingBaseView::UpdateInWindow() {}

void ListingBaseView::RestoreUserState(CFDictionaryRef state) {
    if (state == nullptr || browser == nullptr)
        return;
    CFTypeRef own = CFDictionaryGetValue(state, kBrowserStateKey);
    // The null test must come before CFGetTypeID, which needs a real object, and the type test
    // before the cast. The value is borrowed from the state and so is not released.
    if (own != nullptr && CFGetTypeID(own) == CFDictionaryGetTypeID())
        browser->RestoreUserState(static_cast<CFDictionaryRef>(own));
}

Boolean ListingBaseView::HasBookmark() {
    String2502 url;
    ListingBaseDelegate* d = GetListingDelegate();
    // The same condition CopyBookmark uses, so a pane without a location says no here and gives
    // null there.
    return d != nullptr && d->GetLocationURL(url);
}

BookmarkRecord ListingBaseView::CopyBookmark() {
    String2502 url;
    ListingBaseDelegate* d = GetListingDelegate();
    return d != nullptr && d->GetLocationURL(url) ? NewBookmarkRecordWithURL(url) : nullptr;
}

Boolean ListingBaseView::ChildSheetClosed(MyWindow* sheet, OSType code) {
    // The browser gets the first chance at the sheet; the inherited method sees it only when the
    // browser did not handle it.
    if (browser != nullptr && browser->HandleSheetCommand(sheet, code))
        return true;
    return VarnlodeView::ChildSheetClosed(sheet, code);
}
