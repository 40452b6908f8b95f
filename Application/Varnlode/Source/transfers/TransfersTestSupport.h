// Test scaffolding of the transfer actions: the units the action pipeline
// stands on, started around each test, and a fake protocol in the real
// protocol engine, whose session body answers each request by its path:
//   "hold"    runs until the test releases the path or the session fails;
//   "missing" ends with -550, as a server without the file;
//   a path in gFakeStatuses ends with the status given there;
//   a listing of a path in gFakeListings writes that text (the path is
//   looked up with and without its trailing "/");
//   anything else moves 1000 bytes into the local item and ends with 0.
// Every request the fake protocol took is kept in gFakeRequests; a test's
// gFakeOnRequest, when set, runs on each path before it is answered.
#pragma once

#include "CarbonCore/Timing.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyAEHelpers.h"
#include "core/MyCooperativeWaits.h"
#include "core/MySuspendedEvents.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"
#include "transfers/TransferActionObject.h"
#include "windows/SavedTransfersTest.h"
#include "windows/TransfersWindow.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vltest {

struct FakeRequest {
    std::string path;
    UInt32 refCon;
    ProtocolOp op;
    OSStatus ended = 1; // the session's final status, 1 while it runs
    std::chrono::steady_clock::time_point endedAt{};
};
inline std::vector<FakeRequest> gFakeRequests;
inline std::set<std::string> gReleasedPaths;
inline std::map<std::string, std::string> gFakeListings;
inline std::map<std::string, OSStatus> gFakeStatuses;
inline std::function<void(const std::string&)> gFakeOnRequest;

// The entry of a map for the path, with or without a trailing "/".
template <class Map> auto FindFakePath(Map& map, std::string path) {
    auto at = map.find(path);
    if (at == map.end() && !path.empty() && path.back() == '/')
        at = map.find(path.substr(0, path.size() - 1));
    return at;
}

inline void* FakeSessionBody(void* parameter) {
    auto* s = static_cast<ProtocolSession*>(parameter);
    s->state = kSessionRunning;
    ResetSessionProgress(*s);
    const std::string path = s->path.Str();
    const size_t index = gFakeRequests.size();
    gFakeRequests.push_back({path, s->refCon, s->op});
    if (gFakeOnRequest)
        gFakeOnRequest(path);
    if (path.find("hold") != std::string::npos)
        while (s->error == noErr && gReleasedPaths.count(path) == 0)
            SessionYield(*s);
    OSStatus status = s->error;
    if (status == noErr && path.find("missing") != std::string::npos)
        status = -550;
    if (auto given = FindFakePath(gFakeStatuses, path); status == noErr && given != gFakeStatuses.end())
        status = given->second;
    if (status == noErr) {
        s->totalSize = 1000;
        s->bytesDone = 1000;
        s->startTick = TickCount();
        s->startTime = 1.0;
        CFURLRef url = nullptr;
        if ((s->op == kOpRetrieve || s->op == kOpList) &&
            FileSpecToCFURLAllowMissing(s->localItem, url) == noErr) {
            UInt8 bytes[4096];
            auto listing = FindFakePath(gFakeListings, path);
            if (CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes))
                WriteWholeFile(reinterpret_cast<char*>(bytes),
                               s->op == kOpList && listing != gFakeListings.end() ? listing->second
                                                                                  : std::string(1000, 'x'));
            CFRelease(url);
        }
    }
    gFakeRequests[index].ended = status;
    gFakeRequests[index].endedAt = std::chrono::steady_clock::now();
    CompleteSession(*s, status);
    DisposeSession(s);
    return nullptr;
}

// Bytes of no pattern, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(generator());
    return s;
}

// A tree of 30 folders: empty ones, links to files, blanks and UTF-8 names.
inline void MakeTestTree(const std::string& top) {
    auto shell = [](const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; };
    shell("mkdir -p " + ShellQuoted(top));
    for (int i = 0; i < 30; ++i) {
        const std::string folder = top + "/" + (i % 3 == 0 ? "f\xC3\xBCr " : "dir ") +
                                   std::to_string(i % 10) + (i >= 10 ? "/sub " + std::to_string(i) : "");
        shell("mkdir -p " + ShellQuoted(folder));
        if (i % 5 == 4)
            continue; // left empty
        WriteWholeFile(folder + "/a file " + std::to_string(i) + ".txt",
                       std::string(size_t(100 + i), 'a' + char(i % 26)));
        WriteWholeFile(folder + "/\xE2\x82\xAC" + std::to_string(i), RandomBytes(size_t(i) * 1000));
    }
    WriteWholeFile(top + "/top file", "top");
    shell("cd " + ShellQuoted(top) + " && ln -s 'top file' 'link to file'");
}

// The file's SHA-256 as sha256sum gives it (64 hexadecimal digits), empty
// when there is no such file.
inline std::string FileSha256(const std::string& path) {
    FILE* pipe = popen(("sha256sum " + ShellQuoted(path) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return {};
    char digest[65] = {};
    const size_t n = fread(digest, 1, 64, pipe);
    pclose(pipe);
    return n == 64 ? std::string(digest, 64) : std::string();
}

// Runs the main loop until the condition holds (at most 45 seconds: a
// hundred workers under the sanitizers, on a machine running other tests,
// take more than ten to end).
template <class F> bool RunLoopUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!done() && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.005);
    return done();
}

