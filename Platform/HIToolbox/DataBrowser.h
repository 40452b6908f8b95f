// The data browser in list style: a table of items, one row each, in
// columns the caller adds, drawn by the desktop's tree view (QTreeView over
// a model of item ids).
//
// The browser keeps no data about items: each item is a 32-bit id the
// caller chooses (0 is the root container and never a row), and every cell,
// every structural question and every comparison is asked of the caller's
// callbacks when the row is drawn or sorted; everything the user does comes
// back as a notification. Only the items of open containers are rows: adding
// items to a container that is not open adds nothing, closing a container
// removes its items (each told as removed), and the caller adds a
// container's items when it hears the container opened.
//
// What the user meets: sortable column headers (a click sorts by that
// column, a second click reverses the order), columns resized and moved by
// dragging their headers (told as a change of the user state, which
// CopyDataBrowserUserState hands out and SetDataBrowserUserState restores),
// disclosure triangles in the disclosure column, alternating rows as the
// desktop style draws them, keyboard navigation (arrows, Home/End, Page
// keys, Shift to extend, Ctrl+A), Ctrl-click and Shift-click selection,
// type-select (typed text selects the first row whose text in the
// type-select column starts with it, case and accents ignored; a pause of a
// second starts afresh), renaming in place (F2, Return when the caller does
// not take it, or a click on the name of the only selected row, each when
// the caller answers the item editable), and drags of the selected rows.
//
// Text that would break a row or pass for other text is shown escaped:
// control characters (line breaks included) as \n, \r, \t or \xNN and the
// bidirectional formatting characters as \u{202E} and so on; the caller's
// text itself is left as it was (rename fields and type-select see it whole).
//
// Drags out of the browser run the toolbox's drag loop (Drag.h): the
// add-drag-item callback is asked for each selected row in display order,
// the drag runs when it took at least one, and the post-process callback
// hears its result; the browser touches none of its rows afterwards, so the
// caller may remove them while the drag runs. Drags into the browser ask the
// accept-drag callback for the row under the pointer (0 for the space below
// the rows) and the receive-drag callback on the drop.
//
// A row the caller removes while the browser is drawing (from inside an
// item-data callback) goes once that drawing is over; everything else
// happens at once.
//
// Without a display no browser is made (unimpErr). Main OS thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/UTCUtilities.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Menus.h"

using DataBrowserItemID = UInt32;
using DataBrowserPropertyID = UInt32;
using DataBrowserPropertyType = OSType;
using DataBrowserPropertyFlags = UInt32;
using DataBrowserPropertyPart = OSType;
using DataBrowserItemState = UInt32;
using DataBrowserItemNotification = UInt32;
using DataBrowserViewStyle = OSType;
using DataBrowserSortOrder = UInt16;
using DataBrowserRevealOptions = UInt8;
using DataBrowserSetOption = UInt32;
using DataBrowserSelectionFlags = UInt32;
using DataBrowserTableViewHiliteStyle = UInt32;
using DataBrowserAttributes = OptionBits;
using DataBrowserTableViewRowIndex = UInt32;
using DataBrowserTableViewColumnIndex = UInt32;
using DataBrowserEditCommand = UInt32;
using DataBrowserItemDataRef = struct OpaqueDataBrowserItemData*;

enum : DataBrowserViewStyle { kDataBrowserListView = 'lstv', kDataBrowserColumnView = 'clmv' };

enum : OSStatus {
    errDataBrowserNotConfigured = -4970,
    errDataBrowserItemNotFound = -4971,
    errDataBrowserItemNotAdded = -4975,
    errDataBrowserPropertyNotFound = -4972,
    errDataBrowserInvalidPropertyPart = -4973,
    errDataBrowserInvalidPropertyData = -4974,
    errDataBrowserPropertyNotSupported = -4979,
};

enum : DataBrowserItemID { kDataBrowserNoItem = 0 };

