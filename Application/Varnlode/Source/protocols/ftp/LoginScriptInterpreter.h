// Runs the login script (LoginScript.h) against an FTP session whose
// greeting has been read: variables become the session's host, user,
// password, account and proxy data, send lines go through the command layer,
// TLS is switched on and off on the command connection, and the user is
// asked for what the session lacks. After the script come the extended login
// (when the host asks for it) and the umask command of the upload-permission
// rules.
//
// The outcome is the session's error: 0 when logged in. A user, password or
// account holding CR, LF or NUL ends the login with nothing of it sent; a
// refused TLS step or a certificate that does not verify (when the host asks
// for verification) ends it before the user name is sent. Passwords never
// reach the transcript: PASS and ACCT arguments are masked there.
//
// Everything runs on the session's cooperative thread; questions run their
// windows on the main thread meanwhile.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/ftp/FTPControl.h"

// TLS modes of the command connection ("FTPUsesTLS").
enum : SInt32 { kFTPNoTLS = 1, kFTPTLSWhenOffered = 2, kFTPTLSRequired = 3 };

// The longest a TLS handshake or shutdown of the login may take, in ticks.
inline constexpr UInt32 kLoginTLSStepTicks = 3600;
// For tests: another limit (0 restores the normal one).
void SetLoginTLSStepLimit(UInt32 ticks);

// One run of the script: the interpreter's state.
struct LoginScriptRun {
    FTPSession* ftp = nullptr;
    SInt32 lastReply = 200; // of the last command sent
    Boolean debug = false;
};

void RunLoginScript(FTPSession& ftp);

// The session's TLS mode: "FTPUsesTLS" of its URL, 1 for an anonymous login
// when "FTPTLSNotForAnonymous" is on.
SInt32 GetFTPTLSMode(FTPSession& ftp);
// Whether the class of the last reply is one of the digits of `text` from
// the 1-based `first` position on.
Boolean LastReplyClassIn(const LoginScriptRun& run, const SafeString& text, SInt32 first);
Boolean EvaluateLoginCondition(LoginScriptRun& run, const SafeString& name);
// The text of a variable reference, cut to 255 characters; may ask the user
// (PASS when the session has none and the keychain neither, ACCT always).
String255 LoginVariableValue(LoginScriptRun& run, const SafeString& name);
