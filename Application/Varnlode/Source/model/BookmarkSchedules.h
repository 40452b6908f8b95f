// Schedules of scheduled bookmarks: the schedule dictionary a bookmark keeps
// under "Schedule", the 28-byte binary schedule record with its two older
// forms, the next time a schedule fires, and the texts that describe one.
//
// Times of day are wall-clock minutes after midnight in the current time
// zone: a daily 09:00 stays 09:00 on the days the clocks change, a time the
// spring change skips fires an hour later (02:30 becomes 03:30), and a time
// the autumn change repeats fires at its first occurrence.
//
// No part of the program edits schedules: the editor entry points answer
// that nothing was done, and a bookmark that has a schedule got it from its
// file.
#pragma once

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/HIView.h"
#include "macbinary/SafeString.h"

enum : SInt32 {
    kScheduleOnce = 0,     // at the base time
    kScheduleInterval = 1, // every `minutes` minutes from the base time
    kScheduleDaily = 2,    // at `minutes` after local midnight
    kScheduleWeekly = 3,   // on the days' weekdays at `minutes` after local midnight
};

enum : UInt32 { kScheduleEveryDay = 0x7F }; // bit 0 Sunday ... bit 6 Saturday

enum : SInt32 {
    kScheduleUnitsTable = 600,    // 1 to 8: minute, minutes, hour, hours, day, days, week, weeks
    kScheduleDayNamesTable = 603, // 1 Sunday ... 7 Saturday
    kScheduleDaysTable = 604,     // weekdays, weekends, every day, one day, a list, its separator, none
};

#pragma pack(push, 4)
// In host order; stored big-endian.
struct ScheduleData {
    SInt32 version; // 2
    SInt32 kind;
    SInt32 flags; // 1 for kinds 1 to 3, 0 for kind 0
    UInt32 minutes;
    double baseTime; // absolute time
    UInt32 days;
};
#pragma pack(pop)
static_assert(sizeof(ScheduleData) == 28);

// --- Schedule dictionary -----------------------------------------------------

// A new mutable dictionary holding only "Version" 1; the caller releases it.
CFMutableDictionaryRef NewScheduleDictionary();
Boolean IsScheduleRecord(CFTypeRef value);

// --- Binary record -----------------------------------------------------------

// Converts a stored record (big-endian, version 0, 1 or 2) in place to the
// current form in host order, growing older forms to 28 bytes; whether the
// result is a valid version 2 record of kind 1, 2 or 3. Only the handle's own
// bytes are read. A weekly record without days is given every day.
Boolean ValidateScheduleHandle(Handle handle);
// A record of the kind made now; daily and weekly records have their first
// fire time as base time. An unknown kind gives a kind 0 record.
void InitScheduleData(ScheduleData& record, SInt32 kind, UInt32 minutes, UInt32 days);
// The next time the schedule fires after now (see the header comment).
CFAbsoluteTime NextScheduleFireTime(const ScheduleData& record);

// Where "now" comes from; nil restores the system clock. For tests.
using ScheduleClockProc = CFAbsoluteTime (*)();
void SetScheduleClock(ScheduleClockProc clock);

// --- Texts -------------------------------------------------------------------

// The largest whole unit: 4 weeks, 3 days, 2 hours, 1 minutes (0 is 0 weeks).
void SplitScheduleMinutes(UInt32 minutes, UInt32& count, SInt32& unit);
// "Every" phrases of table 600, e.g. "2 hours"; lower-cased when asked.
String255 ScheduleIntervalText(UInt32 minutes, Boolean lowerCase);
// The time of day in the locale's short time style.
String255 ScheduleTimeText(UInt32 minutes);
// The number of weekdays among bits 0 to 6.
SInt32 CountScheduleDays(UInt32 days);
String255 ScheduleDaysText(UInt32 days, Boolean lowerCase);

// --- The schedule editor, which does nothing here ------------------------------

// Whether the program has an editor of schedules: it has none, so the
// commands that would open one are not offered.
Boolean HasScheduleEditor();
// -1: no schedule was edited.
OSStatus EditSchedule();
// No schedule: false, and `schedule` is left alone.
Boolean CopyScheduleFromEditor(HIViewRef view, CFMutableDictionaryRef& schedule);
void ShowScheduleDescription(HIViewRef view, ControlPartCode part, CFDictionaryRef schedule);
// Registers nothing.
void RegisterScheduleEditorStartup();
OSStatus ScheduleEditorPlaceholder();
