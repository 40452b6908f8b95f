// The SFTP file operations against sftp-server and the test server on a
// socket pair, each ended as the session thread ends a request.
#include "protocols/ssh/SFTPOperations.h"

#include "CoreFoundation/CFPreferences.h"
#include "model/UploadPermissions.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using sftptest::gTranscript;
using sftptest::SFTPPairTest;

std::vector<OSStatus> gFinal;
Boolean Completion(const ProtocolReport* r) {
    if (r->status != 1)
        gFinal.push_back(r->status);
    return true;
}

class SFTPOperationsTest : public SFTPPairTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SFTPPairTest::SetUp());
        SInt32 code = 0;
        CFPreferencesSetAppValue(kUploadPermissionsPrefKey, nullptr, kCFPreferencesCurrentApplication);
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    }
    void TearDown() override {
        UploadPermissionsShutdown();
        for (const char* key : {"PreserveModTimes", "PreservePermissions"}) {
            CFStringRef name = vltest::CFStr(key);
            CFPreferencesSetAppValue(name, nullptr, kCFPreferencesCurrentApplication);
            CFRelease(name);
        }
        SFTPPairTest::TearDown();
    }

    // Runs the operation on the named item as a request of its own and ends
    // it as the session thread does: its one final status.
    OSStatus Request(void (*operation)(SFTPSession&), ProtocolOp op, const std::string& name) {
        session_->op = op;
        session_->error = noErr;
        session_->completion = Completion;
        gFinal.clear();
        SetPath(name);
        Run([&] {
            operation(sftp_);
            FinishSessionRequest(*session_, session_->error);
        });
        EXPECT_EQ(gFinal.size(), 1u);
        return gFinal.empty() ? 1 : gFinal.front();
    }
    std::string ItemKind(const std::string& name) {
        EXPECT_EQ(Request(SFTPGetItemKind, kOpGetSize, name), noErr);
        return session_->contentType.Str();
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
};

// Only a whole folder type makes a folder; a link is itself, and so are a
// socket and a block device, whose type shares the folder's bit.
TEST_F(SFTPOperationsTest, ItemKindsFollowTheWholeTypeOfTheMode) {
    Make("file", "x");
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    symlink("folder", (dir_ + "/link").c_str());
    Make("socket", "");
    Make("block", "");
    Make("typeless", "");
    StartTestServer(R"({"modes": {")" + dir_ + R"(/socket": 49645, ")" + dir_ + R"(/block": 24996, ")" +
                    dir_ + R"(/typeless": 420}})");
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(ItemKind("file"), "FILE");
    EXPECT_EQ(ItemKind("folder"), "FOLDER");
    EXPECT_EQ(ItemKind("link"), "FILE");
    EXPECT_EQ(ItemKind("missing"), "NONE");
    EXPECT_EQ(ItemKind("socket"), "FILE");
    EXPECT_EQ(ItemKind("block"), "FILE");
    EXPECT_EQ(ItemKind("typeless"), "NONE");
    EXPECT_TRUE(TranscriptHas("LSTAT " + dir_ + "/missing"));
    EXPECT_TRUE(TranscriptHas("STATUS No such file No such file or directory"));
}

