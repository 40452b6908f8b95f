/*
 * Runs SFTP sessions on the shared session body: connect once, run one request after another, then
 * disconnect. The three steps go to the body as a table. They share one SFTPSession, which the
 * connect step hangs on session.context and the other two look up there. A request has its paths
 * prepared first, then goes to the operation for its op. Its outcome travels back in
 * requestFailure, while connection failures are read from session.error.
 */
#include "protocols/ssh/SFTPSessionThread.h"

#include "core/MyHostHelpers.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/RemotePaths.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ssh/SFTPListing.h"
#include "protocols/ssh/SFTPOperations.h"
#include "toolkit/MyAlerts.h"

#include <new>

namespace {

const SessionBodyProcs kSFTPSessionProcs = {SFTPSessionConnect, SFTPRunRequest, SFTPSessionDisconnect, true};

SFTPSession* SFTPContextOf(ProtocolSession& session) {
    return SessionContextOf<SFTPSession>(session);
}

} // namespace

void SFTPSessionConnect(ProtocolSession& session) {
    auto* sftp = new (std::nothrow) SFTPSession;
    if (sftp == nullptr) {
        SetSessionError(session, memFullErr);
        return;
    }
    sftp->session = &session;
    // Stored before the first connection attempt, so the disconnect step can reach the connection
    // even when that attempt fails.
    session.context = sftp;
    SFTPConnect(*sftp);
    // The second attempt runs only after a changed host key and the user's consent. Its result is
    // judged by the same test of session.error as the first one's.
    if (AskToForgetChangedHostKey(session))
        SFTPConnect(*sftp);
    if (session.error != noErr)
        return;
    session.phase = kSFTPPhaseConnected;
    ResetSessionProgress(session);
}

Boolean AskToForgetChangedHostKey(ProtocolSession& session) {
    if (session.error != kSSHHostKeyChangedErr)
        return false;
    String255 host(session.hostName.Empty() ? session.host : session.hostName);
    UInt16 port = 0;
    if (!SplitHostPort(host, port))
        port = 0;
    // Only the user can tell a replaced key from an attack.
    if (ShowAlert(String15("Alerts"), String255("Remote Host Identification Has Changed"), host, String15(""),
                  String15("")) != 1)
        return false;
    CheckKnownHosts(host, port);
    // Cleared so that the error of the first attempt is not taken for the result of the second.
    session.error = noErr;
    return true;
}

Boolean PrepareRequestPaths(ProtocolSession& session, SafeString& secondPath) {
    const ProtocolOp op = session.op;
    const String2502& home = session.effectiveURL;
    if (op == kOpList || op == kOpMakeFolder || op == kOpRename)
        RemoveTrailingSlash(session.path);
    if (OpNamesRemoteItem(op)) {
        // An empty path names the home folder itself; reports carry the
        // resolved path.
        if (!ResolveRemotePath(home, session.path) || !SetURLPath(session.url, session.path))
            return false;
    }
    // The caller's string outlives the request, so it is emptied for every op. Otherwise a
    // rename's target would still be there in the next request.
    secondPath.Assign(std::string_view());
    if (op == kOpRename) {
        String2502 url(session.secondURL);
        ProtocolKind kind;
        ActionKind action;
        String255 host, user, password;
        if (!ParseURL(url, kind, action, host, secondPath, user, password))
            secondPath.Assign(std::string_view());
        RemoveTrailingSlash(secondPath);
        if (!ResolveRemotePath(home, secondPath))
            return false;
    }
    ResolveTransferMode(session.transferMode, session.path);
    if (op == kOpRetrieve || op == kOpList || op == kOpStore)
        MarkSessionStart(session);
    return true;
}

void SFTPRunOperation(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    const ProtocolOp op = session.op;
    // The SFTPSession serves many requests, so the last outcome must go first. If an upload was
    // refused and the next request succeeds, the old failure would otherwise be returned for it.
    sftp.requestFailure = noErr;
    // A path that would not fit whole is never sent cut: it names another item.
    if (!PrepareRequestPaths(session, sftp.secondPath)) {
        sftp.requestFailure = kSessionBadURLErr;
        return;
    }
    switch (op) {
    case kOpRetrieve:
        SFTPDownload(sftp);
        break;
    case kOpList:
        SFTPList(sftp);
        break;
    case kOpStore:
        SFTPUpload(sftp);
        break;
    case kOpGetSize:
        SFTPGetItemKind(sftp);
        break;
    case kOpCreateFile:
        SFTPCreateFile(sftp);
        break;
    case kOpMakeFolder:
        SFTPMakeFolder(sftp);
        break;
    case kOpDelete:
        SFTPDelete(sftp);
        break;
    case kOpRename:
        SFTPRename(sftp);
        break;
    case kOpSetPermissions:
        SFTPSetPermissions(sftp);
        break;
    default:
        break; // nothing to send: the request ends with 0
    }
}

OSStatus SFTPRunRequest(ProtocolSession& session) {
    SFTPSession* sftp = SFTPContextOf(session);
    // Without a context there is no connection to use, as when SFTPSessionConnect ran out of
    // memory before storing one.
    if (sftp == nullptr)
        return paramErr;
    SFTPRunOperation(*sftp);
    // What ssh said meanwhile reaches the transcript.
    ProcessSSHErrorOutput(sftp->connection);
    // A STATUS failure was reported by the operation itself; the body
    // settles the local file by it.
    return sftp->requestFailure;
}

void SFTPSessionDisconnect(ProtocolSession& session) {
    // Does nothing when no context was stored. Only the connection is closed here; the SFTPSession
    // stays in session.context.
    if (SFTPSession* sftp = SFTPContextOf(session))
        CloseSSHConnection(sftp->connection);
}

void* SFTPThread(void* session) {
    // The table is a template argument, so the entry keeps the plain void*(void*) form and the
    // session is its only run-time argument.
    return SessionThreadEntry<kSFTPSessionProcs>(session);
}

void InstallSFTPSessionBody() {
    SetSessionBody(kBodySFTP, SFTPThread);
}
