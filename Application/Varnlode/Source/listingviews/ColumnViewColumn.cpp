// A column of the column view: its row records, its life, its geometry and
// its drawing, and the partners it finds through its superview.
#include "listingviews/ColumnView.h"

#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGImage.h"
#include "HIToolbox/Icons.h"
#include "core/MyMemory.h"
#include "listingviews/IconView.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>

// One table of function pointers shared by all columns. The methods that use an entry test it for
// nil first, so a column without a given behaviour ignores the request or answers false.
ColumnViewBehaviours gColumnViewBehaviours;

// --- Row records --------------------------------------------------------------------

OSStatus NewColumnRow(DataBrowserItemID item, ColumnRow*& row) {
    // The output is cleared before allocating, so a caller that ignores the error still holds nil
    // and not a stale pointer.
    row = nullptr;
    ColumnRow* made = nullptr;
    OSStatus err = MyNewPtrClear(sizeof(ColumnRow), made);
    if (err != noErr)
        return err;
    made->item = item;
    made->flags = 0;
    row = made;
    return noErr;
}

// Takes the pointer by reference and clears it, so disposing twice through the same variable does
// no harm.
void DisposeColumnRow(ColumnRow*& row) {
    if (row != nullptr)
        MyDisposePtr(row);
    row = nullptr;
}

DataBrowserItemID ColumnRowItem(const ColumnRow* row) {
    return row != nullptr ? row->item : 0;
}

namespace {

// Treats a nil row as having no flags, which lets callers pass the result of a failed search
// straight in.
Boolean RowFlag(const ColumnRow* row, UInt32 flag) {
    return row != nullptr && (row->flags & flag) != 0;
}

void SetRowFlag(ColumnRow* row, UInt32 flag, Boolean on) {
    // Only the given bit changes. With flags at 5, switching on 2 gives 7, and switching off 4
    // then gives 3.
    if (row != nullptr)
        row->flags = on ? row->flags | flag : row->flags & ~flag;
}

} // namespace

Boolean ColumnRowIsSelected(const ColumnRow* row) {
    return RowFlag(row, kColumnRowSelected);
}
void SetColumnRowSelected(ColumnRow* row, Boolean on) {
    SetRowFlag(row, kColumnRowSelected, on);
}
Boolean ColumnRowIsOpen(const ColumnRow* row) {
    return RowFlag(row, kColumnRowOpen);
}
void SetColumnRowOpen(ColumnRow* row, Boolean on) {
    SetRowFlag(row, kColumnRowOpen, on);
}
Boolean ColumnRowIsDropTarget(const ColumnRow* row) {
    return RowFlag(row, kColumnRowDropTarget);
}
void SetColumnRowDropTarget(ColumnRow* row, Boolean on) {
    SetRowFlag(row, kColumnRowDropTarget, on);
}
Boolean ColumnRowIsInDrag(const ColumnRow* row) {
    return RowFlag(row, kColumnRowInDrag);
}
void SetColumnRowInDrag(ColumnRow* row, Boolean on) {
    SetRowFlag(row, kColumnRowInDrag, on);
}

// --- Partners ------------------------------------------------------------------------

ColumnView* ColumnViewFromView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    // HIObjectDynamicCast gives nil for a view of another class, and both static casts keep nil as
    // nil. The untyped pointer is first taken as MyHIViewBase so that the step down to the derived
    // class can adjust the address.
    return static_cast<ColumnView*>(static_cast<MyHIViewBase*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kColumnViewClassID)));
}

ColumnViewColumn* ColumnViewColumnFromView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<ColumnViewColumn*>(static_cast<MyHIViewBase*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kColumnViewColumnClassID)));
}

// The column view is found by asking the superview each time, so no back pointer can go stale. A
// column outside a column view gets nil.
ColumnView* ColumnGetColumnView(ColumnViewColumn* column) {
    return column != nullptr ? ColumnViewFromView(column->GetSuperview()) : nullptr;
}

