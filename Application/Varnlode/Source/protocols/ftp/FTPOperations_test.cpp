// The FTP operations that move no data, against the scripted peer: what
// each sends, in which form, and how a refusal ends the request (not the
// session), or only turns an optional command off.
#include "protocols/ftp/FTPOperations.h"

#include "core/StringTables.h"
#include "protocols/ftp/FTPSessionThread.h"
#include "protocols/ftp/ScriptedFTPPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ftptest;

class FTPOperationsTest : public ScriptedPeerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedPeerTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
    }
    void TearDown() override {
        DisposeStringTables();
        ScriptedPeerTest::TearDown();
    }

    // A request on the path, as the session thread starts one.
    void Request(const char* path, const char* current = "/") {
        session_.error = noErr;
        session_.completion = Record;
        session_.path = path;
        session_.contentType = "";
        session_.serverMessage = "";
        session_.totalSize = 0;
        ftp_.operationPath = path;
        ftp_.currentDirectory = current;
        ftp_.requestFailed = false;
        gFinalReports.clear();
    }
};

} // namespace

TEST_F(FTPOperationsTest, EachOperationSendsItsCommandsAndARefusalEndsOnlyTheRequest) {
    struct Case {
        const char* name;
        const char* path;
        const char* current;
        std::function<void(FTPSession&)> run;
        const char* steps;
        const char* sent;
        std::vector<OSStatus> reports; // final reports made by the operation itself
        const char* message;           // the server message left
        const char* current2;          // the current directory after
    };
    auto deleteItem = [](FTPSession& ftp) {
        ChangeToParentDirectory(ftp);
        DeleteRemoteItem(ftp);
    };
    const Case cases[] = {
        {"delete a file",
         "/d/f.txt",
         "/",
         deleteItem,
         R"(["expect", "CWD /d"], ["send", "250 ok\r\n"], ["expect", "DELE f.txt"], ["send", "250 Deleted\r\n"])",
         "CWD /d\nDELE f.txt\n",
         {},
         "250 Deleted",
         "/d"},
        // A folder: DELE refused, RMD works; the parent was current already.
        {"delete a folder",
         "/d/sub",
         "/d",
         deleteItem,
         R"(["expect", "DELE sub"], ["send", "550 Is a folder\r\n"], ["expect", "RMD sub"], ["send", "250 Removed\r\n"])",
         "DELE sub\nRMD sub\n",
         {},
         "250 Removed",
         "/d"},
        // Nothing there: the requester hears RMD's code with DELE's text.
        {"delete a missing item",
         "/d/x",
         "/d",
         deleteItem,
         R"(["expect", "DELE x"], ["send", "550 No such file\r\n"], ["expect", "RMD x"], ["send", "521 Not a folder\r\n"])",
         "DELE x\nRMD x\n",
         {-521},
         "550 No such file",
         "/d"},
        // The folder to delete is where the session stands, and its parent
        // cannot be entered: the session still steps out before RMD.
        {"delete the current folder",
         "/d/sub",
         "/d/sub",
         deleteItem,
         R"(["expect", "CWD /d"], ["send", "550 No\r\n"], ["expect", "CWD /d"], ["send", "250 ok\r\n"],
            ["expect", "DELE /d/sub"], ["send", "550 Is a folder\r\n"], ["expect", "RMD /d/sub"], ["send", "250 Removed\r\n"])",
         "CWD /d\nCWD /d\nDELE /d/sub\nRMD /d/sub\n",
         {},
         "250 Removed",
         "/d"},
        // The new name is looked at first: neither a file (SIZE) nor a
        // folder (CWD) may stand there.
        {"rename",
         "/d/a b",
         "/",
         [](FTPSession& ftp) { RenameRemoteItem(ftp); },
         R"(["expect", "SIZE /d/sub/c"], ["send", "550 No such file\r\n"], ["expect", "CWD /d/sub/c"],
            ["send", "550 No such folder\r\n"], ["expect", "RNFR /d/a b"], ["send", "350 Ready\r\n"],
            ["expect", "RNTO /d/sub/c"], ["send", "250 Renamed\r\n"])",
         "SIZE /d/sub/c\nCWD /d/sub/c\nRNFR /d/a b\nRNTO /d/sub/c\n",
         {},
         "250 Renamed",
         "/"},
        {"rename onto a file that is there",
         "/d/a b",
         "/",
         [](FTPSession& ftp) { RenameRemoteItem(ftp); },
         R"(["expect", "SIZE /d/sub/c"], ["send", "213 10\r\n"])",
         "SIZE /d/sub/c\n",
         {dupFNErr},
         "",
         "/"},
        {"rename refused",
         "/d/missing",
         "/",
         [](FTPSession& ftp) { RenameRemoteItem(ftp); },
         R"(["expect", "SIZE /d/sub/c"], ["send", "550 No such file\r\n"], ["expect", "CWD /d/sub/c"],
            ["send", "550 No such folder\r\n"], ["expect", "RNFR"], ["send", "550 No such file\r\n"])",
         "SIZE /d/sub/c\nCWD /d/sub/c\nRNFR /d/missing\n",
         {-550},
         "550 No such file",
         "/"},
        {"make a folder",
         "/d/new%25dir",
         "/",
         [](FTPSession& ftp) { MakeRemoteFolder(ftp); },
         R"(["expect", "MKD"], ["send", "257 \"/d/new%dir\" created\r\n"])",
         "MKD /d/new%dir\n",
         {},
         "257 \"/d/new%dir\" created",
         "/"},
        {"make a folder refused",
         "/d",
         "/",
         [](FTPSession& ftp) { MakeRemoteFolder(ftp); },
         R"(["expect", "MKD"], ["send", "550 Exists\r\n"])",
         "MKD /d\n",
         {-550},
         "550 Exists",
         "/"},
        {"permissions",
         "/d/f.txt",
         "/",
         [](FTPSession& ftp) { SetRemotePermissions(ftp); },
         R"(["expect", "SITE CHMOD"], ["send", "200 Changed\r\n"])",
         "SITE CHMOD 640 /d/f.txt\n",
         {},
         "200 Changed",
         "/"},
        // A raw command goes as typed: no path form, no decoding.
        {"raw command",
         "SITE HELP %41",
         "/",
         [](FTPSession& ftp) { SendRawCommand(ftp); },
         R"(["expect", "SITE"], ["send", "214 Help\r\n"])",
         "SITE HELP %41\n",
         {},
         "214 Help",
         "/"},
        {"raw command refused",
         "FOO",
         "/",
         [](FTPSession& ftp) { SendRawCommand(ftp); },
         R"(["expect", "FOO"], ["send", "500 Unknown\r\n"])",
         "FOO\n",
         {-500},
         "500 Unknown",
         "/"},
        // A path that decodes to a line break is never sent.
        {"a path holding a line break",
         "/d/a%0D%0ADELE b",
         "/",
         [](FTPSession& ftp) { MakeRemoteFolder(ftp); },
         "",
         "",
         {paramErr},
         "",
         "/"},
    };
    std::string steps, sent;
    for (const Case& c : cases)
        if (*c.steps)
            steps += std::string(steps.empty() ? "" : ", ") + c.steps;
    ASSERT_NO_FATAL_FAILURE(Start(steps));
    session_.permissions = "640";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request(c.path, c.current);
        ftp_.secondPath = "/d/sub/c";
        c.run(ftp_);
        sent += c.sent;
        EXPECT_EQ(RequestFailures(ftp_), c.reports);
        EXPECT_EQ(ftp_.requestFailed, !c.reports.empty());
        if (*c.message) {
            EXPECT_EQ(session_.serverMessage.Str(), c.message);
        }
        EXPECT_EQ(ftp_.currentDirectory.Str(), c.current2);
        EXPECT_EQ(session_.error, noErr);
    }
    EXPECT_EQ(Sent(), sent);
}

