/*
 * Makes a toolbar item whose view is a pane holding one single-line text field, and gives windows
 * access to that field. The item's handler builds the view when the toolbar asks for it; from then
 * on the pane's handler lays the field out, and the field's handler deals with Tab, dropped text
 * and the drag ring. Typing and validation post events to the window that owns the field. The
 * window procedures find the field by its control ID each time and do nothing, or answer empty or
 * false, when the window has none.
 */
#include "toolkit/MyEditTextToolbarItem.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/Drag.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyToolbars.h"

#include <vector>

namespace {

constexpr OSType kDragHiliteTag = 'ADRG';

// The application's creator: the owner of the field's drag-hilite flag.
OSType Creator() {
    // Read from the bundle on the first call and kept, so the property is always written and read
    // under the same owner.
    static OSType creator = [] {
        UInt32 type = 0, signature = 0;
        CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &signature);
        return signature;
    }();
    return creator;
}

// A field without the property counts as not highlighted, because the flag starts as false.
Boolean DragHilite(ControlRef field) {
    Boolean on = false;
    GetControlProperty(field, Creator(), kDragHiliteTag, sizeof on, nullptr, &on);
    return on;
}

void SetDragHilite(ControlRef field, Boolean on) {
    SetControlProperty(field, Creator(), kDragHiliteTag, sizeof on, &on);
    // The ring is painted only while the field draws, so a changed flag needs a redraw to show.
    HIViewSetNeedsDisplay(field, true);
}

// Posts ('Etxt', kind) for the field to its window, after the key.
void PostToolbarFieldEvent(ControlRef field, EventKind kind, UInt32 modifiers) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassEditTextToolbarItem, kind, GetCurrentEventTime(), 0, &event) != noErr)
        return;
    SetEventParamControlRef(event, kEventParamDirectObject, field);
    SetEventParamUInt32(event, kEventParamKeyModifiers, modifiers);
    // The event goes to the window's target, not the field's, so a handler for it belongs on the
    // window.
    SetEventParamEventTarget(event, kEventParamPostTarget, GetWindowEventTarget(GetControlOwner(field)));
    PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    ReleaseEvent(event);
}

ControlRef ToolbarField(WindowRef window) {
    ControlRef field = nullptr;
    // The null test comes first, so a null window is never searched.
    if (window == nullptr || GetControlByID(window, &kEditTextToolbarFieldID, &field) != noErr)
        return nullptr;
    return field;
}

// The pane: at least 50 x 24, at most 32767 x 32; the field 14 narrower than
// the pane, 16 high, centred.
OSStatus PaneHandler(EventHandlerCallRef, EventRef event, void*) {
    ControlRef pane = GetEventParamControlRef(event, kEventParamDirectObject);
    switch (GetEventKind(event)) {
    case kEventControlGetSizeConstraints:
        SetEventParamHISize(event, kEventParamMinimumSize, HISize{50, 24});
        SetEventParamHISize(event, kEventParamMaximumSize, HISize{32767, 32});
        return noErr;
    case kEventControlBoundsChanged: {
        // Takes the pane's first subview to be the text field; another view added in front of it
        // would be resized instead.
        HIViewRef field = HIViewGetFirstSubview(pane);
        HIRect bounds{};
        HIViewGetBounds(pane, &bounds);
        // A pane of 100 x 32 gives a field of 86 x 16 at (7, 8).
        HIRect frame = CenterRectInRect(bounds, MakeCGRect(0, 0, bounds.size.width - 14, 16));
        HIViewSetFrame(field, &frame);
        return noErr;
    }
    default:
        return eventNotHandledErr;
    }
}

// Exactly one dragged item, and it offers text.
Boolean TakesDrag(DragRef drag) {
    UInt16 count = 0;
    DragItemRef item = 0;
    FlavorFlags flags = 0;
    // The order matters: the item reference fetched in the second step is needed by the third.
    // Items count from 1, and the flags themselves don't matter, only that the text flavour
    // exists.
    return CountDragItems(drag, &count) == noErr && count == 1 &&
           GetDragItemReferenceNumber(drag, 1, &item) == noErr &&
           GetFlavorFlags(drag, item, kFlavorTypeText, &flags) == noErr;
}

