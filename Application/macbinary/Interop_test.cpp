// Our MacBinary against independent MacBinary tools: the macutils stream
// tools and the hfsutils HFS volume tools, run as child processes both ways.
#include "CarbonCore/FileManager.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The parts of a Mac file that have to survive a round trip; ExpectSame compares all four.
struct Item {
    std::string data;
    std::string resource;
    OSType type;
    OSType creator;
};

using vltest::BuildProgramPath;
using vltest::ReadWholeFile;
using vltest::ReadWholeFork;
using vltest::RefOf;
using vltest::WriteWholeFork;

class InteropTest : public vltest::TempFolderTest {
protected:
    InteropTest() : TempFolderTest("interop") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        // hfsutils keep the current volume in $HOME/.hcwd.
        home_ = dir_ + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
        // The step of 13 is odd, so the data runs through all 256 byte values before it repeats:
        // 1, 14, 27 and, at index 20, 261 - 256 = 5. The resource bytes count down from 255
        // instead, so swapped forks would show. Neither length is a multiple of 128, the MacBinary
        // block: 1000 is padded to 1024 and 300 to 384, and the padding must not come back as
        // content.
        sample_.data = std::string(1000, '\0');
        for (size_t i = 0; i < sample_.data.size(); ++i)
            sample_.data[i] = char(i * 13 + 1);
        sample_.resource = std::string(300, '\0');
        for (size_t i = 0; i < sample_.resource.size(); ++i)
            sample_.resource[i] = char(255 - i);
        sample_.type = 'APPL';
        sample_.creator = 'Varn';
    }

    // Runs a program found on PATH in `cwd`, with standard input and output
    // redirected to files when given; the exit status, or -1.
    int Run(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& in = "",
            const std::string& out = "") {
        pid_t pid = fork();
        if (pid == 0) {
            // Set in the child only, so the test's own environment stays as it is, while all
            // hfsutils commands of one test share the same current volume.
            setenv("HOME", home_.c_str(), 1);
            // _exit leaves without running the exit handlers or flushing the output buffers copied
            // from the parent. 126 stands for a folder that cannot be entered, 127 below for a
            // program that cannot be run.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            // Opened after the chdir, so a relative path would count from `cwd`. Without a file
            // the program reads an immediate end of input; standard error is not redirected, so
            // its messages stay visible.
            int inFd = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
            int outFd = out.empty() ? open("/dev/null", O_WRONLY)
                                    : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(inFd, 0);
            dup2(outFd, 1);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit status and gives -1, which no normal exit can.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Path(const std::string& name) { return dir_ + "/" + name; }

    // A local file with both forks and a type and creator.
    std::string MakeItem(const std::string& name, const Item& item) {
        std::string path = Make(name, item.data);
        FSRef ref = RefOf(path);
        WriteWholeFork(ref, true, item.resource);
        FSCatalogInfo info{};
        FInfo f{item.type, item.creator, 0, {0, 0}, 0};
        // finderInfo is a plain byte array in the catalog record, so the FInfo is copied over it
        // byte for byte; ReadItem does the reverse.
        std::memcpy(info.finderInfo, &f, sizeof f);
        EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
        return path;
    }

    // What a local file holds, read through the File Manager.
    static Item ReadItem(const std::string& path) {
        FSRef ref = RefOf(path);
        Item item{ReadWholeFile(path), ReadWholeFork(ref, true), 0, 0};
        FSCatalogInfo info{};
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr), noErr);
        FInfo f;
        std::memcpy(&f, info.finderInfo, sizeof f);
        item.type = f.fdType;
        item.creator = f.fdCreator;
        return item;
    }

    // Compares the forks inside EXPECT_TRUE so that a failure prints their size and not the binary
    // content.
    static void ExpectSame(const Item& got, const Item& want) {
        EXPECT_TRUE(got.data == want.data) << "data fork differs (" << got.data.size() << " bytes)";
        EXPECT_TRUE(got.resource == want.resource)
            << "resource fork differs (" << got.resource.size() << " bytes)";
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.creator, want.creator);
    }

    // Tollbinder runs as a separate program, with -U to encode and -D to decode. The destination
    // already exists as an empty file when it starts.
    std::string Encode(const std::string& source) {
        std::string bin = Make("encoded.bin", "");
        EXPECT_EQ(Run({BuildProgramPath("Tollbinder"), "-U", source, bin}), 0);
        return bin;
    }
    Item Decode(const std::string& bin) {
        std::string dest = Make("decoded", "");
        EXPECT_EQ(Run({BuildProgramPath("Tollbinder"), "-D", bin, dest}), 0);
        return ReadItem(dest);
    }

    std::string home_;
    Item sample_;
};

