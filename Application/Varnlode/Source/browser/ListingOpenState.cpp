// The listing delegate's container tree and location: opening and closing
// folders in place, removed items, opening items, view styles, the saved
// state and the list of locations.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "browser/VarnlodeView.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "listingviews/MyDataBrowser.h"
#include "model/FileInfoCollection.h"
#include "model/URLStrings.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/ActionQueue.h"
#include "transfers/ActionRequests.h"

#include <cstdint>

namespace {

void* RefconOf(DataBrowserItemID item) {
    return reinterpret_cast<void*>(uintptr_t(item));
}

} // namespace

// ---- Locations

void ListingDelegate::GetLocationAt(UInt32 index, SafeString& url) {
    url.length = 0;
    if (index >= 1 && index <= HandleArrayCount(Locations))
        url.Assign(*static_cast<String2502*>(HandleArrayItem(Locations, index)));
}

Boolean ListingDelegate::GetCurrentLocation(SafeString& url) {
    if (LocationIndex <= 0)
        return false;
    GetLocationAt(UInt32(LocationIndex), url);
    return true;
}

Boolean ListingDelegate::GetListedURL(SafeString& url) {
    return GetCurrentLocation(url);
}

void ListingDelegate::LocationChanged() {
    FollowListedFolder();
    UpdatePathBar();
    if (pane != nullptr) {
        pane->NotifyTitleChanged();
        pane->NotifyURLChanged();
        // The first place leaves the empty window's hint behind.
        ListingViewOutcomeChanged(pane);
    }
}

OSStatus ListingDelegate::GoToLocation(const SafeString& url) {
    String2502 current;
    GetCurrentLocation(current);
    OSStatus err = noErr;
    if (LocationIndex == 0 || !EqualURLs(current, url)) {
        String2502 entry(url);
        err = HandleArrayAppend(Locations, &entry);
        if (err == noErr)
            LocationIndex = SInt32(HandleArrayCount(Locations));
    }
    if (err == noErr)
        LocationChanged();
    return err;
}

void ListingDelegate::ReplaceCurrentLocation(const SafeString& url) {
    // Before anything was listed there is no entry to replace.
    if (LocationIndex <= 0 || UInt32(LocationIndex) > HandleArrayCount(Locations))
        return;
    String2502 entry(url);
    HandleArraySet(Locations, UInt32(LocationIndex), &entry);
    LocationChanged();
}

void ListingDelegate::ReplaceLocation(const SafeString& url) {
    ReplaceCurrentLocation(String2502(url));
}

// ---- Containers

void ListingDelegate::ContainerOpened(DataBrowserItemID item) {
    String2502 url;
    if (item != 0)
        GetListingItemURL(item, url);
    else
        GetCurrentLocation(url);
    SInt16 id = -1;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(url, protocol, action, host, path, user, password)) {
        if (IsRemoteFileProtocol(protocol))
            id = SendRemoteURLCommand(url, nullptr);
        else if (IsHTTPProtocol(protocol))
            id = SendWebURLCommand(url, nullptr);
        else if (IsFileProtocol(protocol))
            id = SendLocalURLCommand(url);
    }
    if (item == 0) {
        rootRequest = id;
        SetOutcome(kListingLoading, noErr, 0);
    }
    AddPendingListing(item, id, url);
    // With -1 the completion runs at once with the registry's error.
    if (pane != nullptr)
        pane->WatchTransferWithCallback(id, ListingRequestDoneProc, RefconOf(item));
    else
        ListingRequestDone(id, kCallbackNoReturnIDErr, item, nullptr);
}

void ListingDelegate::ContainerClosed(DataBrowserItemID item) {
    SInt16 id = -1;
    String2502 url;
    if (FindPendingListing(item, id, url))
        CancelActionItem(id);
}

void ListingDelegate::ItemRemoved(DataBrowserItemID item) {
    SInt16 id = -1;
    String2502 url;
    const Boolean pending = ListingItemListsAsFolder(item) && FindPendingListing(item, id, url);
    if (pending)
        CancelActionItem(id);
    if (pane != nullptr && UnregisterCallbacksOfOwnerAndRefcon(pane, RefconOf(item))) {
        // Its completion will never come: the entry and the watch go now.
        pane->RemoveTransfer(id);
        RemovePendingListing(item);
    }
    DisposeListingItem(item);
}

