// The listing pane as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display; xdotool gives the address field
// the keys (Ctrl+L), types the URL of a folder on a real server (vsftpd,
// sshd over SFTP, apache2 with mod_dav) and presses Return. A screen reader
// (AT-SPI, pyatspi) then reads the server's names as the pane's rows; a
// double-click on a file downloads it into the download folder (the same
// bytes as on the server's disk) and one on a folder lists that folder.
// A host new to the home's ssh brings the question about its key, which is
// answered as a screen reader's user answers it.
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ListingDesktopSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

void DoubleClick(const Row& row) {
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(row.x + 30) + " " + std::to_string(row.y + row.height / 2) +
              " click --repeat 2 --delay 80 1",
          status);
}

// The host-key question: the program's dialog with a "Connect" button.
// Prints the dialog's texts, one a line, and presses Connect; exit 4 while
// no such dialog shows.
const char kHostKeyAnswer[] = R"(
import sys, pyatspi
def buttons(node, depth, found, texts):
    if node is None or depth > 20:
        return
    role = node.getRoleName()
    if role == "push button" and node.name == "Connect":
        found.append(node)
    elif role in ("label", "text", "static") and node.name:
        texts.append(node.name)
    for child in node:
        buttons(child, depth + 1, found, texts)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        found, texts = [], []
        buttons(frame, 0, found, texts)
        if found:
            print("\n".join(texts))
            action = found[0].queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click"):
                    action.doAction(i)
                    sys.exit(0)
            action.doAction(0)
            sys.exit(0)
sys.exit(4)
)";

// Answers the host-key question with Connect; the dialog's texts, empty
// when none showed within the limit.
std::string AcceptHostKey(double seconds = 60) {
    const std::string path = OutputFolder() + "/host-key.py";
    vltest::WriteWholeFile(path, kHostKeyAnswer);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        const std::string texts = Shell("/usr/bin/python3 '" + path + "' 2>/dev/null", status);
        if (status == 0)
            return texts.empty() ? std::string("\n") : texts;
        Shell("sleep 0.3", status);
    } while (Clock::now() < deadline);
    return "";
}

// The served folder "pub": a file of 300,000 bytes, a text, a folder with
// one file and an empty folder; the names as the pane lists them.
std::vector<std::string> MakePub(const std::string& pub) {
    std::filesystem::create_directories(pub + "/docs");
    std::filesystem::create_directories(pub + "/empty folder");
    std::ofstream(pub + "/docs/inside.txt") << "inside\n";
    {
        std::ofstream data(pub + "/data.bin", std::ios::binary);
        for (int i = 0; i < 300000; i++)
            data.put(char((i * 7919) >> 3));
    }
    std::ofstream(pub + "/notes.txt") << "notes of the test\n";
    return {"data.bin", "docs", "empty folder", "notes.txt"};
}

// The program started, the URL typed into its address field (Ctrl+L, the
// URL, Return); `answer` runs while the listing loads (a question the
// server's connection asks). Then, as a user would: the rows read through
// AT-SPI are the served "pub"; a double-click on data.bin downloads it with
// the served bytes, one on "docs" lists that folder. Screenshots are named
// after `shots`.
void ListDownloadAndOpen(const std::string& url, const std::string& pub, const std::string& shots,
                         const std::function<void()>& answer = nullptr) {
    const std::vector<std::string> listed = MakePub(pub);
    const std::string home = std::getenv("HOME");

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    const std::string window = Windows(pid).front();

    // Ctrl+L puts the keys in the address field; the URL and Return follow.
    EXPECT_TRUE(EnterAddress(window, url)) << "the address field does not hold " << url;
    int status = 0;
    if (answer)
        answer();

    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("pub", listed, noAtspi, 60);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    EXPECT_EQ(Joined(Names(rows)), Joined(listed)) << "the server's folder, read as the pane's rows";
    SaveScreen(shots + "-pub");

    // A double-click on a file downloads it into the download folder.
    const Row* data = Named(rows, "data.bin");
    if (data != nullptr) {
        // Its line shows its size beside its name.
        const std::vector<std::string> line = LineOf(rows, *data);
        EXPECT_TRUE(std::any_of(line.begin(), line.end(), [](const std::string& c) {
            return c.size() > 3 && c.ends_with(" KB");
        })) << Joined(line);
        Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.3", status);
        DoubleClick(*data);
        const std::string landed = home + "/Downloads/data.bin";
        EXPECT_TRUE(Eventually([&] { return Sha256(landed); }, Sha256(pub + "/data.bin"), 30))
            << "the download is the server's file";
        EXPECT_FALSE(std::filesystem::exists(home + "/Downloads/notes.txt")) << "only the clicked file came";
        SaveScreen(shots + "-downloaded");

        // A double-click on a folder lists it in place.
        rows = ReadRows("pub", noAtspi);
        const Row* docs = Named(rows, "docs");
        EXPECT_NE(docs, nullptr);
        if (docs != nullptr) {
            DoubleClick(*docs);
            rows = RowsBecome("docs", {"inside.txt"}, noAtspi);
            EXPECT_EQ(Joined(Names(rows)), "inside.txt\n") << "the folder's listing follows the double-click";
            SaveScreen(shots + "-docs");
        }
    } else {
        ADD_FAILURE() << "no row data.bin";
    }

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.out.find("Failure:"), std::string::npos) << ended.out;
}

