/*
 * Makes toolbar items from a dictionary and builds an item's segmented view only when the toolbar
 * asks for it. CreateWindowToolbarItem labels the item and installs CreateSegmentedToolbarView on
 * it, with the item's own description as user data. When the toolbar's event arrives, that handler
 * builds the view and tags it with the signature and the "ViewID" number. FindSegmentedToolbarView
 * looks the view up by the same pair, so each "ViewID" should be used once within a window.
 */
#include "browser/WindowToolbarItems.h"

#include "browser/PaneUtilities.h"
#include "browser/VarnlodeWindow.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MySegmentedView.h"

namespace {

// Set from startup to shutdown; outside that span CreateWindowToolbarItem passes the plain
// function instead.
EventHandlerUPP gCreateViewUPP = nullptr;

// Answers the toolbar's request for a custom view. "Segments" and "ViewID" are read before the
// view is made, so a description lacking either fails with nothing to clean up.
OSStatus CreateSegmentedToolbarView(EventHandlerCallRef, EventRef event, void* userData) {
    if (GetEventClass(event) != kEventClassToolbarItem ||
        GetEventKind(event) != kEventToolbarItemCreateCustomView)
        return eventNotHandledErr;
    auto description = static_cast<CFDictionaryRef>(userData);
    CFArrayRef segments = nullptr;
    SInt32 viewID = 0;
    OSStatus err = MyCFDictionaryGetArray(description, String255("Segments"), segments);
    if (err == noErr)
        err = MyCFDictionaryGetSInt32(description, String255("ViewID"), viewID);
    HIViewRef view = nullptr;
    if (err == noErr)
        err = SegmentedViewCreate(view);
    if (err != noErr)
        return err;
    UInt32 count = UInt32(CFArrayGetCount(segments));
    SegmentedViewSetSegmentCount(view, count);
    // Segments count from 1 and array elements from 0: element 0 describes segment 1. One segment
    // without a command or contents fails the whole view.
    for (UInt32 i = 1; i <= count && err == noErr; i++) {
        CFDictionaryRef segment = nullptr;
        CFStringRef command = nullptr, contents = nullptr;
        err = MyCFArrayGetDictionary(segments, CFIndex(i - 1), segment);
        if (err == noErr)
            err = MyCFDictionaryGetCFString(segment, String255("CommandID"), command);
        if (err == noErr)
            err = MyCFDictionaryGetCFString(segment, String255("Contents"), contents);
        if (err != noErr)
            break;
        // Longer command texts use their first four characters.
        SegmentedViewSetSegmentCommand(view, i, CFStringToFourCharCode(command));
        SegmentedViewSetSegmentContent(view, i, contents);
        CFStringRef label = nullptr;
        // The label is optional, so its lookup result stays out of err and a segment without one
        // still counts as good.
        if (MyCFDictionaryGetCFString(segment, String255("Label"), label) == noErr) {
            CFStringRef name = CopyLocalizedText(label);
            HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), i,
                                                       CFSTR("AXTitle"), name);
            CFRelease(name);
        }
    }
    Boolean radio = false;
    // Without this key the view keeps its own default behavior.
    if (err == noErr && MyCFDictionaryGetBoolean(description, String255("BehaviorRadio"), radio) == noErr)
        SegmentedViewSetTracksSelection(view, radio);
    SInt32 selected = 0;
    if (err == noErr && MyCFDictionaryGetSInt32(description, String255("SelectedSegment"), selected) == noErr)
        SegmentedViewSelectSegment(view, UInt32(selected));
    // The control ID is what lets the window find this view again later.
    if (err == noErr) {
        ControlID id{kSegmentedToolbarViewSignature, viewID};
        err = SetControlID(view, &id);
    }
    // Measured only now, because the ideal size depends on the segments and contents set above.
    // The frame starts at the origin, as placing the view is up to the toolbar.
    if (err == noErr) {
        HISize ideal{};
        SegmentedViewGetIdealSize(view, ideal);
        HIRect frame{{0, 0}, ideal};
        HIViewSetFrame(view, &frame);
        // A new HIView starts out hidden.
        HIViewSetVisible(view, true);
        // The toolbar takes the view from this event parameter, so failing to set it counts as
        // failing to make the view.
        err = SetEventParamControlRef(event, kEventParamControlRef, view);
    }
    // Every failure after the view was created ends up here, so no half-built view is left behind.
    if (err != noErr)
        CFRelease(view);
    return err;
}

} // namespace

