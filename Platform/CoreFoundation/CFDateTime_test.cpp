/*
 * Checks time zones, Gregorian dates, date formatting, UUIDs, notifications and the classic date
 * conversions against fixed answers, and time zone offsets also against ICU itself. Some tests
 * change state that the whole process shares: the default time zone, which they set before the
 * calls that depend on it and reset at the end, and the local notification center, whose observers
 * live on the test's stack and so must be removed before it returns. Objects from Create functions
 * are released by the test that made them.
 */
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "CoreFoundation/UTCUtilities.h"

namespace {

using vltest::TextOf;

TEST(CFTimeZone, AbbreviationsNameTheirZoneOnlyWhenAsked) {
    // 1 July 2026 12:00 GMT: summer time in Europe and North America.
    const CFAbsoluteTime july = 804600000.0;
    // The offset is in seconds east of GMT on the July date. An abbreviation stands for a zone
    // with its summer rules, not for a fixed offset: "CET" gives 7200 and "EST" gives -14400, the
    // summer values. With tryAbbrev false "CEST" is unknown, while a full name works either way.
    struct Case {
        const char* name;
        Boolean tryAbbrev;
        bool found;
        double offset;
    } cases[] = {
        {"CEST", true, true, 7200},          {"CET", true, true, 7200},
        {"EST", true, true, -4 * 3600},      {"PST", true, true, -7 * 3600},
        {"CEST", false, false, 0},           {"XYZT", true, false, 0},
        {"Europe/Berlin", true, true, 7200}, {"Europe/Berlin", false, true, 7200},
    };
    for (const Case& c : cases) {
        CFStringRef name = CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8);
        CFTimeZoneRef tz = CFTimeZoneCreateWithName(nullptr, name, c.tryAbbrev);
        EXPECT_EQ(tz != nullptr, c.found) << c.name << " " << int(c.tryAbbrev);
        // Rows that expect no zone stop here, so their offset of 0 is never compared.
        if (tz != nullptr) {
            EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(tz, july), c.offset) << c.name;
            CFRelease(tz);
        }
        CFRelease(name);
    }
}

TEST(CFGregorian, DatesInTimeZonesAcrossDaylightSaving) {
    CFTimeZoneRef ny = CFTimeZoneCreateWithName(nullptr, CFSTR("America/New_York"), true);
    ASSERT_NE(ny, nullptr);
    EXPECT_EQ(CFTimeZoneCreateWithName(nullptr, CFSTR("Nowhere/Atlantis"), true), nullptr);
    // Local New York dates with the offset expected then: -18000 s in winter, -14400 s in summer.
    // They include a leap day in 2000 and 1 March 1900, which directly follows 28 February because
    // 1900 was no leap year.
    struct Case {
        CFGregorianDate date;
        double offset;
    } cases[] = {
        {{2021, 1, 15, 12, 30, 15.5}, -5 * 3600},
        {{2021, 7, 4, 23, 59, 0}, -4 * 3600},
        {{2000, 2, 29, 0, 0, 0}, -5 * 3600},
        {{1900, 3, 1, 6, 0, 0}, -5 * 3600},
    };
    for (const Case& c : cases) {
        // Goes from local date to absolute time and back, with the offset checked in between, so
        // two errors that cancel each other out would still show. The 15.5 seconds show that
        // fractions survive.
        CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime(c.date, ny);
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(ny, at), c.offset) << c.date.year << "-" << int(c.date.month);
        CFGregorianDate back = CFAbsoluteTimeGetGregorianDate(at, ny);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
        EXPECT_EQ(back.hour, c.date.hour);
        EXPECT_EQ(back.minute, c.date.minute);
        EXPECT_DOUBLE_EQ(back.second, c.date.second);
    }
    CFGregorianDate epoch = CFAbsoluteTimeGetGregorianDate(0, nullptr);
    EXPECT_EQ(epoch.year, 2001);
    EXPECT_EQ(epoch.month, 1);
    EXPECT_EQ(epoch.day, 1);
    EXPECT_EQ(CFAbsoluteTimeGetDayOfWeek(0, nullptr), 1); // a Monday
    // Month 0 occurs in no real date, which makes it a usable sign of a time that is not finite.
    EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(NAN, nullptr).month, 0);
    EXPECT_TRUE(CFGregorianDateIsValid({2024, 2, 29, 0, 0, 0}, kCFGregorianAllUnits));
    EXPECT_FALSE(CFGregorianDateIsValid({2023, 2, 29, 0, 0, 0}, kCFGregorianAllUnits));
    // Only the hour is checked here, and 24 is the first value past its range.
    EXPECT_FALSE(CFGregorianDateIsValid({2023, 1, 1, 24, 0, 0}, kCFGregorianUnitsHours));
    CFRelease(ny);
}

