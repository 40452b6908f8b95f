// The Debian package as a user gets it: made by cpack from this build,
// checked by lintian, unpacked into a throw-away root and run from there;
// and each program's --help names the options its manual page names.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What the command wrote on its standard output and error, and its exit
// status (-1 when it could not be started or did not exit).
struct Ran {
    std::string output;
    int status = -1;
};

Ran RunCommand(const std::vector<std::string>& args, const std::string& folder = {}) {
    Ran ran;
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0)
        return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipes[1]);
    char buffer[65536];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        ran.output.append(buffer, size_t(n));
    }
    close(pipes[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    return ran;
}

std::string BuildFolder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, size_t(n));
    for (int up = 0; up < 2; ++up) // <build>/bin/<test>
        path.erase(path.rfind('/'));
    return path;
}

// The options a text names: words of one or two hyphens and letters, as
// they stand in a usage text and (in bold) in a manual page.
std::set<std::string> Options(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator i(text.begin(), text.end(), pattern), end; i != end; ++i)
        found.insert((*i)[1].str());
    return found;
}

std::string Joined(const std::set<std::string>& words) {
    std::string all;
    for (const std::string& w : words)
        all += w + " ";
    return all;
}

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "scdoc"}) {
            if (RunCommand({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
                missing_ = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
                return;
            }
        }
        char scratch[] = "/tmp/vl-package-XXXXXX";
        if (mkdtemp(scratch) == nullptr)
            return;
        scratch_ = scratch;
        made_ = RunCommand({"cpack", "-G", "DEB", "-B", scratch_}, BuildFolder());
        if (DIR* dir = opendir(scratch_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
                    deb_ = scratch_ + "/" + name;
            }
            closedir(dir);
        }
        root_ = scratch_ + "/root";
        if (!deb_.empty())
            unpacked_ = RunCommand({"dpkg", "-x", deb_, root_});
    }
    static void TearDownTestSuite() {
        if (!scratch_.empty())
            RunCommand({"rm", "-rf", scratch_});
    }
    void SetUp() override {
        if (!missing_.empty())
            GTEST_SKIP() << missing_;
        ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << made_.output;
        ASSERT_EQ(unpacked_.status, 0) << unpacked_.output;
    }
    // A program of the package run from the throw-away root, with nothing of
    // the build tree within its reach.
    static Ran RunInstalled(const std::string& program, const std::string& argument) {
        return RunCommand({"env", "-u", "LD_LIBRARY_PATH", "QT_QPA_PLATFORM=offscreen",
                           root_ + "/usr/bin/" + program, argument});
    }

    static inline std::string missing_, scratch_, deb_, root_;
    static inline Ran made_, unpacked_;
};

TEST_F(Package, HoldsEveryProgramWithItsDesktopFilesAndRunsFromAThrowAwayRoot) {
    for (const char* file :
         {"usr/bin/Varnlode", "usr/bin/varnlode-tool", "usr/bin/VarnlodeHelper", "usr/bin/quillpass",
          "usr/bin/Tollbinder", "usr/lib/varnlode/libVarnlodeKit.so",
          "usr/share/applications/varnlode.desktop", "usr/share/icons/hicolor/scalable/apps/varnlode.svg",
          "usr/share/mime/packages/varnlode.xml", "usr/share/varnlode/Resources/Info.plist",
          "usr/share/man/man1/Varnlode.1.gz", "usr/share/man/man1/varnlode-tool.1.gz",
          "usr/share/doc/varnlode/copyright"}) {
        EXPECT_EQ(access((root_ + "/" + file).c_str(), R_OK), 0) << file;
    }
    // The desktop entry makes the program the handler of its URL schemes.
    std::ifstream entry(root_ + "/usr/share/applications/varnlode.desktop");
    const std::string desktop((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    EXPECT_NE(desktop.find("x-scheme-handler/sftp"), std::string::npos);

    // Its dependencies were read off the programs, not written by hand.
    const Ran depends = RunCommand({"dpkg-deb", "-f", deb_, "Depends"});
    for (const char* library : {"libqt6widgets6", "libssl3", "libxml2", "libpcre2-8-0", "openssh-client"})
        EXPECT_NE(depends.output.find(library), std::string::npos) << library << " in " << depends.output;
    EXPECT_EQ(depends.output.find("varnlode"), std::string::npos) << "its own libraries are no dependency";

    const Ran version = RunInstalled("Varnlode", "--version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("Varnlode ", 0), 0u) << version.output;
    const Ran help = RunInstalled("varnlode-tool", "--help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("Usage: "), std::string::npos) << help.output;
    // The converter the program runs is the installed one, reached through
    // its bundle.
    const Ran converter =
        RunCommand({root_ + "/usr/share/varnlode/Resources/FileConverters/Tollbinder", "--version"});
    EXPECT_EQ(converter.status, 0) << converter.output;
}

TEST_F(Package, LintianFindsNoError) {
    const Ran lint = RunCommand({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb_});
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;
}

TEST_F(Package, EveryProgramsHelpNamesTheOptionsOfItsManualPage) {
    const std::regex inHelp(R"((?:^|[\s,|\[])(--?[A-Za-z][A-Za-z-]*))");
    const std::regex inPage(R"(\\fB(--?[A-Za-z][A-Za-z-]*)\\fR)");
    for (const char* program : {"Varnlode", "varnlode-tool", "quillpass", "Tollbinder", "VarnlodeHelper"}) {
        SCOPED_TRACE(program);
        const Ran help = RunInstalled(program, "--help");
        EXPECT_EQ(help.status, 0) << help.output;
        const Ran page = RunCommand({"gzip", "-dc", root_ + "/usr/share/man/man1/" + program + ".1.gz"});
        ASSERT_EQ(page.status, 0) << page.output;
        const std::set<std::string> helped = Options(help.output, inHelp),
                                    paged = Options(page.output, inPage);
        EXPECT_FALSE(helped.empty());
        EXPECT_EQ(Joined(helped), Joined(paged)) << "--help:\n" << help.output;
    }
}

} // namespace
