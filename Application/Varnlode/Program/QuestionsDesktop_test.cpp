// Questions and typed text as a desktop user meets them: the built Varnlode
// in the test's private home on an Xvfb display with openbox, a real vsftpd
// on 127.0.0.1. Addresses go into the address field as a screen reader's
// user enters them (AT-SPI EditableText), names through the clipboard;
// what the windows show is read through AT-SPI and xwininfo, what the
// server holds from its disk.
//
// A modal question (the password a login needs) reaches the screen each time
// it is asked, mapped by the X server, and a termination signal while it
// waits ends the program with status 0. Ctrl+A in a name being edited
// selects the name's text, not the folder's items, and the delete question
// names what goes with Cancel the answer Return gives; a termination signal
// while that question waits as a sheet answers it Cancel and ends the
// program. An "ftps:" address typed in the address field goes to the server
// over TLS, and an address the program cannot open says why in the window.
#include "DesktopAlerts.h"
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// Starts the server of the kind for a test; why the test cannot run here
// (no desktop session, no screen reader, no server), empty when it can.
std::string Unavailable(LiveFTPServer& server, LiveFTPServer::Kind kind, bool tls) {
    if (!gInSession || !vltest::InDesktopSession())
        return "no desktop session: " + std::string(vltest::MissingDesktopTools());
    if (!HasAtspiReader())
        return "no pyatspi for /usr/bin/python3";
    return server.Start(kind, tls);
}

// The program started in a fresh home, its first window found.
struct Session {
    Started program;
    SInt32 pid = 0;
    std::string window;
    KillAtEnd guard{program, pid};
};

bool StartSession(Session& s) {
    FreshHome();
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    s.program = Start({Program()});
    s.pid = WaitForProgram(60);
    return s.pid == s.program.pid &&
           WaitUntil([&] { return !(s.window = WindowTitled(s.pid, "untitled")).empty(); }, 60);
}

// Enters the address in the window's address field and presses Return.
bool OpenAddress(const std::string& window, const std::string& address) {
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null", status);
    const bool entered = WaitUntil([&] {
        Read({"settext", "text", "Address", address}, status);
        return status == 0 && Read({"text", "text", "Address"}, status) == address;
    });
    Shell("xdotool windowactivate --sync " + window + " key --clearmodifiers Return 2>/dev/null", status);
    return entered;
}

// The X server's map state of the window ("IsViewable" once the window
// manager has shown it), as xwininfo says it.
std::string MapState(const std::string& id) {
    int status = 0;
    std::istringstream info(Shell("xwininfo -id " + id + " 2>/dev/null", status));
    for (std::string line; std::getline(info, line);)
        if (const size_t at = line.find("Map State: "); at != std::string::npos)
            return line.substr(at + 11);
    return "";
}

