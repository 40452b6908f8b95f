/*
 * Pins down how the CFString functions and the Unicode collation calls behave, using literal
 * inputs and expected results. Strings mostly come from Make, are held by an Owned so that they
 * are released when the test ends, and are turned back into bytes by UTF8 for comparison. Many
 * tests walk a table of cases and stream the case into the failure text. The collation tests add a
 * second source of truth: the order of keys is held against the order of direct comparisons, and
 * keys against those of an ICU collator set up by the test itself.
 */
#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <cstdarg>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"

namespace {

// Owns one CF object for the length of a test.
struct Owned {
    // Takes over the caller's reference without retaining it, so the object has to come from a
    // call that hands one out, or it would be released once too often. Null is accepted, which
    // lets a test wrap a result first and check it with ASSERT_NE afterwards; nothing leaks when
    // that assertion leaves the test.
    explicit Owned(CFTypeRef o) : obj(o) {}
    ~Owned() {
        if (obj)
            CFRelease(obj);
    }
    // A copy would hold the same pointer without a reference of its own, and both destructors
    // would release it.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Typed as CFTypeRef so that strings, numbers, arrays and data all fit; tests cast back to
    // CFStringRef where a string function needs it.
    CFTypeRef obj;
};

// Converts in two passes: with a null buffer the first call just measures, leaving the byte count
// in used, and the second fills a string of that size. An e-acute, for example, measures 2 bytes
// for 1 unit. The text is taken by length and not up to a zero, so a zero character inside it is
// kept.
std::string UTF8(CFStringRef s) {
    CFIndex used = 0;
    CFIndex len = CFStringGetLength(s);
    CFStringGetBytes(s, CFRangeMake(0, len), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used);
    std::string out(size_t(used), '\0');
    CFStringGetBytes(s, CFRangeMake(0, len), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(out.data()), used, &used);
    return out;
}

// Hands the caller a reference to release, which is why calls are wrapped in Owned. The input is
// read up to its terminating zero.
CFStringRef Make(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

// 0xE9 opens a three-byte sequence in UTF-8, but 0x74 is no continuation byte, so UTF-8 refuses
// the text; ASCII refuses it because 0xE9 is above 0x7F. ISO Latin 1 maps each byte to the code
// point of the same number. The null result is what tells a caller to try the next encoding.
TEST(CFStringDecoding, StrictDecodingLetsCallersFallBack) {
    const UInt8 bytes[] = {0xE9, 0x74, 0xE9};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes, 3, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes, 3, kCFStringEncodingASCII, false), nullptr);
    CFStringRef latin = CFStringCreateWithBytes(nullptr, bytes, 3, kCFStringEncodingISOLatin1, false);
    Owned own(latin);
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(UTF8(latin), "\xC3\xA9t\xC3\xA9");

    // Every byte is valid Mac Roman; 0x8E is e with acute accent there.
    UInt8 all[256];
    // Counts in an int: a UInt8 counter would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all[i] = UInt8(i);
    CFStringRef roman = CFStringCreateWithBytes(nullptr, all, 256, kCFStringEncodingMacRoman, false);
    Owned own2(roman);
    ASSERT_NE(roman, nullptr);
    // One unit for each byte: a shorter result would mean that some byte was dropped or merged
    // with its neighbour.
    EXPECT_EQ(CFStringGetLength(roman), 256);
    EXPECT_EQ(CFStringGetCharacterAtIndex(roman, 0x8E), 0xE9);
}

TEST(CFStringDecoding, InvalidUTF8FormsAreRejected) {
    // In order: an overlong form of the slash, the surrogate D800 written as three bytes, a value
    // just past U+10FFFF, a three-byte sequence that lacks its last byte, and a continuation byte
    // with nothing before it.
    const std::string bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"};
    for (const auto& b : bad)
        EXPECT_EQ(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(b.data()),
                                          CFIndex(b.size()), kCFStringEncodingUTF8, false),
                  nullptr)
            << "bytes of length " << b.size();
}

