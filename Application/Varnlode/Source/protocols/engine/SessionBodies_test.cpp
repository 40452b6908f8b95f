#include "protocols/engine/SessionBodies.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A fake protocol in the common body. The path of each request says what it
// does: "ok", "refused" (a request failure the connection survives, -550),
// "broken" (the connection fails, -9); a host "down.test" cannot be reached.
struct FakeContext : SessionContext {
    ~FakeContext() override { ++freed; }
    int requests = 0;
    static inline int freed = 0;
};

std::vector<std::string> gEvents; // "connect host", "run path", "disconnect host error"
std::map<UInt32, std::vector<OSStatus>> gFinal;
std::map<UInt32, SInt32> gPhase;
bool gCurrentWasSelf = true;

Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1) {
        gFinal[r->refCon].push_back(r->status);
        gPhase[r->refCon] = r->phase;
    }
    return true;
}

void Connect(ProtocolSession& s) {
    gEvents.push_back("connect " + s.host.Str());
    s.context = new FakeContext;
    if (s.host.View().find("down.test") != std::string_view::npos)
        SetSessionError(s, -61);
}

OSStatus Run(ProtocolSession& s) {
    gEvents.push_back("run " + s.path.Str());
    gCurrentWasSelf = gCurrentWasSelf && CurrentSession() == &s;
    ++SessionContextOf<FakeContext>(s)->requests;
    if (s.path == "refused")
        return -550;
    if (s.path == "broken")
        SetSessionError(s, -9);
    return noErr;
}

void Disconnect(ProtocolSession& s) {
    gEvents.push_back("disconnect " + s.host.Str() + " " + std::to_string(s.error) + " after " +
                      std::to_string(s.context ? SessionContextOf<FakeContext>(s)->requests : 0));
}

const SessionBodyProcs kKeeping = {Connect, Run, Disconnect, true};
const SessionBodyProcs kOneShot = {Connect, Run, Disconnect, false};

class SessionBodiesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), 600);
        gEvents.clear();
        gFinal.clear();
        gPhase.clear();
        gCurrentWasSelf = true;
        FakeContext::freed = 0;
        for (SInt32 b = 0; b < kSessionBodyCount; ++b)
            SetSessionBody(SessionBody(b), SessionThreadEntry<kKeeping>);
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
    void TearDown() override {
        ProtocolShutdown();
        CFStringRef key = vltest::CFStr("IdleTimeout");
        CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(key);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    // Queues a download and runs the main loop until its final report.
    static void Request(const char* url, UInt32 refCon) {
        FileSpec none;
        ClearFileSpec(none);
        ASSERT_EQ(ProtocolRetrieveFile(String2502(url), kTransferBinary, none, refCon, Completion), noErr);
        for (int i = 0; i < 1000 && gFinal[refCon].empty(); ++i)
            RunCurrentEventLoop(0.01);
        ASSERT_EQ(gFinal[refCon].size(), 1u) << url;
    }
    static void RunUntilEvents(size_t count) {
        for (int i = 0; i < 1000 && gEvents.size() < count; ++i)
            RunCurrentEventLoop(0.01);
    }
};

TEST_F(SessionBodiesTest, OneConnectionRunsRequestsUntilTheConnectionFails) {
    Request("fDN ftp://a.test/ok", 1);
    Request("fDN ftp://a.test/refused", 2);
    Request("fDN ftp://a.test/ok", 3);
    Request("fDN ftp://a.test/broken", 4);
    RunUntilEvents(6);
    Request("fDN ftp://a.test/ok", 5);
    const std::vector<OSStatus> finals[] = {{noErr}, {-550}, {noErr}, {-9}, {noErr}};
    for (UInt32 r = 1; r <= 5; ++r)
        EXPECT_EQ(gFinal[r], finals[r - 1]) << r;
    EXPECT_EQ(gPhase[1], kPhaseNewSession);
    EXPECT_EQ(gPhase[3], kPhaseReusedSession) << "a refused request keeps the connection";
    EXPECT_EQ(gPhase[5], kPhaseNewSession);
    EXPECT_EQ(gEvents,
              (std::vector<std::string>{"connect a.test:21", "run ok", "run refused", "run ok", "run broken",
                                        "disconnect a.test:21 -9 after 4", "connect a.test:21", "run ok"}));
    EXPECT_EQ(FakeContext::freed, 1);
    EXPECT_TRUE(gCurrentWasSelf);
}

TEST_F(SessionBodiesTest, AFailedConnectAnswersTheFirstRequestAndStillDisconnects) {
    Request("fDN ftp://down.test/ok", 1);
    RunUntilEvents(2);
    EXPECT_EQ(gFinal[1], std::vector<OSStatus>{-61});
    EXPECT_EQ(gEvents,
              (std::vector<std::string>{"connect down.test:21", "disconnect down.test:21 -61 after 0"}));
}

TEST_F(SessionBodiesTest, AnIdleSessionEndsWhenItsTimeRunsOutAndReportsNothingMore) {
    SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), 0);
    Request("fDN ftp://a.test/ok", 1);
    RunUntilEvents(3);
    EXPECT_EQ(gFinal[1], std::vector<OSStatus>{noErr});
    EXPECT_EQ(gEvents.back(), "disconnect a.test:21 -900038 after 1");
    EXPECT_EQ(FakeContext::freed, 1);
}

TEST_F(SessionBodiesTest, AProtocolThatKeepsNoConnectionEndsAfterEachRequest) {
    for (SInt32 b = 0; b < kSessionBodyCount; ++b)
        SetSessionBody(SessionBody(b), SessionThreadEntry<kOneShot>);
    Request("cDN scp://a.test/ok", 1);
    RunUntilEvents(3);
    Request("cDN scp://a.test/ok", 2);
    RunUntilEvents(6);
    EXPECT_EQ(gPhase[2], kPhaseNewSession);
    EXPECT_EQ(gEvents,
              (std::vector<std::string>{"connect a.test:22", "run ok", "disconnect a.test:22 0 after 1",
                                        "connect a.test:22", "run ok", "disconnect a.test:22 0 after 1"}));
    EXPECT_EQ(FakeContext::freed, 2);
}

} // namespace
