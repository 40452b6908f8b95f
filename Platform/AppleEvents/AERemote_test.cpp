#include "AppleEvents/AERemote.h"

#include "CarbonCore/Processes.h"
#include "HIToolbox/CarbonEvents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
    // "<address type> <value> <event id>"
    char type[8] = {}, value[64] = {}, id[8] = {};
    if (std::sscanf(how, "%4s %63s %4s", type, value, id) != 3)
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
    const OSErr err =
        AESend(&event, &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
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

struct ClientRole {
    ClientRole() {
        if (const char* how = std::getenv("AEREMOTE_TEST_SENDER"))
            _exit(RunSender(how));
        if (const char* path = std::getenv("AEREMOTE_TEST_STRANGER"))
            _exit(RunStranger(path));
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
        const std::string folder = gRuntime + "/varnlode";
        unlink((folder + "/" + std::to_string(getpid()) + ".identity").c_str());
        rmdir(folder.c_str());
        rmdir(gRuntime.c_str());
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
    EXPECT_EQ(gHandled, 4);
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
