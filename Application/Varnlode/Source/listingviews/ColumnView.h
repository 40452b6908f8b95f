// ColumnView: the column style of the browser view ('clmv'): a horizontal
// strip of side-by-side panes. Each pane but the last is a column
// (ColumnViewColumn) listing the contents of one container, one item a row
// with its icon, its name and, for containers, a triangle at the right;
// column 1 lists the root (item 0) and every further column lists the
// container that is open in the column to its left, so the strip shows the
// path from the root to the current folder. After the last column stands
// the preview pane, and to its right, up to the view's edge, empty column
// places. A horizontal scroll bar along the bottom scrolls the strip; each
// column has a vertical scroll bar of its own and a resize thumb in its
// bottom-right corner.
//
// The views know nothing of files: a row holds an item id, and its name,
// icon and container-ness are asked of the browser's delegate whenever they
// are needed. A column finds its column view (its superview), the browser
// and the delegate afresh on every use. The delegate answers ContainerOpened
// by adding the container's items through the browser, which hands them to
// the column listing that container.
//
// Geometry: points of the views' own coordinates, y downwards. Rows are
// the column view's text size + 8 high with icons of text size + 4 (20 and
// 16 at the default 12); panes are 200 points wide when made. Rows, columns
// and indexes count from 1; -1 is none. Main OS thread only; one walk over
// a column's rows (ResetRowCursor/NextRow) and one over the view's columns
// (ResetColumnCursor/NextColumn) at a time.
#pragma once

#include "core/HandleArray.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserImplementation.h"
#include "toolkit/MyHIView.h"

#define kColumnViewClassID CFSTR("com.tamvoro.columnview")
#define kColumnViewColumnClassID CFSTR("com.tamvoro.columnviewcolumn")
#define kColumnViewPreviewClassID CFSTR("com.tamvoro.columnviewpreview")

inline constexpr SInt32 kColumnViewModuleCode = -48;
// The initialisation parameter of a column and of the preview: the item it
// shows (a column: its container).
inline constexpr EventParamName kColumnItemParam = 'ITEM';
// A column's one keyboard focus part.
inline constexpr ControlPartCode kColumnFocusPart = 24;
// The width of a new column or preview, and of an empty column place.
inline constexpr float kColumnDefaultWidth = 200.0f;
// The widths a column may be given by its resize thumb or by fitting it.
inline constexpr float kColumnMinimumWidth = 100.0f;
inline constexpr float kColumnMaximumWidth = 600.0f;
// A column's scroll-bar arrow step, in points.
inline constexpr float kColumnScrollStep = 16.0f;

// The module's images, loaded at start-up from the main bundle and shared
// by every column view (the views never release them).
enum ColumnViewImage : UInt32 {
    kColumnTriangleImage = 0,         // "ColumnViewTriangle.png"
    kColumnSelectedTriangleImage = 1, // "ColumnViewSelectedTriangle.png"
    kColumnOpenTriangleImage = 2,     // "ColumnViewOpenTriangle.png"
    kColumnResizeThumbImage = 3,      // "ColumnViewResizeThumb.png"
    kPreviewRightCapImage = 4,        // "PreviewRightCap.png"
    kPreviewFillImage = 5,            // "PreviewFill.png"
    kPreviewLeftCapImage = 6,         // "PreviewLeftCap.png"
    kPreviewLeftCapMouseDownImage = 7,
    kPreviewFillMouseDownImage = 8,
    kPreviewRightCapMouseDownImage = 9,
    kColumnViewImageCount = 10,
};
// The image (nil before start-up, after shut-down or when it failed to
// load) and its size in points (its pixel size; 0 x 0 for nil).
CGImageRef GetColumnViewImage(ColumnViewImage which);
CGSize GetColumnViewImageSize(ColumnViewImage which);

// --- Rows ------------------------------------------------------------------------

// One row of a column: the item shown and its flags. A block of its own per
// row; the column frees it when the row goes.
struct ColumnRow {
    DataBrowserItemID item;
    UInt32 flags;
};
enum : UInt32 {
    kColumnRowSelected = 0x1,
    kColumnRowOpen = 0x2,       // the container the next column lists
    kColumnRowDropTarget = 0x4, // the target of the drag over the column
    kColumnRowInDrag = 0x1000,  // part of the drag this column started
};
// Readers given nil answer 0 or false; writers given nil do nothing.
OSStatus NewColumnRow(DataBrowserItemID item, ColumnRow*& row);
void DisposeColumnRow(ColumnRow*& row);
DataBrowserItemID ColumnRowItem(const ColumnRow* row);
Boolean ColumnRowIsSelected(const ColumnRow* row);
void SetColumnRowSelected(ColumnRow* row, Boolean on);
Boolean ColumnRowIsOpen(const ColumnRow* row);
void SetColumnRowOpen(ColumnRow* row, Boolean on);
Boolean ColumnRowIsDropTarget(const ColumnRow* row);
void SetColumnRowDropTarget(ColumnRow* row, Boolean on);
Boolean ColumnRowIsInDrag(const ColumnRow* row);
void SetColumnRowInDrag(ColumnRow* row, Boolean on);

