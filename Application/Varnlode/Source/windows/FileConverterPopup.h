// The file-converter pop-up of the Translation preferences: "None", the
// converters of the bundle's folder, those of the user's folder, the
// chosen path or chain when the preference names one, and "Choose…". Each
// item keeps the value it stores in "FileConverter" (host "DEFAULT") in its
// 'VALU' property. Main thread.
#pragma once

#include "HIToolbox/HIView.h"

enum : MenuCommand { kFileConverterChosenCommand = 'FCse', kFileConverterChooseCommand = 'FCch' };

// Fills the pop-up and selects what the preference names; true when that is
// not "None".
Boolean BuildFileConverterPopup(ControlRef popup);
// Stores the selected item's value.
void SaveFileConverterPopupChoice(ControlRef popup);
// Asks for a converter program; the one chosen is stored, shown and
// selected. A cancel changes nothing.
void ChooseFileConverter(ControlRef popup);
