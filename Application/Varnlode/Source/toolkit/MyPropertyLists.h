// Empty mutable CF containers, URLs from text, and property lists read from
// and written to files as XML. Objects handed out through a variable are
// created for the caller, who releases them; a failing call leaves the
// variable as it was unless stated.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFURL.h"
#include "core/FileSpec.h"
#include "macbinary/SafeString.h"

// Containers with the CFType callbacks and no capacity limit; -4960 when
// none can be made.
OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary);
OSStatus CreateMutableArray(CFMutableArrayRef& array);
OSStatus CreateMutableArrayWithCapacity(CFIndex capacity, CFMutableArrayRef& array);

// A URL of the text's bytes taken as UTF-8; -4960 when the text is no URL.
OSStatus CreateCFURLFromString(const SafeString& text, CFURLRef& url);

// Reads and parses the resource. A read error is answered and the variable
// left alone; otherwise the variable receives the parsed list, nil with
// -4960 when the bytes do not parse. The kind of list is not checked.
OSStatus ReadPropertyListFromURL(CFURLRef url, CFOptionFlags mutability, CFPropertyListRef& list);
// A file whose root must be a dictionary / an array (else -4960, and the
// list read is released); the variable is written only on success.
OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary);
OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array);
// Makes the file (no type or creator), or empties both its forks when it
// exists, then writes the list into it as XML. The file keeps its identity.
OSStatus WritePropertyListToFile(const FileSpec& file, CFPropertyListRef list);
