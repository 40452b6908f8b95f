// The main window's refresh from the pane of its selected tab, its untitled
// titles, and its toolbar: the address field, the segmented view items and
// their enabling.
#include "browser/VarnlodeWindow.h"

#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/WindowToolbarItems.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/AddressToolbarItem.h"
#include "toolkit/AutoCompleteCaches.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MySegmentedView.h"
#include "toolkit/MyToolbars.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TabView.h"

#include <algorithm>

// Brings what the window shows into line with the pane of its selected tab. UpdateFromSelectedPane
// runs the single updates in turn and does nothing once the window is being destroyed. The updates
// that need the pane ask GetSelectedPane for it anew, and null (no pane) is an ordinary answer
// that still sets title, status text and buttons. UpdateModified alone looks at the panes of all
// tabs. The toolbar part creates items by identifier and asks for the status of each command, so
// that items and segments can be enabled to match.
void VarnlodeWindow::UpdateFromSelectedPane() {
    if (destroying)
        return;
    UpdateTitle();
    UpdateAddressField();
    UpdateStatusText();
    UpdateStatusBarViews();
    UpdateDefaultButtons();
    UpdateModified();
    UpdateReserved();
    RedrawTabs();
    UpdateSidebar();
    UpdatePaneInWindow();
    UpdateTransferIndicators();
    UpdateToolbarItems();
}