class ColumnView;
class ColumnViewColumn;
class ColumnViewPreviewPane;

// --- The further behaviours of the style -----------------------------------------
//
// The column's pointer selection and find, its keyboard, its drags and the
// preview's own pane are modules of their own. Each fills its members of
// gColumnViewBehaviours as the program loads (a static installer in its
// file); the column and the column view call them through the column's
// operations of the same names. A member left nil is a behaviour the
// program was built without: the operation then changes nothing (a click
// on a row only focuses the column, the keys pass on, a drop is refused,
// the preview pane stays empty).
struct ColumnViewBehaviours {
    // The selection step of one click on a row (no-open: select without
    // opening a container, as a contextual click or the browser does).
    void (*clickRow)(ColumnViewColumn* column, SInt32 index, ColumnRow* row, UInt32 modifiers,
                     Boolean noOpen) = nullptr;
    // A mouse-down on a row, tracked until it is a click, a double click or
    // a drag out.
    void (*rowMouseDown)(ColumnViewColumn* column, SInt32 index, ColumnRow* row, HIPoint point,
                         UInt32 modifiers, UInt32 clickCount) = nullptr;
    // A mouse-down below the rows.
    void (*emptyAreaMouseDown)(ColumnViewColumn* column, HIPoint point) = nullptr;
    // A mouse-down on the resize thumb: a width drag, or a double click
    // that fits the column.
    void (*trackResizeThumb)(ColumnViewColumn* column, HIPoint point, UInt32 clickCount) = nullptr;
    // Type-select and Tab by the delegate's names; true when a row was
    // selected.
    Boolean (*selectByName)(ColumnViewColumn* column, const SafeString& text, SInt32 mode) = nullptr;
    // Find next, previous or all in the column; true when something was
    // found.
    Boolean (*find)(ColumnViewColumn* column, const SafeString& text, Boolean wrap, Boolean selectAll,
                    Boolean backwards) = nullptr;
    // A keyboard or text-input event of a column; noErr when it was taken,
    // eventNotHandledErr to pass it on.
    OSStatus (*handleKey)(ColumnViewColumn* column, EventHandlerCallRef call, EventRef event) = nullptr;
    // A drop on a column (after DragWithin accepted it).
    void (*dragReceive)(ColumnViewColumn* column, DragRef drag) = nullptr;
    // Allocates the preview pane (a ColumnViewPreviewPane subclass); nil
    // makes the plain pane.
    MyHIViewConstructProc constructPreview = nullptr;
};
extern ColumnViewBehaviours gColumnViewBehaviours;

// --- A column ------------------------------------------------------------------

class ColumnViewColumn : public MyHIView {
public:
    // Inherited view operations (ColumnViewColumn.cpp, ColumnViewMouse.cpp).
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus ContextualMenuClick(HIPoint point) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;
    // Row i's part (1 to the rows screen readers know) is the row's
    // rectangle, so assistive tools point at the row, not the whole column.
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;

