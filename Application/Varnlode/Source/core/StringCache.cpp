/*
 * Provides a pool of string copies, index-based sorts driven by callbacks, and a collection sort
 * that uses the pool for its keys. The pool is a linked list of blocks, each starting with a
 * pointer to the next older one, with strings packed one after another behind it. Stored strings
 * never move and are released all together, so pointers returned by Add hold until Clear or
 * Destroy.
 */
#include "core/StringCache.h"

#include "core/IndexSort.h"
#include "core/MyCollection.h"
#include "core/MyMemory.h"

#include <cstring>
#include <new>

namespace {

constexpr SInt32 kLinkSize = SInt32(sizeof(Ptr));

Ptr& LinkOf(Ptr block) {
    return *reinterpret_cast<Ptr*>(block);
}

// Bytes a stored copy of a string of length n takes: the capacity and length
// words, the characters (at least one) and a spare byte, rounded up to 4.
SInt64 RecordBytes(SInt32 n) {
    SInt64 c = n > 0 ? n : 1;
    // For 5 characters that is 8 + 5 + 1 = 14, rounded up to 16; an empty string takes 12.
    // Rounding keeps the words of the next record aligned to 4.
    return (c + 9 + 3) & ~SInt64(3);
}

} // namespace

StringCacheObject* StringCacheObject::New() {
    auto* p = new (std::nothrow) StringCacheObject;
    if (!p)
        return nullptr;
    NoteObjectCreated(p);
    p->Init();
    return p;
}

void StringCacheObject::Init() {
    newest = nullptr;
    // Marking the block as full while there is none makes the first small Add allocate one, with
    // no special case.
    used = kPayloadSize;
}

void StringCacheObject::Clear() {
    while (newest) {
        // The link lies inside the block, so it must be read before the block is disposed of.
        Ptr older = LinkOf(newest);
        MyDisposePtr(newest);
        newest = older;
    }
    used = kPayloadSize;
}

void StringCacheObject::Destroy() {
    Clear();
    NoteObjectDisposed(this);
    delete this;
}

OSStatus StringCacheObject::Add(const SafeString& s, SafeString*& stored) {
    stored = nullptr;
    SInt32 n = s.length > 0 ? s.length : 0;
    SInt32 c = n > 0 ? n : 1;
    SInt64 r = RecordBytes(n);
    Ptr at;
    // A string too big for a shared block gets its own. It is linked behind the newest block, so
    // the room left there stays in use; with no block yet, it becomes the newest and is marked
    // full.
    if (r > kPayloadSize) {
        Ptr own = nullptr;
        if (OSStatus err = MyNewPtr(Size(kLinkSize + r), own))
            return err;
        if (newest) {
            LinkOf(own) = LinkOf(newest);
            LinkOf(newest) = own;
        } else {
            LinkOf(own) = nullptr;
            newest = own;
            used = kPayloadSize;
        }
        at = own + kLinkSize;
    } else {
        // The rest of the old block is given up when the record does not fit. If the allocation
        // fails, the list and used are unchanged.
        if (SInt64(used) + r > kPayloadSize) {
            Ptr block = nullptr;
            if (OSStatus err = MyNewPtr(Size(kLinkSize + kPayloadSize), block))
                return err;
            LinkOf(block) = newest;
            newest = block;
            used = 0;
        }
        at = newest + kLinkSize + used;
        used += SInt32(r);
    }
    UInt32 capacity = UInt32(c);
    SInt32 length = n;
    // The bytes are laid out as a SafeString: capacity, length, then the characters at offset 8.
    // This must follow that type's layout, because the address is returned as a SafeString.
    std::memcpy(at, &capacity, 4);
    std::memcpy(at + 4, &length, 4);
    if (n > 0)
        std::memcpy(at + 8, s.Chars(), size_t(n));
    stored = reinterpret_cast<SafeString*>(at);
    return noErr;
}

// ---------------------------------------------------------------------------
// Index sorts

void InsertionSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                             void* refCon) {
    // Sinks each item towards the front by swapping neighbours. Equal items are not swapped and
    // keep their order. The 64-bit counters stay clear of overflow when last is the largest
    // SInt32.
    for (SInt64 k = SInt64(first) + 1; k <= last; ++k)
        for (SInt64 j = k - 1; j >= first; --j)
            if (compare(SInt32(j), SInt32(j + 1), refCon) > 0)
                swap(SInt32(j), SInt32(j + 1), refCon);
}

void BubbleSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                          void* refCon) {
    if (first > last)
        return;
    // After each pass the greatest item of first..e stands at e, so the next pass can stop one
    // earlier.
    for (SInt64 e = last; e >= first; --e)
        for (SInt64 j = first; j < e; ++j)
            if (compare(SInt32(j), SInt32(j + 1), refCon) > 0)
                swap(SInt32(j), SInt32(j + 1), refCon);
}

void QuickSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                         void* refCon) {
    auto compareAt = [&](SInt32 a, SInt32 b) { return compare(a, b, refCon); };
    auto swapAt = [&](SInt32 a, SInt32 b) { swap(a, b, refCon); };
    QuickSortIndices(first, last, compareAt, swapAt);
}

void SortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap, void* refCon) {
    if (first >= last)
        return;
    QuickSortIndexRange(first, last, compare, swap, refCon);
    // Goes over the range that QuickSortIndexRange has arranged and swaps any neighbours still out
    // of order.
    InsertionSortIndexRange(first, last, compare, swap, refCon);
}

// ---------------------------------------------------------------------------
// Sorting a collection by text keys

void SortItemsByStringKey(MyCollection* collection, StringKeyProc keyProc, StringKeyCompareProc compare,
                          Boolean ascending, void* refCon) {
    SInt32 n = collection->Count();
    if (n <= 1)
        return;
    StringCacheObject* pool = StringCacheObject::New();
    if (!pool)
        return;
    SInt32* position = nullptr;
    SafeString** key = nullptr;
    if (MyNewPtr(Size(n) * Size(sizeof(SInt32)), position) != noErr ||
        MyNewPtr(Size(n) * Size(sizeof(SafeString*)), key) != noErr) {
        MyDisposePtr(position);
        MyDisposePtr(key);
        pool->Destroy();
        return;
    }
    // Each key is asked for once; the comparisons work on the pooled copies.
    String255 k;
    for (SInt32 i = 1; i <= n; ++i) {
        // Emptied each time, so a key procedure that writes nothing yields an empty key and not
        // the previous item's.
        k.length = 0;
        keyProc(collection, i, ascending, k, refCon);
        if (pool->Add(k, key[i - 1]) != noErr) {
            MyDisposePtr(position);
            MyDisposePtr(key);
            pool->Destroy();
            return;
        }
    }
    for (SInt32 i = 1; i <= n; ++i)
        position[i - 1] = i;
    // Shell sort with the gaps 1, 4, 13, 40, ...
    SInt64 h = 1;
    // Runs one step past n, and the division below steps back: for n = 20, h reaches 40 and the
    // gaps used are 13, 4 and 1.
    while (h <= n)
        h = 3 * h + 1;
    do {
        h /= 3;
        for (SInt64 i = h + 1; i <= n; ++i) {
            // v is lifted out while larger entries move h places right. With keys "b", "a"
            // ascending, v = 2, entry 1 moves to the second place and the table becomes 2, 1.
            SInt32 v = position[i - 1];
            SInt64 j = i;
            while (j > h) {
                SInt32 u = position[j - h - 1];
                SInt32 c = compare(*key[u - 1], *key[v - 1]);
                // Equal keys stop the shift in both directions, but gaps above 1 can still change
                // the order of equal items.
                if (ascending ? c <= 0 : c >= 0)
                    break;
                position[j - 1] = u;
                j -= h;
            }
            position[j - 1] = v;
        }
    } while (h > 1);
    // The key copies are no longer needed, so their memory is freed before the collection is
    // rearranged. The pointers in key must not be followed after this.
    pool->Clear();
    collection->Reorder(position);
    MyDisposePtr(position);
    MyDisposePtr(key);
    pool->Destroy();
}
