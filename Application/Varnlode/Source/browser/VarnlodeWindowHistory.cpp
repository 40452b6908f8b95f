// Back and forward within a tab. A tab keeps no panes but the one it shows:
// the others are pane states in its history, from which a step builds the
// pane again and gives it back its user state.
#include "browser/VarnlodeWindow.h"

#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyDiagnostics.h"
#include "toolkit/TabView.h"

namespace {

TabRecord* RecordOf(HIViewRef tabs, SInt32 i) {
    void* refCon = nullptr;
    if (i <= 0)
        return nullptr;
    TabViewGetTabRefCon(tabs, i, refCon);
    return static_cast<TabRecord*>(refCon);
}

// Builds the pane a pane state describes; its user state comes once the
// pane is in its tab.
OSStatus PaneFromState(CFTypeRef state, VarnlodeView*& pane) {
    pane = nullptr;
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return paramErr;
    CFTypeRef identifier = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("Identifier"));
    if (identifier == nullptr || CFGetTypeID(identifier) != CFStringGetTypeID())
        return paramErr;
    return CreateVarnlodeView(static_cast<CFStringRef>(identifier), nullptr, pane);
}

CFDictionaryRef UserStateOf(CFTypeRef state) {
    CFTypeRef user = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("UserState"));
    return user != nullptr && CFGetTypeID(user) == CFDictionaryGetTypeID()
               ? static_cast<CFDictionaryRef>(user)
               : nullptr;
}

} // namespace

OSStatus VarnlodeWindow::StepInHistory(SInt32 i, CFIndex to) {
    HIViewRef tabs = GetTabView();
    TabRecord* record = RecordOf(tabs, i);
    CFIndex position = TabRecordCurrentPosition(record);
    if (position < 0 || to < 0 || to >= CFArrayGetCount(record->history) ||
        (to != position - 1 && to != position + 1))
        return paramErr;
    CFTypeRef entry = CFRetain(CFArrayGetValueAtIndex(record->history, to));
    VarnlodeView* pane = nullptr;
    OSStatus err = PaneFromState(entry, pane);
    if (err != noErr) {
        CFRelease(entry);
        return err;
    }
    VarnlodeView* old = record->pane;
    CFDictionaryRef current = CopyPaneState(old);
    if (current == nullptr) {
        ReleaseMyHIView(pane);
        CFRelease(entry);
        return memFullErr;
    }
    CFArraySetValueAtIndex(record->history, position, current);
    CFArraySetValueAtIndex(record->history, to, kCFNull);
    CFRelease(current);
    // The step may come from inside the old pane's own handling (its close
    // request): its view lives until that is over.
    if (old != nullptr) {
        CFRetain(old->GetView());
        DeferRelease(old->GetView());
    }
    record->pane = pane;
    TabViewSetTabContentView(tabs, i, pane->GetView());
    pane->RestoreUserState(UserStateOf(entry));
    if (RetitleTabRecord(record))
        TabViewTitlesChanged(tabs);
    ReleaseMyHIView(pane);
    CFRelease(entry);
    if (i == GetSelectedTab())
        HIViewAdvanceFocus(pane->GetView(), 0);
    return noErr;
}

void VarnlodeWindow::DoBackwardAux(Boolean discard, SInt32 i) {
    TabRecord* record = RecordOf(GetTabView(), i);
    CFIndex position = TabRecordCurrentPosition(record);
    if (position <= 0)
        return;
    OSStatus err = StepInHistory(i, position - 1);
    // What was left behind, and all that lay ahead of it, goes.
    if (err == noErr && discard)
        CFArrayReplaceValues(record->history,
                             CFRangeMake(position, CFArrayGetCount(record->history) - position), nullptr, 0);
    UpdateFromSelectedPane();
    if (err != noErr)
        ReportFailure(std::string_view("VarnlodeWindow.DoBackwardAux"), err);
}

Boolean VarnlodeWindow::CanGoBack() {
    return TabRecordCurrentPosition(RecordOf(GetTabView(), GetSelectedTab())) > 0;
}

void VarnlodeWindow::GoBack() {
    DoBackwardAux(false, GetSelectedTab());
}

Boolean VarnlodeWindow::CanGoForward() {
    TabRecord* record = RecordOf(GetTabView(), GetSelectedTab());
    CFIndex position = TabRecordCurrentPosition(record);
    return position >= 0 && position + 1 < CFArrayGetCount(record->history);
}

void VarnlodeWindow::GoForward() {
    SInt32 selected = GetSelectedTab();
    CFIndex position = TabRecordCurrentPosition(RecordOf(GetTabView(), selected));
    if (position < 0 || !CanGoForward())
        return;
    StepInHistory(selected, position + 1);
    UpdateFromSelectedPane();
}
