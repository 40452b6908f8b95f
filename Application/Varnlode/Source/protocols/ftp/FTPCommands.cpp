#include "protocols/ftp/FTPCommands.h"

#include "core/MyDiagnostics.h"
#include "core/MyRegex.h"
#include "model/Preferences.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/ftp/IPv4Text.h"
#include "protocols/engine/SessionServices.h"
#include "toolkit/MyAlerts.h"

#include <string>

namespace {

const String255 kDefaultHost("DEFAULT");
const String255 kUsePassiveKey("UsePassive");
const String255 kTryExtendedKey("TryExtendedPassivePort");
const String255 kDontAskKey("DontAskTogglePassive");

Boolean Refused(SInt32 code) {
    SInt32 replyClass = ReplyClass(code);
    return replyClass == 4 || replyClass == 5;
}

// While a transfer command's reply is awaited the data moves: the session
// takes the channel's counts at every poll so progress reports show them.
void FollowTransfer(FTPSession& ftp) {
    UpdateTransferProgress(*ftp.session);
}

// The requester hears of it once the request has ended (the session body
// reports it after the local file is settled, and only then is the session
// free for the next request); the first failure of a request is the one.
void FailRequest(FTPSession& ftp, OSStatus status) {
    if (ftp.requestFailed)
        return;
    ftp.requestFailed = true;
    ftp.requestFailure = ftp.session->error != noErr ? ftp.session->error : status;
}

Boolean MatchesTransferFailure(FTPSession& ftp) {
    RegexMatch& pattern = ftp.session->failurePattern;
    return pattern.pattern != nullptr && RegexExecInto(pattern, 0, ftp.session->serverMessage) >= 0;
}

// Opens the listening socket and sends the command built for the command
// connection's own address; the socket is closed again when refused.
Boolean TryActive(FTPSession& ftp, String255 (*build)(UInt32 address, UInt16 port), Boolean fatal) {
    ProtocolSession& session = *ftp.session;
    DataClose(ftp.listeningSocket);
    UInt16 port = 0;
    OSStatus status = DataListen(ftp.listeningSocket, port);
    UInt32 address = 0;
    if (status == noErr)
        status = ControlConnectionLocalAddress(ftp.control, address);
    if (status != noErr) {
        DataClose(ftp.listeningSocket);
        SetSessionError(session, status);
        return false;
    }
    SInt32 code = 500;
    SendFTPCommandAndWait(ftp, kFTPPhaseActive, build(address, port), String15(""), code);
    if (Refused(code)) {
        DataClose(ftp.listeningSocket);
        if (fatal)
            SetSessionError(session, -code);
        return false;
    }
    return true;
}

enum DataWay { kWayEPSV, kWayEPRT, kWayPASV, kWayPORT };

// asked: the way's command went out already, its reply is still to be read.
Boolean TryWay(FTPSession& ftp, DataWay way, Boolean fatal, Boolean asked) {
    Boolean worked = false;
    switch (way) {
    case kWayEPSV:
        worked = TryEPSV(ftp, asked);
        break;
    case kWayEPRT:
        worked = TryEPRT(ftp);
        break;
    case kWayPASV:
        worked = TryPASV(ftp, fatal, asked);
        break;
    case kWayPORT:
        worked = TryPORT(ftp, fatal);
        break;
    }
    if (worked)
        ftp.passive = way == kWayEPSV || way == kWayPASV;
    return worked;
}

// The preferred way, then, while the session is well, the other one. A
// session that wanted passive mode and got through only actively starts
// with active mode from then on.
Boolean TryPair(FTPSession& ftp, DataWay first, DataWay second, Boolean secondFatal, Boolean passiveFirst,
                Boolean firstAsked = false, Boolean* firstTaken = nullptr) {
    if (TryWay(ftp, first, false, firstAsked)) {
        if (firstTaken != nullptr)
            *firstTaken = true;
        return true;
    }
    if (ftp.session->error != noErr || !TryWay(ftp, second, secondFatal, false))
        return false;
    if (passiveFirst)
        SetFTPCounter(ftp, kFTPActivePreferredCounter, kFTPActivePreferred);
    return true;
}

// The host's settings for the next data connection.
void ChooseDataWays(FTPSession& ftp, Boolean& extended, Boolean& passiveFirst) {
    ProtocolSession& session = *ftp.session;
    extended = GetPrefBoolean(session.url, kTryExtendedKey);
    passiveFirst = GetPrefBoolean(session.url, kUsePassiveKey) &&
                   FTPCounter(ftp, kFTPActivePreferredCounter) != kFTPActivePreferred;
}

} // namespace

