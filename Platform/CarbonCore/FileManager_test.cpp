/*
 * Exercises the File Manager calls against real files in a temporary folder and checks what
 * reaches the disk as well as what the calls return. Most tests make an item, turn its path into
 * an FSRef, change forks or catalog information through it, then read the result back through the
 * API and often straight from the "._" sidecar beside the item. Small builders and a separate
 * parser for AppleDouble bytes let the tests feed in foreign or damaged sidecars and judge written
 * ones without the library's own reader. Tests of locking fork child processes, which report
 * through exit codes or bit sums.
 */
#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerInternal.h"
#include "CarbonCore/FileManagerNames.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using vltest::PathExists;
using vltest::ReadWholeFile;
using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::RunWithMemoryLimit;
using vltest::WriteWholeFork;

// Fixture on a fresh temporary folder. The base supplies dir_, the folder's path, and Make, which
// creates a file from a name relative to dir_ and gives back its full path.
class FileManagerTest : public vltest::TempFolderTest {
protected:
    FileManagerTest() : TempFolderTest("fm") {}

    // Opens the data or resource fork by the name the library gives for it, and checks the status
    // here, so callers pass the error they expect. Callers expecting an error ignore the returned
    // number; the others must close it.
    static FSIORefNum Open(const FSRef& ref, bool resource, SInt8 permission, OSErr expect = noErr) {
        HFSUniStr255 name;
        if (resource)
            FSGetResourceForkName(&name);
        else
            FSGetDataForkName(&name);
        FSIORefNum fork = 0;
        EXPECT_EQ(FSOpenFork(&ref, name.length, name.unicode, permission, &fork), expect);
        return fork;
    }
    // Collects the folder's names including hidden ones, so a sidecar or a leftover temporary file
    // shows up in a comparison. Being a set, it does not depend on the order in which the folder
    // is read.
    std::set<std::string> Listing() {
        std::set<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.insert(e->d_name);
        closedir(d);
        return names;
    }
};

// Overwrites four bytes in place, high byte first: 0x00051607 is shifted by 24, 16, 8 and 0 and
// leaves 00 05 16 07. The string must already reach at + 4, since nothing is appended.
void PutBE32(std::string& s, size_t at, UInt32 v) {
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}
UInt32 GetBE32(const std::string& s, size_t at) {
    UInt32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | UInt8(s[at + size_t(i)]);
    // The cast to UInt8 in the loop matters: a char of 0x80 may be negative, and its sign bits
    // would otherwise fill the upper bytes of the result.
    return v;
}

// An AppleDouble file from a list of entries placed at the given offsets.
struct RawEntry {
    // The AppleDouble entry kind; the tests use 2 for the resource fork, 4 for a comment, 8 for
    // file dates and 9 for Finder Info.
    UInt32 id;
    // Counted from the start of the file, not from the end of the table.
    UInt32 offset;
    std::string data;
};
// Lays the entries out exactly where they ask to be, without checking for overlaps or order, so it
// can build malformed files too. Gaps between entries stay zero.
std::string BuildAppleDouble(const std::vector<RawEntry>& entries, const char* filler = "") {
    // A 26-byte header and 12 bytes for each entry, then stretched to the furthest end of any
    // entry. Two entries give 50; data of 3760 bytes at 50 and 286 bytes at 3810 stretch that to
    // 4096.
    size_t size = 26 + 12 * entries.size();
    for (const auto& e : entries)
        size = std::max(size, e.offset + e.data.size());
    std::string s(size, '\0');
    PutBE32(s, 0, 0x00051607);
    PutBE32(s, 4, 0x00020000);
    // The filler field is the 16 bytes from 8 up to the entry count at 24, so a longer text would
    // not fit. A shorter one leaves zeros behind it.
    std::memcpy(s.data() + 8, filler, std::strlen(filler));
    // The entry count is a 16-bit big-endian number at 24 and 25.
    s[24] = char(entries.size() >> 8);
    s[25] = char(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Row i starts at 26 + 12 * i and holds the id, the offset and the length, four bytes
        // each.
        PutBE32(s, 26 + 12 * i, entries[i].id);
        PutBE32(s, 30 + 12 * i, entries[i].offset);
        PutBE32(s, 34 + 12 * i, UInt32(entries[i].data.size()));
        // Copied in list order, so where two entries overlap the later one's bytes remain. An
        // offset inside the table would overwrite rows already written, so tests wanting that
        // patch the offset afterwards.
        std::memcpy(s.data() + entries[i].offset, entries[i].data.data(), entries[i].data.size());
    }
    return s;
}

// An AppleDouble header and table of `count` entries, all naming the same
// `length` bytes after the table: the entries' data is never laid out more
// than once, however much the table claims.
std::string SharedEntrySidecar(UInt32 count, UInt32 id, UInt32 length) {
    // For 4096 entries the table ends at 26 + 49152 = 49178. With 1048576 shared bytes the file
    // has 1097754 bytes, while its rows claim 4096 times one megabyte.
    const UInt32 dataAt = 26 + 12 * count;
    std::string s(dataAt + length, '\x5A');
    PutBE32(s, 0, 0x00051607);
    PutBE32(s, 4, 0x00020000);
    // The string was filled with 0x5A throughout, so the 16 filler bytes have to be zeroed
    // separately.
    std::memset(s.data() + 8, 0, 16);
    s[24] = char(count >> 8);
    s[25] = char(count);
    for (UInt32 i = 0; i < count; ++i) {
        PutBE32(s, 26 + 12 * i, id);
        PutBE32(s, 30 + 12 * i, dataAt);
        PutBE32(s, 34 + 12 * i, length);
    }
    return s;
}

// A reader of the published AppleDouble format written for these tests
// alone: the header's parts and the entries by id, or an empty map when the
// file is not a well-formed version 2 file.
struct ParsedAppleDouble {
    std::string filler;
    // Keeps repeated ids, whereas the map below keeps just the last row for an id; comparing this
    // list therefore also catches duplicates.
    std::vector<UInt32> order;                           // entry ids as listed
    std::map<UInt32, std::pair<UInt32, UInt32>> entries; // id -> offset, length
};
ParsedAppleDouble ParseAppleDouble(const std::string& s) {
    ParsedAppleDouble parsed;
    // The size is tested first, so the two reads of the header stay within the string.
    if (s.size() < 26 || GetBE32(s, 0) != 0x00051607 || GetBE32(s, 4) != 0x00020000)
        return parsed;
    parsed.filler = s.substr(8, 16);
    const size_t count = (UInt8(s[24]) << 8) | UInt8(s[25]);
    // A count whose rows would run past the end is refused before any row is read. The filler is
    // already set in that case, but the order and the entries are empty.
    if (26 + 12 * count > s.size())
        return parsed;
    for (size_t i = 0; i < count; ++i) {
        UInt32 id = GetBE32(s, 26 + 12 * i), offset = GetBE32(s, 30 + 12 * i),
               length = GetBE32(s, 34 + 12 * i);
        // Added in 64 bits, because an offset of 0xFFFFFFFF and a length of 2 would wrap to 1 in
        // 32 bits and pass. A new object is returned so that rows gathered before the bad one are
        // dropped.
        if (UInt64(offset) + length > s.size())
            return ParsedAppleDouble{};
        parsed.order.push_back(id);
        parsed.entries[id] = {offset, length};
    }
    return parsed;
}

// Builds the 32 bytes of a Finder Info entry as they lie on disk, big-endian whatever the machine:
// type, creator, flags, vertical and horizontal position in the first 16, extended information in
// the second 16.
std::string StoredFinderInfo(const char* type, const char* creator, UInt16 flags, SInt16 v, SInt16 h,
                             UInt8 xflags) {
    std::string fi(32, '\0');
    std::memcpy(fi.data(), type, 4);
    std::memcpy(fi.data() + 4, creator, 4);
    fi[8] = char(flags >> 8);
    fi[9] = char(flags);
    fi[10] = char(UInt16(v) >> 8);
    fi[11] = char(v);
    // The cast to UInt16 comes before the shift so that a negative position keeps its two's
    // complement form: -6 is 0xFFFA and is stored as FF FA.
    fi[12] = char(UInt16(h) >> 8);
    fi[13] = char(h);
    // The extended half starts at 16 and its flags are the tenth byte of it, hence index 25.
    fi[16 + 9] = char(xflags);
    return fi;
}

