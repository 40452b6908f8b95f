/*
 * Keeps a 1-based list in one block by address arithmetic: the header first, then the elements.
 * Inserts of every kind end in HandleArrayInsert and deletions in HandleArrayDeleteRange, and both
 * keep the capacity in step with the block's size. Growth goes through SetHandleArrayCapacity,
 * which checks the size before it touches the block. Because a resize may move the block, item
 * addresses are worked out again afterwards, and a source block is locked while its bytes are
 * copied.
 */
#include "core/HandleArray.h"

#include "core/MyMemory.h"

#include <cstring>

namespace {

constexpr Size kHeaderSize = sizeof(HandleArrayHeader);

// The reference points into the block, so it must be fetched anew after anything that can resize
// or move it.
HandleArrayHeader& Header(HandleArray a) {
    return *reinterpret_cast<HandleArrayHeader*>(*a);
}

// The block size for n elements, or -1 when it would exceed what a block can hold.
Size StorageFor(UInt32 elementSize, UInt64 n) {
    // Worked out in 64 bits so that a large count cannot wrap to a small size. With 8-byte
    // elements, n = 3 gives 16 + 24 = 40.
    UInt64 bytes = UInt64(kHeaderSize) + n * UInt64(elementSize);
    if (n > 0xFFFFFFFFull || bytes > UInt64(kMaxBlockSize))
        return -1;
    return Size(bytes);
}

} // namespace

OSStatus NewHandleArray(HandleArray& array, UInt32 elementSize) {
    return NewHandleArrayWithCount(array, elementSize, 0);
}

OSStatus NewHandleArrayWithCount(HandleArray& array, UInt32 elementSize, UInt32 n) {
    // Set first, so the caller holds nil when the size is refused.
    array = nullptr;
    Size bytes = StorageFor(elementSize, n);
    if (bytes < 0)
        return memFullErr;
    OSStatus err = MyNewHandle(bytes, array);
    // The grow step starts at 1, and the n elements count as present at once; their bytes are not
    // set here.
    if (err == noErr)
        Header(array) = HandleArrayHeader{elementSize, 1, n, n};
    return err;
}

OSStatus CopyHandleArray(HandleArray source, HandleArray& copy) {
    Boolean wasLocked = false;
    // The lock keeps *source in place while the copy is allocated. The saved state leaves a block
    // that was already locked still locked.
    MyHLockSaveState(source, wasLocked);
    OSStatus err = MyPtrToHand(*source, MyGetHandleSize(source), copy);
    MyHUnlockRestoreState(source, wasLocked);
    return err;
}

void DisposeHandleArray(HandleArray& array) {
    MyDisposeHandle(array);
}

void ClearHandleArray(HandleArray array) {
    // The capacity must fall to 0 with the block; otherwise the next insert would see room that is
    // gone and write past the end.
    MySetHandleSize(array, kHeaderSize);
    Header(array).count = 0;
    Header(array).capacity = 0;
}

UInt32 HandleArrayCount(HandleArray array) {
    return Header(array).count;
}
UInt32 HandleArrayElementSize(HandleArray array) {
    return Header(array).elementSize;
}
UInt32 HandleArrayGrowBy(HandleArray array) {
    return Header(array).growBy;
}
UInt32 HandleArrayCapacity(HandleArray array) {
    return Header(array).capacity;
}
// A step of 0 works too: HandleArrayInsert then grows to just what it needs.
void SetHandleArrayGrowBy(HandleArray array, UInt32 n) {
    Header(array).growBy = n;
}

// Does not compare n with the count; a caller that goes below it must lower the count as well, as
// SetHandleArrayCount does.
OSStatus SetHandleArrayCapacity(HandleArray array, UInt32 n) {
    Size bytes = StorageFor(Header(array).elementSize, n);
    if (bytes < 0)
        return memFullErr;
    OSStatus err = MySetHandleSize(array, bytes);
    if (err == noErr)
        Header(array).capacity = n;
    return err;
}

OSStatus SetHandleArrayCount(HandleArray array, UInt32 n) {
    OSStatus err = SetHandleArrayCapacity(array, n);
    if (err == noErr)
        Header(array).count = n;
    return err;
}

Size HandleArrayStorageSize(HandleArray array, UInt32 n) {
    return kHeaderSize + Size(n) * Size(Header(array).elementSize);
}

// With 8-byte elements, item 3 starts at 16 + 2 × 8 = 32. Position 0 is invalid: i - 1 would wrap.
Size HandleArrayItemOffset(HandleArray array, UInt32 i) {
    return kHeaderSize + Size(i - 1) * Size(Header(array).elementSize);
}

void* HandleArrayItem(HandleArray array, UInt32 i) {
    return *array + HandleArrayItemOffset(array, i);
}

void HandleArrayGet(HandleArray array, UInt32 i, void* buf) {
    BlockMoveData(HandleArrayItem(array, i), buf, Header(array).elementSize);
}

