// A column's own operations on its rows: adding, removing, sorting and
// walking them, the selection in bulk, rows to coordinates and the
// column's vertical scrolling; and the making of the column view's panes.
#include "listingviews/ColumnView.h"

#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyTextHelpers.h"
#include "listingviews/IconView.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

float RowsScrollBarWidth() {
    return MyGetThemeMetric(kThemeMetricScrollBarWidth);
}

// A column outside a column view falls back to 20, so row geometry still works with a nonzero
// height.
float RowHeightOf(ColumnViewColumn* column) {
    ColumnView* view = ColumnGetColumnView(column);
    return view != nullptr ? view->GetColumnRowHeight() : 20.0f;
}

// The items of the rows (all, or the selected) as they are now: a walk that
// calls out visits these even when the call changes the rows' flags.
std::vector<DataBrowserItemID> RowItems(ColumnViewColumn* column, Boolean selectedOnly) {
    std::vector<DataBrowserItemID> items;
    // Row numbers start at 1 throughout the column, hence the inclusive upper bound.
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++) {
        ColumnRow* row = column->RowAt(i);
        if (!selectedOnly || ColumnRowIsSelected(row))
            items.push_back(ColumnRowItem(row));
    }
    return items;
}

} // namespace

// --- Adding, removing, sorting ---------------------------------------------------------

OSStatus ColumnViewColumn::AddItems(UInt32 count, const DataBrowserItemID* items) {
    // The array may be missing if making it failed. CountItems reads that state as an empty
    // column, but nothing can be added to it.
    if (rows == nullptr)
        return memFullErr;
    // New records gather in an array of their own and join rows in a single append, so a failure
    // halfway never leaves some of the items added.
    HandleArray added = nullptr;
    OSStatus err = NewHandleArray(added, sizeof(ColumnRow*));
    if (err != noErr)
        return err;
    for (UInt32 i = 1; i <= count && err == noErr; i++) {
        ColumnRow* row = nullptr;
        err = NewColumnRow(GetItemIDAt(items, i), row);
        if (err == noErr) {
            err = HandleArrayAppend(added, &row);
            // This record never got into added, so the clean-up loop below would miss it.
            if (err != noErr)
                DisposeColumnRow(row);
        }
    }
    if (err == noErr)
        err = HandleArrayAppendArray(rows, added);
    if (err != noErr) {
        // The rows stay as they were: the records made so far go.
        for (UInt32 i = 1, n = HandleArrayCount(added); i <= n; i++) {
            ColumnRow* row = nullptr;
            HandleArrayGet(added, i, &row);
            DisposeColumnRow(row);
        }
        DisposeHandleArray(added);
        return err;
    }
    // Only the array of pointers goes here; the records themselves now belong to rows.
    DisposeHandleArray(added);
    // The append put the new rows at the end, so sorting comes before the accessible rows are
    // rebuilt and the column is drawn. The delegate hears last, when the column is consistent
    // again.
    Sort();
    UpdateScrollBar();
    UpdateAccessibleRows();
    Redraw();
    if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
        delegate->ItemsChanged();
    return noErr;
}

// Items are handled one at a time, and an ID the column does not list is skipped. The closing
// updates and ItemsChanged run once for the whole batch.
void ColumnViewColumn::RemoveItems(UInt32 count, const DataBrowserItemID* items) {
    ColumnView* columnView = ColumnGetColumnView(this);
    for (UInt32 k = 1; k <= count; k++) {
        DataBrowserItemID item = GetItemIDAt(items, k);
        SInt32 index = 0;
        ColumnRow* row = nullptr;
        if (!FindItem(item, index, row))
            continue;
        // The columns the row opened go before anyone hears of the removal.
        if (ColumnRowIsOpen(row)) {
            SetColumnRowOpen(row, false);
            if (columnView != nullptr)
                columnView->CloseColumnsAfter(this);
        }
        // The column view and then the delegate are told while the row is still listed, so either
        // can still find it in the column.
        if (columnView != nullptr)
            columnView->ItemRemoved(this, item);
        if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
            delegate->ItemRemoved(item);
        // Found again: the hooks may have changed the rows.
        if (FindItem(item, index, row) && row != nullptr) {
            HandleArrayDelete(rows, UInt32(index));
            DisposeColumnRow(row);
        }
    }
    UpdateAccessibleRows();
    Redraw();
    if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
        delegate->ItemsChanged();
}

