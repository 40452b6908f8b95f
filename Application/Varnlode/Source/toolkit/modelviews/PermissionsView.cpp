/*
 * Two composite views for editing access rights: one shows a file mode as nine boxes, an octal
 * field and a symbolic text, the other an S3 access as a box and a popup. The controls themselves
 * hold the state, and the getters read it back from them. A click arrives as a toggle command and
 * the texts are rebuilt from the boxes, while typing in the octal field posts an event whose
 * handler sets the boxes from the text. Both paths end by telling the superview that the value
 * changed. The plain functions at the end find the object behind a view, and the classes must have
 * been registered by the startup procedure before such views can be made.
 */
#include "toolkit/modelviews/PermissionsView.h"

#include "CarbonCore/AlertSound.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "model/PermissionTexts.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"

#include <new>

namespace {

constexpr OSType kSignature = 'PERM';
constexpr SInt32 kContentID = 1000;
// The box for bit 8, the owner's read bit, is therefore 1009, just below the octal field's 1010.
constexpr SInt32 kFirstBoxID = 1001; // + bit, for bits 0 to 8
constexpr SInt32 kOctalID = 1010;
constexpr SInt32 kSymbolicID = 1011;
constexpr SInt32 kS3ChosenID = 1020;
constexpr SInt32 kS3PopupID = 1021;

HIObjectClassRef gPermissionsClass = nullptr;
HIObjectClassRef gS3Class = nullptr;

// Null when no such control exists; the callers test for that and skip the control, so a layout
// without it still works.
HIViewRef Find(HIViewRef root, SInt32 id) {
    HIViewRef found = nullptr;
    HIViewFindByID(root, HIViewID{kSignature, id}, &found);
    return found;
}

void SetText(HIViewRef root, SInt32 id, const SafeString& text) {
    if (HIViewRef control = Find(root, id))
        SetControlTextString(control, text);
}

// Posted, not sent, because the key filter runs before the field has taken the key: a handler
// called at once would still read the old text. The queue keeps its own reference, so ours is
// released here.
void PostOctalTextChanged(ControlRef control) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassPermissions, kEventPermissionsTextChanged, GetCurrentEventTime(), 0,
                    &event) != noErr)
        return;
    SetEventParamControlRef(event, kEventParamDirectObject, control);
    SetEventParamEventTarget(event, kEventParamPostTarget, GetControlEventTarget(control));
    PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    ReleaseEvent(event);
}

// Digits 0 to 7 while the text has room for them (or replace a selection),
// backspace and the arrows; anything else is refused with the alert sound.
// Keys held with the command key are the edit menu's (paste, cut, undo,
// select all): they pass, and a change they make goes through the
// validation procedure.
ControlKeyFilterResult OctalKeyFilter(ControlRef control, SInt16*, SInt16* charCode,
                                      EventModifiers* modifiers) {
    if (modifiers != nullptr && (*modifiers & cmdKey))
        return kControlKeyFilterPassKey;
    // A missing character counts as 0, which matches no accepted key and is refused.
    SInt16 c = charCode != nullptr ? *charCode : 0;
    bool accepted = false;
    if (c >= '0' && c <= '7') {
        CFStringRef text = HIViewCopyText(control);
        CFIndex length = text != nullptr ? CFStringGetLength(text) : 0;
        if (text != nullptr)
            CFRelease(text);
        // The length is the one before this key. With "75" in the field a third digit fits; with
        // "755" it passes only if it replaces a selection.
        accepted = length <= 2 || EditTextHasSelection(control);
    } else if (c == 8 || (c >= 0x1C && c <= 0x1F)) {
        accepted = true;
    }
    if (!accepted) {
        AlertSoundPlay();
        return kControlKeyFilterBlockKey;
    }
    PostOctalTextChanged(control);
    return kControlKeyFilterPassKey;
}

// After a paste, cut or drop: the first three characters, each a digit 0 to
// 7 (any other, line breaks and NULs included, becomes 7), with one alert
// sound when anything had to change.
void OctalValidation(ControlRef control) {
    CFStringRef text = HIViewCopyText(control);
    if (text == nullptr)
        return;
    CFIndex length = CFStringGetLength(text);
    // Three characters are all that is ever copied, so kept must not exceed the size of this
    // array.
    UniChar chars[3] = {};
    CFIndex kept = length < 3 ? length : 3;
    CFStringGetCharacters(text, CFRangeMake(0, kept), chars);
    CFRelease(text);
    // Too long a text counts as changed even if its first three characters are good digits.
    // Pasting "64x5" keeps "64x" and, as x is no digit, ends as "647".
    bool changed = length > 3;
    for (CFIndex i = 0; i < kept; ++i) {
        if (chars[i] < '0' || chars[i] > '7') {
            chars[i] = '7';
            changed = true;
        }
    }
    if (changed) {
        AlertSoundPlay();
        // The fourth byte stays zero and ends the string. The narrowing loses nothing, since each
        // kept character is a digit 0 to 7 by now.
        char digits[4] = {};
        for (CFIndex i = 0; i < kept; ++i)
            digits[i] = char(chars[i]);
        SetControlTextString(control, String255(digits));
    }
    // Posted even when nothing had to be corrected, because the paste or cut has itself changed
    // the text.
    PostOctalTextChanged(control);
}

