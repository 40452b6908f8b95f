// Item-change notices in a listing: items created, removed, changed (a new
// name, a move, new sizes or permissions) or listed again by another
// request show up in every listing that shows them, without a reload.
#include "browser/ListingChangeNotices.h"
#include "browser/ListingDelegate.h"

#include "browser/ListingItemData.h"
#include "browser/VarnlodeView.h"
#include "core/MyStringUtils.h"
#include "listingviews/MyDataBrowser.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <string_view>
#include <vector>

namespace {

std::string_view WithoutTrailingSlash(const SafeString& path) {
    std::string_view view = path.View();
    if (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    return view;
}

// The items the walk gave, in its order (collected first: the callers
// change the browser as they go through them).
template <class Walk> std::vector<DataBrowserItemID> Collect(Walk walk) {
    std::vector<DataBrowserItemID> items;
    walk([](MyDataBrowser*, DataBrowserItemID item,
            void* data) { static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item); },
         &items);
    return items;
}

Boolean ListStyle(OSType style) {
    return style == kListViewStyle || style == kCoverFlowViewStyle;
}

void Refresh(MyDataBrowser* browser, DataBrowserItemID item, DataBrowserPropertyID property) {
    browser->UpdateItem(GetListingItemParent(item), property, item);
}

} // namespace

// ---- Plain steps

Boolean SameServerURLs(const SafeString& a, const SafeString& b) {
    ProtocolKind pa = 0, pb = 0;
    ActionKind aa = 0, ab = 0;
    String255 ha, hb, ua, ub, password;
    String2502 path;
    return ParseURL(a, pa, aa, ha, path, ua, password) && ParseURL(b, pb, ab, hb, path, ub, password) &&
           pa == pb && EqualStringsIgnoringCase(ha, hb) && ua == ub;
}

Boolean ListingPathWithin(const SafeString& path, const SafeString& folder) {
    const std::string_view f = WithoutTrailingSlash(folder);
    const std::string_view p = WithoutTrailingSlash(path);
    if (f == "/")
        return !p.empty() && p.front() == '/';
    if (f.empty() || p.compare(0, f.size(), f) != 0)
        return false;
    // The folder ends at a separator of the path, or is all of it.
    return p.size() == f.size() || p[f.size()] == '/';
}

Boolean ReplaceFolderInPath(SafeString& path, const SafeString& folder, const SafeString& newFolder) {
    if (!ListingPathWithin(path, folder))
        return false;
    // What follows the folder begins with its "/" (the root's own included).
    std::string_view f = WithoutTrailingSlash(folder);
    if (f == "/")
        f = std::string_view();
    const std::string rest(path.View().substr(f.size()));
    String2502 replaced;
    if (rest.empty()) {
        replaced.Assign(newFolder);
    } else {
        const std::string_view front = WithoutTrailingSlash(newFolder);
        replaced.Assign(front == "/" ? std::string_view() : front);
        replaced.Append(rest);
    }
    path.Assign(replaced);
    return true;
}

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

void ListingDelegate::HandleItemCreated(const SafeString& parentURL, const FileInfo& info) {
    String2502 listed;
    if (browser == nullptr || !GetListedURL(listed))
        return;
    if (EqualURLs(parentURL, listed)) {
        MaybeAddListingItem(browser, 0, info);
        return;
    }
    // A closed folder gets nothing: it is listed afresh when opened.
    for (DataBrowserItemID container :
         Collect([&](BrowserItemProc proc, void*data) { browser->ForEachOpenContainer(proc, data); })) {
        String2502 url;
        GetListingItemURL(container, url);
        if (container != 0 && EqualURLs(url, parentURL))
            MaybeAddListingItem(browser, container, info);
    }
}

void ListingDelegate::HandleItemRemoved(const SafeString& url) {
    String2502 listed;
    if (browser == nullptr || !GetListedURL(listed))
        return;
    if (EqualURLs(url, listed)) {
        // The pane's own folder is gone: its tab closes, and the window with
        // its last tab; the other tabs of the window stay.
        if (pane != nullptr)
            pane->RequestClose();
        return;
    }
    std::vector<DataBrowserItemID> gone;
    for (DataBrowserItemID item :
         Collect([&](BrowserItemProc proc, void*data) { browser->ForEachItem(proc, data); })) {
        String2502 shown;
        GetListingItemURL(item, shown);
        if (EqualURLs(shown, url))
            gone.push_back(item);
    }
    for (DataBrowserItemID item : gone)
        if (browser->ItemExists(item))
            browser->RemoveItem(GetListingItemParent(item), item);
}

namespace {

// A change that kept the item's path: its data takes the new values and the
// columns that show them are redrawn.
void ApplyItemChange(ListingDelegate& delegate, const SafeString& url, UInt32 mask, const FileInfo& info) {
    MyDataBrowser* browser = delegate.GetBrowser();
    DataBrowserItemID item = 0;
    if (!delegate.FindItemByURL(url, item))
        return;
    FileInfo shown;
    GetListingItemInfo(item, shown);
    CopyFileInfoFields(mask, info, shown);
    SetListingItemInfo(item, shown);
    const OSType style = browser->GetViewStyle();
    if (style == kColumnViewStyle) {
        Refresh(browser, item, kDataBrowserColumnViewPreviewProperty);
    } else if (ListStyle(style)) {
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
    MyDataBrowser* browser = delegate.GetBrowser();
    String2502 oldPath, oldParent, newParent;
    GetURLPath(url, oldPath);
    GetParentPath(oldPath, oldParent);
    GetParentPath(info.path, newParent);
    DataBrowserItemID item = 0;
    const OSType style = browser->GetViewStyle();
    if (oldParent == newParent) {
        // A new name in the same folder.
        if (delegate.FindItemByURL(url, item)) {
            FileInfo shown;
            GetListingItemInfo(item, shown);
            CopyFileInfoFields(mask, info, shown);
            SetListingItemInfo(item, shown);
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
            if (delegate.GetListedURL(listed) && EqualURLs(listed, parentURL))
                found = true;
            else
                found = delegate.FindItemByURL(parentURL, container) && browser->IsContainerOpen(container);
        }
        DataBrowserItemID added = 0;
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
    if (!ReplaceFolderInPath(listedPath, oldPath, info.path))
        return;
    if (SetURLPath(listed, listedPath))
        delegate.ReplaceLocation(listed);
    ReplaceDescendantPaths(browser, 0, oldPath, info.path);
}

} // namespace

void ListingDelegate::HandleItemChanged(const SafeString& url, UInt32 mask, const FileInfo& info) {
    String2502 listed;
    if (browser != nullptr && GetListedURL(listed) && SameServerURLs(listed, url)) {
        if ((mask & kCopyPath) != 0)
            ApplyMovedItemChange(*this, url, mask, info);
        else
            ApplyItemChange(*this, url, mask, info);
    }
    if (pane != nullptr) {
        pane->NotifyTitleChanged();
        pane->NotifyURLChanged();
        pane->SetNeedsDisplay(true);
    }
}

void ListingDelegate::HandleFolderListed(const SafeString& url, FileInfoCollection* files) {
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