// A zone remembers the span around its last answer; whatever order dates are
// asked in, each answer must be ICU's own, at and beside every change of the
// zone (summer time, half-hour shifts, odd historic offsets, a skipped day).
TEST(CFTimeZone, OffsetsAgreeWithICUAroundEveryChange) {
    const char* const names[] = {"Europe/Paris",     "America/New_York", "Australia/Lord_Howe",
                                 "Europe/Amsterdam", "Pacific/Apia",     "America/Sao_Paulo",
                                 "Asia/Kolkata"};
    const UDate from = -2208988800000.0; // 1900
    const UDate to = 2240524800000.0;    // 2041
    for (const char* name : names) {
        std::unique_ptr<icu::TimeZone> oracle(
            icu::TimeZone::createTimeZone(icu::UnicodeString(name, -1, US_INV)));
        // Walking through the changes of a zone needs BasicTimeZone; the plain TimeZone interface
        // only answers for a given moment.
        const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(oracle.get());
        ASSERT_NE(basic, nullptr) << name;
        std::vector<UDate> dates;
        // The step of 17 days, 5 hours and 1234.5 ms moves the samples through all hours of the
        // day and also off whole milliseconds.
        for (UDate d = from; d < to; d += 86400000.0 * 17 + 3600000.0 * 5 + 1234.5)
            dates.push_back(d);
        icu::TimeZoneTransition change;
        // The loop has no step of its own: d moves to the change just found, and as the search
        // excludes d itself, the next one is strictly later.
        for (UDate d = from; basic->getNextTransition(d, false, change) && change.getTime() < to;) {
            d = change.getTime();
            // Offsets in milliseconds around the change: a day before, an hour after, and closely
            // on both sides of one second, one millisecond and the change itself, where rounding
            // to a coarser unit would pick the wrong side.
            for (double delta : {-86400000.0, -1001.0, -1000.0, -999.0, -1.0, -0.5, 0.0, 0.5, 1.0, 999.0,
                                 1000.0, 1000.5, 1001.0, 3600000.0})
                dates.push_back(d + delta);
        }
        std::vector<UDate> shuffled(dates);
        // The fixed seed gives the same order on each run, so a failure that depends on the order
        // of questions can be repeated.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        dates.insert(dates.end(), dates.rbegin(), dates.rend());
        dates.insert(dates.end(), shuffled.begin(), shuffled.end());

        CFStringRef cfName = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        CFTimeZoneRef tz = CFTimeZoneCreateWithName(nullptr, cfName, false);
        CFRelease(cfName);
        ASSERT_NE(tz, nullptr) << name;
        size_t wrong = 0;
        for (UDate d : dates) {
            int32_t raw = 0, dst = 0;
            UErrorCode err = U_ZERO_ERROR;
            // The false says that d is UTC, not local time. ICU splits the offset into standard
            // time and summer time, in milliseconds: New York in July gives -18000000 and 3600000,
            // together -14400 s.
            oracle->getOffset(d, false, raw, dst, err);
            // From ICU's milliseconds since 1970 to seconds since 2001.
            const CFAbsoluteTime at = d / 1000.0 - kCFAbsoluteTimeIntervalSince1970;
            // The counter goes up only on a mismatch. The first five are printed in full and the
            // rest just counted, so a broken zone does not flood the log.
            if (CFTimeZoneGetSecondsFromGMT(tz, at) != double(raw + dst) / 1000.0 && wrong++ < 5)
                ADD_FAILURE() << name << " at " << d << " ms: " << CFTimeZoneGetSecondsFromGMT(tz, at)
                              << " s, ICU " << (raw + dst) / 1000.0 << " s";
        }
        EXPECT_EQ(wrong, 0u) << name;
        CFRelease(tz);
    }
}

