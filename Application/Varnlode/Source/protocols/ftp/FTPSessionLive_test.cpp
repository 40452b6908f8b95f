// FTP sessions against real servers (LiveFTPServers.h): what vsftpd's log of
// the protocol shows the client sent.
#include "protocols/ftp/FTPSessionThread.h"

#include "core/ItemReferences.h"
#include "core/StringTables.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPOperations.h"
#include "protocols/ftp/FTPTransfers.h"

#include "TestSupport/CFTestSupport.h"
#include "core/MyDiagnostics.h"
#include "core/ServerFlags.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/ProtocolScripts.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/LiveFTPServers.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace {

using namespace ftptest;

// The commands a vsftpd protocol log shows, one verb a blank.
std::string LoggedVerbs(const std::string& log) {
    // The mark ends with the quote that opens the command, so the verb runs from there to the next
    // blank or closing quote: "USER name" yields USER, and a bare "PWD" yields PWD.
    std::string verbs;
    const std::string mark = "FTP command: Client \"127.0.0.1\", \"";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        const size_t end = log.find_first_of(" \"", start);
        verbs += (verbs.empty() ? "" : " ") + log.substr(start, end - start);
    }
    return verbs;
}

// Holds one server and one session at a time. Preferences, string tables, server flags, upload
// permissions and the login script are process-wide, so each test sets them up anew and takes them
// down again. Tests that loop over cases must stop the server before the next one starts, and
// LogIn replaces the session objects each time.
class FTPSessionLiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }
    void SetUp() override {
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
        SInt32 code = 0;
        ASSERT_EQ(ServerFlagsStartup(code), noErr);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
        ASSERT_EQ(LoadLoginScript(), noErr);
        gTranscript.clear();
        // Installs the collector for debug lines and keeps the previous procedure, which TearDown
        // puts back.
        old_ = DebugLineOutput.exchange(Collect);
    }
    void TearDown() override {
        // The client's end is disposed of before the server it talks to is stopped, and the shared
        // tables go only after both.
        ControlConnectionDispose(ftp_.control);
        server_.Stop();
        DebugLineOutput.store(old_);
        DisposeLoginScript();
        UploadPermissionsShutdown();
        ServerFlagsShutdown();
        DisposeStringTables();
        ClearTestPrefs();
        ReleasePrefDefaults();
    }

    // A new session to the server under the host name, logged in.
    void LogIn(const std::string& host, Boolean& reached) {
        ftp_ = FTPSession();
        session_ = ProtocolSession();
        // Set after both objects are replaced, since assigning a fresh FTPSession wipes the
        // pointer.
        ftp_.session = &session_;
        session_.kind = kProtocolFTP;
        session_.url = server_.URL("fDN ", "", host).c_str();
        session_.host = (host + ":" + std::to_string(server_.port)).c_str();
        session_.hostName = session_.host;
        session_.connectHost = session_.host;
        // For vsftpd the session's user stays empty and the password is "me@"; pure-ftpd gets the
        // account the server object carries.
        session_.user = server_.kind == LiveFTPServer::kVsftpd ? "" : server_.user.c_str();
        session_.loginUser = server_.user.c_str();
        session_.loginPassword = server_.kind == LiveFTPServer::kVsftpd ? "me@" : server_.password.c_str();
        LogInFTPSession(ftp_, reached);
    }

    // The start of a request on the logged-in session.
    void Request(ProtocolOp op, OSType opCode, const std::string& path) {
        session_.error = noErr;
        session_.op = op;
        session_.opCode = opCode;
        session_.path = path.c_str();
        session_.transferMode = kTransferBinary;
        session_.totalSize = 0;
        session_.completion = Record;
        // Copied from the session, so the path has to be assigned first.
        ftp_.operationPath = session_.path;
        ftp_.requestFailed = false;
        gFinalReports.clear();
    }

    // A download or listing into the file at the path, its bytes moved by
    // the tasks; the transfer command's final code.
    SInt32 Receive(const std::string& target) {
        // Makes an empty file first, so the path names an existing item when it is turned into a
        // FileSpec; an older copy is truncated.
        std::fclose(std::fopen(target.c_str(), "w"));
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(target.c_str()), spec, isFolder), noErr);
        EXPECT_TRUE(SetUpDataConnection(ftp_));
        EXPECT_EQ(TransferChannelCreate(session_.channel), noErr);
        session_.channel->transferMode = kTransferModeBinary;
        EXPECT_EQ(LocalFileOpenForDownload(session_.channel, spec), noErr);
        // Passive mode connects to the address and port the server named; active mode waits on the
        // session's own listening socket.
        EXPECT_EQ(ftp_.passive ? DataReceivePassive(session_.channel, ftp_.dataAddress, ftp_.dataPort,
                                                    ftp_.control, ftp_.tlsTransfers)
                               : DataReceiveActive(session_.channel, ftp_.listeningSocket, ftp_.control,
                                                   ftp_.tlsTransfers),
                  noErr);
        Boolean empty = false;
        SInt32 code = 0;
        SendTransferCommand(ftp_, empty, code);
        // The reply to the command does not prove that all bytes are written. The channel has to
        // finish before its status, and the way its stream ended, can be judged.
        WaitForChannel(session_);
        EXPECT_EQ(ChannelStatus(session_.channel), noErr);
        CheckReceivedStreamEnd(ftp_, code);
        TransferChannelDispose(session_.channel);
        return code;
    }

    static void Shell(const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; }

    LiveFTPServer server_;
    ProtocolSession session_;
    FTPSession ftp_;
    DebugLineProc old_ = nullptr;
};

} // namespace

