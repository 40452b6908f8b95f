// VarnlodeView: the base of every content pane a main window shows in one of
// its tabs (a folder's listing, the history, a bookmark collection, the web
// display, mirror reports, the bookmark editor). A pane is a view of a
// registered HIObject class; most panes embed a browser view whose delegate,
// a VarnlodeViewDelegate the pane owns, takes the commands on the selected
// items.
//
// What the base gives every pane:
//  - command routing: a command event goes to the pane's browser (and so to
//    its delegate) before the pane sees it; an event the browser passed up
//    itself (the same event time) is not handed back to it;
//  - the describing operations the window asks when it refreshes its title,
//    proxy icon, address field, status bar, buttons and tab label (all may
//    answer nil; what they answer is the caller's to release);
//  - the notices that tell the window to refresh: Carbon events of class
//    'VLvw' posted to the main queue with the pane as '----' and the pane's
//    event target as 'ptrg', kinds 1 title, 2 address text, 3 status text,
//    4 transfers, 5 modified, 6 close request, 7 default and cancel buttons;
//  - the transfers the pane started, kept until they end, and the last one
//    that failed (the tab's alert mark);
//  - the pane's own bookmark and the target bookmark (the first selected
//    item's when it has one, else the pane's), which the fifteen pane
//    commands act on: add a bookmark ('Book', 'Bkda'), save a bookmark file
//    ('save', 'svas'), save an upload droplet ('SvDr'), show the transfers
//    ('Trfr'), copy the URL or path ('CPUL', 'CPUE', 'CPAT'), open in a
//    terminal, the web browser, a new tab or window ('Oter', 'Owww', 'Otab',
//    'Owin'), a mirror's dry run ('MRdr') and reveal in the file manager
//    ('CMFr'). A command whose test fails travels on to the window.
//
// The clipboard commands change the clipboard only once the text to put is
// known: a public-URL question the user cancels leaves what was copied
// before.
//
// The class is registered as "com.tamvoro.varnlode.varnlodeview": a pane of
// it shows nothing, the tab a new window starts with when no other pane
// class can be made. Main OS thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Menus.h"
#include "core/HandleArray.h"
#include "core/MySuspendedEvents.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyHIView.h"

#include <string>
#include <vector>

class MyWindow;
class VarnlodeViewDelegate;

#define kVarnlodeViewClassID CFSTR("com.tamvoro.varnlode.varnlodeview")

// The initialization parameter through which pane classes receive their
// bookmark (a CF object reference).
enum : EventParamName { kPaneBookmarkParam = 'BOOK' };

// The notices a pane posts to its window.
enum : EventClass { kEventClassVarnlodeView = 'VLvw' };
enum : EventKind {
    kPaneTitleChanged = 1,
    kPaneURLChanged = 2,
    kPaneStatusChanged = 3,
    kPaneTransfersChanged = 4,
    kPaneModifiedChanged = 5,
    kPaneRequestsClose = 6,
    kPaneButtonsChanged = 7,
};

// The pane commands.
enum : MenuCommand {
    kAddBookmarkCommand = 'Book',
    kAddBookmarkDirectCommand = 'Bkda',
    kSaveCommand = 'save',
    kSaveAsCommand = 'svas',
    kSaveDropletCommand = 'SvDr',
    kCopyURLCommand = 'CPUL',
    kCopyURLEditingCommand = 'CPUE',
    kCopyPathCommand = 'CPAT',
    kOpenInTerminalCommand = 'Oter',
    kOpenInBrowserCommand = 'Owww',
    kOpenInTabCommand = 'Otab',
    kOpenInWindowCommand = 'Owin',
    kMirrorDryRunCommand = 'MRdr',
    kRevealInFileManagerCommand = 'CMFr',
};

// The completion codes of the pane's put-file sheets.
enum : OSType {
    kSaveBookmarkSheetCode = 'Svas',
    kSaveDropletSheetCode = 'Sdrp',
    kAddBookmarkSheetCode = 'wind'
};

