// The thinnest layer over Core Foundation: retain and release that accept
// nil, the one status for a missing or unusable object, and copies between a
// CFData and a handle.
//
// Ownership: what a Create or Copy call returns belongs to the caller, who
// gives it up with SafeCFRelease; what a Get call returns belongs to its
// container.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFData.h"

enum : OSStatus {
    kCFDataNotCreatedErr = -41, // a CFData could not be made (out of memory)
};

// nil: nothing, returns nil; otherwise CFRetain.
inline CFTypeRef SafeCFRetain(CFTypeRef cf) {
    return cf ? CFRetain(cf) : nullptr;
}
template <class T> inline T* SafeCFRetain(T* cf) {
    return cf ? static_cast<T*>(const_cast<void*>(CFRetain(cf))) : nullptr;
}

// nil: nothing; otherwise CFRelease.
inline void SafeCFRelease(CFTypeRef cf) {
    if (cf)
        CFRelease(cf);
}

// 0 when the object (or condition) is there, else coreFoundationUnknownErr.
inline OSStatus OSStatusFromPointer(const void* p) {
    return p ? noErr : coreFoundationUnknownErr;
}
inline OSStatus OSStatusFromBoolean(Boolean ok) {
    return ok ? noErr : coreFoundationUnknownErr;
}

// A new CFData holding a copy of the handle's bytes; the handle's lock state
// is kept. The handle must not be nil. kCFDataNotCreatedErr when the CFData
// cannot be made.
OSStatus CreateCFDataFromHandle(Handle h, CFDataRef& data);

// A new handle holding a copy of the CFData's bytes; the Memory Manager's status.
OSStatus CreateHandleFromCFData(CFDataRef data, Handle& h);
