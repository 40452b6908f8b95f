// Private to the two HIToolbox libraries: what the windows part
// (vl_HIToolbox) asks of the Carbon Event Manager (vl_CarbonEvents), which
// runs on Qt Core alone so that a program without windows never loads Qt's
// GUI libraries. Not for callers.
#pragma once

#include "HIToolbox/CarbonEvents.h"

// Event targets of objects (CarbonEvents.cpp).
EventTargetRef NewEventTarget();
void DisposeEventTarget(EventTargetRef target);
void SetEventTargetParent(EventTargetRef target, EventTargetRef parent);
EventTargetRef GetEventTargetParent(EventTargetRef target);
// False for a target whose object has ended.
bool IsLiveEventTarget(EventTargetRef target);

// Whether the environment names a display for Qt (DISPLAY, WAYLAND_DISPLAY
// or QT_QPA_PLATFORM).
bool DisplayNamed();

// The loop makes the program's application object on first use: a GUI one,
// through this hook, when a display is named and the windows part is loaded
// (it installs the hook as its library loads; the hook answers false when no
// GUI application can be made), else a plain core application.
void InstallGuiApplicationHook(bool (*makeGuiApplication)());
