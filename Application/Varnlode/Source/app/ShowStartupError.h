// The report of a failed start-up: the error number, its text and, for a
// module's failure, the module's code and name, through the emergency
// notification.
#pragma once

#include "CarbonCore/CarbonBase.h"

// moduleCode is the failing module's negative code (its name is item -code of
// string table 132); 0 or more reports the error alone (string 1 of table
// 134), a negative code with the module (string 2 of table 134).
void ShowStartupError(SInt32 moduleCode, OSStatus status);
