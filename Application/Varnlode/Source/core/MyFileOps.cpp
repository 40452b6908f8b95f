/*
 * Creates, names, deletes, trashes, moves, copies, lists and walks files and folders given as a
 * FileSpec, that is a volume, a parent folder ID and a name. Most operations turn the spec into an
 * FSRef and go through File Manager calls; symbolic links and trash moves use POSIX calls
 * directly. Name clashes are found by trying the operation and reacting to dupFNErr, with
 * UniqueNamer supplying the next name. File copies are built under a hidden temporary name beside
 * the destination and take its place once complete. Listings come back as handle arrays, which the
 * caller disposes of.
 */
#include "core/MyFileOps.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/Folders.h"
#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/Trash.h"
#include "CoreFoundation/CFUUID.h"
#include "core/MyCFBasics.h"
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyMPServices.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyResourceFiles.h"
#include "core/MyStrings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr OSType kUnknownCode = 0x3F3F3F3F; // "????"
// How many FSRefs one bulk call may return, and so the size of the batch array on the stack in
// ListFolderRefs.
constexpr UInt32 kBulkCount = 50;
// How often a listing is started over because the folder changed meanwhile, before
// kCatalogChangedErr goes to the caller.
constexpr int kListAttempts = 10;
constexpr int kMaxMoveRenameTries = 1000;

// Text beyond 255 UTF-16 units, the capacity of HFSUniStr255, is cut off at the end. Callers that
// need to keep an extension must shorten the name first, as UniqueNamer does.
HFSUniStr255 UniName(std::u16string_view text) {
    HFSUniStr255 name;
    name.length = UInt16(std::min<size_t>(text.size(), 255));
    std::memcpy(name.unicode, text.data(), name.length * sizeof(UniChar));
    return name;
}

// The view points into the name and copies nothing, so it must not outlive it.
std::u16string_view View(const HFSUniStr255& name) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(name.unicode), name.length);
}

// The name of an item as stored on disk, as a Unicode name.
HFSUniStr255 NameFromDisk(const UInt8* bytes, size_t count) {
    std::u16string name = UnicodeNameFromUTF8(std::string(reinterpret_cast<const char*>(bytes), count));
    // A colon separates folders in an HFS path and can't be part of a name, while a slash can. A
    // file stored as "a:b" is therefore known here as "a/b".
    for (auto& c : name)
        if (c == u':')
            c = u'/';
    return UniName(name);
}

