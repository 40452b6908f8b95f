// The mirror reports pane of a main window (offscreen) over a real mirror
// of a folder on vsftpd (127.0.0.1): Reload sends the pairing's mirror
// through the action pipeline and the pane follows the run live; Stop
// cancels it, the run ends as stopped and the pane keeps it as its failed
// transfer; Reload again finishes the mirror, and the local tree equals the
// server's (diff -r).
#include "browser/MirrorReportsView.h"

#include "browser/BrowserTestSupport.h"
#include "core/MyFileInfo.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "transfers/ActionEntry.h"
#include "transfers/TransferActionObject.h"
#include "windows/SavedTransfersTest.h"
#include "windows/TransfersWindow.h"
#include "listingviews/MyDataBrowser.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/MyIcons.h"
#include "model/URLStrings.h"
#include "transfers/MirrorModulesTestSupport.h"

#include <QAbstractItemModel>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using ftptest::LiveFTPServer;

template <class F> bool RunUntil(F done, double seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(0.005);
    return done();
}

// The last row under the pane's last report line, as the list shows it.
std::string LastSummary(MirrorReportsView* pane) {
    QTreeView* tree = ControlWidgetOf(pane->GetView())->findChild<QTreeView*>();
    QAbstractItemModel* model = tree->model();
    const QModelIndex run = model->index(model->rowCount() - 1, 0);
    return model->index(model->rowCount(run) - 1, 0, run).data().toString().toStdString();
}

size_t FilesUnder(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        n += entry.is_regular_file() &&
             entry.path().string().find(".VarnlodeMirrorCacheData") == std::string::npos;
    return n;
}

class MirrorReportsPaneLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The workers report into the transfers window: its module starts
        // with the main windows'.
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterTransfersStartup));
        // The login script is read as a file of the bundle, not a link to
        // one.
        const std::filesystem::path script = bwtest::TestBundle() + "/LoginScript.txt";
        const std::filesystem::path original = std::filesystem::read_symlink(script);
        std::filesystem::remove(script);
        std::filesystem::copy_file(original, script);
        SInt32 code = 0;
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
        ControlConnectionStartup(code);
    }
    void SetUp() override {
        if (access("/usr/sbin/vsftpd", X_OK) != 0)
            GTEST_SKIP() << "no vsftpd";
        folder_ = vltest::RealPath(vltest::MakeTempFolder("mirror-pane"));
        ASSERT_FALSE(folder_.empty());
        // The action pipeline: requests as events to the program itself,
        // their workers, the protocol engine with its FTP sessions.
        vltest::RemoveSavedTransfers();
        SInt32 code = 0;
        ASSERT_EQ(StartSuspendedEvents(code), noErr);
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(ProtocolStartup(code), noErr);
        ASSERT_EQ(TransferStartup(code), noErr);
        ASSERT_EQ(LoadListFormats(code), noErr);
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SetPrefBoolean(String255("DEFAULT"), String255("DontAskTogglePassive"), true);
        InstallFTPSessionBody();
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, false);
        ASSERT_TRUE(why.empty()) << why;
        started_ = true;
        ASSERT_EQ(mkdir((folder_ + "/local").c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!started_)
            return;
        bwtest::CloseAllMainWindows();
        RunUntil([] { return CountWorkers() == 0; });
        TransferShutdown();
        ProtocolShutdown();
        UnloadListFormats();
        StopSuspendedEvents();
        server_.Stop();
        vltest::StopMirrorModules();
        SetPrefString(String255("DEFAULT"), String255("DontAskTogglePassive"), String2502());
        vltest::RemoveTree(folder_);
    }
    bool Same() const {
        return std::system(("diff -r -x .VarnlodeMirrorCacheData '" + server_.root + "/pub/site' '" +
                            folder_ + "/local'")
                               .c_str()) == 0;
    }
    // Runs a pane command as the toolbar's segment or a menu item would.
    static bool Command(MirrorReportsView* pane, MenuCommand id, bool process) {
        return bwtest::SendCommand(GetControlEventTarget(pane->GetView()), id, process);
    }

    LiveFTPServer server_;
    bool started_ = false;
    std::string folder_;
};

