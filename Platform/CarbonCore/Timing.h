// The system's tick count: sixtieths of a second since the system started,
// from the monotonic clock, so it never jumps with the wall clock.
#pragma once

#include "CarbonCore/CarbonBase.h"

UInt32 TickCount();
