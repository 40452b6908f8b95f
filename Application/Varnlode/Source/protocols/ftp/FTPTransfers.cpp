#include "protocols/ftp/FTPTransfers.h"

#include "CarbonCore/FileManager.h"
#include "core/ItemReferences.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "model/URLTextServices.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPCommands.h"
#include "protocols/ftp/FTPOperations.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "core/MyDescriptors.h"
#include "model/URLStrings.h"
#include "protocols/engine/RemotePaths.h"
#include "protocols/engine/TransferPreferences.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <string_view>

namespace {

const String255 kDashAKey("SendLISTDashA");
const String255 kPreserveModTimesKey("PreserveModTimes");
const String255 kPreservePermissionsKey("PreservePermissions");

// Seconds from the Unix epoch to the reference date of absolute times.
constexpr SInt64 kUnixToAbsolute = 978307200;

Boolean IsTransferSuccess(SInt32 code) {
    return ReplyClass(code) == 2;
}

Boolean StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

void MakeRequestPath(FTPSession& ftp, const SafeString& path) {
    ftp.session->path.Assign(path);
    if (!SetURLPath(ftp.session->url, path))
        RefuseUnfitPath(ftp);
}

// Both dates of the local file become the server's modification time.
void SetLocalDates(const FileSpec& item, double time) {
    FSRef ref;
    if (FileSpecToFSRef(item, ref) != noErr)
        return;
    const SInt64 seconds = SInt64(std::floor(time)) + kUnixToAbsolute;
    FSCatalogInfo info{};
    info.createDate = UTCDateTimeFromUnix(seconds, 0);
    info.contentModDate = info.createDate;
    FSSetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &info);
}

} // namespace

void PrepareListing(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    const String2502 path(session.path);
    ftp.operationPath.Assign(std::string_view());
    SInt32 code = 500;
    ChangeDirectory(ftp, path, code);
    if (session.recursiveListing) {
        if (IsTransferSuccess(code)) {
            MakeRequestPath(ftp, path);
            ftp.operationPath = "-R";
        } else {
            session.recursiveListing = false;
        }
    }
    const SInt32 replyClass = ReplyClass(code);
    if (replyClass != 4 && replyClass != 5)
        return;
    std::string_view text = path.View();
    const size_t slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    std::string lowered(last);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const bool pattern =
        slash != std::string_view::npos && last.find_first_of("*?") != std::string_view::npos;
    if (!pattern && lowered != "-a") {
        NoteReplyFailure(ftp, code);
        return;
    }
    // Not a folder but a pattern (or an option) for the listing of its parent.
    ftp.operationPath.Assign(last);
    String2502 parent(slash == std::string_view::npos || slash == 0 ? std::string_view("/")
                                                                    : text.substr(0, slash));
    ChangeDirectory(ftp, parent, code);
    if (IsTransferSuccess(code))
        MakeRequestPath(ftp, parent);
}

Boolean SendTransferCommandOnly(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    MarkTransferStart(session);
    String2502 argument;
    if (!ftp.operationPath.Empty()) {
        String2502 form(ftp.operationPath);
        if (ServerPathFromURLPath(ftp, form, true) != noErr)
            return false;
        argument = " ";
        argument += form;
    }
    if (session.op == kOpList && GetPrefBoolean(session.url, kDashAKey) &&
        !StartsWithIgnoringCase(argument.View(), " -a")) {
        String2502 dashed(" -a");
        dashed += argument;
        argument = dashed;
    }
    const OSType verb = session.opCode;
    const char text[5] = {char(verb >> 24), char(verb >> 16), char(verb >> 8), char(verb), 0};
    SendFTPCommandOnly(ftp, kFTPPhaseTransfer, String15(text), argument);
    return true;
}

void AwaitTransferCommandReply(FTPSession& ftp, Boolean& emptyListing, SInt32& code) {
    ProtocolSession& session = *ftp.session;
    emptyListing = false;
    code = 500;
    // Nothing went out when the session had failed.
    if (session.error == noErr)
        AwaitFTPCommandReply(ftp, kFTPPhaseTransfer, code);
    if (session.op == kOpList && (code == 450 || code == 550) &&
        session.serverMessage.View().find("No files found") != std::string_view::npos)
        emptyListing = true;
    else
        NoteReplyFailure(ftp, code);
    SettleCommandSupport(ftp, code);
}

