// The main program's spine from process entry to exit: the debug output, the
// string tables, the application's facts and the preferences, the start-up
// registry built module by module (StartupModules.h) and run, the
// application object, the first windows, the event loop, and the shutdown
// in a fixed order. Also the three procedures of per-host preference keys
// the preferences store calls (HostPrefKeys.h), the check for an old theming
// add-on and the start-up error report.
//
// Modules whose parts come later are reached through the hooks below; an
// empty hook is a step that does nothing yet.
#pragma once

#include "LaunchArguments.h"

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

class MyApplication;

// The application's name and short version, set before the preferences.
extern String255 ApplicationNameString;
extern String255 ApplicationShortVersionString;

// The steps of the start-up and shutdown that belong to other modules.
struct ProgramHooks {
    // The program's concrete application class; nil: MyApplication itself.
    MyApplication* (*newApplicationObject)();
    // The transfers window with its saved list, and its end.
    void (*createTransfersWindow)();
    void (*releaseTransfersWindow)();
    // Net-disk synchronisation, and its end (which waits for its thread).
    void (*enableNetDiskSync)();
    void (*netDisksShutdown)();
    // The first windows: start-up items, the saved session, a new main
    // window (only when no window is open afterwards); the saved session.
    void (*openStartupItems)();
    void (*restoreLastSession)();
    void (*newMainWindow)();
    void (*saveWorkspace)(const SafeString& name);
    // 'Varn' 'OpRW', installed after the modules started.
    AEEventHandlerUPP openURLReadWriteHandler;
};
extern ProgramHooks gProgramHooks;

// The whole run of the program that took the instance lock: start-up, the
// event loop, shutdown. 0 after a run, 1 when the start-up failed (reported
// with its component on standard error and, with windows, in an alert).
int MainProgramBody(const LaunchArguments& launch);

// The theming add-on's Gestalt word: version in the upper half (0x0230 is
// 2.3.0), bit 15 of the lower half set while it is active. True to go on;
// false (with the version text, "2.3" or "2.2.1") for an active version
// 2.3.0 or older. CheckShapeShifter asks Gestalt (no answer: go on) and, when
// it must stop, tells the user and answers false.
Boolean ShapeShifterAllowsStart(UInt32 response, SafeString& versionText);
Boolean CheckShapeShifter();
