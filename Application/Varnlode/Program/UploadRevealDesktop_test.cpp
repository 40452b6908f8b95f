// Two commands of a listing that hand over to the desktop, as its user meets
// them: the built Varnlode in the test's private home on an Xvfb display,
// driven with xdotool and a screen reader (AT-SPI, pyatspi).
//
// Upload: in a listing of a folder on a real vsftpd, Ctrl+U opens the file
// dialog (Qt's own: there is no desktop portal under Xvfb); the path of a
// local file is typed into its name field and Open pressed. The file lands
// in the listed folder on the server's disk with the same bytes, and
// nothing else arrives.
//
// Reveal: in a listing of a local folder, the selected file is revealed
// from the Go menu. The session bus starts Thunar for
// org.freedesktop.FileManager1 from a service file of the test's home; a
// Thunar window then shows the file's folder. Thunar is stopped afterwards.
#include "DesktopScreenshot.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <QString>
#include <QUrl>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// Acts on the first showing, enabled accessible of the program whose role
// is argv[2] and whose name is argv[3] (or starts with it when argv[4] is
// "prefix"): argv[1] "press" does its press action, "focus" gives it the
// keyboard, "find" leaves it. Prints its name; exit 4 while there is none.
const char kActor[] = R"(
import sys, pyatspi
mode, role, name, match = sys.argv[1:5]
def wanted(node):
    text = node.name or ""
    if node.getRoleName() != role or not (text == name if match == "exact" else text.startswith(name)):
        return False
    state = node.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_ENABLED)
def find(node, depth):
    if node is None or depth > 40:
        return None
    try:
        if wanted(node):
            return node
        for child in node:
            found = find(child, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    found = find(app, 0)
    if found is None:
        continue
    print(found.name)
    if mode == "focus":
        found.queryComponent().grabFocus()
    elif mode == "press":
        action = found.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for each in ("Press", "press", "click"):
            if each in names:
                action.doAction(names.index(each))
                break
        else:
            action.doAction(0)
    sys.exit(0)
sys.exit(4)
)";

// Presses (or focuses, or finds) the accessible as a screen reader's user
// does, as soon as it shows; its name, empty when it did not show within the limit.
std::string Act(const std::string& mode, const std::string& role, const std::string& name, bool prefix,
                double seconds = 30) {
    const std::string path = OutputFolder() + "/act.py";
    vltest::WriteWholeFile(path, kActor);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        const std::string out =
            Shell("/usr/bin/python3 '" + path + "' " + mode + " " + vltest::ShellQuoted(role) + " " +
                      vltest::ShellQuoted(name) + (prefix ? " prefix" : " exact") + " 2>/dev/null",
                  status);
        if (status == 0)
            return out.empty() ? std::string("\n") : out;
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    return "";
}

// The first visible window that `xdotool search` finds with these
// arguments within the limit; empty when none showed.
std::string WindowFound(const std::string& search, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        std::istringstream found(Shell("xdotool search --onlyvisible " + search + " 2>/dev/null", status));
        std::string id;
        if (std::getline(found, id) && !id.empty())
            return id;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return "";
}

std::string WindowName(const std::string& id) {
    int status = 0;
    std::string name = Shell("xdotool getwindowname " + id + " 2>/dev/null", status);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Starts the program and has it list `url`: Ctrl+L puts the keys in the
// address field; the URL and Return follow. The program's window; empty
// (and the program ended) when it showed none.
std::string StartListing(const std::string& url, Started& program, SInt32& pid) {
    program = Start({Program()});
    pid = WaitForProgram(60);
    EXPECT_EQ(pid, program.pid);
    if (pid != program.pid || !WindowsBecome(pid, 1, 60)) {
        kill(program.pid, SIGKILL);
        Finish(program, 30);
        return "";
    }
    const std::string window = Windows(pid).front();
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+l; sleep 0.3; xdotool type --delay "
              "15 " +
              vltest::ShellQuoted(url) + "; xdotool key --clearmodifiers Return",
          status);
    return window;
}

// A click on the row's name selects it and puts the keys in the listing.
void Select(const std::string& window, const Row& row) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.2; xdotool mousemove " +
              std::to_string(row.x + 30) + " " + std::to_string(row.y + row.height / 2) +
              " click 1; sleep 0.4",
          status);
}

