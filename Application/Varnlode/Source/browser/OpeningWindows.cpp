/*
 * Decides which window or tab a pane appears in, builds panes of several classes, and connects the
 * results to menu commands and to hooks that other layers call. An opening routine creates a pane,
 * places it through ShowPaneInWindow, then drops its own reference, so the window is what keeps
 * the pane alive and returned pointers are borrowed. Windows made here are filled before they are
 * shown, and destroyed if filling fails. RegisterVarnlodeWindowStartup sets the hooks and
 * registers the start-up and shutdown pair, which install and remove the menu handler, the key
 * procedure and the bookmark observer.
 */
#include "browser/OpeningWindows.h"

#include "browser/BookmarksBar.h"

#include "app/FileManagers.h"
#include "app/WindowHooks.h"
#include "browser/ListingView.h"
#include "browser/MirrorReportsView.h"
#include "browser/PaneServiceCommands.h"
#include "browser/WebDisplay.h"
#include "browser/PaneServices.h"
#include "browser/SidebarModel.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "browser/VarnlodeWindow.h"
#include "browser/WindowToolbarItems.h"
#include "browser/BookmarkCollectionViews.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFNumber.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkRecord.h"
#include "model/HTMLLinkScanner.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "toolkit/AddressToolbarItem.h"
#include "toolkit/AutoCompleteEditText.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyMenus.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TabView.h"
#include "transfers/ListingDelivery.h"

#include <utility>
#include <vector>

