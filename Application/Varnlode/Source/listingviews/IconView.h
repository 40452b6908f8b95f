// IconView: the icon style of the browser view ('Icon'): a freely arranged
// grid of item icons with their names under them, on a solid background,
// with two scroll bars of its own. It keeps one record per item (the icon
// and name the delegate gave when the item was added or updated, a position
// and a few flags); everything else (sort keys, containers, drags, opening)
// is asked of the browser's delegate when needed.
//
// Coordinates: positions are content coordinates (origin at the top-left of
// the scrollable content, y downwards); a content point p shows at the view
// point p - (scrollX, scrollY). The visible rectangle is the view's bounds
// less the scroll bars that are shown. A cell is 154 points wide and
// iconSize + lineHeight + 10 high; the icon sits 4 points below its top,
// centred, the name centred 5 points below the icon. An item's shape (what
// clicks and the rubber band hit) is its icon and its name's text, not the
// whole cell.
//
// The `items` array is the drawing order (later items over earlier ones),
// the order of hit testing (last first) and of every walk, selection report
// and search; positions are free. A click brings the clicked item to the end
// of the array. Items are added in free cells (name order for the new ones),
// rearranged by Clean Up (array order) and Arrange by Name, Date, Size or
// Kind, and moved by dragging them inside the view.
//
// Keys: the arrows move the selection to the nearest item in that direction
// (Shift+arrow adds it to the selection, as the desktop's icon views do),
// Ctrl+Down opens, Home, End, Page Up and Page Down scroll, Tab and
// Shift+Tab move in name order, Return and Enter open when the delegate says
// so, Delete and Space go to the delegate, other characters type-select
// (the text starts afresh after a pause of a second). Keys with Ctrl held
// (but the arrows) are left to the menus.
//
// Screen readers hear a list named "Icons" whose items are the names, with
// their selected state, asked of the records when a screen reader wants
// them. Main OS thread only.
#pragma once

#include "core/HandleArray.h"
#include "core/StringCache.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserImplementation.h"

#include <string>
#include <utility>
#include <vector>

#define kIconViewClassID CFSTR("com.tamvoro.iconview")

inline constexpr SInt32 kIconViewModuleCode = -50;
// The width of a cell, and so the widest a name is measured.
inline constexpr float kIconCellWidth = 154.0f;
// The view's one keyboard focus part.
inline constexpr ControlPartCode kIconViewFocusPart = 24;
// The cursor value of no walk running.
inline constexpr SInt32 kNoIteration = 2147483647;
// Scroll-bar arrow and auto-scroll step, in points.
inline constexpr float kIconScrollStep = 16.0f;

// Directions of FindNeighbour and FindEdgeItem.
enum : SInt32 {
    kIconDirectionUp = 0,
    kIconDirectionDown = 1,
    kIconDirectionLeft = 2,
    kIconDirectionRight = 3
};
// Modes of SelectItemByName.
enum : SInt32 { kSelectNameAfter = 0, kSelectNameAtOrAfter = 1, kSelectNameBefore = 2 };

// The icon view's own commands beside Select All.
enum : MenuCommand {
    kCleanUpCommand = 'Clup',
    kArrangeCommand = 'Arng',
    kArrangeByNameCommand = 'Abna',
    kArrangeByDateCommand = 'Abda',
    kArrangeBySizeCommand = 'Absz',
    kArrangeByKindCommand = 'Abkd',
};

// What the comparators of an arrangement get: the view, the order being
// sorted (array positions; the comparator is given positions into it) and
// the items' keys, read once from the delegate, by array position.
class IconView;
struct IconArrangeKeys {
    std::vector<std::string> text; // collation keys of names or kinds
    std::vector<double> dates;
    std::vector<SInt64> sizes;
};
struct IconArrangeContext {
    IconView* view;
    std::vector<UInt32> order;
    const IconArrangeKeys* keys;
};
// The order of SortIndexRange for a consistent comparator, in n log n
// comparisons (its insertion pass walks every earlier position).
void SortArrangement(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap, void* refCon);

// One item of the view: the icon (a reference of its own), the delegate's
// id, the flags, the name (its own) with its measured width (at most 154;
// measured when first asked for, negative until then), and the top-left
// corner of its cell.
struct IconViewItem {
    IconRef icon;
    DataBrowserItemID itemID;
    UInt32 flags;
    CFStringRef name;
    float textWidth;
    float x, y;
    UInt64 accessibleID; // the item's element for screen readers
};
enum : UInt32 {
    kIconItemSelected = 1u << 0,
    kIconItemDropHighlight = 1u << 2, // the current drop target
    kIconItemBeingDragged = 1u << 12, // part of the drag this view started
};