TEST_F(FileManagerTest, PathMakeRefFindsItemsAndRefusesMissingOnes) {
    std::string file = Make("a", "x");
    FSRef ref;
    // Starts as true, so the false expected for a file shows that the call wrote the answer.
    Boolean isDirectory = true;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, &isDirectory), noErr);
    EXPECT_FALSE(isDirectory);
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir_.c_str()), &ref, &isDirectory), noErr);
    EXPECT_TRUE(isDirectory);
    std::string missing = dir_ + "/nothing";
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(missing.c_str()), &ref, nullptr), fnfErr);
    // An empty path is reported like a missing item, not as a bad argument, and a null isDirectory
    // is accepted here.
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(""), &ref, nullptr), fnfErr);

    // Links in the folder part lead to the real folder; a link at the end
    // is the item itself; a file in the folder part leads nowhere.
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
    Make("real/b", "y");
    ASSERT_EQ(symlink("real", (dir_ + "/via").c_str()), 0);
    ASSERT_EQ(symlink("via", (dir_ + "/via2").c_str()), 0);
    // Paths and results are relative to dir_. "/via2/b" goes through via2 to via to real.
    // "/via2/." ends in a dot, which makes the link part of the folder path, so it gives "/real",
    // while plain "/via2" gives the link itself. "/a/b" fails because a is a file.
    const struct {
        const char* path;
        OSStatus status;
        const char* found;
    } cases[] = {
        {"/via2/b", noErr, "/real/b"}, {"/via/../a", noErr, "/a"}, {"/via2/.", noErr, "/real"},
        {"/via2", noErr, "/via2"},     {"/a/b", fnfErr, nullptr},  {"/via/none/b", fnfErr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + c.path;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), c.status)
            << path;
        // Failing cases have no path to compare, and ref is not examined for them.
        if (c.found != nullptr && c.status == noErr) {
            EXPECT_EQ(vltest::PathOf(ref), dir_ + c.found) << path;
        }
    }
}

// A folder made into references again and again is followed as it is now:
// replaced by a link to another folder, gone, or made anew.
TEST_F(FileManagerTest, PathMakeRefFollowsAFolderReplacedSinceItsLastLook) {
    ASSERT_EQ(mkdir((dir_ + "/items").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/other").c_str(), 0755), 0);
    Make("items/f", "first");
    Make("other/f", "other");
    const std::string item = dir_ + "/items/f";
    // The same path string is used in each step, so a differing answer can come only from the
    // change on disk.
    const auto found = [&item](FSRef& ref) {
        return FSPathMakeRef(reinterpret_cast<const UInt8*>(item.c_str()), &ref, nullptr);
    };
    const struct {
        const char* what;
        // Returns void because the gtest ASSERT macros used inside leave their function with a
        // bare return. They end the step's change, not the test itself.
        std::function<void()> change;
        OSStatus status;
        const char* path;
    } steps[] = {
        {"as made", [] {}, noErr, "/items/f"},
        {"looked at again", [] {}, noErr, "/items/f"},
        {"moved away, a link to another folder in its place",
         [this] {
             // The folder is renamed rather than deleted, so the first "f" still exists under
             // "/moved". An answer resting on the remembered folder would still find that file and
             // not "/other/f".
             ASSERT_EQ(rename((dir_ + "/items").c_str(), (dir_ + "/moved").c_str()), 0);
             ASSERT_EQ(symlink("other", (dir_ + "/items").c_str()), 0);
         },
         noErr, "/other/f"},
        {"the link gone", [this] { ASSERT_EQ(unlink((dir_ + "/items").c_str()), 0); }, fnfErr, nullptr},
        {"made anew",
         [this] {
             ASSERT_EQ(mkdir((dir_ + "/items").c_str(), 0755), 0);
             Make("items/f", "new");
         },
         noErr, "/items/f"},
    };
    // The steps run in order and each starts from the disk state left by the one before, so they
    // cannot be reordered.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The change is made before the lookup, with no other File Manager call in between that
        // could refresh what is remembered.
        step.change();
        FSRef ref;
        ASSERT_EQ(found(ref), step.status);
        if (step.path != nullptr) {
            EXPECT_EQ(vltest::PathOf(ref), dir_ + step.path);
        }
    }
}

// The folders remembered between calls are shared by every thread.
TEST_F(FileManagerTest, PathMakeRefFromManyThreadsAtOnceFindsTheSameItem) {
    ASSERT_EQ(mkdir((dir_ + "/shared").c_str(), 0755), 0);
    Make("shared/f", "x");
    const std::string item = dir_ + "/shared/f";
    // The threads only count mismatches, 4 times 200 lookups in all, and the one assertion is made
    // in the main thread after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // A new FSRef for each lookup, so no thread reads a reference another is filling.
                FSRef ref;
                if (FSPathMakeRef(reinterpret_cast<const UInt8*>(item.c_str()), &ref, nullptr) != noErr ||
                    vltest::PathOf(ref) != item)
                    ++wrong;
            }
        });
    // The threads use item and wrong by reference, so they must end before the count is read and
    // before these locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FileManagerTest, RefIsPlainDataAndNoticesAReplacedItem) {
    std::string file = Make("a", "x");
    FSRef original = RefOf(file);
    FSRef copy;
    // A byte copy must work like the original: callers may store an FSRef as plain bytes, so it
    // cannot own memory or point into itself.
    std::memcpy(&copy, &original, sizeof copy);
    UInt8 path[1024];
    ASSERT_EQ(FSRefMakePath(&copy, path, sizeof path), noErr);
    // The comparison uses the resolved path because the temporary folder may itself be reached
    // through a link. realpath allocates the result, which is freed below.
    char* real = realpath(file.c_str(), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(path), real);
    std::free(real);

    // Another file under the same name is another item.
    std::string other = Make("b", "y");
    // rename puts b's file at a's name. The path in the reference still exists, but the item there
    // is a different one, so the old reference must give fnfErr and not describe the newcomer.
    ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&copy, kFSCatInfoNodeFlags, &info, nullptr, nullptr), fnfErr);
    // A reference that was never filled in is told apart from one whose item is gone:
    // errFSBadFSRef here, fnfErr above.
    FSRef garbage{};
    EXPECT_EQ(FSGetCatalogInfo(&garbage, kFSCatInfoNodeFlags, &info, nullptr, nullptr), errFSBadFSRef);
}

TEST_F(FileManagerTest, DataForkOpensWithoutTruncatingAndReportsEndOfFile) {
    std::string file = Make("a", "0123456789");
    FSRef ref = RefOf(file);
    FSIORefNum fork = Open(ref, false, fsRdWrPerm);
    SInt64 size = 0;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 10);

    char buffer[16] = {};
    ByteCount actual = 0;
    // Ten bytes read from 6 leave four. The call reports eofErr but still delivers "6789" and sets
    // actual to 4, so a caller must look at actual even on this error.
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 6, 16, buffer, &actual), eofErr);
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");

    // Writing at the mark, then from the mark and from the end.
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 2, 2, "ab", &actual), noErr);
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 1, "c", &actual), noErr);
    EXPECT_EQ(FSWriteFork(fork, fsFromLEOF, 0, 1, "Z", &actual), noErr);
    // The mark is at most 11 here, so 20 back would lie before the start of the fork.
    EXPECT_EQ(FSReadFork(fork, fsFromMark, -20, 1, buffer, &actual), posErr);
    // Cuts "01abc56789Z" to its first eight bytes, "01abc567", which is what the file is compared
    // with below.
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 8), noErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(file), "01abc567");
    // A number that has been closed is refused rather than acted on a second time.
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);

    fork = Open(ref, false, fsRdPerm);
    // A fork opened for reading refuses both writing and resizing; the resize to 0 would otherwise
    // empty the file.
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", &actual), wrPermErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 0), wrPermErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);

    HFSUniStr255 bogus{3, {u'x', u'y', u'z'}};
    FSIORefNum unused;
    // A fork name that is neither the data nor the resource fork's has its own error, distinct
    // from a missing file.
    EXPECT_EQ(FSOpenFork(&ref, bogus.length, bogus.unicode, fsRdPerm, &unused), errFSForkNotFound);
    FSRef folder = RefOf(dir_);
    // A folder has no data fork to open, even for reading.
    Open(folder, false, fsRdPerm, notAFileErr);
}

TEST_F(FileManagerTest, ItemWithoutSidecarHasEmptyResourceForkAndZeroFinderInfo) {
    FSRef ref = RefOf(Make("plain", "data"));
    EXPECT_EQ(ReadWholeFork(ref, true), "");
    FSCatalogInfo info;
    // Filled with 0xAB beforehand, so the zeros expected below must have been written by the call
    // and not merely left over.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(FSGetCatalogInfo(&ref,
                               kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes |
                                   kFSCatInfoDataSizes | kFSCatInfoNodeFlags,
                               &info, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.nodeFlags, 0);
    EXPECT_EQ(info.dataLogicalSize, 4u);
    EXPECT_EQ(info.rsrcLogicalSize, 0u);
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<char*>(info.finderInfo), 16));
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<char*>(info.extFinderInfo), 16));
    // Asking for an empty resource fork and for Finder information must not create a sidecar.
    EXPECT_EQ(Listing(), std::set<std::string>{"plain"});
}

