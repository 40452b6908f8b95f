// TransferActionObject: the worker that runs a list of action items one
// after another on a cooperative thread of its own.
//
// NewTransferActionObject puts it into a slot of the worker table and calls
// Init, which starts its thread; the thread's Run gives each item to DoItem
// and closes it with FinishItem; Done frees the slot and the object. A
// selection of plain downloads or uploads is shared with helper workers
// (StartHelpers), as many in all as the server takes connections: each
// takes the next item of the first worker's list when it is free, so every
// file keeps its own row and the rest wait unstarted. Every
// remote operation of the program passes through such a worker: it queues a
// request at the protocol engine with its WorkerID as reference constant
// and OperationCompleted as completion procedure, then waits until the
// final report arrives (WaitForOperation). Reports update the item's row in
// the transfers window; a cancel, or the user's stop request on the row,
// turns the next report into -128, which stops the session.
//
// The worker's fields are changed from outside only by CancelActionItem
// (cancelled, status, removal of later items) and by the reports routed
// through OperationCompleted, which arrive while the worker is parked in its
// wait; threads switch only at yields, so nothing is locked.
//
// Every operation is virtual: callers, the object's own code included, call
// it through the object, so later kinds of operation slot in.
#pragma once

#include "core/ItemReferences.h"
#include "protocols/engine/ProtocolSession.h"
#include "transfers/ActionQueue.h"
#include "windows/TransferEntry.h"

class DownloadTree;
class MirrorCacheObject;

enum : SInt32 { kWorkerStackSize = 0x40000 };
// The status of an item whose outcome is not decided yet.
enum : OSStatus { kItemInProgress = 1 };

class TransferActionObject {
public:
    TransferActionObject();
    TransferActionObject(const TransferActionObject&) = delete;
    TransferActionObject& operator=(const TransferActionObject&) = delete;

    // --- Life (the run loop) -------------------------------------------------
    // Takes the list and starts the thread, yielding to it at once; when the
    // thread cannot start, fails every item, frees the slot and the object.
    virtual void Init(ActionItemList list);
    // Starts the worker as a helper of the lead's run: with no list of its
    // own, it takes the lead's next items one at a time. Its thread runs at
    // the scheduler's next yield. False when the thread cannot start (the
    // slot is freed and the object gone then).
    Boolean StartAsHelper(WorkerID lead);
    // Closes the last item, fails what is left, frees the slot and the object.
    virtual void Done();
    // Clears the item's progress flags, deletes or trashes an upload's
    // source when asked to, and completes an item nothing completed with
    // -900033.
    virtual void FinishItem();
    // After an abandoned item: the partial download it was making goes
    // (never a complete file), then the event that abandoned it is answered.
    virtual void FinishAbandonedItem();
    virtual void Run();
    // Runs the current item: resets the parameter block, lets the reader of
    // the item's kind fill it, starts the row, chooses the operation by
    // protocol and base kind, closes the progress and posts the
    // notification. An item whose parameters cannot be read shows as
    // "ftp://Bad-URL/" and completes with the reader's status.
    virtual void DoItem();

    // --- Reading action parameters -------------------------------------------
    // Each returns 0 or the status that fails the item before any server is
    // reached. Plain kinds 0 to 31:
    virtual OSStatus ReadActionParameters();
    // Web kinds 1001 to 1031.
    virtual OSStatus ReadHTTPParameters();
    // The open-URL item ('GURL').
    virtual OSStatus ReadURLParameters();
    // The object copy ('Cobj').
    virtual OSStatus ReadCopyParameters();
    // Kinds 2001 to 2031.
    virtual OSStatus ReadLocalFileParameters();
    // The list-in, list-out actions 'AAlu', 'AAdu', 'AAuf'.
    virtual OSStatus ReadAutomatorListParameters();
    virtual OSStatus ReadAutomatorDownloadParameters();
    virtual OSStatus ReadAutomatorUploadParameters();
    // --- Protocol operations, waiting and progress ---------------------------
    virtual void UpdateProgress(TransferEntry* row, const ProtocolReport& report);
    virtual OSStatus CheckCancelled();
    // Waits for the outstanding request; status becomes its final status.
    virtual void WaitForOperation();
    virtual void Get();
    virtual void Head();
    virtual void List(ProtocolKind protocol, const FileSpec& listingFile);
    virtual void FinishItemProgress(void* extra);
    virtual void MarkProgressFinished();
    virtual void SetProgressState(SInt32 state);
    virtual Boolean PollCancel();
    virtual Boolean CheckCancelledStatus();
    virtual OSStatus CheckStopClicked();
    virtual Boolean HandleOperationCallback(const ProtocolReport& report);
    virtual void SetProgressURL(const SafeString& url);

