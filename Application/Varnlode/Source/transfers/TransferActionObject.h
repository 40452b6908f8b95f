// TransferActionObject: the worker that runs a list of action items one
// after another on a cooperative thread of its own.
//
// NewTransferActionObject puts it into a slot of the worker table and calls
// Init, which starts its thread; the thread's Run gives each item to DoItem
// and closes it with FinishItem; Done frees the slot and the object. Every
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
    // Closes the last item, fails what is left, frees the slot and the object.
    virtual void Done();
    // Clears the item's progress flags, deletes or trashes an upload's
    // source when asked to, and completes an item nothing completed with
    // -900033.
    virtual void FinishItem();
    virtual void Run();
    // Runs the current item (until the item dispatch comes: downloads and
    // listings of the remote file protocols; every other kind -900044).
    virtual void DoItem();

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

    // --- The record -----------------------------------------------------------
    WorkerID id = 0;
    TransferEntry* progressRow = nullptr;
    ThreadID thread = kNoThreadID;
    OSStatus status = kItemInProgress;
    Boolean cancelled = false;
    SInt32 rememberedFileMode = 0;
    SInt32 rememberedFolderMode = 0;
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
    String2502 newName;
    String2502 copyDestination;
    String2502 location;
    String255 commandIdentifier;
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
    // The provisional item reader: the request's protocol, URL, local item
    // and the checks; 0 or the status that fails the item.
    OSStatus ReadItemParameters();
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
// The file converters' stop question: 1 go on, -128 stop.
OSStatus ConverterCancelCheck(TransferActionObject* worker);

// Test seam: how a worker's thread is made (nil restores NewThread).
using WorkerThreadCreator = OSErr (*)(ThreadEntryTPP entry, void* param, Size stackSize, ThreadID* made);
void SetWorkerThreadCreatorForTesting(WorkerThreadCreator create);
