// Shift_JIS, EUC-JP and Windows Japanese, converted by tables of their own
// rather than by ICU's converters of those names.
//
// ICU's Shift_JIS and EUC-JP are IBM's tables: six characters of JIS X 0208
// come out as their full-width look-alikes (WAVE DASH U+301C as U+FF5E,
// DOUBLE VERTICAL LINE, MINUS SIGN, CENT, POUND and NOT SIGN likewise), so a
// name holding one of them does not survive a round trip, and the control
// bytes 0x1A, 0x1C and 0x7F trade places. Here Shift_JIS and EUC-JP are JIS
// X 0208 (and JIS X 0212 in EUC-JP's three-byte form) with the standard's
// own mapping, and only that: the vendor rows (NEC's row 13, IBM's
// extensions) belong to Windows Japanese, which keeps Microsoft's table with
// its control bytes in place and its single bytes 0x80, 0xA0 and 0xFD to 0xFF.
// The tables are made once, on first use, from ICU's JIS X 0208, JIS X 0212
// and Windows Japanese data.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <cstddef>

class JapaneseCodec {
public:
    enum class Read {
        kChar,       // one character: `used` bytes gave `unit`
        kIncomplete, // the bytes end inside a character that may still come
        kMalformed,  // the bytes are no character of the encoding
        kUnmapped,   // a well-formed sequence the encoding leaves unassigned
    };
    static constexpr size_t kMaxCharSize = 3;

    virtual ~JapaneseCodec() = default;
    // Reads one character from the front of [bytes, bytes + count), count > 0.
    virtual Read DecodeOne(const UInt8* bytes, size_t count, size_t& used, char16_t& unit) const = 0;
    // Writes the bytes of one code point (at most kMaxCharSize) and gives
    // their count; 0 when the encoding does not hold the character.
    virtual size_t EncodeOne(UInt32 codePoint, UInt8* out) const = 0;
};

// The codec of a CF string encoding (Shift_JIS and Mac Japanese, EUC-JP,
// Windows Japanese); nullptr for the encodings converted otherwise, and when
// the tables cannot be made.
const JapaneseCodec* FindJapaneseCodec(UInt32 encoding);
