#include "protocols/engine/SessionServices.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Timing.h"
#include "CoreFoundation/CFDate.h"
#include "core/MyAEHelpers.h"
#include "core/MyCharsets.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyProcesses.h"
#include "core/MyStringUtils.h"
#include "model/Preferences.h"
#include "model/URLTextServices.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/PartialDownloads.h"

#include <cmath>
#include <cstring>
#include <set>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr SInt64 kTickMicroseconds = 1000000 / 60;

LinkedList gSessionList = nullptr;
Boolean gEngineStopFlag = false;
OverwriteQuestionProc gAskOverwrite = nullptr;

Boolean IsReusableTest(ProtocolSession& candidate, void* newSession) {
    return IsReusableSession(candidate, static_cast<const ProtocolSession*>(newSession));
}

} // namespace

LinkedList& ProtocolSessionList() {
    return gSessionList;
}

ProtocolSession* FindSession(SessionTestProc test, void* argument) {
    if (gSessionList == nullptr)
        return nullptr;
    LinkedListIterator it;
    for (LinkedListFirst(gSessionList, it); !LinkedListAtEnd(it); LinkedListNext(it)) {
        LinkedListData value;
        LinkedListValue(it, value);
        auto* session = reinterpret_cast<ProtocolSession*>(value);
        if (test(*session, argument))
            return session;
    }
    return nullptr;
}

void ForEachSession(SessionProc proc, void* argument) {
    if (gSessionList == nullptr)
        return;
    LinkedListIterator it;
    LinkedListFirst(gSessionList, it);
    while (!LinkedListAtEnd(it)) {
        LinkedListData value;
        LinkedListValue(it, value);
        // Step on first: the procedure may end the session it is given.
        LinkedListNext(it);
        proc(*reinterpret_cast<ProtocolSession*>(value), argument);
    }
}

Boolean SameLogin(const ProtocolSession& a, const ProtocolSession& b) {
    if (a.user.Empty() && b.user.Empty())
        return true;
    return a.user == b.user && a.password == b.password;
}

Boolean IsReusableSession(const ProtocolSession& candidate, const ProtocolSession* newSession) {
    return candidate.state == kSessionIdle && candidate.error == noErr && newSession != nullptr &&
           candidate.kind == newSession->kind && EqualStringsIgnoringCase(candidate.host, newSession->host) &&
           SameLogin(candidate, *newSession);
}

Boolean FindReusableSession(const ProtocolSession& newSession, ProtocolSession*& found) {
    found = FindSession(IsReusableTest, const_cast<ProtocolSession*>(&newSession));
    return found != nullptr;
}

namespace {
void (*gSessionFreedHook)() = nullptr;
} // namespace

void DisposeSession(ProtocolSession*& session) {
    if (session == nullptr)
        return;
    if (gSessionList != nullptr)
        LinkedListRemoveValue(gSessionList, reinterpret_cast<LinkedListData>(session));
    // A download waiting for it to let a file go looks again.
    if (session->error != noErr && session->localFileStage != kLocalFileSettled)
        WakeCooperativeThreads();
    ChannelWorkersDispose(session->channelWorkers);
    DisposeRegexMatch(session->failurePattern);
    PacketBufferDispose(session->packet);
    MyAEDisposeDesc(session->descriptor);
    delete session->context;
    delete session;
    session = nullptr;
    if (gSessionFreedHook != nullptr)
        gSessionFreedHook();
}

ProtocolSession* CurrentSession() {
    ThreadID current = kNoThreadID;
    if (GetCurrentThread(&current) != noErr || current == kNoThreadID || current == kApplicationThreadID)
        return nullptr;
    return FindSession([](ProtocolSession& s,
                          void* thread) -> Boolean { return s.thread == *static_cast<ThreadID*>(thread); },
                       &current);
}

namespace {

// The threads that run an item whose sender allows no questions.
std::set<ThreadID> gSilentThreads;

} // namespace

void SetThreadMayAskUser(ThreadID thread, Boolean may) {
    if (may)
        gSilentThreads.erase(thread);
    else
        gSilentThreads.insert(thread);
}

Boolean CurrentThreadMayAskUser() {
    if (const ProtocolSession* session = CurrentSession())
        return session->mayAsk;
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) != noErr || gSilentThreads.count(current) == 0;
}

OSStatus UnansweredQuestionStatus() {
    return CurrentThreadMayAskUser() ? OSStatus(userCanceledErr) : OSStatus(errAENoUserInteraction);
}

void SetSessionError(ProtocolSession& session, OSStatus error) {
    if (error == noErr || session.error != noErr)
        return;
    session.error = error;
    // Whatever it waits for, it must notice at once.
    if (session.thread != kNoThreadID)
        WakeCooperativeThread(session.thread);
}

void MarkTransferStart(ProtocolSession& session) {
    session.startTime = CFAbsoluteTimeGetCurrent();
    session.startTick = TickCount();
}

Boolean SendProtocolReport(ProtocolReport& report, ProtocolCompletionProc completion) {
    if (completion == nullptr)
        return true;
    if (report.resumeOffset > report.bytesDone)
        report.resumeOffset = report.bytesDone;
    if (report.status == 1 && report.totalSize > 0 && report.bytesDone > report.totalSize)
        report.totalSize = report.bytesDone;
    return completion(&report);
}

