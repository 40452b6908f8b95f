#include "protocols/engine/PartialDownloads.h"

#include "CarbonCore/Folders.h"
#include "CarbonCore/MemoryManager.h"
#include "core/HandleArray.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "protocols/engine/DownloadTargets.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The journal's alias part is at most this big: anything longer is no
// journal of ours.
constexpr SInt64 kMostAliasBytes = 65536;

struct PartialDownloadEntry {
    FileSpec journal;
    ResumeInfo record;      // as read from the journal when the entry was made
    AliasHandle alias;      // of the partial file, owned by the entry
    FSIORefNum journalFork; // 0 when closed
    // The journal's reference when this run made it: it is removed through
    // it, without finding it by its name again.
    Boolean haveJournalRef;
    FSRef journalRef;
    // What this run last wrote at the start of the open journal: writing
    // the same record again is left out.
    Boolean haveWritten = false;
    ResumeInfo written{};
};

// The record as its bytes go to the disk: the reserved block is zeros.
ResumeInfo AsWritten(const ResumeInfo& record) {
    ResumeInfo copy = record;
    std::memset(copy.reserved3, 0, sizeof copy.reserved3);
    return copy;
}

std::vector<PartialDownloadEntry> gRegistry;
FileSpec gJournalFolder{};
// The folder's id, found once: a folder id stays with its path, and every
// download asks for it.
UInt32 gJournalFolderID = 0;
Boolean gHaveJournalFolder = false;
EditedFileTest gEditedFileTest = nullptr;

OSType Family(OSType type) {
    return type & 0xFFFFFF00u;
}

bool InJournalFolder(const FileSpec& file) {
    return gHaveJournalFolder && file.volume == gJournalFolder.volume && file.parent == gJournalFolderID;
}

// The partial file an entry's alias leads to.
OSStatus EntryTarget(const PartialDownloadEntry& entry, FileSpec& target) {
    return MatchAliasToFileSpec(entry.alias, target);
}

// The first entry whose alias leads to the file; -1 when none does.
SInt32 FindPartialDownloadEntry(const FileSpec& file) {
    for (size_t i = 0; i < gRegistry.size(); ++i) {
        FileSpec target;
        if (EntryTarget(gRegistry[i], target) == noErr && FileSpecsEqual(target, file))
            return SInt32(i);
    }
    return -1;
}

SInt32 FindEntryByJournal(const FileSpec& journal) {
    for (size_t i = 0; i < gRegistry.size(); ++i)
        if (FileSpecsEqual(gRegistry[i].journal, journal))
            return SInt32(i);
    return -1;
}

SInt32 FindEntryByFork(FSIORefNum fork) {
    for (size_t i = 0; i < gRegistry.size(); ++i)
        if (gRegistry[i].journalFork == fork)
            return SInt32(i);
    return -1;
}

void DisposeAliasHandle(AliasHandle& alias) {
    if (alias != nullptr)
        DisposeHandle(reinterpret_cast<Handle>(alias));
    alias = nullptr;
}

// Drops the entry and deletes its journal file. The journal folder is the
// program's own: what is at the journal's name is the journal this run made
// there, and what is at its sidecar name its sidecar; both go unlooked.
void RemovePartialDownloadEntry(SInt32 index) {
    PartialDownloadEntry& entry = gRegistry[size_t(index)];
    if (entry.journalFork != 0)
        MyFSCloseFork(entry.journalFork);
    DisposeAliasHandle(entry.alias);
    OSErr deleted = fnfErr;
    if (entry.haveJournalRef) {
        FSOwnFolderItems own;
        deleted = FSDeleteFileAndSidecar(&entry.journalRef);
    }
    if (deleted != noErr)
        DeleteItem(entry.journal);
    gRegistry.erase(gRegistry.begin() + index);
}

void ClearPartialDownloadRegistry() {
    for (PartialDownloadEntry& entry : gRegistry) {
        if (entry.journalFork != 0)
            MyFSCloseFork(entry.journalFork);
        DisposeAliasHandle(entry.alias);
    }
    gRegistry.clear();
}

