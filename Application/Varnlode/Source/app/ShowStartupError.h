// The report of a failed start-up: the error number, its text and the
// failing module's code and name, through the emergency notification
// (standard error) and, where windows can be shown, a stop alert.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/StartupRegistry.h"
#include "macbinary/SafeString.h"

// The failing module's name: item -code of string table 132; when the code
// names none (0, or a code without a name), the name of its start-up
// procedure among the program's symbols; empty when neither is known.
String255 StartupComponentName(SInt32 moduleCode, StartupProc failed);

// moduleCode is the failing module's negative code (its name is item -code of
// string table 132); a module is reported (string 2 of table 134, with the
// code and the name) whenever a name is known, from the code or from the
// failed procedure, else the error alone (string 1 of table 134).
void ShowStartupError(SInt32 moduleCode, OSStatus status, StartupProc failed = nullptr);
