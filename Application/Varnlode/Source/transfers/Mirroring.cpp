// The mirror as a whole: its request, the folder lock, the two caches, the
// breadth-first walk of the two trees folder by folder, each folder's two
// listings (or the one recursive listing of the whole server tree), the
// deletions made after the walk, and the end of the run.
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyNumerics.h"
#include "core/MyProcesses.h"
#include "core/MyStringUtils.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "transfers/MirrorReports.h"
#include "transfers/MirrorRun.h"
#include "transfers/RecursiveListings.h"
#include "windows/TransferEntry.h"

#include <filesystem>
#include <unordered_map>

namespace {

constexpr SInt32 kListingStep = 34;
// How long a stopped run waits at most for its listing session to let the
// listing file go (it does so without waiting for its server).
constexpr SInt64 kListingSettleMicroseconds = 30 * 1000 * 1000;
constexpr SInt32 kRecursiveListingStep = 35;

MirrorDirection DirectionOf(ActionKind kind) {
    switch (kind) {
    case kActionMU:
    case kActionDU:
        return MirrorDirection::kUpload;
    case kActionMB:
    case kActionDB:
        return MirrorDirection::kBoth;
    default:
        return MirrorDirection::kDownload;
    }
}

// At most this many listings are asked ahead, whatever the server takes.
constexpr UInt32 kMostListingsAhead = 3;

// The listings asked ahead that have not ended, by the reference their
// reports carry. Every report arrives on the one thread the workers share.
std::unordered_map<UInt32, MirrorListingAhead*>& ListingsAhead() {
    static std::unordered_map<UInt32, MirrorListingAhead*> asked;
    return asked;
}

Boolean ListingAheadReported(const ProtocolReport* report) {
    auto found = ListingsAhead().find(report->refCon);
    if (found == ListingsAhead().end())
        return false;
    MirrorListingAhead& ahead = *found->second;
    const Boolean goOn = !ahead.abandoned && !ahead.worker->cancelled && !ahead.worker->itemStopped;
    if (report->status == kItemInProgress && goOn)
        return true;
    // A refused progress report ends the reports: the request ends here.
    ahead.report = *report;
    if (report->status == kItemInProgress)
        ahead.report.status = userCanceledErr;
    ahead.busy = false;
    ListingsAhead().erase(found);
    WakeCooperativeThreads();
    return report->status == kItemInProgress ? goOn : Boolean(true);
}

Boolean ListingFileSettled(void* file) {
    return !IsLocalFileInUse(*static_cast<FileSpec*>(file));
}

Boolean ListingAheadEnded(void* ahead) {
    return !static_cast<MirrorListingAhead*>(ahead)->busy;
}

} // namespace

MirrorRun::MirrorRun(TransferActionObject& worker, ProtocolKind p, ActionKind k)
    : w(worker), protocol(p), kind(k), direction(DirectionOf(k)), dryRun(worker.dryRun),
      netDisk(IsNetDiskAction(k)) {}

Boolean MirrorRun::StopRequested() {
    // A stop on the row ends this mirror; the worker's later items still run.
    if (w.CheckStopClicked() == userCanceledErr || w.PollCancel()) {
        if (w.status == noErr || w.status == kItemInProgress)
            w.status = userCanceledErr;
        return true;
    }
    return false;
}

Boolean MirrorRun::ShouldStop() {
    return StopRequested() || (w.status != noErr && w.status != kItemInProgress);
}

void MirrorRun::MarkIncomplete(const std::string& why) {
    if (listingsComplete)
        incompleteWhy = why;
    listingsComplete = false;
}

