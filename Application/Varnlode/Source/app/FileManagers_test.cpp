// Showing an item in the file manager, on a private session bus and X
// display where the bus starts Thunar for org.freedesktop.FileManager1, as
// a desktop session does.
#include "app/FileManagers.h"

#include "LaunchServices/LaunchServices.h"
#include "TestSupport/DesktopSession.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

std::string Tool(const std::string& command, int* status = nullptr, double seconds = 20) {
    return vltest::RunToolPumping(
        command, [] { QCoreApplication::processEvents(); }, status, seconds);
}

FileSpec SpecOf(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    EXPECT_EQ(PathToFileSpec(String2502(path.c_str()), spec, isFolder), noErr) << path;
    return spec;
}

TEST(FileManagers, TheDesktopsFileManagerShowsTheItemsFolder) {
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools() << " (an X display with a window manager)";
    if (std::system("test -x /usr/bin/Thunar") != 0)
        GTEST_SKIP() << "needs Thunar, a file manager the bus can start";
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // The bus starts the file manager with its own environment: it must
    // know the display, as a desktop session tells it at login.
    int status = -1;
    Tool("dbus-update-activation-environment DISPLAY", &status);
    ASSERT_EQ(status, 0);
    // A folder name no other window has, with a blank and a quote in it.
    const std::string folder = vltest::MakeTempFolder("reveal") + "/Shown here 'quoted'";
    ASSERT_EQ(std::system(("mkdir -p " + vltest::ShellQuoted(folder)).c_str()), 0);
    vltest::WriteWholeFile(folder + "/big file.iso", "data");

    EXPECT_EQ(RevealInFileManager(SpecOf(folder + "/big file.iso")), noErr);
    // The file manager may take a while to start on a busy machine.
    std::string window;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.empty() && std::chrono::steady_clock::now() < limit) {
        window = Tool("xdotool search --name " + vltest::ShellQuoted("Shown here 'quoted'") + " 2>/dev/null");
        if (window.empty())
            Tool("sleep 0.1");
    }
    EXPECT_FALSE(window.empty()) << "a file manager window shows the folder";
    // The file manager ends with the session's bus and display.
}

TEST(FileManagers, WithoutASessionBusNothingIsAskedAndTheCallerHears) {
    if (getenv("VARNLODE_NO_BUS") == nullptr) {
        // In a program of its own: the session bus is the process's first.
        int status = -1;
        const std::string out = vltest::RunToolPumping(
            "VARNLODE_NO_BUS=1 VARNLODE_DESKTOP_SESSION=1 "
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
            "/proc/" +
                std::to_string(getpid()) + "/exe --gtest_filter=FileManagers.WithoutASessionBus* 2>&1",
            nullptr, &status, 60);
        EXPECT_EQ(status, 0) << out;
        return;
    }
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    const std::string file = vltest::MakeTempFolder("reveal") + "/item";
    vltest::WriteWholeFile(file, "x");
    EXPECT_EQ(RevealInFileManager(SpecOf(file)), kLSApplicationNotFoundErr);
}

} // namespace
