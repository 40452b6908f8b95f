// Procedures on edit-text controls, the system's and the program's own:
// the text and password text, the selection, and the shared key filter and
// validation procedure that keep single-line fields free of line breaks and
// report each change of the text with ('txfd', 3) (direct object: the
// control; 'ptrg': its target), posted so that it arrives after the change.
// Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HIView.h"
#include "macbinary/SafeString.h"

enum : EventClass { kEventClassTextField = 'txfd' };
enum : EventKind { kEventTextDidChange = 3 };

// The text cut between whole characters at the string's capacity; empty for
// a control without text.
void GetControlTextString(ControlRef control, SafeString& text);
void SetControlTextString(ControlRef control, const SafeString& text);
// The same for the password text of a password field.
void GetControlPasswordString(ControlRef control, SafeString& text);
void SetControlPasswordString(ControlRef control, const SafeString& text);
OSStatus GetEditTextSelection(ControlRef control, SInt32& start, SInt32& end);
Boolean EditTextHasSelection(ControlRef control);
Boolean IsEditTextSelectionAtStart(ControlRef control);
// Selects up to character 32767.
void SelectAllEditText(ControlRef control);
void GetEditTextSelectedText(ControlRef control, SafeString& text);
Boolean IsEditTextSingleLine(ControlRef control);
// Installs EditTextKeyFilter and EditTextValidation on the control.
void InstallEditTextFilters(ControlRef control);
void PostTextDidChange(ControlRef control);
// Posts a text change for every key; blocks Return and Enter in a
// single-line field so the window's default handling gets them.
ControlKeyFilterResult EditTextKeyFilter(ControlRef control, SInt16* keyCode, SInt16* charCode,
                                         EventModifiers* modifiers);
// Every line break and NUL of the field's whole text becomes "-"; when any
// did, the text is put back and the alert sound plays. True then.
Boolean JoinLinesWithHyphens(ControlRef control);
// A single-line field's line breaks become "-" (with the alert sound); then
// the change is posted.
void EditTextValidation(ControlRef control);
