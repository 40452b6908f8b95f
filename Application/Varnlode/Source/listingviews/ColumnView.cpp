// The column view: its chain of columns and the preview, their layout, the
// sideways scrolling (the bar, the wheel and the animated scroll that
// brings a column into sight), the keyboard's moves between columns and the
// drawing of the empty column places.
#include "listingviews/ColumnView.h"

#include "HIToolbox/Appearance.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumerics.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>

namespace {

float ScrollBarWidth() {
    return MyGetThemeMetric(kThemeMetricScrollBarWidth);
}

// A nil pane, or one whose frame can't be read, counts as 0 wide, so the sums below need no checks
// of their own for a missing preview or column.
float WidthOf(MyHIViewBase* pane) {
    HIRect frame{};
    if (pane == nullptr || pane->GetFrame(frame) != noErr)
        return 0;
    return float(frame.size.width);
}

// Changes x alone and keeps y, width and height; nil is ignored, so the preview can be passed
// without a check.
void MoveFrameX(MyHIViewBase* pane, float x) {
    HIRect frame{};
    if (pane == nullptr || pane->GetFrame(frame) != noErr)
        return;
    frame.origin.x = x;
    pane->SetFrame(frame);
}

} // namespace

// --- Life ------------------------------------------------------------------------------

OSStatus ColumnView::Initialize(HIViewRef theView, EventRef event) {
    // The pointers become nil before the first call that can fail, because Destroy and the layout
    // methods test them to tell what has been made.
    textSize = 12;
    scrollOffset = 0;
    preview = nullptr;
    owner = nullptr;
    columns = nullptr;
    scrollBar = nullptr;
    columnCursor = 0;
    OSStatus err = MyDataBrowserImplementation::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kOwn[] = {
        {kEventClassControl, kEventControlBoundsChanged},
        {kEventClassControl, kEventControlDraw},
        {kEventClassControl, kEventControlGetPartRegion},
        {kEventClassControl, kEventControlGetOptimalBounds},
        {kEventClassMouse, kEventMouseScroll},
        {kEventClassMouse, kEventMouseWheelMoved},
    };
    AddEventTypes(std::size(kOwn), kOwn);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // The owning browser arrives as a parameter of the creation event; without it the view isn't
    // made, since the delegate is reached through the owner.
    void* given = nullptr;
    err = GetEventParameter(event, kBrowserParam, typeVoidPtr, nullptr, sizeof given, nullptr, &given);
    if (err != noErr)
        return err;
    owner = static_cast<MyDataBrowser*>(given);
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXGroup"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Columns"));

    HIRect b{};
    GetBounds(b);
    float s = ScrollBarWidth();
    err = NewHandleArray(columns, sizeof(ColumnViewColumn*));
    if (err != noErr)
        return err;
    // The chain starts with a root column of container 0. The callers of RemoveColumnsAfter pass
    // an index of at least 1, so this column stays when the others are closed.
    ColumnViewColumn* root = nullptr;
    err = NewColumnViewColumn(0, root);
    if (err != noErr)
        return err;
    err = HIViewAddSubview(view, root->GetView());
    if (err != noErr) {
        ReleaseMyHIView(root);
        return err;
    }
    // The strip below the columns is kept for the scroll bar. The limit at 0 keeps the height from
    // going negative while the view is lower than the bar.
    root->SetFrame(MakeCGRect(float(b.origin.x), float(b.origin.y), kColumnDefaultWidth,
                              std::max(0.0f, float(b.size.height) - s)));
    root->SetVisible(true);
    err = HandleArrayAppend(columns, &root);
    if (err != noErr)
        return err;

    err = NewColumnViewPreview(0, preview);
    if (err != noErr)
        return err;
    err = HIViewAddSubview(view, preview->GetView());
    // Not yet a subview, the preview has nobody else to end it, so it is released here; the nil
    // makes the later methods go on without one.
    if (err != noErr) {
        ReleaseMyHIView(preview);
        preview = nullptr;
        return err;
    }
    HIRect c{};
    root->GetFrame(c);
    preview->SetFrame(MakeCGRect(float(c.origin.x + c.size.width), float(c.origin.y), kColumnDefaultWidth,
                                 float(c.size.height)));
    preview->SetVisible(true);

    // The 20 by 20 frame and the zero range are placeholders: LayoutScrollBar and
    // UpdateScrollRange below give the real ones. They come last because the range is worked out
    // from the widths of the root column and the preview.
    err = CreateSystemControl(nullptr, kSystemScrollBar, MakeCGRect(0, 0, 20, 20), nullptr, &scrollBar);
    if (err != noErr)
        return err;
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, 0);
    SetControl32BitValue(scrollBar, 0);
    SetControlViewSize(scrollBar, 0);
    SetControlAction(scrollBar, ColumnViewScrollBarActionProc);
    HIViewSetVisible(scrollBar, true);
    err = HIViewAddSubview(view, scrollBar);
    if (err != noErr) {
        CFRelease(scrollBar);
        scrollBar = nullptr;
        return err;
    }
    LayoutScrollBar();
    UpdateScrollRange();
    return noErr;
}

