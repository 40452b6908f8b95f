#include "macbinary/MyMacBinary.h"
#include "macbinary/Myassertions.h"
#include "macbinary/Mycalccrc.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

TEST(Mycalccrc, CheckValues) {
    UInt16 crc = 0;
    Calcmbcrcblock("123456789", 9, crc);
    EXPECT_EQ(crc, 0x31C3);
    // Continuing from a value gives the same as one pass.
    UInt16 split = 0;
    Calcmbcrcblock("1234", 4, split);
    Calcmbcrcblock("56789", 5, split);
    EXPECT_EQ(split, 0x31C3);
    EXPECT_EQ(Gcrctable[1], 0x1021);

    const struct {
        const char* text;
        bool caseSensitive;
        UInt16 expected;
    } hashes[] = {{"abc", false, 0x3994}, {"ABC", false, 0x3994}, {"abc", true, 0x9DD6}, {"", false, 0}};
    for (const auto& h : hashes) {
        UInt16 value = 0xFFFF;
        Calchashcrc(h.text, UInt32(std::strlen(h.text)), h.caseSensitive, value);
        EXPECT_EQ(value, h.expected) << h.text << " " << h.caseSensitive;
    }
}

Macbinarydata SampleRecord() {
    Macbinarydata d;
    Initmacbinarydata(d);
    d.name = std::string_view("Read Me");
    d.fileType = 'TEXT';
    d.fileCreator = 'ttxt';
    d.finderFlags = 0x2103;
    d.iconVertical = -5;
    d.iconHorizontal = 17;
    d.dataForkLength = 300;
    d.resourceForkLength = 5;
    d.creationDate = 0xB0000001;
    d.modificationDate = 0xC0000002;
    Updatemacbinarydatainformation(d);
    return d;
}

void FixCRC(UInt8* h) {
    UInt16 crc = Calccrcformacbinaryheader(h);
    h[124] = UInt8(crc >> 8);
    h[125] = UInt8(crc);
}

TEST(MyMacBinary, DefaultsAndDerivedFields) {
    Macbinarydata d;
    Initmacbinarydata(d);
    EXPECT_EQ(d.name, "Unknown");
    EXPECT_EQ(d.fileType, FourCC("????"));
    EXPECT_EQ(d.creationDate, 1u);
    EXPECT_EQ(d.totalLength, 128u);

    const std::pair<UInt32, UInt32> paddings[] = {{0, 0}, {1, 127}, {127, 1}, {128, 0}, {129, 127}};
    for (auto [length, pad] : paddings) {
        d.dataForkLength = d.resourceForkLength = d.commentLength = length;
        Updatemacbinarydatainformation(d);
        EXPECT_EQ(d.dataPadding, pad) << length;
        EXPECT_EQ(d.resourcePadding, pad) << length;
        EXPECT_EQ(d.commentPadding, pad) << length;
    }
    // Two forks just under 4 GB: the total does not wrap around.
    d.dataForkLength = d.resourceForkLength = 0xFFFFFFFF;
    d.commentLength = 0;
    Updatemacbinarydatainformation(d);
    EXPECT_EQ(d.totalLength, 128ull + 2 * 0x100000000ull);
}

TEST(MyMacBinary, PackedHeaderValidatesAndReadsBack) {
    for (UInt8 extended : {UInt8(0), UInt8(0x40)}) {
        Macbinarydata d = SampleRecord();
        d.extendedFinderFlags = extended;
        Updatemacbinarydatainformation(d);
        UInt8 h[128];
        Packmacbinarydata(d, h);
        EXPECT_EQ(h[122], extended ? 130 : 129);
        EXPECT_EQ(h[123], 129);
        Macbinarydata r;
        ASSERT_TRUE(Validatemacbinaryheader(h, r));
        EXPECT_EQ(r.isVersion3, extended != 0);
        EXPECT_EQ(r.extendedFinderFlags, extended);
        EXPECT_EQ(r.name, "Read Me");
        EXPECT_EQ(r.fileType, OSType('TEXT'));
        EXPECT_EQ(r.fileCreator, OSType('ttxt'));
        EXPECT_EQ(r.finderFlags, 0x2103);
        EXPECT_EQ(r.iconVertical, -5);
        EXPECT_EQ(r.iconHorizontal, 17);
        EXPECT_EQ(r.dataForkLength, 300u);
        EXPECT_EQ(r.resourceForkLength, 5u);
        EXPECT_EQ(r.creationDate, 0xB0000001u);
        EXPECT_EQ(r.modificationDate, 0xC0000002u);
        EXPECT_EQ(r.totalLength, 128u + 384 + 128);
    }
}

