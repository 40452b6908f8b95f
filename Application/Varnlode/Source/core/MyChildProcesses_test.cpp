/*
 * Checks the process-launching calls by running real programs such as sh, cat and sleep and
 * looking at their output, exit status and descriptors. The helpers at the top build argument
 * lists, drain and fill descriptors and wait for children, and most tests follow the same path:
 * build a list, launch, talk over the returned ends, close them, wait, dispose of the list. Two
 * globals reach into forked children. One makes any allocation end the process, the other makes
 * the next child's redirection fail. Both work because a fork copies the parent's memory, so a
 * flag set in one process does not change the other's copy.
 */
#include "core/MyChildProcesses.h"
#include "TestSupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <chrono>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Watching the allocator: a process that allocates while watched ends at
// once with kAllocatedExit. Sanitizers bring allocators of their own, so the
// watch exists only without them.
#if VARNLODE_SANITIZED_BUILD
constexpr bool kCanWatchAllocation = false;
// Defined here as well so that the exec test still compiles. That test skips itself before it
// would set the flag.
volatile sig_atomic_t gAllocationWatched = 0;
#else
constexpr bool kCanWatchAllocation = true;
volatile sig_atomic_t gAllocationWatched = 0;
// Must differ from the statuses the exec cases expect, such as 0, 7 and 8, and from the 1 that
// reports a changed list, or an allocation would pass for one of them.
constexpr int kAllocatedExit = 86;
// glibc's own entry points. The definitions below take the place of malloc, calloc and realloc for
// the whole test process, so they need another way to the real allocator.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
// Leaves by _exit, which runs no exit handlers and flushes no streams, since either could allocate
// again while the watch is on.
extern "C" void* malloc(size_t size) {
    if (gAllocationWatched)
        _exit(kAllocatedExit);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    if (gAllocationWatched)
        _exit(kAllocatedExit);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    if (gAllocationWatched)
        _exit(kAllocatedExit);
    return __libc_realloc(block, size);
}
#endif

namespace {

// Reads until end of file, which comes only when every copy of the writing end is closed. A test
// that still holds such an end itself would block here for ever. A read broken off by a signal is
// retried; any other error ends the loop with what has arrived so far.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, size_t(n));
    return text;
}

// write may take fewer bytes than offered, so the rest is offered again. The ASSERT leaves only
// this helper, not the calling test, and it needs a function that returns void.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
}

// The caller owns the list and must dispose of it. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value. The strings land from slot 1 on, and slot 0 stays null
// for the program path.
ArgumentList Arguments(std::initializer_list<const char*> arguments) {
    ArgumentList list = nullptr;
    EXPECT_EQ(NewArgumentList(list), noErr);
    for (const char* a : arguments)
        EXPECT_EQ(AppendCStringArgument(list, a), noErr);
    return list;
}

SInt32 Wait(SInt32 pid) {
    SInt32 status = -1;
    EXPECT_EQ(WaitForProcess(pid, status), noErr);
    return status;
}

// Makes every redirection in the next forked child fail: the child's
// descriptor limit drops to 0, so neither dup2 nor open can succeed there.
std::atomic<bool> gBreakNextChild{false};
// Runs in the child inside fork itself, before the code that called fork goes on there. It
// therefore takes effect ahead of any redirection.
void BreakChild() {
    if (gBreakNextChild) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
    }
}
// Its one global object registers the handlers during static initialization, before any test can
// fork.
struct AtForkInstaller {
    AtForkInstaller() {
        // The parent handler clears the flag right after the fork, while the child still sees its
        // own copy as true. Each setting thus breaks one child only, and a test that wants a
        // second broken child must set the flag again.
        pthread_atfork(
            nullptr, [] { gBreakNextChild = false; }, BreakChild);
    }
} gAtFork;

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Slot 0 is kept for the program path, so the arguments start at 1, the count leaves slot 0 out
// and a null closes the list. Environment lists reserve nothing: their first entry is at index 0.
TEST(ArgumentListTest, ListsCountAndKeepSlotZeroFree) {
    ArgumentList list = nullptr;
    ASSERT_EQ(NewArgumentList(list), noErr);
    EXPECT_EQ(CountArguments(list), 0);
    EXPECT_EQ(AppendArgument(list, String255("-D")), noErr);
    EXPECT_EQ(AppendCStringArgument(list, "two words"), noErr);
    EXPECT_EQ(CountArguments(list), 2);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_STREQ(list[1], "-D");
    EXPECT_STREQ(list[2], "two words");
    EXPECT_EQ(list[3], nullptr);
    DisposeArgumentList(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CountArguments(nullptr), 0);

    EnvironmentList env = nullptr;
    ASSERT_EQ(NewEnvironmentList(env), noErr);
    EXPECT_EQ(CountEnvironmentEntries(env), 0);
    EXPECT_EQ(AppendEnvironmentEntry(env, String255("A=1")), noErr);
    EXPECT_EQ(CountEnvironmentEntries(env), 1);
    EXPECT_STREQ(env[0], "A=1");
    EXPECT_EQ(env[1], nullptr);
    DisposeEnvironmentList(env);
    EXPECT_EQ(env, nullptr);
}

