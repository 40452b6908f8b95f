// What a decision does with one entry: download, upload, keep, the two
// conflict actions that keep the losing version under a free ".bak" name,
// the deletions (made after the walk, all or none), and the refresh of the
// server's own values of the files uploaded in a folder.
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/MyDescriptors.h"
#include "core/MyNumberTexts.h"
#include "model/LocalItems.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyAlerts.h"
#include "transfers/MirrorReports.h"
#include "transfers/MirrorRun.h"
#include "transfers/RecursiveListings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kRefreshAtMost = 300;
constexpr double kRefreshAtLeast = 3600;
// A run that would delete more than half of a side's items, and at least
// this many, asks first.
constexpr UInt64 kDeletionsThatAsk = 10;
// The "Delete" button of the question; any other answer (the alert could
// not be shown included) deletes nothing.
constexpr SInt16 kDeleteAnswer = 3;

void WriteField(std::FILE* f, const void* bytes, UInt16 length) {
    const UInt8 size[2] = {UInt8(length >> 8), UInt8(length)};
    std::fwrite(size, 1, 2, f);
    std::fwrite(bytes, 1, length, f);
}

Boolean ReadField(std::FILE* f, SafeString& s) {
    UInt8 size[2];
    if (std::fread(size, 1, 2, f) != 2)
        return false;
    const UInt16 length = UInt16((size[0] << 8) | size[1]);
    std::string bytes(length, '\0');
    if (std::fread(bytes.data(), 1, length, f) != length)
        return false;
    s.Assign(bytes);
    return true;
}

// Items inside a local folder, links not followed.
UInt64 CountLocalTree(const FileSpec& folder) {
    char path[1024];
    if (FileRefToPath(folder, path) != noErr)
        return 0;
    UInt64 n = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator
             at(path, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && at != end; at.increment(error))
        if (at->path().filename().string().rfind("._", 0) != 0)
            ++n;
    return n;
}

} // namespace

void MakeBackupName(HFSUniStr255& name) {
    if (name.length > 251) {
        const SInt32 dot = HFSUniStrLastPos('.', name);
        if (dot > 246)
            name.length = UInt16(dot - 1);
        if (name.length > 251)
            name.length = 251;
    }
    HFSUniStr255 out;
    AppendStringToHFSUniStr(name, String255(".bak"), out);
    name = out;
}

String255 MirrorRun::FreeRemoteName(const SafeString& base) {
    HFSUniStr255 asked, variant;
    StringToHFSUniStr(base, asked);
    for (UInt32 n = 0; n <= kMaxUniqueNameTries; ++n) {
        variant = asked;
        if (n > 0)
            MakeUniqueNameVariant(asked, n, variant);
        const String255 name = HFSUniStrToString(variant);
        if (!remote.Contains(name) && takenRemoteNames.count(name.Str()) == 0) {
            takenRemoteNames.insert(name.Str());
            return name;
        }
    }
    return String255(base);
}

// --- Downloads ----------------------------------------------------------------

// In a dry run a folder the run would make is still walked, its missing
// side empty.
void QueueDryRunFolder(MirrorRun& run, UInt8 missing) {
    if (!run.dryRun || !(run.localEntry == nullptr || run.remoteEntry == nullptr))
        return;
    String2502 path;
    path.Assign(&missing, 1);
    path.Append(run.entryPartialPath);
    KeepFirstError(run.w.status, run.queue->Add(path));
}

