// The main window's tabs: putting panes into tabs and replacing them, the
// tab view's callbacks on the whole bar, the tab bar's visibility, the busy
// and alert marks of the tabs and the window, and the requests the window
// passes to the pane of the selected tab.
#include "browser/VarnlodeWindow.h"

#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "model/Preferences.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/TabView.h"
#include "windows/BookmarkPasteboard.h"

namespace {

Boolean AlwaysShowTabsPref() {
    return GetPrefBoolean(String255("DEFAULT"), String255("AlwaysShowTabs"));
}

// The close keys of the menu bar follow the window the user works in: a tab
// view that changes behind it moved them to its own count.
void KeysForActiveWindow() {
    TabMenuKeysForWindow(GetUserFocusWindow());
}

} // namespace

void TabMenuKeysForWindow(WindowRef window) {
    VarnlodeWindow* main = GetVarnlodeWindow(window);
    UpdateTabMenuKeys(main != nullptr ? main->GetTabView() : nullptr);
}

void VarnlodeWindow::TabsChanged() {
    if (destroying)
        return;
    UpdateTabBarVisibility(AlwaysShowTabsPref());
    KeysForActiveWindow();
}

void VarnlodeWindow::UpdateTabBarVisibility(Boolean alwaysShow) {
    Boolean visible = alwaysShow || CountTabs() > 1;
    TabViewSetTabBarVisible(GetTabView(), visible, true);
    TabBarVisibilityChanged(visible);
}

void VarnlodeWindow::TabBarVisibilityChanged(Boolean visible) {
    ShowTransferIndicators(visible);
}

void VarnlodeWindow::TabBarDoubleClicked() {
    if (CanNewTab())
        NewTab();
}

Boolean VarnlodeWindow::TabAcceptsDrag(SInt32 i, DragRef drag) {
    VarnlodeView* pane = GetPane(i);
    return pane != nullptr && pane->AcceptDrag(drag);
}

void VarnlodeWindow::TabReceiveDrag(SInt32 i, DragRef drag) {
    if (VarnlodeView* pane = GetPane(i))
        pane->ReceiveDrag(drag);
}

Boolean VarnlodeWindow::AddTabToDrag(SInt32 i, PasteboardRef pasteboard) {
    VarnlodeView* pane = GetPane(i);
    BookmarkRecord bookmark = pane != nullptr ? pane->CopyBookmark() : nullptr;
    if (bookmark == nullptr)
        return false;
    PutBookmarksOnPasteboard(pasteboard, PasteboardItemID(uintptr_t(i)), bookmark, true);
    CFRelease(bookmark);
    return true;
}

// ---- Panes into tabs

OSStatus VarnlodeWindow::AddPane(VarnlodeView* pane, Boolean select) {
    TabRecord* record = nullptr;
    OSStatus err = NewTabRecord(pane, record);
    if (err != noErr)
        return err;
    err = AddTabRecord(record, select);
    if (err != noErr)
        DisposeTabRecord(record);
    return err;
}

