// Basic operations on fixed-capacity strings, and the bridges between them
// and CFStrings, handles, CFData and C strings.
//
// Every copy into a string keeps at most its capacity (a plain copy may split
// a multi-byte character at the edge); only CFStringToPascalString cuts
// between whole characters. Positions are 1-based. A string becomes a
// CFString by reading its bytes as UTF-8, else ISO Latin 1, else Mac Roman.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

// The `count` bytes from `index`; empty for an index below 1 or past the end,
// or a count of 0 or less; a count past the end is cut to the end.
String2502 StringCopy(const SafeString& s, SInt32 index, SInt32 count);
// Inserts `text` before position `index` of s (an index past the end
// appends), cut at s's capacity.
void StringInsert(const SafeString& text, SafeString& s, SInt32 index);
// Removes `count` bytes from `index`, cut to the end of s.
void StringDelete(SafeString& s, SInt32 index, SInt32 count);
// Position of the first occurrence of pattern in s, 0 when none; an empty
// pattern is found at 1.
SInt32 StringPos(const SafeString& pattern, const SafeString& s);
SInt32 StringPos(std::string_view pattern, const SafeString& s);
// Position of the last occurrence, 0 when none; an empty pattern gives the
// length of s plus 1.
SInt32 StringLastPos(const SafeString& pattern, const SafeString& s);
SInt32 StringLastPos(std::string_view pattern, const SafeString& s);

// A new CFString of the string's bytes read as UTF-8, else ISO Latin 1, else
// Mac Roman; nil (and a debug line) only when none can be made.
void MyCFStringCreateWithPascalString(const SafeString& s, CFStringRef& cf);
// A new CFString of the bytes read as Mac Roman only.
void CFStringCreateFromMacRoman(const SafeString& s, CFStringRef& cf);
// A new CFString of all the handle's bytes, decoded like
// MyCFStringCreateWithPascalString but without a debug line; the handle's
// lock state is kept.
void CFStringCreateFromHandle(Handle h, CFStringRef& cf);
void MyCFStringCreateMutableCopy(CFStringRef source, CFMutableStringRef& copy);
void CFStringCreateMutableFromString(const SafeString& s, CFMutableStringRef& cf);
// A mutable copy in Unicode normalization form C; nil when it cannot be made.
CFMutableStringRef CFStringCreateNormalizedC(CFStringRef source);
CFRange CFStringFullRange(CFStringRef cf);
// The CFString as UTF-8 in s, as many whole characters as fit; returns the
// number of UTF-16 units converted (below the CFString's length when cut).
// nil gives an empty string and 0.
CFIndex CFStringToPascalString(CFStringRef cf, SafeString& s);
String255 PascalStringFromCFString(CFStringRef cf);
// A new handle of the CFString's bytes in `encoding`. A character the
// encoding cannot express becomes `lossByte`, or, when it is 0, fails the
// conversion with coreFoundationUnknownErr. The variable is untouched on failure.
OSStatus CFStringToHandle(CFStringRef cf, CFStringEncoding encoding, UInt8 lossByte, Handle& h);
OSStatus CFStringToCFData(CFStringRef cf, CFStringEncoding encoding, UInt8 lossByte, CFDataRef& data);
// Both non-nil and equal without options.
Boolean CFStringsEqual(CFStringRef a, CFStringRef b);
// The order of two names as a user sees it: case, width and composition
// ignored, diacritics and punctuation significant, digit runs by value.
// -1, 0 or 1; 0 for nil.
SInt32 CompareCFStringsNumerically(CFStringRef a, CFStringRef b);

// C strings (bytes ended by a zero byte).
SInt32 CStringLength(const char* s);
void CStringToString(const char* c, SafeString& s);
// At most size - 1 bytes of s and a zero byte.
void StringToCStringBuffer(const SafeString& s, char* buffer, SInt32 size);
void StringToCString(const SafeString& s, char* buffer);
// Appends s after the buffer's C string, at most size - (its length) - 1
// bytes, then a zero byte; nothing when s is empty or no room is left.
void AppendStringToCString(char* buffer, SInt32 size, const SafeString& s);
