// The list-in, list-out actions 'AAlu', 'AAdu' and 'AAuf' (the worker's
// readers and operations are TransferActionObject's): what they share.
#pragma once

#include "AppleEvents/AppleEvents.h"

// The URL an empty input list of 'AAlu' or 'AAdu' shows in its transfer
// row; it is never reached.
inline constexpr const char* kAutomatorPlaceholderURL = "http://localhost/varnlode/noautomatorinputs/";

// isEmpty: the list has no item. Every item must be had as the type; the
// first error is answered.
OSStatus CheckListCoercible(const AEDescList& list, DescType type, Boolean& isEmpty);
