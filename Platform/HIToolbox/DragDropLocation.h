// Where a drag was dropped, as an Apple Event descriptor: what a receiver of
// ours named with SetDropLocation (a folder as 'fsrf', 'fss ' or 'furl'), or
// the null descriptor when none did. Other programs never tell where they
// put a drag here.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/Drag.h"

// A new descriptor the caller disposes.
OSErr GetDropLocation(DragRef theDrag, AEDesc* dropLocation);
OSErr SetDropLocation(DragRef theDrag, const AEDesc* dropLocation);
