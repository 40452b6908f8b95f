/*
 * Adds whole seconds times 60 to the nanoseconds' ticks, truncated to 32 bits.
 */
#include "CarbonCore/Timing.h"

#include <ctime>

UInt32 TickCount() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return UInt32(UInt64(now.tv_sec) * 60 + UInt64(now.tv_nsec) / (1000000000 / 60));
}
