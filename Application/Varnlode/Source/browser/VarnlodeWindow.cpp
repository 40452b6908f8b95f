// The main window: its creation from the nib, its tab view's callbacks for
// single tabs and their titles, its bars, moving a tab into a new window,
// its sizes and its end.
#include "browser/VarnlodeWindow.h"

#include "browser/OpeningWindows.h"
#include "browser/PaneServices.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyStrings.h"
#include "model/Preferences.h"
#include "toolkit/AddressToolbarItem.h"
#include "toolkit/AutoCompleteCaches.h"
#include "toolkit/AutoCompleteEditText.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TabView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The host name under which every preference in this code is read and written, so the settings are
// shared by all main windows and not kept for each one.
const String255 kDefaultHost("DEFAULT");

Boolean WindowPref(const char* key) {
    return GetPrefBoolean(kDefaultHost, String255(key));
}

// The reference constant must be exactly the VarnlodeWindow pointer that Create hands to
// TabViewSetCallbacks, because a cast from void* is unchecked.
VarnlodeWindow* Owner(void* refCon) {
    return static_cast<VarnlodeWindow*>(refCon);
}

// The entries are matched by position, so their order must follow the fields of TabViewCallbacks.
// Each lambda captures nothing, which lets it convert to a plain function pointer; the window
// arrives through the last argument. The table is static because the tab view is given its
// address.
const TabViewCallbacks kMainWindowTabCallbacks = {
    [](HIViewRef, SInt32 i, void* w) { return Owner(w)->CopyTabTitle(i); },
    [](HIViewRef, SInt32 i, void* w) { return Owner(w)->GetTabIcon(i); },
    [](HIViewRef, SInt32 i, void* w) { return Owner(w)->IsTabModified(i); },
    [](HIViewRef, SInt32 i, void* w) { Owner(w)->TabSelected(i); },
    [](HIViewRef, SInt32 i, void* w) { Owner(w)->TabDeselected(i); },
    [](HIViewRef, SInt32 i, void* w) { Owner(w)->ShowTabTransfer(i); },
    [](HIViewRef, SInt32 i, void* w) { Owner(w)->ShowTabCurrentTransfer(i); },
    [](HIViewRef, SInt32 i, void* w) { Owner(w)->TabRemoved(i); },
    [](HIViewRef, void* w) { Owner(w)->TabsChanged(); },
    [](HIViewRef, void* w) { Owner(w)->TabBarDoubleClicked(); },
    [](HIViewRef, SInt32 i, DragRef drag, void* w) { return Owner(w)->TabAcceptsDrag(i, drag); },
    [](HIViewRef, SInt32 i, DragRef drag, void* w) { Owner(w)->TabReceiveDrag(i, drag); },
    [](HIViewRef, SInt32 i, PasteboardRef pasteboard, void* w) {
        return Owner(w)->AddTabToDrag(i, pasteboard);
    },
};

// The edges come in the order top, left, bottom, right. An edge given kHILayoutBindNone gets no
// view to follow, the others follow the superview. A null view is skipped, so callers may pass a
// control the window does not have.
void SetBinding(HIViewRef view, HIBindingKind top, HIBindingKind left, HIBindingKind bottom,
                HIBindingKind right) {
    if (view == nullptr)
        return;
    HILayoutInfo layout;
    // The structure starts uninitialized, so it is cleared before the bindings are filled in; its
    // other fields would otherwise hold stray values.
    ClearLayoutInfo(layout);
    HIViewRef super = HIViewGetSuperview(view);
    layout.binding.top = {top != kHILayoutBindNone ? super : nullptr, top, 0};
    layout.binding.left = {left != kHILayoutBindNone ? super : nullptr, left, 0};
    layout.binding.bottom = {bottom != kHILayoutBindNone ? super : nullptr, bottom, 0};
    layout.binding.right = {right != kHILayoutBindNone ? super : nullptr, right, 0};
    HIViewSetLayoutInfo(view, &layout);
}

