// Item-change notices in a listing: items created, removed, changed (a new
// name, a move, new sizes or permissions) or listed again by another
// request show up in every listing that shows them, without a reload.
#include "browser/ListingChangeNotices.h"
#include "browser/ListingDelegate.h"

#include "browser/ListingItemData.h"
#include "browser/VarnlodeView.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "listingviews/MyDataBrowser.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The view points into the path's own text, so the path must stay alive and unchanged while it is
// used. "pub/d/" gives "pub/d", but a lone "/" is kept: made empty, the root would look like no
// folder at all to ListingPathWithin.
std::string_view WithoutTrailingSlash(const SafeString& path) {
    std::string_view view = path.View();
    if (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    return view;
}

// The items the walk gave, in its order (collected first: the callers
// change the browser as they go through them).
template <class Walk> std::vector<DataBrowserItemID> Collect(Walk walk) {
    // The walk takes a plain function and a data pointer, so the lambda captures nothing and the
    // vector travels through "data".
    std::vector<DataBrowserItemID> items;
    walk([](MyDataBrowser*, DataBrowserItemID item,
            void* data) { static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item); },
         &items);
    return items;
}

// Both styles are redrawn by column, so they are treated alike wherever a change is shown.
Boolean ListStyle(OSType style) {
    return style == kListViewStyle || style == kCoverFlowViewStyle;
}

void Refresh(MyDataBrowser* browser, DataBrowserItemID item, DataBrowserPropertyID property) {
    browser->UpdateItem(GetListingItemParent(item), property, item);
}

} // namespace

// ---- Plain steps

std::string ListingURLKey(const SafeString& url) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    // A URL that does not parse is matched by its exact text. Other keys begin with the protocol's
    // number, so the "?" keeps the two sorts apart.
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return std::string("?") + url.Str();
    std::string key = std::to_string(protocol) + '\n';
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (char c : host.View())
        key += char(std::tolower(static_cast<unsigned char>(c)));
    key += '\n';
    key += user.View();
    key += '\n';
    std::string_view p = path.View();
    // Unlike WithoutTrailingSlash this turns "/" into an empty path, so the root and an empty path
    // share a key.
    if (!p.empty() && p.back() == '/')
        p.remove_suffix(1);
    key += p;
    return key;
}

// Two URLs that do not parse are not the same server. As in ListingURLKey, case is ignored in the
// host but not in the user, and path and password do not count.
Boolean SameServerURLs(const SafeString& a, const SafeString& b) {
    ProtocolKind pa = 0, pb = 0;
    ActionKind aa = 0, ab = 0;
    String255 ha, hb, ua, ub, password;
    String2502 path;
    return ParseURL(a, pa, aa, ha, path, ua, password) && ParseURL(b, pb, ab, hb, path, ub, password) &&
           pa == pb && EqualStringsIgnoringCase(ha, hb) && ua == ub;
}

// The folder counts as lying within itself, and an empty folder holds nothing. "pub/d" holds
// "pub/d/a.txt" but not "pub/docs", where the character after the first five is "o" and not "/".
Boolean ListingPathWithin(const SafeString& path, const SafeString& folder) {
    const std::string_view f = WithoutTrailingSlash(folder);
    const std::string_view p = WithoutTrailingSlash(path);
    // The root needs its own test: its "/" is already the separator, so in "/pub" the next
    // character is "p" and the general check would fail.
    if (f == "/")
        return !p.empty() && p.front() == '/';
    // A path shorter than the folder compares unequal here, so the index in the last line stays
    // inside the path.
    if (f.empty() || p.compare(0, f.size(), f) != 0)
        return false;
    // The folder ends at a separator of the path, or is all of it.
    return p.size() == f.size() || p[f.size()] == '/';
}

// With folder "pub/d" and new folder "pub/e", "pub/d/a.txt" keeps "/a.txt" and becomes
// "pub/e/a.txt", and "pub/d/" becomes "pub/e/". A path outside the folder is left as it was and
// gives false.
Boolean ReplaceFolderInPath(SafeString& path, const SafeString& folder, const SafeString& newFolder) {
    if (!ListingPathWithin(path, folder))
        return false;
    // What follows the folder begins with its "/" (the root's own included).
    std::string_view f = WithoutTrailingSlash(folder);
    if (f == "/")
        f = std::string_view();
    const std::string rest(path.View().substr(f.size()));
    String2502 replaced;
    // The path is the folder itself, so the new folder is taken exactly as written, with or
    // without a slash at its end.
    if (rest.empty()) {
        replaced.Assign(newFolder);
    } else {
        const std::string_view front = WithoutTrailingSlash(newFolder);
        // A new folder of "/" adds nothing in front, since the rest brings its own slash:
        // otherwise "/a.txt" would become "//a.txt".
        replaced.Assign(front == "/" ? std::string_view() : front);
        replaced.Append(rest);
    }
    path.Assign(replaced);
    return true;
}

