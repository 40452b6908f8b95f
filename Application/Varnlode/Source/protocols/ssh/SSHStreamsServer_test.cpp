// The ssh stream layer against a real sftp-server on a socket pair.
#include "protocols/ssh/SSHStreams.h"

#include "HIToolbox/CarbonEvents.h"
#include "core/MyCooperativeWaits.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// SFTP stat requests to sftp-server on a socket pair, from a session
// thread, while the main loop runs no timer.
struct StatRounds {
    SSHProcess* process;
    int steps;
    int done = 0;
    OSStatus status = 1;
};

void* StatRoundTrips(void* parameter) {
    auto* r = static_cast<StatRounds*>(parameter);
    PacketBuffer buffer;
    PacketBufferInit(buffer);
    UInt8 type = 0;
    UInt32 id = 0;
    PacketPutUInt32(buffer, 3);
    r->status = SSHSendPacket(r->process, buffer, false, 1, 0); // INIT
    if (r->status == noErr)
        r->status = SSHReceivePacket(r->process, buffer, false, type, id);
    if (r->status == noErr && type != 2) // VERSION
        r->status = -1;
    for (; r->status == noErr && r->done < r->steps; ++r->done) {
        PacketBufferReset(buffer); // it holds the last reply
        PacketPutString(buffer, String255("/"));
        r->status = SSHSendPacket(r->process, buffer, true, 17, UInt32(r->done)); // STAT
        if (r->status == noErr)
            r->status = SSHReceivePacket(r->process, buffer, true, type, id);
        if (r->status == noErr && (type != 105 || id != UInt32(r->done))) // ATTRS
            r->status = -2;
    }
    PacketBufferDispose(buffer);
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

} // namespace

TEST(SSHStreamsServer, StatRoundTripsWithSftpServerNeedNoTimer) {
    const char* server = "/usr/lib/openssh/sftp-server";
    if (access(server, X_OK) != 0)
        GTEST_SKIP() << "no " << server << " (openssh-sftp-server)";
    int s[2], e[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, e), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(s[1], 0);
        dup2(s[1], 1);
        dup2(e[1], 2);
        close(s[0]); // or it would never see the end of its input
        close(e[0]);
        execl(server, server, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(s[1]);
    close(e[1]);
    OSStatus status = noErr;
    StatRounds r{NewSSHProcessForTesting(s[0], e[0], status), 500};
    RunCurrentEventLoop(kEventDurationNoWait);
    ThreadID thread;
    ASSERT_EQ(NewThread(kCooperativeThread, StatRoundTrips, &r, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    const CooperativeWaitCounts before = GetCooperativeWaitCounts();
    YieldToAnyThread();
    RunCurrentEventLoop(60.0);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(r.done, 500);
    EXPECT_EQ(GetCooperativeWaitCounts().timeOuts, before.timeOuts);
    EndSSHProcess(r.process); // closes the socket: sftp-server ends
    int child_status = 0;
    waitpid(child, &child_status, 0);
}
