#include "protocols/ftp/FTPOperations.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/FTPCommands.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/ftp/FTPSessionThread.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// String 11 of table 129: the permissions command, "^1" the mode, "^2" the path.
constexpr SInt32 kPermissionsCommandString = 11;

Boolean IsSuccess(SInt32 code) {
    return ReplyClass(code) == 2;
}

// The server's form of a path; false (the request has failed) for a path no
// command can carry.
Boolean ServerForm(FTPSession& ftp, const SafeString& path, Boolean namesFile, String2502& form) {
    form.Assign(path);
    return ServerPathFromURLPath(ftp, form, namesFile) == noErr;
}

// Splits at the last "/": the parent ("/" when it would be empty) and the name.
void SplitParent(const SafeString& path, String2502& parent, String2502& name) {
    std::string_view text = path.View();
    const size_t slash = text.rfind('/');
    parent.Assign(slash == 0 ? std::string_view("/") : text.substr(0, slash));
    name.Assign(text.substr(slash + 1));
}

// Sends one command naming a path, when the path can be named.
Boolean SendWithPath(FTPSession& ftp, SInt32 phase, const char* verb, const SafeString& path,
                     Boolean namesFile, SInt32& code) {
    code = 500;
    String2502 form;
    if (!ServerForm(ftp, path, namesFile, form))
        return false;
    SendFTPCommandAndWait(ftp, phase, String15(verb), form, code);
    return true;
}

SInt32 SupportState(FTPSession& ftp, SInt32 which) {
    return FTPCounter(ftp, which);
}

} // namespace

void ChangeDirectory(FTPSession& ftp, const SafeString& path, SInt32& code) {
    code = 200;
    // The empty path is the login folder, wherever earlier requests of the
    // session have left it: it is named by the path PWD gave at login.
    const Boolean loginFolder = path.Empty();
    const String2502 target(loginFolder ? ftp.homeDirectory : path);
    const Boolean relative = !target.Empty() && target.View().front() != '/';
    if (target == ftp.currentDirectory)
        return;
    if (ftp.homeDirectory.Empty() && ftp.leftLoginFolder && (loginFolder || relative)) {
        // Without a name for the login folder there is no way back to it, and
        // a path taken from it would name another item from here.
        code = 550;
        FailFTPRequest(ftp, kFTPLoginFolderUnknownErr);
        return;
    }
    if (target.Empty())
        return; // the session still stands in the login folder
    if (SendWithPath(ftp, kFTPPhaseCwd, "CWD ", target, false, code) && IsSuccess(code)) {
        ftp.currentDirectory.Assign(target);
        ftp.leftLoginFolder = true;
    }
}

void ChangeToParentDirectory(FTPSession& ftp) {
    if (ftp.operationPath.View().find('/') == std::string_view::npos)
        return;
    String2502 parent, name;
    SplitParent(ftp.operationPath, parent, name);
    SInt32 code = 500;
    ChangeDirectory(ftp, parent, code);
    if (IsSuccess(code))
        ftp.operationPath.Assign(name);
}

void DeleteRemoteItem(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    // RMD of the folder the session stands in (or of one around it) fails on
    // many servers: step out first.
    std::string_view current = ftp.currentDirectory.View();
    std::string_view item = session.path.View();
    if (!current.empty() && current != "/" && current.size() >= item.size() &&
        current.substr(0, item.size()) == item) {
        String2502 parent, name;
        SplitParent(session.path, parent, name);
        SInt32 code = 500;
        ChangeDirectory(ftp, parent, code);
    }
    SInt32 code = 500;
    if (!SendWithPath(ftp, kFTPPhaseDele, "DELE ", ftp.operationPath, true, code) || IsSuccess(code) ||
        session.error != noErr)
        return;
    const String2502 deleReply(session.serverMessage);
    if (!SendWithPath(ftp, kFTPPhaseRmd, "RMD ", ftp.operationPath, false, code) || IsSuccess(code))
        return;
    // Which of the two the item was is unknown: the file's refusal is the
    // more telling text, the folder's code the status.
    session.serverMessage = deleReply;
    session.phase = kFTPPhaseDele;
    NoteReplyFailure(ftp, code);
}

namespace {

// Whether an item stands at the path: a file answers SIZE, a folder CWD.
Boolean RemoteItemExists(FTPSession& ftp, const SafeString& path) {
    const String2502 kept(ftp.operationPath);
    ftp.operationPath.Assign(path);
    SInt64 size = 0;
    Boolean exists = GetRemoteSize(ftp, size, true);
    ftp.operationPath = kept;
    if (!exists && ftp.session->error == noErr) {
        SInt32 code = 500;
        ChangeDirectory(ftp, path, code);
        exists = IsSuccess(code);
    }
    return exists;
}

} // namespace

