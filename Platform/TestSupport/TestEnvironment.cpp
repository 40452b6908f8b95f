// Linked into every test program. Before anything else runs, the program
// moves into a private home of its own, whoever starts it (CTest, a developer
// by hand, a debugger) and whatever the environment says, so that no test
// ever reads or writes the real home of whoever runs it, nor talks to their
// session bus or display.
//
// HOME, the XDG folders and TMPDIR point into "<build>/test home/<program>".
// Sockets need short paths (at most 107 bytes, wherever the build lives), so
// XDG_RUNTIME_DIR is a short folder of this user's own under /tmp, one per
// test program in one per build, made private and checked to be no one
// else's.
//
// With VARNLODE_TEST_DESKTOP set, the program runs again inside a desktop
// session of its own (DesktopSession.h: a session bus, Xvfb and openbox), its
// windows on that display instead of offscreen: window tests that pass
// offscreen must pass on a real X server too.
//
// A program whose every test skipped (a server it needs is missing, it needs
// root) says so in a line of its own, which CTest reads to count it as
// skipped rather than passed (see varnlode_add_test).
#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

// A folder made by this user alone: a real folder (no link), owned by the
// user, open to no one else.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

unsigned long long Hash(const std::string& text) {
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The short runtime folder of a test program: /tmp/vl-<uid>-<hash of the
// build>/<hash of the program>, one folder per build (so that a build's
// test programs leave one folder in /tmp, reused run after run), or a fresh
// one when another user holds that name.
std::string RuntimeFolder(const std::string& build, const std::string& program) {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/vl-%u-%012llx", unsigned(geteuid()),
                  Hash(build) & 0xFFFFFFFFFFFFull);
    std::string folder = name;
    if ((mkdir(name, 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder)) {
        std::snprintf(name, sizeof name, "/%08llx", Hash(program) & 0xFFFFFFFFull);
        folder += name;
        if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder))
            return folder;
    }
    char fresh[] = "/tmp/vl-XXXXXX";
    return mkdtemp(fresh) != nullptr ? fresh : std::string();
}

__attribute__((constructor(101))) void EnterPrivateHome() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    const std::string exe(self);
    const std::string bin = exe.substr(0, exe.rfind('/'));
    const std::string build = bin.substr(0, bin.rfind('/'));
    const std::string program = exe.substr(exe.rfind('/') + 1);
    // A blank in every test's own paths, so that a test pasting a raw path
    // into a shell command, a server's configuration or an expected URL fails
    // on every run, not only in a clone that happens to have one.
    const std::string home = build + "/test home/" + program;

    // Already inside: a test program that runs itself again (in a session
    // bus, as a client of its own server) keeps the home and the folders its
    // first run set, even those a test changed on purpose.
    const char* current = std::getenv("HOME");
    const char* marked = std::getenv("VARNLODE_TEST_HOME");
    if (current && marked && home == current && home == marked)
        return;

    MakeFolders(home + "/tmp");
    const std::string run = RuntimeFolder(build, program);
    // The build links the source folder beside it rather than compiling its
    // path in, so that this file compiles alike in every clone (and the
    // compiler cache answers one clone from another's work).
    char source[PATH_MAX];
    const ssize_t length = readlink((build + "/varnlode-source").c_str(), source, sizeof source - 1);
    source[length > 0 ? length : 0] = '\0';
    const std::pair<const char*, std::string> variables[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", run},
        {"TMPDIR", home + "/tmp"},
        {"VARNLODE_BUILD_DIR", build},
        {"VARNLODE_SOURCE_DIR", source},
        {"VARNLODE_TEST_HOME", home},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    for (const auto& [name, value] : variables)
        setenv(name, value.c_str(), 1);
    // Nor does a test reach the caller's desktop: their session bus (with
    // their keyring, and the daemons it starts on demand) and their display.
    // A test that needs either starts its own (KeyringSession.h,
    // DesktopSession.h).
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "AT_SPI_BUS_ADDRESS",
          "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        unsetenv(name);
    if (run.empty())
        unsetenv("XDG_RUNTIME_DIR");
    if (chdir(home.c_str()) != 0)
        std::perror(home.c_str());
    if (std::getenv("VARNLODE_TEST_DESKTOP") != nullptr)
        vltest::EnterDesktopSession(); // returns only when a tool is missing
}

class AllSkippedReporter : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count() &&
            unit.failed_test_count() == 0 && !unit.ad_hoc_test_result().Failed()) {
            std::printf("%s\n", "Every test of this program was skipped: see the reasons above.");
            std::fflush(stdout);
        }
    }
};

const bool kReporterAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AllSkippedReporter);
    return true;
}();

} // namespace
