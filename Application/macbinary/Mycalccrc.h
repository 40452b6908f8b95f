// CRC-16 of MacBinary II headers (the XMODEM variant: polynomial 0x1021, no
// reflection, no final XOR) and a case-folding string hash built on it.
#pragma once

#include "CarbonCore/CarbonBase.h"

extern const UInt16 Gcrctable[256];

void Initmycalccrc();

// One step: crc = (crc << 8) ^ table[(crc >> 8) ^ byte], kept to 16 bits.
void Calcmbcrc(UInt16& crc, UInt8 byte);
// One step per byte, continuing from the value `crc` holds.
void Calcmbcrcblock(const void* bytes, UInt32 count, UInt16& crc);
// The CRC from 0 of the bytes; without `caseSensitive`, the letters a to z
// count as A to Z, so that names differing only in ASCII case hash alike.
void Calchashcrc(const void* bytes, UInt32 count, Boolean caseSensitive, UInt16& crc);
