// The built Varnlode as a user meets it, without a display: one running
// program per user (a second start hands its URL over, a hung first is given
// up on), quitting on a termination signal (also in the middle of a
// download), start-up failures named by their component and damaged
// settings kept aside. Real vsftpd servers on 127.0.0.1.
#include "ProgramTestSupport.h"

#include "app/CommandLineToolInstaller.h"

#include "protocols/ftp/LiveFTPServers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <string>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class VarnlodeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        LeaveNoDisplay();
        ASSERT_EQ(WaitForProgram(0), 0) << "no program of this test's user runs yet";
    }
    void TearDown() override {
        // Whatever a failed test left running goes.
        StopProgram(WaitForProgram(0));
        if (ftp_.pid > 0)
            ftp_.Stop();
    }
    // vsftpd with a file of `size` bytes at pub/file.bin.
    bool StartFTP(size_t size, const std::string& extra = "") {
        ftp_.vsftpdExtra = extra;
        const std::string why = ftp_.Start(LiveFTPServer::kVsftpd, false);
        if (!why.empty()) {
            skipped_ = why;
            return false;
        }
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        vltest::WriteWholeFile(ftp_.root + "/pub/file.bin", bytes);
        chmod((ftp_.root + "/pub/file.bin").c_str(), 0644);
        return true;
    }
    std::string FTPURL(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(ftp_.port) + "/" + path;
    }

    LiveFTPServer ftp_;
    std::string skipped_;
};

TEST_F(VarnlodeProgramTest, OneProgramPerUserTakesTheLaterStartsURLsAndQuitsOnASignal) {
    if (!StartFTP(1000))
        GTEST_SKIP() << skipped_;
    Started first = Start({Program()});
    ASSERT_EQ(WaitForProgram(30), first.pid);

    // A second start hands its URL to the first and ends at once.
    const Outcome second = programtest::Run({Program(), FTPURL("pub/")}, 30);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_LT(second.seconds, 5);
    EXPECT_TRUE(Eventually(Transcript, "USER anonymous")) << Transcript();
    EXPECT_TRUE(Eventually([this] { return ftp_.ProtocolLog(); }, "LIST")) << ftp_.ProtocolLog();

    // A URL the program refuses is said to be refused, by the later start
    // (which fails) and in the transcript, its password masked.
    for (const std::string& refused : {std::string("javascript:alert(1)"), FTPURL("pub/a%0D%0ADELE%20b"),
                                       "ftp://u:secret@127.0.0.1:" + std::to_string(ftp_.port) + "/a%00b"}) {
        SCOPED_TRACE(refused);
        const Outcome told = programtest::Run({Program(), refused}, 30);
        EXPECT_EQ(told.status, 1) << told.err;
        EXPECT_NE(told.err.find("was refused"), std::string::npos) << told.err;
        EXPECT_EQ(told.err.find("secret"), std::string::npos) << told.err;
    }
    EXPECT_TRUE(Eventually(Transcript, "“javascript:alert(1)” from another program was refused"))
        << Transcript();
    EXPECT_TRUE(
        Eventually(Transcript, "/a%00b” from another program was refused: it holds an escaped control"))
        << Transcript();
    EXPECT_EQ(Transcript().find("secret"), std::string::npos);
    EXPECT_EQ(Count(ftp_.ProtocolLog(), "DELE"), 0u) << ftp_.ProtocolLog();

    // A first program that is stuck (stopped here) is given up on within
    // five seconds, and the later start says so.
    kill(first.pid, SIGSTOP);
    const Outcome third = programtest::Run({Program(), FTPURL("pub/")}, 30);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(third.status, 1);
    EXPECT_GE(third.seconds, 4.5);
    EXPECT_LT(third.seconds, 15);
    EXPECT_NE(third.err.find("did not answer within 5 seconds"), std::string::npos) << third.err;

    // A termination signal is a quit: the program ends well, having said
    // once that it shows no windows.
    kill(first.pid, SIGTERM);
    const Outcome ended = Finish(first, 60);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(Count(ended.err, "no display to show windows on"), 1u) << ended.err;
    EXPECT_EQ(WaitForProgram(0), 0);

    // With none running, a start is the program itself again.
    Started again = Start({Program()});
    EXPECT_EQ(WaitForProgram(30), again.pid);

    // A start while the program quits hands nothing to the one on its way
    // out: it waits for it to end and is the program itself.
    kill(again.pid, SIGINT);
    Started during = Start({Program()});
    EXPECT_EQ(Finish(again, 60).status, 0);
    EXPECT_EQ(WaitForProgram(30), during.pid) << vltest::ReadWholeFile(during.err);
    kill(during.pid, SIGTERM);
    const Outcome last = Finish(during, 60);
    EXPECT_EQ(last.status, 0) << last.err;
}