// The browser's own item properties (asked of the item-data callback);
// columns are the caller's properties, 1024 and up by custom.
enum : DataBrowserPropertyID {
    kDataBrowserItemNoProperty = 0,
    kDataBrowserItemIsActiveProperty = 1,
    kDataBrowserItemIsSelectableProperty = 2,
    kDataBrowserItemIsEditableProperty = 3,
    kDataBrowserItemIsContainerProperty = 4,
    kDataBrowserContainerIsOpenableProperty = 5,
    kDataBrowserContainerIsClosableProperty = 6,
    kDataBrowserContainerIsSortableProperty = 7,
    kDataBrowserItemSelfIdentityProperty = 8,
    kDataBrowserContainerAliasIDProperty = 9,
    kDataBrowserColumnViewPreviewProperty = 10,
    kDataBrowserItemParentContainerProperty = 11,
};

// How a column's cells show: text; an icon and text; a date (a long
// date-time, shown in the user's short format); an icon. Other types show
// their text.
enum : DataBrowserPropertyType {
    kDataBrowserTextType = 'text',
    kDataBrowserIconAndTextType = 'ticn',
    kDataBrowserDateTimeType = 'date',
    kDataBrowserIconType = 'icnr',
};

enum : DataBrowserPropertyFlags {
    kDataBrowserPropertyIsMutable = 1u << 0, // the column's text can be renamed in place
    kDataBrowserListViewSelectionColumn = 1u << 17,
    kDataBrowserListViewMovableColumn = 1u << 18,
    kDataBrowserListViewSortableColumn = 1u << 19,
    kDataBrowserListViewTypeSelectColumn = 1u << 20,
};

enum : DataBrowserItemState {
    kDataBrowserItemNoState = 0,
    kDataBrowserItemAnyState = 0xFFFFFFFFu,
    kDataBrowserItemIsSelected = 1u << 0,
    kDataBrowserContainerIsOpen = 1u << 1,
    kDataBrowserItemIsDragTarget = 1u << 2,
};

enum : DataBrowserItemNotification {
    kDataBrowserItemAdded = 1,
    kDataBrowserItemRemoved = 2,
    kDataBrowserEditStarted = 3,
    kDataBrowserEditStopped = 4,
    kDataBrowserItemSelected = 5,
    kDataBrowserItemDeselected = 6,
    kDataBrowserItemDoubleClicked = 7,
    kDataBrowserContainerOpened = 8,
    kDataBrowserContainerClosing = 9,
    kDataBrowserContainerClosed = 10,
    kDataBrowserContainerSorting = 11,
    kDataBrowserContainerSorted = 12,
    kDataBrowserUserStateChanged = 13,
    kDataBrowserSelectionSetChanged = 14,
    kDataBrowserTargetChanged = 15,
    kDataBrowserUserToggledContainer = 16,
};

enum : DataBrowserSortOrder {
    kDataBrowserOrderUndefined = 0,
    kDataBrowserOrderIncreasing = 1,
    kDataBrowserOrderDecreasing = 2
};

enum : DataBrowserRevealOptions {
    kDataBrowserRevealOnly = 0,
    kDataBrowserRevealAndCenterInView = 1u << 0,
    kDataBrowserRevealWithoutSelecting = 1u << 1,
};

enum : DataBrowserSetOption {
    kDataBrowserItemsAdd = 0,
    kDataBrowserItemsAssign = 1,
    kDataBrowserItemsToggle = 2,
    kDataBrowserItemsRemove = 3,
};

enum : DataBrowserSelectionFlags {
    kDataBrowserDragSelect = 1u << 0,
    kDataBrowserSelectOnlyOne = 1u << 1,
    kDataBrowserResetSelection = 1u << 2,
    kDataBrowserCmdTogglesSelection = 1u << 3,
    kDataBrowserNoDisjointSelection = 1u << 4,
    kDataBrowserAlwaysExtendSelection = 1u << 5,
    kDataBrowserNeverEmptySelectionSet = 1u << 6,
};

enum : DataBrowserTableViewHiliteStyle {
    kDataBrowserTableViewMinimalHilite = 0,
    kDataBrowserTableViewFillHilite = 1,
};

enum : DataBrowserAttributes {
    kDataBrowserAttributeNone = 0,
    kDataBrowserAttributeListViewAlternatingRowColors = 1u << 1,
    kDataBrowserAttributeAutoHideScrollBars = 1u << 4,
};

// Parts of a cell for GetDataBrowserItemPartBounds.
enum : DataBrowserPropertyPart {
    kDataBrowserPropertyEnclosingPart = 0,
    kDataBrowserPropertyContentPart = '----',
    kDataBrowserPropertyDisclosurePart = 'disc',
    kDataBrowserPropertyTextPart = 'text',
    kDataBrowserPropertyIconPart = 'icon',
};