void SendTransferCommand(FTPSession& ftp, Boolean& emptyListing, SInt32& code) {
    emptyListing = false;
    code = 500;
    if (SendTransferCommandOnly(ftp))
        AwaitTransferCommandReply(ftp, emptyListing, code);
}

void CheckReceivedStreamEnd(FTPSession& ftp, SInt32 code) {
    ProtocolSession& session = *ftp.session;
    if (session.channel == nullptr)
        return;
    Boolean cut = false;
    SInt64 end = 0;
    if (!DataConnectionEnding(session.channel->producer, cut, end) || !cut)
        return;
    // Without a close notify only the count can show that nothing is
    // missing: the size the server announced, reached exactly in a binary
    // transfer that the server itself calls complete.
    const Boolean whole = code == 226 && session.transferMode == kTransferBinary && session.totalSize > 0 &&
                          end == session.totalSize;
    if (!whole) {
        DebugLogLine(std::string("Data connection closed without TLS close notify after ") +
                     std::to_string(end) + " bytes");
        SetSessionError(session, eofErr);
    }
}

String255 BuildFactsText(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    const Boolean times = GetPrefBoolean(session.url, kPreserveModTimesKey);
    const Boolean permissions = GetPrefBoolean(session.url, kPreservePermissionsKey);
    String255 rule;
    const Boolean ruled = FindUploadPermissions(kProtocolFTP, session.hostName, session.path, rule);
    std::string facts;
    LocalItemInfo info{};
    UInt16 mode = 0;
    if (times || permissions) {
        if (GetLocalItemInfo(session.localItem, info) != noErr ||
            (permissions && GetPermissionMode(session.localItem, mode) != noErr))
            return String255();
    }
    if (times) {
        facts += "Create=" + FormatFactDate(info.creationDate).Str() + ";";
        facts += "Modify=" + FormatFactDate(info.modificationDate).Str() + ";";
    }
    if (ruled)
        facts += "UNIX.mode=" + rule.Str() + ";";
    else if (permissions)
        facts += "UNIX.mode=" + PermissionsToOctalText(mode & 07777).Str() + ";";
    return String255(facts);
}

namespace {

// The server path of the file the request named as its next, when its RETR
// may go out now: a file on the same server and login whose path fits whole
// and whose name asks for the type the session has now (a TYPE would have
// to go before it).
Boolean NextFileServerPath(FTPSession& ftp, String2502& form) {
    ProtocolSession& session = *ftp.session;
    if (ftp.retrieveAheadRefused || session.op != kOpRetrieve || session.secondURL.Empty())
        return false;
    ProtocolKind kind = 0, ownKind = 0;
    ActionKind action = 0, ownAction = 0;
    String255 host, user, password, ownHost, ownUser, ownPassword;
    String2502 path, ownPath;
    if (!ParseURL(session.secondURL, kind, action, host, path, user, password) ||
        !ParseURL(session.url, ownKind, ownAction, ownHost, ownPath, ownUser, ownPassword) || kind != ownKind ||
        host != ownHost || user != ownUser || !ResolveHomePath(ftp.homeDirectory, path))
        return false;
    TransferMode mode = ftp.requestedMode;
    ResolveTransferMode(mode, path);
    const SInt32 type = mode == kTransferText ? kFTPTypeASCII : kFTPTypeImage;
    if (FTPCounter(ftp, kFTPTransferTypeCounter) != type)
        return false;
    form = path;
    return ServerPathFromURLPath(ftp.vmsServer, form, true) == noErr &&
           size_t(form.length) + 5 <= kMaxCommandLine;
}

// Opens a data connection to the listener the server named and leaves it at
// once: a server holding a RETR that nobody wants ends it (the transfer
// fails or its few bytes go nowhere) and reads commands again.
void LeaveDataConnection(FTPSession& ftp) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ftp.dataPort);
    address.sin_addr.s_addr = htonl(ftp.dataAddress);
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == EINPROGRESS)
        SessionWaitForDescriptor(*ftp.session, kWaitForWrite, descriptor,
                                 SInt64(kFTPClosingTicks) * 1000000 / 60);
    close(descriptor);
}

// The replies of a transfer command up to its final one.
void TakeTransferEnd(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    // A server that answers with nothing but preliminary replies is not
    // read for ever.
    for (int replies = 0; replies < 16 && session.error == noErr; ++replies) {
        SInt32 code = 500;
        ReadCommandReply(ftp, code);
        if (ReplyClass(code) != 1)
            return;
    }
}

