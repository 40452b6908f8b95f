// The pieces of FTP transfers against the scripted peer: what a listing
// lists, the transfer command and its replies, a TLS data stream cut without
// its close notify, and the dates and modes kept after a transfer.
#include "protocols/ftp/FTPTransfers.h"

#include "CarbonCore/FileManager.h"
#include "core/MyMemory.h"
#include "model/UploadPermissions.h"
#include "protocols/ftp/FTPOperations.h"
#include "protocols/ftp/LoginScript.h"
#include "protocols/ftp/LoginScriptInterpreter.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

namespace {

using namespace ftptest;

// Fixture adding upload-permission rules and a login script to the scripted peer. Tests call the
// transfer functions directly, so Request must first put into session_ and ftp_ what those
// functions read.
class FTPTransfersTest : public ScriptedPeerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedPeerTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    }
    void TearDown() override {
        // LogInWithTLS leaves its script in this global handle, which would otherwise outlive the
        // test.
        MyDisposeHandle(gLoginScriptText);
        UploadPermissionsShutdown();
        ScriptedPeerTest::TearDown();
    }

    // Describes a new request without touching the connection. Errors, the failed flag and the
    // reports are cleared so that one table row cannot affect the next. The path is appended
    // straight to url_, so it must start with a slash.
    void Request(ProtocolOp op, OSType opCode, const char* path, const char* current = "/") {
        session_.error = noErr;
        session_.completion = Record;
        session_.op = op;
        session_.opCode = opCode;
        session_.path = path;
        session_.url = ("fDN " + url_ + path).c_str();
        session_.recursiveListing = false;
        session_.transferMode = kTransferBinary;
        session_.totalSize = 0;
        ftp_.operationPath = path;
        ftp_.currentDirectory = current;
        ftp_.requestFailed = false;
        gFinalReports.clear();
    }

    // A session secured as the bundled script secures it.
    void LogInWithTLS() {
        // PBSZ has to come before PROT, and PROT P is what puts the data connections under TLS;
        // the peer's steps must answer in this order.
        const std::string script =
            "send 3 AUTH TLS\nTLSCONNECT\nsend 7 PBSZ 0\nsend 7 PROT P\nTLSTRANSFERS\n";
        // This runs once per table row, so the earlier script is released before the global gets a
        // new one.
        MyDisposeHandle(gLoginScriptText);
        ASSERT_EQ(MyPtrToHand(script.data(), Size(script.size()), gLoginScriptText), noErr);
        session_.kind = kProtocolFTP;
        session_.loginUser = "joe";
        RunLoginScript(ftp_);
        ASSERT_EQ(session_.error, noErr);
        ASSERT_TRUE(ftp_.tlsTransfers);
    }

    std::string url_ = "ftp://joe@127.0.0.1";
};

} // namespace