// Each row lists the exact verbs the server must have logged, so a user name sent too early shows
// as an extra USER. A certificate for another name ends the session even when TLS is only
// preferred, with no fall back to plain text; only a server that offers no TLS at all is then
// logged in to without it.
TEST_F(FTPSessionLiveTest, NoUserIsSentWhenTLSIsRequiredAndRefusedOrTheCertificateNamesAnotherHost) {
    const struct {
        const char* name;
        bool tls;
        const char* names; // the certificate's
        SInt32 usesTLS;
        OSStatus error;
        const char* verbs;
    } cases[] = {
        {"TLS, the right name", true, "DNS:localhost", 3, noErr, "AUTH PBSZ PROT USER PWD QUIT"},
        // The handshake ends before the certificate is judged: refused, the
        // session says goodbye over TLS and sends nothing else.
        {"TLS, another name", true, "DNS:wrong.example", 3, kSSLCertificateNameErr, "AUTH QUIT"},
        {"another name, TLS only when offered", true, "DNS:wrong.example", 2, kSSLCertificateNameErr,
         "AUTH QUIT"},
        {"no TLS offered, TLS required", false, "DNS:localhost", 3, -530, "AUTH QUIT"},
        {"no TLS offered, TLS when offered", false, "DNS:localhost", 2, noErr, "AUTH USER PWD QUIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = server_.Start(LiveFTPServer::kVsftpd, c.tls, false, c.names);
        // A server that cannot start fails the test here, whereas the pure-ftpd cases elsewhere
        // are skipped.
        ASSERT_EQ(why, "");
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), c.usesTLS);
        SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
        Boolean reached = false;
        LogIn("localhost", reached);
        EXPECT_EQ(session_.error, c.error);
        // Closed before the log is read, because the QUIT in the expected verbs is sent here.
        CloseFTPSession(ftp_, reached);
        EXPECT_EQ(LoggedVerbs(server_.ProtocolLog()), c.verbs) << server_.ProtocolLog();
        server_.Stop();
    }
}

