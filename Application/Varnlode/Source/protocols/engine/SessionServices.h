// The services every protocol session is built from, whatever its protocol:
// the first-error slot, progress and final reports, the transfer clock, the
// yield that notices an engine stop, the wait for the channel's tasks, the
// walk over the live sessions and the idle-reuse test, the overwrite
// decision, the content type's effect on the transfer mode and the set-up of
// the transfer channel for the data phase.
//
// Everything runs on the session's own cooperative thread (or the engine's
// timer on the main thread); they never run at the same time, so session
// fields take no lock. Only the transfer channel is shared with MP tasks, and
// it is read and written inside its region.
#pragma once

#include "core/MyCooperativeWaits.h"
#include "protocols/engine/LinkedList.h"
#include "protocols/engine/ProtocolSession.h"

#include <limits>

// --- The live sessions -------------------------------------------------------

// The engine's list of live sessions in creation order (nil before the
// engine starts and after it shut down).
LinkedList& ProtocolSessionList();

using SessionTestProc = Boolean (*)(ProtocolSession& session, void* argument);
using SessionProc = void (*)(ProtocolSession& session, void* argument);
// The first live session the test accepts, in list order; nil when none.
ProtocolSession* FindSession(SessionTestProc test, void* argument);
void ForEachSession(SessionProc proc, void* argument);

// Both users empty, or users and passwords equal (compared exactly).
Boolean SameLogin(const ProtocolSession& a, const ProtocolSession& b);
// The candidate is idle without error, and has the new session's kind, host
// (letter case ignored) and login.
Boolean IsReusableSession(const ProtocolSession& candidate, const ProtocolSession* newSession);
// The first live session that can run the new session's request; found is
// nil when the answer is false.
Boolean FindReusableSession(const ProtocolSession& newSession, ProtocolSession*& found);

// Removes the session from the live list when it is there, frees its
// pattern, packet buffer, descriptor and context and the record; the
// variable becomes nil. Nothing for nil.
void DisposeSession(ProtocolSession*& session);

// The live session whose thread is running now; nil on the main thread, a
// worker's thread or a task.
ProtocolSession* CurrentSession();

// Questions to the user. A request from a sender that allows no
// interaction (varnlode-tool -b, a script) runs without any: what would ask
// (a password, an account, an existing item) takes it as unanswered, and
// the request fails with errAENoUserInteraction rather than as cancelled.
// A worker marks its thread for the item it runs; a session, and the
// requests it queues, follow the request it runs.
void SetThreadMayAskUser(ThreadID thread, Boolean may);
Boolean CurrentThreadMayAskUser();
// The status of a question without answer: -128 when the user was asked
// and cancelled, -1713 when no one could be asked.
OSStatus UnansweredQuestionStatus();
// The session's context as the protocol's own type (the protocol knows which
// it made); nil until it made one.
template <class Context> Context* SessionContextOf(ProtocolSession& session) {
    return static_cast<Context*>(session.context);
}

// --- Errors, reports and the clock -------------------------------------------

// The first non-zero error stays; setting it wakes the session's thread
// from any wait.
void SetSessionError(ProtocolSession& session, OSStatus error);
void MarkTransferStart(ProtocolSession& session);
inline void MarkSessionStart(ProtocolSession& session) {
    MarkTransferStart(session);
}
// Builds the report from the session's fields (the offset cut to bytes done;
// in a progress report a positive total that bytes done passed is raised to
// it). The procedure's answer is returned; nothing is called without one.
Boolean SendProtocolReport(ProtocolReport& report, ProtocolCompletionProc completion);
// Status 1 reports progress, any other the end. A refused progress report
// and every final report make the session forget its procedure, so the
// request is reported at most once more; a refusal also records -128. A
// final report wakes the waiting threads, so that a requester waiting for it
// runs on the next pass of the main loop.
void ReportSessionProgress(ProtocolSession& session, OSStatus status);
// A last progress report, then the final one with the status.
void CompleteSession(ProtocolSession& session, OSStatus status);
// The same, and the engine hears that the session's connection is free for
// a transfer that waits (SetSessionFreedHook).
void FinishSessionRequest(ProtocolSession& session, OSStatus status);
// Called after every finished request and every session's end: the engine
// installs it to look at the transfers that wait for a connection.
void SetSessionFreedHook(void (*hook)());

// Clears the per-request transfer state before a new request's data phase.
void ResetTransferState(ProtocolSession& session);
// The same, and the offset the transfer starts from and the local item's
// kept reference.
void ResetSessionProgress(ProtocolSession& session);
// The local item's reference, kept for the request's later steps: made from
// its name the first time, nil when there is no such item.
const FSRef* LocalItemRef(ProtocolSession& session);

