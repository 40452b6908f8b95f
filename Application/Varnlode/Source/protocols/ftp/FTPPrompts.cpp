/*
 * Routes the login's questions to replaceable window procedures held in one table. The table
 * starts out filled with procedures that decline, and installing swaps each nil for one of them,
 * so a call never goes through a nil pointer. Questions reach the table only when the current
 * thread may ask the user.
 */
#include "protocols/ftp/FTPPrompts.h"

#include "protocols/engine/SessionServices.h"

namespace {

Boolean NoPasswordWindow(const SafeString&, const SafeString&, SafeString&) {
    return false;
}

SInt32 NoExtendedLoginWindow(const SafeString&, SafeString& command) {
    // Emptied so that a cancel leaves no earlier command behind for the caller.
    command.Assign(std::string_view());
    return kExtendedLoginCancelled;
}

FTPPromptWindows gWindows = {NoPasswordWindow, NoPasswordWindow, NoExtendedLoginWindow};

} // namespace

void SetFTPPromptWindows(const FTPPromptWindows& windows) {
    gWindows.askPassword = windows.askPassword ? windows.askPassword : NoPasswordWindow;
    gWindows.askAccount = windows.askAccount ? windows.askAccount : NoPasswordWindow;
    gWindows.runExtendedLogin = windows.runExtendedLogin ? windows.runExtendedLogin : NoExtendedLoginWindow;
}

Boolean AskFTPPassword(const SafeString& host, const SafeString& user, SafeString& password) {
    // Where asking is not allowed, && stops before the window and password stays as passed in.
    return CurrentThreadMayAskUser() && gWindows.askPassword(host, user, password);
}

Boolean AskFTPAccount(const SafeString& host, const SafeString& user, SafeString& account) {
    return CurrentThreadMayAskUser() && gWindows.askAccount(host, user, account);
}

SInt32 RunExtendedLoginWindow(const SafeString& lastReply, SafeString& command) {
    if (!CurrentThreadMayAskUser())
        return NoExtendedLoginWindow(lastReply, command);
    return gWindows.runExtendedLogin(lastReply, command);
}
