// How the column view answers the browser's operations: it keeps no items
// of its own, so each operation finds the column concerned (the one listing
// the item's parent, or the container's contents) and asks it.
#include "listingviews/ColumnView.h"

#include "CoreFoundation/CFDictionary.h"
#include "core/MyMemory.h"
#include "listingviews/MyDataBrowserRoutines.h"

namespace {

// The column of a container, nil when no column lists it.
ColumnViewColumn* ColumnOf(ColumnView* view, DataBrowserItemID container, SInt32* index = nullptr) {
    SInt32 i = 0;
    ColumnViewColumn* column = nullptr;
    // On failure the caller's index is left untouched, so callers test the returned column before
    // they use it.
    if (!view->FindColumnOfContainer(container, i, column))
        return nullptr;
    if (index != nullptr)
        *index = i;
    return column;
}

// The row of an item in the column listing its parent.
ColumnRow* RowOf(ColumnView* view, DataBrowserItemID item) {
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    return view->FindItemRow(item, index, row) ? row : nullptr;
}

// The column starts as nil, so callers have to be ready for a nil answer when no column is active.
ColumnViewColumn* ActiveColumn(ColumnView* view) {
    SInt32 index = 0;
    ColumnViewColumn* column = nullptr;
    view->GetActiveColumn(index, column);
    return column;
}

} // namespace

// Columns are numbered from 1 up to and including CountColumns(). Only rows held by a column are
// counted: columns of 5, 3 and 2 rows give 10, whatever unopened containers may hold.
UInt32 ColumnView::CountItems() {
    UInt32 sum = 0;
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++)
        sum += UInt32(ColumnAt(i)->CountItems());
    return sum;
}

// Adds up the selected rows of every column, so the result can be larger than what
// GetSelectedItems returns, which asks at most the last two.
UInt32 ColumnView::CountSelected() {
    UInt32 sum = 0;
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++)
        sum += UInt32(ColumnAt(i)->CountSelected());
    return sum;
}

Boolean ColumnView::IsSelected(DataBrowserItemID item) {
    // RowOf gives nil for an item no column lists, and ColumnRowIsSelected reads nil as false, so
    // such an item counts as not selected.
    return ColumnRowIsSelected(RowOf(this, item));
}

// The answer comes from the column's rows, not from the delegate: 0 means either an empty
// container or one that no column lists.
UInt32 ColumnView::CountChildren(DataBrowserItemID container) {
    ColumnViewColumn* column = ColumnOf(this, container);
    return column != nullptr ? UInt32(column->CountItems()) : 0;
}

UInt32 ColumnView::CountSelectedChildren(DataBrowserItemID container) {
    ColumnViewColumn* column = ColumnOf(this, container);
    return column != nullptr ? UInt32(column->CountSelected()) : 0;
}

// Works on the active column alone; selections in the other columns are not touched from here.
void ColumnView::SelectAll() {
    if (ColumnViewColumn* column = ActiveColumn(this))
        column->SelectAll();
}

void ColumnView::DeselectAll() {
    if (ColumnViewColumn* column = ActiveColumn(this))
        column->DeselectAll();
}

namespace {

// Selects as a click in the column listing the item's parent would, without
// opening a container.
void ClickItem(ColumnView* view, DataBrowserItemID item, UInt32 modifiers) {
    // A row is found through its parent's column, and only the delegate knows the parent, so
    // without a delegate nothing is clicked.
    MyDataBrowserDelegate* delegate = view->Delegate();
    if (delegate == nullptr)
        return;
    ColumnViewColumn* column = ColumnOf(view, delegate->GetParent(item));
    SInt32 index = 0;
    ColumnRow* row = nullptr;
    // The final true is ClickRow's noOpen argument.
    if (column != nullptr && column->FindItem(item, index, row))
        column->ClickRow(index, row, modifiers, true);
}

} // namespace

void ColumnView::SelectOnly(DataBrowserItemID item) {
    ClickItem(this, item, 0);
}

// The command key stands in for the modifier of a real click, so the column's click handling
// decides what becomes of rows already selected.
void ColumnView::AddToSelection(DataBrowserItemID item) {
    ClickItem(this, item, cmdKey);
}

// Unlike the two selecting methods this does not go through a click: it changes the row's record
// directly and then does the reporting itself. An item that is not listed or not selected causes
// no notifications.
void ColumnView::Deselect(DataBrowserItemID item) {
    ColumnRow* row = RowOf(this, item);
    if (!ColumnRowIsSelected(row))
        return;
    // The flag is cleared first because UpdateAccessibleSelection reads it from the row, and a
    // delegate that asks IsSelected during its callback should get the new answer.
    SetColumnRowSelected(row, false);
    ColumnViewColumn* column = ColumnOf(this, GetParent(item));
    if (column != nullptr)
        column->UpdateAccessibleSelection(row);
    if (MyDataBrowserDelegate* delegate = Delegate()) {
        delegate->ItemDeselected(item);
        delegate->SelectionChanged();
    }
    SetNeedsDisplay(true);
    // The row is drawn by its column.
    if (column != nullptr)
        column->Redraw();
}

