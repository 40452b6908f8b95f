// Three small facilities of the mirrors:
//
// - The mirror folder locks keep two mirrors (or net-disk synchronisations)
//   from working on overlapping local folder trees at once. A folder is
//   named by volume and directory id; a lock on a folder conflicts with a
//   lock on the folder itself, on any folder around it and on any folder
//   inside it, except that two upload-only locks (plain upload mirrors,
//   action kind 18) never conflict: they only read the local tree.
// - MirrorNetDiskPathListObject: the first-in first-out queue of relative
//   folder paths a mirror walks, level by level.
// - ForkWriter: a buffer in front of an open fork for many small writes.
//   The caller opens and closes the fork; bytes reach it when the buffer is
//   flushed, at the latest when the writer is disposed.
//
// Everything runs on the main thread or a cooperative thread and never
// yields, so the lock table takes no lock of its own.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "macbinary/SafeString.h"
#include "model/ProtocolKinds.h"
#include "transfers/RecursiveListings.h"

// --- Folder locks -------------------------------------------------------------

// Takes the lock or answers false (a conflict is never an error: the caller
// chooses the error, -900201 for a mirror).
Boolean AcquireMirrorFolderLock(ActionKind kind, SInt16 volume, UInt32 dirID);
// Removes the first entry with that volume, directory id and upload-only
// value; nothing when there is none.
void ReleaseMirrorFolderLock(ActionKind kind, SInt16 volume, UInt32 dirID);
// Steps of the above: whether an entry of the folder conflicts with a lock
// asked for `uploadOnly`; append an entry; whether `folderID` is
// `ancestorID` or lies inside it (a parent that cannot be found ends the
// walk as the root does).
Boolean IsMirrorFolderLocked(Boolean uploadOnly, SInt16 volume, UInt32 dirID);
OSStatus AddMirrorFolderLock(Boolean uploadOnly, SInt16 volume, UInt32 dirID);
Boolean IsFolderWithin(SInt16 volume, UInt32 folderID, UInt32 ancestorID);

OSStatus MirrorFolderLocksStartup(SInt32& moduleCode);
void MirrorFolderLocksShutdown();
void RegisterMirrorFolderLocksStartup();

// --- Folder queue -----------------------------------------------------------

class MirrorNetDiskPathListObject {
public:
    MirrorNetDiskPathListObject() = default;
    MirrorNetDiskPathListObject(const MirrorNetDiskPathListObject&) = delete;
    MirrorNetDiskPathListObject& operator=(const MirrorNetDiskPathListObject&) = delete;
    virtual ~MirrorNetDiskPathListObject() { queue_.Dispose(); }

    virtual OSStatus Init() { return queue_.Init(); }
    virtual void Destroy() { delete this; }
    virtual OSStatus Add(const SafeString& path) { return queue_.Append(path); }
    // 0 with the oldest path, removed from the queue; -39 with an empty path
    // when the queue is empty.
    virtual OSStatus Take(SafeString& path);
    // The path `index` places behind the next one to be taken (0: that
    // one), left in the queue; false past the end.
    Boolean Peek(UInt32 index, SafeString& path) const;

private:
    FolderQueue queue_;
};

// --- Fork writer --------------------------------------------------------------

struct ForkWriterRecord;
using ForkWriter = ForkWriterRecord*;

// A size below 1000 becomes 1000; the room for buffered bytes is the size
// less the writer's own fields. A memory error leaves the writer nil.
OSStatus NewForkWriter(ForkWriter& writer, FSIORefNum fork, SInt32 size);
// Bytes that do not fit behind the buffered ones flush them first; a write
// of at least the room then goes straight to the fork. On a failure nothing
// is buffered.
OSStatus ForkWriterWrite(ForkWriter writer, const void* bytes, UInt32 length);
// Writes the buffered bytes at the fork's mark; the buffer is empty
// afterwards whether or not the write succeeded.
OSStatus FlushForkWriter(ForkWriter writer);
// The final flush's status; the writer becomes nil.
OSStatus DisposeForkWriter(ForkWriter& writer);
// The room for buffered bytes and how many are buffered (for tests).
UInt32 ForkWriterCapacity(ForkWriter writer);
UInt32 ForkWriterCount(ForkWriter writer);
