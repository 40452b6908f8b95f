// Conversions between absolute times and the classic date-time forms: seconds
// and long date-times count from 1 January 1904 in local time (the default
// time zone); UTCDateTime counts from the same day in UTC.
#pragma once

#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFDate.h"

using LongDateTime = SInt64;

enum : OSStatus {
    kUTCUnderflowErr = -8850, // the time is before what the form can hold
    kUTCOverflowErr = -8851,  // the time is after what the form can hold
};

OSStatus UCConvertSecondsToCFAbsoluteTime(UInt32 iSeconds, CFAbsoluteTime* oCFTime);
OSStatus UCConvertCFAbsoluteTimeToSeconds(CFAbsoluteTime iCFTime, UInt32* oSeconds);
OSStatus UCConvertLongDateTimeToCFAbsoluteTime(LongDateTime iLongTime, CFAbsoluteTime* oCFTime);
OSStatus UCConvertCFAbsoluteTimeToLongDateTime(CFAbsoluteTime iCFTime, LongDateTime* oLongDate);
OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime* iUTCDate, CFAbsoluteTime* oCFTime);
OSStatus UCConvertCFAbsoluteTimeToUTCDateTime(CFAbsoluteTime iCFTime, UTCDateTime* oUTCDate);
