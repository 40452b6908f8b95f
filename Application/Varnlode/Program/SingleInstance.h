// One running program per user. The first to start takes the user's instance
// lock (a file in the private rendezvous folder, locked for as long as the
// process lives, so a crash frees it too) and keeps it; a later start finds
// the running program by the identity it declared, hands it the URLs and
// files of its command line ('GURL', 'odoc'; 'rapp' when there are none)
// over the Apple Event socket and ends.
//
// A hand-off waits for each event's receipt, which the running program sends
// when its main loop takes the event: a program that accepts but never
// answers (its loop stuck) is given up on when the time-out passes.
#pragma once

#include "LaunchArguments.h"

#include "CarbonCore/CarbonBase.h"

#include <string>

// True when this process now holds the lock (and keeps it until it ends);
// false when another process holds it. The descriptor is never inherited by
// the programs this one starts.
Boolean TakeInstanceLock();

enum class HandOff {
    kHandedOver,  // the running program took everything
    kBecomeFirst, // no program runs any more: this one took the lock
    kTimedOut,    // the running program did not answer in time
    kFailed,      // an event could not be made or was refused
};

// Hands the arguments to the running program within `seconds`; `message`
// says why when it did not go.
HandOff HandOffToRunningInstance(const LaunchArguments& launch, double seconds, std::string& message);

// The pid of the running program other than this one, 0 when none declared.
SInt32 FindRunningInstance();