// Keeps the window's completion of the address field on the URL cache.
void ConnectAddressCompletion(WindowRef window) {
    if (!HasAddressField(window))
        return;
    CFMutableDictionaryRef cache = nullptr;
    AutoCompleteMatchProc match = nullptr;
    AutoCompleteOrderProc order = nullptr;
    GetAutoCompleteURLCache(cache, match, order);
    SetAddressFieldCache(window, cache, match, order);
}

} // namespace

// ---- Tab records

OSStatus NewTabRecord(VarnlodeView* pane, TabRecord*& record) {
    // Set to null first, so the caller sees null on every failing path.
    record = nullptr;
    CFMutableArrayRef history = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (history == nullptr)
        return coreFoundationUnknownErr;
    // The null entry marks the current place in the history; TabRecordCurrentPosition looks for
    // it. A new history is just this mark, at position 0.
    CFArrayAppendValue(history, kCFNull);
    // The record takes over the reference to the history, which is why it is released here only
    // when the allocation fails. The pane is stored without being retained.
    record = new (std::nothrow) TabRecord{pane, history, nullptr, nullptr, {}};
    if (record == nullptr) {
        CFRelease(history);
        return memFullErr;
    }
    return noErr;
}

// Releases the history and both titles but not the pane, which the record does not own. The
// caller's pointer is set to null, and a second call on it does nothing.
void DisposeTabRecord(TabRecord*& record) {
    if (record == nullptr)
        return;
    if (record->history != nullptr)
        CFRelease(record->history);
    SafeCFRelease(record->titleBase);
    SafeCFRelease(record->shownTitle);
    delete record;
    record = nullptr;
}

VarnlodeView* TabRecordGetPane(const TabRecord* record) {
    return record != nullptr ? record->pane : nullptr;
}

void TabRecordSetPane(TabRecord* record, VarnlodeView* pane) {
    if (record != nullptr)
        record->pane = pane;
}

// Gives the index of the null mark, or -1 without a record or history. For a history of A, B,
// null, C the answer is 2: two entries lie before the current place and one after it.
CFIndex TabRecordCurrentPosition(const TabRecord* record) {
    if (record == nullptr || record->history == nullptr)
        return -1;
    return CFArrayGetFirstIndexOfValue(record->history, CFRangeMake(0, CFArrayGetCount(record->history)),
                                       kCFNull);
}

// The caller releases the result. A null pane gives an empty dictionary, and null comes back only
// when the dictionary could not be made.
CFDictionaryRef CopyPaneState(VarnlodeView* pane) {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    if (state == nullptr || pane == nullptr)
        return state;
    // The dictionary retains what is put into it, so the copies taken from the pane are released
    // right after they are stored.
    if (CFStringRef identifier = pane->CopyClassID()) {
        CFDictionarySetValue(state, CFSTR("Identifier"), identifier);
        CFRelease(identifier);
    }
    if (CFDictionaryRef user = pane->CopyUserState()) {
        CFDictionarySetValue(state, CFSTR("UserState"), user);
        CFRelease(user);
    }
    return state;
}

// ---- Tab titles

namespace {

// The server of the pane's address ("host" or "host:port" of
// "ftp://user@host:port/srv/"), empty for a pane with none or a local one.
std::string PaneServer(VarnlodeView* pane) {
    CFStringRef url = pane != nullptr ? pane->CopyURLString() : nullptr;
    if (url == nullptr)
        return {};
    String2502 text;
    CFStringToPascalString(url, text);
    CFRelease(url);
    const std::string_view t = text.View();
    const size_t scheme = t.find("://");
    // Text without "://" has no server to name, and a scheme of exactly "file" counts as local;
    // both give the empty string that RetitleTabsTitled reads as "no suffix".
    if (scheme == std::string_view::npos || t.compare(0, scheme, "file") == 0)
        return {};
    std::string_view server = t.substr(scheme + 3);
    server = server.substr(0, server.find_first_of("/?#"));
    if (const size_t at = server.rfind('@'); at != std::string_view::npos)
        server.remove_prefix(at + 1);
    return std::string(server);
}

// Retains the new title before releasing the old, so passing the string already in the slot does
// not free it. A null title empties the slot.
void ReplaceTitle(CFStringRef& slot, CFStringRef title) {
    if (title != nullptr)
        CFRetain(title);
    SafeCFRelease(slot);
    slot = title;
}

} // namespace

