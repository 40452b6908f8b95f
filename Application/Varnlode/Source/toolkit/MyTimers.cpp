/*
 * Builds every timer through one installing procedure, which turns ticks into seconds and fills
 * the caller's record; the other installers choose the main loop, a dormant start or both. Arming
 * and stopping go through the next-fire-time setters, which ignore a record without a timer.
 * Removal empties the record, so it can be repeated or followed by a new installation.
 */
#include "toolkit/MyTimers.h"

#include "core/MyDiagnostics.h"

namespace {

// Divides by 60.0 to keep fractions: 90 ticks give 1.5 seconds and 1 tick about 0.017.
EventTimerInterval TicksToSeconds(SInt32 ticks) {
    return ticks == -1 ? kEventDurationForever : ticks / 60.0;
}

} // namespace

// Overwrites both fields without looking at them, so a record that still holds a timer must go
// through RemoveTimer first.
void MyInstallEventLoopTimer(EventLoopRef loop, SInt32 firstDelayTicks, SInt32 intervalTicks,
                             EventLoopTimerProcPtr proc, void* userData, TimerRecord& record) {
    record.upp = NewEventLoopTimerUPP(proc);
    OSStatus status =
        InstallEventLoopTimer(loop, TicksToSeconds(firstDelayTicks), TicksToSeconds(intervalTicks),
                              record.upp, userData, &record.timer);
    if (status != noErr) {
        ReportFailureText("MyInstallEventLoopTimer");
        // No timer took the procedure pointer, so it is disposed of here.
        DisposeEventLoopTimerUPP(record.upp);
        record.upp = nullptr;
        record.timer = nullptr;
    }
}

void InstallEventLoopTimerTicks(SInt32 firstDelayTicks, SInt32 intervalTicks, EventLoopTimerProcPtr proc,
                                void* userData, TimerRecord& record) {
    MyInstallEventLoopTimer(GetMainEventLoop(), firstDelayTicks, intervalTicks, proc, userData, record);
}

void InstallDormantEventLoopTimer(SInt32 intervalTicks, EventLoopTimerProcPtr proc, void* userData,
                                  TimerRecord& record) {
    MyInstallEventLoopTimer(GetMainEventLoop(), -1, intervalTicks, proc, userData, record);
}

void InstallDormantEventLoopTimerOnLoop(EventLoopRef loop, SInt32 intervalTicks, EventLoopTimerProcPtr proc,
                                        void* userData, TimerRecord& record) {
    MyInstallEventLoopTimer(loop, -1, intervalTicks, proc, userData, record);
}

void SetTimerNextFireTicks(TimerRecord& record, SInt32 ticks) {
    if (record.timer != nullptr)
        SetEventLoopTimerNextFireTime(record.timer, TicksToSeconds(ticks));
}

void SetTimerNextFireSeconds(TimerRecord& record, EventTimerInterval seconds) {
    if (record.timer != nullptr)
        SetEventLoopTimerNextFireTime(record.timer, seconds);
}

void FireTimerNow(TimerRecord& record) {
    SetTimerNextFireTicks(record, 0);
}

void StopTimer(TimerRecord& record) {
    SetTimerNextFireTicks(record, -1);
}

void RemoveTimer(TimerRecord& record) {
    if (record.timer != nullptr) {
        // The timer goes first because it calls through the procedure pointer disposed of below.
        RemoveEventLoopTimer(record.timer);
        record.timer = nullptr;
    }
    if (record.upp != nullptr) {
        DisposeEventLoopTimerUPP(record.upp);
        record.upp = nullptr;
    }
}

// Forgets the fields without releasing anything, so it suits a fresh record, not an installed one.
void ClearTimerRecord(TimerRecord& record) {
    record.timer = nullptr;
    record.upp = nullptr;
}