namespace {

PaneServices& Services() {
    return gPaneServices;
}

// The visible main windows, front to back.
std::vector<VarnlodeWindow*> VisibleMainWindows() {
    // The result is a snapshot, so a caller such as MergeAllWindows can close windows while it
    // walks the list. The pointers are borrowed and go stale once their window is gone.
    std::vector<VarnlodeWindow*> windows;
    MyWindow* w = nullptr;
    // GetNextMyWindow takes the current window and writes the next one into the same variable.
    // Windows of other kinds fail the cast and are passed over, which leaves the order of the rest
    // unchanged.
    for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
        if (auto* main = dynamic_cast<VarnlodeWindow*>(w))
            windows.push_back(main);
    return windows;
}

// A new main window made whole, or nil and the status.
VarnlodeWindow* MakeWindow(OSStatus& err) {
    auto* window = new VarnlodeWindow;
    err = window->Create();
    return err == noErr ? window : nullptr;
}

// Takes a window that already has its content. NewVarnlodeWindowForState sets the same autosave
// name itself, because it hands its window back without showing it.
void ShowMadeWindow(VarnlodeWindow* window) {
    window->SetFrameAutosaveName(kVarnlodeWindowFrameName);
    window->Show();
}

Boolean IsListingPane(VarnlodeView* pane) {
    // The class ID comes with a reference to release, and may be null, which counts as not a
    // listing. The comparison is by text, so two different string objects with the same characters
    // match.
    CFStringRef classID = pane->CopyClassID();
    Boolean listing =
        classID != nullptr && CFStringCompare(classID, kListingPaneClassID, 0) == kCFCompareEqualTo;
    SafeCFRelease(classID);
    return listing;
}

// A pane of the class with the initialization parameters `fill` sets.
template <class F> OSStatus CreatePane(CFStringRef classID, F fill, VarnlodeView*& pane) {
    // The creation call takes a plain function and a data pointer, so the lambda captures nothing
    // and finds `fill` through the context. Both the context and the callers' captured references
    // live on the stack, so `fill` can run only while this call is in progress.
    struct Context {
        F* fill;
    } context{&fill};
    return CreateVarnlodeViewWith(
        classID, [](EventRef event, void* data) { return (*static_cast<Context*>(data)->fill)(event); },
        &context, pane);
}

OSStatus SetString(EventRef event, EventParamName name, const SafeString& text) {
    CFStringRef string = nullptr;
    MyCFStringCreateWithPascalString(text, string);
    if (string == nullptr)
        return coreFoundationUnknownErr;
    // The local reference to the string is dropped whether or not the parameter was set, so an
    // error here leaves nothing for the caller to release.
    OSStatus err = SetEventParameter(event, name, typeCFStringRef, sizeof string, &string);
    CFRelease(string);
    return err;
}

// A zero kind means unspecified and its parameter is left out altogether, so the pane sees it as
// absent rather than as 0. With protocol 0 and action 2 the event gets the action alone; with 10
// and 29 it gets both.
OSStatus SetKinds(EventRef event, ProtocolKind protocol, ActionKind action) {
    SInt32 p = protocol, a = action;
    OSStatus err = noErr;
    if (protocol != 0)
        err = SetEventParameter(event, kInputProtocolParam, typeSInt32, sizeof p, &p);
    if (err == noErr && action != 0)
        err = SetEventParameter(event, kInputActionParam, typeSInt32, sizeof a, &a);
    return err;
}

// Shows a made pane and lets the maker's reference go: the pane while a
// window holds it, else nil.
VarnlodeView* ShowMadePane(VarnlodeView* pane, Boolean inTab, Boolean inNewWindow, Boolean select,
                           MyCarbonEventTarget* relativeTo, OSStatus& err) {
    // The release has to follow the showing: before it, the maker's reference may be the only one.
    // The status goes out through `err` so that callers which report failures can do so even when
    // they ignore the returned pointer.
    err = ShowPaneInWindow(pane, inTab, inNewWindow, select, relativeTo);
    ReleaseMyHIView(pane);
    return err == noErr ? pane : nullptr;
}

VarnlodeView* FindMirrorReportPane(const SafeString& url) {
    VarnlodeView* found = nullptr;
    // Tabs are numbered from 1, so the last valid index equals CountTabs.
    for (VarnlodeWindow* window : VisibleMainWindows())
        for (SInt32 i = 1; i <= window->CountTabs(); i++) {
            VarnlodeView* pane = window->GetPane(i);
            String2502 shown;
            if (pane == nullptr ||
                !HIObjectIsOfClass(reinterpret_cast<HIObjectRef>(pane->GetView()), kMirrorReportsPaneClassID))
                continue;
            if (Services().copyMirrorReportURL != nullptr)
                Services().copyMirrorReportURL(pane, shown);
            if (EqualURLs(shown, url)) {
                // A match further back wins over one in front.
                found = pane;
                // This leaves the tab loop but not the window loop. If the front window matches in
                // tab 2 and the one behind it in tabs 1 and 3, the result is tab 1 of the window
                // behind.
                break;
            }
        }
    return found;
}

// The new-item commands: the editor for a new item of that kind.
struct NewItemCommand {
    MenuCommand id;
    ProtocolKind protocol;
    ActionKind action;
};
// Both the status and the processing routine search this table, so a row added here is enabled and
// carried out without further code. A 0 in the protocol column reaches SetKinds and leaves that
// parameter out.
constexpr NewItemCommand kNewItemCommands[] = {
    {kNewWebDownloadCommand, 10, 29},   {kNewDownloadCommand, 0, 2}, {kNewUploadCommand, 0, 5},
    {kNewMirrorCommand, 0, 19},         {kNewNetDiskCommand, 0, 22}, {kNewAutoUploadCommand, 0, 27},
    {kNewRemoteTerminalCommand, 3, 31},
};

void ShowBarAfterBookmarkAdded(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                               CFDictionaryRef) {
    // The preference is stored as well as applied, since the loop below reaches just the windows
    // visible now. VarnlodeWindowStartup registers this for the bookmarks bar collection, so
    // additions to other collections do not arrive here.
    SetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowBookmarksBar"), true);
    for (VarnlodeWindow* window : VisibleMainWindows())
        window->ShowBookmarksBar(true, true);
}

} // namespace

// ---- Choosing the window

OSStatus ShowPaneInWindow(VarnlodeView* pane, Boolean inTab, Boolean inNewWindow, Boolean select,
                          MyCarbonEventTarget* relativeTo) {
    // A new window takes precedence over a new tab when both are asked for. Callers rely on this:
    // the listing openers pass true for the tab and let a preference decide about the window. In
    // the last case `select` has no use, as the pane replaces what the current tab shows.
    if (inNewWindow)
        return ShowPaneInNewWindow(pane, select, relativeTo);
    if (inTab)
        return ShowPaneInNewTab(pane, select, relativeTo);
    return ShowPaneInCurrentTab(pane, relativeTo);
}

