#include "protocols/engine/ResumeInfo.h"

#include "core/MyFileInfo.h"
#include "macbinary/MyByteOrder.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class ResumeInfoTest : public vltest::TempFolderTest {
protected:
    ResumeInfoTest() : TempFolderTest("vl-resume") {}

    // A file of the bytes; its FileSpec.
    FileSpec FileOf(const std::string& name, const std::string& bytes) {
        const std::string path = Make(name, bytes);
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(path.c_str()), spec, isFolder), noErr);
        return spec;
    }
    // The record as WriteResumeInfo puts it on disk.
    std::string Disk(const ResumeInfo& record) {
        const FileSpec spec = FileOf("written", "");
        FSIORefNum fork = 0;
        EXPECT_EQ(OpenDataFork(spec, fsRdWrPerm, fork), noErr);
        EXPECT_EQ(WriteResumeInfo(fork, record, 0), noErr);
        MyFSCloseFork(fork);
        return vltest::ReadWholeFile(dir_ + "/written");
    }
};

TEST_F(ResumeInfoTest, ARecordGoesToDiskBigEndianScrambledAndComesBackWhole) {
    ResumeInfo record;
    FillResumeInfo(record, String2502("fDN ftp://ann:secret@example.org/dir/file.bin"), 2, 2);
    record.serverOffset = 65536;
    record.dataLength = 65000;
    record.resourceLength = 12;
    record.conversionFlags = kResumePendingCR | kResumeLocalLF;
    std::memset(record.reserved3, 0x55, sizeof record.reserved3); // never written
    const std::string disk = Disk(record);
    ASSERT_EQ(disk.size(), kResumeInfoSize);

    EXPECT_EQ(disk.substr(0, 12), std::string("VarnRESU\0\0\0\x09", 12));
    EXPECT_EQ(disk.substr(16, 8), std::string("\0\0\0\0\0\x01\0\0", 8)) << "the server offset, big-endian";
    EXPECT_EQ(disk.substr(128, 128), std::string(128, '\0'));
    String2502 url;
    GetResumeInfoURL(record, url);
    EXPECT_EQ(url.Str(), "fDN ftp://ann@example.org/dir/file.bin") << "no password reaches the disk";
    EXPECT_EQ(Getnetworkuint16(disk.data(), 256), url.View().size()) << "the length is not scrambled";
    EXPECT_EQ(disk.find("example.org"), std::string::npos) << "the URL is";
    EXPECT_EQ(disk.find("secret"), std::string::npos);

    const FileSpec file = FileOf("data+record", std::string(100, 'd') + disk);
    ResumeInfo back;
    ASSERT_EQ(ReadResumeInfoFromFile(file, back), noErr);
    EXPECT_EQ(back.serverOffset, 65536);
    EXPECT_EQ(back.dataLength, 65000);
    EXPECT_EQ(back.resourceLength, 12);
    EXPECT_EQ(back.conversionFlags, UInt32(kResumePendingCR | kResumeLocalLF));
    EXPECT_EQ(back.transferMode, 2);
    EXPECT_EQ(back.operation, 2);
    String2502 backURL;
    GetResumeInfoURL(back, backURL);
    EXPECT_EQ(backURL, url);
    EXPECT_EQ(std::memcmp(back.reserved3, std::string(128, '\0').data(), 128), 0);

    // An empty URL is a valid record; nothing is scrambled.
    ResumeInfo empty;
    FillResumeInfo(empty, String2502(""), 1, 3);
    const FileSpec emptyFile = FileOf("empty-url", Disk(empty));
    ASSERT_EQ(ReadResumeInfoFromFile(emptyFile, back), noErr);
    EXPECT_EQ(back.urlLength, 0);
    EXPECT_EQ(back.operation, 3);
}

TEST_F(ResumeInfoTest, RecordsThatAreNotOursAreRefused) {
    ResumeInfo good;
    FillResumeInfo(good, String2502("fDN ftp://example.org/f"), 2, 2);
    const std::string disk = Disk(good);
    const struct {
        const char* what;
        size_t offset;
        std::string bytes;
    } cases[] = {
        {"version 8", 8, std::string("\0\0\0\x08", 4)},
        {"another magic", 0, "Vrrn"},
        {"another kind", 4, "RESV"},
        {"a URL one byte too long", 256, std::string("\x09\xC7", 2)}, // 2503
        {"a URL of 65535 bytes", 256, std::string("\xFF\xFF", 2)},
    };
    for (const auto& c : cases) {
        std::string bad = disk;
        bad.replace(c.offset, c.bytes.size(), c.bytes);
        const FileSpec file = FileOf("bad", bad);
        ResumeInfo record;
        EXPECT_EQ(ReadResumeInfoFromFile(file, record), kResumeInfoBadErr) << c.what;
    }
    // Shorter than a record: a read error, not a record.
    const FileSpec shortFile = FileOf("short", disk.substr(0, kResumeInfoSize - 1));
    ResumeInfo record;
    EXPECT_NE(ReadResumeInfoFromFile(shortFile, record), noErr);
    EXPECT_NE(ReadResumeInfoFromFile(shortFile, record), kResumeInfoBadErr);
}

} // namespace
