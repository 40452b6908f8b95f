// Big-endian (network order) integers at any byte offset of a block, and the
// conversion of whole records between host and big-endian order, field by
// field, as a template string describes them:
//   '1' one byte, left alone      '2' '4' '8' an integer of that many bytes
//   's' n ';' a block of n bytes (n decimal, may be empty), left alone
//   ' ' nothing (a separator for readability)
// Any other character is a template error: reported and skipped.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string_view>

void Initmybyteorder();

UInt16 Getnetworkuint16(const void* block, UInt32 offset);
SInt16 Getnetworksint16(const void* block, UInt32 offset);
UInt32 Getnetworkuint32(const void* block, UInt32 offset);
SInt32 Getnetworksint32(const void* block, UInt32 offset);
UInt64 Getnetworkuint64(const void* block, UInt32 offset);
SInt64 Getnetworksint64(const void* block, UInt32 offset);

void Setnetworkuint16(void* block, UInt32 offset, UInt16 value);
void Setnetworksint16(void* block, UInt32 offset, SInt16 value);
void Setnetworkuint32(void* block, UInt32 offset, UInt32 value);
void Setnetworksint32(void* block, UInt32 offset, SInt32 value);
void Setnetworkuint64(void* block, UInt32 offset, UInt64 value);
void Setnetworksint64(void* block, UInt32 offset, SInt64 value);

// Converts the record in place; the same call goes either way. On a
// big-endian host the record is already in network order and is left alone.
// A template that does not match the record writes an assertion line; the
// fields before the problem are converted.
void Converttofromnetworkbyteorder(void* record, UInt32 length, std::string_view templ);