// The selection normally lies in the last column. When that has none, the column before it is
// asked, since the row opened into the last column is there.
void ColumnView::GetSelectedItems(Handle items, UInt32& count) {
    SInt32 n = CountColumns();
    LastColumn()->GetSelectedItems(items, count);
    if (count == 0 && n > 1)
        ColumnAt(n - 1)->GetSelectedItems(items, count);
}

// With nothing selected in the last column, the container it lists stands for the selection. If
// the columns list 0, 7 and 12 and the third has no selected row, the item is 12. A lone root
// column with no selection gives false.
Boolean ColumnView::GetFirstSelected(DataBrowserItemID& item) {
    ColumnViewColumn* last = LastColumn();
    if (last->GetFirstSelected(item))
        return true;
    if (CountColumns() > 1) {
        item = last->GetContainer();
        return true;
    }
    return false;
}

// Falls back to the same container as GetFirstSelected, so both ends of an empty last column's
// selection are one item.
Boolean ColumnView::GetLastSelected(DataBrowserItemID& item) {
    ColumnViewColumn* last = LastColumn();
    if (last->GetLastSelected(item))
        return true;
    if (CountColumns() > 1) {
        item = last->GetContainer();
        return true;
    }
    return false;
}

// Only the last column is asked, with no fallback to the container as in GetFirstSelected.
Boolean ColumnView::GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) {
    return LastColumn()->GetSelectedIfListed(item, next);
}

// The item's ancestors are not opened: an item whose parent no column shows
// is not revealed.
void ColumnView::RevealItem(DataBrowserItemID item, Boolean select) {
    // Selecting comes first, and the column is looked up only afterwards, so the pointer used
    // below reflects the columns as the click left them.
    if (select)
        SelectOnly(item);
    MyDataBrowserDelegate* delegate = Delegate();
    ColumnViewColumn* column = delegate != nullptr ? ColumnOf(this, delegate->GetParent(item)) : nullptr;
    if (column == nullptr)
        return;
    // The column is brought into view before the row is scrolled to within it.
    ScrollToColumn(column, true, true, true);
    column->RevealItem(item);
}

Boolean ColumnView::IsContainerOpen(DataBrowserItemID container) {
    return ColumnRowIsOpen(RowOf(this, container));
}

// Prefers a selected container that is open, otherwise the container of the active column. If that
// column lists 7 and its first selected row is 12, the result is 12 when 12 is an open container
// and 7 when it is not. With no active column it is 0.
DataBrowserItemID ColumnView::GetTargetContainer() {
    ColumnViewColumn* column = ActiveColumn(this);
    if (column == nullptr)
        return 0;
    DataBrowserItemID selected = 0;
    if (column->GetFirstSelected(selected) && IsContainer(selected) && IsContainerOpen(selected))
        return selected;
    return column->GetContainer();
}

Boolean ColumnView::IsContainer(DataBrowserItemID item) {
    MyDataBrowserDelegate* delegate = Delegate();
    return delegate != nullptr && delegate->IsContainer(item);
}

// Without a delegate the answer is 0, the same number RemoveAll uses for the top level.
DataBrowserItemID ColumnView::GetParent(DataBrowserItemID item) {
    MyDataBrowserDelegate* delegate = Delegate();
    return delegate != nullptr ? delegate->GetParent(item) : 0;
}

// Items can only be added to a container that a column lists. For any other the error is returned
// and nothing is kept for later.
OSStatus ColumnView::AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    ColumnViewColumn* column = ColumnOf(this, container);
    if (column == nullptr)
        return errDataBrowserItemNotFound;
    return column->AddItems(count, items);
}

void ColumnView::RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    if (ColumnViewColumn* column = ColumnOf(this, container))
        column->RemoveItems(count, items);
}

void ColumnView::RemoveChildren(DataBrowserItemID container) {
    SInt32 index = 0;
    ColumnViewColumn* column = ColumnOf(this, container, &index);
    if (column == nullptr)
        return;
    // The columns to the right show what was opened from this one, so they go before its rows do;
    // otherwise they would outlast the items they came from.
    RemoveColumnsAfter(index);
    column->RemoveAll();
    UpdateScrollRange();
    SetNeedsDisplay(true);
}

void ColumnView::RemoveAll() {
    RemoveChildren(0);
    // The view's own offset and the bar's value are reset together so that they agree before the
    // columns are laid out again.
    scrollOffset = 0;
    if (scrollBar != nullptr)
        SetControl32BitValue(scrollBar, 0);
    LayoutColumns();
    LayoutPreview();
    UpdateScrollRange();
}

Boolean ColumnView::ItemExists(DataBrowserItemID item) {
    return RowOf(this, item) != nullptr;
}

