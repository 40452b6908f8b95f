#include "transfers/TransferActionObject.h"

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
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "transfers/ActionEvents.h"
#include "windows/TransfersWindow.h"

namespace {

WorkerThreadCreator gCreateThread = nullptr;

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

SInt32 SlotOfID(WorkerID id) {
    return SInt32(UInt32(id) % 256);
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
    cancelled = deleteSource = aggregateProgress = trackFileGrowth = quietProgress = dryRun = false;
    items = list;
    finishedBytes = 0;
    status = kItemInProgress;
    progressRow = nullptr;
    itemIndex = 0;
    cancelPoller = nullptr;
    rememberedFileMode = rememberedFolderMode = 0;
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

void* TransferThreadEntry(void* parameter) {
    AdjustWorkerCounts(+1, 0);
    static_cast<TransferActionObject*>(parameter)->Run(); // the object is gone afterwards
    AdjustWorkerCounts(-1, 0);
    return nullptr;
}

void TransferActionObject::Run() {
    // While remote items dragged to the desktop are held, no worker starts:
    // the drag's targets are not settled yet. Their release wakes the wait.
    while (HoldDownloadsFlag)
        CooperativeWaitUntil([](void*) -> Boolean { return !HoldDownloadsFlag; }, nullptr, -1);
    HoldUserNotifications();
    SInt16 lastFailed = -1;
    while (items != nullptr && itemIndex < HandleArrayCount(items)) {
        ++itemIndex;
        if (!cancelled && progressRow == nullptr && NewTransferEntry(progressRow) != noErr)
            progressRow = nullptr;
        GetActionItem(items, itemIndex, item);
        // Read now: once completed, the item's event is being answered.
        const SInt16 returnID = GetEventReturnID(item.event);
        if (progressRow != nullptr)
            SetTransferEntryID(progressRow, returnID);
        if (cancelled)
            CompleteActionItem(item, userCanceledErr, nullptr);
        else
            DoItem();
        if (status != noErr && status != userCanceledErr)
            lastFailed = returnID;
        FinishItem();
    }
    if (progressRow != nullptr) {
        SetTransferEntryStopRequest(progressRow, kTransferStopRequested);
        RemoveTransferEntryFromWindow(progressRow);
        ReleaseTransferEntry(progressRow);
        progressRow = nullptr;
    }
    DisposeHandleArray(items);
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
            if (status == noErr)
                DeleteItem(sourceFile);
            else
                MoveToTrash(sourceFile);
        }
        deleteSource = false;
        ClearFileSpec(sourceFile);
    }
    if (item.suspended)
        CompleteActionItem(item, kItemNotCompletedErr, nullptr);
}

void TransferActionObject::Done() {
    FinishItem();
    FailActionItems(items, itemIndex + 1);
    SetWorkerSlot(SlotOfID(id), nullptr);
    NoteObjectDisposed(this);
    delete this;
}

// ---------------------------------------------------------------------------
// The item

