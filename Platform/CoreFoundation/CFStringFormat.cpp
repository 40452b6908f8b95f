// printf-style formatting into strings, with %@ for the description of any
// CF object and positional arguments ("%1$@") for translated formats.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

namespace {

// Turns a printf-style format and a va_list into UTF-16 text, for creating a string or appending
// to one. The four public functions all end in FormatChars, which makes two passes. The first
// parses directives and records the kind of each argument, the second writes the text. Between
// them the arguments are read in one forward walk, because a va_list gives up its values in order
// and by exact type, while a format may name them in another order. Numbers go through snprintf,
// while text is padded and cut here in UTF-16 units.
enum class ArgKind {
    None,
    Int,
    Long,
    LongLong,
    SizeT,
    IntMax,
    PtrDiff,
    Double,
    LongDouble,
    CString,
    UniString,
    Pointer,
    Object
};

// One argument as read. The kind decides which field ReadArg fills: integers of all sizes share i,
// pointers and objects share p, and the other fields stay zero.
struct Arg {
    ArgKind kind = ArgKind::None;
    long long i = 0;
    double d = 0;
    long double ld = 0;
    const void* p = nullptr;
};

// What the first pass learned about one directive. In the numeric fields -1 means "not given", so
// an explicit width or precision of 0 stays distinct from none.
struct Directive {
    size_t begin = 0, end = 0; // the directive's units in the format, '%' to conversion
    std::string flags;
    int width = -1, precision = -1;
    int widthArg = -1, precisionArg = -1; // argument numbers (0-based) for '*'
    int valueArg = -1;
    std::string length;
    char16_t conv = 0;
};

// '0' counts as a flag, and flags are taken before the width, so "%08d" gives the flag "0" and a
// width of 8.
bool IsFlag(char16_t c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// Without a digit at i the result is 0 and i stays put, which makes "%.f" a precision of 0, as in
// C.
int ReadNumber(const std::u16string& f, size_t& i) {
    int n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        const int digit = f[i++] - '0';
        // The test comes before the multiplication: for 2147483648, n is 214748364 at the last
        // digit 8, above (INT_MAX - 8) / 10 = 214748363, so the result is INT_MAX.
        n = n > (INT_MAX - digit) / 10 ? INT_MAX : n * 10 + digit; // saturates, never overflows
    }
    return n;
}

// "N$" after a number at i; returns N-1 and advances, or -1 and leaves i.
int ReadPosition(const std::u16string& f, size_t& i) {
    size_t j = i;
    // A position starts at 1, so a leading 0 is left to be read as a flag and the result cannot be
    // confused with -1.
    if (j >= f.size() || f[j] < '1' || f[j] > '9')
        return -1;
    int n = ReadNumber(f, j);
    // Until the '$' is seen the digits may be a width: for "%12d" i does not move, and the caller
    // reads the 12 again.
    if (j < f.size() && f[j] == '$') {
        i = j + 1;
        return n - 1;
    }
    return -1;
}

// Must agree with the switch in FormatChars: a conversion given None here takes no argument, and
// its case there has a null argument pointer. A new conversion therefore needs an entry in both
// places.
ArgKind KindFor(const Directive& s) {
    switch (s.conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
    case 'C':
        if (s.length == "l")
            return ArgKind::Long;
        if (s.length == "ll" || s.length == "q")
            return ArgKind::LongLong;
        if (s.length == "z")
            return ArgKind::SizeT;
        if (s.length == "j")
            return ArgKind::IntMax;
        if (s.length == "t")
            return ArgKind::PtrDiff;
        // "h" and "hh" land here too, since C promotes char and short to int in a variable
        // argument list. FormatChars narrows the value afterwards.
        return ArgKind::Int;
    case 'D':
    case 'O':
    case 'U':
        return ArgKind::Long;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        // There is no float kind because a float argument arrives promoted to double.
        return s.length == "L" ? ArgKind::LongDouble : ArgKind::Double;
    case 's':
        return ArgKind::CString;
    case 'S':
        return ArgKind::UniString;
    case 'p':
    // 'n' writes nothing, but its pointer is still read so that the arguments after it keep their
    // places.
    case 'n':
        return ArgKind::Pointer;
    case '@':
        return ArgKind::Object;
    default:
        return ArgKind::None;
    }
}

// The list is taken by reference so that each va_arg moves the caller's list on to the next
// argument.
void ReadArg(Arg& a, va_list& ap) {
    switch (a.kind) {
    case ArgKind::None:
    case ArgKind::Int:
        a.i = va_arg(ap, int);
        break;
    case ArgKind::Long:
        a.i = va_arg(ap, long);
        break;
    case ArgKind::LongLong:
        a.i = va_arg(ap, long long);
        break;
    case ArgKind::SizeT:
        a.i = (long long)va_arg(ap, size_t);
        break;
    case ArgKind::IntMax:
        a.i = (long long)va_arg(ap, intmax_t);
        break;
    case ArgKind::PtrDiff:
        a.i = (long long)va_arg(ap, ptrdiff_t);
        break;
    case ArgKind::Double:
        a.d = va_arg(ap, double);
        break;
    case ArgKind::LongDouble:
        a.ld = va_arg(ap, long double);
        break;
    case ArgKind::CString:
    case ArgKind::UniString:
    case ArgKind::Pointer:
    case ArgKind::Object:
        a.p = va_arg(ap, const void*);
        break;
    }
}

// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into a unit such
// as 0xFFE9.
void AppendASCII(std::u16string& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out.push_back(char16_t(static_cast<unsigned char>(s[i])));
}

// A C conversion of one value, as long as it comes out.
template <typename T> void AppendConverted(std::u16string& out, const std::string& cFormat, T value) {
    char small[128];
    // snprintf returns the full length without the terminator, even when the output was cut. A
    // result of 127 fits in the buffer; 128 or more is converted again into a string of n + 1
    // bytes.
    const int n = std::snprintf(small, sizeof small, cFormat.c_str(), value);
    if (n < 0)
        return;
    if (size_t(n) < sizeof small) {
        AppendASCII(out, small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), cFormat.c_str(), value);
    AppendASCII(out, big.data(), size_t(n));
}

// At most `limit` units of text, never ending between the two halves of a
// surrogate pair.
void CutUnits(std::u16string& text, int limit) {
    if (limit < 0 || text.size() <= size_t(limit))
        return;
    size_t n = size_t(limit);
    // With 'a', D83D, DE00 and a limit of 2, the last kept unit would be the high half D83D, so
    // the cut moves back to 1. Reading text[n] is within range because the text is longer than the
    // limit here.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF)
        --n;
    text.resize(n);
}

// The text of a C string for %s: UTF-8 when it is, else ISO Latin 1. A
// precision counts bytes, as in C, but never ends inside a UTF-8 character.
// Bytes past the precision are read only when the bytes before it end in
// the start of a multi-byte character, to see whether it goes on.
std::u16string CStringText(const char* p, int precision) {
    const auto* bytes = reinterpret_cast<const UInt8*>(p);
    // strnlen stops at the precision, so an array of that many bytes needs no terminator unless it
    // ends in a partial character.
    const size_t length = precision < 0 ? std::strlen(p) : strnlen(p, size_t(precision));
    size_t cut = length;
    // A length below the precision means the terminator came first, so nothing was cut and there
    // is no split character to look for.
    if (precision >= 0 && length == size_t(precision) && length > 0) {
        size_t lead = length - 1;
        // Steps back over at most three continuation bytes, since a UTF-8 character has at most
        // four bytes, to reach the one that should start the last character.
        while (lead > 0 && length - lead < 4 && (bytes[lead] & 0xC0) == 0x80)
            --lead;
        const size_t need = bytes[lead] >= 0xF0 ? 4 : bytes[lead] >= 0xE0 ? 3 : bytes[lead] >= 0xC0 ? 2 : 1;
        if (lead + need > length) {
            size_t seen = length;
            while (seen < lead + need && bytes[seen] != 0)
                ++seen;
            // The partial character is dropped only if its full form is valid. For C3 A9 with a
            // precision of 1, the cut moves to 0 and the text is empty. For a lone C3 before the
            // terminator, the cut stays at 1 and the byte is read as ISO Latin 1.
            if (seen == lead + need && IsValidUTF8(bytes + lead, need))
                cut = lead;
        }
    }
    std::u16string text;
    // The choice is made for the whole run: one invalid byte makes all of it ISO Latin 1, not just
    // that byte.
    if (!DecodeBytes(bytes, cut, kCFStringEncodingUTF8, false, text))
        DecodeBytes(bytes, cut, kCFStringEncodingISOLatin1, false, text);
    return text;
}

// Pads text (already converted) to the width given by the directive.
void AppendPadded(std::u16string& out, std::u16string text, const Directive& s, int width) {
    // The width is a minimum counted in UTF-16 units: longer text is left whole, and a surrogate
    // pair counts as two. Padding is with spaces even under the '0' flag.
    if (width > 0 && text.size() < size_t(width)) {
        std::u16string pad(size_t(width) - text.size(), u' ');
        if (s.flags.find('-') != std::string::npos)
            text += pad;
        else
            text = pad + text;
    }
    out += text;
}

std::u16string FormatChars(const std::u16string& format, va_list ap) {
    // First pass: the directives and the type of every argument.
    std::vector<Directive> directives;
    std::vector<ArgKind> kinds;
    // Records the type of argument `index`. Numbers skipped over become None until a directive
    // names them, and a later directive naming the same argument replaces its kind.
    auto need = [&](int index, ArgKind kind) {
        if (index < 0)
            return;
        if (size_t(index) >= kinds.size())
            kinds.resize(size_t(index) + 1, ArgKind::None);
        kinds[size_t(index)] = kind;
    };
    // Advanced by directives without "N$" alone. Width, precision and value draw from it in that
    // order, so "%*.*f" takes arguments 0, 1 and 2.
    int nextArg = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        Directive s;
        s.begin = i++;
        if (i < format.size() && format[i] == '%') {
            s.conv = '%';
            s.end = i + 1;
            directives.push_back(s);
            continue;
        }
        int pos = ReadPosition(format, i);
        while (i < format.size() && IsFlag(format[i]))
            s.flags += char(format[i++]);
        if (i < format.size() && format[i] == '*') {
            ++i;
            int p = ReadPosition(format, i);
            s.widthArg = p >= 0 ? p : nextArg++;
            need(s.widthArg, ArgKind::Int);
        } else if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            s.width = ReadNumber(format, i);
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') {
                ++i;
                int p = ReadPosition(format, i);
                s.precisionArg = p >= 0 ? p : nextArg++;
                need(s.precisionArg, ArgKind::Int);
            } else {
                s.precision = ReadNumber(format, i);
            }
        }
        while (i < format.size() &&
               (format[i] == 'h' || format[i] == 'l' || format[i] == 'q' || format[i] == 'L' ||
                format[i] == 'z' || format[i] == 'j' || format[i] == 't'))
            s.length += char(format[i++]);
        // The format ended inside a directive. It is not recorded, so the closing append copies it
        // as written: "50%" comes out unchanged.
        if (i >= format.size())
            break;
        s.conv = format[i];
        s.end = i + 1;
        ArgKind kind = KindFor(s);
        if (kind != ArgKind::None) {
            s.valueArg = pos >= 0 ? pos : nextArg++;
            need(s.valueArg, kind);
        }
        directives.push_back(s);
        i = s.end - 1;
    }

    // The arguments, in order; an argument no directive names is read as int.
    std::vector<Arg> args(kinds.size());
    // A local copy leaves the caller's list where it was. It is also a true va_list that ReadArg
    // can take by reference, which a parameter is not on platforms where va_list is an array type.
    va_list copy;
    va_copy(copy, ap);
    // For "%2$@ %1$d" the kinds are Int, Object, so the int is read first although it is printed
    // last.
    for (size_t k = 0; k < kinds.size(); ++k) {
        args[k].kind = kinds[k];
        ReadArg(args[k], copy);
    }
    va_end(copy);

    // Second pass: the text.
    std::u16string out;
    size_t at = 0;
    for (const Directive& s : directives) {
        out.append(format, at, s.begin - at);
        at = s.end;
        if (s.conv == '%') {
            out.push_back('%');
            continue;
        }
        int width = s.widthArg >= 0 ? int(args[size_t(s.widthArg)].i) : s.width;
        int precision = s.precisionArg >= 0 ? int(args[size_t(s.precisionArg)].i) : s.precision;
        std::string flags = s.flags;
        // As in C, a negative '*' width means left-justify: -6 becomes the flag '-' and a width of
        // 6.
        if (width < 0 && s.widthArg >= 0) {
            flags += '-';
            width = -width;
        }
        // Rebuilt without the length modifier, since the value has been widened by the time it is
        // printed: "%-8.3hd" becomes "%-8.3" here and "%-8.3lld" in its case.
        std::string cFormat = "%" + flags;
        if (width >= 0)
            cFormat += std::to_string(width);
        // A negative precision from '*' counts as none, as in C.
        if (precision >= 0)
            cFormat += "." + std::to_string(precision);
        const Arg* a = s.valueArg >= 0 ? &args[size_t(s.valueArg)] : nullptr;
        // AppendPadded looks for '-' in the directive, so it needs a copy holding the flag that a
        // negative '*' width may have added.
        Directive padDirective = s;
        padDirective.flags = flags;
        switch (s.conv) {
        case 'd':
        case 'i':
        case 'D': {
            long long v = a->i;
            // An int argument is narrowed as its length modifier says.
            if (a->kind == ArgKind::Int)
                v = s.length == "hh" ? (signed char)a->i : s.length == "h" ? (short)a->i : (int)a->i;
            AppendConverted(out, cFormat + "lld", v);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'O':
        case 'U': {
            // Without the narrowing, %x of -1 would print sixteen f's from the widened value; it
            // prints eight, and %hhx prints "ff".
            unsigned long long v = (unsigned long long)a->i;
            // Narrow types print their own width of bits.
            if (a->kind == ArgKind::Int)
                v = s.length == "hh"  ? (unsigned char)a->i
                    : s.length == "h" ? (unsigned short)a->i
                                      : (unsigned int)a->i;
            char c = s.conv == 'O' ? 'o' : s.conv == 'U' ? 'u' : char(s.conv);
            AppendConverted(out, cFormat + "ll" + c, v);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (a->kind == ArgKind::LongDouble)
                AppendConverted(out, cFormat + "L" + char(s.conv), a->ld);
            else
                AppendConverted(out, cFormat + char(s.conv), a->d);
            break;
        }
        case 'c':
            // A byte, read as ISO Latin 1.
            AppendPadded(out, std::u16string(1, char16_t((unsigned char)a->i)), padDirective, width);
            break;
        // Unlike 'c', keeps the whole UTF-16 unit.
        case 'C':
            AppendPadded(out, std::u16string(1, char16_t(a->i)), padDirective, width);
            break;
        case 's': {
            // The precision does not shorten "(null)" here or in 'S', but it does in '@', where
            // "%.3@" of null gives "(nu".
            std::u16string text =
                a->p == nullptr ? u"(null)" : CStringText(static_cast<const char*>(a->p), precision);
            AppendPadded(out, text, padDirective, width);
            break;
        }
        case 'S': {
            std::u16string text = u"(null)";
            if (a->p != nullptr) {
                const auto* u = static_cast<const char16_t*>(a->p);
                text = u;
                CutUnits(text, precision);
            }
            AppendPadded(out, text, padDirective, width);
            break;
        }
        case 'p': {
            char buf[64];
            // The clamp keeps the length between 0 and 63, whether snprintf fails or reports more
            // than the buffer holds.
            int n = std::snprintf(buf, sizeof buf, "%p", a->p);
            AppendPadded(out, std::u16string(buf, buf + std::clamp<int>(n, 0, sizeof buf - 1)), padDirective,
                         width);
            break;
        }
        case '@': {
            std::u16string text;
            if (a->p == nullptr)
                text = u"(null)";
            else if (IsType(a->p, kCFTypeIDString))
                text = StringChars(static_cast<CFStringRef>(a->p));
            else
                text = UTF8ToUTF16Lenient(DescribeUTF8(a->p));
            CutUnits(text, precision);
            AppendPadded(out, text, padDirective, width);
            break;
        }
        case 'n':
            // Writing through an argument pointer is never done: a format
            // must not be able to change memory.
            break;
        default:
            // An unknown conversion is copied as written.
            out.append(format, s.begin, s.end - s.begin);
            break;
        }
    }
    // Copies what follows the last directive, or the whole format when there is none.
    out.append(format, at, std::u16string::npos);
    return out;
}

} // namespace

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments) {
    if (format == nullptr)
        return nullptr;
    return StringFromUTF16(FormatChars(StringChars(format), arguments));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format,
                                     ...) {
    va_list ap;
    va_start(ap, format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, ap);
    va_end(ap);
    return s;
}

void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef, CFStringRef format,
                                      va_list arguments) {
    if (theString == nullptr || format == nullptr)
        return;
    // The text is complete before theString changes, so theString may itself be the format or one
    // of the arguments.
    std::u16string text = FormatChars(StringChars(format), arguments);
    CFStringAppendCharacters(theString, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size()));
}

void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format,
                          ...) {
    va_list ap;
    va_start(ap, format);
    CFStringAppendFormatAndArguments(theString, formatOptions, format, ap);
    va_end(ap);
}