// ---- Creation and end

OSStatus VarnlodeWindow::Create() {
    movingTabs = false;
    sidebar = nullptr;
    untitledNumber = 0;
    OSStatus err =
        CreateFromNib(String255("VarnlodeWindow"), String255("VarnlodeWindow"), kVarnlodeWindowFrameName);
    if (err != noErr)
        return err; // the object is gone
    static const EventTypeSpec kEvents[] = {
        {kEventClassAutoCompleteText, 1},
        {kEventClassVarnlodeView, kPaneTitleChanged},
        {kEventClassVarnlodeView, kPaneURLChanged},
        {kEventClassVarnlodeView, kPaneStatusChanged},
        {kEventClassVarnlodeView, kPaneTransfersChanged},
        {kEventClassVarnlodeView, kPaneButtonsChanged},
        {kEventClassVarnlodeView, kPaneModifiedChanged},
        {kEventClassVarnlodeView, kPaneRequestsClose},
        {kEventClassChasingArrows, kEventChasingArrowsClickedWhileSpinning},
        {kEventClassChasingArrows, kEventChasingArrowsClickedOnError},
        {kEventClassMouse, kEventMouseDown},
    };
    AddEventTypes(std::size(kEvents), kEvents);
    Boolean firstUse = false;
    err = InstallToolbar(String255("VarnlodeWindow"), String255("VarnlodeWindowShowToolbar"), firstUse);
    // Set only on the first use, so that a display mode chosen afterwards is not overwritten by
    // each new window.
    if (err == noErr && firstUse)
        SetToolbarDisplayMode(kHIToolbarDisplayModeIconOnly);
    if (err == noErr) {
        ConnectAddressCompletion(window);
        ShowBookmarksBar(WindowPref("VarnlodeWindowShowBookmarksBar"), false);
        err = HIViewSetZOrder(GetControl(kBookmarksBarID), kHIViewZOrderBelow, GetTabView());
    }
    if (err == noErr) {
        HIViewRef tabs = GetTabView();
        // The callbacks are in place before the first tab is added, so each tab is titled and
        // disposed of through this window.
        TabViewSetCallbacks(tabs, &kMainWindowTabCallbacks, this);
        // No tab yet: a second one shows the bar (TabsChanged).
        TabViewSetTabBarVisible(tabs, WindowPref("AlwaysShowTabs"), false);
        // The sidebar belongs to its own module; a program without it has
        // windows without one.
        if (gPaneServices.createSidebarView != nullptr) {
            HIViewRef made = nullptr;
            err = gPaneServices.createSidebarView(made);
            if (err == noErr) {
                TabViewSetHeaderView(tabs, made);
                TabViewSetHeaderVisible(tabs, WindowPref("VarnlodeWindowShowSidebar"), false);
                CFRelease(made);
                sidebar = made; // the tab view holds it now
            }
        }
    }
    if (err == noErr) {
        ShowStatusBar(WindowPref("VarnlodeWindowShowStatusBar"), false);
        // A hidden status bar ends up behind the bottom strip of the tab view (see ShowStatusBar).
        // Lying below it in the order keeps the bar covered until the growing window uncovers it.
        err = HIViewSetZOrder(GetControl(kStatusBarID), kHIViewZOrderBelow, GetTabView());
    }
    SetGrowBoxTransparent(true);
    SetMetalNoContentSeparator(true);
    SetTexturedSquareCorners(true);
    // A window that could not be made whole is not kept half made.
    if (err != noErr)
        Destroy();
    return err;
}

void VarnlodeWindow::Destroy() {
    // The tabs go while the window is whole: each removal disposes of its
    // record and lets go of its pane.
    if (HIViewRef tabs = GetTabView()) {
        // From here on the retitling methods return at once, so closing many tabs does not rework
        // the titles of tabs that are about to go as well. The callbacks are cleared only after
        // the closing, because TabRemoved is what disposes of the records.
        destroying = true;
        TabViewCloseAllTabs(tabs);
        TabViewSetCallbacks(tabs, nullptr, nullptr);
    }
    MyWindow::Destroy();
}

