// The icon view's own operations on its records: lookups by id and by
// point, walks, the selected records in array order, neighbours for the
// arrow keys, selecting by name, revealing, and the scrolling machinery
// (visible rectangle, content coordinates, scroll bars and auto-scroll).
#include "listingviews/IconView.h"

#include "CarbonCore/Timing.h"
#include "core/MyNumerics.h"
#include "core/MyTextHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>

// --- Lookups and walks ---------------------------------------------------------

Boolean IconView::FindItem(DataBrowserItemID item, UInt32& index, IconViewItem*& record) {
    // Positions run from 1 to CountItems(). On failure index and record are left as the caller set
    // them.
    for (UInt32 i = 1, n = CountItems(); i <= n; i++) {
        IconViewItem* r = RecordAt(i);
        if (r->itemID == item) {
            index = i;
            record = r;
            return true;
        }
    }
    return false;
}

// From the last record: the one drawn on top is hit first.
Boolean IconView::ItemAtPoint(CGPoint point, UInt32& index, IconViewItem*& record) {
    // The unsigned counter stops when it reaches 0, which is also where it starts in an empty
    // view.
    for (UInt32 i = CountItems(); i >= 1; i--) {
        IconViewItem* r = RecordAt(i);
        if (ItemShapeContainsPoint(r, point)) {
            index = i;
            record = r;
            return true;
        }
    }
    return false;
}

void IconView::StartIteration() {
    // Zero stands before the first record, because NextItem steps forward before it reads. The
    // view has this one cursor, so walks cannot be nested: a second StartIteration moves the first
    // walk's place too.
    iterationIndex = 0;
}

Boolean IconView::NextItem(IconViewItem*& record) {
    // A finished walk stays finished until StartIteration is called again.
    if (iterationIndex == kNoIteration)
        return false;
    iterationIndex++;
    // The count is read anew at each step, so a walk ends properly if the array has become shorter
    // in the meantime.
    if (iterationIndex < 1 || UInt32(iterationIndex) > CountItems()) {
        iterationIndex = kNoIteration;
        return false;
    }
    record = RecordAt(UInt32(iterationIndex));
    return true;
}

Boolean IconView::GetFirstSelectedIndex(UInt32& index) {
    // First and last mean array order, not position on screen.
    for (UInt32 i = 1, n = CountItems(); i <= n; i++)
        if (IconViewItemIsSelected(RecordAt(i))) {
            index = i;
            return true;
        }
    return false;
}

Boolean IconView::GetLastSelectedIndex(UInt32& index) {
    // Since a click that selects an item also moves it to the end of the array, the last selected
    // record is often the one clicked most recently.
    for (UInt32 i = CountItems(); i >= 1; i--)
        if (IconViewItemIsSelected(RecordAt(i))) {
            index = i;
            return true;
        }
    return false;
}

Boolean IconView::GetFirstSelectedRecord(IconViewItem*& record) {
    UInt32 index = 0;
    // The record is not written on failure. ArrowKey relies on this: it passes in a null pointer
    // and tests for null afterwards.
    if (!GetFirstSelectedIndex(index))
        return false;
    record = RecordAt(index);
    return true;
}

Boolean IconView::GetLastSelectedRecord(IconViewItem*& record) {
    UInt32 index = 0;
    if (!GetLastSelectedIndex(index))
        return false;
    record = RecordAt(index);
    return true;
}

Boolean IconView::GetNextSelectedRecord(IconViewItem* record, IconViewItem*& next) {
    // The position starts past the end for a record that is not in the array. With five items it
    // is 6, the second loop would begin at 7, and the answer is false.
    UInt32 n = CountItems(), position = n + 1;
    for (UInt32 i = 1; i <= n; i++)
        if (RecordAt(i) == record) {
            position = i;
            break;
        }
    // The search starts after the given record, so passing each result back in steps through the
    // selection.
    for (UInt32 i = position + 1; i <= n; i++)
        if (IconViewItemIsSelected(RecordAt(i))) {
            next = RecordAt(i);
            return true;
        }
    return false;
}

// --- Neighbours and edges -----------------------------------------------------------

