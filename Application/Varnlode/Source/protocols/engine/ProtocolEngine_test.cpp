#include "protocols/engine/ProtocolEngine.h"

#include "CarbonCore/Timing.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyCooperativeWaits.h"
#include "HIToolbox/CarbonEvents.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/SessionBodies.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferChannel.h"
#include "TestSupport/CFTestSupport.h"
#include "core/MyChildProcesses.h"
#include "core/MyDiagnostics.h"
#include "model/HostSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the fake session bodies and completion procedures saw.
struct Report {
    UInt32 refCon;
    OSStatus status;
    SInt32 phase;
    double startTime;
};
std::vector<Report> gReports;
std::map<UInt32, Boolean> gRefuse; // refCon -> answer false to progress
Boolean Completion(const ProtocolReport* r) {
    gReports.push_back({r->refCon, r->status, r->phase, r->startTime});
    return !(r->status == 1 && gRefuse[r->refCon]);
}

struct Ended {
    std::string host;
    OSStatus error;
};
std::vector<Ended> gEnded;
std::vector<ProtocolSession*> gStarted; // sessions whose body started
std::map<UInt32, std::string> gLogin;   // refCon -> "loginUser|loginPassword|connectHost"
std::map<UInt32, SInt32> gEncoding;     // refCon -> the session's text encoding
Boolean gTimerFired = false;
Boolean gStubborn = true; // "stubborn" sessions ignore their error while this holds

// A fake protocol in the common session body: it records its sessions and
// their logins, and runs each request at once unless the path asks it to
// hold.
void RecordStart(ProtocolSession& s) {
    gStarted.push_back(&s);
}

// A channel task that keeps the channel's region a long time, as a task
// preempted on a busy machine does: until the session tells it to let go,
// at most a fifth of a second.
struct SlowHolder {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    OSStatus statusSeen = 1; // the channel's, when the session noticed its error
} gSlow;

OSStatus HoldTheRegionSlowly(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    const MPCriticalRegionID region = channel->region;
    MPEnterCriticalRegion(region, kDurationForever);
    gSlow.holding = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!gSlow.release && std::chrono::steady_clock::now() < until)
        usleep(1000);
    MPExitCriticalRegion(region);
    ClearEndpointTask(channel, channel->consumer);
    gSlow.ended = true;
    return noErr;
}

// Runs a transfer whose task holds the region until the session fails; the
// session then lets the task go and waits for its end without yielding, so
// that it disposes of the channel and ends in one turn.
void RunSlowHolderTransfer(ProtocolSession& s) {
    SetSessionError(s, TransferChannelCreate(s.channel));
    if (s.error == noErr)
        SetSessionError(s, StartEndpointTask(s.channel, s.channel->consumer, HoldTheRegionSlowly));
    if (s.error != noErr)
        return;
    while (!gSlow.holding)
        usleep(100);
    CooperativeWaitSource nothing;
    SInt32 which;
    SessionWait(s, nothing, -1, which);
    gSlow.statusSeen = ChannelStatus(s.channel);
    gSlow.release = true;
    while (!gSlow.ended)
        usleep(100);
}

// "gate" requests wait until a gate is opened for them; the engine must
// never have more of them running than it allows.
SInt32 gOpenGates = 0;
SInt32 gAtGates = 0;
SInt32 gMostAtGates = 0;
std::vector<UInt32> gGateOrder; // refCons, as they reached a gate

