// How a column turns the pointer into selection: a click on a row (Ctrl
// toggles, Shift extends, a lone folder opens in the next column), a press
// that becomes a click, a double click or a drag, a press below the rows
// that clears or sweeps the selection, the resize thumb's width drag and
// double-click fit, and the finding of rows by name (type-select) and by the
// find text. The selection changes when the button goes up, never on the
// way down, so a drag leaves it as it was.
#include "listingviews/ColumnViewInput.h"

#include "core/MyHostHelpers.h"
#include "core/MyNumerics.h"
#include "core/MyTextHelpers.h"
#include "listingviews/IconView.h"
#include "listingviews/ListView.h"

#include <cmath>
#include <vector>

namespace {

// The pointer must move further than this from the press to start a drag.
constexpr float kDragThreshold = 4.0f;

// The row's index again after the delegate or the mouse ran: 0 when the
// row left the column meanwhile.
SInt32 IndexOfRow(ColumnViewColumn* column, SInt32 index, const ColumnRow* row) {
    if (column->rows == nullptr)
        return 0;
    if (column->RowAt(index) == row)
        return index;
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++)
        if (column->RowAt(i) == row)
            return i;
    return 0;
}

// Closes the open row, and with it the columns to its right.
Boolean CloseRow(ColumnViewColumn* column, ColumnRow* row) {
    if (!ColumnRowIsOpen(row))
        return false;
    SetColumnRowOpen(row, false);
    if (ColumnView* columnView = ColumnGetColumnView(column))
        columnView->CloseColumnsAfter(column);
    return true;
}

// The only selected row, nil unless exactly one is selected.
ColumnRow* SingleSelectedRow(ColumnViewColumn* column) {
    ColumnRow* row = nullptr;
    return column->CountSelected() == 1 && column->GetFirstSelectedRow(row) ? row : nullptr;
}

void ClickRow(ColumnViewColumn* column, SInt32 index, ColumnRow* pressed, UInt32 modifiers, Boolean noOpen) {
    ColumnView* columnView = ColumnGetColumnView(column);
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (columnView == nullptr || pressed == nullptr)
        return;
    columnView->SetPreviewItem(column, 0);
    const Boolean shift = (modifiers & shiftKey) != 0, command = (modifiers & cmdKey) != 0;
    Boolean changed = false;
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++) {
        ColumnRow* row = column->RowAt(i);
        if (shift || command) {
            CloseRow(column, row);
        } else if (row != pressed) {
            changed |= column->DeselectRow(row);
            CloseRow(column, row);
        }
    }
    if (column->CountSelected() == 0) {
        changed |= column->SelectRow(pressed);
    } else if (shift) {
        SInt32 first = 0, last = 0;
        column->GetFirstSelectedIndex(first);
        column->GetLastSelectedIndex(last);
        for (SInt32 i = std::min(first, index), end = std::max(last, index); i <= end; i++)
            changed |= column->SelectRow(column->RowAt(i));
    } else if (command) {
        changed |= ColumnRowIsSelected(pressed) ? column->DeselectRow(pressed) : column->SelectRow(pressed);
    }
    ColumnRow* single = SingleSelectedRow(column);
    if (single == pressed && !noOpen && delegate != nullptr && delegate->IsContainer(pressed->item) &&
        !ColumnRowIsOpen(pressed)) {
        SetColumnRowOpen(pressed, true);
        columnView->OpenColumn(column, pressed->item);
    }
    if (changed)
        column->SelectionDidChange();
    const DataBrowserItemID previewed = single != nullptr && !ColumnRowIsOpen(single) ? single->item : 0;
    columnView->SetPreviewItem(column, previewed);
    columnView->ScrollToColumn(column, single != nullptr && ColumnRowIsOpen(single), previewed != 0, true);
}

// Opens the pressed item first, then the other selected ones in display
// order. The ids are taken before any opens: opening may change the rows.
void OpenClickedItems(ColumnViewColumn* column, const ColumnRow* pressed, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr)
        return;
    std::vector<DataBrowserItemID> items{pressed->item};
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++) {
        ColumnRow* row = column->RowAt(i);
        if (row != pressed && ColumnRowIsSelected(row))
            items.push_back(row->item);
    }
    delegate->BeginOpen(UInt32(column->CountSelected()));
    for (DataBrowserItemID item : items)
        delegate->OpenItem(item, modifiers);
    delegate->EndOpen();
}

