// The browsing operations of the icon view: counting and selecting,
// revealing, adding (in free cells, or where the delegate's saved positions
// put them), removing, refreshing, walking, scrolling, the stored display
// settings, finding by text and the dictionary of positions.
#include "listingviews/IconView.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNumber.h"
#include "core/IndexSort.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyTextHelpers.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyGeometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

// --- Counting and selection ------------------------------------------------------

UInt32 IconView::CountItems() {
    // Before the array exists the count is 0, so every loop from 1 to CountItems() simply does
    // nothing.
    return items != nullptr ? HandleArrayCount(items) : 0;
}

UInt32 IconView::CountSelected() {
    UInt32 count = 0;
    for (UInt32 i = 1, n = CountItems(); i <= n; i++)
        if (IconViewItemIsSelected(RecordAt(i)))
            count++;
    return count;
}

// When an id repeats, only the first record holding it answers here, even if a later one is
// selected.
Boolean IconView::IsSelected(DataBrowserItemID item) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    return FindItem(item, index, record) && IconViewItemIsSelected(record);
}

namespace {

// One selection change: each record's report at once, the whole one after.
class SelectionChange {
public:
    explicit SelectionChange(MyDataBrowserDelegate* d) : delegate(d) {}
    void Set(IconViewItem* record, Boolean on) {
        // A record already in the wanted state is passed over, so the delegate hears of real
        // changes only and Changed() stays false when nothing happened.
        if (IconViewItemIsSelected(record) == on)
            return;
        // The flag is set before the delegate is told, so a delegate that asks about the item from
        // inside its callback sees the new state.
        IconViewItemSetSelected(record, on);
        // This is noted even without a delegate, because the view must still be redrawn.
        changed = true;
        if (delegate == nullptr)
            return;
        if (on)
            delegate->ItemSelected(record->itemID);
        else
            delegate->ItemDeselected(record->itemID);
    }
    // Answers whether anything changed; the caller tells the rest.
    Boolean Changed() const { return changed; }

private:
    MyDataBrowserDelegate* delegate;
    Boolean changed = false;
};

} // namespace

void IconView::SelectionChanged() {
    if (MyDataBrowserDelegate* delegate = Delegate())
        delegate->SelectionChanged();
    Redraw();
}

void IconView::SelectAll() {
    SelectionChange change{Delegate()};
    IconViewItem* r = nullptr;
    // The walk uses the view's one shared cursor, and the delegate is called during it. Records
    // removed from a callback are allowed for, as RemoveItems moves the cursor along.
    StartIteration();
    while (NextItem(r))
        change.Set(r, true);
    if (change.Changed())
        SelectionChanged();
}

void IconView::SelectOnly(DataBrowserItemID item) {
    UInt32 index = 0;
    IconViewItem* found = nullptr;
    // An id that is not in the view leaves the selection as it was; it does not clear it.
    if (!FindItem(item, index, found))
        return;
    SelectionChange change{Delegate()};
    IconViewItem* r = nullptr;
    StartIteration();
    // One pass both selects and deselects, so the delegate hears the two kinds of report mixed, in
    // array order.
    while (NextItem(r))
        change.Set(r, r->itemID == item);
    if (change.Changed())
        SelectionChanged();
}

void IconView::AddToSelection(DataBrowserItemID item) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    // An item already selected ends the call here, so the change below is certain and needs no
    // Changed() test before the delegate is told.
    if (!FindItem(item, index, record) || IconViewItemIsSelected(record))
        return;
    SelectionChange change{Delegate()};
    change.Set(record, true);
    if (MyDataBrowserDelegate* delegate = Delegate())
        delegate->SelectionChanged();
    Redraw();
}

void IconView::Deselect(DataBrowserItemID item) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    if (!FindItem(item, index, record) || !IconViewItemIsSelected(record))
        return;
    SelectionChange change{Delegate()};
    change.Set(record, false);
    if (MyDataBrowserDelegate* delegate = Delegate())
        delegate->SelectionChanged();
    Redraw();
}

void IconView::DeselectAll() {
    SelectionChange change{Delegate()};
    // The loop counts by index and leaves the shared cursor alone, so it does not end a walk in
    // progress. The count is read again at each step because the delegate, called from Set, might
    // alter the array.
    for (UInt32 i = 1; i <= CountItems(); i++)
        change.Set(RecordAt(i), false);
    if (change.Changed())
        SelectionChanged();
}

