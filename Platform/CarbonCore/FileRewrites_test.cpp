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

TEST_F(FileRewrites, KeptAsideFilesTakeFreshNamesWithTheirForks) {
    std::string path = Make("prefs.plist", "broken");
    vltest::WriteWholeFork(vltest::RefOf(path), true, "rsrc");
    FSRef held = vltest::RefOf(path);
    std::string kept;
    ASSERT_EQ(FSKeepAsideAsCorrupt(path, kept), noErr);
    EXPECT_EQ(kept, dir_ + "/prefs.plist.corrupt");
    EXPECT_FALSE(vltest::PathExists(path));
    EXPECT_EQ(vltest::ReadWholeFork(vltest::RefOf(kept), true), "rsrc");
    EXPECT_EQ(vltest::PathOf(held), kept) << "the program's reference follows the file";

    Make("prefs.plist", "broken again");
    ASSERT_EQ(FSKeepAsideAsCorrupt(path, kept), noErr);
    EXPECT_EQ(kept, dir_ + "/prefs.plist.corrupt.2");
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/prefs.plist.corrupt"), "broken");
    EXPECT_EQ(FSKeepAsideAsCorrupt(path, kept), fnfErr);

    // A name that leaves no room for the suffix keeps its start, cut
    // between whole characters (two-byte "é" here).
    std::string longName;
    while (longName.size() < 250)
        longName += "\xC3\xA9";
    Make(longName, "x");
    ASSERT_EQ(FSKeepAsideAsCorrupt(dir_ + "/" + longName, kept), noErr);
    std::string keptName = kept.substr(kept.rfind('/') + 1);
    EXPECT_LE(keptName.size(), 253u);
    EXPECT_EQ(keptName.substr(keptName.size() - 8), ".corrupt");
    EXPECT_EQ((keptName.size() - 8) % 2, 0u);
    EXPECT_EQ(vltest::ReadWholeFile(kept), "x");
}

TEST_F(FileRewrites, ReplacedContentsKeepTheOriginalsReferences) {
    std::string path = Make("list.plist", "old");
    std::string copy = Make("copy", "new");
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
    std::string outside = Make("outside", "theirs");
    ASSERT_EQ(rename(outside.c_str(), path.c_str()), 0);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&held, kFSCatInfoNone, &info, nullptr, nullptr), fnfErr);
}