// The journal's alias part: what follows the record, to the end of the fork.
OSStatus ReadJournalAlias(FSIORefNum fork, AliasHandle& alias) {
    alias = nullptr;
    SInt64 size = 0;
    OSStatus err = MyFSGetForkSize(fork, size);
    if (err != noErr)
        return err;
    const SInt64 length = size - SInt64(kResumeInfoSize);
    if (length <= 0 || length > kMostAliasBytes)
        return kResumeInfoBadErr;
    Handle bytes = NewHandle(Size(length));
    if (bytes == nullptr)
        return memFullErr;
    err = ReadForkExactly(fork, fsFromStart, kResumeInfoSize, ByteCount(length), *bytes);
    if (err != noErr) {
        DisposeHandle(bytes);
        return err;
    }
    alias = reinterpret_cast<AliasHandle>(bytes);
    return noErr;
}

// The kind and the type of the item in one look at it.
Boolean IsPartialDownloadRef(const FSRef& ref) {
    FSCatalogInfo catalog;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &catalog, nullptr, nullptr) !=
            noErr ||
        (catalog.nodeFlags & kFSNodeIsDirectoryMask) != 0)
        return false;
    FInfo info;
    std::memcpy(&info, catalog.finderInfo, sizeof info);
    return info.fdCreator == kVarnlodeCreator && IsPartialFileType(info.fdType);
}

// A journal for the file, made from the file's record; the new entry's index.
// The journal stays open for reading and writing, as the entry's. The file
// has no entry (the caller looked), so its record is the one at its end; the
// file (unless `known`, its reference already checked to be a partial
// download) is found by its name once, and the new journal is written
// through the descriptor that made it; the record is read unless
// `knownRecord` is given.
OSStatus AddPartialDownloadEntry(const FileSpec& file, SInt32& index, const FSRef* known,
                                 const ResumeInfo* knownRecord) {
    index = -1;
    if (InJournalFolder(file))
        return kInJournalFolderErr;
    if (IsPartialDownloadBusy(file))
        return kPartialDownloadBusyErr;
    if (!gHaveJournalFolder)
        return fnfErr;
    FSRef fileRef;
    if (known != nullptr)
        fileRef = *known;
    else if (FileSpecToFSRef(file, fileRef) != noErr || !IsPartialDownloadRef(fileRef))
        return kNotPartialDownloadErr;
    ResumeInfo record;
    OSStatus err = noErr;
    if (known != nullptr && knownRecord != nullptr)
        record = *knownRecord;
    else
        err = ReadResumeInfoFromFile(fileRef, record);
    if (err != noErr)
        return err;
    FileSpec journal;
    journal.volume = gJournalFolder.volume;
    journal.parent = gJournalFolderID;
    CopyHFSUniStr(file.name, journal.name);
    FSRef journalRef;
    FSIORefNum fork = 0;
    Boolean named = false;
    {
        // A journal lives as long as its download, and the record in it is
        // not synced either: its type need not wait for the disk. It stays
        // open through the descriptor that made it. The journal folder is
        // the program's own: nothing in it is looked at before the journal
        // and its sidecar take their names.
        FSUnsyncedSidecars passing;
        FSOwnFolderItems own;
        err =
            CreateUniqueFileOpen(journal, kVarnlodeCreator, PartialFileType(0), fsRdWrPerm, journalRef, fork);
        named = err == noErr;
    }
    AliasHandle alias = nullptr;
    // A file the caller has just looked at is not looked at again for its
    // alias.
    if (err == noErr)
        err = known != nullptr ? FSNewAliasOfLookedAtFile(&fileRef, &alias)
                               : FSNewAlias(nullptr, &fileRef, &alias);
    if (err != noErr && fork != 0)
        MyFSCloseFork(fork);
    if (err == noErr) {
        // The record and the alias after it, in one write.
        err = WriteResumeInfoAndTail(fork, record, 0, *alias,
                                     ByteCount(GetHandleSize(reinterpret_cast<Handle>(alias))));
        if (err != noErr)
            MyFSCloseFork(fork);
    }
    if (err != noErr) {
        DisposeAliasHandle(alias);
        if (named)
            DeleteItem(journal);
        return err;
    }
    gRegistry.push_back({journal, record, alias, fork, true, journalRef, true, AsWritten(record)});
    index = SInt32(gRegistry.size() - 1);
    return noErr;
}

