// The keyboard in a listing as a desktop user meets it: the built Varnlode
// in the test's private home on an Xvfb display with openbox lists a local
// folder. Tab and Shift+Tab go round the window's parts (sidebar, Back and
// Forward, the other toolbar items, the address field, the list) and never
// stay in the list; a screen reader hears the list by the folder's name;
// typed letters select a name; Ctrl+Tab goes to the next tab. Return opens
// the selected folder and F2 renames, unless the user chose Return to
// rename. Keys go through xdotool, what the window shows is read through
// AT-SPI (pyatspi). A bare word typed in the address field is an item of
// the home folder, or the window says it is no address.
#include "DesktopAlerts.h"
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// A folder of the test's own: two files and a folder with a file in it.
std::string MakeFolder() {
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/keys";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/gamma");
    for (const char* name : {"alpha.txt", "beta.txt", "gamma/inner.txt"})
        vltest::WriteWholeFile(folder + "/" + name, name);
    return folder;
}

struct Listing {
    Started program;
    SInt32 pid = 0;
    std::string window;
};

// Starts the program; its first window is untitled.
Listing StartProgram() {
    Listing l;
    l.program = Start({Program()});
    l.pid = WaitForProgram(60);
    WaitUntil([&] { return !(l.window = WindowTitled(l.pid, "untitled")).empty(); }, 60);
    return l;
}

// Puts the text in the window's address field and presses Return.
void EnterAddress(const Listing& l, const std::string& text) {
    EXPECT_TRUE(programtest::EnterAddress(l.window, text)) << "the address field does not hold " << text;
}

// Starts the program and lists the folder from its address field.
Listing StartListing(const std::string& folder) {
    Listing l = StartProgram();
    EnterAddress(l, "file://" + folder + "/");
    FindNode("table cell", "gamma");
    return l;
}

