// The automatic upload of a changed item over the fake protocol: which
// remote folders are asked about and made, in which order, and where the
// item goes, with names the server must get as they are.
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>

#include <set>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::RunLoopUntil;

// Remote folders the fake server has.
std::set<std::string> gRemoteFolders;

// The fake session answers a kind question after it reset its report; the
// request hook runs then, on the session that was just started.
ProtocolSession* gStarted = nullptr;
void* FolderAwareBody(void* parameter) {
    gStarted = static_cast<ProtocolSession*>(parameter);
    return vltest::FakeSessionBody(parameter);
}
void AnswerKind(const std::string& path) {
    if (gStarted->op == kOpGetSize)
        gStarted->contentType = String255(gRemoteFolders.count(path) ? "FOLDER" : "NONE");
}

class AutoUploadTest : public ActionPipelineTest {
protected:
    void SetUp() override {
        ActionPipelineTest::SetUp();
        for (SInt32 b = 0; b < kSessionBodyCount; ++b)
            SetSessionBody(SessionBody(b), FolderAwareBody);
        vltest::gFakeOnRequest = AnswerKind;
        gRemoteFolders.clear();
        ASSERT_EQ(mkdir(Local("watched").c_str(), 0755), 0);
    }
    std::string Local(const std::string& name) const { return folder_ + "/" + name; }

    // A FileSpec of a path below the test's folder.
    static FileSpec Spec(const std::string& path) {
        FSRef ref;
        FileSpec spec{};
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr)
            FSRefToFileSpec(ref, spec);
        return spec;
    }

    // The 'Auto' request for the item, watched folder "watched", sent to
    // "/dest"; the requests the server got, as "op path".
    std::vector<std::string> AutoUpload(const std::string& item, OSStatus& result,
                                        const std::string& watched = "watched") {
        const FileSpec changed = Spec(Local(item)), folder = Spec(Local(watched));
        AppleEvent e = Request('Auto', "/dest", &changed);
        PutFileSpecParam(e, keyActionWatchedFolder, folder);
        gFakeRequests.clear();
        const SInt16 id = Send(e, true);
        EXPECT_TRUE(RunLoopUntil([&] { return Answered(id) && CountWorkers() == 0; }));
        result = Results(id).empty() ? 1 : Results(id).front();
        std::vector<std::string> seen;
        for (const vltest::FakeRequest& r : gFakeRequests)
            seen.push_back((r.op == kOpGetSize      ? "kind "
                            : r.op == kOpMakeFolder ? "mkdir "
                            : r.op == kOpStore      ? "store "
                                                    : "op" + std::to_string(r.op) + " ") +
                           r.path);
        return seen;
    }
};

TEST_F(AutoUploadTest, FoldersOnTheWayAreAskedDeepestFirstAndMadeTopDownWithEveryNameEncoded) {
    ASSERT_EQ(std::system(("mkdir -p '" + Local("watched/a b/100%/x?y#z") + "'").c_str()), 0);
    vltest::WriteWholeFile(Local("watched/top file.txt"), "top");
    vltest::WriteWholeFile(Local("watched/a b/100%/x?y#z/deep;1.txt"), "deep");
    const std::string a = "/dest/a%20b", b = a + "/100%25", c = b + "/x%3Fy%23z";
    struct Case {
        const char* what;
        std::string item;
        std::set<std::string> existing;
        std::vector<std::string> expected;
    } cases[] = {
        {"directly inside: no question asked", "watched/top file.txt", {}, {"store /dest/top%20file.txt"}},
        {"three levels down, nothing there",
         "watched/a b/100%/x?y#z/deep;1.txt",
         {},
         {"kind " + c, "kind " + b, "kind " + a, "mkdir " + a, "mkdir " + b, "mkdir " + c,
          "store " + c + "/deep%3B1.txt"}},
        {"the top folder there",
         "watched/a b/100%/x?y#z/deep;1.txt",
         {a},
         {"kind " + c, "kind " + b, "kind " + a, "mkdir " + b, "mkdir " + c, "store " + c + "/deep%3B1.txt"}},
        {"the deepest folder there: one question",
         "watched/a b/100%/x?y#z/deep;1.txt",
         {c},
         {"kind " + c, "store " + c + "/deep%3B1.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        gRemoteFolders = k.existing;
        OSStatus result = 1;
        EXPECT_EQ(AutoUpload(k.item, result), k.expected);
        EXPECT_EQ(result, noErr);
    }
}

TEST_F(AutoUploadTest, TheWatchedFolderItselfGoesUpWholeAndAnItemOutsideItIsRefused) {
    vltest::WriteWholeFile(Local("watched/one"), "1");
    vltest::WriteWholeFile(Local("elsewhere.txt"), "x");
    OSStatus result = 1;
    const auto seen = AutoUpload("watched", result);
    EXPECT_EQ(result, noErr);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "store /dest/one"), seen.end())
        << ::testing::PrintToString(seen);

    EXPECT_TRUE(AutoUpload("elsewhere.txt", result).empty());
    EXPECT_EQ(result, dirNFErr);
}

TEST_F(AutoUploadTest, AFailedQuestionOrFolderEndsTheUploadWithItsStatus) {
    ASSERT_EQ(mkdir(Local("watched/sub").c_str(), 0755), 0);
    vltest::WriteWholeFile(Local("watched/sub/f"), "f");
    OSStatus result = 1;
    vltest::gFakeStatuses["/dest/sub"] = -530;
    EXPECT_EQ(AutoUpload("watched/sub/f", result), std::vector<std::string>{"kind /dest/sub"});
    EXPECT_EQ(result, -530);
}

} // namespace