void ReadCommandReply(FTPSession& ftp, SInt32& code) {
    ProtocolSession& session = *ftp.session;
    code = 500;
    String2502 line;
    OSStatus status =
        ReadFTPReply(ftp, code, line, session.phase == kFTPPhaseTransfer ? FollowTransfer : nullptr);
    if (status != noErr) {
        SetSessionError(session, status);
        code = 500;
    }
    session.serverMessage = line;
}

Boolean SendFTPCommandOnly(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument) {
    ProtocolSession& session = *ftp.session;
    if (session.error != noErr)
        return false;
    // Joined into 2502 characters the tail would be cut off silently: a DELE
    // of a long path would name a shorter one. Refused like any unsendable
    // command instead.
    if (prefix.length + argument.length > SInt32(kMaxCommandLine)) {
        SetSessionError(session, paramErr);
        return false;
    }
    String2502 command(prefix);
    command += argument;
    session.phase = phase;
    return SendFTPCommand(ftp, command) == noErr;
}

void AwaitFTPCommandReply(FTPSession& ftp, SInt32 phase, SInt32& code) {
    ProtocolSession& session = *ftp.session;
    for (;;) {
        ReadCommandReply(ftp, code);
        // A reply that could not be read is no answer of the server: the
        // questions below are about what it said.
        if (session.error != noErr)
            return;
        if (phase == kFTPPhaseTransfer) {
            if (code == 425 || (Refused(code) && ReplyMentionsDataConnection(session.serverMessage)))
                AskTogglePassive(ftp);
            else if (code == 226 && MatchesTransferFailure(ftp))
                code = 426; // the server cut the listing short and still said it went well
            else if (session.op == kOpList && ReplyClass(code) == 2 && ftp.replySaidFolderUnread) {
                // The folder could not be read: its empty listing would pass
                // for an empty folder (and a mirror would delete by it).
                code = 550;
                session.serverMessage = ftp.folderUnreadLine;
            }
        }
        if (ReplyClass(code) != 1)
            return;
        if (phase == kFTPPhaseTransfer && (session.op == kOpRetrieve || session.op == kOpList) &&
            session.totalSize <= 0)
            ParseReplyByteCount(session.serverMessage, session.totalSize);
    }
}

void SendFTPCommandAndWait(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument, SInt32& code) {
    ProtocolSession& session = *ftp.session;
    code = 500;
    if (!SendFTPCommandOnly(ftp, phase, prefix, argument))
        return;
    AwaitFTPCommandReply(ftp, phase, code);
    // Such a server would restart in ASCII mode from an offset counted in
    // image bytes: the file would be corrupted, so no resume at all.
    if (phase == kFTPPhaseRest && code == 350 && session.error == noErr &&
        std::string(prefix.View()) + std::string(argument.View()) != "REST 0" &&
        session.serverMessage.View().find("But we're in ASCII mode") != std::string_view::npos) {
        SInt32 ignored = 500;
        SendFTPCommandAndWait(ftp, kFTPPhaseRest, String15("REST 0"), String15(""), ignored);
        code = 503;
    }
}

void SendFTPCommandRequire(FTPSession& ftp, SInt32 phase, const SafeString& prefix,
                           const SafeString& argument, Boolean fatal, SInt32& code) {
    SendFTPCommandAndWait(ftp, phase, prefix, argument, code);
    if (fatal)
        RequireReply2xx(ftp, code);
    else
        NoteReplyFailure(ftp, code);
}

void RequireReply2xx(FTPSession& ftp, SInt32 code) {
    if (ReplyClass(code) != 2)
        SetSessionError(*ftp.session, -code);
}

void RefuseUnfitPath(FTPSession& ftp) {
    FailRequest(ftp, kSessionBadURLErr);
}

void FailFTPRequest(FTPSession& ftp, OSStatus status) {
    FailRequest(ftp, status);
}

void NoteReplyFailure(FTPSession& ftp, SInt32 code) {
    if (ReplyClass(code) != 2)
        FailRequest(ftp, -code);
}

OSStatus ServerPathFromURLPath(FTPSession& ftp, SafeString& path, Boolean namesFile) {
    OSStatus status = ServerPathFromURLPath(ftp.vmsServer, path, namesFile);
    if (status != noErr)
        FailRequest(ftp, status);
    return status;
}

Boolean TryEPSV(FTPSession& ftp, Boolean asked) {
    SInt32 code = 500;
    if (asked)
        AwaitFTPCommandReply(ftp, kFTPPhasePassive, code);
    else
        SendFTPCommandAndWait(ftp, kFTPPhasePassive, String15("EPSV"), String15(""), code);
    if (Refused(code))
        return false;
    UInt16 port = 0;
    UInt32 address = 0;
    if (ParseEpsvReply(ftp.session->serverMessage, port) != 0 ||
        ControlConnectionRemoteAddress(ftp.control, address) != noErr)
        return false;
    ftp.dataAddress = address;
    ftp.dataPort = port;
    return true;
}

