// A bookmark with a password, as a desktop user keeps one: the built
// Varnlode in the test's private home on an Xvfb display, with the test's
// own session bus and a gnome-keyring-daemon of its own on a new keyring
// unlocked with a throw-away password. File > New Connection… opens the
// bookmark editor; its fields, found through AT-SPI by their labels, get an
// SFTP login to the test's sshd (a throw-away user with a password) by
// xdotool's keys; Add Bookmark keeps it in the Bookmarks collection and
// Connect lists the folder. The program quits and starts again: the
// bookmark, opened from the sidebar's Bookmarks, lists the folder without
// any password question, the keyring holds the password, and the
// collection's file on disk does not. An SFTP fetch of varnlode-tool takes
// the login's password from the keyring without asking; with -b nothing
// asks when the server refuses it; without -b the user is asked only then.
#include "AccessibleInput.h"
#include "DesktopScreenshot.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "model/Keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// What a screen reader finds in the program, by command:
//   find ROLE NAME   "x y width height" of the first such node (NAME: its
//                    name, or the name of the label it is labelled by)
//   press ROLE NAME  its first action (a menu item, a button)
//   roles ROLE       "role|label|name|text" of every showing node of the role
// ROLE "*" is any role.
// Exit 4 when nothing matches, 3 when the program is not on the bus.
const char kScreenReader[] = R"(
import sys, pyatspi
command, role = sys.argv[1], sys.argv[2]
wanted = sys.argv[3] if len(sys.argv) > 3 else None
def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return node.name
def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""
def walk(node, depth, out):
    if node is None or depth > 30:
        return
    if (role == "*" or node.getRoleName() == role) and (wanted is None or node.name == wanted or label_of(node) == wanted):
        if command != "roles" or node.getState().contains(pyatspi.STATE_SHOWING):
            out.append(node)
    for child in node:
        walk(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    found = []
    for frame in app:
        walk(frame, 0, found)
    if command == "roles":
        print("\n".join(n.getRoleName() + "|" + label_of(n) + "|" + n.name + "|" + text_of(n) for n in found))
        sys.exit(0)
    showing = [n for n in found if n.getState().contains(pyatspi.STATE_SHOWING)]
    found = showing or found
    if not found:
        sys.exit(4)
    if command == "find":
        e = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (e.x, e.y, e.width, e.height))
    else:
        found[0].queryAction().doAction(0)
    sys.exit(0)
sys.exit(3)
)";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

// Runs the screen reader; its output, `status` its exit.
std::string Reader(const std::string& arguments, int& status) {
    const std::string path = OutputFolder() + "/screen-reader.py";
    vltest::WriteWholeFile(path, kScreenReader);
    return Shell("/usr/bin/python3 '" + path + "' " + arguments + " 2>&1", status);
}

std::string Words(const std::string& role, const std::string& name) {
    return vltest::ShellQuoted(role) + " " + vltest::ShellQuoted(name);
}

// The node's box on the screen, waited for up to the limit.
Box Find(const std::string& role, const std::string& name, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    Box box;
    do {
        int status = 0;
        std::istringstream out(Reader("find " + Words(role, name), status));
        if (status == 0 && (out >> box.x >> box.y >> box.width >> box.height)) {
            box.found = true;
            return box;
        }
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    return box;
}

bool Press(const std::string& role, const std::string& name, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        Reader("press " + Words(role, name), status);
        if (status == 0)
            return true;
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    return false;
}

void Click(const Box& box, int clicks = 1) {
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
              std::to_string(box.y + box.height / 2) + " click --repeat " + std::to_string(clicks) +
              " --delay 80 1; sleep 0.3",
          status);
}

// Puts the text in the field of that label: a click gives it the keys and
// the text replaces what it held, through AT-SPI and read back. A password
// field shows no text to read back: Ctrl+A and the typed text replace what
// it held.
bool TypeInto(const std::string& label, const std::string& text) {
    const Box password = Find("password text", label, 1);
    const Box field = password.found ? password : Find("text", label, 5);
    if (!field.found)
        return false;
    Click(field);
    if (!password.found)
        return programtest::TypeInto(label, false, text);
    int status = 0;
    Shell("xdotool key --clearmodifiers ctrl+a; xdotool type --delay 15 " + vltest::ShellQuoted(text), status);
    return status == 0;
}

class BookmarkKeyringDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gInSession || !vltest::InDesktopSession())
            GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: sshd checks the password of a throw-away user it adds";
        for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        home_ = std::getenv("HOME");
        StartKeyring();
        StartSSHD();
    }
    void TearDown() override {
        if (sshd_ > 0)
            vltest::StopServer(sshd_);
        int status = 0;
        if (!user_.empty())
            Shell("userdel " + user_ + " 2>/dev/null", status);
        if (!folder_.empty())
            vltest::RemoveTree(folder_);
    }

    // The keyring of this session's bus only, its files under the private
    // home's data folder, new and unlocked with the test's password.
    void StartKeyring() {
        const std::string data = std::getenv("XDG_DATA_HOME");
        std::filesystem::remove_all(data + "/keyrings");
        // The daemon starts on this session's bus, unlocks the keyring with
        // the password it reads, and ends with the bus.
        int status = 0;
        Shell("printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1",
              status);
        ASSERT_EQ(status, 0);
    }

    // sshd with password logins for a throw-away user; the program's ssh
    // takes the test's own configuration (passwords only, the host's key
    // known to the private home).
    void StartSSHD() {
        char folder[] = "/tmp/vl-bookmark-keyring-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        chmod(folder, 0755);
        folder_ = folder;
        user_ = "vlbk" + std::to_string(getpid());
        int status = 0;
        // An account of this name is left from an earlier run of ours that was
        // killed before its clean-up (the name is keyed by a process id).
        Shell("userdel " + user_ + " 2>/dev/null; useradd -M -d " + folder_ + "/home -s /bin/sh " + user_ + " && echo " + user_ + ":" +
                  kPassword + " | chpasswd && mkdir -p " + folder_ + "/home/pub/docs && chown -R " + user_ +
                  ": " + folder_ + "/home && ssh-keygen -q -t ed25519 -N '' -f " + folder_ +
                  "/host_key && mkdir -p -m 755 /run/sshd",
              status);
        ASSERT_EQ(status, 0);
        vltest::WriteWholeFile(folder_ + "/home/pub/kept.txt", "kept\n");
        port_ = vltest::FreePort();
        sshd_ = vltest::StartSSHD(
            folder_,
            "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + folder_ +
                "/host_key\nPidFile none\nUsePAM no\nStrictModes no\nAllowUsers " + user_ +
                "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                "PubkeyAuthentication no\nSubsystem sftp internal-sftp\n",
            folder_ + "/sshd.log");
        ASSERT_GT(sshd_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        std::filesystem::remove_all(home_ + "/.ssh");
        std::filesystem::create_directories(home_ + "/.ssh");
        vltest::WriteWholeFile(home_ + "/.ssh/known_hosts",
                               "[127.0.0.1]:" + std::to_string(port_) + " " +
                                   vltest::ReadWholeFile(folder_ + "/host_key.pub"));
        vltest::WriteWholeFile(folder_ + "/ssh.conf",
                               "UserKnownHostsFile \"" + home_ +
                                   "/.ssh/known_hosts\"\nGlobalKnownHostsFile /dev/null\n"
                                   "UpdateHostKeys no\nPubkeyAuthentication no\n"
                                   "PreferredAuthentications password\n"
                                   "NumberOfPasswordPrompts 1\n");
        // A first launch: no preferences or collections of an earlier run.
        std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
        const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
        std::filesystem::remove_all(preferences);
        std::filesystem::create_directories(preferences);
        vltest::WriteWholeFile(preferences + "/com.tamvoro.varnlode.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>SSHExtraArguments</key><array><string>-F</string><string>" +
                                   folder_ + "/ssh.conf</string></array></dict></plist>\n");
    }

    // Starts the program and waits for its window; the pid.
    SInt32 Launch(Started& program) {
        program = Start({Program()});
        const SInt32 pid = WaitForProgram(60);
        EXPECT_EQ(pid, program.pid);
        EXPECT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
        int status = 0;
        if (!Windows(pid).empty())
            Shell("xdotool windowactivate --sync " + Windows(pid).front() + " 2>/dev/null; sleep 0.3",
                  status);
        return pid;
    }

    // Every showing node, "role|name" a line, for a failure's message.
    std::string Everything() {
        int status = 0;
        return Reader("roles '*'", status);
    }

    // Whether any window of the program shows a password field now.
    bool AsksForAPassword() {
        int status = 0;
        const std::string fields = Reader("roles text", status) + Reader("roles 'password text'", status);
        return fields.find("assword") != std::string::npos;
    }

    // Waits until a row `name` shows in one of the program's windows.
    bool Lists(const std::string& name, double seconds = 60) {
        return Find("table cell", name, seconds).found;
    }

    static constexpr const char* kPassword = "vlKeyring1";
    std::string home_, folder_, user_;
    pid_t sshd_ = -1;
    int port_ = 0;
};

