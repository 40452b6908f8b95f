// VarnlodeWindow: the main browser window. It holds no content of its own:
// every place it shows is a content pane in one of the tabs of its tab view,
// and its title, proxy icon, address field, status text, buttons and toolbar
// states follow the pane of the selected tab. Around the tab view sit the
// toolbar with the address field, the bookmarks bar above, the status bar
// below and the sidebar left of the tab contents.
//
// The window comes from the nib "VarnlodeWindow": controls ('Vwin', 1) the
// bookmarks bar, 2 the tab view, 3 the status bar, 4 the window's busy
// indicator; the address field is the toolbar item's field ('Atxt', 1).
// Each tab's reference value is a TabRecord: the tab's pane and its
// history. The frame autosave name of every main window is
// "com.tamvoro.varnlode.varnlodewindow".
//
// Events: a command goes first to the selected pane (which offers it to its
// browser and delegate), then to the window's own commands, the tab view, the
// bookmarks bar, the external editors' status and the toolkit window. The
// Close command ('clos', Ctrl+W) closes the selected tab while the window has
// several, and the window with its last tab; the toolkit's standard close
// acts only where the window does not take it. The panes' notices ('VLvw')
// refresh what the window shows of them; Return in the address field opens
// what was typed; a click on the busy indicator shows the transfer.
//
// Bars: showing or hiding the bookmarks bar or the status bar grows or
// shrinks the window at its bottom edge and keeps the tab contents' size;
// the toggles write the preference that new windows read.
//
// Main OS thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "core/MyStringLists.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyWindow.h"

#include <string>

class VarnlodeView;

#define kVarnlodeWindowFrameName CFSTR("com.tamvoro.varnlode.varnlodewindow")
#define kListingPaneClassID CFSTR("com.tamvoro.varnlode.listing")

// The window's controls.
inline constexpr OSType kVarnlodeWindowSignature = 'Vwin';
inline constexpr ControlID kBookmarksBarID = {'Vwin', 1};
inline constexpr ControlID kTabViewID = {'Vwin', 2};
inline constexpr ControlID kStatusBarID = {'Vwin', 3};
inline constexpr ControlID kWindowBusyIndicatorID = {'Vwin', 4};
// The alert sheet that says why a typed address opened nothing.
inline constexpr OSType kAddressNotOpenedCode = 'AdNo';

// The bookmarks bar's height.
inline constexpr CGFloat kBookmarksBarHeight = 22;

// The window's commands.
enum : MenuCommand {
    kBackCommand = 'Back',
    kForwardCommand = 'Forw',
    kOpenLocationCommand = 'Oloc',
    kNewTabCommand = 'Nwtb',
    kMoveTabToNewWindowCommand = 'Mtnw',
    kToggleBookmarksBarCommand = 'BBsh',
    kToggleSidebarCommand = 'SBsh',
    kToggleStatusBarCommand = 'Stsh',
    kViewToolbarItemCommand = 'Vwti',
    // The item whose submenu is the selected pane's path menu.
    kPathSubmenuCommand = 'Pmnu',
};

// A tab's reference value: its pane and its history (a list holding one
// null entry, the marker, at the position of the pane shown now; the panes
// before it and after it as their pane states).
//
// The record also keeps the tab's title as the tab bar shows it, so that
// drawing a bar of many tabs reads no other tab: `titleBase` is the pane's
// own title (or the window's untitled title), `server` the server of its
// address, and `shownTitle` the base with " (server)" added while another
// tab of the window has the same base on another server. The titles are
// nil while the tab is in no window.
struct TabRecord {
    VarnlodeView* pane;
    CFMutableArrayRef history;
    CFStringRef titleBase;
    CFStringRef shownTitle;
    std::string server;
};

// A new record for the pane, its history the marker alone.
OSStatus NewTabRecord(VarnlodeView* pane, TabRecord*& record);
// Releases the history and frees the record; the variable becomes nil.
void DisposeTabRecord(TabRecord*& record);
VarnlodeView* TabRecordGetPane(const TabRecord* record);
void TabRecordSetPane(TabRecord* record, VarnlodeView* pane);
// The marker's 0-based position; -1 for a nil record.
CFIndex TabRecordCurrentPosition(const TabRecord* record);
// {"Identifier": the pane's class id, "UserState": its user state when it
// gives one}: enough to build an equivalent pane again. New for the caller.
CFDictionaryRef CopyPaneState(VarnlodeView* pane);