// All rows share one connection: their steps are joined into one script played in order, so a row
// that sends a command too many or too few also upsets the rows after it.
TEST_F(FTPTransfersTest, AListingListsAFolderRecursivelyOrAPatternInItsParent) {
    struct Case {
        const char* name;
        const char* path;
        Boolean recursive;
        Boolean dashA;
        // An expect step gives only the start of a command, so LIST also accepts LIST -R; the
        // exact lines are compared through sent.
        const char* steps;
        const char* sent;
        const char* requestPath; // after the preparation
        std::vector<OSStatus> reports;
        Boolean empty;
    } cases[] = {
        {"a folder",
         "/d",
         false,
         false,
         R"(["expect", "CWD /d"], ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "226 Listed\r\n"])",
         "CWD /d\nLIST\n",
         "/d",
         {},
         false},
        {"a folder with -a",
         "/e",
         false,
         true,
         R"(["expect", "CWD /e"], ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "226 Listed\r\n"])",
         "CWD /e\nLIST -a\n",
         "/e",
         {},
         false},
        {"recursively",
         "/f",
         true,
         false,
         R"(["expect", "CWD /f"], ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "226 Listed\r\n"])",
         "CWD /f\nLIST -R\n",
         "/f",
         {},
         false},
        // Not a folder: the last name is a pattern for its parent.
        {"a pattern",
         "/g/*.txt",
         false,
         true,
         R"(["expect", "CWD /g/*.txt"], ["send", "550 No such folder\r\n"], ["expect", "CWD /g"],
            ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "226 Listed\r\n"])",
         "CWD /g/*.txt\nCWD /g\nLIST -a *.txt\n",
         "/g",
         {},
         false},
        {"an option",
         "/h/-A",
         false,
         false,
         R"(["expect", "CWD /h/-A"], ["send", "550 No such folder\r\n"], ["expect", "CWD /h"],
            ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "226 Listed\r\n"])",
         "CWD /h/-A\nCWD /h\nLIST -A\n",
         "/h",
         {},
         false},
        {"nothing there",
         "/missing",
         true,
         false,
         R"(["expect", "CWD /missing"], ["send", "550 No such folder\r\n"])",
         "CWD /missing\n",
         "/missing",
         {-550},
         false},
        {"an empty folder",
         "/empty",
         false,
         false,
         R"(["expect", "CWD /empty"], ["send", "250 ok\r\n"], ["expect", "LIST"], ["send", "550 No files found\r\n"])",
         "CWD /empty\nLIST\n",
         "/empty",
         {},
         true},
    };
    std::string steps, sent;
    for (const Case& c : cases)
        steps += std::string(steps.empty() ? "" : ", ") + c.steps;
    ASSERT_NO_FATAL_FAILURE(Start(steps));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request(kOpList, 'LIST', c.path);
        session_.recursiveListing = c.recursive;
        // Set for false too, because the preference would otherwise carry over from the row
        // before.
        SetPrefBoolean(String255("DEFAULT"), String255("SendLISTDashA"), c.dashA);
        PrepareListing(ftp_);
        EXPECT_EQ(session_.path.Str(), c.requestPath);
        // After a failed preparation no LIST may go out: the peer's next step already waits for
        // the following row's CWD.
        if (!ftp_.requestFailed) {
            Boolean empty = false;
            SInt32 code = 0;
            SendTransferCommand(ftp_, empty, code);
            EXPECT_EQ(empty, c.empty);
        }
        EXPECT_EQ(RequestFailures(ftp_), c.reports);
        // The /missing row asks for a recursive listing and expects the failure to have cleared
        // the flag.
        EXPECT_EQ(session_.recursiveListing, c.recursive && c.reports.empty());
        EXPECT_EQ(session_.error, noErr);
        sent += c.sent;
    }
    EXPECT_EQ(Sent(), sent);
}

// Every row delivers the same five bytes; what varies is the announced size, the way the stream
// ends and the final reply. A cut stream passes only with 5 bytes announced and a 226: with 9
// announced, 4 are missing, and a 250 does not confirm the transfer.
TEST_F(FTPTransfersTest, ATLSStreamCutWithoutItsCloseNotifyIsNoWholeFile) {
    const auto [cert, key] = TrustedCertificate("IP:127.0.0.1");
    const struct {
        const char* name;
        const char* announce; // the 150 reply
        const char* end;      // how the stream ends
        const char* final;    // the final reply
        OSStatus error;
    } cases[] = {
        {"closed cleanly", "150 Opening", "end-data", "226 Sent", noErr},
        {"cut, no size announced", "150 Opening", "cut-data", "226 Sent", eofErr},
        {"cut, size announced and reached", "150 Opening (5 bytes)", "cut-data", "226 Sent", noErr},
        {"cut, size announced, not reached", "150 Opening (9 bytes)", "cut-data", "226 Sent", eofErr},
        {"cut, the server not content", "150 Opening (5 bytes)", "cut-data", "250 Hmm", eofErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data steps stand before the final reply, so the peer has already ended the stream
        // when it sends that reply.
        ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "AUTH TLS"], ["send", "234 Go ahead\r\n"], ["tls", ")" +
                                      cert + R"(", ")" + key +
                                      R"("], ["expect", "PBSZ"], ["send", "200 ok\r\n"],
                                      ["expect", "PROT P"], ["send", "200 ok\r\n"], ["tls-data"],
                                      ["epsv", null], ["expect", "RETR"], ["send", ")" +
                                      c.announce + R"(\r\n"], ["data", "hello", 0], [")" + c.end +
                                      R"("], ["send", ")" + c.final + R"(\r\n"])"));
        ASSERT_NO_FATAL_FAILURE(LogInWithTLS());
        // Both preferences are on so that the client asks for EPSV, the passive command this
        // script answers.
        SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), true);
        SetPrefBoolean(String255("DEFAULT"), String255("TryExtendedPassivePort"), true);
        Request(kOpRetrieve, 'RETR', "/f");
        ASSERT_TRUE(SetUpDataConnection(ftp_));
        // Receiving starts before RETR goes out, since SendTransferCommand returns only after the
        // final reply and the data flows meanwhile.
        ASSERT_NO_FATAL_FAILURE(ReceiveInto());
        Boolean empty = false;
        SInt32 code = 0;
        SendTransferCommand(ftp_, empty, code);
        // The final reply may be read before the last bytes are written, so the tasks must finish
        // before the stream's end is judged.
        WaitForChannel(session_);
        // The channel reports no error even for a cut stream; CheckReceivedStreamEnd is what turns
        // the cut into eofErr, -39.
        EXPECT_EQ(ChannelStatus(session_.channel), noErr);
        CheckReceivedStreamEnd(ftp_, code);
        TransferChannelDispose(session_.channel);
        EXPECT_EQ(session_.error, c.error);
        EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/got"), "hello");
        ControlConnectionDispose(ftp_.control);
    }
}

// The script holds three exchanges: MDTM for the download, then one MFF for each upload.
// BuildFactsText is also called on its own to check the text, and must send nothing.
TEST_F(FTPTransfersTest, DatesAndModesAreKeptAfterTheTransfer) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "MDTM /d/f"], ["send", "213 20090507140509\r\n"],
                                     ["expect", "MFF"], ["send", "213 Facts set\r\n"],
                                     ["expect", "MFF"], ["send", "500 MFF not understood\r\n"])"));
    const std::string local = Make("local.txt", "text");
    FileSpec item;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(local.c_str()), item, isFolder), noErr);
    session_.localItem = item;
    SetPrefBoolean(String255("DEFAULT"), String255("PreserveModTimes"), true);

    // A download takes the server's time, in GMT whatever the local zone.
    setenv("TZ", "America/New_York", 1);
    tzset();
    Request(kOpRetrieve, 'RETR', "/d/f");
    RunAfterTransferStep(ftp_);
    struct stat st {};
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    // This is 2009-05-07 14:05:09 GMT. Read as New York time, four hours behind on that date, the
    // reply would give 1241719509.
    EXPECT_EQ(st.st_mtime, time_t(1241705109));

    // An upload sends its dates and the mode of its upload rule, each fact
    // ending in ";", then the name; a refused MFF is no failure.
    chmod(local.c_str(), 0640);
    // The access time is left alone; the extra 0.7 seconds must be dropped, not rounded up, for
    // the fact to end in 09.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1241705109, 700000000}};
    utimensat(AT_FDCWD, local.c_str(), times, 0);
    // 644 differs from the file's own 640, so the facts show that the rule wins over the local
    // mode.
    SetUploadPermission(kProtocolFTP, session_.hostName, String2502("/d"), String255("644"));
    Request(kOpStore, 'STOR', "/d/f", "/d");
    // MFF names the file relative to the current directory /d, so the bare name replaces the full
    // path.
    ftp_.operationPath = "f";
    const std::string facts = BuildFactsText(ftp_).Str();
    // The creation date varies from run to run, so the comparison starts at Modify and the next
    // check covers only the place of Create.
    EXPECT_EQ(facts.substr(facts.find("Modify=")), "Modify=20090507140509;UNIX.mode=644;");
    EXPECT_EQ(facts.rfind("Create=", 0), 0u);
    RunAfterTransferStep(ftp_);
    SetUploadPermission(kProtocolFTP, session_.hostName, String2502("/d"), String255(""));
    // Without a rule, the local mode.
    SetPrefBoolean(String255("DEFAULT"), String255("PreserveModTimes"), false);
    SetPrefBoolean(String255("DEFAULT"), String255("PreservePermissions"), true);
    Request(kOpStore, 'STOR', "/d/g", "/d");
    ftp_.operationPath = "g";
    EXPECT_EQ(BuildFactsText(ftp_).Str(), "UNIX.mode=640;");
    RunAfterTransferStep(ftp_);
    // The 500 is remembered in the session's counter, yet must leave no failure report or session
    // error.
    EXPECT_EQ(FTPCounter(ftp_, kFTPMffSupportCounter), kFTPCommandFailedOnce);
    // TZ belongs to the whole process, so it is removed before other tests run.
    unsetenv("TZ");
    tzset();

    const std::string sent = Sent();
    EXPECT_EQ(sent.substr(0, sent.find('\n')), "MDTM /d/f");
    EXPECT_NE(sent.find(";Modify=20090507140509;UNIX.mode=644; f\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("MFF UNIX.mode=640; g\n"), std::string::npos) << sent;
    EXPECT_TRUE(gFinalReports.empty());
    EXPECT_EQ(session_.error, noErr);
}
