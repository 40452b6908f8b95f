// The mark that keeps a local item out of mirrors: set and removed (both of
// its names), and an item whose mark the file system refuses still left
// alone by a mirror's scan of its folder.
#include "core/MyFileInfo.h"
#include "transfers/MirrorFileCollection.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

class MirrorIgnoreMarkTest : public vltest::TempFolderTest {
protected:
    MirrorIgnoreMarkTest() : TempFolderTest("vl-mirror-mark") {}

    bool HasAttribute(const std::string& path, const char* name) {
        return lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
    }

    // What a mirror's scan of the folder makes of its items.
    std::string Scan() {
        FileSpec spec;
        Boolean isFolder = false;
        UInt32 id = 0;
        EXPECT_EQ(PathToFileSpec(String2502(dir_), spec, isFolder), noErr);
        EXPECT_EQ(GetFolderDirID(spec, id), noErr);
        MirrorFileCollection c;
        c.Init(String255("ftp://h/"), String255(""));
        EXPECT_EQ(c.ReadLocalFolder(spec.volume, id), noErr);
        std::string seen;
        for (; !c.atEnd; c.Next())
            seen += c.current.name.Str() + (c.current.excluded ? "- " : "+ ");
        return seen;
    }
};

TEST_F(MirrorIgnoreMarkTest, MarkingAndUnmarkingSetsAndRemovesBothNames) {
    const std::string file = dir_ + "/a";
    vltest::WriteWholeFile(file, "x");
    ASSERT_EQ(SetMirrorIgnoreAttribute(file.c_str(), true), noErr);
    char value[4] = {};
    ASSERT_EQ(lgetxattr(file.c_str(), kMirrorIgnoreAttribute, value, sizeof value), 1);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(Scan(), "a- ");

    // An item marked under the older name is included again too.
    ASSERT_EQ(setxattr(file.c_str(), kMirrorIgnoreAttributeOld, "", 0, 0), 0);
    ASSERT_EQ(SetMirrorIgnoreAttribute(file.c_str(), false), noErr);
    EXPECT_FALSE(HasAttribute(file, kMirrorIgnoreAttribute));
    EXPECT_FALSE(HasAttribute(file, kMirrorIgnoreAttributeOld));
    EXPECT_EQ(Scan(), "a+ ");
    // Unmarking what carries no mark is no failure.
    EXPECT_EQ(SetMirrorIgnoreAttribute(file.c_str(), false), noErr);

    // Bad paths are answered, nothing remembered.
    EXPECT_EQ(SetMirrorIgnoreAttribute(std::string(1100, 'x').c_str(), true), bdNamErr);
    EXPECT_NE(SetMirrorIgnoreAttribute((dir_ + "/missing").c_str(), true), noErr);
    EXPECT_FALSE(HasMirrorIgnoreAttribute((dir_ + "/missing").c_str()));
}

TEST_F(MirrorIgnoreMarkTest, AnItemThatCannotBeMarkedIsStillLeftAloneByMirrors) {
    // The file's room for attributes filled up: the file system refuses the
    // mark (as one without user attributes does), whoever runs the test.
    const std::string file = dir_ + "/full";
    vltest::WriteWholeFile(file, "x");
    vltest::WriteWholeFile(dir_ + "/other", "y");
    int made = 0;
    for (size_t size : {4000u, 1000u, 100u, 10u, 1u})
        while (made < 100000 && lsetxattr(file.c_str(), ("user.f" + std::to_string(made)).c_str(),
                                          std::string(size, 'v').data(), size, 0) == 0)
            ++made;
    if (errno != ENOSPC && errno != E2BIG)
        GTEST_SKIP() << "this file system sets attributes without a limit";

    const OSStatus err = SetMirrorIgnoreAttribute(file.c_str(), true);
    if (err == noErr)
        GTEST_SKIP() << "the mark still fitted";
    EXPECT_FALSE(HasAttribute(file, kMirrorIgnoreAttribute));
    EXPECT_TRUE(HasMirrorIgnoreAttribute(file.c_str()));
    // The folder reached by another spelling of its path is the same.
    EXPECT_TRUE(HasMirrorIgnoreAttribute((dir_ + "/./full").c_str()));
    EXPECT_EQ(Scan(), "full- other+ ");

    // Asked to include it again, mirrors take it again.
    EXPECT_EQ(SetMirrorIgnoreAttribute(file.c_str(), false), noErr);
    EXPECT_FALSE(HasMirrorIgnoreAttribute(file.c_str()));
    EXPECT_EQ(Scan(), "full+ other+ ");
}

} // namespace