// Rewrites the paths of what lies under the item, or of the whole listing when the item is 0. The
// item's own path is not touched: the caller has set it, and the item is only redrawn with the
// others. All data is changed before the first redraw.
void ReplaceDescendantPaths(MyDataBrowser* browser, DataBrowserItemID item, const SafeString& oldPath,
                            const SafeString& newPath) {
    if (browser == nullptr)
        return;
    const String2502 from(oldPath), to(newPath);
    std::vector<DataBrowserItemID> changed;
    for (DataBrowserItemID under :
         Collect([&](BrowserItemProc proc, void*data) { browser->ForEachDescendant(item, proc, data); })) {
        FileInfo info;
        if (GetListingItemInfo(under, info) && ReplaceFolderInPath(info.path, from, to)) {
            SetListingItemInfo(under, info);
            changed.push_back(under);
        }
    }
    if (item != 0)
        changed.push_back(item);
    // Column view shows the path in its preview and the list styles in a column. Other styles get
    // no redraw, only the new data.
    const OSType style = browser->GetViewStyle();
    const DataBrowserPropertyID property =
        style == kColumnViewStyle ? DataBrowserPropertyID(kDataBrowserColumnViewPreviewProperty)
        : ListStyle(style)        ? DataBrowserPropertyID(kListingPathColumn)
                                  : DataBrowserPropertyID(kDataBrowserItemNoProperty);
    if (property != kDataBrowserItemNoProperty)
        for (DataBrowserItemID shown : changed)
            Refresh(browser, shown, property);
}

// ---- The delegate

OSStatus ListingDelegate::ListenForItemChanges() {
    // The delegate registers itself as the object that each callback casts back, so it must
    // outlive its registration.
    ItemChangeCallbacks callbacks;
    ClearItemChangeCallbacks(callbacks);
    callbacks.created = [](void* object, UInt32, const SafeString& url, const FileInfo& info) {
        static_cast<ListingDelegate*>(object)->HandleItemCreated(url, info);
    };
    callbacks.removed = [](void* object, UInt32, const SafeString& url) {
        static_cast<ListingDelegate*>(object)->HandleItemRemoved(url);
    };
    callbacks.changed = [](void* object, UInt32, const SafeString& url, SInt32 mask, const FileInfo& info) {
        static_cast<ListingDelegate*>(object)->HandleItemChanged(url, UInt32(mask), info);
    };
    callbacks.folderListing = [](void* object, UInt32, const SafeString& url, FileInfoCollection* files) {
        static_cast<ListingDelegate*>(object)->HandleFolderListed(url, files);
    };
    return AddItemChangeListener(this, 0, callbacks);
}

// Goes through the shown items one by one and takes the first match. When nothing matches, "item"
// keeps its old value, which callers rely on when they start it at 0.
Boolean ListingDelegate::FindItemByURL(const SafeString& url, DataBrowserItemID& item) {
    if (browser == nullptr)
        return false;
    const String2502 sought(url);
    for (DataBrowserItemID candidate :
         Collect([&](BrowserItemProc proc, void*data) { browser->ForEachItem(proc, data); })) {
        String2502 shown;
        GetListingItemURL(candidate, shown);
        if (EqualURLs(shown, sought)) {
            item = candidate;
            return true;
        }
    }
    return false;
}

// A creation is told with the URL of the folder and the new entry, a removal with the URL of the
// item itself. FlushItemNotices reads the notice's URL accordingly.
void ListingDelegate::HandleItemCreated(const SafeString& parentURL, const FileInfo& info) {
    QueueItemNotice(true, parentURL, &info);
}

void ListingDelegate::HandleItemRemoved(const SafeString& url) {
    QueueItemNotice(false, url, nullptr);
}

void ListingDelegate::QueueItemNotice(Boolean created, const SafeString& url, const FileInfo* info) {
    if (browser == nullptr)
        return;
    PendingNotice notice;
    notice.created = created;
    notice.url = url.Str();
    if (info != nullptr) {
        // The entry is kept as packed bytes in the notice, so it no longer depends on the caller's
        // FileInfo when the batch is shown later.
        PackedFileInfo packed;
        const UInt32 length = PackFileInfo(*info, packed);
        notice.entry.assign(packed.bytes, packed.bytes + length);
    }
    pendingNotices.push_back(std::move(notice));
    ArmNoticeTimer();
    // Without a timer each notice is shown at once.
    if (!noticeTimerArmed)
        FlushItemNotices();
}