    // --- Operations of one item -------------------------------------------------
    // Each leaves its outcome in status.
    virtual void PerformItem(ProtocolKind protocol, ActionKind kind);
    virtual void Retrieve(ProtocolKind protocol);
    virtual void Store(ProtocolKind protocol, SInt32 existingFileMode);
    // A download run through the host's file converters (last to first).
    virtual void DecodeDownload(ProtocolKind protocol);
    // An upload of the local file run through the host's converters (first
    // to last), announced to the listings of its folder.
    virtual void EncodeAndStore(ProtocolKind protocol, SInt32 existingFileMode);
    virtual void ListFolder(ProtocolKind protocol, const FileSpec& destination);
    virtual void ListS3(ProtocolKind protocol, const FileSpec& destination);
    virtual void DisplayListing();
    virtual void ParseListingReply();
    // With adoptServerPath, an FTP folder's URL becomes the path the
    // server's 257 reply names.
    virtual void MakeFolder(ProtocolKind protocol, Boolean adoptServerPath);
    virtual void RenameItem(ProtocolKind protocol);
    // 0 unknown, 1 file, 2 folder.
    virtual SInt32 GetItemKind(ProtocolKind protocol);
    virtual void CreateFile(ProtocolKind protocol);
    virtual void DeleteS3Item(ProtocolKind protocol);
    virtual void RemoveItem(ProtocolKind protocol);
    virtual void SetS3ACL(ProtocolKind protocol);
    virtual void SetPermissions(ProtocolKind protocol);
    virtual void SendCommand(ProtocolKind protocol);
    virtual void PostProcessDownload();

    // --- Compound operations ---------------------------------------------------
    // localFile becomes the local item of a remote path below basePath, in
    // the local folder the download tree gives for its remote folder;
    // missing local folders on the way are made (under free variants of
    // their names) and entered in the tree. -5 for a path outside basePath,
    // -37 for a name that may not be made or a folder on the way that is
    // reached only through a link.
    virtual OSStatus MapLocalItem(SInt16 volume, const SafeString& basePath, const SafeString& path,
                                  DownloadTree& tree);
    // Recursive work, mirrors, web fetches, copies and Automator runs live
    // with their own modules; until one is there its slot answers -900044,
    // as for any kind without an operation.
    virtual void DownloadFolder(ProtocolKind protocol, const SafeString& ignorePattern);
    // The overwrite decision of an upload at url: 0 go on (the way cleared,
    // a missing folder made when asked), -128 do not write this item; the
    // modes may change, and an answer for all items is remembered.
    virtual void AskOverwrite(ProtocolKind protocol, Boolean isFolder, Boolean makeFolder, SInt32& fileMode,
                              SInt32& folderMode);
    virtual void UploadItems(ProtocolKind protocol, SInt32 fileMode, SInt32 folderMode,
                             const SafeString& ignorePattern);
    // What a download does with the local item of its name that exists and
    // cannot take it (the download targets reuse a partial download that
    // can): the mode answered for the run, else the host's download mode for
    // url, asking when that says so. 0: make a new item (a free variant of
    // the name, or the name itself once the old item went to the trash);
    // -128 skip; or the status of a trash or a question that failed. An item
    // another transfer is writing is never replaced: the new one goes beside.
    virtual OSStatus SettleExistingDownload(const FileSpec& existing, Boolean isFolder);
    // Keep top: only the folder's contents go, the folder stays and no
    // removed notice is posted for it.
    virtual void RemoveItems(ProtocolKind protocol, Boolean keepTop);
    virtual void DuplicateItems(ProtocolKind protocol);
    virtual void CalculateSize(ProtocolKind protocol);
    virtual void RunRemoteCommand();
    virtual void Mirror(ProtocolKind protocol, ActionKind kind);
    virtual void AutoUpload(ProtocolKind protocol);
    virtual void WebFetch(ActionKind kind);
    virtual void WebHead();
    virtual void GetWebSite();
    virtual void CopyObject(SInt32 fileMode, SInt32 folderMode);
    virtual void AutomatorListURLs();
    virtual void AutomatorDownloadURLs();
    virtual void AutomatorUploadFiles();
    // One input of 'AAlu': its entries' URLs (and, recursive, those of every
    // folder below it) appended to the output.
    virtual void ListOneAutomatorURL(AEDescList& output, const SafeString& ignore);
    // The links of the web page fetched into `page` (an HTML page's; none of
    // anything else), appended to the output.
    virtual void ListPageLinks(AEDescList& output, const FileSpec& page);
    // One input of 'AAdu' into the folder: the local item's file URL appended.
    virtual void DownloadOneAutomatorURL(AEDescList& output, SInt16 volume, UInt32 folderID);
    // A selection of file downloads (or uploads) runs as many of its items
    // at once as the server takes connections ("ConnectionsPerServer"):
    // called once the run's first item is read, it starts the helpers that
    // take the later items, each on a worker, session and row of its own.
    // A list of other kinds, or of one item, stays on this worker alone,
    // in order.
    void StartHelpers();
    // Whether the run has items after the running one (an answer for all
    // is worth offering).
    Boolean MoreItemsFollow();
    // The answers given for all items of the run: taken from the lead
    // (where another worker of the run may have left one), and left there.
    void TakeRunAnswers();
    void ShareRunAnswers();
    // Questions are asked one at a time: waits until no other worker's
    // question is open, then holds the turn until EndTurnToAsk. False when
    // the worker was stopped while it waited (it asks nothing then).
    Boolean TakeTurnToAsk();
    void EndTurnToAsk();
    // Points url at the path (a URL-form path on the item's server). A path
    // that the URL cannot hold whole fails the item with -900027 and the
    // answer is false: a cut path would name another item.
    Boolean SetItemPath(const SafeString& path);

