// Quitting as a desktop user meets it: the built Varnlode in the test's
// private home on an Xvfb display. It downloads from an FTP address whose
// server accepts the connection and never answers, so the transfer keeps
// running; or it keeps a net disk on the test's sshd whose server has gone
// away while a local change waits to be sent. Ctrl+Q then asks whether to
// quit; a screen reader (AT-SPI) reads the question and presses its Cancel
// button, and the program keeps running; asked again, its Quit button ends
// the program, and nothing the user changed is lost.
#include "DesktopAlerts.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// A server that takes connections and never says a word, on the port given
// (0: a free one); with `hangUp` it closes each at once instead, as a host
// whose server has gone away. It ends when its stop pipe is written.
class SilentServer {
public:
    explicit SilentServer(int wanted = 0, bool hangUp = false) : hangUp_(hangUp) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(wanted));
        socklen_t size = sizeof address;
        // The port a server just left still has its closed connections.
        const int reuse = 1;
        if (listener_ >= 0)
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || pipe(stop_) != 0)
            return;
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentServer() {
        if (thread_.joinable()) {
            const char end = 0;
            (void)!write(stop_[1], &end, 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    int port = 0;
    std::atomic<int> accepted{0};

private:
    void Serve() {
        std::vector<int> held;
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (hangUp_)
                    close(fd);
                else
                    held.push_back(fd);
                ++accepted;
            }
        }
        for (int fd : held)
            close(fd);
    }
    bool hangUp_ = false;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

void SaveScreen(const std::string& name) {
    static int argc = 1;
    static char program[] = "QuitDesktop_test";
    static char* argv[] = {program, nullptr};
    static QGuiApplication* application =
        QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
    (void)application;
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"), "PNG");
}

// Ctrl+Q in the program's first window, brought to the front.
void PressQuitKeys(SInt32 pid) {
    const std::vector<std::string> windows = Windows(pid);
    if (windows.empty())
        return;
    int status = 0;
    Shell("xdotool windowactivate --sync " + windows.front() +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+q",
          status);
}

TEST(QuitDesktop, CtrlQAsksAboutARunningTransferAndCancelKeepsTheProgramRunning) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    SilentServer server;
    ASSERT_GT(server.port, 0);
    // A first start: nothing an earlier run kept (a net disk would ask too).
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");

    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/never.bin";
    Started program = Start({Program(), url});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(Eventually([&] { return std::to_string(server.accepted.load()); }, "1", 60))
        << "the download reached the server";
    ASSERT_FALSE(Windows(pid).empty());

    auto quitKeys = [&] { PressQuitKeys(pid); };
    quitKeys();
    bool noAtspi = false;
    std::string shown = AlertBecomes("still running", noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the question was not read through AT-SPI";
    }
    EXPECT_NE(shown.find("text|A transfer is still running. Quit anyway?"), std::string::npos) << shown;
    EXPECT_NE(shown.find("button|Show Transfers"), std::string::npos) << shown;
    EXPECT_NE(shown.find("button|Quit"), std::string::npos) << shown;
    SaveScreen("quit-desktop-ask-quit");

    // Cancel: the question goes and the program runs on.
    int status = 0;
    ReadAlert(noAtspi, "Cancel");
    EXPECT_TRUE(Eventually([&] { return ReadAlert(noAtspi).empty() ? std::string("gone") : std::string(); },
                           "gone", 20))
        << ReadAlert(noAtspi) << Shell("xdotool getactivewindow getwindowname 2>&1", status);
    Shell("sleep 1", status);
    SaveScreen("quit-desktop-cancelled");
    EXPECT_EQ(kill(pid, 0), 0) << "the program keeps running";
    EXPECT_FALSE(Windows(pid).empty());

    // Asked again, Quit ends it.
    quitKeys();
    shown = AlertBecomes("still running", noAtspi);
    ASSERT_NE(shown.find("still running"), std::string::npos) << shown;
    ReadAlert(noAtspi, "Quit");
    EXPECT_TRUE(WaitForEnd(pid, 60)) << "Quit ends the program";
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

// The question's buttons answer their Alt mnemonics as they answer a
// click: Alt+Q is Quit, and the program ends at once, with no second
// question (the quit key's own press once came after the question's keys
// and asked again).
TEST(QuitDesktop, AltQInTheQuestionQuitsAsAClickOnQuitDoes) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    SilentServer server;
    ASSERT_GT(server.port, 0);
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/never.bin";
    Started program = Start({Program(), url});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(Eventually([&] { return std::to_string(server.accepted.load()); }, "1", 60));
    ASSERT_FALSE(Windows(pid).empty());
    PressQuitKeys(pid);
    bool noAtspi = false;
    const std::string shown = AlertBecomes("still running", noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the question was not read through AT-SPI";
    }
    ASSERT_NE(shown.find("button|Quit"), std::string::npos) << shown;
    // The keys go to the question, the active window.
    int status = 0;
    Shell(
        "xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
            " --name '^Varnlode$' windowactivate --sync >/dev/null 2>&1; xdotool key --clearmodifiers alt+q",
        status);
    const bool ended = WaitForEnd(pid, 30);
    if (!ended)
        SaveScreen("quit-desktop-alt-q-not-ended");
    EXPECT_TRUE(ended) << "Alt+Q did not quit; the screen shows:\n" << ReadAlert(noAtspi);
    if (!ended)
        kill(pid, SIGKILL);
    const Outcome outcome = Finish(program, 60);
    EXPECT_EQ(outcome.err.find("Segmentation"), std::string::npos) << outcome.err;
}

