// SFTP sessions through the protocol engine, with the test server standing
// in for ssh (the "SSHPath" preference names a script that starts it): the
// session's life, its reuse, its requests and their reports.
#include "protocols/ssh/SFTPSessionThread.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyDiagnostics.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "protocols/ssh/SSHLauncher.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Final {
    OSStatus status = 1;
    SInt64 bytesDone = 0;
    SInt64 totalSize = 0;
    std::string url;
    std::string kind; // the item-kind answer
};
std::map<UInt32, Final> gFinal;
std::map<UInt32, int> gFinalCount;

Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1) {
        gFinal[r->refCon] = {r->status, r->bytesDone, r->totalSize, r->url.Str(), r->contentCharset.Str()};
        ++gFinalCount[r->refCon];
    }
    return true;
}

void SetAppString(const char* key, const std::string& value) {
    CFStringRef name = vltest::CFStr(key);
    CFStringRef text = vltest::CFStr(value.c_str());
    CFPreferencesSetAppValue(name, text, kCFPreferencesCurrentApplication);
    CFRelease(text);
    CFRelease(name);
}

void ClearAppValue(const char* key) {
    CFStringRef name = vltest::CFStr(key);
    CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
    CFRelease(name);
}

class SFTPSessionThreadTest : public FileSpecFolderTest {
protected:
    SFTPSessionThreadTest() : FileSpecFolderTest("sftp-session") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "MyErrorStrings", "MyStrNums"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(SSHLauncherStartup(code), noErr);
        gFinal.clear();
        gFinalCount.clear();
        sftptest::gTranscript.clear();
        previous_ = DebugLineOutput.exchange(sftptest::CollectLine);
        UseServer("{}");
        SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 60);
        InstallSFTPSessionBody();
        ASSERT_EQ(ProtocolStartup(code), noErr);
    }
    void TearDown() override {
        ProtocolShutdown();
        SSHLauncherShutdown();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        for (const char* key : {"SSHPath", "IdleTimeout", "PreservePermissions", "PreserveModTimes"})
            ClearAppValue(key);
        ReleasePrefDefaults();
        DebugLineOutput.store(previous_);
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    // Every ssh the sessions start runs the test server with these tweaks;
    // each start is a line of ssh.log with the server's process id.
    void UseServer(const std::string& tweaks) {
        vltest::WriteWholeFile(dir_ + "/tweaks.json", tweaks);
        const std::string script = dir_ + "/fake-ssh";
        vltest::WriteWholeFile(
            script, "#!/bin/sh\necho $$ >> " + vltest::ShellQuoted(dir_ + "/ssh.log") + "\nexec python3 " +
                        vltest::ShellQuoted(sftptest::TestServerScript()) + " " + vltest::ShellQuoted(dir_) +
                        " " + vltest::ShellQuoted(dir_ + "/tweaks.json") + " " +
                        vltest::ShellQuoted(dir_ + "/requests.log") + "\n");
        chmod(script.c_str(), 0755);
        SetAppString("SSHPath", script);
    }
    std::string Requests() const { return vltest::ReadWholeFile(dir_ + "/requests.log"); }
    int Launches() const {
        const std::string log = vltest::ReadWholeFile(dir_ + "/ssh.log");
        return int(std::count(log.begin(), log.end(), '\n'));
    }
    static int Count(const std::string& text, const std::string& line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n += at == 0 || text[at - 1] == '\n';
        return n;
    }

    std::string URL(const std::string& code, const std::string& name) const {
        String2502 path(dir_ + "/" + name);
        EncodePercentEscapes(path, CharSet());
        return code + " sftp://tester@127.0.0.1/" + path.Str().substr(1);
    }
    // Runs the main loop until the request has its final report.
    const Final& Await(UInt32 refCon) {
        for (int i = 0; i < 3000 && gFinal.count(refCon) == 0; ++i)
            RunCurrentEventLoop(0.01);
        EXPECT_EQ(gFinal.count(refCon), 1u) << "no final report for " << refCon;
        return gFinal[refCon];
    }
    OSStatus Download(const std::string& name, const std::string& local, UInt32 refCon) {
        EXPECT_EQ(ProtocolRetrieveFile(String2502(URL("sDN", name)), kTransferBinary, Spec(local), refCon,
                                       Completion),
                  noErr);
        return Await(refCon).status;
    }
    OSStatus Upload(const std::string& local, const std::string& name, OverwriteMode mode, UInt32 refCon) {
        EXPECT_EQ(ProtocolStoreFile(String2502(URL("sUP", name)), kTransferBinary, Spec(local), mode, refCon,
                                    Completion),
                  noErr);
        return Await(refCon).status;
    }
    static size_t LiveSessions() {
        size_t n = 0;
        ForEachSession([](ProtocolSession&, void* count) { ++*static_cast<size_t*>(count); }, &n);
        return n;
    }

    DebugLineProc previous_ = nullptr;
};