    // Rows and items (ColumnViewRows.cpp). AddItems adds one unselected,
    // closed row per id (ids may repeat; lookups take the first row holding
    // an id) and sorts by name; on an allocation error the rows are as they
    // were.
    virtual OSStatus AddItems(UInt32 count, const DataBrowserItemID* items);
    virtual void RemoveItems(UInt32 count, const DataBrowserItemID* items);
    virtual void RemoveAll();
    virtual void UpdateItems(DataBrowserPropertyID property, UInt32 count, const DataBrowserItemID* items);
    virtual void UpdateItem(DataBrowserPropertyID property);
    // Every row that exists when the walk starts is visited, also when the
    // procedure changes the column's selection through the browser.
    virtual void ForEachItem(BrowserItemProc proc, void* context);
    virtual void ForEachSelected(BrowserItemProc proc, void* context);
    virtual Boolean GetFirstSelected(DataBrowserItemID& item);
    virtual Boolean GetLastSelected(DataBrowserItemID& item);
    // The first selected item, when the item is listed at all.
    virtual Boolean GetSelectedIfListed(DataBrowserItemID item, DataBrowserItemID& selected);
    virtual Boolean GetFirstSelectedRow(ColumnRow*& row);
    virtual Boolean GetFirstSelectedIndex(SInt32& index);
    virtual Boolean GetLastSelectedIndex(SInt32& index);
    virtual void RevealItem(DataBrowserItemID item);
    // Scrolls the least amount that shows the row whole.
    virtual void ScrollToRow(SInt32 index);
    // Modes as the icon view's: after (0), at or after (1), before (2).
    virtual Boolean SelectByName(const SafeString& text, SInt32 mode);
    // Closes the item's open row and the columns right of this one.
    virtual void CloseContainer(DataBrowserItemID item);
    virtual void SelectAll();
    virtual void DeselectAll();
    virtual void GetSelectedItems(Handle items, UInt32& count);
    virtual Boolean FindItem(DataBrowserItemID item, SInt32& index, ColumnRow*& row);
    virtual Boolean RowAtPoint(HIPoint point, SInt32& index, ColumnRow*& row);
    virtual SInt32 CountItems();
    virtual SInt32 CountSelected();
    virtual DataBrowserItemID GetContainer();
    virtual void ResetRowCursor();
    virtual Boolean NextRow(ColumnRow*& row);
    // The keyboard moves right into this column: focus, row 1 selected and
    // previewed, scrolled to the top and brought into sight.
    virtual void EnterColumn();
    // The keyboard moves left back into this column onto the item's row.
    virtual void FocusAndSelect(DataBrowserItemID item);
    virtual void ScrollBarAction(ControlPartCode part);
    virtual void UpdateScrollBar();
    virtual HIRect GetRowRect(SInt32 index);
    virtual HIRect GetResizeThumbRect();
    // By the delegate's names for Tab, as names are shown (case ignored,
    // digit runs by value); ties in any order.
    virtual void Sort();
    virtual void ClickRow(SInt32 index, ColumnRow* row, UInt32 modifiers, Boolean noOpen);
    // Deselects every selected row; no preview or open-row change.
    virtual void ClearSelection();
    virtual void TrackResizeThumb(HIPoint point, UInt32 clickCount);
    virtual void RowMouseDown(SInt32 index, ColumnRow* row, HIPoint point, UInt32 modifiers,
                              UInt32 clickCount);
    virtual void EmptyAreaMouseDown(HIPoint point);
    virtual Boolean Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards);
    virtual Boolean CanSelectAll();
    virtual void DoSelectAll();

    // The row at an index (1 to CountItems), nil outside.
    ColumnRow* RowAt(SInt32 index);
    // The selection convention: each change told to the delegate as it
    // happens (SelectRow and DeselectRow answer whether the row changed),
    // then once as a whole with one redraw.
    Boolean SelectRow(ColumnRow* row);
    Boolean DeselectRow(ColumnRow* row);
    void SelectionDidChange();
    // Marks the whole column for redrawing.
    void Redraw();
    // Screen readers hear the column as a list named by its folder whose
    // items are the rows' names in display order (element i is row i) with
    // their selected state: told again after the rows change (the selection
    // is told by SelectRow and DeselectRow, UpdateAccessibleSelection after
    // any other change of the flag).
    void UpdateAccessibleRows();
    void UpdateAccessibleSelection(ColumnRow* row);

    // The column's state; the modules of the column's behaviours read and
    // change it as the column's own operations do.
    HandleArray rows = nullptr; // of ColumnRow*, in display order
    SInt32 rowCursor = 0;
    DataBrowserItemID container = 0;
    ControlRef scrollBar = nullptr;
    float scrollOffset = 0; // how far row 1 starts above the top
    UInt32 lastTypeTime = 0;
    SafeStr<255> typeString;
    Boolean dragDataPrepared = false;
    Boolean dropAccepted = false;
    SInt32 dropRow = -1;
    // The number of rows screen readers were last told of.
    SInt32 accessibleCount = 0;
};

// The column's partners, looked up afresh: its superview as a column view,
// that view's browser, the browser's delegate; nil when there is none.
ColumnView* ColumnGetColumnView(ColumnViewColumn* column);
MyDataBrowser* ColumnGetBrowser(ColumnViewColumn* column);
MyDataBrowserDelegate* ColumnGetDelegate(ColumnViewColumn* column);
// The same for the preview pane.
ColumnView* PreviewGetColumnView(ColumnViewPreviewPane* preview);
MyDataBrowser* PreviewGetBrowser(ColumnViewPreviewPane* preview);
MyDataBrowserDelegate* PreviewGetDelegate(ColumnViewPreviewPane* preview);
// The column of a view, nil when it is none.
ColumnViewColumn* ColumnViewColumnFromView(HIViewRef view);