void IconView::GetSelectedItems(Handle handle, UInt32& count) {
    count = CountSelected();
    // The handle is resized to hold exactly the selected ids. If that fails the caller gets a
    // count of 0 and an emptied handle, so the two still agree.
    if (MySetHandleSize(handle, Size(count) * Size(sizeof(DataBrowserItemID))) != noErr) {
        count = 0;
        MySetHandleSize(handle, 0);
        return;
    }
    Boolean wasLocked = false;
    // The handle is locked while its master pointer is used for writing, and the state it came
    // with is restored afterwards.
    MyHLockSaveState(handle, wasLocked);
    UInt32 k = 0;
    // Testing k against count keeps the writes within the size set above. SetItemIDAt counts from
    // 1, hence the increment before use.
    for (UInt32 i = 1, n = CountItems(); i <= n && k < count; i++)
        if (IconViewItemIsSelected(RecordAt(i)))
            SetItemIDAt(RecordAt(i)->itemID, *handle, ++k);
    MyHUnlockRestoreState(handle, wasLocked);
}

Boolean IconView::GetFirstSelected(DataBrowserItemID& item) {
    IconViewItem* record = nullptr;
    if (!GetFirstSelectedRecord(record))
        return false;
    item = record->itemID;
    return true;
}

Boolean IconView::GetLastSelected(DataBrowserItemID& item) {
    IconViewItem* record = nullptr;
    if (!GetLastSelectedRecord(record))
        return false;
    item = record->itemID;
    return true;
}

Boolean IconView::GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    IconViewItem* following = nullptr;
    // The item itself need only be in the view for the search to start from it; next is left
    // untouched when the answer is false.
    if (!FindItem(item, index, record) || !GetNextSelectedRecord(record, following))
        return false;
    next = following->itemID;
    return true;
}

void IconView::RevealItem(DataBrowserItemID item, Boolean select) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    if (FindItem(item, index, record))
        RevealRecord(record, select);
}

DataBrowserItemID IconView::GetTargetContainer() {
    // Zero stands for the whole flat view, the same value ForEachDescendant accepts as its
    // container.
    return 0;
}

// --- Adding ---------------------------------------------------------------------------

namespace {

// The record is made as the delegate's identity is read, so that no name
// is kept beside it: ten thousand entries of a full name buffer each cost
// more to allocate and touch than the records themselves.
struct AddEntry {
    // Set once the record has its position, whether a saved one or a free cell; the placing loop
    // skips such entries.
    Boolean placed = false;
    // Nil when the record could not be made. Once appended to the items array the record belongs
    // to the view, and this is only a second pointer to it.
    IconViewItem* record = nullptr;
    std::string key; // the name's collation key, made once for the sort
};

// The entries are sorted through their order: moving the entries
// themselves (names and keys) cost more than comparing them.
struct AddSortContext {
    std::vector<AddEntry>* entries;
    std::vector<UInt32> order;
};

// Unplaced entries first, by name; placed ones keep their places.
SInt32 CompareAddEntries(SInt32 a, SInt32 b, void* refCon) {
    // The arguments are positions in the order array, not entry numbers: if order[2] is 5,
    // position 2 stands for entry 5. The sort swaps the numbers in order and the entries stay
    // where they are.
    auto* context = static_cast<AddSortContext*>(refCon);
    auto& entries = *context->entries;
    if (a == b)
        return 0;
    const AddEntry &x = entries[context->order[size_t(a)]], &y = entries[context->order[size_t(b)]];
    if (x.placed && y.placed)
        return 0;
    if (x.placed != y.placed)
        return x.placed ? 1 : -1;
    // The keys are made so that comparing them as plain strings gives the order of names. The
    // result may be any integer, so it is reduced to -1, 0 or 1.
    int order = x.key.compare(y.key);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// A saved position: [x, y] as two numbers, or one 32-bit number with y in
// its high and x in its low 16 bits (both signed). Anything else is no
// position.
Boolean ReadSavedPosition(CFTypeRef value, CGPoint& position) {
    if (value == nullptr)
        return false;
    if (CFGetTypeID(value) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        if (CFArrayGetCount(array) != 2)
            return false;
        float xy[2] = {};
        for (CFIndex i = 0; i < 2; i++) {
            CFTypeRef n = CFArrayGetValueAtIndex(array, i);
            // Both elements must be finite numbers. A NaN or an infinity would spread into the
            // bounds and the scroll ranges calculated from the positions. The caller's position is
            // written only after both have passed.
            if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID() ||
                !CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat32Type, &xy[i]) ||
                !std::isfinite(xy[i]))
                return false;
        }
        position = CGPoint{xy[0], xy[1]};
        return true;
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        SInt32 packed = 0;
        if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &packed))
            return false;
        // The shift is done on the unsigned value and each half is then read as signed. For
        // example 0x00640020 gives x 32 and y 100, and 0xFFF00010 gives x 16 and y -16.
        position = CGPoint{CGFloat(SInt16(UInt32(packed) & 0xFFFF)), CGFloat(SInt16(UInt32(packed) >> 16))};
        return true;
    }
    return false;
}

