/*
 * Keeps the list of folders held by running mirrors, so that two work in overlapping trees only
 * when both are plain uploads; it also holds the reading side of a path queue and a buffered
 * writer for forks. Startup must create the list before a lock can be taken. Acquiring checks the
 * folder and its ancestors, then the locks below it, and only then records the lock. The writer
 * gathers small pieces in one block and passes them on when it fills, is flushed or is disposed
 * of.
 */
#include "transfers/MirrorFolderLocks.h"

#include "core/HandleArray.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/StartupRegistry.h"

#include <cstring>

namespace {

struct MirrorFolderLock {
    UInt8 uploadOnly;
    SInt16 volume;
    UInt32 dirID;
};

HandleArray gMirrorFolderLocks = nullptr;

constexpr SInt32 kMirrorFolderLocksModule = -81;

MirrorFolderLock LockAt(UInt32 i) {
    MirrorFolderLock lock;
    HandleArrayGet(gMirrorFolderLocks, i, &lock);
    return lock;
}

// The folder's parent id; false at the root or when it cannot be found.
Boolean ParentOf(SInt16 volume, UInt32 dirID, UInt32& parentID) {
    // The root, a failed lookup and a parent id of 0 or fsRtParID all end the climb, which is what
    // stops the loops that use this.
    if (dirID == fsRtDirID)
        return false;
    FileSpec folder;
    return MakeFolderFileSpec(volume, dirID, folder) == noErr && GetParentDirID(folder, parentID) == noErr &&
           parentID != 0 && parentID != fsRtParID;
}

} // namespace

Boolean IsMirrorFolderLocked(Boolean uploadOnly, SInt16 volume, UInt32 dirID) {
    for (UInt32 i = 1; i <= HandleArrayCount(gMirrorFolderLocks); ++i) {
        const MirrorFolderLock lock = LockAt(i);
        // Only two upload locks go together; if either side is another kind, they conflict.
        if (lock.volume == volume && lock.dirID == dirID && (!uploadOnly || !lock.uploadOnly))
            return true;
    }
    return false;
}

OSStatus AddMirrorFolderLock(Boolean uploadOnly, SInt16 volume, UInt32 dirID) {
    if (gMirrorFolderLocks == nullptr)
        return memFullErr;
    const MirrorFolderLock lock{UInt8(uploadOnly ? 1 : 0), volume, dirID};
    return HandleArrayAppend(gMirrorFolderLocks, &lock);
}

Boolean IsFolderWithin(SInt16 volume, UInt32 folderID, UInt32 ancestorID) {
    // The climb starts at the folder itself, so a folder lies within itself.
    UInt32 current = folderID;
    for (;;) {
        if (current == ancestorID)
            return true;
        UInt32 parent = 0;
        if (!ParentOf(volume, current, parent))
            return false;
        current = parent;
    }
}

Boolean AcquireMirrorFolderLock(ActionKind kind, SInt16 volume, UInt32 dirID) {
    // Only a plain upload mirror shares: the net disks' upload kind (24)
    // writes the folder's cache marker and place records, so it does not.
    const Boolean uploadOnly = kind == kActionMU;
    UInt32 current = dirID;
    for (;;) {
        // With a download lock on /A/B, a request for /A/B/C is refused here, on reaching B. A
        // request for /A passes this climb but is refused by the second loop, since B lies within
        // A. /A/D passes both.
        if (IsMirrorFolderLocked(uploadOnly, volume, current))
            return false;
        UInt32 parent = 0;
        if (!ParentOf(volume, current, parent))
            break;
        current = parent;
    }
    for (UInt32 i = 1; i <= HandleArrayCount(gMirrorFolderLocks); ++i) {
        const MirrorFolderLock lock = LockAt(i);
        if (lock.volume == volume && (!uploadOnly || !lock.uploadOnly) &&
            IsFolderWithin(volume, lock.dirID, dirID))
            return false;
    }
    return AddMirrorFolderLock(uploadOnly, volume, dirID) == noErr;
}

void ReleaseMirrorFolderLock(ActionKind kind, SInt16 volume, UInt32 dirID) {
    const UInt8 uploadOnly = kind == kActionMU ? 1 : 0;
    for (UInt32 i = 1; i <= HandleArrayCount(gMirrorFolderLocks); ++i) {
        const MirrorFolderLock lock = LockAt(i);
        // Removes one record only: two upload mirrors on the same folder hold two, and the other
        // must stay. The kind has to match the one used to acquire.
        if (lock.volume == volume && lock.dirID == dirID && lock.uploadOnly == uploadOnly) {
            HandleArrayDelete(gMirrorFolderLocks, i);
            return;
        }
    }
}

