// Back, Forward and the last session as a desktop user meets them: the
// built Varnlode in the test's private home on an Xvfb display, with
// "reopen the last session" on. xdotool opens three folders of a real
// vsftpd one inside the other, steps Back twice and Forward once (Alt+Left,
// Alt+Right), and a screen reader (AT-SPI, pyatspi) reads the listing after
// each step. With a second tab and a second window the program quits; the
// next run shows the same windows, tabs and places; and a run after the
// server has gone shows the windows again, the listing saying why it is
// empty. The folders visited are in the history file.
#include "AccessibleInput.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// Every frame of the program: "frame|<title>", then its tabs ("tab|<name>"),
// the names of its listing's first column ("row|<name>") and its labels
// ("label|<text>"); exit 3 while the program shows no frame, 4 when a
// frame changed under the walk (read again), 1 when there is no reader.
const char kReader[] = R"(
import sys
try:
    import pyatspi
except Exception:
    sys.exit(1)
def walk(node, depth, out):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    if role in ("table", "tree table"):
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return
        cells = []
        for cell in node:
            if cell.getRoleName() == "table cell":
                e = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                cells.append((e.x, e.y, cell.name))
        if cells:
            left = min(c[0] for c in cells)
            for c in sorted(cells, key=lambda c: c[1]):
                if c[0] == left:
                    out.append("row|" + c[2])
        return
    if role == "page tab":
        out.append("tab|" + node.name)
    elif role == "label" and node.name:
        out.append("label|" + node.name.replace("\n", " "))
    for child in node:
        walk(child, depth + 1, out)
found = False
lines = []
try:
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Varnlode":
            continue
        for frame in app:
            if frame is None:
                continue
            found = True
            out = ["frame|" + frame.name]
            walk(frame, 0, out)
            lines += out
except Exception:
    sys.exit(4)
print("\n".join(lines))
sys.exit(0 if found else 3)
)";

struct Frame {
    std::vector<std::string> tabs, rows, labels;
};

// The frames by title; `noAtspi` when there is no reader.
std::map<std::string, Frame> ReadFrames(bool& noAtspi) {
    const std::string path = OutputFolder() + "/read-frames.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    std::istringstream out(Shell("/usr/bin/python3 '" + path + "' 2>&1", status));
    noAtspi = status == 1;
    std::map<std::string, Frame> frames;
    Frame* current = nullptr;
    for (std::string line; std::getline(out, line);) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        const std::string kind = line.substr(0, bar), text = line.substr(bar + 1);
        if (kind == "frame")
            current = &frames[text];
        else if (current != nullptr && kind == "tab")
            current->tabs.push_back(text);
        else if (current != nullptr && kind == "row")
            current->rows.push_back(text);
        else if (current != nullptr && kind == "label")
            current->labels.push_back(text);
    }
    return frames;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& n : names)
        all += n + "\n";
    return all;
}

// Reads until the frame of that title lists `rows` (in any order), or the
// limit; what was read last.
Frame FrameBecomes(const std::string& title, std::vector<std::string> rows, bool& noAtspi,
                   double seconds = 30) {
    std::sort(rows.begin(), rows.end());
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    Frame last;
    do {
        std::map<std::string, Frame> frames = ReadFrames(noAtspi);
        if (noAtspi)
            break;
        if (auto found = frames.find(title); found != frames.end()) {
            last = found->second;
            std::vector<std::string> seen = last.rows;
            std::sort(seen.begin(), seen.end());
            if (seen == rows)
                break;
        }
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    std::sort(last.rows.begin(), last.rows.end());
    return last;
}

// The titles of the frames showing the test's folders, sorted, once they
// are `wanted` (other frames, such as the transfers window, aside).
std::vector<std::string> FolderTitlesBecome(const std::vector<std::string>& wanted, bool& noAtspi,
                                            double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> titles;
    do {
        titles.clear();
        for (const auto& [title, frame] : ReadFrames(noAtspi))
            if (title == "one" || title == "two" || title == "three")
                titles.push_back(title);
        if (noAtspi || titles == wanted)
            break;
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return titles;
}

void Keys(const std::string& window, const std::string& keys) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers " + keys + "; sleep 0.2",
          status);
}

void TypeAddress(const std::string& window, const std::string& url) {
    EXPECT_TRUE(EnterAddress(window, url)) << "the address field does not hold " << url;
}

// The row's line on the screen, double-clicked (read again through AT-SPI).
void DoubleClickRow(const std::string& name) {
    const char script[] = R"(
import sys, pyatspi
def walk(node, depth):
    if node is None or depth > 30:
        return
    if node.getRoleName() == "table cell" and node.name == sys.argv[1]:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d" % (e.x + 30, e.y + e.height // 2))
        sys.exit(0)
    for child in node:
        walk(child, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == "Varnlode":
        walk(app, 0)
sys.exit(3)
)";
    const std::string path = OutputFolder() + "/find-row.py";
    vltest::WriteWholeFile(path, script);
    int status = 0;
    const std::string at = Shell("/usr/bin/python3 '" + path + "' " + vltest::ShellQuoted(name), status);
    std::istringstream xy(at);
    int x = 0, y = 0;
    if (xy >> x >> y)
        Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                  " click --repeat 2 --delay 80 1",
              status);
}

