/*
 * Builds a toolbar item whose custom view is a plain container around one completing text field,
 * and gives the window functions to reach that field. The toolbar asks for the view by an event;
 * the handler then builds container and field and installs itself on the container too, where it
 * answers size queries and lays the field out again when the bounds change. No pointer to the
 * field is stored: the window functions find it by its control ID on each call, so they cope with
 * a window whose toolbar has none.
 */
#include "toolkit/AddressToolbarItem.h"

#include "HIToolbox/HIObject.h"
#include "core/MyCFBasics.h"
#include "toolkit/AutoCompleteEditText.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyToolbars.h"

#include <algorithm>
#include <cmath>

namespace {

// The program's own metric of the item's height.
constexpr ThemeMetric kAddressItemHeightMetric = 1025;

// The theme may make the item taller, but 24 is the floor, which leaves room for the field's fixed
// height of 16.
CGFloat ItemHeight() {
    return std::max(24.0f, MyGetThemeMetric(kAddressItemHeightMetric));
}

// Minimum and maximum height are equal, so only the width can vary; the huge maximum lets the item
// stretch as far as the toolbar allows.
OSStatus AddressItemSizeConstraints(EventRef event) {
    SetEventParamHISize(event, kEventParamMinimumSize, HISize{50, ItemHeight()});
    SetEventParamHISize(event, kEventParamMaximumSize, HISize{2147483648.0, ItemHeight()});
    return noErr;
}

// Centres the field with 14 points less width than the container. A container of 300 by 24 at
// origin 0 gives a field 286 wide at x = 7, y = 4. Rounding keeps the origin on whole points: a
// height of 25 gives 4.5, which becomes 5. The field must be the container's first subview.
OSStatus AddressItemBoundsChanged(EventRef event) {
    HIViewRef container = GetEventParamControlRef(event, kEventParamDirectObject);
    HIViewRef field = HIViewGetFirstSubview(container);
    HIRect bounds{};
    HIViewGetBounds(container, &bounds);
    HIRect frame = MakeCGRect(0, 0, bounds.size.width - 14, 16);
    frame.origin.x = std::round(bounds.origin.x + (bounds.size.width - frame.size.width) / 2);
    frame.origin.y = std::round(bounds.origin.y + (bounds.size.height - frame.size.height) / 2);
    return HIViewSetFrame(field, &frame);
}

OSStatus AddressItemEventHandler(EventHandlerCallRef, EventRef event, void* item);

// Each step runs only while err is noErr, so the first failure falls through to the single cleanup
// below. The view is handed to the toolbar through the event's parameter.
OSStatus CreateAddressItemView(HIToolbarItemRef item, EventRef event) {
    HIViewRef container = nullptr;
    OSStatus err = CreatePlainHIView(container);
    if (err != noErr)
        return err;
    HIViewRef field = nullptr;
    // The container must allow subviews before the field can be added to it.
    err = HIViewChangeFeatures(container, kHIViewFeatureAllowsSubviews, 0);
    static const EventTypeSpec kContainerEvents[] = {{kEventClassControl, kEventControlGetSizeConstraints},
                                                     {kEventClassControl, kEventControlBoundsChanged}};
    // The user data is null because the two control events never use it; only the toolbar item's
    // event needs the item.
    if (err == noErr)
        err = InstallEventHandler(GetControlEventTarget(container), AddressItemEventHandler,
                                  std::size(kContainerEvents), kContainerEvents, nullptr, nullptr);
    if (err == noErr)
        err = CreateAutoCompleteEditText(field);
    if (err == noErr) {
        GetAutoCompleteEditText(field)->SetConsumeReturn(true);
        err = SetControlID(field, &kAddressFieldID);
    }
    if (err == noErr) {
        CFStringRef label = nullptr;
        err = HIToolbarItemCopyLabel(item, &label);
        if (err == noErr) {
            err = HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(field), 0,
                                                             CFSTR("AXTitle"), label);
            SafeCFRelease(label);
        }
    }
    // The container stays an unnamed group, which screen readers pass over;
    // the field is what they announce.
    if (err == noErr)
        err = HIViewAddSubview(container, field);
    if (err != noErr) {
        // A field that never got into the container is not released along with it, so it needs a
        // release of its own.
        if (field != nullptr && HIViewGetSuperview(field) == nullptr)
            CFRelease(field);
        CFRelease(container);
        return err;
    }
    HIViewSetVisible(container, true);
    HIViewSetVisible(field, true);
    HIRect frame = MakeCGRect(0, 0, 100, ItemHeight());
    // Comes after the field was added: the change of bounds reaches the handler above, which
    // places the first subview.
    HIViewSetFrame(container, &frame);
    return SetEventParamControlRef(event, kEventParamControlRef, container);
}

