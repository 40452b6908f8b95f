// Opening bookmarks, places and items: everything that "opens" something in
// the program ends here. OpenSpecialWindow reads a bookmark's URL and either
// shows a pane (a collection, the history, a listing, an editor, a mirror
// report) or sends the action request the URL stands for, and says what it
// did. The lower layers reach it only through the hooks of OpenBehaviour.h,
// which InstallOpenDocumentsHooks fills before the program's modules start.
//
// Placement: the three flags OpenBehaviourFromModifiers gives (new tab, new
// window, select) and a target pane or main window (nil for none), handed
// unchanged to the pane openers of the main windows.
//
// The mirror dry-run flag that SetMirrorDryRun arms holds for the one open
// that follows (one bookmark through OpenBookmark, or one array through
// OpenBookmarks) and is cleared by it: an ordinary open after a dry run is
// never taken for one, whether or not the caller clears the flag again.
//
// Main thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFArray.h"
#include "core/ItemReferences.h"
#include "model/BookmarkRecord.h"

class MyCarbonEventTarget;
class VarnlodeView;

enum : OSStatus {
    // A pane the open asked for was not made or no window took it (its
    // class is not part of the program, or no main window could be made).
    kOpenPaneNotShownErr = -900300,
    // The module that does what the URL asks (net disks, auto uploads, the
    // preferences window) is not part of the program.
    kOpenUnitMissingErr = -900301,
    // A place bookmark that names another place, and so on past any sane
    // depth (a bookmark stored naming itself).
    kOpenPlaceLoopErr = -900302,
    // The action request the URL stands for could not be built or sent.
    kOpenRequestNotSentErr = -900303,
};

// The modules above the windows that some opens need; they fill these when
// they register. While one is nil, the open that needs it does nothing more
// and answers kOpenUnitMissingErr.
struct OpeningUnits {
    // Makes the bookmark a net disk (its folder made, the bookmark added to
    // the Net Disks collection); the net-disk bookmark (the collection's,
    // not retained), nil when nothing was added.
    CFDictionaryRef (*addNetDisk)(CFDictionaryRef bookmark);
    // Mounts or synchronises the net disk; the return id sent, -1 for none.
    SInt16 (*startNetDisk)(CFDictionaryRef netDisk);
    // Adds the bookmark to the auto uploads and tells their watcher.
    void (*addAutoUpload)(CFDictionaryRef bookmark);
    // Brings up the preferences window.
    void (*showPreferencesWindow)();
};
void SetOpeningUnits(const OpeningUnits& units);

// Opens the bookmark as its URL says. The return id of the action request
// sent (-1 for none) and the pane shown (nil for none; the window's) are set
// in every case. noErr when the open did what the URL asks (or, for a URL
// that asks for nothing, nothing); else the status of the step that failed
// (paramErr: no URL, one that does not parse, or a mirror without its
// local folder), and nothing further is tried.
OSStatus OpenSpecialWindow(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                           MyCarbonEventTarget* target, SInt16& returnID, VarnlodeView*& pane);

// The hook procedures (targets are event-target objects).
SInt16 OpenBookmark(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select, void* target);
// Each bookmark in order; after one shows a pane, the rest go to that pane
// without being selected. A new array (the caller's; empty for nil) of the
// return ids other than -1, as CF numbers.
CFArrayRef OpenBookmarks(CFArrayRef bookmarks, Boolean newTab, Boolean newWindow, Boolean select,
                         void* target);
// A bookmark that came from outside the program (OpenBookmarkFromOutsideHook):
// from the bookmark file `fromFile`, or (nil) from another program.
SInt16 OpenBookmarkFromOutside(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                               void* target, const FileSpec* fromFile);
// The bookmark file's bookmark, opened through OpenBookmarkHook; -1 when the
// file holds none. For the files the user keeps among the start-up items;
// a document handed over opens through OpenItemByContentType.
SInt16 OpenBookmarkFile(const FileSpec& file, Boolean newTab, Boolean newWindow, Boolean select,
                        void* target);
// The bookmark editor on the bookmark, shown as placed; nil when not shown.
VarnlodeView* OpenBookmarkEditor(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                                 MyCarbonEventTarget* target);
// The editor in the current tab, or in a new window as the preferences
// say, brought to the front.
VarnlodeView* EditBookmarkFromModifiers(CFDictionaryRef bookmark, MyCarbonEventTarget* target);
// The same for each bookmark; after one shows its editor, the rest open
// beside it in that window (in tabs, or windows of their own) unselected.
void EditBookmarksFromModifiers(CFArrayRef bookmarks, MyCarbonEventTarget* target);
void SetMirrorDryRun(Boolean dryRun);

// Opens a file the desktop handed the program by its kind: a bookmark file
// opens its bookmark as one from outside (OpenBookmarkFromOutside), a file
// converter, template or plug-in is installed, a partial download resumes,
// a folder is listed; anything else opens the upload editor for it. Always
// noErr.
OSStatus OpenItemByContentType(const FileSpec& item);

// 'Varn' 'OpRW': opens the URL 'ArUR' (with the local item of '----' when
// given) as a bookmark; the parameter error, else noErr.
OSErr HandleOpenURLReadWriteEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// Fills OpenBookmarkHook, OpenBookmarkFromOutsideHook, OpenBookmarksHook and
// MirrorDryRunHook.
void InstallOpenDocumentsHooks();