void MirrorRun::MirrorDownload() {
    if (dryRun) {
        if (remoteEntry->isFolder)
            QueueDryRunFolder(*this, kDryRunLocalMissing);
        return;
    }
    const MirrorFileEntry& r = *remoteEntry;
    const Boolean replacing = localEntry != nullptr;
    FileSpec target = w.localFile;
    if (r.isFolder) {
        // A local file of the folder's name goes to the trash first (it can
        // be had back from there).
        if (replacing)
            MoveToTrash(w.localFile);
        HFSUniStr255 name = w.localFile.name;
        UInt32 made = 0;
        KeepFirstError(w.status, tree.MakeFolder(localFolderID, entryPartialPath, name, made));
        if (w.status == noErr) {
            FileSpec folder = w.localFile;
            folder.name = name;
            PostLocalItemCreated(folder);
        }
        if (w.status == noErr && !HFSUniStrsEqual(name, w.localFile.name)) {
            // A name taken meanwhile: the folder would be mirrored under
            // another name; leave it to the next run.
            w.status = dupFNErr;
        }
        KeepFirstError(w.status, queue->Add(entryPartialPath));
    } else {
        // The new version comes down beside the old one (under a free
        // variant of its name) and takes its name only once it is whole.
        OSStatus err = tree.MakeFile(target);
        if (err != noErr) {
            w.status = err;
            return;
        }
        w.localFile = target;
        if (!w.SetItemPath(entryRemotePath)) {
            tree.ReleaseFile(target);
            tree.RemoveFile(target);
            return;
        }
        w.currentFileBytes = r.dataSize;
        w.MarkProgressFinished();
        w.DecodeDownload(protocol);
        tree.ReleaseFile(target);
        if (w.status == noErr)
            w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
        if (w.status != noErr) {
            tree.RemoveFile(target);
            return;
        }
        HFSUniStr255 wanted;
        StringToHFSUniStr(entryName, wanted);
        if (!HFSUniStrsEqual(target.name, wanted)) {
            FileSpec old;
            MakeFileSpecWithUniName(localFolder.volume, localFolderID, wanted, old);
            MoveToTrash(old);
            err = tree.RenameFile(target, wanted);
            if (err != noErr) {
                tree.RemoveFile(target);
                w.status = err;
                return;
            }
            target.name = wanted;
        }
        w.localFile = target;
        PostLocalItemCreated(target);
    }
    if (w.status == noErr) {
        SInt64 position = 0;
        KeepFirstError(w.status, fresh->WriteLocalItem(w.localFile, r, position));
    }
}

// --- Uploads --------------------------------------------------------------------

void MirrorRun::ReplaceRemoteByUpload(Boolean makeFolder) {
    const String2502 finalURL(w.url);
    String2502 temporaryName(entryName);
    temporaryName.Append(".upload.bak");
    const String255 free = FreeRemoteName(temporaryName);
    String2502 temporaryPath;
    JoinEncodedPathComponent(remoteFolder, free, temporaryPath);
    // A path the URL cannot hold would leave the upload aimed at the old
    // version itself, which the next step removes.
    if (!w.SetItemPath(temporaryPath))
        return;
    if (makeFolder) {
        w.MakeFolder(protocol, false);
    } else {
        w.MarkProgressFinished();
        w.status = noErr;
        w.EncodeAndStore(protocol, 2);
        if (w.status == noErr)
            w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
    }
    if (w.status != noErr)
        return;
    // Only now is the old version removed, and the new one takes its name.
    w.url = finalURL;
    if (remoteEntry->isFolder)
        w.RemoveItems(protocol, false);
    else
        w.RemoveItem(protocol);
    if (w.status != noErr)
        return;
    if (w.SetItemPath(temporaryPath)) {
        w.newName = entryName;
        w.RenameItem(protocol);
    }
    w.url = finalURL;
}

void MirrorRun::MirrorUpload() {
    if (dryRun) {
        if (localEntry->isFolder)
            QueueDryRunFolder(*this, kDryRunRemoteMissing);
        return;
    }
    const MirrorFileEntry& l = *localEntry;
    const Boolean replacing = remoteEntry != nullptr;
    if (l.isFolder) {
        if (replacing)
            ReplaceRemoteByUpload(true);
        else
            w.MakeFolder(protocol, false);
        if (w.status == noErr)
            KeepFirstError(w.status, queue->Add(entryPartialPath));
    } else {
        const Boolean separate =
            replacing && (remoteEntry->isFolder || GetPrefBoolean(plainURL, String255("MirrorDeleteFiles")));
        if (separate) {
            ReplaceRemoteByUpload(false);
        } else {
            w.MarkProgressFinished();
            w.status = noErr;
            w.currentFileBytes = l.dataSize;
            w.EncodeAndStore(protocol, 2);
            if (w.status == noErr)
                w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
        }
    }
    if (w.status == noErr) {
        // Until the server's own values are listed, the local ones stand
        // for them.
        SInt64 position = 0;
        w.status = fresh->WriteItem(l, l, position);
        if (w.status == noErr && !l.isFolder)
            uploaded->Set(l.name, String255(std::to_string(position)));
    }
}

