/*
 * Carries old bookmarks, net disks and preferences over into the current collections and settings
 * at startup. RunFirstRunImport drives the work, guarded by two preference flags under the default
 * host: one for bookmarks and preferences, one for net disks. Old folders are turned into bookmark
 * records, which are then written to collection files. A collection that already has content is
 * added to or left alone. Functions that return a BookmarkRecord hand over a reference that the
 * caller must release.
 */
#include "transfers/FirstRunImport.h"

#include "CarbonCore/Folders.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/BookmarkCollections.h"
#include "model/LegacyBookmarkFiles.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "toolkit/MyPropertyLists.h"
#include "transfers/MirrorCacheURL.h"

#include <cstring>

namespace {

const String255 kDefaultHost("DEFAULT");
const String255 kFirstRunKey("Varnlode10FirstRun");
// Separate from the first flag, so a user for whom that one is already set still gets the net disk
// import once.
const String255 kNetDiskImportKey("Varnlode10NetDiskImport");
#define kOldPreferenceDomain CFSTR("com.brackwen.varnlode")

void NoShutdown() {}

// Writes the folder to the collection file when locating it (making missing
// folders) answers that it is missing.
void WriteIfMissing(const char* file, BookmarkRecord (*build)(), OSType code, void (*place)(SafeString&)) {
    FileSpec spec;
    // Only fnfErr goes on. With noErr the file exists and must not be overwritten; any other error
    // leaves no usable place to write to.
    if (FindFolderPathSpec(kUserDomain, String255(file), true, spec) != fnfErr)
        return;
    BookmarkRecord folder = nullptr;
    // A caller gives either build, or place with a folder code; place is called only when build is
    // null, so it may be null otherwise.
    if (build != nullptr) {
        folder = build();
    } else {
        String2502 url;
        place(url);
        folder = ImportOldFolder(code, url);
    }
    if (folder != nullptr) {
        WriteBookmarkFile(folder, spec);
        CFRelease(folder);
    }
}

} // namespace

OSStatus RunFirstRunImport(SInt32& moduleCode) {
    moduleCode = kFirstRunImportModuleCode;
    if (!GetPrefBoolean(kDefaultHost, kFirstRunKey)) {
        ImportOldBookmarks();
        ImportOldPreferences();
    }
    // Set after the import, so a run cut short before this point starts over next time. The
    // imports return no status, and the flag is set whatever they found.
    SetPrefBoolean(kDefaultHost, kFirstRunKey, true);
    if (!GetPrefBoolean(kDefaultHost, kNetDiskImportKey))
        ImportNetDisksIfEmpty();
    SetPrefBoolean(kDefaultHost, kNetDiskImportKey, true);
    return noErr;
}

void RegisterFirstRunImportStartup() {
    RegisterServerFlagsStartup();
    RegisterStartupShutdown(RunFirstRunImport, NoShutdown);
}

// Reads the old folder with the given code and labels it with placeURL. When the folder is not
// found or cannot be read, the result is a new record for that URL, so callers need no separate
// case for it.
BookmarkRecord ImportOldFolder(OSType folderCode, const SafeString& placeURL) {
    FileSpec folder;
    if (FindFolderFileSpec(kUserDomain, folderCode, false, folder) == noErr)
        if (BookmarkRecord record = ReadLegacyBookmarkFolder(folder)) {
            BookmarkSetURL(record, placeURL);
            return record;
        }
    return NewBookmarkRecordWithURL(placeURL);
}

// Builds the net disks folder from the old property list. A missing or unreadable list still gives
// a folder without children; null means that the folder record itself could not be made.
BookmarkRecord ImportOldNetDisks() {
    String2502 place;
    NetDisksPlaceURL(place);
    BookmarkRecord folder = NewBookmarkRecordWithURL(place);
    if (folder == nullptr)
        return nullptr;
    FileSpec list;
    CFDictionaryRef dictionary = nullptr;
    if (FindFolderSubpathSpec(kUserDomain, 'Ndik', String255("Net Disks.plist"), false, list) != noErr ||
        ReadDictionaryFile(list, kCFPropertyListImmutable, dictionary) != noErr)
        return folder;
    CFTypeRef disks = CFDictionaryGetValue(dictionary, CFSTR("NetDisks"));
    // The value is borrowed from the dictionary and may have any type. If it is absent or not an
    // array, the count is 0 and the loop does not run.
    const CFIndex count = disks != nullptr && CFGetTypeID(disks) == CFArrayGetTypeID()
                              ? CFArrayGetCount(static_cast<CFArrayRef>(disks))
                              : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(disks), i);
        if (element == nullptr || CFGetTypeID(element) != CFDataGetTypeID())
            continue;
        auto data = static_cast<CFDataRef>(element);
        Handle alias = nullptr;
        // Alias records are passed as handles, so the bytes are copied into a new one. Each pass
        // that gets a handle reaches DisposeHandle at the end of the loop.
        if (PtrToHand(CFDataGetBytePtr(data), &alias, CFDataGetLength(data)) != noErr || alias == nullptr)
            continue;
        FileSpec local;
        Boolean changed = false, isNew = false;
        String2502 url;
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path;
        // Each step feeds the next: the alias gives the local file, the file gives its cached URL,
        // and the URL gives its parts. The first failure skips this disk alone.
        if (ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(alias), local, changed) == noErr &&
            ReadMirrorCacheURL(local, url, isNew) &&
            ParseURL(url, protocol, action, host, path, user, password)) {
            // A password the old cache kept goes to the keychain; the URL
            // keeps the user only.
            String2502 withPassword;
            BuildURL(withPassword, protocol, action, host, path, user, password, 0);
            StoreURLPasswordInKeychain(withPassword);
            // The wipes must come after the keychain call, which takes the password from
            // withPassword. The URL built next uses an empty password, so neither buffer is needed
            // again.
            std::memset(withPassword.Chars(), 0, size_t(withPassword.length));
            std::memset(password.Chars(), 0, size_t(password.length));
            BuildURL(url, protocol, NetDiskSyncAction(action), host, path, user, String255(), 0);
            if (BookmarkRecord disk = NewBookmarkRecordWithURLAndFile(url, local)) {
                BookmarkAppendChild(folder, disk);
                CFRelease(disk);
            }
        }
        DisposeHandle(alias);
    }
    CFRelease(dictionary);
    return folder;
}

