#include "macbinary/MyByteOrder.h"
#include "macbinary/Myassertions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MyByteOrder, AccessorsReadAndWriteBigEndianAtAnyOffset) {
    const UInt8 bytes[] = {0x00, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(Getnetworksint16(bytes, 1), -2);
    EXPECT_EQ(Getnetworkuint16(bytes, 1), 65534);
    EXPECT_EQ(Getnetworkuint32(bytes, 3), 0x01020304u);
    EXPECT_EQ(Getnetworksint32(bytes, 1), SInt32(0xFFFE0102));
    EXPECT_EQ(Getnetworkuint64(bytes, 3), 0x0102030405060708ull);
    EXPECT_EQ(Getnetworksint64(bytes, 1), SInt64(0xFFFE010203040506ull));

    UInt8 out[11] = {};
    Setnetworkuint32(out, 1, 'mBIN');
    EXPECT_EQ(std::memcmp(out + 1, "mBIN", 4), 0);
    Setnetworksint16(out, 5, -2);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[6], 0xFE);
    Setnetworksint64(out, 3, -1);
    EXPECT_EQ(Getnetworksint64(out, 3), -1);
    Setnetworkuint64(out, 2, 0x1122334455667788ull);
    EXPECT_EQ(out[2], 0x11);
    EXPECT_EQ(out[9], 0x88);
    Setnetworksint32(out, 0, -5);
    EXPECT_EQ(Getnetworksint32(out, 0), -5);
    Setnetworkuint16(out, 0, 0xABCD);
    EXPECT_EQ(out[0], 0xAB);
}

TEST(MyByteOrder, TemplateConversionSwapsFieldsAndGoesBothWays) {
    UInt32 one = 1;
    Converttofromnetworkbyteorder(&one, 4, "4");
    const UInt8 expected[] = {0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&one, expected, 4), 0);
    Converttofromnetworkbyteorder(&one, 4, "4");
    EXPECT_EQ(one, 1u);

    UInt8 record[7] = {1, 2, 3, 4, 5, 6, 7};
    Converttofromnetworkbyteorder(record, 7, "2s3;2");
    const UInt8 swapped[7] = {2, 1, 3, 4, 5, 7, 6};
    EXPECT_EQ(std::memcmp(record, swapped, 7), 0);

    struct {
        UInt64 a;
        UInt16 b;
        UInt8 c;
        UInt8 d[5];
    } mixed{0x0102030405060708ull, 0x0A0B, 0xCC, {1, 2, 3, 4, 5}};
    static_assert(sizeof mixed == 16);
    Converttofromnetworkbyteorder(&mixed, 16, "8 21s5;");
    EXPECT_EQ(Getnetworkuint64(&mixed, 0), 0x0102030405060708ull);
    EXPECT_EQ(Getnetworkuint16(&mixed, 8), 0x0A0B);
    EXPECT_EQ(mixed.c, 0xCC);
}

TEST(MyByteOrder, BlanksChangeNothing) {
    std::vector<UInt8> a(48), b(48);
    for (size_t i = 0; i < 48; ++i)
        a[i] = b[i] = UInt8(i * 5 + 1);
    testing::internal::CaptureStdout();
    Converttofromnetworkbyteorder(a.data(), 48, "4444 442222 22221124");
    Converttofromnetworkbyteorder(b.data(), 48, "444444222222221124");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 16);
    EXPECT_EQ(a[3], 1);
}

TEST(MyByteOrder, MismatchedTemplatesAreReportedAndConvertWhatFits) {
    Initassertionscode("Test", "1");
    struct Case {
        const char* templ;
        UInt32 length;
        std::vector<UInt8> after;
        int assertLines;
    };
    const Case cases[] = {
        // Describes fewer bytes than the record.
        {"2", 4, {2, 1, 3, 4}, 1},
        // A field that does not fit stops the conversion.
        {"24", 4, {2, 1, 3, 4}, 1},
        // Missing ';' and an unknown character are reported and skipped.
        {"s2x2", 4, {1, 2, 4, 3}, 2},
        // An empty count is a block of 0 bytes.
        {"s;4", 4, {4, 3, 2, 1}, 0},
        // The offset beyond the length before an element.
        {"s6;1", 4, {1, 2, 3, 4}, 2},
    };
    for (const auto& c : cases) {
        std::vector<UInt8> record = {1, 2, 3, 4};
        testing::internal::CaptureStdout();
        Converttofromnetworkbyteorder(record.data(), c.length, c.templ);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(record, c.after) << c.templ;
        int lines = 0;
        for (size_t at = 0; (at = out.find("Assert: Test 1 - MyByteOrder:", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, c.assertLines) << c.templ << "\n" << out;
    }
}

} // namespace
