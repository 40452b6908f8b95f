/*
 * Runs queued transfer items on cooperative threads, one worker object to a thread, and turns the
 * protocol engine's reports into status, progress rows and replies. Run takes items one at a time;
 * an operation resets lastCompletion, starts the engine with the worker's id and waits until the
 * callback stores a final report or a stop is noticed. A lead worker may start helpers, which take
 * unstarted items out of its list and exchange remembered overwrite answers through it. Workers
 * find each other by id, because a worker deletes itself when its run ends.
 */
#include "transfers/TransferActionObject.h"
#include "transfers/MirrorCache.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyAEHelpers.h"
#include "app/UserNotifications.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileOps.h"
#include "core/MyMemory.h"
#include "core/MyStringUtils.h"
#include "app/TemporaryFiles.h"
#include "model/Keychain.h"
#include "model/LocalItems.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "transfers/ActionEvents.h"
#include "windows/TransfersWindow.h"

#include <algorithm>

#include <unistd.h>

namespace {

WorkerThreadCreator gCreateThread = nullptr;

// Stands in front of NewThread so that a creator set by a test can take its place; null means the
// real Thread Manager.
OSErr CreateWorkerThread(ThreadEntryTPP entry, void* param, Size stackSize, ThreadID* made) {
    if (gCreateThread != nullptr)
        return gCreateThread(entry, param, stackSize, made);
    return NewThread(kCooperativeThread, entry, param, stackSize, kCreateIfNeeded | kFPUNotNeeded, nullptr,
                     made);
}

// The wait of a worker ends when the final report has come or the worker
// was asked to stop.
Boolean OperationEnded(void* context) {
    auto* worker = static_cast<TransferActionObject*>(context);
    return worker->lastCompletion.status != kItemInProgress || worker->PollCancel();
}

// Maps an id to one of 256 slots by its low eight bits: id 773 gives slot 5. The unsigned cast
// keeps the remainder from being negative.
SInt32 SlotOfID(WorkerID id) {
    return SInt32(UInt32(id) % 256);
}

// The worker whose question is open; 0 while none is.
WorkerID gAskingWorker = 0;

// Ends the wait for a turn to ask. The turn is also free when the asking worker no longer exists,
// and a cancelled waiter is let through so that TakeTurnToAsk can give up.
Boolean MayAsk(void* context) {
    auto* worker = static_cast<TransferActionObject*>(context);
    return gAskingWorker == 0 || FindWorker(gAskingWorker) == nullptr || worker->PollCancel();
}

} // namespace

void SetWorkerThreadCreatorForTesting(WorkerThreadCreator create) {
    gCreateThread = create;
}

TransferActionObject::TransferActionObject() {
    ClearFileSpec(localFile);
    ClearFileSpec(watchedFolder);
    ClearFileSpec(sourceFile);
    InitSuspendedEvent(item);
    lastCompletion.status = kItemInProgress;
    handlerID = kHandlerNoExpander;
}

// ---------------------------------------------------------------------------
// Life

void TransferActionObject::Init(ActionItemList list) {
    // The object takes over the list, which Run disposes of. Every field that the thread reads
    // must be set before the yield at the end, since the worker runs from there.
    cancelled = deleteSource = aggregateProgress = trackFileGrowth = quietProgress = dryRun = false;
    items = list;
    finishedBytes = 0;
    status = kItemInProgress;
    progressRow = nullptr;
    itemIndex = 0;
    cancelPoller = nullptr;
    rememberedFileMode = rememberedFolderMode = rememberedDownloadMode = 0;
    // Without a thread nothing would ever answer the items, so all of them are failed from the
    // first on, and the object deletes itself. Callers must not use the pointer after Init: here
    // it is gone, and after the yield the worker may already have finished.
    if (CreateWorkerThread(TransferThreadEntry, this, kWorkerStackSize, &thread) != noErr) {
        FailActionItems(items, 1);
        SetWorkerSlot(SlotOfID(id), nullptr);
        NoteObjectDisposed(this);
        delete this;
        return;
    }
    // The worker starts before control returns to whoever made it.
    YieldToThread(thread);
}