// The cells taken, as a shape of their rectangles would answer for them:
// each on whole pixels (its edges rounded outwards), and a cell is taken
// when it shares an area with one of them. They are kept in bands of rows,
// so that a look at a cell visits its neighbours only: with one shape of
// them all, every look went through every item, and adding thousands of
// items took most of a second.
class OccupiedCells {
public:
    // The band is at least 1 because Band divides by it. With 48-point icons and a 15-point line a
    // cell is 73 high, and so is a band.
    explicit OccupiedCells(CGFloat bandHeight) : band(std::max<SInt64>(1, SInt64(std::ceil(bandHeight)))) {}

    void Add(const CGRect& rect) {
        const Box box = Aligned(rect);
        if (box.Empty())
            return;
        // The box goes into every band it touches. Its bottom is exclusive, hence the -1: with
        // bands of 73, a box from 73 to 146 lies in band 1 only, while one from 80 to 153 lies in
        // bands 1 and 2.
        for (SInt64 row = Band(box.top), last = Band(box.bottom - 1); row <= last; ++row) {
            std::vector<Box>& cells = rows[row];
            // A band holds a row of cells or two: room for them at once,
            // not a growth step after step for each of thousands of bands.
            if (cells.empty())
                cells.reserve(16);
            cells.push_back(box);
        }
    }

    bool Intersects(const CGRect& rect) const {
        const Box box = Aligned(rect);
        if (box.Empty())
            return false;
        // A box spanning two bands may be compared twice with the same neighbour, which costs a
        // little time but cannot change the answer.
        for (SInt64 row = Band(box.top), last = Band(box.bottom - 1); row <= last; ++row) {
            const auto found = rows.find(row);
            if (found == rows.end())
                continue;
            for (const Box& taken : found->second)
                if (taken.left < box.right && box.left < taken.right && taken.top < box.bottom &&
                    box.top < taken.bottom)
                    return true;
        }
        return false;
    }

private:
    struct Box {
        // Left and top are inside the box, right and bottom just outside it.
        SInt64 left, top, right, bottom;
        bool Empty() const { return right <= left || bottom <= top; }
    };
    // Positions come from saved preferences too: far-off ones are held to
    // the range a shape's pixels have.
    static SInt64 Pixel(double edge) { return SInt64(std::clamp(edge, -2147483648.0, 2147483647.0)); }
    // Edges are worked out in double and rounded outwards: x 10.5 with width 154 becomes 10 to
    // 165.
    static Box Aligned(const CGRect& r) {
        const double x = r.origin.x, y = r.origin.y;
        return Box{Pixel(std::floor(x)), Pixel(std::floor(y)), Pixel(std::ceil(x + r.size.width)),
                   Pixel(std::ceil(y + r.size.height))};
    }
    // Division rounds down for negative values too. Plain integer division would put y -1 and y 1
    // both in band 0; here, with bands of 73, -1 and -73 fall in band -1 and -74 in band -2.
    SInt64 Band(SInt64 y) const { return y >= 0 ? y / band : -((-y + band - 1) / band); }

    SInt64 band;
    // Only bands that hold a cell have an entry, so items far apart cost no more than items close
    // together.
    std::unordered_map<SInt64, std::vector<Box>> rows;
};

