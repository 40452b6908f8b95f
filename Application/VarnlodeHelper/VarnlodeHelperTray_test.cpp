// The tray helper as a user meets it: started at login from its autostart
// entry (dex), once however often the entry runs, its icon in a real tray
// (trayer on Xvfb), its menu opened
// with a click and a bookmark picked with the keys, and the place URL
// reaching the program the desktop opens varnlode URLs with (here a
// desktop entry that writes down what it was given).
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "CarbonCore/Processes.h"
#include "LaunchServices/LoginItems.h"
#include "TestSupport/DesktopSession.h"

#include "TestSupport/QtApplicationEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const bool kInSession = (vltest::EnterDesktopSession(), true);

[[maybe_unused]] ::testing::Environment* const kApplication =
    vltest::AddQtApplication("helper_tray_test", vltest::InDesktopSession);

std::string Tool(const std::string& command, int* status = nullptr) {
    return vltest::RunToolPumping(
        command, [] { QApplication::processEvents(); }, status);
}

// Runs the shell command until its output is not empty (or the deadline).
std::string AwaitOutput(const std::string& command, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string out;
    while ((out = Tool(command)).empty() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return out;
}

// Clicks the tray icon until its menu shows: a click that comes at once
// after a choice closed the menu is taken by the closing menu on a busy
// machine, as a user clicking that fast sees too.
bool OpenMenu(const std::string& icon) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Tool("xdotool mousemove --window " + icon + " 10 10 click 1");
        if (!AwaitOutput("xdotool search --onlyvisible --class '^VarnlodeHelper$' | sed -n 2p", 3).empty())
            return true;
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bookmark(const char* title, const char* url) {
    return std::string("<dict><key>Title</key><string>") + title + "</string><key>URL</key><string>" + url +
           "</string></dict>";
}

void SavePicture(const QRect& area, const char* name) {
    const char* build = getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    fs::create_directories(folder);
    QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(picture.save(QString::fromStdString(folder + "/" + name + ".png"), "PNG"));
}

TEST(VarnlodeHelperTrayTest, StartedAtLoginItsMenuOpensTheChosenBookmark) {
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools();
    int found = -1;
    Tool("for t in trayer dex xdg-open; do command -v $t || exit 1; done", &found);
    if (found != 0)
        GTEST_SKIP() << "needs trayer, dex and xdg-open";
    const std::string data = getenv("XDG_DATA_HOME"), config = getenv("XDG_CONFIG_HOME");
    // xdg-open reads the folders of data as a list split at blanks: the
    // handler's entry lies in a folder of its own without one.
    char handlerFolder[] = "/tmp/vl-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(handlerFolder), nullptr);
    const std::string handler = handlerFolder;
    const std::string opened = handler + "/opened.txt";

    // The user's bookmarks.
    fs::create_directories(data + "/Varnlode");
    std::ofstream(data + "/Varnlode/Bookmarks.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Children</key><array>"
        << Bookmark("My Server", "sftp://h/")
        << "<dict><key>Title</key><string>Work</string><key>Children</key><array>"
        << Bookmark("Deep Thought", "ftp://d/") << "</array></dict></array></dict></plist>";
    // The desktop's handler of varnlode URLs.
    const std::string opener = handler + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    fs::create_directories(handler + "/applications");
    std::ofstream(handler + "/applications/test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener
        << " %u\nMimeType=x-scheme-handler/varnlode;\n";
    fs::create_directories(config);
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/varnlode=test-opener.desktop\n";
    setenv("XDG_DATA_DIRS", (handler + ":/usr/local/share:/usr/share").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");

    // The tray, then the helper as the session starts it at login.
    const pid_t trayer = fork();
    if (trayer == 0) {
        execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
               "24", "--SetDockType", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(trayer, 0);
    ASSERT_FALSE(AwaitOutput("xdotool search --class trayer").empty());
    const std::string helper = QCoreApplication::applicationDirPath().toStdString() + "/VarnlodeHelper";
    fs::remove_all(LoginItemsFolder());
    ASSERT_EQ(AddSessionLoginItem("com.tamvoro.varnlode.helper", "VarnlodeHelper", helper), noErr);
    int status = -1;
    // The helper keeps no descriptor of the tool's output open.
    Tool("dex -a -s '" + LoginItemsFolder() + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);

    const std::string icon = AwaitOutput("xdotool search --class '^VarnlodeHelper$' | head -1");
    ASSERT_FALSE(icon.empty()) << "the helper's icon is in the tray";
    SInt32 helperPid = 0;
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (identity.bundleIdentifier == "com.tamvoro.varnlode.helper")
            helperPid = pid;
    EXPECT_NE(helperPid, 0) << "the helper declared itself";

    // The autostart entry run again while the helper runs: the second one
    // ends, and the tray keeps one icon.
    Tool("dex -a -s '" + LoginItemsFolder() + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(AwaitOutput("test \"$(pgrep -x VarnlodeHelper | wc -l)\" = 1 && echo one"), "one\n")
        << Tool("pgrep -a -x VarnlodeHelper");
    EXPECT_EQ(Tool("xdotool search --class '^VarnlodeHelper$' | wc -l"), "1\n");

    // A click opens the menu; the fifth item to choose is the first bookmark
    // (New Listing, Bookmarks Bar, Net Disks, Bonjour, My Server, Work).
    const std::string window = icon.substr(0, icon.find('\n'));
    ASSERT_TRUE(OpenMenu(window));
    SavePicture(QRect(QGuiApplication::primaryScreen()->geometry().width() - 320, 0, 320, 200),
                "tray-menu-open");
    Tool("xdotool key Down Down Down Down Down Return");
    AwaitOutput("cat '" + opened + "' 2>/dev/null");
    EXPECT_EQ(ReadFile(opened), "varnlode://bookmarks/My%20Server\n");

    // A bookmark in a folder, through its submenu.
    ASSERT_TRUE(OpenMenu(window));
    Tool("xdotool key Down Down Down Down Down Down Right Return");
    AwaitOutput("sed -n 2p '" + opened + "' 2>/dev/null");
    EXPECT_EQ(ReadFile(opened),
              "varnlode://bookmarks/My%20Server\nvarnlode://bookmarks/Work/Deep%20Thought\n");

    if (helperPid != 0)
        kill(helperPid, SIGTERM);
    kill(trayer, SIGTERM);
    waitpid(trayer, nullptr, 0);
    fs::remove_all(LoginItemsFolder());
    fs::remove_all(handler);
}

} // namespace