TEST(CFStringDecoding, ByteOrderMarkOnlyHonouredForExternalRepresentation) {
    const UInt8 utf8[] = {0xEF, 0xBB, 0xBF, 'a'};
    // The flag says whether the bytes are an external representation. With false the mark is
    // ordinary text and stays as U+FEFF, giving 2 units; with true it is taken off, giving 1.
    Owned internal(CFStringCreateWithBytes(nullptr, utf8, 4, kCFStringEncodingUTF8, false));
    Owned external(CFStringCreateWithBytes(nullptr, utf8, 4, kCFStringEncodingUTF8, true));
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(internal.obj)), 2);
    EXPECT_EQ(CFStringGetCharacterAtIndex(static_cast<CFStringRef>(internal.obj), 0), 0xFEFF);
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(external.obj)), 1);

    // The same two letters in both byte orders. The mark selects the order and is then dropped: FF
    // FE means low byte first, FE FF high byte first. Ignoring it would swap the bytes of one of
    // the two texts.
    const UInt8 le[] = {0xFF, 0xFE, 'h', 0, 'i', 0};
    const UInt8 be[] = {0xFE, 0xFF, 0, 'h', 0, 'i'};
    Owned fromLE(CFStringCreateWithBytes(nullptr, le, 6, kCFStringEncodingUnicode, true));
    Owned fromBE(CFStringCreateWithBytes(nullptr, be, 6, kCFStringEncodingUnicode, true));
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(fromLE.obj)), "hi");
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(fromBE.obj)), "hi");
    // An odd number of bytes is not UTF-16.
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, le, 5, kCFStringEncodingUnicode, true), nullptr);
}

TEST(CFStringEncoding, GetBytesMeasuresAndCutsBetweenWholeCharacters) {
    // Units and UTF-8 bytes differ here on purpose: a is 1 unit and 1 byte, the e-acute 1 and 2,
    // the emoji 2 and 4, z 1 and 1. That makes 5 units and 8 bytes.
    Owned s(Make("a\xC3\xA9\xF0\x9F\x98\x80z")); // a, e-acute, an emoji (two units), z
    CFStringRef str = static_cast<CFStringRef>(s.obj);
    ASSERT_EQ(CFStringGetLength(str), 5);
    CFIndex used = -1;
    // The return value counts UTF-16 units converted, while used counts bytes produced. Without a
    // buffer the room of 0 sets no limit.
    EXPECT_EQ(CFStringGetBytes(str, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used),
              5);
    EXPECT_EQ(used, 8);

    UInt8 buf[8];
    // A character goes in whole or not at all. With room 6, a and the e-acute take 3 bytes and the
    // emoji would need bytes 4 to 7, so the result stays at 2 units and 3 bytes. With room 7 both
    // halves of the emoji are counted at once, which takes the units from 2 to 4.
    struct Case {
        CFIndex room, converted, used;
    } cases[] = {{2, 1, 1}, {3, 2, 3}, {6, 2, 3}, {7, 4, 7}, {8, 5, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            CFStringGetBytes(str, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, buf, c.room, &used),
            c.converted)
            << "room " << c.room;
        EXPECT_EQ(used, c.used) << "room " << c.room;
    }
}

TEST(CFStringEncoding, UnrepresentableCharactersStopOrBecomeLossByte) {
    // The literal is split because a hex escape takes in all hex digits that follow it, and c is
    // one.
    Owned s(Make("ab\xE6\x97\xA5"
                 "c")); // a Japanese character between b and c
    CFStringRef str = static_cast<CFStringRef>(s.obj);
    CFIndex used = 0;
    // A loss byte of 0 means stop at the first character the encoding lacks, also when just
    // measuring: a and b are counted, and the c behind the Japanese character is not reached.
    EXPECT_EQ(
        CFStringGetBytes(str, CFRangeMake(0, 4), kCFStringEncodingMacRoman, 0, false, nullptr, 0, &used), 2);
    EXPECT_EQ(used, 2);
    UInt8 buf[8] = {};
    // With a loss byte the character is replaced and conversion goes on, so all 4 units count as
    // converted.
    EXPECT_EQ(CFStringGetBytes(str, CFRangeMake(0, 4), kCFStringEncodingMacRoman, '?', false, buf, 8, &used),
              4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(used)), "ab?c");

    char cstr[16];
    // A C string is all or nothing. ISO Latin 1 has no such character, so the call fails instead
    // of returning the part before it; Shift JIS writes it as the two bytes 93 FA.
    EXPECT_FALSE(CFStringGetCString(str, cstr, sizeof cstr, kCFStringEncodingISOLatin1));
    EXPECT_TRUE(CFStringGetCString(str, cstr, sizeof cstr, kCFStringEncodingShiftJIS));
    EXPECT_EQ(std::string(cstr), "ab\x93\xfa"
                                 "c");
    // Three letters of one byte, one character of three bytes and the terminating zero make the 7.
    EXPECT_FALSE(CFStringGetCString(str, cstr, 4, kCFStringEncodingUTF8)); // needs 7 bytes
}

