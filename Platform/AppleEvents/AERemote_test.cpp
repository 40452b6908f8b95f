#include "AppleEvents/AERemote.h"

#include "CarbonCore/Processes.h"
#include "HIToolbox/CarbonEvents.h"
#include "Threads/Threads.h"

#include "TestSupport/Sanitizers.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/time.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string TextParam(const AppleEvent& event, AEKeyword key) {
    char buffer[256] = {};
    Size size = 0;
    if (AEGetParamPtr(&event, key, typeUTF8Text, nullptr, buffer, sizeof buffer - 1, &size) != noErr)
        return "<none>";
    return std::string(buffer, size_t(size));
}

void Put32(std::vector<UInt8>& out, UInt32 v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(UInt8(v >> shift));
}

// ---------------------------------------------------------------------------
// The other process: this test program run again with a client role.

int RunSender(const char* how) {
    // "<address type> <value> <event id> [receipt|reply [time-out in ticks]]"
    char type[8] = {}, value[64] = {}, id[8] = {}, receipt[8] = {};
    int ticks = kAEDefaultTimeout;
    if (std::sscanf(how, "%4s %63s %4s %7s %d", type, value, id, receipt, &ticks) < 3)
        return 2;
    AEAddressDesc address{typeNull, nullptr};
    if (std::strcmp(type, "kpid") == 0) {
        SInt32 pid = std::atoi(value);
        AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    } else {
        OSType sig = (UInt32(UInt8(value[0])) << 24) | (UInt32(UInt8(value[1])) << 16) |
                     (UInt32(UInt8(value[2])) << 8) | UInt8(value[3]);
        AECreateDesc(typeApplSignature, &sig, 4, &address);
    }
    const AEEventID eventID = (UInt32(UInt8(id[0])) << 24) | (UInt32(UInt8(id[1])) << 16) |
                              (UInt32(UInt8(id[2])) << 8) | UInt8(id[3]);
    AppleEvent event{typeNull, nullptr};
    AECreateAppleEvent('Test', eventID, &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, "hello", 5);
    AppleEvent reply{typeNull, nullptr};
    const AESendMode mode = std::strcmp(receipt, "receipt") == 0 ? kAENoReply | kAEWantReceipt : kAEWaitReply;
    const OSErr err = AESend(&event, &reply, mode, kAENormalPriority, ticks, nullptr, nullptr);
    std::printf("%d %s", int(err), TextParam(reply, keyDirectObject).c_str());
    std::fflush(stdout);
    return 0;
}

