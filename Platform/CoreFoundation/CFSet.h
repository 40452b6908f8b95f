// Unordered collections of distinct values.
#pragma once

#include "CoreFoundation/CFBase.h"

using CFSetRetainCallBack = const void* (*)(CFAllocatorRef allocator, const void* value);
using CFSetReleaseCallBack = void (*)(CFAllocatorRef allocator, const void* value);
using CFSetCopyDescriptionCallBack = CFStringRef (*)(const void* value);
using CFSetEqualCallBack = Boolean (*)(const void* value1, const void* value2);
using CFSetHashCallBack = CFHashCode (*)(const void* value);

// NULL callbacks (or NULL members) mean raw pointers compared by address.
struct CFSetCallBacks {
    CFIndex version;
    // The returned pointer is what the set stores.
    CFSetRetainCallBack retain;
    // Balances retain when a value is removed, replaced or dropped with the set.
    CFSetReleaseCallBack release;
    CFSetCopyDescriptionCallBack copyDescription;
    // Must agree with hash: two values that are equal here need the same hash, or they can both
    // end up in one set.
    CFSetEqualCallBack equal;
    CFSetHashCallBack hash;
};

extern const CFSetCallBacks kCFTypeSetCallBacks;
extern const CFSetCallBacks kCFCopyStringSetCallBacks;

using CFSetApplierFunction = void (*)(const void* value, void* context);

CFTypeID CFSetGetTypeID();
// Returns NULL for a negative count, or for a NULL array with a positive count.
CFSetRef CFSetCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                     const CFSetCallBacks* callBacks);
CFSetRef CFSetCreateCopy(CFAllocatorRef allocator, CFSetRef theSet);
// The capacity is a hard limit, not a hint; 0 means unlimited and a negative one returns NULL.
CFMutableSetRef CFSetCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                   const CFSetCallBacks* callBacks);
CFMutableSetRef CFSetCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFSetRef theSet);

CFIndex CFSetGetCount(CFSetRef theSet);
CFIndex CFSetGetCountOfValue(CFSetRef theSet, const void* value);
Boolean CFSetContainsValue(CFSetRef theSet, const void* value);
// The stored value equal to candidate, or NULL.
const void* CFSetGetValue(CFSetRef theSet, const void* value);
// Pass NULL for value to test presence only. When nothing matches, value is left untouched.
Boolean CFSetGetValueIfPresent(CFSetRef theSet, const void* candidate, const void** value);
// The array needs room for CFSetGetCount pointers; they arrive unretained and in no particular
// order.
void CFSetGetValues(CFSetRef theSet, const void** values);
void CFSetApplyFunction(CFSetRef theSet, CFSetApplierFunction applier, void* context);

// Add: only when absent. Replace: only when present. Set: either.
void CFSetAddValue(CFMutableSetRef theSet, const void* value);
void CFSetReplaceValue(CFMutableSetRef theSet, const void* value);
void CFSetSetValue(CFMutableSetRef theSet, const void* value);
// Does nothing when no equal value is stored.
void CFSetRemoveValue(CFMutableSetRef theSet, const void* value);
void CFSetRemoveAllValues(CFMutableSetRef theSet);
