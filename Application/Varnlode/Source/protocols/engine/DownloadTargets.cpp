#include "protocols/engine/DownloadTargets.h"

#include "CarbonCore/FileManagerNames.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFTimeZone.h"
#include "CoreFoundation/UTCUtilities.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolSession.h"
#include "protocols/engine/ResumeInfo.h"
#include "protocols/engine/TransferPreferences.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

Boolean HoldDownloadsFlag = false;

namespace {

// The file's identity survives renames: its volume and file id.
struct FileInProgress {
    SInt16 volume;
    Boolean hold; // made for a drag to the desktop; holds the workers back
    UInt32 fileID;
    // A file made here: its name and the record made for it, for the first
    // request that takes it up.
    Boolean haveMade;
    // A download's file made empty, of no type: the record is only here.
    Boolean bare;
    FileSpec file;
    // The reference the file was entered with (for a file made here, the
    // one it was made with).
    FSRef made;
    ResumeInfo record;
};

std::vector<FileInProgress> gFilesInProgress;

// The desktop's mark of a file being written: 0x4F3AFDB0 seconds since 1904,
// read as local time. The zone is looked up once for the process, as the C
// library's local time is: finding it reads the system's zone file, for
// every file downloaded otherwise.
CFAbsoluteTime BusyFileDate() {
    static const CFAbsoluteTime busy = [] {
        const CFAbsoluteTime local = CFAbsoluteTime(0x4F3AFDB0u) - kCFAbsoluteTimeIntervalSince1904;
        CFTimeZoneRef zone = CFTimeZoneCopyDefault();
        const CFTimeInterval offset = zone != nullptr ? CFTimeZoneGetSecondsFromGMT(zone, local) : 0;
        if (zone != nullptr)
            CFRelease(zone);
        return local - offset;
    }();
    return busy;
}

// The existing target item (`ref`) itself when it is a file or the folder
// of the item's own name; else the item's name inside that folder.
OSStatus SettleExisting(const HFSUniStr255& name, const FSRef& ref, FileSpec& target) {
    FSCatalogInfo info;
    OSStatus err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoNodeID, &info, nullptr, nullptr);
    if (err != noErr || (info.nodeFlags & kFSNodeIsDirectoryMask) == 0 || HFSUniStrsEqual(target.name, name))
        return err;
    const SInt16 volume = target.volume;
    return MakeFileSpecWithUniName(volume, info.nodeID, name, target);
}

// The item in the folder under the name, and its reference when it exists.
OSStatus NameItem(SInt16 volume, UInt32 folderID, const HFSUniStr255& name, FileSpec& item, FSRef& ref) {
    item.volume = volume;
    item.parent = folderID;
    CopyHFSUniStr(name, item.name);
    return FileSpecToFSRef(item, ref);
}

// The existing item `itemName` in the folder itself when it is a file or
// the folder of the name `name`; else the item `name` inside that folder,
// found from the one look that told it is a folder. `found` tells that the
// item `itemName` exists. Without `lookInside` the item `name` inside the
// folder is not looked for: `unlooked` then tells that `target` names it.
OSStatus NameTarget(SInt16 volume, UInt32 folderID, const HFSUniStr255& itemName, const HFSUniStr255& name,
                    FileSpec& target, Boolean& found, Boolean lookInside, Boolean& unlooked) {
    unlooked = false;
    FSRef ref;
    if (folderID == fsRtParID) {
        const OSStatus err = NameItem(volume, folderID, itemName, target, ref);
        found = err == noErr;
        return found ? SettleExisting(name, ref, target) : err;
    }
    target.volume = volume;
    target.parent = folderID;
    CopyHFSUniStr(itemName, target.name);
    FSRef inner;
    UInt32 inside = 0;
    OSErr innerErr = fnfErr;
    const Boolean itself = HFSUniStrsEqual(itemName, name);
    const Boolean look = lookInside && !itself;
    const OSErr err = FSMakeFSRefInFolderAndInside(volume, folderID, itemName.length, itemName.unicode, &ref,
                                                   &inside, look ? name.length : 0,
                                                   look ? name.unicode : nullptr, &inner, &innerErr);
    found = err == noErr;
    if (err != noErr || inside == 0 || itself)
        return err;
    target.parent = inside;
    CopyHFSUniStr(name, target.name);
    unlooked = !look;
    return innerErr;
}