// The first free cell at or after the position, going along rows of
// 154-point cells that wrap at the area's right edge less 16.
CGPoint FindFreeCellPosition(const CGRect& area, OccupiedCells& occupied, CGPoint& next, CGSize cell) {
    CGFloat w = cell.width, h = cell.height;
    // The caller passes the same next for a whole batch, so each search goes on from the last cell
    // handed out. That cell is marked as taken below, which makes the following call step past it.
    while (occupied.Intersects(MakeCGRect(next.x, next.y, w, h))) {
        // The test is whether the next cell to the right would still fit. In an area from 0 to 500
        // the limit is 330, so cells start at 16, 170 and 324 and the row then wraps, 8 points
        // below the last. An area too narrow for two cells gives a single column.
        if (next.x + w > area.origin.x + area.size.width - w - 16)
            next = CGPoint{area.origin.x + 16, next.y + h + 8};
        else
            next.x += w;
    }
    occupied.Add(MakeCGRect(next.x, next.y, w, h));
    return next;
}

} // namespace

OSStatus IconView::AddItems(DataBrowserItemID, UInt32 count, const DataBrowserItemID* ids) {
    MyDataBrowserDelegate* delegate = Delegate();
    std::vector<AddEntry> entries;
    AddSortContext context{&entries, {}};
    bool made = true;
    try {
        // Slot 0 stays unused. If memory runs out for either array, nothing is added and the view
        // is left as it was.
        entries.resize(size_t(count) + 1); // from 1, as the sort counts
        context.order.resize(size_t(count) + 1);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (made) {
        OccupiedCells occupied(GetCellSize().height);
        // Cells of the items already in the view count as taken before any new item looks for a
        // place.
        for (UInt32 i = 1, n = CountItems(); i <= n; i++)
            occupied.Add(GetItemCellRect(RecordAt(i)));

        CFDictionaryRef positions = nullptr;
        if (!itemsAdded && CountItems() == 0 && delegate != nullptr &&
            delegate->CopyIconPositions(positions) && positions != nullptr &&
            (CFGetTypeID(positions) != CFDictionaryGetTypeID() || CFDictionaryGetCount(positions) == 0)) {
            // A value that is not a dictionary, or an empty one, is treated as if nothing had been
            // saved, so the scroll position is not touched further down either.
            CFRelease(positions);
            positions = nullptr;
        }

        // Items with a saved position take it; the others get a key to be
        // placed by.
        SafeStr<255> name;
        for (UInt32 i = 1; i <= count; i++) {
            AddEntry& e = entries[i];
            IconRef icon = nullptr;
            // One buffer serves all the items; emptying it keeps a delegate that gives no name
            // from passing on the name of the item before.
            name.length = 0;
            const DataBrowserItemID itemID = GetItemIDAt(ids, i);
            if (delegate != nullptr)
                delegate->GetItemIdentity(itemID, icon, name);
            if (NewIconViewItem(itemID, icon, name, e.record) != noErr)
                DisposeIconViewItem(e.record);
            // The record holds its own reference to the icon, so the one handed over by the
            // delegate is released here whether or not the record was made.
            if (icon != nullptr)
                ReleaseIconRef(icon);
            // An item without a record is dropped and the rest go on. Its entry stays in the list,
            // and the placing loop tests for nil again.
            if (e.record == nullptr)
                continue;
            if (positions != nullptr) {
                // Positions are looked up by name, not by id, so two items with the same display
                // name receive the same saved position.
                CFStringRef key = CreateDisplayString(name);
                CGPoint position{};
                if (key != nullptr && ReadSavedPosition(CFDictionaryGetValue(positions, key), position)) {
                    // Items with a saved position join the array at once, in the order of the ids
                    // given. They therefore come before the newly placed ones, which are appended
                    // after the sort.
                    if (HandleArrayAppend(items, &e.record) == noErr) {
                        IconViewItemSetPosition(e.record, position);
                        e.placed = true;
                    } else {
                        DisposeIconViewItem(e.record);
                    }
                }
                if (key != nullptr)
                    CFRelease(key);
            }
            if (!e.placed)
                e.key = UnicodeSortKey(name);
        }
        if (positions != nullptr) {
            // The view opens at the top-left of the cells and the content origin together, so an
            // item saved at a negative position can be seen at once. This must come before the
            // free-cell area is taken from the visible rectangle.
            CGRect bounds = GetItemsBounds();
            scrollX = float(bounds.origin.x);
            scrollY = float(bounds.origin.y);
            CFRelease(positions);
        }

        for (UInt32 i = 0; i <= count; i++)
            context.order[i] = i;
        // The order of SortArrangement, with the comparison inlined: it
        // runs n log n times for thousands of names.
        auto compare = [&](SInt32 a, SInt32 b) { return CompareAddEntries(a, b, &context); };
        auto swap = [&](SInt32 a, SInt32 b) { std::swap(context.order[size_t(a)], context.order[size_t(b)]); };
        // Slot 0 is outside the sort, and a single entry has nothing to be compared with.
        if (count > 1) {
            QuickSortIndices(1, SInt32(count), compare, swap);
            InsertIndicesInOrder(1, SInt32(count), compare, swap);
        }

        // Rows may run as wide as the existing items or the visible part, whichever reaches
        // further. The search starts at the top-left of that area, so gaps between older items are
        // filled first.
        CGRect area = MyCGRectUnion(GetItemsBounds(), ViewToContentRect(GetVisibleRect()));
        CGPoint next{area.origin.x + 16, area.origin.y + 8};
        CGSize cell = GetCellSize();
        for (UInt32 i = 1; i <= count; i++) {
            AddEntry& e = entries[context.order[i]];
            if (e.placed || e.record == nullptr)
                continue;
            CGPoint position = FindFreeCellPosition(area, occupied, next, cell);
            if (HandleArrayAppend(items, &e.record) != noErr) {
                DisposeIconViewItem(e.record);
                continue;
            }
            IconViewItemSetPosition(e.record, position);
            e.placed = true;
        }
        UpdateScrollBars();
        UpdateAccessibleItems();
        Redraw();
    }
    // Set even when the call added nothing. RemoveAll does not clear it, so filling an emptied
    // view again does not ask for the saved positions.
    itemsAdded = true;
    return noErr;
}

// --- Removing and refreshing --------------------------------------------------------

void IconView::RemoveItems(DataBrowserItemID, UInt32 count, const DataBrowserItemID* ids) {
    MyDataBrowserDelegate* delegate = Delegate();
    for (UInt32 i = 1; i <= count; i++) {
        UInt32 index = 0;
        IconViewItem* record = nullptr;
        if (!FindItem(GetItemIDAt(ids, i), index, record))
            continue;
        // The record leaves the array before the delegate is told, so a callback no longer finds
        // this record there, but it is disposed only at the end because its id is still needed for
        // the report.
        HandleArrayDelete(items, index);
        // The cursor must step back when a record at or before it goes. With the cursor at 4,
        // removing record 4 makes it 3, and the walk continues with the record that has moved into
        // place 4.
        if (iterationIndex != kNoIteration && iterationIndex >= SInt32(index))
            iterationIndex--;
        // The drop target is kept as an index, so it is cleared if it was the removed record and
        // moved down if it came later: target 5 becomes 4 when record 2 goes.
        if (SInt32(index) == dropTargetIndex)
            dropTargetIndex = -1;
        else if (dropTargetIndex > SInt32(index))
            dropTargetIndex--;
        // The anchor is a bare pointer and would otherwise outlive its record.
        if (keyboardAnchor == record)
            keyboardAnchor = nullptr;
        ForgetAccessibleItem(record);
        if (delegate != nullptr)
            delegate->ItemRemoved(record->itemID);
        DisposeIconViewItem(record);
    }
    UpdateScrollBars();
    UpdateAccessibleItems();
    Redraw();
}

void IconView::RemoveAll() {
    MyDataBrowserDelegate* delegate = Delegate();
    // Going from the end means no remaining index shifts. Should a callback remove records as
    // well, RecordAt answers nil for an index now out of range and the step is skipped.
    for (UInt32 index = CountItems(); index >= 1; index--) {
        IconViewItem* record = RecordAt(index);
        if (record == nullptr)
            continue;
        HandleArrayDelete(items, index);
        if (iterationIndex != kNoIteration && iterationIndex >= SInt32(index))
            iterationIndex--;
        ForgetAccessibleItem(record);
        if (delegate != nullptr)
            delegate->ItemRemoved(record->itemID);
        DisposeIconViewItem(record);
    }
    dropTargetIndex = -1;
    keyboardAnchor = nullptr;
    UpdateScrollBars();
    UpdateAccessibleItems();
    Redraw();
}

Boolean IconView::ItemExists(DataBrowserItemID item) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    return FindItem(item, index, record);
}

