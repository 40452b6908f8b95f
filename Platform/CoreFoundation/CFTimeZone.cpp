// Time zones on ICU, and Gregorian calendar arithmetic. Calendar dates are
// proleptic Gregorian throughout, also before 1582.
#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <unicode/simpletz.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFTimeZone.h"

// Owns an ICU zone and its name, both set by Wrap before the object is handed out. The span fields
// are mutable because a lookup through a CFTimeZoneRef fills them in.
struct CFTimeZoneObject : CFObject {
    CFTimeZoneObject() : CFObject(kCFTypeIDTimeZone) {}
    ~CFTimeZoneObject() override { CFRelease(name); }
    Boolean Equal(const CFObject& other) const override {
        return *zone == *static_cast<const CFTimeZoneObject&>(other).zone;
    }
    // Equal ICU zones have the same ID, and the name is made from that ID, so equal zones also
    // hash alike.
    CFHashCode Hash() const override { return CFHash(name); }
    std::string Describe() const override { return StringToUTF8(name); }

    std::unique_ptr<icu::TimeZone> zone;
    CFStringRef name = nullptr;

    // The last span of time (ICU dates, start included) in which the offset
    // from GMT stays the same, and that offset in seconds: dates close to one
    // another, a listing's or a calendar's, ask ICU once per span. Threads
    // share zones: the span is read under a sequence count (odd while one
    // thread writes it) and dropped when the count moved meanwhile.
    mutable std::atomic<UInt64> spanSequence{0};
    // Start and end begin as an empty range, 0 to 0, which no date falls into, so the first lookup
    // goes to ICU.
    mutable std::atomic<double> spanStart{0.0};
    mutable std::atomic<double> spanEnd{0.0};
    mutable std::atomic<double> spanOffset{0.0};
};