// The columns and the preview, being subviews, go with the view (each
// column frees its rows as it ends).
void ColumnView::Destroy() {
    // This frees the array of pointers, not the columns in it. With the pointers nil, CountColumns
    // gives 0 and ColumnAt nil for calls that come while the base class shuts down.
    if (columns != nullptr)
        DisposeHandleArray(columns);
    columns = nullptr;
    preview = nullptr;
    scrollBar = nullptr;
    MyDataBrowserImplementation::Destroy();
}

MyDataBrowserDelegate* ColumnView::Delegate() {
    return MyDataBrowserImplementation::GetDelegate(owner);
}

// --- The chain ---------------------------------------------------------------------------

ColumnViewColumn* ColumnView::ColumnAt(SInt32 index) {
    if (columns == nullptr || index < 1 || UInt32(index) > HandleArrayCount(columns))
        return nullptr;
    ColumnViewColumn* column = nullptr;
    HandleArrayGet(columns, UInt32(index), &column);
    return column;
}

SInt32 ColumnView::CountColumns() {
    return columns != nullptr ? SInt32(HandleArrayCount(columns)) : 0;
}

void ColumnView::ResetColumnCursor() {
    columnCursor = 0;
}

// Steps the cursor that ResetColumnCursor puts before the first column. With two columns the calls
// give 1, then 2, then false; the cursor then rests at 3, so further calls on the same chain stay
// false. There is one cursor for the view, so two walks can't be nested. On false the column
// argument is left as it was.
Boolean ColumnView::NextColumn(ColumnViewColumn*& column) {
    if (columnCursor <= CountColumns())
        columnCursor++;
    if (columnCursor < 1 || columnCursor > CountColumns())
        return false;
    column = ColumnAt(columnCursor);
    return true;
}

// The container is what identifies a column in the chain. When it isn't found, index and column
// keep the values the caller gave them.
Boolean ColumnView::FindColumnOfContainer(DataBrowserItemID container, SInt32& index,
                                          ColumnViewColumn*& column) {
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++) {
        ColumnViewColumn* c = ColumnAt(i);
        if (c->GetContainer() == container) {
            index = i;
            column = c;
            return true;
        }
    }
    return false;
}

// Compares containers, not pointers, so the column must still be alive when asked about. Nil or a
// container not in the chain gives -1, which callers test as n >= 1.
SInt32 ColumnView::IndexOfColumn(ColumnViewColumn* column) {
    SInt32 index = -1;
    ColumnViewColumn* found = nullptr;
    if (column == nullptr || !FindColumnOfContainer(column->GetContainer(), index, found))
        return -1;
    return index;
}

// An item can have a row only in the column that shows its parent, so the delegate names the
// parent and that one column is searched. False also means that the parent's column isn't open.
Boolean ColumnView::FindItemRow(DataBrowserItemID item, SInt32& rowIndex, ColumnRow*& row) {
    MyDataBrowserDelegate* delegate = Delegate();
    if (delegate == nullptr)
        return false;
    SInt32 index = 0;
    ColumnViewColumn* column = nullptr;
    if (!FindColumnOfContainer(delegate->GetParent(item), index, column))
        return false;
    return column->FindItem(item, rowIndex, row);
}

// The last column is active unless its container is still selected: then the user is still in the
// column before it and has merely opened the container. With columns for 0, A and B and B
// selected, the answer is column 2, not 3. An empty chain gives index 0 and nil.
void ColumnView::GetActiveColumn(SInt32& index, ColumnViewColumn*& column) {
    index = CountColumns();
    column = ColumnAt(index);
    if (column != nullptr && index > 1 && column->GetContainer() != 0 && IsSelected(column->GetContainer())) {
        index--;
        column = ColumnAt(index);
    }
}

