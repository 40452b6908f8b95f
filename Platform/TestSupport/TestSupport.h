#pragma once
// Scaffolding shared by the test programs: a private temporary folder per
// test, whole-file reads and writes, and programs built beside the tests.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vltest {

// A new empty folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp); empty when it
// could not be made.
inline std::string MakeTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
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
