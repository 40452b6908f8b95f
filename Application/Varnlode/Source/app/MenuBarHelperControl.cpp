#include "app/MenuBarHelperControl.h"

#include "CarbonCore/Processes.h"
#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/MacWindows.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LoginItems.h"
#include "app/ApplicationUtilities.h"
#include "app/TemporaryFiles.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

ProcessSerialNumber gHelper{0, kNoProcess};

const char* const kShowMenuKey = "ShowVarnlodeMenu";
const char* const kHelperEntryName = "com.tamvoro.varnlode.helper";

// The name of a path's last component.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the process runs the very file at the path: a helper of another
// copy runs another file, and one replaced on disk since it started (an
// older or newer version) runs a file that is no longer there.
bool RunsFile(SInt32 pid, const std::string& path) {
    struct stat running, onDisk;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return stat(exe.c_str(), &running) == 0 && stat(path.c_str(), &onDisk) == 0 &&
           running.st_dev == onDisk.st_dev && running.st_ino == onDisk.st_ino;
}

void NoStatus(FSFileOperationRef, const FSRef*, FSFileOperationStage, OSStatus, CFDictionaryRef, void*) {}

} // namespace

std::string HelperProgramPath() {
    std::string path = BundleProgramPath(CFSTR("VarnlodeHelper"));
    return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

Boolean FindRunningHelper(ProcessSerialNumber& psn) {
    psn = {0, kNoProcess};
    const std::string helper = HelperProgramPath();
    Boolean found = false;
    for (const auto& [pid, identity] : DeclaredProcessIdentities()) {
        if (identity.bundleIdentifier != kHelperBundleIdentifier)
            continue;
        ProcessSerialNumber process{};
        if (GetProcessForPID(pid, &process) != noErr)
            continue;
        if (!found && !helper.empty() && RunsFile(pid, helper)) {
            psn = process;
            found = true;
        } else {
            SendQuitEvent(process);
        }
    }
    return found;
}

void LaunchHelper(ProcessSerialNumber& psn) {
    psn = {0, kNoProcess};
    const std::string helper = HelperProgramPath();
    if (helper.empty())
        return;
    SInt32 pid = 0;
    if (SpawnDetached({helper}, &pid) == noErr)
        GetProcessForPID(pid, &psn);
}

void QuitHelpers() {
    for (const auto& [pid, identity] : DeclaredProcessIdentities()) {
        ProcessSerialNumber process{};
        if (identity.bundleIdentifier == kHelperBundleIdentifier && GetProcessForPID(pid, &process) == noErr)
            SendQuitEvent(process);
    }
}

void AddHelperLoginItem() {
    const std::string helper = HelperProgramPath();
    if (!helper.empty())
        AddSessionLoginItem(kHelperEntryName, kHelperProgramName, helper);
}

void RemoveHelperLoginItems() {
    for (const LoginItem& item : CopySessionLoginItems())
        if (LastComponent(item.programPath) == kHelperProgramName)
            RemoveSessionLoginItem(item);
}

void UpdateHelper() {
    const Boolean show = GetShowMenuPreference();
    // Without a display there is no tray to show a helper in: a program
    // running headless starts none and leaves the session's autostart
    // entries to the sessions that have a desktop.
    if (show && !WindowsAvailable())
        return;
    RemoveHelperLoginItems();
    if (!show) {
        QuitHelpers();
        gHelper = {0, kNoProcess};
        return;
    }
    if (!FindRunningHelper(gHelper))
        LaunchHelper(gHelper);
    AddHelperLoginItem();
}

void SetShowMenuPreference(Boolean show) {
    SetPrefBoolean(String255("DEFAULT"), String255(kShowMenuKey), show);
    UpdateHelper();
}

Boolean GetShowMenuPreference() {
    return GetPrefBoolean(String255("DEFAULT"), String255(kShowMenuKey));
}

void InstallFileConverter(CFURLRef item, Boolean overwrite) {
    InstallItemIntoSupportFolder(item, 'Cnvt', overwrite, String255("Install File Converter"), NoStatus);
}

OSStatus HelperStartup(SInt32&) {
    UpdateHelper();
    return noErr;
}

void RegisterHelperStartup() {
    RegisterStartupShutdown(HelperStartup, [] {});
}
