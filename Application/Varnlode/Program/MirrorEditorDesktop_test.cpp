// The New Mirror editor as a desktop user meets it: the built Varnlode in
// the test's private home on an Xvfb display with openbox, against vsftpd.
// File > New Mirror… opens the editor; its fields are found by their labels
// through AT-SPI (pyatspi), as a screen reader finds them, and filled from
// the keyboard; the protocol and the direction are picked in their pop-ups
// with the mouse or the keyboard (the label's Alt mnemonic, then the arrow
// keys), the local folder in the file dialog or typed in its field. For
// each of the three directions the run does what the pop-up shows (what
// moved is looked at on both disks) and the bookmark added for it keeps
// that direction.
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "PopUpDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// argv[1] the mode, argv[2] the label (or name) of the accessible, argv[3]
// a text. "focus" gives the field or pop-up labelled so the keyboard;
// "where" prints its extents ("x y width height"), "name" its name (a
// pop-up's: its item shown); "press" presses the push button so named;
// "settext" puts argv[3] into the field as a screen reader's user enters
// text. Exit 4 while there is none.
const char kActor[] = R"(
import sys, pyatspi
mode, label = sys.argv[1], sys.argv[2]
entered = sys.argv[3] if len(sys.argv) > 3 else ""
def labelled(node):
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                return relation.getTarget(0).name
    except Exception:
        pass
    return node.name
def showing(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_ENABLED)
def find(node, depth):
    if node is None or depth > 40:
        return None
    try:
        role = node.getRoleName()
        if mode == "press" and role == "push button" and node.name == label and showing(node):
            return node
        if mode != "press" and role in ("text", "combo box") and labelled(node) == label and showing(node):
            return node
        for child in node:
            found = find(child, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None
def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return "%d %d %d %d" % (e.x, e.y, e.width, e.height)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    found = find(app, 0)
    if found is None:
        continue
    if mode == "focus":
        found.queryComponent().grabFocus()
    elif mode == "where":
        print(extents(found))
    elif mode == "name":
        print(found.name)
    elif mode == "settext":
        found.queryEditableText().setTextContents(entered)
    elif mode == "press":
        action = found.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
    sys.exit(0)
sys.exit(4)
)";

// Runs the actor until it finds what it is asked for (its output), at most
// the seconds given; "" when it never did; `noAtspi` when there is no reader.
std::string Act(const std::string& mode, const std::string& label, const std::string& item, bool& noAtspi,
                double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        const std::string out = RunAccessibleScript("mirror-editor-act", kActor, {mode, label, item}, status);
        noAtspi = status == 1 && out.find("No module named") != std::string::npos;
        if (status == 0)
            return out.empty() ? std::string("\n") : out;
        if (noAtspi)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < deadline);
    return "";
}

// Types into the field labelled so, given the keyboard first, in place of
// what it held (a new editor starts from the front window's last mirror).
bool TypeInto(const std::string& label, const std::string& text, bool& noAtspi) {
    if (Act("focus", label, "", noAtspi).empty())
        return false;
    return programtest::TypeInto(label, false, text);
}

// Names of the files in the folder (not below it), one a line, sorted.
std::string FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("._", 0) != 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

