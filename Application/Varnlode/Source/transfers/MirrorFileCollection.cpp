/*
 * Reads one folder's items, from disk or from a remote listing, into compact records sorted by
 * name, and marks those a mirror must leave alone. Both readers add entry by entry and end with
 * SortAndNext, which loads the first entry into `current`; Next then steps on. Names lie end to
 * end in one string that the records refer to by offset. Finding a name is a binary search and
 * needs the sorted state. The pre-parse class chains a listing's indexes by parent folder and
 * fills collections from those chains. Ignore marks that could not be stored live in a set guarded
 * by a mutex.
 */
#include "transfers/MirrorFileCollection.h"

#include "CoreFoundation/UTCUtilities.h"
#include "core/ItemReferences.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/MyStringUtils.h"
#include "model/FileInfoCollection.h"
#include "model/ProtocolKinds.h"
#include "protocols/listing/ListingParser.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr UInt16 kIsInvisible = 0x4000;
constexpr UInt16 kIsAliasFlag = 0x8000;
constexpr int kLocalReadAttempts = 10;
constexpr ItemCount kBulkCount = 50;

Boolean EndsWithBak(const SafeString& name) {
    return EndsWith(name, String255(".bak"), false);
}

// Items the user asked to keep out of mirrors whose attribute could not be
// set, by the real path of their folder and their name. Net disks check
// from their own thread.
std::mutex gUnmarkedLock;
// Null while nothing is noted: made at the first insert and deleted with the last erase. Touch it
// only with gUnmarkedLock held.
std::set<std::string>* gUnmarkedIgnored = nullptr;

// The item's folder resolved, then its own name (a link stays a link).
std::string ItemKey(const char* path) {
    // "/a/b/" is trimmed to "/a/b" and splits into folder "/a" and name "b". A bare "b" takes "."
    // as its folder, and "/b" takes "/", so different spellings of one place give one key.
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    char resolved[PATH_MAX];
    // A folder that cannot be resolved leaves the trimmed text as the key, which matches only the
    // same spelling.
    if (realpath(folder.c_str(), resolved) == nullptr)
        return text;
    std::string key(resolved);
    if (key != "/")
        key += '/';
    return key + text.substr(slash == std::string::npos ? 0 : slash + 1);
}

Boolean IsUnmarkedIgnored(const char* path) {
    std::lock_guard<std::mutex> lock(gUnmarkedLock);
    return gUnmarkedIgnored != nullptr && gUnmarkedIgnored->count(ItemKey(path)) != 0;
}

void NoteUnmarkedIgnored(const char* path, bool ignored) {
    std::lock_guard<std::mutex> lock(gUnmarkedLock);
    if (ignored) {
        if (gUnmarkedIgnored == nullptr)
            gUnmarkedIgnored = new std::set<std::string>;
        gUnmarkedIgnored->insert(ItemKey(path));
    } else if (gUnmarkedIgnored != nullptr) {
        gUnmarkedIgnored->erase(ItemKey(path));
        if (gUnmarkedIgnored->empty()) {
            delete gUnmarkedIgnored;
            gUnmarkedIgnored = nullptr;
        }
    }
}

} // namespace

OSStatus SetMirrorIgnoreAttribute(const char* path, Boolean ignore) {
    if (path == nullptr || std::strlen(path) >= 1024)
        return bdNamErr;
    if (ignore) {
        static const char kMark = 1;
        if (lsetxattr(path, kMirrorIgnoreAttribute, &kMark, 1, 0) != 0) {
            // Saved first, because resolving the path and growing the set below may change errno.
            const int error = errno;
            // With ENOENT there is no item to protect; after other failures the note stands in for
            // the attribute.
            if (error != ENOENT)
                NoteUnmarkedIgnored(path, true);
            return OSStatusFromErrno(error);
        }
        NoteUnmarkedIgnored(path, false);
        return noErr;
    }
    // Either name keeps the item out, so both go.
    int error = 0;
    // Both removals are tried even if the first fails. ENODATA means the name was not set, which
    // is the wanted state; of the real errors the first is kept.
    for (const char* name : {kMirrorIgnoreAttribute, kMirrorIgnoreAttributeOld})
        if (lremovexattr(path, name) != 0 && errno != ENODATA && error == 0)
            error = errno;
    // After ENOTSUP or EPERM the note is dropped although the error is still returned; after other
    // errors it stays.
    if (error == 0 || error == ENOTSUP || error == EPERM)
        NoteUnmarkedIgnored(path, false);
    return error == 0 ? noErr : OSStatusFromErrno(error);
}