// The nothrow form turns a failed allocation into memFullErr, so no exception passes through the
// toolbox's callback.
template <class T> OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) T;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus PermissionsViewsStartup(SInt32& component) {
    component = kPermissionsViewsComponent;
    // Both classes are registered before either result is looked at, so a failure of the first
    // does not keep the second from being registered. If both fail, the first error is returned.
    OSStatus err = RegisterHIViewSubclass(kPermissionsViewClassID, CFSTR("com.apple.hiview"),
                                          Construct<PermissionsView>, gPermissionsClass);
    OSStatus second = RegisterHIViewSubclass(kS3PermissionsViewClassID, CFSTR("com.apple.hiview"),
                                             Construct<S3PermissionsView>, gS3Class);
    return err != noErr ? err : second;
}

void PermissionsViewsShutdown() {
    UnregisterHIObjectClass(gPermissionsClass);
    UnregisterHIObjectClass(gS3Class);
}

// ('PERM', 1) to the superview, at once.
OSStatus SendValueChanged(HIViewRef view) {
    // The superview's handler has finished when this returns, so the controls must already show
    // the new value: the handler may read it through the getters. Without a superview nothing is
    // sent and the result is noErr. The event is released whether or not sending succeeded.
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassPermissions, kEventPermissionsValueChanged,
                               GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    err = SetEventParamControlRef(event, kEventParamDirectObject, view);
    HIViewRef super = HIViewGetSuperview(view);
    if (err == noErr && super != nullptr)
        err = SendEventToEventTarget(event, GetControlEventTarget(super));
    ReleaseEvent(event);
    return err;
}

// The class is checked at run time, so null or a view of another class gives null. T and classID
// must belong together, as the cast itself checks nothing.
template <class T> T* ObjectOf(HIViewRef view, CFStringRef classID) {
    if (view == nullptr)
        return nullptr;
    return static_cast<T*>(HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), classID));
}

} // namespace

// ---- PermissionsView ----

OSStatus PermissionsView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // The lookups below find their controls only once this has put the nib's content into the
    // view.
    err = AdoptNibContent(view, CFSTR("Permissions"), CFSTR("Permissions"), HIViewID{kSignature, kContentID});
    if (err != noErr)
        return err;
    // Without this the event posted by the key filter and the validation would not reach
    // HandleEvent.
    AddEventType(kEventClassPermissions, kEventPermissionsTextChanged);
    if (HIViewRef octal = Find(view, kOctalID)) {
        ControlKeyFilterUPP filter = OctalKeyFilter;
        SetControlData(octal, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof filter, &filter);
        ControlEditTextValidationUPP validate = OctalValidation;
        SetControlData(octal, kControlEditTextPart, kControlEditTextValidationProcTag, sizeof validate,
                       &validate);
    }
    ControlFontStyleRec monospace{};
    monospace.flags = kControlUseFontMask | kControlUseSizeMask;
    monospace.font = 4; // the monospaced family
    monospace.size = 10;
    for (SInt32 id : {kOctalID, kSymbolicID})
        if (HIViewRef control = Find(view, id))
            SetControlFontStyle(control, &monospace);
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Permissions"));
    // The boxes stand in a grid under column titles; screen readers hear
    // each by its place.
    static const CFStringRef kBoxNames[9] = {
        CFSTR("Others execute"), CFSTR("Others write"), CFSTR("Others read"),
        CFSTR("Group execute"),  CFSTR("Group write"),  CFSTR("Group read"),
        CFSTR("Owner execute"),  CFSTR("Owner write"),  CFSTR("Owner read")};
    // The names are indexed by bit, so their order must follow the bits: bit 5 is box 1006, "Group
    // read".
    for (SInt32 bit = 0; bit < 9; ++bit)
        if (HIViewRef box = Find(view, kFirstBoxID + bit))
            HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(box), 0,
                                                       CFSTR("AXTitle"), kBoxNames[bit]);
    SetPermissions(0);
    return noErr;
}

