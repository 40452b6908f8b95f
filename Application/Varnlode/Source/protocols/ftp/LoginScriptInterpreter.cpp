/*
 * Carries out the login script for one FTP session. RunLoginScript reads gLoginScriptText line by
 * line, classifies the trimmed line and acts on it, mostly through a helper; a LoginScriptRun
 * carries the last reply and the debug switch from line to line. Branches are taken by moving the
 * shared text buffer: SkipLoginScriptBranch reads ahead and the main loop goes on where it
 * stopped. The session's error is the common stop signal, set by the helpers and tested by the
 * loop before the next line. Send lines first get their references replaced, which can bring up
 * questions to the user.
 */
#include "protocols/ftp/LoginScriptInterpreter.h"

#include "CarbonCore/Timing.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "model/Keychain.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "model/URLTextServices.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/FTPCommands.h"
#include "protocols/ftp/FTPPrompts.h"
#include "protocols/ftp/LoginScript.h"
#include "protocols/tls/TrustedCertificates.h"

#include <atomic>
#include <string>
#include <string_view>

namespace {

const String255 kUsesTLSKey("FTPUsesTLS");
const String255 kNotForAnonymousKey("FTPTLSNotForAnonymous");
const String255 kSecuresKey("FTPTLSSecures");
const String255 kVerifyKey("FTPTLSVerifyCertificates");
const String255 kExtendedLoginKey("ExtendedLogin");

// String 12 of table 129: the umask command, "^1" the mask.
constexpr SInt32 kUmaskCommandString = 12;

std::atomic<UInt32> gTLSStepLimit{kLoginTLSStepTicks};

bool HoldsLineBreak(const SafeString& text) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it and a NUL in a value would go unnoticed.
    return text.View().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool EqualsIgnoringCase(const SafeString& name, const char* text) {
    return EqualStringsIgnoringCase(name, String255(text));
}

bool IsCodeName(const SafeString& name) {
    std::string_view text = name.View();
    return text.size() > 4 && (text[0] == 'c' || text[0] == 'C') && (text[1] == 'o' || text[1] == 'O') &&
           (text[2] == 'd' || text[2] == 'D') && (text[3] == 'e' || text[3] == 'E') &&
           text.substr(4).find_first_not_of("12345") == std::string_view::npos;
}

void DebugLine(const LoginScriptRun& run, const char* prefix, const SafeString& line) {
    // The callers pass the line as it stands in the script, so %PASS% is logged as that name and
    // not as its value. The DEBUG line itself is not logged, since the switch is still off when it
    // is read.
    if (!run.debug)
        return;
    std::string text(prefix);
    text += line.View();
    DebugLogLine(text);
}

// Takes a password or account the user or the keychain gave: refused, like
// the session's own, when it holds a line break.
Boolean UsableAnswer(ProtocolSession& session, const SafeString& answer) {
    if (!HoldsLineBreak(answer))
        return true;
    SetSessionError(session, paramErr);
    return false;
}

void RememberPassword(ProtocolSession& session, const SafeString& password) {
    // PASS references read loginPassword, so once it is filled they do not ask again; the
    // session's password and URL are kept in step with it.
    session.loginPassword.Assign(password);
    session.password.Assign(password);
    SetURLPassword(session.url, password);
}

// One TLS step repeated while it answers "again", waiting on the socket
// between steps, for at most the step limit.
void RepeatTLSStep(FTPSession& ftp, OSStatus (*step)(ControlConnection*)) {
    SetSessionError(*ftp.session, RunControlTLSStep(ftp, step, gTLSStepLimit.load()));
}

void LoginTLSConnect(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (session.error != noErr)
        return;
    const Boolean verify = GetPrefBoolean(session.url, kVerifyKey);
    // The handshake takes any certificate, so that one that does not verify
    // can be shown to the user; nothing is sent before it is settled.
    SetSessionError(session, ControlConnectionStartTLS(ftp.control, false));
    if (session.error != noErr)
        return;
    RepeatTLSStep(ftp, ControlConnectionHandshake);
    if (session.error != noErr)
        return;
    // The check needs the certificate from the finished handshake. A failed check is not yet an
    // error: it goes with the facts and the host's verify setting to SettleServerCertificate,
    // whose answer becomes the session's error and so decides whether the script goes on.
    const HostCheckResult check = ControlConnectionVerifyHost(ftp.control);
    if (check != kHostCheckPassed)
        DebugLogLine("Certificate error " + std::to_string(check));
    // A server that cannot prove its name must not receive the login unless
    // the user trusted its certificate; the user is told why.
    SSLCertificateFacts facts;
    ControlConnectionCertificateFacts(ftp.control, facts);
    SetSessionError(
        session, SettleServerCertificate(ftp.control->host.Str(), ftp.control->port, check, facts, verify));
}

void LoginTLSDisconnect(FTPSession& ftp) {
    if (ftp.session->error == noErr)
        RepeatTLSStep(ftp, ControlConnectionStopTLS);
}

void LoginGetNewPassword(LoginScriptRun& run) {
    ProtocolSession& session = *run.ftp->session;
    String255 password;
    // Asks at once, without trying the stored password or the keychain as a PASS reference would.
    // The new password is used by the next send line that refers to PASS.
    if (!AskFTPPassword(session.hostName, session.loginUser, password)) {
        SetSessionError(session, UnansweredQuestionStatus());
        run.lastReply = 500;
        return;
    }
    if (UsableAnswer(session, password))
        RememberPassword(session, password);
}

// Passes over the branch that does not run: to the matching else (the
// lines after it run) or endif.
void SkipLoginScriptBranch(LoginScriptRun& run, TextBuffer& buffer) {
    ProtocolSession& session = *run.ftp->session;
    // Starts at 1 for the if whose branch is being passed over. With "if A, if B, else, endif,
    // else" and A false, the inner if raises the depth to 2, its else is ignored, its endif brings
    // the depth back to 1, and the outer else ends the skipping. Started from an else, the same
    // count leads to the matching endif.
    SInt32 depth = 1;
    String255 raw;
    while (session.error == noErr && TextBufferReadLineString(buffer, raw)) {
        DebugLine(run, "SKIP:", raw);
        String255 line(TrimWhitespace(raw));
        switch (ClassifyLoginScriptLine(line)) {
        case kLoginScriptIf:
            ++depth;
            break;
        case kLoginScriptElse:
            if (depth == 1)
                return;
            break;
        case kLoginScriptEndif:
            if (--depth == 0)
                return;
            break;
        default:
            break;
        }
    }
}

// Replaces every reference of the send text by its value; a value is never
// scanned again, so a "%" inside it stays as it is.
void ExpandReferences(LoginScriptRun& run, SafeString& text) {
    std::string result(text.View());
    size_t at = 0;
    for (;;) {
        size_t open = result.find('%', at);
        if (open == std::string::npos)
            break;
        size_t close = result.find('%', open + 1);
        if (close == std::string::npos)
            break;
        String255 name(std::string_view(result).substr(open + 1, close - open - 1));
        // The length is tested on the original span because String255 cuts a longer one, and what
        // remains could look like a valid name.
        if (close - open - 1 <= 255 && IsLoginScriptReferenceName(name)) {
            String255 value = LoginVariableValue(run, name);
            result.replace(open, close - open + 1, value.View());
            // Continues behind the inserted value. If USER is "a%b", "USER %USER%" has its
            // reference at 5 and becomes "USER a%b"; the search resumes at 8 and does not see the
            // "%" at 6.
            at = open + size_t(value.length);
        } else {
            // Steps over the opening "%" alone, so that the closing one can open the next
            // reference, as ParseLoginScript does in its check.
            at = open + 1;
        }
    }
    text.Assign(std::string_view(result).substr(0, size_t(text.capacity)));
}

void RunSendLine(LoginScriptRun& run, const SafeString& line) {
    FTPSession& ftp = *run.ftp;
    SInt32 phase = 0;
    String2502 text;
    LoginScriptSendParts(line, phase, text);
    ExpandReferences(run, text);
    // A declined password or account question leaves an empty value in the text, and the command
    // must not go out with it.
    if (ftp.session->error != noErr)
        return;
    SendFTPCommandAndWait(ftp, phase, text, String15(""), run.lastReply);
}

void RunExtendedLogin(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    if (!GetPrefBoolean(session.url, kExtendedLoginKey))
        return;
    // Goes on until the user is done or the session has an error. The reply code is not judged
    // here, so after a refused command the window opens again with the session's server message.
    // An answer that is neither done nor a command ends the login as an unanswered question.
    while (session.error == noErr) {
        String2502 command;
        const SInt32 answer = RunExtendedLoginWindow(session.serverMessage, command);
        if (answer == kExtendedLoginDone)
            return;
        if (answer != kExtendedLoginCommand) {
            SetSessionError(session, UnansweredQuestionStatus());
            return;
        }
        SInt32 code = 500;
        SendFTPCommandAndWait(ftp, kFTPPhaseLogin, String15(""), command, code);
    }
}

void SendUploadUmask(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    String255 rule;
    UInt32 mode = 0;
    if (!FindUploadPermissions(kProtocolFTP, session.hostName, session.path, rule) ||
        !ParseOctalPermissionText(rule, mode))
        return;
    // The mask holds the permission bits to take away: mode 0644 gives 0133. The 0777 drops the
    // high bits that the inversion sets.
    const UInt32 mask = ~mode & 0777;
    String255 command;
    ReplaceParameter1(command, GetTable129String(kUmaskCommandString), PermissionsToOctalText(mask));
    SInt32 code = 500;
    SendFTPCommandAndWait(ftp, kFTPPhaseLogin, command, String15(""), code);
}

} // namespace

