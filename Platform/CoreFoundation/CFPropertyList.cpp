// Property lists in XML (read here when plain, else with libxml2; written
// here) and reading of the binary form.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFString.h"

namespace {

// Deeper nesting than this is refused, on reading and on writing (where it
// also stops a container that contains itself): the XML parser reads no
// deeper, so nothing is written that could not be read back.
constexpr int kMaxDepth = 255;

// ---------------------------------------------------------------- base64

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes at a time into a 24-bit group and writes it as four characters of six bits.
// Bytes missing from the last group count as zero and their characters become '='. The single byte
// 0x4D gives v = 0x4D0000, so indexes 19 and 16 and then padding: "TQ==".
std::string Base64Encode(const UInt8* p, size_t n) {
    std::string out;
    // The exact length of the result: 4 bytes make (4 + 2) / 3 * 4 = 8 characters, and no bytes
    // make none.
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        UInt32 v = UInt32(p[i]) << 16;
        if (i + 1 < n)
            v |= UInt32(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return out;
}

// Appends the decoded bytes to `out`, which is not cleared first. Blanks and line ends are
// skipped, because Leaf breaks long data into indented lines. Padding may be absent: "TQ" and
// "TQ==" both give 0x4D, and the four bits left over are dropped. On false, `out` may already hold
// the bytes decoded before the bad character.
bool Base64Decode(const std::string& text, std::vector<UInt8>& out) {
    UInt32 acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // Padding adds no bits; it only marks that no further digit may come. Blanks and more
            // '=' are still accepted after it.
            padding = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        else
            return false;
        if (padding)
            return false; // data after the padding
        // `acc` is not masked. At most 12 bits are pending at a time, so older bits shifting off
        // the top of the 32-bit value do no harm, and the cast below keeps just the byte wanted.
        acc = (acc << 6) | UInt32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(UInt8((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// ---------------------------------------------------------------- dates

// Dates are written as "YYYY-MM-DDTHH:MM:SSZ" in UTC, years 1 to 9999 only:
// other years do not fit the form and would not read back.

// Days from 1970-01-01 to the date, proleptic Gregorian.
constexpr SInt64 DaysFromCivil(SInt64 y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day is the last day of a year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero: y = -1
    // gives -400 / 400 = -1. This keeps `yoe` within 0 to 399.
    const SInt64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days before the month, counted from March as month 0, plus the day. April is month 1: (153 +
    // 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the number from 0000-03-01 to
    // 1970-01-01. For 1970-01-01 itself: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + SInt64(doe) - 719468;
}

// `m` must be 1 to 12, as it indexes the table without a test; ParseISODate checks the month
// before it calls.
unsigned DaysInMonth(int y, int m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Centuries are leap years only when 400 divides them: 2000 has a February 29, 1900 has none.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Seconds since 1970 of the first and past the last second that can be written.
constexpr double kFirstWritable = double(DaysFromCivil(1, 1, 1)) * 86400;
// An exclusive bound, the first second of year 10000. A time with a fraction inside the last
// second of 9999 is thus still accepted by FormatISODate.
constexpr double kPastLastWritable = double(DaysFromCivil(10000, 1, 1)) * 86400;

// Reads "YYYY-MM-DD", optionally followed by "THH:MM:SS", then optionally
// "Z". A date that does not exist (February 30, 23:59:60, year 0) is refused
// rather than rolled over into another.
bool ParseISODate(const std::string& text, CFAbsoluteTime& at) {
    // Blanks and line breaks around the date are allowed, as in an element whose text stands on a
    // line of its own. Inside the date none are.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(UInt8(text[begin])))
        ++begin;
    while (end > begin && std::isspace(UInt8(text[end - 1])))
        --end;
    const std::string s = text.substr(begin, end - begin);
    size_t i = 0;
    // Reads exactly `n` digits at `i` and moves past them. On failure `i` stays where the reading
    // stopped, which is harmless because the callers then give up.
    auto digits = [&](size_t n, int& value) {
        value = 0;
        for (size_t k = 0; k < n; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '9')
                return false;
            value = value * 10 + (s[i] - '0');
        }
        return true;
    };
    auto literal = [&](char c) {
        if (i >= s.size() || s[i] != c)
            return false;
        ++i;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    // The operands run from left to right and each moves `i`, so their order is the format itself.
    // The month and day need two digits: "2024-1-5" is refused.
    if (!digits(4, y) || !literal('-') || !digits(2, mo) || !literal('-') || !digits(2, d))
        return false;
    // A "T" commits to a full time. Without one the date means midnight UTC, since h, mi and sec
    // start at zero.
    if (i < s.size() && s[i] == 'T') {
        ++i;
        if (!digits(2, h) || !literal(':') || !digits(2, mi) || !literal(':') || !digits(2, sec))
            return false;
    }
    // The "Z" changes nothing in the result: a time without it is taken as UTC as well. An offset
    // such as "+02:00" leaves characters over and is refused by the next test.
    if (i < s.size() && s[i] == 'Z')
        ++i;
    if (i != s.size())
        return false;
    // The order matters: the month is known to be 1 to 12 before DaysInMonth uses it as an index,
    // and the day is known to be positive before it is cast to unsigned. For 2023-02-29, 29 > 28
    // refuses the date.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || unsigned(d) > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        sec > 59)
        return false;
    const double unixSeconds =
        double(DaysFromCivil(y, unsigned(mo), unsigned(d))) * 86400 + double(h * 3600 + mi * 60 + sec);
    // CFAbsoluteTime counts seconds from 2001-01-01 UTC, so "2001-01-01T00:00:00Z" gives 0 and
    // earlier dates are negative.
    at = unixSeconds - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

// False for a date outside the years 1 to 9999.
bool FormatISODate(CFAbsoluteTime at, std::string& text) {
    // Rounds down, also before 1970, so a fraction belongs to the second it falls in: half a
    // second before 1970 becomes -1, which is 1969-12-31T23:59:59Z. The fraction is lost in the
    // text.
    const double unixSeconds = std::floor(at + kCFAbsoluteTimeIntervalSince1970);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. It must come before the cast to time_t, which has no defined result for a value out of
    // range.
    if (!(unixSeconds >= kFirstWritable && unixSeconds < kPastLastWritable))
        return false;
    time_t t = time_t(unixSeconds);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr)
        return false;
    // The years let through above make exactly 20 characters and the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    text = buf;
    return true;
}

// ---------------------------------------------------------------- building values

CFTypeRef MakeString(const std::string& utf8, CFOptionFlags mutability) {
    // Like the other Make functions, this returns a reference the caller owns.
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            CFIndex(utf8.size()), kCFStringEncodingUTF8, false);
    if (s == nullptr)
        s = StringFromUTF8(utf8);
    // Strings are mutable under this option alone; with mutable containers only, they stay
    // immutable. The capacity 0 means no limit on the length of the copy.
    if (mutability == kCFPropertyListMutableContainersAndLeaves) {
        CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
        CFRelease(s);
        return m;
    }
    return s;
}

// The bytes are copied into the new object, so the vector may go away afterwards. An empty vector
// gives an empty data object.
CFTypeRef MakeData(const std::vector<UInt8>& bytes, CFOptionFlags mutability) {
    CFDataRef d = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    if (mutability == kCFPropertyListMutableContainersAndLeaves) {
        CFMutableDataRef m = CFDataCreateMutableCopy(nullptr, 0, d);
        CFRelease(d);
        return m;
    }
    return d;
}

// The array retains its items and takes nothing over: the caller still owns its references and
// must release them afterwards, as the readers and DeepCopy do with ReleaseAll.
CFTypeRef MakeArray(const std::vector<CFTypeRef>& items, CFOptionFlags mutability) {
    if (mutability == kCFPropertyListImmutable)
        return CFArrayCreate(nullptr, const_cast<const void**>(items.data()), CFIndex(items.size()),
                             &kCFTypeArrayCallBacks);
    // Both mutable options come here. Whether the leaves inside are mutable was settled when the
    // items were made.
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef v : items)
        CFArrayAppendValue(a, v);
    return a;
}

// `keys` and `values` run in parallel and must have the same length. The dictionary retains both,
// so the caller still releases its own references. When a key occurs twice, the later value
// replaces the earlier one.
CFTypeRef MakeDictionary(const std::vector<CFTypeRef>& keys, const std::vector<CFTypeRef>& values,
                         CFOptionFlags mutability) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (size_t i = 0; i < keys.size(); ++i)
        CFDictionarySetValue(d, keys[i], values[i]);
    if (mutability != kCFPropertyListImmutable)
        return d;
    // The immutable copy holds its own references to the keys and values, so the mutable one used
    // for building can go.
    CFDictionaryRef fixed = CFDictionaryCreateCopy(nullptr, d);
    CFRelease(d);
    return fixed;
}

// Gives back one reference per entry. The vector keeps its now stale pointers, so it must not be
// read or released again.
void ReleaseAll(const std::vector<CFTypeRef>& items) {
    for (CFTypeRef v : items)
        if (v)
            CFRelease(v);
}

// Integers from -2^63 to 2^64 - 1: other writers use the unsigned half for
// values above 2^63 - 1. Values beyond are refused rather than changed.
bool ParseInteger(const std::string& text, __int128& value) {
    // Works on a copy whose trailing blanks are cut, so that the digit loop below can run to the
    // end and treat every other character as an error.
    std::string t = text;
    while (!t.empty() && std::isspace(UInt8(t.back())))
        t.pop_back();
    size_t i = 0;
    while (i < t.size() && std::isspace(UInt8(t[i])))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    int base = 10;
    // The hexadecimal prefix comes after the sign: "-0x10" is -16.
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses text without a digit: empty, blanks only, a lone sign, or "0x" with nothing after
    // it.
    if (i >= t.size())
        return false;
    unsigned __int128 v = 0;
    for (; i < t.size(); ++i) {
        int digit;
        char c = t[i];
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Before this step `v` is at most 2^64 - 1, thanks to the test below, so times 16 plus 15
        // fits easily in 128 bits. The test in each round is what keeps a text with hundreds of
        // digits from overflowing.
        v = v * unsigned(base) + unsigned(digit);
        if (v > (unsigned __int128)(UINT64_MAX))
            return false;
    }
    if (negative) {
        // The magnitude 2^63 is allowed for negatives: "-9223372036854775808" is read, and one
        // further down is refused.
        if (v > (unsigned __int128)INT64_MAX + 1)
            return false;
        value = -(__int128)v;
    } else {
        value = (__int128)v;
    }
    return true;
}

// Drops all whitespace and lowers the case before comparing, so "NaN" and " Infinity " match the
// names below. The names XMLWriter puts out for special values, "nan", "inf" and "-inf", are among
// those read here.
bool ParseReal(const std::string& text, double& value) {
    std::string t;
    for (char c : text)
        if (!std::isspace(UInt8(c)))
            t += char(std::tolower(UInt8(c)));
    if (t == "nan")
        value = std::nan("");
    else if (t == "inf" || t == "+inf" || t == "infinity" || t == "+infinity")
        value = INFINITY;
    else if (t == "-inf" || t == "-infinity")
        value = -INFINITY;
    else {
        // The stream reads in the classic locale, so the decimal separator is a point whatever
        // locale the process has set.
        std::istringstream in(t);
        in.imbue(std::locale::classic());
        in >> value;
        // The number must use up the whole text: "1.5" reaches the end, while "1.5abc" leaves
        // characters over. Empty text fails in the extraction itself.
        if (in.fail() || !in.eof())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- XML reading

// The document as libxml2 built it.
struct LibxmlTree {
    using Node = xmlNode*;
    // Lets XMLReader step over the text, blanks and comments that libxml2 keeps as nodes between
    // the elements.
    static bool IsElement(Node n) { return n->type == XML_ELEMENT_NODE; }
    static Node First(Node n) { return n->children; }
    static Node Next(Node n) { return n->next; }
    // A view into memory the document owns, so it must not be used after xmlFreeDoc.
    static std::string_view Name(Node n) { return reinterpret_cast<const char*>(n->name); }
    // Joins the node's own text and CDATA pieces. Comments between them vanish, so "a<!-- x -->b"
    // reads as "ab". Text inside child elements is not included.
    static std::string Text(Node n) {
        std::string out;
        for (xmlNode* c = n->children; c; c = c->next)
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
                out += reinterpret_cast<const char*>(c->content);
        return out;
    }
    static std::string Where(Node n) { return " at line " + std::to_string(xmlGetLineNo(n)); }
};

// A reader for the plain XML property lists are written in, which costs a
// fraction of a general parse: UTF-8, elements with ASCII names, attributes,
// text, CDATA, comments, the five named and the numeric character
// references, an XML declaration and a DOCTYPE without declarations of its
// own. It keeps a document only when it is well formed and holds nothing
// else; for any other (another encoding, the document's own entities,
// processing instructions, namespaces, a fault, a document deeper or larger
// than it takes) Read says no and libxml2 decides, so a document reads the
// same whichever reader took it, and every error comes from libxml2.
class PlainXMLTree {
public:
    // The elements form a tree through first child and next sibling. `name` is a view into the
    // bytes given to Read, so those must outlive the tree; `text` is a copy, since references and
    // line ends change it.
    struct Element {
        std::string_view name;
        std::string text; // its own text and CDATA, in order, line ends as "\n"
        Element* first = nullptr;
        Element* next = nullptr;
    };
    using Node = const Element*;
    // Comments and text between elements get no node in this tree, so there is nothing for
    // NextElement to skip.
    static bool IsElement(Node) { return true; }
    static Node First(Node n) { return n->first; }
    static Node Next(Node n) { return n->next; }
    static std::string_view Name(Node n) { return n->name; }
    static const std::string& Text(Node n) { return n->text; }
    // No position is kept. Messages made over this tree go unseen, because ParseXML then has
    // libxml2 read the document again.
    static std::string Where(Node) { return std::string(); }

    // Walks the document once from front to back with p_, in the order XML prescribes for its
    // parts. After false, p_ may stand anywhere and the tree may be half built, so Root must not
    // be used. Nothing is reset at the start: use one object per document.
    bool Read(const char* data, size_t size) {
        // Larger documents meet libxml2's limits on a text or a name: they
        // are left to it. So is any document deeper than it reads.
        if (size > kLargest)
            return false;
        p_ = data;
        end_ = data + size;
        if (Starts("\xEF\xBB\xBF"))
            p_ += 3;
        // Checking all the bytes first lets the later steps look at single bytes. In valid UTF-8
        // the bytes of a longer character are 0x80 or above, so a '<' or '&' found by a byte scan
        // is a real one.
        if (!ValidChars(p_, end_))
            return false;
        // The blank after "<?xml" tells a declaration from an instruction such as
        // "<?xml-stylesheet". That one passes here and is refused by Elements, as no name can
        // begin with '?'. The length test guards the read of p_[5].
        if (Starts("<?xml") && end_ - p_ > 5 && IsSpace(p_[5]) && !Declaration())
            return false;
        if (!Misc())
            return false;
        if (Starts("<!DOCTYPE") && (!Doctype() || !Misc()))
            return false;
        // Elements returns when the root element is closed, so what follows it can be just blanks
        // and comments.
        if (!Starts("<") || !Elements() || !Misc())
            return false;
        // Anything left over, such as a second root element or stray text, makes the document one
        // for libxml2.
        return p_ == end_;
    }

    // Valid after Read has returned true, and for as long as this object and the bytes it read
    // exist.
    Node Root() const { return root_; }

private:
    static constexpr size_t kLargest = 8 << 20;
    // Counts open elements, checked in StartTag. It lies below kMaxDepth, so a document accepted
    // here does not reach the depth limit in XMLReader::Parse.
    static constexpr size_t kDeepest = 200;
    static constexpr size_t kLongestName = 1000;

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // ':' is no name character here. A prefixed name such as "a:b" therefore stops after "a", and
    // StartTag refuses the tag, which leaves namespaces to libxml2.
    static bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
    // Leaves out the surrogates, 0xFFFE, 0xFFFF and the control characters other than tab, line
    // feed and carriage return. Both raw characters and numeric references are held to it.
    static bool XMLChar(UInt32 c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    }

    // Every byte strict UTF-8 of a character XML allows.
    static bool ValidChars(const char* s, const char* end) {
        while (s < end) {
            const auto b = static_cast<unsigned char>(*s);
            if (b < 0x80) {
                if (b < 0x20 && b != '\t' && b != '\n' && b != '\r')
                    return false;
                ++s;
                continue;
            }
            int more = 0;
            UInt32 c = 0;
            UInt32 least = 0;
            // The lead byte tells how many bytes follow. `least` is the smallest code point that
            // needs that length, so that overlong forms can be refused: C0 80 decodes to 0, which
            // is below 0x80.
            if ((b & 0xE0) == 0xC0) {
                more = 1, c = b & 0x1F, least = 0x80;
            } else if ((b & 0xF0) == 0xE0) {
                more = 2, c = b & 0x0F, least = 0x800;
            } else if ((b & 0xF8) == 0xF0) {
                more = 3, c = b & 0x07, least = 0x10000;
            } else {
                // A continuation byte with no lead byte before it, or a lead byte of 0xF8 or
                // above.
                return false;
            }
            // The sequence would run past the end: with two bytes to follow, at least three must
            // remain, counting the lead byte.
            if (end - s <= more)
                return false;
            for (int i = 1; i <= more; ++i) {
                const auto t = static_cast<unsigned char>(s[i]);
                if ((t & 0xC0) != 0x80)
                    return false;
                c = (c << 6) | (t & 0x3F);
            }
            if (c < least || !XMLChar(c))
                return false;
            s += more + 1;
        }
        return true;
    }

    // `c` must already have passed XMLChar, as nothing is checked here. For 0xE9 the two bytes are
    // 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
    static void AppendUTF8(std::string& out, UInt32 c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    // Text as XML reads it: "\r\n" and a lone "\r" become "\n".
    static void AppendText(std::string& out, const char* s, const char* end) {
        // Text between carriage returns is appended in whole runs. Callers end a stretch at '<',
        // at '&', at "]]>" or at the end of the data, so a "\r\n" pair is not split between two
        // calls.
        while (s < end) {
            const char* r = static_cast<const char*>(std::memchr(s, '\r', size_t(end - s)));
            if (r == nullptr) {
                out.append(s, end);
                return;
            }
            out.append(s, r);
            out += '\n';
            // The test against `end` comes first, because a carriage return may be the last byte
            // of the stretch.
            s = r + 1 < end && r[1] == '\n' ? r + 2 : r + 1;
        }
    }

    // Looks without moving p_. With fewer bytes left than the text has, the answer is no, and
    // nothing past the end is read.
    bool Starts(std::string_view text) const {
        return size_t(end_ - p_) >= text.size() && std::memcmp(p_, text.data(), text.size()) == 0;
    }

    const char* Find(std::string_view text) const {
        const char* found = std::search(p_, end_, text.begin(), text.end());
        return found == end_ ? nullptr : found;
    }

    // Skips blanks and tells whether there were any. Callers ignore the answer where a blank is
    // optional and test it where XML demands one.
    bool Space() {
        const char* start = p_;
        while (p_ < end_ && IsSpace(*p_))
            ++p_;
        return p_ != start;
    }

    // Reads a name at p_ and moves past it; the result is empty when none starts there.
    std::string_view Name() {
        const char* start = p_;
        if (p_ < end_ && NameStart(*p_))
            while (++p_ < end_ && NameChar(*p_)) {
            }
        // A name that is too long comes back empty as well. The callers treat an empty name as a
        // refusal, and in an end tag it cannot equal the name of an open element.
        if (size_t(p_ - start) > kLongestName)
            return std::string_view();
        return std::string_view(start, size_t(p_ - start));
    }

    bool Equals() {
        Space();
        if (p_ == end_ || *p_ != '=')
            return false;
        ++p_;
        Space();
        return true;
    }

    // A quoted value, without its quotes; false when unquoted or unended.
    bool Quoted(std::string_view& value) {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
            return false;
        // Searches for the same quote character that opened the value, so the other kind may stand
        // inside it.
        const char* close = static_cast<const char*>(std::memchr(p_ + 1, *p_, size_t(end_ - p_ - 1)));
        if (close == nullptr)
            return false;
        value = std::string_view(p_ + 1, size_t(close - p_ - 1));
        p_ = close + 1;
        return true;
    }

    // Steps over `word` when it comes next, and otherwise leaves p_ alone, so that callers can try
    // one alternative after another. It matches a prefix: the end of the word is not checked, and
    // whatever follows must satisfy the next step.
    bool Word(std::string_view word) {
        if (!Starts(word))
            return false;
        p_ += word.size();
        return true;
    }

    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, each but the
    // version optional; another version or encoding is libxml2's.
    bool Declaration() {
        // Past "<?xml", which Read has already seen.
        p_ += 5;
        std::string_view value;
        if (!Space() || !Word("version") || !Equals() || !Quoted(value) || value != "1.0")
            return false;
        // Without a blank here neither option below is tried, and the final test for "?>" refuses
        // a declaration whose parts run together.
        bool spaced = Space();
        if (spaced && Word("encoding")) {
            // The length must be tested first, as std::equal reads as many characters of "utf-8"
            // as the value has. The comparison ignores ASCII case, so "UTF-8" and "utf-8" both
            // pass.
            if (!Equals() || !Quoted(value) || value.size() != 5 ||
                !std::equal(value.begin(), value.end(), "utf-8", [](char a, char b) {
                    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
                }))
                return false;
            spaced = Space();
        }
        if (spaced && Word("standalone")) {
            if (!Equals() || !Quoted(value) || (value != "yes" && value != "no"))
                return false;
            Space();
        }
        return Word("?>");
    }

    // <!-- text -->, the text without "--".
    bool Comment() {
        // Past "<!--" before searching, so that the opening dashes cannot serve as the closing
        // ones: "<!-->" is not a complete comment.
        p_ += 4;
        const char* dashes = Find("--");
        // The first "--" must be the end of the comment. In "<!-- a -- b -->" it is followed by a
        // blank, and the document is left to libxml2.
        if (dashes == nullptr || dashes + 2 == end_ || dashes[2] != '>')
            return false;
        p_ = dashes + 3;
        return true;
    }

    // Blanks and comments, as may stand around the document's element.
    bool Misc() {
        // Meeting anything else is success, with p_ standing on it. The answer is false just for a
        // malformed comment.
        for (;;) {
            Space();
            if (!Starts("<!--"))
                return true;
            if (!Comment())
                return false;
        }
    }

    // <!DOCTYPE name>, with SYSTEM "uri" or PUBLIC "id" "uri"; one with
    // declarations of its own is libxml2's.
    bool Doctype() {
        // Past "<!DOCTYPE". The name and the identifiers are checked for form but not kept, so the
        // document type has no effect on the values.
        p_ += 9;
        std::string_view value;
        if (!Space() || Name().empty())
            return false;
        const bool spaced = Space();
        if (spaced && Word("PUBLIC")) {
            if (!Space() || !Quoted(value))
                return false;
            // Quoted leaves p_ right after the closing quote, so this is the quote character used.
            // The loop admits the characters XML allows in a public identifier. It tests for '\0'
            // separately because strchr would find the terminator of its list.
            const char quote = p_[-1];
            for (char c : value)
                if (!(NameStart(c) || (c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\n' ||
                      (c != quote && c != '\0' && std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr)))
                    return false;
            if (!Space() || !Quoted(value))
                return false;
            Space();
        } else if (spaced && Word("SYSTEM")) {
            if (!Space() || !Quoted(value))
                return false;
            Space();
        }
        // Where declarations follow, a '[' stands here instead, and the document is refused.
        return Word(">");
    }

    // A reference in text: &lt; &gt; &amp; &quot; &apos; &#N; &#xN;.
    bool Reference(std::string& text) {
        // Looks no further than 12 bytes from the '&', enough for "&#x0010FFFF;". A stray '&' thus
        // costs no scan of the whole document, and the number of digits below stays bounded.
        const char* semicolon =
            static_cast<const char*>(std::memchr(p_, ';', size_t(std::min<ptrdiff_t>(end_ - p_, 12))));
        if (semicolon == nullptr)
            return false;
        const std::string_view name(p_ + 1, size_t(semicolon - p_ - 1));
        p_ = semicolon + 1;
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [named, c] : kNamed)
            if (name == named) {
                text += c;
                return true;
            }
        // A name outside the table would be an entity of the document's own.
        if (name.size() < 2 || name[0] != '#')
            return false;
        // The 'x' must be lower case. With "&#X41;" the 'X' is taken for a decimal digit and
        // refused below.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        UInt32 c = 0;
        for (char d : digits) {
            const int v = d >= '0' && d <= '9'          ? d - '0'
                          : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                          : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                        : -1;
            if (v < 0)
                return false;
            // Cannot overflow 32 bits: the 12-byte limit leaves room for at most 8 hexadecimal
            // digits or 9 decimal ones, and 999999999 is below 2^32.
            c = c * (hex ? 16 : 10) + UInt32(v);
        }
        if (!XMLChar(c))
            return false;
        // Appended directly and not through AppendText, so that "&#13;" stays a carriage return.
        // AppendEscaped relies on this when it writes one.
        AppendUTF8(text, c);
        return true;
    }

    // An entry in the stack of elements whose end tag is still to come. Keeping the last child
    // lets a new one be joined without walking its siblings.
    struct Open {
        Element* element;
        Element* last; // its last child element so far
    };

    // The start tag at p_ ("<" and a name): its element joined to the tree.
    bool StartTag(std::vector<Open>& open) {
        ++p_;
        const std::string_view name = Name();
        if (name.empty())
            return false;
        // A deque does not move its elements when it grows at the end, so the pointers in the tree
        // and in the stack stay valid. A vector would break them.
        Element& e = elements_.emplace_back();
        e.name = name;
        // With nothing open this is the root. Elements stops once the stack is empty again, so
        // this happens once per document. Any other element becomes its parent's first child, or
        // the next sibling of the last one.
        if (open.empty()) {
            root_ = &e;
        } else {
            (open.back().last ? open.back().last->next : open.back().element->first) = &e;
            open.back().last = &e;
        }
        std::vector<std::string_view> attributes;
        for (;;) {
            // A blank must come before an attribute, but is optional before ">" and "/>".
            const bool spaced = Space();
            // An element without content does not go onto the stack. When it is the root, Elements
            // finds the stack empty and is done.
            if (Word("/>"))
                return true;
            if (Word(">")) {
                open.push_back({&e, nullptr});
                return open.size() <= kDeepest;
            }
            // Attributes are checked and then dropped. A repeated name or a '<' in the value is
            // malformed. "xmlns" would bring in namespaces and '&' a reference, and both are left
            // to libxml2.
            std::string_view attribute = Name();
            std::string_view value;
            if (!spaced || attribute.empty() || attribute == "xmlns" ||
                std::find(attributes.begin(), attributes.end(), attribute) != attributes.end() || !Equals() ||
                !Quoted(value) || value.find_first_of("<&") != std::string_view::npos)
                return false;
            attributes.push_back(attribute);
        }
    }

    // The document's element and everything in it.
    bool Elements() {
        // A stack of open elements takes the place of recursion. Each round consumes one piece at
        // p_: a reference, a run of text, an end tag, a comment, a CDATA section or a start tag.
        std::vector<Open> open;
        if (!StartTag(open))
            return false;
        while (!open.empty()) {
            // The data ends while elements are still open. This test also guards the reads of *p_
            // below.
            if (p_ == end_)
                return false;
            // Text in several pieces collects in the innermost open element, in document order.
            // Blanks between child elements land in the parent's text, which Parse does not look
            // at for containers.
            std::string& text = open.back().element->text;
            if (*p_ == '&') {
                if (!Reference(text))
                    return false;
            } else if (*p_ != '<') {
                const char* stop = p_;
                while (stop < end_ && *stop != '<' && *stop != '&')
                    ++stop;
                // XML forbids "]]>" in plain text; it may stand there with its '>' escaped, which
                // ends the run before it is complete.
                if (std::string_view(p_, size_t(stop - p_)).find("]]>") != std::string_view::npos)
                    return false;
                AppendText(text, p_, stop);
                p_ = stop;
            } else if (Word("</")) {
                // An end tag must name the innermost open element, so "<a><b></a></b>" is refused.
                if (Name() != open.back().element->name)
                    return false;
                Space();
                if (!Word(">"))
                    return false;
                open.pop_back();
            } else if (Starts("<!--")) {
                if (!Comment())
                    return false;
            } else if (Word("<![CDATA[")) {
                // Word has moved past the opening, so the search covers the content alone.
                // References in it are not decoded: "&lt;" in CDATA stays four characters.
                const char* close = Find("]]>");
                if (close == nullptr)
                    return false;
                AppendText(text, p_, close);
                p_ = close + 3;
            } else if (!StartTag(open)) {
                return false;
            }
        }
        return true;
    }

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    // Owns the nodes; the other pointers in the tree point into it and free nothing.
    std::deque<Element> elements_;
    Element* root_ = nullptr;
};

// The values of a document, over either tree.
template <class Tree> struct XMLReader {
    using Node = typename Tree::Node;
    CFOptionFlags mutability;
    // Empty as long as all went well. Parse tests it to tell a finished container from one whose
    // loop broke off.
    std::string error;

    // Returns `n` itself when it is an element, so callers pass the first node to consider. The
    // result is null at the end of the siblings.
    static Node NextElement(Node n) {
        while (n && !Tree::IsElement(n))
            n = Tree::Next(n);
        return n;
    }

    // The first message stands: a later failure cannot replace the cause. It returns false for use
    // in a condition; Parse ignores that and returns null itself.
    bool Fail(const std::string& message, Node n) {
        if (error.empty())
            error = n ? message + Tree::Where(n) : message;
        return false;
    }

    // The value of the document's element: the one in <plist>, or the
    // element itself.
    CFPropertyListRef Document(Node root) {
        Node value = root;
        // Takes the first element inside <plist>; what follows it is not looked at. A document
        // whose root is a <dict>, say, is read without the wrapper.
        if (Tree::Name(root) == "plist") {
            value = NextElement(Tree::First(root));
            if (value == nullptr)
                Fail("Empty <plist>", root);
        }
        // The result belongs to the caller. A recorded error takes precedence over any value,
        // which is then released.
        CFPropertyListRef result = value ? Parse(value, 0) : nullptr;
        if (!error.empty() && result) {
            CFRelease(result);
            result = nullptr;
        }
        return result;
    }

    // Turns one element into a value, going down into containers. It returns null after Fail has
    // noted the reason, and containers pass that null upwards.
    CFTypeRef Parse(Node n, int depth) {
        if (depth > kMaxDepth) {
            Fail("Property list nested too deeply", n);
            return nullptr;
        }
        const std::string_view name = Tree::Name(n);
        if (name == "dict") {
            std::vector<CFTypeRef> keys, values;
            // Each round takes a <key> and the element after it. Setting c to the value at the end
            // makes the loop's step land on the next key.
            for (Node c = NextElement(Tree::First(n)); c; c = NextElement(Tree::Next(c))) {
                if (Tree::Name(c) != "key") {
                    Fail("Expected <key> in <dict> but found <" + std::string(Tree::Name(c)) + ">", c);
                    break;
                }
                Node v = NextElement(Tree::Next(c));
                if (v == nullptr) {
                    Fail("Missing value for key \"" + std::string(Tree::Text(c)) + "\"", c);
                    break;
                }
                CFTypeRef value = Parse(v, depth + 1);
                // The inner Parse has recorded the error, so the test after the loop drops the
                // whole dictionary and not just this entry.
                if (value == nullptr)
                    break;
                // Keys are immutable whatever the option, because changing a key inside a
                // dictionary would upset its lookup. Key and value are added together, so both
                // lists keep the same length.
                keys.push_back(MakeString(Tree::Text(c), kCFPropertyListImmutable));
                values.push_back(value);
                c = v;
            }
            // The dictionary has its own references by now, or was not made; either way the lists
            // give theirs back below.
            CFTypeRef d = error.empty() ? MakeDictionary(keys, values, mutability) : nullptr;
            ReleaseAll(keys);
            ReleaseAll(values);
            return d;
        }
        if (name == "array") {
            std::vector<CFTypeRef> items;
            for (Node c = NextElement(Tree::First(n)); c; c = NextElement(Tree::Next(c))) {
                CFTypeRef v = Parse(c, depth + 1);
                if (v == nullptr)
                    break;
                items.push_back(v);
            }
            // As with <dict>, an array with one bad item is not returned in part.
            CFTypeRef a = error.empty() ? MakeArray(items, mutability) : nullptr;
            ReleaseAll(items);
            return a;
        }
        if (name == "string" || name == "key")
            return MakeString(Tree::Text(n), mutability);
        if (name == "integer") {
            // 128 bits hold both halves of the range ParseInteger accepts, the negative numbers
            // and those above 2^63 - 1.
            __int128 v;
            if (!ParseInteger(Tree::Text(n), v)) {
                Fail("Bad <integer> \"" + std::string(Tree::Text(n)) + "\"", n);
                return nullptr;
            }
            return NumberCreateWithInteger(v);
        }
        if (name == "real") {
            double v;
            if (!ParseReal(Tree::Text(n), v)) {
                Fail("Bad <real> \"" + std::string(Tree::Text(n)) + "\"", n);
                return nullptr;
            }
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        }
        if (name == "true")
            return kCFBooleanTrue;
        if (name == "false")
            return kCFBooleanFalse;
        if (name == "date") {
            CFAbsoluteTime at;
            if (!ParseISODate(Tree::Text(n), at)) {
                Fail("Bad <date> \"" + std::string(Tree::Text(n)) + "\"", n);
                return nullptr;
            }
            return CFDateCreate(nullptr, at);
        }
        if (name == "data") {
            std::vector<UInt8> bytes;
            if (!Base64Decode(Tree::Text(n), bytes)) {
                Fail("Bad base64 in <data>", n);
                return nullptr;
            }
            return MakeData(bytes, mutability);
        }
        Fail("Unknown element <" + std::string(name) + ">", n);
        return nullptr;
    }
};

} // namespace

namespace {

// libxml2 is set up once, before threads use it (its set-up is not safe to
// race): here as the first property list is read, which the programs do at
// start on their main thread, whichever reader then takes the list.
void InitLibxml() {
    // The language runs the initializer of a local static once, even when several threads arrive
    // together. The comma expression turns the void call into a value that can initialize it.
    static const bool initialized = (xmlInitParser(), true);
    (void)initialized;
}

} // namespace

CFPropertyListRef PropertyListFromXMLByLibxml(const UInt8* bytes, size_t size, CFOptionFlags mutability,
                                              std::string& error) {
    InitLibxml();
    // No network access, no external entities and no entity expansion: the
    // data may come from anywhere.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes), int(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The messages of libxml2 end in a line feed, which is cut off below so that the line number
    // can follow on the same line.
    if (doc == nullptr) {
        const xmlError* e = xmlGetLastError();
        error = "Malformed XML";
        if (e && e->message) {
            std::string m = e->message;
            while (!m.empty() && m.back() == '\n')
                m.pop_back();
            error += ": " + m + " at line " + std::to_string(e->line);
        }
        return nullptr;
    }
    xmlNode* root = xmlDocGetRootElement(doc);
    XMLReader<LibxmlTree> reader{mutability, {}};
    CFPropertyListRef result = nullptr;
    if (root == nullptr)
        error = "Empty document";
    else if ((result = reader.Document(root)) == nullptr)
        error = reader.error;
    // The values were built from copies of the text, so the document can go. It must not go
    // earlier, as the reader works on its nodes.
    xmlFreeDoc(doc);
    return result;
}

// Null can mean two things: the document is not plain, or one of its values was refused. No
// message comes out in either case. The tree refers to `bytes`, but the returned values do not.
CFPropertyListRef PropertyListFromPlainXML(const UInt8* bytes, size_t size, CFOptionFlags mutability) {
    PlainXMLTree tree;
    if (!tree.Read(reinterpret_cast<const char*>(bytes), size))
        return nullptr;
    XMLReader<PlainXMLTree> reader{mutability, {}};
    return reader.Document(tree.Root());
}

namespace {

// A plain document by the plain reader; any other, and any the values of
// which are refused (for libxml2's words on it), by libxml2.
CFPropertyListRef ParseXML(CFDataRef data, CFOptionFlags mutability, std::string& error) {
    const UInt8* bytes = CFDataGetBytePtr(data);
    const auto size = size_t(CFDataGetLength(data));
    InitLibxml();
    if (CFPropertyListRef result = PropertyListFromPlainXML(bytes, size, mutability))
        return result;
    return PropertyListFromXMLByLibxml(bytes, size, mutability, error);
}

// ---------------------------------------------------------------- binary reading

struct BinaryReader {
    // Keeps a pointer to the caller's bytes without copying them, so they must outlive the reader.
    BinaryReader(const UInt8* bytes, size_t length, CFOptionFlags m)
        : p(bytes), size(length), mutability(m) {}

    const UInt8* p;
    size_t size;
    CFOptionFlags mutability;
    // The layout fields down to tableOffset are set by Header, which must succeed before Object is
    // called.
    unsigned offsetSize = 0, refSize = 0;
    UInt64 count = 0, top = 0, tableOffset = 0;
    // Finished objects by index. The cache holds a reference of its own to each.
    std::map<UInt64, CFTypeRef> cache;
    // Indexes on the path now being decoded. Meeting one again means that a container holds
    // itself, directly or through others.
    std::set<UInt64> inProgress;
    size_t visited = 0;
    std::string error;

    // Gives up just the cache's references; a result already handed out has its own.
    ~BinaryReader() {
        for (auto& [k, v] : cache)
            CFRelease(v);
    }

    // Reads a big-endian number. Since `at` is known to be within the size, the subtraction cannot
    // wrap, whereas at + width could. Widths of 0 or above 8 are refused here, so callers may pass
    // a width taken from the data. On failure `v` is unchanged.
    bool ReadUInt(size_t at, unsigned width, UInt64& v) const {
        if (width == 0 || width > 8 || at > size || size - at < width)
            return false;
        v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | p[at + i];
        return true;
    }

    bool Header() {
        // The magic and the trailer must both fit, which also keeps size - 32 from wrapping.
        if (size < 8 + 32 || std::memcmp(p, "bplist00", 8) != 0)
            return false;
        // The last 32 bytes describe the file: the width of an offset at byte 6, the width of a
        // reference at byte 7, then the number of objects, the index of the top one and the start
        // of the offset table, in 8 bytes each.
        const size_t t = size - 32;
        offsetSize = p[t + 6];
        refSize = p[t + 7];
        if (!ReadUInt(t + 8, 8, count) || !ReadUInt(t + 16, 8, top) || !ReadUInt(t + 24, 8, tableOffset))
            return false;
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
            return false;
        // Dividing instead of multiplying avoids overflow with a huge count. Once this holds, the
        // table entry of any index below `count` lies before the trailer, which Object relies on.
        if (top >= count || tableOffset >= t || count > (t - tableOffset) / offsetSize)
            return false;
        return true;
    }

    // The length that follows a marker: the low nibble, or an integer object
    // after it when the nibble is 15.
    bool Length(size_t& at, unsigned nibble, UInt64& length) const {
        if (nibble != 15) {
            length = nibble;
            return true;
        }
        // The length must itself be an integer object, marker 0x10 to 0x1F. An array of 20 starts
        // AF 10 14: the nibble is 15, the width 1 << 0 = 1, the length 0x14 = 20, and `at` moves
        // on by 2 to the references.
        if (at >= size || (p[at] & 0xF0) != 0x10)
            return false;
        // A large nibble gives a width up to 32768, which ReadUInt refuses.
        unsigned width = 1u << (p[at] & 0x0F);
        if (!ReadUInt(at + 1, width, length))
            return false;
        at += 1 + width;
        return true;
    }

    // An object read once is handed out again for later references only
    // when nobody can change it: a mutable array or string shared by two
    // places would change in both.
    bool Shareable(CFTypeRef v) const {
        // Containers can be shared only when everything is immutable; strings and data unless
        // leaves are mutable. The remaining types, such as numbers and dates, cannot change.
        switch (CFGetTypeID(v)) {
        case kCFTypeIDArray:
        case kCFTypeIDDictionary:
            return mutability == kCFPropertyListImmutable;
        case kCFTypeIDString:
        case kCFTypeIDData:
            return mutability != kCFPropertyListMutableContainersAndLeaves;
        default:
            return true;
        }
    }

    // Returns the object at an index of the offset table, with a reference the caller must
    // release, whether it was just decoded or came from the cache.
    CFTypeRef Object(UInt64 index, int depth) {
        // Refuses nesting that is too deep, an index outside the table, and a container met again
        // inside itself.
        if (depth > kMaxDepth || index >= count || inProgress.count(index))
            return Fail();
        auto cached = cache.find(index);
        if (cached != cache.end())
            return CFRetain(cached->second);
        // Without sharing, references that form a DAG would make a few
        // hundred bytes expand into billions of objects. A file written as
        // a tree visits each reference once; this leaves room for a writer
        // that shares a container it was given twice.
        if (++visited > std::min(kMaxNodesVisited, std::max<size_t>(65536, size * 4)))
            return Fail();
        UInt64 offset;
        // The offset must lie before the trailer, so there is at least a marker byte for Decode,
        // which reads it without a test.
        if (!ReadUInt(size_t(tableOffset + index * offsetSize), offsetSize, offset) || offset >= size - 32)
            return Fail();
        // The mark is taken off again on failure too. It covers just the decoding, so two places
        // may refer to the same object as long as neither lies inside it.
        inProgress.insert(index);
        CFTypeRef v = Decode(size_t(offset), depth);
        inProgress.erase(index);
        if (v && Shareable(v))
            cache[index] = CFRetain(v);
        return v;
    }

    // Lets the decoding code record the error and return null in one statement. The first message
    // stands.
    CFTypeRef Fail() {
        if (error.empty())
            error = "Corrupt binary property list";
        return nullptr;
    }

    // The high four bits of the marker give the kind of object, the low four its size or length.
    // From here on `at` is the position after the marker.
    CFTypeRef Decode(size_t at, int depth) {
        const UInt8 marker = p[at++];
        const unsigned nibble = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return kCFBooleanFalse;
            if (marker == 0x09)
                return kCFBooleanTrue;
            return Fail();
        case 0x1: {
            // Eight-byte integers are signed, shorter ones unsigned; sixteen
            // bytes carry values above 2^63 - 1 (signed, big-endian), kept
            // when they fit 64 bits signed or unsigned.
            UInt64 raw, high = 0;
            if (nibble == 4) {
                if (!ReadUInt(at, 8, high) || !ReadUInt(at + 8, 8, raw))
                    return Fail();
                if (high == 0)
                    return NumberCreateWithInteger(__int128(raw));
                // The upper half is all ones and the lower has its top bit set: a negative number
                // that fits in 64 bits. Sixteen bytes of 0xFF give -1.
                if (high == UINT64_MAX && raw >= (UInt64(1) << 63))
                    return NumberCreateWithInteger(__int128(SInt64(raw)));
                return Fail();
            }
            if (nibble > 3 || !ReadUInt(at, 1u << nibble, raw))
                return Fail();
            // The same pattern reads differently by width: one byte FF is 255, eight bytes FF are
            // -1.
            return NumberCreateWithInteger(nibble == 3 ? __int128(SInt64(raw)) : __int128(raw));
        }
        case 0x2: {
            UInt64 raw;
            // ReadUInt has turned the big-endian bytes into a number, so copying its bits gives
            // the float in the machine's own order. It is widened to 64 bits, like the reals read
            // from XML.
            if (nibble == 2 && ReadUInt(at, 4, raw)) {
                UInt32 bits = UInt32(raw);
                float f;
                std::memcpy(&f, &bits, 4);
                double d = f;
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
            }
            if (nibble == 3 && ReadUInt(at, 8, raw)) {
                double d;
                std::memcpy(&d, &raw, 8);
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
            }
            return Fail();
        }
        case 0x3: {
            UInt64 raw;
            // A date has one form, an 8-byte double, which is passed on as an absolute time
            // unchanged.
            if (marker != 0x33 || !ReadUInt(at, 8, raw))
                return Fail();
            double d;
            std::memcpy(&d, &raw, 8);
            return CFDateCreate(nullptr, d);
        }
        case 0x4: {
            UInt64 n;
            // `at` is compared first, so the subtraction cannot wrap; then the length must fit in
            // what is left. An oversized length is thus refused before anything is allocated for
            // it.
            if (!Length(at, nibble, n) || at > size || n > size - at)
                return Fail();
            return MakeData(std::vector<UInt8>(p + at, p + at + n), mutability);
        }
        case 0x5: {
            UInt64 n;
            if (!Length(at, nibble, n) || at > size || n > size - at)
                return Fail();
            std::u16string chars;
            if (!DecodeBytes(p + at, size_t(n), kCFStringEncodingASCII, false, chars))
                return Fail();
            return MakeString(UTF16ToUTF8(chars), mutability);
        }
        case 0x6: {
            UInt64 n;
            // The length counts 16-bit units, not bytes. Halving the space left avoids doubling a
            // length that could overflow.
            if (!Length(at, nibble, n) || at > size || n > (size - at) / 2)
                return Fail();
            std::u16string chars;
            DecodeBytes(p + at, size_t(n) * 2, kCFStringEncodingUTF16BE, false, chars);
            CFStringRef s = StringFromUTF16(std::move(chars));
            // The same choice MakeString makes, done here because the text is already UTF-16 and
            // needs no trip through UTF-8.
            if (mutability != kCFPropertyListMutableContainersAndLeaves)
                return s;
            CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
            CFRelease(s);
            return m;
        }
        case 0xA:
        case 0xD: {
            UInt64 n;
            if (!Length(at, nibble, n))
                return Fail();
            // A dictionary stores the references of all its keys and then those of all its values,
            // so n entries take 2n references. The product may wrap for a huge n, but the next
            // test refuses any n above the size before `refs` is looked at.
            const UInt64 refs = (marker >> 4) == 0xD ? n * 2 : n;
            if (n > size || at > size || refs > (size - at) / refSize)
                return Fail();
            std::vector<CFTypeRef> items;
            for (UInt64 i = 0; i < refs; ++i) {
                UInt64 ref;
                CFTypeRef v =
                    ReadUInt(at + size_t(i) * refSize, refSize, ref) ? Object(ref, depth + 1) : Fail();
                // One bad child spoils the container. The children read so far are released, and
                // the error is already recorded.
                if (v == nullptr) {
                    ReleaseAll(items);
                    return nullptr;
                }
                items.push_back(v);
            }
            CFTypeRef result;
            if ((marker >> 4) == 0xA) {
                result = MakeArray(items, mutability);
            } else {
                // Both lists borrow the references held by `items`, so `items` alone is released
                // at the end.
                std::vector<CFTypeRef> keys(items.begin(), items.begin() + long(n));
                std::vector<CFTypeRef> values(items.begin() + long(n), items.end());
                bool keysOK = true;
                // Binary files can refer to any object as a key; one that is no string makes the
                // file corrupt here.
                for (CFTypeRef k : keys)
                    keysOK = keysOK && IsType(k, kCFTypeIDString);
                result = keysOK ? MakeDictionary(keys, values, mutability) : Fail();
            }
            ReleaseAll(items);
            return result;
        }
        default:
            return Fail();
        }
    }
};

// ---------------------------------------------------------------- walking

// The nodes a walk over the tree visits, counting a child once for every
// path to it, worked out once per distinct container; past
// kMaxNodesVisited, or nested deeper than kMaxDepth (a container inside
// itself), the answer is kMaxNodesVisited + 1.
size_t ExpandedNodes(CFTypeRef v, int depth, std::unordered_map<CFTypeRef, size_t>& known) {
    // Stands for "too many" and caps the sums. As neither addend exceeds it, adding two counts
    // cannot overflow.
    constexpr size_t kTooMany = kMaxNodesVisited + 1;
    if (depth > kMaxDepth)
        return kTooMany;
    const CFTypeID type = CFGetTypeID(v);
    if (type != kCFTypeIDArray && type != kCFTypeIDDictionary)
        return 1;
    // Containers are told apart by address. If x holds a leaf twice and y holds x twice, x counts
    // 1 + 1 + 1 = 3 and y counts 1 + 3 + 3 = 7, with x worked out once. A remembered count is not
    // checked again for depth; Write and DeepCopy test the depth themselves.
    auto found = known.find(v);
    if (found != known.end())
        return found->second;
    size_t total = 1;
    auto add = [&](CFTypeRef child) {
        // Once the limit is passed no child is visited any more, and the loops below stop as well.
        if (total <= kMaxNodesVisited)
            total = std::min(kTooMany, total + ExpandedNodes(child, depth + 1, known));
    };
    if (type == kCFTypeIDArray) {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n && total <= kMaxNodesVisited; ++i)
            add(CFArrayGetValueAtIndex(a, i));
    } else {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        const size_t n = size_t(CFDictionaryGetCount(d));
        std::vector<const void*> keys(n), values(n);
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t i = 0; i < n && total <= kMaxNodesVisited; ++i) {
            add(keys[i]);
            add(values[i]);
        }
    }
    // Stored after the children are done. A container inside itself is therefore not found on the
    // way down, and runs into the depth limit instead.
    known[v] = total;
    return total;
}

// Writing or copying a tree whose containers are shared along many paths
// (as references in a binary file can be) produces every path: refuse
// before starting what could not finish.
bool WithinNodeBound(CFTypeRef v) {
    if (v == nullptr)
        return false;
    // The counts are good for this one walk: they hang on addresses and on contents that may
    // change later.
    std::unordered_map<CFTypeRef, size_t> known;
    return ExpandedNodes(v, 0, known) <= kMaxNodesVisited;
}

// ---------------------------------------------------------------- XML writing

bool XMLCharAllowed(UInt32 c) {
    // No upper bound is needed: the code points come from UTF-16, which cannot express more than
    // 0x10FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

// Whether XML can carry every character of the text.
bool XMLCanCarry(CFStringRef s) {
    const std::u16string& chars = StringChars(s);
    for (size_t i = 0; i < chars.size(); ++i) {
        UInt32 c = chars[i];
        // Joins the two halves of a pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The index then skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF)
            return false; // a lone surrogate
        if (!XMLCharAllowed(c))
            return false;
    }
    return true;
}

// Escaped UTF-8 text; false (and nothing appended) when it holds a
// character XML cannot carry.
bool AppendEscaped(std::string& out, CFStringRef s) {
    // Checked for the whole text before anything is appended, which lets a caller go on with `out`
    // after a refusal.
    if (!XMLCanCarry(s))
        return false;
    // Going byte by byte is enough, as the characters to escape are ASCII and do not occur inside
    // longer UTF-8 sequences.
    for (char c : UTF16ToUTF8(StringChars(s))) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            // A reader turns a literal carriage return into a line feed; a
            // character reference comes through as written.
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return true;
}

// Writes a tree as XML. A value whose contents the format cannot carry
// (text with characters XML forbids, a key holding such text, a date out of
// its range; what files and peers may hand in) is left out with its key, and
// its place is noted in `leftOut`, so that one bad value never costs the
// rest of the tree. What no property list holds (an object of another type,
// a key that is no string) and a tree nested too deep fail it whole.
struct XMLWriter {
    std::string out;
    // Filled as the walk goes on, in the order values are met. Entries do not stop the writing.
    std::vector<std::string> leftOut;
    std::string place; // "/Children/3/Title": where the writer is

    void Indent(int depth) { out.append(size_t(depth), '\t'); }

    // The value's text, or false when it cannot be written; `foreign` when
    // it is no property-list value at all.
    bool Leaf(CFTypeRef v, int depth, std::string& text, bool& foreign) {
        foreign = false;
        switch (CFGetTypeID(v)) {
        case kCFTypeIDString:
            text = "<string>";
            // On false `text` holds a bare "<string>". Write builds it in a local string and drops
            // it, so `out` is not touched.
            if (!AppendEscaped(text, static_cast<CFStringRef>(v)))
                return false;
            text += "</string>\n";
            return true;
        case kCFTypeIDNumber: {
            CFNumberRef n = static_cast<CFNumberRef>(v);
            // Keeps the two kinds of number apart, so that a real with a whole value is read back
            // as a real.
            if (CFNumberIsFloatType(n)) {
                double d;
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                // NaN and the infinities are written by the names ParseReal knows.
                std::string number = std::isnan(d)   ? "nan"
                                     : std::isinf(d) ? (d < 0 ? "-inf" : "inf")
                                                     : FormatDouble(d);
                text = "<real>" + number + "</real>\n";
            } else {
                text = "<integer>" + DescribeUTF8(n) + "</integer>\n";
            }
            return true;
        }
        case kCFTypeIDBoolean:
            text = CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "<true/>\n" : "<false/>\n";
            return true;
        case kCFTypeIDDate: {
            // A date the ISO form cannot carry is refused, not written wrong.
            std::string date;
            if (!FormatISODate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)), date))
                return false;
            text = "<date>" + date + "</date>\n";
            return true;
        }
        case kCFTypeIDData: {
            CFDataRef d = static_cast<CFDataRef>(v);
            std::string b64 = Base64Encode(CFDataGetBytePtr(d), size_t(CFDataGetLength(d)));
            text = "<data>\n";
            // Lines of 76 characters, indented like the element: 100 bytes make 136 characters,
            // hence lines of 76 and 60. Base64Decode skips the tabs and line feeds. Empty data has
            // no line between its tags.
            for (size_t i = 0; i < b64.size(); i += 76) {
                text.append(size_t(depth), '\t');
                text += b64.substr(i, 76) + "\n";
            }
            text.append(size_t(depth), '\t');
            text += "</data>\n";
            return true;
        }
        default:
            // Tells the caller to fail the tree. With false alone the value would just be noted as
            // left out.
            foreign = true;
            return false;
        }
    }

    // Writes the value, or notes it left out; false when the tree cannot be
    // written at all.
    bool Write(CFTypeRef v, int depth) {
        if (depth > kMaxDepth)
            return false;
        const CFTypeID type = v != nullptr ? CFGetTypeID(v) : 0;
        if (type == kCFTypeIDArray) {
            CFArrayRef a = static_cast<CFArrayRef>(v);
            CFIndex n = CFArrayGetCount(a);
            Indent(depth);
            if (n == 0) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            // Remembered so that `place` can be cut back after each item. On failure it is not
            // restored, as the whole tree is given up then.
            const size_t length = place.size();
            for (CFIndex i = 0; i < n; ++i) {
                place += "/" + std::to_string(i);
                // An item left out writes nothing and leaves no gap: with a bad middle item, three
                // become two, and "/1" is noted by its index in the original array.
                if (!Write(CFArrayGetValueAtIndex(a, i), depth + 1))
                    return false;
                place.resize(length);
            }
            Indent(depth);
            out += "</array>\n";
            return true;
        }
        if (type == kCFTypeIDDictionary) {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
            CFIndex n = CFDictionaryGetCount(d);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            std::vector<size_t> order;
            const size_t length = place.size();
            for (size_t i = 0; i < keys.size(); ++i) {
                // Tested before the cast to a string below; such a key fails the whole tree.
                if (!IsType(keys[i], kCFTypeIDString))
                    return false;
                if (XMLCanCarry(static_cast<CFStringRef>(keys[i])))
                    order.push_back(i);
                else
                    leftOut.push_back(place + "/(a key that cannot be written)");
            }
            // Sorted by key, so that the output does not depend on the order in which the
            // dictionary hands out its entries. Only keys that can be written take part.
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return CFStringCompare(static_cast<CFStringRef>(keys[a]), static_cast<CFStringRef>(keys[b]),
                                       0) == kCFCompareLessThan;
            });
            std::string entries;
            // From here `entries` keeps the output so far, and `out`, now empty, collects this
            // dictionary's entries. This way it is known whether there are any before the opening
            // tag is written.
            std::swap(out, entries);
            for (size_t i : order) {
                place += "/" + StringToUTF8(static_cast<CFStringRef>(keys[i]));
                std::string key = "<key>";
                // Cannot fail here, since keys XML cannot carry were set aside above.
                AppendEscaped(key, static_cast<CFStringRef>(keys[i]));
                const size_t before = out.size();
                Indent(depth + 1);
                out += key + "</key>\n";
                // If `out` has not grown past this point after Write, the value was left out.
                const size_t keyEnd = out.size();
                if (!Write(values[i], depth + 1)) {
                    // Puts the earlier output back before giving up.
                    std::swap(out, entries);
                    return false;
                }
                // A value left out takes its key along.
                if (out.size() == keyEnd)
                    out.resize(before);
                place.resize(length);
            }
            // Swaps back: `out` is the earlier output again and `entries` the text of the
            // children.
            std::swap(out, entries);
            Indent(depth);
            // Also the case when all entries were left out. The empty dictionary is still written,
            // so it keeps its place and its key in the parent.
            if (entries.empty()) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n" + entries;
            Indent(depth);
            out += "</dict>\n";
            return true;
        }
        std::string text;
        // Null starts out as foreign, since CFGetTypeID and Leaf must not be asked about it. For
        // other values Leaf sets the flag.
        bool foreign = v == nullptr;
        if (foreign || !Leaf(v, depth, text, foreign)) {
            if (foreign)
                return false;
            leftOut.push_back(place.empty() ? "/" : place);
            return true;
        }
        Indent(depth);
        out += text;
        return true;
    }
};

// The XML form of the tree, without the values it could not carry, whose
// places `leftOut` receives; nil when the tree cannot be written at all.
CFDataRef WriteXML(CFPropertyListRef plist, std::vector<std::string>* leftOut = nullptr) {
    XMLWriter w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
    // The bound is checked first, as Write would otherwise walk a shared container once for every
    // path to it.
    if (!WithinNodeBound(plist) || !w.Write(plist, 0))
        return nullptr;
    // A root that cannot be written leaves nothing to write.
    if (!w.leftOut.empty() && w.leftOut.front() == "/")
        return nullptr;
    w.out += "</plist>\n";
    // Handed over on success only; when null is returned, the caller's list is left as it was.
    if (leftOut != nullptr)
        *leftOut = std::move(w.leftOut);
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(w.out.data()), CFIndex(w.out.size()));
}

