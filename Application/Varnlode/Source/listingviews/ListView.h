// ListView: the list style of the browser view ('lstv'), the style every
// browser starts in. It shows the items in a data browser in list style
// (HIToolbox/DataBrowser.h) that fills it: one row per item, the columns of
// the browser's description dictionary, sortable headers, disclosure
// triangles, renaming in place, drags and keys. It keeps no item data: every
// cell, comparison and structural question goes to the browser's delegate
// through the data browser's callbacks, and everything the data browser
// reports goes back to the delegate.
//
// The description dictionary (the browser's ".browser" resource): the keys
// "FillHilite", "AlternatingRowColours", "AutoHideScrollBars",
// "HorizontalScrollbar", "VerticalScrollbar", "AutoResizeProperty",
// "HideHeaderButton", "Columns" (dictionaries with "PropertyType",
// "MovableColumn", "SortableColumn", "SelectionColumn", "TypeSelectColumn",
// "Mutable", "MinimumWidth", "MaximumWidth", "InitialWidth", "TitleOffset",
// "TitleString", "InitialOrder", "Justification"), "DisclosureProperty",
// "SortProperty", "FrameAndFocus", "DragSelect", "CmdTogglesSelection",
// "SelectOnlyOne", "NeverEmptySelectionSet". A value of the wrong type
// counts as absent. Column i of "Columns" is the property 1024 + i, also
// when the delegate leaves the column out.
//
// Keys in front of the data browser's own: Return or line feed and Enter
// open the selection when the delegate says so (otherwise they rename, as
// F2 does), Ctrl+Down opens, Delete and Backspace go to the delegate's
// delete, Tab and Shift+Tab move by name when the delegate enables it, Space
// toggles Quick Look. A width asked of a column stays between the column's
// minimum and maximum, a negative one included. Main OS thread only.
#pragma once

#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserImplementation.h"

#define kListViewClassID CFSTR("com.tamvoro.listview")
#define kDataBrowserUserStateKey CFSTR("DataBrowserUserState")

inline constexpr SInt32 kListViewModuleCode = -117;
// The first column's property; column i of the description is 1024 + i.
inline constexpr DataBrowserPropertyID kFirstColumnProperty = 1024;
// What a disclosure column's width counts beyond the data browser's.
inline constexpr UInt16 kDisclosureColumnExtra = 30;

class ListView : public MyDataBrowserImplementation {
public:
    ~ListView() override;

    // Inherited view operations.
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    // The keyboard focus of a list is its data browser's.
    Boolean HasFocus() override;
    ControlPartCode GetCurrentFocusPart() override;
    OSStatus SetFocus(ControlPartCode part) override;

