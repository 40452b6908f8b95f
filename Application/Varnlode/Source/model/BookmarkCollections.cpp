#include "model/BookmarkCollections.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNotificationCenter.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/BookmarkNotifications.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "toolkit/MyPropertyLists.h"
#include "core/MyFileOps.h"
#include "toolkit/UnreadableListFiles.h"

#include <map>
#include <string>

namespace {

struct Collection {
    const char* place;    // host of the place URL
    const char* fileName; // in the support folder; nil: never saved
    const char* titleKey; // localized title
    // Written for the tray helper while the program runs, never read: what
    // it holds is known only while the program browses for it.
    bool runTimeOnly = false;
    BookmarkRecord root = nullptr;
    // Whether the file could be located at start-up; a collection whose file
    // could not be is never written, lest an empty list replace a file that
    // was only out of reach.
    bool writable = false;
    // The file that existed but could not be read at start-up, kept aside
    // before the first write over it.
    std::string unreadable;
};

// Table order: reading, writing and the children of CollectionsRoot.
Collection gCollections[] = {
    {"bookmarks", "Bookmarks.plist", "Bookmarks", false, nullptr, false, {}},
    {"bookmarksbar", "Bookmarks Bar.plist", "Bookmarks Bar", false, nullptr, false, {}},
    {"autouploads", "Auto Uploads.plist", "Auto Uploads", false, nullptr, false, {}},
    {"scheduledbookmarks", "Scheduled Bookmarks.plist", "Scheduled Bookmarks", false, nullptr, false, {}},
    {"netdisks", "Net Disks.plist", "Net Disks", false, nullptr, false, {}},
    {"bonjour", "Bonjour.plist", "Bonjour", true, nullptr, false, {}},
};
constexpr int kBookmarksIndex = 0, kBookmarksBarIndex = 1, kAutoUploadsIndex = 2, kScheduledIndex = 3,
              kNetDisksIndex = 4, kBonjourIndex = 5;

// The order in which CollectionForURL compares place names.
constexpr int kLookupOrder[] = {kBookmarksIndex,   kBookmarksBarIndex, kScheduledIndex,
                                kAutoUploadsIndex, kNetDisksIndex,     kBonjourIndex};

BookmarkRecord gCollectionsRoot = nullptr;

const CFStringRef kBookmarkNames[] = {kVLBookmarkDidChangeNotification, kVLBookmarkWasAddedNotification,
                                      kVLBookmarkWillBeDeletedNotification,
                                      kVLBookmarkWasDeletedNotification};

void PlaceURL(const char* place, SafeString& url) {
    BuildURL(url, kProtocolPlace, kActionOT, String255(place), String255(""), String255(""), String255(""),
             kURLPlaceholderMode);
}

// The file's location in the support folder, folders made when missing: 0
// when it exists, -43 when only the file is missing.
OSStatus LocateCollectionFile(const Collection& c, FileSpec& file) {
    String255 path("Varn");
    path.Append(c.fileName);
    return FindFolderPathSpec(kUserDomain, path, true, file);
}

OSStatus ReadBookmarkFileStatus(const FileSpec& file, BookmarkRecord& record) {
    CFDictionaryRef dictionary = nullptr;
    OSStatus err = ReadDictionaryFile(file, kCFPropertyListImmutable, dictionary);
    if (err != noErr)
        return err;
    record = BookmarkFromPropertyList(dictionary);
    CFRelease(dictionary);
    return record ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}

OSStatus WriteBookmarkFileStatus(CFDictionaryRef record, const FileSpec& file) {
    CFDictionaryRef copy = CopyBookmarkImmutable(record);
    if (copy == nullptr)
        return coreFoundationUnknownErr;
    OSStatus err = WritePropertyListToFile(file, copy);
    CFRelease(copy);
    return err;
}

void CollectionNotificationCallback(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                                    const void* object, CFDictionaryRef userInfo);

void ObserveBookmarkFolder(CFNotificationCenterRef center, CFDictionaryRef folder) {
    if (!BookmarkIsFolder(folder))
        return;
    // Once per folder, however often it is announced.
    CFNotificationCenterRemoveObserver(center, gCollectionsRoot, nullptr, folder);
    for (CFStringRef name : kBookmarkNames)
        CFNotificationCenterAddObserver(center, gCollectionsRoot, CollectionNotificationCallback, name,
                                        folder, CFNotificationSuspensionBehaviorDeliverImmediately);
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0, n = CFArrayGetCount(children); i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (IsBookmarkRecord(child))
            ObserveBookmarkFolder(center, static_cast<CFDictionaryRef>(child));
    }
}

