// A droplet as the file manager runs it: the launcher the program writes,
// started by `gio launch` with three files, hands them to the running
// program, which uploads them to vsftpd; the files on the server's disk are
// the dropped ones.
#include "ProgramTestSupport.h"

#include "app/Droplets.h"
#include "core/MyFileInfo.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

TEST(VarnlodeDroplet, FilesDroppedOnALauncherArriveOnTheServer) {
    LeaveNoDisplay();
    if (access("/usr/sbin/vsftpd", X_OK) != 0)
        GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh installs it)";
    int status = -1;
    if (Shell("command -v gio", status).empty())
        GTEST_SKIP() << "gio is not installed";
    LiveFTPServer server;
    ASSERT_EQ(server.Start(LiveFTPServer::kVsftpd, false), "");
    const std::string home = std::getenv("HOME");
    const std::string dropped = home + "/dropped files";
    std::filesystem::create_directories(dropped);
    std::filesystem::remove(home + "/Upload to pub.desktop");
    const char* names[] = {"one.bin", "two words.txt", "three.dat"};
    for (int i = 0; i < 3; ++i)
        vltest::WriteWholeFile(dropped + "/" + names[i], std::string(size_t(50000 * (i + 1)), char('a' + i)));

    ASSERT_EQ(WaitForProgram(0), 0);
    const Started program = Start({Program()});
    // Quit however the test ends.
    struct Quit {
        ~Quit() { StopProgram(WaitForProgram(0)); }
    } quit;
    ASSERT_NE(WaitForProgram(30), 0) << vltest::ReadWholeFile(program.err);

    FileSpec folder, launcher;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(home), folder, isFolder), noErr);
    UInt32 dirID = 0;
    GetFolderDirID(folder, dirID);
    MakeFileSpec(folder.volume, dirID, String255("Upload to pub"), launcher);
    const std::string url = "fUP ftp://127.0.0.1:" + std::to_string(server.port) + "/pub/";
    ASSERT_EQ(CreateDropletRunning(launcher, String2502(url), Program()), noErr);
    std::string command = "gio launch " + vltest::ShellQuoted(home + "/Upload to pub.desktop");
    for (const char* name : names)
        command += " " + vltest::ShellQuoted(dropped + "/" + name);
    Shell(command + " 2>&1", status);
    EXPECT_EQ(status, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto arrived = [&] {
        for (const char* name : names)
            if (Sha256(server.root + "/pub/" + name) != Sha256(dropped + "/" + name))
                return false;
        return true;
    };
    // The uploads end on the server's disk, which tells no one: looked at
    // until they are all there or the limit.
    while (!arrived() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const char* name : names)
        EXPECT_EQ(Sha256(server.root + "/pub/" + name), Sha256(dropped + "/" + name)) << name << Transcript();

    server.Stop();
    std::filesystem::remove_all(dropped);
    std::filesystem::remove(home + "/Upload to pub.desktop");
}

} // namespace