OSStatus ShowPaneInNewWindow(VarnlodeView* pane, Boolean select, MyCarbonEventTarget* relativeTo) {
    OSStatus err = noErr;
    VarnlodeWindow* window = MakeWindow(err);
    if (window == nullptr)
        return err;
    // The pane is selected whatever `select` says, because it is the first one in this window.
    // Here `select` decides just whether the window comes up in front or behind.
    err = window->AddPane(pane, true);
    if (err != noErr) {
        window->Destroy();
        return err;
    }
    // Opened in the background: directly behind the window it came from.
    WindowRef behind = nullptr;
    // The origin may be a pane or a window, so both casts are tried. A pane without a view, or
    // whose view is in no window, gives null, and the new window then stays where Show puts it.
    if (!select && relativeTo != nullptr) {
        if (auto* from = dynamic_cast<VarnlodeView*>(relativeTo))
            behind = from->GetView() != nullptr ? HIViewGetWindow(from->GetView()) : nullptr;
        else if (auto* main = dynamic_cast<VarnlodeWindow*>(relativeTo))
            behind = main->GetWindowRef();
    }
    ShowMadeWindow(window);
    // The restacking comes after Show, so it acts on a window that already has its place among the
    // visible ones.
    if (behind != nullptr)
        SendBehind(window->GetWindowRef(), behind);
    return noErr;
}

namespace {

// The window is chosen in this order: the one holding the origin pane, the origin itself if it is
// a main window, the front main window, and finally a new one.
OSStatus ShowPaneInChosenWindow(VarnlodeView* pane, Boolean newTab, Boolean select,
                                MyCarbonEventTarget* relativeTo) {
    VarnlodeWindow* window = nullptr;
    if (auto* from = dynamic_cast<VarnlodeView*>(relativeTo))
        window = GetPaneWindow(from);
    else if (auto* main = dynamic_cast<VarnlodeWindow*>(relativeTo))
        window = main;
    // A failed search leaves `window` null, and that is what the next line reads as the need to
    // make one. A pane that is not in a window also ends up here.
    if (window == nullptr)
        FindFrontVarnlodeWindow(window);
    Boolean made = window == nullptr;
    OSStatus err = noErr;
    if (made && (window = MakeWindow(err)) == nullptr)
        return err;
    // `select` matters just for a new tab; ShowPane puts the pane in the current tab.
    err = newTab ? window->AddPane(pane, select) : window->ShowPane(pane);
    // A window made here is shown once filled, or destroyed if filling failed. One that was
    // already open is left alone in both cases, since it still holds the user's other tabs.
    if (made) {
        if (err == noErr)
            ShowMadeWindow(window);
        else
            window->Destroy();
    }
    return err;
}

} // namespace

OSStatus ShowPaneInNewTab(VarnlodeView* pane, Boolean select, MyCarbonEventTarget* relativeTo) {
    return ShowPaneInChosenWindow(pane, true, select, relativeTo);
}

OSStatus ShowPaneInCurrentTab(VarnlodeView* pane, MyCarbonEventTarget* relativeTo) {
    return ShowPaneInChosenWindow(pane, false, true, relativeTo);
}

// Looks at the frontmost window and no further: with another kind of window in front the answer is
// false, even if a main window stands behind it. On false `window` keeps its old value, so callers
// set it to null beforehand.
Boolean FindFrontVarnlodeWindow(VarnlodeWindow*& window) {
    MyWindow* front = nullptr;
    if (!GetFrontMyWindow(front))
        return false;
    auto* main = dynamic_cast<VarnlodeWindow*>(front);
    if (main == nullptr)
        return false;
    window = main;
    return true;
}

Boolean AnyVarnlodeWindowOpen() {
    return !VisibleMainWindows().empty();
}

// The window comes back hidden and without a pane; adding content and showing it are left to the
// caller. A failure is seen as null, and its status is not passed on.
VarnlodeWindow* NewVarnlodeWindowForState() {
    OSStatus err = noErr;
    VarnlodeWindow* window = MakeWindow(err);
    if (window != nullptr)
        window->SetFrameAutosaveName(kVarnlodeWindowFrameName);
    return window;
}

void SelectWindowWithTransfer(SInt16 id) {
    for (VarnlodeWindow* window : VisibleMainWindows())
        if (window->SelectTabWithTransfer(id)) {
            window->Select();
            return;
        }
}

// ---- Opening routines

OSStatus NewVarnlodeWindow() {
    // Without a display there is no window to make, and nothing failed.
    if (!WindowsAvailable())
        return unimpErr;
    OSStatus err = noErr;
    VarnlodeWindow* window = MakeWindow(err);
    VarnlodeView* pane = nullptr;
    // Each step runs only if the one before it succeeded, and `err` keeps the status of the step
    // that failed. If the window itself could not be made, `err` already holds the reason and no
    // pane is created.
    if (window != nullptr && (err = CreateInitialPane(pane)) == noErr &&
        (err = window->AddPane(pane, true)) == noErr) {
        // A new window that starts with a listing gets the keyboard focus in its address field, so
        // an address can be typed at once. Other kinds of initial pane are left with their own
        // focus.
        if (IsListingPane(pane))
            FocusAddressField(window->GetWindowRef());
        ShowMadeWindow(window);
    } else if (window != nullptr) {
        window->Destroy();
    }
    // The maker's reference goes on success and on failure alike. After success the window has the
    // pane; after failure this lets go of a pane that no window took.
    if (pane != nullptr)
        ReleaseMyHIView(pane);
    if (err != noErr)
        ReportFailure("NewVarnlodeWindow", err);
    return err;
}

