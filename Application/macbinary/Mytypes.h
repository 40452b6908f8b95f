// Conversions between the fixed-capacity string and the length-byte strings,
// number text, boolean and integer casts, and validity checks of strings.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

// The largest capacity a valid string may have: twice that of the URL and
// path strings.
inline constexpr SInt32 kMaxValidStringLength = 5004;

void Initmytypes();

// The first 31 / 63 / 255 bytes of `s` as a length-byte string.
void Stringtostr31(const SafeString& s, Str31 out);
void Stringtostr63(const SafeString& s, Str63 out);
void Stringtostr255(const SafeString& s, Str255 out);

// A length-byte string as a fixed-capacity string; a length byte beyond the
// capacity is cut to it.
String31 Str31tostring(const Str31 s);
String63 Str63tostring(const Str63 s);
String255 Str255tostring(const Str255 s);

// Decimal text: "-" for negative values, no leading zeros, "0" for zero.
String31 Numtostr(SInt64 n);

// Fills a range record (location, then length).
template <class Range> void Cfsetrange(Range& range, SInt32 location, SInt32 length) {
    range.location = location;
    range.length = length;
}

void Setbooleanuint32(UInt32& variable, Boolean value);
Boolean Uint32toboolean(UInt32 value);
UInt32 Booleantouint32(Boolean value);
UInt32 Safecaststouint32(SInt32 value);
SInt32 Safecastutosints2(UInt32 value);

unsigned char* Ptrtosafestringchars(SafeString& s);
const unsigned char* Ptrtosafestringchars(const SafeString& s);
// Sets the length, cut to the capacity.
void Safesetlength(SafeString& s, SInt32 length);

Boolean Validstringlength(SInt64 n);
// True when 1 <= capacity <= 5004 and 0 <= length <= capacity; otherwise
// writes "Invalid string <length> <capacity> 5004" and answers false.
Boolean Validstring(const SafeString& s);
