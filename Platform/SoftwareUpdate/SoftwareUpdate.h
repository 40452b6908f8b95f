// The software-update framework's calls. Programs on this system are updated
// by the package manager, not by themselves: no feed is read and no update
// is fetched; each call answers kSUNoUpdaterErr to say so.
#pragma once

#include "CarbonCore/CarbonBase.h"

enum : OSStatus { kSUNoUpdaterErr = unimpErr };

// Prepares the framework for the program at start-up.
OSStatus SUSparkleInitializeForCarbon();
// Looks for an update (`userInitiated`: the user asked, so a result is
// shown).
OSStatus SUSparkleCheckForUpdates(Boolean userInitiated);
