/*
 * Tests the schedule code against a fixed clock and a chosen time zone and, at the end, the order
 * and delivery of bookmark notifications. The Schedules fixture installs FixedNow and a Berlin
 * default zone and undoes both afterwards; a test sets gNow before it calls code that asks for the
 * time. Expected fire times come from three sources: calendar dates through Local, fixed Unix
 * seconds, and a Python script that repeats the search with zoneinfo. Bytes and BigEndianDouble
 * build stored records, and RecordIn reads the converted ones back.
 */
#include "model/BookmarkSchedules.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "CoreFoundation/CFTimeZone.h"
#include "CoreFoundation/UTCUtilities.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/HandleSupport.h"
#include "TestSupport/PythonOracle.h"
#include "core/MyCFBasics.h"
#include "core/MyDigests.h"
#include "macbinary/MyByteOrder.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkRecord.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The fixture does not reset this, so a value carries over to the next test in the same process.
CFAbsoluteTime gNow = 0;
CFAbsoluteTime FixedNow() {
    return gNow;
}

// Seconds since 1970 to absolute time and back.
CFAbsoluteTime FromUnix(double unix) {
    return unix - kCFAbsoluteTimeIntervalSince1970;
}
long long ToUnix(CFAbsoluteTime at) {
    return std::llround(at + kCFAbsoluteTimeIntervalSince1970);
}

// The absolute time of a wall-clock time in the zone (the first one of a
// repeated hour).
CFAbsoluteTime Local(CFTimeZoneRef zone, int y, int mo, int d, int h, int mi) {
    CFGregorianDate g{y, SInt8(mo), SInt8(d), SInt8(h), SInt8(mi), 0};
    return CFGregorianDateGetAbsoluteTime(g, zone);
}

// Sets up the process-wide state the schedule code reads, the clock and the default time zone.
// Both outlive a test, so TearDown puts them back before it releases the zone.
class Schedules : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        SetScheduleClock(FixedNow);
        UseZone("Europe/Berlin");
    }
    void TearDown() override {
        SetScheduleClock(nullptr);
        CFTimeZoneSetDefault(nullptr);
        SafeCFRelease(zone_);
        BundleTablesTest::TearDown();
    }
    // Can be called again within a test, as the earlier zone is released first. A failed ASSERT
    // leaves just this helper, not the test that called it.
    void UseZone(const char* name) {
        SafeCFRelease(zone_);
        CFStringRef n = vltest::CFStr(name);
        zone_ = CFTimeZoneCreateWithName(nullptr, n, false);
        CFRelease(n);
        ASSERT_NE(zone_, nullptr) << name;
        CFTimeZoneSetDefault(zone_);
    }
    static ScheduleData Record(SInt32 kind, UInt32 minutes, UInt32 days, CFAbsoluteTime base) {
        ScheduleData r{2, kind, 1, minutes, base, days};
        return r;
    }
    CFTimeZoneRef zone_ = nullptr;
};

// Stored records are big-endian on any host, so the words are written in that order explicitly.
// The length given to append keeps zero bytes: 2 becomes 00 00 00 02.
std::string Bytes(std::initializer_list<UInt32> words) {
    std::string bytes;
    for (UInt32 w : words) {
        UInt8 b[4];
        Setnetworkuint32(b, 0, w);
        bytes.append(reinterpret_cast<char*>(b), 4);
    }
    return bytes;
}

std::string BigEndianDouble(double value) {
    UInt64 bits;
    std::memcpy(&bits, &value, 8);
    UInt8 b[8];
    Setnetworkuint64(b, 0, bits);
    return std::string(reinterpret_cast<char*>(b), 8);
}

ScheduleData RecordIn(Handle h) {
    ScheduleData r;
    std::memcpy(&r, *h, sizeof r);
    return r;
}

} // namespace