// ---- Selection and view styles

void ListingDelegate::HandleSelectionChanged() {
    ListingBaseDelegate::HandleSelectionChanged();
    if (browser != nullptr && browser->GetViewStyle() == kColumnViewStyle && pane != nullptr) {
        pane->NotifyTitleChanged();
        pane->NotifyURLChanged();
    }
    UpdatePathBar();
    UpdateInspector();
}

void ListingDelegate::ViewStyleWillChange(OSType) {
    if (browser == nullptr)
        return;
    FlushItemNotices();
    DisposeStyleSnapshot();
    DataBrowserItemID shown = 0;
    if (browser->GetViewStyle() == kColumnViewStyle) {
        // Leaving the column view keeps the folder the user reached.
        const DataBrowserItemID target = browser->GetTargetContainer();
        String2502 url;
        if (target != 0)
            GetListingItemURL(target, url);
        if (!url.Empty()) {
            ReplaceLocation(url);
            shown = target;
        }
    }
    // What the new view will show is what this one has of that folder,
    // when it has all of it: a folder still being listed, or one whose
    // listing failed or was cut short, is listed again instead.
    SInt16 id = -1;
    String2502 pending;
    if (FindPendingListing(shown, id, pending) || (shown == 0 && outcome != kListingDone) ||
        (shown != 0 && !browser->IsContainerOpen(shown)))
        return;
    styleSnapshot = FileInfoCollection::New();
    if (styleSnapshot == nullptr)
        return;
    browser->ForEachChild(
        shown,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            FileInfo info;
            if (GetListingItemInfo(item, info))
                static_cast<FileInfoCollection*>(data)->AddFileInfo(info);
        },
        styleSnapshot);
}

void ListingDelegate::ViewStyleChanged(OSType, OSType) {
    CancelPendingListings();
    String2502 url;
    if (!GetCurrentLocation(url)) {
        DisposeStyleSnapshot();
        return;
    }
    // Nothing of the old view may stay twice.
    if (browser != nullptr)
        browser->RemoveAll();
    if (styleSnapshot != nullptr && browser != nullptr) {
        // The new view shows the listing the pane has: no request goes out.
        AddFiles(0, styleSnapshot);
        SetOutcome(kListingDone, noErr, 0);
        DisposeStyleSnapshot();
        return;
    }
    DisposeStyleSnapshot();
    ContainerOpened(0);
}

void ListingDelegate::DisposeStyleSnapshot() {
    if (styleSnapshot != nullptr)
        styleSnapshot->Destroy();
    styleSnapshot = nullptr;
}

// ---- Opening an item

void ListingDelegate::OpenItem(DataBrowserItemID item, UInt32 modifiers) {
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr) {
        ListingBaseDelegate::OpenItem(item, modifiers);
        return;
    }
    String2502 url, path;
    String255 host, user, password;
    ProtocolKind protocol;
    ActionKind action;
    Boolean sent = false;
    if (BookmarkGetURL(bookmark, url) && ParseURL(url, protocol, action, host, path, user, password) &&
        !ListingItemListsAsFolder(item) && IsEditWithFileExtension(url)) {
        // A bookmark never carries a password; the request finds it.
        SInt16 id = SendEditRequest(protocol, host, path, user, String255(""),
                                    String255("com.tamvoro.varnlode.default"));
        if (pane != nullptr)
            pane->WatchTransfer(id);
        sent = true;
    }
    CFRelease(bookmark);
    if (!sent)
        ListingBaseDelegate::OpenItem(item, modifiers);
}

// ---- Saved state

CFDictionaryRef ListingDelegate::CopyUserState() {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    String2502 url;
    if (state != nullptr && GetCurrentLocation(url)) {
        HidePasswordInURL(url);
        MyCFDictionarySetPascalString(state, String255("URL"), url);
    }
    return state;
}

void ListingDelegate::RestoreUserState(CFDictionaryRef state) {
    ListingBaseDelegate::RestoreUserState(state);
    CFTypeRef value = nullptr;
    String2502 url;
    if (state == nullptr || MyCFDictionaryGetValue(state, String255("URL"), value) != noErr ||
        value == nullptr || CFGetTypeID(value) != CFStringGetTypeID() ||
        MyCFDictionaryGetPascalString(state, String255("URL"), url) != noErr || !IsValidURL(url))
        return;
    ListURL(url);
}
