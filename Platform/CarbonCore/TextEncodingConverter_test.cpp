/*
 * Checks that text converted in pieces, past faults or into a small buffer neither loses nor
 * repeats characters. Convert makes one call with ample output, while Feed plays a caller that
 * keeps unread bytes, passes them again with the next piece and flushes at the end. The tests
 * compare the status, the count of bytes read and the output, since a caller can only resume
 * correctly when the three agree. Several reuse one converter after a fault, which shows that no
 * refused bytes stay inside it.
 */
#include "CarbonCore/TextEncodingConverter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr TextEncoding kUTF8 = 0x08000100;
constexpr TextEncoding kShiftJIS = 0x0A01;
constexpr TextEncoding kISO2022JP = 0x0820;
constexpr TextEncoding kMacRoman = 0;

// "日本語テキスト" and "aé€" in several encodings.
const std::string kJapaneseUTF8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
                                  "\xE3\x83\x88";
const std::string kJapaneseSJIS = "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67";
// The escape at the start switches to two-byte characters and the one at the end back to ASCII.
// The bytes between mean nothing without that state, so the converter has to carry it from call to
// call.
const std::string kJapaneseJIS = "\x1B$BF|K\\8l%F%-%9%H\x1B(B";

// Owns one converter for a test. When creation fails, ref is null and the destructor has nothing
// to dispose of. It must not be copied, as both copies would dispose of the same ref.
struct Converter {
    Converter(TextEncoding from, TextEncoding to) { status = TECCreateConverter(&ref, from, to); }
    ~Converter() {
        if (ref)
            TECDisposeConverter(ref);
    }
    TECObjectRef ref = nullptr;
    OSStatus status;
};

struct Step {
    OSStatus status;
    ByteCount read;
    std::string out;
};

Step Convert(TECObjectRef c, const std::string& in) {
    // Large enough that the short inputs used here never fill it, so a status from Convert
    // concerns the input or the mapping.
    std::string out(1024, '\0');
    Step s{};
    ByteCount written = 0;
    s.status = TECConvertText(c, reinterpret_cast<const UInt8*>(in.data()), in.size(), &s.read,
                              reinterpret_cast<UInt8*>(out.data()), out.size(), &written);
    s.out = out.substr(0, written);
    return s;
}

// Feeds the input in pieces cut at `cut`, passing unread bytes again with the
// next piece as a reader does; bytes a converter refuses are skipped one at a
// time. The whole output.
std::string Feed(TextEncoding from, const std::string& input, size_t cut, int* skipped = nullptr) {
    Converter c(from, kUTF8);
    EXPECT_EQ(c.status, noErr);
    std::string pending, result;
    size_t at = 0;
    int skips = 0;
    // The loop also runs after the input is used up, until the pending bytes are read or skipped.
    // The cut must be at least 1, or nothing would ever be taken in.
    while (at < input.size() || !pending.empty()) {
        const size_t take = std::min(cut, input.size() - at);
        pending += input.substr(at, take);
        at += take;
        char out[256];
        ByteCount read = 0, written = 0;
        OSStatus err = TECConvertText(c.ref, reinterpret_cast<const UInt8*>(pending.data()), pending.size(),
                                      &read, reinterpret_cast<UInt8*>(out), sizeof out, &written);
        result.append(out, written);
        pending.erase(0, read);
        // A byte is skipped only when the call made no progress. If good bytes came before the
        // fault, they are removed first and the next pass starts at the bad one. A cut-off
        // character waits for more input, unless there is none left, when it counts as bad.
        if (read == 0 && err != noErr && (err != kTECIncompleteElementErr || at == input.size())) {
            pending.erase(0, 1);
            ++skips;
        }
    }
    char out[64];
    ByteCount written = 0;
    EXPECT_EQ(TECFlushText(c.ref, reinterpret_cast<UInt8*>(out), sizeof out, &written), noErr);
    result.append(out, written);
    if (skipped)
        *skipped = skips;
    return result;
}

} // namespace

TEST(TextEncodingConverter, CharactersCutByTheInputComeOutWhole) {
    // A cut of 1 parts each multi-byte character, so a three-byte UTF-8 one is offered as one
    // byte, then two, then whole. A cut of 5 mixes whole and parted characters in one piece.
    for (size_t cut = 1; cut <= 5; ++cut) {
        EXPECT_EQ(Feed(kShiftJIS, kJapaneseSJIS, cut), kJapaneseUTF8) << cut;
        EXPECT_EQ(Feed(kISO2022JP, kJapaneseJIS, cut), kJapaneseUTF8) << cut;
        EXPECT_EQ(Feed(kUTF8, kJapaneseUTF8, cut), kJapaneseUTF8) << cut;
    }
    EXPECT_EQ(Feed(kMacRoman, "caf\x8E", 2), "caf\xC3\xA9");
    // The six JIS X 0208 characters ICU's own table reads as full-width
    // forms: WAVE DASH, DOUBLE VERTICAL LINE, MINUS, CENT, POUND, NOT.
    const std::string six = "\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA";
    const std::string sixUTF8 = "\xE3\x80\x9C\xE2\x80\x96\xE2\x88\x92\xC2\xA2\xC2\xA3\xC2\xAC";
    for (size_t cut = 1; cut <= 3; ++cut)
        EXPECT_EQ(Feed(kShiftJIS, six, cut), sixUTF8) << cut;
}

