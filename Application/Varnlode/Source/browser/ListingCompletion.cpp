// The end of a listing request, and the path bar following the selection.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "browser/VarnlodeView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/URLStrings.h"
#include "toolkit/MyWindow.h"
#include "transfers/ListingDelivery.h"

#include <cstdint>

void ListingRequestDoneProc(void* pane, SInt16 returnID, OSStatus status, void* refcon, void* extra) {
    auto* view = static_cast<VarnlodeView*>(pane);
    auto* delegate = view != nullptr ? dynamic_cast<ListingDelegate*>(view->GetDelegate()) : nullptr;
    if (delegate != nullptr)
        delegate->ListingRequestDone(returnID, status, DataBrowserItemID(uintptr_t(refcon)),
                                     static_cast<ListingDelivery*>(extra));
}

void ListingDelegate::SetOutcome(ListingOutcome value, OSStatus status, UInt32 leftOut) {
    outcome = value;
    outcomeStatus = status;
    entriesLeftOut = leftOut;
    if (value != kListingFailed)
        outcomeReply.length = 0;
    if (pane != nullptr)
        ListingViewOutcomeChanged(pane);
}

void ListingDelegate::ShowListingDone() {
    SetOutcome(kListingDone, noErr, 0);
}

void ListingDelegate::ShowListingFailure(OSStatus status, const SafeString& serverReply) {
    outcomeReply.Assign(serverReply);
    SetOutcome(kListingFailed, status, 0);
}

void ListingDelegate::ListingRequestDone(SInt16 returnID, OSStatus status, DataBrowserItemID item,
                                         ListingDelivery* result) {
    // Only the listed folder's latest request speaks for it; an earlier one
    // that ends late (cancelled by a new listing, or finished just before
    // the cancel reached it) adds nothing to the new folder.
    const Boolean current = item != 0 || returnID == rootRequest;
    if (item == 0 && current)
        SetOutcome(kListingLoading, noErr, 0);
    if (current && status == noErr && result != nullptr) {
        AddFiles(item, result->entries);
        if (item == 0) {
            MyWindow* window = nullptr;
            CFStringRef before = nullptr;
            String2502 listed;
            if (GetListedURL(listed) && (window = GetMyWindow()) != nullptr)
                before = window->GetFrameAutosaveName();
            if (IsValidURL(result->progressURL))
                ReplaceCurrentLocation(result->progressURL);
            CFStringRef after = window != nullptr ? window->GetFrameAutosaveName() : nullptr;
            if (before != nullptr && after != nullptr &&
                CFStringCompare(before, kListingDelegateName, 0) != kCFCompareEqualTo &&
                CFStringCompare(after, kListingDelegateName, 0) != kCFCompareEqualTo)
                window->SetEquivalentFrameName(before, after);
            if (before != nullptr)
                CFRelease(before);
            if (after != nullptr)
                CFRelease(after);
        }
    }
    if (item == 0 && current) {
        if (status != noErr)
            ShowListingFailure(status, result != nullptr ? result->serverReply : String255());
        else if (outcome == kListingLoading)
            SetOutcome(kListingDone, noErr, 0);
        rootRequest = -1;
    }
    // The entry of this very request leaves (the first of the item's when
    // none has its id).
    UInt32 index = 0;
    for (UInt32 i = 1; i <= HandleArrayCount(PendingListings) && index == 0; ++i) {
        auto* entry = static_cast<PendingListing*>(HandleArrayItem(PendingListings, i));
        if (entry->Item == item && entry->ReturnID == returnID)
            index = i;
    }
    if (index != 0)
        HandleArrayDelete(PendingListings, index);
    else
        RemovePendingListing(item);
    if (pane != nullptr)
        pane->TransferDidEnd(returnID, status);
    // The window's Stop/Reload button reloads once the last listing ended;
    // the window is asked now, not at its next refresh.
    UpdateBrowserWindowToolbar(this);
}

void ListingDelegate::UpdatePathBar() {
    String2502 url;
    DataBrowserItemID first = 0;
    if (browser != nullptr && browser->CountSelected() > 0 && browser->GetFirstSelected(first)) {
        GetListingItemURL(first, url);
        String2502 parent;
        if (browser->CountSelected() >= 2 && GetParentFolderURL(url, parent))
            url = parent;
    } else {
        GetListedURL(url);
    }
    if (pane != nullptr)
        ListingViewSetPathBarURL(pane, url);
}
