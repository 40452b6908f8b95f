// FTP sessions through the protocol engine against vsftpd and pure-ftpd on
// 127.0.0.1 (LiveFTPServers.h), plain and with TLS: every operation on one
// session, the reuse of an idle session and its end, and a download killed
// again and again that resumes from its partial file; against the scripted
// peer, downloads cancelled or cut by a quit part of the way, taken up again.
#include "protocols/ftp/FTPSessionThread.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestServers.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/ResumeInfo.h"
#include "protocols/engine/ResumeKillTestSupport.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ftptest;

struct Final {
    OSStatus status = 1;
    std::string kind;
    SInt64 resumedFrom = -1;
    SInt64 total = -1;
};
std::map<UInt32, Final> gFinal;

Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1)
        gFinal[r->refCon] = {r->status, r->contentCharset.Str(), r->resumeOffset, r->totalSize};
    return true;
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const UInt64 v = generator();
        std::memcpy(&s[i], &v, 8);
    }
    for (size_t i = n / 8 * 8; i < n; ++i)
        s[i] = char(generator());
    return s;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// How many times vsftpd's protocol log shows the client sending the verb.
int CountSent(const std::string& log, const std::string& verb) {
    return Count(log, "FTP command: Client \"127.0.0.1\", \"" + verb);
}

size_t LiveSessions() {
    size_t n = 0;
    ForEachSession([](ProtocolSession&, void* count) { ++*static_cast<size_t*>(count); }, &n);
    return n;
}

// The engine with what an FTP session uses: strings, preferences, server
// flags, upload rules, the login script.
void StartEngineUnits() {
    ASSERT_EQ(InitStringTables(), noErr);
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "MyErrorStrings", "MyStrNums"})
        ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    SInt32 code = 0;
    ASSERT_EQ(ServerFlagsStartup(code), noErr);
    ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    ASSERT_EQ(ControlConnectionStartup(code), noErr);
    ASSERT_EQ(LoadLoginScript(), noErr);
    InstallFTPSessionBody();
}

void StopEngineUnits() {
    DisposeLoginScript();
    UploadPermissionsShutdown();
    ServerFlagsShutdown();
    ClearTestPrefs();
    ReleasePrefDefaults();
    DisposeStringTables();
}

class FTPSessionThreadLive : public FileSpecFolderTest {
protected:
    FTPSessionThreadLive() : FileSpecFolderTest("ftp-engine") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartEngineUnits());
        SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 60);
        SetPrefBoolean(String15("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
        gFinal.clear();
        gTranscript.clear();
        previous_ = DebugLineOutput.exchange(Collect);
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
    void TearDown() override {
        ProtocolShutdown();
        server_.Stop();
        DebugLineOutput.store(previous_);
        StopEngineUnits();
        FileSpecFolderTest::TearDown();
    }

    // The server, with TLS required of the client when it has TLS.
    std::string Serve(LiveFTPServer::Kind kind, bool tls, bool tls12 = false) {
        server_.vsftpdExtra = "ls_recurse_enable=YES\n";
        const std::string why = server_.Start(kind, tls, tls12);
        SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), tls ? 3 : 1);
        SetPrefInteger(String15("DEFAULT"), String255("FTPTLSSecures"), tls ? 4 : 0);
        return why;
    }

    // A URL of a path under the served tree (by name when TLS checks it).
    std::string URL(const char* code, const std::string& path) const {
        return server_.URL(code, path, server_.tls ? "localhost" : "127.0.0.1");
    }
    std::string Served(const std::string& path) const { return server_.root + "/" + path; }

    const Final& Await(UInt32 refCon, double seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (gFinal.count(refCon) == 0 && std::chrono::steady_clock::now() < deadline)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(gFinal.count(refCon), 1u) << "no final report for " << refCon;
        return gFinal[refCon];
    }
    OSStatus Download(const std::string& remote, const std::string& local, UInt32 refCon) {
        Make(local, "");
        EXPECT_EQ(ProtocolRetrieveFile(String2502(URL("fDN", remote)), kTransferBinary, Spec(local), refCon,
                                       Completion),
                  noErr);
        return Await(refCon).status;
    }
    OSStatus Upload(const std::string& local, const std::string& remote, OverwriteMode mode, UInt32 refCon) {
        EXPECT_EQ(ProtocolStoreFile(String2502(URL("fUP", remote)), kTransferBinary, Spec(local), mode,
                                    refCon, Completion),
                  noErr);
        return Await(refCon).status;
    }
    // The listing's text, or "failed N".
    std::string List(const std::string& remote, UInt32 refCon) {
        Make("listing", "");
        EXPECT_EQ(ProtocolListFolder(String2502(URL("fLI", remote)), Spec("listing"), refCon, Completion),
                  noErr);
        const OSStatus status = Await(refCon).status;
        return status == noErr ? vltest::ReadWholeFile(dir_ + "/listing")
                               : "failed " + std::to_string(status);
    }
    const Final& Run(OSStatus (*entry)(const SafeString&, UInt32, ProtocolCompletionProc),
                     const std::string& url, UInt32 refCon) {
        EXPECT_EQ(entry(String2502(url), refCon, Completion), noErr);
        return Await(refCon);
    }

    LiveFTPServer server_;
    DebugLineProc previous_ = nullptr;
};

} // namespace