void NewVarnlodeWindowWithListing(const SafeString& title, const SafeString& url,
                                  FileInfoCollection* entries) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kListingPaneClassID,
        [&](EventRef event) {
            // An empty title is left out instead of being sent as an empty string. The lambda
            // stops at the first parameter that fails, and its status becomes the result of
            // CreatePane.
            OSStatus e = title.Empty() ? noErr : SetString(event, kListingTitleParam, title);
            if (e == noErr)
                e = SetString(event, kListingURLParam, url);
            // What the event carries is the pointer, not the collection, so the entries are shared
            // with the pane and not copied by this step.
            if (e == noErr)
                e = SetEventParameter(event, kListingEntriesParam, typeVoidPtr, sizeof entries, &entries);
            return e;
        },
        pane);
    // With the preference off this opens a selected tab in the front main window, or in a new
    // window if there is none; with it on, a new window is made each time. The returned pane is
    // ignored because `err` already tells how it went.
    if (err == noErr)
        ShowMadePane(pane, true, GetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow")),
                     true, nullptr, err);
    if (err != noErr)
        ReportFailure("NewVarnlodeWindowWithListing", err);
}

void NewVarnlodeWindowWithFailedListing(const SafeString& url, OSStatus status,
                                        const SafeString& serverReply) {
    // Without a display the failure is the sender's answer alone.
    if (!WindowsAvailable())
        return;
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kListingPaneClassID,
        [&](EventRef event) {
            // The URL is always sent, so the pane knows which address failed. The status travels
            // as a number beside it, and the server's reply is added only when there is some text.
            OSStatus e = SetString(event, kListingURLParam, url);
            if (e == noErr)
                e = SetEventParameter(event, kListingFailureParam, typeSInt32, sizeof status, &status);
            if (e == noErr && !serverReply.Empty())
                e = SetString(event, kListingReplyParam, serverReply);
            return e;
        },
        pane);
    if (err == noErr)
        ShowMadePane(pane, true, GetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow")),
                     true, nullptr, err);
    if (err != noErr)
        ReportFailure("NewVarnlodeWindowWithFailedListing", err);
}

// Does the same work as DisplayVarnlodeView but reports nothing: a caller gets null and has to
// deal with the failure itself.
VarnlodeView* OpenViewOfClass(CFStringRef classID, CFDictionaryRef bookmark, Boolean inTab,
                              Boolean inNewWindow, Boolean select, MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreateVarnlodeView(classID, bookmark, pane);
    return err == noErr ? ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err) : nullptr;
}

// For callers that need no pane back. Failures in creating and in placing the pane both end in one
// report here.
void DisplayVarnlodeView(CFStringRef classID, CFDictionaryRef bookmark, Boolean inTab, Boolean inNewWindow,
                         Boolean select, MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreateVarnlodeView(classID, bookmark, pane);
    if (err == noErr)
        ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err);
    if (err != noErr)
        ReportFailure("DisplayVarnlodeView", err);
}

VarnlodeView* OpenListingOfURL(const SafeString& url, Boolean inTab, Boolean inNewWindow, Boolean select,
                               MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    if (CreateVarnlodeView(kListingPaneClassID, nullptr, pane) != noErr)
        return nullptr;
    // ShowMadePane is not used here because it would release the pane before the URL is set. The
    // order is show, set the URL, release, which keeps the pane held until the listing has been
    // started.
    OSStatus err = ShowPaneInWindow(pane, inTab, inNewWindow, select, relativeTo);
    // The listing starts once its pane is in a window.
    if (err == noErr && Services().setListingURL != nullptr)
        Services().setListingURL(pane, url);
    ReleaseMyHIView(pane);
    return err == noErr ? pane : nullptr;
}

VarnlodeView* OpenNewListingView(Boolean inTab, Boolean inNewWindow, Boolean select,
                                 MyCarbonEventTarget* relativeTo) {
    // Protocol 0 leaves the protocol open, and the editor receives action 3 alone.
    return OpenBookmarkInputView(nullptr, 0, 3, inTab, inNewWindow, select, relativeTo);
}

