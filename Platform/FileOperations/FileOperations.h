// Asynchronous file operations: an item moved into a folder on a task of its
// own, its progress reported on the main event loop. Within a volume the move
// is a rename; across volumes the item is copied (folders whole, links as
// links) and the original removed. An item's AppleDouble sidecar moves with
// it. A move that replaces an item of the same name keeps that item aside
// until the new one is in place, and puts it back when the move fails.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"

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
