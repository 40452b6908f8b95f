#include "SoftwareUpdate/SoftwareUpdate.h"

OSStatus SUSparkleInitializeForCarbon() {
    return kSUNoUpdaterErr;
}