OSStatus FieldHandler(EventHandlerCallRef call, EventRef event, void* data) {
    // The field is its own user data, so one handler serves every field.
    auto field = static_cast<ControlRef>(data);
    // Event kinds are unique only within their class, so the keyboard is dealt with before the
    // switch on control kinds.
    if (GetEventClass(event) == kEventClassKeyboard) {
        char typed[8] = {};
        ByteCount size = 0;
        GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof typed - 1, &size, typed);
        // Everything but a single Tab is left to the field's normal key handling.
        if (size != 1 || typed[0] != '\t')
            return eventNotHandledErr;
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(GetControlOwner(field)), kHIViewWindowContentID, &content);
        // Tab moves the focus on through the window's content instead of going into the text. The
        // modifiers are passed along so that Shift can reverse the direction.
        HIViewAdvanceFocus(content, EventModifiers(GetEventParamUInt32(event, kEventParamKeyModifiers)));
        return noErr;
    }
    DragRef drag = GetEventParamDragRef(event, kEventParamDragRef);
    switch (GetEventKind(event)) {
    case kEventControlDragEnter: {
        Boolean accept = TakesDrag(drag);
        if (accept) {
            SetDragHilite(field, true);
            SetCopyArrowCursor();
        }
        // The answer travels in this parameter; the handler returns noErr for a refused drag as
        // well.
        SetEventParamBoolean(event, kEventParamControlWouldAcceptDrop, accept);
        return noErr;
    }
    case kEventControlDragWithin:
        return noErr;
    case kEventControlDragLeave:
        SetDragHilite(field, false);
        SetArrowCursor();
        return noErr;
    case kEventControlDragReceive: {
        DragItemRef item = 0;
        // Room for the dropped text; size goes in as that room and comes back as the number of
        // bytes used for the string.
        char bytes[2502];
        Size size = sizeof bytes;
        if (GetDragItemReferenceNumber(drag, 1, &item) == noErr &&
            GetFlavorData(drag, item, kFlavorTypeText, bytes, &size, 0) == noErr)
            SetControlTextString(field, SafeStr<2502>(std::string_view(bytes, size_t(size))));
        // Done even when the text could not be fetched, or the ring would stay on after the drag.
        SetDragHilite(field, false);
        return noErr;
    }
    case kEventControlDraw: {
        // The field paints itself first, so that the ring goes on top.
        OSStatus err = CallNextEventHandler(call, event);
        if (DragHilite(field)) {
            HIRect bounds{};
            HIViewGetBounds(field, &bounds);
            float grow = MyGetThemeMetric(kThemeMetricEditTextWhitespace);
            // A negative inset enlarges: with a metric of 3, a field of 86 x 16 gets a ring of 92
            // x 22.
            HIRect ring = MyCGRectInset(bounds, -grow, -grow);
            HIThemeDrawFocusRect(&ring, true, GetEventParamCGContext(event, kEventParamCGContextRef),
                                 kHIThemeOrientationNormal);
        }
        // The draw event counts as handled even if no other handler took it.
        return err == eventNotHandledErr ? OSStatus(noErr) : err;
    }
    default:
        return eventNotHandledErr;
    }
}

// The toolbar asks the item for its view: the pane with the field.
OSStatus ItemHandler(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) != kEventClassToolbarItem ||
        GetEventKind(event) != kEventToolbarItemCreateCustomView)
        return eventNotHandledErr;
    static const EventTypeSpec kPaneEvents[] = {{kEventClassControl, kEventControlGetSizeConstraints},
                                                {kEventClassControl, kEventControlBoundsChanged}};
    static const EventTypeSpec kFieldEvents[] = {
        {kEventClassControl, kEventControlDragEnter}, {kEventClassControl, kEventControlDragWithin},
        {kEventClassControl, kEventControlDragLeave}, {kEventClassControl, kEventControlDragReceive},
        {kEventClassControl, kEventControlDraw},      {kEventClassKeyboard, kEventRawKeyDown}};
    HIObjectRef paneObject = nullptr;
    // From here each step runs only while err is noErr, so the first failure skips the rest and
    // reaches the clean-up below.
    OSStatus err = HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, &paneObject);
    auto pane = reinterpret_cast<ControlRef>(paneObject);
    ControlRef field = nullptr;
    if (err == noErr) {
        HIRect frame = MakeCGRect(0, 0, 100, 32);
        // Set before PaneHandler is installed, since its layout needs the field, which is not in
        // the pane yet.
        HIViewSetFrame(pane, &frame);
        err = InstallEventHandler(GetControlEventTarget(pane), PaneHandler, std::size(kPaneEvents),
                                  kPaneEvents, nullptr, nullptr);
    }
    if (err == noErr)
        err = CreateEditUnicodeTextControl(nullptr, MakeCGRect(3, 8, 94, 16), nullptr, false, false, &field);
    if (err == noErr)
        err = SetControlID(field, &kEditTextToolbarFieldID);
    if (err == noErr) {
        // This filter and the validation below report to the window with the toolbar's own events,
        // unlike the pair that InstallEditTextFilters sets.
        ControlKeyFilterUPP filter = ToolbarTextKeyFilter;
        err =
            SetControlData(field, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof filter, &filter);
    }
    if (err == noErr) {
        ControlEditTextValidationUPP validate = EditTextValidate;
        err = SetControlData(field, kControlEditTextPart, kControlEditTextValidationProcTag, sizeof validate,
                             &validate);
    }
    if (err == noErr) {
        Boolean single = true;
        err = SetControlData(field, kControlEditTextPart, kControlEditTextSingleLineTag, sizeof single,
                             &single);
    }
    if (err == noErr)
        err = SetControlDragTrackingEnabled(field, true);
    if (err == noErr) {
        // Starts the flag as off, so the property exists before the first draw asks for it.
        Boolean off = false;
        err = SetControlProperty(field, Creator(), kDragHiliteTag, sizeof off, &off);
    }
    if (err == noErr)
        err = InstallEventHandler(GetControlEventTarget(field), FieldHandler, std::size(kFieldEvents),
                                  kFieldEvents, field, nullptr);
    if (err == noErr)
        err = HIViewAddSubview(pane, field);
    if (err != noErr) {
        // A field that never got into the pane does not go away with it and needs a release of its
        // own.
        if (field != nullptr && HIViewGetSuperview(field) == nullptr)
            CFRelease(field);
        if (pane != nullptr)
            CFRelease(pane);
        return err;
    }
    HIViewSetVisible(field, true);
    HIViewSetVisible(pane, true);
    // The pane is handed to the toolbar through the event, and its status is the handler's answer.
    return SetEventParamControlRef(event, kEventParamControlRef, pane);
}

} // namespace