TEST_F(VarnlodeProgramTest, AStartUpFailureNamesItsComponentAndAMissingOptionalFileDegradesItsFeature) {
    const std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources";
    struct Case {
        const char* removed;
        bool starts;
        const char* component; // named on standard error when the start fails
    } cases[] = {
        // The program's own icons and the menu bar's nib are pictures and
        // menus: the program starts without them.
        {"VarnlodeIcons.plist", true, nullptr},
        {"Alerts.plist", true, nullptr},
        // FTP logins need their script.
        {"LoginScript.txt", false, "protocol engine (component -70)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        const std::string copy = vltest::MakeTempFolder("resources") + "/Resources";
        std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);
        std::filesystem::remove(copy + "/" + c.removed);
        Started s = Start({Program()}, {"VARNLODE_RESOURCES=" + copy});
        if (c.starts) {
            EXPECT_EQ(WaitForProgram(30), s.pid);
            kill(s.pid, SIGTERM);
            const Outcome o = Finish(s, 60);
            EXPECT_EQ(o.status, 0) << o.err;
        } else {
            const Outcome o = Finish(s, 60);
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find("Varnlode could not start "), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("Mac OS"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(c.component), std::string::npos) << o.err;
        }
        vltest::RemoveTree(std::filesystem::path(copy).parent_path().string());
    }
}

TEST_F(VarnlodeProgramTest, WithoutADisplayTheTrayPreferenceStartsNoHelperAndWritesNoAutostartEntry) {
    const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    const std::string autostart = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart";
    std::filesystem::remove_all(autostart);
    std::filesystem::create_directories(preferences);
    vltest::WriteWholeFile(preferences + "/com.tamvoro.varnlode.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>ShowVarnlodeMenu</key><true/></dict></plist>\n");
    Started s = Start({Program()});
    ASSERT_EQ(WaitForProgram(30), s.pid);
    kill(s.pid, SIGTERM);
    const Outcome o = Finish(s, 60);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(std::filesystem::exists(autostart)) << "an autostart entry was written";
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        EXPECT_NE(identity.bundleIdentifier, "com.tamvoro.varnlode.helper") << "helper " << pid;
    EXPECT_EQ(o.err.find("VarnlodeHelper"), std::string::npos) << o.err;
    std::filesystem::remove_all(preferences);
}

TEST_F(VarnlodeProgramTest, DamagedSettingsAreKeptAsideAndTheProgramStartsWithDefaults) {
    const std::string preferences = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode";
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::create_directories(preferences);
    std::filesystem::create_directories(data);
    const std::string damage = "<?xml version=\"1.0\"?><plist><dict><key>x</key><dict></plist>\x01\x02";
    vltest::WriteWholeFile(preferences + "/com.tamvoro.varnlode.plist", damage);
    vltest::WriteWholeFile(data + "/Bookmarks.plist", damage);
    Started s = Start({Program()});
    ASSERT_EQ(WaitForProgram(30), s.pid);
    kill(s.pid, SIGTERM);
    const Outcome o = Finish(s, 60);
    EXPECT_EQ(o.status, 0) << o.err;
    for (const std::string& file : {preferences + "/com.tamvoro.varnlode.plist", data + "/Bookmarks.plist"}) {
        EXPECT_EQ(vltest::ReadWholeFile(file + ".corrupt"), damage) << file << " kept aside";
        EXPECT_NE(vltest::ReadWholeFile(file), damage) << file;
    }
    std::filesystem::remove_all(preferences);
    std::filesystem::remove_all(data);
}

