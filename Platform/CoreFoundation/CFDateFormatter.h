// Dates as text in a locale's styles, on ICU.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFLocale.h"

struct CFDateFormatterObject;
using CFDateFormatterRef = CFDateFormatterObject*;

using CFDateFormatterStyle = CFIndex;
enum : CFDateFormatterStyle {
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4,
};

CFTypeID CFDateFormatterGetTypeID();
// Times are shown in the default time zone. A NULL locale is the neutral
// one. With both styles none the text is empty.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                         CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef allocator,
                                                        CFDateFormatterRef formatter, CFAbsoluteTime at);
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                CFDateRef date);
// An ICU (Unicode) date pattern such as "yyyy-MM-dd HH:mm".
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString);
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter);
