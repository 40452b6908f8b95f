// Waiting for the reply to an event that its handler suspended.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <functional>

namespace aeinternal {

// Runs the main event loop until `done` answers true (noErr), the time-out in
// ticks passes (errAETimeout; kAEDefaultTimeout is one minute, kNoTimeOut
// never ends) or the idle procedure asks to stop (errAEWaitCanceled).
OSErr AEWaitUntil(const std::function<bool()>& done, SInt32 timeOutInTicks, AEIdleUPP idleProc);

} // namespace aeinternal
