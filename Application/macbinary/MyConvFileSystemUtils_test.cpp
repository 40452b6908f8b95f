#include "macbinary/MyConvFileSystemUtils.h"
#include "macbinary/Myextraerrors.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class FsxTest : public vltest::TempFolderTest {
protected:
    FsxTest() : TempFolderTest("fsx") {}

    FSRef Make(const std::string& name, const std::string& contents) {
        return vltest::RefOf(TempFolderTest::Make(name, contents));
    }
};

TEST_F(FsxTest, ReadsAndWritesExactCountsFromTheMark) {
    FSRef ref = Make("f", std::string(100, 'x'));
    FSIORefNum fork;
    ASSERT_EQ(Fsxopenfork(ref, true, fsRdWrPerm, fork), noErr);
    SInt64 size = 0;
    ASSERT_EQ(Fsxgetforksize(fork, size), noErr);
    EXPECT_EQ(size, 100); // opening did not shorten it
    ASSERT_EQ(Fsxwrite(fork, 3, "abc"), noErr);
    ASSERT_EQ(Fsxwrite(fork, 2, "de"), noErr);
    char buffer[128];
    // End of file is the system's status, not a short read.
    EXPECT_EQ(Fsxread(fork, 128, buffer), eofErr);
    ASSERT_EQ(Fsxsetforksize(fork, 5), noErr);
    ASSERT_EQ(Fsxclosefork(fork), noErr);

    ASSERT_EQ(Fsxopenfork(ref, true, fsRdPerm, fork), noErr);
    ASSERT_EQ(Fsxread(fork, 5, buffer), noErr);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(Fsxwrite(fork, 1, "z"), wrPermErr);
    EXPECT_EQ(Fsxclosefork(fork), noErr);

    // The resource fork of a file without one is there and empty.
    ASSERT_EQ(Fsxopenfork(ref, false, fsRdPerm, fork), noErr);
    EXPECT_EQ(Fsxread(fork, 1, buffer), eofErr);
    EXPECT_EQ(Fsxclosefork(fork), noErr);
}

TEST_F(FsxTest, NamesComeBackComposed) {
    SafeStr<255> name;
    ASSERT_EQ(Fsxgetname(Make("Cafe\xCC\x81 menu", ""), name), noErr);
    EXPECT_EQ(name, "Caf\xC3\xA9 menu");

    // The capacity holds the text and a terminating zero, or nothing.
    SafeStr<10> small("previous");
    ASSERT_EQ(Fsxgetname(Make("123456789", ""), small), noErr);
    EXPECT_EQ(small, "123456789");
    ASSERT_EQ(Fsxgetname(Make("1234567890", ""), small), noErr);
    EXPECT_TRUE(small.Empty());
    // Twelve UTF-16 units that compose into eight bytes fit whole; the name
    // is not cut before it is composed.
    std::string composing;
    for (int i = 0; i < 4; ++i)
        composing += "a\xCC\x88\xCC\x84"; // a, combining diaeresis, combining macron
    ASSERT_EQ(Fsxgetname(Make(composing, ""), small), noErr);
    EXPECT_EQ(small, "\xC7\x9F\xC7\x9F\xC7\x9F\xC7\x9F");

    // Bytes that are not UTF-8 are shown as replacement characters.
    ASSERT_EQ(Fsxgetname(Make("x\xE9y", ""), name), noErr);
    EXPECT_EQ(name, "x\xEF\xBF\xBDy");
}

TEST_F(FsxTest, CatalogInformationOfFilesAndFolders) {
    FSRef file = Make("odd \xE9 name", "12345");
    CInfoPBRec info;
    ASSERT_EQ(Fsxgetcatinfo(file, info), noErr);
    EXPECT_EQ(info.hFileInfo.ioFlAttrib & 0x10, 0);
    EXPECT_EQ(info.hFileInfo.ioFlLgLen, 5u);
    EXPECT_EQ(info.hFileInfo.ioFlRLgLen, 0u);
    EXPECT_EQ(info.hFileInfo.ioNamePtr, nullptr);

    info.hFileInfo.ioFlFndrInfo.fdType = 'TEXT';
    info.hFileInfo.ioFlFndrInfo.fdCreator = 'ttxt';
    info.hFileInfo.ioFlXFndrInfo.fdXFlags = 0x10;
    ASSERT_EQ(Fsxsetcatinfo(file, info), noErr);
    CInfoPBRec again;
    ASSERT_EQ(Fsxgetcatinfo(file, again), noErr);
    EXPECT_EQ(again.hFileInfo.ioFlFndrInfo.fdType, OSType('TEXT'));
    EXPECT_EQ(again.hFileInfo.ioFlFndrInfo.fdCreator, OSType('ttxt'));
    EXPECT_EQ(again.hFileInfo.ioFlXFndrInfo.fdXFlags, 0x10);
    EXPECT_EQ(again.hFileInfo.ioFlCrDat, info.hFileInfo.ioFlCrDat);
    EXPECT_EQ(again.hFileInfo.ioFlMdDat, info.hFileInfo.ioFlMdDat);

    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir_.c_str()), &folder, nullptr), noErr);
    ASSERT_EQ(Fsxgetcatinfo(folder, info), noErr);
    EXPECT_EQ(info.hFileInfo.ioFlAttrib & 0x10, 0x10);

    // An item that is gone leaves the block as it was.
    FSRef gone = Make("gone", "");
    ASSERT_EQ(unlink((dir_ + "/gone").c_str()), 0);
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(Fsxgetcatinfo(gone, info), fnfErr);
    EXPECT_EQ(info.hFileInfo.ioVRefNum, 0x5A5A);
}

} // namespace