void Stop(Listing& l) {
    EXPECT_TRUE(StopProgram(l.pid));
    const Outcome ended = Finish(l.program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

void Key(const std::string& keys) {
    int status = 0;
    Shell("xdotool key --clearmodifiers " + keys, status);
}

// The kind of part that has the focus: the list, the sidebar, or the node.
std::string Part(const std::string& focused) {
    if (focused.rfind("table cell|", 0) == 0 || focused.rfind("table|", 0) == 0)
        return "list";
    if (focused.rfind("table row|", 0) == 0)
        return "sidebar";
    return focused;
}

// The parts Tab (or Shift+Tab) reaches from the list until it comes back
// to it, at most a round of `limit` presses; the last is "list" when it
// came back.
std::vector<std::string> Round(const std::string& key, int limit = 12) {
    std::vector<std::string> parts;
    for (int i = 0; i < limit; i++) {
        const std::string before = FocusedNode();
        Key(key);
        std::string now;
        WaitUntil([&] { return (now = FocusedNode()) != before; }, 5);
        parts.push_back(Part(now));
        if (parts.back() == "list")
            break;
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts)
        all += p + "; ";
    return all;
}

TEST(ListingKeysDesktop, TabGoesRoundTheWindowsPartsAndLettersAndArrowsStayInTheList) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the focus is read through AT-SPI";
    FreshHome();
    const std::string folder = MakeFolder();
    Listing l = StartListing(folder);
    ASSERT_FALSE(l.window.empty());
    // The list's table is named after the folder it lists.
    EXPECT_TRUE(FindNode("table", "keys").found) << "the table has no name";

    ASSERT_TRUE(ClickNode("table cell", "alpha.txt"));
    ASSERT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|alpha.txt"; }));
    for (const char* key : {"Tab", "shift+Tab"}) {
        SCOPED_TRACE(key);
        const std::vector<std::string> round = Round(key);
        ASSERT_FALSE(round.empty());
        EXPECT_NE(round.front(), "list") << "the key stayed in the list";
        EXPECT_EQ(round.back(), "list") << "the round does not come back: " << Joined(round);
        const std::set<std::string> reached(round.begin(), round.end());
        for (const char* part : {"sidebar", "text|Address", "push button|Reload"})
            EXPECT_EQ(reached.count(part), 1u) << part << " not reached: " << Joined(round);
        EXPECT_TRUE(reached.count("push button|Back") + reached.count("push button|Forward") == 1)
            << "Back and Forward are one stop: " << Joined(round);
    }
    // Letters and arrows move within the list.
    ASSERT_TRUE(ClickNode("table cell", "alpha.txt"));
    int status = 0;
    Shell("xdotool type --delay 60 be", status);
    EXPECT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|beta.txt"; })) << FocusedNode();
    Key("Down");
    EXPECT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|gamma"; })) << FocusedNode();

    // Ctrl+Tab goes to the next tab, from the list too.
    Key("ctrl+t");
    ASSERT_TRUE(WaitUntil([&] { return WindowTitled(l.pid, "keys").empty(); })) << "no new tab";
    Key("ctrl+Tab");
    EXPECT_TRUE(WaitUntil([&] { return !WindowTitled(l.pid, "keys").empty(); })) << "Ctrl+Tab";
    ASSERT_TRUE(ClickNode("table cell", "alpha.txt"));
    Key("ctrl+Tab");
    EXPECT_TRUE(WaitUntil([&] { return WindowTitled(l.pid, "keys").empty(); })) << "Ctrl+Tab in the list";
    Stop(l);
}

// A name with a blank in it, typed in a listing of any view, selects that
// name: the blank typed within the name continues it instead of opening the
// preview, and a blank typed after a pause opens the preview again.
TEST(ListingKeysDesktop, ABlankTypedWithinANameContinuesItInEveryView) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the focus is read through AT-SPI";
    struct View {
        const char* name;
        const char* key; // View > As ...
    } views[] = {{"list", "ctrl+2"}, {"columns", "ctrl+3"}, {"icons", "ctrl+1"}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        FreshHome();
        const std::string folder = MakeFolder();
        for (const char* name : {"Report 0.pdf", "Report 42.pdf", "Report 7.pdf"})
            vltest::WriteWholeFile(folder + "/" + name, name);
        Listing l = StartListing(folder);
        ASSERT_FALSE(l.window.empty());
        ASSERT_TRUE(ClickNode("table cell", "alpha.txt"));
        ASSERT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|alpha.txt"; }));
        Key(v.key);
        // The preview is a window of its own.
        const size_t windows = Windows(l.pid).size();
        int status = 0;
        Shell("xdotool type --delay 40 'Report 42'", status);
        if (std::string(v.name) == "list") {
            EXPECT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|Report 42.pdf"; }))
                << FocusedNode();
        }
        // A preview the blank opened would show within this time.
        EXPECT_FALSE(WindowsBecome(l.pid, windows + 1, 3)) << "the blank opened the preview";
        // After the type-select pause (a second) the blank is the preview's
        // key again: the keys reach the view.
        Shell("sleep 1.3", status);
        Key("space");
        EXPECT_TRUE(WindowsBecome(l.pid, windows + 1)) << "the blank no longer previews";
        Stop(l);
    }
}

// A word typed in the address field is no server's name: an item of the
// home folder of that name is listed, and a word that names nothing gets a
// sentence in the window instead of a login to a host of that name.
TEST(ListingKeysDesktop, ABareWordInTheAddressFieldIsAHomeItemOrNoAddress) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window is read through AT-SPI";
    FreshHome();
    const std::string home = std::getenv("HOME");
    std::filesystem::remove_all(home + "/Stuff");
    std::filesystem::create_directories(home + "/Stuff");
    vltest::WriteWholeFile(home + "/Stuff/inside.txt", "inside");
    Listing l = StartProgram();
    KillAtEnd guard{l.program, l.pid};
    ASSERT_FALSE(l.window.empty());
    EnterAddress(l, "Do");
    bool noAtspi = false;
    const std::string alert = AlertBecomes("is no address", noAtspi);
    EXPECT_NE(alert.find("“Do” is no address."), std::string::npos) << alert;
    SaveScreen("address-field-no-address");
    ReadAlert(noAtspi, "OK");
    EXPECT_TRUE(WaitUntil([&] { return AlertBecomes("", noAtspi, 0.5).empty(); })) << "the alert stays";

    EnterAddress(l, "Stuff");
    EXPECT_TRUE(FindNode("table cell", "inside.txt").found) << "the home folder's item is not listed";
    Stop(l);
}