// Records. Each accessor takes nil and then does nothing (or answers 0).
// The name is shown as the bytes read as UTF-8 (bytes that are not shown as
// \xNN), measured once after it is set, when its width is first needed: a
// view of thousands of items draws and hit-tests only a few of them.
OSStatus NewIconViewItem(DataBrowserItemID item, IconRef icon, const SafeString& name, IconViewItem*& record);
void DisposeIconViewItem(IconViewItem*& record);
IconRef IconViewItemGetIcon(const IconViewItem* record);
void IconViewItemSetIcon(IconViewItem* record, IconRef icon);
DataBrowserItemID IconViewItemGetID(const IconViewItem* record);
CFStringRef IconViewItemGetName(const IconViewItem* record);
void IconViewItemSetName(IconViewItem* record, const SafeString& name);
Boolean IconViewItemIsSelected(const IconViewItem* record);
void IconViewItemSetSelected(IconViewItem* record, Boolean on);
Boolean IconViewItemIsDropHighlighted(const IconViewItem* record);
void IconViewItemSetDropHighlighted(IconViewItem* record, Boolean on);
Boolean IconViewItemIsBeingDragged(const IconViewItem* record);
void IconViewItemSetBeingDragged(IconViewItem* record, Boolean on);
CGPoint IconViewItemGetPosition(const IconViewItem* record);
void IconViewItemSetPosition(IconViewItem* record, CGPoint position);
void IconViewItemOffsetPosition(IconViewItem* record, float dx, float dy);
// The label of an item's name, a new string: its bytes as UTF-8 (others
// as \xNN), control and bidirectional characters escaped, so that no name
// breaks its line or passes for another. Nil when it cannot be made.
CFStringRef CreateItemLabel(const SafeString& name);
// The system's open folder, drawn for a container that a drag is over
// (kept for the life of the process; nil when there is none).
IconRef GetOpenFolderIcon();
// The width of a label in the views font, at most 154; and the height of
// one label line.
float MeasureIconLabel(CFStringRef name);
float MeasureIconLabelLineHeight();

class IconView : public MyDataBrowserImplementation {
public:
    // Inherited view operations.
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