// A helper has no list of its own to begin with; NextItemReady fills it from the lead. On false
// the object has already been deleted, so the caller may not touch it again.
Boolean TransferActionObject::StartAsHelper(WorkerID lead) {
    leadID = lead;
    helpersStarted = true;
    if (CreateWorkerThread(TransferThreadEntry, this, kWorkerStackSize, &thread) == noErr)
        return true;
    SetWorkerSlot(SlotOfID(id), nullptr);
    NoteObjectDisposed(this);
    delete this;
    return false;
}

void TransferActionObject::StartHelpers() {
    // Set before the checks, so it records that the attempt was made even when no helper is
    // started. A helper never starts helpers, because its leadID is not 0.
    helpersStarted = true;
    if (leadID != 0 || items == nullptr || url.Empty())
        return;
    // Only a run of one kind of plain transfer: other kinds may depend on
    // the items before them (a folder made, then filled).
    const ActionKind kind = GetActionItemKind(item);
    if (kind != kActionDN && kind != kActionUP)
        return;
    const UInt32 count = HandleArrayCount(items);
    // itemIndex is the 1-based number of the current item, so the search begins with the one after
    // it. A single item of another kind keeps the whole run on one worker.
    for (UInt32 n = itemIndex + 1; n <= count; ++n) {
        ActionItem later;
        GetActionItem(items, n, later);
        if (GetActionItemKind(later) != kind)
            return;
    }
    // The server's connections are read now, so a changed preference counts
    // from the next run on; the engine holds back any request beyond them.
    const SInt64 helpers = std::min<SInt64>(ConnectionsPerServer(url) - 1, SInt64(count - itemIndex));
    // The lead uses one connection itself, and more helpers than waiting items would be idle. With
    // 4 connections and item 1 of 10 running, min(3, 9) starts 3 helpers; with 1 connection the
    // loop does not run.
    for (SInt64 n = 0; n < helpers; ++n)
        if (!NewHelperWorker(id))
            break;
}

// Makes sure that item itemIndex + 1 exists in the worker's own list, if need be by moving one
// over from the lead. Run increases itemIndex only after true.
Boolean TransferActionObject::NextItemReady() {
    if (items != nullptr && itemIndex < HandleArrayCount(items))
        return true;
    if (leadID == 0 || cancelled)
        return false;
    TransferActionObject* lead = FindWorker(leadID);
    if (lead == nullptr || lead->cancelled || lead->items == nullptr ||
        lead->itemIndex >= HandleArrayCount(lead->items))
        return false;
    ActionItem next;
    GetActionItem(lead->items, lead->itemIndex + 1, next);
    // Appending comes before deleting, so a failed append leaves the item with the lead. No wait
    // may come between the two steps, or another worker could take the same item. If the lead is
    // on item 2 of 5, its item 3 moves here and its former item 4 becomes item 3.
    if (AppendActionItem(items, next) != noErr)
        return false; // the lead runs it
    HandleArrayDelete(lead->items, lead->itemIndex + 1);
    return true;
}

// Looks without taking anything. Another worker may take the lead's next item before this one asks
// for it, so true is no promise that NextItemReady will succeed.
Boolean TransferActionObject::MoreItemsFollow() {
    if (items != nullptr && itemIndex < HandleArrayCount(items))
        return true;
    TransferActionObject* lead = leadID != 0 ? FindWorker(leadID) : nullptr;
    return lead != nullptr && lead->items != nullptr && lead->itemIndex < HandleArrayCount(lead->items);
}

