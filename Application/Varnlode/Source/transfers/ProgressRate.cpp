/*
 * Measures transfer speed from samples of elapsed time and total bytes. Update spreads the bytes
 * of each sample over slots of about a second, newest first, and AverageRate and PeakRate read the
 * newest ones. Without a slot array slotCount is 0, Update does nothing and both rates are 0.
 */
#include "transfers/ProgressRate.h"

#include "core/MyMemory.h"

#include <algorithm>
#include <new>

ProgressRate* ProgressRate::New(SInt32 slots) {
    auto* meter = new (std::nothrow) ProgressRate;
    if (meter == nullptr)
        return nullptr;
    NoteObjectCreated(meter);
    meter->Init(slots);
    return meter;
}

void ProgressRate::Init(SInt32 n) {
    slotCount = 0;
    slots = n > 0 ? new (std::nothrow) SInt64[size_t(n)] : nullptr;
    if (slots != nullptr)
        slotCount = n;
    Reset(0.0, 0);
}

void ProgressRate::Reset(double time, SInt64 bytes) {
    startTime = time;
    startBytes = bytes;
    lastElapsed = 0.0;
    lastBytes = 0;
    std::fill_n(slots, slotCount, SInt64(0));
}

// The object deletes itself, so it must come from New and must not be used afterwards.
void ProgressRate::Destroy() {
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
    NoteObjectDisposed(this);
    delete this;
}

void ProgressRate::Update(double time, SInt64 totalBytes) {
    if (slotCount == 0)
        return;
    // A clock that goes back, or a total below the starting one, begins a new measurement.
    if (time - startTime < lastElapsed || startBytes > totalBytes) {
        Reset(time, totalBytes);
        return; // a reset sample adds nothing
    }
    const double elapsed = time - startTime;
    const SInt64 bytes = totalBytes - startBytes;
    if (elapsed == lastElapsed && bytes == lastBytes)
        return;
    // d is at least 1.0 here, so truncating d + 0.5 rounds halves away from zero.
    const double d = elapsed - lastElapsed + 1.0;
    const double rounded = d + 0.5;
    const SInt64 shift = rounded >= double(0x7FFFFFFF) ? 0x7FFFFFFF : SInt64(rounded);
    // With 3 seconds and 3000 bytes since the last sample, d is 4.0, shift 4 and share 750. Three
    // new slots open, and they and the previously newest one each gain 750.
    const SInt64 share = (bytes - lastBytes) / shift;
    if (shift > 1) {
        if (shift <= slotCount) {
            // The oldest shift - 1 seconds drop out; the new ones start empty.
            std::move_backward(slots, slots + (slotCount - shift + 1), slots + slotCount);
            std::fill_n(slots, shift - 1, SInt64(0));
        } else {
            std::fill_n(slots, slotCount, SInt64(0));
        }
    }
    const SInt64 filled = std::min<SInt64>(slotCount, shift);
    for (SInt64 i = 0; i < filled; ++i)
        slots[i] += share;
    lastElapsed = elapsed;
    lastBytes = bytes;
}

SInt32 ProgressRate::WindowLength() {
    const double seconds = lastElapsed + 0.5;
    // 2.0 seconds give 3 slots, if there are that many.
    const SInt64 length = seconds >= double(0x7FFFFFFF) ? 0x7FFFFFFF : SInt64(seconds) + 1;
    return SInt32(std::min<SInt64>(slotCount, length));
}

SInt64 ProgressRate::Slot(SInt32 i) {
    return i >= 1 && i <= slotCount ? slots[i - 1] : 0;
}

// At least 1 whenever there are slots, so AverageRate can divide by it.
SInt32 ProgressRate::Span(SInt32 k) {
    return std::min(WindowLength(), std::max<SInt32>(k, 1));
}

SInt64 ProgressRate::AverageRate(SInt32 k) {
    if (slotCount == 0)
        return 0;
    const SInt32 m = Span(k);
    SInt64 sum = 0;
    for (SInt32 i = 0; i < m; ++i)
        sum += slots[i];
    return sum / m;
}

SInt64 ProgressRate::PeakRate(SInt32 k) {
    if (slotCount == 0)
        return 0;
    const SInt32 m = Span(k);
    SInt64 peak = 0;
    for (SInt32 i = 0; i < m; ++i)
        peak = std::max(peak, slots[i]);
    return peak;
}
