// The smaller services of VarnlodeKit: a window that shows a block of text
// (the output of a command the user sent to a server), the login name of the
// user, a thin wrapper of a child process, and a terminal view that is not
// made. Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

using VLTaskRef = struct VLTask*;
using VLTerminalViewRef = struct VLTerminalView*;

extern "C" {
// Opens a new window, centred on the screen, titled `title`, showing `text`
// in a fixed-pitch font (selectable, not editable). Every call opens a
// window of its own, which lives until the user closes it. Both strings
// stay the caller's. Without a display nothing is shown and a line on
// standard error says so.
void VLSimpleOutputDisplay(CFStringRef title, CFStringRef text);

// A new string of the user's login name (the caller releases it); nil when
// the system knows no name for the user.
CFStringRef VLCopyUserName();

// A child process: made with its settings, started once by VLTaskLaunch.
// The caller owns the task (count one) and lets it go with VLTaskRelease;
// the child goes on running when its last reference goes.
VLTaskRef VLTaskCreate();
void VLTaskRetain(VLTaskRef task);
void VLTaskRelease(VLTaskRef task);
// The program to run (an absolute path).
void VLTaskSetLaunchPath(VLTaskRef task, CFStringRef path);
// Its arguments after the program's name (a CFArray of CFStrings).
void VLTaskSetArguments(VLTaskRef task, CFArrayRef arguments);
// Its whole environment (CFString to CFString); without it the child gets
// the program's own.
void VLTaskSetEnvironment(VLTaskRef task, CFDictionaryRef environment);
// Starts the child; a task that runs or ran already, or whose program cannot
// be started, is left as it is (VLTaskIsRunning tells).
void VLTaskLaunch(VLTaskRef task);
// SIGINT and SIGTERM to the child while it runs.
void VLTaskInterrupt(VLTaskRef task);
void VLTaskTerminate(VLTaskRef task);
Boolean VLTaskIsRunning(VLTaskRef task);

// No terminal view is made here: stores nil through the pointer and answers
// the pointer.
VLTerminalViewRef* VLTerminalViewCreate(VLTerminalViewRef* view);
// Lets a terminal view go; there are none here, so nothing happens.
void VLTerminalViewDestroy(VLTerminalViewRef view);
}