MyDataBrowser* ColumnGetBrowser(ColumnViewColumn* column) {
    ColumnView* view = ColumnGetColumnView(column);
    return view != nullptr ? view->Browser() : nullptr;
}

// The chain runs column, column view, browser, delegate. A break at any link ends in nil, which is
// why the methods below test the delegate before each use.
MyDataBrowserDelegate* ColumnGetDelegate(ColumnViewColumn* column) {
    MyDataBrowser* browser = ColumnGetBrowser(column);
    return browser != nullptr ? MyDataBrowserImplementation::GetDelegate(browser) : nullptr;
}

ColumnView* PreviewGetColumnView(ColumnViewPreviewPane* preview) {
    return preview != nullptr ? ColumnViewFromView(preview->GetSuperview()) : nullptr;
}

MyDataBrowser* PreviewGetBrowser(ColumnViewPreviewPane* preview) {
    ColumnView* view = PreviewGetColumnView(preview);
    return view != nullptr ? view->Browser() : nullptr;
}

// The same chain as ColumnGetDelegate, starting from the preview pane's superview.
MyDataBrowserDelegate* PreviewGetDelegate(ColumnViewPreviewPane* preview) {
    MyDataBrowser* browser = PreviewGetBrowser(preview);
    return browser != nullptr ? MyDataBrowserImplementation::GetDelegate(browser) : nullptr;
}

// --- Life -----------------------------------------------------------------------------

OSStatus ColumnViewColumn::Initialize(HIViewRef theView, EventRef event) {
    // The fields are set before the base class starts up, so BoundsChanged and Destroy find nil
    // and not garbage if they run before the parts below exist.
    rows = nullptr;
    rowCursor = 0;
    container = 0;
    scrollBar = nullptr;
    scrollOffset = 0;
    lastTypeTime = 0;
    typeString.length = 0;
    dragDataPrepared = dropAccepted = false;
    dropRow = -1;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kOwn[] = {
        {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
        // Tab reaches the focused view as a raw key down of a tab.
        {kEventClassKeyboard, kEventRawKeyDown},
    };
    AddEventTypes(std::size(kOwn), kOwn);
    SetDragTrackingEnabled();
    // The scroll bar is embedded as a subview further down, so the view has to allow subviews.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    err = NewHandleArray(rows, sizeof(ColumnRow*));
    if (err != noErr)
        return err;
    // The container number travels in the creation event. A column that cannot read it fails here,
    // since it would not know whose items it lists.
    err = GetColumnItemParam(event, container);
    if (err != noErr)
        return err;
    // Identifier 0 is the column itself; its rows use the identifiers from 1 up.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXList"));
    HIRect bounds{};
    GetBounds(bounds);
    float s = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    float t = float(GetColumnViewImageSize(kColumnResizeThumbImage).height);
    HIRect frame =
        MakeCGRect(std::round(bounds.origin.x + bounds.size.width - s), std::round(bounds.origin.y),
                   std::round(s), std::round(std::max(0.0f, float(bounds.size.height) - t)));
    err = CreateSystemControl(nullptr, kSystemScrollBar, frame, nullptr, &scrollBar);
    if (err != noErr)
        return err;
    // Minimum, maximum and value all start at 0, so the bar has nowhere to scroll until
    // UpdateScrollBar gives it a range.
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, 0);
    SetControl32BitValue(scrollBar, 0);
    SetControlViewSize(scrollBar, 0);
    SetControlAction(scrollBar, ColumnScrollBarActionProc);
    err = HIViewAddSubview(view, scrollBar);
    if (err != noErr) {
        // The bar has no parent yet at this point, so it is released here, and the field is
        // cleared so that nothing later uses it.
        CFRelease(scrollBar);
        scrollBar = nullptr;
        return err;
    }
    err = HIViewSetVisible(scrollBar, true);
    if (err != noErr)
        return err;
    return noErr;
}

