// Screens as graphics devices, keeping windows on them, and the current
// port, through which a window's local coordinates become global ones.
//
// Main thread (and the cooperative threads that share it).
#pragma once

#include "HIToolbox/MacWindows.h"
#include "HIToolbox/QuickDraw.h"

// The device of the primary screen (nil only without any screen). A device
// stays valid for the program's life; one whose screen went away answers
// paramErr.
GDHandle GetMainDevice();
// The screen showing the greatest part of the window's region (structure or
// content), the main screen for a window on none, and that screen's whole
// rectangle. errInvalidWindowRef for a dead window.
OSStatus GetWindowGreatestAreaDevice(WindowRef window, WindowRegionCode region, GDHandle* outDevice,
                                     Rect* outGreatestDeviceRect);
// The part of the device's screen that windows may use: without the
// desktop's panels and docks.
OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* availableRect);

using WindowConstrainOptions = UInt32;
enum : WindowConstrainOptions {
    kWindowConstrainMayResize = 1u << 0,
    kWindowConstrainMoveRegardlessOfFit = 1u << 1,
    kWindowConstrainAllowPartial = 1u << 2,
    kWindowConstrainCalcOnly = 1u << 3,
    kWindowConstrainStandardOptions = kWindowConstrainMoveRegardlessOfFit,
};
// Brings the window's region (structure or content) into the screen
// rectangle given, else into the available bounds of the screen showing most
// of it. With kWindowConstrainMayResize a region larger than the rectangle is
// shrunk to it; one that does not fit otherwise moves only with
// kWindowConstrainMoveRegardlessOfFit, and then keeps its top-left corner
// (and so its title bar) inside. kWindowConstrainAllowPartial leaves a window
// that is partly inside where it is; kWindowConstrainCalcOnly changes nothing.
// The window's resulting structure rectangle goes to `structure` when given.
OSStatus ConstrainWindowToScreen(WindowRef window, WindowRegionCode region, WindowConstrainOptions options,
                                 const Rect* screenRect, Rect* structure);

// The current port: a window, whose content's top-left corner is its local
// (0, 0). No port (nil, or a window disposed since) means local is global.
// One current port a thread.
using GrafPtr = struct OpaqueGrafPtr*;
using CGrafPtr = GrafPtr;
// Nil for a dead window.
CGrafPtr GetWindowPort(WindowRef window);
void SetPortWindowPort(WindowRef window);
void SetPort(GrafPtr port);
void GetPort(GrafPtr* port);
// Points of the current port to global coordinates and back.
void LocalToGlobal(Point* pt);
void GlobalToLocal(Point* pt);
