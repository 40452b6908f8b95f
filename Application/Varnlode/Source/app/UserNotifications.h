// User notifications of finished transfers are held while transfer workers
// run, so that one batch is delivered when the last worker lets go. Each
// worker holds at its start and releases at its end.
//
// Only the hold count is kept so far: the notifications themselves (their
// queue, the desktop notification and the sounds) come with the
// application's notification unit, which delivers its queue when the count
// returns to 0.
#pragma once

#include "CarbonCore/CarbonBase.h"

void HoldUserNotifications();
// Nothing below 0: a release without a hold is ignored.
void ReleaseUserNotifications();
UInt32 UserNotificationHoldCount();