// Works in three steps: the notices are read in order into lists of items to remove and to add,
// then the removals are made, then the additions. Five hundred files created in one folder thus
// cost one walk of the listing and one AddItems call.
void ListingDelegate::FlushItemNotices() {
    if (pendingNotices.empty())
        return;
    std::vector<PendingNotice> notices;
    // The queue is emptied before anything is shown, so a notice that arrives meanwhile starts a
    // new batch and does not disturb the vector being read. Without a browser or a listed URL the
    // batch is dropped.
    notices.swap(pendingNotices);
    String2502 listed;
    if (browser == nullptr || !GetListedURL(listed))
        return;
    const std::string listedKey = ListingURLKey(listed);
    // Every item shown, by URL, once for the whole batch.
    std::unordered_multimap<std::string, DataBrowserItemID> shown;
    for (DataBrowserItemID item :
         Collect([&](BrowserItemProc proc, void*data) { browser->ForEachItem(proc, data); })) {
        String2502 url;
        GetListingItemURL(item, url);
        shown.emplace(ListingURLKey(url), item);
    }
    // New items wait in their container's batch until the end; one removed
    // meanwhile leaves its batch (dead) and is freed.
    struct Added {
        DataBrowserItemID container;
        DataBrowserItemID item;
        Boolean dead;
    };
    std::vector<Added> added;
    // Holds positions in "added" and not pointers, since the vector may move its elements as it
    // grows.
    std::unordered_map<std::string, size_t> addedByKey;
    std::vector<DataBrowserItemID> gone;
    Boolean closePane = false;
    for (const PendingNotice& notice : notices) {
        const String2502 url(notice.url);
        const std::string key = ListingURLKey(url);
        if (!notice.created) {
            if (key == listedKey) {
                // The pane's own folder is gone: its tab closes, and the
                // window with its last tab; the other tabs stay.
                closePane = true;
                continue;
            }
            auto [first, last] = shown.equal_range(key);
            for (auto at = first; at != last; ++at)
                gone.push_back(at->second);
            // Forgotten at once, so that an item removed and then created again in one batch is
            // added as new. Otherwise the creation would update the old item, which is about to
            // go.
            shown.erase(key);
            // Created and removed within one batch: the entry is marked dead but keeps its slot,
            // so the positions stored for the others still hold.
            if (auto pending = addedByKey.find(key); pending != addedByKey.end()) {
                added[pending->second].dead = true;
                addedByKey.erase(pending);
            }
            continue;
        }
        FileInfo info;
        if (!UnpackFileInfo(notice.entry.data(), UInt32(notice.entry.size()), info))
            continue;
        // The listed folder, or an open folder shown in it; a closed folder
        // gets nothing: it is listed afresh when opened.
        DataBrowserItemID container = 0;
        if (key != listedKey) {
            // A folder added earlier in this batch is not in "shown", so notices of its contents
            // are passed over.
            auto found = shown.find(key);
            if (found == shown.end() || !browser->IsContainerOpen(found->second))
                continue;
            container = found->second;
        }
        String2502 itemURL;
        FileInfoURL(info, itemURL);
        const std::string itemKey = ListingURLKey(itemURL);
        DataBrowserItemID existing = 0;
        auto [first, last] = shown.equal_range(itemKey);
        // The same URL may be shown in more than one place, so only an item in this very container
        // counts. Finding one turns the creation into an update.
        for (auto at = first; at != last && existing == 0; ++at)
            if (GetListingItemParent(at->second) == container)
                existing = at->second;
        if (existing != 0) {
            SetListingItemInfo(existing, info);
            browser->UpdateItem(container, 0, existing);
            continue;
        }
        // Told twice before it was shown: the waiting item takes the newer data, so two notices of
        // one file give one row.
        if (auto pending = addedByKey.find(itemKey);
            pending != addedByKey.end() && added[pending->second].container == container) {
            SetListingItemInfo(added[pending->second].item, info);
            continue;
        }
        DataBrowserItemID item = 0;
        if (NewListingItem(info, container, item) != noErr) {
            ReportFailure("ListingDelegate.FlushItemNotices", memFullErr);
            continue;
        }
        // The size before the push is the position the new entry gets: with three entries waiting,
        // the fourth is stored as 3.
        addedByKey[itemKey] = added.size();
        added.push_back({container, item, false});
    }
    // Removed first, each with what lies in it; a folder taken before its
    // contents leaves nothing of them to remove again.
    std::unordered_map<DataBrowserItemID, std::vector<DataBrowserItemID>> removals;
    // Keeps the parents in the order they were met, which the unordered map does not.
    std::vector<DataBrowserItemID> order;
    for (DataBrowserItemID item : gone) {
        const DataBrowserItemID parent = GetListingItemParent(item);
        if (removals.find(parent) == removals.end())
            order.push_back(parent);
        removals[parent].push_back(item);
    }
    for (DataBrowserItemID parent : order) {
        std::vector<DataBrowserItemID> still;
        // Checked just before each call, since an earlier removal may have taken items with it. If
        // "d" and "d/a.txt" are both gone, removing "d" leaves nothing to do for the second.
        for (DataBrowserItemID item : removals[parent])
            if (browser->ItemExists(item))
                still.push_back(item);
        if (!still.empty() && (parent == 0 || browser->ItemExists(parent)))
            browser->RemoveItems(parent, UInt32(still.size()), still.data());
    }
    // Then the new items, one call per container.
    std::unordered_map<DataBrowserItemID, std::vector<DataBrowserItemID>> batches;
    std::vector<DataBrowserItemID> containers;
    for (Added& a : added) {
        // The container may have gone in the step above. An item that never reached the browser is
        // still ours and is freed here.
        if (a.dead || (a.container != 0 && !browser->ItemExists(a.container))) {
            DisposeListingItem(a.item);
            continue;
        }
        if (batches.find(a.container) == batches.end())
            containers.push_back(a.container);
        batches[a.container].push_back(a.item);
    }
    for (DataBrowserItemID container : containers) {
        std::vector<DataBrowserItemID>& batch = batches[container];
        // After a failed call only the items that the browser did not take are freed: those it
        // shows must keep their data.
        if (browser->AddItems(container, UInt32(batch.size()), batch.data()) != noErr)
            for (DataBrowserItemID item : batch)
                if (!browser->ItemExists(item)) {
                    DataBrowserItemID going = item;
                    DisposeListingItem(going);
                }
    }
    // Asked for last, when nothing of the batch is left to do.
    if (closePane && pane != nullptr)
        pane->RequestClose();
}