// The record a journal holds now (the last checkpoint), else the entry's.
void CurrentJournalRecord(const PartialDownloadEntry& entry, ResumeInfo& record) {
    if (entry.journalFork != 0 && ReadResumeInfo(entry.journalFork, record, 0) == noErr)
        return;
    FSIORefNum fork = 0;
    if (OpenDataFork(entry.journal, fsRdPerm, fork) == noErr) {
        const OSStatus err = ReadResumeInfo(fork, record, 0);
        MyFSCloseFork(fork);
        if (err == noErr)
            return;
    }
    record = entry.record;
}

} // namespace

Boolean IsPartialFileType(OSType type) {
    const UInt8 digit = UInt8(type & 0xFF);
    return (Family(type) == (PartialFileType(0) & 0xFFFFFF00u) || Family(type) == ('Pel0' & 0xFFFFFF00u)) &&
           digit >= '0' && digit <= '9';
}

OSType PartialFileType(SInt32 step) {
    if (step < 0 || step > 9)
        step = 0;
    return OSType('bzy0' + step);
}

OSType PartialFileTypeWithPrefix(OSType type, Boolean current) {
    return ((current ? 'bzy0' : 'Pel0') & 0xFFFFFF00u) | (type & 0xFF);
}

Boolean IsPartialDownloadFile(const FileSpec& file) {
    FSRef ref;
    return FileSpecToFSRef(file, ref) == noErr && IsPartialDownloadRef(ref);
}

void SetEditedFileTest(EditedFileTest test) {
    gEditedFileTest = test;
}

Boolean HasPartialDownloadEntry(const FileSpec& file) {
    return FindPartialDownloadEntry(file) >= 0;
}

Boolean IsPartialDownloadBusy(const FileSpec& file) {
    const SInt32 index = FindPartialDownloadEntry(file);
    if (index >= 0)
        return gRegistry[size_t(index)].journalFork != 0;
    return gEditedFileTest != nullptr && gEditedFileTest(file);
}

OSStatus LocatePartialDownload(const FileSpec& file, FileSpec& located, ResumeInfo& record) {
    located = file;
    if (!IsPartialDownloadFile(file))
        return kNotPartialDownloadErr;
    SInt32 index = -1;
    if (InJournalFolder(file)) {
        // A journal opened by itself stands for the download it belongs to.
        index = FindEntryByJournal(file);
        if (index < 0 || EntryTarget(gRegistry[size_t(index)], located) != noErr)
            return kNotPartialDownloadErr;
    } else {
        index = FindPartialDownloadEntry(file);
    }
    // A file with a journal was being written when its download last ran
    // and never finished (the program ended first): its tail is received
    // data, which may well look like a record (a partial download of a
    // partial download), so the journal's record counts.
    if (index >= 0) {
        CurrentJournalRecord(gRegistry[size_t(index)], record);
        return noErr;
    }
    return ReadResumeInfoFromFile(located, record);
}

OSStatus ReadPartialDownloadInfo(const FileSpec& file, FileSpec& located, SafeString& url,
                                 UInt8& transferMode, UInt8& operation) {
    located = file;
    url.Assign(std::string_view());
    if (IsPartialDownloadBusy(file))
        return kPartialDownloadBusyErr;
    ResumeInfo record;
    OSStatus err = LocatePartialDownload(file, located, record);
    if (err != noErr)
        return err;
    GetResumeInfoURL(record, url);
    transferMode = record.transferMode;
    operation = record.operation;
    return noErr;
}

