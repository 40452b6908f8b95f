// Core Foundation base: reference-counted objects behind C-style calls.
//
// Every object starts with a retain count of 1 when it is made by a Create or
// Copy call; CFRetain and CFRelease change the count atomically, so an object
// may be retained and released from several threads at once. Immutable
// objects may be shared between threads freely; a mutable object must be used
// by one thread at a time.
#pragma once

#include "CarbonCore/CarbonBase.h"

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFHashCode = unsigned long;

enum : CFIndex { kCFNotFound = -1 };

struct CFRange {
    CFIndex location;
    CFIndex length;
};

inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

using CFComparatorFunction = CFComparisonResult (*)(const void* val1, const void* val2, void* context);

// The object types. The structures are private to the library; callers only
// hold pointers. A mutable type converts to its immutable counterpart.
struct CFAllocatorObject;
struct CFStringObject;
struct CFNumberObject;
struct CFBooleanObject;
struct CFDataObject;
struct CFDateObject;
struct CFNullObject;
struct CFArrayObject;
struct CFDictionaryObject;
struct CFSetObject;
struct CFURLObject;
struct CFTimeZoneObject;

using CFAllocatorRef = const CFAllocatorObject*;
using CFStringRef = const CFStringObject*;
using CFMutableStringRef = CFStringObject*;
using CFNumberRef = const CFNumberObject*;
using CFBooleanRef = const CFBooleanObject*;
using CFDataRef = const CFDataObject*;
using CFMutableDataRef = CFDataObject*;
using CFDateRef = const CFDateObject*;
using CFNullRef = const CFNullObject*;
using CFArrayRef = const CFArrayObject*;
using CFMutableArrayRef = CFArrayObject*;
using CFDictionaryRef = const CFDictionaryObject*;
using CFMutableDictionaryRef = CFDictionaryObject*;
using CFSetRef = const CFSetObject*;
using CFMutableSetRef = CFSetObject*;
using CFURLRef = const CFURLObject*;
using CFTimeZoneRef = const CFTimeZoneObject*;
using CFPropertyListRef = CFTypeRef;

// Allocators are accepted everywhere and otherwise ignored: every object
// lives on the ordinary heap. kCFAllocatorNull matters only as a bytes
// deallocator, where it means "the caller keeps the bytes".
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
extern const CFAllocatorRef kCFAllocatorSystemDefault;
extern const CFAllocatorRef kCFAllocatorMalloc;
extern const CFAllocatorRef kCFAllocatorNull;

// Reference counting. Retaining or releasing nil is a caller error; it is
// ignored rather than crashing.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
CFStringRef CFCopyDescription(CFTypeRef cf);
// Writes the object's description and a newline to the standard error stream.
void CFShow(CFTypeRef obj);

// The null object, for places where a container needs a value meaning
// "nothing".
extern const CFNullRef kCFNull;
CFTypeID CFNullGetTypeID();