TEST_F(FileManagerTest, MetadataAndResourceForkRoundTripThroughTheSidecar) {
    std::string file = Make("doc", "data fork");
    FSRef ref = RefOf(file);
    // The bytes repeat every 256 positions, since 7 is odd, so a block misplaced by any other
    // distance shows up in the comparison.
    std::string resource(70000, '\0');
    for (size_t i = 0; i < resource.size(); ++i)
        resource[i] = char(i * 7);
    WriteWholeFork(ref, true, resource);

    FSCatalogInfo info{};
    // The vertical position is negative, so a sidecar field read back without its sign would give
    // 65533 instead of -3.
    FInfo f{'TEXT', 'ttxt', 0x0100, {-3, 40}, 0};
    FXInfo x{};
    x.fdXFlags = 0x04;
    // The catalog record holds Finder information as raw bytes, so the structures are copied in
    // and out with memcpy.
    std::memcpy(info.finderInfo, &f, sizeof f);
    std::memcpy(info.extFinderInfo, &x, sizeof x);
    info.createDate = UTCDateTimeFromUnix(1000000000, 0);     // 2001
    info.contentModDate = UTCDateTimeFromUnix(1200000000, 0); // 2008
    ASSERT_EQ(FSSetCatalogInfo(&ref,
                               kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate |
                                   kFSCatInfoContentMod,
                               &info),
              noErr);

    FSCatalogInfo back{};
    ASSERT_EQ(FSGetCatalogInfo(&ref,
                               kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate |
                                   kFSCatInfoContentMod | kFSCatInfoRsrcSizes | kFSCatInfoDataSizes,
                               &back, nullptr, nullptr),
              noErr);
    FInfo fb;
    FXInfo xb;
    std::memcpy(&fb, back.finderInfo, sizeof fb);
    std::memcpy(&xb, back.extFinderInfo, sizeof xb);
    EXPECT_EQ(fb.fdType, OSType('TEXT'));
    EXPECT_EQ(fb.fdCreator, OSType('ttxt'));
    EXPECT_EQ(fb.fdFlags, 0x0100);
    EXPECT_EQ(fb.fdLocation.v, -3);
    EXPECT_EQ(fb.fdLocation.h, 40);
    EXPECT_EQ(xb.fdXFlags, 0x04);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.createDate), 1000000000);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.contentModDate), 1200000000);
    EXPECT_EQ(back.rsrcLogicalSize, resource.size());
    EXPECT_EQ(back.dataLogicalSize, 9u);
    EXPECT_EQ(ReadWholeFork(ref, true), resource);
    // Writing the resource fork and the metadata must leave the data fork's bytes alone.
    EXPECT_EQ(ReadWholeFile(file), "data fork");

    // The sidecar is the only new name in the folder, and is AppleDouble 2
    // with the Finder Info entry first and the resource fork last; the
    // creation date is not in it.
    EXPECT_EQ(Listing(), (std::set<std::string>{"doc", "._doc"}));
    std::string sidecar = ReadWholeFile(dir_ + "/._doc");
    EXPECT_EQ(GetBE32(sidecar, 0), 0x00051607u);
    EXPECT_EQ(GetBE32(sidecar, 4), 0x00020000u);
    UInt32 count = (UInt8(sidecar[24]) << 8) | UInt8(sidecar[25]);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(GetBE32(sidecar, 26), 9u);
    // The last row: with two entries it starts at 38, and its offset is read from 42 below.
    EXPECT_EQ(GetBE32(sidecar, 26 + 12 * (count - 1)), 2u);
    EXPECT_EQ(sidecar.substr(GetBE32(sidecar, 30), 8), "TEXTttxt");
    UInt32 rsrcOffset = GetBE32(sidecar, 30 + 12 * (count - 1));
    // Taken to the end of the file, so the comparison also proves that nothing follows the
    // resource fork. Being last, the fork can change its length without moving another entry.
    EXPECT_EQ(sidecar.substr(rsrcOffset), resource);

    // Shrinking the resource fork keeps the Finder information.
    WriteWholeFork(ref, true, "short");
    EXPECT_EQ(ReadWholeFork(ref, true), "short");
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoCreateDate, &back, nullptr, nullptr),
              noErr);
    std::memcpy(&fb, back.finderInfo, sizeof fb);
    EXPECT_EQ(fb.fdType, OSType('TEXT'));
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.createDate), 1000000000);
    // Equal to the listing before the second write: replacing the sidecar leaves no temporary name
    // behind.
    EXPECT_EQ(Listing(), (std::set<std::string>{"doc", "._doc"}));
}

TEST_F(FileManagerTest, WritesTheMacOSXLayoutWhenOnlyFinderInfoAndResourceForkAreKept) {
    FSRef ref = RefOf(Make("f", ""));
    WriteWholeFork(ref, true, "RSRC");
    std::string sidecar = ReadWholeFile(dir_ + "/._f");
    // The table of two entries ends at 50, the Finder Info entry takes 3760 bytes from there to
    // 3810, and the four bytes "RSRC" follow.
    ASSERT_EQ(sidecar.size(), 3810u + 4);
    EXPECT_EQ(sidecar[25], 2);
    // The first row is at 26, 30 and 34, the second at 38, 42 and 46. The Finder Info entry is
    // written at its full size although no Finder information was set.
    EXPECT_EQ(GetBE32(sidecar, 26), 9u);
    EXPECT_EQ(GetBE32(sidecar, 30), 50u);
    EXPECT_EQ(GetBE32(sidecar, 34), 3760u);
    EXPECT_EQ(GetBE32(sidecar, 38), 2u);
    EXPECT_EQ(GetBE32(sidecar, 42), 3810u);
    EXPECT_EQ(GetBE32(sidecar, 46), 4u);
}

TEST_F(FileManagerTest, ReadsAnyWellFormedSidecarLayout) {
    const std::string fi = StoredFinderInfo("APPL", "Varn", 0x2000, 5, -6, 0x80);
    // 286 bytes: the size of an empty resource map.
    std::string resource = "resource bytes" + std::string(286 - 14, '\x22');
    // What Mac OS X writes: Finder Info at 50, 3760 bytes with extended
    // attributes after the first 32, the resource fork at 3810, 4096 bytes in
    // all.
    std::string padded = fi + "ATTR" + std::string(3760 - 36, '\x11');
    // The padded entry is 32 + 4 + 3724 = 3760 bytes, so it ends at 3810 where the 286 bytes of
    // the resource fork start, and the file ends at 4096.
    std::string macLayout = BuildAppleDouble({{9, 50, padded}, {2, 3810, resource}}, "Mac OS X        ");
    ASSERT_EQ(macLayout.size(), 4096u);
    // Another writer: resource fork first, a comment, dates, Finder Info last.
    std::string dates(16, '\0');
    // AppleDouble dates count seconds from the start of 2000, which is 946684800 in Unix time, so
    // this stores 53315200 as the creation date.
    PutBE32(dates, 0, UInt32(1000000000 - 946684800));
    PutBE32(dates, 4, 0x80000000u);
    // The entries leave gaps but do not overlap: the resource fork ends at 386, the comment at 409
    // and the dates at 436, and the Finder Info runs from 440 to 472.
    std::string otherLayout =
        BuildAppleDouble({{2, 100, resource}, {4, 400, "a comment"}, {8, 420, dates}, {9, 440, fi}});

    for (bool mac : {true, false}) {
        SCOPED_TRACE(mac ? "Mac OS X layout" : "other layout");
        const std::string& layout = mac ? macLayout : otherLayout;
        std::string file = Make("item", "d");
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next call reads it. Opening it also truncates what the first round rewrote.
        std::ofstream(dir_ + "/._item", std::ios::binary) << layout;
        FSRef ref = RefOf(file);
        EXPECT_EQ(ReadWholeFork(ref, true), resource);
        FSCatalogInfo info{};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes,
                                   &info, nullptr, nullptr),
                  noErr);
        FInfo f;
        FXInfo x;
        std::memcpy(&f, info.finderInfo, sizeof f);
        std::memcpy(&x, info.extFinderInfo, sizeof x);
        EXPECT_EQ(f.fdType, OSType('APPL'));
        EXPECT_EQ(f.fdCreator, OSType('Varn'));
        EXPECT_EQ(f.fdFlags, 0x2000);
        EXPECT_EQ(f.fdLocation.v, 5);
        EXPECT_EQ(f.fdLocation.h, -6);
        // Cast to UInt8 so that 0x80 compares as 128 even where the field is signed.
        EXPECT_EQ(UInt8(x.fdXFlags), 0x80);
        EXPECT_EQ(info.rsrcLogicalSize, resource.size());

        // Changing the type keeps the resource fork and what else was there.
        f.fdType = 'TEXT';
        std::memcpy(info.finderInfo, &f, sizeof f);
        // Only the Finder information is selected, so the resource fork and the attribute bytes
        // have to be carried over from the old sidecar.
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        EXPECT_EQ(ReadWholeFork(ref, true), resource);
        std::string rewritten = ReadWholeFile(dir_ + "/._item");
        EXPECT_EQ(rewritten[25], 2); // rewritten in the two-entry layout
        if (mac) {
            // The attribute bytes start at 82, directly after the 32 bytes of Finder information,
            // and must stay there.
            EXPECT_EQ(rewritten.substr(50 + 32, 4), "ATTR");
        } else {
            // The rewritten two-entry sidecar has no dates entry, so the old one's creation date
            // must have been moved elsewhere and still be reported.
            ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate, &info, nullptr, nullptr), noErr);
            EXPECT_EQ(UnixSecondsFromUTCDateTime(info.createDate), 1000000000);
        }
    }
}

