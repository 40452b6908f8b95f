// The preferences window as a desktop user meets it: the built Varnlode in
// the test's private home on an Xvfb display. Ctrl+, opens the window; its
// toolbar items, check boxes, pop-ups and buttons are found through AT-SPI
// (pyatspi) as a screen reader finds them and used with xdotool's clicks and
// keys. A setting changed on each pane is read back the same way after the
// program quits and starts again, and from the stored preference file; a few
// show what they change in the program. Ticking a scheme on the General
// pane is what makes the program the desktop's handler of it, as xdg-mime
// answers; and every control of every pane has a name a screen reader reads.
// The screen reader's looks run in the test program's one python3
// (AccessibleScripts.h), and every step waits for what it caused, never for
// a fixed time.
#include "AccessibleInput.h"
#include "DesktopScreenshot.h"
#include "PopUpDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// What a screen reader finds in the program, by command (ROLE may list
// several roles, split by commas; "*" is any):
//   find ROLE NAME   "x y width height" of the first showing such node
//                    (NAME: its name, or its label's; empty: any)
//   item ROLE NAME ITEM  the box of the pop-up's item of that name
//   press ROLE NAME  its first action
//   value ROLE NAME  a check box's "on" or "off"; a pop-up's chosen item
//                    (its name: its label names it); other nodes' text
//   frames           the names of the program's showing windows
//   unnamed [TITLE]  "role|name" of every showing control of the
//                    preferences window (or the window of that title) a
//                    screen reader cannot name: no name nor label (a
//                    pop-up: no label)
//   everything [TITLE]  "role|name" of every showing node of that window
// Exit 4 when nothing matches, 3 when the program is not on the bus.
const char kScreenReader[] = R"(
import sys, pyatspi
command = sys.argv[1]
roles = sys.argv[2].split(",") if len(sys.argv) > 2 else ["*"]
wanted = sys.argv[3] if len(sys.argv) > 3 else ""
CONTROLS = ("push button", "toggle button", "check box", "radio button", "combo box", "text",
            "password text", "spin button", "list", "list box", "table", "tree table", "tree", "entry")
def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)
def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return ""
def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""
def value_of(node):
    role = node.getRoleName()
    if role in ("check box", "radio button", "toggle button"):
        return "on" if node.getState().contains(pyatspi.STATE_CHECKED) else "off"
    if role == "combo box":
        return node.name
    return text_of(node)
def walk(node, depth, out):
    if node is None or depth > 30:
        return
    out.append(node)
    for child in node:
        walk(child, depth + 1, out)
# The showing nodes under the node, in order, a hidden part skipped whole
# (nothing in it shows): every node asked for costs the program a round
# trip on the bus, and a busy one answers slowly.
def shown(node, depth=0):
    if node is None or depth > 30 or (depth > 0 and not showing(node)):
        return
    yield node
    for child in node:
        yield from shown(child, depth + 1)
apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "Varnlode"]
if not apps:
    sys.exit(3)
frames = [f for a in apps for f in a if f is not None and showing(f)]
# The active window first: most looks are for the window that has the keys,
# and a look ends at its first match.
frames.sort(key=lambda f: not f.getState().contains(pyatspi.STATE_ACTIVE))
if command == "frames":
    print("\n".join(f.name for f in frames))
    sys.exit(0)
if command in ("unnamed", "everything"):
    window = sys.argv[2] if len(sys.argv) > 2 else "Preferences"
    nodes = [n for f in frames if f.name.startswith(window) for n in shown(f)]
    if command == "everything":
        print("\n".join(n.getRoleName() + "|" + n.name for n in nodes))
        sys.exit(0)
    for n in nodes:
        if n.getRoleName() not in CONTROLS:
            continue
        # A pop-up's name is the item it shows: its label names it.
        named = label_of(n).strip() if n.getRoleName() == "combo box" else n.name.strip() or label_of(n).strip()
        if not named:
            print(n.getRoleName() + "|" + n.name)
    sys.exit(0)
