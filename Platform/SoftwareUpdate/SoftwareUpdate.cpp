#include "SoftwareUpdate/SoftwareUpdate.h"

OSStatus SUSparkleInitializeForCarbon() {
    return kSUNoUpdaterErr;
}

OSStatus SUSparkleCheckForUpdates(Boolean) {
    return kSUNoUpdaterErr;
}
