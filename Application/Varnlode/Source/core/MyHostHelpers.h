// Small independent helpers: host and port texts, host and user name checks,
// cleaning a URL pasted as text, removing dot segments from a URL path,
// random numbers, byte comparison, line-end conversion, version text, two
// float formulas for view animation, and opening a URL with the desktop.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

// True when the host text ends in a port (":21" or " 21"): the port is
// removed from the host and returned. A port above 65535 is no port.
Boolean SplitHostPort(SafeString& host, UInt16& port);
// Appends ":" and the port in decimal.
void AppendPortToHost(SafeString& host, UInt16 port);
// "server 2121" becomes "server:2121"; a host without a port is unchanged.
void NormalizeHostPort(SafeString& host);
// host := text, port := defaultPort, then SplitHostPort; its answer.
Boolean SplitHostPortWithDefault(const SafeString& text, UInt16 defaultPort, SafeString& host, UInt16& port);

// A usable host name, possibly followed by a port and then ";ssh"; never one
// beginning with "-".
Boolean IsValidHostName(const SafeString& text);
// Not empty, only letters, digits, '-' and '.', and no "..".
Boolean IsValidHostChars(const SafeString& text);
// Every character printable ASCII other than '/', ':' and '@' (empty is valid).
Boolean IsValidUserName(const SafeString& text);

// Cleans a URL that was pasted or dropped as text, in place: surrounding
// blanks, "<...>" wrappers, a leading "URL:", and line breaks inside it.
void CleanURLText(SafeString& text);
// Removes "." and ".." segments and doubled slashes from a URL path.
void RemoveDotSegments(SafeString& path);

void SetRandomSeed(UInt32 seed);
// A number from 0 to n - 1 (0 when n is below 1).
UInt32 RandomBelow(UInt32 n);
// low when high <= low, else a number from low to high inclusive.
SInt32 RandomInRange(SInt32 low, SInt32 high);

// True when the count bytes are equal (a count of 0 gives true).
Boolean BytesEqual(const void* a, const void* b, Size count);
void ConvertCRToLF(void* bytes, Size length);
void ConvertLFToCR(void* bytes, Size length);
// The same over a handle's contents; a nil or empty handle is left alone.
void ConvertCRToLFInHandle(Handle h);
void ConvertLFToCRInHandle(Handle h);

// "1.2", "1.2.1b3", ... from a packed version (major byte, minor and fix
// nibbles, stage byte, pre-release byte).
String255 VersionToText(UInt32 version);

// ln(|x| / 100 + 1) * 181 / divisor.
float LogScaleValue(float x, float divisor);
// step := (to - from) / steps, distance := to - from.
void LinearStep(float from, float to, float steps, float& step, float& distance);

// Opens the URL with the user's program for it; the first failing status
// (-4960 when the text is no URL), else 0.
OSStatus OpenURLString(const SafeString& url);