// One session per server does every operation; each copy is compared with
// its source.
TEST_F(FTPSessionThreadLive, EveryOperationOnOneSessionOfEachServer) {
    const struct {
        const char* name;
        LiveFTPServer::Kind kind;
        bool tls, tls12;
    } servers[] = {
        {"vsftpd", LiveFTPServer::kVsftpd, false, false},
        {"vsftpd, TLS 1.3", LiveFTPServer::kVsftpd, true, false},
        {"vsftpd, TLS 1.2", LiveFTPServer::kVsftpd, true, true},
        {"pure-ftpd", LiveFTPServer::kPureFtpd, false, false},
        {"pure-ftpd, TLS", LiveFTPServer::kPureFtpd, true, false},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        ProtocolShutdown();
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
        const std::string why = Serve(server.kind, server.tls, server.tls12);
        if (!why.empty()) {
            std::printf("%s skipped: %s\n", server.name, why.c_str());
            continue;
        }
        gFinal.clear();
        gTranscript.clear();
        UInt32 ref = 1;

        // Up and back, whole.
        const std::string bytes = RandomBytes(300001, 1);
        Make("up.bin", bytes);
        EXPECT_EQ(Upload("up.bin", "pub/up.bin", kOverwriteReplace, ref++), noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(Served("pub/up.bin")) == bytes);
        EXPECT_EQ(Download("pub/up.bin", "back.bin", ref++), noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/back.bin") == bytes);

        // A resumed upload appends the rest to what the server has.
        Make("part.bin", bytes.substr(0, 123456));
        EXPECT_EQ(Upload("part.bin", "pub/part.bin", kOverwriteReplace, ref++), noErr);
        EXPECT_EQ(Upload("up.bin", "pub/part.bin", kOverwriteResume, ref++), noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(Served("pub/part.bin")) == bytes);
        EXPECT_NE(Transcript().find("APPE part.bin"), std::string::npos);

        // Folders, empty files, listings.
        EXPECT_EQ(Run(ProtocolMakeFolder, URL("fDN", "pub/dir/"), ref++).status, noErr);
        EXPECT_EQ(Run(ProtocolCreateFile, URL("fDN", "pub/dir/empty"), ref++).status, noErr);
        struct stat st {};
        ASSERT_EQ(stat(Served("pub/dir/empty").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        Make("a.txt", "text\n");
        EXPECT_EQ(Upload("a.txt", "pub/dir/a.txt", kOverwriteReplace, ref++), noErr);
        const std::string plain = List("pub/", ref++);
        EXPECT_NE(plain.find("up.bin"), std::string::npos) << plain;
        EXPECT_EQ(plain.find("a.txt"), std::string::npos) << plain;
        const std::string recursive = List("pub/-R", ref++);
        EXPECT_NE(recursive.find("a.txt"), std::string::npos) << recursive;
        const std::string pattern = List("pub/dir/*.txt", ref++);
        EXPECT_NE(pattern.find("a.txt"), std::string::npos) << pattern;
        EXPECT_EQ(pattern.find("empty"), std::string::npos) << pattern;
        EXPECT_EQ(List("pub/nothing", ref++), "failed -550");

        // Rename into a subfolder, permissions (anonymous vsftpd users may
        // not change them), kinds, raw commands.
        ASSERT_EQ(ProtocolRename(String2502(URL("fDN", "pub/up.bin")),
                                 String2502(URL("fDN", "pub/dir/moved.bin")), ref, Completion),
                  noErr);
        EXPECT_EQ(Await(ref++).status, noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(Served("pub/dir/moved.bin")) == bytes);
        if (server.kind == LiveFTPServer::kPureFtpd) {
            EXPECT_EQ(
                Run(ProtocolSetPermissions, URL("fSP", "pub/dir/moved.bin") + ";setpermissions=640", ref++)
                    .status,
                noErr);
            ASSERT_EQ(stat(Served("pub/dir/moved.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        EXPECT_EQ(Run(ProtocolGetSize, URL("fDN", "pub/dir/moved.bin"), ref++).kind, "FILE");
        EXPECT_EQ(Run(ProtocolGetSize, URL("fDN", "pub/dir"), ref++).kind, "FOLDER");
        EXPECT_EQ(Run(ProtocolGetSize, URL("fDN", "pub/none"), ref++).kind, "NONE");
        EXPECT_EQ(Run(ProtocolSendCommand, URL("fDN", "NOOP"), ref++).status, noErr);
        EXPECT_EQ(Run(ProtocolSendCommand, URL("fDN", "XBOGUS"), ref++).status, -500);

        // Deleting files, a folder, something missing.
        for (const char* name : {"pub/dir/moved.bin", "pub/dir/a.txt", "pub/dir/empty"})
            EXPECT_EQ(Run(ProtocolDeleteItem, URL("fDN", name), ref++).status, noErr) << name;
        EXPECT_EQ(Run(ProtocolDeleteItem, URL("fDN", "pub/dir"), ref++).status, noErr);
        EXPECT_NE(access(Served("pub/dir").c_str(), F_OK), 0);
        EXPECT_EQ(Run(ProtocolDeleteItem, URL("fDN", "pub/dir"), ref++).status, -550);

        // All of it on one connection, secured when the server has TLS.
        EXPECT_EQ(LiveSessions(), 1u);
        EXPECT_EQ(Count(Transcript(), "USER "), 1);
        if (server.kind == LiveFTPServer::kVsftpd) {
            EXPECT_EQ(CountSent(server_.ProtocolLog(), "USER"), 1);
        }
        EXPECT_EQ(Transcript().find("PROT P") != std::string::npos, server.tls);
        // An empty file that exists already ends its session.
        EXPECT_EQ(Run(ProtocolCreateFile, URL("fDN", "pub/part.bin"), ref++).status, dupFNErr);
        server_.Stop();
    }
}

// A second request reuses the idle session: no USER, PWD or TYPE again; MFF,
// which vsftpd refuses, is tried once; after "IdleTimeout" the session says
// QUIT and ends, no request hearing of it.
TEST_F(FTPSessionThreadLive, AnIdleSessionIsReusedUntilItsTimeEnds) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    SetPrefBoolean(String15("DEFAULT"), String255("PreserveModTimes"), true);
    vltest::WriteWholeFile(Served("pub/a"), "aaa");
    EXPECT_EQ(Download("pub/a", "a", 1), noErr);
    EXPECT_EQ(Download("pub/missing", "m", 2), -550);
    EXPECT_EQ(Download("pub/a", "b", 3), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/b"), "aaa");
    Make("up", "up");
    EXPECT_EQ(Upload("up", "pub/up1", kOverwriteReplace, 4), noErr);
    EXPECT_EQ(Upload("up", "pub/up2", kOverwriteReplace, 5), noErr);
    const std::string log = server_.ProtocolLog();
    EXPECT_EQ(CountSent(log, "USER"), 1) << log;
    EXPECT_EQ(CountSent(log, "PWD"), 1);
    EXPECT_EQ(CountSent(log, "TYPE"), 1);
    EXPECT_EQ(CountSent(log, "RETR"), 3);
    EXPECT_EQ(CountSent(log, "MFF"), 1);
    // The missing file was asked for once: it did not end the session.
    EXPECT_EQ(LiveSessions(), 1u);

    SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 1);
    Make("c", "");
    EXPECT_EQ(Download("pub/a", "c", 6), noErr);
    for (int i = 0; i < 500 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u);
    for (int i = 0; i < 200 && CountSent(server_.ProtocolLog(), "QUIT") == 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(CountSent(server_.ProtocolLog(), "QUIT"), 1);
    EXPECT_EQ(gFinal.size(), 6u);
}

// However many downloads are queued for one server, no more of them talk to
// it at once than the preference allows: vsftpd, which turns away a client's
// connections beyond max_per_ip, serves every one of them whole.
TEST_F(FTPSessionThreadLive, QueuedDownloadsToOneServerStayWithinTheConnectionsAllowed) {
    server_.vsftpdExtra = "max_per_ip=2\n";
    ASSERT_EQ(server_.Start(LiveFTPServer::kVsftpd, false), "");
    SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), 1);
    SetPrefInteger(String15("DEFAULT"), String255("ConnectionsPerServer"), 2);
    constexpr UInt32 kFiles = 8;
    std::vector<std::string> bytes;
    for (UInt32 i = 1; i <= kFiles; ++i) {
        bytes.push_back(RandomBytes(1000000 + i, i));
        vltest::WriteWholeFile(Served("pub/q" + std::to_string(i)), bytes.back());
        Make("q" + std::to_string(i), "");
        ASSERT_EQ(ProtocolRetrieveFile(String2502(URL("fDN", "pub/q" + std::to_string(i))), kTransferBinary,
                                       Spec("q" + std::to_string(i)), i, Completion),
                  noErr);
    }
    size_t most = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (gFinal.size() < kFiles && std::chrono::steady_clock::now() < deadline) {
        RunCurrentEventLoop(0.005);
        most = std::max(most, LiveSessions());
    }
    ASSERT_EQ(gFinal.size(), size_t(kFiles));
    for (UInt32 i = 1; i <= kFiles; ++i) {
        EXPECT_EQ(gFinal[i].status, noErr) << i;
        EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/q" + std::to_string(i)) == bytes[i - 1]) << i;
    }
    EXPECT_EQ(most, 2u) << "two at once, never more";
    EXPECT_EQ(CountSent(server_.ProtocolLog(), "USER"), 2) << "two logins for eight files";
}

// The writer opens the file only once RETR has gone out: a file it cannot
// lock (another descriptor holds it) fails the download with that status, as
// before RETR, and the session it ended leaves without waiting on the
// server; the next download goes through.
TEST_F(FTPSessionThreadLive, AFileTheWriterCannotLockFailsItsDownloadAfterRETRAndTheNextOneGoesOn) {
    ASSERT_EQ(Serve(LiveFTPServer::kVsftpd, false), "");
    const std::string data(300000, 'a');
    vltest::WriteWholeFile(Served("pub/a"), data);
    const std::string held = Make("held", "");
    const int other = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Download("pub/a", "held", 1), opWrErr);
    close(other);
    EXPECT_EQ(vltest::ReadWholeFile(held), "");
    // The server logs the command a moment after it reads it.
    for (int i = 0; i < 200 && CountSent(server_.ProtocolLog(), "RETR") == 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(CountSent(server_.ProtocolLog(), "RETR"), 1);
    for (int i = 0; i < 1000 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u) << "the failed session is gone";

    EXPECT_EQ(Download("pub/a", "b", 2), noErr);
    EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/b") == data);
}

// A download of 256 MiB by a program that is killed (SIGKILL) at random
// moments after a checkpoint and started again: each start finds the partial file through its
// journal and asks for the rest with REST at the journal's offset; the file
// is whole at the end. The driver is this program, run with
// VARNLODE_FTP_RESUME_DRIVER set (FTPResumeDriver below).
TEST_F(FTPSessionThreadLive, ADownloadKilledAgainAndAgainResumesToTheWholeFile) {
    // 20 MB/s, so that the kills come part of the way through: the server
    // holds a higher limit only loosely, and a first run that ended before
    // its kill left nothing to resume.
    server_.vsftpdExtra = "anon_max_rate=20000000\n";
    ASSERT_EQ(server_.Start(LiveFTPServer::kVsftpd, false), "");
    const std::string bytes = RandomBytes(size_t(256) << 20, 7);
    vltest::WriteWholeFile(Served("pub/big.bin"), bytes);
    const std::string downloads = dir_ + "/downloads";
    ASSERT_EQ(mkdir(downloads.c_str(), 0755), 0);
    const unsigned seed = unsigned(std::random_device()());
    std::printf("kill seed %u\n", seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = dir_ + "/driver.txt";
    const std::string journals = resumetest::EmptiedJournalFolder();
    ASSERT_FALSE(journals.empty());
    SInt64 checkpoint = -1;
    int kills = 0;
    bool whole = false;
    for (int run = 0; run < 12 && !whole; ++run) {
        const pid_t child = fork();
        if (child == 0) {
            freopen(out.c_str(), "a", stdout);
            setenv("VARNLODE_FTP_RESUME_DRIVER", server_.URL("fDN", "pub/big.bin").c_str(), 1);
            setenv("VARNLODE_FTP_RESUME_FOLDER", downloads.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--gtest_filter=FTPResumeDriver.*", nullptr);
            _exit(127);
        }
        // The first runs are killed at a moment within a second after
        // their journal shows a new checkpoint (one comes every second);
        // the last goes on.
        const std::chrono::seconds limit(300);
        int status = 0;
        const bool ended = run < 3 ? resumetest::AwaitEnd(child, status, limit, journals, checkpoint,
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
    std::printf("%d kills; %s", kills, report.c_str());
    ASSERT_TRUE(whole) << report;
    EXPECT_GE(kills, 1);
    EXPECT_TRUE(vltest::ReadWholeFile(downloads + "/big.bin") == bytes);
    // Later starts went on from where earlier ones stopped, with REST.
    int resumedFurther = 0;
    for (size_t at = report.find("resumed from "); at != std::string::npos;
         at = report.find("resumed from ", at + 1))
        if (report.compare(at, 15, "resumed from 0\n") != 0)
            ++resumedFurther;
    EXPECT_GE(resumedFurther, 1) << report;
    const std::string log = server_.ProtocolLog();
    EXPECT_GE(CountSent(log, "REST "), 1) << log;
}

// The driver of the test above, in a process of its own: the engine with its
// partial downloads, the download target prepared (a partial file reused)
// and the download; the exit status tells whether the file came whole, and
// the offset it started from is printed.
TEST(FTPResumeDriver, Run) {
    const char* url = std::getenv("VARNLODE_FTP_RESUME_DRIVER");
    if (url == nullptr)
        GTEST_SKIP() << "run by ADownloadKilledAgainAndAgainResumesToTheWholeFile";
    ASSERT_NO_FATAL_FAILURE(StartEngineUnits());
    SInt32 code = 0;
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
    FileSpec folder;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(std::getenv("VARNLODE_FTP_RESUME_FOLDER")), folder, isFolder), noErr);
    SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), 1);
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
    std::printf("resumed from %lld\n", static_cast<long long>(gFinal[1].resumedFrom));
    std::fflush(stdout);
    ProtocolShutdown();
    PartialDownloadsShutdown();
    ASSERT_EQ(gFinal[1].status, noErr);
}

// Downloads through the engine from the scripted peer (tests/scripted_ftp_peer.py),
// stopped part of the way (a cancel, the program quitting) and taken up again:
// what was kept, and how the next download goes on from it.
namespace {

class FTPSessionThreadScripted : public FileSpecFolderTest {
protected:
    FTPSessionThreadScripted() : FileSpecFolderTest("ftp-scripted") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartEngineUnits());
        SInt32 code = 0;
        ASSERT_EQ(PartialDownloadsStartup(code), noErr);
        SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), 1);
        gFinal.clear();
        gStopAt = -1;
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
    void TearDown() override {
        ProtocolShutdown();
        vltest::StopServer(peer_);
        PartialDownloadsShutdown();
        StopEngineUnits();
        FileSpecFolderTest::TearDown();
    }

    // The peer playing the login, then the steps of one download after its
    // SIZE and EPSV.
    void Serve(const std::string& steps) {
        ServeLoggedIn(R"(["expect", "SIZE /f.bin"], ["send", "213 )" + std::to_string(kSize) +
                      R"(\r\n"], ["epsv", null], )" + steps);
    }

    // The peer playing the login, then the steps. Every peer of a test
    // listens on the port of the first, so that a partial file's URL leads
    // to the next one.
    void ServeLoggedIn(const std::string& steps) {
        vltest::StopServer(peer_);
        const std::string script = Make("script.json", R"([["send", "220 ready\r\n"],
            ["expect", "USER"], ["send", "331 Password\r\n"], ["expect", "PASS"], ["send", "230 In\r\n"],
            ["expect", "PWD"], ["send", "257 \"/\"\r\n"], ["expect", "TYPE I"], ["send", "200 Binary\r\n"], )" +
                                                           steps + "]");
        const std::string log = Make("commands.log", "");
        if (port_ == 0) {
            peer_ = StartScriptedPeer(script, log, port_);
        } else {
            const char* source = std::getenv("VARNLODE_SOURCE_DIR");
            ASSERT_NE(source, nullptr);
            peer_ = vltest::SpawnServer(
                {"python3",
                 std::string(source) +
                     "/Application/Varnlode/Source/protocols/ftp/tests/scripted_ftp_peer.py",
                 std::to_string(port_), script, log});
            ASSERT_TRUE(vltest::WaitUntilAccepting(port_));
        }
        ASSERT_GT(peer_, 0);
        ASSERT_GT(port_, 0);
    }

    std::string URL() const { return "fDN ftp://joe:secret@127.0.0.1:" + std::to_string(port_) + "/f.bin"; }

    // The download into the folder's "f.bin" (its partial file taken up);
    // with `quit`, the engine is shut down once `gStopAt` bytes came.
    Final Download(const std::string& folder, UInt32 refCon, bool quit, FileSpec& target) {
        HFSUniStr255 name{};
        name.length = 5;
        for (size_t i = 0; i < 5; ++i)
            name.unicode[i] = UniChar("f.bin"[i]);
        FileSpec parent;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(dir_ + "/" + folder), parent, isFolder), noErr);
        EXPECT_EQ(PrepareDownloadFile(target, name, false, &parent, String2502(URL()), kTransferBinary,
                                      kOpRetrieve),
                  noErr);
        EXPECT_EQ(
            ProtocolRetrieveFile(String2502(URL()), kTransferBinary, target, refCon, StoppingCompletion),
            noErr);
        // A cancelled requester hears nothing more: its download is over
        // when its session has ended.
        const bool cancel = gCancel && gStopAt >= 0;
        auto over = [&] {
            return cancel ? gReached && LinkedListIsEmpty(ProtocolSessionList()) : gFinal.count(refCon) > 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!over() && std::chrono::steady_clock::now() < deadline) {
            RunCurrentEventLoop(0.01);
            if (quit && gReached) {
                ProtocolShutdown();
                quit = false;
            }
        }
        EXPECT_TRUE(over()) << vltest::ReadWholeFile(dir_ + "/commands.log");
        EXPECT_EQ(gFinal.count(refCon), cancel ? 0u : 1u);
        return cancel ? Final{userCanceledErr, std::string(), -1} : gFinal[refCon];
    }

    // The download of the peer's `name` into a file made fresh for it at
    // `path`, as a folder download makes its files.
    // With `next`, the request names the peer's file that will follow it.
    Final FetchFreshFile(const std::string& path, const std::string& name, UInt32 refCon,
                         const std::string& next = std::string()) {
        const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(made, 0) << path;
        FileSpec target;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(path), target, isFolder), noErr);
        OfferDownloadDescriptor(target, made);
        const std::string url = "fDN ftp://joe:secret@127.0.0.1:" + std::to_string(port_) + "/" + name;
        const std::string nextURL =
            next.empty() ? next : "fDN ftp://joe:secret@127.0.0.1:" + std::to_string(port_) + "/" + next;
        EXPECT_EQ(ProtocolRetrieveFile(String2502(url), kTransferBinary, target, refCon, Completion,
                                       String2502(nextURL)),
                  noErr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gFinal.count(refCon) == 0 && std::chrono::steady_clock::now() < deadline)
            RunCurrentEventLoop(0.01);
        WithdrawDownloadDescriptor(target);
        close(made);
        EXPECT_EQ(gFinal.count(refCon), 1u) << "no final report";
        return gFinal.count(refCon) > 0 ? gFinal[refCon] : Final{};
    }

    // A progress report past gStopAt bytes cancels the request, or with a
    // quit to come only says so.
    static Boolean StoppingCompletion(const ProtocolReport* r) {
        if (r->status == 1 && gStopAt >= 0 && r->bytesDone >= gStopAt) {
            gReached = true;
            return !gCancel;
        }
        return Completion(r);
    }

    // The data task hands the file task whole buffers, so the peer stalls
    // after three of them and a part of a fourth.
    static constexpr size_t kStall = 3 * kChannelBufferSize + 3392;
    static constexpr size_t kSize = kStall + 100000;
    static inline SInt64 gStopAt = -1;
    static inline bool gCancel = false;
    static inline bool gReached = false;
    pid_t peer_ = -1;
    int port_ = 0;
};

} // namespace

