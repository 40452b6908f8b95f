// Files with forks on a real FAT volume mounted through FUSE (fusefat on an
// image made by mkfs.fat): the volume keeps no modes and refuses chmod, and
// answers an open file that was unlinked by renaming it to a hidden name.
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"

#include "TestSupport/FATVolume.h"
#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::ShellQuoted;
using vltest::WriteWholeFork;

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

using vltest::FATVolume;

TEST_F(FATVolume, TypesAndResourceForksAreWrittenReadAndLeaveNothingBehind) {
    std::string path = mount + "/Report.txt";
    vltest::WriteWholeFile(path, "data fork");
    FSRef ref = RefOf(path);
    struct Step {
        const char* what;
        OSType type;
        std::string resource;
    } steps[] = {
        {"a type first", 'TEXT', ""},
        {"then a resource fork", 'TEXT', std::string(70000, 'r')},
        {"a shorter fork over it", 'TEXT', "short"},
        {"another type keeps the fork", 'ttro', "short"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        FSCatalogInfo info{};
        FInfo finder{};
        finder.fdType = s.type;
        finder.fdCreator = 'ttxt';
        std::memcpy(info.finderInfo, &finder, sizeof finder);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        if (!s.resource.empty() && s.resource != ReadWholeFork(ref, true))
            WriteWholeFork(ref, true, s.resource);
        EXPECT_EQ(ReadWholeFork(ref, true), s.resource);
        EXPECT_EQ(ReadWholeFork(ref, false), "data fork");
        FSCatalogInfo read{};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &read, nullptr, nullptr), noErr);
        FInfo got{};
        std::memcpy(&got, read.finderInfo, sizeof got);
        EXPECT_EQ(got.fdType, s.type);
        // The volume holds the file and its sidecar, no working file of a
        // write under any name.
        EXPECT_EQ(Listing(mount), (std::set<std::string>{"Report.txt", "._Report.txt"}));
    }
    // Deleting takes the sidecar along.
    ASSERT_EQ(FSDeleteObject(&ref), noErr);
    EXPECT_EQ(Listing(mount), std::set<std::string>{});
}

// A volume's root folder named as every item is, by its volume, its parent's
// id and its name (a downloads folder that is a mounted file system), and
// items looked up in it by its own id: its parent lies on another volume,
// the one the volume is mounted on.
TEST_F(FATVolume, TheRootFolderOfAVolumeIsFoundByItsParentAndHoldsItsItems) {
    vltest::WriteWholeFile(mount + "/inside.txt", "inside");
    const FSRef root = RefOf(mount);
    FSCatalogInfo info{};
    HFSUniStr255 name{};
    ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoVolume | kFSCatInfoParentDirID | kFSCatInfoNodeID, &info,
                               &name, nullptr),
              noErr);
    FSRef again{}, parent{};
    EXPECT_EQ(FSMakeFolderRef(info.volume, info.parentDirID, &parent), noErr);
    ASSERT_EQ(FSMakeFSRefInFolder(info.volume, info.parentDirID, name.length, name.unicode, &again), noErr);
    EXPECT_EQ(FSCompareFSRefs(&again, &root), noErr);

    const UniChar inside[] = {'i', 'n', 's', 'i', 'd', 'e', '.', 't', 'x', 't'};
    FSRef item{};
    ASSERT_EQ(FSMakeFSRefInFolder(info.volume, info.nodeID, std::size(inside), inside, &item), noErr);
    EXPECT_EQ(ReadWholeFork(item, false), "inside");
    // A folder beside the volume's mount point is no folder of the volume.
    const std::string beside = folder + "/beside";
    ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
    FSCatalogInfo besideInfo{};
    const FSRef besideRef = RefOf(beside);
    ASSERT_EQ(FSGetCatalogInfo(&besideRef, kFSCatInfoNodeID, &besideInfo, nullptr, nullptr), noErr);
    EXPECT_EQ(FSMakeFolderRef(info.volume, besideInfo.nodeID, &parent), nsvErr);
}

} // namespace