namespace {

constexpr double kEpoch1970 = kCFAbsoluteTimeIntervalSince1970;

// CFAbsoluteTime counts seconds from the start of 2001, ICU milliseconds from 1970; a time of 0
// becomes 978307200000.
UDate ToUDate(CFAbsoluteTime at) {
    return (at + kEpoch1970) * 1000.0;
}

// Takes ownership of the zone and returns a new object that the caller must release. A null zone
// passes through as null.
CFTimeZoneRef Wrap(icu::TimeZone* zone) {
    if (zone == nullptr)
        return nullptr;
    auto* tz = new CFTimeZoneObject;
    tz->zone.reset(zone);
    icu::UnicodeString id;
    zone->getID(id);
    // The length is passed along because the buffer of a UnicodeString need not end in a zero.
    tz->name = StringFromUTF16(
        std::u16string(reinterpret_cast<const char16_t*>(id.getBuffer()), size_t(id.length())));
    return tz;
}

// Abbreviations people and servers write for a zone, each with the zone
// whose local time it names (upper case, compared exactly).
struct ZoneAbbreviation {
    const char* abbreviation;
    const char* zone;
};
constexpr ZoneAbbreviation kZoneAbbreviations[] = {
    {"ADT", "America/Halifax"},
    {"AKDT", "America/Juneau"},
    {"AKST", "America/Juneau"},
    {"ART", "America/Argentina/Buenos_Aires"},
    {"AST", "America/Halifax"},
    {"BDT", "Asia/Dhaka"},
    {"BRST", "America/Sao_Paulo"},
    {"BRT", "America/Sao_Paulo"},
    {"BST", "Europe/London"},
    {"CAT", "Africa/Harare"},
    {"CDT", "America/Chicago"},
    {"CEST", "Europe/Paris"},
    {"CET", "Europe/Paris"},
    {"CLST", "America/Santiago"},
    {"CLT", "America/Santiago"},
    {"COT", "America/Bogota"},
    {"CST", "America/Chicago"},
    {"EAT", "Africa/Addis_Ababa"},
    {"EDT", "America/New_York"},
    {"EEST", "Europe/Athens"},
    {"EET", "Europe/Athens"},
    {"EST", "America/New_York"},
    {"GMT", "GMT"},
    {"GST", "Asia/Dubai"},
    {"HKT", "Asia/Hong_Kong"},
    {"HST", "Pacific/Honolulu"},
    {"ICT", "Asia/Bangkok"},
    {"IRST", "Asia/Tehran"},
    {"IST", "Asia/Kolkata"},
    {"JST", "Asia/Tokyo"},
    {"KST", "Asia/Seoul"},
    {"MDT", "America/Denver"},
    {"MSD", "Europe/Moscow"},
    {"MSK", "Europe/Moscow"},
    {"MST", "America/Denver"},
    {"NZDT", "Pacific/Auckland"},
    {"NZST", "Pacific/Auckland"},
    {"PDT", "America/Los_Angeles"},
    {"PET", "America/Lima"},
    {"PHT", "Asia/Manila"},
    {"PKT", "Asia/Karachi"},
    {"PST", "America/Los_Angeles"},
    {"SGT", "Asia/Singapore"},
    {"TRT", "Europe/Istanbul"},
    {"UTC", "UTC"},
    {"WAT", "Africa/Lagos"},
    {"WEST", "Europe/Lisbon"},
    {"WET", "Europe/Lisbon"},
    {"WIT", "Asia/Jakarta"},
};

// Guards gDefault together with the reference it holds.
std::mutex gDefaultMutex;
CFTimeZoneRef gDefault = nullptr; // set by CFTimeZoneSetDefault

// Days since 1970-01-01 of a civil date, and back.
SInt64 ZoneDaysFromCivil(SInt64 y, SInt64 m, SInt64 d) {
    // Years are counted from March, so that a leap day falls at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too: year -1 is in era -1, not 0, which keeps yoe between 0
    // and 399.
    const SInt64 era = (y >= 0 ? y : y - 399) / 400;
    const SInt64 yoe = y - era * 400;
    // Five months from March on have 153 days, which the division spreads over them. For
    // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
    // gives 0.
    const SInt64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const SInt64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(SInt64 z, SInt64& y, SInt64& m, SInt64& d) {
    z += 719468;
    const SInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    const SInt64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of a
    // 400-year era alone, where it keeps the year at 399 instead of 400. Day 0 gives doe 135080,
    // yoe 369, doy 306, mp 10, and so January 1, 1970.
    const SInt64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const SInt64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const SInt64 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// A null zone counts as GMT.
double OffsetAt(CFTimeZoneRef tz, CFAbsoluteTime at) {
    return tz == nullptr ? 0.0 : CFTimeZoneGetSecondsFromGMT(tz, at);
}

} // namespace

CFTypeID CFTimeZoneGetTypeID() {
    return kCFTypeIDTimeZone;
}

CFTimeZoneRef CFTimeZoneCopySystem() {
    return Wrap(icu::TimeZone::detectHostTimeZone());
}

CFTimeZoneRef CFTimeZoneCopyDefault() {
    {
        // The retain must happen under the lock; otherwise CFTimeZoneSetDefault could release the
        // zone between the read and the retain.
        std::lock_guard<std::mutex> lock(gDefaultMutex);
        if (gDefault != nullptr)
            return static_cast<CFTimeZoneRef>(CFRetain(gDefault));
    }
    return CFTimeZoneCopySystem();
}

// Retains the new zone before releasing the old one, so that setting the current default again
// does not destroy it. Null clears the default, and CFTimeZoneCopyDefault then falls back to the
// host's zone.
void CFTimeZoneSetDefault(CFTimeZoneRef tz) {
    if (tz != nullptr)
        CFRetain(tz);
    std::lock_guard<std::mutex> lock(gDefaultMutex);
    if (gDefault != nullptr)
        CFRelease(gDefault);
    gDefault = tz;
}

CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean tryAbbrev) {
    if (name == nullptr || CFStringGetLength(name) == 0)
        return nullptr;
    const std::u16string& chars = StringChars(name);
    icu::UnicodeString id(reinterpret_cast<const UChar*>(chars.data()), int32_t(chars.size()));
    // An abbreviation names the zone whose clocks it describes, so "EST" is
    // New York's zone (with its summer time), not ICU's fixed-offset "EST".
    if (tryAbbrev) {
        std::string abbreviation;
        id.toUTF8String(abbreviation);
        // A name that is not in the table goes to ICU unchanged.
        for (const ZoneAbbreviation& a : kZoneAbbreviations)
            if (abbreviation == a.abbreviation) {
                id = icu::UnicodeString(a.zone, -1, US_INV);
                break;
            }
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unknown name with its "Etc/Unknown" zone.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return Wrap(zone.release());
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti) {
    // Tests for NaN and infinity first, since rounding them to an integer would have no meaning.
    // The bound of 18 hours also keeps the milliseconds below well within an int.
    if (!std::isfinite(ti) || std::fabs(ti) > 18 * 3600)
        return nullptr;
    const int seconds = int(std::lround(ti));
    // The name is built from the magnitude and a separate sign: -12600 seconds give 3 hours and 30
    // minutes, "GMT-0330". Seconds below a minute count in the offset but do not show in the name.
    const int a = seconds < 0 ? -seconds : seconds;
    char name[32];
    std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return Wrap(new icu::SimpleTimeZone(seconds * 1000, icu::UnicodeString(name, -1, US_INV)));
}

// The name still belongs to the zone: callers that keep it longer than the zone must retain it.
CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz) {
    return tz == nullptr ? nullptr : tz->name;
}

namespace {

// Dates within about 3,000 years of 1970 use the span; ICU answers the rest.
constexpr double kSpanDateLimit = 1e14;

// Reads the span without a lock. False means that the caller has to ask ICU, because a write is
// under way, the fields changed during the read or the date is outside; offset may hold an
// unusable value then.
Boolean SpanOffset(CFTimeZoneRef tz, UDate date, double& offset) {
    const UInt64 before = tz->spanSequence.load(std::memory_order_acquire);
    if (before & 1)
        return false;
    const double start = tz->spanStart.load(std::memory_order_relaxed);
    const double end = tz->spanEnd.load(std::memory_order_relaxed);
    offset = tz->spanOffset.load(std::memory_order_relaxed);
    // Keeps the reads above from moving past the second look at the sequence. Without it, the
    // start of one span could be paired with the offset of another and still pass the check.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (tz->spanSequence.load(std::memory_order_relaxed) != before)
        return false;
    return date >= start && date < end;
}

// The span between the zone's changes around the date. A second is kept
// clear of each change, so that the span never decides an instant at which
// ICU's rounding of a change could.
void LearnSpan(CFTimeZoneRef tz, UDate date, double offset) {
    // Zones that do not offer ICU's transition interface are not cached and go to ICU on each
    // lookup.
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(tz->zone.get());
    if (basic == nullptr)
        return;
    icu::TimeZoneTransition change;
    // A side without a change stays infinite, so a zone with a fixed offset is covered by one
    // span.
    double start = -std::numeric_limits<double>::infinity();
    double end = std::numeric_limits<double>::infinity();
    // True includes a change at the date itself, which already applies then; the search forward
    // passes false and looks strictly later.
    if (basic->getPreviousTransition(date, true, change))
        start = change.getTime() + 1000.0;
    if (basic->getNextTransition(date, false, change))
        end = change.getTime() - 1000.0;
    // A date within a second of a change lies outside the trimmed span, so nothing is stored for
    // it.
    if (!(date >= start && date < end))
        return;
    UInt64 sequence = tz->spanSequence.load(std::memory_order_relaxed);
    // Moving the sequence from even to odd claims the fields for this thread. A thread that loses
    // gives up instead of waiting, as its offset is already known and the span just saves later
    // work.
    if ((sequence & 1) ||
        !tz->spanSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return; // another thread is writing a span
    // Keeps the field writes from becoming visible ahead of the odd sequence; the release store at
    // the end publishes them with the next even number.
    std::atomic_thread_fence(std::memory_order_release);
    tz->spanStart.store(start, std::memory_order_relaxed);
    tz->spanEnd.store(end, std::memory_order_relaxed);
    tz->spanOffset.store(offset, std::memory_order_relaxed);
    tz->spanSequence.store(sequence + 2, std::memory_order_release);
}

} // namespace

CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at) {
    if (tz == nullptr)
        return 0;
    const UDate date = ToUDate(at);
    const bool spanned = std::fabs(date) < kSpanDateLimit; // false for NaN too
    double offset = 0;
    if (spanned && SpanOffset(tz, date, offset))
        return offset;
    int32_t raw = 0, dst = 0;
    UErrorCode err = U_ZERO_ERROR;
    // False says that the date is in GMT and not local time. The total offset is the standard part
    // plus the summer time part, both in milliseconds.
    tz->zone->getOffset(date, false, raw, dst, err);
    if (U_FAILURE(err))
        return 0;
    offset = double(raw + dst) / 1000.0;
    if (spanned)
        LearnSpan(tz, date, offset);
    return offset;
}

Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at) {
    if (tz == nullptr)
        return false;
    int32_t raw = 0, dst = 0;
    UErrorCode err = U_ZERO_ERROR;
    // Asks ICU directly, because the span holds the sum of both parts and cannot tell summer time
    // apart.
    tz->zone->getOffset(ToUDate(at), false, raw, dst, err);
    return U_SUCCESS(err) && dst != 0;
}