void RenameRemoteItem(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    // Most servers carry out RNTO onto an existing item by replacing it: the
    // target is looked at first, and an item there is never replaced.
    if (!(ftp.secondPath == session.path) && RemoteItemExists(ftp, ftp.secondPath)) {
        FailFTPRequest(ftp, dupFNErr);
        return;
    }
    if (session.error != noErr)
        return;
    SInt32 code = 500;
    if (!SendWithPath(ftp, kFTPPhaseRnfr, "RNFR ", session.path, false, code))
        return;
    const SInt32 replyClass = ReplyClass(code);
    if ((replyClass == 1 || replyClass == 2 || replyClass == 3) && session.error == noErr &&
        !SendWithPath(ftp, kFTPPhaseRnto, "RNTO ", ftp.secondPath, false, code))
        return;
    NoteReplyFailure(ftp, code);
}

void MakeRemoteFolder(FTPSession& ftp) {
    SInt32 code = 500;
    if (SendWithPath(ftp, kFTPPhaseMkd, "MKD ", ftp.session->path, false, code))
        NoteReplyFailure(ftp, code);
}

void SetRemotePermissions(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    String2502 form;
    if (!ServerForm(ftp, session.path, false, form))
        return;
    String2502 command;
    ReplaceParameters2(command, GetTable129String(kPermissionsCommandString), session.permissions, form);
    SInt32 code = 500;
    SendFTPCommandAndWait(ftp, kFTPPhaseRaw, command, String15(""), code);
    NoteReplyFailure(ftp, code);
}

void SendRawCommand(FTPSession& ftp) {
    SInt32 code = 500;
    SendFTPCommandAndWait(ftp, kFTPPhaseRaw, ftp.session->path, String15(""), code);
    NoteReplyFailure(ftp, code);
}

Boolean GetRemoteSize(FTPSession& ftp, SInt64& size, Boolean quiet) {
    return AskRemoteSize(ftp) && TakeRemoteSize(ftp, size, quiet);
}

Boolean AskRemoteSize(FTPSession& ftp) {
    if (SupportState(ftp, kFTPSizeSupportCounter) == kFTPCommandUnsupported)
        return false;
    String2502 form;
    return ServerForm(ftp, ftp.operationPath, false, form) &&
           SendFTPCommandOnly(ftp, kFTPPhaseSize, String15("SIZE "), form);
}

Boolean TakeRemoteSize(FTPSession& ftp, SInt64& size, Boolean quiet) {
    // The answer has had time to come: a read looks before any wait.
    ftp.socketDrained = false;
    SInt32 code = 500;
    AwaitFTPCommandReply(ftp, kFTPPhaseSize, code);
    if (IsSuccess(code))
        return ParseSizeReply(ftp.session->serverMessage, size);
    if (!quiet)
        SetFTPCounter(ftp, kFTPSizeSupportCounter, kFTPCommandFailedOnce);
    return false;
}

Boolean GetRemoteModificationTime(FTPSession& ftp, double& time) {
    if (SupportState(ftp, kFTPMdtmSupportCounter) == kFTPCommandUnsupported)
        return false;
    SInt32 code = 500;
    if (!SendWithPath(ftp, kFTPPhaseMdtm, "MDTM ", ftp.operationPath, false, code))
        return false;
    if (IsSuccess(code))
        return ParseMdtmReply(ftp.session->serverMessage, time);
    SetFTPCounter(ftp, kFTPMdtmSupportCounter, kFTPCommandFailedOnce);
    return false;
}

Boolean SetRemoteFacts(FTPSession& ftp, const SafeString& facts) {
    if (SupportState(ftp, kFTPMffSupportCounter) == kFTPCommandUnsupported)
        return false;
    String2502 form;
    if (!ServerForm(ftp, ftp.operationPath, false, form))
        return false;
    String2502 argument(facts);
    argument += " ";
    argument += form;
    SInt32 code = 500;
    SendFTPCommandAndWait(ftp, kFTPPhaseMff, String15("MFF "), argument, code);
    if (IsSuccess(code))
        return true;
    SetFTPCounter(ftp, kFTPMffSupportCounter, kFTPCommandFailedOnce);
    return false;
}

void GetRemoteItemKind(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    SInt64 size = 0;
    if (GetRemoteSize(ftp, size, true)) {
        session.totalSize = size;
        session.contentType = "FILE";
        return;
    }
    SInt32 code = 500;
    ChangeDirectory(ftp, session.path, code);
    session.contentType = IsSuccess(code) && session.error == noErr ? "FOLDER" : "NONE";
}

String255 FormatFactDate(double date) {
    // Seconds are cut: a date one tenth before the next second is still in this one.
    const CFGregorianDate d = CFAbsoluteTimeGetGregorianDate(std::floor(date), nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", int(d.year), int(d.month), int(d.day),
                  int(d.hour), int(d.minute), int(std::floor(d.second)));
    return String255(text);
}

void SettleCommandSupport(FTPSession& ftp, SInt32 transferCode) {
    const Boolean worked = IsSuccess(transferCode) && ftp.session->error == noErr;
    for (SInt32 which : {kFTPSizeSupportCounter, kFTPMdtmSupportCounter, kFTPMffSupportCounter})
        if (FTPCounter(ftp, which) == kFTPCommandFailedOnce)
            SetFTPCounter(ftp, which, worked ? kFTPCommandUnsupported : kFTPCommandUnknown);
}
