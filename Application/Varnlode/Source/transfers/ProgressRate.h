// ProgressRate: how fast a transfer moves, averaged over the last n seconds.
//
// The meter keeps n one-second slots of byte counts, slot 1 the newest
// second. Each sample (seconds since the meter's start, bytes so far) moves
// the slots on by the whole seconds that passed and spreads the new bytes
// evenly over them, so a sample after a pause of several seconds does not
// pile its bytes into one second. A clock or byte count that goes back
// restarts the meter instead of giving a negative rate.
//
// Every transfer row owns one meter of 20 slots; the row's thread (the main
// thread or a cooperative worker thread) is the only one that touches it.
#pragma once

#include "CarbonCore/CarbonBase.h"

class ProgressRate {
public:
    // Allocates, notes and initialises a meter of n slots; nil when no
    // memory can be had.
    static ProgressRate* New(SInt32 slots);

    ProgressRate() = default;
    ProgressRate(const ProgressRate&) = delete;
    ProgressRate& operator=(const ProgressRate&) = delete;

    // Allocates the slots (none when that fails: every query then answers 0)
    // and resets at time 0.0 with 0 bytes.
    virtual void Init(SInt32 slots);
    virtual void Reset(double time, SInt64 bytes);
    // Frees the slots and the object.
    virtual void Destroy();
    virtual void Update(double time, SInt64 totalBytes);
    // Slots that can hold data: min(n, last elapsed rounded + 1).
    virtual SInt32 WindowLength();
    // Slot i, 1 to n; 0 outside.
    virtual SInt64 Slot(SInt32 i);
    // Bytes per second over the newest min(window length, k) slots (k >= 1).
    virtual SInt64 AverageRate(SInt32 k);
    // The largest of those slots; 0 when all are 0 or negative.
    virtual SInt64 PeakRate(SInt32 k);

    double startTime = 0.0;
    SInt64 startBytes = 0;
    SInt32 slotCount = 0;
    SInt64* slots = nullptr;
    double lastElapsed = 0.0;
    SInt64 lastBytes = 0;

protected:
    virtual ~ProgressRate() = default;

private:
    SInt32 Span(SInt32 k);
};
