/*
 * Checks the string conversions, number text, casts and validity checks, then the exact assertion
 * lines. Tests of printed text capture standard output around the calls and compare it whole, so
 * an extra or missing line fails too.
 */
#include "macbinary/Myassertions.h"
#include "macbinary/Mytypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(Mytypes, LengthByteStringsAreCutToTheirCapacity) {
    SafeStr<100> hundred(std::string(100, 'x'));
    Str63 s63;
    Stringtostr63(hundred, s63);
    EXPECT_EQ(s63[0], 63);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s63 + 1), 63), std::string(63, 'x'));
    Str31 s31;
    Stringtostr31(hundred, s31);
    EXPECT_EQ(s31[0], 31);
    Str255 s255;
    Stringtostr255(String2048(std::string(300, 'y')), s255);
    EXPECT_EQ(s255[0], 255);

    // A length byte beyond the receiving capacity.
    Str31 forty;
    // The length byte claims 40 while the array has room for 31 characters, so the conversion must
    // stop at 31.
    forty[0] = 40;
    std::memset(forty + 1, 'z', 31);
    String31 back = Str31tostring(forty);
    EXPECT_EQ(back.length, 31);
    Str63 abc = {3, 'a', 'b', 'c'};
    EXPECT_EQ(Str63tostring(abc), "abc");
    Str255 empty = {0};
    EXPECT_TRUE(Str255tostring(empty).Empty());
}

TEST(Mytypes, NumbersAsDecimalText) {
    // Covers zero, both signs and both ends of the range; INT64_MIN takes its own branch in
    // Numtostr.
    const std::pair<SInt64, const char*> cases[] = {
        {0, "0"},
        {-1, "-1"},
        {7, "7"},
        {1234567890123, "1234567890123"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (auto [n, text] : cases)
        EXPECT_EQ(Numtostr(n), text) << n;
}

TEST(Mytypes, LengthsAndStringsAreChecked) {
    EXPECT_TRUE(Validstringlength(0));
    EXPECT_TRUE(Validstringlength(5004));
    EXPECT_FALSE(Validstringlength(5005));
    EXPECT_FALSE(Validstringlength(-1));

    EXPECT_TRUE(Validstring(String31("abc")));
    // SafeStr<0> would need an array of no elements, so a local type reaches the protected
    // constructor to get capacity 0.
    struct ZeroCapacity : SafeString {
        ZeroCapacity() : SafeString(0) {}
    } zero;
    SafeStr<10> tooLong;
    // Set directly, because Assign and Safesetlength would cut 11 to 10.
    tooLong.length = 11;
    SafeStr<5005> tooBig;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Validstring(zero));
    EXPECT_FALSE(Validstring(tooLong));
    EXPECT_FALSE(Validstring(tooBig));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid string 0 0 5004\nInvalid string 11 10 5004\nInvalid string 0 5005 5004\n");

    SafeStr<10> s("abc");
    // The buffer still starts with "abc" after this call, which is why cutting to 2 afterwards
    // gives "ab".
    Safesetlength(s, 50);
    EXPECT_EQ(s.length, 10);
    Safesetlength(s, 2);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(Ptrtosafestringchars(s), s.Chars());
}

TEST(Mytypes, CastsKeepTheBits) {
    EXPECT_EQ(Safecaststouint32(-1), 0xFFFFFFFFu);
    EXPECT_EQ(Safecastutosints2(0x80000000u), INT32_MIN);
    // Starting from 7, neither 0 nor 1, shows that both calls really store a value.
    UInt32 flag = 7;
    Setbooleanuint32(flag, false);
    EXPECT_EQ(flag, 0u);
    Setbooleanuint32(flag, true);
    EXPECT_EQ(flag, 1u);
    // The low byte of 0x100 is zero, so a conversion that merely narrowed the value to a byte
    // would give false.
    EXPECT_TRUE(Uint32toboolean(0x100));
    EXPECT_EQ(Booleantouint32(true), 1u);
    struct {
        long location, length;
    } range{};
    Cfsetrange(range, 3, 9);
    EXPECT_EQ(range.location, 3);
    EXPECT_EQ(range.length, 9);
}

TEST(Myassertions, LinesNameTheProgramAndThePlace) {
    Initassertionscode("Tollbinder", "1.0");
    testing::internal::CaptureStdout();
    // These first two checks hold and must print nothing; the expected text starts with the
    // failure at 208.
    Assertcode(true, "MyMacBinary", 1);
    Assertnoerrcode(noErr, "MyMacBinary", 2);
    Assertcode(false, "MyMacBinary", 208);
    Assertnoerrcode(-43, "MyConvFileSystemUtils", 12);
    Debugstring("plain line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Assert: Tollbinder 1.0 - MyMacBinary:208\n"
              "Assert: Error=-43 Tollbinder 1.0 - MyConvFileSystemUtils:12\n"
              "plain line\n");

    // The name and version are globals, so this cut name stays in place for whatever runs later in
    // the same process.
    Initassertionscode(std::string(300, 'n'), "2");
    EXPECT_EQ(Gappname.length, 255);
}

} // namespace
