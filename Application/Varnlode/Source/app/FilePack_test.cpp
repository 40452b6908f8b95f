/*
 * Builds packs in memory, stores them as a resource of the main bundle and unpacks them with
 * ExtractBundlePack into a fresh folder, then reads the results back from disk. Pack turns a list
 * of Entry values into the bytes the reader expects, Extract writes and unpacks them, and Fork and
 * Exists inspect what was made. The resource folder must be named in the environment before the
 * main bundle is first asked for, so that happens during static initialisation. The last test
 * covers the default names instead.
 */
#include "app/FilePack.h"

#include "CarbonCore/MemoryManager.h"
#include "core/MyFileInfo.h"
#include "TestSupport/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The bundle of this test program: its resources are a folder the tests
// write their packs into, named before the main bundle is first used.
const std::string& Resources() {
    // The lambda runs on the first call only, so the folder is made and the variable set once, and
    // later calls return the same path.
    static const std::string folder = [] {
        std::string f = vltest::MakeTempFolder("pack-bundle") + "/Resources";
        std::filesystem::create_directories(f);
        setenv("VARNLODE_RESOURCES", f.c_str(), 1);
        return f;
    }();
    return folder;
}
// Its initialiser calls Resources() before a test body runs; SetUp checks the result.
const bool gBundleNamed = !Resources().empty();

// Highest byte first, as the pack is big-endian: 0x01020304 is appended as 01 02 03 04.
void Put32(std::string& out, UInt32 v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(UInt8(v >> shift));
}
void Put16(std::string& out, UInt16 v) {
    out += char(UInt8(v >> 8));
    out += char(UInt8(v));
}

// The default dates lie above 2147483647, so they fit only in an unsigned 32-bit field.
struct Entry {
    std::string name;
    OSType type, creator;
    std::string data, resource;
    UInt32 created = 3000000000u, modified = 3100000000u;
    UInt16 flags = 0x0100;
};

// All names come before the first header, and both loops keep the same order, because the reader
// pairs names with entries by position alone. Each header must come to 48 bytes: 16 for lengths
// and dates, 16 of Finder information and 16 of extended information.
std::string Pack(const std::vector<Entry>& entries) {
    std::string out;
    Put32(out, UInt32(entries.size()));
    for (const Entry& e : entries) {
        // The length is a single byte, so a test name may have at most 255 bytes.
        out += char(e.name.size());
        out += e.name;
    }
    for (const Entry& e : entries) {
        Put32(out, UInt32(e.data.size()));
        Put32(out, UInt32(e.resource.size()));
        Put32(out, e.created);
        Put32(out, e.modified);
        Put32(out, e.type);
        Put32(out, e.creator);
        Put16(out, e.flags);
        Put16(out, 10); // icon position
        Put16(out, 20);
        Put16(out, 0);
        // From here on the extended Finder information: 2 + 6 + 1 + 1 + 2 + 4 = 16 bytes.
        Put16(out, 7); // icon id
        out += std::string(6, '\0');
        out += char(1); // script
        out += char(0);
        Put16(out, 0);
        Put32(out, 0);
        out += e.data;
        out += e.resource;
    }
    return out;
}

class FilePackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gBundleNamed);
        top_ = vltest::RealPath(vltest::MakeTempFolder("pack-out"));
        ASSERT_FALSE(top_.empty());
        FileSpec top;
        UInt32 dirID = 0;
        ASSERT_EQ(MakeSpec(top_, top), noErr);
        ASSERT_EQ(GetFolderDirID(top, dirID), noErr);
        // fnfErr is the wanted answer: "Out" does not exist yet, but its spec is filled in, and
        // ExtractBundlePack makes the folder from it.
        ASSERT_EQ(MakeFileSpec(top.volume, dirID, String255("Out"), destination_), fnfErr);
    }
    void TearDown() override { vltest::RemoveTree(top_); }

    static OSStatus MakeSpec(const std::string& path, FileSpec& spec) {
        Boolean isFolder = false;
        return PathToFileSpec(String2502(path), spec, isFolder);
    }
    OSStatus Extract(const std::string& bytes, Boolean overwrite) {
        // The same resource file is rewritten for each call, while the destination keeps what
        // earlier calls in the test unpacked.
        vltest::WriteWholeFile(Resources() + "/test.pack", bytes);
        return ExtractBundlePack(String255("test.pack"), destination_, overwrite);
    }
    std::string Fork(const std::string& relative, Boolean dataFork) {
        FileSpec spec;
        EXPECT_EQ(MakeSpec(top_ + "/Out/" + relative, spec), noErr) << relative;
        Handle h = nullptr;
        if (ReadForkToHandle(spec, dataFork, h) != noErr)
            return "<none>";
        // The bytes are copied out before the handle is disposed of.
        std::string bytes(*h, size_t(GetHandleSize(h)));
        DisposeHandle(h);
        return bytes;
    }
    bool Exists(const std::string& relative) {
        // lstat looks at the item itself, so a link counts as present even when its target is
        // missing.
        struct stat st;
        return lstat((top_ + "/Out/" + relative).c_str(), &st) == 0;
    }

    std::string top_;
    FileSpec destination_;
};

// The folder stands before the document inside it, since a missing folder on the way ends the run
// with fnfErr. "top" has no leading colon, which covers the other form of a name.
const std::vector<Entry> kTree = {
    {":Sub", 'fold', 'MACS', "", ""},
    {":Sub:doc", 'TEXT', 'Varn', "data fork", std::string(300, 'r')},
    {"top", 'APPL', 'Tool', "", std::string(300, 'R')},
};

