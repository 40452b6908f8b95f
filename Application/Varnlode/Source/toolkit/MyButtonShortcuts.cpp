/*
 * Gives a window's controls Ctrl shortcuts through one event handler and a per-window record. A
 * modifier change rebuilds the titles from the string tables, with or without the key; a typed
 * character is looked up in the key table and its control is clicked. StartButtonShortcuts must
 * run before the first install, because it makes the handler procedure that all windows share. The
 * record is the handler's user data, so it has to outlive the handler.
 */
#include "toolkit/MyButtonShortcuts.h"

#include "HIToolbox/HIView.h"
#include "core/MyMemory.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MyTextEncodings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyEventRecords.h"

namespace {

constexpr SInt32 kButtonShortcutsModule = -128;

// Nil until StartButtonShortcuts runs; after that each installed window uses this one procedure.
EventHandlerUPP gShortcutsHandlerUPP = nullptr;

void SetTitle(ControlRef control, const SafeString& title) {
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(title, text);
    if (text == nullptr)
        return;
    HIViewSetText(control, text);
    CFRelease(text);
}

// The whole key upper-cased, for a key may be any character ("é" shows "É").
String255 UpperCased(const SafeString& key) {
    // Starts as the key unchanged, so a failed string creation still gives a usable label.
    String255 upper(key);
    CFMutableStringRef text = nullptr;
    CFStringCreateMutableFromString(key, text);
    if (text == nullptr)
        return upper;
    CFStringUppercase(text, nullptr);
    CFStringToPascalString(text, upper);
    CFRelease(text);
    return upper;
}

// The title shown while Ctrl is held. A long title is cut at 255 bytes
// between whole characters, never inside one.
String255 ShortcutTitle(const SafeString& title, const SafeString& key) {
    // Filled in the roomier String2502 first, since title, key and template together may pass 255
    // bytes. "Skip" with key "s" becomes "Skip (Ctrl+S)".
    String2502 shown;
    ReplaceParameters2(shown, GetTableString(kButtonShortcutTemplateTable, 1), title, UpperCased(key));
    String255 cut;
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(shown, text);
    if (text == nullptr)
        return String255(shown);
    CFStringToPascalString(text, cut);
    CFRelease(text);
    return cut;
}

void SetShortcutTitles(const ButtonShortcutState& state, Boolean command) {
    for (SInt32 n = state.first; n <= state.last; ++n) {
        ControlID id{state.signature, n};
        ControlRef control = nullptr;
        // A number without a control is skipped and the rest are still retitled.
        if (GetControlByID(state.window, &id, &control) != noErr || control == nullptr)
            continue;
        // Taken from the table and not from the control's present text, so repeated modifier
        // events cannot stack one "(Ctrl+S)" on another.
        String255 title = GetTableString(state.titleTable, n);
        if (command)
            title = ShortcutTitle(title, GetTableString(state.keyTable, n));
        SetTitle(control, title);
    }
}

OSStatus ShowButtonShortcutTitles(const ButtonShortcutState& state, EventRef event) {
    SetShortcutTitles(state, IsCommandKey(UInt16(GetEventParamUInt32(event, kEventParamKeyModifiers))));
    return noErr;
}

OSStatus ClickMatchingControl(const ButtonShortcutState& state, const SafeString& typed) {
    for (SInt32 n = state.first; n <= state.last; ++n) {
        // The first equal entry wins: if two controls shared a key, the lower number would be
        // clicked.
        if (!(GetTableString(state.keyTable, n) == typed))
            continue;
        ControlID id{state.signature, n};
        ControlRef control = nullptr;
        ControlKind kind{};
        // The key is this window's even when its control is missing.
        if (GetControlByID(state.window, &id, &control) != noErr || control == nullptr ||
            GetControlKind(control, &kind) != noErr)
            return noErr;
        ControlPartCode part = kControlButtonPart;
        if (kind.signature == kControlKindSignatureApple && kind.kind == kControlKindCheckBox)
            part = kControlCheckBoxPart;
        // The result is dropped on purpose of the contract: a disabled control's key still counts
        // as handled and does not travel on.
        HIViewSimulateClick(control, part, 0, nullptr);
        return noErr;
    }
    return eventNotHandledErr;
}

OSStatus ClickButtonForShortcut(const ButtonShortcutState& state, EventRef event) {
    // The modifiers are read from the raw key event carried inside the text event.
    EventRef key = GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent);
    if (key == nullptr || !IsCommandKey(UInt16(GetEventParamUInt32(key, kEventParamKeyModifiers))))
        return eventNotHandledErr; // typing goes on as usual
    UniChar* text = nullptr;
    UInt32 count = 0;
    if (GetEventParamUnicodeText(event, kEventParamTextInputSendText, text, count) != noErr)
        return eventNotHandledErr;
    // Half of a surrogate pair encodes to bytes no key entry holds, so it
    // matches nothing.
    OSStatus result =
        count > 0 ? ClickMatchingControl(state, UTF8FromCodePoint(text[0])) : eventNotHandledErr;
    // The text block belongs to this function once the call above succeeds, so it is freed whether
    // or not a control matched.
    MyDisposePtr(text);
    return result;
}

} // namespace

