/*
 * Runs the MD5, Base64 and date-text functions against known answers: the RFC vectors, malformed
 * text, Python's base64 module, and dates in two locales. Byte strings pass through the small
 * helpers at the top, which turn them into hexadecimal, back again, or into Base64, so that plain
 * strings can be compared. Two tests change state that belongs to the whole process (OpenSSL's
 * default properties, ICU's default locale and the default time zone) and set it back at their
 * end, since later tests run in the same process.
 */
#include "core/MyDigests.h"

#include "core/MyCFBasics.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unicode/uloc.h>

#include "CoreFoundation/CFTimeZone.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two lower-case digits for each byte, high half first: 0xD4 gives "d4". The case matters, because
// the digests are compared as text.
std::string Hex(const UInt8* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Takes the digits in pairs, so an odd digit at the end is dropped. std::stoi throws on a pair
// that does not start with a hexadecimal digit.
std::string Unhex(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// The longest input here is 119 random bytes, which encode to (119 + 2) / 3 * 4 = 160 characters,
// far from the capacity cut.
std::string Encoded(const std::string& bytes) {
    String2502 out;
    Base64Encode(String2502(bytes), out);
    return out.Str();
}

} // namespace

// Checks the one-call form on each vector, then the begin, add, end sequence on one of them, so
// both ways in must agree.
TEST(MD5, RFC1321Vectors) {
    const struct {
        std::string text;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        UInt8 digest[kMD5DigestSize];
        ASSERT_EQ(MD5OfBytes(v.text.data(), v.text.size(), digest), noErr);
        EXPECT_EQ(Hex(digest, sizeof digest), v.digest) << v.text;
    }
    // Fed in pieces, the same digest.
    MD5Context context = nullptr;
    ASSERT_EQ(MD5Begin(context), noErr);
    MD5Add(context, "message ", 8);
    // An addition of no bytes must change nothing; MD5Add skips it and never passes the nil
    // pointer on.
    MD5Add(context, nullptr, 0);
    MD5Add(context, "digest", 6);
    UInt8 digest[kMD5DigestSize];
    MD5End(context, digest);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(Hex(digest, sizeof digest), "f96b697d7cb7938d525a2f31aaf161d0");
}

// With the property set, EVP_MD_fetch finds no MD5, so the failure shows in MD5Begin. Between the
// two property calls there are only EXPECT checks, which do not leave the test, so the restriction
// is taken off even when one of them fails.
TEST(MD5, ConfigurationWithoutMD5FailsToBegin) {
    // Only FIPS-approved algorithms, which MD5 is not.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
    // An invalid value that is never followed: it shows that MD5Begin clears the variable before
    // anything can fail.
    MD5Context context = reinterpret_cast<MD5Context>(1);
    EXPECT_EQ(MD5Begin(context), kMD5UnavailableErr);
    EXPECT_EQ(context, nullptr);
    // The 42 is a marker: it must survive the failed call, since the buffer is written by MD5End
    // alone.
    UInt8 digest[kMD5DigestSize] = {42};
    EXPECT_EQ(MD5OfBytes("abc", 3, digest), kMD5UnavailableErr);
    EXPECT_EQ(digest[0], 42);
    ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
    EXPECT_EQ(MD5OfBytes("abc", 3, digest), noErr);
}

TEST(Base64, RFC4648VectorsAndTheCapacityCut) {
    const struct {
        std::string bytes;
        std::string text;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Encoded(v.bytes), v.text);
        // Old contents show that decoding replaces the destination and does not append to it.
        String255 back("stale");
        EXPECT_TRUE(Base64Decode(String255(v.text), back)) << v.text;
        EXPECT_EQ(back, v.bytes);
    }
    // 20 bytes make seven groups of four; the last holds two bytes, so it is three characters and
    // one "=".
    EXPECT_EQ(Encoded(std::string(20, '\x01')).size(), 28u);
    // "abcdef" encodes to the eight characters "YWJjZGVm"; six fit, so the cut falls inside the
    // second group.
    SafeStr<6> small;
    Base64Encode(String255("abcdef"), small);
    EXPECT_EQ(small, "YWJjZG");
}