void MirrorRun::Execute() {
    w.aggregateProgress = true;
    CopyURLHidingPassword(w.url, plainURL);
    if (plainURL.Empty())
        plainURL = w.url;
    GetPrefString(plainURL, String255("IgnoreInMirrors"), ignore);
    if (w.progressRow != nullptr)
        SetTransferEntryFileSpec(w.progressRow, w.localFile);
    localRoot = w.localFile;
    w.aggregateTotal = 0;
    w.bytesBeforeFile = 0;
    GetURLPath(w.url, remoteRoot);
    if (remoteRoot.length > 1)
        RemoveTrailingSlash(remoteRoot);
    returnID = GetEventReturnID(w.item.event);

    w.status = GetFolderDirID(localRoot, rootID);
    if (w.status == fnfErr)
        w.status = dirNFErr; // the local folder must be an existing folder
    Boolean locked = false;
    if (w.status == noErr) {
        if (!AcquireMirrorFolderLock(kind, localRoot.volume, rootID))
            w.status = kMirrorFolderBusyErr;
        else
            locked = true;
    }
    if (locked) {
        w.status = CreateTemporaryFile(listingFile);
        if (w.status == noErr) {
            current = new MirrorCacheObject;
            fresh = new MirrorCacheObject;
            // A dry run makes nothing in the local folder: without a cache
            // folder there yet, its caches live in a scratch folder.
            SInt16 cacheVolume = localRoot.volume;
            UInt32 cacheOwner = rootID;
            FileSpec existing;
            if (dryRun && LocateMirrorCacheFolder(localRoot.volume, rootID, existing) == fnfErr &&
                CreateUniqueTemporaryFolder(cacheVolume, cacheOwner) == noErr)
                MakeFolderFileSpec(cacheVolume, cacheOwner, scratchCacheFolder);
            KeepFirstError(w.status,
                           OpenMirrorCaches(current, fresh, plainURL, cacheVolume, cacheOwner, netDisk));
            w.cancelPoller = current;
            queue = new MirrorNetDiskPathListObject;
            KeepFirstError(w.status, queue->Init());
            local.Init(plainURL, ignore);
            remote.Init(plainURL, ignore);
            refresh.Init(plainURL, ignore);
            uploaded = AssocStringsObject::New(true);
            if (uploaded == nullptr)
                KeepFirstError(w.status, memFullErr);
            KeepFirstError(w.status, tree.Open(localRoot, rootID));
            if (CreateTemporaryFile(deletionsFile) == noErr) {
                char path[1024];
                if (FileRefToPath(deletionsFile, path) == noErr)
                    deletions = std::fopen(path, "w+b");
            }
            if (deletions == nullptr)
                KeepFirstError(w.status, ioErr);
            // Other protocols may ask the user again on a connection of
            // their own, or list in several requests.
            connectionLimit = ConnectionsPerServer(plainURL);
            if (IsFTPProtocol(protocol))
                aheadRoom = UInt32(std::clamp<SInt32>(connectionLimit, 0, SInt32(kMostListingsAhead)));
            BeginMirrorReport(plainURL, localRoot, returnID, dryRun);
            KeepFirstError(w.status, queue->Add(String255("")));

            if (w.status == noErr && GetPrefBoolean(plainURL, String255("SendLISTDashR")))
                ReadRecursiveListing();
            Boolean looped = false;
            Boolean walkedAll = false;
            while (w.status == noErr) {
                looped = true;
                if (ShouldStop())
                    break;
                String2502 path;
                const OSStatus taken = queue->Take(path);
                if (taken == -39) {
                    walkedAll = true;
                    break;
                }
                if (taken != noErr) {
                    w.status = taken;
                    break;
                }
                MirrorFolder(path);
            }
            FinishDeletions();
            if (looped) {
                w.localFile = localRoot;
                SetURLCode(w.url, protocol, kActionLI);
                String2502 result(w.url);
                if (SetURLPath(result, remoteRoot))
                    w.SetProgressURL(result);
            }
            // Completed: every folder was walked and nothing failed or was
            // stopped, the deletions after the walk included.
            const Boolean completed =
                walkedAll && (w.status == noErr || w.status == kItemInProgress) && !ShouldStop();
            CloseMirrorCaches(current, fresh, completed, dryRun);
            current = fresh = nullptr;
            w.cancelPoller = nullptr;
            SetMirrorReportResult(returnID, w.status);
            queue->Destroy();
            queue = nullptr;
            if (uploaded != nullptr)
                uploaded->Destroy();
            if (preParse != nullptr)
                preParse->Done();
            if (recursiveListing != nullptr)
                recursiveListing->Destroy();
            if (deletions != nullptr)
                std::fclose(deletions);
            DeleteItem(deletionsFile);
            DropListingsAhead();
            // A stopped run's listing session may still be winding down on
            // the listing file: gone from under it, the file's name would be
            // taken by the next run's temporary file, which that session
            // would then lock or delete by name.
            if (IsLocalFileInUse(listingFile))
                CooperativeWaitUntil(ListingFileSettled, &listingFile, kListingSettleMicroseconds);
            DeleteItem(listingFile);
            char scratch[1024];
            if (!IsFileSpecClear(scratchCacheFolder) && FileRefToPath(scratchCacheFolder, scratch) == noErr) {
                std::error_code ignored;
                std::filesystem::remove_all(scratch, ignored);
            }
        } else {
            // Nothing was opened: the caches never held a use.
        }
        ReleaseMirrorFolderLock(kind, localRoot.volume, rootID);
    }
    if ((w.status == noErr || w.status == kItemInProgress) && StopRequested())
        w.status = userCanceledErr;
    // Only a net disk's synchronisation waits to hear of the end of a
    // mirror of its folder, and of how it ended: a failed one must not count
    // as the folder being in step.
    if (netDisk && GetNetDiskFinishedHook() != nullptr)
        GetNetDiskFinishedHook()(localRoot.volume, rootID, w.status == kItemInProgress ? noErr : w.status);
}

