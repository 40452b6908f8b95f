// Property lists: trees of dictionaries, arrays, strings, numbers, booleans,
// dates and data, stored as XML.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFError.h"

using CFPropertyListMutabilityOptions = CFOptionFlags;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

using CFPropertyListFormat = CFIndex;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// Codes of errors in kCFErrorDomainPropertyList.
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851,
};

// Parses XML property-list data. On failure returns NULL and, when
// errorString is given, a new string saying what was wrong (the caller
// releases it).
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString);
// The XML form of a property list: tab indentation, dictionary keys sorted.
// NULL when the object is not a valid property list (another type inside, a
// key that is not a string, nesting too deep or circular, or text with
// characters XML cannot carry).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);

// Reads the XML form and the binary form; format receives which it was.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
// Writes the XML form; other formats are reported as unsupported
// (kCFPropertyListWriteStreamError). A value whose contents the XML form
// cannot carry (text with characters XML forbids, a key holding such text,
// a date out of its range) is left out with its key rather than failing the
// whole tree: the data holds the rest, and `error` (when given) is set all
// the same, its description naming the places left out
// ("/Children/3/Title"). NULL when the tree cannot be written at all
// (another type inside, a key that is no string, nesting too deep or
// circular, or its root left out).
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
