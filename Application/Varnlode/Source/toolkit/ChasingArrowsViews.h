// The busy indicator: a small view that turns a chasing-arrows animation
// while something works, shows an error badge once it has failed, and tells
// its window about a click on it. Behind it stands one shared animation of
// twelve frames, advanced every 5 ticks by a single timer that runs only
// while some client is subscribed; every indicator is a client, and so is
// any other view that shows the current frame (the tabs of the tab view
// draw it as their icon), so all of them turn in step.
//
// A click released on an indicator posts ('ChAr', 1) while it spins or
// ('ChAr', 2) while it shows the error, with the view as '----' and its
// target as 'ptrg', so the event climbs from the view through its window.
//
// Main thread only: the timer fires on the main loop and calls the clients
// there. A client may unsubscribe any client (itself included) from inside
// its call; one that is gone is not called again.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Icons.h"

inline constexpr SInt32 kChasingArrowsModule = -107;

enum : EventClass { kEventClassChasingArrows = 'ChAr' };
enum : EventKind {
    kEventChasingArrowsClickedWhileSpinning = 1,
    kEventChasingArrowsClickedOnError = 2,
};

// The part an indicator answers for a point inside it.
inline constexpr ControlPartCode kChasingArrowsPart = 10;

using ChasingArrowsClientProc = void (*)(void* argument);

// A new indicator (the caller's reference); the creation's status.
OSStatus CreateChasingArrowsView(HIViewRef& view);
// Each does nothing (or answers false) for a view that is no indicator.
void ChasingArrowsSetSpinning(HIViewRef view, Boolean spinning);
Boolean ChasingArrowsIsSpinning(HIViewRef view);
// An error set while spinning shows once spinning stops; spinning again
// clears it.
void ChasingArrowsSetError(HIViewRef view, Boolean error);

// Subscribes `proc`, called with `argument` on every frame; answers the
// client's identifier (never reused, the first is 0), -1 when the list
// cannot grow. Keep -1 while not subscribed and never remove it.
SInt32 AddChasingArrowsClient(void* argument, ChasingArrowsClientProc proc);
// Unsubscribes the client of that identifier; nothing when there is none.
void RemoveChasingArrowsClient(SInt32 identifier);
// The current frame, 1 to 12.
UInt16 ChasingArrowsFrameIndex();
// Icons of the current frame and of the error, acquired for the caller.
IconRef CopyChasingArrowsFrameIcon();
IconRef CopyChasingArrowsErrorIcon();

// The animation's start-up (component -107: the timer, the client list, the
// icons and images from the bundle, the view class) and shutdown.
OSStatus ChasingArrowsStartup(SInt32& component);
void ChasingArrowsShutdown();
void RegisterChasingArrowsStartup();