// `err` and `fileID`: the file's id as FSCreateFileID gave it.
void EnterFileInProgress(OSErr err, UInt32 fileID, const FileSpec& file, const FSRef& ref, Boolean hold,
                         const ResumeInfo* made = nullptr, Boolean bare = false) {
    if (err != noErr && err != fidExists)
        return;
    FileInProgress entry{file.volume, hold, fileID, made != nullptr, bare, file, ref, {}};
    if (made != nullptr)
        entry.record = *made;
    gFilesInProgress.push_back(entry);
    if (hold)
        HoldDownloadsFlag = true;
}

} // namespace

void RegisterFileInProgress(const FileSpec& file, Boolean hold) {
    FSRef ref;
    if (FileSpecToFSRef(file, ref) != noErr)
        return;
    UInt32 fileID = 0;
    const OSErr err = FSCreateFileID(&ref, &fileID);
    EnterFileInProgress(err, fileID, file, ref, hold);
}

namespace {

SInt32 FindFileIDInProgress(SInt16 volume, UInt32 fileID) {
    for (size_t i = 0; i < gFilesInProgress.size(); ++i)
        if (gFilesInProgress[i].volume == volume && gFilesInProgress[i].fileID == fileID)
            return SInt32(i);
    return -1;
}

} // namespace

SInt32 FindFileInProgress(const FileSpec& file) {
    UInt32 fileID = 0;
    if (CreateFileID(file, fileID) != noErr)
        return -1;
    return FindFileIDInProgress(file.volume, fileID);
}

void UnregisterPartialFile(const FileSpec& file, const FSRef* known) {
    // The entry made with the very reference the caller kept is the one of
    // its file: a reference names the file it was made for, whatever its
    // name is now, so the file need not be looked at for its id.
    if (known != nullptr)
        for (size_t i = 0; i < gFilesInProgress.size(); ++i)
            if (gFilesInProgress[i].volume == file.volume &&
                std::memcmp(&gFilesInProgress[i].made, known, sizeof *known) == 0) {
                gFilesInProgress.erase(gFilesInProgress.begin() + SInt32(i));
                return;
            }
    UInt32 fileID = 0;
    const OSErr made = known != nullptr ? FSCreateFileID(known, &fileID) : OSErr(fnfErr);
    const SInt32 index = made == noErr || made == fidExists ? FindFileIDInProgress(file.volume, fileID)
                                                            : FindFileInProgress(file);
    if (index >= 0)
        gFilesInProgress.erase(gFilesInProgress.begin() + index);
}

void ReleaseHeldFilesInProgress() {
    gFilesInProgress.erase(std::remove_if(gFilesInProgress.begin(), gFilesInProgress.end(),
                                          [](const FileInProgress& f) { return f.hold; }),
                           gFilesInProgress.end());
    HoldDownloadsFlag = false;
    // Workers wait for the flag to clear.
    WakeCooperativeThreads();
}

namespace {

const FileInProgress* MadeEntry(const FileSpec& file) {
    for (const FileInProgress& entry : gFilesInProgress)
        if (entry.haveMade && FileSpecsEqual(entry.file, file))
            return &entry;
    return nullptr;
}

} // namespace

Boolean MadeTargetRef(const FileSpec& file, FSRef& ref) {
    const FileInProgress* entry = MadeEntry(file);
    if (entry != nullptr)
        ref = entry->made;
    return entry != nullptr;
}

void GiveUpUnstartedDownloadTarget(const FileSpec& file) {
    FSRef made, now;
    const FileInProgress* entry = MadeEntry(file);
    if (entry != nullptr)
        made = entry->made;
    // A bare file made here is still the one made when it holds nothing.
    LocalItemInfo info{};
    const Boolean ours = entry != nullptr && FileSpecToFSRef(file, now) == noErr &&
                         std::memcmp(&made, &now, sizeof made) == 0 &&
                         (entry->bare ? GetLocalItemInfo(file, info) == noErr && !info.isFolder &&
                                            info.dataSize == 0 && info.type == 0
                                      : IsPartialDownloadFile(file));
    UnregisterPartialFile(file, ours ? &made : nullptr);
    if (ours)
        DeletePartialDownload(file);
}

