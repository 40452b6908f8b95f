// Private to the HIToolbox library: flavored data shared by scraps, drags and
// pasteboards, and the text forms they translate between.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>
#include <vector>

struct ScrapFlavor {
    OSType type = 0;
    UInt32 flags = 0;
    std::vector<unsigned char> bytes;
};

// UTF-16 in the machine's byte order, without a byte-order mark (an odd last
// byte is dropped on the way back).
std::vector<unsigned char> UnicodeBytes(const std::u16string& text);
std::u16string UnicodeFromBytes(const std::vector<unsigned char>& bytes);
// The system encoding, '?' for what it cannot hold; bytes that do not decode
// give an empty text.
std::vector<unsigned char> SystemTextBytes(const std::u16string& text);
std::u16string SystemTextFromBytes(const std::vector<unsigned char>& bytes);
