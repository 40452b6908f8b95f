// Asynchronous file operations: an item moved into a folder on a task of its
// own, its progress reported on the main event loop. Within a volume the move
// is a rename; across volumes the item is copied under a hidden name in the
// destination folder (folders whole, links as links), renamed into place
// once whole, and the original removed. An item's AppleDouble sidecar moves
// with it; a user's own file at the new sidecar name is never replaced
// (dupFNErr), and a sidecar left there by an item that is gone is not
// adopted. A move that replaces an item of the same name trades places with
// it in one step, so that a move killed at any moment leaves either the old
// item or the new one in place, whole; on a file system that cannot trade,
// the old item waits under a hidden name and comes back when the move fails.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"

#include <string>

using FSFileOperationRef = struct OpaqueFSFileOperation*;
using FSFileOperationStage = UInt32;

enum : FSFileOperationStage {
    kFSOperationStageUndefined = 0,
    kFSOperationStagePreflighting = 1,
    kFSOperationStageRunning = 2,
    kFSOperationStageComplete = 3,
};

enum : UInt32 {
    kFSFileOperationDefaultOptions = 0,
    kFSFileOperationOverwrite = 0x01,
};

struct FSFileOperationClientContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// Called on the main loop: stage 2 while the move runs (at most once per
// status interval), then stage 3 once with the move's error. `currentItem` is
// the item at its new place once complete (else the source). The status
// dictionary is always nil here.
using FSFileOperationStatusProcPtr = void (*)(FSFileOperationRef fileOp, const FSRef* currentItem,
                                              FSFileOperationStage stage, OSStatus error,
                                              CFDictionaryRef statusDictionary, void* info);

// A new operation, owned by the caller (FSFileOperationRelease).
FSFileOperationRef FSFileOperationCreate(CFAllocatorRef allocator);
// The operation reports on this loop; only the main loop has one (paramErr
// for nil or a loop other than the main one). The mode is not used.
OSStatus FSFileOperationScheduleWithRunLoop(FSFileOperationRef fileOp, EventLoopRef loop, CFStringRef mode);
// Starts moving `source` into `destDir`, under `destName` or its own name
// when nil. One move per operation (paramErr for a second or an unscheduled
// operation). dupFNErr reaches the status procedure when the name is taken
// and kFSFileOperationOverwrite was not given.
OSStatus FSMoveObjectAsync(FSFileOperationRef fileOp, const FSRef* source, const FSRef* destDir,
                           CFStringRef destName, UInt32 flags, FSFileOperationStatusProcPtr callback,
                           CFTimeInterval statusChangeInterval, FSFileOperationClientContext* clientContext);
// The caller gives up its reference; a running move keeps the operation
// until its last report.
void FSFileOperationRelease(FSFileOperationRef fileOp);

// Puts right what moves killed midway left in the folder: a copy that never
// got into place is removed, and an item that was being replaced comes back
// to its name unless its successor took it (then it is removed). Moves of
// processes still running are left alone. Call it at start-up for the
// folders items are installed into.
OSStatus FSRecoverInterruptedMoves(const std::string& folder);
