// Bookmarks > a folder > Open in Tabs as a desktop user meets it: the built
// Varnlode in the test's private home on an Xvfb display, its Bookmarks
// collection holding a folder of three places of this computer. A screen
// reader (AT-SPI) opens the menu bar's Bookmarks menu, the folder's
// submenu, chooses Open in Tabs, and reads the window's tabs: one for
// each bookmark.
#include "MenusDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

std::string BookmarkOf(const std::string& title, const std::string& folder) {
    return "<dict><key>BookmarkCode</key><string>dLI</string><key>Title</key><string>" + title +
           "</string><key>URL</key><string>file://" + folder + "/</string></dict>";
}

std::string Errors(const std::vector<std::vector<std::string>>& answer) {
    std::string all;
    for (const auto& line : answer)
        if (!line.empty() && line[0] == "error")
            all += (line.size() > 1 ? line[1] : std::string("error")) + "\n";
    return all;
}

TEST(OpenInTabsDesktop, EachBookmarkOfTheFolderOpensInATabOfItsOwn) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    {
        int status = 0;
        Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
        if (status != 0)
            GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the menus are read through AT-SPI";
    }
    const std::string home = std::getenv("HOME");
    const std::string places = home + "/tab places";
    std::filesystem::remove_all(places);
    for (const char* name : {"alpha", "beta", "gamma"})
        std::filesystem::create_directories(places + "/" + name);
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    vltest::WriteWholeFile(
        data + "/Bookmarks.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BookmarkCode</key><string>qOT</string><key>Title</key><string>Bookmarks</string>"
        "<key>URL</key><string>varnlode://bookmarks/</string><key>Version</key><integer>1</integer>"
        "<key>Children</key><array><dict><key>Title</key><string>Places</string><key>Children</key><array>" +
            BookmarkOf("Alpha", places + "/alpha") + BookmarkOf("Beta", places + "/beta") +
            BookmarkOf("Gamma", places + "/gamma") + "</array></dict></array></dict></plist>\n");

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    KillAtEnd guard{program, pid};
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    int status = 0;
    Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null", status);

    MenuReader reader;
    // The window is active for the screen reader a moment after the
    // window manager made it so.
    std::vector<std::vector<std::string>> answer;
    const auto active = Clock::now() + std::chrono::seconds(30);
    while (!Errors(answer = reader.Ask({"menu", "Bookmarks"})).empty() && Clock::now() < active) {
        reader.Ask({"close"});
        Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null; sleep 0.2", status);
    }
    ASSERT_EQ(Errors(answer), "");
    answer = reader.Ask({"sub", "Places"});
    ASSERT_EQ(Errors(answer), "");
    answer = reader.Ask({"click", "Open in Tabs"});
    ASSERT_EQ(Errors(answer), "");

    // The tabs of the window, once all three have come.
    std::vector<std::string> tabs;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    do {
        tabs.clear();
        for (const auto& line : reader.Ask({"find", "page tab", ""}))
            if (line.size() > 1 && line[0] == "found")
                tabs.push_back(line[1]);
        std::sort(tabs.begin(), tabs.end());
        if (tabs.size() >= 3)
            break;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    EXPECT_EQ(tabs, (std::vector<std::string>{"alpha", "beta", "gamma"}))
        << "Open in Tabs left " << tabs.size() << " tab(s)";
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 30);
}

} // namespace
