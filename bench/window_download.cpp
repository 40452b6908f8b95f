// A download as a user starts it from a window, beside lftp's get of the same
// file from the same server in the same run.
//
//   window_download [rounds] [megabytes]
//
// The bench runs itself again on a display of its own (Xvfb, openbox, a
// private session bus, as the desktop tests do) in a private home. vsftpd
// serves a file of random bytes (200 MB unless told). The built Varnlode is
// started once; its address field gets the folder's URL (Ctrl+L, the URL,
// Return) and a screen reader (AT-SPI) finds the file's row. Each round:
//
//   - ours: the time from the second click of a double-click on the row
//     (from the start of the xdotool that sends it, not waited for) until the file in the download folder has
//     the whole size and is no longer dated as a file being written (watched
//     through inotify, not polled), and of that the time until the file is
//     first there (the clicks taken, the item read, its target file made);
//     the running program fetches the file as it does for a user, with its
//     transfer row in the transfers window;
//   - lftp, started like ours from a logged-in state: one lftp process, kept
//     for the whole run, has opened the server and listed the folder (as
//     Varnlode's window has) before the first round; each round times its
//     `get` from the command sent until lftp answers the `echo` that
//     follows it. For the reader only, as whole processes from a cold
//     start (start-up, connect, login, RETR) and with no ratio to ours:
//     `lftp -c "open ...; get ..."` and `curl -s -o`.
// Every copy is compared with the server's file (SHA-256, outside the
// timing). Ours and the logged-in lftp take turns at going first. Prints
// every side's fastest and median and the ratio of lftp's time over ours
// (above 1: ours is ahead).
#include "BenchShell.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"
#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Seconds;
using programtest::Row;

struct Times {
    std::vector<double> rounds;
    double Fastest() const { return *std::min_element(rounds.begin(), rounds.end()); }
    double Median() const {
        std::vector<double> sorted = rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The file is complete: the whole size, and a date after the one a partial
// download carries (1946) while it is written.
bool Complete(const std::string& path, off_t size) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && s.st_size == size && s.st_mtime > 946684800;
}

// Waits, on inotify events of the folder, until the file is complete or the
// deadline passes; the seconds since `start`, negative at the deadline.
// `appeared` gets the seconds until the file was first there.
double WaitComplete(int watch, const std::string& path, off_t size, Clock::time_point start, double limit,
                    double& appeared) {
    char events[4096];
    appeared = -1;
    while (!Complete(path, size)) {
        if (appeared < 0 && access(path.c_str(), F_OK) == 0)
            appeared = Seconds(start);
        const double left = limit - Seconds(start);
        if (left <= 0)
            return -1;
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) > 0 && read(watch, events, sizeof events) < 0)
            return -1;
    }
    if (appeared < 0)
        appeared = Seconds(start);
    return Seconds(start);
}

void Shell(const std::string& command) {
    int status = 0;
    programtest::Shell(command, status);
}