// The lead's fields are the shared store: helpers copy from them before each item and after
// getting a turn to ask. A mode of 0 means no answer yet and must not overwrite one. For the lead
// itself leadID is 0 and nothing is copied.
void TransferActionObject::TakeRunAnswers() {
    TransferActionObject* lead = leadID != 0 ? FindWorker(leadID) : nullptr;
    if (lead == nullptr)
        return;
    if (lead->rememberedFileMode != 0)
        rememberedFileMode = lead->rememberedFileMode;
    if (lead->rememberedFolderMode != 0)
        rememberedFolderMode = lead->rememberedFolderMode;
    if (lead->rememberedDownloadMode != 0)
        rememberedDownloadMode = lead->rememberedDownloadMode;
}

void TransferActionObject::ShareRunAnswers() {
    TransferActionObject* lead = leadID != 0 ? FindWorker(leadID) : nullptr;
    if (lead == nullptr)
        return;
    if (rememberedFileMode != 0)
        lead->rememberedFileMode = rememberedFileMode;
    if (rememberedFolderMode != 0)
        lead->rememberedFolderMode = rememberedFolderMode;
    if (rememberedDownloadMode != 0)
        lead->rememberedDownloadMode = rememberedDownloadMode;
}

Boolean TransferActionObject::TakeTurnToAsk() {
    // The condition is tested again after each wait, because another waiter may have taken the
    // free turn first. A worker that already holds the turn passes straight through, and a turn
    // held by a vanished worker is simply taken over.
    while (gAskingWorker != 0 && gAskingWorker != id && FindWorker(gAskingWorker) != nullptr) {
        if (PollCancel())
            return false;
        CooperativeWaitUntil(MayAsk, this, -1);
    }
    gAskingWorker = id;
    // An answer for all may have come while this worker waited.
    TakeRunAnswers();
    return true;
}

void TransferActionObject::EndTurnToAsk() {
    // Answers are shared before the turn is given up, so the next worker finds them in
    // TakeRunAnswers and need not ask again. Waking the others matters because their wait has no
    // timeout.
    ShareRunAnswers();
    if (gAskingWorker == id) {
        gAskingWorker = 0;
        WakeCooperativeThreads();
    }
}

void* TransferThreadEntry(void* parameter) {
    AdjustWorkerCounts(+1, 0);
    static_cast<TransferActionObject*>(parameter)->Run(); // the object is gone afterwards
    AdjustWorkerCounts(-1, 0);
    return nullptr;
}

namespace {

// Whether the item's sender allows questions to the user: a program that
// sent it never to interact (varnlode-tool -b) does not.
Boolean ItemAllowsQuestions(const ActionItem& item) {
    // A missing attribute counts as permission. The mask keeps just the two interaction bits: a
    // level of 0x50 gives 0x10, which is kAENeverInteract, so questions are refused whatever other
    // flags are set.
    SInt32 level = kAECanInteract;
    if (AEGetAttributePtr(&item.event, keyInteractLevelAttr, typeSInt32, nullptr, &level, sizeof level,
                          nullptr) != noErr)
        return true;
    return (level & kAEAlwaysInteract) != kAENeverInteract;
}

} // namespace

