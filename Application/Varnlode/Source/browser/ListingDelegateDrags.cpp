// Drags out of and into a listing.
//
// Out: each dragged item carries its listing entry (read back only inside
// this process: the entry holds the password, so it never goes to another
// program), its bookmark on the drag's pasteboard, and a file URL. A local
// item's URL is its own file; a server's item is promised: it is downloaded
// into a temporary folder of its own only when a receiver asks for the URL,
// that is when the drag is dropped on another program, and the URL then
// names the downloaded copy. A drag that is cancelled or dropped back on a
// view of ours asks for nothing, and so downloads nothing.
//
// In: every dragged item becomes one request into the target folder (the
// item under the drop, or the listed folder): a listing item of the same
// server is moved there (Alt duplicates it in its own folder or copies it
// to another one), an item of another server is copied server-side or
// downloaded into a local folder, a local item is uploaded. Only files and
// folders go up: a pipe, socket, device or symbolic link is skipped and the
// user is told which, once per drop.
#include "browser/ListingChangeNotices.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/Events.h"
#include "AppleEvents/AppleEvents.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MySuspendedEvents.h"
#include "listingviews/MyDataBrowser.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyWindow.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"
#include "windows/BookmarkPasteboard.h"

#include <chrono>
#include <cctype>
#include <vector>

namespace {

// Listing items, the desktop's files and the program's own file flavor.
const FlavorType kDropFlavors[] = {kListingItemFlavor, kDragFlavorTypeHFS, kHFSFileSpecFlavorType};

// How long a receiver's question for a promised file may wait for the
// download: beyond it the receiver has given up anyway.
constexpr auto kPromiseWait = std::chrono::seconds(120);

Boolean EqualHosts(const SafeString& a, const SafeString& b) {
    if (a.length != b.length)
        return false;
    for (SInt32 i = 0; i < a.length; ++i)
        if (std::tolower(UInt8(a.Chars()[i])) != std::tolower(UInt8(b.Chars()[i])))
            return false;
    return true;
}

// The item lives on the target's server: the same real protocol, host
// (case ignored) and user (case kept). Port and password take no part.
Boolean SameServer(const FileInfo& info, const ListingURLParts& target) {
    return info.protocol == target.protocol && IsValidProtocol(target.protocol) &&
           EqualHosts(info.host, target.host) && info.user == target.user;
}

Boolean AnyListingItem(DragRef drag) {
    const UInt16 count = MyCountDragItems(drag);
    for (UInt16 i = 1; i <= count; ++i) {
        DragItemRef item = 0;
        Size size = 0;
        if (GetDragItemReferenceNumber(drag, i, &item) == noErr &&
            GetFlavorDataSize(drag, item, kListingItemFlavor, &size) == noErr)
            return true;
    }
    return false;
}

// A promised file's download, waited for by the receiver's question. The
// record outlives an abandoned wait: the completion frees it then.
struct PromiseWait {
    Boolean done = false;
    Boolean abandoned = false;
    OSStatus status = noErr;
};

void PromiseDownloaded(void*, SInt16, OSStatus result, void* refcon, void*) {
    auto* wait = static_cast<PromiseWait*>(refcon);
    if (wait->abandoned) {
        delete wait;
        return;
    }
    wait->status = result;
    wait->done = true;
}

// Runs the loop until the download's completion arrives (or the receiver's
// patience is over); its status.
OSStatus WaitForDownload(SInt16 id) {
    auto* wait = new PromiseWait;
    RegisterCallback(nullptr, id, 2, PromiseDownloaded, wait);
    const auto limit = std::chrono::steady_clock::now() + kPromiseWait;
    while (!wait->done && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.05);
    if (!wait->done) {
        wait->abandoned = true;
        return errAETimeout;
    }
    const OSStatus status = wait->status;
    delete wait;
    return status;
}

} // namespace

// ---- Out

Boolean ListingDelegate::AddDragItem(DragRef drag, DataBrowserItemID item) {
    FileInfo info;
    if (drag == nullptr || !GetListingItemInfo(item, info))
        return false;
    // Views of ours that take bookmarks read the item's from the pasteboard.
    BookmarkRecord bookmark = nullptr;
    PasteboardRef pasteboard = nullptr;
    if (CopyItemBookmark(item, bookmark) && bookmark != nullptr) {
        if (GetDragPasteboard(drag, &pasteboard) == noErr && pasteboard != nullptr)
            PutBookmarksOnPasteboard(pasteboard, PasteboardItemID(uintptr_t(item)), bookmark, false);
        CFRelease(bookmark);
    }
    // The file: a local item's own, a server's item promised.
    String2502 url;
    FileInfoURL(info, url);
    if (IsFileProtocol(info.protocol)) {
        FileSpec file;
        Boolean isFolder = false;
        CFURLRef fileURL = nullptr;
        if (EncodedPathToFileSpec(info.path, file, isFolder) == noErr &&
            FileSpecToCFURL(file, fileURL) == noErr && fileURL != nullptr) {
            String2502 bytes;
            CFStringToPascalString(CFURLGetString(fileURL), bytes);
            AddDragItemFlavor(drag, DragItemRef(item), kFlavorTypeFileURL, bytes.Chars(), Size(bytes.length),
                              0);
            CFRelease(fileURL);
        }
    } else if (IsRemoteFileProtocol(info.protocol)) {
        AddDragItemFlavor(drag, DragItemRef(item), kFlavorTypeFileURL, nullptr, 0, 0);
    }
    PackedFileInfo packed;
    const UInt32 length = PackFileInfo(info, packed);
    return AddDragItemFlavor(drag, DragItemRef(item), kListingItemFlavor, packed.bytes, Size(length),
                             flavorSenderOnly | flavorNotSaved) == noErr;
}

