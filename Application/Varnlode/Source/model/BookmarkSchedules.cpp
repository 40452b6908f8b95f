/*
 * Works out when a bookmark's schedule fires next, brings stored binary records into the current
 * form, and words schedules for display. A stored handle goes through ValidateScheduleHandle,
 * which swaps and grows it in place and leaves the host-order record that NextScheduleFireTime
 * expects. Fire times of daily and weekly schedules are built from date fields by LocalCalendar,
 * DateOf and WallTime, not by adding seconds, so the time of day survives clock changes. Now
 * supplies the current time, from a source that SetScheduleClock can replace.
 */
#include "model/BookmarkSchedules.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFTimeZone.h"
#include "CoreFoundation/UTCUtilities.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDigests.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "macbinary/MyByteOrder.h"
#include "toolkit/MyPropertyLists.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

std::atomic<ScheduleClockProc> gClock{nullptr};

CFAbsoluteTime Now() {
    ScheduleClockProc clock = gClock.load();
    return clock ? clock() : CFAbsoluteTimeGetCurrent();
}

constexpr double kMillisPerSecond = 1000.0;

// CFAbsoluteTime counts seconds from the start of 2001, UDate milliseconds from the start of 1970.
// Absolute time 0 thus becomes 978307200000, and FromUDate undoes both steps.
UDate ToUDate(CFAbsoluteTime at) {
    return (at + kCFAbsoluteTimeIntervalSince1970) * kMillisPerSecond;
}

CFAbsoluteTime FromUDate(UDate at) {
    return at / kMillisPerSecond - kCFAbsoluteTimeIntervalSince1970;
}

// The calendar of the program's current time zone. A wall-clock time the
// spring change skips is taken in the offset before the change (so it comes
// an hour later); one the autumn change repeats is its first occurrence
// (ICU's default would be the second).
std::unique_ptr<icu::GregorianCalendar> LocalCalendar() {
    std::unique_ptr<icu::TimeZone> zone;
    if (CFTimeZoneRef tz = CFTimeZoneCopyDefault()) {
        String255 name;
        CFStringToPascalString(CFTimeZoneGetName(tz), name);
        CFRelease(tz);
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name.View())));
        // For a name ICU does not know, createTimeZone returns its unknown zone, not null. That
        // result is dropped here so that the fallback below applies.
        if (*zone == icu::TimeZone::getUnknown())
            zone.reset();
    }
    if (!zone)
        zone.reset(icu::TimeZone::createDefault());
    UErrorCode err = U_ZERO_ERROR;
    // The calendar's constructor adopts the zone, hence release(); the unique_ptr must not free it
    // too.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), err);
    if (U_FAILURE(err))
        return nullptr;
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    // WallTime sets dates past the end of a month and minutes above 59. Lenient mode carries them:
    // 30 June plus one day, set as 31 June, becomes 1 July.
    calendar->setLenient(true);
    return calendar;
}

struct LocalDate {
    int32_t year, month, day;
};

LocalDate DateOf(icu::GregorianCalendar& calendar, CFAbsoluteTime at) {
    UErrorCode err = U_ZERO_ERROR;
    calendar.setTime(ToUDate(at), err);
    return {calendar.get(UCAL_YEAR, err), calendar.get(UCAL_MONTH, err), calendar.get(UCAL_DATE, err)};
}

// `minutes` of wall-clock time after the midnight of the date `dayOffset`
// days after `date`; minutes past a day carry into the next day. Also the
// weekday of that time, Sunday 0 ... Saturday 6.
CFAbsoluteTime WallTime(icu::GregorianCalendar& calendar, const LocalDate& date, SInt64 dayOffset,
                        UInt32 minutes, SInt32* weekday = nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    // DateOf leaves the current time of day in the calendar; clearing removes it, down to the
    // milliseconds that set() does not touch.
    calendar.clear();
    calendar.set(date.year, date.month, date.day + int32_t(dayOffset), 0, 0, 0);
    // Minutes beyond what a field can hold are carried as days first.
    calendar.set(UCAL_DATE, date.day + int32_t(dayOffset) + int32_t(minutes / 1440));
    // Minutes set as a field mean clock time, not elapsed time: 540 is 09:00 even on a day that
    // lost an hour. For 1500 the date has moved on by 1 and 60 minutes remain, giving 01:00 the
    // next day.
    calendar.set(UCAL_MINUTE, int32_t(minutes % 1440));
    UDate at = calendar.getTime(err);
    if (weekday != nullptr)
        *weekday = calendar.get(UCAL_DAY_OF_WEEK, err) - UCAL_SUNDAY;
    return U_FAILURE(err) ? Now() : FromUDate(at);
}

template <class T> T FieldAt(Handle handle, size_t offset) {
    T value;
    std::memcpy(&value, *handle + offset, sizeof value);
    return value;
}

template <class T> void PutField(Handle handle, size_t offset, T value) {
    std::memcpy(*handle + offset, &value, sizeof value);
}

