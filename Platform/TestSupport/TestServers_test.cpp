// A server a test starts must not outlive the test program, even when the
// program crashes before it could stop it: the server would keep the test's
// output open and the test runner would wait for it until its time limit.
#include "TestSupport/TestServers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Whether the process is still running (a zombie that no one reaped has
// ended).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state))
        return false;
    return state != "Z" && state != "X";
}

TEST(SpawnServer, AServerEndsWithTheTestProgramThatStartedItEvenWhenItCrashes) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The test program: starts its server, says which, and crashes.
        const pid_t server = vltest::SpawnServer({"sleep", "100"});
        (void)!write(channel[1], &server, sizeof server);
        std::abort();
    }
    close(channel[1]);
    pid_t server = -1;
    ASSERT_EQ(read(channel[0], &server, sizeof server), ssize_t(sizeof server));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(server, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Running(server) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(server));
    if (Running(server))
        kill(server, SIGKILL);
}

TEST(SpawnServer, AProgramThatCannotBeStartedGivesNoPid) {
    EXPECT_EQ(vltest::SpawnServer({"/nonexistent/server"}), -1);
    EXPECT_EQ(vltest::SpawnServer({"varnlode-no-such-server"}), -1);
    // A server found on PATH runs, and stops with its group.
    pid_t server = vltest::SpawnServer({"sleep", "100"});
    ASSERT_GT(server, 0);
    EXPECT_TRUE(Running(server));
    vltest::StopServer(server);
    EXPECT_EQ(server, -1);
}

} // namespace