// A Qt application of this process, for a window of another program's
// role in a drag test.
void EnsureApplication() {
    static int argc = 1;
    static char program[] = "ListingDesktop_test";
    static char* argv[] = {program, nullptr};
    static QGuiApplication* application =
        QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
    (void)application;
}

// Starts the program and has it list the server's "pub": Ctrl+L puts the
// keys in the address field; the URL and Return follow.
void OpenServedPub(const ftptest::LiveFTPServer& server, Started& program, SInt32& pid, std::string& window) {
    program = Start({Program()});
    pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid);
    ASSERT_TRUE(WindowsBecome(pid, 1, 60)) << Windows(pid).size() << " windows";
    window = Windows(pid).front();
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/";
    EXPECT_TRUE(EnterAddress(window, url)) << "the address field does not hold " << url;
}

// A drop target of another program, as a file manager takes files: it
// accepts every drag of URLs and, on the drop, copies each dropped file
// into its folder.
class DropTarget : public QRasterWindow {
public:
    explicit DropTarget(std::string into) : folder(std::move(into)) {}
    std::vector<std::string> dropped;
    int entered = 0;

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::DragEnter:
            ++entered;
            [[fallthrough]];
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(e);
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(e);
            for (const QUrl& url : drop->mimeData()->urls()) {
                const std::filesystem::path from(url.toLocalFile().toStdString());
                std::error_code ignored;
                std::filesystem::copy(from, folder / from.filename(), ignored);
                dropped.push_back(from.filename().string());
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            return QRasterWindow::event(e);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(230, 240, 255));
        painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter, QStringLiteral("drop here"));
    }

private:
    std::filesystem::path folder;
};

// Drags with the mouse (xdotool, run beside this process's event loop so
// that the drop target answers) from the point onto the target, let go
// there, or after Escape when `cancel`.
void DragOnto(int x, int y, const QRect& target, bool cancel) {
    const QPoint to = target.center();
    std::string steps = "mousemove " + std::to_string(x) + " " + std::to_string(y) +
                        " mousedown 1 sleep 0.3 mousemove " + std::to_string(x + 20) + " " +
                        std::to_string(y) + " sleep 0.2 mousemove " + std::to_string(x + 60) + " " +
                        std::to_string(y + 5);
    for (int i = 1; i <= 4; ++i)
        steps += " sleep 0.2 mousemove " + std::to_string(x + (to.x() - x) * i / 4) + " " +
                 std::to_string(y + (to.y() - y) * i / 4);
    steps += " sleep 0.4 mousemove " + std::to_string(to.x() + 5) + " " + std::to_string(to.y() + 5) +
             " sleep 0.5";
    if (cancel)
        steps += " key Escape sleep 0.4";
    steps += " mouseup 1";
    QProcess xdotool;
    xdotool.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromStdString("xdotool " + steps)});
    while (xdotool.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // What follows the release (the receiver's question, the download).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST(ListingDesktop, AnFTPFolderTypedInTheAddressFieldListsDownloadsAndOpens) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    FreshHome();
    ListDownloadAndOpen("ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/", server.root + "/pub",
                        "listing-desktop-ftp");
    server.Stop();
}

