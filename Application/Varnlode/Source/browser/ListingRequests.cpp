// Listing requests and their results: listing a URL from scratch, the
// requests in flight, and turning a result into items or merging it into
// the items shown.
#include "browser/HistoryStore.h"
#include "browser/ListingChangeNotices.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "core/MyDiagnostics.h"
#include "core/MyNumerics.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/FileInfoCollection.h"
#include "model/URLStrings.h"
#include "transfers/ActionQueue.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Takes a snapshot of the direct children, so callers can add, update or remove items without
// doing so inside the browser's walk. The lambda captures nothing, which lets it serve as a plain
// callback; the vector reaches it through the data pointer.
std::vector<DataBrowserItemID> RequestChildrenOf(MyDataBrowser* browser, DataBrowserItemID container) {
    std::vector<DataBrowserItemID> children;
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item);
        },
        &children);
    return children;
}

} // namespace

// GoToLocation comes first, so when it fails this method leaves the requests in flight, the
// waiting notices, the shown items and the history alone.
void ListingDelegate::ListURL(const SafeString& url) {
    OSStatus err = GoToLocation(url);
    if (err != noErr) {
        ReportFailure("ListingDelegate.ListURL", err);
        return;
    }
    // Requests of the old listing are cancelled before RemoveAll, because their entries refer to
    // items by id.
    CancelPendingListings();
    kinds.Clear();
    // The new listing shows what the waiting notices would have.
    pendingNotices.clear();
    if (browser != nullptr)
        browser->RemoveAll();
    RecordHistoryVisit(url);
    // Container 0 is the top level. It is opened last: a request started earlier would be caught
    // by the cancel above, and items added earlier would be wiped by RemoveAll.
    ContainerOpened(0);
}

// Makes an item for each entry, then hands them to the browser in one batch. A failure stops the
// making, but the items already made are still added. If the third of 5 entries fails, 2 are added
// and a top-level listing is marked partial with 3 left out; a subfolder only gets the report.
void ListingDelegate::AddFiles(DataBrowserItemID container, FileInfoCollection* files) {
    if (browser == nullptr || files == nullptr)
        return;
    const SInt32 count = files->Count();
    std::vector<DataBrowserItemID> batch;
    OSStatus status = noErr;
    try {
        // Reserving up front means push_back cannot run out of memory later and strand an item
        // just made. A negative count is taken as 0.
        batch.reserve(size_t(count > 0 ? count : 0));
    } catch (const std::bad_alloc&) {
        status = memFullErr;
    }
    // The collection counts from 1, and a failed reserve skips the loop altogether.
    for (SInt32 i = 1; status == noErr && i <= count; ++i) {
        FileInfo info;
        files->GetFileInfo(i, info);
        DataBrowserItemID item = 0;
        status = NewListingItem(info, container, item);
        if (status == noErr)
            batch.push_back(item);
    }
    // Starts as the number of items made and drops by one for each the browser refused, so the
    // outcome counts both kinds of loss.
    UInt32 added = UInt32(batch.size());
    if (!batch.empty()) {
        const OSStatus err = browser->AddItems(container, UInt32(batch.size()), batch.data());
        KeepFirstError(status, err);
        // What the browser did not take is freed here: no item is left
        // that nobody will remove.
        if (err != noErr)
            for (DataBrowserItemID item : batch)
                if (!browser->ItemExists(item)) {
                    DataBrowserItemID going = item;
                    DisposeListingItem(going);
                    added--;
                }
    }
    if (container == 0 && UInt32(count) > added)
        SetOutcome(kListingPartial, status, UInt32(count) - added);
    if (status != noErr)
        ReportFailure("ListingWindow.AddFiles", status);
}