void RowMouseDown(ColumnViewColumn* column, SInt32 index, ColumnRow* row, HIPoint point, UInt32 modifiers,
                  UInt32 clickCount) {
    HIPoint now = point;
    MouseTrackingResult result = column->TrackMouseLocation(now);
    index = IndexOfRow(column, index, row);
    if (index == 0)
        return;
    if (result == kMouseTrackingMouseUp) {
        if (clickCount == 1)
            ClickRow(column, index, row, modifiers, false);
        else if (clickCount == 2)
            OpenClickedItems(column, row, modifiers);
        return;
    }
    if (result != kMouseTrackingMouseDragged)
        return;
    while (result == kMouseTrackingMouseDragged) {
        if (std::fabs(now.x - point.x) > kDragThreshold || std::fabs(now.y - point.y) > kDragThreshold) {
            // The drag runs to its end inside; the button is up when it
            // returns, so nothing more is tracked.
            ColumnDoDrag(column, index, row, point);
            return;
        }
        result = column->TrackMouseLocation(now);
        index = IndexOfRow(column, index, row);
        if (index == 0)
            return;
    }
    ClickRow(column, index, row, modifiers, false);
}

// From the row under the pointer (or past the last row) to the last row is
// selected, everything above it not; only the rows that changed are drawn
// again.
void TrackEmptyAreaDrag(ColumnViewColumn* column, HIPoint now) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    MouseTrackingResult result = kMouseTrackingMouseDragged;
    while (result == kMouseTrackingMouseDragged) {
        SInt32 under = 0;
        ColumnRow* row = nullptr;
        const SInt32 n = column->CountItems();
        const SInt32 k = column->RowAtPoint(now, under, row) ? under : n + 1;
        Boolean changed = false;
        for (SInt32 i = 1; i <= n; i++) {
            ColumnRow* r = column->RowAt(i);
            if (i < k ? column->DeselectRow(r) : column->SelectRow(r)) {
                column->SetNeedsDisplayInRect(column->GetRowRect(i), true);
                changed = true;
            }
        }
        if (changed && delegate != nullptr)
            delegate->SelectionChanged();
        result = column->TrackMouseLocation(now);
        if (column->rows == nullptr)
            return;
    }
}

void EmptyAreaMouseDown(ColumnViewColumn* column, HIPoint point) {
    HIPoint now = point;
    MouseTrackingResult result = column->TrackMouseLocation(now);
    if (column->rows == nullptr)
        return;
    if (result == kMouseTrackingMouseUp)
        column->ClearSelection();
    else if (result == kMouseTrackingMouseDragged)
        TrackEmptyAreaDrag(column, now);
}

void TrackResizeDrag(ColumnViewColumn* column, HIPoint point, HIPoint now) {
    const float startWidth = FrameWidth(column);
    MouseTrackingResult result = kMouseTrackingMouseDragged;
    while (result == kMouseTrackingMouseDragged) {
        const float width =
            PinFloat(kColumnMinimumWidth, startWidth + float(now.x - point.x), kColumnMaximumWidth);
        if (width != FrameWidth(column)) {
            SetFrameWidth(column, width);
            if (ColumnView* columnView = ColumnGetColumnView(column))
                columnView->ColumnWidthChanged(column);
        }
        result = column->TrackMouseLocation(now);
        if (column->rows == nullptr)
            return;
    }
}

} // namespace

float FrameWidth(MyHIView* view) {
    HIRect frame{};
    view->GetFrame(frame);
    return float(frame.size.width);
}

void SetFrameWidth(MyHIView* view, float width) {
    HIRect frame{};
    view->GetFrame(frame);
    frame.size.width = width;
    view->SetFrame(frame);
}

void AnimateFrameWidth(MyHIView* view, float to, const std::function<void()>& changed) {
    const float from = FrameWidth(view);
    const float change = to - from;
    const EventTime duration = LogScaleValue(change, 800);
    const EventTime start = GetCurrentEventTime();
    // Paced by the drawing: each step draws the view and flushes the
    // window, and the loop ends at the deadline.
    for (EventTime now = start; now < start + duration; now = GetCurrentEventTime()) {
        SetFrameWidth(view, from + std::trunc(change * float((now - start) / duration)));
        view->SetNeedsDisplay(true);
        changed();
        view->FlushWindow();
    }
    SetFrameWidth(view, to);
    changed();
    view->SetNeedsDisplay(true);
}