void MirrorRun::MirrorFolder(const SafeString& queued) {
    // A dry run walks the folders only a real run would make as well, with
    // that side empty, so that its report holds everything the run does.
    const Boolean localMissing = queued.length > 0 && queued.Chars()[0] == kDryRunLocalMissing;
    const Boolean remoteMissing = queued.length > 0 && queued.Chars()[0] == kDryRunRemoteMissing;
    String2502 path(queued);
    if (localMissing || remoteMissing)
        path.Assign(queued.Chars() + 1, size_t(queued.length - 1));
    relative = path;
    lastRefresh = CFAbsoluteTimeGetCurrent();
    uploaded->Clear();
    takenRemoteNames.clear();
    JoinPath(remoteRoot, relative, false, remoteFolder);
    if (remoteFolder.length > 1)
        RemoveTrailingSlash(remoteFolder);
    if (w.status == noErr && !remoteMissing)
        ListMirrorRemoteFolder(remoteFolder, relative.Empty());
    else
        remote.Clear();
    if (localMissing) {
        local.Clear();
        localFolder = localRoot;
        localFolderID = 0;
    } else {
        if (w.status == noErr)
            w.status = MakeMirrorLocalFolderSpec(relative, localFolder, localFolderPath);
        if (w.status == noErr)
            w.status = GetFolderDirID(localFolder, localFolderID);
        if (w.status == noErr)
            w.status = local.ReadLocalFolder(localFolder.volume, localFolderID, true);
    }
    if (w.status != noErr)
        return;
    if (!localMissing)
        tree.EnterFolder(localFolderID, relative, localFolderPath);
    for (SInt32 i = 1; i <= local.Count(); ++i) {
        MirrorFileEntry e;
        local.GetEntry(i, e);
        localItems += e.excluded ? 0 : 1;
    }
    for (SInt32 i = 1; i <= remote.Count(); ++i) {
        MirrorFileEntry e;
        remote.GetEntry(i, e);
        remoteItems += e.excluded ? 0 : 1;
    }
    FindNameClashes();
    KeepFirstError(w.status, fresh->WriteFolder(relative));
    SeekMirrorCacheFolder();
    NextMirrorCacheRecord();
    if (w.status == noErr)
        EntryLoop();
    RefreshUploadedRemoteValues();
    FinishMirrorCacheFolder();
    KeepFirstError(w.status, fresh->WriteFolderEnd());
}

