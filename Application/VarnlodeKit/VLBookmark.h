// Bookmark dictionaries as VarnlodeKit reads them: typed accessors of a
// bookmark record's title, URL, path, code, children and icon, for any
// dictionary the main program hands over (the cover-flow strip's items,
// drags of bookmarks). The dictionary stays the caller's; every accessor
// answers nil (or false) where the value is absent or of another type.
//
// A bookmark code is three characters: a protocol letter and a two-letter
// action code ("LI" list, "LD" list or download, "DN" download, "UP"
// upload, "AU" automatic upload, "TM" terminal); a code of another length
// counts as a list.
//
// Main thread only (the icons come from the desktop's theme).
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/HIView.h"

extern "C" {

// The keys of the bookmark record.
extern const CFStringRef VLBookmarkChildrenKey;     // "Children"
extern const CFStringRef VLBookmarkURLKey;          // "URL"
extern const CFStringRef VLBookmarkTitleKey;        // "Title"
extern const CFStringRef VLBookmarkBookmarkCodeKey; // "BookmarkCode"
extern const CFStringRef VLBookmarkDomainKey;       // "Domain"
extern const CFStringRef VLBookmarkServiceTypeKey;  // "ServiceType"

// The "BookmarkCode" string (the dictionary's own, not retained).
CFStringRef VLBookmarkGetBookmarkCode(CFDictionaryRef bookmark);
// Both "Domain" and "ServiceType" are present, of any type.
Boolean VLBookmarkIsBonjour(CFDictionaryRef bookmark);
// The "Children" array (the dictionary's own): the bookmark is a folder.
CFArrayRef VLBookmarkGetChildren(CFDictionaryRef bookmark);
// A new URL of the "URL" string; nil when that text is no URL.
CFURLRef VLBookmarkCopyURL(CFDictionaryRef bookmark);
// A new string: the URL's path, percent escapes decoded.
CFStringRef VLBookmarkCopyPath(CFDictionaryRef bookmark);
// A new string: "Title", else the title of the URL, else the localized
// "Bookmark".
CFStringRef VLBookmarkCopyTitle(CFDictionaryRef bookmark);
// A new string: the URL's last path component, else its host; nil when it
// has neither.
CFStringRef VLBookmarkCopyTitleFromURL(CFURLRef url);
// A new dictionary read from the property-list file at the URL; nil when
// it cannot be read or its root is no dictionary.
CFDictionaryRef VLBookmarkCreateWithContentsOfURL(CFURLRef url);
// The bookmark's icon (a reference the caller releases): a Bonjour server's
// the listing icon; a local item's the desktop's icon of it; a place URL's
// its own ("varnlode://bookmarks/" and the others); by the action code the
// listing, download, upload, automatic-upload or terminal icon; a folder's
// the folder icon; else the listing icon. Nil when none can be had.
IconRef VLBookmarkCopyImage(CFDictionaryRef bookmark);
}