bool IsAsciiAlnum(UniChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The unique-name scheme: base + "#n" + extension, the base (and, when it
// must, the extension) shortened in the middle, cumulatively from one n to
// the next.
class UniqueNamer {
public:
    // Splits the name at its last dot if a plain extension follows. "archive.tar.gz" gives
    // "archive.tar" and ".gz". A name whose first dot is its first character, such as ".profile",
    // stays whole, and so does one with anything but ASCII letters and digits after the last dot.
    // Positions count from 1, so firstDot >= 2 means that something stands before the dot.
    explicit UniqueNamer(const HFSUniStr255& name) {
        base_ = name;
        ClearHFSUniStr(ext_);
        const SInt32 firstDot = HFSUniStrPos(u'.', name);
        if (firstDot >= 2) {
            const SInt32 lastDot = HFSUniStrLastPos(u'.', name);
            HFSUniStr255 ext;
            HFSUniStrCopy(name, lastDot + 1, name.length - lastDot, ext);
            bool plain = true;
            for (UInt16 i = 0; i < ext.length; ++i)
                plain = plain && IsAsciiAlnum(ext.unicode[i]);
            if (plain) {
                HFSUniStrCopy(name, 1, lastDot - 1, base_);
                ext_ = UniName(u"." + std::u16string(View(ext)));
            }
        }
    }

    // Makes room for the suffix within 255 units, first in the base and then, if the base is
    // already down to one unit, in the extension. A 251-unit base with ".txt" and "#1" is cut to
    // 249, since 249 + 2 + 4 = 255; "#10" later cuts it to 248. The cut parts are kept for the
    // next call, so the names depend on calling this with n = 1, 2, 3 and so on in order.
    HFSUniStr255 Next(UInt32 n) {
        const std::string digits = "#" + std::to_string(n);
        const HFSUniStr255 suffix = UniName(std::u16string(digits.begin(), digits.end()));
        ShortenHFSUniStr(base_, std::max<SInt32>(1, 255 - ext_.length - suffix.length), u'-');
        ShortenHFSUniStr(ext_, std::max<SInt32>(1, 255 - base_.length - suffix.length), u'-');
        HFSUniStr255 name, withSuffix;
        HFSUniStrConcat(base_, suffix, withSuffix);
        HFSUniStrConcat(withSuffix, ext_, name);
        return name;
    }

private:
    HFSUniStr255 base_;
    // Includes its dot, or is empty when the whole name is the base.
    HFSUniStr255 ext_;
};

// The file, typed, in its folder (looked at once); with `fork` its data fork
// is left open for `permission` through the descriptor that made it.
OSStatus CreateTypedFile(const FileSpec& spec, OSType creator, OSType type, FSRef* made, FSIORefNum* fork,
                         SInt8 permission, const UTCDateTime* modified = nullptr) {
    // `which` tells the File Manager which fields of info count, so the zeroed rest is not applied
    // to the new file.
    FSCatalogInfo info{};
    FSCatalogInfoBitmap which = kFSCatInfoNone;
    if (modified != nullptr) {
        info.contentModDate = *modified;
        which = kFSCatInfoContentMod;
    }
    // Type and creator go in together or not at all: if either is 0, the file is created without
    // Finder info.
    if (creator != 0 && type != 0) {
        FInfo finder{};
        finder.fdType = type;
        finder.fdCreator = creator;
        std::memcpy(info.finderInfo, &finder, sizeof finder);
        which |= kFSCatInfoFinderInfo;
    }
    return FSCreateFileInFolder(spec.volume, spec.parent, spec.name.length, spec.name.unicode, which, &info,
                                permission, made, fork);
}

// Tries the name as given, then "#1", "#2" and so on up to kMaxUniqueNameTries. Creation itself is
// the test for a free name, so no other program can take the name between a check and its use. The
// spec is changed on the way: after success it names the new item, after failure the last name
// tried. An error other than dupFNErr ends the search at once, since another name wouldn't help.
OSStatus CreateUniqueItem(FileSpec& spec, Boolean folder, OSType creator, OSType type, UInt32& dirID,
                          FSRef* made = nullptr, FSIORefNum* fork = nullptr, SInt8 permission = fsCurPerm,
                          const UTCDateTime* modified = nullptr) {
    // Done before the namer is built, so that the numbered names come from the cleaned name as
    // well.
    ReplaceColonsInHFSUniStr(spec.name);
    auto create = [&]() -> OSStatus {
        return folder ? CreateFolder(spec, dirID)
                      : CreateTypedFile(spec, creator, type, made, fork, permission, modified);
    };
    OSStatus err = create();
    if (err != dupFNErr)
        return err;
    UniqueNamer namer(spec.name);
    for (UInt32 n = 1; err == dupFNErr && n <= kMaxUniqueNameTries; ++n) {
        spec.name = namer.Next(n);
        err = create();
    }
    return err;
}

// Matches a against b with groups of "#" and digits allowed in a.
bool VariantMatch(const HFSUniStr255& a, size_t i, const HFSUniStr255& b, size_t j,
                  std::vector<signed char>& memo) {
    // Lengths are at most 255, so i and j run from 0 to 255 and i * 256 + j is different for each
    // pair. An entry is -1 while unknown, then 0 or 1. The reference stays good through the
    // recursion because the vector is never resized.
    signed char& seen = memo[i * 256 + j];
    if (seen >= 0)
        return seen != 0;
    bool match = false;
    if (i == a.length && j == b.length)
        match = true;
    if (!match && i < a.length && j < b.length && a.unicode[i] == b.unicode[j])
        match = VariantMatch(a, i + 1, b, j + 1, memo);
    // At a "#" the group may be left out with one or more of its digits, each length being tried:
    // "x#123" matches "x3" by dropping "#12". A "#" without a digit can't be dropped. The plain
    // comparison above comes first, so a "#" that stands in both names matches as itself.
    if (!match && i < a.length && a.unicode[i] == u'#') {
        for (size_t k = i + 1; k < a.length && a.unicode[k] >= u'0' && a.unicode[k] <= u'9' && !match; ++k)
            match = VariantMatch(a, k + 1, b, j, memo);
    }
    seen = match ? 1 : 0;
    return match;
}

// The ref is that of the folder the item lies in, not of the item, which need not exist yet.
OSStatus FolderRef(const FileSpec& spec, FSRef& folder) {
    return MakeFolderFSRef(spec.volume, spec.parent, folder);
}

// The date is written only on success; MoveAndRename keeps the status to know whether it has a
// date to put back.
OSStatus ContentModDate(const FileSpec& spec, UTCDateTime& date) {
    FSRef ref;
    FSCatalogInfo info;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr);
    if (err == noErr)
        date = info.contentModDate;
    return err;
}

// A hidden sibling of `spec` that no other item has, for building a file
// before it takes its real name.
OSStatus CreateTemporarySibling(const FileSpec& spec, OSType creator, OSType type, FileSpec& temporary) {
    // The file is really created, so the name is taken when this returns, and the caller must
    // rename or delete it. Lying in the destination's own folder, it can take the final name
    // without its data being copied again. A clash leads to a fresh random number and the next
    // attempt; other errors are returned at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[48];
        std::snprintf(text, sizeof text, ".vl-copy-%08x%04x", unsigned(std::rand()) ^ unsigned(getpid()),
                      unsigned(attempt));
        temporary.volume = spec.volume;
        temporary.parent = spec.parent;
        std::string s(text);
        temporary.name = UniName(std::u16string(s.begin(), s.end()));
        OSStatus err = CreateFileWithCreatorType(temporary, creator, type);
        if (err != dupFNErr)
            return err;
    }
    return dupFNErr;
}

OSStatus WalkFolder(SInt16 volume, UInt32 dirID, const SafeString& path, WalkFolderTreeProc proc,
                    void* context) {
    // Steps through the folder by index, because the procedure may remove files on the way. Its
    // answer means two things: for a folder, true asks to go into it; for a file, true says that
    // the file was removed. With files a, b and c, removing a moves b to index 1, so the index
    // must stay where it is or b would be skipped.
    std::string lastRemoved;
    // The index is an SInt16, so the condition also ends the loop when it wraps to a negative
    // number after 32767.
    for (SInt16 index = 1; index > 0;) {
        Str255 name;
        CInfoPBRec pb;
        // The normal way out is the error for an index past the last item, so a failure here ends
        // this folder without being reported.
        if (GetCatInfoByIndex(volume, dirID, name, index, pb) != noErr)
            return noErr;
        // Compared with the file last reported as removed. Without this a file that stayed in
        // place would be handed to the procedure again and again, as the index doesn't move on.
        std::string diskName(reinterpret_cast<const char*>(name + 1), name[0]);
        if (!lastRemoved.empty() && diskName == lastRemoved)
            return fBsyErr; // the procedure said it removed this item, but it is still there
        lastRemoved.clear();
        FileSpec item{volume, dirID, NameFromDisk(name + 1, name[0])};
        const Boolean isFolder = CatInfoIsFolder(pb);
        const Boolean answer = proc(item, isFolder, path, pb, context);
        if (isFolder) {
            if (answer) {
                // A copy, so that the caller's path is unchanged for the next sibling. Each level
                // adds its name and a colon: the items in "old" inside "docs" get "docs:old:".
                String2502 inner(path);
                inner.Append(HFSUniStrToString(item.name));
                inner.Append(':');
                if (OSStatus err = WalkFolder(volume, UInt32(pb.dirInfo.ioDrDirID), inner, proc, context))
                    return err;
            }
            ++index;
        } else if (answer) {
            lastRemoved = diskName; // the next item moved up to this index
        } else {
            ++index;
        }
    }
    return noErr;
}

} // namespace

