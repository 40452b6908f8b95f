// Drags out of and into the icon view: the selected items dragged out with
// an image of them as they stand, the item under a drag highlighted as its
// target when the delegate accepts it, drops handed to the delegate, and the
// view's own items dropped on its empty space (or on each other) moved
// there.
#include "listingviews/IconView.h"

#include "HIToolbox/CGImage.h"
#include "HIToolbox/Events.h"
#include "core/MyDiagnostics.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <cmath>
#include <vector>

// --- Dragging out -----------------------------------------------------------------

// The bitmap covers the visible part of the view and one cell around it, so
// every dragged icon starts exactly over itself; content coordinates draw
// into it with y downwards.
OSStatus IconView::BuildDragImage(CGImageRef&, CGRect& rect, CGContextRef& context) {
    CGSize cell = GetCellSize();
    CGRect r = ViewToContentRect(GetVisibleRect());
    rect = MakeCGRect(r.origin.x - cell.width, r.origin.y - cell.height, r.size.width + 2 * cell.width,
                      r.size.height + 2 * cell.height);
    size_t w = size_t(std::max<CGFloat>(1, std::trunc(rect.size.width)));
    size_t h = size_t(std::max<CGFloat>(1, std::trunc(rect.size.height)));
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    context = CGBitmapContextCreate(nullptr, w, h, 8, w * 4, space, kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    if (context == nullptr)
        return -8100002;
    CGContextClearRect(context, MakeCGRect(0, 0, CGFloat(w), CGFloat(h)));
    CGContextTranslateCTM(context, cell.width - scrollX, CGFloat(h) - cell.height + scrollY);
    CGContextScaleCTM(context, 1, -1);
    return noErr;
}

OSErr IconViewSendDragData(FlavorType flavor, void* refCon, DragItemRef item, DragRef drag) {
    // The view is found again by its view: data asked for after it went
    // gets no answer from it.
    IconView* view = IconViewFromView(static_cast<HIViewRef>(refCon));
    MyDataBrowserDelegate* delegate =
        view != nullptr ? MyDataBrowserImplementation::GetDelegate(view->Browser()) : nullptr;
    if (delegate == nullptr)
        return badDragItemErr;
    // Nothing is made for a drop on the trash.
    if (IsDropOnTrash(drag))
        return -18;
    if (!view->dragDataPrepared) {
        delegate->PrepareDragSend(drag);
        view->dragDataPrepared = true;
    }
    return delegate->SendDragData(drag, flavor, item);
}

void IconView::StartItemDrag(HIPoint mouse) {
    MyDataBrowserDelegate* delegate = Delegate();
    if (delegate == nullptr)
        return;
    DragRef drag = nullptr;
    OSStatus err = NewDrag(&drag);
    if (err == noErr)
        err = SetDragSendProc(drag, IconViewSendDragData, view);
    EventRecord record{};
    if (err == noErr && !ConvertEventRefToEventRecord(GetCurrentEvent(), &record)) {
        // A drag started outside event handling starts where the mouse is.
        GetGlobalMouse(&record.where);
        record.modifiers = EventModifiers(GetCurrentKeyModifiers());
    }
    CGImageRef image = nullptr;
    CGRect imageRect{};
    CGContextRef context = nullptr;
    if (err == noErr)
        err = BuildDragImage(image, imageRect, context);
    if (err != noErr) {
        ReportFailureText("IconView.Click");
        if (context != nullptr)
            CGContextRelease(context);
        MyDisposeDrag(drag);
        return;
    }
    CGRect visible = ViewToContentRect(GetVisibleRect());
    UInt32 added = 0;
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r)) {
        if (!IconViewItemIsSelected(r) || !delegate->AddDragItem(drag, r->itemID))
            continue;
        IconViewItemSetBeingDragged(r, true);
        added++;
        if (CGRectsIntersect(GetItemCellRect(r), visible))
            DrawItem(r, context);
    }
    if (added == 0) {
        CGContextRelease(context);
        MyDisposeDrag(drag);
        return;
    }
    CGContextFlush(context);
    image = CGBitmapContextCreateImage(context);
    dragDataPrepared = false;
    localDragActive = true;
    CGSize cell = GetCellSize();
    HIPoint offset{-cell.width - mouse.x, -cell.height - mouse.y};
    if (image != nullptr)
        SetDragImageWithCGImage(drag, image, &offset, kDragStandardTranslucency);
    RgnHandle outline = NewRgn();
    OSStatus result = TrackDrag(drag, &record, outline);
    DisposeRgn(outline);
    // The view may have ended while the drag ran.
    if (items != nullptr) {
        localDragActive = false;
        for (UInt32 i = 1, n = CountItems(); i <= n; i++)
            IconViewItemSetBeingDragged(RecordAt(i), false);
        if (dragDataPrepared)
            delegate->EndDragSend();
        dragDataPrepared = false;
        if (result == noErr && IsDropOnTrash(drag)) {
            UInt16 count = MyCountDragItems(drag);
            std::vector<DataBrowserItemID> ids(count, 0);
            for (UInt16 i = 1; i <= count; i++) {
                DragItemRef ref = 0;
                if (GetDragItemReferenceNumber(drag, i, &ref) == noErr)
                    SetItemIDAt(ref, ids.data(), i);
            }
            delegate->DroppedOnTrash(count, ids.data());
        }
        delegate->DragFinished(drag, result);
    }
    if (image != nullptr)
        CGImageRelease(image);
    CGContextRelease(context);
    MyDisposeDrag(drag);
}

