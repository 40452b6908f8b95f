// The listing delegate's item actions: delete, duplicate, create, size and
// find. Each action that changes something sends one request for the item
// (or for the folder it goes into) and hands its return id to the pane,
// which watches it; none waits for the result or changes the browser's
// items: those follow from the item-change notices of the finished request.
//
// Removal asks first. The selection's URLs are kept while the question is
// open and only items still shown under those URLs are removed when the
// user confirms, so an item that arrived or moved in the meantime is never
// removed unasked. Alt skips the question only when every item is local
// (it goes to the trash, from where it can be had back); remote items are
// always asked about.
#include "browser/ListingDelegate.h"

#include "browser/VarnlodeView.h"
#include "core/MyDiagnostics.h"
#include "listingviews/MyDataBrowser.h"
#include "macbinary/Mytypes.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyWindow.h"
#include "transfers/ActionRequests.h"

namespace {

// The folder's URL: the container's, or the listed folder's for 0.
Boolean ContainerURL(ListingDelegate& delegate, DataBrowserItemID container, SafeString& url) {
    if (container != 0) {
        GetListingItemURL(container, url);
        return !url.Empty();
    }
    return delegate.GetListedURL(url);
}

// A folder's path ends in "/" for the requests that act on it whole.
void AppendFolderSlash(SafeString& path) {
    if (path.View().empty() || path.View().back() != '/')
        path.Append("/");
}

} // namespace

UInt32 (*ListingDeleteModifiersHook)() = GetCurrentKeyModifiers;

const char* UnusableItemName(const SafeString& name, const SafeString& folderPath) {
    const std::string_view text = name.View();
    if (text.find('/') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return "A name cannot contain “/”: it would name an item in another folder.";
    String2502 joined;
    if (!JoinEncodedPathComponent(folderPath, name, joined))
        return "The name is too long for a path on the server.";
    return nullptr;
}

Boolean ListingDelegate::RefuseItemName(const SafeString& name, const SafeString& folderPath,
                                        const char* what, Boolean asSheet) {
    const char* reason = UnusableItemName(name, folderPath);
    if (reason == nullptr)
        return false;
    const String255 action(what);
    const String255 why(reason);
    if (!asSheet) {
        ShowAlert(String255("Alerts"), String255("Failed"), action, why, String255());
        return true;
    }
    MyWindow* window = GetMyWindow();
    if (window == nullptr || window->RunAlertSheet(String255("Alerts"), String255("Failed"), action, why,
                                                   String255(), 'wind') != noErr)
        ReportFailure("ListingDelegate.RefuseItemName", paramErr);
    return true;
}

ListingURLParts::ListingURLParts(const SafeString& url)
    : valid(ParseURL(url, protocol, action, host, path, user, password)) {}

std::vector<DataBrowserItemID> SelectedListingItems(MyDataBrowser* browser) {
    std::vector<DataBrowserItemID> items;
    if (browser != nullptr)
        browser->ForEachSelected(
            [](MyDataBrowser*, DataBrowserItemID item, void* data) {
                static_cast<std::vector<DataBrowserItemID>*>(data)->push_back(item);
            },
            &items);
    return items;
}

Boolean ListingDelegate::CanDeleteItem(DataBrowserItemID item) {
    return ListingItemIsFileSystem(item);
}

void ListingDelegate::DeleteItem(DataBrowserItemID item) {
    String2502 url;
    GetListingItemURL(item, url);
    ListingURLParts parts(url);
    SInt16 id = -1;
    if (parts.valid && IsRemoteFileProtocol(parts.protocol)) {
        // WebDAV removes a collection whole by its own path; the other
        // protocols are told to walk the folder. A link is removed as the
        // link: a walk would empty the folder it points to.
        FileInfo info;
        GetListingItemInfo(item, info);
        const Boolean link = (info.flags & kFileInfoLinkFlag) != 0;
        if (link)
            RemoveTrailingSlash(parts.path);
        const Boolean recursive = IsFolderAction(parts.action) && !IsWebDAVProtocol(parts.protocol) && !link;
        if (recursive)
            AppendFolderSlash(parts.path);
        id = SendRemoveRequest(parts.protocol, parts.host, parts.path, parts.user, parts.password, recursive);
    } else if (parts.valid) {
        id = SendRemoveFileCommand(parts.path);
    }
    if (pane != nullptr)
        pane->WatchTransfer(id);
}

void ListingDelegate::DoDelete() {
    const std::vector<DataBrowserItemID> items = SelectedListingItems(browser);
    if (items.empty())
        return;
    Boolean anyRemote = false;
    deleteAsked.clear();
    for (DataBrowserItemID item : items) {
        FileInfo info;
        GetListingItemInfo(item, info);
        anyRemote = anyRemote || IsRemoteFileProtocol(info.protocol);
        String2502 url;
        GetListingItemURL(item, url);
        deleteAsked.push_back(url);
    }
    if (!anyRemote && (ListingDeleteModifiersHook() & optionKey) != 0) {
        ConfirmDelete();
        return;
    }
    MyWindow* window = GetMyWindow();
    OSStatus err = paramErr;
    // The question names what goes: the item, both items, or the first one
    // and how many more.
    String255 first, second;
    GetListingItemName(items.front(), first);
    if (window != nullptr && items.size() == 1) {
        err = window->RunAlertSheet(String255("Alerts"), String255("Delete One"), first, String255(),
                                    String255(), kDeleteItemsCommand);
    } else if (window != nullptr && items.size() == 2) {
        GetListingItemName(items[1], second);
        err = window->RunAlertSheet(String255("Alerts"), String255("Delete Two"), first, second, String255(),
                                    kDeleteItemsCommand);
    } else if (window != nullptr) {
        err = window->RunAlertSheet(String255("Alerts"), String255("Delete Many"), first,
                                    Numtostr(SInt64(items.size()) - 1), String255(), kDeleteItemsCommand);
    }
    // Without its question nothing is removed.
    if (err != noErr) {
        deleteAsked.clear();
        ReportFailure("ListingDelegate.DoDelete", err);
    }
}

void ListingDelegate::ConfirmDelete() {
    // Items already gone while the question was open are not asked for.
    FlushItemNotices();
    std::vector<String2502> asked;
    asked.swap(deleteAsked);
    for (const String2502& url : asked) {
        DataBrowserItemID item = 0;
        if (FindItemByURL(url, item) && CanDeleteItem(item))
            DeleteItem(item);
    }
}

void ListingDelegate::AlertSheetDidEnd(SInt16 result, OSType code) {
    if (code != kDeleteItemsCommand)
        return;
    if (result == 1)
        ConfirmDelete();
    else
        deleteAsked.clear();
}

Boolean ListingDelegate::FindChildByURL(const SafeString& url, DataBrowserItemID container,
                                        DataBrowserItemID& item) {
    if (browser == nullptr)
        return false;
    struct Lookup {
        String2502 sought;
        DataBrowserItemID found = 0;
    } lookup{String2502(url)};
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID candidate, void* data) {
            auto* look = static_cast<Lookup*>(data);
            if (look->found != 0)
                return;
            String2502 shown;
            GetListingItemURL(candidate, shown);
            if (EqualURLs(shown, look->sought))
                look->found = candidate;
        },
        &lookup);
    if (lookup.found == 0)
        return false;
    item = lookup.found;
    return true;
}