// From Tuesday 10:00, 540 (09:00) has passed and 660 (11:00) has not; bit 0x04 is Tuesday. Without
// days the weekly search runs out and ends a week on, on 23 June. 1500 minutes carry one day and
// leave 60, so 01:00 on the 17th is still ahead.
TEST_F(Schedules, NextFireTimesOfTheFourKinds) {
    // Tuesday 2026-06-16 10:00 in Berlin.
    gNow = Local(zone_, 2026, 6, 16, 10, 0);
    const CFAbsoluteTime past = gNow - 86400;
    struct Row {
        const char* what;
        ScheduleData record;
        CFAbsoluteTime expected;
    } rows[] = {
        {"weekly every day", Record(3, 540, 0x7F, past), Local(zone_, 2026, 6, 17, 9, 0)},
        {"weekly Sundays", Record(3, 540, 0x01, past), Local(zone_, 2026, 6, 21, 9, 0)},
        {"weekly later today", Record(3, 660, 0x04, past), Local(zone_, 2026, 6, 16, 11, 0)},
        {"weekly no days", Record(3, 540, 0, past), Local(zone_, 2026, 6, 23, 9, 0)},
        {"daily 25 hours", Record(2, 1500, 0, past), Local(zone_, 2026, 6, 17, 1, 0)},
        {"daily passed today", Record(2, 540, 0, past), Local(zone_, 2026, 6, 17, 9, 0)},
        {"daily base ahead", Record(2, 540, 0, gNow + 5), gNow + 5},
        {"interval one step", Record(1, 60, 0, past), past + 3600},
        {"interval base ahead", Record(1, 60, 0, gNow + 7), gNow + 7},
        {"once", Record(0, 0, 0, past), past},
        {"unknown kind", Record(9, 540, 0x7F, past), gNow},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ToUnix(NextScheduleFireTime(r.record)), ToUnix(r.expected)) << r.what;

    // Saturday 10:00, Sundays at 09:00: the next day.
    gNow = Local(zone_, 2026, 6, 20, 10, 0);
    EXPECT_EQ(ToUnix(NextScheduleFireTime(Record(3, 540, 0x01, past))),
              ToUnix(Local(zone_, 2026, 6, 21, 9, 0)));
}

// Expected values are plain Unix seconds, so they do not rest on Core Foundation's own handling of
// skipped and repeated hours. The spring rows start at local midnight and the autumn rows at 01:00
// CEST, before the tested times on the day of the change.
TEST_F(Schedules, WallClockTimesAcrossTheClockChanges) {
    // 2026: Berlin springs forward on 29 March at 02:00 and falls back on
    // 25 October at 03:00.
    const long long springHour = 1774746000; // 2026-03-29 01:00 UTC
    struct Row {
        const char* what;
        double nowUnix;
        UInt32 minutes;
        long long expectedUnix;
    } rows[] = {
        // 02:30 does not exist that day: it fires at 03:30 CEST (01:30 UTC).
        {"skipped time", double(springHour - 3600 * 2), 150, springHour + 1800},
        // 09:00 stays 09:00 CEST (07:00 UTC), though the day is an hour short.
        {"morning after spring", double(springHour - 3600 * 2), 540, springHour + 6 * 3600},
        // 02:30 happens twice: the first, 02:30 CEST, is 00:30 UTC.
        {"repeated time", 1792886400.0 /* 25 Oct 2026 00:00 UTC */ - 3600, 150, 1792888200},
        {"morning after autumn", 1792886400.0 - 3600, 540, 1792886400 + 8 * 3600},
    };
    for (const Row& r : rows) {
        gNow = FromUnix(r.nowUnix);
        EXPECT_EQ(ToUnix(NextScheduleFireTime(Record(2, r.minutes, 0, gNow - 86400))), r.expectedUnix)
            << r.what;
    }
}