# The first match ends the look.
found = next(([n] for f in frames for n in shown(f) if ("*" in roles or n.getRoleName() in roles)
              and (wanted == "" or n.name == wanted or label_of(n) == wanted)), [])
if not found:
    sys.exit(4)
if command == "item":
    rows = []
    walk(found[0], 0, rows)
    found = [r for r in rows if r.getRoleName() in ("list item", "menu item") and r.name == sys.argv[4]]
    if not found:
        sys.exit(4)
if command in ("find", "item"):
    e = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print("%d %d %d %d" % (e.x, e.y, e.width, e.height))
elif command == "value":
    print(value_of(found[0]))
else:
    found[0].queryAction().doAction(0)
sys.exit(0)
)";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

// The running program, whose windows the pop-ups' lists are among.
SInt32 gProgram = 0;

// The screen reader's answer (its standard output, then its errors), run
// in the test program's one python3.
std::string Reader(const std::vector<std::string>& arguments, int& status) {
    return RunAccessibleScript("preferences-reader", kScreenReader, arguments, status);
}

// Checks `done` every fifth of a second until it answers true or the limit
// passes: each look is a walk through the program over the bus, which a
// tighter loop would only make busier.
bool Within(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The node's box on the screen, waited for up to the limit.
Box Find(const std::string& roles, const std::string& name, double seconds = 30) {
    Box box;
    Within(
        [&] {
            int status = 0;
            std::istringstream out(Reader({"find", roles, name}, status));
            box.found = status == 0 && (out >> box.x >> box.y >> box.width >> box.height) && box.width > 0;
            return box.found;
        },
        seconds);
    return box;
}

bool Press(const std::string& roles, const std::string& name, double seconds = 30) {
    return Within(
        [&] {
            int status = 0;
            Reader({"press", roles, name}, status);
            return status == 0;
        },
        seconds);
}

std::string Value(const std::string& roles, const std::string& name) {
    int status = 0;
    std::string out = Reader({"value", roles, name}, status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return status == 0 ? out : "(not found: " + out + ")";
}

// Whether the node's value becomes `wanted` within the limit (a click is
// taken in when the program gets to it).
bool ValueBecomes(const std::string& roles, const std::string& name, const std::string& wanted,
                  double seconds = 15) {
    return Within([&] { return Value(roles, name) == wanted; }, seconds);
}

// The preferences window (or the window of that title) as a screen reader
// reads it, for a failure's message.
std::string Everything(const std::string& title = "Preferences") {
    int status = 0;
    return Reader({"everything", title}, status);
}

std::string Frames() {
    int status = 0;
    return Reader({"frames"}, status);
}

bool FrameShows(const std::string& title, double seconds = 30) {
    return Within([&] { return Frames().find(title + "\n") != std::string::npos; }, seconds);
}

bool FrameGone(const std::string& title, double seconds = 30) {
    return Within([&] { return Frames().find(title) == std::string::npos; }, seconds);
}

// A click at the box's middle; what it does is waited for by the caller.
void Click(const Box& box) {
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
              std::to_string(box.y + box.height / 2) + " click 1",
          status);
}

void Keys(const std::string& keys) {
    int status = 0;
    Shell("xdotool key --clearmodifiers " + keys, status);
}

// The value the stored preference file holds for the key, as Python writes
// it (None when the key is absent); a dictionary of hosts answers its
// DEFAULT entry.
std::string Stored(const std::string& key, bool hostDefault = true) {
    const std::string file =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode/com.tamvoro.varnlode.plist";
    int status = 0;
    std::string out =
        Shell("/usr/bin/python3 -c 'import plistlib, sys\n"
              "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
              "v = d.get(sys.argv[2])\n"
              "print(repr(v.get(\"DEFAULT\") if isinstance(v, dict) and sys.argv[3] == \"1\" else v))' " +
                  vltest::ShellQuoted(file) + " " + vltest::ShellQuoted(key) + (hostDefault ? " 1" : " 0") +
                  " 2>&1",
              status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Starts the program with the arguments and waits for its first window,
// which gets the keys.
SInt32 Launch(Started& program, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {Program()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    program = Start(command);
    const SInt32 pid = gProgram = WaitForProgram(60);
    EXPECT_EQ(pid, program.pid);
    EXPECT_TRUE(Within([&] { return !Windows(pid).empty(); }, 60)) << "the program showed no window";
    int status = 0;
    if (!Windows(pid).empty())
        Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null", status);
    return pid;
}

// Ctrl+Q, waited for; the program is stopped should it not end.
void Quit(SInt32 pid, Started& program) {
    Keys("ctrl+q");
    if (!WaitForEnd(pid, 30))
        StopProgram(pid);
    const Outcome ended = Finish(program, 30);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("runtime error"), std::string::npos) << ended.err;
}

// Ctrl+, opens the window on its first pane.
bool OpenPreferences() {
    Keys("ctrl+comma");
    return FrameShows("Preferences - General");
}

// The keys go to the preferences window (an alert that closed may have
// left another window active).
void ActivatePreferences() {
    int status = 0;
    Shell("xdotool search --name '^Preferences - ' windowactivate --sync 2>/dev/null", status);
}

// A click on the pane's toolbar item shows the pane.
bool ShowPane(const std::string& pane) {
    const Box item = Find("push button,toggle button,check box", pane, 30);
    if (!item.found)
        return false;
    Click(item);
    return FrameShows("Preferences - " + pane, 30);
}

// A click opens the pop-up's list; a click on the item chooses it, each
// step waited for until it shows.
testing::AssertionResult Choose(const std::string& popup, const std::string& item) {
    return PickPopUpItem(popup, item);
}

bool NeedsSkip(std::string& why) {
    if (!gInSession || !vltest::InDesktopSession()) {
        why = "no desktop session: " + vltest::MissingDesktopTools();
        return true;
    }
    int status = 0;
    Shell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null", status);
    if (status != 0) {
        why = "no pyatspi for /usr/bin/python3: the window cannot be read through AT-SPI";
        return true;
    }
    return false;
}

// A first launch: no preferences, rules or tool link of an earlier run.
void FreshHome() {
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("HOME")) + "/.local/bin");
}

// One setting per pane, changed with a click on its check box or by
// choosing an item of its pop-up, and read back as the control shows it.
// The Permissions and Advanced panes change through a sheet and a button:
// the test does those after the table.
struct Setting {
    const char* pane;
    const char* role; // "check box" or "combo box"
    const char* control;
    const char* choice; // the pop-up's item; a check box is ticked
    const char* key;
    const char* stored; // the value the preference file holds, as Python writes it
};
// clang-format off
const Setting kSettings[] = {
    {"General", "combo box", "New windows open with:", "The bookmarks",
     "NewWindowsOpenWith", "'com.tamvoro.varnlode.bookmarks'"},
    {"Listings", "check box", "Ask FTP servers for hidden files too (LIST -a)", nullptr,
     "SendLISTDashA", "True"},
    {"Tabs", "check box", "Always show the tab bar", nullptr, "AlwaysShowTabs", "True"},
    {"Transfers", "combo box", "Downloaded file exists:", "Skip it", "OverwriteDownloadFile", "2"},
    {"Mirroring", "check box", "Mirroring deletes items that are gone from the source", nullptr,
     "MirrorDeleteFiles", "True"},
    {"Translation", "combo box", "SFTP text line endings:", "Windows (CR LF)", "RemoteSFTPLineEndings", "3"},
    {"Security", "combo box", "FTP over TLS:", "Always (refuse servers without it)", "FTPUsesTLS", "3"},
    {"Helpers", "combo box", "External editor:", "Mousepad", "DefaultEditor", "'org.xfce.mousepad'"},
};
// clang-format on

std::string Shown(const Setting& s) {
    return s.choice != nullptr ? s.choice : "on";
}

TEST(PreferencesDesktop, ASettingChangedOnEachPaneIsKeptAcrossARestart) {
    std::string why;
    if (NeedsSkip(why))
        GTEST_SKIP() << why;
    ftptest::LiveFTPServer ftp;
    const std::string ftpDown = ftp.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (ftpDown.empty())
        vltest::WriteWholeFile(ftp.root + "/pub/.hidden", "hidden\n");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/";
    FreshHome();
    // An editor the desktop has, for the Helpers pane to offer.
    const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    std::filesystem::create_directories(applications);
    vltest::WriteWholeFile(applications + "/org.xfce.mousepad.desktop",
                           "[Desktop Entry]\nType=Application\nName=Mousepad\nExec=true %F\n"
                           "MimeType=text/plain;\n");

    Started program;
    SInt32 pid = Launch(program);
    KillAtEnd guard{program, pid};
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenPreferences()) << Frames();

    // The main window's list, below where a tab bar shows.
    const Box listBefore = Find("table,tree table,tree", "", 30);
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(std::string(s.pane) + ": " + s.control);
        ASSERT_TRUE(ShowPane(s.pane)) << Frames();
        if (s.choice != nullptr) {
            EXPECT_TRUE(Choose(s.control, s.choice)) << Value(s.role, s.control);
        } else {
            ASSERT_EQ(Value(s.role, s.control), "off");
            const Box box = Find(s.role, s.control, 30);
            ASSERT_TRUE(box.found);
            Click(box);
            EXPECT_TRUE(ValueBecomes(s.role, s.control, "on")) << Value(s.role, s.control);
        }
        // Turning LIST -a on warns about servers that do not understand it.
        if (std::string(s.key) == "SendLISTDashA") {
            EXPECT_TRUE(Find("label", "Some FTP servers do not understand “LIST -a”.", 30).found) << Frames();
            SaveScreen("preferences-desktop-list-a");
            EXPECT_TRUE(Press("push button", "OK"));
        }
        if (std::string(s.key) == "AlwaysShowTabs") {
            // The open window shows its tab bar at once: its list moves
            // down to make room.
            EXPECT_TRUE(listBefore.found);
            EXPECT_TRUE(
                Within([&] { return Find("table,tree table,tree", "", 0).y > listBefore.y + 10; }, 30))
                << listBefore.y << " " << Find("table,tree table,tree", "", 1).y;
            SaveScreen("preferences-desktop-tabs-on");
            // The gestures are named by the keys of the keyboard.
            const std::string pane = Everything();
            EXPECT_NE(pane.find("label|Ctrl+double-click:"), std::string::npos) << pane;
            EXPECT_EQ(pane.find("Command-"), std::string::npos) << pane;
        }
    }

    // Permissions: a rule added through the sheet.
    ASSERT_TRUE(ShowPane("Permissions"));
    const Box add = Find("push button", "Add…", 30);
    ASSERT_TRUE(add.found) << Everything();
    Click(add);
    ASSERT_TRUE(Find("text", "Server:", 30).found) << Frames();
    EXPECT_TRUE(TypeInto("Server:", false, "files.example.org")) << "the server field";
    EXPECT_TRUE(TypeInto("Folder:", false, "/www")) << "the folder field";
    SaveScreen("preferences-desktop-permissions-sheet");
    const Box ok = Find("push button", "OK", 30);
    ASSERT_TRUE(ok.found);
    Click(ok);
    EXPECT_TRUE(Find("table cell", "ftp://files.example.org/www", 30).found) << "the list shows the rule";

    // Advanced: the tool installed for the user.
    ASSERT_TRUE(ShowPane("Advanced"));
    const Box install = Find("push button", "Install for Me", 30);
    ASSERT_TRUE(install.found) << Everything();
    Click(install);
    EXPECT_TRUE(Find("label", "varnlode-tool is installed.", 30).found) << Frames();
    EXPECT_TRUE(Press("push button", "OK"));

    // Closed, quit, started again: every pane shows what was chosen.
    ActivatePreferences();
    Keys("ctrl+w");
    EXPECT_TRUE(FrameGone("Preferences")) << Frames();
    Quit(pid, program);

    for (const Setting& s : kSettings)
        EXPECT_EQ(Stored(s.key), s.stored) << s.key;
    const std::string rules = Stored("UploadPermissions", false);
    EXPECT_NE(rules.find("files.example.org"), std::string::npos) << rules;
    const std::string link = std::string(std::getenv("HOME")) + "/.local/bin/varnlode-tool";
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // Started again with the server's folder to list.
    pid = Launch(program, ftpDown.empty() ? std::vector<std::string>{url} : std::vector<std::string>{});
    ASSERT_GT(pid, 0);
    // Listings ask the server for hidden names too.
    if (ftpDown.empty()) {
        EXPECT_TRUE(Eventually([&] { return ftp.ProtocolLog(); }, "LIST -a")) << ftp.ProtocolLog();
        EXPECT_TRUE(Find("table cell", ".hidden", 30).found) << "the listing shows the hidden file";
    }
    ASSERT_TRUE(OpenPreferences()) << Frames();
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(std::string(s.pane) + ": " + s.control);
        ASSERT_TRUE(ShowPane(s.pane)) << Frames();
        EXPECT_EQ(Value(s.role, s.control), Shown(s));
    }
    ASSERT_TRUE(ShowPane("Permissions"));
    EXPECT_TRUE(Find("table cell", "ftp://files.example.org/www", 30).found);
    ASSERT_TRUE(ShowPane("Advanced"));
    EXPECT_NE(Everything().find("label|varnlode-tool is installed for you in ~/.local/bin."),
              std::string::npos)
        << Everything();
    ActivatePreferences();
    Keys("ctrl+w");
    // A new window opens with the bookmarks.
    Keys("ctrl+n");
    EXPECT_TRUE(FrameShows("Bookmarks", 20)) << Frames();
    Quit(pid, program);
    ftp.Stop();
    std::filesystem::remove(applications + "/org.xfce.mousepad.desktop");
}