// The rows' records go with the column: a column that ends with its column
// view (as a subview) still holds them, and nothing else would free them.
void ColumnViewColumn::Destroy() {
    if (rows != nullptr) {
        // The array holds only pointers, so each record is disposed before the array itself; the
        // other way round the records could no longer be reached.
        for (UInt32 i = 1, n = HandleArrayCount(rows); i <= n; i++) {
            ColumnRow* row = nullptr;
            HandleArrayGet(rows, i, &row);
            DisposeColumnRow(row);
        }
        DisposeHandleArray(rows);
    }
    // Cleared before the base class tears down, so that RowAt, if still called, answers nil and
    // does not read a disposed array.
    rows = nullptr;
    scrollBar = nullptr;
    MyHIView::Destroy();
}

OSStatus ColumnViewColumn::HandleEvent(EventHandlerCallRef call, EventRef event) {
    UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    bool key = (cls == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent) ||
               (cls == kEventClassKeyboard && kind == kEventRawKeyDown);
    // The key handler sees the event first and claims it by returning noErr. Any other result lets
    // the base class handle it as usual.
    if (key && gColumnViewBehaviours.handleKey != nullptr &&
        gColumnViewBehaviours.handleKey(this, call, event) == noErr)
        return noErr;
    return MyHIView::HandleEvent(call, event);
}

// The bar runs down the right edge and stops above the resize thumb. A
// column is made empty and sized after, so the bar is placed here rather
// than kept at the distances it was made with.
OSStatus ColumnViewColumn::BoundsChanged(UInt32, HIRect&, HIRect& current) {
    if (scrollBar != nullptr) {
        float s = MyGetThemeMetric(kThemeMetricScrollBarWidth);
        float t = float(GetColumnViewImageSize(kColumnResizeThumbImage).height);
        // For bounds at the origin, 200 wide and 300 high, with a bar 15 wide and a thumb 15 high,
        // the frame starts at x 185 and is 285 high. A column shorter than the thumb gets a height
        // of 0, not a negative one.
        HIRect frame = MakeCGRect(std::round(float(current.origin.x + current.size.width) - s),
                                  std::round(float(current.origin.y)), std::round(s),
                                  std::round(std::max(0.0f, float(current.size.height) - t)));
        HIViewSetFrame(scrollBar, &frame);
    }
    // A new height changes how many rows fit, so the range is brought up to date after the bar has
    // been placed.
    UpdateScrollBar();
    return noErr;
}

// --- Drawing --------------------------------------------------------------------------