namespace {

void Refresh(IconView* view, MyDataBrowserDelegate* delegate, IconViewItem* record) {
    IconRef icon = nullptr;
    SafeStr<255> name;
    // Without a delegate the icon stays nil and the name empty, and the record is given those. The
    // position and the selection are not touched in any case.
    if (delegate != nullptr)
        delegate->GetItemIdentity(record->itemID, icon, name);
    IconViewItemSetIcon(record, icon);
    IconViewItemSetName(record, name);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    (void)view;
}

} // namespace

void IconView::UpdateItems(DataBrowserItemID, DataBrowserPropertyID, UInt32 count,
                           const DataBrowserItemID* ids) {
    MyDataBrowserDelegate* delegate = Delegate();
    for (UInt32 i = 1; i <= count; i++) {
        UInt32 index = 0;
        IconViewItem* record = nullptr;
        // Ids not in the view are skipped. The scroll bars need no update here, since a cell's
        // size does not depend on its icon or name.
        if (FindItem(GetItemIDAt(ids, i), index, record))
            Refresh(this, delegate, record);
    }
    UpdateAccessibleItems();
    Redraw();
}

void IconView::UpdateAll(DataBrowserItemID, DataBrowserPropertyID) {
    MyDataBrowserDelegate* delegate = Delegate();
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r))
        Refresh(this, delegate, r);
    UpdateAccessibleItems();
    Redraw();
}

