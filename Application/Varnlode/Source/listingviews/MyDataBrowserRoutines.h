// The plain routines of the browser view: its class and creation, setting
// cells from the program's strings and dates, item-id arrays, the toolbar of
// the browser's window, and the browser's constants (preference keys,
// user-state keys, the class id, the view-style identifiers).
//
// Cell text from a byte string is read as UTF-8; bytes that are not UTF-8
// show as \xNN escapes, so a name from a server or a disk never shows as
// something it is not. Main OS thread only.
#pragma once

#include "CoreFoundation/CFString.h"
#include "CoreFoundation/UTCUtilities.h"
#include "HIToolbox/DataBrowser.h"
#include "macbinary/SafeString.h"

class MyDataBrowser;
class MyDataBrowserDelegate;

#define kDataBrowserClassID CFSTR("com.tamvoro.mydatabrowser")
#define kReturnKeyOpensKey CFSTR("DataBrowserReturnKeyOpens")
#define kEnterKeyOpensKey CFSTR("DataBrowserEnterKeyOpens")
#define kViewStyleKey CFSTR("ViewStyle")
#define kIconViewUserStateKey CFSTR("IconViewUserState")
#define kListViewUserStateKey CFSTR("ListViewUserState")
#define kColumnViewUserStateKey CFSTR("ColumnViewUserState")
#define kCoverFlowUserStateKey CFSTR("CoverFlowUserState")
#define kDelegateUserStateKey CFSTR("DelegateUserState")
#define kIconViewIdentifier CFSTR("com.tamvoro.varnlode.iconview")
#define kListViewIdentifier CFSTR("com.tamvoro.varnlode.listview")
#define kColumnViewIdentifier CFSTR("com.tamvoro.varnlode.columnview")
#define kCoverFlowViewIdentifier CFSTR("com.tamvoro.varnlode.coverflowview")

// The start-up's module code.
inline constexpr SInt32 kDataBrowserModuleCode = -124;

// A browser for the delegate with the description resource of that name
// (its variable unset on failure).
OSStatus CreateDataBrowser(MyDataBrowserDelegate* delegate, const SafeString& name, MyDataBrowser*& browser);
OSStatus NewDataBrowserInitEvent(MyDataBrowserDelegate* delegate, const SafeString& name, EventRef& event);
// Releases the browser's view, which ends the browser; nil is ignored.
void DisposeDataBrowser(MyDataBrowser* browser);
void RegisterDataBrowserStartup();
OSStatus RegisterDataBrowserClass(SInt32& component);
void UnregisterDataBrowserClass();

// Cells.
void MySetDataBrowserItemDataText(DataBrowserItemDataRef data, const SafeString& text);
void SetDataBrowserItemIconAndText(DataBrowserItemDataRef data, IconRef icon, const SafeString& text);
// The date (seconds since 2001) as the cell's long date-time; the listing's
// missing date, or one that cannot be converted, leaves the cell unset.
void SetItemDataDate(DataBrowserItemDataRef data, double date);
// The same for a date that is a day only: the cell shows no time of day.
void SetItemDataDay(DataBrowserItemDataRef data, double date);
// A CFString of the bytes read as UTF-8, bytes that are not shown as \xNN.
CFStringRef CreateDisplayString(const SafeString& text);

// Item-id arrays, element n (from 1) at position n - 1.
DataBrowserItemID GetItemIDAt(const void* items, UInt32 index);
void SetItemIDAt(DataBrowserItemID item, void* items, UInt32 index);

// Asks the window holding the delegate's browser to update its toolbar.
void UpdateBrowserWindowToolbar(MyDataBrowserDelegate* delegate);

// A new identifier of the style ('Icon', 'clmv', 'Flow'; any other: the
// list's), and the style of an identifier ('lstv' for any other).
CFStringRef ViewStyleIdentifier(OSType style);
OSType ViewStyleForIdentifier(CFStringRef identifier);