// A nil column deselects in the whole chain.
void ColumnView::DeselectOtherColumns(ColumnViewColumn* column) {
    for (SInt32 i = 1; i <= CountColumns(); i++)
        if (ColumnViewColumn* other = ColumnAt(i); other != column)
            other->DeselectAll();
}

// Works from the right end so that the indexes still to be visited don't shift. A column leaves
// the array before its rows and view are taken down, so a lookup made meanwhile can't find a
// half-ended column. The release comes last, as the calls before it still use the column. An index
// of 0 would remove the root column too.
void ColumnView::RemoveColumnsAfter(SInt32 index) {
    for (SInt32 i = CountColumns(); i > index && i >= 1; i--) {
        ColumnViewColumn* column = ColumnAt(i);
        HandleArrayDelete(columns, UInt32(i));
        column->RemoveAll();
        column->RemoveFromSuperview();
        ReleaseMyHIView(column);
    }
}

// Passes the same rectangle as previous and current, so BoundsChanged lays everything out without
// taking it for a widening, which could move the scroll offset.
void ColumnView::Relayout() {
    HIRect frame{};
    GetFrame(frame);
    HIRect same = frame;
    BoundsChanged(0, frame, same);
}

// Replaces whatever is open to the right of the column with a new one for the item. A column not
// found in the chain removes nothing, and the new one goes to the end. A failure at any step drops
// the new column, yet the layout still runs, because columns may already have been removed.
void ColumnView::OpenColumn(ColumnViewColumn* column, DataBrowserItemID item) {
    SInt32 n = IndexOfColumn(column);
    if (n >= 1 && n != CountColumns())
        RemoveColumnsAfter(n);
    ColumnViewColumn* added = nullptr;
    if (NewColumnViewColumn(item, added) == noErr) {
        if (HIViewAddSubview(view, added->GetView()) != noErr) {
            ReleaseMyHIView(added);
        } else {
            HIRect b{};
            GetBounds(b);
            // The width given here is the one that lasts, since LayoutColumns keeps widths. The x
            // leaves out the scroll offset, which Relayout takes off: after two columns of 200
            // scrolled by 100, the new one is put at 400 and then moved to 300.
            added->SetFrame(MakeCGRect(float(b.origin.x) + ColumnsWidth(), float(b.origin.y),
                                       kColumnDefaultWidth,
                                       std::max(0.0f, float(b.size.height) - ScrollBarWidth())));
            if (HandleArrayAppend(columns, &added) != noErr) {
                added->RemoveFromSuperview();
                ReleaseMyHIView(added);
            } else {
                added->SetVisible(true);
                // The delegate is told only once the column is in the chain, so that looking up
                // this container from inside the call finds it.
                if (MyDataBrowserDelegate* delegate = Delegate())
                    delegate->ContainerOpened(item);
            }
        }
    }
    Relayout();
}

void ColumnView::CloseColumnsAfter(ColumnViewColumn* column) {
    SInt32 n = IndexOfColumn(column);
    if (n >= 1)
        RemoveColumnsAfter(n);
    Relayout();
}

void ColumnView::SetPreviewItem(ColumnViewColumn*, DataBrowserItemID item) {
    if (preview != nullptr)
        preview->SetItem(item);
}

// Empties the preview if it shows the item that went. Item 0 stands for an empty preview, so it is
// left out of the comparison.
void ColumnView::ItemRemoved(ColumnViewColumn*, DataBrowserItemID item) {
    if (preview != nullptr && item != 0 && preview->GetItem() == item)
        preview->SetItem(0);
}

// --- Layout ---------------------------------------------------------------------------------

float ColumnView::ColumnsWidth() {
    float sum = 0;
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++)
        sum += WidthOf(ColumnAt(i));
    return sum;
}

float ColumnView::PreviewWidth() {
    return WidthOf(preview);
}

// The column's left edge measured from the start of the chain, whatever the scroll offset. With
// widths 200, 250 and 200, index 3 gives 450. An index of 1 or less gives 0, one past the end the
// whole width.
float ColumnView::ColumnOffset(SInt32 index) {
    float sum = 0;
    for (SInt32 i = 1; i < index && i <= CountColumns(); i++)
        sum += WidthOf(ColumnAt(i));
    return sum;
}

float ColumnView::GetColumnRowHeight() {
    return float(textSize) + 8;
}

float ColumnView::GetRowIconSize() {
    return float(textSize) + 4;
}

