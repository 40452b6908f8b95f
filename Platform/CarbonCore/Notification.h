// Notification Manager: a request that tells the user something while the
// program may have no window to show it in.
//
// On this system an installed request writes its message as one line to
// standard error; a desktop notification takes its place later.
#pragma once

#include "CarbonCore/CarbonBase.h"

enum : SInt16 {
    nmType = 8, // the queue type every request must carry
};

enum : OSErr {
    nmTypErr = -299, // the request's qType is not nmType
};

struct NMRec;
using NMRecPtr = NMRec*;
using NMProcPtr = void (*)(NMRecPtr request);

// The request record. Its fields are those of the classic 36-byte record;
// pointers take their native width here, so the record is larger than 36
// bytes on a 64-bit system.
struct NMRec {
    void* qLink;       // next request in the queue (the Notification Manager's)
    SInt16 qType;      // nmType
    SInt16 nmFlags;    // reserved
    SInt32 nmPrivate;  // reserved
    SInt16 nmReserved; // reserved
    SInt16 nmMark;     // 0: no mark in the application menu
    Handle nmIcon;     // nil: no icon
    Handle nmSound;    // nil: no sound
    StringPtr nmStr;   // length-byte message, nil for none
    NMProcPtr nmResp;  // nil: no response procedure
    long nmRefCon;     // the caller's value
};

// Installs a request: writes its message (when it has one) as a line on
// standard error and keeps the request in the queue of installed requests,
// which owns it from then on. nmTypErr for a request of another type;
// paramErr for nil.
OSErr NMInstall(NMRecPtr request);
