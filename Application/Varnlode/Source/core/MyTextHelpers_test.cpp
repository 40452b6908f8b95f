/*
 * Pins down the text helpers with literal bytes: counting, the Mac Roman round trip,
 * four-character codes, folder codes, display order and middle truncation. Non-ASCII text is
 * written as hex escapes, so the expected bytes do not depend on the encoding of the source.
 */
#include "core/MyTextHelpers.h"

#include "core/MyCFBasics.h"

#include <gtest/gtest.h>

#include <string>

// The table takes values on both sides of the range limits: 0xBF is still a continuation byte,
// 0xF7 the last four-byte lead, and 0xF8 counts as a single byte again.
TEST(MyTextHelpers, SequenceLengthsAndCounting) {
    struct {
        UInt8 lead;
        UInt32 length;
    } cases[] = {{0x41, 1}, {0x80, 1}, {0xBF, 1}, {0xC3, 2}, {0xE6, 3},
                 {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1}};
    for (auto c : cases)
        EXPECT_EQ(UTF8SequenceLength(c.lead), c.length) << int(c.lead);

    const UInt8 text[] = {0x61, 0xC3, 0xA9, 0x62};
    EXPECT_EQ(UTF8BytesForChars(text, 4, 2), 3u);
    // Asking for more characters than there are stops at the end of the bytes.
    EXPECT_EQ(UTF8BytesForChars(text, 4, 10), 4u);
    const UInt8 truncatedLead[] = {0xE6};
    // 0xE6 announces three bytes but only one is there, so the result is 1.
    EXPECT_EQ(UTF8BytesForChars(truncatedLead, 1, 1), 1u);

    String255 s("a\xC3\xA9");
    EXPECT_EQ(UTF8StringCharCount(s), 2u);
    // Positions start at 1, so a start of 0 is refused.
    EXPECT_EQ(UTF8CharCountInRange(s, 0, 2), 0u);
    // The range 2..6 passes the end of a three-byte string and gives 0 instead of a partial count.
    EXPECT_EQ(UTF8CharCountInRange(s, 2, 5), 0u);
    // Bytes 2 and 3 are C3 A9, one lead and one continuation byte, hence one character.
    EXPECT_EQ(UTF8CharCountInRange(s, 2, 2), 1u);
    // Stray continuation bytes never count.
    const UInt8 stray[] = {0x80, 0x80, 0x61};
    EXPECT_EQ(UTF8CharCount(stray, 3), 1u);
}

TEST(MyTextHelpers, MacRomanRoundTrip) {
    String255 s("caf\x8E \xA5"); // Mac Roman: e acute, bullet
    MacRomanToUTF8(s);
    // The text grows from 6 bytes to 9: 0x8E becomes two bytes and 0xA5 three.
    EXPECT_EQ(s, "caf\xC3\xA9 \xE2\x80\xA2");
    UTF8ToMacRoman(s);
    EXPECT_EQ(s, "caf\x8E \xA5");

    // A character without a Mac Roman form leaves the text as it was.
    String255 cjk("a\xE6\x97\xA5");
    UTF8ToMacRoman(cjk);
    EXPECT_EQ(cjk, "a\xE6\x97\xA5");

    // Growing into UTF-8 keeps whole characters within the capacity.
    SafeStr<4> small("ab\x8E\x8E");
    // The full result would need 6 bytes. With room for 4, the second e acute is dropped whole.
    MacRomanToUTF8(small);
    EXPECT_EQ(small, "ab\xC3\xA9");
}

