// The tab view: the tab bar of the browser window. One view holds an
// ordered list of tabs, each with a content view (shown while its tab is
// selected) and a client reference value; a 24-point bar along its top edge
// draws the tabs that fit, lists the others in an overflow menu opened from
// a chevron, and lets the user select, close and drag tabs (within the bar,
// into another window's bar, or anywhere else to cancel). An optional header
// view sits left of the tab contents. The bar can be shown or hidden, the
// window growing or shrinking by the bar's height.
//
// Tab indexes are 1-based; an index outside 1..count is ignored (queries
// answer 0, false or nil). The client hears of everything through the
// callbacks below, called synchronously inside the operation that causes
// them (a didSelect inside a removal sees the removed tab still present).
//
// Keys: the tab commands 'Ntab', 'Ptab', 'Ctab' and 'Cotb' act while there
// is more than one tab; Ctrl+Tab and Ctrl+Page Down select the next tab,
// Ctrl+Shift+Tab and Ctrl+Page Up the previous one, in the tab view's
// window. With several tabs the menu bar's close key (Ctrl+W) closes the
// tab and closing the window takes Shift as well.
//
// Screen readers hear each shown tab as a page tab named by its title, with
// its selected state. Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Pasteboard.h"

inline constexpr SInt32 kTabViewModule = -55;

enum : UInt32 {
    kNextTabCommand = 'Ntab',
    kPreviousTabCommand = 'Ptab',
    kCloseTabCommand = 'Ctab',
    kCloseOtherTabsCommand = 'Cotb',
};

struct TabViewCallbacks {
    CFStringRef (*copyTitle)(HIViewRef view, SInt32 index, void* refCon);
    IconRef (*getIcon)(HIViewRef view, SInt32 index, void* refCon);
    Boolean (*tabFlag)(HIViewRef view, SInt32 index, void* refCon);
    void (*didSelect)(HIViewRef view, SInt32 index, void* refCon);
    void (*didDeselect)(HIViewRef view, SInt32 index, void* refCon);
    void (*busyClicked)(HIViewRef view, SInt32 index, void* refCon);
    void (*alertClicked)(HIViewRef view, SInt32 index, void* refCon);
    void (*willClose)(HIViewRef view, SInt32 index, void* refCon);
    void (*countChanged)(HIViewRef view, void* refCon);
    void (*barDoubleClicked)(HIViewRef view, void* refCon);
    Boolean (*acceptDrag)(HIViewRef view, SInt32 index, DragRef drag, void* refCon);
    void (*receiveDrag)(HIViewRef view, SInt32 index, DragRef drag, void* refCon);
    Boolean (*writeTabToPasteboard)(HIViewRef view, SInt32 index, PasteboardRef pasteboard, void* refCon);
};

// The bar's height.
float TabBarHeight();

// A new tab view without superview (the caller's reference).
OSStatus TabViewCreate(HIViewRef& view);

void TabViewSetCallbacks(HIViewRef view, const TabViewCallbacks* callbacks, void* refCon);
SInt32 TabViewCountTabs(HIViewRef view);
// The new tab is last and not selected; newIndex is count + 1 even when the
// tab cannot be stored (a memory error is answered then).
OSStatus TabViewAddTab(HIViewRef view, HIViewRef contentView, void* refCon, SInt32& newIndex);
// Inserts after the tab (0: first); paramErr outside 0..count.
OSStatus TabViewInsertTab(HIViewRef view, HIViewRef contentView, void* refCon, SInt32 afterIndex);
void TabViewSelectTab(HIViewRef view, SInt32 index);
SInt32 TabViewGetSelectedTab(HIViewRef view); // 0 when none
void TabViewSetTabContentView(HIViewRef view, SInt32 index, HIViewRef contentView);
Boolean TabViewFindTabByContentView(HIViewRef view, HIViewRef contentView, SInt32& index);
// A busy tab shows the shared busy animation and no alert badge.
void TabViewSetTabBusy(HIViewRef view, SInt32 index, Boolean busy);
Boolean TabViewIsTabBusy(HIViewRef view, SInt32 index);
// Ignored while the tab is busy.
void TabViewSetTabAlert(HIViewRef view, SInt32 index, Boolean alert);
Boolean TabViewHasTabAlert(HIViewRef view, SInt32 index);
// The titles the callbacks give have changed: the bar draws them again and
// screen readers hear the new ones.
void TabViewTitlesChanged(HIViewRef view);
void TabViewSetTabRefCon(HIViewRef view, SInt32 index, void* refCon);
void TabViewGetTabRefCon(HIViewRef view, SInt32 index, void*& refCon);
// Selects a neighbour first when the tab is selected.
void TabViewRemoveTab(HIViewRef view, SInt32 index);
void TabViewRemoveOtherTabs(HIViewRef view, SInt32 index);
void TabViewCloseAllTabs(HIViewRef view);
void TabViewSelectNextTab(HIViewRef view);
void TabViewSelectPreviousTab(HIViewRef view);
void TabViewSetTabBarVisible(HIViewRef view, Boolean visible, Boolean animated);
Boolean TabViewIsTabBarVisible(HIViewRef view);
// The tab commands: whether the tab view took the command.
Boolean TabViewUpdateCommandStatus(HIViewRef view, HICommandExtended& command);
Boolean TabViewProcessCommand(HIViewRef view, HICommandExtended& command, UInt32 modifiers,
                              UInt32 menuContext);
// These do nothing (or answer false) for a view that is no tab view.
void TabViewSetHeaderView(HIViewRef view, HIViewRef header);
void TabViewSetHeaderVisible(HIViewRef view, Boolean visible, Boolean animated);
Boolean TabViewIsHeaderVisible(HIViewRef view);
// The header changed its width: the tab contents are laid out beside it again.
void TabViewHeaderResized(HIViewRef view);
// The close keys of the menu bar for that tab view's tab count; nil: those
// of a window without tabs.
void UpdateTabMenuKeys(HIViewRef view);

// The overflow chevron, shared with the bookmarks bar.
void TabViewDrawChevron(CGContextRef context, const CGRect& rect, Boolean pressed);
CGRect TabViewGetChevronBounds();

// The start-up (component -55: the drag assistant, the view class, the 52
// tab images, the menu bar's close key) and shutdown.
OSStatus StartTabView(SInt32& component);
void StopTabView();
void RegisterTabViewStartup();