void ColumnViewColumn::RemoveAll() {
    ColumnView* columnView = ColumnGetColumnView(this);
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    if (rows != nullptr) {
        // Taken out first, so that nothing a hook does reaches a freed row.
        HandleArray gone = rows;
        rows = nullptr;
        // A fresh empty array takes its place before the hooks run, so one that asks the column
        // for its rows finds none, and one that adds items adds them to the new array.
        NewHandleArray(rows, sizeof(ColumnRow*));
        for (UInt32 i = 1, n = HandleArrayCount(gone); i <= n; i++) {
            ColumnRow* row = nullptr;
            HandleArrayGet(gone, i, &row);
            // The ID is read before the hooks run, and the record is freed only after both have
            // been told.
            DataBrowserItemID item = ColumnRowItem(row);
            if (columnView != nullptr)
                columnView->ItemRemoved(this, item);
            if (delegate != nullptr)
                delegate->ItemRemoved(item);
            DisposeColumnRow(row);
        }
        DisposeHandleArray(gone);
    }
    // Cursor, offset and bar all refer to rows that are gone, so they return to the top before the
    // bar's range is worked out anew.
    rowCursor = 0;
    scrollOffset = 0;
    if (scrollBar != nullptr)
        SetControl32BitValue(scrollBar, 0);
    UpdateScrollBar();
    UpdateAccessibleRows();
    Redraw();
    if (delegate != nullptr)
        delegate->ItemsChanged();
}

// Which items or property changed is ignored: a change may alter a name and so the order, so the
// whole column is sorted again. The number of rows stays the same, so the scroll bar's range needs
// no update.
void ColumnViewColumn::UpdateItems(DataBrowserPropertyID, UInt32, const DataBrowserItemID*) {
    Sort();
    UpdateAccessibleRows();
    Redraw();
}

void ColumnViewColumn::UpdateItem(DataBrowserPropertyID) {
    Sort();
    UpdateAccessibleRows();
    Redraw();
}

// Builds a key for each row's name, sorts pairs of key and pointer, then writes the pointers back.
// The records do not move, so a ColumnRow pointer held elsewhere stays good while its row number
// may change.
void ColumnViewColumn::Sort() {
    SInt32 n = CountItems();
    if (n < 2)
        return;
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    std::vector<std::pair<std::string, ColumnRow*>> keyed;
    try {
        keyed.reserve(size_t(n));
    } catch (const std::bad_alloc&) {
        // Without room for the keys the rows simply keep their present order.
        ReportFailure("ColumnViewColumn.Sort", memFullErr);
        return;
    }
    // Each name asked once and collated once: the order is that of
    // CompareStringsUnicode (case ignored, digit runs by value).
    for (SInt32 i = 1; i <= n; i++) {
        ColumnRow* row = RowAt(i);
        SafeStr<255> name;
        if (delegate != nullptr)
            delegate->GetNavigationName(row->item, name);
        keyed.emplace_back(UnicodeSortKey(name), row);
    }
    // Only the keys are compared, and std::sort is not stable, so rows with equal keys may change
    // places from one sort to the next.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (SInt32 i = 1; i <= n; i++)
        HandleArraySet(rows, UInt32(i), &keyed[size_t(i - 1)].second);
}

// --- Walks and queries -----------------------------------------------------------------

void ColumnViewColumn::ForEachItem(BrowserItemProc proc, void* context) {
    MyDataBrowser* browser = ColumnGetBrowser(this);
    for (DataBrowserItemID item : RowItems(this, false))
        proc(browser, item, context);
}

void ColumnViewColumn::ForEachSelected(BrowserItemProc proc, void* context) {
    MyDataBrowser* browser = ColumnGetBrowser(this);
    for (DataBrowserItemID item : RowItems(this, true))
        proc(browser, item, context);
}

Boolean ColumnViewColumn::GetFirstSelected(DataBrowserItemID& item) {
    ColumnRow* row = nullptr;
    if (!GetFirstSelectedRow(row))
        return false;
    item = row->item;
    return true;
}

Boolean ColumnViewColumn::GetLastSelected(DataBrowserItemID& item) {
    SInt32 index = 0;
    if (!GetLastSelectedIndex(index))
        return false;
    item = RowAt(index)->item;
    return true;
}