OSStatus VarnlodeWindow::AddTabRecord(TabRecord* record, Boolean select) {
    HIViewRef tabs = GetTabView();
    SInt32 index = 0;
    OSStatus err = TabViewAddTab(tabs, record->pane->GetView(), record, index);
    if (err == noErr) {
        // The bar laid the new tab out with its pane's plain title.
        RetitleTabRecord(record);
        TabViewTitlesChanged(tabs);
        SInt32 count = CountTabs();
        if (count == 1 || select)
            TabViewSelectTab(tabs, index);
        // With a window per folder, a window's first tab brings the frame
        // its place had.
        if (count == 1 && GetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow")))
            if (CFStringRef name = record->pane->CopyFrameAutosaveName()) {
                RestoreFrame(name);
                CFRelease(name);
            }
    }
    UpdateFromSelectedPane();
    return err;
}

OSStatus VarnlodeWindow::InsertTabRecord(TabRecord* record, SInt32 position, Boolean select) {
    OSStatus err = TabViewInsertTab(GetTabView(), record->pane->GetView(), record, position);
    if (err == noErr) {
        RetitleTabRecord(record);
        TabViewTitlesChanged(GetTabView());
    }
    if (err == noErr && select)
        TabViewSelectTab(GetTabView(), position + 1);
    return err;
}

OSStatus VarnlodeWindow::ShowPane(VarnlodeView* pane) {
    if (CountTabs() == 0)
        return AddPane(pane, true);
    return ReplacePane(pane, GetSelectedTab());
}

OSStatus VarnlodeWindow::ReplacePane(VarnlodeView* pane, SInt32 index) {
    void* refCon = nullptr;
    TabViewGetTabRefCon(GetTabView(), index, refCon);
    auto* record = static_cast<TabRecord*>(refCon);
    if (record == nullptr || pane == nullptr)
        return paramErr;
    VarnlodeView* old = record->pane;
    // The pane that leaves is described in the tab's history, and whatever
    // lay ahead of it there goes.
    CFIndex position = TabRecordCurrentPosition(record);
    if (position < 0)
        position = CFArrayGetCount(record->history);
    CFDictionaryRef state = CopyPaneState(old);
    if (position < CFArrayGetCount(record->history))
        CFArraySetValueAtIndex(record->history, position, state);
    else
        CFArrayAppendValue(record->history, state);
    CFRelease(state);
    while (CFArrayGetCount(record->history) > position + 1)
        CFArrayRemoveValueAtIndex(record->history, CFArrayGetCount(record->history) - 1);
    CFArrayAppendValue(record->history, kCFNull);
    // The old pane may be the one whose handling asked for this: it lives
    // until that handling is over.
    if (old != nullptr) {
        CFRetain(old->GetView());
        DeferRelease(old->GetView());
    }
    record->pane = pane;
    TabViewSetTabContentView(GetTabView(), index, pane->GetView());
    if (RetitleTabRecord(record))
        TabViewTitlesChanged(GetTabView());
    UpdateFromSelectedPane();
    if (index == GetSelectedTab())
        HIViewAdvanceFocus(pane->GetView(), 0);
    return noErr;
}

OSStatus VarnlodeWindow::AddURLTabs(StringList urls, Boolean select) {
    UInt32 count = StringListCount(urls);
    if (count == 0)
        return paramErr;
    Boolean hadTabs = CountTabs() > 0;
    for (UInt32 n = 1; n <= count; n++) {
        String2502 url;
        StringListGet(urls, n, url);
        VarnlodeView* pane = nullptr;
        OSStatus err = CreateVarnlodeView(kListingPaneClassID, nullptr, pane);
        if (err != noErr)
            return err;
        err = AddPane(pane, n == 1 && (select || !hadTabs));
        // The listing starts once its pane is in the window.
        if (err == noErr && gPaneServices.setListingURL != nullptr)
            gPaneServices.setListingURL(pane, url);
        ReleaseMyHIView(pane);
        if (err != noErr)
            return err;
    }
    return noErr;
}

OSStatus VarnlodeWindow::ReplaceWithURLTabs(StringList urls) {
    UInt32 count = StringListCount(urls);
    if (count == 0)
        return paramErr;
    if (CountTabs() == 0)
        return AddURLTabs(urls, true);
    SInt32 selected = GetSelectedTab();
    if (count > 1)
        for (SInt32 i = CountTabs(); i > selected; i--)
            TabViewRemoveTab(GetTabView(), i);
    for (UInt32 n = 1; n <= count; n++) {
        String2502 url;
        StringListGet(urls, n, url);
        VarnlodeView* pane = nullptr;
        OSStatus err = CreateVarnlodeView(kListingPaneClassID, nullptr, pane);
        if (err != noErr)
            return err;
        err = n == 1 ? ReplacePane(pane, selected) : AddPane(pane, false);
        if (err == noErr && gPaneServices.setListingURL != nullptr)
            gPaneServices.setListingURL(pane, url);
        ReleaseMyHIView(pane);
        if (err != noErr)
            return err;
    }
    return noErr;
}

// ---- Busy and alert marks

void VarnlodeWindow::UpdateTransferIndicators() {
    ShowTransferIndicators(TabViewIsTabBarVisible(GetTabView()));
}

void VarnlodeWindow::ShowTransferIndicators(Boolean tabBarVisible) {
    HIViewRef tabs = GetTabView();
    for (SInt32 i = 1; i <= CountTabs(); i++) {
        VarnlodeView* pane = GetPane(i);
        TabViewSetTabBusy(tabs, i, pane != nullptr && pane->CountTransfers() > 0);
        TabViewSetTabAlert(tabs, i, pane != nullptr && pane->HasCurrentTransfer());
    }
    // Without a tab bar the window's own indicator stands for the selected
    // tab.
    HIViewRef indicator = GetControl(kWindowBusyIndicatorID);
    VarnlodeView* selected = tabBarVisible ? nullptr : GetSelectedPane();
    ChasingArrowsSetSpinning(indicator, selected != nullptr && selected->CountTransfers() > 0);
    ChasingArrowsSetError(indicator, selected != nullptr && selected->HasCurrentTransfer());
}

// ---- Requests for the selected pane

Boolean VarnlodeWindow::GetUploadDestination(SafeString& url) {
    VarnlodeView* pane = GetSelectedPane();
    return pane != nullptr && pane->GetUploadDestination(url);
}

void VarnlodeWindow::UploadFiles(const AEDescList& files) {
    if (VarnlodeView* pane = GetSelectedPane())
        pane->UploadFiles(files);
}

Boolean VarnlodeWindow::HasTargetBookmark() {
    VarnlodeView* pane = GetSelectedPane();
    return pane != nullptr && (pane->HasSelectedItemBookmark() || pane->HasBookmark());
}

Boolean VarnlodeWindow::CopyTargetBookmark(BookmarkRecord& bookmark) {
    VarnlodeView* pane = GetSelectedPane();
    bookmark = pane != nullptr ? pane->CopyTargetBookmark() : nullptr;
    return bookmark != nullptr;
}

Boolean VarnlodeWindow::SelectTabWithTransfer(SInt16 id) {
    for (SInt32 i = 1; i <= CountTabs(); i++) {
        VarnlodeView* pane = GetPane(i);
        if (pane != nullptr && pane->HasTransfer(id)) {
            TabViewSelectTab(GetTabView(), i);
            return true;
        }
    }
    return false;
}