Boolean TakeMadeTargetRecord(const FSRef& ref, UInt64 dataSize, const UTCDateTime& modified,
                             ResumeInfo& record, Boolean* bare) {
    // The file as it was made: nothing but its record (a bare one: nothing
    // at all), and the busy date.
    const UInt64 busy = UInt64(BusyFileDate() + kCFAbsoluteTimeIntervalSince1904);
    const UInt64 seconds = (UInt64(modified.highSeconds) << 32) | modified.lowSeconds;
    for (FileInProgress& entry : gFilesInProgress) {
        if (!entry.haveMade || std::memcmp(&entry.made, &ref, sizeof ref) != 0)
            continue;
        entry.haveMade = false;
        if (bare != nullptr)
            *bare = entry.bare;
        if (dataSize != (entry.bare ? 0 : kResumeInfoSize) || seconds != busy)
            return false;
        record = entry.record;
        return true;
    }
    return false;
}

UInt32 CountFilesInProgress() {
    return UInt32(gFilesInProgress.size());
}

void ResetFilesInProgress() {
    gFilesInProgress.clear();
    HoldDownloadsFlag = false;
}

namespace {

// ResolveDownloadTarget; without `lookInside` a name inside the given folder
// is not looked for (`unlooked` tells so).
OSStatus ResolveTarget(const HFSUniStr255& itemName, const FileSpec* given, FileSpec& target,
                       Boolean lookInside, Boolean& unlooked) {
    unlooked = false;
    HFSUniStr255 name;
    CopyHFSUniStr(itemName, name);
    ReplaceColonsInHFSUniStr(name);
    if (given != nullptr) {
        // `given` may be `target` itself.
        const FileSpec place = *given;
        Boolean found = false;
        const OSStatus err =
            NameTarget(place.volume, place.parent, place.name, name, target, found, lookInside, unlooked);
        if (found || err == fnfErr)
            return err;
    }
    FSRef ref;
    FileSpec folder;
    OSStatus err = GetDownloadsFolder(folder);
    UInt32 dirID = 0;
    if (err == noErr)
        err = GetFolderDirID(folder, dirID);
    if (err != noErr)
        return err;
    err = NameItem(folder.volume, dirID, name, target, ref);
    return err == noErr ? SettleExisting(name, ref, target) : err;
}

// A download's bare target that never got a byte (a crash before its
// transfer began left it): empty, of no type, dated as being written. It
// takes the download again rather than stay beside a copy.
Boolean IsLeftBareTarget(const LocalItemInfo& info) {
    return !info.isFolder && info.dataSize == 0 && info.resourceSize == 0 && info.type == 0 &&
           info.creator == 0 && std::fabs(info.modificationDate - BusyFileDate()) < 1;
}

// A name in ASCII has no other spelling on disk: a look for it finds no
// item under another normal form of the name.
Boolean HasOneSpelling(const HFSUniStr255& name) {
    return std::all_of(name.unicode, name.unicode + name.length, [](UniChar c) { return c < 0x80; });
}

} // namespace

OSStatus ResolveDownloadTarget(const HFSUniStr255& itemName, const FileSpec* given, FileSpec& target) {
    Boolean unlooked = false;
    return ResolveTarget(itemName, given, target, true, unlooked);
}

Boolean CanReuseDownloadTarget(const FileSpec& target, Boolean folderWanted, SInt32 operation) {
    LocalItemInfo info{};
    if (GetLocalItemInfo(target, info) != noErr || FindFileInProgress(target) >= 0)
        return false;
    if (folderWanted)
        return info.isFolder && info.itemCount == 0;
    if (operation == 3)
        return !info.isFolder && info.dataSize == 0 && info.resourceSize == 0 && info.type == 'TEXT';
    if (IsLeftBareTarget(info))
        return true;
    FileSpec located;
    ResumeInfo record;
    return IsPartialDownloadFile(target) && !IsPartialDownloadBusy(target) &&
           LocatePartialDownload(target, located, record) == noErr;
}