// Compares the fire times with a separate implementation around four clock changes. With 8
// offsets, 6 times of day and 5 pairs of kind and days, that makes 240 cases per change and 960 in
// total.
TEST_F(Schedules, FireTimesMatchPythonsZoneinfo) {
    struct Change {
        const char* zone;
        long long unix; // an instant on the day of a change
    } changes[] = {
        {"Europe/Berlin", 1774746000},
        {"Europe/Berlin", 1792890000},
        {"America/New_York", 1772953200},
        {"America/New_York", 1793512800},
    };
    std::vector<std::string> input;
    std::vector<long long> ours;
    for (const Change& c : changes) {
        UseZone(c.zone);
        // Hours before and after the exact moment of the change: 0 asks at the moment itself, and
        // -26 falls on the day before.
        for (int offsetHours : {-26, -13, -3, -1, 0, 1, 3, 20}) {
            double now = double(c.unix + offsetHours * 3600LL);
            gNow = FromUnix(now);
            // 90 and 150 reach into the affected hours: 02:30 is missing in both zones in spring,
            // while autumn repeats 02:30 in Berlin and 01:30 in New York. 1500 tests the carry
            // into the next day.
            for (UInt32 minutes : {0u, 90u, 150u, 540u, 1439u, 1500u}) {
                for (UInt32 days : {0x7Fu, 0x01u, 0x22u, 0u}) {
                    for (SInt32 kind : {2, 3}) {
                        // A daily schedule ignores days, so one value of it is enough.
                        if (kind == 2 && days != 0x7F)
                            continue;
                        input.push_back(std::string(c.zone) + " " + std::to_string(std::llround(now)) + " " +
                                        std::to_string(kind) + " " + std::to_string(minutes) + " " +
                                        std::to_string(days));
                        // Must be computed here, while the default zone and gNow still match the
                        // line just added to input; equal indexes pair the two lists. The base
                        // lies 1e6 seconds, about 11.6 days, back.
                        ours.push_back(ToUnix(NextScheduleFireTime(Record(kind, minutes, days, gNow - 1e6))));
                    }
                }
            }
        }
    }
    // Wall-clock arithmetic on aware datetimes, resolved with fold 0.
    const char* script = R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
for line in sys.stdin:
    name, now, kind, minutes, days = line.split()
    zone = ZoneInfo(name); now = int(now); kind = int(kind); minutes = int(minutes); days = int(days)
    today = datetime.fromtimestamp(now, zone).date()
    def wall(k):
        d = today + timedelta(days=k + minutes // 1440)
        m = minutes % 1440
        return datetime(d.year, d.month, d.day, m // 60, m % 60, tzinfo=zone, fold=0)
    def ts(t):
        return int(t.timestamp())
    if kind == 2:
        c = wall(0)
        print(ts(c) if ts(c) > now else ts(wall(1)))
        continue
    answer = None
    for k in range(7):
        c = wall(k)
        if days & (1 << ((c.isoweekday()) % 7)) and ts(c) > now:
            answer = ts(c); break
    print(answer if answer is not None else ts(wall(7)))
)";
    // In the script isoweekday() % 7 turns Sunday's 7 into bit 0, and fold=0 picks the first of a
    // repeated hour and the offset before a skipped one, as LocalCalendar does. It prints one line
    // per case, in input order.
    std::vector<std::string> theirs = vltest::RunPythonLines(script, input);
    ASSERT_EQ(theirs.size(), input.size()) << "python3 with zoneinfo is needed";
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(std::to_string(ours[i]), theirs[i]) << input[i];
}

TEST_F(Schedules, StoredHandlesOfEveryVersion) {
    const UInt32 oldSeconds = 3000000000u; // classic local seconds
    CFAbsoluteTime oldBase = 0;
    ASSERT_EQ(UCConvertSecondsToCFAbsoluteTime(oldSeconds, &oldBase), noErr);

    Handle v0 = vltest::HandleOf(Bytes({0, 2, 1, 540, oldSeconds}));
    EXPECT_TRUE(ValidateScheduleHandle(v0));
    ASSERT_EQ(GetHandleSize(v0), 28);
    ScheduleData r = RecordIn(v0);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.minutes, 540u);
    EXPECT_EQ(r.days, 0x7Fu);
    EXPECT_EQ(r.baseTime, oldBase);
    DisposeHandle(v0);

    // The days word at offset 20 lies where the second half of the new baseTime goes. The checks
    // on days and baseTime would fail if the upgrade wrote before it had read both.
    Handle v1 = vltest::HandleOf(Bytes({1, 3, 1, 600, oldSeconds, 0x22}));
    EXPECT_TRUE(ValidateScheduleHandle(v1));
    ASSERT_EQ(GetHandleSize(v1), 28);
    r = RecordIn(v1);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.days, 0x22u);
    EXPECT_EQ(r.baseTime, oldBase);
    DisposeHandle(v1);

    Handle v2 = vltest::HandleOf(Bytes({2, 1, 1, 15}) + BigEndianDouble(12345.5) + Bytes({0x41}));
    EXPECT_TRUE(ValidateScheduleHandle(v2));
    r = RecordIn(v2);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.minutes, 15u);
    EXPECT_EQ(r.baseTime, 12345.5);
    EXPECT_EQ(r.days, 0x41u);
    DisposeHandle(v2);

    // The size after the call equals the size before it, because a handle is grown only once its
    // version and size agree. Kinds 0 and 4 lie just outside the accepted 1 to 3.
    struct Bad {
        const char* what;
        std::string bytes;
        Size sizeAfter;
    } bad[] = {
        {"empty", "", 0},
        {"three bytes", std::string("\0\0\0", 3), 3},
        {"version 0 too short", Bytes({0, 2, 1, 540}), 16},
        {"version 1 of version 0 size", Bytes({1, 2, 1, 540, oldSeconds}), 20},
        {"version 2 too long", Bytes({2, 1, 1, 15, 0, 0, 0, 0}), 32},
        {"version 2 kind 0", Bytes({2, 0, 0, 0}) + BigEndianDouble(1) + Bytes({0}), 28},
        {"version 2 kind 4", Bytes({2, 4, 1, 0}) + BigEndianDouble(1) + Bytes({0}), 28},
        {"unknown version", Bytes({7, 1, 1, 15}) + BigEndianDouble(1) + Bytes({0}), 28},
    };
    for (const Bad& b : bad) {
        Handle h = vltest::HandleOf(b.bytes);
        EXPECT_FALSE(ValidateScheduleHandle(h)) << b.what;
        EXPECT_EQ(GetHandleSize(h), b.sizeAfter) << b.what;
        DisposeHandle(h);
    }

    // A weekly record without days gets every day, valid or not.
    Handle weekly = vltest::HandleOf(Bytes({2, 3, 1, 540}) + BigEndianDouble(1) + Bytes({0}));
    EXPECT_TRUE(ValidateScheduleHandle(weekly));
    EXPECT_EQ(RecordIn(weekly).days, 0x7Fu);
    DisposeHandle(weekly);

    // No memory to grow an old record: invalid, nothing read beyond it.
    Handle starved = vltest::HandleOf(Bytes({0, 2, 1, 540, oldSeconds}));
    SetMemoryFailureAt(1);
    EXPECT_FALSE(ValidateScheduleHandle(starved));
    SetMemoryFailureAt(0);
    // Still 20 bytes: the size check after the failed resize keeps the code from copying 28 bytes
    // out of the block.
    EXPECT_EQ(GetHandleSize(starved), 20);
    DisposeHandle(starved);
    EXPECT_FALSE(ValidateScheduleHandle(nullptr));
}