TEST_F(FTPOperationsTest, ItemKindAsksTheSizeThenTheFolderAndNeverFails) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "SIZE /f"], ["send", "213 1234\r\n"],
                                     ["expect", "SIZE /d"], ["send", "550 Not a plain file\r\n"],
                                     ["expect", "CWD /d"], ["send", "250 ok\r\n"],
                                     ["expect", "SIZE /none"], ["send", "550 No such file\r\n"],
                                     ["expect", "CWD /none"], ["send", "550 No such folder\r\n"])"));
    const struct {
        const char* path;
        const char* kind;
        SInt64 size;
    } cases[] = {{"/f", "FILE", 1234}, {"/d", "FOLDER", 0}, {"/none", "NONE", 0}};
    for (const auto& c : cases) {
        Request(c.path);
        GetRemoteItemKind(ftp_);
        EXPECT_EQ(session_.contentType.Str(), c.kind) << c.path;
        EXPECT_EQ(session_.totalSize, c.size) << c.path;
        EXPECT_TRUE(gFinalReports.empty()) << c.path;
    }
    // A quiet SIZE leaves the command's support as it was.
    EXPECT_EQ(FTPCounter(ftp_, kFTPSizeSupportCounter), kFTPCommandUnknown);
    EXPECT_EQ(session_.error, noErr);
}