void MirrorRun::ListMirrorRemoteFolder(const SafeString& folder, Boolean isRoot) {
    if (preParse != nullptr) {
        w.SetProgressState(kListingStep);
        if (w.status == kItemInProgress) {
            YieldIfTimeSliceElapsed(15000);
            w.status = preParse->FillFolderCollection(remote, recursiveListing, folder);
        }
        lastListingSeconds = double(remote.Count() / 200);
        // A folder the recursive listing shows nothing of may be one the
        // server could not read: servers leave such a folder out of it, or
        // give it an empty section, without a word. Only its own listing
        // tells an empty folder from that.
        if (w.status != noErr || remote.Count() > 0)
            return;
    }
    const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    // The folder's listing may have been asked while the folders before it
    // were compared; the next queued folders are asked as soon as a
    // connection is free for them.
    MirrorListingAhead* asked = TakeListingAhead(folder);
    if (w.status != noErr) {
        // A stop that came as the listing ended: the listing taken is no
        // longer in `ahead`, so only this run can let it go.
        if (asked != nullptr) {
            spareListingFiles.push_back(asked->file);
            delete asked;
        }
        remote.Clear();
        return;
    }
    if (asked == nullptr && aheadRoom > 1)
        AskListingsAhead(aheadRoom - 1); // beside the worker's own listing
    if (!w.SetItemPath(folder)) {
        remote.Clear();
    } else if (asked != nullptr) {
        SetURLCode(w.url, protocol, kActionLI);
        w.lastCompletion = asked->report;
        w.status = asked->report.status;
        if (w.status == noErr) {
            w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
            // While this folder is compared its connection is free: the
            // worker takes one back before it acts.
            AskListingsAhead(aheadRoom);
            ParseMirrorListing(remote, asked->file);
        } else {
            remote.Clear();
        }
    } else {
        w.ListFolder(protocol, listingFile);
        if (w.status == noErr) {
            w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
            AskListingsAhead(aheadRoom);
            ParseMirrorListing(remote);
        } else if (isRoot && direction != MirrorDirection::kDownload) {
            MakeMirrorRemoteRoot();
        } else {
            remote.Clear();
        }
    }
    if (asked != nullptr) {
        spareListingFiles.push_back(asked->file);
        delete asked;
    }
    lastListingSeconds = CFAbsoluteTimeGetCurrent() - start;
}

void MirrorRun::AskListingsAhead(UInt32 room) {
    if (preParse != nullptr)
        return;
    // Only folders already queued are asked: their order is the walk's, so
    // each is taken in turn, and a failed one still ends the run when its
    // turn comes, before anything in it is acted on.
    for (UInt32 index = 0; ahead.size() < room && index < 2 * aheadRoom + 2; ++index) {
        String2502 queued;
        if (!queue->Peek(index, queued))
            break;
        if (queued.length > 0 && queued.Chars()[0] == kDryRunRemoteMissing)
            continue;
        String2502 path(queued);
        if (queued.length > 0 && queued.Chars()[0] == kDryRunLocalMissing)
            path.Assign(queued.Chars() + 1, size_t(queued.length - 1));
        String2502 folder;
        JoinPath(remoteRoot, path, false, folder);
        if (folder.length > 1)
            RemoveTrailingSlash(folder);
        if (std::any_of(ahead.begin(), ahead.end(),
                        [&](const MirrorListingAhead* a) { return a->folder == folder; }))
            continue;
        String2502 url(w.url);
        if (!SetURLPath(url, folder))
            continue; // listed in its turn, where the bad path stops the run
        SetURLCode(url, protocol, kActionLI);
        FileSpec file{};
        if (!spareListingFiles.empty()) {
            file = spareListingFiles.back();
            spareListingFiles.pop_back();
        } else if (CreateTemporaryFile(file) != noErr) {
            return;
        }
        auto* listing = new MirrorListingAhead;
        listing->folder = folder;
        listing->file = file;
        listing->worker = &w;
        static UInt32 lastToken = 0;
        if (++lastToken == 0)
            ++lastToken;
        listing->token = lastToken;
        listing->busy = true;
        ListingsAhead()[listing->token] = listing;
        if (ProtocolListFolder(url, file, listing->token, ListingAheadReported) != noErr) {
            ListingsAhead().erase(listing->token);
            spareListingFiles.push_back(file);
            delete listing;
            return;
        }
        ahead.push_back(listing);
    }
}

