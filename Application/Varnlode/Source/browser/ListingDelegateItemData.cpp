// The listing delegate's answers about one item: its cells, order, icon and
// name, scripting record, find match and in-place rename. Each answer is
// worked out from the item's FileInfo as it stands (ListingItemData.h).
#include "browser/ListingDelegate.h"

#include "browser/ListingItemData.h"
#include "browser/VarnlodeView.h"
#include "listingviews/MyDataBrowser.h"
#include "model/URLPaths.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyWindow.h"
#include "transfers/ActionRequests.h"

void ListingDelegate::GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                                  DataBrowserItemDataRef data) {
    FileInfo info;
    if (GetListingItemInfo(item, info))
        SetListingItemCell(info, property, data, &kinds);
}

void ListingDelegate::GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) {
    FileInfo info;
    GetListingItemInfo(item, info);
    name.Assign(info.name);
    icon = CopyListingItemIcon(info);
}

Boolean ListingDelegate::RenameItem(DataBrowserItemID item, DataBrowserPropertyID, const SafeString& text) {
    FileInfo info;
    if (!GetListingItemInfo(item, info))
        return false;
    const String255 newName = ListingEditedName(text);
    const DataBrowserItemID parent = GetListingItemParent(item);
    const InPlaceRename decision = CheckInPlaceRename(
        info, newName, [&](const SafeString& name) { return ChildNameExists(name, parent); });
    if (decision == InPlaceRename::kDuplicate) {
        if (MyWindow* window = GetMyWindow())
            window->RunAlertSheet(String255("Alerts"), String255("Duplicate Name"), newName, String255(),
                                  String255(), 'wind');
    } else if (decision == InPlaceRename::kRename) {
        RenameItemTo(item, newName);
    }
    return false;
}

Boolean ListingDelegate::CompareItems(DataBrowserItemID a, DataBrowserItemID b,
                                      DataBrowserPropertyID property) {
    FileInfo x, y;
    GetListingItemInfo(a, x);
    GetListingItemInfo(b, y);
    return CompareListingItems(x, a, y, b, property, &kinds) < 0;
}

Boolean ListingDelegate::IsEditable(DataBrowserItemID item) {
    FileInfo info;
    return GetListingItemInfo(item, info) && ListingItemNameEditable(info);
}

Boolean ListingDelegate::MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc) {
    FileInfo info;
    GetListingItemInfo(item, info);
    return MakeListingItemRecord(info, desc) == noErr;
}

Boolean ListingDelegate::IncludeColumn(DataBrowserPropertyID column) {
    return ListingColumnShown(column);
}

void ListingDelegate::GetSortName(DataBrowserItemID item, SafeString& name) {
    GetListingItemName(item, name);
}

void ListingDelegate::GetSortDate(DataBrowserItemID item, double& date) {
    FileInfo info;
    GetListingItemInfo(item, info);
    date = info.date;
}

void ListingDelegate::GetSortSize(DataBrowserItemID item, SInt64& size) {
    FileInfo info;
    GetListingItemInfo(item, info);
    size = info.size;
}

void ListingDelegate::GetSortKind(DataBrowserItemID item, SafeString& kind) {
    FileInfo info;
    GetListingItemInfo(item, info);
    kind.Assign(ListingItemKindText(info, &kinds));
}

// The listing keeps no icon positions: the icons follow the sort order.
void ListingDelegate::IconPositionsChanged() {}

void ListingDelegate::GetNavigationName(DataBrowserItemID item, SafeString& name) {
    GetListingItemName(item, name);
}

Boolean ListingDelegate::MatchesFindText(DataBrowserItemID item, const SafeString& text) {
    FileInfo info;
    if (!GetListingItemInfo(item, info))
        return false;
    const Boolean listView = browser != nullptr && browser->GetViewStyle() == kListViewStyle;
    return ListingItemMatchesFindText(info, text, listView, &kinds);
}

void ListingDelegate::RenameItemTo(DataBrowserItemID item, const SafeString& newName) {
    FileInfo info;
    if (newName.Empty() || !GetListingItemInfo(item, info))
        return;
    String2502 parent, path;
    GetParentPath(info.path, parent);
    // The item keeps its folder: a name that would spell out another path
    // (or does not fit in one) is told and nothing is sent.
    if (RefuseItemName(newName, parent, "Renaming", true) || !JoinEncodedPathComponent(parent, newName, path))
        return;
    // A server takes the item's new path; the local command takes the new
    // name and keeps the item in its folder.
    const SInt16 id =
        IsRemoteFileProtocol(info.protocol)
            ? SendRenameRequest(info.protocol, info.host, info.path, info.user, info.password, path)
            : SendRenameFileCommand(info.path, newName);
    if (pane != nullptr)
        pane->WatchTransfer(id);
}
