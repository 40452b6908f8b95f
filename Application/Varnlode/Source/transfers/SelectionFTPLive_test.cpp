// Selections of files against vsftpd on 127.0.0.1, through the whole
// pipeline: the server's own limit on logins from one address is the number
// of connections the user allows, so a transfer beyond it would fail there.
// A selection really moves two files at once, each byte for byte; a
// hundred fetches waiting for their turn never open a third connection and
// cost little memory while they wait.
#include "core/ServerFlags.h"
#include "model/HostSettings.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/listing/ListFormats.h"
#include "transfers/TransfersTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

using ftptest::LiveFTPServer;
using vltest::ActionPipelineTest;

// Transfers of the op the engine's sessions run at this moment.
size_t TransfersRunning(ProtocolOp op) {
    struct Count {
        ProtocolOp op;
        size_t n;
    } count{op, 0};
    ForEachSession(
        [](ProtocolSession& s, void* argument) {
            auto* c = static_cast<Count*>(argument);
            if ((s.state == kSessionAssigned || s.state == kSessionRunning) && s.op == c->op)
                ++c->n;
        },
        &count);
    return count.n;
}

SInt64 ResidentKiB() {
    std::istringstream status(vltest::ReadWholeFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

class SelectionFTPLive : public ActionPipelineTest {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void SetUp() override {
        if (access("/usr/sbin/vsftpd", X_OK) != 0)
            GTEST_SKIP() << "no vsftpd";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        ASSERT_EQ(HostSettingsStartup(code), noErr);
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), 2);
        InstallFTPSessionBody();
        // Slow enough that the files of a selection overlap if they can.
        server_.vsftpdExtra = "max_per_ip=2\nanon_max_rate=2000000\n";
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, false);
        ASSERT_TRUE(why.empty()) << why;
        started_ = true;
    }
    void TearDown() override {
        if (!started_)
            return;
        ActionPipelineTest::TearDown();
        server_.Stop();
        HostSettingsShutdown();
        DisposeLoginScript();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        for (const char* key : {"FTPUsesTLS", "DontAskTogglePassive"})
            SetPrefString(String255("DEFAULT"), String255(key), String2502());
    }

    AppleEvent Item(AEEventID id, const std::string& remote, const FileSpec& local) {
        AppleEvent e = Request(id, remote, &local);
        PutTextParam(e, keyActionHost, String255("127.0.0.1:" + std::to_string(server_.port)));
        PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolFTP));
        return e;
    }
    // Runs the main loop until every item is answered and every worker has
    // ended (two minutes at most), noting the most transfers of the op
    // that ran at once and the most resident memory.
    void RunAll(const std::vector<SInt16>& ids, ProtocolOp op) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto done = [&] {
            return CountWorkers() == 0 && std::all_of(ids.begin(), ids.end(), [](SInt16 id) { return Answered(id); });
        };
        while (!done() && std::chrono::steady_clock::now() < limit) {
            RunCurrentEventLoop(0.002);
            most_ = std::max(most_, TransfersRunning(op));
            peakKiB_ = std::max(peakKiB_, ResidentKiB());
        }
        ASSERT_TRUE(done()) << "the transfers did not end within two minutes";
    }
    std::string Served(const std::string& path) const { return server_.root + "/" + path; }

    LiveFTPServer server_;
    bool started_ = false;
    size_t most_ = 0;
    SInt64 peakKiB_ = 0;
};

TEST_F(SelectionFTPLive, ASelectionOfSixFilesMovesTwoAtOnceEachByteForByte) {
    constexpr int kFiles = 6;
    for (ProtocolOp op : {kOpRetrieve, kOpStore}) {
        SCOPED_TRACE(op == kOpRetrieve ? "downloads" : "uploads");
        std::vector<SInt16> ids;
        for (int n = 0; n < kFiles; ++n) {
            const std::string name = "f" + std::to_string(n) + ".bin";
            const std::string bytes = vltest::RandomBytes(700000 + size_t(n), unsigned(n + 1));
            vltest::WriteWholeFile(op == kOpRetrieve ? Served("pub/" + name) : folder_ + "/" + name, bytes);
            AppleEvent e = op == kOpRetrieve ? Item('Ftch', "pub/" + name, LocalItem(name))
                                             : Item('Stor', "pub/up-" + name, LocalItem(name));
            ids.push_back(Send(e, true)); // one command
        }
        most_ = 0;
        ASSERT_NO_FATAL_FAILURE(RunAll(ids, op));
        for (int n = 0; n < kFiles; ++n) {
            const std::string name = "f" + std::to_string(n) + ".bin";
            EXPECT_EQ(Results(ids[size_t(n)]), std::vector<OSStatus>{noErr}) << name;
            EXPECT_TRUE(vltest::ReadWholeFile(folder_ + "/" + name) ==
                        vltest::ReadWholeFile(Served(op == kOpRetrieve ? "pub/" + name : "pub/up-" + name)))
                << name << " differs";
        }
        EXPECT_EQ(most_, 2u) << "two files at once, never more";
    }
}

TEST_F(SelectionFTPLive, AHundredWaitingFetchesOpenNoThirdConnectionAndCostLittleMemory) {
    constexpr int kFiles = 100;
    std::vector<std::string> bytes;
    for (int n = 0; n < kFiles; ++n) {
        bytes.push_back(vltest::RandomBytes(60000 + size_t(n), unsigned(n + 7)));
        vltest::WriteWholeFile(Served("pub/q" + std::to_string(n)), bytes.back());
    }
    // One fetch first, so that what the first session of a run sets up once
    // counts as idle.
    AppleEvent first = Item('Ftch', "pub/q0", LocalItem("warm"));
    ASSERT_NO_FATAL_FAILURE(RunAll({Send(first, false)}, kOpRetrieve));
    const SInt64 idleKiB = ResidentKiB();
    ASSERT_GT(idleKiB, 0);

    // From outside, each fetch its own request and worker.
    std::vector<SInt16> ids;
    for (int n = 0; n < kFiles; ++n) {
        AppleEvent e = Item('Ftch', "pub/q" + std::to_string(n), LocalItem("q" + std::to_string(n)));
        ids.push_back(Send(e, false));
    }
    EXPECT_EQ(CountWorkers(), kFiles);
    most_ = 0;
    peakKiB_ = idleKiB;
    ASSERT_NO_FATAL_FAILURE(RunAll(ids, kOpRetrieve));
    for (int n = 0; n < kFiles; ++n) {
        EXPECT_EQ(Results(ids[size_t(n)]), std::vector<OSStatus>{noErr}) << n;
        EXPECT_TRUE(vltest::ReadWholeFile(folder_ + "/q" + std::to_string(n)) == bytes[size_t(n)]) << n;
    }
    EXPECT_EQ(most_, 2u) << "the waiting fetches stay queued";
    EXPECT_LT(peakKiB_ - idleKiB, 32 * 1024) << "KiB above idle while a hundred fetches waited";
}

} // namespace
