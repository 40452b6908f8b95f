#include "protocols/ssh/SSHPrompts.h"

#include "toolkit/MyAlerts.h"

#include "core/StartupRegistry.h"
#include "model/Keychain.h"
#include "protocols/ssh/SSHLauncher.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

using std::string_view;

Boolean NoSSHPasswordWindow(const SafeString&, const SafeString&, SafeString&) {
    return false;
}
Boolean NoPassphraseWindow(const SafeString&, SafeString&) {
    return false;
}
Boolean NoUnknownWindow(const SafeString&, SafeString&) {
    return false;
}
// The host-key question is an alert, not one of the prompt windows: only the
// first button accepts; an alert that cannot be shown answers cancel, so the
// key is refused.
Boolean NoHostKeyAlert(const SafeString& host, const SafeString& keyType, const SafeString& fingerprint) {
    return ShowAlert(String255("Alerts"), String255("Authenticity cant be established"), host, keyType,
                     fingerprint) == 1;
}

SSHPromptWindows gSSHWindows = {NoSSHPasswordWindow, NoPassphraseWindow, NoUnknownWindow, NoHostKeyAlert, nullptr,
                             nullptr, nullptr};

// Whether the prompt being answered may be put to the user: not for the ssh
// of a request whose sender allows no questions (varnlode-tool -b).
bool gMayAsk = true;