// sshd with its SFTP subsystem, reached with the test's own ssh
// configuration (key login, known hosts in the private home). The host is
// new to that home: the program asks about its key, and Connect, pressed
// as a screen reader presses it, puts the key in the home's known hosts.
TEST(ListingDesktop, AnSFTPFolderAsksForTheHostKeyOnceThenListsDownloadsAndOpens) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (access("/usr/sbin/sshd", X_OK) != 0)
        GTEST_SKIP() << "no sshd (openssh-server)";
    std::string folder, user;
    ASSERT_TRUE(vltest::MakeSSHDScratchFolder("vl-listing-desktop", folder, user));
    const std::string home = std::getenv("HOME");
    std::filesystem::remove_all(home + "/.ssh");
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::permissions(home + "/.ssh", std::filesystem::perms::owner_all);
    vltest::WriteWholeFile(folder + "/ssh.conf", vltest::SSHClientConfig(folder, home, false));
    const int port = vltest::FreePort();
    pid_t sshd =
        vltest::StartSSHD(folder, vltest::SSHDConfigHead(folder, port) + "Subsystem sftp internal-sftp\n",
                          folder + "/sshd.log");
    ASSERT_GT(sshd, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));
    FreshHome("<key>SSHExtraArguments</key><array><string>-F</string><string>" + folder +
              "/ssh.conf</string></array>");

    // The key's fingerprint as ssh shows it ("SHA256:...") and its text.
    int status = 0;
    std::istringstream listed(
        Shell("ssh-keygen -lf " + vltest::ShellQuoted(folder + "/host_key.pub"), status));
    std::string bits, fingerprint;
    listed >> bits >> fingerprint;
    std::istringstream publicKey(vltest::ReadWholeFile(folder + "/host_key.pub"));
    std::string type, key;
    publicKey >> type >> key;
    ASSERT_FALSE(fingerprint.empty());
    ASSERT_FALSE(key.empty());

    std::string asked;
    ListDownloadAndOpen("sftp://" + user + "@127.0.0.1:" + std::to_string(port) + "/" + folder + "/home/pub/",
                        folder + "/home/pub", "listing-desktop-sftp", [&] {
                            asked = AcceptHostKey();
                            SaveScreen("listing-desktop-sftp-answered");
                        });
    EXPECT_NE(asked.find(fingerprint), std::string::npos) << "the question shows the key's fingerprint:\n"
                                                          << asked;
    EXPECT_NE(asked.find("127.0.0.1"), std::string::npos) << asked;
    EXPECT_NE(vltest::ReadWholeFile(home + "/.ssh/known_hosts").find(key), std::string::npos)
        << "the accepted key is known to the home from now on";
    vltest::StopServer(sshd);
    vltest::RemoveTree(folder);
}

// apache2 with mod_dav serving a folder, no login.
TEST(ListingDesktop, AWebDAVFolderListsDownloadsAndOpens) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (access("/usr/sbin/apache2", X_OK) != 0 || access("/usr/lib/apache2/modules/mod_dav_fs.so", R_OK) != 0)
        GTEST_SKIP() << "no apache2 with mod_dav";
    const std::string top = vltest::MakeServedFolder("vl-listing-dav");
    ASSERT_FALSE(top.empty());
    const std::string root = top + "/dav";
    for (const std::string& made : {root, top + "/lock"}) {
        std::filesystem::create_directories(made);
        chmod(made.c_str(), 0777);
    }
    const int port = vltest::FreePort();
    pid_t apache = vltest::StartApache(
        top, vltest::ApacheConfigHead(top, port, {"mpm_event", "authz_core", "alias", "dav", "dav_fs"}) +
                 "DAVLockDB " + vltest::ApacheQuoted(top + "/lock/db") + "\nDocumentRoot " +
                 vltest::ApacheQuoted(root) + "\n<Directory " + vltest::ApacheQuoted(root) +
                 ">\n  Dav On\n  Require all granted\n</Directory>\n");
    ASSERT_GT(apache, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port)) << vltest::ReadWholeFile(top + "/logs/error.log");
    FreshHome();
    ListDownloadAndOpen("webdav://127.0.0.1:" + std::to_string(port) + "/pub/", root + "/pub",
                        "listing-desktop-webdav");
    vltest::StopServer(apache);
    vltest::RemoveTree(top);
}

