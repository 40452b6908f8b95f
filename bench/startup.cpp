// How quickly Varnlode is ready, and how quickly varnlode-tool fetches
// through it, beside the peers' whole-process times in the same run.
//
//   startup [rounds]
//
// 1. Start-up to an idle event loop: Varnlode is started without a display
//    in a fresh private home, and the time runs until its main loop takes
//    an Apple Event (the receipt of 'aevt' 'rapp', sent as soon as the
//    program declares itself); beside `curl --version` and `lftp -c exit`,
//    each from its start to its end.
// 2. A fetch's round trip to the running program: `varnlode-tool -o FILE
//    ftp://...` of a 1-byte file from vsftpd, from the tool's start to its
//    end, beside `curl -s -o FILE ftp://...` of the same file, each round
//    under a login not used before, so that both sides connect and log in
//    every round. Every copy is compared with the server's.
// Prints every side's fastest and median time and the ratios (ours over the
// peer's; the goals are 3 for the start-up against lftp's and 2 for the
// fetch against curl's).
#include "AppleEvents/AppleEvents.h"
#include "BenchShell.h"
#include "CarbonCore/Processes.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Seconds;

std::string gBin;
// How often the bench looks whether the program has declared itself.
constexpr std::chrono::microseconds kLookAgain{200};

