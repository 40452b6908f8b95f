// The bookmark record: the program's record of a place (a remote URL, a local
// item, a folder of other bookmarks or a Bonjour server entry), kept as a
// mutable CF dictionary so that it is itself a property list that can be
// written, deep-copied and compared as one.
//
// Keys: "Version" (1), "Title", "Hint" (a dictionary of "Alias" data and
// "Path" text naming the local item), "URL" with "BookmarkCode" (the URL text
// without its kind code and without any password, and the three-character
// code apart; the two are written and removed together), "Children" (an
// array of records, present exactly when the bookmark is a folder),
// "Schedule", "UUID", and the Bonjour "Domain" and "ServiceType".
//
// Any non-nil dictionary counts as a record; every operation does nothing,
// or answers nil or false, for anything else. New and Copy results belong to
// the caller; Get results are the record's own, except BookmarkGetTitle.
// Allocation failures end an operation without a change and are not
// reported.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFUUID.h"
#include "core/ItemReferences.h"
#include "model/ProtocolKinds.h"

using BookmarkRecord = CFMutableDictionaryRef;

enum : CFIndex { kBookmarkURLCapacity = 2502 };

Boolean IsBookmarkRecord(CFTypeRef value);

// --- Creation and copying ----------------------------------------------------

// An empty record with "Version" 1 and a fresh "UUID"; nil when it cannot be
// made.
BookmarkRecord NewBookmarkRecord();
BookmarkRecord NewBookmarkRecordWithURL(const SafeString& url);
BookmarkRecord NewBookmarkRecordWithURLAndFile(const SafeString& url, const FileSpec& file);
// A deep mutable copy of a dictionary read from a file or a pasteboard, nil
// for anything else. Every URL in it, down the tree, is stored again through
// BookmarkSetURL, so a password a foreign bookmark carried is dropped.
BookmarkRecord BookmarkFromPropertyList(CFPropertyListRef list);
// Deep copies, children included: with mutable containers, and immutable
// (the form that is serialised).
BookmarkRecord CopyBookmark(CFDictionaryRef record);
CFDictionaryRef CopyBookmarkImmutable(CFDictionaryRef record);
// Puts an edited copy back: the target takes every key of the source except
// "Children" (in any letter case) and keeps its own children. A folder target
// loses its other keys first; any other target keeps the keys the source
// lacks.
void BookmarkReplaceContents(CFDictionaryRef source, BookmarkRecord target);
// Stores a new "UUID".
void BookmarkAssignUUID(BookmarkRecord record);

// --- Title -------------------------------------------------------------------

// Stores a copy; nil removes the title.
void BookmarkSetTitle(BookmarkRecord record, CFStringRef title);
// The "Title" string; else the display name of the URL (an empty name gives
// an empty title); else the localized "Bookmark". The caller releases it;
// nil only for a non-record.
CFStringRef BookmarkGetTitle(CFDictionaryRef record);
// The title's UTF-8 bytes, cut at 255.
String255 BookmarkGetTitleString(CFDictionaryRef record);

// --- Local item --------------------------------------------------------------

Boolean BookmarkHasHint(CFDictionaryRef record);
// An unset FileSpec removes "Hint"; when the alias or the path cannot be
// made, "Hint" stays as it was.
void BookmarkSetFile(BookmarkRecord record, const FileSpec& file);
// The item of the alias, else of "Path" when that names an existing item. A
// changed alias is not written back.
Boolean BookmarkGetFile(CFDictionaryRef record, FileSpec& file);
void BookmarkClearFile(BookmarkRecord record);

// --- URL ---------------------------------------------------------------------

// Parses the text (cut at 2502) and stores it without its password; a text
// that does not parse removes "URL" and "BookmarkCode".
void BookmarkSetURL(BookmarkRecord record, const SafeString& url);
// The code, a blank and the URL, cut at the string's capacity; false (and the
// string untouched) unless both keys are strings.
Boolean BookmarkGetURL(CFDictionaryRef record, SafeString& url);
Boolean BookmarkParseURL(CFDictionaryRef record, ProtocolKind& protocol, ActionKind& action, SafeString& host,
                         SafeString& path, SafeString& user, SafeString& password);
// The URL without code and without permissions suffix; nil when there is
// none. The caller releases it.
CFStringRef BookmarkCopyPlainURLString(CFDictionaryRef record);

// --- Folder ------------------------------------------------------------------

// "Children" when it is an array, else nil.
CFArrayRef BookmarkGetChildren(CFDictionaryRef record);
Boolean BookmarkIsFolder(CFDictionaryRef record);
// Make "Children" when it is missing or no array, then add the child when it
// is a record: appending nil only turns the record into a folder.
void BookmarkAppendChild(BookmarkRecord folder, CFDictionaryRef child);
void BookmarkInsertChild(BookmarkRecord folder, CFIndex index, CFDictionaryRef child);
// Removes the first child equal in content to the given one.
void BookmarkRemoveChild(BookmarkRecord folder, CFDictionaryRef child);
void BookmarkRemoveChildAtIndex(BookmarkRecord folder, CFIndex index);
// The folder stays a folder.
void BookmarkRemoveAllChildren(BookmarkRecord folder);

// --- Schedule ----------------------------------------------------------------

CFDictionaryRef BookmarkGetSchedule(CFDictionaryRef record);
Boolean BookmarkHasSchedule(CFDictionaryRef record);
// Stores the dictionary itself (not a copy); anything else removes the
// schedule.
void BookmarkSetSchedule(BookmarkRecord record, CFTypeRef schedule);

// --- Bonjour server entry ----------------------------------------------------

// No "URL", and both "Domain" and "ServiceType".
Boolean BookmarkIsBonjourService(CFDictionaryRef record);
void BookmarkSetDomain(BookmarkRecord record, CFStringRef domain);
void BookmarkSetServiceType(BookmarkRecord record, CFStringRef type);
CFStringRef BookmarkCopyDomain(CFDictionaryRef record);
CFStringRef BookmarkCopyServiceType(CFDictionaryRef record);

// --- Other -------------------------------------------------------------------

// The UUID of the "UUID" string; nil when there is none. The caller releases
// it.
CFUUIDRef BookmarkCopyUUID(CFDictionaryRef record);
// A new Apple Event record with the title as 'Name' and the plain URL as
// 'URL ' (UTF-8 text, each only when present); false when no record can be
// made.
Boolean BookmarkCreateAERecord(CFDictionaryRef record, AEDesc& descriptor);
