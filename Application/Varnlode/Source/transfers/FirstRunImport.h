// The first start of this program for a user carries over what the older
// generation left: its bookmark folders (old bookmark files, see
// model/LegacyBookmarkFiles.h) become the collection files, merged as one
// "Imported Varnlode Bookmarks" folder into collection files that already
// exist; its preferences (domain "com.brackwen.varnlode", beside ours) fill
// the keys ours lack; and its net-disk list ("Net Disks.plist" in the
// net-disks folder, aliases of local folders whose mirror caches name the
// remote URLs) becomes the Net Disks collection when that is empty.
//
// The preferences "Varnlode10FirstRun" and "Varnlode10NetDiskImport" (host
// "DEFAULT") record that each step ran, whatever its outcome, so none runs
// twice. It all happens in a start-up procedure registered before the
// collections, whose files it writes before they are loaded. Nothing is
// reported: missing or unreadable old files give empty folders, and a
// collection file that exists but cannot be read is left untouched.
//
// Passwords of old URLs go to the keychain; no file gets one.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "model/BookmarkRecord.h"

enum : SInt32 { kFirstRunImportModuleCode = -47 };

// The start-up procedure: reports -47 and answers 0.
OSStatus RunFirstRunImport(SInt32& moduleCode);
// The server-flag store's pair first, then the import with a shutdown that
// does nothing. The main program calls it before the collections' one.
void RegisterFirstRunImportStartup();

void ImportOldBookmarks();
void ImportOldPreferences();
void ImportNetDisksIfEmpty();
// The old folder of the code as a folder bookmark with the place URL; an
// empty one with the place URL when there is none.
BookmarkRecord ImportOldFolder(OSType folderCode, const SafeString& placeURL);
// The Net Disks folder of the old list's entries (empty when there is none).
BookmarkRecord ImportOldNetDisks();
void CopyOldPreferences(CFStringRef domain);
Boolean HasCurrentPreferenceValue(CFStringRef key);