class VarnlodeWindow : public MyWindow {
public:
    // The toolkit window's operations replaced here.
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // {"WindowFrame", "VarnlodeViews": one pane state per tab in tab order,
    // "SelectedIndex": the selected tab from 1, absent without one}, new for
    // the caller. RestoreState adds the tabs such a dictionary describes, up
    // to its first entry that cannot be made, and selects the one it names
    // (else the first); a window it leaves without tabs gets the initial
    // pane.
    CFMutableDictionaryRef CopyState() override;
    void RestoreState(CFTypeRef state) override;
    void DidActivate() override;
    void DidDeactivate() override;
    // Main windows take part in cascading.
    Boolean IsAuxiliaryWindow() override;
    MenuRef CopyPathMenu() override;
    Boolean ProxyBeginDrag(DragRef drag) override;
    OSStatus GetFocusedSelectedText(AEDesc& desc) override;
    OSStatus GetFocusedText(AEDesc& desc) override;
    OSStatus GetAEProperty(DescType property, AEDesc& desc) override;
    OSStatus SetAEProperty(DescType property, const AEDesc& desc) override;
    OSStatus CreateToolbarItem(const SafeString& identifier, CFTypeRef configData,
                               HIToolbarItemRef& item) override;
    void UpdateToolbarItems() override;
    // Items of the toolbar were added or removed: the address field gets its
    // text and completion again.
    void ToolbarItemsChanged() override;
    CFStringRef GetFrameAutosaveName() override;
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override;
    void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) override;
    void AlertSheetDidEnd(SInt16 result, OSType code) override;
    HISize IdealSize() override;
    // Three quarters of the screen's free area (up to a large desktop
    // window's size), or the ideal size when that is larger: an empty
    // listing's ideal size is too small a first window to work in.
    HISize FirstSize() override;
    HISize MinimumSize() override;
    HISize MaximumSize() override;

    // Creation, commands and bars. On failure the window is gone.
    virtual OSStatus Create();
    virtual Boolean CanOpenLocation();
    virtual void OpenLocation();
    virtual Boolean CanNewTab();
    virtual void NewTab();
    virtual Boolean CanToggleBookmarksBar();
    virtual void ToggleBookmarksBar();
    virtual Boolean CanToggleSidebar();
    virtual void ToggleSidebar();
    virtual Boolean CanToggleStatusBar();
    virtual void ToggleStatusBar();
    virtual Boolean CanGoBack();
    virtual void GoBack();
    virtual Boolean CanGoForward();
    virtual void GoForward();
    virtual Boolean CanMoveTabToNewWindow();
    virtual void MoveTabToNewWindow();

    // The tab view's callbacks, on tab i.
    virtual CFStringRef CopyTabTitle(SInt32 i);
    virtual IconRef GetTabIcon(SInt32 i);
    virtual Boolean IsTabModified(SInt32 i);
    virtual void TabSelected(SInt32 i);
    virtual void TabDeselected(SInt32 i);
    virtual void ShowTabTransfer(SInt32 i);
    virtual void ShowTabCurrentTransfer(SInt32 i);
    virtual void TabRemoved(SInt32 i);
    virtual void TabsChanged();
    virtual void TabBarDoubleClicked();
    virtual Boolean TabAcceptsDrag(SInt32 i, DragRef drag);
    virtual void TabReceiveDrag(SInt32 i, DragRef drag);
    virtual Boolean AddTabToDrag(SInt32 i, PasteboardRef pasteboard);
    virtual void UpdateTabBarVisibility(Boolean alwaysShow);
    virtual void ShowBookmarksBar(Boolean show, Boolean animate);
    virtual void ShowStatusBar(Boolean show, Boolean animate);
    virtual Boolean GetUploadDestination(SafeString& url);
    virtual void UploadFiles(const AEDescList& files);

    // Panes into tabs.
    virtual OSStatus AddPane(VarnlodeView* pane, Boolean select);
    virtual OSStatus AddTabRecord(TabRecord* record, Boolean select);
    virtual OSStatus InsertTabRecord(TabRecord* record, SInt32 position, Boolean select);
    virtual OSStatus ShowPane(VarnlodeView* pane);
    virtual OSStatus ReplacePane(VarnlodeView* pane, SInt32 index);
    // One step back in tab i's history; with discard the pane that is left
    // and the whole forward history are dropped. Nothing for a tab without
    // back history; a failure is reported and leaves the tab as it was.
    virtual void DoBackwardAux(Boolean discard, SInt32 i);
    virtual OSStatus AddURLTabs(StringList urls, Boolean select);
    virtual OSStatus ReplaceWithURLTabs(StringList urls);

    // The refresh from the selected pane.
    virtual void UpdateTitle();
    virtual void UpdateAddressField();
    virtual void UpdateStatusText();
    virtual void UpdateStatusBarViews();
    virtual void UpdateDefaultButtons();
    virtual void UpdateModified();
    virtual void UpdateReserved();
    virtual void RedrawTabs();
    virtual void UpdateSidebar();
    virtual void UpdatePaneInWindow();
    virtual void UpdateTransferIndicators();
    virtual void ShowTransferIndicators(Boolean tabBarVisible);
    virtual void UpdateFromSelectedPane();
    virtual void TabBarVisibilityChanged(Boolean visible);
    virtual Boolean SelectTabWithTransfer(SInt16 id);
    // "untitled", "untitled 2", ...; new for the caller.
    virtual CFStringRef CopyUntitledTitle();
    virtual Boolean HasTargetBookmark();
    virtual Boolean CopyTargetBookmark(BookmarkRecord& bookmark);

    // Plain accessors.
    HIViewRef GetTabView();
    SInt32 CountTabs();
    SInt32 GetSelectedTab();
    // The pane of tab i (nil outside 1..count) and of the selected tab.
    VarnlodeView* GetPane(SInt32 i);
    VarnlodeView* GetSelectedPane();
    // Takes tab i out with its record and pane kept for whoever receives
    // them (moving tabs between windows); nil for a tab that is not there.
    TabRecord* TakeTab(SInt32 i);
    SInt32 GetUntitledNumber() const { return untitledNumber; }
    // The tab of the record takes its pane's title and server again; the
    // tabs whose title was or becomes the same are told apart anew. True
    // when a shown title changed.
    Boolean RetitleTabRecord(TabRecord* record);

