// Drags out of a column and drops on it. A drag carries the selected rows
// when the pressed row is selected, else the pressed row alone, each only
// when the delegate adds it; its picture is the rows as the column draws
// them. The data are the delegate's to make when a receiver asks for them
// (the send procedure), so a drag that is cancelled or dropped nowhere
// makes nothing. A drop goes to the delegate with the row under the
// pointer that accepted it, else with the column's folder.
#include "listingviews/ColumnViewInput.h"

#include "HIToolbox/CGImage.h"
#include "HIToolbox/Events.h"
#include "core/MyDiagnostics.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <cmath>

namespace {

constexpr OSStatus kImageCreationFailed = -8100002;

// The drag picture's bitmap: the column's visible rows with one row more
// above and below, drawn in the column's own coordinates (y downwards) with
// y = 0 one row below the bitmap's top.
OSStatus CreateDragImage(ColumnViewColumn* column, float rowHeight, CGRect& rect, CGContextRef& context) {
    HIRect bounds{};
    column->GetBounds(bounds);
    rect = MakeCGRect(float(bounds.origin.x), float(bounds.origin.y) - rowHeight,
                      float(bounds.size.width) - MyGetThemeMetric(kThemeMetricScrollBarWidth),
                      float(bounds.size.height) + 2 * rowHeight);
    const size_t width = size_t(std::max<CGFloat>(1, std::trunc(rect.size.width)));
    const size_t height = size_t(std::max<CGFloat>(1, std::trunc(rect.size.height)));
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    context =
        CGBitmapContextCreate(nullptr, width, height, 8, width * 4, space, kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    if (context == nullptr)
        return kImageCreationFailed;
    CGContextClearRect(context, MakeCGRect(0, 0, CGFloat(width), CGFloat(height)));
    CGContextTranslateCTM(context, 0, CGFloat(height) - rowHeight);
    CGContextScaleCTM(context, 1, -1);
    return noErr;
}

void ClearInDrag(ColumnViewColumn* column) {
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++)
        SetColumnRowInDrag(column->RowAt(i), false);
}

void DragReceive(ColumnViewColumn* column, DragRef drag) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (!column->dropAccepted || delegate == nullptr) {
        ReportFailure("ColumnViewColumn.DragReceive", dragNotAcceptedErr);
        return;
    }
    ColumnRow* row = column->dropRow != -1 ? column->RowAt(column->dropRow) : nullptr;
    const DataBrowserItemID target = row != nullptr ? row->item : column->GetContainer();
    if (!delegate->ReceiveDrag(drag, target))
        ReportFailure("ColumnViewColumn.DragReceive", dragNotAcceptedErr);
}

[[maybe_unused]] const bool gInstalled = [] {
    gColumnViewBehaviours.dragReceive = DragReceive;
    return true;
}();

} // namespace

void ColumnDoDrag(ColumnViewColumn* column, SInt32, ColumnRow* pressed, HIPoint point) {
    ColumnView* columnView = ColumnGetColumnView(column);
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (columnView == nullptr || delegate == nullptr || pressed == nullptr)
        return;
    DragRef drag = nullptr;
    OSStatus err = NewDrag(&drag);
    if (err == noErr)
        err = SetDragSendProc(drag, ColumnDragSendDataProc, column->GetView());
    EventRecord record{};
    if (err == noErr && !ConvertEventRefToEventRecord(GetCurrentEvent(), &record)) {
        // A drag started outside event handling starts where the mouse is.
        GetGlobalMouse(&record.where);
        record.modifiers = EventModifiers(GetCurrentKeyModifiers());
    }
    CGRect imageRect{};
    CGContextRef context = nullptr;
    const float rowHeight = columnView->GetColumnRowHeight();
    if (err == noErr)
        err = CreateDragImage(column, rowHeight, imageRect, context);
    UInt32 added = 0;
    if (err == noErr) {
        const Boolean all = ColumnRowIsSelected(pressed);
        const float iconSize = columnView->GetRowIconSize();
        for (SInt32 i = 1, n = column->CountItems(); i <= n; i++) {
            ColumnRow* row = column->RowAt(i);
            if ((all ? !ColumnRowIsSelected(row) : row != pressed) || !delegate->AddDragItem(drag, row->item))
                continue;
            SetColumnRowInDrag(row, true);
            added++;
            DrawColumnRow(row, column->GetRowRect(i), iconSize, true, columnView->Browser(), delegate,
                          context);
        }
    }
    CGImageRef image = nullptr;
    if (err == noErr && added > 0) {
        CGContextFlush(context);
        image = CGBitmapContextCreateImage(context);
        if (image == nullptr)
            err = kImageCreationFailed;
    }
    if (err == noErr && added > 0) {
        // The picture's top-left corner keeps its place against the press.
        HIPoint offset{imageRect.origin.x - point.x, imageRect.origin.y - point.y};
        err = SetDragImageWithCGImage(drag, image, &offset, kDragStandardTranslucency);
    }
    if (err != noErr) {
        ReportFailure("DoDrag", err);
        ClearInDrag(column);
    } else if (added > 0) {
        column->dragDataPrepared = false;
        RgnHandle outline = NewRgn();
        const OSStatus result = TrackDrag(drag, &record, outline);
        DisposeRgn(outline);
        if (column->dragDataPrepared)
            delegate->EndDragSend();
        column->dragDataPrepared = false;
        // The rows may have gone while the drag ran.
        if (column->rows != nullptr)
            ClearInDrag(column);
        delegate->DragFinished(drag, result);
    }
    if (image != nullptr)
        CGImageRelease(image);
    if (context != nullptr)
        CGContextRelease(context);
    MyDisposeDrag(drag);
}
