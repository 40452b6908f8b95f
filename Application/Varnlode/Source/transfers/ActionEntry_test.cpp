#include "transfers/ActionEntry.h"

#include "AppleEvents/AERemote.h"
#include "transfers/TransfersTestSupport.h"

#include <cstdio>
#include <poll.h>
#include <sys/wait.h>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::gReleasedPaths;
using vltest::RunLoopUntil;

// The other program: this test run again, sending 'Ftch' to the parent and
// waiting for the answer. Prints its send's status, the answer and when the
// send returned (steady clock, microseconds).
int RunOutsideSender(const char* how) {
    SInt32 pid = 0;
    char path[4096] = {};
    if (std::sscanf(how, "%d %4095[^\n]", &pid, path) != 2)
        return 2;
    AEAddressDesc address;
    AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    AppleEvent event, reply;
    AECreateAppleEvent(kActionEventClass, 'Ftch', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    PutTextParam(event, keyActionHost, String255("fake.test"));
    PutTextParam(event, keyActionPath, String2502("out/hold-outside"));
    const std::string url = vltest::FileURL(path);
    AEPutParamPtr(&event, keyDirectObject, typeFileURL, url.data(), Size(url.size()));
    MyAEInitializeDesc(reply);
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch();
    SInt32 answer = 1;
    AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &answer, 4, nullptr);
    std::printf("%d %d %lld", int(err), int(answer),
                (long long)std::chrono::duration_cast<std::chrono::microseconds>(returned).count());
    std::fflush(stdout);
    return 0;
}

struct OutsideRole {
    OutsideRole() {
        if (const char* how = std::getenv("ACTION_TEST_OUTSIDE_SENDER"))
            _exit(RunOutsideSender(how));
    }
} gOutsideRole;

class ActionEntryTest : public ActionPipelineTest {};

TEST_F(ActionEntryTest, StartUpInstallsEveryActionEventWithItsKind) {
    for (const ActionEventEntry& e : kActionEvents) {
        AEEventHandlerUPP handler = nullptr;
        SRefCon refcon = nullptr;
        ASSERT_EQ(AEGetEventHandler(kActionEventClass, e.id, &handler, &refcon, false), noErr);
        EXPECT_EQ(handler, HandleActionEvent);
        EXPECT_EQ(intptr_t(refcon), intptr_t(e.kind));
    }
    EXPECT_EQ(CancelActionHook, CancelActionItem);
    EXPECT_FALSE(PendingActionsHeld());
}

TEST_F(ActionEntryTest, AnotherProgramsRequestIsAnsweredOnlyWhenItsSessionHasEnded) {
    ASSERT_EQ(AERemoteStartListening(), noErr);
    // One of the program's own requests is running meanwhile.
    const FileSpec own = LocalItem("own");
    AppleEvent e = Request('Ftch', "own/hold-own", &own);
    const SInt16 ownID = Send(e, true);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1; }));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        const std::string how = std::to_string(getppid()) + " " + folder_ + "/outside";
        setenv("ACTION_TEST_OUTSIDE_SENDER", how.c_str(), 1);
        execl("/proc/self/exe", "sender", nullptr);
        _exit(5);
    }
    close(pipeEnds[1]);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 2; }));
    EXPECT_EQ(gFakeRequests[1].path, "out/hold-outside");
    EXPECT_NE(gFakeRequests[1].refCon, gFakeRequests[0].refCon); // a worker of its own
    EXPECT_EQ(PendingActions(), nullptr);
    // The sender still waits while the session runs.
    for (int i = 0; i < 20; ++i)
        RunCurrentEventLoop(0.01);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    gReleasedPaths.insert("out/hold-outside");

    std::string output;
    ASSERT_TRUE(RunLoopUntil([&] {
        pollfd p{pipeEnds[0], POLLIN, 0};
        char buffer[256];
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0)
                return true;
            output.append(buffer, size_t(n));
        }
        return false;
    }));
    close(pipeEnds[0]);
    waitpid(child, &status, 0);
    AERemoteStopListening();
    int err = -1, answer = -1;
    long long returnedAt = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %d %lld", &err, &answer, &returnedAt), 3) << output;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(answer, 0);
    const long long endedAt =
        std::chrono::duration_cast<std::chrono::microseconds>(gFakeRequests[1].endedAt.time_since_epoch())
            .count();
    EXPECT_GE(returnedAt, endedAt);
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/outside"), std::string(1000, 'x'));
    EXPECT_FALSE(Answered(ownID));
}

} // namespace