void ListingDelegate::DuplicateItemAs(DataBrowserItemID item, const SafeString& newName) {
    FileInfo info;
    SInt16 id = -1;
    if (GetListingItemInfo(item, info)) {
        String2502 path(info.path);
        if (IsFolderAction(info.action))
            AppendFolderSlash(path);
        // The request makes its own "copy" name when none is given; an item
        // of this disk is copied beside itself by the file command.
        id = IsFileProtocol(info.protocol)
                 ? SendDuplicateFileCommand(info.path, newName)
                 : SendDuplicateRequest(info.protocol, info.host, path, info.user, info.password, newName);
    }
    if (pane != nullptr)
        pane->WatchTransfer(id);
}

void ListingDelegate::CreateItem(DataBrowserItemID container, const SafeString& name,
                                 const SafeString& location, Boolean isFile) {
    // A sibling just made counts too.
    FlushItemNotices();
    if (ChildNameExists(name, container)) {
        if (MyWindow* window = GetMyWindow())
            window->RunAlertSheet(String255("Alerts"), String255("Duplicate Name"), name, String255(),
                                  String255(), 'wind');
        return;
    }
    String2502 url, path;
    SInt16 id = -1;
    if (ContainerURL(*this, container, url)) {
        ListingURLParts parts(url);
        // A "/" would name an item of another folder: such a name is refused
        // and nothing is made.
        if (parts.valid &&
            RefuseItemName(name, parts.path, isFile ? "Making the file" : "Making the folder", true))
            return;
        if (parts.valid && JoinEncodedPathComponent(parts.path, name, path)) {
            const Boolean remote = IsRemoteFileProtocol(parts.protocol);
            if (isFile)
                id = remote
                         ? SendCreateFileRequest(parts.protocol, parts.host, path, parts.user, parts.password)
                         : SendCreateFileFileCommand(path);
            else
                id = remote ? SendMakeFolderRequest(parts.protocol, parts.host, path, parts.user,
                                                    parts.password, location)
                            : SendMakeFolderFileCommand(path);
        }
    }
    if (pane != nullptr)
        pane->WatchTransfer(id);
}

void ListingDelegate::CalculateItemSize(DataBrowserItemID item) {
    String2502 url;
    GetListingItemURL(item, url);
    ListingURLParts parts(url);
    const SInt16 id = parts.valid ? SendCalculateSizeRequest(parts.protocol, parts.host, parts.path,
                                                             parts.user, parts.password)
                                  : SInt16(-1);
    if (pane != nullptr)
        pane->WatchTransfer(id);
}