// Tests both sides of the limit: exactly kMaxArgumentBytes is accepted, one byte more is refused.
// The overlong string stands second of three, so the failure comes after one argument has already
// been taken.
TEST(ArgumentListTest, OverlongArgumentFailsAndLeavesTheListAlone) {
    const std::string fits(kMaxArgumentBytes, 'a');
    const std::string tooLong(kMaxArgumentBytes + 1, 'b');
    CFStringRef first = CFStringCreateWithCString(nullptr, "first", kCFStringEncodingUTF8);
    CFStringRef ok = CFStringCreateWithCString(nullptr, fits.c_str(), kCFStringEncodingUTF8);
    CFStringRef bad = CFStringCreateWithCString(nullptr, tooLong.c_str(), kCFStringEncodingUTF8);
    const void* good[] = {first, ok};
    const void* withBad[] = {first, bad, ok};
    CFArrayRef goodArray = CFArrayCreate(nullptr, good, 2, &kCFTypeArrayCallBacks);
    CFArrayRef badArray = CFArrayCreate(nullptr, withBad, 3, &kCFTypeArrayCallBacks);

    ArgumentList list = nullptr;
    ASSERT_EQ(NewArgumentListFromCFArray(list, goodArray), noErr);
    EXPECT_EQ(CountArguments(list), 2);
    EXPECT_EQ(std::string(list[2]), fits);
    DisposeArgumentList(list);

    // The list is null again after the disposal above, so the next check shows that no half-built
    // list is handed out on failure.
    EXPECT_EQ(NewArgumentListFromCFArray(list, badArray), kArgumentTooLongErr);
    EXPECT_EQ(list, nullptr);

    // The arrays retain their strings through kCFTypeArrayCallBacks, but the test still owns the
    // reference from each Create call. All five must be released here.
    for (CFTypeRef cf :
         {CFTypeRef(first), CFTypeRef(ok), CFTypeRef(bad), CFTypeRef(goodArray), CFTypeRef(badArray)})
        CFRelease(cf);
}

TEST(ArgumentListTest, ListFromBundleResource) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/args-resources-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string plist = std::string(folder) + "/Args.plist";
    FILE* f = std::fopen(plist.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
               "<string>-o</string><string>Batch Mode=yes</string></array></plist>\n",
               f);
    std::fclose(f);
    // Points the resource lookup at the temporary folder, and so must come before the first
    // NewArgumentListFromResource.
    setenv("VARNLODE_RESOURCES", folder, 1);
    ArgumentList list = nullptr;
    ASSERT_EQ(NewArgumentListFromResource(list, String255("Args.plist")), noErr);
    ASSERT_EQ(CountArguments(list), 2);
    EXPECT_STREQ(list[1], "-o");
    // The space inside the string must not split it: one plist string is one argument.
    EXPECT_STREQ(list[2], "Batch Mode=yes");
    DisposeArgumentList(list);
    EXPECT_NE(NewArgumentListFromResource(list, String255("Missing.plist")), noErr);
    EXPECT_EQ(list, nullptr);
    unlink(plist.c_str());
    rmdir(folder);
}

