// Coercions between the descriptor types the program reads and writes:
// numbers, Booleans, four-character codes, the three text types, lists and
// records, and (in AEFileCoercion.cpp) file references.
#include "AppleEvents/AEInternal.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using namespace aeinternal;

namespace {

// Turns the bytes of one descriptor into the bytes of another type. AECoerceDesc settles copies,
// lists and records itself, offers other values to CoerceFileDesc, and falls back on CoercePlain
// when that returns false. Plain values pass through a common form: UTF-8 for text, or a Number,
// which holds an exact 64-bit integer or a double as isInteger tells. Failed plain conversions
// travel up as empty optionals, which AECoerceDesc turns into errAECoercionFail. AECoercePtr wraps
// raw bytes in a temporary descriptor and takes the same path.
struct Number {
    bool isInteger = true;
    SInt64 integer = 0;
    double real = 0;
};

bool IsTextType(DescType t) {
    return t == typeChar || t == typeUTF8Text || t == typeUnicodeText;
}

bool IsNumberType(DescType t) {
    switch (t) {
    case typeSInt16:
    case typeSInt32:
    case typeUInt32:
    case typeSInt64:
    case typeIEEE32BitFloatingPoint:
    case typeIEEE64BitFloatingPoint:
        return true;
    default:
        return false;
    }
}

bool IsCodeType(DescType t) {
    return t == typeEnumerated || t == typeType || t == typeKeyword;
}

// The size must match exactly: two bytes offered for a four-byte integer are refused, not widened.
// memcpy is used because `p` need not be aligned for T.
template <typename T> bool Read(const UInt8* p, size_t n, T& value) {
    if (n != sizeof(T))
        return false;
    std::memcpy(&value, p, sizeof(T));
    return true;
}

// --- text ------------------------------------------------------------------

// Converts between UTF-16 and Mac Roman; nothing when a character has no
// counterpart.
std::optional<std::u16string> MacRomanToUTF16(const UInt8* p, size_t n) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("macintosh", &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Three bytes get room for seven units. Mac Roman needs one unit a byte, so the terminator
    // fits too, and the resize below cuts off the rest.
    std::u16string out(n * 2 + 1, u'\0');
    int32_t len = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                reinterpret_cast<const char*>(p), int32_t(n), &status);
    ucnv_close(conv);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(size_t(len));
    return out;
}