OSStatus RunFakeRequest(ProtocolSession& s) {
    gLogin[s.refCon] = s.loginUser.Str() + "|" + s.loginPassword.Str() + "|" + s.connectHost.Str();
    if (s.path.View().find("gate") != std::string_view::npos) {
        gGateOrder.push_back(s.refCon);
        gMostAtGates = std::max(gMostAtGates, ++gAtGates);
        SessionWaitUntil(
            s, [](void*) -> Boolean { return gOpenGates > 0; }, nullptr, -1);
        --gOpenGates;
        --gAtGates;
    }
    gEncoding[s.refCon] = s.textEncoding;
    // "stubborn" never notices the error it is given.
    if (s.path.View().find("stubborn") != std::string_view::npos)
        CooperativeWaitUntil([](void*) -> Boolean { return !gStubborn; }, nullptr, -1);
    // "hold" in the path keeps the request running until the session fails.
    if (s.path.View().find("hold") != std::string_view::npos) {
        CooperativeWaitSource nothing;
        SInt32 which;
        SessionWait(s, nothing, -1, which);
    }
    if (s.path.View().find("slowregion") != std::string_view::npos)
        RunSlowHolderTransfer(s);
    // "timer" parks it on a one-shot main-loop timer first.
    if (s.path.View().find("timer") != std::string_view::npos) {
        TimerRecord timer{};
        gTimerFired = false;
        InstallEventLoopTimerTicks(
            20, -1,
            [](EventLoopTimerRef, void*) {
                gTimerFired = true;
                WakeCooperativeThreads();
            },
            nullptr, timer);
        SessionWaitUntil(
            s, [](void*) -> Boolean { return gTimerFired; }, nullptr, -1);
        RemoveTimer(timer);
    }
    return noErr;
}

void RecordEnd(ProtocolSession& s) {
    gEnded.push_back({s.host.Str(), s.error});
}

const SessionBodyProcs kFakeProtocol = {RecordStart, RunFakeRequest, RecordEnd, true};

class EngineTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SetIdleTimeout(60);
        gReports.clear();
        gRefuse.clear();
        gEnded.clear();
        gStarted.clear();
        gLogin.clear();
        gEncoding.clear();
        gOpenGates = gAtGates = gMostAtGates = 0;
        gGateOrder.clear();
        for (SInt32 b = 0; b < kSessionBodyCount; ++b)
            SetSessionBody(SessionBody(b), SessionThreadEntry<kFakeProtocol>);
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
        EXPECT_EQ(code, -70);
    }
    void TearDown() override {
        ProtocolShutdown();
        SetProxyChoice(nullptr);
        for (const char* name : {"IdleTimeout", "ConnectionsPerServer"}) {
            CFStringRef key = vltest::CFStr(name);
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(key);
        }
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    static void SetIdleTimeout(SInt32 seconds) {
        SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), seconds);
    }
    static OSStatus Get(const char* url, UInt32 refCon) {
        FileSpec none;
        ClearFileSpec(none);
        return ProtocolRetrieveFile(String2502(url), kTransferBinary, none, refCon, Completion);
    }
    // Runs the main loop until the condition holds (at most ten seconds).
    template <class F> static bool RunUntil(F done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            RunCurrentEventLoop(0.01);
        return done();
    }
    static size_t FinalReports(UInt32 refCon) {
        size_t n = 0;
        for (const Report& r : gReports)
            n += r.refCon == refCon && r.status != 1;
        return n;
    }
    static const Report* Final(UInt32 refCon) {
        for (const Report& r : gReports)
            if (r.refCon == refCon && r.status != 1)
                return &r;
        return nullptr;
    }
    static size_t LiveSessions() {
        size_t n = 0;
        ForEachSession([](ProtocolSession&, void* count) { ++*static_cast<size_t*>(count); }, &n);
        return n;
    }
};

TEST_F(EngineTest, IdleSessionsAreReusedForTheSameKindHostPortAndLogin) {
    const struct {
        const char* url;
        bool reused;
    } cases[] = {
        {"hDN http://ann:pw@h.test/a", false},
        {"hDN http://ann:pw@h.test:80/b", true}, // the default port is the same host
        {"hDN http://ann:other@h.test/c", false},
        {"hDN http://h.test/d", false},
        {"hDN http://h.test/e", true},
        {"hDN http://ann:pw@h.test:8080/f", false},
        {"gDN https://ann:pw@h.test/g", false},
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        const size_t before = gStarted.size();
        ASSERT_EQ(Get(c.url, refCon), noErr);
        ASSERT_TRUE(RunUntil([&] { return FinalReports(refCon) == 1; })) << c.url;
        EXPECT_EQ(gStarted.size() == before, c.reused) << c.url;
        EXPECT_EQ(Final(refCon)->phase, c.reused ? kPhaseReusedSession : kPhaseNewSession) << c.url;
        EXPECT_EQ(Final(refCon)->status, noErr) << c.url;
        ++refCon;
    }
}