void MirrorRun::MirrorKeepUnchanged() {
    SInt64 position = 0;
    KeepFirstError(w.status, fresh->WriteItem(*localEntry, *remoteEntry, position));
    if (remoteEntry->isFolder)
        KeepFirstError(w.status, queue->Add(entryPartialPath));
}

// --- Conflicts ----------------------------------------------------------------

void MirrorRun::MirrorUploadWithBackups() {
    if (dryRun)
        return;
    const FileSpec keptFile = w.localFile;
    const String2502 keptURL(w.url);
    // The server's version comes down under a free local ".bak" name.
    if (!remoteEntry->isFolder && !localEntry->isFolder) {
        HFSUniStr255 backup = keptFile.name;
        MakeBackupName(backup);
        FileSpec target = keptFile;
        target.name = backup;
        if (tree.MakeFile(target) == noErr) {
            w.localFile = target;
            w.DecodeDownload(protocol);
            tree.ReleaseFile(target);
            if (w.status != noErr)
                tree.RemoveFile(target);
        }
    }
    w.localFile = keptFile;
    w.url = keptURL;
    if (w.status != noErr || StopRequested())
        return;
    // On the server it takes a free ".bak" name, then the local version is
    // stored under the entry's own name.
    HFSUniStr255 uni;
    StringToHFSUniStr(entryName, uni);
    MakeBackupName(uni);
    w.newName = FreeRemoteName(HFSUniStrToString(uni));
    w.RenameItem(protocol);
    w.url = keptURL;
    w.localFile = keptFile;
    if (w.status != noErr || StopRequested())
        return;
    // The name is free on the server now: a plain store.
    MirrorFileEntry* const wasRemote = remoteEntry;
    remoteEntry = nullptr;
    MirrorUpload();
    remoteEntry = wasRemote;
    w.url = keptURL;
    w.localFile = keptFile;
}

void MirrorRun::MirrorDownloadWithBackups() {
    if (dryRun)
        return;
    const FileSpec keptFile = w.localFile;
    const String2502 keptURL(w.url);
    // The local version goes to the server under a free ".bak" name.
    HFSUniStr255 uni;
    StringToHFSUniStr(entryName, uni);
    MakeBackupName(uni);
    const String255 remoteBackup = FreeRemoteName(HFSUniStrToString(uni));
    if (!localEntry->isFolder) {
        String2502 backupPath;
        JoinEncodedPathComponent(remoteFolder, remoteBackup, backupPath);
        w.status = noErr;
        if (w.SetItemPath(backupPath)) {
            w.MarkProgressFinished();
            w.EncodeAndStore(protocol, 2);
        }
    }
    w.url = keptURL;
    w.localFile = keptFile;
    if (w.status != noErr || StopRequested())
        return;
    // Locally it takes a free ".bak" name: an older backup stays.
    HFSUniStr255 backup = keptFile.name;
    MakeBackupName(backup);
    OSStatus err = dupFNErr;
    String2502 localURL;
    LocalItemURL(keptFile, localURL);
    for (UInt32 n = 0; err == dupFNErr && n <= kMaxUniqueNameTries; ++n) {
        FileSpec target = keptFile;
        if (n == 0)
            target.name = backup;
        else
            MakeUniqueNameVariant(backup, n, target.name);
        err = MoveAndRename(keptFile, target);
        if (err == noErr)
            PostLocalItemMoved(localURL, target);
    }
    if (err != noErr) {
        w.status = err;
        return;
    }
    MirrorFileEntry* const wasLocal = localEntry;
    localEntry = nullptr;
    MirrorDownload();
    localEntry = wasLocal;
}

// --- Deletions ------------------------------------------------------------------

