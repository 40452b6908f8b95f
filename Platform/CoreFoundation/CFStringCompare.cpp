// Comparing and searching strings with the compare options. Options that
// ignore case, diacritics, width or composition work by folding both texts
// into a comparable form first; searches map what they find back to the
// original positions.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

namespace {

bool IsMark(UChar32 c) {
    int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

UChar32 CodePointAt(const std::u16string& s, size_t i, size_t end, size_t& next) {
    UChar32 c = s[i];
    next = i + 1;
    if (U16_IS_LEAD(c) && next < end && U16_IS_TRAIL(s[next])) {
        c = U16_GET_SUPPLEMENTARY(c, s[next]);
        ++next;
    }
    return c;
}

void AppendCP(std::u16string& out, UChar32 c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        out.push_back(U16_LEAD(c));
        out.push_back(U16_TRAIL(c));
    }
}

// The folded form of s[start, start+length): out holds the folded units and
// origin[k] the index in s of the character (cluster) that produced out[k].
struct Folded {
    std::u16string text;
    std::vector<CFIndex> origin;
    CFIndex end = 0; // index in s just past the folded range
};

const CFStringCompareFlags kFoldingOptions = kCFCompareCaseInsensitive | kCFCompareNonliteral |
                                             kCFCompareDiacriticInsensitive | kCFCompareWidthInsensitive;

Folded Fold(const std::u16string& s, CFIndex start, CFIndex length, CFStringCompareFlags options) {
    Folded f;
    f.end = start + length;
    const size_t end = size_t(f.end);
    const bool decompose = options & (kCFCompareNonliteral | kCFCompareDiacriticInsensitive);
    if (!(options & kFoldingOptions)) {
        f.text = s.substr(size_t(start), size_t(length));
        f.origin.resize(f.text.size());
        for (size_t k = 0; k < f.origin.size(); ++k)
            f.origin[k] = start + CFIndex(k);
        return f;
    }
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
    size_t i = size_t(start);
    while (i < end) {
        // A cluster: one character, and with decomposition also the marks
        // that follow it.
        size_t next;
        CodePointAt(s, i, end, next);
        if (decompose) {
            while (next < end) {
                size_t after;
                UChar32 c = CodePointAt(s, next, end, after);
                if (!IsMark(c))
                    break;
                next = after;
            }
        }
        std::u16string cluster = s.substr(i, next - i);
        if (decompose && U_SUCCESS(err)) {
            icu::UnicodeString u(false, reinterpret_cast<const UChar*>(cluster.data()),
                                 int32_t(cluster.size()));
            UErrorCode e = U_ZERO_ERROR;
            icu::UnicodeString d = nfd->normalize(u, e);
            if (U_SUCCESS(e))
                cluster.assign(reinterpret_cast<const char16_t*>(d.getBuffer()), size_t(d.length()));
        }
        std::u16string folded;
        for (size_t k = 0; k < cluster.size();) {
            size_t nk;
            UChar32 c = CodePointAt(cluster, k, cluster.size(), nk);
            k = nk;
            if ((options & kCFCompareDiacriticInsensitive) && IsMark(c))
                continue;
            std::u16string piece;
            AppendCP(piece, c);
            if ((options & kCFCompareWidthInsensitive) && c >= 0xFF00 && c <= 0xFFEF && U_SUCCESS(err)) {
                icu::UnicodeString u(false, reinterpret_cast<const UChar*>(piece.data()),
                                     int32_t(piece.size()));
                UErrorCode e = U_ZERO_ERROR;
                icu::UnicodeString w = nfkc->normalize(u, e);
                if (U_SUCCESS(e))
                    piece.assign(reinterpret_cast<const char16_t*>(w.getBuffer()), size_t(w.length()));
            }
            if (options & kCFCompareCaseInsensitive) {
                UChar buf[16];
                UErrorCode e = U_ZERO_ERROR;
                int32_t n = u_strFoldCase(buf, 16, reinterpret_cast<const UChar*>(piece.data()),
                                          int32_t(piece.size()), U_FOLD_CASE_DEFAULT, &e);
                if (U_SUCCESS(e))
                    piece.assign(reinterpret_cast<const char16_t*>(buf), size_t(n));
            }
            folded += piece;
        }
        for (size_t k = 0; k < folded.size(); ++k)
            f.origin.push_back(CFIndex(i));
        f.text += folded;
        i = next;
    }
    return f;
}

bool IsDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Code-point order, with runs of ASCII digits compared by value when numeric.
int CompareFolded(const std::u16string& a, const std::u16string& b, bool numeric) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie]))
                ++ie;
            while (je < b.size() && IsDigit(b[je]))
                ++je;
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            if (ie - is != je - js)
                return (ie - is) < (je - js) ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is] != b[js])
                    return a[is] < b[js] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            int r = u_strCompare(reinterpret_cast<const UChar*>(a.data() + i), int32_t(a.size() - i),
                                 reinterpret_cast<const UChar*>(b.data() + j), int32_t(b.size() - j), true);
            return Sign(r);
        }
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};

