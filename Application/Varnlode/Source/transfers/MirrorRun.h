// The state of one mirror run and the routines that share it: the walk of
// the two folder trees (Mirroring.cpp), the decision for each entry
// (MirrorDecisions.cpp) and the actions it starts (MirrorActions.cpp).
//
// A mirror loses data only by deleting, so deletions are never made while
// the trees are walked: each decided deletion is written to the run's list
// of deletions, and after the walk they are made together, only when every
// listing of both sides was complete (no listing cut short, failed or with
// lines the parser could not read) and, when they would remove more than
// half of the items of a side (and at least 10), only after the user
// confirmed it. A run that holds its deletions back reports each one as
// withheld and says why. Replacing an item of one side by the other's
// version uploads or downloads the new one first and removes the old one
// afterwards; backups take a free name ending in ".bak" and never replace
// anything.
#pragma once

#include "core/AssocStringsObject.h"
#include "model/FileInfoCollection.h"
#include "transfers/LocalTargets.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFileCollection.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/TransferActionObject.h"

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

enum : OSStatus { kMirrorFolderBusyErr = -900201 };

// MirrorChangeDetail.
enum : SInt32 {
    kMirrorUnchanged = 0,
    kMirrorNotInCache = 1,
    kMirrorKindDiffers = 2,
    kMirrorDateDiffers = 3,
    kMirrorSizeDiffers = 4,
    kMirrorSecondSizeDiffers = 5,
};

// The first byte of a queued folder path that a dry run walks although the
// real run would first make it on that side.
enum : UInt8 { kDryRunLocalMissing = 1, kDryRunRemoteMissing = 2 };

enum class MirrorDirection { kUpload, kBoth, kDownload };

// The reason of the report's line for the server folder a run makes before
// anything else (the others are the decisions' own, MirrorDecisions.cpp).
enum : SInt32 { kMirrorReasonRootMade = 16 };

// The listing of a queued folder, asked on a connection of its own while the
// folders before it are compared, and taken when the folder's turn comes.
struct MirrorListingAhead {
    String2502 folder; // the remote folder path
    FileSpec file{};   // receives the listing
    ProtocolReport report{};
    UInt32 token = 0;
    Boolean busy = false;      // the request has not ended yet
    Boolean abandoned = false; // the run no longer wants it: it is stopped
    TransferActionObject* worker = nullptr;
};

struct MirrorRun {
    MirrorRun(TransferActionObject& worker, ProtocolKind protocol, ActionKind kind);
    void Execute();

    // --- The walk (Mirroring.cpp) ------------------------------------------
    void MirrorFolder(const SafeString& relative);
    void ListMirrorRemoteFolder(const SafeString& remoteFolder, Boolean isRoot);
    void MakeMirrorRemoteRoot();
    void ParseMirrorListing(MirrorFileCollection& collection) { ParseMirrorListing(collection, listingFile); }
    void ParseMirrorListing(MirrorFileCollection& collection, const FileSpec& listed);
    // Asks the listings of the next queued folders, at most `room` of them
    // under way at once.
    void AskListingsAhead(UInt32 room);
    // Waits until the listings under way leave one of the server's
    // connections to the worker's own request; false when the run was
    // stopped meanwhile.
    Boolean LeaveConnectionForWorker();
    // The listing asked ahead for the folder, ended (waited for); nil when
    // none was asked, or when the run was stopped while it waited.
    MirrorListingAhead* TakeListingAhead(const SafeString& folder);
    // Stops the listings still asked and lets their files go.
    void DropListingsAhead();
    void ReadRecursiveListing();
    OSStatus MakeMirrorLocalFolderSpec(const SafeString& relative, FileSpec& folder, String2502& localPath);
    Boolean StopRequested();
    Boolean ShouldStop();
    // The run's deletions are held back from here on; the first reason is
    // the one the report gives.
    void MarkIncomplete(const std::string& why);

