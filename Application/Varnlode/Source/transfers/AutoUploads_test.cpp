// Which auto-upload bookmarks take an item, over the fake protocol: each
// bookmark whose folder is the item or holds it sends one request, which
// uploads the item to its place below the bookmark's remote folder.
#include "core/MyFileInfo.h"
#include "model/BookmarkCollections.h"
#include "model/URLStrings.h"
#include "transfers/AutoUploads.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::RunLoopUntil;

class AutoUploadsTest : public ActionPipelineTest {
protected:
    void SetUp() override {
        ActionPipelineTest::SetUp();
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        BookmarkRemoveAllChildren(GetAutoUploadsCollection());
        ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "/a/b/c' '" + folder_ + "/gone'").c_str()), 0);
        // The outer folder, the inner one, and one whose folder went away.
        for (auto [local, remote] : {std::pair{"a", "/outer"}, {"a/b", "/inner"}, {"gone", "/gone"}})
            Add(folder_ + "/" + local, remote);
        rmdir((folder_ + "/gone").c_str());
        SetPrefString(String255("DEFAULT"), String255("IgnoreInMirrors"), String255("~$"));
    }
    void TearDown() override {
        SetPrefString(String255("DEFAULT"), String255("IgnoreInMirrors"), String2502());
        BookmarkRemoveAllChildren(GetAutoUploadsCollection());
        UnloadCollections();
        ActionPipelineTest::TearDown();
    }
    static void Add(const std::string& local, const std::string& remote) {
        String2502 url;
        BuildURL(url, kProtocolFTP, kActionAU, String255("fake.test"), String2502(remote), String255(""),
                 String255(""), 0);
        FileSpec folder;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(local), folder, isFolder), noErr);
        BookmarkRecord bookmark = NewBookmarkRecordWithURLAndFile(url, folder);
        CFDictionaryRef added = nullptr;
        AddAutoUpload(bookmark, added);
        CFRelease(bookmark);
        EXPECT_NE(added, nullptr);
    }
    // Whether the item matched, and the paths stored on the server.
    std::vector<std::string> Stored(const std::string& item, Boolean& matched) {
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(folder_ + "/" + item), spec, isFolder), noErr);
        gFakeRequests.clear();
        matched = FindAutoUploadForItem(spec);
        // A request sent reaches a worker on the next pass of the loop.
        if (matched)
            RunLoopUntil([] { return CountWorkers() == 0 && !gFakeRequests.empty(); });
        RunLoopUntil([] { return CountWorkers() == 0; });
        std::vector<std::string> stored;
        for (const vltest::FakeRequest& r : gFakeRequests)
            if (r.op == kOpStore)
                stored.push_back(r.path);
        std::sort(stored.begin(), stored.end());
        return stored;
    }
};

TEST_F(AutoUploadsTest, EveryBookmarkHoldingTheItemSendsOneRequest) {
    for (const char* file : {"a/b/c/deep.txt", "a/top.txt", "elsewhere.txt", "a/b/draft.txt~"})
        vltest::WriteWholeFile(folder_ + "/" + file, "x");
    struct Case {
        const char* item;
        bool matched;
        std::vector<std::string> stored;
    } cases[] = {
        {"a/b/c/deep.txt", true, {"/inner/c/deep.txt", "/outer/b/c/deep.txt"}},
        {"a/top.txt", true, {"/outer/top.txt"}},
        {"elsewhere.txt", false, {}},
        {"a/b/draft.txt~", false, {}}, // an editor's backup stays home
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Boolean matched = false;
        EXPECT_EQ(Stored(c.item, matched), c.stored);
        EXPECT_EQ(bool(matched), c.matched);
    }
    // The watched folder itself goes up whole to its bookmark's folder.
    Boolean matched = false;
    const auto stored = Stored("a", matched);
    EXPECT_TRUE(matched);
    EXPECT_NE(std::find(stored.begin(), stored.end(), "/outer/top.txt"), stored.end());
}

} // namespace