TEST(MyMacBinary, HeaderValidationCases) {
    struct Case {
        const char* what;
        std::function<void(UInt8*)> change;
        bool valid;
        UInt16 finderFlags;
        bool version3;
    };
    const Case cases[] = {
        {"as packed", [](UInt8*) {}, true, 0x2103, false},
        {"name changed: MacBinary I by type and creator", [](UInt8* h) { h[3] ^= 1; }, true, 0x2100, false},
        {"type starting with 2, CRC wrong", [](UInt8* h) { h[65] = 2; }, false, 0, false},
        {"type starting with 2, CRC right",
         [](UInt8* h) {
             h[65] = 2;
             FixCRC(h);
         },
         true, 0x2103, false},
        {"creator starting with 3, CRC wrong", [](UInt8* h) { h[69] = 3; }, false, 0, false},
        {"creator starting with 0, CRC wrong", [](UInt8* h) { h[69] = 0; }, false, 0, false},
        {"mBIN with a wrong CRC",
         [](UInt8* h) {
             std::memcpy(h + 102, "mBIN", 4);
             h[107] = 0x22;
         },
         true, 0x2103, true},
        {"comment length 200",
         [](UInt8* h) {
             h[100] = 200;
             FixCRC(h);
         },
         true, 0x2103, false},
        {"comment length 201",
         [](UInt8* h) {
             h[100] = 201;
             FixCRC(h);
         },
         false, 0, false},
        {"name length 64",
         [](UInt8* h) {
             h[1] = 64;
             std::memset(h + 2, 'n', 63);
             FixCRC(h);
         },
         false, 0, false},
        {"name length 0",
         [](UInt8* h) {
             h[1] = 0;
             FixCRC(h);
         },
         false, 0, false},
        {"zero byte in the name",
         [](UInt8* h) {
             h[4] = 0;
             FixCRC(h);
         },
         false, 0, false},
        {"byte 0 set",
         [](UInt8* h) {
             h[0] = 1;
             FixCRC(h);
         },
         false, 0, false},
        {"byte 74 set",
         [](UInt8* h) {
             h[74] = 1;
             FixCRC(h);
         },
         false, 0, false},
        {"byte 82 set",
         [](UInt8* h) {
             h[82] = 1;
             FixCRC(h);
         },
         false, 0, false},
    };
    for (const auto& c : cases) {
        UInt8 h[128];
        Packmacbinarydata(SampleRecord(), h);
        c.change(h);
        Macbinarydata r;
        bool valid = Validatemacbinaryheader(h, r);
        EXPECT_EQ(valid, c.valid) << c.what;
        if (valid && c.valid) {
            EXPECT_EQ(r.finderFlags, c.finderFlags) << c.what;
            EXPECT_EQ(r.isVersion3, c.version3) << c.what;
            if (c.version3) {
                EXPECT_EQ(r.extendedFinderFlags, 0x22) << c.what;
            }
        }
    }
}

TEST(MyMacBinary, PackedNamesAreWholeCharactersAndNeverEmpty) {
    Initassertionscode("Test", "1");
    Macbinarydata d = SampleRecord();
    std::string accented;
    for (int i = 0; i < 35; ++i)
        accented += "\xC3\xA9"; // é: 70 bytes
    d.name = std::string_view(accented);
    UInt8 h[128];
    testing::internal::CaptureStdout();
    Packmacbinarydata(d, h);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Assert: Test 1 - MyMacBinary:", 0), 0u);
    EXPECT_EQ(h[1], 62);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 2), 62), accented.substr(0, 62));

    d.name = std::string_view("");
    testing::internal::CaptureStdout();
    Packmacbinarydata(d, h);
    testing::internal::GetCapturedStdout();
    Macbinarydata r;
    ASSERT_TRUE(Validatemacbinaryheader(h, r));
    EXPECT_EQ(r.name, "Unknown");
}

TEST(MyMacBinary, LimitStringLengthKeepsHeadAndTail) {
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += char('A' + i % 26);
    std::string eAcute;
    for (int i = 0; i < 150; ++i)
        eAcute += "\xC3\xA9";
    std::string e15, e16;
    for (int i = 0; i < 15; ++i)
        e15 += "\xC3\xA9";
    e16 = e15 + "\xC3\xA9";

    const struct {
        std::string in;
        SInt32 maximum;
        std::string out;
    } cases[] = {
        {"abcdef", 4, "ab-f"},
        {"ab-cdefgh", 5, "ab-gh"},
        {"short", 10, "short"},
        {"anything", 0, ""},
        {hundred, 63, hundred.substr(0, 31) + "-" + hundred.substr(69)},
        // Two-byte characters: removed whole, the marker between them.
        {eAcute, 63, e15 + "-" + e16},
    };
    for (const auto& c : cases) {
        String2048 s(c.in);
        Limitstringlength(s, c.maximum, '-');
        EXPECT_EQ(s.Str(), c.out) << c.in << " " << c.maximum;
    }

    Initassertionscode("Test", "1");
    String255 s("unchanged");
    testing::internal::CaptureStdout();
    Limitstringlength(s, -1, '-');
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s, "unchanged");
}

TEST(MyMacBinary, DescribesAFileFromItsCatalogInformation) {
    std::string dir = vltest::MakeTempFolder("mb");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/file";
    std::ofstream(file) << std::string(300, 'x');
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr), noErr);

    // A name of 300 bytes keeps its head and tail in whole characters.
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    std::string e15;
    for (int i = 0; i < 15; ++i)
        e15 += "\xC3\xA9";
    Macbinarydata d;
    ASSERT_EQ(Fsxtomacbinarydata(ref, SafeStr<1024>(name), d), noErr);
    EXPECT_EQ(d.name.Str(), e15 + "-" + e15 + "\xC3\xA9");
    EXPECT_EQ(d.dataForkLength, 300u);
    EXPECT_EQ(d.resourceForkLength, 0u);
    EXPECT_EQ(d.totalLength, 128u + 384);
    ASSERT_EQ(Fsxtomacbinarydata(ref, String255(""), d), noErr);
    EXPECT_EQ(d.name, "Unknown");

    // Forks of 4 GB or more have no MacBinary form.
    ASSERT_EQ(truncate(file.c_str(), off_t(0x100000000ll)), 0);
    EXPECT_EQ(Fsxtomacbinarydata(ref, String255("file"), d), -900030);

    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &folder, nullptr), noErr);
    EXPECT_EQ(Fsxtomacbinarydata(folder, String255("folder"), d), fnfErr);
    vltest::RemoveTree(dir);
}

} // namespace
