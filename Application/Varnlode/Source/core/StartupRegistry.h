// The start-up and shutdown registry: every module that holds state registers
// a (start-up, shutdown) pair after the pairs of the modules it depends on, so
// the list comes out in dependency order. The main routine runs the start-up
// procedures in that order and the shutdown procedures in reverse.
#pragma once

#include "CarbonCore/CarbonBase.h"

// A start-up procedure first stores its module's code (a small negative number
// whose absolute value indexes the module's name in string table 132), then
// does its work and returns 0 or an error.
using StartupProc = OSStatus (*)(SInt32& moduleCode);
using ShutdownProc = void (*)();

// The module code reported when a failure came before any start-up procedure.
inline constexpr SInt32 kStartupNoModuleCode = -12;

// Forgets everything: status and count 0, no list.
void ResetStartupRegistry();

// Appends (startup, shutdown) unless the registry already failed or the same
// pair is listed. Either procedure may be nil. A failure to grow the list
// becomes the registry's status and freezes it.
void RegisterStartupShutdown(StartupProc startup, ShutdownProc shutdown);

// Runs the start-up procedures in order. On the first failure the modules
// started before it are shut down in reverse and the list is emptied; the
// status is returned and `moduleCode` holds what the failing procedure stored
// (kStartupNoModuleCode when registration had failed). 0 and code 0 on success.
OSStatus RunStartupProcedures(SInt32& moduleCode);

// Runs every shutdown procedure from the last pair to the first, then empties
// the list. The registry's status is kept.
void RunShutdownProcedures();

// The start-up procedure that failed the last run; nil when none did. A
// failure that names no module can still be told by its procedure.
StartupProc FailedStartupProcedure();

// The registry's status and number of pairs.
OSStatus StartupRegistryStatus();
SInt32 StartupRegistryCount();