// Matches old and new entries by URL key, so items that stay keep their ids. With a and b shown
// and b and c listed, b is updated, c is added and a is removed. An empty collection removes every
// keyed child, while a null one changes nothing.
void ListingDelegate::MergeListing(DataBrowserItemID container, FileInfoCollection* files) {
    if (browser == nullptr || files == nullptr)
        return;
    std::unordered_map<std::string, DataBrowserItemID> shown;
    for (DataBrowserItemID child : RequestChildrenOf(browser, container)) {
        String2502 url;
        GetListingItemURL(child, url);
        shown.emplace(ListingURLKey(url), child);
    }
    std::unordered_set<std::string> listed;
    std::vector<DataBrowserItemID> added;
    const SInt32 count = files->Count();
    for (SInt32 i = 1; i <= count; ++i) {
        FileInfo info;
        files->GetFileInfo(i, info);
        String2502 url;
        FileInfoURL(info, url);
        std::string key = ListingURLKey(url);
        // Recorded even if no item can be made below; the entry is then skipped and the rest go
        // on.
        listed.insert(key);
        if (auto found = shown.find(key); found != shown.end()) {
            // Still there: a refresh takes what the server says now (size,
            // date, permissions), not what was listed before.
            SetListingItemInfo(found->second, info);
            browser->UpdateItem(container, 0, found->second);
            continue;
        }
        DataBrowserItemID item = 0;
        if (NewListingItem(info, container, item) == noErr) {
            added.push_back(item);
            // A later entry with the same key then finds this item instead of making a second one.
            shown.emplace(key, item);
        }
    }
    // New items cannot land here, since their keys went into the listed set before they were made.
    std::vector<DataBrowserItemID> vanished;
    for (const auto& [key, child] : shown)
        if (listed.count(key) == 0)
            vanished.push_back(child);
    if (!vanished.empty())
        browser->RemoveItems(container, UInt32(vanished.size()), vanished.data());
    if (!added.empty() && browser->AddItems(container, UInt32(added.size()), added.data()) != noErr)
        for (DataBrowserItemID item : added)
            if (!browser->ItemExists(item)) {
                DataBrowserItemID going = item;
                DisposeListingItem(going);
            }
}

// Updates the first child whose URL equals the entry's, or adds a new item if there is none. The
// scan compares every child in turn, which suits single entries; MergeListing uses a map for whole
// folders.
void MaybeAddListingItem(MyDataBrowser* browser, DataBrowserItemID container, const FileInfo& info) {
    if (browser == nullptr)
        return;
    String2502 url;
    FileInfoURL(info, url);
    for (DataBrowserItemID child : RequestChildrenOf(browser, container)) {
        String2502 shown;
        GetListingItemURL(child, shown);
        if (EqualURLs(shown, url)) {
            SetListingItemInfo(child, info);
            browser->UpdateItem(container, 0, child);
            return;
        }
    }
    DataBrowserItemID item = 0;
    OSStatus status = NewListingItem(info, container, item);
    if (status == noErr) {
        // Until the browser accepts the item, this function has to dispose of it.
        status = browser->AddItem(container, item);
        if (status != noErr)
            DisposeListingItem(item);
    }
    if (status != noErr)
        ReportFailure("MaybeAddListingItem", status);
}

// ---- Requests in flight

OSStatus ListingDelegate::AddPendingListing(DataBrowserItemID item, SInt16 returnID, const SafeString& url) {
    PendingListing entry{item, returnID, String2502(url)};
    // The toolbar is refreshed even if the append fails; the caller learns of that from the
    // returned error.
    const OSStatus err = HandleArrayAppend(PendingListings, &entry);
    // The window's Stop/Reload button now stops.
    UpdateBrowserWindowToolbar(this);
    return err;
}

// Gives the first entry for the item. If there is none, returnID and url are left untouched, so
// check the result before using them.
Boolean ListingDelegate::FindPendingListing(DataBrowserItemID item, SInt16& returnID, SafeString& url) {
    for (UInt32 i = 1; i <= HandleArrayCount(PendingListings); ++i) {
        auto* entry = static_cast<PendingListing*>(HandleArrayItem(PendingListings, i));
        if (entry->Item == item) {
            returnID = entry->ReturnID;
            url.Assign(entry->URL);
            return true;
        }
    }
    return false;
}

void ListingDelegate::RemovePendingListing(DataBrowserItemID item) {
    for (UInt32 i = 1; i <= HandleArrayCount(PendingListings); ++i)
        if (static_cast<PendingListing*>(HandleArrayItem(PendingListings, i))->Item == item) {
            // Deleting changes the count and positions the loop relies on, so it returns at once;
            // one call removes at most one entry.
            HandleArrayDelete(PendingListings, i);
            UpdateBrowserWindowToolbar(this);
            return;
        }
}

// Only asks for the cancels and deletes no entries itself.
void ListingDelegate::CancelPendingListings() {
    // The ids first: a cancelled request completes, and leaves the list,
    // possibly before the cancel returns.
    std::vector<SInt16> ids;
    for (UInt32 i = 1; i <= HandleArrayCount(PendingListings); ++i)
        ids.push_back(static_cast<PendingListing*>(HandleArrayItem(PendingListings, i))->ReturnID);
    for (SInt16 id : ids)
        CancelActionItem(id);
}