// --- Waiting, yielding and the engine stop -----------------------------------
//
// Nothing on a session thread sleeps without naming what wakes it: every
// wait of a session is a SessionWait, which names its sources (descriptors,
// a queue, a condition, a deadline) and also ends at once when the session's
// error is set or the engine stops. A loop that only has work to do yields
// with SessionYield, which has the main loop come back to it on its next
// pass.

// While set, every SessionYield and SessionWait fails its session with
// -900037. Setting it wakes every waiting thread.
Boolean GetEngineStopFlag();
void SetEngineStopFlag(Boolean stop);

// Waits on the session's thread for the source (see CooperativeWaitSource)
// or the time-out (microseconds, -1 none). Returns 0 with `which` when a
// source ended it, kWaitTimedOutErr, the session's error when that is set
// (before or during the wait: SetSessionError wakes the thread), or a
// failure of a source. A caller that goes on waiting after an error must not
// come back here, or it would not wait at all.
OSStatus SessionWait(ProtocolSession& session, CooperativeWaitSource& source, SInt64 timeoutMicroseconds,
                     SInt32& which);
OSStatus SessionWaitForDescriptor(ProtocolSession& session, SInt32 mode, int descriptor,
                                  SInt64 timeoutMicroseconds);
OSStatus SessionWaitUntil(ProtocolSession& session, Boolean (*condition)(void* context), void* context,
                          SInt64 timeoutMicroseconds);

// Lets the other threads run and comes back on the next pass of the main
// loop, then notices an engine stop.
void SessionYield(ProtocolSession& session);
// Waits while the session is idle (state 3): until the dispatcher hands it a
// request (state 1), its error is set, the engine stops, or more than the
// host preference "IdleTimeout" (seconds) has passed since its idle-since
// tick, which fails it with -900038.
void SessionIdleWait(ProtocolSession& session);

// The session has a channel with a task on any of its endpoints.
Boolean ChannelBusy(ProtocolSession& session);
inline Boolean SessionHasRunningTasks(ProtocolSession& session) {
    return ChannelBusy(session);
}
// Until the channel's tasks have ended: a session error aborts the channel,
// progress is taken from the channel (at least every tick) and the session
// waits for the tasks. Progress is taken once more at the end.
void WaitForChannel(ProtocolSession& session);
inline void WaitForTransfer(ProtocolSession& session) {
    WaitForChannel(session);
}

// --- Destination, content type and channel -----------------------------------

// What the question about an existing destination shows of the two
// copies: sizes in bytes (negative: not known) and modification dates in
// seconds since 2001 (NaN: not known). The existing copy is the server's,
// the source the local file.
constexpr double kOverwriteDateUnknown = std::numeric_limits<double>::quiet_NaN();
struct OverwriteFacts {
    SInt64 existingSize = -1;
    SInt64 sourceSize = -1;
    double existingDate = kOverwriteDateUnknown;
    double sourceDate = kOverwriteDateUnknown;
};

// Whether the existing copy can hold the start of the source, so that
// resuming may give the source whole: it is shorter, and not older than the
// source's last change (a copy written before that change holds other
// bytes). An unknown date does not rule it out.
Boolean OverwriteCanResume(const OverwriteFacts& facts);

// Asks the user about an existing destination: true when the window was
// shown, with the choice (2 overwrite, 3 resume, 4 do not) and whether it
// applies to every item. The prompt windows install theirs; until then no
// window can be shown.
using OverwriteQuestionProc = Boolean (*)(Boolean canResume, const SafeString& itemName,
                                          const OverwriteFacts& facts, OverwriteMode& choice,
                                          Boolean& applyToAll);
void SetOverwriteQuestion(OverwriteQuestionProc ask);

// Settles the overwrite mode for an existing destination of `existingSize`
// bytes when the source has `sourceSize` (negative: not known), the dates
// as in OverwriteFacts: asking turns into the user's answer (abort when no
// window could be shown), and resume is offered only while
// OverwriteCanResume holds; resuming an empty item turns into overwriting,
// resuming onto an item as large as the source sends nothing, and resuming
// onto a larger one fails the session with kResumeBeyondSourceErr (it would
// end as neither file); abort fails it with -128.
void CheckOverwrite(ProtocolSession& session, SInt64 existingSize, SInt64 sourceSize,
                    double existingDate = kOverwriteDateUnknown, double sourceDate = kOverwriteDateUnknown);
