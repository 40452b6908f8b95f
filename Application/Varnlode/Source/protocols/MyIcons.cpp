/*
 * Keeps a sorted array of key pairs and values in one relocatable block, a header with the entries
 * packed behind it. A lookup binary-searches the array; on a miss it calls the cache's fetch
 * procedure and inserts the result where the search ended, enlarging the block first if it is
 * full. Resizing can move the block, so pointers into it are taken again afterwards.
 */
#include "protocols/MyIcons.h"

#include "core/MyMemory.h"

#include <cstring>

namespace {

constexpr Size kHeaderSize = sizeof(KeyPairCacheHeader);

KeyPairCacheHeader& Header(KeyPairCache c) {
    return *reinterpret_cast<KeyPairCacheHeader*>(*c);
}

KeyPairCacheEntry* Entries(KeyPairCache c) {
    return reinterpret_cast<KeyPairCacheEntry*>(*c + kHeaderSize);
}

// The block size for n entries, or -1 when a block cannot hold them.
Size StorageFor(UInt64 n) {
    // Computed in 64 bits so that a 32-bit count times the entry size cannot wrap before the limit
    // check.
    UInt64 bytes = UInt64(kHeaderSize) + n * UInt64(sizeof(KeyPairCacheEntry));
    return bytes > UInt64(kMaxBlockSize) ? -1 : Size(bytes);
}

bool Before(const KeyPairCacheEntry& e, SInt32 key1, UInt32 key2) {
    return e.key1 < key1 || (e.key1 == key1 && e.key2 < key2);
}

// The index of the first entry not before the pair (count when there is none).
UInt32 LowerBound(KeyPairCache c, SInt32 key1, UInt32 key2) {
    const KeyPairCacheEntry* entries = Entries(c);
    UInt32 lo = 0, hi = Header(c).count;
    // Entries below lo sort before the pair and those from hi on do not. With three entries and
    // the pair at index 2, mid 1 moves lo to 2, then mid 2 moves hi to 2.
    while (lo < hi) {
        UInt32 mid = lo + (hi - lo) / 2;
        if (Before(entries[mid], key1, key2))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Room for one more entry: grows by the grow step, never past the maximum.
bool MakeRoom(KeyPairCache c) {
    KeyPairCacheHeader& h = Header(c);
    if (h.count < h.capacity)
        return true;
    if (h.count >= h.maximum)
        return false;
    UInt32 room = h.maximum - h.capacity;
    // Adding the smaller of step and room cannot overflow or pass the maximum: capacity 40,
    // maximum 50 and step 16 give 50.
    UInt32 grown = h.capacity + (h.growStep < room ? h.growStep : room);
    Size bytes = StorageFor(grown);
    if (bytes < 0 || MySetHandleSize(c, bytes) != noErr)
        return false;
    // The header is read afresh because the resize may have left h dangling; a failed resize
    // leaves the capacity unchanged.
    Header(c).capacity = grown;
    return true;
}

} // namespace

OSStatus NewKeyPairCache(KeyPairCache& cache, UInt32 initialCapacity, UInt32 maximum, KeyPairFetchProc fetch,
                         KeyPairReleaseProc release) {
    cache = nullptr;
    UInt32 capacity = (initialCapacity == 0 || initialCapacity > maximum) ? maximum : initialCapacity;
    Size bytes = StorageFor(capacity);
    if (bytes < 0)
        return memFullErr;
    OSStatus err = MyNewHandle(bytes, cache);
    if (err == noErr)
        Header(cache) = KeyPairCacheHeader{0, capacity, maximum, kKeyPairCacheGrowStep, fetch, release};
    return err;
}

void DisposeKeyPairCache(KeyPairCache& cache) {
    if (!cache)
        return;
    KeyPairReleaseProc release = Header(cache).release;
    if (release) {
        // The procedure may allocate and so move the block: read each entry afresh.
        for (UInt32 i = 0; i < Header(cache).count; ++i) {
            KeyPairCacheEntry e = Entries(cache)[i];
            release(e.key1, e.key2, e.value);
        }
    }
    MyDisposeHandle(cache);
}

OSStatus KeyPairCacheLookup(KeyPairCache cache, SInt32 key1, UInt32 key2, KeyPairValue& value,
                            Boolean* kept) {
    value = 0;
    if (kept)
        *kept = false;
    if (!cache)
        return paramErr;
    UInt32 at = LowerBound(cache, key1, key2);
    // An index equal to the count means every entry sorts before the pair, so there is none to
    // compare.
    if (at < Header(cache).count) {
        const KeyPairCacheEntry& e = Entries(cache)[at];
        if (e.key1 == key1 && e.key2 == key2) {
            value = e.value;
            if (kept)
                *kept = true;
            return noErr;
        }
    }
    KeyPairValue fetched = 0;
    OSStatus err = Header(cache).fetch ? Header(cache).fetch(key1, key2, fetched) : paramErr;
    if (err != noErr)
        return err;
    // Set before making room, so a full cache or failed growth still returns the value with noErr,
    // just not kept.
    value = fetched;
    if (!MakeRoom(cache))
        return noErr;
    KeyPairCacheEntry* entries = Entries(cache);
    UInt32 count = Header(cache).count;
    // The ranges overlap, hence memmove: with count 5 and at 2, entries 2 to 4 move to 3 to 5.
    std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(KeyPairCacheEntry));
    entries[at] = KeyPairCacheEntry{key1, key2, fetched};
    Header(cache).count = count + 1;
    if (kept)
        *kept = true;
    return noErr;
}

UInt32 KeyPairCacheCount(KeyPairCache cache) {
    return cache ? Header(cache).count : 0;
}

UInt32 KeyPairCacheCapacity(KeyPairCache cache) {
    return cache ? Header(cache).capacity : 0;
}
