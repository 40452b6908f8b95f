// The protocol engine: the one door through which every remote operation
// passes. An entry point packs the operation into a request and queues it;
// on the next pass of the main loop the engine gives each queued request to
// an idle session that is still connected to the same server with the same
// login (waking its thread), or builds a new session and starts a
// cooperative thread with the body of its protocol, and yields to them. The
// engine's timer is its housekeeping period: it polls running sessions for
// progress every tick, ends the idle session beyond the third, and yields to
// the session threads.
//
// Everything runs on the main thread (the entry points on workers'
// cooperative threads, the tick on the main loop) or on session threads.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "protocols/engine/ProtocolSession.h"
#include "toolkit/MyTimers.h"

// One queued operation.
struct ProtocolRequest {
    ProtocolKind kind; // from the URL's kind code, 0 without one
    ProtocolOp op;
    String2502 url;
    String2502 secondURL; // rename target; the plug-in of a perform command; a retrieve's next file
    Boolean webFetch;     // GET and HEAD of the web-site fetch
    OSType opCode;
    TransferMode transferMode;
    FileSpec localItem;          // the unset FileSpec when the operation has none
    OverwriteMode overwriteMode; // 0 when the caller gives none
    UInt32 refCon;
    ProtocolCompletionProc completion; // nil: never reported
    String255 name;                    // perform command only
    AEDesc descriptor;                 // perform command only; the null descriptor otherwise
    RequestLineage lineage;            // of the requests a follow-up replaces; empty otherwise
    Boolean mayAsk = true;             // whether its session may put questions to the user
    // A transfer kept queued while its server has as many transfers running
    // as the user allows: when it last heard that it waits.
    Boolean waiting = false;
    UInt32 waitReportedTick = 0;
};

// The thread bodies, one per protocol family.
enum SessionBody : SInt32 {
    kBodyHTTP = 0, // http and https
    kBodyWebDAV,   // webdav and webdavs
    kBodyS3,
    kBodyCloudFiles,
    kBodyGoogleStorage,
    kBodyFTP, // also every kind without a body of its own
    kBodySFTP,
    kBodyVFTP,
    kBodySCP,
    kSessionBodyCount,
};
// The protocol clients install their bodies; a request for a body that was
// never installed ends with the thread-creation failure.
void SetSessionBody(SessionBody body, ThreadEntryTPP entry);
SessionBody SessionBodyForKind(ProtocolKind kind);

// The proxy choice for a new session: may fill the session's proxy host
// (with ":port"), user and password and set via proxy. The engine's
// registration installs the system's (SystemProxies.h); without one no
// session uses a proxy.
using ProxyChoiceProc = void (*)(ProtocolSession& session);
void SetProxyChoice(ProxyChoiceProc choose);

// The scripts the protocol clients read: the FTP login script is loaded
// during start-up before the engine timer is installed (its failure fails
// the start-up), the remote-helper scripts are registered after it, and the
// login script's text is dropped at shutdown. The unit that holds the
// scripts installs these; a step left nil is skipped.
struct EngineScriptProcs {
    OSStatus (*loadLoginScript)();
    void (*registerHelperScripts)();
    void (*disposeLoginScript)();
};
void SetEngineScriptProcs(const EngineScriptProcs& procs);

// Entry points: each queues one request and answers ProtocolQueueRequest's
// result. They never wait. A retrieve may name the file its requester will
// most likely ask for next from the same server (`nextURL`, a folder
// download's next file): a session may ask the server for it ahead, and
// drops what it asked when the next request is another one.
OSStatus ProtocolRetrieveFile(const SafeString& url, TransferMode mode, const FileSpec& localItem,
                              UInt32 refCon, ProtocolCompletionProc completion,
                              const SafeString& nextURL = String10());
