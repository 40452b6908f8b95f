// Net disks over the fake protocol: the code a new net disk's bookmark
// takes, a folder the program makes for it, a first synchronisation that
// fails leaving the folder unmounted where it was, and a later one that
// mounts it on the Desktop; unmounting brings it back.
#include "CarbonCore/Folders.h"
#include "core/MyFileInfo.h"
#include "core/SupportFolders.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/URLStrings.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/NetDisks.h"
#include "transfers/TransfersTestSupport.h"

#include <filesystem>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

// The open-folder procedure SetUp installs for these tests: it reports noErr and does nothing
// else.
OSStatus OpenNothing(const FileSpec&, Boolean) {
    return noErr;
}

class NetDisksTest : public ActionPipelineTest {
protected:
    // The collection is emptied before NetDisksStartup, so no disk from an earlier test is there
    // when the module starts. ASSERT_NO_FATAL_FAILURE is needed because a fatal assertion inside a
    // called function only leaves that function; the macro makes SetUp stop as well.
    void SetUp() override {
        ActionPipelineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        SetNetDiskFinishedHook(NetDiskSyncCompleted);
        SetNetDiskOpenFolderProc(OpenNothing);
        ASSERT_EQ(NetDisksStartup(code), noErr);
        EnableNetDisks();
    }
    // Googletest runs this even when SetUp stopped at an assertion. The net disks go down first,
    // while their hook, their procedure and the collections are still in place.
    void TearDown() override {
        NetDisksShutdown();
        DisposeNetDiskTable();
        SetNetDiskFinishedHook(nullptr);
        SetNetDiskOpenFolderProc(nullptr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        UnloadCollections();
        ActionPipelineTest::TearDown();
        vltest::StopMirrorModules();
    }
    // An empty string stands for a bookmark without a file or a file without a path.
    static std::string FolderOf(CFDictionaryRef disk) {
        FileSpec folder;
        String2502 path;
        if (!BookmarkGetFile(disk, folder) || FileSpecToPath(folder, path) != noErr)
            return {};
        return path.Str();
    }
    static std::string SpecialFolder(OSType code) {
        FileSpec folder;
        String2502 path;
        if (FindFolderFileSpec(kUserDomain, code, true, folder) != noErr ||
            FileSpecToPath(folder, path) != noErr)
            return {};
        return path.Str();
    }
};

// Each row pairs the action code in the given bookmark's URL with the one the disk's URL must
// carry. kActionLI has no counterpart of its own and ends as kActionDB, just as kActionNB does.
TEST_F(NetDisksTest, ANewNetDiskTakesASynchronisationCode) {
    struct Case {
        ActionKind given, made;
    } cases[] = {
        {kActionNU, kActionDU}, {kActionNB, kActionDB}, {kActionND, kActionDD}, {kActionLI, kActionDB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.given));
        String2502 url;
        BuildURL(url, kProtocolFTP, c.given, String255("fake.test"), String2502("/disk/"), String255(""),
                 String255(""), 0);
        BookmarkRecord given = NewBookmarkRecordWithURL(url);
        BookmarkSetTitle(given, CFSTR("Disk: one"));
        CFDictionaryRef disk = nullptr;
        ASSERT_TRUE(CreateNetDisk(given, disk));
        String2502 made;
        ASSERT_TRUE(BookmarkGetURL(disk, made));
        EXPECT_EQ(URLCodeAction(made), c.made);
        // Made by the program in its net-disks folder, a colon made safe.
        EXPECT_EQ(std::filesystem::path(FolderOf(disk)).parent_path().string(), SpecialFolder('Ndik'));
        // rfind with position 0 is a prefix test, so anything may follow "Disk- one". The disks of
        // earlier rounds are still there under the same title, so the exact folder name is left
        // open.
        EXPECT_EQ(std::filesystem::path(FolderOf(disk)).filename().string().rfind("Disk- one", 0), 0u);
        EXPECT_EQ(GetNetDiskState(disk), kNetDiskUnmounted);
        // The disk is a bookmark of its own: the one it was made from gets no entry in the
        // net-disk table.
        EXPECT_EQ(GetNetDiskState(given), kNetDiskNoEntry);
        CFRelease(given);
    }
}

// One disk is followed through its states: synchronising, mounting after the failure, mounted
// after the edit, and unmounted at the end.
TEST_F(NetDisksTest, AFailedFirstSynchronisationLeavesItUnmountedAndALaterOneMountsIt) {
    String2502 url;
    BuildURL(url, kProtocolFTP, kActionNU, String255("fake.test"), String2502("/missing/"), String255(""),
             String255(""), 0);
    BookmarkRecord given = NewBookmarkRecordWithURL(url);
    BookmarkSetTitle(given, CFSTR("Disk"));
    CFDictionaryRef disk = nullptr;
    ASSERT_TRUE(CreateNetDisk(given, disk));
    // The disk is used to the end of the test, so it must not depend on the given bookmark staying
    // alive.
    CFRelease(given);
    const std::string netDisks = SpecialFolder('Ndik'), desktop = SpecialFolder(kDesktopFolderType);

    ASSERT_GE(ActivateNetDisk(disk), 0);
    // The state has to change within ActivateNetDisk itself, since the run loop has not run yet.
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskSynchronising);
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) != kNetDiskSynchronising; }));
    // The state after the failure is kNetDiskMounting, not kNetDiskUnmounted, although the folder
    // has not moved. The state alone therefore does not tell where the folder stands.
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskMounting);
    EXPECT_EQ(std::filesystem::path(FolderOf(disk)).parent_path().string(), netDisks);

    // Edited to a server folder that is there (the edit reaches the
    // folder's cache): the next try mounts it on the Desktop.
    String2502 good;
    BuildURL(good, kProtocolFTP, kActionDU, String255("fake.test"), String2502("/disk/"), String255(""),
             String255(""), 0);
    // The bookmark is changed in place, hence the const_cast, and the notification has to follow
    // the change.
    BookmarkSetURL(const_cast<BookmarkRecord>(disk), good);
    PostBookmarkDidChange(GetNetDisksCollection(), disk);
    vltest::gFakeListings["/disk/"] = "";
    ASSERT_GE(ActivateNetDisk(disk), 0);
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }));
    EXPECT_EQ(std::filesystem::path(FolderOf(disk)).parent_path().string(), desktop);

    UnmountNetDisk(disk, false, false);
    // Checked without running the loop: the state and the folder's place must both be settled when
    // UnmountNetDisk returns.
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskUnmounted);
    EXPECT_EQ(std::filesystem::path(FolderOf(disk)).parent_path().string(), netDisks);
}

} // namespace
