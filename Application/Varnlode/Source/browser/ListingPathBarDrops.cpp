// Drops on the folders of a listing pane's path bar: a listing item is
// duplicated in place, moved within its server, copied to another server,
// uploaded from the local disk or downloaded onto it; a local file is
// uploaded. Each request is watched by the pane; a drag item that cannot
// be read or sent is skipped and the others go on.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/Events.h"
#include "core/MyFileInfo.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyDragHelpers.h"
#include "transfers/ActionRequests.h"

#include <cctype>
#include <vector>

namespace {

// Listing items, Finder files and the program's own file flavor.
const FlavorType kDropFlavors[] = {kListingItemFlavor, 'hfs ', kHFSFileSpecFlavorType};

struct Place {
    ProtocolKind protocol = kProtocolNone;
    ActionKind action = kActionXX;
    String255 host, user, password;
    String2502 path;
};

Boolean SplitPlace(const SafeString& url, Place& place) {
    return ParseURL(url, place.protocol, place.action, place.host, place.path, place.user, place.password);
}

Boolean EqualHosts(const SafeString& a, const SafeString& b) {
    if (a.length != b.length)
        return false;
    for (SInt32 i = 0; i < a.length; ++i)
        if (std::tolower(a.Chars()[i]) != std::tolower(b.Chars()[i]))
            return false;
    return true;
}

// The item lives on the segment's server: the same real protocol, host
// (case ignored) and user.
Boolean SameServer(const FileInfo& info, const Place& target) {
    return info.protocol == target.protocol && IsValidProtocol(target.protocol) &&
           EqualHosts(info.host, target.host) && info.user == target.user;
}

Boolean AnyListingItem(DragRef drag) {
    for (UInt16 i = 1; i <= MyCountDragItems(drag); ++i) {
        DragItemRef item = 0;
        Size size = 0;
        if (GetDragItemReferenceNumber(drag, i, &item) == noErr &&
            GetFlavorDataSize(drag, item, kListingItemFlavor, &size) == noErr)
            return true;
    }
    return false;
}

} // namespace

Boolean ReadDraggedFileInfo(DragRef drag, UInt16 index, FileInfo& info) {
    DragItemRef item = 0;
    Size size = 0;
    if (GetDragItemReferenceNumber(drag, index, &item) != noErr ||
        GetFlavorDataSize(drag, item, kListingItemFlavor, &size) != noErr || size <= 0 ||
        size > Size(kMaxPackedFileInfoSize))
        return false;
    std::vector<UInt8> bytes(size_t(size), 0);
    if (GetFlavorData(drag, item, kListingItemFlavor, bytes.data(), &size, 0) != noErr)
        return false;
    return UnpackFileInfo(bytes.data(), UInt32(size), info);
}

Boolean ListingView::IsPathBarDragAcceptable(DragRef drag) {
    return drag != nullptr && DragHasAnyFlavor(drag, 2, kDropFlavors);
}

Boolean ListingView::TrackPathBarDrag(const SafeString& url, DragRef drag) {
    Place target;
    if (!SplitPlace(url, target) || !IsFileSystemProtocol(target.protocol) ||
        (target.action != kActionLI && target.action != kActionLD) || !IsPathBarDragAcceptable(drag)) {
        SetThemeCursor(kThemeArrowCursor);
        return false;
    }
    // Local files are copied; a listing item is moved within its server
    // unless Alt asks for a copy.
    if (!AnyListingItem(drag) || (MyGetDragModifiers(drag) & optionKey) != 0) {
        SetThemeCursor(kThemeCopyArrowCursor);
        return true;
    }
    FileInfo info;
    if (!ReadDraggedFileInfo(drag, 1, info)) {
        SetThemeCursor(kThemeArrowCursor);
        return true;
    }
    SetThemeCursor(SameServer(info, target) ? kThemeArrowCursor : kThemeCopyArrowCursor);
    return true;
}

void ListingView::ReceivePathBarDrag(const SafeString& url, DragRef drag) {
    Place target;
    ListingDelegate* d = Listing();
    if (drag == nullptr || d == nullptr || !SplitPlace(url, target))
        return;
    const Boolean local = IsFileProtocol(target.protocol);
    const UInt16 count = MyCountDragItems(drag);
    if (local)
        d->BeginBatch(count);
    SetThemeCursor(kThemeWatchCursor);
    const Boolean option = (MyGetDragModifiers(drag) & optionKey) != 0;
    for (UInt16 i = 1; i <= count; ++i) {
        SInt16 id = -1;
        FileInfo info;
        if (ReadDraggedFileInfo(drag, i, info)) {
            String2502 itemURL, parent;
            FileInfoURL(info, itemURL);
            const Boolean same = SameServer(info, target);
            const Boolean inPlace = GetParentFolderURL(itemURL, parent) && EqualURLs(parent, url);
            String2502 joined;
            const Boolean named = JoinEncodedPathComponent(target.path, info.name, joined);
            if (option && same && inPlace) {
                id = SendDuplicateRequest(info.protocol, info.host, info.path, info.user, info.password,
                                          String255(""));
            } else if (same && !option) {
                if (inPlace || !named)
                    continue;
                id = IsRemoteFileProtocol(info.protocol)
                         ? SendRenameRequest(info.protocol, info.host, info.path, info.user, info.password,
                                             joined)
                         : SendRenameFileCommand(info.path, joined);
            } else if (IsFileProtocol(info.protocol)) {
                FileSpec file;
                Boolean isFolder = false;
                if (!named || EncodedPathToFileSpec(info.path, file, isFolder) != noErr)
                    continue;
                id = SendStoreRequest(target.protocol, target.host, joined, target.user, target.password,
                                      file, 0);
            } else if (local) {
                FileSpec folder;
                Boolean isFolder = false;
                if (EncodedPathToFileSpec(target.path, folder, isFolder) != noErr)
                    continue;
                String2502 download;
                BuildURL(download, info.protocol, kActionDN, info.host, info.path, info.user, info.password,
                         kURLPasswordMode);
                FileSpec resolved;
                if (d->StartDownload(download, folder, resolved, id) != noErr)
                    continue;
            } else {
                id = SendCopyRequest(info, url);
            }
        } else {
            HFSFileSpecFlavor record;
            String2502 joined;
            if (GetDragItemFileFlavor(drag, i, record) != noErr ||
                !JoinEncodedPathComponent(target.path, HFSUniStrToString(record.fileSpec.name), joined))
                continue;
            id = SendStoreRequest(target.protocol, target.host, joined, target.user, target.password,
                                  record.fileSpec, 0);
        }
        if (id != -1)
            WatchTransfer(id);
    }
    SetThemeCursor(kThemeArrowCursor);
    if (local)
        d->EndBatch();
}
