// A column's mouse, wheel, focus and Select All hooks, and the feedback of
// a drag moving over it: each decides which part of the column the event
// concerns and hands the work to the column's operations, its column view
// or the delegate.
#include "listingviews/ColumnView.h"

#include "core/MyNumerics.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyTheme.h"

#include <cmath>

namespace {

// Every click first clears the other columns and focuses this one.
void TakeClick(ColumnViewColumn* column) {
    // Deselecting goes through the column view, so a column that belongs to none skips this step
    // and still takes the focus below.
    if (ColumnView* columnView = ColumnGetColumnView(column))
        columnView->DeselectOtherColumns(column);
    // The focus is asked for only when the column lacks it: SetFocusPart answers a next-part
    // request by letting go of a focus it already holds, so a second request would drop it.
    if (!column->HasFocus())
        column->SetFocus(kControlFocusNextPart);
}

} // namespace

// The resize thumb is tested before the rows, so a press on the thumb never selects or drags a row
// that reaches under it.
OSStatus ColumnViewColumn::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32 clickCount) {
    TakeClick(this);
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    if (MyCGRectContainsPoint(GetResizeThumbRect(), point))
        TrackResizeThumb(point, clickCount);
    else if (RowAtPoint(point, index, row))
        RowMouseDown(index, row, point, modifiers, clickCount);
    else
        EmptyAreaMouseDown(point);
    return noErr;
}

// The selection is settled before the delegate is asked for a menu, so the menu can match what was
// clicked: the row under the pointer, or nothing on the empty area. ClickRow gets 0 for the
// modifiers, so keys held down play no part here.
OSStatus ColumnViewColumn::ContextualMenuClick(HIPoint point) {
    TakeClick(this);
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    if (RowAtPoint(point, index, row))
        ClickRow(index, row, 0, true);
    else
        ClearSelection();
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    MenuRef menu = nullptr;
    // The delegate may agree and still leave the menu null, so both are checked. The menu is
    // released here once ShowContextualMenu returns.
    if (delegate != nullptr && delegate->ContextualMenu(menu) && menu != nullptr) {
        HIPoint global = point;
        ViewToGlobalPoint(global, view);
        ShowContextualMenu(menu, global);
        MyReleaseMenu(menu);
    }
    return noErr;
}

// The click that activates the window is also handled as a click, so a single press is enough to
// select a row in an inactive window.
OSStatus ColumnViewColumn::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    result = kActivateAndHandleClick;
    return noErr;
}

// A positive deltaY lowers the offset. With a range of 0 to 300 and an offset of 40, a deltaY of
// 60 gives -20, which is pinned to 0, and the rows move down by 40.
OSStatus ColumnViewColumn::MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) {
    if (scrollBar != nullptr) {
        float wanted = PinFloat(float(GetControl32BitMinimum(scrollBar)), scrollOffset - float(deltaY),
                                float(GetControl32BitMaximum(scrollBar)));
        if (wanted != scrollOffset) {
            float old = scrollOffset;
            scrollOffset = wanted;
            // The control holds whole numbers while scrollOffset keeps the fraction: an offset of
            // 12.75 shows as 12 on the bar, and the next movement still starts from 12.75.
            SetControl32BitValue(scrollBar, SInt32(std::trunc(wanted)));
            HIRect bounds{};
            GetBounds(bounds);
            // The scroll bar's strip is left out, or its pixels would be shifted along with the
            // rows.
            bounds.size.width -= MyGetThemeMetric(kThemeMetricScrollBarWidth);
            ScrollRect(&bounds, 0, old - wanted);
        }
    }
    // The column view scrolls the columns sideways.
    if (ColumnView* columnView = ColumnGetColumnView(this))
        columnView->MouseWheelMoved(point, deltaX, deltaY);
    return noErr;
}

// One focus part: the next or previous part takes it when the column lacks
// it and lets it go when it has it; a request for the part itself takes it.
OSStatus ColumnViewColumn::SetFocusPart(Boolean, ControlPartCode currentPart, ControlPartCode requestedPart,
                                        ControlPartCode& newPart) {
    // A request for any other part, kControlNoPart included, leaves the column without focus.
    if (requestedPart == kControlFocusNextPart || requestedPart == kControlFocusPrevPart)
        newPart = currentPart != kColumnFocusPart ? kColumnFocusPart : ControlPartCode(kControlNoPart);
    else if (requestedPart == kColumnFocusPart)
        newPart = kColumnFocusPart;
    else
        newPart = kControlNoPart;
    return noErr;
}

Boolean ColumnViewColumn::UpdateCommandStatus(HICommandExtended& command) {
    // HandleCommand tests the same condition, so Select All is enabled exactly when the column
    // would carry it out; change the two together. Otherwise the base class decides.
    if (command.commandID == kHICommandSelectAll && CanSelectAll()) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return MyHIView::UpdateCommandStatus(command);
}

Boolean ColumnViewColumn::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID == kHICommandSelectAll && CanSelectAll()) {
        DoSelectAll();
        return true;
    }
    return MyHIView::HandleCommand(command, modifiers, menuContext);
}

// --- A drag over the column ---------------------------------------------------------------

Boolean ColumnViewColumn::DragEnter(DragRef drag) {
    // Only the kinds of data are judged here; which row or container takes them is decided in
    // DragWithin. The reset to no target gives DragWithin a known state to compare its first
    // answer with.
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    Boolean acceptable = delegate != nullptr && delegate->AreDragFlavorsAcceptable(drag);
    dropAccepted = false;
    dropRow = -1;
    return acceptable;
}

// Asks the row under the pointer first and the column's container second, then touches the display
// only if the answer differs from the last one kept in dropRow and dropAccepted.
void ColumnViewColumn::DragWithin(DragRef drag) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    HIPoint where = GetDragMouseHIPoint(drag);
    GlobalToViewPoint(where, view);
    SInt32 target = -1;
    Boolean accepted = false;
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    Boolean onRow = false;
    if (RowAtPoint(where, index, row)) {
        // While the pointer stays on a row that has accepted, the delegate is not asked again. A
        // row that refused is not remembered, so it is asked at each movement.
        if (index == dropRow && dropAccepted) {
            target = dropRow;
            accepted = true;
            onRow = true;
        } else if (!ColumnRowIsInDrag(row) && delegate != nullptr && delegate->AcceptDrag(drag, row->item)) {
            target = index;
            accepted = true;
            onRow = true;
        }
    }
    // Reached on the empty area, on a row that refused and on a row that is itself being dragged.
    // A target of -1 with accepted true therefore means a drop into the container.
    if (!onRow) {
        target = -1;
        accepted = delegate != nullptr && delegate->AcceptDrag(drag, GetContainer());
    }
    if (accepted == dropAccepted && target == dropRow)
        return;
    dropAccepted = accepted;
    // The old row must lose its mark before dropRow changes, since it is found by that index:
    // going from row 3 to row 5 unmarks 3, then marks 5.
    SetColumnRowDropTarget(RowAt(dropRow), false);
    dropRow = target;
    SetColumnRowDropTarget(RowAt(dropRow), true);
    Redraw();
}

void ColumnViewColumn::DragLeave(DragRef) {
    if (dropAccepted) {
        dropAccepted = false;
        Redraw();
    }
    if (dropRow != -1) {
        // The row is unmarked and its rectangle taken while dropRow still names it; the reset to
        // -1 has to come last.
        SetColumnRowDropTarget(RowAt(dropRow), false);
        SetNeedsDisplayInRect(GetRowRect(dropRow), true);
        dropRow = -1;
    }
    SetArrowCursor();
}
