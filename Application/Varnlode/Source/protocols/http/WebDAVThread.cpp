/*
 * Carries out the file operations of a WebDAV session as HTTP requests. RunWebDAVRequest drives
 * one cycle: it prepares the local file, may first ask the server what kind of item is addressed,
 * then builds the request, exchanges it, routes the reply's body and ends the cycle. The steps
 * share the session and its HTTP context. An error recorded in the session keeps later steps from
 * composing more, while a pending retry makes the cycle end by queueing a follow-up request in
 * place of this one.
 */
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
#include "protocols/http/MyXMLParsers.h"

#include <cstdio>
#include <vector>

namespace {

// SessionThreadEntry takes this table as a template argument, so it has to be an object of static
// storage, not a local.
const SessionBodyProcs kWebDAVBody = {ConnectHTTPSession, RunWebDAVRequest, DisconnectHTTPSession, true};

// An empty path stays empty, and a path already at its capacity stays without the slash; neither
// case is reported.
void AppendSlash(SafeString& path) {
    if (!path.Empty() && path.Chars()[path.length - 1] != '/' && size_t(path.length) < path.capacity)
        path.Append('/');
}

// Does nothing once the session has an error, so callers can add several lines in a row without a
// check between them. The request's text and length are updated in place.
void InsertLine(ProtocolSession& s, HTTPSessionContext& c, const SafeString& line) {
    if (s.error == noErr)
        SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, line, true));
}

Boolean EndsWithSlash(const SafeString& path) {
    return path.length > 0 && path.Chars()[path.length - 1] == '/';
}

// Composes one request of the session's login into the context's request
// (the lines an operation adds come after), whose body the caller set.
void ComposeRequest(ProtocolSession& s, HTTPSessionContext& c, SInt32 method, const SafeString& path,
                    SInt32 depth, const SafeString& body, const SafeString& contentType) {
    // Looked up for each request, whatever its method: the answer decides below whether the
    // request carries a connection-close line, and RunWebDAVRequest reads it later to decide on
    // reusing the connection.
    c.forceBinary = HostForcesBinaryUploads(s.url);
    FindAuthSessionForURL(s.url, c.authSession);
    HTTPRequestParams p;
    // The parameters point at the caller's strings, some of them temporaries. That holds because
    // they live until this call returns and p does not outlast it.
    p.host = &s.hostName;
    p.path = &path;
    p.body = &body;
    p.user = &s.user;
    p.password = &s.password;
    p.authSession = c.authSession;
    p.authorization = BuildAuthorizationHeader;
    p.contentType = &contentType;
    // Taken from the context, so a caller must set rangeStart before composing; a value left from
    // an earlier request would go out with this one.
    p.offset = c.rangeStart;
    p.method = method;
    p.depth = depth;
    SetHTTPProxyParams(s, c, p);
    p.secondUserAgent = s.webFetch;
    p.omitItems19And20 = true;
    p.connectionCloseLine = c.forceBinary;
    p.item12 = true;
    if (s.error == noErr)
        SetSessionError(s, BuildHTTPRequest(c.request.text, c.request.textLength, p));
}

// Whether a redirect's Location names `path` with a "/" added: what a
// server answers for a collection named without its "/" (apache's mod_dir
// answers so whatever the method). Only the path counts: the redirect is
// not followed, the collection is addressed on this session from then on.
Boolean LocationNamesCollection(const SafeString& location, const SafeString& path) {
    std::string_view target = location.View();
    if (const size_t scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
        const size_t start = target.find('/', scheme + 3);
        if (start == std::string_view::npos)
            return false;
        target.remove_prefix(start);
    }
    if (const size_t end = target.find_first_of("?#"); end != std::string_view::npos)
        target = target.substr(0, end);
    const std::string_view named = path.View();
    // For the path "/dav/a" (6 characters) the target must be the 7 characters "/dav/a/". A path
    // that already ends in "/" never matches, nor does a target with any other prefix.
    return !named.empty() && named.back() != '/' && target.size() == named.size() + 1 &&
           target.back() == '/' && target.substr(0, named.size()) == named;
}

// What a PROPFIND of Depth 0 said of an item.
struct WebDAVItem {
    Boolean answered = false; // a multistatus that names a resource
    Boolean collection = false;
    // Below zero means that no size is known; RunWebDAVRequest then leaves the session's total
    // size alone.
    SInt64 size = -1;
};

// The most of a Depth 0 answer that is read: one resource's properties.
constexpr UInt32 kItemAnswerLimit = 65536;

