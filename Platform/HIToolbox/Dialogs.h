// Standard alerts: a message, an explanation and up to three buttons, run
// application-modally (the desktop's own message box, buttons in the
// desktop's order) or shown as a sheet of a window.
//
// A sheet alert is a window of this toolbox: its buttons are push buttons
// with the commands 'ok  ' (default, item 1), 'not!' (cancel, item 2) and
// 'othr' (other, item 3), so handlers on the sheet's window hear their hits
// ('cntl', 1) and their commands go to the notify target. Return presses the
// default button, Escape and Ctrl+. the cancel button.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/MacWindows.h"

using DialogRef = struct OpaqueDialogPtr*;
using DialogItemIndex = UInt16;
using AlertType = SInt16;
using ModalFilterUPP = void*;

enum : AlertType {
    kAlertStopAlert = 0,
    kAlertNoteAlert = 1,
    kAlertCautionAlert = 2,
    kAlertPlainAlert = 3,
};

enum : DialogItemIndex {
    kAlertStdAlertOKButton = 1,
    kAlertStdAlertCancelButton = 2,
    kAlertStdAlertOtherButton = 3,
};

enum : UInt16 {
    kWindowDefaultPosition = 0,
    kWindowAlertPositionMainScreen = 0x300A,
    kWindowAlertPositionParentWindow = 0xB00A,
    kWindowAlertPositionParentWindowScreen = 0x700A,
};

enum : UInt32 { kStdCFStringAlertVersionOne = 1 };

enum : UInt32 {
    kHICommandOK = 'ok  ',
    kHICommandCancel = 'not!',
    kHICommandOther = 'othr',
};

struct AlertStdCFStringAlertParamRec {
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText;
    CFStringRef cancelText;
    CFStringRef otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
    OptionBits flags;
};

// Defaults: movable, no help, "OK" as the default button (item 1), no other
// buttons, the alert position on the main screen.
OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec* params, UInt32 version);
// The texts are copied; paramErr for an unknown kind or version, or no error
// text.
OSStatus CreateStandardAlert(AlertType type, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* params, DialogRef* outAlert);
// Runs the alert to its end in a nested loop on the main fiber, then
// disposes of it. errAlreadyInModalLoop off the main fiber (the alert is
// disposed of all the same); without a display (no GUI application) its
// texts go to standard error and it answers unimpErr.
OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP filter, DialogItemIndex* outItemHit);
// A sheet alert whose commands go to `notifyTarget` (its parent's target).
// Without a display: as RunStandardAlert, nothing made.
OSStatus CreateStandardSheet(AlertType type, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* params, EventTargetRef notifyTarget,
                             DialogRef* outSheet);
WindowRef GetDialogWindow(DialogRef dialog);
void DisposeDialog(DialogRef dialog);