void MirrorRun::QueueDeletion(Boolean isLocal, Boolean isFolder, SInt32 reason) {
    // The cache keeps its record of the item: a deletion held back is
    // decided again by the next run on the same grounds.
    if (inCache &&
        (current->record.kind == kMirrorRecordFile || current->record.kind == kMirrorRecordSubfolder)) {
        fresh->record = current->record;
        KeepFirstError(w.status, fresh->WriteRecord());
    }
    UInt64 contents = 0;
    if (isLocal && isFolder)
        contents = CountLocalTree(w.localFile);
    if (isLocal) {
        localDeletes += 1 + contents;
        localItems += contents;
    } else {
        remoteDeletes += 1;
    }
    const UInt8 head[3] = {UInt8(isLocal), UInt8(isFolder), UInt8(reason)};
    std::fwrite(head, 1, 3, deletions);
    WriteField(deletions, entryPartialPath.Chars(), UInt16(entryPartialPath.length));
    WriteField(deletions, entryRemotePath.Chars(), UInt16(entryRemotePath.length));
    UInt8 spec[520];
    FileSpecToBytes(w.localFile, spec);
    std::fwrite(spec, 1, sizeof spec, deletions);
    ++deletionCount;
}

void MirrorRun::FinishDeletions() {
    if (deletions == nullptr || deletionCount == 0)
        return;
    std::fflush(deletions);
    Boolean ran = w.status == noErr && !ShouldStop();
    if (!ran && listingsComplete)
        MarkIncomplete(w.status == userCanceledErr ? "the mirror was stopped"
                                                   : "the mirror ended with an error");
    // A mirror deletes what is gone from its source only when the user lets
    // mirrors do so; a net disk's synchronisation always carries a deletion
    // (or a rename) over, or the item would come back.
    const Boolean permitted = netDisk || GetPrefBoolean(plainURL, String255("MirrorDeleteFiles"));
    // The contents of the server folders to delete count as well, and
    // their listings must be whole too.
    std::rewind(deletions);
    const String2502 keptURL(w.url);
    for (UInt64 i = 0; ran && permitted && listingsComplete && i < deletionCount; ++i) {
        UInt8 head[3];
        String2502 partial, remotePath;
        UInt8 spec[520];
        if (std::fread(head, 1, 3, deletions) != 3 || !ReadField(deletions, partial) ||
            !ReadField(deletions, remotePath) || std::fread(spec, 1, sizeof spec, deletions) != sizeof spec)
            break;
        if (head[0] || !head[1])
            continue;
        FolderQueue folders;
        folders.Init();
        folders.Append(remotePath);
        while (!folders.Empty() && listingsComplete && w.status == noErr) {
            String2502 folder;
            folders.Take(folder);
            if (!w.SetItemPath(folder))
                break;
            w.ListFolder(protocol, listingFile);
            FileInfoCollection* entries = nullptr;
            SInt32 unread = 0;
            const FileSpec kept = w.localFile;
            w.localFile = listingFile;
            if (w.status == noErr)
                w.status = ParseWorkerListing(w, kLinksAsFiles, String255("^$"), entries, unread);
            w.localFile = kept;
            if (w.status != noErr) {
                MarkIncomplete("the listing of \"" + folder.Str() + "\" failed (" + std::to_string(w.status) +
                               ")");
                w.status = noErr;
                break;
            }
            if (unread != 0)
                MarkIncomplete("the listing of \"" + folder.Str() + "\" held " + std::to_string(unread) +
                               " lines that could not be read");
            remoteDeletes += UInt64(entries->Count());
            remoteItems += UInt64(entries->Count());
            CollectSubfolderPaths(entries, folders);
            entries->Destroy();
        }
        folders.Dispose();
    }
    w.url = keptURL;
    ran = ran && w.status == noErr;
    Boolean allowed = ran && listingsComplete && permitted;
    if (!allowed && incompleteWhy.empty())
        incompleteWhy = "the mirror did not end well";
    std::string note;
    if (!permitted)
        note = "Nothing was deleted: \"Mirroring deletes items that are gone from the source\" is off in "
               "the preferences.";
    else if (!allowed)
        note = "Nothing was deleted: " + incompleteWhy + ".";
    for (int side = 0; allowed && side < 2; ++side) {
        const UInt64 deletes = side == 0 ? localDeletes : remoteDeletes;
        const UInt64 items = side == 0 ? localItems : remoteItems;
        if (deletes < kDeletionsThatAsk || deletes * 2 <= items)
            continue;
        const std::string where = side == 0 ? "in the local folder" : "on the server";
        if (dryRun) {
            note = "A real run would ask before deleting " + std::to_string(deletes) + " of the " +
                   std::to_string(items) + " items " + where + ".";
            continue;
        }
        const SInt16 answer =
            ShowAlert(String255("Alerts"), String255("Mirror Deletes Many"),
                      String255(std::to_string(deletes)), String255(std::to_string(items)), String255(where));
        if (answer != kDeleteAnswer) {
            allowed = false;
            note = "Nothing was deleted: the run would delete " + std::to_string(deletes) + " of the " +
                   std::to_string(items) + " items " + where + " and that was not confirmed.";
        }
    }
    if (!note.empty())
        SetMirrorReportNote(returnID, String2502(note));
    std::rewind(deletions);
    for (UInt64 i = 0; i < deletionCount; ++i) {
        UInt8 head[3];
        UInt8 spec[520];
        if (std::fread(head, 1, 3, deletions) != 3 || !ReadField(deletions, entryPartialPath) ||
            !ReadField(deletions, entryRemotePath) ||
            std::fread(spec, 1, sizeof spec, deletions) != sizeof spec)
            break;
        const Boolean isLocal = head[0] != 0;
        const SInt32 reason = head[2];
        if (!allowed) {
            AddMirrorReportAction(returnID, kMirrorDeletionWithheld, entryPartialPath,
                                  MirrorReasonText(reason));
            continue;
        }
        if (!ReportMirrorAction(isLocal ? kMirrorDeletedLocal : kMirrorDeletedRemote, reason))
            break;
        if (dryRun)
            continue;
        if (isLocal) {
            FileSpec item;
            FileSpecFromBytes(spec, item);
            // The trash keeps it; a move that fails does not stop the run.
            String2502 itemURL;
            LocalItemURL(item, itemURL);
            if (MoveToTrash(item) == noErr)
                PostLocalItemRemoved(itemURL);
        } else {
            // An item whose path the URL cannot hold is never removed: the
            // URL would still name the item before it.
            w.status = noErr;
            if (!w.SetItemPath(entryRemotePath))
                break;
            w.MarkProgressFinished();
            if (head[1])
                w.RemoveItems(protocol, false);
            else
                w.RemoveItem(protocol);
            if (w.status != noErr)
                break;
        }
    }
    w.url = keptURL;
}