// ---------------------------------------------------------------------------
// Creating

OSStatus CreateFolder(const FileSpec& spec, UInt32& dirID) {
    FSRef folder;
    OSStatus err = FolderRef(spec, folder);
    if (err == noErr)
        err = FSCreateDirectoryUnicode(&folder, spec.name.length, spec.name.unicode, kFSCatInfoNone, nullptr,
                                       nullptr, nullptr, &dirID);
    return err;
}

OSStatus CreateOrFindFolder(const FileSpec& spec, UInt32& dirID) {
    // Creation comes first and the lookup follows only on a clash, so a folder made by someone
    // else in between is simply found. If the existing item is a file, GetFolderDirID reports
    // dirNFErr.
    OSStatus err = CreateFolder(spec, dirID);
    if (err == dupFNErr)
        err = GetFolderDirID(spec, dirID);
    return err;
}

OSStatus CreateFileWithCreatorType(const FileSpec& spec, OSType creator, OSType type, FSRef* made) {
    return CreateTypedFile(spec, creator, type, made, nullptr, fsCurPerm);
}

// Failures are passed over on purpose of the callers' order: they run this before the file is
// known to exist, and a fork that can't be opened is skipped. Creation or the Finder info calls
// that follow report their own errors.
void TruncateForks(const FileSpec& spec, Boolean dataFork, Boolean resourceFork) {
    for (Boolean data : {true, false}) {
        if (data ? !dataFork : !resourceFork)
            continue;
        FSIORefNum fork;
        if (OpenFork(spec, data, fsRdWrPerm, fork) == noErr) {
            MyFSSetForkSize(fork, 0);
            MyFSCloseFork(fork);
        }
    }
}

OSStatus CreateOrReplaceFile(const FileSpec& spec, OSType creator, OSType type, Boolean dataFork,
                             Boolean resourceFork) {
    TruncateForks(spec, dataFork, resourceFork);
    OSStatus err = CreateFileWithCreatorType(spec, creator, type);
    if (err == dupFNErr) {
        // An existing file stays the same item and gets a new type and creator. The Finder info is
        // read first so that its other fields, such as the flags, keep their values.
        FInfo finder;
        err = GetFinderInfo(spec, finder);
        if (err == noErr) {
            finder.fdType = type;
            finder.fdCreator = creator;
            err = SetFinderInfo(spec, finder);
        }
    }
    return err;
}

OSStatus CreateOrReplaceResourceFile(const FileSpec& spec, OSType creator, OSType type, Boolean dataFork,
                                     Boolean resourceFork) {
    TruncateForks(spec, dataFork, resourceFork);
    // ResError reports on the latest Resource Manager call, so it has to be read before another
    // one is made.
    CreateResourceFile(spec, creator, type);
    return ResError();
}

OSStatus CreateUniqueFile(FileSpec& spec, OSType creator, OSType type, FSRef* made) {
    UInt32 unused = 0;
    return CreateUniqueItem(spec, false, creator, type, unused, made);
}

OSStatus CreateUniqueFileOpen(FileSpec& spec, OSType creator, OSType type, SInt8 permission, FSRef& made,
                              FSIORefNum& fork, const UTCDateTime* modified) {
    UInt32 unused = 0;
    // Cleared first, so that after a failure the caller doesn't take a leftover number for an open
    // fork.
    fork = 0;
    return CreateUniqueItem(spec, false, creator, type, unused, &made, &fork, permission, modified);
}

OSStatus CreateFileOpen(const FileSpec& spec, OSType creator, OSType type, SInt8 permission, FSRef& made,
                        FSIORefNum& fork, const UTCDateTime* modified) {
    fork = 0;
    return CreateTypedFile(spec, creator, type, &made, &fork, permission, modified);
}

OSStatus CreateUniqueFolder(FileSpec& spec, UInt32& dirID) {
    // The two codes are not used for a folder; the folder branch passes on nothing but the spec
    // and dirID.
    return CreateUniqueItem(spec, true, kUnknownCode, kUnknownCode, dirID);
}

OSStatus CreateAliasFile(const FileSpec& aliasFile, OSType creator, OSType type, const FileSpec& target) {
    // This check must come first: the cleanup at the end deletes aliasFile after an error, which
    // would otherwise hit a file that was there before the call.
    if (FileSpecExists(aliasFile))
        return dupFNErr;
    CreateResourceFile(aliasFile, creator, type);
    OSStatus err = ResError();
    AliasHandle alias = nullptr;
    if (err == noErr)
        err = NewAliasRecord(nullptr, target, alias);
    if (err == noErr)
        err = WriteResourceToFile(aliasFile, 'alis', 0, String255(), reinterpret_cast<Handle>(alias));
    DisposeAlias(alias);
    FInfo finder;
    if (err == noErr)
        err = GetFinderInfo(aliasFile, finder);
    if (err == noErr) {
        // The flag is what makes the Finder treat the file as an alias. It is set last, when the
        // 'alis' resource with the record is already in place, and added to the flags just read so
        // that the others survive.
        finder.fdFlags |= kFinderFlagIsAlias;
        err = SetFinderInfo(aliasFile, finder);
    }
    if (err != noErr)
        DeleteItem(aliasFile);
    return err;
}

OSStatus CreateFolderAliasFile(const FileSpec& aliasFile, const FileSpec& targetFolder) {
    return CreateAliasFile(aliasFile, 'MACS', 'fdrp', targetFolder);
}