Boolean IconView::FindNeighbour(IconViewItem* record, SInt32 direction, IconViewItem*& found) {
    // The search area is a strip as wide or as high as the record's cell, running from the cell's
    // edge to the end of the 16-bit coordinate range. An item slightly out of line still counts if
    // its cell meets the strip.
    CGRect c = GetItemCellRect(record);
    CGFloat right = c.origin.x + c.size.width, bottom = c.origin.y + c.size.height;
    CGRect strip{};
    switch (direction) {
    case kIconDirectionUp:
        // For a cell at y 100 the height is 32868, so the strip runs from -32768 to exactly 100.
        strip = MakeCGRect(c.origin.x, -32768, c.size.width, c.origin.y + 32768);
        break;
    case kIconDirectionDown:
        // For a cell ending at 164 the height is 32603, which brings the strip to 32767.
        strip = MakeCGRect(c.origin.x, bottom, c.size.width, 32767 - bottom);
        break;
    case kIconDirectionLeft:
        strip = MakeCGRect(-32768, c.origin.y, c.origin.x + 32768, c.size.height);
        break;
    default:
        strip = MakeCGRect(right, c.origin.y, 32767 - right, c.size.height);
        break;
    }
    IconViewItem* best = nullptr;
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r)) {
        // The record itself is left out, as it must not be found as its own neighbour.
        if (r == record || !CGRectsIntersect(GetItemCellRect(r), strip))
            continue;
        // The first candidate is taken as it is; later ones must be strictly nearer along the
        // direction of travel. At equal distance the earlier record in the array stays, and the
        // sideways offset plays no part.
        Boolean nearer = best == nullptr;
        if (!nearer) {
            switch (direction) {
            case kIconDirectionUp:
                // Going up, the nearest item is the one with the greatest y; going down, the one
                // with the smallest.
                nearer = r->y > best->y;
                break;
            case kIconDirectionDown:
                nearer = r->y < best->y;
                break;
            case kIconDirectionLeft:
                nearer = r->x > best->x;
                break;
            default:
                nearer = r->x < best->x;
                break;
            }
        }
        if (nearer)
            best = r;
    }
    if (best == nullptr)
        return false;
    found = best;
    return true;
}

// Finds the item lying furthest towards the given side. ArrowKey uses it to pick a starting item
// when nothing is selected.
Boolean IconView::FindEdgeItem(SInt32 direction, IconViewItem*& record) {
    if (CountItems() == 0)
        return false;
    // Any record will do to start from, and the check above makes sure there is one. Only a
    // strictly further record replaces it, so ties go to the earlier one.
    IconViewItem* best = RecordAt(1);
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r)) {
        Boolean further = false;
        switch (direction) {
        case kIconDirectionUp:
            further = r->y < best->y;
            break;
        case kIconDirectionDown:
            further = r->y > best->y;
            break;
        case kIconDirectionLeft:
            further = r->x < best->x;
            break;
        default:
            further = r->x > best->x;
            break;
        }
        if (further)
            best = r;
    }
    record = best;
    return true;
}

// --- Selecting and revealing ----------------------------------------------------------

void IconView::RevealRecord(IconViewItem* record, Boolean select) {
    if (record == nullptr)
        return;
    // Brought into content coordinates, where the cells are.
    CGRect visible = ViewToContentRect(GetVisibleRect());
    CGRect c = GetItemCellRect(record);
    // The test is on the cell's top left corner alone: while that corner shows, nothing scrolls,
    // even if the cell is cut off at the right or bottom.
    if (!MyCGRectContainsPoint(visible, c.origin)) {
        CGFloat dx = 0, dy = 0;
        CGFloat visibleRight = visible.origin.x + visible.size.width;
        CGFloat visibleBottom = visible.origin.y + visible.size.height;
        if (c.origin.x + c.size.width > visibleRight)
            dx = visibleRight - (c.origin.x + c.size.width);
        if (c.origin.y + c.size.height > visibleBottom)
            dy = visibleBottom - (c.origin.y + c.size.height);
        // The left and top edges are checked last and overwrite the earlier result, so a cell
        // larger than the view shows its beginning rather than its end.
        if (c.origin.x < visible.origin.x)
            dx = visible.origin.x - c.origin.x;
        if (c.origin.y < visible.origin.y)
            dy = visible.origin.y - c.origin.y;
        // The deltas say how far the picture moves, hence the minus. With 0 to 300 visible and a
        // cell from 400 to 464, dy is -164, scrollY grows by 164, and the cell ends at the bottom
        // edge.
        scrollX -= float(dx);
        scrollY -= float(dy);
        // The bars take their range and value from the offsets, so this has to follow the change.
        UpdateScrollBars();
        Redraw();
    }
    if (select)
        SelectOnlyRecord(record);
}

