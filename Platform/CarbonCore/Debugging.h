// The debugger break that failure reports end with.
#pragma once

#include "CarbonCore/CarbonBase.h"

// Stops in the debugger when one is attached to the process (a tracer is
// listed in /proc/self/status); otherwise does nothing, so that a report on a
// user's machine never ends the program.
void Debugger();

// Whether a debugger is tracing this process.
Boolean DebuggerAttached();