void ObserveCollection(CFDictionaryRef root) {
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        ObserveBookmarkFolder(center, root);
}

CFDictionaryRef NotifiedBookmark(CFDictionaryRef userInfo) {
    CFTypeRef bookmark =
        userInfo ? CFDictionaryGetValue(userInfo, kVLBookmarkNotificationBookmarkKey) : nullptr;
    return IsBookmarkRecord(bookmark) ? static_cast<CFDictionaryRef>(bookmark) : nullptr;
}

void CollectionNotificationCallback(CFNotificationCenterRef center, void*, CFNotificationName name,
                                    const void*, CFDictionaryRef userInfo) {
    CFDictionaryRef bookmark = NotifiedBookmark(userInfo);
    if (CFEqual(name, kVLBookmarkWillBeDeletedNotification)) {
        if (BookmarkIsFolder(bookmark))
            CFNotificationCenterRemoveObserver(center, gCollectionsRoot, nullptr, bookmark);
        return;
    }
    // A folder that joins a collection (or a bookmark that became one) is
    // observed from now on, so changes inside it are saved at once.
    if (!CFEqual(name, kVLBookmarkWasDeletedNotification) && BookmarkIsFolder(bookmark))
        ObserveBookmarkFolder(center, bookmark);
    SaveCollections();
}

BookmarkRecord FindParentBelow(CFDictionaryRef folder, CFDictionaryRef record) {
    CFArrayRef children = BookmarkGetChildren(folder);
    if (children == nullptr)
        return nullptr;
    for (CFIndex i = 0, n = CFArrayGetCount(children); i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (child == record)
            return static_cast<BookmarkRecord>(const_cast<void*>(static_cast<const void*>(folder)));
        if (IsBookmarkRecord(child))
            if (BookmarkRecord found = FindParentBelow(static_cast<CFDictionaryRef>(child), record))
                return found;
    }
    return nullptr;
}

BookmarkRecord MakeRecordIfMissing(BookmarkRecord record) {
    return record ? record : NewBookmarkRecord();
}

// The window the transfers window's bookmark would come from when it is the
// front window; no window of this program keeps a transfers bookmark yet.
OSStatus CopyTransfersWindowBookmark(BookmarkRecord&) {
    return kNoWindowBookmarkErr;
}

} // namespace

// --- Single-bookmark files ------------------------------------------------------

BookmarkRecord ReadBookmarkFile(const FileSpec& file) {
    BookmarkRecord record = nullptr;
    return ReadBookmarkFileStatus(file, record) == noErr ? record : nullptr;
}

BookmarkRecord ReadBookmarkFromURL(CFURLRef url) {
    CFPropertyListRef list = nullptr;
    if (url == nullptr || ReadPropertyListFromURL(url, kCFPropertyListImmutable, list) != noErr)
        return nullptr;
    BookmarkRecord record = BookmarkFromPropertyList(list);
    SafeCFRelease(list);
    return record;
}

Boolean WriteBookmarkFile(CFDictionaryRef record, const FileSpec& file) {
    return WriteBookmarkFileStatus(record, file) == noErr;
}

Boolean WriteBookmarkToURL(CFDictionaryRef record, CFURLRef url) {
    FileSpec file;
    return url != nullptr && CFURLToFileSpec(url, file) == noErr && WriteBookmarkFile(record, file);
}

CFStringRef BookmarkFileName(CFDictionaryRef record) {
    CFStringRef title = BookmarkGetTitle(record);
    if (title == nullptr)
        return nullptr;
    if (CFStringHasSuffix(title, CFSTR(".vlbookmark")))
        return title;
    CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@.vlbookmark"), title);
    CFRelease(title);
    return name;
}

// --- The collections ------------------------------------------------------------

BookmarkRecord GetBookmarksCollection() {
    return gCollections[kBookmarksIndex].root;
}
BookmarkRecord GetBookmarksBarCollection() {
    return gCollections[kBookmarksBarIndex].root;
}
BookmarkRecord GetAutoUploadsCollection() {
    return gCollections[kAutoUploadsIndex].root;
}
BookmarkRecord GetScheduledBookmarksCollection() {
    return gCollections[kScheduledIndex].root;
}
BookmarkRecord GetNetDisksCollection() {
    return gCollections[kNetDisksIndex].root;
}
BookmarkRecord GetBonjourCollection() {
    return gCollections[kBonjourIndex].root;
}
BookmarkRecord GetCollectionsRoot() {
    return gCollectionsRoot;
}