// Finds folded needle in folded hay; only matches that begin and end on
// whole characters of the original count.
bool FindFolded(const Folded& hay, const std::u16string& needle, CFStringCompareFlags options,
                CFIndex rangeStart, CFRange& found) {
    if (needle.empty() || needle.size() > hay.text.size())
        return false;
    const size_t last = hay.text.size() - needle.size();
    const bool backwards = options & kCFCompareBackwards;
    const bool anchored = options & kCFCompareAnchored;
    auto startsCluster = [&](size_t p) { return p == 0 || hay.origin[p] != hay.origin[p - 1]; };
    auto endsCluster = [&](size_t q) { return q == hay.text.size() || hay.origin[q] != hay.origin[q - 1]; };
    auto tryAt = [&](size_t p) {
        if (!startsCluster(p) || !endsCluster(p + needle.size()))
            return false;
        if (hay.text.compare(p, needle.size(), needle) != 0)
            return false;
        size_t q = p + needle.size();
        CFIndex begin = hay.origin[p];
        CFIndex end = q == hay.text.size() ? hay.end : hay.origin[q];
        found = CFRangeMake(begin, end - begin);
        return true;
    };
    if (anchored) {
        if (backwards) {
            if (tryAt(last))
                return found.location + found.length == hay.end;
            return false;
        }
        return tryAt(0) && found.location == rangeStart;
    }
    if (backwards) {
        for (size_t p = last + 1; p-- > 0;)
            if (tryAt(p))
                return true;
        return false;
    }
    for (size_t p = 0; p <= last; ++p)
        if (tryAt(p))
            return true;
    return false;
}

bool CompareRangeValid(CFStringRef s, CFRange r) {
    return r.location >= 0 && r.length >= 0 && r.location + r.length <= CFStringGetLength(s);
}

} // namespace

namespace {

// The thread's collator with the options' attributes set, and the texts as
// the options compare them; nil when ICU has no collator.
UCollator* PreparedCollator(const CollationOptions& options) {
    // One collator per thread: attributes are set per call, which a shared
    // collator would not allow.
    thread_local std::unique_ptr<UCollator, CollatorCloser> collator;
    UErrorCode err = U_ZERO_ERROR;
    if (!collator) {
        collator.reset(ucol_open("", &err));
        if (U_FAILURE(err)) {
            collator.reset();
            return nullptr;
        }
    }
    UCollator* c = collator.get();
    // The attributes the collator has now: setting them again for every
    // text of a sort cost a fifth of each key.
    thread_local int set = -1;
    const int wanted = int(options.caseInsensitive) | (int(options.diacriticInsensitive) << 1) |
                       (int(options.numeric) << 2) | (int(options.punctuationSignificant) << 3) |
                       (int(options.canonicalEquivalence) << 4);
    if (wanted == set)
        return c;
    set = -1;
    UColAttributeValue strength = UCOL_TERTIARY;
    if (options.caseInsensitive)
        strength = UCOL_SECONDARY;
    if (options.diacriticInsensitive)
        strength = UCOL_PRIMARY;
    ucol_setAttribute(c, UCOL_STRENGTH, strength, &err);
    ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, options.numeric ? UCOL_ON : UCOL_OFF, &err);
    ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING,
                      options.punctuationSignificant ? UCOL_NON_IGNORABLE : UCOL_SHIFTED, &err);
    ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, options.canonicalEquivalence ? UCOL_ON : UCOL_OFF, &err);
    if (U_FAILURE(err))
        return nullptr;
    set = wanted;
    return c;
}