OSStatus TransferActionObject::ReadItemParameters() {
    const ActionKind kind = GetActionItemKind(item);
    const AppleEvent& event = item.event;
    if (kind == kCopyObjectActionKind) {
        OSStatus err = ReadCopyEndpoint(event, keyActionCopySource, url);
        if (err == noErr)
            err = ReadCopyEndpoint(event, keyActionCopyDestination, copyDestination);
        protocol = URLCodeProtocol(url);
        baseKind = URLCodeAction(url);
        return err;
    }
    const Boolean web = IsWebActionKind(kind);
    if (!web && (kind < 0 || kind >= kActionKindCount))
        return noErr; // no reader yet: the item has no operation either
    if (GetFileParam(event, keyDirectObject, localFile) != noErr)
        ClearFileSpec(localFile);
    OSStatus err = ResolveActionProtocol(event, web, protocol);
    if (err != noErr)
        return err;
    String255 host, user, password;
    String2502 path;
    ReadActionURLParts(event, protocol, baseKind, web, host, path, user, password);
    recursive = web ? PathEndsWithSlash(path) : ReadRecursiveFlag(event, path);
    if (!web && password.Empty() && !user.Empty())
        FindMissingInternetPassword(protocol, host, user, password);
    err = ComposeActionURL(protocol, baseKind, host, path, user, password, url);
    if (err != noErr)
        return err;
    transferMode = ReadTransferModeParameter(event, baseKind, web, url);
    if (web)
        return CheckRequiredParams(event);
    dryRun = ReadDryRunParameter(event, url);
    switch (baseKind) {
    case kActionDN:
        // The destination the sender prepared; choosing one is the reader's
        // business still to come.
        if (IsFileSpecClear(localFile))
            err = GetFileParam(event, keyDirectObject, localFile);
        break;
    case kActionLI:
        if (IsFileSpecClear(localFile))
            err = CreateTemporaryFile(localFile);
        break;
    case kActionUP:
        ReadOverwriteModes(event, fileMode, folderMode);
        [[fallthrough]];
    case kActionMU:
    case kActionMB:
    case kActionMD:
    case kActionDU:
    case kActionDB:
    case kActionDD:
    case kActionAU:
        if (IsFileSpecClear(localFile))
            err = GetFileParam(event, keyDirectObject, localFile);
        break;
    case kActionCF:
    case kActionCD:
        GetTextParam(event, keyActionLocation, location);
        break;
    case kActionRF:
        if (!recursive)
            RemoveTrailingSlashFromURLPath(url);
        break;
    case kActionRN:
        err = ReadNewNameParameter(event, true, newName);
        break;
    case kActionSC:
        err = CheckServerCommandProtocol(protocol);
        break;
    case kActionSP:
        err = ApplyPermissionsParameter(event, protocol, url);
        break;
    case kActionDP:
        ReadNewNameParameter(event, false, newName);
        break;
    case kActionPC:
        err = GetTextParam(event, keyActionCommandID, commandIdentifier);
        if (err == noErr)
            err = AEGetParamDesc(&event, keyActionCommandParameters, typeAEList, &commandParameters);
        break;
    }
    if (err != noErr)
        return err;
    Boolean flag = false;
    if (baseKind == kActionLI) {
        if (GetBooleanParam(event, keyActionDisplay, flag) == noErr && flag)
            handlerID = kHandlerDisplay;
        else if (GetBooleanParam(event, keyActionParse, flag) == noErr && flag)
            handlerID = kHandlerParse;
    } else if (baseKind == kActionDN || baseKind == kActionEW) {
        if (GetTextParam(event, keyActionEditor, handlerID) != noErr)
            handlerID = kHandlerDefault;
    }
    if (baseKind == kActionUP) {
        // An upload names its target: with no path the local item's name
        // must not make one up.
        GetURLPath(url, path);
        err = CheckActionAddress(baseKind, host, path);
        if (err == noErr)
            err = AppendUploadName(url, localFile);
        sourceFile = localFile;
    }
    if (err == noErr) {
        GetURLPath(url, path);
        err = CheckActionAddress(baseKind, host, path);
    }
    if (err == noErr && baseKind == kActionAU)
        err = GetFileParam(event, keyActionWatchedFolder, watchedFolder);
    if (err == noErr)
        err = CheckRequiredParams(event);
    // Only an upload that was read whole may remove its source afterwards: a
    // request refused for its parameters leaves the user's file where it is.
    if (err == noErr && baseKind == kActionUP && GetBooleanParam(event, keyActionDeleteSource, flag) == noErr)
        deleteSource = flag;
    return err;
}

