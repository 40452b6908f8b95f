#include "protocols/engine/ProtocolEngine.h"

#include "protocols/engine/PartialDownloads.h"

#include "CarbonCore/Timing.h"
#include "core/MyAEHelpers.h"
#include "core/HandleArray.h"
#include "core/MyChildProcesses.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyHostHelpers.h"
#include "core/MyProcesses.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "core/MyCharsets.h"
#include "core/MyDiagnostics.h"
#include "model/HostSettings.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "app/TemporaryFiles.h"
#include "core/ServerFlags.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/SystemProxies.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ssh/RemoteHelperSession.h"
#include "protocols/ssh/SCPSession.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/ssh/SSHLauncher.h"

#include <chrono>
#include <memory>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

constexpr SInt32 kEngineComponentCode = -70;
constexpr Size kSessionStackSize = 131072;
constexpr SInt32 kMostIdleSessions = 3;
constexpr SInt32 kIdlePollTicks = 300;
// The op code of operations that carry no command of their own: "????".
constexpr OSType kAnyOpCode = 0x3F3F3F3F;

HandleArray gRequests = nullptr; // of ProtocolRequest, first in first out
TimerRecord gEngineTimer{};
Boolean gActivity = false;
Boolean gClosed = false;
ThreadEntryTPP gBodies[kSessionBodyCount] = {};
ProxyChoiceProc gProxyChoice = nullptr;
EngineScriptProcs gScripts{};

SInt32 gArmedTicks = -1; // what the timer was last set to, -1 never
Boolean gDispatchPosted = false;
UInt32 gTicksRun = 0;

Boolean MustWait(ProtocolRequest& r);
Boolean TellWaiting(ProtocolRequest& r);

// First in first out; a transfer whose server has no connection to spare
// stays where it is, so the ones behind it for that server keep their turn.
void DispatchQueuedRequests() {
    UInt32 i = 1;
    while (gRequests != nullptr && i <= HandleArrayCount(gRequests)) {
        auto r = std::make_unique<ProtocolRequest>();
        HandleArrayGet(gRequests, i, r.get());
        if (!gClosed && MustWait(*r)) {
            const Boolean goOn = TellWaiting(*r);
            // The report may have queued requests: the index still holds.
            if (goOn) {
                HandleArraySet(gRequests, i++, r.get());
            } else {
                HandleArrayDelete(gRequests, i);
                MyAEDisposeDesc(r->descriptor);
            }
            continue;
        }
        HandleArrayDelete(gRequests, i);
        ProtocolDispatchRequests(*r, false);
    }
}

// A queued request is dispatched on the next pass of the main loop rather
// than at the next tick, and the session it went to runs in the same pass.
void DispatchOnThisPass(void*) {
    gDispatchPosted = false;
    DispatchQueuedRequests();
    ThreadID current = kNoThreadID;
    if (GetCurrentThread(&current) == noErr && current == kApplicationThreadID)
        MyYieldToAnyThread();
}

void ArmEngineTimer(SInt32 ticks) {
    SetTimerNextFireTicks(gEngineTimer, ticks);
    gArmedTicks = gEngineTimer.timer != nullptr ? ticks : -1;
}

// The host as "host:port", the protocol's default port when it has none.
void WithPort(const SafeString& text, ProtocolKind kind, SafeString& result, UInt16& port) {
    String255 bare;
    SplitHostPortWithDefault(text, UInt16(DefaultPortForProtocol(kind)), bare, port);
    result.Assign(bare);
    AppendPortToHost(result, port);
}

struct ReuseKey {
    ProtocolKind kind;
    const SafeString* host;
    const SafeString* user;
    const SafeString* password;
};

// The engine's own reuse test: the host byte for byte, so "host:port".
Boolean MatchesIdle(ProtocolSession& s, void* argument) {
    const auto* key = static_cast<const ReuseKey*>(argument);
    if (s.state != kSessionIdle || s.error != noErr || s.kind != key->kind || !(s.host == *key->host))
        return false;
    if (s.user.Empty() && key->user->Empty())
        return true;
    return s.user == *key->user && s.password == *key->password;
}

