// Everything of the Core Foundation stand-in.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFSet.h"
#include "CoreFoundation/CFURL.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFError.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/UnicodeUtilities.h"