OSStatus OpenPartialDownloadJournal(const FileSpec& file, FSIORefNum& journal, ResumeInfo* record,
                                    const FSRef* partialFile, const ResumeInfo* fileRecord) {
    journal = 0;
    SInt32 index = FindPartialDownloadEntry(file);
    if (index < 0) {
        // A new journal is open already, and holds the entry's record.
        OSStatus err = AddPartialDownloadEntry(file, index, partialFile, fileRecord);
        if (err == noErr) {
            journal = gRegistry[size_t(index)].journalFork;
            if (record != nullptr)
                *record = gRegistry[size_t(index)].record;
        }
        return err;
    }
    PartialDownloadEntry& entry = gRegistry[size_t(index)];
    if (entry.journalFork != 0)
        return kNotPartialDownloadErr;
    FSIORefNum fork = 0;
    OSStatus err = OpenDataFork(entry.journal, fsRdWrPerm, fork);
    entry.journalFork = err == noErr ? fork : 0;
    entry.haveWritten = false;
    journal = entry.journalFork;
    if (err == noErr && record != nullptr)
        err = ReadResumeInfo(fork, *record, 0);
    return err;
}

OSStatus WriteJournalResumeInfo(FSIORefNum journal, const ResumeInfo& record) {
    if (journal == 0)
        return kNotPartialDownloadErr;
    const SInt32 index = FindEntryByFork(journal);
    const ResumeInfo bytes = AsWritten(record);
    if (index >= 0) {
        PartialDownloadEntry& entry = gRegistry[size_t(index)];
        if (entry.haveWritten && std::memcmp(&entry.written, &bytes, sizeof bytes) == 0)
            return noErr;
        entry.haveWritten = false;
    }
    const OSStatus err = WriteResumeInfo(journal, record, 0);
    if (index >= 0 && err == noErr) {
        gRegistry[size_t(index)].haveWritten = true;
        gRegistry[size_t(index)].written = bytes;
    }
    return err;
}

OSStatus ReadJournalResumeInfo(FSIORefNum journal, ResumeInfo& record) {
    if (journal == 0)
        return kNotPartialDownloadErr;
    return ReadResumeInfo(journal, record, 0);
}

void ClosePartialFile(FSIORefNum& journal) {
    if (journal == 0)
        return;
    const SInt32 index = FindEntryByFork(journal);
    journal = 0;
    if (index < 0)
        return;
    RemovePartialDownloadEntry(index);
}

void FinishPartialDownloadFile(FSIORefNum& journal, const FileSpec& file, const ResumeInfo& record,
                               SInt64& end, SInt64& resourceLength) {
    if (journal == 0)
        return;
    FSIORefNum fork = 0;
    if (OpenDataFork(file, fsRdWrPerm, fork) == noErr) {
        end = record.dataLength + SInt64(kResumeInfoSize);
        resourceLength = record.resourceLength;
        // What came after the journal's last checkpoint is cut off: the
        // record describes the file as it was then, and a resumed download
        // fetches the rest again.
        WriteResumeInfo(fork, record, record.dataLength);
        MyFSSetForkSize(fork, end);
        MyFSCloseFork(fork);
    }
    ClosePartialFile(journal);
}

void KeepOrDeletePartialDownload(const FileSpec& item) {
    if (!IsPartialDownloadFile(item)) {
        Boolean isFolder = false, isEmpty = false;
        if (IsFolder(item, isFolder) == noErr && isFolder && IsFolderEmpty(item, isEmpty) == noErr && isEmpty)
            DeleteItem(item);
        return;
    }
    // A file that cannot even be opened is of no use for a resume. It is
    // closed again before it is finished: the file system takes one writer.
    FSIORefNum fork = 0;
    if (OpenDataFork(item, fsRdWrPerm, fork) != noErr) {
        DeletePartialDownload(item);
        return;
    }
    MyFSCloseFork(fork);
    Boolean keep = false;
    FSIORefNum journal = 0;
    if (OpenPartialDownloadJournal(item, journal) == noErr) {
        ResumeInfo record;
        if (ReadJournalResumeInfo(journal, record) != noErr) {
            ClosePartialFile(journal);
        } else {
            keep = record.serverOffset > kKeepPartialDownloadAbove;
            SInt64 end = 0, resourceLength = 0;
            FinishPartialDownloadFile(journal, item, record, end, resourceLength);
        }
    }
    if (!keep)
        DeletePartialDownload(item);
}