// Control data of a browser (SetControlData, part 0): 'brdr' a Boolean (one
// byte), whether it draws a frame around itself; 'size' a 16-bit control
// size, kControlSizeSmall for the small font.
enum : ResType { kControlDataBrowserIncludesFrameAndFocusTag = 'brdr', kControlSizeTag = 'size' };
enum : UInt16 { kControlSizeNormal = 0, kControlSizeSmall = 1 };

// The browser's own edit command: select every row ('sall').
enum : DataBrowserEditCommand { kDataBrowserEditMsgSelectAll = 'sall' };

// Answers the item's value of the property: the callback reads the property
// with GetDataBrowserItemDataProperty and sets the value into the item data
// (setValue false); or takes the text of a rename (setValue true, read with
// GetDataBrowserItemDataText), where noErr keeps the new text and anything
// else refuses it.
using DataBrowserItemDataProcPtr = OSStatus (*)(ControlRef browser, DataBrowserItemID item,
                                                DataBrowserPropertyID property,
                                                DataBrowserItemDataRef itemData, Boolean setValue);
// True when itemOne sorts before itemTwo in increasing order; the browser
// reverses the answer itself for a decreasing sort.
using DataBrowserItemCompareProcPtr = Boolean (*)(ControlRef browser, DataBrowserItemID itemOne,
                                                  DataBrowserItemID itemTwo,
                                                  DataBrowserPropertyID sortProperty);
using DataBrowserItemNotificationProcPtr = void (*)(ControlRef browser, DataBrowserItemID item,
                                                    DataBrowserItemNotification message);
// Adds the item's flavors to the drag under a reference of its choosing
// (the item id, by custom); true when the item takes part.
using DataBrowserAddDragItemProcPtr = Boolean (*)(ControlRef browser, DragRef theDrag, DataBrowserItemID item,
                                                  DragItemRef* itemRef);
using DataBrowserAcceptDragProcPtr = Boolean (*)(ControlRef browser, DragRef theDrag, DataBrowserItemID item);
using DataBrowserReceiveDragProcPtr = Boolean (*)(ControlRef browser, DragRef theDrag,
                                                  DataBrowserItemID item);
using DataBrowserPostProcessDragProcPtr = void (*)(ControlRef browser, DragRef theDrag,
                                                   OSStatus trackDragResult);
// A contextual click: the callback stores a menu it made (the browser shows
// it and releases it) and may set the help type (kCMHelpItemRemoveHelp).
using DataBrowserGetContextualMenuProcPtr = void (*)(ControlRef browser, MenuRef* menu, UInt32* helpType,
                                                     CFStringRef* helpItemString, AEDesc* selection);

struct DataBrowserCallbacks {
    UInt32 version; // 0
    DataBrowserItemDataProcPtr itemDataCallback;
    DataBrowserItemCompareProcPtr itemCompareCallback;
    DataBrowserItemNotificationProcPtr itemNotificationCallback;
    DataBrowserAddDragItemProcPtr addDragItemCallback;
    DataBrowserAcceptDragProcPtr acceptDragCallback;
    DataBrowserReceiveDragProcPtr receiveDragCallback;
    DataBrowserPostProcessDragProcPtr postProcessDragCallback;
    DataBrowserGetContextualMenuProcPtr getContextualMenuCallback;
};

// Every entry nil, version 0.
OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks);

// The header font of a column: the views' system font (the title's
// justification is kControlUseJustMask).
enum : SInt16 { kControlFontViewSystemFont = -4 };

// A column's header: widths in points, the title (retained by the browser),
// the initial order a first click sorts in, and the title's justification
// (btnFontStyle.just: -2 or 0 left, 1 centre, -1 right).
struct DataBrowserListViewHeaderDesc {
    UInt32 version; // 0
    UInt16 minimumWidth;
    UInt16 maximumWidth;
    SInt16 titleOffset;
    CFStringRef titleString;
    DataBrowserSortOrder initialOrder;
    ControlFontStyleRec btnFontStyle;
    UInt16 btnContentInfo;
};