// A download stopped after three and a bit of its buffers keeps them with its
// resume record; the next one sends REST at the kept offset and takes the
// rest, or, when the server refuses REST, starts over and is whole all the
// same.
TEST_F(FTPSessionThreadScripted, AStoppedDownloadIsKeptAndTakenUpAgain) {
    const std::string remote = RandomBytes(kSize, 11);
    // Latin 1 in the script: each byte as a JSON escape.
    auto text = [](const std::string& bytes) {
        std::string json;
        char escape[8];
        for (unsigned char c : bytes) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        }
        return json;
    };
    const struct {
        const char* name;
        bool quit;             // else a cancel
        const char* restReply; // to the REST of the next download
        bool resumes;
    } cases[] = {
        {"a cancel", false, "350 Restarting", true},
        {"a quit", true, "350 Restarting", true},
        {"a cancel, REST refused after", false, "502 Restarts refused", false},
    };
    UInt32 ref = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("down ") + std::to_string(ref);
        ASSERT_EQ(mkdir((dir_ + "/" + folder).c_str(), 0755), 0);
        // The first bytes, then nothing until the client gives up.
        ASSERT_NO_FATAL_FAILURE(Serve(R"(["expect", "RETR /f.bin"], ["send", "150 Opening\r\n"],
            ["data", ")" + text(remote.substr(0, kStall)) +
                                      R"(", 0], ["expect", "QUIT"],
            ["send", "221 Goodbye\r\n"])"));
        gStopAt = 3 * kChannelBufferSize;
        gCancel = !c.quit;
        gReached = false;
        FileSpec target;
        const Final stopped = Download(folder, ref++, c.quit, target);
        EXPECT_NE(stopped.status, noErr);
        EXPECT_TRUE(gReached);
        const std::string path = dir_ + "/" + folder + "/f.bin";
        const std::string kept = vltest::ReadWholeFile(path);
        ASSERT_GT(kept.size(), kResumeInfoSize + 8192) << "more than 8192 bytes came: kept, with the record";
        const size_t written = kept.size() - kResumeInfoSize;
        EXPECT_LE(written, kStall);
        EXPECT_TRUE(kept.substr(0, written) == remote.substr(0, written));
        FInfo info{};
        ASSERT_EQ(GetFinderInfo(target, info), noErr);
        EXPECT_EQ(info.fdType >> 8, OSType('Pel0') >> 8) << "stopped";

        // The stopped session may still be idle at this peer, which goes now.
        ProtocolShutdown();
        SInt32 code = 0;
        ASSERT_EQ(ProtocolStartup(code), noErr);
        const std::string rest = c.resumes ? remote.substr(written) : remote;
        ASSERT_NO_FATAL_FAILURE(Serve(R"(["expect", "REST )" + std::to_string(written) + R"("], ["send", ")" +
                                      c.restReply + R"(\r\n"], ["expect", "RETR /f.bin"],
            ["send", "150 Opening\r\n"], ["data", ")" +
                                      text(rest) + R"(", 0], ["end-data"],
            ["send", "226 Sent\r\n"])"));
        gStopAt = -1;
        FileSpec again;
        const Final done = Download(folder, ref++, false, again);
        EXPECT_EQ(done.status, noErr);
        EXPECT_TRUE(FileSpecsEqual(again, target)) << "the partial file itself takes the rest";
        EXPECT_EQ(done.resumedFrom, c.resumes ? SInt64(written) : 0);
        EXPECT_TRUE(vltest::ReadWholeFile(path) == remote);
        EXPECT_FALSE(IsPartialDownloadFile(again));
        ProtocolShutdown();
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
}