struct Times {
    std::vector<double> rounds;
    void Add(double t) { rounds.push_back(t); }
    double Fastest() const { return *std::min_element(rounds.begin(), rounds.end()); }
    double Median() const {
        std::vector<double> sorted = rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A command's whole time from its start to its end; negative when it failed.
double Whole(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(args);
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

SInt32 DeclaredProgram() {
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (identity.type == 'APPL' && identity.signature == 'Varn')
            return pid;
    return 0;
}

// The receipt of 'rapp' from the program: its main loop runs.
bool Answers(SInt32 pid) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err = AECreateAppleEvent(kCoreEventClass, 'rapp', &address, kAutoGenerateReturnID, kAnyTransactionID,
                                 &event);
    if (err == noErr)
        err = AESend(&event, nullptr, kAENoReply | kAEWantReceipt, kAENormalPriority, 10 * 60, nullptr,
                     nullptr);
    AEDisposeDesc(&event);
    AEDisposeDesc(&address);
    return err == noErr;
}

bool StopProgram(SInt32 pid) {
    kill(pid, SIGTERM);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One start in a fresh home: spawn to the first receipt.
double StartUp(const std::string& homes, int round) {
    const std::string home = homes + "/home-" + std::to_string(round);
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        unsetenv(v);
    const auto start = Clock::now();
    const pid_t pid = Spawn({gBin + "/Varnlode"});
    // The program declares itself as it starts: looked for until it does,
    // every 0.2 ms (a look that only yielded would keep a core busy, the
    // very cores the program starts on).
    SInt32 declared = 0;
    while ((declared = DeclaredProgram()) == 0 && Seconds(start) < 30)
        std::this_thread::sleep_for(kLookAgain);
    if (declared != pid || !Answers(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    const double t = Seconds(start);
    return StopProgram(pid) ? t : -1;
}

void Report(const char* what, const Times& ours, const char* peer, const Times& theirs, double goal) {
    std::printf("%-34s fastest %8.1f ms  median %8.1f ms\n", what, ours.Fastest() * 1e3, ours.Median() * 1e3);
    std::printf("%-34s fastest %8.1f ms  median %8.1f ms\n", peer, theirs.Fastest() * 1e3,
                theirs.Median() * 1e3);
    std::printf("  ratio (ours / peer, fastest): %.2f (goal: at most %.0f)\n",
                ours.Fastest() / theirs.Fastest(), goal);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    gBin = std::string(self, size_t(n > 0 ? n : 0));
    gBin = gBin.substr(0, gBin.rfind('/'));
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(v);
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // for this process's own event layer
    char work[] = "/tmp/vl-startup-bench-XXXXXX";
    if (mkdtemp(work) == nullptr)
        return 1;
    const std::string folder = work;
    const std::string runtime = folder + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const char* peer : {"curl", "lftp"})
        if (!bench::Run(std::string("command -v ") + peer + " >/dev/null")) {
            std::fprintf(stderr, "%s is not installed (scripts/install-deps.sh installs it)\n", peer);
            return 1;
        }

    // 1. Start-up, each side in turn.
    Times ours, curlVersion, lftpExit;
    for (int i = 0; i < rounds; ++i) {
        const double a = StartUp(folder, i);
        const double b = Whole({"curl", "--version"});
        const double c = Whole({"lftp", "-c", "exit"});
        if (a < 0 || b < 0 || c < 0) {
            std::fprintf(stderr, "round %d failed (%.3f %.3f %.3f)\n", i, a, b, c);
            return 1;
        }
        ours.Add(a);
        curlVersion.Add(b);
        lftpExit.Add(c);
    }
    unsetenv("QT_QPA_PLATFORM");
    std::printf("Start-up to an idle event loop, %d rounds\n", rounds);
    Report("Varnlode (until it takes an event)", ours, "lftp -c exit", lftpExit, 3);
    std::printf("%-34s fastest %8.1f ms  median %8.1f ms\n", "curl --version", curlVersion.Fastest() * 1e3,
                curlVersion.Median() * 1e3);

    // 2. A 1-byte fetch through the running program beside curl.
    ftptest::LiveFTPServer ftp;
    const std::string why = ftp.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty()) {
        std::fprintf(stderr, "vsftpd: %s\n", why.c_str());
        return 1;
    }
    bench::Run("printf x > " + bench::Quoted(ftp.root + "/pub/one.bin") + " && chmod 644 " +
               bench::Quoted(ftp.root + "/pub/one.bin"));
    // Each round under a login of its own (anonymous, with the round as its
    // password): the running program keeps a logged-in session for a
    // login it has used, and curl logs in afresh in every run; so the
    // program connects and logs in every round too.
    auto url = [&ftp](int round) {
        return "ftp://anonymous:round" + std::to_string(round) + "@127.0.0.1:" + std::to_string(ftp.port) +
               "/pub/one.bin";
    };
    const std::string home = folder + "/fetch-home";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    const pid_t program = Spawn({gBin + "/Varnlode"});
    const auto begun = Clock::now();
    while (DeclaredProgram() != program && Seconds(begun) < 30)
        std::this_thread::sleep_for(kLookAgain);
    Times tool, curl;
    bool checked = true;
    for (int i = 0; i < rounds; ++i) {
        const std::string ourCopy = folder + "/tool-" + std::to_string(i) + ".bin";
        const std::string theirCopy = folder + "/curl-" + std::to_string(i) + ".bin";
        // Every other round curl goes first.
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = Whole({gBin + "/varnlode-tool", "-o", ourCopy, url(i)});
            b = Whole({"curl", "-s", "-o", theirCopy, url(i)});
        } else {
            b = Whole({"curl", "-s", "-o", theirCopy, url(i)});
            a = Whole({gBin + "/varnlode-tool", "-o", ourCopy, url(i)});
        }
        checked =
            checked && a > 0 && b > 0 &&
            bench::Run("cmp -s " + bench::Quoted(ourCopy) + " " + bench::Quoted(ftp.root + "/pub/one.bin")) &&
            bench::Run("cmp -s " + bench::Quoted(theirCopy) + " " + bench::Quoted(ftp.root + "/pub/one.bin"));
        tool.Add(a);
        curl.Add(b);
    }
    StopProgram(program);
    ftp.Stop();
    bench::Run("rm -rf " + bench::Quoted(folder));
    if (!checked) {
        std::fprintf(stderr, "a fetch failed or its copy differs from the server's\n");
        return 1;
    }
    std::printf("\nA 1-byte FTP fetch, whole process, %d rounds, each side connecting and logging in every "
                "round (every copy checked)\n",
                rounds);
    Report("varnlode-tool (program running)", tool, "curl -s -o", curl, 2);
    return 0;
}