TEST_F(Schedules, NewRecordsFireAtTheirFirstTime) {
    gNow = Local(zone_, 2026, 6, 16, 10, 0);
    ScheduleData r;
    InitScheduleData(r, kScheduleDaily, 540, 0);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(ToUnix(r.baseTime), ToUnix(Local(zone_, 2026, 6, 17, 9, 0)));
    InitScheduleData(r, kScheduleInterval, 30, 0);
    // An interval takes the clock's value as its base unchanged, so this compares exactly; the
    // daily time above went through ICU and is compared in whole seconds.
    EXPECT_EQ(r.baseTime, gNow);
    EXPECT_EQ(r.minutes, 30u);
    // An unknown kind drops the minutes and days passed in, and nothing of the interval record is
    // left, as the record is zeroed first.
    InitScheduleData(r, 12, 30, 5);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.minutes, 0u);
    EXPECT_EQ(r.days, 0u);
    EXPECT_EQ(r.baseTime, gNow);

    CFMutableDictionaryRef schedule = NewScheduleDictionary();
    EXPECT_TRUE(IsScheduleRecord(schedule));
    EXPECT_EQ(CFDictionaryGetCount(schedule), 1);
    EXPECT_FALSE(IsScheduleRecord(CFSTR("x")));
    CFRelease(schedule);

    CFMutableDictionaryRef untouched = nullptr;
    EXPECT_EQ(EditSchedule(), -1);
    EXPECT_FALSE(CopyScheduleFromEditor(nullptr, untouched));
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(ScheduleEditorPlaceholder(), -1);
}