void HandleArraySet(HandleArray array, UInt32 i, const void* buf) {
    BlockMoveData(buf, HandleArrayItem(array, i), Header(array).elementSize);
}

OSStatus HandleArrayAppend(HandleArray array, const void* buf) {
    return HandleArrayInsert(array, Header(array).count + 1, buf, 1);
}

OSStatus HandleArrayAppendItems(HandleArray array, const void* buf, UInt32 n) {
    return HandleArrayInsert(array, Header(array).count + 1, buf, n);
}

OSStatus HandleArrayInsertItem(HandleArray array, UInt32 pos, const void* buf) {
    return HandleArrayInsert(array, pos, buf, 1);
}

OSStatus HandleArrayInsert(HandleArray array, UInt32 pos, const void* buf, UInt32 n) {
    // A copy, not a reference, so the old count and element size remain readable after the block
    // has moved.
    HandleArrayHeader h = Header(array);
    UInt64 needed = UInt64(h.count) + n;
    if (needed > h.capacity) {
        // With capacity 4, count 4 and step 10, adding 1 element gives capacity 14, while adding
        // 20 gives 24.
        UInt64 grown = UInt64(h.capacity) + h.growBy;
        UInt64 capacity = needed > grown ? needed : grown;
        if (capacity > 0xFFFFFFFFull)
            return memFullErr;
        OSStatus err = SetHandleArrayCapacity(array, UInt32(capacity));
        if (err != noErr)
            return err;
    }
    UInt32 oldCount = h.count;
    Header(array).count = oldCount + n;
    Size elementSize = h.elementSize;
    // Opens the gap before the new elements are written; an append has no tail to move. With count
    // 5, pos 2 and n 3, the four elements 2..5 go to 5..8. BlockMoveData copes with the overlap.
    if (pos <= oldCount)
        BlockMoveData(HandleArrayItem(array, pos), HandleArrayItem(array, pos + n),
                      Size(oldCount - pos + 1) * elementSize);
    BlockMoveData(buf, HandleArrayItem(array, pos), Size(n) * elementSize);
    return noErr;
}

namespace {

OSStatus InsertArray(HandleArray destination, UInt32 pos, HandleArray source) {
    UInt32 n = HandleArrayCount(source);
    if (n == 0)
        return noErr;
    Boolean wasLocked = false;
    // HandleArrayInsert gets a plain address inside the source, which must hold while the
    // destination grows.
    MyHLockSaveState(source, wasLocked);
    OSStatus err = HandleArrayInsert(destination, pos, HandleArrayItem(source, 1), n);
    MyHUnlockRestoreState(source, wasLocked);
    return err;
}

} // namespace

OSStatus HandleArrayAppendArray(HandleArray destination, HandleArray source) {
    return InsertArray(destination, HandleArrayCount(destination) + 1, source);
}

OSStatus HandleArrayInsertArray(HandleArray destination, UInt32 pos, HandleArray source) {
    return InsertArray(destination, pos, source);
}

void HandleArraySwap(HandleArray array, UInt32 i, UInt32 j) {
    if (i == j)
        return;
    auto* a = static_cast<UInt8*>(HandleArrayItem(array, i));
    auto* b = static_cast<UInt8*>(HandleArrayItem(array, j));
    // Swapping byte by byte needs no buffer and allocates nothing, so both addresses stay good for
    // the whole loop.
    for (UInt32 k = 0; k < Header(array).elementSize; ++k) {
        UInt8 t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}

// Works by swaps of neighbours, which keeps the others in order: moving 2 to 4 turns A B C D into
// A C B D, then A C D B.
void HandleArrayMove(HandleArray array, UInt32 from, UInt32 to) {
    if (from < to) {
        for (UInt32 k = from; k < to; ++k)
            HandleArraySwap(array, k, k + 1);
    } else {
        for (UInt32 k = from; k > to; --k)
            HandleArraySwap(array, k, k - 1);
    }
}

void HandleArraySort(HandleArray array, void* context, HandleArrayBeforeProc before) {
    UInt32 count = HandleArrayCount(array);
    for (UInt32 i = 1; i < count; ++i) {
        UInt32 best = i;
        for (UInt32 j = i + 1; j <= count; ++j) {
            // `best` is a position, not an address, and elements change places between rounds, so
            // `before` must read them from the array on each call.
            if (before(array, context, j, best))
                best = j;
        }
        HandleArraySwap(array, i, best);
    }
}

void HandleArrayDelete(HandleArray array, UInt32 i) {
    HandleArrayDeleteRange(array, i, i);
}

void HandleArrayDeleteRange(HandleArray array, UInt32 first, UInt32 last) {
    UInt32 removed = last - first + 1;
    Size elementSize = Header(array).elementSize;
    // Deleting 2..4 of 8-byte elements cuts 24 bytes at offset 24. Lowering the capacity by the
    // same 3 keeps it true to the smaller block, and any spare room stays.
    HandleDeleteBytes(array, HandleArrayItemOffset(array, first), Size(removed) * elementSize);
    Header(array).count -= removed;
    Header(array).capacity -= removed;
}