TEST_F(MirrorReportsPaneLive, ReloadRunsThePairingsMirrorAndStopStopsIt) {
    const std::string site = server_.root + "/pub/site";
    for (int folder = 0; folder < 12; ++folder) {
        const std::string path = site + "/d" + std::to_string(folder);
        ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
        for (int i = 0; i < 30; ++i)
            vltest::WriteWholeFile(path + "/f" + std::to_string(i) + ".bin",
                                   std::string(size_t(512 + 37 * i), char('a' + (folder + i) % 26)));
    }
    String2502 url("ftp://127.0.0.1:" + std::to_string(server_.port) + "/pub/site/");
    PrefixURLCode(url, kProtocolFTP, kActionMD);
    FileSpec local{};
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder_ + "/local"), local, isFolder), noErr);
    // The pane a dry run opens in a main window of its own.
    MirrorReportsView* pane =
        GetMirrorReportsView(OpenMirrorReportView(url, local, true, false, true, true, nullptr));
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->GetMyWindow(), nullptr);
    EXPECT_TRUE(Command(pane, kReloadCommand, false));
    EXPECT_FALSE(Command(pane, kStopCommand, false));

    // The two-state command reloads while nothing runs: the mirror goes,
    // its report opens in the pane as it begins, and the pane lists the
    // request among its transfers.
    ASSERT_TRUE(Command(pane, kStopOrReloadCommand, true));
    ASSERT_TRUE(RunUntil([&] { return pane->IsRunning(); }));
    const SInt16 first = pane->GetRunningReturnID();
    EXPECT_NE(first, -1);
    EXPECT_TRUE(pane->HasTransfer(first));
    EXPECT_FALSE(Command(pane, kReloadCommand, false));
    EXPECT_TRUE(Command(pane, kStopCommand, false));
    EXPECT_EQ(LastSummary(pane), "...");

    // Stop cancels it: the run ends as stopped, and its request is the
    // pane's failed transfer.
    ASSERT_TRUE(Command(pane, kStopCommand, true));
    ASSERT_TRUE(RunUntil([&] { return !pane->IsRunning() && CountWorkers() == 0; }));
    EXPECT_EQ(LastSummary(pane), "Mirror aborted - stopped");
    EXPECT_EQ(pane->GetCurrentTransfer(), first);
    EXPECT_FALSE(IsCallbackRegistered(first)) << "the request's end reached the pane";
    EXPECT_TRUE(pane->HasTransfer(first)) << "kept as the failed transfer";
    EXPECT_LT(FilesUnder(folder_ + "/local"), size_t(12 * 30)) << "the run stopped before the end";

    // Reload again: the mirror finishes what the stopped run left.
    ASSERT_TRUE(Command(pane, kReloadCommand, true));
    ASSERT_TRUE(RunUntil([&] { return pane->GetBrowser()->CountChildren(0) == 2; }));
    const SInt16 second = pane->GetRunningReturnID();
    EXPECT_NE(second, first);
    ASSERT_TRUE(RunUntil([&] { return !pane->IsRunning() && CountWorkers() == 0; }));
    EXPECT_FALSE(pane->HasTransfer(first));
    EXPECT_FALSE(pane->HasTransfer(second));
    EXPECT_EQ(pane->CountTransfers(), 0u);
    EXPECT_EQ(pane->GetCurrentTransfer(), -1) << "a new run clears the failed one";
    EXPECT_EQ(LastSummary(pane).rfind("Mirror complete - ", 0), 0u) << LastSummary(pane);
    EXPECT_TRUE(Same());
    EXPECT_EQ(pane->GetBrowser()->CountChildren(0), 2u) << "one line a run";
    EXPECT_TRUE(Command(pane, kReloadCommand, false));
}

} // namespace
