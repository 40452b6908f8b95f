// What the window shows of a listing (title, long title, icon, path menu,
// URL text) and the delegate's questions about names, the selection and
// uploads. Everything is worked out from the delegate's state when asked.
#include "browser/ListingDelegate.h"

#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "core/MyAEHelpers.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "model/FileInfoCollection.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/ActionRequests.h"
#include "browser/VarnlodeView.h"

namespace {

// The shown folder, else the listed one; false with neither.
Boolean TitleURL(ListingDelegate& delegate, SafeString& url) {
    // Emptied first, because the final test for an empty URL is what tells the caller whether
    // either lookup gave one. The result of GetListedURL itself is not looked at.
    url.length = 0;
    if (!delegate.GetDisplayedURL(url))
        delegate.GetListedURL(url);
    return !url.Empty();
}

// A host that is present but empty is released and turned into nil, so callers need to test for
// nil only. A host that is returned belongs to the caller.
CFStringRef CopyNonEmptyHost(const SafeString& url) {
    CFStringRef host = CopyURLHost(url);
    if (host != nullptr && CFStringGetLength(host) == 0) {
        CFRelease(host);
        host = nullptr;
    }
    return host;
}

// A URL's parts; `valid` false when it does not parse.

// The icon a folder of the URL shows; nil when the URL does not parse.
IconRef CopyFolderIcon(const SafeString& url) {
    ListingURLParts parts(url);
    if (!parts.valid)
        return nullptr;
    RemoveTrailingSlash(parts.path);
    IconRef icon = nullptr;
    // The lookup hands back a kind text as well; only the icon is wanted here.
    String255 kind;
    GetListingItemIconAndKind(parts.protocol, icon, kind, parts.path, kListingItemFolder);
    return icon;
}

// Appends the folder of the URL to the path menu; an empty path is the root.
OSStatus AppendPathMenuItem(MenuRef menu, SafeString& url) {
    ListingURLParts parts(url);
    if (!parts.valid)
        return paramErr;
    // The URL is rebuilt in the caller's string, so the icon, the name, the stored property and
    // the caller's next step upwards all use the root's "/".
    if (parts.path.Empty()) {
        parts.path.Assign("/");
        BuildURL(url, parts.protocol, parts.action, parts.host, parts.path, parts.user, parts.password,
                 kURLPasswordMode);
    }
    IconRef icon = CopyFolderIcon(url);
    CFStringRef name = CopyURLDisplayName(url);
    // From here each step runs only if the one before succeeded, and every outcome reaches the
    // releases at the end. Icon and name may have been made separately, so neither may be skipped.
    OSStatus err = icon != nullptr && name != nullptr ? OSStatus(noErr) : OSStatus(paramErr);
    MenuItemIndex item = 0;
    if (err == noErr)
        err = AppendMenuItemTextWithCFString(menu, name, 0, 'Pmur', &item);
    if (err == noErr)
        err = SetMenuItemIconHandle(menu, item, kMenuIconRefType, reinterpret_cast<Handle>(icon));
    // The item carries its URL as raw characters without a terminator; whoever reads it back has
    // to go by the property's size.
    if (err == noErr)
        err = SetMenuItemProperty(menu, item, ApplicationIconCreator(), 'Pmur', ByteCount(url.length),
                                  url.Chars());
    SafeCFRelease(name);
    SafeReleaseIconRef(icon);
    return err;
}

// Carried through the untyped data pointer of ForEachChild. The name is borrowed and must outlive
// the walk; an ignore of 0 leaves no child out.
struct NameLookup {
    const SafeString* name;
    DataBrowserItemID ignore;
    Boolean found;
};

} // namespace

Boolean ListingDelegate::GetDisplayedURL(SafeString& url) {
    // Column view goes by its target, while the other three styles show the listed folder itself.
    switch (browser != nullptr ? browser->GetViewStyle() : 0) {
    case kListViewStyle:
    case kIconViewStyle:
    case kCoverFlowViewStyle:
        return GetListedURL(url);
    case kColumnViewStyle:
        return GetTargetURL(url);
    default:
        return false;
    }
}

CFStringRef ListingDelegate::GetTitle() {
    String2502 url;
    if (!TitleURL(*this, url))
        return nullptr;
    CFStringRef name = CopyURLDisplayName(url);
    // Falls back to the host when the URL gives no display name. Either string passes to the
    // caller.
    return name != nullptr ? name : CopyURLHost(url);
}

CFStringRef ListingDelegate::GetLongTitle() {
    String2502 url;
    if (!TitleURL(*this, url))
        return nullptr;
    CFStringRef name = CopyURLDisplayName(url);
    if (name == nullptr)
        return nullptr;
    CFStringRef host = CopyNonEmptyHost(url);
    // Without a host the name alone is the title, and its ownership passes on with it, so it is
    // not released here.
    if (host == nullptr)
        return name;
    CFStringRef format = CopyLocalizedText(CFSTR("%1$@ - %2$@"));
    CFStringRef title =
        format != nullptr ? CFStringCreateWithFormat(nullptr, nullptr, format, name, host) : nullptr;
    SafeCFRelease(format);
    CFRelease(host);
    CFRelease(name);
    return title;
}

IconRef ListingDelegate::GetIcon() {
    String2502 url;
    return GetDisplayedURL(url) ? CopyFolderIcon(url) : nullptr;
}