TEST_F(FileManagerTest, HostileSidecarsAreRefusedWithinBoundedMemory) {
    struct Case {
        const char* what;
        std::string sidecar;
    };
    // The Finder Info covers 62 to 94 and the resource fork starts at 80, inside it.
    std::string overlapping = BuildAppleDouble({{9, 62, std::string(32, 'F')}, {2, 80, "rsrc"}});
    std::string overTable = BuildAppleDouble({{4, 100, std::string(40, 'c')}, {2, 200, "rsrc"}});
    // Patched after building: the row now claims 40 bytes from 10 to 50, which is just where the
    // two-row table ends.
    PutBE32(overTable, 30, 10); // the comment now covers the table
    // Ten bytes each at 300, 310 and so on, after a table ending at 218. The entries touch but do
    // not overlap, so this case cannot be refused for its layout.
    std::vector<RawEntry> sixteen;
    for (UInt32 i = 0; i < 16; ++i)
        sixteen.push_back({4, 300 + 10 * i, "comment..."});
    const Case cases[] = {
        // 1.1 MB asking for 4 GiB.
        {"4096 entries sharing one megabyte", SharedEntrySidecar(4096, 4, 1 << 20)},
        {"two Finder Info entries sharing bytes", SharedEntrySidecar(2, 9, 64)},
        {"entries overlapping", overlapping},
        {"an entry over the table", overTable},
        {"more entries than any writer makes", BuildAppleDouble(sixteen)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string item = Make("x", "data");
        std::ofstream(dir_ + "/._x", std::ios::binary | std::ios::trunc) << c.sidecar;
        // The work runs under a limit of 512 MB, so a reader allocating what the first case claims
        // would not finish. The findings come back as one integer, and an absent value means there
        // was no answer.
        auto answer = RunWithMemoryLimit(512u << 20, [&] {
            int fd = open((dir_ + "/._x").c_str(), O_RDONLY);
            AppleDoubleContents contents;
            OSStatus read = ReadAppleDouble(fd, contents);
            close(fd);
            FSRef ref = RefOf(item);
            FSCatalogInfo info;
            // The second way into the same sidecar: asking for the item's resource size must
            // report the damage as well, not a size of zero.
            OSErr info1 = FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr);
            // Listing the folder still shows the item, without its type.
            FSRef folder = RefOf(dir_);
            FSIterator it;
            ItemCount got = 0;
            FSCatalogInfo listed{};
            HFSUniStr255 name{};
            // If the iterator does not open, got stays 0 and the listing bit stays clear, so the
            // failure shows in the answer.
            if (FSOpenIterator(&folder, kFSIterateFlat, &it) == noErr) {
                FSGetCatalogInfoBulk(it, 1, &got, nullptr, kFSCatInfoFinderInfo, &listed, nullptr, nullptr,
                                     &name);
                FSCloseIterator(it);
            }
            bool listedX = got == 1 && name.length == 1 && name.unicode[0] == 'x';
            // Each finding has its own bit, so the sum is 7 when all three hold and a smaller
            // number names what failed. 5, for example, means that the item's information was not
            // refused.
            return (read == ioErr ? 1 : 0) | (info1 == ioErr ? 2 : 0) | (listedX ? 4 : 0);
        });
        ASSERT_TRUE(answer.has_value()) << "aborted";
        EXPECT_EQ(*answer, 7) << "1: read refused, 2: item's information refused, 4: item listed";
    }
}

TEST_F(FileManagerTest, SidecarsHaveTheTwoEntryLayoutAndDatesLiveOutsideThem) {
    FSRef ref = RefOf(Make("dated", "d"));
    WriteWholeFork(ref, true, "RSRC");
    FSCatalogInfo info{};
    FInfo f{'TEXT', 'ttxt', 0, {0, 0}, 0};
    std::memcpy(info.finderInfo, &f, sizeof f);
    info.createDate = UTCDateTimeFromUnix(1000000000, 0);
    info.backupDate = UTCDateTimeFromUnix(1100000000, 0);
    ASSERT_EQ(
        FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoBackupDate, &info),
        noErr);

    // What Mac OS X's own unpacking expects, read by a reader of our own.
    const std::string sidecar = ReadWholeFile(dir_ + "/._dated");
    ParsedAppleDouble parsed = ParseAppleDouble(sidecar);
    EXPECT_EQ(parsed.filler, "Mac OS X        ");
    // The header's parts are checked through the test's own parser, so an error shared by the
    // library's writer and reader cannot hide here.
    ASSERT_EQ(parsed.order, (std::vector<UInt32>{9, 2}));
    EXPECT_EQ(parsed.entries[9].first, 50u);
    EXPECT_EQ(parsed.entries[9].second, 3760u);
    EXPECT_EQ(sidecar.substr(50, 8), "TEXTttxt");
    // The resource fork's end is the end of the file: with the four bytes "RSRC", 3810 + 4.
    EXPECT_EQ(parsed.entries[2].first + parsed.entries[2].second, sidecar.size());
    EXPECT_EQ(sidecar.substr(parsed.entries[2].first), "RSRC");

    FSCatalogInfo back{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoBackupDate, &back, nullptr, nullptr),
              noErr);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.createDate), 1000000000);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.backupDate), 1100000000);
    // The dates stay with the file whatever becomes of the sidecar.
    WriteWholeFork(ref, true, "");
    // The sidecar still holds the type after the fork was emptied, so it is removed by hand before
    // the dates are asked for again.
    unlink((dir_ + "/._dated").c_str());
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoBackupDate, &back, nullptr, nullptr),
              noErr);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.createDate), 1000000000);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back.backupDate), 1100000000);
    // A backup date of zero means none.
    info.backupDate = UTCDateTime{0, 0, 0};
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoBackupDate, &info), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoBackupDate, &back, nullptr, nullptr), noErr);
    EXPECT_EQ(back.backupDate.lowSeconds, 0u);
    // Neither clearing the backup date nor reading the dates may bring the removed sidecar back.
    EXPECT_FALSE(PathExists(dir_ + "/._dated"));
}

TEST_F(FileManagerTest, TheExtendedAttributeBlockOfMacOSXSurvivesEveryRewrite) {
    // Finder Info at 50 followed by a 6,000-byte 'ATTR' block, longer than
    // the usual 3760-byte entry.
    std::string attr = "ATTR" + std::string(5996, '\0');
    // Starts at 4 to keep the "ATTR" tag. The rest is a pattern, so shifted or zeroed bytes are
    // noticed.
    for (size_t i = 4; i < attr.size(); ++i)
        attr[i] = char(i * 13);
    const std::string fi = StoredFinderInfo("APPL", "Varn", 0, 0, 0, 0);
    // 6082: the table's end at 50, then 32 bytes of Finder information and 6000 of attributes. A
    // writer that kept the usual start at 3810 would lay the fork over the attributes.
    const UInt32 rsrcAt = 50 + 32 + 6000;
    std::ofstream(dir_ + "/._item", std::ios::binary)
        << BuildAppleDouble({{9, 50, fi + attr}, {2, rsrcAt, "resource"}}, "Mac OS X        ");
    FSRef ref = RefOf(Make("item", "d"));
    // Called after each change with the resource fork expected by then. It reads the sidecar from
    // disk and checks the order, the 6032-byte entry length and the attribute bytes. A failing
    // ASSERT leaves only this lambda.
    auto expectKept = [&](const std::string& resource) {
        const std::string sidecar = ReadWholeFile(dir_ + "/._item");
        ParsedAppleDouble parsed = ParseAppleDouble(sidecar);
        ASSERT_EQ(parsed.order, (std::vector<UInt32>{9, 2}));
        EXPECT_EQ(parsed.entries[9], std::make_pair(50u, 32u + 6000u));
        EXPECT_EQ(sidecar.substr(82, 6000), attr);
        EXPECT_EQ(ReadWholeFork(ref, true), resource);
    };

    FSCatalogInfo info{};
    info.createDate = UTCDateTimeFromUnix(900000000, 0);
    // The first of three changes: a date, then the type, then a longer resource fork. The date
    // lives outside the sidecar, so this one must leave its contents as they were.
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &info), noErr);
    expectKept("resource");
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr);
    FInfo f;
    std::memcpy(&f, info.finderInfo, sizeof f);
    f.fdType = 'TEXT';
    std::memcpy(info.finderInfo, &f, sizeof f);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    expectKept("resource");
    WriteWholeFork(ref, true, "a longer resource fork");
    expectKept("a longer resource fork");
    // The type is the first field of the entry at 50, so these four bytes show that the change
    // reached the disk and not just the API's answer.
    EXPECT_EQ(ReadWholeFile(dir_ + "/._item").substr(50, 4), "TEXT");
}

// Replaces the resource fork, trying again while the sidecar is busy; the
// status of the last try.
OSErr WriteForkRetryingWhileBusy(const FSRef& ref, const std::string& bytes) {
    HFSUniStr255 name;
    FSGetResourceForkName(&name);
    // Starts again from the open after a busy status, whichever of the calls reported it. The loop
    // has no limit on tries and ends with success or with any other error.
    for (;;) {
        FSIORefNum fork = 0;
        OSErr err = FSOpenFork(&ref, name.length, name.unicode, fsRdWrPerm, &fork);
        if (err == noErr) {
            ByteCount actual = 0;
            err = FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &actual);
            // The size is set after writing, so bytes of a longer earlier fork are cut off behind
            // the new ones.
            if (err == noErr)
                err = FSSetForkSize(fork, fsFromStart, SInt64(bytes.size()));
            // The fork is closed even after a failed write, and the first error wins over the one
            // from closing. An error seen only on closing still counts, since it may mean the
            // bytes were not stored.
            OSErr closed = FSCloseFork(fork);
            if (err == noErr)
                err = closed;
        }
        if (err != fBsyErr)
            return err;
    }
}

