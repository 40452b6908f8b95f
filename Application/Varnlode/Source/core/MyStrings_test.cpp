/*
 * Exercises the string helpers at their edges: positions counted from 1, cuts at a string's
 * capacity, encodings, collation of names and plain C buffers. Text mostly enters as UTF-8
 * literals, which U turns into CFStrings, and comes back through Utf8Of or a length-counted string
 * to be compared byte for byte. The tables of cases run the same assertions on every row and print
 * the row's text when one fails. CFStrings, data objects and handles made by a test belong to it,
 * so they are released or disposed by hand once the last assertion has read them.
 */
#include "core/MyStrings.h"

#include "core/MyCFBasics.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The caller owns the result and has to release it.
CFStringRef U(const char* utf8) {
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8);
}

// Goes through a String2502, so longer text would come back cut at that string's capacity.
std::string Utf8Of(CFStringRef cf) {
    String2502 s;
    CFStringToPascalString(cf, s);
    return s.Str();
}

} // namespace

TEST(MyStrings, CopyInsertDeleteAndFind) {
    String255 s("hello");
    EXPECT_EQ(StringCopy(s, 2, 3), "ell");
    // Only "lo" is left from position 4, so the count of 100 is clipped to 2.
    EXPECT_EQ(StringCopy(s, 4, 100), "lo");
    // Position 0 lies before the first character and gives nothing; it is not moved up to 1.
    EXPECT_EQ(StringCopy(s, 0, 2), "");
    EXPECT_EQ(StringCopy(s, 6, 1), "");
    EXPECT_EQ(StringCopy(s, 1, 0), "");

    String10 t("abcdefgh");
    // "ab", "XYZ" and "cdefgh" would make 11 bytes, so the final h is lost.
    StringInsert(String255("XYZ"), t, 3); // cut at capacity 10
    EXPECT_EQ(t, "abXYZcdefg");
    String10 u("ab");
    // Source and destination are one object: "a", then "ab", then "b". Shifting the tail before
    // the source has been read would insert bytes that had already moved.
    StringInsert(u, u, 2); // inserting a string into itself
    EXPECT_EQ(u, "aabb");
    // A position past the end appends.
    StringInsert(String255("!"), u, 99);
    EXPECT_EQ(u, "aabb!");

    String255 d("abcdef");
    StringDelete(d, 2, 2);
    EXPECT_EQ(d, "adef");
    // From position 3 of "adef" two bytes remain, so a count of 50 removes just "ef".
    StringDelete(d, 3, 50);
    EXPECT_EQ(d, "ad");
    StringDelete(d, 5, 1);
    EXPECT_EQ(d, "ad");

    String255 five("ababa");
    EXPECT_EQ(StringPos(String255(""), five), 1);
    // An empty pattern matches before the first character, at 1, and after the last one, at length
    // + 1 = 6.
    EXPECT_EQ(StringLastPos(String255(""), five), 6);
    EXPECT_EQ(StringPos(String255("ba"), five), 2);
    // "ba" occurs in "ababa" at 2 and at 4; the search from the end has to report the later one.
    EXPECT_EQ(StringLastPos(String255("ba"), five), 4);
    EXPECT_EQ(StringPos("x", five), 0);
    EXPECT_EQ(StringLastPos("x", five), 0);
}