// Leaves `item` untouched on failure. The item made on the way is released then, so the caller
// owns something only on noErr.
OSStatus CreateWindowToolbarItem(const SafeString& identifier, CFDictionaryRef items,
                                 HIToolbarItemRef& item) {
    CFStringRef name = nullptr;
    MyCFStringCreateWithPascalString(identifier, name);
    if (name == nullptr || items == nullptr) {
        SafeCFRelease(name);
        return coreFoundationUnknownErr;
    }
    // What the description does not name is the toolkit's to make.
    CFTypeRef described = CFDictionaryGetValue(items, name);
    // This raw lookup tells an identifier that is absent from one whose value is no dictionary:
    // the first is not handled here, the second fails in the typed lookup below.
    if (described == nullptr) {
        CFRelease(name);
        return eventNotHandledErr;
    }
    HIToolbarItemRef made = nullptr;
    OSStatus err = HIToolbarItemCreate(name, 0, &made);
    CFRelease(name);
    if (err != noErr)
        return err;
    CFDictionaryRef description = nullptr;
    CFStringRef label = nullptr, help = nullptr;
    err = MyCFDictionaryGetDictionary(items, identifier, description);
    if (err == noErr)
        err = MyCFDictionaryGetCFString(description, String255("Label"), label);
    if (err == noErr) {
        CFStringRef localized = CopyLocalizedText(label);
        err = HIToolbarItemSetLabel(made, localized);
        CFRelease(localized);
    }
    // A missing help text is no error, but a failure to set one that is present fails the item.
    if (err == noErr && MyCFDictionaryGetCFString(description, String255("HelpText"), help) == noErr) {
        CFStringRef localized = CopyLocalizedText(help);
        err = HIToolbarItemSetHelpText(made, localized, nullptr);
        CFRelease(localized);
    }
    if (err == noErr)
        err = HIToolbarItemSetCommandID(made, kViewToolbarItemCommand);
    static const EventTypeSpec kCreateView = {kEventClassToolbarItem, kEventToolbarItemCreateCustomView};
    // The description lives as long as the window's toolbar description.
    if (err == noErr)
        err = InstallEventHandler(HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(made)),
                                  gCreateViewUPP != nullptr ? gCreateViewUPP : CreateSegmentedToolbarView, 1,
                                  &kCreateView, const_cast<void*>(static_cast<const void*>(description)),
                                  nullptr);
    if (err != noErr) {
        CFRelease(made);
        return err;
    }
    item = made;
    return noErr;
}

// Also gives nil while the toolbar has not yet asked for the item's view, because the view does
// not exist before that.
HIViewRef FindSegmentedToolbarView(WindowRef window, CFDictionaryRef items, const SafeString& identifier) {
    CFDictionaryRef description = nullptr;
    SInt32 viewID = 0;
    if (items == nullptr || MyCFDictionaryGetDictionary(items, identifier, description) != noErr ||
        MyCFDictionaryGetSInt32(description, String255("ViewID"), viewID) != noErr)
        return nullptr;
    ControlID id{kSegmentedToolbarViewSignature, viewID};
    ControlRef view = nullptr;
    return GetControlByID(window, &id, &view) == noErr ? view : nullptr;
}

OSStatus ToolbarItemsStartup(SInt32& component) {
    component = kToolbarItemsModule;
    gCreateViewUPP = NewEventHandlerUPP(CreateSegmentedToolbarView);
    return noErr;
}

void ToolbarItemsShutdown() {
    DisposeEventHandlerUPP(gCreateViewUPP);
    gCreateViewUPP = nullptr;
}

void RegisterToolbarItemsStartup() {
    RegisterSegmentedViewStartup();
    RegisterStartupShutdown(ToolbarItemsStartup, ToolbarItemsShutdown);
}