// The item given only has to be listed here; what comes back is the column's first selected item,
// which may be a different one. With nothing selected the answer is false.
Boolean ColumnViewColumn::GetSelectedIfListed(DataBrowserItemID item, DataBrowserItemID& selected) {
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    return FindItem(item, index, row) && GetFirstSelected(selected);
}

Boolean ColumnViewColumn::GetFirstSelectedRow(ColumnRow*& row) {
    SInt32 index = 0;
    if (!GetFirstSelectedIndex(index))
        return false;
    row = RowAt(index);
    return true;
}

Boolean ColumnViewColumn::GetFirstSelectedIndex(SInt32& index) {
    for (SInt32 i = 1, n = CountItems(); i <= n; i++)
        if (ColumnRowIsSelected(RowAt(i))) {
            index = i;
            return true;
        }
    return false;
}

// Walks from the end, so the first hit is the last selected row.
Boolean ColumnViewColumn::GetLastSelectedIndex(SInt32& index) {
    for (SInt32 i = CountItems(); i >= 1; i--)
        if (ColumnRowIsSelected(RowAt(i))) {
            index = i;
            return true;
        }
    return false;
}

// A linear search giving the first match and its number counted from 1. When the item is not
// listed, index and row keep what the caller put in them, so the result must be tested first.
Boolean ColumnViewColumn::FindItem(DataBrowserItemID item, SInt32& index, ColumnRow*& row) {
    for (SInt32 i = 1, n = CountItems(); i <= n; i++) {
        ColumnRow* r = RowAt(i);
        if (r->item == item) {
            index = i;
            row = r;
            return true;
        }
    }
    return false;
}

// A missing array counts as 0, so loops bounded by this count never touch it.
SInt32 ColumnViewColumn::CountItems() {
    return rows != nullptr ? SInt32(HandleArrayCount(rows)) : 0;
}

SInt32 ColumnViewColumn::CountSelected() {
    SInt32 selected = 0;
    for (SInt32 i = 1, n = CountItems(); i <= n; i++)
        if (ColumnRowIsSelected(RowAt(i)))
            selected++;
    return selected;
}

DataBrowserItemID ColumnViewColumn::GetContainer() {
    return container;
}

// Zero is the place before row 1, so the next NextRow gives the first row.
void ColumnViewColumn::ResetRowCursor() {
    rowCursor = 0;
}

// With 3 rows, calls after a reset give rows 1, 2 and 3; the fourth moves the cursor to 4 and
// returns false, as does each later call while the count stays 3. Rows added meanwhile can bring
// the cursor back in range.
Boolean ColumnViewColumn::NextRow(ColumnRow*& row) {
    // Past the end the cursor stays past it, until the next reset.
    if (rowCursor <= CountItems())
        rowCursor++;
    if (rowCursor < 1 || rowCursor > CountItems())
        return false;
    row = RowAt(rowCursor);
    return true;
}

// Fills the caller's handle with the selected IDs, 4 bytes each, so 3 selected rows make it 12
// bytes. A null handle gives a count of 0.
void ColumnViewColumn::GetSelectedItems(Handle items, UInt32& count) {
    count = 0;
    if (items == nullptr)
        return;
    UInt32 wanted = UInt32(CountSelected());
    SetHandleSize(items, Size(wanted) * 4);
    // The size is checked as well as the error, since writing into a handle that did not grow
    // would run past its end. On failure the caller gets an empty handle and a count of 0.
    if (MemError() != noErr || GetHandleSize(items) != Size(wanted) * 4) {
        SetHandleSize(items, 0);
        return;
    }
    UInt32 k = 0;
    for (SInt32 i = 1, n = CountItems(); i <= n; i++)
        if (ColumnRowIsSelected(RowAt(i)))
            SetItemIDAt(RowAt(i)->item, *items, ++k);
    count = k;
}

// --- Selection in bulk ----------------------------------------------------------------

void ColumnViewColumn::CloseContainer(DataBrowserItemID item) {
    // An item not listed changes nothing. Otherwise the row loses its open mark before the columns
    // to its right are closed.
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    if (!FindItem(item, index, row))
        return;
    SetColumnRowOpen(row, false);
    Redraw();
    if (ColumnView* columnView = ColumnGetColumnView(this))
        columnView->CloseColumnsAfter(this);
}

