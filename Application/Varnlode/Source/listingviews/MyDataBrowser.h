// MyDataBrowser: the one view through which every list-like pane shows its
// items (listings, history, bookmark collections, mirror reports, upload
// permissions). A facade: it owns exactly one presentation (list, icon,
// column or cover-flow view), whose view fills it and follows its size, and
// holds the pane's delegate, which answers every question about items. Its
// operations pass to the presentation unchanged, except that adding and
// removing items tells the delegate (ItemsChanged), the root is always an
// open container, and the view style, the user state and the minimum size
// are the browser's own. Commands go to the delegate first; what it does not
// take travels on to the pane and the window. The Services menu's copy (a
// Carbon event nothing on this desktop sends, answered all the same) copies
// the selected items' text.
//
// A browser starts in the list style with the description dictionary of its
// bundle resource ("History.browser", ...), which the list and cover-flow
// views build their columns from. Switching the style replaces the
// presentation, which starts empty: the delegate hears ViewStyleWillChange
// and ViewStyleChanged around it and fills the new one. The user state (the
// style and each presentation's own state, optionally the delegate's) is a
// dictionary; the browser keeps it in the preferences under
// "MyDataBrowser <delegate's name>" without the delegate's part, written
// after every switch and whenever the presentation reports a change.
//
// Made with CreateDataBrowser (MyDataBrowserRoutines.h); the pane then
// embeds the view, tells the delegate its browser and calls LoadUserState.
// Main OS thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "listingviews/MyDataBrowserDelegate.h"
#include "listingviews/MyDataBrowserImplementation.h"
#include "toolkit/MyHIView.h"

// Initialisation parameters of a browser.
enum : EventParamName {
    kDataBrowserDelegateParam = 'DELE',
    kDataBrowserNameParam = 'NAME',
};

// The Services events a browser answers.
enum : EventParamName { kEventParamPasteboardRef = 'pbrd' };
enum : EventParamType { typePasteboardRef = 'pbrd' };

class MyDataBrowser : public MyHIViewBase {
public:
    // Inherited operations.
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    Boolean HasFocus() override;
    ControlPartCode GetCurrentFocusPart() override;
    OSStatus SetFocus(ControlPartCode part) override;

