#pragma once
// Scaffolding for tests of the keychain: the test program runs itself again
// inside a private session bus (dbus-run-session) with gnome-keyring-daemon
// started on a new keyring unlocked with a throw-away password, so that
// nothing reaches the desktop's real keyring. The daemon ends with the bus.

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
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || args.empty())
        return;
    setenv("VARNLODE_KEYRING_SESSION", "1", 1);
    std::vector<std::string> argv = {"dbus-run-session",
                                     "--",
                                     "sh",
                                     "-c",
                                     "printf keyring-test | gnome-keyring-daemon --unlock "
                                     "--components=secrets >/dev/null && exec \"$0\" \"$@\"",
                                     self};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::fflush(nullptr);
    execvp("dbus-run-session", cargv.data());
    std::perror("dbus-run-session");
    std::_Exit(127);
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
