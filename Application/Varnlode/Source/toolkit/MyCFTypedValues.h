// How the typed CF containers (MyCFMutableDictionary, MyCFMutableArray) keep
// their values, and how they read them back. A reader answers its family's
// absent result (false, 0, 0.0, an empty string) for nil or for a value of
// another CF type, never a value read out of an object of the wrong kind.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "macbinary/SafeString.h"

namespace typedcf {

// New values, owned by the caller; nil when none can be made.
CFTypeRef CreateBoolean(Boolean value);
CFTypeRef CreateUInt32(UInt32 value); // a 64-bit number, zero-extended
CFTypeRef CreateSInt64(SInt64 value);
CFTypeRef CreateFloat64(double value);
CFTypeRef CreateOSType(OSType value); // its four characters; 0 as ""
CFTypeRef CreateString(const SafeString& value);

Boolean ReadBoolean(CFTypeRef value);
UInt32 ReadUInt32(CFTypeRef value); // clamped to 0..4294967295
SInt64 ReadSInt64(CFTypeRef value);
double ReadFloat64(CFTypeRef value);
OSType ReadOSType(CFTypeRef value);
// UTF-8 cut between whole characters at the string's capacity.
void ReadString(CFTypeRef value, SafeString& s);

} // namespace typedcf