struct DataBrowserListViewColumnDesc {
    DataBrowserPropertyID propertyID;
    DataBrowserPropertyType propertyType;
    DataBrowserPropertyFlags propertyFlags;
    DataBrowserListViewHeaderDesc headerBtnDesc;
};
enum : DataBrowserTableViewColumnIndex { kDataBrowserListViewAppendColumn = 0xFFFFFFFFu };

// A browser (retain count 1) in list style, added to the window's content
// view (which then holds that reference) when a window is given; unimpErr
// for any other style and without a display.
OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl);
// controlHandleInvalidErr for a view that is not a browser (every call).
OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks);
OSStatus GetDataBrowserCallbacks(ControlRef browser, DataBrowserCallbacks* callbacks);

// Items. A nil list adds the items numbered 1 to count, and removes (or
// updates) every item of the container. The container must be the root or
// an open container. Items already shown and the id 0 are not added again:
// the call then answers errDataBrowserItemNotAdded after adding the others.
// Each added or removed row is told to the notification callback (a
// selected one told deselected before it is told removed); the
// container's rows are sorted again after an add. Removing an open
// container removes its rows too. Updating asks the cells again (property
// 0: every column) and sorts the container again when the sort column's
// values changed.
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty,
                                DataBrowserPropertyID propertyID);

// Counting and listing the items of a container (recursively: and of its
// open containers, at any depth) in a state (kDataBrowserItemAnyState: all),
// in display order.
OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                 DataBrowserItemState state, ItemCount* numItems);
// The ids into the handle (resized to 4 bytes per id).
OSStatus GetDataBrowserItems(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                             DataBrowserItemState state, Handle items);
using DataBrowserItemProcPtr = void (*)(DataBrowserItemID item, DataBrowserItemState state, void* clientData);
// The items are collected first: the procedure may select, deselect and
// update them.
OSStatus ForEachDataBrowserItem(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                DataBrowserItemState state, DataBrowserItemProcPtr callback,
                                void* clientData);
// errDataBrowserItemNotFound for an item that is not shown.
OSStatus GetDataBrowserItemState(ControlRef browser, DataBrowserItemID item, DataBrowserItemState* state);
Boolean IsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item);

// Selection; the first and last selected items in display order (0, 0 when
// none).
OSStatus SetDataBrowserSelectedItems(ControlRef browser, ItemCount numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation);
OSStatus GetDataBrowserSelectionAnchor(ControlRef browser, DataBrowserItemID* first, DataBrowserItemID* last);
OSStatus SetDataBrowserSelectionFlags(ControlRef browser, DataBrowserSelectionFlags flags);
OSStatus GetDataBrowserSelectionFlags(ControlRef browser, DataBrowserSelectionFlags* flags);
// Scrolls the row into view (centred when asked) and, unless told not to,
// makes it the only selected row and the current one.
OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID propertyID,
                               DataBrowserRevealOptions options);
// Runs the browser's own edit command ('sall'); paramErr for another.
OSStatus ExecuteDataBrowserEditCommand(ControlRef browser, DataBrowserEditCommand command);

// Containers. Opening tells the caller (kDataBrowserContainerOpened), who
// adds the container's items; closing removes them.
OSStatus OpenDataBrowserContainer(ControlRef browser, DataBrowserItemID container);
OSStatus CloseDataBrowserContainer(ControlRef browser, DataBrowserItemID container);

// Columns.
OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* columnDesc,
                                      DataBrowserTableViewColumnIndex position);
OSStatus GetDataBrowserTableViewColumnCount(ControlRef browser, UInt32* numColumns);
// The property of the column at a 0-based display position.
OSStatus GetDataBrowserTableViewColumnProperty(ControlRef browser, DataBrowserTableViewColumnIndex position,
                                               DataBrowserPropertyID* property);
OSStatus GetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc);
// The width in points; setting it keeps it between 0 and 32767 (the
// header's limits are the caller's to apply).
OSStatus SetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column,
                                                 UInt16 width);
OSStatus GetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column,
                                                 UInt16* width);
// The column that shows the disclosure triangles (the first column added
// until this is called); 0: none, the rows show no triangles.
OSStatus SetDataBrowserListViewDisclosureColumn(ControlRef browser, DataBrowserPropertyID column,
                                                Boolean expandableRows);