// The title is owned here whether the pane gave it or CopyUntitledTitle made it, so one release
// serves both cases.
void VarnlodeWindow::UpdateTitle() {
    VarnlodeView* pane = GetSelectedPane();
    CFStringRef title = pane != nullptr ? pane->GetTitle() : nullptr;
    if (title == nullptr)
        title = CopyUntitledTitle();
    SetWindowTitleWithCFString(window, title);
    CFRelease(title);
    CFStringRef longTitle = pane != nullptr ? pane->GetLongTitle() : nullptr;
    // Null is passed on too: it takes away an alternate title that an earlier pane may have left.
    SetWindowAlternateTitle(window, longTitle);
    if (longTitle != nullptr)
        CFRelease(longTitle);
    IconRef icon = pane != nullptr ? pane->GetIcon() : nullptr;
    SetProxyIcon(icon);
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

void VarnlodeWindow::UpdateAddressField() {
    VarnlodeView* pane = GetSelectedPane();
    // A pane that names no place leaves what the user typed. The names in
    // the URL read as the user reads them (the field takes them back so).
    if (CFStringRef text = pane != nullptr ? pane->CopyURLString() : nullptr) {
        String2502 url, shown;
        CFStringToPascalString(text, url);
        CFRelease(text);
        MakeShownURLText(url, shown);
        // The old string is already released, so the pointer is cleared: if the creation below
        // fails, the test finds null and not a dangling reference.
        text = nullptr;
        MyCFStringCreateWithPascalString(shown, text);
        if (text != nullptr) {
            SetAddressFieldText(window, text);
            CFRelease(text);
        }
    }
}

// The bar is set even without a pane, so that it never keeps the text of an earlier one. Only text
// that came from the pane is released, not the constant.
void VarnlodeWindow::UpdateStatusText() {
    VarnlodeView* pane = GetSelectedPane();
    CFStringRef text = pane != nullptr ? pane->GetStatusText() : nullptr;
    StatusBarSetText(GetControl(kStatusBarID), text != nullptr ? text : CFSTR(""));
    if (text != nullptr)
        CFRelease(text);
}

void VarnlodeWindow::UpdateStatusBarViews() {
    // Both stay null without a pane, and the status bar is then told so like any other change.
    HIViewRef left = nullptr, right = nullptr;
    if (VarnlodeView* pane = GetSelectedPane())
        pane->GetStatusBarViews(left, right);
    // The frames are touched only if the accessory views did change; an ordinary refresh ends here
    // without a new layout.
    Boolean changed = false;
    StatusBarSetAccessoryViews(GetControl(kStatusBarID), left, right, changed);
    if (!changed)
        return;
    // The tab view ends where the status bar now begins.
    HIRect tabs{}, status{};
    GetControlFrame(kTabViewID, tabs);
    GetControlFrame(kStatusBarID, status);
    // With the tabs at y 60 and the status bar at y 460 the height becomes 400. In a window so
    // small that the bar lies above the tabs, it stops at 0 and does not turn negative.
    tabs.size.height = std::max<CGFloat>(0, status.origin.y - tabs.origin.y);
    SetControlFrame(kTabViewID, tabs);
}

void VarnlodeWindow::UpdateDefaultButtons() {
    VarnlodeView* pane = GetSelectedPane();
    SetDefaultButton(pane != nullptr ? pane->GetDefaultButton() : nullptr);
    SetCancelButton(pane != nullptr ? pane->GetCancelButton() : nullptr);
}

// The window counts as modified if a pane in any tab is, selected or not. Tabs count from 1, and
// the loop ends at the first modified pane: with the second of three modified, the third is not
// asked.
void VarnlodeWindow::UpdateModified() {
    Boolean any = false;
    for (SInt32 i = 1; i <= CountTabs() && !any; i++)
        if (VarnlodeView* pane = GetPane(i))
            any = pane->IsModified();
    SetModified(any);
}

void VarnlodeWindow::UpdateReserved() {}

void VarnlodeWindow::RedrawTabs() {
    if (HIViewRef tabs = GetTabView())
        HIViewSetNeedsDisplay(tabs, true);
}

void VarnlodeWindow::UpdateSidebar() {
    // The sidebar is reached through a service pointer that may be unset. The pane handed over may
    // be null.
    if (sidebar != nullptr && gPaneServices.sidebarSetPane != nullptr)
        gPaneServices.sidebarSetPane(sidebar, GetSelectedPane());
}

void VarnlodeWindow::UpdatePaneInWindow() {
    if (VarnlodeView* pane = GetSelectedPane())
        pane->UpdateInWindow();
}

// The caller releases the result. The number is chosen the first time a title is needed and then
// kept; 0 means none chosen yet.
CFStringRef VarnlodeWindow::CopyUntitledTitle() {
    if (untitledNumber == 0) {
        // One more than the highest number of the visible main windows; a
        // window keeps its number while others come and go.
        SInt32 highest = 0;
        MyWindow* w = nullptr;
        // The walk moves w along in place, and the cast passes over windows of other kinds. This
        // window may be met as well, but its 0 does not change the maximum. With 1 and 3 in use
        // the new number is 4, as gaps are not filled; with none in use it is 1, which shows no
        // number.
        for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
            if (auto* main = dynamic_cast<VarnlodeWindow*>(w))
                highest = std::max(highest, main->untitledNumber);
        untitledNumber = highest + 1;
    }
    if (untitledNumber == 1)
        return CopyLocalizedText(CFSTR("untitled"));
    CFStringRef format = CopyLocalizedText(CFSTR("untitled %d"));
    // The cast makes the variadic argument the int that %d reads. A translated format must keep
    // exactly that one placeholder.
    CFStringRef title = CFStringCreateWithFormat(nullptr, nullptr, format, int(untitledNumber));
    CFRelease(format);
    return title;
}

// ---- Toolbar

OSStatus VarnlodeWindow::CreateToolbarItem(const SafeString& identifier, CFTypeRef configData,
                                           HIToolbarItemRef& item) {
    // The address field has its own creator, and all other identifiers go to the window's item
    // maker.
    OSStatus err = identifier.Str() == kAddressToolbarItemIdentifier
                       ? CreateAddressToolbarItem(toolbarItemDescriptions, item)
                       : CreateWindowToolbarItem(identifier, toolbarItemDescriptions, item);
    // Only "not handled" passes the request to the base class; any other error goes back to the
    // caller as it is.
    if (err == eventNotHandledErr)
        return MyWindow::CreateToolbarItem(identifier, configData, item);
    return err;
}

void VarnlodeWindow::UpdateToolbarItems() {
    // The segments ask this window's own focus (its panes), not the user's:
    // a window behind shows what a click on it will do once it is in front.
    ControlRef focus = nullptr;
    // If no control has the focus this stays null, and the window itself is asked instead.
    GetKeyboardFocus(window, &focus);
    EventTargetRef asked = focus != nullptr ? GetControlEventTarget(focus) : GetWindowEventTarget(window);
    HIToolbarRef toolbar = nullptr;
    CFArrayRef items = nullptr;
    if (MyGetWindowToolbar(window, toolbar) && HIToolbarCopyItems(toolbar, &items) == noErr &&
        items != nullptr) {
        for (CFIndex n = 0; n < CFArrayGetCount(items); n++) {
            auto item = static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, n)));
            MenuCommand command = 0;
            // Items without a command have nothing to ask about.
            if (HIToolbarItemGetCommandID(item, &command) != noErr)
                continue;
            if (command == kViewToolbarItemCommand) {
                // Each segment asks whoever has the focus whether its own
                // command may act.
                String255 identifier;
                GetToolbarItemIdentifier(item, identifier);
                // Several items may share the view command, so the segments are found by the
                // item's own identifier. If no view is found, the loop below does not run.
                HIViewRef segments = FindSegmentedToolbarView(window, toolbarItemDescriptions, identifier);
                for (UInt32 i = 1; segments != nullptr && i <= SegmentedViewCountSegments(segments); i++) {
                    HICommandExtended status{};
                    // The attributes and the source tell a handler that a segment is asking, and
                    // which one.
                    status.attributes = kCommandFromSegment;
                    status.commandID = SegmentedViewGetSegmentCommand(segments, i);
                    SetSegmentSource(status, segments, i);
                    EventRef event = nullptr;
                    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus,
                                    GetCurrentEventTime(), 0, &event) != noErr)
                        continue;
                    SetEventParamHICommand(event, kEventParamDirectObject, status);
                    // Sending is synchronous, so the event can be released right after. The result
                    // is not read here.
                    SendEventToEventTarget(event, asked);
                    ReleaseEvent(event);
                }
                continue;
            }
            HICommandExtended status{};
            status.attributes = kCommandFromToolbarItem;
            status.commandID = command;
            // The item travels in a field typed for a control, so a handler must look at the
            // attributes before it uses the source.
            status.source.control = reinterpret_cast<ControlRef>(item);
            // The window answers first; the hook is asked only about commands the window does not
            // know.
            if (!UpdateCommandStatus(status) && ToolbarCommandStatusHook != nullptr)
                ToolbarCommandStatusHook(status);
        }
        CFRelease(items);
    }
    // Null means all menus. This runs without a toolbar too, as menu items depend on the same
    // state.
    InvalidateMenuEnabling(nullptr);
}

// A field that was just added to the toolbar has neither text nor completion cache, so it gets
// both now and does not wait for the next refresh. Without a field only the enabling is renewed.
void VarnlodeWindow::ToolbarItemsChanged() {
    HIToolbarItemRef field = nullptr;
    HIToolbarRef toolbar = nullptr;
    if (MyGetWindowToolbar(window, toolbar) &&
        FindToolbarItemByIdentifier(toolbar, String255(kAddressToolbarItemIdentifier), field)) {
        UpdateAddressField();
        CFMutableDictionaryRef cache = nullptr;
        AutoCompleteMatchProc match = nullptr;
        AutoCompleteOrderProc order = nullptr;
        GetAutoCompleteURLCache(cache, match, order);
        SetAddressFieldCache(window, cache, match, order);
    }
    UpdateToolbarItems();
}
