// Recursive downloads and removals through the whole pipeline over the fake
// protocol, whose listings the tests write: hostile names never reach a
// local path outside the download's folder, a link loop ends, and a removal
// whose listings failed or held lines it could not read removes nothing.
#include "transfers/LocalTargets.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

std::string Line(char type, const std::string& name) {
    return std::string(1, type) + "rw-r--r--   1 ftp      ftp          1000 Jan 10  2024 " + name + "\r\n";
}

class RecursiveWorkTest : public ActionPipelineTest {
protected:
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        EXPECT_TRUE(RunLoopUntil([&] { return Answered(id) && CountWorkers() == 0; }));
        return Results(id);
    }
    std::vector<std::string> PathsOf(ProtocolOp op) const {
        std::vector<std::string> paths;
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            if (r.op == op)
                paths.push_back(r.path);
        return paths;
    }
    // Every item below a folder, relative to it.
    static std::string Tree(const std::string& folder) {
        std::vector<std::string> items{"."};
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            items.push_back("./" + e.path().lexically_relative(folder).string());
        std::sort(items.begin(), items.end());
        std::string text;
        for (const std::string& item : items)
            text += item + "\n";
        return text;
    }
};

TEST_F(RecursiveWorkTest, HostileNamesStayInsideTheDownloadFolderAndALinkLoopEnds) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('d', "sub") + Line('-', "ok.txt") + Line('-', "..") + Line('-', "../evil") +
                            Line('-', "a%2F..%2F..%2Fevil") + Line('-', "colon:name") +
                            "lrwxrwxrwx   1 joe  staff         1 Jan  1  2020 loop -> .\r\n" +
                            Line('-', std::string(300, 'n'));
    gFakeListings["/top/sub"] = Line('d', "..") + Line('d', "deeper") + Line('-', "in sub");
    gFakeListings["/top/sub/deeper"] = Line('-', "deepest");
    // The destination lies one level down, so that anything that escapes it
    // shows in the test's folder.
    ASSERT_EQ(mkdir((folder_ + "/inside").c_str(), 0755), 0);
    FSRef inside;
    FSPathMakeRef(reinterpret_cast<const UInt8*>((folder_ + "/inside").c_str()), &inside, nullptr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&inside, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    FileSpec target;
    MakeFileSpec(info.volume, info.nodeID, String255("down"), target);
    AppleEvent fetch = Request('Ftch', "/top/", &target);
    // The lines naming "../evil" and a name longer than a name gave no
    // entry: the rest comes down, and the item says that not all did.
    ASSERT_EQ(Run(fetch), std::vector<OSStatus>{-900053});
    EXPECT_EQ(Tree(folder_), ".\n./inside\n./inside/down\n./inside/down/a%2F..%2F..%2Fevil\n"
                             "./inside/down/colon-name\n./inside/down/ok.txt\n"
                             "./inside/down/sub\n./inside/down/sub/deeper\n./inside/down/sub/deeper/deepest\n"
                             "./inside/down/sub/in sub\n");
    // Listed once each, breadth first; the link stayed on the server.
    EXPECT_EQ(PathsOf(kOpList), (std::vector<std::string>{"/top/", "/top/sub", "/top/sub/deeper"}));
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/inside/down/sub/deeper/deepest"), std::string(1000, 'x'));
}

TEST_F(RecursiveWorkTest, AFolderSwappedForALinkWhileTheTreeComesDownLeadsNothingOutside) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('d', "a") + Line('d', "b");
    gFakeListings["/top/a"] = Line('-', "file") + Line('d', "deeper");
    gFakeListings["/top/a/deeper"] = Line('-', "deep file");
    gFakeListings["/top/b"] = Line('-', "other");
    const std::string outside = folder_ + "/outside", down = folder_ + "/down";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // "a" was made before "b" is listed; then another program puts a link
    // to a folder outside in its place, before "a/deeper" is made and before
    // any file of "a" comes down.
    vltest::gFakeOnRequest = [&](const std::string& path) {
        if (path == "/top/b") {
            EXPECT_EQ(rmdir((down + "/a").c_str()), 0);
            EXPECT_EQ(symlink(outside.c_str(), (down + "/a").c_str()), 0);
        }
    };
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Request('Ftch', "/top/", &target);
    // The files of "a" were left out: the run says so.
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{kUnsafeLocalNameErr});
    EXPECT_EQ(Tree(folder_), ".\n./down\n./down/a\n./down/b\n./down/b/other\n./outside\n");
    EXPECT_EQ(PathsOf(kOpList), (std::vector<std::string>{"/top/", "/top/a", "/top/b"}));
    EXPECT_EQ(PathsOf(kOpRetrieve), std::vector<std::string>{"/top/b/other"});
}

