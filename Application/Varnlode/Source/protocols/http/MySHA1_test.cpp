/*
 * Checks the SHA-1 and HMAC-SHA1 routines against fixed expected values, compared as lowercase hex
 * so that a mismatch can be read in the test output. The one-call forms are held against the
 * stepwise contexts, which must give the same result however the input is cut. For HMAC the steps
 * go Begin, Key, Data, End, and a refused call must leave the context fit to go on. The last two
 * tests cover the forms that take and fill SafeStr strings.
 */
#include "protocols/http/MySHA1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// High half first, two digits a byte: 0xa9 gives 'a' (10) and then '9'.
std::string Hex(const UInt8* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. The buffer holds 20
// bytes, so length must not exceed 20, or Hex would read past it.
std::string Mac(const std::string& key, const std::string& data, size_t length = 20) {
    UInt8 mac[20] = {};
    EXPECT_EQ(HMACSHA1(key.data(), key.size(), data.data(), data.size(), mac, length), noErr);
    return Hex(mac, length);
}

} // namespace

TEST(SHA1, DigestOfAbcIsThePublishedValue) {
    UInt8 digest[20];
    ASSERT_TRUE(SHA1Digest(digest, "abc", 3));
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // The same bytes fed in pieces.
    SHA1Context context;
    ASSERT_TRUE(SHA1Init(context));
    SHA1Update("a", 1, context);
    // An empty piece must change neither the state nor the count, which ends at 1 + 0 + 2 = 3.
    SHA1Update("", 0, context);
    SHA1Update("bc", 2, context);
    EXPECT_EQ(context.byteCount, 3u);
    SHA1Final(digest, context);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HMACSHA1, MatchesTheRfc2202Vectors) {
    std::string key4;
    // Key bytes 0x01 to 0x19, 25 in all.
    for (int i = 1; i <= 25; ++i)
        key4 += char(i);
    struct Case {
        std::string key, data, mac;
    } cases[] = {
        {Repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeat('\xaa', 20), Repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeat('\x0c', 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // Edges of the key block (checked with Python's hmac): exactly one
        // block is used as it is, one byte more is hashed first; an empty
        // key is all zeros.
        {Repeat('k', 64), "x", "2c31eadf68d9ba971ad29339d28ce725b03c11f6"},
        {Repeat('k', 65), "x", "7209aca75ec680871725fd309aa689746677dbd4"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mac(c.key, c.data), c.mac) << "key of " << c.key.size() << " bytes";
    // Truncation: the first 12 bytes of test case 5.
    EXPECT_EQ(Mac(Repeat('\x0c', 20), "Test With Truncation", 12), "4c1a03424b55e07fe7f27be1");
}

TEST(HMACSHA1, KeyInPiecesGivesTheSameMacAsTheWholeKey) {
    // Pieces crossing the block edge, so the gathered part must be hashed too.
    const std::string key = Repeat('\xaa', 80),
                      data = "Test Using Larger Than Block-Size Key - Hash Key First";
    // 0 and 80 make one of the two pieces empty; 40 puts the block edge inside the second piece;
    // 64 and 65 fall on the edge and just past it.
    for (size_t split : {0u, 1u, 40u, 64u, 65u, 80u}) {
        HMACSHA1Context context;
        HMACSHA1Begin(context);
        EXPECT_EQ(HMACSHA1Key(key.data(), split, context), 0);
        EXPECT_EQ(HMACSHA1Key(key.data() + split, key.size() - split, context), 0);
        HMACSHA1Data(data.data(), 10, context);
        HMACSHA1Data(data.data() + 10, data.size() - 10, context);
        UInt8 mac[20];
        ASSERT_EQ(HMACSHA1End(mac, 20, context), noErr);
        EXPECT_EQ(Hex(mac, 20), "aa4ae5e15272d00e95705637ce8a3b55ed402112") << "split at " << split;
    }
}

TEST(HMACSHA1, RefusesKeyAfterDataAndMacsLongerThanTheDigest) {
    HMACSHA1Context context;
    HMACSHA1Begin(context);
    HMACSHA1Key("Jefe", 4, context);
    HMACSHA1Data("", 0, context); // finishes the key only
    EXPECT_EQ(HMACSHA1Key("more", 4, context), -1);
    const std::string data = "what do ya want for nothing?";
    HMACSHA1Data(data.data(), data.size(), context);
    UInt8 mac[32];
    // The buffer is longer than the digest and filled with a marker byte, so that a write made in
    // spite of the refusal shows.
    std::fill(std::begin(mac), std::end(mac), 0xEE);
    EXPECT_EQ(HMACSHA1End(mac, 21, context), paramErr);
    EXPECT_EQ(mac[0], 0xEE) << "nothing written for a refused length";
    // The refused length must not have finished the context: the same one still gives the full
    // MAC.
    ASSERT_EQ(HMACSHA1End(mac, 20, context), noErr);
    EXPECT_EQ(Hex(mac, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(HMACSHA1, StringFormFillsTheDigestString) {
    SafeStr<20> digest;
    ASSERT_EQ(HMACSHA1String(SafeStr<255>("Jefe"), SafeStr<255>("what do ya want for nothing?"), digest),
              noErr);
    EXPECT_EQ(digest.length, 20);
    EXPECT_EQ(Hex(digest.Chars(), 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// Twenty bytes are six groups of three (24 characters) and two bytes over, which take three
// characters and one '=': 28.
TEST(HMACSHA1, Base64FormIsTwentyEightCharactersEndingInOnePad) {
    SafeStr<255> result;
    ASSERT_EQ(HMACSHA1Base64(SafeStr<255>("Jefe"), SafeStr<255>("what do ya want for nothing?"), result),
              noErr);
    // Python: base64.b64encode(hmac.new(b"Jefe", ..., "sha1").digest())
    EXPECT_EQ(result.Str(), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}