MirrorListingAhead* MirrorRun::TakeListingAhead(const SafeString& folder) {
    auto found = std::find_if(ahead.begin(), ahead.end(),
                              [&](const MirrorListingAhead* a) { return a->folder == folder; });
    if (found == ahead.end())
        return nullptr;
    MirrorListingAhead* listing = *found;
    // As the worker's own requests: a cancel ends the wait at once, and the
    // request at its next report.
    while (listing->busy) {
        CooperativeWaitUntil(ListingAheadEnded, listing, -1);
        if (listing->busy && StopRequested())
            return nullptr; // left to DropListingsAhead
    }
    ahead.erase(found);
    return listing;
}

Boolean MirrorRun::LeaveConnectionForWorker() {
    for (MirrorListingAhead* listing : ahead) {
        const auto busy =
            std::count_if(ahead.begin(), ahead.end(), [](const MirrorListingAhead* a) { return a->busy; });
        if (busy < connectionLimit)
            break;
        while (listing->busy) {
            CooperativeWaitUntil(ListingAheadEnded, listing, -1);
            if (listing->busy && StopRequested())
                return false;
        }
    }
    return !ShouldStop();
}

void MirrorRun::DropListingsAhead() {
    for (MirrorListingAhead* listing : ahead)
        listing->abandoned = true;
    const CFAbsoluteTime limit = CFAbsoluteTimeGetCurrent() + kListingSettleMicroseconds / 1e6;
    for (MirrorListingAhead* listing : ahead) {
        while (listing->busy && CFAbsoluteTimeGetCurrent() < limit)
            CooperativeWaitUntil(ListingAheadEnded, listing,
                                 SInt64((limit - CFAbsoluteTimeGetCurrent()) * 1e6) + 1);
        // A session that was refused may still be winding down on its
        // file (see the listing file below): the file waits for it.
        if (!listing->busy && IsLocalFileInUse(listing->file))
            CooperativeWaitUntil(ListingFileSettled, &listing->file,
                                 SInt64(std::max(0.0, limit - CFAbsoluteTimeGetCurrent()) * 1e6) + 1);
        if (listing->busy || IsLocalFileInUse(listing->file)) {
            // Its session still holds the file: both are left to it.
            ListingsAhead().erase(listing->token);
        } else {
            DeleteItem(listing->file);
        }
        delete listing;
    }
    ahead.clear();
    for (const FileSpec& file : spareListingFiles)
        DeleteItem(file);
    spareListingFiles.clear();
}

void MirrorRun::MakeMirrorRemoteRoot() {
    // An upload or both-ways mirror to a server folder that is not there
    // yet makes it and goes on with an empty server side; a dry run says it
    // would. A folder that is there (or a server that cannot say) keeps the
    // listing's error.
    const OSStatus listed = w.status;
    const String2502 keptURL(w.url);
    w.status = noErr;
    const SInt32 kind = w.GetItemKind(protocol);
    const Boolean absent = w.status == noErr && kind == 0;
    w.url = keptURL;
    w.status = absent ? noErr : listed;
    remote.Clear();
    if (!absent)
        return;
    if (!dryRun)
        w.MakeFolder(protocol, false);
    w.url = keptURL;
    if (w.status != noErr)
        return;
    entryPartialPath.length = 0;
    entryName = GetURLFileName(remoteRoot);
    // Made already: the report tells it whatever the cache's state.
    (void)ReportMirrorAction(kMirrorUploaded, kMirrorReasonRootMade);
}

