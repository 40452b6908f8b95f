// The one table of the text encodings the program converts, keyed by their
// CF string-encoding numbers: Core Foundation's strings and the Text Encoding
// Converter both look encodings up here, so an encoding is known to both or
// to neither.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <span>

struct UConverter;

struct TextEncodingTableEntry {
    UInt32 encoding;
    // The ICU converter; nullptr for the encodings Core Foundation converts
    // itself (the Unicode forms, ASCII, ISO Latin 1, the escaped ASCII form).
    const char* icuName;
    const char* ianaName;
};

// Every row. The first IANA name of an encoding is the one reported for it;
// further rows of the same encoding add names that are understood when read.
std::span<const TextEncodingTableEntry> TextEncodingTable();
// The first row of the encoding; nullptr when it is not in the table.
const TextEncodingTableEntry* FindTextEncodingEntry(UInt32 encoding);
// The name an ICU converter of the encoding opens with: the ICU name, else
// the IANA name (ICU knows the Unicode forms, ASCII and ISO Latin 1 by it);
// nullptr when the encoding is not in the table.
const char* TextEncodingConverterName(UInt32 encoding);
// An ICU converter by name that stops at the first byte or character it
// cannot map, and never drops a character in silence: ICU's own stop
// callback passes over unmapped default-ignorable characters (U+200B, U+FEFF,
// U+00AD where the encoding lacks it), which would change a name on its way
// out. nullptr when ICU has no converter of that name.
UConverter* OpenStrictConverter(const char* name);