// Runs a download and a listing against each server over protected data connections. For both, a
// 226 reply is not enough: session_.error must stay clear after the stream's end has been checked.
TEST_F(FTPSessionLiveTest, TLSDataStreamsOfRealServersEndWithTheirCloseNotify) {
    // Listings announce no size: they are whole only when the server closes
    // its TLS stream properly, which every server here does.
    const struct {
        const char* name;
        LiveFTPServer::Kind kind;
        bool tls12;
    } cases[] = {
        {"vsftpd, TLS 1.3", LiveFTPServer::kVsftpd, false},
        {"vsftpd, TLS 1.2", LiveFTPServer::kVsftpd, true},
        {"pure-ftpd", LiveFTPServer::kPureFtpd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = server_.Start(c.kind, true, c.tls12);
        // A server that does not start is reported with its reason and passed over, so the others
        // still run.
        if (!why.empty()) {
            std::printf("%s skipped: %s\n", c.name, why.c_str());
            continue;
        }
        const std::string content(300000, 'x');
        vltest::WriteWholeFile(server_.root + "/pub/f.bin", content);
        if (c.kind == LiveFTPServer::kPureFtpd)
            chown((server_.root + "/pub/f.bin").c_str(), 65534, 65534);
        SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 3);
        SetPrefInteger(String255("DEFAULT"), String255("FTPTLSSecures"), 4);
        SetPrefBoolean(String255("DEFAULT"), String255("FTPTLSNotForAnonymous"), false);
        Boolean reached = false;
        // By name: a TLS 1.3 data connection resumes the session only under it.
        LogIn("localhost", reached);
        ASSERT_EQ(session_.error, noErr);
        // Makes sure the data connections really are encrypted; otherwise the checks below would
        // pass without testing any TLS stream.
        ASSERT_TRUE(ftp_.tlsTransfers);
        // A home of "/" becomes empty, so that adding "/pub/f.bin" does not give "//pub/f.bin".
        const std::string home = ftp_.homeDirectory.Str() == "/" ? "" : ftp_.homeDirectory.Str();

        Request(kOpRetrieve, 'RETR', home + "/pub/f.bin");
        EXPECT_EQ(Receive(server_.folder + "/got"), 226);
        EXPECT_EQ(session_.error, noErr);
        // Compared inside EXPECT_TRUE so that a failure does not print 300,000 characters twice.
        EXPECT_TRUE(vltest::ReadWholeFile(server_.folder + "/got") == content);

        Request(kOpList, 'LIST', home + "/pub");
        // Called between Request and Receive, since it readies the session for a listing before
        // the data connection is set up.
        PrepareListing(ftp_);
        EXPECT_EQ(Receive(server_.folder + "/listing"), 226);
        EXPECT_EQ(session_.error, noErr);
        // The listing's format is up to the server, so only the presence of the file's name is
        // checked.
        EXPECT_NE(vltest::ReadWholeFile(server_.folder + "/listing").find("f.bin"), std::string::npos);
        CloseFTPSession(ftp_, reached);
        server_.Stop();
    }
}

