// Number texts: decimal, hexadecimal and octal texts of 64-bit numbers and
// their parsers, the two byte-size texts the user sees, Roman numerals and
// Boolean texts.
//
// Parsers never fail loudly: they answer false and set the value to 0. They
// detect overflow: a text whose value does not fit the result type is not a
// number (signed decimal from -2^63 to 2^63-1, unsigned texts in a base from 0
// to 2^64-1). Number texts are strings of capacity 31.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

enum : SInt32 {
    kSizeTextTable = 401,      // separator, KB, MB, GB, TB, the empty size
    kSplitByteSizeTable = 935, // separator, bytes, then the units of 2^10, 2^20, ...
};

// Decimal digits without leading zeros; "0" for 0.
String31 UInt64ToString(UInt64 n);
// Padded on the left with "0" up to the width (at most 31); a longer number
// is not cut.
String31 UInt64ToPaddedString(UInt64 n, SInt32 width);
String31 TwoDigitString(UInt64 n);
// The two upper-case hexadecimal digits of the lowest byte.
String31 ByteToHex(UInt64 n);
// Exactly max(digits, 1) upper-case digits (at most 31): the lowest digits of
// the number with leading zeros; higher digits are dropped.
String31 UInt64ToHexString(UInt64 n, SInt32 digits);
String31 UInt64ToHex8(UInt64 n);
String31 UInt64ToOctalString(UInt64 n, SInt32 digits);
// The octal digits of bits 8-6, 5-3 and 2-0: a permission triple ("755").
String31 ThreeOctalDigits(UInt64 n);
char HexDigitOfNibble(UInt64 n);
char OctalDigitOfNumber(UInt64 n);
// "0".."9" 0 to 9, letters of either case 10 to 35, any other byte -1.
SInt32 AlphanumericDigitValue(char c);
// Empty for 0 and negative numbers.
String255 IntegerToRoman(SInt16 n);
String255 BooleanToString(Boolean b);

// Signed decimal: leading and trailing spaces, CRs and LFs are skipped (not
// tabs), one optional "-", at least one digit, nothing else.
Boolean TryStringToInt64(const SafeString& s, SInt64& value);
// The same over bytes that need not be a string of their own (a field of a
// longer line).
Boolean TryTextToInt64(std::string_view text, SInt64& value);
SInt64 StringToInt64(const SafeString& s);
// Unsigned, in a base from 2 to 36 (letters of either case from 10 up); the
// same blanks are skipped, no sign is taken.
Boolean TryBaseToInt64(SInt32 base, const SafeString& s, UInt64& value);
Boolean TryDecimalToInt64(const SafeString& s, UInt64& value);
Boolean TryOctalToInt64(const SafeString& s, UInt64& value);
Boolean TryHexToInt64(const SafeString& s, UInt64& value);
UInt64 OctalToInt64(const SafeString& s);
UInt64 HexToInt64(const SafeString& s);
// TryDecimalToInt64 of StringCopy(s, start, count).
Boolean TrySubstringToInt64(const SafeString& s, SInt32 start, SInt32 count, UInt64& value);
UInt64 SubstringToInt64(const SafeString& s, SInt32 start, SInt32 count);

// The size text of the transfers window ("1.5 KB", "100 MB"), its formats
// looked up in the main bundle's localized strings. The caller releases it.
CFStringRef FormatByteSize(SInt64 bytes);
// The size text of Get Info and listing columns from string table 401: any
// started kilobyte counts whole, one truncated decimal below 100 units, a
// zero decimal left out.
String255 FormatSizeText(SInt64 bytes);
// The parts of a size counted in units of 1024^unitIndex bytes, from string
// table 935: the whole number, the separator (empty when there is no
// fraction), the fraction digits and the unit.
void SplitByteSize(UInt64 size, SInt32 unitIndex, SafeString& number, SafeString& separator,
                   SafeString& fraction, SafeString& unit);