// Two downloads from one host: the second reuses the idle session, so one
// ssh and one INIT serve both.
TEST_F(SFTPSessionThreadTest, TwoDownloadsShareOneSshAndOneVersionExchange) {
    Make("one", std::string(100000, '1'));
    Make("two", std::string(70000, '2'));
    EXPECT_EQ(Download("one", "got-one", 1), noErr);
    EXPECT_EQ(Download("two", "got-two", 2), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got-one"), std::string(100000, '1'));
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got-two"), std::string(70000, '2'));
    EXPECT_EQ(gFinal[2].bytesDone, 70000);
    EXPECT_EQ(gFinal[2].totalSize, 70000);
    EXPECT_EQ(Launches(), 1);
    EXPECT_EQ(Count(Requests(), "INIT"), 1);
    EXPECT_EQ(Count(Requests(), "OPEN " + dir_ + "/two 1 -"), 1);
    EXPECT_EQ(LiveSessions(), 1u);
}

// A host or user that ssh would read as an option starts no ssh at all: the
// URL is refused, or the launcher refuses it.
TEST_F(SFTPSessionThreadTest, AHostOrUserLikeAnOptionStartsNoSsh) {
    const struct {
        const char* url;
        OSStatus status;
    } cases[] = {
        {"sDN sftp://-oProxyCommand=touch%20x@127.0.0.1/f", kSSHBadHostOrUserErr},
        {"sDN sftp://u@-oProxyCommand=touch%20x/f", kSessionBadURLErr},
    };
    UInt32 refCon = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(ProtocolRetrieveFile(String2502(c.url), kTransferBinary, Spec("got"), refCon, Completion),
                  noErr);
        EXPECT_EQ(Await(refCon).status, c.status);
        ++refCon;
    }
    EXPECT_EQ(Launches(), 0);
}

// A STATUS on OPEN fails only its request: the next one reuses the
// connection.
TEST_F(SFTPSessionThreadTest, ARefusedOpenFailsOnlyItsRequest) {
    Make("local", "data");
    EXPECT_EQ(Upload("local", "missing/folder/x", kOverwriteReplace, 1),
              SFTPStatusError(kSFTPStatusNoSuchFile));
    EXPECT_EQ(Upload("local", "up", kOverwriteReplace, 2), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/up"), "data");
    EXPECT_EQ(Launches(), 1);
    EXPECT_EQ(gFinalCount[1], 1);
}

// A send-command request has nothing to send over SFTP: it ends with 0
// and no packet.
TEST_F(SFTPSessionThreadTest, ASendCommandRequestEndsWithoutAPacket) {
    ASSERT_EQ(ProtocolSendCommand(String2502(URL("sDN", "")), 1, Completion), noErr);
    EXPECT_EQ(Await(1).status, noErr);
    EXPECT_EQ(Requests(), "INIT\n");
}

// A session idle for longer than "IdleTimeout" ends, and its ssh with it;
// no request hears of it.
TEST_F(SFTPSessionThreadTest, AnIdleSessionEndsAfterItsTimeAndSshWithIt) {
    SetPrefInteger(String15("DEFAULT"), String255("IdleTimeout"), 1);
    Make("one", "1");
    EXPECT_EQ(Download("one", "got", 1), noErr);
    ASSERT_EQ(LiveSessions(), 1u);
    const pid_t ssh = std::stoi(vltest::ReadWholeFile(dir_ + "/ssh.log"));
    for (int i = 0; i < 300 && LiveSessions() > 0; ++i)
        RunCurrentEventLoop(0.01);
    EXPECT_EQ(LiveSessions(), 0u);
    EXPECT_NE(kill(ssh, 0), 0); // gone
    EXPECT_EQ(gFinalCount[1], 1);
}

TEST_F(SFTPSessionThreadTest, AListingWithoutAPathListsTheHomeFolder) {
    Make("in-home.txt", "x");
    Make("listing", "");
    ASSERT_EQ(ProtocolListFolder(String2502("sLI sftp://tester@127.0.0.1/"), Spec("listing"), 1, Completion),
              noErr);
    EXPECT_EQ(Await(1).status, noErr);
    const std::string listing = vltest::ReadWholeFile(dir_ + "/listing");
    EXPECT_NE(listing.find(" in-home.txt [SFTP[1,"), std::string::npos) << listing;
    EXPECT_NE(Requests().find("OPENDIR " + dir_ + "\n"), std::string::npos);
}

// A rename's target comes from its own URL, its trailing "/" removed like
// the path's.
TEST_F(SFTPSessionThreadTest, ARenameTakesItsTargetFromTheSecondURL) {
    Make("a", "a");
    ASSERT_EQ(ProtocolRename(String2502(URL("sDN", "a/")), String2502(URL("sDN", "b/")), 1, Completion),
              noErr);
    EXPECT_EQ(Await(1).status, noErr) << Requests();
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/b"), "a");
    ASSERT_EQ(ProtocolGetSize(String2502(URL("sDN", "b")), 2, Completion), noErr);
    EXPECT_EQ(Await(2).kind, "FILE");
}

// An upload that resumes opens the remote file without truncating it and
// writes from the remote size on; the download keeps only the permission
// bits of the server's mode.
TEST_F(SFTPSessionThreadTest, AResumedUploadAndTheModeOfADownload) {
    UseServer(R"({"modes": {")" + dir_ + R"(/setuid": 35309}})"); // 0104755
    const std::string bytes = std::string(50000, 'a') + std::string(50000, 'b');
    Make("local", bytes);
    Make("remote", bytes.substr(0, 50000));
    EXPECT_EQ(Upload("local", "remote", kOverwriteResume, 1), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/remote"), bytes);
    const std::string requests = Requests();
    EXPECT_NE(requests.find("OPEN " + dir_ + "/remote 10 -\nWRITE 50000 32768\n"), std::string::npos)
        << requests;

    SetPrefBoolean(String15("DEFAULT"), String255("PreservePermissions"), true);
    Make("setuid", "x");
    EXPECT_EQ(Download("setuid", "got", 2), noErr);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/got").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