VarnlodeView* OpenBookmarkInputView(CFDictionaryRef bookmark, ProtocolKind protocol, ActionKind action,
                                    Boolean inTab, Boolean inNewWindow, Boolean select,
                                    MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kBookmarkInputPaneClassID,
        [&](EventRef event) {
            // Without a bookmark the parameter is omitted, and the editor is described by the two
            // kinds alone. This is how the new-item commands and OpenNewListingView use it.
            OSStatus e = bookmark != nullptr ? SetEventParameter(event, kPaneBookmarkParam, typeCFTypeRef,
                                                                 sizeof bookmark, &bookmark)
                                             : noErr;
            return e == noErr ? SetKinds(event, protocol, action) : e;
        },
        pane);
    return err == noErr ? ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err) : nullptr;
}

VarnlodeView* OpenBookmarkInputViewForFile(const FileSpec& file, ProtocolKind protocol, ActionKind action,
                                           Boolean inTab, Boolean inNewWindow, Boolean select,
                                           MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kBookmarkInputPaneClassID,
        [&](EventRef event) {
            // Unlike the listing's entries, this passes the bytes of the FileSpec itself and not a
            // pointer to it, although the type is the same. The reader of the parameter must ask
            // for that size.
            OSStatus e = SetEventParameter(event, kInputFileParam, typeVoidPtr, sizeof file, &file);
            return e == noErr ? SetKinds(event, protocol, action) : e;
        },
        pane);
    return err == noErr ? ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err) : nullptr;
}

void EditBookmark(CFDictionaryRef bookmark, Boolean inTab, Boolean inNewWindow, Boolean select,
                  MyCarbonEventTarget* relativeTo) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kBookmarkInputPaneClassID,
        [&](EventRef event) {
            // The bookmark goes in under the edit parameter, not the one OpenBookmarkInputView
            // uses, so the pane can tell editing an existing item from starting with a given one.
            // No kinds are sent.
            return SetEventParameter(event, kInputEditParam, typeCFTypeRef, sizeof bookmark, &bookmark);
        },
        pane);
    if (err == noErr)
        ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err);
    if (err != noErr)
        ReportFailure("EditBookmark", err);
}

VarnlodeView* OpenMirrorReportView(const SafeString& url, const FileSpec& folder, Boolean dryRun,
                                   Boolean inTab, Boolean inNewWindow, Boolean select,
                                   MyCarbonEventTarget* relativeTo) {
    // A pane already showing this URL is returned as it is. It is not brought forward, and the
    // placement arguments and `folder` have no effect then.
    if (VarnlodeView* open = FindMirrorReportPane(url))
        return open;
    if (!dryRun) {
        // Mode 0 opens a report for any URL, mode 1 for any but a net disk action, and other
        // values for none. Without the service the mode counts as 1. So mode 1 with a net disk URL
        // gives null, as does mode 2 with any URL. A dry run skips the test and gets its pane
        // regardless.
        SInt32 mode =
            Services().mirrorReportDisplayMode != nullptr ? Services().mirrorReportDisplayMode() : 1;
        // Null here means that no report is wanted, and it looks the same to the caller as a
        // failure to make the pane.
        if (mode != 0 && (mode != 1 || IsNetDiskAction(URLCodeAction(url))))
            return nullptr;
    }
    VarnlodeView* pane = nullptr;
    OSStatus err = CreatePane(
        kMirrorReportsPaneClassID,
        [&](EventRef event) {
            OSStatus e = SetString(event, kMirrorReportURLParam, url);
            return e == noErr ? SetEventParameter(event, kMirrorReportFolderParam, typeVoidPtr, sizeof folder,
                                                  &folder)
                              : e;
        },
        pane);
    return err == noErr ? ShowMadePane(pane, inTab, inNewWindow, select, relativeTo, err) : nullptr;
}

// ---- Commands

Boolean UpdateNewWindowCommandStatus(HICommandExtended& command) {
    // The conditions match those of ProcessNewWindowCommand and have to stay in step with it, or
    // an item could be enabled and then do nothing. False means the command was not dealt with
    // here.
    if (command.commandID == kMergeAllWindowsCommand) {
        // A window alone has nothing to merge with.
        if (VisibleMainWindows().size() < 2)
            return false;
        SetCommandSourceEnabled(command, true);
        return true;
    }
    for (const NewItemCommand& c : kNewItemCommands)
        if (c.id == command.commandID) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
    return false;
}