OSStatus ButtonShortcutsHandler(EventHandlerCallRef, EventRef event, void* userData) {
    const auto* state = static_cast<const ButtonShortcutState*>(userData);
    if (state == nullptr)
        return eventNotHandledErr;
    EventClass eventClass = GetEventClass(event);
    EventKind kind = GetEventKind(event);
    if (eventClass == kEventClassKeyboard && kind == kEventRawKeyModifiersChanged)
        return ShowButtonShortcutTitles(*state, event);
    if (eventClass == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent)
        return ClickButtonForShortcut(*state, event);
    return eventNotHandledErr;
}

OSStatus InstallButtonShortcuts(WindowRef window, SInt32 first, SInt32 last, OSType signature,
                                SInt32 titleTable, SInt32 keyTable, ButtonShortcutState*& state) {
    static const EventTypeSpec kEvents[] = {
        {kEventClassKeyboard, kEventRawKeyModifiersChanged},
        {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
    };
    // Cleared before anything can fail, so each error return leaves the caller with nil.
    state = nullptr;
    ButtonShortcutState* made = nullptr;
    OSStatus err = MyNewPtrClear(sizeof(ButtonShortcutState), made);
    if (err != noErr)
        return err;
    *made = ButtonShortcutState{window, first, last, signature, titleTable, keyTable, nullptr};
    err = InstallEventHandler(GetWindowEventTarget(window), gShortcutsHandlerUPP, std::size(kEvents), kEvents,
                              made, &made->handler);
    if (err != noErr) {
        MyDisposePtr(made);
        return err;
    }
    // The longer titles shown while Ctrl is held are shown once now: a
    // window laid out from its texts widens its buttons for them before it
    // opens, so holding Ctrl never cuts a title nor moves a button.
    SetShortcutTitles(*made, true);
    // The plain pass must come second, as the last titles set are the ones the window opens with.
    SetShortcutTitles(*made, false);
    state = made;
    return noErr;
}

void RemoveButtonShortcuts(ButtonShortcutState*& state) {
    if (state == nullptr)
        return;
    // The handler goes first: its user data is the record, which must not be freed while events
    // can still reach it.
    if (state->handler != nullptr)
        RemoveEventHandler(state->handler);
    MyDisposePtr(state);
}

OSStatus StartButtonShortcuts(SInt32& moduleCode) {
    moduleCode = kButtonShortcutsModule;
    gShortcutsHandlerUPP = NewEventHandlerUPP(ButtonShortcutsHandler);
    return noErr;
}

void RegisterButtonShortcutsStartup() {
    // No shutdown procedure is registered.
    RegisterStartupShutdown(StartButtonShortcuts, nullptr);
}