OSStatus CreateEditTextToolbarItem(CFDictionaryRef descriptions, HIToolbarItemRef& item) {
    HIToolbarItemRef made = nullptr;
    OSStatus err = CreateToolbarItem(String255(kEditTextToolbarItemIdentifier), descriptions, made);
    if (err != noErr)
        return err;
    static const EventTypeSpec kViewEvent = {kEventClassToolbarItem, kEventToolbarItemCreateCustomView};
    // The view is not built here but in ItemHandler, when the toolbar asks for it.
    err = InstallEventHandler(HIObjectGetEventTarget(reinterpret_cast<HIObjectRef>(made)), ItemHandler, 1,
                              &kViewEvent, nullptr, nullptr);
    if (err != noErr) {
        CFRelease(made);
        return err;
    }
    // Written only on success; after an error the caller's variable is as it was.
    item = made;
    return noErr;
}

void EditTextToolbarSetText(WindowRef window, const SafeString& text) {
    if (ControlRef field = ToolbarField(window)) {
        SetControlTextString(field, text);
        HIViewSetNeedsDisplay(field, true);
    }
}

void EditTextToolbarGetText(WindowRef window, SafeString& text) {
    // Cleared first, so a window without the field gives an empty text.
    text.length = 0;
    if (ControlRef field = ToolbarField(window))
        GetControlTextString(field, text);
}

Boolean EditTextToolbarExists(WindowRef window) {
    return ToolbarField(window) != nullptr;
}

void EditTextToolbarActivate(WindowRef window) {
    if (ControlRef field = ToolbarField(window))
        ActivateControl(field);
}

void EditTextToolbarDeactivate(WindowRef window) {
    if (ControlRef field = ToolbarField(window))
        DeactivateControl(field);
}

void EditTextToolbarFocus(WindowRef window) {
    ControlRef field = ToolbarField(window);
    if (field == nullptr)
        return;
    ControlRef focus = nullptr;
    // Asking for the focus again when the field already has it selects its whole text, ready to be
    // typed over; otherwise the field just receives the focus.
    if (GetKeyboardFocus(window, &focus) == noErr && focus == field) {
        ControlEditTextSelectionRec all{0, 32767};
        SetControlData(field, kControlEditTextPart, kControlEditTextSelectionTag, sizeof all, &all);
    } else {
        SetKeyboardFocus(window, field, kControlEditTextPart);
    }
}

ControlKeyFilterResult ToolbarTextKeyFilter(ControlRef control, SInt16*, SInt16* charCode,
                                            EventModifiers* modifiers) {
    // Return and Enter are blocked so that they don't reach the text; the window gets an event
    // with the modifiers instead, and those count as 0 when the pointer is null.
    if (charCode != nullptr && (*charCode == 13 || *charCode == 3)) {
        PostToolbarFieldEvent(control, kEventEditTextReturn, modifiers != nullptr ? *modifiers : 0);
        return kControlKeyFilterBlockKey;
    }
    // Posted before the key takes effect, but handled from the queue afterwards, when the text has
    // changed.
    PostToolbarFieldEvent(control, kEventEditTextChanged, 0);
    return kControlKeyFilterPassKey;
}

void EditTextValidate(ControlRef control) {
    // There is no single-line test here, because ItemHandler makes the field single-line. The
    // breaks must be gone before the event is posted, so that its receiver reads the joined text.
    JoinLinesWithHyphens(control);
    PostToolbarFieldEvent(control, kEventEditTextChanged, 0);
}

OSStatus EditTextToolbarStartup(SInt32& component) {
    // There is nothing to prepare; startup only names the module to the caller and cannot fail.
    component = kEditTextToolbarModuleCode;
    return noErr;
}

void EditTextToolbarShutdown() {}

void RegisterEditTextToolbarStartup() {
    RegisterStartupShutdown(EditTextToolbarStartup, EditTextToolbarShutdown);
}
