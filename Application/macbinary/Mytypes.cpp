/*
 * Converts between SafeString and strings that carry their length in the first byte, formats
 * numbers as text, and checks lengths. Each direction of the string conversion goes through one
 * helper, and the public functions differ only in the limit or result type.
 */
#include "macbinary/Mytypes.h"

#include <cstdio>
#include <cstring>

void Initmytypes() {}

namespace {

// `out` needs room for limit + 1 bytes. Nothing ends the text, and bytes after it keep their old
// values.
void ToLengthByte(const SafeString& s, unsigned char* out, SInt32 limit) {
    SInt32 n = s.length < limit ? s.length : limit;
    // A negative length would turn into a huge size_t in the copy below.
    if (n < 0)
        n = 0;
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, s.Chars(), static_cast<size_t>(n));
}

void FromLengthByte(const unsigned char* in, SafeString& s) {
    s.Assign(in + 1, in[0]);
}

} // namespace

void Stringtostr31(const SafeString& s, Str31 out) {
    ToLengthByte(s, out, 31);
}
void Stringtostr63(const SafeString& s, Str63 out) {
    ToLengthByte(s, out, 63);
}
void Stringtostr255(const SafeString& s, Str255 out) {
    ToLengthByte(s, out, 255);
}

String31 Str31tostring(const Str31 s) {
    String31 r;
    FromLengthByte(s, r);
    return r;
}

String63 Str63tostring(const Str63 s) {
    String63 r;
    FromLengthByte(s, r);
    return r;
}

String255 Str255tostring(const Str255 s) {
    String255 r;
    FromLengthByte(s, r);
    return r;
}

String31 Numtostr(SInt64 n) {
    // The lowest value has no positive counterpart to negate into.
    if (n == INT64_MIN)
        return String31("-9223372036854775808");
    bool negative = n < 0;
    UInt64 v = negative ? UInt64(-n) : UInt64(n);
    // Digits come out lowest first, so the buffer fills from its end. The longest result is 19
    // digits and a sign, 20 bytes. For -120 the loop stores 0, 2, 1, and the sign goes in front.
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        digits[--i] = '-';
    return String31(std::string_view(digits + i, sizeof digits - size_t(i)));
}

void Setbooleanuint32(UInt32& variable, Boolean value) {
    variable = value ? 1 : 0;
}
Boolean Uint32toboolean(UInt32 value) {
    return value != 0;
}
UInt32 Booleantouint32(Boolean value) {
    return value ? 1 : 0;
}
UInt32 Safecaststouint32(SInt32 value) {
    return static_cast<UInt32>(value);
}
SInt32 Safecastutosints2(UInt32 value) {
    return static_cast<SInt32>(value);
}

unsigned char* Ptrtosafestringchars(SafeString& s) {
    return s.Chars();
}
const unsigned char* Ptrtosafestringchars(const SafeString& s) {
    return s.Chars();
}

// Only the length changes: growing a string exposes whatever bytes its buffer already holds.
void Safesetlength(SafeString& s, SInt32 length) {
    s.length = length > SInt32(s.capacity) ? SInt32(s.capacity) : length;
}

Boolean Validstringlength(SInt64 n) {
    return n >= 0 && n <= kMaxValidStringLength;
}

// The capacity range is tested before the cast to SInt32, so the cast cannot give a negative
// number.
Boolean Validstring(const SafeString& s) {
    if (s.capacity >= 1 && s.capacity <= UInt32(kMaxValidStringLength) && s.length >= 0 &&
        s.length <= SInt32(s.capacity))
        return true;
    std::printf("Invalid string %d %u %d\n", s.length, s.capacity, kMaxValidStringLength);
    std::fflush(stdout);
    return false;
}
