// A web download written into the temporary-items folder moves into the
// downloads folder: under the URL's name when it still has the default
// temporary name, under its own otherwise, never over a file already there;
// a file elsewhere stays where it is.
#include "transfers/LocalTargets.h"

#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "model/BundleTablesTest.h"
#include "protocols/engine/TransferPreferences.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

std::string PathOf(const FileSpec& spec) {
    String2502 path;
    return FileSpecToPath(spec, path) == noErr ? path.Str() : std::string();
}

TEST_F(BundleTablesTest, ATemporaryWebDownloadMovesIntoTheDownloadsFolder) {
    FileSpec downloads;
    ASSERT_EQ(GetDownloadsFolder(downloads), noErr);
    const std::string folder = PathOf(downloads);
    ASSERT_FALSE(folder.empty());
    // The test program's own home outlives a run: the folder starts empty.
    vltest::RemoveTree(folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    vltest::WriteWholeFile(folder + "/taken.pdf", "the user's own");

    const std::string temporaryName = GetTable128String(3).Str();
    ASSERT_FALSE(temporaryName.empty());
    struct Case {
        std::string name; // of the file in the temporary-items folder
        const char* url;
        std::string expected; // its name in the downloads folder
    } cases[] = {
        {temporaryName, "http://w.test/dir/report.pdf", "report.pdf"},
        {temporaryName + " 2", "http://w.test/taken.pdf", "taken#1.pdf"},
        {"own name.txt", "http://w.test/other.txt", "own name.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FileSpec file;
        ASSERT_EQ(CreateTemporaryItemFile(String255(c.name), file), noErr);
        const std::string before = PathOf(file);
        vltest::WriteWholeFile(before, "payload " + c.expected);
        ASSERT_EQ(MoveTemporaryDownload(file, String2502(c.url)), noErr);
        EXPECT_EQ(PathOf(file), folder + "/" + c.expected);
        EXPECT_EQ(vltest::ReadWholeFile(folder + "/" + c.expected), "payload " + c.expected);
        EXPECT_FALSE(vltest::PathExists(before));
    }
    EXPECT_EQ(vltest::ReadWholeFile(folder + "/taken.pdf"), "the user's own");

    // A download the user put elsewhere is no temporary one.
    const std::string elsewhere = vltest::MakeTempFolder("localtargets");
    vltest::WriteWholeFile(elsewhere + "/kept.bin", "x");
    FileSpec kept;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(elsewhere + "/kept.bin"), kept, isFolder), noErr);
    ASSERT_EQ(MoveTemporaryDownload(kept, String2502("http://w.test/kept.bin")), noErr);
    EXPECT_EQ(PathOf(kept), vltest::RealPath(elsewhere) + "/kept.bin");
    vltest::RemoveTree(elsewhere);
}

} // namespace

namespace {

std::string Repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A server's names decoded into local names; what would lead out of the
// folder, lose bytes or turn into another item's metadata is refused.
TEST(LocalNameFromRemote, KeepsNamesWholeAndRefusesThoseThatCannotStandAlone) {
    const std::string longest(255, 'n');
    const std::string hundred(100, 'A');
    struct Case {
        std::string remote;
        const char* local; // nil: refused
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a%3Ab%2Fc", "a-b-c"},
        {"colon:name", "colon-name"},
        {"nul%00kept", "nul%00kept"},
        {"%E2%82%AC", "\xE2\x82\xAC"},
        {longest, longest.c_str()},
        {longest + "n", nullptr},
        // Escapes count as the bytes they stand for.
        {Repeated("%41", 100), hundred.c_str()},
        {Repeated("%41", 256), nullptr},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"%2E%2E", nullptr},
        {"._neighbour", nullptr},
        {"%2E_neighbour", nullptr},
        {"._", nullptr},
        {".hidden", ".hidden"},
        {"_.x", "_.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote.substr(0, 40));
        HFSUniStr255 name{};
        const Boolean made = LocalNameFromRemote(String2502(c.remote), name);
        ASSERT_EQ(made, c.local != nullptr);
        if (c.local != nullptr)
            EXPECT_EQ(HFSUniStrToString(name).Str(), c.local);
    }
}

} // namespace