TEST_F(Schedules, TextsDescribeIntervalsTimesAndDays) {
    struct Split {
        UInt32 minutes, count;
        SInt32 unit;
        const char* text;
    } splits[] = {
        {1440, 1, 3, "1 day"},    {1500, 25, 2, "25 hours"}, {90, 90, 1, "90 minutes"},
        {20160, 2, 4, "2 weeks"}, {0, 0, 4, "0 weeks"},      {1, 1, 1, "1 minute"},
    };
    for (const Split& s : splits) {
        UInt32 count = 99;
        SInt32 unit = 99;
        SplitScheduleMinutes(s.minutes, count, unit);
        EXPECT_EQ(count, s.count) << s.minutes;
        EXPECT_EQ(unit, s.unit) << s.minutes;
        EXPECT_EQ(ScheduleIntervalText(s.minutes, false).Str(), s.text) << s.minutes;
    }

    struct Days {
        UInt32 days;
        const char* text;
    } days[] = {
        {62, "Weekdays"},
        {65, "Weekends"},
        {127, "Every day"},
        {0, "Never"},
        {0x80, "Never"}, // only bits 0 to 6 count
        {0x08, "Every Wednesday"},
        {0x23, "Every Sunday, Monday and Friday"},
        {0x41 | 0x02, "Every Sunday, Monday and Saturday"},
    };
    for (const Days& d : days)
        EXPECT_EQ(ScheduleDaysText(d.days, false).Str(), d.text) << d.days;
    EXPECT_EQ(ScheduleDaysText(0x08, true).Str(), "every wednesday");
    EXPECT_EQ(CountScheduleDays(0xFF), 7);

    // Today's 09:15 in the locale's short time form.
    gNow = Local(zone_, 2026, 3, 29, 0, 30);
    // On this day 02:00 to 03:00 is skipped. 555 is 9 * 60 + 15, and counting elapsed minutes from
    // midnight would give 10:15 instead. Both sides use the same formatter, so the locale does not
    // matter.
    EXPECT_EQ(ScheduleTimeText(555).Str(), GetDateString(Local(zone_, 2026, 3, 29, 9, 15),
                                                         kCFDateFormatterNoStyle, kCFDateFormatterShortStyle)
                                               .Str());
}

namespace {

struct Seen {
    std::vector<std::string> names;
    const void* object = nullptr;
    const void* bookmark = nullptr;
};

void Observe(CFNotificationCenterRef, void* observer, CFNotificationName name, const void* object,
             CFDictionaryRef userInfo) {
    auto* seen = static_cast<Seen*>(observer);
    seen->names.push_back(vltest::TextOf(name));
    seen->object = object;
    seen->bookmark = userInfo ? CFDictionaryGetValue(userInfo, CFSTR("Bookmark")) : nullptr;
}

} // namespace

TEST(BookmarkNotifications, ObserversRunBeforeThePostReturns) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    BookmarkRecord folder = NewBookmarkRecord();
    BookmarkRecord bookmark = NewBookmarkRecord();
    Seen seen;
    // A null name with folder as the object subscribes to notifications of any name posted for
    // that folder.
    CFNotificationCenterAddObserver(center, &seen, Observe, nullptr, folder,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    PostBookmarkDidChange(folder, bookmark);
    // Checked straight after the post with no run loop in between, so delivery must happen inside
    // the call.
    EXPECT_EQ(seen.object, folder);
    EXPECT_EQ(seen.bookmark, bookmark);
    PostBookmarkWasAdded(folder, bookmark);
    PostBookmarkWillBeDeleted(folder, bookmark);
    PostBookmarkWasDeleted(folder, bookmark);
    PostBookmarkWasDeleted(bookmark, folder); // another object: not seen
    EXPECT_EQ(seen.names, (std::vector<std::string>{
                              "kVLBookmarkDidChangeNotification", "kVLBookmarkWasAddedNotification",
                              "kVLBookmarkWillBeDeletedNotification", "kVLBookmarkWasDeletedNotification"}));
    // The center holds a bare pointer to seen, a local variable, so the observer must go before
    // the function returns.
    CFNotificationCenterRemoveEveryObserver(center, &seen);
    CFRelease(folder);
    CFRelease(bookmark);
}
