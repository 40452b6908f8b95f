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

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Every session body runs the protocol's procedures; the engine runs with a
// long idle time unless a test shortens it.
void StartEngineWith(ThreadEntryTPP body) {
    SetPrefInteger(String255("DEFAULT"), String255("IdleTimeout"), 600);
    for (SInt32 b = 0; b < kSessionBodyCount; ++b)
        SetSessionBody(SessionBody(b), body);
    SInt32 code = 0;
    ASSERT_EQ(ProtocolStartup(code), noErr);
}

void StopEngine() {
    ProtocolShutdown();
    CFStringRef key = vltest::CFStr("IdleTimeout");
    CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
    CFRelease(key);
}
const SessionBodyProcs kOneShot = {Connect, Run, Disconnect, false};

class SessionBodiesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        gEvents.clear();
        gFinal.clear();
        gPhase.clear();
        gCurrentWasSelf = true;
        FakeContext::freed = 0;
        StartEngineWith(SessionThreadEntry<kKeeping>);
    }
    void TearDown() override {
        StopEngine();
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

// ---------------------------------------------------------------------------
// The channel transfer through a fake protocol whose server is a string: its
// network task sends the remote bytes from the offset the transfer resumes
// at, and is cut (failing the transfer) after a given stream position.

#include "protocols/engine/DownloadsTestSupport.h"
#include "protocols/engine/LocalFileTasks.h"

namespace {

std::string gRemote;
SInt64 gCutAt = -1;
// The remote holds back the rest from here until the local file's type shows
// the download's progress (at most a few seconds), then sends it.
SInt64 gHoldAt = -1;
std::string gHeldFile;
bool gProgressSeen = false;

void HoldUntilProgressShows() {
    for (int i = 0; i < 500 && !gProgressSeen; ++i) {
        FInfo info{};
        FileSpec spec;
        Boolean isFolder = false;
        PathToFileSpec(String2502(gHeldFile), spec, isFolder);
        gProgressSeen = GetFinderInfo(spec, info) == noErr && IsPartialFileType(info.fdType) &&
                        info.fdType != PartialFileType(0);
        if (!gProgressSeen) // woken by the deadline of the next look
            usleep(10000);
    }
}
std::vector<SInt64> gOpenedAt; // the resume offset each transfer was opened with
// Set: the remote sends nothing until the writer holds the file, and notes
// then whether the journal folder holds a journal.
bool gAwaitWriter = false;
std::string gJournals;
int gJournalsWhenWriterLocked = -1;
// And whether the file had its sidecar (its partial type) then, and the
// file's size (-1: none).
std::string gSidecar;
bool gSidecarWhenWriterLocked = false;
std::string gTarget;
SInt64 gTargetSizeWhenWriterLocked = -1;
// What the transfer command saw as it went out (a download that sends it
// ahead of the local side): journals, and whether a writer was there.
std::vector<std::pair<UInt32, bool>> gAtRequest;

// Read on the remote's thread: the folder itself, not the registry.
int CountFilesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    closedir(dir);
    return count;
}

void AwaitWriter(TransferChannel* channel) {
    Boolean locks = false;
    for (int i = 0; i < 500 && !locks && ChannelStatus(channel) == noErr; ++i) {
        WriterLockDescriptor(channel, locks);
        if (!locks) // woken by the deadline of the next look
            usleep(10000);
    }
    gJournalsWhenWriterLocked = locks ? CountFilesIn(gJournals) : -1;
    gSidecarWhenWriterLocked = access(gSidecar.c_str(), F_OK) == 0;
    struct stat st {};
    gTargetSizeWhenWriterLocked = stat(gTarget.c_str(), &st) == 0 ? SInt64(st.st_size) : -1;
}

std::string Bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + seed + i / 4093) & 0xFF);
    return s;
}

OSStatus FakeRemoteTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    SInt64 at;
    {
        ChannelRegion hold(channel);
        at = channel->startPosition;
    }
    const SInt64 end = SInt64(gRemote.size());
    if (gAwaitWriter)
        AwaitWriter(channel);
    while (ChannelStatus(channel) == noErr) {
        if (gCutAt >= 0 && at >= gCutAt) {
            // The connection breaks once the writer has taken what came
            // before it, however many buffers the channel could hold.
            for (int i = 0; i < 5000 && __atomic_load_n(&channel->inFlight, __ATOMIC_RELAXED) > 0 &&
                            ChannelStatus(channel) == noErr;
                 ++i)
                usleep(1000);
            TransferChannelAbort(channel, -5);
            break;
        }
        if (at >= end) {
            ChannelPostEnd(channel);
            break;
        }
        if (gHoldAt >= 0 && at >= gHoldAt) {
            gHoldAt = -1;
            HoldUntilProgressShows();
        }
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        SInt64 n = std::min<SInt64>(kChannelBufferSize / 4, end - at);
        if (gCutAt >= 0)
            n = std::min(n, gCutAt - at);
        std::memcpy(buffer->data, gRemote.data() + at, size_t(n));
        at += n;
        buffer->length = UInt32(n);
        buffer->endPosition = at;
        ChannelPostFullBuffer(channel, buffer);
    }
    ClearEndpointTask(channel, channel->producer);
    return noErr;
}

