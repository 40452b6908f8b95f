// The plug-in command action (TransferActionObject::RunRemoteCommand): its
// parameter list and the bound on the output it reads back.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFString.h"

#include <cstddef>

// The most of a command's output that is read back to be shown: the rest
// stays on the server's side of the transcript.
inline constexpr size_t kMostShownOutputBytes = 16 * 1024 * 1024;

// Replaces the list by a new one: the text first, then the earlier items
// that read as text. A failure leaves the list as it was and is answered.
OSStatus PrependCommandParameter(AEDescList& list, CFStringRef text);