// Tries the class named in the preferences, then the listing pane, then the plain pane. On success
// the caller owns the reference in pane. Any failure of the preferred class leads to the listing
// pane, but the plain pane is tried only when the listing class does not exist; another error is
// returned.
OSStatus CreateInitialPane(VarnlodeView*& pane) {
    pane = nullptr;
    String255 name;
    GetPrefString(kDefaultHost, String255("NewWindowsOpenWith"), name);
    CFStringRef classID = nullptr;
    if (!name.Empty())
        MyCFStringCreateWithPascalString(name, classID);
    // Without a preferred class the "not found" status stands in for a failed attempt and leads to
    // the listing pane below.
    OSStatus err =
        classID != nullptr ? CreateVarnlodeView(classID, nullptr, pane) : OSStatus(hiObjectClassNotFoundErr);
    if (classID != nullptr)
        CFRelease(classID);
    if (err == noErr)
        return noErr;
    err = CreateVarnlodeView(kListingPaneClassID, nullptr, pane);
    // A program without the listing pane starts its windows empty.
    if (err == hiObjectClassNotFoundErr)
        err = CreateVarnlodeView(kVarnlodeViewClassID, nullptr, pane);
    return err;
}

// ---- Commands of the window itself

Boolean VarnlodeWindow::CanOpenLocation() {
    return HasAddressField(window);
}

void VarnlodeWindow::OpenLocation() {
    FocusAddressField(window);
}

Boolean VarnlodeWindow::CanNewTab() {
    return true;
}

void VarnlodeWindow::NewTab() {
    VarnlodeView* pane = nullptr;
    if (CreateInitialPane(pane) != noErr)
        return;
    // The focus goes to the address field only when the new tab shows a listing, where the user is
    // likely to type a place next.
    if (AddPane(pane, true) == noErr) {
        CFStringRef classID = pane->CopyClassID();
        if (classID != nullptr && CFStringCompare(classID, kListingPaneClassID, 0) == kCFCompareEqualTo)
            FocusAddressField(window);
        if (classID != nullptr)
            CFRelease(classID);
    }
    // Drops the reference from CreateInitialPane whether or not the pane was added.
    ReleaseMyHIView(pane);
}

Boolean VarnlodeWindow::CanToggleBookmarksBar() {
    return true;
}

// The new state is saved as well as applied, so windows made later open the same way through
// Create. Other windows already open are not changed.
void VarnlodeWindow::ToggleBookmarksBar() {
    Boolean show = !IsControlVisible(kBookmarksBarID);
    SetPrefBoolean(kDefaultHost, String255("VarnlodeWindowShowBookmarksBar"), show);
    ShowBookmarksBar(show, true);
}

Boolean VarnlodeWindow::CanToggleSidebar() {
    return true;
}

void VarnlodeWindow::ToggleSidebar() {
    Boolean show = !TabViewIsHeaderVisible(GetTabView());
    SetPrefBoolean(kDefaultHost, String255("VarnlodeWindowShowSidebar"), show);
    TabViewSetHeaderVisible(GetTabView(), show, true);
}

Boolean VarnlodeWindow::CanToggleStatusBar() {
    return true;
}

void VarnlodeWindow::ToggleStatusBar() {
    Boolean show = !IsControlVisible(kStatusBarID);
    SetPrefBoolean(kDefaultHost, String255("VarnlodeWindowShowStatusBar"), show);
    ShowStatusBar(show, true);
}

// Moving the only tab would leave an empty window behind.
Boolean VarnlodeWindow::CanMoveTabToNewWindow() {
    return CountTabs() > 1;
}