// Connects to the socket as the user nobody and sends a well-formed event.
// Exit 0: the connection was closed without an answer; 1: an answer came;
// 3: could not connect.
int RunStranger(const char* socketPath) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        return 4;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return 3;
    SInt32 pid = SInt32(getppid());
    AEAddressDesc address{typeNull, nullptr};
    AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    AppleEvent event{typeNull, nullptr};
    AECreateAppleEvent('Test', 'echo', &address, 1, 0, &event);
    std::vector<UInt8> payload;
    AEFlattenForTransport(event, payload);
    std::vector<UInt8> message;
    Put32(message, 'VLae');
    Put32(message, (1u << 16) | 1u);
    Put32(message, kAEWaitReply);
    Put32(message, UInt32(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char c;
    return recv(fd, &c, 1, 0) > 0 ? 1 : 0;
}

// Listens with no descriptor left for the connection that waits, for one
// second, then with descriptors again. Prints the CPU time the process used
// meanwhile (ms) and whether the connection was then taken (1) or not (0).
int RunStarvedAcceptor() {
    if (AERemoteStartListening() != noErr)
        return 2;
    std::string folder;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (GetRendezvousFolder(folder) != noErr)
        return 3;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%d.sock", folder.c_str(), int(getpid()));
    // The acceptor's thread runs before the descriptors run out: a probe
    // that is no event is taken and closed. (A thread that starts meanwhile
    // would meet a sanitizer that cannot open what it reads.)
    const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
    const char junk[16] = "not an event";
    if (connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        send(probe, junk, sizeof junk, MSG_NOSIGNAL) != sizeof junk)
        return 4;
    pollfd taken{probe, POLLIN, 0};
    char byte;
    if (poll(&taken, 1, 10000) != 1 || recv(probe, &byte, 1, 0) != 0)
        return 4;
    close(probe);
    const int client = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return 4;
    // No descriptor number is free below the limit.
    const int lowestFree = fcntl(0, F_DUPFD, 0);
    close(lowestFree);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit starved = saved;
    starved.rlim_cur = rlim_t(lowestFree);
    setrlimit(RLIMIT_NOFILE, &starved);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    sleep(1);
    getrusage(RUSAGE_SELF, &after);
    setrlimit(RLIMIT_NOFILE, &saved);
    auto ms = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    };
    // A message that is no event: once taken, the connection is closed.
    send(client, junk, sizeof junk, MSG_NOSIGNAL);
    pollfd p{client, POLLIN, 0};
    char c;
    const bool served = poll(&p, 1, 5000) == 1 && recv(client, &c, 1, 0) == 0;
    std::printf("%ld %d", ms(after) - ms(before), served ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

struct ClientRole {
    ClientRole() {
        if (const char* how = std::getenv("AEREMOTE_TEST_SENDER"))
            _exit(RunSender(how));
        if (const char* path = std::getenv("AEREMOTE_TEST_STRANGER"))
            _exit(RunStranger(path));
        if (std::getenv("AEREMOTE_TEST_STARVED_ACCEPTOR"))
            _exit(RunStarvedAcceptor());
    }
} gClientRole;

// Starts this program in a client role; its standard output comes back
// through `out`.
pid_t StartClient(const char* role, const std::string& argument, int& out) {
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        setenv(role, argument.c_str(), 1);
        execl("/proc/self/exe", "client", nullptr);
        _exit(5);
    }
    close(p[1]);
    out = p[0];
    return pid;
}

// Runs the main loop until the client has ended; its output and exit status.
std::string FinishClient(pid_t pid, int out, int& exitStatus) {
    std::string text;
    for (;;) {
        RunCurrentEventLoop(kEventDurationSecond / 60);
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            char buffer[256];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// Waits for the client to end without running the main loop (this
// program's events stay unserved meanwhile); its output and exit status.
std::string AwaitClientUnserved(pid_t pid, int out, int& exitStatus) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// Runs the main loop until what arrived is served: the queue is empty once
// the events the acceptor posted have been handled.
void ServeWhatArrived() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do
        RunCurrentEventLoop(kEventDurationSecond / 60);
    while (GetNumEventsInQueue(GetMainEventQueue()) > 0 && std::chrono::steady_clock::now() < giveUp);
}

// A connection to this program's socket that sends the first bytes of an
// event's header and nothing more.
int ConnectAndStall() {
    std::string folder;
    if (GetRendezvousFolder(folder) != noErr)
        return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%d.sock", folder.c_str(), int(getpid()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        send(fd, "VLae", 4, MSG_NOSIGNAL) != 4) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------
// Handlers of this process

int gHandled = 0;
SInt32 gLastSender = 0;
AppleEvent gSuspended{typeNull, nullptr};
AppleEvent gSuspendedReply{typeNull, nullptr};
EventLoopTimerRef gResumeTimer = nullptr;

OSErr Echo(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    ++gHandled;
    AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, nullptr, &gLastSender, 4, nullptr);
    const std::string text = TextParam(*event, keyDirectObject) + " back";
    return AEPutParamPtr(reply, keyDirectObject, typeUTF8Text, text.data(), Size(text.size()));
}

void ResumeLater(EventLoopTimerRef, void*) {
    const std::string text = TextParam(gSuspended, keyDirectObject) + " later";
    AEPutParamPtr(&gSuspendedReply, keyDirectObject, typeUTF8Text, text.data(), Size(text.size()));
    AEResumeTheCurrentEvent(&gSuspended, &gSuspendedReply, kAENoDispatch, nullptr);
    RemoveEventLoopTimer(gResumeTimer);
}

OSErr SuspendAndAnswerLater(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    ++gHandled;
    gSuspended = *event;
    gSuspendedReply = *reply;
    AESuspendTheCurrentEvent(event);
    return InstallEventLoopTimer(GetMainEventLoop(), 0.05, 0, ResumeLater, nullptr, &gResumeTimer);
}

OSErr Fail(const AppleEvent*, AppleEvent*, SRefCon) {
    ++gHandled;
    return -1234;
}

class AERemoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A runtime folder of our own that another user can pass through, for
        // the refusal test.
        char runtime[] = "/tmp/aeremote-test-XXXXXX";
        ASSERT_NE(mkdtemp(runtime), nullptr);
        chmod(runtime, 0711);
        gRuntime = runtime;
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        ASSERT_EQ(AERemoteStartListening(), noErr);
        ASSERT_EQ(AERemoteStartListening(), noErr);
        ASSERT_EQ(DeclareProcessIdentity('APPL', 'VTst', "org.example.remote-test"), noErr);
        AEInstallEventHandler('Test', 'echo', Echo, nullptr, false);
        AEInstallEventHandler('Test', 'susp', SuspendAndAnswerLater, nullptr, false);
        AEInstallEventHandler('Test', 'fail', Fail, nullptr, false);
    }
    static void TearDownTestSuite() {
        AERemoteStopListening();
        // Everything the run left there goes with the folder (the other
        // user's socket of the refusal test among it).
        vltest::RemoveTree(gRuntime);
    }
    static std::string gRuntime;
    void SetUp() override { gHandled = 0; }
};

