// The sidebar as a desktop user meets it: the built Varnlode in the test's
// private home on an Xvfb display shows its sidebar; a screen reader
// (AT-SPI, pyatspi) hears a tree named "Sidebar" whose rows carry their
// titles and places; xdotool clicks the list, moves to a place by the
// arrow keys and presses Delete, and the program is killed at once: the place stays removed in the next run,
// as PLACES is on disk at every change, not only at quit. A click on Net
// Disks shows the Net Disks pane with its state column and its buttons.
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// The rows of the front window's sidebar: "<name>|<x>|<y>|<width>|<height>"
// in screen coordinates, one a line.
const char kReader[] = R"(
import sys, time, pyatspi
def find(node, depth):
    if node is None or depth > 24:
        return None
    if node.getRoleName() in ("tree", "tree table") and node.name == "Sidebar":
        return node
    for child in node:
        found = find(child, depth + 1)
        if found is not None:
            return found
    return None
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Varnlode":
            continue
        for frame in app:
            if frame is None or not frame.getState().contains(pyatspi.STATE_ACTIVE):
                continue
            tree = find(frame, 0)
            if tree is None:
                continue
            for row in tree:
                e = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print("%s|%d|%d|%d|%d" % (row.name, e.x, e.y, e.width, e.height))
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";

// Every node of the front window as "<role>|<name>", one a line.
const char kWindowReader[] = R"(
import sys, time, pyatspi
def walk(node, depth):
    if node is None or depth > 30:
        return
    print("%s|%s" % (node.getRoleName(), node.name))
    for child in node:
        walk(child, depth + 1)
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Varnlode":
            continue
        for frame in app:
            if frame is not None and frame.getState().contains(pyatspi.STATE_ACTIVE):
                walk(frame, 0)
                sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";

struct Row {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<Row> ReadSidebar(bool& noAtspi) {
    const std::string path = OutputFolder() + "/read-sidebar.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    std::istringstream out(Shell("/usr/bin/python3 '" + path + "' 2>&1", status));
    noAtspi = status == 1;
    std::vector<Row> rows;
    for (std::string line; std::getline(out, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');)
            f.push_back(part);
        if (f.size() == 5)
            rows.push_back({f[0], std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atoi(f[3].c_str()),
                            std::atoi(f[4].c_str())});
    }
    return rows;
}

std::string Listed(const std::vector<Row>& rows) {
    std::string all;
    for (const Row& r : rows)
        all += r.name + " (" + std::to_string(r.x) + "," + std::to_string(r.y) + ")\n";
    return all;
}

const Row* Named(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

TEST(SidebarDesktop, APlaceRemovedByKeyStaysRemovedAfterACrash) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    const std::string home = std::getenv("HOME");
    // A first launch: no preferences of an earlier run.
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    for (const char* folder : {"Desktop", "Documents", "Downloads"})
        std::filesystem::create_directories(home + "/" + folder);

    Started program = Start({Program()});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    bool noAtspi = false;
    std::vector<Row> rows = ReadSidebar(noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the sidebar was not read through AT-SPI";
    }
    for (const char* name : {"New Listing...", "COLLECTIONS", "Bookmarks", "SHARED", "PLACES", "Desktop",
                             "Documents", "Downloads"})
        EXPECT_NE(Named(rows, name), nullptr) << name << "\n" << Listed(rows);
    const Row* places = Named(rows, "PLACES");
    ASSERT_NE(places, nullptr);
    ASSERT_EQ(places->height, 20);

    // A click on the PLACES title gives the list the keys; Down goes to
    // Desktop, the home folder and Documents, and Delete takes it out.
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(places->x + 80) + " " + std::to_string(places->y + 10) +
              " click 1; sleep 0.5; xdotool key Down Down Down Delete; sleep 0.5",
          status);
    rows = ReadSidebar(noAtspi);
    EXPECT_EQ(Named(rows, "Documents"), nullptr);
    EXPECT_NE(Named(rows, "Downloads"), nullptr);

    // A crash: no shutdown runs.
    kill(pid, SIGKILL);
    Finish(program, 30);

    Started again = Start({Program()});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, again.pid);
    rows = ReadSidebar(noAtspi);
    EXPECT_NE(Named(rows, "Desktop"), nullptr);
    EXPECT_NE(Named(rows, "Downloads"), nullptr);
    EXPECT_EQ(Named(rows, "Documents"), nullptr) << "the removal was on disk before the crash";
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(again, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

TEST(SidebarDesktop, PickingNetDisksShowsItsPaneWithItsButtons) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    Started program = Start({Program()});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    bool noAtspi = false;
    std::vector<Row> rows = ReadSidebar(noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the sidebar was not read through AT-SPI";
    }
    const Row* netDisks = Named(rows, "Net Disks");
    ASSERT_NE(netDisks, nullptr) << Listed(rows);
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(netDisks->x + netDisks->width / 2) + " " +
              std::to_string(netDisks->y + netDisks->height / 2) + " click 1",
          status);
    const std::string path = OutputFolder() + "/read-window.py";
    vltest::WriteWholeFile(path, kWindowReader);
    std::string nodes;
    const bool shown = Eventually(
        [&] {
            nodes = Shell("/usr/bin/python3 '" + path + "' 2>&1", status);
            return nodes;
        },
        "|Net disk actions\n");
    EXPECT_TRUE(shown) << nodes;
    for (const char* line : {"push button|Mount\n", "push button|Sync\n", "|Status\n"})
        EXPECT_NE(nodes.find(line), std::string::npos) << line << nodes;
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
