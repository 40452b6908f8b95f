// Test support: bookmark trees built the way the program builds them, each
// change announced so that the collections save and the views follow.
#pragma once

#include "model/BookmarkNotifications.h"
#include "model/BookmarkRecord.h"

#include <string>

namespace vltest {

inline CFStringRef NewCFString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()),
                                   kCFStringEncodingUTF8, false);
}

// A new folder record with that title and no children (the caller's).
inline BookmarkRecord NewBookmarkFolder(const std::string& title) {
    BookmarkRecord r = NewBookmarkRecord();
    CFStringRef t = NewCFString(title);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    CFMutableArrayRef none = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(r, CFSTR("Children"), none);
    CFRelease(none);
    return r;
}

// A new bookmark of the URL (kind code first) with that title (the caller's).
inline BookmarkRecord NewTitledBookmark(const std::string& title,
                                        const char* url = "fLI ftp://example.com/") {
    BookmarkRecord r = NewBookmarkRecordWithURL(String2502(url));
    CFStringRef t = NewCFString(title);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    return r;
}

// Appends the child (released) to the folder and announces it; answers the
// child as it sits in the folder.
inline BookmarkRecord AddAnnounced(CFDictionaryRef folder, BookmarkRecord child) {
    auto f = const_cast<BookmarkRecord>(folder);
    BookmarkAppendChild(f, child);
    PostBookmarkWasAdded(f, child);
    CFRelease(child);
    CFArrayRef children = BookmarkGetChildren(f);
    return const_cast<BookmarkRecord>(
        static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, CFArrayGetCount(children) - 1)));
}

} // namespace vltest
