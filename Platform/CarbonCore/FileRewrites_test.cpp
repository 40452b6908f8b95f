#include "CarbonCore/FileRewrites.h"

#include "CarbonCore/Aliases.h"
#include "CarbonCore/MemoryManager.h"
#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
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

// An alias made from a reference without a look is the record a look would
// make, also for a reference from before the program rewrote its file (the
// file now has another inode than the reference names).
TEST_F(FileRewrites, AnAliasOfALookedAtFileIsTheRecordALookMakes) {
    std::string path = Make("kept", "old");
    FSRef held = vltest::RefOf(path);
    auto same = [](AliasHandle a, AliasHandle b) {
        const Size size = GetHandleSize(reinterpret_cast<Handle>(a));
        return size == GetHandleSize(reinterpret_cast<Handle>(b)) && std::memcmp(*a, *b, size_t(size)) == 0;
    };
    for (const char* when : {"before the rewrite", "after the rewrite"}) {
        AliasHandle looked = nullptr, unlooked = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &held, &looked), noErr) << when;
        ASSERT_EQ(FSNewAliasOfLookedAtFile(&held, &unlooked), noErr) << when;
        EXPECT_TRUE(same(looked, unlooked)) << when;
        FSRef resolved;
        Boolean changed = true;
        ASSERT_EQ(FSResolveAlias(nullptr, unlooked, &resolved, &changed), noErr) << when;
        EXPECT_EQ(vltest::PathOf(resolved), path) << when;
        DisposeAlias(looked);
        DisposeAlias(unlooked);
        std::string next = Make("next", "new");
        FSRef nextRef = vltest::RefOf(next);
        ASSERT_EQ(FSReplaceFileContents(&held, &nextRef, nullptr), noErr);
    }
}