class VarnlodeView : public MyHIView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    // 500 by 300 unless the browser knows better.
    OSStatus GetOptimalBounds(HISize& size) override;

    // The pane commands: tests and actions.
    virtual Boolean CanAddBookmark(Boolean direct);
    virtual void DoAddBookmark(Boolean direct);
    virtual Boolean CanSaveAs();
    virtual void DoSaveAs();
    virtual Boolean CanSaveToFolder();
    virtual void DoSaveToFolder();
    virtual Boolean CanShowTransfers();
    virtual void DoShowTransfers();
    virtual Boolean CanCopyURL();
    virtual void DoCopyURL(Boolean editMapping);
    virtual Boolean CanCopyPath();
    virtual void DoCopyPath();
    virtual Boolean CanOpenInTerminal();
    virtual void DoOpenInTerminal();
    virtual Boolean CanOpenInBrowser();
    virtual void DoOpenInBrowser();
    virtual Boolean CanOpenInTab();
    virtual void DoOpenInTab(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanOpenInWindow();
    virtual void DoOpenInWindow(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanMirrorDryRun();
    virtual void DoMirrorDryRun(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanRevealInFileManager();
    virtual void DoRevealInFileManager();

    // What the window shows of the pane; new for the caller, nil allowed.
    virtual CFStringRef GetTitle();
    virtual CFStringRef GetLongTitle();
    virtual IconRef GetIcon();
    virtual MenuRef CopyPathMenu();
    // A new empty string unless the pane shows a place.
    virtual CFStringRef CopyURLString();
    virtual CFStringRef GetStatusText();
    // The pane's class id.
    virtual CFStringRef CopyFrameAutosaveName();
    virtual UInt32 CountTransfers();
    // The transfers window at the latest transfer (-1 without one).
    virtual void ShowTransfer();
    virtual Boolean HasCurrentTransfer();
    virtual void ShowCurrentTransfer();
    virtual Boolean AcceptDrag(DragRef drag);
    virtual void ReceiveDrag(DragRef drag);
    // Views (the caller's references) for the ends of the status bar.
    virtual void GetStatusBarViews(HIViewRef& left, HIViewRef& right);
    virtual ControlRef GetDefaultButton();
    virtual ControlRef GetCancelButton();
    virtual CFDictionaryRef CopyUserState();
    // The last step of every refresh of the window from the pane.
    virtual void UpdateInWindow();
    virtual void RestoreUserState(CFDictionaryRef state);
    virtual void TabSelected();
    virtual void TabDeselected();

    // Bookmarks; the Copy operations answer new records (nil allowed).
    virtual Boolean HasBookmark();
    virtual BookmarkRecord CopyBookmark();
    virtual Boolean HasSelectedItemBookmark();
    virtual BookmarkRecord CopySelectedItemBookmark();
    virtual Boolean HasTargetBookmark();
    virtual BookmarkRecord CopyTargetBookmark();
    virtual BookmarkRecord CopyPaneBookmark();
    // The target's URL (code prefix included, at most 2502 characters) when
    // it is a remote folder: a remote file protocol and a listing action.
    virtual Boolean CopyTargetFolderURL(SafeString& url);
    virtual void BookmarkFileSaved(const FileSpec& file);
    virtual Boolean GetUploadDestination(SafeString& url);
    virtual void UploadFiles(const AEDescList& files);
    // Text typed into the address field; true when the pane took it.
    virtual Boolean HandleAddressText(const SafeString& text);

    // Sheets of the window that the window passes to the selected pane.
    virtual Boolean ChildSheetClosed(MyWindow* sheet, OSType code);
    virtual void NavSheetDidEnd(OSType code, OSStatus result, const FileSpec& file);
    virtual void AlertSheetDidEnd(SInt16 item, OSType code);

    // Notices to the window.
    virtual void NotifyTitleChanged();
    virtual void NotifyURLChanged();
    virtual void NotifyStatusChanged();
    virtual void NotifyTransfersChanged();
    virtual void NotifyButtonsChanged();
    virtual void RequestClose();
    virtual void PostTitleDidChange(EventKind kind);
    virtual void UpdateWindowToolbar();
    // The window object holding the pane; nil outside a window.
    virtual MyWindow* GetMyWindow();
    virtual Boolean IsModified();
    // Posts kind 5 when the value changes.
    virtual void SetModified(Boolean value);
    virtual void SetDelegate(VarnlodeViewDelegate* value);
    virtual VarnlodeViewDelegate* GetDelegate();

    // Transfers.
    virtual void WatchTransfer(SInt16 id);
    virtual void WatchTransferWithCallback(SInt16 id, RegisteredCallbackProc procedure, void* refcon);
    virtual void TransferDidEnd(SInt16 id, OSStatus result);
    virtual void AddTransfer(SInt16 id);
    virtual Boolean HasTransfer(SInt16 id);
    virtual void RemoveTransfer(SInt16 id);

    // Scripting.
    virtual OSStatus CopySelectionAEList(AEDescList& list);
    virtual OSStatus CopyItemsAEList(AEDescList& list);
    virtual OSStatus GetAEProperty(DescType property, AEDesc& value);
    virtual OSStatus SetAEProperty(DescType property, const AEDesc& value);

    // The pane's HIObject class id, new for the caller.
    CFStringRef CopyClassID();
    SInt16 GetCurrentTransfer() const { return currentTransfer; }

    static OSStatus Construct(MyHIViewBase*& object);

protected:
    // Adds the view as a subview that fills the pane and follows its size,
    // shown; the first failing status.
    OSStatus EmbedFillingSubview(HIViewRef subview);
    // A mutable copy of the base's user state when it gives one, else an
    // empty dictionary, for a pane to add its own keys to; the caller's.
    CFMutableDictionaryRef CopyBaseUserStateForAdding();

    VarnlodeViewDelegate* delegate = nullptr;
    SInt16 currentTransfer = -1;
    Boolean modified = false;
    HandleArray transfers = nullptr;
};

// The pane of a view of any pane class (nil for other views and for a pane
// being destroyed).
VarnlodeView* GetVarnlodeView(HIViewRef view);

// Where a terminal opens for a URL: its user and host, the port a trailing
// ":digits" (or " digits") of the host gives (0 without), and the folder: the
// path when the URL lists, else its parent. False when the URL does not
// split.
Boolean GetTerminalPlace(const SafeString& url, SafeString& user, SafeString& host, UInt16& port,
                         SafeString& path);
// The address a URL opens in the web browser: an http or https URL itself,
// else its public web address (never another scheme), else the item's own
// where a browser reaches it (a WebDAV item over http or https, a local
// file), without the code prefix, the permissions suffix, user and
// password. False when there is none, `why` saying so in a sentence.
Boolean GetBrowserAddress(const SafeString& url, SafeString& address, std::string* why = nullptr);
// Opens each URL's address in the web browser; those without one are named
// in one alert that says why.
void OpenURLsInBrowser(const std::vector<std::string>& urls);
// Hands the address to the user's program for its scheme.
void OpenBrowserAddress(const SafeString& address);
// The local item of a bookmark: what a file URL names, else the bookmark's
// own item.
Boolean GetBookmarkLocalItem(CFDictionaryRef bookmark, FileSpec& item);

// The standard completion of a watched transfer: the pane's TransferDidEnd.
void VarnlodeTransferCompleted(void* pane, SInt16 id, OSStatus result, void* refcon, void* extra);

// The base class's own start-up and shutdown.
OSStatus VarnlodeViewStartup(SInt32& component);
void VarnlodeViewShutdown();
void RegisterVarnlodeViewStartup();