TEST(CFStringEncoding, ExternalRepresentationRoundTrip) {
    Owned s(Make("h\xC3\xA9llo"));
    CFDataRef data = CFStringCreateExternalRepresentation(nullptr, static_cast<CFStringRef>(s.obj),
                                                          kCFStringEncodingUnicode, 0);
    Owned own(data);
    ASSERT_NE(data, nullptr);
    // In bytes: 2 for the byte order mark and 2 for each of the five units, the e-acute being a
    // single unit.
    EXPECT_EQ(CFDataGetLength(data), 12); // mark plus five units
    // Equality with the original also shows that the mark is consumed on the way back; left in, it
    // would make the text one unit longer.
    Owned back(CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUnicode));
    EXPECT_TRUE(CFEqual(back.obj, s.obj));
}

TEST(CFStringEncoding, IANANames) {
    // Names are matched without regard to the case used here, and aliases such as cp1252 count as
    // well. An unknown name gives kCFStringEncodingInvalidId, not some default encoding.
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("utf-8")), kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("Shift_JIS")), kCFStringEncodingShiftJIS);
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("cp1252")), kCFStringEncodingWindowsLatin1);
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("no-such-charset")), kCFStringEncodingInvalidId);
    EXPECT_TRUE(
        CFEqual(CFStringConvertEncodingToIANACharSetName(kCFStringEncodingISOLatin1), CFSTR("ISO-8859-1")));
    EXPECT_TRUE(CFStringIsEncodingAvailable(kCFStringEncodingEUC_JP));
    // Having a constant does not make an encoding available: this one is defined but has no
    // converter behind it, and the query has to say so.
    EXPECT_FALSE(CFStringIsEncodingAvailable(kCFStringEncodingNextStepLatin));
}

TEST(CFStringConstant, LiteralsAreInternedAndImmortal) {
    CFStringRef a = CFSTR("Varnlode");
    // Compares pointers, not text: two literals with the same contents must be one object.
    EXPECT_EQ(a, CFSTR("Varnlode"));
    // Two releases without a retain would destroy an ordinary string. The reads that follow would
    // then touch freed memory, so they show that releasing a literal has no effect.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFStringGetLength(a), 8);
    // This call can answer null for a string that does not store its text in the wanted form; a
    // literal is expected to have its bytes at hand.
    EXPECT_STREQ(CFStringGetCStringPtr(a, kCFStringEncodingUTF8), "Varnlode");
}

TEST(CFStringMutable, EditingAndLengthLimit) {
    // A maximum length of 0 means no limit.
    CFMutableStringRef m = CFStringCreateMutable(nullptr, 0);
    Owned own(m);
    CFStringAppendCString(m, "  Hello", kCFStringEncodingUTF8);
    CFStringAppend(m, CFSTR(" world  "));
    // The text from here on: "Hello world" after trimming, "Hello, world" after the insertion at
    // 5, "Goodbye, world" after the replacement, which may be longer than the range it replaces,
    // and "Goodbye, worl" once the last unit is gone.
    CFStringTrimWhitespace(m);
    CFStringInsert(m, 5, CFSTR(","));
    CFStringReplace(m, CFRangeMake(0, 5), CFSTR("Goodbye"));
    CFStringDelete(m, CFRangeMake(CFStringGetLength(m) - 1, 1));
    EXPECT_EQ(UTF8(m), "Goodbye, worl");
    // The search text is a capital O, yet the three small ones are found because of the option.
    // The return value is the number of replacements, and the rest of the text keeps its case.
    EXPECT_EQ(CFStringFindAndReplace(m, CFSTR("O"), CFSTR("0"), CFRangeMake(0, CFStringGetLength(m)),
                                     kCFCompareCaseInsensitive),
              3);
    EXPECT_EQ(UTF8(m), "G00dbye, w0rl");
    // Source and destination are the same object, so the text must be doubled correctly although
    // the buffer it is read from is being changed. 13 units become 26.
    CFStringAppend(m, m);
    EXPECT_EQ(CFStringGetLength(m), 26);

    // The limit is 4 units. Adding "de" to "abc" would make 5, and the whole append is dropped; it
    // is not cut down to "abcd". Adding "d" reaches exactly 4, which is allowed.
    CFMutableStringRef limited = CFStringCreateMutableCopy(nullptr, 4, CFSTR("abc"));
    Owned own2(limited);
    CFStringAppend(limited, CFSTR("de")); // would pass the limit: refused
    EXPECT_EQ(UTF8(limited), "abc");
    CFStringAppend(limited, CFSTR("d"));
    EXPECT_EQ(UTF8(limited), "abcd");
    // A copy whose text is already over the limit fails as a whole.
    EXPECT_EQ(CFStringCreateMutableCopy(nullptr, 2, CFSTR("abc")), nullptr);

    // Immutable strings are never changed.
    Owned fixed(Make("fixed"));
    // The cast gets past the type check of the compiler, so the object itself has to know that it
    // is immutable and ignore the append.
    CFStringAppend(const_cast<CFMutableStringRef>(static_cast<CFStringRef>(fixed.obj)), CFSTR("!"));
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(fixed.obj)), "fixed");
}

