// The file watcher: one MP task that waits for changes to watched files and
// reports each as a Carbon event ('FWch', kind 1) on the main event queue,
// with the watched path ('----', a CFString the event holds until every
// handler has run; handlers do not release it) and the change flags ('Flgs',
// SInt32). The list of watched files is changed only on the main thread,
// inside the watcher's critical region.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"

// Change flags, numbered as the external-editor support expects them.
enum : UInt32 {
    NOTE_DELETE = 0x01, // the file was deleted (or replaced by a rename over it)
    NOTE_WRITE = 0x02,  // its contents changed (a folder's: an entry was added, removed or renamed)
    NOTE_EXTEND = 0x04, // it grew (reported as a write)
    NOTE_ATTRIB = 0x08, // its attributes changed
    NOTE_LINK = 0x10,   // its link count changed (reported as an attribute change)
    NOTE_RENAME = 0x20, // it was renamed
    NOTE_REVOKE = 0x40, // its file system went away
    // A folder's entries: one was added, removed or renamed, a file in it
    // was written and closed, or an item's attributes changed. For the
    // windows that list the folder; NOTE_WRITE hears of the first kind only.
    NOTE_ENTRIES = 0x80,
};

enum : UInt32 {
    kEventClassFileWatcher = 'FWch',
    kEventFileWatcherChanged = 1,
};
enum : OSType {
    kEventParamFileWatchFlags = 'Flgs',
};
constexpr SInt32 kFileWatcherModuleCode = -146;

struct FileWatchRecord {
    SInt32 descriptor; // the file's watch; -1 when none
    CFStringRef path;  // the watcher's own copy of the caller's path
    UInt32 noteFlags;  // the changes this path asked for
};

// Adds the file to the watch list (once per path) for the given flags, and
// starts the watcher task on first use. A file that cannot be watched is
// listed but never reports; watching it again does not retry.
void StartWatchingFile(CFStringRef path, UInt32 noteFlags);
// Removes the file from the watch list; a path not listed is ignored.
void StopWatchingFile(CFStringRef path);

FileWatchRecord* NewFileWatchRecord(CFStringRef path);
void DisposeFileWatchRecord(FileWatchRecord* record);
// Nil for a nil record.
CFStringRef GetFileWatchPath(FileWatchRecord* record);
// -1 for a nil record.
SInt32 GetFileWatchDescriptor(FileWatchRecord* record);
// A new copy of the path (the caller releases it); nil for a nil record or path.
CFStringRef CopyFileWatchPath(FileWatchRecord* record);
// The listed record of the path and its position (from 1).
Boolean FindWatchedFile(CFStringRef path, UInt32& index, FileWatchRecord*& record);

// Whether changes to the folder reach inotify: false on file systems whose
// changes may be made elsewhere (NFS, SMB/CIFS, FUSE, 9P, Ceph) and when the
// file system cannot be asked; their watchers look on a schedule instead.
Boolean FileSystemReportsChanges(const char* folder);

// Start-up (module code -146) and shutdown. Shutdown wakes the task and
// waits for it to end, so no change is reported after it returns.
OSStatus StartFileWatcher(SInt32& moduleCode);
void StopFileWatcher();