// Tells whether a becomes b when groups of "#" and digits are left out: "report#2.txt" is a
// variant of "report.txt". The order of the arguments matters, since groups are dropped from a and
// not from b.
Boolean IsUniqueNameVariant(const HFSUniStr255& a, const HFSUniStr255& b) {
    // One entry for each pair of positions, so each pair is worked out once. Without it a name
    // with many "#" groups could take exponential time.
    std::vector<signed char> memo(256 * 256, -1);
    return VariantMatch(a, 0, b, 0, memo);
}

void MakeUniqueNameVariant(const HFSUniStr255& name, UInt32 n, HFSUniStr255& variant) {
    HFSUniStr255 clean = name;
    ReplaceColonsInHFSUniStr(clean);
    UniqueNamer namer(clean);
    variant = clean;
    // Runs through the lower numbers as well, because the shortening of one step carries over to
    // the next. The result is the name CreateUniqueItem would try at step n; with n = 0 it is the
    // name with its colons replaced.
    for (UInt32 i = 1; i <= n; ++i)
        variant = namer.Next(i);
}

// ---------------------------------------------------------------------------
// Temporary items

OSStatus FindTemporaryFolderOnVolume(SInt16 volume, SInt16& foundVolume, UInt32& dirID) {
    FSVolumeRefNum found;
    SInt32 id;
    // The chewable items folder is preferred and the temporary folder is the fallback, both
    // created if absent. The outputs are written only when one of them was found.
    OSStatus err = FindFolder(volume, kChewableItemsFolderType, kCreateFolder, &found, &id);
    if (err != noErr)
        err = FindFolder(volume, kTemporaryFolderType, kCreateFolder, &found, &id);
    if (err == noErr) {
        foundVolume = found;
        dirID = UInt32(id);
    }
    return err;
}

OSStatus FindTemporaryFolder(SInt16& volume, UInt32& dirID) {
    return FindTemporaryFolderOnVolume(kOnAppropriateDisk, volume, dirID);
}

OSStatus CreateTemporaryItemFile(const SafeString& name, FileSpec& spec) {
    SInt16 volume;
    UInt32 dirID;
    OSStatus err = FindTemporaryFolder(volume, dirID);
    if (err != noErr)
        return err;
    // fnfErr is the usual answer here, as the file doesn't exist yet, and the spec is filled in
    // all the same. If the name is taken, CreateUniqueFile goes on to "#1".
    err = MakeFileSpec(volume, dirID, name, spec);
    if (err != noErr && err != fnfErr)
        return err;
    return CreateUniqueFile(spec, 'trsh', 'trsh');
}

OSStatus CreateUniqueTemporaryFolder(SInt16& volume, UInt32& dirID) {
    SInt16 tempVolume;
    UInt32 tempDir;
    OSStatus err = FindTemporaryFolder(tempVolume, tempDir);
    if (err != noErr)
        return err;
    // A fresh UUID serves as the folder name, so no search for a free name is needed. Both Core
    // Foundation objects come from Create functions and are therefore released here.
    CFUUIDRef uuid = CFUUIDCreate(nullptr);
    CFStringRef text = uuid ? CFUUIDCreateString(nullptr, uuid) : nullptr;
    SafeCFRelease(uuid);
    if (text == nullptr)
        return coreFoundationUnknownErr;
    FileSpec spec{tempVolume, tempDir, {}};
    CFStringToHFSUniStr(text, spec.name);
    SafeCFRelease(text);
    err = CreateFolder(spec, dirID);
    if (err == noErr)
        volume = tempVolume;
    return err;
}

// ---------------------------------------------------------------------------
// Deleting, trash and moving

OSStatus DeleteItem(const FileSpec& spec) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSDeleteObject(&ref);
    // A busy file gets a second try with unlink, which on Linux removes the name even while the
    // file is open; its data goes when the last descriptor is closed. Directories are refused by
    // unlink, so a folder that was busy still ends in an error.
    if (err != fBsyErr)
        return err;
    char path[1024];
    err = FileRefToPath(spec, path);
    if (err != noErr)
        return err;
    return unlink(path) == 0 ? OSStatus(noErr) : ErrnoAsOSStatus();
}

Boolean IsTrashFolder(SInt16 volume, UInt32 dirID) {
    FSRef folder;
    if (MakeFolderFSRef(volume, dirID, folder) != noErr)
        return false;
    // True just for the folder holding the trashed items, "files" in the trash that serves this
    // folder's file system. A folder lying inside it is not the trash folder, and a failure along
    // the way counts as no.
    std::string path = FSRefPathString(folder), trash, topDir;
    if (path.empty() || TrashFolderForPath(path, trash, topDir) != noErr)
        return false;
    FSRef trashItems;
    Boolean isFolder;
    std::string items = trash + "/files";
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(items.c_str()), &trashItems, &isFolder) != noErr)
        return false;
    return FSCompareFSRefs(&folder, &trashItems) == noErr;
}