void MirrorRun::ParseMirrorListing(MirrorFileCollection& collection, const FileSpec& listed) {
    FileInfoCollection* entries = nullptr;
    SInt32 unread = 0;
    const FileSpec kept = w.localFile;
    w.localFile = listed;
    const OSStatus parsed = ParseWorkerListing(w, kLinksAsFiles, ignore, entries, unread);
    w.localFile = kept;
    if (parsed != noErr) {
        collection.Clear();
        w.status = parsed;
        return;
    }
    if (unread != 0) {
        String2502 path;
        GetURLPath(w.url, path);
        MarkIncomplete("the listing of \"" + path.Str() + "\" held " + std::to_string(unread) +
                       " lines that could not be read");
    }
    w.status = collection.ReadRemoteListing(entries);
    entries->Destroy();
}

void MirrorRun::ReadRecursiveListing() {
    FileSpec second;
    if (CreateTemporaryFile(second) != noErr)
        return;
    String2502 listed;
    JoinEncodedPathComponent(remoteRoot, String255("-R"), listed);
    // Without a recursive listing each folder is listed on its own.
    if (!SetURLPath(w.url, listed)) {
        DeleteItem(second);
        return;
    }
    w.ListFolder(protocol, second);
    w.aggregateTotal += UInt64(std::max<SInt64>(0, w.lastCompletion.bytesDone));
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    FileInfoCollection* entries = nullptr;
    Boolean wasRecursive = false;
    SInt32 unread = 0;
    if (w.status == noErr && w.lastCompletion.recursiveListing &&
        ParseURL(w.url, p, a, host, path, user, password)) {
        if (path.length > 1)
            RemoveTrailingSlash(path);
        ListingParseState* state = nullptr;
        BeginParseListing(state, second, p, host, path, user, password, w.lastCompletion.effectiveURL,
                          kLinksAsFiles, ignore, true);
        if (state == nullptr) {
            w.status = memFullErr;
        } else {
            while (!w.PollCancel() && ParseListingLine(state)) {
                w.SetProgressState(kRecursiveListingStep);
                if (w.status != kItemInProgress)
                    break;
                w.status = noErr;
                CooperativeYield();
            }
            if (w.status == kItemInProgress)
                w.status = noErr;
            Boolean unparsed = false;
            const OSStatus ended = EndParseListing(state, entries, unparsed, unread, wasRecursive);
            KeepFirstError(w.status, ended);
        }
    }
    if (w.status == noErr && wasRecursive && unread == 0 && entries != nullptr) {
        preParse = new MirrorFileCollectionPreParse;
        if (preParse->Init(entries) != noErr) {
            preParse->Done();
            preParse = nullptr;
        }
    }
    // A recursive listing with unread lines is not used: each folder is then
    // listed on its own and judged by its own listing.
    if (preParse != nullptr)
        recursiveListing = entries;
    else if (entries != nullptr)
        entries->Destroy();
    DeleteItem(second);
    if (w.status != userCanceledErr)
        w.status = noErr;
}

OSStatus MirrorRun::MakeMirrorLocalFolderSpec(const SafeString& path, FileSpec& folder,
                                              String2502& localPath) {
    localPath.length = 0;
    if (ContainsChar(':', path) || ContainsChar('\0', path))
        return kMirrorCacheDamagedErr;
    folder = localRoot;
    String2502 rest(path);
    OSStatus err = noErr;
    while (!rest.Empty() && err == noErr) {
        UInt32 dirID = 0;
        if ((err = GetFolderDirID(folder, dirID)) != noErr)
            break;
        String2502 component, after;
        SplitAtFirstChar(rest, '/', component, after);
        rest = after;
        if (component.length > 255)
            return kMirrorCacheDamagedErr;
        // The local-target rules: a component that is no single local name
        // once decoded never reaches a path.
        HFSUniStr255 name;
        if (!LocalNameFromRemote(component, name))
            return kMirrorCacheDamagedErr;
        err = MakeFileSpecWithUniName(localRoot.volume, dirID, name, folder);
        if (!localPath.Empty())
            localPath.Append("/");
        localPath.Append(HFSUniStrToString(name));
        if (err == fnfErr && !rest.Empty())
            err = dirNFErr;
    }
    return err;
}

void TransferActionObject::Mirror(ProtocolKind itemProtocol, ActionKind kind) {
    MirrorRun run(*this, itemProtocol, kind);
    run.Execute();
}
