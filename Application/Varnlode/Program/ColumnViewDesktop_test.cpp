// The column style as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display lists a folder of a real vsftpd
// typed in the address field (Ctrl+L), then View > as Columns (Ctrl+3)
// shows it again as the top folder's column. A screen reader (AT-SPI,
// pyatspi) reads the column as a list of the server's names. Folders
// opened by clicks show their columns, and a file dragged from the third
// column onto a folder of the first is moved there on the server's disk.
#include "AccessibleInput.h"
#include "DesktopScreenshot.h"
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
#include <functional>
#include <map>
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

// Every row of every list of the program's windows, where it is on the
// screen: "item|<list>|<name>|<x>|<y>|<width>|<height>" a line, and
// "table|" when a table shows; exit 3 while the program has no window.
const char kRowReader[] = R"(
import sys, pyatspi
def find(node, depth, out):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    if role in ("table", "tree table"):
        out.append("table|")
        return
    if role == "list":
        for c in node:
            if c is not None and c.getRoleName() == "list item":
                e = c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                out.append("item|%s|%s|%d|%d|%d|%d" % (node.name, c.name, e.x, e.y, e.width, e.height))
        return
    for child in node:
        find(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode" or app.childCount == 0:
        continue
    out = []
    for frame in app:
        find(frame, 0, out)
    print("\n".join(out))
    sys.exit(0)
sys.exit(3)
)";

struct ListRow {
    std::string list, name;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Shown {
    std::vector<ListRow> rows;
    bool table = false;
    // The names of the list of that name, in order.
    std::string Names(const std::string& list) const {
        std::string names;
        for (const ListRow& r : rows)
            if (r.list == list)
                names += "|" + r.name;
        return names;
    }
    const ListRow* Row(const std::string& list, const std::string& name) const {
        for (const ListRow& r : rows)
            if (r.list == list && r.name == name)
                return &r;
        return nullptr;
    }
};

// The rows shown, read until `done` holds or the limit passes; `noAtspi`
// when there is no reader.
Shown RowsUntil(const std::function<bool(const Shown&)>& done, bool& noAtspi, double seconds = 30) {
    const std::string path = OutputFolder() + "/read-rows.py";
    vltest::WriteWholeFile(path, kRowReader);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    Shown shown;
    do {
        int status = 0;
        std::istringstream out(Shell("/usr/bin/python3 '" + path + "' 2>&1", status));
        noAtspi = status == 1;
        shown = Shown();
        for (std::string line; std::getline(out, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string part; std::getline(fields, part, '|');)
                f.push_back(part);
            if (f.size() == 7 && f[0] == "item")
                shown.rows.push_back({f[1], f[2], std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                                      std::atoi(f[5].c_str()), std::atoi(f[6].c_str())});
            else if (!f.empty() && f[0] == "table")
                shown.table = true;
        }
        if (noAtspi || done(shown))
            break;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return shown;
}

// Every file and folder under the folder, by its path there, with the
// sha256 of each file's bytes.
std::map<std::string, std::string> TreeOf(const std::string& top) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        const std::string path = std::filesystem::relative(entry.path(), top).string();
        tree[path] = entry.is_directory() ? std::string("folder") : Sha256(entry.path().string());
    }
    return tree;
}