TEST_F(EngineTest, AFourthIdleSessionEndsTheLongestIdle) {
    for (UInt32 i = 1; i <= 4; ++i) {
        ASSERT_EQ(Get(("fDN ftp://host" + std::to_string(i) + ".test/x").c_str(), i), noErr);
        ASSERT_TRUE(RunUntil([&] { return FinalReports(i) == 1; }));
    }
    ASSERT_TRUE(RunUntil([] { return !gEnded.empty(); }));
    ASSERT_EQ(gEnded.size(), 1u);
    EXPECT_EQ(gEnded[0].host, "host1.test:21");
    EXPECT_EQ(gEnded[0].error, kTooManyIdleSessionsErr);
    EXPECT_EQ(ProtocolEngineTimerTicks(), 300) << "only idle sessions: the timer backs off";
    EXPECT_EQ(LiveSessions(), 3u);
}

TEST_F(EngineTest, AnIdleSessionTimesOutAndTheTimerStopsWithNothingLeft) {
    SetIdleTimeout(0);
    ASSERT_EQ(Get("fDN ftp://h.test/x", 1), noErr);
    // The idle wait's own deadline ends it, not the engine's 300-tick poll.
    ASSERT_TRUE(RunUntil([] { return !gEnded.empty(); }));
    EXPECT_EQ(gEnded[0].error, kSessionIdleTimeoutErr);
    EXPECT_EQ(FinalReports(1), 1u) << "a time-out reports nothing more";
    EXPECT_EQ(LiveSessions(), 0u);
    // The timer may be 300 ticks away, so the test ticks itself: the first
    // tick forgets the activity an earlier tick saw, the second finds nothing
    // left and stops the timer.
    ProtocolEngineTick(nullptr, nullptr);
    ProtocolEngineTick(nullptr, nullptr);
    EXPECT_EQ(ProtocolEngineTimerTicks(), -1) << "nothing left: the timer stops";
}

TEST_F(EngineTest, TheTimerFiresNextTickWhileAnythingIsQueuedOrRunning) {
    EXPECT_EQ(ProtocolEngineTimerTicks(), -1);
    ASSERT_EQ(Get("fDN ftp://h.test/hold", 1), noErr);
    EXPECT_EQ(ProtocolEngineTimerTicks(), 1);
    ASSERT_TRUE(RunUntil([] { return !gStarted.empty() && gStarted[0]->state == kSessionRunning; }));
    RunCurrentEventLoop(0.05);
    EXPECT_EQ(ProtocolEngineTimerTicks(), 1);
    EXPECT_GE(gReports.size(), 1u) << "a running session reports progress every tick";
}

TEST_F(EngineTest, ARefusedProgressReportEndsTheRequestWithCancelAndNothingMore) {
    gRefuse[7] = true;
    ASSERT_EQ(Get("fDN ftp://h.test/hold", 7), noErr);
    ASSERT_TRUE(RunUntil([] { return !gEnded.empty(); }));
    EXPECT_EQ(gEnded[0].error, userCanceledErr);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].status, 1);
}