// The promised files are fetched one by one as the receiver asks, each
// waited for: nothing is held back for later.
void ListingDelegate::PrepareDragSend(DragRef drag) {
    UInt16 count = 0;
    if (drag != nullptr)
        CountDragItems(drag, &count);
    BeginBatch(count);
}

void ListingDelegate::EndDragSend() {
    EndBatch();
}

OSStatus ListingDelegate::DownloadToTemporaryFolder(const FileInfo& info, FileSpec& resolved, SInt16& id) {
    // A folder of its own, so that the copy takes the item's name as it is.
    SInt16 volume = 0;
    UInt32 folderID = 0;
    FileSpec folder;
    OSStatus err = CreateUniqueTemporaryFolder(volume, folderID);
    if (err == noErr)
        err = MakeFolderFileSpec(volume, folderID, folder);
    String2502 url;
    FileInfoURL(info, url);
    id = -1;
    BeginBatch(1);
    if (err == noErr)
        err = StartDownload(url, folder, resolved, id);
    EndBatch();
    return err;
}

OSErr ListingDelegate::SendDragData(DragRef drag, FlavorType type, DragItemRef ref) {
    FileInfo info;
    if (type != kFlavorTypeFileURL || !GetListingItemInfo(DataBrowserItemID(ref), info) ||
        !IsRemoteFileProtocol(info.protocol))
        return ListingBaseDelegate::SendDragData(drag, type, ref);
    FileSpec resolved;
    SInt16 id = -1;
    OSStatus err = DownloadToTemporaryFolder(info, resolved, id);
    if (err == noErr)
        err = WaitForDownload(id);
    CFURLRef fileURL = nullptr;
    if (err == noErr)
        err = FileSpecToCFURL(resolved, fileURL);
    if (err == noErr) {
        String2502 bytes;
        CFStringToPascalString(CFURLGetString(fileURL), bytes);
        CFRelease(fileURL);
        err = SetDragItemFlavorData(drag, ref, kFlavorTypeFileURL, bytes.Chars(), Size(bytes.length), 0);
    }
    if (err != noErr)
        ReportFailure("ListingDelegate.SendDragData", err);
    return OSErr(err);
}

// ---- In

Boolean ListingDelegate::AreDragFlavorsAcceptable(DragRef drag) {
    return drag != nullptr && DragHasAnyFlavor(drag, 2, kDropFlavors);
}

ThemeCursor ListingDelegate::DropCursor(DragRef drag, const SafeString& targetURL) {
    // Files of the desktop are always copied; a listing item is moved
    // within its server unless Alt asks for a copy.
    if (!AnyListingItem(drag) || (MyGetDragModifiers(drag) & optionKey) != 0)
        return kThemeCopyArrowCursor;
    FileInfo info;
    if (!ReadDraggedFileInfo(drag, 1, info))
        return kThemeArrowCursor;
    return SameServer(info, ListingURLParts(targetURL)) ? kThemeArrowCursor : kThemeCopyArrowCursor;
}

Boolean ListingDelegate::AcceptDrag(DragRef drag, DataBrowserItemID target) {
    if (target != 0 && !IsContainer(target)) {
        SetThemeCursor(kThemeArrowCursor);
        return false;
    }
    if (!AreDragFlavorsAcceptable(drag)) {
        SetThemeCursor(kThemeArrowCursor);
        return false;
    }
    String2502 url;
    ProtocolKind protocol = 0;
    if (target != 0) {
        FileInfo info;
        GetListingItemInfo(target, info);
        protocol = info.protocol;
        FileInfoURL(info, url);
    } else if (GetListedURL(url)) {
        protocol = URLCodeProtocol(url);
    }
    if (!IsFileSystemProtocol(protocol)) {
        SetThemeCursor(kThemeArrowCursor);
        return false;
    }
    SetThemeCursor(DropCursor(drag, url));
    return true;
}

Boolean ListingDelegate::ReceiveDrag(DragRef drag, DataBrowserItemID target) {
    String2502 url;
    if (target != 0)
        GetListingItemURL(target, url);
    else
        GetListedURL(url);
    return !url.Empty() && ReceiveDropAt(drag, url);
}

