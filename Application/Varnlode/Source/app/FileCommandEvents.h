// The file-command events: the commands a listing of local files offers
// (open, list, create a file, create a folder, move to the trash, rename,
// set permissions, edit with a program, duplicate) travel as Apple Events of class
// 'Varn', sent by the listing windows to the program itself or by a script
// from another program of the same user. Each event is suspended and queued
// on arrival; a main-loop timer then runs the queued commands one after
// another, in the order they arrived, each exactly once, on the local file
// system. The outcome goes to the completion callback registered under the
// event's return id and into the reply as its direct object (a 'long', 0 for
// success), so a script always sees a number, never an error.
//
// The item is named by 'ArUR' (a file URL) or, when that is absent or no
// file URL, by 'FTPc' (its percent-encoded path). A new name ('NewN') is
// one name: a name holding "/" or NUL, or "." or "..", is refused with
// bdNamErr (-37) and nothing moves. It is taken in the item's own folder,
// or in the folder whose percent-encoded path 'Into' gives (a move).
//
// What a command makes, changes, moves or trashes is told to the windows
// that show its folder (item-change notices, LocalItems.h).
//
// Main OS thread only; the queue needs no lock.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

enum : SInt32 { kFileCommandEventsModuleCode = -111 };
enum : OSStatus { kFileCommandBadNameErr = -37 };

// The parameters of one queued command as ReadFileCommandParams gives them.
struct FileCommandParams {
    String2502 url;  // the item's file URL with the command's kind code
    String2502 path; // the item's percent-encoded path
    String2502 newName;
    String2502 into; // the folder a rename moves the item into; empty: its own
    UInt32 mode;     // 0x80000000 while unset
    String255 editor;
};

// Reads and checks the parameters the action kind needs: -1715 for an
// empty 'NewN', -1700 for a 'Perm' text that is no mode (without a
// ";setpermissions=" suffix on the path), a missing parameter's read error.
OSStatus ReadFileCommandParams(const AppleEvent& event, SInt32 actionKind, FileCommandParams& params);

// The performers, on the item's percent-encoded path.
OSStatus OpenLocalItem(const SafeString& path);
OSStatus CreateLocalFile(const SafeString& path);
OSStatus CreateLocalFolder(const SafeString& path);
OSStatus TrashLocalItem(const SafeString& path);
OSStatus RenameLocalItem(const SafeString& path, const SafeString& newName, const SafeString& intoFolder);
OSStatus SetLocalPermissions(const SafeString& path, UInt32 mode);
// A copy beside the item (a folder with everything in it, a file with its
// forks and Finder information, a link as a link) under the name, or under
// the first free name the duplicate templates make when it is empty;
// dupFNErr when the name is taken.
OSStatus DuplicateLocalItem(const SafeString& path, const SafeString& newName);
OSStatus EditLocalFileWith(const SafeString& path, const SafeString& editor);

// A name that stays inside its folder: not empty, not "." or "..", without
// "/" or NUL.
Boolean IsSingleItemName(const SafeString& name);

// The Apple Event handler of the nine events (refcon: the action kind) and
// the queue timer's procedure.
OSErr HandleScriptCommandEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
void RunQueuedScriptCommands();
// How many commands wait in the queue.
UInt32 QueuedScriptCommandCount();

// Where a command records the place it visited; installed by the history.
using RecordHistoryVisitProc = void (*)(const SafeString& url);
extern RecordHistoryVisitProc RecordHistoryVisitHook;

OSStatus InstallScriptCommandHandlers(SInt32& moduleCode);
void ShutdownScriptCommands();
// The callback registry first, then the module's own pair.
void RegisterScriptCommandsStartup();
