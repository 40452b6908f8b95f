#pragma once
// Scaffolding for tests on a real X server with a window manager, as a
// desktop user meets the program: the test program runs itself again inside
// a private session bus (dbus-run-session) with its own Xvfb display (a free
// number, chosen by Xvfb) and openbox on it. Qt then talks to that display
// (QT_QPA_PLATFORM=xcb) and to the accessibility bus the session starts on
// demand (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), and xdotool, xclip, xmodmap,
// xprop, xwininfo and AT-SPI clients act on it from outside. The display and the window manager
// end with the test program.

#include "TestSupport/RerunSelf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vltest {

// The programs the session needs; empty when all are there.
inline std::string MissingDesktopTools() {
    std::string missing;
    for (const char* tool :
         {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xclip", "xmodmap", "dbus-run-session"}) {
        std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}

// Call before any test runs (from a static initializer). Outside the session
// it replaces the program by the session and does not return; inside it
// returns at once. When a tool is missing it returns too, and InDesktopSession
// answers false (the tests skip with the reason).
inline void EnterDesktopSession() {
    if (std::getenv("VARNLODE_DESKTOP_SESSION") != nullptr || !MissingDesktopTools().empty())
        return;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    // Nothing draws with OpenGL: without it neither the X server nor any Qt
    // program on it loads the software renderer (an LLVM compiler of over a
    // hundred megabytes, linked afresh by every process that loads it).
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORMTHEME");
    // A desktop runs in a UTF-8 locale, whatever the caller's: xdotool reads
    // the text it types through it.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The keyboard does not repeat: on a busy machine xdotool's release of a
    // key may come late enough for the server to repeat the key, and a
    // Ctrl+W pressed once closes a second tab, or the window.
    // Xvfb names the display it took through a pipe; openbox is up once it
    // has set its check window on the root, which xprop reports as it
    // happens (after all the root's properties as they stand).
    const char* script = R"(
dir=$(mktemp -d) || exit 97
mkfifo "$dir/display" "$dir/root" || exit 97
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -extension GLX -r 9>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
read -r n < "$dir/display"
if [ -z "$n" ]; then cat "$dir/xvfb.log" >&2; kill $xvfb 2>/dev/null; rm -rf "$dir"; exit 97; fi
export DISPLAY=":$n"
xprop -root -spy >"$dir/root" 2>/dev/null &
spy=$!
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
timeout 30 grep -q -m 1 '^_NET_SUPPORTING_WM_CHECK(WINDOW)' <"$dir/root"
kill $spy 2>/dev/null
wait $spy 2>/dev/null
"$0" "$@"
status=$?
kill $wm $xvfb 2>/dev/null
wait $wm $xvfb 2>/dev/null
rm -rf "$dir"
exit $status
)";
    RerunSelfUnder({"dbus-run-session", "--", "sh", "-c", script}, "VARNLODE_DESKTOP_SESSION");
}

inline bool InDesktopSession() {
    return std::getenv("VARNLODE_DESKTOP_SESSION") != nullptr && std::getenv("DISPLAY") != nullptr;
}

// Runs a shell command and gives its standard output and exit status, while
// `pump` runs between reads (the program's own event loop: a tool such as
// xclip or an AT-SPI client waits for the program to answer it). A command
// still running after `seconds` is killed (status -1).
inline std::string RunToolPumping(const std::string& command, const std::function<void()>& pump,
                                  int* status = nullptr, double seconds = 20) {
    int out[2];
    std::string text;
    if (status != nullptr)
        *status = -1;
    if (pipe2(out, O_CLOEXEC) != 0)
        return text;
    // Spawned, not forked: a fork copies the test program's page tables and
    // makes its every later write to memory fault once, which costs more
    // processor time than the tool itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return text;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool open = true;
    while (open) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buffer[4096];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, size_t(n));
            else
                open = false;
        }
        if (pump)
            pump();
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            open = false;
        }
    }
    close(out[0]);
    // The tool may outlive its output a little: woken by its end (its
    // pidfd), the program answering it meanwhile.
    const int ended = int(syscall(SYS_pidfd_open, pid, 0));
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (pump)
            pump();
        if (std::chrono::steady_clock::now() > deadline)
            kill(pid, SIGKILL);
        pollfd p{ended, POLLIN, 0};
        if (ended < 0 || poll(&p, 1, 10) < 0)
            usleep(2000);
    }
    if (ended >= 0)
        close(ended);
    if (status != nullptr && WIFEXITED(raw))
        *status = WEXITSTATUS(raw);
    return text;
}

} // namespace vltest
