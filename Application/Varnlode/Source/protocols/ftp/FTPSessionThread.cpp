#include "protocols/ftp/FTPSessionThread.h"

#include "CarbonCore/Timing.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyHostHelpers.h"
#include "core/ServerFlags.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/RemotePaths.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPCommands.h"
#include "protocols/ftp/FTPOperations.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/ftp/FTPTransfers.h"
#include "protocols/ftp/LoginScriptInterpreter.h"

#include <new>
#include <string_view>

namespace {

const String255 kInitialLoginLineKey("FTPInitialLoginLine");
// What the current directory is after a PWD that failed: no CWD target
// equals it, so the first CWD is always sent.
const char kUnknownDirectory[] = "/\\/\\/\\/";

constexpr SInt64 kSessionTickMicroseconds = 1000000 / 60;

const SessionBodyProcs kFTPSessionProcs = {FTPSessionConnect, FTPRunRequest, FTPSessionDisconnect, true};

FTPSession* ContextOf(ProtocolSession& session) {
    return SessionContextOf<FTPSession>(session);
}

} // namespace

void ConnectFTPServer(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    String255 host(session.connectHost);
    UInt16 port = 0;
    if (!SplitHostPort(host, port)) {
        SetSessionError(session, kFTPNoPortErr);
        return;
    }
    SetSessionError(session, ControlConnectionCreate(ftp.control, host, port));
    if (session.error != noErr)
        return;
    SetSessionError(session, AwaitControlConnection(ftp));
}

