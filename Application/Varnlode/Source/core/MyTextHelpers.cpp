/*
 * Measures, converts, splits, orders and shortens fixed-capacity strings as UTF-8 text. Measuring
 * works on the raw bytes through UTF8SequenceLength, while conversion and comparison go through
 * temporary CFString objects released before the function returns. The four-character code
 * functions build on both: they measure off four characters, convert them to Mac Roman and pack
 * the bytes. Conversions work in place, and one that yields no CFString leaves its string as it
 * was.
 */
#include "core/MyTextHelpers.h"

#include "CoreFoundation/UnicodeUtilities.h"
#include "core/MyCFBasics.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

inline bool IsContinuationByte(UInt8 b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

// The result is at least 1, even for a stray continuation byte, so the loop in UTF8BytesForChars
// moves forward on any input.
UInt32 UTF8SequenceLength(UInt8 lead) {
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 1;
}

// Steps from one lead byte to the next without looking at the bytes between. For 61 C3 A9 62 and
// two characters it adds 1, then 2, and returns 3. A stray continuation byte uses up a character
// here, while UTF8CharCount skips it.
UInt32 UTF8BytesForChars(const void* text, UInt32 byteCount, UInt32 charCount) {
    const auto* p = static_cast<const UInt8*>(text);
    UInt32 used = 0;
    while (charCount > 0 && used < byteCount) {
        UInt32 n = UTF8SequenceLength(p[used]);
        UInt32 left = byteCount - used;
        // Clamping to the bytes left keeps the result within byteCount, so callers can use it as a
        // length to copy or delete.
        used += n < left ? n : left;
        --charCount;
    }
    return used;
}

UInt32 UTF8BytesForCharsInString(const SafeString& s, UInt32 charCount) {
    return UTF8BytesForChars(s.Chars(), UInt32(s.length), charCount);
}

UInt32 UTF8CharCount(const void* text, UInt32 byteCount) {
    const auto* p = static_cast<const UInt8*>(text);
    UInt32 count = 0;
    for (UInt32 i = 0; i < byteCount; ++i)
        if (!IsContinuationByte(p[i]))
            ++count;
    return count;
}

UInt32 UTF8CharCountInRange(const SafeString& s, SInt32 start, SInt32 count) {
    // The end of the range is worked out in 64 bits, since start + count - 1 could overflow SInt32
    // and slip past the length test.
    if (start < 1 || count < 1 || SInt64(start) + count - 1 > s.length)
        return 0;
    return UTF8CharCount(s.Chars() + start - 1, UInt32(count));
}

UInt32 UTF8StringCharCount(const SafeString& s) {
    return UTF8CharCountInRange(s, 1, s.length);
}

void MacRomanToUTF8(SafeString& s) {
    CFStringRef cf = nullptr;
    CFStringCreateFromMacRoman(s, cf);
    if (!cf)
        return;
    CFStringToPascalString(cf, s);
    SafeCFRelease(cf);
}

void UTF8ToMacRoman(SafeString& s) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(s, cf);
    if (!cf)
        return;
    // Converting into a separate buffer keeps s untouched when a character has no Mac Roman form.
    // The extra byte is for the terminating zero.
    std::vector<char> buffer(size_t(s.capacity) + 1, 0);
    if (CFStringGetCString(cf, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingMacRoman))
        s.Assign(buffer.data(), std::strlen(buffer.data()));
    SafeCFRelease(cf);
}

OSType StringToFourCharCode(const SafeString& s) {
    if (s.length == 0)
        return 0;
    // Four sequences of at most 4 bytes make 16, so the String31 below holds them uncut.
    UInt32 n = UTF8BytesForCharsInString(s, 4);
    if (n < 1)
        n = 1;
    String31 t;
    t.Assign(s.Chars(), n);
    UTF8ToMacRoman(t);
    UInt8 b[4] = {0, 0, 0, 0};
    // If the conversion failed, t still holds UTF-8 and its first four bytes become the code. A
    // shorter text leaves zeros in the low bytes: "ab" gives 0x61620000.
    for (SInt32 i = 0; i < 4 && i < t.length; ++i)
        b[i] = t.Chars()[i];
    return (OSType(b[0]) << 24) | (OSType(b[1]) << 16) | (OSType(b[2]) << 8) | OSType(b[3]);
}

