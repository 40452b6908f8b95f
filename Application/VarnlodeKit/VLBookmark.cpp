/*
 * Reads bookmark dictionaries through typed lookups and turns them into URLs, paths, titles and
 * icons. Nearly every read goes through one helper that checks the type of both the dictionary and
 * the value, so a malformed record reads like one with the entry absent. The Get functions lend
 * out objects the dictionary owns, while the Copy and Create functions hand the caller a reference
 * to release. The title, path and icon functions build on the URL function, and each falls back
 * step by step when a source yields nothing. The icon function is the longest such chain, and the
 * order of its tests decides which icon a record matching several of them gets.
 */
#include "VarnlodeKit/VLBookmark.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFPropertyList.h"
#include "HIToolbox/Icons.h"
#include "VarnlodeKit/VLResources.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

#include <cstring>
#include <string>

extern "C" {

const CFStringRef VLBookmarkChildrenKey = CFSTR("Children");
const CFStringRef VLBookmarkURLKey = CFSTR("URL");
const CFStringRef VLBookmarkTitleKey = CFSTR("Title");
const CFStringRef VLBookmarkBookmarkCodeKey = CFSTR("BookmarkCode");
const CFStringRef VLBookmarkDomainKey = CFSTR("Domain");
const CFStringRef VLBookmarkServiceTypeKey = CFSTR("ServiceType");

} // extern "C"

namespace {

// The result is borrowed from the dictionary: callers that hand it on as their own must copy or
// retain it first.
CFTypeRef ValueOf(CFDictionaryRef bookmark, CFStringRef key, CFTypeID type) {
    // Null is tested first because CFGetTypeID needs a real object. The type test then lets
    // callers pass some other CF object and get null back.
    if (bookmark == nullptr || CFGetTypeID(bookmark) != CFDictionaryGetTypeID())
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(bookmark, key);
    // The type check is what makes the static_casts in the callers valid. A number stored under
    // "Title", for instance, counts as no title at all.
    return value != nullptr && CFGetTypeID(value) == type ? value : nullptr;
}

// The icon of a theme name, else of a resource of the program's bundle.
IconRef IconNamed(const char* resource, const char* themeName = nullptr) {
    QIcon icon;
    if (resource != nullptr) {
        std::string path = VLResourcePath(resource);
        if (!path.empty())
            icon = QIcon(QString::fromStdString(path));
    }
    // The resource wins: the theme name is tried only when no resource was named or it gave no
    // icon.
    if (icon.isNull() && themeName != nullptr)
        icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    // Stays null when neither source gave an icon, and that null is the caller's answer.
    IconRef made = nullptr;
    if (!icon.isNull())
        CreateIconRefWithQIcon(icon, &made);
    return made;
}

// The icon the desktop shows for the local item at the path.
IconRef LocalItemIcon(const QString& path) {
    QFileInfo info(path);
    QIcon icon;
    if (info.isDir()) {
        icon = QIcon::fromTheme("folder");
    } else {
        // MatchExtension goes by the file name alone, so the contents are not read and an item
        // that no longer exists still gets an icon by its suffix.
        QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        // The specific type's icon comes first, then the generic one of its family, and below that
        // plain text as the last resort.
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = QIcon::fromTheme("text-x-generic");
    }
    IconRef made = nullptr;
    if (!icon.isNull())
        CreateIconRefWithQIcon(icon, &made);
    return made;
}

// The action code of a bookmark code: its last two characters when it has
// three, "LI" otherwise.
std::string ActionCode(CFStringRef code) {
    if (CFStringGetLength(code) != 3)
        return "LI";
    UniChar two[2] = {};
    CFStringGetCharacters(code, CFRangeMake(1, 2), two);
    // Skips the first character, so "FLI" gives "LI". A character outside ASCII gives an empty
    // string, which matches no action in VLBookmarkCopyImage, and the choice moves on to the
    // folder test there.
    return two[0] < 128 && two[1] < 128 ? std::string{char(two[0]), char(two[1])} : std::string();
}

} // namespace

extern "C" {

CFStringRef VLBookmarkGetBookmarkCode(CFDictionaryRef bookmark) {
    return static_cast<CFStringRef>(ValueOf(bookmark, VLBookmarkBookmarkCodeKey, CFStringGetTypeID()));
}

Boolean VLBookmarkIsBonjour(CFDictionaryRef bookmark) {
    // Only presence counts here, so this goes to the dictionary directly instead of through
    // ValueOf, which would demand one type.
    return bookmark != nullptr && CFGetTypeID(bookmark) == CFDictionaryGetTypeID() &&
           CFDictionaryGetValue(bookmark, VLBookmarkDomainKey) != nullptr &&
           CFDictionaryGetValue(bookmark, VLBookmarkServiceTypeKey) != nullptr;
}

CFArrayRef VLBookmarkGetChildren(CFDictionaryRef bookmark) {
    return static_cast<CFArrayRef>(ValueOf(bookmark, VLBookmarkChildrenKey, CFArrayGetTypeID()));
}

CFURLRef VLBookmarkCopyURL(CFDictionaryRef bookmark) {
    auto text = static_cast<CFStringRef>(ValueOf(bookmark, VLBookmarkURLKey, CFStringGetTypeID()));
    return text != nullptr ? CFURLCreateWithString(nullptr, text, nullptr) : nullptr;
}

// The URL made here is a temporary one, released on the way out whichever way the path was found.
// The caller owns the string returned.
CFStringRef VLBookmarkCopyPath(CFDictionaryRef bookmark) {
    CFURLRef url = VLBookmarkCopyURL(bookmark);
    if (url == nullptr)
        return nullptr;
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    if (path == nullptr) {
        // A server's URL: its path as written, escapes decoded.
        CFStringRef escaped = CFURLCopyPath(url);
        if (escaped != nullptr) {
            path = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR(""));
            CFRelease(escaped);
        }
    }
    CFRelease(url);
    return path;
}