TEST(CFStringMutable, NormalizationAndCase) {
    CFMutableStringRef m =
        CFStringCreateMutableCopy(nullptr, 0, CFSTR("Cafe\xCC\x81")); // e + combining acute
    Owned own(m);
    EXPECT_EQ(CFStringGetLength(m), 5);
    // Form C joins the e and the combining accent into U+00E9, taking 5 units to 4; form D splits
    // them again.
    CFStringNormalize(m, kCFStringNormalizationFormC);
    EXPECT_EQ(CFStringGetLength(m), 4);
    EXPECT_EQ(UTF8(m), "Caf\xC3\xA9");
    CFStringNormalize(m, kCFStringNormalizationFormD);
    EXPECT_EQ(CFStringGetLength(m), 5);
    // Runs on the decomposed text, so the letter changes and its accent must stay behind it.
    // Composing again before the comparison gives the single character U+00C9; without that step
    // the bytes would be those of E and a separate accent. The lowercase call below then handles
    // the composed form.
    CFStringUppercase(m, nullptr);
    CFStringNormalize(m, kCFStringNormalizationFormC);
    EXPECT_EQ(UTF8(m), "CAF\xC3\x89");
    CFStringLowercase(m, nullptr);
    EXPECT_EQ(UTF8(m), "caf\xC3\xA9");
}

TEST(CFStringCompare, OptionsTable) {
    // Rows with the same text and different options show that the option makes the difference.
    // Without options units are compared by value: '2' is above '1', so file2 comes after file10,
    // while numerically 2 is below 10 and leading zeros do not count.
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags options;
        CFComparisonResult expected;
    } cases[] = {
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ab", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"file2", "file10", 0, kCFCompareGreaterThan},
        {"file2", "file10", kCFCompareNumerically, kCFCompareLessThan},
        {"file010", "file10", kCFCompareNumerically, kCFCompareEqualTo},
        {"caf\xC3\xA9", "cafe\xCC\x81", 0, kCFCompareGreaterThan},
        {"caf\xC3\xA9", "cafe\xCC\x81", kCFCompareNonliteral, kCFCompareEqualTo},
        {"caf\xC3\xA9", "cafe", kCFCompareDiacriticInsensitive, kCFCompareEqualTo},
        {"\xEF\xBC\xA1", "A", kCFCompareWidthInsensitive, kCFCompareEqualTo}, // fullwidth A
        {"\xC3\xA9", "f", kCFCompareLocalized, kCFCompareLessThan},
    };
    // Literally, the composed e-acute (U+00E9) is above a plain e, so the two spellings of the
    // word differ until kCFCompareNonliteral makes them equal. The localized row puts e-acute
    // before f, against the order of the code values.
    for (const Case& c : cases) {
        Owned a(Make(c.a)), b(Make(c.b));
        EXPECT_EQ(
            CFStringCompare(static_cast<CFStringRef>(a.obj), static_cast<CFStringRef>(b.obj), c.options),
            c.expected)
            << c.a << " vs " << c.b << " options " << c.options;
    }
}

TEST(CFStringFind, OptionsMapBackToOriginalRanges) {
    // Positions are in units: One at 0, two at 4, ONE at 8, the accented word at 12 and the last
    // one at 17. The accented letter is one unit, so counting bytes would give 18 for the last
    // word.
    Owned s(Make("One two ONE caf\xC3\xA9 one"));
    CFStringRef str = static_cast<CFStringRef>(s.obj);
    // The literal search passes over One and ONE because of their case.
    CFRange r = CFStringFind(str, CFSTR("one"), 0);
    EXPECT_EQ(r.location, 17);
    r = CFStringFind(str, CFSTR("one"), kCFCompareCaseInsensitive);
    EXPECT_EQ(r.location, 0);
    // Backwards returns the match nearest the end, not a reversed text.
    r = CFStringFind(str, CFSTR("ONE"), kCFCompareCaseInsensitive | kCFCompareBackwards);
    EXPECT_EQ(r.location, 17);
    // Anchored allows a match at the start of the range alone, and there the text reads One.
    // Together with backwards the anchor moves to the end, where one matches at 17.
    r = CFStringFind(str, CFSTR("two"), kCFCompareAnchored);
    EXPECT_EQ(r.location, kCFNotFound);
    r = CFStringFind(str, CFSTR("one"), kCFCompareAnchored | kCFCompareBackwards);
    EXPECT_EQ(r.location, 17);
    // The comparison ignores the accent, but the range returned must describe the original text: 4
    // units from 12, accent included.
    r = CFStringFind(str, CFSTR("cafe"), kCFCompareDiacriticInsensitive);
    EXPECT_EQ(r.location, 12);
    EXPECT_EQ(r.length, 4);
    // A match may not end inside a character of the original.
    Owned d(Make("cafe\xCC\x81 x"));
    // The letters match up to the e, but the combining accent behind it belongs to the same
    // character, so there is no match.
    r = CFStringFind(static_cast<CFStringRef>(d.obj), CFSTR("cafe"), kCFCompareNonliteral);
    EXPECT_EQ(r.location, kCFNotFound);
    EXPECT_TRUE(CFStringHasPrefix(str, CFSTR("One")));
    EXPECT_TRUE(CFStringHasSuffix(str, CFSTR(" one")));
    EXPECT_FALSE(CFStringHasPrefix(str, CFSTR("one")));
}