// Each box becomes 0 or 1, which also wipes any mixed mark, so SetMixedPermissions has to come
// after this. Mode 0644 has bits 8, 7, 5 and 2 set and checks boxes 1009, 1008, 1006 and 1003. The
// superview is not notified from here.
void PermissionsView::SetPermissions(UInt32 mode) {
    for (SInt32 bit = 0; bit < 9; ++bit)
        if (HIViewRef box = Find(view, kFirstBoxID + bit))
            SetControl32BitValue(box, PermissionBitIsSet(mode, bit) ? 1 : 0);
    SetText(view, kOctalID, PermissionsToOctalText(mode));
    SetText(view, kSymbolicID, PermissionsToSymbolicText(mode));
}

UInt32 PermissionsView::GetPermissions() {
    UInt32 mode = 0;
    for (SInt32 bit = 0; bit < 9; ++bit) {
        HIViewRef box = Find(view, kFirstBoxID + bit);
        // Only a value of 1 counts as set: a mixed box (2) reads as off here and is told apart by
        // GetMixedPermissions.
        SetPermissionBit(mode, bit, box != nullptr && GetControl32BitValue(box) == 1);
    }
    return mode;
}

// Marks the boxes in mask as mixed and leaves the others as they are; a mask of 0 changes nothing.
// The texts are emptied because no single mode describes a mix.
void PermissionsView::SetMixedPermissions(UInt32 mask) {
    for (SInt32 bit = 0; bit < 9; ++bit)
        if (PermissionBitIsSet(mask, bit))
            if (HIViewRef box = Find(view, kFirstBoxID + bit))
                SetControl32BitValue(box, 2);
    if (mask != 0) {
        SetText(view, kOctalID, String255(""));
        SetText(view, kSymbolicID, String255(""));
    }
}

UInt32 PermissionsView::GetMixedPermissions() {
    UInt32 mask = 0;
    for (SInt32 bit = 0; bit < 9; ++bit) {
        HIViewRef box = Find(view, kFirstBoxID + bit);
        SetPermissionBit(mask, bit, box != nullptr && GetControl32BitValue(box) == 2);
    }
    return mask;
}

void PermissionsView::PostValueChangedEvent() {
    OSStatus err = SendValueChanged(view);
    if (err != noErr)
        ReportFailure("PermissionsView.PostValueChangedEvent", err);
}

Boolean PermissionsView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID == kPermissionToggleCommand) {
        // The command's source is a union, and its control member is valid only when this flag is
        // set.
        if (command.attributes & kHICommandFromControl)
            HIViewSetEnabled(command.source.control, true);
        return true;
    }
    return MyHIView::UpdateCommandStatus(command);
}

Boolean PermissionsView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != kPermissionToggleCommand)
        return MyHIView::HandleCommand(command, modifiers, menuContext);
    // The boxes are the source here and both texts follow them. Boxes still mixed count as off in
    // the texts but keep their mark.
    UInt32 mode = GetPermissions();
    SetText(view, kOctalID, PermissionsToOctalText(mode));
    SetText(view, kSymbolicID, PermissionsToSymbolicText(mode));
    PostValueChangedEvent();
    return true;
}

OSStatus PermissionsView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) != kEventClassPermissions || GetEventKind(event) != kEventPermissionsTextChanged)
        return MyHIViewBase::HandleEvent(call, event);
    SafeStr<255> text;
    if (HIViewRef octal = Find(view, kOctalID))
        GetControlTextString(octal, text);
    // Taken before the padding, as it decides below which boxes may change.
    SInt32 typed = text.length;
    SafeStr<255> padded(text);
    // Zeros go on the right because the first digit typed is the owner's: "7" is read as "700",
    // not as "007".
    while (padded.length < 3)
        padded.Append("0");
    UInt32 read = 0;
    if (ParseOctalPermissionText(padded, read)) {
        // Only the triples whose digits were typed follow the text.
        for (SInt32 bit = 0; bit < 9; ++bit) {
            // With "75" typed, the text is read as "750": bits 8 to 6 are digit 0 and bits 5 to 3
            // digit 1, so both triples are set, while bits 2 to 0 are digit 2, not below 2, and
            // the others' boxes stay. An empty field changes no box.
            SInt32 digit = 2 - bit / 3; // 0 the owner's digit, 2 the others'
            if (digit < typed)
                if (HIViewRef box = Find(view, kFirstBoxID + bit))
                    SetControl32BitValue(box, PermissionBitIsSet(read, bit) ? 1 : 0);
        }
    }
    // Built from the boxes, not from the number read, so it includes the triples left alone. The
    // octal field is not rewritten, which would disturb the typing.
    SetText(view, kSymbolicID, PermissionsToSymbolicText(GetPermissions()));
    PostValueChangedEvent();
    return noErr;
}

