#include "protocols/http/WebDAVThread.h"

#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyRegex.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/http/MyHTTPAuth.h"

#include <cstdio>

namespace {

const SessionBodyProcs kWebDAVBody = {ConnectHTTPSession, RunWebDAVRequest, DisconnectHTTPSession, true};

void AppendSlash(SafeString& path) {
    if (!path.Empty() && path.Chars()[path.length - 1] != '/' && size_t(path.length) < path.capacity)
        path.Append('/');
}

void InsertLine(ProtocolSession& s, HTTPSessionContext& c, const SafeString& line) {
    if (s.error == noErr)
        SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, line, true));
}

} // namespace

Boolean HostForcesBinaryUploads(const SafeString& url) {
    String255 pattern;
    GetPrefString(url, String255("HTTPUploadForceBinaryPattern"), pattern);
    return pattern.Empty() || MatchPatternString(pattern, kRegexCaseless, GetURLHostText(url)) >= 0;
}

void BuildWebDAVRequest(ProtocolSession& s, HTTPSessionContext& c) {
    ResetHTTPRequestMessage(c.request);
    String2502 path(s.path), body;
    String255 contentType;
    SInt32 method = kHTTPGet, depth = kHTTPDepthNone;
    switch (s.op) {
    case kOpList:
        method = kHTTPPropfind;
        body = GetTableString(kWebDAVPropfindBodyTable, 1);
        contentType = "text/xml; charset=UTF-8";
        depth = s.recursiveListing ? kHTTPDepthInfinity : kHTTPDepth1;
        AppendSlash(path);
        break;
    case kOpStore: {
        method = kHTTPPut;
        c.request.hasBody = true;
        c.request.chunked = s.transferMode != kTransferBinary;
        LocalItemInfo info{};
        SetSessionError(s, GetLocalItemInfo(s.localItem, info));
        s.totalSize = SInt64(info.dataSize);
        MIMETypeForFileName(GetURLFileName(s.url), contentType);
        break;
    }
    case kOpGetSize:
        method = kHTTPHead;
        break;
    case kOpCreateFile:
        method = kHTTPPut;
        break;
    case kOpMakeFolder:
        method = kHTTPMkcol;
        AppendSlash(path);
        break;
    case kOpDelete:
        method = kHTTPDelete;
        break;
    case kOpRename:
        method = kHTTPMove;
        break;
    default:
        break;
    }
    c.rangeStart = s.resuming && s.op == kOpRetrieve ? s.resumeRecord.serverOffset : 0;
    c.forceBinary = HostForcesBinaryUploads(s.url);
    FindAuthSessionForURL(s.url, c.authSession);
    HTTPRequestParams p;
    p.host = &s.hostName;
    p.path = &path;
    p.body = &body;
    p.user = &s.user;
    p.password = &s.password;
    p.authSession = c.authSession;
    p.authorization = BuildAuthorizationHeader;
    p.contentType = &contentType;
    p.offset = c.rangeStart;
    p.method = method;
    p.depth = depth;
    p.viaProxy = s.viaProxy && s.kind == kProtocolWebDAV;
    p.secondUserAgent = s.webFetch;
    p.omitItems19And20 = true;
    p.connectionCloseLine = c.forceBinary;
    p.item12 = true;
    if (s.error == noErr)
        SetSessionError(s, BuildHTTPRequest(c.request.text, c.request.textLength, p));
    if (s.op == kOpCreateFile) {
        InsertLine(s, c, String255("Content-Length: 0"));
    } else if (s.op == kOpRename) {
        // The session's own scheme, host and port: the item moves on this
        // server, and an existing item of that name stays.
        ProtocolKind kind;
        ActionKind action;
        String255 host, user, password;
        String2502 target;
        if (!ParseURL(s.secondURL, kind, action, host, target, user, password))
            SetSessionError(s, kSessionBadURLErr);
        String2502 destination("Destination: ");
        destination.Append(s.kind == kProtocolWebDAVS ? "https://" : "http://");
        destination.Append(s.host);
        destination.Append(target);
        InsertLine(s, c, destination);
        InsertLine(s, c, String255("Overwrite: F"));
    } else if (s.op == kOpStore) {
        if (c.request.chunked) {
            InsertLine(s, c, String255("Transfer-Encoding: chunked"));
        } else {
            c.request.bodyLength = s.totalSize;
            char line[64];
            std::snprintf(line, sizeof line, "Content-Length: %lld", static_cast<long long>(s.totalSize));
            InsertLine(s, c, String255(line));
        }
    }
    FinishHTTPRequest(s, c.request);
}

