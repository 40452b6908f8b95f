/*
 * Turns numbers into texts and texts into numbers. Digits are produced from the lowest upwards in
 * small local buffers, and hexadecimal and octal share one helper. Parsing passes through two
 * steps, trimming a view of the bytes and then accumulating digits under a limit set by the
 * caller; the signed and the unsigned parser add their own checks, and the other parsers forward
 * to them. The size texts take their words from string tables, which have to be loaded first, or
 * from the main bundle.
 */
#include "core/MyNumberTexts.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"

namespace {

constexpr SInt32 kNumberTextCapacity = 31;

SInt32 ClampDigits(SInt32 digits) {
    if (digits < 1)
        return 1;
    return digits > kNumberTextCapacity ? kNumberTextCapacity : digits;
}

// The lowest `digits` digits of n, `bits` bits each.
String31 DigitsOf(UInt64 n, SInt32 digits, unsigned bits) {
    // Clamping first keeps every index below inside the buffer, which has exactly the largest
    // allowed number of places.
    digits = ClampDigits(digits);
    char buf[kNumberTextCapacity];
    const UInt64 mask = (UInt64(1) << bits) - 1;
    // Fills from the right, taking the lowest digit first: 0x1234 with two digits gives "4", then
    // "3" before it, and the rest is dropped. Once n has run out, the remaining places become
    // zeros.
    for (SInt32 i = digits - 1; i >= 0; --i) {
        buf[i] = HexDigitOfNibble(n & mask);
        n = bits >= 64 ? 0 : n >> bits;
    }
    String31 s;
    s.Assign(buf, size_t(digits));
    return s;
}

bool IsSkippedBlank(unsigned char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// The bytes of s between the skipped blanks at both ends.
std::string_view TrimmedNumberText(std::string_view v) {
    while (!v.empty() && IsSkippedBlank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && IsSkippedBlank(v.back()))
        v.remove_suffix(1);
    return v;
}

// Reads digits of `base` into an unsigned value no larger than `limit`;
// false for an empty text, any other byte, or a value past the limit.
bool ParseDigits(std::string_view digits, UInt64 base, UInt64 limit, UInt64& value) {
    // After a failure this holds the digits read so far, so callers pass a local variable and copy
    // it out only on success.
    value = 0;
    if (digits.empty())
        return false;
    for (char c : digits) {
        // Decimal text is most of what is read (listings have several numbers
        // a line): its digits are told apart without the general table.
        const SInt32 d = base == 10 ? (c >= '0' && c <= '9' ? c - '0' : -1) : AlphanumericDigitValue(c);
        if (d < 0 || UInt64(d) >= base)
            return false;
        // value * base + d <= limit, without a division per digit.
        UInt64 scaled = 0;
        // The subtraction cannot wrap, since d is below 36 and the limits used are at least 2^63 -
        // 1. With that limit, 9223372036854775808 fails at its last digit: scaled is ...5800 and
        // limit - 8 is ...5799. With the limit 2^63 the two are equal and the digit is taken.
        if (__builtin_mul_overflow(value, base, &scaled) || scaled > limit - UInt64(d))
            return false;
        value = scaled + UInt64(d);
    }
    return true;
}

// The unit's digits of s scaled by d, with one truncated decimal below 100
// units, then the unit text.
String255 ScaledSizeText(UInt64 s, UInt64 d, SInt32 unitItem) {
    const UInt64 q = s / d;
    String255 t(UInt64ToString(q));
    if (q < 100) {
        // The remainder is below d, at most 2^40, so ten times it fits easily. For s = 1573887 and
        // d = 1048576 the remainder is 525311 and the digit is 5, which gives "1.5". It is cut and
        // not rounded, so the text never moves up to the next whole unit.
        UInt64 digit = ((s - q * d) * 10) / d;
        if (digit > 9)
            digit = 9;
        if (digit != 0) {
            t += GetTableString(kSizeTextTable, 1);
            t += char('0' + digit);
        }
    }
    t += GetTableString(kSizeTextTable, unitItem);
    return t;
}

} // namespace

String31 UInt64ToString(UInt64 n) {
    // The largest value, 18446744073709551615, has exactly 20 digits.
    char buf[20];
    int i = 20;
    // The test comes after the first digit, so 0 still yields one "0".
    do {
        buf[--i] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    String31 s;
    s.Assign(buf + i, size_t(20 - i));
    return s;
}

String31 UInt64ToPaddedString(UInt64 n, SInt32 width) {
    // Without this cap the zeros could fill the string and leave no room for the digits
    // themselves.
    if (width > kNumberTextCapacity)
        width = kNumberTextCapacity;
    String31 digits = UInt64ToString(n);
    String31 s;
    for (SInt32 i = digits.length; i < width; ++i)
        s += '0';
    s += digits;
    return s;
}

String31 TwoDigitString(UInt64 n) {
    return UInt64ToPaddedString(n, 2);
}

String31 ByteToHex(UInt64 n) {
    return UInt64ToHexString(n & 0xFF, 2);
}

String31 UInt64ToHexString(UInt64 n, SInt32 digits) {
    return DigitsOf(n, digits, 4);
}

String31 UInt64ToHex8(UInt64 n) {
    return UInt64ToHexString(n, 8);
}

String31 UInt64ToOctalString(UInt64 n, SInt32 digits) {
    return DigitsOf(n, digits, 3);
}

// The mask keeps nine bits, so file type bits above the permissions do not matter: 01644 gives
// "644".
String31 ThreeOctalDigits(UInt64 n) {
    return UInt64ToOctalString(n & 0777, 3);
}

char HexDigitOfNibble(UInt64 n) {
    // The mask keeps the index inside the sixteen digits for any n. Octal texts use this function
    // too, as their digits are the same characters.
    return "0123456789ABCDEF"[n & 0xF];
}

char OctalDigitOfNumber(UInt64 n) {
    return char('0' + (n & 7));
}

SInt32 AlphanumericDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

String255 IntegerToRoman(SInt16 n) {
    static const struct {
        // Values must stay in falling order, with the subtractive pairs between the plain letters,
        // because the loop below takes the largest one that fits. 1994 becomes M (994 left), CM
        // (94), XC (4), IV.
        SInt16 value;
        const char* letters;
    } kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                  {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    String255 s;
    SInt32 rest = n;
    for (const auto& r : kRoman) {
        // Zero and negative numbers are below the smallest entry, so no letter is ever added.
        // Nothing limits the thousands, and 4000 becomes four M.
        while (rest >= r.value) {
            s += r.letters;
            rest -= r.value;
        }
    }
    return s;
}

String255 BooleanToString(Boolean b) {
    return String255(b ? "True" : "False");
}

Boolean TryStringToInt64(const SafeString& s, SInt64& value) {
    return TryTextToInt64(s.View(), value);
}

Boolean TryTextToInt64(std::string_view text, SInt64& value) {
    value = 0;
    std::string_view v = TrimmedNumberText(text);
    // Blanks are trimmed before the sign is looked for and not again after it, so "- 42" is
    // refused.
    const bool negative = !v.empty() && v.front() == '-';
    if (negative)
        v.remove_prefix(1);
    // The magnitude of -2^63 is one more than the largest positive value.
    const UInt64 limit = negative ? UInt64(1) << 63 : (UInt64(1) << 63) - 1;
    UInt64 magnitude = 0;
    if (!ParseDigits(v, 10, limit, magnitude))
        return false;
    // The negation is done in unsigned arithmetic, where it is defined even for a magnitude of
    // 2^63, which has no positive SInt64 counterpart.
    value = negative ? SInt64(0 - magnitude) : SInt64(magnitude);
    return true;
}

// A refused text and a real zero both give 0. Callers that must tell them apart need the Try form;
// the same holds for the octal, hexadecimal and substring shortcuts below.
SInt64 StringToInt64(const SafeString& s) {
    SInt64 v = 0;
    TryStringToInt64(s, v);
    return v;
}

Boolean TryBaseToInt64(SInt32 base, const SafeString& s, UInt64& value) {
    value = 0;
    // Digit values end at 35, so no base above 36 could be written, and the check also keeps a
    // negative base from becoming a huge unsigned one.
    if (base < 2 || base > 36)
        return false;
    UInt64 v = 0;
    if (!ParseDigits(TrimmedNumberText(s.View()), UInt64(base), ~UInt64(0), v))
        return false;
    value = v;
    return true;
}

Boolean TryDecimalToInt64(const SafeString& s, UInt64& value) {
    return TryBaseToInt64(10, s, value);
}

Boolean TryOctalToInt64(const SafeString& s, UInt64& value) {
    return TryBaseToInt64(8, s, value);
}

Boolean TryHexToInt64(const SafeString& s, UInt64& value) {
    return TryBaseToInt64(16, s, value);
}

UInt64 OctalToInt64(const SafeString& s) {
    UInt64 v = 0;
    TryOctalToInt64(s, v);
    return v;
}

UInt64 HexToInt64(const SafeString& s) {
    UInt64 v = 0;
    TryHexToInt64(s, v);
    return v;
}

// The part is copied into a string of its own first, so blanks at its ends are skipped too.
// Positions count from 1: 3 characters from position 3 of "ab123cd" are "123".
Boolean TrySubstringToInt64(const SafeString& s, SInt32 start, SInt32 count, UInt64& value) {
    return TryDecimalToInt64(StringCopy(s, start, count), value);
}

UInt64 SubstringToInt64(const SafeString& s, SInt32 start, SInt32 count) {
    UInt64 v = 0;
    TrySubstringToInt64(s, start, count, v);
    return v;
}

CFStringRef FormatByteSize(SInt64 n) {
    const char* key;
    double value;
    constexpr SInt64 kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    // The order of the tests matters, as each branch relies on the larger sizes being gone. A unit
    // starts at 1000 of the one below, not 1024, so 1024000 bytes already read "1.0 MB", and 100
    // bytes read "0.1 KB".
    if (n >= 100 * kGB)
        key = "%.0f GB", value = double(n) / double(kGB);
    else if (n >= 1000 * kMB)
        key = "%.2f GB", value = double(n) / double(kGB);
    else if (n >= 100 * kMB)
        key = "%.0f MB", value = double(n) / double(kMB);
    else if (n >= 1000 * kKB)
        key = "%.1f MB", value = double(n) / double(kMB);
    else if (n >= 100 * kKB)
        key = "%.0f KB", value = double(n) / double(kKB);
    else if (n >= 100)
        key = "%.1f KB", value = double(n) / double(kKB);
    else if (n >= 2)
        key = "%.0f bytes", value = double(n);
    else if (n == 1)
        key = "1 byte", value = 1;
    else
        key = "0 bytes", value = 0;
    CFStringRef keyString = CFStringMakeConstantString(key);
    // The key doubles as the fallback, so a format without a translation is used as it stands. A
    // translation has to keep a floating-point specifier, because the argument is a double.
    CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), keyString, keyString, nullptr);
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, format ? format : keyString, value);
    // The copied format is ours to release. The key is a constant string and is not released.
    SafeCFRelease(format);
    return text;
}