// --- Walks ----------------------------------------------------------------------------

// The cursor is the view's own: a procedure that removes records keeps the
// walk on the record that followed; one that starts another walk ends this.
void IconView::ForEachItem(BrowserItemProc proc, void* context) {
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r))
        proc(owner, r->itemID, context);
}

void IconView::ForEachSelected(BrowserItemProc proc, void* context) {
    IconViewItem* r = nullptr;
    StartIteration();
    // Selection is tested as each record is reached, so a procedure that changes the selection of
    // later items affects which of them it is called for.
    while (NextItem(r))
        if (IconViewItemIsSelected(r))
            proc(owner, r->itemID, context);
}

void IconView::ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    // With no containers in this view, any id other than 0 has no descendants and the procedure is
    // not called.
    if (container == 0)
        ForEachItem(proc, context);
}

void IconView::ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    ForEachDescendant(container, proc, context);
}

void IconView::ForEachOpenContainer(BrowserItemProc, void*) {}

void IconView::ForEachRow(BrowserItemProc proc, void* context) {
    ForEachItem(proc, context);
}

void IconView::ForEachSelectedRow(BrowserItemProc proc, void* context) {
    ForEachSelected(proc, context);
}

// --- Scrolling and settings -----------------------------------------------------------

void IconView::SetScrollPosition(SInt32 left, SInt32 top) {
    // The position is held to the bars' current ranges, so those must be up to date first: with a
    // vertical range of 0 to 300, a top of 450 becomes 300.
    scrollX = PinFloat(float(GetControl32BitMinimum(horizontalScrollBar)), float(left),
                       float(GetControl32BitMaximum(horizontalScrollBar)));
    scrollY = PinFloat(float(GetControl32BitMinimum(verticalScrollBar)), float(top),
                       float(GetControl32BitMaximum(verticalScrollBar)));
    SetControl32BitValue(horizontalScrollBar, SInt32(std::trunc(scrollX)));
    SetControl32BitValue(verticalScrollBar, SInt32(std::trunc(scrollY)));
    Redraw();
}

void IconView::GetScrollPosition(SInt32& left, SInt32& top) {
    // Fractions are dropped towards zero: 12.75 gives 12 and -3.5 gives -3.
    left = SInt32(std::trunc(scrollX));
    top = SInt32(std::trunc(scrollY));
}

void IconView::SetTextSize(SInt16 size) {
    if (size == textSize)
        return;
    textSize = size;
    Redraw();
}

SInt16 IconView::GetTextSize() {
    return textSize;
}

CFDictionaryRef IconView::CopyUserState() {
    // There is no state to hand out; the positions of the items travel through CopyIconPositions.
    return nullptr;
}

void IconView::SetUserState(CFDictionaryRef) {}

void IconView::SetIconSize(SInt16 size) {
    if (size == iconSize)
        return;
    // Stored positions stay as they are, while the cell height follows the size: with a 15-point
    // line it is 73 for size 48 and 57 for size 32.
    iconSize = size;
    Redraw();
}

