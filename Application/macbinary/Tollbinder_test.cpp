// The converter program, run as a child process the way the transfer
// actions run it.
#include "CarbonCore/FileManager.h"
#include "macbinary/MyMacBinary.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the converter as a child process and checks its exit status, its error text and the bytes
// it leaves in the files. Tests make files in the fixture's folder, encode with -U or decode with
// -D through Run, then read back the data fork, the resource fork and the Finder information. The
// converter writes only over a file that exists, so a test makes the destination before the run,
// often empty. Round trips feed the encoded file of one run to the next, so a failed encode must
// stop the test there.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

using vltest::BuildProgramPath;
using vltest::ReadWholeFile;
using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::WriteWholeFork;

class TollbinderTest : public vltest::TempFolderTest {
protected:
    TollbinderTest() : TempFolderTest("tb") {}

    void SetUp() override {
        // An ASSERT in a called function returns only from that function, so the wrapper is what
        // stops this one when the folder could not be made.
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        program_ = BuildProgramPath("Tollbinder");
        ASSERT_EQ(access(program_.c_str(), X_OK), 0) << program_;
    }

    // The arguments exclude the program's own name, which is put in front here. Output goes to two
    // files rather than pipes, so the parent can wait first and read afterwards without the child
    // blocking on a full pipe. The file names are fixed, so runs in one folder must not overlap.
    Outcome Run(const std::vector<std::string>& args) {
        std::string outPath = dir_ + "/.stdout", errPath = dir_ + "/.stderr";
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            // The pointers borrow from program_ and args, which stay alive in the child's copy of
            // memory until execv replaces it.
            std::vector<char*> argv{const_cast<char*>(program_.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program_.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // inherited from the test process, which would otherwise run or be written twice.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // -1 marks a child ended by a signal; it can't be mistaken for an exit status, which lies
        // between 0 and 255.
        Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(outPath),
                  ReadWholeFile(errPath)};
        unlink(outPath.c_str());
        unlink(errPath.c_str());
        return o;
    }

    std::string Path(const std::string& name) { return dir_ + "/" + name; }
    static void WriteResourceFork(const std::string& path, const std::string& bytes) {
        WriteWholeFork(RefOf(path), true, bytes);
    }
    static std::string ReadResourceFork(const std::string& path) { return ReadWholeFork(RefOf(path), true); }
    // The Finder structures are copied as bytes into the catalog record, and the mask names the
    // four parts to be set. A failed ASSERT here leaves only this helper, so the calling test
    // still goes on.
    static void SetInfo(const std::string& path, OSType type, OSType creator, UInt16 flags, SInt8 xflags,
                        SInt64 created, SInt64 modified) {
        FSRef ref = RefOf(path);
        FSCatalogInfo info{};
        FInfo f{type, creator, flags, {12, -7}, 0};
        FXInfo x{};
        x.fdXFlags = xflags;
        std::memcpy(info.finderInfo, &f, sizeof f);
        std::memcpy(info.extFinderInfo, &x, sizeof x);
        info.createDate = UTCDateTimeFromUnix(created, 0);
        info.contentModDate = UTCDateTimeFromUnix(modified, 0);
        ASSERT_EQ(FSSetCatalogInfo(&ref,
                                   kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate |
                                       kFSCatInfoContentMod,
                                   &info),
                  noErr);
    }
    static FSCatalogInfo Info(const std::string& path) {
        FSRef ref = RefOf(path);
        FSCatalogInfo info{};
        // EXPECT rather than ASSERT, because the ASSERT forms need a function that returns void.
        // After a failure the caller still gets a record, with whatever the call left in it.
        EXPECT_EQ(FSGetCatalogInfo(&ref,
                                   kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoCreateDate |
                                       kFSCatInfoContentMod | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes,
                                   &info, nullptr, nullptr),
                  noErr);
        return info;
    }

    std::string program_;
};

// Reads four bytes, highest first: 00 00 00 0A gives 10. Each char goes through UInt8 before it is
// widened, else a byte from 0x80 up could extend its sign over the higher bytes. The string must
// hold at least at + 4 bytes.
UInt32 BE32(const std::string& s, size_t at) {
    return (UInt32(UInt8(s[at])) << 24) | (UInt32(UInt8(s[at + 1])) << 16) | (UInt32(UInt8(s[at + 2])) << 8) |
           UInt8(s[at + 3]);
}

TEST_F(TollbinderTest, CommandLineErrors) {
    std::string source = Make("source", "data");
    std::string empty = Make("empty", "");
    // Longer than the 128-byte header, so it fails for its content (-5) and not for its length;
    // the 100 zero bytes below are too short for a header and give -39.
    std::string notMacBinary = Make("not-macbinary", std::string(200, 'x'));
    std::string shortFile = Make("short", std::string(100, '\0'));
    // A valid header that promises more data than follows.
    std::string truncated = Make("truncated", "");
    ASSERT_EQ(Run({"-U", source, truncated}).status, 0);
    std::string encoded = ReadWholeFile(truncated);
    // Keeps the 128-byte header and two of the four data bytes, so the header still promises 4
    // bytes while only "da" follows.
    Make("truncated", encoded.substr(0, 130));

    // Each failure says what is wrong before its status; wrong arguments
    // give the usage lines.
    const std::string usage = "usage: Tollbinder -U source destination   encode source into MacBinary\n"
                              "       Tollbinder -D source destination   decode the MacBinary file source\n"
                              "The destination must be an existing file; it is written over.\n";
    // Each row gives the arguments, the code expected in the last line and the text expected
    // before it. A folder given as the source yields -43, but as the destination -1302, with the
    // same words.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string said;
    } cases[] = {
        {{}, -50, usage},
        {{"-U", source}, -50, usage},
        {{"-u", source, empty}, -50, usage},
        {{"-X", source, empty}, -50, usage},
        {{"-U", Path("missing"), empty}, -43, "Tollbinder: " + Path("missing") + ": no such file\n"},
        {{"-U", source, Path("missing")},
         -43,
         "Tollbinder: " + Path("missing") +
             ": no such file (the destination must exist; it is written over)\n"},
        {{"-U", dir_, empty}, -43, "Tollbinder: " + dir_ + ": not a file\n"},
        {{"-U", source, dir_}, -1302, "Tollbinder: " + dir_ + ": not a file\n"},
        {{"-D", source, dir_}, -1302, "Tollbinder: " + dir_ + ": not a file\n"},
        {{"-D", notMacBinary, empty}, -5, "Tollbinder: " + notMacBinary + ": not a MacBinary file\n"},
        {{"-D", shortFile, empty}, -39, "Tollbinder: " + shortFile + ": the MacBinary file is cut short\n"},
        {{"-D", truncated, empty}, -39, "Tollbinder: " + truncated + ": the MacBinary file is cut short\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        Outcome o = Run(c.args);
        // The exit status is 1 for every failure; the particular code is found only in the error
        // text.
        EXPECT_EQ(o.status, 1) << line;
        EXPECT_EQ(o.err, c.said + "Varnlode MacBinary: " + std::to_string(c.code) + "\n") << line;
    }
    // Nothing was created or written by the failures.
    EXPECT_EQ(access(Path("missing").c_str(), F_OK), -1);
    EXPECT_EQ(ReadWholeFile(source), "data");
}

// A path longer than the converter keeps must not be cut into the path of
// another file: here its first 2048 bytes name "vic" beside "victim-real".
TEST_F(TollbinderTest, PathTooLongToKeepIsRefusedNotCut) {
    std::string source = Make("source", "data");
    Make("vic", "keep me");
    Make("victim-real", "");
    std::string prefix = dir_ + "/";
    ASSERT_LT(prefix.size() + 3, 2048u);
    std::string padding;
    // Each "./" adds two bytes without changing which file the path names. The loop stops at a
    // total of 2048 or 2049, depending on whether the folder's path leaves even or odd room.
    while (prefix.size() + padding.size() + 3 < 2048)
        padding += "./";
    // With a 50-byte prefix, 998 pairs give 50 + 1996 + 3 = 2049; trading the last pair for one
    // "/" makes it 2048. The doubled slash counts as one.
    if (prefix.size() + padding.size() + 3 > 2048) { // odd room: one "./" becomes "/"
        padding.resize(padding.size() - 2);
        padding += "/";
    }
    std::string longDest = prefix + padding + "victim-real";
    ASSERT_EQ(longDest.substr(0, 2048), prefix + padding + "vic");
    // The system itself takes the whole path, so the refusal below comes from the converter.
    ASSERT_EQ(access(longDest.c_str(), F_OK), 0);

    // The long path is tried once as the destination and once as the source.
    for (const auto& args : {std::vector<std::string>{"-U", source, longDest},
                             std::vector<std::string>{"-D", longDest, Path("victim-real")}}) {
        Outcome o = Run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "Tollbinder: a path is too long to be kept whole\nVarnlode MacBinary: -37\n");
    }
    EXPECT_EQ(ReadWholeFile(Path("vic")), "keep me");
    EXPECT_EQ(ReadWholeFile(Path("victim-real")), "");
}