// An exec call returns only when it failed, so a path that does not exist lets the test look at
// the list afterwards. Slot 0 must come back null when it was null before, and must keep the path
// when PrepareArgumentList had set it.
TEST(ExecTest, MissingProgramReturnsAndLeavesTheListAsItWas) {
    ArgumentList list = Arguments({"x"});
    EXPECT_EQ(MyExecv(String255("/nonexistent/program"), list), kExecFailedErr);
    EXPECT_EQ(list[0], nullptr);
    ASSERT_EQ(PrepareArgumentList(list, String255("/nonexistent/program")), noErr);
    EXPECT_EQ(MyExecve(String255("/nonexistent/program"), list, nullptr), kExecFailedErr);
    EXPECT_STREQ(list[0], "/nonexistent/program");
    EXPECT_EQ(ExecProgram(String255("/nonexistent/program")), kExecFailedErr);
    DisposeArgumentList(list);
}

// A child forked from a process with several threads has only the forking thread. If another
// thread held the allocator's lock at that moment, nobody is left to release it, and an allocation
// before the exec could hang.
TEST(ExecTest, ExecCallsAllocateNothingInTheForkedChild) {
    if (!kCanWatchAllocation)
        GTEST_SKIP() << "the sanitizer's allocator cannot be watched";
    EnvironmentList env = nullptr;
    ASSERT_EQ(NewEnvironmentList(env), noErr);
    ASSERT_EQ(AppendEnvironmentEntry(env, String255("CODE=8")), noErr);
    // Each call runs in a fresh child with the allocator watched; the exit
    // status says what happened there.
    enum Call { kExecv, kExecve, kExecProgram };
    // The first two cases differ only in whether slot 0 was filled beforehand. Status 8 can come
    // only from CODE in the environment list, so it also proves that the list reached the program.
    // The last case has no program to run and tests the way back from a failed exec.
    struct Case {
        Call call;
        const char* path;
        bool prepared;
        int exitStatus; // kChildSetupFailedExit: the exec failed and the list came back as it was
    } cases[] = {
        {kExecv, "/bin/sh", false, 7},
        {kExecv, "/bin/sh", true, 7},
        {kExecve, "/bin/sh", false, 8},
        {kExecProgram, "/bin/true", false, 0},
        {kExecv, "/nonexistent/program", false, kChildSetupFailedExit},
    };
    for (const auto& c : cases) {
        // kExecProgram takes no list, so for that case these arguments go unused.
        ArgumentList list = Arguments({"-c", c.call == kExecve ? "exit $CODE" : "exit 7"});
        if (c.prepared) {
            ASSERT_EQ(PrepareArgumentList(list, String255(c.path)), noErr);
        }
        // Built before the fork, because everything the child does with the watch on counts
        // against the call under test.
        const String255 path(c.path);
        // The pointer itself is kept, not the text, so a slot replaced by an equal copy would also
        // be noticed.
        char* const slot = list[0];
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child's memory only; the parent goes on allocating freely. A successful
            // exec replaces the whole process image, and the watch goes with it.
            gAllocationWatched = 1;
            OSStatus err = c.call == kExecv    ? MyExecv(path, list)
                           : c.call == kExecve ? MyExecve(path, list, env)
                                               : ExecProgram(path);
            // Reached only after a failed exec. Status 1 stands for a wrong error code or a
            // changed slot 0.
            _exit(err == kExecFailedErr && list[0] == slot ? kChildSetupFailedExit : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.path;
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus)
            << c.path << " call " << c.call << " prepared " << c.prepared;
        DisposeArgumentList(list);
    }
    DisposeEnvironmentList(env);
}

