// The listing delegate's answers for the column view's preview: each reads
// the item's FileInfo as it stands and hands it to the preview layout
// (ListingItemPreview.h).
#include "browser/ListingDelegate.h"

#include "browser/ListingItemPreview.h"
#include "browser/PaneServices.h"
#include "model/FileInfoCollection.h"

// Answers the column view's questions about an item's preview: drawing, size, hits, dragging and
// opening its info. Each answer looks the item up afresh and keeps nothing between calls, so an
// item that is gone simply yields no drawing, no hit or an error.
void ListingDelegate::DrawPreview(DataBrowserItemID item, CGContextRef context, const CGRect& bounds) {
    FileInfo info;
    if (context != nullptr && GetListingItemInfo(item, info))
        RenderListingPreview(info, bounds, context);
}

void ListingDelegate::GetPreviewSize(DataBrowserItemID item, CGSize& size) {
    FileInfo info;
    // The width is given and only the height is worked out from it; for an unknown item the size
    // stays as passed in.
    if (GetListingItemInfo(item, info))
        size.height = GetListingPreviewHeight(info, size.width);
}

void ListingDelegate::GetPreviewOptimalSize(DataBrowserItemID item, CGSize& size) {
    FileInfo info;
    if (GetListingItemInfo(item, info))
        size = GetListingPreviewSize(info);
}

Boolean ListingDelegate::PreviewHitTest(DataBrowserItemID item, const HIPoint& point, const CGRect& bounds) {
    FileInfo info;
    return GetListingItemInfo(item, info) && ListingPreviewHitTest(info, bounds, point);
}

OSStatus ListingDelegate::CopyPreviewDragImage(DataBrowserItemID item, CGImageRef& image,
                                               const CGRect& bounds, const HIPoint& point, HIPoint& offset) {
    FileInfo info;
    // On this path image and offset are not set.
    if (!GetListingItemInfo(item, info))
        return paramErr;
    return CreateListingPreviewDragImage(info, bounds, point, offset, image);
}

void ListingDelegate::OpenPreviewInfo(DataBrowserItemID item) {
    FileInfo info;
    // Checked before the collection is made, so none is left without an owner.
    if (!GetListingItemInfo(item, info) || gPaneServices.getInfoDisplay == nullptr)
        return;
    FileInfoCollection* files = FileInfoCollection::New();
    if (files == nullptr)
        return;
    files->AddFileInfo(info);
    // The Get Info window takes the collection over.
    gPaneServices.getInfoDisplay(files);
}