// The codes with which a server refuses a command for the way it came
// (no data connection, a command it does not take then) rather than for
// the file it names.
Boolean RefusesTheWay(SInt32 code) {
    return code == 425 || (code >= 500 && code <= 504);
}

} // namespace

void AskPassiveAheadForNextFile(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (ftp.passiveAhead != kFTPNothingAsked || ftp.passiveAheadRefused || session.error != noErr ||
        ftp.requestFailed)
        return;
    // This file came whole whatever happens to the commands: its report
    // keeps its own phase, and a connection found broken by the send is left
    // for the next request to meet, as it would have been.
    const SInt32 phase = session.phase;
    String2502 next;
    const Boolean retrieve = NextFileServerPath(ftp, next);
    HoldFTPCommands(ftp);
    ftp.passiveAhead = AskPassiveDataConnection(ftp);
    if (ftp.passiveAhead != kFTPNothingAsked && retrieve) {
        if (SendFTPCommandOnly(ftp, kFTPPhaseTransfer, String15("RETR "), next)) {
            ftp.retrieveAhead = true;
            ftp.retrieveAheadPath = next;
        } else {
            // A command refused before it was held was never sent: the
            // passive command goes alone.
            session.error = noErr;
        }
    }
    const OSStatus sent = SendHeldFTPCommands(ftp);
    session.phase = phase;
    if (ftp.passiveAhead == kFTPNothingAsked || sent != noErr || session.error != noErr) {
        ftp.passiveAhead = kFTPNothingAsked;
        ftp.retrieveAhead = false;
        session.error = noErr;
    }
}

Boolean RetrieveAheadServes(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (!ftp.retrieveAhead || session.op != kOpRetrieve || !IsDownloadDescriptorOffered(session.localItem))
        return false;
    String2502 form(session.path);
    return ServerPathFromURLPath(ftp.vmsServer, form, true) == noErr && form == ftp.retrieveAheadPath;
}

void DropCommandsAhead(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    const FTPPassiveAsk asked = ftp.passiveAhead;
    const Boolean retrieve = ftp.retrieveAhead;
    ftp.passiveAhead = kFTPNothingAsked;
    ftp.retrieveAhead = false;
    if (asked == kFTPNothingAsked || session.error != noErr)
        return;
    const SInt32 phase = session.phase;
    session.phase = kFTPPhasePassive;
    if (!retrieve) {
        SInt32 code = 500;
        AwaitFTPCommandReply(ftp, kFTPPhasePassive, code);
        if (ReplyClass(code) != 2)
            ftp.passiveAheadRefused = true;
    } else {
        // The server holds the RETR until its data connection comes.
        const Boolean open = asked == kFTPAskedEPSV ? TryEPSV(ftp, true) : TryPASV(ftp, false, true);
        if (open)
            LeaveDataConnection(ftp);
        else if (session.error == noErr)
            ftp.passiveAheadRefused = true;
        TakeTransferEnd(ftp);
    }
    session.phase = phase;
}

void RunAfterTransferStep(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (session.error != noErr || ftp.requestFailed)
        return;
    if (session.op == kOpRetrieve) {
        double time = 0;
        if (GetPrefBoolean(session.url, kPreserveModTimesKey) && GetRemoteModificationTime(ftp, time) &&
            FileSpecExists(session.localItem))
            SetLocalDates(session.localItem, time);
        return;
    }
    if (session.op != kOpStore && session.op != kOpCreateFile && session.op != kOpMakeFolder)
        return;
    const String255 facts = BuildFactsText(ftp);
    if (!facts.Empty())
        SetRemoteFacts(ftp, facts);
}

