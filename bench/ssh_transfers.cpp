// Remote-helper (vftp) and SCP download and upload throughput through the
// protocol engine beside OpenSSH's scp, same server, same files, same ssh
// configuration and cipher, same run.
//
//   ssh_transfers [GiB] [rounds] [folder] [side] [copy]
//
// Starts sshd on 127.0.0.1 (key login for the current user) and makes two
// files of the given size (default 1 GiB) in `folder` (default /dev/shm, so
// both sides are on tmpfs): random bytes and text. Each round first
// downloads an empty file with each side (what the login costs it), then
// downloads each file and uploads it back, one side after the other: the
// engine over SCP, over vftp with plain streams ("U": perl kept to its
// perl-base modules, as on a minimal host) and over vftp compressed ("C":
// zlib loaded), each through a new session, and OpenSSH's scp in its SCP
// mode (-O, the protocol the engine's scp speaks). Every copy's SHA-256 is
// compared with the original's; every other round the sides go in the
// opposite order. Prints every copy, the fastest of each, the ratios (scp's
// time over ours: 1.0 or more is at least as fast), also with the login
// taken off, the median of the rounds' own ratios, the least processor time
// of the client's side (the engine or scp, each with its ssh: a figure a
// loaded machine disturbs less than a rate), and the peak resident memory
// of this process and of the scp runs. `side` keeps, beside scp, only the
// engine's sides whose name holds it ("scp", "vftp U"...); `copy` keeps only
// the copies whose file and direction hold it ("random.bin upload",
// "download"...).
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ssh/RemoteHelperSession.h"
#include "protocols/ssh/SCPSession.h"

#include "SSHBench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sshbench;

Server gServer;

// OpenSSH's scp in its SCP mode; its time, or a negative value.
double Scp(bool download, const std::string& remote, const std::string& local, long& peakKB, double& cpu) {
    const std::string there = gServer.user + "@127.0.0.1:" + Quoted(remote);
    return TimedPeer(gServer,
                     "scp -O -q -F " + Quoted(gServer.config) + " -P " + std::to_string(gServer.port) + " " +
                         (download ? there + " " + Quoted(local) : Quoted(local) + " " + there),
                     peakKB, &cpu);
}

struct Side {
    Side(const char* sideName, std::string sideScheme, std::string sidePerl)
        : name(sideName), scheme(std::move(sideScheme)), perl(std::move(sidePerl)) {}
    const char* name;
    std::string scheme;                           // empty: OpenSSH's scp
    std::string perl;                             // the helper's command, for vftp
    double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}}; // file, download / upload
    double connection = 1e9;                      // an empty file's download
    double cpu[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // the client's processor time
    std::vector<double> times[2][2] = {};         // every round's time (0: failed or differs)
};