namespace {

// Moves the item straight to its reserved name in the trash (the trash is
// on the item's own file system), its sidecar to the sidecar entry of that
// name. Never by way of another name there: the item's own name may be the
// entry of another trashed item's sidecar, which the move would take away.
OSStatus MoveIntoTrash(const std::string& path, const std::string& entry) {
    AppleDoubleKind kind = AppleDoubleKind::kNone;
    // The sidecar is moved separately only if the "._" name fits and the item really has one. An
    // item without one needs just the first rename.
    const bool sidecar = AppleDoubleNameFits(path) &&
                         AppleDoubleKindAt(AppleDoubleSidecarPath(path), kind) == noErr &&
                         kind == AppleDoubleKind::kSidecar;
    // The desktop restores the two as entries of their own: marked as a pair,
    // the sidecar is never taken for the fork of a namesake restored before.
    if (sidecar)
        AppleDoubleMarkPair(path);
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST where a plain rename would replace the
    // entry already there. MoveToTrash answers the resulting dupFNErr with another name.
    if (syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? OSStatus(dupFNErr) : ErrnoAsOSStatus();
    if (sidecar && AppleDoubleNameFits(entry) &&
        syscall(SYS_renameat2, AT_FDCWD, AppleDoubleSidecarPath(path).c_str(), AT_FDCWD,
                AppleDoubleSidecarPath(entry).c_str(), RENAME_NOREPLACE) != 0) {
        // The item goes back rather than leave its fork behind.
        const OSStatus err = ErrnoAsOSStatus();
        // The status was taken from errno beforehand, because this call may change errno.
        rename(entry.c_str(), path.c_str());
        return err;
    }
    return noErr;
}

} // namespace

OSStatus MoveToTrash(const FileSpec& spec) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err != noErr)
        return err;
    // Taken before the move: it is the original place, which the reservations below record, and
    // the source of the rename.
    const std::string path = FSRefPathString(ref);
    std::string trash, topDir;
    if ((err = TrashFolderForPath(path, trash, topDir)) != noErr)
        return err;

    // The name is reserved by its .trashinfo file, as every program that
    // trashes does, and the item follows under that name.
    UniqueNamer namer(spec.name);
    HFSUniStr255 name = spec.name;
    // Round 0 tries the item's own name and the later rounds the numbered ones. A round must
    // obtain the reservation and both moves, or it is undone before the next name is tried.
    for (UInt32 n = 0; n <= kMaxUniqueNameTries; ++n) {
        if (n > 0)
            name = namer.Next(n);
        std::string diskName;
        if ((err = FSNameToDiskName(name.unicode, name.length, diskName)) != noErr)
            return err;
        err = TrashReserveName(trash, topDir, diskName, path);
        if (err == dupFNErr)
            continue;
        if (err != noErr)
            return err;
        // The sidecar goes too, under the same name with "._", and needs its
        // own reservation so that the desktop restores it with the item.
        Boolean sidecarReserved = false;
        err = TrashReserveSidecarName(trash, topDir, diskName, path, sidecarReserved);
        if (err == noErr)
            err = MoveIntoTrash(path, trash + "/files/" + diskName);
        if (err == noErr) {
            TrashSettleSidecarName(trash, topDir, diskName, path, sidecarReserved);
            return noErr;
        }
        // Nothing arrived under this name, so its reservation is given back, and the sidecar's too
        // if one was made. Otherwise the trash would list an item that isn't in it.
        TrashReleaseName(trash, diskName);
        if (sidecarReserved)
            TrashReleaseName(trash, "._" + diskName);
        if (err != dupFNErr)
            return err;
    }
    return dupFNErr;
}

OSStatus MoveToFolderUnique(const FileSpec& item, SInt16 volume, UInt32 dirID, FileSpec& moved) {
    moved.volume = volume;
    moved.parent = dirID;
    moved.name = item.name;
    OSStatus err = CreateUniqueFile(moved, 'trsh', 'trsh');
    if (err != noErr)
        return err;
    // The empty file was made to find a free name in the folder. It has to go before the move,
    // since MoveAndRename returns dupFNErr when the destination exists.
    DeleteItem(moved);
    return MoveAndRename(item, moved);
}

OSStatus RenameFileSpec(const FileSpec& spec, const HFSUniStr255& newName) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = FSRenameUnicode(&ref, newName.length, newName.unicode, kTextEncodingUnknown, nullptr);
    return err;
}

// The folder ID is looked up on the item's own volume, so this can't move an item to another one.
OSStatus MoveToFolder(const FileSpec& spec, UInt32 dirID) {
    FSRef ref, folder;
    OSStatus err = FileSpecToFSRef(spec, ref);
    if (err == noErr)
        err = MakeFolderFSRef(spec.volume, dirID, folder);
    if (err == noErr)
        err = FSMoveObject(&ref, &folder, nullptr);
    return err;
}

OSStatus MoveAndRename(const FileSpec& source, const FileSpec& destination) {
    // An existing destination is refused, not replaced. That includes the source itself, so moving
    // an item to its own place and name gives dupFNErr.
    if (FileSpecExists(destination))
        return dupFNErr;
    if (source.volume != destination.volume)
        return kDifferentVolumesErr;
    if (source.parent == destination.parent)
        return RenameFileSpec(source, destination.name);

    UTCDateTime modified;
    // Read before the item is touched, to be put back at the end. A failure to read it doesn't
    // stop the move.
    const OSStatus dateErr = ContentModDate(source, modified);
    FileSpec work = source;
    // Moving and renaming are two steps, and the first uses the old name. To bring x to y in a
    // folder that already has an x, the item is first renamed to "MoveRename-" and a number, then
    // moved, then renamed to y. `work` follows the item's current folder and name throughout,
    // because the next step has to find it there.
    for (int tries = 0;; ++tries) {
        OSStatus err = MoveToFolder(work, destination.parent);
        if (err == noErr) {
            work.parent = destination.parent;
            break;
        }
        if (err != dupFNErr || tries >= kMaxMoveRenameTries)
            return err;
        // A same-named item waits in the destination folder: move under a
        // name of the moment and take the real name there.
        timespec now;
        // Microseconds of the monotonic clock, so a later round gets a different name. If even
        // that name is taken, the loop just goes round again.
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string text =
            "MoveRename-" + std::to_string(UInt64(now.tv_sec) * 1000000 + UInt64(now.tv_nsec) / 1000);
        HFSUniStr255 temporary = UniName(std::u16string(text.begin(), text.end()));
        err = RenameFileSpec(work, temporary);
        if (err == noErr)
            work.name = temporary;
        else if (err != dupFNErr)
            return err;
    }
    if (OSStatus err = RenameFileSpec(work, destination.name))
        return err;
    // The move is complete by now, so a failure to restore the date is not reported.
    if (dateErr == noErr) {
        FSRef ref;
        FSCatalogInfo info{};
        info.contentModDate = modified;
        if (FileSpecToFSRef(destination, ref) == noErr)
            FSSetCatalogInfo(&ref, kFSCatInfoContentMod, &info);
    }
    return noErr;
}