// Whether width folding could change the text: it changes only the
// halfwidth and fullwidth forms, and reads surrogates as pairs.
bool HasWidthForms(const char16_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if ((text[i] >= 0xD800 && text[i] <= 0xDFFF) || (text[i] >= 0xFF00 && text[i] <= 0xFFEF))
            return true;
    return false;
}

std::u16string CollatedText(const char16_t* text, size_t length, const CollationOptions& options) {
    std::u16string w(text, length);
    // Most names have no such forms: the fold, a step per character, is
    // then skipped (sorting thousands of names spent half its time in it).
    if (options.widthInsensitive && HasWidthForms(text, length))
        w = Fold(w, 0, CFIndex(w.size()), kCFCompareWidthInsensitive).text;
    return w;
}

// Keys of printable ASCII text (what most file names are) written from a
// table instead of by the collator, byte for byte the keys it writes: the
// collator spends thousands of instructions on each key, and sorting a
// listing makes one per name. The table holds each character's primary
// weight bytes, read from the collator's own key of the character; what
// follows the primary weights depends at this strength only on how many
// collation elements the text has, and is read from the collator once per
// count. The writer is used only where the collator's keys show the shape
// it assumes (one element per character with the common secondary weight,
// no compression of repeated lead bytes, numbers as the numeric collation
// encodes them), checked on probes when it is made.
class AsciiKeys {
public:
    static constexpr size_t kLongest = 256; // longer texts go to the collator

    // Nil when the collator's keys under its current attributes are not
    // of that shape.
    static std::unique_ptr<AsciiKeys> Make(UCollator* c, bool numeric) {
        auto keys = std::unique_ptr<AsciiKeys>(new AsciiKeys(numeric));
        return keys->Learn(c) ? std::move(keys) : nullptr;
    }

    // False for text the table does not cover (the collator then writes
    // the key).
    bool Write(UCollator* c, const char16_t* text, size_t length, std::string& key) {
        if (length > kLongest)
            return false;
        for (size_t i = 0; i < length; ++i)
            if (text[i] < 0x20 || text[i] > 0x7E)
                return false;
        // At most four bytes a character, a number's included.
        char bytes[kLongest * 4 + 8];
        char* out = bytes;
        size_t elements = 0;
        for (size_t i = 0; i < length;) {
            const char16_t ch = text[i];
            if (numeric && ch >= u'0' && ch <= u'9') {
                size_t end = i;
                while (end < length && text[end] >= u'0' && text[end] <= u'9')
                    ++end;
                if (!AppendNumber(text + i, end - i, out, elements))
                    return false;
                i = end;
                continue;
            }
            const Weight& w = weights[ch];
            std::memcpy(out, w.bytes, sizeof w.bytes);
            out += w.length;
            ++elements;
            ++i;
        }
        const std::string* tail = Tail(c, elements);
        if (tail == nullptr)
            return false;
        key.reserve(size_t(out - bytes) + tail->size());
        key.assign(bytes, out);
        key += *tail;
        return true;
    }

private:
    explicit AsciiKeys(bool numeric) : numeric(numeric) {}