// An lftp that stays logged in: commands go to its standard input, and what
// it prints comes back through a pipe.
class LoggedInLftp {
public:
    bool Start(int port) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const char* argv[] = {"lftp", nullptr};
        const bool spawned =
            posix_spawnp(&pid, "lftp", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        commands = in[1];
        replies = out[0];
        if (!spawned) {
            pid = -1;
            return false;
        }
        // Logged in and the folder listed, as the window is when its row
        // is double-clicked.
        return Run("open -u anonymous,bench -p " + std::to_string(port) + " 127.0.0.1\nls pub >/dev/null",
                   60);
    }
    // Sends the commands and waits, at most `limit` seconds, for lftp to
    // answer the echo sent after them; false when it printed anything else
    // (an error) or did not answer in time.
    bool Run(const std::string& lines, double limit) {
        const std::string marker = "done-" + std::to_string(++serial);
        const std::string text = lines + "\necho " + marker + "\n";
        if (write(commands, text.data(), text.size()) != ssize_t(text.size()))
            return false;
        std::string got;
        const Clock::time_point start = Clock::now();
        while (got.find(marker + "\n") == std::string::npos) {
            const double left = limit - Seconds(start);
            pollfd p{replies, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (left <= 0 || poll(&p, 1, int(left * 1000) + 1) <= 0 ||
                (n = read(replies, buffer, sizeof buffer)) <= 0)
                return false;
            got.append(buffer, size_t(n));
        }
        return got == marker + "\n";
    }
    ~LoggedInLftp() {
        if (commands >= 0) {
            (void)!write(commands, "quit\n", 5);
            close(commands);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (replies >= 0)
            close(replies);
    }

private:
    pid_t pid = -1;
    int commands = -1, replies = -1;
    int serial = 0;
};

} // namespace

int main(int argc, char** argv) {
    vltest::EnterDesktopSession();
    if (!vltest::InDesktopSession()) {
        std::fprintf(stderr, "no desktop session: %s\n", vltest::MissingDesktopTools().c_str());
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long megabytes = argc > 2 ? std::max(1L, std::atol(argv[2])) : 200;
    if (!bench::Run("command -v lftp >/dev/null && command -v curl >/dev/null")) {
        std::fprintf(stderr, "lftp or curl is not installed (scripts/install-deps.sh installs them)\n");
        return 1;
    }
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string bin(self, size_t(n > 0 ? n : 0));
    bin = bin.substr(0, bin.rfind('/'));

    // A private home, as a first launch finds it.
    char work[] = "/tmp/vl-window-download-XXXXXX";
    if (mkdtemp(work) == nullptr)
        return 1;
    const std::string folder = work;
    const std::string home = folder + "/home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    programtest::FreshHome();
    const std::string downloads = home + "/Downloads";

    ftptest::LiveFTPServer ftp;
    const std::string why = ftp.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty()) {
        std::fprintf(stderr, "vsftpd: %s\n", why.c_str());
        return 1;
    }
    const std::string served = ftp.root + "/pub/big.bin";
    const off_t size = off_t(megabytes) << 20;
    bench::Run("head -c " + std::to_string(size) + " /dev/urandom > " + bench::Quoted(served) +
               " && chmod 644 " + bench::Quoted(served));
    const std::string want = programtest::Sha256(served);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/";

    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        ftp.Stop();
        bench::Run("rm -rf " + bench::Quoted(folder));
        return 1;
    };

