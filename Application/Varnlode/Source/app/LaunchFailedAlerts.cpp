/*
 * Routes each failure message into one of two alerts run by RunAlert, the shorter calls only
 * looking up or formatting the texts first.
 */
#include "app/LaunchFailedAlerts.h"

#include "core/StringTables.h"
#include "macbinary/Mytypes.h"
#include "toolkit/MyAlerts.h"

namespace {

const String255 kAlertsTable("Alerts");

} // namespace

SInt16 ShowFailedAlert(SInt32 entry, const SafeString& text) {
    return RunAlert(kAlertsTable, String255("Failed"), GetTableString(kFailedOperationsTable, entry), text,
                    String255());
}

SInt16 ShowFailedAlertSimple(SInt32 entry) {
    return ShowFailedAlert(entry, String255());
}

SInt16 ShowFailedAlertWithError(SInt32 entry, OSStatus error) {
    // There is no test for noErr here, so the alert appears whatever the error is.
    return ShowFailedAlert(entry, MacOSErrorString(error));
}

SInt16 ShowLaunchFailedAlert(const SafeString& name, OSStatus error) {
    // Callers can pass on a status unchecked, as success shows nothing.
    if (error == noErr)
        return 0;
    return RunAlert(kAlertsTable, String255("Launch Failed"), name, Numtostr(error), MacOSErrorString(error));
}

SInt16 ShowLaunchFailedAlertForEntry(SInt32 entry, OSStatus error) {
    return ShowLaunchFailedAlert(GetTableString(kLaunchNamesTable, entry), error);
}
