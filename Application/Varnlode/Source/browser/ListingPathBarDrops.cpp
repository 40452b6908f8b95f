// Drops on the folders of a listing pane's path bar, taken as drops on the
// listing itself are (ListingDelegateDrags.cpp): a listing item is
// duplicated in place, moved within its server, copied to another server,
// uploaded from the local disk or downloaded onto it; a local file is
// uploaded. Each request is watched by the pane; a drag item that cannot
// be read or sent is skipped and the others go on.
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"

#include "HIToolbox/Appearance.h"
#include "HIToolbox/Events.h"
#include "core/MyFileInfo.h"
#include "model/URLStrings.h"
#include "toolkit/MyDragHelpers.h"

#include <vector>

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
    ListingDelegate* d = Listing();
    return d != nullptr && d->AreDragFlavorsAcceptable(drag);
}

Boolean ListingView::TrackPathBarDrag(const SafeString& url, DragRef drag) {
    const ListingURLParts target(url);
    ListingDelegate* d = Listing();
    if (d == nullptr || !target.valid || !IsFileSystemProtocol(target.protocol) ||
        (target.action != kActionLI && target.action != kActionLD) || !IsPathBarDragAcceptable(drag)) {
        SetThemeCursor(kThemeArrowCursor);
        return false;
    }
    SetThemeCursor(d->DropCursor(drag, url));
    return true;
}

void ListingView::ReceivePathBarDrag(const SafeString& url, DragRef drag) {
    if (ListingDelegate* d = Listing())
        d->ReceiveDropAt(drag, url);
}