void ReportSessionProgress(ProtocolSession& session, OSStatus status) {
    ProtocolCompletionProc completion = session.completion;
    if (completion == nullptr)
        return;
    auto report = std::make_unique<ProtocolReport>();
    report->phase = session.phase;
    report->op = session.op;
    report->transferMode = session.transferMode;
    report->recursiveListing = session.recursiveListing;
    report->status = status;
    report->resumeOffset = session.startOffset;
    report->bytesDone = session.bytesDone;
    report->totalSize = session.totalSize;
    report->elapsed =
        session.startTick == kNoStartTick ? 0.0 : double((TickCount() - session.startTick) / 60);
    report->startTime = session.startTime;
    report->startTick = session.startTick;
    report->serverMessage = session.serverMessage;
    report->localItem = session.localItem;
    report->url = session.url;
    report->contentCharset = session.contentType;
    report->proxyHost = session.proxyHost;
    report->effectiveURL = session.effectiveURL;
    report->refCon = session.refCon;
    report->overwriteAnswer = session.overwriteAnswer;
    const Boolean goOn = SendProtocolReport(*report, completion);
    // The final report is made once; a refused progress report ends the
    // reporting too, so a cancelled requester hears nothing more.
    if (status != 1 || !goOn)
        session.completion = nullptr;
    if (!goOn)
        SetSessionError(session, userCanceledErr);
    // The requester may be waiting for its final report.
    if (status != 1)
        WakeCooperativeThreads();
}

void CompleteSession(ProtocolSession& session, OSStatus status) {
    ReportSessionProgress(session, 1);
    ReportSessionProgress(session, status);
}

void SetSessionFreedHook(void (*hook)()) {
    gSessionFreedHook = hook;
}

void FinishSessionRequest(ProtocolSession& session, OSStatus status) {
    CompleteSession(session, status);
    if (gSessionFreedHook != nullptr)
        gSessionFreedHook();
}

void ResetTransferState(ProtocolSession& session) {
    session.dataForkCount = 0;
    session.resourceForkCount = 0;
    session.bytesDone = 0;
    session.totalSize = 0;
    session.startOffset = 0;
    session.startTick = kNoStartTick;
    session.startTime = kNoStartTime;
    session.partialFork = 0;
    session.resuming = false;
    session.resumeRequested = false;
    session.contentType.Assign(std::string_view());
    session.headRequest = false;
    session.itemKind = 0;
}

void ResetSessionProgress(ProtocolSession& session) {
    ResetTransferState(session);
    if (TransferChannel* channel = session.channel) {
        // A channel that outlives its request (an HTTP connection's) counts
        // for the next request from nothing: a request that fails before its
        // transfer is set up must not take the last one's bytes for its own
        // (and keep a partial file of them).
        ChannelRegion hold(channel);
        channel->startPosition = channel->filePosition = channel->secondPosition = channel->bytesDone = 0;
    }
    session.resumeOffset = 0;
    session.localFileStage = kLocalFileUntouched;
    session.localItemRefKnown = false;
    session.journalLater = false;
    session.keptNever = false;
    session.offeredTarget = false;
    session.bareTarget = false;
}

const FSRef* LocalItemRef(ProtocolSession& session) {
    if (!session.localItemRefKnown)
        session.localItemRefKnown = FileSpecToFSRef(session.localItem, session.localItemRef) == noErr;
    return session.localItemRefKnown ? &session.localItemRef : nullptr;
}

Boolean GetEngineStopFlag() {
    return gEngineStopFlag;
}

void SetEngineStopFlag(Boolean stop) {
    gEngineStopFlag = stop;
    if (stop)
        WakeCooperativeThreads();
}

namespace {

// A session's wait: the caller's sources, and its error or the engine stop.
struct SessionWaitContext {
    ProtocolSession* session;
    Boolean (*condition)(void*);
    void* context;
};

Boolean SessionWaitEnds(void* parameter) {
    auto* c = static_cast<SessionWaitContext*>(parameter);
    return c->session->error != noErr || gEngineStopFlag ||
           (c->condition != nullptr && c->condition(c->context));
}

} // namespace

OSStatus SessionWait(ProtocolSession& session, CooperativeWaitSource& source, SInt64 timeoutMicroseconds,
                     SInt32& which) {
    which = 0;
    if (gEngineStopFlag)
        SetSessionError(session, kEngineStoppedErr);
    if (session.error != noErr)
        return session.error;
    SessionWaitContext context{&session, source.condition, source.context};
    CooperativeWaitSource watched = source;
    watched.condition = SessionWaitEnds;
    watched.context = &context;
    OSStatus err = CooperativeWait(watched, timeoutMicroseconds, which);
    for (int i = 0; i < 3; ++i)
        source.message[i] = watched.message[i];
    if (gEngineStopFlag)
        SetSessionError(session, kEngineStoppedErr);
    if (session.error != noErr) {
        which = 0;
        return session.error;
    }
    return err;
}