namespace {

// The file made under the target's name, or with `anyFreeName` under a free
// variant of it when that is taken. With `bareAllowed`, a download's file
// (not one made for a drag, which the desktop shows as a partial download)
// is made empty and of no type: with no byte come there is nothing to
// resume, and the session makes it a partial-download file before its first
// byte when it is worth keeping. Any other is a partial-download file
// holding its fresh record.
OSStatus MakeTargetFile(const SafeString& url, SInt32 transferMode, SInt32 operation, Boolean hold,
                        Boolean anyFreeName, Boolean bareAllowed, FileSpec& target) {
    // The record is written and the busy date set through the descriptor
    // that made the file, which is then closed: the file is not found by its
    // name again. A bare file has its busy date from the moment it has its
    // name, so that a run killed while making it leaves nothing the next run
    // could take for a user's empty file.
    const Boolean bare = bareAllowed && operation == kOpRetrieve && !hold;
    const OSType creator = bare ? 0 : kVarnlodeCreator;
    const OSType type = bare ? 0 : PartialFileType(0);
    UTCDateTime busy{};
    const UTCDateTime* dated =
        bare && UCConvertCFAbsoluteTimeToUTCDateTime(BusyFileDate(), &busy) == noErr ? &busy : nullptr;
    FSRef ref;
    FSIORefNum fork = 0;
    OSStatus status;
    {
        // The partial type lasts only while the file is written: the type
        // the download ends with is the one synced to the disk.
        FSUnsyncedSidecars passing;
        status = anyFreeName ? CreateUniqueFileOpen(target, creator, type, fsWrPerm, ref, fork, dated)
                             : CreateFileOpen(target, creator, type, fsWrPerm, ref, fork, dated);
    }
    if (status != noErr)
        return status;
    ResumeInfo record;
    FillResumeInfo(record, url, UInt8(transferMode), UInt8(operation));
    // After the record: its write dates the file too.
    if (!bare)
        status = WriteResumeInfo(fork, record, 0);
    if (status == noErr && dated == nullptr)
        SetForkContentModDate(fork, BusyFileDate());
    UInt32 fileID = 0;
    const OSErr identified = FSCreateForkFileID(fork, &fileID);
    const OSStatus closed = MyFSCloseFork(fork);
    if (status == noErr)
        status = closed;
    if (status != noErr) {
        DeleteItem(target);
        return status;
    }
    EnterFileInProgress(identified, fileID, target, ref, hold, &record, bare);
    return noErr;
}

} // namespace

namespace {

OSStatus CreateTarget(OSStatus status, Boolean folderWanted, const SafeString& url, SInt32 transferMode,
                      SInt32 operation, Boolean hold, Boolean bareAllowed, FileSpec& target) {
    if (status == fnfErr && folderWanted) {
        UInt32 dirID = 0;
        status = CreateUniqueFolder(target, dirID);
    } else if (status == fnfErr) {
        return MakeTargetFile(url, transferMode, operation, hold, true, bareAllowed, target);
    }
    if (status == noErr && !folderWanted && operation == kOpRetrieve) {
        // A bare target left without a byte is taken up as one made now: its
        // fresh record waits here, as for a file made bare, so that the
        // session makes it a journalled partial download when it is worth
        // keeping (a drag's too).
        LocalItemInfo info{};
        FSRef ref;
        UInt32 fileID = 0;
        if (GetLocalItemInfo(target, info) == noErr && IsLeftBareTarget(info) &&
            FileSpecToFSRef(target, ref) == noErr) {
            ResumeInfo record;
            FillResumeInfo(record, url, UInt8(transferMode), UInt8(operation));
            const OSErr identified = FSCreateFileID(&ref, &fileID);
            EnterFileInProgress(identified, fileID, target, ref, hold, &record, true);
            return status;
        }
    }
    if (status == noErr)
        RegisterFileInProgress(target, hold);
    return status;
}

} // namespace

OSStatus CreateDownloadTarget(OSStatus status, Boolean folderWanted, const SafeString& url,
                              SInt32 transferMode, SInt32 operation, Boolean hold, FileSpec& target) {
    return CreateTarget(status, folderWanted, url, transferMode, operation, hold, true, target);
}

OSStatus PrepareDownloadFile(FileSpec& target, const HFSUniStr255& name, Boolean folderWanted,
                             const FileSpec* given, const SafeString& url, SInt32 transferMode,
                             SInt32 operation) {
    // The folder the target is found in is where it is made: it is looked
    // at once for both.
    FSKeptFolderLook folderLook;
    Boolean unlooked = false;
    OSStatus status = ResolveTarget(name, given, target, folderWanted || !HasOneSpelling(name), unlooked);
    if (unlooked) {
        // A free name in the folder is taken by making the file under it: the
        // exclusive create tells what a look for the name would, in the same
        // call. A name that is taken, or a file that could not be made (which
        // leaves the folder as it was), is decided as after that look.
        if (MakeTargetFile(url, transferMode, operation, false, false, false, target) == noErr)
            return noErr;
        FSRef ref;
        status = FileSpecToFSRef(target, ref);
    }
    // An existing item that cannot take the transfer stays as it is: a new
    // one is made beside it under a free name.
    if (status == noErr && !CanReuseDownloadTarget(target, folderWanted, operation))
        status = fnfErr;
    return CreateTarget(status, folderWanted, String2502(url), transferMode, operation, false, false, target);
}
