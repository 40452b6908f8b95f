// The local notification center: observers registered by name and object,
// called on the posting thread while the post is running.
#pragma once

#include "CoreFoundation/CFBase.h"

struct CFNotificationCenterObject;
using CFNotificationCenterRef = CFNotificationCenterObject*;
using CFNotificationName = CFStringRef;

using CFNotificationCallback = void (*)(CFNotificationCenterRef center, void* observer,
                                        CFNotificationName name, const void* object,
                                        CFDictionaryRef userInfo);

// Delivery is always immediate here (there is no suspended state); the
// behaviour is accepted for the callers' sake.
using CFNotificationSuspensionBehavior = CFIndex;
enum : CFNotificationSuspensionBehavior {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

enum : CFOptionFlags {
    kCFNotificationDeliverImmediately = 1,
    kCFNotificationPostToAllSessions = 2,
};

CFTypeID CFNotificationCenterGetTypeID();
CFNotificationCenterRef CFNotificationCenterGetLocalCenter();

// name NULL: every notification; object NULL: from any object. Objects are
// compared by address and not retained.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior);
// Removes the observer's registrations that match name and object (NULL
// matches every one). An observer removed while a post is running is not
// called after its removal.
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                          const void* object, CFDictionaryRef userInfo,
                                          Boolean deliverImmediately);
void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFNotificationName name,
                                                     const void* object, CFDictionaryRef userInfo,
                                                     CFOptionFlags options);