TEST_F(FileManagerTest, TwoProcessesUpdatingOneSidecarLoseNothing) {
    // One process writes the resource fork, the other the Finder
    // information, 300 times each; each checks before every write that its
    // last one is still there. Each rewrites in a tight loop, so either may
    // find the other holding the sidecar past a lock's patience: a busy
    // sidecar is tried again, as a caller told so would.
    FSRef ref = RefOf(Make("shared", "d"));
    const std::string padding(64 * 1024, 'p'); // a fork that takes a while to copy
    // The round's number stands in front of the padding, so the contents of two rounds always
    // differ and an undone write is recognised.
    auto forkOf = [&](int i) { return std::to_string(i) + padding; };
    constexpr int kRounds = 300;
    // The child reports through its exit code: 0 when nothing was lost, 1 when an update was
    // undone, 2 when a call failed. It leaves by _exit, so the fixture's cleanup does not run
    // twice.
    pid_t child = fork();
    if (child == 0) {
        int lost = 0;
        for (UInt16 i = 1; i <= kRounds; ++i) {
            FSCatalogInfo info{};
            if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr) != noErr)
                _exit(2);
            FInfo f;
            std::memcpy(&f, info.finderInfo, sizeof f);
            // Before round i the flags must be i - 1, the child's own last value. Round 1 expects
            // 0, which a new file has.
            lost += f.fdFlags != UInt16(i - 1);
            f.fdType = 'TEXT';
            f.fdFlags = i;
            std::memcpy(info.finderInfo, &f, sizeof f);
            OSErr err;
            // The record is not changed between tries, so a busy sidecar just gets the same
            // request again.
            while ((err = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info)) == fBsyErr) {
            }
            if (err != noErr)
                _exit(2);
        }
        _exit(lost == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int lost = 0;
    for (int i = 1; i <= kRounds; ++i) {
        // Round 1 has no earlier write of its own to look for.
        if (i > 1)
            lost += ReadWholeFork(ref, true) != forkOf(i - 1);
        ASSERT_EQ(WriteForkRetryingWhileBusy(ref, forkOf(i)), noErr);
    }
    int status = 0;
    // The child must have ended before the final checks, or its last update might still be on its
    // way.
    waitpid(child, &status, 0);
    EXPECT_EQ(lost, 0) << "resource fork writes undone";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Finder information undone: " << status;
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr);
    FInfo f;
    std::memcpy(&f, info.finderInfo, sizeof f);
    // The last values of both processes must stand together in the one sidecar: 300 from the
    // child's final round and the parent's final fork.
    EXPECT_EQ(f.fdFlags, kRounds);
    EXPECT_EQ(ReadWholeFork(ref, true), forkOf(kRounds));
}

// Sets the item's type; its status.
OSErr SetType(const FSRef& ref, OSType type) {
    FSCatalogInfo info{};
    // The other fields are zero and go into the request too, so this does not keep a creator or
    // flags set earlier.
    FInfo f{};
    f.fdType = type;
    std::memcpy(info.finderInfo, &f, sizeof f);
    return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
}

TEST_F(FileManagerTest, AFileLockedByItsWriterIsBusyAndHoldsUpNoOtherFile) {
    const std::string path = Make("downloading", "d");
    FSRef locked = RefOf(path), other = RefOf(Make("other", "o"));
    // Gives the file a sidecar to start with, whose bytes are compared at the end to show that the
    // refused changes left no trace.
    ASSERT_EQ(SetType(locked, 'BEFO'), noErr);
    const std::string sidecar = ReadWholeFile(dir_ + "/._downloading");
    std::u16string newName = UnicodeNameFromUTF8("renamed");
    // What a call answered, in a child that a hang cannot stop the run with.
    auto attempts = [&] {
        // The bits add up to 7 when the unrelated file took its change and both calls on the
        // locked file were answered with fBsyErr. Comparing with an optional also makes a child
        // without an answer fail.
        return vltest::RunInChild(60, [&] {
            int bits = SetType(other, 'TEXT') == noErr ? 1 : 0;
            bits |= SetType(locked, 'AFTR') == fBsyErr ? 2 : 0;
            bits |= FSRenameUnicode(&locked, newName.size(), newName.data(), 0, nullptr) == fBsyErr ? 4 : 0;
            return bits;
        });
    };

    // Another program writing the file holds its lock throughout.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        // The child must drop its copy of the writing end. A pipe reports its end only when no
        // writer is left, so with this copy open the read below would never return.
        close(release[1]);
        int fd = open(path.c_str(), O_RDWR);
        char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1); // until the test closes its end
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    // With the parent's writing end closed, a holder that dies before writing makes the read below
    // return 0 instead of blocking.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(attempts(), std::optional<int>(7)) << "1: another file is held up, 2 and 4: no busy status";
    // Ends the holder's read, so it exits and its lock goes with it. Waiting for the child
    // afterwards makes sure the lock is gone before the next part takes it.
    close(release[1]);
    close(ready[0]);
    int status = 0;
    waitpid(holder, &status, 0);

    // The program's own download of the file, on a descriptor of its own.
    auto own = vltest::RunInChild(60, [&] {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 100;
        int bits = SetType(locked, 'AFTR') == fBsyErr ? 2 : 0;
        bits |= FSRenameUnicode(&locked, newName.size(), newName.data(), 0, nullptr) == fBsyErr ? 4 : 0;
        return bits;
    });
    EXPECT_EQ(own, std::optional<int>(6)) << "a writer of this process deadlocks or is overridden";
    EXPECT_EQ(ReadWholeFile(dir_ + "/._downloading"), sidecar);
    // The refused rename must not have moved the file either.
    EXPECT_TRUE(PathExists(path));

    // Once the writer is done, the file takes changes again.
    EXPECT_EQ(SetType(locked, 'AFTR'), noErr);
}

// A sidecar rewrite of another process that a loaded machine makes last
// longer than the patience for a file's own writer is waited for: a change
// of the same item then succeeds instead of failing busy. A writer of the
// file itself still makes it busy after half a second.
TEST_F(FileManagerTest, ASlowSidecarRewriteOfAnotherProcessIsWaitedForAndAWriterIsNot) {
    struct Holder {
        const char* who;
        bool sidecarWriter;
        OSErr expected;
    } holders[] = {{"a sidecar rewrite", true, noErr}, {"a writer of the file", false, fBsyErr}};
    // Three times the patience, so a change that waits no longer than that gives up before the
    // holder is done. The bare count is taken as milliseconds here.
    const auto held = std::chrono::milliseconds(3 * fm_internal::kSidecarLockPatience.count());
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.who);
        // Each round has a file of its own, so neither the lock nor the sidecar of the first
        // affects the second.
        const std::string path = Make(std::string("held-") + (h.sidecarWriter ? "s" : "w"), "d");
        FSRef ref = RefOf(path);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            char c = 'y';
            if (h.sidecarWriter) {
                // Built before the byte is written to the pipe, so the parent starts its change
                // only after the guard has done its locking. The guard is still alive during the
                // sleep.
                fm_internal::SidecarGuard guard(path);
                (void)!write(ready[1], &c, 1);
                std::this_thread::sleep_for(held); // until this deadline, as a slow disk would
                // The byte sent was 'y' whatever the guard's status, so a guard that failed to
                // lock is reported here, through the exit code. _exit skips the destructor, and
                // the lock ends with the process.
                _exit(guard.Status() == noErr ? 0 : 1);
            }
            int fd = open(path.c_str(), O_RDWR);
            c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            std::this_thread::sleep_for(held);
            _exit(0);
        }
        ASSERT_GT(holder, 0);
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        ASSERT_EQ(c, 'y');
        // With the sidecar guard held, the change waits and succeeds. With the file itself locked
        // by a writer, it gives up while the holder still sleeps.
        EXPECT_EQ(SetType(ref, 'TEXT'), h.expected);
        int status = 0;
        waitpid(holder, &status, 0);
        // Also the place where a guard that never got its lock shows up, since a change that met
        // no lock would succeed as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(FileManagerTest, SidecarsAreWrittenWhereTheFileSystemRefusesModes) {
    // FAT and many FUSE file systems keep no modes and refuse to set them.
    FSRef ref = RefOf(Make("on-fat", "d"));
    // Run in a child so that the refused system calls do not affect the test process. The result
    // is 0 for success, 1 if setting the type failed, 2 if writing the fork failed and 100 if
    // calls cannot be refused here.
    auto result = vltest::RunInChild(60, [&] {
#ifdef SYS_chmod
        // Some architectures have no plain chmod call, and then there is no SYS_chmod to name.
        const bool refused = vltest::RefuseSystemCalls({SYS_fchmod, SYS_fchmodat, SYS_chmod}, EPERM);
#else
        const bool refused = vltest::RefuseSystemCalls({SYS_fchmod, SYS_fchmodat}, EPERM);
#endif
        if (!refused)
            return 100;
        if (SetType(ref, 'TEXT') != noErr)
            return 1;
        WriteWholeFork(ref, true, "resources");
        // WriteWholeFork returns no status here, and a gtest failure recorded in the child is not
        // seen by the parent, so it is turned into a number.
        return ::testing::Test::HasFailure() ? 2 : 0;
    });
    ASSERT_NE(result, std::optional<int>(100)) << "no system call filter here";
    EXPECT_EQ(result, std::optional<int>(0));
    // Read in the parent, where no calls are refused, so this checks what the child really left on
    // disk.
    EXPECT_EQ(ReadWholeFork(ref, true), "resources");
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr);
    FInfo f;
    std::memcpy(&f, info.finderInfo, sizeof f);
    EXPECT_EQ(f.fdType, FourCharCode('TEXT'));
}

