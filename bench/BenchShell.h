// What the benchmark drivers share: the time since a start, and shell
// commands (with or without a time limit) run with their paths quoted as one
// word.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Run, through the same shell, for at most `limit` seconds: a command still
// running then is stopped with everything it started, and `stopped` says
// so. Nothing runs beside it (the wait is on the process's own descriptor),
// so it is timed as Run's commands are.
inline bool RunWithin(const std::string& command, int limit, bool& stopped) {
    stopped = false;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return false;
    // Without a process descriptor (an old kernel) the command runs to its end.
    const int process = int(syscall(SYS_pidfd_open, pid, 0));
    if (process >= 0) {
        pollfd ended{process, POLLIN, 0};
        int ready;
        do
            ready = poll(&ended, 1, limit * 1000);
        while (ready < 0 && errno == EINTR);
        close(process);
        if (ready == 0) {
            stopped = true;
            kill(-pid, SIGKILL);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A path as one word of a shell command (it must hold no "'").
inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

} // namespace bench