SInt16 IconView::GetIconSize() {
    return iconSize;
}

void IconView::SetIconOptionA(Boolean value) {
    flagA = value;
}
Boolean IconView::GetIconOptionA() {
    return flagA;
}
void IconView::SetIconOptionB(Boolean value) {
    flagB = value;
}
Boolean IconView::GetIconOptionB() {
    return flagB;
}

void IconView::SetIconColor(const RGBColor& color) {
    backgroundColour = color;
    // Setting a colour, even the one already stored, stops the background from following the
    // theme.
    backgroundFromTheme = false;
    Redraw();
}

void IconView::GetIconColor(RGBColor& color) {
    color = backgroundColour;
}

// --- Finding ------------------------------------------------------------------------------

Boolean IconView::Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) {
    MyDataBrowserDelegate* delegate = Delegate();
    if (delegate == nullptr)
        return false;
    if (selectAll) {
        // The old selection goes first, so that a selected item left at the end means a match was
        // found.
        DeselectAll();
        // The procedure's context is an untyped, non-const pointer, so it is given a local copy of
        // the text, which lives until the walk ends.
        SafeStr<255> wanted = text;
        ForEachItem(SelectIfMatchesProc, &wanted);
        return CountSelected() != 0;
    }
    UInt32 n = CountItems(), s = 0;
    // The search starts beside the selection: before its last item when going backwards, after its
    // first when going forwards.
    Boolean anchored = backwards ? GetLastSelectedIndex(s) : GetFirstSelectedIndex(s);
    auto matchIn = [&](UInt32 from, UInt32 to, SInt32 step) -> Boolean {
        // The signed 64-bit index lets empty ranges end at once: with item 1 selected, a backward
        // search runs from 0 to 1 and a wrapped forward one from 1 to 0, and neither tests
        // anything.
        for (SInt64 i = from; step > 0 ? i <= SInt64(to) : i >= SInt64(to); i += step) {
            IconViewItem* record = RecordAt(UInt32(i));
            if (record != nullptr && delegate->MatchesFindText(record->itemID, text)) {
                RevealItem(record->itemID, true);
                return true;
            }
        }
        return false;
    };
    if (backwards) {
        if (matchIn(anchored ? s - 1 : n, 1, -1))
            return true;
        return wrap && anchored && matchIn(n, s + 1, -1);
    }
    if (matchIn(anchored ? s + 1 : 1, n, 1))
        return true;
    // With 5 items and item 3 selected, a forward search tries 4 and 5, then 1 and 2 if wrapping;
    // the selected item itself is not tried. Without a selection the first pass has already
    // covered the whole array.
    return wrap && anchored && matchIn(1, s - 1, 1);
}

// --- Positions --------------------------------------------------------------------------

Boolean IconView::CopyIconPositions(CFDictionaryRef& positions) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (made == nullptr)
        return false;
    OSStatus err = noErr;
    IconViewItem* r = nullptr;
    StartIteration();
    while (err == noErr && NextItem(r)) {
        CFMutableArrayRef xy = CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks);
        if (xy == nullptr) {
            err = memFullErr;
            break;
        }
        for (float value : {r->x, r->y}) {
            CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &value);
            if (number == nullptr) {
                // The loop goes on to the other number, but the error is kept, so the array is not
                // stored and the walk stops.
                KeepFirstError(err, -4960);
                continue;
            }
            CFArrayAppendValue(xy, number);
            CFRelease(number);
        }
        // CFArrayAppendValue reports no failure, so the count is what shows that both numbers
        // arrived.
        if (err == noErr && CFArrayGetCount(xy) != 2)
            err = -4960;
        // A record without a name is left out, and of several with the same name the last in the
        // array wins. The dictionary retains the array, so the reference held here can be
        // released.
        if (err == noErr && r->name != nullptr)
            CFDictionarySetValue(made, r->name, xy);
        CFRelease(xy);
    }
    // An error can leave the walk half done, so the cursor is put back to rest by hand.
    iterationIndex = kNoIteration;
    if (err != noErr) {
        CFRelease(made);
        return false;
    }
    // Written only on success, and the caller then owns the dictionary. An empty view gives an
    // empty dictionary, not a failure.
    positions = made;
    return true;
}