TEST(CFGregorian, DifferenceInUnits) {
    const CFOptionFlags dhms =
        kCFGregorianUnitsDays | kCFGregorianUnitsHours | kCFGregorianUnitsMinutes | kCFGregorianUnitsSeconds;
    CFGregorianUnits u =
        CFAbsoluteTimeGetDifferenceAsGregorianUnits(2 * 86400 + 3 * 3600 + 4 * 60 + 5.5, 0, nullptr, dhms);
    EXPECT_EQ(u.days, 2);
    EXPECT_EQ(u.hours, 3);
    EXPECT_EQ(u.minutes, 4);
    EXPECT_DOUBLE_EQ(u.seconds, 5.5);
    // Units not asked for flow into the smaller ones.
    u = CFAbsoluteTimeGetDifferenceAsGregorianUnits(2 * 86400 + 60, 0, nullptr,
                                                    kCFGregorianUnitsHours | kCFGregorianUnitsSeconds);
    // The 172860 seconds hold 48 whole hours, as days were not asked for; the minute left over
    // shows up as 60 seconds.
    EXPECT_EQ(u.hours, 48);
    EXPECT_DOUBLE_EQ(u.seconds, 60);
    // Calendar months and years.
    CFAbsoluteTime a = CFGregorianDateGetAbsoluteTime({2020, 1, 31, 0, 0, 0}, nullptr);
    CFAbsoluteTime b = CFGregorianDateGetAbsoluteTime({2021, 3, 1, 0, 0, 0}, nullptr);
    // One year from 31 January 2020 is 31 January 2021, a month more is cut back to 28 February,
    // and one day is left to 1 March.
    u = CFAbsoluteTimeGetDifferenceAsGregorianUnits(
        b, a, nullptr, kCFGregorianUnitsYears | kCFGregorianUnitsMonths | kCFGregorianUnitsDays);
    EXPECT_EQ(u.years, 1);
    EXPECT_EQ(u.months, 1);
    EXPECT_EQ(u.days, 1);
    // The difference is -90 s, split as -1 minute and -30 s rather than -2 minutes and +30 s,
    // since all fields share the sign.
    u = CFAbsoluteTimeGetDifferenceAsGregorianUnits(0, 90, nullptr,
                                                    kCFGregorianUnitsMinutes | kCFGregorianUnitsSeconds);
    EXPECT_EQ(u.minutes, -1);
    EXPECT_DOUBLE_EQ(u.seconds, -30);
}

