// The notification framework's calls on the desktop's own notification
// service: org.freedesktop.Notifications on the session bus. A notification
// carries the action "default", which the desktop invokes when the user
// clicks it; the click comes back to the delegate's click procedure with the
// context the notification was posted with, on the main thread.
//
// Nothing here waits for the service: a post goes out as an asynchronous
// call, so a service that is slow or stuck holds up nothing, and one that
// is not there makes Growl_IsRunning false. A post's failure is reported to
// the delegate's failure procedure once the service answers (or the call
// times out after 25 seconds).
//
// Main thread only; needs the program's Qt event loop.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

using GrowlClickProc = void (*)(CFPropertyListRef clickContext);
// A post the service refused or never answered: the bus's error name.
using GrowlFailureProc = void (*)(const char* error);

struct GrowlDelegate {
    UInt32 size;           // 56 when initialised
    UInt32 referenceCount; // 1 when initialised
    CFDictionaryRef registrationDictionary;
    GrowlClickProc notificationWasClicked;
    GrowlFailureProc notificationFailed;
    void* reserved[4];
};

// Takes the delegate (nil: none, and clicks are dropped); the caller keeps
// it alive. false when the delegate has no registration dictionary.
Boolean Growl_SetDelegate(GrowlDelegate* delegate);
// Whether the session bus has a notification service now.
Boolean Growl_IsRunning();
// Posts one notification: the title as its summary, the description as
// its body, the registration's "ApplicationName" as the sender (the name
// otherwise); the context is kept (retained) until the notification is
// clicked or closed. Icon data, priority and sticky have no equivalent.
void Growl_NotifyWithTitleDescriptionNameIconPriorityStickyClickContext(
    CFStringRef title, CFStringRef description, CFStringRef notificationName, CFDataRef iconData,
    SInt32 priority, Boolean isSticky, CFPropertyListRef clickContext);

// For tests: posts whose answer has not come yet, and notifications shown
// whose click is still awaited.
UInt32 GrowlPendingPostCount();
UInt32 GrowlShownCount();