void TransferActionObject::Run() {
    // While remote items dragged to the desktop are held, no worker starts:
    // the drag's targets are not settled yet. Their release wakes the wait.
    while (HoldDownloadsFlag)
        CooperativeWaitUntil([](void*) -> Boolean { return !HoldDownloadsFlag; }, nullptr, -1);
    HoldUserNotifications();
    // -1 stands for no failure yet. Cancelled items are not recorded, and of several failed ones
    // the last is shown at the end.
    SInt16 lastFailed = -1;
    while (NextItemReady()) {
        ++itemIndex;
        itemStopped = false;
        TakeRunAnswers();
        // A row is kept from one successful item to the next; after a failure FinishItemProgress
        // has let it go and a new one is made here. Failing to get one does not end the loop, but
        // CheckStopClicked treats a missing row as a stop.
        if (!cancelled && progressRow == nullptr && NewTransferEntry(progressRow) != noErr)
            progressRow = nullptr;
        GetActionItem(items, itemIndex, item);
        // Read now: once completed, the item's event is being answered.
        const SInt16 returnID = GetEventReturnID(item.event);
        if (progressRow != nullptr)
            SetTransferEntryID(progressRow, returnID);
        SetThreadMayAskUser(thread, ItemAllowsQuestions(item));
        // After a cancel the loop still goes through the remaining items, so that each sender gets
        // userCanceledErr instead of no answer.
        if (cancelled)
            CompleteActionItem(item, userCanceledErr, nullptr);
        else
            DoItem();
        if (status != noErr && status != userCanceledErr)
            lastFailed = returnID;
        // Must come before FinishItem and the next item, while status and localFile still describe
        // the abandoned one.
        if (abandoned)
            FinishAbandonedItem();
        FinishItem();
        ShareRunAnswers();
    }
    if (progressRow != nullptr) {
        SetTransferEntryStopRequest(progressRow, kTransferStopRequested);
        RemoveTransferEntryFromWindow(progressRow);
        ReleaseTransferEntry(progressRow);
        progressRow = nullptr;
    }
    DisposeHandleArray(items);
    // Helpers test the lead's items for null before reading them, so the disposed list must not
    // stay in the field.
    items = nullptr;
    if (lastFailed != -1)
        ShowTransferEntry(lastFailed);
    ReleaseUserNotifications();
    Done();
}

void TransferActionObject::FinishItem() {
    finishedBytes = 0;
    trackFileGrowth = aggregateProgress = quietProgress = dryRun = false;
    if (deleteSource) {
        // The source the item read, never the local item a report named
        // since (an upload of a folder reports each file it sends).
        if (!IsFileSpecClear(sourceFile)) {
            // The address is taken while the file still exists, since the notice is posted after
            // its removal.
            String2502 sourceURL;
            LocalItemURL(sourceFile, sourceURL);
            // After a full success the source is deleted outright. With any other status it goes
            // to the Trash, where it can still be recovered.
            const OSStatus removed = status == noErr ? DeleteItem(sourceFile) : MoveToTrash(sourceFile);
            if (removed == noErr)
                PostLocalItemRemoved(sourceURL);
        }
        deleteSource = false;
        ClearFileSpec(sourceFile);
    }
    // Last resort for an item whose operation left its event unanswered; without it the sender
    // would go on waiting.
    if (item.suspended)
        CompleteActionItem(item, kItemNotCompletedErr, nullptr);
}

// Removes what an unsuccessful abandoned item left on disk, then answers whoever asked for it to
// be abandoned. After noErr the file is kept. The notice is completed last, so its receiver can
// count on the removal having been attempted.
void TransferActionObject::FinishAbandonedItem() {
    abandoned = false;
    FSRef made;
    if (status != noErr && !IsFileSpecClear(localFile) && MadeTargetRef(localFile, made)) {
        // The file made for it and never taken up (a bare one holds
        // nothing and is no partial download yet).
        GiveUpUnstartedDownloadTarget(localFile);
    } else if (status != noErr && !IsFileSpecClear(localFile) && IsPartialDownloadFile(localFile)) {
        // The session that stopped may still be letting the file go.
        CooperativeWaitUntil([](void* file) { return !IsDownloadBeingLetGo(*static_cast<FileSpec*>(file)); },
                             &localFile, -1);
        DeletePartialDownload(localFile);
    }
    if (!abandonFolder.Empty()) {
        // rmdir removes nothing but an empty directory, so a folder that holds other files stays.
        // The result does not matter here.
        rmdir(abandonFolder.Str().c_str());
        abandonFolder.length = 0;
    }
    abandonedSender = 0;
    CompleteSuspendedEvent(abandonNotice, noErr, true);
}

void TransferActionObject::Done() {
    FinishItem();
    SetThreadMayAskUser(thread, true);
    FailActionItems(items, itemIndex + 1);
    // The slot is cleared before the object is deleted, because reports and helpers look workers
    // up by id and must not be led to freed memory.
    SetWorkerSlot(SlotOfID(id), nullptr);
    NoteObjectDisposed(this);
    delete this;
}