// ---------------------------------------------------------------------------
// Copying

namespace {

// A symbolic link is copied as a link to the same place, never as what it
// leads to (which may be anywhere, or nowhere), and takes the destination's
// place in one rename.
OSStatus CopyLink(const std::string& sourcePath, const FileSpec& destination) {
    // readlink writes no terminator and reports the length instead. One byte is held back for the
    // zero added below.
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlink(sourcePath.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return ErrnoAsOSStatus();
    target[size_t(length)] = '\0';
    FSRef folder;
    OSStatus err = MakeFolderFSRef(destination.volume, destination.parent, folder);
    std::string name;
    if (err == noErr)
        err = FSNameToDiskName(destination.name.unicode, destination.name.length, name);
    if (err != noErr)
        return err;
    const std::string folderPath = FSRefPathString(folder);
    // The root folder's path already ends in a slash and is left out here, or the result would
    // start with two.
    const std::string path = (folderPath == "/" ? "" : folderPath) + "/" + name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char text[48];
        std::snprintf(text, sizeof text, "/.vl-copy-%08x%04x", unsigned(std::rand()) ^ unsigned(getpid()),
                      unsigned(attempt));
        const std::string temporary = (folderPath == "/" ? "" : folderPath) + text;
        // Fails with EEXIST when the name is taken, in which case the loop tries another. A link
        // can't be given a new target in place, so it is made under this name first.
        if (symlink(target.data(), temporary.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return ErrnoAsOSStatus();
        }
        // rename puts the new link in the place of an existing file in one step, so the
        // destination name is at no moment missing. If it fails, the error is saved before unlink
        // can change errno, and the temporary link is removed.
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            err = ErrnoAsOSStatus();
            unlink(temporary.c_str());
            return err;
        }
        return noErr;
    }
    return dupFNErr;
}

} // namespace