TEST(CFStringSplitJoin, SeparatingAndCombining) {
    // Empty pieces are kept, between two separators as well as after the last one: "a", "", "b"
    // and "". Joining the four then restores as many separators as there were, which would fail if
    // empty pieces were dropped.
    CFArrayRef parts = CFStringCreateArrayBySeparatingStrings(nullptr, CFSTR("a,,b,"), CFSTR(","));
    Owned own(parts);
    ASSERT_EQ(CFArrayGetCount(parts), 4);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(parts, 1), CFSTR("")));
    Owned joined(CFStringCreateByCombiningStrings(nullptr, parts, CFSTR("/")));
    EXPECT_TRUE(CFEqual(joined.obj, CFSTR("a//b/")));
}

TEST(CFStringNumbers, IntAndDoubleValues) {
    // Leading spaces are skipped and reading stops at the first character that is no digit. Text
    // without a number gives 0, which callers cannot tell from a real zero, and a value too large
    // is held at the limit instead of wrapping.
    EXPECT_EQ(CFStringGetIntValue(CFSTR("  -42abc")), -42);
    EXPECT_EQ(CFStringGetIntValue(CFSTR("x1")), 0);
    EXPECT_EQ(CFStringGetIntValue(CFSTR("99999999999")), INT32_MAX);
    EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(CFSTR("3.25e2 units")), 325.0);
    EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(CFSTR("nothing")), 0.0);
}

TEST(CFStringFormat, PrintfConversionsAndObjects) {
    const SInt32 seven = 7;
    Owned number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven));
    // The arguments have to match the conversions in order and size. The value for %ld does not
    // fit in 32 bits, so a reader that took an int would print it wrongly. %% takes no argument,
    // %s reads its bytes as UTF-8, and %@ prints what an object describes itself as: its text, 7
    // or true.
    CFStringRef s = CFStringCreateWithFormat(nullptr, nullptr,
                                             CFSTR("%d|%5i|%-3u|%ld|%lld|%qd|%x|%X|%s|%c|%.2f|%%|%@|%@|%@"),
                                             -3, 42, 7u, 123456789012L, -5LL, 9LL, 255u, 255u, "caf\xC3\xA9",
                                             'Z', 2.5, CFSTR("str"), number.obj, kCFBooleanTrue);
    Owned own(s);
    EXPECT_EQ(UTF8(s), "-3|   42|7  |123456789012|-5|9|ff|FF|caf\xC3\xA9|Z|2.50|%|str|7|true");

    // The text uses the second argument first, but variable arguments can be read just in the
    // order passed. The formatter must therefore know the types of all positions, here an int and
    // then an object, before it prints any.
    Owned positional(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%2$@ before %1$d"), 5, CFSTR("name")));
    EXPECT_TRUE(CFEqual(positional.obj, CFSTR("name before 5")));

    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, CFSTR("n="));
    Owned own2(m);
    int written = 0;
    // The star takes the width 4 from the arguments, so 12 comes out with two spaces before it,
    // behind the text already there. %n still uses up its pointer argument.
    CFStringAppendFormat(m, nullptr, CFSTR("%*d%n"), 4, 12, &written);
    EXPECT_TRUE(CFEqual(m, CFSTR("n=  12")));
    EXPECT_EQ(written, 0); // %n never writes
}

// The formatted text as UTF-8.
std::string Format(CFStringRef format, ...) {
    va_list ap;
    va_start(ap, format);
    // The result is copied into a std::string before s releases the CF string, so callers can keep
    // it by value in a table.
    Owned s(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, ap));
    va_end(ap);
    return UTF8(static_cast<CFStringRef>(s.obj));
}