TEST_F(TollbinderTest, EncodedLayout) {
    std::string ten = Make("ten", "0123456789");
    std::string out = Make("ten.bin", "");
    // Arguments after the third are ignored.
    Outcome o = Run({"-U", ten, out, "extra"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string bin = ReadWholeFile(out);
    // 128 bytes of header, then 10 data bytes padded to the next multiple of 128.
    ASSERT_EQ(bin.size(), 256u);
    EXPECT_EQ(bin[1], 3);
    EXPECT_EQ(bin.substr(2, 3), "ten");
    EXPECT_EQ(BE32(bin, 83), 10u);
    EXPECT_EQ(BE32(bin, 87), 0u);
    EXPECT_EQ(UInt8(bin[122]), 129);
    EXPECT_EQ(UInt8(bin[123]), 129);
    EXPECT_EQ(bin.substr(128, 10), "0123456789");
    EXPECT_EQ(bin.substr(138), std::string(118, '\0'));

    std::string both = Make("both", std::string(300, 'd'));
    WriteResourceFork(both, "rrrrr");
    out = Make("both.bin", "");
    ASSERT_EQ(Run({"-U", both, out}).status, 0);
    bin = ReadWholeFile(out);
    // 300 data bytes round up to 384 and 5 resource bytes to 128, so the resource fork starts at
    // 512.
    ASSERT_EQ(bin.size(), 128u + 384 + 128);
    EXPECT_EQ(bin.substr(128 + 384, 5), "rrrrr");
    EXPECT_EQ(bin.substr(128 + 384 + 5), std::string(123, '\0'));
}

TEST_F(TollbinderTest, EncodeThenDecodeRestoresForksAndFinderInformation) {
    // Forks larger than the transfer buffer, not multiples of 128.
    std::string data(300001, '\0'), resource(131073, '\0');
    // The shift term moves the pattern by one every 512 bytes, so it repeats only after 131072
    // bytes; without it every 256-byte block would be alike and a misplaced block could go unseen.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + (i >> 9));
    for (size_t i = 0; i < resource.size(); ++i)
        resource[i] = char(i * 7 + 3);
    std::string source = Make("Report 2024.txt", data);
    WriteResourceFork(source, resource);
    // Together 0x5520, with bits in both the high and the low byte, which MacBinary II keeps at
    // separate places in the header. Decoding is expected to leave 0x0420.
    const UInt16 flags = 0x4000 | 0x1000 | 0x0100 | 0x0400 | 0x0020;
    SetInfo(source, 'TEXT', 'ttxt', flags, 0x40, 1000000000, 1200000000);

    std::string bin = Make("encoded.bin", "");
    Outcome o = Run({"-U", source, bin});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string encoded = ReadWholeFile(bin);
    EXPECT_EQ(encoded.substr(2, 15), "Report 2024.txt");
    EXPECT_EQ(encoded.substr(65, 8), "TEXTttxt");
    // Header dates count from the Mac epoch as unsigned 32-bit numbers, so the Unix times are
    // shifted before they are compared.
    EXPECT_EQ(BE32(encoded, 91), UInt32(1000000000 + kMacEpochFromUnix));
    EXPECT_EQ(BE32(encoded, 95), UInt32(1200000000 + kMacEpochFromUnix));
    EXPECT_EQ(UInt8(encoded[122]), 129); // always MacBinary II

    std::string dest = Make("decoded", "");
    o = Run({"-D", bin, dest});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadWholeFile(dest), data);
    EXPECT_EQ(ReadResourceFork(dest), resource);
    FSCatalogInfo info = Info(dest);
    FInfo f;
    FXInfo x;
    std::memcpy(&f, info.finderInfo, sizeof f);
    std::memcpy(&x, info.extFinderInfo, sizeof x);
    EXPECT_EQ(f.fdType, OSType('TEXT'));
    EXPECT_EQ(f.fdCreator, OSType('ttxt'));
    EXPECT_EQ(f.fdFlags, 0x0400 | 0x0020); // invisible, name-locked, inited dropped
    // The extended flags were set to 0x40 on the source and are expected not to survive the round
    // trip.
    EXPECT_EQ(x.fdXFlags, 0);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(info.createDate), 1000000000);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(info.contentModDate), 1200000000);
}

