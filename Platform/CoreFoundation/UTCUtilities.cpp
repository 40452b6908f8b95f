/*
 * Converts between absolute times and counts of seconds from 1904. The local forms go through
 * FromLocal1904 and ToLocal1904, which apply the default time zone's offset, while the UTCDateTime
 * pair only shifts the epoch. Conversions to a count reject NaN, floor to whole seconds and check
 * the range before casting, so the output is written only on success.
 */
#include "CoreFoundation/UTCUtilities.h"

#include <cmath>

#include "CoreFoundation/CFTimeZone.h"

namespace {

// Local seconds since 1904 to an absolute time: the offset is the one in
// force at the resulting instant.
CFAbsoluteTime FromLocal1904(double localSeconds) {
    const double local = localSeconds - kCFAbsoluteTimeIntervalSince1904;
    CFTimeZoneRef tz = CFTimeZoneCopyDefault();
    // The offset lookup needs an instant, so this pass takes the local time as if it were UTC, and
    // the next looks up again at that estimate. With an offset of 3600 both times, local 7200
    // gives 3600.
    double t = local - CFTimeZoneGetSecondsFromGMT(tz, local);
    t = local - CFTimeZoneGetSecondsFromGMT(tz, t);
    if (tz)
        CFRelease(tz);
    return t;
}

double ToLocal1904(CFAbsoluteTime at) {
    CFTimeZoneRef tz = CFTimeZoneCopyDefault();
    const double offset = CFTimeZoneGetSecondsFromGMT(tz, at);
    if (tz)
        CFRelease(tz);
    return at + offset + kCFAbsoluteTimeIntervalSince1904;
}

} // namespace

OSStatus UCConvertSecondsToCFAbsoluteTime(UInt32 iSeconds, CFAbsoluteTime* oCFTime) {
    if (oCFTime == nullptr)
        return paramErr;
    *oCFTime = FromLocal1904(double(iSeconds));
    return noErr;
}

OSStatus UCConvertCFAbsoluteTimeToSeconds(CFAbsoluteTime iCFTime, UInt32* oSeconds) {
    if (oSeconds == nullptr || std::isnan(iCFTime))
        return paramErr;
    const double s = std::floor(ToLocal1904(iCFTime));
    if (s < 0)
        return kUTCUnderflowErr;
    if (s > 4294967295.0)
        return kUTCOverflowErr;
    *oSeconds = UInt32(s);
    return noErr;
}

OSStatus UCConvertLongDateTimeToCFAbsoluteTime(LongDateTime iLongTime, CFAbsoluteTime* oCFTime) {
    if (oCFTime == nullptr)
        return paramErr;
    *oCFTime = FromLocal1904(double(iLongTime));
    return noErr;
}

OSStatus UCConvertCFAbsoluteTimeToLongDateTime(CFAbsoluteTime iCFTime, LongDateTime* oLongDate) {
    if (oLongDate == nullptr || std::isnan(iCFTime))
        return paramErr;
    const double s = std::floor(ToLocal1904(iCFTime));
    // Both bounds lie just inside the SInt64 range, about 9.22e18 either way, so the cast cannot
    // overflow.
    if (s < -9.2e18)
        return kUTCUnderflowErr;
    if (s > 9.2e18)
        return kUTCOverflowErr;
    *oLongDate = LongDateTime(s);
    return noErr;
}

OSStatus UCConvertUTCDateTimeToCFAbsoluteTime(const UTCDateTime* iUTCDate, CFAbsoluteTime* oCFTime) {
    if (iUTCDate == nullptr || oCFTime == nullptr)
        return paramErr;
    // The two parts form a 48-bit count, which a double holds exactly; fraction counts 1/65536
    // second, so 32768 adds 0.5.
    const double seconds = double((UInt64(iUTCDate->highSeconds) << 32) | iUTCDate->lowSeconds);
    *oCFTime = seconds + double(iUTCDate->fraction) / 65536.0 - kCFAbsoluteTimeIntervalSince1904;
    return noErr;
}

OSStatus UCConvertCFAbsoluteTimeToUTCDateTime(CFAbsoluteTime iCFTime, UTCDateTime* oUTCDate) {
    if (oUTCDate == nullptr || std::isnan(iCFTime))
        return paramErr;
    const double since1904 = iCFTime + kCFAbsoluteTimeIntervalSince1904;
    const double whole = std::floor(since1904);
    if (whole < 0)
        return kUTCUnderflowErr;
    if (whole >= 281474976710656.0)
        return kUTCOverflowErr; // 48 bits
    const UInt64 s = UInt64(whole);
    oUTCDate->highSeconds = UInt16(s >> 32);
    oUTCDate->lowSeconds = UInt32(s);
    // The remainder is below 1, so the floored product is at most 65535; 0.75 gives 49152.
    oUTCDate->fraction = UInt16(std::floor((since1904 - whole) * 65536.0));
    return noErr;
}