// The results the callbacks registered by the tests received, by return id.
inline std::map<SInt16, std::vector<OSStatus>> gCallbackResults;
inline void RecordCallback(void*, SInt16 id, OSStatus result, void*, void*) {
    gCallbackResults[id].push_back(result);
}

class ActionPipelineTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        // The rows the workers report into live in the transfers window,
        // whose module (and the window layer under it) starts once.
        static const bool windowStarted = [] {
            RegisterTransfersStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(windowStarted);
        RemoveSavedTransfers();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        // One connection to the server: a run's items go one after another,
        // in order. The tests of several at once raise it.
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), 1);
        gFakeRequests.clear();
        gReleasedPaths.clear();
        gFakeListings.clear();
        gFakeStatuses.clear();
        gFakeOnRequest = nullptr;
        gCallbackResults.clear();
        ResetFilesInProgress();
        SInt32 code = 0;
        ASSERT_EQ(StartSuspendedEvents(code), noErr);
        ASSERT_EQ(StartCallbackRegistry(code), noErr);
        for (SInt32 b = 0; b < kSessionBodyCount; ++b)
            SetSessionBody(SessionBody(b), FakeSessionBody);
        // The program ignores SIGPIPE when its connection unit starts; the
        // fixture starts the engine alone, so a peer that closes early must
        // give a write error here too, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(ProtocolStartup(code), noErr);
        ASSERT_EQ(TransferStartup(code), noErr);
        EXPECT_EQ(code, -16);
        SInt32 formats = 0;
        ASSERT_EQ(LoadListFormats(formats), noErr);
        runningBefore_ = RunningTransferCount();
        folder_ = RealPath(MakeTempFolder("pipeline"));
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        // Whatever still holds ends, and every worker with it.
        for (const FakeRequest& r : gFakeRequests)
            gReleasedPaths.insert(r.path);
        RunLoopUntil([] { return CountWorkers() == 0; });
        EXPECT_EQ(CountWorkers(), 0);
        gFakeOnRequest = nullptr;
        TransferShutdown();
        ProtocolShutdown();
        UnloadListFormats();
        ReleaseTransfersWindow();
        RemoveSavedTransfers(); // the next test's window starts empty
        ResetFilesInProgress();
        EXPECT_EQ(RunningTransferCount(), runningBefore_);
        StopCallbackRegistry();
        StopSuspendedEvents();
        for (const ActionEventEntry& e : kActionEvents)
            AERemoveEventHandler(kActionEventClass, e.id, HandleActionEvent, false);
        RemoveTree(folder_);
        SetPrefString(String255("DEFAULT"), String255("ConnectionsPerServer"), String2502());
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }

    // A FileSpec of a name in the test's folder (the item may be missing).
    FileSpec LocalItem(const std::string& name) const { return ItemInFolder(folder_, name); }
    // A FileSpec of a name in a folder given by its path.
    static FileSpec ItemInFolder(const std::string& folder, const std::string& name) {
        FSRef ref;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
        FSCatalogInfo info;
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
        FileSpec spec;
        MakeFileSpec(info.volume, info.nodeID, String255(name), spec);
        return spec;
    }

    // An action event of the id for the path on the fake host.
    static AppleEvent Request(AEEventID id, const std::string& path, const FileSpec* local = nullptr) {
        AppleEvent e;
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AECreateAppleEvent(kActionEventClass, id, &self, kAutoGenerateReturnID, 0, &e);
        MyAEDisposeDesc(self);
        PutTextParam(e, keyActionHost, String255("fake.test"));
        PutTextParam(e, keyActionPath, String2502(path));
        if (local != nullptr)
            PutFileSpecParam(e, keyDirectObject, *local);
        return e;
    }

    // Sends as the program's own request (SelfSendFlag set) or as another
    // program's; registers a callback under its return id first.
    static SInt16 Send(AppleEvent& e, bool self, AESendMode mode = kAENoReply, SInt32* replyValue = nullptr) {
        const SInt16 id = GetEventReturnID(e);
        RegisterCallback(nullptr, id, 0, RecordCallback, nullptr);
        OSStatus err;
        if (self && mode == kAENoReply) {
            err = SendActionEventToSelf(e);
        } else {
            AppleEvent reply;
            MyAEInitializeDesc(reply);
            err = AESend(&e, &reply, mode, kAENormalPriority, kNoTimeOut, nullptr, nullptr);
            if (replyValue != nullptr)
                AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, replyValue, 4, nullptr);
            MyAEDisposeDesc(reply);
        }
        EXPECT_EQ(err, noErr);
        MyAEDisposeDesc(e);
        return id;
    }

    static std::vector<OSStatus> Results(SInt16 id) {
        auto at = gCallbackResults.find(id);
        return at == gCallbackResults.end() ? std::vector<OSStatus>{} : at->second;
    }
    static bool Answered(SInt16 id) { return !Results(id).empty(); }
    // The paths the fake protocol was asked for, in order.
    static std::vector<std::string> SeenPaths() {
        std::vector<std::string> paths;
        for (const FakeRequest& r : gFakeRequests)
            paths.push_back(r.path);
        return paths;
    }

    std::string folder_;
    SInt32 runningBefore_ = 0;
};

} // namespace vltest
