#pragma once
// Scaffolding shared by the test programs: a private temporary folder per
// test, whole-file reads and writes, and programs built beside the tests.

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vltest {

// The program's own kinds (its shared-mime-info package) in this test's MIME
// database under $XDG_DATA_HOME. Call it before the first lookup: the
// database is read once per process. False when a step failed.
inline bool InstallProgramMimeTypes() {
    namespace fs = std::filesystem;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    if (dataHome == nullptr || source == nullptr)
        return false;
    const fs::path mime = fs::path(dataHome) / "mime";
    std::error_code error;
    fs::create_directories(mime / "packages", error);
    fs::copy_file(fs::path(source) / "Resources/mime/varnlode.xml", mime / "packages/varnlode.xml",
                  fs::copy_options::overwrite_existing, error);
    return !error && std::system(("update-mime-database '" + mime.string() + "' 2>/dev/null").c_str()) == 0;
}

// A new empty folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp); empty when it
// could not be made.
inline std::string MakeTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// The text as one word of a shell command, whatever it holds (blanks,
// quotes, "$"): for paths pasted into commands run through the shell.
inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The path percent-encoded as the program writes paths in URLs: every byte
// but letters, digits, "-", ".", "_", "~" and "/" as %XX (a blank in the
// folder a test runs in is "%20").
inline std::string PercentEncodedPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The file URL of an absolute path ("file:///tmp/a%20b/x").
inline std::string FileURL(const std::string& path) {
    return "file://" + PercentEncodedPath(path);
}

// The path with symbolic links resolved, for comparing with paths the system
// gives back; the path itself when it cannot be resolved.
inline std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// Removes a folder and everything inside it; a missing folder is no error.
inline void RemoveTree(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True when something, even a dangling symbolic link, has this path.
inline bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A four-character code as its four bytes ('save' as "save"), for logs that
// tests compare.
inline std::string FourCharText(std::uint32_t code) {
    return std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// While it lives, writes past `bytes` fail with EFBIG, the stand-in for a full
// disk (the SIGXFSZ they would also raise is ignored); the process's limit
// and signal action come back when it goes, also when an assertion ends the
// test early. `Set()` is false when the limit could not be set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &oldAction_);
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return;
        rlimit tight = saved_;
        tight.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit() {
        if (set_)
            setrlimit(RLIMIT_FSIZE, &saved_);
        sigaction(SIGXFSZ, &oldAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return set_; }

private:
    struct sigaction oldAction_ {};
    rlimit saved_{};
    bool set_ = false;
};

// Runs `body` (giving an int from 0 to 255) in a child process; its answer,
// or nothing when the child died or was still running after `seconds` (it is
// killed then), so that a call that hangs fails the test in place of
// stopping the run.
template <class Body> std::optional<int> RunInChild(unsigned seconds, Body body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body() & 0xFF);
    }
    if (pid < 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

// From now on the system calls `numbers` fail with `error` in this process
// and its children, as a file system that refuses them would (call it in a
// child of RunInChild). False when the kernel refused the filter.
inline bool RefuseSystemCalls(std::initializer_list<long> numbers, int error) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long number : numbers) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(number), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A program of the build, found in the build's bin/ folder, the one the test
// executables are built in.
inline std::string BuildProgramPath(const std::string& name) {
    if (const char* build = std::getenv("VARNLODE_BUILD_DIR"))
        return std::string(build) + "/bin/" + name;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

// A fixture owning a fresh temporary folder, `dir_`, removed after each test.
// Fixtures with more to set up call TempFolderTest::SetUp() first.
class TempFolderTest : public ::testing::Test {
protected:
    explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        dir_ = MakeTempFolder(prefix_);
        ASSERT_FALSE(dir_.empty()) << "no temporary folder for " << prefix_;
    }
    void TearDown() override { RemoveTree(dir_); }

    // Writes `contents` to `name` inside the folder; the item's path.
    std::string Make(const std::string& name, const std::string& contents) const {
        std::string path = dir_ + "/" + name;
        WriteWholeFile(path, contents);
        return path;
    }

    std::string dir_;

private:
    std::string prefix_;
};

} // namespace vltest
