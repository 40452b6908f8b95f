// Bookmark files of the program's older generation, read once at the first
// run: one file per bookmark, of type 'AURL' and the program's own creator
// (the bundle's signature), in folders. The data fork holds URL lines (CR, LF
// or CR LF); the n-th URL's local item is the alias in resource 'SORC'
// 127 + n; 'SCHB' 128 is an old schedule, checked but not carried over. The
// title is the file's name.
//
// The old files kept passwords in their URLs. This program keeps none in its
// own files: a password found goes to the keychain for its server and
// account (when there is a keychain to take it) and the bookmark keeps the
// user name only.
//
// Everything read is outside data: lines longer than a URL, files that are
// not bookmark files, broken resources and aliases are skipped, and folders
// nested deeper than any real bookmark tree are not followed. Main thread,
// during the import.
#pragma once

#include "CarbonCore/MemoryManager.h"
#include "core/ItemReferences.h"
#include "model/BookmarkRecord.h"

// A new folder bookmark titled with the folder's name: one child for every
// bookmark file in it and one folder (built the same way) for every visible
// sub-folder whose name does not begin with "."; no "Children" when nothing
// was read. nil only when no record can be made.
BookmarkRecord ReadLegacyBookmarkFolder(const FileSpec& folder);
// The bookmark of one file (a folder of untitled bookmarks when it holds
// several URLs); nil when it is not an old bookmark file or cannot be read.
BookmarkRecord ReadLegacyResourceFile(const FileSpec& file);
// Checks an old 'SCHB' record and upgrades it in place to the 28-byte
// version 2 in host order (version, kind, third field, minutes, start as an
// absolute time, days); false when it is malformed.
Boolean UpgradeLegacySchedule(Handle schedule);

// When the URL carries a user and a password, stores the password in the
// keychain for that server and account; the URL itself is left as it is.
// False when a password was there but could not be stored.
Boolean StoreURLPasswordInKeychain(const SafeString& url);