TEST(TextEncodingConverter, OnlyBytesBeforeAFaultCountAsRead) {
    Converter c(kUTF8, kUTF8);
    ASSERT_EQ(c.status, noErr);
    // The literals are split after some escapes because a hex escape takes every hex digit that
    // follows: c, d and A would become part of the byte before them.
    const struct {
        std::string in;
        OSStatus status;
        ByteCount read;
        std::string out;
    } cases[] = {
        {"ab\xFF"
         "cd",
         kTextMalformedInputErr, 2, "ab"},
        {"\xFF"
         "cd",
         kTextMalformedInputErr, 0, ""},
        {"ab\xE3\x81", kTECIncompleteElementErr, 2, "ab"},
        {"\xE3\x81"
         "A",
         kTextMalformedInputErr, 0, ""},
        {"plain", noErr, 5, "plain"},
    };
    // All cases share one converter, so the two bytes left unread by the cut-off case must not
    // join the input of the case after it.
    for (const auto& k : cases) {
        Step s = Convert(c.ref, k.in);
        EXPECT_EQ(s.status, k.status) << k.in;
        EXPECT_EQ(s.read, k.read) << k.in;
        EXPECT_EQ(s.out, k.out) << k.in;
    }
    // Skipping the bad bytes one at a time keeps every good one.
    int skipped = 0;
    EXPECT_EQ(Feed(kUTF8,
                   "a\xFF\xFE"
                   "b\xE3\x81"
                   "c",
                   3, &skipped),
              "abc");
    // FF and FE are skipped one by one; E3 81 followed by c is no character, so E3 goes and then
    // 81, which makes four.
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(Feed(kShiftJIS, "x\x81", 8, &skipped), "x");
    // The first pass reads x and leaves the lead byte; the second finds no more input to complete
    // it and skips it.
    EXPECT_EQ(skipped, 1);
}

TEST(TextEncodingConverter, FullOutputStopsBetweenCharacters) {
    Converter c(kShiftJIS, kUTF8);
    ASSERT_EQ(c.status, noErr);
    // A UTF-16 unit can need three bytes in UTF-8, so seven bytes leave room for two characters:
    // four input bytes are read and six written.
    std::string out(7, '\0');
    ByteCount read = 0, written = 0;
    EXPECT_EQ(TECConvertText(c.ref, reinterpret_cast<const UInt8*>(kJapaneseSJIS.data()),
                             kJapaneseSJIS.size(), &read, reinterpret_cast<UInt8*>(out.data()), out.size(),
                             &written),
              kTECOutputBufferFullStatus);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(out.substr(0, written), kJapaneseUTF8.substr(0, 6));
    // Two bytes cannot surely hold one character, so the call ends before decoding, and read drops
    // from 4 to 0.
    EXPECT_EQ(TECConvertText(c.ref, reinterpret_cast<const UInt8*>(kJapaneseSJIS.data()), 2, &read,
                             reinterpret_cast<UInt8*>(out.data()), 2, &written),
              kTECOutputBufferFullStatus);
    EXPECT_EQ(read, 0u);
}

TEST(TextEncodingConverter, UnknownEncodingsHaveNoConverter) {
    // Starts as a non-null value that must never be used, so the null check shows that a failed
    // creation clears it.
    TECObjectRef ref = reinterpret_cast<TECObjectRef>(1);
    EXPECT_EQ(TECCreateConverter(&ref, 0x0BFF, kUTF8), kTECNoConversionPathErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(TECCreateConverter(&ref, kUTF8, 123456), kTECNoConversionPathErr);
    EXPECT_EQ(GetApplicationTextEncoding(), kUTF8);
}

TEST(TextEncodingConverter, UnmappableCharacterEndsTheCallBeforeIt) {
    Converter c(kUTF8, kMacRoman);
    ASSERT_EQ(c.status, noErr);
    Step s = Convert(c.ref, "ab\xE6\x97\xA5"
                            "c");
    EXPECT_EQ(s.status, kTECUnmappableElementErr);
    // The refused character is the third unit and its bytes begin at offset 2, so read is 2
    // although the decoder had already gone past it.
    EXPECT_EQ(s.read, 2u);
    EXPECT_EQ(s.out, "ab");
    // The converter holds nothing of the refused character.
    s = Convert(c.ref, "c");
    EXPECT_EQ(s.status, noErr);
    EXPECT_EQ(s.out, "c");
    // An invisible character the encoding lacks is refused the same way,
    // never passed over.
    s = Convert(c.ref, "ab\xE2\x80\x8B"
                       "c");
    EXPECT_EQ(s.status, kTECUnmappableElementErr);
    EXPECT_EQ(s.read, 2u);
    EXPECT_EQ(s.out, "ab");

    // Shift_JIS lacks the circled digit of the vendor rows.
    Converter j(kUTF8, kShiftJIS);
    ASSERT_EQ(j.status, noErr);
    s = Convert(j.ref, "\xE3\x80\x9C\xE2\x91\xA0"
                       "c");
    EXPECT_EQ(s.status, kTECUnmappableElementErr);
    // The wave dash takes three bytes in UTF-8 and two in Shift_JIS, so read and the output length
    // differ: 3 against 2.
    EXPECT_EQ(s.read, 3u);
    EXPECT_EQ(s.out, "\x81\x60");
    s = Convert(j.ref, "c");
    EXPECT_EQ(s.status, noErr);
    EXPECT_EQ(s.out, "c");
}
