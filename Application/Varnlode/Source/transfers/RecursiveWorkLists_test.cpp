#include "transfers/RecursiveWorkLists.h"

#include "core/ItemReferences.h"
#include "core/MyMemory.h"
#include "core/StringCache.h"
#include "model/FileInfoCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

FileInfo Entry(const std::string& path, ActionKind action, SInt64 size) {
    FileInfo info;
    InitFileInfo(info);
    info.path = path;
    info.action = action;
    info.size = size;
    return info;
}

TEST(RecursiveWorkLists, FolderIDsAndPathsAreFoundByTheirKeys) {
    DirectoryIDListObject* ids = DirectoryIDListObject::New();
    ASSERT_NE(ids, nullptr);
    ids->SetID(String255("/a/b"), 17);
    ids->SetID(String255("//c"), 18);
    ids->SetID(String255(""), 2);
    UInt32 id = 0;
    EXPECT_TRUE(ids->GetID(String255("a/b"), id));
    EXPECT_EQ(id, 17u);
    EXPECT_TRUE(ids->GetID(String255("/a/b"), id));
    EXPECT_EQ(id, 17u);
    // Only one leading "/" goes: "//c" is kept as "/c".
    EXPECT_FALSE(ids->GetID(String255("c"), id));
    EXPECT_EQ(id, 0x7FFFDEADu);
    EXPECT_TRUE(ids->GetID(String255("//c"), id));
    EXPECT_EQ(id, 18u);
    EXPECT_TRUE(ids->GetID(String255(""), id));
    EXPECT_EQ(id, 2u);
    EXPECT_FALSE(ids->GetID(String255("missing"), id));
    EXPECT_EQ(id, 0x7FFFDEADu);
    ids->Destroy();

    DirectoryPathListObject* paths = DirectoryPathListObject::New();
    ASSERT_NE(paths, nullptr);
    paths->SetPath(5, String255(""));
    paths->SetPath(6, String255("/up/load"));
    String2502 path("unchanged");
    EXPECT_TRUE(paths->GetPath(5, path));
    EXPECT_EQ(path.Str(), "");
    EXPECT_TRUE(paths->GetPath(6, path));
    EXPECT_EQ(path.Str(), "/up/load");
    EXPECT_FALSE(paths->GetPath(7, path));
    paths->Destroy();
}

TEST(RecursiveWorkLists, FilesComeBackInTheOrderAddedWithFolderEntriesLeftOut) {
    FileInfoCollection* listing = FileInfoCollection::New();
    for (const FileInfo& e : {Entry("/top/x", kActionDN, 10), Entry("/top/sub", kActionLI, 4096),
                              Entry("/top/y", kActionDN, kFileInfoNoSize), Entry("/top/y", kActionDN, 5),
                              Entry("/other", kActionDN, 7)})
        listing->AddFileInfo(e);
    DirectoryListObject files;
    ASSERT_EQ(files.Init(), noErr);
    String2502 path;
    SInt64 size = 0;
    SInt64 total = -1;
    ASSERT_EQ(files.AddFiles(listing, total), noErr);
    EXPECT_EQ(total, 22);
    // Front coding: the repeated path keeps an empty rest, a path sharing
    // nothing keeps all of itself.
    DirectoryListEntry stored;
    HandleArrayGet(files.entries, 2, &stored);
    EXPECT_EQ(stored.common, 5u);
    EXPECT_EQ(stored.rest->Str(), "y");
    HandleArrayGet(files.entries, 3, &stored);
    EXPECT_EQ(stored.rest->Str(), "");
    HandleArrayGet(files.entries, 4, &stored);
    EXPECT_EQ(stored.common, 1u);
    EXPECT_EQ(stored.rest->Str(), "other");
    const std::vector<std::pair<std::string, SInt64>> expected = {
        {"/top/x", 10}, {"/top/y", 0}, {"/top/y", 5}, {"/other", 7}};
    for (const auto& [p, s] : expected) {
        ASSERT_EQ(files.Next(path, size), noErr);
        EXPECT_EQ(path.Str(), p);
        EXPECT_EQ(size, s);
    }
    EXPECT_EQ(files.Next(path, size), kWorkListEndErr);
    EXPECT_EQ(files.Next(path, size), kWorkListEndErr);
    listing->Destroy();

    DirectoryListObject empty;
    ASSERT_EQ(empty.Init(), noErr);
    EXPECT_EQ(empty.Next(path, size), kWorkListEndErr);
    EXPECT_EQ(empty.Next(path, size), kWorkListEndErr);
}