// Transfers to one server run at most as many at once as the preference
// allows; the others wait in their order, told that they wait, and start as
// connections come free. Other servers and listings do not wait, and a
// waiting transfer its requester gives up never starts.
TEST_F(EngineTest, TransfersToOneServerWaitForAFreeConnection) {
    for (const SInt32 most : {1, 2, 3}) {
        SCOPED_TRACE(most);
        gReports.clear();
        gGateOrder.clear();
        gMostAtGates = 0;
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), most);
        const UInt32 base = UInt32(most) * 100;
        const UInt32 count = UInt32(most) + 3;
        for (UInt32 i = 1; i <= count; ++i)
            ASSERT_EQ(Get("fDN ftp://busy.test/gate", base + i), noErr);
        // Given up while it waits: the last one.
        gRefuse[base + count] = true;
        ASSERT_EQ(Get("fDN ftp://other.test/x", base + 50), noErr);
        FileSpec none;
        ClearFileSpec(none);
        ASSERT_EQ(ProtocolListFolder(String2502("fLI ftp://busy.test/"), none, base + 51, Completion), noErr);
        ASSERT_TRUE(RunUntil([&] { return FinalReports(base + 50) == 1 && FinalReports(base + 51) == 1; }));
        ASSERT_TRUE(RunUntil([&] { return gAtGates == most; }));
        RunCurrentEventLoop(0.05);
        EXPECT_EQ(gAtGates, most);
        for (UInt32 i = UInt32(most) + 1; i <= count; ++i) {
            const bool toldWaiting = std::any_of(gReports.begin(), gReports.end(), [&](const Report& r) {
                return r.refCon == base + i && r.status == 1 && r.phase == kPhaseWaitingForConnection;
            });
            EXPECT_TRUE(toldWaiting) << i;
        }
        // One gate at a time: each frees a connection for the next in line.
        const auto finished = [&] {
            UInt32 n = 0;
            for (UInt32 i = 1; i < count; ++i)
                n += UInt32(FinalReports(base + i));
            return n;
        };
        for (UInt32 i = 1; i < count; ++i) {
            ++gOpenGates;
            WakeCooperativeThreads();
            ASSERT_TRUE(RunUntil([&] { return finished() == i; })) << i;
            EXPECT_LE(gAtGates, most);
        }
        RunCurrentEventLoop(0.05);
        EXPECT_EQ(gMostAtGates, most);
        std::vector<UInt32> order;
        for (UInt32 i = 1; i < count; ++i)
            order.push_back(base + i);
        EXPECT_EQ(gGateOrder, order);
        for (UInt32 i = 1; i < count; ++i)
            EXPECT_EQ(Final(base + i)->status, noErr) << i;
        EXPECT_EQ(gReports.end(), std::find_if(gReports.begin(), gReports.end(), [&](const Report& r) {
                      return r.refCon == base + count && r.status != 1;
                  }));
        EXPECT_EQ(ProtocolQueuedRequestCount(), 0u);
    }
}

TEST_F(EngineTest, RefusedRequestsAreReportedOnceAsANewSessionThatNeverStarted) {
    ASSERT_EQ(Get("no url at all", 1), noErr);
    ASSERT_TRUE(RunUntil([] { return FinalReports(1) == 1; }));
    EXPECT_EQ(Final(1)->status, kSessionBadURLErr);

    SetSessionBody(kBodyFTP, nullptr);
    ASSERT_EQ(Get("fDN ftp://h.test/x", 2), noErr);
    ASSERT_TRUE(RunUntil([] { return FinalReports(2) == 1; }));
    EXPECT_NE(Final(2)->status, noErr);
    EXPECT_EQ(LiveSessions(), 0u);

    ProtocolShutdown();
    ASSERT_EQ(Get("fDN ftp://h.test/x", 3), noErr);
    ASSERT_EQ(gReports.size(), 3u);
    EXPECT_EQ(gReports[2].status, kEngineClosedErr);
    EXPECT_EQ(gReports[2].phase, kPhaseNewSession);
    EXPECT_EQ(gReports[2].startTime, 1.0);
    for (const Report& r : gReports)
        EXPECT_NE(r.status, 1);
}

