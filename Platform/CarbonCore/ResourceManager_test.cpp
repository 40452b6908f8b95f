/*
 * Exercises resource files, their maps and alias records on files in a temporary folder. The usual
 * path creates a file, opens it so that it becomes the current one, adds handles, closes it so
 * that the map reaches the fork, then reads the raw fork or opens the file again. Resource calls
 * report through ResError, which is read before another call can replace the result. Damaged forks
 * are written as raw bytes. The alias test builds on the same steps, because an alias file here is
 * a resource file holding an 'alis' record.
 */
#include "CarbonCore/Aliases.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/ResourceManager.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/HandleSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vltest::BytesOf;
using vltest::HandleOf;
using vltest::PathOf;
using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::RunWithMemoryLimit;
using vltest::WriteWholeFork;

class ResourceManagerTest : public vltest::TempFolderTest {
protected:
    ResourceManagerTest() : TempFolderTest("rm") {}

    // The name's length is counted in UTF-16 units, not UTF-8 bytes, and the outcome comes from
    // ResError. The check is EXPECT because gtest's ASSERT leaves with a plain return, which does
    // not compile in a function that returns a value.
    FSRef CreateResFile(const std::string& name) {
        FSRef folder = RefOf(dir_), made;
        std::u16string n = UnicodeNameFromUTF8(name);
        FSCreateResFile(&folder, n.size(), n.data(), kFSCatInfoNone, nullptr, &made, nullptr);
        EXPECT_EQ(ResError(), noErr);
        return made;
    }
};

// Reads four bytes, high byte first, so 00 00 01 00 gives 256. Each char goes through UInt8 first:
// where char is signed, a byte of 0x80 or more would otherwise spread ones over the higher bits.
// The caller must make sure that at + 3 lies inside the string.
UInt32 BE32(const std::string& b, size_t at) {
    return (UInt32(UInt8(b[at])) << 24) | (UInt32(UInt8(b[at + 1])) << 16) | (UInt32(UInt8(b[at + 2])) << 8) |
           UInt32(UInt8(b[at + 3]));
}

// A resource fork whose map has `types` type entries all naming one
// reference list of `refs` references, all naming one data block of
// `dataLength` bytes: a small fork that claims types x refs x dataLength.
std::string SharingFork(UInt32 types, UInt32 refs, UInt32 dataLength) {
    // Keeps only the low 16 bits, so counts and map offsets passed here must stay below 65536.
    auto put16 = [](std::string& b, size_t at, UInt32 v) {
        b[at] = char(v >> 8);
        b[at + 1] = char(v);
    };
    auto put32 = [&](std::string& b, size_t at, UInt32 v) {
        put16(b, at, v >> 16);
        put16(b, at + 2, v & 0xFFFF);
    };
    // The data block is a four-byte length followed by its bytes. With a dataLength of 1048576,
    // dataSize is 1048580 and the map starts at 1048836.
    const UInt32 dataOffset = 256, dataSize = 4 + dataLength, mapOffset = dataOffset + dataSize;
    const UInt32 refListAt = 2 + types * 8; // from the type list
    // 4000 types with one reference give 28 + 32002 + 12 = 32042, and one type with 5000
    // references gives 28 + 10 + 60000 = 60038. Both fit the 16-bit field that takes mapLength
    // below.
    const UInt32 mapLength = 28 + refListAt + refs * 12;
    // The zero fill matters: the loops below never write a reference's data offset, so each one
    // stays 0 and names the same block at the start of the data.
    std::string b(mapOffset + mapLength, '\0');
    put32(b, 0, dataOffset);
    put32(b, 4, mapOffset);
    put32(b, 8, dataSize);
    put32(b, 12, mapLength);
    put32(b, dataOffset, dataLength);
    // The map begins with a copy of the fork header, so this must come after the four header
    // fields are set.
    std::memcpy(&b[mapOffset], &b[0], 16);
    put16(b, mapOffset + 24, 28);
    // The name list starts where the map ends, so it is empty.
    put16(b, mapOffset + 26, mapLength);
    const size_t typeList = mapOffset + 28;
    // The format stores counts less one, here and in the type entries: 4000 types are written as
    // 3999.
    put16(b, typeList, types - 1);
    for (UInt32 t = 0; t < types; ++t) {
        // Adding t gives each entry a distinct type code, so the types differ although their
        // reference lists are one.
        put32(b, typeList + 2 + 8 * t, 0x54000000 + t);
        put16(b, typeList + 6 + 8 * t, refs - 1);
        put16(b, typeList + 8 + 8 * t, refListAt);
    }
    for (UInt32 r = 0; r < refs; ++r) {
        // The ids run from 0 and so differ within the list; 0xFFFF marks a reference without a
        // name.
        put16(b, typeList + refListAt + 12 * r, r);
        put16(b, typeList + refListAt + 12 * r + 2, 0xFFFF);
    }
    return b;
}

