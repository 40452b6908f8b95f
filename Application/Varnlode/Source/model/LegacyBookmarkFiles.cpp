#include "model/LegacyBookmarkFiles.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/UTCUtilities.h"
#include "CarbonCore/ResourceManager.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyResourceFiles.h"
#include "core/MyStringLists.h"
#include "model/Keychain.h"
#include "model/URLStrings.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Deeper than any bookmark tree a user made; a folder that links back into
// itself ends here.
constexpr int kMaxFolderDepth = 32;

OSType ProgramCreator() {
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    return creator;
}

void SetTitleFromName(BookmarkRecord record, const HFSUniStr255& name) {
    CFStringRef title = nullptr;
    if (CFStringCreateWithHFSUniStr(name, title) == noErr && title != nullptr) {
        BookmarkSetTitle(record, title);
        CFRelease(title);
    }
}

// The local item of the URL's alias resource, when there is one and it
// resolves.
void AttachLocalItem(BookmarkRecord record, SInt16 resources, SInt16 id) {
    if (resources == -1)
        return;
    Handle alias = nullptr;
    if (GetDetachedResourceByID(resources, 'SORC', id, alias) != noErr || alias == nullptr)
        return;
    FileSpec item;
    Boolean changed = false;
    if (ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(alias), item, changed) == noErr)
        BookmarkSetFile(record, item);
    DisposeHandle(alias);
}

BookmarkRecord ReadFolder(const FileSpec& folder, int depth) {
    BookmarkRecord record = NewBookmarkRecord();
    if (record == nullptr)
        return nullptr;
    SetTitleFromName(record, folder.name);
    UInt32 dirID = 0;
    HandleArray entries = nullptr;
    if (depth >= kMaxFolderDepth || GetFolderDirID(folder, dirID) != noErr ||
        ListFolder(folder.volume, dirID, kListAny, kListOnly, kListNot, kListAny, entries) != noErr)
        return record;
    const UInt32 count = HandleArrayCount(entries);
    for (UInt32 i = 1; i <= count; ++i) {
        FolderEntry entry;
        HandleArrayGet(entries, i, &entry);
        BookmarkRecord child = entry.isFolder && !entry.isAlias ? ReadFolder(entry.spec, depth + 1)
                                                                : ReadLegacyResourceFile(entry.spec);
        if (child != nullptr) {
            BookmarkAppendChild(record, child);
            CFRelease(child);
        }
    }
    DisposeHandleArray(entries);
    return record;
}

UInt32 BE32(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

} // namespace

Boolean StoreURLPasswordInKeychain(const SafeString& url) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password) || password.Empty())
        return true;
    Boolean stored = false;
    const OSType code = KeychainProtocolType(protocol);
    if (!user.Empty() && code != 0 && IsKeychainAvailable())
        stored = StoreKeychainInternetPassword(code, host, user, password) == noErr;
    std::memset(password.Chars(), 0, size_t(password.length));
    return stored;
}

BookmarkRecord ReadLegacyBookmarkFolder(const FileSpec& folder) {
    return ReadFolder(folder, 0);
}

BookmarkRecord ReadLegacyResourceFile(const FileSpec& file) {
    FInfo finder;
    if (GetFinderInfo(file, finder) != noErr || finder.fdCreator != ProgramCreator() ||
        finder.fdType != 'AURL')
        return nullptr;
    FSIORefNum fork = 0;
    if (OpenDataFork(file, fsRdPerm, fork) != noErr)
        return nullptr;
    BookmarkRecord record = NewBookmarkRecord();
    if (record == nullptr) {
        MyFSCloseFork(fork);
        return nullptr;
    }
    SetTitleFromName(record, file.name);

    // The URL lines, each composed again from its parts (with its password,
    // which goes to the keychain below).
    std::vector<std::string> urls;
    String2502 line;
    while (ReadForkLine(fork, line) == noErr) {
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path, url;
        if (!ParseURL(line, protocol, action, host, path, user, password))
            continue;
        BuildURL(url, protocol, action, host, path, user, password, 0);
        urls.emplace_back(url.View());
        std::memset(password.Chars(), 0, size_t(password.length));
    }
    MyFSCloseFork(fork);

    SetResLoad(false);
    const SInt16 resources = OpenResourceFile(file, fsRdPerm);
    SetResLoad(true);

    for (const std::string& text : urls)
        StoreURLPasswordInKeychain(String2502(text));
    if (urls.size() == 1) {
        BookmarkSetURL(record, String2502(urls.front()));
        AttachLocalItem(record, resources, 128);
    } else {
        for (size_t n = 1; n <= urls.size(); ++n) {
            BookmarkRecord child = NewBookmarkRecordWithURL(String2502(urls[n - 1]));
            if (child == nullptr)
                continue;
            // Ids beyond the resource id range name no resource.
            if (127 + n <= 32767)
                AttachLocalItem(child, resources, SInt16(127 + n));
            BookmarkAppendChild(record, child);
            CFRelease(child);
        }
    }
    for (std::string& text : urls)
        std::fill(text.begin(), text.end(), '\0');

    if (resources != -1) {
        Handle schedule = nullptr;
        if (GetDetachedResourceByID(resources, 'SCHB', 128, schedule) == noErr && schedule != nullptr) {
            // Checked and upgraded, but imported bookmarks carry no schedule.
            UpgradeLegacySchedule(schedule);
            DisposeHandle(schedule);
        }
        CloseResFile(resources);
    }
    return record;
}

Boolean UpgradeLegacySchedule(Handle schedule) {
    if (schedule == nullptr || *schedule == nullptr)
        return false;
    const Size size = GetHandleSize(schedule);
    if (size <= 3)
        return false;
    const auto* p = reinterpret_cast<const UInt8*>(*schedule);
    const UInt32 version = size >= 4 ? BE32(p) : 0xFFFFFFFF;
    UInt32 fields[4] = {};
    CFAbsoluteTime start = 0;
    UInt32 days = 127;
    if ((version == 0 && size == 20) || (version == 1 && size == 24)) {
        for (int i = 0; i < 4; ++i)
            fields[i] = BE32(p + 4 * i);
        if (UCConvertSecondsToCFAbsoluteTime(BE32(p + 16), &start) != noErr)
            return false;
        if (version == 1)
            days = BE32(p + 20);
    } else if (version == 2 && size == 28) {
        for (int i = 0; i < 4; ++i)
            fields[i] = BE32(p + 4 * i);
        UInt64 bits = (UInt64(BE32(p + 16)) << 32) | BE32(p + 20);
        std::memcpy(&start, &bits, 8);
        days = BE32(p + 24);
    } else {
        return false;
    }
    const UInt32 kind = fields[1];
    if (kind < 1 || kind > 3)
        return false;
    if (kind == 3 && days == 0)
        days = 127;
    SetHandleSize(schedule, 28);
    if (MemError() != noErr || GetHandleSize(schedule) != 28)
        return false;
    auto* out = reinterpret_cast<UInt8*>(*schedule);
    fields[0] = 2;
    std::memcpy(out, fields, 16);
    std::memcpy(out + 16, &start, 8);
    std::memcpy(out + 24, &days, 4);
    return true;
}