void BookmarksPlaceURL(SafeString& url) {
    PlaceURL("bookmarks", url);
}
void BookmarksBarPlaceURL(SafeString& url) {
    PlaceURL("bookmarksbar", url);
}
void AutoUploadsPlaceURL(SafeString& url) {
    PlaceURL("autouploads", url);
}
void ScheduledBookmarksPlaceURL(SafeString& url) {
    PlaceURL("scheduledbookmarks", url);
}
void NetDisksPlaceURL(SafeString& url) {
    PlaceURL("netdisks", url);
}
void BonjourPlaceURL(SafeString& url) {
    PlaceURL("bonjour", url);
}
void HistoryPlaceURL(SafeString& url) {
    PlaceURL("history", url);
}

OSStatus LoadCollections(SInt32& moduleCode) {
    moduleCode = kCollectionsModuleCode;
    for (Collection& c : gCollections) {
        SafeCFRelease(c.root);
        c.root = nullptr;
        c.writable = false;
        c.unreadable.clear();
    }
    SafeCFRelease(gCollectionsRoot);
    gCollectionsRoot = NewBookmarkRecord();

    bool swept = false;
    for (Collection& c : gCollections) {
        if (c.fileName == nullptr)
            continue;
        FileSpec file;
        OSStatus located = LocateCollectionFile(c, file);
        c.writable = located == noErr || located == fnfErr;
        // What a save killed midway left beside the files goes first.
        FSRef folder;
        if (c.writable && !swept && MakeFolderFSRef(file.volume, file.parent, folder) == noErr) {
            RemoveAbandonedListWrites(FSRefPathString(folder));
            swept = true;
        }
        if (located != noErr)
            continue;
        if (c.runTimeOnly) {
            // Left by a run that ended without its shutdown: its servers are gone.
            DeleteItem(file);
            continue;
        }
        OSStatus read = ReadBookmarkFileStatus(file, c.root);
        if (read != noErr) {
            c.root = nullptr;
            c.unreadable = UnreadableFilePath(file, read);
            DebugLogLine("Cannot read the bookmark file " + std::string(c.fileName) + " (" +
                         std::to_string(read) + "); its collection starts empty");
        }
    }

    for (Collection& c : gCollections) {
        c.root = MakeRecordIfMissing(c.root);
        if (c.root == nullptr)
            continue;
        String2502 url;
        PlaceURL(c.place, url);
        BookmarkSetURL(c.root, url);
        CFStringRef key = CFStringCreateWithCString(nullptr, c.titleKey, kCFStringEncodingUTF8);
        CFStringRef title = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
        BookmarkSetTitle(c.root, title);
        SafeCFRelease(title);
        SafeCFRelease(key);
        BookmarkAppendChild(c.root, nullptr);
        BookmarkAppendChild(gCollectionsRoot, c.root);
    }

    for (Collection& c : gCollections)
        if (c.fileName != nullptr && c.root != nullptr)
            ObserveCollection(c.root);
    return noErr;
}

void UnloadCollections() {
    if (CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter())
        if (gCollectionsRoot != nullptr)
            CFNotificationCenterRemoveEveryObserver(center, gCollectionsRoot);
    SaveCollections();
    for (Collection& c : gCollections) {
        FileSpec file;
        if (c.runTimeOnly && c.writable && LocateCollectionFile(c, file) == noErr)
            DeleteItem(file);
        SafeCFRelease(c.root);
        c.root = nullptr;
        c.writable = false;
        c.unreadable.clear();
    }
    SafeCFRelease(gCollectionsRoot);
    gCollectionsRoot = nullptr;
}

void RegisterCollectionsStartup() {
    RegisterStartupShutdown(LoadCollections, UnloadCollections);
}

void SaveCollections() {
    for (Collection& c : gCollections) {
        if (c.fileName == nullptr || c.root == nullptr || !c.writable)
            continue;
        FileSpec file;
        OSStatus err = LocateCollectionFile(c, file);
        if (err != noErr && err != fnfErr)
            continue;
        std::string place = std::string("SaveCollections ") + c.fileName;
        err = KeepUnreadableFileAside(c.unreadable, file);
        if (err == noErr)
            err = WriteBookmarkFileStatus(c.root, file);
        if (err != noErr)
            ReportFailure(place, err);
    }
}