namespace {

// What the FTP steps of one transfer need between them.
struct FTPTransfer {
    FTPSession* ftp;
    Boolean emptyListing;
    Boolean sizeAsked;          // SIZE went out; its answer is still to be read
    FTPPassiveAsk passiveAsked; // so did the data connection's passive command
    Boolean commandSent;        // so did the transfer command
    Boolean askedAhead;         // the passive command went out with the last request
    Boolean commandAhead;       // so did the RETR, right behind it
};

FTPSession& FTPOf(void* context) {
    return *static_cast<FTPTransfer*>(context)->ftp;
}

// The request's failure as the requester heard it, else the session's.
OSStatus TransferStatus(FTPSession& ftp) {
    if (ftp.session->error != noErr)
        return ftp.session->error;
    return ftp.requestFailed ? ftp.requestFailure : OSStatus(noErr);
}

// SIZE goes out before the local file is prepared, its answer is read after;
// so does a passive data connection's command, whose listener the server
// opens meanwhile (REST, when it comes, still goes right before RETR). The
// two go out in one write. A file made fresh for this download (a folder
// download's, whose listing gave the size) is never resumed: the size only
// shows progress, and the RETR reply's "(N bytes)" or the data's end tells
// it, so no SIZE is asked; and such a file may find its passive command
// already asked by the file before it (FTPSessionThread.h).
void AskDownloadSize(ProtocolSession& session, void* context) {
    auto& transfer = *static_cast<FTPTransfer*>(context);
    FTPSession& ftp = *transfer.ftp;
    if (ftp.passiveAhead != kFTPNothingAsked) {
        transfer.askedAhead = true;
        // Its reply has had the whole hand-over between the requests to
        // come: read at once rather than after a wait for the socket.
        ftp.socketDrained = false;
        // With the RETR behind it (the request's own, FTPRunOperation saw
        // to that) both stay the session's until the data connection is set
        // up: a request that ends before then has them dropped.
        if (ftp.retrieveAhead) {
            transfer.commandAhead = true;
            return;
        }
        transfer.passiveAsked = ftp.passiveAhead;
        ftp.passiveAhead = kFTPNothingAsked;
        return;
    }
    HoldFTPCommands(ftp);
    transfer.sizeAsked = !IsDownloadDescriptorOffered(session.localItem) && AskRemoteSize(ftp);
    if (TransferStatus(ftp) == noErr)
        transfer.passiveAsked = AskPassiveDataConnection(ftp);
    SendHeldFTPCommands(ftp);
}

void MeasureDownload(ProtocolSession& session, void* context) {
    auto& transfer = *static_cast<FTPTransfer*>(context);
    SInt64 size = 0;
    if (transfer.sizeAsked && TakeRemoteSize(*transfer.ftp, size, false))
        session.totalSize = size;
}

// REST at the offset the partial file's record names; a refusal starts the
// file over, and this server is not asked again.
void SendRest(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    Boolean refused = FTPCounter(ftp, kFTPRestRefusedCounter) == kFTPRestRefused;
    if (session.resuming && !refused) {
        SInt32 code = 500;
        SendFTPCommandAndWait(ftp, kFTPPhaseRest, String15("REST "),
                              String255(std::to_string(session.resumeOffset)), code);
        if (ReplyClass(code) == 4 || ReplyClass(code) == 5) {
            SetFTPCounter(ftp, kFTPRestRefusedCounter, kFTPRestRefused);
            refused = true;
        }
    }
    if (session.resuming && refused && session.error == noErr) {
        session.resuming = false;
        ChooseResumeOffset(session);
    }
}

// The session waits for its server's reply and then for the whole channel,
// never for one of its tasks: a task that ends before the other need not
// wake the main loop. A listing's or an upload's two tasks start one right
// after the other (the local one, then the data connection's), so one wake
// starts both. A download's data connection starts before its command and
// its writer only after it: held for the writer, the connection the server
// waits for would come late.
void WakeWhenSettled(FTPSession& ftp, Boolean pairStarts) {
    TransferChannelWakeWhenSettled(ftp.session->channel);
    if (pairStarts)
        TransferChannelPairTaskStarts(ftp.session->channel);
}

OSStatus OpenDownload(ProtocolSession&, void* context) {
    auto& transfer = *static_cast<FTPTransfer*>(context);
    FTPSession& ftp = *transfer.ftp;
    WakeWhenSettled(ftp, false);
    // A folder's files are mostly small: one that arrives whole is written
    // by the data connection's task, with no writer of its own to wake.
    TransferChannelStartConsumerOnData(ftp.session->channel);
    const FTPPassiveAsk asked = transfer.passiveAsked;
    transfer.passiveAsked = kFTPNothingAsked;
    if (transfer.commandAhead) {
        if (TransferStatus(ftp) != noErr) {
            transfer.commandAhead = false;
            DropCommandsAhead(ftp);
            return TransferStatus(ftp);
        }
        const FTPPassiveAsk ahead = ftp.passiveAhead;
        ftp.passiveAhead = kFTPNothingAsked;
        ftp.retrieveAhead = false;
        DataClose(ftp.listeningSocket);
        if (ahead == kFTPAskedEPSV ? TryEPSV(ftp, true) : TryPASV(ftp, false, true)) {
            ftp.passive = true;
        } else if (ftp.session->error == noErr) {
            // Without a listener the RETR behind the refused command failed
            // too: its reply is read, and this file and every later one is
            // asked one command at a time.
            ftp.passiveAheadRefused = true;
            ftp.retrieveAheadRefused = true;
            transfer.commandAhead = false;
            TakeTransferEnd(ftp);
            SetUpDataConnection(ftp);
        }
        // A file made fresh for the download: nothing to resume, no REST.
        return TransferStatus(ftp);
    }
    if (TransferStatus(ftp) == noErr) {
        Boolean taken = false;
        SetUpDataConnection(ftp, asked, &taken);
        // Whatever made the server refuse it, nothing is asked ahead again.
        if (transfer.askedAhead && !taken)
            ftp.passiveAheadRefused = true;
    } else {
        TakeUnusedPassiveReply(ftp, asked);
    }
    if (TransferStatus(ftp) == noErr)
        SendRest(ftp);
    return TransferStatus(ftp);
}

OSStatus OpenListing(ProtocolSession&, void* context) {
    FTPSession& ftp = FTPOf(context);
    WakeWhenSettled(ftp, true);
    PrepareListing(ftp);
    if (TransferStatus(ftp) == noErr)
        SetUpDataConnection(ftp);
    return TransferStatus(ftp);
}

OSStatus OpenUpload(ProtocolSession&, void* context) {
    FTPSession& ftp = FTPOf(context);
    WakeWhenSettled(ftp, true);
    if (TransferStatus(ftp) == noErr)
        SetUpDataConnection(ftp);
    return TransferStatus(ftp);
}

OSStatus StartReceiving(ProtocolSession& session, void* context) {
    FTPSession& ftp = FTPOf(context);
    return ftp.passive
               ? DataReceivePassive(session.channel, ftp.dataAddress, ftp.dataPort, ftp.control,
                                    ftp.tlsTransfers)
               : DataReceiveActive(session.channel, ftp.listeningSocket, ftp.control, ftp.tlsTransfers);
}

OSStatus StartSending(ProtocolSession& session, void* context) {
    FTPSession& ftp = FTPOf(context);
    return ftp.passive ? DataSendPassive(session.channel, ftp.dataAddress, ftp.dataPort, ftp.control,
                                         ftp.tlsTransfers)
                       : DataSendActive(session.channel, ftp.listeningSocket, ftp.control, ftp.tlsTransfers);
}

// A download's RETR goes out as soon as the data connection's task runs:
// the server opens and sends the file while the local side makes the
// journal and starts the writer.
OSStatus SendDownloadCommand(ProtocolSession&, void* context) {
    auto& transfer = *static_cast<FTPTransfer*>(context);
    FTPSession& ftp = *transfer.ftp;
    if (transfer.commandAhead) {
        MarkTransferStart(*ftp.session);
        transfer.commandSent = true;
    } else {
        transfer.commandSent = SendTransferCommandOnly(ftp);
    }
    return TransferStatus(ftp);
}

// The transfer command (unless it went out already) and its final reply
// while the tasks move the data; a received stream is checked for a cut
// once they have ended.
OSStatus AwaitTransferReply(ProtocolSession& session, void* context) {
    auto& transfer = *static_cast<FTPTransfer*>(context);
    FTPSession& ftp = *transfer.ftp;
    SInt32 code = 500;
    if (transfer.commandSent)
        AwaitTransferCommandReply(ftp, transfer.emptyListing, code);
    else
        SendTransferCommand(ftp, transfer.emptyListing, code);
    // A RETR refused for having come early, not for its file, fails only
    // this file; the next ones are asked one command at a time.
    if (transfer.commandAhead && RefusesTheWay(code))
        ftp.retrieveAheadRefused = true;
    if (transfer.emptyListing && session.error == noErr) {
        // No data connection comes: the tasks are stopped, and the listing
        // is made empty afterwards.
        TransferChannelAbort(session.channel, kChannelUnexpectedMessageErr);
        return kChannelUnexpectedMessageErr;
    }
    const OSStatus status = TransferStatus(ftp);
    if (status != noErr || (session.op != kOpRetrieve && session.op != kOpList))
        return status;
    // The server is done with a folder's file: the next file's passive
    // command goes out while the local side still writes and settles this
    // one, unless the request has a command of its own still to send (MDTM).
    if (session.op == kOpRetrieve && IsDownloadDescriptorOffered(session.localItem) &&
        !GetPrefBoolean(session.url, kPreserveModTimesKey))
        AskPassiveAheadForNextFile(ftp);
    WaitForChannel(session);
    if (ChannelStatus(session.channel) == noErr)
        CheckReceivedStreamEnd(ftp, code);
    return session.error;
}

const ChannelTransferProcs kDownloadProcs = {MeasureDownload,    OpenDownload,    StartReceiving,
                                             AwaitTransferReply, AskDownloadSize, SendDownloadCommand};
const ChannelTransferProcs kListingProcs = {nullptr, OpenListing, StartReceiving, AwaitTransferReply};
const ChannelTransferProcs kUploadProcs = {nullptr, OpenUpload, StartSending, AwaitTransferReply};

// What the channel transfer ended with, settled for the session: a failure
// that was not the request's own (a refusal the requester heard of) broke
// the connection or the local file, and ends the session.
void SettleTransfer(FTPSession& ftp, OSStatus status) {
    DataClose(ftp.listeningSocket);
    if (status != noErr && !(ftp.requestFailed && status == ftp.requestFailure))
        SetSessionError(*ftp.session, status);
}

} // namespace