    // --- Decisions (MirrorDecisions.cpp) -----------------------------------
    void EntryLoop();
    void SeekMirrorCacheFolder();
    void NextMirrorCacheRecord();
    void SeekMirrorCacheName(const SafeString& name);
    void FinishMirrorCacheFolder();
    Boolean MirrorItemMatchesCache(const MirrorFileEntry& entry, Boolean isLocal, SInt32& detail,
                                   std::string& text);
    Boolean MirrorDatesMatch(double cached, double listed, Boolean isLocal);
    Boolean MirrorSizesMatch(const MirrorFileEntry& local, const MirrorFileEntry& remote, SInt32& detail,
                             std::string& text);
    // Before an action: writes what the new cache gathered, so that a cache
    // that cannot be written stops the run before anything changes; then
    // reports the decision. False (nothing reported, the write's error the
    // run's) when the action must not go ahead.
    [[nodiscard]] Boolean ReportMirrorAction(SInt32 action, SInt32 reason, SInt32 detail1 = -1,
                                             const std::string& text1 = {}, SInt32 detail2 = -1,
                                             const std::string& text2 = {});
    void FindNameClashes();
    Boolean Clashes(const MirrorFileEntry& entry, Boolean isLocal);

    // --- Actions (MirrorActions.cpp) ---------------------------------------
    void MirrorDownload();
    void MirrorUpload();
    void MirrorKeepUnchanged();
    void MirrorUploadWithBackups();
    void MirrorDownloadWithBackups();
    // A decided deletion, made (or withheld) after the walk.
    void QueueDeletion(Boolean local, Boolean isFolder, SInt32 reason);
    void FinishDeletions();
    void RefreshUploadedIfDue();
    void RefreshUploadedRemoteValues();
    // A name in the current remote folder that no item holds and no item of
    // this run took: `base`, else its free variants ("a#1.bak").
    String255 FreeRemoteName(const SafeString& base);
    // Stores the local file at a free temporary name of the folder, removes
    // the remote item of the entry (a whole folder tree when it is one) and
    // gives the upload the entry's name.
    void ReplaceRemoteByUpload(Boolean makeFolder);

    TransferActionObject& w;
    ProtocolKind protocol;
    ActionKind kind;
    MirrorDirection direction;
    Boolean dryRun;
    Boolean netDisk;
    SInt32 returnID = -1;
    FileSpec localRoot{};
    UInt32 rootID = 0;
    String2502 remoteRoot;
    String2502 plainURL; // without password
    String2502 ignore;
    FileSpec listingFile{};
    FileSpec scratchCacheFolder = {kFileSpecUnsetVolume, 0, {}};
    MirrorCacheObject* current = nullptr;
    MirrorCacheObject* fresh = nullptr;
    MirrorFileCollection local, remote, refresh;
    AssocStringsObject* uploaded = nullptr;
    MirrorNetDiskPathListObject* queue = nullptr;
    FileInfoCollection* recursiveListing = nullptr;
    MirrorFileCollectionPreParse* preParse = nullptr;
    double lastListingSeconds = 0;
    DownloadTree tree;
    // Listings asked ahead take the server's connections while the worker
    // only compares; before it acts, one is left to it.
    UInt32 aheadRoom = 0;
    SInt32 connectionLimit = 1;
    std::vector<MirrorListingAhead*> ahead;
    std::vector<FileSpec> spareListingFiles;

    // The folder step.
    String2502 relative;
    String2502 remoteFolder;
    FileSpec localFolder{};
    UInt32 localFolderID = 0;
    String2502 localFolderPath; // below the root, local names
    double lastRefresh = 0;
    Boolean cacheHasSection = false;
    Boolean inCache = false;
    MirrorFileEntry* localEntry = nullptr;
    MirrorFileEntry* remoteEntry = nullptr;
    String255 entryName;
    String2502 entryRemotePath;
    String2502 entryPartialPath;
    std::unordered_set<std::string> localKeys, remoteKeys;
    std::unordered_set<std::string> takenRemoteNames;

    // Deletions and what they are measured against.
    Boolean listingsComplete = true;
    std::string incompleteWhy;
    std::FILE* deletions = nullptr;
    FileSpec deletionsFile{};
    UInt64 deletionCount = 0;
    UInt64 localItems = 0, remoteItems = 0;
    UInt64 localDeletes = 0, remoteDeletes = 0;
};

// The key under which names that differ only by case or composition meet.
std::string MirrorNameFoldKey(const SafeString& name);
// MakeBackupName: at most 251 units (a long name loses its extension when
// that starts after unit 246), then ".bak".
void MakeBackupName(HFSUniStr255& name);
// Debug output and report texts.
String255 MirrorReasonText(SInt32 reason);