std::string AERemoteTest::gRuntime;

TEST_F(AERemoteTest, AnotherProcessGetsItsReply) {
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string how;
        std::string answer;
    } cases[] = {
        {"kpid " + self + " echo", "0 hello back"},
        {"sign VTst echo", "0 hello back"},
        // The handler answers later, from a timer.
        {"kpid " + self + " susp", "0 hello later"},
        {"kpid " + self + " fail", "-1234 <none>"},
        // A receipt comes when the event is taken, whatever its handler does.
        {"kpid " + self + " fail receipt", "0 <none>"},
        {"kpid " + self + " none", "-1708 <none>"},
        {"sign Nope echo", "-600 <none>"},
    };
    for (const auto& c : cases) {
        int out = -1;
        const pid_t pid = StartClient("AEREMOTE_TEST_SENDER", c.how, out);
        ASSERT_GT(pid, 0);
        int exitStatus = -1;
        EXPECT_EQ(FinishClient(pid, out, exitStatus), c.answer) << c.how;
        EXPECT_EQ(exitStatus, 0);
        // The handler learns which process sent the event.
        if (c.answer == "0 hello back") {
            EXPECT_EQ(gLastSender, SInt32(pid)) << c.how;
        }
    }
    EXPECT_EQ(gHandled, 5);
}

TEST_F(AERemoteTest, PeersThatStopHalfWayHoldUpNoOtherSender) {
    using namespace std::chrono;
    std::vector<int> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(ConnectAndStall());
        ASSERT_GE(stalled.back(), 0);
    }
    const auto start = steady_clock::now();
    int out = -1;
    const pid_t pid = StartClient("AEREMOTE_TEST_SENDER", "kpid " + std::to_string(getpid()) + " echo", out);
    ASSERT_GT(pid, 0);
    int exitStatus = -1;
    EXPECT_EQ(FinishClient(pid, out, exitStatus), "0 hello back");
    EXPECT_EQ(exitStatus, 0);
    // Read one after another, the stalled peers would hold it up for ten
    // seconds each; the rest is slack for a loaded machine.
    EXPECT_LT(steady_clock::now() - start, seconds(8));
    for (int fd : stalled)
        close(fd);
}

// A connection to this program's socket that sends a header announcing the
// largest payload and then all of it but the last byte, as fast as it is
// taken; `sent` counts what went.
struct HalfSender {
    int fd = -1;
    std::atomic<size_t> sent{0};
    std::thread writer;
    std::atomic<bool> stop{false};
    bool Start() {
        fd = ConnectAndStall(); // the magic of the header is sent
        if (fd < 0)
            return false;
        std::vector<UInt8> rest;
        Put32(rest, (1u << 16) | 1u);
        Put32(rest, kAEWaitReply);
        Put32(rest, UInt32(kAERemoteMaxPayload));
        if (send(fd, rest.data(), rest.size(), MSG_NOSIGNAL) != ssize_t(rest.size()))
            return false;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        writer = std::thread([this] {
            const std::vector<char> chunk(64 * 1024, 'x');
            while (!stop && sent < kAERemoteMaxPayload - 1) {
                const size_t n = std::min(chunk.size(), kAERemoteMaxPayload - 1 - sent);
                const ssize_t w = send(fd, chunk.data(), n, MSG_NOSIGNAL);
                if (w > 0) {
                    sent += size_t(w);
                    continue;
                }
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    return;
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 50);
            }
        });
        return true;
    }
    ~HalfSender() {
        stop = true;
        if (writer.joinable())
            writer.join();
        if (fd >= 0)
            close(fd);
    }
};

