// Memory Manager: non-relocatable pointers and relocatable handles.
//
// A pointer is a block whose size is kept in a small header in front of it;
// it never moves, so `SetPtrSize` can only shrink it or grow it within the
// room it was given. A handle is the address of a master pointer; the block
// the master pointer names may move when the handle is resized, unless the
// handle is locked. Every call leaves its outcome in `MemError`, which is
// kept per thread.
//
// Resizing rules (relied on by callers that save and restore lock state):
// - an unlocked handle may move when it grows or shrinks;
// - a locked handle never moves: it shrinks in place, and growth beyond the
//   room already reserved fails with memFullErr, leaving the handle as it was;
// - a pointer behaves like a locked handle.
// The purgeable flag is kept and reported, but blocks are never purged here:
// there is no memory pressure signal to purge on.
#pragma once

#include "CarbonCore/CarbonBase.h"

enum : OSErr {
    memROZErr = -99,  // operation on a read-only zone
    memAdrErr = -110, // address is odd or out of range
    memSCErr = -116,  // size check failed (negative size)
    memBCErr = -115,  // block check failed (not a block of this Memory Manager)
};

// Bits of the state byte read with `HGetState`.
enum : SInt8 {
    kHandleLockedMask = SInt8(0x80),
    kHandlePurgeableMask = 0x40,
    kHandleIsResourceMask = 0x20,
};

// The largest block the Memory Manager hands out (sizes are 32-bit signed).
inline constexpr Size kMaxBlockSize = 0x7FFFFFFF;

OSErr MemError();

// Test hook: the n-th allocation or growth from now on, on this thread, fails
// with memFullErr (1: the very next one) and leaves the block as it was.
// Allocations are NewPtr, NewHandle and the calls built on them; a growth is
// SetHandleSize to a larger size. Shrinking never fails. Each armed failure
// fires once. SetMemoryFailureAt disarms every other first (0 only disarms);
// AddMemoryFailureAt arms one more, n counted from now as well.
void SetMemoryFailureAt(UInt32 n);
void AddMemoryFailureAt(UInt32 n);
// How many allocations and growths this thread has made since the count was
// last reset, so a test can find the step it wants to fail.
UInt32 MemoryRequestCount();
void ResetMemoryRequestCount();

Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);
void SetPtrSize(Ptr p, Size newSize);

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size newSize);

void HLock(Handle h);
void HLockHi(Handle h);
void HUnlock(Handle h);
void HPurge(Handle h);
void HNoPurge(Handle h);
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 state);
// Marks a handle as belonging to the Resource Manager (or not).
void HSetRBit(Handle h);
void HClrRBit(Handle h);

void BlockMove(const void* src, void* dst, Size byteCount);
void BlockMoveData(const void* src, void* dst, Size byteCount);

// A new handle holding a copy of `byteCount` bytes at `src`.
OSErr PtrToHand(const void* src, Handle* dst, Size byteCount);
// Replaces `*theHndl` by a new handle holding a copy of its contents.
OSErr HandToHand(Handle* theHndl);
// Appends `size` bytes at `p` to `h`.
OSErr PtrAndHand(const void* p, Handle h, Size size);
// Appends the contents of `aHndl` to `bHndl`.
OSErr HandAndHand(Handle aHndl, Handle bHndl);

// Searches `h` from `offset` for the bytes (ptr1, len1) and replaces them by
// (ptr2, len2).
// - ptr1 nil: the target is len1 bytes at offset (len1 < 0: to the end);
//   len1 == 0 makes it an insertion.
// - ptr2 nil: nothing is replaced; the result is where the target was found.
// Result: the offset just past the replacement (or of the found target when
// ptr2 is nil); a negative value when the target is not found, the offset
// lies past the end, or the handle could not be resized (MemError says why).
long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2);
