// Scaffolding of the history's tests: times of a fixed calendar in UTC
// (the default time zone the tests set), and CF texts as they compare them.
#pragma once

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFTimeZone.h"
#include "core/MyStrings.h"

#include <string>

namespace historytest {

inline CFTimeZoneRef UTC() {
    static CFTimeZoneRef zone = CFTimeZoneCreateWithName(nullptr, CFSTR("UTC"), true);
    return zone;
}

// Seconds since 2001 of a UTC time.
inline CFAbsoluteTime At(int year, int month, int day, int hour = 12) {
    CFGregorianDate date{};
    date.year = year;
    date.month = SInt8(month);
    date.day = SInt8(day);
    date.hour = SInt8(hour);
    return CFGregorianDateGetAbsoluteTime(date, UTC());
}

// The text, released ("(nil)" for none).
inline std::string TakeText(CFStringRef text) {
    std::string out = text != nullptr ? PascalStringFromCFString(text).Str() : "(nil)";
    if (text != nullptr)
        CFRelease(text);
    return out;
}

} // namespace historytest
