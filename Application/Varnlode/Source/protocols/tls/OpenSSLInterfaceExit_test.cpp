// A process exits while the tasks that used TLS in it are ending, as a
// program does right after its last session closed: its pool's threads are
// still on their way out, each freeing its own TLS state.
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include "Threads/Multiprocessing.h"
#include "TestSupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Tasks {
    MPQueueID started = nullptr;
    MPQueueID end = nullptr;
};

// What a data connection's task does first: a connection on its socket and
// the first handshake step (no server answers), so that the thread holds the
// library's per-thread state (its error queue, its random generators); then
// it waits to be let go.
OSStatus HandshakeThenWait(void* parameter) {
    auto* tasks = static_cast<Tasks*>(parameter);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0) {
        SSL_CTX* context = nullptr;
        SSL* connection = nullptr;
        if (SSLInterfaceEnable(pair[0], "localhost", false, &context, &connection) == noErr)
            SSLInterfaceConnect(connection);
        SSLInterfaceFreeConnection(&connection);
        SSLInterfaceFreeContext(&context);
        close(pair[0]);
        close(pair[1]);
    }
    MPNotifyQueue(tasks->started, nullptr, nullptr, nullptr);
    return MPWaitOnQueue(tasks->end, nullptr, nullptr, nullptr, kDurationForever);
}

// Runs only if the library frees its tables at exit, which the tasks ending
// meanwhile free their own state through: the process then crashed now and
// then (a double free, a segmentation fault) instead of ending.
void LibraryTornDownAtExit() {
    _exit(3);
}

constexpr int kTasks = 8;

// The tasks let go all at once, and the exit right after.
[[noreturn]] void ExitAsTasksEnd() {
    // No trusted roots to load: the tasks verify nothing.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    SSLInterfaceInit();
    OPENSSL_atexit(LibraryTornDownAtExit);
    static Tasks tasks;
    if (MPCreateQueue(&tasks.started) != noErr || MPCreateQueue(&tasks.end) != noErr)
        _exit(5);
    for (int i = 0; i < kTasks; ++i) {
        MPTaskID task = nullptr;
        if (MPCreateTask(HandshakeThenWait, &tasks, 0, nullptr, nullptr, nullptr, 0, &task) != noErr)
            _exit(6);
    }
    for (int i = 0; i < kTasks; ++i)
        MPWaitOnQueue(tasks.started, nullptr, nullptr, nullptr, kDurationForever);
    for (int i = 0; i < kTasks; ++i)
        MPNotifyQueue(tasks.end, nullptr, nullptr, nullptr);
    std::exit(0);
}

// Each run a fork that exits as its tasks end; a run that crashes, fails or
// hangs ends the series with its reason.
void ExitManyTimesAsTasksEnd(int runs) {
    for (int run = 0; run < runs; ++run) {
        const pid_t pid = fork();
        if (pid < 0)
            _exit(4);
        if (pid == 0)
            ExitAsTasksEnd();
        int status = 0;
        int waited = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (++waited > 20000) { // 20 s
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                std::fprintf(stderr, "run %d hung\n", run);
                _exit(1);
            }
            usleep(1000);
        }
        if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run %d ended with %s %d\n", run, WIFSIGNALED(status) ? "signal" : "status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            _exit(1);
        }
    }
    std::fprintf(stderr, "%d clean exits\n", runs);
    _exit(0);
}

// A sanitizer makes every exit slow (a leak check across the live tasks):
// fewer runs there.
#if VARNLODE_SANITIZED_BUILD
constexpr int kExitRuns = 10;
#else
constexpr int kExitRuns = 100;
#endif

} // namespace

TEST(TLSExitDeathTest, ExitingWhileTLSTasksEndLeavesTheLibraryWhole) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(ExitManyTimesAsTasksEnd(kExitRuns), testing::ExitedWithCode(0),
                std::to_string(kExitRuns) + " clean exits");
}