// A resumed transfer that did not end at the source's size (checked where
// both are known: a binary upload) fails with it, as does a resume onto a
// longer item.
enum : OSStatus { kResumeBeyondSourceErr = -900071 };
// Keeps the media type; a text transfer whose charset is no text charset
// becomes binary. Nothing for an empty text.
void ApplyContentType(ProtocolSession& session, const SafeString& contentType);
// The channel's transfer mode for a session's: 1 and 2 stay, others give 0.
SInt32 ChannelMode(TransferMode mode);
// Sets the channel up for the data phase (nothing once the session failed):
// transcript echo of listings, line endings, offsets and transfer mode.
void ConfigureChannel(ProtocolSession& session);
inline void ConfigureTransferChannel(ProtocolSession& session) {
    ConfigureChannel(session);
}
// Takes the byte count from the channel; an upload's bytes still in flight
// are not done yet (in text mode they count 15 of every 16). The resume
// record takes the channel's positions; a download writes it to its journal
// (a checkpoint) at most once a second while the stream moves, and the
// partial file's type shows the progress digit.
void UpdateTransferProgress(ProtocolSession& session);

// --- The local file of a transfer ---------------------------------------------
//
// The order a session uses them in: ResetTransferState; CheckOverwrite when
// the destination exists; PrepareLocalFile (ResumeNone for a request without
// a local file); ChooseResumeOffset; ConfigureChannel; MarkTransferStart;
// while data moves UpdateTransferProgress, or WaitForChannel; then
// FinishLocalFile, or AbandonLocalFile when the request failed before the
// data phase; last CompleteSession. RunChannelTransfer (SessionBodies.h)
// does all of it.

// The request has no local file: a fresh resume record, nothing to finish.
void ResumeNone(ProtocolSession& session);
inline void PrepareEmptyTransfer(ProtocolSession& session) {
    ResumeNone(session);
}
// A download or listing creates its local file when missing (creator 'Varn',
// type 'bzy0') and marks it busy; a download opens its journal and takes its
// resume record from it (a fresh one when it has none) and resumes when more
// than 8192 server bytes came before (never over s3 or scp). An upload
// resumes when the protocol asked for it. With `laterJournal`, a target made
// for this download, untouched since and holding nothing to resume, takes
// the record it was made with from memory, and its journal is made only by
// MakeLaterJournal: a protocol that sends its transfer command first then
// makes the journal while the server works. A partial file to resume has
// its journal made here, as its record decides the resume.
void PrepareLocalFile(ProtocolSession& session, Boolean laterJournal = false);
// The journal PrepareLocalFile left for later, made as it would have made it
// and holding the record the transfer starts from (ChooseResumeOffset's),
// before the writer starts, so that no byte reaches the file without it. A
// journal that cannot be made leaves the download without one and with a
// fresh record, as PrepareLocalFile does. Nothing when none was left.
void MakeLaterJournal(ProtocolSession& session);
inline void PrepareLocalTransfer(ProtocolSession& session) {
    PrepareLocalFile(session);
}
// Settles the offsets the transfer starts from. An upload continuing a
// remote file starts at the resume offset the protocol put there. A download
// resumes from its record's server offset, in the record's transfer mode,
// unless the local file has become shorter than the record says or the
// remote file (its size in the session's total, when the protocol learnt it)
// has become smaller than the offset: then it starts again from 0. The
// journal is told at once.
void ChooseResumeOffset(ProtocolSession& session);
inline void PrepareResume(ProtocolSession& session) {
    ChooseResumeOffset(session);
}
// A download's partial file type family: 'bzy' while busy, 'Pel' once
// stopped, the digit kept.
void SetPartialFileFamily(ProtocolSession& session, Boolean busy);
// After the data phase. Success: the journal is closed, the file loses its
// partial type and creator and gets the current dates. Failure: a download
// gets its record after the data that counts and is kept for a resume when
// at least 8192 bytes were written to either fork, else deleted; a listing
// file is deleted. Either way the file leaves the table of files in
// progress. Nothing without a local file, or once settled.
void FinishLocalFile(ProtocolSession& session, Boolean aborted);
inline void FinishTransfer(ProtocolSession& session, Boolean failed) {
    FinishLocalFile(session, failed);
}
// The request failed before its data phase: a download's partial file is
// kept for a later resume when its record says more than 8192 server bytes
// came, else deleted; a listing file is deleted. Nothing once settled.
void AbandonLocalFile(ProtocolSession& session);
// Whether a session whose request has ended in an error (its requester
// stopped it, or it failed) still holds the file as the local item of a
// download it has not settled yet. It settles it as it winds down, without
// waiting for its server, and wakes the cooperative threads once it has
// (FinishLocalFile, AbandonLocalFile), as it does when it is disposed of.
// A quick look at memory: a cooperative wait's condition may ask it.
Boolean IsDownloadBeingLetGo(const FileSpec& file);
// Whether a live session of any kind still has the file as its local item
// and has not settled it (a listing written into a temporary file among
// them); it wakes the cooperative threads once it has.
Boolean IsLocalFileInUse(const FileSpec& file);