OSStatus CopyFile(const FileSpec& source, const FileSpec& destination) {
    FSRef sourceItem;
    // lstat looks at the link itself where stat would follow it. If the source can't be found,
    // nothing is decided here and GetFinderInfo below returns the error.
    if (FileSpecToFSRef(source, sourceItem) == noErr) {
        const std::string sourcePath = FSRefPathString(sourceItem);
        struct stat st;
        if (!sourcePath.empty() && lstat(sourcePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return CopyLink(sourcePath, destination);
    }
    FInfo finder;
    OSStatus err = GetFinderInfo(source, finder);
    if (err != noErr)
        return err;
    // The copy is built beside the destination and replaces it only when it
    // is whole: a copy that fails halfway leaves the user's file as it was.
    FileSpec temporary;
    if ((err = CreateTemporarySibling(destination, finder.fdCreator, finder.fdType, temporary)) != noErr)
        return err;
    // First the data fork, then the resource fork, both with line end conversion off so that the
    // bytes stay as they are.
    err = CopyForkBetweenFiles(source, temporary, true, false);
    if (err == noErr)
        err = CopyForkBetweenFiles(source, temporary, false, false);
    FSRef sourceRef, temporaryRef;
    if (err == noErr)
        err = FileSpecToFSRef(source, sourceRef);
    if (err == noErr)
        err = FileSpecToFSRef(temporary, temporaryRef);
    // Reading and setting use the same bitmap, so exactly the fields taken from the source are
    // written to the copy.
    constexpr FSCatalogInfoBitmap kCopied = 0x1FE3;
    FSCatalogInfo info;
    if (err == noErr)
        err = FSGetCatalogInfo(&sourceRef, kCopied, &info, nullptr, nullptr, nullptr);
    if (err == noErr) {
        // The copy is a file of its own, so the source's hard link flag doesn't apply to it. The
        // information is set after both forks are written, so that the writing can't alter it
        // afterwards.
        info.nodeFlags &= UInt16(~kFSNodeHardLinkMask);
        err = FSSetCatalogInfo(&temporaryRef, kCopied, &info);
    }
    if (err == noErr) {
        FSRef old;
        // Three outcomes: an existing file is replaced by the temporary one, a missing one means
        // that a rename is enough, and another error stops the copy with the destination
        // untouched.
        OSStatus found = FileSpecToFSRef(destination, old);
        if (found == noErr)
            err = FSReplaceFileWith(&old, &temporaryRef, nullptr);
        else if (found == fnfErr)
            err = RenameFileSpec(temporary, destination.name);
        else
            err = found;
    }
    // Reached with an error only while the copy still has its temporary name; without this the
    // hidden file would stay in the user's folder.
    if (err != noErr)
        DeleteItem(temporary);
    return err;
}

// Merges one folder into another that must exist already. A name that is present in the
// destination is skipped, whether file or folder, so nothing there is overwritten and an existing
// subfolder is not gone into. The listing takes hidden items and alias files as they are; aliases
// are not resolved, so the alias file is copied and not its target.
OSStatus CopyFolderContents(const FileSpec& sourceFolder, const FileSpec& destinationFolder) {
    UInt32 sourceID, destinationID;
    OSStatus err = GetFolderDirID(sourceFolder, sourceID);
    if (err == noErr)
        err = GetFolderDirID(destinationFolder, destinationID);
    HandleArray entries = nullptr;
    if (err == noErr)
        err = ListFolder(sourceFolder.volume, sourceID, kListAny, kListAny, kListAny, kListAny, entries);
    if (err != noErr)
        return err;
    // Every entry is tried; the first failure is reported.
    OSStatus first = noErr;
    const UInt32 count = HandleArrayCount(entries);
    for (UInt32 i = 1; i <= count; ++i) {
        FolderEntry entry;
        HandleArrayGet(entries, i, &entry);
        FileSpec target{destinationFolder.volume, destinationID, entry.spec.name};
        if (FileSpecExists(target))
            continue;
        if (entry.isFolder) {
            UInt32 newID;
            OSStatus e = CreateFolder(target, newID);
            // The recursion goes only into a folder created just above, which is therefore empty
            // at the start.
            if (e == noErr)
                e = CopyFolderContents(entry.spec, target);
            KeepFirstError(first, e);
        } else {
            KeepFirstError(first, CopyFile(entry.spec, target));
        }
    }
    DisposeHandleArray(entries);
    return first;
}

// The destination folder has to be made by the caller: CopyFolderContents looks up its ID and
// doesn't create it.
OSStatus CopyFolder(const FileSpec& sourceFolder, const FileSpec& destinationFolder) {
    OSStatus err = CopyFolderContents(sourceFolder, destinationFolder);
    if (err != noErr)
        DeleteItem(destinationFolder);
    return err;
}

// ---------------------------------------------------------------------------
// Listing and walking

OSStatus ListFolderRefs(SInt16 volume, UInt32 dirID, HandleArray& refs) {
    refs = nullptr;
    OSStatus err = NewHandleArray(refs, sizeof(FSRef));
    FSRef folder;
    if (err == noErr)
        err = MakeFolderFSRef(volume, dirID, folder);
    if (err != noErr) {
        DisposeHandleArray(refs);
        return err;
    }
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        // Starts from nothing on each attempt, or the items collected before the folder changed
        // would be listed twice.
        ClearHandleArray(refs);
        FSIterator iterator;
        err = FSOpenIterator(&folder, kFSIterateFlat, &iterator);
        if (err != noErr)
            break;
        FSRef batch[kBulkCount];
        for (;;) {
            ItemCount got = 0;
            Boolean changed = false;
            err = FSGetCatalogInfoBulk(iterator, kBulkCount, &got, &changed, kFSCatInfoNone, nullptr, batch,
                                       nullptr, nullptr);
            // A change during the iteration may mean missed or repeated items, so the whole pass
            // is given up, even if the call itself succeeded.
            if (changed) {
                err = kCatalogChangedErr;
                break;
            }
            if (err == errFSNoMoreItems) {
                err = noErr;
                break;
            }
            if (err == noErr && got > 0)
                err = HandleArrayAppendItems(refs, batch, UInt32(got));
            if (err != noErr)
                break;
        }
        // Closed on each way out of the inner loop, before deciding on another attempt, so that no
        // iterator is left open. Only a changed folder leads to a retry.
        FSCloseIterator(iterator);
        if (err != kCatalogChangedErr)
            break;
    }
    if (err != noErr)
        DisposeHandleArray(refs);
    return err;
}

Boolean FolderEntryPasses(UInt8 folders, UInt8 visibility, UInt8 leadingDot, UInt8 aliases,
                          const FolderEntry& entry) {
    // Three-way filter: kListOnly wants the property, kListNot wants its absence, and another mode
    // lets the entry through. With kListNot for leadingDot, ".profile" is dropped and "notes"
    // passes.
    auto passes = [](UInt8 mode, bool value) {
        return mode == kListOnly ? value : mode == kListNot ? !value : true;
    };
    const String255 name = HFSUniStrToString(entry.spec.name);
    const bool dot = name.length > 0 && name.Chars()[0] == '.';
    // An entry has to pass all four filters. With kListResolveAliases the alias test is skipped,
    // because that mode asks for the targets and isn't a yes or no about aliases.
    return passes(folders, entry.isFolder) && passes(visibility, entry.isVisible) &&
           passes(leadingDot, dot) && (aliases == kListResolveAliases || passes(aliases, entry.isAlias));
}

OSStatus ListFolder(SInt16 volume, UInt32 dirID, UInt8 folders, UInt8 visibility, UInt8 leadingDot,
                    UInt8 aliases, HandleArray& entries) {
    entries = nullptr;
    OSStatus err = NewHandleArray(entries, sizeof(FolderEntry));
    HandleArray refs = nullptr;
    if (err == noErr)
        err = ListFolderRefs(volume, dirID, refs);
    if (err != noErr) {
        DisposeHandleArray(entries);
        return err;
    }
    const UInt32 count = HandleArrayCount(refs);
    for (UInt32 i = 1; i <= count && err == noErr; ++i) {
        FSRef ref;
        HandleArrayGet(refs, i, &ref);
        FolderEntry entry{};
        Boolean isAlias = false, isFolder = false;
        // Resolving changes ref to the alias's target, so from here on the entry describes the
        // target and its spec may point to another folder. Otherwise the item is only asked
        // whether it is an alias and keeps its ref.
        OSStatus itemErr =
            aliases == kListResolveAliases
                ? FSResolveAliasFileWithMountFlags(&ref, true, &isFolder, &isAlias, kResolveAliasFileNoUI)
                : FSIsAliasFile(&ref, &isAlias, &isFolder);
        FSCatalogInfo info;
        if (itemErr == noErr)
            itemErr = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
        // A sidecar that cannot be read costs the item its type and creator,
        // not its place in the listing.
        if (itemErr != noErr && itemErr != fnfErr &&
            FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr) != noErr &&
            FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) == noErr) {
            // Reached when the Finder info can't be read but the node flags can. A broken alias
            // whose own Finder info is readable doesn't come here and stays out of the listing.
            // The folder flag is taken from the node flags, and the zeroed Finder info makes the
            // item visible with type and creator 0.
            isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
            isAlias = false;
            std::memset(info.finderInfo, 0, sizeof info.finderInfo);
            itemErr = noErr;
        }
        if (itemErr == noErr)
            itemErr = FSRefToFileSpec(ref, entry.spec);
        if (itemErr != noErr)
            continue; // broken aliases and unreadable items are left out
        FInfo finder;
        // For a folder these bytes are laid out as folder info, whose flags sit at the same offset
        // as fdFlags, so the visibility test works for both. The eight bytes before them are a
        // window rectangle and not type and creator, hence the fixed 'fold' codes.
        std::memcpy(&finder, info.finderInfo, sizeof finder);
        entry.isFolder = isFolder;
        entry.isAlias = isAlias;
        entry.isVisible = (finder.fdFlags & kFinderFlagIsInvisible) == 0;
        entry.creator = isFolder ? 'fold' : finder.fdCreator;
        entry.type = isFolder ? 'fold' : finder.fdType;
        if (FolderEntryPasses(folders, visibility, leadingDot, aliases, entry))
            err = HandleArrayAppend(entries, &entry);
    }
    DisposeHandleArray(refs);
    if (err != noErr)
        DisposeHandleArray(entries);
    return err;
}

