// The user's bookmark collections, single-bookmark files, and the current
// target bookmark.
//
// Six collections are held from start-up to quit, each a folder bookmark:
// Bookmarks, Bookmarks Bar, Auto Uploads, Scheduled Bookmarks and Net Disks,
// read from "<title>.plist" in the program's support folder ('Varn', which
// the menu-bar helper reads too) and written back whenever a bookmark
// notification reports a change in one of their folders, and Bonjour, which
// is filled at run time: it is written to "Bonjour.plist" as it changes, for
// the tray helper, never read back, and removed at quit. `CollectionsRoot` holds the six in
// that order. Each is named by a place URL ("qOT varnlode://bookmarks/"), and
// a bookmark inside one by the path of its titles.
//
// Files are XML property lists whose root is the bookmark dictionary. They
// are replaced whole through a temporary copy, so a crash or a full disk
// leaves the old file; a failed write is reported and the old file stays. A
// file that exists but cannot be read starts its collection empty and is kept
// aside as "<name>.corrupt" before the first save writes over it.
//
// Everything runs on the main thread or a cooperative thread, one at a time;
// a save happens inside the call that posted the change.
#pragma once

#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"
#include "model/BookmarkRecord.h"

enum : SInt32 { kCollectionsModuleCode = -200 };
// No window of the program offers a bookmark.
enum : OSStatus { kNoWindowBookmarkErr = -10013 };

// --- Single-bookmark files ------------------------------------------------------

// The file's dictionary as a bookmark (BookmarkFromPropertyList); nil when it
// cannot be read, is no property list or its root is no dictionary.
BookmarkRecord ReadBookmarkFile(const FileSpec& file);
BookmarkRecord ReadBookmarkFromURL(CFURLRef url);
// Writes an immutable deep copy as XML, replacing the file whole (made when
// missing); true when written.
Boolean WriteBookmarkFile(CFDictionaryRef record, const FileSpec& file);
Boolean WriteBookmarkToURL(CFDictionaryRef record, CFURLRef url);
// The title, with ".vlbookmark" added unless it ends so already. The caller
// releases it. A title holding "/" or ".." still names a file inside the
// folder it is made in: a file name keeps "/" as ":" on disk, and ".." only
// ever gains the extension.
CFStringRef BookmarkFileName(CFDictionaryRef record);

// --- The collections ------------------------------------------------------------

// The roots, owned by the collections (nil outside LoadCollections ...
// UnloadCollections).
BookmarkRecord GetBookmarksCollection();
BookmarkRecord GetBookmarksBarCollection();
BookmarkRecord GetAutoUploadsCollection();
BookmarkRecord GetScheduledBookmarksCollection();
BookmarkRecord GetNetDisksCollection();
BookmarkRecord GetBonjourCollection();
BookmarkRecord GetCollectionsRoot();

// Place URLs: "qOT varnlode://<place>/".
void BookmarksPlaceURL(SafeString& url);
void BookmarksBarPlaceURL(SafeString& url);
void AutoUploadsPlaceURL(SafeString& url);
void ScheduledBookmarksPlaceURL(SafeString& url);
void NetDisksPlaceURL(SafeString& url);
void BonjourPlaceURL(SafeString& url);
void HistoryPlaceURL(SafeString& url);

// The start-up procedure: reports module code -200 and never fails. Missing
// support folders are made; a collection whose file cannot be located starts
// empty and is never written in this run.
OSStatus LoadCollections(SInt32& moduleCode);
// Stops observing, saves, and lets the roots go.
void UnloadCollections();
void RegisterCollectionsStartup();
// Writes the six files in full.
void SaveCollections();

// The folder holding this very object (not an equal copy), depth first from
// CollectionsRoot / from the folder; nil when none.
BookmarkRecord GetBookmarkParent(CFDictionaryRef record);
BookmarkRecord FindBookmarkParent(CFDictionaryRef folder, CFDictionaryRef record);
// The bookmark whose path of percent-encoded titles below the folder (whose
// own path is `folderPath`) is `path`; a title shared by several children of
// one folder names the first of them, "title;2" the second, and so on.
BookmarkRecord FindBookmarkByPath(const SafeString& path, CFDictionaryRef folder,
                                  const SafeString& folderPath);
// The collection (or the bookmark inside it) a place URL names; nil for any
// other URL, the history place included.
BookmarkRecord CollectionForURL(const SafeString& url);

// --- The current target ----------------------------------------------------------

// The bookmark commands act on when no place is given: the front window's or
// the clipboard's, unless it is an http or https one, else a new empty
// record; never with a local item. 0, or -1 when no record can be made.
OSStatus CopyCurrentTargetBookmark(BookmarkRecord& record);
// Its URL (with code) / host when the URL parses; else emptied and false.
Boolean GetCurrentTargetURL(SafeString& url);
Boolean GetCurrentTargetHost(SafeString& host);
// A copy of the bookmark of the front browser window's pane: -10013 when
// there is none.
OSStatus CopyFrontWindowBookmark(BookmarkRecord& record);
// The bookmark on the clipboard: -1 when there is none.
OSStatus GetClipboardBookmark(BookmarkRecord& record);