// Connections that stall after the first bytes of a header and come back
// as soon as this program ends one.
class ReturningStallers {
public:
    explicit ReturningStallers(size_t count) {
        for (size_t i = 0; i < count; ++i)
            fds_.push_back(ConnectAndStall());
        thread_ = std::thread([this] {
            while (!stop_) {
                std::vector<pollfd> fds;
                for (int fd : fds_)
                    fds.push_back({fd, POLLIN | POLLRDHUP, 0});
                if (poll(fds.data(), fds.size(), 20) <= 0)
                    continue;
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].revents != 0) {
                        close(fds_[i]);
                        fds_[i] = ConnectAndStall();
                        ++returned;
                    }
            }
        });
    }
    ~ReturningStallers() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    bool AllConnected() const {
        for (int fd : fds_)
            if (fd < 0)
                return false;
        return true;
    }
    std::atomic<int> returned{0};

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(AERemoteTest, PeersThatTakeEveryPlaceOrTheWholeBudgetKeepOutNoSmallEvent) {
    using namespace std::chrono;
    const std::string self = std::to_string(getpid());
    enum Flood { kSilent, kReturning, kHalfPayloads };
    for (const Flood flood : {kSilent, kReturning, kHalfPayloads}) {
        SCOPED_TRACE(int(flood));
        std::vector<int> silent;
        std::unique_ptr<ReturningStallers> returning;
        std::vector<std::unique_ptr<HalfSender>> halves;
        switch (flood) {
        case kSilent:
            // More than there are places, the rest in the backlog.
            for (int i = 0; i < 70; ++i) {
                silent.push_back(ConnectAndStall());
                ASSERT_GE(silent.back(), 0);
            }
            break;
        case kReturning:
            returning = std::make_unique<ReturningStallers>(64);
            ASSERT_TRUE(returning->AllConnected());
            break;
        case kHalfPayloads: {
            // Two fill the bytes the unfinished events may hold together; the
            // third waits for room.
            for (int i = 0; i < 3; ++i) {
                halves.push_back(std::make_unique<HalfSender>());
                ASSERT_TRUE(halves.back()->Start());
            }
            const auto giveUp = steady_clock::now() + seconds(30);
            auto done = [&] {
                int whole = 0;
                for (const auto& h : halves)
                    whole += h->sent == kAERemoteMaxPayload - 1;
                return whole >= 2;
            };
            while (!done() && steady_clock::now() < giveUp)
                std::this_thread::sleep_for(milliseconds(10)); // the writers' progress
            ASSERT_TRUE(done()) << "the half-sent payloads did not arrive";
            break;
        }
        }
        // A second start waits five seconds for its answer.
        int out = -1;
        const pid_t pid = StartClient("AEREMOTE_TEST_SENDER", "kpid " + self + " echo reply 300", out);
        ASSERT_GT(pid, 0);
        int exitStatus = -1;
        EXPECT_EQ(FinishClient(pid, out, exitStatus), "0 hello back");
        EXPECT_EQ(exitStatus, 0);
        for (int fd : silent)
            close(fd);
    }
}