// ---------------------------------------------------------------------------
// Protocol operations, waiting and progress

Boolean OperationCompleted(const ProtocolReport* report) {
    // refCon carries the worker's id, not a pointer, so a report that arrives after the worker has
    // gone finds nothing and gets false, the same answer that stops an operation.
    TransferActionObject* worker = FindWorker(WorkerID(report->refCon));
    return worker != nullptr && worker->HandleOperationCallback(*report);
}

Boolean TransferActionObject::HandleOperationCallback(const ProtocolReport& received) {
    ProtocolReport report = received;
    const OSStatus go = CheckStopClicked();
    // A stop turns an unfinished report into a final one, which ends the wait below. A report that
    // is already final keeps its own status, so a transfer that completed just before the click
    // still counts as completed.
    if (report.status == kItemInProgress)
        report.status = go;
    if (IsHTTPProtocol(protocol) && baseKind >= kActionDN && baseKind <= kActionUP && !(report.url == url)) {
        // The session followed a redirect; the worker adopts where it ended up.
        DebugString(std::string_view("Redirect"));
        url = report.url;
        SetProgressURL(report.url);
    }
    if (report.op == kOpRetrieve || report.op == kOpList || report.op == kOpStore)
        localFile = report.localItem;
    if (progressRow != nullptr) {
        if (!quietProgress)
            SetTransferEntryFileSpec(progressRow, localFile);
        UpdateProgress(progressRow, report);
        if (report.overwriteAnswer != 0)
            fileMode = rememberedFileMode = report.overwriteAnswer;
        // The row gets a copy with the password hidden. lastCompletion keeps the full address,
        // which AdoptReportedCredentials needs later.
        ProtocolReport shown = report;
        HideURLPassword(report.url, shown.url);
        SetTransferEntryProgressState(progressRow, shown);
    }
    if (report.status != kItemInProgress) {
        // The report is stored before the threads are woken, since OperationEnded tests
        // lastCompletion.
        lastCompletion = report;
        WakeCooperativeThreads();
    }
    return go == kItemInProgress;
}

Boolean TransferActionObject::SetItemPath(const SafeString& path) {
    if (SetURLPath(url, path))
        return true;
    status = kActionBadURLErr;
    return false;
}

// Expects lastCompletion.status to have been set to kItemInProgress before the operation was
// started. Resetting it after the start could wipe out a report that had already come, and this
// wait would not see it.
void TransferActionObject::WaitForOperation() {
    AdjustWorkerCounts(0, +1);
    while (lastCompletion.status == kItemInProgress) {
        CooperativeWaitUntil(OperationEnded, this, -1);
        // The wait may have ended for a stop without a final report, in which case the cancel
        // becomes the result. Otherwise CheckCancelled gives kItemInProgress again and the loop
        // waits on.
        if (lastCompletion.status == kItemInProgress)
            lastCompletion.status = CheckCancelled();
    }
    AdjustWorkerCounts(0, -1);
    status = lastCompletion.status;
    if (status == noErr)
        AdoptReportedCredentials(lastCompletion.url, url);
}

OSStatus TransferActionObject::CheckCancelled() {
    return PollCancel() ? OSStatus(userCanceledErr) : OSStatus(kItemInProgress);
}

OSStatus ConverterCancelCheck(TransferActionObject* worker) {
    return worker->CheckCancelled();
}

OSStatus TransferActionObject::CheckStopClicked() {
    if (progressRow == nullptr) {
        // Without a row the user has no way to stop the transfer, and the whole run is cancelled,
        // not just this item.
        cancelled = true;
        return kItemNotCompletedErr;
    }
    if (GetTransferEntryStopRequest(progressRow) == kTransferStopRequested) {
        // The row stands for this item alone: the items after it still run.
        itemStopped = true;
        return userCanceledErr;
    }
    return cancelled || itemStopped ? OSStatus(userCanceledErr) : OSStatus(kItemInProgress);
}