    // The collator's key, without its terminating zero; empty on failure.
    static std::string CollatorKey(UCollator* c, const std::u16string& text) {
        std::string key(64 + text.size() * 4, '\0');
        int32_t n = ucol_getSortKey(c, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                                    reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        if (n <= 0 || size_t(n) > key.size())
            return std::string();
        key.resize(size_t(n) - 1);
        return key;
    }

    bool Learn(UCollator* c) {
        // Each character alone: its primary weight bytes, then the level
        // separator and one common secondary weight, as every other one.
        std::string alone[0x7F];
        for (char16_t ch = 0x20; ch <= 0x7E; ++ch) {
            if (numeric && ch >= u'0' && ch <= u'9')
                continue;
            alone[ch] = CollatorKey(c, std::u16string(1, ch));
            const size_t separator = alone[ch].find('\x01');
            if (separator == 0 || separator == std::string::npos)
                return false;
            if (separator > sizeof weights[ch].bytes)
                return false;
            std::memcpy(weights[ch].bytes, alone[ch].data(), separator);
            weights[ch].length = uint8_t(separator);
        }
        for (char16_t ch = 0x20; ch <= 0x7E; ++ch) {
            if (alone[ch].empty())
                continue;
            const std::string* tail = Tail(c, 1);
            if (tail == nullptr || alone[ch].compare(weights[ch].length, std::string::npos, *tail) != 0)
                return false;
        }
        if (numeric) {
            std::string zero = CollatorKey(c, u"0");
            if (zero.size() < 2)
                return false;
            numericLead = char(zero[0]);
        }
        // The probes: doubled characters (a lead byte the collator
        // compressed would show), every range of the number encoding,
        // leading and trailing zeros, a mixture.
        std::vector<std::u16string> probes = {u"", u"  ", u"__", u"--", u";;", u"$$", u"aA", u"a-b.C d~e",
                                              u"file-0.tar.gz", u"x00y", u"0", u"7", u"73", u"74", u"10233",
                                              u"10234", u"1042489", u"1042490", u"0001234567", u"100000000",
                                              u"12345678901234567890", u"123456789012345678901", u"9a9b9"};
        for (char16_t ch = 0x20; ch <= 0x7E; ++ch)
            probes.push_back(std::u16string(2, ch) + u"z" + std::u16string(1, ch));
        for (const std::u16string& probe : probes) {
            std::string mine;
            if (!Write(c, probe.data(), probe.size(), mine) || mine != CollatorKey(c, probe))
                return false;
        }
        return true;
    }

    // What follows the primary weights of text of that many collation
    // elements (read from a run of a letter of one element each).
    const std::string* Tail(UCollator* c, size_t elements) {
        if (elements >= tails.size())
            tails.resize(elements + 1);
        std::string& tail = tails[elements];
        if (tail.empty()) {
            std::string whole = CollatorKey(c, std::u16string(elements, u'a'));
            const std::string_view weight(weights[u'a'].bytes, weights[u'a'].length);
            if (weight.empty() || whole.size() <= elements * weight.size())
                return nullptr;
            for (size_t i = 0; i < elements; ++i)
                if (std::string_view(whole).substr(i * weight.size(), weight.size()) != weight)
                    return nullptr;
            tail = whole.substr(elements * weight.size());
        }
        return &tail;
    }

    // A run of digits as the numeric collation writes it: leading zeros
    // dropped, small values in one element of two to four bytes, larger
    // ones as a count of digit pairs and the pairs, three to an element.
    bool AppendNumber(const char16_t* digits, size_t length, char*& out, size_t& elements) const {
        size_t first = 0;
        while (first + 1 < length && digits[first] == u'0')
            ++first;
        digits += first;
        length -= first;
        if (length > 254) // the collator splits such runs; it writes them itself
            return false;
        auto digit = [&](size_t i) { return uint32_t(digits[i] - u'0'); };
        auto appendPrimary = [&](uint32_t primary) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                const char byte = char((primary >> shift) & 0xFF);
                if (byte == 0)
                    break;
                *out++ = byte;
            }
            ++elements;
        };
        const uint32_t lead = uint32_t(uint8_t(numericLead)) << 24;
        if (length <= 7) {
            uint32_t value = 0;
            for (size_t i = 0; i < length; ++i)
                value = value * 10 + digit(i);
            if (value < 74) {
                appendPrimary(lead | ((2 + value) << 16));
                return true;
            }
            value -= 74;
            if (value < 40 * 254) {
                appendPrimary(lead | ((76 + value / 254) << 16) | ((2 + value % 254) << 8));
                return true;
            }
            value -= 40 * 254;
            if (value < 16 * 254 * 254) {
                uint32_t primary = lead | (2 + value % 254);
                value /= 254;
                primary |= (2 + value % 254) << 8;
                value /= 254;
                primary |= (116 + value % 254) << 16;
                appendPrimary(primary);
                return true;
            }
        }
        const size_t pairs = (length + 1) / 2;
        uint32_t primary = lead | uint32_t(128 + pairs) << 16;
        while (length >= 2 && digit(length - 1) == 0 && digit(length - 2) == 0)
            length -= 2;
        size_t pos = (length & 1) != 0 ? 1 : 2;
        uint32_t pair = 11 + 2 * ((length & 1) != 0 ? digit(0) : digit(0) * 10 + digit(1));
        int shift = 8;
        while (pos < length) {
            if (shift == 0) {
                appendPrimary(primary | pair);
                primary = lead;
                shift = 16;
            } else {
                primary |= pair << shift;
                shift -= 8;
            }
            pair = 11 + 2 * (digit(pos) * 10 + digit(pos + 1));
            pos += 2;
        }
        appendPrimary(primary | (pair - 1) << shift);
        return true;
    }

    const bool numeric;
    char numericLead = 0;
    // Each character's primary weight bytes.
    struct Weight {
        char bytes[4] = {};
        uint8_t length = 0;
    };
    Weight weights[0x7F];
    std::vector<std::string> tails;
};