// Checks the units named in unitFlags and ignores the rest.
Boolean CFGregorianDateIsValid(CFGregorianDate g, CFOptionFlags unitFlags) {
    if ((unitFlags & kCFGregorianUnitsMonths) && (g.month < 1 || g.month > 12))
        return false;
    if (unitFlags & kCFGregorianUnitsDays) {
        // The month is checked again, since days can be asked for without months and the month
        // length needs a valid one.
        if (g.day < 1 || g.month < 1 || g.month > 12)
            return false;
        // The length of the month is the distance between two first days, which takes leap years
        // into account: 29 for February 2000. December looks to January of the next year.
        SInt64 first = ZoneDaysFromCivil(g.year, g.month, 1);
        SInt64 next =
            g.month == 12 ? ZoneDaysFromCivil(SInt64(g.year) + 1, 1, 1) : ZoneDaysFromCivil(g.year, g.month + 1, 1);
        if (g.day > next - first)
            return false;
    }
    if ((unitFlags & kCFGregorianUnitsHours) && (g.hour < 0 || g.hour > 23))
        return false;
    if ((unitFlags & kCFGregorianUnitsMinutes) && (g.minute < 0 || g.minute > 59))
        return false;
    // Written as a negated range so that NaN fails too.
    if ((unitFlags & kCFGregorianUnitsSeconds) && !(g.second >= 0.0 && g.second < 60.0))
        return false;
    return true;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz) {
    if (!std::isfinite(at) || std::fabs(at) > 1e15)
        return CFGregorianDate{0, 0, 0, 0, 0, 0.0}; // no calendar date: an invalid one
    const double local = at + kEpoch1970 + OffsetAt(tz, at);
    // Rounds down, so times before 1970 land on the right day: one second before gives day -1 and
    // 86399 seconds, that is 23:59:59 on December 31.
    const double days = std::floor(local / 86400.0);
    double secondsOfDay = local - days * 86400.0;
    SInt64 y, m, d;
    CivilFromDays(SInt64(days), y, m, d);
    CFGregorianDate g;
    // The limit of 1e15 seconds is some 32 million years, so the year fits.
    g.year = SInt32(y);
    g.month = SInt8(m);
    g.day = SInt8(d);
    g.hour = SInt8(int(secondsOfDay / 3600.0));
    secondsOfDay -= g.hour * 3600.0;
    g.minute = SInt8(int(secondsOfDay / 60.0));
    g.second = secondsOfDay - g.minute * 60.0;
    return g;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate g, CFTimeZoneRef tz) {
    // Months outside 1 to 12 carry into the year; days, hours and minutes
    // outside their ranges simply count on.
    SInt64 month0 = SInt64(g.month) - 1;
    // Rounds down for negative months. Month 13 becomes January of the next year; month 0 gives
    // month0 -1, a year less, and then 11, which is December.
    SInt64 year = SInt64(g.year) + (month0 >= 0 ? month0 / 12 : (month0 - 11) / 12);
    month0 -= (year - g.year) * 12;
    // The day is added to the first of the month as a plain count, so February 30, 2001 becomes
    // March 2.
    const double local = double(ZoneDaysFromCivil(year, month0 + 1, 1) + g.day - 1) * 86400.0 + g.hour * 3600.0 +
                         g.minute * 60.0 + g.second - kEpoch1970;
    // The offset that applies at the resulting instant (twice, to settle
    // across an offset change).
    double t = local - OffsetAt(tz, local);
    t = local - OffsetAt(tz, t);
    return t;
}