// A server whose listings were found to be in another charset is read in
// it from the first reply on.
void ApplyFTPCharset(ProtocolSession& s) {
    MyCFMutableDictionary* settings = GetHostSettings(s.host);
    if (settings == nullptr)
        return;
    if (settings->ContainsKey(kHostSettingsFTPCharsetKey)) {
        String255 charset;
        settings->GetString(kHostSettingsFTPCharsetKey, charset);
        CFStringEncoding encoding = kUnknownCharsetEncoding;
        Boolean isText = true, lineEndsUsable = true;
        CharsetToTextEncoding(charset, encoding, isText, lineEndsUsable);
        s.textEncoding = SInt32(encoding);
        if (encoding != kUnknownCharsetEncoding && !lineEndsUsable) {
            String255 line("FTP Charset ");
            line += charset;
            line += " is not compatible with cr/lf line endings and is unlikely to work";
            DebugLogLine(line);
        }
    }
    settings->Destroy();
}

// A report about a request that no session has taken up.
Boolean ReportUnstarted(const ProtocolRequest& r, SInt32 phase, OSStatus status) {
    auto report = std::make_unique<ProtocolReport>();
    report->phase = phase;
    report->op = r.op;
    report->transferMode = r.transferMode;
    report->recursiveListing = false;
    report->status = status;
    report->resumeOffset = 0;
    report->bytesDone = 0;
    report->totalSize = 0;
    report->elapsed = 0.0;
    report->startTime = 1.0;
    report->startTick = kNoStartTick;
    report->localItem = r.localItem;
    report->url = r.url;
    report->refCon = r.refCon;
    report->overwriteAnswer = r.overwriteMode;
    return SendProtocolReport(*report, r.completion);
}

void RefuseRequest(ProtocolRequest& r, ProtocolSession*& fresh, OSStatus status) {
    DisposeSession(fresh);
    if (r.completion != nullptr) {
        ReportUnstarted(r, kPhaseNewSession, status);
        // The requester may be waiting for it.
        WakeCooperativeThreads();
    }
    MyAEDisposeDesc(r.descriptor);
}

// The server of a request as the sessions name it, "host:port" (the
// protocol's default port when the URL has none), with the parts of the URL
// a session needs; false when the URL does not parse.
struct RequestServer {
    String255 host, hostName, user, password;
    String2502 path;
    UInt16 port = 0;
};

Boolean ParseRequestServer(const ProtocolRequest& r, RequestServer& server) {
    String2502 copy(r.url);
    ProtocolKind parsedKind;
    ActionKind parsedAction;
    if (!ParseURL(copy, parsedKind, parsedAction, server.host, server.path, server.user, server.password))
        return false;
    if (r.kind == kProtocolFTP && IsAnonymousUser(server.user))
        server.user.length = 0;
    if (!SplitSSHHostMarker(server.host, server.hostName))
        server.hostName = server.host;
    WithPort(server.hostName, r.kind, server.host, server.port);
    return true;
}

Boolean MovesFile(ProtocolOp op) {
    return op == kOpRetrieve || op == kOpStore;
}

struct BusyCount {
    const SafeString* host;
    SInt32 busy;
};

// Whether every connection the user allows to the request's server carries
// a transfer already.
Boolean MustWait(ProtocolRequest& r) {
    if (!MovesFile(r.op))
        return false;
    auto server = std::make_unique<RequestServer>();
    if (!ParseRequestServer(r, *server))
        return false; // refused by the dispatch
    BusyCount count{&server->host, 0};
    ForEachSession(
        [](ProtocolSession& s, void* argument) {
            auto* c = static_cast<BusyCount*>(argument);
            if ((s.state == kSessionAssigned || s.state == kSessionRunning) && MovesFile(s.op) &&
                EqualStringsIgnoringCase(s.host, *c->host))
                ++c->busy;
        },
        &count);
    return count.busy >= ConnectionsPerServer(r.url);
}

// Tells the requester, now and then every half second, that its transfer
// waits; false when it answered that it no longer wants it.
Boolean TellWaiting(ProtocolRequest& r) {
    constexpr UInt32 kWaitReportTicks = 30;
    const UInt32 now = TickCount();
    if (r.waiting && now - r.waitReportedTick < kWaitReportTicks)
        return true;
    r.waiting = true;
    r.waitReportedTick = now;
    return r.completion == nullptr || ReportUnstarted(r, kPhaseWaitingForConnection, 1);
}

