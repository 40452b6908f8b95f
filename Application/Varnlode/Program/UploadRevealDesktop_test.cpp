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
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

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
        EXPECT_TRUE(TypeInto("File name", true, outbox + "/to send.bin")) << "the typed name was not taken";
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

// A local file to send: `name` holding `bytes` in a fresh folder of that
// name in the test's home; its path.
std::string LocalFileToSend(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string outbox = std::string(std::getenv("HOME")) + "/" + folder;
    std::filesystem::remove_all(outbox);
    std::filesystem::create_directories(outbox);
    vltest::WriteWholeFile(outbox + "/" + name, bytes);
    return outbox + "/" + name;
}

// Starts the program on the server's folder "pub", which holds `name`,
// and uploads the local file there through Ctrl+U and the file dialog: the
// window of the question about the file already on the server, "" when
// none showed (the failure is told) or when no screen reader could read
// the rows (`skipped`; the program is ended then).
std::string UploadOverExisting(const ftptest::LiveFTPServer& server, const std::string& name,
                               const std::string& local, Started& program, SInt32& pid, bool& skipped) {
    skipped = false;
    const std::string window =
        StartListing("ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/", program, pid);
    if (window.empty()) {
        ADD_FAILURE() << "the program showed no window";
        return "";
    }
    bool noAtspi = false;
    RowsBecome("pub", {name}, noAtspi, 60);
    if (noAtspi) {
        kill(pid, SIGKILL);
        Finish(program, 30);
        skipped = true;
        return "";
    }
    int status = 0;
    Shell("xdotool windowactivate --sync " + window +
              " 2>/dev/null; sleep 0.3; xdotool key --clearmodifiers ctrl+u",
          status);
    if (WindowFound("--name 'Choose an Item'", 30).empty()) {
        ADD_FAILURE() << "Ctrl+U showed no file dialog";
        return "";
    }
    EXPECT_NE(Act("focus", "text", "File name", true), "");
    EXPECT_TRUE(TypeInto("File name", true, local)) << "the typed name was not taken";
    EXPECT_EQ(Act("press", "push button", "Open", false), "Open\n");
    const std::string question = WindowFound("--name 'File Exists'", 60);
    if (question.empty())
        ADD_FAILURE() << "no question about the file on the server";
    return question;
}

// A file on the server as large as the local one or larger is no start of
// it: the question about it offers no Resume, and Return (its default,
// Overwrite) puts the local file there whole.
TEST(UploadRevealDesktop, AnUploadOverALargerServerFileOffersNoResumeAndReturnReplacesIt) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    vltest::WriteWholeFile(pub + "/big.bin", Bytes(300000, 5));
    const std::string local = LocalFileToSend("outbox larger", "big.bin", Bytes(200000, 6));
    FreshHome();

    Started program;
    SInt32 pid = -1;
    bool skipped = false;
    const std::string question = UploadOverExisting(server, "big.bin", local, program, pid, skipped);
    if (skipped) {
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    int status = 0;
    // The question: Overwrite, never Resume.
    if (question.empty()) {
        SaveScreen("upload-desktop-larger-file-no-question");
        EndProgram(program, pid);
        server.Stop();
        return;
    }
    EXPECT_NE(Act("find", "push button", "Overwrite", false), "");
    EXPECT_EQ(Act("find", "push button", "Resume", false, 1), "") << "Resume offered over a larger file";
    SaveScreen("upload-desktop-larger-file-question");
    Shell("xdotool windowactivate --sync " + question + " 2>/dev/null; sleep 0.3; xdotool key Return",
          status);
    EXPECT_TRUE(Eventually([&] { return Sha256(pub + "/big.bin"); }, Sha256(local), 60))
        << "the server keeps another file than the one sent";
    EndProgram(program, pid);
    server.Stop();
    std::filesystem::remove_all(std::filesystem::path(local).parent_path());
}

// An older, shorter copy on the server with other bytes is no start of the
// local file: the question shows both copies' sizes and dates, offers no
// Resume, and Return (Overwrite, the default) puts the local file there
// whole. Appending the local file's tail to it would leave neither file.
TEST(UploadRevealDesktop, AnUploadOverAnOlderShorterServerFileShowsBothCopiesAndReturnReplacesIt) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    ftptest::LiveFTPServer server;
    const std::string why = server.Start(ftptest::LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string pub = server.root + "/pub";
    vltest::WriteWholeFile(pub + "/report.bin", Bytes(200000, 7));
    const struct timeval dayBefore[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    ASSERT_EQ(utimes((pub + "/report.bin").c_str(), dayBefore), 0);
    const std::string local = LocalFileToSend("outbox older", "report.bin", Bytes(1000000, 8));
    FreshHome();

    Started program;
    SInt32 pid = -1;
    bool skipped = false;
    const std::string question = UploadOverExisting(server, "report.bin", local, program, pid, skipped);
    if (skipped) {
        server.Stop();
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the rows were not read through AT-SPI";
    }
    if (question.empty()) {
        EndProgram(program, pid);
        server.Stop();
        return;
    }
    int status = 0;
    // Both copies, each with its size and date; the server's is a day older.
    const std::string serverLine = Act("find", "label", "On the server: 200", true);
    const std::string localLine = Act("find", "label", "On this computer: 1", true);
    EXPECT_NE(serverLine.find("bytes, modified "), std::string::npos) << serverLine;
    EXPECT_NE(localLine.find("bytes, modified "), std::string::npos) << localLine;
    EXPECT_NE(Act("find", "push button", "Overwrite", false), "");
    EXPECT_EQ(Act("find", "push button", "Resume", false, 1), "") << "Resume offered over an older copy";
    SaveScreen("upload-desktop-older-file-question");
    Shell("xdotool windowactivate --sync " + question + " 2>/dev/null; sleep 0.3; xdotool key Return",
          status);
    EXPECT_TRUE(Eventually([&] { return Sha256(pub + "/report.bin"); }, Sha256(local), 60))
        << "the server keeps another file than the one sent";
    EXPECT_EQ(server.ProtocolLog().find("APPE"), std::string::npos) << "nothing was appended";
    EndProgram(program, pid);
    server.Stop();
    std::filesystem::remove_all(std::filesystem::path(local).parent_path());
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