std::optional<std::string> UTF16ToMacRoman(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("macintosh", &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU would by default put a substitute for a character that Mac Roman lacks. Stopping makes
    // that an error, so the coercion fails instead of altering the text.
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::string out(text.size() * 2 + 1, '\0');
    int32_t len = ucnv_fromUChars(conv, out.data(), int32_t(out.size()),
                                  reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    ucnv_close(conv);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(size_t(len));
    return out;
}

std::optional<std::u16string> UTF8ToUTF16(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    // Measures first: with no buffer, ICU stores the needed length in `len` and reports an
    // overflow, which is the expected outcome here. Malformed UTF-8 gives another error and ends
    // the conversion.
    u_strFromUTF8(nullptr, 0, &len, text.data(), int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    // ICU functions return at once when they are handed a failed status, so the overflow must be
    // cleared before the second call.
    status = U_ZERO_ERROR;
    // There is no room for ICU's terminator, which it reports as a warning that U_FAILURE doesn't
    // count. Empty text has length 0 and yields an empty string.
    std::u16string out(size_t(len), u'\0');
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), len, &len, text.data(), int32_t(text.size()),
                  &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return out;
}

std::optional<std::string> UTF16ToUTF8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    // Measures, then converts, as UTF8ToUTF16 does. An unpaired surrogate has no UTF-8 form and
    // makes the result empty.
    u_strToUTF8(nullptr, 0, &len, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    status = U_ZERO_ERROR;
    std::string out(size_t(len), '\0');
    u_strToUTF8(out.data(), len, &len, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return out;
}

// The text of a text descriptor as UTF-8.
std::optional<std::string> DecodeText(DescType type, const UInt8* p, size_t n) {
    switch (type) {
    case typeUTF8Text:
        return std::string(reinterpret_cast<const char*>(p), n);
    case typeChar: {
        auto wide = MacRomanToUTF16(p, n);
        if (!wide)
            return std::nullopt;
        return UTF16ToUTF8(*wide);
    }
    case typeUnicodeText: {
        // UTF-16 units take two bytes each, so an odd length can't be whole text.
        if (n % 2 != 0)
            return std::nullopt;
        std::u16string wide(n / 2, u'\0');
        // Empty data may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0)
            std::memcpy(wide.data(), p, n);
        return UTF16ToUTF8(wide);
    }
    default:
        return std::nullopt;
    }
}

// UTF-8 text as the bytes of a text descriptor of `type`.
std::optional<std::string> EncodeText(DescType type, const std::string& utf8) {
    // Even typeUTF8Text goes through this conversion: its result is thrown away, but it proves
    // that the bytes returned below are well-formed UTF-8.
    auto wide = UTF8ToUTF16(utf8);
    if (!wide)
        return std::nullopt;
    switch (type) {
    case typeUTF8Text:
        return utf8;
    case typeChar:
        return UTF16ToMacRoman(*wide);
    case typeUnicodeText:
        // The units go out in the machine's own byte order, with no byte order mark, which is also
        // how DecodeText reads them.
        return std::string(reinterpret_cast<const char*>(wide->data()), wide->size() * 2);
    default:
        return std::nullopt;
    }
}

// For " 42 " b is 1 and e is 2, so two characters are kept. Blank text gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// `b` must be in lower case, as only the letters of `a` are folded. Folding covers ASCII alone and
// doesn't depend on the locale.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// --- numbers ---------------------------------------------------------------

std::optional<Number> ParseNumber(const std::string& raw) {
    std::string text = Trim(raw);
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus sign but no plus sign.
    if (*first == '+')
        ++first;
    Number n;
    // The integer form is tried first so that large values keep all their digits. The whole text
    // must be used up: "12.5" stops at the point and is read as a real below, while "12abc" fails
    // both ways. An integer too large for 64 bits also ends up as a real.
    auto [p, ec] = std::from_chars(first, last, n.integer);
    if (ec == std::errc() && p == last)
        return n;
    n.isInteger = false;
    auto [q, ec2] = std::from_chars(first, last, n.real);
    // from_chars accepts "inf" and "nan", so finiteness is tested separately.
    if (ec2 == std::errc() && q == last && std::isfinite(n.real))
        return n;
    return std::nullopt;
}

// Each T used here fits in SInt64, so the value is kept exactly.
template <class T> std::optional<Number> ReadInteger(const UInt8* p, size_t n) {
    T v;
    if (!Read(p, n, v))
        return std::nullopt;
    Number num;
    num.integer = v;
    return num;
}

// Infinities and NaN stop here. IntegerIn relies on that, since a NaN would pass both of its range
// comparisons.
template <class T> std::optional<Number> ReadReal(const UInt8* p, size_t n) {
    T v;
    if (!Read(p, n, v) || !std::isfinite(v))
        return std::nullopt;
    Number num;
    num.isInteger = false;
    num.real = v;
    return num;
}

std::optional<Number> ReadNumber(DescType type, const UInt8* p, size_t n) {
    Number num;
    switch (type) {
    case typeSInt16:
        return ReadInteger<SInt16>(p, n);
    case typeSInt32:
        return ReadInteger<SInt32>(p, n);
    case typeUInt32:
        return ReadInteger<UInt32>(p, n);
    case typeSInt64:
        return ReadInteger<SInt64>(p, n);
    case typeIEEE32BitFloatingPoint:
        return ReadReal<float>(p, n);
    case typeIEEE64BitFloatingPoint:
        return ReadReal<double>(p, n);
    case typeBoolean:
        if (n != 1)
            return std::nullopt;
        // A byte other than zero counts as 1, whatever its value.
        num.integer = p[0] != 0;
        return num;
    // The type itself carries the value for typeTrue and typeFalse, so the data isn't looked at.
    case typeTrue:
        num.integer = 1;
        return num;
    case typeFalse:
        num.integer = 0;
        return num;
    default:
        if (IsTextType(type)) {
            auto text = DecodeText(type, p, n);
            if (!text)
                return std::nullopt;
            return ParseNumber(*text);
        }
        return std::nullopt;
    }
}

// The integer a number stands for, when it has one within [lo, hi]; reals
// are rounded to the nearest integer.
std::optional<SInt64> IntegerIn(const Number& n, long double lo, long double hi) {
    if (n.isInteger) {
        if (static_cast<long double>(n.integer) < lo || static_cast<long double>(n.integer) > hi)
            return std::nullopt;
        return n.integer;
    }
    // Halves round away from zero, and the range is tested after rounding. For SInt16, 32767.4
    // becomes 32767 and fits, while 32767.5 becomes 32768 and is refused.
    long double r = std::round(static_cast<long double>(n.real));
    if (r < lo || r > hi)
        return std::nullopt;
    return static_cast<SInt64>(r);
}

template <typename T> std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The bytes of a `T` holding the number, when it has an integer within [lo, hi].
template <class T> std::optional<std::string> WriteInteger(const Number& n, long double lo, long double hi) {
    auto v = IntegerIn(n, lo, hi);
    if (!v)
        return std::nullopt;
    return Bytes(T(*v));
}

std::optional<std::string> WriteNumber(const Number& n, DescType type) {
    switch (type) {
    case typeSInt16:
        return WriteInteger<SInt16>(n, std::numeric_limits<SInt16>::min(),
                                    std::numeric_limits<SInt16>::max());
    case typeSInt32:
        return WriteInteger<SInt32>(n, std::numeric_limits<SInt32>::min(),
                                    std::numeric_limits<SInt32>::max());
    case typeUInt32:
        return WriteInteger<UInt32>(n, 0, std::numeric_limits<UInt32>::max());
    case typeSInt64:
        return WriteInteger<SInt64>(n, -9223372036854775808.0L, 9223372036854775807.0L);
    case typeIEEE32BitFloatingPoint: {
        double d = n.isInteger ? double(n.integer) : n.real;
        // Tested before the cast, because converting a double beyond float's range is undefined.
        // Loss of precision is accepted.
        if (std::fabs(d) > std::numeric_limits<float>::max())
            return std::nullopt;
        return Bytes(float(d));
    }
    case typeIEEE64BitFloatingPoint:
        return Bytes(n.isInteger ? double(n.integer) : n.real);
    case typeBoolean: {
        auto v = IntegerIn(n, 0, 1);
        // IntegerIn rounds, so 0.7 would pass as 1. The second test lets through only reals that
        // are exactly 0 or 1.
        if (!v || (!n.isInteger && n.real != 0 && n.real != 1))
            return std::nullopt;
        return Bytes(UInt8(*v));
    }
    default:
        if (IsTextType(type)) {
            // The longest 64-bit integer takes 20 characters and the shortest exact form of a
            // double at most 24. A real 2.0 is written as "2", so reading that text back gives an
            // integer.
            char buf[64];
            auto [p, ec] = n.isInteger ? std::to_chars(buf, buf + sizeof buf, n.integer)
                                       : std::to_chars(buf, buf + sizeof buf, n.real);
            if (ec != std::errc())
                return std::nullopt;
            return EncodeText(type, std::string(buf, p));
        }
        return std::nullopt;
    }
}

// --- plain values ----------------------------------------------------------

std::optional<std::string> CoercePlain(DescType from, const UInt8* p, size_t n, DescType to) {
    // Booleans: from numbers 0 and 1, from 'true'/'fals' codes and texts.
    if (to == typeBoolean) {
        // Codes are not numeric further down, so a code other than these two has no Boolean value
        // and fails here.
        if (IsCodeType(from) && n == 4) {
            DescType code;
            std::memcpy(&code, p, 4);
            if (code == typeTrue || code == typeFalse)
                return Bytes(UInt8(code == typeTrue));
            return std::nullopt;
        }
        // Text that is neither word goes on to the numeric branch at the end, where "1" becomes
        // true and "yes" fails to parse.
        if (IsTextType(from)) {
            auto text = DecodeText(from, p, n);
            if (!text)
                return std::nullopt;
            std::string t = Trim(*text);
            if (EqualsIgnoringCase(t, "true"))
                return Bytes(UInt8(1));
            if (EqualsIgnoringCase(t, "false"))
                return Bytes(UInt8(0));
        }
    }
    // Must come before the numeric branch, which accepts typeBoolean too and would write "1" where
    // "true" is wanted.
    if (from == typeBoolean && IsTextType(to)) {
        if (n != 1)
            return std::nullopt;
        return EncodeText(to, p[0] ? "true" : "false");
    }
    if (from == typeBoolean && IsCodeType(to)) {
        if (n != 1)
            return std::nullopt;
        return Bytes(DescType(p[0] ? typeTrue : typeFalse));
    }
    // Code types differ only in their tag, so the four bytes are passed on unchanged.
    if (IsCodeType(from) && IsCodeType(to)) {
        if (n != 4)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p), 4);
    }
    // Text counts as numeric on both sides below. Without this earlier branch "007" would come out
    // as "7" and "hello" would fail.
    if (IsTextType(from) && IsTextType(to)) {
        auto text = DecodeText(from, p, n);
        if (!text)
            return std::nullopt;
        return EncodeText(to, *text);
    }
    // typeTrue and typeFalse are accepted as sources but not as targets.
    bool fromNumeric = IsNumberType(from) || from == typeBoolean || from == typeTrue || from == typeFalse ||
                       IsTextType(from);
    bool toNumeric = IsNumberType(to) || to == typeBoolean || IsTextType(to);
    if (fromNumeric && toNumeric) {
        auto num = ReadNumber(from, p, n);
        if (!num)
            return std::nullopt;
        return WriteNumber(*num, to);
    }
    return std::nullopt;
}

} // namespace