// Takes the selected tab's record out of this window and gives it to a new one, so the pane and
// its history move along without being made again.
void VarnlodeWindow::MoveTabToNewWindow() {
    if (!CanMoveTabToNewWindow())
        return;
    // TakeTab returns the record together with an extra reference to the pane's view. Both ways
    // out below must release that reference exactly once.
    TabRecord* record = TakeTab(GetSelectedTab());
    if (record == nullptr)
        return;
    HIViewRef paneView = record->pane->GetView(); // kept alive by TakeTab
    auto* other = new VarnlodeWindow;
    OSStatus err = other->Create();
    // Destroy is called only when Create succeeded and adding the tab failed; a Create that fails
    // has already destroyed its window.
    if (err == noErr && (err = other->AddTabRecord(record, true)) != noErr)
        other->Destroy();
    if (err != noErr) {
        // Nowhere to go: the tab comes back where it was.
        if (AddTabRecord(record, true) != noErr)
            DisposeTabRecord(record);
        CFRelease(paneView);
        return;
    }
    CFRelease(paneView);
    other->SetFrameAutosaveName(kVarnlodeWindowFrameName);
    // Shown only once it holds its tab, so the user never sees it empty.
    other->Show();
}

// On success the caller owns the record and one reference to the pane's view. Null means that the
// tab has no record or no pane, and then the tab is left in place.
TabRecord* VarnlodeWindow::TakeTab(SInt32 i) {
    void* refCon = nullptr;
    TabViewGetTabRefCon(GetTabView(), i, refCon);
    auto* record = static_cast<TabRecord*>(refCon);
    if (record == nullptr || record->pane == nullptr)
        return nullptr;
    // The pane must outlive its removal from this tab view.
    CFRetain(record->pane->GetView());
    // Tells TabRemoved, which runs during the removal, to leave the record alone. It is set for
    // this one call only, since any other removal must dispose of its record.
    movingTabs = true;
    TabViewRemoveTab(GetTabView(), i);
    movingTabs = false;
    // The tabs left behind are told apart without it; its next window
    // titles it anew.
    if (RetitleTabsTitled(record->titleBase, record))
        TabViewTitlesChanged(GetTabView());
    // With no title base, the next RetitleTabRecord cannot take its "nothing changed" way out and
    // titles the tab anew.
    ReplaceTitle(record->titleBase, nullptr);
    ReplaceTitle(record->shownTitle, nullptr);
    return record;
}

// ---- The tab view's callbacks on single tabs

Boolean VarnlodeWindow::RetitleTabRecord(TabRecord* record) {
    // Brings the record's title and server up to date with its pane, then reworks the shown titles
    // of the tabs concerned. True means that some shown title changed, so the tab view has to be
    // told.
    if (record == nullptr || destroying)
        return false;
    VarnlodeView* pane = record->pane;
    // Despite its name, GetTitle gives a reference that is released or kept here.
    CFStringRef base = pane != nullptr ? pane->GetTitle() : nullptr;
    if (base == nullptr)
        base = CopyUntitledTitle();
    if (base == nullptr)
        return false;
    std::string server = PaneServer(pane);
    CFStringRef old = record->titleBase;
    if (old != nullptr && CFEqual(old, base) && server == record->server) {
        CFRelease(base);
        return false;
    }
    record->titleBase = base; // the record takes the copy
    record->server = std::move(server);
    // The tabs that shared the old title may no longer need their servers.
    Boolean changed = old != nullptr && !CFEqual(old, base) && RetitleTabsTitled(old, nullptr);
    SafeCFRelease(old);
    // The call stands before "changed" so that it runs even when the old group has already
    // changed.
    return RetitleTabsTitled(base, nullptr) || changed;
}