void Measure(ProtocolSession& s, void*) {
    s.totalSize = SInt64(gRemote.size());
}

// Set: the size comes after the local file is prepared, before the
// transfer command goes out (an FTP session's SIZE reply, taken after the
// file was prepared); else it is known before the file is prepared.
bool gSizeLate = false;

void AskSize(ProtocolSession& s, void* context) {
    if (!gSizeLate)
        Measure(s, context);
}

OSStatus Open(ProtocolSession& s, void*) {
    gOpenedAt.push_back(s.resumeOffset);
    return s.path.View().find("refused") != std::string_view::npos ? OSStatus(-550) : OSStatus(noErr);
}

OSStatus StartNetwork(ProtocolSession& s, void*) {
    return StartEndpointTask(s.channel, s.channel->producer, FakeRemoteTask);
}

OSStatus SendRequest(ProtocolSession& s, void*) {
    Boolean writer = false;
    WriterLockDescriptor(s.channel, writer);
    gAtRequest.emplace_back(CountPartialDownloadJournals(), writer);
    return noErr;
}

const ChannelTransferProcs kFakeTransfer = {Measure, Open, StartNetwork, nullptr, AskSize};
// The same protocol sending its transfer command ahead of the local side.
const ChannelTransferProcs kFakeEarlyTransfer = {Measure, Open, StartNetwork, nullptr, AskSize, SendRequest};

OSStatus RunTransfer(ProtocolSession& s) {
    return RunChannelTransfer(s, kFakeTransfer, nullptr);
}
OSStatus RunEarlyTransfer(ProtocolSession& s) {
    return RunChannelTransfer(s, kFakeEarlyTransfer, nullptr);
}

const SessionBodyProcs kTransferring = {nullptr, RunTransfer, nullptr, true};
const SessionBodyProcs kEarlyTransferring = {nullptr, RunEarlyTransfer, nullptr, true};

std::map<UInt32, OSStatus> gTransferFinal;

Boolean TransferCompletion(const ProtocolReport* r) {
    if (r->status != 1)
        gTransferFinal[r->refCon] = r->status;
    return true;
}

// Every case runs in both orders: the local side first, or (a download
// whose protocol sends its transfer command ahead) the command first.
class ChannelTransferTest : public DownloadsTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DownloadsTest::SetUp();
        gRemote.clear();
        gCutAt = -1;
        gHoldAt = -1;
        gProgressSeen = false;
        gOpenedAt.clear();
        gTransferFinal.clear();
        gAwaitWriter = false;
        gJournals = journals_;
        gJournalsWhenWriterLocked = -1;
        gSidecar = downloads_ + "/._file.bin";
        gTarget = downloads_ + "/file.bin";
        gAtRequest.clear();
        gSizeLate = GetParam();
        StartEngineWith(GetParam() ? SessionThreadEntry<kEarlyTransferring>
                                   : SessionThreadEntry<kTransferring>);
    }
    void TearDown() override {
        StopEngine();
        DownloadsTest::TearDown();
    }
    // What a worker does: the target (a partial download of that name is
    // resumed), the request, the wait for its final report.
    // `lock`: another descriptor holds the target's lock meanwhile.
    OSStatus Download(const char* path, UInt32 refCon, FileSpec& target, bool lock = false) {
        const std::string url = std::string("fDN ftp://h.test/") + path;
        EXPECT_EQ(
            PrepareDownloadFile(target, Name("file.bin"), false, nullptr, String2502(url.c_str()), 2, 2),
            noErr);
        const int other = lock ? open((downloads_ + "/file.bin").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (lock) {
            EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_EQ(ProtocolRetrieveFile(String2502(url.c_str()), kTransferBinary, target, refCon,
                                       TransferCompletion),
                  noErr);
        for (int i = 0; i < 3000 && gTransferFinal.count(refCon) == 0; ++i)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(gTransferFinal.count(refCon), 1u);
        if (other >= 0)
            close(other);
        return gTransferFinal[refCon];
    }
    std::string Contents() { return vltest::ReadWholeFile(downloads_ + "/file.bin"); }
    OSType FileType() {
        FInfo info{};
        GetFinderInfo(SpecOf(downloads_ + "/file.bin"), info);
        return info.fdType;
    }
};

TEST_P(ChannelTransferTest, ADownloadArrivesWholeAndLeavesNothingOfItsPartialLife) {
    gRemote = Bytes(300000, 1);
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), noErr);
    EXPECT_EQ(Contents(), gRemote);
    EXPECT_EQ(FileType(), 0u);
    EXPECT_FALSE(IsPartialDownloadFile(target));
    EXPECT_EQ(CountPartialDownloadJournals(), 0u);
    EXPECT_EQ(CountFilesInProgress(), 0u);
    EXPECT_EQ(gOpenedAt, std::vector<SInt64>{0});
}