    // The browsing operations (IconViewBrowsing.cpp). The view is flat: no
    // containers, no renaming; ids may repeat (an operation by id acts on
    // the first record holding it, SelectOnly on every one).
    UInt32 CountItems() override;
    UInt32 CountSelected() override;
    Boolean IsSelected(DataBrowserItemID item) override;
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
    DataBrowserItemID GetTargetContainer() override;
    // Always noErr; the container is not used. Saved positions are asked of
    // the delegate (CopyIconPositions) on the first fill of an empty view.
    OSStatus AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) override;
    void RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) override;
    void RemoveAll() override;
    Boolean ItemExists(DataBrowserItemID item) override;
    void UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                     const DataBrowserItemID* items) override;
    void UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property) override;
    void ForEachItem(BrowserItemProc proc, void* context) override;
    void ForEachSelected(BrowserItemProc proc, void* context) override;
    void ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) override;
    void ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) override;
    void ForEachOpenContainer(BrowserItemProc proc, void* context) override;
    void ForEachRow(BrowserItemProc proc, void* context) override;
    void ForEachSelectedRow(BrowserItemProc proc, void* context) override;
    void SetScrollPosition(SInt32 left, SInt32 top) override;
    void GetScrollPosition(SInt32& left, SInt32& top) override;
    void SetTextSize(SInt16 size) override;
    SInt16 GetTextSize() override;
    CFDictionaryRef CopyUserState() override;
    void SetUserState(CFDictionaryRef state) override;
    Boolean Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) override;
    void SetIconSize(SInt16 size) override;
    SInt16 GetIconSize() override;
    void SetIconOptionA(Boolean value) override;
    Boolean GetIconOptionA() override;
    void SetIconOptionB(Boolean value) override;
    Boolean GetIconOptionB() override;
    void SetIconColor(const RGBColor& color) override;
    void GetIconColor(RGBColor& color) override;
    // Item name to the top-left corner of its cell, [x, y] as two Float32
    // numbers; a new dictionary the caller releases.
    Boolean CopyIconPositions(CFDictionaryRef& positions) override;

    // Own operations: commands (IconView.cpp).
    virtual Boolean CanSelectAll();
    virtual Boolean CanCleanUp();
    virtual Boolean CanArrange();
    virtual Boolean CanArrangeByName();
    virtual Boolean CanArrangeByDate();
    virtual Boolean CanArrangeBySize();
    virtual Boolean CanArrangeByKind();
    virtual void DoSelectAll();
    virtual void CleanUp();
    virtual void Arrange();
    virtual void ArrangeByName();
    virtual void ArrangeByDate();
    virtual void ArrangeBySize();
    virtual void ArrangeByKind();

    // Own operations on records (IconViewOperations.cpp); indexes count
    // from 1. Out arguments are written only when the answer is true.
    virtual Boolean FindItem(DataBrowserItemID item, UInt32& index, IconViewItem*& record);
    // The topmost record whose shape holds the content point.
    virtual Boolean ItemAtPoint(CGPoint point, UInt32& index, IconViewItem*& record);
    // The nearest record whose cell lies in the strip beside the record's
    // cell in that direction; among a row (column) of them the first in
    // the array.
    virtual Boolean FindNeighbour(IconViewItem* record, SInt32 direction, IconViewItem*& found);
    // Scrolls the cell's top-left corner into view (unless it is there) and,
    // when asked, makes the record the only selected one.
    virtual void RevealRecord(IconViewItem* record, Boolean select);
    virtual void SelectOnlyRecord(IconViewItem* record);
    virtual Boolean GetFirstSelectedRecord(IconViewItem*& record);
    virtual Boolean GetLastSelectedRecord(IconViewItem*& record);
    virtual Boolean GetNextSelectedRecord(IconViewItem* record, IconViewItem*& next);
    virtual Boolean GetFirstSelectedIndex(UInt32& index);
    virtual Boolean GetLastSelectedIndex(UInt32& index);
    // The record furthest towards that edge (up: the smallest y).
    virtual Boolean FindEdgeItem(SInt32 direction, IconViewItem*& record);
    // By the delegate's names for Tab: the least name after the text (mode
    // 0), at or after it (1), or the greatest before it (2); revealed and
    // selected.
    virtual Boolean SelectItemByName(const SafeString& text, SInt32 mode);
    // Lays every item out again in rows, in the comparator's order of the
    // array positions (its context: an IconArrangeContext).
    virtual void ArrangeItems(IndexCompareProc comparator, const IconArrangeKeys* keys = nullptr);
    // While the pointer rests in a band of a scroll bar's thickness along
    // an edge, after a delay of 10 ticks: the step to scroll by (cut to the
    // bars' ranges). The start tick is the caller's (0: no delay running).
    virtual Boolean GetAutoScrollDelta(CGPoint point, Boolean edgeIncludesOutside, UInt32& startTick,
                                       float& dx, float& dy);
    virtual void UpdateScrollBars();
    virtual void HorizontalScrollAction(ControlPartCode part);
    virtual void VerticalScrollAction(ControlPartCode part);
    virtual void StartIteration();
    virtual Boolean NextItem(IconViewItem*& record);
    // The cells and the content origin together.
    virtual CGRect GetItemsBounds();
    virtual CGRect GetVisibleRect();
    virtual CGRect ViewToContentRect(CGRect rect);
    virtual CGPoint ViewToContentPoint(CGPoint point);
    // One item in content coordinates (IconViewDrawing.cpp).
    virtual void DrawItem(IconViewItem* record, CGContextRef context);

    // Geometry of an item (content coordinates).
    CGSize GetCellSize();
    CGRect GetItemCellRect(const IconViewItem* record);
    CGRect GetItemIconRect(const IconViewItem* record);
    CGRect GetItemIconHighlightRect(const IconViewItem* record);
    CGRect GetItemTextRect(const IconViewItem* record);
    CGRect GetItemLabelRect(const IconViewItem* record);
    Boolean ItemShapeContainsPoint(const IconViewItem* record, CGPoint point);
    Boolean ItemShapeIntersectsRect(const IconViewItem* record, CGRect rect);

    // The record at an index (1 to CountItems), nil outside.
    IconViewItem* RecordAt(UInt32 index);
    MyDataBrowser* Browser() { return owner; }
    ControlRef GetHorizontalScrollBar() { return horizontalScrollBar; }
    ControlRef GetVerticalScrollBar() { return verticalScrollBar; }
    // The band of a mouse selection in view coordinates while one runs;
    // empty otherwise.
    CGRect GetRubberBand() { return bandActive ? bandRect : CGRect{}; }