TEST(MirrorEditorDesktop, EachDirectionShownIsTheDirectionRunAndSaved) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string home = std::getenv("HOME");
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");

    const struct Case {
        const char* name;
        const char* item; // the pop-up's item
        bool mouse;       // picked with the mouse, else with the arrow keys
        const char* keys; // the arrow keys from "Both ways"
        const char* local;
        const char* server;
        const char* code; // the bookmark's
        // The local folder's path typed, else chosen in the dialog; typed
        // in the first editor, which has no folder of an earlier mirror.
        bool typed;
    } cases[] = {
        {"down", "Download from the server", false, "Down", "local.txt\nserver.txt\n", "server.txt\n", "fMD",
         true},
        {"up", "Upload to the server", true, "", "local.txt\n", "local.txt\nserver.txt\n", "fMU", false},
        // Down to the last direction and back up: the one shown last counts.
        {"both", "Both ways", false, "Down Down Up Up", "local.txt\nserver.txt\n", "local.txt\nserver.txt\n",
         "fMB", false},
    };
    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string window = Windows(pid).front();
    int status = 0;
    Shell("xdotool windowmove " + window + " 0 0 windowsize " + window + " 1270 790", status);
    bool noAtspi = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = home + "/mirror " + c.name, remote = server.root + "/pub/" + c.name;
        std::filesystem::remove_all(local);
        std::filesystem::create_directories(local);
        std::filesystem::create_directories(remote);
        std::filesystem::permissions(remote, std::filesystem::perms::all);
        vltest::WriteWholeFile(local + "/local.txt", "made here\n");
        vltest::WriteWholeFile(remote + "/server.txt", "made on the server\n");

        // File > New Mirror…, the menu opened from the keyboard and its
        // item chosen once the menu shows it.
        ASSERT_TRUE(ChooseMenuItem(window, "alt+f", "New Mirror…")) << "File > New Mirror… did not show";
        ASSERT_NE(Act("where", "Server:", "", noAtspi), "") << "no editor showed";
        if (noAtspi) {
            kill(pid, SIGKILL);
            Finish(program, 30);
            server.Stop();
            GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the editor was not read through AT-SPI";
        }
        if (Act("name", "Protocol:", "", noAtspi) != "FTP\n") {
            ASSERT_TRUE(PickPopUpItem("Protocol:", "FTP"));
        }
        // The form is built again for FTP: its fields are looked up anew.
        ASSERT_NE(Act("where", "Mirror:", "", noAtspi), "");
        if (c.mouse) {
            ASSERT_TRUE(PickPopUpItem("Mirror:", c.item));
        } else {
            // The label's Alt mnemonic gives the pop-up the keyboard; the
            // arrow keys wait for it to have them, or they would step the
            // pop-up that had them before (the protocol's).
            const std::vector<std::string> order = {"Both ways", "Download from the server",
                                                    "Upload to the server"};
            const auto mirrorHasKeys = [&] {
                const std::string focused = FocusedNode();
                return focused.rfind("combo box|", 0) == 0 &&
                       std::find(order.begin(), order.end(), focused.substr(10)) != order.end();
            };
            // A mnemonic the program read while the new form was still being
            // put together is lost: the user presses it again.
            const auto giveKeys = [&] {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    Shell("xdotool key --clearmodifiers alt+m", status);
                    if (WaitUntil(mirrorHasKeys, 10))
                        return true;
                }
                return false;
            };
            ASSERT_TRUE(giveKeys()) << "Alt+M left the keys at " << FocusedNode();
            for (std::istringstream keys(c.keys); keys;) {
                std::string key;
                if (keys >> key)
                    Shell("sleep 0.3; xdotool key " + key, status);
            }
            // A key the program read before the pop-up had the keyboard
            // (a loaded machine) is lost: the pop-up is stepped on towards
            // the item until it shows it, as a user watching it would.
            const auto at = [&](const std::string& name) {
                return std::find(order.begin(), order.end(), name) - order.begin();
            };
            for (int step = 0; step < 10; ++step) {
                std::string shown = Act("name", "Mirror:", "", noAtspi);
                if (!shown.empty() && shown.back() == '\n')
                    shown.pop_back();
                if (shown == c.item)
                    break;
                if (giveKeys())
                    Shell(std::string("xdotool key ") + (at(shown) < at(c.item) ? "Down" : "Up"), status);
            }
            ASSERT_EQ(Act("name", "Mirror:", "", noAtspi), std::string(c.item) + "\n");
            ASSERT_EQ(Act("name", "Protocol:", "", noAtspi), "FTP\n") << "a key stepped the protocol";
        }
        ASSERT_TRUE(TypeInto("Server:", "127.0.0.1", noAtspi));
        ASSERT_TRUE(TypeInto("Port:", std::to_string(server.port), noAtspi));
        ASSERT_TRUE(TypeInto("Path:", std::string("pub/") + c.name + "/", noAtspi));
        if (c.typed) {
            ASSERT_NE(Act("settext", "Local folder:", local, noAtspi), "");
        } else {
            ASSERT_NE(Act("press", "Choose…", "", noAtspi), "");
            const std::string dialog = WindowFound("--name 'Choose a Folder'", 30);
            ASSERT_FALSE(dialog.empty()) << "Choose… showed no file dialog";
            // The path is typed once the dialog's name field has the keys.
            ASSERT_TRUE(WaitUntil([] { return FocusedNode().rfind("text|", 0) == 0; }, 30))
                << "the file dialog's name field never had the keys; they are at " << FocusedNode();
            Shell("xdotool type --delay 15 " + vltest::ShellQuoted(local), status);
            // The dialog's own button (Return would first take the completion
            // the name field offers). The choice has landed once the
            // editor's field shows the folder; a press the completion's list
            // took while it closed is made again.
            ASSERT_NE(Act("press", "Choose", "", noAtspi), "");
            EXPECT_TRUE(WaitUntil(
                [&] {
                    if (programtest::Act("text", "text", "Local folder:", false, 5)
                            .find("mirror " + std::string(c.name)) != std::string::npos)
                        return true;
                    Act("press", "Choose", "", noAtspi, 1);
                    return false;
                },
                60))
                << "the editor's local folder is not " << local;
        }
        SaveScreen(std::string("mirror-editor-desktop-") + c.name);
        ASSERT_NE(Act("press", "Mirror", "", noAtspi), "") << "the Mirror button was not enabled";
        // The editor asks whether to keep a bookmark of the mirror.
        ASSERT_NE(Act("press", "Add Bookmark", "", noAtspi), "") << "no bookmark question";

        // The run has ended once its report (the window shows it) says so.
        const std::string report = std::string(c.name) + " Mirror Report";
        EXPECT_TRUE(Eventually(
            [&] {
                for (const Row& row : ReadRows(report, noAtspi))
                    if (row.name.rfind("Mirror complete", 0) == 0)
                        return std::string("ran");
                return std::string();
            },
            "ran", 60))
            << Transcript();
        EXPECT_EQ(FilesIn(local), c.local);
        EXPECT_EQ(FilesIn(remote), c.server);
    }
    SaveScreen("mirror-editor-desktop-report");
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    // The bookmarks keep the directions, in the order they were added.
    const std::string bookmarks =
        vltest::ReadWholeFile(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode/Bookmarks.plist");
    std::string codes;
    for (size_t at = bookmarks.find("<string>fM"); at != std::string::npos;
         at = bookmarks.find("<string>fM", at + 1))
        codes += bookmarks.substr(at + 8, 3) + " ";
    EXPECT_EQ(codes, "fMD fMU fMB ") << bookmarks;
    server.Stop();
}

} // namespace