void ColumnViewColumn::SelectAll() {
    ColumnView* columnView = ColumnGetColumnView(this);
    SInt32 n = CountItems();
    // With several rows about to be selected, no single container's contents can stay shown, so
    // the open row is closed and the delegate told. A lone row keeps its columns.
    if (n > 1) {
        for (SInt32 i = 1; i <= n; i++) {
            ColumnRow* row = RowAt(i);
            if (ColumnRowIsOpen(row)) {
                DataBrowserItemID item = row->item;
                SetColumnRowOpen(row, false);
                if (columnView != nullptr)
                    columnView->CloseColumnsAfter(this);
                if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
                    delegate->ContainerClosed(item);
                // Stops after one open row, since closing it already takes away the columns after
                // this one.
                break;
            }
        }
    }
    // The flag gathers the changes so that SelectionDidChange is called once at most. The loop
    // asks for the count on each pass, so it stays within the rows if that count changes.
    Boolean changed = false;
    for (SInt32 i = 1; i <= CountItems(); i++)
        changed |= SelectRow(RowAt(i));
    if (changed)
        SelectionDidChange();
    ColumnRow* only = nullptr;
    DataBrowserItemID preview = 0;
    // A preview is asked for only when exactly one row is selected and it is not open, since an
    // open row already has a column beside it. In other cases 0 is passed.
    if (CountSelected() == 1 && GetFirstSelectedRow(only) && !ColumnRowIsOpen(only))
        preview = only->item;
    if (columnView != nullptr)
        columnView->SetPreviewItem(this, preview);
}

void ColumnViewColumn::DeselectAll() {
    Boolean changed = false, anyOpen = false;
    for (SInt32 i = 1; i <= CountItems(); i++) {
        ColumnRow* row = RowAt(i);
        // Open rows are noted before being deselected. If there is one, the preview call below is
        // skipped, because its column is still showing.
        anyOpen |= ColumnRowIsOpen(row);
        changed |= DeselectRow(row);
    }
    if (changed)
        SelectionDidChange();
    if (!anyOpen)
        if (ColumnView* columnView = ColumnGetColumnView(this))
            columnView->SetPreviewItem(this, 0);
}

// Unlike DeselectAll, this leaves the column view's preview alone whether or not a row is open.
void ColumnViewColumn::ClearSelection() {
    Boolean changed = false;
    for (SInt32 i = 1; i <= CountItems(); i++)
        changed |= DeselectRow(RowAt(i));
    if (changed)
        SelectionDidChange();
}

// False for an empty column and for one whose rows are all selected, as there would be nothing
// left to select.
Boolean ColumnViewColumn::CanSelectAll() {
    SInt32 n = CountItems();
    return n > 0 && CountSelected() < n;
}

void ColumnViewColumn::DoSelectAll() {
    SelectAll();
}

// --- Rows and coordinates ---------------------------------------------------------------

Boolean ColumnViewColumn::RowAtPoint(HIPoint point, SInt32& index, ColumnRow*& row) {
    // Tests each row's rectangle as it lies on screen. With rows 20 high and an offset of 30, row
    // 2 spans -10 to 10, so a point 5 below the top hits row 2. The strip under the scroll bar
    // belongs to no row, and a miss leaves index and row untouched.
    HIRect bounds{};
    GetBounds(bounds);
    float h = RowHeightOf(this);
    float width = float(bounds.size.width) - RowsScrollBarWidth();
    for (SInt32 i = 1, n = CountItems(); i <= n; i++) {
        CGRect rect = MakeCGRect(float(bounds.origin.x),
                                 float(bounds.origin.y) - scrollOffset + float(i - 1) * h, width, h);
        if (MyCGRectContainsPoint(rect, point)) {
            index = i;
            row = RowAt(i);
            return true;
        }
    }
    return false;
}

// The offset is already taken off: with rows 20 high and an offset of 30, row 4 starts at 60 - 30
// = 30. The number is not checked against the rows, and the result may lie outside the visible
// part.
HIRect ColumnViewColumn::GetRowRect(SInt32 index) {
    HIRect bounds{};
    GetBounds(bounds);
    float h = RowHeightOf(this);
    return MakeCGRect(0, float(index - 1) * h - scrollOffset, float(bounds.size.width) - RowsScrollBarWidth(), h);
}