BookmarkRecord GetBookmarkParent(CFDictionaryRef record) {
    return FindBookmarkParent(gCollectionsRoot, record);
}

BookmarkRecord FindBookmarkParent(CFDictionaryRef folder, CFDictionaryRef record) {
    if (!IsBookmarkRecord(folder) || !IsBookmarkRecord(record))
        return nullptr;
    return FindParentBelow(folder, record);
}

BookmarkRecord FindBookmarkByPath(const SafeString& path, CFDictionaryRef folder,
                                  const SafeString& folderPath) {
    if (!IsBookmarkRecord(folder))
        return nullptr;
    if (folderPath == path)
        return static_cast<BookmarkRecord>(const_cast<void*>(static_cast<const void*>(folder)));
    CFArrayRef children = BookmarkGetChildren(folder);
    // The second and later children of one title are told apart by their
    // place among those of that title: "Title;2", "Title;3" (a ";" of the
    // title itself is escaped); the first keeps the plain title.
    std::map<std::string, int> seen;
    for (CFIndex i = 0, n = children ? CFArrayGetCount(children) : 0; i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (!IsBookmarkRecord(child))
            continue;
        CFDictionaryRef c = static_cast<CFDictionaryRef>(child);
        String2502 childPath;
        JoinEncodedPathComponent(folderPath, BookmarkGetTitleString(c), childPath);
        if (const int place = ++seen[childPath.Str()]; place > 1 && !childPath.Empty()) {
            const std::string numbered = childPath.Str() + ";" + std::to_string(place);
            if (numbered.size() > childPath.capacity)
                continue;
            childPath.Assign(numbered);
        }
        if (BookmarkRecord found = FindBookmarkByPath(path, c, childPath))
            return found;
    }
    return nullptr;
}

BookmarkRecord CollectionForURL(const SafeString& url) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password) || protocol != kProtocolPlace)
        return nullptr;
    for (int index : kLookupOrder) {
        const Collection& c = gCollections[index];
        if (EqualStringsIgnoringCase(host, String255(c.place)))
            return FindBookmarkByPath(path, c.root, String255("/"));
    }
    return nullptr;
}

// --- The current target ----------------------------------------------------------

OSStatus CopyCurrentTargetBookmark(BookmarkRecord& record) {
    BookmarkRecord candidate = nullptr;
    if (CopyTransfersWindowBookmark(candidate) != noErr && CopyFrontWindowBookmark(candidate) != noErr &&
        GetClipboardBookmark(candidate) != noErr)
        candidate = nullptr;
    String2502 url;
    if (candidate != nullptr && (!BookmarkGetURL(candidate, url) || IsHTTPProtocol(URLCodeProtocol(url)))) {
        CFRelease(candidate);
        candidate = nullptr;
    }
    candidate = MakeRecordIfMissing(candidate);
    if (candidate == nullptr)
        return -1;
    BookmarkClearFile(candidate);
    record = candidate;
    return noErr;
}

Boolean GetCurrentTargetURL(SafeString& url) {
    url.length = 0;
    BookmarkRecord record = nullptr;
    if (CopyCurrentTargetBookmark(record) != noErr)
        return false;
    String2502 text;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    Boolean ok = BookmarkGetURL(record, text) && ParseURL(text, protocol, action, host, path, user, password);
    CFRelease(record);
    if (ok)
        url.Assign(text);
    return ok;
}

Boolean GetCurrentTargetHost(SafeString& host) {
    host.length = 0;
    String2502 url;
    if (!GetCurrentTargetURL(url))
        return false;
    ProtocolKind protocol;
    ActionKind action;
    String255 parsedHost, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, parsedHost, path, user, password))
        return false;
    host.Assign(parsedHost);
    return true;
}

OSStatus CopyFrontWindowBookmark(BookmarkRecord&) {
    // No window of the program shows a bookmark's place yet: the browser
    // windows that would answer here are not built.
    return kNoWindowBookmarkErr;
}

OSStatus GetClipboardBookmark(BookmarkRecord&) {
    // Bookmarks travel on the clipboard in flavors of their own, which the
    // program does not read yet: the clipboard holds none.
    return -1;
}
