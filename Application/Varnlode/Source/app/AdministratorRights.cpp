/*
 * Asks polkit whether this process may use a named right, by running its command-line tools and
 * reading their exit statuses. AuthorizationStartup stores the tools' paths, and an empty path
 * means the tool is not there. Both public requests check the name first, then go through RunTool,
 * which blocks until the tool ends.
 */
#include "app/AdministratorRights.h"

#include "core/MyChildProcesses.h"
#include "core/StartupRegistry.h"

#include <unistd.h>

#include <string>

namespace {

// polkit's tools, found at start-up; empty when the system has none.
std::string gPkcheck, gPkaction;

std::string FindTool(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        // Only a path this process may execute counts, and /usr/bin is tried first.
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Runs the tool with the arguments and waits: its exit status, -1 when it
// could not be run or did not exit.
int RunTool(const std::string& tool, std::initializer_list<std::string> arguments) {
    ArgumentList list = nullptr;
    OSStatus err = NewArgumentList(list);
    // After the first failed append the others are skipped and the launch too, but the list is
    // still disposed of below.
    for (const std::string& argument : arguments)
        if (err == noErr)
            err = AppendCStringArgument(list, argument.c_str());
    SInt32 pid = -1;
    if (err == noErr)
        err = LaunchProcess(String255(tool), list, nullptr, pid, nullptr, nullptr, nullptr);
    DisposeArgumentList(list);
    SInt32 status = 0;
    // A tool ended by a signal gives -1 as well, so it can't pass for exit status 0.
    if (err != noErr || WaitForProcess(pid, status) != noErr || !IsExitedStatus(status))
        return -1;
    return ExitStatusOf(status);
}

bool RightDefined(const std::string& name) {
    return !gPkaction.empty() && RunTool(gPkaction, {"--action-id", name}) == 0;
}

} // namespace

Boolean IsValidRightName(const SafeString& name) {
    if (name.length == 0 || name.length > 255)
        return false;
    const std::string_view text = name.View();
    // A leading "-" would let the tool read the name as an option.
    if (text.front() == '.' || text.front() == '-')
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

OSStatus AcquireRight(const SafeString& name, Boolean tolerateUndefined) {
    if (!IsValidRightName(name))
        return paramErr;
    if (gPkcheck.empty())
        return tolerateUndefined ? OSStatus(noErr) : OSStatus(errAuthorizationDenied);
    const std::string action(name.View());
    // The user may be asked for a password here, so the call can last as long as the dialog does.
    const int result = RunTool(
        gPkcheck, {"--action-id", action, "--process", std::to_string(getpid()), "--allow-user-interaction"});
    if (result == 0)
        return noErr;
    // Asked only after a refusal: a right that pkaction does find stays refused even for a
    // tolerant caller.
    if (tolerateUndefined && !gPkaction.empty() && !RightDefined(action))
        return noErr;
    // 3: the user dismissed the password dialog.
    return result == 3 ? OSStatus(errAuthorizationCanceled) : OSStatus(errAuthorizationDenied);
}

OSStatus EnsureRightDefined(const SafeString& name) {
    if (!IsValidRightName(name))
        return paramErr;
    return RightDefined(std::string(name.View())) ? OSStatus(noErr) : OSStatus(errAuthorizationDenied);
}

OSStatus AuthorizationStartup(SInt32& component) {
    component = kAuthorizationModule;
    gPkcheck = FindTool("pkcheck");
    gPkaction = FindTool("pkaction");
    return noErr;
}

// With both paths empty, later requests are answered as if polkit were not installed.
void AuthorizationShutdown() {
    gPkcheck.clear();
    gPkaction.clear();
}

void RegisterAuthorizationStartup() {
    RegisterStartupShutdown(AuthorizationStartup, AuthorizationShutdown);
}
