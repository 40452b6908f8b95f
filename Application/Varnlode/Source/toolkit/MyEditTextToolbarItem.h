// The edit-text toolbar item: a toolbar item (made from the window's toolbar
// description like any other, identifier "com.tamvoro.vok.toolbar.edittext")
// whose view is a pane holding one single-line text field (control ID
// 'Etxt' 1). The field tells its window of Return or Enter with
// ('Etxt', 1) and of a text that may have changed with ('Etxt', 2), both
// posted so they arrive after the key ('----': the field, 'kmod': the key's
// modifiers, 0 for kind 2; 'ptrg': the window). Line breaks pasted into it
// become hyphens. It takes one dropped text clipping, replacing its text,
// and shows a focus ring while such a drag is over it.
//
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/MacWindows.h"
#include "macbinary/SafeString.h"

inline constexpr char kEditTextToolbarItemIdentifier[] = "com.tamvoro.vok.toolbar.edittext";
enum : EventClass { kEventClassEditTextToolbarItem = 'Etxt' };
enum : EventKind { kEventEditTextReturn = 1, kEventEditTextChanged = 2 };
inline constexpr SInt32 kEditTextToolbarModuleCode = -118;
inline constexpr ControlID kEditTextToolbarFieldID = {'Etxt', 1};

// The item of the window's toolbar description with the field as its view;
// on failure nothing is left.
OSStatus CreateEditTextToolbarItem(CFDictionaryRef descriptions, HIToolbarItemRef& item);

// The window's field, if it has one (else these do nothing; the text is
// then empty).
void EditTextToolbarSetText(WindowRef window, const SafeString& text);
void EditTextToolbarGetText(WindowRef window, SafeString& text);
Boolean EditTextToolbarExists(WindowRef window);
void EditTextToolbarActivate(WindowRef window);
void EditTextToolbarDeactivate(WindowRef window);
// Focuses the field, or selects all its text when it has the focus already.
void EditTextToolbarFocus(WindowRef window);

// The field's key filter: Return and Enter post kind 1 and are kept from the
// field; every other key posts kind 2 and goes on.
ControlKeyFilterResult ToolbarTextKeyFilter(ControlRef control, SInt16* keyCode, SInt16* charCode,
                                            EventModifiers* modifiers);
// The field's validation (after a paste): line breaks become hyphens; kind 2
// is posted.
void EditTextValidate(ControlRef control);

OSStatus EditTextToolbarStartup(SInt32& component);
void EditTextToolbarShutdown();
void RegisterEditTextToolbarStartup();