// A refusal must also take back the groups already decoded: in "YWJj ZGVm" the first group is
// good, the second starts with the blank, and the result is still empty.
TEST(Base64, MalformedTextIsRefusedWhole) {
    const struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"YWJ", true, ""},        // shorter than a group
        {"YWJjZA", true, "abc"},  // characters after the last group are ignored
        {"YW\nj", false, ""},     // a line break inside a group
        {"YWJj ZGVm", false, ""}, // a blank
        {"=WJj", false, ""},      // padding in front
        {"YQ=A", false, ""},      // a character after padding
        {"YQ==YWJj", false, ""},  // a group after a padded one
        {"YWJj\x80\x80\x80\x80", false, ""},
    };
    for (const auto& c : cases) {
        String255 out("stale");
        EXPECT_EQ(bool(Base64Decode(String255(c.text), out)), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Base64, AgreesWithPythonOnRandomBytesBothWays) {
    // The fixed seed gives the same byte strings on each run, so a failure can be repeated.
    std::mt19937 rng(1214);
    std::vector<std::string> mine;
    std::string hexLines;
    for (int i = 0; i < 200; ++i) {
        std::string bytes(size_t(rng() % 120), '\0');
        for (char& c : bytes)
            c = char(rng());
        mine.push_back(bytes);
        hexLines += Hex(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size()) + "\n";
    }
    const std::string dir = vltest::MakeTempFolder("b64");
    vltest::WriteWholeFile(dir + "/in", hexLines);
    // For each of our byte strings its encoding; then Python's own random
    // strings as "hex encoding".
    const std::string command = "python3 -c 'import sys,base64,os\n"
                                "for l in open(sys.argv[1]).read().split():\n"
                                " print(base64.b64encode(bytes.fromhex(l)).decode())\n"
                                "print(base64.b64encode(b\"\").decode() or \"-\")\n"
                                "for n in range(200):\n"
                                " b=os.urandom(n % 97)\n"
                                " print(b.hex() or \"-\", base64.b64encode(b).decode() or \"-\")\n' " +
                                vltest::ShellQuoted(dir + "/in");
    // popen hands the command to a shell. The script stands in single quotes there, so its own
    // strings use double quotes only.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, which waits for Python to finish; Python could not finish
    // while the pipe is full.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The status is not 0 when Python is missing or the script raises an exception.
    ASSERT_EQ(pclose(p), 0);
    vltest::RemoveTree(dir);

    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    for (const std::string& bytes : mine) {
        // Lines of empty strings are empty and read as nothing: read by line.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(Encoded(bytes), line) << i++;
    }
    // One "-" line parts the answers for our strings from Python's own pairs; finding it here
    // shows that the first part was used up exactly.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "-");
    int checked = 0;
    std::string hex, text;
    // Reading by words skips empty lines, which is why Python writes "-" for an empty string.
    while (lines >> hex >> text) {
        const std::string bytes = hex == "-" ? "" : Unhex(hex);
        if (text == "-")
            text.clear();
        String2502 decoded;
        EXPECT_TRUE(Base64Decode(String2502(text), decoded)) << text;
        EXPECT_EQ(decoded.Str(), bytes) << text;
        ++checked;
    }
    // Without the count, output that broke off early would pass as fewer comparisons.
    EXPECT_EQ(checked, 200);
}

// The moment is 9478 days and 47109 seconds after 1 January 2001, the start of CFAbsoluteTime. The
// default time zone is set to UTC because a formatter takes its zone from there, and "13:05" would
// otherwise depend on the machine.
TEST(DateText, StylesFollowThePinnedLocale) {
    CFTimeZoneRef utc = CFTimeZoneCreateWithName(nullptr, CFSTR("UTC"), false);
    CFTimeZoneSetDefault(utc);
    SafeCFRelease(utc);
    UErrorCode err = U_ZERO_ERROR;
    // Copied into a string of its own, because the default is changed below.
    const std::string saved = uloc_getDefault();
    // 2026-12-14 13:05:09 UTC.
    const CFAbsoluteTime at = 818946309.0;
    // The style kCFDateFormatterNoStyle leaves its half of the text out. The three bytes before
    // "PM" are U+202F, the narrow no-break space, in UTF-8.
    const struct {
        const char* locale;
        CFDateFormatterStyle date, time;
        const char* text;
    } cases[] = {
        {"en_US", kCFDateFormatterShortStyle, kCFDateFormatterNoStyle, "12/14/26"},
        {"de_DE", kCFDateFormatterShortStyle, kCFDateFormatterNoStyle, "14.12.26"},
        {"en_US", kCFDateFormatterNoStyle, kCFDateFormatterShortStyle, "1:05\xE2\x80\xAFPM"},
        {"de_DE", kCFDateFormatterNoStyle, kCFDateFormatterShortStyle, "13:05"},
        {"de_DE", kCFDateFormatterFullStyle, kCFDateFormatterNoStyle, "Montag, 14. Dezember 2026"},
    };
    for (const auto& c : cases) {
        uloc_setDefault(c.locale, &err);
        // ICU functions do nothing when handed a failed status, so a failure here must stop the
        // loop and not run into the next locale.
        ASSERT_TRUE(U_SUCCESS(err));
        EXPECT_EQ(GetDateString(at, c.date, c.time), c.text) << c.locale;
    }
    uloc_setDefault(saved.c_str(), &err);
    CFTimeZoneSetDefault(nullptr);
}