// A session that finished a request or ended may free a connection a
// queued transfer waits for: the queue is looked at on the next pass.
void SessionFreed() {
    if (gRequests != nullptr && HandleArrayCount(gRequests) > 0 && !gDispatchPosted) {
        gDispatchPosted = true;
        CallOnMainLoop(DispatchOnThisPass, nullptr);
    }
}

} // namespace

void GetAnonymousPassword(const SafeString& url, SafeString& password) {
    String255 text;
    GetPrefString(url, String255("AnonymousUsername"), text);
    if (text.Empty()) {
        UserNameOfUID(getuid(), text);
        if (text.Empty())
            text = "unnamed";
        text.Append('@');
    }
    String255 result;
    ReplaceParameter1(result, text, GetTable129String(3));
    password.Assign(result);
}

Boolean IsAnonymousUser(const SafeString& user) {
    return user.Empty() || EqualStringsIgnoringCase(user, String255("anonymous")) ||
           EqualStringsIgnoringCase(user, String255("ftp"));
}

void SetSessionBody(SessionBody body, ThreadEntryTPP entry) {
    if (body >= 0 && body < kSessionBodyCount)
        gBodies[body] = entry;
}

SessionBody SessionBodyForKind(ProtocolKind kind) {
    switch (kind) {
    case kProtocolHTTP:
    case kProtocolHTTPS:
        return kBodyHTTP;
    case kProtocolWebDAV:
    case kProtocolWebDAVS:
        return kBodyWebDAV;
    case kProtocolS3:
        return kBodyS3;
    case kProtocolCloudFiles:
        return kBodyCloudFiles;
    case kProtocolGoogleStorage:
        return kBodyGoogleStorage;
    case kProtocolSFTP:
        return kBodySFTP;
    case kProtocolVFTP:
        return kBodyVFTP;
    case kProtocolSCP:
        return kBodySCP;
    default:
        return kBodyFTP;
    }
}

void SetProxyChoice(ProxyChoiceProc choose) {
    gProxyChoice = choose;
}

void SetEngineScriptProcs(const EngineScriptProcs& procs) {
    gScripts = procs;
}

SInt32 ProtocolEngineTimerTicks() {
    return gArmedTicks;
}

UInt32 ProtocolEngineTickCount() {
    return gTicksRun;
}

UInt32 ProtocolQueuedRequestCount() {
    return gRequests == nullptr ? 0 : HandleArrayCount(gRequests);
}

SInt32 ConnectionsPerServer(const SafeString& url) {
    const SInt32 most = GetPrefInteger(url, String255("ConnectionsPerServer"));
    return most >= 1 ? most : kDefaultConnectionsPerServer;
}

namespace {

OSStatus QueueRequest(ProtocolKind kind, ProtocolOp op, const SafeString& url, const SafeString& secondURL,
                      Boolean webFetch, OSType opCode, TransferMode mode, const FileSpec& localItem,
                      OverwriteMode overwriteMode, const SafeString& name, const AEDesc* descriptor,
                      UInt32 refCon, ProtocolCompletionProc completion, const RequestLineage& lineage) {
    auto r = std::make_unique<ProtocolRequest>();
    // A URL or name that does not fit its field is never cut: it would name
    // another item.
    if (size_t(url.length) > r->url.capacity || size_t(secondURL.length) > r->secondURL.capacity ||
        size_t(name.length) > r->name.capacity)
        return kSessionBadURLErr;
    r->lineage = lineage;
    r->mayAsk = CurrentThreadMayAskUser();
    r->kind = kind;
    r->op = op;
    r->url = url;
    r->secondURL = secondURL;
    r->webFetch = webFetch;
    r->opCode = opCode;
    r->transferMode = mode;
    r->localItem = localItem;
    r->overwriteMode = overwriteMode;
    r->refCon = refCon;
    r->completion = completion;
    r->name = name;
    MyAEInitializeDesc(r->descriptor);
    if (descriptor != nullptr && descriptor->descriptorType != typeNull)
        AEDuplicateDesc(descriptor, &r->descriptor);
    // Before start-up and after shutdown there is no queue and no tick: the
    // request is refused at once, still reported exactly once.
    if (gRequests == nullptr) {
        ProtocolDispatchRequests(*r, true);
        return noErr;
    }
    OSStatus err = HandleArrayAppend(gRequests, r.get());
    if (err != noErr) {
        MyAEDisposeDesc(r->descriptor);
        return err;
    }
    gActivity = true;
    // The tick is the engine's housekeeping period (progress, idle sessions);
    // the request itself does not wait for it.
    ArmEngineTimer(1);
    if (!gDispatchPosted) {
        gDispatchPosted = true;
        CallOnMainLoop(DispatchOnThisPass, nullptr);
    }
    return noErr;
}

} // namespace