// Returns an error the caller owns. The dictionary retains the text and the error keeps the
// dictionary, so both local references are released here.
CFErrorRef MakeError(CFIndex code, const std::string& message) {
    CFStringRef text = StringFromUTF8(message);
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef e = CFErrorCreate(nullptr, kCFErrorDomainPropertyList, code, info);
    CFRelease(info);
    CFRelease(text);
    return e;
}

// Returns a new reference, or null for a null value, a type no property list holds, or nesting
// that is too deep. One such value makes the whole copy fail, as each container passes the null
// on.
CFTypeRef DeepCopy(CFTypeRef v, CFOptionFlags mutability, int depth) {
    if (v == nullptr || depth > kMaxDepth)
        return nullptr;
    switch (CFGetTypeID(v)) {
    case kCFTypeIDString: {
        CFStringRef s = static_cast<CFStringRef>(v);
        if (mutability == kCFPropertyListMutableContainersAndLeaves)
            return CFStringCreateMutableCopy(nullptr, 0, s);
        // Built from the UTF-16 units as they are, so even text that XML could not carry is copied
        // unchanged.
        return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(StringChars(s).data()),
                                            CFStringGetLength(s));
    }
    case kCFTypeIDData: {
        CFDataRef d = static_cast<CFDataRef>(v);
        if (mutability == kCFPropertyListMutableContainersAndLeaves)
            return CFDataCreateMutableCopy(nullptr, 0, d);
        return CFDataCreate(nullptr, CFDataGetBytePtr(d), CFDataGetLength(d));
    }
    case kCFTypeIDNumber:
    case kCFTypeIDBoolean:
    case kCFTypeIDDate:
        return CFRetain(v); // immutable leaves are shared
    case kCFTypeIDArray: {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        std::vector<CFTypeRef> items;
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            CFTypeRef c = DeepCopy(CFArrayGetValueAtIndex(a, i), mutability, depth + 1);
            // Releases the copies made so far, which no array holds yet.
            if (c == nullptr) {
                ReleaseAll(items);
                return nullptr;
            }
            items.push_back(c);
        }
        CFTypeRef result = MakeArray(items, mutability);
        ReleaseAll(items);
        return result;
    }
    case kCFTypeIDDictionary: {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<CFTypeRef> k2, v2;
        bool ok = true;
        for (CFIndex i = 0; i < n && ok; ++i) {
            if (!IsType(keys[size_t(i)], kCFTypeIDString)) {
                ok = false;
                break;
            }
            // Keys are copied immutable whatever the option, as in XMLReader::Parse.
            CFTypeRef ck = DeepCopy(keys[size_t(i)], kCFPropertyListImmutable, depth + 1);
            CFTypeRef cv = DeepCopy(values[size_t(i)], mutability, depth + 1);
            // Each copy goes on its list as soon as it exists, so that when just one of the two
            // succeeded it is still released. The lists then differ in length, but `ok` is false
            // and no dictionary is built from them.
            if (ck)
                k2.push_back(ck);
            if (cv)
                v2.push_back(cv);
            ok = ck && cv;
        }
        CFTypeRef result = ok ? MakeDictionary(k2, v2, mutability) : nullptr;
        ReleaseAll(k2);
        ReleaseAll(v2);
        return result;
    }
    default:
        return nullptr;
    }
}

} // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString) {
    // Cleared first, so the caller finds null there after a success. A string set later belongs to
    // the caller.
    if (errorString)
        *errorString = nullptr;
    if (xmlData == nullptr) {
        if (errorString)
            *errorString = StringFromUTF8("No data");
        return nullptr;
    }
    std::string error;
    CFPropertyListRef result = nullptr;
    const UInt8* bytes = CFDataGetBytePtr(xmlData);
    // Despite the name, binary lists are read here as well, recognized by their first eight bytes.
    // The length is tested before the comparison reads them.
    if (CFDataGetLength(xmlData) >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        BinaryReader reader(bytes, size_t(CFDataGetLength(xmlData)), mutabilityOption);
        // Header sets the widths, the count and the top index that Object works with, so its
        // success must come first.
        result = reader.Header() ? reader.Object(reader.top, 0) : reader.Fail();
        // Copied out because the reader, and its message with it, ends with this block.
        error = reader.error;
    } else {
        result = ParseXML(xmlData, mutabilityOption, error);
    }
    // The fallback covers a failure that left no message, so a null result comes with some text
    // whenever the caller asked for one.
    if (result == nullptr && errorString)
        *errorString = StringFromUTF8(error.empty() ? "Unreadable property list" : error);
    return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
    // No way to say what was left out: all or nothing.
    std::vector<std::string> leftOut;
    CFDataRef data = WriteXML(propertyList, &leftOut);
    // Releases the partial data: this function returns the whole tree or nothing.
    // CFPropertyListCreateData hands out the partial data and reports the omissions instead.
    if (data != nullptr && !leftOut.empty()) {
        CFRelease(data);
        return nullptr;
    }
    return data;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    if (error)
        *error = nullptr;
    // Passed in whether or not the caller wants an error; it must be released here in either case.
    CFStringRef message = nullptr;
    CFPropertyListRef result = CFPropertyListCreateFromXMLData(allocator, data, options, &message);
    if (result && format) {
        // The same test the reader used to choose the form, so the answer matches how the data was
        // read. `data` cannot be null here, since there is a result.
        bool binary = CFDataGetLength(data) >= 8 && std::memcmp(CFDataGetBytePtr(data), "bplist00", 8) == 0;
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    }
    // With no result the reading function has set `message`, so there is text to convert. The
    // error belongs to the caller.
    if (result == nullptr && error)
        *error = MakeError(kCFPropertyListReadCorruptError, StringToUTF8(message));
    if (message)
        CFRelease(message);
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    if (error)
        *error = nullptr;
    // Just the XML form is written here, although the binary form can be read. The options are not
    // used.
    if (format != kCFPropertyListXMLFormat_v1_0) {
        if (error)
            *error =
                MakeError(kCFPropertyListWriteStreamError, "Only the XML property list format is written");
        return nullptr;
    }
    std::vector<std::string> leftOut;
    CFDataRef data = WriteXML(propertyList, &leftOut);
    if (data == nullptr && error)
        *error = MakeError(kCFPropertyListWriteStreamError, "Not a valid property list");
    // Data and an error can come back together: the data lacks the values whose places the message
    // lists. Callers must judge success by the data, not by the error being null.
    if (data != nullptr && !leftOut.empty() && error) {
        std::string message = "Values the format cannot carry were left out:";
        for (const std::string& place : leftOut)
            message += " " + place;
        *error = MakeError(kCFPropertyListWriteStreamError, message);
    }
    return data;
}

// Finds out by writing the tree as XML and throwing the text away. The rules of the XML form thus
// apply to the binary format too: a date in year 10000 makes the list invalid for both.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    XMLWriter w;
    // The order matters: the bound refuses null and oversized trees before the writing starts. A
    // value left out counts as invalid.
    return WithinNodeBound(plist) && w.Write(plist, 0) && w.leftOut.empty();
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    // Needed because the copy is a plain tree: a container reached along two paths is copied
    // twice. It also makes a null list give null.
    if (!WithinNodeBound(propertyList))
        return nullptr;
    return DeepCopy(propertyList, mutabilityOption, 0);
}