TEST_F(FileManagerTest, AChangeWhoseSidecarFailsChangesNoDate) {
    // The sidecar name holds a user's own file: the type cannot be stored,
    // and the creation and backup dates asked with it stay as they were.
    FSRef ref = RefOf(Make("dated", "d"));
    Make("._dated", "the user's own notes");
    FSCatalogInfo before{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoBackupDate, &before, nullptr, nullptr),
              noErr);
    FSCatalogInfo info{};
    FInfo f{};
    f.fdType = 'TEXT';
    // The type is not zero, so the change has something to put in the sidecar and must run into
    // the user's file.
    std::memcpy(info.finderInfo, &f, sizeof f);
    // One year and 400 days after the start of 1970, so neither can be mistaken for a date the new
    // file already has.
    info.createDate = UTCDateTimeFromUnix(86400 * 365, 0);
    info.backupDate = UTCDateTimeFromUnix(86400 * 400, 0);
    // All three changes are asked for in one call, so its failure must not leave the dates half of
    // it done.
    EXPECT_EQ(
        FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoBackupDate, &info),
        dupFNErr);
    FSCatalogInfo after{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoBackupDate, &after, nullptr, nullptr),
              noErr);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(after.createDate), UnixSecondsFromUTCDateTime(before.createDate));
    EXPECT_EQ(UnixSecondsFromUTCDateTime(after.backupDate), UnixSecondsFromUTCDateTime(before.backupDate));
    EXPECT_EQ(ReadWholeFile(dir_ + "/._dated"), "the user's own notes");
}

namespace {

// The item's Finder information and its two dates, as read back.
struct InfoReadBack {
    FInfo finder{};
    SInt64 created = 0, modified = 0;
};

InfoReadBack ReadBackInfo(const FSRef& ref) {
    FSCatalogInfo back{};
    // An EXPECT and not an ASSERT, because the latter cannot be used in a function that returns a
    // value. After a failure the zeroed record is read, so the caller's comparisons go on with
    // zeros.
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoCreateDate | kFSCatInfoContentMod,
                               &back, nullptr, nullptr),
              noErr);
    InfoReadBack read;
    std::memcpy(&read.finder, back.finderInfo, sizeof read.finder);
    read.created = UnixSecondsFromUTCDateTime(back.createDate);
    read.modified = UnixSecondsFromUTCDateTime(back.contentModDate);
    return read;
}

} // namespace

// The type and creator are changed from what the sidecar holds under its
// lock; the rest of the Finder information and the resource fork stay.
TEST_F(FileManagerTest, RetypingWithTheDatesKeepsTheRestOfTheSidecar) {
    FSRef ref = RefOf(Make("typed", "data"));
    WriteWholeFork(ref, true, "resource bytes");
    FSCatalogInfo info{};
    // The flags and the position are there to be kept: each later change names just the type, the
    // creator and the dates.
    FInfo f{'bzy3', 'Varn', 0x0400, {7, 9}, 0};
    std::memcpy(info.finderInfo, &f, sizeof f);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);

    struct Case {
        OSType type, creator;
        bool retyped;
    };
    // The order matters. The first case clears 'bzy3' and 'Varn', the second asks for the zeros
    // already there and so must report no change, and the third sets new values.
    for (const Case& c : {Case{0, 0, true}, Case{0, 0, false}, Case{'TEXT', 'ttxt', true}}) {
        FSCatalogInfo dates{};
        dates.createDate = dates.contentModDate = UTCDateTimeFromUnix(1300000000, 0);
        // Preset to the opposite of the expected answer, so a call that never writes it fails the
        // check.
        Boolean retyped = !c.retyped;
        ASSERT_EQ(FSSetCatalogInfoAndType(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &dates, c.type,
                                          c.creator, &retyped),
                  noErr);
        EXPECT_EQ(bool(retyped), c.retyped);
        const InfoReadBack back = ReadBackInfo(ref);
        const FInfo& fb = back.finder;
        EXPECT_EQ(fb.fdType, c.type);
        EXPECT_EQ(fb.fdCreator, c.creator);
        EXPECT_EQ(fb.fdFlags, 0x0400);
        EXPECT_EQ(fb.fdLocation.h, 9);
        // The dates are set even in the second case, where the type and creator do not change.
        EXPECT_EQ(back.created, 1300000000);
        EXPECT_EQ(back.modified, 1300000000);
        EXPECT_EQ(ReadWholeFork(ref, true), "resource bytes");
    }
    EXPECT_EQ(ReadWholeFile(dir_ + "/typed"), "data");
}

// A change that leaves the sidecar with nothing to say (no type, creator or
// flags, an empty resource fork) takes the sidecar away instead of writing
// it again, as a new file gets none; anything still in it keeps it.
TEST_F(FileManagerTest, ASidecarLeftWithNothingToSayGoes) {
    struct Case {
        const char* name;
        UInt16 flags;
        const char* resource;
        // Selects the call that works through a descriptor already holding the file's lock.
        bool locked;
        bool sidecarStays;
    };
    const Case cases[] = {{"plain", 0, "", false, false},
                          {"through the writer", 0, "", true, false},
                          {"flags left", 0x0400, "", false, true},
                          {"resource left", 0, "resource bytes", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers into the array, so the difference is the case's index and the files are named
        // n-0 to n-3.
        const std::string name = std::string("n-") + std::to_string(&c - cases);
        const std::string path = Make(name, "data");
        FSRef ref = RefOf(path);
        if (*c.resource)
            WriteWholeFork(ref, true, c.resource);
        FSCatalogInfo typed{};
        FInfo f{'bzy9', 'Varn', c.flags, {0, 0}, 0};
        std::memcpy(typed.finderInfo, &f, sizeof f);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &typed), noErr);
        // Without this the later check would also pass for a sidecar that had never been written.
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/._" + name));
        int fd = -1;
        if (c.locked) {
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // The lock stays on fd during the change. The call for locked files is given this
            // descriptor, whereas the plain one would find the file busy.
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        }

        FSCatalogInfo dates{};
        dates.createDate = dates.contentModDate = UTCDateTimeFromUnix(1300000000, 0);
        Boolean retyped = false;
        const FSCatalogInfoBitmap which = kFSCatInfoCreateDate | kFSCatInfoContentMod;
        // Type and creator are both set to zero, so flags or a resource fork are all that can
        // still keep the sidecar.
        EXPECT_EQ(c.locked ? FSSetLockedFileCatalogInfoAndType(&ref, fd, which, &dates, 0, 0, &retyped)
                           : FSSetCatalogInfoAndType(&ref, which, &dates, 0, 0, &retyped),
                  noErr);
        if (fd >= 0)
            close(fd);
        EXPECT_TRUE(retyped);
        EXPECT_EQ(std::filesystem::exists(dir_ + "/._" + name), c.sidecarStays);
        const InfoReadBack back = ReadBackInfo(ref);
        const FInfo& fb = back.finder;
        EXPECT_EQ(fb.fdType, OSType(0));
        EXPECT_EQ(fb.fdCreator, OSType(0));
        // With the sidecar gone, the flags read as zero, which is what those two cases set. In the
        // third case 0x0400 has to survive.
        EXPECT_EQ(fb.fdFlags, c.flags);
        // The dates must be readable in the cases where the sidecar has just been removed, too.
        EXPECT_EQ(back.created, 1300000000);
        EXPECT_EQ(back.modified, 1300000000);
        EXPECT_EQ(ReadWholeFork(ref, true), c.resource);
        EXPECT_EQ(ReadWholeFile(path), "data");
    }
}

