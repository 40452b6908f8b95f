/*
 * Exercises the process services with the test process itself as the target. The suite set-up
 * makes a fresh runtime directory, declares this process as type 'APPL' with signature 'MpT1' and
 * records the main thread; the lookup, activation and thread tests depend on those steps. Events
 * are sent to the process's own handler, and cooperative threads make yields countable.
 */
#include "core/MyProcesses.h"

#include "Threads/Threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class MyProcessesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char runtime[] = "/tmp/myprocesses-test-XXXXXX";
        ASSERT_NE(mkdtemp(runtime), nullptr);
        // mkdtemp fills in the name within the array, so the copy for the later removal is taken
        // afterwards.
        gRuntime = runtime;
        // Set before the first declaration, so that the suite works in its own directory and not
        // in the user's.
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        ReadApplicationInfo();
        // Comes after ReadApplicationInfo, which may declare an identity of its own, so that the
        // one the tests search for is in force.
        ASSERT_EQ(DeclareProcessIdentity('APPL', 'MpT1', "org.example.myprocesses"), noErr);
        InitThreadYield();
    }
    static void TearDownTestSuite() {
        const std::string command = "rm -rf '" + gRuntime + "'";
        std::system(command.c_str());
    }
    static std::string gRuntime;
};
std::string MyProcessesTest::gRuntime;

TEST_F(MyProcessesTest, ApplicationInfoNamesThisProcess) {
    EXPECT_EQ(ApplicationInfo.systemVersion, 0x1000u);
    ProcessSerialNumber self{};
    GetCurrentProcess(&self);
    Boolean same = false;
    SameProcess(&self, &ApplicationInfo.processNumber, &same);
    EXPECT_TRUE(same);
}

TEST_F(MyProcessesTest, ProcessesAreFoundBySignatureAndBundleIdentifier) {
    ProcessSerialNumber self{}, found{};
    GetCurrentProcess(&self);
    Boolean same = false;
    ASSERT_TRUE(FindProcessBySignature('MpT1', 'APPL', found));
    SameProcess(&self, &found, &same);
    EXPECT_TRUE(same);
    ASSERT_TRUE(FindProcessByBundleID(CFSTR("org.example.myprocesses"), found));
    SameProcess(&self, &found, &same);
    EXPECT_TRUE(same);

    // Type and signature must both match: the right signature under another type finds nothing,
    // nor does the right type under another signature.
    EXPECT_FALSE(FindProcessBySignature('MpT1', 'FNDR', found));
    EXPECT_FALSE(FindProcessBySignature('None', 'APPL', found));
    EXPECT_FALSE(FindProcessByBundleID(CFSTR("org.example.none"), found));
    EXPECT_FALSE(FindFinderProcess(found));
    // Without a file manager that listens, the updates send nothing and fail nothing.
    SendFinderUpdate();
    FileSpec spec;
    ClearFileSpec(spec);
    SendFinderUpdateForItems(spec);
    WakeFinder();
    EXPECT_FALSE(IsFrontProcess());
}

TEST_F(MyProcessesTest, RunningApplicationIsActivatedNotLaunched) {
    // The creator matches this running process, so the call returns before any application search,
    // and the empty identifier does not matter.
    EXPECT_EQ(LaunchOrActivateApplication(String255(""), 'MpT1', false), noErr);
    // Bringing it forward is the window system's business, absent here.
    EXPECT_EQ(LaunchOrActivateApplication(String255(""), 'MpT1', true), unimpErr);
    // No process declares 'Nope', so the call goes on to the application search and returns its
    // error unchanged.
    EXPECT_EQ(LaunchOrActivateApplication(String255("org.example.not-installed"), 'Nope', true),
              kLSApplicationNotFoundErr);
}

// Counts its calls in the int that refcon points to.
OSErr QuitHandler(const AppleEvent*, AppleEvent*, SRefCon refcon) {
    ++*static_cast<int*>(refcon);
    return noErr;
}

TEST_F(MyProcessesTest, QuitEventReachesTheProcess) {
    int quits = 0;
    ASSERT_EQ(AEInstallEventHandler(kCoreEventClass, 'quit', QuitHandler, &quits, false), noErr);
    ProcessSerialNumber self{};
    GetCurrentProcess(&self);
    EXPECT_EQ(SendQuitEvent(self), noErr);
    // The count is already 1 with no event loop run, because an event to the own process is
    // handled within the send.
    EXPECT_EQ(quits, 1);
    // No process stands behind this serial number, and SendNoReply passes the error on.
    EXPECT_EQ(SendQuitEvent({1, 0x7FFFFFF0}), procNotFound);
    // The handler holds a pointer to the local `quits`, so it must not outlive this test.
    AERemoveEventHandler(kCoreEventClass, 'quit', QuitHandler, false);
}