// The median of the rounds' ratios (the peer's time over ours in the same
// round), or 0 when no round has both: a lucky round of one side moves it
// less than it moves the ratio of the fastest copies.
double MedianRatio(const std::vector<double>& peer, const std::vector<double>& ours) {
    std::vector<double> ratios;
    for (size_t r = 0; r < peer.size() && r < ours.size(); ++r)
        if (peer[r] > 0 && ours[r] > 0)
            ratios.push_back(peer[r] / ours[r]);
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// One copy by the side; its time, or a negative value, and the processor
// time of the client's side (the engine or scp, with their ssh).
double Copy(const Side& side, bool download, const std::string& remote, const std::string& local,
            long& peakKB, double& cpu) {
    if (side.scheme.empty())
        return Scp(download, remote, local, peakKB, cpu);
    if (!side.perl.empty())
        SetPrefString(String15("DEFAULT"), String255("SSHSubsystem"), String2502(side.perl));
    // The kind code's first letter names the protocol; an engine URL's path
    // is taken from the home folder, so "//" starts from the root.
    const std::string url = std::string(side.scheme == "scp" ? "c" : "l") + (download ? "DN " : "UP ") +
                            side.scheme + "://" + gServer.user +
                            "@127.0.0.1:" + std::to_string(gServer.port) + "//" + remote;
    return EngineRequest(url, download, local, &cpu);
}

double Rate(double bytes, double seconds) {
    return seconds > 0 && seconds < 1e9 ? bytes / seconds / 1e6 : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    const std::string only = argc > 4 ? argv[4] : "";
    const std::string onlyCopy = argc > 5 ? argv[5] : "";
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    const std::string count = std::to_string(bytes);
    if (!StartServer(gServer, base, "varnlode-sshbench",
                     "mkdir -m 755 perlbase && : > home/empty && head -c " + count +
                         " /dev/urandom > home/random.bin && seq -f 'line %.0f of a text file, some words on "
                         "it' 1 1000000000 | head -c " +
                         count + " > home/text.txt"))
        return 1;
    const std::string& folder = gServer.folder;
    // The run's preferences stay in its own folder.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    std::ofstream(folder + "/perlbase/PerlBaseOnly.pm")
        << "package PerlBaseOnly;\nBEGIN { @INC = grep { m{/perl-base\\z} } @INC }\n1;\n";

    StartEngineServices(gServer);
    RegisterHelperScripts();
    InstallVFTPSessionBody();
    InstallSCPSessionBody();
    const long startKB = PeakKB();

    const std::string remote = folder + "/home/up.bin";
    const std::string local = folder + "/local.bin";
    // perl kept to its perl-base modules, as on a minimal host, has no zlib:
    // its streams are plain ("U"); a whole perl compresses them ("C").
    std::vector<Side> sides = {{"engine scp", "scp", ""},
                               {"engine vftp U", "vftp", "perl -I" + folder + "/perlbase -MPerlBaseOnly"},
                               {"engine vftp C", "vftp", "perl"},
                               {"scp -O", "", ""}};
    std::erase_if(sides, [&](const Side& side) {
        return !side.scheme.empty() && std::string(side.name).find(only) == std::string::npos;
    });
    const char* files[] = {"random.bin", "text.txt"};
    std::string hashes[2];
    for (int f = 0; f < 2; ++f)
        hashes[f] = SHA256(folder + "/home/" + files[f]);
    long peerPeakKB = 0;
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round) {
        // Every other round the sides go in the opposite order, so that none
        // always follows the same copy (a slow one leaves work behind it, a
        // hash of the last copy is in the page cache...).
        std::vector<Side*> order;
        for (Side& side : sides)
            order.push_back(&side);
        if (round % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (Side* turn : order) {
            Side& side = *turn;
            std::remove(local.c_str());
            double cpu = 0;
            const double s = Copy(side, true, folder + "/home/empty", local, peerPeakKB, cpu);
            if (s > 0)
                side.connection = std::min(side.connection, s);
            std::printf("round %d  %-10s %-14s %-8s %7.3f s\n", round, "empty", side.name, "download", s);
        }
        // The sides take their turns one copy at a time, so that a change in
        // the machine's load falls on all of them alike.
        for (int f = 0; f < 2; ++f) {
            const std::string original = folder + "/home/" + files[f];
            for (int up = 0; up < 2; ++up) {
                if ((std::string(files[f]) + (up ? " upload" : " download")).find(onlyCopy) ==
                    std::string::npos)
                    continue;
                for (Side* turn : order) {
                    Side& side = *turn;
                    std::remove(up ? remote.c_str() : local.c_str());
                    double cpu = 0;
                    const double s =
                        Copy(side, !up, up ? remote : original, up ? original : local, peerPeakKB, cpu);
                    const bool same = s > 0 && !hashes[f].empty() && SHA256(up ? remote : local) == hashes[f];
                    allSame = allSame && same;
                    side.times[f][up].push_back(same ? s : 0);
                    if (same) {
                        side.best[f][up] = std::min(side.best[f][up], s);
                        side.cpu[f][up] = std::min(side.cpu[f][up], cpu);
                    }
                    std::printf("round %d  %-10s %-14s %-8s %7.3f s  %7.1f MB/s  processor %6.2f s%s\n",
                                round, files[f], side.name, up ? "upload" : "download", s,
                                Rate(double(bytes), s), cpu, same ? "" : "  COPY DIFFERS");
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\nfastest of %d rounds, %.2f GiB (the whole request, login included; \"after login\" "
                "takes off the side's fastest empty-file download):\n",
                rounds, gib);
    for (const Side& side : sides)
        std::printf("  %-14s login and empty file %6.3f s\n", side.name, side.connection);
    for (int f = 0; f < 2; ++f) {
        for (int up = 0; up < 2; ++up) {
            // A copy that was not asked for has nothing to show.
            if (sides.front().times[f][up].empty())
                continue;
            const char* direction = up ? "upload" : "download";
            for (const Side& side : sides)
                std::printf("  %-10s %-14s %-8s %7.1f MB/s (after login %7.1f, processor %6.2f s)\n",
                            files[f], side.name, direction, Rate(double(bytes), side.best[f][up]),
                            Rate(double(bytes), side.best[f][up] - side.connection), side.cpu[f][up]);
            const Side& peer = sides.back();
            if (!peer.scheme.empty())
                continue;
            const auto net = [&](const Side& side) { return side.best[f][up] - side.connection; };
            for (size_t i = 0; i + 1 < sides.size(); ++i) {
                const Side& ours = sides[i];
                std::printf("ratio %s %s, scp -O / %s: %.3f (after login %.3f), median of the rounds' ratios "
                            "%.3f\n",
                            files[f], direction, ours.name, peer.best[f][up] / ours.best[f][up],
                            net(peer) / net(ours), MedianRatio(peer.times[f][up], ours.times[f][up]));
            }
        }
    }
    std::printf("peak resident memory: this process %ld KB (%ld KB before the first request); scp with its "
                "ssh %ld KB\n",
                PeakKB(), startKB, peerPeakKB);
    std::printf("every copy checked (SHA-256): %s\n", allSame ? "all equal" : "SOME DIFFER");

    SSHLauncherShutdown();
    StopServer(gServer);
    return allSame ? 0 : 1;
}
