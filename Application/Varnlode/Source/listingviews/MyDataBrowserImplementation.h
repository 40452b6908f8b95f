// MyDataBrowserImplementation: the contract every presentation of a browser
// fulfils (list, icon, column and cover-flow views). A MyDataBrowser holds
// one of them at a time and passes nearly every operation to it unchanged;
// this class gives each operation a harmless default, so a presentation
// overrides only what it supports.
//
// Each view style has one creator, kept in a hook that the style's module
// fills while the program starts, before any browser exists: the list and
// cover-flow creators take the browser's description dictionary and hand the
// view the browser's delegate ('DELG') and the description ('INFO'); the
// icon and column creators hand it the browser ('Mydb') and the view reaches
// the delegate through it. A style whose hook is empty cannot be shown.
//
// Items are 32-bit ids (0 the root container), columns 32-bit property ids,
// rows 0-based display rows. Item procedures get the browser the
// presentation serves, the item and the caller's context untouched. Main OS
// thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/DataBrowser.h"
#include "HIToolbox/QuickDraw.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyHIView.h"

class MyDataBrowser;
class MyDataBrowserDelegate;
class MyDataBrowserImplementation;
class MyWindow;

using BrowserItemProc = void (*)(MyDataBrowser* browser, DataBrowserItemID item, void* context);

// Initialisation parameters of the presentations.
enum : EventParamName {
    kBrowserDelegateParam = 'DELG',
    kBrowserDescriptionParam = 'INFO',
    kBrowserParam = 'Mydb',
};

using ListViewCreatorProc = OSStatus (*)(MyDataBrowser* browser, CFDictionaryRef description,
                                         MyDataBrowserImplementation*& view);
using BrowserViewCreatorProc = OSStatus (*)(MyDataBrowser* browser, MyDataBrowserImplementation*& view);
extern ListViewCreatorProc ListViewCreator;
extern ListViewCreatorProc CoverFlowViewCreator;
extern BrowserViewCreatorProc IconViewCreator;
extern BrowserViewCreatorProc ColumnViewCreator;

// Sort orders of SetSort beyond increasing (1) and decreasing (2): keep the
// current order, reverse it.
enum : DataBrowserSortOrder { kSortKeepOrder = 0, kSortReverseOrder = 3 };

class MyDataBrowserImplementation : public MyHIViewBase {
public:
    // The delegate of a browser, or of a presentation: the one a list or
    // cover-flow presentation was made with, else its browser's.
    static MyDataBrowserDelegate* GetDelegate(MyDataBrowser* browser);
    static MyDataBrowserDelegate* GetDelegate(MyDataBrowserImplementation* view);