TEST_F(EngineTest, ShutdownEndsRunningTimerParkedAndQueuedWork) {
    ASSERT_EQ(Get("fDN ftp://running.test/hold", 1), noErr);
    ASSERT_EQ(Get("fDN ftp://parked.test/timer", 2), noErr);
    ASSERT_TRUE(RunUntil([] { return gStarted.size() == 2; }));
    ASSERT_EQ(Get("fDN ftp://queued.test/x", 3), noErr);
    // The main loop has ended: only shutdown itself can let the parked
    // session's timer fire.
    ProtocolShutdown();
    EXPECT_EQ(Final(1)->status, kEngineShutdownErr);
    EXPECT_EQ(Final(2)->status, kEngineShutdownErr);
    EXPECT_EQ(Final(3)->status, kEngineClosedErr);
    for (UInt32 r = 1; r <= 3; ++r)
        EXPECT_EQ(FinalReports(r), 1u) << r;
    EXPECT_EQ(gEnded.size(), 2u);
}

// The shutdown aborts a running transfer while the channel's task holds the
// region. The session is not let run before the abort is done: it would
// dispose of the channel under it.
TEST_F(EngineTest, ShutdownAbortsATransferWhoseTaskHoldsTheChannelBeforeTheSessionRuns) {
    ASSERT_EQ(Get("fDN ftp://busy.test/slowregion", 1), noErr);
    ASSERT_TRUE(RunUntil([] { return gSlow.holding.load(); }));
    ProtocolShutdown();
    EXPECT_EQ(gSlow.statusSeen, kEngineShutdownErr);
    EXPECT_TRUE(gSlow.ended);
    ASSERT_NE(Final(1), nullptr);
    EXPECT_EQ(Final(1)->status, kEngineShutdownErr);
    EXPECT_EQ(gEnded.size(), 1u);
}

Boolean gUseProxy = true;
void FTPProxy(ProtocolSession& s) {
    if (!gUseProxy)
        return;
    s.proxyHost = "proxy.test:2100";
    s.viaProxy = true;
}

TEST_F(EngineTest, FTPLoginsAnonymousPasswordsAndTheProxyUser) {
    SetPrefString(String255("DEFAULT"), String255("AnonymousUsername"), String255("guest@example.org"));
    SetProxyChoice(FTPProxy);
    const struct {
        const char* url;
        bool proxy;
        const char* login; // user|password|connect host
    } cases[] = {
        {"fDN ftp://ftp@a.test/x", false, "anonymous|guest@example.org|a.test:21"},
        {"fDN ftp://a.test/x", false, "anonymous|guest@example.org|a.test:21"},
        {"fDN ftp://anonymous:me@b.test/x", false, "anonymous|me|b.test:21"},
        {"fDN ftp://ann:pw@c.test:2121/x", false, "ann|pw|c.test:2121"},
        {"fDN ftp://d.test/x", true, "anonymous@d.test|guest@example.org|proxy.test:2100"},
        // Off the default port the proxy needs the port to reach the server.
        {"fDN ftp://ann:pw@e.test:2121/x", true, "ann@e.test:2121|pw|proxy.test:2100"},
        {"sDN sftp://ann@f.test/x", false, "ann||f.test:22"},
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        gUseProxy = c.proxy;
        ASSERT_EQ(Get(c.url, refCon), noErr);
        ASSERT_TRUE(RunUntil([&] { return FinalReports(refCon) == 1; })) << c.url;
        EXPECT_EQ(gLogin[refCon], c.login) << c.url;
        ++refCon;
    }
    CFStringRef key = vltest::CFStr("AnonymousUsername");
    CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
    CFRelease(key);
}

