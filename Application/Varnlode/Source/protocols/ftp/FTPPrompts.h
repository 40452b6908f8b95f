// The questions an FTP login asks the user: the server password, the FTP
// account, and the extended login (one more command typed by hand). Each runs
// a modal window on the main thread while the session's thread waits.
//
// The windows are reached through procedures the prompt windows install, as
// the ssh prompts are (SSHPrompts.h); until they are installed every question
// answers that no window was made, which the login treats as a cancel.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

// What the extended-login window answers.
enum : SInt32 { kExtendedLoginCommand = 0, kExtendedLoginDone = 1, kExtendedLoginCancelled = 2 };

struct FTPPromptWindows {
    // The password (message 9 of table 129) or account (message 10) of the
    // user at the host; true when the user answered.
    Boolean (*askPassword)(const SafeString& host, const SafeString& user, SafeString& password);
    Boolean (*askAccount)(const SafeString& host, const SafeString& user, SafeString& account);
    // The window with the server's last reply; a typed command (a leading
    // "quote " removed) and kExtendedLoginCommand, or done, or cancelled.
    SInt32 (*runExtendedLogin)(const SafeString& lastReply, SafeString& command);
};

// Installs the procedures; a nil one falls back to "no window made".
void SetFTPPromptWindows(const FTPPromptWindows& windows);

Boolean AskFTPPassword(const SafeString& host, const SafeString& user, SafeString& password);
Boolean AskFTPAccount(const SafeString& host, const SafeString& user, SafeString& account);
SInt32 RunExtendedLoginWindow(const SafeString& lastReply, SafeString& command);
