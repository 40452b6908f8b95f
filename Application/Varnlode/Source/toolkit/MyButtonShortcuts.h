// Keyboard shortcuts for the buttons of the windows that ask what to do with
// an existing item (replace, resume, overwrite): while Ctrl (the command key)
// is held, each button's title shows its key, and Ctrl with that key clicks
// the button. The titles and keys come from two numbered string tables whose
// entry n belongs to the control (signature, n); the shown form is the
// template of string table 1300, entry 1 (^1 the title, ^2 the key in upper
// case), cut at 255 bytes between whole characters. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/MacWindows.h"

enum : SInt32 {
    kButtonShortcutTemplateTable = 1300,
    kReplaceButtonTitlesTable = 1301,
    kReplaceButtonKeysTable = 1302,
    kOverwriteButtonTitlesTable = 1303,
    kOverwriteButtonKeysTable = 1304,
};

// One per window, in a MyNewPtr block; the window's owner keeps it from
// InstallButtonShortcuts to RemoveButtonShortcuts.
struct ButtonShortcutState {
    WindowRef window;
    SInt32 first; // controls (signature, first) to (signature, last)
    SInt32 last;
    OSType signature;
    SInt32 titleTable; // entry n: the normal title of control n
    SInt32 keyTable;   // entry n: the key of control n, UTF-8
    EventHandlerRef handler;
};

// Installs ButtonShortcutsHandler on the window's event target for the
// modifiers-changed key event and the Unicode-for-key text event, with a
// new record as its user data. On failure nothing is kept, `state` is nil
// and the error is answered (paramErr also before StartButtonShortcuts ran,
// or for a dead window); the window then works without shortcuts. A range
// whose last number is below its first installs and changes nothing.
OSStatus InstallButtonShortcuts(WindowRef window, SInt32 first, SInt32 last, OSType signature,
                                SInt32 titleTable, SInt32 keyTable, ButtonShortcutState*& state);
// Removes the handler and frees the record; `state` becomes nil. Nil does
// nothing. Called when the window closes.
void RemoveButtonShortcuts(ButtonShortcutState*& state);
// ('keyb', 4) retitles every control of the range that exists: the shortcut
// form while Ctrl is held, the normal title otherwise (handled). ('text', 2)
// whose raw key holds Ctrl and whose first character is a control's key
// clicks that control as a user would (a check box in its box part, any
// other kind in its button part, no modifiers) and is handled, even when the
// control is missing or cannot be clicked; any other key, and any other
// event, is not handled (eventNotHandledErr).
OSStatus ButtonShortcutsHandler(EventHandlerCallRef call, EventRef event, void* userData);
// The start-up procedure (module code -128): makes the handler's procedure.
OSStatus StartButtonShortcuts(SInt32& moduleCode);
// Registers StartButtonShortcuts with the start-up registry.
void RegisterButtonShortcutsStartup();