// Gives the tabs with the same title base their shown titles: the plain title when they share one
// server, otherwise the title with the server added. A tab on its way out is passed as "leaving"
// and is not counted.
Boolean VarnlodeWindow::RetitleTabsTitled(CFStringRef base, const TabRecord* leaving) {
    if (base == nullptr || destroying)
        return false;
    std::vector<TabRecord*> same;
    Boolean mixed = false;
    const SInt32 count = CountTabs();
    // Tabs are numbered from 1; 0 stands for no selection (see GetSelectedPane).
    for (SInt32 i = 1; i <= count; i++) {
        void* refCon = nullptr;
        TabViewGetTabRefCon(GetTabView(), i, refCon);
        auto* record = static_cast<TabRecord*>(refCon);
        if (record == nullptr || record == leaving || record->titleBase == nullptr ||
            !CFEqual(record->titleBase, base))
            continue;
        // Comparing with the first tab is enough: if none differs from it, all are equal. Servers
        // "", "a.org" and "a.org" are mixed, and the tabs show "src", "src (a.org)" and "src
        // (a.org)".
        mixed = mixed || (!same.empty() && record->server != same.front()->server);
        same.push_back(record);
    }
    Boolean changed = false;
    for (TabRecord* record : same) {
        CFStringRef shown = nullptr;
        if (mixed && !record->server.empty()) {
            CFMutableStringRef text = nullptr;
            MyCFStringCreateMutableCopy(base, text);
            if (text != nullptr) {
                const std::string suffix = " (" + record->server + ")";
                CFStringAppendCString(text, suffix.c_str(), kCFStringEncodingUTF8);
            }
            shown = text;
        } else {
            shown = static_cast<CFStringRef>(CFRetain(base));
        }
        // When the text could not be made, the tab keeps the title it had.
        if (shown == nullptr)
            continue;
        // Only a title that really differs counts as a change, which spares the tab view needless
        // updates.
        if (record->shownTitle == nullptr || !CFEqual(record->shownTitle, shown)) {
            ReplaceTitle(record->shownTitle, shown);
            changed = true;
        }
        CFRelease(shown);
    }
    return changed;
}

// The title worked out by RetitleTabsTitled comes first, because it may carry the server; the
// pane's own title serves a record that has none yet. The caller releases the result.
CFStringRef VarnlodeWindow::CopyTabTitle(SInt32 i) {
    void* refCon = nullptr;
    TabViewGetTabRefCon(GetTabView(), i, refCon);
    if (auto* record = static_cast<TabRecord*>(refCon); record != nullptr && record->shownTitle != nullptr)
        return CFStringCreateCopy(nullptr, record->shownTitle);
    VarnlodeView* pane = GetPane(i);
    CFStringRef title = pane != nullptr ? pane->GetTitle() : nullptr;
    if (title == nullptr)
        title = CopyUntitledTitle();
    CFMutableStringRef copy = nullptr;
    MyCFStringCreateMutableCopy(title, copy);
    CFRelease(title);
    return copy;
}

IconRef VarnlodeWindow::GetTabIcon(SInt32 i) {
    VarnlodeView* pane = GetPane(i);
    return pane != nullptr ? pane->GetIcon() : nullptr;
}

Boolean VarnlodeWindow::IsTabModified(SInt32 i) {
    VarnlodeView* pane = GetPane(i);
    return pane != nullptr && pane->IsModified();
}

void VarnlodeWindow::TabSelected(SInt32 i) {
    VarnlodeView* pane = GetPane(i);
    if (pane == nullptr)
        return;
    // The pane learns that it is selected before it gets the focus, and the window's own display
    // is updated last.
    pane->TabSelected();
    HIViewAdvanceFocus(pane->GetView(), 0);
    UpdateFromSelectedPane();
}

void VarnlodeWindow::TabDeselected(SInt32 i) {
    if (VarnlodeView* pane = GetPane(i))
        pane->TabDeselected();
    UpdateFromSelectedPane();
}

void VarnlodeWindow::ShowTabTransfer(SInt32 i) {
    if (VarnlodeView* pane = GetPane(i))
        pane->ShowTransfer();
}

void VarnlodeWindow::ShowTabCurrentTransfer(SInt32 i) {
    if (VarnlodeView* pane = GetPane(i))
        pane->ShowCurrentTransfer();
}

void VarnlodeWindow::TabRemoved(SInt32 i) {
    // A tab that moves to another window keeps its record.
    if (movingTabs)
        return;
    void* refCon = nullptr;
    TabViewGetTabRefCon(GetTabView(), i, refCon);
    // The tab lets go of the record before it is disposed of, so a later lookup through this tab
    // finds null and not freed memory.
    TabViewSetTabRefCon(GetTabView(), i, nullptr);
    auto* record = static_cast<TabRecord*>(refCon);
    // The remaining tabs may no longer need their servers. This must come before the disposal,
    // which releases the title base used for the search.
    if (record != nullptr && RetitleTabsTitled(record->titleBase, record))
        TabViewTitlesChanged(GetTabView());
    DisposeTabRecord(record);
}

