#include "CarbonCore/JapaneseEncodings.h"

#include "CoreFoundation/CFString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Read = JapaneseCodec::Read;

// The bytes of one code point, "" when the encoding lacks it.
std::string Encode(UInt32 encoding, UInt32 cp) {
    const JapaneseCodec* codec = FindJapaneseCodec(encoding);
    UInt8 bytes[JapaneseCodec::kMaxCharSize];
    const size_t n = codec->EncodeOne(cp, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

struct Decoded {
    Read read;
    size_t used;
    char16_t unit;
};

Decoded Decode(UInt32 encoding, const std::string& bytes) {
    Decoded d{};
    d.read = FindJapaneseCodec(encoding)->DecodeOne(reinterpret_cast<const UInt8*>(bytes.data()),
                                                    bytes.size(), d.used, d.unit);
    return d;
}

constexpr UInt32 kSJIS = kCFStringEncodingShiftJIS;
constexpr UInt32 kEUC = kCFStringEncodingEUC_JP;
constexpr UInt32 kWindows = kCFStringEncodingDOSJapanese;

} // namespace

TEST(JapaneseEncodings, OnlyTheJapaneseEncodingsHaveTables) {
    EXPECT_NE(FindJapaneseCodec(kSJIS), nullptr);
    EXPECT_EQ(FindJapaneseCodec(kCFStringEncodingMacJapanese), FindJapaneseCodec(kSJIS));
    EXPECT_NE(FindJapaneseCodec(kEUC), nullptr);
    EXPECT_NE(FindJapaneseCodec(kWindows), nullptr);
    EXPECT_EQ(FindJapaneseCodec(kCFStringEncodingMacRoman), nullptr);
    EXPECT_EQ(FindJapaneseCodec(kCFStringEncodingISO_2022_JP), nullptr);
}

// Python's shift_jis, euc_jp and cp932 give these bytes (the full comparison
// over every character is the integration test of CFStringEncodings).
TEST(JapaneseEncodings, CharactersAndTheirBytes) {
    const struct {
        UInt32 encoding;
        UInt32 cp;
        const char* bytes; // "" for a character the encoding lacks
    } rows[] = {
        // The six JIS X 0208 characters as the standard maps them...
        {kSJIS, 0x301C, "\x81\x60"},
        {kSJIS, 0x2016, "\x81\x61"},
        {kSJIS, 0x2212, "\x81\x7C"},
        {kSJIS, 0x00A2, "\x81\x91"},
        {kSJIS, 0x00A3, "\x81\x92"},
        {kSJIS, 0x00AC, "\x81\xCA"},
        {kEUC, 0x301C, "\xA1\xC1"},
        {kEUC, 0x00AC, "\xA2\xCC"},
        {kSJIS, 0xFF5E, ""},
        {kEUC, 0xFFE0, ""},
        // ...and as Windows maps them.
        {kWindows, 0xFF5E, "\x81\x60"},
        {kWindows, 0xFFE0, "\x81\x91"},
        {kWindows, 0x301C, ""},
        // Control bytes stay themselves.
        {kSJIS, 0x1A, "\x1A"},
        {kSJIS, 0x1C, "\x1C"},
        {kSJIS, 0x7F, "\x7F"},
        {kWindows, 0x1A, "\x1A"},
        {kWindows, 0x7F, "\x7F"},
        {kEUC, 0x1C, "\x1C"},
        // ASCII stays ASCII: the yen sign and overline are no backslash and
        // tilde on the wire.
        {kSJIS, '\\', "\\"},
        {kSJIS, 0x00A5, ""},
        {kEUC, 0x203E, ""},
        // Kana, kanji, JIS X 0212 in EUC-JP only.
        {kSJIS, 0xFF71, "\xB1"},
        {kEUC, 0xFF71, "\x8E\xB1"},
        {kSJIS, 0x65E5, "\x93\xFA"},
        {kEUC, 0x65E5, "\xC6\xFC"},
        {kEUC, 0x4E28, "\x8F\xB0\xA9"},
        {kSJIS, 0x4E28, ""},
        {kEUC, 0x00A6, "\x8F\xA2\xC3"},
        // The vendor rows are Windows Japanese's, where a character with two
        // codes takes Microsoft's.
        {kSJIS, 0x2460, ""},
        {kEUC, 0x2460, ""},
        {kWindows, 0x2460, "\x87\x40"},
        {kWindows, 0x2170, "\xFA\x40"},
        {kWindows, 0xF8F0, "\xA0"},
        {kWindows, 0x0080, "\x80"},
        // Invisible characters and characters past U+FFFF are in none.
        {kSJIS, 0x200B, ""},
        {kWindows, 0xFEFF, ""},
        {kEUC, 0x20B9F, ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Encode(r.encoding, r.cp), r.bytes) << r.encoding << " U+" << std::hex << r.cp;
        if (*r.bytes) {
            Decoded d = Decode(r.encoding, r.bytes);
            EXPECT_EQ(d.read, Read::kChar) << r.encoding << " U+" << std::hex << r.cp;
            EXPECT_EQ(d.unit, r.cp) << r.encoding << " U+" << std::hex << r.cp;
            EXPECT_EQ(d.used, std::string(r.bytes).size());
        }
    }
}

TEST(JapaneseEncodings, SequencesThatAreNoCharacter) {
    const struct {
        UInt32 encoding;
        const char* bytes;
        Read read;
    } rows[] = {
        {kSJIS, "\x81", Read::kIncomplete},       {kSJIS, "\x81\x20", Read::kMalformed},
        {kSJIS, "\x87\x40", Read::kUnmapped}, // NEC row 13
        {kSJIS, "\xF0\x40", Read::kMalformed},    {kSJIS, "\x80", Read::kMalformed},
        {kSJIS, "\xA0", Read::kMalformed},        {kEUC, "\x8F\xB0", Read::kIncomplete},
        {kEUC, "\x8F\xB0\x20", Read::kMalformed}, {kEUC, "\xAD\xA1", Read::kUnmapped}, // NEC row 13
        {kEUC, "\x8E\xE0", Read::kUnmapped},      {kEUC, "\xA1\x41", Read::kMalformed},
        {kEUC, "\xFF", Read::kMalformed},         {kWindows, "\xFC", Read::kIncomplete},
        {kWindows, "\x85\x40", Read::kUnmapped},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Decode(r.encoding, std::string(r.bytes)).read, r.read) << r.encoding << " " << r.bytes;
}
