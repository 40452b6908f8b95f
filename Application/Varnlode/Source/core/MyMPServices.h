// The program's layer over Multiprocessing Services: POSIX errors as status
// codes, a growable byte buffer in task-safe memory, and queue and critical
// region wrappers that leave their variables nil when nothing is held. All of
// it may be called from cooperative threads and MP tasks alike.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "Threads/Multiprocessing.h"

// The calling thread's current errno.
SInt32 GetErrno();
// The status for a POSIX error: a few have toolbox equivalents; any other
// error e is -999900 - e, with e numbered as on BSD (so ETIMEDOUT gives
// -999960 and ECONNREFUSED -999961 on every system).
OSStatus ErrnoToOSStatus(SInt32 error);
// ErrnoToOSStatus of the current errno, right after a failed POSIX call.
OSStatus ErrnoAsOSStatus();
// The BSD number of a POSIX error of this system; errors BSD lacks keep their number.
SInt32 ErrnoToBSDNumber(SInt32 error);

// A growable byte buffer: `length` bytes in use of `capacity` allocated; the
// capacity grows in multiples of `quantum`. `data` is nil when nothing is
// allocated.
struct MPByteBuffer {
    LogicalAddress data;
    UInt32 length;
    UInt32 capacity;
    UInt32 quantum;
};

// Length 0, capacity and quantum `size`, a new block of that size.
OSStatus InitMPByteBuffer(MPByteBuffer& buffer, UInt32 size);
// Takes over a block of MPAllocateAligned: length and capacity are its size.
void AdoptMPBlock(MPByteBuffer& buffer, LogicalAddress block, UInt32 quantum);
// Within the capacity only the length changes. Beyond it the capacity grows
// to the new length rounded up to the quantum, keeping the bytes in use;
// memFullErr (buffer unchanged) when no block can be had or the size would
// not fit in 32 bits, paramErr when the quantum is 0.
OSStatus SetMPByteBufferLength(MPByteBuffer& buffer, UInt32 newLength);
// Grows the length by `count` and copies the bytes to the old end.
OSStatus AppendToMPByteBuffer(MPByteBuffer& buffer, const void* bytes, UInt32 count);
// Frees the block; data becomes nil.
void DisposeMPByteBuffer(MPByteBuffer& buffer);

// Creates a queue and reserves `reserve` notifications when it is 1 or more.
// On failure the variable is nil and the error is returned.
OSStatus MyMPCreateQueue(MPQueueID& queue, SInt32 reserve);
// Deletes a non-nil queue and sets the variable nil; nil does nothing.
OSStatus MyMPDeleteQueue(MPQueueID& queue);
OSStatus MyMPNotifyQueue(MPQueueID queue, void* word1, void* word2, void* word3);
// The variable is nil on failure.
OSStatus MyMPCreateCriticalRegion(MPCriticalRegionID& region);
// Deletes a non-nil region and sets the variable nil; nil does nothing.
OSStatus MyMPDeleteCriticalRegion(MPCriticalRegionID& region);
// Enters, waiting without a time limit.
OSStatus MyMPEnterCriticalRegion(MPCriticalRegionID region);
OSStatus MyMPExitCriticalRegion(MPCriticalRegionID region);

// How long shutdown waits for MP tasks to end.
inline constexpr Duration kMPTaskStopTimeout = 2000;

// Shutdown's last step: every wait on an MP queue or critical region ends,
// and the tasks still running are waited for (at most kMPTaskStopTimeout)
// and joined, so that none runs on while the process takes itself down. A
// task that did not end is noted in the debug log and left to the exit.
void StopMPTasks();
// Registers StopMPTasks as a shutdown procedure. The main routine registers
// it before any other module, so that it runs after all their shutdowns.
void RegisterMPServices();