TEST_F(TollbinderTest, DecodingSkipsASecondaryHeader) {
    // A MacBinary II file as other encoders may write it: a 20-byte
    // secondary header, padded to 128, between the header and the data fork.
    const std::string data(200, 'D'), resource(50, 'R');
    Macbinarydata mb;
    Initmacbinarydata(mb);
    mb.name.Assign("with secondary");
    mb.fileType = 'TEXT';
    mb.fileCreator = 'ttxt';
    mb.dataForkLength = UInt32(data.size());
    mb.resourceForkLength = UInt32(resource.size());
    Updatemacbinarydatainformation(mb);
    UInt8 header[kMacBinaryHeaderSize];
    Packmacbinarydata(mb, header);
    // Bytes 120 and 121 hold the secondary header's length, high byte first. They are patched
    // after packing, so the checksum must be computed again afterwards, or it would not match the
    // header.
    header[120] = 0;
    header[121] = 20;
    const UInt16 crc = Calccrcformacbinaryheader(header);
    header[124] = UInt8(crc >> 8);
    header[125] = UInt8(crc);
    std::string stream(reinterpret_cast<const char*>(header), sizeof header);
    // 20 + 108 makes one block of 128. Were it not skipped, the decoded data would begin with 'S'
    // instead of 'D'.
    stream += std::string(20, 'S') + std::string(108, '\0');
    // 200 + 56 fills two blocks and 50 + 78 fills one.
    stream += data + std::string(56, '\0') + resource + std::string(78, '\0');

    std::string bin = Make("secondary.bin", stream);
    std::string dest = Make("decoded", "");
    Outcome o = Run({"-D", bin, dest});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadWholeFile(dest), data);
    EXPECT_EQ(ReadResourceFork(dest), resource);
    FInfo f;
    std::memcpy(&f, Info(dest).finderInfo, sizeof f);
    EXPECT_EQ(f.fdType, OSType('TEXT'));
}