TEST_F(MyProcessesTest, ParameterRecordTakesTheDescriptors) {
    AEParamPair params[2];
    params[0].keyword = 'one ';
    params[1].keyword = 'two ';
    SInt32 one = 1;
    ASSERT_EQ(AECreateDesc(typeSInt32, &one, 4, &params[0].descriptor), noErr);
    ASSERT_EQ(AECreateDesc(typeUTF8Text, "two", 3, &params[1].descriptor), noErr);
    AERecord record{typeNull, nullptr};
    ASSERT_EQ(BuildParameterRecord(2, params, record), noErr);
    // Null handles show that the descriptors were disposed of by the call, so the test disposes of
    // the record alone; the value read back below comes from the record's own copy.
    EXPECT_EQ(params[0].descriptor.dataHandle, nullptr);
    EXPECT_EQ(params[1].descriptor.dataHandle, nullptr);
    long count = 0;
    AECountItems(&record, &count);
    EXPECT_EQ(count, 2);
    SInt32 got = 0;
    EXPECT_EQ(AEGetKeyPtr(&record, 'one ', typeSInt32, nullptr, &got, 4, nullptr), noErr);
    EXPECT_EQ(got, 1);
    AEDisposeDesc(&record);
}

TEST_F(MyProcessesTest, ProxiesOrMinusOne) {
    // The settings come from the environment, so inherited ones are removed first, or the -1 below
    // would depend on the machine.
    for (const char* name : {"ftp_proxy", "FTP_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    CFDictionaryRef proxies = nullptr;
    EXPECT_EQ(MySCDynamicStoreCopyProxies(nullptr, proxies), -1);
    EXPECT_EQ(proxies, nullptr);
    setenv("https_proxy", "127.0.0.1:3128", 1);
    ASSERT_EQ(MySCDynamicStoreCopyProxies(proxies), noErr);
    ASSERT_NE(proxies, nullptr);
    CFRelease(proxies);
    // Leaves no proxy setting behind for later tests.
    unsetenv("https_proxy");
}

int gTurns = 0;
// Adds one per turn and then gives way, so gTurns tells how often the thread was let in. It does
// not end by itself.
void* CountTurns(void*) {
    for (;;) {
        ++gTurns;
        YieldToAnyThread();
    }
    return nullptr;
}

TEST_F(MyProcessesTest, YieldOnlyWhenTheSliceIsUsedUp) {
    ThreadID counter = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, CountTurns, nullptr, 0, kCreateIfNeeded, nullptr, &counter),
              noErr);
    // Stamps the yield clock and lets the counter thread run for the first time.
    MyYieldToAnyThread();
    const int afterYield = gTurns;
    EXPECT_GT(afterYield, 0);
    // This limit is about 71 minutes, so no yield may happen and the count must stand still.
    YieldIfTimeSliceElapsed(0xFFFFFFF0u);
    EXPECT_EQ(gTurns, afterYield);
    // Sleeps past the limit of 2000 microseconds; the single yield that follows gives the counter
    // exactly one more turn.
    usleep(2100);
    YieldIfTimeSliceElapsed(2000);
    EXPECT_EQ(gTurns, afterYield + 1);
    // The thread would otherwise go on taking turns in later tests.
    DisposeThread(counter, nullptr, false);
}

// Starts as true, so a false result proves that the thread ran and asked.
Boolean gAskedOnThread = true;
void* AskIsMain(void*) {
    gAskedOnThread = IsMainThread();
    return nullptr;
}

TEST_F(MyProcessesTest, OnlyTheRecordedThreadIsMain) {
    EXPECT_TRUE(IsMainThread());
    Boolean inTask = true;
    // The Thread Manager does not know a std::thread, so IsMainThread takes its failure path
    // there. The join makes the result ready to read.
    std::thread([&inTask] { inTask = IsMainThread(); }).join();
    EXPECT_FALSE(inTask);
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, AskIsMain, nullptr, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    // Runs the new thread at once; it shares the OS thread with the test but has another ID.
    YieldToThread(thread);
    EXPECT_FALSE(gAskedOnThread);
}

} // namespace