// Brings the flags of all records in line in one walk and tells the delegate only about those that
// change. Selecting what is already the only selection sends no notices and draws nothing.
void IconView::SelectOnlyRecord(IconViewItem* record) {
    MyDataBrowserDelegate* delegate = Delegate();
    Boolean changed = false;
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r)) {
        if (r == record) {
            if (!IconViewItemIsSelected(r)) {
                IconViewItemSetSelected(r, true);
                changed = true;
                if (delegate != nullptr)
                    delegate->ItemSelected(r->itemID);
            }
        } else if (IconViewItemIsSelected(r)) {
            IconViewItemSetSelected(r, false);
            changed = true;
            if (delegate != nullptr)
                delegate->ItemDeselected(r->itemID);
        }
    }
    // The general notice comes once, after the flags are all settled.
    if (changed) {
        if (delegate != nullptr)
            delegate->SelectionChanged();
        Redraw();
    }
}

// Finds the name closest to the text on the side the mode asks for, then reveals and selects its
// item. With names "a", "c" and "e" and the text "b", going on finds "c" and going back finds "a".
// Array order does not matter, except that the earlier of two equal names wins.
Boolean IconView::SelectItemByName(const SafeString& text, SInt32 mode) {
    MyDataBrowserDelegate* delegate = Delegate();
    IconViewItem* best = nullptr;
    SafeStr<255> bestName;
    IconViewItem* r = nullptr;
    StartIteration();
    while (NextItem(r)) {
        SafeStr<255> name;
        if (delegate != nullptr)
            delegate->GetNavigationName(r->itemID, name);
        // Above zero means that the name sorts after the text.
        SInt32 order = CompareStringsUnicode(name, text);
        Boolean candidate = false;
        switch (mode) {
        case kSelectNameAfter:
            candidate = order > 0;
            break;
        case kSelectNameAtOrAfter:
            candidate = order >= 0;
            break;
        case kSelectNameBefore:
            // An empty text stands after every name going backwards.
            candidate = text.length == 0 || order < 0;
            break;
        default:
            break;
        }
        if (!candidate)
            continue;
        // An empty best name also stands for having none yet. Going on the smallest candidate
        // wins, going back the greatest; either way it is the one next to the text.
        Boolean better =
            bestName.length == 0 || (mode == kSelectNameBefore ? CompareStringsUnicode(name, bestName) > 0
                                                               : CompareStringsUnicode(name, bestName) < 0);
        if (better) {
            best = r;
            bestName = name;
        }
    }
    if (best == nullptr)
        return false;
    RevealRecord(best, true);
    return true;
}

// --- Coordinates ---------------------------------------------------------------------

CGRect IconView::GetItemsBounds() {
    // The content origin and every cell; the edges are gathered directly,
    // as this runs over every record at each change of the items.
    const CGSize cell = GetCellSize();
    // Starting from zero keeps the content origin inside the result. One item at x 40 with a cell
    // 100 wide gives 0 to 140, and a view without items gives an empty rectangle at the origin.
    CGFloat left = 0, top = 0, right = 0, bottom = 0;
    for (UInt32 i = 1, n = CountItems(); i <= n; i++) {
        const IconViewItem* record = RecordAt(i);
        left = std::min<CGFloat>(left, record->x);
        top = std::min<CGFloat>(top, record->y);
        right = std::max<CGFloat>(right, CGFloat(record->x) + cell.width);
        bottom = std::max<CGFloat>(bottom, CGFloat(record->y) + cell.height);
    }
    return CGRect{{left, top}, {right - left, bottom - top}};
}

CGRect IconView::GetVisibleRect() {
    HIRect bounds{};
    GetBounds(bounds);
    float m = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    // Latent visibility is the bar's own setting, whether or not its parents are showing, so the
    // area is also right while the window is hidden.
    if (verticalScrollBar != nullptr && HIViewIsLatentlyVisible(verticalScrollBar))
        bounds.size.width -= m;
    if (horizontalScrollBar != nullptr && HIViewIsLatentlyVisible(horizontalScrollBar))
        bounds.size.height -= m;
    return bounds;
}

CGRect IconView::ViewToContentRect(CGRect rect) {
    return OffsetCGRect(rect, scrollX, scrollY);
}