// The schemes ticked on the General pane become the program's at the
// desktop, and nothing else does: opening the pane changes no handler;
// ticking sftp makes the program's desktop entry the one xdg-mime answers
// for sftp, and ftp keeps the other program the user had chosen.
TEST(PreferencesDesktop, OnlyTickingASchemeMakesTheProgramItsHandler) {
    std::string why;
    if (NeedsSkip(why))
        GTEST_SKIP() << why;
    // Folders of the desktop's own, without a blank: xdg-mime splits its
    // folder lists at blanks, and the test's home has one.
    const std::string desktop = vltest::MakeServedFolder("vl-prefs-xdg");
    ASSERT_FALSE(desktop.empty());
    const std::string ownConfig = std::getenv("XDG_CONFIG_HOME"), ownData = std::getenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", (desktop + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (desktop + "/share").c_str(), 1);
    const std::string applications = desktop + "/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(desktop + "/config");
    std::filesystem::copy_file(std::string(std::getenv("VARNLODE_SOURCE_DIR")) +
                                   "/Application/Varnlode/desktop/varnlode.desktop",
                               applications + "/varnlode.desktop");
    vltest::WriteWholeFile(applications + "/otherclient.desktop",
                           "[Desktop Entry]\nType=Application\nName=Other Client\nExec=true %u\n"
                           "MimeType=x-scheme-handler/ftp;x-scheme-handler/sftp;\n");
    // xdg-mime answers an entry only when its program is on PATH, as an
    // installed program is.
    const std::string ownPath = std::getenv("PATH");
    setenv("PATH", (Program().substr(0, Program().rfind('/')) + ":" + ownPath).c_str(), 1);
    int status = 0;
    Shell("xdg-mime default otherclient.desktop x-scheme-handler/ftp x-scheme-handler/sftp", status);
    ASSERT_EQ(status, 0);
    auto handler = [](const std::string& scheme) {
        int ignored = 0;
        std::string answer = Shell("xdg-mime query default x-scheme-handler/" + scheme + " 2>&1", ignored);
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    };
    const std::vector<std::string> schemes = {"ftp", "sftp", "scp", "webdav", "s3"};
    std::vector<std::string> before;
    for (const std::string& scheme : schemes)
        before.push_back(handler(scheme));
    ASSERT_EQ(before[0], "otherclient.desktop");
    ASSERT_EQ(before[1], "otherclient.desktop");
    ASSERT_EQ(before[2], "") << "no program for scp";

    Started program;
    const SInt32 pid = Launch(program);
    KillAtEnd guard{program, pid};
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenPreferences()) << Frames();
    for (size_t i = 0; i < schemes.size(); i++)
        EXPECT_EQ(handler(schemes[i]), before[i]) << "opening the pane changes no handler: " << schemes[i];
    EXPECT_EQ(Value("check box", "sftp"), "off");
    EXPECT_EQ(Value("check box", "ftp"), "off");
    const Box sftp = Find("check box", "sftp", 30);
    ASSERT_TRUE(sftp.found);
    Click(sftp);
    EXPECT_TRUE(Within([&] { return handler("sftp") == "varnlode.desktop"; }, 20)) << handler("sftp");
    EXPECT_TRUE(ValueBecomes("check box", "sftp", "on"));
    EXPECT_EQ(Value("check box", "ftp"), "off");
    for (size_t i = 0; i < schemes.size(); i++)
        if (schemes[i] != "sftp") {
            EXPECT_EQ(handler(schemes[i]), before[i]) << schemes[i] << " stays as it was";
        }
    SaveScreen("preferences-desktop-general-sftp");
    Quit(pid, program);
    setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
    setenv("XDG_DATA_HOME", ownData.c_str(), 1);
    setenv("PATH", ownPath.c_str(), 1);
    vltest::RemoveTree(desktop);
}

