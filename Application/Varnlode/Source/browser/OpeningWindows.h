// Opening windows and panes: the routines through which every other part of
// the program shows a place in a main window. They decide which main window
// receives a pane, whether it gets a new tab, replaces the pane of the
// current tab (which goes into that tab's history) or gets a window of its
// own, make main windows when needed, and report failures.
//
// The open flags: inTab (a new tab of an existing main window), inNewWindow
// (a window of its own; wins over inTab) and select (the new tab becomes the
// selected one, a new window comes to the front); with neither of the first
// two the pane replaces the selected tab's pane. The relative-to object is
// the pane or main window the request comes from, nil for none. A main
// window behind another kind of window (the transfers window) is not used:
// a new one is made.
//
// A routine that makes a pane holds one reference, hands the pane to a
// window and lets its own reference go: a pane no window took ends there.
// Routines that answer a pane answer it only while a window holds it.
//
// The module's registration fills the hooks through which the lower layers
// reach the main windows. Main OS thread only (ShowListing also from a
// transfer worker's cooperative thread, which never runs beside it).
#pragma once

#include "HIToolbox/HICommand.h"
#include "core/ItemReferences.h"
#include "core/MyStringLists.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyCarbonEventTarget.h"

class FileInfoCollection;
class VarnlodeView;
class VarnlodeWindow;

// The pane classes these routines make.
#define kMirrorReportsPaneClassID CFSTR("com.tamvoro.varnlode.mirrorreports")
#define kBookmarkInputPaneClassID CFSTR("com.tamvoro.varnlode.newlisting")
#define kHistoryPaneClassID CFSTR("com.tamvoro.varnlode.history")
// The collection panes (BookmarkCollectionViews.h), which the internal place
// URLs of the collections open.
#define kBookmarksPaneClassID CFSTR("com.tamvoro.varnlode.bookmarks")
#define kBookmarksBarPaneClassID CFSTR("com.tamvoro.varnlode.bookmarksbar")
#define kScheduledBookmarksPaneClassID CFSTR("com.tamvoro.varnlode.scheduledbookmarks")
#define kAutoUploadsPaneClassID CFSTR("com.tamvoro.varnlode.autouploads")
#define kNetDisksPaneClassID CFSTR("com.tamvoro.varnlode.netdisks")
#define kBonjourPaneClassID CFSTR("com.tamvoro.varnlode.bonjour")

// The initialization parameters of the listing, mirror-report and
// bookmark-editor panes: CF strings, a pointer to the entries, the local
// folder's and item's FileSpec records, and the kinds as 32-bit numbers.
enum : EventParamName {
    kListingTitleParam = 'Ltit',
    kListingIconParam = 'Licn',
    kListingURLParam = 'Lurl',
    kListingEntriesParam = 'Lfil',
    kListingFailureParam = 'Lerr', // a listing that failed: its status, in place of the entries
    kListingReplyParam = 'Lrep',   // and the server's reply that refused it
    kMirrorReportURLParam = 'Murl',
    kMirrorReportFolderParam = 'Mloc',
    kMirrorReportTitleParam = 'Mtit',
    kInputProtocolParam = 'FLPV',
    kInputActionParam = 'FLAV',
    kInputEditParam = 'EDIT',
    kInputFileParam = 'HINT',
};

// The application's new-item commands.
enum : MenuCommand {
    kNewWebDownloadCommand = 'NWdw',
    kNewDownloadCommand = 'Ndwn',
    kNewUploadCommand = 'Nupl',
    kNewMirrorCommand = 'Nmir',
    kNewNetDiskCommand = 'Nndk',
    kNewAutoUploadCommand = 'Naup',
    kNewRemoteTerminalCommand = 'Nrtm',
    kMergeAllWindowsCommand = 'Merg',
};

OSStatus ShowPaneInWindow(VarnlodeView* pane, Boolean inTab, Boolean inNewWindow, Boolean select,
                          MyCarbonEventTarget* relativeTo);
