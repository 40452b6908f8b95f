/*
 * Answers each selector with the same error, ignoring both arguments.
 */
#include "CarbonCore/Gestalt.h"

OSErr Gestalt(OSType, SInt32*) {
    return gestaltUndefSelectorErr;
}