OSStatus ProtocolQueueRequest(ProtocolKind kind, ProtocolOp op, const SafeString& url,
                              const SafeString& secondURL, Boolean webFetch, OSType opCode, TransferMode mode,
                              const FileSpec& localItem, OverwriteMode overwriteMode, const SafeString& name,
                              const AEDesc* descriptor, UInt32 refCon, ProtocolCompletionProc completion) {
    return QueueRequest(kind, op, url, secondURL, webFetch, opCode, mode, localItem, overwriteMode, name,
                        descriptor, refCon, completion, RequestLineage{});
}

OSStatus ProtocolQueueFollowUp(ProtocolKind kind, ProtocolOp op, const SafeString& url, Boolean webFetch,
                               OSType opCode, TransferMode mode, const FileSpec& localItem,
                               OverwriteMode overwriteMode, UInt32 refCon, ProtocolCompletionProc completion,
                               const RequestLineage& lineage, const SafeString& secondURL) {
    return QueueRequest(kind, op, url, secondURL, webFetch, opCode, mode, localItem, overwriteMode,
                        String255(), nullptr, refCon, completion, lineage);
}

namespace {

OSStatus Queue(ProtocolOp op, OSType opCode, TransferMode mode, const SafeString& url,
               const SafeString& secondURL = String255(), Boolean webFetch = false,
               const FileSpec* localItem = nullptr, OverwriteMode overwriteMode = 0,
               const SafeString& name = String255(), const AEDesc* descriptor = nullptr, UInt32 refCon = 0,
               ProtocolCompletionProc completion = nullptr) {
    FileSpec none;
    ClearFileSpec(none);
    return ProtocolQueueRequest(URLCodeProtocol(url), op, url, secondURL, webFetch, opCode, mode,
                                localItem != nullptr ? *localItem : none, overwriteMode, name, descriptor,
                                refCon, completion);
}

} // namespace

OSStatus ProtocolRetrieveFile(const SafeString& url, TransferMode mode, const FileSpec& localItem,
                              UInt32 refCon, ProtocolCompletionProc completion, const SafeString& nextURL) {
    return Queue(kOpRetrieve, 'RETR', mode, url, nextURL, false, &localItem, 0, String255(), nullptr,
                 refCon, completion);
}

OSStatus ProtocolWebGet(const SafeString& url, TransferMode mode, Boolean webFetch, const FileSpec& localItem,
                        UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpRetrieve, 'GET ', mode, url, String255(), webFetch, &localItem, 0, String255(), nullptr,
                 refCon, completion);
}