TEST(MyStrings, ConversionsBetweenStringsAndCFStrings) {
    // Bytes that are not UTF-8 are read as ISO Latin 1.
    CFStringRef latin = nullptr;
    // 0xE9 would open a three-byte UTF-8 sequence, but 't' cannot continue it, so the whole string
    // is read as Latin 1 and gives three characters.
    MyCFStringCreateWithPascalString(String255("\xE9t\xE9"), latin);
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(CFStringGetLength(latin), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(latin, 0), 0x00E9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(latin, 1), u't');
    EXPECT_EQ(Utf8Of(latin), "\xC3\xA9t\xC3\xA9");
    SafeCFRelease(latin);

    CFStringRef roman = nullptr;
    CFStringCreateFromMacRoman(String255("\x8E"), roman); // e acute in Mac Roman
    EXPECT_EQ(CFStringGetCharacterAtIndex(roman, 0), 0x00E9);
    SafeCFRelease(roman);

    struct Case {
        std::string text;
        SInt32 capacity;
        // Bytes stored in the receiving string.
        SInt32 expectLength;
        // UTF-16 units taken from the CFString, which is what the conversion returns: "a" and é
        // fill 3 bytes but count as 2 units.
        CFIndex expectUnits;
    } cases[] = {
        {"a\xC3\xA9", 2, 1, 1},                                     // é would straddle the end
        {"a\xC3\xA9", 3, 3, 2},                                     // fits exactly
        {std::string(254, 'x') + "\xC3\xA9" + "yy", 255, 254, 254}, // two-byte character at byte 255
        {"\xF0\x9F\x98\x80!", 3, 0, 0},                             // a surrogate pair is never split
    };
    for (const Case& c : cases) {
        CFStringRef cf = nullptr;
        MyCFStringCreateWithPascalString(String2502(c.text), cf);
        ASSERT_NE(cf, nullptr);
        SafeStr<255> out;
        // The conversion has to go by this field and not by the 255 bytes of storage behind it.
        out.capacity = UInt32(c.capacity); // a smaller receiving capacity
        EXPECT_EQ(CFStringToPascalString(cf, out), c.expectUnits) << c.text;
        EXPECT_EQ(out.length, c.expectLength) << c.text;
        EXPECT_EQ(out.View(), std::string_view(c.text).substr(0, size_t(c.expectLength)));
        SafeCFRelease(cf);
    }
    // A plain copy cuts at a byte.
    String255 plain(std::string(254, 'x') + "\xC3\xA9");
    // 254 + 2 = 256 bytes are cut to 255, which leaves the lead byte 0xC3 without its second byte.
    EXPECT_EQ(plain.length, 255);

    String255 none("keep");
    // A null source empties the receiving string, so the old "keep" must not survive.
    EXPECT_EQ(CFStringToPascalString(nullptr, none), 0);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(PascalStringFromCFString(nullptr), "");
}

TEST(MyStrings, HandleAndMutableCopies) {
    Handle h = nullptr;
    ASSERT_EQ(MyPtrToHand("caf\xE9", 4, h), noErr);
    // Locked beforehand to show that the conversion leaves the handle's lock state as it found it.
    HLock(h);
    CFStringRef cf = nullptr;
    CFStringCreateFromHandle(h, cf);
    EXPECT_TRUE(HGetState(h) & kHandleLockedMask);
    EXPECT_EQ(Utf8Of(cf), "caf\xC3\xA9");
    MyDisposeHandle(h);

    CFMutableStringRef m = nullptr;
    CFStringCreateMutableFromString(String255("e\xCC\x81"), m); // e + combining acute
    ASSERT_NE(m, nullptr);
    // Two units (e and the accent) plus the four of "café" make 6; composing the first pair makes
    // 5.
    CFStringAppend(m, cf);
    EXPECT_EQ(CFStringGetLength(m), 6);
    CFMutableStringRef composed = CFStringCreateNormalizedC(m);
    EXPECT_EQ(CFStringGetLength(composed), 5);
    EXPECT_EQ(CFStringFullRange(composed).length, 5);
    EXPECT_EQ(CFStringFullRange(composed).location, 0);
    CFStringRef expected = U("\xC3\xA9"
                             "caf\xC3\xA9");
    EXPECT_TRUE(CFStringsEqual(composed, expected));
    SafeCFRelease(expected);
    EXPECT_FALSE(CFStringsEqual(composed, nullptr));
    // Two nulls do not count as equal either.
    EXPECT_FALSE(CFStringsEqual(nullptr, nullptr));
    SafeCFRelease(composed);
    SafeCFRelease(m);
    SafeCFRelease(cf);
}

