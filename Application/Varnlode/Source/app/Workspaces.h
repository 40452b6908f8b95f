// Workspaces: the open windows with each one's state, kept in the
// preferences so that a later run opens the same windows again. The program
// keeps one itself: at quit the windows go into "LastSession", and at launch
// (with "RestoreLastSession" on and Shift not held) that session comes back.
// "Workspaces", a list of named workspaces, is read at start-up and written
// back as it was read.
//
// A workspace record: "Windows" (one entry per visible window, front-most
// first: "Identifier" and, when the window gives one, "UserState"), "UUID",
// and "Name" for a named one. A restore knows the main window
// ("com.tamvoro.varnlode.varnlodewindow"), the preferences window, the About
// window and the transfers window; other identifiers are skipped. An entry
// that is no dictionary or has no identifier ends the restore there; what
// was opened stays. A main window whose saved panes cannot all come back
// keeps those it could (never none); a pane whose server is gone opens and
// shows its error as a pane does.
//
// Restoring first closes every window: with unsaved changes in one window
// that window is asked; with several, the alert "Workspace Review Changes"
// offers to review them (each window asked in turn) or to discard them. A
// window showing a sheet stops the restore. Main thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "macbinary/SafeString.h"

class MyWindow;

#define kMainWindowIdentifier CFSTR("com.tamvoro.varnlode.varnlodewindow")
#define kPreferencesWindowIdentifier CFSTR("com.tamvoro.varnlode.preferences")

// Start-up (reads the preferences, always succeeds) and shutdown (writes them).
OSStatus LoadWorkspaces(SInt32& component);
void SaveWorkspaces();
void RegisterWorkspacesStartup();

// After the event loop: the windows as they are become the last session
// (the name given is the preference's, "LastSession", and not stored).
void SaveWorkspace(const SafeString& name);
// At launch: the last session, when one is held.
void RestoreLastSession();
// The windows as they are; "Name" when given (nil: none). The caller's.
CFMutableDictionaryRef CopyCurrentWorkspace(CFStringRef name);
// One window's entry, nil for a hidden window or one without identifier.
CFMutableDictionaryRef CopyWindowStateEntry(MyWindow* window);
// With review of unsaved changes, then as RestoreWorkspaceNow.
void RestoreWorkspace(CFDictionaryRef workspace);
// Closes every window without asking and opens the workspace's.
void RestoreWorkspaceNow(CFDictionaryRef workspace);
// The last session held (nil before the start-up); not the caller's.
CFDictionaryRef GetLastSession();

// How the review alert is answered (1 review, 3 discard, else cancel);
// tests answer it themselves.
void SetWorkspaceReviewQuestion(SInt16 (*question)(UInt32 modifiedWindows));