OSStatus ShowPaneInNewWindow(VarnlodeView* pane, Boolean select, MyCarbonEventTarget* relativeTo);
OSStatus ShowPaneInNewTab(VarnlodeView* pane, Boolean select, MyCarbonEventTarget* relativeTo);
OSStatus ShowPaneInCurrentTab(VarnlodeView* pane, MyCarbonEventTarget* relativeTo);

// The frontmost visible window of the toolkit, when it is a main window.
Boolean FindFrontVarnlodeWindow(VarnlodeWindow*& window);
Boolean AnyVarnlodeWindowOpen();
// A main window with its saved frame, no tab and not shown; nil on failure.
VarnlodeWindow* NewVarnlodeWindowForState();
void SelectWindowWithTransfer(SInt16 id);

// A new window with the initial pane; failures are reported. Without a
// display: unimpErr, quietly.
OSStatus NewVarnlodeWindow();
void NewVarnlodeWindowWithListing(const SafeString& title, const SafeString& url,
                                  FileInfoCollection* entries);
// A window whose listing pane shows that listing the URL failed, and why.
void NewVarnlodeWindowWithFailedListing(const SafeString& url, OSStatus status,
                                        const SafeString& serverReply);
VarnlodeView* OpenViewOfClass(CFStringRef classID, CFDictionaryRef bookmark, Boolean inTab,
                              Boolean inNewWindow, Boolean select, MyCarbonEventTarget* relativeTo);
void DisplayVarnlodeView(CFStringRef classID, CFDictionaryRef bookmark, Boolean inTab, Boolean inNewWindow,
                         Boolean select, MyCarbonEventTarget* relativeTo);
VarnlodeView* OpenListingOfURL(const SafeString& url, Boolean inTab, Boolean inNewWindow, Boolean select,
                               MyCarbonEventTarget* relativeTo);
VarnlodeView* OpenNewListingView(Boolean inTab, Boolean inNewWindow, Boolean select,
                                 MyCarbonEventTarget* relativeTo);
VarnlodeView* OpenBookmarkInputView(CFDictionaryRef bookmark, ProtocolKind protocol, ActionKind action,
                                    Boolean inTab, Boolean inNewWindow, Boolean select,
                                    MyCarbonEventTarget* relativeTo);
VarnlodeView* OpenBookmarkInputViewForFile(const FileSpec& file, ProtocolKind protocol, ActionKind action,
                                           Boolean inTab, Boolean inNewWindow, Boolean select,
                                           MyCarbonEventTarget* relativeTo);
void EditBookmark(CFDictionaryRef bookmark, Boolean inTab, Boolean inNewWindow, Boolean select,
                  MyCarbonEventTarget* relativeTo);
// The report pane of the URL: the one open in any main window (unchanged,
// nothing brought forward), else a new one; nil when none is to be shown
// (a net disk's synchronisation without a dry run).
VarnlodeView* OpenMirrorReportView(const SafeString& url, const FileSpec& folder, Boolean dryRun,
                                   Boolean inTab, Boolean inNewWindow, Boolean select,
                                   MyCarbonEventTarget* relativeTo);

// The application's commands that open bookmark editors, and 'Merg'.
Boolean UpdateNewWindowCommandStatus(HICommandExtended& command);
Boolean ProcessNewWindowCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext);
// The tabs of every main window behind the front one join it, and those
// windows close.
void MergeAllWindows();

// The procedures the hooks hold.
void SetAlwaysShowTabsInAllWindows(Boolean alwaysShow);
StringList CopyFrontSelectedURLList();
Boolean CopyFrontListingURL(SafeString& url);
void WatchTransferInFrontWindow(SInt16 id);
void WatchOpenedTransfer(void* target, SInt16 id);
void WatchOpenedTransfers(void* target, CFArrayRef ids);

// Fills the hooks, registers the modules the main windows need, then the
// window module's own start-up and shutdown.
void RegisterVarnlodeWindowStartup();
