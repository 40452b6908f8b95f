// Multiprocessing Services: preemptive tasks on real threads, message queues
// of three words, recursive critical regions and blocks of task-safe memory.
//
// Everything here may be called from any thread. Tasks never touch Qt
// objects; they reach the main thread through queues and posted events.
#pragma once

#include "CarbonCore/CarbonBase.h"

using MPTaskID = struct OpaqueMPTaskID*;
using MPQueueID = struct OpaqueMPQueueID*;
using MPCriticalRegionID = struct OpaqueMPCriticalRegionID*;
using LogicalAddress = void*;
using OptionBits = UInt32;
using MPTaskOptions = OptionBits;

// A duration: positive values are milliseconds, negative values microseconds.
using Duration = SInt32;
enum : Duration {
    kDurationImmediate = 0,
    kDurationForever = 0x7FFFFFFF,
    kDurationMillisecond = 1,
    kDurationMicrosecond = -1,
};

enum : OSStatus {
    kMPDeletedErr = -29295,               // the object was deleted while being waited on
    kMPTimeoutErr = -29296,               // the wait ended before anything arrived
    kMPInsufficientResourcesErr = -29298, // no memory or no thread could be had
    kMPInvalidIDErr = -29299,             // not a live task, queue or region
};

// Task entry: runs on its own thread; the result goes to the termination queue.
using TaskProc = OSStatus (*)(void* parameter);

// Alignment codes of MPAllocateAligned: the block starts on a multiple of
// 2 to the power of the code (the default is 16 bytes).
enum : UInt8 {
    kMPAllocateDefaultAligned = 0,
    kMPAllocate8ByteAligned = 3,
    kMPAllocate16ByteAligned = 4,
    kMPAllocate32ByteAligned = 5,
    kMPAllocate1024ByteAligned = 10,
    kMPAllocate4096ByteAligned = 12,
    kMPAllocateMaxAlignment = 16,
};

// Options of MPAllocateAligned.
enum : OptionBits {
    kMPAllocateClearMask = 0x0001, // zero the block
};

// Tasks.
//
// `stackSize` 0 takes the system's default. When `notifyQueue` is not nil,
// the end of the task is announced on it with the three words
// (terminationParameter1, terminationParameter2, the task's result).
OSStatus MPCreateTask(TaskProc entryPoint, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions options,
                      MPTaskID* task);
// The calling task; the main thread and threads not made here have ids too.
MPTaskID MPCurrentTaskID();
// True for a task made by MPCreateTask; nil asks about the calling task.
Boolean MPTaskIsPreemptive(MPTaskID task);
// Gives the processor to another ready thread.
void MPYield();
// The last step of shutting down, on the main thread: from now on every wait
// on a queue or critical region, and every notification, ends at once with
// kMPDeletedErr, and no task can be made. The tasks still running are waited
// for, at most `timeout`, and joined. noErr when all of them ended;
// kMPTimeoutErr when some did not: those are left to end on their own (the
// services stay usable by them until the process is gone).
OSStatus MPStopAllTasks(Duration timeout);

// Queues: first in, first out; a notification never blocks. A reserve keeps
// room for that many notifications, so they cannot fail for lack of memory.
OSStatus MPCreateQueue(MPQueueID* queue);
// Waiters of a deleted queue wake with kMPDeletedErr.
OSStatus MPDeleteQueue(MPQueueID queue);
OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3);
// Any out-parameter may be nil. kDurationImmediate polls; kMPTimeoutErr
// when nothing arrived within the time-out.
OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout);
OSStatus MPSetQueueReserve(MPQueueID queue, ItemCount count);

// Cooperative threads share the main OS thread, so they cannot block in
// MPWaitOnQueue: they poll and yield. A queue one of them polls is marked
// watched (once per watcher, unmarked as often), and every notification of
// a watched queue calls the wake procedure, which the main loop installs to
// run the waiting threads at once instead of at its next timer. The
// procedure is called on the notifying thread, after the message is in, with
// the queue, so that only the threads waiting on it need to look.
using MPWakeProc = void (*)(MPQueueID queue);
void MPSetWakeProc(MPWakeProc wake);
OSStatus MPWatchQueue(MPQueueID queue, Boolean watch);

// Critical regions: recursive for the task that holds them. Each cooperative
// thread (Threads.h) holds a region as a task of its own; one that finds a
// region held by another yields to the other cooperative threads until it is
// free, rather than block the main OS thread that they all share. While the
// main OS thread holds yields off (Threads.h) it blocks for a task that holds
// the region, and gets kMPTimeoutErr at once for a region that another
// cooperative thread holds.
OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region);
// Waiters of a deleted region wake with kMPDeletedErr.
OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region);
OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout);
// paramErr when the calling task does not hold the region.
OSStatus MPExitCriticalRegion(MPCriticalRegionID region);

// Memory that any task may allocate and free. Nil when no block can be had.
LogicalAddress MPAllocateAligned(ByteCount size, UInt8 alignment, OptionBits options);
// Nil is accepted and does nothing.
void MPFree(LogicalAddress block);
// The size asked for when the block was allocated; 0 for nil.
ByteCount MPGetAllocatedBlockSize(LogicalAddress block);
