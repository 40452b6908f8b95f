// Stopping one file of a download of many, as a user meets it: the built
// Varnlode in the test's private home on an Xvfb display, a listing of a
// folder on a real vsftpd (sending slowly), Ctrl+A and Return downloading
// its thirty files one after another. The running row's stop button,
// clicked where a screen reader (AT-SPI) says it is, stops that file; its
// retry button fetches it again. Every file arrives with the server's
// bytes: the stop ended only the file it was clicked for.
#include "DesktopScreenshot.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

TEST(TransferStopDesktop, StoppingOneFileOfAManyFileDownloadLetsTheOthersComeAndItsRetryFetchesIt) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    // Slow enough that the first file is still running when its stop is
    // clicked: 1.5 MB at 100 KB/s.
    server.vsftpdExtra = "anon_max_rate=100000\n";
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "file" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
        names.push_back(name);
        vltest::WriteWholeFile(pub + "/" + name, Bytes(i == 0 ? 1500000 : 3000, unsigned(i + 1)));
    }
    FreshHome();
    const std::string downloads = std::string(std::getenv("HOME")) + "/Downloads";

    Started program;
    SInt32 pid = -1;
    const std::string window =
        StartListing("ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/", program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    RowsBecome("pub", names, noAtspi, 60);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+a; sleep 0.3; xdotool key "
              "--clearmodifiers Return",
          status);

    // The first file's row: its stop, then (once stopped) its retry.
    EXPECT_EQ(Act("click", "push button", "Stop", false, 60), "Stop\n")
        << "no stop button of the running file that a screen reader finds";
    SaveScreen("transfer-stop-desktop-stopped");
    EXPECT_EQ(Act("click", "push button", "Retry", false, 60), "Retry\n")
        << "the stopped file's row offers no retry";

    // Every file comes, with the server's bytes, within one limit for all.
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    size_t missing = 0;
    for (const std::string& name : names) {
        const double left = std::max(0.5, std::chrono::duration<double>(deadline - Clock::now()).count());
        if (!Eventually([&] { return Sha256(downloads + "/" + name); }, Sha256(pub + "/" + name), left)) {
            ADD_FAILURE() << name << " did not arrive whole";
            ++missing;
        }
    }
    EXPECT_EQ(missing, 0u) << "of " << names.size() << " files";
    SaveScreen("transfer-stop-desktop-done");
    EndProgram(program, pid);
    server.Stop();
}

} // namespace