OSStatus GetDataBrowserListViewDisclosureColumn(ControlRef browser, DataBrowserPropertyID* column,
                                                Boolean* expandableRows);
// The header's height (0: no header).
OSStatus SetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16 height);
OSStatus GetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16* height);
OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height);
OSStatus GetDataBrowserTableViewRowHeight(ControlRef browser, UInt16* height);
OSStatus SetDataBrowserTableViewGeometry(ControlRef browser, Boolean variableWidthColumns,
                                         Boolean variableHeightRows);
OSStatus SetDataBrowserTableViewHiliteStyle(ControlRef browser, DataBrowserTableViewHiliteStyle style);
OSStatus DataBrowserChangeAttributes(ControlRef browser, DataBrowserAttributes attributesToSet,
                                     DataBrowserAttributes attributesToClear);
OSStatus SetDataBrowserHasScrollBars(ControlRef browser, Boolean horizontal, Boolean vertical);
OSStatus GetDataBrowserHasScrollBars(ControlRef browser, Boolean* horizontal, Boolean* vertical);

// Rows: the 0-based display row of an item and the item of a row.
OSStatus GetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item,
                                        DataBrowserTableViewRowIndex* row);
OSStatus GetDataBrowserTableViewItemID(ControlRef browser, DataBrowserTableViewRowIndex row,
                                       DataBrowserItemID* item);
// A part of a shown cell in the browser's coordinates;
// errDataBrowserItemNotFound when the item is not shown.
OSStatus GetDataBrowserItemPartBounds(ControlRef browser, DataBrowserItemID item,
                                      DataBrowserPropertyID property, DataBrowserPropertyPart part,
                                      Rect* bounds);

// Sorting: the column and the order; the rows are sorted again at once.
OSStatus SetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID property);
OSStatus GetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID* property);
OSStatus SetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder order);
OSStatus GetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder* order);

// Scroll offsets in points (top first).
OSStatus SetDataBrowserScrollPosition(ControlRef browser, UInt32 top, UInt32 left);
OSStatus GetDataBrowserScrollPosition(ControlRef browser, UInt32* top, UInt32* left);

// Renaming: opens the rename field on the item's cell in the column (the
// caller is asked kDataBrowserItemIsEditableProperty first); item 0 closes
// an open field, handing its text to the item-data callback.
OSStatus SetDataBrowserEditItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property);
OSStatus GetDataBrowserEditItem(ControlRef browser, DataBrowserItemID* item, DataBrowserPropertyID* property);
// True while the browser handles a key that asks to rename (F2, or Return
// or Enter reaching the browser), and for a text-input event of Return,
// Enter or line feed: what an item-data callback asked whether an item is
// editable looks at to tell a rename by key.
Boolean IsDataBrowserRenameKeyEvent(ControlRef browser, EventRef event);
// True while typed text still selects rows by name: a key typed now (a
// blank too) continues that name rather than starting afresh.
Boolean IsDataBrowserTypeSelecting(ControlRef browser);

// The columns' order and widths and the sort, as a new dictionary the
// caller releases; restoring it ignores what does not fit the columns
// shown (unknown columns, widths out of range, values of the wrong type).
OSStatus GetDataBrowserUserState(ControlRef browser, CFDictionaryRef* state);
OSStatus SetDataBrowserUserState(ControlRef browser, CFDictionaryRef state);

// Item data: what the item-data callback reads and answers.
OSStatus GetDataBrowserItemDataProperty(DataBrowserItemDataRef itemData, DataBrowserPropertyID* property);
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text);
// A new reference to the rename field's text (or the text set).
OSStatus GetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* text);
OSStatus SetDataBrowserItemDataIcon(DataBrowserItemDataRef itemData, IconRef icon);
OSStatus SetDataBrowserItemDataBooleanValue(DataBrowserItemDataRef itemData, Boolean value);
OSStatus SetDataBrowserItemDataItemID(DataBrowserItemDataRef itemData, DataBrowserItemID item);
OSStatus SetDataBrowserItemDataLongDateTime(DataBrowserItemDataRef itemData, const LongDateTime* date);
// A date-time cell holding a day only (a date the item's source gave
// without a time of day): shown as the date alone, in the user's format.
OSStatus SetDataBrowserItemDataDay(DataBrowserItemDataRef itemData, const LongDateTime* date);