// ---- Activation and sizes

void VarnlodeWindow::DidActivate() {
    MyWindow::DidActivate();
    UpdateTabMenuKeys(GetTabView());
    UpdateFromSelectedPane();
}

void VarnlodeWindow::DidDeactivate() {
    MyWindow::DidDeactivate();
    UpdateTabMenuKeys(nullptr);
}

Boolean VarnlodeWindow::IsAuxiliaryWindow() {
    return false;
}

// With the preference on, a pane may name its own saved frame, so windows can remember their
// places by what they show. The name passes to the caller; a pane without one falls back to the
// window's usual name.
CFStringRef VarnlodeWindow::GetFrameAutosaveName() {
    if (WindowPref("OpenFoldersInANewWindow"))
        if (VarnlodeView* pane = GetSelectedPane())
            if (CFStringRef name = pane->CopyFrameAutosaveName())
                return name;
    return MyWindow::GetFrameAutosaveName();
}

// Sidebar and tab view stand side by side, so their widths add up and the greater height counts. A
// sidebar of 200 by 400 and a tab view of 600 by 500 give 800 by 500; a status bar 20 high makes
// it 800 by 520. A view that cannot tell its size adds nothing.
HISize VarnlodeWindow::IdealSize() {
    CGFloat w = 0, h = 0;
    HISize size{};
    if (sidebar != nullptr && TabViewIsHeaderVisible(GetTabView()) &&
        GetViewOptimalSize(sidebar, size) == noErr) {
        w += size.width;
        h = std::max(h, size.height);
    }
    if (GetViewOptimalSize(GetTabView(), size) == noErr) {
        w += size.width;
        h = std::max(h, size.height);
    }
    if (IsControlVisible(kBookmarksBarID))
        h += kBookmarksBarHeight;
    // The status bar's height counts whether it shows or not.
    HIRect frame{};
    GetControlFrame(kStatusBarID, frame);
    h += frame.size.height;
    return HISize{w, h};
}

// Three quarters of the usable screen, at most 1280 by 900, but never less than the ideal size. A
// screen of 1440 by 877 gives 1080 by 658; one of 2560 by 1415 gives 1280 by 900.
HISize VarnlodeWindow::FirstSize() {
    const HISize ideal = IdealSize();
    const HIRect screen = GetMainScreenAvailableBounds();
    const CGFloat width = std::min<CGFloat>(std::round(screen.size.width * 3 / 4), 1280);
    const CGFloat height = std::min<CGFloat>(std::round(screen.size.height * 3 / 4), 900);
    return HISize{std::max(width, ideal.width), std::max(height, ideal.height)};
}

HISize VarnlodeWindow::MinimumSize() {
    return HISize{100, 100};
}

HISize VarnlodeWindow::MaximumSize() {
    return HISize{10000, 10000};
}

// ---- Bars

void VarnlodeWindow::ResizeBottom(CGFloat delta, Boolean animate) {
    // Only the height changes, so the top edge stays and the bottom edge moves. A negative delta
    // shrinks the window.
    HIRect bounds = GetStructureBounds();
    bounds.size.height += delta;
    if (animate)
        Transition(kWindowSlideTransitionEffect, kWindowResizeTransitionAction, &bounds);
    else
        SetStructureBounds(bounds);
    // A window not yet shown lays its views out only when it shows, by then
    // under their standard bindings: the content view takes its new height
    // now, so the views follow the bindings of this change.
    if (!IsWindowVisible(window)) {
        HIViewRef content = nullptr;
        HIRect frame{};
        if (HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content) == noErr &&
            HIViewGetFrame(content, &frame) == noErr) {
            frame.size.height += delta;
            HIViewSetFrame(content, &frame);
        }
    }
}

