#pragma once
// File Manager scaffolding for tests: FSRefs of paths and whole forks.

#include "CarbonCore/FileManager.h"
#include "TestSupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vltest {

inline FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

inline std::string PathOf(const FSRef& ref) {
    char path[4096];
    EXPECT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
    return path;
}

inline void ForkName(bool resource, HFSUniStr255& name) {
    if (resource)
        FSGetResourceForkName(&name);
    else
        FSGetDataForkName(&name);
}

// Replaces the contents of the item's data or resource fork with `bytes`.
inline void WriteWholeFork(const FSRef& ref, bool resource, const std::string& bytes) {
    HFSUniStr255 name;
    ForkName(resource, name);
    FSIORefNum fork = 0;
    ASSERT_EQ(FSOpenFork(&ref, name.length, name.unicode, fsRdWrPerm, &fork), noErr);
    ByteCount actual;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &actual), noErr);
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, SInt64(bytes.size())), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
}

// The whole contents of the item's data or resource fork.
inline std::string ReadWholeFork(const FSRef& ref, bool resource) {
    HFSUniStr255 name;
    ForkName(resource, name);
    FSIORefNum fork = 0;
    EXPECT_EQ(FSOpenFork(&ref, name.length, name.unicode, fsRdPerm, &fork), noErr);
    SInt64 size = 0;
    EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
    std::string bytes(size_t(size), '\0');
    ByteCount actual = 0;
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &actual), noErr);
    EXPECT_EQ(actual, ByteCount(size));
    EXPECT_EQ(FSCloseFork(fork), noErr);
    return bytes;
}

// Runs `body` (returning an int) in a child process whose address space is
// limited to `bytes`, so that an allocation that outside input should never
// cause fails there, in place of taking the machine's memory. The child's
// answer, or nothing when it died. Sanitizer builds reserve vast address
// space at start and run the child without the limit.
template <class Body> std::optional<int> RunWithMemoryLimit(rlim_t bytes, Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
#if !VARNLODE_SANITIZED_BUILD
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
#else
        (void)bytes;
#endif
        int answer = body();
        ssize_t written = write(fds[1], &answer, sizeof answer);
        _exit(written == sizeof answer ? 0 : 1);
    }
    close(fds[1]);
    int answer = 0;
    bool got = pid > 0 && read(fds[0], &answer, sizeof answer) == sizeof answer;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

} // namespace vltest