Boolean TryPASV(FTPSession& ftp, Boolean fatal, Boolean asked) {
    ProtocolSession& session = *ftp.session;
    SInt32 code = 500;
    if (asked)
        AwaitFTPCommandReply(ftp, kFTPPhasePassive, code);
    else
        SendFTPCommandAndWait(ftp, kFTPPhasePassive, String15("PASV"), String15(""), code);
    if (Refused(code)) {
        if (fatal)
            SetSessionError(session, -code);
        return false;
    }
    UInt32 named = 0;
    UInt16 port = 0;
    SInt16 parsed = ParsePasvReply(session.serverMessage, named, port);
    if (parsed != 0) {
        if (fatal)
            SetSessionError(session, parsed);
        return false;
    }
    UInt32 peer = 0;
    OSStatus status = ControlConnectionRemoteAddress(ftp.control, peer);
    if (status != noErr) {
        if (fatal)
            SetSessionError(session, status);
        return false;
    }
    // The reply may name any host, one inside the client's own network
    // included; the data connection goes to the server we are talking to.
    if (named != peer) {
        String255 note("PASV reply names ");
        note += IPv4ToString(named);
        note += "; connecting to ";
        note += IPv4ToString(peer);
        note += " instead";
        DebugLogLine(note);
    }
    ftp.dataAddress = peer;
    ftp.dataPort = port;
    return true;
}

Boolean TryEPRT(FTPSession& ftp) {
    return TryActive(ftp, BuildEprtCommand, false);
}

Boolean TryPORT(FTPSession& ftp, Boolean fatal) {
    return TryActive(ftp, BuildPortCommand, fatal);
}

FTPPassiveAsk AskPassiveDataConnection(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    DataClose(ftp.listeningSocket);
    if (session.error != noErr)
        return kFTPNothingAsked;
    Boolean extended = false, passiveFirst = false;
    ChooseDataWays(ftp, extended, passiveFirst);
    if (!passiveFirst)
        return kFTPNothingAsked;
    const Boolean sent = extended ? SendFTPCommandOnly(ftp, kFTPPhasePassive, String15("EPSV"), String15(""))
                                  : SendFTPCommandOnly(ftp, kFTPPhasePassive, String15("PASV"), String15(""));
    if (!sent)
        return kFTPNothingAsked;
    return extended ? kFTPAskedEPSV : kFTPAskedPASV;
}

void TakeUnusedPassiveReply(FTPSession& ftp, FTPPassiveAsk asked) {
    if (asked == kFTPNothingAsked || ftp.session->error != noErr)
        return;
    // The listener it opened stays as the server has it: the next passive
    // command replaces it.
    SInt32 code = 500;
    AwaitFTPCommandReply(ftp, kFTPPhasePassive, code);
}

Boolean SetUpDataConnection(FTPSession& ftp, FTPPassiveAsk asked, Boolean* askedTaken) {
    ProtocolSession& session = *ftp.session;
    Boolean taken = false;
    if (askedTaken == nullptr)
        askedTaken = &taken;
    *askedTaken = false;
    DataClose(ftp.listeningSocket);
    if (session.error != noErr)
        return false;
    // A command already asked was chosen from the settings as they were then.
    Boolean extended = asked == kFTPAskedEPSV, passiveFirst = true;
    if (asked == kFTPNothingAsked)
        ChooseDataWays(ftp, extended, passiveFirst);
    const Boolean firstAsked = asked != kFTPNothingAsked;
    if (extended && (passiveFirst ? TryPair(ftp, kWayEPSV, kWayEPRT, false, true, firstAsked, askedTaken)
                                  : TryPair(ftp, kWayEPRT, kWayEPSV, false, false)))
        return true;
    if (session.error != noErr)
        return false;
    // The classic pair is the last resort: its second way is fatal, so a
    // session that cannot transfer at all ends with the reason.
    return passiveFirst ? TryPair(ftp, kWayPASV, kWayPORT, true, true, firstAsked && !extended,
                                  firstAsked && !extended ? askedTaken : nullptr)
                        : TryPair(ftp, kWayPORT, kWayPASV, true, false);
}

void AskTogglePassive(FTPSession& ftp) {
    if (GetPrefBoolean(kDefaultHost, kDontAskKey))
        return;
    // Under TLS a firewall that cannot read the commands is as likely a cause.
    String255 key(IsSecureControlConnection(ftp) ? "Toggle Passive or SSL" : "Toggle Passive");
    switch (ShowAlertNoParams(String255("Alerts"), key)) {
    case 1:
        SetPrefBoolean(ftp.session->url, kUsePassiveKey, !GetPrefBoolean(ftp.session->url, kUsePassiveKey));
        break;
    case 3:
        SetPrefBoolean(kDefaultHost, kDontAskKey, true);
        break;
    default:
        break;
    }
}