OSStatus ProtocolWebGet(const SafeString& url, TransferMode mode, Boolean webFetch, const FileSpec& localItem,
                        UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolListFolder(const SafeString& url, const FileSpec& listingFile, UInt32 refCon,
                            ProtocolCompletionProc completion);
OSStatus ProtocolStoreFile(const SafeString& url, TransferMode mode, const FileSpec& localItem,
                           OverwriteMode overwriteMode, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolGetSize(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolCreateFile(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolMakeFolder(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolDeleteItem(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolRename(const SafeString& url, const SafeString& newURL, UInt32 refCon,
                        ProtocolCompletionProc completion);
OSStatus ProtocolSendCommand(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
OSStatus ProtocolSetPermissions(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion);
// The descriptor is copied; the caller keeps its own. `plugin`, when not
// empty, is the file system path of the plug-in whose command `name` is
// (else the first plug-in that offers it).
OSStatus ProtocolPerformCommand(const SafeString& url, const SafeString& name, const AEDesc* descriptor,
                                const FileSpec& localItem, UInt32 refCon, ProtocolCompletionProc completion,
                                const SafeString& plugin = String255());
OSStatus ProtocolWebHead(const SafeString& url, TransferMode mode, Boolean webFetch, UInt32 refCon,
                         ProtocolCompletionProc completion);

// Builds the request (a copy of the descriptor or the null one; a URL or
// name longer than its field is refused with -900027, never cut), queues it
// for the next pass of the main loop
// and arms the engine timer for the next tick. A request queued before
// start-up or after shutdown ends with -900039 at once.
OSStatus ProtocolQueueRequest(ProtocolKind kind, ProtocolOp op, const SafeString& url,
                              const SafeString& secondURL, Boolean webFetch, OSType opCode, TransferMode mode,
                              const FileSpec& localItem, OverwriteMode overwriteMode, const SafeString& name,
                              const AEDesc* descriptor, UInt32 refCon, ProtocolCompletionProc completion);
// A request a session queues in place of its own (a redirect, an
// authentication retry): as ProtocolQueueRequest, without name and
// descriptor, carrying what it must know of the requests before it.
OSStatus ProtocolQueueFollowUp(ProtocolKind kind, ProtocolOp op, const SafeString& url, Boolean webFetch,
                               OSType opCode, TransferMode mode, const FileSpec& localItem,
                               OverwriteMode overwriteMode, UInt32 refCon, ProtocolCompletionProc completion,
                               const RequestLineage& lineage, const SafeString& secondURL = String10());
// Starts or refuses one request; the request's descriptor passes to the
// session or is disposed of.
void ProtocolDispatchRequests(ProtocolRequest& request, Boolean closing);
// The engine timer's procedure.
void ProtocolEngineTick(EventLoopTimerRef timer, void* userData);

// The ticks the engine timer was last set to fire after: 1 while anything
// is queued, starting or running, 300 while only idle sessions exist, -1
// (never) when there is nothing.
SInt32 ProtocolEngineTimerTicks();
// How many times the engine timer has run since the program started (for
// tests and benchmarks: a request must not need one).
UInt32 ProtocolEngineTickCount();
// Requests waiting to be dispatched.
UInt32 ProtocolQueuedRequestCount();

// Transfers (downloads and uploads) to one server run at most this many at
// once, the host-scoped preference "ConnectionsPerServer" for the request's
// URL (a value below 1 counts as the default, 2); the others stay queued in
// order, each told every half second that it waits for a connection
// (kPhaseWaitingForConnection), and a requester that answers false is
// dropped without a final report. Listings and other short commands are not
// held back.
inline constexpr SInt32 kDefaultConnectionsPerServer = 2;
SInt32 ConnectionsPerServer(const SafeString& url);

// How long shutdown waits for the sessions to end.
inline constexpr double kProtocolShutdownLimit = 10.0;

OSStatus ProtocolStartup(SInt32& componentCode);
// Closes the engine: every session gets -900042 and is waited for (due
// main-loop timers run between the yields, for sessions that wait on one;
// after 10 seconds the rest are left), every queued request ends with
// -900039.
void ProtocolShutdown();
// The same with another limit in seconds.
void ProtocolShutdownWithin(double seconds);
void RegisterProtocolEngineStartup();

// An anonymous login's user: empty, "anonymous" or "ftp" (any case).
Boolean IsAnonymousUser(const SafeString& user);
// The password of an anonymous FTP login that gives none: the host
// preference "AnonymousUsername" of the URL, else the user's login name and
// "@"; "^1" in it stands for the program's own text. Cut to 255 characters.
void GetAnonymousPassword(const SafeString& url, SafeString& password);