    // The browsing operations.
    UInt32 CountItems() override;
    UInt32 CountSelected() override;
    Boolean IsSelected(DataBrowserItemID item) override;
    UInt32 CountChildren(DataBrowserItemID container) override;
    UInt32 CountSelectedChildren(DataBrowserItemID container) override;
    void SelectAll() override;
    void SelectOnly(DataBrowserItemID item) override;
    void SetSelection(UInt32 count, const DataBrowserItemID* items) override;
    void AddToSelection(DataBrowserItemID item) override;
    void Deselect(DataBrowserItemID item) override;
    void DeselectAll() override;
    void GetSelectedItems(Handle items, UInt32& count) override;
    Boolean GetFirstSelected(DataBrowserItemID& item) override;
    Boolean GetLastSelected(DataBrowserItemID& item) override;
    Boolean GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) override;
    void RevealItem(DataBrowserItemID item, Boolean select) override;
    void OpenContainer(DataBrowserItemID container) override;
    void CloseContainer(DataBrowserItemID container) override;
    Boolean IsContainerOpen(DataBrowserItemID container) override;
    DataBrowserItemID GetTargetContainer() override;
    Boolean IsContainer(DataBrowserItemID item) override;
    DataBrowserItemID GetParent(DataBrowserItemID item) override;
    OSStatus AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) override;
    OSStatus AddNumberedItems(DataBrowserItemID container, UInt32 count) override;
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
    void ForEachRow(BrowserItemProc proc, void* context) override;
    void ForEachSelectedRow(BrowserItemProc proc, void* context) override;
    void SetScrollPosition(SInt32 left, SInt32 top) override;
    void GetScrollPosition(SInt32& left, SInt32& top) override;
    void SetEditItem(DataBrowserItemID item, DataBrowserPropertyID property) override;
    Boolean GetEditItem(DataBrowserItemID& item, DataBrowserPropertyID& property) override;
    void EndEditing() override;
    CFDictionaryRef CopyUserState() override;
    void SetUserState(CFDictionaryRef state) override;
    Boolean Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) override;
    UInt16 GetHeaderHeight() override;
    SInt32 GetTotalColumnWidth() override;
    UInt16 GetRowHeight() override;
    UInt32 GetItemRow(DataBrowserItemID item) override;
    DataBrowserItemID GetItemAtRow(UInt32 row) override;
    void UseSmallSize() override;
    void GetHeaderDescription(DataBrowserPropertyID column,
                              DataBrowserListViewHeaderDesc& description) override;
    UInt32 GetColumnCount() override;
    DataBrowserPropertyID GetColumnProperty(UInt32 position) override;
    UInt16 GetColumnWidthSum() override;
    void FitColumnToWidth(DataBrowserPropertyID column, SInt32 width) override;
    void SetColumnWidth(DataBrowserPropertyID column, SInt32 width) override;
    UInt16 GetColumnWidth(DataBrowserPropertyID column) override;
    void GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order) override;
    void SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order) override;

    // Own operations.
    virtual void ConfigureColumns(CFDictionaryRef description);
    // After removals: no empty space stays below the last row.
    virtual void ClampScrollPosition();

    // What a style built on the list changes of it (the cover-flow view):
    // the tag under which the data browser carries the view, whether the
    // data browser fills the view (bound to its edges, told of its own
    // bounds changes), whether it shows disclosure triangles, and what it
    // does beside telling the delegate when a row is added, removed or
    // selected.
    virtual OSType ListPropertyTag() { return 'List'; }
    virtual Boolean ListFillsView() { return true; }
    virtual Boolean ShowsDisclosure() { return true; }
    virtual void ListItemAdded(DataBrowserItemID) {}
    virtual void ListItemRemoved(DataBrowserItemID) {}
    virtual void ListItemSelected(DataBrowserItemID) {}

    ControlRef GetDataBrowser() { return dataBrowser; }
    // The browser the list serves (its delegate's).
    MyDataBrowser* Browser();

    // Used by the callbacks (ListViewCallbacks.cpp).
    UInt32 autoResizeProperty = 0;
    float autoResizeMinWidth = 200.0f;
    Boolean dragSendProcInstalled = false;
    Boolean dragDataPrepared = false;
    Boolean endingEdit = false;
    Boolean removingItems = false;
    Boolean editRequested = false;
    UInt32 rowCount = 0;

private:
    ControlRef dataBrowser = nullptr;
};

// Creator of the list style, its registration, and its start-up.
OSStatus CreateListView(MyDataBrowser* browser, CFDictionaryRef description,
                        MyDataBrowserImplementation*& view);
void RegisterListViewCreator();
OSStatus InitListViewCallbacks(SInt32& component);

// The list view a data browser belongs to (the last one found, else the
// control's property); nil when none.
ListView* ListViewFromControl(ControlRef control);

// Callbacks and key handling (ListViewCallbacks.cpp).
OSStatus ListViewItemDataCallback(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                                  DataBrowserItemDataRef data, Boolean setValue);
Boolean ListViewItemCompareCallback(ControlRef browser, DataBrowserItemID a, DataBrowserItemID b,
                                    DataBrowserPropertyID property);
void ListViewItemNotificationCallback(ControlRef browser, DataBrowserItemID item,
                                      DataBrowserItemNotification message);
Boolean ListViewAddDragItemCallback(ControlRef browser, DragRef drag, DataBrowserItemID item,
                                    DragItemRef* ref);
Boolean ListViewAcceptDragCallback(ControlRef browser, DragRef drag, DataBrowserItemID item);
Boolean ListViewReceiveDragCallback(ControlRef browser, DragRef drag, DataBrowserItemID item);
void ListViewPostProcessDragCallback(ControlRef browser, DragRef drag, OSStatus result);
void ListViewContextualMenuCallback(ControlRef browser, MenuRef* menu, UInt32* helpType,
                                    CFStringRef* helpText, AEDesc* selection);
OSErr ListViewDragSendDataProc(FlavorType type, void* refcon, DragItemRef item, DragRef drag);
OSStatus ListViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);
OSStatus ListViewKeyText(ListView* view, EventRef event);
void OpenItemProc(MyDataBrowser* browser, DataBrowserItemID item, void* modifiers);
// Selects the item whose name comes next after the text (mode 0) or before
// it (mode 2); false when none does.
Boolean SelectItemByName(ListView* view, const SafeString& text, SInt32 mode);
// Adds the item to the selection when the delegate says it matches the text
// (the context).
void SelectIfMatchesProc(MyDataBrowser* browser, DataBrowserItemID item, void* text);

// The callback table every list view's data browser gets.
extern DataBrowserCallbacks listViewCallbacks;
