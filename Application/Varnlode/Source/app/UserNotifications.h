// User notifications of finished transfers. The transfer workers hold the
// notifications while they run and post each finished item; items of the
// same kind and outcome merge into one notification, and everything queued
// is delivered when the last worker lets go: one desktop notification per
// kind and outcome (through the desktop's notification service, Growl.h)
// and one sound, the failure sound when anything failed.
//
// A click on a notification brings the program forward: a failed transfer's
// row in the transfers window, a downloaded file in the file manager, or the
// window that asked for the work. What a click shows belongs to the windows,
// which install the procedures (SetUserNotificationClickProcs).
//
// Without a notification service the program goes on: the transcript says
// so once, and the sounds still follow the preferences. Posts, holds and
// releases come from the cooperative worker threads and the main thread,
// which never run at the same time; nothing takes a lock.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

void HoldUserNotifications();
// Nothing below 0: a release without a hold is ignored. The release that
// brings the count to 0 delivers.
void ReleaseUserNotifications();
UInt32 UserNotificationHoldCount();

// Queues one finished item (nothing for -128, the user's own cancel, or
// once notifications are shut down); delivers at once when nothing holds.
void PostUserNotification(SInt32 kind, OSStatus error, SInt16 returnID, const SafeString& text,
                          const FileSpec* localFile);
// Delivers and empties the queue.
void NotifyUser();
// The desktop's click, with the context the notification was posted with.
void HandleNotificationClick(CFPropertyListRef context);

// The queued notifications, for the tests: kind, error and description.
struct QueuedNotification {
    SInt32 kind;
    OSStatus error;
    std::string title;
    std::string description;
    std::string path;
};
std::vector<QueuedNotification> QueuedUserNotifications();
// Deliveries so far: notifications handed to the desktop, and the sound of
// each delivery ("" when none played).
UInt32 PostedUserNotificationCount();
std::string LastUserNotificationSound();

// What a click shows; each may be nil. Front brings the program forward.
struct UserNotificationClickProcs {
    void (*bringProgramToFront)();
    void (*showTransferEntry)(SInt16 returnID);
    void (*revealFile)(const std::string& path);
    void (*selectWindowOfRequest)(SInt16 returnID);
};
void SetUserNotificationClickProcs(const UserNotificationClickProcs& procs);

OSStatus UserNotificationsStartup(SInt32& moduleCode);
void UserNotificationsShutdown();
void RegisterUserNotificationsStartup();
