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

} // namespace vltest