// --- Dragging over and onto the view ---------------------------------------------------

Boolean IconView::DragEnter(DragRef) {
    dropTargetIndex = -1;
    dropAccepted = false;
    return true;
}

void IconView::DragWithin(DragRef drag) {
    MyDataBrowserDelegate* delegate = Delegate();
    HIPoint mouse = GetDragMouseHIPoint(drag);
    GlobalToViewPoint(mouse, view);
    CGPoint inContent = ViewToContentPoint(mouse);
    Boolean accepted = false;
    SInt32 target = -1;
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    if (ItemAtPoint(inContent, index, record)) {
        if (SInt32(index) == dropTargetIndex) {
            // The same target: its earlier answer stands.
            accepted = dropAccepted;
            if (accepted)
                target = SInt32(index);
        } else if (!IconViewItemIsBeingDragged(record)) {
            accepted = delegate != nullptr && delegate->AcceptDrag(drag, record->itemID);
            if (accepted)
                target = SInt32(index);
        }
    }
    // A drag of the view's own items is never offered to its container.
    if (!accepted && !localDragActive)
        accepted = delegate != nullptr && delegate->AcceptDrag(drag, 0);
    if (accepted == dropAccepted && target == dropTargetIndex)
        return;
    dropAccepted = accepted;
    IconViewItemSetDropHighlighted(RecordAt(UInt32(std::max<SInt32>(dropTargetIndex, 0))), false);
    dropTargetIndex = target;
    if (target != -1)
        IconViewItemSetDropHighlighted(RecordAt(UInt32(target)), true);
    Redraw();
}

void IconView::DragLeave(DragRef) {
    dropAccepted = false;
    if (dropTargetIndex != -1) {
        IconViewItemSetDropHighlighted(RecordAt(UInt32(dropTargetIndex)), false);
        dropTargetIndex = -1;
    }
    Redraw();
    SetArrowCursor();
}

void IconView::DragReceive(DragRef drag) {
    MyDataBrowserDelegate* delegate = Delegate();
    const Boolean accepted = dropAccepted;
    IconViewItem* target = accepted && dropTargetIndex != -1 ? RecordAt(UInt32(dropTargetIndex)) : nullptr;
    const DataBrowserItemID id = target != nullptr ? target->itemID : 0;
    // No leave follows a drop: the target's mark would stay until the next
    // drag passed over the view. Cleared before the delegate takes the drop,
    // which may ask the user or end the view.
    DragLeave(drag);
    if (accepted) {
        if (delegate == nullptr || !delegate->ReceiveDrag(drag, id))
            ReportFailure("IconView.DragReceive", dragNotAcceptedErr);
    } else if (localDragActive) {
        MoveDraggedItems(drag);
    } else {
        ReportFailure("IconView.DragReceive", dragNotAcceptedErr);
    }
}

void IconView::MoveDraggedItems(DragRef drag) {
    HIPoint now = GetDragMouseHIPoint(drag), origin = GetDragOriginHIPoint(drag);
    float dx = float(now.x - origin.x), dy = float(now.y - origin.y);
    for (UInt32 i = 1, n = CountItems(); i <= n; i++)
        if (IconViewItemIsBeingDragged(RecordAt(i)))
            IconViewItemOffsetPosition(RecordAt(i), dx, dy);
    if (MyDataBrowserDelegate* delegate = Delegate())
        delegate->IconPositionsChanged();
    UpdateScrollBars();
    Redraw();
}