// Asks the item's kind with PROPFIND Depth 0 in a cycle of its own: a
// collection is addressed with its trailing "/" (servers answer a DELETE or
// MOVE of its name without one with a redirect or a conflict), and a HEAD
// of it says nothing of its kind. False when the request cannot go on: the
// session failed, or after a 401 a follow-up takes the request's place.
Boolean ProbeWebDAVItem(ProtocolSession& s, HTTPSessionContext& c, const SafeString& path, WebDAVItem& item) {
    item = WebDAVItem();
    c.rangeStart = 0;
    ResetHTTPRequestMessage(c.request);
    ComposeRequest(s, c, kHTTPPropfind, path, kHTTPDepth0, GetTableString(kWebDAVPropfindBodyTable, 1),
                   String255("text/xml; charset=UTF-8"));
    FinishHTTPRequest(s, c.request);
    SendHTTPRequest(s, c);
    const UInt8* bytes = nullptr;
    UInt32 count = 0;
    if (!AwaitHTTPHeader(s, bytes, count, false))
        return false;
    // The reply cannot be used, but the response is still awaited after the abort, before the
    // probe gives up.
    if (!ReadHTTPReply(s, c, bytes, count)) {
        TransferChannelAbort(s.channel, s.error);
        AwaitHTTPResponseEnd(s, false);
        return false;
    }
    const SInt32 status = c.response.status;
    // The redirect alone settles the kind. Its body is not parsed, since only a 207 is, and the
    // size stays unknown.
    if ((status == 301 || status == 302 || status == 307 || status == 308) &&
        LocationNamesCollection(c.response.location, path)) {
        item.answered = true;
        item.collection = true;
    } else if (status == 401 && c.response.challenge != 0) {
        AnswerHTTPChallenge(s, c, c.response.challenge);
    } else if (status == 407 && SendsToHTTPProxy(s)) {
        AnswerProxyChallenge(s, c);
    }
    // The sink fills this buffer through `memory`, and both are locals: the end of the response
    // must be awaited before they are read or go out of scope.
    std::vector<UInt8> kept(kItemAnswerLimit);
    ChannelMemory memory{kept.data(), kItemAnswerLimit, 0};
    // Only a multistatus is kept for parsing. The body of any other answer, or of one that will be
    // retried, goes to the transcript.
    const Boolean read = status == 207 && !c.retryPending;
    if (s.error == noErr)
        SetSessionError(s, read ? StartMemorySink(s.channel, &memory) : StartTranscriptSink(s.channel));
    if (s.error != noErr)
        TransferChannelAbort(s.channel, s.error);
    SendHTTPBodyPlan(s, c, 0);
    AwaitHTTPResponseEnd(s, false);
    if (s.error != noErr || c.retryPending)
        return false;
    // True with the item unanswered, as after a 404 or an answer beyond the limit. A size query
    // then reports "NONE", while a delete or rename goes on with its address unchanged and gets
    // the server's own verdict.
    if (!read || memory.length > kItemAnswerLimit)
        return true;
    // The parser reads from `kept` and is released with Destroy, so the fields wanted are copied
    // out of its first item before that call. If parsing fails or the list is empty, the item
    // stays unanswered.
    auto* parser = new ParseWebDAVObject;
    parser->InitWithBytes(kept.data(), UInt32(memory.length));
    if (parser->ParseAll() == kXMLParseDone) {
        if (const auto* first = static_cast<const WebDAVListItem*>(parser->GetItems())) {
            item.answered = true;
            item.collection = first->collection;
            item.size = first->size;
        }
    }
    parser->Destroy();
    return true;
}

} // namespace

// A true result has three effects: ComposeRequest adds the connection-close line, uploads are
// switched to binary and so go out with a Content-Length instead of chunked, and the connection is
// not offered for reuse at the end of the cycle.
Boolean HostForcesBinaryUploads(const SafeString& url) {
    String255 pattern;
    GetPrefString(url, String255("HTTPUploadForceBinaryPattern"), pattern);
    return pattern.Empty() || MatchPatternString(pattern, kRegexCaseless, GetURLHostText(url)) >= 0;
}

// Works from the session's path and transfer mode as they stand now, so RunWebDAVRequest must have
// added a collection's slash and settled the mode before. A failure on the way is left in the
// session's error.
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
        // Read again below when the length lines are chosen: chunked uploads announce no length,
        // and only binary ones set bodyLength.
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
    // Only a resumed download starts past zero. This must precede ComposeRequest, which takes the
    // offset from the context.
    c.rangeStart = s.resuming && s.op == kOpRetrieve ? s.resumeRecord.serverOffset : 0;
    ComposeRequest(s, c, method, path, depth, body, contentType);
    if (s.op == kOpCreateFile) {
        InsertLine(s, c, String255("Content-Length: 0"));
    } else if (s.op == kOpRename) {
        // The session's own scheme, host and port: the item moves on this
        // server, and an existing item of that name stays.
        ProtocolKind kind;
        ActionKind action;
        String255 host, user, password;
        String2502 target;
        // Only the path of the second URL is used; its host, user and password are parsed and
        // dropped. If parsing fails, the error set here makes both InsertLine calls below do
        // nothing.
        if (!ParseURL(s.secondURL, kind, action, host, target, user, password))
            SetSessionError(s, kSessionBadURLErr);
        // A collection moves to a collection's address: with its "/".
        if (EndsWithSlash(path) && !EndsWithSlash(target))
            target.Append('/');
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
    } else if (s.op == kOpRetrieve) {
        InsertIfRangeLine(s, c);
    }
    FinishHTTPRequest(s, c.request);
}

