// Varnlode: the program's entry. The URLs and files of the command line go
// to the program that already runs for this user when there is one;
// otherwise this process becomes that program.
#include "LaunchArguments.h"
#include "MainProgram.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include "HIToolbox/MacWindows.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: Varnlode [URL | FILE]...\n"
    "       Varnlode --droplet URL FILE...\n"
    "       Varnlode --service NAME ITEM...\n"
    "Browses servers and local folders and moves files between them. One Varnlode\n"
    "runs for a user: a later start hands its URLs and files to the running one.\n"
    "Options:\n"
    "--droplet URL FILE...     Send the files and folders to the folder URL names.\n"
    "--service NAME ITEM...    Run the file manager's service NAME (uploadFileService,\n"
    "                          mirrorIgnoreService, mirrorIncludeService, getURLService).\n"
    "-h, --help                Print this text.\n"
    "--version                 Print the version.\n";

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Asked for its usage or version, the program says it and ends, without
    // looking for the running one.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--version") {
        std::printf("Varnlode %s\n", VARNLODE_VERSION);
        return 0;
    }
    // A termination signal from here on is a quit request, also one that
    // comes while the program is starting.
    InstallTerminationSignals();
    const LaunchArguments launch = ReadLaunchArguments(arguments);
    for (const std::string& refused : launch.refused)
        std::fprintf(stderr, "Varnlode: %s\n", refused.c_str());
    if (!TakeInstanceLock()) {
        // Another start of the program holds the lock: it takes over what
        // was asked here.
        std::string message;
        switch (HandOffToRunningInstance(launch, 5.0, message)) {
        case HandOff::kHandedOver:
            return launch.refused.empty() ? 0 : 1;
        case HandOff::kBecomeFirst:
            break;
        case HandOff::kTimedOut:
        case HandOff::kFailed:
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
    }
    // Without a display the program says so once and runs its Apple Event
    // and transfer work without windows.
    WindowsAvailable();
    return MainProgramBody(launch);
}
