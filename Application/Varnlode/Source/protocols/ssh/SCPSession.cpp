#include "protocols/ssh/SCPSession.h"

#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ssh/SCPTasks.h"
#include "protocols/ssh/SFTPOperations.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHStreams.h"

#include <new>
#include <string>

namespace {

const SessionBodyProcs kSCPSessionProcs = {SCPSessionConnect, SCPRunRequest, SCPSessionDisconnect, false};
const String255 kSCPPreservePermissionsKey("PreservePermissions");

SCPContext* SCPContextOf(ProtocolSession& session) {
    return SessionContextOf<SCPContext>(session);
}

const char* TemplateKey(ProtocolOp op) {
    switch (op) {
    case kOpRetrieve:
        return "SCPDownloadSubsystem";
    case kOpList:
        return "SCPListSubsystem";
    case kOpStore:
    case kOpCreateFile:
        return "SCPUploadSubsystem";
    case kOpMakeFolder:
        return "SCPNewDirectorySubsystem";
    default:
        return nullptr;
    }
}

void Fail(SCPContext& scp, OSStatus status) {
    SetSessionError(*scp.session, SSHExplainFailure(scp.connection, status));
}

void Write(SCPContext& scp, std::string_view bytes) {
    if (scp.session->error == noErr)
        Fail(scp, SSHWriteText(scp.connection, String2502(bytes)));
}

void WriteZero(SCPContext& scp) {
    if (scp.session->error == noErr)
        Fail(scp, SSHWriteFully(scp.connection, "", 1));
}

// A line where a reply or a record belongs: a login shell whose start-up
// file prints (a greeting in .bashrc, .cshrc or config.fish) puts its text
// before the remote command's first reply, which the transcript says.
void NoteStrayText(const SafeString& text) {
    String2502 line("SCP: the server printed text before the remote command started: ");
    line.Append(text);
    line.Append(" (a start-up file of the login shell must print nothing when the shell runs a command)");
    DebugLogLine(line);
}

// One response; anything but the byte 0 fails with -978202 unless the
// caller takes records (then the kind and text are the caller's).
SInt32 ReadResponse(SCPContext& scp, SafeString& text, Boolean records = false) {
    text.length = 0;
    if (scp.session->error != noErr)
        return kSCPReplyError;
    SInt32 kind = kSCPReplyError;
    Fail(scp, SCPReadResponse(scp.connection, kind, text));
    if (scp.session->error == noErr && kind != kSCPReplyOK && !(records && kind == kSCPReplyText)) {
        if (kind == kSCPReplyText)
            NoteStrayText(text);
        SetSessionError(*scp.session, kSCPBadResponseErr);
    }
    return kind;
}

void ExpectReady(SCPContext& scp) {
    String2502 text;
    ReadResponse(scp, text);
}

// A record's name is one line and one component: a line feed would end the
// record early, a "/" would name another place on the server.
Boolean WriteRecord(SCPContext& scp, char kind, UInt32 mode, SInt64 size, const SafeString& name) {
    if (scp.session->error != noErr)
        return false;
    if (name.Empty() || name.View().find_first_of("\n/") != std::string_view::npos) {
        SetSessionError(*scp.session, paramErr);
        return false;
    }
    std::string record(1, kind);
    record += UInt64ToOctalString(mode & 07777, 4).Str();
    record += " " + std::to_string(size) + " ";
    record += name.View();
    record += "\n";
    Write(scp, record);
    ExpectReady(scp);
    return scp.session->error == noErr;
}

// The record's name for a new file or folder: the path's last component
// with its bytes as the path holds them (a name that is no UTF-8 stays the
// server's), never cut: a cut name would make another item.
Boolean NewItemName(SCPContext& scp, SafeString& name) {
    String2502 path(scp.session->path);
    RemoveTrailingSlash(path);
    const size_t slash = path.View().rfind('/');
    name.Assign(path.View().substr(slash == std::string_view::npos ? 0 : slash + 1));
    DecodePercentEscapeBytes(name, CharSet(std::string_view("\0", 1)));
    if (name.length > 255) {
        SetSessionError(*scp.session, errFSNameTooLong);
        return false;
    }
    return true;
}

struct Download {
    SCPContext* scp;
    UInt32 mode = 0;
    SInt64 size = 0;
};

// Up to the file record: ready, one time record answered and skipped, then
// the record whose size the task reads.
void ReadFileRecord(ProtocolSession& session, void* context) {
    auto& download = *static_cast<Download*>(context);
    SCPContext& scp = *download.scp;
    if (!scp.readySent)
        WriteZero(scp);
    String2502 record;
    SInt32 kind = ReadResponse(scp, record, true);
    if (session.error == noErr && kind == kSCPReplyText && BeginsWith(record, String15("T"), true)) {
        WriteZero(scp);
        kind = ReadResponse(scp, record, true);
    }
    if (session.error != noErr)
        return;
    if (BeginsWith(record, String15("E"), true))
        SetSessionError(session, kSCPEndOfFolderErr);
    else if (!ParseSCPFileRecord(record, download.mode, download.size)) {
        if (kind == kSCPReplyText && !BeginsWith(record, String15("C"), true) &&
            !BeginsWith(record, String15("D"), true))
            NoteStrayText(record);
        SetSessionError(session, kSCPBadResponseErr);
    } else
        session.totalSize = download.size;
}

OSStatus GoAhead(ProtocolSession& session, void* context) {
    WriteZero(*static_cast<Download*>(context)->scp);
    return session.error;
}

OSStatus StartDownload(ProtocolSession& session, void* context) {
    auto& download = *static_cast<Download*>(context);
    return SCPStartDownloadTask(session.channel, download.scp->connection, download.size);
}

// The source's byte after the data says whether it read the file whole: a
// server that fails to read sends the announced length anyway (zeros) and
// then an error line. It is read before the file is completed.
OSStatus AwaitDownloadEnd(ProtocolSession& session, void* context) {
    SCPContext& scp = *static_cast<Download*>(context)->scp;
    WaitForTransfer(session);
    const OSStatus channelStatus = ChannelStatus(session.channel);
    if (channelStatus != noErr)
        return channelStatus;
    String2502 text;
    ReadResponse(scp, text);
    WriteZero(scp);
    return session.error;
}

const ChannelTransferProcs kSCPDownloadProcs = {ReadFileRecord, GoAhead, StartDownload, AwaitDownloadEnd};

OSStatus StartSend(ProtocolSession& session, void* context) {
    return SCPStartSendTask(session.channel, static_cast<SCPContext*>(context)->connection);
}

// The end of the data, and the sink's word that it wrote the file.
OSStatus AwaitSendEnd(ProtocolSession& session, void* context) {
    SCPContext& scp = *static_cast<SCPContext*>(context);
    WaitForTransfer(session);
    const OSStatus channelStatus = ChannelStatus(session.channel);
    if (channelStatus != noErr)
        return channelStatus;
    WriteZero(scp);
    ExpectReady(scp);
    return session.error;
}

const ChannelTransferProcs kSCPUploadProcs = {nullptr, nullptr, StartSend, AwaitSendEnd};

OSStatus StartListing(ProtocolSession& session, void* context) {
    return SCPStartListingTask(session.channel, static_cast<SCPContext*>(context)->connection);
}

const ChannelTransferProcs kListProcs = {nullptr, nullptr, StartListing, nullptr};

// Whether the template needs a POSIX shell: a user's login shell may be
// fish or tcsh, which take plain words alike but read an assignment before
// a command, "$(...)", quotes or redirections in their own ways or not at
// all. Plain are letters, digits, blanks, "-._/,:+@" and the markers "^1"
// and "^2".
Boolean NeedsPOSIXShell(std::string_view templ) {
    CharSet plain(" -._/,:+@");
    plain.IncludeRange('0', '9');
    plain.IncludeRange('A', 'Z');
    plain.IncludeRange('a', 'z');
    for (size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '^' && i + 1 < templ.size() && (templ[i + 1] == '1' || templ[i + 1] == '2')) {
            ++i;
            continue;
        }
        if (!plain.Contains(UInt8(templ[i])))
            return true;
    }
    return false;
}