void SetLoginTLSStepLimit(UInt32 ticks) {
    gTLSStepLimit.store(ticks == 0 ? kLoginTLSStepTicks : ticks);
}

SInt32 GetFTPTLSMode(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    // USETLS and MUSTTLS both get the mode here, so the exception for anonymous logins holds for
    // the two alike.
    if (IsAnonymousUser(session.user) && GetPrefBoolean(session.url, kNotForAnonymousKey))
        return kFTPNoTLS;
    return GetPrefInteger(session.url, kUsesTLSKey);
}

Boolean LastReplyClassIn(const LoginScriptRun& run, const SafeString& text, SInt32 first) {
    const SInt32 replyClass = run.lastReply / 100;
    std::string_view digits = text.View();
    // Turns the 1-based position into an index, which skips the keyword in front of the digits.
    // With reply 331 the class is 3, so "code23" read from position 5 matches at its second digit.
    // A position past the end gives false.
    for (size_t i = first > 0 ? size_t(first - 1) : 0; i < digits.size(); ++i)
        if (IsDigitChar(digits[i]) && digits[i] - '0' == replyClass)
            return true;
    return false;
}

Boolean EvaluateLoginCondition(LoginScriptRun& run, const SafeString& name) {
    FTPSession& ftp = *run.ftp;
    ProtocolSession& session = *ftp.session;
    if (EqualsIgnoringCase(name, "VIAPROXY"))
        return session.viaProxy;
    if (EqualsIgnoringCase(name, "ANONYMOUS"))
        return IsAnonymousUser(session.user);
    if (EqualsIgnoringCase(name, "PROXYHOST"))
        return session.viaProxy && !session.proxyHost.Empty();
    if (EqualsIgnoringCase(name, "PROXYUSER"))
        return session.viaProxy && !session.proxyUser.Empty();
    if (EqualsIgnoringCase(name, "PROXYPASS"))
        return session.viaProxy && !session.proxyPassword.Empty();
    if (EqualsIgnoringCase(name, "PROXYACCT"))
        return false; // no proxy account is ever configured
    if (EqualsIgnoringCase(name, "HOST"))
        return !session.hostName.Empty();
    if (EqualsIgnoringCase(name, "RAWUSER"))
        return !session.user.Empty();
    if (EqualsIgnoringCase(name, "USER"))
        return !session.loginUser.Empty();
    // Testing the condition asks nothing; the question comes when LoginVariableValue fills in the
    // send line.
    if (EqualsIgnoringCase(name, "PASS") || EqualsIgnoringCase(name, "ACCT"))
        return true; // asked for when missing
    if (EqualsIgnoringCase(name, "USETLS"))
        return GetFTPTLSMode(ftp) != kFTPNoTLS;
    if (EqualsIgnoringCase(name, "MUSTTLS"))
        return GetFTPTLSMode(ftp) == kFTPTLSRequired;
    // The setting 3 makes USETLSTRANSFERS true and MUSTTLSTRANSFERS false, while 4 makes both
    // true.
    if (EqualsIgnoringCase(name, "USETLSTRANSFERS"))
        return GetPrefInteger(session.url, kSecuresKey) > 2;
    if (EqualsIgnoringCase(name, "MUSTTLSTRANSFERS"))
        return GetPrefInteger(session.url, kSecuresKey) == 4;
    if (EqualsIgnoringCase(name, "DROPTLS"))
        return IsSecureControlConnection(ftp) && GetPrefInteger(session.url, kSecuresKey) == 1;
    if (IsCodeName(name))
        return LastReplyClassIn(run, name, 5);
    return false;
}

