#pragma once
// Scaffolding for the tests of the built programs as a user meets them:
// Varnlode and varnlode-tool run from the build, in the test's private home,
// without a display (the scripted route), each one's output kept in a file
// of its own. Waits end when the process ends (its pidfd) or at a limit.

#include "CarbonCore/Processes.h"
#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace programtest {

using Clock = std::chrono::steady_clock;

struct Outcome {
    int status = -1; // the exit status; -1 when it ended by a signal or not at all
    int signal = 0;  // the signal that ended it
    bool ended = false;
    std::string out, err;
    double seconds = 0;
};

// The programs run without a display, as on a server or in CI.
inline void LeaveNoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
}

inline std::string OutputFolder() {
    static const std::string folder = vltest::MakeTempFolder("program-output");
    return folder;
}

// Waits for any process to end: true when it did within the limit.
inline bool WaitForEnd(pid_t pid, double seconds) {
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true; // gone already
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, int(seconds * 1000));
    close(fd);
    return n > 0;
}

// Waits until what `read` returns holds the part (the program writes its
// transcript every half second): false at the limit.
template <class F> bool Eventually(F read, const std::string& part, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (read().find(part) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Started {
    pid_t pid = -1;
    std::string out, err; // the files of its output
};

// Starts the program with its arguments, its output in files; the current
// environment with `more` ("NAME=value") added.
inline Started Start(const std::vector<std::string>& args, const std::vector<std::string>& more = {}) {
    static int serial = 0;
    Started s;
    const std::string stem = OutputFolder() + "/" + std::to_string(++serial);
    s.out = stem + ".out";
    s.err = stem + ".err";
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        for (const std::string& assignment : more)
            putenv(const_cast<char*>(assignment.c_str()));
        const int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return s;
}

// Waits for a started child; after the limit it is killed (and the outcome
// says it did not end).
inline Outcome Finish(const Started& s, double limit = 120) {
    Outcome o;
    const auto begun = Clock::now();
    o.ended = WaitForEnd(s.pid, limit);
    if (!o.ended)
        kill(s.pid, SIGKILL);
    int raw = 0;
    waitpid(s.pid, &raw, 0);
    o.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (WIFEXITED(raw))
        o.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        o.signal = WTERMSIG(raw);
    o.out = vltest::ReadWholeFile(s.out);
    o.err = vltest::ReadWholeFile(s.err);
    return o;
}

inline Outcome Run(const std::vector<std::string>& args, double limit = 120,
                   const std::vector<std::string>& more = {}) {
    const auto begun = Clock::now();
    Outcome o = Finish(Start(args, more), limit);
    o.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    return o;
}

inline std::string Program() {
    return vltest::BuildProgramPath("Varnlode");
}
inline std::string Tool() {
    return vltest::BuildProgramPath("varnlode-tool");
}

// The pid of the running Varnlode of this user, 0 when none declared itself
// within the limit.
inline SInt32 WaitForProgram(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        for (const auto& [pid, identity] : DeclaredProcessIdentities())
            if (identity.type == 'APPL' && identity.signature == 'Varn')
                return pid;
        if (Clock::now() >= deadline)
            return 0;
        // The program declares itself as it starts; looked at again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Asks the running program to quit and waits for it to end.
inline bool StopProgram(SInt32 pid, double seconds = 60) {
    if (pid <= 0)
        return true;
    kill(pid, SIGTERM);
    if (WaitForEnd(pid, seconds))
        return true;
    kill(pid, SIGKILL);
    WaitForEnd(pid, 5);
    return false;
}

// A shell command's standard output, its exit status in `status`. The
// command is ended after `seconds` (status 124, and a line on the standard
// error that names it): an outside program that hangs (an AT-SPI call to a
// program that stopped answering) fails the step that ran it, well before
// the test's own limit ends the whole test with nothing said.
inline std::string Shell(const std::string& command, int& status, double seconds = 120) {
    std::string out;
    const std::string bounded = "timeout -k 5 " + std::to_string(seconds) + " /bin/sh -c " +
                                vltest::ShellQuoted(command);
    FILE* p = popen(bounded.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int raw = pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (status == 124 || status == 137)
        fprintf(stderr, "gave up after %g s waiting for: %s\n", seconds, command.c_str());
    return out;
}

inline std::string Sha256(const std::string& path) {
    int status = 0;
    const std::string out = Shell("sha256sum " + vltest::ShellQuoted(path) + " 2>/dev/null", status);
    return status == 0 ? out.substr(0, 64) : std::string();
}

// The program's transcript of this run.
inline std::string Transcript() {
    const char* state = std::getenv("XDG_STATE_HOME");
    return vltest::ReadWholeFile(std::string(state != nullptr ? state : "") +
                                 "/Varnlode/Varnlode Transcript.log");
}

// The program's frames on the screen, as xdotool finds them.
inline std::vector<std::string> Windows(SInt32 pid) {
    int status = 0;
    std::istringstream found(
        Shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", status));
    std::vector<std::string> ids;
    for (std::string id; std::getline(found, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

// Whether the program shows that many frames within the limit.
inline bool WindowsBecome(SInt32 pid, size_t count, double seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (Windows(pid).size() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Ends the program at the end of its scope if it still runs: a test that
// stopped at a failed assertion would otherwise leave it to the next test,
// which then finds a program already running.
struct KillAtEnd {
    Started& program;
    const SInt32& pid;
    ~KillAtEnd() {
        if (pid > 0 && kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            Finish(program, 30);
        }
    }
};

// The pid of the session bus name's owner, 0 when nobody owns it.
inline pid_t BusNameOwner(const std::string& name) {
    int status = 0;
    const std::string out =
        Shell("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
              "org.freedesktop.DBus.GetConnectionUnixProcessID string:" +
                  name + " 2>/dev/null",
              status);
    // "   uint32 <pid>"
    std::istringstream words(out);
    std::string type, number;
    words >> type >> number;
    return status == 0 && type == "uint32" ? pid_t(std::atol(number.c_str())) : 0;
}

} // namespace programtest
