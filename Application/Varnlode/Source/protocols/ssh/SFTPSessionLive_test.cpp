// SFTP sessions through the protocol engine against sshd on 127.0.0.1, with
// internal-sftp, OpenSSH's sftp-server (logging, or refusing SETSTAT) and the
// misbehaving test server as the subsystem. This process plays the program:
// ssh asks through quillpass, the host-key question and the changed-key
// alert are answered here. ssh reads only the test's own config (-F) and its
// hashed known-hosts file under the test's private HOME; the login is the
// current user's, by key.
#include "protocols/ssh/SFTPSessionThread.h"

#include "AppleEvents/AERemote.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFTimeZone.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/HostSettings.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ResumeKillTestSupport.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/ssh/SFTPListing.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "protocols/ssh/SSHDTestSupport.h"
#include "protocols/ssh/SFTPTransferTasks.h"
#include "protocols/ssh/SSHPrompts.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sshdtest;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class SFTPSessionLive : public sshdtest::SSHDLiveTest {
protected:
    SFTPSessionLive() : SSHDLiveTest("sftp-live") {}

    std::string URL(const std::string& code, const std::string& path) const {
        return URLOf("sftp", code, path);
    }
    OSStatus Download(const std::string& remote, const std::string& local, UInt32 refCon) {
        EXPECT_EQ(ProtocolRetrieveFile(String2502(URL("sDN", remote)), kTransferBinary, Spec(local), refCon,
                                       Completion),
                  noErr);
        return Await(refCon).status;
    }
    OSStatus Upload(const std::string& local, const std::string& remote, OverwriteMode mode, UInt32 refCon) {
        EXPECT_EQ(ProtocolStoreFile(String2502(URL("sUP", remote)), kTransferBinary, Spec(local), mode,
                                    refCon, Completion),
                  noErr);
        return Await(refCon).status;
    }
};

TEST_F(SFTPSessionLive, FilesOfEverySizeGoUpAndComeBackWhole) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    // The largest keeps hundreds of requests in flight both ways.
    const size_t sizes[] = {0, 100, 32768 * 3, 32768 * 3 + 1, size_t(16) << 20};
    UInt32 refCon = 1;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size);
        Make(name, RandomBytes(size, unsigned(size)));
        const std::string sha = LocalSHA(name);
        EXPECT_EQ(Upload(name, Remote(name), kOverwriteReplace, refCon++), noErr)
            << ::testing::PrintToString(gTranscript);
        EXPECT_EQ(RemoteSHA(Remote(name)), sha);
        Make("back", "");
        EXPECT_EQ(Download(Remote(name), "back", refCon++), noErr);
        EXPECT_EQ(LocalSHA("back"), sha);
    }
    // One ssh served them all.
    EXPECT_EQ(Count(ServerLog(), "Accepted publickey"), 1 + int(std::size(sizes)));

    // A resumed upload opens without truncating and sends the rest.
    const std::string bytes = RandomBytes(300000, 9);
    Make("whole", bytes);
    vltest::WriteWholeFile(Remote("part"), bytes.substr(0, 123456));
    EXPECT_EQ(Upload("whole", Remote("part"), kOverwriteResume, refCon++), noErr);
    EXPECT_EQ(RemoteSHA(Remote("part")), LocalSHA("whole"));
}

