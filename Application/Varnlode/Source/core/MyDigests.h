// MD5 digests (for HTTP Digest authentication), Base64 of short byte strings
// (request signatures), and the text of a date and time in the user's
// locale.
//
// MD5 comes from OpenSSL's libcrypto; a configuration that refuses MD5 (a
// FIPS setting) makes MD5Begin fail with kMD5UnavailableErr rather than give
// a wrong digest. Base64 uses the standard alphabet without line breaks, on
// fixed-capacity strings whose characters are taken as bytes; the encoder
// cuts its output at the destination's capacity (no padding then), the
// decoder refuses the whole text on the first bad group.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDateFormatter.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    kMD5UnavailableErr = -4, // unimpErr: libcrypto offers no MD5 here
};

struct MD5State;
using MD5Context = MD5State*;

inline constexpr size_t kMD5DigestSize = 16;

// Allocates and starts a context; the variable is nil on failure.
OSStatus MD5Begin(MD5Context& context);
void MD5Add(MD5Context context, const void* bytes, size_t length);
// The digest into the 16-byte buffer; the context is disposed and the
// variable set to nil.
void MD5End(MD5Context& context, UInt8* digest);
// Begin, add, end; the buffer is left untouched when no context can be made.
OSStatus MD5OfBytes(const void* bytes, size_t length, UInt8* digest);

void Base64Encode(const SafeString& source, SafeString& destination);
// True and the bytes; false and an empty destination when the text is not
// Base64. Characters after the last group of four are ignored. Padding may
// only end the text: "=" in a group's third place needs "=" in its fourth,
// and no group may follow a padded one.
Boolean Base64Decode(const SafeString& source, SafeString& destination);

// The time in the current locale's styles; never nil (an empty text and one
// failure line when it cannot be made). The caller releases it.
CFStringRef CopyDateString(CFAbsoluteTime at, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
String255 GetDateString(CFAbsoluteTime at, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
