/*
 * Signs a session in at the Cloud Files authentication server and takes the storage URL from the
 * answer. The session thread runs the steps of a body table: connect, sign in, disconnect. SignIn
 * builds the request and passes HandleCloudFilesAuthResponse to the exchange, and the handler
 * leaves its result in the session's URL or error. A successful sign-in still ends as an
 * unsupported operation, and the second table refuses its sessions without connecting at all.
 */
#include "protocols/http/CloudFilesThread.h"

#include "core/MyHostHelpers.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"

namespace {

// Shared by all sessions and read both when connecting and when building the request, so a test
// has to change them before it starts a session thread.
String255 gAuthHost(kCloudFilesAuthHost);
UInt16 gAuthPort = kCloudFilesAuthPort;

void ConnectAuthServer(ProtocolSession& s) {
    ConnectHTTPServer(s, gAuthHost, gAuthPort, true);
}

OSStatus SignIn(ProtocolSession& s) {
    HTTPSessionContext& c = HTTPContextOf(s);
    // Cleared first, so that a failed exchange does not leave the message of an earlier reply
    // behind.
    s.serverMessage.length = 0;
    s.headRequest = true;
    ResumeNone(s);
    SetChannelTranscriptMode(s, 0);
    BuildCloudFilesAuthRequest(s, c);
    ExchangeHTTPRequest(s, c, HandleCloudFilesAuthResponse);
    // The reply's body, if any, is not wanted: the connection ends here.
    SendHTTPBodyPlan(s, c, kHTTPBodyNone);
    AwaitHTTPResponseEnd(s, false);
    // Signed in, and nothing more is done: the storage URL is the answer's
    // one gain, reported with the request.
    return s.error != noErr ? s.error : kHTTPUnsupportedOpErr;
}

OSStatus Unsupported(ProtocolSession& s) {
    ResumeNone(s);
    return kHTTPUnsupportedOpErr;
}

const SessionBodyProcs kCloudFilesBody = {ConnectAuthServer, SignIn, DisconnectHTTPSession, false};
// With no connect or disconnect step, the refusal reaches the requester without any server being
// contacted.
const SessionBodyProcs kGoogleStorageBody = {nullptr, Unsupported, nullptr, false};

} // namespace

void SetCloudFilesAuthServerForTesting(const SafeString& host, UInt16 port) {
    // An empty host restores both defaults, and the port passed with it is ignored.
    gAuthHost = host.Empty() ? String255(kCloudFilesAuthHost) : String255(host);
    gAuthPort = host.Empty() ? kCloudFilesAuthPort : port;
}

void BuildCloudFilesAuthRequest(ProtocolSession& s, HTTPSessionContext& c) {
    // A sign-in has nothing to resume, so a range start left in the session is cleared before the
    // request is built.
    s.resuming = false;
    c.rangeStart = 0;
    ResetHTTPRequestMessage(c.request);
    String255 host(gAuthHost);
    if (gAuthPort != kCloudFilesAuthPort)
        AppendPortToHost(host, gAuthPort);
    const String2502 path("/v1.0");
    HTTPRequestParams p;
    // The parameters hold pointers to these locals, which must therefore live until
    // BuildHTTPRequest has returned.
    p.host = &host;
    p.path = &path;
    p.method = kHTTPGet;
    p.viaProxy = false; // TLS: through a proxy's tunnel at most
    p.secondUserAgent = s.webFetch;
    p.omitItems19And20 = true;
    p.item12 = true;
    // This step and the two header insertions run only while the session has no error, so a
    // failure stops the later ones from working on an incomplete request.
    if (s.error == noErr)
        SetSessionError(s, BuildHTTPRequest(c.request.text, c.request.textLength, p));
    String255 line("X-Auth-User: ");
    line.Append(s.user);
    if (s.error == noErr)
        SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, line, true));
    String255 key("X-Auth-Key: ");
    key.Append(s.password);
    if (s.error == noErr)
        SetSessionError(s, InsertHTTPHeaderLine(c.request.text, c.request.textLength, key, true));
    FinishHTTPRequest(s, c.request);
}

void HandleCloudFilesAuthResponse(ProtocolSession& s, HTTPSessionContext& c, const UInt8* bytes,
                                  UInt32 count) {
    const OSStatus read = ReadHTTPResponseHeaders(s.url, 0, bytes, count, c.response);
    if (read != noErr) {
        SetSessionError(s, read);
        return;
    }
    s.serverMessage = c.response.statusLine;
    // Swift answers 200, the service 204: either way a signed-in reply names
    // the storage URL.
    if (c.response.status >= 200 && c.response.status <= 299) {
        // A successful reply that names no storage URL leaves the session's URL as it was.
        if (!c.response.storageURL.Empty())
            s.url = c.response.storageURL;
    } else {
        // The status becomes a negative error, 401 giving -401, and SignIn returns that in place
        // of its unsupported result.
        SetSessionError(s, -c.response.status);
    }
}

void* CloudFilesThread(void* session) {
    return SessionThreadEntry<kCloudFilesBody>(session);
}

void* GoogleStorageThread(void* session) {
    return SessionThreadEntry<kGoogleStorageBody>(session);
}