// The template with its first "^2" and then its first "^1" replaced, as
// ReplaceParameters2 fills a template, at any length.
std::string FillCommandTemplate(std::string_view templ, std::string_view path, std::string_view options) {
    std::string text(templ);
    if (const size_t at = text.find("^2"); at != std::string::npos)
        text.replace(at, 2, options);
    if (const size_t at = text.find("^1"); at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

} // namespace

Boolean ParseSCPFileRecord(const SafeString& record, UInt32& mode, SInt64& size) {
    const std::string_view text = record.View();
    if (text.size() < 8 || text[0] != 'C' || text[5] != ' ')
        return false;
    UInt32 bits = 0;
    for (size_t i = 1; i < 5; ++i) {
        if (text[i] < '0' || text[i] > '7')
            return false;
        bits = bits << 3 | UInt32(text[i] - '0');
    }
    const size_t blank = text.find(' ', 6);
    if (blank == std::string_view::npos || blank == 6)
        return false;
    UInt64 value = 0;
    for (size_t i = 6; i < blank; ++i) {
        if (text[i] < '0' || text[i] > '9' || value > (UInt64(INT64_MAX) - 9) / 10)
            return false;
        value = value * 10 + UInt64(text[i] - '0');
    }
    mode = bits;
    size = SInt64(value);
    return true;
}

OSStatus BuildSCPCommand(ProtocolSession& session, SafeString& command) {
    const char* key = TemplateKey(session.op);
    if (key == nullptr)
        return kSCPNoCommandErr;
    String2502 templ, decoded(session.path);
    GetPrefString(session.url, String255(key), templ);
    // Every escape decoded but a NUL, which would cut the command short.
    DecodePercentEscapeBytes(decoded, CharSet(std::string_view("\0", 1)));
    // A relative path that begins with "-" would be an option of the remote
    // program.
    std::string path(BeginsWith(decoded, String15("-"), true) ? "./" : "");
    path += decoded.View();
    if (OSStatus err = EscapeWithBackslashes(path))
        return err;
    String255 options;
    if (session.op == kOpList) {
        if (GetPrefBoolean(session.url, String255("SendLISTDashA")))
            options.Append(std::string_view(" -a "));
        if (session.recursiveListing && GetPrefBoolean(session.url, String255("SendLISTDashR")))
            options.Append(std::string_view(" -R "));
    }
    std::string filled = FillCommandTemplate(templ.View(), path, options.View());
    Boolean posix = NeedsPOSIXShell(templ.View());
    if (session.op == kOpCreateFile) {
        // scp's sink would empty a file of that name: the test answers first,
        // as a sink's error line.
        filled = "if test -e " + path + " || test -h " + path + "; then printf '\\002%s\\n' '" +
                 kSCPItemExistsReply + "'; else " + filled + "; fi";
        posix = true;
    }
    if (posix) {
        if (OSStatus err = EscapeWithBackslashes(filled))
            return err;
        filled.insert(0, "sh -c ");
    }
    // Never cut: a cut command would name another item.
    if (filled.size() > command.capacity)
        return errFSNameTooLong;
    command.Assign(filled);
    return noErr;
}

void SCPConnect(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    LaunchSessionSSH(session, scp.command, false, scp.connection);
    // ssh says that the server's key changed only as it gives up, after the
    // launch: the first output of the remote command (or the stream's end)
    // tells that the connection stands, so the question is asked while
    // connecting. A remote source speaks only after the first byte 0.
    scp.readySent = false;
    if (session.error == noErr && session.op == kOpRetrieve) {
        WriteZero(scp);
        scp.readySent = true;
    }
    if (session.error == noErr)
        Fail(scp, SSHAwaitOutput(scp.connection));
    if (session.error == noErr)
        SetSessionError(session, ReadSSHErrorOutput(scp.connection));
    if (session.error != noErr)
        CloseSSHConnection(scp.connection);
}

void SCPDownload(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    session.phase = kSCPPhaseTransfer;
    Download download{&scp};
    const OSStatus status = RunChannelTransfer(session, kSCPDownloadProcs, &download);
    SetSessionError(session, status);
    // Only the permission bits: the source's set-id bits would plant a
    // set-user-id file.
    if (session.error == noErr && GetPrefBoolean(session.url, kSCPPreservePermissionsKey))
        SetPermissionMode(session.localItem, UInt16(download.mode & 0777));
}

void SCPList(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    session.phase = kSCPPhaseTransfer;
    SetSessionError(session, RunChannelTransfer(session, kListProcs, &scp));
}

void SCPUpload(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    LocalItemInfo info{};
    SetSessionError(session, GetLocalItemInfo(session.localItem, info));
    ExpectReady(scp);
    UInt32 mode = 0;
    if (session.error == noErr)
        UploadItemMode(session, kProtocolSCP, mode);
    if (!WriteRecord(scp, 'C', mode, SInt64(info.dataSize), HFSUniStrToString(session.localItem.name)))
        return;
    session.totalSize = SInt64(info.dataSize);
    SetSessionError(session, RunChannelTransfer(session, kSCPUploadProcs, &scp));
}

void SCPCreateFile(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    // The command's own line for an existing item, else the sink's ready.
    String2502 text;
    SInt32 kind = kSCPReplyError;
    if (session.error == noErr)
        Fail(scp, SCPReadResponse(scp.connection, kind, text));
    if (session.error == noErr && kind == kSCPReplyText)
        NoteStrayText(text);
    if (session.error == noErr && kind != kSCPReplyOK)
        SetSessionError(session, kind == kSCPReplyError && text.View() == kSCPItemExistsReply
                                     ? OSStatus(dupFNErr)
                                     : OSStatus(kSCPBadResponseErr));
    UInt32 mode = 0;
    if (session.error == noErr)
        UploadItemMode(session, kProtocolSCP, mode);
    String2502 name;
    if (!NewItemName(scp, name) || !WriteRecord(scp, 'C', mode, 0, name))
        return;
    WriteZero(scp);
    ExpectReady(scp);
}

void SCPMakeFolder(SCPContext& scp) {
    ProtocolSession& session = *scp.session;
    ExpectReady(scp);
    UInt32 mode = 0;
    if (session.error == noErr)
        UploadItemMode(session, kProtocolSCP, mode);
    // A folder can be entered by whoever may read it.
    mode |= (mode & 0444) >> 2;
    String2502 name;
    if (!NewItemName(scp, name) || !WriteRecord(scp, 'D', mode, 0, name))
        return;
    Write(scp, "E\n");
    ExpectReady(scp);
}

void SCPSessionConnect(ProtocolSession& session) {
    auto* scp = new (std::nothrow) SCPContext;
    if (scp == nullptr) {
        SetSessionError(session, memFullErr);
        return;
    }
    scp->session = &session;
    session.context = scp;
    const ProtocolOp op = session.op;
    if (op == kOpList || op == kOpMakeFolder || op == kOpRename)
        RemoveTrailingSlash(session.path);
    ResolveTransferMode(session.transferMode, session.path);
    SetSessionError(session, BuildSCPCommand(session, scp->command));
    if (session.error != noErr)
        return;
    DebugLogLine(scp->command);
    SCPConnect(*scp);
    if (AskToForgetChangedHostKey(session))
        SCPConnect(*scp);
    if (session.error != noErr)
        return;
    session.phase = kPhaseReusedSession;
    ResetSessionProgress(session);
}

OSStatus SCPRunRequest(ProtocolSession& session) {
    SCPContext* scp = SCPContextOf(session);
    if (scp == nullptr)
        return paramErr;
    MarkSessionStart(session);
    switch (session.op) {
    case kOpRetrieve:
        SCPDownload(*scp);
        break;
    case kOpList:
        SCPList(*scp);
        break;
    case kOpStore:
        SCPUpload(*scp);
        break;
    case kOpCreateFile:
        SCPCreateFile(*scp);
        break;
    case kOpMakeFolder:
        SCPMakeFolder(*scp);
        break;
    default:
        SetSessionError(session, kSCPNoCommandErr);
        break;
    }
    // ssh's messages reach the transcript.
    ProcessSSHErrorOutput(scp->connection);
    return session.error;
}

void SCPSessionDisconnect(ProtocolSession& session) {
    if (SCPContext* scp = SCPContextOf(session))
        CloseSSHConnection(scp->connection);
}

void* SCPThread(void* session) {
    return SessionThreadEntry<kSCPSessionProcs>(session);
}

void InstallSCPSessionBody() {
    SetSessionBody(kBodySCP, SCPThread);
}
