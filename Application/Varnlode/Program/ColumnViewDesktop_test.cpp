// The column style as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display lists a folder of a real vsftpd
// typed in the address field (Ctrl+L), then View > as Columns (Ctrl+3)
// shows it again as the top folder's column. A screen reader (AT-SPI,
// pyatspi) reads the column as a list of the server's names.
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// The lists of the window titled argv[1], "list|<name>|<item>|<item>..." a
// line, and "table|" when a table shows there; exit 3 while no such window
// shows.
const char kReader[] = R"(
import sys, pyatspi
def find(node, depth, out):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    if role in ("table", "tree table"):
        out.append("table|")
        return
    if role == "list":
        items = [c.name for c in node if c is not None and c.getRoleName() == "list item"]
        out.append("|".join(["list", node.name] + items))
        return
    for child in node:
        find(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        if frame is None or frame.name != sys.argv[1]:
            continue
        out = []
        find(frame, 0, out)
        print("\n".join(out))
        sys.exit(0)
sys.exit(3)
)";

// What the window of that title shows, read until `done` holds or the
// limit passes; `noAtspi` when there is no reader.
std::string ReadUntil(const std::string& title, bool (*done)(const std::string&), bool& noAtspi,
                      double seconds = 30) {
    const std::string path = OutputFolder() + "/read-lists.py";
    vltest::WriteWholeFile(path, kReader);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string out;
    do {
        int status = 0;
        out = Shell("/usr/bin/python3 '" + path + "' " + vltest::ShellQuoted(title) + " 2>&1", status);
        noAtspi = status == 1;
        if (noAtspi || done(out))
            break;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return out;
}

TEST(ColumnViewDesktop, AnFTPFolderShownAsColumnsIsTheTopFoldersColumn) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::filesystem::create_directories(pub + "/docs");
    std::ofstream(pub + "/docs/inside.txt") << "inside\n";
    std::ofstream(pub + "/notes.txt") << "notes\n";
    std::ofstream(pub + "/photo10.jpg") << "10\n";
    std::ofstream(pub + "/photo9.jpg") << "9\n";

    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string window = Windows(pid).front();

    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/";
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+l; sleep 0.3; xdotool type --delay "
              "15 '" +
              url + "'; xdotool key --clearmodifiers Return",
          status);
    bool noAtspi = false;
    std::string shown = ReadUntil(
        "pub", [](const std::string& out) { return out.find("table|") != std::string::npos; }, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window was not read through AT-SPI";
    }
    ASSERT_NE(shown.find("table|"), std::string::npos) << "the listing in the list style first\n" << shown;

    // View > as Columns: the folder again, by name with digits by value.
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+3",
          status);
    shown = ReadUntil(
        "pub",
        [](const std::string& out) {
            return out.find("|docs|notes.txt|photo9.jpg|photo10.jpg") != std::string::npos;
        },
        noAtspi);
    EXPECT_NE(shown.find("list|Top level|docs|notes.txt|photo9.jpg|photo10.jpg"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("table|"), std::string::npos) << "the list style is gone\n" << shown;
    static int argc = 1;
    static char name[] = "ColumnViewDesktop_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr)
        new QGuiApplication(argc, argv);
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromStdString(folder + "/desktop-columns-ftp-pub.png"), "PNG");

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    server.Stop();
}

} // namespace
