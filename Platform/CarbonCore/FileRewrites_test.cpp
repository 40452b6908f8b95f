#include "CarbonCore/FileRewrites.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FileRewrites : public vltest::TempFolderTest {
protected:
    FileRewrites() : TempFolderTest("vl-rewrites") {}
};

} // namespace

TEST_F(FileRewrites, ReplacedContentsKeepTheOriginalsReferences) {
    std::string path = Make("list.plist", "old");
    std::string copy = Make("copy", "new");
    // Made now, while every inode below is still in use, so it cannot reuse one.
    std::string outside = Make("outside", "theirs");
    FSRef held = vltest::RefOf(path);
    FSRef replacement = vltest::RefOf(copy);
    ASSERT_EQ(FSReplaceFileContents(&held, &replacement, nullptr), noErr);
    EXPECT_FALSE(vltest::PathExists(copy));
    EXPECT_EQ(vltest::ReadWholeFork(held, false), "new");

    // Twice more: a reference from before the first rewrite still holds.
    for (const char* contents : {"newer", "newest"}) {
        std::string next = Make("next", contents);
        FSRef current = vltest::RefOf(path);
        FSRef nextRef = vltest::RefOf(next);
        ASSERT_EQ(FSReplaceFileContents(&current, &nextRef, nullptr), noErr);
    }
    EXPECT_EQ(vltest::ReadWholeFork(held, false), "newest");

    // A file replaced behind the program's back is another file.
    ASSERT_EQ(rename(outside.c_str(), path.c_str()), 0);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&held, kFSCatInfoNone, &info, nullptr, nullptr), fnfErr);
}