TEST_F(AERemoteTest, ASocketLeftByAnEndedProcessIsRemovedAtTheNextStart) {
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    auto bound = [&](pid_t pid, bool listening) {
        const std::string path = folder + "/" + std::to_string(pid) + ".sock";
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        if (listening) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
        // Made a while ago, as a killed process's socket is.
        const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
        return fd;
    };
    // A process that ended: its pid is free.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    // A process that lives but whose socket takes no connection (its pid
    // came to another program), one that listens, and one whose socket is
    // not one at all.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    const pid_t listener = fork();
    if (listener == 0) {
        pause();
        _exit(0);
    }
    close(bound(ended, false));
    const int refusing = bound(other, false);
    close(refusing);
    const int listening = bound(listener, true);
    const pid_t plain = listener + 100000;
    vltest::WriteWholeFile(folder + "/" + std::to_string(plain) + ".sock", "not a socket");
    auto present = [&](pid_t pid) { return access((folder + "/" + std::to_string(pid) + ".sock").c_str(), F_OK) == 0; };
    ASSERT_TRUE(present(ended) && present(other) && present(listener) && present(plain));

    AERemoteStopListening();
    ASSERT_EQ(AERemoteStartListening(), noErr);
    EXPECT_FALSE(present(ended));
    EXPECT_FALSE(present(other));
    EXPECT_TRUE(present(listener));
    EXPECT_TRUE(present(plain));
    EXPECT_TRUE(present(getpid()));
    close(listening);
    for (pid_t child : {other, listener}) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (pid_t pid : {listener, plain})
        unlink((folder + "/" + std::to_string(pid) + ".sock").c_str());
}

TEST_F(AERemoteTest, AnEventWhoseSenderWasToldItFailedIsNeverHandled) {
    // The sender gives up after half a second while this program's main
    // loop does not run; the event is in by then, and the loop takes it
    // afterwards.
    const std::string self = std::to_string(getpid());
    for (const char* how : {" echo receipt 30", " echo reply 30"}) {
        SCOPED_TRACE(how);
        gHandled = 0;
        int out = -1;
        const pid_t pid = StartClient("AEREMOTE_TEST_SENDER", "kpid " + self + how, out);
        ASSERT_GT(pid, 0);
        int exitStatus = -1;
        EXPECT_EQ(AwaitClientUnserved(pid, out, exitStatus), std::to_string(errAETimeout) + " <none>");
        EXPECT_EQ(exitStatus, 0);
        ServeWhatArrived();
        EXPECT_EQ(gHandled, 0) << "handled behind the back of a sender told it failed";
    }
}

TEST_F(AERemoteTest, OtherUsersAreRefusedBeforeAnythingIsRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    const std::string socketPath = folder + "/" + std::to_string(getpid()) + ".sock";
    // Open the way on purpose, so that only the peer check stands between.
    chmod(folder.c_str(), 0711);
    chmod(socketPath.c_str(), 0666);
    int out = -1;
    const pid_t pid = StartClient("AEREMOTE_TEST_STRANGER", socketPath, out);
    ASSERT_GT(pid, 0);
    int exitStatus = -1;
    FinishClient(pid, out, exitStatus);
    chmod(folder.c_str(), 0700);
    chmod(socketPath.c_str(), 0600);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(gHandled, 0);
}

// A process that other processes send to, at the socket of a made-up pid,
// which takes connections and then does nothing with them that a sender
// could wait for.
enum class PeerHabit {
    NeverAccepts, // its backlog fills
    NeverReads,   // what is sent stays in the socket
    NeverAnswers, // reads everything, answers nothing
};

class SilentPeer {
public:
    explicit SilentPeer(PeerHabit habit) : habit_(habit) {
        std::string folder;
        EXPECT_EQ(GetRendezvousFolder(folder), noErr);
        path_ = folder + "/" + std::to_string(pid) + ".sock";
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
        unlink(path_.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        EXPECT_EQ(pipe(stop_), 0);
        if (habit != PeerHabit::NeverAccepts)
            server_ = std::thread([this] { Serve(); });
    }
    ~SilentPeer() {
        HangUp();
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
        unlink(path_.c_str());
    }
    // Ends every connection: the senders still waiting see the end.
    void HangUp() {
        if (!server_.joinable())
            return;
        EXPECT_EQ(write(stop_[1], "x", 1), 1);
        server_.join();
    }
    // Connections taken so far.
    std::atomic<int> accepted{0};
    const SInt32 pid = 0x3FFFFF00;

private:
    void Serve() {
        std::vector<int> connections;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            if (habit_ == PeerHabit::NeverAnswers)
                for (int fd : connections)
                    fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) <= 0 || fds[0].revents)
                break;
            if (fds[1].revents) {
                connections.push_back(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
                ++accepted;
            }
            char buffer[65536];
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents && read(fds[i].fd, buffer, sizeof buffer) <= 0)
                    fds[i].events = 0; // the sender left; keep the end open
        }
        for (int fd : connections)
            close(fd);
    }
    PeerHabit habit_;
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread server_;
};

