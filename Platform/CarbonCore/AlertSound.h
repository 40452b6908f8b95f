// The system alert sound.
#pragma once

#include "CarbonCore/CarbonBase.h"

// Plays the alert: rings the terminal bell on standard error when that is a
// terminal (a desktop has no other alert sound to reach from here), and
// counts the play.
void AlertSoundPlay();

// How many times the alert has been played since the program started.
UInt32 AlertSoundPlayCount();