// The writer holds the file's lock while it writes; the progress the file's
// type shows meanwhile goes through the descriptor it keeps for the session
// instead of waiting for that lock and failing.
TEST_P(ChannelTransferTest, ALongDownloadShowsItsProgressInTheFilesTypeWhileTheWriterHoldsTheLock) {
    gRemote = Bytes(1000000, 3);
    gHoldAt = 500000;
    gHeldFile = downloads_ + "/file.bin";
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), noErr);
    EXPECT_TRUE(gProgressSeen);
    EXPECT_EQ(Contents(), gRemote);
    EXPECT_EQ(FileType(), 0u);
}

TEST_P(ChannelTransferTest, AnInterruptedDownloadIsKeptAndResumedWhereItStopped) {
    gRemote = Bytes(1000000, 2);
    gCutAt = 400000;
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), -5) << "the request fails; the session goes on";
    // What the writer had written when the cut stopped it, then the record.
    const std::string kept = Contents();
    ASSERT_GT(kept.size(), kResumeInfoSize + 8192);
    const size_t written = kept.size() - kResumeInfoSize;
    EXPECT_LE(written, 400000u);
    EXPECT_EQ(kept.substr(0, written), gRemote.substr(0, written));
    EXPECT_TRUE(IsPartialFileType(FileType()));
    EXPECT_EQ(FileType() >> 8, OSType('Pel0') >> 8) << "stopped";
    EXPECT_EQ(CountPartialDownloadJournals(), 0u);
    EXPECT_EQ(CountFilesInProgress(), 0u);

    gCutAt = -1;
    FileSpec again;
    EXPECT_EQ(Download("file.bin", 2, again), noErr);
    EXPECT_TRUE(FileSpecsEqual(again, target)) << "the partial file itself takes the rest";
    EXPECT_EQ(gOpenedAt, (std::vector<SInt64>{0, SInt64(written)}));
    EXPECT_EQ(Contents(), gRemote);
    EXPECT_EQ(FileType(), 0u);
}

// The resume offset is what came from the server before; a server file now
// shorter than that cannot be continued, and its bytes must not be taken as
// the start of the new one.
TEST_P(ChannelTransferTest, ARemoteFileThatShrankBelowTheOffsetIsFetchedFromTheStart) {
    gRemote = Bytes(1000000, 3);
    gCutAt = 400000;
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), -5);
    ASSERT_GT(Contents().size(), 10000u + kResumeInfoSize);
    gRemote = Bytes(10000, 4);
    gCutAt = -1;
    EXPECT_EQ(Download("file.bin", 2, target), noErr);
    EXPECT_EQ(gOpenedAt, (std::vector<SInt64>{0, 0}));
    EXPECT_EQ(Contents(), gRemote) << "no stale bytes of the old file";
}

TEST_P(ChannelTransferTest, AResumeTheServerRefusesLeavesThePartialFileForLater) {
    gRemote = Bytes(500000, 5);
    gCutAt = 200000;
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), -5);
    const std::string kept = Contents();
    gCutAt = -1;
    EXPECT_EQ(Download("refused/file.bin", 2, target), -550);
    EXPECT_EQ(Contents(), kept) << "refusing the resume must not lose what came";
    EXPECT_EQ(CountFilesInProgress(), 0u);
    EXPECT_EQ(Download("file.bin", 3, target), noErr);
    EXPECT_EQ(Contents(), gRemote);
}