// Sits in the bottom right corner at the image's own size; without the image the rectangle is
// empty.
HIRect ColumnViewColumn::GetResizeThumbRect() {
    HIRect bounds{};
    GetBounds(bounds);
    CGSize size = GetColumnViewImageSize(kColumnResizeThumbImage);
    return MakeCGRect(float(bounds.origin.x + bounds.size.width - size.width),
                      float(bounds.origin.y + bounds.size.height - size.height), float(size.width),
                      float(size.height));
}

void ColumnViewColumn::RevealItem(DataBrowserItemID item) {
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    if (FindItem(item, index, row))
        ScrollToRow(index);
}

// Scrolls just far enough to show the row. Both rectangles are in content coordinates, which is
// why the offset is added to the visible part here while RowAtPoint subtracts it from the rows.
void ColumnViewColumn::ScrollToRow(SInt32 index) {
    if (scrollBar == nullptr)
        return;
    HIRect bounds{};
    GetBounds(bounds);
    float h = RowHeightOf(this);
    float width = float(bounds.size.width) - RowsScrollBarWidth();
    CGRect visible = MakeCGRect(float(bounds.origin.x), float(bounds.origin.y) + scrollOffset, width,
                                float(bounds.size.height));
    CGRect rowRect = MakeCGRect(float(bounds.origin.x), float(index - 1) * h, width, h);
    if (MyCGRectContainsRect(visible, rowRect))
        return;
    float top = float(rowRect.origin.y);
    // A row above the view is brought to its top, one below to its bottom. With rows 20 high and a
    // view of 100 at offset 0, row 8 starts at 140 and gives 140 + 20 - 100 = 60; from there row 3
    // starts at 40 and gives 40.
    float target = top <= float(visible.origin.y) ? top : top + h - float(visible.size.height);
    // Held within the bar's range, so the range has to be current: AddItems runs UpdateScrollBar
    // before anything can scroll to a new row.
    target =
        PinFloat(float(GetControl32BitMinimum(scrollBar)), target, float(GetControl32BitMaximum(scrollBar)));
    if (target == scrollOffset)
        return;
    scrollOffset = target;
    // The control takes whole numbers only, while scrollOffset keeps any fraction.
    SetControl32BitValue(scrollBar, SInt32(std::trunc(target)));
    Redraw();
}

void ColumnViewColumn::UpdateScrollBar() {
    if (scrollBar == nullptr)
        return;
    HIRect frame{};
    GetFrame(frame);
    float h = float(frame.size.height);
    // The range is what does not fit: 30 rows of 20 in a height of 450 leave 150, while 10 rows
    // would give -250 and are held at 0, so a short column does not scroll.
    float maximum = std::max(0.0f, float(CountItems()) * RowHeightOf(this) - h);
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, SInt32(std::trunc(maximum)));
    // The view size is also the distance ScrollBarPartTarget moves for a page.
    SetControlViewSize(scrollBar, SInt32(std::trunc(h)));
}

// Works out where a press on a part of the bar leads, without moving anything. From offset 10 an
// arrow step of 20 upwards gives -10, which is pinned to a minimum of 0. An unknown part keeps the
// offset, subject to the same limits.
float ScrollBarPartTarget(ControlRef bar, float offset, ControlPartCode part, float arrowStep) {
    float wanted = offset;
    switch (part) {
    case kControlUpButtonPart:
        wanted -= arrowStep;
        break;
    case kControlDownButtonPart:
        wanted += arrowStep;
        break;
    case kControlPageUpPart:
        wanted -= float(GetControlViewSize(bar));
        break;
    case kControlPageDownPart:
        wanted += float(GetControlViewSize(bar));
        break;
    case kControlIndicatorPart:
        // While the indicator is dragged the control already carries the new value, so it replaces
        // the offset instead of adding to it.
        wanted = float(GetControl32BitValue(bar));
        break;
    default:
        break;
    }
    return PinFloat(float(GetControl32BitMinimum(bar)), wanted, float(GetControl32BitMaximum(bar)));
}

void ColumnViewColumn::ScrollBarAction(ControlPartCode part) {
    if (scrollBar == nullptr)
        return;
    float wanted = ScrollBarPartTarget(scrollBar, scrollOffset, part, kColumnScrollStep);
    // At either end of the range a press changes nothing, so no drawing is done.
    if (wanted == scrollOffset)
        return;
    float old = scrollOffset;
    scrollOffset = wanted;
    SetControl32BitValue(scrollBar, SInt32(std::trunc(wanted)));
    HIRect bounds{};
    GetBounds(bounds);
    // The bar's width is left out so that only the rows are shifted, not the bar beside them.
    bounds.size.width -= RowsScrollBarWidth();
    // The shift is the old offset less the new: going from 40 to 60 gives -20, moving the rows up.
    ScrollRect(&bounds, 0, old - wanted);
}