TEST(MyStrings, ToHandleAndDataInAnEncoding) {
    CFStringRef japanese = U("\xE6\x97\xA5\xE6\x9C\xAC"); // two kanji
    // A marker that is not dereferenced: it shows that a failed conversion leaves the output
    // argument untouched.
    Handle h = reinterpret_cast<Handle>(0x1);
    // With 0 as the substitute byte, a character the encoding lacks makes the conversion fail;
    // with '?' below, each kanji becomes one '?'.
    EXPECT_EQ(CFStringToHandle(japanese, kCFStringEncodingMacRoman, 0, h), -4960);
    EXPECT_EQ(h, reinterpret_cast<Handle>(0x1));
    h = nullptr;
    ASSERT_EQ(CFStringToHandle(japanese, kCFStringEncodingMacRoman, '?', h), noErr);
    EXPECT_EQ(std::string(*h, size_t(MyGetHandleSize(h))), "??");
    EXPECT_FALSE(HGetState(h) & kHandleLockedMask);
    MyDisposeHandle(h);
    ASSERT_EQ(CFStringToHandle(japanese, kCFStringEncodingUTF8, 0, h), noErr);
    EXPECT_EQ(MyGetHandleSize(h), 6);
    MyDisposeHandle(h);

    CFDataRef data = nullptr;
    EXPECT_EQ(CFStringToCFData(japanese, kCFStringEncodingISOLatin1, 0, data), -4960);
    EXPECT_EQ(data, nullptr);
    CFStringRef cafe = U("caf\xC3\xA9");
    ASSERT_EQ(CFStringToCFData(cafe, kCFStringEncodingISOLatin1, 0, data), noErr);
    // In Latin 1 é is the single byte 0xE9, so 3 + 1 bytes.
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(CFDataGetBytePtr(data)[3], 0xE9);
    SafeCFRelease(data);
    SafeCFRelease(cafe);
    SafeCFRelease(japanese);
}

TEST(MyStrings, NumericCollationOfNames) {
    struct Case {
        const char* a;
        const char* b;
        SInt32 expect;
    } cases[] = {
        {"file2", "file10", -1},
        {"file10", "file2", 1},
        {"File", "file", 0},
        {"e", "\xC3\xA9", -1},
        {"\xC3\xA9", "e", 1},
        {"\xC3\xA9", "e\xCC\x81", 0}, // composed and decomposed forms are the same
                                      // name
        {"a-b", "ab", -1},            // punctuation counts
        {"", "a", -1},
    };
    // Digits compare as numbers: 2 comes before 10, although the character '1' sorts before '2'.
    for (const Case& c : cases) {
        CFStringRef a = U(c.a);
        CFStringRef b = U(c.b);
        EXPECT_EQ(CompareCFStringsNumerically(a, b), c.expect) << c.a << " vs " << c.b;
        SafeCFRelease(a);
        SafeCFRelease(b);
    }
    CFStringRef a = U("a");
    // Null on either side gives 0, the same answer as for equal names.
    EXPECT_EQ(CompareCFStringsNumerically(a, nullptr), 0);
    EXPECT_EQ(CompareCFStringsNumerically(nullptr, a), 0);
    SafeCFRelease(a);
}

TEST(MyStrings, CStringBridges) {
    EXPECT_EQ(CStringLength("abc"), 3);
    String10 s;
    CStringToString("0123456789ABC", s);
    EXPECT_EQ(s, "0123456789");

    char buf[16];
    std::memset(buf, 'z', sizeof buf);
    // A size of 1 has room for the terminator alone; the 'z' behind it shows that nothing was
    // written past the size.
    StringToCStringBuffer(String255("0123456789"), buf, 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'z');
    StringToCStringBuffer(String255("0123456789"), buf, 4);
    EXPECT_STREQ(buf, "012");
    char big[256];
    // 300 bytes are cut to 255, which with the terminator fill the 256-byte buffer.
    StringToCString(String2502(std::string(300, 'w')), big);
    EXPECT_EQ(std::strlen(big), 255u);

    char eight[8] = "1234567";
    // Seven characters and the terminator already fill the 8 bytes, so nothing is added.
    AppendStringToCString(eight, 8, String255("x"));
    EXPECT_STREQ(eight, "1234567");
    char room[8] = "12";
    // 2 + 5 characters and the terminator make 8, so "fg" is dropped.
    AppendStringToCString(room, 8, String255("abcdefg"));
    EXPECT_STREQ(room, "12abcde");
    AppendStringToCString(room, 8, String255(""));
    EXPECT_STREQ(room, "12abcde");
}