// A journal lets a crashed download be resumed without taking the file's
// tail (data) for its record: it must exist before any byte reaches the
// file, whenever the transfer command goes out.
TEST_P(ChannelTransferTest, TheJournalExistsBeforeTheWriterTakesTheFile) {
    gRemote = Bytes(300000, 7);
    gAwaitWriter = true;
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), noErr);
    EXPECT_GT(gJournalsWhenWriterLocked, 0) << "a fresh target";
    EXPECT_TRUE(Contents() == gRemote);

    ASSERT_EQ(unlink((downloads_ + "/file.bin").c_str()), 0);
    gCutAt = 400000;
    gRemote = Bytes(1000000, 8);
    EXPECT_EQ(Download("file.bin", 2, target), -5);
    gCutAt = -1;
    gJournalsWhenWriterLocked = -1;
    EXPECT_EQ(Download("file.bin", 3, target), noErr);
    EXPECT_GT(gJournalsWhenWriterLocked, 0) << "a resumed partial file";
    ASSERT_EQ(gOpenedAt.size(), 3u);
    EXPECT_GT(gOpenedAt[2], 0);
    EXPECT_TRUE(Contents() == gRemote);
    if (GetParam()) {
        // A fresh target's journal is made after the command went out; a
        // partial file's before, as its record decides the resume.
        ASSERT_EQ(gAtRequest.size(), 3u);
        EXPECT_EQ(gAtRequest[0], std::make_pair(UInt32(0), false));
        EXPECT_EQ(gAtRequest[2], std::make_pair(UInt32(1), false));
    }
}

// The writer cannot lock the file (another descriptor holds it): in either
// order the request fails with that, after the command went out when it
// goes ahead, the fresh file goes as a failure leaves it, and the session
// goes on with its next request.
TEST_P(ChannelTransferTest, AWriterThatCannotLockTheFileFailsTheRequestAndTheSessionGoesOn) {
    gRemote = Bytes(300000, 9);
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target, true), opWrErr);
    EXPECT_EQ(gAtRequest.size(), GetParam() ? 1u : 0u);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/file.bin"));
    EXPECT_EQ(CountPartialDownloadJournals(), 0u);
    EXPECT_EQ(CountFilesIn(journals_), 0);
    EXPECT_EQ(CountFilesInProgress(), 0u);

    EXPECT_EQ(Download("file.bin", 2, target), noErr);
    EXPECT_TRUE(Contents() == gRemote);
}

TEST_P(ChannelTransferTest, ADownloadCutBeforeAnything8KBWorthKeepingLeavesNoFile) {
    gRemote = Bytes(100000, 6);
    gCutAt = 5000;
    FileSpec target;
    EXPECT_EQ(Download("file.bin", 1, target), -5);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/file.bin"));
    EXPECT_EQ(CountFilesInProgress(), 0u);
}

// A file announced as no bigger than what a stopped download keeps has no
// journal and no partial type (no sidecar) while it comes, and stopped or
// refused it goes whole, to be fetched again from the start; one byte more
// and it has both.
TEST_P(ChannelTransferTest, ADownloadTooSmallToKeepHasNoJournalAndStoppedGoesWhole) {
    const struct {
        size_t size;
        bool journal;
    } cases[] = {{8192, false}, {8193, true}, {300000, true}};
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        gRemote = Bytes(c.size, unsigned(c.size));
        gAwaitWriter = true;
        gJournalsWhenWriterLocked = -1;
        FileSpec target;
        EXPECT_EQ(Download("file.bin", refCon++, target), noErr);
        EXPECT_EQ(gJournalsWhenWriterLocked > 0, c.journal);
        EXPECT_EQ(gSidecarWhenWriterLocked, c.journal);
        // Nothing of the record the target was made with is left for the
        // data to be written over: a crash leaves no record in a bare file.
        if (!c.journal) {
            EXPECT_EQ(gTargetSizeWhenWriterLocked, 0);
        }
        EXPECT_TRUE(Contents() == gRemote);
        EXPECT_FALSE(vltest::PathExists(gSidecar));
        EXPECT_EQ(CountFilesIn(journals_), 0);
        ASSERT_EQ(unlink((downloads_ + "/file.bin").c_str()), 0);
    }

    gAwaitWriter = false;
    gOpenedAt.clear();
    gRemote = Bytes(8192, 11);
    gCutAt = 8000; // more than a buffer: the writer has written when it stops
    FileSpec target;
    EXPECT_EQ(Download("file.bin", refCon++, target), -5);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/file.bin"));
    EXPECT_EQ(CountFilesIn(journals_), 0);
    EXPECT_EQ(CountFilesInProgress(), 0u);
    EXPECT_FALSE(vltest::PathExists(gSidecar));
    EXPECT_EQ(Download("refused/file.bin", refCon++, target), -550);
    EXPECT_FALSE(vltest::PathExists(downloads_ + "/file.bin"));
    EXPECT_FALSE(vltest::PathExists(gSidecar));
    EXPECT_EQ(CountFilesInProgress(), 0u);
    gCutAt = -1;
    EXPECT_EQ(Download("file.bin", refCon++, target), noErr);
    EXPECT_TRUE(Contents() == gRemote);
    EXPECT_EQ(gOpenedAt, (std::vector<SInt64>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ChannelTransferTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CommandFirst" : "LocalFirst";
                         });

} // namespace
