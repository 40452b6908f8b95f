// IPv4 addresses and their dotted decimal text. An address is 32 bits with
// the first part of the text in its most significant byte, as on the wire.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

// True, with the address, when the whole text is an address: four parts of
// one to three digits each, each at most 255, the dots between them optional
// (so twelve digits in a row are an address too); else false and 0.
Boolean ParseIPv4Address(const SafeString& text, UInt32& address);
String255 IPv4ToString(UInt32 address);