Boolean ProcessNewWindowCommand(HICommandExtended& command, UInt32 modifiers, UInt32) {
    if (command.commandID == kMergeAllWindowsCommand) {
        if (VisibleMainWindows().size() < 2)
            return false;
        MergeAllWindows();
        return true;
    }
    for (const NewItemCommand& c : kNewItemCommands)
        if (c.id == command.commandID) {
            // The modifier keys held with the command choose between tab and window and whether
            // the result is selected. There is no origin to pass on, so placement starts from the
            // front main window.
            OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
            OpenBookmarkInputView(nullptr, c.protocol, c.action, how.newTab, how.newWindow, how.select,
                                  nullptr);
            // The command counts as handled even if the editor could not be opened, which keeps it
            // from being offered to another handler.
            return true;
        }
    return false;
}

void MergeAllWindows() {
    std::vector<VarnlodeWindow*> windows = VisibleMainWindows();
    if (windows.empty())
        return;
    // The frontmost window receives all the tabs, and the rest are emptied and closed in order
    // from front to back.
    VarnlodeWindow* target = windows.front();
    for (size_t n = 1; n < windows.size(); n++) {
        VarnlodeWindow* source = windows[n];
        // From the last tab to the first: each one's record, pane and
        // history go over whole.
        for (SInt32 i = source->CountTabs(); i >= 1; i--) {
            TabRecord* record = source->TakeTab(i);
            if (record == nullptr)
                continue;
            // The view is fetched now because the record belongs to the target window, or is
            // disposed of, after the next step. The release below then needs no access to the
            // record.
            HIViewRef view = record->pane->GetView();
            if (target->AddTabRecord(record, false) != noErr)
                DisposeTabRecord(record);
            CFRelease(view);
        }
        // By now each tab has been moved or disposed of, so closing the window does not take a
        // moved pane with it.
        source->DoClose();
    }
}

// ---- Hooks

void SetAlwaysShowTabsInAllWindows(Boolean alwaysShow) {
    for (VarnlodeWindow* window : VisibleMainWindows())
        window->UpdateTabBarVisibility(alwaysShow);
}

StringList CopyFrontSelectedURLList() {
    // Any missing link, be it no main window in front, no selected pane or no delegate, gives a
    // null list instead of an error.
    VarnlodeWindow* window = nullptr;
    VarnlodeView* pane = FindFrontVarnlodeWindow(window) ? window->GetSelectedPane() : nullptr;
    VarnlodeViewDelegate* delegate = pane != nullptr ? pane->GetDelegate() : nullptr;
    return delegate != nullptr ? delegate->CopySelectedURLList() : nullptr;
}

Boolean CopyFrontListingURL(SafeString& url) {
    // The preferences or the transfers window may stand in front: the
    // listing is the one of the frontmost main window behind them.
    const std::vector<VarnlodeWindow*> windows = VisibleMainWindows();
    VarnlodeView* pane = windows.empty() ? nullptr : windows.front()->GetSelectedPane();
    BookmarkRecord bookmark = pane != nullptr ? pane->CopyPaneBookmark() : nullptr;
    if (bookmark == nullptr)
        return false;
    String2502 found;
    // The URL is copied into a local string before the bookmark is released, and reaches `url`
    // only on success. A caller's string is therefore unchanged when the result is false.
    const Boolean has = BookmarkGetURL(bookmark, found);
    CFRelease(bookmark);
    if (has)
        url.Assign(found);
    return has;
}

void WatchTransferInFrontWindow(SInt16 id) {
    VarnlodeWindow* window = nullptr;
    if (FindFrontVarnlodeWindow(window))
        if (VarnlodeView* pane = window->GetSelectedPane())
            pane->WatchTransfer(id);
}

void WatchOpenedTransfer(void* target, SInt16 id) {
    // The pointer must have been turned into void* from a MyCarbonEventTarget*, not from a pane or
    // window pointer, since the cast back does no adjustment. The dynamic casts then find out
    // which of the two it is; another kind of target, or null, is ignored.
    auto* object = static_cast<MyCarbonEventTarget*>(target);
    if (auto* pane = dynamic_cast<VarnlodeView*>(object))
        pane->WatchTransfer(id);
    else if (auto* window = dynamic_cast<VarnlodeWindow*>(object))
        if (VarnlodeView* selected = window->GetSelectedPane())
            selected->WatchTransfer(id);
}