// Reads a big-endian code: "APPL" gives 0x4150504C. The casts to UInt8 keep a byte above 127 from
// being sign-extended into the higher bytes. `at` + 3 must lie inside the string.
OSType CodeAt(const std::string& s, size_t at) {
    return (OSType(UInt8(s[at])) << 24) | (OSType(UInt8(s[at + 1])) << 16) | (OSType(UInt8(s[at + 2])) << 8) |
           UInt8(s[at + 3]);
}

TEST_F(InteropTest, MacsaveSplitsWhatWeEncode) {
    std::string bin = Encode(MakeItem("Sample File", sample_));
    std::string out = Path("macsave");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(Run({"macsave", "-3"}, out, bin), 0) << "is macutils installed?";
    // macsave writes the parts under the name with blanks made underscores.
    std::string info = ReadWholeFile(out + "/Sample_File.info");
    ASSERT_EQ(info.size(), 128u);
    // In the header the type takes bytes 65 to 68 and the creator 69 to 72. The fork files must
    // have the exact lengths, so this also checks the lengths our encoder wrote.
    Item item{ReadWholeFile(out + "/Sample_File.data"), ReadWholeFile(out + "/Sample_File.rsrc"),
              CodeAt(info, 65), CodeAt(info, 69)};
    ExpectSame(item, sample_);
}

TEST_F(InteropTest, WeDecodeWhatMacstreamBuilds) {
    // The .info file is a MacBinary header as macstream expects it; it has no
    // CRC, so this is also the MacBinary I path of our decoder.
    std::string header(128, '\0');
    // The length byte of the name that follows: "stream" has six letters.
    header[1] = 6;
    header.replace(2, 6, "stream");
    header.replace(65, 8, "TEXTttxt");
    // Writes big-endian, highest byte first: 1000 is 0x3E8, so bytes 83 to 86 become 00 00 03 E8.
    auto put32 = [&header](size_t at, UInt32 v) {
        for (int i = 0; i < 4; ++i)
            header[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    put32(83, UInt32(sample_.data.size()));
    put32(87, UInt32(sample_.resource.size()));
    std::string folder = Path("parts");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // files are complete before macstream reads them.
    std::ofstream(folder + "/stream.info", std::ios::binary) << header;
    std::ofstream(folder + "/stream.data", std::ios::binary) << sample_.data;
    std::ofstream(folder + "/stream.rsrc", std::ios::binary) << sample_.resource;
    std::string bin = Path("stream.bin");
    ASSERT_EQ(Run({"macstream", "stream.info"}, folder, "", bin), 0) << "is macutils installed?";

    // The forks went in unchanged, but the header above names another type and creator than the
    // sample's.
    Item want = sample_;
    want.type = 'TEXT';
    want.creator = 'ttxt';
    ExpectSame(Decode(bin), want);
}

TEST_F(InteropTest, HfsutilsReadAndWriteTheSameFiles) {
    std::string volume = Path("volume.hfs");
    // Grows the empty file to 1600 * 1024 = 1,638,400 bytes, the room hformat has for the volume.
    ASSERT_EQ(truncate(Make("volume.hfs", "").c_str(), 1600 * 1024), 0);
    ASSERT_EQ(Run({"hformat", "-l", "Interop", volume}), 0) << "is hfsutils installed?";
    // hmount records the current volume, so the commands after it name only a path in it; the
    // leading colon marks that path as one on the volume.
    ASSERT_EQ(Run({"hmount", volume}), 0);

    // Ours into the volume: hcopy decodes our MacBinary II.
    std::string bin = Encode(MakeItem("Sample", sample_));
    ASSERT_EQ(Run({"hcopy", "-m", bin, ":Sample"}), 0);
    std::string raw = Path("raw.data");
    // The raw copy carries only the data fork, so the type and creator are checked through the
    // listing.
    ASSERT_EQ(Run({"hcopy", "-r", ":Sample", raw}), 0);
    EXPECT_TRUE(ReadWholeFile(raw) == sample_.data);
    std::string listing = Path("listing");
    ASSERT_EQ(Run({"hls", "-l"}, "", "", listing), 0);
    EXPECT_NE(ReadWholeFile(listing).find("APPL/Varn"), std::string::npos) << ReadWholeFile(listing);

    // Theirs out of the volume, with their own header and CRC, decodes here.
    std::string theirs = Path("theirs.bin");
    ASSERT_EQ(Run({"hcopy", "-m", ":Sample", theirs}), 0);
    Item back = Decode(theirs);
    ExpectSame(back, sample_);
    EXPECT_EQ(Run({"humount"}), 0);
}

} // namespace