OSStatus SessionWaitForDescriptor(ProtocolSession& session, SInt32 mode, int descriptor,
                                  SInt64 timeoutMicroseconds) {
    CooperativeWaitSource source;
    source.descriptor = descriptor;
    source.mode = mode;
    SInt32 which;
    return SessionWait(session, source, timeoutMicroseconds, which);
}

OSStatus SessionWaitUntil(ProtocolSession& session, Boolean (*condition)(void* context), void* context,
                          SInt64 timeoutMicroseconds) {
    CooperativeWaitSource source;
    source.condition = condition;
    source.context = context;
    SInt32 which;
    return SessionWait(session, source, timeoutMicroseconds, which);
}

void SessionYield(ProtocolSession& session) {
    CooperativeYield();
    if (gEngineStopFlag)
        SetSessionError(session, kEngineStoppedErr);
}

void SessionIdleWait(ProtocolSession& session) {
    const SInt64 limit = SInt64(GetPrefInteger(session.url, String255("IdleTimeout"))) * 60;
    const auto parked = [](void* s) -> Boolean {
        return static_cast<ProtocolSession*>(s)->state != kSessionIdle;
    };
    while (session.state == kSessionIdle && session.error == noErr) {
        const SInt64 passed = SInt64(UInt32(TickCount() - session.idleSince));
        if (passed > limit) {
            SetSessionError(session, kSessionIdleTimeoutErr);
            break;
        }
        // A tick past the limit, so that the clock has passed it on waking.
        SessionWaitUntil(session, parked, &session, (limit - passed + 1) * kTickMicroseconds);
    }
}

Boolean ChannelBusy(ProtocolSession& session) {
    return session.channel != nullptr && ChannelTasksRunning(session.channel);
}

void WaitForChannel(ProtocolSession& session) {
    // A task that ends wakes the wait at once; otherwise it looks again
    // every tick, for progress.
    const auto settled = [](void* s) -> Boolean { return !ChannelBusy(*static_cast<ProtocolSession*>(s)); };
    while (ChannelBusy(session)) {
        UpdateTransferProgress(session);
        if (session.error == noErr)
            SessionWaitUntil(session, settled, &session, kTickMicroseconds);
        if (session.error != noErr) {
            // The tasks stop at the abort; only their end is waited for now.
            TransferChannelAbort(session.channel, session.error);
            CooperativeWaitUntil(settled, &session, kTickMicroseconds);
        }
    }
    UpdateTransferProgress(session);
}

void SetOverwriteQuestion(OverwriteQuestionProc ask) {
    gAskOverwrite = ask;
}

Boolean OverwriteCanResume(const OverwriteFacts& facts) {
    if (facts.existingSize <= 0 || facts.sourceSize < 0 || facts.existingSize >= facts.sourceSize)
        return false;
    // Servers give whole seconds: a copy from within the second of the
    // source's change is not taken for an older one.
    const Boolean datesKnown = !std::isnan(facts.existingDate) && !std::isnan(facts.sourceDate);
    return !datesKnown || facts.existingDate + 1.0 > facts.sourceDate;
}

void CheckOverwrite(ProtocolSession& session, SInt64 existingSize, SInt64 sourceSize, double existingDate,
                    double sourceDate) {
    OverwriteFacts facts;
    facts.existingSize = existingSize;
    facts.sourceSize = sourceSize;
    facts.existingDate = existingDate;
    facts.sourceDate = sourceDate;
    // Only a copy that can be the start of the source is offered for
    // resuming; any other would end as neither file.
    const Boolean canResume = OverwriteCanResume(facts);
    if (session.overwriteMode == kOverwriteAsk) {
        session.overwriteMode = kOverwriteAbort;
        OverwriteMode choice = kOverwriteAbort;
        Boolean applyToAll = false;
        if (gAskOverwrite != nullptr &&
            gAskOverwrite(canResume, GetURLDisplayName(session.url), facts, choice, applyToAll)) {
            // Only the window's three answers count; anything else is "do not".
            if (choice == kOverwriteReplace || choice == kOverwriteResume || choice == kOverwriteAbort)
                session.overwriteMode = choice;
            if (applyToAll)
                session.overwriteAnswer = session.overwriteMode;
        }
    }
    if (session.overwriteMode == kOverwriteResume && existingSize <= 0)
        session.overwriteMode = kOverwriteReplace;
    if (session.overwriteMode == kOverwriteAbort)
        SetSessionError(session, userCanceledErr);
    else if (session.overwriteMode == kOverwriteResume && sourceSize >= 0 && existingSize > sourceSize)
        SetSessionError(session, kResumeBeyondSourceErr);
}

void ApplyContentType(ProtocolSession& session, const SafeString& contentType) {
    if (contentType.Empty())
        return;
    String255 mediaType, charset;
    ParseCharsetParameter(contentType, mediaType, charset);
    session.contentType = mediaType;
    if (charset.Empty())
        return;
    CFStringEncoding encoding;
    Boolean isText = true;
    CharsetToTextEncoding(charset, encoding, isText);
    if (!isText && session.transferMode == kTransferText)
        session.transferMode = kTransferBinary;
}