CFGregorianUnits CFAbsoluteTimeGetDifferenceAsGregorianUnits(CFAbsoluteTime at1, CFAbsoluteTime at2,
                                                             CFTimeZoneRef tz, CFOptionFlags unitFlags) {
    CFGregorianUnits units = {0, 0, 0, 0, 0, 0.0};
    UErrorCode err = U_ZERO_ERROR;
    // Cloned because the calendar deletes the zone it adopts, and neither the caller's zone nor
    // ICU's shared GMT may be deleted.
    icu::TimeZone* zone = tz ? tz->zone->clone() : icu::TimeZone::getGMT()->clone();
    icu::GregorianCalendar cal(zone, err); // the calendar adopts the zone
    if (U_FAILURE(err))
        return units;
    cal.setGregorianChange(-8.64e15, err); // proleptic
    cal.setTime(ToUDate(at2), err);
    const UDate target = ToUDate(at1);
    struct Step {
        CFOptionFlags flag;
        UCalendarDateFields field;
        SInt32* out;
    } steps[] = {
        {kCFGregorianUnitsYears, UCAL_YEAR, &units.years},
        {kCFGregorianUnitsMonths, UCAL_MONTH, &units.months},
        {kCFGregorianUnitsDays, UCAL_DATE, &units.days},
        {kCFGregorianUnitsHours, UCAL_HOUR_OF_DAY, &units.hours},
        {kCFGregorianUnitsMinutes, UCAL_MINUTE, &units.minutes},
    };
    // fieldDifference moves the calendar from at2 towards at1 by the whole units it returns, so
    // the steps must run from large to small. A unit that is not asked for leaves its share to the
    // smaller ones: 36 hours are 1 day and 12 hours, or 36 hours without the days flag.
    for (const Step& s : steps) {
        if (!(unitFlags & s.flag))
            continue;
        *s.out = cal.fieldDifference(target, s.field, err);
        if (U_FAILURE(err))
            return CFGregorianUnits{0, 0, 0, 0, 0, 0.0};
    }
    // Whatever the steps above left over, fraction included; negative when at1 is before at2.
    if (unitFlags & kCFGregorianUnitsSeconds)
        units.seconds = (target - cal.getTime(err)) / 1000.0;
    return units;
}

SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz) {
    // 0 is no weekday, as valid results run from 1 for Monday to 7 for Sunday.
    if (!std::isfinite(at) || std::fabs(at) > 1e15)
        return 0;
    const double local = at + kEpoch1970 + OffsetAt(tz, at);
    const SInt64 days = SInt64(std::floor(local / 86400.0));
    // The remainder is negative before 1970, hence the added 7. Day 0 gives 3 + 1 = 4, Thursday;
    // day -1 gives 2 + 1 = 3, Wednesday.
    return SInt32(((days % 7 + 7 + 3) % 7) + 1); // 1970-01-01 was a Thursday
}