TEST(RecursiveWorkLists, RemovalsComeBackLastAddedFirstAndTheListServesAgainAfterClear) {
    FileInfoCollection* listing = FileInfoCollection::New();
    for (const FileInfo& e :
         {Entry("/a/x", kActionDN, 1), Entry("/a/b", kActionLI, 0), Entry("/a/odd", kActionRF, 0)})
        listing->AddFileInfo(e);
    DirectoryRemoveListObject removals;
    ASSERT_EQ(removals.Init(), noErr);
    ASSERT_EQ(removals.AddPath(String255("/a")), noErr);
    SInt32 count = 0;
    ASSERT_EQ(removals.AddItems(listing, count), noErr);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(removals.AddPath(String255("/a/b/y")), noErr);
    String2502 path;
    std::vector<std::string> order;
    while (removals.Next(path) == noErr)
        order.push_back(path.Str());
    EXPECT_EQ(order, (std::vector<std::string>{"/a/b/y", "/a/b", "/a/x", "/a"}));
    EXPECT_EQ(removals.Next(path), kWorkListEndErr);
    removals.Clear();
    ASSERT_EQ(removals.AddPath(String255("/z")), noErr);
    ASSERT_EQ(removals.Next(path), noErr);
    EXPECT_EQ(path.Str(), "/z");
    EXPECT_EQ(removals.Next(path), kWorkListEndErr);
    listing->Destroy();
}

TEST(RecursiveWorkLists, UploadRecordsArePackedToTheirNamesAndReadBackOnce) {
    DirectorySpecListObject specs;
    ASSERT_EQ(specs.Init(), noErr);
    UInt32 parent = 0;
    HFSUniStr255 name;
    SInt64 size = 0;
    EXPECT_EQ(specs.Next(parent, name, size), kWorkListEndErr);

    DirectorySpecListObject list;
    ASSERT_EQ(list.Init(), noErr);
    HFSUniStr255 empty{}, longest{}, short_{};
    longest.length = 255;
    for (UniChar& u : longest.unicode)
        u = 0x00E9;
    StringToHFSUniStr(String255("a b.txt"), short_);
    ASSERT_EQ(list.Add(7, empty, 0), noErr);
    ASSERT_EQ(list.Add(8, longest, 1LL << 40), noErr);
    // 4,000 records make the block grow several times.
    for (UInt32 i = 0; i < 4000; ++i)
        ASSERT_EQ(list.Add(100 + i, short_, i), noErr);
    ASSERT_EQ(list.Next(parent, name, size), noErr);
    EXPECT_EQ(parent, 7u);
    EXPECT_EQ(name.length, 0);
    ASSERT_EQ(list.Next(parent, name, size), noErr);
    EXPECT_EQ(parent, 8u);
    EXPECT_EQ(size, 1LL << 40);
    EXPECT_TRUE(HFSUniStrsEqual(name, longest));
    // Each short record holds 14 bytes and its 7 name units, no more.
    EXPECT_EQ(GetHandleSize(list.records), Size(4 + 14 + (14 + 510) + 4000 * (14 + 14)));
    for (UInt32 i = 0; i < 4000; ++i) {
        ASSERT_EQ(list.Next(parent, name, size), noErr);
        ASSERT_EQ(parent, 100 + i);
        ASSERT_EQ(size, SInt64(i));
        ASSERT_TRUE(HFSUniStrsEqual(name, short_));
    }
    EXPECT_EQ(list.Next(parent, name, size), kWorkListEndErr);
}

TEST(RecursiveWorkLists, AHundredThousandPathsRoundTripInLittleMemory) {
    // 200 folders of 500 files, paths as a tree walk adds them.
    auto pathOf = [](int i) {
        return "/home/user/projects/archive/folder-" + std::to_string(i / 500) + "/file-" +
               std::to_string(i % 500) + ".dat";
    };
    DirectoryListObject files;
    DirectoryRemoveListObject removals;
    ASSERT_EQ(files.Init(), noErr);
    ASSERT_EQ(removals.Init(), noErr);
    ASSERT_EQ(removals.AddPath(String255("/home/user/projects/archive")), noErr);
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(files.AddPath(String2502(pathOf(i)), i), noErr);
        ASSERT_EQ(removals.AddPath(String2502(pathOf(i))), noErr);
    }
    const Size fileBytes = WorkListBytes(files.entries, files.strings);
    const Size removalBytes = WorkListBytes(removals.entries, removals.strings);
    std::printf("work-lists: %.1f bytes per file entry, %.1f per removal entry\n", double(fileBytes) / 1e5,
                double(removalBytes) / 1e5);
    // The files to fetch are coded against the path before, the removals
    // against the first path, which leaves them a little more to keep.
    EXPECT_LT(fileBytes, Size(4) << 20);
    EXPECT_LT(removalBytes, Size(6) << 20);
    String2502 path;
    SInt64 size = 0;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(files.Next(path, size), noErr);
        ASSERT_EQ(path.Str(), pathOf(i));
        ASSERT_EQ(size, i);
    }
    EXPECT_EQ(files.Next(path, size), kWorkListEndErr);
    for (int i = 99999; i >= 0; --i) {
        ASSERT_EQ(removals.Next(path), noErr);
        ASSERT_EQ(path.Str(), pathOf(i));
    }
    ASSERT_EQ(removals.Next(path), noErr);
    EXPECT_EQ(path.Str(), "/home/user/projects/archive");
}

} // namespace