void EndProgram(Started& program, SInt32 pid) {
    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

// Every file under the folder, by its path inside it.
std::set<std::string> FilesUnder(const std::string& folder) {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.insert(std::filesystem::relative(entry.path(), folder).string());
    return files;
}

TEST(UploadRevealDesktop, CtrlUUploadsTheFileWhosePathIsTypedIntoTheFileDialog) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::ofstream(pub + "/notes.txt") << "notes of the test\n";
    const std::set<std::string> before = FilesUnder(server.root);
    // The local file: a name with a blank, some 200 KB of varied bytes, in
    // a folder of its own beside another file that must stay at home.
    const std::string outbox = std::string(std::getenv("HOME")) + "/outbox";
    std::filesystem::remove_all(outbox);
    std::filesystem::create_directories(outbox);
    {
        std::ofstream data(outbox + "/to send.bin", std::ios::binary);
        for (int i = 0; i < 200000; i++)
            data.put(char((i * 7919) >> 4));
    }
    std::ofstream(outbox + "/stays.txt") << "not chosen\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    const std::string window =
        StartListing("ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/", program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("pub", {"notes.txt"}, noAtspi, 60);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    const Row* notes = Named(rows, "notes.txt");
    ASSERT_NE(notes, nullptr) << Joined(Names(rows));
    Select(window, *notes);

    // The File menu offers the command with its key.
    int status = 0;
    Shell("xdotool key --clearmodifiers alt+f", status);
    EXPECT_NE(Act("find", "menu item", "Upload…", false), "") << "no Upload… item in the File menu";
    SaveScreen("upload-desktop-file-menu");
    Shell("xdotool key --clearmodifiers Escape; sleep 0.3; xdotool key --clearmodifiers ctrl+u", status);
    const std::string dialog = WindowFound("--name 'Choose an Item'", 30);
    EXPECT_FALSE(dialog.empty()) << "Ctrl+U showed no file dialog";
    if (!dialog.empty()) {
        EXPECT_NE(Act("focus", "text", "File name", true), "") << "no file name field a screen reader finds";
        Shell("sleep 0.3; xdotool type --delay 15 " + vltest::ShellQuoted(outbox + "/to send.bin") +
                  "; sleep 0.5",
              status);
        SaveScreen("upload-desktop-file-dialog");
        EXPECT_EQ(Act("press", "push button", "Open", false), "Open\n");
        EXPECT_TRUE(
            Eventually([&] { return Sha256(pub + "/to send.bin"); }, Sha256(outbox + "/to send.bin"), 60))
            << "the chosen file is on the server with its bytes";
        std::set<std::string> after = before;
        after.insert("pub/to send.bin");
        EXPECT_EQ(FilesUnder(server.root), after) << "only the chosen file arrived";
        rows = RowsBecome("pub", {"notes.txt", "to send.bin"}, noAtspi);
        EXPECT_EQ(Joined(Names(rows)), "notes.txt\nto send.bin\n") << "the listing shows the uploaded file";
        SaveScreen("upload-desktop-uploaded");
    }
    EXPECT_NE(server.ProtocolLog().find("STOR"), std::string::npos);

    EndProgram(program, pid);
    server.Stop();
}

TEST(UploadRevealDesktop, RevealShowsTheSelectedFileInTheFileManagerTheBusStarts) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (access("/usr/bin/thunar", X_OK) != 0)
        GTEST_SKIP() << "no Thunar, a file manager the bus can start";
    const std::string manager = "org.freedesktop.FileManager1";
    ASSERT_EQ(BusNameOwner(manager), 0) << "a file manager already runs on the test's bus";
    // The bus starts Thunar on the first call to the service: a service
    // file in the home's data folder, read again on ReloadConfig; it runs
    // on the test's display.
    const std::string services = std::string(std::getenv("XDG_DATA_HOME")) + "/dbus-1/services";
    std::filesystem::create_directories(services);
    vltest::WriteWholeFile(services + "/" + manager + ".service",
                           "[D-BUS Service]\nName=" + manager +
                               "\nExec=/usr/bin/thunar --gapplication-service\n");
    int status = 0;
    Shell("dbus-update-activation-environment DISPLAY && dbus-send --session --print-reply "
          "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ReloadConfig >/dev/null",
          status);
    ASSERT_EQ(status, 0);

    // A folder no other window is named after, with the file and another.
    const std::string folder = std::string(std::getenv("HOME")) + "/reveal/Revealed here";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/shown file.txt") << "shown\n";
    std::ofstream(folder + "/other.txt") << "other\n";
    FreshHome();

    Started program;
    SInt32 pid = -1;
    const std::string url =
        QUrl::fromLocalFile(QString::fromStdString(folder + "/")).toString(QUrl::FullyEncoded).toStdString();
    const std::string window = StartListing(url, program, pid);
    ASSERT_FALSE(window.empty()) << "the program showed no window";
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("Revealed here", {"other.txt", "shown file.txt"}, noAtspi, 60);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    const Row* shown = Named(rows, "shown file.txt");
    ASSERT_NE(shown, nullptr) << Joined(Names(rows));
    Select(window, *shown);

    // Alt+G opens the Go menu; its Reveal item is named after the file
    // manager.
    Shell("xdotool key --clearmodifiers alt+g", status);
    const std::string revealed = Act("press", "menu item", "Reveal in ", true);
    EXPECT_NE(revealed, "") << "no Reveal item in the Go menu";
    const std::string thunar = WindowFound("--class Thunar", 60);
    EXPECT_FALSE(thunar.empty()) << "no Thunar window showed";
    if (!thunar.empty()) {
        EXPECT_TRUE(Eventually([&] { return WindowName(thunar); }, "Revealed here", 30))
            << "Thunar shows another folder: " << WindowName(thunar);
        SaveScreen("reveal-desktop-thunar");
    }

    // Thunar was started by the bus for the service; it ends here.
    const pid_t started = BusNameOwner(manager);
    EXPECT_GT(started, 0) << "nothing owns " << manager;
    if (started > 0) {
        kill(started, SIGTERM);
        if (!WaitForEnd(started, 30))
            kill(started, SIGKILL);
    }
    EndProgram(program, pid);
    std::filesystem::remove(services + "/" + manager + ".service");
    std::filesystem::remove_all(folder);
}

} // namespace