void LogInFTPSession(FTPSession& ftp, Boolean& reached) {
    ProtocolSession& session = *ftp.session;
    reached = false;
    ConnectFTPServer(ftp);
    ftp.replyTimeout = kFTPConnectReplyTicks;
    if (session.error == noErr) {
        session.phase = kFTPPhaseGreeting;
        SInt32 code = 500;
        ReadCommandReply(ftp, code);
        // "120 Service ready in 5 minutes" is no greeting to log in after.
        RequireReply2xx(ftp, code);
    }
    reached = session.error == noErr;
    if (session.error == noErr)
        RunLoginScript(ftp);
    ftp.replyTimeout = kFTPRequestReplyTicks;

    if (session.error == noErr) {
        String255 lines;
        GetPrefString(session.url, kInitialLoginLineKey, lines);
        std::string_view rest = lines.View();
        while (!rest.empty() && session.error == noErr) {
            const size_t end = rest.find('\n');
            String255 command(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            SInt32 code = 500;
            SendFTPCommandAndWait(ftp, kFTPPhaseInitialLogin, command, String15(""), code);
        }
    }

    if (session.error == noErr) {
        SInt32 code = 500;
        SendFTPCommandAndWait(ftp, kFTPPhasePwd, String15("PWD"), String15(""), code);
        String2502 home;
        if (ReplyClass(code) == 2 && session.error == noErr &&
            ParsePwdReply(session.serverMessage, ftp.vmsServer, home)) {
            ftp.homeDirectory = home;
            ftp.currentDirectory = home;
            SetServerFlag(session.host, session.user, home == "/");
        } else {
            ftp.homeDirectory.Assign(std::string_view());
            ftp.currentDirectory = kUnknownDirectory;
        }
    }
    ResetSessionProgress(session);
}

namespace {

SInt32 WantedTransferType(const FTPSession& ftp) {
    return ftp.session->transferMode == kTransferText ? kFTPTypeASCII : kFTPTypeImage;
}

// A file of a folder download: a file made fresh for it, of which more are
// likely to follow on this session.
Boolean IsFolderFile(const ProtocolSession& session) {
    return session.op == kOpRetrieve && IsDownloadDescriptorOffered(session.localItem);
}

} // namespace

void BringTransferTypeInLine(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (session.error != noErr)
        return;
    const Boolean text = session.transferMode == kTransferText;
    const SInt32 wanted = WantedTransferType(ftp);
    if (FTPCounter(ftp, kFTPTransferTypeCounter) == wanted)
        return;
    SInt32 code = 500;
    SendFTPCommandRequire(ftp, kFTPPhaseType, String15(text ? "TYPE A" : "TYPE I"), String15(""), true, code);
    if (session.error == noErr)
        SetFTPCounter(ftp, kFTPTransferTypeCounter, wanted);
}

void CloseFTPSession(FTPSession& ftp, Boolean reached) {
    ProtocolSession& session = *ftp.session;
    FinishSessionRequest(session, session.error);
    if (reached && ftp.control != nullptr) {
        // The session may end with any error: the goodbye is sent regardless.
        const OSStatus error = session.error;
        session.error = noErr;
        session.phase = kFTPPhaseQuit;
        ftp.replyTimeout = kFTPQuitReplyTicks;
        // What was asked ahead is answered first; a program that ends may
        // cut that short (an early RETR's end needs waiting for), and the
        // goodbye is said all the same.
        DropCommandsAhead(ftp);
        session.error = noErr;
        session.phase = kFTPPhaseQuit;
        Boolean said = SendFTPCommand(ftp, String15("QUIT")) == noErr;
        if (said) {
            SInt32 code = 500;
            String2502 line;
            said = ReadFTPReply(ftp, code, line, nullptr) == noErr;
        }
        Boolean down = said;
        if (said && ControlConnectionIsTLS(ftp.control))
            down = RunControlTLSStep(ftp, ControlConnectionStopTLS, kFTPClosingTicks) == noErr;
        if (down && ControlConnectionShutdownWrite(ftp.control) == noErr) {
            // The server's close tells that it has seen the whole goodbye.
            const UInt32 start = TickCount();
            for (;;) {
                char byte = 0;
                SInt32 count = 0;
                const SInt64 left = SInt64(kFTPClosingTicks) - SInt64(UInt32(TickCount() - start));
                if (ControlConnectionRead(ftp.control, &byte, 1, count) != noErr || left < 0)
                    break;
                if (count == 0 &&
                    SessionWaitForDescriptor(session, kWaitForRead, ftp.control->socket,
                                             (left + 1) * kSessionTickMicroseconds) != noErr &&
                    session.error != noErr)
                    break;
            }
        }
        session.error = noErr;
        SetSessionError(session, error);
    }
    ControlConnectionDispose(ftp.control);
    FinishSessionRequest(session, session.error);
}

void FTPSessionConnect(ProtocolSession& session) {
    auto* ftp = new (std::nothrow) FTPSession;
    if (ftp == nullptr) {
        SetSessionError(session, memFullErr);
        return;
    }
    ftp->session = &session;
    session.context = ftp;
    LogInFTPSession(*ftp, ftp->reached);
    // Reports carry the home folder the request paths are taken from.
    if (session.error == noErr)
        session.effectiveURL = ftp->homeDirectory;
}

void FTPRunOperation(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    const ProtocolOp op = session.op;
    ftp.requestFailed = false;
    ftp.requestFailure = noErr;
    ftp.replyTimeout = kFTPRequestReplyTicks;
    ftp.secondPath.Assign(std::string_view());
    if (op == kOpList || op == kOpMakeFolder || op == kOpRename)
        RemoveTrailingSlash(session.path);
    // A path that would not fit whole is never sent cut: it names another item.
    if (OpNamesRemoteItem(op) &&
        (!ResolveHomePath(ftp.homeDirectory, session.path) || !SetURLPath(session.url, session.path))) {
        RefuseUnfitPath(ftp);
        return;
    }
    if (op == kOpRename) {
        String2502 url(session.secondURL);
        ProtocolKind kind;
        ActionKind action;
        String255 host, user, password;
        if (!ParseURL(url, kind, action, host, ftp.secondPath, user, password))
            ftp.secondPath.Assign(std::string_view());
        RemoveTrailingSlash(ftp.secondPath);
        if (!ResolveHomePath(ftp.homeDirectory, ftp.secondPath)) {
            RefuseUnfitPath(ftp);
            return;
        }
    }
    ftp.requestedMode = session.transferMode;
    ResolveTransferMode(session.transferMode, session.path);
    ftp.operationPath = session.path;
    // What was asked ahead serves the next file of a folder only when
    // nothing goes out before it (any other command would read its reply),
    // and a RETR sent ahead only the file it names.
    if (!IsFolderFile(session) || FTPCounter(ftp, kFTPTransferTypeCounter) != WantedTransferType(ftp) ||
        (ftp.retrieveAhead && !RetrieveAheadServes(ftp)))
        DropCommandsAhead(ftp);
    BringTransferTypeInLine(ftp);
    if (session.error != noErr)
        return;
    switch (op) {
    case kOpRetrieve:
        FTPDownload(ftp);
        break;
    case kOpList:
        FTPList(ftp);
        break;
    case kOpStore:
        FTPUpload(ftp);
        break;
    case kOpGetSize:
        GetRemoteItemKind(ftp);
        break;
    case kOpCreateFile:
        FTPCreateFile(ftp);
        break;
    case kOpMakeFolder:
        MakeRemoteFolder(ftp);
        break;
    case kOpDelete:
        ChangeToParentDirectory(ftp);
        DeleteRemoteItem(ftp);
        break;
    case kOpRename:
        RenameRemoteItem(ftp);
        break;
    case kOpSendCommand:
        SendRawCommand(ftp);
        break;
    case kOpSetPermissions:
        SetRemotePermissions(ftp);
        break;
    default:
        break; // nothing to send: the request ends with the session's status
    }
    RunAfterTransferStep(ftp);
}

OSStatus FTPRunRequest(ProtocolSession& session) {
    FTPSession* ftp = ContextOf(session);
    if (ftp == nullptr)
        return paramErr;
    const Boolean folderFile = IsFolderFile(session);
    FTPRunOperation(*ftp);
    // More files of the folder are likely to follow: the next one's passive
    // command goes out before this file's final report (as soon as the
    // server said the file was sent, unless the request still had commands
    // to send), so that the server opens its listener while the next request
    // is made and handed over, and the next transfer finds the reply waiting
    // instead of waiting a round trip for it. Its reply is read by whatever
    // comes next. One still pending (a request that failed before its
    // transfer sent nothing after it) keeps serving the next file.
    if (folderFile)
        AskPassiveAheadForNextFile(*ftp);
    // A refusal was reported when it came; the body settles the local file by it.
    return ftp->requestFailed ? ftp->requestFailure : OSStatus(noErr);
}

void FTPSessionDisconnect(ProtocolSession& session) {
    FTPSession* ftp = ContextOf(session);
    if (ftp == nullptr)
        return;
    DataClose(ftp->listeningSocket);
    CloseFTPSession(*ftp, ftp->reached);
}

void* FTPThread(void* session) {
    return SessionThreadEntry<kFTPSessionProcs>(session);
}

void InstallFTPSessionBody() {
    SetSessionBody(kBodyFTP, FTPThread);
}