TEST_F(ResourceManagerTest, ResourcesSurviveClosingInTheForkLayout) {
    FSRef file = CreateResFile("res");
    ResFileRefNum refNum = FSOpenResFile(&file, fsRdWrPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    EXPECT_EQ(CurResFile(), refNum);
    Handle text = HandleOf("hello");
    // The name is a Pascal string whose first byte is its length. The hex escape ends at G, which
    // is no hex digit; a name starting with a letter from A to F would be drawn into the escape.
    AddResource(text, 'TEXT', 128, reinterpret_cast<ConstStringPtr>("\x05Greet"));
    ASSERT_EQ(ResError(), noErr);
    // The explicit length is needed because the first byte is zero, which would end a C string at
    // once.
    Handle data = HandleOf(std::string("\x00\x01\x02", 3));
    AddResource(data, 'DATA', -5, nullptr);
    ASSERT_EQ(ResError(), noErr);
    AddResource(data, 'DATA', 6, nullptr);
    EXPECT_EQ(ResError(), addResFailed) << "a handle is one resource at a time";
    // Closing writes the added resources out, so the fork can be inspected from here on.
    CloseResFile(refNum);
    ASSERT_EQ(ResError(), noErr);
    EXPECT_EQ(CurResFile(), kResFileNotOpened);

    // Header: data at 256, the map after the data, lengths that add up.
    std::string fork = ReadWholeFork(file, true);
    ASSERT_GE(fork.size(), 16u);
    EXPECT_EQ(BE32(fork, 0), 256u);
    EXPECT_EQ(BE32(fork, 4), 256u + BE32(fork, 8));
    EXPECT_EQ(BE32(fork, 4) + BE32(fork, 12), fork.size());
    EXPECT_EQ(BE32(fork, 256), 5u) << "first resource: length, then bytes";
    // The bytes start at 260: the data area at 256 plus the four-byte length.
    EXPECT_EQ(fork.substr(260, 5), "hello");

    refNum = FSOpenResFile(&file, fsRdPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    Handle read = Get1NamedResource('TEXT', reinterpret_cast<ConstStringPtr>("\x05Greet"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(BytesOf(read), "hello");
    SInt16 id;
    ResType type;
    Str255 name;
    GetResInfo(read, &id, &type, name);
    EXPECT_EQ(id, 128);
    EXPECT_EQ(type, ResType('TEXT'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Greet");
    // One, not two: the refused attempt to add id 6 left no entry behind.
    EXPECT_EQ(Count1Resources('DATA'), 1);
    Handle byIndex = Get1IndResource('DATA', 1);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(BytesOf(byIndex), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(Get1Resource('DATA', 99), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    Handle refused = HandleOf("x");
    AddResource(refused, 'TEXT', 1, nullptr);
    EXPECT_EQ(ResError(), resAttrErr) << "opened read only";
    // A failed AddResource does not take the handle over, so the test still has to dispose of it.
    DisposeHandle(refused);

    // Detaching must come before the close, which releases the handles that still belong to the
    // file.
    DetachResource(read);
    CloseResFile(refNum);
    EXPECT_EQ(BytesOf(read), "hello") << "a detached handle outlives its file";
    DisposeHandle(read);
}

TEST_F(ResourceManagerTest, AForkBeyondItsLayoutLimitsIsRefusedNotCorrupted) {
    FSRef file = CreateResFile("big");
    ResFileRefNum refNum = FSOpenResFile(&file, fsRdWrPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    AddResource(HandleOf("kept"), 'TEXT', 1, nullptr);
    // Writes the map without closing the file, which gives a good fork on disk to compare with
    // later.
    UpdateResFile(refNum);
    ASSERT_EQ(ResError(), noErr);
    const std::string before = ReadWholeFork(file, true);

    // Data offsets in the map are 24 bits: the last resource would start
    // beyond them.
    AddResource(HandleOf(std::string(0x1000000, 'x')), 'DATA', 1, nullptr);
    // In the order added, "kept" takes 8 bytes and the large block 4 + 16777216, so this one would
    // start at 16777228, past the 24-bit maximum of 16777215.
    AddResource(HandleOf("tail"), 'DATA', 2, nullptr);
    UpdateResFile(refNum);
    EXPECT_EQ(ResError(), addResFailed);
    // Comparing down to a bool keeps a failure from printing both forks.
    EXPECT_EQ(ReadWholeFork(file, true) == before, true) << "the fork on disk is left as it was";
    // The additions are still pending, so closing tries to write them again and reports the same
    // error.
    CloseResFile(refNum);
    EXPECT_EQ(ResError(), addResFailed);

    refNum = FSOpenResFile(&file, fsRdPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    Handle kept = Get1Resource('TEXT', 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(BytesOf(kept), "kept");
    CloseResFile(refNum);
}

// The two cases claim about 3.9 and 4.9 GiB from a fork of about one MiB, while the limit is 512
// MiB. A reader that copied the shared block once per reference would run out of memory before it
// could answer.
TEST_F(ResourceManagerTest, MapsThatShareTheirPartsAreRefusedWithinBoundedMemory) {
    struct Case {
        const char* what;
        UInt32 types, refs;
    };
    const Case cases[] = {
        {"4000 types naming one reference list", 4000, 1},
        {"5000 references naming one data block", 1, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir_ + "/hostile";
        std::ofstream(path) << "data";
        FSRef ref = RefOf(path);
        WriteWholeFork(ref, true, SharingFork(c.types, c.refs, 1 << 20)); // a megabyte claiming gigabytes
        // It is also an alias file, whose record is read from the fork.
        FSCatalogInfo info{};
        // The kIsAlias flag is what makes alias resolution look into the fork at all; without it
        // the second check would not reach the map.
        FInfo f{'alis', 'MACS', kIsAlias, {0, 0}, 0};
        std::memcpy(info.finderInfo, &f, sizeof f);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        auto answer = RunWithMemoryLimit(512u << 20, [&] {
            ResFileRefNum refNum = FSOpenResFile(&ref, fsRdPerm);
            OSErr openErr = ResError();
            FSRef alias = ref;
            Boolean isFolder, wasAliased;
            OSErr resolveErr = FSResolveAliasFile(&alias, true, &isFolder, &wasAliased);
            // One value comes back from the limited run, so each refusal gets its own bit and 3
            // means that both happened.
            return (refNum == kResFileNotOpened && openErr == mapReadErr ? 1 : 0) |
                   (resolveErr == mapReadErr ? 2 : 0);
        });
        ASSERT_TRUE(answer.has_value()) << "aborted";
        EXPECT_EQ(*answer, 3) << "1: open refused, 2: alias resolution refused";
        unlink(path.c_str());
        // The companion file goes too, so that the next case does not start with this one's fork.
        unlink((dir_ + "/._hostile").c_str());
    }
}

TEST_F(ResourceManagerTest, ChainLookupsAndTheCurrentFile) {
    FSRef first = CreateResFile("first"), second = CreateResFile("second");
    ResFileRefNum a = FSOpenResFile(&first, fsRdWrPerm);
    // AddResource names no file and adds to the current one, so this must run before the second
    // file is opened.
    AddResource(HandleOf("from first"), 'STR ', 1, nullptr);
    ResFileRefNum b = FSOpenResFile(&second, fsRdWrPerm);
    AddResource(HandleOf("from second"), 'STR ', 2, nullptr);
    EXPECT_EQ(FSOpenResFile(&second, fsRdPerm), b) << "an open file is not opened twice";

    EXPECT_EQ(CurResFile(), b);
    EXPECT_EQ(Get1Resource('STR ', 1), nullptr);
    // Get1Resource looks in the current file alone, while GetResource goes on to files opened
    // earlier. The same id is therefore missed above and found here.
    Handle found = GetResource('STR ', 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(BytesOf(found), "from first");
    EXPECT_EQ(HomeResFile(found), a);
    EXPECT_EQ(CountResources('STR '), 2);

    UseResFile(a);
    EXPECT_EQ(GetResource('STR ', 2), nullptr) << "files opened later are not searched";
    UseResFile(b);
    // The second open returned the existing number, and a single close is enough to make the
    // earlier file current again.
    CloseResFile(b);
    EXPECT_EQ(CurResFile(), a);
    CloseResFile(a);
}

TEST_F(ResourceManagerTest, ForksThatAreNotResourceForks) {
    std::string plain = dir_ + "/plain";
    std::ofstream(plain) << "data only";
    FSRef ref = RefOf(plain);
    EXPECT_EQ(FSOpenResFile(&ref, fsRdPerm), kResFileNotOpened);
    EXPECT_EQ(ResError(), eofErr);

    HFSUniStr255 name;
    FSGetResourceForkName(&name);
    FSIORefNum fork;
    ASSERT_EQ(FSOpenFork(&ref, name.length, name.unicode, fsRdWrPerm, &fork), noErr);
    // Read as a header, this puts the map at 0x7FFF, or 32767, far past the 27 bytes written. The
    // array is measured with sizeof because it begins with zero bytes.
    const char junk[] = "\x00\x00\x01\x00\x00\x00\x7F\xFF\x00\x00\x00\x00\x00\x00\x00\x20 not a map";
    ByteCount actual;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, sizeof junk, junk, &actual), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(FSOpenResFile(&ref, fsRdPerm), kResFileNotOpened);
    EXPECT_EQ(ResError(), mapReadErr);

    FSRef folder = RefOf(dir_);
    std::u16string n = UnicodeNameFromUTF8("plain");
    FSCreateResFile(&folder, n.size(), n.data(), kFSCatInfoNone, nullptr, nullptr, nullptr);
    EXPECT_EQ(ResError(), dupFNErr) << "the file has a resource fork already";
}

TEST_F(ResourceManagerTest, AliasesFollowTheirTargets) {
    std::string folder = dir_ + "/docs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string target = folder + "/target";
    std::ofstream(target) << "t";
    std::string from = folder + "/holder";
    std::ofstream(from) << "h";
    FSRef targetRef = RefOf(target), fromRef = RefOf(from);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(&fromRef, &targetRef, &alias), noErr);

    FSRef resolved;
    // Starts as true so that the check below shows the call itself cleared it.
    Boolean changed = true;
    ASSERT_EQ(FSResolveAlias(&fromRef, alias, &resolved, &changed), noErr);
    EXPECT_EQ(PathOf(resolved), target);
    EXPECT_FALSE(changed);

    // The folder moves: the relative path still finds the item.
    std::string moved = dir_ + "/moved";
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    FSRef movedFrom = RefOf(moved + "/holder");
    ASSERT_EQ(FSResolveAlias(&movedFrom, alias, &resolved, &changed), noErr);
    EXPECT_EQ(PathOf(resolved), moved + "/target");
    EXPECT_TRUE(changed);
    // Without a base file only the recorded place can be tried, and that is gone. Finding the
    // target above reported a change but did not rewrite the record; FSUpdateAlias does that.
    EXPECT_EQ(FSResolveAlias(nullptr, alias, &resolved, &changed), fnfErr);
    ASSERT_EQ(FSUpdateAlias(&movedFrom, &resolved, alias, &changed), noErr);
    EXPECT_TRUE(changed);
    ASSERT_EQ(FSResolveAlias(nullptr, alias, &resolved, &changed), noErr) << "the record knows the new place";
    EXPECT_FALSE(changed);

    // An alias file whose record points at a folder, reached through another
    // alias file.
    FSRef parent = RefOf(dir_), file1, file2;
    FSCatalogInfo info{};
    FInfo finder{'fdrp', 'MACS', kIsAlias, {0, 0}, 0};
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    // std::pair turns both names into plain pointers, so the two elements share one type and can
    // form a list.
    for (auto [name, made] : {std::pair{"to folder", &file1}, std::pair{"to alias", &file2}}) {
        std::u16string n = UnicodeNameFromUTF8(name);
        FSCreateResFile(&parent, n.size(), n.data(), kFSCatInfoFinderInfo, &info, made, nullptr);
        ASSERT_EQ(ResError(), noErr);
    }
    FSRef movedFolder = RefOf(moved);
    AliasHandle toFolder = nullptr, toAlias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &movedFolder, &toFolder), noErr);
    ASSERT_EQ(FSNewAlias(nullptr, &file1, &toAlias), noErr);
    for (auto [file, record] : {std::pair{&file1, toFolder}, std::pair{&file2, toAlias}}) {
        ResFileRefNum r = FSOpenResFile(file, fsRdWrPerm);
        // The record becomes a resource of the open file, so the test does not dispose of toFolder
        // or toAlias; only alias is still its own at the end.
        AddResource(reinterpret_cast<Handle>(record), 'alis', 0, nullptr);
        CloseResFile(r);
        ASSERT_EQ(ResError(), noErr);
    }
    // Resolving overwrites the reference it is given, so a copy is walked and set again before the
    // second call. With chains allowed, file2 leads to file1 and then to the moved folder.
    FSRef walk = file2;
    Boolean isFolder = false, wasAliased = false;
    ASSERT_EQ(FSResolveAliasFile(&walk, true, &isFolder, &wasAliased), noErr);
    EXPECT_TRUE(wasAliased);
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(PathOf(walk), moved);
    walk = file2;
    ASSERT_EQ(FSResolveAliasFile(&walk, false, &isFolder, &wasAliased), noErr);
    EXPECT_EQ(PathOf(walk), dir_ + "/to folder") << "one step without chains";
    DisposeAlias(alias);
}

} // namespace
