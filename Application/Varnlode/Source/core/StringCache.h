// Pooled string copies and sorting by index.
//
// StringCacheObject keeps copies of strings in blocks of 10240 payload bytes,
// chained newest first, so thousands of short names cost one allocation per
// block and are freed all at once. A stored copy is a fixed-capacity string
// whose capacity is its length (1 for the empty string); it never moves and
// stays valid until Clear or Destroy. There is no lookup: a text added twice
// is stored twice. A text too long for a block (over 10231 bytes) gets a
// block of its own, chained behind the newest, so the newest keeps its room.
//
// The index sorts decide which indexes to compare and exchange; the caller's
// callbacks hold the data. They call back only with indexes inside the range
// they are given, and the swap callback may be handed two equal indexes.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

class MyCollection;

class StringCacheObject {
public:
    static constexpr SInt32 kPayloadSize = 10240;
    static constexpr SInt32 kLongestInBlock = kPayloadSize - 9;

    // Allocates, notes and Inits a pool; nil when no object can be had.
    static StringCacheObject* New();

    StringCacheObject() = default;
    StringCacheObject(const StringCacheObject&) = delete;
    StringCacheObject& operator=(const StringCacheObject&) = delete;

    virtual void Init();
    // Frees every block; the pool can be filled again.
    virtual void Clear();
    virtual void Destroy();
    // A copy of the string in the pool; on an allocation failure its status,
    // a nil output and the pool as it was.
    virtual OSStatus Add(const SafeString& s, SafeString*& stored);

    Ptr newest = nullptr; // the newest block: the previous block's address, then the payload
    SInt32 used = kPayloadSize;

protected:
    virtual ~StringCacheObject() = default;
};

// Index sorts. compare(i, j, refCon) is negative when element i goes before
// element j, 0 when they are equal, positive when it goes after.
using IndexCompareProc = SInt32 (*)(SInt32 i, SInt32 j, void* refCon);
using IndexSwapProc = void (*)(SInt32 i, SInt32 j, void* refCon);

// Quick-sort down to stretches of six, then insertion sort.
void SortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap, void* refCon);
// Afterwards the range is stretches of at most six elements, each holding
// exactly the elements that belong there, in any order.
void QuickSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                         void* refCon);
// Adjacent exchanges; every pass runs down to `first`.
void InsertionSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                             void* refCon);
// Passes of adjacent exchanges without an early stop.
void BubbleSortIndexRange(SInt32 first, SInt32 last, IndexCompareProc compare, IndexSwapProc swap,
                          void* refCon);

// The key of a record: fill `key` (capacity 255) for record `position`.
using StringKeyProc = void (*)(MyCollection* collection, SInt32 position, Boolean ascending, SafeString& key,
                               void* refCon);
using StringKeyCompareProc = SInt32 (*)(const SafeString& a, const SafeString& b);

// Orders the collection's records by their keys, asking each key once. When
// memory runs out the collection keeps its order; nothing is reported.
void SortItemsByStringKey(MyCollection* collection, StringKeyProc keyProc, StringKeyCompareProc compare,
                          Boolean ascending, void* refCon);
