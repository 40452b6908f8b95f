// Time zones by their tz database names, on ICU.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDate.h"

CFTypeID CFTimeZoneGetTypeID();
// The zone of the system (from TZ or /etc/localtime).
CFTimeZoneRef CFTimeZoneCopySystem();
// The process's default zone: the system zone unless one was set.
CFTimeZoneRef CFTimeZoneCopyDefault();
void CFTimeZoneSetDefault(CFTimeZoneRef tz);
// NULL when the name is not a known zone.
CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef allocator, CFStringRef name, Boolean tryAbbrev);
// A fixed offset from GMT, in whole seconds.
CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef allocator, CFTimeInterval ti);
CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz);
CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at);
Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at);
