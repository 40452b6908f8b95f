// The listing pane as a desktop user meets it: the built Varnlode in the
// test's private home on an Xvfb display; xdotool gives the address field
// the keys (Ctrl+L), types the URL of a folder on a real vsftpd and presses
// Return. A screen reader (AT-SPI, pyatspi) then reads the server's names
// as the pane's rows; a double-click on a file downloads it into the
// download folder (the same bytes as on the server's disk) and one on a
// folder lists that folder.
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
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

// The rows of the window titled argv[1]: "row|<name>|<x>|<y>|<width>|<height>"
// in screen coordinates, one a line; exit 3 while no such window shows.
const char kReader[] = R"(
import sys, pyatspi
def find(node, depth, out):
    if node is None or depth > 30:
        return
    if node.getRoleName() in ("table", "tree table"):
        for cell in node:
            if cell.getRoleName() == "table cell":
                e = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                out.append("row|%s|%d|%d|%d|%d" % (cell.name, e.x, e.y, e.width, e.height))
        return
    for child in node:
        find(child, depth + 1, out)
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Varnlode":
        continue
    for frame in app:
        if frame is None or frame.name != sys.argv[1]:
            continue
        out = []
        find(frame, 0, out)
        print("\n".join(out))
        sys.exit(0)
sys.exit(3)
)";

struct Row {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The rows of the window of that title; `noAtspi` when there is no reader.
std::vector<Row> ReadRows(const std::string& title, bool& noAtspi) {
    const std::string path = OutputFolder() + "/read-rows.py";
    vltest::WriteWholeFile(path, kReader);
    int status = 0;
    std::istringstream out(
        Shell("/usr/bin/python3 '" + path + "' " + vltest::ShellQuoted(title) + " 2>&1", status));
    noAtspi = status == 1;
    std::vector<Row> rows;
    for (std::string line; std::getline(out, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');)
            f.push_back(part);
        if (f.size() == 6 && f[0] == "row")
            rows.push_back({f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                            std::atoi(f[5].c_str())});
    }
    return rows;
}

// The names: the cells of the leftmost column (the others hold sizes,
// dates and kinds).
std::vector<std::string> Names(const std::vector<Row>& rows) {
    int left = INT_MAX;
    for (const Row& r : rows)
        left = std::min(left, r.x);
    std::vector<std::string> names;
    for (const Row& r : rows)
        if (r.x == left)
            names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The texts of the other cells on the same line as the named one.
std::vector<std::string> LineOf(const std::vector<Row>& rows, const Row& named) {
    std::vector<std::string> cells;
    for (const Row& r : rows)
        if (r.y == named.y && r.x != named.x)
            cells.push_back(r.name);
    return cells;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& n : names)
        all += n + "\n";
    return all;
}

// Reads the window's rows until their names are `wanted` or the limit.
std::vector<Row> RowsBecome(const std::string& title, const std::vector<std::string>& wanted, bool& noAtspi,
                            double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<Row> rows;
    do {
        rows = ReadRows(title, noAtspi);
        if (noAtspi || Names(rows) == wanted)
            break;
        int status = 0;
        Shell("sleep 0.2", status);
    } while (Clock::now() < deadline);
    return rows;
}

const Row* Named(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

void DoubleClick(const Row& row) {
    int status = 0;
    Shell("xdotool mousemove " + std::to_string(row.x + 30) + " " + std::to_string(row.y + row.height / 2) +
              " click --repeat 2 --delay 80 1",
          status);
}

// The whole screen as the display shows it, for the developer to look at.
void EnsureApplication() {
    static int argc = 1;
    static char program[] = "ListingDesktop_test";
    static char* argv[] = {program, nullptr};
    static QGuiApplication* application =
        QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
    (void)application;
}

void SaveScreen(const std::string& name) {
    EnsureApplication();
    const char* build = std::getenv("VARNLODE_BUILD_DIR");
    const std::string folder = std::string(build != nullptr ? build : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"), "PNG");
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
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+l; sleep 0.3; xdotool type --delay "
              "15 '" +
              url + "'; xdotool key --clearmodifiers Return",
          status);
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
    const std::string pub = server.root + "/pub";
    std::filesystem::create_directories(pub + "/docs");
    std::filesystem::create_directories(pub + "/empty folder");
    std::ofstream(pub + "/docs/inside.txt") << "inside\n";
    {
        std::ofstream data(pub + "/data.bin", std::ios::binary);
        for (int i = 0; i < 300000; i++)
            data.put(char((i * 7919) >> 3));
    }
    std::ofstream(pub + "/notes.txt") << "notes of the test\n";

    const std::string home = std::getenv("HOME");
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(home + "/Downloads");
    std::filesystem::create_directories(home + "/Downloads");

    Started program;
    SInt32 pid = -1;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(OpenServedPub(server, program, pid, window));
    int status = 0;

    bool noAtspi = false;
    const std::vector<std::string> listed = {"data.bin", "docs", "empty folder", "notes.txt"};
    std::vector<Row> rows = RowsBecome("pub", listed, noAtspi);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    EXPECT_EQ(Joined(Names(rows)), Joined(listed)) << "the server's folder, read as the pane's rows";
    SaveScreen("listing-desktop-ftp-pub");

    // A double-click on a file downloads it into the download folder.
    const Row* data = Named(rows, "data.bin");
    ASSERT_NE(data, nullptr);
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
    SaveScreen("listing-desktop-ftp-downloaded");

    // A double-click on a folder lists it in place.
    rows = ReadRows("pub", noAtspi);
    const Row* docs = Named(rows, "docs");
    ASSERT_NE(docs, nullptr);
    DoubleClick(*docs);
    rows = RowsBecome("docs", {"inside.txt"}, noAtspi);
    EXPECT_EQ(Joined(Names(rows)), "inside.txt\n") << "the folder's listing follows the double-click";
    SaveScreen("listing-desktop-ftp-docs");

    EXPECT_TRUE(StopProgram(pid));
    const Outcome ended = Finish(program, 60);
    EXPECT_EQ(ended.err.find("Segmentation"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.out.find("Failure:"), std::string::npos) << ended.out;
    server.Stop();
}

// F2 names the selected file in place; the new name is on the server's
// disk. Delete, with or without Alt, asks first: Escape keeps the file,
// Return removes it.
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
    Shell("xdotool key --clearmodifiers F2; sleep 0.5; xdotool key --clearmodifiers ctrl+a; xdotool type "
          "--delay 20 "
          "'renamed notes.txt'; xdotool key --clearmodifiers Return",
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
    Shell("xdotool key --clearmodifiers Return", status);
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