void WatchOpenedTransfers(void* target, CFArrayRef ids) {
    if (ids == nullptr)
        return;
    for (CFIndex i = 0; i < CFArrayGetCount(ids); i++) {
        SInt16 id = -1;
        auto number = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(ids, i));
        // Entries that are not numbers are skipped, and so are numbers that do not fit: 40000
        // exceeds the 32767 of an SInt16, so the conversion reports failure. The remaining entries
        // are still handled.
        if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID() &&
            CFNumberGetValue(number, kCFNumberSInt16Type, &id))
            WatchOpenedTransfer(target, id);
    }
}

// The lower layers' way to the bookmark editor (new window before new tab
// there); the relative-to object is the event-target object it is.
void OpenBookmarkInputViewFromHook(BookmarkRecord bookmark, ProtocolKind protocol, ActionKind kind,
                                   Boolean newWindow, Boolean newTab, Boolean select, void* relativeTo) {
    OpenBookmarkInputView(bookmark, protocol, kind, newTab, newWindow, select,
                          static_cast<MyCarbonEventTarget*>(relativeTo));
}

// ---- Start-up

namespace {

// Back and Forward answer the desktop's Alt+Left and Alt+Right, whichever
// pane has the focus; a menu bar without the items has nothing to give keys.
void GiveHistoryCommandsTheirKeys() {
    const std::pair<MenuCommand, SInt16> keys[] = {{kBackCommand, kMenuLeftArrowGlyph},
                                                   {kForwardCommand, kMenuRightArrowGlyph}};
    for (const auto& [command, glyph] : keys) {
        MenuRef menu = nullptr;
        MenuItemIndex item = 0;
        // A null menu makes the search start at the root menu. An item that is not found is
        // skipped, and the other one still gets its key.
        if (GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item) != noErr || menu == nullptr)
            continue;
        SetMenuItemKeyGlyph(menu, item, glyph);
        // A menu key implies Command unless told otherwise, so the no-Command flag is needed to
        // leave Option, the desktop's Alt, as the sole modifier.
        SetMenuItemModifiers(menu, item, kMenuOptionModifier | kMenuNoCommandModifier);
    }
}

// The path menu of the title bar's Mac habit is the window manager's on
// the desktop: the Go menu holds it instead, made afresh from the front
// window's pane each time that menu opens (an empty one when the pane has
// none; the window then greys the item).
OSStatus PopulatePathSubmenu(EventHandlerCallRef, EventRef event, void*) {
    MenuRef menu = nullptr;
    MenuRef owner = nullptr;
    MenuItemIndex item = 0;
    // The search also goes into submenus, so the owner is compared with the menu that is opening.
    // An item number is valid only in its owner, and using it on another menu would change the
    // wrong item.
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr ||
        GetIndMenuItemWithCommandID(menu, kPathSubmenuCommand, 1, &owner, &item) != noErr || owner != menu)
        return eventNotHandledErr;
    VarnlodeWindow* window = nullptr;
    MenuRef path = FindFrontVarnlodeWindow(window) ? window->CopyPathMenu() : nullptr;
    if (path == nullptr && CreateNewMenu(0, 0, &path) != noErr)
        return eventNotHandledErr;
    // Attaching the submenu makes the item hold it, so the local reference is released right
    // after. The submenu from the previous opening is replaced.
    SetMenuItemHierarchicalMenu(menu, item, path);
    ReleaseMenu(path);
    // Not handled is returned even after success, so that other handlers of the same event still
    // get to run.
    return eventNotHandledErr;
}

// Non-null exactly while the handler is installed. Both the installer and the shutdown remove it
// through this reference and then clear it.
EventHandlerRef gPathSubmenuHandler = nullptr;

OSStatus InstallPathSubmenuHandler() {
    // An earlier handler is removed first, so calling this again does not make the submenu get
    // built twice for one opening.
    if (gPathSubmenuHandler != nullptr)
        RemoveEventHandler(gPathSubmenuHandler);
    gPathSubmenuHandler = nullptr;
    MenuRef bar = AcquireRootMenu();
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    OSStatus err = noErr;
    // The handler is put on the menu that directly contains the item, not on the bar. A missing
    // menu bar or item is no error: the result is noErr and nothing is installed.
    if (bar != nullptr && GetIndMenuItemWithCommandID(bar, kPathSubmenuCommand, 1, &menu, &item) == noErr) {
        static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
        err = InstallEventHandler(GetMenuEventTarget(menu), PopulatePathSubmenu, 1, &kPopulate, nullptr,
                                  &gPathSubmenuHandler);
    }
    if (bar != nullptr)
        ReleaseMenu(bar);
    return err;
}

} // namespace

