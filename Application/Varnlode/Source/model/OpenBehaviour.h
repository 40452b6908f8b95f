// How the program opens a bookmark, as the windows and the transfer rows
// reach it from below: the open options that the modifier keys held with a
// double click, a menu command or a row's button choose, and the hooks
// through which the application opens a bookmark or its editor. The
// application fills the hooks at start-up; while a hook is nil, opening
// through it does nothing.
#pragma once

#include "model/BookmarkRecord.h"

// Where a folder or item opens: all false is the current tab.
struct OpenBehaviour {
    Boolean newTab = false;
    Boolean newWindow = false;
    Boolean select = false;       // bring the new tab or window to the front
    Boolean closeCurrent = false; // close the window of origin afterwards
};

// The options for a modifiers word (Carbon bits: command 0x0100, shift
// 0x0200, option 0x0800; control is ignored) under the preferences
// "OpenFoldersInANewWindow", "CommandOpensInANewTab" and
// "SelectFoldersAsCreated" of the host "DEFAULT".
OpenBehaviour OpenBehaviourFromModifiers(UInt32 modifiers);

// Opens one bookmark as the user's open command does (a place or folder in a
// pane, an action sent as its request); the transfer id it started, -1 for
// none. `relativeTo` is the pane or window of origin (as its event-target
// object, the MyCarbonEventTarget it is), or nil.
using OpenBookmarkProc = SInt16 (*)(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow,
                                    Boolean select, void* relativeTo);
extern OpenBookmarkProc OpenBookmarkHook;

// Opens a bookmark that came from outside the program: from the bookmark
// file `fromFile`, or (nil) from another program. Places, listings and
// downloads into the downloads folder open as OpenBookmarkHook opens them;
// anything else (an upload, a mirror, a net disk, an auto upload, a removal,
// a command, an item of this computer to send or to write into) runs only
// once the user has said yes to a question that says what goes where, and
// nothing is kept before. The transfer id it started, -1 for none.
using OpenBookmarkFromOutsideProc = SInt16 (*)(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow,
                                               Boolean select, void* relativeTo, const FileSpec* fromFile);
extern OpenBookmarkFromOutsideProc OpenBookmarkFromOutsideHook;

// Opens the bookmarks in order as OpenBookmarkHook does; after the first one
// that opened a window the rest go to that window without coming to the
// front. A new array of the transfer ids started (CF numbers), the caller's.
using OpenBookmarksProc = CFArrayRef (*)(CFArrayRef bookmarks, Boolean newTab, Boolean newWindow,
                                         Boolean select, void* relativeTo);
extern OpenBookmarksProc OpenBookmarksHook;

// Makes the next mirror started through OpenBookmarkHook a dry run (true)
// or a real one again (false).
using MirrorDryRunProc = void (*)(Boolean dryRun);
extern MirrorDryRunProc MirrorDryRunHook;

// Opens the bookmark editor on the bookmark (nil: a new one) in a browser
// window; protocol and action kind 0 keep the bookmark's own.
using OpenBookmarkInputViewProc = void (*)(BookmarkRecord bookmark, ProtocolKind protocol, ActionKind kind,
                                           Boolean newWindow, Boolean newTab, Boolean select,
                                           void* relativeTo);
extern OpenBookmarkInputViewProc OpenBookmarkInputViewHook;

// Opens the bookmark editor on each bookmark of the array (records that
// are no bookmarks are passed over), in the current tab or new windows as
// the modifier keys and preferences choose; the caller keeps the array.
// `relativeTo` is the pane of origin, or nil.
using EditBookmarksProc = void (*)(CFArrayRef bookmarks, void* relativeTo);
extern EditBookmarksProc EditBookmarksHook;
