// Fixed-capacity strings treated as UTF-8 text rather than as bytes: UTF-8
// measuring and counting, Mac Roman <-> UTF-8 in place, four-character codes
// as text and back, splitting the folder code off a support-file name, and
// the order in which names are shown to the user.
//
// A four-character code is a 32-bit number whose four bytes, most significant
// first, are Mac Roman characters.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

#include <string>

// Length of the UTF-8 sequence a byte leads: 1 for ASCII, for a continuation
// byte and for 0xF8..0xFF; 2, 3 or 4 for the lead bytes.
UInt32 UTF8SequenceLength(UInt8 lead);

// Bytes that the first `charCount` characters occupy from `text`; a sequence
// longer than the bytes left counts only the bytes left.
UInt32 UTF8BytesForChars(const void* text, UInt32 byteCount, UInt32 charCount);
UInt32 UTF8BytesForCharsInString(const SafeString& s, UInt32 charCount);

// Characters in a byte range: the bytes that are not continuation bytes
// (no validation is made).
UInt32 UTF8CharCount(const void* text, UInt32 byteCount);
// The characters of the bytes start .. start + count - 1 (1-based); 0 when
// the range is empty or reaches past the string's end.
UInt32 UTF8CharCountInRange(const SafeString& s, SInt32 start, SInt32 count);
UInt32 UTF8StringCharCount(const SafeString& s);

// Reads the bytes as Mac Roman and stores them back as UTF-8 (whole
// characters up to the capacity).
void MacRomanToUTF8(SafeString& s);
// Reads the bytes as text (UTF-8, else ISO Latin 1, else Mac Roman) and
// stores them back as Mac Roman; unchanged when a character has no Mac Roman
// form.
void UTF8ToMacRoman(SafeString& s);

// The code of the first four characters of a text, padded with zero bytes;
// 0 for the empty text.
OSType StringToFourCharCode(const SafeString& s);
// The code's four bytes as text (UTF-8); 0 gives the empty text.
String31 FourCharCodeToString(OSType code);
OSType CFStringToFourCharCode(CFStringRef cf);

// Takes the folder code off the front of a support-file name:
// "VarnBookmarks.plist" gives 'Varn' and "Bookmarks.plist".
void SplitFolderCode(SafeString& s, OSType& code);

// The order of two UTF-8 texts as names are shown: case, width and
// composition ignored, punctuation significant, digit runs by value.
// -1, 0 or 1; 0 for anything that cannot be compared.
SInt32 CompareUTF8TextUnicode(const void* a, UInt32 aBytes, const void* b, UInt32 bBytes);
SInt32 CompareStringsUnicode(const SafeString& a, const SafeString& b);
// A key of the text whose byte order (std::string's compare) is the order
// of CompareStringsUnicode, for lists sorted by many comparisons: each text
// is collated once. Text that is not UTF-8 has the empty key.
std::string UnicodeSortKey(const SafeString& text);

// Shortens a text to `maxLength` bytes by replacing its middle with `mark`
// (or cutting around a mark already in it).
void TruncateMiddle(SafeString& s, SInt32 maxLength, UInt8 mark);
