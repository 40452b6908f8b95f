// A download mirror through the whole program beside lftp's mirror: same
// vsftpd, same tree, both timed as whole processes.
//
//   mirror [files] [folders] [rounds] [folder]
//
// Starts vsftpd on 127.0.0.1 (anonymous, plain; the live tests' server)
// serving `files` files of 4 KiB (default 10,000) in `folders` folders
// (default 200); the copies go to `folder` (default /dev/shm). Each round,
// for each side (build/bin/mirror_run, and lftp -e "mirror --parallel=1"):
//   - a first mirror into an empty folder, every file compared (diff -r);
//   - a rerun with nothing changed, which should only compare.
// Prints every run with the side's peak resident memory, each side's
// fastest, and the ratios: files/s of the first mirror (ours over lftp's:
// 1.0 or more is at least as fast) and the rerun's time (ours over lftp's:
// the aim is 0.5 at most).
#include "BenchShell.h"
#include "FTPPipelineBench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Quoted;
using bench::Run;
using bench::Seconds;

constexpr int kFileSize = 4096;

// Runs the program to its end; its time, or a negative value when it
// failed, and its peak resident memory in KB.
double TimeProcess(const std::vector<std::string>& args, long& peakKB) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = Seconds(start);
    peakKB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string base = argc > 4 ? argv[4] : "/dev/shm";
    ftptest::LiveFTPServer server;
    std::string folder;
    if (!bench::StartVsftpd(server, base, "varnlode-mirror", folder))
        return 1;
    const std::string served = server.root + "/pub/tree";
    const std::string port = std::to_string(server.port);
    if (!Run("cd " + Quoted(server.root + "/pub") + " && mkdir tree && cd tree && for d in $(seq 0 " +
             std::to_string(folders - 1) + "); do mkdir d$d; done && for i in $(seq 0 " +
             std::to_string(files - 1) + "); do head -c " + std::to_string(kFileSize) +
             " /dev/urandom > d$((i % " + std::to_string(folders) + "))/f$((i / " + std::to_string(folders) +
             ")); done"))
        return 1;
    const std::string self = argv[0];
    const std::string runner = self.substr(0, self.rfind('/') + 1) + "mirror_run";
    struct Side {
        const char* name;
        double first = 1e9, rerun = 1e9;
        long peak = 0;
    } sides[] = {{"mirror_run"}, {"lftp"}};
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round)
        for (Side* turn : bench::InTurn(round, sides)) {
            Side& side = *turn;
            const std::string out = folder + "/out/" + side.name;
            Run("rm -rf " + Quoted(out) + " && mkdir -p " + Quoted(out));
            std::vector<std::string> args;
            if (side.name == std::string("lftp"))
                args = {"lftp",
                        "-p",
                        port,
                        "-u",
                        "anonymous,",
                        "-e",
                        "set ftp:ssl-allow no; mirror --parallel=1 pub/tree " + out + "; quit",
                        "127.0.0.1"};
            else
                args = {runner, port, "pub/tree", out};
            for (int pass = 0; pass < 2; ++pass) {
                long peak = 0;
                const double s = TimeProcess(args, peak);
                const bool same = s > 0 && Run("diff -r -q -x .VarnlodeMirrorCacheData " + Quoted(served) +
                                               " " + Quoted(out));
                allSame = allSame && same;
                side.peak = std::max(side.peak, peak);
                if (same)
                    (pass == 0 ? side.first : side.rerun) = std::min(pass == 0 ? side.first : side.rerun, s);
                std::printf("round %d  %-10s %-6s %8.3f s  %8.1f files/s  peak %ld KB%s\n", round, side.name,
                            pass == 0 ? "first" : "rerun", s, s > 0 ? files / s : 0.0, peak,
                            same ? "" : "  COPY DIFFERS");
                std::fflush(stdout);
            }
        }
    std::printf("\nfastest of %d rounds (%d files of %d bytes in %d folders):\n", rounds, files, kFileSize,
                folders);
    for (const Side& side : sides)
        std::printf("  %-10s first %7.1f files/s, rerun %.3f s, peak %ld KB\n", side.name, files / side.first,
                    side.rerun, side.peak);
    std::printf("  first mirror, files/s ours over lftp's: %.2f (aim: 1.0 or more)\n",
                sides[1].first / sides[0].first);
    std::printf("  rerun, time ours over lftp's: %.2f (aim: 0.5 at most)\n", sides[0].rerun / sides[1].rerun);
    std::printf("  peak resident memory of mirror_run: %ld KB (aim: 65536 KB at most)\n", sides[0].peak);
    std::printf("every copy compared with the served tree: %s\n", allSame ? "all equal" : "SOME DIFFER");
    Run("uptime");
    server.Stop();
    Run("rm -rf " + Quoted(folder));
    return allSame ? 0 : 1;
}
