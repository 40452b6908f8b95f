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
// ratios (sftp's time over ours: 1.0 or more is at least as fast) and the
// peak resident memory of this process and of the sftp runs (measured by
// /usr/bin/time, package "time").
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/ItemReferences.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/ssh/SFTPSessionThread.h"
#include "protocols/ssh/SSHLauncher.h"

#include "TestSupport/TestServers.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string gFolder, gConfig, gUser;
int gPort = 0;

OSStatus gFinal = 1;
Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1)
        gFinal = r->status;
    return true;
}

FileSpec Spec(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    if (FILE* f = std::fopen(path.c_str(), "a"))
        std::fclose(f);
    PathToFileSpec(String2502(path), spec, isFolder);
    return spec;
}

// One request through a new engine (so a new session: both sides pay for
// the connection); its time, or a negative value.
double Engine(bool download, const std::string& remote, const std::string& local) {
    SInt32 code = 0;
    if (ProtocolStartup(code) != noErr)
        return -1;
    const std::string url = std::string(download ? "sDN" : "sUP") + " sftp://" + gUser +
                            "@127.0.0.1:" + std::to_string(gPort) + "/" + remote;
    gFinal = 1;
    const Clock::time_point start = Clock::now();
    const OSStatus queued =
        download ? ProtocolRetrieveFile(String2502(url), kTransferBinary, Spec(local), 1, Completion)
                 : ProtocolStoreFile(String2502(url), kTransferBinary, Spec(local), kOverwriteReplace, 1,
                                     Completion);
    while (queued == noErr && gFinal == 1)
        RunCurrentEventLoop(0.05);
    const double seconds = Seconds(start);
    ProtocolShutdown();
    if (gFinal != noErr)
        std::fprintf(stderr, "engine %s: %d\n", download ? "download" : "upload", int(gFinal));
    return gFinal == noErr ? seconds : -1;
}

// sftp with the options under /usr/bin/time, which reports its peak memory
// (with its ssh's); its time, or a negative value.
double Sftp(bool download, const std::string& options, const std::string& remote, const std::string& local,
            long& peakKB) {
    const std::string batch = gFolder + "/batch", peak = gFolder + "/peak";
    std::ofstream(batch) << (download ? "get " + remote + " " + local : "put " + local + " " + remote)
                         << "\n";
    const Clock::time_point start = Clock::now();
    const bool ok =
        Run("/usr/bin/time -f %M -o " + peak + " sftp -q -F " + gConfig + " -P " + std::to_string(gPort) +
            " " + options + " -b " + batch + " " + gUser + "@127.0.0.1 > /dev/null");
    const double seconds = Seconds(start);
    long kb = 0;
    std::ifstream(peak) >> kb;
    peakKB = std::max(peakKB, kb);
    return ok ? seconds : -1;
}

