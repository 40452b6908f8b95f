#include "model/LocalItems.h"

#include "CarbonCore/FSRefPath.h"
#include "core/HandleArray.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

namespace {

constexpr UInt32 kRegexDotAllDollarEndOnly = 0x24;

// The names of the last user and group asked for: a folder's items nearly
// always share them, and each lookup may read the system's databases.
String255 UserName(uid_t uid) {
    static uid_t cachedID = uid_t(-1);
    static String255 cached;
    if (uid != cachedID || cached.Empty()) {
        const passwd* p = getpwuid(uid);
        cached = p != nullptr ? String255(p->pw_name) : String255(std::to_string(uid));
        cachedID = uid;
    }
    return cached;
}

String255 GroupName(gid_t gid) {
    static gid_t cachedID = gid_t(-1);
    static String255 cached;
    if (gid != cachedID || cached.Empty()) {
        const group* g = getgrgid(gid);
        cached = g != nullptr ? String255(g->gr_name) : String255(std::to_string(gid));
        cachedID = gid;
    }
    return cached;
}

std::string SpecPath(const FileSpec& spec) {
    FSRef ref;
    return FileSpecToFSRef(spec, ref) == noErr ? FSRefPathString(ref) : std::string();
}

void EntryURL(const FileInfo& info, SafeString& url) {
    BuildURL(url, info.protocol, info.action, info.host, info.path, info.user, info.password, 0);
}

} // namespace

OSStatus MakeLocalItemEntry(const FileSpec& spec, FileInfo& info) {
    InitFileInfo(info);
    LocalItemInfo item{};
    OSStatus err = GetLocalItemInfo(spec, item);
    if (err != noErr)
        return err;
    const std::string path = SpecPath(spec);
    struct stat own {};
    if (path.empty() || lstat(path.c_str(), &own) != 0)
        return fnfErr;
    Boolean isFolder = S_ISDIR(own.st_mode);
    if (S_ISLNK(own.st_mode)) {
        // A link shows as what it leads to.
        info.flags |= kFileInfoLinkFlag;
        struct stat target {};
        isFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    info.name = HFSUniStrToString(spec.name);
    info.path.Assign(path);
    EncodePercentEscapes(info.path, CharSet());
    info.size = SInt64(item.dataSize + item.resourceSize);
    info.date = item.modificationDate;
    info.protocol = kProtocolFile;
    info.action = isFolder ? kActionLI : kActionDN;
    info.permissions = own.st_mode & 07777;
    info.owner = UserName(own.st_uid);
    info.group = GroupName(own.st_gid);
    return noErr;
}

OSStatus ListLocalFolderEntries(const FileSpec& folder, CompiledRegex ignore, FileInfoCollection& entries) {
    UInt32 dirID = 0;
    OSStatus err = GetFolderDirID(folder, dirID);
    HandleArray list = nullptr;
    if (err == noErr)
        err = ListFolder(folder.volume, dirID, kListAny, kListAny, kListAny, kListAny, list);
    for (UInt32 i = 1; err == noErr && i <= HandleArrayCount(list); ++i) {
        FolderEntry entry;
        HandleArrayGet(list, i, &entry);
        if (ignore != nullptr && RegexExecString(ignore, 0, HFSUniStrToString(entry.spec.name)) >= 0)
            continue;
        FileInfo info;
        err = MakeLocalItemEntry(entry.spec, info);
        if (err == noErr)
            entries.AddFileInfo(info);
    }
    DisposeHandleArray(list);
    return err;
}

OSStatus ListLocalFolderAtPath(const SafeString& encodedPath, FileInfoCollection& entries) {
    FileSpec folder;
    Boolean isFolder = false;
    OSStatus err = EncodedPathToFileSpec(encodedPath, folder, isFolder);
    if (err != noErr)
        return err;
    if (!isFolder)
        return dirNFErr;
    String2502 url, pattern;
    BuildURL(url, kProtocolFile, kActionLI, String255(), encodedPath, String255(), String255(), 0);
    GetPrefString(url, String255("IgnoreInListings"), pattern);
    CompiledRegex ignore = pattern.Empty() ? nullptr : CompileRegex(pattern, kRegexDotAllDollarEndOnly);
    err = ListLocalFolderEntries(folder, ignore, entries);
    SafeFreeRegex(ignore);
    return err;
}

Boolean LocalItemURL(const FileSpec& spec, SafeString& url) {
    FileInfo info;
    if (MakeLocalItemEntry(spec, info) != noErr)
        return false;
    EntryURL(info, url);
    return !url.Empty();
}

void PostLocalItemCreated(const FileSpec& spec) {
    // No window listens: the item's catalog is not read for nobody.
    if (!AnyItemChangeListener())
        return;
    FileInfo info;
    String2502 url, parent;
    if (MakeLocalItemEntry(spec, info) != noErr)
        return;
    EntryURL(info, url);
    if (GetParentFolderURL(url, parent))
        PostItemCreated(parent, info);
}

void PostLocalItemRemoved(const SafeString& url) {
    if (!url.Empty())
        PostItemRemoved(url);
}

void PostLocalItemMoved(const SafeString& oldURL, const FileSpec& spec) {
    if (!AnyItemChangeListener())
        return;
    FileInfo info;
    if (oldURL.Empty() || MakeLocalItemEntry(spec, info) != noErr)
        return;
    String2502 url, oldParent, newParent;
    EntryURL(info, url);
    GetParentFolderURL(oldURL, oldParent);
    GetParentFolderURL(url, newParent);
    PostItemChanged(oldURL, EqualURLs(oldParent, newParent) ? kItemChangeRenamed : kItemChangeMoved, info);
}

void PostLocalItemChanged(const FileSpec& spec, SInt32 changeKind) {
    if (!AnyItemChangeListener())
        return;
    FileInfo info;
    String2502 url;
    if (MakeLocalItemEntry(spec, info) != noErr)
        return;
    EntryURL(info, url);
    PostItemChanged(url, changeKind, info);
}