// Serves two targets, the toolbar item and the container; class and kind together tell which event
// came. Anything else is left to the next handler.
OSStatus AddressItemEventHandler(EventHandlerCallRef, EventRef event, void* item) {
    EventClass cls = GetEventClass(event);
    EventKind kind = GetEventKind(event);
    if (cls == kEventClassToolbarItem && kind == kEventToolbarItemCreateCustomView)
        return CreateAddressItemView(static_cast<HIToolbarItemRef>(item), event);
    if (cls == kEventClassControl && kind == kEventControlGetSizeConstraints)
        return AddressItemSizeConstraints(event);
    if (cls == kEventClassControl && kind == kEventControlBoundsChanged)
        return AddressItemBoundsChanged(event);
    return eventNotHandledErr;
}

// Null stands for both a missing window and a window without the field, which lets the callers
// below make one test.
ControlRef Field(WindowRef window) {
    ControlRef field = nullptr;
    if (window == nullptr || GetControlByID(window, &kAddressFieldID, &field) != noErr)
        return nullptr;
    return field;
}

} // namespace

OSStatus CreateAddressToolbarItem(CFDictionaryRef descriptions, HIToolbarItemRef& item) {
    HIToolbarItemRef made = nullptr;
    OSStatus err = CreateToolbarItem(String255(kAddressToolbarItemIdentifier), descriptions, made);
    if (err != noErr)
        return err;
    static const EventTypeSpec kViewEvent = {kEventClassToolbarItem, kEventToolbarItemCreateCustomView};
    // The item itself is passed as user data, so that the handler can read its label when the view
    // is made.
    err = InstallEventHandler(HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(made)),
                              AddressItemEventHandler, 1, &kViewEvent, made, nullptr);
    if (err != noErr) {
        CFRelease(made);
        return err;
    }
    // The caller's variable is set only on success; on failure the item is already released and
    // the variable untouched.
    item = made;
    return noErr;
}

OSStatus GetAddressField(WindowRef window, ControlRef& field) {
    // Cleared first, so that a failed lookup does not leave an old reference in the caller's
    // variable.
    field = nullptr;
    return GetControlByID(window, &kAddressFieldID, &field);
}

CFStringRef CopyAddressFieldText(WindowRef window) {
    ControlRef field = Field(window);
    CFStringRef text = field != nullptr ? AutoCompleteEditTextCopyText(field) : nullptr;
    // Both branches give a string the caller owns, so it is released the same way whether or not
    // there is a field.
    return text != nullptr ? text : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
}

void SetAddressFieldText(WindowRef window, CFStringRef text) {
    if (ControlRef field = Field(window))
        AutoCompleteEditTextSetText(field, text);
}

Boolean HasAddressField(WindowRef window) {
    return Field(window) != nullptr;
}

void FocusAddressField(WindowRef window) {
    ControlRef field = Field(window);
    if (field == nullptr)
        return;
    ControlRef focus = nullptr;
    // Focus is moved only when it is known to be elsewhere; the text is selected in either case.
    if (GetKeyboardFocus(window, &focus) == noErr && focus != field)
        SetKeyboardFocus(window, field, kControlFocusNextPart);
    SelectAllEditText(field);
}

void SetAddressFieldCache(WindowRef window, CFDictionaryRef cache, AutoCompleteMatchProc match,
                          AutoCompleteOrderProc order) {
    if (ControlRef field = Field(window))
        AutoCompleteEditTextSetCache(field, cache, match, order);
}

void SetAddressFieldFontID(WindowRef window, ThemeFontID id) {
    if (ControlRef field = Field(window))
        AutoCompleteEditTextSetFontID(field, id);
}

Boolean IsAddressField(WindowRef window, ControlRef control) {
    ControlRef field = Field(window);
    // The null test keeps a null control from matching a window that has no field.
    return field != nullptr && field == control;
}