CGPoint IconView::ViewToContentPoint(CGPoint point) {
    // Adding the offset is the reverse of the shift made when drawing: view x 10 with scrollX 50
    // is content x 60.
    return CGPoint{point.x + scrollX, point.y + scrollY};
}

// --- Scrolling ----------------------------------------------------------------------------

Boolean IconView::GetAutoScrollDelta(CGPoint point, Boolean edgeIncludesOutside, UInt32& startTick, float& dx,
                                     float& dy) {
    // The deltas may be used only when the result is true: during the starting delay they already
    // hold a step while false is returned.
    dx = dy = 0;
    CGRect v = GetVisibleRect();
    float m = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    CGFloat left = v.origin.x, top = v.origin.y, right = v.origin.x + v.size.width,
            bottom = v.origin.y + v.size.height;
    struct Band {
        CGRect rect;
        Boolean outside;
        float* delta;
        float step;
    };
    // Four bands, each one scroll bar's width deep, lie along the inner edges. In a corner two of
    // them apply, giving a diagonal scroll. The outside test has no far limit, so a mouse dragged
    // beyond the view still scrolls it.
    Band bands[] = {
        {MakeCGRect(left, top, v.size.width, m), point.y <= top + m, &dy, -kIconScrollStep},
        {MakeCGRect(left, bottom - m, v.size.width, m), point.y >= bottom - m, &dy, kIconScrollStep},
        {MakeCGRect(left, top, m, v.size.height), point.x <= left + m, &dx, -kIconScrollStep},
        {MakeCGRect(right - m, top, m, v.size.height), point.x >= right - m, &dx, kIconScrollStep},
    };
    for (const Band& band : bands)
        if (edgeIncludesOutside ? band.outside : MyCGRectContainsPoint(band.rect, point))
            *band.delta = band.step;
    if (dx == 0 && dy == 0) {
        // Leaving the edge clears the clock, so the delay starts over on the next approach.
        startTick = 0;
        return false;
    }
    UInt32 now = TickCount();
    // The first call at an edge only notes the time; zero means that no delay is running. The
    // caller has to keep startTick between calls.
    if (startTick == 0) {
        startTick = now;
        return false;
    }
    // Scrolling starts after more than 10 ticks: begun at 100, a call at 110 still waits and one
    // at 111 goes on.
    if (now < startTick || now <= startTick + 10)
        return false;
    // From now on every call scrolls at once.
    startTick -= 7;
    // The step is cut down to what the bar's range leaves. Five short of the maximum, a larger
    // step becomes 5; at the limit it becomes 0.
    dx = PinFloat(float(GetControl32BitMinimum(horizontalScrollBar)), scrollX + dx,
                  float(GetControl32BitMaximum(horizontalScrollBar))) -
         scrollX;
    dy = PinFloat(float(GetControl32BitMinimum(verticalScrollBar)), scrollY + dy,
                  float(GetControl32BitMaximum(verticalScrollBar))) -
         scrollY;
    // False at the limit of both axes spares the caller a scroll that would change nothing.
    return dx != 0 || dy != 0;
}