// Versions 0 and 1: fields in host order, then grown to the current form.
Boolean UpgradeOldRecord(Handle handle, size_t daysOffset) {
    // Both values are read before anything is written, because the new eight-byte baseTime fills
    // bytes 16 to 23, over the old seconds at 16 and the version 1 days at 20. A daysOffset of 0
    // means the record has no days field.
    UInt32 seconds = FieldAt<UInt32>(handle, 16);
    UInt32 days = daysOffset != 0 ? FieldAt<UInt32>(handle, daysOffset) : UInt32(kScheduleEveryDay);
    SetHandleSize(handle, sizeof(ScheduleData));
    if (MemError() != noErr || GetHandleSize(handle) != Size(sizeof(ScheduleData)))
        return false;
    PutField<SInt32>(handle, offsetof(ScheduleData, version), 2);
    PutField<UInt32>(handle, offsetof(ScheduleData, days), days);
    CFAbsoluteTime base = 0;
    if (UCConvertSecondsToCFAbsoluteTime(seconds, &base) != noErr)
        return false;
    PutField<double>(handle, offsetof(ScheduleData, baseTime), base);
    return true;
}

void LowerCase(SafeString& text) {
    CFMutableStringRef s = nullptr;
    CFStringCreateMutableFromString(text, s);
    if (s == nullptr)
        return;
    CFStringLowercase(s, nullptr);
    CFStringToPascalString(s, text);
    CFRelease(s);
}

} // namespace

// --- Schedule dictionary -----------------------------------------------------

CFMutableDictionaryRef NewScheduleDictionary() {
    CFMutableDictionaryRef schedule = nullptr;
    if (CreateMutableDictionary(schedule) != noErr)
        return nullptr;
    MyCFDictionarySetSInt64(schedule, String255("Version"), 1);
    return schedule;
}

Boolean IsScheduleRecord(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID();
}

// --- Binary record -----------------------------------------------------------

Boolean ValidateScheduleHandle(Handle handle) {
    if (handle == nullptr || *handle == nullptr)
        return false;
    Size size = GetHandleSize(handle);
    if (size <= 3)
        return false;
    Boolean converted = false;
    // The version is read as big-endian and conversion works in place, so a handle may pass
    // through here just once: on a little-endian host a converted version 2 would read as
    // 0x02000000 and be refused.
    switch (Getnetworksint32(*handle, 0)) {
    case 0:
        if (size == 20) {
            Converttofromnetworkbyteorder(*handle, 20, "44444");
            converted = UpgradeOldRecord(handle, 0);
        }
        break;
    case 1:
        if (size == 24) {
            Converttofromnetworkbyteorder(*handle, 24, "444444");
            converted = UpgradeOldRecord(handle, 20);
        }
        break;
    case 2:
        if (size == 28) {
            Converttofromnetworkbyteorder(*handle, 28, "444484");
            converted = true;
        }
        break;
    default:
        break;
    }
    Boolean valid = false;
    if (GetHandleSize(handle) == Size(sizeof(ScheduleData))) {
        ScheduleData record;
        std::memcpy(&record, *handle, sizeof record);
        // A 28-byte block of an unknown version also gets this far, still unswapped, so converted
        // has to hold besides the field checks. Kind 0 is refused here.
        valid = converted && record.version == 2 && record.kind >= kScheduleInterval &&
                record.kind <= kScheduleWeekly;
        if (record.kind == kScheduleWeekly && record.days == 0)
            PutField<UInt32>(handle, offsetof(ScheduleData, days), kScheduleEveryDay);
    }
    return valid;
}

void InitScheduleData(ScheduleData& record, SInt32 kind, UInt32 minutes, UInt32 days) {
    std::memset(&record, 0, sizeof record);
    record.version = 2;
    record.baseTime = Now();
    switch (kind) {
    case kScheduleInterval:
    case kScheduleDaily:
    case kScheduleWeekly:
        record.kind = kind;
        record.flags = 1;
        record.minutes = minutes;
        record.days = days;
        // The call reads kind, minutes and days, so they must be set by now. A baseTime equal to
        // the current time does not count as ahead: at 10:00, a daily 540 gets 09:00 tomorrow.
        if (kind != kScheduleInterval)
            record.baseTime = NextScheduleFireTime(record);
        break;
    default:
        break;
    }
}

CFAbsoluteTime NextScheduleFireTime(const ScheduleData& record) {
    CFAbsoluteTime now = Now();
    switch (record.kind) {
    case kScheduleOnce:
        return record.baseTime;
    case kScheduleInterval:
        return record.baseTime > now ? record.baseTime : record.baseTime + double(record.minutes) * 60.0;
    case kScheduleDaily:
    case kScheduleWeekly:
        break;
    default:
        return now;
    }
    if (record.baseTime > now)
        return record.baseTime;
    std::unique_ptr<icu::GregorianCalendar> calendar = LocalCalendar();
    if (!calendar)
        return now;
    LocalDate today = DateOf(*calendar, now);
    SInt32 weekday = 0;
    CFAbsoluteTime candidate = WallTime(*calendar, today, 0, record.minutes, &weekday);
    // A candidate equal to now counts as passed, so a schedule asked at the very moment it fires
    // moves on to the next day.
    if (record.kind == kScheduleDaily)
        return candidate > now ? candidate : WallTime(*calendar, today, 1, record.minutes);
    // Tries today and the six days after it, each built from today's date so that clock changes do
    // not shift the time. If none fits, candidate has reached day 7: on a Tuesday at 10:00,
    // Tuesdays at 09:00 gives the next Tuesday. An empty days mask ends there as well.
    for (int day = 0; day < 7; ++day) {
        if ((record.days & (1u << weekday)) != 0 && candidate > now)
            return candidate;
        candidate = WallTime(*calendar, today, day + 1, record.minutes);
        weekday = (weekday + 1) % 7;
    }
    return candidate;
}