bool Same(const std::string& a, const std::string& b) {
    return Run("cmp -s '" + a + "' '" + b + "'");
}

} // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string base = argc > 3 ? argv[3] : "/dev/shm";
    gFolder = base + "/varnlode-sftpbench-XXXXXX";
    if (mkdtemp(gFolder.data()) == nullptr)
        return 1;
    passwd* me = getpwuid(geteuid());
    if (me == nullptr)
        return 1;
    gUser = me->pw_name;
    const long long bytes = (long long)(gib * 1024 * 1024 * 1024);
    if (!Run("cd '" + gFolder + "' && chmod 755 . && mkdir -m 755 home && head -c " + std::to_string(bytes) +
             " /dev/urandom > home/big.bin && ssh-keygen -q -t ed25519 -N '' -f host_key && "
             "ssh-keygen -q -t ed25519 -N '' -f id" +
             (geteuid() == 0 ? std::string(" && mkdir -p -m 755 /run/sshd") : std::string())))
        return 1;
    gPort = vltest::FreePort();
    std::ofstream(gFolder + "/sshd.conf")
        << "Port " << gPort << "\nListenAddress 127.0.0.1\nHostKey " << gFolder
        << "/host_key\nPidFile none\nUsePAM no\nAuthorizedKeysFile " << gFolder
        << "/id.pub\nStrictModes no\nPermitRootLogin yes\n"
           "Subsystem sftp internal-sftp\n";
    std::ofstream(gFolder + "/known_hosts")
        << "[127.0.0.1]:" << gPort << " " << std::ifstream(gFolder + "/host_key.pub").rdbuf();
    gConfig = gFolder + "/ssh.conf";
    // One cipher for both sides, the one ssh prefers on this hardware.
    std::ofstream(gConfig) << "UserKnownHostsFile " << gFolder
                           << "/known_hosts\nGlobalKnownHostsFile /dev/null\n"
                           << "IdentitiesOnly yes\nIdentityFile " << gFolder << "/id\n"
                           << "PreferredAuthentications publickey\nCiphers aes128-gcm@openssh.com\n"
                              "Compression no\nBatchMode yes\n";
    pid_t server = vltest::SpawnServer(
        {"/usr/sbin/sshd", "-D", "-f", gFolder + "/sshd.conf", "-E", gFolder + "/sshd.log"});
    if (server <= 0 || !vltest::WaitUntilAccepting(gPort))
        return 1;

    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SInt32 code = 0;
    ServerFlagsStartup(code);
    UploadPermissionsStartup(code);
    SSHLauncherStartup(code);
    CFStringRef items[] = {CFSTR("-F"),
                           CFStringCreateWithCString(nullptr, gConfig.c_str(), kCFStringEncodingUTF8)};
    CFArrayRef array =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
    SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
    CFRelease(array);
    CFRelease(items[1]);
    InstallSFTPSessionBody();

    const std::string original = gFolder + "/home/big.bin";
    const std::string remote = gFolder + "/home/up.bin";
    const std::string local = gFolder + "/local.bin";
    struct Side {
        const char* name;
        std::string options; // sftp's, or none for the engine
        bool engine;
        double best[2] = {1e9, 1e9}; // download, upload
    };
    std::vector<Side> sides = {
        {"engine", "", true}, {"sftp", "", false}, {"sftp -R 16 -B 32768", "-R 16 -B 32768", false}};
    long sftpPeakKB = 0;
    bool allSame = true;
    for (int round = 1; round <= rounds; ++round) {
        for (Side& side : sides) {
            for (int up = 0; up < 2; ++up) {
                std::remove(up ? remote.c_str() : local.c_str());
                const double s = side.engine
                                     ? Engine(!up, "/" + (up ? remote : original), local)
                                     : Sftp(!up, side.options, up ? remote : original, local, sftpPeakKB);
                const bool same = s > 0 && Same(original, up ? remote : local);
                allSame = allSame && same;
                if (same)
                    side.best[up] = std::min(side.best[up], s);
                std::printf("round %d  %-20s %-8s %7.3f s  %7.1f MB/s%s\n", round, side.name,
                            up ? "upload" : "download", s, s > 0 ? double(bytes) / s / 1e6 : 0.0,
                            same ? "" : "  COPY DIFFERS");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nfastest of %d rounds, %.2f GiB:\n", rounds, gib);
    for (const Side& side : sides)
        std::printf("  %-20s download %7.1f MB/s  upload %7.1f MB/s\n", side.name,
                    double(bytes) / side.best[0] / 1e6, double(bytes) / side.best[1] / 1e6);
    for (size_t i = 1; i < sides.size(); ++i)
        std::printf("ratio %s / engine: download %.3f  upload %.3f\n", sides[i].name,
                    sides[i].best[0] / sides[0].best[0], sides[i].best[1] / sides[0].best[1]);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf(
        "peak resident memory: this process (engine, channel, tasks) %ld KB; sftp with its ssh %ld KB\n",
        self.ru_maxrss, sftpPeakKB);
    std::printf("every copy checked: %s\n", allSame ? "all equal" : "SOME DIFFER");

    SSHLauncherShutdown();
    vltest::StopServer(server);
    Run("rm -rf '" + gFolder + "'");
    return allSame ? 0 : 1;
}
