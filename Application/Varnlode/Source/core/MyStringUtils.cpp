/*
 * Edits and tests SafeString text in place: trimming, matching, splitting, filling "^1" markers,
 * shell quoting and percent escapes. Most of the functions stand alone and keep no state between
 * calls; the one lasting object is a fixed byte set built on first use. The split functions share
 * two fillers that copy the source first, and the template functions all go through one routine
 * that works in a separate buffer. Positions from StringPos and StringLastPos are 1-based with 0
 * for not found, while string_view offsets are 0-based, so the code converts between the two with
 * p - 1.
 */
#include "core/MyStringUtils.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include <new>
#include <string>
#include <vector>

namespace {

// The cast back to char is needed because the arithmetic is done in int; a character that is not
// lower case passes through unchanged.
char FoldUpper(char c) {
    return IsLowerCaseChar(c) ? char(c - 'a' + 'A') : c;
}
char FoldLower(char c) {
    return IsUpperCaseChar(c) ? char(c - 'A' + 'a') : c;
}

// Lengths are compared first, so the folding loop can index both views with one counter.
Boolean SameBytes(std::string_view a, std::string_view b, Boolean caseSensitive) {
    if (a.size() != b.size())
        return false;
    if (caseSensitive)
        return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldUpper(a[i]) != FoldUpper(b[i]))
            return false;
    return true;
}

// Fills the outputs from a split at byte offset `at` (0-based) with a
// separator of `sepLength` bytes. The source is copied first, so that it may
// be either output.
void FillSplit(const SafeString& source, size_t at, size_t sepLength, SafeString& before, SafeString& after) {
    std::string text(source.View());
    after.Assign(std::string_view(text).substr(at + sepLength));
    before.Assign(std::string_view(text).substr(0, at));
}

// The copy comes before the outputs are touched: if the source is also `after`, setting its length
// to 0 would otherwise empty the text that `before` is to receive.
void FillNotFound(const SafeString& source, SafeString& before, SafeString& after) {
    std::string text(source.View());
    after.length = 0;
    before.Assign(text);
}

} // namespace

// Precondition: c is a hex digit, since nothing is checked here; DecodePercentEscapeBytes tests
// with IsHexDigitChar before it calls. Lower case is split off first, then digits, leaving upper
// case: 'f' is 102 - 87 = 15, '7' is 55 - 48 = 7, 'F' is 70 - 55 = 15.
UInt8 HexDigitValue(char c) {
    UInt8 b = UInt8(c);
    if (b > 'Z')
        return UInt8(b - 87);
    if (b <= '9')
        return UInt8(b - 48);
    return UInt8(b - 55);
}

// Only the low four bits count, so a caller may pass a whole byte to get its second digit and the
// byte shifted right by 4 to get its first.
char HexDigitChar(UInt32 n) {
    return "0123456789ABCDEF"[n & 0xF];
}

String2502 TrimWhitespace(const SafeString& s) {
    auto isSpace = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    std::string_view v = s.View();
    size_t first = 0;
    while (first < v.size() && isSpace(v[first]))
        ++first;
    // Stopping at `first` keeps the length from going below zero: for a text of blanks alone both
    // indexes meet at the end and the result is empty.
    size_t last = v.size();
    while (last > first && isSpace(v[last - 1]))
        --last;
    return String2502(v.substr(first, last - first));
}

Boolean ContainsChar(char c, const SafeString& s) {
    return s.View().find(c) != std::string_view::npos;
}

Boolean ContainsString(const SafeString& pattern, const SafeString& s) {
    return StringPos(pattern, s) > 0;
}

// True for an empty string, so a caller that treats empty text differently must test the length
// itself. The loop variable is unsigned so that bytes above 0x7F don't turn into negative values.
Boolean AllCharsInSet(const SafeString& s, const CharSet& set) {
    for (unsigned char c : s.View())
        if (!set.Contains(c))
            return false;
    return true;
}

Boolean EqualStringsIgnoringCase(const SafeString& a, const SafeString& b) {
    if (a.length != b.length)
        return false;
    for (SInt32 i = 0; i < a.length; ++i)
        if (FoldLower(a.CharsAsChar()[i]) != FoldLower(b.CharsAsChar()[i]))
            return false;
    return true;
}

String15 GetFileExtension(const SafeString& s) {
    SInt32 p = StringLastPos(".", s);
    if (p > 1 && p < s.length && s.length - p <= 6)
        return String15(s.View().substr(size_t(p)));
    return String15();
}