namespace {

void TrackResizeThumb(ColumnViewColumn* column, HIPoint point, UInt32 clickCount) {
    HIPoint now = point;
    MouseTrackingResult result = column->TrackMouseLocation(now);
    if (column->rows == nullptr)
        return;
    if (result == kMouseTrackingMouseUp && clickCount == 2) {
        HISize optimal{};
        column->GetOptimalBounds(optimal);
        AnimateFrameWidth(column, float(optimal.width), [column] {
            if (ColumnView* columnView = ColumnGetColumnView(column))
                columnView->ColumnWidthChanged(column);
        });
    } else if (result == kMouseTrackingMouseDragged)
        TrackResizeDrag(column, point, now);
}

Boolean SelectByName(ColumnViewColumn* column, const SafeString& text, SInt32 mode) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    MyDataBrowser* browser = ColumnGetBrowser(column);
    if (delegate == nullptr || browser == nullptr)
        return false;
    DataBrowserItemID best = 0;
    Boolean found = false;
    SafeStr<255> bestName;
    ColumnRow* row = nullptr;
    column->ResetRowCursor();
    while (column->NextRow(row)) {
        SafeStr<255> name;
        delegate->GetNavigationName(row->item, name);
        const SInt32 order = CompareStringsUnicode(name, text);
        const Boolean candidate = mode == kSelectNameAtOrAfter ? order >= 0
                                  : mode == kSelectNameAfter   ? order > 0
                                                               : order < 0;
        if (!candidate)
            continue;
        const SInt32 againstBest = found ? CompareStringsUnicode(name, bestName) : 0;
        // Among equal names the first row wins.
        if (!found || (mode == kSelectNameBefore ? againstBest > 0 : againstBest < 0)) {
            found = true;
            best = row->item;
            bestName.Assign(name);
        }
    }
    if (found)
        browser->RevealItem(best, true);
    return found;
}

Boolean Matches(MyDataBrowserDelegate* delegate, ColumnRow* row, const SafeString& text) {
    return row != nullptr && delegate->MatchesFindText(row->item, text);
}

// The first matching row from `from` to `to` by `step` (1 or -1),
// selected as a contextual click selects: alone, not opened.
Boolean FindBetween(ColumnViewColumn* column, MyDataBrowserDelegate* delegate, const SafeString& text,
                    SInt32 from, SInt32 to, SInt32 step) {
    for (SInt32 i = from; step > 0 ? i <= to : i >= to; i += step) {
        ColumnRow* row = column->RowAt(i);
        if (Matches(delegate, row, text)) {
            column->ClickRow(i, row, 0, true);
            return true;
        }
    }
    return false;
}

Boolean Find(ColumnViewColumn* column, const SafeString& text, Boolean wrap, Boolean selectAll,
             Boolean backwards) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr)
        return false;
    const SInt32 n = column->CountItems();
    if (selectAll) {
        column->DeselectAll();
        column->ForEachItem(SelectIfMatchesProc, const_cast<SafeString*>(&text));
        return column->CountSelected() > 0;
    }
    if (backwards) {
        SInt32 last = 0;
        const Boolean any = column->GetLastSelectedIndex(last);
        const SInt32 start = any ? last : n + 1;
        return FindBetween(column, delegate, text, start - 1, 1, -1) ||
               (wrap && FindBetween(column, delegate, text, n, start + 1, -1));
    }
    SInt32 first = 0;
    const Boolean any = column->GetFirstSelectedIndex(first);
    const SInt32 start = any ? first : 0;
    return FindBetween(column, delegate, text, start + 1, n, 1) ||
           (wrap && FindBetween(column, delegate, text, 1, start - 1, 1));
}

[[maybe_unused]] const bool gSelectionInstalled = [] {
    gColumnViewBehaviours.clickRow = ClickRow;
    gColumnViewBehaviours.rowMouseDown = RowMouseDown;
    gColumnViewBehaviours.emptyAreaMouseDown = EmptyAreaMouseDown;
    gColumnViewBehaviours.trackResizeThumb = TrackResizeThumb;
    gColumnViewBehaviours.selectByName = SelectByName;
    gColumnViewBehaviours.find = Find;
    return true;
}();

} // namespace