// Builds the answer in `out` and writes `result` at the end, so a failure leaves a null
// descriptor, not a half-made one. What `result` held before is overwritten without being disposed
// of. The caller owns the new descriptor.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result) {
    if (!desc || !result)
        return paramErr;
    AEDesc out{typeNull, nullptr};
    OSErr err = noErr;
    const AEKind kind = desc->dataHandle ? desc->dataHandle->kind : AEKind::Plain;

    // Tested first, so a list asked for as typeAEList is copied and not wrapped in a second list.
    if (toType == typeWildCard || toType == desc->descriptorType) {
        err = DuplicateDesc(*desc, &out);
    } else if (toType == typeAEList) {
        // A single value coerces to a list of one item; null to an empty list.
        err = AECreateList(nullptr, 0, false, &out);
        // Index 0 appends to the list.
        if (err == noErr && desc->descriptorType != typeNull)
            err = AEPutDesc(&out, 0, desc);
    } else if (kind == AEKind::List) {
        // A list of one item stands for that item. The call recurses, so a list holding a list
        // holding 5 still coerces to an integer, while an empty or longer list fails.
        if (desc->dataHandle->items.size() != 1)
            err = errAECoercionFail;
        else
            err = AECoerceDesc(&desc->dataHandle->items[0].desc, toType, &out);
    } else if (kind == AEKind::Record || kind == AEKind::Event) {
        // A record may take any record type ('reco', an object specifier...),
        // keeping its fields.
        if (kind == AEKind::Event || IsNumberType(toType) || IsTextType(toType) || IsCodeType(toType) ||
            toType == typeBoolean || toType == typeNull || toType == typeAppleEvent)
            err = errAECoercionFail;
        else if ((err = DuplicateDesc(*desc, &out)) == noErr)
            out.descriptorType = toType;
    } else {
        size_t size = 0;
        const UInt8* bytes = PlainBytes(*desc, size);
        if (!CoerceFileDesc(desc->descriptorType, bytes, size, toType, &out, &err)) {
            auto coerced = CoercePlain(desc->descriptorType, bytes, size, toType);
            // An empty optional means failure, but an empty string is a valid result: empty text
            // coerces to text of zero length.
            err = coerced ? MakePlainDesc(toType, coerced->data(), coerced->size(), &out)
                          : OSErr(errAECoercionFail);
        }
    }
    if (err != noErr) {
        // `out` may already hold something, such as a list whose item could not be added.
        AEDisposeDesc(&out);
        AEInitializeDesc(result);
        return err;
    }
    *result = out;
    return noErr;
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result) {
    if (!result)
        return paramErr;
    // Done before the source is created, so that `result` is null if creation fails.
    AEInitializeDesc(result);
    AEDesc source;
    OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &source);
    if (err != noErr)
        return err;
    err = AECoerceDesc(&source, toType, result);
    // The temporary source is released whether or not the coercion worked.
    AEDisposeDesc(&source);
    return err;
}
