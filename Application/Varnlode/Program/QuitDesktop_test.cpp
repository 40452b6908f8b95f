// Quitting as a desktop user meets it: the built Varnlode in the test's
// private home on an Xvfb display downloads from an FTP address whose server
// accepts the connection and never answers, so the transfer keeps running.
// Ctrl+Q then asks whether to quit; a screen reader (AT-SPI) reads the
// question and presses its Cancel button, and the program keeps running;
// asked again, its Quit button ends the program.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// A server that takes connections and never says a word; it ends when its
// stop pipe is written.
class SilentServer {
public:
    SilentServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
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
                held.push_back(fd);
                ++accepted;
            }
        }
        for (int fd : held)
            close(fd);
    }
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// The program's alert: "text|<label>" and "button|<name>" lines; with a
// button name after the mode "press", that button is pressed. Exit 3 while
// no alert shows.
const char kReader[] = R"(
import sys, pyatspi
def walk(node, depth, out, buttons):
    if node is None or depth > 25:
        return
    role = node.getRoleName()
    if role == "label" and node.name:
        out.append("text|" + node.name)
    if role == "push button":
        out.append("button|" + node.name)
        buttons[node.name] = node
    for child in node:
        walk(child, depth + 1, out, buttons)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        if frame is None or frame.getRoleName() not in ("alert", "dialog"):
            continue
        if not frame.getState().contains(pyatspi.STATE_SHOWING):
            continue
        out, buttons = [], {}
        walk(frame, 0, out, buttons)
        if len(sys.argv) > 2 and sys.argv[1] == "press" and sys.argv[2] in buttons:
            buttons[sys.argv[2]].queryAction().doAction(0)
        print("\n".join(out))
        sys.exit(0)
sys.exit(3)
)";

// What the alert shows; `noAtspi` when there is no reader, empty while no
// alert shows.
std::string ReadAlert(bool& noAtspi, const std::string& press = "") {
    const std::string path = OutputFolder() + "/read-alert.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 '" + path + "'" +
                                      (press.empty() ? "" : " press " + vltest::ShellQuoted(press)) + " 2>&1",
                                  status);
    noAtspi = status == 1;
    return status == 0 ? out : std::string();
}

std::string AlertBecomes(const std::string& part, bool& noAtspi, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::string shown;
    do {
        shown = ReadAlert(noAtspi);
        if (noAtspi || shown.find(part) != std::string::npos)
            break;
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return shown;
}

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

TEST(QuitDesktop, CtrlQAsksAboutARunningTransferAndCancelKeepsTheProgramRunning) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    SilentServer server;
    ASSERT_GT(server.port, 0);
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");

    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/never.bin";
    Started program = Start({Program(), url});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(Eventually([&] { return std::to_string(server.accepted.load()); }, "1", 60))
        << "the download reached the server";
    ASSERT_FALSE(Windows(pid).empty());

    auto quitKeys = [&] {
        int status = 0;
        Shell("xdotool windowactivate --sync " + Windows(pid).front() +
                  " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+q",
              status);
    };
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

} // namespace
