// Alerts described by entries of a property-list table in the bundle
// ("Alerts.plist" for the table "Alerts"): the kind ("StopAlert",
// "NoteAlert", "CautionAlert", "PlainAlert"), "Beep", the texts "Error" and
// "Explanation" with ^1, ^2 and ^3 replaced by the caller's texts, the
// buttons "Default" (1), "Cancel" (2) and "Other" (3), and the position.
//
// ShowAlert runs one modally from the main fiber or any cooperative thread
// (the main fiber runs it from a timer while the thread yields) and answers
// the button hit; when the alert cannot be shown at all it answers 2, as if
// cancelled, so that no caller mistakes a failure for the default answer.
// An MP task gets that answer without the windows being touched.
// ShowAlertSheet shows one as a sheet of a window.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/Dialogs.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/MacWindows.h"
#include "macbinary/SafeString.h"

struct AlertRecord {
    SInt16 kind;
    Boolean beep;
    CFMutableStringRef errorText;
    CFMutableStringRef explanation;
    AlertStdCFStringAlertParamRec params;
};

// The answer of an alert that could not be shown.
enum : SInt16 { kAlertFailureAnswer = kAlertStdAlertCancelButton };

void InitAlertRecord(AlertRecord& record);
void DisposeAlertRecord(AlertRecord& record);
// -4960 when the table has no dictionary under the key; the table's read
// error when it cannot be read.
OSStatus LoadAlertRecord(const SafeString& table, const SafeString& key, const SafeString& p1,
                         const SafeString& p2, const SafeString& p3, AlertRecord& record);
SInt16 CleverAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                   const SafeString& p3);
SInt16 ShowAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                 const SafeString& p3);
SInt16 RunAlert(const SafeString& table, const SafeString& key, const SafeString& p1, const SafeString& p2,
                const SafeString& p3);
SInt16 ShowAlertNoParams(const SafeString& table, const SafeString& key);
SInt16 RunAlertNoParams(const SafeString& table, const SafeString& key);
// Shows the alert as a sheet of `parent`: `handler` hears the buttons'
// control hits ('cntl', 1) with `userData`; the close command is refused
// while the sheet is up. The first failure is answered and no sheet is left.
OSStatus ShowAlertSheet(const SafeString& table, const SafeString& key, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, WindowRef parent, EventHandlerUPP handler,
                        void* userData);
void RegisterAlertStartup();

// The window system's procedures behind the alerts and sheets. The toolkit's
// window library installs them when it is loaded, so that the protocol
// sessions and the temporary files ask their questions without loading a GUI
// library themselves; until then an alert cannot be shown (ShowAlert answers
// kAlertFailureAnswer, ShowAlertSheet unimpErr).
struct AlertWindowProcedures {
    decltype(&::GetStandardAlertDefaultParams) getStandardAlertDefaultParams;
    decltype(&::CreateStandardAlert) createStandardAlert;
    decltype(&::RunStandardAlert) runStandardAlert;
    decltype(&::CreateStandardSheet) createStandardSheet;
    decltype(&::GetDialogWindow) getDialogWindow;
    decltype(&::GetWindowEventTarget) getWindowEventTarget;
    decltype(&::ShowSheetWindow) showSheetWindow;
    decltype(&::DisposeDialog) disposeDialog;
    void (*setCommandSourceEnabled)(HICommandExtended& command, Boolean enabled);
};
void InstallAlertWindowProcedures(const AlertWindowProcedures& procedures);