// Two downloads on one session, the first refused somewhere on its way to
// the data: the passive command goes out with SIZE, before the local file
// is prepared, and a refusal of either still leaves every reply read, so
// that the second download on the same connection reads its own.
TEST_F(FTPSessionThreadScripted, RefusalsBeforeTheDataLeaveTheSessionToTheNextDownload) {
    const std::string data = R"(["expect", "RETR /f.bin"], ["send", "150 Opening\r\n"], ["data", "hello", 0],
        ["end-data"], ["send", "226 Sent\r\n"])";
    const std::string size = R"(["expect", "SIZE /f.bin"], ["send", "213 5\r\n"], )";
    const std::string refusedEPSV = R"(["expect", "EPSV"], ["send", "500 EPSV not understood\r\n"], )";
    const std::string refusedBoth = refusedEPSV + R"(["expect", "EPRT"], ["send", "500 No EPRT\r\n"], )";
    const struct {
        const char* name;
        bool extended; // "TryExtendedPassivePort"
        std::string first, second;
        OSStatus firstStatus;
        const char* verbs; // after the login
    } cases[] = {
        {"no such file", true,
         R"(["expect", "SIZE /f.bin"], ["send", "550 No such file\r\n"], ["epsv", null],
            ["expect", "RETR /f.bin"], ["send", "550 No such file\r\n"])",
         size + R"(["epsv", null], )" + data, -550, "SIZE EPSV RETR SIZE EPSV RETR"},
        // A server that transfers what it cannot measure is not asked again.
        {"SIZE not supported", true,
         R"(["expect", "SIZE /f.bin"], ["send", "502 No SIZE\r\n"], ["epsv", null], )" + data,
         R"(["epsv", null], )" + data, noErr, "SIZE EPSV RETR EPSV RETR"},
        // Active from then on: nothing is asked ahead.
        {"EPSV refused, EPRT taken", true, size + refusedEPSV + R"(["active"], )" + data,
         size + R"(["active"], )" + data, noErr, "SIZE EPSV EPRT RETR SIZE EPRT RETR"},
        {"EPSV and EPRT refused, PASV taken", true, size + refusedBoth + R"(["pasv", "127,0,0,1"], )" + data,
         size + refusedBoth + R"(["pasv", "127,0,0,1"], )" + data, noErr,
         "SIZE EPSV EPRT PASV RETR SIZE EPSV EPRT PASV RETR"},
        {"extended ways off", false, size + R"(["pasv", "127,0,0,1"], )" + data,
         size + R"(["pasv", "127,0,0,1"], )" + data, noErr, "SIZE PASV RETR SIZE PASV RETR"},
    };
    UInt32 ref = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), true);
        SetPrefBoolean(String255("DEFAULT"), String255("TryExtendedPassivePort"), c.extended);
        ASSERT_NO_FATAL_FAILURE(ServeLoggedIn(c.first + ", " + c.second));
        for (const char* folder : {"one", "two"}) {
            const std::string path = dir_ + "/" + c.name + " " + folder;
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            FileSpec target;
            const Final done = Download(std::string(c.name) + " " + folder, ref++, false, target);
            const bool first = folder == std::string("one");
            EXPECT_EQ(done.status, first ? c.firstStatus : noErr) << folder;
            if (done.status == noErr) {
                EXPECT_EQ(vltest::ReadWholeFile(path + "/f.bin"), "hello") << folder;
            }
        }
        const std::string log = vltest::ReadWholeFile(dir_ + "/commands.log");
        EXPECT_EQ(Verbs(log.substr(log.find("TYPE I\n") + 7)), c.verbs) << log;
        EXPECT_EQ(LiveSessions(), 1u) << "one session did both";
        SInt32 code = 0;
        ProtocolShutdown();
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
}

