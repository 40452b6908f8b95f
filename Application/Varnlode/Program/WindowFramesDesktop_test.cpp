// Window frames as a desktop user meets them: the built Varnlode in the
// test's private home on an Xvfb display with openbox. The user moves and
// sizes the main window and the Transfers window and quits; at each of four
// starts after that both windows come back exactly where they were left,
// their frames on the screen. A first start opens one window large enough
// to work in, which says how to begin and comes back where it showed; a
// start with a URL opens only the URL's window, with no hint (vsftpd serves
// the folder).
#include "DesktopWindowSupport.h"

#include "DesktopScreenshot.h"
#include "ListingDesktopSupport.h"
#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// The display the session's Xvfb makes.
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

std::string FramesFile() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/Window Frames.plist";
}

// A window of the title, shown and framed by the window manager.
XWindowGeometry FramedWindow(SInt32 pid, const std::string& title, std::string& id) {
    XWindowGeometry g;
    WaitUntil([&] {
        id = WindowTitled(pid, title);
        g = id.empty() ? XWindowGeometry() : ReadXGeometry(id);
        return g.framed;
    });
    return g;
}

struct Shown {
    XWindowGeometry main, transfers;
    std::string mainID, transfersID;
};

// Starts the program and opens its Transfers window from the Go menu.
Shown StartAndShowTransfers(Started& program, SInt32& pid) {
    program = Start({Program()});
    pid = WaitForProgram(60);
    Shown s;
    s.main = FramedWindow(pid, "untitled", s.mainID);
    if (s.mainID.empty() || !ChooseMenuItem(s.mainID, "alt+g", "Show Transfers"))
        return s;
    s.transfers = FramedWindow(pid, "Transfers", s.transfersID);
    return s;
}

bool OnScreen(const XWindowGeometry& g) {
    return g.x - g.left >= 0 && g.y - g.top >= 0 && g.x + g.width + g.right <= kScreenWidth &&
           g.y + g.height + g.bottom <= kScreenHeight;
}

TEST(WindowFramesDesktop, FramesComeBackAsTheyWereLeftOverFourStarts) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the Transfers window is opened through AT-SPI";
    FreshHome();
    std::filesystem::remove(FramesFile());

    Started program;
    SInt32 pid = 0;
    Shown first = StartAndShowTransfers(program, pid);
    ASSERT_EQ(pid, program.pid);
    ASSERT_FALSE(first.mainID.empty());
    ASSERT_FALSE(first.transfersID.empty()) << "the Transfers window did not open";
    // Its first place, in the corner, keeps its frame on the screen.
    EXPECT_TRUE(OnScreen(first.transfers)) << first.transfers.Text();
    // The user puts the windows where they want them: the Transfers window
    // down in the bottom left corner, its frame touching the screen's edges.
    int status = 0;
    Shell("xdotool windowsize " + first.mainID + " 820 520 windowmove " + first.mainID + " 260 110", status);
    const int transfersX = first.transfers.left,
              transfersY = kScreenHeight - first.transfers.bottom - first.transfers.height - 40;
    Shell("xdotool windowmove " + first.transfersID + " " + std::to_string(transfersX) + " " +
              std::to_string(transfersY),
          status);
    // Both frames are recorded once the moves have settled.
    ASSERT_TRUE(WaitUntil(
        [] {
            const std::string frames = vltest::ReadWholeFile(FramesFile());
            return frames.find("varnlodewindow") != std::string::npos &&
                   frames.find("transfers") != std::string::npos;
        },
        30))
        << vltest::ReadWholeFile(FramesFile());
    const XWindowGeometry main = ReadXGeometry(first.mainID), transfers = ReadXGeometry(first.transfersID);
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);

    for (int start = 1; start <= 4; start++) {
        Shown again = StartAndShowTransfers(program, pid);
        ASSERT_EQ(pid, program.pid);
        EXPECT_TRUE(again.main.SamePlace(main))
            << "start " << start << ": " << again.main.Text() << ", left at " << main.Text();
        EXPECT_TRUE(again.transfers.SamePlace(transfers))
            << "start " << start << ": " << again.transfers.Text() << ", left at " << transfers.Text();
        EXPECT_TRUE(OnScreen(again.main)) << again.main.Text();
        EXPECT_TRUE(OnScreen(again.transfers)) << again.transfers.Text();
        EXPECT_TRUE(StopProgram(pid));
        const Outcome ended = Finish(program, 60);
        EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    }
}

// What an empty window says to do (a first start lists nothing).
const char kEmptyWindowHint[] =
    "Nothing is open yet. To connect to a server, press Ctrl+L and type its address (such as "
    "ftp://ftp.example.com/), or choose File > New Connection… To open a folder on this computer, choose "
    "Go > Go to Folder… (Shift+Ctrl+G).";

TEST(WindowFramesDesktop, AFirstStartOpensOneWindowToWorkInAndAURLOnlyItsOwn) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window's texts are read through AT-SPI";
    FreshHome();
    std::filesystem::remove(FramesFile());
    Started program = Start({Program()});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    std::string id;
    const XWindowGeometry first = FramedWindow(pid, "untitled", id);
    ASSERT_FALSE(id.empty());
    // Three quarters of the screen, bars and all on it.
    EXPECT_GE(first.width, kScreenWidth * 3 / 4) << first.Text();
    EXPECT_GE(first.height, kScreenHeight * 3 / 4) << first.Text();
    EXPECT_TRUE(OnScreen(first)) << first.Text();
    EXPECT_EQ(Windows(pid).size(), 1u);
    // The empty window says how to begin.
    EXPECT_TRUE(FindNode("label", kEmptyWindowHint, 30).found) << "no hint in the empty window";
    SaveScreen("first-start-empty-window");
    const XWindowGeometry shown = ReadXGeometry(id);
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);

    // The next start brings the window back where the first one showed it.
    for (int start = 1; start <= 2; start++) {
        program = Start({Program()});
        pid = WaitForProgram(60);
        ASSERT_EQ(pid, program.pid);
        const XWindowGeometry again = FramedWindow(pid, "untitled", id);
        EXPECT_TRUE(again.SamePlace(shown))
            << "start " << start << ": " << again.Text() << ", first " << shown.Text();
        EXPECT_TRUE(StopProgram(pid));
        Finish(program, 60);
    }

    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    program = Start({Program(), "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/"});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    EXPECT_TRUE(FramedWindow(pid, "pub", id).framed) << "the URL's listing";
    // (The Transfers window may show the listing's request beside it.)
    EXPECT_EQ(WindowTitled(pid, "untitled"), "") << "an empty window beside the URL's";
    int hintStatus = 0;
    Read({"find", "label", kEmptyWindowHint}, hintStatus);
    EXPECT_EQ(hintStatus, 4) << "a listing shows no hint";
    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);
    server.Stop();
}

} // namespace