OSStatus ProtocolListFolder(const SafeString& url, const FileSpec& listingFile, UInt32 refCon,
                            ProtocolCompletionProc completion) {
    return Queue(kOpList, 'LIST', kTransferText, url, String255(), false, &listingFile, 0, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolStoreFile(const SafeString& url, TransferMode mode, const FileSpec& localItem,
                           OverwriteMode overwriteMode, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpStore, 'STOR', mode, url, String255(), false, &localItem, overwriteMode, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolGetSize(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpGetSize, 'SIZE', kTransferBinary, url, String255(), false, nullptr, 0, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolCreateFile(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpCreateFile, 'STOR', kTransferBinary, url, String255(), false, nullptr, 0, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolMakeFolder(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpMakeFolder, 'MKD ', kTransferText, url, String255(), false, nullptr, 0, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolDeleteItem(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpDelete, 'DELE', kTransferText, url, String255(), false, nullptr, 0, String255(), nullptr,
                 refCon, completion);
}

OSStatus ProtocolRename(const SafeString& url, const SafeString& newURL, UInt32 refCon,
                        ProtocolCompletionProc completion) {
    return Queue(kOpRename, 'RNFR', kTransferText, url, newURL, false, nullptr, 0, String255(), nullptr,
                 refCon, completion);
}

OSStatus ProtocolSendCommand(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpSendCommand, kAnyOpCode, kTransferText, url, String255(), false, nullptr, 0, String255(),
                 nullptr, refCon, completion);
}

OSStatus ProtocolSetPermissions(const SafeString& url, UInt32 refCon, ProtocolCompletionProc completion) {
    return Queue(kOpSetPermissions, kAnyOpCode, kTransferText, url, String255(), false, nullptr, 0,
                 String255(), nullptr, refCon, completion);
}

OSStatus ProtocolPerformCommand(const SafeString& url, const SafeString& name, const AEDesc* descriptor,
                                const FileSpec& localItem, UInt32 refCon, ProtocolCompletionProc completion,
                                const SafeString& plugin) {
    return Queue(kOpPerformCommand, kAnyOpCode, kTransferText, url, plugin, false, &localItem, 0, name,
                 descriptor, refCon, completion);
}

OSStatus ProtocolWebHead(const SafeString& url, TransferMode mode, Boolean webFetch, UInt32 refCon,
                         ProtocolCompletionProc completion) {
    return Queue(kOpWebHead, 'HEAD', mode, url, String255(), webFetch, nullptr, 0, String255(), nullptr,
                 refCon, completion);
}

void ProtocolDispatchRequests(ProtocolRequest& r, Boolean closing) {
    ProtocolSession* fresh = nullptr;
    if (closing || gClosed) {
        RefuseRequest(r, fresh, kEngineClosedErr);
        return;
    }
    fresh = new (std::nothrow) ProtocolSession;
    if (fresh == nullptr) {
        RefuseRequest(r, fresh, memFullErr);
        return;
    }
    PacketBufferInit(fresh->packet);
    InitRegexMatch(fresh->failurePattern);

    auto server = std::make_unique<RequestServer>();
    if (!ParseRequestServer(r, *server)) {
        RefuseRequest(r, fresh, kSessionBadURLErr);
        return;
    }
    const String255& host = server->host;
    const String255& hostName = server->hostName;
    const String255& user = server->user;
    const String255& password = server->password;
    const String2502& path = server->path;
    const UInt16 port = server->port;

    ReuseKey key{r.kind, &host, &user, &password};
    ProtocolSession* found = FindSession(MatchesIdle, &key);
    ProtocolSession* s;
    if (found != nullptr) {
        DisposeSession(fresh);
        s = found;
    } else {
        s = fresh;
        s->kind = r.kind;
        s->host = host;
        s->hostName = hostName;
        s->user = user;
        s->password = password;
        RegexMatchCompile(s->failurePattern, String255("Output truncated to (\\d+) matches"), kRegexCaseless);
    }
    s->path = path;

    s->op = r.op;
    s->url = r.url;
    s->secondURL = r.secondURL;
    s->overwriteAnswer = 0;
    s->overwriteMode = r.overwriteMode == 0 ? kOverwriteAsk : r.overwriteMode;
    s->webFetch = r.webFetch;
    s->opCode = r.opCode;
    s->transferMode = r.transferMode;
    s->localItem = r.localItem;
    s->refCon = r.refCon;
    s->completion = r.completion;
    s->name = r.name;
    MyAEDisposeDesc(s->descriptor);
    s->descriptor = r.descriptor; // the session owns it now
    MyAEInitializeDesc(r.descriptor);
    s->lineage = r.lineage;
    s->mayAsk = r.mayAsk;
    s->error = noErr;
    if (s == fresh) {
        s->channel = nullptr;
        s->phase = kPhaseNewSession;
    } else {
        s->phase = kPhaseReusedSession;
    }

    s->contentType.length = 0;
    s->state = kSessionAssigned;
    s->recursiveListing = r.op == kOpList ? StripRecursiveListFlag(s->path, true) : false;
    s->serverMessage.length = 0;
    s->totalSize = 0;
    s->startTime = kNoStartTime;
    s->startTick = kNoStartTick;
    s->startOffset = 0;
    s->bytesDone = 0;
    if (r.op == kOpSetPermissions) {
        GetURLSetPermissions(s->path, s->permissions);
        RemoveSetPermissionsSuffix(s->path);
        RemoveTrailingSlash(s->path);
    }
    if (s != fresh) {
        // Its thread waits idle for state 1; it runs the request on this
        // pass, when the dispatcher yields, with no pass of its own posted.
        ReadyCooperativeThread(s->thread);
        return;
    }

    s->textEncoding = -1;
    if (r.kind == kProtocolFTP)
        ApplyFTPCharset(*s);
    s->ftpText.length = 0;
    s->proxyHost.length = 0;
    s->proxyUser.length = 0;
    s->proxyPassword.length = 0;
    for (SInt32& counter : s->protocolCounters)
        counter = 0;
    s->viaProxy = false;
    if (gProxyChoice != nullptr)
        gProxyChoice(*s);
    if (s->proxyHost.Empty())
        s->viaProxy = false;
    if (!s->viaProxy)
        s->proxyHost.length = 0;
    s->loggedIn = false;

    s->loginUser = user;
    s->loginPassword = password;
    if (r.kind == kProtocolFTP) {
        if (s->loginUser.Empty())
            s->loginUser = "anonymous";
        if (user.Empty() && password.Empty())
            GetAnonymousPassword(r.url, s->loginPassword);
    }
    String255 connect;
    if (s->viaProxy) {
        // The proxy learns the server from the user name; a server off its
        // default port is named with the port, or it could not be reached.
        std::string_view h = s->host.View();
        s->loginUser.Append('@');
        s->loginUser.Append(h.substr(0, h.find(':')));
        if (port != DefaultPortForProtocol(r.kind))
            AppendPortToHost(s->loginUser, port);
        connect = s->proxyHost;
    } else {
        connect = s->host;
    }
    UInt16 connectPort;
    WithPort(connect, r.kind, s->connectHost, connectPort);

    LinkedListAppend(ProtocolSessionList(), s);
    ArmEngineTimer(1);
    OSErr err = NewThread(kCooperativeThread, gBodies[SessionBodyForKind(r.kind)], s, kSessionStackSize,
                          kCreateIfNeeded, nullptr, &s->thread);
    if (err != noErr) {
        LinkedListRemoveValue(ProtocolSessionList(), reinterpret_cast<LinkedListData>(s));
        RefuseRequest(r, fresh, err);
    }
}

void ProtocolEngineTick(EventLoopTimerRef, void*) {
    ++gTicksRun;
    LinkedList list = ProtocolSessionList();
    if ((list == nullptr || LinkedListIsEmpty(list)) && !gActivity)
        ArmEngineTimer(-1);

    DispatchQueuedRequests();

    gActivity = false;
    SInt32 idle = 0;
    ProtocolSession* longest = nullptr;
    list = ProtocolSessionList();
    if (list != nullptr) {
        LinkedListIterator it;
        for (LinkedListFirst(list, it); !LinkedListAtEnd(it); LinkedListNext(it)) {
            LinkedListData value;
            LinkedListValue(it, value);
            auto* s = reinterpret_cast<ProtocolSession*>(value);
            if (s->state == kSessionRunning) {
                gActivity = true;
                ReportSessionProgress(*s, 1);
            } else if (s->state == kSessionAssigned) {
                gActivity = true;
            } else if (s->state == kSessionIdle && s->error == noErr) {
                ++idle;
                if (longest == nullptr || SInt32(s->idleSince - longest->idleSince) < 0)
                    longest = s;
            }
        }
    }
    if (idle > kMostIdleSessions)
        SetSessionError(*longest, kTooManyIdleSessionsErr);
    // Transfers waiting for a connection are looked at every tick.
    if (ProtocolQueuedRequestCount() > 0)
        gActivity = true;

    if (gActivity)
        ArmEngineTimer(1);
    else if (list != nullptr && !LinkedListIsEmpty(list))
        ArmEngineTimer(kIdlePollTicks);
    MyYieldToAnyThread();
}

void ProtocolShutdown() {
    ProtocolShutdownWithin(kProtocolShutdownLimit);
}

namespace {

// Ends the session's transfer, then wakes the session. The abort runs with
// yields held off: were the session to run meanwhile, it could see its
// error, dispose of the channel and end while the abort still used it.
void StopSession(ProtocolSession& s, void*) {
    if (s.channel != nullptr) {
        HoldOffThreadYields();
        TransferChannelAbort(s.channel, s.error != noErr ? s.error : OSStatus(kEngineShutdownErr));
        ResumeThreadYields();
    }
    SetSessionError(s, kEngineShutdownErr);
}

} // namespace

void ProtocolShutdownWithin(double seconds) {
    gClosed = true;
    LinkedList& list = ProtocolSessionList();
    ForEachSession(StopSession, nullptr);
    // The main loop has ended by now, so a session waiting for a timer of
    // its own would wait for ever: due timers are run between the yields,
    // and sessions that have not ended after the limit are left behind.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    while (list != nullptr && !LinkedListIsEmpty(list) && std::chrono::steady_clock::now() - start < limit) {
        LinkedListData value;
        LinkedListFirstValue(list, value);
        // A session may have made a new channel since: it is stopped again.
        StopSession(*reinterpret_cast<ProtocolSession*>(value), nullptr);
        MyYieldToAnyThread();
        RunCurrentEventLoop(kEventDurationMillisecond);
    }
    while (gRequests != nullptr && HandleArrayCount(gRequests) > 0) {
        auto r = std::make_unique<ProtocolRequest>();
        HandleArrayGet(gRequests, 1, r.get());
        HandleArrayDelete(gRequests, 1);
        ProtocolDispatchRequests(*r, true);
    }
    DisposeHandleArray(gRequests);
    // Sessions left behind keep their records: their threads never run again.
    LinkedListDispose(list);
    RemoveTimer(gEngineTimer);
    gArmedTicks = -1;
    if (gScripts.disposeLoginScript != nullptr)
        gScripts.disposeLoginScript();
}

OSStatus ProtocolStartup(SInt32& componentCode) {
    componentCode = kEngineComponentCode;
    LinkedList& list = ProtocolSessionList();
    if (list == nullptr)
        LinkedListNew(list);
    if (list == nullptr)
        return memFullErr;
    gActivity = false;
    gClosed = false;
    if (gRequests == nullptr) {
        OSStatus err = NewHandleArray(gRequests, sizeof(ProtocolRequest));
        if (err != noErr)
            return err;
    }
    if (gScripts.loadLoginScript != nullptr) {
        OSStatus err = gScripts.loadLoginScript();
        if (err != noErr)
            return err;
    }
    InstallCooperativeWake();
    SetSessionFreedHook(SessionFreed);
    InstallDormantEventLoopTimer(1, ProtocolEngineTick, nullptr, gEngineTimer);
    if (gScripts.registerHelperScripts != nullptr)
        gScripts.registerHelperScripts();
    return noErr;
}

void RegisterProtocolEngineStartup() {
    // The units the engine uses start before it and end after it: the
    // partial downloads' registry among them, which sessions ended at quit
    // still record their partial files in.
    RegisterPartialDownloadsStartup();
    RegisterServerFlagsStartup();
    RegisterTemporaryFilesStartup();
    RegisterUploadPermissionsStartup();
    RegisterSSHLauncherStartup();
    RegisterControlConnectionStartup();
    InstallProtocolScripts();
    InstallSystemProxies();
    InstallFTPSessionBody();
    InstallSFTPSessionBody();
    InstallVFTPSessionBody();
    InstallSCPSessionBody();
    RegisterHTTPAuthCacheStartup();
    InstallHTTPSessionBodies();
    RegisterStartupShutdown(ProtocolStartup, ProtocolShutdown);
}