TEST_F(RecursiveWorkTest, AFailedFilesRemainsGoButNeverAFileALinkPlantedMeanwhileLeadsTo) {
    vltest::gFakeListings["/top"] = Line('d', "b");
    vltest::gFakeListings["/top/b"] = Line('d', "sub");
    vltest::gFakeListings["/top/b/sub"] = Line('-', "gone") + Line('-', "kept");
    vltest::gFakeStatuses["/top/b/sub/gone"] = -550;
    const std::string outside = folder_ + "/outside", down = folder_ + "/down";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
    vltest::WriteWholeFile(outside + "/sub/gone", "the user's own");
    // While "b/sub/gone" comes down, "b" is moved away and a link to the
    // folder outside takes its place: the path "b/sub/gone" now names the
    // user's file.
    vltest::gFakeOnRequest = [&](const std::string& path) {
        if (path == "/top/b/sub/gone") {
            EXPECT_EQ(rename((down + "/b").c_str(), (folder_ + "/moved").c_str()), 0);
            EXPECT_EQ(symlink(outside.c_str(), (down + "/b").c_str()), 0);
        }
    };
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Request('Ftch', "/top/", &target);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{-550});
    EXPECT_EQ(vltest::ReadWholeFile(outside + "/sub/gone"), "the user's own");
    EXPECT_EQ(Tree(folder_), ".\n./down\n./down/b\n./moved\n./moved/sub\n./moved/sub/gone\n./outside\n"
                             "./outside/sub\n./outside/sub/gone\n");

    // Without a link, the failed file's remains go.
    vltest::gFakeOnRequest = nullptr;
    const FileSpec again = LocalItem("again");
    AppleEvent retry = Request('Ftch', "/top/", &again);
    EXPECT_EQ(Run(retry), std::vector<OSStatus>{-550});
    EXPECT_EQ(Tree(folder_ + "/again"), ".\n./b\n./b/sub\n./b/sub/kept\n");
}

TEST_F(RecursiveWorkTest, AFileThatVanishedFailsItselfWhileTheRestOfTheTreeComesDown) {
    vltest::gFakeListings["/top"] = Line('-', "first") + Line('-', "gone") + Line('-', "last");
    vltest::gFakeStatuses["/top/gone"] = -550;
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Request('Ftch', "/top/", &target);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{-550});
    EXPECT_EQ(Tree(folder_ + "/down"), ".\n./first\n./last\n");
}

