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

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