namespace {

// The one text description of names: the views font, one line cut in the
// middle, centred vertically in the row.
HIThemeTextInfo ColumnTextInfo() {
    // GetOptimalBounds measures with this same description that DrawColumnRow draws with. If the
    // two differed, a column sized to its widest name could still cut it.
    HIThemeTextInfo info{};
    info.version = 0;
    info.state = kThemeStateActive;
    info.fontID = kThemeViewsFont;
    info.horizontalFlushness = kHIThemeTextHorizontalFlushLeft;
    info.verticalFlushness = kHIThemeTextVerticalFlushCenter;
    info.options = 0;
    info.truncationPosition = kHIThemeTextTruncationMiddle;
    info.truncationMaxLines = 1;
    info.truncationHappened = false;
    return info;
}

float ColumnScrollBarWidth() {
    return MyGetThemeMetric(kThemeMetricScrollBarWidth);
}

float RoundHalfAway(float v) {
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return std::round(v);
}

void DrawImageIn(CGContextRef context, ColumnViewImage which, const CGRect& rect) {
    CGImageRef image = GetColumnViewImage(which);
    if (image == nullptr)
        return;
    // Images are drawn upright in a context whose y axis points down.
    CGContextSaveGState(context);
    // Moves the origin to the rectangle's lower left corner. After the flip y grows upwards from
    // there, so the image is drawn at 0, 0.
    CGContextTranslateCTM(context, rect.origin.x, rect.origin.y + rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    CGContextDrawImage(context, CGRect{{0, 0}, rect.size}, image);
    CGContextRestoreGState(context);
}

} // namespace

// Draws one row from its record and the delegate's answers, using nothing of the column itself, so
// it serves drag images as well. For those the highlight is left out and the name stays black.
void DrawColumnRow(const ColumnRow* row, const CGRect& rowRect, float iconSize, Boolean forDragImage,
                   MyDataBrowser* browser, MyDataBrowserDelegate* delegate, CGContextRef context) {
    (void)browser;
    if (row == nullptr || delegate == nullptr)
        return;
    IconRef icon = nullptr;
    SafeStr<255> name;
    // The icon that comes back is released at the end of this function, so every path below has to
    // leave a reference that can be released.
    delegate->GetItemIdentity(row->item, icon, name);
    CFStringRef text = CreateItemLabel(name);
    Boolean isContainer = delegate->IsContainer(row->item);
    if (isContainer && ColumnRowIsDropTarget(row)) {
        // The delegate's icon is given up before the variable is reused, and the open folder is
        // acquired so that the single release at the end balances for either icon.
        if (icon != nullptr)
            ReleaseIconRef(icon);
        icon = GetOpenFolderIcon();
        if (icon != nullptr)
            AcquireIconRef(icon);
    }
    float rx = float(rowRect.origin.x), ry = float(rowRect.origin.y);
    float rw = float(rowRect.size.width), rh = float(rowRect.size.height);
    CGContextSaveGState(context);
    if (!forDragImage && (ColumnRowIsSelected(row) || ColumnRowIsOpen(row))) {
        // This inner save keeps the lowered alpha to the band; without it the icon, name and
        // triangle of an open row would be pale too.
        CGContextSaveGState(context);
        HIThemeSetFill(ColumnRowIsSelected(row) ? kThemeBrushAlternatePrimaryHighlightColor
                                                : kThemeBrushSecondaryHighlightColor,
                       nullptr, context, kHIThemeOrientationNormal);
        // The desktop's palettes often give both selections one colour: the
        // path of open folders is a paler band than the selection, so the
        // two never look alike.
        if (!ColumnRowIsSelected(row))
            CGContextSetAlpha(context, 0.35);
        // The band starts one unit below the row's top, leaving a thin gap between neighbouring
        // highlighted rows.
        CGContextFillRect(context, MakeCGRect(rx, ry + 1, rw, rh - 1));
        CGContextRestoreGState(context);
    }
    // Centres the icon: a 16 high icon in a 20 high row starts 2 below the top.
    float iconTop = ry + RoundHalfAway((rh - iconSize) / 2);
    if (icon != nullptr)
        PlotIconInContext(icon, MakeCGRect(rx + 4, iconTop, iconSize, iconSize), kTransformNone, context,
                          false);
    CGSize triangle = GetColumnViewImageSize(kColumnTriangleImage);
    float nameX = rx + iconSize + 8;
    // With a row 200 wide, an icon of 16 and a triangle 9 wide, the name starts at 24 and is 200 -
    // 41 = 159 wide. It ends at 183, 4 short of the triangle at 187. The room is kept even for
    // rows without a triangle, so names are all cut at the same place.
    float nameWidth = rw - (iconSize + 16 + float(triangle.width));
    if (text != nullptr && nameWidth > 0) {
        HIThemeSetTextFill(ColumnRowIsSelected(row) && !forDragImage ? kThemeTextColorWhite
                                                                     : kThemeTextColorBlack,
                           nullptr, context, kHIThemeOrientationNormal);
        HIThemeTextInfo info = ColumnTextInfo();
        HIRect box = MakeCGRect(nameX, ry, nameWidth, rh);
        HIThemeDrawTextBox(text, &box, &info, context, kHIThemeOrientationNormal);
    }
    if (isContainer) {
        // Open wins over selected, so a row that is both shows the open triangle.
        ColumnViewImage which = ColumnRowIsOpen(row)       ? kColumnOpenTriangleImage
                                : ColumnRowIsSelected(row) ? kColumnSelectedTriangleImage
                                                           : kColumnTriangleImage;
        CGSize size = GetColumnViewImageSize(which);
        float w = float(size.width), h = float(size.height);
        // The left edge uses the plain triangle's width whichever image is drawn, so the triangles
        // of all rows start at the same x.
        DrawImageIn(context, which,
                    MakeCGRect(rx + rw - 4 - float(triangle.width), ry + RoundHalfAway((rh - h) / 2), w, h));
    }
    CGContextRestoreGState(context);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    if (text != nullptr)
        CFRelease(text);
}

OSStatus ColumnViewColumn::Draw(HIShapeRef shape, CGContextRef context) {
    CGContextSaveGState(context);
    ColumnView* columnView = ColumnGetColumnView(this);
    HIRect bounds{};
    GetBounds(bounds);
    if (columnView != nullptr) {
        float h = columnView->GetColumnRowHeight(), icon = columnView->GetRowIconSize();
        MyDataBrowser* browser = columnView->Browser();
        MyDataBrowserDelegate* delegate = columnView->Delegate();
        // The first row begins above the bounds by the scroll offset. With rows 20 high and an
        // offset of 30, the rows start at -30, -10, 10 and so on.
        CGRect rect = MakeCGRect(float(bounds.origin.x), float(bounds.origin.y) - scrollOffset,
                                 float(bounds.size.width) - ColumnScrollBarWidth(), h);
        ColumnRow* row = nullptr;
        // NextRow takes no position, so the place is kept in the column. It is reset before each
        // walk, and a second walk started inside the loop would disturb this one.
        ResetRowCursor();
        while (NextRow(row)) {
            if (HIShapeIntersectsRect(shape, rect))
                DrawColumnRow(row, rect, icon, false, browser, delegate, context);
            // Advances for skipped rows as well, since a row's place depends on how many come
            // before it.
            rect.origin.y += h;
        }
    }
    HIRect thumb = GetResizeThumbRect();
    if (HIShapeIntersectsRect(shape, thumb))
        DrawImageIn(context, kColumnResizeThumbImage, thumb);
    HIRect frame = MakeCGRect(float(bounds.origin.x), float(bounds.origin.y),
                              float(bounds.size.width) - ColumnScrollBarWidth(), float(bounds.size.height));
    if (dropAccepted && HIShapeIntersectsRect(shape, frame)) {
        CGColorRef colour = nullptr;
        // If no colour can be made, the frame is still stroked, in the context's current colour.
        if (HIThemeBrushCreateCGColor(kThemeBrushAlternatePrimaryHighlightColor, &colour) == noErr) {
            CGContextSetStrokeColorWithColor(context, colour);
            CGColorRelease(colour);
        }
        CGContextSetLineWidth(context, 5.0);
        // The stroke is centred on the frame's edge, so clipping leaves only the inner 2.5 of its
        // 5 units and keeps it off the scroll bar.
        CGContextClipToRect(context, frame);
        CGContextStrokeRect(context, frame);
    }
    CGContextRestoreGState(context);
    return noErr;
}

// Works out the size at which no name is cut, within the width limits. Without a delegate no names
// are measured, and the width comes from the fixed parts alone.
OSStatus ColumnViewColumn::GetOptimalBounds(HISize& size) {
    ColumnView* columnView = ColumnGetColumnView(this);
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    float h = columnView != nullptr ? columnView->GetColumnRowHeight() : 20;
    float icon = columnView != nullptr ? columnView->GetRowIconSize() : 16;
    float widest = 0;
    Boolean anyContainer = false;
    HIThemeTextInfo info = ColumnTextInfo();
    ColumnRow* row = nullptr;
    ResetRowCursor();
    while (delegate != nullptr && NextRow(row)) {
        IconRef rowIcon = nullptr;
        SafeStr<255> name;
        delegate->GetItemIdentity(row->item, rowIcon, name);
        // Only the name is wanted here, but the icon comes with it and has to be released for each
        // row.
        if (rowIcon != nullptr)
            ReleaseIconRef(rowIcon);
        if (CFStringRef text = CreateItemLabel(name)) {
            CGFloat width = 0;
            if (HIThemeGetTextDimensions(text, 0, &info, &width, nullptr, nullptr) == noErr)
                widest = std::max(widest, float(width));
            CFRelease(text);
        }
        if (delegate->IsContainer(row->item))
            anyContainer = true;
    }
    // With an icon of 16, a widest name of 100 and a bar of 15 this gives 16 + 4 + 4 + 100 + 4 +
    // 15 = 143. One container among the rows adds the triangle's width and 4 more for the whole
    // column.
    float width = icon + 4 + 4 + widest + 4 + ColumnScrollBarWidth();
    if (anyContainer)
        width += float(GetColumnViewImageSize(kColumnOpenTriangleImage).width) + 4;
    size.width = std::clamp(width, kColumnMinimumWidth, kColumnMaximumWidth);
    // The height is that of all rows, not of the visible part: 10 rows of 20 give 200.
    size.height = float(CountItems()) * h;
    return noErr;
}

// --- Helpers of the selection convention ---------------------------------------------

ColumnRow* ColumnViewColumn::RowAt(SInt32 index) {
    // Rows are numbered from 1, so index 0, a negative index or one past the end gives nil.
    if (rows == nullptr || index < 1 || UInt32(index) > HandleArrayCount(rows))
        return nullptr;
    ColumnRow* row = nullptr;
    HandleArrayGet(rows, UInt32(index), &row);
    return row;
}

// Changes one row and tells the delegate about that item only. The result says whether anything
// changed, so a caller can handle several rows and then call SelectionDidChange once.
Boolean ColumnViewColumn::SelectRow(ColumnRow* row) {
    if (row == nullptr || ColumnRowIsSelected(row))
        return false;
    SetColumnRowSelected(row, true);
    UpdateAccessibleSelection(row);
    if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
        delegate->ItemSelected(row->item);
    return true;
}

// The counterpart of SelectRow, with the same split: the general notice and the redraw are left to
// SelectionDidChange.
Boolean ColumnViewColumn::DeselectRow(ColumnRow* row) {
    if (row == nullptr || !ColumnRowIsSelected(row))
        return false;
    SetColumnRowSelected(row, false);
    UpdateAccessibleSelection(row);
    if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
        delegate->ItemDeselected(row->item);
    return true;
}

// Announces the change as a whole and then redraws, which SelectRow and DeselectRow do not do
// themselves.
void ColumnViewColumn::SelectionDidChange() {
    if (MyDataBrowserDelegate* delegate = ColumnGetDelegate(this))
        delegate->SelectionChanged();
    Redraw();
}

void ColumnViewColumn::Redraw() {
    SetNeedsDisplay(true);
}

// --- Screen readers --------------------------------------------------------------------

void ColumnViewColumn::UpdateAccessibleRows() {
    auto object = reinterpret_cast<HIObjectRef>(view);
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(this);
    // The returned label belongs to the caller, who releases it; it is nil without a delegate.
    auto label = [delegate](DataBrowserItemID item) -> CFStringRef {
        if (delegate == nullptr)
            return nullptr;
        IconRef icon = nullptr;
        SafeStr<255> name;
        delegate->GetItemIdentity(item, icon, name);
        if (icon != nullptr)
            ReleaseIconRef(icon);
        return CreateItemLabel(name);
    };
    CFStringRef title = container != 0 ? label(container) : nullptr;
    HIObjectSetAuxiliaryAccessibilityAttribute(object, 0, CFSTR("AXTitle"),
                                               title != nullptr ? title : CFSTR("Top level"));
    // Only a title made by the label function is released; the constant used for the top level is
    // not ours to release.
    if (title != nullptr)
        CFRelease(title);
    SInt32 n = CountItems();
    // A row's number in the column is also its accessibility identifier, so names and roles are
    // written again whenever the rows are renumbered.
    for (SInt32 i = 1; i <= n; i++) {
        ColumnRow* row = RowAt(i);
        if (CFStringRef name = label(row->item)) {
            HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXTitle"), name);
            CFRelease(name);
        }
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXRole"), CFSTR("AXRow"));
        UpdateAccessibleSelection(row);
    }
    // The elements of rows that are gone go with them.
    for (SInt32 i = n + 1; i <= accessibleCount; i++)
        HIObjectSetAuxiliaryAccessibilityAttribute(object, UInt64(i), CFSTR("AXRole"), nullptr);
    // Remembered so that the next call knows which elements to withdraw. Going from 5 rows to 3
    // clears the roles of 4 and 5.
    accessibleCount = n;
}

OSStatus ColumnViewColumn::GetPartRegion(ControlPartCode part, RgnHandle region) {
    // A part is a row number only while the row exists and has been described. With 10 rows and 8
    // described, parts 1 to 8 are answered here and the rest go to the base class.
    if (part < 1 || part > std::min(CountItems(), accessibleCount))
        return MyHIView::GetPartRegion(part, region);
    SetRegionToCGRect(region, GetRowRect(part));
    return noErr;
}

void ColumnViewColumn::UpdateAccessibleSelection(ColumnRow* row) {
    if (row == nullptr || view == nullptr)
        return;
    // The record does not know its own number, so the rows are searched for it to find the
    // identifier. The lower of the two counts keeps the search to rows that have an element.
    for (SInt32 i = 1, n = std::min(CountItems(), accessibleCount); i <= n; i++)
        if (RowAt(i) == row)
            HIObjectSetAuxiliaryAccessibilityAttribute(
                reinterpret_cast<HIObjectRef>(view), UInt64(i), CFSTR("AXSelected"),
                ColumnRowIsSelected(row) ? kCFBooleanTrue : kCFBooleanFalse);
}

// --- The behaviours of their own modules ------------------------------------------------

void ColumnViewColumn::ClickRow(SInt32 index, ColumnRow* row, UInt32 modifiers, Boolean noOpen) {
    // With no handler installed a click does nothing, and that also holds for the selecting
    // methods of the column view, which come through here.
    if (gColumnViewBehaviours.clickRow != nullptr)
        gColumnViewBehaviours.clickRow(this, index, row, modifiers, noOpen);
}

void ColumnViewColumn::RowMouseDown(SInt32 index, ColumnRow* row, HIPoint point, UInt32 modifiers,
                                    UInt32 clickCount) {
    if (gColumnViewBehaviours.rowMouseDown != nullptr)
        gColumnViewBehaviours.rowMouseDown(this, index, row, point, modifiers, clickCount);
}

void ColumnViewColumn::EmptyAreaMouseDown(HIPoint point) {
    if (gColumnViewBehaviours.emptyAreaMouseDown != nullptr)
        gColumnViewBehaviours.emptyAreaMouseDown(this, point);
}

void ColumnViewColumn::TrackResizeThumb(HIPoint point, UInt32 clickCount) {
    if (gColumnViewBehaviours.trackResizeThumb != nullptr)
        gColumnViewBehaviours.trackResizeThumb(this, point, clickCount);
}

// False means either that nothing was selected or that no handler is installed.
Boolean ColumnViewColumn::SelectByName(const SafeString& text, SInt32 mode) {
    return gColumnViewBehaviours.selectByName != nullptr &&
           gColumnViewBehaviours.selectByName(this, text, mode);
}

Boolean ColumnViewColumn::Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) {
    return gColumnViewBehaviours.find != nullptr &&
           gColumnViewBehaviours.find(this, text, wrap, selectAll, backwards);
}

void ColumnViewColumn::DragReceive(DragRef drag) {
    if (gColumnViewBehaviours.dragReceive != nullptr)
        gColumnViewBehaviours.dragReceive(this, drag);
    // No leave follows a drop here: the drop frame and the target row's
    // mark would stay on the column until the next drag passed over it.
    DragLeave(drag);
}
