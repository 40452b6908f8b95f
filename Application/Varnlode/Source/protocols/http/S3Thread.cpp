#include "protocols/http/S3Thread.h"

#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "model/Keychain.h"
#include "model/UploadPermissions.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferPreferences.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

const SessionBodyProcs kS3Body = {ConnectHTTPSession, RunS3Request, DisconnectHTTPSession, true};

// What an S3 session does not carry out: nothing is sent.
OSStatus Refusal(ProtocolOp op) {
    switch (op) {
    case kOpRename:
    case kOpSetPermissions:
        return kS3RenameUnsupportedErr;
    case kOpRetrieve:
    case kOpList:
    case kOpStore:
    case kOpGetSize:
    case kOpCreateFile:
    case kOpMakeFolder:
    case kOpDelete:
        return noErr;
    default:
        return kHTTPUnsupportedOpErr;
    }
}

// A path inside a bucket has a second "/" (the first begins it).
Boolean InsideBucket(const SafeString& path) {
    return PositionOfNthSlash(path, 2) > 0;
}

// The path as the AWS SDKs send it: every byte of a key but the unreserved
// ones percent-encoded, each "/" of the path as it stands (a key's "%2F"
// stays encoded), whatever form the URL gave it in. S3 takes "+" in a path
// for a plus only when it is encoded, and servers that check signatures
// (s3rver) sign the key re-encoded so.
void EncodeKeyAsSDKsDo(String2502& path) {
    const std::string_view p = path.View();
    const size_t query = p.find('?');
    const std::string_view resource = p.substr(0, query);
    CharSet reserved;
    for (UInt8 c : {'+', '/', ':', '{', '|', '}'})
        reserved.Include(c);
    std::string out;
    for (size_t from = 0; from <= resource.size();) {
        const size_t slash = std::min(resource.find('/', from), resource.size());
        String2502 component(resource.substr(from, slash - from));
        DecodePercentEscapeBytes(component, CharSet());
        if (!EncodePercentEscapesWhole(component, reserved))
            return; // too long to send encoded: it goes as the URL gave it
        out.append(component.View());
        if (slash < resource.size())
            out.push_back('/');
        from = slash + 1;
    }
    if (query != std::string_view::npos)
        out.append(p.substr(query));
    if (out.size() <= path.capacity)
        path.Assign(out);
}

// The request's date once more as x-amz-date, signed in place of Date: S3
// takes either, and the S3 servers that check signatures as the AWS SDKs
// sign them (s3rver) take only this one.
OSStatus DateByAmzHeader(UInt8* text, SInt32& length, const SafeString& secretKey) {
    const std::string_view request(reinterpret_cast<const char*>(text), size_t(length));
    constexpr std::string_view kDateLine = "\rDate: ";
    const size_t at = request.find(kDateLine);
    if (at == std::string_view::npos)
        return paramErr;
    const size_t from = at + kDateLine.size();
    const std::string_view date = request.substr(from, request.find('\r', from) - from);
    OSStatus err = InsertHTTPHeaderLine(text, length, String255("x-amz-date: " + std::string(date)), true);
    if (err == noErr)
        err = SignS3Request(text, length, secretKey);
    return err;
}

// A bucket itself goes out as "/bucket", as the AWS SDKs address it in
// path style: S3 takes "/bucket/" too, but S3 servers that check
// signatures (s3rver) sign a bucket's resource without the slash.
void AddressBucketWithoutSlash(String2502& path) {
    const std::string_view p = path.View();
    const size_t query = p.find('?');
    const std::string_view resource = p.substr(0, query);
    if (resource.size() < 3 || resource.back() != '/' || resource.find('/', 1) != resource.size() - 1)
        return;
    path.Assign(std::string(resource.substr(0, resource.size() - 1)) +
                std::string(query == std::string_view::npos ? std::string_view() : p.substr(query)));
}

} // namespace