OSStatus WalkFolderTree(const FileSpec& spec, WalkFolderTreeProc proc, void* context) {
    String2502 path;
    // An empty name stands for the parent folder itself. The path starts empty, so items directly
    // in the starting folder get an empty path and deeper ones a path such as "docs:".
    if (spec.name.length == 0)
        return WalkFolder(spec.volume, spec.parent, path, proc, context);
    CInfoPBRec pb;
    OSStatus err = FileSpecGetCatInfo(spec, pb);
    if (err != noErr)
        return err;
    if (!CatInfoIsFolder(pb)) {
        // A single file is handed over once with an empty path, and the answer is ignored because
        // there is no index to adjust.
        proc(spec, false, path, pb, context);
        return noErr;
    }
    return WalkFolder(spec.volume, UInt32(pb.dirInfo.ioDrDirID), path, proc, context);
}

// ---------------------------------------------------------------------------
// Custom icons

namespace {

constexpr SInt16 kCustomIconResourceID = -16455;

FileSpec FolderIconFile(const FileSpec& folder, UInt32 folderID) {
    // A folder has no resource fork to hold an icon, so the icon lies in a file inside it. The
    // carriage return is part of that file's name.
    return FileSpec{folder.volume, folderID, UniName(u"Icon\r")};
}

} // namespace

void SetCustomIcon(const FileSpec& item, const FileSpec& iconFile) {
    CInfoPBRec pb;
    if (FileSpecGetCatInfo(item, pb) != noErr)
        return;
    Handle icon = nullptr;
    // The whole data fork of iconFile becomes the 'icns' resource as it stands. Here, as in the
    // rest of the function, a failure just ends the attempt, because there is no status to return.
    if (ReadForkToHandle(iconFile, true, icon) != noErr)
        return;
    FileSpec target = item;
    if (CatInfoIsFolder(pb)) {
        target = FolderIconFile(item, UInt32(pb.dirInfo.ioDrDirID));
        // dupFNErr is accepted below: the folder had an icon file before, and its resource is then
        // replaced. The file is made invisible so that it doesn't show among the folder's
        // contents.
        CreateResourceFile(target, 'MACS', 'icon');
        OSErr err = ResError();
        if (err != noErr && err != dupFNErr) {
            MyDisposeHandle(icon);
            return;
        }
        FInfo finder;
        if (GetFinderInfo(target, finder) == noErr) {
            finder.fdFlags |= kFinderFlagIsInvisible;
            SetFinderInfo(target, finder);
        }
    } else {
        // A file keeps the icon in its own resource fork. Its present type and creator are passed
        // so that they don't change, and whether it worked shows when the fork is opened below.
        CreateResourceFile(target, pb.hFileInfo.ioFlFndrInfo.fdCreator, pb.hFileInfo.ioFlFndrInfo.fdType);
    }
    SInt16 refNum = OpenResourceFile(target, fsRdWrPerm);
    if (refNum != kResFileNotOpened) {
        AddOrReplaceResource(refNum, 'icns', kCustomIconResourceID, String255(), icon);
        CloseResFile(refNum);
        // Set only after the resource file could be opened. The file view of pb serves for folders
        // too, since both views keep the Finder flags at the same offset.
        pb.hFileInfo.ioFlFndrInfo.fdFlags |= kFinderFlagHasCustomIcon;
        FileSpecSetCatInfo(item, pb);
    }
    MyDisposeHandle(icon);
}

void RemoveCustomIcon(const FileSpec& item) {
    CInfoPBRec pb;
    if (FileSpecGetCatInfo(item, pb) != noErr)
        return;
    // Mirrors SetCustomIcon: a folder loses its icon file, while a file loses just the one
    // resource and keeps the rest of its fork.
    if (CatInfoIsFolder(pb)) {
        FileSpec iconFile = FolderIconFile(item, UInt32(pb.dirInfo.ioDrDirID));
        if (FileSpecExists(iconFile))
            DeleteItem(iconFile);
    } else {
        SInt16 refNum = OpenResourceFile(item, fsRdWrPerm);
        if (refNum != kResFileNotOpened) {
            RemoveResourceFromFile(refNum, 'icns', kCustomIconResourceID);
            CloseResFile(refNum);
        }
    }
    // Cleared even if no icon was found, so that the flag doesn't announce one that isn't there.
    // The cast is needed because ~ works on an int.
    pb.hFileInfo.ioFlFndrInfo.fdFlags &= UInt16(~kFinderFlagHasCustomIcon);
    FileSpecSetCatInfo(item, pb);
}

// Returns a phrase for items that are neither regular files nor folders, and null for ordinary
// items and for those that can't be looked at. lstat is needed to see a symbolic link as such, not
// as what it leads to. After links, pipes and sockets, block and character devices are what
// remains.
const char* SpecialItemKind(const FileSpec& spec) {
    char path[1024];
    struct stat st {};
    if (FileRefToPath(spec, path) != noErr || lstat(path, &st) != 0)
        return nullptr;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return nullptr;
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(st.st_mode))
        return "a named pipe";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "a device";
}
