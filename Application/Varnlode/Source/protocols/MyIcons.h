// Icons for listings, bookmarks and the program's own places.
//
// So far the bounded cache the icon cache is made of: values keyed by two
// 32-bit keys, kept sorted in one handle, fetched through the cache's own
// procedure on a miss. The cache grows by its grow step up to its maximum
// and never evicts: once full, every further miss is fetched on each call
// and handed to the caller without being kept.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <cstdint>

// Wide enough for a reference (an icon reference is a pointer here), so the
// cache can own what it holds.
using KeyPairValue = std::uintptr_t;

// Produces the value for a pair on a miss. A failure is handed back to the
// caller of the lookup and nothing is kept.
using KeyPairFetchProc = OSStatus (*)(SInt32 key1, UInt32 key2, KeyPairValue& value);
// Gives up a value the cache owns; called once per entry when it is disposed.
using KeyPairReleaseProc = void (*)(SInt32 key1, UInt32 key2, KeyPairValue value);

using KeyPairCache = Handle;

struct KeyPairCacheHeader {
    UInt32 count;
    UInt32 capacity;
    UInt32 maximum;
    UInt32 growStep;
    KeyPairFetchProc fetch;
    KeyPairReleaseProc release;
};

// Entries sorted ascending by key1 (signed), then key2 (unsigned).
struct KeyPairCacheEntry {
    SInt32 key1;
    UInt32 key2;
    KeyPairValue value;
};

// The number of entries the cache grows by when it is full and below its maximum.
inline constexpr UInt32 kKeyPairCacheGrowStep = 16;

// A new, empty cache with room for `initialCapacity` entries (0 means the
// maximum; more than the maximum is cut to it). On failure the variable is nil.
OSStatus NewKeyPairCache(KeyPairCache& cache, UInt32 initialCapacity, UInt32 maximum, KeyPairFetchProc fetch,
                         KeyPairReleaseProc release);
// Releases every value in key order, frees the cache and sets the variable to nil.
void DisposeKeyPairCache(KeyPairCache& cache);
// The value for the pair: the kept one, or a fetched one kept when there is
// room. `kept` (when given) tells whether the cache owns the value afterwards;
// when it does not, the caller owns the fetched value. A failed fetch returns
// its status, keeps nothing and leaves `value` 0.
OSStatus KeyPairCacheLookup(KeyPairCache cache, SInt32 key1, UInt32 key2, KeyPairValue& value,
                            Boolean* kept = nullptr);
UInt32 KeyPairCacheCount(KeyPairCache cache);
UInt32 KeyPairCacheCapacity(KeyPairCache cache);