TEST_F(EngineTest, ListingAndPermissionPathsAreCleanedForTheSession) {
    FileSpec none;
    ClearFileSpec(none);
    std::vector<ProtocolSession*> seen;
    ASSERT_EQ(ProtocolListFolder(String2502("fLI ftp://a.test/dir/-R"), none, 1, Completion), noErr);
    ASSERT_TRUE(RunUntil([] { return FinalReports(1) == 1; }));
    ASSERT_EQ(gStarted.size(), 1u);
    EXPECT_EQ(gStarted[0]->path, "dir/");
    EXPECT_TRUE(gStarted[0]->recursiveListing);

    ASSERT_EQ(ProtocolSetPermissions(String2502("fSP ftp://a.test/dir/;setpermissions=755"), 2, Completion),
              noErr);
    ASSERT_TRUE(RunUntil([] { return FinalReports(2) == 1; }));
    ASSERT_EQ(gStarted.size(), 1u) << "the idle session runs it";
    EXPECT_EQ(gStarted[0]->path, "dir");
    EXPECT_EQ(gStarted[0]->permissions, "755");
    EXPECT_FALSE(gStarted[0]->recursiveListing);
}

// A worker's requests one after another on one idle session: each reaches
// the session, and its final report the waiting worker, on passes of the
// main loop. Were either to wait for the engine's tick, the batch would take
// a tick a request.
struct Worker {
    int requests = 0;
    int done = 0;
    bool reported = false;
};
Worker gWorker;

Boolean WorkerCompletion(const ProtocolReport* r) {
    if (r->status != 1)
        gWorker.reported = true;
    return true;
}

void* WorkerBody(void*) {
    FileSpec none;
    ClearFileSpec(none);
    for (int i = 0; i < gWorker.requests; ++i) {
        gWorker.reported = false;
        if (ProtocolRetrieveFile(String2502("fDN ftp://w.test/x"), kTransferBinary, none, UInt32(i),
                                 WorkerCompletion) != noErr)
            break;
        CooperativeWaitUntil([](void*) -> Boolean { return gWorker.reported; }, nullptr, -1);
        ++gWorker.done;
    }
    QuitEventLoop(GetMainEventLoop());
    return nullptr;
}

TEST_F(EngineTest, RequestsAndTheirFinalReportsTravelWithoutATick) {
    gWorker = Worker{200, 0, false};
    ThreadID worker;
    ASSERT_EQ(NewThread(kCooperativeThread, WorkerBody, nullptr, 0, kCreateIfNeeded, nullptr, &worker),
              noErr);
    const UInt32 ticksBefore = ProtocolEngineTickCount();
    YieldToAnyThread();
    RunCurrentEventLoop(60.0);
    EXPECT_EQ(gWorker.done, 200);
    EXPECT_EQ(gStarted.size(), 1u) << "one session ran them all";
    EXPECT_LT(ProtocolEngineTickCount() - ticksBefore, 100u);
}