// The program's windows of that title, mapped or not (xdotool without
// --onlyvisible finds unmapped ones too; without --all, windows of either
// the program or the title).
std::vector<std::string> AllWindowsTitled(SInt32 pid, const std::string& title) {
    int status = 0;
    std::istringstream found(Shell("xdotool search --all --pid " + std::to_string(pid) + " --name " +
                                       vltest::ShellQuoted("^" + title + "$") + " 2>/dev/null",
                                   status));
    std::vector<std::string> ids;
    for (std::string id; std::getline(found, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

// The question a screen reader finds, and whether every program window of
// its title is mapped: a question the reader finds but the screen lacks
// holds every other window of the program.
std::string QuestionOnScreen(SInt32 pid, const std::string& title, const std::string& button) {
    if (FindNode("push button", button, 30).found == false)
        return "the screen reader found no question with " + button;
    // The window manager maps it soon after the program shows it.
    std::string states;
    const bool mapped = WaitUntil(
        [&] {
            states.clear();
            for (const std::string& id : AllWindowsTitled(pid, title))
                states += id + " " + MapState(id) + "\n";
            return states.find("IsViewable") != std::string::npos;
        },
        10);
    return mapped ? std::string("mapped") : "not on the screen:\n" + states;
}

TEST(QuestionsDesktop, AModalQuestionAlwaysReachesTheScreenAndATermSignalEndsTheProgramWhileItWaits) {
    // A server with logins of its own users (the test's vsftpd takes only
    // anonymous ones).
    LiveFTPServer server;
    if (const std::string why = Unavailable(server, LiveFTPServer::kPureFtpd, false); !why.empty())
        GTEST_SKIP() << why;
    Session s;
    ASSERT_TRUE(StartSession(s));
    // A user named without a password: the login asks for it.
    const std::string address = "ftp://" + server.user + "@127.0.0.1:" + std::to_string(server.port) + "/";
    int status = 0;
    for (int round = 1; round <= 6; ++round) {
        ASSERT_TRUE(OpenAddress(s.window, address)) << "round " << round;
        const std::string shown = QuestionOnScreen(s.pid, "Password", "OK");
        if (shown != "mapped")
            SaveScreen("questions-desktop-password-missing");
        ASSERT_EQ(shown, "mapped") << "round " << round;
        ASSERT_TRUE(PressNode("push button", "Cancel")) << "round " << round;
        const bool gone = WaitUntil(
            [&] { return WindowFound("--all --pid " + std::to_string(s.pid) + " --name '^Password$'", 0).empty(); },
            20);
        std::string states;
        if (!gone) {
            SaveScreen("questions-desktop-password-stays");
            for (const std::string& id : AllWindowsTitled(s.pid, "Password"))
                states += id + " " + MapState(id) + " " + Shell("xwininfo -id " + id + " | grep -E 'Absolute|Width|Height'", status) + "\n";
        }
        ASSERT_TRUE(gone) << "the question goes with Cancel, round " << round << "\n" << states;
        // The keys are back in the window the address was typed in, not in
        // the transfers window the question was shown over.
        std::string active;
        EXPECT_TRUE(WaitUntil([&] {
            active = Shell("xdotool getactivewindow 2>/dev/null", status);
            return std::stoul("0" + active) == std::stoul(s.window);
        }))
            << "round " << round << ": the active window is " << active << ", not " << s.window << " ("
            << Shell("xdotool getactivewindow getwindowname 2>&1", status) << ")";
    }

    // Asked once more, the question waits while the system asks the program
    // to end: it ends, at once and as a quit does.
    ASSERT_TRUE(OpenAddress(s.window, address));
    ASSERT_EQ(QuestionOnScreen(s.pid, "Password", "OK"), "mapped");
    SaveScreen("questions-desktop-password");
    ASSERT_EQ(kill(s.pid, SIGTERM), 0);
    const Outcome ended = Finish(s.program, 20);
    EXPECT_TRUE(ended.ended) << "the program still ran 20 s after SIGTERM";
    EXPECT_EQ(ended.status, 0) << ended.err;
    s.pid = 0;
    server.Stop();
}

// Serves the text as the clipboard's until it ends: xclip in the foreground,
// a child of the test that it ends itself.
struct Clipboard {
    explicit Clipboard(const std::string& text) {
        const std::string path = OutputFolder() + "/clipboard.txt";
        vltest::WriteWholeFile(path, text);
        server = Start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", path});
        // xclip takes the clipboard some time after it starts: a paste
        // before that reads the clipboard's earlier owner, or nothing.
        int status = 0;
        serving = WaitUntil(
            [&] { return Shell("xclip -o -selection clipboard 2>/dev/null", status, 10) == text; }, 30);
    }
    ~Clipboard() {
        kill(server.pid, SIGTERM);
        Finish(server, 10);
    }
    Started server;
    bool serving = false;
};

// F2 edits the selected name in place; End, Ctrl+A and Ctrl+V there replace
// the whole name with the clipboard's text, and the new name is on the
// server's disk. Ctrl+A in the list then selects every item, and Delete asks
// about them by the first name and the count: Return is Cancel, and nothing
// goes.
TEST(QuestionsDesktop, CtrlAInANameBeingEditedSelectsTheNameAndTheDeleteQuestionNamesWhatGoes) {
    LiveFTPServer server;
    if (const std::string why = Unavailable(server, LiveFTPServer::kVsftpd, false); !why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        vltest::WriteWholeFile(pub + "/" + name, name);
    Session s;
    ASSERT_TRUE(StartSession(s));
    ASSERT_TRUE(OpenAddress(s.window, "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/"));
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("pub", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, noAtspi, 60);
    const Row* first = Named(rows, "a.txt");
    ASSERT_NE(first, nullptr) << Joined(Names(rows));
    const std::string window = WindowTitled(s.pid, "pub");
    ASSERT_FALSE(window.empty());

    Select(window, *first);
    int status = 0;
    {
        // The keys after F2 go once the name's field has them; the paste
        // reads the clipboard before the next key.
        Clipboard clipboard("renamed.txt");
        ASSERT_TRUE(clipboard.serving) << "xclip never served the clipboard's text";
        Shell("xdotool key --clearmodifiers F2", status);
        ASSERT_TRUE(WaitUntil(NameEditorHasTheKeys, 30)) << "F2 opened no name editor: " << FocusedNode();
        Shell("xdotool key --clearmodifiers End ctrl+a ctrl+v", status);
        SaveScreen("questions-desktop-rename-pasted");
        Shell("xdotool key --clearmodifiers Return", status);
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(pub + "/renamed.txt"); }, 30))
            << "the pasted name is on the server's disk";
    }
    EXPECT_FALSE(std::filesystem::exists(pub + "/a.txt"));
    rows = RowsBecome("pub", {"b.txt", "c.txt", "d.txt", "e.txt", "renamed.txt"}, noAtspi, 30);
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"b.txt", "c.txt", "d.txt", "e.txt", "renamed.txt"}));

    // Every item, asked about by name and count; Return keeps them all.
    Select(window, *Named(rows, "b.txt"));
    Shell("xdotool key --clearmodifiers ctrl+a Delete", status);
    const std::string asked = AlertBecomes("other items", noAtspi, 30);
    SaveScreen("questions-desktop-delete-question");
    EXPECT_NE(asked.find("text|Delete “"), std::string::npos) << asked;
    EXPECT_NE(asked.find("” and 4 other items?"), std::string::npos) << asked;
    Shell("xdotool key --clearmodifiers Return", status);
    EXPECT_TRUE(WaitUntil([&] { return AlertBecomes("other items", noAtspi, 0).empty(); }, 20))
        << "Return answers the question";
    for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt", "renamed.txt"})
        EXPECT_TRUE(std::filesystem::exists(pub + "/" + name)) << name << " went on Return";
    EXPECT_TRUE(StopProgram(s.pid));
    Finish(s.program, 60);
    s.pid = 0;
    server.Stop();
}