TEST_F(BookmarkKeyringDesktop, ASavedPasswordComesFromTheKeyringAfterARestartAndNeverFromTheFile) {
    Started program;
    SInt32 pid = Launch(program);
    ASSERT_GT(pid, 0);

    // File > New Connection… opens the editor.
    int status = 0;
    Shell("xdotool key --clearmodifiers alt+f; sleep 0.5", status);
    ASSERT_TRUE(Press("menu item", "New Connection…")) << Everything();
    // The protocol list, given the keys by a click (Escape closes its menu
    // should it open), steps to SFTP by the arrow keys: a new connection
    // starts on SSH, the row below it.
    const Box protocol = Find("combo box", "Protocol:");
    ASSERT_TRUE(protocol.found) << "the editor shows its protocol\n" << Everything();
    Click(protocol);
    Shell("xdotool key Escape; sleep 0.3", status);
    std::string combo = Reader("roles 'combo box'", status);
    for (int step = 0; step < 4 && combo.find("|SFTP") == std::string::npos; ++step) {
        Shell("xdotool key Up; sleep 0.5", status);
        combo = Reader("roles 'combo box'", status);
    }
    ASSERT_NE(combo.find("|SFTP"), std::string::npos) << combo;
    EXPECT_TRUE(TypeInto("Server:", "127.0.0.1"));
    EXPECT_TRUE(TypeInto("Port:", std::to_string(port_)));
    EXPECT_TRUE(TypeInto("User name:", user_));
    EXPECT_TRUE(TypeInto("Password:", kPassword));
    EXPECT_TRUE(TypeInto("Path:", folder_ + "/home/pub/"));
    SaveScreen("bookmark-keyring-editor");

    // Add Bookmark keeps the editor's bookmark; the sheet's Add confirms.
    Shell("xdotool key --clearmodifiers ctrl+d", status);
    ASSERT_TRUE(Press("push button", "Add"));
    // Connect: the password goes to the keyring and the folder lists.
    ASSERT_TRUE(Press("push button", "Connect"));
    EXPECT_TRUE(Lists("kept.txt")) << "the new connection lists the folder";
    SaveScreen("bookmark-keyring-connected");

    const std::string stored = Shell("secret-tool search --all user " + user_ +
                                         " 2>&1; secret-tool search --all server 127.0.0.1 2>&1",
                                     status);
    EXPECT_NE(stored.find(kPassword), std::string::npos) << "the keyring holds the password:\n" << stored;

    // Quit and start again.
    Shell("xdotool key --clearmodifiers ctrl+q", status);
    if (!WaitForEnd(pid, 30))
        StopProgram(pid);
    Finish(program, 30);

    // Nothing the program keeps holds the password; the bookmark is kept.
    std::set<std::string> kept;
    for (const char* root :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        std::error_code error;
        for (auto entry = std::filesystem::recursive_directory_iterator(std::getenv(root), error);
             !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
            if (entry->is_regular_file() && entry->path().string().find("/keyrings/") == std::string::npos)
                kept.insert(entry->path().string());
    }
    std::string files;
    for (const std::string& path : kept) {
        const std::string text = vltest::ReadWholeFile(path);
        EXPECT_EQ(text.find(kPassword), std::string::npos) << path << " holds the password";
        if (text.find(user_) != std::string::npos && text.find("127.0.0.1") != std::string::npos)
            files += path + "\n";
    }
    EXPECT_NE(files.find("Bookmarks.plist"), std::string::npos) << "the bookmark is on disk:\n" << files;

    Started again;
    pid = Launch(again);
    ASSERT_GT(pid, 0);
    // The sidebar's Bookmarks shows the collection; the bookmark's row,
    // double-clicked, connects.
    const Box bookmarks = Find("*", "Bookmarks");
    ASSERT_TRUE(bookmarks.found);
    Click(bookmarks);
    // Its row: the name "pub" and the URL of the SFTP login.
    const std::string url = "sftp://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/";
    const Box saved = Find("table cell", "pub");
    SaveScreen("bookmark-keyring-collection");
    ASSERT_TRUE(saved.found) << "the bookmark is in the collection after the restart\n" << Everything();
    const std::string cells = Reader("roles 'table cell'", status);
    EXPECT_NE(cells.find(url), std::string::npos) << "an SFTP bookmark of the user\n" << cells;
    Click(saved, 2);
    bool asked = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool listed = false;
    while (!listed && !asked && Clock::now() < deadline) {
        asked = AsksForAPassword();
        listed = Lists("kept.txt", 1);
    }
    SaveScreen("bookmark-keyring-reopened");
    EXPECT_FALSE(asked) << "no password question: the keyring answered";
    EXPECT_TRUE(listed) << "the bookmark lists its folder";

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(again, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

TEST_F(BookmarkKeyringDesktop, AnSSHLoginTakesItsPasswordFromTheKeyringAndAsksOnlyWhenItIsRefused) {
    // Two password prompts a login: the keyring's password, then the user's.
    vltest::WriteWholeFile(folder_ + "/ssh.conf",
                           "UserKnownHostsFile \"" + home_ +
                               "/.ssh/known_hosts\"\nGlobalKnownHostsFile /dev/null\nUpdateHostKeys no\n"
                               "PubkeyAuthentication no\nPreferredAuthentications password\n"
                               "NumberOfPasswordPrompts 2\n");
    Started program;
    const SInt32 pid = Launch(program);
    ASSERT_GT(pid, 0);
    const std::string into = home_ + "/fetched";
    std::filesystem::remove_all(into);
    std::filesystem::create_directories(into);
    const std::string server = "127.0.0.1:" + std::to_string(port_);
    const std::string url = "sftp://" + user_ + "@" + server + folder_ + "/home/pub/kept.txt";
    // A failed login is not kept for the next fetch, a good one is: the
    // good password comes last.
    struct Row {
        const char* what;
        const char* stored;
        std::vector<std::string> options;
        int status;
        bool asked;
        const char* says;
    } rows[] = {
        {"-b and a password the server refuses", "wrong", {"-b"}, 1, false, "with -b it asks nothing"},
        {"a password the server refuses", "wrong", {}, 1, true, "could not fetch it"},
        {"the keyring's password", kPassword, {}, 0, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(StoreKeychainInternetPassword(kKeychainSSH, String255(server), String255(user_),
                                                String255(row.stored)),
                  noErr);
        std::vector<std::string> args{Tool()};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"-o", into, url});
        const Started tool = Start(args);
        // Until the tool ends: a password question, answered with a cancel.
        bool asked = false;
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (!WaitForEnd(tool.pid, 0.5) && Clock::now() < deadline) {
            if (AsksForAPassword()) {
                asked = true;
                SaveScreen("keyring-refused-password-asked");
                Shell("xdotool key Escape", status);
            }
        }
        const Outcome o = Finish(tool, 30);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_EQ(asked, row.asked);
        EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
        EXPECT_EQ(vltest::ReadWholeFile(into + "/kept.txt"), row.status == 0 ? "kept\n" : "");
    }

    EXPECT_TRUE(StopProgram(pid));
    Finish(program, 60);
}

} // namespace