CFStringRef VLBookmarkCopyTitleFromURL(CFURLRef url) {
    if (url == nullptr)
        return nullptr;
    CFStringRef last = CFURLCopyLastPathComponent(url);
    // An empty component or a bare "/" is no useful title, so a URL that names only a server falls
    // through to its host name. When the component is good, its reference passes straight to the
    // caller.
    if (last != nullptr && CFStringGetLength(last) > 0 && !CFEqual(last, CFSTR("/")))
        return last;
    if (last != nullptr)
        CFRelease(last);
    CFStringRef host = CFURLCopyHostName(url);
    // An empty host is turned into null so that VLBookmarkCopyTitle goes on to its localized
    // default instead of showing a blank title.
    if (host != nullptr && CFStringGetLength(host) == 0) {
        CFRelease(host);
        host = nullptr;
    }
    return host;
}

CFStringRef VLBookmarkCopyTitle(CFDictionaryRef bookmark) {
    // A "Title" that is an empty string still counts as present and is returned as an empty copy;
    // only an absent or non-string title leads on to the URL.
    if (auto title = static_cast<CFStringRef>(ValueOf(bookmark, VLBookmarkTitleKey, CFStringGetTypeID())))
        return CFStringCreateCopy(nullptr, title);
    CFURLRef url = VLBookmarkCopyURL(bookmark);
    // The URL may be null here; VLBookmarkCopyTitleFromURL answers null for that, so both cases
    // meet in the one test below.
    CFStringRef fromURL = VLBookmarkCopyTitleFromURL(url);
    if (url != nullptr)
        CFRelease(url);
    if (fromURL != nullptr)
        return fromURL;
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Bookmark"), CFSTR("Bookmark"),
                                       nullptr);
}

CFDictionaryRef VLBookmarkCreateWithContentsOfURL(CFURLRef url) {
    if (url == nullptr)
        return nullptr;
    CFDataRef data = nullptr;
    SInt32 error = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &error) ||
        data == nullptr)
        return nullptr;
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list may have an array, a string or another type at its root. Such a list is
    // released and reported as null, which keeps the cast below valid.
    if (list != nullptr && CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        list = nullptr;
    }
    return static_cast<CFDictionaryRef>(list);
}

IconRef VLBookmarkCopyImage(CFDictionaryRef bookmark) {
    // Tested before the URL, so a record with both service keys gets the listing icon whatever its
    // URL or code says.
    if (VLBookmarkIsBonjour(bookmark))
        return IconNamed("Listing");
    CFURLRef url = VLBookmarkCopyURL(bookmark);
    if (url != nullptr) {
        CFStringRef scheme = CFURLCopyScheme(url);
        // The scheme is compared without regard to case, so "FILE" is local too.
        bool local =
            scheme != nullptr && CFStringCompare(scheme, CFSTR("file"), kCFCompareCaseInsensitive) == 0;
        if (scheme != nullptr)
            CFRelease(scheme);
        if (local) {
            CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            std::string text = path != nullptr ? VLUtf8(path) : std::string();
            if (path != nullptr)
                CFRelease(path);
            // The URL can go now because the path has already been copied into text. A local item
            // returns here whatever its code or children.
            CFRelease(url);
            return LocalItemIcon(QString::fromStdString(text));
        }
        static const struct {
            const char* place;
            const char* resource;
            const char* theme;
        } kPlaces[] = {
            {"varnlode://bookmarks/", "Bookmarks", nullptr},
            {"varnlode://bookmarksbar/", "BookmarksBar", nullptr},
            {"varnlode://scheduledbookmarks/", "ScheduledBookmarks", nullptr},
            {"varnlode://autouploads/", "AutoUploads", nullptr},
            {"varnlode://netdisks/", "NetDisks", nullptr},
            {"varnlode://bonjour/", "Bonjour", "network-workgroup"},
            {"varnlode://history/", "History", nullptr},
            {"varnlode://newlisting/", "Listing", nullptr},
        };
        std::string text = VLUtf8(CFURLGetString(url));
        CFRelease(url);
        for (const auto& place : kPlaces)
            if (text == place.place)
                return IconNamed(place.resource, place.theme);
    }
    // The code is looked at before the children, so a folder with a recognised code gets the
    // action's icon. A code of the wrong length becomes "LI" and also ends here; only an
    // unrecognised action reaches the folder test.
    if (CFStringRef code = VLBookmarkGetBookmarkCode(bookmark)) {
        std::string action = ActionCode(code);
        if (action == "LI" || action == "LD")
            return IconNamed("Listing");
        if (action == "DN")
            return IconNamed("Download");
        if (action == "UP")
            return IconNamed("Upload");
        // The bundle has one picture for automatic uploads: the folder's.
        if (action == "AU")
            return IconNamed("AutoUploads");
        if (action == "TM")
            return IconNamed("Terminal");
    }
    if (VLBookmarkGetChildren(bookmark) != nullptr)
        return IconNamed(nullptr, "folder");
    return IconNamed("Listing");
}

} // extern "C"
