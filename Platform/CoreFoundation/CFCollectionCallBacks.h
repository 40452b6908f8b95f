#pragma once
// What the collections (arrays, dictionaries, sets) share about their
// callbacks: the standard CF-type callbacks, retaining, releasing, comparing
// and describing through whatever callbacks a collection was given, and the
// hashing and equality of the hash tables behind dictionaries and sets.

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

#include <cstdio>
#include <functional>
#include <string>

namespace cf_collections {

// The retain and release callbacks of the CF-type callback sets.
inline const void* RetainCFType(CFAllocatorRef, const void* value) {
    return value ? CFRetain(value) : nullptr;
}
inline void ReleaseCFType(CFAllocatorRef, const void* value) {
    if (value)
        CFRelease(value);
}
// Strings are copied, so that a mutable string changed later leaves the
// collection alone; other values are retained.
inline const void* CopyStringOrRetain(CFAllocatorRef, const void* value) {
    if (IsType(value, kCFTypeIDString))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    return value ? CFRetain(value) : nullptr;
}

// A value as the collection keeps it: through the retain callback, or as is.
template <class RetainCallBack> const void* RetainWith(RetainCallBack retain, const void* v) {
    return retain ? retain(nullptr, v) : v;
}
template <class ReleaseCallBack> void ReleaseWith(ReleaseCallBack release, const void* v) {
    if (release)
        release(nullptr, v);
}
// The same pointer is always equal; otherwise the callback decides, and
// without one different pointers differ.
template <class EqualCallBack> bool EqualWith(EqualCallBack equal, const void* a, const void* b) {
    if (a == b)
        return true;
    return equal ? equal(a, b) : false;
}

// Hashing and equality of a hash table through a callback set with `hash`
// and `equal` members; the pointer itself without them.
template <class CallBacks> struct HashBy {
    const CallBacks* cb;
    size_t operator()(const void* v) const {
        return cb->hash ? size_t(cb->hash(v)) : std::hash<const void*>()(v);
    }
};
template <class CallBacks> struct EqualBy {
    const CallBacks* cb;
    bool operator()(const void* a, const void* b) const { return EqualWith(cb->equal, a, b); }
};

// A value's description through the description callback, or its address.
inline std::string DescribeWith(CFStringRef (*describe)(const void*), const void* v) {
    if (describe == nullptr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", v);
        return buf;
    }
    CFStringRef d = describe(v);
    std::string out = StringToUTF8(d);
    if (d)
        CFRelease(d);
    return out;
}

} // namespace cf_collections