void SaveScreen(const std::string& name) {
    static int argc = 1;
    static char program[] = "HistoryDesktop_test";
    static char* argv[] = {program, nullptr};
    static QGuiApplication* application =
        QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
    (void)application;
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"), "PNG");
}

TEST(HistoryDesktop, BackForwardAndTheLastSessionComeBack) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string one = server.root + "/pub/one";
    std::filesystem::create_directories(one + "/two/three");
    std::ofstream(one + "/one.txt") << "1\n";
    std::ofstream(one + "/two/two.txt") << "2\n";
    std::ofstream(one + "/two/three/three.txt") << "3\n";
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/";

    // A new home whose preferences say to reopen the last session.
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    vltest::WriteWholeFile(config + "/com.tamvoro.varnlode.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>RestoreLastSession</key><true/></dict></plist>");

    Started program = Start({Program()});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string window = Windows(pid).front();

    TypeAddress(window, base + "one/");
    bool noAtspi = false;
    Frame seen = FrameBecomes("one", {"one.txt", "two"}, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window was not read through AT-SPI";
    }
    ASSERT_EQ(Joined(seen.rows), "one.txt\ntwo\n");
    DoubleClickRow("two");
    EXPECT_EQ(Joined(FrameBecomes("two", {"three", "two.txt"}, noAtspi).rows), "three\ntwo.txt\n");
    DoubleClickRow("three");
    EXPECT_EQ(Joined(FrameBecomes("three", {"three.txt"}, noAtspi).rows), "three.txt\n");

    // Back twice, Forward once: each step shows its folder's listing.
    Keys(window, "alt+Left");
    EXPECT_EQ(Joined(FrameBecomes("two", {"three", "two.txt"}, noAtspi).rows), "three\ntwo.txt\n") << "Back";
    Keys(window, "alt+Left");
    EXPECT_EQ(Joined(FrameBecomes("one", {"one.txt", "two"}, noAtspi).rows), "one.txt\ntwo\n")
        << "Back again";
    Keys(window, "alt+Right");
    EXPECT_EQ(Joined(FrameBecomes("two", {"three", "two.txt"}, noAtspi).rows), "three\ntwo.txt\n")
        << "Forward";
    SaveScreen("history-desktop-forward");

    // A second tab showing "three", and a second window showing "one": two
    // windows, three tabs.
    Keys(window, "ctrl+t");
    TypeAddress(window, base + "one/two/three/");
    EXPECT_EQ(Joined(FrameBecomes("three", {"three.txt"}, noAtspi).rows), "three.txt\n") << "the new tab";
    const std::vector<std::string> known = Windows(pid);
    Keys(window, "ctrl+n");
    std::string second;
    const auto made = Clock::now() + std::chrono::seconds(30);
    while (second.empty() && Clock::now() < made) {
        for (const std::string& id : Windows(pid))
            if (std::find(known.begin(), known.end(), id) == known.end())
                second = id;
        int status = 0;
        Shell("sleep 0.2", status);
    }
    ASSERT_FALSE(second.empty()) << "no new window";
    TypeAddress(second, base + "one/");
    EXPECT_EQ(Joined(FrameBecomes("one", {"one.txt", "two"}, noAtspi).rows), "one.txt\ntwo\n")
        << "the new window";
    ASSERT_EQ(Joined(FolderTitlesBecome({"one", "three"}, noAtspi)), "one\nthree\n");
    ASSERT_EQ(Joined(ReadFrames(noAtspi)["three"].tabs), "two\nthree\n");

    EXPECT_TRUE(StopProgram(pid));
    Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    // The folders visited are in the history file.
    const std::string history =
        vltest::ReadWholeFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/History.plist");
    for (const char* folder :
         {"/pub/one/</string>", "/pub/one/two/</string>", "/pub/one/two/three/</string>"})
        EXPECT_NE(history.find(folder), std::string::npos) << folder << " in\n" << history;

    // The next run: the same windows, tabs and places.
    program = Start({Program()});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    EXPECT_EQ(Joined(FolderTitlesBecome({"one", "three"}, noAtspi, 60)), "one\nthree\n");
    EXPECT_EQ(Joined(FrameBecomes("three", {"three.txt"}, noAtspi).tabs), "two\nthree\n");
    EXPECT_EQ(Joined(FrameBecomes("one", {"one.txt", "two"}, noAtspi).rows), "one.txt\ntwo\n");
    SaveScreen("history-desktop-restored");
    EXPECT_TRUE(StopProgram(pid));
    ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;

    // With the server gone the windows still come back, each listing saying
    // why it shows nothing.
    server.Stop();
    program = Start({Program()});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    EXPECT_EQ(Joined(FolderTitlesBecome({"one", "three"}, noAtspi, 60)), "one\nthree\n");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string labels;
    do {
        labels.clear();
        for (const auto& [title, frame] : ReadFrames(noAtspi))
            labels += Joined(frame.labels);
        if (labels.find("could not be listed") != std::string::npos)
            break;
        int status = 0;
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    EXPECT_NE(labels.find("could not be listed"), std::string::npos) << labels;
    SaveScreen("history-desktop-server-gone");
    EXPECT_TRUE(StopProgram(pid));
    ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