protected:
    MyDataBrowserDelegate* Delegate();
    // Input (IconViewInput.cpp).
    OSStatus HandleKey(EventRef event);
    void BringItemToFront(UInt32& index, IconViewItem* record);
    void OpenSelectedItems(UInt32 modifiers);
    void TrackRubberBand(HIPoint start, HIPoint current);
    void TypeSelect(CFStringRef text);
    // Whether a name typed less than the pause ago is still being typed.
    Boolean TypeSelecting() const;
    static constexpr UInt32 kTypeSelectPause = 60; // ticks
    OSStatus ArrowKey(SInt32 direction, UInt32 modifiers);
    OSStatus TabKey(UInt32 modifiers);
    OSStatus OpenKey(UInt32 modifiers, Boolean opens);
    // Drags (IconViewDrag.cpp).
    void StartItemDrag(HIPoint mouse);
    OSStatus BuildDragImage(CGImageRef& image, CGRect& rect, CGContextRef& context);
    void MoveDraggedItems(DragRef drag);
    friend OSErr IconViewSendDragData(FlavorType flavor, void* view, DragItemRef item, DragRef drag);
    // The band drawn over the items while a mouse selection runs.
    OSStatus CreateBandOverlay();
    void DisposeBandOverlay();
    void DrawBand(CGContextRef context);
    // The items screen readers hear (IconViewDrawing.cpp): the records by
    // their elements' identifiers, asked for names and selected states when
    // a screen reader wants them. UpdateAccessibleItems after the records
    // changed; ForgetAccessibleItem before a record is disposed.
    void UpdateAccessibleItems();
    void ForgetAccessibleItem(IconViewItem* record);
    friend struct IconViewAccessibleSource;
    // Marks the whole view for redrawing.
    void Redraw();
    // After the records' selection changed (each told to the delegate):
    // the delegate's whole change, the drawing.
    void SelectionChanged();

    ControlRef horizontalScrollBar = nullptr;
    ControlRef verticalScrollBar = nullptr;
    float scrollX = 0;
    float scrollY = 0;
    HandleArray items = nullptr; // of IconViewItem*
    SInt32 iterationIndex = kNoIteration;
    SInt16 iconSize = 48;
    SInt16 textSize = 12;
    Boolean flagA = false;
    Boolean flagB = false;
    RGBColor backgroundColour{0xFFFF, 0xFFFF, 0xFFFF};
    // Until a colour is set the background is the theme's as it is now, so
    // the view follows the desktop between light and dark.
    Boolean backgroundFromTheme = true;
    float lineHeight = 15.0f;
    UInt32 typeSelectTime = 0;
    SafeStr<255> typeSelectText;
    // The drag over the view is accepted now (the base's dragAccepted is
    // whether the view takes the drag at all).
    Boolean dropAccepted = false;
    Boolean dragDataPrepared = false;
    Boolean localDragActive = false;
    SInt32 dropTargetIndex = -1;
    Boolean itemsAdded = false;
    // Not kept by the record: the band of a running mouse selection, and
    // the record the keyboard last moved to (where Shift+arrow goes on).
    Boolean bandActive = false;
    CGRect bandRect{};
    IconViewItem* keyboardAnchor = nullptr;
    // The records screen readers hear, by identifier (nil: being removed).
    std::vector<std::pair<UInt64, IconViewItem*>> accessibleItems;
};

// Creation and registration (IconViewRegistration.cpp).
void InitIconViewUnit();
void RegisterIconViewCreator();
OSStatus IconViewStartup(SInt32& component);
void IconViewShutdown();
OSStatus CreateIconView(MyDataBrowser* browser, MyDataBrowserImplementation*& view);
// The initialisation event of a view made for a browser or an item: one
// 4-byte-pointer parameter of the name; the caller releases the event.
OSStatus CreateViewInitEvent(EventParamName name, void* value, EventRef& event);
// The scroll bars' live-tracking actions: the icon view behind the bar.
void IconViewHorizontalScrollProc(ControlRef control, ControlPartCode part);
void IconViewVerticalScrollProc(ControlRef control, ControlPartCode part);
OSErr IconViewSendDragData(FlavorType flavor, void* view, DragItemRef item, DragRef drag);
// The icon view of a view, nil when it is none.
IconView* IconViewFromView(HIViewRef view);