TEST(CFDateFormatter, StylesInAFixedLocaleAndZone) {
    CFTimeZoneRef gmt = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0);
    // Must come before the formatters are made, as each takes the default zone at creation.
    // Without it the hours would depend on the machine.
    CFTimeZoneSetDefault(gmt);
    CFLocaleRef us = CFLocaleCreate(nullptr, CFSTR("en_US"));
    EXPECT_EQ(TextOf(CFLocaleGetIdentifier(us)), "en_US");
    const CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime({2021, 3, 4, 17, 5, 0}, nullptr);
    struct Case {
        CFDateFormatterStyle date, time;
        const char* contains;
    } cases[] = {
        {kCFDateFormatterFullStyle, kCFDateFormatterNoStyle, "Thursday, March 4, 2021"},
        {kCFDateFormatterShortStyle, kCFDateFormatterNoStyle, "3/4/21"},
        {kCFDateFormatterNoStyle, kCFDateFormatterShortStyle, "5:05"},
        {kCFDateFormatterNoStyle, kCFDateFormatterNoStyle, ""},
    };
    for (const Case& c : cases) {
        CFDateFormatterRef f = CFDateFormatterCreate(nullptr, us, c.date, c.time);
        ASSERT_NE(f, nullptr);
        CFStringRef s = CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f, at);
        std::string text = TextOf(s);
        CFRelease(s);
        // An empty string is found in any text, so this row needs an exact comparison. The others
        // look for a part only, which leaves open what ICU writes around it, such as the AM or PM
        // mark.
        if (*c.contains == '\0')
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        CFRelease(f);
    }
    CFDateFormatterRef f =
        CFDateFormatterCreate(nullptr, us, kCFDateFormatterShortStyle, kCFDateFormatterNoStyle);
    // Replaces the short date style on the existing formatter; HH counts to 23, so 5:05 in the
    // afternoon reads 17:05.
    CFDateFormatterSetFormat(f, CFSTR("yyyy-MM-dd HH:mm"));
    CFStringRef s = CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f, at);
    EXPECT_EQ(TextOf(s), "2021-03-04 17:05");
    CFRelease(s);
    CFRelease(f);
    CFRelease(us);
    CFTimeZoneSetDefault(nullptr);
    CFRelease(gmt);
}

TEST(CFUUID, RandomAndRoundTrip) {
    CFUUIDRef a = CFUUIDCreate(nullptr);
    CFUUIDRef b = CFUUIDCreate(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(CFEqual(a, b));
    CFStringRef text = CFUUIDCreateString(nullptr, a);
    std::string t = TextOf(text);
    // 32 hex digits and 4 hyphens in groups of 8, 4, 4, 4 and 12. The third group therefore starts
    // at index 14 and the fourth at 19, the two digits tested next.
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[14], '4');                                         // version
    EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos); // variant
    CFUUIDRef parsed = CFUUIDCreateFromString(nullptr, text);
    EXPECT_TRUE(CFEqual(parsed, a));
    EXPECT_EQ(CFUUIDCreateFromString(nullptr, CFSTR("not-a-uuid")), nullptr);
    for (CFTypeRef o : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(text), CFTypeRef(parsed)})
        CFRelease(o);
}

// Each observer pointer in the notification test is the address of one of these, so a callback
// writes to the log of the observer it was called for.
struct Log {
    std::vector<std::string> calls;
};

void Record(CFNotificationCenterRef, void* observer, CFNotificationName name, const void*, CFDictionaryRef) {
    static_cast<Log*>(observer)->calls.push_back(TextOf(name));
}

// A callback gets its own observer but not the one to remove, so the test leaves that here before
// it posts.
Log* gRemoveTarget = nullptr;
void RemoveOther(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void*,
                 CFDictionaryRef) {
    static_cast<Log*>(observer)->calls.push_back("remover:" + TextOf(name));
    CFNotificationCenterRemoveEveryObserver(center, gRemoveTarget);
}