    // --- The record -----------------------------------------------------------
    WorkerID id = 0;
    TransferEntry* progressRow = nullptr;
    ThreadID thread = kNoThreadID;
    OSStatus status = kItemInProgress;
    Boolean cancelled = false;
    // The user stopped the running item on its row: that item ends as
    // stopped (its row stays, to be retried) and the next item goes on.
    Boolean itemStopped = false;
    // The running item's sender gave it up (AbandonRequestsOf): cancelled,
    // it keeps nothing of what it fetched, and then answers this event.
    Boolean abandoned = false;
    SuspendedEvent abandonNotice{};
    // The sender whose abandoned item is letting go; 0 none.
    SInt32 abandonedSender = 0;
    // The folder to remove (when empty) once the abandoned item has let go;
    // empty for none.
    String2502 abandonFolder;
    SInt32 rememberedFileMode = 0;
    SInt32 rememberedFolderMode = 0;
    // The answer to the replace-or-resume question when it was given for
    // every remaining download of the run; 0 until then.
    SInt32 rememberedDownloadMode = 0;
    String2502 progressURL;
    ActionItemList items = nullptr;
    UInt32 itemIndex = 0;
    ActionItem item{};
    ProtocolKind protocol = 0;
    ActionKind baseKind = 0;
    FileSpec localFile{};
    FileSpec watchedFolder{};
    // The item's parameter block, reset for every item.
    String2502 url;
    // The file a folder download will fetch after the one Retrieve fetches
    // now (empty: none); Retrieve hands it on with its request and clears it.
    String2502 nextFileURL;
    String2502 newName;
    String2502 copyDestination;
    String2502 location;
    String255 commandIdentifier;
    // The file system path of the plug-in the command was chosen from;
    // empty: the first plug-in that offers it.
    String2502 pluginBundle;
    AEDesc commandParameters{typeNull, nullptr};
    SInt32 transferMode = 0;
    String255 handlerID;
    SInt32 fileMode = 0;
    SInt32 folderMode = 0;
    Boolean recursive = false;
    Boolean replaceExisting = false;
    AEDesc automatorInputs{typeNull, nullptr};
    // Progress of compound operations.
    Boolean aggregateProgress = false;
    Boolean trackFileGrowth = false;
    Boolean quietProgress = false;
    Boolean dryRun = false;
    // The last final report; its status is the wait state: 1 while a request
    // is outstanding.
    ProtocolReport lastCompletion{};
    // The worker whose list this one takes its items from; 0 for a worker
    // that runs a list of its own.
    WorkerID leadID = 0;
    Boolean helpersStarted = false;
    // Remove the item's source when it finishes: delete it after success,
    // trash it after a failure.
    Boolean deleteSource = false;
    // The local item the upload read, kept apart from localFile, which the
    // reports of an operation replace (with the last file of a folder).
    FileSpec sourceFile{};
    UInt64 aggregateTotal = 0;
    UInt64 currentFileBytes = 0;
    UInt64 bytesBeforeFile = 0;
    UInt64 finishedBytes = 0;
    // The mirror cache of a mirror that runs on this worker; nil otherwise.
    MirrorCacheObject* cancelPoller = nullptr;

protected:
    virtual ~TransferActionObject() = default;

private:
    // Queue a request (its status already set to 1) and wait for it; a
    // request the engine refused ends at once with its status.
    void Await(OSStatus queued);
    // After a web request: later steps name the URL it reached after
    // redirects (coded like the request's own URL), when it says one.
    void AdoptReachedURL();
    // Whether another item is there to run: the next of the worker's own
    // list, else (for a helper) the lead's next one, moved to this worker.
    Boolean NextItemReady();
};