TEST(CFStringFormat, ConversionsComeOutWholeNarrowedAndCutOnCharacters) {
    // Three units are passed on: a and the two halves of the emoji. The final zero is not part of
    // the string.
    const UniChar emoji[] = {'a', 0xD83D, 0xDE00, 0};
    Owned pair(CFStringCreateWithCharacters(nullptr, emoji, 3));
    // The narrowed values follow from the low bits: 65537 keeps 1 in 16 bits, 255 is -1 as a
    // signed byte, 0x17F keeps 0x7F or 127, 0x18000 keeps 0x8000 or -32768, and -129 keeps 0x7F in
    // a byte.
    struct Case {
        std::string got, expected;
    } cases[] = {
        // Longer than any fixed buffer.
        {Format(CFSTR("%600d|"), 5), std::string(599, ' ') + "5|"},
        {Format(CFSTR("%.700f"), 1.0), "1." + std::string(700, '0')},
        {Format(CFSTR("%-520x|"), 255u), "ff" + std::string(518, ' ') + "|"},
        // Narrowed to the length modifier's type, as C does.
        {Format(CFSTR("%hd|%hhd|%hhd|%hd"), 65537, 255, 0x17F, 0x18000), "1|-1|127|-32768"},
        {Format(CFSTR("%hhi|%d"), -129, -129), "127|-129"},
        // A byte precision never ends inside a UTF-8 character; text that is
        // not UTF-8 is still read as ISO Latin 1.
        {Format(CFSTR("%.4s|"), "caf\xC3\xA9"), "caf|"},
        {Format(CFSTR("%.5s|"), "caf\xC3\xA9!"), "caf\xC3\xA9|"},
        {Format(CFSTR("%.2s|"), "\xF0\x9F\x98\x80"), "|"},
        {Format(CFSTR("%.4s|"), "caf\xE9!"), "caf\xC3\xA9|"},
        // Nor between the halves of a surrogate pair.
        {Format(CFSTR("%.2@|%.3@"), pair.obj, pair.obj), "a|a\xF0\x9F\x98\x80"},
    };
    // Precision counts bytes for %s and units for %@. Four bytes of the accented word would end
    // after C3, so the output is cut back to "caf"; five take the letter whole. Two units of the
    // emoji string would end on the first half of the pair, so just a remains.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(UnicodeCollation, NamesAsAUserSeesThem) {
    const UCCollateOptions options = kUCCollateComposedInsensitiveMask | kUCCollateWidthInsensitiveMask |
                                     kUCCollateCaseInsensitiveMask | kUCCollatePunctuationSignificantMask |
                                     kUCCollateDigitsOverrideMask | kUCCollateDigitsAsNumberMask;
    // Pins the value of the combined masks, so that a changed constant fails here and not as a
    // puzzling order below.
    EXPECT_EQ(options, 0x3800EU);
    struct Case {
        std::u16string a, b;
        bool equivalent;
        // The sign of a compared with b; the size of the returned order is not checked. An accent
        // still counts, so e sorts before e-acute, and so does punctuation: a-b and ab are
        // different names.
        int sign;
    } cases[] = {
        {u"file2", u"file10", false, -1},
        {u"File", u"file", true, 0},
        {u"e", u"\u00E9", false, -1},
        {u"\u00E9", u"e\u0301", true, 0},
        {u"a-b", u"ab", false, -1},
        // Fullwidth letters are the letters, beside plain ones or not.
        {u"\uFF46ile", u"file", true, 0},
        {u"\uFF46ile2", u"file10", false, -1},
    };
    for (const Case& c : cases) {
        // Both results start out wrong, with the opposite of the expected flag and an order whose
        // sign no row expects, so a call that writes neither cannot pass.
        Boolean equivalent = !c.equivalent;
        SInt32 order = 99;
        ASSERT_EQ(UCCompareTextDefault(options, reinterpret_cast<const UniChar*>(c.a.data()), c.a.size(),
                                       reinterpret_cast<const UniChar*>(c.b.data()), c.b.size(), &equivalent,
                                       &order),
                  noErr);
        EXPECT_EQ(equivalent, c.equivalent);
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
        // Collation keys compared as bytes order the texts alike.
        std::string keyA, keyB;
        ASSERT_EQ(
            UCGetCollationKeyDefault(options, reinterpret_cast<const UniChar*>(c.a.data()), c.a.size(), keyA),
            noErr);
        ASSERT_EQ(
            UCGetCollationKeyDefault(options, reinterpret_cast<const UniChar*>(c.b.data()), c.b.size(), keyB),
            noErr);
        // std::string compares its characters as unsigned bytes, as memcmp does, so key bytes of
        // 0x80 and above sort after the lower ones.
        int keyOrder = keyA.compare(keyB);
        EXPECT_EQ((keyOrder > 0) - (keyOrder < 0), c.sign);
    }
    std::string key;
    // A null text with a length above zero must be refused before it is read.
    EXPECT_EQ(UCGetCollationKeyDefault(options, nullptr, 3, key), paramErr);
}

