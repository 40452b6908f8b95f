// Universally unique identifiers (random, version 4).
#pragma once

#include "CoreFoundation/CFBase.h"

struct CFUUIDObject;
using CFUUIDRef = const CFUUIDObject*;

struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9, byte10, byte11, byte12,
        byte13, byte14, byte15;
};

CFTypeID CFUUIDGetTypeID();
// A new random identifier; NULL when the system has no randomness to give.
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
// "68753A44-4D6F-1226-9C60-0050E4C00067": upper-case hexadecimal.
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
// Reads that form (either case); NULL when the text is not one.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
