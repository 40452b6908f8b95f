#include "app/UserNotifications.h"

namespace {

UInt32 gHolds = 0;

} // namespace

void HoldUserNotifications() {
    ++gHolds;
}

void ReleaseUserNotifications() {
    if (gHolds > 0)
        --gHolds;
}

UInt32 UserNotificationHoldCount() {
    return gHolds;
}
