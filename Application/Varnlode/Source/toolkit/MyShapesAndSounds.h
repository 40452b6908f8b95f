// Small wrappers over the system's sound, shape, region, screen and colour
// services: custom alert sounds from the bundle's resources (cached by name
// until shutdown), shapes and regions combined with a rectangle, the usable
// screen area for a window, and colours from components.
//
// Main thread or the cooperative threads that share it; the sound cache has
// no lock.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/QuickDraw.h"
#include "HIToolbox/Screens.h"
#include "HIToolbox/SystemSound.h"
#include "macbinary/SafeString.h"

// One cached sound: the next entry, the bundle resource's file name and the
// action id made for it.
struct CustomAlertSound {
    CustomAlertSound* next;
    String255 name;
    SystemSoundActionID actionID;
};

// The sound module's code for the start-up registry.
inline constexpr SInt32 kCustomSoundsModuleCode = -43;

// Plays the named bundle sound as an alert; nothing when it cannot (no such
// resource, no action id, no memory), and then nothing is cached, so the
// next play of the name tries again.
void PlayCustomAlertSound(const SafeString& name);
// The cached entry of the name (compared exactly, after cutting it to 255
// bytes as entries keep it), made and cached when absent.
OSStatus FindCustomAlertSound(const SafeString& name, CustomAlertSound*& entry);
// A new entry, not cached; nil and the status when the resource or its
// action id cannot be had.
OSStatus NewCustomAlertSound(const SafeString& name, CustomAlertSound*& entry);
// Releases the entry's action id and its block; the variable becomes nil.
void DisposeCustomAlertSound(CustomAlertSound*& entry);
// The cache, newest first (for callers that show or check it).
CustomAlertSound* CustomAlertSoundCache();
// Start-up stores the module code and starts with an empty cache; shutdown
// disposes every entry. Registered with the start-up registry.
OSStatus CustomSoundsStartup(SInt32& moduleCode);
void CustomSoundsShutdown();
void RegisterCustomSoundsStartup();

// New shapes the caller releases.
HIShapeRef CreateShapeIntersectingRect(HIShapeRef shape, const CGRect& rect);
HIShapeRef CreateShapeUnionWithRect(HIShapeRef shape, const CGRect& rect);

// Regions changed in place; temporary regions that cannot be had leave the
// region as it was.
void SetEmptyRegion(RgnHandle region);
// By the global position of the current port's local (0, 0), and back.
void RegionLocalToGlobal(RgnHandle region);
void RegionGlobalToLocal(RgnHandle region);
Rect GetRegionBoundsRect(RgnHandle region);
// The bounding box's top-left corner comes to (h, v).
void MoveRegionTo(RgnHandle region, SInt16 h, SInt16 v);
// The region minus itself inset by 1: a one-pixel outline.
void RegionToOutline(RgnHandle region);
void UnionRectWithRegion(RgnHandle region, const Rect& rect);
void DiffRectFromRegion(RgnHandle region, const Rect& rect);
void SectRegionWithRect(RgnHandle region, const Rect& rect);
// region = the rectangle minus the region (rectangle first).
void RectMinusRegion(const Rect& rect, RgnHandle region);
void XorRectsToRegion(const Rect& a, const Rect& b, RgnHandle destination);

// The usable area (without panels and docks) of the screen that shows most
// of the window, or of the main screen for nil.
CGRect GetWindowScreenBounds(WindowRef window);
// Moves (and with the options, sizes) the window onto the screen bounds
// given (rounded to whole pixels), else onto its screen; the window's new
// structure bounds go to newBounds when given (its old ones when it could not
// be constrained, an empty rectangle for a dead window).
void ConstrainWindowToScreenBounds(WindowRef window, WindowRegionCode region, WindowConstrainOptions options,
                                   const CGRect* screenBounds, CGRect* newBounds);

// Colours the caller releases; nil when the system cannot make one.
CGColorRef CreateRGBColor(double red, double green, double blue, double alpha);
CGColorRef CreateDeviceRGBColor(double red, double green, double blue, double alpha);