void VarnlodeWindow::ShowBookmarksBar(Boolean show, Boolean animate) {
    HIViewRef bar = GetControl(kBookmarksBarID);
    // Nothing may happen when the bar is already in the wanted state, or the window would grow or
    // shrink once more for the same bar.
    if (bar == nullptr || IsControlVisible(kBookmarksBarID) == show)
        return;
    // The bar is made visible before the window grows and hidden only after it has shrunk, so it
    // is seen throughout the animation.
    if (show)
        SetControlVisible(kBookmarksBarID, true);
    // The views follow the bottom edge while the window changes, so the
    // tab contents keep their size and the bar enters or leaves at the top.
    HIViewRef tabs = GetTabView(), status = GetControl(kStatusBarID);
    // Bound to the bottom but not the top, a view moves with the bottom edge and keeps its height.
    // With a bar 24 high, hiding it takes the tab view from 24 to 0 and the bar from 0 to -24, out
    // of sight; showing it reverses this.
    for (HIViewRef v : {bar, tabs, status})
        SetBinding(v, kHILayoutBindNone, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    ResizeBottom(show ? kBookmarksBarHeight : -kBookmarksBarHeight, animate);
    // Back to the standard bindings for ordinary resizing: the bar stays at the top, the tab view
    // stretches, and the status bar follows the bottom.
    SetBinding(bar, kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindNone, kHILayoutBindMax);
    SetBinding(tabs, kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    SetBinding(status, kHILayoutBindNone, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    if (!show)
        SetControlVisible(kBookmarksBarID, false);
}

void VarnlodeWindow::ShowStatusBar(Boolean show, Boolean animate) {
    HIViewRef status = GetControl(kStatusBarID);
    if (status == nullptr || IsControlVisible(kStatusBarID) == show)
        return;
    if (show)
        SetControlVisible(kStatusBarID, true);
    HIRect frame{};
    HIViewGetFrame(status, &frame);
    // The tab view keeps its height; the bar enters or leaves at the bottom.
    HIViewRef tabs = GetTabView();
    // Without a bottom binding the tab view stays put while the status bar follows the bottom
    // edge. With the tab view at 0 to 480 and a bar 20 high at 480 to 500, hiding moves the bar to
    // 460 to 480, behind the tab view.
    SetBinding(tabs, kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindNone, kHILayoutBindMax);
    ResizeBottom(show ? frame.size.height : -frame.size.height, animate);
    // The tab view must follow the bottom edge again, or it would not stretch when the user
    // resizes the window.
    SetBinding(tabs, kHILayoutBindMin, kHILayoutBindMin, kHILayoutBindMax, kHILayoutBindMax);
    if (!show)
        SetControlVisible(kStatusBarID, false);
}

// ---- Plain accessors

HIViewRef VarnlodeWindow::GetTabView() {
    // Null while there is no window, which lets Destroy skip the closing of tabs.
    return window != nullptr ? GetControl(kTabViewID) : nullptr;
}

SInt32 VarnlodeWindow::CountTabs() {
    return TabViewCountTabs(GetTabView());
}

SInt32 VarnlodeWindow::GetSelectedTab() {
    return TabViewGetSelectedTab(GetTabView());
}

// Null for a tab without a record, as after TabRemoved has cleared it, so callers must test the
// answer.
VarnlodeView* VarnlodeWindow::GetPane(SInt32 i) {
    void* refCon = nullptr;
    TabViewGetTabRefCon(GetTabView(), i, refCon);
    return TabRecordGetPane(static_cast<TabRecord*>(refCon));
}

VarnlodeView* VarnlodeWindow::GetSelectedPane() {
    SInt32 selected = GetSelectedTab();
    return selected != 0 ? GetPane(selected) : nullptr;
}

VarnlodeWindow* GetVarnlodeWindow(WindowRef window) {
    MyWindow* object = nullptr;
    if (window == nullptr || !GetMyWindowFromWindowRef(window, object))
        return nullptr;
    // The checked cast gives null for a window of another kind.
    return dynamic_cast<VarnlodeWindow*>(object);
}

VarnlodeWindow* GetPaneWindow(VarnlodeView* pane) {
    return pane != nullptr ? dynamic_cast<VarnlodeWindow*>(pane->GetMyWindow()) : nullptr;
}
