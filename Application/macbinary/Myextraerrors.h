// Status codes of the converter and its base units, beside the system's own.
#pragma once

#include "CarbonCore/CarbonBase.h"

enum : OSStatus {
    kShortForkReadErr = -17012,             // a fork read returned fewer bytes than requested
    kShortForkWriteErr = -17016,            // a fork write wrote fewer bytes than requested
    kCFStringCreateErr = -4960,             // a CoreFoundation string cannot be created
    kForkTooLargeForMacBinaryErr = -900030, // a fork of 4 GB or more has no MacBinary form
};