TEST(AnonymousUsers, OnlyTheTwoNamesAndEmptyInAnyCase) {
    const struct {
        const char* user;
        bool anonymous;
    } cases[] = {
        {"", true},         {"anonymous", true}, {"ANONYMOUS", true}, {"FTP", true}, {"anonymous1", false},
        {"ftpuser", false}, {" ftp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(IsAnonymousUser(String255(c.user))), c.anonymous) << c.user;
}

TEST_F(EngineTest, WithoutAPreferenceTheAnonymousPasswordIsTheLoginNameAndAt) {
    String255 name;
    UserNameOfUID(getuid(), name);
    ASSERT_EQ(Get("fDN ftp://a.test/x", 1), noErr);
    ASSERT_TRUE(RunUntil([] { return FinalReports(1) == 1; }));
    EXPECT_EQ(gLogin[1], "anonymous|" + name.Str() + "@|a.test:21");
}

std::vector<std::string> gDebugLines;
void CaptureDebugLine(const void* bytes, SInt32 length) {
    gDebugLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

TEST_F(EngineTest, AnFTPSessionTakesTheCharsetItsHostWasFoundToUse) {
    SInt32 code = 0;
    ASSERT_EQ(HostSettingsStartup(code), noErr);
    SetHostCharsetToLatin1(String255("latin.test"));
    MyCFMutableDictionary* wide = GetHostSettings(String255("wide.test"));
    ASSERT_NE(wide, nullptr);
    wide->SetString(kHostSettingsFTPCharsetKey, String255("UTF-16"));
    StoreHostSettings(wide);
    wide->Destroy();
    gDebugLines.clear();
    const DebugLineProc previous = DebugLineOutput.exchange(CaptureDebugLine);

    const struct {
        const char* url;
        SInt32 encoding;
        bool warned;
    } cases[] = {
        {"fDN ftp://latin.test/x", 513, false},
        {"fDN ftp://wide.test/x", 256, true}, // CR and LF are two bytes each: lines cannot be found
        {"fDN ftp://plain.test/x", -1, false},
        {"sDN sftp://latin.test/x", -1, false}, // only FTP reads the listing charset
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        gDebugLines.clear();
        ASSERT_EQ(Get(c.url, refCon), noErr);
        ASSERT_TRUE(RunUntil([&] { return FinalReports(refCon) == 1; })) << c.url;
        EXPECT_EQ(gEncoding[refCon], c.encoding) << c.url;
        if (c.warned)
            EXPECT_EQ(gDebugLines, std::vector<std::string>{"FTP Charset UTF-16 is not compatible with cr/lf "
                                                            "line endings and is unlikely to work\r"});
        else
            EXPECT_TRUE(gDebugLines.empty()) << c.url;
        ++refCon;
    }
    DebugLineOutput.store(previous);
    HostSettingsShutdown();
    CFPreferencesSetAppValue(kHostInfoPrefKey, nullptr, kCFPreferencesCurrentApplication);
}

TEST_F(EngineTest, ShutdownGivesUpOnASessionThatNeverEnds) {
    gStubborn = true;
    ASSERT_EQ(Get("fDN ftp://left.test/stubborn", 1), noErr);
    ASSERT_EQ(Get("fDN ftp://running.test/hold", 2), noErr);
    ASSERT_TRUE(RunUntil([] { return gStarted.size() == 2; }));
    ProtocolShutdownWithin(0.3);
    EXPECT_EQ(FinalReports(1), 0u) << "left behind";
    EXPECT_EQ(Final(2)->status, kEngineShutdownErr);
    EXPECT_EQ(ProtocolSessionList(), nullptr);
    // Once it notices, the session left behind still ends cleanly on its own.
    gStubborn = false;
    ASSERT_TRUE(RunUntil([] {
        WakeCooperativeThreads();
        return gEnded.size() == 2;
    }));
    EXPECT_EQ(Final(1)->status, kEngineShutdownErr);
}

OSStatus gLoadStatus = noErr;
std::vector<std::string> gScriptSteps;
OSStatus LoadScript() {
    gScriptSteps.emplace_back("load");
    return gLoadStatus;
}
void RegisterScripts() {
    gScriptSteps.emplace_back("register");
}
void DisposeScript() {
    gScriptSteps.emplace_back("dispose");
}

TEST_F(EngineTest, TheScriptsAreLoadedAtStartUpAndDroppedAtShutdown) {
    ProtocolShutdown();
    SetEngineScriptProcs({LoadScript, RegisterScripts, DisposeScript});
    gScriptSteps.clear();
    SInt32 code = 0;
    ASSERT_EQ(ProtocolStartup(code), noErr);
    ProtocolShutdown();
    EXPECT_EQ(gScriptSteps, (std::vector<std::string>{"load", "register", "dispose"}));

    // A login script that cannot be read stops the program's start-up.
    gLoadStatus = -206;
    gScriptSteps.clear();
    code = 0;
    EXPECT_EQ(ProtocolStartup(code), -206);
    EXPECT_EQ(code, -70);
    EXPECT_EQ(gScriptSteps, std::vector<std::string>{"load"});
    gLoadStatus = noErr;
    SetEngineScriptProcs({});
    ASSERT_EQ(ProtocolStartup(code), noErr);
}

} // namespace
