// Latency of the action pipeline over a fake protocol in the real engine:
//
//   action_latency [requests] [folder]
//
// The destination files go to a fresh folder in `folder` (default /dev/shm,
// as the other benches' copies: on a disk file system each new file's inode
// costs the allocator a search that has nothing to do with the pipeline).
// Sends the requests (1,000 by default) as the program's own 'Ftch', each in
// a pass of the main loop of its own, and times two stretches of each:
// from the send to the moment the worker's request is in the engine's queue
// (ProtocolQueueRequest, looked for after every pass of the loop), and from
// the session's final report to the sender's completion callback. Every
// request's destination file is checked. Then parks 100 workers on requests
// that hold and measures the resident memory they add. Prints medians and
// 99th percentiles against the limits: a median under 1 ms, a 99th
// percentile under one tick (16.7 ms), at most 16 MiB for 100 workers.
// No peer program does this work; the limits stand in for it.
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/MyAEHelpers.h"
#include "core/MySuspendedEvents.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"
#include "transfers/TransferActionObject.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point gFinalAt;
Clock::time_point gCallbackAt;
OSStatus gCallbackResult = 1;
std::set<std::string> gReleased;
int gHolding = 0;

// The fake protocol: writes 1000 bytes into the local item, lets the file go
// and ends with 0; a path with "hold" waits until released.
void* FakeBody(void* parameter) {
    auto* s = static_cast<ProtocolSession*>(parameter);
    s->state = kSessionRunning;
    ResetSessionProgress(*s);
    const std::string path = s->path.Str();
    if (path.find("hold") != std::string::npos) {
        ++gHolding;
        while (s->error == noErr && gReleased.count(path) == 0)
            SessionYield(*s);
        --gHolding;
    }
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(s->localItem, url) == noErr) {
        UInt8 bytes[4096];
        if (CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes))
            std::ofstream(reinterpret_cast<char*>(bytes), std::ios::binary) << std::string(1000, 'x');
        CFRelease(url);
    }
    s->bytesDone = s->totalSize = 1000;
    // Its file is no longer in progress, as at the end of a real session's
    // download (else the table of files in progress kept an entry for each
    // of the 1,000 requests, counted as the parked workers' memory).
    UnregisterPartialFile(s->localItem);
    gFinalAt = Clock::now();
    CompleteSession(*s, s->error);
    DisposeSession(s);
    return nullptr;
}

void Callback(void*, SInt16, OSStatus result, void*, void*) {
    gCallbackAt = Clock::now();
    gCallbackResult = result;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

template <class F> bool RunUntil(F done, double seconds = 30.0) {
    const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < limit)
        RunCurrentEventLoop(0.001);
    return done();
}

FileSpec ItemIn(const std::string& folder, const std::string& name) {
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    FileSpec spec;
    MakeFileSpec(info.volume, info.nodeID, String255(name), spec);
    return spec;
}

} // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string folder = std::string(argc > 2 ? argv[2] : "/dev/shm") + "/action-latency-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return 1;
    if (InitStringTables() != noErr)
        return 1;
    for (const char* name :
         {"RezStrings", "NonLocalizedStrings", "MyStrNums", "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    SInt32 code = 0;
    StartSuspendedEvents(code);
    StartCallbackRegistry(code);
    for (SInt32 b = 0; b < kSessionBodyCount; ++b)
        SetSessionBody(SessionBody(b), FakeBody);
    ProtocolStartup(code);
    TransferStartup(code);
    RunUntil([] { return false; }, 0.2);
    const long idleKiB = ResidentKiB();

    std::vector<double> toQueue, toCallback;
    int badFiles = 0, failures = 0;
    for (int i = 0; i < requests; ++i) {
        const std::string name = "f" + std::to_string(i);
        const FileSpec file = ItemIn(folder, name);
        gCallbackResult = 1;
        const UInt32 queuedBefore = ProtocolQueuedRequestCount();
        const auto sent = Clock::now();
        const SInt16 id =
            SendTransferRequest(kProtocolFTP, kActionDN, String255("fake.test"), String2502("pub/" + name),
                                String255(""), String255(""), file, 2, false);
        RegisterCallback(nullptr, id, 0, Callback, nullptr);
        while (ProtocolQueuedRequestCount() == queuedBefore)
            RunCurrentEventLoop(0);
        toQueue.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (!RunUntil([] { return gCallbackResult != 1; }) || gCallbackResult != noErr) {
            ++failures;
            continue;
        }
        toCallback.push_back(std::chrono::duration<double, std::milli>(gCallbackAt - gFinalAt).count());
        std::ifstream in(folder + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        badFiles += bytes != std::string(1000, 'x');
        std::filesystem::remove(folder + "/" + name);
    }
    RunUntil([] { return CountWorkers() == 0; });

    // 100 live workers, each on its own request that holds.
    for (int i = 0; i < kWorkerSlots; ++i) {
        AppleEvent event;
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AECreateAppleEvent(kActionEventClass, 'Ftch', &self, kAutoGenerateReturnID, 0, &event);
        MyAEDisposeDesc(self);
        PutTextParam(event, 'FTPh', String255("fake.test"));
        PutTextParam(event, 'FTPc', String2502("hold/" + std::to_string(i)));
        PutFileSpecParam(event, keyDirectObject, ItemIn(folder, "h" + std::to_string(i)));
        AppleEvent reply;
        MyAEInitializeDesc(reply);
        AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        MyAEDisposeDesc(event);
        MyAEDisposeDesc(reply);
    }
    RunUntil([] { return gHolding == kWorkerSlots; });
    const long liveKiB = ResidentKiB();
    const int live = CountWorkers();
    for (int i = 0; i < kWorkerSlots; ++i)
        gReleased.insert("hold/" + std::to_string(i));
    RunUntil([] { return CountWorkers() == 0; });
    TransferShutdown();
    ProtocolShutdown();
    std::filesystem::remove_all(folder);

    const double q50 = Percentile(toQueue, 0.5), q99 = Percentile(toQueue, 0.99);
    const double c50 = Percentile(toCallback, 0.5), c99 = Percentile(toCallback, 0.99);
    const double addedMiB = double(liveKiB - idleKiB) / 1024.0;
    std::printf("requests %d, failed %d, wrong files %d\n", requests, failures, badFiles);
    std::printf("send to engine queue:     median %.3f ms, 99th %.3f ms\n", q50, q99);
    std::printf("final report to callback: median %.3f ms, 99th %.3f ms\n", c50, c99);
    std::printf("%d live workers: %.1f MiB above idle (%ld KiB idle)\n", live, addedMiB, idleKiB);
    const bool ok = failures == 0 && badFiles == 0 && q50 < 1.0 && c50 < 1.0 && q99 < 1000.0 / 60 &&
                    c99 < 1000.0 / 60 && live == kWorkerSlots && addedMiB <= 16.0;
    std::printf("%s: medians under 1 ms, 99th percentiles under a tick, 100 workers within 16 MiB\n",
                ok ? "met" : "NOT MET");
    return ok ? 0 : 1;
}
