// A window's toolbar: made from its description with one call, answered as
// the toolbar's delegate, its items enabled by their commands, and its
// shown or hidden state kept in a preference.
#include "toolkit/MyWindow.h"

#include "HIToolbox/Menus.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "toolkit/MyEditTextToolbarItem.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyScriptToolbarItem.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyToolbars.h"

namespace {

// Adds to what the list already holds. Either array may be null, in which case nothing is added.
void AppendAll(CFMutableArrayRef list, CFArrayRef from) {
    if (list != nullptr && from != nullptr)
        CFArrayAppendArray(list, from, CFRangeMake(0, CFArrayGetCount(from)));
}

} // namespace

// Receives the toolbar's own events; the window comes in as user data from InstallToolbar. A
// change in the set of items updates their enabling, while a change of display mode or size needs
// only a redraw. Other kinds are declined so that they can go on to further handlers.
OSStatus ToolbarEventHandler(EventHandlerCallRef, EventRef event, void* userData) {
    auto* window = static_cast<MyWindow*>(userData);
    switch (GetEventKind(event)) {
    case kEventToolbarItemAdded:
    case kEventToolbarItemRemoved:
    case kEventToolbarLayoutChanged:
        window->ToolbarItemsChanged();
        return noErr;
    case kEventToolbarDisplayModeChanged:
    case kEventToolbarDisplaySizeChanged:
        window->SetNeedsDisplay(true);
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

// Answers what the toolbar asks its delegate, a role InstallToolbar gives to the window. The
// identifier questions are answered by filling the array that comes with the event, the creation
// requests by putting the new item into the event.
OSStatus MyWindow::HandleToolbarEvent(EventRef event) {
    switch (GetEventKind(event)) {
    case kEventToolbarGetDefaultIdentifiers:
        GetDefaultToolbarIdentifiers(GetEventParamCFMutableArray(event, kEventParamMutableArray));
        return noErr;
    case kEventToolbarGetAllowedIdentifiers:
        GetAllowedToolbarIdentifiers(GetEventParamCFMutableArray(event, kEventParamMutableArray));
        return noErr;
    case kEventToolbarGetSelectableIdentifiers:
        GetSelectableToolbarIdentifiers(GetEventParamCFMutableArray(event, kEventParamMutableArray));
        return noErr;
    case kEventToolbarCreateItemWithIdentifier: {
        String255 identifier;
        GetEventParamCFStringText(event, kEventParamToolbarItemIdentifier, identifier);
        HIToolbarItemRef item = nullptr;
        // Success without an item counts as failure too. Both are reported as not handled instead
        // of passing on the error.
        if (CreateToolbarItem(identifier, GetEventParamCFType(event, kEventParamToolbarItemConfigData),
                              item) != noErr ||
            item == nullptr)
            return eventNotHandledErr;
        SetEventParamToolbarItem(event, kEventParamToolbarItem, item);
        return noErr;
    }
    case kEventToolbarCreateItemFromDrag: {
        HIToolbarItemRef item = nullptr;
        if (CreateToolbarItemFromDrag(GetEventParamDragRef(event, kEventParamDragRef), item) != noErr ||
            item == nullptr)
            return eventNotHandledErr;
        SetEventParamToolbarItem(event, kEventParamToolbarItem, item);
        return noErr;
    }
    default:
        return eventNotHandledErr;
    }
}

OSStatus MyWindow::CreateToolbarItem(const SafeString& identifier, CFTypeRef configData,
                                     HIToolbarItemRef& item) {
    if (identifier.Str() == kEditTextToolbarItemIdentifier) {
        // The window has to be registered for the field's Return and change events, or what the
        // user types in the toolbar would not reach it.
        AddEventType(kEventClassEditTextToolbarItem, kEventEditTextReturn);
        AddEventType(kEventClassEditTextToolbarItem, kEventEditTextChanged);
        return CreateEditTextToolbarItem(toolbarItemDescriptions, item);
    }
    // A script item is built from the configuration data in the event, not from the toolbar's
    // description as the others are.
    if (identifier.Str() == kScriptToolbarItemIdentifier)
        return CreateScriptToolbarItem(configData, item);
    // The leading colons are needed: inside this class the plain name finds the member function
    // and hides the free one.
    return ::CreateToolbarItem(identifier, toolbarItemDescriptions, item);
}

// Only a script item can come from a drag. Whatever error occurs, the caller sees it as not
// handled.
OSStatus MyWindow::CreateToolbarItemFromDrag(DragRef drag, HIToolbarItemRef& item) {
    return CreateScriptToolbarItemFromDrag(drag, item) == noErr ? OSStatus(noErr)
                                                                : OSStatus(eventNotHandledErr);
}

// Builds the toolbar first, then replaces the window's collections, then connects handler,
// delegate and window in that order. An error in showing or hiding is returned as well, though the
// toolbar is by then installed.
OSStatus MyWindow::InstallToolbar(const SafeString& name, const SafeString& visibilityKey,
                                  Boolean& neverConfigured) {
    toolbarVisibilityKey.Assign(visibilityKey);
    HIToolbarRef toolbar = nullptr;
    // Collections of an earlier toolbar give way to the new description's.
    CFArrayRef allowed = nullptr, defaults = nullptr, selectable = nullptr;
    CFDictionaryRef items = nullptr;
    OSStatus err =
        CreateToolbarFromPlist(name, allowed, defaults, selectable, items, toolbar, neverConfigured);
    // Returning here leaves the collections of an earlier toolbar untouched, because they are
    // released only after the new ones exist.
    if (err != noErr)
        return err;
    for (CFTypeRef old : {CFTypeRef(allowedToolbarIdentifiers), CFTypeRef(defaultToolbarIdentifiers),
                          CFTypeRef(selectableToolbarIdentifiers), CFTypeRef(toolbarItemDescriptions)})
        if (old != nullptr)
            CFRelease(old);
    // The window now owns these four references, until the next successful call releases them in
    // the loop above.
    allowedToolbarIdentifiers = allowed;
    defaultToolbarIdentifiers = defaults;
    selectableToolbarIdentifiers = selectable;
    toolbarItemDescriptions = items;
    static const EventTypeSpec kToolbarEvents[] = {
        {kEventClassToolbar, kEventToolbarLayoutChanged},
        {kEventClassToolbar, kEventToolbarItemAdded},
        {kEventClassToolbar, kEventToolbarItemRemoved},
        {kEventClassToolbar, kEventToolbarDisplayModeChanged},
        {kEventClassToolbar, kEventToolbarDisplaySizeChanged},
    };
    auto object = reinterpret_cast<HIObjectRef>(toolbar);
    // Installed before the toolbar gets its delegate and window, so that events raised by those
    // steps already arrive. Each further step runs only if the one before succeeded, so err holds
    // the first failure.
    err = InstallEventHandler(HIObjectGetEventTarget(object), ToolbarEventHandler, std::size(kToolbarEvents),
                              kToolbarEvents, this, nullptr);
    if (err == noErr)
        err = HIToolbarSetDelegate(toolbar, reinterpret_cast<HIObjectRef>(window));
    if (err == noErr)
        err = SetWindowToolbar(window, toolbar);
    if (err != noErr) {
        // Gives up the reference from creating the toolbar, as the end of the method does on the
        // other path.
        SafeReleaseToolbar(toolbar);
        return err;
    }
    // The toolbar is visible unless a stored preference says otherwise. A value that was never
    // stored, or cannot be read, leaves it visible.
    Boolean visible = true;
    if (toolbarVisibilityKey.length > 0) {
        Boolean stored = true;
        if (GetAppPrefBoolean(toolbarVisibilityKey, kCFPreferencesCurrentApplication, stored) == noErr)
            visible = stored;
    }
    err = ShowHideWindowToolbar(window, true, false);
    // Runs even if the first call failed, and the first error is the one kept.
    OSStatus shown = ShowHideWindowToolbar(window, visible, false);
    if (err == noErr)
        err = shown;
    // Writes the state the window really has, so the preference gets a value on the first run too.
    SaveToolbarVisible();
    // Where the visibility is remembered, the user may show and hide it.
    if (err == noErr && toolbarVisibilityKey.length > 0) {
        ChangeWindowAttributes(window, kWindowToolbarButtonAttribute, 0);
        ChangeWindowAttributes(window, kWindowUnifiedTitleAndToolbarAttribute, 0);
    }
    SafeReleaseToolbar(toolbar); // the window holds it
    return err;
}

Boolean MyWindow::HasToolbar() {
    HIToolbarRef toolbar = nullptr;
    return MyGetWindowToolbar(window, toolbar);
}

Boolean MyWindow::IsToolbarVisible() {
    return IsWindowToolbarVisible(window);
}

// Does nothing when the window has no toolbar.
void MyWindow::SetToolbarDisplayMode(HIToolbarDisplayMode mode) {
    HIToolbarRef toolbar = nullptr;
    if (MyGetWindowToolbar(window, toolbar))
        HIToolbarSetDisplayMode(toolbar, mode);
}

void MyWindow::ShowHideToolbar(Boolean show, Boolean animate) {
    ShowHideWindowToolbar(window, show, animate);
    // Stores what the window reports afterwards and not the value asked for, so a refused change
    // is not recorded.
    SaveToolbarVisible();
}

void MyWindow::GetAllowedToolbarIdentifiers(CFMutableArrayRef list) {
    AppendAll(list, allowedToolbarIdentifiers);
}

void MyWindow::GetDefaultToolbarIdentifiers(CFMutableArrayRef list) {
    AppendAll(list, defaultToolbarIdentifiers);
}

void MyWindow::GetSelectableToolbarIdentifiers(CFMutableArrayRef list) {
    AppendAll(list, selectableToolbarIdentifiers);
}

// Builds for each item the command it would send and lets UpdateCommandStatus decide about
// enabling. The application is asked only when the window does not claim the command.
void MyWindow::UpdateToolbarItems() {
    HIToolbarRef toolbar = nullptr;
    CFArrayRef items = nullptr;
    if (MyGetWindowToolbar(window, toolbar) && HIToolbarCopyItems(toolbar, &items) == noErr &&
        items != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
            auto item = static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, i)));
            HICommandExtended command{};
            // Marks the command as coming from a toolbar item, so that the item passed as its
            // source below is what gets enabled or disabled, not a menu item.
            command.attributes = kCommandFromToolbarItem;
            HIToolbarItemGetCommandID(item, &command.commandID);
            command.source.control = reinterpret_cast<ControlRef>(item);
            // Commands no window claims are the application's; without its
            // hook (no application object yet) they are left as they are.
            if (!UpdateCommandStatus(command) && ToolbarCommandStatusHook != nullptr)
                ToolbarCommandStatusHook(command);
        }
        // The array is a copy made for the caller, so it has to be released here.
        CFRelease(items);
    }
    // Menus depend on the same commands, so they are refreshed too, even if the window has no
    // toolbar.
    InvalidateMenuEnabling(nullptr);
}

void MyWindow::ToolbarItemsChanged() {
    UpdateToolbarItems();
}

// Without a key nothing is stored, and InstallToolbar then starts with the toolbar visible.
void MyWindow::SaveToolbarVisible() {
    if (toolbarVisibilityKey.length > 0)
        SetAppPrefBoolean(toolbarVisibilityKey, kCFPreferencesCurrentApplication, IsToolbarVisible());
}

void MyWindow::DidActivate() {
    EditTextToolbarActivate(window);
}

void MyWindow::DidDeactivate() {
    // Puts the arrow back so that a cursor set while this window was active does not remain.
    SetArrowCursor();
    EditTextToolbarDeactivate(window);
}
