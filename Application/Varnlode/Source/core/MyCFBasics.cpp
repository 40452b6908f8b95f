/*
 * Copies bytes between a handle and a CFData in both directions; the handle stays locked while
 * CFDataCreate reads it, so its block cannot move meanwhile.
 */
#include "core/MyCFBasics.h"

#include "core/MyMemory.h"

OSStatus CreateCFDataFromHandle(Handle h, CFDataRef& data) {
    Boolean wasLocked = false;
    MyHLockSaveState(h, wasLocked);
    data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(*h), CFIndex(MyGetHandleSize(h)));
    MyHUnlockRestoreState(h, wasLocked);
    return data ? OSStatus(noErr) : OSStatus(kCFDataNotCreatedErr);
}

OSStatus CreateHandleFromCFData(CFDataRef data, Handle& h) {
    return MyPtrToHand(CFDataGetBytePtr(data), Size(CFDataGetLength(data)), h);
}
