// Paste, reveal and preview in a listing.
//
// Paste takes from the clipboard, per item, a file URL (files copied in the
// file manager, uploaded into the target folder) or else a copied bookmark
// (a local item uploaded, a server's item copied server-side into a server
// folder or downloaded into a local one). Anything else on the clipboard
// (plain text above all, even text that looks like a URL) is not pasted,
// and paste is offered only in a server's listing. The clipboard comes from
// other programs: a URL that is not a file URL, data that is not a property
// list with a dictionary root, and a bookmark that neither lists nor
// downloads are passed over one by one.
//
// Reveal shows the first selected item, or the listed folder, in the file
// manager the user chose; it is offered in listings of this disk only.
//
// The preview panel shows the selected items. A server's file is
// downloaded into a temporary folder of its own and shown once it is
// there, unless it is larger than the panel would ever read (or of unknown
// size): the panel then says it has no preview of it.
#include "browser/ListingDelegate.h"

#include "VarnlodeKit/VLQuickLook.h"
#include "app/TemporaryFiles.h"
#include "browser/PaneServices.h"
#include "browser/VarnlodeView.h"
#include "core/ItemReferences.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MySuspendedEvents.h"
#include "listingviews/MyDataBrowser.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyHIViewUtilities.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"
#include "windows/BookmarkPasteboard.h"

namespace {

// A file URL longer than a path can be is no file of ours.
constexpr CFIndex kLongestFileURL = 2502;

// The largest server file downloaded for a preview.
constexpr SInt64 kLargestPreviewDownload = 64 * 1024 * 1024;

Boolean ListsOrDownloads(ActionKind action) {
    return action == kActionLI || action == kActionLD || action == kActionDN;
}

} // namespace

// ---- Paste

Boolean ListingDelegate::CanPaste() {
    if (!IsTargetRemote())
        return false;
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr || clipboard == nullptr)
        return false;
    PasteboardSynchronize(clipboard);
    const Boolean has =
        PasteboardHasFlavor(clipboard, kFileURLFlavor) || PasteboardHasFlavor(clipboard, kBookmarkFlavor);
    CFRelease(clipboard);
    return has;
}

SInt16 ListingDelegate::PasteFileURL(CFDataRef data, const ListingURLParts& target,
                                     std::vector<String255>& refused) {
    if (CFDataGetLength(data) <= 0 || CFDataGetLength(data) > kLongestFileURL)
        return -1;
    CFURLRef url = CFURLCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                        kCFStringEncodingUTF8, nullptr);
    if (url == nullptr)
        return -1;
    FileSpec file;
    CFStringRef scheme = CFURLCopyScheme(url);
    const Boolean isFile =
        scheme != nullptr && CFStringCompare(scheme, CFSTR("file"), kCFCompareCaseInsensitive) == 0;
    if (scheme != nullptr)
        CFRelease(scheme);
    const OSStatus err = isFile ? CFURLToFileSpec(url, file) : OSStatus(paramErr);
    CFRelease(url);
    return err == noErr ? UploadInto(file, target, refused) : SInt16(-1);
}

SInt16 ListingDelegate::PasteBookmark(CFDataRef data, const SafeString& targetURL,
                                      std::vector<String255>& refused) {
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    BookmarkRecord bookmark = list != nullptr ? BookmarkFromPropertyList(list) : nullptr;
    if (list != nullptr)
        CFRelease(list);
    String2502 url;
    const Boolean has = bookmark != nullptr && BookmarkGetURL(bookmark, url);
    if (bookmark != nullptr)
        CFRelease(bookmark);
    const ListingURLParts source(url);
    const ListingURLParts target(targetURL);
    if (!has || !source.valid || !ListsOrDownloads(source.action) || !target.valid)
        return -1;
    if (IsFileProtocol(source.protocol)) {
        FileSpec file;
        Boolean isFolder = false;
        return EncodedPathToFileSpec(source.path, file, isFolder) == noErr ? UploadInto(file, target, refused)
                                                                           : SInt16(-1);
    }
    if (IsFileProtocol(target.protocol)) {
        FileSpec folder, resolved;
        Boolean isFolder = false;
        if (EncodedPathToFileSpec(target.path, folder, isFolder) != noErr)
            return -1;
        String2502 download(url);
        SetURLCodeAction(download, kActionDN);
        SInt16 id = -1;
        return StartDownload(download, folder, resolved, id) == noErr ? id : SInt16(-1);
    }
    // Server to server: under the item's own name in the target folder.
    String2502 path, destination;
    const String255 name = GetURLFileName(url);
    if (!JoinEncodedPathComponent(target.path, name, path))
        return -1;
    BuildURL(destination, target.protocol, source.action, target.host, path, target.user, target.password,
             kURLPasswordMode);
    String2502 from;
    BuildURL(from, source.protocol, source.action, source.host, source.path, source.user, source.password,
             kURLPasswordMode);
    StripURLCode(from);
    StripURLCode(destination);
    return SendCopyObjectEvent(from, destination);
}