// Takes over a login that the session ended up using, provided protocol and host are the same; the
// path stays that of url. A changed password is adopted for the same non-empty user. A new user is
// adopted just for HTTP-based protocols, and then only if url named none.
void AdoptReportedCredentials(const SafeString& reportedURL, SafeString& url) {
    ProtocolKind p1, p2;
    ActionKind a1, a2;
    String255 host1, user1, password1, host2, user2, password2;
    String2502 path1, path2;
    if (!ParseURL(url, p1, a1, host1, path1, user1, password1) ||
        !ParseURL(reportedURL, p2, a2, host2, path2, user2, password2) || p1 != p2 ||
        !EqualStringsIgnoringCase(host1, host2))
        return;
    if (!user1.Empty() && user1 == user2 && !(password1 == password2))
        BuildURL(url, p1, a1, host1, path1, user1, password2, kURLPasswordMode);
    else if (IsHTTPBasedProtocol(p1) && user1.Empty() && !user2.Empty())
        BuildURL(url, p1, a1, host1, path1, user2, password2, kURLPasswordMode);
}

void TransferActionObject::UpdateProgress(TransferEntry* row, const ProtocolReport& report) {
    // Bytes from an earlier attempt are left out. A file of 1000 bytes resumed at 600 and now at
    // 700 has moved 100, out of a total of 400 for this run.
    const SInt64 moved = report.bytesDone - report.resumeOffset;
    if (!aggregateProgress && !quietProgress) {
        SetTransferEntryStartTime(row, report.startTime);
        SetTransferEntryElapsed(row, report.elapsed);
        SetTransferEntryBytesTransferred(row, moved);
        // The row shows the whole file's progress; the rate and the time
        // left count what this run moves.
        SetTransferEntryResumedBytes(row, report.resumeOffset);
        // On success the total is set to what was moved, so the row ends complete even if the size
        // was unknown or reported wrongly. While running, an unknown size is shown as -1.
        if (report.status == noErr)
            SetTransferEntryTotalBytes(row, GetTransferEntryBytesTransferred(row));
        else if (report.totalSize > 0)
            SetTransferEntryTotalBytes(row, report.totalSize - report.resumeOffset);
        else
            SetTransferEntryTotalBytes(row, -1);
        UpdateTransferEntryRate(row);
        return;
    }
    const double start = GetTransferEntryStartTime(row);
    SetTransferEntryElapsed(row, start == kTransferUnsetTime ? 0.0 : CFAbsoluteTimeGetCurrent() - start);
    if (!aggregateProgress) {
        SetTransferEntryBytesTransferred(row, SInt64(UInt64(moved) + finishedBytes));
    } else if (trackFileGrowth) {
        const UInt64 done = UInt64(report.bytesDone);
        // A file that outgrows the size counted for it raises the total by the difference: counted
        // as 100 and now at 130, it adds 30. Storing 130 keeps the next report from adding the
        // same bytes again.
        if (report.bytesDone > 0 && done > currentFileBytes) {
            aggregateTotal += done - currentFileBytes;
            currentFileBytes = done;
        }
        SetTransferEntryBytesTransferred(row, SInt64(bytesBeforeFile + done + finishedBytes));
    }
    SetTransferEntryTotalBytes(row, quietProgress ? -1 : SInt64(aggregateTotal));
    UpdateTransferEntryRate(row);
}

void TransferActionObject::Get() {
    lastCompletion.status = kItemInProgress;
    const OSStatus err = ProtocolWebGet(url, transferMode, IsGetWebAction(baseKind), localFile, UInt32(id),
                                        OperationCompleted);
    // A failed start brings no final report, so waiting would not end; the error goes straight
    // into both status fields. Head and List follow the same pattern.
    if (err != noErr)
        status = lastCompletion.status = err;
    else
        WaitForOperation();
}