TEST_F(FilePackTest, UnpacksFoldersAndBothForksWithTheirFinderInformation) {
    // With a count of 0 no entry is read, yet the destination appears, because it is made before
    // the pack is opened.
    ASSERT_EQ(Extract(Pack({}), false), noErr) << "an empty pack";
    EXPECT_TRUE(Exists("")) << "the destination was made";

    ASSERT_EQ(Extract(Pack(kTree), false), noErr);
    EXPECT_EQ(Fork("Sub/doc", true), "data fork");
    EXPECT_EQ(Fork("Sub/doc", false), std::string(300, 'r'));
    EXPECT_EQ(Fork("top", true), "") << "an empty data fork";
    EXPECT_EQ(Fork("top", false), std::string(300, 'R'));
    FileSpec doc;
    ASSERT_EQ(MakeSpec(top_ + "/Out/Sub/doc", doc), noErr);
    CInfoPBRec pb{};
    ASSERT_EQ(FileSpecGetCatInfo(doc, pb), noErr);
    EXPECT_EQ(pb.hFileInfo.ioFlFndrInfo.fdType, OSType('TEXT'));
    EXPECT_EQ(pb.hFileInfo.ioFlFndrInfo.fdCreator, OSType('Varn'));
    // The date holds only because the information is set after both forks are written; a later
    // write would change it.
    EXPECT_EQ(pb.hFileInfo.ioFlMdDat, 3100000000u);

    // Again without overwriting: what is there stays; with it, it is replaced.
    vltest::WriteWholeFile(top_ + "/Out/Sub/doc", "changed");
    // A skipped entry still moves the offset to its end, so the run goes on and answers noErr.
    ASSERT_EQ(Extract(Pack(kTree), false), noErr);
    EXPECT_EQ(Fork("Sub/doc", true), "changed");
    ASSERT_EQ(Extract(Pack(kTree), true), noErr);
    EXPECT_EQ(Fork("Sub/doc", true), "data fork");
    EXPECT_EQ(Fork("Sub/doc", false), std::string(300, 'r'));
}

TEST_F(FilePackTest, HostilePacksStopAtTheFirstProblemAndWriteNothingOutside) {
    std::string outside = top_ + "/elsewhere";
    std::filesystem::create_directories(outside);
    std::string full = Pack({{"a", 'TEXT', 'Varn', "aaa", ""}});
    std::string claimsMore = full;
    // Index 3 is the low byte of the count. The pack has only 4 + 2 + 48 + 3 = 57 bytes, so the
    // names run out first, and no entry is unpacked because all names are read beforehand.
    claimsMore[3] = char(200); // 200 entries, one there
    std::string longFork = full;
    longFork[4 + 2 + 3] = char(0x7F); // the data fork claims 2 GB more
    // eofErr stands for sizes the pack cannot hold, paramErr for a name refused by its form, and
    // fnfErr for a folder on the way that does not exist.
    struct Case {
        const char* name;
        std::string pack;
        OSStatus status;
    } cases[] = {
        {"too short for a count", "\0\0", eofErr},
        {"a count beyond the names", claimsMore, eofErr},
        {"a fork beyond the end", longFork, eofErr},
        {"a cut header", full.substr(0, full.size() - 40), eofErr},
        {"going up", Pack({{"::x", 'TEXT', 'Varn', "x", ""}}), paramErr},
        {"a dot-dot step", Pack({{":..:x", 'TEXT', 'Varn', "x", ""}}), paramErr},
        {"another volume", Pack({{"Disk:x", 'TEXT', 'Varn', "x", ""}}), paramErr},
        {"a slash", Pack({{"../x", 'TEXT', 'Varn', "x", ""}}), paramErr},
        {"a missing folder", Pack({{":Nowhere:x", 'TEXT', 'Varn', "x", ""}}), fnfErr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.pack, true), c.status) << c.name;
        // Sizes are checked before the file is created, so a refused entry leaves not even an
        // empty "a".
        EXPECT_FALSE(Exists("a")) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    // A folder that is a link to elsewhere is not entered, and an item that
    // is a link is not written through.
    std::filesystem::create_directory_symlink(outside, top_ + "/Out/Sub");
    EXPECT_EQ(Extract(Pack(kTree), true), paramErr);
    // This deletes the link, not the folder it points to.
    std::filesystem::remove(top_ + "/Out/Sub");
    // The target does not exist, so writing through the link would create it in the outside
    // folder, where the last check would find it.
    std::filesystem::create_symlink(outside + "/target", top_ + "/Out/top");
    EXPECT_EQ(Extract(Pack({kTree[2]}), true), paramErr);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(DefaultUserName, NamesThePersonThenTheComputerThenNobody) {
    EXPECT_FALSE(GetDefaultUserName().Empty());
    char host[256] = {};
    // One byte less than the buffer keeps the final NUL from the initialiser in place.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(GetDefaultComputerName().Str(), host);
    String255 name("x");
    // Neither 1 nor 2 is a known id, so both lookups fail and the old "x" is replaced.
    GetNameFromSystemStrings(name, 1, 2);
    EXPECT_EQ(name.Str(), "unnamed") << "no such system strings";
}

} // namespace