    programtest::Started program = programtest::Start({bin + "/Varnlode"});
    const SInt32 pid = programtest::WaitForProgram(60);
    if (pid != program.pid || !programtest::WindowsBecome(pid, 1, 60))
        return fail("Varnlode did not show its window");
    const std::string window = programtest::Windows(pid).front();
    Shell(
        "xdotool windowactivate --sync " + window +
        " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+l; sleep 0.3; xdotool type --delay 15 " +
        vltest::ShellQuoted(url) + "; xdotool key --clearmodifiers Return");
    bool noAtspi = false;
    const std::vector<Row> rows = programtest::RowsBecome("pub", {"big.bin"}, noAtspi, 60);
    const Row* row = programtest::Named(rows, "big.bin");
    if (noAtspi || row == nullptr) {
        programtest::StopProgram(pid);
        programtest::Finish(program, 30);
        return fail(noAtspi ? "no pyatspi for /usr/bin/python3: the rows cannot be read"
                            : "the listing did not show big.bin");
    }
    const Row target = *row;

    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, downloads.c_str(),
                                       IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0)
        return fail("no inotify watch on the download folder");

    LoggedInLftp lftp;
    if (!lftp.Start(ftp.port)) {
        programtest::StopProgram(pid);
        programtest::Finish(program, 30);
        return fail("lftp did not log in to the server");
    }

    Times ours, appeared, theirs, cold, curl;
    bool checked = true;
    const std::string ourCopy = downloads + "/big.bin";
    const std::string theirCopy = folder + "/lftp.bin";
    for (int i = 0; i < rounds && checked; ++i) {
        // Ours: the row double-clicked in the listing's window.
        double a = -1, made = 0;
        const auto oursRound = [&] {
            bench::Run("rm -f " + bench::Quoted(ourCopy));
            Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool mousemove --sync " +
                  std::to_string(target.x + 30) + " " + std::to_string(target.y + target.height / 2));
            // The first click; the time starts as the xdotool that sends the
            // second, which makes the double-click, is started (its own start
            // is on our side). It is not waited for: it may end after the
            // program has begun the download.
            Shell("xdotool click 1");
            const Clock::time_point clicked = Clock::now();
            pid_t clicker = -1;
            const char* click[] = {"xdotool", "click", "1", nullptr};
            if (posix_spawnp(&clicker, "xdotool", nullptr, nullptr, const_cast<char* const*>(click),
                             environ) != 0)
                clicker = -1;
            a = WaitComplete(watch, ourCopy, size, clicked, 120, made);
            if (clicker > 0)
                waitpid(clicker, nullptr, 0);
            return a > 0 && programtest::Sha256(ourCopy) == want;
        };
        double b = -1;
        const auto lftpRound = [&] {
            bench::Run("rm -f " + bench::Quoted(theirCopy));
            const Clock::time_point start = Clock::now();
            const bool got = lftp.Run("get pub/big.bin -o " + theirCopy, 120);
            b = Seconds(start);
            const bool same = got && programtest::Sha256(theirCopy) == want;
            bench::Run("rm -f " + bench::Quoted(theirCopy));
            return same;
        };
        // The compared sides take turns at going first.
        if (i % 2 == 0)
            checked = oursRound() && lftpRound();
        else
            checked = lftpRound() && oursRound();
        const std::string open = "open -u anonymous,bench -p " + std::to_string(ftp.port) + " 127.0.0.1; ";
        auto start = Clock::now();
        const bool coldGot = bench::Run("lftp -c " + bench::Quoted(open + "get pub/big.bin -o " + theirCopy));
        const double c = Seconds(start);
        checked = checked && coldGot && programtest::Sha256(theirCopy) == want;
        bench::Run("rm -f " + bench::Quoted(theirCopy));
        start = Clock::now();
        const bool fetched =
            bench::Run("curl -s -o " + bench::Quoted(theirCopy) + " " + bench::Quoted(url + "big.bin"));
        const double d = Seconds(start);
        checked = checked && fetched && programtest::Sha256(theirCopy) == want;
        ours.rounds.push_back(a);
        appeared.rounds.push_back(made);
        curl.rounds.push_back(d);
        theirs.rounds.push_back(b);
        cold.rounds.push_back(c);
    }
    close(watch);
    programtest::StopProgram(pid);
    const programtest::Outcome ended = programtest::Finish(program, 60);
    ftp.Stop();
    bench::Run("rm -rf " + bench::Quoted(folder) + " " + bench::Quoted(programtest::OutputFolder()));
    if (!checked || ended.signal != 0) {
        std::fprintf(stderr, "a download failed, its copy differs from the server's, or Varnlode crashed\n%s",
                     ended.err.c_str());
        return 1;
    }
    std::printf("A %ld MB FTP download from vsftpd, %d rounds (every copy checked)\n", megabytes, rounds);
    std::printf("Compared, both from a logged-in state (the server open, the folder listed):\n");
    std::printf("%-44s fastest %8.1f ms  median %8.1f ms\n", "Varnlode: double-click to the complete file",
                ours.Fastest() * 1e3, ours.Median() * 1e3);
    std::printf("%-44s fastest %8.1f ms  median %8.1f ms\n", "  of which double-click to the file made",
                appeared.Fastest() * 1e3, appeared.Median() * 1e3);
    std::printf("%-44s fastest %8.1f ms  median %8.1f ms\n", "lftp get, logged in", theirs.Fastest() * 1e3,
                theirs.Median() * 1e3);
    std::printf("  ratio lftp / ours: fastest %.2f, median %.2f (above 1: ours is ahead)\n",
                theirs.Fastest() / ours.Fastest(), theirs.Median() / ours.Median());
    std::printf(
        "For the reader, from a cold start (a whole process: start, connect, login, RETR; no ratio):\n");
    std::printf("%-44s fastest %8.1f ms  median %8.1f ms\n", "lftp -c get", cold.Fastest() * 1e3,
                cold.Median() * 1e3);
    std::printf("%-44s fastest %8.1f ms  median %8.1f ms\n", "curl -o", curl.Fastest() * 1e3,
                curl.Median() * 1e3);
    return 0;
}