TEST(MyTextHelpers, FourCharCodes) {
    EXPECT_EQ(StringToFourCharCode(String255("TEXT")), OSType('TEXT'));
    EXPECT_EQ(StringToFourCharCode(String255("")), 0u);
    EXPECT_EQ(StringToFourCharCode(String255("abcdef")), OSType('abcd'));
    EXPECT_EQ(StringToFourCharCode(String255("ab")), 0x61620000u);
    // The top byte is 0x8E only if the text was converted before packing; the raw UTF-8 would give
    // 0xC3.
    EXPECT_EQ(StringToFourCharCode(String255("\xC3\xA9t\xC3\xA9s")) >> 24, 0x8Eu);
    // A character with no Mac Roman form keeps its UTF-8 bytes.
    EXPECT_EQ(StringToFourCharCode(String255("\xE6\x97\xA5x")), 0xE697A578u);

    EXPECT_EQ(FourCharCodeToString(0), "");
    EXPECT_EQ(FourCharCodeToString('TEXT'), "TEXT");
    // The literal is split because A, B and C are hex digits and would otherwise be read as part
    // of the \xA2 escape.
    EXPECT_EQ(FourCharCodeToString(0xA5414243), "\xE2\x80\xA2"
                                                "ABC");
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    EXPECT_EQ(FourCharCodeToString(0x61620000), std::string("ab\0\0", 4));

    for (OSType code : {OSType('Varn'), OSType('pref'), OSType(0xB5646F63) /* µdoc */})
        EXPECT_EQ(StringToFourCharCode(FourCharCodeToString(code)), code);

    CFStringRef cf = CFStringCreateWithCString(nullptr, "fold", kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringToFourCharCode(cf), OSType('fold'));
    SafeCFRelease(cf);
}

TEST(MyTextHelpers, SplitFolderCode) {
    struct {
        const char* text;
        OSType code;
        const char* rest;
    } cases[] = {
        {"VarnBookmarks.plist", 'Varn', "Bookmarks.plist"},
        {"VarnWindow Frames.plist", 'Varn', "Window Frames.plist"},
        {"logsVarnlode Transcript.log", 'logs', "Varnlode Transcript.log"},
        {"ab", 0x61620000, ""},
        {"\xC2\xB5"
         "docx",
         0xB5646F63, "x"}, // a two-byte first character
    };
    for (auto& c : cases) {
        String2502 s(c.text);
        OSType code = 0;
        SplitFolderCode(s, code);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(s, c.rest) << c.text;
    }
}

TEST(MyTextHelpers, UnicodeOrder) {
    struct {
        const char* a;
        const char* b;
        SInt32 order;
    } cases[] = {
        {"Folder 9", "Folder 10", -1},
        {"Folder 10", "Folder 9", 1},
        {"readme", "README", 0},
        {"e\xCC\x81", "\xC3\xA9", 0}, // decomposed and composed e acute
        {"a", "b", -1},
        {"", "a", -1},
    };
    // Byte order would put "Folder 10" before "Folder 9", since '1' is less than '9'; the first
    // two rows hold only when digit runs compare as numbers.
    for (auto& c : cases)
        EXPECT_EQ(CompareStringsUnicode(String255(c.a), String255(c.b)), c.order) << c.a << " / " << c.b;

    // Invalid UTF-8 cannot be compared.
    const UInt8 bad[] = {0xFF, 0xFE};
    EXPECT_EQ(CompareUTF8TextUnicode(bad, 2, "a", 1), 0);
}

TEST(MyTextHelpers, TruncateMiddle) {
    String255 s("abcdefghijklmnopqrst");
    TruncateMiddle(s, 9, '-');
    EXPECT_EQ(s, "abcd-qrst");

    String255 marked("ab~cdefghijklmnop"); // the cut happens at the mark
    TruncateMiddle(marked, 7, '~');
    // The mark stands at position 3, not beyond 7 / 2 + 1 = 4, so all ten deleted bytes come from
    // after it.
    EXPECT_EQ(marked, "ab~mnop");

    String255 shortText("abc");
    TruncateMiddle(shortText, 5, '-');
    EXPECT_EQ(shortText, "abc");

    TruncateMiddle(shortText, 0, '-');
    EXPECT_EQ(shortText, "");
}
