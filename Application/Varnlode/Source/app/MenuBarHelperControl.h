// Whether VarnlodeHelper, the tray icon of this program, runs. While the
// preference ShowVarnlodeMenu is on, exactly one helper of this copy of the
// program runs (the executable beside the program's own, the very file on
// disk: a helper of another copy, one replaced on disk since it started and
// any second one get the quit event) and the session starts it at login
// (an autostart entry of the user). When the preference is off, every
// helper is quit and every autostart entry of a helper removed. Applied at
// start-up and whenever the preferences window changes the preference; the
// helper goes on running when the program quits. A program without a
// display starts no helper and writes no autostart entry.
//
// Also the command that installs a file converter.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"

inline constexpr const char* kHelperBundleIdentifier = "com.tamvoro.varnlode.helper";
inline constexpr const char* kHelperProgramName = "VarnlodeHelper";

void UpdateHelper();
void SetShowMenuPreference(Boolean show);
Boolean GetShowMenuPreference();

// True when a helper of this copy runs (its process in psn); every other
// helper found on the way is sent the quit event.
Boolean FindRunningHelper(ProcessSerialNumber& psn);
// Starts the helper of this copy; nothing when the program has none.
void LaunchHelper(ProcessSerialNumber& psn);
void QuitHelpers();
void AddHelperLoginItem();
// Removes every autostart entry that runs a program named VarnlodeHelper,
// whatever its folder.
void RemoveHelperLoginItems();
// The helper of this copy; empty when the program has none.
std::string HelperProgramPath();

// Moves the item into the user's file-converters folder (asking first
// before one of the same name is replaced, unless `overwrite`).
void InstallFileConverter(CFURLRef item, Boolean overwrite);

OSStatus HelperStartup(SInt32& moduleCode);
void RegisterHelperStartup();