protected:
    // Tab i shows the pane its history holds at `to` (next to the marker);
    // the pane shown now takes that place. The history moves only once the
    // pane is built; otherwise the tab is left as it was.
    OSStatus StepInHistory(SInt32 i, CFIndex to);
    // The window's height changes by `delta` at its bottom edge.
    void ResizeBottom(CGFloat delta, Boolean animate);
    void CloseRequested(VarnlodeView* pane);
    void AddressFieldReturn(EventRef event);
    // Says in a sheet why the text typed in the address field opened nothing.
    void TellAddressNotOpened(const SafeString& typed);
    Boolean CloseSelectedTab();
    // The shown titles of the tabs whose base is `base` (but the leaving
    // record's): the server is added to each tab with one while their
    // servers differ. True when one changed.
    Boolean RetitleTabsTitled(CFStringRef base, const TabRecord* leaving);

    Boolean movingTabs = false;
    Boolean destroying = false;
    HIViewRef sidebar = nullptr;
    SInt32 untitledNumber = 0;
};

// The main window of a window reference, nil for any other window.
VarnlodeWindow* GetVarnlodeWindow(WindowRef window);
// The main window that holds the pane, nil when none.
VarnlodeWindow* GetPaneWindow(VarnlodeView* pane);
// Gives the menu bar's close keys to the window: Ctrl+W closes its tab while
// it has several, else the window (as for a window that is not a main one).
void TabMenuKeysForWindow(WindowRef window);

// The pane a new window or tab starts with: the class the preference
// "NewWindowsOpenWith" names, else a listing, else (a program without the
// listing) an empty pane. The caller's reference.
OSStatus CreateInitialPane(VarnlodeView*& pane);

// The window module's start-up (component -74) and shutdown.
OSStatus VarnlodeWindowStartup(SInt32& component);
void VarnlodeWindowShutdown();
