// Event-loop timers counted in ticks (1/60 s), each kept in a two-field
// record owned by whoever installed it.
//
// A delay or next fire time of -1 ticks means never; an interval of -1 (or 0)
// makes a timer that fires once per arming, a positive one repeats. A record
// goes from clear (ClearTimerRecord or zeroed memory) to installed, may be
// armed and stopped any number of times, and is clear again after
// RemoveTimer. Everything runs on the main OS thread (the main thread and the
// cooperative threads).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CarbonEvents.h"

struct TimerRecord {
    EventLoopTimerRef timer; // nil when none is installed
    EventLoopTimerUPP upp;   // nil when none was made
};

// Installs a timer on `loop`. When that fails, the failure is reported
// ("MyInstallEventLoopTimer") and the record is left clear, so later arming
// does nothing.
void MyInstallEventLoopTimer(EventLoopRef loop, SInt32 firstDelayTicks, SInt32 intervalTicks,
                             EventLoopTimerProcPtr proc, void* userData, TimerRecord& record);
// The same on the main event loop.
void InstallEventLoopTimerTicks(SInt32 firstDelayTicks, SInt32 intervalTicks, EventLoopTimerProcPtr proc,
                                void* userData, TimerRecord& record);
// A timer on the main loop that does nothing until it is armed.
void InstallDormantEventLoopTimer(SInt32 intervalTicks, EventLoopTimerProcPtr proc, void* userData,
                                  TimerRecord& record);
void InstallDormantEventLoopTimerOnLoop(EventLoopRef loop, SInt32 intervalTicks, EventLoopTimerProcPtr proc,
                                        void* userData, TimerRecord& record);

// Next fire `ticks` from now (-1: never). Nothing when the record holds no timer.
void SetTimerNextFireTicks(TimerRecord& record, SInt32 ticks);
// Next fire in seconds (kEventDurationForever: never). Nothing when the record holds no timer.
void SetTimerNextFireSeconds(TimerRecord& record, EventTimerInterval seconds);
// Fires at the next pass of the timer's loop; a repeating timer then keeps its interval.
void FireTimerNow(TimerRecord& record);
// The timer stays installed but dormant.
void StopTimer(TimerRecord& record);
// Removes the timer and disposes of the procedure; harmless on a clear record.
void RemoveTimer(TimerRecord& record);
void ClearTimerRecord(TimerRecord& record);
