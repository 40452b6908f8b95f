// Bookmarks on pasteboards: what a bookmark puts on a pasteboard item (the
// clipboard's, a drag's), how a bookmark is read back from an item of any
// origin, in-process references that let a drag move a bookmark between
// folders, the promise keeper that writes a dragged bookmark as a file where
// a view of ours drops it, and the rules by which bookmark folders accept and
// receive drops.
//
// Flavors of an item, in the order they are put:
//   "com.tamvoro.varnlode.bookmark"  the bookmark as an XML property list,
//                                    also the MIME type
//                                    application/x-varnlode-bookmark
//   "public.url"                     the plain URL (no code, no
//                                    ";setpermissions=", never a password),
//                                    also text/uri-list
//   "public.file-url"                the same, for a file URL
//   "public.utf8-plain-text"         the same, also text/plain
//   the promised file URL and its content type, kept for our own views only
//   the two reference flavors, 4 bytes each, not saved
//
// Everything read from an item is outside data: another program may have put
// anything there. A flavor that is missing, too long for a URL, not UTF-8 or
// not a property list with a dictionary root gives nothing and reading goes
// on to the next flavor; nothing is reported to the user. Main thread only.
#pragma once

#include "HIToolbox/Drag.h"
#include "HIToolbox/Pasteboard.h"
#include "model/BookmarkRecord.h"

#define kBookmarkFlavor CFSTR("com.tamvoro.varnlode.bookmark")
#define kBookmarkMIMEType CFSTR("application/x-varnlode-bookmark")
#define kBookmarkParentReferenceFlavor CFSTR("com.tamvoro.varnlode.bookmarkreference.parent")
#define kBookmarkChildReferenceFlavor CFSTR("com.tamvoro.varnlode.bookmarkreference.child")
#define kPromisedFileURLFlavor CFSTR("com.apple.pasteboard.promised-file-url")
#define kPromisedFileContentTypeFlavor CFSTR("com.apple.pasteboard.promised-file-content-type")
#define kURLFlavor CFSTR("public.url")
#define kFileURLFlavor CFSTR("public.file-url")
#define kUTF8PlainTextFlavor CFSTR("public.utf8-plain-text")

// --- Pasteboard level ----------------------------------------------------------

// Puts the flavors of the bookmark on the item; the results of the single
// puts are not looked at. With `promise`, the promise keeper is set and the
// promised file URL and content type follow.
void PutBookmarksOnPasteboard(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef bookmark,
                              Boolean promise);
// A new record (the caller releases it) from the first flavor that gives one,
// in the order bookmark, URL, file URL, plain text (plain text only when it
// begins with a scheme the URL model knows); nil when none does.
BookmarkRecord BookmarkFromPasteboardItem(PasteboardRef pasteboard, PasteboardItemID item);
// Whether some item offers a bookmark or a URL. Plain text counts when it
// completes into a URL, a bare host name included (which
// BookmarkFromPasteboardItem then does not take).
Boolean PasteboardHasBookmarkOrURL(PasteboardRef pasteboard);

// In-process identities of the folder holding a bookmark and of the bookmark.
void PutBookmarkReferences(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef parent,
                           CFDictionaryRef child);
Boolean PasteboardHasBookmarkReferences(PasteboardRef pasteboard);
// True only when both identities name records of this process that are
// still in the collections; parent and child are then the records
// themselves (not retained), else nil.
Boolean ReadBookmarkReferences(PasteboardRef pasteboard, PasteboardItemID item, BookmarkRecord& parent,
                               BookmarkRecord& child);

// Whether a drag may be dropped at all; the modifiers are not consulted.
Boolean PasteboardAcceptsBookmarks(PasteboardRef pasteboard, UInt16 modifiers, Boolean referencesAllowed);
// One item over / dropped on a target folder or bookmark. Tracking sets the
// cursor (the copy arrow when the drop would copy); receiving changes the
// collections and posts the bookmark notifications, so they save themselves.
Boolean TrackBookmarkDropItem(PasteboardRef pasteboard, PasteboardItemID item, UInt16 modifiers,
                              BookmarkRecord target, Boolean referencesAllowed);
Boolean ReceiveBookmarkDropItem(PasteboardRef pasteboard, PasteboardItemID item, UInt16 modifiers,
                                BookmarkRecord target, Boolean referencesAllowed);

// Writes the item's bookmark as a ".vlbookmark" file in the receiver's paste
// location (a free name when the name is taken; ":" becomes "-") and puts the
// file's URL as the promised flavor's data. -25133 for another flavor or an
// item without a bookmark; the paste location's or the file's error else.
OSStatus BookmarkPromiseKeeper(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                               void* context);

// --- Clipboard -----------------------------------------------------------------

Boolean ClipboardHasBookmarkOrURL();
// The bookmark of the first item that gives one; nil when none does.
BookmarkRecord CopyBookmarkFromClipboard();
// Replaces the clipboard's contents by the bookmark (one item, no promise).
void CopyBookmarkToClipboard(CFDictionaryRef bookmark);

// --- Drag level ----------------------------------------------------------------

Boolean DragHasBookmarksOrURLs(DragRef drag, Boolean referencesAllowed);
// Stops at the first item accepted.
Boolean TrackBookmarkDrag(DragRef drag, BookmarkRecord target, Boolean referencesAllowed);
// Every item; true when any was accepted.
Boolean ReceiveBookmarkDrag(DragRef drag, BookmarkRecord target, Boolean referencesAllowed);
OSStatus PutBookmarksOnDragPasteboard(DragRef drag, PasteboardItemID item, CFDictionaryRef bookmark);
OSStatus PutBookmarkOnDragPasteboardWithoutPromise(DragRef drag, PasteboardItemID item,
                                                   CFDictionaryRef bookmark);
OSStatus PutBookmarkReferencesOnDragPasteboard(DragRef drag, PasteboardItemID item, CFDictionaryRef parent,
                                               CFDictionaryRef child);
BookmarkRecord BookmarkFromDragItem(DragRef drag, PasteboardItemID item);
Boolean DragHasBookmarkOrURL(DragRef drag);
Boolean DragHasBookmarkReferences(DragRef drag);
Boolean ReadDragBookmarkReferences(DragRef drag, PasteboardItemID item, BookmarkRecord& parent,
                                   BookmarkRecord& child);