String255 LoginVariableValue(LoginScriptRun& run, const SafeString& name) {
    ProtocolSession& session = *run.ftp->session;
    if (EqualsIgnoringCase(name, "VIAPROXY") || EqualsIgnoringCase(name, "ANONYMOUS") || IsCodeName(name))
        return String255(EvaluateLoginCondition(run, name) ? "1" : "0");
    if (EqualsIgnoringCase(name, "PROXYHOST"))
        return String255(session.proxyHost);
    if (EqualsIgnoringCase(name, "PROXYUSER"))
        return String255(session.proxyUser);
    if (EqualsIgnoringCase(name, "PROXYPASS"))
        return String255(session.proxyPassword);
    if (EqualsIgnoringCase(name, "HOST"))
        return String255(session.hostName);
    if (EqualsIgnoringCase(name, "RAWUSER"))
        return String255(session.user);
    if (EqualsIgnoringCase(name, "USER"))
        return String255(session.loginUser);
    if (EqualsIgnoringCase(name, "PASS")) {
        if (session.loginPassword.Empty()) {
            String255 password;
            Boolean found =
                FindMissingInternetPassword(session.kind, session.hostName, session.loginUser, password);
            // The user is asked only when the lookup finds nothing. Either answer then passes the
            // line-break test before it is remembered, because it will become part of a command
            // line.
            if (!found && !AskFTPPassword(session.hostName, session.loginUser, password)) {
                SetSessionError(session, UnansweredQuestionStatus());
                return String255();
            }
            if (!UsableAnswer(session, password))
                return String255();
            RememberPassword(session, password);
        }
        return String255(session.loginPassword);
    }
    if (EqualsIgnoringCase(name, "ACCT")) {
        String255 account;
        // The account is not stored in the session, so a second %ACCT% reference asks again.
        if (!AskFTPAccount(session.hostName, session.loginUser, account)) {
            SetSessionError(session, UnansweredQuestionStatus());
            return String255();
        }
        if (!UsableAnswer(session, account))
            return String255();
        return account;
    }
    // USETLS, PROXYACCT and the other names that serve purely as conditions have no text, so a
    // reference to them is replaced by nothing.
    return String255();
}