namespace {

// A change that kept the item's path: its data takes the new values and the
// columns that show them are redrawn.
void ApplyItemChange(ListingDelegate& delegate, const SafeString& url, UInt32 mask, const FileInfo& info) {
    MyDataBrowser* browser = delegate.GetBrowser();
    DataBrowserItemID item = 0;
    if (!delegate.FindItemByURL(url, item))
        return;
    // Starts from the data shown and copies only the fields named in the mask, so a notice about
    // the size does not wipe out the date or the owner.
    FileInfo shown;
    GetListingItemInfo(item, shown);
    CopyFileInfoFields(mask, info, shown);
    SetListingItemInfo(item, shown);
    const OSType style = browser->GetViewStyle();
    if (style == kColumnViewStyle) {
        Refresh(browser, item, kDataBrowserColumnViewPreviewProperty);
    } else if (ListStyle(style)) {
        // Each mask bit redraws its own column: a change of size and date redraws two columns and
        // leaves the other three alone.
        const std::pair<UInt32, DataBrowserPropertyID> columns[] = {
            {kCopySize, kListingSizeColumn},
            {kCopyDate, kListingDateColumn},
            {kCopyPermissions, kListingPermissionsColumn},
            {kCopyOwner, kListingOwnerColumn},
            {kCopyGroup, kListingGroupColumn}};
        for (const auto& [bit, column] : columns)
            if ((mask & bit) != 0)
                Refresh(browser, item, column);
    }
}

// A change of the item's path: a new name in its folder, or a move.
void ApplyMovedItemChange(ListingDelegate& delegate, const SafeString& url, UInt32 mask,
                          const FileInfo& info) {
    // The URL tells the old place and info.path the new one. The item is renamed or moved first,
    // and then the listed folder's own location follows if it lay under the old path.
    MyDataBrowser* browser = delegate.GetBrowser();
    String2502 oldPath, oldParent, newParent;
    GetURLPath(url, oldPath);
    GetParentPath(oldPath, oldParent);
    GetParentPath(info.path, newParent);
    DataBrowserItemID item = 0;
    const OSType style = browser->GetViewStyle();
    // From "pub/a.txt" to "pub/b.txt" the parent stays and the item is kept, selection and
    // contents included. To "pub/d/a.txt" the parent differs, so the item is taken out and made
    // anew.
    if (oldParent == newParent) {
        // A new name in the same folder.
        if (delegate.FindItemByURL(url, item)) {
            FileInfo shown;
            GetListingItemInfo(item, shown);
            CopyFileInfoFields(mask, info, shown);
            SetListingItemInfo(item, shown);
            // The item has its new path from the mask copy above. Its shown contents still carry
            // the old one and are corrected here.
            ReplaceDescendantPaths(browser, item, oldPath, info.path);
            if (ListStyle(style)) {
                Refresh(browser, item, kListingNameColumn);
                Refresh(browser, item, kListingPathColumn);
            } else if (style == kIconViewStyle || style == kColumnViewStyle) {
                Refresh(browser, item, kDataBrowserItemSelfIdentityProperty);
            }
        }
    } else {
        // Moved to another folder: out of its old place, into its new one
        // when that is shown open.
        FileInfo moved = info;
        if (delegate.FindItemByURL(url, item)) {
            // A shown item brings along what the notice does not mention. The data is copied out
            // before RemoveItem, as the new item is made from it. If the item was not shown, the
            // notice's own info is used.
            GetListingItemInfo(item, moved);
            CopyFileInfoFields(mask, info, moved);
            browser->RemoveItem(GetListingItemParent(item), item);
        }
        String2502 newURL, parentURL, listed;
        BuildURL(newURL, info.protocol, info.action, info.host, info.path, info.user, info.password,
                 kURLPasswordMode);
        DataBrowserItemID container = 0;
        Boolean found = false;
        if (GetParentFolderURL(newURL, parentURL)) {
            // The container stays 0 when the new parent is the listed folder. Otherwise the parent
            // must be shown and open, and a closed one gets nothing.
            if (delegate.GetListedURL(listed) && EqualURLs(listed, parentURL))
                found = true;
            else
                found = delegate.FindItemByURL(parentURL, container) && browser->IsContainerOpen(container);
        }
        DataBrowserItemID added = 0;
        // An item made but refused by the browser is freed here. If making it failed, the
        // condition stops early and there is nothing to free.
        if (found && NewListingItem(moved, container, added) == noErr &&
            browser->AddItem(container, added) != noErr)
            DisposeListingItem(added);
    }
    // The listed folder is the item or lies in it: the location follows in
    // place, and every shown item with it.
    String2502 listed, listedPath;
    if (!delegate.GetListedURL(listed))
        return;
    GetURLPath(listed, listedPath);
    // With "pub/d" now "pub/e", a listing of "pub/d/x/" moves to "pub/e/x/". A listed folder
    // outside the old path ends the work here.
    if (!ReplaceFolderInPath(listedPath, oldPath, info.path))
        return;
    if (SetURLPath(listed, listedPath))
        delegate.ReplaceLocation(listed);
    ReplaceDescendantPaths(browser, 0, oldPath, info.path);
}

} // namespace