MenuRef ListingDelegate::CopyPathMenu() {
    String2502 url;
    // There is a path menu only for protocols that have folders to climb.
    if (!GetDisplayedURL(url) || !IsFileSystemProtocol(URLCodeProtocol(url)))
        return nullptr;
    MenuRef menu = nullptr;
    if (CreateNewMenu(0, 0, &menu) != noErr)
        return nullptr;
    // From the shown folder up to the root: each parent is shorter, so the
    // walk ends however the URL reads.
    for (;;) {
        // One failed item discards the whole menu, so callers get the complete path or nil.
        if (AppendPathMenuItem(menu, url) != noErr) {
            ReleaseMenu(menu);
            return nullptr;
        }
        String2502 parent;
        // The length compared is that of the URL as AppendPathMenuItem left it, which may be the
        // rebuilt root. A parent of equal or greater length ends the walk.
        if (!GetParentFolderURL(url, parent) || parent.length >= url.length)
            break;
        url.Assign(parent);
    }
    return menu;
}

CFStringRef ListingDelegate::CopyURLString() {
    String2502 url, plain;
    if (!GetDisplayedURL(url))
        return nullptr;
    CopyDisplayURL(url, plain);
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(plain, text);
    return text;
}

Boolean ListingDelegate::ChildNameExists(const SafeString& name, DataBrowserItemID container) {
    // With 0 to ignore, every child of the container is compared.
    return OtherChildNameExists(name, container, 0);
}

Boolean ListingDelegate::OtherChildNameExists(const SafeString& name, DataBrowserItemID container,
                                              DataBrowserItemID ignore) {
    if (browser == nullptr)
        return false;
    NameLookup lookup{&name, ignore, false};
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            auto* l = static_cast<NameLookup*>(data);
            // The callback cannot stop the walk, so once a match is found the remaining children
            // are passed over and the result stays true.
            if (l->found || (l->ignore != 0 && item == l->ignore))
                return;
            String255 child;
            GetListingItemName(item, child);
            l->found = child == *l->name;
        },
        &lookup);
    return lookup.found;
}

// The caller gets a new collection, nil only if it could not be made. Selected items without a
// FileInfo are left out.
FileInfoCollection* ListingDelegate::CopySelectionFileInfos() {
    FileInfoCollection* files = FileInfoCollection::New();
    if (files == nullptr)
        return nullptr;
    if (browser != nullptr && browser->HasSelection()) {
        browser->ForEachSelected(
            [](MyDataBrowser*, DataBrowserItemID item, void* data) {
                FileInfo info;
                if (GetListingItemInfo(item, info))
                    static_cast<FileInfoCollection*>(data)->AddFileInfo(info);
            },
            files);
        return files;
    }
    // Nothing selected: the listed folder itself.
    String2502 url;
    FileInfo info;
    InitFileInfo(info);
    // If the listed URL is missing or does not parse, the collection is returned empty.
    if (GetListedURL(url) &&
        ParseURL(url, info.protocol, info.action, info.host, info.path, info.user, info.password)) {
        info.name.Assign(GetURLFileName(url));
        files->AddFileInfo(info);
    }
    return files;
}

void ListingDelegate::UpdateInspector() {
    const PaneServices& services = gPaneServices;
    // Asked before anything is gathered, so a closed inspector costs no walk through the
    // selection.
    if (services.getInfoInspectorOpen == nullptr || services.retargetGetInfoInspector == nullptr ||
        !services.getInfoInspectorOpen())
        return;
    if (FileInfoCollection* files = CopySelectionFileInfos())
        services.retargetGetInfoInspector(files);
}

Boolean ListingDelegate::GetUploadDestination(SafeString& url) {
    return GetTargetURL(url);
}

void ListingDelegate::UploadFiles(const AEDescList& files) {
    // Read once before the loop, so all files of one drop go to the same folder even if the
    // selection changes meanwhile.
    const DataBrowserItemID container = browser != nullptr ? browser->GetTargetContainer() : 0;
    long count = 0;
    AECountItems(&files, &count);
    // Apple event lists count from 1. If counting fails, count stays 0 and nothing is sent.
    for (long i = 1; i <= count; i++) {
        FileSpec file;
        // An entry that gives no file is passed over and the rest still go up.
        if (GetNthFileSpec(files, i, file) == noErr)
            UploadItem(file, container);
    }
}

void ListingDelegate::UploadItem(const FileSpec& file, DataBrowserItemID container) {
    String2502 url, path;
    // Container 0 is the top level, which has no item of its own, so its URL is the listed one.
    if (container != 0)
        GetListingItemURL(container, url);
    else
        GetListedURL(url);
    ListingURLParts parts(url);
    // The file's name is added to the folder's path as one encoded component; if the URL does not
    // parse or the join fails, no request goes out.
    if (!parts.valid || !JoinEncodedPathComponent(parts.path, HFSUniStrToString(file.name), path))
        return;
    const SInt16 id = SendStoreRequest(parts.protocol, parts.host, path, parts.user, parts.password, file, 0);
    // The ID of the request lets the pane follow this transfer. Without a pane the upload is still
    // sent, only not watched.
    if (pane != nullptr)
        pane->WatchTransfer(id);
}