// An empty prefix matches every string.
Boolean BeginsWith(const SafeString& s, const SafeString& prefix, Boolean caseSensitive) {
    if (s.length < prefix.length)
        return false;
    return SameBytes(s.View().substr(0, size_t(prefix.length)), prefix.View(), caseSensitive);
}

// The length test must come first: a negative difference cast to size_t would become a huge
// offset, and substr would throw.
Boolean EndsWith(const SafeString& s, const SafeString& suffix, Boolean caseSensitive) {
    if (s.length < suffix.length)
        return false;
    return SameBytes(s.View().substr(size_t(s.length - suffix.length)), suffix.View(), caseSensitive);
}

void RemovePrefix(SafeString& s, const SafeString& prefix, Boolean caseSensitive) {
    if (BeginsWith(s, prefix, caseSensitive))
        StringDelete(s, 1, prefix.length);
}

// Only the length shrinks; the suffix bytes stay in the buffer behind the new end.
void RemoveSuffix(SafeString& s, const SafeString& suffix, Boolean caseSensitive) {
    if (EndsWith(s, suffix, caseSensitive))
        s.length -= suffix.length;
}

// Returns false with both outputs untouched when the separator is missing, which lets
// SplitAtFirstChar supply its own result for that case. "a=b=c" split at '=' gives "a" and "b=c".
Boolean TrySplitAtFirstChar(const SafeString& source, char separator, SafeString& before, SafeString& after) {
    size_t at = source.View().find(separator);
    if (at == std::string_view::npos)
        return false;
    FillSplit(source, at, 1, before, after);
    return true;
}

// As TrySplitAtFirstChar, but "a=b=c" gives "a=b" and "c".
Boolean TrySplitAtLastChar(const SafeString& source, char separator, SafeString& before, SafeString& after) {
    size_t at = source.View().rfind(separator);
    if (at == std::string_view::npos)
        return false;
    FillSplit(source, at, 1, before, after);
    return true;
}

Boolean TrySplitAtFirstString(const SafeString& source, const SafeString& separator, SafeString& before,
                              SafeString& after) {
    SInt32 p = StringPos(separator, source);
    if (p == 0)
        return false;
    // p is the 1-based start of the separator, so p - 1 is both its offset and the length of the
    // text before it.
    FillSplit(source, size_t(p - 1), size_t(separator.length), before, after);
    return true;
}

Boolean TrySplitAtLastString(const SafeString& source, const SafeString& separator, SafeString& before,
                             SafeString& after) {
    SInt32 p = StringLastPos(separator, source);
    if (p == 0)
        return false;
    FillSplit(source, size_t(p - 1), size_t(separator.length), before, after);
    return true;
}

// Without a separator the whole source goes to `before` and `after` becomes empty; the three
// functions below follow the same rule.
void SplitAtFirstChar(const SafeString& source, char separator, SafeString& before, SafeString& after) {
    if (!TrySplitAtFirstChar(source, separator, before, after))
        FillNotFound(source, before, after);
}

void SplitAtLastChar(const SafeString& source, char separator, SafeString& before, SafeString& after) {
    if (!TrySplitAtLastChar(source, separator, before, after))
        FillNotFound(source, before, after);
}

void SplitAtFirstString(const SafeString& source, const SafeString& separator, SafeString& before,
                        SafeString& after) {
    if (!TrySplitAtFirstString(source, separator, before, after))
        FillNotFound(source, before, after);
}

void SplitAtLastString(const SafeString& source, const SafeString& separator, SafeString& before,
                       SafeString& after) {
    if (!TrySplitAtLastString(source, separator, before, after))
        FillNotFound(source, before, after);
}

// Replaces the first "^digit" only and leaves s alone if there is none. The value must not be s
// itself, because the marker is deleted from s before the value is read.
void ReplaceParameter(SafeString& s, char digit, const SafeString& value) {
    const char marker[2] = {'^', digit};
    SInt32 p = StringPos(std::string_view(marker, 2), s);
    if (p == 0)
        return;
    StringDelete(s, p, 2);
    StringInsert(value, s, p);
}