// The system asks the program to end while the delete question waits as a
// sheet of its window: the question is answered as Cancel would answer it
// (nothing goes), and the first signal ends the program with status 0.
TEST(QuestionsDesktop, ATermSignalEndsTheProgramWhileTheDeleteQuestionWaitsAndNothingGoes) {
    LiveFTPServer server;
    if (const std::string why = Unavailable(server, LiveFTPServer::kVsftpd, false); !why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    vltest::WriteWholeFile(pub + "/kept.txt", "kept");
    Session s;
    ASSERT_TRUE(StartSession(s));
    ASSERT_TRUE(OpenAddress(s.window, "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/"));
    bool noAtspi = false;
    const std::vector<Row> rows = RowsBecome("pub", {"kept.txt"}, noAtspi, 60);
    const Row* row = Named(rows, "kept.txt");
    ASSERT_NE(row, nullptr) << Joined(Names(rows));
    const std::string window = WindowTitled(s.pid, "pub");
    ASSERT_FALSE(window.empty());
    Select(window, *row);
    int status = 0;
    Shell("xdotool key --clearmodifiers Delete", status);
    const std::string asked = AlertBecomes("kept.txt", noAtspi, 30);
    ASSERT_NE(asked.find("Delete “kept.txt”?"), std::string::npos) << asked;

    ASSERT_EQ(kill(s.pid, SIGTERM), 0);
    const Outcome ended = Finish(s.program, 20);
    EXPECT_TRUE(ended.ended) << "the program still ran 20 s after one SIGTERM with the question open";
    EXPECT_EQ(ended.status, 0) << ended.err;
    s.pid = 0;
    EXPECT_TRUE(std::filesystem::exists(pub + "/kept.txt")) << "the unanswered question deleted the file";
    server.Stop();
}

// "ftps:" typed in the address field is FTP whose login goes over TLS: the
// server is asked for TLS before anything else, so no user name goes in the
// clear (the server's certificate is trusted here through SSL_CERT_FILE, so
// the login may go on over TLS; a certificate that does not verify is the
// certificate tests' matter). An address of a kind the program does not know
// says so in the window.
TEST(QuestionsDesktop, AnFTPSAddressTypedInTheAddressFieldAsksForTLSAndAnUnknownOneSaysWhy) {
    LiveFTPServer server;
    if (const std::string why = Unavailable(server, LiveFTPServer::kVsftpd, true); !why.empty())
        GTEST_SKIP() << why;
    Session s;
    ASSERT_TRUE(StartSession(s));
    ASSERT_TRUE(OpenAddress(s.window, "ftps://localhost:" + std::to_string(server.port) + "/pub/"));
    EXPECT_TRUE(Eventually([&] { return server.ProtocolLog(); }, "AUTH TLS", 60))
        << "the server was not asked for TLS:\n"
        << server.ProtocolLog();
    // The first command the server got asked for TLS: a user name, if one
    // came, came after it, over TLS.
    const std::string log = server.ProtocolLog();
    const size_t first = log.find("FTP command:");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.substr(first, log.find('\n', first) - first).find("\"AUTH TLS\""), std::string::npos) << log;
    EXPECT_TRUE(log.find("USER") == std::string::npos || log.find("USER") > log.find("AUTH TLS")) << log;

    const std::string window = WindowFound("--all --pid " + std::to_string(s.pid) + " --name '^pub$'", 30);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(OpenAddress(window, "gopher://localhost/"));
    bool noAtspi = false;
    const std::string said = AlertBecomes("cannot open", noAtspi, 30);
    SaveScreen("questions-desktop-unknown-address");
    EXPECT_NE(said.find("text|Varnlode cannot open “gopher://localhost/”."), std::string::npos) << said;
    EXPECT_NE(said.find("“gopher:”"), std::string::npos) << said;
    // The sheet answered, the program quits when asked.
    ASSERT_TRUE(PressNode("push button", "OK"));
    EXPECT_TRUE(WaitUntil([&] { return AlertBecomes("cannot open", noAtspi, 0).empty(); }, 20));
    EXPECT_TRUE(StopProgram(s.pid));
    Finish(s.program, 60);
    s.pid = 0;
    server.Stop();
}

} // namespace