SInt32 CompareMirrorNames(const SafeString& a, const SafeString& b) {
    const SInt32 n = std::max(a.length, b.length);
    // Bytes compare as 0 to 255, so UTF-8 bytes from 0x80 up sort after ASCII. "a" against "a!"
    // compares a blank (0x20) with "!" (0x21) and sorts first; "a" against "a " is equal once
    // padded and is settled by length.
    for (SInt32 i = 0; i < n; ++i) {
        const UInt8 x = i < a.length ? UInt8(a.Chars()[i]) : UInt8(' ');
        const UInt8 y = i < b.length ? UInt8(b.Chars()[i]) : UInt8(' ');
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Equal once padded: the shorter sorts first, so that distinct names
    // never compare equal.
    if (a.length == b.length)
        return 0;
    return a.length < b.length ? -1 : 1;
}

Boolean HasMirrorIgnoreAttribute(const char* path) {
    if (IsUnmarkedIgnored(path))
        return true;
    char names[1024];
    // One call fetches all attribute names. If they do not fit in 1024 bytes (ERANGE), each of the
    // two is asked for by name with a zero size, which answers the value's length, so an empty
    // value counts too. Other failures count as not marked.
    const ssize_t size = llistxattr(path, names, sizeof names);
    if (size <= 0) {
        if (size < 0 && errno == ERANGE)
            return lgetxattr(path, kMirrorIgnoreAttribute, nullptr, 0) >= 0 ||
                   lgetxattr(path, kMirrorIgnoreAttributeOld, nullptr, 0) >= 0;
        return false;
    }
    // The names follow each other, each ended by a zero byte, hence the step of length plus one.
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
        if (std::strcmp(names + at, kMirrorIgnoreAttribute) == 0 ||
            std::strcmp(names + at, kMirrorIgnoreAttributeOld) == 0)
            return true;
    return false;
}

Boolean IsAlwaysExcludedMirrorName(const SafeString& name) {
    return EndsWithBak(name) || name == std::string_view(kMirrorCacheFolderName) ||
           name == std::string_view(kMirrorCacheFolderOldName);
}

MirrorFileCollection::~MirrorFileCollection() {
    SafeFreeRegex(ignore_);
}

void MirrorFileCollection::Init(const SafeString& text, const SafeString& ignoreList) {
    SafeFreeRegex(ignore_);
    ignore_ = CompileIgnoreList(ignoreList);
    url = text;
    Clear();
}

// Leaves `current`, the URL, the ignore list and folderPath_ as they are; ReadLocalFolder relies
// on the last, since it sets the path before its attempts clear.
void MirrorFileCollection::Clear() {
    entries_.clear();
    names_.clear();
    atEnd = true;
    cursor = 1;
}

Boolean MirrorFileCollection::Ignored(const SafeString& name) const {
    return ignore_ != nullptr && RegexExec(ignore_, 0, name.CharsAsChar(), name.length, nullptr, 0) >= 0;
}

OSStatus MirrorFileCollection::AddEntry(const MirrorFileEntry& entry) {
    const UInt8 length = UInt8(std::min<SInt32>(entry.name.length, 255));
    // The offset is the size of names_ before the name is appended, so the record must be built
    // first. The new record goes at the end, and the order is lost until SortAndNext.
    Packed p{entry.modified,
             entry.dataSize,
             entry.resourceSize,
             UInt32(names_.size()),
             length,
             UInt8(entry.isFolder),
             UInt8(entry.excluded),
             UInt8(entry.attributeUnread)};
    try {
        names_.append(entry.name.CharsAsChar(), length);
        entries_.push_back(p);
    } catch (const std::bad_alloc&) {
        // If only push_back failed, the name's bytes stay in names_ unused; later offsets start
        // after them and remain right.
        return memFullErr;
    }
    return noErr;
}

OSStatus MirrorFileCollection::AddRemoteEntry(const FileInfo& info) {
    if (!IsRemoteFileProtocol(info.protocol))
        return noErr;
    // A name a local folder cannot hold as it stands would come back under
    // another name and be taken for a different item.
    if (ContainsChar(':', info.name) || !IsListableName(info.name))
        return noErr;
    MirrorFileEntry entry;
    entry.name = info.name;
    if (IsAlwaysExcludedMirrorName(info.name) || Ignored(info.name) || (info.flags & kFileInfoLinkFlag)) {
        entry.excluded = true;
    } else if (info.action == kActionLI || info.action == kActionLD) {
        entry.isFolder = true;
    } else {
        entry.modified = info.date;
        // A negative size would become a huge number in the unsigned field, so it is stored as 0.
        entry.dataSize = info.size > 0 ? UInt64(info.size) : 0;
    }
    return AddEntry(entry);
}

// A null listing gives an empty collection. An entry that fails does not stop the rest: the first
// error is returned and what was added is still sorted.
OSStatus MirrorFileCollection::ReadRemoteListing(FileInfoCollection* listing) {
    Clear();
    OSStatus status = noErr;
    FileInfo info;
    for (SInt32 i = 1; listing != nullptr && i <= listing->Count(); ++i) {
        listing->GetFileInfo(i, info);
        KeepFirstError(status, AddRemoteEntry(info));
    }
    SortAndNext();
    return status;
}

Boolean MirrorFileCollection::IsIgnoredByAttribute(MirrorFileEntry& entry) const {
    // Only the caller's entry is updated. The stored record keeps its flag, so fetching the entry
    // again means asking again.
    if (entry.attributeUnread) {
        entry.attributeUnread = false;
        const std::string path = folderPath_ + "/" + entry.name.Str();
        if (HasMirrorIgnoreAttribute(path.c_str())) {
            entry.excluded = true;
            entry.modified = 0;
            entry.dataSize = entry.resourceSize = 0;
        }
    }
    return entry.excluded;
}

OSStatus MirrorFileCollection::ReadLocalFolder(SInt16 volume, UInt32 dirID, Boolean attributesLater) {
    FSRef folder;
    OSStatus status = MakeFolderFSRef(volume, dirID, folder);
    char folderPath[1024];
    folderPath_.clear();
    if (status == noErr)
        status = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(folderPath), sizeof folderPath);
    if (status == noErr)
        folderPath_ = folderPath;
    for (int attempt = 0; status == noErr && attempt < kLocalReadAttempts; ++attempt) {
        // Each attempt starts from nothing, or items of the pass before would be listed twice.
        Clear();
        FSIterator iterator = nullptr;
        status = FSOpenIterator(&folder, kFSIterateFlat, &iterator);
        if (status != noErr)
            break;
        FSCatalogInfo infos[kBulkCount];
        HFSUniStr255 names[kBulkCount];
        Boolean changed = false;
        // One path buffer for the folder's items: only the name changes.
        std::string itemPath(folderPath);
        itemPath += '/';
        const size_t nameAt = itemPath.size();
        for (;;) {
            ItemCount got = 0;
            // The end is reported by err, possibly together with a last batch, so the items
            // received are handled before err is judged: 120 items may come as 50, 50 and 20 with
            // errFSNoMoreItems.
            const OSErr err =
                FSGetCatalogInfoBulk(iterator, kBulkCount, &got, &changed,
                                     kFSCatInfoNodeFlags | kFSCatInfoContentMod | kFSCatInfoFinderInfo |
                                         kFSCatInfoDataSizes | kFSCatInfoRsrcSizes,
                                     infos, nullptr, nullptr, names);
            for (ItemCount i = 0; i < got && status == noErr; ++i) {
                const FSCatalogInfo& info = infos[i];
                MirrorFileEntry entry;
                entry.name = HFSUniStrToString(names[i]);
                HFSUniStr255 back;
                // Converted back to compare with the original below: a name that does not survive
                // the round trip could not be used to find the item again.
                StringToHFSUniStr(entry.name, back);
                FInfo finder;
                std::memcpy(&finder, info.finderInfo, sizeof finder);
                itemPath.resize(nameAt);
                itemPath.append(entry.name.CharsAsChar(), size_t(entry.name.length));
                // The listing looked at the item without following a link,
                // so a folder is never a link, and anything but a plain file
                // (a link among them) has no data size: only an empty file
                // needs a look of its own to tell it from a link.
                const auto isLink = [&] {
                    struct stat itemStat {};
                    return info.dataLogicalSize == 0 && lstat(itemPath.c_str(), &itemStat) == 0 &&
                           S_ISLNK(itemStat.st_mode);
                };
                const Boolean isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
                // A folder's attribute always counts: a kept folder is walked.
                const Boolean later = attributesLater && !isFolder;
                // The attribute test comes last because it needs system calls. The length test
                // catches names altered or cut in conversion: 100 characters of three bytes each
                // need 300 bytes of UTF-8. As exclusion is decided before the kind, an excluded
                // folder is not marked as a folder and so is not walked as one.
                if ((finder.fdFlags & kIsInvisible) || !HFSUniStrsEqual(back, names[i]) ||
                    entry.name.length !=
                        SInt32(UTF8NameFromUnicode(names[i].unicode, names[i].length).size()) ||
                    IsAlwaysExcludedMirrorName(entry.name) || Ignored(entry.name) ||
                    (!later && HasMirrorIgnoreAttribute(itemPath.c_str()))) {
                    entry.excluded = true;
                } else if (isFolder) {
                    entry.isFolder = true;
                } else if ((finder.fdFlags & kIsAliasFlag) || finder.fdType == 'APLC' || isLink()) {
                    entry.excluded = true;
                } else {
                    entry.attributeUnread = later;
                    CFAbsoluteTime date = 0;
                    status = UCConvertUTCDateTimeToCFAbsoluteTime(&info.contentModDate, &date);
                    entry.modified = date;
                    entry.dataSize = info.dataLogicalSize;
                    entry.resourceSize = info.rsrcLogicalSize;
                }
                if (status == noErr)
                    status = AddEntry(entry);
            }
            if (status != noErr || err == errFSNoMoreItems)
                break;
            if (err != noErr) {
                status = err;
                break;
            }
        }
        FSCloseIterator(iterator);
        if (status != noErr || !changed)
            break;
        // The error outlives only the last attempt: for attempts 0 to 8 it is reset and the folder
        // is read again, for attempt 9 it stays and is returned.
        status = kCatalogChangedErr;
        if (attempt + 1 < kLocalReadAttempts)
            status = noErr;
    }
    SortAndNext();
    return status;
}

