// The external-editor pop-up of the Helpers preferences: "By File Type"
// (no "DefaultEditor", each file opens in its type's editor), the editors
// always offered and the current choice by name, and "Other…", which asks
// for a program's desktop entry. Main thread.
#pragma once

#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIView.h"

// The items' commands: by file type, an application (its id in the item's
// 'Bund' property under the program's creator), another application.
enum : MenuCommand {
    kEditorByFileTypeCommand = 'DEft',
    kEditorAppCommand = 'DEap',
    kEditorOtherCommand = 'DEot'
};

// Fills the pop-up and selects the current choice; a "DefaultEditor" that is
// no longer installed is removed and "By File Type" selected.
void BuildEditorPopupMenu(ControlRef popup);
// Stores what the selected item stands for and fills the pop-up again;
// "Other…" asks first and stores nothing when the user cancels.
void ProcessEditorPopupChoice(ControlRef popup);
// Asks for a program among the desktop's applications; a new string with
// its id, nil when cancelled or when the file chosen is not an installed
// desktop entry.
CFStringRef ChooseEditorApplication();
