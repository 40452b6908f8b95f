#pragma once
// Big-endian fields in stored formats (resource forks, AppleDouble sidecars,
// Finder information): the byte order they keep whatever the host's.

#include "CarbonCore/CarbonBase.h"

inline UInt16 GetBE16(const UInt8* p) {
    return UInt16((p[0] << 8) | p[1]);
}
inline UInt32 GetBE32(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}
inline void PutBE16(UInt8* p, UInt16 v) {
    p[0] = UInt8(v >> 8);
    p[1] = UInt8(v);
}
inline void PutBE32(UInt8* p, UInt32 v) {
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}
