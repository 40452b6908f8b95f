#pragma once
// A listing pane of the running program as a screen reader reads it: the
// rows of a window's table through AT-SPI (pyatspi), and a fresh first
// launch in the test's private home. Shared by the desktop runs of the
// built program.

#include "ProgramTestSupport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace programtest {

// The rows of the window titled argv[1]: "row|<name>|<x>|<y>|<width>|<height>"
// in screen coordinates, one a line; exit 3 while no such window shows.
inline const char kReader[] = R"(
import sys, pyatspi
def find(node, depth, out):
    if node is None or depth > 30:
        return
    if node.getRoleName() in ("table", "tree table"):
        for cell in node:
            if cell.getRoleName() == "table cell":
                e = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                out.append("row|%s|%d|%d|%d|%d" % (cell.name, e.x, e.y, e.width, e.height))
        return
    for child in node:
        find(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        # A window closed (hidden) may keep its title.
        if frame is None or frame.name != sys.argv[1] or not frame.getState().contains(pyatspi.STATE_SHOWING):
            continue
        out = []
        find(frame, 0, out)
        print("\n".join(out))
        sys.exit(0)
sys.exit(3)
)";

struct Row {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The rows of the window of that title; `noAtspi` when there is no reader.
inline std::vector<Row> ReadRows(const std::string& title, bool& noAtspi) {
    const std::string path = OutputFolder() + "/read-rows.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    std::istringstream out(
        Shell("/usr/bin/python3 '" + path + "' " + vltest::ShellQuoted(title) + " 2>&1", status));
    noAtspi = status == 1;
    std::vector<Row> rows;
    for (std::string line; std::getline(out, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');)
            f.push_back(part);
        if (f.size() == 6 && f[0] == "row")
            rows.push_back({f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                            std::atoi(f[5].c_str())});
    }
    return rows;
}

// The names: the cells of the leftmost column (the others hold sizes,
// dates and kinds).
inline std::vector<std::string> Names(const std::vector<Row>& rows) {
    int left = INT_MAX;
    for (const Row& r : rows)
        left = std::min(left, r.x);
    std::vector<std::string> names;
    for (const Row& r : rows)
        if (r.x == left)
            names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The texts of the other cells on the same line as the named one.
inline std::vector<std::string> LineOf(const std::vector<Row>& rows, const Row& named) {
    std::vector<std::string> cells;
    for (const Row& r : rows)
        if (r.y == named.y && r.x != named.x)
            cells.push_back(r.name);
    return cells;
}

inline std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& n : names)
        all += n + "\n";
    return all;
}

// Reads the window's rows until their names are `wanted` or the limit.
inline std::vector<Row> RowsBecome(const std::string& title, const std::vector<std::string>& wanted,
                                   bool& noAtspi, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<Row> rows;
    do {
        rows = ReadRows(title, noAtspi);
        if (noAtspi || Names(rows) == wanted)
            break;
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return rows;
}

inline const Row* Named(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

// A first launch in the private home: no preferences of an earlier run but
// `preferences` (a property list's dict body, when given), an empty
// download folder.
inline void FreshHome(const std::string& preferences = "") {
    const std::string home = std::getenv("HOME");
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(home + "/Downloads");
    std::filesystem::create_directories(home + "/Downloads");
    if (!preferences.empty()) {
        std::filesystem::create_directories(folder);
        vltest::WriteWholeFile(folder + "/com.tamvoro.varnlode.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                   preferences + "</dict></plist>\n");
    }
}

} // namespace programtest