void ColumnView::UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                             const DataBrowserItemID* items) {
    if (ColumnViewColumn* column = ColumnOf(this, container))
        column->UpdateItems(property, count, items);
    // The preview is refreshed even if no column lists the container, because it is matched by
    // item alone.
    if (preview == nullptr)
        return;
    DataBrowserItemID shown = preview->GetItem();
    // Item arrays are read from 1 to count, as in GetColumnPath.
    for (UInt32 k = 1; k <= count; k++)
        if (GetItemIDAt(items, k) == shown)
            preview->SetNeedsDisplay(true);
}

void ColumnView::UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property) {
    // kDataBrowserItemNoProperty passes this test and the one below, so it refreshes both rows and
    // preview. A property named in neither test does nothing.
    if (property == kDataBrowserItemNoProperty || property == kDataBrowserItemSelfIdentityProperty) {
        SInt32 index = 0;
        // Starts at the container's own column and runs to the last, so the columns opened from it
        // are refreshed too.
        if (ColumnOf(this, container, &index) != nullptr)
            for (SInt32 i = index, n = CountColumns(); i <= n; i++)
                ColumnAt(i)->UpdateItem(property);
    }
    if ((property == kDataBrowserItemNoProperty || property == kDataBrowserColumnViewPreviewProperty) &&
        preview != nullptr && preview->GetItem() != 0)
        preview->SetNeedsDisplay(true);
}

void ColumnView::ForEachItem(BrowserItemProc proc, void* context) {
    // The column count is read again on each pass, so a callback that closes columns cannot make
    // the loop run past the last one.
    for (SInt32 i = 1; i <= CountColumns(); i++)
        ColumnAt(i)->ForEachItem(proc, context);
}

void ColumnView::ForEachSelected(BrowserItemProc proc, void* context) {
    for (SInt32 i = 1; i <= CountColumns(); i++)
        ColumnAt(i)->ForEachSelected(proc, context);
}

// Visits the container's column and all those to its right. Descendants inside containers that are
// not open have no column and are not visited.
void ColumnView::ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    SInt32 index = 0;
    if (ColumnOf(this, container, &index) == nullptr)
        return;
    for (SInt32 i = index; i <= CountColumns(); i++)
        ColumnAt(i)->ForEachItem(proc, context);
}

void ColumnView::ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    if (ColumnViewColumn* column = ColumnOf(this, container))
        column->ForEachItem(proc, context);
}

void ColumnView::ForEachOpenContainer(BrowserItemProc proc, void* context) {
    // The root column's container is 0, which is no item, so it is skipped.
    for (SInt32 i = 1; i <= CountColumns(); i++)
        if (DataBrowserItemID container = ColumnAt(i)->GetContainer(); container != 0)
            proc(owner, container, context);
}

void ColumnView::ForEachSelectedRow(BrowserItemProc proc, void* context) {
    ForEachSelected(proc, context);
}

// The column view has no scroll position of its own to restore.
void ColumnView::SetScrollPosition(SInt32, SInt32) {}

void ColumnView::GetScrollPosition(SInt32& left, SInt32& top) {
    left = top = 0;
}

void ColumnView::SetTextSize(SInt16 size) {
    if (size == textSize)
        return;
    textSize = size;
    SetNeedsDisplay(true);
    // Row height may follow the text size, so each column's scroll range is worked out again
    // before it is redrawn.
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++) {
        ColumnAt(i)->UpdateScrollBar();
        ColumnAt(i)->Redraw();
    }
}

SInt16 ColumnView::GetTextSize() {
    return textSize;
}

// A restored column view always starts with the root column alone.
CFDictionaryRef ColumnView::CopyUserState() {
    // The dictionary is empty but real, and under the Create rule the caller has to release it.
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void ColumnView::SetUserState(CFDictionaryRef) {}

Boolean ColumnView::Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) {
    ColumnViewColumn* column = ActiveColumn(this);
    return column != nullptr && column->Find(text, wrap, selectAll, backwards);
}

// Fills a new handle with the container of each column, root first. For columns listing 0, 7 and
// 12 the entries are 0, 7, 12 and the count is 3. The caller owns the handle; on failure neither
// output is changed.
OSStatus ColumnView::GetColumnPath(Handle& containers, UInt32& count) {
    SInt32 n = CountColumns();
    Handle made = nullptr;
    // Each entry takes four bytes, the room SetItemIDAt needs for one item number.
    OSStatus err = MyNewHandle(Size(n) * 4, made);
    if (err != noErr)
        return err;
    for (SInt32 i = 1; i <= n; i++)
        SetItemIDAt(ColumnAt(i)->GetContainer(), *made, UInt32(i));
    containers = made;
    count = UInt32(n);
    return noErr;
}

UInt32 ColumnView::GetColumnPathLength() {
    return UInt32(CountColumns());
}
