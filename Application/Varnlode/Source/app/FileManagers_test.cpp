// Showing an item in the file manager, on a private session bus and X
// display where the bus starts Thunar for org.freedesktop.FileManager1, as
// a desktop session does.
#include "app/FileManagers.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "LaunchServices/LaunchServices.h"
#include "TestSupport/DesktopSession.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// The Reveal command with no file manager to be had: an alert names the item
// and why, whether none is offered or the chosen one is not installed; a
// chosen one that starts shows no alert.
TEST(FileManagers, AFailedRevealTellsTheUserWhyAndASuccessfulOneShowsNothing) {
    if (getenv("VARNLODE_NO_FILE_MANAGER") == nullptr) {
        // In a program of its own, where neither the session bus nor PATH
        // nor the system's desktop entries lead to any file manager.
        int status = -1;
        const std::string out = vltest::RunToolPumping(
            "VARNLODE_NO_FILE_MANAGER=1 VARNLODE_DESKTOP_SESSION=1 QT_QPA_PLATFORM=offscreen "
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus PATH=/nonexistent "
            "XDG_DATA_DIRS=/nonexistent /proc/" +
                std::to_string(getpid()) + "/exe --gtest_filter=FileManagers.AFailedReveal* 2>&1",
            nullptr, &status, 60);
        EXPECT_EQ(status, 0) << out;
        return;
    }
    int argc = 0;
    QApplication app(argc, nullptr);
    UseTestAppearance();
    const std::string folder = vltest::MakeTempFolder("reveal");
    const std::string file = folder + "/report “final”.pdf";
    vltest::WriteWholeFile(file, "x");
    // A file manager of the user's choice: it writes down the folder it was
    // started on.
    const std::string apps = std::string(getenv("XDG_DATA_HOME")) + "/applications";
    ASSERT_EQ(std::system(("/bin/mkdir -p " + vltest::ShellQuoted(apps)).c_str()), 0);
    const std::string script = folder + "/manager.sh", shown = folder + "/shown";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << vltest::ShellQuoted(shown) << "\n";
    chmod(script.c_str(), 0755);
    const std::string entry = apps + "/org.test.Manager.desktop";
    // The test's home outlives it: the choice and the entry go with it.
    const std::shared_ptr<void> cleanUp(nullptr, [entry](void*) {
        SetDefaultFileManager(CFSTR(""));
        unlink(entry.c_str());
    });
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Manager\nExec=/bin/sh \"" << script
                         << "\" %f\n";

    struct Case {
        CFStringRef chosen;
        OSStatus result;
        std::string text, why; // the alert's, none when empty
    } cases[] = {
        {CFSTR(""), kLSApplicationNotFoundErr, "Showing “report “final”.pdf” in File Manager failed.",
         "No file manager is available: the desktop's session bus offers none to show items. "
         "Install one, or choose one in the preferences."},
        {CFSTR("org.test.Gone"), kLSApplicationNotFoundErr,
         "Showing “report “final”.pdf” in File Manager failed.",
         "The file manager chosen in the preferences (org.test.Gone) is not installed."},
        {CFSTR("org.test.Manager"), noErr, "", ""},
    };
    for (const Case& c : cases) {
        SetDefaultFileManager(c.chosen);
        std::string text, why;
        // Answered in any case: an alert nobody expects must not wait forever.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            text = box->text().toStdString();
            why = box->informativeText().toStdString();
            if (c.chosen == cases[0].chosen) {
                EXPECT_FALSE(SaveWidgetPictures(box, "reveal-failed-alert").empty());
            }
            box->accept();
        });
        const UInt32 before = WaitsBegun();
        EXPECT_EQ(RevealInFileManagerOrTell(SpecOf(file)), c.result) << c.why;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(WaitsBegun() - before, c.text.empty() ? 0u : 1u) << c.why;
        ClearAnswers();
    }
    // The chosen one was started on the item's folder.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (vltest::ReadWholeFile(shown).empty() && std::chrono::steady_clock::now() < limit)
        Tool("/bin/sleep 0.1");
    EXPECT_EQ(vltest::ReadWholeFile(shown), folder);
}

} // namespace