// The thread's entry: counts the worker as running around its run loop.
void* TransferThreadEntry(void* worker);
// The completion procedure of every request a worker queues: routes the
// report to the worker its reference constant names; false for a worker
// that has ended or whose slot is now another's.
Boolean OperationCompleted(const ProtocolReport* report);
// After a request succeeded: later operations of the item use the password
// (or, over HTTP, the login) the session ended up with.
void AdoptReportedCredentials(const SafeString& reportedURL, SafeString& url);
// The local destination of a download or listing: the file the event's
// keyword names (when it does), else one the download targets choose or,
// for a listing to show, a new temporary file. A download (not a listing)
// whose item exists and cannot take it is settled by the worker
// (SettleExistingDownload) when one is given. 0 or the status. `read`, when
// given, tells that the caller has read the keyword's file into `localFile`
// already, and whether the event names one; else it is read here.
OSStatus PrepareItemDestination(FileSpec& localFile, Boolean isFolder, Boolean isListingDisplay,
                                const AppleEvent& event, AEKeyword keyword, const SafeString& name,
                                const SafeString& url, SInt32 transferMode, ActionKind kind,
                                TransferActionObject* worker, const Boolean* read = nullptr);
// Whether a case-insensitive match of the extension is among the array's
// strings, walked from the start up to the first element that is no string.
Boolean ExtensionInList(CFArrayRef extensions, CFStringRef extension);
// The URL a transfers-window row may show and keep: without its password.
void HideURLPassword(const SafeString& url, SafeString& shown);
// The local item a copy between servers comes down into: a fresh folder of
// the run in the temporary-items folder (runVolume, runFolder, which the
// caller removes with everything in it), and in it the item's name (":",
// "/" and NUL made "-"): a folder made there under the name or a free
// variant of it, or, for a file, where the download will make it.
OSStatus MakeTemporaryItem(Boolean isFolder, const SafeString& name, FileSpec& result, SInt16& runVolume,
                           UInt32& runFolder);
// The name a copy of the item `name` (decoded) takes beside it at the
// attempt-th try: the template of the preference "DuplicateFileName" of the
// URL's host for attempt 0, else "DuplicateFileNameWithIndex" with the
// attempt as its index ("^1" the name before an extension of letters and
// digits, "^2" that extension with its dot, "^3" the index).
void MakeDuplicateName(const SafeString& url, const SafeString& name, UInt64 attempt, SafeString& copyName);
// The desktop notification (and sound) a finished item is worth: its
// notification kind, or -1 for none. A failure is always worth one (the
// user's own stop never); a success only where the user waits for it and
// may have looked away: a mirror, or a transfer, deletion or duplication
// that took at least kLongItemSeconds. Listings, net-disk synchronisations
// and automatic uploads that went well are not news.
inline constexpr double kLongItemSeconds = 10.0;
SInt32 ItemNotificationKind(ActionKind baseKind, OSStatus status, double seconds);
// The file converters' stop question: 1 go on, -128 stop.
OSStatus ConverterCancelCheck(TransferActionObject* worker);

// An address given as "ftps:" is FTP whose logins go over TLS: takes the
// "s" out of the text (true when there was one); RequireFTPTLS then makes
// the host's FTP logins require TLS from now on, anonymous ones too (an
// entry of the host in its preferences, which its settings can change).
Boolean TakeFTPSScheme(SafeString& url);
void RequireFTPTLS(const SafeString& url);

// Test seam: how a worker's thread is made (nil restores NewThread).
using WorkerThreadCreator = OSErr (*)(ThreadEntryTPP entry, void* param, Size stackSize, ThreadID* made);
void SetWorkerThreadCreatorForTesting(WorkerThreadCreator create);