namespace {

void FillTemplate(SafeString& result, const SafeString& templ, const SafeString* const* params, int count) {
    // A work string of the result's capacity; the template may be longer.
    std::vector<UInt64> storage((sizeof(SafeString) + result.capacity + 7) / 8);
    // Supplies a constructor that takes the capacity, so that the record can be built inside the
    // raw storage; the UInt64 elements give it 8-byte alignment, and the + 7 rounds the size up to
    // whole elements.
    struct Work : SafeString {
        explicit Work(UInt32 cap) : SafeString(cap) {}
    };
    auto* work = new (storage.data()) Work(result.capacity);
    work->Assign(templ);
    // Counting down keeps a lower parameter's text from being searched for higher markers. With
    // "^1 ^2", p1 = "^2" and p2 = "b", the steps give "^1 b" and then "^2 b"; counting up would
    // put b into the text that came from p1. The marker is a single digit, so count must stay at 9
    // or below.
    for (int n = count; n >= 1; --n)
        ReplaceParameter(*work, char('0' + n), *params[n - 1]);
    // The result is written only here, after the template and all parameters have been read, so it
    // may be the same string as any of them.
    result.Assign(*work);
}

} // namespace

// The position in the array decides the marker: element 0 fills "^1", element 1 "^2" and so on,
// and the count passed must equal the number of elements.
void ReplaceParameter1(SafeString& result, const SafeString& templ, const SafeString& p1) {
    const SafeString* params[] = {&p1};
    FillTemplate(result, templ, params, 1);
}

void ReplaceParameters2(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2) {
    const SafeString* params[] = {&p1, &p2};
    FillTemplate(result, templ, params, 2);
}

void ReplaceParameters(SafeString& result, const SafeString& templ, const SafeString& p1,
                       const SafeString& p2, const SafeString& p3) {
    const SafeString* params[] = {&p1, &p2, &p3};
    FillTemplate(result, templ, params, 3);
}

void ReplaceParameters4(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, const SafeString& p4) {
    const SafeString* params[] = {&p1, &p2, &p3, &p4};
    FillTemplate(result, templ, params, 4);
}

void ReplaceParameters5(SafeString& result, const SafeString& templ, const SafeString& p1,
                        const SafeString& p2, const SafeString& p3, const SafeString& p4,
                        const SafeString& p5) {
    const SafeString* params[] = {&p1, &p2, &p3, &p4, &p5};
    FillTemplate(result, templ, params, 5);
}