// A file a folder download made fresh (its descriptor on offer) has nothing
// to resume: it is fetched without SIZE, and the size comes with the RETR
// reply when the server announces it; the file is whole either way.
TEST_F(FTPSessionThreadScripted, AFreshFileOfAFolderDownloadIsFetchedWithoutAskingItsSize) {
    const struct {
        const char* name;
        const char* opening;
        SInt64 total;
    } cases[] = {
        {"count announced", "150 Opening (5 bytes)", 5},
        {"no count", "150 Opening", 0},
    };
    SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), true);
    SetPrefBoolean(String255("DEFAULT"), String255("TryExtendedPassivePort"), true);
    UInt32 ref = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ServeLoggedIn(R"(["epsv", null], ["expect", "RETR /f.bin"], ["send", ")" +
                                              std::string(c.opening) + R"(\r\n"], ["data", "hello", 0],
            ["end-data"], ["send", "226 Sent\r\n"])"));
        const std::string path = dir_ + "/fresh " + std::to_string(ref);
        const Final done = FetchFreshFile(path, "f.bin", ref++);
        EXPECT_EQ(done.status, noErr);
        EXPECT_EQ(done.total, c.total);
        EXPECT_EQ(vltest::ReadWholeFile(path), "hello");
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/._fresh " + std::to_string(ref - 1)));
        // The last EPSV is asked ahead for a next file that never came; it
        // goes out as the file ends and reaches the peer's log soon after
        // the report.
        std::string log, verbs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            if (!verbs.empty())
                usleep(10000);
            log = vltest::ReadWholeFile(dir_ + "/commands.log");
            const size_t login = log.find("TYPE I\n");
            verbs = login == std::string::npos ? "(no login)" : Verbs(log.substr(login + 7));
        } while (verbs != "EPSV RETR EPSV" && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(verbs, "EPSV RETR EPSV") << log;
        SInt32 code = 0;
        ProtocolShutdown();
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
}

