// The main window's saved state: its frame, one pane state per tab and the
// selected tab, written for the workspaces and read back into a window made
// without tabs. A tab's history is not part of it.
#include "browser/VarnlodeWindow.h"

#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "CoreFoundation/CFNumber.h"
#include "toolkit/TabView.h"

namespace {

const CFStringRef kViewsKey = CFSTR("VarnlodeViews");
const CFStringRef kSelectedIndexKey = CFSTR("SelectedIndex");

} // namespace

CFMutableDictionaryRef VarnlodeWindow::CopyState() {
    CFMutableDictionaryRef state = MyWindow::CopyState();
    if (state == nullptr)
        state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks);
    if (state == nullptr)
        return nullptr;
    CFMutableArrayRef views = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (views != nullptr) {
        for (SInt32 i = 1; i <= CountTabs(); i++)
            if (CFDictionaryRef pane = CopyPaneState(GetPane(i))) {
                CFArrayAppendValue(views, pane);
                CFRelease(pane);
            }
        CFDictionarySetValue(state, kViewsKey, views);
        CFRelease(views);
    }
    if (SInt32 selected = GetSelectedTab(); selected > 0)
        if (CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &selected)) {
            CFDictionarySetValue(state, kSelectedIndexKey, number);
            CFRelease(number);
        }
    return state;
}

void VarnlodeWindow::RestoreState(CFTypeRef state) {
    MyWindow::RestoreState(state);
    CFTypeRef views = nullptr;
    if (state != nullptr && CFGetTypeID(state) == CFDictionaryGetTypeID())
        views = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), kViewsKey);
    if (views != nullptr && CFGetTypeID(views) == CFArrayGetTypeID()) {
        SInt32 wanted = 1;
        CFTypeRef selected = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), kSelectedIndexKey);
        if (selected != nullptr && CFGetTypeID(selected) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(selected), kCFNumberSInt32Type, &wanted);
        auto list = static_cast<CFArrayRef>(views);
        // The tabs come up to the first entry that cannot be made.
        for (CFIndex i = 0; i < CFArrayGetCount(list); i++) {
            CFTypeRef entry = CFArrayGetValueAtIndex(list, i);
            if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID())
                break;
            auto pane = static_cast<CFDictionaryRef>(entry);
            CFTypeRef identifier = CFDictionaryGetValue(pane, CFSTR("Identifier"));
            if (identifier == nullptr || CFGetTypeID(identifier) != CFStringGetTypeID())
                break;
            VarnlodeView* view = nullptr;
            if (CreateVarnlodeView(static_cast<CFStringRef>(identifier), nullptr, view) != noErr)
                break;
            if (AddPane(view, i + 1 == wanted) != noErr) {
                ReleaseMyHIView(view);
                break;
            }
            CFTypeRef user = CFDictionaryGetValue(pane, CFSTR("UserState"));
            view->RestoreUserState(user != nullptr && CFGetTypeID(user) == CFDictionaryGetTypeID()
                                       ? static_cast<CFDictionaryRef>(user)
                                       : nullptr);
            ReleaseMyHIView(view);
        }
    }
    // A window is never left without a tab: a state that gave none (no list
    // of panes, an empty one, or one whose first entry is unusable) leaves
    // the window with the pane a new window starts with.
    if (CountTabs() == 0) {
        VarnlodeView* pane = nullptr;
        if (CreateInitialPane(pane) == noErr) {
            AddPane(pane, true);
            ReleaseMyHIView(pane);
        }
    }
    if (CountTabs() > 0 && GetSelectedTab() == 0)
        TabViewSelectTab(GetTabView(), 1);
}
