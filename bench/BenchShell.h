// What the benchmark drivers share: the time since a start, shell commands
// (with or without a time limit) run with their paths quoted as one word, and
// our side run as a whole process of its own, as the peers are.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The sides of a round in their turn: first to last in odd rounds, last to
// first in even ones, so that no side always runs on what the one before
// it left behind (a warm page cache, a disk still writing, a busy core).
template <class Sides> auto InTurn(int round, Sides& sides) {
    std::vector<std::remove_reference_t<decltype(*std::begin(sides))>*> order;
    for (auto& side : sides)
        order.push_back(&side);
    if (round % 2 == 0)
        std::reverse(order.begin(), order.end());
    return order;
}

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

// Our side of a comparison as a whole process, as a peer program is timed:
// this program run again with the arguments (the first names the side's
// mode, which its main answers), from its start to its end. The process
// prints its peak resident memory in KB as the first line of its output
// (PrintPeakKB); `peakKB`, when given, is raised to it. The time, or a
// negative value when the process failed.
inline double RunSelf(const std::vector<std::string>& arguments, long* peakKB = nullptr) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    std::string command = Quoted(std::string(self, size_t(length)));
    // A program to run the side under, to see what it does: with
    // VL_BENCH_WRAP="strace -f -c -o calls.txt" the calls of the side
    // process alone are counted, without the server's or the peer's.
    if (const char* wrap = std::getenv("VL_BENCH_WRAP"))
        command = std::string(wrap) + " " + command;
    for (const std::string& argument : arguments)
        command += " " + Quoted(argument);
    const Clock::time_point start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char line[64] = "";
    long peak = 0;
    if (fgets(line, sizeof line, pipe) != nullptr)
        peak = std::atol(line);
    // Whatever else it prints is read to its end, so that it never waits on
    // a full pipe.
    while (fgets(line, sizeof line, pipe) != nullptr) {
    }
    const int status = pclose(pipe);
    const double seconds = Seconds(start);
    if (peakKB != nullptr && peak > *peakKB)
        *peakKB = peak;
    return status == 0 && peak > 0 ? seconds : -1;
}

// The side process's last act before it ends: its peak resident memory for
// RunSelf.
inline void PrintPeakKB() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%ld\n", self.ru_maxrss);
    std::fflush(stdout);
}

} // namespace bench