void ForgetPartialDownload(const FileSpec& file) {
    const SInt32 index = FindPartialDownloadEntry(file);
    if (index >= 0)
        RemovePartialDownloadEntry(index);
}

void DeletePartialDownload(const FileSpec& file) {
    ForgetPartialDownload(file);
    DeleteItem(file);
}

OSStatus RebuildPartialDownloadRegistry() {
    ClearPartialDownloadRegistry();
    if (!gHaveJournalFolder)
        return fnfErr;
    HandleArray items = nullptr;
    OSStatus err =
        ListFolder(gJournalFolder.volume, gJournalFolderID, kListAny, kListAny, kListAny, kListAny, items);
    if (err != noErr)
        return err;
    const UInt32 count = HandleArrayCount(items);
    for (UInt32 i = 1; i <= count; ++i) {
        FolderEntry item;
        HandleArrayGet(items, i, &item);
        // The folder is the program's own: what is not a journal goes.
        bool keep = !item.isFolder && !item.isAlias && item.creator == kVarnlodeCreator &&
                    IsPartialFileType(item.type);
        ResumeInfo record;
        AliasHandle alias = nullptr;
        if (keep) {
            FSIORefNum fork = 0;
            keep = OpenDataFork(item.spec, fsRdPerm, fork) == noErr;
            if (keep) {
                keep = ReadResumeInfo(fork, record, 0) == noErr && ReadJournalAlias(fork, alias) == noErr;
                MyFSCloseFork(fork);
            }
        }
        if (keep) {
            FileSpec target;
            const OSStatus resolved = MatchAliasToFileSpec(alias, target);
            // A partial file on a volume that is not there now may come back.
            if (resolved != nsvErr)
                keep = resolved == noErr && IsPartialDownloadFile(target);
        }
        if (keep) {
            gRegistry.push_back({item.spec, record, alias, 0, false, FSRef{}});
        } else {
            DisposeAliasHandle(alias);
            DeleteItem(item.spec);
        }
    }
    DisposeHandleArray(items);
    return noErr;
}

UInt32 CountPartialDownloadJournals() {
    return UInt32(gRegistry.size());
}

OSStatus FindJournalFolder(FileSpec& folder) {
    OSStatus err = FindFolderFileSpec(kUserDomain, 'ATmp', true, folder);
    if (err != noErr)
        err = FindFolderFileSpec(kUserDomain, 'ETmp', true, folder);
    return err;
}

OSStatus PartialDownloadsStartup(SInt32& componentCode) {
    componentCode = kPartialDownloadsComponentCode;
    ResetFilesInProgress();
    OSStatus err = FindJournalFolder(gJournalFolder);
    if (err == noErr)
        err = GetFolderDirID(gJournalFolder, gJournalFolderID);
    gHaveJournalFolder = err == noErr;
    if (err != noErr)
        return err;
    RebuildPartialDownloadRegistry();
    return noErr;
}

void PartialDownloadsShutdown() {
    RebuildPartialDownloadRegistry();
    ClearPartialDownloadRegistry();
    // Only an empty folder goes: journals of downloads that never finished
    // (the program ended during them) stay for the next start.
    if (gHaveJournalFolder) {
        Boolean isEmpty = false;
        if (IsFolderEmpty(gJournalFolder, isEmpty) == noErr && isEmpty)
            DeleteItem(gJournalFolder);
    }
    gHaveJournalFolder = false;
    ResetFilesInProgress();
}

void RegisterPartialDownloadsStartup() {
    RegisterStartupShutdown(PartialDownloadsStartup, PartialDownloadsShutdown);
}