void IconView::UpdateScrollBars() {
    if (horizontalScrollBar == nullptr || verticalScrollBar == nullptr)
        return;
    CGRect v = GetVisibleRect();
    CGRect visible = ViewToContentRect(v);
    CGRect b = GetItemsBounds();
    // The range covers the items and also what is now on show, so the current offset stays valid
    // after items go. With items 300 high, a view 200 high and scrollY 250, the total is 0 to 450
    // and the maximum 250.
    CGRect total = MyCGRectUnion(b, visible);
    auto whole = [](CGFloat f) { return SInt32(std::trunc(f)); };
    // Minimum and maximum go in before the value, because a control holds its value within the
    // range it has at that moment.
    SetControl32BitMinimum(horizontalScrollBar, whole(total.origin.x));
    SetControl32BitMaximum(horizontalScrollBar,
                           whole(std::max(total.origin.x, total.origin.x + total.size.width - v.size.width)));
    // The bar gets a whole number, while scrollX keeps its fraction.
    SetControl32BitValue(horizontalScrollBar, whole(scrollX));
    SetControlViewSize(horizontalScrollBar, whole(v.size.width));
    SetControl32BitMinimum(verticalScrollBar, whole(total.origin.y));
    SetControl32BitMaximum(
        verticalScrollBar,
        whole(std::max(total.origin.y, total.origin.y + total.size.height - v.size.height)));
    SetControl32BitValue(verticalScrollBar, whole(scrollY));
    SetControlViewSize(verticalScrollBar, whole(v.size.height));

    // A view scrolled right of or below the content origin keeps its bar.
    Boolean horizontal = b.size.width > v.size.width || b.origin.x < scrollX;
    // In the example of 300 high items and a 200 high view, the first test is enough; for items
    // that would fit, an offset above the items' origin keeps the bar, so that the user can scroll
    // back.
    Boolean vertical = b.size.height > v.size.height || b.origin.y < scrollY;
    HIRect r{};
    GetBounds(r);
    float m = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    // Each bar gives up its end to the other when both are needed. In a view 400 wide with bars of
    // 15, the horizontal one is 385 wide beside a vertical bar and 400 without it.
    HIRect hFrame =
        MakeCGRect(r.origin.x, r.origin.y + r.size.height - m, r.size.width - (vertical ? m : 0), m);
    HIRect vFrame =
        MakeCGRect(r.origin.x + r.size.width - m, r.origin.y, m, r.size.height - (horizontal ? m : 0));
    HIViewSetFrame(horizontalScrollBar, &hFrame);
    HIViewSetVisible(horizontalScrollBar, horizontal);
    HIViewSetFrame(verticalScrollBar, &vFrame);
    HIViewSetVisible(verticalScrollBar, vertical);
}

namespace {

// Gives the offset asked for without any limits; the callers pin it to the bar's range.
float WantedOffset(ControlPartCode part, float current, float page, ControlRef bar) {
    switch (part) {
    case kControlUpButtonPart:
        return current - kIconScrollStep;
    case kControlDownButtonPart:
        return current + kIconScrollStep;
    case kControlPageUpPart:
        return current - page;
    case kControlPageDownPart:
        return current + page;
    case kControlIndicatorPart:
        // For the thumb the bar already holds the new position, so it is read back instead of
        // computed.
        return float(GetControl32BitValue(bar));
    default:
        // An unknown part asks for no movement, which the callers see as nothing to do.
        return current;
    }
}

} // namespace

void IconView::HorizontalScrollAction(ControlPartCode part) {
    CGRect v = GetVisibleRect();
    float wanted = PinFloat(float(GetControl32BitMinimum(horizontalScrollBar)),
                            WantedOffset(part, scrollX, float(v.size.width), horizontalScrollBar),
                            float(GetControl32BitMaximum(horizontalScrollBar)));
    // Covers the ends of the range as well, where pinning gives back the present offset.
    if (wanted == scrollX)
        return;
    float old = scrollX;
    scrollX = wanted;
    SetControl32BitValue(horizontalScrollBar, SInt32(std::trunc(wanted)));
    // Old minus new: going from 40 to 55 moves the picture 15 to the left.
    ScrollRect(&v, old - wanted, 0);
}

void IconView::VerticalScrollAction(ControlPartCode part) {
    CGRect v = GetVisibleRect();
    float wanted = PinFloat(float(GetControl32BitMinimum(verticalScrollBar)),
                            WantedOffset(part, scrollY, float(v.size.height), verticalScrollBar),
                            float(GetControl32BitMaximum(verticalScrollBar)));
    if (wanted == scrollY)
        return;
    float old = scrollY;
    scrollY = wanted;
    SetControl32BitValue(verticalScrollBar, SInt32(std::trunc(wanted)));
    // The bar has been set by now, so it and the picture show the same offset.
    ScrollRect(&v, 0, old - wanted);
}

IconView* IconViewFromView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    // The cast gives null for a view of another class. The untyped pointer is first read as the
    // base class and then cast down, which lets the compiler adjust the address if the two differ.
    return static_cast<IconView*>(static_cast<MyHIViewBase*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kIconViewClassID)));
}

// The bars are the icon view's subviews: the view is found from the bar,
// and a bar whose view is gone (or going) does nothing.
void IconViewHorizontalScrollProc(ControlRef control, ControlPartCode part) {
    if (IconView* view = IconViewFromView(HIViewGetSuperview(control)))
        view->HorizontalScrollAction(part);
}

void IconViewVerticalScrollProc(ControlRef control, ControlPartCode part) {
    if (IconView* view = IconViewFromView(HIViewGetSuperview(control)))
        view->VerticalScrollAction(part);
}