// A password typed in an address serves the commands that follow in the
// same run (here Ctrl+Up to the enclosing folder and a reload), keyring or
// none: nothing asks for it again.
TEST(ListingKeysDesktop, APasswordTypedInTheAddressServesTheCommandsThatFollow) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the window is read through AT-SPI";
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kPureFtpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Ends {
        ftptest::LiveFTPServer& server;
        ~Ends() { server.Stop(); }
    } ends{server};
    std::filesystem::create_directories(server.root + "/pub/sub");
    vltest::WriteWholeFile(server.root + "/pub/sub/inner.txt", "inner");
    int status = 0;
    Shell("chown -R 65534:65534 " + vltest::ShellQuoted(server.root), status);
    FreshHome();
    Listing l = StartProgram();
    KillAtEnd guard{l.program, l.pid};
    ASSERT_FALSE(l.window.empty());
    const std::string url = "ftp://" + server.user + ":" + server.password +
                            "@127.0.0.1:" + std::to_string(server.port) + "/pub/sub/";
    EnterAddress(l, url);
    ASSERT_TRUE(FindNode("table cell", "inner.txt", 60).found) << "the folder was not listed";
    ASSERT_TRUE(ClickNode("table cell", "inner.txt"));
    Key("ctrl+Up");
    EXPECT_TRUE(FindNode("table cell", "sub", 60).found) << "the enclosing folder was not listed";
    EXPECT_TRUE(WindowTitled(l.pid, "Password").empty()) << "Ctrl+Up asked for the password again";
    Key("ctrl+r");
    EXPECT_TRUE(FindNode("table cell", "sub", 60).found);
    EXPECT_TRUE(WindowTitled(l.pid, "Password").empty()) << "the reload asked for the password again";
    Stop(l);
}

// Whether a rename field has the keys: a word typed and selected there
// becomes the desktop's primary selection (the list itself takes letters as
// a search and selects items, not text). The field is left with Escape.
// The word waits for the field to have the keys: on a busy machine it may
// open well after the key that asks for it, and letters typed before would
// search the list instead.
bool RenameFieldOpen() {
    static int serial = 0;
    const std::string word = "renamed" + std::to_string(++serial);
    if (!WaitUntil(NameEditorHasTheKeys, 30)) {
        ADD_FAILURE() << "no field took the keys; they are at " << FocusedNode();
        return false;
    }
    int status = 0;
    Shell("xdotool type --delay 30 " + word + "; xdotool key --clearmodifiers ctrl+a", status);
    const bool open =
        WaitUntil([&] { return Shell("xclip -selection primary -o 2>/dev/null", status) == word; }, 3);
    Key("Escape");
    return open;
}

TEST(ListingKeysDesktop, ReturnOpensAndF2RenamesUnlessTheUserChoseReturnToRename) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (!HasAtspiReader())
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the list is read through AT-SPI";
    struct Case {
        const char* preferences; // the stored choice; empty for the program's default
        bool returnOpens;
    } cases[] = {
        {"", true},
        {"<key>DataBrowserReturnKeyOpens</key><false/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returnOpens ? "Return opens" : "Return renames");
        FreshHome(c.preferences);
        const std::string folder = MakeFolder();
        Listing l = StartListing(folder);
        ASSERT_FALSE(l.window.empty());
        ASSERT_TRUE(ClickNode("table cell", "gamma"));
        ASSERT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|gamma"; }));
        if (c.returnOpens) {
            Key("F2");
            EXPECT_TRUE(RenameFieldOpen()) << "F2 renames";
            ASSERT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|gamma"; }));
            Key("Return");
            EXPECT_TRUE(WaitUntil([&] { return !WindowTitled(l.pid, "gamma").empty(); })) << "Return opens";
            EXPECT_TRUE(FindNode("table cell", "inner.txt").found);
        } else {
            Key("Return");
            EXPECT_TRUE(RenameFieldOpen()) << "Return renames";
            EXPECT_FALSE(WindowTitled(l.pid, "keys").empty());
        }
        Stop(l);
    }
}

} // namespace