// One row into a context whose y axis points down: the highlight (unless
// for a drag image), the icon, the name cut in the middle (white on a
// selected row unless for a drag image) and a container's triangle. The
// room of the triangle stays reserved in every row.
void DrawColumnRow(const ColumnRow* row, const CGRect& rowRect, float iconSize, Boolean forDragImage,
                   MyDataBrowser* browser, MyDataBrowserDelegate* delegate, CGContextRef context);

// Creation of the panes: the initialisation event carries the item.
OSStatus NewColumnViewColumn(DataBrowserItemID container, ColumnViewColumn*& column);
OSStatus NewColumnViewPreview(DataBrowserItemID item, ColumnViewPreviewPane*& preview);
// The live-tracking action of every column's scroll bar.
void ColumnScrollBarActionProc(ControlRef control, ControlPartCode part);
// Where one step of a scroll bar's live tracking takes an offset: an arrow
// by the step, a page by the bar's view size, the thumb to the bar's value;
// pinned to the bar's range (another part keeps the offset).
float ScrollBarPartTarget(ControlRef bar, float offset, ControlPartCode part, float arrowStep);
// The item an initialisation event of a pane carries ('ITEM').
OSStatus GetColumnItemParam(EventRef event, DataBrowserItemID& item);

// --- The preview pane -------------------------------------------------------------

// The pane after the last column, as the column view uses it: it shows one
// item (0: none). This plain pane keeps the item and draws nothing of it;
// the preview module's pane derives from it and draws the item.
class ColumnViewPreviewPane : public MyHIView {
public:
    // Reads the item ('ITEM') after the inherited initialisation.
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;
    // Keeps the item and redraws when it changed.
    virtual void SetItem(DataBrowserItemID item);
    virtual DataBrowserItemID GetItem();

protected:
    DataBrowserItemID item = 0;
};

// --- The column view --------------------------------------------------------------

class ColumnView : public MyDataBrowserImplementation {
public:
    // Inherited view operations (ColumnView.cpp).
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;
    Boolean HasFocus() override;
    ControlPartCode GetCurrentFocusPart() override;
    OSStatus SetFocus(ControlPartCode part) override;

