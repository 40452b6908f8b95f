// HandleArray: a growable array of fixed-size elements, numbered from 1,
// kept with its bookkeeping in one relocatable block so that a single handle
// stands for the whole list.
//
// The block is a header of four unsigned 32-bit fields (element size, grow
// step, count, capacity) followed by the elements back to back. Its size is
// always exactly header + capacity × element size. Elements are plain bytes:
// the array never interprets or releases what they refer to.
//
// Callers hand every operation but DisposeHandleArray an existing array, and
// positions within 1..count (1..count + 1 for inserts); these are not checked.
#pragma once

#include "CarbonCore/CarbonBase.h"

using HandleArray = Handle;

struct HandleArrayHeader {
    UInt32 elementSize;
    UInt32 growBy;
    UInt32 count;
    UInt32 capacity;
};

// Answers whether element j must come before element best.
using HandleArrayBeforeProc = Boolean (*)(HandleArray array, void* context, UInt32 j, UInt32 best);

OSStatus NewHandleArray(HandleArray& array, UInt32 elementSize);
OSStatus NewHandleArrayWithCount(HandleArray& array, UInt32 elementSize, UInt32 n);
// A byte copy of the whole block (same count, capacity and grow step).
OSStatus CopyHandleArray(HandleArray source, HandleArray& copy);
void DisposeHandleArray(HandleArray& array);
// Count and capacity 0; element size and grow step kept.
void ClearHandleArray(HandleArray array);

UInt32 HandleArrayCount(HandleArray array);
UInt32 HandleArrayElementSize(HandleArray array);
UInt32 HandleArrayGrowBy(HandleArray array);
UInt32 HandleArrayCapacity(HandleArray array);
void SetHandleArrayGrowBy(HandleArray array, UInt32 n);
// Room for exactly n elements; the count is not touched. Nothing changes on failure.
OSStatus SetHandleArrayCapacity(HandleArray array, UInt32 n);
// Capacity and count become n. Nothing changes on failure.
OSStatus SetHandleArrayCount(HandleArray array, UInt32 n);

Size HandleArrayStorageSize(HandleArray array, UInt32 n);
Size HandleArrayItemOffset(HandleArray array, UInt32 i);
// Valid only until the block is next resized.
void* HandleArrayItem(HandleArray array, UInt32 i);
void HandleArrayGet(HandleArray array, UInt32 i, void* buf);
void HandleArraySet(HandleArray array, UInt32 i, const void* buf);

OSStatus HandleArrayAppend(HandleArray array, const void* buf);
OSStatus HandleArrayAppendItems(HandleArray array, const void* buf, UInt32 n);
OSStatus HandleArrayInsertItem(HandleArray array, UInt32 pos, const void* buf);
// Inserts n elements from buf so that the first becomes element pos. When the
// capacity must grow it grows to at least capacity + grow step. On failure
// the array is unchanged.
OSStatus HandleArrayInsert(HandleArray array, UInt32 pos, const void* buf, UInt32 n);
OSStatus HandleArrayAppendArray(HandleArray destination, HandleArray source);
OSStatus HandleArrayInsertArray(HandleArray destination, UInt32 pos, HandleArray source);

void HandleArraySwap(HandleArray array, UInt32 i, UInt32 j);
// Moves element `from` to position `to`; those between shift toward `from`.
void HandleArrayMove(HandleArray array, UInt32 from, UInt32 to);
// Selection sort by `before` (not stable).
void HandleArraySort(HandleArray array, void* context, HandleArrayBeforeProc before);
void HandleArrayDelete(HandleArray array, UInt32 i);
// Removes elements first..last; count and capacity drop by the number removed.
void HandleArrayDeleteRange(HandleArray array, UInt32 first, UInt32 last);