OSErr SendTo(SInt32 pid, size_t payloadBytes, SInt32 timeOutInTicks, AESendMode mode = kAEWaitReply) {
    AEAddressDesc address{typeNull, nullptr};
    AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    AppleEvent event{typeNull, nullptr};
    AECreateAppleEvent('Test', 'echo', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    const std::string payload(payloadBytes, 'p');
    AEPutParamPtr(&event, keyDirectObject, 'tdta', payload.data(), Size(payload.size()));
    AppleEvent reply{typeNull, nullptr};
    const OSErr err = AESend(&event, &reply, mode, kAENormalPriority, timeOutInTicks, nullptr, nullptr);
    for (AEDesc* d : {&address, &event, &reply})
        AEDisposeDesc(d);
    return err;
}

TEST_F(AERemoteTest, ASendToAPeerThatStopsTakingPartEndsWithinItsTimeOut) {
    using namespace std::chrono;
    // Turns a send that would wait for ever into a failure of this test.
    alarm(300);
    struct Case {
        PeerHabit habit;
        size_t payloadBytes;
        int sends;
        AESendMode mode = kAEWaitReply;
    } cases[] = {
        {PeerHabit::NeverAccepts, 16, 8},
        {PeerHabit::NeverReads, 4 * 1024 * 1024, 1},
        {PeerHabit::NeverAnswers, 16, 1},
        // A receipt never comes from a peer whose loop is stuck.
        {PeerHabit::NeverAnswers, 16, 1, kAENoReply | kAEWantReceipt},
    };
    for (const auto& c : cases) {
        SilentPeer peer(c.habit);
        for (int i = 0; i < c.sends; ++i) {
            const auto start = steady_clock::now();
            EXPECT_EQ(SendTo(peer.pid, c.payloadBytes, 30, c.mode), errAETimeout)
                << int(c.habit) << " send " << i;
            // Half a second asked for. What matters is that the send gives up
            // on its own rather than after the default minute; the rest is
            // slack for a machine loaded by parallel builds.
            EXPECT_LT(steady_clock::now() - start, milliseconds(15000)) << int(c.habit) << " send " << i;
        }
    }
    alarm(0);
}

struct WaitingSender {
    SInt32 pid = 0;
    OSErr result = 1;
    std::atomic<int>* finished = nullptr;
};

void* SendAndWait(void* param) {
    auto* sender = static_cast<WaitingSender*>(param);
    sender->result = SendTo(sender->pid, 16, 3600);
    ++*sender->finished;
    return nullptr;
}

TEST_F(AERemoteTest, ThreadsAwaitingRepliesDoNotSlowTheMainThread) {
    using namespace std::chrono;
    SilentPeer peer(PeerHabit::NeverAnswers);
    constexpr int kSenders = 20;
    std::atomic<int> finished{0};
    std::vector<WaitingSender> senders(kSenders);
    for (auto& s : senders) {
        s.pid = peer.pid;
        s.finished = &finished;
        ThreadID thread = 0;
        ASSERT_EQ(NewThread(kCooperativeThread, SendAndWait, &s, 0, kCreateIfNeeded, nullptr, &thread),
                  noErr);
    }
    const auto giveUp = steady_clock::now() + seconds(30);
    while (peer.accepted < kSenders && steady_clock::now() < giveUp)
        YieldToAnyThread();
    ASSERT_EQ(peer.accepted, kSenders);
    YieldToAnyThread(); // each sender is now waiting for its reply

    // Each yield gives every sender one turn.
    constexpr int kYields = 20;
    const auto start = steady_clock::now();
    for (int i = 0; i < kYields; ++i)
        YieldToAnyThread();
    const auto perYield = (steady_clock::now() - start) / kYields;
    EXPECT_LT(perYield, milliseconds(20))
        << "one yield took " << duration_cast<microseconds>(perYield).count() << " us";
    EXPECT_EQ(finished, 0);

    peer.HangUp();
    while (finished < kSenders && steady_clock::now() < giveUp)
        YieldToAnyThread();
    ASSERT_EQ(finished, kSenders);
    for (const auto& s : senders)
        EXPECT_EQ(s.result, errAEReplyNotValid);
}

TEST_F(AERemoteTest, AStarvedAcceptorWaitsInsteadOfSpinningAndRecovers) {
    int out = -1;
    const pid_t pid = StartClient("AEREMOTE_TEST_STARVED_ACCEPTOR", "1", out);
    ASSERT_GT(pid, 0);
    int exitStatus = -1;
    const std::string report = FinishClient(pid, out, exitStatus);
    ASSERT_EQ(exitStatus, 0) << report;
    long cpuMs = -1;
    int served = -1;
    ASSERT_EQ(std::sscanf(report.c_str(), "%ld %d", &cpuMs, &served), 2) << report;
    // Spinning would take the whole second.
    EXPECT_LT(cpuMs, 300);
    EXPECT_EQ(served, 1);
}

// Descriptors that cost far more to hold than to send.
std::vector<UInt8> HostileDescriptor(bool nestedClaims) {
    std::vector<UInt8> b;
    if (nestedClaims) {
        // Nested lists each claiming as many items as the bytes after it
        // could hold, then a descriptor of no known form; filler makes up
        // the rest.
        for (int level = 0; level < kAERemoteMaxDepth; ++level) {
            Put32(b, 'list');
            b.push_back(2);
            Put32(b, UInt32((kAERemoteMaxPayload - b.size() - 4) / 9));
            Put32(b, 0);
        }
        Put32(b, 'TEXT');
        b.push_back(9);
        b.resize(kAERemoteMaxPayload, 0);
    } else {
        // Well formed: one list of as many empty lists as fit.
        const UInt32 count = UInt32((kAERemoteMaxPayload - 9) / 13);
        Put32(b, 'list');
        b.push_back(2);
        Put32(b, count);
        for (UInt32 i = 0; i < count; ++i) {
            Put32(b, 0);
            Put32(b, 'list');
            b.push_back(2);
            Put32(b, 0);
        }
    }
    return b;
}

TEST(AETransportFormatTest, HostileDescriptorsAreRefusedWithinBoundedMemory) {
#if VARNLODE_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the bound leaves";
#endif
    struct Case {
        bool nestedClaims;
        OSErr expected;
    } cases[] = {
        {true, errAECorruptData},
        {false, memFullErr},
    };
    for (const auto& c : cases) {
        const std::vector<UInt8> bytes = HostileDescriptor(c.nestedClaims);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // 1 GB of address space beyond what the program already maps.
            unsigned long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%lu", &pages) != 1)
                _exit(100);
            std::fclose(statm);
            const rlim_t bound = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
            rlimit limit{bound, bound};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(100);
            int outcome = 3; // running out of memory escaped as an exception
            try {
                AEDesc desc{typeNull, nullptr};
                const OSErr err = AEUnflattenFromTransport(bytes.data(), bytes.size(), &desc);
                outcome = err == c.expected && !desc.dataHandle ? 0 : 1;
            } catch (...) {
            }
            _exit(outcome);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << (c.nestedClaims ? "nested claims" : "many containers")
                                          << " (1: another status, 3: an exception)";
    }
}

TEST_F(AERemoteTest, AnEventTooCostlyToHoldIsAnsweredMemFull) {
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%d.sock", folder.c_str(), int(getpid()));
    // The message is made before connecting: the listener gives a peer ten
    // seconds from its connection to send the whole event, and making 16 MB
    // can take that long in a sanitizer build on a busy machine.
    const std::vector<UInt8> payload = HostileDescriptor(false);
    std::vector<UInt8> message;
    Put32(message, 'VLae');
    Put32(message, (1u << 16) | 1u);
    Put32(message, kAEWaitReply);
    Put32(message, UInt32(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The listener reads on a thread of its own, so this may block.
    size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += size_t(n);
    }
    std::vector<UInt8> answer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.size() < 16 && std::chrono::steady_clock::now() < giveUp) {
        RunCurrentEventLoop(kEventDurationSecond / 60);
        UInt8 buffer[64];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            answer.insert(answer.end(), buffer, buffer + n);
    }
    close(fd);
    ASSERT_GE(answer.size(), 16u) << "no answer";
    const SInt32 status = SInt32((UInt32(answer[8]) << 24) | (UInt32(answer[9]) << 16) |
                                 (UInt32(answer[10]) << 8) | answer[11]);
    EXPECT_EQ(status, memFullErr);
    EXPECT_EQ(gHandled, 0);
}

TEST(AETransportFormatTest, NestedDescriptorsRoundTrip) {
    AEAddressDesc address{typeNull, nullptr};
    SInt32 pid = 42;
    AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    AppleEvent event{typeNull, nullptr};
    ASSERT_EQ(AECreateAppleEvent('Varn', 'Ftch', &address, 7, 0, &event), noErr);
    AEDescList list{typeNull, nullptr};
    AECreateList(nullptr, 0, false, &list);
    AEPutPtr(&list, 0, typeUTF8Text, "one", 3);
    AERecord record{typeNull, nullptr};
    AECreateList(nullptr, 0, true, &record);
    SInt32 n = -5;
    AEPutKeyPtr(&record, 'numb', typeSInt32, &n, 4);
    AEPutDesc(&list, 0, &record);
    AEPutParamDesc(&event, keyDirectObject, &list);

    std::vector<UInt8> bytes;
    ASSERT_EQ(AEFlattenForTransport(event, bytes), noErr);
    AppleEvent back{typeNull, nullptr};
    ASSERT_EQ(AEUnflattenFromTransport(bytes.data(), bytes.size(), &back), noErr);
    std::vector<UInt8> again;
    ASSERT_EQ(AEFlattenForTransport(back, again), noErr);
    EXPECT_EQ(again, bytes);

    AEDescList gotList{typeNull, nullptr};
    ASSERT_EQ(AEGetParamDesc(&back, keyDirectObject, typeAEList, &gotList), noErr);
    long count = 0;
    AECountItems(&gotList, &count);
    EXPECT_EQ(count, 2);
    AERecord gotRecord{typeNull, nullptr};
    ASSERT_EQ(AEGetNthDesc(&gotList, 2, typeAERecord, nullptr, &gotRecord), noErr);
    SInt32 got = 0;
    ASSERT_EQ(AEGetKeyPtr(&gotRecord, 'numb', typeSInt32, nullptr, &got, 4, nullptr), noErr);
    EXPECT_EQ(got, -5);
    SInt32 rtid = 0;
    AEGetAttributePtr(&back, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
    EXPECT_EQ(rtid, 7);
    for (AEDesc* d : {&address, &event, &list, &record, &back, &gotList, &gotRecord})
        AEDisposeDesc(d);
}

TEST(AETransportFormatTest, MalformedInputIsRefused) {
    AEDesc plain{typeNull, nullptr};
    AECreateDesc(typeUTF8Text, "abc", 3, &plain);
    std::vector<UInt8> good;
    ASSERT_EQ(AEFlattenForTransport(plain, good), noErr);
    AEDisposeDesc(&plain);

    std::vector<UInt8> deep;
    for (int i = 0; i <= kAERemoteMaxDepth + 1; ++i) {
        Put32(deep, 'list');
        deep.push_back(2);
        Put32(deep, 1);
        Put32(deep, 0);
    }
    Put32(deep, 'null');
    deep.push_back(0);

    std::vector<UInt8> truncated(good.begin(), good.end() - 1);
    std::vector<UInt8> trailing = good;
    trailing.push_back(0);
    std::vector<UInt8> badForm = good;
    badForm[4] = 9;
    std::vector<UInt8> longLength = good;
    longLength[8] = 0x7F; // the plain length's low byte says more than is there
    std::vector<UInt8> hugeCount;
    Put32(hugeCount, 'list');
    hugeCount.push_back(2);
    Put32(hugeCount, 0xFFFFFFFF);

    const std::vector<UInt8>* cases[] = {&truncated, &trailing, &badForm, &longLength, &hugeCount, &deep};
    for (const auto* bytes : cases) {
        AEDesc desc{typeNull, nullptr};
        EXPECT_EQ(AEUnflattenFromTransport(bytes->data(), bytes->size(), &desc), errAECorruptData);
        EXPECT_EQ(desc.dataHandle, nullptr);
    }
    EXPECT_EQ(AEUnflattenFromTransport(nullptr, 0, &plain), errAECorruptData);
}

} // namespace
