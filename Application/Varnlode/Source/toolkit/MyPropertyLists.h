// Empty mutable CF containers, URLs from text, and property lists read from
// and written to files as XML. Objects handed out through a variable are
// created for the caller, who releases them; a failing call leaves the
// variable as it was unless stated.
#pragma once

#include <string>

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFSet.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CGGeometry.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// Containers with the CFType callbacks and no capacity limit; -4960 when
// none can be made.
OSStatus CreateMutableDictionary(CFMutableDictionaryRef& dictionary);
OSStatus CreateMutableDictionaryWithCapacity(CFIndex capacity, CFMutableDictionaryRef& dictionary);
OSStatus CreateMutableArray(CFMutableArrayRef& array);
OSStatus CreateMutableArrayWithCapacity(CFIndex capacity, CFMutableArrayRef& array);

// A URL of the text's bytes taken as UTF-8; -4960 when the text is no URL.
OSStatus CreateCFURLFromString(const SafeString& text, CFURLRef& url);

// Reads and parses the resource. A read error is answered and the variable
// left alone; otherwise the variable receives the parsed list, nil with
// -4960 when the bytes do not parse. The kind of list is not checked.
OSStatus ReadPropertyListFromURL(CFURLRef url, CFOptionFlags mutability, CFPropertyListRef& list);
// The same for a file, of any kind of list.
OSStatus ReadPropertyListFile(const FileSpec& file, CFOptionFlags mutability, CFPropertyListRef& list);
// A file whose root must be a dictionary / an array (else -4960, and the
// list read is released); the variable is written only on success.
OSStatus ReadDictionaryFile(const FileSpec& file, CFOptionFlags mutability, CFDictionaryRef& dictionary);
OSStatus ReadArrayFile(const FileSpec& file, CFOptionFlags mutability, CFArrayRef& array);
OSStatus ReadSetFile(const FileSpec& file, CFOptionFlags mutability, CFSetRef& set);
// Writes the list as XML to the URL; -4960 when it cannot be made into XML,
// else the write's error code (0 on success).
OSStatus WritePropertyListToURL(CFURLRef url, CFPropertyListRef list);
// Writes the list as XML into the file, made without type or creator when
// missing. The bytes always go to a temporary file in the folder first,
// which takes the file's name only once whole: a crash or a full disk leaves
// the old file as it was (or no file at all), never a part of the new one or
// an empty one. A new file is the user's alone (0600); an existing one keeps
// its mode and Finder information and gets an empty resource fork, and the
// program's references to it keep resolving. A file reached through a
// symbolic link is written where it lives.
OSStatus WritePropertyListToFile(const FileSpec& file, CFPropertyListRef list);
// Removes the temporary files that writers killed before their rename left
// in the folder (those of processes still running stay). Call it at
// start-up for the folders the program's lists are written to.
void RemoveAbandonedListWrites(const std::string& folder);

// A new mutable dictionary holding the rectangle as the Float32 numbers "x",
// "y", "width" and "height".
OSStatus CreateRectDictionary(const CGRect& rect, CFMutableDictionaryRef& dictionary);
// Reads a rectangle written by CreateRectDictionary or, failing that, one in
// the edge form "Top", "Left", "Bottom" and "Right". On failure the status of
// the first missing or unreadable number, and the rectangle is left as it was.
OSStatus ReadRectDictionary(CFDictionaryRef dictionary, CGRect& rect);