// The writer of a file hands its locked descriptor on: the change goes
// through it without locking the file again (which, through another
// descriptor, would wait for this very lock and fail busy), and only while
// the name still leads to that file.
TEST_F(FileManagerTest, ALockedFileIsRetypedAndDatedThroughItsWritersDescriptor) {
    struct Case {
        const char* situation;
        OSErr result;
    };
    const Case cases[] = {
        {"held", noErr}, {"name now another file", fnfErr}, {"user's own sidecar", dupFNErr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::string name = std::string("w-") + std::to_string(&c - cases);
        const std::string path = Make(name, "data");
        FSRef ref = RefOf(path);
        FSCatalogInfo typed{};
        FInfo f{'bzy3', 'Varn', 0, {0, 0}, 0};
        std::memcpy(typed.finderInfo, &f, sizeof f);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &typed), noErr);
        // Opened before the name is given to another file below, so in that case fd goes on
        // holding the old file and its lock.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::string situation = c.situation;
        if (situation == "name now another file") {
            ASSERT_EQ(rename(Make(name + "-new", "other").c_str(), path.c_str()), 0);
            // The reference is made anew on purpose: the old one would give fnfErr by itself. Now
            // reference and name agree, and only the descriptor belongs to another file.
            ref = RefOf(path);
        } else if (situation == "user's own sidecar") {
            // The user's notes take the place of the sidecar written above, so the change finds a
            // file there that it may not replace.
            ASSERT_EQ(
                rename(Make(name + "-notes", "the user's own notes").c_str(), (dir_ + "/._" + name).c_str()),
                0);
        }
        const std::string sidecarBefore = ReadWholeFile(dir_ + "/._" + name);

        FSCatalogInfo dates{};
        dates.createDate = dates.contentModDate = UTCDateTimeFromUnix(1300000000, 0);
        Boolean retyped = false;
        EXPECT_EQ(FSSetLockedFileCatalogInfoAndType(&ref, fd, kFSCatInfoCreateDate | kFSCatInfoContentMod,
                                                    &dates, 'TEXT', 'ttxt', &retyped),
                  c.result);
        const InfoReadBack back = ReadBackInfo(ref);
        const FInfo& fb = back.finder;
        if (c.result == noErr) {
            EXPECT_TRUE(retyped);
            EXPECT_EQ(fb.fdType, FourCharCode('TEXT'));
            EXPECT_EQ(back.created, 1300000000);
            EXPECT_EQ(back.modified, 1300000000);
        } else {
            // The refusal must come before any date is set: the item keeps its own modification
            // time.
            EXPECT_NE(back.modified, 1300000000);
            EXPECT_EQ(ReadWholeFile(dir_ + "/._" + name), sidecarBefore);
        }
        // The descriptor is still open and still holds the lock.
        const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // A second descriptor can take the lock only if the name leads to a different file from
        // the one fd still holds locked. In the other two cases it must be refused.
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB) == 0, situation == "name now another file");
        close(other);
        // Shows that the number is still open, since fcntl would give -1 otherwise, and that its
        // close-on-exec flag was left as it was.
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        close(fd);
    }
}

TEST_F(FileManagerTest, ASidecarChangedSinceThisProcessWroteOrReadItIsReadAgain) {
    // Each change leaves the sidecar the size it was, or puts something
    // else at its name; what is read and what a rewrite keeps come from the
    // disk, never from what this process last wrote or read there.
    auto typedAs = [](std::string bytes, OSType type) {
        // The type is the first field of the Finder Info entry at 50. The four bytes are replaced
        // in a copy, so the size stays the same and cannot give the change away.
        PutBE32(bytes, 50, type);
        return bytes;
    };
    struct Case {
        const char* change;
        OSType typeRead; // after the change
        OSErr rewrite;   // of the extended Finder information
    };
    // Something that is no sidecar, a user's file or a link, reads as type 0 and refuses the
    // rewrite. A removed sidecar also reads as type 0, but a new one may be written.
    const Case cases[] = {
        {"none", 'AAAA', noErr},          {"in place", 'BBBB', noErr}, {"replaced", 'CCCC', noErr},
        {"user's own file", 0, dupFNErr}, {"link", 0, dupFNErr},       {"removed", 0, noErr},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("f-") + std::to_string(&c - cases);
        FSRef ref = RefOf(Make(name, "data"));
        const std::string sidecar = dir_ + "/._" + name;
        FSCatalogInfo info{};
        FInfo f{'AAAA', 'Varn', 0, {0, 0}, 0};
        std::memcpy(info.finderInfo, &f, sizeof f);
        {
            FSUnsyncedSidecars passing; // the kind of sidecar that is read again
            ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        }
        FSCatalogInfo back{};
        // Read once before the change, so this process has both written and read the sidecar by
        // the time its bytes differ.
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &back, nullptr, nullptr), noErr);
        const std::string written = ReadWholeFile(sidecar);
        const std::string change = c.change;
        if (change == "in place") {
            const std::string bytes = typedAs(written, 'BBBB');
            int fd = open(sidecar.c_str(), O_WRONLY);
            // Writes into the existing file, so name, file and size all stay the same and only the
            // contents tell.
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
            close(fd);
        } else if (change == "replaced") {
            std::ofstream(dir_ + "/other", std::ios::binary) << typedAs(written, 'CCCC');
            ASSERT_EQ(rename((dir_ + "/other").c_str(), sidecar.c_str()), 0);
        } else if (change == "user's own file") {
            std::ofstream(dir_ + "/other", std::ios::binary) << std::string(written.size(), 'u');
            // rename puts a different file of equal size at the sidecar's name.
            ASSERT_EQ(rename((dir_ + "/other").c_str(), sidecar.c_str()), 0);
        } else if (change == "link") {
            std::ofstream(dir_ + "/other", std::ios::binary) << written;
            ASSERT_EQ(unlink(sidecar.c_str()), 0);
            // The link leads to a perfect copy of the sidecar, but the type expected is still 0: a
            // link at that name is not followed.
            ASSERT_EQ(symlink("other", sidecar.c_str()), 0);
        } else if (change == "removed") {
            ASSERT_EQ(unlink(sidecar.c_str()), 0);
        }
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &back, nullptr, nullptr), noErr) << c.change;
        std::memcpy(&f, back.finderInfo, sizeof f);
        EXPECT_EQ(f.fdType, c.typeRead) << c.change;
        FXInfo x{};
        // A value other than zero, so the rewrite has something to store even where the sidecar
        // was removed.
        x.fdComment = 7;
        std::memcpy(info.extFinderInfo, &x, sizeof x);
        // Only the extended half is selected, so the type in the rewritten sidecar must come from
        // what is there now. info still holds 'AAAA' in its other half.
        EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderXInfo, &info), c.rewrite) << c.change;
        if (c.rewrite != noErr)
            continue;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &back, nullptr, nullptr), noErr);
        std::memcpy(&f, back.finderInfo, sizeof f);
        EXPECT_EQ(f.fdType, c.typeRead) << c.change << ": the rewrite keeps the type on the disk";
    }
}

TEST_F(FileManagerTest, ACreationDateIsKeptOutsideTheFileOnlyWhenItIsNotItsBirthTime) {
    const std::string path = Make("born", "d");
    FSRef ref = RefOf(path);
    struct statx stx;
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx), 0);
    // The mask tells whether the file system supplied a birth time; without it the field has no
    // meaning.
    if (!(stx.stx_mask & STATX_BTIME))
        GTEST_SKIP() << "the file system keeps no birth time";
    const SInt64 birth = stx.stx_btime.tv_sec;
    char buffer[32];
    // The attribute must appear for the first date, go when the date equals the birth time, appear
    // again for one second later and go once more.
    for (const SInt64 created : {SInt64(1000000000), birth, birth + 1, birth}) {
        FSCatalogInfo info{};
        info.createDate = UTCDateTimeFromUnix(created, 0);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoCreateDate, &info), noErr);
        FSCatalogInfo back{};
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoCreateDate, &back, nullptr, nullptr), noErr);
        EXPECT_EQ(UnixSecondsFromUTCDateTime(back.createDate), created);
        // getxattr gives a negative result when the attribute is absent, so the comparison demands
        // it exactly when the date differs from the birth time.
        EXPECT_EQ(getxattr(path.c_str(), "user.varnlode.creationdate", buffer, sizeof buffer) >= 0,
                  created != birth)
            << created;
    }
}

TEST_F(FileManagerTest, AResourceForkOpenForWritingCannotBeOpenedForWritingAgain) {
    FSRef ref = RefOf(Make("once", "d"));
    WriteWholeFork(ref, true, "before");
    FSIORefNum first = Open(ref, true, fsRdWrPerm);
    // A second writer is refused while the first is open, but the reader opened next is allowed
    // beside it.
    Open(ref, true, fsRdWrPerm, opWrErr);
    FSIORefNum reader = Open(ref, true, fsRdPerm);
    ByteCount actual;
    ASSERT_EQ(FSWriteFork(first, fsFromStart, 0, 5, "after", &actual), noErr);
    // Writing "after" over "before" leaves "aftere", so the size has to be set to 5 to drop the
    // last letter.
    ASSERT_EQ(FSSetForkSize(first, fsFromStart, 5), noErr);
    EXPECT_EQ(FSCloseFork(reader), noErr);
    EXPECT_EQ(FSCloseFork(first), noErr);
    EXPECT_EQ(ReadWholeFork(ref, true), "after");
    // Once closed, it opens for writing again.
    FSIORefNum again = Open(ref, true, fsRdWrPerm);
    EXPECT_EQ(FSCloseFork(again), noErr);
}

