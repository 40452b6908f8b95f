/*
 * Wraps each bookmark change in a Core Foundation notification and sends it through the local
 * center. The four named helpers differ just in the notification name they pass on to
 * PostBookmarkNotification, which builds the userInfo, posts and cleans up. Nothing is reported
 * back, so a caller can't tell a post from a silent return.
 */
#include "model/BookmarkNotifications.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "toolkit/MyPropertyLists.h"

const CFStringRef kVLBookmarkDidChangeNotification = CFSTR("kVLBookmarkDidChangeNotification");
const CFStringRef kVLBookmarkWasAddedNotification = CFSTR("kVLBookmarkWasAddedNotification");
const CFStringRef kVLBookmarkWillBeDeletedNotification = CFSTR("kVLBookmarkWillBeDeletedNotification");
const CFStringRef kVLBookmarkWasDeletedNotification = CFSTR("kVLBookmarkWasDeletedNotification");
const CFStringRef kVLBookmarkNotificationBookmarkKey = CFSTR("Bookmark");

void PostBookmarkNotification(CFStringRef name, CFDictionaryRef folder, CFDictionaryRef bookmark) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    if (center == nullptr)
        return;
    CFMutableDictionaryRef userInfo = nullptr;
    if (CreateMutableDictionary(userInfo) != noErr)
        return;
    // With a null bookmark the notification still goes out, but its userInfo lacks the key, so
    // observers must allow for that.
    if (bookmark != nullptr)
        CFDictionarySetValue(userInfo, kVLBookmarkNotificationBookmarkKey, bookmark);
    CFNotificationCenterPostNotification(center, name, folder, userInfo, true);
    // Local delivery has finished by now; an observer that needs the userInfo later must retain
    // it.
    CFRelease(userInfo);
}

void PostBookmarkDidChange(CFDictionaryRef folder, CFDictionaryRef bookmark) {
    PostBookmarkNotification(kVLBookmarkDidChangeNotification, folder, bookmark);
}

void PostBookmarkWasAdded(CFDictionaryRef folder, CFDictionaryRef bookmark) {
    PostBookmarkNotification(kVLBookmarkWasAddedNotification, folder, bookmark);
}

void PostBookmarkWillBeDeleted(CFDictionaryRef folder, CFDictionaryRef bookmark) {
    PostBookmarkNotification(kVLBookmarkWillBeDeletedNotification, folder, bookmark);
}

void PostBookmarkWasDeleted(CFDictionaryRef folder, CFDictionaryRef bookmark) {
    PostBookmarkNotification(kVLBookmarkWasDeletedNotification, folder, bookmark);
}