// A screen reader names every control of every pane: its buttons, check
// boxes, pop-ups, fields and lists, and the toolbar's items.
TEST(PreferencesDesktop, EveryControlOfEveryPaneHasAName) {
    std::string why;
    if (NeedsSkip(why))
        GTEST_SKIP() << why;
    FreshHome();
    Started program;
    const SInt32 pid = Launch(program);
    KillAtEnd guard{program, pid};
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(OpenPreferences()) << Frames();
    for (const char* pane : {"General", "Listings", "Tabs", "Transfers", "Mirroring", "Translation",
                             "Security", "Helpers", "Permissions", "Advanced"}) {
        ASSERT_TRUE(ShowPane(pane)) << Everything();
        int status = 0;
        const std::string unnamed = Reader({"unnamed"}, status);
        EXPECT_EQ(status, 0) << unnamed;
        EXPECT_EQ(unnamed, "") << pane << " has controls a screen reader cannot name";
        SaveScreen(std::string("preferences-desktop-") + pane);
    }
    // The sheets the panes open: the ignore list and a permission rule.
    struct Sheet {
        const char* pane;
        const char* button;
        const char* title;
    };
    for (const Sheet& sheet : {Sheet{"Listings", "Names Listings Hide…", "Ignored Names"},
                               Sheet{"Permissions", "Add…", "Upload Permissions"}}) {
        ASSERT_TRUE(ShowPane(sheet.pane)) << Everything();
        const Box button = Find("push button", sheet.button, 30);
        ASSERT_TRUE(button.found) << Everything();
        Click(button);
        ASSERT_TRUE(FrameShows(sheet.title, 30)) << Frames();
        int status = 0;
        const std::string unnamed = Reader({"unnamed", sheet.title}, status);
        EXPECT_EQ(unnamed, "") << sheet.title << " has controls a screen reader cannot name\n"
                               << Everything(sheet.title);
        SaveScreen(std::string("preferences-desktop-sheet-") + sheet.pane);
        EXPECT_TRUE(Press("push button", "Cancel"));
        EXPECT_TRUE(FrameGone(sheet.title)) << Frames();
    }
    Quit(pid, program);
}

} // namespace