TEST_F(TollbinderTest, DecodingIntoALongerFileLeavesNoStaleTail) {
    std::string source = Make("small", "new data");
    WriteResourceFork(source, "new rsrc");
    std::string bin = Make("small.bin", std::string(5000, 'S')); // longer than the stream
    ASSERT_EQ(Run({"-U", source, bin}).status, 0);
    EXPECT_EQ(ReadWholeFile(bin).size(), 128u + 128 + 128);

    // Both forks start longer than what is decoded into them, with letters that would show up in
    // any remainder.
    std::string dest = Make("dest", std::string(10000, 'O'));
    WriteResourceFork(dest, std::string(9000, 'R'));
    ASSERT_EQ(Run({"-D", bin, dest}).status, 0);
    EXPECT_EQ(ReadWholeFile(dest), "new data");
    EXPECT_EQ(ReadResourceFork(dest), "new rsrc");

    // Empty forks in the stream empty the destination's forks.
    std::string nothing = Make("nothing", "");
    std::string nothingBin = Make("nothing.bin", "");
    ASSERT_EQ(Run({"-U", nothing, nothingBin}).status, 0);
    ASSERT_EQ(Run({"-D", nothingBin, dest}).status, 0);
    EXPECT_EQ(ReadWholeFile(dest), "");
    EXPECT_EQ(ReadResourceFork(dest), "");
}