// "name sha256" of every file below the folder, the mirror cache left out.
std::string Tree(const std::string& top) {
    int status = 0;
    return Shell("cd " + vltest::ShellQuoted(top) +
                     " && find . -path ./.VarnlodeMirrorCacheData -prune -o -type f -print0 | sort -z | "
                     "xargs -0r sha256sum",
                 status);
}

// Runs the cleanup however the test ends.
struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
};

// A net disk as a user makes one: a bookmark file of an SFTP folder on the
// test's sshd with the net-disk code and a folder of the user's own, handed
// to the program on its command line. Once mounted, the server goes away
// (its listener and its connections end; a host on its port hangs up on
// every connection) and a file changes in the folder: the program tries to
// send it and cannot. Ctrl+Q asks about the net disk; Cancel keeps the
// program running and trying; Quit ends it with the change still on this
// disk only. Started again with the server back, the program mounts the net
// disk again and sends the change.
TEST(QuitDesktop, CtrlQAsksAboutANetDiskWithAnUnsentChangeAndTheChangeGoesUpAfterARestart) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (access("/usr/sbin/sshd", X_OK) != 0)
        GTEST_SKIP() << "no sshd (openssh-server)";
    std::string folder, user;
    ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-quit-netdisk", folder, user));
    const int port = vltest::FreePort();
    pid_t sshd = -1;
    Started program;
    AtEnd cleanup{[&] {
        if (program.pid > 0 && kill(program.pid, 0) == 0) {
            kill(program.pid, SIGKILL);
            Finish(program, 30);
        }
        vltest::StopServer(sshd);
        vltest::RemoveTree(folder);
        // The net disk goes with the test, or later starts would mount it.
        std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
        std::filesystem::remove_all(std::string(std::getenv("HOME")) + "/Server Disk");
    }};
    auto startServer = [&] {
        sshd =
            vltest::StartSSHD(folder, vltest::SSHDConfigHead(folder, port) + "Subsystem sftp internal-sftp\n",
                              folder + "/sshd.log");
        return sshd > 0 && vltest::WaitUntilAccepting(port);
    };
    ASSERT_TRUE(startServer());
    const std::string home = std::getenv("HOME");
    std::filesystem::remove_all(home + "/.ssh");
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::permissions(home + "/.ssh", std::filesystem::perms::owner_all);
    vltest::WriteWholeFile(home + "/.ssh/known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " +
                                                           vltest::ReadWholeFile(folder + "/host_key.pub"));
    vltest::WriteWholeFile(folder + "/ssh.conf", vltest::SSHClientConfig(folder, home, false));

    const std::string remote = folder + "/home/disk", local = home + "/Server Disk";
    std::filesystem::create_directories(remote);
    vltest::WriteWholeFile(remote + "/notes.txt", "first draft\n");
    std::string photo;
    for (int i = 0; i < 200000; ++i)
        photo += char(i * 7919 % 251);
    vltest::WriteWholeFile(remote + "/photo.bin", photo);
    std::filesystem::remove_all(local);
    std::filesystem::create_directories(local);

    // A first start: no collections of an earlier run; the program's ssh
    // takes the test's configuration, and the net disk is looked at every
    // second, a change counting as settled after one; a server that is
    // gone is tried again at least every four seconds.
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    std::filesystem::remove_all(preferences);
    std::filesystem::create_directories(preferences);
    vltest::WriteWholeFile(preferences + "/com.tamvoro.varnlode.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>SSHExtraArguments</key><array><string>-F</string><string>" +
                               folder +
                               "/ssh.conf</string></array>"
                               "<key>NetDiskRescanPeriod</key><integer>1</integer>"
                               "<key>NetDiskMinimumLocalIdleTimeBeforeResync</key><integer>1</integer>"
                               "<key>NetDiskMaximumTimeBetweenResyncs</key><integer>4</integer>"
                               "</dict></plist>\n");
    ASSERT_TRUE(vltest::InstallProgramMimeTypes());
    const std::string bookmark = home + "/Server Disk.vlbookmark";
    vltest::WriteWholeFile(bookmark,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>Version</key><integer>1</integer>"
                           "<key>Title</key><string>Server Disk</string>"
                           "<key>BookmarkCode</key><string>sNB</string>"
                           "<key>URL</key><string>sftp://" +
                               user + "@127.0.0.1:" + std::to_string(port) + "/" + remote +
                               "/</string>"
                               "<key>Hint</key><dict><key>Path</key><string>" +
                               local + "</string></dict></dict></plist>\n");

    program = Start({Program(), bookmark});
    SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    // A bookmark file makes a net disk of a folder of this computer only
    // once the user has said yes.
    bool noAtspi = false;
    const std::string asked = AlertBecomes("Synchronize", noAtspi, 60);
    if (noAtspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the question was not read through AT-SPI";
    ASSERT_NE(asked.find("text|Synchronize “" + local + "” with sftp://"), std::string::npos) << asked;
    ReadAlert(noAtspi, "Synchronize");
    // Mounted: the server's files are here and the folder is marked so.
    const std::string marker = local + "/.VarnlodeMirrorCacheData/Mounted";
    const bool mounted = Eventually(
        [&] {
            return Tree(local) == Tree(remote) && std::filesystem::exists(marker) ? std::string("mounted")
                                                                                  : std::string();
        },
        "mounted", 60);
    SaveScreen("quit-desktop-net-disk-mounted");
    ASSERT_TRUE(mounted) << Tree(local) << "\n"
                         << Tree(remote) << Transcript() << "\n"
                         << ReadAlert(noAtspi) << vltest::ReadWholeFile(folder + "/sshd.log");

    // The server goes away: its listener ends, then its connections (each
    // a child of the listener); a host on its port hangs up on every
    // connection from now on.
    int status = 0;
    const std::string children = Shell("pgrep -P " + std::to_string(sshd), status);
    vltest::StopServer(sshd);
    std::istringstream childList(children);
    for (pid_t child = 0; childList >> child;)
        kill(child, SIGTERM);
    auto gone = std::make_unique<SilentServer>(port, true);
    ASSERT_EQ(gone->port, port);
    vltest::WriteWholeFile(local + "/notes.txt", "second draft, written while the server was away\n");
    const std::string changed = Sha256(local + "/notes.txt");
    const std::string before = Sha256(remote + "/notes.txt");
    auto tries = [&] { return gone->accepted.load(); };
    ASSERT_TRUE(Eventually([&] { return std::string(tries() > 0 ? "tried" : ""); }, "tried", 60))
        << "the program tried to send the change\n"
        << Transcript();

    // The mount shows the folder in the file manager, which may take a
    // while to come up on a loaded machine: were its window to appear just
    // after the program's was raised, it would take the keys. So its window
    // is waited for (when there is a file manager), and the keys pressed
    // again when no question came.
    if (!Shell("command -v thunar", status).empty())
        Shell("timeout 30 xdotool search --sync --onlyvisible --class Thunar >/dev/null 2>&1", status);
    PressQuitKeys(pid);
    std::string shown = AlertBecomes("net disk", noAtspi, 15);
    if (!noAtspi && shown.find("net disk") == std::string::npos) {
        PressQuitKeys(pid);
        shown = AlertBecomes("net disk", noAtspi);
    }
    if (noAtspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the question was not read through AT-SPI";
    // The change waits here: the question says so.
    EXPECT_NE(shown.find("text|Quit Varnlode while a net disk has changes not sent yet?"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("are not uploaded while Varnlode is not running"), std::string::npos) << shown;
    EXPECT_NE(shown.find("button|Quit"), std::string::npos) << shown;
    EXPECT_NE(shown.find("button|Cancel"), std::string::npos) << shown;
    SaveScreen("quit-desktop-net-disk-ask-quit");

    // Cancel: the program runs on, and goes on trying to send the change.
    ReadAlert(noAtspi, "Cancel");
    EXPECT_TRUE(Eventually([&] { return ReadAlert(noAtspi).empty() ? std::string("gone") : std::string(); },
                           "gone", 20))
        << ReadAlert(noAtspi);
    const int triedBefore = tries();
    EXPECT_TRUE(Eventually([&] { return std::string(tries() > triedBefore ? "again" : ""); }, "again", 60))
        << "the net disk is still kept";
    EXPECT_EQ(kill(pid, 0), 0) << "the program keeps running";
    EXPECT_FALSE(Windows(pid).empty());

    // Asked again, Quit ends it; the change stays on this disk only.
    PressQuitKeys(pid);
    shown = AlertBecomes("net disk", noAtspi);
    ASSERT_NE(shown.find("net disk"), std::string::npos) << shown;
    ReadAlert(noAtspi, "Quit");
    const bool quit = WaitForEnd(pid, 60);
    if (!quit)
        SaveScreen("quit-desktop-net-disk-not-ended");
    EXPECT_TRUE(quit) << "Quit ends the program\n" << ReadAlert(noAtspi);
    Outcome ended = Finish(program, 60);
    program.pid = -1;
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(Sha256(local + "/notes.txt"), changed);
    EXPECT_EQ(Sha256(remote + "/notes.txt"), before);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the net disk is mounted again at the next start";

    // The server back, the next start sends the change.
    gone.reset();
    ASSERT_TRUE(startServer());
    program = Start({Program()});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    EXPECT_TRUE(Eventually([&] { return Sha256(remote + "/notes.txt"); }, changed, 60)) << Transcript();
    EXPECT_EQ(Sha256(local + "/notes.txt"), changed);
    EXPECT_EQ(Tree(local), Tree(remote));
    EXPECT_TRUE(StopProgram(pid));
    ended = Finish(program, 60);
    program.pid = -1;
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
}

} // namespace
