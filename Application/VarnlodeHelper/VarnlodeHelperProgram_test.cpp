// The built tray helper started from a shell, as a user or the session
// starts it: without a display it says so and ends with status 1 (also
// when the display it is given cannot be reached), --help prints its usage
// and starts nothing, and a second helper started in a session where one
// runs ends at once, leaving the first.
#include "CarbonCore/Processes.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct HelperRun {
    pid_t pid = -1;
    std::string out, err;
};

// Starts the helper with the environment's DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM replaced by `display` ("NAME=value", empty to unset them).
HelperRun Start(const std::vector<std::string>& args, const std::vector<std::string>& display) {
    static int serial = 0;
    HelperRun r;
    const std::string stem = vltest::MakeTempFolder("helper-run") + "/" + std::to_string(++serial);
    r.out = stem + ".out";
    r.err = stem + ".err";
    std::vector<std::string> copy{vltest::BuildProgramPath("VarnlodeHelper")};
    copy.insert(copy.end(), args.begin(), args.end());
    r.pid = fork();
    if (r.pid == 0) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        for (const std::string& assignment : display)
            putenv(const_cast<char*>(assignment.c_str()));
        dup2(open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        std::vector<char*> argv;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return r;
}

// The exit status, -signal when a signal ended it, -1000 when it did not
// end within the limit (it is killed then).
int Finish(const HelperRun& r, double seconds = 30) {
    const int fd = int(syscall(SYS_pidfd_open, r.pid, 0));
    pollfd p{fd, POLLIN, 0};
    const bool ended = fd < 0 || poll(&p, 1, int(seconds * 1000)) > 0;
    if (fd >= 0)
        close(fd);
    if (!ended)
        kill(r.pid, SIGKILL);
    int raw = 0;
    waitpid(r.pid, &raw, 0);
    if (!ended)
        return -1000;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

std::set<SInt32> Helpers() {
    std::set<SInt32> pids;
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (identity.bundleIdentifier == "com.tamvoro.varnlode.helper")
            pids.insert(pid);
    return pids;
}

TEST(VarnlodeHelperProgram, WithoutADisplayItSaysSoAndHelpPrintsItsUsage) {
    const struct {
        std::vector<std::string> args, display;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{}, {}, 1, "", "there is no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {{}, {"DISPLAY=:1234"}, 1, "", "the display :1234 cannot be reached"},
        {{"--help"}, {}, 0, "Usage: VarnlodeHelper [--help | --version]", ""},
        {{"-h"}, {"DISPLAY=:1234"}, 0, "Usage: VarnlodeHelper [--help | --version]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.args.empty() ? "" : c.args[0]) + " " + (c.display.empty() ? "" : c.display[0]));
        const HelperRun r = Start(c.args, c.display);
        EXPECT_EQ(Finish(r), c.status);
        const std::string out = vltest::ReadWholeFile(r.out), err = vltest::ReadWholeFile(r.err);
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(err.find("Aborted"), std::string::npos) << err;
    }
    EXPECT_TRUE(Helpers().empty()) << "none of them showed an icon";
}

TEST(VarnlodeHelperProgram, ASecondHelperInTheSessionLeavesTheFirst) {
    const HelperRun first = Start({}, {"QT_QPA_PLATFORM=offscreen"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Helpers().count(first.pid) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // it declares itself as it starts
    ASSERT_EQ(Helpers(), std::set<SInt32>{first.pid}) << vltest::ReadWholeFile(first.err);

    const HelperRun second = Start({}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(Finish(second), 0);
    EXPECT_NE(vltest::ReadWholeFile(second.err).find("runs already in this session"), std::string::npos)
        << vltest::ReadWholeFile(second.err);
    EXPECT_EQ(Helpers(), std::set<SInt32>{first.pid});

    kill(first.pid, SIGTERM);
    EXPECT_EQ(Finish(first), -SIGTERM);
}

} // namespace
