/*
 * Counts each play, then calls the installed beeper or falls back to the terminal bell.
 */
#include "CarbonCore/AlertSound.h"

#include <atomic>
#include <unistd.h>

namespace {
std::atomic<UInt32> gPlays{0};
std::atomic<void (*)()> gBeeper{nullptr};
} // namespace

void SetAlertSoundBeeper(void (*beeper)()) {
    gBeeper.store(beeper);
}

void AlertSoundPlay() {
    gPlays.fetch_add(1, std::memory_order_relaxed);
    // One load serves both test and call, so removing the beeper in between cannot yield nil.
    if (void (*beeper)() = gBeeper.load()) {
        beeper();
    } else if (isatty(STDERR_FILENO)) {
        const char bell = '\a';
        ssize_t ignored = write(STDERR_FILENO, &bell, 1);
        (void)ignored;
    }
}

UInt32 AlertSoundPlayCount() {
    return gPlays.load(std::memory_order_relaxed);
}