std::string Listed(const std::map<std::string, std::string>& tree) {
    std::string text;
    for (const auto& [path, what] : tree)
        text += path + " " + what + "\n";
    return text;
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
    EXPECT_TRUE(EnterAddress(window, url)) << "the address field does not hold " << url;
    int status = 0;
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

// The server's tree top/a/b/file.txt, top/x (with a file of its own) and
// top/notes.txt. Clicks on a, then b, show file.txt in the third column; a
// mouse drag of it (pressed, moved in steps, released; the places read
// through AT-SPI) onto x in the first column moves it on the server: the
// server's disk has it in x with the same bytes, not in b, and nothing else
// changed.
TEST(ColumnViewDesktop, AFileDraggedFromTheThirdColumnOntoAFolderOfTheFirstMovesOnTheServer) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string top = server.root + "/top";
    std::filesystem::create_directories(top + "/a/b");
    std::filesystem::create_directories(top + "/x");
    {
        std::ofstream data(top + "/a/b/file.txt", std::ios::binary);
        for (int i = 0; i < 50000; i++)
            data.put(char('a' + (i * 7919) % 26));
    }
    std::ofstream(top + "/x/kept.txt") << "kept\n";
    std::ofstream(top + "/notes.txt") << "notes\n";
    const std::map<std::string, std::string> before = TreeOf(top);
    std::map<std::string, std::string> wanted = before;
    wanted["x/file.txt"] = wanted["a/b/file.txt"];
    wanted.erase("a/b/file.txt");

    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string window = Windows(pid).front();
    // Whatever ends the test ends the program and the server too.
    struct Ending {
        Started& program;
        ftptest::LiveFTPServer& server;
        bool asked = false;
        ~Ending() {
            if (!asked) {
                kill(program.pid, SIGKILL);
                Finish(program, 30);
            }
            server.Stop();
        }
    } ending{program, server};

    // Wide enough for three columns and the preview beside them.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/top/";
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool windowmove --sync " + window +
              " 0 0 windowsize --sync " + window + " 1240 720",
          status);
    EXPECT_TRUE(EnterAddress(window, url)) << "the address field does not hold " << url;
    bool noAtspi = false;
    Shown shown = RowsUntil([](const Shown& s) { return s.table; }, noAtspi);
    if (noAtspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window was not read through AT-SPI";
    ASSERT_TRUE(shown.table) << "the listing in the list style first";
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+3",
          status);
    shown = RowsUntil([](const Shown& s) { return s.Names("Top level") == "|a|notes.txt|x"; }, noAtspi);
    ASSERT_EQ(shown.Names("Top level"), "|a|notes.txt|x");

    // A click on a folder's row opens it in the next column.
    auto click = [&](const ListRow& row) {
        Shell("xdotool mousemove " + std::to_string(row.x + row.width / 3) + " " +
                  std::to_string(row.y + row.height / 2) + " click 1",
              status);
    };
    click(*shown.Row("Top level", "a"));
    shown = RowsUntil([](const Shown& s) { return s.Names("a") == "|b"; }, noAtspi);
    ASSERT_EQ(shown.Names("a"), "|b");
    click(*shown.Row("a", "b"));
    shown = RowsUntil([](const Shown& s) { return s.Names("b") == "|file.txt"; }, noAtspi);
    ASSERT_EQ(shown.Names("b"), "|file.txt");
    const ListRow file = *shown.Row("b", "file.txt");
    const ListRow* folder = shown.Row("Top level", "x");
    ASSERT_NE(folder, nullptr);
    // Screen readers place each row where it is drawn, not over its column.
    ASSERT_LT(file.height, 60) << "the row's place is the whole column";
    ASSERT_GT(file.x, folder->x + folder->width) << "the third column lies right of the first";
    SaveScreen("desktop-columns-ftp-three-columns");

    // Pressed on file.txt, moved past the drag threshold and on in steps
    // over the second column to x, released there.
    const int fromX = file.x + file.width / 3, fromY = file.y + file.height / 2;
    const int toX = folder->x + folder->width / 3, toY = folder->y + folder->height / 2;
    std::string steps = "mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                        " mousedown 1 sleep 0.3 mousemove " + std::to_string(fromX - 10) + " " +
                        std::to_string(fromY + 4) + " sleep 0.2";
    for (int i = 1; i <= 8; ++i)
        steps += " mousemove " + std::to_string(fromX + (toX - fromX) * i / 8) + " " +
                 std::to_string(fromY + (toY - fromY) * i / 8) + " sleep 0.15";
    steps += " mousemove " + std::to_string(toX + 2) + " " + std::to_string(toY) + " sleep 0.4 mouseup 1";
    Shell("xdotool " + steps, status);

    Eventually([&] { return Listed(TreeOf(top)); }, Listed(wanted), 30);
    EXPECT_EQ(Listed(TreeOf(top)), Listed(wanted)) << "the server's disk";
    SaveScreen("desktop-columns-ftp-moved");
    ending.asked = true;
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