// ---- S3PermissionsView ----

OSStatus S3PermissionsView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    err =
        AdoptNibContent(view, CFSTR("Permissions"), CFSTR("S3Permissions"), HIViewID{kSignature, kContentID});
    if (err != noErr)
        return err;
    if (HIViewRef box = Find(view, kS3ChosenID))
        SetControl32BitValue(box, 0);
    if (HIViewRef popup = Find(view, kS3PopupID)) {
        // Until an access is set the popup shows no choice at all.
        SetControl32BitMinimum(popup, 0);
        // Comes after the minimum is lowered, since a control's value is held within its range and
        // 0 would not stick otherwise.
        SetControl32BitValue(popup, 0);
    }
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Access"));
    return noErr;
}

// Index 0 means that no access is chosen: the box is cleared and the popup shows nothing. Any
// other index checks the box and becomes the popup's value.
void S3PermissionsView::SetACL(SInt32 index) {
    if (HIViewRef box = Find(view, kS3ChosenID))
        SetControl32BitValue(box, index != 0 ? 1 : 0);
    if (HIViewRef popup = Find(view, kS3PopupID))
        SetControl32BitValue(popup, index);
}

SInt32 S3PermissionsView::GetACL() {
    HIViewRef popup = Find(view, kS3PopupID);
    return popup != nullptr ? GetControl32BitValue(popup) : 0;
}

Boolean S3PermissionsView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID == kPermissionToggleCommand) {
        if (command.attributes & kHICommandFromControl)
            HIViewSetEnabled(command.source.control, true);
        return true;
    }
    return MyHIView::UpdateCommandStatus(command);
}

Boolean S3PermissionsView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != kPermissionToggleCommand)
        return MyHIView::HandleCommand(command, modifiers, menuContext);
    HIViewRef box = Find(view, kS3ChosenID), popup = Find(view, kS3PopupID);
    // Either control can send the command. Picking from the popup also checks the box, and
    // clicking the box while the popup is at 0 picks item 1. A click that clears the box checks it
    // again, so only SetACL(0) returns to no choice.
    if (box != nullptr && GetControl32BitValue(box) == 0)
        SetControl32BitValue(box, 1);
    if (popup != nullptr && GetControl32BitValue(popup) == 0)
        SetControl32BitValue(popup, 1);
    OSStatus err = SendValueChanged(view);
    // A superview that does not handle the event is no failure here.
    if (err != noErr && err != eventNotHandledErr)
        ReportFailure("S3PermissionsView.HandleCommand.PostValueChangedEvent", err);
    return true;
}

// ---- plain functions ----

UInt32 PermissionsViewGetPermissions(HIViewRef view) {
    auto* object = ObjectOf<PermissionsView>(view, kPermissionsViewClassID);
    return object != nullptr ? object->GetPermissions() : 0;
}
void PermissionsViewSetPermissions(HIViewRef view, UInt32 mode) {
    if (auto* object = ObjectOf<PermissionsView>(view, kPermissionsViewClassID))
        object->SetPermissions(mode);
}
UInt32 PermissionsViewGetMixed(HIViewRef view) {
    auto* object = ObjectOf<PermissionsView>(view, kPermissionsViewClassID);
    return object != nullptr ? object->GetMixedPermissions() : 0;
}
void PermissionsViewSetMixed(HIViewRef view, UInt32 mask) {
    if (auto* object = ObjectOf<PermissionsView>(view, kPermissionsViewClassID))
        object->SetMixedPermissions(mask);
}
SInt32 S3PermissionsViewGetACL(HIViewRef view) {
    auto* object = ObjectOf<S3PermissionsView>(view, kS3PermissionsViewClassID);
    // Null or a view of another class reads as 1, whereas GetACL gives 0 while nothing is chosen.
    return object != nullptr ? object->GetACL() : 1;
}
void S3PermissionsViewSetACL(HIViewRef view, SInt32 index) {
    if (auto* object = ObjectOf<S3PermissionsView>(view, kS3PermissionsViewClassID))
        object->SetACL(index);
}

// Only enters the procedures in the startup list; the classes exist once that list has been run.
void RegisterPermissionsViewsStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(PermissionsViewsStartup, PermissionsViewsShutdown);
}