// The cursor is the index of the entry to load next, one ahead of `current`. With two entries it
// goes 1, 2, 3, and the call that finds it at 3 sets atEnd. `current` then still holds the last
// entry, so check atEnd before using it.
void MirrorFileCollection::Next() {
    if (cursor > Count()) {
        atEnd = true;
        return;
    }
    GetEntry(cursor, current);
    ++cursor;
}

void MirrorFileCollection::SortAndNext() {
    std::sort(entries_.begin(), entries_.end(), [this](const Packed& a, const Packed& b) {
        const std::string_view x = NameOf(a), y = NameOf(b);
        return CompareMirrorNames(String255(x), String255(y)) < 0;
    });
    // Next only ever sets atEnd to true, so it is reset here; an empty list turns it true again at
    // once. The cursor is not reset: it must be 1, as Clear leaves it.
    atEnd = false;
    Next();
}

void MirrorFileCollection::GetEntry(SInt32 index, MirrorFileEntry& entry) {
    if (index < 1 || index > Count())
        return;
    const Packed& p = entries_[size_t(index - 1)];
    entry.isFolder = p.isFolder != 0;
    entry.excluded = p.excluded != 0;
    entry.attributeUnread = p.attributeUnread != 0;
    entry.modified = p.modified;
    entry.dataSize = p.dataSize;
    entry.resourceSize = p.resourceSize;
    entry.name.Assign(NameOf(p));
}