TEST_F(FileManagerTest, FailedSidecarWriteLeavesTheOldSidecarWhole) {
    std::string file = Make("kept", "d");
    FSRef ref = RefOf(file);
    WriteWholeFork(ref, true, "old resource fork");
    const std::string before = ReadWholeFile(dir_ + "/._kept");

    // The new resource fork cannot be read: nothing may replace the sidecar.
    AppleDoubleContents contents;
    // Asks for ten bytes of resource fork from descriptor -1, which cannot be read, so the write
    // fails partway.
    EXPECT_NE(WriteAppleDouble(dir_ + "/._kept", contents, -1, 0, 10, true), noErr);
    EXPECT_EQ(ReadWholeFile(dir_ + "/._kept"), before);
    // The attempt must also clear away any file it had begun under another name.
    EXPECT_EQ(Listing(), (std::set<std::string>{"kept", "._kept"}));
    EXPECT_EQ(ReadWholeFork(ref, true), "old resource fork");
}

TEST_F(FileManagerTest, DamagedSidecarIsReportedNotReadAsEmpty) {
    std::string file = Make("bad", "d");
    std::string sidecar = BuildAppleDouble({{2, 62, "rsrc"}});
    // The file is 66 bytes long, so an entry at 5000 points at nothing. It is patched afterwards
    // because the builder would have made the file long enough for it.
    PutBE32(sidecar, 30, 5000); // the resource fork lies beyond the file
    std::ofstream(dir_ + "/._bad", std::ios::binary) << sidecar;
    FSRef ref = RefOf(file);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoRsrcSizes, &info, nullptr, nullptr), ioErr);
    // Opening the fork reports the damage as well. An empty fork here would invite a caller to
    // write over whatever can still be rescued.
    Open(ref, true, fsRdPerm, ioErr);
}

TEST_F(FileManagerTest, NameTooLongForASidecarReadsEmptyAndRefusesWrites) {
    // With "._" in front the sidecar's name would have 256 bytes, one more than the usual limit of
    // 255 for a name. The item itself still fits.
    std::string name(254, 'n');
    FSRef ref = RefOf(Make(name, "d"));
    EXPECT_EQ(ReadWholeFork(ref, true), "");
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr);
    FInfo f{'TEXT', 'ttxt', 0, {0, 0}, 0};
    std::memcpy(info.finderInfo, &f, sizeof f);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), errFSNameTooLong);
    // Refused already on opening for writing, so a caller does not write bytes that could not be
    // stored on closing.
    Open(ref, true, fsRdWrPerm, errFSNameTooLong);
    // Nothing to store: zero Finder information stays as it is.
    std::memset(info.finderInfo, 0, sizeof info.finderInfo);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
}

TEST_F(FileManagerTest, UnicodeNamesComeFromTheFileNameAndConvertBack) {
    const std::vector<std::string> names = {
        "plain.txt",
        "e\xCC\x81te\xCC\x81",     // decomposed: kept as stored
        "\xF0\x9F\x93\x81 folder", // outside the basic plane
        "latin1-\xE9t\xE9",        // not UTF-8
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        FSRef ref = RefOf(Make(name, ""));
        HFSUniStr255 unicode;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &unicode, nullptr), noErr);
        // Converted back, each name must give the very bytes on disk, or an item with such a name
        // could not be found again. This includes the name that is not valid UTF-8.
        EXPECT_EQ(UTF8NameFromUnicode(unicode.unicode, unicode.length), name);
    }
    std::u16string u = UnicodeNameFromUTF8("e\xCC\x81");
    // The letter and its combining accent stay two units and are not joined into one character.
    EXPECT_EQ(u, u"e\u0301");
}

TEST_F(FileManagerTest, ParameterBlockAddressesByFolderAndName) {
    std::string file = Make("pb file", std::string(300, 'x'));
    FSRef ref = RefOf(file);
    WriteWholeFork(ref, true, "12345");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoParentDirID, &info, nullptr, nullptr),
              noErr);

    Str255 name;
    // A Str255 holds its length in the first byte and has no terminator, so the characters go in
    // from index 1.
    name[0] = 7;
    std::memcpy(name + 1, "pb file", 7);
    CInfoPBRec pb{};
    pb.hFileInfo.ioNamePtr = name;
    pb.hFileInfo.ioVRefNum = info.volume;
    pb.hFileInfo.ioDirID = SInt32(info.parentDirID);
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    // Bit 0x10 of the attributes is set for a folder and clear for a file.
    EXPECT_EQ(pb.hFileInfo.ioFlAttrib & 0x10, 0);
    EXPECT_EQ(pb.hFileInfo.ioFlLgLen, 300u);
    EXPECT_EQ(pb.hFileInfo.ioFlRLgLen, 5u);
    EXPECT_EQ(UInt32(pb.hFileInfo.ioFlParID), info.parentDirID);

    pb.hFileInfo.ioFlFndrInfo.fdType = 'BINA';
    // Dates in the parameter block count from the Mac OS epoch of 1904, so the offset from the
    // Unix epoch is added.
    pb.hFileInfo.ioFlCrDat = UInt32(1000000000 + kMacEpochFromUnix);
    pb.hFileInfo.ioFlMdDat = UInt32(1100000000 + kMacEpochFromUnix);
    // The folder's id is put back before each further call, since PBGetCatInfo uses this field for
    // its answer too and may have replaced it with the file's own id.
    pb.hFileInfo.ioDirID = SInt32(info.parentDirID);
    ASSERT_EQ(PBSetCatInfoSync(&pb), noErr);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Read with stat, which shows that the modification date became the file's real one and is not
    // merely remembered.
    EXPECT_EQ(st.st_mtime, 1100000000);
    CInfoPBRec again{};
    // The volume stays 0 here, so the folder's id alone has to be enough to find the item.
    again.hFileInfo.ioNamePtr = name;
    again.hFileInfo.ioDirID = SInt32(info.parentDirID);
    ASSERT_EQ(PBGetCatInfoSync(&again), noErr);
    EXPECT_EQ(again.hFileInfo.ioFlFndrInfo.fdType, OSType('BINA'));
    EXPECT_EQ(again.hFileInfo.ioFlCrDat, UInt32(1000000000 + kMacEpochFromUnix));
    EXPECT_EQ(ReadWholeFork(ref, true), "12345");

    // Names that would leave the folder, and folders never seen.
    for (const char* bad : {"..", "a/b"}) {
        name[0] = UInt8(std::strlen(bad));
        std::memcpy(name + 1, bad, name[0]);
        again.hFileInfo.ioDirID = SInt32(info.parentDirID);
        // The name must be a single name within the folder: "a/b" would lead further down and ".."
        // out of it.
        EXPECT_EQ(PBGetCatInfoSync(&again), bdNamErr) << bad;
    }
    name[0] = 7;
    std::memcpy(name + 1, "pb file", 7);
    // The name is valid again, so the error can come only from the folder's id, which belongs to
    // no folder seen so far.
    again.hFileInfo.ioDirID = 0x7FFFFFF0;
    EXPECT_EQ(PBGetCatInfoSync(&again), dirNFErr);
}

// A folder's item count leaves out sidecars, one beside its item or one
// left behind, and counts a user's own "._" file that is no sidecar.
TEST_F(FileManagerTest, AFoldersItemCountLeavesOutSidecars) {
    ASSERT_EQ(mkdir((dir_ + "/box").c_str(), 0755), 0);
    for (const char* item : {"box/a", "box/b"})
        WriteWholeFork(RefOf(Make(item, "x")), true, "resource");
    // A real sidecar's bytes under a name with no item beside it: it must be recognised by its
    // contents, not by its partner.
    Make("box/._gone", ReadWholeFile(dir_ + "/box/._a"));
    Make("box/._mine", "a user's file, no sidecar");
    FSCatalogInfo info;
    const FSRef box = RefOf(dir_ + "/box");
    ASSERT_EQ(FSGetCatalogInfo(&box, kFSCatInfoNodeID | kFSCatInfoValence, &info, nullptr, nullptr), noErr);
    // The folder now holds six names. The sidecars of a and b and the orphaned copy are left out,
    // and a, b and "._mine" remain.
    EXPECT_EQ(info.valence, 3u);
    CInfoPBRec pb{};
    pb.hFileInfo.ioDirID = SInt32(info.nodeID);
    // An index of -1 asks about the folder whose id is in ioDirID and not about an item in it, so
    // no name is given.
    pb.hFileInfo.ioFDirIndex = -1;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_NE(pb.hFileInfo.ioFlAttrib & 0x10, 0);
    // The parameter block must give the same count as the catalog information above.
    EXPECT_EQ(pb.dirInfo.ioDrNmFls, 3u);
}

TEST_F(FileManagerTest, ErrnoValuesMapToFileManagerStatuses) {
    // EACCES and EPERM map to different statuses, so callers can tell a refused access from an
    // operation that is not permitted.
    const std::pair<int, OSStatus> cases[] = {
        {ENOENT, fnfErr},
        {EACCES, afpAccessDenied},
        {EPERM, permErr},
        {ENOSPC, dskFulErr},
        {EEXIST, dupFNErr},
        {EROFS, wPrErr},
        {EISDIR, notAFileErr},
        {EIO, ioErr},
        {ENAMETOOLONG, errFSNameTooLong},
    };
    for (auto [error, status] : cases)
        EXPECT_EQ(OSStatusFromErrno(error), status) << error;
}

} // namespace