void TransferActionObject::Head() {
    SetURLCodeAction(url, kActionHD);
    lastCompletion.status = kItemInProgress;
    const OSStatus err =
        ProtocolWebHead(url, transferMode, IsGetWebAction(baseKind), UInt32(id), OperationCompleted);
    if (err != noErr)
        status = lastCompletion.status = err;
    else
        WaitForOperation();
}

void TransferActionObject::List(ProtocolKind listProtocol, const FileSpec& listingFile) {
    // The protocol and action written into url stay there afterwards; a caller that needs the
    // former address has to save it.
    SetURLCode(url, listProtocol, kActionLI);
    lastCompletion.status = kItemInProgress;
    const OSStatus err = ProtocolListFolder(url, listingFile, UInt32(id), OperationCompleted);
    if (err != noErr)
        status = lastCompletion.status = err;
    else
        WaitForOperation();
}

void TransferActionObject::FinishItemProgress(void* extra) {
    // The row is brought up to date before the event is answered, as completing the item ends its
    // exchange with the sender. A row that succeeded stays with the worker for the next item.
    if (progressRow != nullptr) {
        SetTransferEntryResult(progressRow, status);
        if (status != noErr)
            SetTransferEntryServerReply(progressRow, lastCompletion.serverMessage);
        if (!quietProgress)
            SetTransferEntryFileSpec(progressRow, localFile);
        MarkTransferEntryProgressChanged(progressRow);
        if (status != noErr) {
            // A failed row stays in the window; the next item gets a new one.
            NotifyTransferEntryChanged(progressRow);
            ReleaseTransferEntry(progressRow);
            progressRow = nullptr;
        }
    }
    if (item.suspended) {
        // The error text has to be in the reply before CompleteActionItem sends it off.
        PutReplyErrorText(item.reply, status, lastCompletion.serverMessage);
        CompleteActionItem(item, status, extra);
    }
}

// Prepares for another operation within the same item: status goes back to kItemInProgress, so an
// earlier result is lost unless the caller has read it.
void TransferActionObject::MarkProgressFinished() {
    status = kItemInProgress;
    if (progressRow != nullptr)
        MarkTransferEntryProgressChanged(progressRow);
}

void TransferActionObject::SetProgressState(SInt32 state) {
    status = kItemInProgress;
    if (PollCancel()) {
        cancelled = true;
        status = userCanceledErr;
        return;
    }
    // A row that is missing or already has a result cannot show a new state, and the caller learns
    // this through kItemNotCompletedErr in status.
    if (progressRow == nullptr || GetTransferEntryResult(progressRow) != kTransferRunning) {
        status = kItemNotCompletedErr;
        return;
    }
    SetTransferEntryState(progressRow, state);
    MarkTransferEntryProgressChanged(progressRow);
}

// More than a query: a request through the cache is turned into a lasting cancel of the whole run.
// itemStopped, by contrast, is reset by Run for the next item.
Boolean TransferActionObject::PollCancel() {
    // A net disk that needs the folder a mirror works on asks it to stop
    // through the mirror's cache.
    if (cancelPoller != nullptr && cancelPoller->IsWanted()) {
        status = userCanceledErr;
        cancelled = true;
    }
    return cancelled || itemStopped;
}

Boolean TransferActionObject::CheckCancelledStatus() {
    // Both noErr and kItemInProgress mean that work may go on; any other status counts like a
    // cancel.
    return PollCancel() || (status != noErr && status != kItemInProgress);
}

void TransferActionObject::SetProgressURL(const SafeString& text) {
    // The field keeps the full address, while the row gets the text without the password.
    progressURL = text;
    if (progressRow != nullptr) {
        String2502 shown;
        HideURLPassword(progressURL, shown);
        SetTransferEntryURL(progressRow, shown);
    }
}

void HideURLPassword(const SafeString& url, SafeString& shown) {
    // Rows are shown, saved and retried; the keychain gives the password
    // back to a retry.
    CopyURLHidingPassword(url, shown);
    if (shown.Empty() && !url.Empty())
        shown = url; // a text that does not parse holds no login either
}
