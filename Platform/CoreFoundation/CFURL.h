// URLs: a text (relative or absolute) and an optional base URL it is relative
// to; components are taken apart as in RFC 3986.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFString.h"

using CFURLPathStyle = CFIndex;
enum : CFURLPathStyle {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,     // not available here: calls given it return NULL
    kCFURLWindowsPathStyle = 2, // likewise
};

// Error codes of the resource calls (returned through their errorCode
// parameter, 0 on success).
enum : SInt32 {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18,
};

CFTypeID CFURLGetTypeID();

// NULL when the text is not a URL: characters that are not allowed in a URL
// (blanks, controls, non-ASCII) or a '%' not followed by two hex digits.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
// The bytes are read in the encoding; non-ASCII characters are then
// percent-escaped in that encoding and the result taken as with
// CFURLCreateWithString.
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL);
// The absolute URL of the bytes resolved against baseURL.
CFURLRef CFURLCreateAbsoluteURLWithBytes(CFAllocatorRef alloc, const UInt8* relativeURLBytes, CFIndex length,
                                         CFStringEncoding encoding, CFURLRef baseURL,
                                         Boolean useCompatibilityMode);
// A "file://" URL of an absolute path; a relative path gives a URL relative
// to the current folder's. isDirectory adds a trailing "/".
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef allocator, CFStringRef filePath,
                                                     CFURLPathStyle pathStyle, Boolean isDirectory,
                                                     CFURLRef baseURL);
// Like CFURLCreateWithFileSystemPath from the path's bytes, which need not be
// UTF-8 (they are percent-escaped byte by byte).
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
// The path's bytes, percent escapes decoded, with a terminating zero byte;
// false when the URL has no file path or the buffer is too small.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);
// The path, percent-decoded, without a trailing "/" (except for "/").
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);

CFStringRef CFURLGetString(CFURLRef anURL);
CFURLRef CFURLGetBaseURL(CFURLRef anURL);
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
Boolean CFURLCanBeDecomposed(CFURLRef anURL);

// Components. Scheme, host, port, user and password come from the base URL
// when the URL itself has none; the path calls do not resolve.
CFStringRef CFURLCopyScheme(CFURLRef anURL);
CFStringRef CFURLCopyHostName(CFURLRef anURL); // percent-decoded, IPv6 without brackets
SInt32 CFURLGetPortNumber(CFURLRef anURL);     // -1 when there is none
CFStringRef CFURLCopyUserName(CFURLRef anURL); // percent-decoded
CFStringRef CFURLCopyPassword(CFURLRef anURL); // percent-decoded
CFStringRef CFURLCopyNetLocation(CFURLRef anURL);
CFStringRef CFURLCopyPath(CFURLRef anURL); // percent escapes kept
CFStringRef CFURLCopyStrictPath(CFURLRef anURL, Boolean* isAbsolute);
// charactersToLeaveEscaped: NULL keeps every escape, "" decodes them all.
CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
CFStringRef CFURLCopyPathExtension(CFURLRef url); // NULL when there is none
Boolean CFURLHasDirectoryPath(CFURLRef anURL);

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory);
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);

// Escapes every character not allowed in a URL (and '%'), plus those of
// legalURLCharactersToBeEscaped, except those of charactersToLeaveUnescaped;
// characters are escaped as their bytes in the encoding.
CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding);
// Decodes the escapes (as UTF-8) except those that give a character of
// charactersToLeaveEscaped; NULL keeps every escape. NULL when an escape is
// malformed or the bytes are not valid UTF-8.
CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef allocator,
                                                                    CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding);

// Reading and writing the resource of a file URL. Other schemes report
// kCFURLUnknownSchemeError. No properties are read or written: properties
// receives NULL and propertiesToWrite is ignored.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);
// Replaces the file's contents (creating it when missing).
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                              CFDictionaryRef propertiesToWrite, SInt32* errorCode);
