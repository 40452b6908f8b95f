// Charset names and the charset of a downloaded page.
//
// A charset name maps to a text encoding (a CF string-encoding number) and an
// is-text flag through keyed string table 20004: the key is the name
// normalised (ASCII letters lowered, everything but a-z and 0-9 dropped), the
// value "<number>:T" for text or "<number>:B" for content to transfer as
// binary. Names "cfset<digits>" and "cfseb<digits>" without a row name the
// encoding number directly.
//
// A page's charset is the last one known among: the Content-Type header, an
// XML declaration at the very start of the data, and the page's first meta
// element that names one (http-equiv Content-Type or HTML5 charset), all
// within the page's first 20480 bytes; else "ISO-8859-1".
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

struct FileSpec;

enum : SInt32 {
    kCharsetTable = 20004,
    kTextEncodingDetectionModule = -37,
};

inline constexpr CFStringEncoding kUnknownCharsetEncoding = 0xFFFFFFFFu;
inline constexpr SInt32 kCharsetSniffLength = 20480;

// The media type of a Content-Type value and its charset parameter (empty
// when none). Every parameter is read: names ignore ASCII case, a value is a
// token or a quoted string, and ";" ends it outside quotes.
void ParseCharsetParameter(const SafeString& contentType, SafeString& mediaType, SafeString& charset);
void NormaliseCharsetName(SafeString& name);
// kUnknownCharsetEncoding and true when the name is unknown or its row is
// malformed (then one "Unknown charset: " debug-log line, except for a name
// that normalises to nothing).
void CharsetToTextEncoding(const SafeString& name, CFStringEncoding& encoding, Boolean& isText);
// The same, and whether CR and LF stay the single bytes 13 and 10 in that
// encoding, so that line-based protocols can still cut its text into lines:
// false for the UTF-16 and UTF-32 forms, for EBCDIC, for an encoding that
// cannot be converted and for an unknown name.
void CharsetToTextEncoding(const SafeString& name, CFStringEncoding& encoding, Boolean& isText,
                           Boolean& lineEndsUsable);
// The charset name of a downloaded page, never empty.
void DetectTextEncoding(const SafeString& contentType, const FileSpec& file, SafeString& charset);

// Start-up: compiles the page patterns (always 0). Shutdown frees them.
OSStatus StartTextEncodingDetection(SInt32& moduleCode);
void StopTextEncodingDetection();
// Registers the pair with the start-up registry.
void RegisterTextEncodingDetection();