void BuildS3Request(ProtocolSession& s, HTTPSessionContext& c) {
    s.resuming = false;
    c.rangeStart = 0;
    ResetHTTPRequestMessage(c.request);
    String2502 path(s.path);
    String255 contentType, cannedACL;
    SInt32 method = kHTTPGet;
    switch (s.op) {
    case kOpRetrieve:
    case kOpList:
        method = kHTTPGet;
        break;
    case kOpGetSize:
        method = kHTTPHead;
        break;
    case kOpDelete:
        method = kHTTPDelete;
        break;
    case kOpMakeFolder:
        RemoveTrailingSlash(path);
        if (InsideBucket(path))
            path.Append('/');
        else
            FindUploadPermissions(s.kind, GetURLHostText(s.url), String255("/"), cannedACL);
        method = kHTTPPut;
        break;
    case kOpCreateFile: {
        RemoveTrailingSlash(path);
        if (!InsideBucket(path)) {
            SetSessionError(s, kS3BucketLevelObjectErr);
            break;
        }
        String2502 parent(path);
        ParentFolderPath(parent, true);
        FindUploadPermissions(s.kind, GetURLHostText(s.url), parent, cannedACL);
        method = kHTTPPut;
        break;
    }
    case kOpStore: {
        const std::string_view p = path.View();
        if (p.size() >= 4 && p.substr(p.size() - 4) == "?acl") {
            contentType = "text/plain";
        } else {
            String2502 parent(path);
            ParentFolderPath(parent, true);
            FindUploadPermissions(s.kind, GetURLHostText(s.url), parent, cannedACL);
        }
        c.request.hasBody = true;
        c.request.chunked = s.transferMode != kTransferBinary;
        LocalItemInfo info{};
        SetSessionError(s, GetLocalItemInfo(s.localItem, info));
        s.totalSize = SInt64(info.dataSize);
        if (contentType.Empty())
            MIMETypeForFileName(GetURLFileName(s.url), contentType);
        method = kHTTPPut;
        break;
    }
    default:
        break;
    }
    c.forceBinary = false;
    EncodeKeyAsSDKsDo(path);
    AddressBucketWithoutSlash(path);
    if (s.password.Empty() && FindMissingInternetPassword(s.kind, s.hostName, s.user, s.password))
        SetURLPassword(s.url, s.password);
    HTTPRequestParams p;
    p.host = &s.hostName;
    p.path = &path;
    p.user = &s.user;
    p.password = &s.password;
    p.contentType = &contentType;
    p.cannedACL = &cannedACL;
    p.method = method;
    p.viaProxy = false; // always TLS: through a proxy's tunnel at most
    p.secondUserAgent = s.webFetch;
    p.omitItems19And20 = true;
    p.item12 = true;
    p.signForS3 = true;
    if (s.error == noErr)
        SetSessionError(s, BuildHTTPRequest(c.request.text, c.request.textLength, p));
    if (s.error == noErr)
        SetSessionError(s, DateByAmzHeader(c.request.text, c.request.textLength, s.password));
    if (s.error == noErr && (s.op == kOpStore || s.op == kOpCreateFile || s.op == kOpMakeFolder)) {
        char line[64];
        if (s.op == kOpStore && c.request.chunked) {
            std::snprintf(line, sizeof line, "Transfer-Encoding: chunked");
        } else {
            const SInt64 length = s.op == kOpStore ? s.totalSize : 0;
            if (s.op == kOpStore)
                c.request.bodyLength = length;
            std::snprintf(line, sizeof line, "Content-Length: %lld", static_cast<long long>(length));
        }
        SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, String255(line), true));
        // The signature covers the request as it now stands.
        if (s.error == noErr)
            SetSessionError(s, SignS3Request(c.request.text, c.request.textLength, s.password));
    }
    FinishHTTPRequest(s, c.request);
}

void HandleS3Response(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes, UInt32 count) {
    c.errorStatus = noErr;
    if (!ReadHTTPReply(s, c, bytes, count))
        return;
    HTTPResponseHeaders& r = c.response;
    if (s.op != kOpStore) {
        if (r.contentLength >= 0)
            s.totalSize = r.contentLength;
        ApplyContentType(s, r.contentType);
    }
    const SInt32 status = r.status;
    if (!r.location.Empty() && (status == 301 || status == 302)) {
        SetSessionError(s, kHTTPRedirectNotFollowedErr);
    } else if (status != 200 && status != 201 && status != 204 && status != 206 && status != 207) {
        if (s.op == kOpGetSize) {
            s.contentType = "NONE";
        } else if (s.op == kOpRetrieve || s.op == kOpList) {
            // The error document goes to the transcript; the request fails
            // with the status afterwards.
            c.errorStatus = status;
            c.operationClass = kHTTPClassCommand;
            s.resuming = false;
            ChooseResumeOffset(s);
            ConfigureChannel(s);
            SetChannelTranscriptMode(s, 2);
        } else {
            SetSessionError(s, -status);
        }
    } else {
        AcceptHTTPSuccess(s, c, 2);
    }
    if (s.error == noErr)
        s.phase = kPhaseHTTPBody;
}

OSStatus RunS3Request(ProtocolSession& s) {
    HTTPSessionContext& c = HTTPContextOf(s);
    s.serverMessage.length = 0;
    c.retryPending = false;
    c.errorStatus = noErr;
    s.transferMode = s.op == kOpList ? kTransferText : kTransferBinary;
    if (const OSStatus refused = Refusal(s.op); refused != noErr) {
        ResumeNone(s);
        return refused;
    }
    s.headRequest = s.op == kOpGetSize;
    c.operationClass = HTTPOperationClass(s.op, c.operationClass);
    if (c.operationClass == kHTTPClassTransfer && !IsFileSpecClear(s.localItem))
        PrepareLocalFile(s, true);
    else
        ResumeNone(s);
    SetChannelTranscriptMode(s, 0);
    if (s.op == kOpCreateFile) {
        String2502 path(s.path);
        RemoveTrailingSlash(path);
        if (!InsideBucket(path))
            return kS3BucketLevelObjectErr; // nothing is sent
    }
    BuildS3Request(s, c);
    ExchangeHTTPRequest(s, c, HandleS3Response);
    if (s.op != kOpStore)
        RouteHTTPBody(s, c);
    if (s.error != noErr && s.channel != nullptr)
        TransferChannelAbort(s.channel, s.error);
    SendHTTPBodyPlan(s, c, s.op == kOpGetSize || s.op == kOpWebHead ? UInt32(kHTTPBodyNone) : 0u);
    AwaitHTTPResponseEnd(s, s.op != kOpStore);
    if (c.response.status == 207 && s.op >= kOpCreateFile && s.op <= kOpRename)
        SetSessionError(s, -207);
    // The error document is in the transcript by now.
    if (c.errorStatus != noErr)
        SetSessionError(s, -c.errorStatus);
    EndHTTPCycle(s, c, !c.response.connectionClose, nullptr);
    return s.error;
}

void* S3Thread(void* session) {
    return SessionThreadEntry<kS3Body>(session);
}