void ListingDelegate::HandleItemChanged(const SafeString& url, UInt32 mask, const FileInfo& info) {
    // What was created or removed before this change is shown first.
    FlushItemNotices();
    String2502 listed;
    // A change on another server leaves the items alone, but the path bar and the pane are still
    // brought up to date below.
    if (browser != nullptr && GetListedURL(listed) && SameServerURLs(listed, url)) {
        if ((mask & kCopyPath) != 0)
            ApplyMovedItemChange(*this, url, mask, info);
        else
            ApplyItemChange(*this, url, mask, info);
    }
    // A selected item renamed or moved shows its new place in the path bar
    // now, not at the next change of the selection.
    UpdatePathBar();
    if (pane != nullptr) {
        pane->NotifyTitleChanged();
        pane->NotifyURLChanged();
        pane->SetNeedsDisplay(true);
    }
}

// The waiting notices are shown before the merge, so that it starts from the items as they now
// are. Item 0 stands for the listed folder. A listing of a closed folder, or of one not shown
// here, changes nothing.
void ListingDelegate::HandleFolderListed(const SafeString& url, FileInfoCollection* files) {
    FlushItemNotices();
    String2502 listed;
    if (browser == nullptr || files == nullptr || !GetListedURL(listed))
        return;
    if (EqualURLs(url, listed)) {
        MergeListing(0, files);
        return;
    }
    DataBrowserItemID item = 0;
    if (FindItemByURL(url, item) && IsContainer(item) && browser->IsContainerOpen(item))
        MergeListing(item, files);
}
