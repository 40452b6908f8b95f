#pragma once
// The whole screen of the test's display saved as a PNG under the build's
// screenshots/ folder, for the developer to look at.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace programtest {

// The test's own connection to the display, made on first use.
inline void EnsureScreenApplication() {
    static int argc = 1;
    static char program[] = "desktop-test";
    static char* argv[] = {program, nullptr};
    static QGuiApplication* application =
        QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
    (void)application;
}

// What the screen shows in the rectangle now.
inline QImage GrabScreenArea(int x, int y, int width, int height) {
    EnsureScreenApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->grabWindow(0, x, y, width, height).toImage() : QImage();
}

inline void SaveScreen(const std::string& name) {
    EnsureScreenApplication();
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"), "PNG");
}

} // namespace programtest