TEST_F(RecursiveWorkTest, ARemovalGoesContentsFirstAndNeverActsOnAPartialTree) {
    using vltest::gFakeListings;
    const std::string sub = Line('-', "x") + Line('d', "b");
    gFakeListings["/a"] = sub;
    gFakeListings["/a/b"] = Line('-', "y");
    AppleEvent remove = Request('Rmve', "/a/");
    ASSERT_EQ(Run(remove), std::vector<OSStatus>{0});
    // The parent first, to tell a link from a folder.
    EXPECT_EQ(PathsOf(kOpList), (std::vector<std::string>{"/", "/a", "/a/b"}));
    EXPECT_EQ(PathsOf(kOpDelete), (std::vector<std::string>{"/a/b/y", "/a/b", "/a/x", "/a"}));

    // A link goes alone, never walked: what it leads to stays whole.
    vltest::gFakeRequests.clear();
    gFakeListings["/"] = Line('l', "a -> elsewhere");
    AppleEvent link = Request('Rmve', "/a/");
    ASSERT_EQ(Run(link), std::vector<OSStatus>{0});
    EXPECT_EQ(PathsOf(kOpList), std::vector<std::string>{"/"});
    EXPECT_EQ(PathsOf(kOpDelete), std::vector<std::string>{"/a"});
    gFakeListings.erase("/");

    struct Case {
        const char* what;
        std::string bListing;
        OSStatus bStatus;
        OSStatus expected;
    };
    const Case cases[] = {
        {"a line no layout reads", Line('-', "y") + "this is no listing line at all, yet not blank\r\n", 0,
         -900053},
        {"a listing cut by 426", Line('-', "y"), -426, -426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vltest::gFakeRequests.clear();
        gFakeListings["/a/b"] = c.bListing;
        vltest::gFakeStatuses.clear();
        if (c.bStatus != 0)
            vltest::gFakeStatuses["/a/b"] = c.bStatus;
        AppleEvent again = Request('Rmve', "/a/");
        EXPECT_EQ(Run(again), std::vector<OSStatus>{c.expected});
        EXPECT_TRUE(PathsOf(kOpDelete).empty());
    }
}

OSStatus gSizeResult = 1;
SInt64 gSize = -1;
void KeepSize(void*, SInt16, OSStatus result, void*, void* extra) {
    gSizeResult = result;
    if (result == noErr && extra != nullptr)
        gSize = *static_cast<SInt64*>(extra);
}

TEST_F(RecursiveWorkTest, ASizeIsTheSumOfEverySizedEntryListedFolderByFolderWhenNoRecursiveListingComes) {
    using vltest::gFakeListings;
    // The recursive attempt reaches the session as the folder with the
    // recursive flag; a listing without section headers is walked folder by
    // folder. The listing's folder lines give no size.
    gFakeListings["/top"] = Line('d', "sub") + Line('-', "a") + Line('d', "other");
    gFakeListings["/top/sub"] = Line('-', "b");
    gFakeListings["/top/other"] = "";
    AppleEvent e = Request('CalS', "/top/");
    const SInt16 id = GetEventReturnID(e);
    RegisterCallback(nullptr, id, 0, KeepSize, nullptr);
    ASSERT_EQ(SendActionEventToSelf(e), noErr);
    MyAEDisposeDesc(e);
    ASSERT_TRUE(RunLoopUntil([&] { return gSizeResult != 1 && CountWorkers() == 0; }));
    EXPECT_EQ(gSizeResult, noErr);
    EXPECT_EQ(gSize, 2000);
    EXPECT_EQ(PathsOf(kOpList), (std::vector<std::string>{"/top/", "/top/sub", "/top/other"}));
}

} // namespace

namespace {

// Paths that the item's URL (2,502 bytes with its code) cannot hold whole
// are refused with -900027 and never cut: a cut path names another item.
// A removal of one never reaches the server; a folder download fetches
// every other file and fails the run.
TEST_F(RecursiveWorkTest, APathTheURLCannotHoldIsRefusedNeverCut) {
    // "fRF ftp://fake.test/" takes 20 bytes.
    const std::string deep(2470, 'd');
    AppleEvent tooLong = Request('Rmve', deep + "/data.txt.bak");
    EXPECT_EQ(Run(tooLong), std::vector<OSStatus>{kActionBadURLErr});
    AppleEvent fits = Request('Rmve', deep + "/data.txt");
    EXPECT_EQ(Run(fits), std::vector<OSStatus>{0});
    AppleEvent pastTheText = Request('Rmve', std::string(3000, 'x'));
    EXPECT_EQ(Run(pastTheText), std::vector<OSStatus>{kActionBadURLErr});
    ASSERT_EQ(vltest::gFakeRequests.size(), 1u);
    EXPECT_TRUE(vltest::gFakeRequests[0].path == deep + "/data.txt");

    vltest::gFakeRequests.clear();
    // "fDN ftp://fake.test//" takes 21 bytes before an absolute path.
    const std::string top = "/" + std::string(2250, 't');
    const std::string longName(240, 'n');
    vltest::gFakeListings[top] = Line('-', "short") + Line('-', longName) + Line('-', "after");
    const FileSpec target = LocalItem("down");
    AppleEvent fetch = Request('Ftch', top + "/", &target);
    EXPECT_EQ(Run(fetch), std::vector<OSStatus>{kActionBadURLErr});
    EXPECT_EQ(PathsOf(kOpRetrieve), (std::vector<std::string>{top + "/short", top + "/after"}));
    EXPECT_EQ(Tree(folder_ + "/down"), ".\n./after\n./short\n");
}

} // namespace