String31 FourCharCodeToString(OSType code) {
    String31 s;
    if (code == 0)
        return s;
    const UInt8 bytes[4] = {UInt8(code >> 24), UInt8(code >> 16), UInt8(code >> 8), UInt8(code)};
    // Zero bytes inside a code are stored too, so 0x61620000 gives a text of length 4, not 2.
    s.Assign(bytes, 4);
    MacRomanToUTF8(s);
    return s;
}

OSType CFStringToFourCharCode(CFStringRef cf) {
    return StringToFourCharCode(PascalStringFromCFString(cf));
}

void SplitFolderCode(SafeString& s, OSType& code) {
    // The code has to be read before the delete removes its characters. The delete counts
    // characters, not bytes: a two-byte first character makes it take five bytes.
    code = StringToFourCharCode(s);
    StringDelete(s, 1, SInt32(UTF8BytesForCharsInString(s, 4)));
}

SInt32 CompareUTF8TextUnicode(const void* a, UInt32 aBytes, const void* b, UInt32 bBytes) {
    CFStringRef sa = CFStringCreateWithBytes(kCFAllocatorDefault, static_cast<const UInt8*>(a),
                                             CFIndex(aBytes), kCFStringEncodingUTF8, false);
    CFStringRef sb = CFStringCreateWithBytes(kCFAllocatorDefault, static_cast<const UInt8*>(b),
                                             CFIndex(bBytes), kCFStringEncodingUTF8, false);
    // Text that is not UTF-8 compares as equal, as the numeric comparison
    // answers for missing strings.
    SInt32 result = CompareCFStringsNumerically(sa, sb);
    SafeCFRelease(sa);
    SafeCFRelease(sb);
    return result;
}

SInt32 CompareStringsUnicode(const SafeString& a, const SafeString& b) {
    return CompareUTF8TextUnicode(a.Chars(), UInt32(a.length), b.Chars(), UInt32(b.length));
}

std::string UnicodeSortKey(const SafeString& text) {
    std::string key;
    // The options of CompareCFStringsNumerically.
    constexpr UCCollateOptions options =
        kUCCollateComposedInsensitiveMask | kUCCollateWidthInsensitiveMask | kUCCollateCaseInsensitiveMask |
        kUCCollatePunctuationSignificantMask | kUCCollateDigitsOverrideMask | kUCCollateDigitsAsNumberMask;
    const unsigned char* bytes = text.Chars();
    const bool ascii = std::all_of(bytes, bytes + text.length, [](unsigned char c) { return c < 0x80; });
    if (ascii && text.length <= 256) {
        // ASCII is its own UTF-16, with no string object or buffer made in
        // between (sorting thousands of names made them for each).
        UniChar units[256];
        std::copy(bytes, bytes + text.length, units);
        // On an error the key is emptied, so the caller never sees a partly written one.
        if (UCGetCollationKeyDefault(options, units, UniCharCount(text.length), key) != noErr)
            key.clear();
        return key;
    }
    std::vector<UniChar> units;
    if (ascii) {
        units.assign(bytes, bytes + text.length);
    } else {
        CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                                CFIndex(text.length), kCFStringEncodingUTF8, false);
        if (s == nullptr)
            return key;
        // CFString lengths count UTF-16 units, so a character beyond U+FFFF takes two places in
        // the buffer.
        units.resize(size_t(CFStringGetLength(s)));
        CFStringGetCharacters(s, CFRangeMake(0, CFIndex(units.size())), units.data());
        CFRelease(s);
    }
    if (UCGetCollationKeyDefault(options, units.data(), units.size(), key) != noErr)
        key.clear();
    return key;
}

void TruncateMiddle(SafeString& s, SInt32 maxLength, UInt8 mark) {
    if (maxLength <= 0) {
        s.length = 0;
        return;
    }
    if (s.length <= maxLength)
        return;
    const char markText[1] = {char(mark)};
    SInt32 p = StringPos(std::string_view(markText, 1), s);
    if (p == 0) {
        // Without a mark in the text, the middle byte is overwritten, which leaves the length
        // unchanged. From here on p is the mark's 1-based position.
        p = s.length / 2 + 1;
        s.Chars()[p - 1] = mark;
    }
    while (s.length > maxLength) {
        // Bytes before the mark go first, until it stands at maxLength / 2 + 1; the rest are taken
        // from just after it. With 20 letters and maxLength 9 the mark moves from 11 to 5 in six
        // deletions, then five more follow, leaving four letters on each side.
        if (p > maxLength / 2 + 1) {
            StringDelete(s, p - 1, 1);
            --p;
        } else {
            StringDelete(s, p + 1, 1);
        }
    }
}