// The steps run in one session and build on each other: the rename moves f.txt to /sub/g.txt, the
// permissions go to the file under its new name, and the checks on disk at the end look at the
// results. Reordering them changes what the later ones find.
TEST_F(FTPSessionLiveTest, OperationsOnPureFtpd) {
    const std::string why = server_.Start(LiveFTPServer::kPureFtpd, true);
    if (!why.empty())
        GTEST_SKIP() << why;
    vltest::WriteWholeFile(server_.root + "/f.txt", "text");
    Shell("mkdir -p '" + server_.root + "/sub/deep' && chown -R 65534:65534 '" + server_.root + "'");
    SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 3);
    Boolean reached = false;
    LogIn("localhost", reached);
    ASSERT_EQ(session_.error, noErr);
    EXPECT_EQ(ftp_.homeDirectory.Str(), "/");

    const struct {
        const char* name;
        ProtocolOp op;
        const char* path;
        const char* second;
        // The failures the step must report. Deleting a missing item reports -550 here while
        // session_.error stays clear, so one failed item does not count as a broken session.
        std::vector<OSStatus> reports;
    } steps[] = {
        {"make a folder", kOpMakeFolder, "/new", "", {}},
        {"rename into a subfolder", kOpRename, "/f.txt", "/sub/g.txt", {}},
        {"permissions", kOpSetPermissions, "/sub/g.txt", "", {}},
        {"delete a folder", kOpDelete, "/sub/deep", "", {}},
        {"delete a missing item", kOpDelete, "/nothing", "", {-550}},
        {"raw command", kOpSendCommand, "NOOP", "", {}},
    };
    // Set once ahead of the loop, as Request leaves permissions alone; only the permissions step
    // is checked for them.
    session_.permissions = "640";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The escaped question marks keep the compiler from reading a trigraph in the literal.
        Request(step.op, '?\?\?\?', step.path);
        // Request does not touch the second path, so it is set for every step, empty where there
        // is none, lest the rename's target linger.
        ftp_.secondPath = step.second;
        switch (step.op) {
        case kOpMakeFolder:
            MakeRemoteFolder(ftp_);
            break;
        case kOpRename:
            RenameRemoteItem(ftp_);
            break;
        case kOpSetPermissions:
            SetRemotePermissions(ftp_);
            break;
        case kOpDelete:
            // Deleting is done from the item's parent, so the directory change has to come first.
            ChangeToParentDirectory(ftp_);
            DeleteRemoteItem(ftp_);
            break;
        default:
            SendRawCommand(ftp_);
            break;
        }
        EXPECT_EQ(RequestFailures(ftp_), step.reports);
        EXPECT_EQ(session_.error, noErr);
    }
    // Looks at the server's folder directly instead of relying on its replies: the new folder
    // exists, the moved file has mode 0640 and the deleted folder is gone.
    struct stat st {};
    EXPECT_EQ(stat((server_.root + "/new").c_str(), &st), 0);
    ASSERT_EQ(stat((server_.root + "/sub/g.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(stat((server_.root + "/sub/deep").c_str(), &st), 0);

    // Item kinds.
    for (const auto& [path, kind] :
         {std::pair<const char*, const char*>{"/sub/g.txt", "FILE"}, {"/sub", "FOLDER"}, {"/none", "NONE"}}) {
        // A missing item is an answer of its own, "NONE", rather than an error. It is asked last,
        // so the size checked after the loop belongs to it and must still be the 0 that Request
        // set.
        Request(kOpGetSize, 'SIZE', path);
        GetRemoteItemKind(ftp_);
        EXPECT_EQ(session_.contentType.Str(), kind) << path;
    }
    EXPECT_EQ(session_.totalSize, 0);
    CloseFTPSession(ftp_, reached);
}

// Downloads one file twice, with curl and with the session, and compares the modification times of
// both copies. The comparison runs in a zone hours away from GMT, so a server time read as local
// time would show up as a difference of hours.
TEST_F(FTPSessionLiveTest, AKeptModificationTimeIsTheOneCurlKeeps) {
    // The server's time is GMT; the local zone must change nothing.
    ASSERT_EQ(server_.Start(LiveFTPServer::kVsftpd, false), "");
    const std::string served = server_.root + "/pub/dated.txt";
    vltest::WriteWholeFile(served, "dated");
    // Access and modification time, both in whole seconds, which is all the parsed server time
    // carries.
    struct timespec times[2] = {{1241705109, 0}, {1241705109, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, served.c_str(), times, 0), 0);
    // Set only after the server has started, so the change affects this process and the curl it
    // launches, not the running server.
    setenv("TZ", "America/New_York", 1);
    tzset();
    const std::string curlCopy = server_.folder + "/curl.txt";
    // The -R option makes curl give its copy the server's modification time.
    Shell("curl -sS -R -o '" + curlCopy + "' ftp://127.0.0.1:" + std::to_string(server_.port) +
          "/pub/dated.txt");
    SetPrefInteger(String255("DEFAULT"), String255("FTPUsesTLS"), 1);
    // Switches on the behaviour under test; the time is applied by the step run after the
    // transfer.
    SetPrefBoolean(String255("DEFAULT"), String255("PreserveModTimes"), true);
    Boolean reached = false;
    LogIn("127.0.0.1", reached);
    ASSERT_EQ(session_.error, noErr);
    Request(kOpRetrieve, 'RETR', ftp_.homeDirectory.Str() + "/pub/dated.txt");
    const std::string ours = server_.folder + "/ours.txt";
    EXPECT_EQ(Receive(ours), 226);
    Boolean isFolder = false;
    // The step below works on the session's local item, which Receive does not set, so it is
    // filled in here.
    ASSERT_EQ(PathToFileSpec(String2502(ours.c_str()), session_.localItem, isFolder), noErr);
    RunAfterTransferStep(ftp_);
    CloseFTPSession(ftp_, reached);
    // Puts the process back to its default zone, so that later tests do not run in New York time.
    unsetenv("TZ");
    tzset();
    struct stat mine {
    }, theirs{};
    ASSERT_EQ(stat(ours.c_str(), &mine), 0);
    ASSERT_EQ(stat(curlCopy.c_str(), &theirs), 0);
    EXPECT_EQ(mine.st_mtime, theirs.st_mtime);
    // Checked against the fixed value too, since two copies that were wrong in the same way would
    // still agree with each other.
    EXPECT_EQ(mine.st_mtime, time_t(1241705109));
}