// Calls with different options in turn on one thread each get their own
// options' answer, and a key too long for a short buffer still orders.
TEST(UnicodeCollation, OptionsInTurnAndLongKeys) {
    const UCCollateOptions folded = kUCCollateCaseInsensitiveMask | kUCCollateDigitsOverrideMask |
                                    kUCCollateDigitsAsNumberMask | kUCCollatePunctuationSignificantMask;
    const UCCollateOptions literal = kUCCollatePunctuationSignificantMask;
    const std::u16string upper = u"File10", lower = u"file2";
    // Uses EXPECT and not ASSERT inside, because ASSERT returns without a value and this lambda
    // has to return the sign.
    auto sign = [](UCCollateOptions options, const std::u16string& a, const std::u16string& b) {
        Boolean equivalent = false;
        SInt32 order = 99;
        EXPECT_EQ(UCCompareTextDefault(options, reinterpret_cast<const UniChar*>(a.data()), a.size(),
                                       reinterpret_cast<const UniChar*>(b.data()), b.size(), &equivalent,
                                       &order),
                  noErr);
        return (order > 0) - (order < 0);
    };
    // The second round goes back to the folded options after the literal ones were used, which
    // catches a collator kept from the previous call with the wrong settings. Folded, 10 is above
    // 2; literally, '1' is below '2'.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(sign(folded, upper, lower), 1) << "numbers as numbers, case folded";
        EXPECT_EQ(sign(literal, upper, lower), -1) << "digits one by one";
        EXPECT_EQ(sign(folded, u"FILE", u"file"), 0);
        EXPECT_NE(sign(literal, u"FILE", u"file"), 0);
    }
    // The two texts differ just in length, 400 against 399, so the order of the keys depends on
    // their far ends. A key cut off at a fixed size would compare equal or wrongly.
    std::u16string longer(400, u'x'), shorter(399, u'x');
    std::string keyLong, keyShort;
    ASSERT_EQ(UCGetCollationKeyDefault(literal, reinterpret_cast<const UniChar*>(longer.data()),
                                       longer.size(), keyLong),
              noErr);
    ASSERT_EQ(UCGetCollationKeyDefault(literal, reinterpret_cast<const UniChar*>(shorter.data()),
                                       shorter.size(), keyShort),
              noErr);
    EXPECT_GT(keyLong.size(), 256u);
    EXPECT_GT(keyLong.compare(keyShort), 0);
    // ICU ends a sort key with a zero byte and uses none inside it, so finding none shows that the
    // terminator was taken off.
    EXPECT_EQ(keyLong.find('\0'), std::string::npos) << "no terminating zero kept";
}