// sftp-server's disk fills in the middle of an upload, with many WRITEs in
// flight: the upload fails with the server's reason and the session ends,
// and the next upload, on a new session, arrives whole.
TEST_F(SFTPSessionLive, ADiskThatFillsUnderTheServerFailsTheUploadWithItsReason) {
    if (access(sftptest::kSftpServer, X_OK) != 0)
        GTEST_SKIP() << "no " << sftptest::kSftpServer << " (openssh-sftp-server)";
    const std::string shim = gFolder + "/eio_shim.so";
    int status = 0;
    const std::string out =
        vltest::RunCommand("cc -shared -fPIC -o " + shim + " " + gFolder + "/eio_shim.c -ldl", status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NO_FATAL_FAILURE(
        StartServer("/usr/bin/env LD_PRELOAD=" + shim + " " + std::string(sftptest::kSftpServer)));
    Make("big", RandomBytes(3000000, 21));
    EXPECT_EQ(Upload("big", Remote("big.full"), kOverwriteReplace, 1), kSFTPFailureErr);
    EXPECT_EQ(std::filesystem::file_size(Remote("big.full")), 1000000u);
    for (int i = 0; i < 500 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u) << "a failed data phase ends its session";
    EXPECT_EQ(Upload("big", Remote("big"), kOverwriteReplace, 2), noErr);
    EXPECT_EQ(RemoteSHA(Remote("big")), LocalSHA("big"));
}

// Item operations, the upload rules (on OPEN and the SETSTAT after), kept
// dates and modes.
TEST_F(SFTPSessionLive, OperationsRulesAndAttributes) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    const auto run = [&](OSStatus (*entry)(const SafeString&, UInt32, ProtocolCompletionProc),
                         const std::string& path, UInt32 refCon, const std::string& suffix = "") {
        // The set-permissions action keeps its mode at the end of the path.
        EXPECT_EQ(entry(String2502(URL(suffix.empty() ? "sDN" : "sSP", path) + suffix), refCon, Completion),
                  noErr);
        return Await(refCon);
    };
    EXPECT_EQ(run(ProtocolMakeFolder, Remote("dir/"), 1).status, noErr);
    EXPECT_EQ(run(ProtocolCreateFile, Remote("dir/empty"), 2).status, noErr);
    EXPECT_EQ(run(ProtocolCreateFile, Remote("dir/empty"), 3).status, dupFNErr);
    ASSERT_EQ(ProtocolRename(String2502(URL("sDN", Remote("dir/empty"))),
                             String2502(URL("sDN", Remote("dir/f"))), 4, Completion),
              noErr);
    EXPECT_EQ(Await(4).status, noErr);
    EXPECT_EQ(run(ProtocolSetPermissions, Remote("dir/f"), 5, ";setpermissions=640").status, noErr);
    struct stat st {};
    ASSERT_EQ(stat(Remote("dir/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    symlink("dir", Remote("link").c_str());
    EXPECT_EQ(run(ProtocolGetSize, Remote("dir/f"), 6).kind, "FILE");
    EXPECT_EQ(run(ProtocolGetSize, Remote("dir"), 7).kind, "FOLDER");
    EXPECT_EQ(run(ProtocolGetSize, Remote("link"), 8).kind, "FILE");
    EXPECT_EQ(run(ProtocolGetSize, Remote("missing"), 9).kind, "NONE");
    EXPECT_EQ(run(ProtocolDeleteItem, Remote("dir"), 10).status, SFTPStatusError(kSFTPStatusFailure));
    EXPECT_EQ(run(ProtocolDeleteItem, Remote("dir/f"), 11).status, noErr);
    EXPECT_EQ(run(ProtocolDeleteItem, Remote("dir"), 12).status, noErr);
    EXPECT_NE(access(Remote("dir").c_str(), F_OK), 0);

    // A rule for the folder: the uploaded file is made with its mode.
    ASSERT_EQ(mkdir(Remote("ruled").c_str(), 0755), 0);
    SetUploadPermission(kProtocolSFTP, String255("127.0.0.1:" + std::to_string(port_)),
                        String2502(Remote("ruled")), String15("604"));
    Make("local", "data");
    EXPECT_EQ(Upload("local", Remote("ruled/up"), kOverwriteReplace, 13), noErr);
    ASSERT_EQ(stat(Remote("ruled/up").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Kept dates after an upload; only the permission bits of a downloaded
    // file's mode.
    SetPrefBoolean(String15("DEFAULT"), String255("PreserveModTimes"), true);
    SetPrefBoolean(String15("DEFAULT"), String255("PreservePermissions"), true);
    struct timeval times[2] = {{1600000000, 0}, {1500000000, 0}};
    utimes((dir_ + "/local").c_str(), times);
    EXPECT_EQ(Upload("local", Remote("dated"), kOverwriteReplace, 14), noErr);
    ASSERT_EQ(stat(Remote("dated").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    vltest::WriteWholeFile(Remote("setuid"), "s");
    chmod(Remote("setuid").c_str(), 04755);
    Make("got", "");
    EXPECT_EQ(Download(Remote("setuid"), "got", 15), noErr);
    ASSERT_EQ(stat((dir_ + "/got").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(SFTPSessionLive, ASetstatTheServerRefusesIsOnlyLogged) {
    ASSERT_NO_FATAL_FAILURE(StartServer("/usr/lib/openssh/sftp-server -P setstat,fsetstat"));
    SetPrefBoolean(String15("DEFAULT"), String255("PreservePermissions"), true);
    Make("local", "data");
    EXPECT_EQ(Upload("local", Remote("refused"), kOverwriteReplace, 1), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(Remote("refused")), "data");
    EXPECT_NE(std::find(gTranscript.begin(), gTranscript.end(), "STATUS Permission denied Permission denied"),
              gTranscript.end())
        << ::testing::PrintToString(gTranscript);
}

// Requests reuse the idle session; a STATUS on OPEN fails only its request;
// an idle session ends after "IdleTimeout" and ssh with it, no request
// hearing of it.
TEST_F(SFTPSessionLive, SessionsAreReusedUntilTheirIdleTimeEnds) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 1);
    vltest::WriteWholeFile(Remote("a"), "aaa");
    Make("got", "");
    EXPECT_EQ(Download(Remote("a"), "got", 1), noErr);
    EXPECT_EQ(Download(Remote("missing"), "got", 2), SFTPStatusError(kSFTPStatusNoSuchFile));
    EXPECT_EQ(Download(Remote("a"), "got", 3), noErr);
    EXPECT_EQ(Count(ServerLog(), "Accepted publickey"), 1);
    for (int i = 0; i < 500 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u);
    for (int i = 0; i < 200 && Count(ServerLog(), "Disconnected from user") == 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(Count(ServerLog(), "Disconnected from user"), 1);
    EXPECT_EQ(gFinal.size(), 3u);
}

// Thirty folders listed recursively through ssh give the parser what find
// sees; the server's own log shows at most 25 folders open and every one
// closed. (internal-sftp logs only to syslog, and sshd drops a subsystem's
// error stream: sftp-server writes its log to a file through the user's
// shell.)
TEST_F(SFTPSessionLive, ATreeListedRecursivelyParsesToWhatFindSees) {
    // sshd hands the subsystem line to the shell without the quotes its
    // configuration could give a path: the log lives where no blank is.
    const std::string log = gFolder + "/sftp-server.log";
    ASSERT_NO_FATAL_FAILURE(StartServer("/usr/lib/openssh/sftp-server -e -l INFO 2>>" + log));
    const std::string tree = Remote("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    std::vector<std::string> folders = {"a b", "caf\xC3\xA9", "empty", "deep", "deep/in", "deep/in/most"};
    for (int i = 0; i < 24; ++i)
        folders.push_back("f" + std::to_string(i));
    for (const std::string& f : folders)
        ASSERT_EQ(mkdir((tree + "/" + f).c_str(), 0750), 0);
    for (int i = 0; i < 24; ++i)
        vltest::WriteWholeFile(tree + "/f" + std::to_string(i) + "/x y.txt",
                               std::string(size_t(i) * 100, 'x'));
    vltest::WriteWholeFile(tree + "/deep/in/most/n\xC3\xA9.bin", "deep");
    symlink("f1", (tree + "/to-f1").c_str());
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502(URL("sLI", tree + "/") + "-R"), Spec("listing"), 1, Completion),
              noErr);
    ASSERT_EQ(Await(1).status, noErr);

    EXPECT_EQ(Parsed("listing", kProtocolSFTP, tree), Found(tree));

    int open = 0, most = 0, opened = 0, closed = 0;
    std::istringstream logged(vltest::ReadWholeFile(log));
    for (std::string line; std::getline(logged, line);) {
        if (line.find("opendir \"") != std::string::npos && line.find("closedir") == std::string::npos) {
            ++opened;
            most = std::max(most, ++open);
        } else if (line.find("closedir \"") != std::string::npos) {
            ++closed;
            --open;
        }
    }
    EXPECT_EQ(opened, 31) << vltest::ReadWholeFile(log);
    EXPECT_EQ(closed, 31);
    EXPECT_LE(most, kSFTPFoldersInFlight);
    EXPECT_GE(most, 20);
}

// sshd comes back with another key: the request fails with -800002. Any
// answer but the first leaves the known-hosts file as it was; the first
// removes only the server's entry, and the reconnection asks about the new
// key as about any new host.
TEST_F(SFTPSessionLive, AChangedHostKeyIsForgottenOnlyWhenTheUserSaysSo) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    const std::string before = vltest::ReadWholeFile(KnownHostsPath());
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp", "new_host_key", false));
    vltest::WriteWholeFile(Remote("a"), "aaa");
    Make("got", "");

    AnswerNextWait(Click("Cancel", "sftp-host-key-changed"));
    EXPECT_EQ(Download(Remote("a"), "got", 1), kSSHHostKeyChangedErr);
    EXPECT_EQ(vltest::ReadWholeFile(KnownHostsPath()), before);
    EXPECT_EQ(gAsked, std::vector<std::string>{"alert The identification of host \xE2\x80\x9C"
                                               "127.0.0.1\xE2\x80\x9D has changed."});

    gAsked.clear();
    AnswerNextWait(Click("Remove Old Key", "sftp-host-key-changed-remove"));
    EXPECT_EQ(Download(Remote("a"), "got", 2), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got"), "aaa");
    ASSERT_EQ(gAsked.size(), 2u);
    EXPECT_EQ(gAsked[1], "hostkey [127.0.0.1]:" + std::to_string(port_));
    // The new key was added; the other three entries are as they were.
    const std::string after = vltest::ReadWholeFile(KnownHostsPath());
    std::vector<std::string> kept;
    std::istringstream lines(before);
    for (std::string line; std::getline(lines, line);)
        if (after.find(line + "\n") != std::string::npos)
            kept.push_back(line);
    EXPECT_EQ(kept.size(), 3u);
    const std::string entry = "[127.0.0.1]:" + std::to_string(port_);
    int status = 0;
    const std::string search = vltest::RunCommand("ssh-keygen -F " + vltest::ShellQuoted(entry) + " -f " +
                                                      vltest::ShellQuoted(KnownHostsPath()),
                                                  status);
    // The server's entry now holds only its new key (the part of a key line
    // after the type's own bytes).
    EXPECT_NE(search.find(vltest::ReadWholeFile(gFolder + "/new_host_key.pub").substr(37, 40)),
              std::string::npos)
        << search;
    EXPECT_EQ(search.find(vltest::ReadWholeFile(gFolder + "/host_key.pub").substr(37, 40)), std::string::npos)
        << search;
}

// The misbehaving server as the subsystem: capped reads arrive whole; data
// after the end fails the download; an upload whose replies never come costs
// no processor time and ends at a cancel; names with line breaks are left
// out, and odd modes give files.
TEST_F(SFTPSessionLive, AHostileServerAsTheSubsystem) {
    const std::string tweaks = gFolder + "/tweaks.json";
    const auto serve = [&](const std::string& t) {
        // Sessions to the server before end with it.
        ProtocolShutdown();
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
        vltest::WriteWholeFile(tweaks, t);
        StartServer("/usr/bin/python3 " + gFolder + "/sftp_test_server.py " + gFolder + "/home " + tweaks);
    };
    ASSERT_NO_FATAL_FAILURE(serve(R"({"cap_read": 10000})"));
    const std::string bytes = RandomBytes(1000003, 4);
    vltest::WriteWholeFile(Remote("big"), bytes);
    Make("got", "");
    EXPECT_EQ(Download(Remote("big"), "got", 1), noErr);
    EXPECT_EQ(LocalSHA("got"), RemoteSHA(Remote("big")));

    ASSERT_NO_FATAL_FAILURE(serve(R"({"data_after_end": true})"));
    vltest::WriteWholeFile(Remote("small"), "100 bytes or so");
    EXPECT_EQ(Download(Remote("small"), "got", 2), kSFTPFailureErr);

    ASSERT_NO_FATAL_FAILURE(serve(R"({"withhold_writes": true, "modes": {")" + Remote("sock") +
                                  R"(": 49645, ")" + Remote("blk") + R"(": 24996}, "extra_names": [["cr\rx",
                                  "-rw-r--r-- 1 u g 0 Jan  1 00:00 cr\rdrwxr-xr-x 1 u g 0 Jan  1 00:00 forged",
                                  33188]]})"));
    vltest::WriteWholeFile(Remote("sock"), "");
    vltest::WriteWholeFile(Remote("blk"), "");
    EXPECT_EQ(ProtocolGetSize(String2502(URL("sDN", Remote("sock"))), 3, Completion), noErr);
    EXPECT_EQ(Await(3).kind, "FILE");
    EXPECT_EQ(ProtocolGetSize(String2502(URL("sDN", Remote("blk"))), 4, Completion), noErr);
    EXPECT_EQ(Await(4).kind, "FILE");
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502(URL("sLI", gFolder + "/home")), Spec("listing"), 5, Completion),
              noErr);
    EXPECT_EQ(Await(5).status, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/listing").find("forged"), std::string::npos);

    // The cancel is the answer false to a progress report: the request hears
    // nothing more, and the session ends.
    Make("up", RandomBytes(500000, 5));
    ASSERT_EQ(ProtocolStoreFile(String2502(URL("sUP", Remote("up"))), kTransferBinary, Spec("up"),
                                kOverwriteReplace, 6, Completion),
              noErr);
    for (int i = 0; i < 100; ++i)
        RunCurrentEventLoop(0.01);
    const double cpu = ProcessSeconds();
    gCancelAt = SteadyNow() + 2.0;
    while (SteadyNow() < gCancelAt)
        RunCurrentEventLoop(0.01);
    EXPECT_LT(ProcessSeconds() - cpu, 0.5);
    for (int i = 0; i < 500 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u);
    EXPECT_EQ(gFinal.count(6), 0u);
}

// A download of 64 MiB by a program that is killed (SIGKILL) at random
// moments after a checkpoint and started again: each start finds the
// partial file through its journal, downloads into it from where the journal
// says, and the file is whole at the end. The driver is this program, run with
// VARNLODE_SFTP_RESUME_DRIVER set (see SFTPResumeDriver below).
TEST_F(SFTPSessionLive, ADownloadKilledAgainAndAgainResumesToTheWholeFile) {
    ASSERT_NO_FATAL_FAILURE(StartServer("internal-sftp"));
    const std::string remote = Remote("big.bin");
    vltest::WriteWholeFile(remote, RandomBytes(size_t(64) << 20, 7));
    const std::string downloads = dir_ + "/downloads";
    ASSERT_EQ(mkdir(downloads.c_str(), 0755), 0);
    const unsigned seed = unsigned(std::random_device()());
    std::printf("kill seed %u\n", seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = dir_ + "/driver.txt";
    // A link of 12.5 MB/s, so that the kills come part of the way through
    // (the download lasts some five seconds, a checkpoint comes every one).
    const std::string slow = dir_ + "/slow.conf";
    vltest::WriteWholeFile(slow, vltest::ReadWholeFile(gFolder + "/ssh.conf") + "ProxyCommand python3 " +
                                     gFolder + "/throttle_proxy.py %h %p 12500000\n");
    const std::string journals = resumetest::EmptiedJournalFolder();
    ASSERT_FALSE(journals.empty());
    SInt64 checkpoint = -1;
    int kills = 0;
    bool whole = false;
    for (int run = 0; run < 12 && !whole; ++run) {
        const pid_t child = fork();
        if (child == 0) {
            freopen(out.c_str(), "a", stdout);
            setenv("VARNLODE_SFTP_RESUME_DRIVER", URL("sDN", remote).c_str(), 1);
            setenv("VARNLODE_SFTP_RESUME_FOLDER", downloads.c_str(), 1);
            setenv("VARNLODE_SFTP_RESUME_CONFIG", slow.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--gtest_filter=SFTPResumeDriver.*", nullptr);
            _exit(127);
        }
        // The first runs are killed at a moment within a second after
        // their journal shows a new checkpoint (one comes every second);
        // the last goes on.
        const std::chrono::seconds limit(300);
        int status = 0;
        const bool ended = run < 4 ? resumetest::AwaitEnd(child, status, limit, journals, checkpoint,
                                                          std::chrono::milliseconds(random() % 1000))
                                   : resumetest::AwaitEnd(child, status, limit);
        if (!ended) {
            ++kills;
            checkpoint = resumetest::FurthestCheckpoint(journals);
            continue;
        }
        whole = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::string report = vltest::ReadWholeFile(out);
    const size_t resumed = report.rfind("resumed from ");
    std::printf("%d kills, then %s", kills, resumed == std::string::npos ? "\n" : report.c_str() + resumed);
    ASSERT_TRUE(whole) << report;
    EXPECT_GE(kills, 1);
    EXPECT_EQ(LocalSHA("downloads/big.bin"), RemoteSHA(remote)) << report;
    // A later start went on from where an earlier one stopped.
    EXPECT_NE(report.find("resumed from "), std::string::npos) << report;
    EXPECT_EQ(report.find("resumed from 0\n"), std::string::npos) << report;
}

// The SFTP client against a server of another make: paramiko's, whose
// RENAME replaces an existing item and which plays a READDIR without end,
// a name longer than a path and a folder that holds itself
// (tests/paramiko_sftp_server.py). Logins go by the folder's key.
class SFTPParamikoLive : public sshdtest::SSHDLiveTest {
protected:
    SFTPParamikoLive() : SSHDLiveTest("sftp-paramiko") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SSHDLiveTest::SetUp());
        if (IsSkipped())
            return;
        int status = 0;
        vltest::RunCommand("/usr/bin/python3 -c 'import paramiko'", status);
        if (status != 0)
            GTEST_SKIP() << "no python3-paramiko (scripts/install-deps.sh installs it)";
        const std::string script = sftptest::TestServerScript();
        const std::string portFile = dir_ + "/paramiko.port";
        server_ = vltest::SpawnServer({"/usr/bin/python3",
                                       script.substr(0, script.rfind('/')) + "/paramiko_sftp_server.py",
                                       portFile, gFolder + "/host_key", gFolder + "/id.pub"});
        ASSERT_GT(server_, 0);
        for (int i = 0; i < 500 && vltest::ReadWholeFile(portFile).empty(); ++i)
            RunCurrentEventLoop(0.01);
        port_ = std::atoi(vltest::ReadWholeFile(portFile).c_str());
        ASSERT_GT(port_, 0);
        KnowHost("host_key");
        tree_ = dir_ + "/served";
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    }
    std::string URL(const std::string& code, const std::string& path) const {
        return URLOf("sftp", code, path);
    }
    static SInt64 ResidentKB() {
        std::istringstream status(vltest::ReadWholeFile("/proc/self/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atoll(line.c_str() + 6);
        return -1;
    }

    std::string tree_;
};

// RENAME onto an existing name is refused (-48) before it is sent: the
// server would replace the item. Onto a free name it goes.
TEST_F(SFTPParamikoLive, ARenameNeverReplacesAnExistingItem) {
    vltest::WriteWholeFile(tree_ + "/a", "aaa");
    vltest::WriteWholeFile(tree_ + "/b", "bbb");
    EXPECT_EQ(ProtocolRename(String2502(URL("sRN", tree_ + "/a")), String2502(URL("sRN", tree_ + "/b")), 1,
                             Completion),
              noErr);
    EXPECT_EQ(Await(1).status, dupFNErr);
    EXPECT_EQ(vltest::ReadWholeFile(tree_ + "/a") + vltest::ReadWholeFile(tree_ + "/b"), "aaabbb");
    EXPECT_EQ(ProtocolRename(String2502(URL("sRN", tree_ + "/a")), String2502(URL("sRN", tree_ + "/c")), 2,
                             Completion),
              noErr);
    EXPECT_EQ(Await(2).status, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(tree_ + "/c"), "aaa");
    EXPECT_NE(access((tree_ + "/a").c_str(), F_OK), 0);
}

// A recursive listing of a tree with two folders whose READDIR never ends:
// one of them writes its lines to the listing file as they come, the other
// holds at most its share; the memory stays flat while the file grows, and
// a stop ends it.
TEST_F(SFTPParamikoLive, AnEndlessReadDirFillsTheFileNotTheMemory) {
    for (const char* folder : {"/endless", "/x", "/x/endless"})
        ASSERT_EQ(mkdir((tree_ + folder).c_str(), 0755), 0);
    Make("listing", "");
    const SInt64 before = ResidentKB();
    ASSERT_EQ(ProtocolListFolder(String2502(URL("sLI", tree_ + "/") + "-R"), Spec("listing"), 1, Completion),
              noErr);
    const auto listed = [&] {
        struct stat st {};
        return stat((dir_ + "/listing").c_str(), &st) == 0 ? SInt64(st.st_size) : 0;
    };
    // The python server writes the lines slowly on a busy machine: the file
    // must outgrow the memory bound to show anything, whatever time it takes.
    const double deadline = SteadyNow() + 150;
    SInt64 most = before;
    while (listed() < (24 << 20) && SteadyNow() < deadline) {
        RunCurrentEventLoop(0.05);
        most = std::max(most, ResidentKB());
    }
    EXPECT_GE(listed(), 24 << 20);
    EXPECT_LT(most - before, 16 << 10) << "KB held while the listing grew to " << listed() << " bytes";
    gCancelAt = SteadyNow();
    for (int i = 0; i < 1000 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u);
}

// A name longer than a path leaves its entry out with a transcript line and
// a line that reads as none, so the listing's reader counts one unread line
// and lists the rest; a folder that holds itself is listed 64 levels deep
// and no deeper.
TEST_F(SFTPParamikoLive, ANameTooLongOrAFolderInItselfCostsOnlyThatEntry) {
    ASSERT_EQ(mkdir((tree_ + "/longname").c_str(), 0755), 0);
    vltest::WriteWholeFile(tree_ + "/longname/a", "a");
    vltest::WriteWholeFile(tree_ + "/longname/b", "b");
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502(URL("sLI", tree_ + "/longname")), Spec("listing"), 1, Completion),
              noErr);
    EXPECT_EQ(Await(1).status, noErr);
    EXPECT_TRUE(TranscriptHas("Left out of the listing: an entry whose name is longer than a path"));
    SInt32 code = 0;
    ASSERT_EQ(LoadListFormats(code), noErr);
    ASSERT_EQ(HostSettingsStartup(code), noErr);
    FileInfoCollection* entries = nullptr;
    Boolean unparsed = false, recursive = false;
    SInt32 unread = 0;
    String2502 folder(tree_ + "/longname");
    EncodePercentEscapes(folder, CharSet());
    EXPECT_EQ(ParseListing(Spec("listing"), kProtocolSFTP, entries, unparsed, unread, String255("127.0.0.1"),
                           folder, String255(gUser), String255(""), String2502("/"), kLinkKindByName,
                           String2502("^$"), recursive),
              noErr);
    EXPECT_EQ(unread, 1);
    std::vector<std::string> names;
    FileInfo info;
    for (SInt32 i = 1; entries != nullptr && i <= entries->Count(); ++i) {
        entries->GetFileInfo(i, info);
        names.push_back(info.name.Str());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    if (entries != nullptr)
        entries->Destroy();
    HostSettingsShutdown();
    UnloadListFormats();

    ASSERT_EQ(mkdir((tree_ + "/self").c_str(), 0755), 0);
    gTranscript.clear();
    ASSERT_EQ(
        ProtocolListFolder(String2502(URL("sLI", tree_ + "/self/") + "-R"), Spec("listing"), 2, Completion),
        noErr);
    EXPECT_EQ(Await(2).status, noErr);
    int opened = 0;
    for (const std::string& line : gTranscript)
        opened += line.find("OPENDIR") != std::string::npos;
    EXPECT_EQ(opened, 65);
    EXPECT_TRUE(TranscriptHas("Not listed: a subfolder more than 64 folders deep"));
}

} // namespace

// The driver of the test above, in a process of its own: the engine with its
// partial downloads, the download target prepared (a partial file reused)
// and the download; the exit status tells whether the file came whole, and
// the offset it started from is printed.
TEST(SFTPResumeDriver, Run) {
    const char* url = std::getenv("VARNLODE_SFTP_RESUME_DRIVER");
    if (url == nullptr)
        GTEST_SKIP() << "run by ADownloadKilledAgainAndAgainResumesToTheWholeFile";
    ASSERT_EQ(InitStringTables(), noErr);
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "MyErrorStrings", "MyStrNums"})
        ASSERT_EQ(LoadStringTable(String255(name)), noErr);
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    CFStringRef items[] = {CFSTR("-F"),
                           CFStringCreateWithCString(nullptr, std::getenv("VARNLODE_SFTP_RESUME_CONFIG"),
                                                     kCFStringEncodingUTF8)};
    CFArrayRef array =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
    SetAppPrefArray(String255("SSHExtraArguments"), kCFPreferencesCurrentApplication, array);
    CFRelease(array);
    CFRelease(items[1]);
    SInt32 code = 0;
    ASSERT_EQ(ServerFlagsStartup(code), noErr);
    ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    ASSERT_EQ(SSHLauncherStartup(code), noErr);
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
    FileSpec folder;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(std::getenv("VARNLODE_SFTP_RESUME_FOLDER")), folder, isFolder),
              noErr);
    InstallSFTPSessionBody();
    ASSERT_EQ(ProtocolStartup(code), noErr);

    HFSUniStr255 name{};
    const std::string text = "big.bin";
    name.length = UInt16(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        name.unicode[i] = UniChar(text[i]);
    FileSpec target;
    ASSERT_EQ(
        PrepareDownloadFile(target, name, false, &folder, String2502(url), kTransferBinary, kOpRetrieve),
        noErr);
    ASSERT_EQ(ProtocolRetrieveFile(String2502(url), kTransferBinary, target, 1, Completion), noErr);
    while (gFinal.count(1) == 0)
        RunCurrentEventLoop(0.01);
    std::printf("resumed from %lld\n", static_cast<long long>(gResumedFrom));
    std::fflush(stdout);
    ProtocolShutdown();
    PartialDownloadsShutdown();
    ASSERT_EQ(gFinal[1].status, noErr);
}