// The writer for the collator as the options prepared it; nil where it
// does not serve (other strengths, punctuation ignored) or the collator's
// keys are not of its shape.
AsciiKeys* AsciiKeysFor(UCollator* c, const CollationOptions& options) {
    if (!options.caseInsensitive || options.diacriticInsensitive || !options.punctuationSignificant)
        return nullptr;
    thread_local std::unique_ptr<AsciiKeys> writers[2];
    thread_local bool made[2] = {false, false};
    const int which = options.numeric ? 1 : 0;
    if (!made[which]) {
        made[which] = true;
        writers[which] = AsciiKeys::Make(c, options.numeric);
    }
    return writers[which].get();
}

} // namespace

bool CollateUTF16(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                  const CollationOptions& options, int& order) {
    UCollator* c = PreparedCollator(options);
    if (c == nullptr)
        return false;
    std::u16string wa = CollatedText(a, aLength, options), wb = CollatedText(b, bLength, options);
    UCollationResult r = ucol_strcoll(c, reinterpret_cast<const UChar*>(wa.data()), int32_t(wa.size()),
                                      reinterpret_cast<const UChar*>(wb.data()), int32_t(wb.size()));
    order = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    return true;
}

bool CollationKeyUTF16(const char16_t* text, size_t length, const CollationOptions& options,
                       std::string& key) {
    UCollator* c = PreparedCollator(options);
    if (c == nullptr)
        return false;
    if (AsciiKeys* ascii = AsciiKeysFor(c, options); ascii != nullptr && ascii->Write(c, text, length, key))
        return true;
    std::u16string w = CollatedText(text, length, options);
    // Most keys fit a buffer on the stack and are then copied once, not
    // zero-filled and cut to size in the string.
    uint8_t buffer[256];
    const int32_t fits = ucol_getSortKey(c, reinterpret_cast<const UChar*>(w.data()), int32_t(w.size()),
                                         buffer, int32_t(sizeof buffer));
    if (fits <= 0)
        return false;
    if (size_t(fits) <= sizeof buffer) {
        key.assign(reinterpret_cast<const char*>(buffer), size_t(fits) - 1);
        return true;
    }
    key.resize(size_t(fits));
    for (;;) {
        int32_t needed = ucol_getSortKey(c, reinterpret_cast<const UChar*>(w.data()), int32_t(w.size()),
                                         reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        if (needed <= 0)
            return false;
        if (size_t(needed) <= key.size()) {
            // Without its terminating zero: keys then compare as strings.
            key.resize(size_t(needed) - 1);
            return true;
        }
        key.resize(size_t(needed));
    }
}

CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
                                              CFRange rangeToCompare, CFStringCompareFlags compareOptions) {
    if (theString1 == nullptr || theString2 == nullptr) {
        if (theString1 == theString2)
            return kCFCompareEqualTo;
        return theString1 == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (!CompareRangeValid(theString1, rangeToCompare))
        return kCFCompareLessThan;
    const std::u16string& s1 = StringChars(theString1);
    const std::u16string& s2 = StringChars(theString2);
    if (compareOptions & kCFCompareLocalized) {
        CollationOptions o;
        o.caseInsensitive = compareOptions & kCFCompareCaseInsensitive;
        o.diacriticInsensitive = compareOptions & kCFCompareDiacriticInsensitive;
        o.widthInsensitive = compareOptions & kCFCompareWidthInsensitive;
        o.numeric = compareOptions & kCFCompareNumerically;
        int order = 0;
        if (CollateUTF16(s1.data() + rangeToCompare.location, size_t(rangeToCompare.length), s2.data(),
                         s2.size(), o, order)) {
            if (order != 0 || !(compareOptions & kCFCompareForcedOrdering))
                return CFComparisonResult(order);
        }
    }
    Folded a = Fold(s1, rangeToCompare.location, rangeToCompare.length, compareOptions);
    Folded b = Fold(s2, 0, CFIndex(s2.size()), compareOptions);
    int r = CompareFolded(a.text, b.text, compareOptions & kCFCompareNumerically);
    if (r == 0 && (compareOptions & kCFCompareForcedOrdering)) {
        // Equal under the options but different texts still get an order.
        r = CompareFolded(s1.substr(size_t(rangeToCompare.location), size_t(rangeToCompare.length)), s2,
                          false);
    }
    return CFComparisonResult(r);
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    return CFStringCompareWithOptions(theString1, theString2, CFRangeMake(0, CFStringGetLength(theString1)),
                                      compareOptions);
}

Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
                                CFStringCompareFlags searchOptions, CFRange* result) {
    if (theString == nullptr || stringToFind == nullptr || !CompareRangeValid(theString, rangeToSearch))
        return false;
    Folded hay = Fold(StringChars(theString), rangeToSearch.location, rangeToSearch.length, searchOptions);
    const std::u16string& n = StringChars(stringToFind);
    std::u16string needle = Fold(n, 0, CFIndex(n.size()), searchOptions).text;
    CFRange found;
    if (!FindFolded(hay, needle, searchOptions, rangeToSearch.location, found))
        return false;
    if (result)
        *result = found;
    return true;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions) {
    CFRange found;
    if (CFStringFindWithOptions(theString, stringToFind, CFRangeMake(0, CFStringGetLength(theString)),
                                compareOptions, &found))
        return found;
    return CFRangeMake(kCFNotFound, 0);
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    if (theString == nullptr || prefix == nullptr)
        return false;
    const std::u16string& s = StringChars(theString);
    const std::u16string& p = StringChars(prefix);
    return !p.empty() && s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    if (theString == nullptr || suffix == nullptr)
        return false;
    const std::u16string& s = StringChars(theString);
    const std::u16string& p = StringChars(suffix);
    return !p.empty() && s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind,
                               CFStringRef replacementString, CFRange rangeToSearch,
                               CFStringCompareFlags compareOptions) {
    if (theString == nullptr || stringToFind == nullptr || replacementString == nullptr ||
        !CompareRangeValid(theString, rangeToSearch))
        return 0;
    std::vector<CFRange> matches;
    const CFStringCompareFlags findOptions = compareOptions & ~CFStringCompareFlags(kCFCompareBackwards);
    if (compareOptions & kCFCompareAnchored) {
        CFRange r;
        if (CFStringFindWithOptions(theString, stringToFind, rangeToSearch, compareOptions, &r))
            matches.push_back(r);
    } else {
        CFRange rest = rangeToSearch;
        CFRange r;
        while (rest.length > 0 && CFStringFindWithOptions(theString, stringToFind, rest, findOptions, &r)) {
            matches.push_back(r);
            CFIndex next = r.location + (r.length > 0 ? r.length : 1);
            rest = CFRangeMake(next, rangeToSearch.location + rangeToSearch.length - next);
        }
    }
    CFStringRef replacement = CFStringCreateCopy(nullptr, replacementString);
    for (size_t k = matches.size(); k-- > 0;)
        CFStringReplace(theString, matches[k], replacement);
    CFRelease(replacement);
    return CFIndex(matches.size());
}

void CFStringFold(CFMutableStringRef theString, CFStringCompareFlags theFlags, const void*) {
    if (theString == nullptr)
        return;
    const std::u16string& s = StringChars(theString);
    Folded f = Fold(s, 0, CFIndex(s.size()), theFlags & kFoldingOptions);
    CFStringRef folded = StringFromUTF16(f.text);
    CFStringReplaceAll(theString, folded);
    CFRelease(folded);
}
