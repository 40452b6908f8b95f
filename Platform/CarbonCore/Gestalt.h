// Gestalt: the system's answers to selector codes. This system registers no
// selector (no system version word, no add-on of the Mac's kind announces
// itself), so every question answers gestaltUndefSelectorErr and leaves the
// response as it was.
#pragma once

#include "CarbonCore/CarbonBase.h"

enum : OSErr { gestaltUndefSelectorErr = -5551 };

OSErr Gestalt(OSType selector, SInt32* response);
