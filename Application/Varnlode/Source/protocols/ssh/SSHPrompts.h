// Answering ssh's prompts. ssh runs the askpass program quillpass for every
// question it has (a password, a key passphrase, an unknown host key, any
// other); quillpass forwards the prompt with the session id in an Apple Event
// 'SSHh' 'pass' and prints the answer it gets back. The handler here finds
// the session (SSHLauncher.h), decides what kind of prompt it is by its text
// and answers from the session's stored password, the keychain, or the user.
//
// Answers go only to a sender that descends from the session's own running
// ssh, so another process of the user that learns an id gets nothing. The
// stored password answers only a prompt that names the session's user and
// host ("u@h's password: ", "(u@h) Password: "); a jump host's prompt, or
// one that names nobody, brings the password dialog.
//
// The dialogs and the host-key alert are reached through procedures the
// windows install; until they are installed every dialog answers that no
// window was made (false), which the handler treats as a cancel. A question
// whose asker ends while it is open (ssh stopped or timed out) closes, and
// an alert says why.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "macbinary/SafeString.h"

enum : AEEventClass { kSSHPromptEventClass = 'SSHh' };
enum : AEEventID { kSSHPromptEventID = 'pass' };
enum : AEKeyword { kSSHSessionIDParam = 'Vuid' };

// The handler's component number in the start-up error report.
inline constexpr SInt32 kSSHPromptModuleCode = -92;

// The most prompt text used, and the longest answer sent.
inline constexpr size_t kMaxSSHPromptBytes = 2502;
inline constexpr size_t kMaxSSHAnswerBytes = 255;

// What the windows offer. Each answers whether the user answered (false for
// a cancel, and for a window that could not be made).
struct SSHPromptWindows {
    // The password of the user at the server (host may carry ":port").
    Boolean (*askPassword)(const SafeString& host, const SafeString& user, SafeString& password);
    // The passphrase of the private key at the path.
    Boolean (*askPassphrase)(const SafeString& keyPath, SafeString& passphrase);
    // Any other question, its text shown as the message.
    Boolean (*runUnknown)(const SafeString& prompt, SafeString& answer);
    // The alert on a host key ssh does not know: true for its first button.
    Boolean (*acceptHostKey)(const SafeString& host, const SafeString& keyType,
                             const SafeString& fingerprint);
    // While a question is open for a process (the askpass program ssh ran,
    // which waits as long as the question is open): a watch of the process
    // that closes the question, as its Cancel would, once the process has
    // ended; nil when none can be kept. endWatch ends it and tells whether
    // the process ended meanwhile.
    void* (*watchAsker)(SInt32 pid) = nullptr;
    Boolean (*endWatch)(void* watch) = nullptr;
    // Whether a question can be shown at all (false without a display);
    // nil: it is taken that it can.
    Boolean (*canShow)() = nullptr;
};

// Installs the procedures; a nil one falls back to "no window made".
void SetSSHPromptWindows(const SSHPromptWindows& windows);

// Whether the installed windows can show a question at all: a question
// that went unanswered for want of a display is no cancel of the user's.
Boolean SSHQuestionsCanBeShown();

Boolean AskSSHPassword(const SafeString& host, const SafeString& user, SafeString& password);
Boolean AskKeyPassphrase(const SafeString& keyPath, SafeString& passphrase);
Boolean RunUnknownPasswordWindow(const SafeString& prompt, SafeString& answer);

// The answerers, tried in this order; the first that recognises the prompt
// decides. `answered` tells whether `answer` holds an answer.
Boolean AnswerPasswordPrompt(const SafeString& prompt, UInt32 sessionID, SafeString& answer,
                             Boolean& answered);
Boolean AnswerPassphrasePrompt(const SafeString& prompt, SafeString& answer, Boolean& answered);
// Recognised prompts are always answered, "yes" or "no".
Boolean AnswerHostAuthenticityPrompt(const SafeString& prompt, SafeString& answer);
void AnswerGenericPrompt(const SafeString& prompt, SafeString& answer, Boolean& answered);

// Splits a host-key question into the host (without what followed its first
// blank), the key type and the fingerprint; false when it is none.
Boolean ParseHostAuthenticityPrompt(const SafeString& prompt, SafeString& host, SafeString& keyType,
                                    SafeString& fingerprint);

// The Apple Event handler: always 0; the reply gets '----' (UTF-8 text) only
// when there is an answer.
OSErr HandleSSHPasswordEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// Installs the handler (a start-up procedure), and registers it.
OSStatus InstallSSHPasswordHandler(SInt32& moduleCode);
void RegisterSSHPromptStartup();
