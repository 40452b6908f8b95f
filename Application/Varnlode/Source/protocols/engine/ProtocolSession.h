// The records every protocol session shares: the session itself (one
// connection, one cooperative thread that runs a request and, kept idle,
// later requests of the same kind, host and login), the report a request's
// completion procedure receives, and the codes requests, sessions and the
// transfer channel agree on. Protocol clients add their own state beside
// the common fields.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"
#include "core/MyRegex.h"
#include "macbinary/SafeString.h"
#include "model/ProtocolKinds.h"
#include "protocols/ssh/PacketBuffer.h"
#include "protocols/engine/ResumeInfo.h"
#include "protocols/engine/TransferChannel.h"
#include "Threads/Threads.h"

// What the engine does with a request (the numbers are the action kinds of
// the matching actions; op 2 serves both download and web get).
using ProtocolOp = SInt32;
enum : ProtocolOp {
    kOpRetrieve = 2,
    kOpList = 3,
    kOpStore = 5,
    kOpGetSize = 6,
    kOpCreateFile = 8,
    kOpMakeFolder = 9,
    kOpDelete = 10,
    kOpRename = 11,
    kOpSendCommand = 12,
    kOpSetPermissions = 13,
    kOpPerformCommand = 16,
    kOpWebHead = 17,
};

// Session states.
enum : SInt32 {
    kSessionAssigned = 1, // a request was given to it, its thread has not taken it up yet
    kSessionRunning = 2,
    kSessionIdle = 3, // connection kept, waiting to be reused
};

// Dispatch phases: the first request of a new session, a request run on a
// reused session; the protocol clients number their own steps from there.
enum : SInt32 { kPhaseNewSession = 1, kPhaseReusedSession = 2 };
// A transfer's request that waits for one of its server's connections to
// come free (the progress reports it gets meanwhile carry this phase).
inline constexpr SInt32 kPhaseWaitingForConnection = 45;

// How far a request has gone with its local file: settled once it was
// finished or abandoned (a second settling does nothing).
enum : SInt32 { kLocalFileUntouched = 0, kLocalFilePrepared = 1, kLocalFileSettled = 2 };

// What to do with a destination item that exists already.
using OverwriteMode = SInt32;
enum : OverwriteMode { kOverwriteAsk = 1, kOverwriteReplace = 2, kOverwriteResume = 3, kOverwriteAbort = 4 };

// How data is moved: automatic (chosen by the file name), text (line endings
// converted), binary.
using TransferMode = SInt32;
enum : TransferMode { kTransferAutomatic = 0, kTransferText = 1, kTransferBinary = 2 };

// Line endings of the I/O tasks' text conversion.
using LineEndingMode = SInt32;
enum : LineEndingMode { kLineEndsCR = 1, kLineEndsLF = 2, kLineEndsCRLF = 3 };

enum : OSStatus {
    kSessionBadURLErr = -900027,      // a URL or parameter text that is no usable URL
    kEngineStoppedErr = -900037,      // the engine stop flag was set while the session yielded
    kSessionIdleTimeoutErr = -900038, // an idle session's time-out
    kEngineClosedErr = -900039,       // the engine is closed or closing
    kTooManyIdleSessionsErr = -900041,
    kEngineShutdownErr = -900042, // every session at shutdown
};

// Start tick of a transfer that has not started; the start time then is the
// smallest normal double, the program's missing date.
inline constexpr UInt32 kNoStartTick = 0xFFFFFFFFu;
inline constexpr double kNoStartTime = 2.2250738585072014e-308;

// One progress or final report, built anew for each call; it lives only for
// the call, so a procedure copies what it keeps.
struct ProtocolReport {
    SInt32 phase;
    ProtocolOp op;
    TransferMode transferMode;
    Boolean recursiveListing;
    OSStatus status;     // 1 progress; otherwise the request's result, 0 success
    SInt64 resumeOffset; // bytes present before this transfer began, never more than bytesDone
    SInt64 bytesDone;
    SInt64 totalSize; // 0 unknown
    double elapsed;   // whole seconds since the start tick, 0.0 before the start
    double startTime;
    UInt32 startTick;
    String2502 serverMessage;
    FileSpec localItem;
    String2502 url;
    String255 contentCharset; // the media type of a response, or an item kind
    String255 proxyHost;
    String2502 effectiveURL; // as the session keeps it (first requested URL, or a home folder)
    UInt32 refCon;
    OverwriteMode overwriteAnswer; // the answer the user gave for every item, 0 none
};
using ProgressRecord = ProtocolReport;

// True to go on; false cancels the request.
using ProtocolCompletionProc = Boolean (*)(const ProtocolReport* report);

// What a protocol keeps for one session beyond the common fields: its
// connection, buffers and the state of its steps. Thread-local storage cannot
// hold it (every session thread is a fiber of the one main OS thread, so all
// of them would share it); the session record carries it instead, and
// DisposeSession deletes it.
struct SessionContext {
    virtual ~SessionContext() = default;
};