    // Own operations.
    virtual UInt16 GetHeaderHeight();
    virtual SInt32 GetTotalColumnWidth();
    virtual UInt16 GetRowHeight();
    virtual void SetScrollPosition(SInt32 left, SInt32 top);
    virtual void GetScrollPosition(SInt32& left, SInt32& top);
    virtual void SetTextSize(SInt16 size);
    virtual SInt16 GetTextSize();
    virtual void SetIconSize(SInt16 size);
    virtual SInt16 GetIconSize();
    virtual void SetIconOptionA(Boolean value);
    virtual Boolean GetIconOptionA();
    virtual void SetIconOptionB(Boolean value);
    virtual Boolean GetIconOptionB();
    virtual void SetIconColor(const RGBColor& color);
    virtual void GetIconColor(RGBColor& color);
    virtual Boolean CopyIconPositions(CFDictionaryRef& positions);
    virtual void SetReservedA();
    virtual UInt32 GetReservedA();
    virtual void SetReservedB();
    virtual UInt32 GetReservedB();
    virtual void GetHeaderDescription(DataBrowserPropertyID column,
                                      DataBrowserListViewHeaderDesc& description);
    virtual void FitColumnToWidth(DataBrowserPropertyID column, SInt32 width);
    virtual void SetColumnWidth(DataBrowserPropertyID column, SInt32 width);
    virtual UInt16 GetColumnWidth(DataBrowserPropertyID column);
    virtual DataBrowserItemID GetItemAtRow(UInt32 row);
    virtual void UseSmallSize();
    virtual UInt32 GetColumnCount();
    virtual UInt32 CountItems();
    virtual UInt32 CountSelected();
    // True when CountSelected is not 0.
    virtual Boolean HasSelection();
    virtual Boolean IsSelected(DataBrowserItemID item);
    virtual UInt32 CountChildren(DataBrowserItemID container);
    virtual UInt32 CountSelectedChildren(DataBrowserItemID container);
    virtual void RevealItem(DataBrowserItemID item, Boolean select);
    virtual void SelectAll();
    virtual void SelectOnly(DataBrowserItemID item);
    virtual void SetSelection(UInt32 count, const DataBrowserItemID* items);
    virtual void AddToSelection(DataBrowserItemID item);
    virtual void Deselect(DataBrowserItemID item);
    virtual void DeselectAll();
    virtual void GetSelectedItems(Handle items, UInt32& count);
    virtual Boolean GetFirstSelected(DataBrowserItemID& item);
    virtual Boolean GetLastSelected(DataBrowserItemID& item);
    virtual Boolean GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next);
    virtual void OpenContainer(DataBrowserItemID container);
    virtual void CloseContainer(DataBrowserItemID container);
    // True for the root (0) without asking.
    virtual Boolean IsContainerOpen(DataBrowserItemID container);
    virtual DataBrowserItemID GetTargetContainer();
    virtual OSStatus GetColumnPath(Handle& containers, UInt32& count);
    virtual UInt32 GetColumnPathLength();
    virtual OSType GetViewStyle();
    // Replaces the presentation by one of the style; the same style, an
    // unknown one, or one that cannot be made changes nothing.
    virtual void SetViewStyle(OSType style);
    // A new mutable dictionary of the whole state, the delegate's included.
    virtual CFMutableDictionaryRef CreateUserState();
    virtual void RestoreUserState(CFDictionaryRef state);
    virtual void SaveUserState(CFMutableDictionaryRef state, Boolean includeDelegate);
    // "MyDataBrowser <name>", a new string; nil when the delegate has no name.
    virtual CFStringRef UserStateKey();
    virtual void LoadUserState();
    virtual void StoreUserState();
    // AddItem and AddItems tell the delegate ItemsChanged, also when adding
    // failed; so does removing through RemoveItem and RemoveItems.
    virtual OSStatus AddItem(DataBrowserItemID container, DataBrowserItemID item);
    virtual OSStatus AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items);
    virtual OSStatus AddNumberedItems(DataBrowserItemID container, UInt32 count);
    virtual void RemoveItem(DataBrowserItemID container, DataBrowserItemID item);
    virtual void RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items);
    virtual void RemoveAll();
    virtual void RemoveChildren(DataBrowserItemID container);
    virtual Boolean ItemExists(DataBrowserItemID item);
    virtual void UpdateItem(DataBrowserItemID container, DataBrowserPropertyID property,
                            DataBrowserItemID item);
    virtual void UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                             const DataBrowserItemID* items);
    virtual void UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property);
    virtual void GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order);
    virtual void SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order);
    virtual void ForEachItem(BrowserItemProc proc, void* context);
    virtual void ForEachSelected(BrowserItemProc proc, void* context);
    virtual void ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context);
    virtual void ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context);
    virtual void ForEachOpenContainer(BrowserItemProc proc, void* context);
    virtual void ForEachRow(BrowserItemProc proc, void* context);
    virtual void ForEachSelectedRow(BrowserItemProc proc, void* context);
    virtual void SetEditItem(DataBrowserItemID item, DataBrowserPropertyID property);
    virtual Boolean GetEditItem(DataBrowserItemID& item, DataBrowserPropertyID& property);
    virtual void EndEditing();
    virtual Boolean HandleSheetCommand(MyWindow* sheet, OSType command);
    // Always 200 by 90.
    virtual HISize GetMinimumSize();

    MyDataBrowserImplementation* GetImplementation() { return implementation; }
    MyDataBrowserDelegate* GetDelegate() { return delegate; }
    CFDictionaryRef GetDescription() { return info; }

protected:
    // Adds the presentation's view, framed to the browser's bounds and bound
    // to its four sides.
    OSStatus EmbedImplementation(MyDataBrowserImplementation* view);
    OSStatus ServicesCopy(EventRef event);

    CFDictionaryRef info = nullptr;
    OSType viewStyle = kListViewStyle;
    MyDataBrowserDelegate* delegate = nullptr;
    MyDataBrowserImplementation* implementation = nullptr;
};

// View styles as numbers in the user state (1 icons, 2 list, 3 columns, 4
// cover flow; anything else counts as the list) and the keys of their
// presentations' states.
SInt32 ViewStyleNumber(OSType style);
OSType ViewStyleFromNumber(SInt32 number);
CFStringRef StateKeyForViewStyle(OSType style);
