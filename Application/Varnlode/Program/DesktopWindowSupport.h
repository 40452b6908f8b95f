#pragma once
// The program's windows as the X server and a screen reader see them, for
// the tests of the built program on a desktop: a window's place and size
// and the frame the window manager put around it (xwininfo, xprop), waits
// on a condition with a deadline, and menu items and the keyboard focus
// through AT-SPI (pyatspi).

#include "ProgramTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace programtest {

// Checks `done` until it answers true or the limit passes; what it answered
// last.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A window's own rectangle on the screen and the frame around it.
struct XWindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0; // the frame; all 0 while unframed
    bool framed = false;

    bool SamePlace(const XWindowGeometry& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    std::string Text() const {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
               std::to_string(height) + " frame " + std::to_string(left) + "," + std::to_string(right) + "," +
               std::to_string(top) + "," + std::to_string(bottom);
    }
};

inline XWindowGeometry ReadXGeometry(const std::string& id) {
    XWindowGeometry g;
    int status = 0;
    std::istringstream info(Shell("xwininfo -id " + id + " 2>/dev/null", status));
    for (std::string line; std::getline(info, line);) {
        const auto value = [&line](const char* label, int& into) {
            if (const size_t at = line.find(label); at != std::string::npos)
                into = std::atoi(line.c_str() + at + std::string(label).size());
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.width);
        value("Height:", g.height);
    }
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents = Shell("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null", status);
    if (const size_t at = extents.find('='); at != std::string::npos) {
        std::istringstream numbers(extents.substr(at + 1));
        char comma = 0;
        g.framed = bool(numbers >> g.left >> comma >> g.right >> comma >> g.top >> comma >> g.bottom);
    }
    return g;
}

// The shown window of the program with that title; empty when none.
inline std::string WindowTitled(SInt32 pid, const std::string& title) {
    int status = 0;
    for (const std::string& id : Windows(pid))
        if (Shell("xdotool getwindowname " + id + " 2>/dev/null", status) == title + "\n")
            return id;
    return std::string();
}

// Runs a Python script with /usr/bin/python3 (where pyatspi lives), the
// arguments quoted; its standard output and exit status. Exit status 1 with
// "No module named" in the output means there is no AT-SPI reader.
inline std::string RunPython(const std::string& name, const char* script,
                             const std::vector<std::string>& args, int& status) {
    const std::string path = OutputFolder() + "/" + name + ".py";
    vltest::WriteWholeFile(path, script);
    std::string command = "/usr/bin/python3 " + vltest::ShellQuoted(path);
    for (const std::string& a : args)
        command += " " + vltest::ShellQuoted(a);
    return Shell(command + " 2>&1", status);
}

inline bool HasAtspiReader() {
    int status = 0;
    Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
    return status == 0;
}

// Presses the menu item of that title in whatever menu of the program
// shows it; exit 3 while none shows.
inline const char kPressMenuItem[] = R"(
import sys, pyatspi
def find(node, depth):
    if node is None or depth > 14:
        return None
    if node.getRoleName() == "menu item" and node.name == sys.argv[1]:
        return node
    for child in node:
        found = find(child, depth + 1)
        if found is not None:
            return found
    return None
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        item = find(frame, 0)
        if item is not None:
            item.queryAction().doAction(0)
            sys.exit(0)
sys.exit(3)
)";

// Opens a menu of the window's bar by its keys (e.g. "alt+g") and chooses
// the item of that title once the menu shows it.
inline bool ChooseMenuItem(const std::string& window, const std::string& keys, const std::string& item) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys + " 2>/dev/null",
          status);
    return WaitUntil(
        [&] {
            int pressed = 0;
            RunPython("press-menu-item", kPressMenuItem, {item}, pressed);
            return pressed == 0;
        },
        20);
}

} // namespace programtest