TEST_F(TollbinderTest, ForkOf4GBOrMoreIsRefusedBeforeAnythingIsWritten) {
    std::string big = Make("big", "");
    // One byte past 4 GB: cut to 32 bits, the length would read as 1, and the file would pass for
    // a tiny one.
    ASSERT_EQ(truncate(big.c_str(), off_t(0x100000000ll) + 1), 0); // sparse
    std::string out = Make("big.bin", "");
    Outcome o = Run({"-U", big, out});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Varnlode MacBinary: -900030\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The output was made empty, so a size of 0 shows that not even a header was written.
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(TollbinderTest, LongUTF8NameIsShortenedBetweenCharacters) {
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "\xC3\xA9"; // 240 bytes; the sidecar name still fits
    std::string source = Make(name, "x");
    std::string bin = Make("long.bin", "");
    Outcome o = Run({"-U", source, bin});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string header = ReadWholeFile(bin).substr(0, 128);
    std::string e15, e16;
    for (int i = 0; i < 15; ++i)
        e15 += "\xC3\xA9";
    e16 = e15 + "\xC3\xA9";
    // 15 characters, the marker and 16 characters: 30 + 1 + 32 = 63 bytes. An even split of 31
    // bytes a side would cut a two-byte character.
    ASSERT_EQ(UInt8(header[1]), 63);
    EXPECT_EQ(header.substr(2, 63), e15 + "-" + e16);

    std::string dest = Make("dest", "");
    o = Run({"-D", bin, dest});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadWholeFile(dest), "x");
}

TEST_F(TollbinderTest, NameThatFillsTheWholeFileNameIsNotLost) {
    // 255 bytes: too long for a 255-byte string with its terminating zero.
    std::string name;
    for (int i = 0; i < 85; ++i)
        name += "\xE2\x82\xAC"; // the euro sign, three bytes
    std::string source = Make(name, "payload");
    std::string bin = Make("n.bin", "");
    Outcome o = Run({"-U", source, bin});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string header = ReadWholeFile(bin).substr(0, 128);
    // Ten whole characters on each side of the marker: 61 bytes.
    std::string euros10;
    for (int i = 0; i < 10; ++i)
        euros10 += "\xE2\x82\xAC";
    // 30 + 1 + 30; the two bytes left below 63 can't hold another three-byte character.
    ASSERT_EQ(UInt8(header[1]), 61);
    EXPECT_EQ(header.substr(2, 61), euros10 + "-" + euros10);
    std::string dest = Make("dest", "");
    o = Run({"-D", bin, dest});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadWholeFile(dest), "payload");
}

TEST_F(TollbinderTest, FailedMetadataWriteIsReported) {
    std::string source = Make("typed", "d");
    // Gives the file a type and creator, so that decoding has Finder information to store.
    SetInfo(source, 'TEXT', 'ttxt', 0, 0, 1000000000, 1200000000);
    std::string bin = Make("typed.bin", "");
    ASSERT_EQ(Run({"-U", source, bin}).status, 0);
    // No sidecar can carry the type of a file with a 254-byte name.
    std::string dest = Make(std::string(254, 'd'), "");
    Outcome o = Run({"-D", bin, dest});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Varnlode MacBinary: " + std::to_string(errFSNameTooLong) + "\n");
    // The data fork is in place although the run reports failure, so status 1 does not mean the
    // destination is unchanged.
    EXPECT_EQ(ReadWholeFile(dest), "d");
}

} // namespace