OSStatus MirrorFolderLocksStartup(SInt32& moduleCode) {
    moduleCode = kMirrorFolderLocksModule;
    if (gMirrorFolderLocks != nullptr)
        return noErr;
    return NewHandleArray(gMirrorFolderLocks, sizeof(MirrorFolderLock));
}

void MirrorFolderLocksShutdown() {
    if (gMirrorFolderLocks != nullptr)
        DisposeHandleArray(gMirrorFolderLocks);
    gMirrorFolderLocks = nullptr;
}

void RegisterMirrorFolderLocksStartup() {
    RegisterStartupShutdown(MirrorFolderLocksStartup, MirrorFolderLocksShutdown);
}

// --- Folder queue -----------------------------------------------------------

OSStatus MirrorNetDiskPathListObject::Take(SafeString& path) {
    if (queue_.Empty()) {
        path.length = 0;
        return -39;
    }
    queue_.Take(path);
    return noErr;
}

Boolean MirrorNetDiskPathListObject::Peek(UInt32 index, SafeString& path) const {
    if (queue_.list == nullptr || queue_.taken + index >= StringListCount(queue_.list))
        return false;
    // Walks on a copy of the offset, so the queue does not move. With 2 of 5 paths taken, indexes
    // 0 to 2 are valid; index 1 reads two strings and leaves the second in `path`.
    Size at = queue_.offset;
    for (UInt32 i = 0; i <= index; ++i)
        StringListNext(queue_.list, at, path);
    return true;
}

// --- Fork writer --------------------------------------------------------------

struct ForkWriterRecord {
    UInt32 capacity;
    UInt32 count;
    FSIORefNum fork;
    // Start of the data area, which runs on for `capacity` bytes to the end of the block.
    UInt8 bytes[1];
};

namespace {
constexpr SInt32 kForkWriterFields = SInt32(offsetof(ForkWriterRecord, bytes));
}

OSStatus NewForkWriter(ForkWriter& writer, FSIORefNum fork, SInt32 size) {
    writer = nullptr;
    // The minimum keeps the capacity positive once the fields are subtracted.
    if (size < 1000)
        size = 1000;
    Ptr block = nullptr;
    if (OSStatus err = MyNewPtr(size, block))
        return err;
    writer = reinterpret_cast<ForkWriter>(block);
    writer->capacity = UInt32(size - kForkWriterFields);
    writer->count = 0;
    writer->fork = fork;
    return noErr;
}

OSStatus ForkWriterWrite(ForkWriter writer, const void* bytes, UInt32 length) {
    OSStatus status = noErr;
    // The sum is made in 64 bits so that it cannot wrap. With capacity 900 and 600 bytes held, 299
    // more are copied, 300 more cause a flush first, and a piece of 900 is written directly after
    // the flush, which keeps the bytes in order.
    if (UInt64(writer->count) + length >= writer->capacity) {
        status = FlushForkWriter(writer);
        if (status == noErr && length >= writer->capacity) {
            status = WriteForkAtMark(writer->fork, length, bytes);
            return status;
        }
    }
    if (status == noErr && length > 0) {
        std::memcpy(writer->bytes + writer->count, bytes, length);
        writer->count += length;
    }
    return status;
}

OSStatus FlushForkWriter(ForkWriter writer) {
    if (writer->count == 0)
        return noErr;
    const OSStatus status = WriteForkAtMark(writer->fork, writer->count, writer->bytes);
    // Emptied even when the write failed: those bytes are not tried again, so the caller must heed
    // the error.
    writer->count = 0;
    return status;
}

OSStatus DisposeForkWriter(ForkWriter& writer) {
    if (writer == nullptr)
        return noErr;
    // The block is freed whatever the flush answers, so this status is the only sign that the last
    // bytes were not written. The fork itself is not closed here.
    const OSStatus status = FlushForkWriter(writer);
    Ptr block = reinterpret_cast<Ptr>(writer);
    MyDisposePtr(block);
    writer = nullptr;
    return status;
}

UInt32 ForkWriterCapacity(ForkWriter writer) {
    return writer->capacity;
}

UInt32 ForkWriterCount(ForkWriter writer) {
    return writer->count;
}