SInt32 ChannelMode(TransferMode mode) {
    return mode == kTransferText || mode == kTransferBinary ? mode : 0;
}

void ConfigureChannel(ProtocolSession& session) {
    TransferChannel* channel = session.channel;
    if (session.error != noErr || channel == nullptr)
        return;
    const Boolean listing = session.op == kOpList;
    SInt32 echo = 0;
    if (listing)
        echo = session.kind == kProtocolS3 ? 2 : 1;

    LineEndingMode lineEnds = kLineEndsLF;
    if (listing) {
        lineEnds = kLineEndsCR;
    } else if (session.op == kOpStore) {
        switch (session.kind) {
        case kProtocolFTP:
            lineEnds = kLineEndsCRLF;
            break;
        case kProtocolSFTP:
        case kProtocolVFTP:
        case kProtocolSCP: {
            const SInt32 wanted = GetPrefInteger(session.url, String255("RemoteSFTPLineEndings"));
            if (wanted == kLineEndsCR || wanted == kLineEndsCRLF)
                lineEnds = wanted;
            break;
        }
        default:
            break;
        }
    }

    SInt32 mode = ChannelMode(session.transferMode);
    if (session.op == kOpRetrieve && !session.resuming)
        mode = session.transferMode == kTransferText ? kTransferText : kTransferBinary;

    ChannelRegion hold(channel);
    channel->transcriptMode = echo;
    channel->lineEndingMode = lineEnds;
    channel->startPosition = session.resumeOffset;
    channel->filePosition = session.dataForkCount;
    channel->secondPosition = session.resourceForkCount;
    channel->bytesDone = session.bytesDone;
    channel->transferMode = mode;
}