// Sets the columns side by side with their own widths, shifted left by the scroll offset. With an
// offset of 150 and widths of 200 and 250 they start at -150 and 50, and LayoutPreview puts the
// preview at 300.
void ColumnView::LayoutColumns() {
    HIRect b{}, frame{};
    GetBounds(b);
    GetFrame(frame);
    float height = std::max(0.0f, float(frame.size.height) - ScrollBarWidth());
    float x = float(b.origin.x) - scrollOffset;
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++) {
        ColumnViewColumn* column = ColumnAt(i);
        float width = WidthOf(column);
        column->SetFrame(MakeCGRect(x, float(b.origin.y), width, height));
        x += width;
    }
}

void ColumnView::LayoutPreview() {
    if (preview == nullptr)
        return;
    HIRect b{}, frame{};
    GetBounds(b);
    GetFrame(frame);
    float height = std::max(0.0f, float(frame.size.height) - ScrollBarWidth());
    preview->SetFrame(MakeCGRect(float(b.origin.x) - scrollOffset + ColumnsWidth(), float(b.origin.y),
                                 PreviewWidth(), height));
}

void ColumnView::LayoutScrollBar() {
    if (scrollBar == nullptr)
        return;
    HIRect b{};
    GetBounds(b);
    float s = ScrollBarWidth();
    HIRect frame =
        MakeCGRect(float(b.origin.x), float(b.origin.y + b.size.height) - s, float(b.size.width), s);
    HIViewSetFrame(scrollBar, &frame);
}

// The bar's range is the part of the content that doesn't fit: three columns and a preview of 200
// each make 800, so a view 500 wide scrolls from 0 to 300. The view size, 500 here, sets the
// thumb's proportion. The bar pins its value to this range; scrollOffset itself isn't changed
// here.
void ColumnView::UpdateScrollRange() {
    if (scrollBar == nullptr)
        return;
    HIRect frame{};
    GetFrame(frame);
    float whole = ColumnsWidth() + PreviewWidth();
    float maximum = std::max(0.0f, whole - float(frame.size.width));
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, SInt32(std::round(maximum)));
    SetControl32BitValue(scrollBar, SInt32(std::round(scrollOffset)));
    SetControlViewSize(scrollBar, SInt32(std::round(float(frame.size.width))));
}

// The range must be renewed first, because the test below compares the bar's value with the new
// maximum. Content 1000 wide in a view of 400 scrolls up to 600; widened to 500 the maximum is
// 500, the bar pins its value to it, and the offset follows, so the preview still ends at the
// right edge. The panes are laid out after that, with the settled offset.
OSStatus ColumnView::BoundsChanged(UInt32, HIRect& previous, HIRect& current) {
    UpdateScrollRange();
    // A view widened while scrolled to the right end stays at the right end.
    if (scrollBar != nullptr && previous.size.width < current.size.width &&
        GetControl32BitValue(scrollBar) == GetControl32BitMaximum(scrollBar)) {
        scrollOffset = float(GetControl32BitMaximum(scrollBar));
        SetControl32BitValue(scrollBar, SInt32(scrollOffset));
    }
    LayoutColumns();
    LayoutPreview();
    LayoutScrollBar();
    return noErr;
}

// The changed column keeps its left edge; what lies to its right is pushed along, starting at its
// new right edge. The frames already include the scroll offset, so it isn't subtracted again.
void ColumnView::ColumnWidthChanged(ColumnViewColumn* column) {
    SInt32 index = 0;
    ColumnViewColumn* found = nullptr;
    if (column == nullptr || !FindColumnOfContainer(column->GetContainer(), index, found))
        return;
    HIRect frame{};
    found->GetFrame(frame);
    float x = float(frame.origin.x + frame.size.width);
    for (SInt32 i = index + 1, n = CountColumns(); i <= n; i++) {
        MoveFrameX(ColumnAt(i), x);
        x += WidthOf(ColumnAt(i));
    }
    MoveFrameX(preview, x);
    UpdateScrollRange();
}

void ColumnView::PreviewSizeChanged() {
    UpdateScrollRange();
}

// The width of all panes side by side and the height of the tallest. A pane that can't tell its
// size adds nothing to the height.
OSStatus ColumnView::GetOptimalBounds(HISize& size) {
    float width = ColumnsWidth() + PreviewWidth();
    float height = 0;
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++) {
        HISize optimal{};
        if (ColumnAt(i)->GetOptimalBounds(optimal) == noErr)
            height = std::max(height, float(optimal.height));
    }
    HISize optimal{};
    if (preview != nullptr && preview->GetOptimalBounds(optimal) == noErr)
        height = std::max(height, float(optimal.height));
    size.width = width;
    size.height = height;
    return noErr;
}