// The files of a folder download follow one another on one session: each
// one's passive command goes out as the file before it ends, before that
// file's final report, and its reply is read by the next file's transfer.
// A request that names its successor sends that file's RETR too, in the same
// write, and the next transfer takes the data the server has ready; every
// file still gets its own replies and bytes. A refused file fails alone; a
// refusal of the passive command asked ahead falls back to the other ways
// and nothing more is asked ahead; an early RETR refused as out of turn ends
// the sending of RETR ahead. A request of another kind, a request for another
// file than the one named, and the goodbye read and drop what was asked
// ahead (an early RETR's data connection opened and left) before their own
// commands.
TEST_F(FTPSessionThreadScripted, EachNextFileOfAFolderIsAskedForAhead) {
    const auto fetched = [](const char* name) {
        return std::string(R"(["expect", "RETR /)") + name + R"("], ["send", "150 Opening\r\n"],
            ["data", ")" + name + R"(", 0], ["end-data"], ["send", "226 Sent\r\n"], )";
    };
    // The early RETR of a file that is not fetched after all.
    const auto unwanted = [](const char* name) {
        return std::string(R"(["expect", "RETR /)") + name + R"("], ["send", "150 Opening\r\n"],
            ["data", "", 0], ["end-data"], ["send", "226 Sent\r\n"], )";
    };
    const std::string epsv = R"(["epsv", null], )";
    const std::string refusedAhead = R"(["expect", "EPSV"], ["send", "500 EPSV not understood\r\n"],
        ["expect", "EPRT"], ["send", "500 No EPRT\r\n"], ["pasv", "127,0,0,1"], )";
    const std::string bye = R"(["expect", "QUIT"], ["send", "221 Bye\r\n"])";
    struct Fetch {
        const char* name; // "f.bin": an ordinary download, not of a folder
        const char* next; // the file the request names as its successor, "" none
        OSStatus status;
        const char* verbs; // the commands after the login by the time of its final report
    };
    const struct {
        const char* name;
        std::string steps;
        std::vector<Fetch> fetches;
        const char* atQuit; // the commands after the login once the session said goodbye
    } cases[] = {
        {"accepted",
         epsv + fetched("a") + epsv + fetched("b") + epsv + R"(["expect", "SIZE /f.bin"], ["send", "213 5\r\n"], )" +
             epsv + fetched("f.bin") + bye,
         {{"a", "", noErr, "EPSV RETR EPSV"},
          {"b", "", noErr, "EPSV RETR EPSV RETR EPSV"},
          {"f.bin", "", noErr, "EPSV RETR EPSV RETR EPSV SIZE EPSV RETR"}},
         "EPSV RETR EPSV RETR EPSV SIZE EPSV RETR QUIT"},
        {"refused ahead",
         epsv + fetched("a") + refusedAhead + fetched("b") + refusedAhead + fetched("c") + bye,
         {{"a", "", noErr, "EPSV RETR EPSV"},
          {"b", "", noErr, "EPSV RETR EPSV EPRT PASV RETR"},
          {"c", "", noErr, "EPSV RETR EPSV EPRT PASV RETR EPSV EPRT PASV RETR"}},
         "EPSV RETR EPSV EPRT PASV RETR EPSV EPRT PASV RETR QUIT"},
        {"a file refused",
         epsv + fetched("a") + epsv + R"(["expect", "RETR /b"], ["send", "550 No such file\r\n"], )" + epsv +
             fetched("c") + epsv + bye,
         {{"a", "", noErr, "EPSV RETR EPSV"},
          {"b", "", -550, "EPSV RETR EPSV RETR"},
          {"c", "", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV"}},
         "EPSV RETR EPSV RETR EPSV RETR EPSV QUIT"},
        {"RETR ahead in order",
         epsv + fetched("a") + epsv + fetched("b") + epsv + fetched("c") + epsv + bye,
         {{"a", "b", noErr, "EPSV RETR EPSV RETR"},
          {"b", "c", noErr, "EPSV RETR EPSV RETR EPSV RETR"},
          {"c", "", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV"}},
         "EPSV RETR EPSV RETR EPSV RETR EPSV QUIT"},
        {"RETR ahead of a file refused",
         epsv + fetched("a") + epsv + R"(["expect", "RETR /b"], ["send", "550 No such file\r\n"], )" + epsv +
             fetched("c") + epsv + fetched("d") + epsv + bye,
         {{"a", "b", noErr, "EPSV RETR EPSV RETR"},
          {"b", "c", -550, "EPSV RETR EPSV RETR"},
          {"c", "d", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV RETR"},
          {"d", "", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV RETR EPSV"}},
         "EPSV RETR EPSV RETR EPSV RETR EPSV RETR EPSV QUIT"},
        {"RETR ahead refused as out of turn",
         epsv + fetched("a") + epsv + R"(["expect", "RETR /b"], ["send", "503 Bad sequence\r\n"], )" + epsv +
             fetched("c") + epsv + fetched("d") + epsv + bye,
         {{"a", "b", noErr, "EPSV RETR EPSV RETR"},
          {"b", "c", -503, "EPSV RETR EPSV RETR"},
          {"c", "d", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV"},
          {"d", "", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV RETR EPSV"}},
         "EPSV RETR EPSV RETR EPSV RETR EPSV RETR EPSV QUIT"},
        {"RETR ahead of another file than the next",
         epsv + fetched("a") + epsv + unwanted("b") + epsv + fetched("c") + epsv + unwanted("d") + bye,
         {{"a", "b", noErr, "EPSV RETR EPSV RETR"}, {"c", "d", noErr, "EPSV RETR EPSV RETR EPSV RETR EPSV RETR"}},
         "EPSV RETR EPSV RETR EPSV RETR EPSV RETR QUIT"},
    };
    SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), true);
    SetPrefBoolean(String255("DEFAULT"), String255("TryExtendedPassivePort"), true);
    UInt32 ref = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ServeLoggedIn(c.steps));
        const std::string log = dir_ + "/commands.log";
        const auto sent = [&] {
            const std::string all = vltest::ReadWholeFile(log);
            const size_t login = all.find("TYPE I\n");
            return login == std::string::npos ? std::string() : Verbs(all.substr(login + 7));
        };
        // What went out before a report (or the goodbye) reaches the peer's
        // log soon after it; nothing more is sent until the next request.
        const auto await = [&](const char* verbs) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sent() != verbs && std::chrono::steady_clock::now() < deadline)
                usleep(10000);
            EXPECT_EQ(sent(), verbs) << vltest::ReadWholeFile(log);
        };
        for (const Fetch& f : c.fetches) {
            SCOPED_TRACE(f.name);
            std::string path = dir_ + "/" + c.name + " " + f.name;
            Final done;
            if (f.name == std::string("f.bin")) {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                FileSpec target;
                done = Download(std::string(c.name) + " " + f.name, ref++, false, target);
                path += "/f.bin";
            } else {
                done = FetchFreshFile(path, f.name, ref++, f.next);
            }
            EXPECT_EQ(done.status, f.status);
            if (f.status == noErr) {
                EXPECT_EQ(vltest::ReadWholeFile(path), f.name);
            }
            await(f.verbs);
        }
        EXPECT_EQ(LiveSessions(), 1u) << "one session fetched them all";
        SInt32 code = 0;
        ProtocolShutdown();
        await(c.atQuit);
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
}