// Names of plain ASCII get their keys without the collator's per-key work;
// the keys must be the collator's own, byte for byte, or a list sorted from
// both kinds of names would interleave wrongly. Compared with a collator of
// the test's own, set as names are collated, over the characters, numbers of
// every size and many mixed names.
TEST(UnicodeCollation, PlainNamesKeepTheCollatorsKeys) {
    UErrorCode err = U_ZERO_ERROR;
    // The root collator, closed through the deleter also when an assertion leaves the test early.
    std::unique_ptr<UCollator, void (*)(UCollator*)> own(ucol_open("", &err), ucol_close);
    ASSERT_TRUE(U_SUCCESS(err));
    // Secondary strength keeps accents and drops case and width; non-ignorable gives punctuation
    // its own weight; normalization makes composed and decomposed text equal. These mirror the
    // masks passed further down and must change together with them. ICU calls do nothing once err
    // holds a failure, so one check after the three is enough.
    ucol_setAttribute(own.get(), UCOL_STRENGTH, UCOL_SECONDARY, &err);
    ucol_setAttribute(own.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
    ucol_setAttribute(own.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    auto ownKey = [&](const std::u16string& text) {
        // Room is estimated at 8 bytes a unit plus 64, with no second try in a larger buffer, so
        // names added below must have keys that fit.
        std::string key(text.size() * 8 + 64, '\0');
        int32_t n = ucol_getSortKey(own.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                                    reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        // The length returned counts the terminating zero, which is removed here. The lower bound
        // of 1 turns a result of 0 into an empty key instead of a negative size.
        key.resize(size_t(std::max(n, 1)) - 1);
        return key;
    };

    // Covers the empty name, runs of zeros and numbers of growing length. The last entry is not
    // plain ASCII, so both kinds of names are compared.
    std::vector<std::u16string> names = {u"", u" ", u"file", u"FILE", u"File10", u"file2", u"a-b", u"ab",
                                         u"_x", u"~x", u"x.tar.gz", u"0", u"00", u"007", u"73", u"74", u"75",
                                         u"10233", u"10234", u"1042489", u"1042490", u"9999999", u"10000000",
                                         u"100000000", u"1000000000000", u"12345678901234567890",
                                         u"123456789012345678901", u"a0b00c000", u"v1.2.10-rc3", u"caf\u00E9 2"};
    std::u16string printable;
    // Takes each printable ASCII character alone and doubled between a letter and a digit, as in
    // "x--9", since a weight may depend on its neighbours.
    for (char16_t ch = 0x20; ch <= 0x7E; ++ch) {
        printable += ch;
        names.push_back(std::u16string(1, ch));
        names.push_back(u"x" + std::u16string(2, ch) + u"9");
    }
    names.push_back(printable);
    // Runs of digits at the collator's segment length and beyond it.
    names.push_back(std::u16string(254, u'7'));
    names.push_back(u"n" + std::u16string(255, u'1'));
    // The three leading zeros make the run 257 digits long while 254 of them carry the value, so
    // zeros must be skipped before the length is judged.
    names.push_back(std::u16string(3, u'0') + std::u16string(254, u'5'));
    // Mixed names, weighted to digits and punctuation.
    const std::u16string alphabet = u"0123456789000000aAzZ _-.,;:!?'\"()[]{}@*/\\&#%`^+<=>|~$";
    // The seed is fixed and the engine's sequence is laid down by the standard. Taking remainders
    // instead of using a library distribution keeps the 4000 names the same on each run and
    // platform.
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        std::u16string name;
        // Lengths run from 0 to 39. The extra zeros in the alphabet make numbers with leading
        // zeros frequent.
        for (size_t n = random() % 40; n > 0; --n)
            name += alphabet[random() % alphabet.size()];
        names.push_back(name);
    }

    for (bool numeric : {true, false}) {
        // Just this attribute changes between the rounds; the others stay as set above.
        ucol_setAttribute(own.get(), UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &err);
        const UCCollateOptions options = kUCCollateCaseInsensitiveMask | kUCCollatePunctuationSignificantMask |
                                         kUCCollateWidthInsensitiveMask | kUCCollateComposedInsensitiveMask |
                                         (numeric ? kUCCollateDigitsOverrideMask | kUCCollateDigitsAsNumberMask : 0);
        int wrong = 0;
        for (const std::u16string& name : names) {
            std::string key;
            ASSERT_EQ(UCGetCollationKeyDefault(options, reinterpret_cast<const UniChar*>(name.data()), name.size(),
                                               key),
                      noErr);
            // The count goes up on a mismatch alone, as the right side runs when the keys differ.
            // The first five are reported one by one, and the total is checked after the loop.
            if (key != ownKey(name) && ++wrong <= 5)
                ADD_FAILURE() << "numeric " << numeric << ": key of a name of " << name.size()
                              << " characters starting with " << int(name.empty() ? 0 : name[0]);
        }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace

namespace {

TEST(CFStringEncoding, StatefulEncodingEndsInItsInitialStateWhenCut) {
    Owned s(Make("a\xE6\x97\xA5\xE6\x9C\xAC"
                 "b")); // a, two Japanese characters, b
    CFStringRef str = static_cast<CFStringRef>(s.obj);
    CFIndex used = 0;
    UInt8 buf[32];
    // Whole: ESC $ B switches in, ESC ( B back out.
    ASSERT_EQ(
        CFStringGetBytes(str, CFRangeMake(0, 4), kCFStringEncodingISO_2022_JP, 0, false, buf, 32, &used), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(used)), "a\x1B$BF|K\\\x1B(Bb");
    // The cut comes before a character when there is no room to switch back
    // after it, so that what is written is well formed on its own.
    struct Case {
        // After a, the first Japanese character costs 3 bytes to switch in, 2 for itself and 3 to
        // switch back, 9 in all; rooms 6 and 8 therefore end after a, although the character
        // itself would fit. The second needs 2 more, so 11 holds both.
        CFIndex room, converted;
        std::string bytes;
    } cases[] = {{6, 1, "a"}, {8, 1, "a"}, {9, 2, "a\x1B$BF|\x1B(B"}, {11, 3, "a\x1B$BF|K\\\x1B(B"}};
    for (const Case& c : cases) {
        EXPECT_EQ(CFStringGetBytes(str, CFRangeMake(0, 4), kCFStringEncodingISO_2022_JP, 0, false, buf,
                                   c.room, &used),
                  c.converted)
            << "room " << c.room;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(used)), c.bytes) << "room " << c.room;
    }
}

} // namespace
