// Services of the main routine that the core layer calls back into: the
// default debug-line output and the expansion of "~" in paths.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"

// The main routine's debug-line output, installed into DebugLineOutput as its
// first act: at most 255 bytes of the line go through DebugString; a length
// of 0 or less writes nothing.
void WriteDebugLine(const void* bytes, SInt32 length);

// A new CFString with a leading "~" (alone or before "/") replaced by the
// user's home folder, or "~name" by that user's home folder; other paths come
// back unchanged. Nil when no result can be made (a nil path, or a home
// folder that cannot be found). The caller releases the result.
CFStringRef ExpandTildeInPath(CFStringRef path);