// --- Refreshing the server's values of uploads ------------------------------------

void MirrorRun::RefreshUploadedIfDue() {
    if (uploaded->Count() == 0)
        return;
    const double elapsed = CFAbsoluteTimeGetCurrent() - lastRefresh;
    if (elapsed >= kRefreshAtMost && (elapsed > kRefreshAtLeast || elapsed / 10 > lastListingSeconds))
        RefreshUploadedRemoteValues();
}

void MirrorRun::RefreshUploadedRemoteValues() {
    if (!ShouldStop() && !dryRun && uploaded->Count() > 0) {
        const String2502 keptURL(w.url);
        const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
        if (w.SetItemPath(remoteFolder))
            w.ListFolder(protocol, listingFile);
        w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
        if (w.status == noErr)
            ParseMirrorListing(refresh);
        lastListingSeconds = CFAbsoluteTimeGetCurrent() - start;
        for (; w.status == noErr && !refresh.atEnd; refresh.Next()) {
            const MirrorFileEntry& e = refresh.current;
            if (e.isFolder || e.excluded)
                continue;
            String255 value;
            uploaded->Lookup(e.name, value);
            SInt64 position = 0;
            if (!value.Empty() && TryStringToInt64(value, position))
                KeepFirstError(w.status, fresh->UpdateRemoteValues(e, position));
        }
        w.url = keptURL;
    }
    refresh.Clear();
    uploaded->Clear();
    lastRefresh = CFAbsoluteTimeGetCurrent();
}
