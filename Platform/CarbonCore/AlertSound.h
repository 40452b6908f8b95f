// The system alert sound.
#pragma once

#include "CarbonCore/CarbonBase.h"

// Plays the alert and counts the play: through the beeper installed by the
// windowing layer (the desktop's own beep) when there is one, else by ringing
// the terminal bell on standard error when that is a terminal.
void AlertSoundPlay();

// The windowing layer installs its beep here once it runs; nil removes it.
void SetAlertSoundBeeper(void (*beeper)());

// How many times the alert has been played since the program started.
UInt32 AlertSoundPlayCount();