SInt16 ListingDelegate::UploadInto(const FileSpec& file, const ListingURLParts& target,
                                   std::vector<String255>& refused) {
    if (const char* kind = SpecialItemKind(file)) {
        DebugLogLine("Not uploaded: " + HFSUniStrToString(file.name).Str() + " is " + kind + ", not a file");
        refused.push_back(HFSUniStrToString(file.name));
        return -1;
    }
    String2502 joined;
    if (!JoinEncodedPathComponent(target.path, HFSUniStrToString(file.name), joined))
        return -1;
    return SendStoreRequest(target.protocol, target.host, joined, target.user, target.password, file, 0);
}

void ListingDelegate::TellRefused(const std::vector<String255>& refused) {
    if (refused.empty())
        return;
    String2502 names;
    for (size_t i = 0; i < refused.size() && i < 5; ++i) {
        if (i > 0)
            names.Append(", ");
        names.Append(refused[i].View());
    }
    if (refused.size() > 5)
        names.Append(", …");
    MyWindow* window = GetMyWindow();
    const OSStatus err =
        window != nullptr
            ? window->RunAlertSheet(String255("Alerts"), String255("Not Uploaded"),
                                    String255(names.View().substr(0, 255)), String255(), String255(), 'NoUp')
            : OSStatus(paramErr);
    if (err != noErr)
        ReportFailure("ListingDelegate.TellRefused", notAFileErr);
}

Boolean ListingDelegate::ReceiveDropAt(DragRef drag, const SafeString& url) {
    const ListingURLParts target(url);
    if (drag == nullptr || !target.valid)
        return false;
    const Boolean local = IsFileProtocol(target.protocol);
    const UInt16 count = MyCountDragItems(drag);
    if (local)
        BeginBatch(count);
    SetThemeCursor(kThemeWatchCursor);
    // The drop's requests wait until all are sent, then run one after
    // another on one connection: ten thousand files are one queue, not ten
    // thousand logins.
    HoldPendingActions();
    OSStatus status = noErr;
    std::vector<String255> refused;
    for (UInt16 i = 1; i <= count; ++i) {
        SInt16 id = -1;
        FileInfo info;
        if (!ReadDraggedFileInfo(drag, i, info)) {
            // A file of the desktop (or an item whose entry cannot be read).
            HFSFileSpecFlavor record;
            const OSStatus read = GetDragItemFileFlavor(drag, i, record);
            if (status == noErr)
                status = read;
            if (read == noErr)
                id = UploadInto(record.fileSpec, target, refused);
        } else {
            // The Alt key is read afresh for every item.
            const Boolean option = (MyGetDragModifiers(drag) & optionKey) != 0;
            const Boolean same = SameServer(info, target);
            String2502 itemURL, parent, holder;
            FileInfoURL(info, itemURL);
            GetParentFolderURL(itemURL, parent);
            String2502 parentPath;
            GetParentPath(info.path, parentPath);
            BuildURL(holder, target.protocol, target.action, info.host, parentPath, info.user, info.password,
                     kURLPasswordMode);
            String2502 joined;
            const Boolean named = JoinEncodedPathComponent(target.path, info.name, joined);
            if (same && option && EqualURLs(holder, url)) {
                id = IsFileProtocol(info.protocol)
                         ? SendDuplicateFileCommand(info.path, String255(""))
                         : SendDuplicateRequest(info.protocol, info.host, info.path, info.user, info.password,
                                                String255(""));
            } else if (same && !option) {
                // Dropped where it already is, or onto itself or a folder
                // inside it: nothing to do.
                if (EqualURLs(parent, url) || !named || ListingPathWithin(target.path, info.path))
                    continue;
                // A server moves the item to its new path; the local command
                // moves it into the target folder under its own name.
                id = IsRemoteFileProtocol(info.protocol)
                         ? SendRenameRequest(info.protocol, info.host, info.path, info.user, info.password,
                                             joined)
                         : SendMoveFileCommand(info.path, info.name, target.path);
            } else if (IsFileProtocol(info.protocol)) {
                FileSpec file;
                Boolean isFolder = false;
                const OSStatus converted = EncodedPathToFileSpec(info.path, file, isFolder);
                if (status == noErr)
                    status = converted;
                if (converted == noErr)
                    id = UploadInto(file, target, refused);
            } else if (local) {
                FileSpec folder, resolved;
                Boolean isFolder = false;
                if (EncodedPathToFileSpec(target.path, folder, isFolder) != noErr)
                    continue;
                String2502 download(itemURL);
                SetURLCodeAction(download, kActionDN);
                if (StartDownload(download, folder, resolved, id) != noErr)
                    id = -1;
            } else {
                id = SendCopyRequest(info, url);
            }
        }
        if (id != -1 && pane != nullptr)
            pane->WatchTransfer(id);
    }
    ReleasePendingActions();
    SetThemeCursor(kThemeArrowCursor);
    if (local)
        EndBatch();
    TellRefused(refused);
    return status == noErr && refused.empty();
}