// --- Scrolling sideways ---------------------------------------------------------------------

void ColumnView::SetScrollOffset(float offset) {
    float old = scrollOffset;
    scrollOffset = offset;
    if (scrollBar != nullptr) {
        SetControl32BitValue(scrollBar, SInt32(std::trunc(offset)));
        HIViewSetNeedsDisplay(scrollBar, true);
    }
    HIRect b{};
    GetBounds(b);
    // The bar's strip is left out so that the bar isn't shifted with the picture. Going from 100
    // to 130 moves the pixels by -30, to the left, and the layout then brings the panes' frames to
    // the same place.
    b.size.height = std::max(0.0f, float(b.size.height) - ScrollBarWidth());
    ScrollRect(&b, old - offset, 0);
    LayoutColumns();
    LayoutPreview();
}

// A positive deltaX scrolls back towards the first column. At either end the pinned value equals
// the offset and nothing is redrawn. The vertical delta isn't used.
OSStatus ColumnView::MouseWheelMoved(HIPoint, SInt32 deltaX, SInt32) {
    if (scrollBar == nullptr)
        return noErr;
    float wanted = PinFloat(float(GetControl32BitMinimum(scrollBar)), scrollOffset - float(deltaX),
                            float(GetControl32BitMaximum(scrollBar)));
    if (wanted != scrollOffset)
        SetScrollOffset(wanted);
    return noErr;
}

void ColumnView::ScrollBarAction(ControlPartCode part) {
    if (scrollBar == nullptr)
        return;
    float wanted = ScrollBarPartTarget(scrollBar, scrollOffset, part, GetColumnRowHeight());
    if (wanted == scrollOffset)
        return;
    SetScrollOffset(wanted);
    // SetScrollOffset cuts the fraction off for the bar; here the value is rounded instead, so an
    // offset of 130.6 shows as 131, not 130.
    SetControl32BitValue(scrollBar, SInt32(std::round(wanted)));
}

// Widens the column's rectangle by what should be seen with it, then scrolls only if that doesn't
// lie wholly within the bounds. withNext wins over withPreview, and a next column not open yet is
// counted at the default width.
void ColumnView::ScrollToColumn(ColumnViewColumn* column, Boolean withNext, Boolean withPreview,
                                Boolean animate) {
    if (column == nullptr || scrollBar == nullptr)
        return;
    HIRect b{}, r{};
    GetBounds(b);
    column->GetFrame(r);
    SInt32 index = IndexOfColumn(column);
    if (withNext)
        r.size.width +=
            index >= 1 && index < CountColumns() ? WidthOf(ColumnAt(index + 1)) : kColumnDefaultWidth;
    else if (withPreview)
        r.size.width += PreviewWidth();
    if (MyCGRectContainsRect(b, r))
        return;
    // A rectangle starting left of the view is aligned at the left edge, and so is one too wide to
    // fit; otherwise it moves just far enough to end at the right edge. For the third of columns
    // 200 wide, with the next one, x is 400 and the width 400: in a view of 500 the target is 400
    // + 400 - 500 = 300.
    float x = ColumnOffset(index);
    float target = r.origin.x < b.origin.x        ? x
                   : r.size.width <= b.size.width ? x + float(r.size.width - b.size.width)
                                                  : x;
    target =
        PinFloat(float(GetControl32BitMinimum(scrollBar)), target, float(GetControl32BitMaximum(scrollBar)));
    if (target == scrollOffset)
        return;
    if (animate) {
        // Runs to its end inside the event that asked for it: each step
        // moves the panes and shows them at once.
        float start = scrollOffset, d = target - start;
        double duration = LogScaleValue(d, 1200.0f);
        EventTime t0 = GetCurrentEventTime();
        // Moves evenly with time from start to target, whichever way d points. A duration of zero
        // or less doesn't enter the loop, so the division is never by zero.
        for (EventTime t = t0; t < t0 + duration; t = GetCurrentEventTime()) {
            scrollOffset = start + d * float((t - t0) / duration);
            SetControl32BitValue(scrollBar, SInt32(std::trunc(scrollOffset)));
            LayoutColumns();
            LayoutPreview();
            FlushWindow();
        }
    }
    // The loop stops before t reaches the end, so its last step may fall short; this sets the
    // exact target. Without animation this is the whole move.
    scrollOffset = target;
    SetControl32BitValue(scrollBar, SInt32(std::trunc(target)));
    LayoutColumns();
    LayoutPreview();
}