void TransferActionObject::DoItem() {
    lastCompletion.phase = 0;
    lastCompletion.op = 0;
    lastCompletion.transferMode = 0;
    lastCompletion.status = kItemInProgress;
    url.length = newName.length = copyDestination.length = location.length = commandIdentifier.length = 0;
    MyAEDisposeDesc(commandParameters);
    MyAEDisposeDesc(automatorInputs);
    transferMode = 0;
    handlerID = kHandlerNoExpander;
    fileMode = rememberedFileMode;
    folderMode = rememberedFolderMode;
    recursive = replaceExisting = false;
    ClearFileSpec(localFile);
    ClearFileSpec(watchedFolder);

    const ActionKind kind = GetActionItemKind(item);
    protocol = 0;
    baseKind = BaseActionKind(kind);
    status = ReadItemParameters();
    if (status != noErr && (baseKind == kActionDN || baseKind == kActionEW) && !IsFileSpecClear(localFile) &&
        IsPartialDownloadFile(localFile)) {
        // A download that cannot be read never starts: the partial file its
        // sender prepared goes (a complete file of the name is not its own).
        UnregisterPartialFile(localFile);
        DeletePartialDownload(localFile);
    }
    if (status == noErr) {
        SetProgressURL(url);
        if (progressRow == nullptr)
            status = kItemNotCompletedErr;
        else
            StartTransferEntry(progressRow, url,
                               kind != kCopyObjectActionKind && !IsAutomatorActionKind(kind) &&
                                   !IsNetDiskAction(baseKind));
    }
    if (status != noErr) {
        // The row shows a recognisable placeholder for an item whose
        // parameters could not be read.
        url = "ftp://Bad-URL/";
        protocol = kProtocolFTP;
        baseKind = kActionLI;
        item.refcon = reinterpret_cast<SRefCon>(intptr_t(kActionLI));
        PrefixURLCode(url, kProtocolFTP, kActionLI);
        transferMode = 0;
        handlerID = kHandlerDefault;
        ClearFileSpec(localFile);
        if (progressRow != nullptr)
            StartTransferEntry(progressRow, url, false);
    } else if (kind == kActionDN && IsRemoteFileProtocol(protocol)) {
        lastCompletion.status = kItemInProgress;
        const OSStatus err =
            ProtocolRetrieveFile(url, transferMode, localFile, UInt32(id), OperationCompleted);
        if (err != noErr)
            status = lastCompletion.status = err;
        else
            WaitForOperation();
    } else if (kind == kActionLI && IsRemoteFileProtocol(protocol)) {
        List(protocol, localFile);
    } else {
        status = kNoOperationErr;
    }
    FinishItemProgress(nullptr);
    MyAEDisposeDesc(commandParameters);
    MyAEDisposeDesc(automatorInputs);
}

// ---------------------------------------------------------------------------
// Protocol operations, waiting and progress

Boolean OperationCompleted(const ProtocolReport* report) {
    TransferActionObject* worker = FindWorker(WorkerID(report->refCon));
    return worker != nullptr && worker->HandleOperationCallback(*report);
}

Boolean TransferActionObject::HandleOperationCallback(const ProtocolReport& received) {
    ProtocolReport report = received;
    const OSStatus go = CheckStopClicked();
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
        SetTransferEntryProgressState(progressRow, report);
    }
    if (report.status != kItemInProgress) {
        lastCompletion = report;
        WakeCooperativeThreads();
    }
    return go == kItemInProgress;
}

void TransferActionObject::WaitForOperation() {
    AdjustWorkerCounts(0, +1);
    while (lastCompletion.status == kItemInProgress) {
        CooperativeWaitUntil(OperationEnded, this, -1);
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
        cancelled = true;
        return kItemNotCompletedErr;
    }
    if (GetTransferEntryStopRequest(progressRow) == kTransferStopRequested) {
        cancelled = true;
        return userCanceledErr;
    }
    return cancelled ? OSStatus(userCanceledErr) : OSStatus(kItemInProgress);
}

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
    const SInt64 moved = report.bytesDone - report.resumeOffset;
    if (!aggregateProgress && !quietProgress) {
        SetTransferEntryStartTime(row, report.startTime);
        SetTransferEntryElapsed(row, report.elapsed);
        SetTransferEntryBytesTransferred(row, moved);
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
    SetURLCode(url, listProtocol, kActionLI);
    lastCompletion.status = kItemInProgress;
    const OSStatus err = ProtocolListFolder(url, listingFile, UInt32(id), OperationCompleted);
    if (err != noErr)
        status = lastCompletion.status = err;
    else
        WaitForOperation();
}

void TransferActionObject::FinishItemProgress(void* extra) {
    if (progressRow != nullptr) {
        SetTransferEntryResult(progressRow, status);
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
    if (item.suspended)
        CompleteActionItem(item, status, extra);
}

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
    if (progressRow == nullptr || GetTransferEntryResult(progressRow) != kTransferRunning) {
        status = kItemNotCompletedErr;
        return;
    }
    SetTransferEntryState(progressRow, state);
    MarkTransferEntryProgressChanged(progressRow);
}

Boolean TransferActionObject::PollCancel() {
    // A mirror's cache will be asked here whether the net disks want it to
    // stop; no mirror runs on a worker yet.
    return cancelled;
}

Boolean TransferActionObject::CheckCancelledStatus() {
    return PollCancel() || (status != noErr && status != kItemInProgress);
}

void TransferActionObject::SetProgressURL(const SafeString& text) {
    progressURL = text;
    if (progressRow != nullptr)
        SetTransferEntryURL(progressRow, progressURL);
}