void SetScheduleClock(ScheduleClockProc clock) {
    gClock.store(clock);
}

// --- Texts -------------------------------------------------------------------

void SplitScheduleMinutes(UInt32 minutes, UInt32& count, SInt32& unit) {
    // Larger units are tried first because their multiples divide by the smaller ones too. Nothing
    // is rounded: 1500 is not a whole number of days, so it becomes 25 hours.
    if (minutes % 10080 == 0) {
        count = minutes / 10080;
        unit = 4;
    } else if (minutes % 1440 == 0) {
        count = minutes / 1440;
        unit = 3;
    } else if (minutes % 60 == 0) {
        count = minutes / 60;
        unit = 2;
    } else {
        count = minutes;
        unit = 1;
    }
}

String255 ScheduleIntervalText(UInt32 minutes, Boolean lowerCase) {
    UInt32 count = 0;
    SInt32 unit = 1;
    SplitScheduleMinutes(minutes, count, unit);
    // Singular and plural alternate in the table: for hours, unit 2, a count of 1 takes item 3 and
    // other counts, zero included, item 4.
    String255 templ = GetTableString(kScheduleUnitsTable, count == 1 ? 2 * unit - 1 : 2 * unit);
    String255 text;
    ReplaceParameter1(text, templ, String255(std::to_string(count)));
    if (lowerCase)
        LowerCase(text);
    return text;
}

String255 ScheduleTimeText(UInt32 minutes) {
    std::unique_ptr<icu::GregorianCalendar> calendar = LocalCalendar();
    CFAbsoluteTime now = Now();
    // Uses today's date, so a time that today's spring change skips is shown as moved, 02:30 as
    // 03:30. Without a calendar the text is the current time.
    CFAbsoluteTime at = calendar ? WallTime(*calendar, DateOf(*calendar, now), 0, minutes) : now;
    return GetDateString(at, kCFDateFormatterNoStyle, kCFDateFormatterShortStyle);
}

SInt32 CountScheduleDays(UInt32 days) {
    SInt32 count = 0;
    for (int bit = 0; bit < 7; ++bit)
        count += (days >> bit) & 1;
    return count;
}

String255 ScheduleDaysText(UInt32 days, Boolean lowerCase) {
    String255 text;
    if (days == 62) {
        text = GetTableString(kScheduleDaysTable, 1);
    } else if (days == 65) {
        text = GetTableString(kScheduleDaysTable, 2);
    } else if (days == 127) {
        text = GetTableString(kScheduleDaysTable, 3);
    } else {
        SInt32 count = CountScheduleDays(days);
        // Must come before the search below, which needs one of bits 0 to 6 set in order to stop.
        // A value of 0x80 ends here too, since the count leaves out bit 7.
        if (count == 0) {
            text = GetTableString(kScheduleDaysTable, 7);
        } else {
            int last = 6;
            while ((days & (1u << last)) == 0)
                --last;
            // The last day stays out of the list because the template places it separately. With
            // 0x23, bits 0, 1 and 5, last is 5: the list holds Sunday and Monday, and lastName is
            // Friday.
            String255 lastName = GetTableString(kScheduleDayNamesTable, last + 1);
            if (count == 1) {
                ReplaceParameter1(text, GetTableString(kScheduleDaysTable, 4), lastName);
            } else {
                String255 separator = GetTableString(kScheduleDaysTable, 6);
                String255 list;
                for (int bit = 0; bit < last; ++bit) {
                    if ((days & (1u << bit)) == 0)
                        continue;
                    if (!list.Empty())
                        list.Append(separator);
                    list.Append(GetTableString(kScheduleDayNamesTable, bit + 1));
                }
                ReplaceParameters2(text, GetTableString(kScheduleDaysTable, 5), list, lastName);
            }
        }
    }
    if (lowerCase)
        LowerCase(text);
    return text;
}

// --- The schedule editor -------------------------------------------------------

Boolean HasScheduleEditor() {
    return false;
}

OSStatus EditSchedule() {
    return -1;
}

Boolean CopyScheduleFromEditor(HIViewRef, CFMutableDictionaryRef&) {
    return false;
}

void ShowScheduleDescription(HIViewRef, ControlPartCode, CFDictionaryRef) {}

void RegisterScheduleEditorStartup() {}

OSStatus ScheduleEditorPlaceholder() {
    return -1;
}