void ListingDelegate::DoPaste() {
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr || clipboard == nullptr)
        return;
    PasteboardSynchronize(clipboard);
    ItemCount count = 0;
    PasteboardGetItemCount(clipboard, &count);
    String2502 targetURL;
    GetTargetURL(targetURL);
    const ListingURLParts target(targetURL);
    BeginBatch(SInt32(count));
    HoldPendingActions();
    std::vector<String255> refused;
    for (CFIndex i = 1; i <= CFIndex(count); ++i) {
        PasteboardItemID item = nullptr;
        if (PasteboardGetItemIdentifier(clipboard, i, &item) != noErr)
            continue;
        CFDataRef data = nullptr;
        SInt16 id = -1;
        // A file URL wins over a bookmark of the same item.
        if (PasteboardCopyItemFlavorData(clipboard, item, kFileURLFlavor, &data) == noErr &&
            data != nullptr) {
            id = target.valid ? PasteFileURL(data, target, refused) : SInt16(-1);
        } else if (PasteboardCopyItemFlavorData(clipboard, item, kBookmarkFlavor, &data) == noErr &&
                   data != nullptr) {
            id = PasteBookmark(data, targetURL, refused);
        }
        if (data != nullptr)
            CFRelease(data);
        if (id != -1 && pane != nullptr)
            pane->WatchTransfer(id);
    }
    ReleasePendingActions();
    EndBatch();
    CFRelease(clipboard);
    TellRefused(refused);
}

// ---- Reveal

Boolean ListingDelegate::CanRevealInFinder() {
    String2502 url;
    return gPaneServices.revealInFileManager != nullptr && GetListedURL(url) &&
           IsFileProtocol(URLCodeProtocol(url));
}

void ListingDelegate::DoRevealInFinder() {
    String2502 url;
    DataBrowserItemID first = 0;
    if (browser != nullptr && browser->GetFirstSelected(first))
        GetListingItemURL(first, url);
    else
        GetListedURL(url);
    FileSpec item;
    Boolean isFolder = false;
    OSStatus err = url.Empty() ? OSStatus(paramErr) : FileURLToFileSpec(url, item, isFolder);
    if (err == noErr && gPaneServices.revealInFileManager == nullptr)
        err = unimpErr;
    if (err == noErr)
        gPaneServices.revealInFileManager(item);
    else
        ReportFailure("ListingDelegate.DoRevealInFinder", err);
}

// ---- Preview

Boolean ListingDelegate::CanQuickLook() {
    String2502 url;
    return (browser != nullptr && browser->HasSelection()) || GetTargetURL(url);
}

namespace {

void PreviewDownloaded(void* owner, SInt16 id, OSStatus result, void*, void*) {
    static_cast<ListingDelegate*>(owner)->PreviewDownloadDone(id, result);
}

} // namespace

void ListingDelegate::PreviewDownloadDone(SInt16 id, OSStatus result) {
    for (auto it = previewDownloads.begin(); it != previewDownloads.end(); ++it) {
        if (it->id != id)
            continue;
        const PreviewDownload done = *it;
        previewDownloads.erase(it);
        // Shown only while the panel still shows the items it was made for.
        CFURLRef fileURL = nullptr;
        if (result == noErr && done.generation == previewGeneration &&
            FileSpecToCFURL(done.file, fileURL) == noErr && fileURL != nullptr) {
            VLQuickLookPanelSetPreviewItemURL(done.index, fileURL);
            CFRelease(fileURL);
        }
        return;
    }
}

void ListingDelegate::ToggleQuickLook() {
    if (VLIsQuickLookPanelVisible()) {
        VLCloseQuickLookPanel();
        return;
    }
    previewGeneration++;
    CFMutableArrayRef bookmarks = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const std::vector<DataBrowserItemID> items = SelectedListingItems(browser);
    std::vector<DataBrowserItemID> shown;
    for (DataBrowserItemID item : items) {
        BookmarkRecord bookmark = nullptr;
        if (CopyItemBookmark(item, bookmark) && bookmark != nullptr) {
            CFArrayAppendValue(bookmarks, bookmark);
            CFRelease(bookmark);
            shown.push_back(item);
        }
    }
    VLQuickLookPanelSetBookmarks(bookmarks);
    CFRelease(bookmarks);
    HIRect bounds{};
    if (browser != nullptr) {
        HIViewGetBounds(browser->GetView(), &bounds);
        ViewToGlobalPoint(bounds.origin, browser->GetView());
    }
    VLToggleQuickLookPanel(float(bounds.origin.x), float(bounds.origin.y), float(bounds.size.width),
                           float(bounds.size.height));
    // Each server file small enough is fetched for the panel.
    for (size_t i = 0; i < shown.size(); ++i) {
        FileInfo info;
        if (!GetListingItemInfo(shown[i], info) || !IsRemoteFileProtocol(info.protocol) ||
            info.action != kActionDN || info.size < 0 || info.size > kLargestPreviewDownload)
            continue;
        FileSpec resolved;
        SInt16 id = -1;
        const OSStatus err = DownloadToTemporaryFolder(info, resolved, id);
        if (err != noErr) {
            ReportFailure("ListingDelegate.ToggleQuickLook", err);
            continue;
        }
        previewDownloads.push_back({id, CFIndex(i), resolved, previewGeneration});
        RegisterCallback(this, id, 2, PreviewDownloaded, nullptr);
    }
}
