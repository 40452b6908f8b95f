#pragma once
// Scaffolding for tests of the keychain: the test program runs itself again
// inside a private session bus (dbus-run-session) with gnome-keyring-daemon
// started on a new keyring unlocked with a throw-away password, so that
// nothing reaches the desktop's real keyring. The daemon ends with the bus.

#include "TestSupport/RerunSelf.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vltest {

// Call before any test runs (from a static initializer). Outside the session
// it replaces the program by the session and does not return; inside it
// returns at once. The keyring files live under XDG_DATA_HOME, which the
// test environment points into the test's own home; they are removed first
// so that every run starts from an empty keyring.
inline void EnterKeyringSession() {
    if (std::getenv("VARNLODE_KEYRING_SESSION") != nullptr)
        return;
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(data) / "keyrings", ec);
    }
    RerunSelfUnder({"dbus-run-session", "--", "sh", "-c",
                    "printf keyring-test | gnome-keyring-daemon --unlock "
                    "--components=secrets >/dev/null && exec \"$0\" \"$@\""},
                   "VARNLODE_KEYRING_SESSION");
}

// Runs a shell command in the session and gives its standard output; the
// exit status in `status`.
inline std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = pclose(p);
    return out;
}

} // namespace vltest