TEST_F(SFTPOperationsTest, ItemsAreMadeRenamedChangedAndDeleted) {
    StartSftpServer();
    ASSERT_NO_FATAL_FAILURE(Init());
    // A new empty file; a second time it exists (-48).
    EXPECT_EQ(Request(SFTPCreateFile, kOpCreateFile, "new"), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/new"), "");
    Make("new", "kept");
    EXPECT_EQ(Request(SFTPCreateFile, kOpCreateFile, "new"), dupFNErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/new"), "kept");

    EXPECT_EQ(Request(SFTPMakeFolder, kOpMakeFolder, "dir"), noErr);
    EXPECT_TRUE(S_ISDIR(Mode(dir_ + "/dir")));
    // A refusal ends only the request: the connection serves the next one.
    EXPECT_EQ(Request(SFTPMakeFolder, kOpMakeFolder, "dir"), SFTPStatusError(kSFTPStatusFailure));

    sftp_.secondPath = (dir_ + "/dir/moved").c_str();
    gTranscript.clear();
    EXPECT_EQ(Request(SFTPRename, kOpRename, "new"), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/dir/moved"), "kept");
    EXPECT_TRUE(TranscriptHas("RENAME " + dir_ + "/new"));
    EXPECT_TRUE(TranscriptHas("RENAME -> " + dir_ + "/dir/moved"));

    session_->permissions = "640";
    gTranscript.clear();
    EXPECT_EQ(Request(SFTPSetPermissions, kOpSetPermissions, "dir/moved"), noErr);
    EXPECT_EQ(Mode(dir_ + "/dir/moved") & 07777, 0640u);
    EXPECT_TRUE(TranscriptHas("SETSTAT -> rw-r-----"));

    // A folder that is not empty: REMOVE and RMDIR fail, the REMOVE's status
    // is the answer.
    EXPECT_EQ(Request(SFTPDelete, kOpDelete, "dir"), SFTPStatusError(kSFTPStatusFailure));
    EXPECT_EQ(Request(SFTPDelete, kOpDelete, "dir/moved"), noErr);
    gTranscript.clear();
    EXPECT_EQ(Request(SFTPDelete, kOpDelete, "dir"), noErr);
    EXPECT_FALSE(access((dir_ + "/dir").c_str(), F_OK) == 0);
    EXPECT_TRUE(TranscriptHas("RMDIR " + dir_ + "/dir"));
    EXPECT_TRUE(TranscriptHas("STATUS OK Success")) << ::testing::PrintToString(gTranscript);
    EXPECT_EQ(Request(SFTPDelete, kOpDelete, "dir"), SFTPStatusError(kSFTPStatusNoSuchFile));
    EXPECT_EQ(session_->error, noErr);
}

// The SETSTAT after an upload, a new file or a new folder: sent only with
// something to set, the rule's mode over the local one, and its refusal only
// logged.
TEST_F(SFTPOperationsTest, AttributesAreSetAfterwardsAsThePreferencesAndRulesSay) {
    StartTestServer();
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(Request(SFTPCreateFile, kOpCreateFile, "plain"), noErr);
    EXPECT_EQ(Requests().find("SETSTAT"), std::string::npos);

    // Rules name folders as URLs do.
    SetUploadPermission(kProtocolSFTP, session_->hostName, String2502(vltest::PercentEncodedPath(dir_)),
                        String15("640"));
    EXPECT_EQ(Request(SFTPCreateFile, kOpCreateFile, "ruled"), noErr);
    EXPECT_EQ(Request(SFTPMakeFolder, kOpMakeFolder, "ruled-folder"), noErr);
    const std::string requests = Requests();
    EXPECT_NE(requests.find("OPEN " + dir_ + "/ruled 26 0o640\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("SETSTAT " + dir_ + "/ruled mode=0o640\n"), std::string::npos);
    EXPECT_NE(requests.find("SETSTAT " + dir_ + "/ruled-folder mode=0o640\n"), std::string::npos);
    EXPECT_EQ(Mode(dir_ + "/ruled") & 07777, 0640u);
    RemoveUploadPermission(kProtocolSFTP, session_->hostName, String2502(vltest::PercentEncodedPath(dir_)));

    // After an upload: the local file's dates and mode.
    Make("local", "l");
    chmod((dir_ + "/local").c_str(), 0751);
    struct timeval times[2] = {{1600000000, 0}, {1500000000, 600000}};
    utimes((dir_ + "/local").c_str(), times);
    Make("uploaded", "l");
    session_->localItem = Spec("local");
    SetPrefBoolean(String15("DEFAULT"), String255("PreserveModTimes"), true);
    SetPrefBoolean(String15("DEFAULT"), String255("PreservePermissions"), true);
    SetPath("uploaded");
    session_->error = noErr;
    Run([&] { SFTPSetAttributes(sftp_, true); });
    EXPECT_EQ(session_->error, noErr);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/uploaded").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, 1500000001); // rounded to the nearest second

    // A server that refuses SETSTAT: logged, and the request succeeds.
    StartSftpServer({"-P", "setstat,fsetstat"});
    ASSERT_NO_FATAL_FAILURE(Init());
    gTranscript.clear();
    SetPath("uploaded");
    Run([&] { SFTPSetAttributes(sftp_, true); });
    EXPECT_EQ(session_->error, noErr);
    EXPECT_TRUE(TranscriptHas("STATUS Permission denied Permission denied"))
        << ::testing::PrintToString(gTranscript);
}

// An item whose attributes come without a size still exists: it is not
// truncated as if it were new.
TEST_F(SFTPOperationsTest, AnItemWithoutASizeStillExists) {
    Make("there", "data");
    StartTestServer(R"({"reply": {"LSTAT": "nosize"}})");
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(Request(SFTPCreateFile, kOpCreateFile, "there"), dupFNErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/there"), "data");
}

TEST_F(SFTPOperationsTest, UploadItemModeTakesTheDefaultTheLocalModeThenTheRule) {
    Make("local", "");
    chmod((dir_ + "/local").c_str(), 0604);
    session_->localItem = Spec("local");
    session_->path = (dir_ + "/x").c_str();
    const struct {
        ProtocolOp op;
        const char* rule;
        UInt32 mode;
    } cases[] = {
        {kOpStore, nullptr, 0604}, {kOpCreateFile, nullptr, 0644}, {kOpMakeFolder, nullptr, 0644},
        {kOpStore, "600", 0600},   {kOpCreateFile, "4755", 04755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        session_->op = c.op;
        if (c.rule != nullptr)
            SetUploadPermission(kProtocolSCP, session_->hostName, String2502(dir_), String15(c.rule));
        UInt32 mode = 0;
        UploadItemMode(*session_, kProtocolSCP, mode);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(session_->error, noErr);
        RemoveUploadPermission(kProtocolSCP, session_->hostName, String2502(dir_));
    }
    session_->op = kOpStore;
    session_->localItem = Spec("gone");
    UInt32 mode = 0;
    UploadItemMode(*session_, kProtocolSCP, mode);
    EXPECT_NE(session_->error, noErr);
}

} // namespace
