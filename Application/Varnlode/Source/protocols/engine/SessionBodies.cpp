#include "protocols/engine/SessionBodies.h"

#include "CarbonCore/Timing.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionServices.h"

namespace {

// What a request left of its local file: a protocol that did not get to its
// data phase abandons it; one that never finished it finishes it now.
void SettleLocalFile(ProtocolSession& s, Boolean failed) {
    if (s.localFileStage == kLocalFilePrepared)
        FinishLocalFile(s, failed);
    else if (failed)
        AbandonLocalFile(s);
}

// The local side's task of the session's op on its channel.
OSStatus StartLocalTask(ProtocolSession& s, Boolean withFile) {
    if (withFile && s.op == kOpStore)
        return LocalFileOpenForUpload(s.channel, s.localItem);
    if (withFile)
        return LocalFileOpenForDownload(s.channel, s.localItem, LocalItemRef(s), s.op == kOpRetrieve);
    if (s.op == kOpCreateFile)
        return StartEmptySource(s.channel);
    return StartTranscriptSink(s.channel);
}

} // namespace

void RunSessionBody(ProtocolSession& s, const SessionBodyProcs& procs) {
    ProtocolSession* session = &s;
    s.state = kSessionRunning;
    ResetSessionProgress(s);
    if (s.error == noErr && procs.connect != nullptr)
        procs.connect(s);
    // A failed connect is the first request's answer.
    if (s.error != noErr) {
        SettleLocalFile(s, true);
        FinishSessionRequest(s, s.error);
    }

    while (s.error == noErr) {
        s.state = kSessionRunning;
        ResetSessionProgress(s);
        const OSStatus status = procs.runRequest(s);
        SettleLocalFile(s, s.error != noErr || status != noErr);
        FinishSessionRequest(s, s.error != noErr ? s.error : status);
        if (s.error != noErr || !procs.keepsConnection)
            break;
        s.idleSince = TickCount();
        s.state = kSessionIdle;
        SessionIdleWait(s);
        if (s.state != kSessionAssigned)
            SetSessionError(s, kSessionIdleTimeoutErr);
    }

    // A request handed over as the session ended hears why it ended.
    if (s.state == kSessionAssigned) {
        ResetSessionProgress(s);
        SettleLocalFile(s, true);
    }
    FinishSessionRequest(s, s.error);
    if (procs.disconnect != nullptr)
        procs.disconnect(s);
    TransferChannelDispose(s.channel);
    DisposeSession(session);
}

OSStatus RunChannelTransfer(ProtocolSession& s, const ChannelTransferProcs& procs, void* context) {
    TransferChannelDispose(s.channel);
    // Without a pool (it could not be made) each task gets a thread of its
    // own and the channel new buffers.
    if (s.channelWorkers == nullptr)
        ChannelWorkersCreate(s.channelWorkers);
    SetSessionError(s, TransferChannelCreate(s.channel, s.channelWorkers));
    const Boolean withFile = !IsFileSpecClear(s.localItem) && (s.op == kOpRetrieve || s.op == kOpList ||
                                                               s.op == kOpStore || s.op == kOpPerformCommand);
    if (s.error == noErr && procs.measure != nullptr && procs.askSize != nullptr)
        procs.askSize(s, context);
    // A download whose protocol sends its transfer command ahead makes a
    // fresh target's journal after it, while the server works.
    const Boolean early = procs.sendRequest != nullptr && withFile && s.op == kOpRetrieve;
    if (withFile)
        PrepareLocalFile(s, early);
    else
        ResumeNone(s);
    if (s.error == noErr && procs.measure != nullptr)
        procs.measure(s, context);
    ChooseResumeOffset(s);

    OSStatus status = s.error;
    if (status == noErr && procs.open != nullptr)
        status = procs.open(s, context);
    if (status != noErr || s.error != noErr) {
        // Nothing moved: the local file is as it was.
        AbandonLocalFile(s);
        TransferChannelDispose(s.channel);
        return s.error != noErr ? s.error : status;
    }

    ConfigureChannel(s);
    MarkTransferStart(s);
    if (early) {
        // The network task first, so that its connection is on its way
        // whatever happens here; then the command; then the journal, and
        // only then the writer: no byte reaches the file before the journal
        // exists (the network task fills the channel's buffers meanwhile,
        // and waits for free ones once they are full).
        status = procs.startNetwork(s, context);
        if (status == noErr)
            status = procs.sendRequest(s, context);
        if (status == noErr) {
            MakeLaterJournal(s);
            status = StartLocalTask(s, withFile);
        }
    } else {
        status = StartLocalTask(s, withFile);
        if (status == noErr)
            status = procs.startNetwork(s, context);
    }
    if (status != noErr)
        TransferChannelAbort(s.channel, status);
    else if (procs.awaitEnd != nullptr)
        status = procs.awaitEnd(s, context);
    if (status != noErr)
        TransferChannelAbort(s.channel, status);
    WaitForTransfer(s);
    if (status == noErr)
        status = ChannelStatus(s.channel);
    // A resumed upload that did not send up to the end of the file leaves
    // the server with another file than this one.
    if (status == noErr && s.error == noErr && s.op == kOpStore && s.resuming &&
        s.transferMode == kTransferBinary && s.bytesDone != s.totalSize)
        status = kResumeBeyondSourceErr;
    FinishLocalFile(s, status != noErr);
    TransferChannelDispose(s.channel);
    return s.error != noErr ? s.error : status;
}

Boolean OpNamesRemoteItem(ProtocolOp op) {
    switch (op) {
    case kOpRetrieve:
    case kOpList:
    case kOpStore:
    case kOpGetSize:
    case kOpCreateFile:
    case kOpMakeFolder:
    case kOpDelete:
    case kOpRename:
    case kOpSetPermissions:
        return true;
    default:
        return false;
    }
}