bool StartsWith(string_view text, string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool EndsWith(string_view text, string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool SameHost(string_view a, string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

constexpr string_view kPasswordEnding = "'s password: ";
constexpr string_view kPasswordBeginning = "Password:";

// The login a password prompt names, "user@host" split at its last "@" (a
// user name may hold one, a host name never does).
struct NamedLogin {
    bool named = false;
    std::string user, host;
};

NamedLogin SplitLogin(string_view login) {
    NamedLogin out;
    const size_t at = login.rfind('@');
    if (at == string_view::npos)
        return out;
    out.named = true;
    out.user = login.substr(0, at);
    out.host = login.substr(at + 1);
    return out;
}

// "u@h's password: ", "(u@h) Password: " or "Password:..."; false for any
// other prompt.
bool RecognisePasswordPrompt(string_view prompt, NamedLogin& login) {
    if (EndsWith(prompt, kPasswordEnding)) {
        login = SplitLogin(prompt.substr(0, prompt.size() - kPasswordEnding.size()));
        return true;
    }
    // ssh puts "(user@host) " in front of a server's keyboard-interactive
    // prompt; the server's own text follows.
    if (StartsWith(prompt, "(")) {
        const size_t close = prompt.find(") ");
        if (close != string_view::npos && StartsWith(prompt.substr(close + 2), kPasswordBeginning)) {
            login = SplitLogin(prompt.substr(1, close - 1));
            return true;
        }
    }
    if (StartsWith(prompt, kPasswordBeginning)) {
        login = NamedLogin{};
        return true;
    }
    return false;
}

// Secrets leave no copy in memory that is given back.
void Wipe(SafeString& secret) {
    std::memset(secret.Chars(), 0, size_t(secret.length));
    secret.length = 0;
}

void AssignCutPrompt(SafeString& target, string_view text) {
    target.Assign(text.substr(0, target.capacity));
}

} // namespace

void SetSSHPromptWindows(const SSHPromptWindows& windows) {
    gSSHWindows.askPassword = windows.askPassword ? windows.askPassword : NoSSHPasswordWindow;
    gSSHWindows.askPassphrase = windows.askPassphrase ? windows.askPassphrase : NoPassphraseWindow;
    gSSHWindows.runUnknown = windows.runUnknown ? windows.runUnknown : NoUnknownWindow;
    gSSHWindows.acceptHostKey = windows.acceptHostKey ? windows.acceptHostKey : NoHostKeyAlert;
    gSSHWindows.watchAsker =
        windows.watchAsker != nullptr && windows.endWatch != nullptr ? windows.watchAsker : nullptr;
    gSSHWindows.endWatch = gSSHWindows.watchAsker != nullptr ? windows.endWatch : nullptr;
    gSSHWindows.canShow = windows.canShow;
}

Boolean SSHQuestionsCanBeShown() {
    return gSSHWindows.canShow == nullptr || gSSHWindows.canShow();
}

Boolean AskSSHPassword(const SafeString& host, const SafeString& user, SafeString& password) {
    return gMayAsk && gSSHWindows.askPassword(host, user, password);
}

Boolean AskKeyPassphrase(const SafeString& keyPath, SafeString& passphrase) {
    return gMayAsk && gSSHWindows.askPassphrase(keyPath, passphrase);
}

Boolean RunUnknownPasswordWindow(const SafeString& prompt, SafeString& answer) {
    return gMayAsk && gSSHWindows.runUnknown(prompt, answer);
}

Boolean AnswerPasswordPrompt(const SafeString& prompt, UInt32 sessionID, SafeString& answer,
                             Boolean& answered) {
    answered = false;
    NamedLogin login;
    if (!RecognisePasswordPrompt(prompt.View(), login))
        return false;
    String255 sessionHost, hostName, sessionUser;
    if (!GetSSHSessionLogin(sessionID, sessionHost, hostName, sessionUser) ||
        IsSSHSessionCancelled(sessionID))
        return true;
    // The stored password is the session's own server's: a prompt that names
    // another host (a jump host) or another user, or nobody, gets the dialog.
    const bool ours = login.named && SameHost(login.host, hostName.View()) &&
                      (sessionUser.Empty() || login.user == sessionUser.View());
    String255 host, user, password;
    SInt32 outcome = kSSHPasswordAgain;
    if (ours) {
        outcome = TakeSSHSessionPassword(sessionID, host, user, password);
        if (user.Empty())
            AssignCutPrompt(user, login.user);
        // No password came with the session: the keyring's for this server
        // and user is its password, sent without asking (the user is asked
        // once it is refused). Without one, nothing is sent unasked: an
        // empty password is a failed login in the server's log (and bans
        // follow), so the user is asked at once.
        if (outcome == kSSHPasswordFirst && password.Empty() &&
            LookupKeychainInternetPassword(kKeychainSSH, host, user, password) != noErr)
            outcome = kSSHPasswordAgain;
    } else {
        if (login.named)
            AssignCutPrompt(host, login.host);
        else
            host.Assign(sessionHost);
        user.Assign(sessionUser);
    }
    if (user.Empty() && login.named)
        AssignCutPrompt(user, login.user);
    switch (outcome) {
    case kSSHPasswordFirst:
        answer.Assign(password);
        answered = true;
        break;
    case kSSHPasswordAgain:
        if (AskSSHPassword(host, user, answer))
            answered = true;
        else
            MarkSSHSessionCancelled(sessionID);
        break;
    default:
        break;
    }
    Wipe(password);
    return true;
}

Boolean AnswerPassphrasePrompt(const SafeString& prompt, SafeString& answer, Boolean& answered) {
    answered = false;
    constexpr string_view kBegin = "Enter passphrase for key '", kEnd = "': ";
    const string_view text = prompt.View();
    if (!StartsWith(text, kBegin) || !EndsWith(text, kEnd) || text.size() < kBegin.size() + kEnd.size())
        return false;
    String255 keyPath;
    AssignCutPrompt(keyPath, text.substr(kBegin.size(), text.size() - kBegin.size() - kEnd.size()));
    if (IsKeychainUnlocked() && FindKeychainGenericPassword(keyPath, String255(), answer) == noErr) {
        answered = true;
        return true;
    }
    answered = AskKeyPassphrase(keyPath, answer);
    return true;
}

Boolean ParseHostAuthenticityPrompt(const SafeString& prompt, SafeString& host, SafeString& keyType,
                                    SafeString& fingerprint) {
    constexpr string_view kBegin = "The authenticity of host '";
    // Older ssh asks "(yes/no)? "; newer ones also take a fingerprint and put
    // more lines before the question.
    constexpr string_view kQuestion = "\nAre you sure you want to continue connecting (yes/no";
    string_view text = prompt.View();
    if (!StartsWith(text, kBegin) ||
        !(EndsWith(text, "(yes/no)? ") || EndsWith(text, "(yes/no/[fingerprint])? ")))
        return false;
    const size_t question = text.rfind(kQuestion);
    if (question == string_view::npos || question < kBegin.size())
        return false;
    text = text.substr(kBegin.size(), question - kBegin.size());
    const size_t quote = text.find('\'');
    string_view name = text.substr(0, quote);
    AssignCutPrompt(host, name.substr(0, name.find(' ')));
    string_view rest = quote == string_view::npos ? string_view() : text.substr(quote + 1);
    if (StartsWith(rest, " can't be established.\n"))
        rest.remove_prefix(string_view(" can't be established.\n").size());
    const size_t blank = rest.find(' ');
    AssignCutPrompt(keyType, rest.substr(0, blank));
    rest = blank == string_view::npos ? string_view() : rest.substr(blank + 1);
    if (StartsWith(rest, "key fingerprint is "))
        rest.remove_prefix(string_view("key fingerprint is ").size());
    // The fingerprint's line; what newer ssh says after it is not shown.
    rest = rest.substr(0, rest.find('\n'));
    if (EndsWith(rest, "."))
        rest.remove_suffix(1);
    AssignCutPrompt(fingerprint, rest);
    return true;
}

Boolean AnswerHostAuthenticityPrompt(const SafeString& prompt, SafeString& answer) {
    String255 host, keyType;
    String2502 fingerprint;
    if (!ParseHostAuthenticityPrompt(prompt, host, keyType, fingerprint))
        return false;
    // A key no one can be asked about is refused.
    answer.Assign(gMayAsk && gSSHWindows.acceptHostKey(host, keyType, fingerprint) ? string_view("yes")
                                                                                : string_view("no"));
    return true;
}

void AnswerGenericPrompt(const SafeString& prompt, SafeString& answer, Boolean& answered) {
    answered = RunUnknownPasswordWindow(prompt, answer);
}

OSErr HandleSSHPasswordEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    String2502 prompt;
    Size size = 0;
    DescType type = 0;
    if (AEGetParamPtr(event, keyDirectObject, typeUTF8Text, &type, prompt.Chars(), Size(prompt.capacity),
                      &size) != noErr)
        return noErr;
    prompt.length = SInt32(size < Size(prompt.capacity) ? size : Size(prompt.capacity));
    UInt32 sessionID = 0;
    if (AEGetParamPtr(event, kSSHSessionIDParam, typeUInt32, &type, &sessionID, sizeof sessionID, &size) !=
        noErr)
        return noErr;
    // Only the session's own ssh and what it started may ask.
    SInt32 sender = 0;
    if (AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, &type, &sender, sizeof sender,
                          &size) != noErr ||
        !IsSSHSessionDescendant(sessionID, sender))
        return noErr;

    String255 answer;
    Boolean answered = false;
    // However long the user takes, the session's wait for its server is not
    // timed out meanwhile; the question lasts as long as its asker.
    MarkSSHSessionAsking(sessionID, true);
    void* watch = gSSHWindows.watchAsker != nullptr ? gSSHWindows.watchAsker(sender) : nullptr;
    const bool outerMayAsk = gMayAsk;
    gMayAsk = SSHSessionMayAsk(sessionID);
    if (!AnswerPasswordPrompt(prompt, sessionID, answer, answered) &&
        !AnswerPassphrasePrompt(prompt, answer, answered)) {
        if (AnswerHostAuthenticityPrompt(prompt, answer)) {
            answered = true;
            // A key not accepted ends the connection: the session says why
            // (refused by the user, or nobody could be asked).
            if (answer.View() != "yes")
                MarkSSHSessionCancelled(sessionID);
        } else
            AnswerGenericPrompt(prompt, answer, answered);
    }
    const Boolean gone = watch != nullptr && gSSHWindows.endWatch(watch);
    gMayAsk = outerMayAsk;
    MarkSSHSessionAsking(sessionID, false);
    if (gone) {
        // Whatever was typed can reach nobody: the user hears why the
        // question went.
        answered = false;
        std::string_view first = prompt.View().substr(0, prompt.View().find('\n'));
        while (!first.empty() && (first.back() == ' ' || first.back() == '\r'))
            first.remove_suffix(1);
        String255 shown;
        AssignCutPrompt(shown, first);
        ShowAlert(String255("Alerts"), String255("SSH Question Closed"), shown, String255(), String255());
    }
    if (answered && reply)
        AEPutParamPtr(reply, keyDirectObject, typeUTF8Text, answer.Chars(), answer.length);
    Wipe(answer);
    return noErr;
}

OSStatus InstallSSHPasswordHandler(SInt32& moduleCode) {
    moduleCode = kSSHPromptModuleCode;
    return AEInstallEventHandler(kSSHPromptEventClass, kSSHPromptEventID, HandleSSHPasswordEvent, nullptr,
                                 false);
}

void RegisterSSHPromptStartup() {
    RegisterSSHLauncherStartup();
    RegisterStartupShutdown(InstallSSHPasswordHandler, nullptr);
}
