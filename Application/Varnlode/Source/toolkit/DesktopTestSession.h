// Test support for the window tests that run on the desktop session (an X
// display with a window manager): the program's event loop run while a
// condition is awaited or a desktop tool (xdotool, xclip, an AT-SPI client)
// works, and pictures of the whole screen. Only test programs include this.
#pragma once

#include "HIToolbox/CarbonEvents.h"
#include "TestSupport/DesktopSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace vltest {

inline void Pump() {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until the condition holds or the seconds pass.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        RunCurrentEventLoop(0.01);
    }
    return true;
}

// A desktop tool's output, the program answering it meanwhile.
inline std::string Tool(const std::string& command, int* status = nullptr) {
    return RunToolPumping(command, Pump, status);
}

// The whole screen, window manager's frames and open menus included, as
// <build dir>/screenshots/desktop-<name>.png.
inline void SaveScreen(const char* name) {
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    QString dir = QString::fromUtf8(build != nullptr ? build : ".") + "/screenshots";
    QDir().mkpath(dir);
    Pump();
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(dir + "/desktop-" + name + ".png", "PNG")) << name;
}

// The program's accessibility tree as a screen reader reads it through
// AT-SPI (pyatspi), a node a line: role|name|description, then those of
// busy, focused, focusable and selected that hold. `status` is the
// client's: 0 when the tree was read, 1 with no output when pyatspi is
// missing.
inline std::string AccessibilityTree(int* status) {
    static const char kScript[] = R"(
import sys, time, pyatspi
wanted = [("busy", pyatspi.STATE_BUSY), ("focused", pyatspi.STATE_FOCUSED),
          ("focusable", pyatspi.STATE_FOCUSABLE), ("selected", pyatspi.STATE_SELECTED)]
def walk(node, depth):
    if depth > 14 or node is None:
        return
    states = node.getState()
    marks = [name for name, state in wanted if states.contains(state)]
    print("|".join([node.getRoleName(), node.name or "", node.description or ""] + marks), flush=True)
    for child in node:
        walk(child, depth + 1)
for attempt in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Varnlode":
            walk(app, 0)
            sys.exit(0)
    time.sleep(0.1)
sys.exit(3)
)";
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/atspi-tree.py";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        *status = -1;
        return std::string();
    }
    std::fputs(kScript, f);
    std::fclose(f);
    return Tool("/usr/bin/python3 '" + path + "'", status);
}

} // namespace vltest