void HandleWebDAVResponse(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes, UInt32 count) {
    if (!ReadHTTPReply(s, c, bytes, count))
        return;
    HTTPResponseHeaders& r = c.response;
    if (s.op != kOpStore) {
        if (r.contentLength >= 0)
            s.totalSize = r.contentLength + (s.resuming ? c.rangeStart : 0);
        ApplyContentType(s, r.contentType);
    }
    const SInt32 status = r.status;
    const Boolean success = status == 200 || status == 201 || status == 204 || status == 206 || status == 207;
    if (!r.location.Empty() && (status == 301 || status == 302)) {
        SetSessionError(s, kHTTPRedirectNotFollowedErr);
    } else if (status == 401 && r.challenge != 0) {
        AnswerHTTPChallenge(s, c, r.challenge);
    } else if (!success) {
        if (s.op == kOpGetSize)
            s.contentType = "NONE"; // the item does not exist
        else
            SetSessionError(s, -status);
    } else {
        AcceptHTTPSuccess(s, c, 1);
    }
    if (s.error == noErr && !c.retryPending)
        s.phase = kPhaseHTTPBody;
}

void RequeueWebDAVRequest(ProtocolSession& s, HTTPSessionContext& c) {
    const Boolean withFile =
        !IsFileSpecClear(s.localItem) && (s.op == kOpRetrieve || s.op == kOpList || s.op == kOpStore);
    if (withFile) {
        UnregisterPartialFile(s.localItem);
        if (s.op != kOpStore) {
            KeepOrDeletePartialDownload(s.localItem);
            FileSpec target = s.localItem;
            PrepareDownloadFile(target, s.localItem.name, false, &s.localItem, c.redirectURL, s.transferMode,
                                s.op);
        }
    }
    s.localFileStage = kLocalFileSettled;
    FileSpec none;
    ClearFileSpec(none);
    ProtocolQueueFollowUp(URLCodeProtocol(c.redirectURL), s.op, c.redirectURL, s.webFetch, s.opCode,
                          s.transferMode, withFile ? s.localItem : none, s.overwriteMode, s.refCon,
                          s.completion, c.followUp);
    s.completion = nullptr;
}

OSStatus RunWebDAVRequest(ProtocolSession& s) {
    HTTPSessionContext& c = HTTPContextOf(s);
    s.serverMessage.length = 0;
    c.retryPending = false;
    // A WebDAV session carries out exactly the operations that name a
    // remote item.
    if (!OpNamesRemoteItem(s.op)) {
        // What such an operation's reply would be for is not settled:
        // nothing is sent.
        ResumeNone(s);
        return kHTTPUnsupportedOpErr;
    }
    if (s.op == kOpSetPermissions) {
        ResumeNone(s);
        return paramErr;
    }
    s.headRequest = s.op == kOpGetSize;
    c.operationClass = HTTPOperationClass(s.op, c.operationClass);
    const Boolean withFile = c.operationClass == kHTTPClassTransfer && !IsFileSpecClear(s.localItem);
    if (withFile)
        PrepareLocalFile(s);
    else
        ResumeNone(s);
    SetChannelTranscriptMode(s, 0);
    if (s.op == kOpStore) {
        ResolveTransferMode(s.transferMode, s.path);
        if (HostForcesBinaryUploads(s.url) && s.transferMode != kTransferBinary) {
            DebugLogLine("Forcing " + s.hostName.Str() +
                         " transfer mode to Binary and avoid chunked encoded uploads");
            s.transferMode = kTransferBinary;
        }
    }
    BuildWebDAVRequest(s, c);
    ExchangeHTTPRequest(s, c, HandleWebDAVResponse);
    if (s.error == noErr && s.op != kOpStore) {
        if (c.retryPending) {
            if (c.operationClass != kHTTPClassHeaders)
                SetSessionError(s, StartTranscriptSink(s.channel));
            ClosePartialFile(s.partialFork);
        } else {
            RouteHTTPBody(s, c);
        }
    }
    if (s.error != noErr && s.channel != nullptr)
        TransferChannelAbort(s.channel, s.error);
    SendHTTPBodyPlan(s, c, s.op == kOpGetSize ? UInt32(kHTTPBodyNone) : 0u);
    AwaitHTTPResponseEnd(s, !c.retryPending && s.op != kOpStore);
    if (c.response.status == 207 && (s.op == kOpMakeFolder || s.op == kOpDelete || s.op == kOpRename))
        SetSessionError(s, -207);
    EndHTTPCycle(s, c, !c.forceBinary && !c.response.connectionClose, RequeueWebDAVRequest);
    return s.error;
}

void* WebDAVThread(void* session) {
    return SessionThreadEntry<kWebDAVBody>(session);
}