TEST_F(VarnlodeProgramTest, ATerminationSignalInADownloadLeavesAResumablePartialAndNoTemporaryFile) {
    // A slow server, so that the signal comes in the middle of the file.
    const size_t size = 3 * 1024 * 1024;
    if (!StartFTP(size, "anon_max_rate=400000\n"))
        GTEST_SKIP() << skipped_;
    const std::string home = std::getenv("HOME");
    const std::string folder = home + "/partial downloads";
    const std::string temporary = home + "/program temporary items";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(temporary);
    const std::string target = folder + "/file.bin";
    // The program the tool starts has temporary items of its own.
    Started tool = Start({Tool(), "-o", folder, FTPURL("pub/file.bin")}, {"TMPDIR=" + temporary});
    const SInt32 program = WaitForProgram(30);
    ASSERT_GT(program, 0);
    // Wait until a good part has come.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(target) ? std::filesystem::file_size(target) < 400000 : true) {
        ASSERT_LT(Clock::now(), deadline) << "the download did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(StopProgram(program));
    const Outcome stopped = Finish(tool, 30);
    EXPECT_EQ(stopped.status, 1) << "the fetch did not end well";
    // The partial file keeps its data and the record to resume from; the
    // program's temporary files are gone.
    const std::string partial = vltest::ReadWholeFile(target);
    ASSERT_GT(partial.size(), 8192u);
    ASSERT_LT(partial.size(), size);
    EXPECT_NE(partial.find("VarnRESU"), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was left behind";

    // The next fetch goes on from there and the file is whole.
    const Outcome resumed = programtest::Run({Tool(), "-o", folder, FTPURL("pub/file.bin")}, 120);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Sha256(target), Sha256(ftp_.root + "/pub/file.bin"));
    EXPECT_NE(ftp_.ProtocolLog().find("REST "), std::string::npos) << "resumed, not fetched again";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(temporary);
}

// varnlode-tool as the Advanced pane installs it for the user: a link in
// ~/.local/bin that, run from there, fetches a URL through the program it
// starts; removing it takes the link and leaves the tool.
TEST_F(VarnlodeProgramTest, TheToolLinkedIntoTheUsersBinFetchesAURL) {
    if (!StartFTP(70000))
        GTEST_SKIP() << skipped_;
    const std::string home = std::getenv("HOME");
    const std::string link = home + "/.local/bin/varnlode-tool";
    std::filesystem::remove_all(home + "/.local/bin");
    ASSERT_EQ(InstallCommandLineTool(), noErr);
    ASSERT_EQ(UserToolLinkPath(), link);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    const std::string folder = home + "/fetched by the link";
    std::filesystem::create_directories(folder);
    const Outcome fetched = programtest::Run({link, "-o", folder, FTPURL("pub/file.bin")}, 120);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(Sha256(folder + "/file.bin"), Sha256(ftp_.root + "/pub/file.bin"));
    EXPECT_TRUE(StopProgram(WaitForProgram(10)));
    EXPECT_EQ(UninstallCommandLineTool(), noErr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_TRUE(std::filesystem::exists(Tool()));
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(home + "/.local/bin");
}

TEST_F(VarnlodeProgramTest, AKilledProgramsSocketIsClearedByTheNextStart) {
    std::string folder;
    ASSERT_EQ(GetRendezvousFolder(folder), noErr);
    auto sockets = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".sock")
                found.push_back(entry.path().filename().string());
        return found;
    };
    // Killed where it stands, a program takes nothing away.
    for (int i = 0; i < 3; ++i) {
        Started killed = Start({Program()});
        ASSERT_EQ(WaitForProgram(30), killed.pid);
        kill(killed.pid, SIGKILL);
        Finish(killed, 30);
    }
    EXPECT_GE(sockets().size(), 1u) << "the killed programs left no socket to clear";
    Started last = Start({Program()});
    const SInt32 pid = WaitForProgram(30);
    ASSERT_EQ(pid, last.pid);
    EXPECT_EQ(sockets(), std::vector<std::string>{std::to_string(pid) + ".sock"});
}

} // namespace