    virtual UInt32 CountItems();
    virtual UInt32 CountSelected();
    virtual Boolean IsSelected(DataBrowserItemID item);
    virtual UInt32 CountChildren(DataBrowserItemID container);
    virtual UInt32 CountSelectedChildren(DataBrowserItemID container);
    virtual void SelectAll();
    virtual void SelectOnly(DataBrowserItemID item);
    virtual void SetSelection(UInt32 count, const DataBrowserItemID* items);
    virtual void AddToSelection(DataBrowserItemID item);
    virtual void Deselect(DataBrowserItemID item);
    virtual void DeselectAll();
    // Resizes the handle to 4 bytes an item and fills it.
    virtual void GetSelectedItems(Handle items, UInt32& count);
    virtual Boolean GetFirstSelected(DataBrowserItemID& item);
    virtual Boolean GetLastSelected(DataBrowserItemID& item);
    virtual Boolean GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next);
    virtual void RevealItem(DataBrowserItemID item, Boolean select);
    virtual void OpenContainer(DataBrowserItemID container);
    virtual void CloseContainer(DataBrowserItemID container);
    virtual Boolean IsContainerOpen(DataBrowserItemID container);
    virtual DataBrowserItemID GetTargetContainer();
    virtual Boolean IsContainer(DataBrowserItemID item);
    virtual DataBrowserItemID GetParent(DataBrowserItemID item);
    virtual OSStatus AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items);
    virtual OSStatus AddNumberedItems(DataBrowserItemID container, UInt32 count);
    virtual void RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items);
    virtual void RemoveAll();
    virtual void RemoveChildren(DataBrowserItemID container);
    virtual Boolean ItemExists(DataBrowserItemID item);
    virtual void UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                             const DataBrowserItemID* items);
    virtual void UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property);
    virtual void ForEachItem(BrowserItemProc proc, void* context);
    virtual void ForEachSelected(BrowserItemProc proc, void* context);
    virtual void ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context);
    virtual void ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context);
    virtual void ForEachOpenContainer(BrowserItemProc proc, void* context);
    virtual void ForEachRow(BrowserItemProc proc, void* context);
    virtual void ForEachSelectedRow(BrowserItemProc proc, void* context);
    virtual void SetScrollPosition(SInt32 left, SInt32 top);
    virtual void GetScrollPosition(SInt32& left, SInt32& top);
    virtual void SetTextSize(SInt16 size);
    virtual SInt16 GetTextSize();
    virtual void SetEditItem(DataBrowserItemID item, DataBrowserPropertyID property);
    virtual Boolean GetEditItem(DataBrowserItemID& item, DataBrowserPropertyID& property);
    virtual void EndEditing();
    // The find sheet's answer: 'Find' with the sheet confirmed finds its
    // text (a beep when nothing matches); true for 'Find' in every case.
    virtual Boolean HandleSheetCommand(MyWindow* sheet, OSType command);
    virtual CFDictionaryRef CopyUserState();
    virtual void SetUserState(CFDictionaryRef state);
    virtual Boolean Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards);
    virtual void SetIconSize(SInt16 size);
    virtual SInt16 GetIconSize();
    virtual void SetIconOptionA(Boolean value);
    virtual Boolean GetIconOptionA();
    virtual void SetIconOptionB(Boolean value);
    virtual Boolean GetIconOptionB();
    virtual void SetIconColor(const RGBColor& color);
    virtual void GetIconColor(RGBColor& color);
    virtual Boolean CopyIconPositions(CFDictionaryRef& positions);
    virtual UInt16 GetHeaderHeight();
    virtual SInt32 GetTotalColumnWidth();
    virtual UInt16 GetRowHeight();
    virtual UInt32 GetItemRow(DataBrowserItemID item);
    virtual DataBrowserItemID GetItemAtRow(UInt32 row);
    virtual void UseSmallSize();
    virtual void SetReservedA();
    virtual UInt32 GetReservedA();
    virtual void SetReservedB();
    virtual UInt32 GetReservedB();
    // The column's header, its title a new reference the caller releases.
    virtual void GetHeaderDescription(DataBrowserPropertyID column,
                                      DataBrowserListViewHeaderDesc& description);
    virtual UInt32 GetColumnCount();
    virtual DataBrowserPropertyID GetColumnProperty(UInt32 position);
    virtual UInt16 GetColumnWidthSum();
    virtual void FitColumnToWidth(DataBrowserPropertyID column, SInt32 width);
    virtual void SetColumnWidth(DataBrowserPropertyID column, SInt32 width);
    virtual UInt16 GetColumnWidth(DataBrowserPropertyID column);
    virtual void GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order);
    virtual void SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order);
    // A new handle the caller disposes.
    virtual OSStatus GetColumnPath(Handle& containers, UInt32& count);
    virtual UInt32 GetColumnPathLength();

protected:
    // Where a presentation made for a browser keeps it (nil for the list and
    // cover-flow views, which keep the delegate).
    MyDataBrowser* owner = nullptr;
    MyDataBrowserDelegate* delegate = nullptr;
};

// Builds the initialisation event, makes the view of the class and casts
// it; the event is released whatever happens. `fill` adds the parameters.
OSStatus CreateBrowserView(CFStringRef classID, void (*fill)(EventRef event, void* data), void* data,
                           MyDataBrowserImplementation*& view);