TEST_F(FTPOperationsTest, AnOptionalCommandRefusedAroundAWorkingTransferIsNotSentAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "SIZE"], ["send", "500 SIZE not understood\r\n"],
                                     ["expect", "MDTM"], ["send", "500 MDTM not understood\r\n"],
                                     ["expect", "MFF"], ["send", "500 MFF not understood\r\n"],
                                     ["expect", "SIZE"], ["send", "550 No such file\r\n"],
                                     ["expect", "MDTM"], ["send", "213 20090507140509\r\n"],
                                     ["expect", "MFF"], ["send", "213 Modify=20090507140509; f\r\n"])"));
    Request("/d/f");
    SInt64 size = 0;
    double time = 0;
    EXPECT_FALSE(GetRemoteSize(ftp_, size, false));
    EXPECT_FALSE(GetRemoteModificationTime(ftp_, time));
    EXPECT_FALSE(SetRemoteFacts(ftp_, String255("Modify=20090507140509;")));
    for (SInt32 which : {kFTPSizeSupportCounter, kFTPMdtmSupportCounter, kFTPMffSupportCounter})
        EXPECT_EQ(FTPCounter(ftp_, which), kFTPCommandFailedOnce);

    // The transfer failed too: the file may be missing, so ask again later.
    SettleCommandSupport(ftp_, 550);
    for (SInt32 which : {kFTPSizeSupportCounter, kFTPMdtmSupportCounter, kFTPMffSupportCounter})
        EXPECT_EQ(FTPCounter(ftp_, which), kFTPCommandUnknown);
    EXPECT_FALSE(GetRemoteSize(ftp_, size, false));
    EXPECT_TRUE(GetRemoteModificationTime(ftp_, time));
    EXPECT_EQ(FormatFactDate(time).Str(), "20090507140509");
    EXPECT_TRUE(SetRemoteFacts(ftp_, String255("Modify=20090507140509;")));

    // This time the transfer works: SIZE is off for the rest of the session.
    SettleCommandSupport(ftp_, 226);
    EXPECT_EQ(FTPCounter(ftp_, kFTPSizeSupportCounter), kFTPCommandUnsupported);
    EXPECT_FALSE(GetRemoteSize(ftp_, size, false));
    EXPECT_EQ(Sent(), "SIZE /d/f\nMDTM /d/f\nMFF Modify=20090507140509; /d/f\nSIZE /d/f\nMDTM /d/f\n"
                      "MFF Modify=20090507140509; /d/f\n");
    EXPECT_TRUE(gFinalReports.empty());
}

TEST(FTPFactDates, SecondsAreCutNotRounded) {
    // 7 May 2009, 14:05:09.7 GMT.
    const double date = CFGregorianDateGetAbsoluteTime(CFGregorianDate{2009, 5, 7, 14, 5, 9.7}, nullptr);
    EXPECT_EQ(FormatFactDate(date).Str(), "20090507140509");
    EXPECT_EQ(FormatFactDate(date + 0.3).Str(), "20090507140510");
    // Before the reference date the fraction still goes down.
    const double old = CFGregorianDateGetAbsoluteTime(CFGregorianDate{1999, 12, 31, 23, 59, 59.5}, nullptr);
    EXPECT_EQ(FormatFactDate(old).Str(), "19991231235959");
}

// The empty path is the login folder: a session a request left elsewhere
// goes back to it by the name PWD gave at login. Where the server never
// named it, a session that has left it fails the request rather than take
// the folder it stands in for it (or a relative path for one below it).
TEST_F(FTPOperationsTest, TheLoginFolderIsReachedByItsNameAndNeverAssumed) {
    ASSERT_NO_FATAL_FAILURE(Start(R"(["expect", "CWD /home/joe"], ["send", "250 ok\r\n"])"));
    ftp_.homeDirectory = "/home/joe";
    Request("", "/home/joe/pub");
    SInt32 code = 0;
    ChangeDirectory(ftp_, String2502(""), code);
    EXPECT_EQ(code, 250);
    EXPECT_EQ(ftp_.currentDirectory.Str(), "/home/joe");
    ChangeDirectory(ftp_, String2502(""), code);
    EXPECT_EQ(code, 200);

    ftp_.homeDirectory = "";
    for (const char* path : {"", "docs"}) {
        SCOPED_TRACE(path);
        Request(path, "pub");
        ftp_.leftLoginFolder = true;
        ChangeDirectory(ftp_, String2502(path), code);
        EXPECT_EQ(RequestFailures(ftp_), std::vector<OSStatus>{kFTPLoginFolderUnknownErr});
        EXPECT_EQ(ftp_.currentDirectory.Str(), "pub");
    }
    // Never left, the session still stands in it.
    Request("", "pub");
    ftp_.leftLoginFolder = false;
    ChangeDirectory(ftp_, String2502(""), code);
    EXPECT_EQ(code, 200);
    EXPECT_FALSE(ftp_.requestFailed);
    EXPECT_EQ(Sent(), "CWD /home/joe\n");
    EXPECT_EQ(session_.error, noErr);
}