String255 FormatSizeText(SInt64 n) {
    if (n <= 0)
        return GetTableString(kSizeTextTable, 6);
    // Any started kilobyte counts as a whole one.
    const UInt64 s = UInt64(n) + 1023;
    if (s >= UInt64(1) << 40)
        return ScaledSizeText(s, UInt64(1) << 40, 5);
    if (s >= UInt64(1) << 30)
        return ScaledSizeText(s, UInt64(1) << 30, 4);
    if (s >= UInt64(1) << 20)
        return ScaledSizeText(s, UInt64(1) << 20, 3);
    String255 t(UInt64ToString(s / 1024));
    t += GetTableString(kSizeTextTable, 2);
    return t;
}

void SplitByteSize(UInt64 size, SInt32 k, SafeString& number, SafeString& separator, SafeString& fraction,
                   SafeString& unit) {
    GetTableString(separator, kSplitByteSizeTable, 1);
    fraction = "";
    // A size below 1024 is restated in the next smaller unit, so its fraction digits can be
    // computed: 3 with unit 1 becomes 3072 with unit 0 and ends as "3.000 KB".
    if (k > 0 && size < 1024) {
        k -= 1;
        size *= 1024;
    }
    if (k <= 0 && size < 1024) {
        number = UInt64ToString(size);
        GetTableString(unit, kSplitByteSizeTable, 2);
        separator = "";
        return;
    }
    if (k < 0)
        k = 0;
    // From here size counts 1024ths of the unit shown, which is why the unit item is k + 3. The
    // loop stops below 2^20, so the whole number is at most 1023. For 2^64 - 1 it runs five times
    // and leaves 16383, which reads "15.99" with item 8.
    while (size >= (UInt64(1) << 20)) {
        size /= 1024;
        k += 1;
    }
    GetTableString(unit, kSplitByteSizeTable, k + 3);
    // The limits stand for 1000, 100 and 10 whole units. Fraction digits shrink from three to none
    // as the number grows, and they are cut, not rounded.
    if (size >= 1024000) {
        number = UInt64ToString(size / 1024);
    } else if (size >= 102400) {
        const UInt64 x = (size * 10) / 1024;
        number = UInt64ToString(x / 10);
        fraction = UInt64ToString(x % 10);
    } else if (size >= 10240) {
        const UInt64 x = (size * 100) / 1024;
        number = UInt64ToString(x / 100);
        // The padding keeps zeros right after the separator: 10240 gives x = 1000, so "10" and
        // "00" and not "0".
        fraction = UInt64ToPaddedString(x % 100, 2);
    } else {
        const UInt64 x = (size * 1000) / 1024;
        number = UInt64ToString(x / 1000);
        fraction = UInt64ToPaddedString(x % 1000, 3);
    }
    if (fraction.Empty())
        separator = "";
}
