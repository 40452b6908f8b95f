// Points in time.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFInternal.h"

struct CFDateObject : CFObject {
    CFDateObject() : CFObject(kCFTypeIDDate) {}
    Boolean Equal(const CFObject& other) const override {
        return at == static_cast<const CFDateObject&>(other).at;
    }
    // Only the whole seconds count, so equal dates get equal hashes, while 1.25 and 1.75 share the
    // hash 1.
    CFHashCode Hash() const override { return CFHashCode(SInt64(at)); }
    // ISO 8601 in UTC, the form property lists use.
    std::string Describe() const override {
        // The bound of 1e15 seconds, about 32 million years, keeps the cast to time_t and the int
        // year in range.
        if (!std::isfinite(at) || std::fabs(at) > 1e15)
            return "<invalid date>";
        // Rounds down before 1970 too: half a second before that epoch the sum is -0.5, which
        // floor turns into -1 and so 23:59:59, where a plain cast would give 0 and midnight.
        double seconds = std::floor(at + kCFAbsoluteTimeIntervalSince1970);
        time_t t = time_t(seconds);
        struct tm parts;
        gmtime_r(&t, &parts);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        return buf;
    }
    CFAbsoluteTime at = 0;
};

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + double(now.tv_nsec) / 1e9;
}

CFTypeID CFDateGetTypeID() {
    return kCFTypeIDDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    auto* d = new CFDateObject;
    d->at = at;
    return d;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    // A null date counts as the 2001 epoch, so the interval and comparison functions below accept
    // null as well.
    return theDate == nullptr ? 0.0 : theDate->at;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    double a = CFDateGetAbsoluteTime(theDate), b = CFDateGetAbsoluteTime(otherDate);
    if (a < b)
        return kCFCompareLessThan;
    if (a > b)
        return kCFCompareGreaterThan;
    return kCFCompareEqualTo;
}