// Does nothing when the 'Varn' support folder is not found. Otherwise two collections are merged
// into existing files, while the other three are written only where the file is missing.
void ImportOldBookmarks() {
    FileSpec support;
    if (FindFolderFileSpec(kUserDomain, 'Varn', false, support) != noErr)
        return;
    struct Collection {
        OSType code;
        void (*place)(SafeString&);
        const char* file;
    };
    const Collection merged[] = {{'Abok', BookmarksPlaceURL, "VarnBookmarks.plist"},
                                 {'Bbar', BookmarksBarPlaceURL, "VarnBookmarks Bar.plist"}};
    for (const Collection& c : merged) {
        String2502 place;
        c.place(place);
        BookmarkRecord old = ImportOldFolder(c.code, place);
        FileSpec spec;
        // The answer selects the case: fnfErr writes the imported folder as a new file, noErr adds
        // it to the existing collection, and any other error writes nothing.
        const OSStatus located = FindFolderPathSpec(kUserDomain, String255(c.file), true, spec);
        Boolean write = located == fnfErr;
        if (located == noErr) {
            // A file that cannot be read now is left as it is: the imported
            // folder never replaces the user's collection.
            BookmarkRecord existing = ReadBookmarkFile(spec);
            if (existing != nullptr) {
                if (BookmarkIsFolder(old)) {
                    // Drops the place URL that ImportOldFolder set, since the record now becomes a
                    // titled folder inside the collection instead of the collection itself.
                    BookmarkSetURL(old, String2502());
                    CFStringRef title = CFBundleCopyLocalizedString(
                        CFBundleGetMainBundle(), CFSTR("Imported Varnlode Bookmarks"),
                        CFSTR("Imported Varnlode Bookmarks"), nullptr);
                    BookmarkSetTitle(old, title != nullptr ? title : CFSTR("Imported Varnlode Bookmarks"));
                    if (title != nullptr)
                        CFRelease(title);
                    BookmarkAppendChild(existing, old);
                }
                if (old != nullptr)
                    CFRelease(old);
                // The imported record's reference has been released, and old now owns the existing
                // collection, so the write and release below serve both cases.
                old = existing;
                write = true;
            }
        }
        if (write && old != nullptr)
            WriteBookmarkFile(old, spec);
        if (old != nullptr)
            CFRelease(old);
    }
    WriteIfMissing("VarnAuto Uploads.plist", nullptr, 'Aupl', AutoUploadsPlaceURL);
    WriteIfMissing("VarnScheduled Bookmarks.plist", nullptr, 'SCBK', ScheduledBookmarksPlaceURL);
    WriteIfMissing("VarnNet Disks.plist", ImportOldNetDisks, 0, nullptr);
}

Boolean HasCurrentPreferenceValue(CFStringRef key) {
    // This lookup goes through the application's whole search list, so a value from the global
    // domain counts as present too.
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    if (value == nullptr)
        return false;
    CFRelease(value);
    return true;
}

void CopyOldPreferences(CFStringRef domain) {
    CFArrayRef keys = CFPreferencesCopyKeyList(domain, kCFPreferencesCurrentUser, kCFPreferencesCurrentHost);
    if (keys == nullptr)
        return;
    for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i) {
        auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
        // Keys that already have a value are skipped, so current settings win over old ones and a
        // repeated run does not overwrite them.
        if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID() || HasCurrentPreferenceValue(key))
            continue;
        if (CFPropertyListRef value = CFPreferencesCopyAppValue(key, domain)) {
            CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
            CFRelease(value);
        }
    }
    CFRelease(keys);
}

void ImportOldPreferences() {
    CopyOldPreferences(kOldPreferenceDomain);
}

// Fills in the net disks when their collection is missing or has no children. A file that exists
// but cannot be read is left as it is.
void ImportNetDisksIfEmpty() {
    FileSpec spec;
    const OSStatus located = FindFolderPathSpec(kUserDomain, String255("VarnNet Disks.plist"), false, spec);
    if (located == noErr) {
        BookmarkRecord current = ReadBookmarkFile(spec);
        if (current == nullptr)
            return;
        CFArrayRef children = BookmarkGetChildren(current);
        // Worked out before the release, because the children array belongs to the record.
        const Boolean empty = children == nullptr || CFArrayGetCount(children) == 0;
        CFRelease(current);
        if (!empty)
            return;
    } else if (located != fnfErr) {
        return;
    }
    BookmarkRecord disks = ImportOldNetDisks();
    if (disks == nullptr)
        return;
    // The first lookup only asked; this one also makes missing folders. Both noErr, for an empty
    // collection, and fnfErr, for a missing file, leave a spec to write to.
    const OSStatus again = FindFolderPathSpec(kUserDomain, String255("VarnNet Disks.plist"), true, spec);
    if (again == noErr || again == fnfErr)
        WriteBookmarkFile(disks, spec);
    CFRelease(disks);
}