// --- Keyboard moves between columns ------------------------------------------------------

void ColumnViewColumn::EnterColumn() {
    SetFocus(kControlFocusNextPart);
    ColumnRow* first = RowAt(1);
    // SelectionDidChange follows only if the first row was not selected already, so entering again
    // sends no needless notice.
    if (SelectRow(first))
        SelectionDidChange();
    ColumnView* columnView = ColumnGetColumnView(this);
    if (columnView != nullptr)
        columnView->SetPreviewItem(this, ColumnRowItem(first));
    // Entering always lands on row 1, so a column left scrolled down goes back to the bar's
    // minimum to make that row visible.
    if (scrollBar != nullptr && scrollOffset != float(GetControl32BitMinimum(scrollBar))) {
        scrollOffset = float(GetControl32BitMinimum(scrollBar));
        SetControl32BitValue(scrollBar, SInt32(scrollOffset));
        Redraw();
    }
    if (columnView != nullptr)
        columnView->ScrollToColumn(this, false, first != nullptr, true);
}

// An item not listed here still leaves the column focused and scrolled into view; only the
// selection stays as it was.
void ColumnViewColumn::FocusAndSelect(DataBrowserItemID item) {
    SetFocus(kControlFocusNextPart);
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    if (FindItem(item, index, row) && SelectRow(row))
        SelectionDidChange();
    if (ColumnView* columnView = ColumnGetColumnView(this))
        columnView->ScrollToColumn(this, false, false, true);
}

// --- Making the panes -------------------------------------------------------------------

namespace {

// Makes a column or a preview pane through the toolkit. The item ID travels inside the pointer
// value of the event parameter, which is never followed as an address; GetColumnItemParam turns it
// back into an ID.
template <class Pane> OSStatus NewPane(CFStringRef classID, DataBrowserItemID item, Pane*& pane) {
    EventRef event = nullptr;
    OSStatus err = CreateViewInitEvent(kColumnItemParam, reinterpret_cast<void*>(uintptr_t(item)), event);
    if (err != noErr)
        return err;
    HIObjectRef object = nullptr;
    err = HIObjectCreate(classID, event, &object);
    ReleaseEvent(event);
    if (err != noErr)
        return err;
    // HIObjectDynamicCast returns an untyped pointer, and the constructors hand over a
    // MyHIViewBase, so it must be cast to that base first. The dynamic_cast then gives null if the
    // object is not a Pane, as when a preview hook makes some other class.
    auto* made = dynamic_cast<Pane*>(static_cast<MyHIViewBase*>(HIObjectDynamicCast(object, classID)));
    if (made == nullptr) {
        // The reference from HIObjectCreate has not been passed on, so it is released here; pane
        // stays as the caller set it.
        CFRelease(object);
        return paramErr;
    }
    pane = made;
    return noErr;
}

} // namespace

// The receiving end of NewPane, called while a pane initializes. Without the parameter item is
// left alone and the error goes back to the caller.
OSStatus GetColumnItemParam(EventRef event, DataBrowserItemID& item) {
    void* given = nullptr;
    OSStatus err =
        GetEventParameter(event, kColumnItemParam, typeVoidPtr, nullptr, sizeof given, nullptr, &given);
    if (err == noErr)
        item = DataBrowserItemID(reinterpret_cast<uintptr_t>(given));
    return err;
}

OSStatus NewColumnViewColumn(DataBrowserItemID container, ColumnViewColumn*& column) {
    return NewPane(kColumnViewColumnClassID, container, column);
}

OSStatus NewColumnViewPreview(DataBrowserItemID item, ColumnViewPreviewPane*& preview) {
    return NewPane(kColumnViewPreviewClassID, item, preview);
}

// The bar is the column's subview: a bar whose column is gone does nothing.
void ColumnScrollBarActionProc(ControlRef control, ControlPartCode part) {
    if (ColumnViewColumn* column = ColumnViewColumnFromView(HIViewGetSuperview(control)))
        column->ScrollBarAction(part);
}
