// SFTP download and upload throughput through the protocol engine beside
// OpenSSH's sftp, same server, same file, same ssh configuration and cipher,
// same run.
//
//   sftp_transfer [GiB] [rounds] [folder]
//
// Starts sshd on 127.0.0.1 with internal-sftp (key login for the current
// user) and makes a file of the given size (default 1 GiB) in `folder`
// (default /dev/shm, so both sides are on tmpfs). Each round downloads it
// and uploads it back through a new SFTP session of the engine, then does
// the same with `sftp -b` at its defaults and with `-R 16 -B 32768` (16
// requests of 32 KB in flight, about the engine's window). Every copy is
// compared with the original. Prints every round, the fastest of each, the
// ratios (sftp's time over ours: 1.0 or more is at least as fast), the
// context switches and the processor time of each side's process with its
// ssh (on a busy machine the steadier figure), and the
// peak resident memory of the engine's processes and of the sftp runs
// (measured by /usr/bin/time, package "time"). Every side is timed as a
// whole process: the engine's is this program run again ("--engine").
#include "protocols/ssh/SFTPSessionThread.h"

#include "SSHBench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sshbench;

Server gServer;

long gEnginePeakKB = 0; // the largest peak resident size of an "--engine" process

// The "--engine" process: the engine's services as the program starts them,
// one request through a new engine, its end.
int EngineMain(char** argv) {
    gServer.folder = argv[2];
    gServer.config = gServer.folder + "/ssh.conf";
    gServer.user = argv[3];
    gServer.port = std::atoi(argv[4]);
    const bool download = std::string(argv[5]) == "1";
    StartEngineServices(gServer);
    InstallSFTPSessionBody();
    const std::string url = std::string(download ? "sDN" : "sUP") + " sftp://" + gServer.user +
                            "@127.0.0.1:" + std::to_string(gServer.port) + "/" + argv[6];
    const bool ok = EngineRequest(url, download, argv[7]) > 0;
    SSHLauncherShutdown();
    bench::PrintPeakKB();
    return ok ? 0 : 1;
}

// One request through the engine, as a whole process of its own as the
// peers are (start, login, transfer, goodbye, end); its time, or a
// negative value.
double Engine(bool download, const std::string& remote, const std::string& local) {
    return bench::RunSelf({"--engine", gServer.folder, gServer.user, std::to_string(gServer.port),
                           download ? "1" : "0", remote, local},
                          &gEnginePeakKB);
}

// sftp with the options; its time, or a negative value.
double Sftp(bool download, const std::string& options, const std::string& remote, const std::string& local,
            long& peakKB) {
    const std::string batch = gServer.folder + "/batch";
    std::ofstream(batch) << (download ? "get " + remote + " " + local : "put " + local + " " + remote)
                         << "\n";
    return TimedPeer(gServer,
                     "sftp -q -F " + Quoted(gServer.config) + " -P " + std::to_string(gServer.port) + " " +
                         options + " -b " + Quoted(batch) + " " + gServer.user + "@127.0.0.1",
                     peakKB);
}

// Context switches of the reaped child processes so far: a side's process
// with its ssh, once it has ended.
long ChildSwitches() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return children.ru_nvcsw + children.ru_nivcsw;
}

// Processor time of the reaped child processes so far, in seconds: on a
// busy machine a side's wall time follows mostly from how much of the
// processors it asks for.
double ChildSeconds() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return double(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
           double(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

bool Same(const std::string& a, const std::string& b) {
    return Run("cmp -s " + Quoted(a) + " " + Quoted(b));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--engine")
        return EngineMain(argv);
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    if (!StartServer(gServer, base, "varnlode-sftpbench",
                     "head -c " + std::to_string(bytes) + " /dev/urandom > home/big.bin",
                     "Subsystem sftp internal-sftp\n"))
        return 1;
    const std::string& folder = gServer.folder;
    std::printf("timed: every side as a whole process (start, login, transfer, goodbye, end)\n");

    const std::string original = folder + "/home/big.bin";
    const std::string remote = folder + "/home/up.bin";
    const std::string local = folder + "/local.bin";
    struct Side {
        const char* name;
        std::string options; // sftp's, or none for the engine
        bool engine;
        double best[2] = {1e9, 1e9}; // download, upload
        long switches[2] = {0, 0};   // in the fastest round
        double leastProcessor[2] = {1e9, 1e9}; // the side's process with its ssh
    };
    std::vector<Side> sides = {
        {"engine", "", true}, {"sftp", "", false}, {"sftp -R 16 -B 32768", "-R 16 -B 32768", false}};
    long sftpPeakKB = 0;
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round) {
        for (Side* turn : bench::InTurn(round, sides)) {
            Side& side = *turn;
            for (int up = 0; up < 2; ++up) {
                std::remove(up ? remote.c_str() : local.c_str());
                const long switchesBefore = ChildSwitches();
                const double secondsBefore = ChildSeconds();
                const double s = side.engine
                                     ? Engine(!up, "/" + (up ? remote : original), local)
                                     : Sftp(!up, side.options, up ? remote : original, local, sftpPeakKB);
                const bool same = s > 0 && Same(original, up ? remote : local);
                allSame = allSame && same;
                const long switches = ChildSwitches() - switchesBefore;
                const double processor = ChildSeconds() - secondsBefore;
                if (same && s < side.best[up]) {
                    side.best[up] = s;
                    side.switches[up] = switches;
                }
                if (same && processor < side.leastProcessor[up])
                    side.leastProcessor[up] = processor;
                std::printf("round %d  %-20s %-8s %7.3f s  %7.1f MB/s  %ld context switches  %6.3f s processor%s\n",
                            round, side.name, up ? "upload" : "download", s,
                            s > 0 ? double(bytes) / s / 1e6 : 0.0, switches, processor,
                            same ? "" : "  COPY DIFFERS");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nfastest of %d rounds, %.2f GiB:\n", rounds, gib);
    for (const Side& side : sides)
        std::printf("  %-20s download %7.1f MB/s (%ld context switches)  upload %7.1f MB/s (%ld)\n",
                    side.name, double(bytes) / side.best[0] / 1e6, side.switches[0],
                    double(bytes) / side.best[1] / 1e6, side.switches[1]);
    for (size_t i = 1; i < sides.size(); ++i)
        std::printf("ratio %s / engine: download %.3f  upload %.3f\n", sides[i].name,
                    sides[i].best[0] / sides[0].best[0], sides[i].best[1] / sides[0].best[1]);
    for (const Side& side : sides)
        std::printf("least processor time (process with its ssh): %-20s download %6.3f s  upload %6.3f s\n",
                    side.name, side.leastProcessor[0], side.leastProcessor[1]);
    std::printf("peak resident memory: an engine process (engine, channel, tasks) %ld KB; sftp with its ssh "
                "%ld KB\n",
                gEnginePeakKB, sftpPeakKB);
    std::printf("every copy checked: %s\n", allSame ? "all equal" : "SOME DIFFER");

    StopServer(gServer);
    return allSame ? 0 : 1;
}