namespace {

Boolean IsDownload(const ProtocolSession& session) {
    return session.op == kOpRetrieve;
}

Boolean HasLocalFile(const ProtocolSession& session) {
    return session.op == kOpRetrieve || session.op == kOpList || session.op == kOpPerformCommand;
}

// Neither of these continues a transfer from an offset.
Boolean CanResume(const ProtocolSession& session) {
    return session.kind != kProtocolS3 && session.kind != kProtocolSCP;
}

// `info` is the file's Finder information as just read; a change of type is
// told to the desktop.
void ChangeFileType(const FileSpec& file, FInfo info, OSType type, OSType creator) {
    if (info.fdType == type && info.fdCreator == creator)
        return;
    info.fdType = type;
    info.fdCreator = creator;
    if (SetFinderInfo(file, info) == noErr)
        SendFinderUpdateForItems(file);
}

void SetFileType(const FileSpec& file, OSType type, OSType creator) {
    FInfo info{};
    if (GetFinderInfo(file, info) == noErr)
        ChangeFileType(file, info, type, creator);
}

// A whole download loses its partial type and gets the dates of now, in one
// catalog write that reads and replaces the sidecar under its lock. Dates
// are set even when the type cannot be. `written` (-1: none) is the writer's
// descriptor of the file, which still holds the file's lock; it is closed.
void SettleWholeFile(ProtocolSession& session, int written) {
    const SInt64 now = SInt64(time(nullptr));
    struct statx born {};
    if ((session.offeredTarget || session.bareTarget) && written >= 0 &&
        statx(written, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0 &&
        SInt64(born.stx_btime.tv_sec) == now) {
        // A file made bare within this second has no type to lose, and its
        // birth is the creation date wanted: only the content date is set,
        // through the writer's descriptor.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(now), 0}};
        futimens(written, times);
        close(written);
        return;
    }
    const FSCatalogInfoBitmap dates = kFSCatInfoCreateDate | kFSCatInfoContentMod;
    FSCatalogInfo info{};
    info.createDate = info.contentModDate = UTCDateTimeFromUnix(now, 0);
    const FSRef* ref = LocalItemRef(session);
    Boolean retyped = false;
    OSErr err = fnfErr;
    if (ref != nullptr && written >= 0)
        err = FSSetLockedFileCatalogInfoAndType(ref, written, dates, &info, 0, 0, &retyped);
    else if (ref != nullptr)
        err = FSSetCatalogInfoAndType(ref, dates, &info, 0, 0, &retyped);
    // The lock goes before anything else looks at the file: through another
    // descriptor, this process would wait for its own lock.
    if (written >= 0)
        close(written);
    if (err == fnfErr && ref != nullptr) {
        // The kept reference leads to the item no more: the item of the
        // name now, as when no reference was kept.
        session.localItemRefKnown = false;
        ref = LocalItemRef(session);
        if (ref != nullptr)
            err = FSSetCatalogInfoAndType(ref, dates, &info, 0, 0, &retyped);
    }
    if (err == noErr && retyped)
        SendFinderUpdateForItems(session.localItem);
    else if (err != noErr && retyped)
        FSSetCatalogInfo(ref, dates, &info);
}

} // namespace

void UpdateTransferProgress(ProtocolSession& session) {
    TransferChannel* channel = session.channel;
    if (channel == nullptr)
        return;
    ResumeInfo& record = session.resumeRecord;
    {
        ChannelRegion hold(channel);
        SInt64 done = channel->bytesDone;
        if (session.op == kOpStore) {
            SInt64 inFlight = __atomic_load_n(&channel->inFlight, __ATOMIC_RELAXED);
            // Buffers of a text upload hold converted bytes: 15 of every 16
            // are taken as bytes of the local file.
            if (session.transferMode == kTransferText)
                inFlight = inFlight / 16 * 15;
            done -= inFlight;
        }
        session.bytesDone = done;
        record.transferMode = UInt8(session.transferMode);
        record.serverOffset = channel->startPosition;
        record.dataLength = channel->filePosition;
        record.resourceLength = channel->secondPosition;
        record.conversionFlags = (channel->pendingCR ? UInt32(kResumePendingCR) : 0u) |
                                 (channel->lineEndingMode == kLineEndsLF ? UInt32(kResumeLocalLF) : 0u);
        if (HasLocalFile(session)) {
            session.dataForkCount = channel->filePosition;
            session.resourceForkCount = channel->secondPosition;
        }
    }
    if (!IsDownload(session) || session.error != noErr || session.partialFork == 0 ||
        record.serverOffset == session.lastCheckpointPosition ||
        TickCount() - session.lastCheckpointTick <= 60)
        return;
    session.lastCheckpointTick = TickCount();
    WriteJournalResumeInfo(session.partialFork, record);
    session.lastCheckpointPosition = record.serverOffset;
    if (session.totalSize > 0) {
        const SInt32 step =
            session.bytesDone >= session.totalSize ? 9 : SInt32(9 * session.bytesDone / session.totalSize);
        if (step == session.lastProgressStep)
            return;
        // The writer holds the file's lock while it writes (and after, when
        // it hands its descriptor on), which a change through another
        // descriptor would wait for in vain: the change goes through the
        // descriptor the writer keeps for the session, or waits for a later
        // step when it keeps none.
        Boolean writerLocks = false;
        const int locked = WriterLockDescriptor(channel, writerLocks);
        const FSRef* ref = LocalItemRef(session);
        if (writerLocks && (locked < 0 || ref == nullptr))
            return;
        session.lastProgressStep = step;
        // Progress shown in the type passes; the final type is synced.
        FSUnsyncedSidecars passing;
        if (writerLocks) {
            const FSCatalogInfo none{};
            FSSetLockedFileCatalogInfoAndType(ref, locked, 0, &none, PartialFileType(step), kVarnlodeCreator,
                                              nullptr);
        } else {
            SetFileType(session.localItem, PartialFileType(step), kVarnlodeCreator);
        }
    }
}

void ResumeNone(ProtocolSession& session) {
    session.resuming = false;
    InitResumeInfo(session.resumeRecord);
    session.noLocalItem = true;
    session.lastCheckpointTick = TickCount();
    session.lastCheckpointPosition = -1;
    session.lastProgressStep = -1;
    session.localFileStage = kLocalFileSettled;
}

namespace {

// A download announced as no bigger than what a stopped download keeps.
Boolean TooSmallToKeep(const ProtocolSession& session) {
    return session.totalSize > 0 && session.totalSize <= kKeepPartialDownloadAbove;
}

// The local file of a download or listing, made when it is missing, and a
// download's partial type in its busy family. True, with the file's
// reference in `ref` and its size and date in `catalog`, when the file is a
// partial download of this program: the one look at it serves its journal
// too. A download too small to keep that makes its file here makes it bare,
// without creator and type (`madeBare`). `plain` tells that the look found a
// file of no partial type: nothing in it to resume. `madeTarget` tells that
// the file is the one made for this download (CreateDownloadTarget), as
// `catalog` shows it.
Boolean PrepareBusyFile(ProtocolSession& session, FSRef& ref, FSCatalogInfo& catalog, Boolean& madeBare,
                        Boolean& plain, Boolean& madeTarget) {
    madeBare = false;
    plain = false;
    // The busy type lasts while the transfer runs: it is not synced.
    FSUnsyncedSidecars passing;
    const FSCatalogInfoBitmap which = kFSCatInfoNodeFlags | kFSCatInfoFinderInfo | kFSCatInfoDataSizes |
                                      kFSCatInfoContentMod | kFSCatInfoVolume | kFSCatInfoParentDirID;
    // A target made for this download is reached through the reference it
    // was made with, while that leads to the same file under the same name;
    // else the file of the name is looked for.
    HFSUniStr255 name;
    const Boolean made = IsDownload(session) && MadeTargetRef(session.localItem, ref) &&
                         FSGetCatalogInfo(&ref, which, &catalog, &name, nullptr) == noErr &&
                         catalog.volume == session.localItem.volume &&
                         catalog.parentDirID == session.localItem.parent &&
                         HFSUniStrsEqual(name, session.localItem.name);
    madeTarget = made;
    const Boolean found = made || FileSpecToFSRef(session.localItem, ref) == noErr;
    // A file made under the name here is no longer the one on offer.
    session.offeredTarget = session.offeredTarget && found;
    if (!found) {
        madeBare = IsDownload(session) && TooSmallToKeep(session);
        const OSStatus created = madeBare ? CreateFileWithCreatorType(session.localItem, 0, 0, &ref)
                                          : CreateFileWithCreatorType(session.localItem, kVarnlodeCreator,
                                                                      PartialFileType(0), &ref);
        if (created != noErr) {
            madeBare = false;
            return false;
        }
    }
    // The later steps of the request reach the file through this reference.
    session.localItemRef = ref;
    session.localItemRefKnown = true;
    if (!made && session.offeredTarget) {
        // Made a moment ago by this program, bare: no look can find more.
        plain = true;
        return false;
    }
    if (!made && (!IsDownload(session) || FSGetCatalogInfo(&ref, which, &catalog, nullptr, nullptr) != noErr))
        return false;
    FInfo info;
    std::memcpy(&info, catalog.finderInfo, sizeof info);
    if (!IsPartialFileType(info.fdType)) {
        plain = (catalog.nodeFlags & kFSNodeIsDirectoryMask) == 0;
        return false;
    }
    ChangeFileType(session.localItem, info, PartialFileTypeWithPrefix(info.fdType, true), info.fdCreator);
    return (catalog.nodeFlags & kFSNodeIsDirectoryMask) == 0 && info.fdCreator == kVarnlodeCreator;
}

// A fresh target of a download too small to keep becomes a bare file: its
// record and its partial type (with the sidecar that held nothing else) go
// before the writer takes it, so that nothing marks it a partial download at
// any point of its transfer and a crash leaves at most a small cut file. The
// request's own mark of it (keptNever), not the type, is what its cleanups
// go by.
void MakeBareTarget(ProtocolSession& session) {
    session.keptNever = true;
    const FSRef* ref = LocalItemRef(session);
    if (ref == nullptr)
        return;
    const FSCatalogInfo none{};
    // One descriptor, locked as the writer locks it, empties the file and
    // takes its type: the type's change needs no open and lock of its own.
    const std::string path = FSRefPathString(*ref);
    const int locked = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (locked >= 0 && flock(locked, LOCK_EX | LOCK_NB) == 0 && ftruncate(locked, 0) == 0 &&
        FSSetLockedFileCatalogInfoAndType(ref, locked, 0, &none, 0, 0, nullptr) == noErr) {
        close(locked);
        return;
    }
    if (locked >= 0)
        close(locked);
    FSIORefNum fork = 0;
    if (FSOpenFork(ref, 0, nullptr, fsWrPerm, &fork) == noErr) {
        FSSetForkSize(fork, fsFromStart, 0);
        FSCloseFork(fork);
    }
    FSSetCatalogInfoAndType(ref, 0, &none, 0, 0, nullptr);
}

// A bare target (made so by CreateDownloadTarget) of a download worth
// keeping when stopped becomes a partial-download file before its journal
// is made and before its first byte: a crash from then on leaves a file that
// its journal leads to. False when it cannot: it then stays bare, fetched
// whole or not at all.
Boolean MakeBareTargetPartial(ProtocolSession& session) {
    const FSRef* ref = LocalItemRef(session);
    if (ref == nullptr)
        return false;
    const FSCatalogInfo none{};
    {
        // The busy type lasts while the transfer runs: it is not synced.
        FSUnsyncedSidecars passing;
        if (FSSetCatalogInfoAndType(ref, 0, &none, PartialFileType(0), kVarnlodeCreator, nullptr) != noErr)
            return false;
    }
    session.bareTarget = false;
    session.keptNever = false;
    return true;
}

} // namespace

namespace {

// A download asked for again may be waiting for this session to let its
// file go (IsDownloadBeingLetGo): it looks again once the file is settled.
struct WakeWhenSettled {
    WakeWhenSettled() = default;
    WakeWhenSettled(const WakeWhenSettled&) = delete;
    WakeWhenSettled& operator=(const WakeWhenSettled&) = delete;
    ~WakeWhenSettled() { WakeCooperativeThreads(); }
};

Boolean LetsGoOf(ProtocolSession& session, void* file) {
    return IsDownload(session) && session.error != noErr && session.localFileStage != kLocalFileSettled &&
           !session.noLocalItem && FileSpecsEqual(session.localItem, *static_cast<const FileSpec*>(file));
}

Boolean HoldsLocalFile(ProtocolSession& session, void* file) {
    return HasLocalFile(session) && !session.noLocalItem && session.localFileStage != kLocalFileSettled &&
           FileSpecsEqual(session.localItem, *static_cast<const FileSpec*>(file));
}

} // namespace

Boolean IsDownloadBeingLetGo(const FileSpec& file) {
    return FindSession(LetsGoOf, const_cast<FileSpec*>(&file)) != nullptr;
}

Boolean IsLocalFileInUse(const FileSpec& file) {
    return FindSession(HoldsLocalFile, const_cast<FileSpec*>(&file)) != nullptr;
}

void PrepareLocalFile(ProtocolSession& session, Boolean laterJournal) {
    session.noLocalItem = false;
    session.partialFork = 0;
    session.journalLater = false;
    session.keptNever = false;
    session.offeredTarget = IsDownload(session) && IsDownloadDescriptorOffered(session.localItem);
    InitResumeInfo(session.resumeRecord);
    session.bareTarget = false;
    FSRef ref;
    FSCatalogInfo catalog{};
    Boolean madeBare = false, plain = false, madeTarget = false;
    Boolean partial =
        session.op != kOpStore && PrepareBusyFile(session, ref, catalog, madeBare, plain, madeTarget);
    session.keptNever = madeBare;
    session.lastCheckpointTick = TickCount();
    session.lastCheckpointPosition = -1;
    session.lastProgressStep = -1;
    if (IsDownload(session)) {
        // A target made for this download and untouched since holds the
        // record it was made with, which the journal starts from; a bare one
        // holds nothing, its record is in memory.
        ResumeInfo made;
        Boolean bare = false;
        FInfo finder{};
        std::memcpy(&finder, catalog.finderInfo, sizeof finder);
        const Boolean fresh =
            (partial || (madeTarget && plain && finder.fdType == 0)) &&
            TakeMadeTargetRecord(ref, catalog.dataLogicalSize, catalog.contentModDate, made, &bare) &&
            bare == !partial;
        if (fresh && bare) {
            // Nothing of it is worth keeping until it is known to be bigger
            // than what a stopped download keeps, and then it becomes a
            // partial-download file with a journal before its first byte: a
            // small file stays bare all through, fetched whole or not at all.
            session.bareTarget = true;
            session.keptNever = true;
            session.resumeRecord = made;
            if (laterJournal && !HasPartialDownloadEntry(session.localItem)) {
                session.journalLater = true;
                session.madeRecord = made;
            } else if (!TooSmallToKeep(session) && MakeBareTargetPartial(session)) {
                partial = true;
                plain = false;
            }
        }
        // Its journal would start from that record too, unless a journal of
        // an earlier file of that name leads to it. Only a record that starts
        // from 0 waits for its journal: without one (it could not be made)
        // the download would start from 0 too, so the journal decides
        // nothing before the transfer command.
        const Boolean later = fresh && !bare && laterJournal &&
                              !(CanResume(session) && made.serverOffset > kKeepPartialDownloadAbove) &&
                              !HasPartialDownloadEntry(session.localItem);
        // A fresh target of a file announced as no bigger than what a stopped
        // download keeps gets no journal and no partial type: stopped, it
        // would go anyway, and it is fetched again whole.
        if (fresh && !bare && TooSmallToKeep(session) && !HasPartialDownloadEntry(session.localItem))
            MakeBareTarget(session);
        if (session.bareTarget) {
            // Kept never, or its journal made later.
        } else if (session.keptNever) {
            if (fresh)
                session.resumeRecord = made;
            else
                FillResumeInfo(session.resumeRecord, session.url, UInt8(session.transferMode),
                               UInt8(session.op));
        } else if (later) {
            session.journalLater = true;
            session.madeRecord = made;
            session.resumeRecord = made;
        } else if ((plain && !HasPartialDownloadEntry(session.localItem)) ||
                   OpenPartialDownloadJournal(session.localItem, session.partialFork, &session.resumeRecord,
                                              partial ? &ref : nullptr, fresh ? &made : nullptr) != noErr) {
            // A file just seen to be of no partial type, and no journal of
            // an earlier file of its name: the journal would refuse it, after
            // a look at it of its own. The download starts from 0.
            FillResumeInfo(session.resumeRecord, session.url, UInt8(session.transferMode), UInt8(session.op));
        }
        session.resuming = !session.keptNever && CanResume(session) &&
                           session.resumeRecord.serverOffset > kKeepPartialDownloadAbove;
    } else if (session.op == kOpStore) {
        session.resuming = CanResume(session) && session.resumeRequested;
    }
    if (!session.resuming)
        ClearResumeInfoProgress(session.resumeRecord);
    session.localFileStage = kLocalFilePrepared;
}

void ChooseResumeOffset(ProtocolSession& session) {
    ResumeInfo& record = session.resumeRecord;
    if (session.resumeRequested) {
        ClearResumeInfoProgress(record);
        record.transferMode = UInt8(session.transferMode);
        record.serverOffset = session.resumeOffset;
        session.startOffset = session.resumeOffset;
        session.dataForkCount = 0;
        session.resourceForkCount = 0;
        return;
    }
    for (;;) {
        if (!session.resuming) {
            ClearResumeInfoProgress(record);
            record.transferMode = UInt8(session.transferMode);
        }
        session.resumeOffset = session.startOffset = record.serverOffset;
        const Boolean carryOn = session.error == noErr && session.resuming;
        if (carryOn)
            session.transferMode = record.transferMode;
        session.dataForkCount = carryOn ? record.dataLength : 0;
        session.resourceForkCount = carryOn ? record.resourceLength : 0;
        if (session.error != noErr || !HasLocalFile(session))
            break;
        if (!session.resuming)
            break;
        LocalItemInfo info{};
        const Boolean unreadable = GetLocalItemInfo(session.localItem, info) != noErr;
        // Bytes that are not on the disk any more, or a remote file that is
        // now shorter than what came from it: a resume would report stale
        // or missing bytes as a whole file.
        const Boolean shrunkLocally = unreadable || SInt64(info.dataSize) < session.dataForkCount ||
                                      SInt64(info.resourceSize) < session.resourceForkCount;
        const Boolean shrunkRemotely = session.totalSize > 0 && record.serverOffset > session.totalSize;
        if (!shrunkLocally && !shrunkRemotely)
            break;
        session.resuming = false;
    }
    // The journal describes where this transfer starts, from now on.
    if (session.partialFork != 0 && session.error == noErr)
        WriteJournalResumeInfo(session.partialFork, record);
}

void MakeLaterJournal(ProtocolSession& session) {
    if (!session.journalLater)
        return;
    session.journalLater = false;
    if (session.error != noErr)
        return;
    // The size came while the file was prepared: a file too small to keep
    // when stopped needs no journal, nor its partial type.
    if (TooSmallToKeep(session)) {
        if (!session.bareTarget)
            MakeBareTarget(session);
        return;
    }
    if (session.bareTarget && !MakeBareTargetPartial(session))
        return;
    if (OpenPartialDownloadJournal(session.localItem, session.partialFork, nullptr, &session.localItemRef,
                                   &session.madeRecord) == noErr) {
        WriteJournalResumeInfo(session.partialFork, session.resumeRecord);
        return;
    }
    // What PrepareLocalFile and ChooseResumeOffset make of a download that
    // got no journal: a fresh record from 0.
    ResumeInfo& record = session.resumeRecord;
    FillResumeInfo(record, session.url, UInt8(session.transferMode), UInt8(session.op));
    ClearResumeInfoProgress(record);
    record.transferMode = UInt8(session.transferMode);
}

void SetPartialFileFamily(ProtocolSession& session, Boolean busy) {
    if (!IsDownload(session))
        return;
    FInfo info{};
    if (GetFinderInfo(session.localItem, info) != noErr || !IsPartialFileType(info.fdType))
        return;
    ChangeFileType(session.localItem, info, PartialFileTypeWithPrefix(info.fdType, busy), info.fdCreator);
}

void FinishLocalFile(ProtocolSession& session, Boolean aborted) {
    if (session.noLocalItem || session.localFileStage == kLocalFileSettled)
        return;
    session.localFileStage = kLocalFileSettled;
    const WakeWhenSettled wake;
    const Boolean succeeded = session.error == noErr && !aborted;
    // A writer that wrote the whole file may have kept its descriptor, and
    // with it the file's lock, so that the settle neither opens nor locks
    // the file again; a download that did not succeed gives it up first.
    int written = IsDownload(session) && session.channel != nullptr ? TakeWrittenFile(session.channel) : -1;
    if (written >= 0 && (!succeeded || !HasLocalFile(session))) {
        close(written);
        written = -1;
    }
    if (IsDownload(session) && session.partialFork != 0) {
        if (succeeded) {
            ClosePartialFile(session.partialFork);
        } else {
            SInt64 end = 0, resourceLength = 0;
            FinishPartialDownloadFile(session.partialFork, session.localItem, session.resumeRecord, end,
                                      resourceLength);
        }
    }
    if (!HasLocalFile(session))
        return;
    if (succeeded) {
        SettleWholeFile(session, written);
    } else if (!session.offeredTarget) {
        SetPartialFileFamily(session, false);
    }
    if (!session.offeredTarget)
        UnregisterPartialFile(session.localItem, session.localItemRefKnown ? &session.localItemRef : nullptr);
    if (succeeded)
        return;
    if (!IsDownload(session) || session.keptNever ||
        (session.dataForkCount < kKeepPartialDownloadAbove &&
         session.resourceForkCount < kKeepPartialDownloadAbove))
        DeletePartialDownload(session.localItem);
}

void AbandonLocalFile(ProtocolSession& session) {
    if (session.localFileStage == kLocalFileSettled)
        return;
    session.localFileStage = kLocalFileSettled;
    const WakeWhenSettled wake;
    if (IsFileSpecClear(session.localItem))
        return;
    if (IsDownload(session) && session.keptNever) {
        // A bare file this request made for a small download: nothing came,
        // and nothing of it is worth keeping.
        UnregisterPartialFile(session.localItem, session.localItemRefKnown ? &session.localItemRef : nullptr);
        DeletePartialDownload(session.localItem);
    } else if (FSRef made; IsDownload(session) && MadeTargetRef(session.localItem, made)) {
        // The file made for this request and never taken up (the request
        // failed before its transfer began): nothing came, so nothing of it
        // is kept, bare or not.
        GiveUpUnstartedDownloadTarget(session.localItem);
    } else if (IsDownload(session)) {
        // A journal this request opened would keep the file's own from being
        // read; the file is as it was before, its record at its end.
        ClosePartialFile(session.partialFork);
        SetPartialFileFamily(session, false);
        UnregisterPartialFile(session.localItem);
        KeepOrDeletePartialDownload(session.localItem);
    } else if (session.op == kOpList) {
        UnregisterPartialFile(session.localItem);
        DeletePartialDownload(session.localItem);
    }
}