void RunLoginScript(FTPSession& ftp) {
    ProtocolSession& session = *ftp.session;
    // Cleared first, so that a TLSTRANSFERS line from an earlier login on this session does not
    // carry over.
    ftp.tlsTransfers = false;
    // A line break inside a value would end its command early and make the
    // rest a command of its own: such a login sends nothing at all.
    if (HoldsLineBreak(session.loginUser) || HoldsLineBreak(session.loginPassword) ||
        HoldsLineBreak(session.proxyUser) || HoldsLineBreak(session.proxyPassword)) {
        SetSessionError(session, paramErr);
        return;
    }
    LoginScriptRun run;
    run.ftp = &ftp;
    TextBuffer buffer;
    TextBufferInit(buffer, gLoginScriptText, kTextBufferLF);
    String255 raw;
    while (session.error == noErr && TextBufferReadLineString(buffer, raw)) {
        DebugLine(run, "DO:", raw);
        String255 line(TrimWhitespace(raw));
        switch (ClassifyLoginScriptLine(line)) {
        case kLoginScriptIf:
            // A true condition needs no action: the lines that follow run until an else, which
            // skips to the endif. After a false one the loop resumes behind the matching else or
            // endif.
            if (!EvaluateLoginCondition(run, LoginScriptIfCondition(line)))
                SkipLoginScriptBranch(run, buffer);
            break;
        case kLoginScriptElse:
            // The branch before it has just run.
            SkipLoginScriptBranch(run, buffer);
            break;
        case kLoginScriptSend:
            RunSendLine(run, line);
            break;
        case kLoginScriptDebug:
            run.debug = true;
            break;
        case kLoginScriptTLSConnect:
            LoginTLSConnect(ftp);
            break;
        case kLoginScriptTLSDisconnect:
            LoginTLSDisconnect(ftp);
            break;
        case kLoginScriptTLSTransfers:
            ftp.tlsTransfers = true;
            break;
        case kLoginScriptGetNewPassword:
            LoginGetNewPassword(run);
            break;
        case kLoginScriptRequireCode:
            // The whole line is passed, and position 12 is the first character after the 11
            // letters of "requirecode". With "requirecode23" a reply of 530 fails the test and
            // makes the session's error -530. Before a command has been sent the reply counts as
            // 200.
            if (!LastReplyClassIn(run, line, 12))
                SetSessionError(session, -run.lastReply);
            break;
        // An endif reached here closes a branch that has run and needs nothing. Unknown lines are
        // passed over too; it is ParseLoginScript that reports them.
        default:
            break;
        }
    }
    // Comes after the loop because it needs the script's outcome: it tests the session's error, so
    // a failed script opens no window.
    RunExtendedLogin(ftp);
    SendUploadUmask(ftp);
}