void FTPDownload(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    session.phase = kFTPPhaseTransfer;
    FTPTransfer transfer{&ftp, false, false, kFTPNothingAsked, false, false, false};
    SettleTransfer(ftp, RunChannelTransfer(session, kDownloadProcs, &transfer));
}

void FTPList(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    session.phase = kFTPPhaseTransfer;
    FTPTransfer transfer{&ftp, false, false, kFTPNothingAsked, false, false, false};
    const OSStatus status = RunChannelTransfer(session, kListingProcs, &transfer);
    if (transfer.emptyListing && session.error == noErr) {
        // "No files found" is an empty folder: its listing is an empty file.
        DataClose(ftp.listeningSocket);
        CreateFileWithCreatorType(session.localItem, 0, 0);
        TruncateForks(session.localItem, true, true);
        return;
    }
    SettleTransfer(ftp, status);
}

void FTPUpload(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    session.phase = kFTPPhaseTransfer;
    LocalItemInfo info{};
    SetSessionError(session, GetLocalItemInfo(session.localItem, info));
    if (session.error != noErr)
        return;
    session.totalSize = SInt64(info.dataSize);
    ChangeToParentDirectory(ftp);
    SInt64 size = 0;
    if (session.overwriteMode != kOverwriteReplace && GetRemoteSize(ftp, size, true)) {
        // The question shows both copies' dates; a server without MDTM
        // leaves its copy's unknown.
        double serverDate = kOverwriteDateUnknown;
        if (session.overwriteMode == kOverwriteAsk && !GetRemoteModificationTime(ftp, serverDate))
            serverDate = kOverwriteDateUnknown;
        CheckOverwrite(session, size, session.totalSize, serverDate, info.modificationDate);
        if (session.error == noErr && session.overwriteMode == kOverwriteResume) {
            // The server keeps what it has; the rest is appended.
            session.resumeRequested = true;
            session.resumeOffset = size;
            session.opCode = 'APPE';
        }
    }
    if (session.error != noErr)
        return;
    FTPTransfer transfer{&ftp, false, false, kFTPNothingAsked, false, false, false};
    SettleTransfer(ftp, RunChannelTransfer(session, kUploadProcs, &transfer));
}

void FTPCreateFile(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    SInt64 size = 0;
    if (GetRemoteSize(ftp, size, true)) {
        SetSessionError(session, dupFNErr);
        return;
    }
    session.phase = kFTPPhaseCreateFile;
    session.opCode = 'STOR';
    ChangeToParentDirectory(ftp);
    FTPTransfer transfer{&ftp, false, false, kFTPNothingAsked, false, false, false};
    SettleTransfer(ftp, RunChannelTransfer(session, kUploadProcs, &transfer));
}