// Makes s one shell word by single quotes, not by backslashes throughout. Text made only of
// letters, digits, '-', '.' and '/' stays as it is; an empty string becomes two quotes, since it
// would otherwise vanish as an argument. The text "it's" grows from 4 to 9 bytes: two outer
// quotes, and four bytes for the inner one.
OSStatus EscapeWithBackslashes(SafeString& s) {
    CharSet plain;
    plain.IncludeRange('-', '/');
    plain.IncludeRange('0', '9');
    plain.IncludeRange('A', 'Z');
    plain.IncludeRange('a', 'z');
    if (s.length > 0 && AllCharsInSet(s, plain))
        return noErr;
    // Inside single quotes a POSIX shell takes every byte literally, newlines
    // and backslashes included; only the quote itself needs closing and
    // reopening around an escaped quote.
    std::string quoted = "'";
    for (char c : s.View()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    // The size is checked before s is written, so on failure s still holds the unquoted text.
    if (quoted.size() > s.capacity)
        return errFSNameTooLong;
    s.Assign(quoted);
    return noErr;
}

// Compares position by position, so the lengths must agree. The letters listed in the switch stand
// for classes of characters and any other template character stands for itself: "0d:dd" accepts "
// 9:05", and "rwx" accepts "r-x". A template can't ask for a literal 'd' or 'a', as these are
// always classes.
Boolean MatchesTemplate(const SafeString& text, const SafeString& templ) {
    if (text.length != templ.length)
        return false;
    for (SInt32 i = 0; i < text.length; ++i) {
        char c = text.CharsAsChar()[i];
        char t = templ.CharsAsChar()[i];
        Boolean ok;
        switch (t) {
        case '0':
            ok = c == ' ' || IsDigitChar(c);
            break;
        case 'd':
            ok = IsDigitChar(c);
            break;
        case 'a':
            ok = IsLetterChar(c);
            break;
        case 'h':
            ok = IsHexDigitChar(c);
            break;
        case 'r':
        case 'w':
        case 'x':
            ok = c == '-' || c == t;
            break;
        case 'S':
            ok = c == '-' || c == 'x' || c == 's';
            break;
        case 'T':
            ok = c == '-' || c == 'x' || c == 't';
            break;
        case 'L':
            ok = c == '-' || c == 'x' || c == 's' || c == 'l' || c == 'L';
            break;
        case 't':
            ok = c == 'A' || c == 'P';
            break;
        default:
            ok = c == t;
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// The trip through a CFString is made only if at least one escape was decoded; otherwise s isn't
// touched.
void DecodePercentEscapes(SafeString& s, const CharSet& keep) {
    if (!DecodePercentEscapeBytes(s, keep))
        return;
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(s, cf);
    // Without a CFString (no memory) the decoded bytes are kept as they are
    // rather than lost.
    if (cf)
        CFStringToPascalString(cf, s);
    SafeCFRelease(cf);
}

// Decodes in place and tells whether anything changed. An escape whose byte is in `keep` stays as
// its three characters.
Boolean DecodePercentEscapeBytes(SafeString& s, const CharSet& keep) {
    Boolean changed = false;
    // The bound leaves room for the two digits after the '%', and it is read anew each time
    // because the string shrinks. A decoded byte is not looked at again: "%2541" becomes "%41",
    // not "A".
    for (SInt32 i = 1; i <= s.length - 2; ++i) {
        char* c = s.CharsAsChar() + i - 1;
        if (c[0] != '%' || !IsHexDigitChar(c[1]) || !IsHexDigitChar(c[2]))
            continue;
        UInt8 b = UInt8(16 * HexDigitValue(c[1]) + HexDigitValue(c[2]));
        if (keep.Contains(b))
            continue;
        c[0] = char(b);
        StringDelete(s, i + 1, 2);
        changed = true;
    }
    return changed;
}

namespace {

// Blanks, controls, bytes past ASCII and the URL delimiters always, then
// what the caller adds.
CharSet EscapedBytes(const CharSet& extra) {
    // Built once, on the first call. '%' (0x25) lies in the first range, so text that already
    // holds escapes is escaped again: "%41" becomes "%2541". Besides letters and digits, '+', '-',
    // '.', '/', ':', '_', '{', '|', '}' and '~' stay plain unless the caller adds them.
    static const CharSet always = [] {
        CharSet set;
        set.IncludeRange(0x00, 0x2A);
        set.Include(0x2C);
        set.IncludeRange(0x3B, 0x40);
        set.IncludeRange(0x5B, 0x5E);
        set.Include(0x60);
        set.IncludeRange(0x7F, 0xFF);
        return set;
    }();
    CharSet all = extra;
    for (size_t w = 0; w < 8; ++w)
        all.bits[w] |= always.bits[w];
    return all;
}

} // namespace

// All or nothing: returns false with s unchanged if the escaped text would exceed the capacity.
// Each escaped byte adds two to the length, so "a b" needs 5.
Boolean EncodePercentEscapesWhole(SafeString& s, const CharSet& extra) {
    const CharSet all = EscapedBytes(extra);
    UInt64 needed = UInt64(s.length);
    for (SInt32 i = 0; i < s.length; ++i)
        needed += all.Contains(s.Chars()[i]) ? 2 : 0;
    if (needed > s.capacity)
        return false;
    EncodePercentEscapes(s, extra);
    return true;
}

void EncodePercentEscapes(SafeString& s, const CharSet& extra) {
    const CharSet all = EscapedBytes(extra);
    auto escaped = [&](UInt8 b) { return all.Contains(b); };
    // When every escape fits, the text is widened in place from its end in
    // one pass (listings encode a name a line); only a text that may be cut
    // at the capacity takes the escapes one by one.
    if (UInt64(s.length) * 3 <= s.capacity) {
        SInt32 escapes = 0;
        for (SInt32 i = 0; i < s.length; ++i)
            escapes += escaped(s.Chars()[i]) ? 1 : 0;
        if (escapes == 0)
            return;
        unsigned char* chars = s.Chars();
        // Writing from the end never overwrites a byte still to be read, because `to` stays ahead
        // of `from` by two for each escape left. For "a b" it starts at 5: 'b' goes to index 4,
        // "%20" to 1 through 3 with its last digit written first, and 'a' to 0.
        SInt32 to = s.length + 2 * escapes;
        for (SInt32 from = s.length - 1; from >= 0; --from) {
            const UInt8 b = chars[from];
            if (escaped(b)) {
                chars[--to] = UInt8(HexDigitChar(b));
                chars[--to] = UInt8(HexDigitChar(b >> 4));
                chars[--to] = '%';
            } else {
                chars[--to] = b;
            }
        }
        s.length += 2 * escapes;
        return;
    }
    SInt32 i = 1;
    while (i <= s.length) {
        UInt8 b = s.Chars()[i - 1];
        if (escaped(b)) {
            s.Chars()[i - 1] = '%';
            const char digits[2] = {HexDigitChar(b >> 4), HexDigitChar(b)};
            String2502 two(std::string_view(digits, 2));
            StringInsert(two, s, i + 1);
            // Steps past the '%' and both digits, so that the new escape is not itself tested,
            // even if `extra` holds digits.
            i += 3;
        } else {
            i += 1;
        }
    }
}