// F2 names the selected file in place; the new name is on the server's
// disk. Delete, with or without Alt, asks first: Escape keeps the file,
// the question's Delete button removes it.
TEST(ListingDesktop, F2RenamesOnTheServerAndDeleteAsksFirst) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    std::ofstream(pub + "/notes.txt") << "notes of the test\n";
    std::ofstream(pub + "/other.txt") << "other\n";
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");

    Started program;
    SInt32 pid = -1;
    std::string window;
    // A case that stops early leaves no program behind for the next one.
    KillAtEnd guard{program, pid};
    ASSERT_NO_FATAL_FAILURE(OpenServedPub(server, program, pid, window));
    int status = 0;
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("pub", {"notes.txt", "other.txt"}, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    auto click = [&](const Row& row) {
        Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.2; xdotool mousemove " +
                  std::to_string(row.x + 30) + " " + std::to_string(row.y + row.height / 2) +
                  " click 1; sleep 0.4",
              status);
    };
    const Row* notes = Named(rows, "notes.txt");
    ASSERT_NE(notes, nullptr);
    click(*notes);
    // The name's editor has the keys before they come (on a busy machine it
    // may open well after the F2).
    EXPECT_TRUE(WaitUntil([] { return FocusedNode() == "table cell|notes.txt"; }, 30)) << FocusedNode();
    Shell("xdotool key --clearmodifiers F2", status);
    EXPECT_TRUE(WaitUntil(NameEditorHasTheKeys, 30))
        << "F2 opened no editor for the name: the keys are at " << FocusedNode();
    Shell("xdotool key --clearmodifiers ctrl+a; xdotool type --delay 20 'renamed notes.txt'; "
          "xdotool key --clearmodifiers Return",
          status);
    EXPECT_TRUE(Eventually(
        [&] { return std::to_string(std::filesystem::exists(pub + "/renamed notes.txt")); }, "1", 30))
        << "the new name is on the server's disk";
    EXPECT_FALSE(std::filesystem::exists(pub + "/notes.txt"));
    rows = RowsBecome("pub", {"other.txt", "renamed notes.txt"}, noAtspi);
    SaveScreen("listing-desktop-ftp-renamed");

    const Row* renamed = Named(rows, "renamed notes.txt");
    ASSERT_NE(renamed, nullptr);
    click(*renamed);
    // Alt+Delete asks as Delete does; Escape keeps the file.
    Shell("xdotool key --clearmodifiers alt+Delete; sleep 1; xdotool key --clearmodifiers Escape; sleep 0.5",
          status);
    EXPECT_TRUE(std::filesystem::exists(pub + "/renamed notes.txt")) << "removed without asking";
    // Still selected (a second click on its name would rename it).
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.2; xdotool key --clearmodifiers Delete; sleep 1",
          status);
    SaveScreen("listing-desktop-ftp-delete-question");
    // Return would be Cancel: the question's Delete button removes it.
    EXPECT_EQ(Act("press", "push button", "Delete", false), "Delete\n");
    EXPECT_TRUE(Eventually(
        [&] { return std::to_string(std::filesystem::exists(pub + "/renamed notes.txt")); }, "0", 30))
        << "the confirmed removal reached the server";
    EXPECT_TRUE(std::filesystem::exists(pub + "/other.txt")) << "only the asked-about file went";

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    server.Stop();
}

// A file dragged out of the listing onto another program's window: a drag
// cancelled with Escape fetches nothing from the server; one dropped there
// is downloaded as the receiver asks, and the receiver's copy has the
// server's bytes.
TEST(ListingDesktop, AFileDraggedOutIsDownloadedOnlyWhenDropped) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    {
        std::ofstream data(pub + "/data.bin", std::ios::binary);
        for (int i = 0; i < 300000; i++)
            data.put(char((i * 7919) >> 5));
    }
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    const std::string received = std::string(std::getenv("HOME")) + "/received";
    std::filesystem::remove_all(received);
    std::filesystem::create_directories(received);

    EnsureApplication();
    DropTarget target(received);
    target.setTitle(QStringLiteral("drop target"));
    target.setGeometry(1120, 120, 150, 300);
    target.show();

    Started program;
    SInt32 pid = -1;
    std::string window;
    // A case that stops early leaves no program behind for the next one.
    KillAtEnd guard{program, pid};
    ASSERT_NO_FATAL_FAILURE(OpenServedPub(server, program, pid, window));
    bool noAtspi = false;
    std::vector<Row> rows = RowsBecome("pub", {"data.bin"}, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    const Row* data = Named(rows, "data.bin");
    ASSERT_NE(data, nullptr);
    const QRect onto = target.geometry();
    int status = 0;
    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.3", status);

    DragOnto(data->x + 30, data->y + data->height / 2, onto, true);
    EXPECT_GT(target.entered, 0) << "the drag never reached the other program";
    EXPECT_TRUE(target.dropped.empty());
    EXPECT_EQ(server.ProtocolLog().find("RETR"), std::string::npos) << "a cancelled drag fetched the file";

    Shell("xdotool windowactivate --sync " + window + " 2>/dev/null; sleep 0.3", status);
    DragOnto(data->x + 30, data->y + data->height / 2, onto, false);
    SaveScreen("listing-desktop-ftp-dragged-out");
    EXPECT_EQ(target.dropped, std::vector<std::string>{"data.bin"});
    EXPECT_EQ(Sha256(received + "/data.bin"), Sha256(pub + "/data.bin"))
        << "the receiver has the server's bytes";

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    server.Stop();
}

} // namespace
