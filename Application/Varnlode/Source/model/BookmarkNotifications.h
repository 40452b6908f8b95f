// The four bookmark notifications by which every part of the program
// announces changes to bookmarks, on the process-local notification center.
// Their object is the folder that holds (or will hold, or held) the
// bookmark; their userInfo a new dictionary whose "Bookmark" is the
// bookmark. Observers run on the posting thread before the post returns (the
// main thread or a cooperative thread of the program).
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

extern const CFStringRef kVLBookmarkDidChangeNotification;
extern const CFStringRef kVLBookmarkWasAddedNotification;
extern const CFStringRef kVLBookmarkWillBeDeletedNotification;
extern const CFStringRef kVLBookmarkWasDeletedNotification;
// The userInfo key of the bookmark.
extern const CFStringRef kVLBookmarkNotificationBookmarkKey;

// Nothing is posted when there is no center or no userInfo can be made.
void PostBookmarkNotification(CFStringRef name, CFDictionaryRef folder, CFDictionaryRef bookmark);
void PostBookmarkDidChange(CFDictionaryRef folder, CFDictionaryRef bookmark);
void PostBookmarkWasAdded(CFDictionaryRef folder, CFDictionaryRef bookmark);
void PostBookmarkWillBeDeleted(CFDictionaryRef folder, CFDictionaryRef bookmark);
void PostBookmarkWasDeleted(CFDictionaryRef folder, CFDictionaryRef bookmark);
