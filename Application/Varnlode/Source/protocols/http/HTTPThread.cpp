/*
 * Runs one HTTP request of a session at a time. RunHTTPRequest prepares the local file, has
 * BuildHTTPGetRequest compose the message and passes HandleHTTPResponse to the exchange as its
 * reply handler. The handler leaves its verdict in the session's error and the context's
 * retryPending, followUp and redirectURL. RunHTTPRequest then either routes the body or closes the
 * partial file, and passes RequeueHTTPRequest to the end of the cycle for a follow-up.
 */
#include "protocols/http/HTTPThread.h"

#include "model/URLStrings.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/http/MyHTTPAuth.h"

namespace {

const SessionBodyProcs kHTTPBody = {ConnectHTTPSession, RunHTTPRequest, DisconnectHTTPSession, true};

// Only a clear request names the whole URL for the proxy; a TLS one goes
// through the proxy's tunnel and names its path as to the server.
Boolean ThroughHTTPProxy(const ProtocolSession& s) {
    return s.viaProxy && (s.kind == kProtocolHTTP || s.kind == kProtocolWebDAV);
}

} // namespace

void BuildHTTPGetRequest(ProtocolSession& s, HTTPSessionContext& c) {
    ResetHTTPRequestMessage(c.request);
    c.rangeStart = s.resuming ? s.resumeRecord.serverOffset : 0;
    // Sets authSession to 0 when no stored prefix matches the URL, and BuildAuthorizationHeader
    // then leaves its line empty.
    FindAuthSessionForURL(s.url, c.authSession);
    HTTPRequestParams p;
    p.host = &s.hostName;
    p.path = &s.path;
    p.user = &s.user;
    p.password = &s.password;
    p.authSession = c.authSession;
    // Passed as a function because a Digest line hashes the request's method and target.
    p.authorization = BuildAuthorizationHeader;
    p.offset = c.rangeStart;
    p.method = s.headRequest ? kHTTPHead : kHTTPGet;
    p.viaProxy = ThroughHTTPProxy(s);
    p.secondUserAgent = s.webFetch;
    p.omitItems19And20 = true;
    p.connectionCloseLine = false;
    p.item12 = true;
    p.signForS3 = false;
    // An error set earlier in the cycle stands; the build result must not replace it.
    if (s.error == noErr)
        SetSessionError(s, BuildHTTPRequest(c.request.text, c.request.textLength, p));
    if (!s.headRequest)
        InsertIfRangeLine(s, c);
    FinishHTTPRequest(s, c.request);
}

void HandleHTTPResponse(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes, UInt32 count) {
    if (!ReadHTTPReply(s, c, bytes, count))
        return;
    HTTPResponseHeaders& r = c.response;
    // A range reply's length covers only the rest: resuming at 1000 with a Content-Length of 500
    // gives a total of 1500.
    if (r.contentLength >= 0)
        s.totalSize = r.contentLength + (s.resuming ? c.rangeStart : 0);
    ApplyContentType(s, r.contentType);
    // Other redirect statuses, and a 301 or 302 without a Location, reach the last branch and
    // fail, so a 307 ends as -307.
    if (!r.location.Empty() && (r.status == 301 || r.status == 302)) {
        if (s.lineage.redirects >= kHTTPMostRedirects)
            SetSessionError(s, -r.status);
        else if (r.locationTooLong || ResolveHTTPRedirect(s.url, r.location, c.redirectURL) != noErr)
            SetSessionError(s, kHTTPBadLocationErr);
        else {
            c.retryPending = true;
            // The count travels with the follow-up: if this request's lineage says 2, the next one
            // starts with 3.
            c.followUp = s.lineage;
            ++c.followUp.redirects;
        }
    } else if (r.status == 401 && r.challenge != 0) {
        AnswerHTTPChallenge(s, c, r.challenge);
    } else if (r.status == 200 || r.status == 206) {
        MarkTransferStart(s);
        s.phase = kPhaseHTTPBody;
        if (s.transferMode == kTransferAutomatic)
            s.transferMode = kTransferBinary;
        if (!s.headRequest)
            ChooseResumeOffset(s);
    } else {
        SetSessionError(s, -r.status);
    }
    if (s.error == noErr && !c.retryPending)
        s.phase = kPhaseHTTPBody;
}

void RequeueHTTPRequest(ProtocolSession& s, HTTPSessionContext& c) {
    if (!IsFileSpecClear(s.localItem)) {
        UnregisterPartialFile(s.localItem);
        KeepOrDeletePartialDownload(s.localItem);
        // A copy, because PrepareDownloadFile also receives the address of s.localItem for its
        // result.
        FileSpec target = s.localItem;
        PrepareDownloadFile(target, s.localItem.name, false, &s.localItem, c.redirectURL, s.transferMode,
                            kOpRetrieve);
    }
    s.localFileStage = kLocalFileSettled;
    const ProtocolKind kind = URLCodeProtocol(c.redirectURL);
    // A redirect can leave HTTP, for example to ftp; webFetch and opCode then do not carry over.
    const Boolean web = kind == kProtocolHTTP || kind == kProtocolHTTPS;
    ProtocolQueueFollowUp(kind, kOpRetrieve, c.redirectURL, web ? s.webFetch : false, web ? s.opCode : 'RETR',
                          s.transferMode, s.localItem, s.overwriteMode, s.refCon, s.completion, c.followUp);
    // Only the follow-up reports now.
    s.completion = nullptr;
}

OSStatus RunHTTPRequest(ProtocolSession& s) {
    HTTPSessionContext& c = HTTPContextOf(s);
    s.serverMessage.length = 0;
    s.effectiveURL = s.url;
    // The context is used again by later requests, and a leftover true would turn a good reply
    // into a follow-up.
    c.retryPending = false;
    s.headRequest = s.op == kOpWebHead;
    c.operationClass = s.headRequest ? kHTTPClassHeaders : kHTTPClassTransfer;
    // Must come before BuildHTTPGetRequest, which takes the range start from the resume state.
    if (s.headRequest || IsFileSpecClear(s.localItem))
        ResumeNone(s);
    else
        PrepareLocalFile(s);
    SetChannelTranscriptMode(s, 0);
    BuildHTTPGetRequest(s, c);
    ExchangeHTTPRequest(s, c, HandleHTTPResponse);
    if (s.error == noErr) {
        if (c.retryPending) {
            // The redirect's or challenge's own page is not the file.
            if (s.headRequest)
                SetSessionError(s, kHTTPNoRetryForHeadErr);
            else
                SetSessionError(s, StartTranscriptSink(s.channel));
            ClosePartialFile(s.partialFork);
        } else {
            ConfigureChannel(s);
            RouteHTTPBody(s, c);
        }
    }
    // Tested again because the steps just above can fail too.
    if (s.error != noErr && s.channel != nullptr)
        TransferChannelAbort(s.channel, s.error);
    // A HEAD reply may state a Content-Length although no body follows.
    SendHTTPBodyPlan(s, c, s.headRequest ? UInt32(kHTTPBodyNone) : 0u);
    AwaitHTTPResponseEnd(s, !c.retryPending);
    EndHTTPCycle(s, c, !c.response.connectionClose, RequeueHTTPRequest);
    return s.error;
}

void* HTTPThread(void* session) {
    return SessionThreadEntry<kHTTPBody>(session);
}
