// Custom alert sounds: a sound file registered once for an action id, then
// played as an alert by that id through the desktop's sound service
// (libcanberra). A machine without a sound device plays nothing, and that is
// no error. The system alert itself is AlertSoundPlay (CarbonCore), which
// beeps through Qt once the windowing layer runs.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"

using SystemSoundActionID = UInt32;

// A new action id for the sound file. paramErr for nil arguments, fnfErr
// when the reference names no readable regular file.
OSStatus SystemSoundGetActionID(const FSRef* userFile, SystemSoundActionID* outAction);
// Forgets the id; paramErr for an id that is not registered.
OSStatus SystemSoundRemoveActionID(SystemSoundActionID inAction);
// Removes the completion routine of the id; none is ever set here, so this
// only checks the id (paramErr for an unknown one).
OSStatus SystemSoundRemoveCompletionRoutine(SystemSoundActionID inAction);
// Plays the id's file without waiting for it to end; an unknown id, a
// missing sound device or a program without a display plays nothing.
void AlertSoundPlayCustomSound(SystemSoundActionID inAction);

// How many action ids are registered, and how many custom plays were started
// (for checks of the callers' bookkeeping).
UInt32 SystemSoundActionIDCount();
UInt32 AlertSoundCustomPlayCount();