TEST(CFNotificationCenter, MatchingAndRemoval) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    Log any, named, fromObject, remover;
    // Only the addresses matter: they serve as the identity of the sending object.
    int sender = 0, otherSender = 0;
    CFNotificationCenterAddObserver(center, &any, Record, nullptr, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterAddObserver(center, &named, Record, CFSTR("Changed"), nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterAddObserver(center, &fromObject, Record, CFSTR("Changed"), &sender,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    // A null name or object in a registration matches everything. This post reaches any and named,
    // but not fromObject, which waits for another sender; the next has the right sender but the
    // wrong name, so only any hears it.
    CFNotificationCenterPostNotification(center, CFSTR("Changed"), &otherSender, nullptr, true);
    CFNotificationCenterPostNotification(center, CFSTR("Other"), &sender, nullptr, true);
    EXPECT_EQ(any.calls, (std::vector<std::string>{"Changed", "Other"}));
    EXPECT_EQ(named.calls, (std::vector<std::string>{"Changed"}));
    EXPECT_TRUE(fromObject.calls.empty());

    // An observer removed by an earlier callback of the same post is not
    // called any more.
    CFNotificationCenterRemoveEveryObserver(center, &any);
    CFNotificationCenterRemoveEveryObserver(center, &named);
    // Takes back exactly the name and object registered, so that fromObject can be added again
    // after remover.
    CFNotificationCenterRemoveObserver(center, &fromObject, CFSTR("Changed"), &sender);
    gRemoveTarget = &fromObject;
    // Added before fromObject because the test needs this callback to run first and remove the
    // other while the post is still under way.
    CFNotificationCenterAddObserver(center, &remover, RemoveOther, CFSTR("Changed"), nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterAddObserver(center, &fromObject, Record, CFSTR("Changed"), &sender,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterPostNotification(center, CFSTR("Changed"), &sender, nullptr, true);
    EXPECT_EQ(remover.calls, (std::vector<std::string>{"remover:Changed"}));
    EXPECT_TRUE(fromObject.calls.empty());
    CFNotificationCenterRemoveEveryObserver(center, &remover);
    // With the last observer gone, this post must leave the count at 1.
    CFNotificationCenterPostNotification(center, CFSTR("Changed"), &sender, nullptr, true);
    EXPECT_EQ(remover.calls.size(), 1u);
}

} // namespace

namespace {

TEST(UTCUtilities, ClassicDateTimesAreLocalAndUTCDateTimesAreNot) {
    CFTimeZoneRef plusTwo = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 2 * 3600);
    CFTimeZoneSetDefault(plusTwo);
    LongDateTime ldt = 0;
    // Classic times are whole local seconds since 1904: the 0.75 is dropped and two hours are
    // added, 3061152000 + 7200 = 3061159200. The way back therefore gives 0, not 0.75.
    ASSERT_EQ(UCConvertCFAbsoluteTimeToLongDateTime(0.75, &ldt), noErr);
    EXPECT_EQ(ldt, LongDateTime(kCFAbsoluteTimeIntervalSince1904) + 7200);
    // Starts at -1 so that a conversion that stores nothing cannot pass the check for 0.
    CFAbsoluteTime at = -1;
    ASSERT_EQ(UCConvertLongDateTimeToCFAbsoluteTime(ldt, &at), noErr);
    EXPECT_EQ(at, 0);
    ASSERT_EQ(UCConvertSecondsToCFAbsoluteTime(UInt32(ldt), &at), noErr);
    EXPECT_EQ(at, 0);
    UInt32 seconds = 0;
    // The two hours of the zone make up for 7200 of the 7201 seconds, which leaves local second
    // -1, just before the 1904 start.
    EXPECT_EQ(UCConvertCFAbsoluteTimeToSeconds(-kCFAbsoluteTimeIntervalSince1904 - 7201, &seconds),
              kUTCUnderflowErr);

    UTCDateTime utc;
    ASSERT_EQ(UCConvertCFAbsoluteTimeToUTCDateTime(0.5, &utc), noErr);
    // The default zone is still two hours ahead, yet no 7200 is added here. The two fields are
    // joined into one count, with highSeconds above the low 32 bits.
    EXPECT_EQ((UInt64(utc.highSeconds) << 32) | utc.lowSeconds, UInt64(kCFAbsoluteTimeIntervalSince1904));
    // The fraction counts in 65536ths of a second, so 0.5 is 32768.
    EXPECT_EQ(utc.fraction, 0x8000);
    ASSERT_EQ(UCConvertUTCDateTimeToCFAbsoluteTime(&utc, &at), noErr);
    EXPECT_EQ(at, 0.5);
    EXPECT_EQ(UCConvertCFAbsoluteTimeToUTCDateTime(0, nullptr), paramErr);
    CFTimeZoneSetDefault(nullptr);
    CFRelease(plusTwo);
}

} // namespace