OSStatus VarnlodeWindowStartup(SInt32& component) {
    // Set before any step that can fail, so the caller has the component's number even when an
    // early return carries an error.
    component = kPaneUtilitiesModule;
    // The names the Go menu and the listings' contextual menus show, found
    // in the background while the program starts.
    PrepareWebBrowserAnswer();
    PrepareFileManagerName();
    GiveHistoryCommandsTheirKeys();
    // A key is matched for the window its command goes to, even when the
    // desktop's activation of that window has not reached the program yet.
    SetMenuKeysForWindowProc(TabMenuKeysForWindow);
    if (OSStatus err = InstallPathSubmenuHandler(); err != noErr)
        return err;
    // This service is optional and is not filled in by RegisterVarnlodeWindowStartup. The menu bar
    // is released before the status is looked at, so the error return does not keep a reference.
    if (Services().installEditWithSubmenuHandlers != nullptr)
        if (MenuRef bar = AcquireRootMenu()) {
            OSStatus err = Services().installEditWithSubmenuHandlers(bar);
            ReleaseMenu(bar);
            if (err != noErr)
                return err;
        }
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter()) {
        // The collection serves twice: as the observer's identity, which the shutdown needs to
        // remove it again, and as the object, which limits delivery to additions to that
        // collection.
        BookmarkRecord bar = GetBookmarksBarCollection();
        CFNotificationCenterAddObserver(center, bar, ShowBarAfterBookmarkAdded,
                                        kVLBookmarkWasAddedNotification, bar,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    return noErr;
}

// Undoes what the start-up installed outside this code's own objects. It copes with a start-up
// that stopped halfway, since the handler is removed only if present.
void VarnlodeWindowShutdown() {
    SetMenuKeysForWindowProc(nullptr);
    if (gPathSubmenuHandler != nullptr)
        RemoveEventHandler(gPathSubmenuHandler);
    gPathSubmenuHandler = nullptr;
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        CFNotificationCenterRemoveEveryObserver(center, GetBookmarksBarCollection());
}

void RegisterVarnlodeWindowStartup() {
    // Lower layers call these hooks instead of naming the windows directly. Page links share the
    // listing routine, so links found in a page are shown the same way as a delivered listing.
    SetListingWindowHook(NewVarnlodeWindowWithListing);
    SetListingFailureHook(NewVarnlodeWindowWithFailedListing);
    PageLinksHook = NewVarnlodeWindowWithListing;
    AlwaysShowTabsChangedHook = SetAlwaysShowTabsInAllWindows;
    CopyFrontSelectedURLsHook = CopyFrontSelectedURLList;
    CopyFrontListingURLHook = CopyFrontListingURL;
    WatchFrontTransferHook = WatchTransferInFrontWindow;
    WatchOpenedTransferHook = WatchOpenedTransfer;
    WatchOpenedTransfersHook = WatchOpenedTransfers;
    OpenBookmarkInputViewHook = OpenBookmarkInputViewFromHook;
    RegisterBookmarksBarStartup();
    // These two entries are the ones OpenMirrorReportView depends on: the first lets it recognise
    // a report that is already open, the second decides whether a new one is wanted.
    gPaneServices.copyMirrorReportURL = MirrorReportsViewGetURL;
    gPaneServices.mirrorReportDisplayMode = GetMirrorReportOpenMode;
    gPaneServices.newPluginsMenu = NewPluginsMenu;
    gPaneServices.revealInFileManager = RevealInFileManagerOrTell;
    gPaneServices.copyFileManagerDisplayName = CopyFileManagerName;
    RegisterAutoCompleteViewClassesStartup();
    RegisterPaneUtilitiesStartup();
    RegisterToolbarItemsStartup();
    RegisterStatusBarStartup();
    RegisterCollectionPanesStartup();
    RegisterTabViewStartup();
    RegisterChasingArrowsStartup();
    RegisterAutoHideMenusStartup();
    RegisterVarnlodeViewStartup();
    RegisterListingViewStartup();
    RegisterSidebarStartup();
    RegisterMirrorReportsView();
    RegisterWebDisplayStartup();
    // Registers the pair for later; nothing of VarnlodeWindowStartup runs at this point, and the
    // hooks and services above are in place before it can.
    RegisterStartupShutdown(VarnlodeWindowStartup, VarnlodeWindowShutdown);
}