    // The browsing operations (ColumnViewBrowsing.cpp): an item is reached
    // through the column listing its parent, a container through the
    // column listing its contents; items of containers no column shows are
    // not there.
    UInt32 CountItems() override;
    UInt32 CountSelected() override;
    Boolean IsSelected(DataBrowserItemID item) override;
    UInt32 CountChildren(DataBrowserItemID container) override;
    UInt32 CountSelectedChildren(DataBrowserItemID container) override;
    void SelectAll() override;
    void SelectOnly(DataBrowserItemID item) override;
    void AddToSelection(DataBrowserItemID item) override;
    void Deselect(DataBrowserItemID item) override;
    void DeselectAll() override;
    void GetSelectedItems(Handle items, UInt32& count) override;
    Boolean GetFirstSelected(DataBrowserItemID& item) override;
    Boolean GetLastSelected(DataBrowserItemID& item) override;
    Boolean GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) override;
    void RevealItem(DataBrowserItemID item, Boolean select) override;
    Boolean IsContainerOpen(DataBrowserItemID container) override;
    DataBrowserItemID GetTargetContainer() override;
    Boolean IsContainer(DataBrowserItemID item) override;
    DataBrowserItemID GetParent(DataBrowserItemID item) override;
    OSStatus AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) override;
    void RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) override;
    void RemoveAll() override;
    void RemoveChildren(DataBrowserItemID container) override;
    Boolean ItemExists(DataBrowserItemID item) override;
    void UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                     const DataBrowserItemID* items) override;
    void UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property) override;
    void ForEachItem(BrowserItemProc proc, void* context) override;
    void ForEachSelected(BrowserItemProc proc, void* context) override;
    void ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) override;
    void ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) override;
    void ForEachOpenContainer(BrowserItemProc proc, void* context) override;
    void ForEachSelectedRow(BrowserItemProc proc, void* context) override;
    void SetScrollPosition(SInt32 left, SInt32 top) override;
    void GetScrollPosition(SInt32& left, SInt32& top) override;
    void SetTextSize(SInt16 size) override;
    SInt16 GetTextSize() override;
    CFDictionaryRef CopyUserState() override;
    void SetUserState(CFDictionaryRef state) override;
    Boolean Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) override;
    // The containers of the columns from the root, a new handle the caller
    // disposes.
    OSStatus GetColumnPath(Handle& containers, UInt32& count) override;
    UInt32 GetColumnPathLength() override;

    // Own operations (ColumnView.cpp).
    // Every other column of the chain deselects all.
    virtual void DeselectOtherColumns(ColumnViewColumn* column);
    // Re-places the panes right of the column after its width changed.
    virtual void ColumnWidthChanged(ColumnViewColumn* column);
    // The preview shows the item (0: nothing); the column is not used.
    virtual void SetPreviewItem(ColumnViewColumn* column, DataBrowserItemID item);
    // Cuts the chain after the column and appends a column listing the
    // item; the delegate hears ContainerOpened and fills it.
    virtual void OpenColumn(ColumnViewColumn* column, DataBrowserItemID item);
    virtual void CloseColumnsAfter(ColumnViewColumn* column);
    // A column removed the item's row: the preview forgets it.
    virtual void ItemRemoved(ColumnViewColumn* column, DataBrowserItemID item);
    // Scrolls sideways so the column (with the next column, or the room of
    // one, or with the preview) is in sight; animated in about a fifth of a
    // second.
    virtual void ScrollToColumn(ColumnViewColumn* column, Boolean withNext, Boolean withPreview,
                                Boolean animate);
    // Keyboard moves between columns (Right and Left).
    virtual void MoveIntoNextColumn(ColumnViewColumn* column);
    virtual void MoveIntoPreviousColumn(ColumnViewColumn* column, DataBrowserItemID item);
    virtual void PreviewSizeChanged();
    virtual Boolean FindColumnOfContainer(DataBrowserItemID container, SInt32& index,
                                          ColumnViewColumn*& column);
    virtual SInt32 IndexOfColumn(ColumnViewColumn* column);
    virtual Boolean FindItemRow(DataBrowserItemID item, SInt32& rowIndex, ColumnRow*& row);
    // The column holding the keyboard selection: the last, or the one
    // before it while its open row is still selected.
    virtual void GetActiveColumn(SInt32& index, ColumnViewColumn*& column);
    virtual void ResetColumnCursor();
    virtual Boolean NextColumn(ColumnViewColumn*& column);
    virtual float GetColumnRowHeight();
    virtual float GetRowIconSize();
    // The column's left edge on the unscrolled strip.
    virtual float ColumnOffset(SInt32 index);
    virtual void LayoutColumns();
    virtual void LayoutPreview();
    virtual void LayoutScrollBar();
    virtual void UpdateScrollRange();
    virtual void ScrollBarAction(ControlPartCode part);

    // The column at an index (1 to the number of columns), nil outside.
    ColumnViewColumn* ColumnAt(SInt32 index);
    SInt32 CountColumns();
    ColumnViewColumn* LastColumn() { return ColumnAt(CountColumns()); }
    ColumnViewPreviewPane* GetPreview() { return preview; }
    MyDataBrowser* Browser() { return owner; }
    MyDataBrowserDelegate* Delegate();
    ControlRef GetScrollBar() { return scrollBar; }
    float GetScrollOffset() { return scrollOffset; }

protected:
    // Takes the columns after the index out of the chain, last first, each
    // emptied, detached and released.
    void RemoveColumnsAfter(SInt32 index);
    // Lays the whole view out as a change of its bounds to the same frame.
    void Relayout();
    // Moves the strip to the offset (pinned by the caller) without redraw.
    void SetScrollOffset(float offset);
    // The sum of the widths of the columns.
    float ColumnsWidth();
    // The preview's width, 0 without a preview.
    float PreviewWidth();

    HandleArray columns = nullptr; // of ColumnViewColumn*, left to right; owned
    SInt32 columnCursor = 0;
    ControlRef scrollBar = nullptr;
    float scrollOffset = 0;
    ColumnViewPreviewPane* preview = nullptr;
    SInt16 textSize = 12;
};

// The column view of a view, nil when it is none.
ColumnView* ColumnViewFromView(HIViewRef view);
// The live-tracking action of the column view's scroll bar.
void ColumnViewScrollBarActionProc(ControlRef control, ControlPartCode part);

// Creation and registration (ColumnViewRegistration.cpp).
void InitColumnViewUnit();
void RegisterColumnViewCreator();
OSStatus ColumnViewStartup(SInt32& component);
void ColumnViewShutdown();
OSStatus CreateColumnView(MyDataBrowser* browser, MyDataBrowserImplementation*& view);
// The send-data procedure of a drag out of a column (the reference is the
// column's view): the delegate prepares the drag's data once, then sends
// each flavour.
OSErr ColumnDragSendDataProc(FlavorType flavor, void* column, DragItemRef item, DragRef drag);