// Closing the ends in the right order is what lets this finish: cat stops at the end of its input,
// and only then does its output end.
TEST(ChildProcessTest, CatRoundTripThroughPipes) {
    ArgumentList args = Arguments({});
    SInt32 pid = -1;
    int out = -1, in = -1;
    ASSERT_EQ(LaunchProcess(String255("/bin/cat"), args, nullptr, pid, &out, &in, nullptr), noErr);
    ASSERT_GT(pid, 0);
    // Other programs started later must not hold the ends open.
    EXPECT_TRUE(fcntl(in, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(out, F_GETFD) & FD_CLOEXEC);
    // The text is far smaller than a pipe's buffer, so it can be written in full before anything
    // is read without both sides blocking.
    WriteAll(in, "line one\nline two\n");
    // Gives cat its end of file. With this end still open cat would wait for more input and
    // ReadAll would not return.
    close(in);
    EXPECT_EQ(ReadAll(out), "line one\nline two\n");
    close(out);
    SInt32 status = Wait(pid);
    EXPECT_TRUE(IsExitedStatus(status));
    EXPECT_EQ(ExitStatusOf(status), 0);
    DisposeArgumentList(args);
}

TEST(ChildProcessTest, CatRoundTripThroughSocketPair) {
    ArgumentList args = Arguments({});
    // Fills slot 0 before the fork, so that nothing but the exec remains to be done in the child.
    ASSERT_EQ(PrepareArgumentList(args, String255("/bin/cat")), noErr);
    SInt32 pid = -1;
    int io = -1, err = -1;
    ASSERT_EQ(SpawnProcessWithSocket(pid, io, err), noErr);
    // The call returns twice, like fork, with pid 0 in the child. Should the exec fail, _exit
    // keeps the child from running the rest of the test as a second copy.
    if (pid == 0) {
        MyExecv(String255("/bin/cat"), args);
        _exit(kChildSetupFailedExit);
    }
    WriteAll(io, "through the socket");
    // Ends only the sending direction. cat sees end of file, while its answer can still come back
    // through the same socket; a close would cut that off.
    shutdown(io, SHUT_WR);
    EXPECT_EQ(ReadAll(io), "through the socket");
    EXPECT_EQ(ReadAll(err), "");
    close(io);
    close(err);
    EXPECT_EQ(ExitStatusOf(Wait(pid)), 0);
    DisposeArgumentList(args);
}

TEST(ChildProcessTest, ExitStatusAndUnredirectedStreams) {
    // The second script reads the links under $$, the shell's own process id, because readlink
    // itself runs in a command substitution whose output is a pipe. The result goes to standard
    // error, the one stream the test redirects.
    struct Case {
        const char* script;
        const char* standardError;
        int exitStatus;
    } cases[] = {
        {"exit 3", "", 3},
        // Streams that are not redirected read and write /dev/null.
        {"x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$x\" >&2", "/dev/null\n/dev/null\n", 0},
    };
    for (const auto& c : cases) {
        ArgumentList args = Arguments({"-c", c.script});
        SInt32 pid = -1;
        int err = -1;
        ASSERT_EQ(LaunchProcess(String255("/bin/sh"), args, nullptr, pid, nullptr, nullptr, &err), noErr);
        EXPECT_EQ(ReadAll(err), c.standardError) << c.script;
        close(err);
        SInt32 status = Wait(pid);
        EXPECT_TRUE(IsExitedStatus(status));
        EXPECT_FALSE(IsSignaledStatus(status));
        EXPECT_EQ(ExitStatusOf(status), c.exitStatus) << c.script;
        DisposeArgumentList(args);
    }
}

TEST(ChildProcessTest, EnvironmentListReachesTheChild) {
    // printf %s adds no newline, so the expected text is the bare value.
    ArgumentList args = Arguments({"-c", "printf %s \"$ONLY\""});
    EnvironmentList env = nullptr;
    ASSERT_EQ(NewEnvironmentList(env), noErr);
    ASSERT_EQ(AppendEnvironmentEntry(env, String255("ONLY=value")), noErr);
    SInt32 pid = -1;
    int out = -1;
    ASSERT_EQ(LaunchProcess(String255("/bin/sh"), args, env, pid, &out, nullptr, nullptr), noErr);
    EXPECT_EQ(ReadAll(out), "value");
    close(out);
    EXPECT_EQ(ExitStatusOf(Wait(pid)), 0);
    DisposeArgumentList(args);
    DisposeEnvironmentList(env);
}

// The child must end inside the call when its redirection fails, and not return to a caller that
// would take the streams as connected. The exit with 0 after each call would show such a return.
TEST(ChildProcessTest, FailedRedirectionEndsTheChildWithFailure) {
    SInt32 pid = -1;
    int out = -1;
    gBreakNextChild = true;
    ASSERT_EQ(ForkWithRedirection(pid, &out, nullptr, nullptr), noErr);
    if (pid == 0)
        _exit(0); // only reached when the redirection was taken as done
    close(out);
    SInt32 status = Wait(pid);
    EXPECT_TRUE(IsExitedStatus(status));
    EXPECT_EQ(ExitStatusOf(status), kChildSetupFailedExit);

    int io = -1, err = -1;
    // The first fork cleared the flag in this process, so it is set again for the second.
    gBreakNextChild = true;
    ASSERT_EQ(SpawnProcessWithSocket(pid, io, err), noErr);
    if (pid == 0)
        _exit(0);
    close(io);
    close(err);
    EXPECT_EQ(ExitStatusOf(Wait(pid)), kChildSetupFailedExit);
}

// The launch itself succeeds, because the fork did. That the program could not be run shows only
// in the child's exit status.
TEST(ChildProcessTest, MissingProgramInLaunchedChildIsAFailureStatus) {
    ArgumentList args = Arguments({});
    SInt32 pid = -1;
    ASSERT_EQ(LaunchProcess(String255("/nonexistent/program"), args, nullptr, pid, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(ExitStatusOf(Wait(pid)), kChildSetupFailedExit);
    DisposeArgumentList(args);
}

TEST(ChildProcessTest, SecondSocketPairFailureClosesTheFirst) {
    // Leave room for exactly one pair below the descriptor limit.
    int free1 = -1, free2 = -1, limit = 0;
    // New descriptors take the lowest free numbers. With 0 to 2 open and 3 and 4 free, free1 is 3,
    // free2 is 4 and limit ends as 5. The first pair then takes 3 and 4, and the second finds no
    // number below the limit.
    for (int fd = 0; free2 < 0; ++fd) {
        if (!IsOpen(fd))
            (free1 < 0 ? free1 : free2) = fd;
        limit = fd + 1;
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // These start at 0, so the -1 checked below can only have been written by the call.
    SInt32 pid = 0;
    int io = 0, err = 0;
    const OSStatus status = SpawnProcessWithSocket(pid, io, err);
    // Restored before the checks, so that they and the later tests run with the usual limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status, -52004);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(io, -1);
    EXPECT_FALSE(IsOpen(free1));
    EXPECT_FALSE(IsOpen(free2));
}

// An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores TERM
// too and only KILL can end it.
TEST(ChildProcessTest, StubbornChildIsKilledAndReaped) {
    ArgumentList args = Arguments({"-c", "trap '' TERM; echo ready; exec sleep 1000"});
    SInt32 pid = -1;
    int out = -1;
    ASSERT_EQ(LaunchProcess(String255("/bin/sh"), args, nullptr, pid, &out, nullptr, nullptr), noErr);
    char ready[6] = {};
    // "ready" and its newline make 6 bytes. They are written after the trap is set, so having read
    // them proves that TERM is already ignored.
    ASSERT_EQ(read(out, ready, 6), 6);
    EXPECT_TRUE(IsProcessRunning(pid));
    KillProcessAndWait(pid);
    EXPECT_FALSE(IsProcessRunning(pid));
    // Reaped: not even a zombie is left.
    EXPECT_EQ(kill(pid, 0), -1);
    SInt32 status = 0;
    // A kept status can be taken once: the first call hands it over and the second finds nothing.
    ASSERT_TRUE(TakeReapedStatus(pid, status));
    EXPECT_TRUE(IsSignaledStatus(status));
    EXPECT_EQ(WaitStatusSignal(status), SIGKILL);
    EXPECT_FALSE(TakeReapedStatus(pid, status));
    close(out);
    DisposeArgumentList(args);
}

TEST(ChildProcessTest, AChildThatWillNotDieDoesNotHoldItsKillerAndIsReapedLater) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the killer a child it may not signal";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Copied out at once, since getpwnam returns a pointer to storage that a later lookup may
    // overwrite.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Carries three reports from the killer in a fixed order: the child's pid, then the
    // milliseconds waited and whether the child still runs, then whether it was reaped and with
    // which status.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The killer starts a child as root, then becomes nobody: its signals to
    // the child are refused, so the child lives on whatever it is sent.
    const pid_t killer = fork();
    ASSERT_GE(killer, 0);
    if (killer == 0) {
        ArgumentList args = Arguments({"-c", "exec sleep 60"});
        SInt32 child = -1;
        // The group is changed before the user, because a process that has given up root may no
        // longer change its group. Exit codes 2, 3 and 4 tell which step of the killer failed.
        if (LaunchProcess(String255("/bin/sh"), args, nullptr, child, nullptr, nullptr, nullptr) != noErr ||
            write(report[1], &child, sizeof child) != sizeof child || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(2);
        const auto start = std::chrono::steady_clock::now();
        KillProcessAndWait(child);
        const auto waited = std::chrono::steady_clock::now() - start;
        const SInt32 killed[2] = {
            SInt32(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
            SInt32(IsProcessRunning(child))};
        if (write(report[1], killed, sizeof killed) != sizeof killed)
            _exit(3);
        // Once the child has ended (the test ends it), a later call reaps it.
        SInt32 reaped[2] = {0, 0};
        // Tries up to 1000 times, 10 ms apart, so for about ten seconds. The assignment inside the
        // condition keeps the last answer for the report.
        for (int i = 0; i < 1000 && !(reaped[0] = TakeReapedStatus(child, reaped[1])); ++i)
            usleep(10000);
        _exit(write(report[1], reaped, sizeof reaped) == sizeof reaped ? 0 : 4);
    }
    close(report[1]);
    // The bound only keeps a killer that waits for ever from hanging the test.
    auto readReport = [&report](SInt32* words, size_t size) {
        pollfd p{report[0], POLLIN, 0};
        return poll(&p, 1, 5000) == 1 && read(report[0], words, size) == ssize_t(size);
    };
    SInt32 child = -1;
    ASSERT_TRUE(readReport(&child, sizeof child));
    // Guards the kill below: a pid of 0 or -1 would send the signal to a whole group of processes,
    // or to every process root may signal.
    ASSERT_GT(child, 0);
    SInt32 killed[2] = {-1, -1};
    EXPECT_TRUE(readReport(killed, sizeof killed))
        << "KillProcessAndWait waits for a child that cannot be killed";
    EXPECT_LT(killed[0], 1000);
    EXPECT_EQ(killed[1], 1);
    // The test is still root and so may signal the child, but only the killer, as its parent, can
    // reap it.
    kill(child, SIGKILL);
    SInt32 reaped[2] = {0, 0};
    EXPECT_TRUE(readReport(reaped, sizeof reaped));
    EXPECT_EQ(reaped[0], 1) << "the ended child was never reaped";
    EXPECT_TRUE(IsSignaledStatus(reaped[1]));
    EXPECT_EQ(WaitStatusSignal(reaped[1]), SIGKILL);
    close(report[0]);
    int status = 0;
    waitpid(killer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Asking whether a child runs may itself reap it, and a process can be reaped only once. The
// status found that way must be kept for the later wait, which here still has to report 5.
TEST(ChildProcessTest, StatusReapedByRunningTestIsKept) {
    ArgumentList args = Arguments({"-c", "exit 5"});
    SInt32 pid = -1;
    int out = -1;
    ASSERT_EQ(LaunchProcess(String255("/bin/sh"), args, nullptr, pid, &out, nullptr, nullptr), noErr);
    EXPECT_EQ(ReadAll(out), "");
    close(out);
    while (IsProcessRunning(pid))
        usleep(1000);
    EXPECT_EQ(ExitStatusOf(Wait(pid)), 5);
    EXPECT_FALSE(IsProcessRunning(-1));
    DisposeArgumentList(args);
}

TEST(ChildProcessTest, ConverterReportsItsExitStatus) {
    const char* buildDir = std::getenv("VARNLODE_BUILD_DIR");
    std::string program;
    if (buildDir) {
        program = std::string(buildDir) + "/bin/Tollbinder";
    } else {
        // readlink adds no terminating zero. The zero-filled buffer and the size reduced by one
        // supply it.
        char self[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        program = std::string(self);
        program = program.substr(0, program.rfind('/')) + "/Tollbinder";
    }
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    ArgumentList args = Arguments({});
    SInt32 pid = -1;
    int err = -1;
    ASSERT_EQ(LaunchProcess(String2048(program), args, nullptr, pid, nullptr, nullptr, &err), noErr);
    // The usage lines, then the status line.
    const std::string said = ReadAll(err);
    // rfind with start 0 can match only at the beginning, so this asks whether the text starts
    // with the usage line.
    EXPECT_EQ(said.rfind("usage: Tollbinder", 0), 0u) << said;
    // Compares everything from the status line to the end, so any output after it fails the test
    // too.
    EXPECT_EQ(said.substr(said.find("Varnlode MacBinary:")), "Varnlode MacBinary: -50\n") << said;
    close(err);
    SInt32 status = Wait(pid);
    EXPECT_TRUE(IsExitedStatus(status));
    EXPECT_EQ(ExitStatusOf(status), 1);
    DisposeArgumentList(args);
}

// The expected result depends on the machine. With pkexec installed, the command is its path, then
// the program, then the list's arguments from slot 1 on, which gives a count of 3. Without it,
// both calls must report the tool as unavailable.
TEST(PrivilegeTest, ArgumentVectorOrUnavailableTool) {
    ArgumentList list = Arguments({"-e", "/tmp/install script.sh"});
    ArgumentList command = nullptr;
    const OSStatus err = BuildPrivilegedArgumentList(String255("/bin/sh"), list, command);
    if (access("/usr/bin/pkexec", X_OK) == 0 || access("/bin/pkexec", X_OK) == 0 ||
        access("/usr/local/bin/pkexec", X_OK) == 0) {
        ASSERT_EQ(err, noErr);
        EXPECT_NE(std::string(command[0]).find("pkexec"), std::string::npos);
        ASSERT_EQ(CountArguments(command), 3);
        EXPECT_STREQ(command[1], "/bin/sh");
        EXPECT_STREQ(command[2], "-e");
        EXPECT_STREQ(command[3], "/tmp/install script.sh");
        DisposeArgumentList(command);
    } else {
        EXPECT_EQ(err, errAuthorizationToolExecuteFailure);
        EXPECT_EQ(command, nullptr);
        // Called only in this branch, where there is no pkexec that it could start.
        EXPECT_EQ(ExecuteWithPrivileges(String255("/bin/sh"), list), errAuthorizationToolExecuteFailure);
        EXPECT_STREQ(list[0], "/bin/sh");
    }
    DisposeArgumentList(list);
}

TEST(LookupTest, NamesAndEnvironment) {
    String255 name;
    // Takes for granted that the system has no user or group 4321. An id without a name comes back
    // as its decimal digits.
    UserNameOfUID(4321, name);
    EXPECT_EQ(name, "4321");
    UserNameOfUID(0, name);
    EXPECT_EQ(name, "root");
    GroupNameOfGID(4321, name);
    EXPECT_EQ(name, "4321");
    GroupNameOfGID(0, name);
    EXPECT_EQ(name, "root");

    // Starts with old text to show that an unset variable empties the result and does not leave it
    // alone.
    String255 value("stale");
    GetEnvironmentVariable(String255("VARNLODE_SURELY_UNSET"), value);
    EXPECT_EQ(value, "");
    setenv("VARNLODE_TEST_VALUE", "abcdef", 1);
    String31 varName("VARNLODE_TEST_VALUE");
    GetEnvironmentVariable(varName, value);
    EXPECT_EQ(value, "abcdef");
    // Room for three characters: the value abcdef is cut to abc and does not fail.
    SafeStr<3> cut;
    GetEnvironmentVariable(varName, cut);
    EXPECT_EQ(cut, "abc");
}

} // namespace
