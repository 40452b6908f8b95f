/*
 * Reads and writes big-endian integers of two, four or eight bytes at any byte offset, and turns
 * whole records between host and network order in place. The Get and Set calls are casts around
 * GetBE and SetBE, which go byte by byte, so neither alignment nor host order matters; they know
 * no block size, so the caller must keep offset plus width inside the block. The record conversion
 * has a length and checks each swap against it.
 */
#include "macbinary/MyByteOrder.h"

#include "macbinary/Myassertions.h"
#include "macbinary/Mytypes.h"

#include <algorithm>
#include <bit>

void Initmybyteorder() {
    Initmytypes();
}

namespace {

// Each step moves the value up one byte and adds the next: 12 34 gives 0x12, then 0x1234.
UInt64 GetBE(const void* block, UInt32 offset, int width) {
    const auto* p = static_cast<const UInt8*>(block) + offset;
    UInt64 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte back, taking the low byte each time: 0x1234 puts 34 at the end, then 12
// before it.
void SetBE(void* block, UInt32 offset, int width, UInt64 value) {
    auto* p = static_cast<UInt8*>(block) + offset;
    for (int i = width - 1; i >= 0; --i) {
        p[i] = UInt8(value);
        value >>= 8;
    }
}

constexpr std::string_view kPlace = "MyByteOrder";

} // namespace

UInt16 Getnetworkuint16(const void* block, UInt32 offset) {
    return UInt16(GetBE(block, offset, 2));
}
SInt16 Getnetworksint16(const void* block, UInt32 offset) {
    // Narrowing keeps the bit pattern: FF FE is read as 65534 and becomes -2.
    return SInt16(GetBE(block, offset, 2));
}
UInt32 Getnetworkuint32(const void* block, UInt32 offset) {
    return UInt32(GetBE(block, offset, 4));
}
SInt32 Getnetworksint32(const void* block, UInt32 offset) {
    return SInt32(GetBE(block, offset, 4));
}
UInt64 Getnetworkuint64(const void* block, UInt32 offset) {
    return GetBE(block, offset, 8);
}
SInt64 Getnetworksint64(const void* block, UInt32 offset) {
    return SInt64(GetBE(block, offset, 8));
}

void Setnetworkuint16(void* block, UInt32 offset, UInt16 value) {
    SetBE(block, offset, 2, value);
}
void Setnetworksint16(void* block, UInt32 offset, SInt16 value) {
    SetBE(block, offset, 2, UInt16(value));
}
void Setnetworkuint32(void* block, UInt32 offset, UInt32 value) {
    SetBE(block, offset, 4, value);
}
void Setnetworksint32(void* block, UInt32 offset, SInt32 value) {
    SetBE(block, offset, 4, UInt32(value));
}
void Setnetworkuint64(void* block, UInt32 offset, UInt64 value) {
    SetBE(block, offset, 8, value);
}
void Setnetworksint64(void* block, UInt32 offset, SInt64 value) {
    SetBE(block, offset, 8, UInt64(value));
}

// Template "2 s3; 1" fits a record of 6 bytes: two are swapped, three skipped and one passed over.
// Running the same template again restores the record, as a reversal undoes itself.
void Converttofromnetworkbyteorder(void* record, UInt32 length, std::string_view templ) {
    if constexpr (std::endian::native == std::endian::big)
        return;
    auto* bytes = static_cast<UInt8*>(record);
    UInt64 o = 0;
    size_t p = 0;
    bool stopped = false;
    while (p < templ.size() && !stopped) {
        if (o > length) {
            Assertcode(false, kPlace, __LINE__);
            break;
        }
        char c = templ[p++];
        switch (c) {
        case '1':
            o += 1;
            break;
        case '2':
        case '4':
        case '8': {
            UInt32 width = UInt32(c - '0');
            // A field that does not fit is left untouched. The break leaves only the switch, so
            // `stopped` ends the loop. With "2 2 4" a record of 4 bytes ends here with no
            // assertion, while one of 5 fails the final check, as 4 is not 5.
            if (o + width > length) {
                stopped = true;
                break;
            }
            // Reversing the bytes turns the host's little-endian value into
            // its big-endian form, and back.
            std::reverse(bytes + o, bytes + o + width);
            o += width;
            break;
        }
        case ' ':
            break;
        case 's': {
            UInt64 n = 0;
            while (p < templ.size() && templ[p] >= '0' && templ[p] <= '9') {
                // The cap is applied after each digit, so a long run of digits cannot overflow n.
                n = n * 10 + UInt64(templ[p] - '0');
                ++p;
                if (n > 0xFFFFFFFFull)
                    n = 0x100000000ull; // beyond any record: stops at the next element
            }
            if (p < templ.size() && templ[p] == ';')
                ++p;
            else
                Assertcode(false, kPlace, __LINE__);
            o += n;
            break;
        }
        default:
            Assertcode(false, kPlace, __LINE__);
            break;
        }
    }
    if (o != length)
        Assertcode(false, kPlace, __LINE__);
}