Boolean MirrorFileCollection::Contains(const SafeString& name) const {
    // Must use the same order as the sort. The search stops at the first name not below the wanted
    // one, which may be another: looking for "b" among "a" and "c" lands on "c", hence the exact
    // comparison after it.
    auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [this](const Packed& p, const SafeString& n) {
                                   return CompareMirrorNames(String255(NameOf(p)), n) < 0;
                               });
    return at != entries_.end() && NameOf(*at) == name.View();
}

// --- Pre-parse ----------------------------------------------------------------

std::string MirrorFileCollectionPreParse::FolderKey(const SafeString& path) {
    // Must give the form Init uses for its keys: "/pub/" becomes "/pub", and "/" stays.
    std::string p = path.Str();
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

OSStatus MirrorFileCollectionPreParse::Init(FileInfoCollection* listing) {
    const SInt32 count = listing->Count();
    try {
        // Indexed by listing position, which starts at 1, so 0 can end a chain. If items 1, 3 and
        // 4 share a folder, its chain is {1, 4} with next_[1] = 3, next_[3] = 4 and next_[4] = 0.
        next_.assign(size_t(count) + 1, 0);
        FileInfo info;
        for (SInt32 i = 1; i <= count; ++i) {
            listing->GetFileInfo(i, info);
            std::string path = info.path.Str();
            if (path.size() > 1 && path.back() == '/')
                path.pop_back();
            const size_t slash = path.rfind('/');
            std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
            if (slash == 0)
                folder = "/";
            auto [at, made] = folders_.try_emplace(folder, Chain{i, i});
            if (!made) {
                next_[size_t(at->second.last)] = i;
                at->second.last = i;
            }
        }
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

OSStatus MirrorFileCollectionPreParse::FillFolderCollection(MirrorFileCollection& collection,
                                                            FileInfoCollection* listing,
                                                            const SafeString& folderPath) {
    // The listing must be the one given to Init, in the same order, since the chains hold its
    // indexes. The collection's own ignore list applies. A folder without entries gives an empty
    // collection and no error.
    collection.Clear();
    OSStatus status = noErr;
    auto at = folders_.find(FolderKey(folderPath));
    if (at != folders_.end()) {
        FileInfo info;
        for (SInt32 i = at->second.first; i != 0; i = next_[size_t(i)]) {
            listing->GetFileInfo(i, info);
            KeepFirstError(status, collection.AddRemoteEntry(info));
        }
    }
    collection.SortAndNext();
    return status;
}
