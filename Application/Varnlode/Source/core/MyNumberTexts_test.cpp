/*
 * Checks number texts and parsers through tables of inputs and expected results, most of them at a
 * limit or one step past it. The plain tests need no setup, while those of the texts built from
 * string tables use a fixture that loads the tables first. Parser results start from a value no
 * case expects, so an output left unwritten shows up.
 */
#include "core/MyNumberTexts.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Loads the string tables anew for each test that uses it and disposes of them afterwards. A
// failed ASSERT in SetUp keeps the test body from running against missing tables.
class SizeTexts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("MyStrNums")), noErr);
    }
    void TearDown() override { DisposeStringTables(); }
};

// Takes over the caller's reference and releases it after copying the text, so the result of
// FormatByteSize can be passed in directly.
std::string Text(CFStringRef cf) {
    std::string s = PascalStringFromCFString(cf).Str();
    SafeCFRelease(cf);
    return s;
}

} // namespace

TEST(NumberTexts, DigitTextsKeepTheirWidthRules) {
    EXPECT_EQ(UInt64ToString(0), "0");
    EXPECT_EQ(UInt64ToString(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(UInt64ToPaddedString(7, 3), "007");
    EXPECT_EQ(UInt64ToPaddedString(12345, 3), "12345");
    // A width beyond the capacity is cut to 31 instead of failing.
    EXPECT_EQ(UInt64ToPaddedString(1, 40).length, 31);
    EXPECT_EQ(TwoDigitString(5), "05");
    EXPECT_EQ(UInt64ToHexString(0x1234, 2), "34");
    EXPECT_EQ(UInt64ToHexString(0x1234, 6), "001234");
    EXPECT_EQ(UInt64ToHexString(0x1234, 0), "4");
    // The 40 digits asked for become 31: sixteen for the value and fifteen zeros before them.
    EXPECT_EQ(UInt64ToHexString(UINT64_MAX, 40), std::string(15, '0') + std::string(16, 'F'));
    EXPECT_EQ(UInt64ToHex8(0xDEADBEEFCAFEull), "BEEFCAFE");
    EXPECT_EQ(ByteToHex(10), "0A");
    EXPECT_EQ(ByteToHex(0x1FF), "FF");
    EXPECT_EQ(UInt64ToOctalString(8, 4), "0010");
    // 493 is 7 * 64 + 5 * 8 + 5. The next line sets a bit above the nine that count, and it must
    // not show.
    EXPECT_EQ(ThreeOctalDigits(493), "755");
    EXPECT_EQ(ThreeOctalDigits(01644), "644");
    EXPECT_EQ(AlphanumericDigitValue('z'), 35);
    EXPECT_EQ(AlphanumericDigitValue('A'), 10);
    EXPECT_EQ(AlphanumericDigitValue('@'), -1);
    EXPECT_EQ(IntegerToRoman(1994), "MCMXCIV");
    EXPECT_EQ(IntegerToRoman(3999), "MMMCMXCIX");
    EXPECT_EQ(IntegerToRoman(0), "");
    EXPECT_EQ(IntegerToRoman(-4), "");
    EXPECT_EQ(BooleanToString(true), "True");
}

TEST(NumberTexts, SignedDecimalParsingRefusesOverflowAndStrayBytes) {
    // The pairs around 2^63 differ only in their last digit, so they test the limit itself, while
    // the text of twenty nines runs far past it. A plus sign, a tab and an inner blank are refused
    // like any other stray byte.
    const struct {
        const char* text;
        bool ok;
        SInt64 value;
    } cases[] = {
        {" -42\r\n", true, -42},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"42x", false, 0},
        {"+42", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"\t42", false, 0},
        {"4 2", false, 0},
    };
    for (const auto& c : cases) {
        // 123 is no expected value, so a refused text must really have set the result to 0.
        SInt64 v = 123;
        EXPECT_EQ(TryStringToInt64(String255(c.text), v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(StringToInt64(String255(c.text)), c.value) << c.text;
    }
}

TEST(NumberTexts, BaseParsingCoversTheWholeUnsignedRange) {
    // The two long decimal texts stand on either side of 2^64, and the hexadecimal one with
    // seventeen digits is 2^64 itself. Bases 1 and 37 are refused although "0" would be a valid
    // digit.
    const struct {
        SInt32 base;
        const char* text;
        bool ok;
        UInt64 value;
    } cases[] = {
        {8, "755", true, 493},
        {8, "8", false, 0},
        {10, "1:2", false, 0},
        {16, "ff", true, 255},
        {16, "FF", true, 255},
        {16, "fg", false, 0},
        {16, " FFFFFFFFFFFFFFFF\n", true, UINT64_MAX},
        {16, "10000000000000000", false, 0},
        {10, "18446744073709551615", true, UINT64_MAX},
        {10, "18446744073709551616", false, 0},
        {10, "-1", false, 0},
        {36, "Zz", true, 35 * 36 + 35},
        {2, "102", false, 0},
        {1, "0", false, 0},
        {37, "0", false, 0},
    };
    for (const auto& c : cases) {
        UInt64 v = 123;
        EXPECT_EQ(TryBaseToInt64(c.base, String255(c.text), v), c.ok) << c.base << " " << c.text;
        EXPECT_EQ(v, c.value) << c.base << " " << c.text;
    }
    EXPECT_EQ(HexToInt64(String255("fg")), 0u);
    EXPECT_EQ(OctalToInt64(String255("17")), 15u);
    // The start position counts from 1, so 3 is the "1" of the text.
    EXPECT_EQ(SubstringToInt64(String255("ab123cd"), 3, 3), 123u);
}

TEST(NumberTexts, ByteSizeOfTheTransfersWindow) {
    // 1048575999 is one byte short of 1000 MB and still uses the whole-megabyte format, where
    // rounding turns it into "1000 MB". The expected texts assume that the main bundle does not
    // translate the formats.
    const struct {
        SInt64 n;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},          {-5, "0 bytes"},          {1, "1 byte"},
        {99, "99 bytes"},        {100, "0.1 KB"},          {1536, "1.5 KB"},
        {102400, "100 KB"},      {1048576, "1.0 MB"},      {1048575999, "1000 MB"},
        {1073741824, "1.00 GB"}, {107374182400, "100 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(FormatByteSize(c.n)), c.text) << c.n;
}

TEST_F(SizeTexts, SizeTextTruncatesOneDecimalAndCountsStartedKilobytes) {
    // The 1.9 TB row depends on the 1023 bytes added before dividing: 2^40 * 19 / 10 is cut to
    // just under 1.9 units, and without the addition the truncated digit would be 8. The last row
    // shows that the largest SInt64 does not overflow.
    const struct {
        SInt64 n;
        const char* text;
    } cases[] = {
        {0, "--"},
        {-1, "--"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1572864, "1.5 MB"},
        {2097152, "2 MB"},
        {150 * 1048576LL, "150 MB"},
        {(1LL << 30) * 3 / 2, "1.5 GB"},
        {(1LL << 40) * 19 / 10, "1.9 TB"},
        {INT64_MAX, "8388608 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSizeText(c.n), c.text) << c.n;
}

TEST_F(SizeTexts, SplitByteSizeGivesPartsWithPrecisionByMagnitude) {
    // The sizes 10240, 102912 and 1024000 fall into the ranges with two, one and no fraction
    // digits. 5 * 2^20 in units of 1024 bytes is divided once more to 5120 and so reads as
    // gigabytes.
    const struct {
        UInt64 size;
        SInt32 unit;
        const char *number, *separator, *fraction, *unitText;
    } cases[] = {
        {500, 0, "500", "", "", "bytes"},       {1536, 0, "1", ".", "500", "KB"},
        {10240, 0, "10", ".", "00", "KB"},      {102400 + 512, 0, "100", ".", "5", "KB"},
        {1024000, 0, "1000", "", "", "KB"},     {3, 1, "3", ".", "000", "KB"},
        {0, 1, "0", "", "", "bytes"},           {UInt64(5) << 20, 1, "5", ".", "000", "GB"},
        {UINT64_MAX, 0, "15", ".", "99", "EB"},
    };
    for (const auto& c : cases) {
        // Fresh strings for each case, so a separator or fraction left from the row before cannot
        // hide a part that was not set.
        String31 number, separator, fraction, unit;
        SplitByteSize(c.size, c.unit, number, separator, fraction, unit);
        EXPECT_EQ(number, c.number) << c.size;
        EXPECT_EQ(separator, c.separator) << c.size;
        EXPECT_EQ(fraction, c.fraction) << c.size;
        EXPECT_EQ(unit, c.unitText) << c.size;
    }
}
