// Text toolbox on fixed-capacity strings: trimming, ASCII character classes,
// message templates with the markers "^1" to "^5", finding and splitting,
// prefix and suffix tests, comparison ignoring letter case, quoting for a
// remote shell, character templates, file-name extensions and percent
// escapes. Results obey the cut-on-copy rule: what does not fit in the
// receiving string is dropped. Case is folded for ASCII letters only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <string_view>

// A set of byte values 0 to 255.
struct CharSet {
    UInt32 bits[8] = {};

    CharSet() = default;
    // The set of the bytes of `members`.
    explicit CharSet(std::string_view members) {
        for (char c : members)
            Include(UInt8(c));
    }
    void Include(UInt8 b) { bits[b >> 5] |= UInt32(1) << (b & 31); }
    void IncludeRange(UInt8 first, UInt8 last) {
        for (unsigned b = first; b <= last; ++b)
            Include(UInt8(b));
    }
    Boolean Contains(UInt8 b) const { return (bits[b >> 5] >> (b & 31)) & 1; }
};

inline Boolean IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}
inline Boolean IsLowerCaseChar(char c) {
    return c >= 'a' && c <= 'z';
}
inline Boolean IsUpperCaseChar(char c) {
    return c >= 'A' && c <= 'Z';
}
inline Boolean IsLetterChar(char c) {
    return IsLowerCaseChar(c) || IsUpperCaseChar(c);
}
inline Boolean IsHexDigitChar(char c) {
    return IsDigitChar(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value of a hexadecimal digit (callers pass only hexadecimal digits).
UInt8 HexDigitValue(char c);
// The upper-case hexadecimal digit of the lowest four bits.
char HexDigitChar(UInt32 n);

// Without leading and trailing tab, line feed, carriage return and space.
String2502 TrimWhitespace(const SafeString& s);
Boolean ContainsChar(char c, const SafeString& s);
// An empty pattern always occurs.
Boolean ContainsString(const SafeString& pattern, const SafeString& s);
// True for the empty string.
Boolean AllCharsInSet(const SafeString& s, const CharSet& set);
Boolean EqualStringsIgnoringCase(const SafeString& a, const SafeString& b);
// The text after the last ".", when that "." is neither the first nor the
// last byte and at most 6 bytes follow it; otherwise empty.
String15 GetFileExtension(const SafeString& s);

Boolean BeginsWith(const SafeString& s, const SafeString& prefix, Boolean caseSensitive);
Boolean EndsWith(const SafeString& s, const SafeString& suffix, Boolean caseSensitive);
void RemovePrefix(SafeString& s, const SafeString& prefix, Boolean caseSensitive);
void RemoveSuffix(SafeString& s, const SafeString& suffix, Boolean caseSensitive);

// Splits at the first or last separator, which is dropped. When it is not
// found, `before` gets the whole source and `after` the empty string. The
// source may be passed as either output.
void SplitAtFirstChar(const SafeString& source, char separator, SafeString& before, SafeString& after);
void SplitAtLastChar(const SafeString& source, char separator, SafeString& before, SafeString& after);
void SplitAtFirstString(const SafeString& source, const SafeString& separator, SafeString& before,
                        SafeString& after);
void SplitAtLastString(const SafeString& source, const SafeString& separator, SafeString& before,
                       SafeString& after);
// As the splits above, but when the separator is not found they return false
// and leave both outputs unchanged.
Boolean TrySplitAtFirstChar(const SafeString& source, char separator, SafeString& before, SafeString& after);
Boolean TrySplitAtLastChar(const SafeString& source, char separator, SafeString& before, SafeString& after);
Boolean TrySplitAtFirstString(const SafeString& source, const SafeString& separator, SafeString& before,
                              SafeString& after);
Boolean TrySplitAtLastString(const SafeString& source, const SafeString& separator, SafeString& before,
                             SafeString& after);

// Fills a message template: the first occurrence of each marker "^n" is
// replaced by parameter n, from the highest number down, in a work string of
// the result's capacity.
void ReplaceParameter1(SafeString& result, const SafeString& templ, const SafeString& p1);
void ReplaceParameters2(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2);
void ReplaceParameters(SafeString& result, const SafeString& templ, const SafeString& p1,
                       const SafeString& p2, const SafeString& p3);
void ReplaceParameters4(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, const SafeString& p4);
void ReplaceParameters5(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, const SafeString& p4,
                        const SafeString& p5);
// Replaces the first "^<digit>" in s by value, cut at s's capacity.
void ReplaceParameter(SafeString& s, char digit, const SafeString& value);

// Quotes a name as one word for a POSIX shell on the remote side. A name made
// only of "-", ".", "/", digits and ASCII letters is left as it is; any other
// name (the empty one included) is put in single quotes, each "'" written as
// "'\''", so that the shell hands the command exactly these bytes. When the
// quoted form does not fit in the string, the string is left unchanged and
// errFSNameTooLong is returned.
OSStatus EscapeWithBackslashes(SafeString& s);

// Whether the text fits the template position by position: "0" space or
// digit, "d" digit, "a" letter, "h" hexadecimal digit, "r"/"w"/"x" that letter
// or "-", "S" "-xs", "T" "-xt", "L" "-xslL", "t" "A" or "P", any other byte
// itself. Different lengths never match.
Boolean MatchesTemplate(const SafeString& text, const SafeString& templ);

// Decodes "%xx" escapes in place, except bytes in `keep`; a decoded byte is
// never decoded again. When anything was decoded the result is read as text
// (UTF-8, else ISO Latin 1) and stored back as UTF-8.
void DecodePercentEscapes(SafeString& s, const CharSet& keep);
// The same without reading the result as text: the decoded bytes stay as
// they are, UTF-8 or not (a user name or password must come back byte for
// byte when it is escaped again). True when anything was decoded.
Boolean DecodePercentEscapeBytes(SafeString& s, const CharSet& keep);
// Escapes as "%XX" every control byte, space, byte from 0x7F up, the URL
// delimiters and the bytes in `extra`, in place, cut at the capacity.
void EncodePercentEscapes(SafeString& s, const CharSet& extra);
// The same, never cut: false, the text unchanged, when the escaped text
// would not fit.
Boolean EncodePercentEscapesWhole(SafeString& s, const CharSet& extra);