// --- Keyboard moves -------------------------------------------------------------------------

void ColumnView::MoveIntoNextColumn(ColumnViewColumn* column) {
    SInt32 n = IndexOfColumn(column);
    ColumnViewColumn* next = n >= 1 ? ColumnAt(n + 1) : nullptr;
    if (next == nullptr)
        return;
    column->DeselectAll();
    next->EnterColumn();
}

// The item is the one to select in the previous column. From the root column, or with item 0,
// nothing happens.
void ColumnView::MoveIntoPreviousColumn(ColumnViewColumn* column, DataBrowserItemID item) {
    if (item == 0 || column == nullptr)
        return;
    SInt32 n = IndexOfColumn(column);
    ColumnViewColumn* previous = n >= 2 ? ColumnAt(n - 1) : nullptr;
    if (previous == nullptr)
        return;
    // With one column open to the right, its container is closed before the selection here is
    // dropped: leaving A in the chain 0, A, B closes B. When the column left is itself the last,
    // it stays open, and if the item is its container, GetActiveColumn then answers with the
    // previous column.
    if (n == CountColumns() - 1)
        column->CloseContainer(LastColumn()->GetContainer());
    column->DeselectAll();
    previous->FocusAndSelect(item);
}

// --- Focus -----------------------------------------------------------------------------------

Boolean ColumnView::HasFocus() {
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++)
        if (ColumnAt(i)->HasFocus())
            return true;
    return false;
}

ControlPartCode ColumnView::GetCurrentFocusPart() {
    for (SInt32 i = 1, n = CountColumns(); i <= n; i++)
        if (ControlPartCode part = ColumnAt(i)->GetCurrentFocusPart(); part != kControlNoPart)
            return part;
    return kControlNoPart;
}

// Focus goes to the active column, which may be the last but one, and not simply to the last.
OSStatus ColumnView::SetFocus(ControlPartCode part) {
    SInt32 index = 0;
    ColumnViewColumn* column = nullptr;
    GetActiveColumn(index, column);
    return column != nullptr ? column->SetFocus(part) : OSStatus(errUnknownControl);
}

// --- Drawing ---------------------------------------------------------------------------------

// The background is the desktop's views background (white in a light
// palette); right of the preview, every 200 points, an inactive scroll-bar
// track marks an empty column place.
OSStatus ColumnView::Draw(HIShapeRef, CGContextRef context) {
    HIRect b{};
    GetBounds(b);
    CGContextSaveGState(context);
    HIThemeSetFill(kThemeBrushDocumentWindowBackground, nullptr, context, kHIThemeOrientationNormal);
    CGContextFillRect(context, b);
    CGContextRestoreGState(context);
    // The empty places start after the rightmost pane: the preview, or the last column when there
    // is no preview.
    HIRect p{};
    if (preview != nullptr)
        preview->GetFrame(p);
    else if (ColumnViewColumn* last = LastColumn())
        last->GetFrame(p);
    float s = ScrollBarWidth();
    // Each track ends where its empty place does. If the preview ends at 400 and the bar is 15
    // wide, tracks stand at 585 and 785; a view 700 wide shows just the first. Their height stops
    // above the sideways bar.
    for (float x = float(p.origin.x + p.size.width) + kColumnDefaultWidth - s;
         x < float(b.origin.x + b.size.width); x += kColumnDefaultWidth) {
        HIThemeTrackDrawInfo track{};
        track.version = 0;
        track.kind = kThemeMediumScrollBar;
        track.bounds = MakeCGRect(x, float(b.origin.y), s, float(b.size.height) - s);
        track.min = track.max = track.value = 0;
        track.attributes = 0;
        track.enableState = kThemeTrackInactive;
        HIThemeDrawTrack(&track, nullptr, context, kHIThemeOrientationNormal);
    }
    return noErr;
}

// The bar is the column view's subview: a bar whose view is gone does
// nothing.
void ColumnViewScrollBarActionProc(ControlRef control, ControlPartCode part) {
    if (ColumnView* view = ColumnViewFromView(HIViewGetSuperview(control)))
        view->ScrollBarAction(part);
}