// What a request that a session queued in place of its own (a redirect, an
// authentication retry) carries of the requests before it, whichever session
// runs it: how many redirects were followed, and the challenge of the last
// 401 (its scheme, realm and whether it said the nonce was stale), so that a
// chain of redirects stays bounded and credentials that failed once are
// asked for instead of sent again.
struct RequestLineage {
    SInt32 redirects = 0;
    SInt32 challengeKind = 0; // 0: no 401 before
    String255 challengeRealm;
    Boolean challengeStale = false;
    Boolean proxyAnswered = false; // a 407 before was answered with the proxy's account
};

struct ProtocolSession {
    // Identity and control.
    ThreadID thread = kNoThreadID;
    OSStatus error = noErr; // the first error stays
    SInt32 state = kSessionAssigned;
    UInt32 idleSince = 0; // tick at which the body parked the session idle
    SInt32 phase = kPhaseNewSession;
    TransferChannel* channel = nullptr;
    ChannelWorkers* channelWorkers = nullptr; // the threads its channels reuse

    // The request being run.
    ProtocolKind kind = kProtocolNone;
    ProtocolOp op = 0;
    Boolean webFetch = false;
    FileSpec localItem{};
    UInt32 refCon = 0;
    ProtocolCompletionProc completion = nullptr; // nil once the request was reported for the last time
    TransferMode transferMode = kTransferBinary;
    OverwriteMode overwriteMode = kOverwriteAsk;
    OverwriteMode overwriteAnswer = 0; // an answer for all items; carried by every report
    String2502 url;
    String2502 secondURL;
    OSType opCode = 0;
    String255 name;
    AEDesc descriptor{typeNull, nullptr}; // owned by the session
    RequestLineage lineage;
    Boolean mayAsk = true; // the request's sender allows questions to the user

    // The URL's parts; host is "host:port".
    String255 host;
    String2502 path;
    String255 user;
    String255 password;

    // Connection and login.
    String255 connectHost; // what is connected to, always with ":port"
    String255 hostName;    // the host without a trailing ";ssh", with its port when it had one
    String255 loginUser;
    String255 loginPassword;
    Boolean viaProxy = false;
    String255 proxyHost; // with ":port"
    String255 proxyUser;
    String255 proxyPassword;
    Boolean loggedIn = false;
    SInt32 textEncoding = -1; // of the host's FTP charset, -1 none
    String255 ftpText;        // owned by the FTP client
    String255 permissions;    // octal digits of a set-permissions request

    // Operation state.
    Boolean recursiveListing = false;
    RegexMatch failurePattern{}; // "Output truncated to N matches" after a 226
    SInt32 protocolCounters[6]{};

    // Progress, reset for each request and carried by every report.
    SInt64 startOffset = 0; // bytes already present when this transfer began
    SInt64 bytesDone = 0;
    SInt64 totalSize = 0;
    double startTime = kNoStartTime;
    UInt32 startTick = kNoStartTick;
    String2502 serverMessage;
    String255 contentType;
    String2502 effectiveURL;

    // Transfer state of the data phase.
    SInt64 resumeOffset = 0; // the offset the transfer starts from
    SInt64 dataForkCount = 0;
    SInt64 resourceForkCount = 0;
    Boolean resuming = false;
    Boolean resumeRequested = false; // an upload continues a remote file whose size is in resumeOffset
    Boolean noLocalItem = false;
    FSIORefNum partialFork = 0; // the open journal of the partial download, 0 none
    UInt32 lastCheckpointTick = 0;
    SInt64 lastCheckpointPosition = -1;
    SInt32 lastProgressStep = -1;
    ResumeInfo resumeRecord{};
    // A fresh target's journal is still to be made (MakeLaterJournal) from
    // the record the target was made with.
    Boolean journalLater = false;
    ResumeInfo madeRecord{};
    // A download announced as too small to keep when stopped: it has no
    // journal, and goes whole or not at all.
    Boolean keptNever = false;
    // The target is a file a folder download made fresh for this request and
    // holds open for its writer: of no partial type, in no table of files in
    // progress, nothing to resume.
    Boolean offeredTarget = false;
    // The target is a file made bare for this download and still as it was
    // made: no type, no journal, nothing in it.
    Boolean bareTarget = false;
    SInt32 localFileStage = 0; // kLocalFileUntouched, kLocalFilePrepared, kLocalFileSettled
    // The local item's reference once a step of the request made it: the
    // steps after it reach the item through it instead of finding it by its
    // name again (the reference checks that it still leads to the item).
    FSRef localItemRef{};
    Boolean localItemRefKnown = false;
    Boolean headRequest = false;
    SInt32 itemKind = 0;

    // The SFTP client's packets.
    PacketBuffer packet{};

    // The protocol's own state, owned by the session; nil until the protocol
    // makes it.
    SessionContext* context = nullptr;
};