// ExchangeHTTPRequest is given this function to judge the reply's header. It sorts the status into
// refusal, retry, failure or success, and the order of the tests matters, since a 401 or 407 that
// can be answered must be caught before the general failure.
void HandleWebDAVResponse(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes, UInt32 count) {
    if (!ReadHTTPReply(s, c, bytes, count))
        return;
    HTTPResponseHeaders& r = c.response;
    if (s.op != kOpStore) {
        // While resuming, the reply's length covers only the rest of the file: with 4,000 bytes
        // kept and 6,000 announced, the total is 10,000.
        if (r.contentLength >= 0)
            s.totalSize = r.contentLength + (s.resuming ? c.rangeStart : 0);
        ApplyContentType(s, r.contentType);
    }
    const SInt32 status = r.status;
    const Boolean success = status == 200 || status == 201 || status == 204 || status == 206 || status == 207;
    // Only 301 and 302 with a Location get this error; a 307 or 308 falls through to the general
    // failure and ends as -307 or -308.
    if (!r.location.Empty() && (status == 301 || status == 302)) {
        SetSessionError(s, kHTTPRedirectNotFollowedErr);
    } else if (status == 401 && r.challenge != 0) {
        AnswerHTTPChallenge(s, c, r.challenge);
    } else if (status == 407 && SendsToHTTPProxy(s)) {
        AnswerProxyChallenge(s, c);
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

// Passed to EndHTTPCycle to put a new request in this one's place. It expects c.redirectURL and
// c.followUp to be filled in, and hands on the operation, the local file and the completion.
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
                          s.completion, c.followUp, s.secondURL);
    // The follow-up now carries the completion, so this session must not keep it: one request by
    // the caller gets one report.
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
        PrepareLocalFile(s, true);
    else
        ResumeNone(s);
    SetChannelTranscriptMode(s, 0);
    // A size query always probes. A delete or rename probes only when its path lacks the slash, so
    // one already addressed as a collection goes straight out.
    if (s.op == kOpGetSize || ((s.op == kOpDelete || s.op == kOpRename) && !EndsWithSlash(s.path))) {
        WebDAVItem item;
        const Boolean goOn = ProbeWebDAVItem(s, c, s.path, item);
        const Boolean reusable = !c.forceBinary && !c.response.connectionClose;
        if (goOn && s.op == kOpGetSize) {
            // A resource the server does not answer for does not exist.
            s.contentType = !item.answered ? "NONE" : item.collection ? "FOLDER" : "FILE";
            if (item.answered && !item.collection && item.size >= 0)
                s.totalSize = item.size;
        } else if (goOn) {
            // Changes the session's own path, not a copy, so the request built below and a
            // follow-up's URL both name the collection with its slash.
            if (item.answered && item.collection)
                AppendSlash(s.path);
            if (!reusable || !HTTPChannelUsable(s)) {
                // The request itself goes on another connection, with the
                // address it now has.
                c.redirectURL = s.url;
                if (!SetURLPath(c.redirectURL, s.path))
                    SetSessionError(s, kSessionBadURLErr);
                c.followUp = s.lineage;
                c.retryPending = true;
            }
        }
        // For a size query the probe is the whole request, and the cycle ends here. Otherwise only
        // a failure or a pending follow-up stops short of the operation itself.
        if (!goOn || s.op == kOpGetSize || c.retryPending || s.error != noErr) {
            EndHTTPCycle(s, c, reusable, RequeueWebDAVRequest);
            return s.error;
        }
    }
    // Must come before BuildWebDAVRequest, which derives chunked or fixed-length sending from the
    // mode.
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
    // The body of a reply that will be retried is not the file's content: it goes to the
    // transcript and the partial file is closed.
    if (s.error == noErr && s.op != kOpStore) {
        if (c.retryPending) {
            if (c.operationClass != kHTTPClassHeaders)
                SetSessionError(s, StartTranscriptSink(s.channel));
            ClosePartialFile(s.partialFork);
        } else {
            RouteHTTPBody(s, c);
        }
    }
    // Catches errors from the exchange as well as from the routing above. The steps below still
    // run, so that the cycle is ended and the error returned.
    if (s.error != noErr && s.channel != nullptr)
        TransferChannelAbort(s.channel, s.error);
    SendHTTPBodyPlan(s, c, s.op == kOpGetSize ? UInt32(kHTTPBodyNone) : 0u);
    AwaitHTTPResponseEnd(s, !c.retryPending && s.op != kOpStore);
    // For these operations a multistatus lists the resources that failed, so it counts as an error
    // although HandleWebDAVResponse took 207 as a success.
    if (c.response.status == 207 && (s.op == kOpMakeFolder || s.op == kOpDelete || s.op == kOpRename))
        SetSessionError(s, -207);
    EndHTTPCycle(s, c, !c.forceBinary && !c.response.connectionClose, RequeueWebDAVRequest);
    return s.error;
}

void* WebDAVThread(void* session) {
    return SessionThreadEntry<kWebDAVBody>(session);
}
